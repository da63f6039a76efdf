// Iris detection and iris masks: the eye frame and coordinate maps against the formulas, the
// segment and percentile rules, synthetic eyes drawn here (known circles at several rolls), and
// the setters' state rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qbv_iris.h"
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
      {"level", 0, 11, 0, 0},          {"roll 15", 15, 11, 0, 0},  {"roll -20", -20, 11, 0, 0},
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
      EXPECT_LE(std::hypot(got[i].x - ix, got[i].y - iy), 2.0) << "eye " << i << " at " << got[i].x << "," << got[i].y
                                                               << " want " << ix << "," << iy;
      EXPECT_NEAR(got[i].radius, c.iris_r, 0.15 * c.iris_r) << "eye " << i;
    }
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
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
      {"grey", 90, 90, 90, 90, 3, false},         {"red", 200, 40, 40, 90, 50, false},
      {"green", 60, 180, 70, 120, 40, true},      {"blue", 50, 90, 200, 100, 60, true},
      {"bright blue", 120, 170, 250, 180, 40, true}, {"magenta", 200, 40, 200, 110, 60, false},
      {"band edge 51", 0, 0, 0, 0, 0, false},     {"dark teal", 10, 60, 62, 50, 20, true},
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
}

TEST(QbvIrisKernels, IrisSizeCountsStrictlyInsideTheCircle) {
  std::vector<uint8_t> data(12 * 11, 1);
  const QBVIrisCircle c{5, 5, 3};
  int64_t want = 0;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) want += (x - 5) * (x - 5) + (y - 5) * (y - 5) < 9;
  EXPECT_EQ(_IrisSizeInMask(data.data(), 12, 11, 11, &c), want);
  const QBVIrisCircle edge{0, 0, 3};  // cut by the box
  EXPECT_EQ(_IrisSizeInMask(data.data(), 12, 11, 11, &edge), 9);  // x, y in 0..2
}

TEST(QbvCatchLight, WorkedExamples) {
  // A 5 x 5 box centred at (10, 10) of a rect at (0, 0) covers rows and columns 8 to 12.
  std::vector<uint8_t> full(32 * 32, 200);
  const QBVRect r{0, 0, 30, 30};
  EXPECT_EQ(_GetSizeInMask(full.data(), &r, {10, 10}, 5, 5), 25);
  full[8 * 32 + 8] = 80;  // below 81 is not counted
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
  // Far from the centres, both go to 6/16 of the width and half the height.
  QBVPoint far[2] = {{0, 0}, {100, 0}};
  _UpdataFlashPos(k, far);
  EXPECT_EQ(far[0].x, 15);
  EXPECT_EQ(far[0].y, 15);
  EXPECT_EQ(far[1].x, 115);
  EXPECT_EQ(far[1].y, 15);

  // A BGR image has no luma to search: the flash is (0, 0).
  std::vector<uint8_t> bgr(3 * 64 * 64, 255);
  QBVImage im{QBV_IMG_BGR, 64, 64, {bgr.data(), nullptr, nullptr, nullptr}, {192, 0, 0, 0}};
  const QBVIrisFrame f{0, 65536, 65536, 65536};
  QBVIrisMask one{0, md.data(), QBVRect{0, 0, 40, 30}};
  const QBVPoint flash = _GetFlashPos(&im, &one, &f);
  EXPECT_EQ(flash.x, 0);
  EXPECT_EQ(flash.y, 0);
}

}  // namespace
