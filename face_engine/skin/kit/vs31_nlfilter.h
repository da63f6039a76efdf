// The non-local block filter of the skin kit: filters one bordered pyramid level block in place
// under a weight map, sub-block by sub-block (8 x 8 or 4 x 4), either flattening a sub-block of
// little variance (the pre-filter) or replacing it by a weighted mean of similar sub-blocks
// nearby, blended with the unfiltered samples by the keep factor d. A temporal variant blends each
// sub-block toward the same sub-block of the previous frame where the two agree. Internal to the
// face engine.
//
// Samples are 8-bit: 0x10 (unsigned, Gaussian levels) or 0x110 (signed, Laplacian levels).
// Sub-blocks are filtered in raster order and read their neighbours as already filtered.
#ifndef VS31_NLFILTER_H
#define VS31_NLFILTER_H

#include <cstdint>

#include "mmem.h"
#include "vs31_block.h"
#include "vs31_build.h"

VS31_BEGIN

enum : int32_t {
  VS31_ERR_FLT_FLAGS = -800,
  VS31_ERR_FLT_REFERENCE = -1401,
};

// One level's filter settings. Flag bits: 0x20 temporal variant; 0x10 spatial variant, with
// 0x04 short search and descent, 0x02 one-step search (T = 2), 0x01 pre-filter, 0x08 no search
// window; temporal: 0x01 pre-filter and descent, 0x02 8 x 8 sub-blocks, 0x04 no spatial search.
struct VS31FltDesc {
  int32_t d;         // keep factor 0 ... 256; 256 leaves the block unchanged
  int32_t plane;     // 0 luma, otherwise chroma
  int32_t level;     // 0 finest
  uint32_t flags;    // flag byte
  const VS31BorderBlock *coarser;    // next coarser Gaussian block of the plane, or null
  int32_t frame;                     // frame counter of the denoiser
  const VS31BorderBlock *reference;  // the previous frame's block, or null
};

struct VS31NLParam {
  int32_t d;
  int32_t T;   // threshold scale
  int32_t Bs;  // sub-block size, 8 or 4
  int32_t P;   // pre-filter gain
  int32_t M;   // search radius
  int32_t K;   // descent steps
  const VS31BorderBlock *coarser;
};

struct VS31NLVideoParam {
  int32_t d;
  int32_t T;
  int32_t Bs;
  int32_t P;
  int32_t Q;  // temporal gain
  int32_t M;
  int32_t K;
  const VS31BorderBlock *coarser;
};

// Entry i = trunc(16 e^(-i / 16) + 0.5), 64 entries (the last eight 0).
struct VS31NLTable {
  uint8_t *table;
  int32_t count;
};

// Per mask pixel of one region, how strongly to filter. Region mask pixel (x, y) is at row
// y + margin.top, column x + margin.left. xshift and yshift give the sampling of the current
// plane and level against the mask: samples per mask pixel = 2^shift, negative when a sample
// covers several mask pixels.
struct VS31WeightMap {
  uint8_t *data;
  int32_t width;   // region mask width + 8
  int32_t height;  // region mask height + 8
  int32_t pitch;
  VS31Border margin;  // 4 on every side
  int32_t xscale;     // samples of the current plane and level per mask pixel (0 below one)
  int32_t yscale;
  int32_t xshift;
  int32_t yshift;
};

// floor(log2(v)) for v >= 1, else 0.
int32_t VS31FloorLog2(int32_t v);

int32_t VS31CreateNLTable(MMemMgrHandle pool, VS31NLTable *table);
void VS31ReleaseNLTable(MMemMgrHandle pool, VS31NLTable *table);

// Picks the variant and its parameters from the descriptor and filters block into dst (in all
// uses the same block). 0 also when d = 256 or the flag byte is 0; -800 for a byte with
// neither 0x10 nor 0x20; -1401 temporal without a reference; -201 no memory.
int32_t VS31Flt_Block(MMemMgrHandle pool, const VS31BorderBlock *block, const VS31WeightMap *weights,
                      const VS31FltDesc *desc, VS31BorderBlock *dst);
int32_t VS31FLT_NL(MMemMgrHandle pool, const VS31BorderBlock *block, const VS31WeightMap *weights,
                   const VS31NLParam *param, VS31BorderBlock *dst);
int32_t VS31NL_Video(MMemMgrHandle pool, const VS31BorderBlock *block, const void *unused,
                     const VS31WeightMap *weights, const VS31NLVideoParam *param, const VS31BorderBlock *reference,
                     VS31BorderBlock *dst);

// 1 when the sub-block was handled (flattened, or left for a format it does not touch), 0 when
// the 8 x 8 window centred on it has a variance above gain (in sample units squared).
int32_t VS31PreFilter(uint8_t *dst, int32_t dst_pitch, const uint8_t *src, int32_t src_pitch, int32_t bs,
                      const uint8_t *coarser, int32_t coarser_pitch, int32_t d, uint32_t format, int32_t gain);
// Non-local mean of one sub-block from the candidates within radius M and the K descent steps.
// work holds at least 1024 bytes.
void VS31NL_OneBlock(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, uint32_t format,
                     int32_t bs, int32_t K, int32_t M, int32_t d, int32_t weight, int32_t T,
                     const VS31NLTable *table, void *work, int32_t work_size);

VS31_END

#endif  // VS31_NLFILTER_H
