// Pyramid kernels of the skin kit on 8-bit block buffers: reduce (2:1), expand (1:2), and the
// in-place analysis (fine - expansion as signed details) and synthesis (details + expansion).
// Internal to the face engine.
//
// Each kernel has a per-pixel form (_U8_C) and a word-wise form (_U8_Arm) that computes the
// interior four or eight pixels per 32-bit word and hands the edges to the per-pixel form. The
// split depends on positions in the range only, never on buffer addresses, so results do not
// depend on where the pool placed a buffer. Both forms give the same bytes except in the expand:
// the per-pixel form rounds its means, the word-wise interior truncates them.
//
// Pitches count bytes. Ranges [x0, x1) x [y0, y1) are in destination pixels. Fine pixel (X, Y)
// lies over coarse pixel (X >> 1, Y >> 1). Coarse neighbours beyond the coarse width or height
// are taken as the last column or row (the edge pixel repeated); the bottom rule below holds
// for the last odd row.
#ifndef VS31_PYRAMID_KERNELS_H
#define VS31_PYRAMID_KERNELS_H

#include <cstdint>

#include "mmem.h"
#include "vs31_block.h"
#include "vs31_build.h"
#include "vs31_img.h"

VS31_BEGIN

// Coarse (x, y) = (sum of w(i) w(j) fine(2x + i, 2y + j), w = 1 2 1, + 8) >> 4. Output row 0
// and, when 2 y1 > fine height, the last row take fine rows 0, 1 (2y - 1, 2y) with equal
// weight; columns likewise. 0; nothing unless format is 0x10 and the range is not empty.
int32_t VS31ReduceBlock(MMemMgrHandle pool, const uint8_t *fine, int32_t fine_pitch, int32_t fine_width,
                        int32_t fine_height, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse,
                        int32_t coarse_pitch, uint32_t format);
void VS31ReduceBlock_U8_Arm(const uint8_t *fine, int32_t fine_pitch, int32_t fine_width, int32_t fine_height,
                            int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch);
void VS31ReduceBlock_U8_C(const uint8_t *fine, int32_t fine_pitch, int32_t fine_width, int32_t fine_height,
                          int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch);

// Fine (X, Y) from coarse: s, the mean of two or of four. When y1 rounded down to even is twice
// the coarse height, the last row copies the row above.
int32_t VS31ExpandBlock(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                        uint32_t format);
void VS31ExpandBlock_U8_Arm(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height);
void VS31ExpandBlock_U8_C(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                          const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height);

// In place: detail = clamp(fine - e, -128, 127) as a signed byte, e the expansion with
// truncating means. When y1 is twice the coarse height the last row copies the detail row above.
int32_t VS31AnalysisBlock(MMemMgrHandle pool, uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0,
                          int32_t y1, const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                          int32_t coarse_height, uint32_t format);
void VS31AnalysisBlock_U8_Arm(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                              int32_t coarse_height);
void VS31AnalysisBlock_U8_C(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height);

// In place: fine = clamp(detail + e, 0, 255), the same e; the same bottom rule.
int32_t VS31SynthesisBlock(MMemMgrHandle pool, uint8_t *detail, int32_t detail_pitch, int32_t x0, int32_t x1,
                           int32_t y0, int32_t y1, const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                           int32_t coarse_height, uint32_t format);
void VS31SynthesisBlock_U8_Arm(uint8_t *detail, int32_t detail_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                               int32_t coarse_height);
void VS31SynthesisBlock_U8_C(uint8_t *detail, int32_t detail_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                             int32_t coarse_height);

// The kernels in level coordinates. Reduce: output pixel (X, Y) of `out` over fine level pixel
// (2X, 2Y); fine_base points at fine level position (fine_rect left, top), coarse_base at coarse
// level position coarse_offset. Expand is the mirror image. Nothing for empty rectangles or
// formats other than 0x10.
int32_t VS31ReduceRect(MMemMgrHandle pool, const uint8_t *fine_base, const VS31Border *fine_rect, int32_t fine_pitch,
                       const VS31Border *out, uint8_t *coarse_base, const int32_t coarse_offset[2],
                       int32_t coarse_pitch, uint32_t format);
