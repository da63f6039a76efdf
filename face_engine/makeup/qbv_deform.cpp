// Control-point deformation: moving least squares (affine, similarity, rigid) and the
// thin-plate spline, and the matrix inversion they share with the three-point warps.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qbv_deform.h"

namespace {

// Warps an image so that its control points p move to the targets q, and returns a new pool image
// plus the position of its top left pixel in source coordinates. qbvDeformationGrid checks the
// input and hands over to moving least squares or to the thin-plate spline. Both map the source
// border forward, p to q, to size the output, then work backward, q to p, to find where an output
// pixel samples the source. Pixels with no sample keep the fill value. The spline solves its
// weights once through qbvMatrixInverse; moving least squares solves anew for each mapped
// position.
struct Vec {
  double x, y;
};

// Twice the signed area of the triangle o, a, b, which is 0 exactly when the three lie on one
// line: o (0,0), a (2,1), b (4,2) gives 2*2 - 1*4 = 0. The products are formed in 64 bits because
// two 32-bit differences can multiply past 32 bits.
int64_t Cross(QBVPoint o, QBVPoint a, QBVPoint b) {
  return static_cast<int64_t>(a.x - o.x) * (b.y - o.y) - static_cast<int64_t>(a.y - o.y) * (b.x - o.x);
}

// A single point counts as coincident, so qbvDeformationGrid refuses n = 1.
bool AllCoincident(const QBVPoint *p, int32_t n) {
  for (int32_t i = 1; i < n; ++i)
    if (p[i].x != p[0].x || p[i].y != p[0].y) return false;
  return true;
}

// True for fewer than three points too, so the affine and spline modes need at least three points
// off one line.
bool AllCollinear(const QBVPoint *p, int32_t n) {
  // Moves j to the first point that differs from p[0]. With a duplicate as the second point of the
  // base line, Cross would be 0 for every other point and a good set would look collinear.
  int32_t j = 1;
  while (j < n && p[j].x == p[0].x && p[j].y == p[0].y) ++j;
  if (j >= n) return true;
  for (int32_t i = j + 1; i < n; ++i)
    if (Cross(p[0], p[j], p[i]) != 0) return false;
  return true;
}

// Moving-least-squares image of v under the map sending src[i] to dst[i]; w, sh and dh are work
// arrays of n entries.
Vec MlsMap(Vec v, const QBVPoint *src, const QBVPoint *dst, int32_t n, int32_t mode, double *w, Vec *sh, Vec *dh) {
  // Weights are the inverse squared distance from v, so near control points dominate. A point
  // lying on v gets weight 0 instead of a division by zero; MlsDeformation therefore copies the
  // target pixels directly and never maps them.
  double wsum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double fx = src[i].x - v.x, fy = src[i].y - v.y;
    const int64_t d2 = static_cast<int64_t>(fx * fx + fy * fy);
    w[i] = (fx == 0 && fy == 0) || d2 == 0 ? 0.0 : 1.0 / static_cast<double>(d2);
    wsum += w[i];
  }
  // Weighted centroids of the source and destination points. Everything below works on offsets
  // from them, which takes the translation out of the fit; it comes back when qs is added at the
  // end.
  Vec ps{0, 0}, qs{0, 0};  // _CaclCentroid
  if (wsum >= 1e-6) {
    for (int32_t i = 0; i < n; ++i) {
      ps.x += w[i] * src[i].x, ps.y += w[i] * src[i].y;
      qs.x += w[i] * dst[i].x, qs.y += w[i] * dst[i].y;
    }
    ps.x /= wsum, ps.y /= wsum, qs.x /= wsum, qs.y /= wsum;
  }
  for (int32_t i = 0; i < n; ++i) {
    sh[i] = Vec{src[i].x - ps.x, src[i].y - ps.y};
    dh[i] = Vec{dst[i].x - qs.x, dst[i].y - qs.y};
  }
  const Vec d{v.x - ps.x, v.y - ps.y};
  Vec g{0, 0};
  // Affine fit: the offset d goes through the inverse of the weighted moment matrix of sh, and the
  // result is spread over dh. The matrix is symmetric, so m01 serves as both off-diagonal entries.
  if (mode == QBV_MLS_AFFINE) {
    double m00 = 0, m01 = 0, m11 = 0;
    for (int32_t i = 0; i < n; ++i) {
      m00 += w[i] * sh[i].x * sh[i].x, m01 += w[i] * sh[i].x * sh[i].y, m11 += w[i] * sh[i].y * sh[i].y;
    }
    double n00 = m00, n01 = m01, n10 = m01, n11 = m11;
    const double det = m00 * m11 - m01 * m01;
    if (std::fabs(det) >= 1e-6) n00 = m11 / det, n01 = -m01 / det, n10 = -m01 / det, n11 = m00 / det;
    const Vec r{d.x * n00 + d.y * n01, d.x * n10 + d.y * n11};
    for (int32_t i = 0; i < n; ++i) {
      const double a = w[i] * (r.x * sh[i].x + r.y * sh[i].y);
      g.x += a * dh[i].x, g.y += a * dh[i].y;
    }
  } else if (mode == QBV_MLS_SIMILARITY || mode == QBV_MLS_RIGID) {
    // mu is the weighted squared size of the source set. Similarity divides by it, so when the
    // weighted points all sit at their centroid the answer is that centroid's image, qs.
    double mu = 0;
    for (int32_t i = 0; i < n; ++i) mu += w[i] * (sh[i].x * sh[i].x + sh[i].y * sh[i].y);
    if (mode == QBV_MLS_SIMILARITY && mu <= 1e-6) return qs;
    // Each term turns and scales dh by the relation of d to sh. If dst equals src, dh is (a, b),
    // the cross terms cancel, and the sum is mu * d; dividing by mu then gives back d, the
    // identity map.
    for (int32_t i = 0; i < n; ++i) {
      const double a = sh[i].x, b = sh[i].y;
      g.x += w[i] * ((a * d.x + b * d.y) * dh[i].x + (b * d.x - a * d.y) * dh[i].y);
      g.y += w[i] * ((a * d.y - b * d.x) * dh[i].x + (a * d.x + b * d.y) * dh[i].y);
    }
    if (mode == QBV_MLS_SIMILARITY) {
      g.x /= mu, g.y /= mu;
    } else {
      // Rigid keeps the direction of g but takes the factor from the squared length of d over that
      // of g, so the scale of the point sets drops out. A zero g stays as it is, since the ratio
      // would divide by zero.
      const double g2 = g.x * g.x + g.y * g.y;
      if (g2 > 0) {
        const float s = qbvFSQRT(static_cast<float>((d.x * d.x + d.y * d.y) / g2));
        g.x *= s, g.y *= s;
      }
    }
  } else {
    return Vec{0, 0};
  }
  if (g.x > -1e-6 && g.x < 1e-6 && g.y > -1e-6 && g.y < 1e-6) return qs;
  return Vec{qs.x + g.x, qs.y + g.y};
}

