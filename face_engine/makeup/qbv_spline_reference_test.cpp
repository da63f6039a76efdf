// The interpolating cubic against a slow transcription of its steps (chords, ratios, the
// tridiagonal rows, ten Jacobi sweeps, end tangents, Hermite samples), on non-collinear points
// with unequal chords where the right-hand side and the sweep count show; the eye and lip
// contours built from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "qbv_curve.h"
#include "qbv_test_util.h"

namespace {

using Pts = std::vector<QBVPoint>;

// Ten sweeps from x = b / main, every row from the previous values.
std::vector<float> RefJacobi(const std::vector<float> &b, const std::vector<float> &sub, const std::vector<float> &mid,
                             const std::vector<float> &sup) {
  const size_t n = b.size();
  // A main value of 1e-6 or less in magnitude counts as zero: the row then keeps its numerator
  // undivided instead of blowing up. The spline does produce such rows, see the zero chord ratio
  // below.
  auto ok = [](float m) { return std::fabs(m) > 1e-6f; };
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = ok(mid[i]) ? b[i] / mid[i] : b[i];
  // A single row has no neighbour, so b / mid already is its answer, and a sweep would read x[1]
  // out of range. The sweep count is part of the result: for two points both rows read 2a + b =
  // 3d, the start is 1.5d, then 0.75d, 1.125d and so on, and ten sweeps stop near 1.0005d, not at
  // d.
  for (int sweep = 0; sweep < 10 && n > 1; ++sweep) {
    std::vector<float> y(n);
    // Row 0 differs from the others when its main value is too small: it keeps its start value
    // b[0] and ignores the neighbour, while the later rows take the undivided s.
    y[0] = ok(mid[0]) ? (b[0] - sup[0] * x[1]) / mid[0] : x[0];
    for (size_t i = 1; i + 1 < n; ++i) {
      const float s = b[i] - sub[i] * x[i - 1] - sup[i] * x[i + 1];
      y[i] = ok(mid[i]) ? s / mid[i] : s;
    }
    const float s = b[n - 1] - sub[n - 1] * x[n - 2];
    y[n - 1] = ok(mid[n - 1]) ? s / mid[n - 1] : s;
    // The new values go in only after the whole sweep. Writing them straight into x would let
    // later rows read fresh neighbours, which gives other floats after ten sweeps.
    x = y;
  }
  return x;
}

Pts RefSpline(const Pts &p, int32_t scale) {
  const size_t n = p.size();
  // Also keeps n - 1 from wrapping around for an empty input; from here on there is at least one
  // segment, so r[segs - 1] exists.
  if (n < 2) return {};
  const size_t segs = n - 1;
  std::vector<float> dx(segs), dy(segs), L(segs), r(segs);
  for (size_t i = 0; i < segs; ++i) {
    dx[i] = static_cast<float>(p[i + 1].x - p[i].x), dy[i] = static_cast<float>(p[i + 1].y - p[i].y);
    L[i] = qbvFSQRT(dx[i] * dx[i] + dy[i] * dy[i]);
  }
  // Ratio of a chord to the one after it, 0 where the next chord has no length. For (0,0),
  // (40,30), (50,100) the chords are 50 and about 70.71, so r[0] is about 0.707.
  for (size_t i = 0; i + 1 < segs; ++i) r[i] = L[i + 1] < 1e-6f ? 0.0f : L[i] / L[i + 1];
  r[segs - 1] = 1.0f;
  std::vector<float> sub(n, 0), mid(n, 0), sup(n, 0), bx(n), by(n);
  // 2 * T0 + r[0] * T1 = 3 * d0 makes the second derivative vanish at the start; the last row does
  // the same at the far end.
  mid[0] = 2, sup[0] = r[0], bx[0] = 3 * dx[0], by[0] = 3 * dy[0];
  for (size_t i = 1; i + 1 < n; ++i) {
    const float q = r[i - 1];
    // An inner row equates the second derivatives of the two segments meeting at point i, once
    // their parameters are scaled by chord length. With q = 0, as when the first two points
    // coincide, the main value is 0 and the solver takes its undivided path.
    sub[i] = 1, mid[i] = 2 * q * (q + 1), sup[i] = q * q * r[i];
    bx[i] = 3 * (q * q * dx[i] + dx[i - 1]), by[i] = 3 * (q * q * dy[i] + dy[i - 1]);
  }
  sub[n - 1] = 1, mid[n - 1] = 2 * r[segs - 1], bx[n - 1] = 3 * dx[segs - 1], by[n - 1] = 3 * dy[segs - 1];
  const std::vector<float> tx = RefJacobi(bx, sub, mid, sup), ty = RefJacobi(by, sub, mid, sup);
  // Scaling comes before rounding, so 32768 keeps fractions of a pixel. The cast truncates toward
  // zero, so halves round up only for non-negative values: -1.2 becomes -0.7 and then 0.
  auto put = [&](float v) { return static_cast<int32_t>(static_cast<float>(scale) * v + 0.5f); };
  Pts out;
  for (size_t i = 0; i < segs; ++i) {
    // The solved tangent at point i + 1 is in the parameter of the segment that starts there; r[i]
    // converts it to the parameter of the segment that ends there.
    const float ex = r[i] * tx[i + 1], ey = r[i] * ty[i + 1];
    const int ax = std::abs(static_cast<int>(dx[i])), ay = std::abs(static_cast<int>(dy[i]));
    // One step per four pixels of the longer axis, rounded down: a chord of (40, 30) gives 10
    // steps and a chord of (5, 5) gives 1.
    const int m = static_cast<int>(static_cast<float>(std::max(ax, ay)) * 0.25f);
    const float px = static_cast<float>(p[i].x), py = static_cast<float>(p[i].y);
    // The previous segment has already ended on this point at t = 1, so inner points appear twice
    // in a row. Chords (40,30), (10,70), (80,-10) give 11 + 18 + 21 = 50 samples.
    out.push_back({put(px), put(py)});
    // At least one step, which avoids dividing by zero in t; a chord of length 0 still yields two
    // equal samples.
    for (int k = 1; k <= std::max(m, 1); ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(std::max(m, 1));
      const float h = 3.0f * t * t - 2.0f * t * t * t, h1 = t * (t - 1.0f) * (t - 1.0f), h2 = t * t * (t - 1.0f);
      out.push_back({put(px + dx[i] * h + tx[i] * h1 + ex * h2), put(py + dy[i] * h + ty[i] * h1 + ey * h2)});
    }
  }
  return out;
}

Pts Of(const QBVCurve &c) { return Pts(c.points, c.points + c.count); }

// The assertion leaves only this helper, not the calling test, so the looping tests check
// HasFailure themselves.
void ExpectSame(const Pts &got, const Pts &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, want[i].x) << "point " << i;
    EXPECT_EQ(got[i].y, want[i].y) << "point " << i;
    if (got[i].x != want[i].x || got[i].y != want[i].y) return;
  }
}

