// Eye masks, the lid skin fix, the multi-mask colour mix and the helpers the eye and cheek
// effects share. Internal to the engine and its tests; never installed.
#ifndef OVANTIS_QBV_EYE_H
#define OVANTIS_QBV_EYE_H

#include <stdint.h>

#include "qbv_internal.h"

// The eye model (Gray, four points: first corner, top, second corner, bottom) warped onto one
// eye's four points, upper half along the upper lid and lower half along the lower lid, then
// box-smoothed by the corner-to-top distance / 16 (at most 16). The second eye takes the model
// mirrored left to right. *mask stays empty when the warped rectangle is empty. 0; -1504 no
// model; -1202 a model without four points or degenerate points; -1502 not Gray; -201.
int32_t qbvCreateLeftEyeMask(MMemMgrHandle pool, const QBVPoint *eye, QBVAreaMask *mask, const QBVModel *model);
int32_t qbvCreateRightEyeMask(MMemMgrHandle pool, const QBVPoint *eye, QBVAreaMask *mask, const QBVModel *model);
// The model's first four key points into `out`; `out` is untouched without a usable model.
#if QBV_HAS_EYE_MODEL
int32_t qbvGetStandEye4Pts(QBVPoint *out, const QBVModel *model);
#else
// The program's built-in eye picture as a model (its pixels are read only).
QBVModel qbvBuiltinEyeModel();
#endif
// A closed eye contour filled and softened: 255 on and inside the contour, 1 outside, over the
// contour's box widened by w = min(2 or corner distance / 32, 8), box-smoothed with block 2w.
// -1 empty contour; -201; -1202 from the line drawing.
int32_t qbvCreateEyeMask(MMemMgrHandle pool, const QBVCurve *contour, int32_t upper_count, QBVAreaMask *mask);

// Pulls the luma of a soft band along the lid polyline toward the darkest luma near each pixel
// inside the band. Only the luma changes. 0 (also for a lid shorter than 32 pixels); -201;
// -1202 when the band reaches outside the image; the image is unchanged on every failure.
int32_t qbvFixEyeLineSkin(MMemMgrHandle pool, QBVImage *image, const QBVPoint *points, int32_t count);

// One to four mask planes, one colour each, multiplied over white into a BGR picture of the
// mask's size at the destination's origin. 0; -101 for a mask image that is not plain planes.
int32_t qbvMixBGRbyMultiMask(const QBVImage *mask, const uint32_t *colors, QBVImage *dst);

// ---------------------------------------------------------------------------------------------
// Helpers of the effects that place a Gray model picture on the face.

// The blush level curve of a level 0..100 (clamped): v * 128 / 100 up to 50, then up to 256.
int32_t qbvBlushLevel(int32_t level);
// Level 0..100 (clamped) on the 0..256 scale: level * 256 / 100.
int32_t qbvLevel256(int32_t level);
// The model's plane copied into a pool mask of its size (rows padded to 4 bytes). 0 or -201.
int32_t qbvCopyModelPlane(MMemMgrHandle pool, const QBVImage *model, int32_t plane, QBVMask *out);
// The part of `work` whose values differ from `ground`, widened by one pixel of ground on each
// side where the picture has one, as an area mask in model coordinates (an empty rectangle when
// every value equals the ground).
QBVAreaMask qbvCropModelMask(const QBVMask *work, uint8_t ground);
// Mirrors a cropped model mask left to right within a model of `width` columns, in place: the
// rows are reversed and the rectangle moves to its mirror image. Rows narrower than 2 stay.
void qbvMirrorModelMask(QBVAreaMask *mask, int32_t width);
// Key points mirrored within a model of `width` columns: x becomes width - 1 - x.
void qbvMirrorPoints(QBVPoint *points, int32_t count, int32_t width);
// The model mask placed on the face by the map p -> q into a new mask set to `fill`, as the
// three-point builder does, over the carried rectangle grown by two pixels on each side (left
// and top at least 0): neither rounding the carried corners nor the blend's even working
// rectangle cuts a column or row whose pixels map into the model. With QBV_WARP_REDUCE the model is smoothed by a centred box about as wide as the
// reduction factor (the first-to-last anchor distance of the model over that of the face; odd
// sizes, a border of `fill`) and then warped directly, so the anchors keep their exact places
// and a mirrored model lands mirrored. A placement wholly left of or above the image gives an
// empty mask. 0, -1202 degenerate points, -201.
int32_t qbvPlaceModelMask(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                          QBVAreaMask *dst, int32_t method, uint8_t fill);
// Every weight of `mask` lowered by the weight of `eye` under it, never below 0.
void qbvCutEyeFromMask(QBVAreaMask *mask, const QBVAreaMask *eye);
// The lower edge of a mask above an eye (points f: corners f[0], f[2], top f[1], bottom f[3])
// faded out toward the eye: with d the chamfer distance (3 a step, 4 a diagonal, within the
// mask's rectangle) to the nearest pixel the eye mask covers or the iris disc (radius + 1, when
// an iris circle is given) holds, and h the eye's height (max(|dx|, |dy|) from f[1] to f[3], at
// least 2), a weight is kept whole where d >= 3 (h / 6 + B), cleared where d <= 3 (h / 6), and
// scaled in between, B = max(3, h / 3). Nothing changes without an eye mask or iris. 0, -201.
int32_t qbvFeatherAboveEye(MMemMgrHandle pool, QBVAreaMask *mask, const QBVAreaMask *eye, const QBVPoint *f,
                           const QBVIrisCircle *iris = nullptr);