// 0 marks a format the warps can't handle; qbvDeformationGrid turns it into QBV_ERR_FORMAT before
// anything is allocated.
inline int32_t BytesPerPixel(uint32_t format) {
  return format == QBV_IMG_GRAY ? 1 : (format == QBV_IMG_BGR || format == QBV_IMG_RGB) ? 3 : 0;
}

// Bilinear sample of the source at (sx, sy) into out; false when the position is not sampled.
inline bool Sample(const QBVImage *src, int32_t bpp, double sx, double sy, uint8_t *out) {
  const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
  if (!(sx > -2147483648.0 && sx < 2147483647.0 && sy > -2147483648.0 && sy < 2147483647.0)) return false;
  // The right and lower neighbours must exist, and column 0 and row 0 are never a base pixel.
  // Truncation turns -0.5 into 0, which this test also refuses, so the fractions below are never
  // negative. In a source 10 wide, sx = 8.9 is sampled (columns 8 and 9) and sx = 9.0 is not.
  if (!(0 < x0 && x0 + 1 < src->width && 0 < y0 && y0 + 1 < src->height)) return false;
  // Fractions between the four neighbours: fx = 0.25 and fy = 0.5 give weights 0.375 and 0.125 in
  // the upper row and the same in the lower.
  const double fx = sx - x0, fy = sy - y0;
  const uint8_t *r0 = src->plane[0] + static_cast<ptrdiff_t>(y0) * src->pitch[0] + x0 * bpp;
  const uint8_t *r1 = r0 + src->pitch[0];
  for (int32_t c = 0; c < bpp; ++c) {
    const double v = (1 - fx) * (1 - fy) * r0[c] + fx * (1 - fy) * r0[c + bpp] + (1 - fx) * fy * r1[c] +
                     fx * fy * r1[c + bpp];
    // The weights add up to 1 only up to rounding: a flat area must keep its value (mid grey
    // in a tattoo changes nothing), so a sum a hair below a whole number counts as that number.
    out[c] = static_cast<uint8_t>(v + 1e-7);
  }
  return true;
}

#if defined(__SSE2__)
// Sample(src, 1, ...) at the positions (1 - fy) * t + fy * b of pixels [x0, x1), two pixels at a
// time in the same operations lane by lane; returns the first pixel left to the caller (a pair
// with a position Sample would not take is left to it, and so is an odd last pixel).
inline int32_t SampleGrayPairs(const QBVImage *src, double fy, const double *tx, const double *ty, const double *bx,
                               const double *by, int32_t x0, int32_t x1, uint8_t *row) {
  // tx, ty, bx and by are indexed by output column, like x0 and x1. The limits and the 1e-7 repeat
  // those of Sample, and must change together with it.
  const __m128d vfy = _mm_set1_pd(fy), vofy = _mm_set1_pd(1 - fy), one = _mm_set1_pd(1.0);
  const __m128d lo = _mm_set1_pd(-2147483648.0), hi = _mm_set1_pd(2147483647.0), eps = _mm_set1_pd(1e-7);
  const int32_t w = src->width, h = src->height;
  const ptrdiff_t pitch = src->pitch[0];
  int32_t x = x0;
  for (; x + 1 < x1; x += 2) {
    const __m128d sx = _mm_add_pd(_mm_mul_pd(vofy, _mm_loadu_pd(tx + x)), _mm_mul_pd(vfy, _mm_loadu_pd(bx + x)));
    const __m128d sy = _mm_add_pd(_mm_mul_pd(vofy, _mm_loadu_pd(ty + x)), _mm_mul_pd(vfy, _mm_loadu_pd(by + x)));
    // These comparisons are false for NaN, so a NaN position ends the loop here as well.
    const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(sx, lo), _mm_cmplt_pd(sx, hi)),
                                  _mm_and_pd(_mm_cmpgt_pd(sy, lo), _mm_cmplt_pd(sy, hi)));
    const __m128i ix = _mm_cvttpd_epi32(sx), iy = _mm_cvttpd_epi32(sy);
    // The shuffle brings the second lane down to the lowest place, from which it can be read as an
    // integer.
    const int32_t xa = _mm_cvtsi128_si32(ix), xb = _mm_cvtsi128_si32(_mm_shuffle_epi32(ix, 1));
    const int32_t ya = _mm_cvtsi128_si32(iy), yb = _mm_cvtsi128_si32(_mm_shuffle_epi32(iy, 1));
    // One refused position ends the whole run, not just this pair. The caller's scalar loop takes
    // over from x and tests each pixel on its own, so a good pixel next to a bad one still gets
    // its sample.
    if (_mm_movemask_pd(in) != 3 || !(0 < xa && xa + 1 < w && 0 < ya && ya + 1 < h) ||
        !(0 < xb && xb + 1 < w && 0 < yb && yb + 1 < h))
      break;
    const uint8_t *a0 = src->plane[0] + static_cast<ptrdiff_t>(ya) * pitch + xa, *a1 = a0 + pitch;
    const uint8_t *b0 = src->plane[0] + static_cast<ptrdiff_t>(yb) * pitch + xb, *b1 = b0 + pitch;
    const int32_t a00 = a0[0], a01 = a0[1], a10 = a1[0], a11 = a1[1];
    const int32_t b00 = b0[0], b01 = b0[1], b10 = b1[0], b11 = b1[1];
    // An XOR is 0 only for equal bytes, so the OR of all six is 0 only if each pixel has four
    // equal neighbours. Both pixels must pass, as they are stored together.
    if (((a00 ^ a01) | (a00 ^ a10) | (a00 ^ a11) | (b00 ^ b01) | (b00 ^ b10) | (b00 ^ b11)) == 0) {
      // Four equal bytes: their weights sum to 1 within a few units of 2^-53, so the sample is
      // that byte (the 1e-7 lifts the sum over it, far below the next).
      row[x] = static_cast<uint8_t>(a00), row[x + 1] = static_cast<uint8_t>(b00);
      continue;
    }
    // Puts the neighbour of the first pixel in the low lane and that of the second in the high
    // lane, as doubles.
    auto pair = [](int32_t a, int32_t b) {
      return _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
    };
    const __m128d fx = _mm_sub_pd(sx, _mm_cvtepi32_pd(ix)), gy = _mm_sub_pd(sy, _mm_cvtepi32_pd(iy));
    const __m128d ofx = _mm_sub_pd(one, fx), ogy = _mm_sub_pd(one, gy);
    // Products and sums follow the order in Sample. Another order could round differently, and
    // then a pixel's value might depend on whether it was done in a pair or by the scalar loop.
    __m128d v = _mm_mul_pd(_mm_mul_pd(ofx, ogy), pair(a00, b00));
    v = _mm_add_pd(v, _mm_mul_pd(_mm_mul_pd(fx, ogy), pair(a01, b01)));
    v = _mm_add_pd(v, _mm_mul_pd(_mm_mul_pd(ofx, gy), pair(a10, b10)));
    v = _mm_add_pd(v, _mm_mul_pd(_mm_mul_pd(fx, gy), pair(a11, b11)));
    const __m128i r = _mm_cvttpd_epi32(_mm_add_pd(v, eps));
    row[x] = static_cast<uint8_t>(_mm_cvtsi128_si32(r));
    row[x + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(r, 1)));
  }
  return x;
}
#endif

