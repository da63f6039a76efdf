/* Neighbourhood operators of the region extractor on 8-bit work images, in place: box means
 * through an integral image, two-threshold mask smoothing, thresholding, cross erosion and
 * dilation, closings with a cross, a disk and a square, a decaying dilation and edge weakening.
 * An operator with radius r writes only rows and columns r .. size - r - 1.
 */
#ifndef OVANTIS_QXR_FILTER_H
#define OVANTIS_QXR_FILTER_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Box mean of radius r: (sum * (65536 / (2r+1)^2)) >> 16. 0; -3 null; -1 no memory. */
QXR_API int32_t qfvideomskd_AverageFilter_Fast(MMemMgrHandle pool, QXRRawImage *img, int32_t r);
/* The same for bytes 0..2 of an image of three or more channels. */
QXR_API int32_t qfvideomskd_AverageFilterClr_Fast(MMemMgrHandle pool, QXRRawImage *img, int32_t r);
/* Per pass: pixels whose box mean is above high become 255, below low 0. 0; -4; -1. */
QXR_API int32_t qfvideomskd_SmoothBinaryImg(MMemMgrHandle pool, QXRRawImage *mask, int32_t r, int32_t passes,
                                            int32_t low, int32_t high);
/* mode 2: s <= t -> 0 else 255; mode 1: s <= t -> 0; mode 0: s > t -> 255; others nothing. */
QXR_API int32_t qfvideomskd_Thresh_Proces(const QXRRawImage *src, QXRRawImage *dst, int32_t t, int32_t mode);
/* Minimum (maximum) over the vertical and horizontal segments of radius r. 0; -4; -1. */
QXR_API int32_t qfvideomskd_Erosion_cross(MMemMgrHandle pool, QXRRawImage *img, int32_t r);
QXR_API int32_t qfvideomskd_Dilate_cross(MMemMgrHandle pool, QXRRawImage *img, int32_t r);
/* Cross dilation of radius r, then cross erosion of radius r / 2, both over the band r. 0; -3; -1. */
QXR_API int32_t qfvideomskd_CloseOperation2(MMemMgrHandle pool, QXRRawImage *img, int32_t r);
/* Closing of value v with the 29-pixel disk (rows and columns 3 .. size - 4). 0; -4; -1. */
QXR_API int32_t qfvideomskd_Region_Contact(MMemMgrHandle pool, QXRRawImage *mask, int32_t v);
/* Pixels below t take the mean of the disk pixels at or above t, then the reverse. 0; -3; -1. */
QXR_API int32_t qfvideomskd_CloseOperation(MMemMgrHandle pool, QXRRawImage *img, int32_t r, int32_t t);
/* Square closing of radius r on a zero-bordered copy. 0; -3; -1. */
QXR_API int32_t qfvideomskd_CloseOperation3(MMemMgrHandle pool, QXRRawImage *img, int32_t r);
/* Per pass: pixels below t become (square maximum * 204) >> 8. 0; -4; -1. */
QXR_API int32_t qfvideomskd_Dilate(MMemMgrHandle pool, QXRRawImage *img, int32_t r, int32_t passes, int32_t t);
/* Scales the boundary pixels of the levels 102, 153, 204, 229.. by 614, 819, 921.. / 1024 over
 * n - 1 steps, neighbours d apart. 0; -4 null; -3 n below 1; -1 no memory. */
QXR_API int32_t qfvideomskd_WeakenEdge(MMemMgrHandle pool, QXRRawImage *img, int32_t d, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
