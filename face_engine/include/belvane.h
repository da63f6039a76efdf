/* Belvane: public interface of the makeup engine.
 *
 * The engine paints makeup onto one face of an image through a per-face handle. The caller
 * creates the handle over its memory pool (mmem.h; null means the heap), hands it the working
 * image, the face's points and model images, and runs effects; QBV_UnInitialEngine frees
 * everything the handle built. The caller owns every image's pixels, every model's pixels and
 * points and the model data block, and keeps them alive and unchanged while the handle may use
 * them. A handle serves one thread at a time; the engine starts no threads.
 *
 * Functions that can fail return a QBV_Result: 0 for success, a negative code otherwise.
 */
#ifndef OVANTIS_BELVANE_H
#define OVANTIS_BELVANE_H

#include <stdint.h>

#include "calyface.h"
#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QBV_API
#define QBV_API __attribute__((visibility("default")))
#endif

typedef int32_t QBV_Result;

/* Model points (x and y) read from a model data block lie within ±QBV_MAX_POINT_COORD. */
#define QBV_MAX_POINT_COORD 65536

enum {
  QBV_OK = 0,
  QBV_ERR_PARAM = -2,            /* null handle or argument */
  QBV_ERR_UNSUPPORTED = -4,      /* unsupported list or mode */
  QBV_ERR_FORMAT = -101,         /* unsupported image format */
  QBV_ERR_SIZE_MISMATCH = -102,  /* images of different sizes */
  QBV_ERR_NO_MEMORY = -201,      /* the pool is exhausted */
  QBV_ERR_RECT = -1004,          /* a rectangle outside the image */
  QBV_ERR_POINTS = -1202,        /* wrong number of points, or a point outside the image */
  QBV_ERR_NOT_SET = -1203,       /* a required input is not set yet */
  QBV_ERR_MODEL_FORMAT = -1501,  /* a model in a format the effect cannot use */
  QBV_ERR_MODEL_DATA = -1503,    /* a model data block that is truncated or inconsistent, or
                                    holds a point beyond QBV_MAX_POINT_COORD */
  QBV_ERR_MODEL_POINTS = -1505,  /* a model with the wrong number of key points */
  QBV_ERR_NO_MODEL = -1506,      /* an empty model slot */
  QBV_ERR_MODEL_COUNT = -1507    /* colour count and model planes disagree */
};
enum {
  QBV_ERR_MODEL_NOT_GRAY = -1502 /* a lip or gloss model that is not a one-plane picture */
};
enum {
  QBV_ERR_NO_EYE_MODEL = -1504 /* no usable eye model (kind 14) for the eye masks */
};

/* API image format codes, as QBV_SetInputImage and the model setters take them. */
enum {
  QBV_FMT_GRAY = 0x11,
  QBV_FMT_PLANES2 = 0x12,
  QBV_FMT_PLANES3 = 0x13,
  QBV_FMT_PLANES4 = 0x14,
  QBV_FMT_YUYV = 0x23,
  QBV_FMT_BGR = 0x33,
  QBV_FMT_Y1VY0U = 0x123,
  QBV_FMT_RGB = 0x133,
  QBV_FMT_YUV420LP = 0x223,
  QBV_FMT_RGB16 = 0x233,
  QBV_FMT_YUV420VU = 0x323,
  QBV_FMT_YUV420PLANAR = 0x423,
  QBV_FMT_YUV422PLANAR = 0x523,
  QBV_FMT_YYUV = 0x623,
  QBV_FMT_UYVY = 0x723,
  QBV_FMT_YUV = 0x823,
  QBV_FMT_Y8U4V4 = 0x923,
  QBV_FMT_YUV422LP = 0xA23,
  QBV_FMT_YUV444PLANAR = 0xB23
};

typedef struct QBVPoint {
  int32_t x;
  int32_t y;
} QBVPoint;

/* Right and bottom are exclusive. */
typedef struct QBVRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QBVRect;

/* An image: planes of 8-bit samples with row strides in bytes. Inside the engine the format is
 * an interior code; at the interface an API code. Planes a layout does not use are not read. */
