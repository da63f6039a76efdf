// Alignment numeric kit against slow references written here: the fast functions bit by bit and
// against the library, the similarity fit against a double-precision least-squares solve, the
// projection, the best-ten list, and the two-means against a plain transcription.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fa_internal.h"
#include "fa_test_pool.h"

namespace {

// Checks the numeric kit against references that are computed independently or written out step by
// step. The fast functions and the clustering must match their references exactly, while the fits
// and projections are compared with double-precision results within tolerances. Random inputs come
// from generators with fixed seeds, so a failing trial can be repeated. Shapes are mostly views
// over vectors, and small models live in byte vectors, so only the pool test needs a real pool.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Each input is checked twice: bit for bit against the same steps spelled out, then against the
// library within the error that the Newton steps leave.
TEST(FaKitFast, FunctionsMatchTheirStepsAndStayClose) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mag(-6.0f, 12.0f);
  for (int i = 0; i < 20000; ++i) {
    // Inputs spread evenly over the exponents from 1e-6 to 1e12, so small and large magnitudes are
    // covered alike.
    const float x = std::pow(10.0f, mag(rng));
    // sqrt: two Newton steps on the inverse root from the magic start.
    const float y0 = FromBits((0xBE6F0000u - Bits(x)) / 2);
    const float h = 0.5f * x;
    // The grouping (h * y0) * y0 follows the order in which the kit's expression is evaluated;
    // another grouping could round differently and break the bit comparison.
    float y1 = h * y0;
    y1 = (1.5f - y1 * y0) * y0;
    float y2 = h * y1;
    y2 = (1.5f - y2 * y1) * y1;
    EXPECT_EQ(Bits(fa_fastSqrt(x)), Bits(y2 * x)) << x;
    EXPECT_NEAR(fa_fastSqrt(x), std::sqrt(x), 1e-5 * std::sqrt(x)) << x;
    // inverse sqrt: one step.
    const float z0 = FromBits(uint32_t(1597463174 - (int32_t(Bits(x)) >> 1)));
    float z = x * -0.5f;
    z = z * z0;
    z = z * z0;
    EXPECT_EQ(Bits(fa_fastInvSqrt(x)), Bits((z + 1.5f) * z0)) << x;
    // One Newton step leaves a relative error of somewhat under 0.2 %, hence a far wider tolerance
    // than for the square root with its two steps.
    EXPECT_NEAR(fa_fastInvSqrt(x), 1.0 / std::sqrt(double(x)), 2e-3 / std::sqrt(double(x))) << x;
    // reciprocal: one step, never above 1/x.
    const float r0 = FromBits(0x7F000000u - Bits(x));
    float r = x * r0;
    EXPECT_EQ(Bits(fa_fastReciprocal(x)), Bits((2.0f - r) * r0)) << x;
    // In exact arithmetic the step turns a start that is off by a fraction e into (1 - e * e) / x,
    // which cannot exceed 1/x; the small factor allows for rounding.
    EXPECT_LE(fa_fastReciprocal(x), 1.0 / double(x) * (1 + 1e-6)) << x;
    // The start is off by at most 1/8, so the result is low by at most 1/64, about 1.6 %, and
    // stays above the 0.98 bound.
    EXPECT_GE(fa_fastReciprocal(x), 1.0 / double(x) * 0.98) << x;
  }
  // Powers of two are exact.
  EXPECT_EQ(fa_fastReciprocal(64.0f), 1.0f / 64.0f);
  // For a power of two the bit subtraction already yields the exact reciprocal, and the Newton
  // factor is then 2 - 1 = 1.
  EXPECT_EQ(fa_fastReciprocal(256.0f), 1.0f / 256.0f);
}

// The shape borrows the vector's storage, so the vector must outlive it and must not be resized
// while it is in use.
FaShape Wrap(std::vector<FaPoint> &pts) { return FaShape{int32_t(pts.size()), pts.data(), 0}; }

