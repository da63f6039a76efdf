// Lipstick kept to the photo's own lip pixels: the weight of one pixel against worked values, the
// whole mask against its steps written out on a drawn mouth (lips, teeth, the dark inside and a
// grey beard), and the cases that leave the mask as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qbv_lip.h"
#include "qbv_test_util.h"

namespace {

// The weights written out by hand: lips of luma 100 and redness 40 (Cr 168). Brighter than the
// lips, the redness t (in 256ths of the lips') is taken per luma, t x 100 / y, as far as the
// pixel's own redness is under 28: wholly under 16, not at all from 28.
TEST(LipPixelWeight, WorkedValues) {
  const struct {
    int y, v, lip_y, lip_red, want;
    const char *what;
  } kCases[] = {
      {100, 168, 100, 40, 256, "the lips themselves"},
      {200, 132, 100, 40, 0, "teeth: bright and near grey"},
      {30, 160, 100, 40, 0, "the dark inside: under 45 % of the lips' luma"},
      {57, 168, 100, 40, 122, "shade: 57 % of the lips' luma, (5700 - 4500) x 256 / 2500"},
      {100, 140, 100, 40, 0, "redness 12 of 40: 76 / 256, under 90"},
      {100, 150, 100, 40, 200, "redness 22 of 40: 140 / 256, (140 - 90) x 256 / 64"},
      {178, 160, 100, 40, 148, "half way to white, redness 32 (kept as it is): t 204, from 167, (204 - 167) x 256 / 64"},
      {139, 160, 100, 40, 256, "a quarter way to white (bright 128, from 128), redness 32: t 204, full"},
      {150, 156, 100, 40, 160, "redness 28, kept as it is: t 179, bright 164, from 139, (179 - 139) x 256 / 64"},
      {139, 150, 100, 40, 0, "redness 22: t 140, per luma 100, half kept: 100 + 40 x 128 / 256 = 120, under 128"},
      {139, 152, 100, 40, 40, "redness 24: t 153, per luma 110, keep 170: 110 + 43 x 170 / 256 = 138, (138 - 128) x 4"},
      {120, 155, 100, 40, 240,
       "redness 27: t 172, per luma 143, keep 234: 143 + 29 x 234 / 256 = 169; bright 65, from 109: (169 - 109) x 4"},
      {160, 144, 100, 40, 0, "warm teeth, redness 16: wholly per luma, 102 x 100 / 160 = 63, from 148"},
      {100, 120, 100, 40, 0, "greener than grey"},
      {100, 131, 100, 5, 256, "pale lips (redness under 8): luma alone"},
      {200, 131, 100, 5, 256, "pale lips: what is brighter keeps it too"},
      {40, 131, 100, 5, 0, "pale lips, dark inside"},
      {255, 168, 255, 40, 256, "lips at white"},
  };
  for (const auto &c : kCases) EXPECT_EQ(qbvLipPixelWeight(c.y, c.v, c.lip_y, c.lip_red), c.want) << c.what;
}

// A YUYV picture (chroma shared by pairs of pixels) of skin with a drawn mouth.
struct Picture {
  int w, h;
  std::vector<uint8_t> px;
  QBVImage img{};
  Picture(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(2) * w_ * h_) {
    img.format = QBV_IMG_YUYV, img.width = w, img.height = h, img.plane[0] = px.data(), img.pitch[0] = 2 * w;
  }
  void Set(int x, int y, int yy, int u, int v) {
    uint8_t *row = px.data() + static_cast<size_t>(y) * 2 * w;
    row[2 * x] = static_cast<uint8_t>(yy);
    row[4 * (x / 2) + 1] = static_cast<uint8_t>(u), row[4 * (x / 2) + 3] = static_cast<uint8_t>(v);
  }
  int Y(int x, int y) const { return px[static_cast<size_t>(y) * 2 * w + 2 * x]; }
  int V(int x, int y) const { return px[static_cast<size_t>(y) * 2 * w + 4 * (x / 2) + 3]; }
};

// 96 x 48: skin; lips rows 8-39 columns 8-87 (redness 38-46, luma 90-110), teeth rows 18-29
// columns 24-71, a dark gap rows 30-33 columns 28-67, a grey beard patch columns 8-13 of rows
// 34-39. Values vary by a fixed pattern so that percentiles are not ties.
Picture DrawnMouth() {
  Picture p(96, 48);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int n = (x * 7 + y * 13) % 9 - 4;  // -4..4
      int yy = 150 + n, u = 110, v = 150 + n / 2;
      if (y >= 8 && y < 40 && x >= 8 && x < 88) yy = 100 + 2 * n, u = 114, v = 170 + n;
      if (y >= 18 && y < 30 && x >= 24 && x < 72) yy = 205 + n, u = 124, v = 132 + n / 2;
      if (y >= 30 && y < 34 && x >= 28 && x < 68) yy = 28 + n, u = 126, v = 140;
      if (y >= 34 && y < 40 && x >= 8 && x < 14) yy = 70 + n, u = 127, v = 131;
      p.Set(x, y, yy, u, v);
    }
  return p;
}

