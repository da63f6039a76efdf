// Affine transforms and rectangle geometry.
#include "geometry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// Builds, combines and inverts 3 × 3 affine matrices and converts rectangles and points between
// coordinate systems. A matrix is nine doubles row by row, and a point is a row vector multiplied
// from the left, so in a product the first matrix acts first and the translation sits in elements
// 6 and 7. MakeTransform and MultiplyMatrix are the base on which the face mapping and its inverse
// are built, while the rectangle helpers stand alone. Nothing is shared but this constant
// identity.
const double kIdentityMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void SetIdentity(double *m) {
  if (m) std::memcpy(m, kIdentityMatrix, sizeof kIdentityMatrix);
}

// The product is gathered in a local array, so `out` may be the same matrix as `a` or `b`, as the
// in-place callers need. The last column is taken to be 0, 0, 1 and is written as such without
// reading the inputs' own, so this suits affine matrices only.
void MultiplyMatrix(double *out, const double *a, const double *b) {
  double r[9];
  r[0] = a[0] * b[0] + a[1] * b[3];
  r[1] = a[0] * b[1] + a[1] * b[4];
  r[3] = a[3] * b[0] + a[4] * b[3];
  r[4] = a[3] * b[1] + a[4] * b[4];
  r[6] = a[6] * b[0] + a[7] * b[3] + b[6];
  r[7] = a[6] * b[1] + a[7] * b[4] + b[7];
  r[2] = 0;
  r[5] = 0;
  r[8] = 1;
  std::memcpy(out, r, sizeof r);
}

void MultiplyMatrixInPlace(double *a, const double *b) { MultiplyMatrix(a, a, b); }

// Scales first, then turns, then moves, so the translation is neither scaled nor turned. The angle
// is in radians, and a positive one looks counter-clockwise where y grows downwards.
void MakeTransform(double *m, double sx, double sy, double angle, double tx, double ty) {
  double s[9], r[9], t[9];
  SetIdentity(s);
  s[0] = sx;
  s[4] = sy;
  SetIdentity(t);
  t[6] = tx;
  t[7] = ty;
  SetIdentity(r);
  const double quarters = 2 * angle / kGeometryPi;
  // The nearest whole quarter, not the truncated one: degrees converted to radians land a hair
  // below a whole quarter as often as above it.
  const double k = std::round(quarters);
  if (std::fabs(quarters - k) < 0.000001) {
    // Exact right angles, so a quarter turn maps (1, 0) to exactly (0, -1).
    switch (((static_cast<long long>(k) % 4) + 4) % 4) {
      case 1: r[0] = 0; r[1] = -1; r[3] = 1; r[4] = 0; break;
      case 2: r[0] = -1; r[1] = -0.0; r[3] = 0; r[4] = -1; break;
      case 3: r[0] = 0; r[1] = 1; r[3] = -1; r[4] = 0; break;
      default: break;
    }
  } else {
    r[0] = r[4] = std::cos(angle);
    r[3] = std::sin(angle);
    r[1] = -std::sin(angle);
  }
  MultiplyMatrix(m, s, r);
  MultiplyMatrix(m, m, t);
}

void MakeTransformDegrees(double *m, double sx, double sy, double degrees, double tx, double ty) {
  MakeTransform(m, sx, sy, degrees * kGeometryPi / 180, tx, ty);
}

void TranslateMatrix(double *m, double dx, double dy) {
  m[6] += dx;
  m[7] += dy;
}

// Both results are worked out before either is stored, because each needs the old x and y.
void TransformPoint(double &x, double &y, const double *m) {
  const double nx = m[0] * x + m[3] * y + m[6];
  const double ny = m[1] * x + m[4] * y + m[7];
  x = nx;
  y = ny;
}

void TransformPoint(ZBPointD &p, const double *m) { TransformPoint(p.x, p.y, m); }

void TransformPoints(ZBPointD *points, int32_t count, const double *m) {
  for (int32_t i = 0; points && i < count; ++i) TransformPoint(points[i], m);
}

