// Single-pixel colour conversions between packed YUV, RGB and BGR words, luma, and hue.
#include "qbv_color_internal.h"
#include "qbv_internal.h"

using namespace qbv_color;

// Splits packed words into channels, runs them through the shared fixed-point arithmetic and
// repacks the byte results under a zero top byte; luma and hue come back as single bytes.
uint32_t qbvYUV2RGB(uint32_t yuv) {
  const Rgb c = ToRgb((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF);
  return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

uint32_t qbvRGB2YUV(uint32_t rgb) {
  const Yuv c = FromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return static_cast<uint32_t>(c.y << 16 | c.u << 8 | c.v);
}

uint32_t qbvBGR2YUV(uint32_t bgr) {
  const Yuv c = FromRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
  return static_cast<uint32_t>(c.y << 16 | c.u << 8 | c.v);
}

uint8_t qbvRGB2Y(int32_t r, int32_t g, int32_t b) { return static_cast<uint8_t>(LumaOf(LumaQ15(r, g, b))); }

#if QBV_HAS_HUE
uint8_t qbvYUV2Hue(int32_t y, int32_t u, int32_t v) {
  const Rgb c = ToRgb(y, u, v);
  // Also keeps zero out of the divisor: past this line R > G >= 0, and the quotient peaks at 254
  // (G = 254, R = 255).
  if (c.r <= c.g) return 255;
  return static_cast<uint8_t>(256 * c.g / c.r);
}
#endif
