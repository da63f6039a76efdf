// The foundation engine: tints the skin of the faces toward one colour, luminance and chroma,
// with a strength that grows with the level and fades at the skin's edge; its skin mask (the
// seed mask's twins with a growth that fades far from the face centre, and a per-face crop
// builder), the colour blend in strips and its block transfer.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "retouch_engine.h"
#include "vs31_img.h"
#include "vs31_mask.h"
#include "vs31_pyramid.h"
#include "vs31_seeds.h"

struct QfnEngine;
typedef QfnEngine *QFN_Handle;

// Level 0, colour 0xABD7EF (red in bits 0-7, green 8-15, blue 16-23), mode flag clear. Writes the
// handle (null on failure) and returns 0 or -201.
int32_t QFN_Create(MMemMgrHandle pool, QFN_Handle *handle);
void QFN_Release(QFN_Handle handle);
// The previous level; -1 for a null handle.
int32_t QFN_SetLevel(QFN_Handle handle, int32_t level);
// Flag = any of bits 4-7 of the mode's low byte; the colour is kept as given. 0, or -1.
int32_t QFN_SetModeAndColor(QFN_Handle handle, int32_t mode, uint32_t colour);
void QFN_SetReserved(QFN_Handle handle, int32_t value);
// Tints the skin of faces.rects[0 .. count) from src into dst (same size and format; the
// pipeline passes one record). 0 (also when a face has no skin seeds), -2 null handle or
// mismatching images, -101 a layout the colour step cannot blend (codes other than 2, 3, 4, 8,
// 12, 13), -201, or a kit error.
int32_t QFN_Process(QFN_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst);
// The strength that the last QFN_Process used: level^2 / 250 + 20.
int32_t qfnStrength(QFN_Handle handle);

// The parts, for tests.
// The mask's reduction: 2, doubled while (w / s) (h / s) > 262,144.
int32_t qfnReductionFactor(int32_t width, int32_t height);
// qsmReduceImage, and the RGB, BGR and RGB 5-6-5 sources converted to Y, U, V.
void qfnReduceImage(const VS31Img *src, VS31Img *dst, int32_t fx, int32_t fy);
// qsmGenerateSeeds, reading RGB, BGR and 5-6-5 images as Y, U, V.
int32_t qfnGenerateSeeds(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin);
// qsmGrowFromSeeds with squared radii a (horizontal) and b (vertical) around the face centre:
// accumulating, similarities past the limit fade; plain, V is cleared for every seed and
// nothing at or past the limit grows when a centre is given.
int32_t qfnGrowFromSeeds(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds, int32_t area,
                         const uint32_t *centre, uint32_t mean, int32_t a, int32_t b, int32_t variant);
int32_t qfnMaskFromFaceRectsEx(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                               int32_t fx, int32_t fy, VS31Mask *out);
// Grows each face's skin inside a crop of one and a half face sizes around it.
int32_t qfnMaskFromFaceCrops(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                             int32_t fx, int32_t fy, VS31Mask *out, int32_t seed_mode);
// The colour word as packed Y, U, V (Y in bits 16-23).
uint32_t qfnColourToYuv(uint32_t colour);
// Box filter over a zero-padded copy with 16-bit sums; writes only for destination code 16.
int32_t qfnSmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_code, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_code, int32_t width, int32_t height, int32_t r);
int32_t qfnSmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t k);
// One pixel's pull toward the target with t: p + ((p t / 256)(120 - |p - target|)(target - p)) / 32768.
void qfnBlendLumaPixels(uint8_t *pixels, int32_t pitch, int32_t target, int32_t t, int32_t block);
int32_t qfnBlendLuma(uint8_t *y, int32_t y_pitch, const uint8_t *mask, int32_t mask_pitch, int32_t width, int32_t height,
                     int32_t n, int32_t target, int32_t strength);
int32_t qfnBlendChroma(uint8_t *u, uint8_t *v, int32_t pitch, const uint8_t *mask, int32_t mask_pitch, int32_t width,
                       int32_t height, int32_t hs, int32_t vs, int32_t target_u, int32_t target_v, int32_t strength);
int32_t qfnColourBlend(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, VS31Mask *mask, uint32_t colour,
                       int32_t strength);
// The foundation's block transfer (its own table of layouts). Always 0.
int32_t qfnUpdateImgBlock(VS31ImgPyramid *iterator, const VS31Img *image, int32_t direction);
