// Seeds of the face region initialisation on an image whose format the colour steps skip, so the
// drawn seed is seen as drawn: the parabola strip for each roll class and a rectangular outline.
#include "qxr_init.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fixmath.h"
#include "qxr_colour.h"
#include "qxr_test_photo.h"

namespace {

struct Seed {
  QXRImage img{};
  QXRRawImage *region;
  std::vector<uint8_t> px;
  Seed(int w, int h) : px(static_cast<size_t>(w) * h * 2, 128) {
    img.format = QXR_FMT_NV12;  // the colour clean-up and extension skip this format
    img.width = w, img.height = h;
    img.planes[0] = px.data(), img.planes[1] = px.data() + w * h;
    img.pitches[0] = img.pitches[1] = static_cast<uint32_t>(w);
    region = qfvideomskd_CreateImg(nullptr, w, h, 8, 1);
  }
  ~Seed() { qfvideomskd_ReleaseImg(nullptr, &region); }
};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The strip of the Part's table, transcribed per roll class.
std::vector<uint8_t> Strip(int W, int H, QXRRect r, int a) {
  std::vector<uint8_t> m(static_cast<size_t>(W) * H, 0);
  const int l = r.left, t = r.top, rr = r.right, b = r.bottom, w = rr - l, h = b - t, cx = (l + rr) / 2,
            cy = (t + b) / 2;
  if (a < 46 || a > 315 || (a >= 135 && a <= 224)) {
    const bool up = a < 46 || a > 315;
    const int lp = l + w / 3, rp = rr - w / 3, span = std::abs(rp - lp);
    const int x0 = Clamp(std::min(lp, rp) + span / 3, 0, W - 1), x1 = Clamp(std::max(lp, rp) - span / 3, 0, W);
    const int yB = Clamp(static_cast<int>(t + (up ? 0.45f : 0.1f) * h), 0, H - 1);
    const int yA = Clamp(static_cast<int>(b - (up ? 0.1f : 0.45f) * h), 0, H);
    if (span + 1 < 3) return m;
    const float half = static_cast<float>(span / 2);
    const auto k = static_cast<long>(static_cast<float>(up ? yB - yA : yA - yB) / (half * half) * 4096.0f);
    for (int y = yB; y < yA; ++y)
      for (int x = x0; x < x1; ++x) {
        const long q = static_cast<long>(x - cx) * (x - cx) * k;
        if (up ? q + (long{yA} << 12) > (long{y} << 12) : q + (long{yB} << 12) < (long{y} << 12)) m[y * W + x] = 255;
      }
    return m;
  }
  const bool left = a <= 134;
  const int tp = t + h / 3, bp = b - h / 3, s = std::abs(bp - tp) / 3;
  const int ys = Clamp(std::min(tp, bp) + s, 0, H - 1), ye = Clamp(std::max(tp, bp) - s, 0, H);
  const int xB = Clamp(static_cast<int>(l + (left ? 0.45f : 0.1f) * w), 0, W - 1);
  const int xA = Clamp(static_cast<int>(rr - (left ? 0.1f : 0.45f) * w), 0, W);
  if (tp == cy) return m;
  const float half = static_cast<float>(tp - cy);
  const auto k = static_cast<long>(static_cast<float>(left ? xB - xA : xA - xB) / (half * half) * 4096.0f);
  for (int y = ys; y < ye; ++y)
    for (int x = xB; x < xA; ++x) {
      const long q = static_cast<long>(y - cy) * (y - cy) * k;
      if (left ? q + (long{xA} << 12) > (long{x} << 12) : q + (long{xB} << 12) < (long{x} << 12)) m[y * W + x] = 255;
    }
  return m;
}

TEST(FaceSeed, StripWithoutPointsForEveryRollClass) {
  const QXRRect rect{20, 10, 80, 90};
  for (int a : {0, 45, 46, 90, 134, 135, 180, 224, 225, 270, 315, 316}) {
    Seed s(100, 100);
    MMemSet(s.region->data, 77, static_cast<size_t>(s.region->size));
    const QXRFace face{rect, a, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &face, s.region), 0);
    const std::vector<uint8_t> want = Strip(100, 100, rect, a);
    int wrong = 0, on = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        wrong += s.region->rows[y][x] != want[y * 100 + x];
        on += want[y * 100 + x] == 255;
      }
    EXPECT_EQ(wrong, 0) << "roll " << a;
    EXPECT_GT(on, 50) << "roll " << a;
  }
  // Upright, 60 wide: columns l + 26 .. l + 33 only.
  Seed s(100, 100);
  const QXRFace face{rect, 0, 0, nullptr};
  ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &face, s.region), 0);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (s.region->rows[y][x]) ASSERT_TRUE(x >= 46 && x <= 53) << x;
  EXPECT_EQ(s.region->rows[50][46], 255);
  EXPECT_EQ(s.region->rows[50][53], 255);
  // Too narrow a face draws nothing.
  const QXRFace narrow{{20, 10, 21, 90}, 0, 0, nullptr};  // span 1
  ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &narrow, s.region), 0);
  for (int k = 0; k < s.region->size; ++k) ASSERT_EQ(s.region->data[k], 0);
}

