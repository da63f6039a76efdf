// Box smoothing of 8-bit blocks and masks over a mirrored border, and the same-format image copy.
#include <algorithm>
#include <bit>
#include <cstddef>

#include "qsm_internal.h"
#include "vs31_block.h"

namespace {

constexpr int32_t kCodeU8 = 16;
// Both codes write bytes; this one forces rounded division even where a shift would do.
constexpr int32_t kCodeRounded = 272;

}  // namespace

// The block is copied into a padded buffer and summed into an integral table, so each mean costs
// four lookups whatever k is. Because the source is copied first, src and dst may be the same
// memory. For k = 5 the window spans x - 2 to x + 2, for k = 4 x - 2 to x + 1.
int32_t qsmSmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_code, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_code, int32_t width, int32_t height, int32_t k) {
  if (k < 1) return QSM_ERR_PARAM;
  if (k > width || k > height) return QSM_OK;
  if (src_code != kCodeU8 || (dst_code != kCodeU8 && dst_code != kCodeRounded)) return QSM_OK;
  const int32_t h0 = k / 2;
  const int32_t pw = width + k, ph = height + k;
  const int32_t pp = VS31JMemLength(pw);
  auto *padded = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pp) * static_cast<size_t>(ph)));
  if (!padded) return QSM_ERR_NO_MEMORY;
  VS31JImgMemCpy(padded + static_cast<ptrdiff_t>(h0) * pp + h0, pp, src, src_pitch, width, height);
  const VS31Border valid{h0, h0, h0 + width, h0 + height};
  VS31MirrorFill(padded, pw, ph, pp, VS31_TYPE_U8, &valid);
  // The lookups reach column width + k and row height + k, hence one extra column and row.
  const int32_t stride = VS31JMemLength(pw + 1);
  auto *sums = static_cast<uint32_t *>(
      VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(stride) * static_cast<size_t>(ph + 1)));
  if (!sums) {
    VS31JMemFree(pool, padded);
    return QSM_ERR_NO_MEMORY;
  }
  VS31Integral_UINT32(padded, pp, VS31_TYPE_U8, sums, nullptr, stride, pw, ph);
  VS31JMemFree(pool, padded);
  const uint32_t area = static_cast<uint32_t>(k) * static_cast<uint32_t>(k);
  // The shift truncates while the division rounds: for k = 4 a sum of 1000 gives 62 by shift and
  // 63 by division.
  const bool shift = dst_code == kCodeU8 && std::has_single_bit(static_cast<uint32_t>(k));
  const int32_t bits = 2 * std::countr_zero(static_cast<uint32_t>(k));
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t *top = sums + static_cast<ptrdiff_t>(y) * stride;
    const uint32_t *bottom = top + static_cast<ptrdiff_t>(k) * stride;
    uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t s = bottom[x + k] - bottom[x] - top[x + k] + top[x];
      out[x] = static_cast<uint8_t>(shift ? s >> bits : (s + area / 2) / area);
    }
  }
  VS31JMemFree(pool, sums);
  return QSM_OK;
}

int32_t qsmSmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t k) {
  if (!src || !dst || !dst->data) return QSM_ERR_PARAM;
  if (src != dst) {
    const int32_t rc = VS31MaskCpy(src, dst);
    if (rc != VS31_OK) return rc;
  }
  VS31Rect &r = dst->rect;
  // Blurring spreads values past the old rectangle, so it is widened by k and trimmed to the mask.
  // Pixels outside it are not smoothed.
  r.left -= k, r.top -= k, r.right += k, r.bottom += k;
  VS31RectTrim(&r, 0, 0, dst->width, dst->height);
  uint8_t *origin = qsmRow(dst, r.top) + r.left;
  return qsmSmoothBlock(pool, origin, dst->pitch, kCodeU8, origin, dst->pitch, kCodeU8, r.right - r.left,
                        r.bottom - r.top, k);
}

int32_t qsmImgCopySameFormat(const VS31Img *src, VS31Img *dst) {
  if (!src || !dst) return QSM_ERR_PARAM;
  // The conversion runs on local copies for the format comparison; the copy itself uses the
  // caller's records.
  VS31Img a = *src, b = *dst;
  VS31ImgChunky2Plannar(&a);
  VS31ImgChunky2Plannar(&b);
  if (a.format != b.format) return VS31_ERR_FORMAT;
  return VS31ImgCpy(src, dst);
}