// Least squares of T(B) = A over (a, b, tx, ty) in double by the normal equations.
FaSimilarity SolveDouble(const std::vector<FaPoint> &A, const std::vector<FaPoint> &B, const std::vector<float> *w) {
  // Four equations with the right-hand side in column 4.
  double M[4][5] = {};
  for (size_t i = 0; i < A.size(); ++i) {
    const double wi = w ? (*w)[i] : 1.0;
    // Each point gives two equations: a * Bx - b * By + tx = Ax and a * By + b * Bx + ty = Ay.
    // These are their coefficients in the order a, b, tx, ty.
    const double rx[4] = {B[i].x, -B[i].y, 1, 0}, ry[4] = {B[i].y, B[i].x, 0, 1};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) M[r][c] += wi * (rx[r] * rx[c] + ry[r] * ry[c]);
      M[r][4] += wi * (rx[r] * A[i].x + ry[r] * A[i].y);
    }
  }
  // Elimination without row exchanges is enough here: with positive weights and source points that
  // differ, the matrix is symmetric and positive definite, so no pivot is zero.
  for (int p = 0; p < 4; ++p) {
    for (int r = p + 1; r < 4; ++r) {
      const double f = M[r][p] / M[p][p];
      for (int c = p; c < 5; ++c) M[r][c] -= f * M[p][c];
    }
  }
  double x[4];
  // Back substitution starts with ty, the only unknown left in the last row.
  for (int r = 3; r >= 0; --r) {
    double s = M[r][4];
    for (int c = r + 1; c < 4; ++c) s -= M[r][c] * x[c];
    x[r] = s / M[r][r];
  }
  return {float(x[0]), float(x[1]), float(x[2]), float(x[3])};
}

TEST(FaKitSimilarity, RecoversAKnownTransform) {
  // Integer source points mapped by a = 2, b = 1, shift (5, -3): exact integers, so the
  // unweighted truncation changes nothing.
  std::vector<FaPoint> B = {{0, 0}, {10, 0}, {0, 10}, {7, 3}, {-4, 6}}, A(B.size()), back(B.size());
  // For example (10, 0) becomes (2 * 10 + 5, 10 - 3) = (25, 7).
  for (size_t i = 0; i < B.size(); ++i) A[i] = {2 * B[i].x - B[i].y + 5, B[i].x + 2 * B[i].y - 3};
  for (FaPoint &p : back) p = {99, 99};  // every point is written, the first (0, 0) too
  FaShape a = Wrap(A), b = Wrap(B), out = Wrap(back);
  FaSimilarity t;
  EXPECT_EQ(fa_fitSimilarity(&a, &b, nullptr, nullptr, &out, &t), 0);
  EXPECT_NEAR(t.a, 2, 1e-5);
  EXPECT_NEAR(t.b, 1, 1e-5);
  EXPECT_NEAR(t.tx, 5, 1e-4);
  EXPECT_NEAR(t.ty, -3, 1e-4);
  // The back-projection returns the source.
  for (size_t i = 0; i < B.size(); ++i) {
    EXPECT_NEAR(back[i].x, B[i].x, 1e-4);
    EXPECT_NEAR(back[i].y, B[i].y, 1e-4);
  }
  std::vector<FaPoint> applied(B.size());
  FaShape ap = Wrap(applied);
  // Applying the fitted transform forwards must lead from the source to the target again, the
  // opposite direction to the back-projection above.
  fa_applySimilarity(&b, &ap, &t);
  for (size_t i = 0; i < B.size(); ++i) EXPECT_NEAR(applied[i].x, A[i].x, 1e-3);
}

