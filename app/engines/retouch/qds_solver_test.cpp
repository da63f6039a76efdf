#include "qds_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using qds::Plane;

// A box with its region map and ring buffers.
struct Box {
  int32_t w, h;
  std::vector<uint8_t> region, g, x;
  Box(int32_t w_, int32_t h_)
      : w(w_), h(h_), region(size_t(w_) * h_), g(size_t(w_ + 2) * (h_ + 2)), x(size_t(w_ + 2) * (h_ + 2)) {}
  Plane R() { return Plane{region.data(), w}; }
  Plane G() { return Plane{g.data(), w + 2}; }
  Plane X() { return Plane{x.data(), w + 2}; }
  bool in(int32_t i, int32_t j) const { return i >= 0 && j >= 0 && i < w && j < h && region[size_t(j) * w + i]; }
  uint8_t gv(int32_t i, int32_t j) const { return g[size_t(j + 1) * (w + 2) + i + 1]; }
  uint8_t xv(int32_t i, int32_t j) const { return x[size_t(j + 1) * (w + 2) + i + 1]; }
};

// Dense double solve of 4 x(p) − Σ x(q in R) = Σ t(q), Gaussian elimination.
std::vector<double> DenseSolve(const Box &b) {
  std::vector<std::pair<int, int>> pix;
  std::vector<int> id(size_t(b.w) * b.h, -1);
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w; ++i)
      if (b.in(i, j)) {
        id[size_t(j) * b.w + i] = int(pix.size());
        pix.push_back({i, j});
      }
  const int n = int(pix.size());
  std::vector<double> a(size_t(n) * (n + 1), 0.0);
  for (int p = 0; p < n; ++p) {
    const auto [i, j] = pix[p];
    a[size_t(p) * (n + 1) + p] = 4;
    const int nb[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
    double rhs = 0;
    for (const auto &q : nb) {
      if (b.in(q[0], q[1])) {
        a[size_t(p) * (n + 1) + id[size_t(q[1]) * b.w + q[0]]] -= 1;
        rhs += double(b.gv(i, j)) - b.gv(q[0], q[1]);
      } else {
        rhs += b.gv(q[0], q[1]);
      }
    }
    a[size_t(p) * (n + 1) + n] = rhs;
  }
  for (int c = 0; c < n; ++c) {
    for (int r = c + 1; r < n; ++r) {
      const double f = a[size_t(r) * (n + 1) + c] / a[size_t(c) * (n + 1) + c];
      if (f == 0) continue;
      for (int k = c; k <= n; ++k) a[size_t(r) * (n + 1) + k] -= f * a[size_t(c) * (n + 1) + k];
    }
  }
  std::vector<double> xs(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = a[size_t(r) * (n + 1) + n];
    for (int k = r + 1; k < n; ++k) s -= a[size_t(r) * (n + 1) + k] * xs[k];
    xs[r] = s / a[size_t(r) * (n + 1) + r];
  }
  std::vector<double> out(size_t(b.w) * b.h, 0.0);
  for (int p = 0; p < n; ++p) out[size_t(pix[p].second) * b.w + pix[p].first] = xs[p];
  return out;
}

TEST(QdsSolver, Div30MatchesWideDivision) {
  std::mt19937 rng(7);
  for (int k = 0; k < 2000; ++k) {
    // Below 2^30 the doubled remainder never reaches the sign bit.
    const uint32_t a = rng() >> (rng() % 32), b = ((rng() >> 2) >> (rng() % 30)) | 1u;
    const uint32_t expect = uint32_t(((unsigned __int128)a << 30) / b);
    ASSERT_EQ(qds::Div30(a, b), expect) << a << " / " << b;
  }
  EXPECT_EQ(qds::Div30(5, 0), 0xFFFFFFFFu);
  EXPECT_EQ(qds::Div30(1, 1), 1u << 30);
  EXPECT_EQ(qds::Div30(3, 2), 3u << 29);
}

