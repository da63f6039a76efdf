// Curves through control points: the interpolating cubic (single precision, as the sampled
// points depend on it) and the eye, lip and eyebrow contours built from it. The program's older
// build draws every three-point curve as a parabola instead.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "qbv_curve.h"

namespace {

// Pool array of n floats, or null.
float *Floats(MMemMgrHandle pool, int32_t n) {
  return static_cast<float *>(MMemAlloc(pool, sizeof(float) * static_cast<size_t>(n)));
}

inline int32_t Scaled(float v, int32_t scale) {
  return static_cast<int32_t>(static_cast<float>(scale) * v + 0.5f);  // truncated toward zero
}

// Joins pieces end to end into one new pool array; the pieces stay as they are.
int32_t Join(MMemMgrHandle pool, const QBVCurve *pieces, int32_t count, QBVCurve *out) {
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += pieces[i].count;
  auto *pts = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * static_cast<size_t>(total > 0 ? total : 1)));
  if (!pts) return QBV_ERR_NO_MEMORY;
  int32_t at = 0;
  for (int32_t i = 0; i < count; ++i)
    for (int32_t k = 0; k < pieces[i].count; ++k) pts[at++] = pieces[i].points[k];
  *out = QBVCurve{pts, total};
  return QBV_OK;
}

#if !QBV_HAS_SPLINE_CURVES
// The older build's curve through three points: a parabola in a frame where the three points
// follow one another along the first axis (the chord frame; when that does not order them, the
// turn of it in steps of 1/64 of a half turn, up to a half turn either way, that leaves the middle
// point furthest from both ends along the axis), sampled at every unit of that axis and joined
// with one-pixel steps. Three points on a line come back as they are.
int32_t ParabolaCurve(MMemMgrHandle pool, const QBVPoint *p, QBVCurve *curve, int32_t scale) {
  const double ax = p[0].x, ay = p[0].y, bx = p[1].x, by = p[1].y, cx = p[2].x, cy = p[2].y;
  const double cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  auto put_as_is = [&]() {
    auto *pts = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * 3));
    if (!pts) return QBV_ERR_NO_MEMORY;
    for (int i = 0; i < 3; ++i) pts[i] = QBVPoint{p[i].x * scale, p[i].y * scale};
    *curve = QBVCurve{pts, 3};
    return QBV_OK;
  };
  if (cross == 0) return put_as_is();
  const double base = std::atan2(cy - ay, cx - ax);
  // The chord frame when it orders the points; otherwise, of the turns that do, the one that
  // puts the middle point furthest from both ends along the axis (the flattest parabola).
  double angle = base, margin = 0;
  bool found = false;
  for (int step = 0; step <= 32 && !(found && step == 1); ++step)
    for (int sign : {1, -1}) {
      const double t = base + sign * step * (M_PI / 64);
      const double ub = (bx - ax) * std::cos(t) + (by - ay) * std::sin(t);
      const double uc = (cx - ax) * std::cos(t) + (cy - ay) * std::sin(t);
      if (ub > 0 && uc > ub && std::min(ub, uc - ub) > margin) angle = t, margin = std::min(ub, uc - ub), found = true;
      if (step == 0) break;
    }
  if (!found) return put_as_is();
  const double co = std::cos(angle), si = std::sin(angle);
  const double ub = (bx - ax) * co + (by - ay) * si, vb = -(bx - ax) * si + (by - ay) * co;
  const double uc = (cx - ax) * co + (cy - ay) * si, vc = -(cx - ax) * si + (cy - ay) * co;
  const int32_t samples = static_cast<int32_t>(uc) + 1;
  // Upper bound of the joined points: every sample step moves at most |dv| + 1 pixels.
  auto v_at = [&](double u) { return vb * u * (u - uc) / (ub * (ub - uc)) + vc * u * (u - ub) / (uc * (uc - ub)); };
  double span = 0;
  for (int32_t i = 1; i <= samples; ++i) span += std::fabs(v_at(i) - v_at(i - 1)) + 2;
  const int32_t cap = static_cast<int32_t>(span) + 8;
  auto *pts = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * static_cast<size_t>(cap)));
  if (!pts) return QBV_ERR_NO_MEMORY;
  int32_t n = 0;
  auto emit = [&](int32_t x, int32_t y) {
    if (n > 0 && pts[n - 1].x == x && pts[n - 1].y == y) return;
    if (n > 0) {  // fill with one-pixel steps from the last point
      int32_t px = pts[n - 1].x, py = pts[n - 1].y;
      while ((px != x || py != y) && n < cap - 1) {
        px += (x > px) - (x < px);
        py += (y > py) - (y < py);
        pts[n++] = QBVPoint{px, py};
      }
      return;
    }
    pts[n++] = QBVPoint{x, y};
  };
  for (int32_t i = 0; i < samples; ++i) {
    const double u = i < samples - 1 ? i : uc, v = v_at(u);
    emit(static_cast<int32_t>(std::lround(ax + u * co - v * si)), static_cast<int32_t>(std::lround(ay + u * si + v * co)));
  }
  emit(p[2].x, p[2].y);
  for (int32_t i = 0; i < n; ++i) pts[i] = QBVPoint{pts[i].x * scale, pts[i].y * scale};
  *curve = QBVCurve{pts, n};
  return QBV_OK;
}
#endif