TEST(FaceSeed, OutlinePolygonPulledInAndFilled) {
  // A U-shaped outline: left side x = 10, bottom y = 50, right side x = 50, open at the top.
  std::vector<QXRPoint> p(95, QXRPoint{30, 30});
  for (int k = 0; k <= 4; ++k) p[k] = {10, 10 + 10 * k};
  for (int k = 5; k <= 13; ++k) p[k] = {14 + 4 * (k - 5), 50};
  p[14] = {50, 50};
  for (int k = 15; k <= 18; ++k) p[k] = {50, 40 - 10 * (k - 15)};
  Seed s(70, 70);
  const QXRFace face{{10, 10, 50, 50}, 0, 95, p.data()};
  ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &face, s.region), 0);
  // Pulled in by (40 * 3276) >> 16 = 1 on each side; the top and bottom rows of the box hold
  // only 255 and no fill starts, so they are cleared: rows 11..49, columns 11..49 remain.
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 70; ++x) {
      const bool in = x >= 11 && x <= 49 && y >= 11 && y <= 49;
      ASSERT_EQ(s.region->rows[y][x], in ? 255 : 0) << x << " " << y;
    }
  EXPECT_EQ(p[0].x, 10);  // the caller's points are not changed
  // A diamond: its top and bottom vertex rows keep their single pixel.
  std::vector<QXRPoint> d(95, QXRPoint{30, 30});
  for (int k = 0; k <= 18; ++k) {
    const double t = k / 18.0;  // around from the top through the left, bottom and right
    d[k] = t <= 0.5 ? QXRPoint{static_cast<int>(30 - 20 * (t < 0.25 ? 4 * t : 2 - 4 * t)), static_cast<int>(10 + 80 * t)}
                    : QXRPoint{static_cast<int>(30 + 20 * (t < 0.75 ? 4 * t - 2 : 4 - 4 * t)), static_cast<int>(90 - 80 * t)};
  }
  Seed s2(70, 70);
  const QXRFace diamond{{10, 10, 50, 50}, 0, 95, d.data()};
  ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s2.img, &diamond, s2.region), 0);
  int filled = 0;
  for (int k = 0; k < s2.region->size; ++k) filled += s2.region->data[k] == 255;
  EXPECT_GT(filled, 300);
  EXPECT_EQ(s2.region->rows[30][30], 255);
  EXPECT_EQ(s2.region->rows[30][8], 0);
}