TEST(FaKitSimilarity, MatchesDoubleLeastSquaresWithAndWithoutWeights) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-80, 80), wd(0.1f, 2.0f);
  for (int trial = 0; trial < 50; ++trial) {
    // Sizes run from 3 to 22 points.
    const size_t n = 3 + trial % 20;
    std::vector<FaPoint> A(n), B(n);
    std::vector<float> w(n);
    // The target is the source turned to (y, -x) plus noise of up to 24 units, so the best fit
    // lies near a = 0, b = -1 and is not exact; the residual makes the least-squares solution
    // matter.
    for (size_t i = 0; i < n; ++i) B[i] = {u(rng), u(rng)}, A[i] = {u(rng) * 0.3f + B[i].y, u(rng) * 0.3f - B[i].x}, w[i] = wd(rng);
    FaShape a = Wrap(A), b = Wrap(B);
    FaSimilarity t;
    fa_fitSimilarity(&a, &b, w.data(), nullptr, nullptr, &t);
    const FaSimilarity r = SolveDouble(A, B, &w);
    EXPECT_NEAR(t.a, r.a, 1e-3);
    EXPECT_NEAR(t.b, r.b, 1e-3);
    EXPECT_NEAR(t.tx, r.tx, 5e-2);
    EXPECT_NEAR(t.ty, r.ty, 5e-2);
    // Unweighted: both shapes' coordinates enter truncated towards zero.
    std::vector<FaPoint> At(A), Bt(B);
    for (auto &p : At) p = {std::trunc(p.x), std::trunc(p.y)};
    for (auto &p : Bt) p = {std::trunc(p.x), std::trunc(p.y)};
    fa_fitSimilarity(&a, &b, nullptr, nullptr, nullptr, &t);
    const FaSimilarity rt = SolveDouble(At, Bt, nullptr);
    EXPECT_NEAR(t.a, rt.a, 1e-3);
    EXPECT_NEAR(t.tx, rt.tx, 5e-2);
    // A mask leaves the other points out.
    std::vector<int32_t> mask(n, 1);
    mask[0] = 0;
    fa_fitSimilarity(&a, &b, w.data(), mask.data(), nullptr, &t);
    // The reference drops the first point altogether, which must equal a fit that masks it.
    std::vector<FaPoint> Am(A.begin() + 1, A.end()), Bm(B.begin() + 1, B.end());
    std::vector<float> wm(w.begin() + 1, w.end());
    const FaSimilarity rm = SolveDouble(Am, Bm, &wm);
    EXPECT_NEAR(t.a, rm.a, 1e-3);
    EXPECT_NEAR(t.ty, rm.ty, 5e-2);
  }
}

TEST(FaKitSimilarity, TruncationAndDegenerateFits) {
  // 3.7 and -3.7 enter as 3 and -3: the fit of {(3.7, 0), (-3.7, 0)} onto {(3, 0), (-3, 0)} is
  // the identity.
  std::vector<FaPoint> A = {{3.7f, 0}, {-3.7f, 0}}, B = {{3, 0}, {-3, 0}}, out(2);
  FaShape a = Wrap(A), b = Wrap(B), o = Wrap(out);
  FaSimilarity t;
  // Both shapes enter the sums as (3, 0) and (-3, 0).
  fa_fitSimilarity(&a, &b, nullptr, nullptr, nullptr, &t);
  EXPECT_FLOAT_EQ(t.a, 1.0f);
  EXPECT_FLOAT_EQ(t.b, 0.0f);
  // With weights the fractions count: scale 3.7 / 3.
  const float w[2] = {1, 1};
  fa_fitSimilarity(&a, &b, w, nullptr, nullptr, &t);
  // Here z = 18, c1 = 22.2, w = 2 and d = 36, so a = 44.4 / 36, about 1.2333.
  EXPECT_NEAR(t.a, 3.7f / 3, 1e-6);
  // One distinct source point: D = 0, the zero transform, back-projection with s = 1.
  std::vector<FaPoint> same = {{5, 5}, {5, 5}};
  FaShape s = Wrap(same);
  // The source sums are w = 2, z = 100 and x2 = y2 = 10, so d = 200 - 100 - 100 = 0 exactly.
  fa_fitSimilarity(&a, &s, nullptr, nullptr, &o, &t);
  EXPECT_EQ(t.a, 0.0f);
  EXPECT_EQ(t.b, 0.0f);
  EXPECT_EQ(t.tx, 0.0f);
  EXPECT_EQ(t.ty, 0.0f);
  // With a = b = 0 both products vanish, so the output is the origin whatever the target was.
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[1].y, 0.0f);
}

// A model of 3 points and 2 modes with hand-set mean, rows and limits.
struct SmallModel {
  // Owns the memory that m points into; a copied SmallModel would still point to the block of the
  // original.
  std::vector<uint8_t> block;
  FaShapeModel *m;
  SmallModel() : block(fa_shapeModelBytes(3, 2) + 8) {
    m = fa_shapeModelInit(block.data(), 3, 2, 0.95f);
    const float mean[6] = {0, 0, 10, 0, 0, 10};
    for (int i = 0; i < 3; ++i) m->mean->points[i] = {mean[2 * i], mean[2 * i + 1]};
    // Mode 0 moves point 1 in x, mode 1 moves point 2 in y (unit vectors).
    for (int r = 0; r < 6; ++r) m->rows[r][0] = m->rows[r][1] = 0;
    // Row 1 is the x row of point 1.
    m->rows[1][0] = 1;
    // The y rows follow the n = 3 x rows, so row 3 + 2 is the y row of point 2.
    m->rows[3 + 2][1] = 1;
    m->upper[0] = 2, m->lower[0] = -2, m->upper[1] = 5, m->lower[1] = -5;
  }
};

