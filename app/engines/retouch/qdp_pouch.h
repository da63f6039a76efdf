// The eye-bag removal engine: below each eye of the faces in its list it warps a fixed eye-bag
// template onto a region derived from the two eye corners and lifts the dark pouch there through
// a Laplacian pyramid of the region (the wiper).
#pragma once

#include <cstdint>

#include "mmem.h"
#include "retouch_engine.h"
#include "vs31_img.h"
#include "vs31_mask.h"

struct QdpEngine;
typedef QdpEngine *QDP_Handle;

// 0, or -201 (the out handle is not written).
int32_t QDP_Create(MMemMgrHandle pool, QDP_Handle *handle);
void QDP_Release(QDP_Handle handle);
// Keeps the two corners of each eye per face: points 39, 45, 51, 57 of 95; 0, 6, 12, 18 of 24;
// 0, 3, 4, 7 of 16. 0; -2 for a null handle or points or another count (no points are then held);
// -201.
int32_t QDP_SetFacePoints(QDP_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count);
// Removes the eye bags of the faces that have a point set and whose four points lie inside their
// rectangle; a different destination first receives a copy of the source. 0, -2 (null handle or
// image, no points held, a format code outside 0-10, 12, 13), or the first error of a face.
int32_t QDP_Process(QDP_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst,
                    int32_t reserved1, int32_t reserved2);

// The parts, for tests.
struct QdpPoint {
  int32_t x, y;
};
// The region below one eye: Q0, C1, Q1, C2 from the eye's corners a and b.
void qdpRegionPoints(QdpPoint a, QdpPoint b, QdpPoint out[4]);
// The work rectangle around the region points in an image of width x height.
VS31Rect qdpEyeRegionRect(const QdpPoint pts[4], int32_t width, int32_t height);
// Both eyes of one face: pts = first eye a, b, second eye a, b.
int32_t qdpPouchWiper(MMemMgrHandle pool, VS31Img *image, const QdpPoint pts[4]);
// Pyramid levels of a work rectangle: 3, 4 or 5 by the count of 8 x 8 cells.
int32_t qdpLevelCount(int32_t width, int32_t height);
int32_t qdpSingleWiper(MMemMgrHandle pool, VS31Img *image, VS31Rect rect, const QdpPoint region[4], int32_t first_eye);
// The eye-bag template (120 x 95, values 0 and 255), written into `out` (pitch 120).
void qdpTemplate(uint8_t out[120 * 95]);
// Warps `tmpl` (its rectangle) into `target` (its rectangle) by the affine map that sends the
// mask points to the template points; a pixel takes the bilinear template value when greater.
void qdpSetMaskByThreePts(const VS31Mask *tmpl, const QdpPoint tpts[3], const QdpPoint mpts[3], VS31Mask *target);
// Clears the pixels of the rectangle on the positive side of the line from A to B.
void qdpTrimMaskBy2Pt(uint8_t *data, int32_t pitch, VS31Rect rect, QdpPoint a, QdpPoint b);
// Mirrored k x k mean over the destination's rectangle widened by k, with the eroded core at
// 210. 0 or -201.
int32_t qdpFeatherMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t k);
// Pulls the block toward its 12 x 12 mean (gamma-lifted with the flag) by the resampled mask.
int32_t qdpRegionFill(MMemMgrHandle pool, uint8_t *block, int32_t width, int32_t height, int32_t pitch,
                      const VS31Mask *mask, int32_t gamma);
// 8-connected blobs of 255 in the rectangle: 4 pixels or fewer cleared, larger ones set to 128.
int32_t qdpFltBlob(MMemMgrHandle pool, VS31Mask *mask);
// Inside the weight mask's rectangle: d = low byte of (256 d + 128 - w d) >> 8 where selected.
void qdpDampDetail(int8_t *detail, int32_t pitch, const VS31Mask *weight, const VS31Mask *selection);
// The gamma curve floor(255 (i / 255)^g + 0.5) for g = 0.92 (0), 0.88 (1), 0.80 (2).
const uint8_t *qdpGammaCurve(int32_t which);
