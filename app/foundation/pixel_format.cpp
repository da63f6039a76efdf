// Pixel-row conversions and colour values. One reference loop per conversion family, the
// layout given by byte offsets as template arguments (pixel_rows.h), with fast forms beside them.
#include "pixel_format.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixel_rows.h"

namespace {

using namespace pixel_rows;

// The row kernels: the fast form for 3-byte pixels where it runs, the reference for the rest
// of the row and for every other layout.
template <int R, int G, int B, int Bpp>
void RowToYUYV(const uint8_t *src, int32_t pairs, uint8_t *dst) {
  int32_t done = 0;
  if constexpr (Bpp == 3) done = RowToYUYVFast<R, G, B>(src, pairs, dst);
  // Progress is counted in pairs of pixels, and a pair fills 4 bytes of YUYV. If the fast form did
  // 8 of 10 pairs of 3-byte pixels, the plain form does the last 2 from source byte 48 to output
  // byte 32.
  RowToYUYVPlain<R, G, B, Bpp>(src + 2 * Bpp * done, pairs - done, dst + 4 * done);
}

template <int R, int G, int B, int A, int Bpp>
void RowFromYUYV(const uint8_t *src, int32_t pairs, uint8_t *dst) {
  int32_t done = 0;
  if constexpr (Bpp == 3) done = RowFromYUYVFast<R, G, B>(src, pairs, dst);
  RowFromYUYVPlain<R, G, B, A, Bpp>(src + 4 * done, pairs - done, dst + 2 * Bpp * done);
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
  // Output rows are packed at two bytes per pixel of the width in use. Width 5 rounded to 4 puts
  // rows 8 bytes apart; unrounded, they are 10 apart and the two whole pairs fill the first 8.
  const int64_t dst_pitch = 2 * static_cast<int64_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    RowToYUYV<R, G, B, Bpp>(src + static_cast<int64_t>(y) * src_pitch, w / 2, dst + y * dst_pitch);
  }
}

template <int R, int G, int B, int Bpp>
void ToI420Planes(const uint8_t *src, int32_t w, int32_t h, int32_t src_pitch, uint8_t *plane_y, uint8_t *plane_u,
                  uint8_t *plane_v) {
  // Needs even w and h, which the callers ensure by masking: each step reads two rows, so an odd
  // height would read past the last one.
  for (int32_t y = 0; y < h; y += 2) {
    const uint8_t *row0 = src + static_cast<int64_t>(y) * src_pitch, *row1 = row0 + src_pitch;
    uint8_t *y0 = plane_y + static_cast<int64_t>(y) * w, *y1 = y0 + w;
    // One chroma row serves two picture rows and is w / 2 bytes long: with w = 6, the pair
    // starting at row 2 writes its U and V from byte 3.
    uint8_t *u = plane_u + static_cast<int64_t>(y / 2) * (w / 2), *v = plane_v + static_cast<int64_t>(y / 2) * (w / 2);
    int32_t x = 0;
    if constexpr (Bpp == 3) x = RowPairToI420Fast<R, G, B>(row0, row1, w, y0, y1, u, v);
    RowPairToI420Plain<R, G, B, Bpp>(row0 + Bpp * x, row1 + Bpp * x, w - x, y0 + x, y1 + x, u + x / 2, v + x / 2);
  }
}

template <int R, int G, int B, int Bpp>
void ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int32_t w = width & ~1, h = height & ~1;
  // The planes follow each other without gaps. A 5 × 5 picture is cut to 4 × 4: Y takes bytes 0 to
  // 15, U starts at 16, V at 20, and 24 bytes are written.
  uint8_t *plane_u = dst + static_cast<int64_t>(w) * h;
  ToI420Planes<R, G, B, Bpp>(src, w, h, src_pitch, dst, plane_u, plane_u + static_cast<int64_t>(w) * h / 4);
}