typedef struct QBVImage {
  uint32_t format;
  int32_t width;
  int32_t height;
  uint8_t *plane[4];
  int32_t pitch[4];
} QBVImage;

/* An 8-bit mask, one byte a pixel, 0 outside and up to 255 inside. */
typedef struct QBVMask {
  uint8_t *data;
  int32_t pitch;
  int32_t width;
  int32_t height;
} QBVMask;

/* A mask over rect of the face image; data[0] is pixel (rect.left, rect.top). */
typedef struct QBVAreaMask {
  uint8_t *data;
  int32_t pitch;
  QBVRect rect;
} QBVAreaMask;

/* A model image with key points in its own pixel coordinates. Empty while image.format is 0.
 * The handle never owns what a model points to. */
typedef struct QBVModel {
  QBVImage image;
  QBVPoint *points;
  int32_t pointCount;
} QBVModel;

/* A sampled contour, in pixels or in fixed point with 15 fraction bits. Empty: null, 0. */
typedef struct QBVCurve {
  QBVPoint *points;
  int32_t count;
} QBVCurve;

/* An iris circle in image pixels; a radius of 0 means no circle. */
typedef struct QBVIrisCircle {
  int32_t x;
  int32_t y;
  int32_t radius;
} QBVIrisCircle;

/* An iris mask: 0 or 255 a pixel, rows padded to 4 bytes, rect in mask coordinates. */
typedef struct QBVIrisMask {
  uint32_t colorIris;
  uint8_t *data;
  QBVRect rect;
} QBVIrisMask;

typedef struct QBVHandle QBVHandle;

/* Creates a handle with the default settings in `pool`. *handle is always written: the handle,
 * or null with -201 when the pool is exhausted. -2 for a null out pointer. */
QBV_API QBV_Result QBV_InitialEngine(MMemMgrHandle pool, QBVHandle **handle);
/* Frees everything the handle built, then the handle. Models, pixels and points of the caller
 * are not touched. A null handle does nothing. */
QBV_API void QBV_UnInitialEngine(QBVHandle *handle);

/* Takes the working image (API format code; the pixels stay the caller's) and drops the eye and
 * iris results of the previous image. -2 for a null handle or image, -201. Unknown codes are
 * stored unchanged. */
QBV_API QBV_Result QBV_SetInputImage(QBVHandle *handle, const QBVImage *image);
/* A copy of the record with its API format code mapped to the interior code; other codes pass
 * unchanged. */
QBV_API QBVImage QBV_TransToInteriorImgFmt(const QBVImage *image);

/* Fills the model slots from a model data block (see makeup/README.md for its layout). The
 * handle keeps pointers into the block: keep it alive and unchanged while the handle is used.
 * The whole block is checked first; a truncated or inconsistent block is refused with -1503 and
 * no slot changes. -2 for a null handle, or null or misaligned (not 4-byte) data with a positive
 * size. A size of 0 or less does nothing and returns 0. */
QBV_API QBV_Result QBV_SetModelData(QBVHandle *handle, const void *data, int32_t size);

/* A list of points the caller hands in or gets back. */
typedef struct QBVPointList {
  QBVPoint *points;
  int32_t count;
} QBVPointList;

/* Takes the face's feature points: 95, 26 or 16 of them (-1202 for another count; -2 for null
 * points). Picks the eyebrow, eye, cheek, contour and lip groups, and drops every curve and
 * mask built from a group that changed; the same points keep every cache. 26 and 16 points
 * leave the groups they lack marked invalid. */
QBV_API QBV_Result QBV_SetInputFaceOutline(QBVHandle *handle, const QBVPoint *points, int32_t count);

/* The cached curves, built on first request from the current points; the records point into
 * the handle, which owns them: do not free, and do not keep them past the next outline. Null
 * outputs are skipped. -1203 while the needed points are not set; -201. */
