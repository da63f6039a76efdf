// Conversions on a real photo: every layout from BGR and back stays within the error its
// chroma sharing allows. With LUMETTA_WRITE_IMAGES set, the round trips are written as PNGs
// into that folder for viewing.
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbv_test_util.h"

namespace {

struct MakeupPhoto {
  int w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> bgr;
};

bool MakeupReadBgr(const std::string &path, MakeupPhoto *photo) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGR;
  photo->w = static_cast<int>(image.width);
  photo->h = static_cast<int>(image.height);
  photo->pitch = (3 * photo->w + 3) & ~3;
  photo->bgr.assign(static_cast<size_t>(photo->pitch) * photo->h, 0);
  return png_image_finish_read(&image, nullptr, photo->bgr.data(), photo->pitch, nullptr) != 0;
}

void WriteBgr(const std::string &path, const uint8_t *bgr, int w, int h, int pitch) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_BGR;
  png_image_write_to_file(&image, path.c_str(), 0, bgr, pitch, nullptr);
}

struct Trip {
  const char *name;
  uint32_t format;
  int max_error;        // largest channel error anywhere
  double mean_error;    // mean absolute channel error
  void (*to)(const uint8_t *, int, QBVImage *, int, int);
  void (*from)(const QBVImage *, uint8_t *, int, int, int);
};

// Bounds, with some room over what this photo gives (1 and 0.29 per pixel; 43 and 1.1 for pairs;
// 59 and 1.34 for 2 x 2 blocks): the Q15 matrix round trip alone is off by at most one step, and
// sharing chroma costs colour detail at sharp colour edges only, so the mean stays small.
const Trip kTrips[] = {
    {"YUV", QBV_IMG_YUV, 1, 0.35,
     [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { qbvBGRIMG2YUV(s, sp, d->plane[0], d->pitch[0], w, h); },
     [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { qbvYUVIMG2BGR(s->plane[0], s->pitch[0], d, dp, w, h); }},
    {"YUV444Planar", QBV_IMG_YUV444PLANAR, 1, 0.35,
     [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { qbvBGRIMG2YUV444Planar(s, sp, d->plane, d->pitch, w, h); },
     [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { qbvYUV444PlanarIMG2BGR(s->plane, s->pitch, d, dp, w, h); }},
    {"YUYV", QBV_IMG_YUYV, 64, 1.5,
     [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { qbvBGRIMG2YUYV(s, sp, d->plane[0], d->pitch[0], w, h); },
     [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { qbvYUYVIMG2BGR(s->plane[0], s->pitch[0], d, dp, w, h); }},
    {"Y8U4V4", QBV_IMG_Y8U4V4, 64, 1.5,
     [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { qbvBGRIMG2Y8U4V4(s, sp, d->plane[0], d->pitch[0], w, h); },
     [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { qbvY8U4V4IMG2BGR(s->plane[0], s->pitch[0], d, dp, w, h); }},
    {"YUV420Planar", QBV_IMG_YUV420PLANAR, 80, 1.7,
     [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { qbvBGRIMG2YUV420Planar(s, sp, d->plane, d->pitch, w, h); },
     [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { qbvYUV420PlanarIMG2BGR(s->plane, s->pitch, d, dp, w, h); }},
    {"YUV420VU", QBV_IMG_YUV420VU, 80, 1.7,
     [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { qbvBGRIMG2YUV420VU(s, sp, d->plane, d->pitch, w, h); },
     [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { qbvYUV420VUIMG2BGR(s->plane, s->pitch, d, dp, w, h); }},
};

TEST(QbvPhoto, RoundTripsOfARealPhoto) {
  MakeupPhoto photo;
  ASSERT_TRUE(MakeupReadBgr(std::string(LUMETTA_TEST_DATA) + "/astronaut.png", &photo));
  ASSERT_EQ(photo.w, 512);
  ASSERT_EQ(photo.h, 512);
  const char *out_dir = std::getenv("LUMETTA_WRITE_IMAGES");
  TestPool pool(8 << 20);
  for (const Trip &t : kTrips) {
    SCOPED_TRACE(t.name);
    QBVImage img{};
    ASSERT_EQ(qbvImgCreate(pool, &img, t.format, photo.w, photo.h), 0);
    t.to(photo.bgr.data(), photo.pitch, &img, photo.w, photo.h);
    std::vector<uint8_t> back(photo.bgr.size(), 0);
    t.from(&img, back.data(), photo.pitch, photo.w, photo.h);
    // Luma read through pixel access agrees with the luma formula on every pixel.
    int worst = 0;
    double total = 0;
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x) {
        const uint8_t *p = &photo.bgr[y * photo.pitch + 3 * x];
        ASSERT_EQ(qbvImgGetPixel(&img, x, y) >> 16, qbvRGB2Y(p[2], p[1], p[0])) << x << "," << y;
        for (int c = 0; c < 3; ++c) {
          const int e = std::abs(back[y * photo.pitch + 3 * x + c] - p[c]);
          worst = std::max(worst, e);
          total += e;
        }
      }
    const double mean = total / (3.0 * photo.w * photo.h);
    EXPECT_LE(worst, t.max_error);
    EXPECT_LT(mean, t.mean_error);
    EXPECT_GT(mean, 0.0);  // the matrix is not exact
    if (out_dir) WriteBgr(std::string(out_dir) + "/roundtrip_" + t.name + ".png", back.data(), photo.w, photo.h, photo.pitch);
    qbvImgRelease(pool, &img);
  }
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
