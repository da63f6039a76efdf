/* Connected-region labelling (8-connectivity) of 32-bit single-channel work images, and the
 * choice of the largest or nearest region.
 */
#ifndef OVANTIS_QXR_LABEL_H
#define OVANTIS_QXR_LABEL_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXRRegion {
  int32_t label;                      /* 1..n */
  int32_t min_x, min_y, max_x, max_y; /* inclusive */
  int32_t count;                      /* interior pixels */
  int32_t cx, cy;                     /* interior centroid */
} QXRRegion;

/* Result of a labelling that ran out of labels. */
#define QXR_LABEL_LIMIT_REACHED (-12)

/* Labels the input's foreground (pixels unequal to bg) into out; *regions gets n pool-allocated
 * records (null when n is 0; free with MMemFree). Returns n; -4 null output or array pointer;
 * -3 input and output of unequal size or not 32-bit; -1 no memory; QXR_LABEL_LIMIT_REACHED when
 * the label table fills (the array pointer is null then). */
QXR_API int32_t qfvideomskd_Connectivity_labeling2(MMemMgrHandle pool, QXRRawImage *in, int32_t bg,
                                                   QXRRawImage *out, QXRRegion **regions);
/* The same with the older rules: a limit threshold of 32,768, rows through the row tables, the
 * input's first row and column set to bg, single-precision centroids. */
QXR_API int32_t qfvideomskd_Connectivity_labeling(MMemMgrHandle pool, QXRRawImage *in, int32_t bg,
                                                  QXRRawImage *out, QXRRegion **regions);
/* Keeps the largest region, or a comparably large one nearer the reference rectangle's centre:
 * the image becomes 255 there and 0 elsewhere (64 for the second form). Returns its pixel count;
 * 0 when there is no region; negative codes of the labelling pass through. */
QXR_API int32_t qfvideomskd_Maxregion_labeling(MMemMgrHandle pool, QXRRawImage *img, int32_t bg, QXRRect *out,
                                               const QXRRect *ref);
QXR_API int32_t qfvideomskd_Maxregion_labeling2(MMemMgrHandle pool, QXRRawImage *img, int32_t bg, QXRRect *out,
                                                const QXRRect *ref);

#ifdef __cplusplus
}
#endif

#endif