QBV_API QBV_Result QBV_GetEyeCurve(QBVHandle *handle, QBVCurve *first, QBVCurve *second);
/* Rebuilt on every call. */
QBV_API QBV_Result QBV_GetEyebrowCurve(QBVHandle *handle, QBVCurve *first, QBVCurve *second);
QBV_API QBV_Result QBV_GetCheekCurve(QBVHandle *handle, QBVCurve *curve);
/* Outer and inner lip contours of the current lip mode, in pixels; -4 for a lip mode other
 * than 2 and 3. The float form holds the same contours in fixed point with 15 fraction bits. */
QBV_API QBV_Result QBV_GetLipCurve(QBVHandle *handle, QBVCurve *outer, QBVCurve *inner);
QBV_API QBV_Result QBV_GetFloatLipCurve(QBVHandle *handle, QBVCurve *outer, QBVCurve *inner);

/* Lip points of `mode` (3: outer 7 and inner 7; 2: four outer and two inner key points) as lists
 * into the handle's copy, whatever the lip mode. -2 null argument, -4 another mode. */
QBV_API QBV_Result QBV_GetLipKeyPts(QBVHandle *handle, QBVPointList *first, QBVPointList *second, int32_t mode);
/* Sets the lip mode (2 or 3, else -4) and fills the caller's two lists (counts 7 and 7, or 4 and
 * 2, else -4) with the handle's lip points of that mode. A change of mode drops every lip curve
 * and mask. -2 null argument. */
QBV_API QBV_Result QBV_SetLipKeyPts(QBVHandle *handle, QBVPointList *first, QBVPointList *second, int32_t mode);
/* With 95 points, moves the lower eyelid points (P48, P60) of the caller's array down along
 * the perpendicular of each eye's corner line; other counts change nothing. Always 0. */
QBV_API QBV_Result QBV_AutoTuneOutlinePts(void *unused, QBVPoint *points, int32_t count);

/* Lip and mouth masks of the current lip mode, built on first request and cached in the handle
 * (the record points into the handle: do not free it). Mode 3 fills the lip contours, mode 2 warps
 * the lip model (kind 10) onto the six key points; the mouth mask keeps the opening closed. The
 * record (possibly empty) is copied to `mask` whatever the result. -2 null handle; -1203 no lip
 * points; -1506 mode 2 without a usable lip model; -1202; -201. */
QBV_API QBV_Result QBV_GetLipMask(QBVHandle *handle, QBVAreaMask *mask);
QBV_API QBV_Result QBV_GetMouthMask(QBVHandle *handle, QBVAreaMask *mask);

/* Lipstick: a white gloss highlight (gloss model, kind 15) and then the lipstick colour through
 * the lip mask, in place on `image` (API format code). `reserved1` and `reserved2` are ignored.
 * Only the lip mask's rectangle of the image changes. 0 without touching anything when the
 * lipstick, gloss and smoothing levels are all below 1. -2 null handle or image; -1203 no lip
 * points; errors of the lip and gloss masks. */
