// Radial distortion warps: the sharp-chin mapping of the slender face over the widened face box
// and the bubble mapping of eye enlargement over each eye, with luma sharpening of the eyes.
#include <math.h>
#include <string.h>

#include "rvy_internal.h"

// Sets the strength in Q15, where 32768 stands for 1: level 50 gives 8192, a quarter. It also
// selects the mapping that rvyCallForModel's loops call for each pixel inside the ellipse.
void rvyInitBubble(int32_t level, RVY_DistortContext *ctx) {
  ctx->a = ctx->b = level * 163840 / 1000;
  ctx->mapping = rvyUpdateValueBubble;
}

void rvyUpdateValueBubble(int32_t r2, int32_t *u, int32_t *v, const RVY_DistortContext *ctx) {
  // The factor is 1 - a * (1 - r2): 1 - a in the centre and 1 on the rim. With level 50 the centre
  // samples at 0.75 of its distance, which magnifies it, while the rim stays put and joins the
  // untouched pixels without a seam.
  const int32_t f = rvyMul(r2, ctx->a) + 32768 - ctx->a;
  *u = rvyMul(f, *u);
  *v = rvyMul(f, *v);
}

void rvyInitSharpChin(int32_t level, RVY_DistortContext *ctx) {
  // Level 50 gives b = 13107 (0.4) and a = 6553 (0.2). The 32-bit product limits level to 819.
  ctx->b = level * 2621440 / 10000;
  ctx->a = ctx->b >> 1;
  ctx->mapping = rvyUpdateValueSharpChin;
}

void rvyUpdateValueSharpChin(int32_t r2, int32_t *u, int32_t *v, const RVY_DistortContext *ctx) {
  // Vertical factor 1 + b * (1 - r2) / 8. Like the sideways term below, it falls to 1 at the rim,
  // so the warp ends without a step.
  const int32_t g = 32768 + ((ctx->b - rvyMul(ctx->b, r2)) >> 3);
  // The sideways pull grows down the box: v / 2 + 0.6 runs from 0.1 at the top to 1.1 at the
  // bottom. It needs the incoming *v, so *v must be updated last.
  const int32_t h = rvyMul(32768 - r2, (*v >> 1) + 19661);
  *u = *u + rvyMul(ctx->a, rvyMul(h + 32768, *u) - *u);
  *v = rvyMul(g, *v);
}

void rvyGetCenterBubble(int32_t *x, int32_t *y) { *x = 0, *y = 0; }
// 6554 is 0.2 of the half height, the same tenth of the box height by which rvyGetDistortRegion
// lowers the box in mode 1.
void rvyGetCenterSharpChin(int32_t *x, int32_t *y) { *x = 0, *y = 6554; }

namespace {

// Keeps [lo, hi) inside [min, max): cut at the edges, or (program build) moved back inside.
void FitSpan(int32_t *lo, int32_t *hi, int32_t min, int32_t max) {
#if RVY_DISTORT_BOX_MOVED_INSIDE
  if (*hi - *lo < 4) *hi = *lo + 4;
  // *hi has to move before *lo is overwritten, because the shift is measured from the old *lo.
  // With min 0, [-30, 100) becomes [0, 130).
  if (*lo < min) *hi += min - *lo, *lo = min;
  if (*hi > max) *lo -= *hi - max, *hi = max;
#endif
  // In the moving build this matters for a span longer than the range: sliding it back from max
  // pushes *lo below min again, and the cut leaves the whole range.
  if (*lo < min) *lo = min;
  if (*hi > max) *hi = max;
}

}  // namespace