// Three-point piece of a contour at `scale`.
int32_t Piece(MMemMgrHandle pool, const QBVPoint *p, int32_t n, QBVCurve *curve, int32_t scale) {
#if QBV_HAS_SPLINE_CURVES
  return CreateBSpline(pool, p, n, curve, scale);
#else
  if (n == 3) return ParabolaCurve(pool, p, curve, scale);
  // Four points (the lip's closing piece): two parabolas joined.
  QBVCurve a{}, b{};
  int32_t rc = ParabolaCurve(pool, p, &a, scale);
  const QBVPoint rest[3] = {p[2], p[3], p[0]};
  if (rc == QBV_OK) rc = ParabolaCurve(pool, rest, &b, scale);
  const QBVCurve both[2] = {a, b};
  if (rc == QBV_OK) rc = Join(pool, both, 2, curve);
  qbvReleaseCurve(pool, &a);
  qbvReleaseCurve(pool, &b);
  return rc;
#endif
}

// Corner a, top t, corner c, bottom b: upper part a-t-c and lower part c-b-a made one closed
// contour whose two corners are the rounded means of the parts' ends.
int32_t EyeContour(MMemMgrHandle pool, const QBVPoint *p, QBVCurve *curve, int32_t *upper_count, int32_t scale) {
  const QBVPoint up[3] = {p[0], p[1], p[2]}, low[3] = {p[2], p[3], p[0]};
  QBVCurve U{}, L{};
  int32_t rc = Piece(pool, up, 3, &U, scale);
  if (rc == QBV_OK) rc = Piece(pool, low, 3, &L, scale);
  if (rc == QBV_OK && (U.count < 1 || L.count < 2)) rc = QBV_ERR_POINTS;
  if (rc == QBV_OK) {
    const int32_t total = U.count + L.count - 1;
    auto *pts = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * static_cast<size_t>(total)));
    if (!pts) {
      rc = QBV_ERR_NO_MEMORY;
    } else {
      int32_t at = 0;
      for (int32_t i = 0; i < U.count; ++i) pts[at++] = U.points[i];
      for (int32_t i = 1; i < L.count - 1; ++i) pts[at++] = L.points[i];
      const QBVPoint &u0 = U.points[0], &u1 = U.points[U.count - 1], &l0 = L.points[0], &l1 = L.points[L.count - 1];
      const QBVPoint first{(u0.x + l1.x + 1) >> 1, (u0.y + l1.y + 1) >> 1};
      pts[0] = first;
      pts[at++] = first;  // the closing point
      pts[U.count - 1] = QBVPoint{(u1.x + l0.x + 1) >> 1, (u1.y + l0.y + 1) >> 1};
      qbvReleaseCurve(pool, curve);
      *curve = QBVCurve{pts, total};
      if (upper_count) *upper_count = U.count;
    }
  }
  qbvReleaseCurve(pool, &U);
  qbvReleaseCurve(pool, &L);
  return rc;
}