// An eye contour from its two three-point parts: U, then L without its ends, then the closing
// point; both corners the rounded means of the parts' ends.
Pts RefEye(const Pts &p, int32_t scale) {
  // U runs from p[0] over p[1] to p[2] and L returns over p[3], so U.front() pairs with L.back()
  // and U.back() with L.front().
  const Pts U = RefSpline({p[0], p[1], p[2]}, scale), L = RefSpline({p[2], p[3], p[0]}, scale);
  Pts out(U);
  for (size_t i = 1; i + 1 < L.size(); ++i) out.push_back(L[i]);
  const QBVPoint first{(U.front().x + L.back().x + 1) >> 1, (U.front().y + L.back().y + 1) >> 1};
  out.push_back(first);
  out[0] = first;
  // U's samples still lie at the front of out, so its last index is the second corner.
  out[U.size() - 1] = {(U.back().x + L.front().x + 1) >> 1, (U.back().y + L.front().y + 1) >> 1};
  return out;
}

// Points that are neither on a line nor equally spaced: there the tangent solve and its sweep
// count show in the samples.
TEST(QbvSplineReference, UnequalChordsMatchTheReference) {
  TestPool pool;
  const Pts sets[] = {
      {{0, 0}, {40, 30}, {50, 100}, {130, 90}},
      {{10, 200}, {15, 120}, {90, 100}, {300, 140}, {310, 260}},
      {{100, 100}, {103, 160}, {240, 170}},
      {{0, 0}, {200, 10}, {210, 40}, {215, 45}, {400, 400}, {0, 300}},
  };
  for (const Pts &p : sets)
    for (const int32_t scale : {1, 32768}) {
      SCOPED_TRACE(testing::Message() << p.size() << " points, scale " << scale);
      QBVCurve c{};
      ASSERT_EQ(CreateBSpline(pool, p.data(), static_cast<int32_t>(p.size()), &c, scale), 0);
      ExpectSame(Of(c), RefSpline(p, scale));
      qbvReleaseCurve(pool, &c);
    }
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvSplineReference, RandomPointsMatchTheReference) {
  TestPool pool;
  std::mt19937 rng(3102);
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 7);
    Pts p;
    for (int i = 0; i < n; ++i) p.push_back({static_cast<int32_t>(rng() % 400), static_cast<int32_t>(rng() % 400)});
    // For three or more points this makes r[0] and the main value of row 1 zero, which exercises
    // the undivided row.
    if (round % 5 == 0) p[1] = p[0];  // a chord of length 0
    const int32_t scale = round % 2 ? 32768 : 1;
    SCOPED_TRACE(round);
    QBVCurve c{};
    ASSERT_EQ(CreateBSpline(pool, p.data(), n, &c, scale), 0);
    ExpectSame(Of(c), RefSpline(p, scale));
    qbvReleaseCurve(pool, &c);
    if (HasFailure()) break;
  }
}

