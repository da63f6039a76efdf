// The shine-removal engine front: turns the level into the shine core's strength and runs the
// program's build of the core (a skin mask of its own from the face rectangle, then the skin
// engine's shine removal under it) face by face.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "qrt_conventions.h"
#include "vs31_img.h"
#include "vs31_mask.h"

struct QasEngine;
typedef QasEngine *QAS_Handle;

// Level 50. 0, or -201 (the handle is then null).
int32_t QAS_Create(MMemMgrHandle pool, QAS_Handle *handle);
void QAS_Release(QAS_Handle handle);
// The level held before; 0 for a null handle.
int32_t QAS_SetLevel(QAS_Handle handle, int32_t level);
// Copies src into dst, then removes the shine of the faces of `faces` in dst. 0, -2 (null
// handle or image, a code outside 0-8, 12, 13), or the first error of the core.
int32_t QAS_Process(QAS_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst);

// The core's strength for a level: (v x 30 + 25) / 50 up to 50, v - 20 above.
int32_t qasStrength(int32_t level);
// Clears the reduced mask (factor f) outside the face's ellipse: centred on the face rectangle
// {left, top, right, bottom}, its width the rectangle's, its height 1.4 times the rectangle's.
void qasBoundToFace(VS31Mask *mask, const int32_t *face_rect, int32_t f);
// The program's build of the shine core on one face rectangle {left, top, right, bottom}: the
// image reduced by the smallest power of two 2 or more that brings it to 262,144 pixels or fewer,
// a seed-grown skin mask of the face at that size held to the face's ellipse, and the shine
// removed under it. 0 (also for
// a face without skin seeds) or a negative code.
int32_t VS31FaceDereflect(MMemMgrHandle pool, VS31Img *image, const int32_t *face_rect, int32_t unused,
                          int32_t strength);