// Writes the smallest x and y and then the largest x and y of the four turned corners. The first
// corner seeds all four values, so `out` need not be initialised. A scale of 4 by 2 moved to (10,
// 5) gives 8, 4, 12, 6.
int TransformedUnitSquareBounds(double *out, const double *m) {
  if (!out) return 0;
  const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  for (int i = 0; i < 4; ++i) {
    double x = corners[i][0], y = corners[i][1];
    TransformPoint(x, y, m);
    if (i == 0 || x < out[0]) out[0] = x;
    if (i == 0 || y < out[1]) out[1] = y;
    if (i == 0 || x > out[2]) out[2] = x;
    if (i == 0 || y > out[3]) out[3] = y;
  }
  return 1;
}

// Rounds outwards so that the whole-number rectangle covers the real one: 1.2 to 3.1 becomes 1 to
// 4, and a left edge of −1.2 becomes −2.
void FloorCeilRect(ZBRect *out, const double *rect) {
  out->left = static_cast<int32_t>(std::floor(rect[0]));
  out->top = static_cast<int32_t>(std::floor(rect[1]));
  out->right = static_cast<int32_t>(std::ceil(rect[2]));
  out->bottom = static_cast<int32_t>(std::ceil(rect[3]));
}

void TransformedUnitSquareIntBounds(ZBRect *out, const double *m) {
  double bounds[4];
  if (!out || !TransformedUnitSquareBounds(bounds, m)) return;
  FloorCeilRect(out, bounds);
}

