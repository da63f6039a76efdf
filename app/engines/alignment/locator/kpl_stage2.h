// Stage 2 of the key-point locator: the lower face resampled upright into a small buffer in the
// caller's format, the chin and cheek pass on it, and the colour and gradient routines it uses.
#ifndef LUMETTA_LOCATOR_KPL_STAGE2_H
#define LUMETTA_LOCATOR_KPL_STAGE2_H

#include <cstdint>

#include "kpl_locate.h"

// The stage-2 region (inclusive, in caller pixels), the unturned buffer size w x h (even) and
// the 16.16 step; false when the region gives no buffer.
struct KplStage2Geometry {
  int32_t left, top, right, bottom;
  int32_t w, h;
  int64_t step;
};
bool kpl_stage2Geometry(int32_t width, int32_t height, const KplLocateParams *params, KplStage2Geometry *geometry);

// Fills a bw x bh buffer (rows `pitch` bytes) from the region, turned upright for orientation
// `o` (the packed codes; other codes are read upright), bilinearly.
void kpl_stage2Fill(const KplInputImage *image, const KplStage2Geometry &geometry, int32_t o, uint8_t *buf, int32_t bw,
                    int32_t bh, int32_t pitch);

// Runs stage 2 for the params' face on slots in caller pixels (moved into the buffer and back).
// The chin and cheek pass's result; 4 with *noBuffer set when the buffer cannot be had.
int32_t kpl_stage2(MMemMgrHandle pool, const KplInputImage *image, const KplLocateParams *params, int32_t bytesPerPixel,
                   KplKeyPoints *slots, KplProgressFn progress, void *user, int32_t P, bool *noBuffer);

// The chin (14) and cheek (12, 13) points on a lower-face buffer of bw x bh pixels whose rows are
// (bw x bits / 8 + 3) rounded down to 4 bytes. 0, 4 (degenerate band or no scratch), 6 stopped.
int32_t kpl_chinCheekPass(MMemMgrHandle pool, const uint8_t *buffer, int32_t bw, int32_t bh, int32_t bits,
                          int32_t format, const KplRect &rect, KplKeyPoints *slots, KplProgressFn progress, void *user,
                          int32_t P);

// Internals the tests reach. The cheek candidates of side k (0 left, 1 right) from the radial
// edge map M (mwid x 21) of a W-column cheek window starting at buffer column `left`: at most ten
// buffer columns, in scan order; the count is returned. The curve fit's choice among `count`
// candidates (the last the outermost) on a 24-bit buffer: the chosen column, or -1 (with *rc 4
// when its scratch block cannot be had).
int32_t kpl_cheekCandidates(const int16_t *M, int32_t mwid, int32_t W, int32_t k, int32_t left, int32_t out[10]);
int32_t kpl_cheekCurveFit(MMemMgrHandle pool, const uint8_t *buf, int32_t bw, int32_t bh, KplPoint chin, int32_t rc,
                          const int32_t *cands, int32_t count, bool rightSide, int32_t *rc4);

// ---- Colour conversion and gradients (three-channel blocks: rows of 3 x width + 3 rounded down
// to 4 bytes; planes and maps: int16 rows of `width` values) ----

// The rectangle (inclusive; null: the whole source) as three channels from the scratch block;
// null when the scratch has no room or the bits are not the routine's.
uint8_t *kpl_cropGreyTo3(const uint8_t *src, int32_t width, int32_t height, int32_t bits, const KplRect *rect,
                         KplScratch *scratch);
uint8_t *kpl_cropColourToYCC(const uint8_t *src, int32_t width, int32_t height, int32_t bits, const KplRect *rect,
                             KplScratch *scratch);
uint8_t *kpl_cropPackedToYUV(const uint8_t *src, int32_t width, int32_t height, int32_t bits, const KplRect *rect,
                             KplScratch *scratch);
// 5 x 5 mean of a three-channel block into dst (which may be src).
void kpl_smooth3(MMemMgrHandle pool, const uint8_t *src, uint8_t *dst, int32_t width, int32_t height,
                 KplScratch *scratch);
// Central differences at distance b into (w - 2b) x (h - 2b) maps; nothing when h - b <= b.
void kpl_gradientPairs(const int16_t *plane, int16_t *gx, int16_t *gy, int32_t width, int32_t height, int32_t b);
// The radial edge response of one gradient pair toward (rx, ry); returns the maximum.
int32_t kpl_radialResponse(int32_t width, int32_t height, int32_t rx, int32_t ry, const int16_t *gx, const int16_t *gy,
                           int16_t *out);
// The larger of the luma response and the chroma response scaled to the luma maximum.
void kpl_radialEdgeMap(MMemMgrHandle pool, const int16_t *lgx, const int16_t *lgy, const int16_t *cgx,
                       const int16_t *cgy, int16_t *out, int32_t rx, int32_t ry, int32_t width, int32_t height,
                       KplScratch *scratch);

#endif  // LUMETTA_LOCATOR_KPL_STAGE2_H
