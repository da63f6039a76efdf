// Shape-model maths of the alignment trainer against slow references: the similarity fit
// against a search over turn and scale, Procrustes means that undo known similarities, and the
// eigen decomposition against power iteration with deflation; the stiffened model through the
// engine's own model and projection, and the offset across a contour against a rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fa_internal.h"
#include "fa_shape_train.h"
#include "fa_stages.h"
#include "fa_swap_tables.h"
#include "fa_test_pool.h"

namespace tr = lumetta::train;

namespace {

double Residual(const tr::Shape2 &a, const tr::Shape2 &b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i].x - b[i].x) * (a[i].x - b[i].x) + (a[i].y - b[i].y) * (a[i].y - b[i].y);
  return s;
}

tr::Shape2 RandomShape(std::mt19937 &rng, int n) {
  std::uniform_real_distribution<double> u(-50, 50);
  tr::Shape2 s(static_cast<size_t>(n));
  for (auto &p : s) p = {u(rng), u(rng)};
  return s;
}

// Least squares by brute force: for each turn and scale on a fine grid the best shift is the
// difference of the centroids; the grid's best is refined by halving steps.
double SlowBestResidual(const tr::Shape2 &from, const tr::Shape2 &to) {
  double best = 1e300, bt = 0, bs = 1;
  auto eval = [&](double turn, double scale) {
    tr::Shape2 m(from.size());
    double cx = 0, cy = 0, tx = 0, ty = 0;
    for (size_t i = 0; i < from.size(); ++i) {
      m[i] = {scale * (std::cos(turn) * from[i].x - std::sin(turn) * from[i].y),
              scale * (std::sin(turn) * from[i].x + std::cos(turn) * from[i].y)};
      cx += m[i].x, cy += m[i].y, tx += to[i].x, ty += to[i].y;
    }
    const double n = double(from.size());
    for (auto &p : m) p.x += (tx - cx) / n, p.y += (ty - cy) / n;
    return Residual(m, to);
  };
  for (int i = 0; i < 720; ++i)
    for (int j = 1; j <= 60; ++j) {
      const double t = i * M_PI / 360, s = j * 0.05, r = eval(t, s);
      if (r < best) best = r, bt = t, bs = s;
    }
  for (double dt = M_PI / 720, ds = 0.025; dt > 1e-9; dt /= 2, ds /= 2)
    for (int k = 0; k < 8; ++k)
      for (double a : {-dt, 0.0, dt})
        for (double b : {-ds, 0.0, ds}) {
          const double r = eval(bt + a, bs + b);
          if (r < best) best = r, bt += a, bs += b;
        }
  return best;
}

TEST(FaShapeTrain, SimilarityFitIsTheLeastSquaresOne) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 6; ++trial) {
    const tr::Shape2 a = RandomShape(rng, 7);
    // A known similarity plus noise.
    const tr::Similarity2 t{0.8 * std::cos(0.3 * trial), 0.8 * std::sin(0.3 * trial) + 0.1, 12.5 - trial, -4.0 + trial};
    tr::Shape2 b = tr::Apply(t, a);
    std::normal_distribution<double> noise(0, 2.0);
    for (auto &p : b) p.x += noise(rng), p.y += noise(rng);
    const tr::Similarity2 fit = tr::FitSimilarity2(a, b);
    const double fast = Residual(tr::Apply(fit, a), b), slow = SlowBestResidual(a, b);
    EXPECT_NEAR(fast, slow, 1e-6 * std::max(1.0, slow)) << trial;
    EXPECT_LE(fast, slow + 1e-9);
  }
  // Worked value: a unit square onto its double turned a quarter and shifted by (3, 4).
  const tr::Shape2 sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, to = {{3, 4}, {3, 6}, {1, 6}, {1, 4}};
  const tr::Similarity2 f = tr::FitSimilarity2(sq, to);
  EXPECT_NEAR(f.a, 0, 1e-12);
  EXPECT_NEAR(f.b, 2, 1e-12);
  EXPECT_NEAR(f.tx, 3, 1e-12);
  EXPECT_NEAR(f.ty, 4, 1e-12);
}

