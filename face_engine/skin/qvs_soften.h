// Skin softening: the parameter record shared with the denoiser, the bands and tasks that cut a
// mask component into pieces of bounded working memory, and the per-region multi-scale filter.
// Internal to the face engine.
#ifndef QVS_SOFTEN_H
#define QVS_SOFTEN_H

#include <cstdint>

#include "kit/vs31_img.h"
#include "kit/vs31_mask.h"
#include "kw_denoiser.h"
#include "qvs_internal.h"

// Per pyramid level (0 finest) gains and strengths in Q8; flag bytes one per level 0-3, levels
// 4 and 5 take byte 3 (0 = level not filtered).
struct VS31CleanParam {
  int32_t threadContext;
  int32_t lumaGain[6];
  int32_t lumaStrength[6];
  int32_t lumaDetailGain[5];
  uint32_t lumaFlags;
  int32_t chromaGain[6];
  int32_t chromaStrength[6];
  int32_t chromaDetailGain[5];
  uint32_t chromaFlags;
  VS31PreFrame *preFrame;  // null for softening
  int32_t lumaLevels;      // L
  int32_t chromaLevels;    // N; 0 or less leaves the chroma planes alone
};

// One unit of work: a band of the component mask, in mask pixels (right and bottom exclusive).
struct VS31CleanTask {
  MMemMgrHandle pool;
  const VS31Img *src;
  const VS31Img *dst;
  VS31Mask band;
  int32_t scale;
  const VS31CleanParam *param;
  int32_t result;
};

// Band state: left, top (-1 while no band is open), right, next row.
struct VS31BandState {
  int32_t left, top, right, next;
};

// A task pool's bytes.
constexpr int32_t kVs31TaskBytes = 0xC00000;

void VS31SetDefaultCleanParam(VS31CleanParam *param, int32_t levels, int32_t level, uint32_t model);
int32_t VS31CleanByMask(QVS_Handle h, const VS31Img *src, const VS31Img *dst);
int32_t _GetNextValidLine(const VS31Mask *mask, VS31BandState *state, int32_t L, int32_t N, int32_t xs, int32_t ys,
                          uint32_t luma_flags, uint32_t chroma_flags, uint32_t format);
int64_t _FltMemBytes(int32_t width, int32_t height, int32_t L, int32_t N, int32_t xs, int32_t ys, uint32_t luma_flags,
                     uint32_t chroma_flags, uint32_t format);
int32_t VS31SkinClean_Parallel(QVS_Handle h, const VS31Img *src, const VS31Mask *mask, int32_t scale,
                               const VS31CleanParam *param, const VS31Img *dst);
int32_t VS31SkinClean_LineByLine(MMemMgrHandle pool, const VS31Img *src, const VS31Mask *mask, int32_t scale,
                                 const VS31CleanParam *param, const VS31Img *dst);
int32_t VS31Flt_OneBlock(MMemMgrHandle pool, const VS31Img *dst, const VS31Img *src, const VS31Mask *band,
                         int32_t scale, int32_t index, const VS31CleanParam *param);

#endif  // QVS_SOFTEN_H