// Moving least squares warp. On success `out` belongs to the caller and its memory comes from
// `pool`; every failure path frees what was taken up to that point.
int32_t MlsDeformation(MMemMgrHandle pool, const QBVImage *src, QBVImage *out, QBVPoint *origin, const QBVPoint *p,
                       const QBVPoint *q, int32_t n, uint8_t fill, int32_t mode) {
  // One block holds n weights, then n source offsets, then n destination offsets, so each exit has
  // a single free: 4 points take 4 * (8 + 32) = 160 bytes. MlsMap overwrites all of it on each
  // call, so it carries nothing between calls.
  const size_t bytes = static_cast<size_t>(n) * (sizeof(double) + 2 * sizeof(Vec));
  auto *work = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!work) return QBV_ERR_NO_MEMORY;
  auto *w = reinterpret_cast<double *>(work);
  auto *sh = reinterpret_cast<Vec *>(work + n * sizeof(double));
  Vec *dh = sh + n;
  const int32_t W = src->width, H = src->height;
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  // Grows the bounding box; it starts inverted, so the first point sets all four sides.
  auto add = [&](int64_t x, int64_t y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  };
  auto fwd = [&](int32_t x, int32_t y) {
    const Vec f = MlsMap(Vec{double(x), double(y)}, p, q, n, mode, w, sh, dh);
    add(static_cast<int64_t>(f.x), static_cast<int64_t>(f.y));
  };
  // Only the four border lines of the source are mapped forward. Some corners are mapped more than
  // once, which a minimum and maximum don't notice.
  fwd(0, 0);
  for (int32_t y = 1; y < H; ++y) fwd(0, y);
  for (int32_t y = 0; y < H; ++y) fwd(W - 1, y);
  for (int32_t x = 1; x < W; ++x) fwd(x, 0);
  for (int32_t x = 0; x < W; ++x) fwd(x, H - 1);
  // The targets must be in the box because they index the `done` mask and the output below, and a
  // target may lie beyond the mapped border.
  for (int32_t i = 0; i < n; ++i) add(q[i].x, q[i].y);
  // One spare column on the left and one spare row on top: with minX 10 and maxX 19 the width is
  // 11 and the origin 9, so a target at 19 lands in column 10, the last one. Every target thus has
  // an index from 1 to ow - 1.
  const int64_t ow = maxX - minX + 2, oh = maxY - minY + 2;
  if (ow > 32767 || oh > 32767 || minX < INT32_MIN / 2 || minY < INT32_MIN / 2) {
    MMemFree(pool, work);
    return QBV_ERR_POINTS;
  }
  *origin = QBVPoint{static_cast<int32_t>(minX - 1), static_cast<int32_t>(minY - 1)};
  // The image exists from here on, so later failures must release it as well as the work block.
  int32_t rc = qbvImgCreate(pool, out, src->format, static_cast<int32_t>(ow), static_cast<int32_t>(oh));
  if (rc != QBV_OK) {
    MMemFree(pool, work);
    return rc;
  }
  qbvImgSet(out, fill);
  QBVMask done;
  if (qbvMaskCreate(pool, &done, out->width, out->height) != QBV_OK) {
    qbvImgRelease(pool, out);
    MMemFree(pool, work);
    return QBV_ERR_NO_MEMORY;
  }
  qbvMaskSet(&done, 0);
  const int32_t bpp = BytesPerPixel(src->format);
  // Pins each target pixel to the exact source pixel of its control point and marks it so the loop
  // below leaves it alone. A control point outside the source has no pixel to copy, yet its target
  // is still marked and keeps what it holds. Where two targets coincide, the later copy wins.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t ox = q[i].x - origin->x, oy = q[i].y - origin->y;
    done.data[static_cast<ptrdiff_t>(oy) * done.pitch + ox] = 1;
    if (p[i].x >= 0 && p[i].x < W && p[i].y >= 0 && p[i].y < H) {
      const uint8_t *s = src->plane[0] + static_cast<ptrdiff_t>(p[i].y) * src->pitch[0] + p[i].x * bpp;
      uint8_t *d = out->plane[0] + static_cast<ptrdiff_t>(oy) * out->pitch[0] + ox * bpp;
      for (int32_t c = 0; c < bpp; ++c) d[c] = s[c];
    }
  }
  for (int32_t y = 0; y < out->height; ++y) {
    uint8_t *row = out->plane[0] + static_cast<ptrdiff_t>(y) * out->pitch[0];
    const uint8_t *dn = done.data + static_cast<ptrdiff_t>(y) * done.pitch;
    for (int32_t x = 0; x < out->width; ++x) {
      if (dn[x]) continue;
      // The point sets are swapped here: the map runs from output back to source, so each output
      // pixel is visited once and no holes appear. Sample's result can be ignored because a
      // refused pixel already holds the fill.
      const Vec s = MlsMap(Vec{double(origin->x + x), double(origin->y + y)}, q, p, n, mode, w, sh, dh);
      Sample(src, bpp, s.x, s.y, row + x * bpp);
    }
  }
  qbvMaskRelease(pool, &done);
  MMemFree(pool, work);
  return QBV_OK;
}

