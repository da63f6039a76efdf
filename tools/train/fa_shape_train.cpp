/*
 * Turns labelled point shapes into a stored shape model. The path is Procrustes, which aligns the
 * shapes on a common mean, then PlaceInFrame, which moves mean and shapes into the target's units,
 * then ShapeModelFrom, which takes principal components of what variation is left. FitSimilarity2
 * does the fitting for the first two steps and SymmetricEigen the decomposition for the last.
 * Placement has to come before the model is built, because the eigenvalues are variances in the
 * units of the shapes passed in. Nothing is kept between calls.
 */
#include "fa_shape_train.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumetta::train {

// Closed form: with both centroids removed, a is the summed dot product and b the summed cross
// product, each over the squared size of `from`. A unit square onto its double turned a quarter
// gives sxx = 2, sa = 0, sb = 4, so a = 0 and b = 2. Needs at least one point, and as many in `to`
// as in `from`.
Similarity2 FitSimilarity2(const Shape2 &from, const Shape2 &to) {
  const size_t n = from.size();
  double fx = 0, fy = 0, tx = 0, ty = 0;
  for (size_t i = 0; i < n; ++i) fx += from[i].x, fy += from[i].y, tx += to[i].x, ty += to[i].y;
  fx /= double(n), fy /= double(n), tx /= double(n), ty /= double(n);
  double sxx = 0, sa = 0, sb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ux = from[i].x - fx, uy = from[i].y - fy, vx = to[i].x - tx, vy = to[i].y - ty;
    sxx += ux * ux + uy * uy;
    sa += ux * vx + uy * vy;
    sb += ux * vy - uy * vx;
  }
  Similarity2 t;
  // Coinciding points keep a = 1, b = 0, which leaves a plain shift between the centroids.
  if (sxx > 0) t.a = sa / sxx, t.b = sb / sxx;
  t.tx = tx - (t.a * fx - t.b * fy);
  t.ty = ty - (t.b * fx + t.a * fy);
  return t;
}

Shape2 Apply(const Similarity2 &t, const Shape2 &s) {
  Shape2 out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = t(s[i]);
  return out;
}