// The paint mask: 255 in rows 10-37 of columns 10-85, falling by 60 a pixel outside, over the
// rectangle 4..92 x 4..44.
std::vector<uint8_t> PaintWeights(QBVRect r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint8_t> m(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int fx = x + r.left, fy = y + r.top;
      const int dx = std::max({10 - fx, fx - 85, 0}), dy = std::max({10 - fy, fy - 37, 0});
      m[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::max(0, 255 - 60 * std::max(dx, dy)));
    }
  return m;
}

// 0 at or below lo, 256 at or above hi, truncated between.
int SlowRamp(double v, double lo, double hi) { return v <= lo ? 0 : v >= hi ? 256 : static_cast<int>((v - lo) * 256 / (hi - lo)); }

// One pixel's weight, written out.
int SlowWeight(int yy, int v, int lip_y, int lip_red) {
  const int bright = SlowRamp(yy, lip_y, std::max(lip_y + 1, lip_y + (256 - lip_y) / 2));
  int colour = 256;
  if (lip_red >= 8) {
    int t = (v - 128) * 256 / lip_red;  // truncated toward zero
    if (yy > lip_y) {
      const int per_luma = t * lip_y / yy, keep = SlowRamp(v - 128, 16, 28);
      t = per_luma + (t - per_luma) * keep / 256;
    }
    const int lo = 90 + 77 * bright / 256;
    colour = SlowRamp(t, lo, lo + 64);
  }
  const int light = SlowRamp(100.0 * yy, 45.0 * lip_y, 70.0 * lip_y);
  return colour * light / 256;
}

// The value at rank ceil(n x num / den) (1-based) of the sorted values.
int Rank(std::vector<int> a, int num, int den) {
  std::sort(a.begin(), a.end());
  const size_t n = a.size();
  return a[(n * num + den - 1) / den - 1];
}