// The 16-point polygon: every seed pixel lies within the box of its constructed points, and the
// seed reaches the points on the left and right (q12 and q13).
TEST(FaceSeed, SixteenPointPolygon) {
  QXRPoint q[16];
  for (auto &p : q) p = {50, 50};
  q[0] = {30, 20}, q[7] = {70, 20}, q[12] = {25, 45}, q[13] = {75, 45};
  q[8] = {40, 70}, q[10] = {60, 70}, q[14] = {50, 88};
  Seed s(100, 100);
  const QXRFace face{{25, 20, 75, 88}, 0, 16, q};
  ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &face, s.region), 0);
  // d1 = 50, d2 = 20, k = trunc(15 * 0.75) = 11, offset ((40 - 50) * 11 / 10, 0) = (-11, 0).
  const QXRPoint p2{29, 70}, p6{71, 70};
  int minx = 99, maxx = 0, miny = 99, maxy = 0, n = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (s.region->rows[y][x] == 255) {
        ++n, minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
      }
  EXPECT_GT(n, 1000);
  EXPECT_GE(minx, std::min(p2.x, 25));
  EXPECT_LE(maxx, std::max(p6.x, 75));
  EXPECT_EQ(minx, 25);
  EXPECT_EQ(maxx, 75);
  EXPECT_GE(miny, 20);
  EXPECT_LE(maxy, 88);
  EXPECT_EQ(s.region->rows[70][30], 255);  // just inside the moved corner P2
  EXPECT_EQ(s.region->rows[70][27], 0);
}

TEST(FaceSeed, PointsOffTheImageAreKeptOnIt) {
  for (int count : {16, 95}) {
    std::vector<QXRPoint> p(95);
    for (int k = 0; k < 95; ++k) p[k] = {k % 2 ? -500 : 900, k % 3 ? -40 : 700};
    Seed s(60, 50);
    const QXRFace face{{0, 0, 59, 49}, 0, count, p.data()};
    EXPECT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &face, s.region), 0) << count;
    EXPECT_EQ(p[0].x, 900);  // the caller's points stay as they were
  }
}

TEST(FaceSeed, SixteenPointsFromNinetyFive) {
  std::vector<QXRPoint> p(95);
  for (int k = 0; k < 95; ++k) p[k] = {k, 2 * k + 1};
  QXRPoint q[16];
  // Large enough that no point is clamped: each slot names its own source point.
  ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(p.data(), q, 200, 400), 0);
  const int from[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(q[k].x, from[k]) << k;
    EXPECT_EQ(q[k].y, 2 * from[k] + 1) << k;
  }
  EXPECT_EQ(q[15].x, (71 + 66) / 2);
  EXPECT_EQ(q[15].y, (143 + 133) / 2);
  // Clamped into the image on every side.
  for (int k = 0; k < 95; ++k) p[k] = {k % 2 ? -7 : 70, k % 3 ? -1 : 160};
  ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(p.data(), q, 60, 150), 0);
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(q[k].x, from[k] % 2 ? 0 : 59) << k;
    EXPECT_EQ(q[k].y, from[k] % 3 ? 0 : 149) << k;
  }
  EXPECT_EQ(q[15].x, (-7 + 70) / 2);  // the midpoint of p71 (-7, -1) and p66 (70, 160), inside
  EXPECT_EQ(q[15].y, (-1 + 160) / 2);
  EXPECT_EQ(qfvideomskd_Trans95ptsTo16pts(nullptr, q, 60, 150), -4);
}

