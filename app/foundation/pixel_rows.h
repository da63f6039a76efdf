// The row kernels under the pixel-format conversions: the plain references and the SSSE3 fast
// forms beside them. Internal to the foundation folder and its tests.
//
// A fast form converts whole groups only (4 pixel pairs, 8 pixels) and returns how many pixel
// pairs it converted; the caller finishes the row with the reference. Both give the same bytes.
#ifndef LUMETTA_FOUNDATION_PIXEL_ROWS_H
#define LUMETTA_FOUNDATION_PIXEL_ROWS_H

#include <cstdint>

#include "vs31_colour_weights.h"

namespace pixel_rows {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Q14 luma of one pixel, rounded.
inline int32_t Luma14(int32_t r, int32_t g, int32_t b) {
  using namespace vs31;
  return (kY14FromR * r + kY14FromG * g + kY14FromB * b + kQ14Half) >> 14;
}
// Q14 chroma difference of one pixel, rounded; the shift of a negative value rounds down.
inline int32_t Chroma14(int32_t diff, int32_t weight) { return (diff * weight + vs31::kQ14Half) >> 14; }

// One row of pixel pairs into YUYV. R, G, B are byte offsets in a pixel of Bpp bytes.
template <int R, int G, int B, int Bpp>
void RowToYUYVPlain(const uint8_t *src, int32_t pairs, uint8_t *dst) {
  using namespace vs31;
  for (int32_t i = 0; i < pairs; ++i, src += 2 * Bpp, dst += 4) {
    const int32_t r0 = src[R], g0 = src[G], b0 = src[B];
    const int32_t r1 = src[Bpp + R], g1 = src[Bpp + G], b1 = src[Bpp + B];
    const int32_t y0 = Luma14(r0, g0, b0);
    const int32_t y1 = Luma14(r1, g1, b1);
    // The pair's chroma is the mean of the two pixels' chroma, biased by 128 (256 / 2).
    const int32_t u = (Chroma14(b0 - y0, kU14FromBY) + Chroma14(b1 - y1, kU14FromBY) + 2 * kChromaBias) >> 1;
    const int32_t v = (Chroma14(r0 - y0, kV14FromRY) + Chroma14(r1 - y1, kV14FromRY) + 2 * kChromaBias) >> 1;
    dst[0] = static_cast<uint8_t>(y0);
    dst[1] = Clamp255(u);
    dst[2] = static_cast<uint8_t>(y1);
    dst[3] = Clamp255(v);
  }
}

// One row of YUYV pairs into pixels of Bpp bytes (A < 0: no alpha byte).
template <int R, int G, int B, int A, int Bpp>
void RowFromYUYVPlain(const uint8_t *src, int32_t pairs, uint8_t *dst) {
  using namespace vs31;
  for (int32_t i = 0; i < pairs; ++i, src += 4, dst += 2 * Bpp) {
    const int32_t u = src[1] - kChromaBias;
    const int32_t v = src[3] - kChromaBias;
    const int32_t dr = v * kR14FromV + kQ14Half;
    const int32_t dg = u * kG14FromU + v * kG14FromV + kQ14Half;
    const int32_t db = u * kB14FromU + kQ14Half;
    for (int k = 0; k < 2; ++k) {
      const int32_t y = src[2 * k] * 16384;
      uint8_t *p = dst + k * Bpp;
      p[R] = Clamp255((y + dr) >> 14);
      p[G] = Clamp255((y + dg) >> 14);
      p[B] = Clamp255((y + db) >> 14);
      if constexpr (A >= 0) p[A] = 255;
    }
  }
}

// The I420 conversion works in 10 bits: the Q15 weights rounded to Q10.
constexpr int32_t ToQ10(int32_t q15) { return (q15 + 16) >> 5; }
constexpr int32_t kY10R = ToQ10(vs31::kYFromR);
constexpr int32_t kY10G = ToQ10(vs31::kYFromG);
constexpr int32_t kY10B = ToQ10(vs31::kYFromB);
constexpr int32_t kU10 = ToQ10(vs31::kUFromBY);
constexpr int32_t kV10 = ToQ10(vs31::kVFromRY);
static_assert(kY10R == 306 && kY10G == 601 && kY10B == 117 && kU10 == 578 && kV10 == 730);
static_assert(kY10R + kY10G + kY10B == 1024, "10-bit luma weights sum to exactly 1.0");
// Adds the chroma bias before the shift: 128 << 10.
constexpr int32_t kBias10 = vs31::kChromaBias << 10;

// Two source rows (width w, even) into two luma rows and one row each of U and V.
template <int R, int G, int B, int Bpp>
void RowPairToI420Plain(const uint8_t *row0, const uint8_t *row1, int32_t w, uint8_t *y0, uint8_t *y1, uint8_t *u,
                        uint8_t *v) {
  const uint8_t *rows[2] = {row0, row1};
  uint8_t *lumas[2] = {y0, y1};
  for (int32_t x = 0; x < w; x += 2) {
    int32_t su = 0, sv = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const uint8_t *p = rows[dy] + (x + dx) * Bpp;
        const int32_t r = p[R], g = p[G], b = p[B];
        const int32_t luma = (kY10R * r + kY10G * g + kY10B * b) >> 10;  // no rounding term
        lumas[dy][x + dx] = static_cast<uint8_t>(luma);
        su += ((b - luma) * kU10 + kBias10) >> 10;
        sv += ((r - luma) * kV10 + kBias10) >> 10;
      }
    }
    u[x / 2] = Clamp255(su >> 2);
    v[x / 2] = Clamp255(sv >> 2);
  }
}

// Fast forms for 3-byte pixels in R,G,B (0, 1, 2) or B,G,R (2, 1, 0) order; 0 where the processor
// or the setting leaves them out.
template <int R, int G, int B>
int32_t RowToYUYVFast(const uint8_t *src, int32_t pairs, uint8_t *dst);
template <int R, int G, int B>
int32_t RowFromYUYVFast(const uint8_t *src, int32_t pairs, uint8_t *dst);
// Converts whole groups of 8 columns of a row pair; returns the columns done.
template <int R, int G, int B>
int32_t RowPairToI420Fast(const uint8_t *row0, const uint8_t *row1, int32_t w, uint8_t *y0, uint8_t *y1, uint8_t *u,
                          uint8_t *v);

}  // namespace pixel_rows

#endif  // LUMETTA_FOUNDATION_PIXEL_ROWS_H