// Gauss-Jordan elimination in place with full pivoting: each round takes the largest element among
// the unused rows and columns, moves it onto the diagonal and clears the rest of its column. The
// result is copied back only at the end, so on false the input is unchanged.
bool InvertMatrix(double *a, int n) {
  if (!a || n <= 0) return false;
  std::vector<double> w;
  std::vector<int> index_col, index_row, pivoted;
  try {
    w.assign(a, a + static_cast<size_t>(n) * n);  // work on a copy: a singular matrix stays as it was
    index_col.assign(n, 0);
    index_row.assign(n, 0);
    pivoted.assign(n, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  auto at = [&](int r, int c) -> double & { return w[static_cast<size_t>(r) * n + c]; };
  for (int i = 0; i < n; ++i) {
    double big = -1;
    int irow = 0, icol = 0;
    for (int j = 0; j < n; ++j) {
      if (pivoted[j]) continue;
      for (int k = 0; k < n; ++k) {
        if (!pivoted[k] && std::fabs(at(j, k)) > big) {
          big = std::fabs(at(j, k));
          irow = j;
          icol = k;
        }
      }
    }
    // True when the best pivot is 0 or so small, about 1e-16, that adding it to 1 is lost in
    // rounding. The limit is absolute and does not follow the size of the matrix's elements.
    if (big + 1 == 1) return false;  // no usable pivot left: singular
    pivoted[icol] = 1;
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(at(irow, l), at(icol, l));
    }
    index_row[i] = irow;
    index_col[i] = icol;
    const double inverse = 1.0 / at(icol, icol);
    // The solved column would hold only 1 and zeros, so its place is reused for the inverse's
    // column. Setting it to 1 before the scaling leaves the reciprocal of the pivot there, and the
    // zero set below plays the same part for the other rows.
    at(icol, icol) = 1;
    for (int l = 0; l < n; ++l) at(icol, l) *= inverse;
    for (int r = 0; r < n; ++r) {
      if (r == icol) continue;
      const double f = at(r, icol);
      at(r, icol) = 0;
      for (int l = 0; l < n; ++l) at(r, l) -= at(icol, l) * f;
    }
  }
  // Exchanging rows of the input exchanges columns of its inverse, so the swaps are undone on
  // columns, last one first.
  for (int l = n - 1; l >= 0; --l) {
    if (index_row[l] != index_col[l]) {
      for (int r = 0; r < n; ++r) std::swap(at(r, index_row[l]), at(r, index_col[l]));
    }
  }
  std::memcpy(a, w.data(), w.size() * sizeof(double));
  return true;
}

// Moves the middle of the w × h area to the origin, applies the reciprocal scales and the opposite
// turn, then moves to (cx, cy). The scales must not be 0. With equal scales, as
// NormalizeFaceRegion passes, the order of scaling and turning does not matter, so the result
// undoes the forward matrix. The two unnamed arguments have no effect.
void BuildInverseRotation(double cx, double cy, double sx, double sy, double degrees, double, double, int32_t w,
                          int32_t h, double *out) {
  double t1[9], rs[9], t2[9];
  SetIdentity(t1);
  t1[6] = -(w / 2);  // integer halves, as the forward mapping uses
  t1[7] = -(h / 2);
  MakeTransformDegrees(rs, 1 / sx, 1 / sy, -degrees, 0, 0);
  SetIdentity(t2);
  t2[6] = cx;
  t2[7] = cy;
  MultiplyMatrix(out, t1, rs);
  MultiplyMatrix(out, out, t2);
}

// Maps the region, turned about its centre and scaled, onto a working area at the origin; M leads
// there and Minv back. An empty region or a missing required output returns false before anything
// is written; `face` may be null.
bool NormalizeFaceRegion(int32_t l, int32_t t, int32_t r, int32_t b, double degrees, ZBRect *working, double *M,
                         double *Minv, ZBRect *face) {
  const int32_t w = r - l, h = b - t;
  if (w <= 0 || h <= 0 || !working || !M || !Minv) return false;
  // Widths from 800 become 800, 401 to 799 become 400, and smaller ones stay, so the region is
  // never enlarged. A region of 1600 × 1000 gets the scale 0.5 and a working area of 800 × 500.
  const int32_t tw = w >= 800 ? 800 : (w >= 401 ? 400 : w);
  const double s = static_cast<double>(tw) / w;
  const int32_t th = static_cast<int32_t>(h * s);
  const int32_t cx = (l + r) / 2, cy = (t + b) / 2;
  double t1[9], st[9], t2[9];
  SetIdentity(t1);
  t1[6] = -cx;
  t1[7] = -cy;
  MakeTransformDegrees(st, s, s, degrees, 0, 0);
  SetIdentity(t2);
  t2[6] = tw / 2;
  t2[7] = th / 2;
  MultiplyMatrix(M, t1, st);
  MultiplyMatrix(M, M, t2);
  *working = {0, 0, tw, th};
  if (face) {
    // Only the centre goes through the full matrix. The sides are merely scaled, so the face
    // rectangle stays upright and does not grow with the turn.
    double X = (face->left + face->right) / 2, Y = (face->top + face->bottom) / 2;
    TransformPoint(X, Y, M);
    const double hw = (face->right - face->left) * s * 0.5;
    const double hh = (face->bottom - face->top) * s * 0.5;
    *face = {static_cast<int32_t>(X - hw), static_cast<int32_t>(Y - hh), static_cast<int32_t>(X + hw),
             static_cast<int32_t>(Y + hh)};
  }
  BuildInverseRotation(cx, cy, s, s, degrees, 0, 0, tw, th, Minv);
  return true;
}

void ScaleRect(int32_t factor, ZBRect *rect) {
  if (!rect || factor == 1) return;
  rect->left *= factor;
  rect->top *= factor;
  rect->right *= factor;
  rect->bottom *= factor;
}

void ScalePoint(int32_t factor, ZBPoint *point) {
  if (!point || factor == 1) return;
  point->x *= factor;
  point->y *= factor;
}

// With y growing upwards the lower edge becomes the origin, hence H − b. For H = 100, the
// rectangle 10, 20, 50, 60 gives 10, 40 with size 40 × 40; the variant below measures from the top
// edge and gives y = 80.
void IntRectToFlippedFloatRect(int32_t l, int32_t t, int32_t r, int32_t b, ZBRectF *out, float H) {
  if (out) *out = {static_cast<float>(l), H - b, static_cast<float>(r - l), static_cast<float>(b - t)};
}

void IntRectToFlippedFloatRectFromTop(int32_t l, int32_t t, int32_t r, int32_t b, ZBRectF *out, float H) {
  if (out) *out = {static_cast<float>(l), H - t, static_cast<float>(r - l), static_cast<float>(b - t)};
}

void FlippedFloatRectToIntRect(float x, float y, float width, float height, ZBRect *out, float H) {
  if (!out) return;
  out->left = static_cast<int32_t>(x);
  // Built on the already truncated left edge: x = 10.6 with width 5.5 gives 10 and 15, not 16. The
  // top edge likewise follows from the truncated bottom.
  out->right = static_cast<int32_t>(out->left + width);
  out->bottom = static_cast<int32_t>(H - y);
  out->top = static_cast<int32_t>(out->bottom - height);
}

void IntPointToFlippedFloat(int32_t x, int32_t y, ZBPointF *out, float H) {
  if (out) *out = {static_cast<float>(x), H - y};
}

void FlippedFloatPointToInt(float x, float y, ZBPoint *out, float H) {
  if (out) *out = {static_cast<int32_t>(x), static_cast<int32_t>(H - y)};
}

double FitSizeInBox(int32_t *w, int32_t *h, int32_t box_w, int32_t box_h) {
  if (!w || !h || *w == 0 || *h == 0 || box_w == 0 || box_h == 0) return 0;
  const int64_t ow = *w, oh = *h;
  // Compares the two side ratios by cross-multiplying in 64 bits, which avoids division. For 400 ×
  // 300 in 200 × 200, 60000 ≤ 80000, so the width decides and the result is 200 × 150 with scale
  // 0.5. Smaller sizes are enlarged the same way.
  if (oh * box_w <= ow * box_h) {
    *h = static_cast<int32_t>(oh * box_w / ow);
    *w = box_w;
    return static_cast<double>(box_w) / ow;
  }
  *w = static_cast<int32_t>(ow * box_h / oh);
  *h = box_h;
  return static_cast<double>(box_h) / oh;
}

// The first point is read before `count` is looked at, so there must be at least one. Right and
// bottom are the largest coordinates themselves, not one past them.
void GetPointsBoundingRect(ZBRect *out, const ZBPoint *points, int32_t count) {
  if (!out || !points) return;
  *out = {points[0].x, points[0].y, points[0].x, points[0].y};
  for (int32_t i = 1; i < count; ++i) {
    if (points[i].x < out->left) out->left = points[i].x;
    if (points[i].y < out->top) out->top = points[i].y;
    if (points[i].x > out->right) out->right = points[i].x;
    if (points[i].y > out->bottom) out->bottom = points[i].y;
  }
}

bool AreRectsNearlyEqual(const ZBRect &a, const ZBRect &b) {
  // The difference is taken in 64 bits, since two 32-bit values far apart would overflow.
  auto near = [](int32_t p, int32_t q) { return std::llabs(static_cast<long long>(p) - q) <= 1; };
  return near(a.left, b.left) && near(a.top, b.top) && near(a.right, b.right) && near(a.bottom, b.bottom);
}

bool RectsOverlapMostly(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                        int32_t b2) {
  const int64_t l = l1 > l2 ? l1 : l2, t = t1 > t2 ? t1 : t2;
  const int64_t r = r1 < r2 ? r1 : r2, b = b1 < b2 ? b1 : b2;
  if (l > r || t > b) return false;
  // 64-bit areas: large rectangles would overflow 32 bits.
  const float area = static_cast<float>((r - l) * (b - t));
  const float area1 = static_cast<float>((static_cast<int64_t>(r1) - l1) * (static_cast<int64_t>(b1) - t1));
  const float area2 = static_cast<float>((static_cast<int64_t>(r2) - l2) * (static_cast<int64_t>(b2) - t2));
  // The shared part must be at least 70% of both areas, so a small rectangle inside a large one
  // does not count. Two 10 × 10 squares shifted by 2 share 80 and pass; shifted by 4 they share 60
  // and fail.
  return area >= 0.7f * area2 && area >= 0.7f * area1;
}

void GetRectCenterF(float x, float y, float width, float height, ZBPointF *out) {
  if (!out) return;
  // An even width gives exactly half and an odd one rounds up: 4 gives trunc(1.5) + 1 = 2 and 5
  // gives 2 + 1 = 3, added to x.
  out->x = std::trunc((width - 1) * 0.5f) + x + 1;
  out->y = std::trunc((height - 1) * 0.5f) + y + 1;
}