// The solver alone on random systems, some rows with a main value too small to divide by.
TEST(QbvSplineReference, TenJacobiSweeps) {
  TestPool pool;
  std::mt19937 rng(3103);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(rng() % 8);
    std::vector<float> b(n), sub(n), mid(n), sup(n);
    // Main values lie between 1 and 7 and neighbours reach 3, so a system need not converge; the
    // test compares the state after ten sweeps, not a true solution.
    for (int i = 0; i < n; ++i) b[i] = 10 * u(rng), sub[i] = u(rng), mid[i] = 4 + u(rng), sup[i] = u(rng);
    if (round % 7 == 0) mid[rng() % n] = 1e-7f;
    // The solver writes its answer over the right-hand side, so it gets a copy and b stays intact
    // for the reference.
    std::vector<float> got = b;
    ASSERT_EQ(_MatrixSolve(pool, got.data(), n, sub.data(), mid.data(), sup.data()), 0);
    const std::vector<float> want = RefJacobi(b, sub, mid, sup);
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << round << ": row " << i;
  }
  EXPECT_TRUE(pool.Empty());
}

// Eye, eyebrow and lip contours at both scales from random non-collinear points.
TEST(QbvSplineReference, ContoursMatchTheReference) {
  TestPool pool;
  std::mt19937 rng(3104);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int32_t cx = 100 + static_cast<int32_t>(rng() % 200), cy = 100 + static_cast<int32_t>(rng() % 200);
    auto jit = [&](int v) { return v + static_cast<int32_t>(rng() % 9) - 4; };
    const Pts eye = {{jit(cx - 40), jit(cy)}, {jit(cx - 5), jit(cy - 15)}, {jit(cx + 40), jit(cy + 3)}, {jit(cx + 3), jit(cy + 12)}};
    QBVCurve c{};
    int32_t upper = 0;
    ASSERT_EQ(qbvCreateEyeCurve(pool, eye.data(), 4, &c, &upper), 0);
    ExpectSame(Of(c), RefEye(eye, 1));
    // The count covers the upper part with both corners and the doubled middle point.
    EXPECT_EQ(upper, static_cast<int32_t>(RefSpline({eye[0], eye[1], eye[2]}, 1).size()));
    qbvReleaseCurve(pool, &c);

    ASSERT_EQ(qbvCreateEyebrowCurve(pool, eye.data(), 3, &c), 0);
    ExpectSame(Of(c), RefSpline({eye[0], eye[1], eye[2]}, 1));
    qbvReleaseCurve(pool, &c);

    const int32_t scale = round % 2 ? 32768 : 1;
    ASSERT_EQ(qbvCreateOuterLipCurve(pool, eye.data(), 4, &c, scale), 0);
    ExpectSame(Of(c), RefEye(eye, scale));
    qbvReleaseCurve(pool, &c);

    const Pts lip = {{jit(cx - 50), jit(cy)},      {jit(cx - 25), jit(cy - 14)}, {jit(cx), jit(cy - 8)},
                     {jit(cx + 25), jit(cy - 15)}, {jit(cx + 50), jit(cy + 2)},  {jit(cx + 20), jit(cy + 22)},
                     {jit(cx - 20), jit(cy + 20)}};
    ASSERT_EQ(qbvCreateInnerLipCurve(pool, lip.data(), 7, &c, scale), 0);
    // Seven lip points make three open splines joined end to end. Unlike the eye contour, the
    // joints are not averaged, and the shared points stay doubled.
    Pts want = RefSpline({lip[0], lip[1], lip[2]}, scale);
    for (const Pts &piece : {RefSpline({lip[2], lip[3], lip[4]}, scale), RefSpline({lip[4], lip[5], lip[6], lip[0]}, scale)})
      want.insert(want.end(), piece.begin(), piece.end());
    ExpectSame(Of(c), want);
    qbvReleaseCurve(pool, &c);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(pool.Empty());
}

