// Block loops: one bordered block walking a region of an image (or a pyramid level) row by row,
// with carry-over strips that keep the overlap of neighbouring blocks, so that a filter can
// store each block's valid area in place before the next block is loaded. Internal to the face
// engine.
#ifndef VS31_BLOCKLOOP_H
#define VS31_BLOCKLOOP_H

#include <cstdint>

#include "mmem.h"
#include "vs31_block.h"
#include "vs31_build.h"
#include "vs31_mask.h"

VS31_BEGIN

// The carry-over strips: left columns for the next block of the row (max left + max right
// columns by the block height) and bottom rows for the next block row (region width + max left
// + max right columns by max top + max bottom rows; column j is image column startX + j).
struct VS31LTStore {
  uint8_t *leftData;
  int32_t leftPitch;
  uint8_t *topData;
  int32_t topPitch;
};

struct VS31LoopState {
  int32_t stepWidth;
  int32_t stepHeight;
  VS31Border minBorder;  // every block has it (mirror-filled outside the image)
  VS31Border maxBorder;  // taken from the image where it extends that far
  int32_t startX;
  int32_t startY;
  int32_t endX;  // exclusive
  int32_t endY;
  VS31LTStore lt;
};

// The current block followed by the loop state. The loop owns the block buffer and the strips.
struct VS31BlockLoop : VS31BorderBlock {
  VS31LoopState state;
};

// Null size: the image size; null region: the whole image; null borders: zeros. The maximum
// border must be at least the minimum on every side. 0 or -201 (release what exists).
int32_t VS31CL_Create(MMemMgrHandle pool, VS31BlockLoop *loop, const VS31Size *size, const VS31Rect *region,
                      const VS31Border *min_border, const VS31Border *max_border, uint32_t format,
                      int32_t image_width, int32_t image_height);
void VS31CL_Release(MMemMgrHandle pool, VS31BlockLoop *loop);
// Zeroes the store, then takes both strips; 0 or -201. Empty strips take no memory.
int32_t VS31LT_Create(MMemMgrHandle pool, VS31LTStore *store, uint32_t format, int32_t left_width,
                      int32_t left_height, int32_t top_width, int32_t top_height);
void VS31LT_Release(MMemMgrHandle pool, VS31LTStore *store);

// A loop view over a bordered block and a loop state kept elsewhere; it shares their buffers.
void VS31CL_Init(VS31BlockLoop *out, const VS31BorderBlock *block, const VS31LoopState *state);
// 1 when the loop moved to the next block (row-major), 0 when the region is done (unchanged).
int32_t VS31CL_LoopNext(VS31BlockLoop *loop);
// The border of a block at `rect` ({left, top, right, bottom}) of a loop starting at `start`.
void VS31UpdateLoopExt(VS31Border *out, int32_t image_width, int32_t image_height, const VS31Rect *rect,
                       const int32_t start[2], const VS31Border *min_border, const VS31Border *max_border);
// Image position from which the current block is loaded fresh.
void VS31CL_GetLoopLT(const VS31BlockLoop *loop, int32_t *x, int32_t *y);
// Image position from which the current block's columns and rows go to its successors.
void VS31CL_GetLoopRB(const VS31BlockLoop *loop, int32_t *x, int32_t *y);
// The current block with its valid area moved to the part to load fresh (clipped to the image).
void VS31CL_GetLoopValid(VS31BorderBlock *out, const VS31BlockLoop *loop);
// Load: fresh part from the image, carried parts from the strips, new carry saved, mirror fill.
// Store: the valid area at (x, y). Image arguments as VS31CB_UpdateValid.
void VS31CL_UpdateBlock(VS31BlockLoop *loop, int32_t direction, uint8_t *image, int32_t image_pitch,
                        uint32_t image_format, int32_t step, int32_t channel);
// Restores the carried parts, then saves the new right and bottom parts.
void VS31CL_UpdateBlockLoop(VS31BlockLoop *loop);
void CL_UpdateBlockLT(VS31BlockLoop *loop, int32_t restore);
void VS31LT_SaveToBlock(const VS31LTStore *store, VS31BlockLoop *loop, int32_t columns, int32_t rows,
                        int32_t offset);
void VS31LT_LoadFromBlockRB(VS31LTStore *store, const VS31BlockLoop *loop, int32_t columns, int32_t rows,
                            int32_t offset);
// The fresh part of the current block reduced from the finer level, or expanded from the
// coarser one, then the carry-over; the kernel's result (no carry-over when it fails).
int32_t VS31CL_ReduceLoop(MMemMgrHandle pool, VS31BlockLoop *loop, const VS31BorderBlock *finer, void *unused = nullptr);
int32_t VS31CL_ExpandLoop(VS31BlockLoop *loop, const VS31BorderBlock *coarser, void *unused = nullptr);

// x += step width; past the right edge the next row starts. 1, or 0 past the bottom.
int32_t VS31LoopNext(int32_t position[2], const int32_t step[2], const VS31Rect *rect);

VS31_END

#endif  // VS31_BLOCKLOOP_H
