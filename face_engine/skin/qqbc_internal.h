// The seamless clone's handle and its solver pieces. Internal to the face engine; the public
// interface is the QQBC_ part of visora.h.
#ifndef QQBC_INTERNAL_H
#define QQBC_INTERNAL_H

#include <cstdint>

#include "kit/vs31_block.h"
#include "kit/vs31_img.h"
#include "kit/vs31_mask.h"
#include "visora.h"

constexpr int32_t kQqbcErrNull = -200;

VS31_BEGIN

// A run of inside pixels [first, end) along line `line` (a row for row runs, a column for column
// runs), in mask coordinates.
struct VS31Run {
  int16_t first, end, line;
};
struct VS31MaskRuns {
  VS31Run *runs;
  int32_t count;
};
struct VS31LineSolve {
  VS31MaskRuns rows, cols;
  const VS31Mask *mask;
};
// One region's levels: the coarse (or only) and the fine run lists, the coarse, fine and cell
// masks and the cell size.
struct VS31CloneLevels {
  VS31LineSolve coarse, fine;
  VS31Mask coarseMask, fineMask, cellMask;
  int32_t cellWidth, cellHeight;
  const VS31Mask *region;
};

// Channel c of an image area at (x, y) into a block of the block's size, chroma repeated over
// the pixels it covers; saving writes w x h block pixels from (bx, by) to (x, y), chroma at its
// even columns (and rows). 0; -101 for a format without that channel.
bool VS31ChannelSupported(uint32_t format, int32_t c);
int32_t VS31ImgLoadChannel(const VS31Img *img, int32_t x, int32_t y, const VS31Block *block, int32_t c);
int32_t VS31ImgSaveChannel(const VS31Img *img, int32_t x, int32_t y, const VS31Block *block, int32_t bx, int32_t by,
                           int32_t w, int32_t h, int32_t c);
// The row and column runs of a mask's inside pixels (65 to 192). 0; -1201 without runs; -201.
int32_t VS31AnalyseMsk(MMemMgrHandle pool, const VS31Mask *m, VS31LineSolve *out);
void VS31ReleaseMskAnalyse(MMemMgrHandle pool, VS31LineSolve *ls);
// Solves 2 f_k - f_(k-1) - f_(k+1) = d_k (f_(-1) = f_n = 0) in Q11.
void VS31Thomas_I(const int16_t *d, int32_t n, int64_t *f);
// Solves the block (the mask plus one border pixel on every side) over the runs. With a guide
// (a block of the same shape holding the template also under the border), a run's end equations
// take the guide's step across the border too, so the template's differences are kept there and
// a template equal to the block comes back unchanged; without one the border step counts as 0.
int32_t VS31CGUsingThomas_I(MMemMgrHandle pool, const VS31Block *block, const VS31LineSolve *ls, int32_t budget,
                            const VS31Block *guide = nullptr);
int32_t VS31CreateSampleCloneMsk(MMemMgrHandle pool, const VS31Mask *M, int32_t fx, int32_t fy, VS31CloneLevels *lv);
void VS31ReleaseSampleCloneMsk(MMemMgrHandle pool, VS31CloneLevels *lv);
// One channel on one or two levels; the guide G (as above, V's shape) is sampled with V.
int32_t VS31SampleClone_I(MMemMgrHandle pool, const VS31Block *V, const VS31CloneLevels *lv, int32_t budget,
                          const VS31Block *G = nullptr);

VS31_END

struct QQBC_Engine {
  MMemMgrHandle pool;
  VS31Img maskTemplate;
  VS31Img imageTemplate;
  int32_t mode;
  int32_t boundaryWidth;  // stored; the feathered blend is not built (no caller sets a width)
};
using VS31SC_Handle = QQBC_Engine;

int32_t VS31SC_Clone(VS31SC_Handle *h, const VS31Img *bg, int32_t x, int32_t y, const VS31Img *dst);

#endif  // QQBC_INTERNAL_H