#if QBV_HAS_TPS
// The spline's radial kernel, taken on the squared distance s. Squared distances 0 and 1 give 0
// without a call to qbvLLOG, so a control point has no pull on itself. Only the argument of
// qbvLLOG is capped at INT32_MAX; the factor s is not. BlockReadsOnlyZeros relies on this never
// falling as s grows.
inline float U(int64_t s) { return s < 2 ? 0.0f : static_cast<float>(s) * qbvLLOG(static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX))); }

// Spline weights, (n + 3) x 2, of the map sending src[i] to dst[i]. L is (n + 3)^2 floats of work.
int32_t TpsSolve(const QBVPoint *src, const QBVPoint *dst, int32_t n, float *L, double *W) {
  // Three extra unknowns beside the n point weights: the constant, x and y parts of the affine
  // map.
  const int32_t m = n + 3;
  // Clearing first also supplies the diagonal and the 3 x 3 lower right corner, which stay 0 in
  // the finished system.
  for (int32_t i = 0; i < m * m; ++i) L[i] = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < i; ++j) {
      const int64_t dx = src[i].x - src[j].x, dy = src[i].y - src[j].y;
      L[i * m + j] = U(dx * dx + dy * dy);
    }
  // The side conditions of the spline: the point weights, and their products with x and with y,
  // must each sum to 0.
  for (int32_t j = 0; j < n; ++j) {
    L[n * m + j] = 1;
    L[(n + 1) * m + j] = static_cast<float>(src[j].x);
    L[(n + 2) * m + j] = static_cast<float>(src[j].y);
  }
  // Mirrors the filled lower triangle into the upper one, since the system is symmetric. It must
  // run after the three extra rows are written, because j goes up to m.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < m; ++j) L[i * m + j] = L[j * m + i];
  if (qbvMatrixInverse(L, L, m) != QBV_OK) return QBV_ERR_POINTS;
  // Multiplies the inverse by the destination coordinates. The last three right-hand entries are
  // 0, so only the first n columns take part. Row i of W holds the x weight and then the y weight.
  for (int32_t i = 0; i < m; ++i) {
    double wx = 0, wy = 0;
    for (int32_t j = 0; j < n; ++j) wx += static_cast<double>(L[i * m + j]) * dst[j].x, wy += static_cast<double>(L[i * m + j]) * dst[j].y;
    W[2 * i] = wx, W[2 * i + 1] = wy;
  }
  return QBV_OK;
}

// Evaluates the weights of TpsSolve; `src` must be the same points, in the same order, that they
// were solved for. Rows n, n + 1 and n + 2 of W are the constant, x and y terms. With float_affine
// that part is computed in single precision, which TpsDeformation uses to size its output.
Vec TpsMap(const double *W, const QBVPoint *src, int32_t n, double x, double y, bool float_affine) {
  Vec f;
  if (float_affine) {
    f.x = static_cast<float>(W[2 * n]) + static_cast<float>(W[2 * (n + 1)]) * static_cast<float>(x) +
          static_cast<float>(W[2 * (n + 2)]) * static_cast<float>(y);
    f.y = static_cast<float>(W[2 * n + 1]) + static_cast<float>(W[2 * (n + 1) + 1]) * static_cast<float>(x) +
          static_cast<float>(W[2 * (n + 2) + 1]) * static_cast<float>(y);
  } else {
    f.x = W[2 * n] + W[2 * (n + 1)] * x + W[2 * (n + 2)] * y;
    f.y = W[2 * n + 1] + W[2 * (n + 1) + 1] * x + W[2 * (n + 2) + 1] * y;
  }
  for (int32_t i = 0; i < n; ++i) {
    // The distance uses x and y cut to whole numbers; the callers here pass whole pixel positions,
    // so nothing is lost.
    const int64_t dx = static_cast<int64_t>(x) - src[i].x, dy = static_cast<int64_t>(y) - src[i].y;
    const double u = U(dx * dx + dy * dy);
    f.x += W[2 * i] * u, f.y += W[2 * i + 1] * u;
  }
  return f;
}

// Counts of source pixels with any nonzero byte, over every rectangle: a summed table of
// (w + 1) x (h + 1) entries from the pool (none when the pool is short: then nothing is known).
class NonzeroCounts {
 public:
  // Row 0 and column 0 of the table are zeros, so pixel row y is summed into table row y + 1 and
  // In needs no special case at the edges. With bpp 0 no byte is looked at and all counts come out
  // 0, so the table then says nothing about the image.
  NonzeroCounts(MMemMgrHandle pool, const QBVImage *src, int32_t bpp) : pool_(pool), w_(src->width) {
    const size_t n = (static_cast<size_t>(src->width) + 1) * (static_cast<size_t>(src->height) + 1);
    sum_ = static_cast<int32_t *>(MMemAlloc(pool, n * sizeof(int32_t)));
    if (!sum_) return;
    for (int32_t x = 0; x <= w_; ++x) sum_[x] = 0;
    for (int32_t y = 0; y < src->height; ++y) {
      const uint8_t *row = src->plane[0] + static_cast<ptrdiff_t>(y) * src->pitch[0];
      // Entry x + 1 of `here` counts the nonzero pixels above and to the left: those of earlier
      // rows from `above`, plus the run of this row so far.
      int32_t *above = sum_ + static_cast<size_t>(y) * (w_ + 1), *here = above + (w_ + 1);
      uint8_t any = 0;
      for (int32_t x = 0; x < w_ * bpp; ++x) any |= row[x];
      if (!any) {  // a row of zeros adds nothing
        for (int32_t x = 0; x <= w_; ++x) here[x] = above[x];
        continue;
      }
      int32_t run = 0;
      here[0] = 0;
      for (int32_t x = 0; x < w_; ++x) {
        bool on = false;
        for (int32_t c = 0; c < bpp; ++c) on |= row[x * bpp + c] != 0;
        run += on;
        here[x + 1] = above[x + 1] + run;
      }
    }
  }
  ~NonzeroCounts() {
    if (sum_) MMemFree(pool_, sum_);
  }
  // Must be true before In is called, which reads the table unchecked.
  bool known() const { return sum_ != nullptr; }
  // Nonzero pixels in columns [x0, x1] and rows [y0, y1], all inside the source.
  int32_t In(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    auto at = [&](int32_t x, int32_t y) { return sum_[static_cast<size_t>(y) * (w_ + 1) + x]; };
    // Both ends are inclusive, hence the + 1. For a 2 x 2 source with no zero pixel, In(0, 0, 1,
    // 1) is 4 - 0 - 0 + 0 = 4.
    return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
  }

