// Pixel-row conversions between the program's RGB layouts and the engines' YUV layouts, colour
// byte swaps, and colour values in integer (0x00BBGGRR), text ("#rrggbb"), platform colour and
// hue-saturation-lightness form. Plain functions over caller memory; no state, any thread.
//
// The weights come from the engines' shared header (vs31_colour_weights.h, full-range BT.601):
// the YUYV conversions use its Q14 set, the I420 conversion runs in 10-bit fixed point with the
// Q15 set rounded to 10 bits.
//
// Layouts: RGB24 (R,G,B), BGR24 (B,G,R), RGBA32, ARGB32, YUYV (Y0,U,Y1,V per pixel pair, row
// pitch 2 x width), I420 (Y plane w x h, then U and V planes of w/2 x h/2, pitches w and w/2).
#ifndef LUMETTA_FOUNDATION_PIXEL_FORMAT_H
#define LUMETTA_FOUNDATION_PIXEL_FORMAT_H

#include <cstdint>

// The 24-bit row pitch: rows padded to a multiple of 4 bytes.
inline int32_t Pitch24(int32_t width) { return ((width * 24 + 31) / 32) * 4; }

// RGB to YUYV 4:2:2. Destination rows are 2 x width bytes, in the source's row order.
// RGB24 and BGR24 expect an even width; with an odd one the last pixel of each row is left out
// (its two destination bytes untouched). RGBA32 and ARGB32 round width and height down to even,
// and their destination rows are 2 x the rounded width.
void RGB24ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst);
void BGR24ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst);
void RGBA32ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst);
void ARGB32ToYUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst);

// RGB to I420 with 2 x 2 chroma; width and height rounded down to even, the planes laid out for
// the rounded size.
void RGB24ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch);
void RGBA32ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch);
void ARGB32ToI420(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t src_pitch);
// RGB24ToI420 into planes of the caller's: `height` (even) rows of `width` (even) luma bytes,
// rows of width / 2 chroma bytes; the planes' pitches are width and width / 2. Lets a caller
// convert a band of row pairs into its place in the whole image's planes.
void RGB24ToI420Planes(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *plane_y,
                       uint8_t *plane_u, uint8_t *plane_v);

// YUYV (row pitch 2 x width, width even; an odd last pixel is left out) to RGB.
// YUYVToRGB24 flips: destination row 0 is the source's last row. The others keep the row order;
// the 32-bit ones round the height down to even and write alpha 255.
void YUYVToRGB24(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch);
void YUYVToBGR24(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch);
void YUYVToARGB32(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch);
void YUYVToRGBA32(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dst_pitch);

// The row kernel under the YUYV-to-RGB conversions, for callers whose source pitch is not
// 2 x width: converts `pairs` pixel pairs of one row into R,G,B bytes.
void YUYVRowToRGB24(const uint8_t *src_row, int32_t pairs, uint8_t *dst_row);

// Exchanges the first and third byte of every 3-byte pixel.
void SwapRedBlue24InPlace(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch);
// Rewrites 4-byte pixels (R, G, B, ignored) as B, G, R rows at the 24-bit pitch, in place.
void PackRGBX32ToBGR24InPlace(uint8_t *pixels, int32_t width, int32_t height, int32_t src_pitch);
// Copies 2 x width bytes per row; the two reserved words are passed as 0.
void CopyYUYVRows(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst,
                  int32_t reserved1, int32_t reserved2, int32_t dst_pitch);

// 0x00BBGGRR <-> 0x00RRGGBB.
uint32_t SwapRedBlue(uint32_t colour);

// "#rrggbb" (either case) -> 0x00BBGGRR; any other text -> its decimal value (C library parse);
// null -> 0. Only the first 259 characters are looked at.
uint32_t ColorStringToInt(const char *text);
// With `with_hash`, "#rrggbb" in lower case; without, the lower-case hexadecimal value without
// leading zeros. `dst` needs 10 bytes.
void IntToColorString(char *dst, uint32_t colour, bool with_hash);

// A device-RGB colour, components 0 to 1.
struct RGBAColor {
  double red, green, blue, alpha;
};
RGBAColor IntToNSColor(uint32_t colour);
// Each component x 255, truncated; a null colour gives 0.
uint32_t NSColorToInt(const RGBAColor *colour);

// Hue, saturation and lightness, all in 0 to 1.
void ColorToHSL(uint32_t colour, double *hue, double *saturation, double *lightness);
uint32_t HSLToColor(double hue, double saturation, double lightness);
double HueToRGB(double p, double q, double t);

#endif  // LUMETTA_FOUNDATION_PIXEL_FORMAT_H
