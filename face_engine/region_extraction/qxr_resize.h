/* Resizes of the region extractor's kit: nearest-neighbour resizes of caller images by format,
 * every f-th pixel of a 3-byte image, and bilinear resizes of 8-bit work images.
 */
#ifndef OVANTIS_QXR_RESIZE_H
#define OVANTIS_QXR_RESIZE_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nearest-neighbour resize into an existing destination of the same format (48/49 by blocks,
 * 33 by whole pairs, 16 by pixels; 32 and others: nothing). 0; -4 null; -3 formats differ;
 * -1 a work block cannot be allocated (nothing written). */
QXR_API int32_t qfvideomskd_ImgZoomOut_Simple(MMemMgrHandle pool, const QXRImage *src, QXRImage *dst);
/* Keeps every factor-th pixel of every factor-th row of a 3-byte image (16 or 32) into a new
 * format-16 dst. 0; -4 null; -3 factor below 1 or another format; -1 no memory. */
QXR_API int32_t qfvideomskd_ImgDownSapling(MMemMgrHandle pool, int32_t factor, const QXRImage *src, QXRImage *dst);
/* Bilinear resizes with 7-bit fractions (grey: one channel; BGR: three) and with 8-bit
 * fractions (BGR2). Nothing is done for a null image or an empty destination. */
QXR_API void qfvideomskd_Resize_grey(const QXRRawImage *src, QXRRawImage *dst);
QXR_API void qfvideomskd_Resize_BGR(const QXRRawImage *src, QXRRawImage *dst);
QXR_API void qfvideomskd_Resize_BGR2(const QXRRawImage *src, QXRRawImage *dst);

#ifdef __cplusplus
}
#endif

#endif
