// The lipstick's weights on the photo's own lip pixels, on drawn mouths in YUYV: teeth, the dark
// inside, a beard and skin under the lip mask lose their weight, lips keep theirs, and every
// weight equals the steps taken slowly here (within 2 for the rounding of the ramps).
#include <algorithm>
#include <cmath>
#include <vector>

#include "qbv_lip.h"
#include "qbv_lip_photo.h"
#include "qbv_test_util.h"

namespace {

using lipphoto::FaceImage;
using lipphoto::Photo;

struct Bgr {
  uint8_t b, g, r;
};
constexpr Bgr kSkin{120, 150, 205}, kLips{90, 70, 175}, kTeeth{225, 230, 232}, kDark{35, 30, 70}, kBeard{45, 50, 58};
constexpr Bgr kPaleLips{121, 148, 206};

// A 120 x 80 photo of skin with an elliptic mouth (60 x 24 half axes 30 and 12 at 60, 40).
struct Mouth {
  Photo photo;
  std::vector<uint8_t> kind;  // what each pixel was drawn as: 0 skin, 1 lips, 2 something else
  Mouth() {
    photo.w = 120, photo.h = 80, photo.pitch = 3 * 120;
    photo.bgr.assign(size_t(photo.pitch) * photo.h, 0);
    kind.assign(size_t(photo.w) * photo.h, 0);
    Paint([](int, int) { return true; }, kSkin, 0);
    Paint([](int x, int y) { return Lips(x, y); }, kLips, 1);
  }
  static bool Lips(int x, int y) {
    const double u = (x + 0.5 - 60) / 30, v = (y + 0.5 - 40) / 12;
    return u * u + v * v < 1;
  }
  template <class F>
  void Paint(F where, Bgr c, uint8_t k) {
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x)
        if (where(x, y)) {
          uint8_t *p = &photo.bgr[size_t(y) * photo.pitch + 3 * x];
          p[0] = c.b, p[1] = c.g, p[2] = c.r;
          kind[size_t(y) * photo.w + x] = k;
        }
  }
};

// The mask the points gave: full weight over `rect`'s ellipse.
std::vector<uint8_t> EllipseMask(const QBVRect &r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint8_t> m(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5 - w / 2.0) / (w / 2.0), v = (y + 0.5 - h / 2.0) / (h / 2.0);
      m[size_t(y) * w + x] = u * u + v * v < 1 ? 255 : 0;
    }
  return m;
}

