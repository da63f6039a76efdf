/* Removal and extension of a region mask's pixels by a colour model of its own 255 pixels: the
 * 32-bin colour cube or the per-channel Gaussian.
 */
#ifndef OVANTIS_QXR_REMOVAL_H
#define OVANTIS_QXR_REMOVAL_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mask 255 pixels whose colour's cube probability is below the level's threshold become 0.
 * 0; -4 null; -1 / -3 from the cube. */
QXR_API int32_t qfvideomskd_RemoveRegion_ByHistgram(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask,
                                                    int32_t level);
/* The same for columns x <= x0 or x >= x1 only, with the local thresholds. */
QXR_API int32_t qfvideomskd_RemoveLocalRegion_ByHistgram(MMemMgrHandle pool, const QXRRawImage *img,
                                                         QXRRawImage *mask, int32_t x0, int32_t x1, int32_t level);
/* Mask 0 pixels whose colour's probability is above 0.01 become 255. */
QXR_API int32_t qfvideomskd_ExtendRegion_ByHistgram(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask);
/* Nonzero mask pixels of unlikely Gaussian probability become 0. 0; -4; -6 no model. */
QXR_API int32_t qfvideomskd_RemoveRegion_ByGauss(const QXRRawImage *img, QXRRawImage *mask, int32_t level);
/* Nonzero mask pixels outside the level's variance box become 0. 0; -4; -6. */
QXR_API int32_t qfvideomskd_RemoveReg_byGauss_YUV(const QXRRawImage *img, QXRRawImage *mask, int32_t level);
QXR_API int32_t qfvideomskd_RemoveReg_byGauss_BGR(const QXRRawImage *img, QXRRawImage *mask);
/* Pixels of the block below the rectangle whose probability with spread s is above 0.015
 * become 255. 0; -4; -6; -3 a negative spread. */
QXR_API int32_t qfvideomskd_ExtendRegionLocal_ByGauss(const QXRRawImage *img, QXRRawImage *mask, int32_t s,
                                                      const QXRRect *rect);

#ifdef __cplusplus
}
#endif

#endif