int32_t LipContour(MMemMgrHandle pool, const QBVPoint *q, int32_t n, QBVCurve *curve, int32_t scale) {
  if (n == 4) return EyeContour(pool, q, curve, nullptr, scale);
  if (n != 7) return QBV_OK;
  const QBVPoint top1[3] = {q[0], q[1], q[2]}, top2[3] = {q[2], q[3], q[4]}, bottom[4] = {q[4], q[5], q[6], q[0]};
  QBVCurve parts[3] = {};
  int32_t rc = Piece(pool, top1, 3, &parts[0], scale);
  if (rc == QBV_OK) rc = Piece(pool, top2, 3, &parts[1], scale);
  if (rc == QBV_OK) rc = Piece(pool, bottom, 4, &parts[2], scale);
  QBVCurve joined{};
  if (rc == QBV_OK) rc = Join(pool, parts, 3, &joined);
  for (auto &p : parts) qbvReleaseCurve(pool, &p);
  if (rc == QBV_OK) {
    qbvReleaseCurve(pool, curve);
    *curve = joined;
  }
  return rc;
}

}  // namespace

int32_t _MatrixSolve(MMemMgrHandle pool, float *b, int32_t n, const float *sub, const float *main_diag,
                     const float *super) {
  if (n <= 0) return QBV_OK;
  float *work = Floats(pool, 2 * n);
  if (!work) return QBV_ERR_NO_MEMORY;
  float *x = work, *next = work + n;
  auto divides = [](float m) { return std::fabs(m) > 1e-6f; };
  for (int32_t i = 0; i < n; ++i) x[i] = divides(main_diag[i]) ? b[i] / main_diag[i] : b[i];
  for (int sweep = 0; sweep < 10; ++sweep) {
    if (n == 1) {
      next[0] = x[0];
    } else {
      next[0] = divides(main_diag[0]) ? (b[0] - super[0] * x[1]) / main_diag[0] : x[0];
      for (int32_t i = 1; i < n - 1; ++i) {
        const float s = b[i] - sub[i] * x[i - 1] - super[i] * x[i + 1];
        next[i] = divides(main_diag[i]) ? s / main_diag[i] : s;
      }
      const float s = b[n - 1] - sub[n - 1] * x[n - 2];
      next[n - 1] = divides(main_diag[n - 1]) ? s / main_diag[n - 1] : s;
    }
    float *t = x;
    x = next;
    next = t;
  }
  for (int32_t i = 0; i < n; ++i) b[i] = x[i];
  MMemFree(pool, work);
  return QBV_OK;
}