// The mask's steps written out, one pixel at a time.
// Pixels off the picture count nowhere and have weight 0.
std::vector<uint8_t> SlowLipPixels(const Picture &p, const std::vector<uint8_t> &paint, QBVRect r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  auto on = [&](int x, int y) { return x >= 0 && y >= 0 && x < p.w && y < p.h; };
  auto well = [&](int x, int y) { return on(x, y) && paint[static_cast<size_t>(y - r.top) * w + (x - r.left)] >= 128; };
  // First look: the 75th percentile of Cr over the well covered pixels, the median luma of those at or above it.
  std::vector<int> reds;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (well(x, y)) reds.push_back(p.V(x, y));
  const int red_q = Rank(reds, 3, 4);
  std::vector<int> lumas;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (well(x, y) && p.V(x, y) >= red_q) lumas.push_back(p.Y(x, y));
  int lip_y = Rank(lumas, 1, 2), lip_red = red_q - 128;
  // Second look: at or above 70 % of that luma (rounded up), the 75th percentile of the redness per
  // luma ((Cr - 128) x 256 / luma, luma at least 1, between 0 and 1023), and the median luma and Cr
  // of the pixels at or above it.
  const int floor_y = (lip_y * 70 + 99) / 100;
  auto ratio = [&](int x, int y) { return std::clamp((p.V(x, y) - 128) * 256 / std::max(1, p.Y(x, y)), 0, 1023); };
  std::vector<int> ratios;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (well(x, y) && p.Y(x, y) >= floor_y) ratios.push_back(ratio(x, y));
  if (ratios.size() >= 16) {
    const int ratio_q = Rank(ratios, 3, 4);
    std::vector<int> ly, lv;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (well(x, y) && p.Y(x, y) >= floor_y && ratio(x, y) >= ratio_q) ly.push_back(p.Y(x, y)), lv.push_back(p.V(x, y));
    if (Rank(lv, 1, 2) - 128 >= 8) lip_y = Rank(ly, 1, 2), lip_red = Rank(lv, 1, 2) - 128;
  }
  std::vector<int> wt(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (on(x + r.left, y + r.top)) wt[static_cast<size_t>(y) * w + x] = SlowWeight(p.Y(x + r.left, y + r.top), p.V(x + r.left, y + r.top), lip_y, lip_red);
  const int b = std::max(1, w / 64);
  std::vector<int> across(wt.size()), down(wt.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0, c = 0;
      for (int k = std::max(0, x - b); k <= std::min(w - 1, x + b); ++k) s += wt[static_cast<size_t>(y) * w + k], ++c;
      across[static_cast<size_t>(y) * w + x] = s / c;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0, c = 0;
      for (int k = std::max(0, y - b); k <= std::min(h - 1, y + b); ++k) s += across[static_cast<size_t>(k) * w + x], ++c;
      down[static_cast<size_t>(y) * w + x] = s / c;
    }
  std::vector<uint8_t> out(wt.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(paint[i] * std::min(down[i], wt[i]) / 256);
  return out;
}

// The function's mask against the slow one: the number of bytes that differ (-1 without a copy).
int DifferFromSlow(const Picture &p, std::vector<uint8_t> &paint, QBVRect r) {
  TestPool pool(4 << 20);
  const int w = r.right - r.left;
  const QBVAreaMask in{paint.data(), w, r};
  QBVAreaMask out{};
  uint8_t *copy = nullptr;
  if (qbvLipOnLipPixels(pool, &p.img, &in, &out, &copy) != 0 || !copy) return -1;
  const std::vector<uint8_t> want = SlowLipPixels(p, paint, r);
  int differ = 0;
  for (int y = 0; y < r.bottom - r.top; ++y)
    for (int x = 0; x < w; ++x) differ += out.data[static_cast<size_t>(y) * out.pitch + x] != want[static_cast<size_t>(y) * w + x];
  MMemFree(pool, copy);
  return differ;
}

// A mask of full weight reaching past the picture's left and bottom edges: its first row and
// column are averaged too, and the pixels off the picture weigh nothing.
TEST(LipOnLipPixels, MaskPastThePictureIsItsStepsWrittenOut) {
  const Picture p = DrawnMouth();
  // The last one 128 wide: a box of 2 pixels each side.
  for (const QBVRect r : {QBVRect{-6, 20, 40, 52}, QBVRect{60, -3, 100, 30}, QBVRect{20, 6, 76, 42}, QBVRect{-16, 2, 112, 46}}) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top);
    std::vector<uint8_t> paint(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top), 255);
    EXPECT_EQ(DifferFromSlow(p, paint, r), 0);
  }
}

// The lips' redness and luma at their exact counts: 20 well covered pixels, 14 of Cr 140 and 6
// of Cr 170 (these at weight 128 exactly), so the 75th percentile is 170 (the 15th pixel); 16
// well covered pixels are enough to tell, 15 are not (above); then 12 and 4.
TEST(LipOnLipPixels, PercentilesAtTheirExactCounts) {
  Picture p(10, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) {
      if (y == 0 || (y == 1 && x < 4)) p.Set(x, y, 120, 118, 140);
      else if (y == 1) p.Set(x, y, 90 + x, 116, 170);
      else if (y == 3 && x < 4) p.Set(x, y, 55, 116, 170);  // lip-red shade: its weight follows the lips' luma
      else p.Set(x, y, 200, 126, 134);
    }
  const QBVRect r{0, 0, 10, 4};
  std::vector<uint8_t> paint(40, 100);
  for (int x = 0; x < 10; ++x) paint[static_cast<size_t>(x)] = 255, paint[static_cast<size_t>(10 + x)] = x < 4 ? 255 : 128;
  EXPECT_EQ(DifferFromSlow(p, paint, r), 0);
  // With 16 well covered pixels the mask is still told.
  for (int x = 6; x < 10; ++x) paint[static_cast<size_t>(10 + x)] = 100;
  EXPECT_EQ(DifferFromSlow(p, paint, r), 0);
  // 12 of Cr 140 and 4 of Cr 170: the 12th of 16 reaches three quarters, so the percentile is 140.
  for (int x = 2; x < 4; ++x) p.Set(x, 1, 90 + x, 116, 170);
  for (int x = 2; x < 6; ++x) paint[static_cast<size_t>(10 + x)] = 128;
  EXPECT_EQ(DifferFromSlow(p, paint, r), 0);
}

