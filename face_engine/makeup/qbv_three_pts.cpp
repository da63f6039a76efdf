// Three-point deformation: the affine map of three anchor pairs applied to points, rectangles,
// area masks and images, and the builders that create the warped mask or image.
#include <algorithm>
#include <cmath>

#include "qbv_curve.h"
#include "qbv_deform.h"
#include "qbv_paint.h"

namespace {

// Three collinear points; the differences and products are taken in 64 bits from the start, so
// no coordinate can overflow them.
bool Degenerate(const QBVPoint *t) {
  // The cross product of the two edges leaving t[0], which is twice the signed area of the
  // triangle. It is zero for coinciding points as well as collinear ones: (0,0), (2,2), (5,5)
  // gives 2 * 5 - 2 * 5 = 0.
  const int64_t ax = int64_t{t[1].x} - t[0].x, ay = int64_t{t[1].y} - t[0].y;
  const int64_t bx = int64_t{t[2].x} - t[0].x, by = int64_t{t[2].y} - t[0].y;
  return ax * by - ay * bx == 0;
}

// 16.16 coefficients of the map sending p to q.
struct Fixed6 {
  // Applied as (a·x + b·y + c) >> 16 for x and (d·x + e·y + f) >> 16 for y, the same order as the
  // six floats of m.
  int64_t a, b, c, d, e, f;
};
// False for a map too steep for the 16.16 warps: each of a·x + b·y + c must stay inside 64 bits
// for every int32 placement (|a|, |b| below 2^29 in 16.16, |c| below 2^61), and NaN is refused.
bool ToFixed(const float m[6], Fixed6 *k) {
  // Two products below 2^60 and an offset below 2^61 keep a mapped coordinate below 2^62. In
  // pixels, the slope limit is 2^29 / 65536 = 8192 source pixels for one destination step.
  int64_t v[6];
  for (int i = 0; i < 6; ++i) {
    const double f = static_cast<double>(m[i]) * 65536.0;
    const double limit = (i % 3 == 2) ? 0x1p61 : 0x1p29;
    // Written as a negated range test because comparisons with NaN are false; asking whether f
    // lies outside the limits would let NaN through to the cast.
    if (!(f > -limit && f < limit)) return false;
    v[i] = static_cast<int64_t>(f);
  }
  *k = Fixed6{v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

// A rounded map value as a coordinate, kept inside ±1e9 (NaN gives 0).
int32_t RoundCoordinate(float v) {
  // The clamp must come before the cast, since converting an out-of-range double to int32_t is
  // undefined. The bound also keeps the distance between two results, at most 2e9, inside int32_t,
  // which widths and heights computed from them rely on. For example, 2.4 gives 2 and 2.6 gives 3.
  const double d = static_cast<double>(v) + 0.5;
  return d == d ? static_cast<int32_t>(std::clamp(d, -1e9, 1e9)) : 0;
}

inline bool Empty(const QBVRect &r) { return r.top >= r.bottom || r.left >= r.right; }

// A null combine overwrites. The two known functions are recognised by address and computed in
// place, without a call per pixel; another function receives the destination value first.
// Subtraction stops at zero, so d = 10 and v = 30 gives 0.
inline int32_t Combine(QBVFun combine, int32_t d, int32_t v) {
  if (!combine) return v;
  if (combine == qbvfunMax) return std::max(d, v);
  if (combine == qbvfunSub) return d > v ? d - v : 0;
  return combine(d, v);
}

// Forward splatting of a larger source into a smaller destination; -201 without work memory.
int32_t Splat(MMemMgrHandle pool, const QBVAreaMask *src, const float m[6], QBVAreaMask *dst) {
  // Each source pixel is sent forwards through m and shared among the four destination cells
  // around its landing point; the last pass divides each weighted sum by its weight. dst must not
  // be empty, which qbvDeformMaskByThreePts checks before calling.
  const int32_t dw = dst->rect.right - dst->rect.left, dh = dst->rect.bottom - dst->rect.top;
  const size_t cells = static_cast<size_t>(dw) * static_cast<size_t>(dh);
  auto *weight = static_cast<uint32_t *>(MMemAlloc(pool, cells * sizeof(uint32_t)));
  auto *sum = weight ? static_cast<uint32_t *>(MMemAlloc(pool, cells * sizeof(uint32_t))) : nullptr;
  // sum is null when either allocation failed, so this one test covers both, and weight goes back
  // to the pool if it was obtained.
  if (!sum) {
    if (weight) MMemFree(pool, weight);
    return QBV_ERR_NO_MEMORY;
  }
  MMemSet(weight, 0, cells * sizeof(uint32_t));
  MMemSet(sum, 0, cells * sizeof(uint32_t));
  for (int32_t y = src->rect.top; y < src->rect.bottom; ++y) {
    const uint8_t *row = src->data + static_cast<ptrdiff_t>(y - src->rect.top) * src->pitch;
    for (int32_t x = src->rect.left; x < src->rect.right; ++x) {
      const uint32_t s = row[x - src->rect.left];
      // Positions are relative to the destination corner and carry 8 fraction bits: 3.25 becomes
      // 832, which splits into cell 3 and remainder 64.
      const float fy = (m[3] * x + m[4] * y + m[5] - dst->rect.top) * 256.0f;
      const float fx = (m[0] * x + m[1] * y + m[2] - dst->rect.left) * 256.0f;
      // Keeps the int casts below in range and drops NaN, which fails every comparison.
      if (!(fx > -1e9f && fx < 1e9f && fy > -1e9f && fy < 1e9f)) continue;
      const int32_t ty = static_cast<int32_t>(fy), tx = static_cast<int32_t>(fx);
      const int32_t iy = ty >> 8, ix = tx >> 8, ry = ty & 255, rx = tx & 255;
      // The right and lower neighbours are written too, so a landing point in the last row or
      // column is dropped.
      if (iy < 0 || ix < 0 || iy + 1 >= dh || ix + 1 >= dw) continue;
      const size_t c = static_cast<size_t>(iy) * dw + ix;
      // The four weights of a pixel add up to 65536. With rx = 64 and ry = 0, the left cell
      // receives 192 * 256 = 49152 and the right one 64 * 256 = 16384.
      const uint32_t w00 = (256 - rx) * (256 - ry), w10 = rx * (256 - ry), w01 = (256 - rx) * ry, w11 = rx * ry;
      weight[c] += w00, weight[c + 1] += w10, weight[c + dw] += w01, weight[c + dw + 1] += w11;
      sum[c] += w00 * s, sum[c + 1] += w10 * s, sum[c + dw] += w01 * s, sum[c + dw + 1] += w11 * s;
    }
  }
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t *row = dst->data + static_cast<ptrdiff_t>(y) * dst->pitch;
    for (int32_t x = 0; x < dw; ++x) {
      const size_t c = static_cast<size_t>(y) * dw + x;
      // A cell no pixel reached has weight 0 and keeps the value dst already had, which also
      // avoids dividing by zero. At the upper bound the largest sum is 255 * 16777214 =
      // 4278189570, still below 2^32.
      if (weight[c] > 0 && weight[c] <= 0xFFFFFEu) row[x] = static_cast<uint8_t>(sum[c] / weight[c]);
    }
  }
  MMemFree(pool, sum);
  MMemFree(pool, weight);
  return QBV_OK;
}

}  // namespace

// Solves M·S = Q, where the columns of S are the p points with a third row of ones, as M = Q·S⁻¹.
// Collinear q is refused too, so an accepted map is invertible; callers swap p and q to get the
// opposite direction. On failure m is left unset and must not be used.
int32_t _SetLeftMatrix(const QBVPoint *p, const QBVPoint *q, float m[6]) {
  if (!p || !q || Degenerate(p) || Degenerate(q)) return QBV_ERR_POINTS;
  const float S[9] = {float(p[0].x), float(p[1].x), float(p[2].x), float(p[0].y), float(p[1].y), float(p[2].y),
                      1, 1, 1};
  float inv[9];
  if (qbvMatrixInverse(S, inv, 3) != QBV_OK) return QBV_ERR_POINTS;
  for (int32_t k = 0; k < 3; ++k) {
    // Row k of inv belongs to anchor k and its columns to x, y and the constant. For p = (0,0),
    // (1,0), (0,1) and q = (5,7), (6,7), (5,8) the result is 1, 0, 5, 0, 1, 7: a shift by (5, 7).
    m[k] = q[0].x * inv[0 * 3 + k] + q[1].x * inv[1 * 3 + k] + q[2].x * inv[2 * 3 + k];
    m[3 + k] = q[0].y * inv[0 * 3 + k] + q[1].y * inv[1 * 3 + k] + q[2].y * inv[2 * 3 + k];
  }
  return QBV_OK;
}

// Without a usable map the point comes back unchanged, so a caller cannot tell that case from an
// identity map.
QBVPoint qbvDeformPtByThreePts(QBVPoint pt, const QBVPoint *p, const QBVPoint *q) {
  float m[6];
  if (_SetLeftMatrix(p, q, m) != QBV_OK) return pt;
  const float x = m[0] * pt.x + m[1] * pt.y + m[2], y = m[3] * pt.x + m[4] * pt.y + m[5];
  return QBVPoint{RoundCoordinate(x), RoundCoordinate(y)};
}

// An affine map turns a rectangle into a parallelogram whose extremes are at its corners, so the
// box around the four mapped corners encloses it. Taking minima and maxima handles mirroring: with
// x mapped to 10 - x, the sides 2 and 6 become 4 and 8.
QBVRect qbvDeformRectByThreePts(const QBVRect *r, const QBVPoint *p, const QBVPoint *q) {
  float m[6];
  if (!r || _SetLeftMatrix(p, q, m) != QBV_OK) return QBVRect{0, 0, 0, 0};
  const QBVPoint corners[4] = {{r->left, r->top}, {r->right, r->top}, {r->left, r->bottom}, {r->right, r->bottom}};
  QBVRect out{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const QBVPoint &c : corners) {
    const float fx = m[0] * c.x + m[1] * c.y + m[2], fy = m[3] * c.x + m[4] * c.y + m[5];
    const int32_t x = RoundCoordinate(fx), y = RoundCoordinate(fy);
    out.left = std::min(out.left, x), out.top = std::min(out.top, y);
    out.right = std::max(out.right, x), out.bottom = std::max(out.bottom, y);
  }
  return out;
}

// Works backwards: the map is solved from q to p, and each destination pixel looks up its source
// position and interpolates there. Pixels that map outside the source keep their old value, so a
// caller wanting a background must fill dst first. Pointers are not checked here.
int32_t qbvDeformByThreePts_Arm(const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q, QBVAreaMask *dst,
                                QBVFun combine) {
  float m[6];
  if (_SetLeftMatrix(q, p, m) != QBV_OK) return QBV_ERR_POINTS;
  Fixed6 k;
  if (!ToFixed(m, &k)) return QBV_ERR_POINTS;
  const QBVRect s = src->rect, d = dst->rect;
  for (int32_t y = d.top; y < d.bottom; ++y) {
    uint8_t *out = dst->data + static_cast<ptrdiff_t>(y - d.top) * dst->pitch;
    // The row start is computed once and then advanced by k.a and k.d per pixel; as these are
    // integers, stepping gives exactly what a fresh multiplication would.
    int64_t sx = k.a * d.left + k.b * y + k.c, sy = k.d * d.left + k.e * y + k.f;
    for (int32_t x = d.left; x < d.right; ++x, sx += k.a, sy += k.d) {
      const int64_t ix = sx >> 16, iy = sy >> 16;
      // Interpolation reads one pixel to the right and one below, so the last source column and
      // row can serve only as neighbours.
      if (ix < s.left || ix >= s.right - 1 || iy < s.top || iy >= s.bottom - 1) continue;
      const int32_t fx = static_cast<int32_t>(sx & 0xFFFF), fy = static_cast<int32_t>(sy & 0xFFFF);
      const uint8_t *r0 = src->data + static_cast<ptrdiff_t>(iy - s.top) * src->pitch + (ix - s.left);
      const uint8_t *r1 = r0 + src->pitch;
      // With r0 holding 100 and 200 and fx = 16384, a quarter pixel, this gives 100 + 25 = 125.
      // The largest product, 255 * 65535, fits easily in 32 bits.
      const int32_t a = r0[0] + (((r0[1] - r0[0]) * fx) >> 16);
      const int32_t b = r1[0] + (((r1[1] - r1[0]) * fx) >> 16);
      const int32_t v = a + (((b - a) * fy) >> 16);
      uint8_t &o = out[x - d.left];
      o = static_cast<uint8_t>(Combine(combine, o, v));
    }
  }
  return QBV_OK;
}

int32_t qbvDeformMaskByThreePts(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                                QBVAreaMask *dst, QBVFun combine, int32_t method) {
  if (!src || !dst || !p || !q) return QBV_ERR_PARAM;
  // Must precede the divisions by dw and dh below. Nothing to warp counts as success.
  if (Empty(dst->rect) || Empty(src->rect) || !src->data || !dst->data) return QBV_OK;
  const int32_t sw = src->rect.right - src->rect.left, sh = src->rect.bottom - src->rect.top;
  const int32_t dw = dst->rect.right - dst->rect.left, dh = dst->rect.bottom - dst->rect.top;
  // Shrinks the source by whole factors first, so that the bilinear lookup does not skip over
  // source pixels. A 1000-wide source and a 300-wide destination give fx = 3 and a reduced width
  // of 333.
  if (method == QBV_WARP_REDUCE && sw >= dw && sh >= dh) {
    const int32_t fx = sw / dw, fy = sh / dh;
    // The origin is divided by the same factors as the anchors below, which keeps the reduced mask
    // and ps in one coordinate system.
    const QBVRect r{src->rect.left / fx, src->rect.top / fy, src->rect.left / fx + sw / fx,
                    src->rect.top / fy + sh / fy};
    QBVAreaMask reduced{};
    const int32_t rc = qbvAreaMaskCreate(pool, &reduced, &r);
    if (rc != QBV_OK) return rc;
    qbvAreaMaskSet(&reduced, 255);
    qbvGrayResize(src->data, src->pitch, sw, sh, reduced.data, reduced.pitch, sw / fx, sh / fy, 3);
    QBVPoint ps[3];
    // Integer division can push close anchors together: with fx = 3, x values 0 and 2 both become
    // 0. If the three points end up collinear, the warp reports QBV_ERR_POINTS.
    for (int32_t i = 0; i < 3; ++i) ps[i] = QBVPoint{p[i].x / fx, p[i].y / fy};
    // The result is held so that the reduced mask is released on failure as well.
    const int32_t wr = qbvDeformByThreePts_Arm(&reduced, ps, q, dst, combine);
    qbvAreaMaskRelease(pool, &reduced);
    return wr;
  }
  // Splatting needs the forward map, p to q, unlike the backward lookup. When the destination is
  // not smaller in both directions, control falls through to the plain bilinear warp.
  if (method == QBV_WARP_SPLAT && dw < sw && dh < sh) {
    float m[6];
    if (_SetLeftMatrix(p, q, m) != QBV_OK) return QBV_ERR_POINTS;
    return Splat(pool, src, m, dst);
  }
  return qbvDeformByThreePts_Arm(src, p, q, dst, combine);
}

int32_t _DeformImgByThreePts_BGR_Bilinear(const QBVImage *src, int32_t sx0, int32_t sy0, const QBVPoint *p,
                                          const QBVPoint *q, QBVImage *dst, int32_t dx0, int32_t dy0) {
  float m[6];
  if (_SetLeftMatrix(q, p, m) != QBV_OK) return QBV_ERR_POINTS;
  Fixed6 k;
  if (!ToFixed(m, &k)) return QBV_ERR_POINTS;
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t *out = dst->plane[0] + static_cast<ptrdiff_t>(y) * dst->pitch[0];
    for (int32_t x = 0; x < dst->width; ++x) {
      // (sx0, sy0) and (dx0, dy0) place the two images in the plane where the anchors are given,
      // so the map works on plane coordinates and only the memory accesses subtract an origin.
      const int64_t fx = dx0 + x, fy = dy0 + y;
      const int64_t sx = k.a * fx + k.b * fy + k.c, sy = k.d * fx + k.e * fy + k.f;
      const int64_t ix = sx >> 16, iy = sy >> 16;
      if (ix < sx0 || iy < sy0 || ix + 1 >= src->width + sx0 || iy + 1 >= src->height + sy0) continue;
      const int32_t ffx = static_cast<int32_t>(sx & 0xFFFF), ffy = static_cast<int32_t>(sy & 0xFFFF);
      const uint8_t *r0 = src->plane[0] + static_cast<ptrdiff_t>(iy - sy0) * src->pitch[0] + (ix - sx0) * 3;
      const uint8_t *r1 = r0 + src->pitch[0];
      for (int32_t c = 0; c < 3; ++c) {
        // The byte three places on is the same channel of the next pixel, so channels never mix.
        const int32_t a = r0[c] + (((r0[c + 3] - r0[c]) * ffx) >> 16);
        const int32_t b = r1[c] + (((r1[c + 3] - r1[c]) * ffx) >> 16);
        out[x * 3 + c] = static_cast<uint8_t>(a + (((b - a) * ffy) >> 16));
      }
    }
  }
  return QBV_OK;
}

