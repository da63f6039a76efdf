// Pixel-row conversions and colour values. One reference loop per conversion family, the
// layout given by byte offsets as template arguments.
#include "pixel_format.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vs31_colour_weights.h"

namespace {

using namespace vs31;

// The I420 conversion works in 10 bits: the Q15 weights rounded to Q10.
constexpr int32_t ToQ10(int32_t q15) { return (q15 + 16) >> 5; }
constexpr int32_t kY10R = ToQ10(kYFromR);
constexpr int32_t kY10G = ToQ10(kYFromG);
constexpr int32_t kY10B = ToQ10(kYFromB);
constexpr int32_t kU10 = ToQ10(kUFromBY);
constexpr int32_t kV10 = ToQ10(kVFromRY);
static_assert(kY10R == 306 && kY10G == 601 && kY10B == 117 && kU10 == 578 && kV10 == 730);
static_assert(kY10R + kY10G + kY10B == 1024, "10-bit luma weights sum to exactly 1.0");
// Adds the chroma bias before the shift: 128 << 10.
constexpr int32_t kBias10 = kChromaBias << 10;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Q14 luma of one pixel, rounded.
inline int32_t Luma14(int32_t r, int32_t g, int32_t b) {
  return (kY14FromR * r + kY14FromG * g + kY14FromB * b + kQ14Half) >> 14;
}
// Q14 chroma difference of one pixel, rounded; the shift of a negative value rounds down.
inline int32_t Chroma14(int32_t diff, int32_t weight) { return (diff * weight + kQ14Half) >> 14; }

// One row of pixel pairs into YUYV. R, G, B are byte offsets in a pixel of Bpp bytes.
template <int R, int G, int B, int Bpp>
void RowToYUYV(const uint8_t *src, int32_t pairs, uint8_t *dst) {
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

template <int R, int G, int B, int Bpp>
void ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst,
            bool round_to_even) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  int32_t w = width, h = height;
  if (round_to_even) {
    w &= ~1;
    h &= ~1;
  }
  const int64_t dst_pitch = 2 * static_cast<int64_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    RowToYUYV<R, G, B, Bpp>(src + static_cast<int64_t>(y) * src_pitch, w / 2, dst + y * dst_pitch);
  }
}

template <int R, int G, int B, int Bpp>
void ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int32_t w = width & ~1, h = height & ~1;
  uint8_t *plane_y = dst;
  uint8_t *plane_u = dst + static_cast<int64_t>(w) * h;
  uint8_t *plane_v = plane_u + static_cast<int64_t>(w) * h / 4;
  for (int32_t y = 0; y < h; y += 2) {
    const uint8_t *rows[2] = {src + static_cast<int64_t>(y) * src_pitch, src + static_cast<int64_t>(y + 1) * src_pitch};
    for (int32_t x = 0; x < w; x += 2) {
      int32_t su = 0, sv = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t *p = rows[dy] + (x + dx) * Bpp;
          const int32_t r = p[R], g = p[G], b = p[B];
          const int32_t luma = (kY10R * r + kY10G * g + kY10B * b) >> 10;  // no rounding term
          plane_y[static_cast<int64_t>(y + dy) * w + x + dx] = static_cast<uint8_t>(luma);
          su += ((b - luma) * kU10 + kBias10) >> 10;
          sv += ((r - luma) * kV10 + kBias10) >> 10;
        }
      }
      const int64_t c = static_cast<int64_t>(y / 2) * (w / 2) + x / 2;
      plane_u[c] = Clamp255(su >> 2);
      plane_v[c] = Clamp255(sv >> 2);
    }
  }
}

// One row of YUYV pairs into pixels of Bpp bytes (A < 0: no alpha byte).
template <int R, int G, int B, int A, int Bpp>
void RowFromYUYV(const uint8_t *src, int32_t pairs, uint8_t *dst) {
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

template <int R, int G, int B, int A, int Bpp>
void FromYUYV(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch, bool flip,
              bool even_height) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int32_t h = even_height ? (height & ~1) : height;
  const int64_t src_pitch = 2 * static_cast<int64_t>(width);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t sy = flip ? h - 1 - y : y;
    RowFromYUYV<R, G, B, A, Bpp>(src + sy * src_pitch, width / 2, dst + static_cast<int64_t>(y) * dst_pitch);
  }
}

}  // namespace

void RGB24ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst) {
  ToYUYV<0, 1, 2, 3>(src, width, height, src_pitch, dst, false);
}
void BGR24ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst) {
  ToYUYV<2, 1, 0, 3>(src, width, height, src_pitch, dst, false);
}
void RGBA32ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst) {
  ToYUYV<0, 1, 2, 4>(src, width, height, src_pitch, dst, true);
}
void ARGB32ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst) {
  ToYUYV<1, 2, 3, 4>(src, width, height, src_pitch, dst, true);
}

void RGB24ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  ToI420<0, 1, 2, 3>(src, dst, width, height, src_pitch);
}
void RGBA32ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  ToI420<0, 1, 2, 4>(src, dst, width, height, src_pitch);
}
void ARGB32ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  ToI420<1, 2, 3, 4>(src, dst, width, height, src_pitch);
}