TEST(QdsSolver, DotIsTheProductSumInPixelUnits) {
  std::mt19937 rng(3);
  std::vector<int32_t> a(300), b(300);
  for (size_t k = 0; k < a.size(); ++k) {
    a[k] = int32_t(rng() % (600u << 19)) - (300 << 19);
    b[k] = int32_t(rng() % (600u << 19)) - (300 << 19);
  }
  double ref = 0;
  for (size_t k = 0; k < a.size(); ++k) ref += double(a[k]) * b[k];
  ref /= std::ldexp(1.0, 38);
  EXPECT_NEAR(double(qds::Dot(a.data(), b.data(), int32_t(a.size()))), ref, 2.0 + a.size() / 1024.0 + 1);
  EXPECT_EQ(qds::Dot(a.data(), a.data(), 0), 0);
}

TEST(QdsSolver, OnePixelRegionTakesTheNeighbourMean) {
  for (const int limit : {2, 50}) {
    Box b(3, 3);
    b.region[4] = 1;
    for (size_t k = 0; k < b.g.size(); ++k) b.g[k] = uint8_t(10 + 17 * k);
    b.x = b.g;
    const std::vector<uint8_t> before = b.x;
    ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), 3, 3, limit, b.X()), 0);
    const int sum = b.gv(0, 1) + b.gv(2, 1) + b.gv(1, 0) + b.gv(1, 2);
    EXPECT_EQ(b.xv(1, 1), sum / 4);
    for (size_t k = 0; k < b.x.size(); ++k)
      if (k != size_t(2 * 5 + 2)) {
        EXPECT_EQ(b.x[k], before[k]) << k;
      }
  }
}

TEST(QdsSolver, UniformGuidanceIsAFixedPoint) {
  Box b(9, 7);
  for (int j = 1; j < 6; ++j)
    for (int i = 2; i < 8; ++i) b.region[size_t(j) * 9 + i] = 1;
  std::fill(b.g.begin(), b.g.end(), 137);
  b.x = b.g;
  ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), 9, 7, 50, b.X()), 0);
  for (uint8_t v : b.x) EXPECT_EQ(v, 137);
}

// A 2 × 2 region starting at 0 inside a ring of 100: every pixel has two region neighbours and
// two ring neighbours, and the solution is 100 everywhere.
TEST(QdsSolver, SquareRegionReachesItsRing) {
  Box b(2, 2);
  std::fill(b.region.begin(), b.region.end(), 1);
  std::fill(b.g.begin(), b.g.end(), 100);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) b.g[size_t(j + 1) * 4 + i + 1] = 0;
  b.x = b.g;
  ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), 2, 2, 50, b.X()), 0);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(b.xv(i, j), 100, 2) << i << "," << j;
}

TEST(QdsSolver, ConjugateGradientMatchesADenseSolve) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = 6 + int(rng() % 12), h = 5 + int(rng() % 12);
    Box b(w, h);
    // A blob: a random ellipse plus random extra pixels.
    const double cx = w / 2.0, cy = h / 2.0, rx = w / 2.5, ry = h / 2.5;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const double u = (i - cx) / rx, v = (j - cy) / ry;
        b.region[size_t(j) * w + i] = (u * u + v * v <= 1.0 || rng() % 9 == 0) ? 1 : 0;
      }
    // A smooth gradient with noise, so the system has a real solution inside 0..255.
    for (int j = 0; j < h + 2; ++j)
      for (int i = 0; i < w + 2; ++i) b.g[size_t(j) * (w + 2) + i] = uint8_t(60 + 6 * i + 4 * j + rng() % 9);
    b.x = b.g;
    ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), w, h, 100, b.X()), 0);
    // The solve stops at a squared residual of 200 (pixel units), so single values may sit a
    // few levels off the exact solution while the mean error stays small.
    const std::vector<double> ref = DenseSolve(b);
    double err = 0;
    int n = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        if (b.in(i, j)) {
          const double e = std::abs(b.xv(i, j) - std::floor(std::clamp(ref[size_t(j) * w + i], 0.0, 255.0)));
          EXPECT_LE(e, 4.0) << "trial " << trial << " at " << i << "," << j;
          err += e;
          ++n;
        }
    EXPECT_LT(err / n, 1.5) << "trial " << trial;
  }
}