TEST(FaShapeTrain, ProcrustesUndoesSimilaritiesAndKeepsTheMeanNormalised) {
  std::mt19937 rng(5);
  const tr::Shape2 base = RandomShape(rng, 9);
  std::vector<tr::Shape2> shapes;
  std::uniform_real_distribution<double> turn(-1.0, 1.0), scale(0.5, 2.0), shift(-30, 30);
  for (int k = 0; k < 12; ++k) {
    const double a = turn(rng), s = scale(rng);
    shapes.push_back(tr::Apply({s * std::cos(a), s * std::sin(a), shift(rng), shift(rng)}, base));
  }
  std::vector<tr::Shape2> aligned;
  const tr::Shape2 mean = tr::Procrustes(shapes, &aligned);
  double cx = 0, cy = 0, ss = 0;
  for (const auto &p : mean) cx += p.x, cy += p.y;
  for (const auto &p : mean) ss += (p.x - cx / 9) * (p.x - cx / 9) + (p.y - cy / 9) * (p.y - cy / 9);
  EXPECT_NEAR(cx, 0, 1e-9);
  EXPECT_NEAR(cy, 0, 1e-9);
  EXPECT_NEAR(ss, 1, 1e-9);
  // Copies of one shape align onto one another exactly, and the mean is that shape.
  for (const auto &s : aligned) EXPECT_LT(Residual(s, mean), 1e-18);
  EXPECT_LT(SlowBestResidual(base, mean), 1e-10);
  // The mean keeps the first shape's orientation: the fit from it onto the mean has no turn.
  const tr::Similarity2 f = tr::FitSimilarity2(shapes[0], mean);
  EXPECT_NEAR(f.b, 0, 1e-9);
  EXPECT_GT(f.a, 0);
}

// Largest eigenpairs by power iteration with deflation.
void SlowEigen(std::vector<double> a, int n, int count, std::vector<double> *values, std::vector<std::vector<double>> *vecs) {
  for (int k = 0; k < count; ++k) {
    std::vector<double> v(static_cast<size_t>(n), 1.0);
    for (int i = 0; i < n; ++i) v[size_t(i)] += 0.01 * i;
    double lambda = 0;
    for (int it = 0; it < 20000; ++it) {
      std::vector<double> w(static_cast<size_t>(n), 0.0);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) w[size_t(r)] += a[size_t(r) * n + c] * v[size_t(c)];
      double norm = 0;
      for (double x : w) norm += x * x;
      norm = std::sqrt(norm);
      for (int i = 0; i < n; ++i) v[size_t(i)] = w[size_t(i)] / norm;
      lambda = norm;
    }
    values->push_back(lambda);
    vecs->push_back(v);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) a[size_t(r) * n + c] -= lambda * v[size_t(r)] * v[size_t(c)];
  }
}

TEST(FaShapeTrain, EigenDecompositionMatchesPowerIteration) {
  std::mt19937 rng(9);
  const int n = 8;
  // A covariance of random data: symmetric, positive semi-definite, distinct eigenvalues.
  std::vector<double> a(size_t(n) * n, 0.0);
  std::normal_distribution<double> g(0, 1);
  for (int s = 0; s < 40; ++s) {
    std::vector<double> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[size_t(i)] = g(rng) * (i + 1);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) a[size_t(r) * n + c] += x[size_t(r)] * x[size_t(c)] / 40;
  }
  std::vector<double> values, vectors, slowValues;
  std::vector<std::vector<double>> slowVectors;
  tr::SymmetricEigen(a, n, &values, &vectors);
  SlowEigen(a, n, 4, &slowValues, &slowVectors);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(values[size_t(k)], slowValues[size_t(k)], 1e-6 * slowValues[0]) << k;
    double dot = 0;
    for (int r = 0; r < n; ++r) dot += vectors[size_t(r) * n + k] * slowVectors[size_t(k)][size_t(r)];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6) << k;
  }
  for (int k = 1; k < n; ++k) EXPECT_GE(values[size_t(k) - 1], values[size_t(k)]);
  // Worked value: [[2, 1], [1, 2]] has eigenvalues 3 and 1 with vectors (1, 1) and (1, -1) / sqrt 2.
  tr::SymmetricEigen({2, 1, 1, 2}, 2, &values, &vectors);
  EXPECT_NEAR(values[0], 3, 1e-12);
  EXPECT_NEAR(values[1], 1, 1e-12);
  EXPECT_NEAR(std::fabs(vectors[0]), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(vectors[0] * vectors[2], 0.5, 1e-12);  // both entries of the first vector alike
}