// ---------------------------------------------------------------------------------------------
// Eyebrow (qbv_eyebrow.cpp).

// For every pixel of the inclusive rectangle, the squared distance to a near curve point (D) and
// that point's index (I), by a +-2 search seeded from the left and upper neighbours.
void GetDistanceMatrix(const QBVCurve *curve, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t *D,
                       int32_t *I);
// 3 x 3 mean in place of the cells two away from the top and left and one from the bottom and
// right edges (a map shorter than 4 rows stays). 0 or -201.
int32_t AverFilter32(MMemMgrHandle pool, int32_t *map, int32_t width, int32_t height);
// The standard brow (inverted model, three points) placed on brow points b by its end points and
// bent so that its centre line follows the brow curve, then box-smoothed (block 5).
int32_t CreateEyebrowModel(MMemMgrHandle pool, const QBVAreaMask *standard, const QBVPoint *m, const QBVPoint *b,
                           QBVAreaMask *out);
int32_t qbvEyebrow(MMemMgrHandle pool, QBVImage *image, const QBVPoint *b0, const QBVPoint *b1, const QBVPoint *e0,
                   const QBVPoint *e1, const QBVModel *model, uint32_t color, int32_t intensity, int32_t thickness);
int32_t qbvCreateBothEyebrowMask(MMemMgrHandle pool, const QBVModel *model, const QBVPoint *b0, const QBVPoint *b1,
                                 QBVAreaMask *first, QBVAreaMask *second);

// ---------------------------------------------------------------------------------------------
// Eye shadow, sparkle and glitter (qbv_shadow.cpp).

// One Gray shadow layer with four points on both eyes at level 0..100 (shade 217 at 100), its
// values boosted by the sparkle grain at sparkle level s; its lower edge feathered off each eye
// and, when `irises` (two circles, first eye first) is given, off each iris.
int32_t qbvEyeShadow(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                     const QBVPoint *e0, const QBVPoint *e1, const QBVModel *model, uint32_t color, int32_t level,
                     const QBVImage *sparkle, int32_t s, const QBVIrisCircle *irises = nullptr);
int32_t qbvEyeShadow_ByChannel(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                               const QBVPoint *e0, const QBVPoint *e1, const QBVModel *model, const uint32_t *colors,
                               const int32_t *levels, const QBVImage *sparkle, const int32_t *sparkle_levels,
                               const QBVIrisCircle *irises = nullptr);
// The grain P (shadow-model size) turned in place into the highlight of the shadow planes and
// added in white at 128 on both eyes. -1202, -1502, -101 shadow not plain planes, -102 sizes.
int32_t qbvEyeSparkle(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                      const QBVPoint *e0, const QBVPoint *e1, const QBVModel *K, QBVImage *P, const int32_t *s);
int32_t qbvEyeGlitter(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                      const QBVPoint *e0, const QBVPoint *e1, const QBVModel *F, int32_t level);
// Per-pixel maximum of the glitter planes into `out` (Gray, the model's size). 0 or -101.
int32_t qbvMixEyeGlitterByMultiMask(const QBVModel *F, QBVImage *out);
int32_t qbvEyeShadowArea(const QBVPoint *e0, const QBVPoint *e1, const QBVModel *K, int32_t unused, QBVRect *first,
                         QBVRect *second);

// ---------------------------------------------------------------------------------------------
// Lip tattoo (qbv_tattoo.cpp): the tattoo on six lip points through lip mask M at level v.
int32_t qbvLipTattoos(MMemMgrHandle pool, QBVImage *image, const QBVPoint *six, const QBVModel *model,
                      const QBVAreaMask *M, int32_t v);

#endif  // OVANTIS_QBV_EYE_H