// The steps written out slowly: medians by sorting, the ramps in doubles, the blur by sums.
std::vector<int> SlowWeights(const QBVImage &img, const QBVAreaMask &m) {
  const QBVRect &r = m.rect;
  const int w = r.right - r.left, h = r.bottom - r.top, g = std::max(2, w / 8);
  auto yuv = [&](int x, int y, int k) { return int((qbvImgGetPixel(&img, x, y) >> (16 - 8 * k)) & 255); };
  auto median = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
  };
  std::vector<int> skin[3], core_m;
  for (int y = std::max(0, r.top - g); y < std::min(img.height, r.bottom + g); ++y)
    for (int x = std::max(0, r.left - g); x < std::min(img.width, r.right + g); ++x)
      if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
        for (int k = 0; k < 3; ++k) skin[k].push_back(yuv(x, y, k));
  const int sy = median(skin[0]), su = median(skin[1]), sv = median(skin[2]);
  auto at = [&](int x, int y) { return int(m.data[(y - r.top) * m.pitch + (x - r.left)]); };
  // Toward magenta from the skin: the sum of the two chroma differences.
  auto magenta = [&](int x, int y) { return yuv(x, y, 1) - su + yuv(x, y, 2) - sv; };
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (at(x, y) >= 128) core_m.push_back(magenta(x, y));
  // Its quarter that stands farthest: at or past the value three quarters of the core reach.
  std::sort(core_m.begin(), core_m.end());
  const int mm = core_m[(3 * core_m.size() + 3) / 4 - 1];
  std::vector<int> lip[3];
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (at(x, y) >= 128 && magenta(x, y) >= mm)
        for (int k = 0; k < 3; ++k) lip[k].push_back(yuv(x, y, k));
  const int ly = median(lip[0]), lu = median(lip[1]), lv = median(lip[2]);
  const double au = lu - su, av = lv - sv, a2 = au * au + av * av;
  (void)sy;
  // How far along the axis the frame's skin reaches: its 90th percentile, in 64ths.
  std::vector<int> frame_t;
  for (int y = std::max(0, r.top - g); y < std::min(img.height, r.bottom + g); ++y)
    for (int x = std::max(0, r.left - g); x < std::min(img.width, r.right + g); ++x)
      if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) {
        const long t = long(((yuv(x, y, 1) - su) * au + (yuv(x, y, 2) - sv) * av) * 64 / a2);
        frame_t.push_back(int(std::clamp(t, -256L, 256L)));
      }
  std::sort(frame_t.begin(), frame_t.end());
  const int reach = frame_t[(9 * frame_t.size() + 9) / 10 - 1];
  const double from = std::max(16, reach) / 64.0, to = from + 0.25;
  std::vector<int> wt(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int X = x + r.left, Y = y + r.top;
      const double t = ((yuv(X, Y, 1) - su) * au + (yuv(X, Y, 2) - sv) * av) / a2;
      const int colour = a2 > 16 ? (t <= from ? 0 : t >= to ? 256 : int((t - from) / 0.25 * 256)) : 256;
      const double b = yuv(X, Y, 0) / double(ly);
      const int light = b <= 0.45 ? 0 : b >= 0.7 ? 256 : int((b - 0.45) / 0.25 * 256);
      wt[size_t(y) * w + x] = colour * light / 256;
    }
  const int rad = std::max(1, w / 48);
  // The least weight within the radius, across then down; then the mean, across then down.
  auto filter = [&](bool vertical, bool mean) {
    std::vector<int> o(wt.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = 0, n = 0, least = 1 << 30;
        for (int d = -rad; d <= rad; ++d) {
          const int xx = vertical ? x : x + d, yy = vertical ? y + d : y;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          s += wt[size_t(yy) * w + xx], ++n, least = std::min(least, wt[size_t(yy) * w + xx]);
        }
        o[size_t(y) * w + x] = mean ? s / n : least;
      }
    wt = o;
  };
  filter(false, false), filter(true, false), filter(false, true), filter(true, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wt[size_t(y) * w + x] = at(x + r.left, y + r.top) * wt[size_t(y) * w + x] / 256;
  return wt;
}

struct Case {
  const char *name;
  void (*draw)(Mouth *);
  QBVRect rect;  // the mask's ellipse
};

const Case kCases[] = {
    {"closed mouth, mask on the lips", [](Mouth *) {}, {30, 28, 90, 52}},
    {"teeth under the mask",
     [](Mouth *m) { m->Paint([](int x, int y) { return Mouth::Lips(x, y) && std::abs(y - 40) < 5 && std::abs(x - 60) < 22; }, kTeeth, 2); },
     {30, 28, 90, 52}},
    {"dark inside under the mask",
     [](Mouth *m) { m->Paint([](int x, int y) { return Mouth::Lips(x, y) && std::abs(y - 40) < 3 && std::abs(x - 60) < 20; }, kDark, 2); },
     {30, 28, 90, 52}},
    {"mask on the skin above the lips", [](Mouth *) {}, {30, 16, 90, 52}},
    {"beard under the mask",
     [](Mouth *m) { m->Paint([](int x, int y) { return !Mouth::Lips(x, y) && y >= 44; }, kBeard, 2); },
     {28, 26, 92, 58}},
};

TEST(LipPixels, MaskKeepsToThePhotosLipPixels) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Mouth mouth;
    c.draw(&mouth);
    FaceImage face(mouth.photo, QBV_IMG_YUYV);
    std::vector<uint8_t> m = EllipseMask(c.rect);
    const QBVAreaMask paint{m.data(), c.rect.right - c.rect.left, c.rect};
    TestPool pool;
    QBVAreaMask out{};
    uint8_t *copy = nullptr;
    ASSERT_EQ(qbvLipOnLipPixels(pool, &face.img, &paint, &out, &copy), QBV_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(out.rect.left, c.rect.left);
    EXPECT_EQ(out.rect.bottom, c.rect.bottom);
    // Weight by what lies under it, away from the blur's reach (2 pixels) of another kind.
    double sum[3] = {}, n[3] = {};
    const std::vector<int> slow = SlowWeights(face.img, paint);
    const int w = c.rect.right - c.rect.left;
    int differ = 0;
    for (int y = c.rect.top; y < c.rect.bottom; ++y)
      for (int x = c.rect.left; x < c.rect.right; ++x) {
        const int mv = m[size_t(y - c.rect.top) * w + (x - c.rect.left)];
        const int ov = lipphoto::MaskAt(out, x, y);
        // The outer bound holds: never more than the given weight.
        EXPECT_LE(ov, mv);
        differ += std::abs(ov - slow[size_t(y - c.rect.top) * w + (x - c.rect.left)]) > 2;
        if (mv < 255) continue;
        const uint8_t k = mouth.kind[size_t(y) * 120 + x];
        bool clean = true;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) clean = clean && mouth.kind[size_t(y + dy) * 120 + (x + dx)] == k;
        if (clean) sum[k] += ov, n[k] += 1;
      }
    EXPECT_EQ(differ, 0) << "weights off the slow steps";
    ASSERT_GT(n[1], 50);
    EXPECT_GE(sum[1] / n[1], 250) << "lips keep their weight";
    if (n[0] > 0) EXPECT_LE(sum[0] / n[0], 5) << "skin under the mask";
    if (n[2] > 0) EXPECT_LE(sum[2] / n[2], 5) << "teeth, dark inside or beard under the mask";
    MMemFree(pool, copy);
    EXPECT_TRUE(pool.Empty());
  }
}