// On a labelled face the reduced layout keeps its meaning: q0 and q3 are the first eye's corners
// and q4 and q7 the second's (the eye rectangles and centres read them so), q12 and q13 lie on
// the contour either side, q14 is the chin below the mouth points q8 to q11.
TEST(FaceSeed, SixteenPointsFromNinetyFiveOnARealFace) {
  qxr_test::Photo photo;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &photo));
  std::vector<QXRPoint> p;
  for (const auto &pt : photo.label.faces[0].points) p.push_back({static_cast<int>(pt.x), static_cast<int>(pt.y)});
  ASSERT_EQ(p.size(), 95u);
  QXRPoint q[16];
  ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(p.data(), q, photo.width, photo.height), 0);
  auto eye_box = [&](int a, int b, int c, int d) {
    QXRRect r{p[a].x, p[a].y, p[a].x, p[a].y};
    for (int k : {b, c, d}) {
      r.left = std::min(r.left, p[k].x), r.right = std::max(r.right, p[k].x);
      r.top = std::min(r.top, p[k].y), r.bottom = std::max(r.bottom, p[k].y);
    }
    return r;
  };
  auto inside = [](const QXRPoint &pt, const QXRRect &r) {
    return pt.x >= r.left && pt.x <= r.right && pt.y >= r.top && pt.y <= r.bottom;
  };
  const QXRRect first = eye_box(39, 42, 45, 48), second = eye_box(51, 54, 57, 60);
  EXPECT_TRUE(inside(q[0], first) && inside(q[3], first)) << q[0].x << "," << q[0].y;
  EXPECT_TRUE(inside(q[4], second) && inside(q[7], second));
  EXPECT_EQ(std::abs(q[0].x - q[3].x), first.right - first.left);  // the two corners, not a lid
  EXPECT_LT(std::min(q[12].x, q[13].x), std::min(first.left, second.left));
  EXPECT_GT(std::max(q[12].x, q[13].x), std::max(first.right, second.right));
  for (int k = 8; k <= 11; ++k) EXPECT_GT(q[14].y, q[k].y) << k;
}

// The 16-point polygon built and filled by the rule written out: constructed points, edges drawn
// row by row, then the row fill that is cleared when it never closes.
std::vector<uint8_t> RefSixteen(const QXRPoint *q, int W, int H) {
  auto clampp = [&](int x, int y) { return QXRPoint{Clamp(x, 0, W - 1), Clamp(y, 0, H - 1)}; };
  auto len = [](QXRPoint a, QXRPoint b) {
    return static_cast<int>(FSQRT(static_cast<float>((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y))));
  };
  const int d1 = len(q[12], q[13]), d2 = len(q[8], q[10]);
  const int cx = (q[8].x + q[10].x) / 2, cy = (q[8].y + q[10].y) / 2;
  const int k = static_cast<int>(static_cast<float>((d1 - d2) / 2) * 0.75f);
  int dx = 0, dy = 0;
  if (d2 / 2 != 0) dx = (q[8].x - cx) * k / (d2 / 2), dy = (q[8].y - cy) * k / (d2 / 2);
  QXRPoint P[10];
  P[0] = q[0];
  P[1] = q[12];
  P[2] = clampp(q[8].x + dx, q[8].y + dy);
  P[6] = clampp(q[10].x - dx, q[10].y - dy);
  P[3] = clampp(static_cast<int>((P[2].x + q[14].x) / 2 + 0.4f * dx), static_cast<int>((P[2].y + q[14].y) / 2 + 0.4f * dy));
  P[4] = q[14];
  P[5] = clampp(static_cast<int>((P[6].x + q[14].x) / 2 - 0.4f * dx), static_cast<int>((P[6].y + q[14].y) / 2 - 0.4f * dy));
  P[7] = q[13];
  P[8] = q[7];
  P[9] = q[0];
  std::vector<uint8_t> m(static_cast<size_t>(W) * H, 0);
  int minx = W - 1, miny = H - 1, maxx = 0, maxy = 0;
  for (int i = 0; i < 9; ++i) {
    const QXRPoint a = P[i], b = P[i + 1];
    minx = std::min(minx, a.x), miny = std::min(miny, a.y), maxx = std::max(maxx, a.x), maxy = std::max(maxy, a.y);
    if (a.y == b.y) {
      for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) m[a.y * W + x] = 255;
    } else {
      const int64_t step = (int64_t{b.x - a.x} * 65536) / (b.y - a.y);
      for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
        m[y * W + a.x + static_cast<int>(((y - a.y) * step) >> 16)] = 255;
    }
  }
  for (int y = miny; y <= maxy; ++y) {
    uint8_t *r = &m[y * W];
    int x = minx;
    while (x <= maxx && r[x] != 255) ++x;  // up to the first run of 255
    while (x <= maxx && r[x] == 255) ++x;  // past it
    const int start = x <= maxx ? x : -1;
    while (x <= maxx && r[x] == 0) ++x;
    if (start >= 0 && x <= maxx) {
      for (int f = start; f < x; ++f) r[f] = 255;
    } else {
      for (int f = start >= 0 ? start : 0; f <= maxx; ++f) r[f] = 0;
    }
  }
  return m;
}

