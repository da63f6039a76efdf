/* Rotations of region-extractor work images: exact quarter turns, any angle through a map of
 * where every source pixel went, and the way back through that map.
 */
#ifndef OVANTIS_QXR_ROTATE_H
#define OVANTIS_QXR_ROTATE_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The destination is created here (an image *dst holds is released first). 0; -3 null argument;
 * -1 no memory (*dst null). */
QXR_API int32_t qfvideomskd_rotate_clockwise_90(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst);
QXR_API int32_t qfvideomskd_rotate_clockwise_180(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst);
QXR_API int32_t qfvideomskd_rotate_unclockwise_90(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst);
/* The rotated span between the outermost pixel centres (W - 1 by H - 1 at 0 degrees). 0; -4. */
QXR_API int32_t qfvideomskd_GetRolledSize(int32_t width, int32_t height, int32_t angle, int32_t *out_width,
                                          int32_t *out_height);
/* Turns clockwise by angle degrees into an enlarged image; pixels from outside the source are
 * 255; *map (2 x 32-bit, source size) gets each sampled source pixel's destination. 0; -4; -1. */
QXR_API int32_t qfvideomskd_RotateImgClockwise(MMemMgrHandle pool, const QXRRawImage *src, int32_t angle,
                                               QXRRawImage **dst, QXRRawImage **map);
/* Maps a rotated image back through the map, then fills one-pixel holes. 0; -4; -1. */
QXR_API int32_t qfvideomskd_ReRotateImg(MMemMgrHandle pool, const QXRRawImage *map, const QXRRawImage *rotated,
                                        QXRRawImage **out);
/* Exact quarter turns within the tolerance, else the general rotation; returns its result. */
QXR_API int32_t qfvideomskd_RotateImg(MMemMgrHandle pool, const QXRRawImage *src, int32_t angle, QXRRawImage **dst,
                                      QXRRawImage **map, int32_t tolerance);

#ifdef __cplusplus
}
#endif

#endif
