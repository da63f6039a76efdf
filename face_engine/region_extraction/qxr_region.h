/* Region filter of the region extractor and its helpers: quarter-turns of coordinates into the
 * face's upright frame, row and column run erasing, the line filter by the face, hole filling,
 * and the disk and ellipse fills.
 */
#ifndef OVANTIS_QXR_REGION_H
#define OVANTIS_QXR_REGION_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Quarter turns by the roll class (46..135, 136..225, 226..315; others unchanged). 0; -4. */
QXR_API int32_t qfvideomskd_RotatePts(int32_t angle, int32_t width, int32_t height, QXRPoint *pts, int32_t count);
QXR_API void _RotateFeatur(int32_t angle, int32_t width, int32_t height, QXRRect *rect, QXRPoint *point);
/* Run erasers on 8-bit masks (255 = region). 0; -3 / -4 for null arguments. */
QXR_API int32_t qfvideomskd_Line_Erase(QXRRawImage *mask, const QXRRect *rect, int32_t length);
QXR_API int32_t qfvideomskd_Line_Erase2(QXRRawImage *mask, int32_t length);
QXR_API int32_t qfvideomskd_Line_Erase_X(QXRRawImage *mask, const QXRRect *rect, int32_t length);
/* Copies src into dst (when different) and erases runs by the face: layout 0 the rectangle, 1
 * sixteen points, 2 ninety-five. 0; -3 null, sizes differ, or points missing for layouts 1/2. */
QXR_API int32_t qfvideomskd_LineFilterByFeaturePts(const QXRRawImage *src, const QXRRect *rect, int32_t layout,
                                                   const QXRPoint *points, QXRRawImage *dst);
/* Keeps the main face region and the pieces the mode attaches to it. 0; -4 null; -1 no memory;
 * QXR_LABEL_LIMIT_REACHED when the mask has too many pieces to label (only lines erased). */
QXR_API int32_t qfvideomskd_Region_Filter(MMemMgrHandle pool, QXRRawImage *mask, int32_t mode, int32_t layout,
                                          const QXRFace *face);
/* 255 into every component of values other than 255 - v that keeps two pixels from each edge
 * (32-bit mask). 0; -4; -1; QXR_LABEL_LIMIT_REACHED. */
QXR_API int32_t qfvideomskd_Region_Filling(MMemMgrHandle pool, QXRRawImage *mask, int32_t v);
/* (x - cx)^2 + (y - cy)^2 <= r^2 gets the value, clipped to the mask. 0; -4. */
QXR_API int32_t qfvideomskd_FillCircle(QXRRawImage *mask, QXRPoint centre, int32_t r, int32_t value);
/* The ellipse with P0, P2 the ends of one axis and P1 the end of the other. 0; -4. */
QXR_API int32_t qfvideomskd_FillEllipse(QXRRawImage *mask, const QXRPoint pts[3], int32_t value);

#ifdef __cplusplus
}
#endif

#endif