TEST(FaKitModel, LayoutFollowsTheHeader) {
  std::vector<uint8_t> block(fa_shapeModelBytes(95, 30));
  // A nonzero fill makes the zero checks at the end meaningful: the mean and work points can be
  // zero only if the initialiser cleared them.
  std::memset(block.data(), 0xCD, block.size());
  FaShapeModel *m = fa_shapeModelInit(block.data(), 95, 30, 0.95f);
  EXPECT_EQ(m->n, 95);
  EXPECT_EQ(m->m, 30);
  EXPECT_FLOAT_EQ(m->factor, 0.95f);
  EXPECT_EQ(m->mean, &m->meanRecord);
  EXPECT_EQ(m->mean->count, 95);
  EXPECT_EQ(m->work->count, 95);
  // Areas in order inside the block: mean points, work record and points, per-point values,
  // eigenvalues, b, limits, row table, rows.
  const uint8_t *lo = block.data(), *hi = lo + block.size();
  EXPECT_LT(reinterpret_cast<uint8_t *>(m->mean->points), reinterpret_cast<uint8_t *>(m->work));
  EXPECT_LT(reinterpret_cast<uint8_t *>(m->work->points), reinterpret_cast<uint8_t *>(m->perPoint));
  EXPECT_LT(m->perPoint, m->eigenvalues);
  EXPECT_LT(m->eigenvalues, m->b);
  EXPECT_LT(m->b, m->lower);
  EXPECT_LT(m->lower, m->upper);
  EXPECT_LT(reinterpret_cast<uint8_t *>(m->upper), reinterpret_cast<uint8_t *>(m->rows));
  // 95 points have 190 rows, each of 30 floats, lying back to back without gaps.
  for (int r = 1; r < 190; ++r) EXPECT_EQ(m->rows[r], m->rows[r - 1] + 30);
  // The end of the last row must not pass the size that fa_shapeModelBytes reported.
  EXPECT_LE(reinterpret_cast<uint8_t *>(m->rows[189] + 30), hi);
  EXPECT_GE(reinterpret_cast<const uint8_t *>(m), lo);
  for (int i = 0; i < 95; ++i) {
    EXPECT_EQ(m->mean->points[i].x, 0.0f);
    EXPECT_EQ(m->work->points[i].y, 0.0f);
  }
}

TEST(FaKitModel, ProjectionClampsAndReconstructs) {
  struct Case {
    // The mode limit passed to the projection.
    int32_t limit;
    float clamp;
    float p1x, p2y;  // expected point 1 x and point 2 y after the projection
  } cases[] = {
      {-1, 1.0f, 12, 15},   // all modes, b = (3, 7) clamped to (2, 5)
      {5, 1.0f, 12, 15},    // above m: all modes
      {1, 1.0f, 12, 10},    // first mode only
      {0, 1.0f, 10, 10},    // no mode: the mean
      {-1, 0.0f, 13, 17},   // clamp factor 0: unclamped
      {-1, 0.5f, 11, 12.5}, // half limits
  };
  for (const Case &c : cases) {
    // A fresh model for each case, because a projection leaves its coefficients in the model.
    SmallModel sm;
    // Against the mean points (10, 0) and (0, 10) this gives b0 = 13 - 10 = 3 and b1 = 17 - 10 =
    // 7.
    std::vector<FaPoint> s = {{0, 0}, {13, 0}, {0, 17}};
    FaShape shape = Wrap(s);
    fa_projectToModel(sm.m, &shape, nullptr, c.limit, c.clamp);
    EXPECT_FLOAT_EQ(s[1].x, c.p1x) << c.limit << " " << c.clamp;
    EXPECT_FLOAT_EQ(s[2].y, c.p2y) << c.limit << " " << c.clamp;
    EXPECT_FLOAT_EQ(s[0].x, 0.0f);
  }
  // Lower limits: b = -9 clamps to -5.
  SmallModel sm;
  std::vector<FaPoint> s = {{0, 0}, {10, 0}, {0, 1}};
  FaShape shape = Wrap(s);
  fa_projectToModel(sm.m, &shape, nullptr, -1, 1.0f);
  // The coefficient is 1 - 10 = -9, and after the clamp the point comes back at 10 - 5 = 5.
  EXPECT_FLOAT_EQ(s[2].y, 5.0f);
  EXPECT_FLOAT_EQ(sm.m->b[1], -5.0f);
  // A mask drops point 2 from the coefficients.
  std::vector<FaPoint> t = {{0, 0}, {11, 0}, {0, 12}};
  FaShape ts = Wrap(t);
  const int32_t mask[3] = {1, 1, 0};
  // Mode 1 acts on point 2 alone, so masking that point makes its coefficient 0. The point is
  // still rebuilt and moves from 12 to its mean of 10, while point 1 keeps its offset of 1.
  fa_projectToModel(sm.m, &ts, mask, -1, 1.0f);
  EXPECT_FLOAT_EQ(t[1].x, 11.0f);
  EXPECT_FLOAT_EQ(t[2].y, 10.0f);
}