QBV_API QBV_Result QBV_LipStick(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
/* Levels 0..100; colours 0x00BBGGRR. -2 null handle. */
QBV_API QBV_Result QBV_SetLipStickIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetLipGlossIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetLipSmoothIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetLipStickColor(QBVHandle *handle, uint32_t color);
/* The lip line's colour and level are stored; the lipstick does not draw a lip line. */
QBV_API QBV_Result QBV_SetLipLineColor(QBVHandle *handle, uint32_t color);
QBV_API QBV_Result QBV_SetLipLineIntensity(QBVHandle *handle, int32_t level);
/* Nonzero: the mode-3 lip mask keeps the opening and is reweighted by the image's colours. A
 * change drops the lip mask built before. */
QBV_API QBV_Result QBV_EnableAdaptiveLipMask(QBVHandle *handle, int32_t enable);
/* Replaces the handle's lip mask by a copy of `mask`; the same data as stored changes nothing.
 * -2 null handle or mask; -201 (the handle then has no lip mask and builds one when needed). */
QBV_API QBV_Result QBV_SetLipMask(QBVHandle *handle, const QBVAreaMask *mask);
/* Stores a lip model (API format code; pixels and points stay the caller's) and drops the lip
 * mask. -2 null handle or model; -1203 no lip points; -1202 in lip mode 3 or for a model whose
 * point count is not 6. */
QBV_API QBV_Result QBV_SetLipModel(QBVHandle *handle, const QBVModel *model);
/* The image rectangle the lip model covers on the face. -2; -1203; -1506 no lip model; -1202. */
QBV_API QBV_Result QBV_GetLipArea(QBVHandle *handle, QBVRect *area);

/* ---- Eyes: masks, lid fix and rectangle drawing ---- */

/* The two eye masks, built on first request by warping the eye model (kind 14) onto each eye's
 * four points and cached until those points change; a new eye model in QBV_SetModelData drops
 * them too. Null outputs are skipped; the records point into the handle (do not free them).
 * -2 null handle; -1203 no eye points; -1504 no eye model; -1202 an eye model without four
 * points; -1502 one that is not a one-plane picture; -201. */
#if defined(QBV_BUILD_LUMETTA) && QBV_BUILD_LUMETTA
/* The program's build: builds the eyes asked for (out pointer given) as masks of `kind`:
 * QBV_EYEMASK_NONE leaves a mask empty, QBV_EYEMASK_PICTURE warps the built-in eye picture,
 * QBV_EYEMASK_CONTOUR fills the eye contour. A mask of another kind is rebuilt. */
enum { QBV_EYEMASK_NONE = 0, QBV_EYEMASK_PICTURE = 1, QBV_EYEMASK_CONTOUR = 2 };
QBV_API QBV_Result QBV_GetEyeMask(QBVHandle *handle, QBVAreaMask *first, QBVAreaMask *second, int32_t kind);
#else
QBV_API QBV_Result QBV_GetEyeMask(QBVHandle *handle, QBVAreaMask *first, QBVAreaMask *second);
#endif
/* Evens out the luma along both upper lids of `image` (API format code) in place. -2 null handle
 * or image; -1202 when a lid's band reaches outside the image (that eye is left unchanged);
 * -201. */
QBV_API QBV_Result QBV_AutoEyeLineFix(QBVHandle *handle, const QBVImage *image);
/* Draws the rectangle's border (bands 2 * half_width + 1 wide, clipped) in `color`, the
 * layout's colour word, into the caller's pixels. A null image does nothing. */
QBV_API void QBV_DrawRect(const QBVImage *image, QBVRect rect, int32_t half_width, uint32_t color);

/* ---- Blush (model kind 0: one to four mask planes, three cheek key points) ---- */

/* Multiplies the blush colours into both cheeks of `image` (API format code), keeping off the
 * eye masks. `reserved1` and `reserved2` are ignored. 0 without touching anything when every
 * level is below 1. -2 null handle or image; -1507 colour count and model planes differ; -1506
 * no blush model; -1202 a model without three points; -1502 a model of the wrong format; -201;
 * errors of the eye masks. */
QBV_API QBV_Result QBV_Blush(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
/* Levels 0..100 (clamped when painting); colours 0x00BBGGRR. The single setter writes all four
 * levels and leaves the count. Multi setters take 1 to 4 entries and set the count (-1507 for
 * another count; nothing changes then). -2 null handle or list. */
QBV_API QBV_Result QBV_SetBlushIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetBlushMultiIntensity(QBVHandle *handle, const int32_t *levels, int32_t count);
QBV_API QBV_Result QBV_SetBlushMultiColor(QBVHandle *handle, const uint32_t *colors, int32_t count);
/* Stores the model (API format code; pixels and points stay the caller's). -2 null argument. */
QBV_API QBV_Result QBV_SetBlushModel(QBVHandle *handle, const QBVModel *model);
/* The image rectangles the placed blush model covers on each cheek. -2 null argument; -1505 no
 * model or one without three points. */
QBV_API QBV_Result QBV_GetBlushArea(QBVHandle *handle, QBVRect *first, QBVRect *second);

/* ---- Eye line (models kinds 5 and 6) and eye lashes (kinds 3 and 4) ---- */

/* Multiplies the liner colour through the upper liner model placed on both eyes, then, when
 * switched on, the lower one. 0 without touching anything for a level of 0 or less. -2 null
 * handle or image; -1203 no eye points; -1506 no model; -1202 a model without three points;
 * -1502 one that is not a one-plane picture; -201. An upper liner drawn before a lower-liner
 * failure stays. */
QBV_API QBV_Result QBV_EyeLine(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
QBV_API QBV_Result QBV_SetEyeLineIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetEyeLineColor(QBVHandle *handle, uint32_t color);
QBV_API QBV_Result QBV_EnableLowerEyeLine(QBVHandle *handle, int32_t enable);
QBV_API QBV_Result QBV_SetUpperEyeLineModel(QBVHandle *handle, const QBVModel *model);
QBV_API QBV_Result QBV_SetLowerEyeLineModel(QBVHandle *handle, const QBVModel *model);
/* The rectangles the placed upper and lower liners cover on each eye (the lower one whether or
 * not it is switched on). -2; -1203; -1505 for an upper model or empty slot without three points
 * (nothing written) and for such a lower model (the upper rectangles are written). */
QBV_API QBV_Result QBV_GetEyeLineArea(QBVHandle *handle, QBVRect *first, QBVRect *second);

/* The same for lashes: the lash colour multiplied through the inverted lash pictures. */
QBV_API QBV_Result QBV_EyeLash(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
QBV_API QBV_Result QBV_SetLashIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetEyeLashColor(QBVHandle *handle, uint32_t color);
QBV_API QBV_Result QBV_EnableLowerEyeLash(QBVHandle *handle, int32_t enable);
QBV_API QBV_Result QBV_SetUpperEyeLashModel(QBVHandle *handle, const QBVModel *model);
QBV_API QBV_Result QBV_SetLowerEyeLashModel(QBVHandle *handle, const QBVModel *model);
/* -2; -1203; -1202 for an upper model or empty slot without three points (nothing written);
 * -1505 for such a lower model (the upper rectangles are written). */
QBV_API QBV_Result QBV_GetEyeLashArea(QBVHandle *handle, QBVRect *first, QBVRect *second);

/* ---- Eyebrow (model kind 13: a Gray left brow, dark on light, three key points) ---- */

/* Reshapes and tints both brows: the model is placed on each brow's ends, bent along the brow,
 * the real brow is thinned where it reaches outside the model (only brightening), and the colour
 * is multiplied in through the placed model at the thickness (0..256). A brow whose reference
 * point falls outside the image gets the colour without the thinning. 0 without touching
 * anything when level and thickness are below 1. -2 null handle or image; -1203 no brow or eye
 * points; -1506 no model; -1202 a model without three points; -1502 not Gray; -201. */
QBV_API QBV_Result QBV_Eyebrow(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
QBV_API QBV_Result QBV_SetEyebrowIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetEyebrowThickness(QBVHandle *handle, int32_t thickness);
QBV_API QBV_Result QBV_SetEyeBrowColor(QBVHandle *handle, uint32_t color);
QBV_API QBV_Result QBV_SetEyeBrowModel(QBVHandle *handle, const QBVModel *model);
/* The brows' three points (start, middle, end) into the caller's lists of at least 3 points;
 * counts become 3. -2 null arguments; -1203 no brow points. */
QBV_API QBV_Result QBV_GetInputEyebrowPts(QBVHandle *handle, QBVPointList *first, QBVPointList *second);
/* Replaces the brows' points; both lists must hold exactly 3 (-2 otherwise, nothing copied). */
QBV_API QBV_Result QBV_SetInputEyebrowPts(QBVHandle *handle, const QBVPointList *first, const QBVPointList *second);
/* Builds both placed brow masks afresh (records into the handle, valid until the next call).
 * -2 null arguments; -1203 no brow points; the model's errors. */
QBV_API QBV_Result QBV_GetEyebrowMask(QBVHandle *handle, QBVAreaMask *first, QBVAreaMask *second);

/* ---- Eye shadow (kind 7), sparkle (kind 9) and glitter (kind 8) ---- */

/* Shades one layer per shadow-model plane around both eyes, then adds the sparkle and the glitter
 * in white. A model is needed only where its level paints: the shadow model for shadow or
 * sparkle levels, the sparkle model for sparkle levels, the glitter model for the glitter level
 * (-1506 otherwise). Shadow and glitter pictures must be plain planes whose pitch equals their
 * width (-101). 0 without touching anything when every level is below 1. -2; -1203 no eye
 * points; -1202; -1502 a sparkle model that is not Gray; -201; errors of the eye masks. */
QBV_API QBV_Result QBV_EyeShadow(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
QBV_API QBV_Result QBV_SetEyeShadowIntensity(QBVHandle *handle, int32_t level);
/* 1 to 4 entries (-1507 otherwise, nothing changes); each sets the layer count. */
QBV_API QBV_Result QBV_SetEyeShadowMultiIntensity(QBVHandle *handle, const int32_t *levels, int32_t count);
QBV_API QBV_Result QBV_SetEyeSparkleMultiIntensity(QBVHandle *handle, const int32_t *levels, int32_t count);
QBV_API QBV_Result QBV_SetEyeShadowMultiColor(QBVHandle *handle, const uint32_t *colors, int32_t count);
QBV_API QBV_Result QBV_SetEyeGlitterIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetEyeShadowModel(QBVHandle *handle, const QBVModel *model);
QBV_API QBV_Result QBV_SetEyeSparkleModel(QBVHandle *handle, const QBVModel *model);
QBV_API QBV_Result QBV_SetEyeGlitterModel(QBVHandle *handle, const QBVModel *model);
/* The rectangles of a two-point shadow model placed on each eye's corners. -2; -1203; -1202 for
 * a model without exactly two points. */
QBV_API QBV_Result QBV_GetEyeShadowArea(QBVHandle *handle, QBVRect *first, QBVRect *second);

/* ---- Lip tattoo (kind 11: a BGR picture with the six lip key points) ---- */

/* Lays the tattoo over the lips by hard light (mid grey changes nothing). Only YUV layouts are
 * painted: another face image is refused with -101 and left as it is. 0 without touching
 * anything for a level of 0 or less. -2; -1203 no lip points; -1506 no model; -1202 a model
 * without six points; -1502 a model that is not BGR; -201; errors of the lip mask. */
QBV_API QBV_Result QBV_LipTattoos(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
QBV_API QBV_Result QBV_SetLipTattoosIntensity(QBVHandle *handle, int32_t level);
/* -2 null argument; -1203 no lip points. */
QBV_API QBV_Result QBV_SetLipTattoosModel(QBVHandle *handle, const QBVModel *model);

/* ---- Iris detection and iris masks ---- */

/* Finds both iris circles of the set image inside the eye regions around the two eye
 * rectangles' centres (or takes the circles given by QBV_SetInputIrisCircle), builds the eye data
 * and, for detected circles, the iris masks, and writes both circles in image pixels to the
 * non-null outputs. Once the eye rectangles and the image pass the first checks the outputs are
 * always written, also with an error: the stored circles, or circles at the rectangle centres.
 * -2 null handle or no image; -1401 an empty eye rectangle (outputs untouched); -1404 circles
 * that fail the validity tests; -1405 no iris found; -1406 an eye region without contrast or an
 * image outside the YUV layouts; -1408 an eye region outside the image; -201; errors of the eye
 * masks. */
QBV_API QBV_Result QBV_IrisDetect(QBVHandle *handle, QBVIrisCircle *first, QBVIrisCircle *second);
/* Replaces both eye rectangles (image pixels); a change drops the eye data, the detected circles
 * and the iris masks. -2 null argument. */
QBV_API QBV_Result QBV_SetInputEyeRect(QBVHandle *handle, const QBVRect *first, const QBVRect *second);
/* Gives both circles (image pixels): detection then takes them as they are and builds no masks.
 * A null circle or a radius of 0 forgets the circles. Different circles drop the iris masks.
 * -2 null handle; -201. */
QBV_API QBV_Result QBV_SetInputIrisCircle(QBVHandle *handle, const QBVIrisCircle *first, const QBVIrisCircle *second);
/* Makes sure both iris masks exist (detecting first) and copies their data pointer and rect into
 * the non-null outputs; the data stays the handle's. -2; -201; the codes of QBV_IrisDetect. */
QBV_API QBV_Result QBV_IrisMaskDetect(QBVHandle *handle, QBVIrisMask *first, QBVIrisMask *second);
/* Replaces both masks by copies of the caller's (rows padded to 4 bytes). -2 for a null argument,
 * null data or a rect that is empty or larger than 16 MB; -201 (an earlier mask stays replaced). */
QBV_API QBV_Result QBV_SetInputIrisMask(QBVHandle *handle, const QBVIrisMask *first, const QBVIrisMask *second);

/* ---- Iris colour (kind 2: a Gray texture, dark where the tint shows) and contact lens
 * (kind 1: a BGR texture) ---- */

/* Lifts the iris contrast and tints both irises through the iris masks, in place on `image` (API
 * format code); reserved words are ignored. 0 without touching anything for a level of 0 or
 * less. -2; -1506 no model; -1501 a model that is not Gray; -101 an image outside the YUV
 * layouts (after nothing is painted); the codes of QBV_IrisMaskDetect. */
QBV_API QBV_Result QBV_IrisColor(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
/* Lays the lens texture over both irises. 0 without touching anything below level 2. -2; -1506;
 * -1501 a model without three channels; the codes of QBV_IrisMaskDetect. */
QBV_API QBV_Result QBV_ContactLen(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
/* Levels 0..100; the colour 0x00BBGGRR. -2 null handle. */
QBV_API QBV_Result QBV_SetIrisColor(QBVHandle *handle, uint32_t color);
QBV_API QBV_Result QBV_SetIrisIntensity(QBVHandle *handle, int32_t level);
QBV_API QBV_Result QBV_SetContactLenIntensity(QBVHandle *handle, int32_t level);
/* Store the model (API format code; pixels stay the caller's). Lens mode 0 fades the lens luma
 * toward the centre; any other lays the lens colour on plainly. -2 null argument. */
QBV_API QBV_Result QBV_SetIrisModel(QBVHandle *handle, const QBVModel *model);
QBV_API QBV_Result QBV_SetLenModel(QBVHandle *handle, const QBVModel *model, int32_t mode);

/* ---- Catch light (kind 12: a Gray shape, 255 full, width a multiple of 4) ---- */

/* Paints a white highlight into both irises through the iris masks, in place on `image` (API
 * format code), first smoothing away small bright reflections it touches; it starts from the
 * positions of QBV_SetCatchLightPos or QBV_GetCatchLightPos when those were set. 0 without
 * touching anything for a level of 0 or less (the iris detector does not run). -2; -1506 no shape;
 * -1502 a shape that is not Gray; -1409 a shape that is empty or turns into nothing; -201; the
 * codes of QBV_IrisMaskDetect. */
QBV_API QBV_Result QBV_CatchLight(QBVHandle *handle, const QBVImage *image, int32_t reserved1, int32_t reserved2);
/* Level 0..100. -2 null handle. */
QBV_API QBV_Result QBV_SetLightIntensity(QBVHandle *handle, int32_t level);
/* Stores the shape (API format code; pixels stay the caller's). -2 null argument. */
QBV_API QBV_Result QBV_SetLightShape(QBVHandle *handle, const QBVModel *model);
/* Searches the highlight positions afresh (mask coordinates of iris detection), keeps them for
 * later QBV_CatchLight calls and copies them to the non-null outputs. -2; -201; the codes of
 * QBV_IrisMaskDetect. */
QBV_API QBV_Result QBV_GetCatchLightPos(QBVHandle *handle, QBVPoint *first, QBVPoint *second);
/* Keeps the caller's positions (mask coordinates) for later QBV_CatchLight calls. -2; -201. */
QBV_API QBV_Result QBV_SetCatchLightPos(QBVHandle *handle, QBVPoint first, QBVPoint second);

/* The engine's constant version record. */
QBV_API const QCF_Version *QBV_GetCommonVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* OVANTIS_BELVANE_H */
