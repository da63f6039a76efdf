// Per-pixel full-range YCbCr arithmetic in 15-bit fixed point, shared by the single-pixel and
// whole-image converters. Right shifts of signed values round toward minus infinity.
#ifndef OVANTIS_QBV_COLOR_INTERNAL_H
#define OVANTIS_QBV_COLOR_INTERNAL_H

#include <stdint.h>

namespace qbv_color {

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Luma times 32768, unrounded. The weights add up to 32769, so white still gives Y = 255.
inline int32_t LumaQ15(int32_t r, int32_t g, int32_t b) { return 9798 * r + 19235 * g + 3736 * b; }
inline int32_t LumaOf(int32_t s) { return (s + 16384) >> 15; }
// Chroma times 32768, unrounded: (B - Y) * 0.564331 and (R - Y) * 0.713257.
inline int32_t ChromaUQ15(int32_t b, int32_t s) { return (((b << 7) - (s >> 8)) * 18492) >> 7; }
inline int32_t ChromaVQ15(int32_t r, int32_t s) { return (((r << 7) - (s >> 8)) * 23372) >> 7; }
inline int32_t ChromaByte(int32_t c) { return Clamp255(((c + 16384) >> 15) + 128); }

struct Yuv {
  int32_t y, u, v;      // bytes, U and V clamped
  int32_t uq, vq;       // unrounded chroma times 32768
};

inline Yuv FromRgb(int32_t r, int32_t g, int32_t b) {
  const int32_t s = LumaQ15(r, g, b);
  Yuv out;
  out.y = LumaOf(s);
  out.uq = ChromaUQ15(b, s);
  out.vq = ChromaVQ15(r, s);
  out.u = ChromaByte(out.uq);
  out.v = ChromaByte(out.vq);
  return out;
}

struct Rgb {
  int32_t r, g, b;
};

inline Rgb ToRgb(int32_t y, int32_t u, int32_t v) {
  const int32_t yq = y * 32768, du = u - 128, dv = v - 128;
  return Rgb{Clamp255((yq + 45941 * dv + 16384) >> 15), Clamp255((yq - 11277 * du - 23401 * dv + 16384) >> 15),
             Clamp255((yq + 58065 * du + 16384) >> 15)};
}

// Shared chroma of a pair from the unrounded values: clamp(((c0 + c1 + 32768) >> 16) + 128).
inline int32_t PairChromaUnrounded(int32_t c0, int32_t c1) { return Clamp255(((c0 + c1 + 32768) >> 16) + 128); }
// Shared chroma of a 2 x 2 block from the unrounded values.
inline int32_t QuadChromaUnrounded(int32_t c0, int32_t c1, int32_t c2, int32_t c3) {
  return Clamp255(((c0 + c1 + c2 + c3 + 65536) >> 17) + 128);
}

}  // namespace qbv_color

#endif  // OVANTIS_QBV_COLOR_INTERNAL_H