 private:
  MMemMgrHandle pool_;
  int32_t w_;
  int32_t *sum_ = nullptr;
};

// The spline W (over control points c) at output pixels (4 i, 4 j) of a grid of nx x ny, each
// mapped once, when first asked for (every time when the pool is short).
class NodeGrid {
 public:
  NodeGrid(MMemMgrHandle pool, const double *W, const QBVPoint *c, int32_t n, QBVPoint origin, int32_t nx, int32_t ny)
      : pool_(pool), W_(W), c_(c), n_(n), origin_(origin), nx_(nx) {
    // The nodes and one flag byte per node share a block, nodes first so that the doubles stay
    // aligned. Only the flags are cleared; a node's value means nothing until its flag is set.
    const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    node_ = static_cast<Vec *>(MMemAlloc(pool, count * (sizeof(Vec) + 1)));
    if (!node_) return;
    known_ = reinterpret_cast<uint8_t *>(node_ + count);
    for (size_t i = 0; i < count; ++i) known_[i] = 0;
  }
  ~NodeGrid() {
    if (node_) MMemFree(pool_, node_);
  }
  // A copy would free the same block twice.
  NodeGrid(const NodeGrid &) = delete;
  NodeGrid &operator=(const NodeGrid &) = delete;
  // Fills the cache although it is const, so two threads must not share one grid. W and c are only
  // borrowed and have to outlive the last call.
  Vec At(int32_t i, int32_t j) const {
    if (!node_) return Map(i, j);
    const size_t k = static_cast<size_t>(j) * nx_ + i;
    if (!known_[k]) node_[k] = Map(i, j), known_[k] = 1;
    return node_[k];
  }

 private:
  // Node (i, j) is output pixel (4 i, 4 j), moved by the origin into the coordinates the spline
  // was solved in.
  Vec Map(int32_t i, int32_t j) const { return TpsMap(W_, c_, n_, origin_.x + 4 * i, origin_.y + 4 * j, false); }
  MMemMgrHandle pool_;
  const double *W_;
  const QBVPoint *c_;
  int32_t n_;
  QBVPoint origin_;
  int32_t nx_;
  Vec *node_ = nullptr;
  uint8_t *known_ = nullptr;
};

// Whether every source position the spline W (over control points c) gives for face pixels
// [X0, X1] x [Y0, Y1] only reads source pixels that are 0. The range of the map over the block is
// bounded by its affine part at the corners plus, per control point, its weight times U between
// the nearest and the farthest squared distance (U never falls as the distance grows), widened by
// a pixel on each side for rounding.
bool BlockReadsOnlyZeros(const double *W, const QBVPoint *c, int32_t n, int64_t X0, int64_t X1, int64_t Y0,
                         int64_t Y1, const QBVImage *src, const NonzeroCounts &counts) {
  // Bounds of the source x (index 0) and source y (index 1) over the block. They may be wider than
  // the true range, never narrower, up to the rounding margin added below; too wide only costs a
  // needless mapping.
  double lo[2], hi[2];
  for (int32_t k = 0; k < 2; ++k) {
    // A linear function takes its extremes over a rectangle at the corners, so four values bound
    // the affine part.
    const double a = W[2 * n + k], b = W[2 * (n + 1) + k], d = W[2 * (n + 2) + k];
    const double v[4] = {a + b * X0 + d * Y0, a + b * X1 + d * Y0, a + b * X0 + d * Y1, a + b * X1 + d * Y1};
    lo[k] = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
    hi[k] = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
  }
  for (int32_t i = 0; i < n; ++i) {
    // Per axis, the least and greatest distance from the block to the control point. For columns
    // 100 to 107 and a point at 90 they are 10 and 17; for a point at 103 they are 0 and 4.
    auto near = [](int64_t a0, int64_t a1, int64_t q) { return q < a0 ? a0 - q : q > a1 ? q - a1 : 0; };
    auto far = [](int64_t a0, int64_t a1, int64_t q) { return std::max(q - a0 < 0 ? a0 - q : q - a0, a1 - q < 0 ? q - a1 : a1 - q); };
    const int64_t nx = near(X0, X1, c[i].x), ny = near(Y0, Y1, c[i].y);
    const int64_t fx = far(X0, X1, c[i].x), fy = far(Y0, Y1, c[i].y);
    const double ulo = U(nx * nx + ny * ny), uhi = U(fx * fx + fy * fy);
    for (int32_t k = 0; k < 2; ++k) {
      const double w = W[2 * i + k];
      // A negative weight swaps which end of the distance range gives the smaller product, so both
      // are compared.
      lo[k] += std::min(w * ulo, w * uhi), hi[k] += std::max(w * ulo, w * uhi);
    }
  }
  for (int32_t k = 0; k < 2; ++k) {
    // The limit of 1e9 keeps the conversions to int32 below in range. Giving up returns false, and
    // the block is then mapped normally.
    if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]) || lo[k] < -1e9 || hi[k] > 1e9) return false;
    lo[k] -= 1, hi[k] += 1;
  }
  // A position reads columns trunc(x) and trunc(x) + 1 when both lie inside, with trunc(x) > 0.
  const int32_t x0 = std::max(static_cast<int32_t>(lo[0]), 1), x1 = std::min(static_cast<int32_t>(hi[0]) + 1, src->width - 1);
  // The lower clamp is 1 because Sample never uses row 0. A widened range of 2.2 to 8.9 reads rows
  // 2 to 9, the last being the lower neighbour of row 8.
  const int32_t y0 = std::max(static_cast<int32_t>(lo[1]), 1), y1 = std::min(static_cast<int32_t>(hi[1]) + 1, src->height - 1);
  // No position of the block can be sampled, so its pixels would keep the fill anyway.
  if (x0 > x1 || y0 > y1) return true;
  return counts.In(x0, y0, x1, y1) == 0;
}

