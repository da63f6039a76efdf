// The skin-whitening engine: brightens the luminance of the faces' skin over the whole image, in
// place, by a curve whose strength follows a reduced skin mask, the skin's measured brightness and
// the level, and never lifts a face above its own neck. Chrominance never changes.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "qrt_conventions.h"
#include "vs31_mask.h"

struct QswEngine;
typedef QswEngine *QSW_Handle;

// Level 30, mode flag clear. 0, or -201 (the handle is then null).
int32_t QSW_Create(MMemMgrHandle pool, QSW_Handle *handle);
void QSW_Release(QSW_Handle handle);
// The previous level; -1 for a null handle.
int32_t QSW_SetLevel(QSW_Handle handle, int32_t level);
// 16 when the flag was set, else 0; -1 for a null handle. The flag becomes (value & 0xF0) != 0:
// set, the mask comes from the colour scan.
int32_t QSW_SetMode(QSW_Handle handle, int32_t value);
void QSW_SetReserved(QSW_Handle handle, int32_t value);
// Whitens the skin of the faces of `faces` in place: dst must be src itself. 0 (also when a
// face holds no skin and nothing changed), -200 null handle, -102 not in place, -101 a format
// code the engine does not translate, -201, or a kit error.
int32_t QSW_Process(QSW_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst);

// The parts, for tests.
// The mask's reduction: 2 when (w / 2) (h / 2) <= 65,536, else the smallest larger power of two
// that brings the product there.
int32_t qswReductionFactor(int32_t width, int32_t height);
// Gain from the luma histogram of the pixels whose mask value is 201 or more (`step` bytes between
// pixels). 256 without memory for the histogram.
int32_t qswSkinGain(MMemMgrHandle pool, const uint8_t *samples, int32_t pitch, const uint8_t *mask, int32_t mask_pitch,
                    int32_t width, int32_t height, int32_t step);
// The strength of gain g at a level: g x level / 50 under 12,850, else 256.
int32_t qswStrength(int32_t g, int32_t level);
// The brightening curve at tile strength k: (256 a + (256 - a) v) >> 8, a = (v k) >> 8; 0 stays 0.
int32_t qswCurve(int32_t v, int32_t k);
// The share (of 256) of strength s that a face of skin luma `face` keeps so that the curve at full
// mask weight lifts that luma by no more than `lift` (256: all of it).
int32_t qswCapForLift(int32_t face, int32_t lift, int32_t s);
// The lift of each face's luma (face[i], -1 unmeasured: lift 0) at strength s: the curve's at full
// mask weight, up to its neck's lit skin (neck[i]; -1, not measured: no lift); then, faces taken darkest
// first, a lighter face lifted no more than a darker one and a darker one never past a lighter
// one, so the faces' spread never grows. `order` holds `count` entries of work space.
void qswFaceLifts(const int32_t *face, const int32_t *neck, int32_t count, int32_t s, int32_t *order, int32_t *lift);
// Over a reduced three-channel image (Y, U, V bytes a pixel) and its mask: a face's skin luma (the
// median where the mask is 201 or more inside its rectangle's ellipse) and its neck's lit skin (the
// 90th percentile of the luma, from a tenth to three tenths of the rectangle's height below it and across its
// middle half, of the pixels whose chroma is within the growth's similarity of the face's mean
// chroma: 4 dV^2 + 2 dU^2 <= 191); -1 for a face without such skin and for a neck under an eighth of
// that band's part inside the image (or under 4 pixels). `rect` is in full-size pixels, f the reduction. 0 or -201.
int32_t qswFaceLevels(MMemMgrHandle pool, const uint8_t *yuv, int32_t pitch, const VS31Mask *mask, const VS31Rect &rect,
                      int32_t f, int32_t *face, int32_t *neck);
// Scales each mask pixel by the cap of its nearest face (qswFaceLifts, qswCapForLift at strength
// s): no face lifted above its own neck, the faces' spread never larger. 0 or -201.
int32_t qswBoundFaces(MMemMgrHandle pool, const uint8_t *yuv, int32_t pitch, VS31Mask *mask, const VS31Rect *rects,
                      int32_t count, int32_t f, int32_t s);
// Every nonzero sample v of the tile becomes (256 a + (256 - a) v) >> 8, a = (v k) >> 8.
void qswBrightenTile(uint8_t *samples, int32_t pitch, int32_t k, int32_t rows, int32_t columns);
// Brightens a luminance block of block_width x block_height that covers the strip rectangle of
// `mask` (its rect) at factor f, with gain g and the level.
void qswWhitenBlock(uint8_t *luma, int32_t pitch, int32_t block_width, int32_t block_height, const VS31Mask *strip,
                    int32_t f, int32_t g, int32_t level);
// Smooths the mask, measures the gain, bounds each face of `rects` by its neck and whitens dst
// strip by strip from src.
int32_t qswApply(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, VS31Mask *mask, int32_t level,
                 const VS31Rect *rects = nullptr, int32_t count = 0);
