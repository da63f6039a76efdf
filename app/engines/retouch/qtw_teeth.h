// The teeth-whitening engine: per face, the skin engine's teeth core builds a tooth mask in the
// face rectangle from the mouth points (the program's build: its own reduction factor from the
// face's size and a seed-grown skin mask of the face region) and whitens under it.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "retouch_engine.h"
#include "vs31_img.h"
#include "vs31_mask.h"

struct QtwEngine;
typedef QtwEngine *QTW_Handle;

// Level 50. -2 for a null out pointer; 0, or -201 (the handle is then null).
int32_t QTW_Create(MMemMgrHandle pool, QTW_Handle *handle);
void QTW_Release(QTW_Handle handle);
// 0; -2 for a null handle.
int32_t QTW_SetLevel(QTW_Handle handle, int32_t level);
// Keeps the mouth points: 75, 78, 81, 84 of 95; 8-11 of 16; 2, 3 of 4. 0; -2 for a null handle or
// points or another count; -201.
int32_t QTW_SetFacePoints(QTW_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count);
// Whitens the teeth of each face in place (dst must be src); faces.orientations holds a code 1-12
// per face. 0 (also when a face holds no skin seeds), -2, -902, or the first error of a face.
int32_t QTW_Process(QTW_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst);

// The reduction factor of a face rectangle of `area` pixels: 1 up to 32,768, else the smallest
// power of two with area / f^2 <= 32,768.
int32_t qtwFactor(int64_t area);