// The bounding rectangle of four points (right and bottom exclusive), each point the extreme once.
TEST(QbvSplineReference, BoundRectOfFourPoints) {
  const QBVPoint base[4] = {{10, 20}, {12, 22}, {14, 21}, {11, 23}};
  for (int k = 0; k < 4; ++k)
    for (int side = 0; side < 4; ++side) {
      QBVPoint q[4] = {base[0], base[1], base[2], base[3]};
      // The base points span only 4 by 3 pixels, so a shift of 50 makes the moved point the sole
      // extreme on that side: 10 + 50 = 60 gives right = 61.
      const int32_t d = 50;
      if (side == 0) q[k].x -= d;
      if (side == 1) q[k].x += d;
      if (side == 2) q[k].y -= d;
      if (side == 3) q[k].y += d;
      int32_t l = q[0].x, t = q[0].y, r = q[0].x, b = q[0].y;
      for (const QBVPoint &p : q) l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
      QBVRect got{};
      _GetBoundRect(&got, q);
      EXPECT_EQ(got.left, l) << k << side;
      EXPECT_EQ(got.top, t) << k << side;
      EXPECT_EQ(got.right, r + 1) << k << side;
      EXPECT_EQ(got.bottom, b + 1) << k << side;
    }
}

// Pools from too small to enough, in steps of 16 bytes: every contour either comes out whole and
// equal to the reference, or the call reports -201 and hands out nothing; the pool is empty again.
TEST(QbvSplineReference, ShortPoolsGiveTheContourOrAnOutOfMemory) {
  const Pts eye = {{100, 60}, {131, 44}, {163, 63}, {129, 75}};
  const Pts lip = {{60, 100}, {85, 86}, {110, 92}, {135, 85}, {160, 102}, {130, 122}, {90, 120}};
  int failed = 0, whole = 0;
  for (size_t bytes = 256; bytes < 6000; bytes += 16) {
    SCOPED_TRACE(bytes);
    for (int kind = 0; kind < 2; ++kind) {
      // A fresh pool per call, so that one contour's allocations cannot change what the next has
      // available.
      TestPool pool(bytes);
      QBVCurve c{};
      const int32_t rc = kind == 0 ? qbvCreateEyeCurve(pool, eye.data(), 4, &c, nullptr)
                                   : qbvCreateOuterLipCurve(pool, lip.data(), 7, &c, 1);
      if (rc == QBV_ERR_NO_MEMORY) {
        ++failed;
        EXPECT_EQ(c.points, nullptr);
        EXPECT_EQ(c.count, 0);
      } else {
        ASSERT_EQ(rc, 0);
        ++whole;
        Pts want = kind == 0 ? RefEye(eye, 1) : RefSpline({lip[0], lip[1], lip[2]}, 1);
        if (kind == 1)
          for (const Pts &piece : {RefSpline({lip[2], lip[3], lip[4]}, 1), RefSpline({lip[4], lip[5], lip[6], lip[0]}, 1)})
            want.insert(want.end(), piece.begin(), piece.end());
        ExpectSame(Of(c), want);
      }
      // Runs after a failed call too, on a curve with null points and count 0.
      qbvReleaseCurve(pool, &c);
      EXPECT_TRUE(pool.Empty());
    }
    if (HasFailure()) break;
  }
  // Both outcomes must occur, otherwise the range of sizes missed the boundary and one branch went
  // untested.
  EXPECT_GT(failed, 0);
  EXPECT_GT(whole, 0);
}

}  // namespace