// Grows the face box in ctx by level, fits it into the image, lowers it for mode 1 and trims it to
// sizes the warp loops can use. In the moving build, box {10, 400, 200, 590} with mode 1 and level
// 50 in a 512 x 600 image grows to {-13, 377, 223, 621}, is fitted to {0, 356, 236, 600} and ends
// there, because lowering it by 24 would pass the bottom edge.
void rvyGetDistortRegion(int32_t min_x, int32_t min_y, int32_t max_x, int32_t max_y, int32_t mode, int32_t level,
                         RVY_DistortContext *ctx) {
  RVY_Rect &b = ctx->box;
  ctx->symmetry = 1;
  // Level 50 is scale 1: an eighth of the width on each side, an eighth of the height above and a
  // sixth below.
  const float s = static_cast<float>(level) / 50.f;
  const int32_t dx = static_cast<int32_t>(static_cast<float>(b.right - b.left) * s * 0.125f);
  b.left -= dx;
  b.right += dx;
  const float fh = static_cast<float>(b.bottom - b.top) * s;
  b.top -= static_cast<int32_t>(fh * 0.125f);
  b.bottom += static_cast<int32_t>(fh / 6.f);
  FitSpan(&b.left, &b.right, min_x, max_x);
  FitSpan(&b.top, &b.bottom, min_y, max_y);
  // The width is taken before left is made even, so the rounding moves the box without changing
  // its size. An even left also starts the box on a 4:2:2 pixel pair, which the chroma copy in
  // AreaLoop relies on.
  const int32_t width = (b.right - b.left) & ~3;
  b.left = rvyEven(b.left);
  b.right = b.left + width;
  // A tenth of the height, rounded: the 6554 of rvyGetCenterSharpChin over a v range of 65536.
  const int32_t shift = mode == 1 ? (6554 * (b.bottom - b.top) + 32768) / 65536 : 0;
  int32_t top = b.top + shift;
  int32_t height = b.bottom - b.top;
  if (b.bottom + shift > max_y) {
#if RVY_DISTORT_BOX_MOVED_INSIDE
    top = rvyMax(min_y, max_y - height);
#else
    height = max_y - top;
#endif
  }
  height &= ~3;
  b.top = rvyEven(top);
  b.bottom = b.top + height;
}

void rvyCalcBubbleRect_i(RVY_Point p0, RVY_Point p1, RVY_Rect *out) {
  const float dx = static_cast<float>(p1.x - p0.x), dy = static_cast<float>(p1.y - p0.y);
  // The length is kept in 1/1024 pixel, and 1229 and 819 are 1.2 and 0.8 in the same scale, hence
  // the shift by 20. Points 50 pixels apart give a box 60 wide and 39 high around their middle.
  // The 64-bit type keeps the product from overflowing for lengths above about 1700 pixels.
  const int64_t len = static_cast<int64_t>(sqrtf(dx * dx + dy * dy) * 1024.f + 0.5f);
  const int32_t width = static_cast<int32_t>((len * 1229) >> 20);
  const int32_t height = static_cast<int32_t>((len * 819) >> 20);
  out->left = (p0.x + p1.x + 1 - width) >> 1;
  out->top = (p0.y + p1.y + 1 - height) >> 1;
  out->right = out->left + width;
  out->bottom = out->top + height;
}

void rvyCalcBubbleRect(RVY_Point a0, RVY_Point a1, RVY_Point b0, RVY_Point b1, RVY_Rect out[2]) {
  rvyCalcBubbleRect_i(a0, a1, &out[0]);
  rvyCalcBubbleRect_i(b0, b1, &out[1]);
  // Boxes that overlap are both cut at the middle of the overlap, 210 and 200 giving 205, so that
  // neither eye warps the other's pixels. This expects the first pair of points to lie left of the
  // second.
  if (out[0].right > out[1].left) out[0].right = out[1].left = (out[0].right + out[1].left) >> 1;
}