TEST(QdsSolver, IterationLimitOneTakesNoStep) {
  Box b(5, 5);
  for (int j = 1; j < 4; ++j)
    for (int i = 1; i < 4; ++i) b.region[size_t(j) * 5 + i] = 1;
  for (size_t k = 0; k < b.g.size(); ++k) b.g[k] = uint8_t(k * 37);
  for (size_t k = 0; k < b.x.size(); ++k) b.x[k] = uint8_t(200 - k);
  const std::vector<uint8_t> before = b.x;
  ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), 5, 5, 1, b.X()), 0);
  EXPECT_EQ(b.x, before);
  ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), 5, 5, 0, b.X()), 0);
  EXPECT_EQ(b.x, before);
}

// The line solve: each column run and row run solved exactly in 1-D, then the two averaged.
TEST(QdsSolver, LineSolveAveragesExactRunSolutions) {
  std::mt19937 rng(5);
  const int w = 9, h = 6;
  Box b(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) b.region[size_t(j) * w + i] = rng() % 4 != 0;
  for (auto &v : b.g) v = uint8_t(40 + rng() % 150);
  b.x = b.g;
  qds::SolverTables t;
  ASSERT_EQ(qds::BuildSolverTables(b.R(), w, h, 0, &t), 0);
  qds::LineSolve(t, b.G(), b.X());
  // Independent 1-D solve along a line through the run's cells; g outside at both ends.
  auto solve1d = [&](std::vector<double> g) {  // g[0], g[n+1] boundary
    const int n = int(g.size()) - 2;
    std::vector<double> a(n);
    if (n == 1) {
      a[0] = g[0] + g[2];
    } else {
      a[0] = g[0] + (g[1] - g[2]);
      for (int k = 1; k < n - 1; ++k) a[k] = 2 * g[k + 1] - g[k] - g[k + 2];
      a[n - 1] = g[n + 1] + (g[n] - g[n - 1]);
    }
    // Thomas algorithm on the tridiagonal (−1, 2, −1).
    std::vector<double> c(n), d(n), z(n);
    for (int k = 0; k < n; ++k) {
      const double denom = 2 + (k ? c[k - 1] : 0);
      c[k] = -1 / denom;
      d[k] = (a[k] + (k ? d[k - 1] : 0)) / denom;
    }
    z[n - 1] = d[n - 1];
    for (int k = n - 2; k >= 0; --k) z[k] = d[k] - c[k] * z[k + 1];
    return z;
  };
  std::vector<double> col(size_t(w) * h, 0);
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < h;) {
      if (!b.in(i, j)) {
        ++j;
        continue;
      }
      int e = j;
      while (e < h && b.in(i, e)) ++e;
      std::vector<double> g;
      for (int k = j - 1; k <= e; ++k) g.push_back(b.gv(i, k));
      const auto z = solve1d(g);
      for (int k = j; k < e; ++k) col[size_t(k) * w + i] = std::clamp(std::floor(z[k - j]), 0.0, 255.0);
      j = e;
    }
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w;) {
      if (!b.in(i, j)) {
        EXPECT_EQ(b.xv(i, j), b.gv(i, j));
        ++i;
        continue;
      }
      int e = i;
      while (e < w && b.in(e, j)) ++e;
      std::vector<double> g;
      for (int k = i - 1; k <= e; ++k) g.push_back(b.gv(k, j));
      const auto z = solve1d(g);
      for (int k = i; k < e; ++k) {
        const double expect = std::clamp(std::floor((std::floor(z[k - i]) + col[size_t(j) * w + k]) / 2), 0.0, 255.0);
        EXPECT_NEAR(b.xv(k, j), expect, 1.01) << k << "," << j;
      }
      i = e;
    }
}