// grid 1 maps every output pixel; grid 4 maps the corners of 4 x 4 cells and interpolates the
// source positions bilinearly between them.
int32_t TpsDeformation(MMemMgrHandle pool, const QBVImage *src, QBVImage *out, QBVPoint *origin, const QBVPoint *p,
                       const QBVPoint *q, int32_t n, uint8_t fill, int32_t grid) {
  const int32_t m = n + 3;
  // Two weight tables of 2m doubles come first, for alignment, then the m x m float matrix: 5
  // points give m = 8 and 256 + 256 = 512 bytes.
  const size_t bytes = static_cast<size_t>(m) * m * sizeof(float) + 2 * static_cast<size_t>(m) * 2 * sizeof(double);
  auto *work = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!work) return QBV_ERR_NO_MEMORY;
  auto *Wf = reinterpret_cast<double *>(work);
  double *Wb = Wf + 2 * m;
  auto *L = reinterpret_cast<float *>(Wb + 2 * m);
  // Wf maps source to output and serves only to size the result; Wb maps output to source and
  // drives the sampling. L is scratch for both solves, so the second may overwrite it once Wf is
  // complete.
  int32_t rc = TpsSolve(p, q, n, L, Wf);
  if (rc == QBV_OK) rc = TpsSolve(q, p, n, L, Wb);
  if (rc != QBV_OK) {
    MMemFree(pool, work);
    return rc;
  }
  const int32_t W = src->width, H = src->height;
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  auto round_away = [](double v) { return static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5); };
  auto fwd = [&](int32_t x, int32_t y) {
    const Vec f = TpsMap(Wf, p, n, x, y, true);
    const int64_t fx = round_away(f.x), fy = round_away(f.y);
    minX = std::min(minX, fx), maxX = std::max(maxX, fx), minY = std::min(minY, fy), maxY = std::max(maxY, fy);
  };
  fwd(0, 0);
  for (int32_t x = 0; x < W; ++x) fwd(x, 0), fwd(x, H - 1);
  for (int32_t y = 1; y < H; ++y) fwd(0, y), fwd(W - 1, y);
  // The output runs from minX up to but not including maxX, and likewise in y. A border that
  // collapses onto one column or row gives size 0, which is refused below.
  const int64_t ow = maxX - minX, oh = maxY - minY;
  if (ow > 32767 || oh > 32767 || minX < INT32_MIN / 2 || minY < INT32_MIN / 2) {
    MMemFree(pool, work);
    return QBV_ERR_POINTS;
  }
  *origin = QBVPoint{static_cast<int32_t>(minX), static_cast<int32_t>(minY)};
  if (ow <= 0 || oh <= 0) {
    MMemFree(pool, work);
    return QBV_ERR_POINTS;
  }
  rc = qbvImgCreate(pool, out, src->format, static_cast<int32_t>(ow), static_cast<int32_t>(oh));
  if (rc != QBV_OK) {
    MMemFree(pool, work);
    return rc;
  }
  qbvImgSet(out, fill);
  const int32_t bpp = BytesPerPixel(src->format);
  // With fill 0, blocks of the output that only read zeros of the source stay 0 unmapped.
  const NonzeroCounts counts(pool, src, fill == 0 ? bpp : 0);
  constexpr int32_t kBlock = 8, kSuper = 32;
  // Skipping is only right for fill 0: the untouched pixel already equals the 0 that sampling
  // would write. With another fill, sampled zeros have to overwrite it.
  const bool can_skip = fill == 0 && counts.known();
  // Whether a cell whose source positions lie between the corners' (up to rounding) reads only
  // zeros: a position reads the columns trunc(x) and trunc(x) + 1 when both lie inside.
  auto cell_reads_only_zeros = [&](const Vec &a, const Vec &b, const Vec &c, const Vec &d) {
    // Bilinear weights are never negative and sum to 1, so a position inside the cell can't go
    // beyond its corner values; the extra pixel on each side covers rounding.
    const double lx = std::min(std::min(a.x, b.x), std::min(c.x, d.x)) - 1,
                 hx = std::max(std::max(a.x, b.x), std::max(c.x, d.x)) + 1,
                 ly = std::min(std::min(a.y, b.y), std::min(c.y, d.y)) - 1,
                 hy = std::max(std::max(a.y, b.y), std::max(c.y, d.y)) + 1;
    if (!(lx > -1e9 && hx < 1e9 && ly > -1e9 && hy < 1e9)) return false;
    const int32_t x0 = std::max(static_cast<int32_t>(lx), 1), x1 = std::min(static_cast<int32_t>(hx) + 1, W - 1);
    const int32_t y0 = std::max(static_cast<int32_t>(ly), 1), y1 = std::min(static_cast<int32_t>(hy) + 1, H - 1);
    return x0 > x1 || y0 > y1 || counts.In(x0, y0, x1, y1) == 0;
  };
  if (grid == 1) {
    for (int32_t sy = 0; sy < out->height; sy += kSuper)
      for (int32_t sx = 0; sx < out->width; sx += kSuper) {
        // The last group is cut at the image edge. The bounds passed on are inclusive, hence the -
        // 1.
        const int32_t sey = std::min(sy + kSuper, out->height), sex = std::min(sx + kSuper, out->width);
        // Whole groups of blocks that only read zeros first, then the blocks of the rest.
        if (can_skip && BlockReadsOnlyZeros(Wb, q, n, origin->x + sx, origin->x + sex - 1, origin->y + sy,
                                            origin->y + sey - 1, src, counts))
          continue;
        for (int32_t by = sy; by < sey; by += kBlock)
          for (int32_t bx = sx; bx < sex; bx += kBlock) {
            const int32_t ey = std::min(by + kBlock, out->height), ex = std::min(bx + kBlock, out->width);
            if (can_skip && BlockReadsOnlyZeros(Wb, q, n, origin->x + bx, origin->x + ex - 1, origin->y + by,
                                                origin->y + ey - 1, src, counts))
              continue;
            for (int32_t y = by; y < ey; ++y) {
              uint8_t *row = out->plane[0] + static_cast<ptrdiff_t>(y) * out->pitch[0];
              for (int32_t x = bx; x < ex; ++x) {
                const Vec s = TpsMap(Wb, q, n, origin->x + x, origin->y + y, false);
                Sample(src, bpp, s.x, s.y, row + x * bpp);
              }
            }
          }
      }
    MMemFree(pool, work);
    return QBV_OK;
  }
  // The spline at the cell corners, output (4 i, 4 j), each taken once when first needed.
  static_assert(kBlock == 8 && kSuper % kBlock == 0, "two cells of 4 per block side");
  // Nodes for whole blocks, even past the image edge: width 20 makes 3 blocks and 3 * 2 + 1 = 7
  // nodes, at columns 0 to 24. The last block starts at 16 and uses nodes 4, 5 and 6.
  const NodeGrid nodes(pool, Wb, q, n, *origin, (out->width + kBlock - 1) / kBlock * 2 + 1,
                       (out->height + kBlock - 1) / kBlock * 2 + 1);
  for (int32_t sy = 0; sy < out->height; sy += kSuper)
    for (int32_t sx = 0; sx < out->width; sx += kSuper) {
      const int32_t sey = std::min(sy + kSuper, out->height), sex = std::min(sx + kSuper, out->width);
      // Whole groups of blocks that only read zeros first, then the blocks of the rest, then cells.
      if (can_skip && BlockReadsOnlyZeros(Wb, q, n, origin->x + sx, origin->x + sex - 1, origin->y + sy,
                                          origin->y + sey - 1, src, counts))
        continue;
      for (int32_t by = sy; by < sey; by += kBlock)
        for (int32_t bx = sx; bx < sex; bx += kBlock) {
          const int32_t ey = std::min(by + kBlock, out->height), ex = std::min(bx + kBlock, out->width);
          if (can_skip && BlockReadsOnlyZeros(Wb, q, n, origin->x + bx, origin->x + ex - 1, origin->y + by,
                                              origin->y + ey - 1, src, counts))
            continue;
          // The 3 x 3 nodes around the block's four cells. Neighbouring blocks share their edge
          // nodes, which is where the cache in NodeGrid saves spline evaluations.
          Vec node[3][3];
          for (int32_t j = 0; j < 3; ++j)
            for (int32_t i = 0; i < 3; ++i) node[j][i] = nodes.At(bx / 4 + i, by / 4 + j);
          // A cell whose corners only reach zeros of the source stays 0.
          bool skip[2][2], all = true;
          for (int32_t cj = 0; cj < 2; ++cj)
            for (int32_t ci = 0; ci < 2; ++ci) {
              // A cell that starts past the image edge is skipped too, so a cut block can still
              // end at the `all` test.
              skip[cj][ci] = by + 4 * cj >= ey || bx + 4 * ci >= ex ||
                             (can_skip && cell_reads_only_zeros(node[cj][ci], node[cj][ci + 1], node[cj + 1][ci],
                                                                node[cj + 1][ci + 1]));
              all = all && skip[cj][ci];
            }
          if (all) continue;
          // Along each node row first, once per column, then between the rows per pixel.
          double along_x[3][kBlock], along_y[3][kBlock];
          for (int32_t j = 0; j < 3; ++j)
            for (int32_t k = 0; k < ex - bx; ++k) {
              // Column k = 6 lies in the second cell, i = 1, at fx = 0.5, halfway between nodes 1
              // and 2.
              const int32_t i = k / 4;
              const double fx = (k % 4) / 4.0;
              const Vec &a = node[j][i], &b = node[j][i + 1];
              along_x[j][k] = (1 - fx) * a.x + fx * b.x, along_y[j][k] = (1 - fx) * a.y + fx * b.y;
            }
          for (int32_t cj = 0; cj < 2; ++cj)
            for (int32_t ci = 0; ci < 2; ++ci) {
              if (skip[cj][ci]) continue;
              const int32_t cy1 = std::min(by + 4 * cj + 4, ey), cx0 = bx + 4 * ci, cx1 = std::min(cx0 + 4, ex);
              for (int32_t y = by + 4 * cj; y < cy1; ++y) {
                uint8_t *row = out->plane[0] + static_cast<ptrdiff_t>(y) * out->pitch[0];
                const double fy = ((y - by) % 4) / 4.0;
                // Shifted by bx so that the arrays, which start at the block, can be indexed with
                // the output column x.
                const double *tx = along_x[cj] - bx, *ty = along_y[cj] - bx;
                const double *bx_ = along_x[cj + 1] - bx, *by_ = along_y[cj + 1] - bx;
                if (bpp == 1) {  // the same sample with the byte count known
                  // x carries over from the paired loop to the scalar one, which finishes whatever
                  // pixels are left, or does them all where SSE2 is absent.
                  int32_t x = cx0;
#if defined(__SSE2__)
                  x = SampleGrayPairs(src, fy, tx, ty, bx_, by_, cx0, cx1, row);
#endif
                  for (; x < cx1; ++x)
                    Sample(src, 1, (1 - fy) * tx[x] + fy * bx_[x], (1 - fy) * ty[x] + fy * by_[x], row + x);
                  continue;
                }
                for (int32_t x = cx0; x < cx1; ++x)
                  Sample(src, bpp, (1 - fy) * tx[x] + fy * bx_[x], (1 - fy) * ty[x] + fy * by_[x], row + x * bpp);
              }
            }
        }
    }
  // `nodes` and `counts` free their own arrays on return, but nodes.At reads the weights in `work`
  // and must not be called after this.
  MMemFree(pool, work);
  return QBV_OK;
}
#endif

}  // namespace

