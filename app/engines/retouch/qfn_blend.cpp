// Foundation: the engine, its zero-padded mask smoothing, and the colour blend strip by strip.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "qfn_foundation.h"
#include "qsm_mask.h"
#include "vs31_colour.h"

struct QfnEngine {
  MMemMgrHandle pool;
  int32_t level;
  uint32_t colour;
  int32_t mode;
  int32_t reserved;
  // Kept apart from the level, so a second process call does not start from the strength.
  int32_t strength;
};

namespace {

// The largest mask, in pixels, that qfnReductionFactor accepts.
constexpr int64_t kMaskBudget = 262144;
// Upper limit for the estimated working size of one strip, overhead included, in qfnColourBlend.
constexpr int64_t kStripBudget = 3145728;
constexpr int64_t kStripOverhead = 262144;
constexpr uint32_t kBlendableCodes = 0x311C;   // 2, 3, 4, 8, 12, 13

inline int32_t Clamp255(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

// Doubles from 2 until the reduced image fits the mask budget. For 4000 x 3000, factor 4 leaves
// 750,000 pixels and factor 8 leaves 187,500, so the result is 8. Being even, it can be halved for
// subsampled chroma in BlendStrip.
int32_t qfnReductionFactor(int32_t width, int32_t height) {
  uint32_t s = 2;
  while ((static_cast<uint32_t>(width) / s) * (static_cast<uint32_t>(height) / s) > kMaskBudget) s *= 2;
  return static_cast<int32_t>(s);
}

uint32_t qfnColourToYuv(uint32_t colour) {
  // The kit wants red in bits 16-23; the colour word has it in bits 0-7.
  const uint32_t rgb = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
  uint32_t yuv = 0;
  VS31RGB2YUV(rgb, &yuv);
  return yuv;
}

// Averages an r by r window through an integral table over a zero-padded copy, so src and dst may
// be the same memory and values fade towards the block's edges. An r below 1 or larger than the
// block returns 0 with dst untouched, and dst is written only for code 16.
int32_t qfnSmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_code, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_code, int32_t width, int32_t height, int32_t r) {
  (void)src_code;
  if (r <= 0 || r > width || r > height) return 0;
  const int32_t pw = width + r, ph = height + r, pp = VS31JMemLength(pw);
  auto *padded = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pp) * ph));
  if (!padded) return kQrtNoMemory;
  std::memset(padded, 0, static_cast<size_t>(pp) * ph);
  // The offset r / 2 places the window: for r = 10 it covers five pixels before the output pixel,
  // the pixel itself and four after it.
  VS31JImgMemCpy(padded + static_cast<ptrdiff_t>(r / 2) * pp + r / 2, pp, src, src_pitch, width, height);
  const int32_t stride = VS31JMemLength(pw + 1);
  auto *sums = static_cast<uint16_t *>(VS31JMemAlloc(pool, sizeof(uint16_t) * static_cast<size_t>(stride) * (ph + 1)));
  if (!sums) {
    VS31JMemFree(pool, padded);
    return kQrtNoMemory;
  }
  VS31Integral(padded, pp, VS31_TYPE_U8, sums, nullptr, stride, pw, ph);
  if (dst_code == 16) {
    // The modulo differences need a window total that fits 16 bits. That holds up to r = 16, where
    // 16 * 16 * 255 is 65,280.
    const uint32_t area = static_cast<uint32_t>(r) * static_cast<uint32_t>(r);
    const bool pow2 = std::has_single_bit(static_cast<uint32_t>(r));
    const int32_t bits = 2 * std::countr_zero(static_cast<uint32_t>(r));
    for (int32_t y = 0; y < height; ++y) {
      const uint16_t *top = sums + static_cast<ptrdiff_t>(y) * stride, *bottom = top + static_cast<ptrdiff_t>(r) * stride;
      uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
      for (int32_t x = 0; x < width; ++x) {
        // The 16-bit sums wrap; their differences are taken modulo 65,536 as well.
        const uint16_t s = static_cast<uint16_t>(bottom[x + r] - bottom[x] - top[x + r] + top[x]);
        // A power of two shifts and truncates, other sizes round: r = 4 with a sum of 40 gives 2,
        // r = 10 with a sum of 250 gives 3.
        out[x] = static_cast<uint8_t>(pow2 ? s >> bits : (s + area / 2) / area);
      }
    }
  }
  VS31JMemFree(pool, sums);
  VS31JMemFree(pool, padded);
  return 0;
}