TEST(FaKitModel, DenseProjectionAgainstDoubleSums) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1, 1), p(0, 200);
  const int32_t n = 12, m = 5;
  std::vector<uint8_t> block(fa_shapeModelBytes(n, m));
  FaShapeModel *model = fa_shapeModelInit(block.data(), n, m, 0.95f);
  for (int32_t i = 0; i < n; ++i) model->mean->points[i] = {p(rng), p(rng)};
  // Random rows are not orthonormal, so the shape does not come back unchanged; the test checks
  // the two sums themselves and not the quality of a fit.
  for (int32_t r = 0; r < 2 * n; ++r)
    for (int32_t k = 0; k < m; ++k) model->rows[r][k] = u(rng);
  // The limits are far out of reach: 24 terms of at most 200 each stay below 4800, so the clamp
  // has no effect.
  for (int32_t k = 0; k < m; ++k) model->upper[k] = 1e6f, model->lower[k] = -1e6f;
  std::vector<FaPoint> s(n);
  for (auto &q : s) q = {p(rng), p(rng)};
  // The expected coefficients are computed before the call, because the projection overwrites the
  // points they depend on.
  std::vector<double> b(m, 0.0);
  for (int32_t k = 0; k < m; ++k)
    for (int32_t i = 0; i < n; ++i)
      b[size_t(k)] += double(s[size_t(i)].x - model->mean->points[i].x) * model->rows[i][k] +
                      double(s[size_t(i)].y - model->mean->points[i].y) * model->rows[n + i][k];
  FaShape shape = Wrap(s);
  fa_projectToModel(model, &shape, nullptr, -1, 1.0f);
  for (int32_t k = 0; k < m; ++k) EXPECT_NEAR(model->b[k], b[size_t(k)], 1e-2) << k;
  for (int32_t i = 0; i < n; ++i) {
    double x = model->mean->points[i].x, y = model->mean->points[i].y;
    for (int32_t k = 0; k < m; ++k) x += model->rows[i][k] * b[size_t(k)], y += model->rows[n + i][k] * b[size_t(k)];
    EXPECT_NEAR(s[size_t(i)].x, x, 1e-2) << i;
    EXPECT_NEAR(s[size_t(i)].y, y, 1e-2) << i;
  }
}