TEST(LipOnLipPixels, MaskIsItsStepsWrittenOut) {
  Picture p = DrawnMouth();
  const QBVRect r{4, 4, 92, 44};
  std::vector<uint8_t> paint = PaintWeights(r);
  TestPool pool(4 << 20);
  const QBVAreaMask in{paint.data(), r.right - r.left, r};
  QBVAreaMask out{};
  uint8_t *copy = nullptr;
  ASSERT_EQ(qbvLipOnLipPixels(pool, &p.img, &in, &out, &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(out.data, copy);
  EXPECT_EQ(out.rect.left, r.left);
  EXPECT_EQ(out.rect.top, r.top);
  EXPECT_EQ(out.rect.right, r.right);
  EXPECT_EQ(out.rect.bottom, r.bottom);
  const std::vector<uint8_t> want = SlowLipPixels(p, paint, r);
  const int w = r.right - r.left;
  int differ = 0;
  for (int y = 0; y < r.bottom - r.top; ++y)
    for (int x = 0; x < w; ++x) differ += out.data[static_cast<size_t>(y) * out.pitch + x] != want[static_cast<size_t>(y) * w + x];
  EXPECT_EQ(differ, 0);
  // What the drawn mouth holds: full on the lips, nothing on the teeth, the gap or the beard.
  auto at = [&](int x, int y) { return out.data[static_cast<size_t>(y - r.top) * out.pitch + (x - r.left)]; };
  EXPECT_GE(at(16, 12), 250);
  EXPECT_GE(at(80, 36), 250);
  EXPECT_EQ(at(48, 24), 0);
  EXPECT_EQ(at(48, 31), 0);
  EXPECT_EQ(at(10, 37), 0);
  MMemFree(pool, copy);
}

// Masks the lips cannot be told apart in are left as they are.
TEST(LipOnLipPixels, LeavesTheMaskWhereItCannotTell) {
  Picture p = DrawnMouth();
  TestPool pool(4 << 20);
  const QBVRect r{4, 4, 92, 44};
  std::vector<uint8_t> paint = PaintWeights(r);
  auto same = [&](const QBVImage &img, const QBVAreaMask &in) {
    QBVAreaMask out{};
    uint8_t *copy = reinterpret_cast<uint8_t *>(&out);
    EXPECT_EQ(qbvLipOnLipPixels(pool, &img, &in, &out, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(out.rect.left, in.rect.left);
    EXPECT_EQ(out.rect.right, in.rect.right);
  };
  {
    SCOPED_TRACE("a BGR picture");
    QBVImage bgr = p.img;
    bgr.format = QBV_IMG_BGR;
    same(bgr, QBVAreaMask{paint.data(), r.right - r.left, r});
  }
  {
    SCOPED_TRACE("no mask data");
    same(p.img, QBVAreaMask{nullptr, r.right - r.left, r});
  }
  {
    SCOPED_TRACE("3 pixels wide");
    same(p.img, QBVAreaMask{paint.data(), r.right - r.left, QBVRect{40, 10, 43, 30}});
  }
  {
    SCOPED_TRACE("15 well covered pixels");
    std::vector<uint8_t> few(paint.size(), 100);
    for (int i = 0; i < 15; ++i) few[static_cast<size_t>(300 + i)] = 200;
    same(p.img, QBVAreaMask{few.data(), r.right - r.left, r});
  }
  {
    SCOPED_TRACE("off the picture");
    same(p.img, QBVAreaMask{paint.data(), r.right - r.left, QBVRect{200, 200, 288, 240}});
  }
}

// The lip-pixel mask of a picture under the paint weights over 4..92 x 4..44, from a pool of its own.
struct OnLips {
  explicit OnLips(const Picture &p) : paint(PaintWeights(r)) {
    const QBVAreaMask in{paint.data(), r.right - r.left, r};
    rc = qbvLipOnLipPixels(pool, &p.img, &in, &out, &copy);
  }
  ~OnLips() {
    if (copy) MMemFree(pool, copy);
  }
  int At(int x, int y) const { return out.data[static_cast<size_t>(y - r.top) * out.pitch + (x - r.left)]; }
  TestPool pool{4 << 20};
  const QBVRect r{4, 4, 92, 44};
  std::vector<uint8_t> paint;
  QBVAreaMask out{};
  uint8_t *copy = nullptr;
  int32_t rc = -1;
};

// Pale lips (redness under 8) keep their colour by luma alone: the teeth, brighter, keep it too,
// and only the dark gap loses it.
TEST(LipOnLipPixels, PaleLipsAreToldByLumaAlone) {
  Picture p = DrawnMouth();
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; x += 2) p.Set(x, y, p.Y(x, y), 128, 131), p.Set(x + 1, y, p.Y(x + 1, y), 128, 131);
  const OnLips m(p);
  ASSERT_EQ(m.rc, 0);
  ASSERT_NE(m.copy, nullptr);
  EXPECT_GE(m.At(16, 12), 250);
  EXPECT_GE(m.At(48, 24), 250);
  EXPECT_EQ(m.At(48, 31), 0);
  const std::vector<uint8_t> want = SlowLipPixels(p, m.paint, m.r);
  const int w = m.r.right - m.r.left;
  for (int y = 0; y < m.r.bottom - m.r.top; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(m.out.data[static_cast<size_t>(y) * m.out.pitch + x], want[static_cast<size_t>(y) * w + x]) << x << "," << y;
}

}  // namespace

namespace {

// The drawn mouth with paler lips (Cr 148 +- 2: redness 20), warm teeth half as bright again
// (luma 150, Cr 142: redness 14, near grey) and a pale lower lip as bright (rows 34-39, luma 160,
// Cr 158: redness 30, a little less per luma than the lips). Redness alone, against the lips' and
// growing with the luma, let the teeth keep 60 % of the colour; taken per luma they lose it, and
// the pale lip, still red, keeps it.
TEST(LipOnLipPixels, WarmTeethLoseTheColourAPaleLipKeepsIt) {
  Picture p = DrawnMouth();
  for (int y = 8; y < 40; ++y)
    for (int x = 8; x < 88; ++x) {
      const int n = (x * 7 + y * 13) % 9 - 4;
      if (y >= 18 && y < 30 && x >= 24 && x < 72) p.Set(x, y, 150 + n, 120, 142);
      else if (y >= 34 && x >= 14 && x < 82) p.Set(x, y, 160 + n, 122, 158);
      else if (!(y >= 30 && y < 34 && x >= 28 && x < 68) && !(y >= 34 && x < 14)) p.Set(x, y, 100 + 2 * n, 116, 148 + n / 2);
    }
  const OnLips m(p);
  std::vector<uint8_t> paint = m.paint;
  EXPECT_EQ(DifferFromSlow(p, paint, m.r), 0);
  ASSERT_EQ(m.rc, 0);
  ASSERT_NE(m.copy, nullptr);
  for (int y = 20; y < 28; ++y)
    for (int x = 28; x < 68; ++x) ASSERT_EQ(m.At(x, y), 0) << x << "," << y;
  EXPECT_GE(m.At(48, 36), 250);
  EXPECT_GE(m.At(16, 12), 250);
}

// The gloss's area written out: the largest then the smallest weight within b = max(1, w / 24) each
// side, across then down (the window cut at the rectangle's edges), then paint x min(256, 2 x v) / 256.
std::vector<uint8_t> SlowGlossArea(const std::vector<uint8_t> &paint, const std::vector<uint8_t> &lips, int w, int h) {
  const int b = std::max(1, w / 24);
  std::vector<int> v(lips.begin(), lips.end());
  for (int pass = 0; pass < 4; ++pass) {
    const bool down = pass % 2 == 1, grow = pass < 2;
    std::vector<int> next(v.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int best = v[static_cast<size_t>(y) * w + x];
        for (int k = -b; k <= b; ++k) {
          const int xx = down ? x : x + k, yy = down ? y + k : y;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const int s = v[static_cast<size_t>(yy) * w + xx];
          best = grow ? std::max(best, s) : std::min(best, s);
        }
        next[static_cast<size_t>(y) * w + x] = best;
      }
    v = next;
  }
  std::vector<uint8_t> out(v.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(paint[i] * std::min(256, 2 * v[i]) / 256);
  return out;
}

// Lips of full weight with highlights of 4 x 3 and 7 x 7 pixels told from them (weight 0), a band of teeth
// 40 x 12 (weight 0), a soft rim, a wide band of a third of the weight (rows 27-37, wider than the
// closing) and a noisy patch: the highlight is taken back, the band of teeth is not, and
// every value is the steps' written out. The paint (outer bound) falls toward the edges, and the
// lips' pitch is wider than the rectangle. Over 96 x 40 (a closing of 4 pixels each side, 5 had
// the width counted from the image's left) and over 30 x 40 (1 pixel).
TEST(LipGlossArea, HighlightsComeBackTeethDoNot) {
  for (const int w : {96, 30}) {
    SCOPED_TRACE(w);
    const int h = 40, pitch = w + 4;
    const QBVRect r{30, 20, 30 + w, 20 + h};
    std::vector<uint8_t> paint(static_cast<size_t>(pitch) * h), lips(static_cast<size_t>(pitch) * h, 7);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h), l(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int edge = std::min({x, y, w - 1 - x, h - 1 - y});
        const uint8_t pv = static_cast<uint8_t>(std::min(255, 60 + 50 * edge));
        uint8_t lv = static_cast<uint8_t>(pv * 250 / 255);
        if (x >= 20 && x < 24 && y >= 6 && y < 9) lv = 0;                   // the highlight
        if (x >= 80 && x < 87 && y >= 4 && y < 11) lv = 0;                  // a wider one, 7 x 7
        if (x >= 28 && x < 68 && y >= 14 && y < 26) lv = 0;                 // the teeth
        if (y >= 27 && y < 38 && x < 70) lv = 85;                           // a third of the weight
        if (x >= 76 && x < 86 && y >= 28 && y < 36) lv = static_cast<uint8_t>((x * 37 + y * 11) % 200);  // noise
        paint[static_cast<size_t>(y) * pitch + x] = p[static_cast<size_t>(y) * w + x] = pv;
        lips[static_cast<size_t>(y) * pitch + x] = l[static_cast<size_t>(y) * w + x] = lv;
      }
    TestPool pool(1 << 20);
    const QBVAreaMask pm{paint.data(), pitch, r}, lm{lips.data(), pitch, r};
    QBVAreaMask out{};
    uint8_t *copy = nullptr;
    ASSERT_EQ(qbvLipGlossArea(pool, &pm, &lm, &out, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(out.data, copy);
    EXPECT_EQ(out.rect.left, r.left);
    EXPECT_EQ(out.rect.bottom, r.bottom);
    const std::vector<uint8_t> want = SlowGlossArea(p, l, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(out.data[static_cast<size_t>(y) * out.pitch + x], want[static_cast<size_t>(y) * w + x]) << x << "," << y;
    auto at = [&](int x, int y) { return out.data[static_cast<size_t>(y) * out.pitch + x]; };
    EXPECT_EQ(at(10, 32), 169);  // the band: 255 x 170 / 256
    if (w == 96) {
      EXPECT_EQ(at(21, 7), 255);  // the highlight, back at the paint's weight
      EXPECT_EQ(at(48, 20), 0);   // the middle of the teeth
      EXPECT_EQ(at(83, 7), 255);  // the wider highlight: 7 pixels close within 4 each side
    }
    MMemFree(pool, copy);
    // Lips left as they were (no copy of their own): the paint itself.
    ASSERT_EQ(qbvLipGlossArea(pool, &pm, &pm, &out, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(out.data, paint.data());
    // No paint: nothing to keep to.
    const QBVAreaMask none{nullptr, pitch, r};
    ASSERT_EQ(qbvLipGlossArea(pool, &none, &lm, &out, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(out.data, nullptr);
    // A pool too short for the copy: -201, nothing taken.
    TestPool tiny(256);
    EXPECT_EQ(qbvLipGlossArea(tiny, &pm, &lm, &out, &copy), QBV_ERR_NO_MEMORY);
    EXPECT_EQ(copy, nullptr);
  }
}

}  // namespace
