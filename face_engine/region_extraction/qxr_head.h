/* Face and head region filters, the shape filter, the hollow fill of a matte and byte-wise
 * image arithmetic on 8-bit single-channel masks.
 */
#ifndef OVANTIS_QXR_HEAD_H
#define OVANTIS_QXR_HEAD_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Removes regions far from the face's centre line, too large or too high, and regions spilling
 * out of the band x0..x1; re-thresholds side regions by Otsu. 0; -1 no memory or no region. */
QXR_API int32_t qfvideomskd_Face_Region_Filter(MMemMgrHandle pool, QXRRawImage *mask, const QXRRawImage *grey,
                                               const QXRRect *rect, QXRRawImage *out, int32_t x0, int32_t x1);
/* Keeps the head's regions; left and right get the largest one's column span. 0; -1. */
QXR_API int32_t qfvideomskd_Head_Region_Filter(MMemMgrHandle pool, QXRRawImage *mask, const QXRRect *rect,
                                               QXRRawImage *out, int32_t *left, int32_t *right);
/* Clears the rows above where the mask widens and thins short runs above the face. 0; -3. */
QXR_API int32_t qfvideomskd_Shape_filter(const QXRRawImage *src, const QXRRect *rect, QXRRawImage *dst);
/* Bridges dark gaps of each column by a ramp between their ends. 0; -4 null. */
QXR_API int32_t qfvideomskd_Hollow_Fill(QXRRawImage *matte, const QXRRect *rect);
/* (a - b) mod 256, (a + b) mod 256, min(a, b). 0; -3 null or sizes differ. */
QXR_API int32_t qfvideomskd_ImgAbstract(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out);
QXR_API int32_t qfvideomskd_ImgAdd(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out);
QXR_API int32_t qfvideomskd_ImgIntersect(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out);

#ifdef __cplusplus
}
#endif

#endif
