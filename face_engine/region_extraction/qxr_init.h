/* Face region initialisation: the seed region (255) of a small face image from the face
 * outline, a 16-point jaw-and-cheek outline or a parabola-bounded strip, cleaned and extended
 * by the seed's colour Gaussian.
 */
#ifndef OVANTIS_QXR_INIT_H
#define OVANTIS_QXR_INIT_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colour model of the similar-colour search: means and thresholds on squared differences. */
typedef struct QXRColourModel {
  int32_t mean[3];
  int32_t thresh[3];
} QXRColourModel;

/* The 16-point layout from the 95 points, clamped to the image. 0; -4. */
QXR_API int32_t qfvideomskd_Trans95ptsTo16pts(const QXRPoint *p95, QXRPoint *q16, int32_t width, int32_t height);
/* Clears and writes the seed region (8-bit, the small image's size). 0; -4; -3 sizes differ. */
QXR_API int32_t qfvideomskd_Init_Face_Rgn(MMemMgrHandle pool, const QXRImage *small, const QXRFace *face,
                                          QXRRawImage *region);
/* Adds pixels of the rectangle (right, bottom exclusive) whose colour is near the model. */
QXR_API void _Find_SimilarClr_3Chnls(const QXRImage *small, const QXRRect *rect, const QXRColourModel *model,
                                     QXRRawImage *region);
QXR_API void _Find_SimilarClr_YUYV(const QXRImage *small, const QXRRect *rect, const QXRColourModel *model,
                                   QXRRawImage *region);

#ifdef __cplusplus
}
#endif

#endif