int32_t rvyDistancePointLine(const float p[2], const float a[2], const float b[2], int32_t *distance) {
  const float bx = b[0] - a[0], by = b[1] - a[1];
  const float len2 = bx * bx + by * by;
  // t is the position of the perpendicular's foot along a-b. A segment of zero length gets -1 and
  // so takes the same exit as a foot outside the segment: distance 0 and result 0.
  const float t = len2 > 0.f ? ((p[0] - a[0]) * bx + (p[1] - a[1]) * by) / len2 : -1.f;
  if (t < 0.f || t > 1.f) {
    *distance = 0;
    return 0;
  }
  // The foot is rounded to a whole pixel before the distance is measured, so the result can differ
  // slightly from the exact distance.
  const float fx = static_cast<float>(static_cast<int32_t>(a[0] + t * bx + 0.5f));
  const float fy = static_cast<float>(static_cast<int32_t>(a[1] + t * by + 0.5f));
  const float ex = fx - p[0], ey = fy - p[1];
  *distance = static_cast<int32_t>(sqrtf(ex * ex + ey * ey) + 0.5f);
  return 1;
}

namespace {

// Bilinear Q15 blend of four samples.
inline uint8_t Bilinear(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t fx, int32_t fy) {
  // fx and fy may be the full 32768, which picks the right or lower sample exactly; Clamp uses
  // this at the far edges.
  const int32_t top = p00 * 32768 + (p01 - p00) * fx;
  const int32_t bottom = p10 * 32768 + (p11 - p10) * fx;
  return static_cast<uint8_t>((rvyMul(bottom - top, fy) + top) >> 15);
}

// A source position in the box, its integer part kept where a right and lower neighbour exist.
struct Source {
  int32_t x, y, fx, fy;
};
// Splits a Q15 position into pixel and fraction and keeps x + 1 and y + 1 inside the box. In a box
// 100 wide, a position at or past 99 becomes x = 98 with a full fraction, which is column 99
// itself. Needs w and h of at least 2, which rvyCallForModel checks.
inline Source Clamp(int32_t qx, int32_t qy, int32_t w, int32_t h) {
  Source s{qx >> 15, qy >> 15, qx & 32767, qy & 32767};
  if (s.x < 0) s.x = 0, s.fx = 0;
  if (s.x > w - 2) s.x = w - 2, s.fx = 32768;
  if (s.y < 0) s.y = 0, s.fy = 0;
  if (s.y > h - 2) s.y = h - 2, s.fy = 32768;
  return s;
}

// The area loop over the right half of the box (symmetry 1), mirrored to the left half. src and
// dst point at the box's first pixel; bpp 2 is packed 4:2:2 (luma bilinear, chroma pairs copied),
// 3 is 24-bit (every channel bilinear).
// A 5:6:5 pixel's fields widened to 8 bits (5-bit fields times 8, the 6-bit one times 4).
inline void Widen565(const uint8_t *p, int32_t out[3]) {
  const int32_t v = p[0] | p[1] << 8;
  out[0] = (v & 31) * 8, out[1] = (v >> 5 & 63) * 4, out[2] = (v >> 11) * 8;
}

// An interpolated field value back to `bits`: up by the field's step when the bit just below
// the kept bits is set. Widened fields stay at or below 248 (5 bits) and 252 (6 bits), so the
// step never carries out of the field.
inline int32_t Narrow(int32_t v, int32_t bits) {
  const int32_t drop = 8 - bits;
  // For 5 bits, 20 has the bit of value 4 set and becomes 28 >> 3 = 3, while 19 becomes 2:
  // rounding to the nearest step.
  if (v & (1 << (drop - 1))) v += 1 << drop;
  return v >> drop;
}

// The bilinear 5:6:5 pixel of fields interpolated one by one, packed again at `out`.
inline void Bilinear565(const uint8_t *p00, const uint8_t *p01, const uint8_t *p10, const uint8_t *p11, int32_t fx,
                        int32_t fy, uint8_t *out) {
  int32_t a[3], b[3], c[3], d[3], f[3];
  Widen565(p00, a), Widen565(p01, b), Widen565(p10, c), Widen565(p11, d);
  for (int k = 0; k < 3; ++k) f[k] = Bilinear(a[k], b[k], c[k], d[k], fx, fy);
  const int32_t v = Narrow(f[0], 5) | Narrow(f[1], 6) << 5 | Narrow(f[2], 5) << 11;
  out[0] = static_cast<uint8_t>(v), out[1] = static_cast<uint8_t>(v >> 8);
}

// The area loop's pixel layouts: 24-bit, packed 4:2:2 (luma bilinear, the chroma pair copied;
// YUYV and YVYU alike), 16-bit 5:6:5.
enum { kArea24 = 3, kArea422 = 2, kArea565 = 5 };

// Walks the right half of the box and writes each pixel together with its mirror image, so the
// mapping runs once per pair. Pixels outside the ellipse, the first and last columns and the last
// row are not written, so dst must already hold the picture there. src and dst must not share
// pixels, or later fetches would read warped ones.
void AreaLoop(const RVY_DistortContext *ctx, const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch,
              int32_t bpp) {
  const int32_t W = ctx->box.right - ctx->box.left, H = ctx->box.bottom - ctx->box.top;
  const int32_t su = ctx->step_u, sv = ctx->step_v;
  int32_t v = -32768;
  for (int32_t r = 0; r <= H - 2; ++r, v += sv) {
    uint8_t *out = dst + static_cast<int64_t>(r) * dst_pitch;
    // u starts half a step right of the centre line, and the same half step is taken off again in
    // qx; a mapping that changes nothing therefore fetches the pixel's own position.
    int32_t u = su / 2;
    for (int32_t c = W / 2; c <= W - 2; ++c, u += su) {
      const int32_t r2 = rvyMul(u, u) + rvyMul(v, v);
      if (r2 >= 32768) continue;
      int32_t mu = u, mv = v;
      ctx->mapping(r2, &mu, &mv, ctx);
      // pixels_u and pixels_v turn normalised units back into Q15 pixels. The products exceed 32
      // bits for ordinary box sizes, hence the 64-bit step.
      const int32_t qx = ((W / 2) << 15) + static_cast<int32_t>((static_cast<int64_t>(mu - su / 2) * ctx->pixels_u) >> 15);
      const int32_t qy = static_cast<int32_t>((static_cast<int64_t>(mv + 32768) * ctx->pixels_v) >> 15);
      const Source s = Clamp(qx, qy, W, H);
      // The mirrored pixel fetches from the mirrored position W - 1 - (x + fx).
      const int32_t mc = W - 1 - c, ms = W - 2 - s.x, mfx = 32768 - s.fx;
      const uint8_t *row0 = src + static_cast<int64_t>(s.y) * src_pitch;
      const uint8_t *row1 = row0 + src_pitch;
      if (bpp == kArea565) {
        Bilinear565(row0 + 2 * s.x, row0 + 2 * s.x + 2, row1 + 2 * s.x, row1 + 2 * s.x + 2, s.fx, s.fy, out + 2 * c);
        Bilinear565(row0 + 2 * ms, row0 + 2 * ms + 2, row1 + 2 * ms, row1 + 2 * ms + 2, mfx, s.fy, out + 2 * mc);
      } else if (bpp == kArea422) {
        out[2 * c] = Bilinear(row0[2 * s.x], row0[2 * s.x + 2], row1[2 * s.x], row1[2 * s.x + 2], s.fx, s.fy);
        out[2 * mc] = Bilinear(row0[2 * ms], row0[2 * ms + 2], row1[2 * ms], row1[2 * ms + 2], mfx, s.fy);
        // Each chroma pair is written once, at its odd pixel, and taken whole from the upper
        // source row. The two bytes keep their order, so the loop need not know which chroma comes
        // first.
        if (c & 1) {
          const uint8_t *pair = row0 + 2 * (s.x & ~1);
          out[2 * c - 1] = pair[1];
          out[2 * c + 1] = pair[3];
        }
        if (mc & 1) {
          const uint8_t *pair = row0 + 2 * ((W - 1 - s.x) & ~1);
          out[2 * mc - 1] = pair[1];
          out[2 * mc + 1] = pair[3];
        }
      } else {
        for (int32_t k = 0; k < 3; ++k) {
          out[3 * c + k] = Bilinear(row0[3 * s.x + k], row0[3 * s.x + 3 + k], row1[3 * s.x + k], row1[3 * s.x + 3 + k],
                                    s.fx, s.fy);
          out[3 * mc + k] = Bilinear(row0[3 * ms + k], row0[3 * ms + 3 + k], row1[3 * ms + k],
                                     row1[3 * ms + 3 + k], mfx, s.fy);
        }
      }
    }
  }
}

// The turned-face path of the packed 4:2:2 layout: the box (turned frame) is turned back into the
// image and scanned there; each pixel's displacement, found in the upright frame, is turned with
// the face before it is applied.
int32_t RotateYUYV(MMemMgrHandle pool, const RVY_DistortContext *ctx, const uint8_t *src, int32_t width,
                   int32_t height, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch) {
  const RVY_Rect &b = ctx->box;
  RVY_Point c[4] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
  // The corners keep their order through the turn: c[0] to c[3] remains the box's left side and
  // c[0] to c[1] its top side, which the distance measurements below depend on.
  rvyRotatePointsBack(width, height, ctx->turned_w, ctx->turned_h, ctx->angle, c, 4);
  int32_t y0 = c[0].y, y1 = c[0].y;
  for (const RVY_Point &p : c) y0 = rvyMin(y0, p.y), y1 = rvyMax(y1, p.y);
  y0 = rvyMax(y0, 0);
  y1 = rvyMin(y1, height - 1);
  if (y1 < y0) return 0;
  uint8_t *work = nullptr;
  int32_t work_pitch = dst_pitch;
  uint8_t *out = dst;
  // Without a destination the result is built in a copy of the affected rows, because the warp
  // still needs the unchanged source. The copy is also the starting content for pixels the warp
  // skips.
  if (!dst) {
    work_pitch = 2 * width;
    work = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(work_pitch) * (y1 - y0 + 1)));
    if (!work) return RVY_ERR_NO_MEMORY;
    for (int32_t y = y0; y <= y1; ++y)
      memcpy(work + static_cast<int64_t>(y - y0) * work_pitch, src + static_cast<int64_t>(y) * src_pitch,
             static_cast<size_t>(work_pitch));
    // Shifts the base so that rows can be addressed by their image y, as they are in a real
    // destination.
    out = work - static_cast<int64_t>(y0) * work_pitch;
  }
  const float a = static_cast<float>(ctx->angle) * 0.017453292f, ca = cosf(a), sa = sinf(a);
  const float left_a[2] = {static_cast<float>(c[0].x), static_cast<float>(c[0].y)};
  const float left_b[2] = {static_cast<float>(c[3].x), static_cast<float>(c[3].y)};
  const float top_b[2] = {static_cast<float>(c[1].x), static_cast<float>(c[1].y)};
  int32_t cross[4];
  for (int32_t y = y0; y <= y1; ++y) {
    if (rvyQuadCrossings(c, y, cross) != 2) continue;
    uint8_t *orow = out + static_cast<int64_t>(y) * work_pitch;
    for (int32_t x = rvyMax(cross[0], 0); x < rvyMin(cross[1], width); ++x) {
      const float p[2] = {static_cast<float>(x), static_cast<float>(y)};
      int32_t dl = 0, dt = 0;
      rvyDistancePointLine(p, left_a, left_b, &dl);
      rvyDistancePointLine(p, left_a, top_b, &dt);
      // Distances from the left and top sides become the upright coordinates, -32768 to about
      // 32768. A point with no foot on a side gets distance 0, hence -32768, and is dropped by the
      // r2 test, so the return values above are not needed.
      const int32_t u = dl * ctx->step_u - 32768, v = dt * ctx->step_v - 32768;
      const int32_t r2 = rvyMul(u, u) + rvyMul(v, v);
      if (r2 >= 32768) continue;
      int32_t mu = u, mv = v;
      ctx->mapping(r2, &mu, &mv, ctx);
      // Only the displacement is turned by the angle, since x and y are already image coordinates.
      // At 90 degrees a purely sideways shift du becomes a shift in y.
      const float du = static_cast<float>((static_cast<int64_t>(mu - u) * ctx->pixels_u) >> 15);
      const float dv = static_cast<float>((static_cast<int64_t>(mv - v) * ctx->pixels_v) >> 15);
      const int32_t qx = (x << 15) + static_cast<int32_t>(du * ca - dv * sa);
      const int32_t qy = (y << 15) + static_cast<int32_t>(du * sa + dv * ca);
      const int32_t sx = qx >> 15, sy = qy >> 15;
      // A source without a right or lower neighbour in the image leaves the pixel with what the
      // output row already holds.
      if (sx < 0 || sy < 0 || sx + 1 >= width || sy + 1 >= height) continue;
      const uint8_t *r0 = src + static_cast<int64_t>(sy) * src_pitch, *r1 = r0 + src_pitch;
      orow[2 * x] = Bilinear(r0[2 * sx], r0[2 * sx + 2], r1[2 * sx], r1[2 * sx + 2], qx & 32767, qy & 32767);
      if (x & 1) {
        const uint8_t *pair = r0 + 2 * (sx & ~1);
        orow[2 * x - 1] = pair[1];
        orow[2 * x + 1] = pair[3];
      }
    }
  }
  if (work) {
    for (int32_t y = y0; y <= y1; ++y)
      memcpy(const_cast<uint8_t *>(src) + static_cast<int64_t>(y) * src_pitch,
             work + static_cast<int64_t>(y - y0) * work_pitch, static_cast<size_t>(work_pitch));
    MMemFree(pool, work);
  }
  return 0;
}

}  // namespace

