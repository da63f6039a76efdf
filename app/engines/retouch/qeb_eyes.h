// The eye-brightening engine: one centre per eye from the face's points, the face's orientation
// from the two centres, and the skin engine's eye-brightening core per face.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "retouch_engine.h"

struct QebEngine;
typedef QebEngine *QEB_Handle;

// Level 50. 0, or -201 (the out handle is then not written).
int32_t QEB_Create(MMemMgrHandle pool, QEB_Handle *handle);
void QEB_Release(QEB_Handle handle);
// 0; -2 for a null handle.
int32_t QEB_SetLevel(QEB_Handle handle, int32_t level);
// Eye centres: the rounded means of points 39, 42, 45, 48 and 51, 54, 57, 60 of 95, or of points
// 0, 3 and 4, 7 of 16. 0; -2 for a null handle or points or another count (no centres are then
// held); -201.
int32_t QEB_SetFacePoints(QEB_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count);
// Brightens the eyes of each face in place (dst must be src). 0 (also when the core has nothing
// to do for a face), -2, or the first other error of the core.
int32_t QEB_Process(QEB_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst);

// Orientation code 1-4 from the two centres (x0, y0, x1, y1).
int32_t qebOrientation(const int32_t centres[4]);
