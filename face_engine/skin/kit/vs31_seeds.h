// Image reduction by integer factors into packed YUV, skin-coloured seed sampling in an
// elliptical region, seed ordering and thinning by colour distance, the typical colour of a seed
// set, and three mask routines (moving the central components into another mask, walking the
// components one by one, clearing the walk's visit flags). Internal to the face engine (and the
// program's own kit builds).
//
// Colours are packed as the kit's pixel access packs them: Y (or R, or B) in bits 16-23, U in
// 8-15, V in 0-7.
#ifndef VS31_SEEDS_H
#define VS31_SEEDS_H

#include <cstdint>

#include "mmem.h"
#include "vs31_build.h"
#include "vs31_img.h"
#include "vs31_mask.h"

VS31_BEGIN

// Seeds: positions as pairs of 16-bit x, y; packed colours; count. The caller supplies both
// arrays; VS31_SEED_CAPACITY entries hold any grid VS31GenerateSeeds samples.
struct VS31Seeds {
  int16_t *positions;
  uint32_t *colours;
  int32_t count;
};
constexpr int32_t VS31_SEED_CAPACITY = 17 * 17;

// The walk's visit flag: bit 0 of a mask value. Odd values therefore count as already taken.
constexpr uint8_t VS31_MASK_FLAG = 1;

// Result codes of the seed and mask routines.
constexpr int32_t VS31_ERR_NO_SEED = -1001;
constexpr int32_t VS31_ERR_NOTHING_MOVED = -1003;

// Reduces src by (sx, sy) into dst (made by the caller: packed YUV, or YUYV for a YUYV source).
// Output pixel (x, y) stands for the source block [x sx, (x + 1) sx) x [y sy, (y + 1) sy):
// RGB-like sources give the block's first pixel converted to YUV, 4:2:2 and 4:2:0 sources the
// truncated means of the block's luma and chroma samples, other formats the first pixel as the
// kit reads it. dst's width x height pixels are written; the blocks must lie inside src.
// A YUYV source into another layout reads the rows directly where the setting of vs31_simd.h
// allows; VS31ReduceImage_Reference is the generic pixel-by-pixel loop it must match.
void VS31ReduceImage(const VS31Img *src, VS31Img *dst, int32_t sx, int32_t sy);
void VS31ReduceImage_Reference(const VS31Img *src, VS31Img *dst, int32_t sx, int32_t sy);
// Samples a grid of at most 16 x 17 points inside the ellipse of the rectangle, less a margin of
// k grid steps, and keeps the skin-coloured ones (4 x 4 means). 0 with seeds; -1001 when the
// region yields none; 0 with count 0 for a degenerate region.
int32_t VS31GenerateSeeds(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t k);
// Colour distance of a seed to a mean: ((dY)^2 >> 5) + 4 (dV)^2 + 2 (dU)^2.
uint32_t VS31SeedDistance(uint32_t colour, uint32_t mean);
// Selection sort of the seeds by ascending distance; positions, colours and distances move together.
void _SortSeedsByDist(VS31Seeds *seeds, uint32_t *dist);
// Orders the seeds by colour distance to `mean`, keeps the nearest 90 %, thins them by `spacing`
// (when positive) and moves the bright seeds past the last near one. 0; -201 no memory.
int32_t VS31FilterSeeds(MMemMgrHandle pool, uint32_t mean, VS31Seeds *seeds, int32_t spacing);
// Seed selection over sorted seeds and distances with k candidates: j = the last index below k
// with distance <= 512 (or -1), w = max(j, 0); seeds from w to k - 1 with Y >= 241 move down to
// w, w + 1, ...; returns w + 1, the number of seeds to use.
int32_t _SelectSeeds(VS31Seeds *seeds, uint32_t *dist, int32_t k);
// Typical colour: median Y, most frequent U and V in bins of 4. Reads at most the first 512
// colours. 0 without memory or without colours.
uint32_t VS31MidColor(MMemMgrHandle pool, const uint32_t *colours, int32_t count);
// Moves the 4-connected components of src that reach into the central ellipse of the rectangle
// (mask coordinates, at least 4 x 4) into dst, clearing them in src. dst is cleared first and its
// rectangle covers the centre and the moved components. 0; -1003 when nothing was moved.
int32_t VS31MoveFaceMask(MMemMgrHandle pool, VS31Mask *src, VS31Mask *dst, VS31Rect rect);
// Takes the next unflagged component of src from row *row on: copies it into dst (cleared
// first), flags it in src, sets dst's rectangle to its box and *row to its first row, and adds
// its values into *sum (when given). Returns its pixel count; 0 when none is left or without memory.
int32_t VS31CatchEachConnectedMask(MMemMgrHandle pool, VS31Mask *src, VS31Mask *dst, int32_t *row, int32_t *sum);
// Clears the visit flags in the mask rectangle grown by 4 (clipped); nothing for an empty rectangle.
void VS31ClearMaskFlag(VS31Mask *mask);

VS31_END

#endif  // VS31_SEEDS_H
