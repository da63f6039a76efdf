// Iris detection, iris masks and the iris effects: the mask coordinates of one face (the image
// turned by the eye roll about its origin and scaled by the eye zoom), the per-eye records and
// the sample access the iris code shares. Internal to the engine and its tests; never installed.
#ifndef OVANTIS_QBV_IRIS_H
#define OVANTIS_QBV_IRIS_H

#include <stdint.h>

#include "qbv_internal.h"

// Results of iris detection.
enum : int32_t {
  QBV_ERR_EYE_RECT = -1401,      // an eye rectangle is empty
  QBV_ERR_IRIS_INVALID = -1404,  // circles found, but a validity test failed
  QBV_ERR_NO_IRIS = -1405,       // no candidate strong enough, or a circle that misses its eye data
  QBV_ERR_EYE_CONTRAST = -1406,  // an eye region without contrast, or not a YUV layout
  QBV_ERR_EYE_REGION = -1408,    // an eye region that is empty or leaves the image
  QBV_ERR_SHAPE_SIZE = -1409,    // a catch-light shape narrower or lower than one pixel
};

// ---- Frame and coordinate maps (qbv_iris_detect.cpp). Products are 64-bit, so images of any
// size map correctly.
float GetEyeRoll(QBVPoint c0, QBVPoint c1);
int32_t GetEyeZoom(QBVPoint c0, QBVPoint c1);
// The frame of two eye centres in image coordinates.
QBVIrisFrame qbvIrisFrameOf(QBVPoint c0, QBVPoint c1);
void _AdjustEyeRect(QBVPoint c0, QBVPoint c1, QBVRect *first, QBVRect *second);
QBVPoint Pos_Img2Mask(int32_t x, int32_t y, const QBVIrisFrame *frame);
QBVPoint Pos_Mask2Img(int32_t x, int32_t y, const QBVIrisFrame *frame);
// The pair path of the loaders: a truncating scale, then the rounding turn.
QBVPoint qbvPosMask2ImgPair(int32_t x, int32_t y, const QBVIrisFrame *frame);
void Rect_Img2Mask(QBVRect *out, const QBVRect *rect, const QBVIrisFrame *frame);
void Rect_Mask2Img(QBVRect *out, const QBVRect *rect, const QBVIrisFrame *frame);

// ---- Sample access. The six layouts with their own loaders and recolouring members.
bool qbvIrisFastLayout(uint32_t format);
inline bool qbvIsYuvFamily(uint32_t format) { return (format & 0xF00000u) == 0x200000u; }
// The luma byte of pixel (x, y), and the chroma bytes it shares, for a fast layout; the caller
// keeps (x, y) inside the image.
uint8_t *qbvIrisLuma(const QBVImage *image, int32_t x, int32_t y);
void qbvIrisChroma(const QBVImage *image, int32_t x, int32_t y, uint8_t **u, uint8_t **v);
// Y, U and V of pixel (x, y), each with its own chroma, for any YUV-family layout (through the
// pixel getter for the others). The point is clamped to the image.
void qbvIrisSample(const QBVImage *image, int32_t x, int32_t y, int32_t *Y, int32_t *U, int32_t *V);

// ---- Eye data and detection (qbv_iris_detect.cpp).
int32_t _CreateSingleEyeData(MMemMgrHandle pool, const QBVImage *image, QBVRect region, const QBVAreaMask *eye_mask,
                             QBVEyeData *eye, const QBVIrisFrame *frame);
int32_t CreateBothEyeData(MMemMgrHandle pool, QBVEyeData *pair, const QBVImage *image, const QBVAreaMask eye_mask[2],
                          QBVPoint c0, QBVPoint c1, const QBVIrisFrame *frame);