int32_t VS31ExpandRect(uint8_t *fine_base, const int32_t fine_offset[2], int32_t fine_pitch, const VS31Border *out,
                       const uint8_t *coarse_base, const VS31Border *coarse_rect, int32_t coarse_pitch,
                       uint32_t format);
// Between bordered blocks of neighbouring levels. Mode 0: whole blocks; mode 1: the part of the
// destination's valid area that the source can give (the fresh part of a loop block).
int32_t VS31CB_Reduce(MMemMgrHandle pool, const VS31BorderBlock *fine, const VS31BorderBlock *coarse, int32_t mode);
int32_t VS31CB_Expand(const VS31BorderBlock *coarse, const VS31BorderBlock *fine, int32_t mode);

// --- Luma of images into and out of half-size blocks -----------------------------------------
// Per-pixel forms only: the entries run them over the whole range.

// Output (x, y) centred on luma pixel (2x, 2y) of a packed image: taps 1 2 1 both ways, + 8 >> 4.
// The left tap of column 0 is the centre pixel, row -1 is row 0; a missing right or lower tap at
// an odd image width or height is the centre one too (no read leaves the image).
// YUYV: pixels 2x - 1, 2x, 2x + 1. Y1VY0U: pixels 2x - 2, 2x, 2x + 1.
void ReduceYBlock_YUYV_C(const uint8_t *image, int32_t image_pitch, int32_t image_width, int32_t image_height,
                         int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch);
void ReduceYBlock_Y1VY0U_C(const uint8_t *image, int32_t image_pitch, int32_t image_width, int32_t image_height,
                           int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch);
int32_t VS31ReduceYBlock_YUYV(const uint8_t *image, int32_t image_pitch, int32_t image_width, int32_t image_height,
                              int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch);
int32_t VS31ReduceYBlock_Y1VY0U(const uint8_t *image, int32_t image_pitch, int32_t image_width,
                                int32_t image_height, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse,
                                int32_t coarse_pitch);
// The luma of a planar, YUYV or Y1VY0U image into a half-size bordered block over the block's
// extent inside its level, then mirror fill. 0, or -101 for other formats.
int32_t VS31ReduceYBlock(MMemMgrHandle pool, VS31BorderBlock *block, const VS31Img *image);

// Masked expansion of a half-size block into luma, with the rounded expansion e: a pixel p
// becomes ((e << 8) + (p - e)(256 - m) + 128) >> 8 for mask byte m. Planar: whole cells laid from
// (x0, y0), m < 6 unchanged, m >= 250 e. Packed: 2 x 2 groups, mask byte at
// ((X + cell / 2) / cell), m <= 1 unchanged; chroma untouched.
void ExpandBlockByMask_C(uint8_t *plane, int32_t plane_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                         const uint8_t *mask, int32_t mask_pitch, int32_t cell_width, int32_t cell_height);
int32_t VS31ExpandBlockByMask(uint8_t *plane, int32_t plane_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                              int32_t coarse_height, const uint8_t *mask, int32_t mask_pitch, int32_t cell_width,
                              int32_t cell_height);
void ExpandYBlock_YUYV_C(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                         const uint8_t *mask, int32_t mask_pitch, int32_t cell_width, int32_t cell_height);
void ExpandYBlock_Y1VY0U_C(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                           const uint8_t *mask, int32_t mask_pitch, int32_t cell_width, int32_t cell_height);
int32_t VS31ExpandYBlock_YUYV(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                              int32_t coarse_height, const uint8_t *mask, int32_t mask_pitch, int32_t cell_width,
                              int32_t cell_height);
int32_t VS31ExpandYBlock_Y1VY0U(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                                int32_t coarse_height, const uint8_t *mask, int32_t mask_pitch, int32_t cell_width,
                                int32_t cell_height);
// A half-size bordered block expanded over its valid area into the image's luma under the mask
// (one byte per cell). 0, or -101 for formats other than planar, YUYV and Y1VY0U.
int32_t VS31ExpandYBlock(VS31Img *image, const VS31BorderBlock *block, int32_t cell_width, int32_t cell_height,
                         const uint8_t *mask, int32_t mask_pitch);

VS31_END

#endif  // VS31_PYRAMID_KERNELS_H
