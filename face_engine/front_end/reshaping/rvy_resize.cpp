// The reshaping kit's bilinear resizers: 24-bit to 24-bit, packed 4:2:2 to the same layout, to
// 24-bit, and its luma alone. Weights in 1/128 steps; rows and columns through one mapping.
#include <string.h>

#include "rvy_internal.h"

namespace {

struct Tap {
  int32_t i;  // the first of the two source positions
  int32_t w;  // the second one's weight, 0..128
};

// Destination position d of `dst` over `src` positions: s = (d + 0.5) * src / dst - 0.5.
Tap MapPosition(int32_t d, int32_t src, int32_t dst) {
  const float s = (static_cast<float>(d) + 0.5f) * (static_cast<float>(src) / static_cast<float>(dst)) - 0.5f;
  if (s < 0) return {0, 0};
  const int32_t i = static_cast<int32_t>(s);
  if (i >= src - 1) return {src - 1, 0};
  return {i, static_cast<int32_t>((s - static_cast<float>(i)) * 128.f + 0.5f)};
}

inline uint8_t Blend(int32_t top, int32_t bottom, int32_t wy) {
  return static_cast<uint8_t>((top * (128 - wy) + bottom * wy + 8192) >> 14);
}

// Horizontally interpolated samples (value x 128) of `count` outputs, each reading `channels`
// bytes at byte offset taps[k].i * stride + c, the next position `stride` bytes on.
void RowTaps(const uint8_t *row, const Tap *taps, int32_t count, int32_t stride, int32_t offset, int32_t channels,
             int32_t *out) {
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t *a = row + taps[k].i * stride + offset;
    const uint8_t *b = taps[k].w ? a + stride : a;
    for (int32_t c = 0; c < channels; ++c) out[k * channels + c] = a[c] * (128 - taps[k].w) + b[c] * taps[k].w;
  }
}

// A packed 4:2:2 image resized to the same layout: luma per pixel, the chroma pair per pixel
// pair over the pairs of the source.
int32_t Resize422(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width, int32_t height,
                  int32_t pitch) {
  const int32_t spairs = (src->width + 1) / 2, dpairs = (width + 1) / 2;
  Tap *luma = static_cast<Tap *>(rvyCalloc(pool, static_cast<int64_t>(width) * sizeof(Tap)));
  Tap *chroma = static_cast<Tap *>(rvyCalloc(pool, static_cast<int64_t>(dpairs) * sizeof(Tap)));
  int32_t *rows = static_cast<int32_t *>(rvyCalloc(pool, static_cast<int64_t>(2 * (width + 2 * dpairs)) * 4));
  if (!luma || !chroma || !rows) {
    if (luma) MMemFree(pool, luma);
    if (chroma) MMemFree(pool, chroma);
    if (rows) MMemFree(pool, rows);
    return RVY_ERR_NO_MEMORY;
  }
  for (int32_t x = 0; x < width; ++x) luma[x] = MapPosition(x, src->width, width);
  for (int32_t p = 0; p < dpairs; ++p) chroma[p] = MapPosition(p, spairs, dpairs);
  int32_t *top_y = rows, *bot_y = rows + width, *top_c = bot_y + width, *bot_c = top_c + 2 * dpairs;
  for (int32_t y = 0; y < height; ++y) {
    const Tap t = MapPosition(y, src->height, height);
    const uint8_t *r0 = src->data + static_cast<int64_t>(t.i) * src->pitch;
    const uint8_t *r1 = t.w ? r0 + src->pitch : r0;
    RowTaps(r0, luma, width, 2, 0, 1, top_y);
    RowTaps(r1, luma, width, 2, 0, 1, bot_y);
    RowTaps(r0, chroma, dpairs, 4, 1, 1, top_c);
    RowTaps(r1, chroma, dpairs, 4, 1, 1, bot_c);
    RowTaps(r0, chroma, dpairs, 4, 3, 1, top_c + dpairs);
    RowTaps(r1, chroma, dpairs, 4, 3, 1, bot_c + dpairs);
    uint8_t *d = dst + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      d[2 * x] = Blend(top_y[x], bot_y[x], t.w);
      const int32_t p = x / 2, second = x & 1 ? dpairs : 0;
      d[2 * x + 1] = Blend(top_c[second + p], bot_c[second + p], t.w);
    }
  }
  MMemFree(pool, luma);
  MMemFree(pool, chroma);
  MMemFree(pool, rows);
  return 0;
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int32_t Resize_Bilinear_BGR24(MMemMgrHandle pool, const uint8_t *src, int32_t src_width, int32_t src_height,
                              int32_t src_pitch, uint8_t *dst, int32_t width, int32_t height, int32_t pitch) {
  Tap *taps = static_cast<Tap *>(rvyCalloc(pool, static_cast<int64_t>(width) * sizeof(Tap)));
  int32_t *rows = static_cast<int32_t *>(rvyCalloc(pool, static_cast<int64_t>(6) * width * 4));
  if (!taps || !rows) {
    if (taps) MMemFree(pool, taps);
    if (rows) MMemFree(pool, rows);
    return RVY_ERR_NO_MEMORY;
  }
  for (int32_t x = 0; x < width; ++x) taps[x] = MapPosition(x, src_width, width);
  int32_t *top = rows, *bottom = rows + 3 * width;
  int32_t cached = -1;  // the source row whose pair `top` and `bottom` hold
  for (int32_t y = 0; y < height; ++y) {
    const Tap t = MapPosition(y, src_height, height);
    if (t.i != cached) {
      const uint8_t *r0 = src + static_cast<int64_t>(t.i) * src_pitch;
      RowTaps(r0, taps, width, 3, 0, 3, top);
      RowTaps(t.i + 1 < src_height ? r0 + src_pitch : r0, taps, width, 3, 0, 3, bottom);
      cached = t.i;
    }
    uint8_t *d = dst + static_cast<int64_t>(y) * pitch;
    for (int32_t k = 0; k < 3 * width; ++k) d[k] = Blend(top[k], bottom[k], t.w);
  }
  MMemFree(pool, taps);
  MMemFree(pool, rows);
  return 0;
}

