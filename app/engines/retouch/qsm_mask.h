// The retouch engines' skin-mask kit: an 8-bit skin mask of the faces of an image grown from
// skin-coloured seeds (qsmMaskFromFaceRects) or widened by a colour scan and filtered by region
// shape (qsmMaskFromFaceRectsEx), hole filling, and the mirrored box filter that softens masks and
// 8-bit planes. Built on the program's first build of the skin kit; every routine allocates from
// the pool it is given and frees everything before it returns.
//
// Colours are packed words: Y in bits 16-23, U in 8-15, V in 0-7. The three-channel image that the
// colour tests read is a kit image of format 0x13 (Y, U, V bytes a pixel).
#pragma once

#include <cstdint>

#include "mmem.h"
#include "vs31_img.h"
#include "vs31_mask.h"
#include "vs31_seeds.h"

// Result codes of the mask kit.
enum : int32_t {
  QSM_OK = 0,
  QSM_ERR_PARAM = -2,
  QSM_ERR_NO_MEMORY = -201,
  QSM_NO_SEED = -1001,  // a usable face ellipse held no skin-coloured grid point
};

// Seed arrays hold 256 entries: the seed grid never has more than 16 x 16 points.
constexpr int32_t kQsmSeedCapacity = 256;

// Colour distance ((dY^2) >> 5) + 4 dV^2 + 2 dU^2 of two packed colours.
uint32_t qsmColorDistance(uint32_t a, uint32_t b);
// 75 <= U <= 140, 128 <= V <= 189, Y >= 32 and U <= V.
bool qsmIsSkin(uint32_t colour);

// Samples `src` into the three-channel `dst` (already created; a YUYV `dst` gets box means):
// target pixel (j, i) from source pixel (j fx, i fy).
void qsmReduceImage(const VS31Img *src, VS31Img *dst, int32_t fx, int32_t fy);

// Skin-coloured points of a grid of at most 16 x 16 inside the ellipse of `rect` (reduced
// coordinates, right and bottom exclusive) less `margin` grid steps. 0 (also with no seeds for a
// degenerate rectangle) or QSM_NO_SEED.
int32_t qsmGenerateSeeds(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin);
// The same with each point's colour the 4 x 4 mean around it; points within 2 pixels of an edge
// are skipped, so nothing outside the image is read.
int32_t qsmGenerateSeedsAvg(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin);
// Truncated channel means over the seeds with Y below 220 (all seeds when none is). count >= 1.
uint32_t qsmMeanSeedColor(const uint32_t *colours, int32_t count);
// Orders the seeds by colour distance to `mean` plus squared distance to `centre` (x in the low,
// y in the high 16 bits). 0 or QSM_ERR_NO_MEMORY.
int32_t qsmSortSeeds(MMemMgrHandle pool, VS31Seeds *seeds, uint32_t mean, uint32_t centre);
// Grows 4-connected regions from the seeds into `out` by similarity 255 - distance (>= 64) to
// each seed's colour. variant 1 accumulates, judging each region by its size, edges, place and
// colour against the face (`area`, `centre`, `mean`); variant 0 floods plainly. `out`'s rectangle
// follows what was grown. 0, QSM_ERR_NO_MEMORY, or QSM_NO_SEED for an empty list.
int32_t qsmGrowFromSeeds(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds,
                         int32_t area, const uint32_t *centre, uint32_t mean, int32_t variant);
// Clears bit 0 over the rectangle grown by 4 (clipped); nothing for an empty rectangle.
void qsmClearVisited(VS31Mask *mask);

// The skin mask of the faces: `out` (created by the caller at the reduced size) is cleared and
// grown face by face from seeds. seed_mode 1 sorts the seeds and grows accumulating, 0 filters
// them and floods plainly. Face rectangles are in `src` pixels, divided by (fx, fy) and clamped
// into the mask. 0, QSM_ERR_NO_MEMORY, QSM_NO_SEED (the build stops at that face), or a kit error.
int32_t qsmMaskFromFaceRects(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                             int32_t fx, int32_t fy, VS31Mask *out, int32_t seed_mode);

// The seeded mask widened by a colour scan of the whole reduced image around well-placed seeds,
// cleared of components under max(pixels / 512, face area / 16) pixels and of sparse, elongated
// or ragged regions that hold no face centre. Codes as qsmMaskFromFaceRects.
int32_t qsmMaskFromFaceRectsEx(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                               int32_t fx, int32_t fy, VS31Mask *out);
// The next connected region of nonzero pixels with bit 0 clear from row *start_row on, within the
// mask's rectangle: copied into `region` (same size, cleared first; its rectangle becomes the
// region's box), flagged in `mask` with bit 0. *start_row becomes the region's first row, *sum (when
// given) the sum of its values. Returns its pixel count; 0 when none is left or without memory.
int32_t qsmCatchConnectedRegion(MMemMgrHandle pool, VS31Mask *mask, VS31Mask *region, int32_t *start_row,
                                int32_t *sum);
// Sets to 200 every zero pixel that has a nonzero pixel somewhere left, right, above and below
// it in its row and column. 0 or QSM_ERR_NO_MEMORY.
int32_t qsmFillHoles(MMemMgrHandle pool, VS31Mask *mask, int32_t factor, const VS31Rect *faces, int32_t face_count);

// Mean of every k x k window over a copy of the block extended by mirroring, so border pixels
// see full windows. Source code 16 (u8); destination code 16 (power-of-two k truncates, others
// round) or 272 (rounds); other destination codes write nothing. A block smaller than k either
// way is left alone. src and dst may be the same block. 0, QSM_ERR_PARAM for k < 1, or
// QSM_ERR_NO_MEMORY.
int32_t qsmSmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_code, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_code, int32_t width, int32_t height, int32_t k);
// Copies src into dst when they differ, widens dst's rectangle by k (trimmed to the mask) and
// smooths dst in place there.
int32_t qsmSmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t k);
// Copies the pixels of src into dst. 0, or -101 when the formats differ.
int32_t qsmImgCopySameFormat(const VS31Img *src, VS31Img *dst);
