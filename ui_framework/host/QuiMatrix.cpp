// Matrix products, inverses and the affine toolkit.
#include "quindle/QuiMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace PubQuindle {

namespace {
// Multiplies, inverts and applies 3 x 3 matrices in two forms: the full QuiMatrix with a
// perspective divide, and the affine Mat3 arrays of LEMatrix. Both treat a point as a row on the
// left of the matrix, so in a product a times b, a acts first, and the translation sits in the
// third row. LEMatrix builds its divisions from InverseMatrix and MultMatrix, while
// CalcDRectBounds and CalcRectBounds run four corners through CalcPoint. Failures come back as 0,
// with the caller's output left alone.
constexpr double kPi = 3.14159265358979323846;
}  // namespace

const QuiMatrix matIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

void QuiMatrix::Multiply(const QuiMatrix &a, const QuiMatrix &b, QuiMatrix &o) {
  // The result is written entry by entry while a and b are still read, so o must be a separate
  // matrix.
  o.m11 = a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31;
  o.m12 = a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32;
  o.m13 = a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33;
  o.m21 = a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31;
  o.m22 = a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32;
  o.m23 = a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33;
  o.m31 = a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31;
  o.m32 = a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32;
  o.m33 = a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33;
}

signed char QuiMatrix::Inverse(const QuiMatrix &m, QuiMatrix &out) {
  // Without perspective the shorter inverse is enough. Scale 2 with a shift of 10 has d = 4 and
  // gives a scale of 0.5 and a shift of (0 - 10 * 2) / 4 = -5.
  if (m.m13 == 0 && m.m23 == 0 && m.m33 == 1) {
    double d = m.m11 * m.m22 - m.m21 * m.m12;
    if (d == 0 || !std::isfinite(d)) return 0;
    out = QuiMatrix{m.m22 / d, -m.m12 / d, 0, -m.m21 / d, m.m11 / d, 0,
                    (m.m32 * m.m21 - m.m31 * m.m22) / d, (m.m12 * m.m31 - m.m11 * m.m32) / d, 1};
    return 1;
  }
  double d = m.m11 * (m.m22 * m.m33 - m.m23 * m.m32) + m.m21 * (m.m32 * m.m13 - m.m12 * m.m33) +
             m.m31 * (m.m12 * m.m23 - m.m13 * m.m22);
  if (d == 0 || !std::isfinite(d)) return 0;
  out = QuiMatrix{(m.m22 * m.m33 - m.m23 * m.m32) / d, (m.m13 * m.m32 - m.m12 * m.m33) / d,
                  (m.m12 * m.m23 - m.m13 * m.m22) / d, (m.m23 * m.m31 - m.m21 * m.m33) / d,
                  (m.m11 * m.m33 - m.m13 * m.m31) / d, (m.m13 * m.m21 - m.m11 * m.m23) / d,
                  (m.m21 * m.m32 - m.m22 * m.m31) / d, (m.m12 * m.m31 - m.m11 * m.m32) / d,
                  (m.m11 * m.m22 - m.m12 * m.m21) / d};
  return 1;
}

signed char QuiMatrix::TransformPoint(DPOINT &p) const {
  double x = p.x * m11 + p.y * m21 + m31;
  double y = p.x * m12 + p.y * m22 + m32;
  double w = p.x * m13 + p.y * m23 + m33;
  if (w == 0) return 0;
  p = DPOINT{x / w, y / w};
  return 1;
}

QuiMatrix QuiTranslation(double x, double y) { return QuiMatrix{1, 0, 0, 0, 1, 0, x, y, 1}; }

// A positive angle turns the x axis towards positive y: 90 degrees take (1, 0) to (0, 1), up to
// rounding.
QuiMatrix QuiRotation(double degrees) {
  double a = degrees * kPi / 180.0;
  double c = std::cos(a), s = std::sin(a);
  return QuiMatrix{c, s, 0, -s, c, 0, 0, 0, 1};
}

namespace LEMatrix {

const Mat3 defTMap = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const DPOINT defPoint[4] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};

void LoadIdentity(Mat3 m) { std::memcpy(m, defTMap, sizeof(Mat3)); }

