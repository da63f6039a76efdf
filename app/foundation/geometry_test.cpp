// Affine transforms and rectangle geometry.
#include "geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(Transform, QuarterTurnsAreExactAndTheOrderIsScaleRotateMove) {
  double m[9];
  MakeTransformDegrees(m, 1, 1, 90, 0, 0);
  double x = 1, y = 0;
  TransformPoint(x, y, m);
  // Points are row vectors, so (1, 0) reads out (m0, m1) and (0, 1) reads out (m3, m4). The two
  // points together pin down the whole rotation part and its direction.
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, -1.0);
  x = 0, y = 1;
  TransformPoint(x, y, m);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 0.0);
  for (double deg : {180.0, 270.0, -90.0, 450.0}) {
    MakeTransformDegrees(m, 1, 1, deg, 0, 0);
    // The four rotation entries must be whole numbers, also for angles below 0 or past a full
    // turn. A plain cosine of a rounded pi would leave a tiny residue here.
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(m[i], std::round(m[i])) << deg << " m" << i;
  }
  MakeTransformDegrees(m, 1, 1, 180, 0, 0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit has to be looked at directly.
  EXPECT_TRUE(std::signbit(m[1]));  // negative zero, as the exact table gives

  // 0 degrees: scale then move. (1, 2) scaled by (2, 3) is (2, 6), moved by (10, 20).
  MakeTransformDegrees(m, 2, 3, 0, 10, 20);
  ZBPointD p{1, 2};
  TransformPoint(p, m);
  EXPECT_EQ(p.x, 12.0);
  EXPECT_EQ(p.y, 26.0);
  // 30 degrees with scale 2 and a move: rotation happens after scaling, before moving.
  MakeTransformDegrees(m, 2, 2, 30, 5, 0);
  p = {1, 0};
  TransformPoint(p, m);
  // The expected angle must use kGeometryPi. It is cut off after 11 decimals, and a fuller pi
  // would move the sine by about 1e-12, more than EXPECT_DOUBLE_EQ lets through.
  const double a = 30 * kGeometryPi / 180;
  EXPECT_DOUBLE_EQ(p.x, 2 * std::cos(a) + 5);
  EXPECT_DOUBLE_EQ(p.y, -2 * std::sin(a));
  EXPECT_EQ(m[2], 0.0);
  EXPECT_EQ(m[5], 0.0);
  EXPECT_EQ(m[8], 1.0);
}

TEST(Transform, MultiplyTranslateAndManyPoints) {
  double a[9], b[9], ab[9];
  MakeTransformDegrees(a, 2, 2, 0, 1, 1);
  MakeTransformDegrees(b, 1, 1, 90, 0, 0);
  MultiplyMatrix(ab, a, b);
  ZBPointD p{3, 4}, q{3, 4};
  // With these whole numbers both ways are exact: a takes (3, 4) to (7, 9), and b turns that into
  // (9, -7).
  TransformPoint(p, ab);
  TransformPoint(q, a);
  TransformPoint(q, b);  // a . b maps with a first
  EXPECT_EQ(p.x, q.x);
  EXPECT_EQ(p.y, q.y);
  MultiplyMatrixInPlace(a, b);
  // A byte comparison is stricter than comparing values: even the signs of zeros must match when
  // the output is also an input.
  EXPECT_EQ(0, std::memcmp(a, ab, sizeof ab));
  TranslateMatrix(a, 5, -5);
  ZBPointD pts[2] = {{0, 0}, {1, 0}};
  TransformPoints(pts, 2, a);
  // The origin maps to (m6, m7) alone, so it shows that the move is added after the existing
  // transform: (1, -1) becomes (6, -6).
  EXPECT_EQ(pts[0].x, ab[6] + 5);
  EXPECT_EQ(pts[0].y, ab[7] - 5);
}

