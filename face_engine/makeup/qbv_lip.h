// Lip and mouth masks and the lipstick effect's helpers. Internal to the engine and its tests;
// never installed. The public getters and the effect are in belvane.h.
#ifndef OVANTIS_QBV_LIP_H
#define OVANTIS_QBV_LIP_H

#include <stdint.h>

#include "qbv_internal.h"

// Lip model and gloss model pixels: lips above 64; the mouth opening is filled through values
// below 128 from the zero pixel nearest the picture's centre.

// The area between an outer and an optional inner closed contour (coordinates `scale` times
// pixels): 255 between them, 0 outside the outer and inside the inner one; without an inner
// curve, 255 inside the outer one. -2 null outer curve or mask, -4 empty outer curve, -201.
int32_t qbvCreateLipMaskByCurve(MMemMgrHandle pool, const QBVCurve *outer, const QBVCurve *inner, int32_t scale,
                                QBVAreaMask *out);
// The lip model cut into lower lip, upper-lip halves and opening halves, each piece warped
// through its own triangle onto the six key points. -1506 without a model image, -1202 for a
// model whose point count is not 6, -1502 for one that is not Gray, -201, a warp's error.
int32_t qbvCreateLipMask(MMemMgrHandle pool, const QBVPoint *pts, QBVAreaMask *out, const QBVModel *model);
// The same warp of a lip outline picture with its own six points, for a lip line: no opening is
// filled or taken out, and cut pieces are not restored. -2 for a null or empty picture.
int32_t _CreateLipLineMask(MMemMgrHandle pool, const QBVPoint *pts, QBVAreaMask *out, const QBVMask *picture,
                           const QBVPoint *model_pts);
// The gloss mask's background step: every inner pixel of value 1 that sees a 0 before any value
// of mu or more in at least two of the four directions becomes 0 (in row order). 0, -201.
int32_t qbvClearOpenBackground(MMemMgrHandle pool, QBVAreaMask *mask, int32_t mu);
#if QBV_HAS_LIP_GLOSS_MODEL
// The bright part of the lips under the lip mask, shaped by the gloss model; level 0..256.
int32_t qbvCreateLipGlossMask(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *pts, const QBVAreaMask *lip,
                              int32_t level, const QBVModel *model, QBVAreaMask *out);
// What a gloss mask took from its inputs before reading the image, with copies of those inputs.
struct QBVGlossKeep {
  int32_t image_w, image_h;
  QBVPoint pts[6];
  QBVRect lip;  // the lip mask's rectangle; its values follow in `lip_values`, row after row
  uint32_t model_format;
  int32_t model_w, model_h;
  QBVPoint model_pts[6];
  QBVRect region;        // where the chosen pixels lie
  uint8_t *lip_values;   // W x H of `lip`
  uint8_t *model_values; // model_w x model_h
  uint8_t *chosen;       // over region: 1 where the lips and the gloss picture both reach 5
  int32_t reused;        // calls that took the chosen pixels from here
};
// The same mask, with *keep (null or a block of an earlier call) holding the pixels it chose
// before reading the image: the lip-mask values, points, model pixels and image size they came
// from, compared byte for byte, and where the lips and the gloss picture both reach 5. A call
// whose inputs equal the kept ones reads the image there only; any other makes and keeps its
// own (none when the pool is short). The mask is the same byte for byte either way. *reach
// (when not null) gets a rectangle outside which every value of the mask is 0.
int32_t qbvCreateLipGlossMaskKept(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *pts,
                                  const QBVAreaMask *lip, int32_t level, const QBVModel *model, QBVAreaMask *out,
                                  struct QBVGlossKeep **keep, QBVRect *reach);
void qbvGlossKeepRelease(MMemMgrHandle pool, struct QBVGlossKeep **keep);
// The part of a mask over reach, its edges widened to even image coordinates (pixel pairs and
// 2 x 2 blocks stay whole) and cut to the mask's rectangle.
QBVAreaMask qbvGlossBlendPart(const QBVAreaMask *mask, const QBVRect *reach);
// The gloss mask's seed fill: the 4-connected pixels around (x, y) below ref and not yet `fill`
// become `fill`, as qbvMaskFillBySeed with qbvfunIsLess does with the mask as its own source.
// 0, or -201 when its span stack cannot grow.
int32_t qbvFillBelowBySpans(MMemMgrHandle pool, QBVMask *mask, int32_t x, int32_t y, int32_t ref, uint8_t fill);
#endif

// Cutting tools of the piecewise warp; coordinates are those of the mask's rectangle.
// Clears the left-hand side of the direction a -> b; with `restore`, the disc on ab takes the
// reference's value again (the reference has the mask's rectangle and pitch).
void qbvTrimMaskBy2Pt(QBVAreaMask *mask, QBVPoint a, QBVPoint b, const QBVAreaMask *reference, int32_t restore);
// Row of the gap between upper and lower lip per column; false when no column shows one.
bool _MidLipLine(int32_t *line, const QBVAreaMask *mask, const QBVPoint *m);
QBVPoint _GetInnerLipSeed(const uint8_t *data, int32_t pitch, int32_t width, int32_t height);
void _LowerLip(QBVAreaMask *mask, const int32_t *line);
void _UpperLip(QBVAreaMask *mask, const int32_t *line);
// Depth-first fill of the dark outside of a drawn outline, up to the line's crest (every visited
// value v becomes 255 - v). Nothing is filled when work memory is short.
void _FillBackGround_255(MMemMgrHandle pool, QBVMask *mask, int32_t x, int32_t y);