// Gauss-Jordan elimination with full pivoting on a row-major n x n matrix, done in a copy that
// replaces the input only on success. The inverse grows in the cells that elimination frees, so no
// second matrix is needed.
signed char InverseMatrix(double *a_in, int n) {
  if (!a_in || n < 1) return 0;
  std::unique_ptr<int[]> rows(new (std::nothrow) int[n]), cols(new (std::nothrow) int[n]);
  std::unique_ptr<double[]> a(new (std::nothrow) double[static_cast<size_t>(n) * n]);
  if (!rows || !cols || !a) return 0;
  std::copy(a_in, a_in + static_cast<size_t>(n) * n, a.get());
  auto at = [&](int r, int c) -> double & { return a[static_cast<size_t>(r) * n + c]; };
  for (int k = 0; k < n; ++k) {
    double p = 0;
    rows[k] = cols[k] = k;
    for (int i = k; i < n; ++i)
      for (int j = k; j < n; ++j)
        if (std::fabs(at(i, j)) > p) p = std::fabs(at(i, j)), rows[k] = i, cols[k] = j;
    // A pivot too small to change 1.0, about 1e-16, counts as zero whatever the scale of the other
    // entries.
    if (p + 1.0 == 1.0) return 0;  // the copy is dropped: the caller's matrix is untouched
    if (rows[k] != k)
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(rows[k], j));
    if (cols[k] != k)
      for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, cols[k]));
    at(k, k) = 1.0 / at(k, k);
    for (int j = 0; j < n; ++j)
      if (j != k) at(k, j) *= at(k, k);
    for (int i = 0; i < n; ++i)
      if (i != k)
        for (int j = 0; j < n; ++j)
          if (j != k) at(i, j) -= at(i, k) * at(k, j);
    // Column k comes last because the loop above still needs its old values.
    for (int i = 0; i < n; ++i)
      if (i != k) at(i, k) = -at(i, k) * at(k, k);
  }
  // Undoes the swaps in reverse order. Inverting exchanges the roles of rows and columns, so a
  // column swap is undone on rows and a row swap on columns.
  for (int k = n - 1; k >= 0; --k) {
    if (cols[k] != k)
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(cols[k], j));
    if (rows[k] != k)
      for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, rows[k]));
  }
  std::copy(a.get(), a.get() + static_cast<size_t>(n) * n, a_in);
  return 1;
}

// Treats both inputs as affine, reading only a[2][2] from their third columns. For a shift of 5
// followed by a scale of 2, r[2][0] is 5 * 2 = 10. The local r lets out be a or b.
void MultMatrix(Mat3 out, const Mat3 a, const Mat3 b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i) {
    double last = i == 2 ? a[2][2] : 0.0;  // row 2 carries the translation
    for (int j = 0; j < 2; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + last * b[2][j];
  }
  r[0][2] = r[1][2] = 0;
  r[2][2] = 1;
  std::memcpy(out, r, sizeof(Mat3));
}

void MultMatrix(Mat3 a, const Mat3 b) { MultMatrix(a, a, b); }

void CalcPoint(double &x, double &y, const Mat3 m) {
  double nx = x * m[0][0] + y * m[1][0] + m[2][0];
  double ny = x * m[0][1] + y * m[1][1] + m[2][1];
  x = nx;
  y = ny;
}

void CalcPoint(DPOINT &p, const Mat3 m) { CalcPoint(p.x, p.y, m); }

signed char CalcOrigin(double &x, double &y, const Mat3 m) {
  Mat3 inv;
  std::memcpy(inv, m, sizeof(Mat3));
  if (!InverseMatrix(&inv[0][0], 3)) return 0;
  CalcPoint(x, y, inv);
  return 1;
}

namespace {
void Bounds(const DPOINT (&corners)[4], const Mat3 m, DRect *out) {
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (DPOINT p : corners) {
    CalcPoint(p, m);
    l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
  }
  *out = DRect{l, t, r, b};
}
}  // namespace

signed char CalcDRectBounds(DRect *out, const Mat3 m) {
  if (!out) return 0;
  Bounds(defPoint, m, out);
  return 1;
}

signed char CalcDRectBounds(DRect *out, const DRect &in, const Mat3 m) {
  if (!out) return 0;
  const DPOINT corners[4] = {{in.left, in.top}, {in.right, in.top}, {in.right, in.bottom}, {in.left, in.bottom}};
  Bounds(corners, m, out);
  return 1;
}

// Rounds outward so the result covers the input: 1.2 to 3.1 becomes 1 to 4.
signed char DRect2Rect(RECT *out, const DRect &in) {
  if (!out) return 0;
  *out = RECT{static_cast<int32_t>(std::floor(in.left)), static_cast<int32_t>(std::floor(in.top)),
              static_cast<int32_t>(std::ceil(in.right)), static_cast<int32_t>(std::ceil(in.bottom))};
  return 1;
}

signed char CalcRectBounds(RECT *out, const Mat3 m) {
  if (!out) return 0;
  DRect d;
  CalcDRectBounds(&d, m);
  return DRect2Rect(out, d);
}

