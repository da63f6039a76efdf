// Resizing of 8-bit planes and of images in any layout with pixel access.
#include "qbv_internal.h"

namespace {

inline uint8_t At(const uint8_t *plane, int32_t pitch, int64_t x, int64_t y) {
  return plane[y * pitch + x];
}

// Nearest source index of destination index i: floor(i * s / d) in 64 bits, so large images
// cannot wrap the product.
inline int64_t Nearest(int64_t i, int64_t s, int64_t d) { return i * s / d; }

}  // namespace

void qbvGrayResize(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                   int32_t dw, int32_t dh, int32_t mode) {
  if (!src || !dst || dw <= 0 || dh <= 0 || sw < 0 || sh < 0) return;
  if (sw == dw && sh == dh) {
    qbvJImgMemCpy(dst, dst_pitch, src, src_pitch, dw, dh);
    return;
  }
  const bool shrinking = sw >= dw && sh >= dh;
  if (!shrinking || mode == 0) {
    if (mode != 0 || sw == 0 || sh == 0) return;
    for (int32_t y = 0; y < dh; ++y) {
      const int64_t sy = Nearest(y, sh, dh);
      for (int32_t x = 0; x < dw; ++x) dst[static_cast<int64_t>(y) * dst_pitch + x] = At(src, src_pitch, Nearest(x, sw, dw), sy);
    }
    return;
  }
  if (mode == 3) {
    // Block mean with a rounded 23-bit reciprocal of the block area: sum * r >> 23. The sum is
    // at most 255 * k and r about 2^23 / k, so the product stays below 2^31.
    const int32_t fx = sw / dw, fy = sh / dh;
    const uint32_t k = static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy);
    if (k == 0) return;
    const uint32_t r = (k / 2 + 0x800000u) / k;
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) {
        uint32_t sum = 0;
        for (int32_t j = 0; j < fy; ++j)
          for (int32_t i = 0; i < fx; ++i) sum += At(src, src_pitch, static_cast<int64_t>(x) * fx + i, static_cast<int64_t>(y) * fy + j);
        dst[static_cast<int64_t>(y) * dst_pitch + x] = static_cast<uint8_t>((static_cast<uint64_t>(sum) * r) >> 23);
      }
    return;
  }
  if (mode == 1) {
    // Mean of the block's largest sample and its centre sample.
    for (int32_t y = 0; y < dh; ++y) {
      const int64_t y0 = Nearest(y, sh, dh);
      int64_t y1 = Nearest(y + 1, sh, dh);
      if (y1 > sh) y1 = sh;
      for (int32_t x = 0; x < dw; ++x) {
        const int64_t x0 = Nearest(x, sw, dw);
        int64_t x1 = Nearest(x + 1, sw, dw);
        if (x1 > sw) x1 = sw;
        int32_t m = 0;
        for (int64_t j = y0; j < y1; ++j)
          for (int64_t i = x0; i < x1; ++i) {
            const int32_t v = At(src, src_pitch, i, j);
            if (v > m) m = v;
          }
        const int32_t c = At(src, src_pitch, (x0 + x1) / 2, (y0 + y1) / 2);
        dst[static_cast<int64_t>(y) * dst_pitch + x] = static_cast<uint8_t>((c + m) / 2);
      }
    }
  }
}

int32_t qbvImgResize(const QBVImage *src, QBVImage *dst, int32_t mode) {
  if (!src || !dst) return QBV_ERR_PARAM;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return QBV_ERR_PARAM;
  if (src->format == QBV_IMG_GRAY && dst->format == QBV_IMG_GRAY) {
    qbvGrayResize(src->plane[0], src->pitch[0], sw, sh, dst->plane[0], dst->pitch[0], dw, dh, mode);
    return QBV_OK;
  }
  if (dw > sw || dh > sh) {
    // Each source cell spreads bilinearly over its block of destination pixels; the last column
    // and row pair with themselves. The mode plays no part.
    for (int32_t y = 0; y < sh; ++y) {
      const int32_t yn = y + 1 < sh ? y + 1 : sh - 1;
      const int64_t y0 = static_cast<int64_t>(dh) * y / sh, y1 = static_cast<int64_t>(dh) * (y + 1) / sh;
      for (int32_t x = 0; x < sw; ++x) {
        const int32_t xn = x + 1 < sw ? x + 1 : sw - 1;
        const int64_t x0 = static_cast<int64_t>(dw) * x / sw, x1 = static_cast<int64_t>(dw) * (x + 1) / sw;
        const int64_t area = (x1 - x0) * (y1 - y0);
        if (area == 0) continue;
        const uint32_t p00 = qbvImgGetPixel(src, x, y), p01 = qbvImgGetPixel(src, x, yn);
        const uint32_t p10 = qbvImgGetPixel(src, xn, y), p11 = qbvImgGetPixel(src, xn, yn);
        for (int64_t r = y0; r < y1; ++r)
          for (int64_t c = x0; c < x1; ++c) {
            uint32_t word = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
              const int64_t a = (y1 - r) * ((p00 >> shift) & 0xFF) + (r - y0) * ((p01 >> shift) & 0xFF);
              const int64_t b = (y1 - r) * ((p10 >> shift) & 0xFF) + (r - y0) * ((p11 >> shift) & 0xFF);
              word |= static_cast<uint32_t>(((x1 - c) * a + (c - x0) * b) / area) << shift;
            }
            qbvImgSetPixel(dst, static_cast<int32_t>(c), static_cast<int32_t>(r), word);
          }
      }
    }
    return QBV_OK;
  }
  if (mode == 3 && src->format == QBV_IMG_BGR && dst->format == QBV_IMG_BGR) return QBV_OK;  // writes nothing
  if (mode == 0 && src->format == QBV_IMG_YUYV && dst->format == QBV_IMG_YUYV) {
    // 16.16 nearest over pixel pairs: luma from the two sampled pixels, chroma from the pair
    // holding the second one.
    const int64_t sx = (static_cast<int64_t>(sw) << 16) / dw;
    const int64_t sy = (static_cast<int64_t>(sh) << 16) / dh;
    for (int32_t j = 0; j < dh; ++j) {
      const uint8_t *srow = src->plane[0] + ((j * sy) >> 16) * src->pitch[0];
      uint8_t *drow = dst->plane[0] + static_cast<int64_t>(j) * dst->pitch[0];
      for (int32_t k = 0; k < dw / 2; ++k) {
        const int64_t a = 2 * k * sx, b = a + sx;
        drow[4 * k] = srow[2 * (a >> 16)];
        drow[4 * k + 1] = srow[4 * (b >> 17) + 1];
        drow[4 * k + 2] = srow[2 * (b >> 16)];
        drow[4 * k + 3] = srow[4 * (b >> 17) + 3];
      }
    }
    return QBV_OK;
  }
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = static_cast<int32_t>(Nearest(y, sh, dh));
    for (int32_t x = 0; x < dw; ++x)
      qbvImgSetPixel(dst, x, y, qbvImgGetPixel(src, static_cast<int32_t>(Nearest(x, sw, dw)), sy));
  }
  return QBV_OK;
}