// Derives the steps and scales from the box size, then picks the loop for the format. Model 1 is
// the slender face, 2 the bubble. Formats 1 and 2 are 24-bit, 3 and 4 packed 4:2:2, 5 and 6 are
// 5:6:5. The area loops need a separate dst; only the turned path accepts a null one and then
// changes src.
int32_t rvyCallForModel(MMemMgrHandle pool, RVY_DistortContext *ctx, const RVY_Image *src, RVY_Image *dst,
                        int32_t bpp, int32_t model, int32_t, int32_t format) {
  const RVY_Rect &b = ctx->box;
  const int32_t W = b.right - b.left, H = b.bottom - b.top;
  if (W < 2 || H < 2) return 0;
  // The added 1 makes the steps span the full range in spite of the truncated division: a width of
  // 200 gives 328, and 200 * 328 = 65600 is at least 65536. It also keeps the step above zero
  // before it is inverted.
  ctx->step_u = 65536 / W + 1;
  ctx->step_v = 65536 / H + 1;
  ctx->pixels_u = RVY_Inverse(ctx->step_u);
  ctx->pixels_v = RVY_Inverse(ctx->step_v);
  auto at = [&](const RVY_Image *im) { return im->data + static_cast<int64_t>(b.top) * im->pitch + b.left * bpp; };
  if (format == 1 || format == 2) {
    if (!dst) return RVY_ERR_PARAM;
    AreaLoop(ctx, at(src), src->pitch, at(dst), dst->pitch, 3);
    return 0;
  }
  if (format == 3) {
    if (ctx->angle != 0) {
      const int32_t rc = RotateYUYV(pool, ctx, src->data, src->width, src->height, src->pitch,
                                    dst ? dst->data : nullptr, dst ? dst->pitch : 0);
      // For the slender face a failed row buffer is reported as 0 and leaves the image as it was;
      // the bubble passes the error on.
      return model == 2 ? rc : 0;
    }
    if (!dst) return RVY_ERR_PARAM;
    AreaLoop(ctx, at(src), src->pitch, at(dst), dst->pitch, 2);
    return 0;
  }
  if (format == 5 || format == 6) {
    if (!dst) return RVY_ERR_PARAM;
    AreaLoop(ctx, at(src), src->pitch, at(dst), dst->pitch, kArea565);
    return 0;
  }
  if (format == 4 && model == 2) {  // the bubble's area loop; chroma pairs are copied whole
    if (!dst) return RVY_ERR_PARAM;
    AreaLoop(ctx, at(src), src->pitch, at(dst), dst->pitch, kArea422);
    return 0;
  }
  return 0;  // the slim face's row pairs for YVYU are not built; other layouts do nothing
}