int32_t qbvDeformImgByThreePts(MMemMgrHandle pool, const QBVImage *src, int32_t sx, int32_t sy, const QBVPoint *p,
                               const QBVPoint *q, QBVImage *dst, int32_t dx, int32_t dy, QBVFun combine,
                               int32_t reduce) {
  if (!src || !dst || !p || !q) return QBV_ERR_PARAM;
  if (src->format != dst->format) return QBV_ERR_FORMAT;
  // Grey images are wrapped as masks over the same memory, without a copy. Here reduce is passed
  // on as the warp method, while the BGR branch treats it as a plain flag.
  if (src->format == QBV_IMG_GRAY) {
    const QBVAreaMask s{src->plane[0], src->pitch[0], {sx, sy, sx + src->width, sy + src->height}};
    QBVAreaMask d{dst->plane[0], dst->pitch[0], {dx, dy, dx + dst->width, dy + dst->height}};
    return qbvDeformMaskByThreePts(pool, &s, p, q, &d, combine, reduce);
  }
  if (src->format == QBV_IMG_BGR) {
    if (!reduce || (src->width < 2 * dst->width && src->height < 2 * dst->height))
      return _DeformImgByThreePts_BGR_Bilinear(src, sx, sy, p, q, dst, dx, dy);
    // The inner max avoids division by zero and the outer one keeps an axis that needs no
    // shrinking at factor 1. A 640x100 source with a 300x80 destination gives factors 2 and 1.
    const int32_t fx = std::max(src->width / std::max(dst->width, 1), 1);
    const int32_t fy = std::max(src->height / std::max(dst->height, 1), 1);
    QBVImage work{};
    const int32_t rc = qbvImgCreate(pool, &work, QBV_IMG_BGR, src->width / fx, src->height / fy);
    if (rc != QBV_OK) return rc;
    qbvImgSet(&work, 0xFF);
    qbvImgResize(src, &work, 3);
    QBVPoint ps[3];
    for (int32_t i = 0; i < 3; ++i) ps[i] = QBVPoint{p[i].x / fx, p[i].y / fy};
    const int32_t wr = _DeformImgByThreePts_BGR_Bilinear(&work, sx / fx, sy / fy, ps, q, dst, dx, dy);
    qbvImgRelease(pool, &work);
    return wr;
  }
  // The remaining formats go through the pixel accessors in floating point, so no layout is
  // assumed here.
  float m[6];
  if (_SetLeftMatrix(q, p, m) != QBV_OK) return QBV_ERR_POINTS;
  for (int32_t y = 0; y < dst->height; ++y)
    for (int32_t x = 0; x < dst->width; ++x) {
      const float fxp = static_cast<float>(dx + x), fyp = static_cast<float>(dy + y);
      const float fsx = m[0] * fxp + m[1] * fyp + m[2], fsy = m[3] * fxp + m[4] * fyp + m[5];
      // The comparisons are arranged so that NaN is skipped, and the upper limit keeps the int
      // casts defined.
      if (!(fsx >= sx && fsy >= sy) || !(fsx < 1e9f && fsy < 1e9f)) continue;
      const int32_t ix = static_cast<int32_t>(fsx), iy = static_cast<int32_t>(fsy);
      if (ix + 1 >= src->width + sx || iy + 1 >= src->height + sy) continue;
      const uint32_t P00 = qbvImgGetPixel(src, ix - sx, iy - sy), P10 = qbvImgGetPixel(src, ix + 1 - sx, iy - sy);
      const uint32_t P01 = qbvImgGetPixel(src, ix - sx, iy + 1 - sy),
                     P11 = qbvImgGetPixel(src, ix + 1 - sx, iy + 1 - sy);
      const float ffx = fsx - ix, ffy = fsy - iy;
      uint32_t out = 0;
      for (int32_t shift = 0; shift <= 16; shift += 8) {
        // The four weights add up to 1, and each of the three packed bytes is interpolated on its
        // own so that no carry crosses between channels.
        const float v = ((P00 >> shift) & 255) * (1 - ffx) * (1 - ffy) + ((P01 >> shift) & 255) * (1 - ffx) * ffy +
                        ((P10 >> shift) & 255) * ffx * (1 - ffy) + ((P11 >> shift) & 255) * ffx * ffy;
        out |= (static_cast<uint32_t>(v + 0.5) & 255u) << shift;
      }
      if (combine)
        out = static_cast<uint32_t>(combine(static_cast<int32_t>(qbvImgGetPixel(dst, x, y)), static_cast<int32_t>(out)));
      qbvImgSetPixel(dst, x, y, out);
    }
  return QBV_OK;
}

