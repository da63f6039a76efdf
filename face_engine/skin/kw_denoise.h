// Temporal denoising over the denoiser's banks: the frame's parameter record and the tiled
// filter. Internal to the face engine; KW_Denoise is declared in visora.h.
#ifndef KW_DENOISE_H
#define KW_DENOISE_H

#include <cstdint>

#include "kw_denoiser.h"
#include "qvs_soften.h"

// The record of one frame for mask scale s and the source's format: gains, strengths and detail
// gains from the handle's words, flag bytes by type, L and N levels.
void KwFillCleanParam(const KW_Denoiser *h, int32_t s, uint32_t format, VS31CleanParam *param);
// Tiles of the 2 x 2 split filtered in groups of four with progress after each full group and
// 100 at the end. 0, -201, a filter error or the callback's nonzero answer.
int32_t VS31Pyd_Flt_Parallel(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask,
                             int32_t s, const VS31CleanParam *param, KW_ProgressCallback progress, void *user_data);
int32_t VS31Pyramid_Filter(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask, int32_t s,
                           const VS31CleanParam *param, KW_ProgressCallback progress, void *user_data);

#endif  // KW_DENOISE_H
