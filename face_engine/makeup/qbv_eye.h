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
int32_t qbvGetStandEye4Pts(QBVPoint *out, const QBVModel *model);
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
// and a mirrored model lands mirrored.
// 0, -1202 degenerate points, -201.
int32_t qbvPlaceModelMask(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                          QBVAreaMask *dst, int32_t method, uint8_t fill);
// Every weight of `mask` lowered by the weight of `eye` under it, never below 0.
void qbvCutEyeFromMask(QBVAreaMask *mask, const QBVAreaMask *eye);

#endif  // OVANTIS_QBV_EYE_H