int32_t qfnSmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t k) {
  if (src != dst) {
    const int32_t rc = VS31MaskCpy(src, dst);
    if (rc != VS31_OK) return rc;
  }
  // This is a reference, so the rectangle kept in dst grows by k on each side, trimmed to the
  // mask. The growth makes room for the smoothed edge, and qfnColourBlend relies on it to find the
  // blurred pixels.
  VS31Rect &r = dst->rect;
  r.left -= k, r.top -= k, r.right += k, r.bottom += k;
  VS31RectTrim(&r, 0, 0, dst->width, dst->height);
  uint8_t *origin = dst->data + static_cast<ptrdiff_t>(r.top) * dst->pitch + r.left;
  return qfnSmoothBlock(pool, origin, dst->pitch, 16, origin, dst->pitch, 16, r.right - r.left, r.bottom - r.top, k);
}

// The step scales with the pixel's own luma and with t, and it is zero both at the target and at a
// distance of 120 from it, changing sign beyond. For v = 100, target = 140 and t = 128, 50 * 80 *
// 40 / 32768 adds 4. Pixels of 0 stay 0.
void qfnBlendLumaPixels(uint8_t *pixels, int32_t pitch, int32_t target, int32_t t, int32_t block) {
  for (int32_t i = 0; i < block; ++i)
    for (int32_t j = 0; j < block; ++j) {
      uint8_t &p = pixels[static_cast<ptrdiff_t>(i) * pitch + j];
      if (!p) continue;
      const int64_t v = p;
      p = static_cast<uint8_t>(Clamp255(v + (v * t / 256) * (120 - std::llabs(v - target)) * (target - v) / 32768));
    }
}

// Enlarges the mask n times by bilinear interpolation while blending, so y must cover width * n by
// height * n pixels. The mask's steps then do not show as blocks in the luma.
int32_t qfnBlendLuma(uint8_t *y, int32_t y_pitch, const uint8_t *mask, int32_t mask_pitch, int32_t width, int32_t height,
                     int32_t n, int32_t target, int32_t strength) {
  if (strength == 0 || height <= 0) return 0;
  auto M = [&](int32_t x, int32_t r) { return static_cast<int64_t>(mask[static_cast<ptrdiff_t>(r) * mask_pitch + x]); };
  const int64_t nn = int64_t{n} * n;
  for (int32_t my = 0; my < height; ++my)
    for (int32_t mx = 0; mx < width; ++mx) {
      const int64_t m00 = M(mx, my);
      const bool last_col = mx == width - 1, last_row = my == height - 1;
      // Past the last column or row the nearest mask value is repeated, so nothing outside the
      // given mask window is read.
      int64_t m01 = last_col ? m00 : M(mx + 1, my);
      int64_t m10 = last_row ? m00 : M(mx, my + 1);
      int64_t m11 = last_row ? m01 : last_col ? m10 : M(mx + 1, my + 1);
      if (last_col) m11 = m10;
      for (int32_t i = 0; i < n; ++i) {
        // l and r are the left and right edge values at row i, still scaled by n; dividing by n *
        // n below removes both scales. With n = 8, zeros on the left and 80 on the right, j = 4
        // gives a = 40.
        const int64_t l = (n - i) * m00 + i * m10, r = (n - i) * m01 + i * m11;
        for (int32_t j = 0; j < n; ++j) {
          const int64_t a = ((n - j) * l + j * r) / nn, w = a * strength;
          // Below 256 the weight passed on would be 0 and the pixel would not change.
          if (w < 256) continue;
          qfnBlendLumaPixels(y + static_cast<ptrdiff_t>(my * n + i) * y_pitch + mx * n + j, y_pitch, target,
                             static_cast<int32_t>(w / 256), 1);
        }
      }
    }
  return 0;
}