int32_t qbvDeformation(MMemMgrHandle pool, const QBVImage *src, QBVImage *out, QBVPoint *origin, const QBVPoint *p,
                       const QBVPoint *q, int32_t n, uint8_t fill, int32_t mode) {
  return qbvDeformationGrid(pool, src, out, origin, p, q, n, fill, mode, 1);
}

int32_t qbvDeformationGrid(MMemMgrHandle pool, const QBVImage *src, QBVImage *out, QBVPoint *origin, const QBVPoint *p,
                           const QBVPoint *q, int32_t n, uint8_t fill, int32_t mode, int32_t grid) {
  // All argument checks come before the first allocation, so these early returns have nothing to
  // release.
  if (!src || !out || !origin || !p || !q || n < 1 || (grid != 1 && grid != 4)) return QBV_ERR_PARAM;
#if QBV_HAS_TPS
  // A mode outside the range returns QBV_OK with `out` and `origin` unwritten, so success alone
  // doesn't prove there is an image.
  if (mode < 0 || mode > QBV_WARP_TPS) return QBV_OK;
#endif
  if (BytesPerPixel(src->format) == 0 || !src->plane[0] || src->width <= 0 || src->height <= 0)
    return QBV_ERR_FORMAT;
#if QBV_HAS_TPS
  if (mode == QBV_WARP_TPS) {
    // 253 points plus the 3 affine terms make 256, the largest matrix qbvMatrixInverse accepts.
    // Both sets are checked because the spline is solved in both directions.
    if (n > 253 || AllCollinear(p, n) || AllCollinear(q, n)) return QBV_ERR_POINTS;
    return TpsDeformation(pool, src, out, origin, p, q, n, fill, grid);
  }
#endif
  // On collinear points the affine moment matrix has no inverse. Similarity and rigid only need
  // two distinct points, which the next check ensures. `grid` has no effect on these modes.
  if (mode == QBV_MLS_AFFINE && (AllCollinear(p, n) || AllCollinear(q, n))) return QBV_ERR_POINTS;
  if (AllCoincident(p, n) || AllCoincident(q, n)) return QBV_ERR_POINTS;
  return MlsDeformation(pool, src, out, origin, p, q, n, fill, mode);
}

