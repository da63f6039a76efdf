/* k-means clustering of pixel colours (two classes seeded by the centre block, three by the top
 * third and the centre, K by grey-level quantiles) and Otsu thresholds of grey levels inside a
 * mask or a rectangle. Every loop stops at QXR_KMEANS_MAX_PASSES passes at the latest.
 */
#ifndef OVANTIS_QXR_KMEANS_H
#define OVANTIS_QXR_KMEANS_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXR_KMEANS_MAX_PASSES 100

typedef struct QXRCentre {
  int32_t c[3];
} QXRCentre;

/* Two classes (255 / 0) of a three-channel image. 0 converged; -1 converged with a rising change
 * count or stopped at the pass cap; -2 an empty centre block or one holding every pixel; -3 null. */
QXR_API int32_t qfvideomskd_Kmeans(const QXRRawImage *img, QXRRawImage *cls);
/* The same over the region mask's 255 pixels. 0; -2 as above (the class mask cleared); -3 null;
 * -1 stopped at the pass cap. */
QXR_API int32_t qfvideomskd_Kmeans_local(const QXRRawImage *img, const QXRRawImage *region, QXRRawImage *cls);
/* Three classes 255 (centre), 128 (top third), 0. An empty class keeps its last mean. 0; -3;
 * -1 stopped at the pass cap. */
QXR_API int32_t qfvideomskd_Kmeans3(const QXRRawImage *img, QXRRawImage *cls);
/* K centres from grey-level quantiles. 0; -3 null or K < 1; -1 no memory. */
QXR_API int32_t qfvideomskd_KmeansInitial(MMemMgrHandle pool, const QXRRawImage *img, int32_t k, QXRCentre *centres);
QXR_API int32_t qfvideomskd_KmeansInitial_local(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *region,
                                                int32_t k, QXRCentre *centres);
/* K classes into the label image (class index a pixel). 0; -3 null, K < 2 or not three
 * channels; -1 no memory. */
QXR_API int32_t qfvideomskd_KmeansNew(MMemMgrHandle pool, const QXRRawImage *img, int32_t k, QXRRawImage *labels);
QXR_API int32_t qfvideomskd_kmeansNew_local(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *region,
                                            int32_t k, QXRRawImage *labels);
/* Otsu's level of the masked grey pixels (-1 when none qualified); out = 255 above it. -2 no
 * masked pixel; -3 null; -1 no memory. */
QXR_API int32_t qfvideomskd_Otsu_Local(MMemMgrHandle pool, const QXRRawImage *grey, const QXRRawImage *mask,
                                       QXRRawImage *out, int32_t *best);
/* The same in a rectangle (bounds inclusive), lowered by 8 and written into out's rectangle when
 * the score reaches 200 and the two parts lie side by side (or flag is set). -2 bad arguments or
 * no masked pixel; -1 no memory. */
QXR_API int32_t qfvideomskd_Otsu_Local_Rect(MMemMgrHandle pool, const QXRRawImage *grey, const QXRRawImage *mask,
                                            const QXRRect *rect, int32_t flag, QXRRawImage *out, int32_t *best);

#ifdef __cplusplus
}
#endif

#endif