// Disc regions: the two-level solve stays close to the single-level one.
TEST(QdsSolver, TwoLevelIsCloseToSingleLevel) {
  std::mt19937 rng(9);
  for (const int rad : {3, 6, 11, 17}) {
    const int w = 2 * rad + 3, h = w;
    Box b(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int dx = i - w / 2, dy = j - h / 2;
        b.region[size_t(j) * w + i] = dx * dx + dy * dy <= rad * rad ? 255 : 0;
      }
    for (int j = 0; j < h + 2; ++j)
      for (int i = 0; i < w + 2; ++i)
        b.g[size_t(j) * (w + 2) + i] = uint8_t(90 + i - j / 2 + 6 * std::sin(i * 0.3) + rng() % 3);
    b.x = b.g;
    Box single = b;
    ASSERT_EQ(qds::SolvePoisson(nullptr, single.G(), single.R(), w, h, 100, single.X()), 0);
    qds::TwoLevel two;
    ASSERT_EQ(qds::BuildTwoLevel(b.R(), w, h, 50, &two), 0);
    ASSERT_EQ(qds::SolveTwoLevel(two, b.G(), 50, b.X()), 0);
    int worst = 0;
    for (size_t k = 0; k < b.x.size(); ++k) worst = std::max(worst, std::abs(int(b.x[k]) - single.x[k]));
    // The coarse grid sees the guidance's slope over two pixels, so the two solves part by a few
    // levels on sloped guidance (none on flat guidance).
    EXPECT_LE(worst, 3) << "radius " << rad;
  }
}

TEST(QdsSolver, TwoLevelTilesAndEmptyCoarseGrid) {
  // 5 × 5 full region: tiles (0,0), (1,0), (0,1), (1,1) are interior; the band is the outer ring.
  Box b(5, 5);
  std::fill(b.region.begin(), b.region.end(), 1);
  qds::TwoLevel two;
  ASSERT_EQ(qds::BuildTwoLevel(b.R(), 5, 5, 50, &two), 0);
  EXPECT_EQ(two.tiles.size(), 4u);
  EXPECT_EQ(two.cw, 3);
  int band = 0;
  for (uint8_t v : two.fine_map) band += v != 0;
  EXPECT_EQ(band, 9);  // row 4 and column 4
  // No pixel at an even row and an even column: empty coarse region.
  Box odd(4, 4);
  odd.region[size_t(1) * 4 + 1] = 1;
  odd.region[size_t(1) * 4 + 3] = 1;
  EXPECT_EQ(qds::BuildTwoLevel(odd.R(), 4, 4, 50, &two), qds::kEmpty);
}

TEST(QdsSolver, FeatherAlphaRampsAcrossTheBand) {
  const int w = 21, h = 21;
  Box b(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int dx = i - 10, dy = j - 10;
      b.region[size_t(j) * w + i] = dx * dx + dy * dy <= 100 ? 255 : 0;
    }
  std::vector<uint8_t> alpha;
  ASSERT_EQ(qds::BuildFeatherAlpha(b.R(), w, h, 3, 6, &alpha), 0);
  auto a = [&](int i, int j) { return int(alpha[size_t(j + 1) * (w + 2) + i + 1]); };
  // Along the middle row from the left edge of the disc inwards: monotone, low at the edge, 255 deep inside.
  int prev = -1;
  for (int i = 0; i <= 10; ++i) {
    EXPECT_GE(a(i, 10), prev) << i;
    prev = a(i, 10);
  }
  EXPECT_LT(a(0, 10), 128);
  EXPECT_EQ(a(10, 10), 255);
  EXPECT_EQ(a(10, 0) < 128, true);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (!b.in(i, j)) {
        EXPECT_EQ(a(i, j), 0);
      }
}

TEST(QdsSolver, MarkedBorderGetsNoBand) {
  // A 6 × 4 region filling its box which equals the clip: every run ends on a mark, so no band.
  Box b(6, 4);
  std::fill(b.region.begin(), b.region.end(), 255);
  qds::MarkBorderRuns(b.R(), {0, 0, 6, 4}, {0, 0, 6, 4});
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) {
      const bool edge = i == 0 || i == 5 || j == 0 || j == 3;
      EXPECT_EQ(b.region[size_t(j) * 6 + i], edge ? 2 : 255) << i << "," << j;
    }
  std::vector<uint8_t> band(24);
  qds::MarkFeatherBand(b.R(), 6, 4, 1, Plane{band.data(), 6});
  for (uint8_t v : band) EXPECT_EQ(v, 0);
  std::vector<uint8_t> alpha;
  EXPECT_EQ(qds::BuildFeatherAlpha(b.R(), 6, 4, 1, 2, &alpha), qds::kEmpty);
  // Only the left edge shared: column 0 is marked in its middle rows, whose row runs then get
  // no band at their left end.
  Box c(6, 4);
  std::fill(c.region.begin(), c.region.end(), 255);
  qds::MarkBorderRuns(c.R(), {0, 0, 6, 4}, {0, -5, 99, 99});
  qds::MarkFeatherBand(c.R(), 6, 4, 1, Plane{band.data(), 6});
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) {
      const bool expect = j == 0 || j == 3 || i == 5;
      EXPECT_EQ(band[size_t(j) * 6 + i] != 0, expect) << i << "," << j;
    }
}

}  // namespace