TEST(FaShapeTrain, ShapeModelHoldsTheVarianceInStoredOrder) {
  // Shapes of three points that vary only in one coordinate (stored row: x of points 0-2, then y
  // of points 0-2) by +-d: one mode, eigenvalue d^2 (the mean square deviation), its vector that
  // row; a second coordinate varying by +-1 independently gives the second mode, eigenvalue 1.
  const tr::Shape2 mean = {{0, 0}, {10, 0}, {5, 8}};
  const struct {
    int row, second;
    double d;
  } cases[] = {{4, 0, 2.0}, {0, 5, 3.0}, {2, 1, 1.5}, {5, 3, 2.5}};
  for (const auto &c : cases) {
    std::vector<tr::Shape2> shapes;
    for (int k = 0; k < 4; ++k) {
      tr::Shape2 s = mean;
      const double a = (k % 2 ? 1 : -1) * c.d, b = (k / 2 ? 1 : -1) * 1.0;
      double *coord[6] = {&s[0].x, &s[1].x, &s[2].x, &s[0].y, &s[1].y, &s[2].y};
      *coord[c.row] += a;
      *coord[c.second] += b;
      shapes.push_back(s);
    }
    const fatables::ShapeModel m = tr::ShapeModelFrom(shapes, mean, 3);
    ASSERT_EQ(m.mean.size(), 6u);
    ASSERT_EQ(m.eigenvalues.size(), 3u);
    ASSERT_EQ(m.eigenvectors.size(), 18u);
    EXPECT_FLOAT_EQ(m.mean[2], 10);
    EXPECT_NEAR(m.eigenvalues[0], c.d * c.d, 1e-5) << c.row;
    EXPECT_NEAR(m.eigenvalues[1], 1, 1e-5) << c.row;
    EXPECT_NEAR(m.eigenvalues[2], 0, 1e-5) << c.row;
    for (int r = 0; r < 6; ++r) {
      EXPECT_NEAR(std::fabs(m.eigenvectors[size_t(r) * 3]), r == c.row ? 1.0 : 0.0, 1e-5) << c.row << " " << r;
      EXPECT_NEAR(std::fabs(m.eigenvectors[size_t(r) * 3 + 1]), r == c.second ? 1.0 : 0.0, 1e-5) << c.row << " " << r;
    }
  }
}

}  // namespace

