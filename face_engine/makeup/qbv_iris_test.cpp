// Iris detection and iris masks: the eye frame and coordinate maps against the formulas, the
// segment and percentile rules, synthetic eyes drawn here (known circles at several rolls), and
// the setters' state rules.
#include "qbv_iris.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "qbv_draw.h"
#include "qbv_test_util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A synthetic face: skin, two almond-shaped eye whites, dark irises with pupils, drawn with 4x4
// supersampling at a roll about the midpoint of the eyes. BGR, then converted to a layout.
struct SyntheticEyes {
  int w = 320, h = 200;
  double roll_deg = 0;
  double eye_dist = 120;
  double iris_r = 11;
  double white_a = 22, white_b = 12;  // semi-axes of the eye white
  uint8_t iris_bgr[3] = {40, 55, 70};
  double cx = 160, cy = 100;
  // Iris offsets from the white's centre, along and across the eye line.
  double iris_dx[2] = {0, 0}, iris_dy[2] = {0, 0};

  double Cos() const { return std::cos(roll_deg * M_PI / 180); }
  double Sin() const { return std::sin(roll_deg * M_PI / 180); }
  // Centre of eye i (0 left, 1 right) in image coordinates.
  void EyeCentre(int i, double *x, double *y) const {
    const double d = (i == 0 ? -0.5 : 0.5) * eye_dist;
    *x = cx + d * Cos();
    *y = cy + d * Sin();
  }
  void IrisCentre(int i, double *x, double *y) const {
    double ex, ey;
    EyeCentre(i, &ex, &ey);
    *x = ex + iris_dx[i] * Cos() - iris_dy[i] * Sin();
    *y = ey + iris_dx[i] * Sin() + iris_dy[i] * Cos();
  }
  std::vector<uint8_t> Bgr(int *pitch) const {
    *pitch = (3 * w + 3) & ~3;
    std::vector<uint8_t> px(size_t(*pitch) * h);
    const double skin[3] = {130, 160, 205}, white[3] = {225, 230, 235}, pupil[3] = {15, 15, 18};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc[3] = {0, 0, 0};
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) {
            const double X = x + (sx + 0.5) / 4, Y = y + (sy + 0.5) / 4;
            const double *c = skin;
            for (int i = 0; i < 2; ++i) {
              double ex, ey, ix, iy;
              EyeCentre(i, &ex, &ey);
              IrisCentre(i, &ix, &iy);
              // Eye-frame coordinates.
              const double u = (X - ex) * Cos() + (Y - ey) * Sin(), v = -(X - ex) * Sin() + (Y - ey) * Cos();
              if ((u * u) / (white_a * white_a) + (v * v) / (white_b * white_b) > 1) continue;
              const double di = std::hypot(X - ix, Y - iy);
              c = di < iris_r * 0.35 ? pupil : di < iris_r ? nullptr : white;
              if (!c) {
                static thread_local double iris[3];
                for (int k = 0; k < 3; ++k) iris[k] = iris_bgr[k];
                c = iris;
              }
            }
            for (int k = 0; k < 3; ++k) acc[k] += c[k];
          }
        for (int k = 0; k < 3; ++k) px[size_t(y) * *pitch + 3 * x + k] = uint8_t(std::lround(acc[k] / 16));
      }
    return px;
  }
  std::vector<uint8_t> Yuyv() const {
    int bp;
    const auto bgr = Bgr(&bp);
    std::vector<uint8_t> out(size_t(2 * w) * h);
    qbvBGRIMG2YUYV(bgr.data(), bp, out.data(), 2 * w, w, h);
    return out;
  }
  // Eye rectangles about the eye centres, as the outline would give them.
  void EyeRects(QBVRect r[2]) const {
    for (int i = 0; i < 2; ++i) {
      double ex, ey;
      EyeCentre(i, &ex, &ey);
      const int x = int(std::lround(ex)), y = int(std::lround(ey));
      r[i] = QBVRect{x - 20, y - 10, x + 21, y + 11};
    }
  }
};