TEST(Transform, UnitSquareBounds) {
  ZBRect r{};
  TransformedUnitSquareIntBounds(&r, kIdentityMatrix);
  // The corners lie at -0.5 and 0.5, and rounding goes outwards: the floor is -1 and the ceiling
  // is 1.
  EXPECT_EQ(r.left, -1);
  EXPECT_EQ(r.top, -1);
  EXPECT_EQ(r.right, 1);
  EXPECT_EQ(r.bottom, 1);
  double m[9], b[4];
  MakeTransformDegrees(m, 10, 10, 45, 100, 0);
  EXPECT_EQ(TransformedUnitSquareBounds(b, m), 1);
  // A square of side 10 turned by 45 degrees reaches half its diagonal, 5 * sqrt(2) or about 7.07,
  // to each side of x = 100.
  EXPECT_NEAR(b[0], 100 - 5 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(b[2], 100 + 5 * std::sqrt(2.0), 1e-9);
  EXPECT_EQ(TransformedUnitSquareBounds(nullptr, m), 0);
}

TEST(InvertMatrix, InverseTimesMatrixIsIdentityAndSingularIsRefused) {
  const double m[9] = {2, 1, 0, -1, 3, 0, 4, 5, 1};
  double inv[9];
  std::memcpy(inv, m, sizeof m);
  ASSERT_TRUE(InvertMatrix(inv, 3));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += m[i * 3 + k] * inv[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  }
  // A 4 x 4 that needs row and column exchanges (zero on the diagonal).
  double p[16] = {0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 3, 0};
  ASSERT_TRUE(InvertMatrix(p, 4));
  // Each row and column of p holds one nonzero value, so the inverse has the reciprocals at the
  // transposed places: the 2 at row 0, column 1 becomes 0.5 at row 1, column 0.
  const double expect[16] = {0, 1, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 1.0 / 3, 0, 0, 0.25, 0};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], expect[i], 1e-15) << i;

  // The second row is twice the first, so elimination runs out of pivots only after it has begun.
  // That makes the unchanged input worth checking.
  double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  const double copy[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_FALSE(InvertMatrix(singular, 3));
  EXPECT_EQ(0, std::memcmp(singular, copy, sizeof copy));  // left as it was
  EXPECT_FALSE(InvertMatrix(nullptr, 3));
}

TEST(NormalizeFaceRegion, WorkingWidthsAndTheInverseMapsBack) {
  struct Case {
    int32_t width;
    int32_t working;
  };
  // The widths sit on both sides of each limit: 800 and more work at 800, 401 to 799 at 400, and
  // 400 or less at their own width.
  const Case cases[] = {{1000, 800}, {800, 800}, {799, 400}, {500, 400}, {401, 400}, {400, 400}, {300, 300}};
  for (const Case &c : cases) {
    // The face rectangle is overwritten by the call, so each case starts from a fresh one.
    ZBRect working, face{100, 100, 100 + c.width / 2, 100 + c.width / 2};
    double M[9], Minv[9];
    ASSERT_TRUE(NormalizeFaceRegion(50, 60, 50 + c.width, 60 + c.width, 25, &working, M, Minv, &face));
    EXPECT_EQ(working.right, c.working) << c.width;
    EXPECT_EQ(working.bottom, c.working) << c.width;  // square region
    EXPECT_EQ(working.left, 0);
    // The inverse takes working pixels back to the photo.
    ZBPointD p{123.5, 77.25};
    ZBPointD q = p;
    TransformPoint(q, M);
    TransformPoint(q, Minv);
    EXPECT_NEAR(q.x, p.x, 1e-9) << c.width;
    EXPECT_NEAR(q.y, p.y, 1e-9) << c.width;
  }
  // No rotation: the face rectangle scales about the region's centre.
  ZBRect working, face{100, 100, 300, 200};
  double M[9], Minv[9];
  ASSERT_TRUE(NormalizeFaceRegion(0, 0, 1000, 500, 0, &working, M, Minv, &face));
  // A width of 1000 becomes 800, a scale of 0.8, so the height of 500 becomes 400.
  EXPECT_EQ(working.bottom, 400);
  EXPECT_EQ(face.left, 80);   // centre (200, 150) maps to (160, 120); half sizes 80 and 40
  EXPECT_EQ(face.top, 80);
  EXPECT_EQ(face.right, 240);
  EXPECT_EQ(face.bottom, 160);
  // Left equals right, so the region has no width although its height is 10.
  EXPECT_FALSE(NormalizeFaceRegion(10, 10, 10, 20, 0, &working, M, Minv, &face));
}