#if QBV_OLD_LIPSTICK
// The built-in lip picture (120 x 100 Gray, six key points), used when no lip model is set.
QBVModel qbvBuiltinLipModel();
// The lip-line mask of the handle's key points (kept in the handle's mouth mask): the lip
// model's second plane when it is a two-plane picture, else the built-in picture. 0 or the warp's
// error.
int32_t qbvCreateLipLineMask(QBVHandle *h);
// Level 0..100 of the older lipstick and lip line as an intensity 0..256: v / 2 up to 50, then
// steeper to 256 (L(50) = 25, L(51) = 29, L(100) = 256). Levels outside are clamped.
int32_t qbvLipLevel(int32_t v);
// Gloss of the older build, without a gloss model: the brightest part of the lips' middle (the
// lip mask cut along the lines between the key points), level 0..256. Into a new area mask over
// the lip mask's rectangle (empty when there is nothing bright). 0, -201.
int32_t qbvOldLipGlossMask(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *pts, const QBVAreaMask *lip,
                           int32_t level, QBVAreaMask *out);
#endif

// Six key points from the lip points of the current mode. 0, -4 another mode.
int32_t qbvTuneLipPtsToSix(const QBVPoint *lip_pts, const QBVPoint *key_pts, int32_t mode, const QBVPoint *outer,
                           int32_t outer_count, const QBVPoint *inner, int32_t inner_count, QBVPoint *out);
// The image rectangle the lip model covers when placed on the six points. -1506, -1202.
int32_t qbvLipArea(const QBVPoint *pts, const QBVModel *model, QBVRect *out);

// The lip mask with the mouth opening cleared: when the inner top point (six[4]) and the inner
// bottom point (six[5]) stand at least 2 pixels apart across the corner line, every pixel whose
// centre lies inside the inner lip curve through six[0], six[4], six[2], six[5] gets weight 0 in a
// copy taken from the pool (*copy, freed by the caller with MMemFree; *out views it). A closed
// mouth leaves *out = lip and *copy null. 0, -201, or the curve's error.
int32_t qbvLipOffOpening(MMemMgrHandle pool, const QBVAreaMask *lip, const QBVPoint *six, QBVAreaMask *out,
                         uint8_t **copy);

// Lipstick on the photo's own lip pixels. Lips whose redness (the 75th percentile of Cr - 128
// over the mask's pixels of weight 128 or more) is under this are not told apart by colour.
constexpr int32_t kQbvLipMinRed = 8;
// Redness per luma, (Cr - 128) x 256 / luma, is counted up to this (larger values in the last bin).
constexpr int32_t kQbvLipRatioBins = 1024;
// Above the lips' luma, a redness (Cr - 128) under the first is taken wholly per luma, one of the
// second or more as it is.
constexpr int32_t kQbvLipGreyRed = 16, kQbvLipPaleRed = 28;
// The weight 0..256 of a pixel of luma y and Cr v against the lips' luma and redness (Cr - 128):
// its redness in 256ths of the lips' ramps to full from 90 to 154 (at the lips' luma; from 167 to
// 231 half way to white, between in proportion), times its luma ramping to full from 45 % to 70 %
// of the lips'.
int32_t qbvLipPixelWeight(int32_t y, int32_t v, int32_t lip_y, int32_t lip_red);
// The lipstick's mask kept to the photo's own lip pixels: each weight of `paint` (its outer
// bound) times qbvLipPixelWeight against the lips (the luma median of the well covered pixels
// at or above that 75th percentile), the weights box-averaged over a 64th of the mask's width
// (at least 1) each side, across then down, and kept at or under the pixel's own. Into a copy from the pool (*copy, freed by the
// caller with MMemFree; *out views it). Images outside the YUV family, masks narrower than 4 or
// lower than 2 pixels, or with fewer than 16 well covered pixels on the image leave *out = paint
// and *copy null. 0 or -201.
int32_t qbvLipOnLipPixels(MMemMgrHandle pool, const QBVImage *image, const QBVAreaMask *paint, QBVAreaMask *out,
                          uint8_t **copy);

// The gloss's area: the lips on their own pixels (`on_lips`, from qbvLipOnLipPixels over `paint`'s
// rectangle) closed by the largest, then the smallest weight within a 24th of the width (at least 1)
// each side, across then down: a lip's highlight, told from the lips like a tooth, is taken back; a
// band of teeth is not. Each pixel gets paint x min(256, 2 x closed) / 256 (truncated): the outer
// bound's weight from half weight up. Into a copy from the pool (*copy, freed by
// the caller with MMemFree; *out views it). `on_lips` without data of its own (the mask left as it
// was) leaves *out = paint and *copy null. 0 or -201.
int32_t qbvLipGlossArea(MMemMgrHandle pool, const QBVAreaMask *paint, const QBVAreaMask *on_lips, QBVAreaMask *out,
                        uint8_t **copy);

#endif  // OVANTIS_QBV_LIP_H