// The mask is not interpolated here: one mask pixel covers a block of hs by vs chroma samples with
// a single weight.
int32_t qfnBlendChroma(uint8_t *u, uint8_t *v, int32_t pitch, const uint8_t *mask, int32_t mask_pitch, int32_t width,
                       int32_t height, int32_t hs, int32_t vs, int32_t target_u, int32_t target_v, int32_t strength) {
  if (strength == 0 || height == 0) return 0;
  auto pull = [](uint8_t &c, int64_t target, int64_t k) {
    const int64_t cv = c;
    // With m = 255 and strength = 60, k is 153. A sample of 120 and a target of 140 then move by
    // 20 * 153 * 100 / 32768, which is 9, to 129.
    c = static_cast<uint8_t>(Clamp255(cv + (target - cv) * k * (120 - std::llabs(cv - target)) / 32768));
  };
  for (int32_t my = 0; my < height; ++my)
    for (int32_t mx = 0; mx < width; ++mx) {
      const int64_t m = mask[static_cast<ptrdiff_t>(my) * mask_pitch + mx];
      if (!m) continue;
      const int64_t k = m * strength / 100;
      for (int32_t r = vs * my; r < vs * my + vs; ++r)
        for (int32_t c = hs * mx; c < hs * mx + hs; ++c) {
          pull(v[static_cast<ptrdiff_t>(r) * pitch + c], target_v, k);
          pull(u[static_cast<ptrdiff_t>(r) * pitch + c], target_u, k);
        }
    }
  return 0;
}

namespace {

// Loads the strip from src into a block, blends luma and both chroma planes there and stores the
// block to dst. Rows and columns are mask coordinates, with last and right inclusive.
int32_t BlendStrip(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, const VS31Mask *mask, uint32_t colour,
                   int32_t strength, int32_t s, int32_t first, int32_t last, int32_t left, int32_t right) {
  const uint32_t yuv = qfnColourToYuv(colour);
  const int32_t align = src->format == VS31_FMT_Y8U4V4 ? 8 : 4;
  // Widening to the alignment also widens the mask window. With s = 2, align = 4 and columns 3 to
  // 6, x0 is 4 and x1 is 16, so mask columns 2 to 7 are used.
  const int32_t x0 = left * s / align * align;
  // Rounded up, but never past the image: a store beyond its width would write outside it.
  const int32_t x1 = std::min(((right + 1) * s + align - 1) / align * align, src->width);
  const int32_t y0 = first * s, y1 = (last + 1) * s;
  if (x1 <= x0 || y1 <= y0) return 0;
  VS31ImgPyramid ip{};
  const VS31Size size{x1 - x0, y1 - y0};
  int32_t rc = VS31IPB_Create(pool, &ip, src->format, src->width, src->height, &size, nullptr, nullptr, 1, 1, 1);
  if (rc == VS31_OK && ip.count == 3) {
    VS31IPB_SetPosEx(&ip, x0, y0, size.width, size.height, src->width, src->height);
    rc = qfnUpdateImgBlock(&ip, src, 1);
    if (rc == 0) {
      VS31BorderBlock &yb = ip.pyramids[0].gaussian[0], &ub = ip.pyramids[1].gaussian[0], &vb = ip.pyramids[2].gaussian[0];
      const uint8_t *m = mask->data + static_cast<ptrdiff_t>(first) * mask->pitch + x0 / s;
      const int32_t mw = x1 / s - x0 / s, mh = last - first + 1;
      qfnBlendLuma(VS31BlockAt(yb, yb.border.left, yb.border.top), yb.pitch, m, mask->pitch, mw, mh, s,
                   static_cast<int32_t>(yuv >> 16 & 0xFF), strength);
      // The top bits of the format give the chroma layout: family 0 has full chroma, 0x20000000
      // halves it across, and 0x40000000 halves it both ways.
      const int32_t hs = src->format < 0x20000000u ? s : s / 2;
      const int32_t vs = (src->format & 0xE0000000u) == 0x40000000u ? s / 2 : s;
      qfnBlendChroma(VS31BlockAt(ub, ub.border.left, ub.border.top), VS31BlockAt(vb, vb.border.left, vb.border.top),
                     ub.pitch, m, mask->pitch, mw, mh, hs, vs, static_cast<int32_t>(yuv >> 8 & 0xFF),
                     static_cast<int32_t>(yuv & 0xFF), strength);
      qfnUpdateImgBlock(&ip, dst, 0);
    }
  }
  // Runs after a failed create or load too, which is why ip starts zeroed.
  VS31IPB_Release(pool, &ip);
  return rc == VS31_ERR_NO_MEMORY ? kQrtNoMemory : rc;
}

}  // namespace