namespace {

// Centred at the origin with unit root-sum-square size.
Shape2 Normalised(const Shape2 &s) {
  double cx = 0, cy = 0;
  for (const Pt2 &p : s) cx += p.x, cy += p.y;
  cx /= double(s.size()), cy /= double(s.size());
  double ss = 0;
  for (const Pt2 &p : s) ss += (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
  const double k = ss > 0 ? 1 / std::sqrt(ss) : 1;
  Shape2 out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = {(s[i].x - cx) * k, (s[i].y - cy) * k};
  return out;
}

}  // namespace

// Needs at least one shape, all with the same number of points in the same order.
Shape2 Procrustes(const std::vector<Shape2> &shapes, std::vector<Shape2> *aligned, int iterations) {
  const Shape2 reference = Normalised(shapes.front());
  Shape2 mean = reference;
  aligned->assign(shapes.size(), {});
  for (int it = 0; it < iterations; ++it) {
    // A plain sum is enough, since Normalised removes the count along with the scale.
    Shape2 sum(mean.size());
    for (size_t k = 0; k < shapes.size(); ++k) {
      (*aligned)[k] = Apply(FitSimilarity2(shapes[k], mean), shapes[k]);
      for (size_t i = 0; i < mean.size(); ++i) sum[i].x += (*aligned)[k][i].x, sum[i].y += (*aligned)[k][i].y;
    }
    // The new mean, normalised and turned back onto the reference so that it cannot drift.
    Shape2 next = Normalised(sum);
    Similarity2 t = FitSimilarity2(next, reference);
    const double s = std::hypot(t.a, t.b);
    t.a /= s, t.b /= s, t.tx = 0, t.ty = 0;
    mean = Apply(t, next);
  }
  // The loop fitted the shapes to the mean before its last update, so they are fitted again to the
  // one returned.
  for (size_t k = 0; k < shapes.size(); ++k) (*aligned)[k] = Apply(FitSimilarity2(shapes[k], mean), shapes[k]);
  return mean;
}

void SymmetricEigen(std::vector<double> a, int n, std::vector<double> *values, std::vector<double> *vectors) {
  std::vector<double> v(size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) v[size_t(i) * n + i] = 1;
  auto A = [&](int r, int c) -> double & { return a[size_t(r) * n + c]; };
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0, diag = 0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) (r == c ? diag : off) += A(r, c) * A(r, c);
    if (off <= 1e-22 * std::max(diag, 1e-300)) break;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = A(p, q);
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (A(q, q) - A(p, p)) / (2 * apq);
        // The smaller root of t^2 + 2 theta t - 1 = 0, so the turn that zeroes A(p, q) is at most
        // 45 degrees. For [[2, 1], [1, 2]] theta = 0 and t = 1, leaving 1 and 3 on the diagonal.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {  // columns p and q
          const double akp = A(k, p), akq = A(k, q);
          A(k, p) = c * akp - s * akq;
          A(k, q) = s * akp + c * akq;
        }
        // Works on the result of the column pass; both together keep the matrix symmetric and its
        // eigenvalues unchanged.
        for (int k = 0; k < n; ++k) {  // rows p and q
          const double apk = A(p, k), aqk = A(q, k);
          A(p, k) = c * apk - s * aqk;
          A(q, k) = s * apk + c * aqk;
        }
        // Accumulates the rotations, so column k of v ends as the eigenvector of A(k, k).
        for (int k = 0; k < n; ++k) {
          const double vkp = v[size_t(k) * n + p], vkq = v[size_t(k) * n + q];
          v[size_t(k) * n + p] = c * vkp - s * vkq;
          v[size_t(k) * n + q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Only indices are sorted, so each value and its column of v stay paired.
  std::stable_sort(order.begin(), order.end(), [&](int i, int j) { return A(i, i) > A(j, j); });
  values->resize(size_t(n));
  vectors->assign(size_t(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    (*values)[size_t(k)] = A(order[size_t(k)], order[size_t(k)]);
    for (int r = 0; r < n; ++r) (*vectors)[size_t(r) * n + k] = v[size_t(r) * n + order[size_t(k)]];
  }
}

fatables::ShapeModel ShapeModelFrom(const std::vector<Shape2> &aligned, const Shape2 &mean, int modes) {
  const int n = int(mean.size()), d = 2 * n;
  std::vector<double> cov(static_cast<size_t>(d) * d, 0.0), dev(static_cast<size_t>(d));
  for (const Shape2 &s : aligned) {
    for (int i = 0; i < n; ++i) dev[size_t(i)] = s[size_t(i)].x - mean[size_t(i)].x, dev[size_t(n + i)] = s[size_t(i)].y - mean[size_t(i)].y;
    for (int r = 0; r < d; ++r)
      for (int c = r; c < d; ++c) cov[size_t(r) * d + c] += dev[size_t(r)] * dev[size_t(c)];
  }
  for (int r = 0; r < d; ++r)
    for (int c = r; c < d; ++c) {
      cov[size_t(r) * d + c] /= double(aligned.size());
      cov[size_t(c) * d + r] = cov[size_t(r) * d + c];
    }
  std::vector<double> values, vectors;
  SymmetricEigen(cov, d, &values, &vectors);
  fatables::ShapeModel m;
  // The mean is stored as x, y pairs, unlike the eigenvector rows, which hold every x before the
  // first y.
  for (const Pt2 &p : mean) m.mean.push_back(float(p.x)), m.mean.push_back(float(p.y));
  for (int k = 0; k < modes; ++k) {
    // Rounding can leave a vanishing eigenvalue slightly negative, and float rounding can break
    // the order of two almost equal ones.
    float v = float(std::max(0.0, k < d ? values[size_t(k)] : 0.0));
    if (k > 0) v = std::min(v, m.eigenvalues.back());
    m.eigenvalues.push_back(v);
  }
  // Modes beyond the d available keep zero columns and zero eigenvalues.
  m.eigenvectors.assign(size_t(d) * size_t(modes), 0.0f);
  for (int r = 0; r < d; ++r)
    for (int k = 0; k < modes && k < d; ++k) m.eigenvectors[size_t(r) * modes + k] = float(vectors[size_t(r) * d + k]);
  return m;
}

void PlaceInFrame(const Shape2 &target, Shape2 *mean, std::vector<Shape2> *aligned) {
  // Fitted once before the mean is overwritten; sharing one transform keeps the shapes' deviations
  // consistent with the mean.
  const Similarity2 t = FitSimilarity2(*mean, target);
  *mean = Apply(t, *mean);
  for (Shape2 &s : *aligned) s = Apply(t, s);
}

// Eigenvalues are variances, so a factor of 0.25 halves the spread along each mode.
void ScaleVariance(fatables::ShapeModel *m, double factor) {
  for (float &e : m->eigenvalues) e = float(double(e) * factor);
}

// Cross product over chord length: chord (3, 4) with offset (-4, 3) gives |-16 - 9| / 5 = 5.
double AcrossContour(Pt2 a, Pt2 b, double dx, double dy) {
  const double tx = b.x - a.x, ty = b.y - a.y, n = std::hypot(tx, ty);
  if (n == 0) return std::hypot(dx, dy);
  return std::fabs(dx * ty - dy * tx) / n;
}

}  // namespace lumetta::train