// Sharpens luma only: chroma bytes in dst are not touched and must be there already. src and dst
// must be different buffers, because neighbours are read after earlier pixels have been written.
void rvySharpenEdge_YUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst,
                         int32_t dst_pitch, float strength) {
  // The weights around the centre's 14 add up to 14, so dividing by 14 makes strength a plain
  // factor, here in 1/4096. Strength 0.5 gives 146; a centre of 110 among neighbours averaging 100
  // then yields 140 * 146 >> 12 = 4, hence 114.
  const int32_t gain = static_cast<int32_t>(strength * 4096.f / 14.f + 0.5f);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<int64_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<int64_t>(y) * dst_pitch;
    const bool edge_row = y < 4 || y >= height - 4;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t c = s[2 * x];
      if (edge_row || x < 4 || x >= width - 4) {
        d[2 * x] = static_cast<uint8_t>(c);
        continue;
      }
      const int32_t n = s[2 * x - src_pitch], so = s[2 * x + src_pitch];
      const int32_t w = s[2 * x - 2], e = s[2 * x + 2];
      // The differences are joined with a bitwise or, not a maximum: 5 and 5 stay below 6 and
      // count as flat, but 4 and 2 give 6 and are sharpened.
      if ((rvyAbs(w - e) | rvyAbs(n - so)) < 6) {
        d[2 * x] = static_cast<uint8_t>(c);
        continue;
      }
      const int32_t n2 = s[2 * x - 2 * src_pitch], s2 = s[2 * x + 2 * src_pitch];
      const int32_t w2 = s[2 * x - 4], e2 = s[2 * x + 4], w3 = s[2 * x - 6], e3 = s[2 * x + 6];
      const int32_t hp = 14 * c - 2 * (n + so + w + e) - (n2 + s2 + w2 + e2) - (w3 + e3);
      const int32_t o = c + ((hp * gain) >> 12);
      d[2 * x] = static_cast<uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
    }
  }
}