TEST(FaKitModel, FitThroughTheModelFrame) {
  // A shape that is the model's mean turned, scaled and shifted comes back unchanged: its
  // coefficients are zero and the transform carries it.
  SmallModel sm;
  std::vector<FaPoint> s(3);
  for (int i = 0; i < 3; ++i) {
    const FaPoint p = sm.m->mean->points[i];
    // With a = 3, b = 2 and shift (40, 20), the mean points land on (40, 20), (70, 40) and (20,
    // 50). All are whole numbers, so the truncation in the unweighted fit loses nothing.
    s[i] = {3 * p.x - 2 * p.y + 40, 2 * p.x + 3 * p.y + 20};
  }
  const std::vector<FaPoint> before = s;
  FaShape shape = Wrap(s);
  fa_fitShapeToModel(sm.m, &shape, nullptr, nullptr, -1, 1.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s[i].x, before[i].x, 1e-3);
    EXPECT_NEAR(s[i].y, before[i].y, 1e-3);
  }
  EXPECT_NEAR(sm.m->transform.a, 3, 1e-5);
  EXPECT_NEAR(sm.m->b[0], 0, 1e-4);
  // Mode limit 0: the mean mapped by the fitted transform.
  std::vector<FaPoint> u = {{40, 20}, {71, 40}, {20, 50}};
  FaShape us = Wrap(u);
  fa_fitShapeToModel(sm.m, &us, nullptr, nullptr, 0, 1.0f);
  // The model keeps the transform of its latest fit, which is what the expected points are built
  // from.
  const FaSimilarity t = sm.m->transform;
  for (int i = 0; i < 3; ++i) {
    const FaPoint p = sm.m->mean->points[i];
    EXPECT_NEAR(u[i].x, t.a * p.x - t.b * p.y + t.tx, 1e-4);
    EXPECT_NEAR(u[i].y, t.b * p.x + t.a * p.y + t.ty, 1e-4);
  }
}

TEST(FaKitShapes, PoolBlocksComeBackAndExhaustionLeavesNothing) {
  FaTestPool pool(1 << 16);
  FaShapeSet *set = fa_shapeSetCreate(pool.handle, 3, 95);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->count, 3);
  // Looks at the last shape of the set, since every shape must be cleared and not just the first.
  for (int i = 0; i < 95; ++i) EXPECT_EQ(set->shapes[2]->points[i].x, 0.0f);
  fa_shapeScale(set->shapes[0], set->shapes[1], 0.5f);
  fa_shapeSetFree(pool.handle, &set);
  EXPECT_EQ(set, nullptr);
  fa_shapeSetFree(pool.handle, &set);  // null: nothing
  EXPECT_EQ(pool.InUse(), 0u);
  // Every pool size too small for the whole set fails cleanly.
  for (size_t bytes = 64; bytes < 4000; bytes += 40) {
    FaTestPool small(bytes);
    FaShapeSet *s = fa_shapeSetCreate(small.handle, 3, 95);
    // A pool that turns out large enough is fine too; in both outcomes nothing may stay in use.
    if (s) fa_shapeSetFree(small.handle, &s);
    EXPECT_EQ(small.InUse(), 0u) << bytes;
  }
  FaShape *shape = fa_shapeCreate(pool.handle, 4);
  ASSERT_NE(shape, nullptr);
  fa_shapeFree(pool.handle, &shape);
  EXPECT_EQ(shape, nullptr);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(FaKitCandidates, BestTenInDescendingOrderNewerFirst) {
  std::mt19937 rng(11);
  // Only eleven different scores, so ties are frequent and the order among equals is really
  // tested.
  std::uniform_int_distribution<int32_t> score(-5, 5);
  for (int trial = 0; trial < 200; ++trial) {
    FaCandidate entries[kFaCandidateCapacity];
    FaCandidateList list{0, entries};
    struct Ref {
      int32_t score, seq;
    };
    std::vector<Ref> all;
    // Between 0 and 24 insertions cover the empty list, a partly filled one and one that
    // overflows.
    const int n = trial % 25;
    for (int i = 0; i < n; ++i) {
      const int32_t s = score(rng);
      // The first value records the insertion number, which tells entries of equal score apart.
      fa_candidateInsert(&list, s, i, 2 * i, 10, 10);
      all.push_back({s, i});
    }
    // Reference: all entries by score, newer first among equals, the first ten.
    std::stable_sort(all.begin(), all.end(), [](const Ref &a, const Ref &b) {
      return a.score != b.score ? a.score > b.score : a.seq > b.seq;
    });
    const size_t keep = std::min<size_t>(all.size(), 10);
    ASSERT_EQ(list.count, int32_t(keep));
    for (size_t i = 0; i < keep; ++i) {
      EXPECT_EQ(entries[i].score, all[i].score);
      EXPECT_EQ(entries[i].v[0], all[i].seq);
      EXPECT_EQ(entries[i].v[1], 2 * all[i].seq);
    }
  }
  // A full list of higher scores is unchanged by a lower one.
  FaCandidate entries[kFaCandidateCapacity];
  FaCandidateList list{0, entries};
  for (int i = 0; i < 10; ++i) fa_candidateInsert(&list, 100 - i, i, 0, 0, 0);
  // The list holds 100 down to 91, so the search runs past all ten entries and the call returns
  // without writing.
  fa_candidateInsert(&list, 50, 99, 0, 0, 0);
  EXPECT_EQ(list.count, 10);
  EXPECT_EQ(entries[9].score, 91);
  EXPECT_EQ(entries[9].v[0], 9);
}