void SetMinMaxRadius(const QBVRect *first, const QBVRect *second, int32_t *r_min, int32_t *r_max);
// A segment added with saturation into an 8-bit plane.
void _DrawSegment(uint8_t *plane, int32_t pitch, QBVPoint p0, QBVPoint p1, int32_t value);
// How clearly the ring score picked its radius: the winning candidate's sums over its radii.
struct QBVRingScore {
  int64_t peak = 0, total = 0;
  int32_t radii = 0;
};
// A ring is strong when its table spans at least 5 radii and its peak is at least twice the
// table's mean.
bool qbvRingIsStrong(const QBVRingScore &ring);
int32_t _DetectSingleIris(MMemMgrHandle pool, const QBVEyeData *eye, int32_t r_min, int32_t r_max,
                          QBVIrisCircle *circle, QBVRingScore *ring = nullptr);
int32_t DetectBothIris(MMemMgrHandle pool, const QBVEyeData *pair, QBVIrisCircle *circles,
                       QBVRingScore *rings = nullptr);
// The radius of one found iris, checked against the radius e the eye's width gives (7/32 of it,
// an adult iris against its lid opening): the ring score's radius when it is at least e and,
// for a weak ring, at most a fifth more; else e (a ring below e mostly answers to the pupil or to
// lid edges inside the iris). Kept in [r_min, r_max]. A ring radius of 0 (no ring found) or an
// eye width below 1 leaves the ring radius as it is.
int32_t qbvCheckIrisRadius(int32_t ring_radius, bool strong, int32_t eye_width, int32_t r_min, int32_t r_max);
int32_t _IsDarkIris(const QBVEyeData *eye, const QBVIrisCircle *circle, const QBVIrisMask *mask);
int32_t _IsValidMask(const QBVIrisMask *mask, int32_t r);
int32_t _IsAllSkin(const QBVImage *image, const QBVIrisMask *mask, const QBVIrisFrame *frame);

// ---- Iris masks (qbv_iris_mask.cpp).
inline int32_t qbvIrisMaskWidth(const QBVIrisMask *m) { return m->rect.right - m->rect.left; }
inline int32_t qbvIrisMaskHeight(const QBVIrisMask *m) { return m->rect.bottom - m->rect.top; }
inline int32_t qbvIrisMaskPitch(const QBVIrisMask *m) { return qbvAlign4(qbvIrisMaskWidth(m)); }
// Value and weight of one eye data pixel (0x00RRGGBB) with image luma Y and chroma strength s.
void _GetIrisMaskVal(uint32_t rgb, int32_t Y, int32_t s, uint8_t *value, uint8_t *weight);
int32_t _CreateSingleIrisMask(MMemMgrHandle pool, const QBVImage *image, const QBVEyeData *eye,
                              const QBVIrisCircle *circle, QBVIrisMask *mask, const QBVIrisFrame *frame);
int32_t CreateBothIrisMask(MMemMgrHandle pool, const QBVImage *image, const QBVEyeData *eyes,
                           const QBVIrisCircle *circles, QBVIrisMask *masks, const QBVIrisFrame *frame);
