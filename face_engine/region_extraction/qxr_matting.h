/* Face matting: a two-valued matte (255 face) of a small face image from a trimap of the seed
 * region and a shape prior (stills: an ellipse and a neck disk from the points; video: the
 * previous mask with an uncertainty band), the graph cut, smoothing, the region filter and hole
 * filling.
 */
#ifndef OVANTIS_QXR_MATTING_H
#define OVANTIS_QXR_MATTING_H

#include "qxr_colour.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Still matting. 0; -4 missing argument; -1 no work image; else the first failing step's status. */
QXR_API int32_t qfvideomskd_Facematting_Img(MMemMgrHandle pool, const QXRImage *small, const QXRFace *face,
                                            QXRRawImage *matte);
/* Video matting; the prior (changed in place: its band is written) and the history come together
 * or not at all. 0; -4; -3 a positive point count without points; -1; else the cut's, region
 * filter's or hole filling's status. */
QXR_API int32_t qfvideomskd_FaceMatting_video(MMemMgrHandle pool, const QXRImage *small, const QXRFace *face,
                                              QXRRawImage *prior, const QXRColourHist *history, QXRRawImage *matte);
/* The ellipse's key points P0, P1, P2 from the 16-point layout, clamped to the image. */
QXR_API void _GetKeyPts_16pt(const QXRPoint *q16, QXRPoint *out, int32_t width, int32_t height);
/* The neck disk: radius 128 with its edge through the mean of q8..q11. 0; -3 when the two
 * point means coincide (no direction: no disk). */
QXR_API int32_t _GetNeckPara(const QXRPoint *q16, QXRPoint *centre, int32_t *radius);
/* The uncertainty band (128) along the 255 region's boundary and the image border. 0; -4; -3
 * width or height below 5; -1. */
QXR_API int32_t qfvideomskd__BandWidth3(MMemMgrHandle pool, QXRRawImage *mask);

#ifdef __cplusplus
}
#endif

#endif