TEST(FaKitCandidates, SortIsStableDescending) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> score(0, 3);
  for (int trial = 0; trial < 100; ++trial) {
    FaCandidate entries[kFaCandidateCapacity];
    const int32_t n = trial % 11;
    // The entries are written directly, not through fa_candidateInsert, so they start unsorted;
    // v[0] holds the starting position and reveals any exchange of equals.
    for (int32_t i = 0; i < n; ++i) entries[i] = {score(rng), {i, 0, 0, 0}};
    std::vector<FaCandidate> ref(entries, entries + n);
    std::stable_sort(ref.begin(), ref.end(), [](const FaCandidate &a, const FaCandidate &b) { return a.score > b.score; });
    FaCandidateList list{n, entries};
    fa_candidateSort(&list);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(entries[i].score, ref[size_t(i)].score);
      EXPECT_EQ(entries[i].v[0], ref[size_t(i)].v[0]);
    }
  }
}

// The two-means as the steps read, with its own generator.
void TwoMeansReference(const std::vector<float> &pts, int n, int d, int k, std::vector<int> &labels, int limit,
                       double thr) {
  // Starts from the same state as the kit's generator, so both draw the same sequence.
  uint32_t x = 0xFFFFFFFFu, c = 0xFFFFFFFFu;
  auto step = [&] {
    // The conversion to a signed value makes the first carry -1, not 4294967295.
    const int64_t carry = int32_t(c);
    const uint64_t t = uint64_t(x) * 1554115554ull + uint64_t(carry);
    x = uint32_t(t & 0xFFFFFFFFu);
    c = uint32_t(t >> 32);
  };
  const int kk = std::min(k, n);
  labels.assign(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    step();
    labels[size_t(i)] = int(x % uint32_t(kk));
  }
  std::vector<float> prev(size_t(kk * d), 0.0f);
  for (int r = 0; r < limit; ++r) {
    std::vector<float> cen(size_t(kk * d), 0.0f);
    std::vector<int> cnt(size_t(kk), 0);
    for (int i = 0; i < n; ++i) {
      for (int e = 0; e < d; ++e) cen[size_t(labels[size_t(i)] * d + e)] += pts[size_t(i * d + e)];
      cnt[size_t(labels[size_t(i)])]++;
    }
    double shift = r == 0 ? 2 * thr * thr : 0.0;
    for (int j = 0; j < kk; ++j) {
      if (cnt[size_t(j)] > 0) {
        // The inverse is rounded to float before it multiplies; dividing each sum directly could
        // differ in the last bit and so change a label.
        const float f = float(1.0 / double(cnt[size_t(j)]));
        for (int e = 0; e < d; ++e) cen[size_t(j * d + e)] = cen[size_t(j * d + e)] * f;
      } else {
        // A draw happens only for an empty cluster. One extra or missing draw would shift all
        // later ones, so this branch has to match the kit exactly.
        step();
        const int p = int(x % uint32_t(n));
        for (int e = 0; e < d; ++e) cen[size_t(j * d + e)] = pts[size_t(p * d + e)];
      }
      if (r >= 1) {
        float dist = 0;
        for (int e = 0; e < d; ++e) {
          const float diff = cen[size_t(j * d + e)] - prev[size_t(j * d + e)];
          dist = dist + diff * diff;
        }
        if (double(dist) > shift) shift = dist;
      }
    }
    for (int i = 0; i < n; ++i) {
      float best = 1e8f;
      int lab = 0;
      for (int j = 0; j < kk; ++j) {
        float dist = 0;
        for (int e = 0; e < d; ++e) {
          const float diff = pts[size_t(i * d + e)] - cen[size_t(j * d + e)];
          dist = dist + diff * diff;
        }
        if (dist < best) best = dist, lab = j;
      }
      labels[size_t(i)] = lab;
    }
    // The test comes after the relabelling, so the labels belong to the latest centres even in the
    // round that ends the loop.
    if (shift < thr * thr) break;
    prev = cen;
  }
  std::vector<int> cnt(size_t(kk), 0);
  for (int l : labels) cnt[size_t(l)]++;
  for (int j = 0; j < kk; ++j) {
    if (cnt[size_t(j)]) continue;
    // Draws repeat until they hit a point whose cluster can spare one, so filling one cluster
    // never empties another.
    for (;;) {
      step();
      const int p = int(x % uint32_t(n));
      if (cnt[size_t(labels[size_t(p)])] >= 2) {
        cnt[size_t(labels[size_t(p)])]--;
        labels[size_t(p)] = j;
        cnt[size_t(j)]++;
        break;
      }
    }
  }
}

