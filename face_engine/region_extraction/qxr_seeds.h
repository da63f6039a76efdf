/* Alternative seeds, shape priors and trimap bands of the region extractor: seeds from 16 or 95
 * points with their colour extension, parabola priors from a rectangle or a mask, seeds and
 * corrections from a previous frame's mask, bands of a chosen width, and a counter pair.
 */
#ifndef OVANTIS_QXR_SEEDS_H
#define OVANTIS_QXR_SEEDS_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXRRgbHist {
  uint8_t *first;  /* 16,384 bytes each, not cleared */
  uint8_t *second;
} QXRRgbHist;

QXR_API int32_t qfvideomskd_InitRegion_By16pts(const QXRRawImage *img, QXRRawImage *mask, const QXRRect *face,
                                               const QXRPoint *q16, QXRRect *out);
QXR_API int32_t qfvideomskd_InitRegion_By95pts(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask,
                                               int32_t count, QXRPoint *p95, QXRRect *out);
QXR_API int32_t qfvideomskd_Extend_InitRegion(const QXRRawImage *img, QXRRawImage *mask, const QXRRect *face,
                                              const QXRRect *seed, int32_t count, const QXRPoint *points);
/* The middle third of the columns from the top down to a parabola through (cx, bottom). A face
 * narrower than two columns has no curve: only the top rows are drawn. */
QXR_API void qfvideomskd_Parabola(int32_t top, int32_t bottom, int32_t left, int32_t right, QXRRawImage *mask,
                                  QXRRect *out);
QXR_API int32_t qfvideomskd_Generate_Prior_Map5(const QXRRect *face, QXRRawImage *mask, QXRRect *out);
QXR_API void qfvideomskd_Generate_Prior_Map4(const QXRPoint *offset, const QXRRawImage *analysed, QXRRawImage *mask,
                                             QXRRect *out);
QXR_API int32_t qfvideomskd_GetInitRegionByPre(MMemMgrHandle pool, const QXRRawImage *bgr, const QXRRawImage *prev,
                                               QXRRawImage *mask);
/* A new mask (release it with qfvideomskd_ReleaseImg), or null. */
QXR_API QXRRawImage *qfvideomskd__GetProbalMask_byPre(MMemMgrHandle pool, const QXRRect *rect, const QXRRawImage *prev,
                                                      const QXRRawImage *cur);
QXR_API int32_t qfvideomskd_ModifyMaskByPreMask(MMemMgrHandle pool, const QXRRawImage *prev, QXRRawImage *cur);
QXR_API int32_t qfvideomskd__BandWidth(MMemMgrHandle pool, QXRRawImage *mask, int32_t w);
QXR_API int32_t qfvideomskd__BandWidth2(MMemMgrHandle pool, QXRRawImage *mask, int32_t r);
QXR_API int32_t qfvideomskd_Create_RGBHist(MMemMgrHandle pool, QXRRgbHist *hist);
QXR_API void qfvideomskd_Release_RGBHist(MMemMgrHandle pool, QXRRgbHist *hist);

#ifdef __cplusplus
}
#endif

#endif