// Smooths the mask, then gathers its non-empty rows into strips as tall as the budget allows and
// blends them one after another. The mask is changed in place.
int32_t qfnColourBlend(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, VS31Mask *mask, uint32_t colour,
                       int32_t strength) {
  const int32_t s = src->width / mask->width;
  int32_t rc = qfnSmoothMask(pool, mask, mask, 10);
  if (rc != 0) return rc;
  // Must be read after the smoothing, which enlarges the rectangle.
  const VS31Rect r = mask->rect;
  const uint32_t family = src->format & 0xE0000000u;
  int32_t y = r.top;
  while (y < r.bottom) {
    int32_t first = -1, last = -1, left = 0, right = 0;
    bool ended = false;
    for (; y < r.bottom; ++y) {
      const uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
      int32_t lo = -1, hi = -1;
      for (int32_t x = r.left; x < r.right; ++x)
        if (row[x]) {
          if (lo < 0) lo = x;
          hi = x;
        }
      // Empty rows neither start nor extend a strip, but those between two used rows end up inside
      // it.
      if (lo < 0) continue;
      const int32_t nl = first < 0 ? lo : std::min(left, lo), nr = first < 0 ? hi : std::max(right, hi);
      const int32_t f = first < 0 ? y : first;
      // Estimates the block with a margin of 128 pixels each way. At s = 8, 100 columns by 20 rows
      // give 928 * 288 = 267,264 for luma; halved chroma and the overhead bring it to 663,040,
      // well within the budget.
      const int64_t luma = (int64_t{nr - nl + 1} * s + 128) * (int64_t{y - f + 1} * s + 128);
      const int64_t chroma = family == 0x20000000u ? luma : family == 0 ? 2 * luma : luma / 2;
      if (luma + chroma + kStripOverhead > kStripBudget) {
        // A single row too wide for the strip budget: reported, not passed over as done.
        if (first < 0) return kQrtNoMemory;
        ended = true;
        break;
      }
      first = f, last = y, left = nl, right = nr;
    }
    if (first < 0) return 0;
    rc = BlendStrip(pool, src, dst, mask, colour, strength, s, first, last, left, right);
    if (rc != 0) return rc;
    // The row that broke the budget was not taken in, so scanning resumes right after the last
    // accepted one.
    y = last + 1;
    if (!ended) break;
  }
  return 0;
}

// The out handle is written even on failure, and is then null.
int32_t QFN_Create(MMemMgrHandle pool, QFN_Handle *handle) {
  auto *e = static_cast<QfnEngine *>(VS31JMemAlloc(pool, sizeof(QfnEngine)));
  if (e) *e = QfnEngine{pool, 0, 0xABD7EF, 0, 0, 0};
  if (handle) *handle = e;
  return e ? kQrtOk : kQrtNoMemory;
}