namespace {

#if QBV_HAS_TPS
// Curve-guided warp: curves through the three anchors on either side, resampled to one length,
// serve as the control points of an affine moving-least-squares warp.
int32_t CurveWarp(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q, QBVAreaMask *dst,
                  uint8_t fill) {
  // The source image built below starts at (0,0), so its anchors are made relative to the mask
  // corner; q stays in plane coordinates.
  const QBVPoint rel[3] = {{p[0].x - src->rect.left, p[0].y - src->rect.top},
                           {p[1].x - src->rect.left, p[1].y - src->rect.top},
                           {p[2].x - src->rect.left, p[2].y - src->rect.top}};
  // Both start zeroed because the releases at the end run on every path, including one where the
  // second curve was never created.
  QBVCurve cs{}, cq{};
  int32_t rc = CreateBSpline(pool, rel, 3, &cs, QBV_CURVE_PIXELS);
  if (rc == QBV_OK) rc = CreateBSpline(pool, q, 3, &cq, QBV_CURVE_PIXELS);
  if (rc == QBV_OK && (cs.count < 1 || cq.count < 1)) rc = QBV_ERR_POINTS;
  if (rc == QBV_OK) {
    const bool src_longer = cs.count >= cq.count;
    QBVCurve &lng = src_longer ? cs : cq;
    const QBVCurve &shrt = src_longer ? cq : cs;
    for (int32_t k = 0; k < shrt.count; ++k) {
      // Rounds k * lng.count / shrt.count to the nearest index. For lengths 10 and 4 the picks are
      // 0, 3, 5 and 8.
      const int64_t idx = (static_cast<int64_t>(2 * k) * lng.count + shrt.count) / (2 * shrt.count);
      // Resampling in place works because idx is never below k when lng is at least as long, so no
      // entry is read after being overwritten.
      lng.points[k] = lng.points[std::min<int64_t>(idx, lng.count - 1)];
    }
    const int32_t n = shrt.count;
    const QBVImage img{QBV_IMG_GRAY,
                       src->rect.right - src->rect.left,
                       src->rect.bottom - src->rect.top,
                       {src->data, nullptr, nullptr, nullptr},
                       {src->pitch, 0, 0, 0}};
    QBVImage out{};
    QBVPoint origin{};
    rc = qbvDeformation(pool, &img, &out, &origin, cs.points, cq.points, n, fill, QBV_MLS_AFFINE);
    if (rc == QBV_OK) {
      // The old mask is given up only once the warp has succeeded; on failure dst is unchanged.
      // dst then takes over the plane of out, which is why out is not released here.
      qbvAreaMaskRelease(pool, dst);
      *dst = QBVAreaMask{out.plane[0], out.pitch[0], {origin.x, origin.y, origin.x + out.width, origin.y + out.height}};
    }
  }
  qbvReleaseCurve(pool, &cs);
  qbvReleaseCurve(pool, &cq);
  return rc;
}
#endif

}  // namespace