int32_t CreateBSpline(MMemMgrHandle pool, const QBVPoint *p, int32_t n, QBVCurve *curve, int32_t scale) {
  *curve = QBVCurve{nullptr, 0};
  if (n < 2) return QBV_OK;
  // Ten arrays of n floats: differences, ratios, the three diagonals, two right sides, end
  // tangents.
  float *work = Floats(pool, 10 * n);
  if (!work) return QBV_ERR_NO_MEMORY;
  float *dx = work, *dy = work + n, *r = work + 2 * n, *sub = work + 3 * n, *mid = work + 4 * n, *sup = work + 5 * n;
  float *tx = work + 6 * n, *ty = work + 7 * n, *ex = work + 8 * n, *ey = work + 9 * n;
  for (int32_t i = 0; i < 10 * n; ++i) work[i] = 0.0f;
  const int32_t segs = n - 1;
  float *len = ex;  // chord lengths, until the end tangents need the space
  for (int32_t i = 0; i < segs; ++i) {
    dx[i] = static_cast<float>(p[i + 1].x - p[i].x);
    dy[i] = static_cast<float>(p[i + 1].y - p[i].y);
    len[i] = qbvFSQRT(dx[i] * dx[i] + dy[i] * dy[i]);
  }
  for (int32_t i = 0; i + 1 < segs; ++i) r[i] = len[i + 1] < 1e-6f ? 0.0f : len[i] / len[i + 1];
  r[segs - 1] = 1.0f;

  mid[0] = 2.0f, sup[0] = r[0], tx[0] = 3.0f * dx[0], ty[0] = 3.0f * dy[0];
  for (int32_t i = 1; i < segs; ++i) {
    const float q = r[i - 1];
    sub[i] = 1.0f;
    mid[i] = 2.0f * q * (q + 1.0f);
    sup[i] = q * q * r[i];
    tx[i] = 3.0f * (q * q * dx[i] + dx[i - 1]);
    ty[i] = 3.0f * (q * q * dy[i] + dy[i - 1]);
  }
  sub[n - 1] = 1.0f, mid[n - 1] = 2.0f * r[segs - 1];
  tx[n - 1] = 3.0f * dx[segs - 1], ty[n - 1] = 3.0f * dy[segs - 1];
  int32_t rc = _MatrixSolve(pool, tx, n, sub, mid, sup);
  if (rc == QBV_OK) rc = _MatrixSolve(pool, ty, n, sub, mid, sup);
  if (rc != QBV_OK) {
    MMemFree(pool, work);
    return rc;
  }
  for (int32_t i = 0; i < segs; ++i) ex[i] = r[i] * tx[i + 1], ey[i] = r[i] * ty[i + 1];

  // About one sample every four pixels of a segment's longer side; at least its two ends.
  int32_t total = 0;
  auto steps = [&](int32_t i) {
    const int32_t ax = std::abs(static_cast<int32_t>(dx[i])), ay = std::abs(static_cast<int32_t>(dy[i]));
    return static_cast<int32_t>(static_cast<float>(ax > ay ? ax : ay) * 0.25f);
  };
  for (int32_t i = 0; i < segs; ++i) total += steps(i) + (steps(i) == 0 ? 2 : 1);
  auto *out = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * static_cast<size_t>(total)));
  if (!out) {
    MMemFree(pool, work);
    return QBV_ERR_NO_MEMORY;
  }
  int32_t at = 0;
  for (int32_t i = 0; i < segs; ++i) {
    const float px = static_cast<float>(p[i].x), py = static_cast<float>(p[i].y);
    out[at++] = QBVPoint{Scaled(px, scale), Scaled(py, scale)};
    const int32_t m = steps(i) > 0 ? steps(i) : 1;
    for (int32_t k = 1; k <= m; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(m);
      const float h = 3.0f * t * t - 2.0f * t * t * t, h1 = t * (t - 1.0f) * (t - 1.0f), h2 = t * t * (t - 1.0f);
      out[at++] = QBVPoint{Scaled(px + dx[i] * h + tx[i] * h1 + ex[i] * h2, scale),
                           Scaled(py + dy[i] * h + ty[i] * h1 + ey[i] * h2, scale)};
    }
  }
  MMemFree(pool, work);
  *curve = QBVCurve{out, total};
  return QBV_OK;
}

int32_t qbvCreateEyeCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve,
                          int32_t *upper_count) {
  if (n != 4) return QBV_ERR_POINTS;
  return EyeContour(pool, points, curve, upper_count, QBV_CURVE_PIXELS);
}

int32_t qbvCreateOuterLipCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve, int32_t scale) {
  return LipContour(pool, points, n, curve, scale);
}

int32_t qbvCreateInnerLipCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve, int32_t scale) {
  return LipContour(pool, points, n, curve, scale);
}

int32_t qbvCreateEyebrowCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve) {
  if (n != 3) return QBV_ERR_POINTS;
  return Piece(pool, points, 3, curve, QBV_CURVE_PIXELS);
}

QBVPoint _PullDownEyePt(QBVPoint a, QBVPoint p, QBVPoint b) {
  const int64_t ddx = static_cast<int64_t>(a.x) - b.x, ddy = static_cast<int64_t>(a.y) - b.y;
  const int64_t sq = ddx * ddx + ddy * ddy;
  const int64_t d = qbvLSQRT(static_cast<uint32_t>(sq > UINT32_MAX ? UINT32_MAX : sq));
  return QBVPoint{static_cast<int32_t>(p.x + ddy * d / 4096), static_cast<int32_t>(p.y + (-ddx) * d / 4096)};
}

void _GetBoundRect(QBVRect *rect, const QBVPoint *q) {
  int32_t l = q[0].x, t = q[0].y, r = q[0].x, b = q[0].y;
  for (int i = 1; i < 4; ++i) {
    l = q[i].x < l ? q[i].x : l, r = q[i].x > r ? q[i].x : r;
    t = q[i].y < t ? q[i].y : t, b = q[i].y > b ? q[i].y : b;
  }
  *rect = QBVRect{l, t, r + 1, b + 1};
}