namespace {

// The line solve's 21.11 steps along one run, transcribed: right-hand sides from the guidance
// values g(-1) .. g(n), then the forward and backward sweeps with truncating division.
std::vector<int64_t> QdsTestRunSolve(const std::vector<int64_t> &g) {
  const int64_t n = int64_t(g.size()) - 2;
  std::vector<int64_t> a(static_cast<size_t>(n)), f(a), z(a);
  auto G = [&](int64_t i) { return g[size_t(i + 1)]; };
  if (n == 1) {
    a[0] = G(-1) + G(1);
  } else {
    a[0] = G(-1) + (G(0) - G(1));
    for (int64_t k = 1; k < n - 1; ++k) a[size_t(k)] = 2 * G(k) - G(k - 1) - G(k + 1);
    a[size_t(n - 1)] = G(n) + (G(n - 1) - G(n - 2));
  }
  f[0] = a[0] * 2048;
  for (int64_t k = 1; k < n; ++k) f[size_t(k)] = a[size_t(k)] * 2048 + (f[size_t(k - 1)] * k) / (k + 1);
  z[size_t(n - 1)] = (f[size_t(n - 1)] * n) / (n + 1);
  for (int64_t k = n - 2; k >= 0; --k) z[size_t(k)] = ((k + 1) * (f[size_t(k)] + z[size_t(k + 1)])) / (k + 2);
  return z;
}

// The whole line solve over a box, from the steps: columns written, rows averaged in.
std::vector<uint8_t> QdsTestLineSolve(Box b) {
  std::vector<uint8_t> x = b.g;
  auto X = [&](int i, int j) -> uint8_t & { return x[size_t(j + 1) * (b.w + 2) + i + 1]; };
  auto clamp = [](int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); };
  for (int i = 0; i < b.w; ++i)
    for (int j = 0; j < b.h;) {
      if (!b.in(i, j)) { ++j; continue; }
      int e = j;
      while (e < b.h && b.in(i, e)) ++e;
      std::vector<int64_t> g;
      for (int k = j - 1; k <= e; ++k) g.push_back(b.gv(i, k));
      const auto z = QdsTestRunSolve(g);
      for (int k = j; k < e; ++k) X(i, k) = clamp(z[size_t(k - j)] >> 11);
      j = e;
    }
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w;) {
      if (!b.in(i, j)) { ++i; continue; }
      int e = i;
      while (e < b.w && b.in(e, j)) ++e;
      std::vector<int64_t> g;
      for (int k = i - 1; k <= e; ++k) g.push_back(b.gv(k, j));
      const auto z = QdsTestRunSolve(g);
      for (int k = i; k < e; ++k) X(k, j) = clamp(((z[size_t(k - i)] >> 11) + X(k, j)) >> 1);
      i = e;
    }
  return x;
}

// Long runs (up to 60 pixels) with curved guidance, byte for byte against the transcription.
TEST(QdsSolver, LineSolveMatchesTheFixedPointSteps) {
  std::mt19937 rng(21);
  for (const auto [w, h] : {std::pair{60, 3}, std::pair{4, 60}, std::pair{37, 29}}) {
    SCOPED_TRACE(w);
    Box b(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) b.region[size_t(j) * w + i] = rng() % 11 != 0;
    for (int j = 0; j < h + 2; ++j)
      for (int i = 0; i < w + 2; ++i) {
        const double u = (i - w / 2.0) / (w + 2), v = (j - h / 2.0) / (h + 2);
        b.g[size_t(j) * (w + 2) + i] = uint8_t(std::clamp(240 - 700 * (u * u + v * v) + int(rng() % 7), 0.0, 255.0));
      }
    b.x = b.g;
    qds::SolverTables t;
    ASSERT_EQ(qds::BuildSolverTables(b.R(), w, h, 0, &t), 0);
    qds::LineSolve(t, b.G(), b.X());
    EXPECT_EQ(b.x, QdsTestLineSolve(b));
  }
}

