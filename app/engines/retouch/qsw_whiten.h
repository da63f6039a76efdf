// The skin-whitening engine: brightens the luminance of the faces' skin over the whole image, in
// place, by a curve whose strength follows a reduced skin mask, the skin's measured brightness and
// the level. Chrominance never changes.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "retouch_engine.h"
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
// Whitens the skin of faces.rects[0 .. count) in place: dst must be src itself. 0 (also when a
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
// Every nonzero sample v of the tile becomes (256 a + (256 - a) v) >> 8, a = (v k) >> 8.
void qswBrightenTile(uint8_t *samples, int32_t pitch, int32_t k, int32_t rows, int32_t columns);
// Brightens a luminance block of block_width x block_height that covers the strip rectangle of
// `mask` (its rect) at factor f, with gain g and the level.
void qswWhitenBlock(uint8_t *luma, int32_t pitch, int32_t block_width, int32_t block_height, const VS31Mask *strip,
                    int32_t f, int32_t g, int32_t level);
// Smooths the mask, measures the gain and whitens dst strip by strip from src.
int32_t qswApply(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, VS31Mask *mask, int32_t level);
