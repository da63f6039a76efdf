/* libovantis_calyface: the face reshaping engine's interface.
 *
 * One handle per mode (slender face, eye enlargement, smile, nose narrowing, cheek lift, nose
 * highlight): RVY_Init, optionally RVY_SetIntensity, any number of RVY_Transform calls, then
 * RVY_UnInit. All memory comes from the caller's pool (mmem.h); a handle serves one thread at a
 * time and the engine keeps no global state.
 *
 * Results: 0 success (also when the intensity is 0 and nothing is done); 2 bad argument,
 * unsupported format or size, a face without 95 points or a degenerate face; 4 pool exhausted.
 */
#ifndef OVANTIS_RVY_H
#define OVANTIS_RVY_H

#include <stdint.h>

#include "calyface.h"
#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RVY_API
#define RVY_API __attribute__((visibility("default")))
#endif

enum { RVY_OK = 0, RVY_ERR_PARAM = 2, RVY_ERR_MODE = 3, RVY_ERR_NO_MEMORY = 4 };

/* Modes of RVY_Init. */
enum {
  RVY_MODE_SLENDER_FACE = 1,
  RVY_MODE_EYE_ENLARGE = 2,
  RVY_MODE_SMILE = 3,
  RVY_MODE_NOSE_NARROW = 4,
  RVY_MODE_CHEEK_LIFT = 5,
  RVY_MODE_NOSE_HIGHLIGHT = 6
};

/* Pixel format codes of RVY_Image. Only 1, 2 and 3 (even width) are reshaped; the others are
 * refused with 2. */
enum {
  RVY_FMT_BGR24 = 1,   /* three bytes per pixel, blue first */
  RVY_FMT_BGR24B = 2,  /* treated exactly as 1 */
  RVY_FMT_YUYV = 3,    /* packed 4:2:2, Y0 U Y1 V */
  RVY_FMT_YVYU = 4,    /* packed 4:2:2, Y0 V Y1 U */
  RVY_FMT_565 = 5,     /* 16-bit 5:6:5 */
  RVY_FMT_565B = 6     /* treated exactly as 5 */
};

/* The engine reads width, height, format, pitch and data; the rest stays zero. The caller owns
 * the pixels. */
typedef struct RVY_Image {
  int32_t width;   /* pixels, > 0 */
  int32_t height;  /* rows, > 0 */
  int32_t format;  /* RVY_FMT_* */
  int32_t pitch;   /* bytes per row */
  uint8_t *data;
  int32_t reserved[6];
} RVY_Image;

/* Left, top, right, bottom in pixels; right and bottom exclusive in region lists. */
typedef struct RVY_Rect {
  int32_t left, top, right, bottom;
} RVY_Rect;

typedef struct RVY_Point {
  int32_t x, y;
} RVY_Point;

/* The faces handed to RVY_Transform. The working box of a face comes from its points; the
 * rectangles must be given but are not otherwise used. point_count / face_count must be 95. */
typedef struct RVY_FaceSet {
  const RVY_Rect *rects;
  const void *reserved;  /* the pipeline passes the face's orientation code; never read */
  int32_t face_count;
  const RVY_Point *points;  /* 95 points per face, back to back */
  int32_t point_count;      /* all faces together */
} RVY_FaceSet;

/* Regions of one face; owned by the handle, valid until its next RVY_GetTransformRegion. */
typedef struct RVY_RegionList {
  RVY_Rect *rects;
  int32_t count;
} RVY_RegionList;

typedef struct RVY_Engine *RVY_Handle;

/* Mode outside 1..6 -> 2; no memory -> 4 with *out null. The intensity starts at 50 unscaled. */
RVY_API int32_t RVY_Init(MMemMgrHandle pool, int32_t mode, RVY_Handle *out);
/* Null -> 2. Frees the handle and everything it holds. */
RVY_API int32_t RVY_UnInit(RVY_Handle handle);
/* Clamps the level to 0..100; every mode but the nose highlight then scales it to 0..60. */
RVY_API int32_t RVY_SetIntensity(RVY_Handle handle, int32_t level);
/* Reshapes every face. dst may be null or equal to image (in place), or a separate image of the
 * same width, height and format: the image is then copied into dst and only dst is changed. */
RVY_API int32_t RVY_Transform(RVY_Handle handle, const RVY_Image *image, const RVY_FaceSet *faces,
                              RVY_Image *dst);
/* Builds the frame and regions of one face for `mode` and `level`; *list is the handle's. */
RVY_API int32_t RVY_GetTransformRegion(RVY_Handle handle, const RVY_Image *image, const RVY_Rect *rect,
                                       const RVY_Point *points, int32_t count, int32_t mode, int32_t level,
                                       RVY_RegionList **list);
/* Applies the handle's mode to one region of the list. dst null or equal to src: in place. */
RVY_API int32_t RVY_DoTransform(RVY_Handle handle, RVY_Image *src, RVY_Image *dst, const RVY_Rect *region);
/* Copies the engine's version record; null does nothing. */
RVY_API void RVY_GetVersion(QCF_Version *out);

/* Q15 fixed-point helpers. */
RVY_API int32_t RVY_Inverse(int32_t x);          /* about 2^30 / x; 0 gives 0x7FFFFFFF */
RVY_API int32_t RVY_Divide(int32_t a, int32_t b);  /* about a * 2^15 / b */
RVY_API int32_t RVY_SQRT(uint32_t high, uint32_t low);  /* floor(sqrt(floor(N / 4))) */
RVY_API int32_t RVY_LENTH(int32_t x, int32_t y);  /* 2 * RVY_SQRT(x^2 + y^2) */

#ifdef __cplusplus
}
#endif

#endif /* OVANTIS_RVY_H */