TEST(FaceSeed, SixteenPointPolygonAgainstTheRule) {
  struct Case { QXRPoint q8, q10, q14; };
  const Case cases[] = {
      {{40, 70}, {60, 70}, {50, 88}},  // level mouth
      {{38, 64}, {60, 76}, {52, 90}},  // mouth tilted down to the right
      {{41, 77}, {62, 66}, {47, 92}},  // tilted up
      {{50, 70}, {50, 70}, {50, 90}},  // corners on one pixel: no offset
      {{50, 70}, {51, 70}, {50, 90}},  // a pixel apart: d2 / 2 = 0, no offset
      {{20, 60}, {80, 62}, {50, 97}},  // mouth wider than the jaw: the offset points inward
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.q8.x << "," << c.q8.y << " " << c.q10.x << "," << c.q10.y);
    QXRPoint q[16];
    for (auto &p : q) p = {50, 50};
    q[0] = {30, 20}, q[7] = {70, 21}, q[12] = {25, 45}, q[13] = {76, 47};
    q[8] = c.q8, q[10] = c.q10, q[14] = c.q14;
    Seed s(100, 100);
    const QXRFace face{{25, 20, 76, 90}, 0, 16, q};
    ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &s.img, &face, s.region), 0);
    const std::vector<uint8_t> ref = RefSixteen(q, 100, 100);
    int differ = 0, n = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) differ += s.region->rows[y][x] != ref[y * 100 + x], n += ref[y * 100 + x] == 255;
    EXPECT_EQ(differ, 0);
    EXPECT_GT(n, 1000);
  }
}

// The seed's colour clean-up and extension on a real face, in formats 16, 32 and 33, for every roll
// class: the drawn strip (seen on a format the colour steps skip) is cleaned and extended here by
// the rules written out, with the region Gaussian as the model.
struct ColourCase {
  QXRImage img{};
  std::vector<uint8_t> px;
};

int Sq(int a, int b) { return (a - b) * (a - b); }

void FullRangeYuv(const uint8_t *bgr, int *y, int *u, int *v) {
  const int b = bgr[0], g = bgr[1], r = bgr[2], s = 9798 * r + 19235 * g + 3736 * b;
  *y = (s + 16384) >> 15;
  *u = Clamp((((((b << 7) - (s >> 8)) * 18492) >> 7) + 16384 >> 15) + 128, 0, 255);
  *v = Clamp((((((r << 7) - (s >> 8)) * 23372) >> 7) + 16384 >> 15) + 128, 0, 255);
}

ColourCase MakeColourCase(const qxr_test::Photo &p, int x0, int y0, int W, int H, uint32_t format) {
  ColourCase c;
  const int pitch = format == QXR_FMT_YUYV ? 2 * W : 3 * W;
  c.px.assign(static_cast<size_t>(pitch) * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t *s = &p.bgr[(y0 + y) * p.pitch + 3 * (x0 + x)];
      int yy, u, v;
      FullRangeYuv(s, &yy, &u, &v);
      uint8_t *d = &c.px[y * pitch];
      if (format == QXR_FMT_BGR) {
        for (int k = 0; k < 3; ++k) d[3 * x + k] = s[k];
      } else if (format == QXR_FMT_YUV) {
        d[3 * x] = static_cast<uint8_t>(yy), d[3 * x + 1] = static_cast<uint8_t>(u), d[3 * x + 2] = static_cast<uint8_t>(v);
      } else {
        d[2 * x] = static_cast<uint8_t>(yy);
        d[2 * x + 1] = static_cast<uint8_t>(x % 2 ? v : u);  // U from the even pixel, V from the odd one
      }
    }
  c.img.format = format;
  c.img.width = W, c.img.height = H;
  c.img.planes[0] = c.px.data();
  c.img.pitches[0] = static_cast<uint32_t>(pitch);
  return c;
}