int64_t _IrisSizeInMask(const uint8_t *data, int32_t pitch, int32_t width, int32_t height, const QBVIrisCircle *c);
int32_t UpdateBothIrisAndMask(MMemMgrHandle pool, QBVIrisMask *masks, QBVIrisCircle *circles);
// topRow, upperOutside, lowerOutside, bottomRow, total, halfSpan.
struct QBVEdgeInfo {
  int64_t topRow, upperOutside, lowerOutside, bottomRow, total, halfSpan;
};
void _GetEdgeInfo(QBVEdgeInfo *info, const QBVIrisMask *mask);
void _SmoothEdgeTop(QBVIrisMask *mask, int64_t a, int64_t budget, int64_t c);
void _SmoothEdgeBottom(QBVIrisMask *mask, int64_t budget, int64_t b, int64_t c);
// Steps 6 to 10 of the shaping for one mask with working radius r: clip, extremes, outline, lines,
// hollow fill.
int32_t _ShapeIrisMask(MMemMgrHandle pool, QBVIrisMask *mask, int32_t r);
int32_t PostProcessMask(MMemMgrHandle pool, const QBVIrisCircle *circles, QBVIrisMask *masks);
// Remakes both masks as the visible iris: the working circle's disc, full to its radius and fading
// to 0 over the margin p, times the eye opening of the eye data (feathered inside, 0 outside), in
// the circle's box grown by p, whose outer ring stays 0. colorIris is kept.
int32_t qbvCoverBothIris(MMemMgrHandle pool, const QBVEyeData *eyes, const QBVIrisCircle *circles, QBVIrisMask *masks);
int32_t ComputeLumWhiteBoth(const QBVImage *image, const QBVIrisMask *masks, const QBVIrisFrame *frame);
// The working circles (mask coordinates) of the handle's image circles.
void qbvIrisCirclesToMask(const QBVIrisCircle *in, QBVIrisCircle *out, const QBVIrisFrame *frame);

// ---- Iris colour and contact lens (qbv_iris_color.cpp).
// `opening`, when given, is the eye area mask of that eye (image coordinates): pixels where it is
// 0 are left alone, since a pixel maps to the mask point nearest to it, which may lie inside.
int32_t _EyeShine(MMemMgrHandle pool, QBVImage *image, const QBVIrisMask *mask, const QBVIrisFrame *frame,
                  const QBVAreaMask *opening = nullptr);
// `openings`, when given, are the two eye area masks (as for _EyeShine).
int32_t IrisColor(MMemMgrHandle pool, QBVImage *image, const QBVIrisMask *masks, const QBVIrisFrame *frame,
                  const QBVModel *model, uint32_t color, int32_t intensity, const QBVAreaMask *openings = nullptr);
int32_t ContactLens(MMemMgrHandle pool, QBVImage *image, const QBVIrisMask *masks, const QBVIrisFrame *frame,
                    const QBVModel *model, int32_t intensity, int32_t lens_mode, const QBVAreaMask *openings = nullptr);

// ---- Catch light (qbv_catch_light.cpp).
#if QBV_HAS_CATCH_LIGHT
int32_t _GetSizeInMask(const uint8_t *data, const QBVRect *rect, QBVPoint centre, int32_t w, int32_t h);
QBVPoint _GetFlashPos(const QBVImage *image, const QBVIrisMask *mask, const QBVIrisFrame *frame);
void _UpdataFlashPos(const QBVIrisMask *masks, QBVPoint *positions);
int32_t _CreateRolledMask(MMemMgrHandle pool, QBVAreaMask *out, const QBVAreaMask *in, int32_t sin, int32_t cos,
                          int32_t mode);
void _FillOneRow(QBVImage *image, int32_t y, int32_t x0, int32_t x1);
void _FillOneCol(QBVImage *image, int32_t x, int32_t y0, int32_t y1);
// The Gray shape S (rows of exactly W bytes) turned by the roll into a new mask; -1409 when the
// turned size is empty.
int32_t qbvTurnShape(MMemMgrHandle pool, const uint8_t *S, int32_t W, int32_t H, int32_t sin, int32_t cos,
                     QBVMask *out);
int32_t _RemoveOldHighlight(MMemMgrHandle pool, QBVImage *image, const QBVIrisMask *mask, const QBVAreaMask *placed,
                            const QBVIrisFrame *frame);
int32_t CatchLightPos(MMemMgrHandle pool, const QBVImage *image, const QBVIrisMask *masks, const QBVIrisFrame *frame,
                      QBVPoint *positions);
int32_t CatchLight(MMemMgrHandle pool, QBVImage *image, const QBVIrisMask *masks, const QBVIrisFrame *frame,
                   const QBVPoint *positions, const QBVModel *shape, int32_t level);
#endif

#endif  // OVANTIS_QBV_IRIS_H
