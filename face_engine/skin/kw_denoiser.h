// The denoiser's handle and its two banks of per-tile pyramids that keep the previous frame.
// Every skin engine handle owns one; the softening setters forward their level and model to it.
// Internal to the face engine; the KW_ entry points are declared in visora.h.
#ifndef KW_DENOISER_H
#define KW_DENOISER_H

#include <cstdint>

#include "kit/vs31_mask.h"
#include "kit/vs31_pyramid.h"
#include "visora.h"

// Bank A, then bank B in the same allocation: one image pyramid per tile each.
struct VS31PreFrame {
  VS31ImgPyramid *bankA;
  VS31ImgPyramid *bankB;
  VS31ImgPyramid *reference;
  VS31ImgPyramid *work;
  int32_t tiles;
  int32_t frame;  // -1: the banks must be rebuilt; else frames since
};

struct KW_Denoiser {
  MMemMgrHandle pool;
  int32_t threadContext;
  int32_t type;
  int32_t lumaGainBase;
  int32_t lumaLevel;
  int32_t lumaDetailBase;
  int32_t brightLevel;  // stored only
  int32_t lumaGainOffset[4];
  int32_t lumaLevelOffset[4];
  int32_t lumaDetailOffset[4];
  int32_t chromaGainBase;
  int32_t chromaLevel;
  int32_t chromaDetailBase;
  int32_t chromaGainOffset[4];
  int32_t chromaLevelOffset[4];
  int32_t chromaDetailOffset[4];
  int32_t bankLumaLevels;
  int32_t bankChromaLevels;
  int32_t chromaFlag;
  int32_t bankWidth;
  int32_t bankHeight;
  uint32_t bankFormat;
  VS31PreFrame preFrame;
  const VS31Mask *mask;
  int32_t maskScale;
};

// The denoiser type of a soften model: 16 with both low bits, 17 with bit 1, 18 with bit 0,
// else 19.
int32_t KwTypeOfModel(uint32_t model);

// Tile width and height of a width x height frame split for `tasks` tasks, multiples of s.
void VS31GetBlockStep(int32_t width, int32_t height, int32_t tasks, int32_t s, int32_t *tile_width,
                      int32_t *tile_height);
// size = {width, height, format}. Builds both banks: one pyramid per tile and bank, Gaussian
// border 8 << (max(L, N) - 1), Laplacian border 8, shared buffers. 0, -201 or a pyramid error
// (what was built is released).
int32_t VS31CreatePreFrameExif(MMemMgrHandle pool, VS31PreFrame *pre, const int32_t size[3], int32_t L, int32_t N,
                               int32_t s);
// Releases every tile's pyramids (last tile first, bank B before bank A) and the bank array.
void VS31ReleasePreFrameExif(MMemMgrHandle pool, VS31PreFrame *pre);

#endif  // KW_DENOISER_H