// The strip's box for each roll class, as the seed table gives it.
QXRRect StripBox(int W, int H, QXRRect r, int a) {
  const int l = r.left, t = r.top, rr = r.right, b = r.bottom, w = rr - l, h = b - t;
  if (a < 46 || a > 315 || (a >= 135 && a <= 224)) {
    const bool up = a < 46 || a > 315;
    const int lp = l + w / 3, rp = rr - w / 3, span = std::abs(rp - lp);
    return {Clamp(std::min(lp, rp) + span / 3, 0, W - 1), Clamp(static_cast<int>(t + (up ? 0.45f : 0.1f) * h), 0, H - 1),
            Clamp(std::max(lp, rp) - span / 3, 0, W), Clamp(static_cast<int>(b - (up ? 0.1f : 0.45f) * h), 0, H)};
  }
  const bool left = a <= 134;
  const int tp = t + h / 3, bp = b - h / 3, s = std::abs(bp - tp) / 3;
  return {Clamp(static_cast<int>(l + (left ? 0.45f : 0.1f) * w), 0, W - 1), Clamp(std::min(tp, bp) + s, 0, H - 1),
          Clamp(static_cast<int>(rr - (left ? 0.1f : 0.45f) * w), 0, W), Clamp(std::max(tp, bp) - s, 0, H)};
}

QXRColourGauss GaussOf(const QXRImage &img, const std::vector<uint8_t> &region) {
  QXRRawImage *m = qfvideomskd_CreateImg(nullptr, img.width, img.height, 8, 1);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) m->rows[y][x] = region[y * img.width + x];
  QXRColourGauss g{};
  qfvideomskd_Regn_Gauss(&img, m, &g);
  qfvideomskd_ReleaseImg(nullptr, &m);
  return g;
}

