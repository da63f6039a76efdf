/* Graph-cut segmentation of a small face image (format 16, 32 or 33) into 255 (face, source
 * side) and 0, with 16.16 capacities from colour models and 4-neighbour smoothness links.
 */
#ifndef OVANTIS_QXR_GRAPHCUT_H
#define OVANTIS_QXR_GRAPHCUT_H

#include "qxr_colour.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Still cut: trimap 255 certain face, 0 certain background, others uncertain; the foreground
 * model is the trimap's own Gaussian and tri-linear histogram. out may be the trimap. 0 or the
 * solver's status; -4 missing argument; -3 sizes that differ; -1 no memory. */
QXR_API int32_t qfvideomskd_Grabcuts_Img(MMemMgrHandle pool, const QXRImage *small, const QXRRawImage *trimap,
                                         QXRRawImage *out);
/* Video cut of the trimap's 128 pixels with the model's histograms (255 stays, others 0).
 * -4 also for a model without both counter arrays. */
QXR_API int32_t qfvideomskd_Grabcuts_video(MMemMgrHandle pool, const QXRImage *small, const QXRRawImage *trimap,
                                           const QXRColourHist *model, QXRRawImage *out);

#ifdef __cplusplus
}
#endif

#endif