int32_t qbvCreateMaskByThreePts(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                                QBVAreaMask *dst, int32_t method, uint8_t fill) {
  if (!src || !p || !q || !dst) return QBV_ERR_PARAM;
#if QBV_HAS_TPS
  // In a build without QBV_HAS_TPS this method continues into the affine path below.
  if (method == QBV_WARP_CURVE) return CurveWarp(pool, src, p, q, dst, fill);
#endif
  float m[6];
  // Checked first because qbvDeformRectByThreePts reports failure only as a zero rectangle, which
  // looks like an ordinary empty result.
  if (_SetLeftMatrix(p, q, m) != QBV_OK) return QBV_ERR_POINTS;
  QBVRect r = qbvDeformRectByThreePts(&src->rect, p, q);
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  const int32_t rc = qbvAreaMaskCreate(pool, dst, &r);
  if (rc != QBV_OK) return rc;
  // The warp skips pixels with no source, so the fill must be in place before it runs.
  qbvAreaMaskSet(dst, fill);
  return qbvDeformMaskByThreePts(pool, src, p, q, dst, nullptr, method);
}

#if QBV_HAS_TPS
int32_t _DeformMaskByThreePts_TPS(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                                  QBVAreaMask *dst, uint8_t fill) {
  if (!src || !p || !q || !dst) return QBV_ERR_PARAM;
  return CurveWarp(pool, src, p, q, dst, fill);
}
#endif