// A one-pixel region whose conjugate gradient lands on the exact answer in one step (residual
// 0): that answer stands, the line solve (which rounds each half down) does not replace it.
TEST(QdsSolver, ExactFirstStepIsKept) {
  Box b(3, 3);
  b.region[4] = 1;
  std::fill(b.g.begin(), b.g.end(), 0);
  // Neighbours left 0, right 3, up 0, down 1: the mean is exactly 1; the line solve gives
  // ((3 / 2) + (1 / 2)) / 2 = 0.
  b.g[2 * 5 + 3] = 3, b.g[3 * 5 + 2] = 1;
  b.x = b.g;
  ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), 3, 3, 50, b.X()), 0);
  EXPECT_EQ(b.xv(1, 1), 1);
  EXPECT_EQ(QdsTestLineSolve(b)[2 * 5 + 2], 0);
}

// An isolated pair of region pixels, A bright among bright outside neighbours, B dark among
// dark ones, started from the swapped values: the first residuals are +-1275 levels and the
// first operator product (4 x 1275 + 1275 in 13.19) overflows 32 bits, so the conjugate
// gradient breaks down and the line solve writes X from the guidance alone.
TEST(QdsSolver, BreakdownFallsBackToTheLineSolve) {
  struct Case {
    int w, h, ax, ay, bx, by;  // box, pixel A, pixel B (4-neighbours)
  };
  for (const Case &c : {Case{2, 1, 0, 0, 1, 0}, Case{1, 2, 0, 1, 0, 0}, Case{7, 5, 3, 2, 4, 2}}) {
    SCOPED_TRACE(c.w);
    Box b(c.w, c.h);
    b.region[size_t(c.ay) * c.w + c.ax] = 1, b.region[size_t(c.by) * c.w + c.bx] = 1;
    auto G = [&](int i, int j) -> uint8_t & { return b.g[size_t(j + 1) * (c.w + 2) + i + 1]; };
    std::fill(b.g.begin(), b.g.end(), 128);
    G(c.ax, c.ay) = 255, G(c.bx, c.by) = 0;
    const int nb[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto &d : nb) {
      if (!b.in(c.ax + d[0], c.ay + d[1])) G(c.ax + d[0], c.ay + d[1]) = 255;
      if (!b.in(c.bx + d[0], c.by + d[1])) G(c.bx + d[0], c.by + d[1]) = 0;
    }
    b.x = b.g;
    b.x[size_t(c.ay + 1) * (c.w + 2) + c.ax + 1] = 0, b.x[size_t(c.by + 1) * (c.w + 2) + c.bx + 1] = 255;
    qds::SolverTables t;
    ASSERT_EQ(qds::BuildSolverTables(b.R(), c.w, c.h, 50, &t), 0);
    std::vector<int16_t> rhs(size_t(t.count()));
    std::vector<int32_t> x0(size_t(t.count()));
    for (int p = 0; p < t.count(); ++p) {
      const int i = t.px[p], j = t.py[p];
      int sum = 0;
      for (const auto &d : nb) {
        const int qi = i + d[0], qj = j + d[1];
        sum += b.in(qi, qj) ? b.gv(i, j) - b.gv(qi, qj) : b.gv(qi, qj);
      }
      rhs[size_t(p)] = int16_t(sum);
      x0[size_t(p)] = int32_t(b.xv(i, j)) << 19;
    }
    ASSERT_EQ(qds::ConjugateGradient(t, rhs, &x0, 50), qds::kBreakdown);
    const std::vector<uint8_t> expected = QdsTestLineSolve(b);
    ASSERT_EQ(qds::SolvePoisson(nullptr, b.G(), b.R(), c.w, c.h, 50, b.X()), 0);
    EXPECT_EQ(b.x, expected);
  }
}

}  // namespace
