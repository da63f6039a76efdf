// The deblemish engine: finds small dark blemishes in a work rectangle around each face (edge
// structure kept away, dark-spot scores, compact blobs, eyes, mouth and nose protected) and
// replaces each one by the cleanest neighbouring patch of skin through a seamless clone.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "qdb_blob.h"
#include "qrt_conventions.h"
#include "vs31_img.h"
#include "vs31_mask.h"

struct QdbEngine;
typedef QdbEngine *QDB_Handle;

enum : int32_t {
  kQdbNullHandle = -700,
  kQdbBadPoints = -701,
  kQdbFewerFaces = -902,
};

// mode's low four bits: 2 widens each face rectangle first (variant 1), others do not. 0 or -201.
int32_t QDB_Create(MMemMgrHandle pool, int32_t mode, QDB_Handle *handle);
void QDB_Release(QDB_Handle handle);
// 95-point or 16-point sets, consecutive. 0 (also for null points: nothing changes), -700, -701
// for another count, -201.
int32_t QDB_SetFacePoints(QDB_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count);
// Removes the blemishes of every face in place (dst must be src). 0, -100, -101, -103, -902,
// -701, -201, or a kit or clone error. A face without skin seeds is passed over; later faces go on.
int32_t QDB_Process(QDB_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst,
                    int32_t reserved1, int32_t reserved2);

// The parts, for tests.
// The blemish mask B (100 blemish, 0 protected, 255 other) and G of the work image: Y the
// luminance, S the skin mask (255 skin; 0 is written into the eye and mouth quads), points
// (16, detection order) or null. 0, -701, -201.
int32_t qdbDetectBlemishes(MMemMgrHandle pool, const uint8_t *y, int32_t y_pitch, int32_t w, int32_t h, uint8_t *s,
                           int32_t s_pitch, const QdbPoint *points, int32_t orientation, int32_t memory, uint8_t *b,
                           int32_t b_pitch, uint16_t *g, int32_t g_pitch, QdbSeeds *seeds);
// The edge threshold from the gradient histogram (strongest percent skipped).
int32_t qdbEdgeThreshold(const int16_t *gx, const int16_t *gy, int32_t pitch, const uint8_t *mask, int32_t mask_pitch,
                         int32_t w, int32_t h, int32_t mg, int32_t percent);
// Fills each blemish blob from its cleanest neighbouring patch. 0, -101, -201, or an error.
int32_t qdbFillBlemishes(MMemMgrHandle pool, VS31Img *dst, uint8_t *b, int32_t b_pitch, const uint16_t *g,
                         int32_t g_pitch, int32_t w, int32_t h, int32_t ext_w, int32_t ext_h, const QdbSeeds *seeds);
// The face's orientation (1 upright, 2 turned by 90 degrees, 3 by 270, 4 by 180) from its points
// in detection order: the code itself without points, 1 with fewer than 16.
int32_t qdbFaceOrientation(const QdbPoint *points, int32_t point_count, int32_t code);
VS31Rect qdbExtendFaceRect(VS31Rect r, int32_t width, int32_t height, int32_t variant);
