/* The region extractor's entry points: a handle with its video history, the still and video
 * calls that mark each face's face-and-neck region in an 8-bit mask, and the version record.
 */
#ifndef OVANTIS_QXR_TORVIL_H
#define OVANTIS_QXR_TORVIL_H

#include "calyface.h"
#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXR_MAX_FACES 20
#define QXR_COLOUR_FRAMES 5
#define QXR_MASK_FRAMES 3

typedef struct QXRHandle {
  MMemMgrHandle pool;
  int32_t previous_face_count;
  int32_t caller_owns_mask;
  int32_t first_call_done;
  QXRMask *owned_mask;
  int32_t history_valid;
  uint32_t *fg_sums[QXR_MAX_FACES];
  uint32_t *bg_sums[QXR_MAX_FACES];
  uint32_t *fg_hists[QXR_COLOUR_FRAMES][QXR_MAX_FACES];
  uint32_t *bg_hists[QXR_COLOUR_FRAMES][QXR_MAX_FACES];
  int32_t fg_count_sums[QXR_MAX_FACES];
  int32_t bg_count_sums[QXR_MAX_FACES];
  int32_t fg_counts[QXR_COLOUR_FRAMES][QXR_MAX_FACES];
  int32_t bg_counts[QXR_COLOUR_FRAMES][QXR_MAX_FACES];
  QXRRect previous_rects[QXR_MAX_FACES];
  int32_t frames[QXR_MAX_FACES];
  QXRRect *remembered_rects[QXR_MASK_FRAMES][QXR_MAX_FACES];
  int32_t remembered_rect_count;
  QXRMask *remembered_masks[QXR_MASK_FRAMES];
  int32_t remembered_mask_count;
  int32_t hist_bins; /* bins per channel of the remembered histograms */
  /* Per face slot: 1 while that face's remembered colours, rectangles and masks may be used. An
   * unstable face clears its own history only; history_valid is 1 while every face of the last
   * frame was stable. */
  int32_t face_valid[QXR_MAX_FACES];
} QXRHandle;

typedef QXRHandle *QXR_Handle;

/* 0; -1 no memory (handle not written); -4 null out pointer. */
QXR_API int32_t QXR_Create(MMemMgrHandle pool, QXR_Handle *out);
QXR_API void QXR_Release(QXR_Handle handle);
/* Still image (formats 16, 33, 48, 49). 0; the first failing face's status; -4 missing faces,
 * rectangles or mask record; -5 another format; -7 no face; -11 a supplied mask that is no
 * integer reduction of the image; -1 no memory for the mask. A mask with null data is sized
 * and allocated by the extractor (the handle owns it until the next allocation or release). */
QXR_API int32_t QXR_Image_Torvil(QXR_Handle handle, const QXRImage *image, const QXRFaceInfo *faces, QXRMask *mask);
/* One video frame; remembers colour models, face rectangles and masks between frames. The
 * extractor's own mask buffer is kept while the mask size stays the same. 0; -4; -5; -7; -10
 * more than 20 faces; -11; else the first failure. */
QXR_API int32_t QXR_Video_Torvil(QXR_Handle handle, const QXRImage *image, const QXRFaceInfo *faces, QXRMask *mask);
QXR_API const QCF_Version *QXR_GetVersion(void);

/* Steps of the entry points. */
QXR_API void _Clear_HistoryInfo(QXR_Handle handle);
QXR_API int32_t _GetFaceWidth(const QXRRect *rect, const QXRPoint *points, int32_t count, int32_t roll,
                              int32_t *width);
QXR_API int32_t _GetLargerFaceRect2(const QXRRect *rect, int32_t roll, int32_t width, int32_t height,
                                    int32_t tolerance, QXRRect *larger);
QXR_API int32_t _GetReduce(const QXRRect *larger, int32_t face_width, int32_t roll, float *scale);
QXR_API int32_t _GetLocSmlImg(MMemMgrHandle pool, const QXRImage *image, const QXRRect *larger, QXRImage *small,
                              float scale);
QXR_API void _FeatureAdjust(QXRFace *face, int32_t width, int32_t height);
/* 0; -4 missing argument; -3 an empty rectangle or matte (nothing written). */
QXR_API int32_t _RevertSmallMaskToOriginal2(const QXRRawImage *matte, const QXRRect *rect, QXRMask *mask);
QXR_API void _AddPreMsk(uint32_t *acc, int32_t width, int32_t height, const QXRMask *mask, const QXRRect *region,
                        int32_t weight);

#ifdef __cplusplus
}
#endif

#endif
