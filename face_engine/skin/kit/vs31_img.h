// Kit images: the record every skin-engine algorithm works on, its 32-bit pixel format
// descriptor, and the basic image operations. Internal to the face engine (and the program's own
// kit builds). Operations are single-threaded loops over caller memory; only VS31ImgCreate and
// VS31SmoothBlock allocate, from the pool given.
#ifndef VS31_IMG_H
#define VS31_IMG_H

#include <cstddef>
#include <cstdint>

#include "mmem.h"
#include "vs31_base.h"
#include "vs31_build.h"

VS31_BEGIN

// Pixel format descriptor, bit fields:
//   0-3 channels, 4-7 bytes per sample, 8-11 sign, 12-15 fraction bits, 20-23 order (0 YUV,
//   4 RGB, 5 BGR, 8 V before U), 24-27 layout, 28 planar, 29-31 sampling (0 4:4:4, 1 4:2:2,
//   2 4:2:0).
typedef uint32_t VS31PixelFormat;

enum : uint32_t {
  VS31_FMT_YUV = 0x00000013,           // Y, U, V per pixel
  VS31_FMT_RGB = 0x00400013,           // R, G, B
  VS31_FMT_BGR = 0x00500013,           // B, G, R: the kit's working colour format
  VS31_FMT_OPAQUE3_2 = 0x00200013,     // three bytes, order not interpreted
  VS31_FMT_OPAQUE3_6 = 0x00600013,
  VS31_FMT_RGB565 = 0x01400013,        // little-endian word, R in bits 11-15
  VS31_FMT_GRAY = 0x10000011,          // one 8-bit plane
  VS31_FMT_YUV444PLANAR = 0x10000013,  // Y, U, V full-size planes
  VS31_FMT_PLANAR3_2 = 0x10200013,     // three full-size planes, read only
  VS31_FMT_YUYV = 0x20000013,          // Y0 U Y1 V
  VS31_FMT_UYVY = 0x21000013,          // U Y0 V Y1
  VS31_FMT_Y8U4V4 = 0x22000013,        // Y0..Y7, U of pairs 0-3, V of pairs 0-3
  VS31_FMT_YYUV = 0x23000013,          // Y0 Y1 U V
  VS31_FMT_Y1VY0U = 0x24000013,        // Y1 V Y0 U
  VS31_FMT_YUV422PLANAR = 0x30000013,  // Y; U and V of w/2 x h
  VS31_FMT_YUV422LP = 0x35000013,      // Y; w/2 x h pairs U, V
  VS31_FMT_YUV420PLANAR = 0x50000013,  // Y; U and V of w/2 x h/2
  VS31_FMT_YUV420LP = 0x51000013,      // Y; w/2 x h/2 pairs U, V
  VS31_FMT_YUV420VU = 0x52800013,      // Y; w/2 x h/2 pairs V, U
};

inline uint32_t VS31FmtChannels(VS31PixelFormat f) { return f & 0xF; }
inline uint32_t VS31FmtChannelBytes(VS31PixelFormat f) { return (f >> 4) & 0xF; }
inline uint32_t VS31FmtFracBits(VS31PixelFormat f) { return (f >> 12) & 0xF; }
inline uint32_t VS31FmtLayout(VS31PixelFormat f) { return (f >> 24) & 0xF; }
inline bool VS31FmtPlanar(VS31PixelFormat f) { return ((f >> 28) & 1) != 0; }
inline uint32_t VS31FmtSampling(VS31PixelFormat f) { return f >> 29; }
// (sampling, layout) without the planar bit.
inline uint32_t VS31FmtShape(VS31PixelFormat f) { return f & 0xef000000u; }

// An image: width, height, format, then the chunky view {pitch, data} or the planar view
// {pitches[4], planes[4]}. The two views are separate fields here, so filling one never
// disturbs the other. A planar record is in the planar view exactly when planes[0] is not null;
// VS31ImgChunky2Plannar derives it from a one-buffer chunky view. `pitch` counts samples (bytes
// for every 8-bit format); plane pitches count bytes. Pass VS31ImgCreate a zeroed record.
struct VS31Img {
  int32_t width;
  int32_t height;
  VS31PixelFormat format;
  int32_t pitch;
  uint8_t *data;
  int32_t pitches[4];
  uint8_t *planes[4];
};

// Allocates one block for the image (all planes back to back for planar formats) and fills
// width, height, format, pitch and data. 0; -2 bad size or null record; -101 unsupported
// format; -201 no memory (width, height, format and pitch stay written).
int32_t VS31ImgCreate(MMemMgrHandle pool, VS31Img *img, VS31PixelFormat format, int32_t width, int32_t height);
// Frees data and sets it null.
void VS31ImgRelease(MMemMgrHandle pool, VS31Img *img);
// Derives the planar view from a one-buffer chunky record; does nothing (0) for chunky formats
// and records already split. -101 for an unknown planar layout.
int32_t VS31ImgChunky2Plannar(VS31Img *img);
// Rewrites the record as the sub-image starting at (x, y). Planar records end in the planar
// view, so offset a copy, never a record that owns its buffer. Packed 4:2:2 needs x even
// (a multiple of 8 for Y8U4V4).
int32_t VS31ImgOffset(VS31Img *img, int32_t x, int32_t y);
// Copies the source's width x height onto the destination. 0; -101 formats differ.
int32_t VS31ImgCpy(const VS31Img *src, VS31Img *dst);
// Pixel value: channel 0 (Y, R or B) in bits 16-23, channel 1 in 8-15, channel 2 in 0-7;
// grey in bits 16-23 only. Unknown formats read 0; YYUV, 0x10200013 and unknown formats are
// not written.
uint32_t VS31ImgGetPixel(const VS31Img *img, int32_t x, int32_t y);
void VS31ImgSetPixel(VS31Img *img, int32_t x, int32_t y, uint32_t value);
// Width rounded up to the format's granule (4 for YUV and planar, 8 for Y8U4V4, else 2).
int32_t VS31ImgAlign(VS31PixelFormat format, int32_t width);

