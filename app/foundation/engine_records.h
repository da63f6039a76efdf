// Records that the program shares with the engines it calls: the face engine's image record
// (EngineImage, from the engine's public header), the retouch engines' image record and the
// alignment engine's 95 feature points.
//
// The last two are declared here, in the lowest application layer, because the image buffers and
// face records are built on them. On LP64 the image records are native structs with pointer
// members.
#ifndef LUMETTA_FOUNDATION_ENGINE_RECORDS_H
#define LUMETTA_FOUNDATION_ENGINE_RECORDS_H

#include <cstdint>

#include "calyface.h"

// The retouch engines' image record: width, height, a small format code, four row pitches and
// four plane pointers. A one-plane (packed) image uses pitch[0] and plane[0]; the other words
// are 0. The caller owns the pixels.
struct RetouchImage {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t pitch[4];
  uint8_t *plane[4];
};

enum : int32_t {
  kRetouchFormatYUYV = 2,  // packed YUYV, pitch 2 x width
};

// One point of the alignment engine: whole image pixels.
struct FeaturePoint {
  int32_t x;
  int32_t y;
};

// The 95 feature points of one face, in the order the alignment stages produce them. Stored and
// compared byte-wise: its size is fixed.
struct FeaturePoints95 {
  FeaturePoint pt[95];
};
static_assert(sizeof(FeaturePoints95) == 760);

#endif  // LUMETTA_FOUNDATION_ENGINE_RECORDS_H
