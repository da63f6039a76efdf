// Key-point locator base kit: aligned pool blocks, scratch blocks, image records and views,
// resizing, integral images, the dark-band map, thresholds, smoothing, corner strength and erosion.
// Every function takes its memory from the caller's pool and keeps nothing between calls.
#ifndef LUMETTA_LOCATOR_KPL_KIT_H
#define LUMETTA_LOCATOR_KPL_KIT_H

#include <cstdint>

#include "mmem.h"

// Depth field values.
inline constexpr uint32_t kKplDepthSigned = 0x80000000u;
inline constexpr uint32_t kKplDepth8U = 8;
inline constexpr uint32_t kKplDepth32F = 32;
inline constexpr uint32_t kKplDepth32S = 0x80000020u;

inline constexpr int32_t kKplImageMarker = 28;        // `size` field of every image record
inline constexpr uint32_t kKplMatMarker = 0x42420000u;  // high half of a view's type word
inline constexpr uint32_t kKplMatContiguous = 0x200u;

struct KplImage {
  int32_t size;  // always kKplImageMarker
  int32_t width;
  int32_t height;
  uint32_t depth;
  int32_t channels;
  int32_t pitch;
  uint8_t *data;
};

struct KplMat {
  uint32_t type;  // marker | contiguous flag | element type (low 5 bits)
  int32_t step;   // 0 for a single row
  int32_t reserved;
  uint8_t *data;
  int32_t rows;
  int32_t cols;
};

struct KplScratch {
  uint8_t *data;
  MMemMgrHandle pool;
  int32_t used;
  int32_t capacity;
};

struct KplSize {
  int32_t width;
  int32_t height;
};

struct KplRect {
  int32_t left, top, right, bottom;  // inclusive
};

// Aligned pool blocks. kpl_free hands a block back only to the pool that gave it out.
void *kpl_alloc(int64_t bytes, MMemMgrHandle pool);
void kpl_free(void **block, MMemMgrHandle pool);
// True when `block` came from kpl_alloc over `pool` and has not been freed.
bool kpl_ownsBlock(const void *block, MMemMgrHandle pool);

// Scratch blocks.
KplScratch *kpl_scratchCreate(int32_t capacity, MMemMgrHandle pool);
void *kpl_scratchAlloc(int32_t size, KplScratch *scratch);
void kpl_scratchRelease(KplScratch **scratch);
void kpl_scratchReset(KplScratch *scratch);
// Null when the rectangle does not lie inside the source or the image cannot be made.
KplImage *kpl_copyRegion(const KplImage *src, const KplRect &rect, KplScratch *scratch);

// Image records and views.
int32_t kpl_pitch(int32_t width, uint32_t depth, int32_t channels);
KplImage *kpl_imageCreate(int32_t width, int32_t height, uint32_t depth, int32_t channels, KplScratch *scratch);
KplImage *kpl_imageCreateHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels, uint8_t *data,
                                KplScratch *scratch);
void kpl_imageRelease(KplImage **image, MMemMgrHandle pool);
KplSize kpl_getSize(const void *imageOrView);
const KplMat *kpl_getMat(const void *imageOrView, KplMat *out, int32_t *outWord = nullptr);
int32_t kpl_elemSize(uint32_t elemType);  // bytes per pixel of an element type, 0 when invalid

// Resizing: interpolation 0 nearest neighbour, anything else bilinear (8-bit, 1 to 4 channels).
// Returns 0, or -1 when nothing was written (bad views, type mismatch, tables not obtained).
int32_t kpl_resize(MMemMgrHandle pool, const void *src, void *dst, int32_t interpolation);

// Integral images and maps.
void kpl_integral(const KplImage *src, KplImage *sum, KplImage *sqsum);
int32_t kpl_integralRows(const uint8_t *src, int32_t srcPitch, int32_t *sum, int32_t sumPitch, int32_t *sqsum,
                         int32_t sqPitch, int32_t width, int32_t height);
// Returns 0, or -1 when the scratch block could not supply the temporaries (output untouched).
int32_t kpl_darkBandMap(const KplImage *src, KplImage *out, KplScratch *scratch, int32_t r);
int32_t kpl_thresholdTopTenth(const KplImage *map, KplImage *out, KplScratch *scratch);
void kpl_thresholdAbove(const KplImage *src, KplImage *out, int32_t threshold, uint8_t mask);

// Smoothing (type 0 plain sum, 1 mean, 2 Gaussian) and corner strength.
void kpl_smooth(MMemMgrHandle pool, const void *src, void *dst, int32_t type, int32_t size1, int32_t size2);
void kpl_cornerMinEigen(MMemMgrHandle pool, const void *src, void *dst, int32_t blockSize, int32_t aperture);
uint32_t kpl_isqrt32(uint32_t v);
// Derivative kernels of `size` taps (3 to 7, odd) and order 0 to 2; false for invalid pairs.
bool kpl_derivKernel(int32_t size, int32_t order, int32_t *taps);

// Structuring elements and erosion.
struct KplElement {
  int32_t cols;
  int32_t rows;
  int32_t anchorX;
  int32_t anchorY;
  int32_t *values;
  int32_t shape;  // 0 rectangle, 1 cross, 100 explicit cells
};
KplElement *kpl_elementCreate(MMemMgrHandle pool, int32_t cols, int32_t rows, int32_t anchorX, int32_t anchorY,
                              int32_t shape, const int32_t *values);
void kpl_elementRelease(KplElement **element, MMemMgrHandle pool);
void kpl_erode(MMemMgrHandle pool, const void *src, void *dst, const KplElement *element, int32_t iterations);

#endif  // LUMETTA_LOCATOR_KPL_KIT_H