int32_t ImageResize_BL(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width, int32_t height,
                       int32_t pitch) {
  if (src->format == RVY_FMT_BGR24 || src->format == RVY_FMT_BGR24B)
    return Resize_Bilinear_BGR24(pool, src->data, src->width, src->height, src->pitch, dst, width, height, pitch);
  if (src->format == RVY_FMT_YUYV || src->format == RVY_FMT_YVYU) return Resize422(pool, src, dst, width, height, pitch);
  return 3;
}

int32_t ImageResize_BL_ToBGR24(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width, int32_t height,
                               int32_t pitch) {
  if (src->format == RVY_FMT_BGR24 || src->format == RVY_FMT_BGR24B)
    return Resize_Bilinear_BGR24(pool, src->data, src->width, src->height, src->pitch, dst, width, height, pitch);
  // A 24-bit read of another layout would run past its rows: only 4:2:2 is converted.
  if (src->format != RVY_FMT_YUYV && src->format != RVY_FMT_YVYU) return 3;
  const int32_t packed_pitch = 2 * width;
  uint8_t *packed = static_cast<uint8_t *>(rvyCalloc(pool, static_cast<int64_t>(packed_pitch) * height));
  if (!packed) return RVY_ERR_NO_MEMORY;
  const int32_t rc = Resize422(pool, src, packed, width, height, packed_pitch);
  if (rc != 0) {
    MMemFree(pool, packed);
    return rc;
  }
  // U sits after the first luma of a pair in YUYV, V in YVYU.
  const int32_t u_at = src->format == RVY_FMT_YUYV ? 1 : 3, v_at = 4 - u_at;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = packed + static_cast<int64_t>(y) * packed_pitch;
    uint8_t *d = dst + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t *pair = s + 4 * (x / 2);
      const int32_t Y = s[2 * x], U = pair[u_at] - 128, V = pair[v_at] - 128;
      d[3 * x] = Clamp255(Y + ((29049 * U + 8192) >> 14));
      d[3 * x + 1] = Clamp255(Y - ((5636 * U + 11698 * V + 8192) >> 14));
      d[3 * x + 2] = Clamp255(Y + ((22987 * V + 8192) >> 14));
    }
  }
  MMemFree(pool, packed);
  return 0;
}

int32_t ImageResize_BL_Y(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width, int32_t height,
                         int32_t pitch) {
  // Luma sits at every second byte of the 4:2:2 layouts only.
  if (src->format != RVY_FMT_YUYV && src->format != RVY_FMT_YVYU) return 3;
  Tap *taps = static_cast<Tap *>(rvyCalloc(pool, static_cast<int64_t>(width) * sizeof(Tap)));
  int32_t *rows = static_cast<int32_t *>(rvyCalloc(pool, static_cast<int64_t>(2) * width * 4));
  if (!taps || !rows) {
    if (taps) MMemFree(pool, taps);
    if (rows) MMemFree(pool, rows);
    return RVY_ERR_NO_MEMORY;
  }
  for (int32_t x = 0; x < width; ++x) taps[x] = MapPosition(x, src->width, width);
  for (int32_t y = 0; y < height; ++y) {
    const Tap t = MapPosition(y, src->height, height);
    const uint8_t *r0 = src->data + static_cast<int64_t>(t.i) * src->pitch;
    RowTaps(r0, taps, width, 2, 0, 1, rows);
    RowTaps(t.w ? r0 + src->pitch : r0, taps, width, 2, 0, 1, rows + width);
    uint8_t *d = dst + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x) d[x] = Blend(rows[x], rows[width + x], t.w);
  }
  MMemFree(pool, taps);
  MMemFree(pool, rows);
  return 0;
}
