// Smoothing by mask against a plain in-place reference on a real photo, and its rules.
#include <png.h>

#include <cstring>
#include <string>

#include "qbv_paint.h"
#include "qbv_test_util.h"

namespace {

// The rule summed afresh for every pixel, in row order and in place.
void Reference(QBVImage *im, const QBVAreaMask *mask, int r, int s) {
  const QBVRect R = mask->rect;
  for (int y = R.top; y < R.bottom; ++y)
    for (int x = R.left; x < R.right; ++x) {
      const int m = mask->data[(y - R.top) * mask->pitch + (x - R.left)];
      const int t = ((m * 160) >> 8) * s;
      if (t < 512) continue;
      long sum[3] = {0, 0, 0}, n = 0;
      for (int wy = std::max(y - r, R.top); wy < std::min(y + r + 1, R.bottom); ++wy)
        for (int wx = std::max(x - r, R.left); wx < std::min(x + r + 1, R.right); ++wx, ++n) {
          const uint32_t p = qbvImgGetPixel_YUYV(im, wx, wy);
          sum[0] += p >> 16, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF;
        }
      const uint32_t p = qbvImgGetPixel_YUYV(im, x, y);
      const int own[3] = {int(p >> 16), int((p >> 8) & 0xFF), int(p & 0xFF)};
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const int mean = static_cast<int>((sum[c] + n / 2) / n), a = t / 256;
        out = out << 8 | static_cast<uint32_t>(((256 - a) * own[c] + a * mean + 128) / 256);
      }
      qbvImgSetPixel_YUYV(im, x, y, out);
    }
}

// The test photo's centre as a YUYV image of w x h.
std::vector<uint8_t> PhotoYuyv(int w, int h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> bgr;
  if (png_image_begin_read_from_file(&image, (std::string(LUMETTA_TEST_DATA) + "/astronaut.png").c_str())) {
    image.format = PNG_FORMAT_BGR;
    bgr.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr);
  }
  std::vector<uint8_t> out(static_cast<size_t>(2 * w) * h);
  if (bgr.empty()) return out;
  const int pitch = 3 * static_cast<int>(image.width);
  qbvBGRIMG2YUYV(bgr.data() + 150 * pitch + 3 * 170, pitch, out.data(), 2 * w, w, h);
  return out;
}

struct Yuyv {
  std::vector<uint8_t> bytes;
  QBVImage img{};
  Yuyv(std::vector<uint8_t> b, int w, int h) : bytes(std::move(b)) {
    img = QBVImage{QBV_IMG_YUYV, w, h, {bytes.data()}, {2 * w}};
  }
};

TEST(QbvSmoothByMask, EqualsTheInPlaceReference) {
  constexpr int W = 96, H = 64;
  const std::vector<uint8_t> photo = PhotoYuyv(W, H);
  // An elliptical mask with soft edges over part of the image, starting at an odd column.
  const QBVRect rect{7, 4, 90, 61};
  const int mw = rect.right - rect.left, mh = rect.bottom - rect.top, pitch = (mw + 3) & ~3;
  std::vector<uint8_t> weights(static_cast<size_t>(pitch) * mh);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const double dx = (x - mw / 2.0) / (mw / 2.0), dy = (y - mh / 2.0) / (mh / 2.0);
      const double d = 1.0 - (dx * dx + dy * dy);
      weights[y * pitch + x] = static_cast<uint8_t>(d <= 0 ? (x * 7 + y) % 5 : std::min(255.0, d * 400));
    }
  const QBVAreaMask mask{weights.data(), pitch, rect};
  struct Case {
    int r, s;
  } cases[] = {{1, 256}, {2, 256}, {5, 160}, {9, 413}, {40, 256}, {1, 1}};
  TestPool pool;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "r " << k.r << " s " << k.s);
    Yuyv fast(photo, W, H), ref(photo, W, H);
    ASSERT_EQ(qbvImgSmoothByMask_YUYV_Arm(pool, &fast.img, &mask, k.r, k.s), 0);
    Reference(&ref.img, &mask, k.r, k.s);
    EXPECT_EQ(fast.bytes, ref.bytes);
    if (k.s > 1) { EXPECT_NE(fast.bytes, photo); }
    EXPECT_TRUE(pool.Empty());
  }
  // Without pool memory for the column sums the windows are summed afresh: the same result.
  std::vector<uint8_t> tiny(64);
  MMemMgrHandle none = MMemMgrCreate(tiny.data(), tiny.size());
  Yuyv fast(photo, W, H), ref(photo, W, H);
  ASSERT_EQ(qbvImgSmoothByMask_YUYV_Arm(none, &fast.img, &mask, 3, 256), 0);
  Reference(&ref.img, &mask, 3, 256);
  EXPECT_EQ(fast.bytes, ref.bytes);
}

TEST(QbvSmoothByMask, Rules) {
  TestPool pool;
  constexpr int W = 8, H = 6;
  auto uniform = [] {
    std::vector<uint8_t> b(2 * W * H);
    for (size_t i = 0; i < b.size(); i += 4) b[i] = 90, b[i + 1] = 100, b[i + 2] = 90, b[i + 3] = 160;
    return b;
  };
  std::vector<uint8_t> full(8 * 6, 255);
  const QBVAreaMask all{full.data(), 8, {0, 0, 8, 6}};
  // A uniform image stays as it is.
  Yuyv u(uniform(), W, H);
  ASSERT_EQ(qbvImgSmoothByMask_YUYV_Arm(pool, &u.img, &all, 3, 256), 0);
  EXPECT_EQ(u.bytes, uniform());

  // Weight 3 at strength 256 gives t = 256: left; weight 4 gives a = 2.
  for (uint8_t weight : {3, 4}) {
    Yuyv im(uniform(), W, H);
    im.bytes[0] = 250;  // luma of pixel (0, 0)
    std::vector<uint8_t> w(8 * 6, 0);
    w[0] = weight;
    const QBVAreaMask m{w.data(), 8, {0, 0, 8, 6}};
    ASSERT_EQ(qbvImgSmoothByMask_YUYV_Arm(pool, &im.img, &m, 2, 256), 0);
    // The corner window with r = 2 is 3 x 3: (250 + 8 * 90 + 4) / 9 = 108.
    EXPECT_EQ(im.bytes[0], weight == 3 ? 250 : ((256 - 2) * 250 + 2 * 108 + 128) / 256) << int(weight);
  }

  // Codes: not YUYV, nothing to do, a rectangle leaving the image.
  QBVImage other = u.img;
  other.format = QBV_IMG_UYVY;
  EXPECT_EQ(qbvImgSmoothByMask_YUYV_Arm(pool, &other, &all, 2, 256), QBV_ERR_FORMAT);
  EXPECT_EQ(qbvImgSmoothByMask_YUYV_Arm(pool, &other, &all, 0, 256), 0);
  const QBVAreaMask outside{full.data(), 8, {1, 0, 9, 6}};
  EXPECT_EQ(qbvImgSmoothByMask_YUYV_Arm(pool, &u.img, &outside, 2, 256), QBV_ERR_RECT);
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