int32_t qbvCreateImgByThreePts(MMemMgrHandle pool, const QBVImage *src, const QBVRect *src_rect, const QBVPoint *p,
                               const QBVPoint *q, QBVImage *out, QBVRect *out_rect, uint8_t fill, int32_t reduce) {
  if (!src || !src_rect || !p || !q || !out || !out_rect) return QBV_ERR_PARAM;
  float m[6];
  if (_SetLeftMatrix(p, q, m) != QBV_OK) return QBV_ERR_POINTS;
  QBVRect r = qbvDeformRectByThreePts(src_rect, p, q);
  // Parts mapped to negative coordinates are cut off. The rectangle is stored before the
  // allocation, so out_rect is set even when qbvImgCreate fails.
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  *out_rect = r;
  const int32_t rc = qbvImgCreate(pool, out, src->format, r.right - r.left, r.bottom - r.top);
  if (rc != QBV_OK) return rc;
  qbvImgSet(out, fill);
  // Only the corner of src_rect is passed on; the warp takes the size from src itself, so the
  // rectangle should match the image dimensions.
  return qbvDeformImgByThreePts(pool, src, src_rect->left, src_rect->top, p, q, out, r.left, r.top, nullptr, reduce);
}

int32_t qbvImgSmoothByMask(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *mask, int32_t radius,
                           int32_t strength) {
  if (!image || !mask) return QBV_ERR_PARAM;
  const QBVRect R = mask->rect;
  if (R.left < 0 || R.top < 0 || R.right > image->width || R.bottom > image->height) return QBV_ERR_RECT;
  if (image->format == QBV_IMG_YUYV) return qbvImgSmoothByMask_YUYV_Arm(pool, image, mask, radius, strength);
  if (radius < 1 || strength < 1 || Empty(R)) return QBV_OK;
  for (int32_t y = R.top; y < R.bottom; ++y)
    for (int32_t x = R.left; x < R.right; ++x) {
      const int32_t mv = mask->data[static_cast<ptrdiff_t>(y - R.top) * mask->pitch + (x - R.left)];
      // Mask value and strength together set the blend. A mask of 255 gives 159; with strength 4
      // that is 636 and alpha 2, while strength 2 gives 318 and the pixel is left alone.
      const int32_t s = ((mv * 160) >> 8) * strength;
      if (s < 512) continue;
      const int32_t alpha = std::min(s / 256, 256), beta = 256 - alpha;
      int32_t sum[3] = {0, 0, 0}, count = 0;
      // The window is clipped to the mask rectangle but contains the pixel itself, so count is at
      // least 1.
      for (int32_t v = std::max(y - radius, R.top); v <= std::min(y + radius, R.bottom - 1); ++v)
        for (int32_t u = std::max(x - radius, R.left); u <= std::min(x + radius, R.right - 1); ++u) {
          const uint32_t c = qbvImgGetPixel(image, u, v);
          sum[0] += (c >> 16) & 255, sum[1] += (c >> 8) & 255, sum[2] += c & 255;
          ++count;
        }
      const uint32_t old = qbvImgGetPixel(image, x, y);
      uint32_t out = 0;
      for (int32_t k = 0; k < 3; ++k) {
        // Adding count / 2 rounds the mean: a sum of 7 over 2 pixels gives 4. With o = 100, mean =
        // 200 and alpha = 64, the blend is 32128 >> 8 = 125.
        const int32_t o = (old >> (16 - 8 * k)) & 255, mean = (sum[k] + count / 2) / count;
        out |= static_cast<uint32_t>(((o * beta + mean * alpha + 128) >> 8) & 255) << (16 - 8 * k);
      }
      qbvImgSetPixel(image, x, y, out);
    }
  return QBV_OK;
}