void QFN_Release(QFN_Handle handle) {
  if (handle) VS31JMemFree(handle->pool, handle);
}

// Returns the level that was set before, not a status, unless the handle is null.
int32_t QFN_SetLevel(QFN_Handle handle, int32_t level) {
  if (!handle) return kQrtNullSetterHandle;
  const int32_t previous = handle->level;
  handle->level = level;
  return previous;
}

int32_t QFN_SetModeAndColor(QFN_Handle handle, int32_t mode, uint32_t colour) {
  if (!handle) return kQrtNullSetterHandle;
  // Any of bits 4 to 7 turns the mode on: 0x10 stores 1, 0x0F stores 0.
  handle->mode = (mode & 0xF0) != 0;
  handle->colour = colour;
  return kQrtOk;
}

void QFN_SetReserved(QFN_Handle handle, int32_t value) {
  if (handle) handle->reserved = value;
}

int32_t qfnStrength(QFN_Handle handle) { return handle ? handle->strength : 0; }

int32_t QFN_Process(QFN_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst) {
  if (!handle) return kQrtBadArgument;
  if (!src || !dst || !faces || (qrt_faceCount(kQrtFoundation, faces) > 0 && !faces->rects)) return kQrtBadArgument;
  VS31Img s, d;
  qrt_toKitImage(kQrtFoundation, src, &s);
  qrt_toKitImage(kQrtFoundation, dst, &d);
  // Different records must describe images of one size and layout: the strips are read from one
  // and written to the other at the same places.
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) return kQrtBadArgument;
  int32_t rc = VS31ImgChunky2Plannar(&s);
  if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&d);
  if (rc != VS31_OK) return rc;
  // The colour step reaches the real channels of these layouts only.
  if (src->format < 0 || src->format > 15 || !(kBlendableCodes >> src->format & 1)) return kQrtFormatsDiffer;
  s.width &= ~1, s.height &= ~1, d.width &= ~1, d.height &= ~1;
  const int32_t f = qfnReductionFactor(s.width, s.height);
  VS31Mask mask{};
  // A long, thin image can need a factor larger than its short side. The mask would be empty, so
  // the call succeeds without changing anything.
  if (s.width / f < 1 || s.height / f < 1) return 0;
  if (VS31MaskCreate(handle->pool, &mask, s.width / f, s.height / f) != VS31_OK) return kQrtNoMemory;
  static_assert(sizeof(RetouchFaceRect) == sizeof(VS31Rect));
  // The cast relies on both rectangle types having the same fields in the same order; the
  // assertion covers only their size.
  const auto *rects = reinterpret_cast<const VS31Rect *>(faces->rects);
  // The mode selects how the mask is built from the faces; hole filling and blending are common to
  // both.
  rc = handle->mode ? qfnMaskFromFaceRectsEx(handle->pool, &s, rects, qrt_faceCount(kQrtFoundation, faces), f, f, &mask)
                    : qfnMaskFromFaceCrops(handle->pool, &s, rects, qrt_faceCount(kQrtFoundation, faces), f, f, &mask, 1);
  if (rc == 0) rc = qsmFillHoles(handle->pool, &mask, f, rects, qrt_faceCount(kQrtFoundation, faces));
  if (rc == 0) {
    const uint32_t level = static_cast<uint32_t>(handle->level);
    // Level 0 still blends, with strength 20; level 50 gives 30 and level 100 gives 60. The
    // product is unsigned, so -50 gives the same as 50.
    handle->strength = static_cast<int32_t>(level * level / 250 + 20);
    rc = qfnColourBlend(handle->pool, &s, &d, &mask, handle->colour, handle->strength);
  }
  VS31MaskRelease(handle->pool, &mask);
  // Having nothing to do counts as success for the caller.
  return rc == kQrtNothingToDo ? 0 : rc;
}