// Inverse of a row-major n x n matrix. src and dst may be the same array, as TpsSolve uses it, but
// must not overlap in part. For n of 2 or 3 a failure leaves dst unchanged; for other sizes dst is
// already partly overwritten.
int32_t qbvMatrixInverse(const float *src, float *dst, int32_t n) {
  if (!src || !dst || n < 1 || n > 256) return QBV_ERR_PARAM;
  if (n == 2) {
    const float det = src[0] * src[3] - src[1] * src[2];
    if (std::fabs(det) < 1e-6f) return QBV_ERR_POINTS;
    // Copied out first, since dst may be src and the first store would destroy an input.
    const float a = src[0], b = src[1], c = src[2], d = src[3];
    dst[0] = d / det, dst[1] = -b / det, dst[2] = -c / det, dst[3] = a / det;
    return QBV_OK;
  }
  if (n == 3) {
    const float *a = src;
    // The cofactors, already transposed, are gathered in a local array so that the in-place case
    // reads only original values. The first row of the source times the first column of c gives
    // the determinant.
    float c[9];
    c[0] = a[4] * a[8] - a[5] * a[7];
    c[1] = a[2] * a[7] - a[1] * a[8];
    c[2] = a[1] * a[5] - a[2] * a[4];
    c[3] = a[5] * a[6] - a[3] * a[8];
    c[4] = a[0] * a[8] - a[2] * a[6];
    c[5] = a[2] * a[3] - a[0] * a[5];
    c[6] = a[3] * a[7] - a[4] * a[6];
    c[7] = a[1] * a[6] - a[0] * a[7];
    c[8] = a[0] * a[4] - a[1] * a[3];
    const float det = a[0] * c[0] + a[1] * c[3] + a[2] * c[6];
    if (det == 0.0f || !std::isfinite(det)) return QBV_ERR_POINTS;
    for (int32_t i = 0; i < 9; ++i) dst[i] = c[i] / det;
    return QBV_OK;
  }
  if (src != dst)
    for (int32_t i = 0; i < n * n; ++i) dst[i] = src[i];
  float *a = dst;
  // Records which row and column were swapped into place at each step; the 256 entries are the
  // reason for the limit on n.
  int32_t prow[256], pcol[256];
  auto at = [&](int32_t i, int32_t j) -> float & { return a[i * n + j]; };
  for (int32_t k = 0; k < n; ++k) {
    // Starts below any absolute value, so even a block of zeros sets it. NaN never compares
    // greater, so a block of nothing but NaN leaves it at -1, and the negated test below refuses
    // that too.
    float best = -1;
    int32_t bi = k, bj = k;
    for (int32_t i = k; i < n; ++i)
      for (int32_t j = k; j < n; ++j)
        if (std::fabs(at(i, j)) > best) best = std::fabs(at(i, j)), bi = i, bj = j;
    prow[k] = bi, pcol[k] = bj;
    if (!(best >= 1e-12f)) return QBV_ERR_POINTS;
    // Whole rows and columns are swapped, including the finished part, because the inverse is
    // being built in the same storage.
    if (bi != k)
      for (int32_t j = 0; j < n; ++j) std::swap(at(k, j), at(bi, j));
    if (bj != k)
      for (int32_t i = 0; i < n; ++i) std::swap(at(i, k), at(i, bj));
    // The pivot's place takes its reciprocal, which the rest of the step uses as the scale.
    at(k, k) = 1.0f / at(k, k);
    for (int32_t j = 0; j < n; ++j)
      if (j != k) at(k, j) *= at(k, k);
    // Column k is left out here because its old values are the multipliers for every other entry
    // of the row; it gets its own values only in the loop after this one.
    for (int32_t i = 0; i < n; ++i) {
      if (i == k) continue;
      for (int32_t j = 0; j < n; ++j)
        if (j != k) at(i, j) -= at(i, k) * at(k, j);
    }
    for (int32_t i = 0; i < n; ++i)
      if (i != k) at(i, k) = -at(i, k) * at(k, k);
  }
  // Undoes the swaps, last one first. Inverting exchanges the roles: a column swap of the matrix
  // is undone on the rows of the inverse, and a row swap on its columns.
  for (int32_t k = n - 1; k >= 0; --k) {
    if (pcol[k] != k)
      for (int32_t j = 0; j < n; ++j) std::swap(at(k, j), at(pcol[k], j));
    if (prow[k] != k)
      for (int32_t i = 0; i < n; ++i) std::swap(at(i, k), at(i, prow[k]));
  }
  return QBV_OK;
}
