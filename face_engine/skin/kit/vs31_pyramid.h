// Laplacian pyramids of the skin kit: one plane, all planes of an image, and the same over
// block loops; sizing per level, positioning, the analysis and synthesis passes, and the transfer
// of level 0 between an image of any kit layout and the plane pyramids. Internal to the face
// engine.
//
// Level i + 1 halves level i (sizes rounded up). With sharing on, Laplacian level i is a view of
// Gaussian level i's buffer with the same valid origin, so the analysis overwrites the Gaussian
// level with its details in place and the synthesis rebuilds it in place.
#ifndef VS31_PYRAMID_H
#define VS31_PYRAMID_H

#include <cstdint>

#include "mmem.h"
#include "vs31_block.h"
#include "vs31_blockloop.h"
#include "vs31_build.h"
#include "vs31_img.h"
#include "vs31_mask.h"

VS31_BEGIN

struct VS31Pyramid {
  int32_t levels;
  VS31BorderBlock *gaussian;   // levels records, then the Laplacian records: one zeroed frame
  VS31BorderBlock *laplacian;  // levels - 1 records; format = Gaussian format | 0x100
};

// Pyramid 0 holds luma (or the first plane), 1 and 2 the chroma planes in stored order.
struct VS31ImgPyramid {
  int32_t count;
  VS31Pyramid *pyramids;
};

// Each level walks its own level image in blocks; a level record is a block loop.
struct VS31PyramidLoop {
  int32_t levels;
  VS31BlockLoop *gaussian;
  VS31BlockLoop *laplacian;
};

struct VS31ImgPyramidLoop {
  int32_t count;
  VS31PyramidLoop *loops;
};

// An output block of the analysis pass: data, format, width, height, pitch and border; records
// with null data are skipped.
struct VS31LevelOut : VS31Block {
  VS31Border border;
};

// --- Creation and release (0 or -201; partial records are released with the release calls) ---

// Border A is the Gaussian border, border B the Laplacian one (zeros when null); the valid size
// defaults to (width, height). Nothing for levels < 1.
int32_t VS31PB_Init_Ex(MMemMgrHandle pool, VS31Pyramid *pyramid, uint32_t format, int32_t width, int32_t height,
                       const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b, int32_t levels,
                       int32_t share);
int32_t VS31PB_Create(MMemMgrHandle pool, VS31Pyramid *pyramid, uint32_t format, int32_t width, int32_t height,
                      const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b, int32_t levels,
                      int32_t share);
int32_t VS31PB_CreateFrame(MMemMgrHandle pool, VS31Pyramid *pyramid, int32_t levels);
void VS31PB_ReleaseFrame(MMemMgrHandle pool, VS31Pyramid *pyramid);
void VS31PB_Release(MMemMgrHandle pool, VS31Pyramid *pyramid);

int32_t VS31IPB_Create(MMemMgrHandle pool, VS31ImgPyramid *ip, uint32_t image_format, int32_t width, int32_t height,
                       const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b,
                       int32_t luma_levels, int32_t chroma_levels, int32_t share);
// Re-initialises in place: buffers stay (the caller guarantees they are large enough).
int32_t VS31IPB_Init_Ex(MMemMgrHandle pool, VS31ImgPyramid *ip, uint32_t image_format, int32_t width, int32_t height,
                        const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b,
                        int32_t luma_levels, int32_t chroma_levels, int32_t share);
int32_t VS31IPB_CreateFrame(MMemMgrHandle pool, VS31ImgPyramid *ip, int32_t count, int32_t luma_levels,
                            int32_t chroma_levels);
void VS31IPB_Release(MMemMgrHandle pool, VS31ImgPyramid *ip);
void VS31IPB_ReleaseFrame(MMemMgrHandle pool, VS31ImgPyramid *ip);

int32_t VS31PL_Create(MMemMgrHandle pool, VS31PyramidLoop *pl, uint32_t format, int32_t width, int32_t height,
                      const VS31Size *valid, const VS31Rect *region, const VS31Border *border_a,
                      const VS31Border *border_b, int32_t levels, int32_t share);
void VS31PL_Release(MMemMgrHandle pool, VS31PyramidLoop *pl, int32_t share);
int32_t VS31IPL_Create(MMemMgrHandle pool, VS31ImgPyramidLoop *ipl, uint32_t image_format, int32_t width,
                       int32_t height, const VS31Size *valid, const VS31Rect *region, const VS31Border *border_a,
                       const VS31Border *border_b, int32_t luma_levels, int32_t chroma_levels, int32_t share);
void VS31IPL_Release(MMemMgrHandle pool, VS31ImgPyramidLoop *ipl, int32_t share);

// --- Position --------------------------------------------------------------------------------

void VS31PB_SetPos(VS31Pyramid *pyramid, int32_t x, int32_t y);
void VS31PB_SetPosEx(VS31Pyramid *pyramid, int32_t x, int32_t y, int32_t width, int32_t height, int32_t limit_width,
                     int32_t limit_height);
void VS31IPB_SetPos(VS31ImgPyramid *ip, int32_t x, int32_t y);
int32_t VS31IPB_SetPosEx(VS31ImgPyramid *ip, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t limit_width, int32_t limit_height);
// 1 while blocks remain, 0 at the end.
int32_t VS31PL_LoopNext(VS31PyramidLoop *pl);
int32_t VS31IPL_LoopNext(VS31ImgPyramidLoop *ipl);

// --- Passes ----------------------------------------------------------------------------------

int32_t VS31PB_Analysis(MMemMgrHandle pool, VS31Pyramid *pyramid, VS31LevelOut *outputs);
int32_t VS31IPB_Analysis(MMemMgrHandle pool, VS31ImgPyramid *ip);
int32_t VS31PL_Analysis(MMemMgrHandle pool, VS31PyramidLoop *pl, VS31LevelOut *outputs);
int32_t VS31PB_Synthesis(MMemMgrHandle pool, VS31Pyramid *pyramid);
// Rebuilds one level into `output` (with D's geometry, valid origins aligned).
int32_t VS31CB_Synthesis(MMemMgrHandle pool, VS31BorderBlock *output, const VS31BorderBlock *laplacian,
                         const VS31BorderBlock *coarser);

// Level steps; a null loop state means a whole block.
int32_t _Reduce_Ex(MMemMgrHandle pool, VS31BorderBlock *coarser, const VS31LoopState *state,
                   const VS31BorderBlock *finer);
int32_t _Analysis_Ex(MMemMgrHandle pool, VS31BorderBlock *laplacian, const VS31LoopState *state,
                     const VS31BorderBlock *finer, const VS31BorderBlock *coarser);
int32_t _Synthesis_Ex(MMemMgrHandle pool, VS31BorderBlock *level, const VS31BorderBlock *laplacian,
                      const VS31BorderBlock *coarser);
void _CpyLumin(VS31LevelOut *output, const VS31BorderBlock *level);

// --- Level-0 transfer (direction nonzero loads, 0 stores) ----------------------------------

int32_t VS31IPB_UpdateBlock(VS31ImgPyramid *ip, const VS31Img *image, int32_t direction);
int32_t VS31IPL_UpdateBlock(VS31ImgPyramidLoop *ipl, const VS31Img *image, int32_t direction);

VS31_END

#endif  // VS31_PYRAMID_H