TEST(Rects, FlipsScalingAndFits) {
  ZBRectF f;
  IntRectToFlippedFloatRect(10, 20, 110, 70, &f, 200);
  EXPECT_EQ(f.x, 10);
  // The bottom edge sets y: 200 - 70 = 130. The second variant below takes the top edge instead:
  // 200 - 20 = 180.
  EXPECT_EQ(f.y, 130);
  EXPECT_EQ(f.width, 100);
  EXPECT_EQ(f.height, 50);
  IntRectToFlippedFloatRectFromTop(10, 20, 110, 70, &f, 200);
  EXPECT_EQ(f.y, 180);
  ZBRect r;
  FlippedFloatRectToIntRect(10.7f, 130.2f, 100.0f, 50.0f, &r, 200);
  // Fractions are cut off, not rounded: 10.7 gives 10, and 69.8 gives 69 for the bottom.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 110);
  EXPECT_EQ(r.bottom, 69);  // trunc(200 - 130.2)
  EXPECT_EQ(r.top, 19);
  ZBPointF pf;
  IntPointToFlippedFloat(3, 4, &pf, 10);
  EXPECT_EQ(pf.y, 6);
  ZBPoint pi;
  FlippedFloatPointToInt(3.9f, 6.0f, &pi, 10);
  EXPECT_EQ(pi.x, 3);
  EXPECT_EQ(pi.y, 4);

  r = {1, 2, 3, 4};
  ScaleRect(2, &r);
  EXPECT_EQ(r.right, 6);
  ZBPoint pt{5, 6};
  ScalePoint(1, &pt);
  EXPECT_EQ(pt.x, 5);

  struct Fit {
    int32_t w, h, bw, bh, ow, oh;
    double scale;
  };
  // The tighter side sets the scale, and a size may grow, as 100 x 100 does to 200 x 200. In the
  // last case integer division takes the height of 1 at scale 2/3 down to 0.
  const Fit fits[] = {{400, 200, 100, 100, 100, 50, 0.25}, {200, 400, 100, 100, 50, 100, 0.25},
                      {100, 100, 300, 200, 200, 200, 2.0}, {3, 1, 2, 2, 2, 0, 2.0 / 3}};
  for (const Fit &c : fits) {
    int32_t w = c.w, h = c.h;
    EXPECT_DOUBLE_EQ(FitSizeInBox(&w, &h, c.bw, c.bh), c.scale);
    EXPECT_EQ(w, c.ow);
    EXPECT_EQ(h, c.oh);
  }
  int32_t w = 0, h = 10;
  EXPECT_EQ(FitSizeInBox(&w, &h, 100, 100), 0);  // a zero size: nothing changes
  EXPECT_EQ(h, 10);

  const ZBPoint pts[3] = {{5, 9}, {-2, 4}, {7, 1}};
  GetPointsBoundingRect(&r, pts, 3);
  EXPECT_EQ(r.left, -2);
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.right, 7);
  EXPECT_EQ(r.bottom, 9);
  GetPointsBoundingRect(&r, pts, 0);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right, 5);

  GetRectCenterF(10, 20, 5, 4, &pf);
  // An odd size rounds the centre up: 10 + 5 / 2 is 12.5 and gives 13, while the even height gives
  // exactly 22.
  EXPECT_EQ(pf.x, 13);  // trunc(2) + 10 + 1
  EXPECT_EQ(pf.y, 22);  // trunc(1.5) + 20 + 1
}

TEST(Rects, OverlapAndNearlyEqual) {
  struct Case {
    ZBRect a, b;
    bool overlap;
  };
  const Case cases[] = {{{0, 0, 10, 10}, {1, 1, 11, 11}, true},   // 81 >= 70
                        {{0, 0, 10, 10}, {5, 0, 15, 10}, false},  // 50 < 70
                        {{0, 0, 10, 10}, {0, 0, 10, 10}, true},
                        {{0, 0, 10, 10}, {0, 0, 100, 100}, false},  // covers the small one only
                        {{0, 0, 10, 10}, {20, 20, 30, 30}, false},
                        {{0, 0, 100000, 100000}, {0, 0, 100000, 100000}, true}};  // areas past 32 bits
  for (const Case &c : cases) {
    EXPECT_EQ(RectsOverlapMostly(c.a.left, c.a.top, c.a.right, c.a.bottom, c.b.left, c.b.top, c.b.right, c.b.bottom),
              c.overlap)
        << c.b.left << "," << c.b.right;
  }
  EXPECT_TRUE(AreRectsNearlyEqual({0, 0, 10, 10}, {1, 1, 11, 11}));
  EXPECT_FALSE(AreRectsNearlyEqual({0, 0, 10, 10}, {0, 0, 12, 10}));
  // Edges are compared one by one, in both directions, even when a rectangle has its bottom above
  // its top.
  EXPECT_TRUE(AreRectsNearlyEqual({5, 5, 5, 5}, {4, 6, 5, 4}));
}

}  // namespace
