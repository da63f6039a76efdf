/* More of the region extractor's kit: work-image copies and conversions, mask arithmetic and
 * face record copies.
 */
#ifndef OVANTIS_QXR_KIT_H
#define OVANTIS_QXR_KIT_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frees dst's buffers, then copies sizes and data. 0; -4; -1 (dst owns nothing then). */
QXR_API int32_t qfvideomskd_CopyImg2(MMemMgrHandle pool, QXRRawImage *dst, const QXRRawImage *src);
/* Plane 0 to a raw image and back; width, height and pitch must equal the raw image's. 0; -4; -3. */
QXR_API int32_t qfvideomskd_QXR2RAWImg(const QXRImage *img, QXRRawImage *raw);
QXR_API int32_t qfvideomskd_RAWImg2QXR(const QXRRawImage *raw, QXRImage *img);
/* Destination bytes whose source byte is 255 become 255. 0; -4; -3 sizes differ. */
QXR_API int32_t qfvideomskd_UnionMask(const QXRRawImage *src, QXRRawImage *dst);
/* A new image: a with 0 wherever a and b are both 255; null for null or no memory. */
QXR_API QXRRawImage *qfvideomskd_MskAbstract(MMemMgrHandle pool, const QXRRawImage *a, const QXRRawImage *b);
/* Bytes equal to the value; 0 for null. */
QXR_API int32_t qfvideomskd_GetMskArear(const QXRRawImage *img, int32_t value);
/* First sample of each 8-bit pixel to 32 bits, and the low byte back; nothing unless sizes match. */
QXR_API void qfvideomskd_U1to_I32(const QXRRawImage *src, QXRRawImage *dst);
QXR_API void qfvideomskd_I32to_U1(const QXRRawImage *src, QXRRawImage *dst);
/* Deep copy; the destination is cleared first. 0; -4; -1 (dst owns only what it points to). */
QXR_API int32_t qfvideomskd_FaceinfoCpy(MMemMgrHandle pool, const QXRFaceInfo *src, QXRFaceInfo *dst);
/* As the copy, every coordinate c becoming (c * trunc(1024 / scale)) >> 10. 0; -4; -3; -1. */
QXR_API int32_t qfvideomskd_FaceinfoResize(MMemMgrHandle pool, float scale, const QXRFaceInfo *src, QXRFaceInfo *dst);
QXR_API void qfvideomskd_FaceinfoRelease(MMemMgrHandle pool, QXRFaceInfo *info);

#ifdef __cplusplus
}
#endif

#endif
