// Painting into the face image through masks: colour blending by an area mask in its modes, the
// blend mode with its per-layout kernels, colouring by a model image and smoothing by a mask.
// Internal to the engine and its tests; never installed. The effects call qbvImgColorByMask and
// qbvImgColorByMaskEx; the rest is here for the kernels' own tests and the benchmark.
#ifndef OVANTIS_QBV_PAINT_H
#define OVANTIS_QBV_PAINT_H

#include <stdint.h>

#include "qbv_internal.h"

// Blend modes of qbvImgColorByMask. Every other value is the blend mode, its bits 0-2 the flags.
enum : int32_t {
  QBV_MODE_MULTIPLY = 16,
  QBV_MODE_SCREEN = 32,
  QBV_MODE_SHADE = 48,
  QBV_MODE_ADD = 64,
  QBV_MODE_DODGE = 80,
};
enum : int32_t {
  QBV_BLEND_ADAPTIVE = 1,   // scale the intensity by how far the colour's luma is from the mean
  QBV_BLEND_LUMA_WEIGHT = 2,  // dark pixels take less colour
  QBV_BLEND_KEEP_DETAIL = 4,  // shift each luma by colour luma minus mean instead of replacing it
};

// Paints `color` (BGR word: red in bits 0-7) into `image` wherever `mask` is nonzero, at
// `intensity` 0..256 (values outside are clamped), in `mode`. Only the working rectangle (the
// mask's rectangle on the image, rounded inwards to even columns and rows) is read or written.
// YUV, BGR and RGB family images are painted; others are left alone. Never allocates.
void qbvImgColorByMask(QBVImage *image, const QBVAreaMask *mask, uint32_t color, int32_t intensity, int32_t mode);

// The same through the kit's pixel accessors instead of row pointers: for the six pair layouts
// it runs the same pair arithmetic as the fast loops, pixel pair by pixel pair; other layouts
// take the path qbvImgColorByMask takes. The reference the fast loops are checked against.
void qbvImgColorByMaskByAccessors(QBVImage *image, const QBVAreaMask *mask, uint32_t color, int32_t intensity,
                                  int32_t mode);

// The per-pixel path of qbvImgColorByMask, for any YUV, BGR or RGB family layout: pixels one at
// a time through the accessors in row order, each read after its predecessor was written.
void qbvImgColorByMaskPerPixel(QBVImage *image, const QBVAreaMask *mask, uint32_t color, int32_t intensity,
                               int32_t mode);

// Blend mode. `yuv` is the colour as a YUV word (Y in bits 16-23), `flags` the mode value.
// Entries return at once for intensity 0 or an image of another layout.
void qbvImgColorByMask_YUYV_Arm(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                int32_t flags);
void qbvImgColorByMask_Y1VY0U_Arm(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                  int32_t flags);
void qbvImgColorByMask_YUV422_Arm(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                  int32_t flags);
void qbvImgColorByMask_YUV422LP_Arm(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                    int32_t flags);
void qbvImgColorByMask_YUV420_Arm(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                  int32_t flags);
void qbvImgColorByMask_YUV420LP_Arm(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                    int32_t flags);
// Blend mode pixel by pixel through the accessors, for every YUV layout; BGR and RGB family
// images are converted pixel by pixel to YUV and back (4:4:4, nothing shared).
void qbvImgColorByMaskBlendPerPixel(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                                    int32_t flags);

// The blend kernels' arithmetic, rectangle and chroma placement through the accessors: the
// reference of the six kernels (pair layouts only).
void qbvBlendKernelByAccessors(QBVImage *image, const QBVAreaMask *mask, uint32_t yuv, int32_t intensity,
                               int32_t flags);

// A BGR, RGB or RGB16 pixel as an RGB word (red in bits 16-23) and back. RGB16 is a little-endian
// 5:6:5 word with red in its top bits; writing it drops the low bits of each channel.
uint32_t qbvPaintGetRgb(const QBVImage *image, int32_t x, int32_t y);
void qbvPaintSetRgb(QBVImage *image, int32_t x, int32_t y, uint32_t rgb);

// Mean pass of the blend mode over a w x h rectangle at (left, top) of the image, `mask` at its
// first pixel: returns the sum of the weights of at least 2 and writes the sum of weight x luma.
// 64-bit, so a mask of any size fits.
int64_t qbvBlendMeanPass(const uint8_t *mask, int32_t mask_pitch, const QBVImage *image, int32_t left, int32_t top,
                         int32_t w, int32_t h, int64_t *sum);

// Paints the model image at (x, y): a BGR model multiplies its colours into the image (mode 16
// on the six pair layouts only; near-white model pixels are transparent); a Gray model is the
// area mask of qbvImgColorByMask with `color` and `mode`. Other models paint nothing.
void qbvImgColorByMaskEx(QBVImage *image, const QBVImage *model, int32_t x, int32_t y, int32_t intensity,
                         uint32_t color, int32_t mode);

// Smooths a YUYV image in place inside `mask` (its rectangle must lie inside the image): each
// pixel whose weight gives t = ((m * 160) >> 8) * s of at least 512 is pulled toward the mean of
// the (2r + 1)^2 window around it, clipped to the mask rectangle, by t / 256 of 256. Pixels are
// visited in row order and windows see the pixels already smoothed. Running column sums keep
// the cost per pixel constant; they come from `pool`, and without them the window is summed
// afresh. 0; -101 for an image that is not YUYV; -1004 for a rectangle that leaves the image.
int32_t qbvImgSmoothByMask_YUYV_Arm(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *mask, int32_t r,
                                    int32_t s);

#endif  // OVANTIS_QBV_PAINT_H