QBVHandle *Handle(MMemMgrHandle pool, std::vector<uint8_t> &yuyv, int w, int h, const QBVRect rects[2]) {
  QBVHandle *handle = nullptr;
  EXPECT_EQ(QBV_InitialEngine(pool, &handle), 0);
  const QBVImage api{QBV_FMT_YUYV, w, h, {yuyv.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  EXPECT_EQ(QBV_SetInputImage(handle, &api), 0);
  EXPECT_EQ(QBV_SetInputEyeRect(handle, &rects[0], &rects[1]), 0);
  return handle;
}

TEST(QbvIrisDetect, SyntheticEyesAtSeveralRollsAreFound) {
  struct Case {
    const char *name;
    double roll, iris_r, dx0, dx1;
  } cases[] = {
      {"level", 0, 11, 0, 0},          {"roll 15", 15, 11, 0, 0},     {"roll -20", -20, 11, 0, 0},
      {"looking left", 0, 11, -4, -4}, {"large irises", 0, 13, 0, 0}, {"roll 15 off centre", 15, 10, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticEyes eyes;
    eyes.roll_deg = c.roll;
    eyes.iris_r = c.iris_r;
    eyes.iris_dx[0] = c.dx0, eyes.iris_dx[1] = c.dx1;
    auto px = eyes.Yuyv();
    QBVRect rects[2];
    eyes.EyeRects(rects);
    TestPool pool;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    QBVIrisCircle got[2];
    const int rc = QBV_IrisDetect(h, &got[0], &got[1]);
    EXPECT_EQ(rc, 0);
    for (int i = 0; i < 2; ++i) {
      double ix, iy;
      eyes.IrisCentre(i, &ix, &iy);
      std::printf("%s eye %d: centre error %.2f px, radius %d for %.0f\n", c.name, i,
                  std::hypot(got[i].x - ix, got[i].y - iy), got[i].radius, c.iris_r);
      EXPECT_LE(std::hypot(got[i].x - ix, got[i].y - iy), 2.0)
          << "eye " << i << " at " << got[i].x << "," << got[i].y << " want " << ix << "," << iy;
      EXPECT_NEAR(got[i].radius, c.iris_r, 0.15 * c.iris_r) << "eye " << i;
    }
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// An iris as light as the skin round it leaves a mask too thin for its circle: the detection is
// reported as invalid, and the circles found are still given out.
TEST(QbvIrisDetect, AMaskTooThinForItsCircleIsReported) {
  SyntheticEyes eyes;
  const uint8_t light_skin[3] = {150, 180, 225};
  std::copy(light_skin, light_skin + 3, eyes.iris_bgr);
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  QBVIrisCircle got[2] = {};
  EXPECT_EQ(QBV_IrisDetect(h, &got[0], &got[1]), QBV_ERR_IRIS_INVALID);
  ASSERT_NE(h->irisMasks, nullptr);
  int thin = 0;
  for (int i = 0; i < 2; ++i) {
    thin += !_IsValidMask(&h->irisMasks[i], got[i].radius);
    EXPECT_GT(got[i].radius, 0);
  }
  EXPECT_GE(thin, 1);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// Frame and maps.

TEST(QbvIrisFrame, RollCoversEveryQuadrantAndTheVerticalCases) {
  struct Case {
    QBVPoint c0, c1;
    float want;  // radians
  } cases[] = {
      {{100, 50}, {200, 50}, 0.0f},                 // level
      {{100, 50}, {100, 80}, 3.14159265f / 2},      // same x, second lower
      {{100, 80}, {100, 50}, 3 * 3.14159265f / 2},  // same x, second higher
      {{200, 50}, {100, 50}, 3.14159265f},          // second to the left: plus pi
  };
  for (const Case &c : cases) EXPECT_NEAR(GetEyeRoll(c.c0, c.c1), c.want, 1e-5f);
  // A 45 degree roll down to the right, and up to the right (below zero, plus 2 pi).
  EXPECT_NEAR(GetEyeRoll({0, 0}, {100, 100}), 3.14159265f / 4, 0.005f);
  EXPECT_NEAR(GetEyeRoll({0, 100}, {100, 0}), 2 * 3.14159265f - 3.14159265f / 4, 0.005f);
}

TEST(QbvIrisFrame, ZoomIsTheFirstDownwardStepThatFitsAndSmallRegionsKeepOne) {
  // Regions of 8,192 pixels or fewer keep 1.0.
  QBVIrisFrame f = qbvIrisFrameOf({100, 100}, {220, 100});
  EXPECT_EQ(f.zoom, 65536);
  EXPECT_EQ(f.invZoom, 65536);
  for (int dist : {400, 1000, 3333}) {
    SCOPED_TRACE(dist);
    const QBVPoint c0{50, 500}, c1{50 + dist, 500 + dist / 7};
    QBVRect r0, r1;
    _AdjustEyeRect(c0, c1, &r0, &r1);
    const int64_t w = r0.right - r0.left, h = r0.bottom - r0.top;
    int64_t want = 65536;
    if (w * h >= 8193)
      for (want = 65535; want > 1; --want)
        if (((w * want + 32768) >> 16) * ((h * want + 32768) >> 16) <= 8192) break;
    f = qbvIrisFrameOf(c0, c1);
    EXPECT_EQ(f.zoom, want);
    EXPECT_EQ(f.invZoom, int32_t(4294967296.0f / float(want) + 0.5f));
  }
}

TEST(QbvIrisFrame, EyeRegionsGrowTowardEachOther) {
  QBVRect a, b;
  _AdjustEyeRect({100, 100}, {164, 100}, &a, &b);
  // d = 128, hw = 20, hh = 16; each grows by a tenth (2) on the inner side.
  EXPECT_EQ(a.left, 90);
  EXPECT_EQ(a.right, 112);
  EXPECT_EQ(a.top, 92);
  EXPECT_EQ(a.bottom, 108);
  EXPECT_EQ(b.left, 152);
  EXPECT_EQ(b.right, 174);
}

TEST(QbvIrisFrame, MapsRoundTripAndStayRightBeyondSixteenBits) {
  const QBVIrisFrame f = qbvIrisFrameOf({40000, 30000}, {40900, 30250});
  for (QBVPoint p : {QBVPoint{40100, 30100}, QBVPoint{60000, 45000}, QBVPoint{5, 7}}) {
    const QBVPoint m = Pos_Img2Mask(p.x, p.y, &f), back = Pos_Mask2Img(m.x, m.y, &f);
    // One mask step is 1/zoom image pixels, so a round trip lands within it.
    const double step = 65536.0 / f.zoom;
    EXPECT_LE(std::abs(back.x - p.x), step + 1) << p.x;
    EXPECT_LE(std::abs(back.y - p.y), step + 1) << p.y;
    // Against the turn and scale in floating point.
    const double c = f.cosRoll / 65536.0, s = f.sinRoll / 65536.0, z = f.zoom / 65536.0;
    EXPECT_NEAR(m.x, (c * p.x + s * p.y) * z, 2.0);
    EXPECT_NEAR(m.y, (c * p.y - s * p.x) * z, 2.0);
  }
}

// ---------------------------------------------------------------------------------------------
// Kernels against their worked examples and slow transcriptions.

TEST(QbvIrisKernels, SegmentsStepAlongTheLongerAxisAndSaturate) {
  struct Case {
    QBVPoint a, b;
    std::vector<QBVPoint> want;
  } cases[] = {
      {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {{4, 2}, {0, 0}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},  // drawn from the smaller x
      {{2, 0}, {0, 4}, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}}},  // along y, x falling
      {{3, 3}, {3, 3}, {{3, 3}}},
      {{1, 1}, {3, 3}, {{1, 1}, {2, 2}, {3, 3}}},  // equal spans walk x
  };
  for (const Case &c : cases) {
    uint8_t plane[8 * 8] = {};
    _DrawSegment(plane, 8, c.a, c.b, 100);
    _DrawSegment(plane, 8, c.a, c.b, 200);
    int set = 0;
    for (const QBVPoint &p : c.want) EXPECT_EQ(plane[p.y * 8 + p.x], 255) << p.x << "," << p.y;
    for (uint8_t v : plane) set += v != 0;
    EXPECT_EQ(set, int(c.want.size()));
  }
}

// Segments against the walk written out: from the end with the smaller coordinate of the longer
// axis, the other coordinate is the start's plus (a >> 10), a starting at a half (512) and
// growing by (difference << 10) / span. (0, 0) to (14, 1) reaches 1023 at its eighth step, so a
// start one above a half moves that point a row.
TEST(QbvIrisKernels, SegmentsFollowTheHalfStartedAccumulator) {
  const QBVPoint ends[][2] = {{{0, 0}, {14, 1}}, {{14, 1}, {0, 0}}, {{1, 0}, {0, 14}}, {{0, 3}, {15, 0}},
                              {{2, 2}, {13, 9}}, {{15, 15}, {0, 8}}, {{5, 0}, {9, 15}}};
  for (const auto &e : ends) {
    SCOPED_TRACE(std::to_string(e[0].x) + "," + std::to_string(e[0].y) + " to " + std::to_string(e[1].x) + "," +
                 std::to_string(e[1].y));
    uint8_t plane[16 * 16] = {}, want[16 * 16] = {};
    _DrawSegment(plane, 16, e[0], e[1], 9);
    const int dx = std::abs(e[1].x - e[0].x), dy = std::abs(e[1].y - e[0].y);
    const bool along_x = dx >= dy;
    QBVPoint s = e[0], t = e[1];
    if (along_x ? s.x > t.x : s.y > t.y) std::swap(s, t);
    const int span = along_x ? t.x - s.x : t.y - s.y, diff = along_x ? t.y - s.y : t.x - s.x;
    const int inc = span > 0 ? (diff * 1024) / span : 0;
    for (int i = 0, a = 512; i <= span; ++i, a += inc) {
      const int other = (along_x ? s.y : s.x) + (a >> 10);
      const int x = along_x ? s.x + i : other, y = along_x ? other : s.y + i;
      want[y * 16 + x] = 9;
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(plane[i], want[i]) << i % 16 << "," << i / 16;
  }
}

// The evidence of one pixel, written out step by step from the rules.
void SlowMaskVal(int R, int G, int B, int Y, int s, int *value, int *weight) {
  const int mx = std::max({R, G, B}), mn = std::min({R, G, B}), d = mx - mn;
  *value = Y, *weight = 0;
  if (d == 0) return;
  const int den = mx + mn < 254 ? mx + mn : 510 - mx - mn;
  const int S = (255 * d + den / 2) / den;
  int H = R == mx ? 42 * (G - B) / d : G == mx ? 42 * (B - R) / d + 85 : 42 * (R - G) / d + 170;
  if (H >= 256) H -= 255;
  if (H < 51 || H >= 195) return;
  int k = 4;
  if (H < 54) k = H - 50;
  if (H >= 192) k = 195 - H;
  const int t = mx >= 192 ? ((64 - (mx - 192)) * mx) >> 6 : mx + s;
  *weight = std::min(255, ((t * k) / 4 * S) >> 8);
  *value = std::min(255, Y + (k * s) / 4);
}

TEST(QbvIrisKernels, MaskEvidenceFollowsTheHueBands) {
  struct Case {
    const char *name;
    int R, G, B, Y, s;
    bool coloured;
  } cases[] = {
      {"grey", 90, 90, 90, 90, 3, false},
      {"red", 200, 40, 40, 90, 50, false},
      {"green", 60, 180, 70, 120, 40, true},
      {"blue", 50, 90, 200, 100, 60, true},
      {"bright blue", 120, 170, 250, 180, 40, true},
      {"magenta", 200, 40, 200, 110, 60, false},
      {"band edge 51", 0, 0, 0, 0, 0, false},
      {"dark teal", 10, 60, 62, 50, 20, true},
  };
  // Sweep the edges of the band too: hues 50..55 and 190..196.
  for (const Case &c : cases) {
    uint8_t v, w;
    _GetIrisMaskVal(uint32_t(c.R << 16 | c.G << 8 | c.B), c.Y, c.s, &v, &w);
    int sv, sw;
    SlowMaskVal(c.R, c.G, c.B, c.Y, c.s, &sv, &sw);
    EXPECT_EQ(v, sv) << c.name;
    EXPECT_EQ(w, sw) << c.name;
    EXPECT_EQ(w > 0, c.coloured) << c.name;
  }
  for (int R = 0; R < 256; R += 17)
    for (int G = 0; G < 256; G += 15)
      for (int B = 0; B < 256; B += 13) {
        uint8_t v, w;
        _GetIrisMaskVal(uint32_t(R << 16 | G << 8 | B), (R + G + B) / 3, (R + 2 * B) % 97, &v, &w);
        int sv, sw;
        SlowMaskVal(R, G, B, (R + G + B) / 3, (R + 2 * B) % 97, &sv, &sw);
        ASSERT_EQ(v, sv) << R << "," << G << "," << B;
        ASSERT_EQ(w, sw) << R << "," << G << "," << B;
      }
}

TEST(QbvIrisKernels, ValidityTestsCountTheirPixels) {
  std::vector<uint8_t> data(8 * 7, 0);
  QBVIrisMask m{0, data.data(), QBVRect{10, 20, 17, 27}};  // 7 x 7, pitch 8
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) data[y * 8 + x] = 100;
  // 6 * 4900 = 29400 > 1024 * r^2 holds for r = 5 (25600), not for r = 6 (36864).
  EXPECT_EQ(_IsValidMask(&m, 5), 1);
  EXPECT_EQ(_IsValidMask(&m, 6), 0);
  data[7] = 255;  // padding is not counted
  EXPECT_EQ(_IsValidMask(&m, 6), 0);
  // At the boundary: a sum of 683 against r = 2 gives 4098 > 4096; 682 gives 4092.
  std::fill(data.begin(), data.end(), 0);
  data[0] = 255, data[1] = 255, data[2] = 173;
  EXPECT_EQ(_IsValidMask(&m, 2), 1);
  data[2] = 172;
  EXPECT_EQ(_IsValidMask(&m, 2), 0);
}

TEST(QbvIrisKernels, IrisSizeCountsStrictlyInsideTheCircle) {
  std::vector<uint8_t> data(12 * 11, 1);
  const QBVIrisCircle c{5, 5, 3};
  int64_t want = 0;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) want += (x - 5) * (x - 5) + (y - 5) * (y - 5) < 9;
  EXPECT_EQ(_IrisSizeInMask(data.data(), 12, 11, 11, &c), want);
  const QBVIrisCircle edge{0, 0, 3};                              // cut by the box
  EXPECT_EQ(_IrisSizeInMask(data.data(), 12, 11, 11, &edge), 9);  // x, y in 0..2
}

TEST(QbvCatchLight, WorkedExamples) {
  // A 5 x 5 box centred at (10, 10) of a rect at (0, 0) covers rows and columns 8 to 12.
  std::vector<uint8_t> full(32 * 32, 200);
  const QBVRect r{0, 0, 30, 30};
  EXPECT_EQ(_GetSizeInMask(full.data(), &r, {10, 10}, 5, 5), 25);
  full[8 * 32 + 8] = 80;   // below 81 is not counted
  full[13 * 32 + 10] = 0;  // row 13 is outside
  EXPECT_EQ(_GetSizeInMask(full.data(), &r, {10, 10}, 5, 5), 24);
  EXPECT_EQ(_GetSizeInMask(full.data(), &r, {0, 0}, 5, 5), 9);  // cut at the top left

  // Pixels 4 and 8 of a row hold 40 and 80: the run 5..7 becomes 50, 60, 70.
  std::vector<uint8_t> row(12, 0);
  row[4] = 40, row[8] = 80;
  QBVImage gray{QBV_IMG_GRAY, 12, 1, {row.data(), nullptr, nullptr, nullptr}, {12, 0, 0, 0}};
  _FillOneRow(&gray, 0, 5, 7);
  EXPECT_EQ(row[5], 50);
  EXPECT_EQ(row[6], 60);
  EXPECT_EQ(row[7], 70);
  EXPECT_EQ(row[8], 80);
  // The column pass averages with what is there.
  std::vector<uint8_t> col(6, 100);
  col[0] = 0, col[4] = 200;
  QBVImage column{QBV_IMG_GRAY, 1, 6, {col.data(), nullptr, nullptr, nullptr}, {1, 0, 0, 0}};
  _FillOneCol(&column, 0, 1, 3);
  EXPECT_EQ(col[1], (100 + 50 + 1) >> 1);
  EXPECT_EQ(col[2], (100 + 100 + 1) >> 1);
  EXPECT_EQ(col[3], (100 + 150 + 1) >> 1);
  // Runs at the image edges stay inside it.
  _FillOneRow(&gray, 0, -3, 40);
  _FillOneCol(&column, 0, -2, 9);
  _FillOneRow(&gray, 5, 1, 2);

  // Both flashes near their centres with offsets (3, -5) and (3, 4) in boxes 40 wide: the far
  // eye's y offset becomes the near eye's; the x offsets agree and stay.
  std::vector<uint8_t> md(40 * 30, 255);
  QBVIrisMask k[2] = {{0, md.data(), QBVRect{0, 0, 40, 30}}, {0, md.data(), QBVRect{100, 0, 140, 30}}};
  QBVPoint P[2] = {{20 + 3, 15 - 5}, {120 + 3, 15 + 4}};
  _UpdataFlashPos(k, P);
  EXPECT_EQ(P[0].x, 23);
  EXPECT_EQ(P[0].y, 19);
  EXPECT_EQ(P[1].x, 123);
  EXPECT_EQ(P[1].y, 19);
  // Offsets (-12, 0) and (12, 1): the x offsets differ by 24, more than D/2, so the far eye (the
  // second: 145 > 144) takes the near eye's x offset; the y offsets agree within D/16 and stay.
  QBVPoint Q[2] = {{20 - 12, 15}, {120 + 12, 15 + 1}};
  _UpdataFlashPos(k, Q);
  EXPECT_EQ(Q[0].x, 8);
  EXPECT_EQ(Q[1].x, 120 - 12);
  EXPECT_EQ(Q[1].y, 16);
  // Far from the centres, both go to 6/16 of the width and half the height.
  QBVPoint far[2] = {{0, 0}, {100, 0}};
  _UpdataFlashPos(k, far);
  EXPECT_EQ(far[0].x, 15);
  EXPECT_EQ(far[0].y, 15);
  EXPECT_EQ(far[1].x, 115);
  EXPECT_EQ(far[1].y, 15);

  // The brightest point above 120 near the centre, earlier points winning ties; the search reaches
  // only a quarter radius below the centre.
  std::vector<uint8_t> lum(64 * 48, 60);
  QBVImage g{QBV_IMG_GRAY, 64, 48, {lum.data(), nullptr, nullptr, nullptr}, {64, 0, 0, 0}};
  const QBVIrisFrame id{0, 65536, 65536, 65536};
  QBVIrisMask box{0, md.data(), QBVRect{0, 0, 40, 30}};  // centre (20, 15), M = 15
  EXPECT_EQ(_GetFlashPos(&g, &box, &id).x, 0);           // nothing above 120
  lum[12 * 64 + 23] = 150;
  lum[13 * 64 + 18] = 150;  // the same luma on an earlier ring wins
  lum[25 * 64 + 20] = 250;  // ten rows below the centre: out of reach
  const QBVPoint found = _GetFlashPos(&g, &box, &id);
  EXPECT_EQ(found.x, 18);
  EXPECT_EQ(found.y, 13);
  lum[14 * 64 + 26] = 151;
  EXPECT_EQ(_GetFlashPos(&g, &box, &id).x, 26);
  // A BGR image has no luma to search: the flash is (0, 0).
  std::vector<uint8_t> bgr(3 * 64 * 64, 255);
  QBVImage im{QBV_IMG_BGR, 64, 64, {bgr.data(), nullptr, nullptr, nullptr}, {192, 0, 0, 0}};
  const QBVIrisFrame f{0, 65536, 65536, 65536};
  QBVIrisMask one{0, md.data(), QBVRect{0, 0, 40, 30}};
  const QBVPoint flash = _GetFlashPos(&im, &one, &f);
  EXPECT_EQ(flash.x, 0);
  EXPECT_EQ(flash.y, 0);
}

// ---------------------------------------------------------------------------------------------
// Irises at the image border: every read and write stays inside the image (the buffers below
// are exactly the image's size, so the address sanitizer sees any step outside).

struct BorderImage {
  int w, h;
  uint32_t format;  // interior code
  std::vector<uint8_t> planes[3];
  int pitch[3] = {0, 0, 0};
  QBVImage image{};
  BorderImage(uint32_t f, int width, int height) : w(width), h(height), format(f) {
    if (f == QBV_IMG_YUYV) {
      pitch[0] = 2 * w;
      planes[0].assign(size_t(pitch[0]) * h, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          planes[0][y * pitch[0] + 2 * x] = uint8_t(60 + (x * 7 + y * 3) % 150);
          planes[0][y * pitch[0] + (x / 2) * 4 + 1 + 2 * (x % 2)] = uint8_t(110 + (x + y) % 30);
        }
    } else {  // YUV420 planar
      pitch[0] = w, pitch[1] = pitch[2] = (w + 1) / 2;
      planes[0].assign(size_t(w) * h, 0);
      planes[1].assign(size_t(pitch[1]) * ((h + 1) / 2), 120);
      planes[2].assign(size_t(pitch[2]) * ((h + 1) / 2), 140);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) planes[0][y * w + x] = uint8_t(60 + (x * 7 + y * 3) % 150);
    }
    image = QBVImage{
        f, w, h, {planes[0].data(), planes[1].data(), planes[2].data(), nullptr}, {pitch[0], pitch[1], pitch[2], 0}};
  }
};

TEST(QbvIrisBorder, EffectsOnMasksReachingPastTheImageStayInside) {
  // Two disc masks, one over the top-left corner, one over the bottom-right corner.
  const int n = 22, mp = 24;
  std::vector<uint8_t> disc(size_t(mp) * n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if ((x - 11) * (x - 11) + (y - 11) * (y - 11) < 100) disc[y * mp + x] = 255;
  const QBVIrisMask masks[2] = {{0, disc.data(), QBVRect{-8, -6, -8 + n, -6 + n}},
                                {0, disc.data(), QBVRect{52, 36, 52 + n, 36 + n}}};
  std::vector<uint8_t> iris(16 * 16, 60), lens(48 * 16), light(16 * 16, 0);
  for (size_t i = 0; i < lens.size(); ++i) lens[i] = uint8_t(40 + i % 200);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) light[y * 16 + x] = 255;
  const QBVModel iris_model{QBVImage{QBV_IMG_GRAY, 16, 16, {iris.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}},
                            nullptr, 0};
  const QBVModel lens_model{QBVImage{QBV_IMG_BGR, 16, 16, {lens.data(), nullptr, nullptr, nullptr}, {48, 0, 0, 0}},
                            nullptr, 0};
  const QBVModel light_model{QBVImage{QBV_IMG_GRAY, 16, 16, {light.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}},
                             nullptr, 0};
  struct Frame {
    const char *name;
    QBVIrisFrame f;
  } frames[] = {{"level", {0, 65536, 65536, 65536}}, {"turned 20 degrees", {22415, 61584, 65536, 65536}}};
  for (uint32_t format : {QBV_IMG_YUYV, QBV_IMG_YUV420PLANAR})
    for (const Frame &fr : frames) {
      SCOPED_TRACE(fr.name);
      BorderImage im(format, 63, 47);  // odd sizes: the last column and row have no pair
      TestPool pool;
      const auto before = im.planes[0];
      EXPECT_EQ(IrisColor(pool, &im.image, masks, &fr.f, &iris_model, 0x2080C0, 90), 0);
      EXPECT_EQ(ContactLens(pool, &im.image, masks, &fr.f, &lens_model, 90, 0), 0);
      EXPECT_EQ(ContactLens(pool, &im.image, masks, &fr.f, &lens_model, 90, 1), 0);
      EXPECT_EQ(CatchLight(pool, &im.image, masks, &fr.f, nullptr, &light_model, 180), 0);
      EXPECT_NE(im.planes[0], before);
      EXPECT_TRUE(pool.Empty());
    }
}

// The same masks over a YUYV image whose rows run on past its width and whose buffer runs on
// past its height: what lies there (0 or 255) never changes the result, and nothing is written
// there.
TEST(QbvIrisBorder, BytesPastTheImageAreNeitherReadNorWritten) {
  const int w = 64, h = 48, pitch = 2 * w + 24, rows = h + 3, n = 22, mp = 24;
  std::vector<uint8_t> disc(size_t(mp) * n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if ((x - 11) * (x - 11) + (y - 11) * (y - 11) < 100) disc[y * mp + x] = 255;
  const QBVIrisMask masks[2] = {{0, disc.data(), QBVRect{-8, -6, -8 + n, -6 + n}},
                                {0, disc.data(), QBVRect{w - 14, h - 12, w - 14 + n, h - 12 + n}}};
  std::vector<uint8_t> iris(16 * 16), lens(48 * 16), light(16 * 16, 0);
  for (size_t i = 0; i < iris.size(); ++i) iris[i] = uint8_t(30 + (i * 37) % 200);
  for (size_t i = 0; i < lens.size(); ++i) lens[i] = uint8_t(40 + i % 200);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) light[y * 16 + x] = 255;
  const QBVModel iris_model{QBVImage{QBV_IMG_GRAY, 16, 16, {iris.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}},
                            nullptr, 0};
  const QBVModel lens_model{QBVImage{QBV_IMG_BGR, 16, 16, {lens.data(), nullptr, nullptr, nullptr}, {48, 0, 0, 0}},
                            nullptr, 0};
  const QBVModel light_model{QBVImage{QBV_IMG_GRAY, 16, 16, {light.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}},
                             nullptr, 0};
  const QBVIrisFrame frames[2] = {{0, 65536, 65536, 65536}, {22415, 61584, 65536, 65536}};
  for (const QBVIrisFrame &f : frames)
    for (int effect = 0; effect < 4; ++effect) {
      SCOPED_TRACE(effect);
      std::vector<uint8_t> out[2];
      for (int pad = 0; pad < 2; ++pad) {
        std::vector<uint8_t> px(size_t(pitch) * rows, pad ? 255 : 0);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            px[y * pitch + 2 * x] = uint8_t(60 + (x * 7 + y * 3) % 150);
            px[y * pitch + (x / 2) * 4 + 1 + 2 * (x % 2)] = uint8_t(110 + (x + y) % 30);
          }
        QBVImage im{QBV_IMG_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
        TestPool pool;
        const int rc = effect == 0   ? IrisColor(pool, &im, masks, &f, &iris_model, 0x2080C0, 90)
                       : effect == 1 ? ContactLens(pool, &im, masks, &f, &lens_model, 90, 0)
                       : effect == 2 ? ContactLens(pool, &im, masks, &f, &lens_model, 90, 1)
                                     : CatchLight(pool, &im, masks, &f, nullptr, &light_model, 180);
        EXPECT_EQ(rc, 0);
        for (int y = 0; y < rows; ++y)
          for (int x = 2 * (y < h ? w : 0); x < pitch; ++x) ASSERT_EQ(px[y * pitch + x], pad ? 255 : 0) << x << "," << y;
        for (int y = 0; y < h; ++y) out[pad].insert(out[pad].end(), px.begin() + y * pitch, px.begin() + y * pitch + 2 * w);
        EXPECT_TRUE(pool.Empty());
      }
      EXPECT_EQ(out[0], out[1]);
    }
}

TEST(QbvIrisBorder, DetectionAndEffectsOnAnEyeAtTheCorner) {
  SyntheticEyes eyes;
  eyes.cx = 80, eyes.cy = 16;  // the first eye's centre at (20, 16), its region at the border
  eyes.w = 200, eyes.h = 60;
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  std::vector<uint8_t> iris(32 * 32, 40);
  QBVModel model{QBVImage{QBV_FMT_GRAY, 32, 32, {iris.data(), nullptr, nullptr, nullptr}, {32, 0, 0, 0}}, nullptr, 0};
  ASSERT_EQ(QBV_SetIrisModel(h, &model), 0);
  const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {px.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  QBVIrisCircle c[2];
  const int rc = QBV_IrisDetect(h, &c[0], &c[1]);
  ASSERT_EQ(rc, 0);
  EXPECT_LE(std::hypot(c[0].x - 20, c[0].y - 16), 2.0);
  {
    EXPECT_EQ(QBV_IrisColor(h, &api, 0, 0), 0);
    // Circles given at the very corner: the masks are built from them and painted through.
    const QBVIrisCircle corner[2] = {{2, 2, 12}, {c[1].x, c[1].y, c[1].radius}};
    ASSERT_EQ(QBV_SetInputIrisCircle(h, &corner[0], &corner[1]), 0);
    const int rc2 = QBV_IrisColor(h, &api, 0, 0);
    // The box holds the circle and the feather's margin of 1.
    EXPECT_EQ(h->irisMasks[0].rect.left, Pos_Img2Mask(2, 2, &h->irisFrame).x - 12 - 1);
    EXPECT_EQ(rc2, 0);
  }
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// Iris colour and lens pixels against slow transcriptions of the painting rules.

// A YUYV image of luma 200 (so the eye white reads 200) with varying chroma, and two iris masks
// in the identity frame: 21 x 21 boxes at (10, 10) and (60, 10).
struct LensScene {
  static constexpr int w = 96, h = 40, n = 21;
  std::vector<uint8_t> px = std::vector<uint8_t>(size_t(2 * w) * h);
  std::vector<uint8_t> mask = std::vector<uint8_t>(size_t(24) * n);
  QBVIrisMask masks[2];
  QBVIrisFrame frame{0, 65536, 65536, 65536};
  QBVImage image{};
  explicit LensScene(bool binary) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        px[y * 2 * w + 2 * x] = 200;
        px[y * 2 * w + (x / 2) * 4 + 1 + 2 * (x % 2)] = uint8_t(90 + (3 * x + 5 * y) % 70);
      }
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if ((x - 10) * (x - 10) + (y - 10) * (y - 10) <= 90)
          mask[y * 24 + x] = binary ? 255 : uint8_t(40 + (13 * x + 7 * y) % 216);
    masks[0] = QBVIrisMask{0, mask.data(), QBVRect{10, 10, 10 + n, 10 + n}};
    masks[1] = QBVIrisMask{0, mask.data(), QBVRect{60, 10, 60 + n, 10 + n}};
    image = QBVImage{QBV_IMG_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  }
};

// The painting of one eye box, pairs from the even column left of C.x - hw, written out.
template <typename Mix>
void SlowPaint(std::vector<uint8_t> &px, int w, const QBVRect &r, const uint8_t *mask, Mix mix) {
  const int W = r.right - r.left, H = r.bottom - r.top, hw = W / 2, hh = H / 2;
  const int Cx = (r.left + r.right) / 2, Cy = (r.top + r.bottom) / 2;
  const int64_t R2 = int64_t(hw) * hw + int64_t(hh) * hh;
  const int x0 = (Cx - hw) & ~1;
  for (int j = 0; j < H; ++j) {
    const int y = Cy - hh + j;
    for (int i = 0; i + 1 < 2 * hw; i += 2) {
      const int x = x0 + i;
      uint8_t *g = &px[y * 2 * w + (x / 2) * 4];
      const int U = g[1], V = g[3];
      int nu[2] = {U, U}, nv[2] = {V, V};
      for (int k = 0; k < 2; ++k) {
        const int mx = x + k - r.left, my = y - r.top;
        if (mx < 0 || my < 0 || mx >= W || my >= H) continue;
        const int a = mask[my * 24 + mx];
        const int64_t d2 = int64_t(x + k - Cx) * (x + k - Cx) + int64_t(y - Cy) * (y - Cy);
        int out[3];
        mix(g[2 * k], U, V, i + k, j, a, d2, R2, out);
        g[2 * k] = uint8_t(out[0]);
        nu[k] = out[1], nv[k] = out[2];
      }
      g[1] = uint8_t((nu[0] + nu[1]) / 2);
      g[3] = uint8_t((nv[0] + nv[1]) / 2);
    }
  }
}

TEST(QbvLens, PixelsFollowTheRulesInBothModes) {
  // A 21 x 21 lens texture, so the resize to the box keeps it as it is.
  std::vector<uint8_t> tex(size_t(64) * 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x)
      for (int c = 0; c < 3; ++c) tex[y * 64 + 3 * x + c] = uint8_t((37 * x + 11 * y + 71 * c) % 256);
  const QBVModel model{QBVImage{QBV_IMG_BGR, 21, 21, {tex.data(), nullptr, nullptr, nullptr}, {64, 0, 0, 0}}, nullptr,
                       0};
  for (int mode : {0, 1})
    for (int level : {60, 100}) {
      SCOPED_TRACE(std::to_string(mode) + " at " + std::to_string(level));
      LensScene scene(false);
      std::vector<uint8_t> want = scene.px;
      // Eye white 200: s = ((200 / 2 + 128) * (6 * level / 8)) / 100, or 256 from 25,700 on.
      const int product = 228 * ((6 * level) / 8), s = product >= 25700 ? 256 : product / 100;
      for (int e = 0; e < 2; ++e)
        SlowPaint(want, scene.w, scene.masks[e].rect, scene.mask.data(),
                  [&](int Y, int U, int V, int i, int j, int a, int64_t d2, int64_t R2, int *out) {
                    const uint8_t *t = &tex[j * 64 + 3 * i];
                    const uint32_t yuv = qbvBGR2YUV(uint32_t(t[0]) << 16 | t[1] << 8 | t[2]);
                    const int Ym = yuv >> 16, Um = (yuv >> 8) & 255, Vm = yuv & 255;
                    const int wgt = a * std::min(2 * s, 256) / 256;
                    int Yt = Ym;
                    if (mode == 0) {
                      Yt = int(Ym * d2 / R2);
                      if (4 * d2 < R2) Yt /= 4;
                      Yt = std::min(Yt, 255);
                    }
                    out[0] = ((256 - wgt) * Y + wgt * Yt + 128) >> 8;
                    out[1] = ((256 - wgt) * U + wgt * Um + 128) >> 8;
                    out[2] = ((256 - wgt) * V + wgt * Vm + 128) >> 8;
                  });
      TestPool pool;
      ASSERT_EQ(ContactLens(pool, &scene.image, scene.masks, &scene.frame, &model, level, mode), 0);
      EXPECT_EQ(scene.px, want);
      EXPECT_TRUE(pool.Empty());
    }
  // Level 1 does nothing (6 x 1 < 8); a model without three channels is refused.
  LensScene scene(false);
  const auto before = scene.px;
  TestPool pool;
  EXPECT_EQ(ContactLens(pool, &scene.image, scene.masks, &scene.frame, &model, 1, 0), 0);
  EXPECT_EQ(scene.px, before);
  const QBVModel gray{QBVImage{QBV_IMG_GRAY, 21, 21, {tex.data(), nullptr, nullptr, nullptr}, {64, 0, 0, 0}}, nullptr,
                      0};
  EXPECT_EQ(ContactLens(pool, &scene.image, scene.masks, &scene.frame, &gray, 50, 0), QBV_ERR_MODEL_FORMAT);
  EXPECT_EQ(ContactLens(pool, &scene.image, scene.masks, &scene.frame, nullptr, 50, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(ContactLens(pool, &scene.image, nullptr, &scene.frame, &model, 50, 0), QBV_ERR_PARAM);
}

// A white iris texture keeps the luma the eye shine left and pulls the chroma to neutral by the
// weight; strength 180 at level 100 and 114 at level 50 with an eye white of 200.
// A lens texture of another size than the box is resized to it by the bilinear resize (mode 0)
// first: it paints as the same texture resized beforehand.
TEST(QbvLens, ATextureOfAnotherSizeIsResizedBilinearlyToTheBox) {
  std::vector<uint8_t> small(size_t(36) * 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x)
      for (int c = 0; c < 3; ++c) small[y * 36 + 3 * x + c] = uint8_t((53 * x + 29 * y + 71 * c) % 256);
  const QBVModel model{QBVImage{QBV_IMG_BGR, 11, 11, {small.data(), nullptr, nullptr, nullptr}, {36, 0, 0, 0}}, nullptr,
                       0};
  TestPool pool;
  QBVImage big{};
  ASSERT_EQ(qbvImgCreate(pool, &big, QBV_IMG_BGR, 21, 21), 0);
  ASSERT_EQ(qbvImgResize(&model.image, &big, 0), 0);
  const QBVModel resized{big, nullptr, 0};
  LensScene a(false), b(false);
  ASSERT_EQ(ContactLens(pool, &a.image, a.masks, &a.frame, &model, 80, 1), 0);
  ASSERT_EQ(ContactLens(pool, &b.image, b.masks, &b.frame, &resized, 80, 1), 0);
  EXPECT_EQ(a.px, b.px);
  qbvImgRelease(pool, &big);
  EXPECT_TRUE(pool.Empty());
}

// A mask box one image row high is still painted; one that maps to no row is left alone.
TEST(QbvIrisColour, AOneRowBoxIsPainted) {
  std::vector<uint8_t> row(24, 255);
  const QBVIrisMask masks[2] = {{0, row.data(), QBVRect{10, 10, 31, 11}}, {0, row.data(), QBVRect{40, 10, 61, 11}}};
  std::vector<uint8_t> iris(16 * 16, 0);
  const QBVModel model{QBVImage{QBV_IMG_GRAY, 16, 16, {iris.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}}, nullptr,
                       0};
  const QBVIrisFrame f{0, 65536, 65536, 65536};
  BorderImage im(QBV_IMG_YUYV, 64, 24);
  const auto before = im.planes[0];
  TestPool pool;
  ASSERT_EQ(IrisColor(pool, &im.image, masks, &f, &model, 0x2080C0, 90), 0);
  for (int e = 0; e < 2; ++e) {
    int changed = 0;
    for (int x = masks[e].rect.left; x < masks[e].rect.right; ++x)
      changed += im.planes[0][10 * im.pitch[0] + 2 * x] != before[10 * im.pitch[0] + 2 * x];
    EXPECT_GT(changed, 5) << "eye " << e;
  }
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvIrisColour, WhiteTextureKeepsTheShineLumaAndNeutralisesTheChroma) {
  std::vector<uint8_t> white(24 * 21, 255);
  const QBVModel model{QBVImage{QBV_IMG_GRAY, 21, 21, {white.data(), nullptr, nullptr, nullptr}, {24, 0, 0, 0}},
                       nullptr, 0};
  const uint32_t color = 0x402010;  // dark: its luma is below 128, so white keeps the luma exactly
  ASSERT_LT(int(qbvBGR2YUV(color) >> 16), 128);
  for (auto [level, k] : {std::pair<int, int>{100, 180}, {50, 114}}) {
    SCOPED_TRACE(level);
    LensScene scene(true);
    TestPool pool;
    // The shine alone, on a copy.
    LensScene shone(true);
    ASSERT_EQ(_EyeShine(pool, &shone.image, &shone.masks[0], &shone.frame), 0);
    ASSERT_EQ(_EyeShine(pool, &shone.image, &shone.masks[1], &shone.frame), 0);
    std::vector<uint8_t> want = shone.px;
    for (int e = 0; e < 2; ++e)
      SlowPaint(want, scene.w, scene.masks[e].rect, scene.mask.data(),
                [&](int Y, int U, int V, int, int, int a, int64_t d2, int64_t R2, int *out) {
                  const int wgt = int((a * R2 / (d2 + R2)) * k / 256);
                  out[0] = Y;
                  out[1] = (128 * wgt + U * (256 - wgt) + 128) >> 8;
                  out[2] = (128 * wgt + V * (256 - wgt) + 128) >> 8;
                });
    ASSERT_EQ(IrisColor(pool, &scene.image, scene.masks, &scene.frame, &model, color, level), 0);
    EXPECT_EQ(scene.px, want);
    EXPECT_NE(scene.px, LensScene(true).px);
    EXPECT_TRUE(pool.Empty());
  }
}

// ---------------------------------------------------------------------------------------------
// The public operations' state rules.

TEST(QbvIrisState, FirstChecksFallbackCirclesAndGivenCircles) {
  SyntheticEyes eyes;
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  QBVIrisCircle c[2] = {{-7, -7, -7}, {-7, -7, -7}};
  EXPECT_EQ(QBV_IrisDetect(nullptr, &c[0], &c[1]), QBV_ERR_PARAM);
  // An empty rectangle: -1401 and the outputs stay.
  const QBVRect empty{50, 50, 50, 60};
  ASSERT_EQ(QBV_SetInputEyeRect(h, &empty, &rects[1]), 0);
  EXPECT_EQ(QBV_IrisDetect(h, &c[0], &c[1]), QBV_ERR_EYE_RECT);
  EXPECT_EQ(c[0].x, -7);
  EXPECT_EQ(QBV_SetInputEyeRect(h, &rects[0], nullptr), QBV_ERR_PARAM);

  // A dull image of two greys 6 apart: no contrast (-1406), and circles at the rectangle centres
  // with the radius ((10 d) / 192 + d / 8) / 2 + 1. (A single grey is not dull by the percentile
  // rule: its upper bound stays 255, and it fails later, with -1405.)
  std::vector<uint8_t> flat(px.size(), 128);
  for (size_t i = 0; i < flat.size(); i += 2) flat[i] = (i / 2) % 2 ? 120 : 126;
  const QBVImage flat_api{
      QBV_FMT_YUYV, eyes.w, eyes.h, {flat.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  ASSERT_EQ(QBV_SetInputImage(h, &flat_api), 0);
  ASSERT_EQ(QBV_SetInputEyeRect(h, &rects[0], &rects[1]), 0);
  EXPECT_EQ(QBV_IrisDetect(h, &c[0], &c[1]), QBV_ERR_EYE_CONTRAST);
  const int cx0 = (rects[0].left + rects[0].right) / 2, cx1 = (rects[1].left + rects[1].right) / 2;
  const int d = cx1 - cx0;
  EXPECT_EQ(c[0].x, cx0);
  EXPECT_EQ(c[0].y, (rects[0].top + rects[0].bottom) / 2);
  EXPECT_EQ(c[1].x, cx1);
  EXPECT_EQ(c[0].radius, ((10 * d) / 192 + d / 8) / 2 + 1);
  EXPECT_EQ(h->eyeData, nullptr);  // the failed build leaves nothing, so the next call tries again

  // Given circles come back as they are and build no masks; equal ones keep the masks, other
  // ones drop them; a radius of 0 forgets them.
  const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {px.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  ASSERT_EQ(QBV_SetInputImage(h, &api), 0);
  const QBVIrisCircle given[2] = {{101, 99, 10}, {219, 101, 12}};
  ASSERT_EQ(QBV_SetInputIrisCircle(h, &given[0], &given[1]), 0);
  EXPECT_EQ(QBV_IrisDetect(h, &c[0], &c[1]), 0);
  EXPECT_EQ(c[0].x, 101);
  EXPECT_EQ(c[1].radius, 12);
  EXPECT_EQ(h->irisMasks, nullptr);
  QBVIrisMask m[2];
  ASSERT_EQ(QBV_IrisMaskDetect(h, &m[0], &m[1]), 0);
  ASSERT_NE(h->irisMasks, nullptr);
  EXPECT_EQ(m[0].data, h->irisMasks[0].data);
  ASSERT_EQ(QBV_SetInputIrisCircle(h, &given[0], &given[1]), 0);
  EXPECT_NE(h->irisMasks, nullptr);
  const QBVIrisCircle moved = {102, 99, 10};
  ASSERT_EQ(QBV_SetInputIrisCircle(h, &moved, &given[1]), 0);
  EXPECT_EQ(h->irisMasks, nullptr);
  const QBVIrisCircle none = {102, 99, 0};
  ASSERT_EQ(QBV_SetInputIrisCircle(h, &none, &given[1]), 0);
  EXPECT_EQ(h->irisCircles, nullptr);
  EXPECT_EQ(h->irisCirclesGiven, 0);
  EXPECT_EQ(QBV_SetInputIrisCircle(nullptr, &given[0], &given[1]), QBV_ERR_PARAM);
  // Detection builds the masks itself now.
  EXPECT_EQ(QBV_IrisDetect(h, &c[0], &c[1]), 0);
  EXPECT_NE(h->irisMasks, nullptr);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvIrisState, CallerMasksRoundTripAndAreChecked) {
  SyntheticEyes eyes;
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  std::vector<uint8_t> a(8 * 5), b(12 * 9);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 3 + 1);
  const QBVIrisMask in[2] = {{1, a.data(), QBVRect{90, 95, 97, 100}}, {0, b.data(), QBVRect{210, 96, 220, 105}}};
  ASSERT_EQ(QBV_SetInputIrisMask(h, &in[0], &in[1]), 0);
  QBVIrisMask out[2];
  ASSERT_EQ(QBV_IrisMaskDetect(h, &out[0], &out[1]), 0);
  EXPECT_EQ(h->irisMasks[0].colorIris, 1u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(out[i].rect.left, in[i].rect.left);
    EXPECT_EQ(out[i].rect.bottom, in[i].rect.bottom);
  }
  EXPECT_EQ(std::memcmp(out[0].data, a.data(), a.size()), 0);
  EXPECT_EQ(std::memcmp(out[1].data, b.data(), b.size()), 0);
  EXPECT_NE(out[0].data, a.data());  // the handle's copy
  // Rectangles that are empty, inverted or too large are refused.
  for (QBVRect bad : {QBVRect{5, 5, 5, 9}, QBVRect{5, 9, 9, 5}, QBVRect{0, 0, 1 << 20, 1 << 20},
                      QBVRect{INT32_MIN, 0, INT32_MAX, 4}}) {
    const QBVIrisMask m{0, a.data(), bad};
    EXPECT_EQ(QBV_SetInputIrisMask(h, &m, &in[1]), QBV_ERR_PARAM);
  }
  const QBVIrisMask no_data{0, nullptr, in[0].rect};
  EXPECT_EQ(QBV_SetInputIrisMask(h, &no_data, &in[1]), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetInputIrisMask(h, &in[0], nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_IrisMaskDetect(nullptr, nullptr, nullptr), QBV_ERR_PARAM);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvIrisState, EffectsDoNothingAtLevelZeroAndNeedTheirModels) {
  SyntheticEyes eyes;
  auto px = eyes.Yuyv();
  const auto before = px;
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {px.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  ASSERT_EQ(QBV_SetIrisIntensity(h, 0), 0);
  ASSERT_EQ(QBV_SetContactLenIntensity(h, -5), 0);
  ASSERT_EQ(QBV_SetLightIntensity(h, 0), 0);
  EXPECT_EQ(QBV_IrisColor(h, &api, 0, 0), 0);
  EXPECT_EQ(QBV_ContactLen(h, &api, 0, 0), 0);
  EXPECT_EQ(QBV_CatchLight(h, &api, 0, 0), 0);
  EXPECT_EQ(h->irisMasks, nullptr);  // the detector did not run
  EXPECT_EQ(px, before);
  // No models: -1506 once the masks were made; nothing painted (the shine comes after the check).
  ASSERT_EQ(QBV_SetIrisIntensity(h, 50), 0);
  ASSERT_EQ(QBV_SetContactLenIntensity(h, 50), 0);
  ASSERT_EQ(QBV_SetLightIntensity(h, 50), 0);
  EXPECT_EQ(QBV_IrisColor(h, &api, 0, 0), QBV_ERR_NO_MODEL);
  EXPECT_NE(h->irisMasks, nullptr);
  EXPECT_EQ(QBV_ContactLen(h, &api, 0, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(QBV_CatchLight(h, &api, 0, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(px, before);
  // A light shape that is not Gray; one that turns into nothing (a single pixel).
  std::vector<uint8_t> shape(3 * 16 * 16, 255);
  QBVModel bgr{QBVImage{QBV_FMT_BGR, 16, 16, {shape.data(), nullptr, nullptr, nullptr}, {48, 0, 0, 0}}, nullptr, 0};
  ASSERT_EQ(QBV_SetLightShape(h, &bgr), 0);
  EXPECT_EQ(QBV_CatchLight(h, &api, 0, 0), QBV_ERR_MODEL_NOT_GRAY);
  QBVModel dot{QBVImage{QBV_FMT_GRAY, 1, 1, {shape.data(), nullptr, nullptr, nullptr}, {4, 0, 0, 0}}, nullptr, 0};
  ASSERT_EQ(QBV_SetLightShape(h, &dot), 0);
  EXPECT_EQ(QBV_CatchLight(h, &api, 0, 0), QBV_ERR_SHAPE_SIZE);
  // Null arguments.
  for (auto fx : {QBV_IrisColor, QBV_ContactLen, QBV_CatchLight}) {
    EXPECT_EQ(fx(nullptr, &api, 0, 0), QBV_ERR_PARAM);
    EXPECT_EQ(fx(h, nullptr, 0, 0), QBV_ERR_PARAM);
  }
  EXPECT_EQ(QBV_SetIrisModel(h, nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetLenModel(nullptr, &bgr, 1), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetLightShape(h, nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetIrisColor(nullptr, 1), QBV_ERR_PARAM);
  // The setters keep their values as given (not range-tested).
  ASSERT_EQ(QBV_SetIrisColor(h, 0x30A040), 0);
  ASSERT_EQ(QBV_SetIrisIntensity(h, 140), 0);
  ASSERT_EQ(QBV_SetContactLenIntensity(h, -7), 0);
  EXPECT_EQ(h->irisColor, 0x30A040u);
  EXPECT_EQ(h->irisIntensity, 140);
  EXPECT_EQ(h->lensIntensity, -7);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// The lens mode given with the model is kept and painted by: mode 1 lays the lens colour on
// plainly, mode 0 darkens towards the centre.
TEST(QbvIrisState, TheLensModeGivenWithTheModelIsUsed) {
  SyntheticEyes eyes;
  QBVRect rects[2];
  eyes.EyeRects(rects);
  std::vector<uint8_t> lens(48 * 16);
  for (size_t i = 0; i < lens.size(); ++i) lens[i] = uint8_t(120 + i % 100);
  const QBVModel model{QBVImage{QBV_FMT_BGR, 16, 16, {lens.data(), nullptr, nullptr, nullptr}, {48, 0, 0, 0}},
                       nullptr, 0};
  std::vector<uint8_t> out[2];
  for (int mode = 0; mode < 2; ++mode) {
    out[mode] = eyes.Yuyv();
    TestPool pool;
    QBVHandle *h = Handle(pool, out[mode], eyes.w, eyes.h, rects);
    ASSERT_EQ(QBV_SetLenModel(h, &model, mode), 0);
    EXPECT_EQ(h->lensMode, mode);
    ASSERT_EQ(QBV_SetContactLenIntensity(h, 80), 0);
    const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {out[mode].data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
    ASSERT_EQ(QBV_ContactLen(h, &api, 0, 0), 0);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
  int brighter = 0;
  for (size_t i = 0; i < out[0].size(); i += 2) brighter += out[1][i] > out[0][i];
  EXPECT_GT(brighter, 50) << "mode 1 keeps the lens's own luma in the middle";
}

TEST(QbvCatchLight, PositionsAreSearchedKeptAndUsed) {
  SyntheticEyes eyes;
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  std::vector<uint8_t> shape(16 * 16, 0);
  for (int y = 3; y < 12; ++y)
    for (int x = 3; x < 12; ++x) shape[y * 16 + x] = 255;
  QBVModel model{QBVImage{QBV_FMT_GRAY, 16, 16, {shape.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}}, nullptr, 0};
  ASSERT_EQ(QBV_SetLightShape(h, &model), 0);
  ASSERT_EQ(QBV_SetLightIntensity(h, 80), 0);
  QBVPoint p0, p1;
  ASSERT_EQ(QBV_GetCatchLightPos(h, &p0, &p1), 0);
  ASSERT_NE(h->catchLightPos, nullptr);
  // The synthetic irises have no bright point: both go to 6/16 and 8/16 of their mask boxes.
  for (int i = 0; i < 2; ++i) {
    const QBVIrisMask &k = h->irisMasks[i];
    const QBVPoint p = i == 0 ? p0 : p1;
    EXPECT_EQ(p.x, k.rect.left + (qbvIrisMaskWidth(&k) * 6) / 16);
    EXPECT_EQ(p.y, k.rect.top + (qbvIrisMaskHeight(&k) * 8) / 16);
  }
  std::vector<uint8_t> a = px;
  const QBVImage a_api{QBV_FMT_YUYV, eyes.w, eyes.h, {a.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  ASSERT_EQ(QBV_CatchLight(h, &a_api, 0, 0), 0);
  EXPECT_NE(a, px);
  // Other stored positions start the fit elsewhere.
  ASSERT_EQ(QBV_SetCatchLightPos(h, QBVPoint{p0.x + 4, p0.y - 3}, QBVPoint{p1.x + 4, p1.y - 3}), 0);
  EXPECT_EQ(h->catchLightPos[0].x, p0.x + 4);
  std::vector<uint8_t> b = px;
  const QBVImage b_api{QBV_FMT_YUYV, eyes.w, eyes.h, {b.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  ASSERT_EQ(QBV_CatchLight(h, &b_api, 0, 0), 0);
  EXPECT_NE(b, a);
  // A bright spot beside each iris centre, put into the handle's image once the masks exist, is
  // what a fresh search finds.
  QBVPoint spot[2];
  for (int i = 0; i < 2; ++i) {
    const QBVIrisMask &k = h->irisMasks[i];
    spot[i] = QBVPoint{(k.rect.left + k.rect.right) / 2 + 2 - i, (k.rect.top + k.rect.bottom) / 2 - 1};
    const QBVPoint at = Pos_Mask2Img(spot[i].x, spot[i].y, &h->irisFrame);
    px[at.y * 2 * eyes.w + 2 * at.x] = 255;  // above the eye white the mask edge reaches
  }
  ASSERT_EQ(QBV_GetCatchLightPos(h, &p0, &p1), 0);
  EXPECT_EQ(p0.x, spot[0].x);
  EXPECT_EQ(p0.y, spot[0].y);
  EXPECT_EQ(p1.x, spot[1].x);
  EXPECT_EQ(p1.y, spot[1].y);
  EXPECT_EQ(QBV_SetCatchLightPos(nullptr, p0, p1), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_GetCatchLightPos(nullptr, &p0, &p1), QBV_ERR_PARAM);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// Sample access, rectangle maps, skin test and mask refinement against their rules.

TEST(QbvIrisSamples, FastLayoutsReadWhereThePixelAccessorsDo) {
  const int w = 10, h = 6;
  for (uint32_t format : {QBV_IMG_YUYV, QBV_IMG_Y1VY0U, QBV_IMG_YUV422PLANAR, QBV_IMG_YUV422LP, QBV_IMG_YUV420PLANAR,
                          QBV_IMG_YUV420LP, QBV_IMG_UYVY, QBV_IMG_YUV444PLANAR}) {
    SCOPED_TRACE(format);
    TestPool pool;
    QBVImage im{};
    ASSERT_EQ(qbvImgCreate(pool, &im, format, w, h), 0);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        qbvImgSetPixel(&im, x, y, (seed >> 8) & 0xFFFFFF);
      }
    const bool fast = format != QBV_IMG_UYVY && format != QBV_IMG_YUV444PLANAR;
    EXPECT_EQ(qbvIrisFastLayout(format), fast);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int Y, U, V;
        qbvIrisSample(&im, x, y, &Y, &U, &V);
        const uint32_t c = qbvImgGetPixel(&im, x, y);
        EXPECT_EQ(Y, int(c >> 16)) << x << "," << y;
        EXPECT_EQ(U, int((c >> 8) & 255)) << x << "," << y;
        EXPECT_EQ(V, int(c & 255)) << x << "," << y;
        if (fast) {
          EXPECT_EQ(*qbvIrisLuma(&im, x, y), c >> 16);
        }
      }
    // Points outside are clamped to the nearest edge pixel.
    int Y, U, V, Ye, Ue, Ve;
    qbvIrisSample(&im, -5, h + 3, &Y, &U, &V);
    qbvIrisSample(&im, 0, h - 1, &Ye, &Ue, &Ve);
    EXPECT_EQ(Y, Ye);
    EXPECT_EQ(V, Ve);
    // The eye white is read from the fast layouts only: 200 for the others.
    std::vector<uint8_t> m(4 * 3, 0);
    const QBVIrisMask masks[2] = {{0, m.data(), QBVRect{2, 1, 5, 4}}, {0, m.data(), QBVRect{5, 1, 8, 4}}};
    const QBVIrisFrame f{0, 65536, 65536, 65536};
    if (!fast) {
      EXPECT_EQ(ComputeLumWhiteBoth(&im, masks, &f), 200);
    }
    qbvImgRelease(pool, &im);
  }
}

TEST(QbvIrisFrame, RectangleMapsBoundTheFourMappedCorners) {
  const QBVIrisFrame f = qbvIrisFrameOf({100, 100}, {180, 131});
  ASSERT_NE(f.sinRoll, 0);
  for (QBVRect r : {QBVRect{10, 20, 40, 35}, QBVRect{-30, 5, -10, 9}, QBVRect{3, 3, 4, 4}}) {
    const QBVPoint a[4] = {Pos_Mask2Img(r.left, r.top, &f), Pos_Mask2Img(r.right - 1, r.top, &f),
                           Pos_Mask2Img(r.left, r.bottom - 1, &f), Pos_Mask2Img(r.right - 1, r.bottom - 1, &f)};
    QBVRect want{a[0].x, a[0].y, a[0].x, a[0].y};
    for (const QBVPoint &p : a)
      want = QBVRect{std::min(want.left, p.x), std::min(want.top, p.y), std::max(want.right, p.x),
                     std::max(want.bottom, p.y)};
    QBVRect got;
    Rect_Mask2Img(&got, &r, &f);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right + 1);
    EXPECT_EQ(got.bottom, want.bottom + 1);
    const QBVPoint b[4] = {Pos_Img2Mask(r.left, r.top, &f), Pos_Img2Mask(r.right - 1, r.top, &f),
                           Pos_Img2Mask(r.left, r.bottom - 1, &f), Pos_Img2Mask(r.right - 1, r.bottom - 1, &f)};
    QBVRect want2{b[0].x, b[0].y, b[0].x, b[0].y};
    for (const QBVPoint &p : b)
      want2 = QBVRect{std::min(want2.left, p.x), std::min(want2.top, p.y), std::max(want2.right, p.x),
                      std::max(want2.bottom, p.y)};
    Rect_Img2Mask(&got, &r, &f);
    EXPECT_EQ(got.left, want2.left);
    EXPECT_EQ(got.right, want2.right + 1);
    EXPECT_EQ(got.bottom, want2.bottom + 1);
  }
}

TEST(QbvIrisKernels, AllSkinNeedsEightNinthsOfTheMaskOnSkin) {
  // A YUYV image of skin (Y 150, U 110, V 150) with a right part of white (Y 230, U V 128).
  const int w = 20, h = 10;
  std::vector<uint8_t> px(size_t(2 * w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      const bool skin = x < 16;
      uint8_t *g = &px[y * 2 * w + 2 * x];
      g[0] = g[2] = skin ? 150 : 230;
      g[1] = skin ? 110 : 128;
      g[3] = skin ? 150 : 128;
    }
  const QBVImage im{QBV_IMG_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  const QBVIrisFrame f{0, 65536, 65536, 65536};
  std::vector<uint8_t> m(12 * 10, 0);
  const QBVIrisMask mask{0, m.data(), QBVRect{8, 0, 18, 10}};  // columns 8..17
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 8; ++x) m[y * 12 + x] = 1;  // columns 8..15: skin
  EXPECT_EQ(_IsAllSkin(&im, &mask, &f), 1);
  for (int y = 0; y < 2; ++y) m[y * 12 + 8] = 9;  // 2 of 82 on white: 9 * 80 > 8 * 82
  EXPECT_EQ(_IsAllSkin(&im, &mask, &f), 1);
  for (int y = 0; y < 10; ++y) m[y * 12 + 9] = 9;  // 12 of 92 on white: 9 * 80 <= 8 * 92
  EXPECT_EQ(_IsAllSkin(&im, &mask, &f), 0);
  const QBVImage bgr{QBV_IMG_BGR, w, h, {px.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  EXPECT_EQ(_IsAllSkin(&bgr, &mask, &f), 0);
}

TEST(QbvIrisMask, RefinementFadesTheTopFitsTheDiscAndReboxes) {
  // A 21 x 21 mask (circle radius 10 about its middle) holding a disc of radius 6 about (12, 11),
  // an offset the fit must follow, rising from its top row to 255.
  const int n = 21, pitch = 24;
  auto make = [&](std::vector<uint8_t> &d) {
    d.assign(size_t(pitch) * n, 0);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if ((x - 12) * (x - 12) + (y - 11) * (y - 11) < 36) d[y * pitch + x] = uint8_t(std::min(255, 25 * (y - 4)));
  };
  TestPool pool;
  QBVIrisMask masks[2];
  QBVIrisCircle circles[2] = {{110, 60, 4}, {210, 60, 4}};
  std::vector<uint8_t> src[2];
  for (int i = 0; i < 2; ++i) {
    make(src[i]);
    masks[i].colorIris = 0;
    masks[i].data = static_cast<uint8_t *>(MMemAlloc(pool, src[i].size()));
    std::memcpy(masks[i].data, src[i].data(), src[i].size());
    masks[i].rect = QBVRect{100 * (i + 1), 50, 100 * (i + 1) + n, 50 + n};
  }
  // The top fade, written out: t is the first row whose running sum x 88 reaches the total, b
  // the first row from t on (t counted twice) whose running sum x 11 reaches it.
  std::vector<uint8_t> faded = src[0];
  int64_t T = 0, run = 0;
  std::vector<int64_t> rows(n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) rows[y] += faded[y * pitch + x], T += faded[y * pitch + x];
  int t = 0;
  while (true) {
    run += rows[t];
    if (run * 88 >= T) break;
    ++t;
  }
  int b = n;
  for (int y = t; y < n; ++y) {
    run += rows[y];
    if (run * 11 >= T) {
      b = y;
      break;
    }
  }
  ASSERT_GT(b, t);
  for (int y = 0; y < b; ++y)
    for (int x = 0; x < n; ++x)
      faded[y * pitch + x] = std::min<int>(faded[y * pitch + x], std::max(0, ((y - t) * 255) / (b - t)));
  // The fit, written out: from (w/2, h/2, r), each round tries single steps left, right, up and
  // down and then growth, each while the density (sum strictly inside / r^2) strictly grows.
  auto density = [&](int cx, int cy, int r) {
    int64_t sum = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) sum += faded[y * pitch + x];
    return sum / (int64_t(r) * r);
  };
  int cx = n / 2, cy = n / 2, cr = 4;
  int64_t D = density(cx, cy, cr);
  for (bool moved = true; moved;) {
    moved = false;
    const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto &st : steps)
      while (density(cx + st[0], cy + st[1], cr) > D) cx += st[0], cy += st[1], D = density(cx, cy, cr), moved = true;
    while (density(cx, cy, cr + 1) > D) ++cr, D = density(cx, cy, cr), moved = true;
  }
  ASSERT_EQ(UpdateBothIrisAndMask(pool, masks, circles), 0);
  // p = min((4 + 4) / 32 + 1, 8) = 1.
  for (int i = 0; i < 2; ++i) {
    const QBVIrisCircle &c = circles[i];
    EXPECT_EQ(c.x, 100 * (i + 1) + cx);
    EXPECT_EQ(c.y, 50 + cy);
    EXPECT_EQ(c.radius, cr);
    EXPECT_EQ(masks[i].rect.left, c.x - c.radius - 1);
    EXPECT_EQ(masks[i].rect.right, c.x + c.radius + 2);
    EXPECT_EQ(masks[i].rect.top, c.y - c.radius - 1);
  }
  EXPECT_NE(cy, n / 2);
  // The re-boxed mask holds the faded bytes at their old places.
  const QBVIrisMask &m = masks[0];
  const int mp = qbvIrisMaskPitch(&m);
  for (int y = m.rect.top; y < m.rect.bottom; ++y)
    for (int x = m.rect.left; x < m.rect.right; ++x) {
      const int ox = x - 100, oy = y - 50;
      const int want = ox >= 0 && oy >= 0 && ox < n && oy < n ? faded[oy * pitch + ox] : 0;
      EXPECT_EQ(m.data[(y - m.rect.top) * mp + (x - m.rect.left)], want) << x << "," << y;
    }
  ReleaseBothIrisMask(pool, masks);
  EXPECT_TRUE(pool.Empty());
}

// The edge record, written out from its rules, on masks of several shapes.
TEST(QbvIrisMask, EdgeInfoFollowsItsRules) {
  // Flat, textured, empty above, and a band with empty rows above and below.
  for (int shape = 0; shape < 4; ++shape) {
    SCOPED_TRACE(shape);
    const int w = 15, h = 13, pitch = 16;
    std::vector<uint8_t> d(size_t(pitch) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        d[y * pitch + x] = shape == 0   ? 200
                           : shape == 1 ? uint8_t((x * 31 + y * 17) % 256)
                           : shape == 2 ? (y > 3 ? 255 : 0)
                                        : (y > 2 && y < 9 ? 255 : 0);
    const QBVIrisMask m{0, d.data(), QBVRect{0, 0, w, h}};
    int64_t T = 0;
    std::vector<int64_t> rows(h, 0), out(h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        rows[y] += d[y * pitch + x];
        if ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) > (w / 2) * (w / 2)) out[y] += d[y * pitch + x];
        T += d[y * pitch + x];
      }
    int64_t run = 0, top = 0, bottom = h - 1;
    for (int y = 0; y < h; ++y)
      if ((run += rows[y]) * 28 > T) {
        top = y;
        break;
      }
    run = 0;
    for (int y = h - 1; y >= 0; --y)
      if ((run += rows[y]) * 112 > T) {
        bottom = y;
        break;
      }
    const int64_t half = (bottom - top) / 2;
    int64_t upper = 0, lower = 0;
    for (int64_t y = top; y < std::min<int64_t>(top + half, h); ++y) upper += out[y];
    for (int64_t y = std::max<int64_t>(bottom - half, 0); y < bottom; ++y) lower += out[y];
    QBVEdgeInfo e;
    _GetEdgeInfo(&e, &m);
    EXPECT_EQ(e.total, T);
    EXPECT_EQ(e.topRow, top);
    EXPECT_EQ(e.bottomRow, bottom);
    EXPECT_EQ(e.halfSpan, half);
    EXPECT_EQ(e.upperOutside, upper);
    EXPECT_EQ(e.lowerOutside, lower);
  }
  std::vector<uint8_t> zero(16 * 4, 0);
  const QBVIrisMask empty{0, zero.data(), QBVRect{0, 0, 15, 4}};
  QBVEdgeInfo e;
  _GetEdgeInfo(&e, &empty);
  EXPECT_EQ(e.total, 0);
  EXPECT_EQ(e.topRow, 0);
  EXPECT_EQ(e.halfSpan, 0);
}

TEST(QbvIrisMask, ColourEvidenceWinsForABlueIrisAndDarknessForABrownOne) {
  struct Case {
    const char *name;
    uint8_t bgr[3];
    uint32_t want;
  } cases[] = {{"blue", {200, 120, 60}, 1}, {"brown", {30, 45, 70}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticEyes eyes;
    std::copy(c.bgr, c.bgr + 3, eyes.iris_bgr);
    auto px = eyes.Yuyv();
    QBVRect rects[2];
    eyes.EyeRects(rects);
    TestPool pool;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    QBVIrisCircle got[2];
    ASSERT_EQ(QBV_IrisDetect(h, &got[0], &got[1]), 0);
    ASSERT_NE(h->irisMasks, nullptr);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(h->irisMasks[i].colorIris, c.want) << i;
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// ---------------------------------------------------------------------------------------------
// The eye shine's tone curve and the tint's mirrored texture, written out from the rules.

// The eye shine of one mask on a YUYV image in the identity frame.
void SlowEyeShine(std::vector<uint8_t> &px, int w, const QBVIrisMask &m) {
  const int mw = m.rect.right - m.rect.left, mh = m.rect.bottom - m.rect.top, mp = (mw + 3) & ~3;
  const int rho = ((14 * mw) / 5) / 8;
  int64_t hist[256] = {}, n = 0, sum = 0;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x)
      if ((x - mw / 2) * (x - mw / 2) + (y - mh / 2) * (y - mh / 2) < rho * rho) {
        const int Y = px[(m.rect.top + y) * 2 * w + 2 * (m.rect.left + x)];
        ++hist[Y], ++n, sum += Y;
      }
  if (n == 0) return;
  auto mean = [&](int a, int b, int fallback) {
    int64_t c = 0, t = 0;
    for (int v = std::max(a, 0); v < std::min(b, 256); ++v) c += hist[v], t += hist[v] * v;
    return c ? int(t / c) : fallback;
  };
  const int mm = int(sum / n);
  const int hiB = std::min(512, std::max((mm * 1567) >> 10, std::min(mm + 15, 120)));
  const int loB = std::min(std::max(mm - 15, 10), (mm * 931 + 1024) >> 11);
  const int d = loB <= 0 ? std::clamp(loB - 15, 0, 255) : mean(0, loB, std::clamp(loB - 15, 0, 255));
  const int M = loB < hiB ? mean(loB, hiB, mm) : mm;
  const int bright = hiB < 256 ? mean(hiB, 256, std::min(255, hiB + 20)) : std::min(255, hiB + 20);
  const int Bs = std::max(std::min(255, (bright * 1178) >> 10), 120), Ms = std::max(M, 100);
  const int E = (Bs + 200) / 2, F = (E + 220) / 2;
  const int X[8] = {0, d, Ms, Bs, E, F, 245, 255}, Yc[8] = {0, d / 2, (Ms + d / 2) / 2, Bs, F, 220, 250, 255};
  int t[8];
  for (int i = 0; i < 8; ++i) {
    const int a = i == 0 ? 0 : i == 7 ? 6 : i - 1, b = i == 0 ? 1 : i == 7 ? 7 : i + 1;
    t[i] = ((Yc[b] - Yc[a]) * 1024) / std::max(X[b] - X[a], 1);
  }
  int c[256];
  c[0] = 0;
  for (int v = 1; v < 256; ++v) {
    int j = 0;
    while (X[j] < v) ++j;
    int slope = t[j];
    if (X[j] != v) {
      const int i = j - 1;
      slope = X[j] == X[i] ? t[i] : ((v - X[i]) * t[j] + (X[j] - v) * t[i]) / (X[j] - X[i]);
    }
    c[v] = c[v - 1] + slope;
  }
  for (int &v : c) v = std::clamp((v + 512) >> 10, 0, 255);
  int sm[256];
  sm[0] = (3 * c[0] + c[1]) >> 2;
  for (int v = 1; v < 255; ++v) sm[v] = (c[v - 1] + 2 * c[v] + c[v + 1]) >> 2;
  sm[255] = 254;
  for (int y = m.rect.top; y < m.rect.bottom; ++y)
    for (int x = m.rect.left; x < m.rect.right; ++x) {
      const int a = m.data[(y - m.rect.top) * mp + (x - m.rect.left)];
      if (a <= 0) continue;
      uint8_t &Y = px[y * 2 * w + 2 * x];
      Y = uint8_t((a * sm[Y] + (256 - a) * Y) >> 8);
    }
}

TEST(QbvIrisColour, EyeShineFollowsItsToneCurve) {
  // Lumas spread over dark, middle and bright values inside a soft disc mask.
  for (int spread : {1, 3, 7}) {
    SCOPED_TRACE(spread);
    LensScene scene(false);
    for (int y = 0; y < scene.h; ++y)
      for (int x = 0; x < scene.w; ++x)
        scene.px[y * 2 * scene.w + 2 * x] = uint8_t(20 + (x * 37 * spread + y * 11) % 220);
    std::vector<uint8_t> want = scene.px;
    SlowEyeShine(want, scene.w, scene.masks[0]);
    SlowEyeShine(want, scene.w, scene.masks[1]);
    TestPool pool;
    ASSERT_EQ(_EyeShine(pool, &scene.image, &scene.masks[0], &scene.frame), 0);
    ASSERT_EQ(_EyeShine(pool, &scene.image, &scene.masks[1], &scene.frame), 0);
    EXPECT_EQ(scene.px, want);
  }
  // Outside the YUV layouts the shine is refused and the image kept.
  std::vector<uint8_t> bgr(3 * 32 * 32, 90);
  QBVImage im{QBV_IMG_BGR, 32, 32, {bgr.data(), nullptr, nullptr, nullptr}, {96, 0, 0, 0}};
  LensScene scene(false);
  TestPool pool;
  EXPECT_EQ(_EyeShine(pool, &im, &scene.masks[0], &scene.frame), QBV_ERR_FORMAT);
  EXPECT_EQ(bgr, std::vector<uint8_t>(3 * 32 * 32, 90));
}

TEST(QbvIrisColour, TheSecondEyeSeesTheTextureMirrored) {
  // A texture dark on its left half and white on its right: the tint shows on the left of the
  // first iris and on the right of the second.
  std::vector<uint8_t> tex(24 * 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) tex[y * 24 + x] = uint8_t(x < 10 ? 20 + 3 * x : 255);
  const QBVModel model{QBVImage{QBV_IMG_GRAY, 21, 21, {tex.data(), nullptr, nullptr, nullptr}, {24, 0, 0, 0}}, nullptr,
                       0};
  const uint32_t color = 0xC08020;
  const uint32_t yuv = qbvBGR2YUV(color);
  const int cY = yuv >> 16, cU = (yuv >> 8) & 255, cV = yuv & 255;
  LensScene scene(true), shone(true);
  TestPool pool;
  ASSERT_EQ(_EyeShine(pool, &shone.image, &shone.masks[0], &shone.frame), 0);
  ASSERT_EQ(_EyeShine(pool, &shone.image, &shone.masks[1], &shone.frame), 0);
  std::vector<uint8_t> want = shone.px;
  const int k = 180;  // level 100, eye white 200
  for (int e = 0; e < 2; ++e)
    SlowPaint(want, scene.w, scene.masks[e].rect, scene.mask.data(),
              [&](int Y, int U, int V, int i, int j, int a, int64_t d2, int64_t R2, int *out) {
                const int g = tex[j * 24 + (e == 0 ? i : 20 - i)];
                const int Yt = std::min(255, ((Y << 8) + (256 - g) * cY + 128) >> 8);
                const int Ut = ((g << 7) + (256 - g) * cU + 128) >> 8, Vt = ((g << 7) + (256 - g) * cV + 128) >> 8;
                const int wgt = int((a * R2 / (d2 + R2)) * k / 256);
                out[0] = (Yt * wgt + Y * (256 - wgt) + 128) >> 8;
                out[1] = (Ut * wgt + U * (256 - wgt) + 128) >> 8;
                out[2] = (Vt * wgt + V * (256 - wgt) + 128) >> 8;
              });
  ASSERT_EQ(IrisColor(pool, &scene.image, scene.masks, &scene.frame, &model, color, 100), 0);
  EXPECT_EQ(scene.px, want);
  // A texture that is not Gray is refused once the shine is done; no texture at all before it.
  const QBVModel bgr{QBVImage{QBV_IMG_BGR, 7, 21, {tex.data(), nullptr, nullptr, nullptr}, {24, 0, 0, 0}}, nullptr, 0};
  LensScene other(true);
  EXPECT_EQ(IrisColor(pool, &other.image, other.masks, &other.frame, &bgr, color, 100), QBV_ERR_MODEL_FORMAT);
  EXPECT_EQ(other.px, shone.px);
  LensScene untouched(true);
  EXPECT_EQ(IrisColor(pool, &untouched.image, untouched.masks, &untouched.frame, nullptr, color, 100),
            QBV_ERR_NO_MODEL);
  EXPECT_EQ(untouched.px, LensScene(true).px);
  EXPECT_EQ(IrisColor(pool, &untouched.image, untouched.masks, &untouched.frame, &model, color, 0), 0);
  EXPECT_EQ(untouched.px, LensScene(true).px);
}

// ---------------------------------------------------------------------------------------------
// Catch-light pieces.

TEST(QbvCatchLight, RolledMasksTurnBackOrCentreTheirContent) {
  std::vector<uint8_t> d(8 * 6);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(1 + i * 5);
  const QBVAreaMask in{d.data(), 8, QBVRect{20, 30, 27, 36}};  // 7 x 6
  for (auto [sn, cs] : {std::pair<int, int>{0, 65536}, {22415, 61584}, {-33554, 56297}}) {
    SCOPED_TRACE(sn);
    TestPool pool;
    const QBVIrisFrame turn{sn, cs, 65536, 65536};
    QBVRect want;
    Rect_Mask2Img(&want, &in.rect, &turn);
    if (((want.left + 1) & ~1) >= (want.right & ~1)) want.left &= ~1, want.right = (want.right + 1) & ~1;
    if (((want.top + 1) & ~1) >= (want.bottom & ~1)) want.top &= ~1, want.bottom = (want.bottom + 1) & ~1;
    QBVAreaMask out{};
    ASSERT_EQ(_CreateRolledMask(pool, &out, &in, sn, cs, 0), 0);
    EXPECT_EQ(out.rect.left, want.left);
    EXPECT_EQ(out.rect.bottom, want.bottom);
    for (int y = want.top; y < want.bottom; ++y)
      for (int x = want.left; x < want.right; ++x) {
        const QBVPoint m = Pos_Img2Mask(x, y, &turn);
        const bool inside = m.x >= 20 && m.x < 27 && m.y >= 30 && m.y < 36;
        EXPECT_EQ(out.data[(y - want.top) * out.pitch + (x - want.left)], inside ? d[(m.y - 30) * 8 + (m.x - 20)] : 0);
      }
    qbvAreaMaskRelease(pool, &out);
    // Mode 1: the content unturned in the middle of the turned box.
    ASSERT_EQ(_CreateRolledMask(pool, &out, &in, sn, cs, 1), 0);
    const int ox = (want.left + want.right) / 2 - 7 / 2, oy = (want.top + want.bottom) / 2 - 6 / 2;
    for (int y = want.top; y < want.bottom; ++y)
      for (int x = want.left; x < want.right; ++x) {
        const bool inside = x >= ox && x < ox + 7 && y >= oy && y < oy + 6;
        EXPECT_EQ(out.data[(y - want.top) * out.pitch + (x - want.left)], inside ? d[(y - oy) * 8 + (x - ox)] : 0)
            << x << "," << y;
      }
    qbvAreaMaskRelease(pool, &out);
    EXPECT_TRUE(pool.Empty());
  }
}

TEST(QbvCatchLight, PaintsOverASmallReflection) {
  // A dark iris with a small bright reflection where the new highlight lands.
  SyntheticEyes eyes;
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  std::vector<uint8_t> shape(16 * 16, 0);
  for (int y = 5; y < 10; ++y)
    for (int x = 5; x < 10; ++x) shape[y * 16 + x] = 255;
  QBVModel model{QBVImage{QBV_FMT_GRAY, 16, 16, {shape.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}}, nullptr, 0};
  ASSERT_EQ(QBV_SetLightShape(h, &model), 0);
  QBVPoint p[2];
  ASSERT_EQ(QBV_GetCatchLightPos(h, &p[0], &p[1]), 0);
  // The reflection: a 2 x 2 spot of luma 250 two pixels right of the first highlight's start.
  const QBVPoint at = Pos_Mask2Img(p[0].x, p[0].y, &h->irisFrame);
  std::vector<uint8_t> lit = px;
  for (int y = at.y; y < at.y + 2; ++y)
    for (int x = at.x + 2; x < at.x + 4; ++x) lit[y * 2 * eyes.w + 2 * x] = 250;
  const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {lit.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
  const auto before = lit;
  ASSERT_EQ(QBV_SetLightIntensity(h, 60), 0);
  ASSERT_EQ(QBV_CatchLight(h, &api, 0, 0), 0);
  // The highlight is painted; the reflection passes through the removal step on the way.
  int changed = 0;
  for (size_t i = 0; i < lit.size(); i += 2) changed += lit[i] != before[i];
  EXPECT_GT(changed, 4);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// A wide, low shape: its turned valid part is less tall than the highlight square, so the
// max-and-centre resize writes nothing into the square. The square is cleared first, so what the
// pool held before does not show: a pool filled with 0xFF paints as one filled with 0.
TEST(QbvCatchLight, ASquareTheResizeLeavesEmptyIsPaintedAsCleared) {
  SyntheticEyes eyes;
  const auto original = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  std::vector<uint8_t> shape(64 * 4, 255);
  const QBVModel model{QBVImage{QBV_FMT_GRAY, 64, 4, {shape.data(), nullptr, nullptr, nullptr}, {64, 0, 0, 0}},
                       nullptr, 0};
  auto run = [&](uint8_t fill) {
    std::vector<uint8_t> block(8 << 20, fill);
    MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
    auto px = original;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    EXPECT_EQ(QBV_SetLightShape(h, &model), 0);
    EXPECT_EQ(QBV_SetLightIntensity(h, 100), 0);
    const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {px.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
    EXPECT_EQ(QBV_CatchLight(h, &api, 0, 0), 0);
    QBV_UnInitialEngine(h);
    MMemMgrDestroy(pool);
    return px;
  };
  const auto clean = run(0), dirty = run(0xFF);
  EXPECT_EQ(clean, dirty);
  int whiter = 0;
  for (size_t i = 0; i < clean.size(); i += 2) whiter += clean[i] > original[i] + 20;
  EXPECT_EQ(whiter, 0) << "nothing of the empty square is painted";
}

TEST(QbvCatchLight, TheShapeTurnsByTheRoll) {
  const int W = 12, H = 8;
  std::vector<uint8_t> S(W * H);
  for (int i = 0; i < W * H; ++i) S[i] = uint8_t(1 + (i * 29) % 250);
  TestPool pool;
  // No roll: the shape as it is, less the last two columns and rows (no neighbour to blend).
  QBVMask m{};
  ASSERT_EQ(qbvTurnShape(pool, S.data(), W, H, 0, 65536, &m), 0);
  ASSERT_EQ(m.width, W);
  ASSERT_EQ(m.height, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(m.data[y * m.pitch + x], x < W - 2 && y < H - 2 ? S[y * W + x] : 0);
  qbvMaskRelease(pool, &m);
  // A quarter turn: H x W, pixel (c, r) from shape pixel (r, H - c).
  ASSERT_EQ(qbvTurnShape(pool, S.data(), W, H, 65536, 0, &m), 0);
  ASSERT_EQ(m.width, H);
  ASSERT_EQ(m.height, W);
  for (int r = 0; r < W; ++r)
    for (int c = 0; c < H; ++c) {
      const int sx = r, sy = H - c;
      const bool in = sx < W - 2 && sy >= 0 && sy < H - 2;
      EXPECT_EQ(m.data[r * m.pitch + c], in ? S[sy * W + sx] : 0) << c << "," << r;
    }
  qbvMaskRelease(pool, &m);
  // A 20 degree roll blends four neighbours with 8-bit fractions, written out here.
  const int64_t sn = 22415, cs = 61584;
  ASSERT_EQ(qbvTurnShape(pool, S.data(), W, H, int32_t(sn), int32_t(cs), &m), 0);
  auto rnd = [](int64_t v) { return int((v + 32768) >> 16); };
  const int x0 = std::min({0, rnd(W * cs), rnd(-H * sn), rnd(W * cs - H * sn)});
  const int y0 = std::min({0, rnd(W * sn), rnd(H * cs), rnd(W * sn + H * cs)});
  int painted = 0;
  for (int r = 0; r < m.height; ++r)
    for (int c = 0; c < m.width; ++c) {
      const int64_t X = c + x0, Y = r + y0, sx = cs * X + sn * Y, sy = cs * Y - sn * X;
      const int64_t ix = sx >> 16, iy = sy >> 16;
      int want = 0;
      if (ix >= 0 && ix < W - 2 && iy >= 0 && iy < H - 2) {
        const int fx = int((sx >> 8) - 256 * ix), fy = int((sy >> 8) - 256 * iy);
        auto P = [&](int64_t x, int64_t y) { return int(S[y * W + x]); };
        want = ((P(ix + 1, iy + 1) * fx + P(ix, iy + 1) * (256 - fx)) * fy +
                (256 - fy) * (P(ix + 1, iy) * fx + P(ix, iy) * (256 - fx))) >>
               16;
        ++painted;
      }
      EXPECT_EQ(m.data[r * m.pitch + c], want);
    }
  EXPECT_GT(painted, 40);
  qbvMaskRelease(pool, &m);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvCatchLight, OnlySmallBrightSpotsAreSmoothedAway) {
  struct Case {
    const char *name;
    int spot;  // side of the bright square
    bool removed;
  } cases[] = {{"small spot", 3, true}, {"large spot", 8, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A dark iris (luma 40) in a 30 x 30 mask box, the spot of luma 200 at (14, 14).
    const int w = 48, h = 40;
    std::vector<uint8_t> px(size_t(2 * w) * h, 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool spot = x >= 14 && x < 14 + c.spot && y >= 14 && y < 14 + c.spot;
        px[y * 2 * w + 2 * x] = spot ? 200 : 40;
      }
    QBVImage im{QBV_IMG_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
    std::vector<uint8_t> k(32 * 30, 255);
    const QBVIrisMask mask{0, k.data(), QBVRect{0, 0, 30, 30}};
    std::vector<uint8_t> a(4 * 4, 255);
    const QBVAreaMask placed{a.data(), 4, QBVRect{13, 13, 17, 17}};
    const QBVIrisFrame f{0, 65536, 65536, 65536};
    TestPool pool;
    const auto before = px;
    ASSERT_EQ(_RemoveOldHighlight(pool, &im, &mask, &placed, &f), 0);
    int bright = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bright += px[y * 2 * w + 2 * x] >= 121;
    if (c.removed) {
      EXPECT_EQ(bright, 0);
      EXPECT_NE(px, before);
    } else {
      EXPECT_EQ(px, before);
    }
    EXPECT_TRUE(pool.Empty());
  }
}

// The removal's fills, written out for the identity frame: the spot (the region grown from the
// placed highlight) dilated by max(W, H) / 16, then every row's runs and every column's runs
// interpolated between the pixels beside them, the column pass averaging with the row pass.
TEST(QbvCatchLight, RemovalFillsRowsThenColumnsAcrossTheDilatedSpot) {
  const int w = 48, h = 40, n = 30;
  // The iris box at the image origin and away from it; its rows from 18 on and its columns from
  // 22 on hold 0 (not iris).
  for (const QBVPoint off : {QBVPoint{0, 0}, QBVPoint{7, 8}}) {
    SCOPED_TRACE(off.x);
    std::vector<uint8_t> px(size_t(2 * w) * h, 128);
    auto Y = [&](std::vector<uint8_t> &v, int x, int y) -> uint8_t & { return v[y * 2 * w + 2 * x]; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Y(px, x, y) = uint8_t(20 + (x * x * 7 + y * 5) % 60);  // not linear: refills show
    for (int y = 12; y < 15; ++y)
      for (int x = 15; x < 17; ++x) Y(px, x, y) = 210;
    std::vector<uint8_t> want = px;
    // The grown spot and its dilation (radius 30 / 16 = 1), in box coordinates.
    std::vector<int> G(n * n, 0);
    for (int y = 12; y < 15; ++y)
      for (int x = 15; x < 17; ++x)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) G[(y - off.y + dy) * n + x - off.x + dx] = 1;
    auto fill_row = [&](int y, int x0, int x1) {
      const int a = std::max(x0 - 1, 0), b = std::min(x1 + 1, w - 1);
      if (b <= a) return;
      const int A = Y(want, a, y), B = Y(want, b, y);
      for (int x = a + 1; x < b; ++x) Y(want, x, y) = uint8_t(((b - x) * A + (x - a) * B) / (b - a));
    };
    auto fill_col = [&](int x, int y0, int y1) {
      const int a = std::max(y0 - 1, 0), b = std::min(y1 + 1, h - 1);
      if (b <= a) return;
      const int A = Y(want, x, a), B = Y(want, x, b);
      for (int y = a + 1; y < b; ++y)
        Y(want, x, y) = uint8_t((Y(want, x, y) + ((b - y) * A + (y - a) * B) / (b - a) + 1) >> 1);
    };
    for (int y = 0; y < n; ++y) {
      int start = -1;
      for (int x = 0; x < n; ++x) {
        if (G[y * n + x]) {
          if (start < 0) start = x + off.x;
        } else if (start >= 0) {
          fill_row(y + off.y, start, x + off.x);
          start = -1;
        }
      }
      if (start >= 0) fill_row(y + off.y, start, n - 1 + off.x);
    }
    for (int x = 0; x < n; ++x) {
      int start = -1;
      for (int y = 0; y < n; ++y) {
        if (G[y * n + x]) {
          if (start < 0) start = y + off.y;
        } else if (start >= 0) {
          fill_col(x + off.x, start, y + off.y);
          start = -1;
        }
      }
      if (start >= 0) fill_col(x + off.x, start, n - 1 + off.y);
    }
    QBVImage im{QBV_IMG_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
    std::vector<uint8_t> k(32 * n, 255);
    std::fill(k.begin() + 32 * 18, k.end(), 0);
    for (int y = 0; y < 18; ++y) std::fill(k.begin() + 32 * y + 22, k.begin() + 32 * y + 32, 0);
    const QBVIrisMask mask{0, k.data(), QBVRect{off.x, off.y, off.x + n, off.y + n}};
    std::vector<uint8_t> a(4 * 4, 255);
    const QBVAreaMask placed{a.data(), 4, QBVRect{14, 13, 18, 17}};
    const QBVIrisFrame f{0, 65536, 65536, 65536};
    TestPool pool;
    ASSERT_EQ(_RemoveOldHighlight(pool, &im, &mask, &placed, &f), 0);
    EXPECT_EQ(px, want);
    EXPECT_TRUE(pool.Empty());
  }
}

// In a turned frame the grown spot is turned back onto the image before the fills: a bright
// spot away from the iris box's middle is smoothed away where it lies.
TEST(QbvCatchLight, RemovalInATurnedFrameFillsTheSpotWhereItLies) {
  const int w = 64, h = 56;
  std::vector<uint8_t> px(size_t(2 * w) * h, 128);
  auto Y = [&](int x, int y) -> uint8_t & { return px[y * 2 * w + 2 * x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Y(x, y) = uint8_t(30 + (x + 2 * y) % 40);
  for (int y = 22; y < 25; ++y)
    for (int x = 25; x < 27; ++x) Y(x, y) = 210;
  const QBVIrisFrame f{22415, 61584, 65536, 65536};  // 20 degrees
  const QBVPoint m = Pos_Img2Mask(25, 23, &f);
  // The spot 10 pixels left of the box's middle.
  const int n = 30;
  std::vector<uint8_t> k(32 * n, 255);
  const QBVIrisMask mask{0, k.data(), QBVRect{m.x - 5, m.y - 15, m.x + 25, m.y + 15}};
  std::vector<uint8_t> a(8 * 6, 255);
  const QBVAreaMask placed{a.data(), 8, QBVRect{23, 20, 29, 26}};
  QBVImage im{QBV_IMG_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  TestPool pool;
  ASSERT_EQ(_RemoveOldHighlight(pool, &im, &mask, &placed, &f), 0);
  for (int y = 22; y < 25; ++y)
    for (int x = 25; x < 27; ++x) EXPECT_LT(Y(x, y), 120) << x << "," << y;
  // Nothing far from the spot changes.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::abs(x - 25) > 6 || std::abs(y - 23) > 6) {
        EXPECT_EQ(Y(x, y), uint8_t(30 + (x + 2 * y) % 40)) << x << "," << y;
      }
  EXPECT_TRUE(pool.Empty());
}

// New eye rectangles drop what detection made from the old ones (eye data, detected circles,
// masks); the same rectangles keep it; given circles survive a change.
TEST(QbvIrisState, ChangedEyeRectanglesDropTheStaleResults) {
  SyntheticEyes eyes;
  auto px = eyes.Yuyv();
  QBVRect rects[2];
  eyes.EyeRects(rects);
  TestPool pool;
  QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
  ASSERT_EQ(QBV_IrisDetect(h, nullptr, nullptr), 0);
  ASSERT_NE(h->eyeData, nullptr);
  ASSERT_NE(h->irisMasks, nullptr);
  ASSERT_EQ(QBV_SetInputEyeRect(h, &rects[0], &rects[1]), 0);
  EXPECT_NE(h->eyeData, nullptr);
  EXPECT_NE(h->irisCircles, nullptr);
  EXPECT_NE(h->irisMasks, nullptr);
  QBVRect moved[2] = {rects[0], rects[1]};
  moved[0].left += 1;
  ASSERT_EQ(QBV_SetInputEyeRect(h, &moved[0], &moved[1]), 0);
  EXPECT_EQ(h->eyeData, nullptr);
  EXPECT_EQ(h->irisCircles, nullptr);
  EXPECT_EQ(h->irisMasks, nullptr);
  const QBVIrisCircle given[2] = {{101, 99, 10}, {219, 101, 12}};
  ASSERT_EQ(QBV_SetInputIrisCircle(h, &given[0], &given[1]), 0);
  ASSERT_EQ(QBV_SetInputEyeRect(h, &rects[0], &rects[1]), 0);
  ASSERT_NE(h->irisCircles, nullptr);
  EXPECT_EQ(h->irisCircles[1].radius, 12);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// One iris, written out step by step from the detection rules, against the engine.

QBVIrisCircle SlowDetect(const QBVEyeData &eye, int rMin, int rMax, int *code) {
  const int w = eye.rect.right - eye.rect.left, h = eye.rect.bottom - eye.rect.top, mp = (w + 3) & ~3;
  std::vector<int> edge(w * h, 0), vote(w * h, 0);
  const int s = rMin > 6 ? 2 : 1;
  const int m = s == 2 ? (8 * h < 192 ? 2 : 8 * h / 64) : (8 * h < 128 ? 1 : 8 * h / 64);
  auto P = [&](int x, int y, int c) { return int((eye.pixels[y * w + x] >> (8 * c)) & 255); };
  auto segment = [&](QBVPoint a, QBVPoint b, int value) {
    const bool on_x = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
    if ((on_x && b.x < a.x) || (!on_x && b.y < a.y)) std::swap(a, b);
    const int span = on_x ? b.x - a.x : b.y - a.y, diff = on_x ? b.y - a.y : b.x - a.x;
    int acc = 512;
    for (int i = 0; i <= span; ++i) {
      const int x = on_x ? a.x + i : a.x + (acc >> 10), y = on_x ? a.y + (acc >> 10) : a.y + i;
      vote[y * w + x] = std::clamp(vote[y * w + x] + value, 0, 255);
      if (span) acc += (diff << 10) / span;
    }
  };
  for (int y = m; y <= h - m - 1; ++y)
    for (int x = s; x <= w - 1 - s; ++x) {
      if (eye.mask && eye.mask[y * mp + x] == 0) continue;
      int pick[2];
      for (int dir = 0; dir < 2; ++dir) {
        int g[3];
        for (int c = 0; c < 3; ++c)
          g[c] = dir == 0 ? P(x - s, y - s, c) + 2 * P(x - s, y, c) + P(x - s, y + s, c) - P(x + s, y - s, c) -
                                2 * P(x + s, y, c) - P(x + s, y + s, c)
                          : P(x - s, y - s, c) + 2 * P(x, y - s, c) + P(x + s, y - s, c) - P(x - s, y + s, c) -
                                2 * P(x, y + s, c) - P(x + s, y + s, c);
        int v = g[1];
        if (std::abs(g[0]) > std::abs(v)) v = g[0];
        if (std::abs(g[2]) >= std::abs(v)) v = g[2];
        pick[dir] = v >> 2;
      }
      const int ax = std::abs(pick[0]), ay = std::abs(pick[1]), n = std::max(ax, ay);
      const bool votes = ax + ay >= (s == 2 ? 19 : 41) && ax > ay;
      if (votes) {
        const QBVPoint nearp{x + pick[0] * rMin / n, y + pick[1] * rMin / n};
        if (nearp.x >= 1 && nearp.x < w && nearp.y >= 1 && nearp.y < h)
          segment(nearp, {std::clamp(x + pick[0] * rMax / n, 0, w - 1), std::clamp(y + pick[1] * rMax / n, 0, h - 1)},
                  n / 24);
      }
      edge[y * w + x] = (std::min(n, 255) & ~1) | (votes ? 1 : 0);
    }
  // 2 x 2 box mean over the block ending at each pixel, zeros outside.
  std::vector<int> sm(w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int t = 0;
      for (int dy = -1; dy <= 0; ++dy)
        for (int dx = -1; dx <= 0; ++dx)
          if (x + dx >= 0 && y + dy >= 0) t += vote[(y + dy) * w + x + dx];
      sm[y * w + x] = t >> 2;
    }
  vote = sm;
  int64_t count[256] = {}, N = 0;
  int lo = 255, hi = 0;
  for (int v : vote) ++count[v], lo = std::min(lo, v), hi = std::max(hi, v);
  for (int v = 1; v < 256; ++v) N += count[v];
  int T = 0;
  int64_t run = 0;
  for (int v = 1; v < 256; ++v)
    if ((run += count[v]) * 10 < 8 * N) T = v;
  const int F = (hi - lo) * 9 / 16;
  struct Cand {
    int64_t score = 0, strength = 0;
    int cx = 0, cy = 0;
  } list[4];
  std::vector<int> label(w * h, 0);
  int regions = 0;
  const int64_t R2 = int64_t(rMax) * rMax;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (regions == 255 || label[y0 * w + x0] || vote[y0 * w + x0] <= T) continue;
      ++regions;
      std::vector<int> px{y0 * w + x0}, stack{y0 * w + x0};
      label[y0 * w + x0] = regions;
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % w, y = i / w;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (auto &q : nb)
          if (q[0] >= 0 && q[0] < w && q[1] >= 0 && q[1] < h && !label[q[1] * w + q[0]] && vote[q[1] * w + q[0]] > T) {
            label[q[1] * w + q[0]] = regions;
            stack.push_back(q[1] * w + q[0]);
            px.push_back(q[1] * w + q[0]);
          }
      }
      int64_t S = 0;
      for (int i : px) S += vote[i];
      const int64_t K = int64_t(px.size()), mean = S / K;
      int64_t ws = 0, wx = 0, wy = 0;
      for (int i : px)
        if (vote[i] > mean) ws += vote[i], wx += int64_t(vote[i]) * (i % w), wy += int64_t(vote[i]) * (i / w);
      if (ws == 0) continue;
      const int cx = int(wx / ws), cy = int(wy / ws);
      int64_t cw = 0, A = 0, B = 0;
      for (int i : px) {
        if (vote[i] <= F) continue;
        const int64_t dx = i % w - cx, dy = i / w - cy;
        cw += vote[i], A += vote[i] * std::max<int64_t>(0, R2 - dx * dx),
            B += vote[i] * std::max<int64_t>(0, R2 - dy * dy);
      }
      if (cw == 0) continue;
      Cand c;
      c.score = qbvLSQRT(uint32_t(A / cw + B / cw));
      c.strength = (S << 10) / K;
      c.cx = cx, c.cy = cy;
      for (int k = 0; k < 4; ++k)
        if (c.strength > list[k].strength) {
          for (int j = 3; j > k; --j) list[j] = list[j - 1];
          list[k] = c;
          break;
        }
    }
  for (Cand &c : list)
    c.score = std::max<int64_t>(0, (4 * w - 5 * std::abs(c.cx - w / 2)) / 4) * c.score *
              std::max<int64_t>(0, (4 * h - 5 * std::abs(c.cy - h / 2)) / 4) / (int64_t(w) * h);
  QBVIrisCircle out{eye.rect.left, eye.rect.top, 0};
  *code = 0;
  if (list[0].strength * 16 <= 8 * int64_t(w) * h || list[0].cx < 1) {
    *code = QBV_ERR_NO_IRIS;
    return out;
  }
  int64_t best = 0;
  for (const Cand &c : list) {
    if (c.score == 0 || c.cx <= 0 || c.cy <= 0) continue;
    std::vector<int64_t> sums(rMax - rMin, 0);
    for (int y = std::max(c.cy - rMax, 0); y <= std::min(c.cy + rMax, h - 1); ++y)
      for (int x = std::max(c.cx - rMax, 0); x <= std::min(c.cx + rMax, w - 1); ++x) {
        const int64_t d2 = int64_t(x - c.cx) * (x - c.cx) + int64_t(y - c.cy) * (y - c.cy);
        const int e = edge[y * w + x];
        if (d2 <= int64_t(rMin) * rMin || d2 >= R2 || e == 0) continue;
        const int r = int(qbvLSQRT(uint32_t(d2)));
        sums[r - rMin] += ((int64_t(r) * 7 / 8 + rMax) * ((e & 1) ? 8 : 4) * e * c.score) / rMax;
      }
    for (int i = 0; i < rMax - rMin; ++i)
      if (sums[i] > best) best = sums[i], out = QBVIrisCircle{eye.rect.left + c.cx, eye.rect.top + c.cy, rMin + i};
  }
  return out;
}

TEST(QbvIrisDetect, OneIrisMatchesAStepByStepTranscription) {
  struct Case {
    const char *name;
    double roll, iris_r, dist, dx, dy;
  } cases[] = {{"small step", 0, 11, 120, 0, 0},   {"large step", 10, 14, 160, 0, 0}, {"turned", -18, 9, 100, 0, 0},
               {"looking left", 0, 9, 120, -9, 2}, {"looking up right", 8, 8, 110, 8, -3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticEyes eyes;
    eyes.roll_deg = c.roll, eyes.iris_r = c.iris_r, eyes.eye_dist = c.dist;
    eyes.iris_dx[0] = eyes.iris_dx[1] = c.dx, eyes.iris_dy[0] = eyes.iris_dy[1] = c.dy;
    eyes.white_a = c.dist * 0.19, eyes.white_b = c.dist * 0.1;
    auto px = eyes.Yuyv();
    QBVRect rects[2];
    eyes.EyeRects(rects);
    TestPool pool;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    ASSERT_EQ(QBV_IrisDetect(h, nullptr, nullptr), 0);
    ASSERT_NE(h->eyeData, nullptr);
    int rMin, rMax;
    SetMinMaxRadius(&h->eyeData[0].rect, &h->eyeData[1].rect, &rMin, &rMax);
    for (int i = 0; i < 2; ++i) {
      // A mask over part of the region, so skipped pixels count too.
      QBVEyeData eye = h->eyeData[i];
      const int w = eye.rect.right - eye.rect.left, hh = eye.rect.bottom - eye.rect.top, mp = (w + 3) & ~3;
      std::vector<uint8_t> mask(size_t(mp) * hh, 255);
      for (int y = 0; y < hh; ++y) mask[y * mp + (y * 7) % w] = 0;
      for (uint8_t *mk : {static_cast<uint8_t *>(nullptr), mask.data()}) {
        eye.mask = mk;
        int code;
        const QBVIrisCircle want = SlowDetect(eye, rMin, rMax, &code);
        QBVIrisCircle got;
        EXPECT_EQ(_DetectSingleIris(pool, &eye, rMin, rMax, &got), code);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.radius, want.radius);
        EXPECT_GT(want.radius, 0);
      }
    }
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// A dark decoy near the region's edge against a fainter disc in the middle: the centre prior
// decides between them, and the detection still matches the transcription.
TEST(QbvIrisDetect, TheCentrePriorWeighsAnEdgeDecoy) {
  const int w = 64, h = 36;
  struct Case {
    int decoy_x, decoy_y, decoy_luma, disc_luma;
  } cases[] = {{9, 10, 10, 150}, {54, 26, 20, 120}, {10, 18, 0, 90},  {56, 12, 5, 60},
               {8, 18, 30, 40},  {12, 9, 0, 70},    {52, 27, 10, 50}, {20, 18, 10, 80}};
  int decoy_wins = 0, centre_wins = 0;
  for (const Case &c : cases) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = 230;
        if ((x - 32) * (x - 32) + (y - 18) * (y - 18) < 64) v = c.disc_luma;
        if ((x - c.decoy_x) * (x - c.decoy_x) + (y - c.decoy_y) * (y - c.decoy_y) < 49) v = c.decoy_luma;
        px[size_t(y) * w + x] = uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v);
      }
    QBVEyeData eye{QBVRect{100, 50, 100 + w, 50 + h}, px.data(), nullptr};
    TestPool pool;
    int code;
    const QBVIrisCircle want = SlowDetect(eye, 5, 11, &code);
    QBVIrisCircle got{};
    ASSERT_EQ(_DetectSingleIris(pool, &eye, 5, 11, &got), code);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.radius, want.radius);
    if (code == 0) (std::abs(want.x - 132) < 3 ? centre_wins : decoy_wins) += 1;
  }
  // The cases reach both outcomes.
  EXPECT_GT(centre_wins, 0);
  EXPECT_GT(decoy_wins, 0);
}

// ---------------------------------------------------------------------------------------------
// One mask and the lid fades, written out from their rules.

TEST(QbvIrisMask, OneMaskMatchesAStepByStepTranscription) {
  // A dark iris, a blue one, and a small circle on the blue ring (so that the weights have a
  // floor above 0).
  for (int blue = 0; blue < 3; ++blue) {
    SCOPED_TRACE(blue);
    SyntheticEyes eyes;
    if (blue) eyes.iris_bgr[0] = 200, eyes.iris_bgr[1] = 120, eyes.iris_bgr[2] = 60;
    auto px = eyes.Yuyv();
    QBVRect rects[2];
    eyes.EyeRects(rects);
    TestPool pool;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    ASSERT_EQ(QBV_IrisDetect(h, nullptr, nullptr), 0);
    QBVIrisCircle work[2];
    qbvIrisCirclesToMask(h->irisCircles, work, &h->irisFrame);
    QBVEyeData eye = h->eyeData[0];
    const int ew = eye.rect.right - eye.rect.left, emp = (ew + 3) & ~3, eh = eye.rect.bottom - eye.rect.top;
    std::vector<uint8_t> emask(size_t(emp) * eh, 200);
    for (int y = 0; y < eh; ++y) emask[y * emp + (y * 5) % ew] = 10;  // some points are not evaluated
    eye.mask = emask.data();
    QBVIrisCircle c = work[0];
    if (blue == 2) c.x += c.radius * 7 / 10, c.radius = c.radius * 3 / 10;  // on the ring beside the pupil
    // The transcription.
    const int r = c.radius, pitch = (2 * r + 4) & ~3, n = 2 * r + 1;
    const QBVRect rect{c.x - r, c.y - r, c.x + r + 1, c.y + r + 1};
    const QBVRect wr{std::max(rect.left, eye.rect.left), std::max(rect.top, eye.rect.top),
                     std::min(rect.right, eye.rect.right), std::min(rect.bottom, eye.rect.bottom)};
    std::vector<int> val(pitch * n, 0), wgt(pitch * n, 0);
    int64_t hv[256] = {}, hw[256] = {}, N = 0;
    for (int y = wr.top; y < wr.bottom; ++y)
      for (int x = wr.left; x < wr.right; ++x) {
        if (emask[(y - eye.rect.top) * emp + (x - eye.rect.left)] < 21) continue;
        const QBVPoint p = Pos_Mask2Img(x, y, &h->irisFrame);
        const uint32_t yuv = qbvImgGetPixel(h->image, p.x, p.y);
        const int Y = yuv >> 16, U = (yuv >> 8) & 255, V = yuv & 255;
        const uint32_t rgb = eye.pixels[(y - eye.rect.top) * ew + (x - eye.rect.left)];
        int v, g;
        SlowMaskVal(rgb >> 16, (rgb >> 8) & 255, rgb & 255, Y, std::max(std::abs(U - 128), std::abs(V - 128)), &v, &g);
        const int i = (y - rect.top) * pitch + (x - rect.left);
        val[i] = v, wgt[i] = g;
        ++hv[v], ++hw[g], ++N;
      }
    auto bounds = [&](const int64_t *hist, int *lo, int *hi) {
      *lo = 0, *hi = 255;
      int64_t run = 0;
      int found = -1;
      for (int v = 0; v < 256; ++v) {
        run += hist[v];
        if (run * 10 < N) *lo = v;
        if (run * 10 >= N && run * 10 < 9 * N) found = v;
      }
      if (found >= 0) *hi = found;
    };
    int loW, hiW, loV, hiV;
    bounds(hw, &loW, &hiW);
    bounds(hv, &loV, &hiV);
    if (blue == 2) {
      EXPECT_GT(loW, 0);
    }
    if (hiW < 80) hiW = (hiW + 80) >> 1;
    if (loV < 60) loV = (loV + 60) >> 1;
    if (hiV <= loV) hiV = (hiV + 60) >> 1;
    if (loV < hiV && loW < hiW) {
      const int sW = 327680 / (hiW - loW), sV = 720896 / (hiV - loV);
      for (int &g : wgt) g = g == 0 ? 0 : std::clamp((g * sW - loW * sW) >> 10, 0, 255);
      for (int &v : val) v = v == 0 ? 0 : 255 - std::clamp((v * sV - loV * sV) >> 10, 0, 255);
    }
    const int W = wr.right - wr.left, H = wr.bottom - wr.top;
    int64_t C = 0, D = 0;
    for (int y = 7 * H / 32; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if ((y - H / 2) * (y - H / 2) + (x - W / 2) * (x - W / 2) < (W / 2) * (W / 2)) {
          const int i = (y + wr.top - rect.top) * pitch + (x + wr.left - rect.left);
          C += wgt[i], D += val[i];
        }
    const std::vector<int> &want = C > D ? wgt : val;
    QBVIrisMask m{};
    ASSERT_EQ(_CreateSingleIrisMask(pool, h->image, &eye, &c, &m, &h->irisFrame), 0);
    EXPECT_EQ(m.colorIris, C > D ? 1u : 0u);
    if (blue < 2) {
      EXPECT_EQ(m.colorIris, uint32_t(blue));
    }
    EXPECT_EQ(m.rect.left, rect.left);
    EXPECT_EQ(m.rect.bottom, rect.bottom);
    int differ = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) differ += m.data[y * pitch + x] != want[y * pitch + x];
    EXPECT_EQ(differ, 0);
    MMemFree(pool, m.data);
    // A circle whose box misses the eye data: -1405.
    const QBVIrisCircle away{eye.rect.right + 40, eye.rect.top, 5};
    QBVIrisMask none{};
    EXPECT_EQ(_CreateSingleIrisMask(pool, h->image, &eye, &away, &none, &h->irisFrame), QBV_ERR_NO_IRIS);
    EXPECT_EQ(none.data, nullptr);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

TEST(QbvIrisMask, LidFadesFollowTheirRules) {
  const int w = 17, h = 15, pitch = 20;
  auto fresh = [&] {
    std::vector<uint8_t> d(size_t(pitch) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d[y * pitch + x] = uint8_t(120 + (x * 13 + y * 7) % 136);
    return d;
  };
  auto outside = [&](const std::vector<uint8_t> &d, int y) {
    int64_t s = 0;
    for (int x = 0; x < w; ++x)
      if ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) > (w / 2) * (w / 2)) s += d[y * pitch + x];
    return s;
  };
  struct Top {
    int a, budget, c;
  } tops[] = {{2, 0, 4}, {3, 500, 5}, {1, 1, 6}, {0, 0, 0}};
  for (const Top &t : tops) {
    SCOPED_TRACE(t.budget);
    auto d = fresh(), want = d;
    int end = t.a + t.c;
    if (t.budget > 0) {
      int64_t sum = 0;
      for (int y = std::min(t.a + t.c, h) - 1; y > t.a; --y)
        if (32 * (sum += outside(want, y)) > t.budget) {
          end = y + t.c;
          break;
        }
    }
    if (end > t.a)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int dist = int(qbvLSQRT(uint32_t((h - y) * (h - y) + (x - w / 2) * (x - w / 2))));
          if (dist <= h - end) continue;
          const int cap = std::max(0, ((h - t.a) - dist) * 255 / (end - t.a));
          want[y * pitch + x] = uint8_t(std::min<int>(want[y * pitch + x], cap));
        }
    QBVIrisMask m{0, d.data(), QBVRect{0, 0, w, h}};
    _SmoothEdgeTop(&m, t.a, t.budget, t.c);
    EXPECT_EQ(d, want);
  }
  struct Bottom {
    int budget, b, c;
  } bottoms[] = {{0, 12, 3}, {400, 13, 4}, {1, 10, 5}, {0, 5, 0}};
  for (const Bottom &t : bottoms) {
    SCOPED_TRACE(t.budget);
    auto d = fresh(), want = d;
    int start = t.b - t.c;
    if (t.budget > 0) {
      int64_t sum = 0;
      for (int y = std::max(t.b - t.c, 0); y < t.b; ++y)
        if (32 * (sum += outside(want, y)) >= t.budget) {
          start = y - t.c;
          break;
        }
    }
    if (start < t.b)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int dist = int(qbvLSQRT(uint32_t(y * y + (x - w / 2) * (x - w / 2))));
          if (dist <= start) continue;
          const int cap = std::max(0, (t.b - dist) * 255 / (t.b - start));
          want[y * pitch + x] = uint8_t(std::min<int>(want[y * pitch + x], cap));
        }
    QBVIrisMask m{0, d.data(), QBVRect{0, 0, w, h}};
    _SmoothEdgeBottom(&m, t.budget, t.b, t.c);
    EXPECT_EQ(d, want);
  }
}

// The eye white's luma, written out: rows between the 1/28 points of the mask's weight from the
// top and from the bottom, columns half a box beyond each side, weights 64 - m for mask bytes up
// to 63, image points outside skipped; the mean of both eyes; 100 for an eye without weight.
TEST(QbvIrisMask, EyeWhiteLumaFollowsItsRules) {
  LensScene scene(false);
  for (int y = 0; y < scene.h; ++y)
    for (int x = 0; x < scene.w; ++x) scene.px[y * 2 * scene.w + 2 * x] = uint8_t(90 + (x * 5 + y * 3) % 150);
  auto slow = [&](const QBVIrisMask &m) {
    const int w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top, mp = (w + 3) & ~3;
    std::vector<int64_t> rows(h, 0);
    int64_t T = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows[y] += m.data[y * mp + x], T += m.data[y * mp + x];
    int top = 0, bottom = h - 1;
    int64_t run = 0;
    for (int y = 0; y < h; ++y)
      if ((run += rows[y]) * 28 >= T) {
        top = y;
        break;
      }
    run = 0;
    for (int y = h - 1; y >= 0; --y)
      if ((run += rows[y]) * 28 >= T) {
        bottom = y;
        break;
      }
    if (top >= bottom) return 100;
    int64_t sum = 0, weight = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = -(w / 2); x < w + w / 2; ++x) {
        const int b = x >= 0 && x < w ? m.data[y * mp + x] : 0;
        if (b > 63) continue;
        const int ix = m.rect.left + x, iy = m.rect.top + y;  // the identity frame
        if (ix < 0 || iy < 0 || ix >= scene.w || iy >= scene.h) continue;
        sum += (64 - b) * int64_t(scene.px[iy * 2 * scene.w + 2 * ix]), weight += 64 - b;
      }
    return weight < 1 ? 100 : int(sum / weight);
  };
  const int want = (slow(scene.masks[0]) + slow(scene.masks[1])) / 2;
  EXPECT_EQ(ComputeLumWhiteBoth(&scene.image, scene.masks, &scene.frame), want);
  EXPECT_NE(want, 100);
  // Moved so far out that every point lies outside the image: 100 for that eye.
  QBVIrisMask out[2] = {scene.masks[0], scene.masks[1]};
  out[1].rect = QBVRect{500, 500, 521, 521};
  EXPECT_EQ(ComputeLumWhiteBoth(&scene.image, out, &scene.frame), (slow(scene.masks[0]) + 100) / 2);
}

// The shaping of one mask, written out from the rules: clip to the circle, the four extreme rows,
// the collapse of a side without a far point, the outline pass, four lines to the top and bottom
// centre and the hollow fill (the kit's line and fill are used as they are).
void SlowShape(std::vector<uint8_t> &d, int w, int h, int pitch, int r) {
  auto at = [&](int x, int y) -> uint8_t & { return d[y * pitch + x]; };
  int64_t total = 0, count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) total += at(x, y), count += at(x, y) > 0;
  if (count == 0) return;
  const int hw = w / 2, hh = h / 2;
  std::vector<int64_t> rows(h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[y] += at(x, y);
  int tt = 0, bb = h - 1;
  int64_t run = 0;
  for (int y = 0; y < h; ++y)
    if ((run += rows[y]) * 28 >= total) {
      tt = y;
      break;
    }
  run = 0;
  for (int y = h - 1; y >= 0; --y)
    if ((run += rows[y]) * 28 >= total) {
      bb = y;
      break;
    }
  const int mean = int(total / count), thr = std::min(mean, 64);
  const int64_t r2 = int64_t(r) * r, far2 = (10 * r2) >> 4;
  int64_t row_[4] = {0, 0, 0, 0}, d2_[4] = {0, 0, 0, 0};  // top-left, bottom-left, top-right, bottom-right
  int col_[4] = {0, 0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t d2 = int64_t(x - hw) * (x - hw) + int64_t(y - hh) * (y - hh);
      if (d2 > r2) {
        at(x, y) = 0;
        continue;
      }
      if (at(x, y) < thr || y < tt || y > bb) continue;
      const int t = x < hw ? 0 : 2, b = t + 1;
      if (d2_[t] < 7 * d2 / 8) row_[t] = y, d2_[t] = d2;
      if (d2_[b] <= d2 || d2 > far2) row_[b] = y, d2_[b] = d2;
    }
  for (int t : {0, 2})
    if (d2_[t] <= far2 || d2_[t + 1] <= far2) {
      if (d2_[t + 1] > d2_[t])
        row_[t] = row_[t + 1];
      else
        row_[t + 1] = row_[t];
    }
  for (int y = 0; y < h; ++y) {
    int left = -1, right = -1;
    for (int x = 0; x < w; ++x)
      if (int64_t(x - hw) * (x - hw) + int64_t(y - hh) * (y - hh) <= r2) right = x, left = left < 0 ? x : left;
    if (left < 0) continue;
    for (int side = 0; side < 2; ++side) {
      const int t = 2 * side, edge = side == 0 ? left : right;
      if (y < row_[t] || y > row_[t + 1]) continue;
      at(edge, y) = uint8_t(mean);
      if (y == row_[t]) col_[t] = edge;
      if (y == row_[t + 1]) col_[t + 1] = edge;
      if (y == row_[t] || y == 0) continue;
      // Toward the centre above the middle row, outward below it; stop under a byte >= mean.
      const int step = (y <= hh) == (side == 0) ? 1 : -1;
      for (int x = edge + step; x >= 0 && x < w; x += step) {
        if (y <= hh && (side == 0 ? x > hw : x < hw)) break;
        if (at(x, y - 1) >= mean) break;
        at(x, y) = uint8_t(mean);
      }
    }
  }
  const uint8_t mv = uint8_t(mean);
  qbvDrawLineInGray(d.data(), pitch, w, h, QBVPoint{col_[0], int(row_[0])}, QBVPoint{hw, tt}, mv, 0);
  qbvDrawLineInGray(d.data(), pitch, w, h, QBVPoint{col_[2], int(row_[2])}, QBVPoint{hw, tt}, mv, 0);
  qbvDrawLineInGray(d.data(), pitch, w, h, QBVPoint{col_[1], int(row_[1])}, QBVPoint{hw, bb}, mv, 0);
  qbvDrawLineInGray(d.data(), pitch, w, h, QBVPoint{col_[3], int(row_[3])}, QBVPoint{hw, bb}, mv, 0);
  TestPool pool;
  qbvFillHollowInGray(pool, d.data(), pitch, w, h, qbvfunIsLess, mean, mv);
}

TEST(QbvIrisMask, ShapingMatchesAStepByStepTranscription) {
  struct Case {
    const char *name;
    int w, r, kind;
  } cases[] = {{"soft disc", 23, 9, 0},
               {"lidded", 25, 10, 1},
               {"ring", 21, 8, 2},
               {"patchy", 19, 7, 3},
               {"flat at the threshold", 21, 9, 4},
               {"one side only", 23, 10, 5},
               {"thin right ring", 23, 10, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.w, h = c.w, pitch = (w + 3) & ~3;
    std::vector<uint8_t> d(size_t(pitch) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int dx = x - w / 2, dy = y - h / 2, d2 = dx * dx + dy * dy;
        int v = 0;
        if (c.kind == 0) v = std::max(0, 255 - d2 * 2);
        if (c.kind == 1) v = y > h / 3 && d2 < (c.r + 2) * (c.r + 2) ? 230 : 0;
        if (c.kind == 2) v = d2 > 9 && d2 < c.r * c.r ? 200 : 10;
        if (c.kind == 3) v = (x * 31 + y * 17) % 5 ? 180 + (x * y) % 70 : 0;
        if (c.kind == 4) v = d2 < 64 ? 64 : 0;  // every byte at thr = min(mean, 64)
        if (c.kind == 5) v = dx < 0 && d2 < 90 ? 240 : dx >= 0 && d2 < 9 ? 240 : 0;  // far left only
        // Right: a thin ring just past (10 r^2) / 16, so its top record stays near and its bottom far.
        if (c.kind == 6) v = (dx < 0 && d2 < 90) || (dx >= 0 && d2 >= 58 && d2 <= 68) ? 240 : 0;
        d[y * pitch + x] = uint8_t(v);
      }
    std::vector<uint8_t> want = d;
    SlowShape(want, w, h, pitch, c.r);
    TestPool pool;
    QBVIrisMask m{0, d.data(), QBVRect{0, 0, w, h}};
    ASSERT_EQ(_ShapeIrisMask(pool, &m, c.r), 0);
    EXPECT_EQ(d, want);
    EXPECT_TRUE(pool.Empty());
  }
}

// The shaping's choices, written out: which lid fades run with which arguments (from the two
// masks' edge records together), then each mask's clip and outline, then the smoothing block of
// 2 ((r0 + r1) / 32 + 1), at most 16. The steps themselves are pinned above.
TEST(QbvIrisMask, ShapingChoosesTheLidFadesByBothEyes) {
  struct Case {
    const char *name;
    int upper, lower;  // weight of the blobs outside the circle in the upper and lower corners
    int shift;         // the disc moved down: a late top row
  } cases[] = {{"heavy upper lids", 255, 0, 0}, {"clean", 0, 0, 0},    {"light upper lids", 12, 0, 0},
               {"heavy lower lids", 0, 255, 0}, {"both", 160, 120, 0}, {"low disc, light side lids", 20, 0, 6}};
  std::set<int> tops, bottoms;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 25, pitch = 28, r = 10;
    std::vector<uint8_t> d[2];
    for (int e = 0; e < 2; ++e) {
      d[e].assign(size_t(pitch) * n, 0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const int dx = x - n / 2, dy = y - n / 2, d2 = dx * dx + dy * dy;
          const int sy = y - n / 2 - c.shift;
          int v = dx * dx + sy * sy < 100 ? 220 - e * 20 : 0;
          if (d2 > 144 && dy < -4 && !c.shift) v = c.upper;
          if (d2 > 144 && dy > 4) v = c.lower;
          // With the disc low, light weight at the box's sides within its upper band.
          if (c.shift && (x == 0 || x == n - 1) && y >= 9 && y <= 15) v = c.upper;
          d[e][y * pitch + x] = uint8_t(v);
        }
    }
    std::vector<uint8_t> want[2] = {d[0], d[1]};
    QBVIrisMask wm[2] = {{0, want[0].data(), QBVRect{0, 0, n, n}}, {0, want[1].data(), QBVRect{40, 0, 40 + n, n}}};
    QBVEdgeInfo info[2];
    _GetEdgeInfo(&info[0], &wm[0]);
    _GetEdgeInfo(&info[1], &wm[1]);
    const int64_t total = info[0].total + info[1].total;
    const int64_t up = info[0].upperOutside + info[1].upperOutside, low = info[0].lowerOutside + info[1].lowerOutside;
    int top_kind = 0, bottom_kind = 0;
    for (int e = 0; e < 2; ++e) {
      const QBVEdgeInfo &i = info[e];
      if (up * 128 > total) {
        top_kind = 1;
        _SmoothEdgeTop(&wm[e], i.topRow, i.upperOutside, i.halfSpan);
      } else if (up * 1024 <= total ||
                 8 * (info[0].topRow + info[1].topRow) < 5 * (info[0].halfSpan + info[1].halfSpan)) {
        top_kind = 2;
        _SmoothEdgeTop(&wm[e], std::max<int64_t>(i.topRow - n / 16, 0), 0, i.halfSpan / 4);
      } else {
        top_kind = 3;
        _SmoothEdgeTop(&wm[e], i.topRow, 0, i.halfSpan);
      }
    }
    for (int e = 0; e < 2; ++e) {
      const QBVEdgeInfo &i = info[e];
      if (low * 24 <= total) {
        bottom_kind = 1;
        _SmoothEdgeBottom(&wm[e], 0, std::min<int64_t>(n, n / 16 + i.bottomRow), i.halfSpan / 4);
      } else {
        bottom_kind = 2;
        _SmoothEdgeBottom(&wm[e], i.lowerOutside, i.bottomRow, i.halfSpan);
      }
    }
    tops.insert(top_kind);
    bottoms.insert(bottom_kind);
    TestPool pool;
    const QBVIrisCircle circles[2] = {{12, 12, r}, {52, 12, r + 1}};
    const int block = 2 * ((r + r + 1) / 32 + 1);
    for (int e = 0; e < 2; ++e) {
      ASSERT_EQ(_ShapeIrisMask(pool, &wm[e], circles[e].radius), 0);
      ASSERT_EQ(
          qbvSmoothBlock(pool, want[e].data(), pitch, QBV_SAMPLE_U8, want[e].data(), pitch, QBV_SAMPLE_U8, n, n, block),
          0);
    }
    QBVIrisMask m[2] = {{0, d[0].data(), QBVRect{0, 0, n, n}}, {0, d[1].data(), QBVRect{40, 0, 40 + n, n}}};
    ASSERT_EQ(PostProcessMask(pool, circles, m), 0);
    EXPECT_EQ(d[0], want[0]);
    EXPECT_EQ(d[1], want[1]);
    EXPECT_TRUE(pool.Empty());
  }
  EXPECT_EQ(tops.size(), 3u) << "every upper-lid branch was taken";
  EXPECT_EQ(bottoms.size(), 2u) << "both lower-lid branches were taken";
}

}  // namespace

namespace {

// The radius check written out: e = round(7 w / 32), t = e / 5; the ring's radius stands when it
// is at least e and, weak, at most e + t; else e; then clamped to the range.
int SlowCheckedRadius(int ring, bool strong, int w, int lo, int hi) {
  if (ring <= 0 || w < 1) return ring;
  const int e = int(std::floor(7.0 * w / 32 + 0.5)), t = e / 5;
  const int r = (ring >= e && (strong || ring <= e + t)) ? ring : e;
  return std::clamp(r, lo, hi);
}

}  // namespace

TEST(QbvIrisRadius, TheRingRadiusIsCheckedAgainstTheEyeWidth) {
  struct Case {
    int ring;
    bool strong;
    int width, lo, hi, want;
  } const cases[] = {
      {5, false, 31, 4, 10, 7},   // weak and small: the eye width's 7
      {8, false, 31, 4, 10, 8},   // weak, within a fifth above: kept
      {9, false, 31, 4, 10, 7},   // weak, too large: 7
      {11, true, 41, 6, 14, 11},  // strong and at least e (9): kept
      {7, true, 41, 6, 14, 9},    // strong but below e: e
      {2, false, 18, 1, 4, 4},    // e = 4 at the range's top
      {2, false, 18, 1, 3, 3},    // clamped to the range
      {0, false, 31, 4, 10, 0},   // no ring found
      {5, false, 0, 4, 10, 5},    // no eye width
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.ring) + " in an eye " + std::to_string(c.width) + " wide");
    EXPECT_EQ(qbvCheckIrisRadius(c.ring, c.strong, c.width, c.lo, c.hi), c.want);
    EXPECT_EQ(SlowCheckedRadius(c.ring, c.strong, c.width, c.lo, c.hi), c.want);
  }
  for (int w = 1; w < 200; w += 3)
    for (int ring = 1; ring < 60; ring += 2)
      for (bool strong : {false, true})
        ASSERT_EQ(qbvCheckIrisRadius(ring, strong, w, 1, 50), SlowCheckedRadius(ring, strong, w, 1, 50)) << w << " " << ring;
  // Strong: at least 5 radii and a peak of at least twice the mean.
  EXPECT_TRUE(qbvRingIsStrong(QBVRingScore{200, 500, 5}));
  EXPECT_FALSE(qbvRingIsStrong(QBVRingScore{199, 500, 5}));
  EXPECT_FALSE(qbvRingIsStrong(QBVRingScore{300, 500, 4}));
}

// The visible iris: the disc full to its radius, fading to 0 over the margin, 0 wherever the eye
// opening is 0 and on the box's outer ring, and at most the opening's 3 x 3 mean inside it.
TEST(QbvIrisCover, TheMaskIsTheDiscCutToTheOpening) {
  const int ew = 40, eh = 24, ep = 40;
  std::vector<uint32_t> pixels(size_t(ew) * eh, 0);
  std::vector<uint8_t> open(size_t(ep) * eh, 0);
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x) open[y * ep + x] = (y >= 6 && y < 18) ? 255 : 0;  // lids at rows 6 and 18
  QBVEyeData eyes[2];
  for (QBVEyeData &e : eyes) e = QBVEyeData{QBVRect{100, 50, 100 + ew, 50 + eh}, pixels.data(), open.data()};
  eyes[1].mask = nullptr;  // no eye area mask: the whole rect is open
  const QBVIrisCircle circles[2] = {{120, 62, 8}, {120, 62, 8}};
  TestPool pool;
  QBVIrisMask masks[2] = {};
  ASSERT_EQ(qbvCoverBothIris(pool, eyes, circles, masks), 0);
  const int p = 1;  // (8 + 8) / 32 + 1
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    const QBVIrisMask &m = masks[e];
    ASSERT_EQ(m.rect.left, 120 - 8 - p);
    ASSERT_EQ(m.rect.bottom, 62 + 8 + p + 1);
    const int w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top, pitch = (w + 3) & ~3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int mx = m.rect.left + x, my = m.rect.top + y;
        const double d = std::hypot(x - (8 + p), y - (8 + p));
        auto o = [&](int xx, int yy) {
          if (xx < 100 || xx >= 100 + ew || yy < 50 || yy >= 50 + eh) return 0;
          return e == 1 ? 255 : int(open[(yy - 50) * ep + (xx - 100)]);
        };
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += o(mx + dx, my + dy);
        const int of = o(mx, my) == 0 ? 0 : std::min(o(mx, my), sum / 9);
        const double disc = d <= 8 ? 255 : std::max(0.0, 255 * (8 + p - d) / p);
        const int v = m.data[y * pitch + x];
        // Distances are taken in whole sixteenths of a pixel: one step of the fade is 255 / 16.
        EXPECT_NEAR(v, disc * of / 255, 16.0) << x << "," << y;
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) EXPECT_EQ(v, 0) << x << "," << y;
      }
    MMemFree(pool, m.data);
  }
  EXPECT_TRUE(pool.Empty());
}

// A lens level above 100 paints as 100, up to the largest level (whose products would overflow).
TEST(QbvIrisEffects, LensLevelsAbove100PaintAs100) {
  std::vector<uint8_t> tex(size_t(96) * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c) tex[y * 96 + 3 * x + c] = uint8_t((41 * x + 13 * y + 90 * c) % 256);
  const QBVModel model{QBVImage{QBV_FMT_BGR, 32, 32, {tex.data(), nullptr, nullptr, nullptr}, {96, 0, 0, 0}}, nullptr, 0};
  std::vector<uint8_t> out[3];
  int k = 0;
  for (int level : {100, 150, INT32_MAX}) {
    SyntheticEyes eyes;
    auto px = eyes.Yuyv();
    const auto before = px;
    QBVRect rects[2];
    eyes.EyeRects(rects);
    TestPool pool;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    const QBVImage api{QBV_FMT_YUYV, eyes.w, eyes.h, {px.data(), nullptr, nullptr, nullptr}, {2 * eyes.w, 0, 0, 0}};
    ASSERT_EQ(QBV_IrisDetect(h, nullptr, nullptr), 0);
    ASSERT_EQ(QBV_SetLenModel(h, &model, 1), 0);
    QBV_SetContactLenIntensity(h, level);
    ASSERT_EQ(QBV_ContactLen(h, &api, 0, 0), 0);
    int changed = 0;
    for (size_t i = 0; i < px.size(); ++i) changed += px[i] != before[i];
    EXPECT_GT(changed, 100);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
    out[k++] = px;
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[0], out[2]);
}