TEST(LipPixels, PaleLipsAndSmallOrBareMasksKeepTheirWeights) {
  // Lips whose chroma is the skin's (within 4) are not told apart by colour.
  Mouth mouth;
  mouth.Paint([](int x, int y) { return Mouth::Lips(x, y); }, kPaleLips, 1);
  FaceImage face(mouth.photo, QBV_IMG_YUYV);
  const QBVRect rect{30, 28, 90, 52};
  std::vector<uint8_t> m = EllipseMask(rect);
  const QBVAreaMask paint{m.data(), 60, rect};
  TestPool pool;
  QBVAreaMask out{};
  uint8_t *copy = nullptr;
  ASSERT_EQ(qbvLipOnLipPixels(pool, &face.img, &paint, &out, &copy), QBV_OK);
  ASSERT_NE(copy, nullptr);
  int kept = 0, full = 0;
  for (int y = 32; y < 48; ++y)
    for (int x = 40; x < 80; ++x)
      if (lipphoto::MaskAt(paint, x, y) == 255) ++full, kept += lipphoto::MaskAt(out, x, y) == 255;
  EXPECT_EQ(kept, full);
  MMemFree(pool, copy);

  // Too small, or with too few skin pixels around (the mask covers the whole image), or null:
  // the given mask as it is, nothing taken from the pool.
  const QBVRect small{50, 38, 53, 42}, whole{0, 0, 120, 80};
  std::vector<uint8_t> s(3 * 4, 255), all(120 * 80, 255);
  const QBVAreaMask given[3] = {{s.data(), 3, small}, {all.data(), 120, whole}, {nullptr, 0, rect}};
  for (const QBVAreaMask &g : given) {
    ASSERT_EQ(qbvLipOnLipPixels(pool, &face.img, &g, &out, &copy), QBV_OK);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(out.data, g.data);
  }
  ASSERT_EQ(qbvLipOnLipPixels(pool, nullptr, &paint, &out, &copy), QBV_OK);
  EXPECT_EQ(out.data, paint.data);
  EXPECT_TRUE(pool.Empty());
}

TEST(LipPixels, ShortPoolsGiveACleanOutOfMemory) {
  Mouth mouth;
  FaceImage face(mouth.photo, QBV_IMG_YUYV);
  const QBVRect rect{30, 28, 90, 52};
  std::vector<uint8_t> m = EllipseMask(rect);
  const QBVAreaMask paint{m.data(), 60, rect};
  int ok = 0, short_of_memory = 0;
  for (size_t bytes : {size_t(256), size_t(2000), size_t(3000), size_t(4500), size_t(6000), size_t(1 << 16)}) {
    TestPool pool(bytes);
    QBVAreaMask out{};
    uint8_t *copy = nullptr;
    const int32_t rc = qbvLipOnLipPixels(pool, &face.img, &paint, &out, &copy);
    if (rc == QBV_OK) {
      ++ok;
      ASSERT_NE(copy, nullptr);
      MMemFree(pool, copy);
    } else {
      ++short_of_memory;
      EXPECT_EQ(rc, QBV_ERR_NO_MEMORY);
      EXPECT_EQ(copy, nullptr);
    }
    EXPECT_TRUE(pool.Empty()) << bytes;
  }
  EXPECT_GT(ok, 0);
  EXPECT_GT(short_of_memory, 0);
}

}  // namespace