signed char CalcRectBounds(RECT *out, const RECT &in, const Mat3 m) {
  if (!out) return 0;
  DRect d;
  CalcDRectBounds(&d, DRect{double(in.left), double(in.top), double(in.right), double(in.bottom)}, m);
  return DRect2Rect(out, d);
}

namespace {
bool Invert(const Mat3 b, Mat3 inv) {
  std::memcpy(inv, b, sizeof(Mat3));
  return InverseMatrix(&inv[0][0], 3) != 0;
}
}  // namespace

// Solves b * x = a for x; RightDivide solves x * b = a instead.
signed char LeftDivide(Mat3 out, const Mat3 a, const Mat3 b) {
  Mat3 inv;
  if (!Invert(b, inv)) return 0;
  MultMatrix(out, inv, a);
  return 1;
}

signed char LeftDivide(Mat3 a, const Mat3 b) { return LeftDivide(a, a, b); }

signed char RightDivide(Mat3 out, const Mat3 a, const Mat3 b) {
  Mat3 inv;
  if (!Invert(b, inv)) return 0;
  MultMatrix(out, a, inv);
  return 1;
}

signed char RightDivide(Mat3 a, const Mat3 b) { return RightDivide(a, a, b); }

// Moves the result after every other step, so scale and rotation in m do not affect dx and dy.
void Offset(Mat3 m, double dx, double dy) {
  m[2][0] += dx;
  m[2][1] += dy;
}

long Radian2Degree(double radians) {
  // The added turn lifts negative angles: -pi/2 becomes 270. A full turn comes out as 0.
  long d = static_cast<long>(std::floor((radians + 2 * kPi) * 180.0 / kPi + 0.5));
  return d % 360;
}

double Radian2DDegree(double radians) { return radians * 180.0 / kPi; }

void CalcRTransform(Mat3 m, double sx, double sy, double angle, double tx, double ty, double skew) {
  double a = angle < 0 ? angle + 2 * kPi : angle;
  double c, s;
  auto near = [a](double v) { return std::fabs(a - v) < 1e-6; };
  // Near the quarter turns exact values replace cos and sin, whose tiny residues could make bounds
  // round out by a pixel.
  if (near(0)) c = 1, s = 0;
  else if (near(kPi / 2)) c = 0, s = 1;
  else if (near(kPi)) c = -1, s = 0;
  else if (near(3 * kPi / 2)) c = 0, s = -1;
  else c = std::cos(a), s = std::sin(a);
  double t = std::tan(skew);
  LoadIdentity(m);
  // Positive angles turn opposite to QuiRotation: (1, 0) goes towards negative y. The skew adds t
  // times the turned y axis to the x axis.
  m[0][0] = sx * (c + t * s);
  m[0][1] = sx * (t * c - s);
  m[1][0] = sy * s;
  m[1][1] = sy * c;
  m[2][0] = tx;
  m[2][1] = ty;
}

void CalcATransform(Mat3 m, double sx, double sy, int64_t angle, double tx, double ty, int64_t skew) {
  CalcRTransform(m, sx, sy, double(angle) * kPi / 180.0, tx, ty, double(skew) * kPi / 180.0);
}

void TransformRect(double w, double h, const RECT *in, RECT *out, const Mat3 m) {
  if (!in || !out) return;
  const double corners[4][2] = {{double(in->left), double(in->top)},
                                {double(in->right), double(in->top)},
                                {double(in->right), double(in->bottom)},
                                {double(in->left), double(in->bottom)}};
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const auto &c : corners) {
    // Corners become fractions of w x h, which must not be zero, and subtracting half of both axes
    // centres them as in defPoint: with w = 200 and h = 100, corner (200, 0) acts as (0.5, -0.5).
    double u = c[0] / w, v = c[1] / h;
    double X = u * m[0][0] + v * m[1][0] + m[2][0] - (m[0][0] + m[1][0]) / 2;
    double Y = u * m[0][1] + v * m[1][1] + m[2][1] - (m[0][1] + m[1][1]) / 2;
    minx = std::min(minx, X), miny = std::min(miny, Y), maxx = std::max(maxx, X), maxy = std::max(maxy, Y);
  }
  *out = RECT{static_cast<int32_t>(std::floor(minx)), static_cast<int32_t>(std::floor(miny)),
              static_cast<int32_t>(std::ceil(maxx)), static_cast<int32_t>(std::ceil(maxy))};
}

}  // namespace LEMatrix

}  // namespace PubQuindle
