/* Mask geometry, local statistics and the signed city-block distance to a region's boundary.
 * Output tables are 32-bit work images whose values follow each other row after row, k a pixel.
 */
#ifndef OVANTIS_QXR_GEOMETRY_H
#define OVANTIS_QXR_GEOMETRY_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXR_DISTANCE_INF (1 << 30)

/* Copies src into dst, bytes outside src taking the fill. 0; -4; -3 channels differ. */
QXR_API int32_t qfvideomskd_MakeSameSize(QXRRawImage *dst, const QXRRawImage *src, int32_t fill);
/* Box of the nonzero pixels, inclusive; {w-1, h-1, 0, 0} when there are none. 0; -4. */
QXR_API int32_t qfvideomskd_Get_BoundRect(const QXRRawImage *mask, QXRRect *rect);
/* Shifts the mask by (dx, dy), 0 coming in. 0; -4; -1. */
QXR_API int32_t qfvideomskd_TranslateMsk(MMemMgrHandle pool, QXRRawImage *mask, int32_t dx, int32_t dy);
/* Scales the mask by s about the centre and moves it by (dx, dy). 0; -4; -3 s not positive; -1. */
QXR_API int32_t qfvideomskd_TranformMsk(MMemMgrHandle pool, QXRRawImage *mask, const QXRPoint *centre, int32_t dx,
                                        int32_t dy, float s);
/* Centroid of the pixels equal to v; (-1, -1) when none. 0; -4. */
QXR_API int32_t qfvideomskd_GetMaskCenter(const QXRRawImage *mask, int32_t v, int32_t *x, int32_t *y);
/* Centroid and the boundary pixels' summed distance over the region's pixel count. 0; -4. */
QXR_API int32_t qfvideomskd_CalcuCentrRadius(const QXRRawImage *mask, QXRPoint *centre, int32_t *radius, int32_t v);
/* Centroid and root-mean-square distance from it. 0; -4. */
QXR_API int32_t qfvideomskd_CalcuCentrScale(const QXRRawImage *mask, QXRPoint *centre, int32_t *scale, int32_t v);
/* 2040 / (d^2 + 1) towards the up-left, up, up-right and right neighbours. 0; -3. */
QXR_API int32_t qfvideomskd_Get_Gradient(const QXRRawImage *img, QXRRawImage *table);
/* Mean absolute deviation of A's window from B's pixel, per channel. 0; -3. */
QXR_API int32_t qfvideomskd_Get_variance(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *table, int32_t r);
/* The unscaled window sums, only where the mask is above 254. 0; -3. */
QXR_API int32_t qfvideomskd_Get_local_variance(const QXRRawImage *a, const QXRRawImage *b, const QXRRawImage *mask,
                                               QXRRawImage *table, int32_t r);
/* Signed city-block distance to the boundary of the region of value v (negative inside). 0; -4. */
QXR_API int32_t qfvideomskd_CalcSignedDistance(const QXRRawImage *mask, QXRRawImage *table, int32_t v);

#ifdef __cplusplus
}
#endif

#endif