void RefColourSteps(const QXRImage &img, const QXRRect &face, int a, const QXRRect &box, std::vector<uint8_t> *region) {
  const int W = img.width, H = img.height;
  const bool yuyv = img.format == QXR_FMT_YUYV;
  auto pix = [&](int x, int y, int c) {  // channel c of pixel (x, y); YUYV: Y, then the pair's U and V
    const uint8_t *r = img.planes[0] + y * img.pitches[0];
    if (!yuyv) return int{r[3 * x + c]};
    if (c == 0) return int{r[2 * x]};
    return int{r[4 * (x / 2) + (c == 1 ? 1 : 3)]};
  };
  std::vector<uint8_t> &m = *region;
  QXRColourGauss g = GaussOf(img, m);
  const double f0 = img.format == QXR_FMT_BGR ? 3 : img.format == QXR_FMT_YUV ? 4 : 6;
  const int th[3] = {static_cast<int>(f0 * g.var[0]), 3 * g.var[1], 3 * g.var[2]};
  const int xs = yuyv ? (box.left & ~1) : box.left;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = xs; x < box.right; ++x) {
      if (m[y * W + x] != 255) continue;
      if (yuyv && (x | 1) >= W) continue;  // a last odd column has no pair
      bool out = yuyv && pix(x, y, 0) < 10;
      for (int c = 0; c < 3; ++c) out = out || Sq(pix(x, y, c), g.mean[c]) >= th[c];
      if (out) m[y * W + x] = 0;
    }
  g = GaussOf(img, m);
  const int l = face.left, t = face.top, r = face.right, b = face.bottom, fw = r - l, fh = b - t;
  const int L = box.left, T = box.top, R = box.right, B = box.bottom;
  QXRRect ra, rb;
  if (a < 46 || a >= 316) {
    ra = {L, t, R, T + (B - T) / 5}, rb = {L, B, R, B + 3 * fh / 5};
  } else if (a <= 135) {
    ra = {l, T, L + (R - L) / 5, B}, rb = {R, T, R + 3 * fw / 5, B};
  } else if (a <= 225) {
    ra = {L, B - (B - T) / 5, R, b}, rb = {L, T - 3 * fh / 5, R, T};
  } else {
    ra = {R - (R - L) / 5, T, r, B}, rb = {L - 3 * fw / 5, T, L, B};
  }
  const bool bgr = img.format == QXR_FMT_BGR;
  const int ta[3] = {bgr ? 2 * g.var[0] : static_cast<int>(2.5 * g.var[0]), 2 * g.var[1], 2 * g.var[2]};
  const int tb[3] = {(bgr ? 2 : 3) * g.var[0], 2 * g.var[1], 2 * g.var[2]};
  for (int pass = 0; pass < 2; ++pass) {
    QXRRect q = pass ? rb : ra;
    q = {Clamp(q.left, 0, W - 1), Clamp(q.top, 0, H - 1), Clamp(q.right, 0, W - 1), Clamp(q.bottom, 0, H - 1)};
    const int *tt = pass ? tb : ta;
    for (int y = q.top; y < q.bottom; ++y) {
      if (!yuyv) {
        for (int x = q.left; x < q.right; ++x) {
          if (m[y * W + x] == 255) continue;
          bool near = true;
          for (int c = 0; c < 3; ++c) near = near && Sq(pix(x, y, c), g.mean[c]) < tt[c];
          if (near) m[y * W + x] = 255;
        }
        continue;
      }
      const int e = q.left & ~1;
      for (int k = 0; k < (q.right - e) / 2; ++k) {
        const int x = e + 2 * k;
        if (m[y * W + x] == 255 && m[y * W + x + 1] == 255) continue;
        for (int i = 0; i < 2; ++i)
          if (m[y * W + x + i] != 255 && pix(x + i, y, 0) >= 11 && Sq(pix(x + i, y, 0), g.mean[0]) <= tt[0] &&
              Sq(pix(x + i, y, 1), g.mean[1]) <= tt[1] && Sq(pix(x + i, y, 2), g.mean[2]) <= tt[2])
            m[y * W + x + i] = 255;
      }
    }
  }
}

TEST(FaceSeed, ColourCleanUpAndExtensionOnAPortrait) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  ASSERT_FALSE(p.label.faces.empty());
  const auto &box = p.label.faces[0].box;
  const int x0 = static_cast<int>(box[0]) - 40, y0 = static_cast<int>(box[1]) - 50;
  const int W = static_cast<int>(box[2] - box[0]) + 81, H = static_cast<int>(box[3] - box[1]) + 120;
  ASSERT_GE(x0, 0);
  ASSERT_GE(y0, 0);
  const QXRRect face{40, 50, static_cast<int>(box[2]) - x0, static_cast<int>(box[3]) - y0};
  for (uint32_t format : {QXR_FMT_BGR, QXR_FMT_YUV, QXR_FMT_YUYV}) {
    ColourCase c = MakeColourCase(p, x0, y0, W, H, format);
    for (int a : {0, 90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " roll " << a);
      std::vector<uint8_t> ref = Strip(W, H, face, a);
      RefColourSteps(c.img, face, a, StripBox(W, H, face, a), &ref);
      QXRRawImage *region = qfvideomskd_CreateImg(nullptr, W, H, 8, 1);
      const QXRFace f{face, a, 0, nullptr};
      ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &c.img, &f, region), 0);
      int differ = 0, seed = 0, drawn = 0;
      const std::vector<uint8_t> strip = Strip(W, H, face, a);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          differ += region->rows[y][x] != ref[y * W + x];
          seed += ref[y * W + x] == 255;
          drawn += strip[y * W + x] == 255;
        }
      EXPECT_EQ(differ, 0);
      EXPECT_NE(seed, drawn);  // the colour steps changed the drawn strip
      EXPECT_GT(seed, 50);
      qfvideomskd_ReleaseImg(nullptr, &region);
    }
  }
}

}  // namespace
