/* Records and kit of the region extractor: the caller's image, the work image, masks, blocks,
 * rectangles and points. All memory comes from the caller's pool (null = heap).
 */
#ifndef OVANTIS_QXR_IMAGE_H
#define OVANTIS_QXR_IMAGE_H

#include <stdint.h>

#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXR_API
#define QXR_API __attribute__((visibility("default")))
#endif

/* Format codes of QXRImage. */
#define QXR_FMT_BGR 16
#define QXR_FMT_YUV 32
#define QXR_FMT_YUYV 33
#define QXR_FMT_NV21 48 /* plane 1 bytes V, U */
#define QXR_FMT_NV12 49 /* plane 1 bytes U, V */

typedef struct QXRImage {
  uint32_t format;
  int32_t width;
  int32_t height;
  uint8_t *planes[4];
  uint32_t pitches[4];
} QXRImage;

typedef struct QXRRawImage {
  int32_t width;
  int32_t height;
  int32_t stride;    /* bytes, a multiple of 4 */
  int32_t size;      /* height * stride */
  int32_t channels;
  int32_t depth;     /* bits per channel: 8 or 32 */
  uint8_t *data;
  uint8_t **rows;
} QXRRawImage;

typedef struct QXRMask {
  uint8_t *data;
  int32_t pitch;
  int32_t width;
  int32_t height;
} QXRMask;

typedef struct QXRRect {
  int32_t left, top, right, bottom;
} QXRRect;

typedef struct QXRPoint {
  int32_t x, y;
} QXRPoint;

typedef struct QXRBlock {
  int32_t width, height, pitch;
  uint8_t *data;
  int32_t left, top, right, bottom; /* right and bottom exclusive */
} QXRBlock;

typedef struct QXRPointSet {
  QXRPoint *points;
  int32_t count; /* 16 or 95 */
} QXRPointSet;

typedef struct QXRFaceInfo {
  QXRRect *rects;
  int32_t *angles;      /* degrees 0..359 */
  QXRPointSet *points;  /* null when the faces come without points */
  int32_t count;
} QXRFaceInfo;

/* One face as the matting sees it, in small-image pixels. */
typedef struct QXRFace {
  QXRRect rect;
  int32_t angle;       /* degrees 0..359 */
  int32_t point_count; /* 0, 16 or 95 */
  QXRPoint *points;
} QXRFace;

/* Bytes of a row of n bytes rounded up to a multiple of 4. */
static inline int32_t qxr_pitch4(int64_t n) { return (int32_t)((n + 3) & ~(int64_t)3); }

/* 0; -4 null record; -5 unknown format (format, width and height already stored); -3 negative
 * size; -1 no memory (nothing stays allocated). Planes of 16, 32, 33 are zero-filled. */
QXR_API int32_t qfvideomskd_ImgCreate(MMemMgrHandle pool, QXRImage *img, uint32_t format, int32_t width,
                                      int32_t height);
QXR_API void qfvideomskd_ImgRelease(MMemMgrHandle pool, QXRImage *img);
/* Converts between formats of equal size: 16 <-> 32, 16 <-> 33, 48/49 -> 33; equal formats and
 * other pairs write nothing. 0; -4 null; -3 different sizes. */
QXR_API int32_t qfvideomskd_ImgTrans(const QXRImage *src, QXRImage *dst);

/* A block over the rectangle (data not cleared). 0; -4; -3 an inverted rectangle; -1. */
QXR_API int32_t qfvideomskd_BlockCreate(MMemMgrHandle pool, QXRBlock *block, const QXRRect *rect);
QXR_API void qfvideomskd_BlockRelease(MMemMgrHandle pool, QXRBlock *block);
/* Copies between a block and one channel of a 48/49 image: channel 0 is plane 0, 1 and 2 the
 * chroma bytes; direction 0 writes the block into the image, others read it. A window outside the
 * plane copies nothing. 0; -4. */
QXR_API int32_t qfvideomskd_UpdateBlock(QXRImage *img, QXRBlock *block, int32_t channel, int32_t direction);
/* Nearest-neighbour reduction. 0; -4; -3 empty destination or unequal ratios. */
QXR_API int32_t qfvideomskd_BlockZoomOut_Simple(const QXRBlock *src, QXRBlock *dst);
/* Bilinear reduction of a format-16 image into an existing one (other formats: nothing). */
QXR_API int32_t qfvideomskd_ImgZoomOut(const QXRImage *src, QXRImage *dst);
/* Format 16: creates dst and copies the rectangle (inside src). 0; -4; -3 outside; -1. */
QXR_API int32_t qfvideomskd_ImgLocRect(MMemMgrHandle pool, const QXRImage *src, const QXRRect *rect, QXRImage *dst);
/* Cuts the rectangle out and reduces it by scale (>= 1) into a new dst. 0; -4; -3; -1. */
QXR_API int32_t qfvideomskd_ImgLocZoom(MMemMgrHandle pool, const QXRImage *src, float scale, const QXRRect *rect,
                                       QXRImage *dst);
/* Clamps rectangles and points to the image and derives roll angles from the eye points. */
QXR_API int32_t qfvideomskd_FaceinfoAdjust(QXRFaceInfo *info, int32_t width, int32_t height);
/* Maps a rectangle into an image shifted by the offset and reduced by scale. 0; -4. */
QXR_API int32_t qfvideomskd_TransformRect(const QXRRect *src, QXRRect *dst, int32_t width, int32_t height,
                                          int32_t offset_x, int32_t offset_y, float scale);

/* A zero-filled work image with its row table, or null (nothing stays allocated). */
QXR_API QXRRawImage *qfvideomskd_CreateImg(MMemMgrHandle pool, int32_t width, int32_t height, int32_t depth,
                                           int32_t channels);
QXR_API void qfvideomskd_ReleaseImg(MMemMgrHandle pool, QXRRawImage **img);
/* A new image with a copy of the data, or null. */
QXR_API QXRRawImage *qfvideomskd_CopyImg(MMemMgrHandle pool, const QXRRawImage *src);

/* 0; -4 null; -3 negative size; -1 no memory. Zero-filled. */
QXR_API int32_t qfvideomskd_MskCreate(MMemMgrHandle pool, QXRMask *mask, int32_t width, int32_t height);
QXR_API int32_t qfvideomskd_MskCpy(MMemMgrHandle pool, const QXRMask *src, QXRMask *dst);
QXR_API void qfvideomskd_MskRelease(MMemMgrHandle pool, QXRMask *mask);
/* Bytes above the threshold become 255, the others 0. 0; -4 null. */
QXR_API int32_t qfvideomskd_Thres_Msk(QXRMask *mask, int32_t threshold);

#ifdef __cplusplus
}
#endif

#endif