// With a separate dst, or a turned 4:2:2 face, the warp runs on the images directly. Otherwise it
// works in place by copying the box and warping from the copy back into the image. The box must
// already lie inside the image, as rvyGetDistortRegion leaves it.
int32_t rvySlenderFaceStep(MMemMgrHandle pool, RVY_DistortContext *ctx, RVY_Image *src, RVY_Image *dst,
                           int32_t level) {
  rvyInitSharpChin(level, ctx);
  const int32_t format = src->format, bpp = rvyBytesPerPixel(format);
  // Only the packed 4:2:2 layout has a turned-face path; the others work on the box as it stands.
  if ((ctx->angle != 0 && format == 3) || dst) return rvyCallForModel(pool, ctx, src, dst, bpp, 1, level, format);
  const RVY_Rect box = ctx->box;
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 1 || h < 1) return 0;
  RVY_Image copy = *src, view = *src;
  copy.width = w, copy.height = h, copy.pitch = AlignSize(w * bpp, 4);
  copy.data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(copy.pitch) * h));
  if (!copy.data) return RVY_ERR_NO_MEMORY;
  rvyFillOffscnData(&view, src, box.left, box.top, bpp);
  view.width = w, view.height = h;
  rvyCopyOffscnData(&copy, &view, w, h, bpp);
  // Both the copy and the view start at the box corner, so the box moves to the origin for the
  // call and is put back whatever the result.
  ctx->box = {0, 0, w, h};
  const int32_t rc = rvyCallForModel(pool, ctx, &copy, &view, bpp, 1, level, format);
  ctx->box = box;
  MMemFree(pool, copy.data);
  return rc;
}