// A stiffer stage-1 model: the engine's model built from the scaled tables keeps the mean and the
// modes and clamps every mode at 1.2 times the square root of the scaled eigenvalue, so a shape far
// out along the first mode comes back that far along it and no farther.
TEST(FaShapeTrain, StiffenedStageOneModelClampsAtTheScaledLimits) {
  for (double factor : {0.25, 0.5, 1.0}) {
    fatables::Tables t = fatables::Untrained();
    const fatables::ShapeModel before = t.stage1Shape;
    tr::ScaleVariance(&t.stage1Shape, factor);
    ASSERT_TRUE(fa_swap::Load(fatables::WriteBlob(t)));
    const std::vector<uint8_t> config = fatables::WriteConfig(t);
    FaTestPool pool(64u << 20);
    FaModel *model = FA_CreateStage1Model(pool.handle, config.data(), config.size());
    ASSERT_NE(model, nullptr);
    FaShapeModel *m = model->stage1.shapeModel;
    const int n = m->n, modes = m->m;
    ASSERT_EQ(size_t(modes), before.eigenvalues.size());
    for (int k = 0; k < modes; ++k) {
      const double limit = 1.2 * std::sqrt(factor * double(before.eigenvalues[size_t(k)]));
      EXPECT_NEAR(m->upper[k], limit, 1e-3 * limit + 1e-6) << factor << " mode " << k;
      EXPECT_NEAR(m->lower[k], -limit, 1e-3 * limit + 1e-6) << factor << " mode " << k;
    }
    for (int i = 0; i < 2 * n; ++i) {
      EXPECT_EQ(m->mean->points[i / 2].x, before.mean[size_t(i / 2) * 2]);
      EXPECT_EQ(m->mean->points[i / 2].y, before.mean[size_t(i / 2) * 2 + 1]);
      for (int k = 0; k < modes; ++k) EXPECT_EQ(m->rows[i][k], before.eigenvectors[size_t(i) * modes + k]);
    }
    // Five standard deviations out along mode 0, in the model's frame.
    const double sd0 = std::sqrt(double(before.eigenvalues[0]));
    ASSERT_GT(sd0, 0);
    FaShape *s = fa_shapeCreate(pool.handle, n);
    for (int i = 0; i < n; ++i)
      s->points[i] = {float(m->mean->points[i].x + 5 * sd0 * m->rows[i][0]),
                      float(m->mean->points[i].y + 5 * sd0 * m->rows[n + i][0])};
    fa_projectToModel(m, s, nullptr, modes, 1.0f);
    const double kept = 1.2 * std::sqrt(factor) * sd0;
    double worst = 0;
    for (int i = 0; i < n; ++i) {
      worst = std::max(worst, std::fabs(s->points[i].x - (m->mean->points[i].x + kept * m->rows[i][0])));
      worst = std::max(worst, std::fabs(s->points[i].y - (m->mean->points[i].y + kept * m->rows[n + i][0])));
    }
    EXPECT_LT(worst, 2e-3 * kept + 1e-3) << factor;
    fa_shapeFree(pool.handle, &s);
    FA_ReleaseStage1Model(&model, pool.handle);
  }
}

// The offset across a contour: its distance from the chord's line, against the offset turned into
// the chord's own axes by an explicit rotation.
TEST(FaShapeTrain, OffsetAcrossTheContourChord) {
  struct Case {
    tr::Pt2 a, b;
    double dx, dy, across;
  };
  const Case cases[] = {
      {{0, 0}, {4, 0}, 3, 0, 0},        // along a level chord
      {{0, 0}, {4, 0}, 0, -2, 2},       // straight across it
      {{1, 1}, {1, 5}, 3, 7, 3},        // upright chord
      {{0, 0}, {3, 4}, -4, 3, 5},       // across a slanted chord
      {{0, 0}, {3, 4}, 3, 4, 0},        // along it
      {{2, 2}, {2, 2}, 3, 4, 5},        // no chord: the offset's length
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(tr::AcrossContour(c.a, c.b, c.dx, c.dy), c.across, 1e-12);
    const double ang = std::atan2(c.b.y - c.a.y, c.b.x - c.a.x);
    if (c.a.x != c.b.x || c.a.y != c.b.y) {
      EXPECT_NEAR(tr::AcrossContour(c.a, c.b, c.dx, c.dy), std::fabs(-std::sin(ang) * c.dx + std::cos(ang) * c.dy), 1e-12);
    }
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-9, 9);
  for (int k = 0; k < 200; ++k) {
    const tr::Pt2 a{u(rng), u(rng)}, b{u(rng), u(rng)};
    const double dx = u(rng), dy = u(rng), ang = std::atan2(b.y - a.y, b.x - a.x);
    EXPECT_NEAR(tr::AcrossContour(a, b, dx, dy), std::fabs(-std::sin(ang) * dx + std::cos(ang) * dy), 1e-9);
  }
}