template <int R, int G, int B, int A, int Bpp>
void FromYUYV(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch, bool flip,
              bool even_height) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int32_t h = even_height ? (height & ~1) : height;
  // Source rows are taken as packed, two bytes per pixel of the full width, so there is no source
  // pitch to pass.
  const int64_t src_pitch = 2 * static_cast<int64_t>(width);
  for (int32_t y = 0; y < h; ++y) {
    // When flipped, output row 0 of a 4-row picture comes from source row 3 and output row 3 from
    // source row 0.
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
  // The offsets 1, 2, 3 step over the alpha byte that leads each pixel.
  ToYUYV<1, 2, 3, 4>(src, width, height, src_pitch, dst, true);
}

void RGB24ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  ToI420<0, 1, 2, 3>(src, dst, width, height, src_pitch);
}
void RGB24ToI420Planes(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *plane_y,
                       uint8_t *plane_u, uint8_t *plane_v) {
  if (!src || !plane_y || !plane_u || !plane_v || width <= 0 || height <= 0) return;
  ToI420Planes<0, 1, 2, 3>(src, width & ~1, height & ~1, src_pitch, plane_y, plane_u, plane_v);
}
void RGBA32ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  ToI420<0, 1, 2, 4>(src, dst, width, height, src_pitch);
}
void ARGB32ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch) {
  ToI420<1, 2, 3, 4>(src, dst, width, height, src_pitch);
}

void YUYVToRGB24(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  // The only conversion from YUYV here that turns the picture upside down; the others keep the row
  // order.
  FromYUYV<0, 1, 2, -1, 3>(src, width, height, dst, dst_pitch, true, false);
}
void YUYVToBGR24(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  FromYUYV<2, 1, 0, -1, 3>(src, width, height, dst, dst_pitch, false, false);
}
void YUYVToARGB32(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  // Alpha is byte 0 here and byte 3 in the RGBA form. Both 4-byte forms leave out the last row of
  // an odd height, which the 3-byte forms convert.
  FromYUYV<1, 2, 3, 0, 4>(src, width, height, dst, dst_pitch, false, true);
}
void YUYVToRGBA32(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch) {
  FromYUYV<0, 1, 2, 3, 4>(src, width, height, dst, dst_pitch, false, true);
}

// One row, never flipped: each pair reads 4 bytes and writes 6.
void YUYVRowToRGB24(const uint8_t *src_row, int32_t pairs, uint8_t *dst_row) {
  if (!src_row || !dst_row || pairs <= 0) return;
  RowFromYUYV<0, 1, 2, -1, 3>(src_row, pairs, dst_row);
}

// Only the pixels of each row are touched; padding up to the pitch keeps its bytes.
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
  // The result has its own, shorter row pitch, so callers must read the rows at Pitch24(width)
  // afterwards, not at src_pitch.
  const int64_t dst_pitch = Pitch24(width);
  // Every destination byte lies at or before the source bytes it comes from (the 24-bit row is
  // shorter and starts no later), so a forward pass never overwrites unread input.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = pixels + static_cast<int64_t>(y) * src_pitch;
    uint8_t *d = pixels + y * dst_pitch;
    for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
      // All three bytes are read before any is written: at the first pixel source and destination
      // coincide, and storing blue would otherwise destroy red.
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
    // memmove lets a source row overlap its destination row. The two unnamed parameters have no
    // effect; the row length comes from the width alone.
    std::memmove(dst + static_cast<int64_t>(y) * dst_pitch, src + static_cast<int64_t>(y) * src_pitch,
                 2 * static_cast<size_t>(width));
  }
}

// Exchanges bits 0-7 with bits 16-23 and keeps the rest, so 0x00112233 becomes 0x00332211.
// Applying it twice restores the value.
uint32_t SwapRedBlue(uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
}