void YUYVToRGB24(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  FromYUYV<0, 1, 2, -1, 3>(src, width, height, dst, dst_pitch, true, false);
}
void YUYVToBGR24(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  FromYUYV<2, 1, 0, -1, 3>(src, width, height, dst, dst_pitch, false, false);
}
void YUYVToARGB32(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  FromYUYV<1, 2, 3, 0, 4>(src, width, height, dst, dst_pitch, false, true);
}
void YUYVToRGBA32(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  FromYUYV<0, 1, 2, 3, 4>(src, width, height, dst, dst_pitch, false, true);
}

void YUYVRowToRGB24(const uint8_t *src_row, int32_t pairs, uint8_t *dst_row) {
  if (!src_row || !dst_row || pairs <= 0) return;
  RowFromYUYV<0, 1, 2, -1, 3>(src_row, pairs, dst_row);
}

void SwapRedBlue24InPlace(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch) {
  if (!pixels || width <= 0 || height <= 0) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *p = pixels + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < width; ++x, p += 3) {
      const uint8_t t = p[0];
      p[0] = p[2];
      p[2] = t;
    }
  }
}

void PackRGBX32ToBGR24InPlace(uint8_t *pixels, int32_t width, int32_t height, int32_t src_pitch) {
  if (!pixels || width <= 0 || height <= 0) return;
  const int64_t dst_pitch = Pitch24(width);
  // Every destination byte lies at or before the source bytes it comes from (the 24-bit row is
  // shorter and starts no later), so a forward pass never overwrites unread input.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = pixels + static_cast<int64_t>(y) * src_pitch;
    uint8_t *d = pixels + y * dst_pitch;
    for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
      const uint8_t r = s[0], g = s[1], b = s[2];
      d[0] = b;
      d[1] = g;
      d[2] = r;
    }
  }
}

void CopyYUYVRows(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst, int32_t,
                  int32_t, int32_t dst_pitch) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  for (int32_t y = 0; y < height; ++y) {
    std::memmove(dst + static_cast<int64_t>(y) * dst_pitch, src + static_cast<int64_t>(y) * src_pitch,
                 2 * static_cast<size_t>(width));
  }
}

uint32_t SwapRedBlue(uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
}

uint32_t ColorStringToInt(const char *text) {
  if (!text) return 0;
  char buf[260];
  std::strncpy(buf, text, 259);
  buf[259] = 0;
  bool hex = buf[0] == '#';
  for (int i = 1; hex && i <= 6; ++i) hex = std::isxdigit(static_cast<unsigned char>(buf[i])) != 0;
  if (hex) {
    auto digit = [](unsigned char c) -> uint32_t { return c < 65 ? c - 48 : (c < 97 ? c - 55 : c - 87); };
    auto byte = [&](int i) { return digit(buf[i]) * 16 + digit(buf[i + 1]); };
    return byte(1) | (byte(3) << 8) | (byte(5) << 16);
  }
  // The C library's integer parse, kept within int so an overlong number cannot overflow.
  errno = 0;
  long v = std::strtol(buf, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

void IntToColorString(char *dst, uint32_t colour, bool with_hash) {
  if (!dst) return;
  if (with_hash) {
    std::snprintf(dst, 10, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  } else {
    std::snprintf(dst, 10, "%x", colour);
  }
}

RGBAColor IntToNSColor(uint32_t colour) {
  return {(colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0, 1.0};
}

uint32_t NSColorToInt(const RGBAColor *colour) {
  if (!colour) return 0;
  auto component = [](double c) -> uint32_t {
    double v = c * 255.0;
    if (!(v > 0)) return 0;  // also NaN
    return v >= 255 ? 255 : static_cast<uint32_t>(v);
  };
  return component(colour->red) | (component(colour->green) << 8) | (component(colour->blue) << 16);
}

void ColorToHSL(uint32_t colour, double *hue, double *saturation, double *lightness) {
  const double r = (colour & 255) / 255.0;
  const double g = ((colour >> 8) & 255) / 255.0;
  const double b = ((colour >> 16) & 255) / 255.0;
  const double mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const double mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double dr = ((mx - r) / 6 + d / 2) / d;
    const double dg = ((mx - g) / 6 + d / 2) / d;
    const double db = ((mx - b) / 6 + d / 2) / d;
    if (r == mx) {
      h = db - dg;
    } else if (g == mx) {
      h = 1.0 / 3 + dr - db;
    } else {
      h = 2.0 / 3 + dg - dr;
    }
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
  }
  if (hue) *hue = h;
  if (saturation) *saturation = s;
  if (lightness) *lightness = l;
}

double HueToRGB(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

uint32_t HSLToColor(double hue, double saturation, double lightness) {
  auto to_byte = [](double c) -> uint32_t {
    double v = c * 255 + 0.5;
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<uint32_t>(v);
  };
  if (saturation == 0) {
    const uint32_t c = to_byte(lightness);
    return c | (c << 8) | (c << 16);
  }
  const double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - saturation * lightness;
  const double p = 2 * lightness - q;
  return to_byte(HueToRGB(p, q, hue + 1.0 / 3)) | (to_byte(HueToRGB(p, q, hue)) << 8) |
         (to_byte(HueToRGB(p, q, hue - 1.0 / 3)) << 16);
}