TEST(FaKitTwoMeans, MatchesTheTranscription) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0, 30);
  for (int trial = 0; trial < 300; ++trial) {
    // Sizes 1 to 12 with one or two dimensions and clusters; k * d is at most 4, so every
    // combination is accepted.
    const int n = 1 + trial % 12, d = trial % 3 == 0 ? 1 : 2, k = trial % 5 == 0 ? 1 : 2;
    // Limit 0 skips the rounds and leaves just the random start and the filling of empty clusters.
    const int limit = trial % 7 == 0 ? 0 : 10;
    std::vector<float> pts(size_t(n * d));
    // Whole or half coordinates make equal distances likely, which tests that ties go the same
    // way.
    for (float &p : pts) p = std::floor(u(rng)) + (trial % 2 ? 0.5f : 0.0f);
    // Equal points tie everywhere and all fall to label 0; with two clusters and at least two
    // points, the final step must then move one to label 1.
    if (trial % 4 == 1)
      for (float &p : pts) p = 7;  // all points equal
    std::vector<int32_t> got(size_t(n), -1);
    std::vector<int> want;
    // The pool may be null here because the function does not use it.
    ASSERT_EQ(fa_twoMeans(nullptr, pts.data(), n, d, k, got.data(), limit, 1.0), 0);
    TwoMeansReference(pts, n, d, k, want, limit, 1.0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[size_t(i)], want[size_t(i)]) << "trial " << trial << " point " << i;
  }
}

TEST(FaKitTwoMeans, EdgeCases) {
  // Two well-separated groups split along them.
  const float pts[10 * 2] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 2, 50, 50, 51, 50, 50, 51, 51, 51, 52, 52};
  int32_t labels[10];
  ASSERT_EQ(fa_twoMeans(nullptr, pts, 10, 2, 2, labels, 10, 1.0), 0);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(labels[i], labels[0]);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(labels[i], labels[5]);
  // Which group gets label 0 depends on the random start, so the labels are compared with each
  // other and not with fixed values.
  EXPECT_NE(labels[0], labels[5]);
  // n = 1: one cluster, label 0.
  int32_t one = 7;
  // Two clusters are asked for, but the number is lowered to the single point available, and any
  // draw modulo 1 is 0.
  ASSERT_EQ(fa_twoMeans(nullptr, pts, 1, 2, 2, &one, 10, 1.0), 0);
  EXPECT_EQ(one, 0);
  // Limit 0 keeps the pseudo-random start, with both clusters present.
  int32_t start[10];
  ASSERT_EQ(fa_twoMeans(nullptr, pts, 10, 2, 2, start, 0, 1.0), 0);
  int ones = 0;
  // Labels are 0 or 1, so their sum counts the points in cluster 1.
  for (int32_t l : start) ones += l;
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 10);
  // Arguments outside 1 <= k <= 2, k d <= 4 are refused.
  EXPECT_EQ(fa_twoMeans(nullptr, pts, 10, 3, 2, labels, 10, 1.0), 2);
  EXPECT_EQ(fa_twoMeans(nullptr, pts, 10, 2, 3, labels, 10, 1.0), 2);
  EXPECT_EQ(fa_twoMeans(nullptr, pts, 0, 2, 2, labels, 10, 1.0), 2);
}

}  // namespace