// Red ends up in the lowest byte: "#FF8000" gives 0x000080FF. Anything that is not "#" with six
// hex digits is read as a decimal number, so "255" gives 255 and "#12" gives 0. Text after the
// sixth digit is ignored.
uint32_t ColorStringToInt(const char *text) {
  if (!text) return 0;
  char buf[260];
  std::strncpy(buf, text, 259);
  buf[259] = 0;
  bool hex = buf[0] == '#';
  // The terminating zero is no hex digit, so a short string ends the loop. The cast is needed
  // because isxdigit is undefined for negative char values.
  for (int i = 1; hex && i <= 6; ++i) hex = std::isxdigit(static_cast<unsigned char>(buf[i])) != 0;
  if (hex) {
    // Correct only for characters already checked as hex: 'B' is 66 - 55 = 11 and 'b' is 98 - 87 =
    // 11.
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

// The destination needs room for 10 characters. The "#" form writes red first and drops the top
// byte; the other form prints the whole value in hex without leading zeros.
void IntToColorString(char *dst, uint32_t colour, bool with_hash) {
  if (!dst) return;
  if (with_hash) {
    std::snprintf(dst, 10, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  } else {
    std::snprintf(dst, 10, "%x", colour);
  }
}

// The top byte is ignored and the result is always opaque.
RGBAColor IntToNSColor(uint32_t colour) {
  return {(colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0, 1.0};
}

// Components are clamped to 0-255 and truncated, not rounded: 0.5 gives 127. Alpha is dropped,
// leaving the top byte 0.
uint32_t NSColorToInt(const RGBAColor *colour) {
  if (!colour) return 0;
  auto component = [](double c) -> uint32_t {
    double v = c * 255.0;
    if (!(v > 0)) return 0;  // also NaN
    return v >= 255 ? 255 : static_cast<uint32_t>(v);
  };
  return component(colour->red) | (component(colour->green) << 8) | (component(colour->blue) << 16);
}

// Hue is a fraction of the full circle, not degrees: red is 0 and green 1/3. Greys give hue and
// saturation 0. Each output pointer may be null.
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
    // Neither divisor can be 0, as the largest and smallest components differ here.
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double dr = ((mx - r) / 6 + d / 2) / d;
    const double dg = ((mx - g) / 6 + d / 2) / d;
    const double db = ((mx - b) / 6 + d / 2) / d;
    // Exact comparison works because mx is a copy of one of the three. On a tie red wins over
    // green: yellow gives 0.667 - 0.5 = 1/6.
    if (r == mx) {
      h = db - dg;
    } else if (g == mx) {
      h = 1.0 / 3 + dr - db;
    } else {
      h = 2.0 / 3 + dg - dr;
    }
    // Hues between magenta and red come out negative: 0xFF00FF gives 0.5 - 0.667 = -1/6, which
    // wraps to 5/6.
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
  }
  if (hue) *hue = h;
  if (saturation) *saturation = s;
  if (lightness) *lightness = l;
}

// One channel's level at position t on the hue circle: it climbs from p to q in the first sixth,
// stays at q to the half, falls back by two thirds and then stays at p. The wrap is done once, so
// t must lie within -1 to 2.
double HueToRGB(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

uint32_t HSLToColor(double hue, double saturation, double lightness) {
  // Rounds to the nearest byte, unlike NSColorToInt: a grey of lightness 0.5 becomes 128 in each
  // channel.
  auto to_byte = [](double c) -> uint32_t {
    double v = c * 255 + 0.5;
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<uint32_t>(v);
  };
  if (saturation == 0) {
    const uint32_t c = to_byte(lightness);
    return c | (c << 8) | (c << 16);
  }
  // q is the highest channel level and p the lowest, with lightness midway. Hue 0, saturation 1
  // and lightness 0.5 give q = 1 and p = 0, so red is 255 and the others 0. Green is read at the
  // hue itself, red a third ahead and blue a third behind.
  const double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - saturation * lightness;
  const double p = 2 * lightness - q;
  return to_byte(HueToRGB(p, q, hue + 1.0 / 3)) | (to_byte(HueToRGB(p, q, hue)) << 8) |
         (to_byte(HueToRGB(p, q, hue - 1.0 / 3)) << 16);
}
