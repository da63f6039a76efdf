// What the skin engine calls of the face region extractor: five entry points and their
// records. Internal to the face engine.
//
// Until the extractor itself is part of the library, qvs_region_absent.cpp supplies these
// entry points: every call reports QXR_ERR_NOT_AVAILABLE and the skin engine's own rules carry
// that code to its callers. The extractor's sources replace that file in the build.
#ifndef QVS_REGION_H
#define QVS_REGION_H

#include <cstdint>

#include "calyface.h"
#include "mmem.h"

extern "C" {

typedef struct QXRHandleRec *QXR_Handle;

// Image record: code (0x30 Y plane with interleaved V, U at 4:2:0; 0x21 packed Y0 U Y1 V; 0x10
// three-byte B, G, R), size, planes and their pitches in bytes.
struct QXRImage {
  int32_t code;
  int32_t width;
  int32_t height;
  uint8_t *planes[4];
  int32_t pitches[4];
};

struct QXRPointList {
  const int32_t *points;  // (x, y) pairs
  int32_t count;
};

// Faces: rectangles (left, top, right, bottom), roll angles, per-face point lists, count; all
// in the image record's pixels.
struct QXRFaceInfo {
  const int32_t *rects;
  const int32_t *angles;
  const QXRPointList *points;
  int32_t count;
};

// Output mask: image width / width == image height / height, pitch = width rounded up to 4.
struct QXRMask {
  uint8_t *data;
  int32_t pitch;
  int32_t width;
  int32_t height;
};

// The code every entry point returns while the extractor is not built in.
constexpr int32_t QXR_ERR_NOT_AVAILABLE = -1100;

int32_t QXR_Create(MMemMgrHandle pool, QXR_Handle *out);
void QXR_Release(QXR_Handle extractor);
int32_t QXR_Image_Torvil(QXR_Handle extractor, const QXRImage *image, const QXRFaceInfo *faces, QXRMask *mask);
int32_t QXR_Video_Torvil(QXR_Handle extractor, const QXRImage *image, const QXRFaceInfo *faces, QXRMask *mask);
const QCF_Version *QXR_GetVersion(void);

}  // extern "C"

#endif  // QVS_REGION_H