// Per-sample arithmetic; each side has its own pitch. Types are element types or full formats
// (subtract and add look at format & 0xff0). -701 when the types are not the required ones.
// saturate_i8(A - B): A and B u8, destination i8.
int32_t VS31ImgSubtract(const uint8_t *a, int32_t a_pitch, uint32_t a_type, const uint8_t *b, int32_t b_pitch,
                        uint32_t b_type, int8_t *dst, int32_t dst_pitch, uint32_t dst_type, int32_t width,
                        int32_t height);
// saturate_u8(A + B): A u8, B i8, destination of A's type.
int32_t VS31ImgAdd(const uint8_t *a, int32_t a_pitch, uint32_t a_type, const int8_t *b, int32_t b_pitch,
                   uint32_t b_type, uint8_t *dst, int32_t dst_pitch, uint32_t dst_type, int32_t width,
                   int32_t height);
// saturate((s * factor + 128) >> 8), u8 or i8 on both sides; factor 256 returns at once.
int32_t VS31ImgMulti(const void *src, int32_t src_pitch, uint32_t src_type, void *dst, int32_t dst_pitch,
                     uint32_t dst_type, int32_t width, int32_t height, int32_t factor);
// saturate(((s + offset) * factor) >> 8), not rounded; u8 -> u8 or i8 -> i8, else nothing.
int32_t VS31ImgTune(const void *src, int32_t src_pitch, uint32_t src_type, void *dst, int32_t dst_pitch,
                    uint32_t dst_type, int32_t width, int32_t height, int32_t offset, int32_t factor);
// Thresholds u8 samples at t; see the modes in the source.
int32_t VS31ImgThresh(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t width,
                      int32_t height, int32_t t, int32_t mode);

// The word-wise kernels behind subtract, add and signed multiply.
void VS31ImgSubtract_U8_U8_I8_ARM(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch,
                                  int8_t *dst, int32_t dst_pitch, int32_t width, int32_t height);
void VS31ImgAdd_U8_I8_U8_ARM(const uint8_t *a, int32_t a_pitch, const int8_t *b, int32_t b_pitch, uint8_t *dst,
                             int32_t dst_pitch, int32_t width, int32_t height);
void VS31ImgMultiConst_I8_ARM(const int8_t *src, int32_t src_pitch, int8_t *dst, int32_t dst_pitch, int32_t width,
                              int32_t height, int32_t factor);

// Integral images with a row stride of `stride` elements (>= width + 1) and height + 1 rows.
// Type 0x10 reads unsigned bytes, 0x110 signed bytes; other types do nothing. The 16-bit sums
// wrap modulo 2^16 on purpose. square_sums may be null.
void VS31Integral(const void *src, int32_t src_pitch, uint32_t type, uint16_t *sums, uint32_t *square_sums,
                  int32_t stride, int32_t width, int32_t height);
void VS31Integral_UINT32(const void *src, int32_t src_pitch, uint32_t type, uint32_t *sums, uint32_t *square_sums,
                         int32_t stride, int32_t width, int32_t height);

// Mean over an n x n window (u8 -> u8). 0; -201 when the integral image cannot be had.
int32_t VS31SmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, uint32_t src_type, uint8_t *dst,
                        int32_t dst_pitch, uint32_t dst_type, int32_t width, int32_t height, int32_t n);

// Grey resize: mode 0 nearest (_Zoom_Gray_Simple), 1 bilinear Q8 and 2 max-and-centre when
// shrinking; enlarging only in mode 0; equal sizes copy.
void GrayResize(const uint8_t *src, int32_t src_pitch, int32_t src_w, int32_t src_h, uint8_t *dst,
                int32_t dst_pitch, int32_t dst_w, int32_t dst_h, int32_t mode);
void _Zoom_Gray_Simple(const uint8_t *src, int32_t src_pitch, int32_t src_w, int32_t src_h, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_w, int32_t dst_h);

#if VS31_APP_BUILD == 2
// Sets every byte of the image to value, plane by plane for planar formats. 0; -2; -101.
int32_t VS31ImgSet(VS31Img *img, uint8_t value);
// Nearest grey resize in 16.16 fixed point, truncating; equal sizes copy.
void VS31GrayResizeNearest(const uint8_t *src, int32_t src_pitch, int32_t src_w, int32_t src_h, uint8_t *dst,
                           int32_t dst_pitch, int32_t dst_w, int32_t dst_h);
#endif

// Converts src into dst's format (the colour conversions; BGR is the hub). Equal formats copy.
// 0; -2 missing pixels; -101 pair not supported; -102 destination smaller than the source.
int32_t VS31ImgFmtTrans(const VS31Img *src, VS31Img *dst);

VS31_END

#endif  // VS31_IMG_H