// Enlarges the second eye, then the first, each from two of ctx's points. An error stops the loop,
// so an eye already done stays enlarged.
int32_t rvyEyeEnlargeStep(MMemMgrHandle pool, RVY_DistortContext *ctx, RVY_Image *src, RVY_Image *dst,
                          int32_t level) {
  rvyInitBubble(level, ctx);
  const int32_t format = src->format, bpp = rvyBytesPerPixel(format);
  const RVY_Rect box = ctx->box;
  RVY_Point p[4] = {ctx->points[0], ctx->points[6], ctx->points[7], ctx->points[1]};
  for (RVY_Point &q : p) q.x -= box.left, q.y -= box.top;
  RVY_Rect eyes[2];
  rvyCalcBubbleRect(p[0], p[1], p[2], p[3], eyes);
  RVY_Image *out_image = dst ? dst : src;
  for (int32_t e = 1; e >= 0; --e) {
    const RVY_Rect &r = eyes[e];
    // A box that starts left of or above the image is moved in at full size; one that passes the
    // far side is shortened instead. With turned_w 640, x 600 and w 60, the width becomes 39 and
    // then 36.
    int32_t x = rvyMax(box.left + r.left, 0), y = rvyMax(box.top + r.top, 0);
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (x + w > ctx->turned_w) w = ctx->turned_w - 1 - x;
    if (y + h > ctx->turned_h) h = ctx->turned_h - 1 - y;
    w &= ~3;
    h &= ~3;
    if (w <= 0 || h <= 0) continue;
    x = rvyEven(x);
    y = rvyEven(y);
    if (ctx->angle != 0 && format == 3) {
      ctx->box = {x, y, x + w, y + h};
      const int32_t rc = rvyCallForModel(pool, ctx, src, dst, bpp, 2, level, format);
      ctx->box = box;
      if (rc != 0) return rc;
      continue;
    }
    if (x + w > src->width || y + h > src->height) continue;
    // The warp reads the source box and writes a working copy; the copy then lands in the output
    // image's box, with sharpened luma for packed 4:2:2 boxes of at least 9 x 9 pixels. The source
    // is never written when a separate destination is given.
    RVY_Image view = *src, copy = *src, target = *out_image;
    rvyFillOffscnData(&view, src, x, y, bpp);
    rvyFillOffscnData(&target, out_image, x, y, bpp);
    copy.width = w, copy.height = h, copy.pitch = w * bpp;
    copy.data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(copy.pitch) * h));
    if (!copy.data) return RVY_ERR_NO_MEMORY;
    // The copy needs the eye's pixels before the warp, since AreaLoop leaves those outside the
    // ellipse unwritten and the whole copy later replaces the box.
    rvyCopyOffscnData(&copy, &view, w, h, bpp);
    ctx->box = {0, 0, w - 1, h - 1};
    const int32_t rc = rvyCallForModel(pool, ctx, &view, &copy, bpp, 2, level, format);
    ctx->box = box;
    if (rc != 0) {
      MMemFree(pool, copy.data);
      return rc;
    }
    // This copy has to come before the sharpening, which writes luma only and relies on the chroma
    // placed here. Sharpening reads the warped copy, so its neighbours are still unsharpened.
    rvyCopyOffscnData(&target, &copy, w, h, bpp);
    if (format == 3 && w >= 9 && h >= 9) rvySharpenEdge_YUYV(copy.data, w, h, copy.pitch, target.data, target.pitch, 0.5f);
    MMemFree(pool, copy.data);
  }
  return 0;
}
