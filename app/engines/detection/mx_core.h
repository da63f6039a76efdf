// Matrix and image core of the detection and smile engines: aligned pool blocks, images and
// matrix views, block storages with growable sequences, partition and rectangle grouping,
// integral images, a 64-bit square root and a bilinear resize.
//
// Every allocating call takes the memory pool (mmem.h) explicitly; a null pool means the heap.
// Nothing here keeps global state or takes locks: two threads must not share a storage or a
// sequence. Records are native LP64 structs; only their field order follows the engine's layout.
#ifndef LUMETTA_DETECTION_MX_CORE_H
#define LUMETTA_DETECTION_MX_CORE_H

#include <cstddef>
#include <cstdint>

#include "mmem.h"

// ---- Aligned blocks ----------------------------------------------------------------------------

// Largest request mxAlloc serves.
constexpr size_t kMxAllocMax = 0x40000000u;

// A 32-byte aligned block of `size` bytes from `pool`, or null. The word before the block holds
// the pool address, so mxFree needs nothing else.
void *mxAlloc(size_t size, MMemMgrHandle pool);
// Frees *block and clears *block. A null or not 32-aligned address is left alone.
void mxFree(void **block, MMemMgrHandle pool);
template <typename T>
inline void mxFreeT(T **block, MMemMgrHandle pool) {
  void *p = *block;
  mxFree(&p, pool);
  *block = static_cast<T *>(p);
}
// size + 1 bytes from `second` with the first byte 1, else from `first` with the first byte 0.
uint8_t *mxAllocEither(size_t size, MMemMgrHandle first, MMemMgrHandle second);

// ---- Images and matrix views ------------------------------------------------------------------

constexpr int32_t kMxImageHeaderSize = 28;
constexpr uint32_t kMxDepthSigned = 0x80000000u;
constexpr uint32_t kMxDepth8U = 8;
constexpr uint32_t kMxDepth16S = kMxDepthSigned | 16;
constexpr uint32_t kMxDepth32S = kMxDepthSigned | 32;
constexpr uint32_t kMxDepth32F = 32;  // 32 bits unsigned is read as float, as the depth codes say
constexpr uint32_t kMxDepth64F = 64;
constexpr uint32_t kMxDepth64S = kMxDepthSigned | 64;

struct MxImage {
  int32_t header_size;  // always kMxImageHeaderSize; tells an image from a matrix view
  int32_t width;
  int32_t height;
  uint32_t depth;     // bits per channel, kMxDepthSigned for signed samples
  int32_t channels;
  int32_t pitch;      // bytes per row, a multiple of 4
  uint8_t *pixels;
};

// Row pitch for a depth, channel count and width: 4 * ceil(bits * channels * width / 32); -1 when
// it does not fit 31 bits.
int32_t mxImagePitch(uint32_t depth, int32_t channels, int32_t width);
// Header and pixels in one aligned block; pixels not cleared. Null for negative sizes, channels
// outside 1..4 or a failed allocation.
MxImage *mxImageCreate(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       MMemMgrHandle pool);
// A header over caller-owned pixels.
MxImage *mxImageWrap(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                     uint8_t *pixels, MMemMgrHandle pool);
void mxImageRelease(MxImage **image, MMemMgrHandle pool);

constexpr uint32_t kMxMatrixMagic = 0x42420000u;
constexpr uint32_t kMxMatrixContinuous = 0x200u;
// Element type = depth code + 8 * (channels - 1).
enum MxDepthCode : int32_t {
  kMx8U = 0, kMx8S = 1, kMx16S = 2, kMx32S = 3, kMx32F = 4, kMx64F = 5, kMx64S = 6
};

struct MxMatrix {
  uint32_t type;       // kMxMatrixMagic | continuous flag | element type (low 5 bits)
  int32_t step;        // bytes per row; 0 for a single row
  int32_t *refcount;   // always null
  uint8_t *data;
  int32_t rows;
  int32_t cols;
};

inline int32_t mxMatrixElementType(const MxMatrix &m) { return static_cast<int32_t>(m.type & 31u); }
// Bytes of one element of a type; 0 for a type outside the table.
int32_t mxElementSize(int32_t type);

struct MxSize {
  int32_t width;
  int32_t height;
};
// {width, height} of an image or matrix view; {0, 0} for anything else (or null).
MxSize mxArraySize(const void *array);
// The matrix itself, or `out` filled as a view of an image with pixels, a positive size and a
// convertible depth; null otherwise. *coi, when given, is always 0.
const MxMatrix *mxMatrixView(const void *array, MxMatrix *out, int32_t *coi);

// ---- Storages and sequences -------------------------------------------------------------------

constexpr uint32_t kMxStorageTag = 0x42890000u;
// Block size of a storage created with a size below 1.
constexpr int32_t kMxStorageBlockDefault = 8064;
// Bytes a new sequence's blocks aim at (growth = this / element size).
constexpr int32_t kMxSequenceGrowthBytes = 1024;

struct MxStorageBlock {
  MxStorageBlock *prev;
  MxStorageBlock *next;
};

struct MxStorage {
  uint32_t tag;
  MxStorageBlock *first;
  MxStorageBlock *current;
  MxStorage *parent;
  int32_t block_size;
  int32_t free_space;  // bytes left at the end of the current block
};

struct MxStoragePos {
  MxStorageBlock *block;
  int32_t free_space;
};

// `default_block_size` serves requests below 1; the detector's build passes its own.
MxStorage *mxStorageCreate(int32_t block_size, MMemMgrHandle pool,
                           int32_t default_block_size = kMxStorageBlockDefault);
MxStorage *mxStorageCreateChild(MxStorage *parent, MMemMgrHandle pool);
void mxStorageRelease(MxStorage **storage, MMemMgrHandle pool);
void mxStorageReset(MxStorage *storage, MMemMgrHandle pool);
void *mxStorageAlloc(MxStorage *storage, int32_t size, MMemMgrHandle pool);
void mxStoragePosSave(const MxStorage *storage, MxStoragePos *pos);
void mxStoragePosRestore(MxStorage *storage, const MxStoragePos *pos);

constexpr uint32_t kMxSequenceMagic = 0x42990000u;

struct MxSeqBlock {
  MxSeqBlock *prev;
  MxSeqBlock *next;
  int32_t start_index;  // index of the block's first element in the sequence
  int32_t count;        // elements; on the reuse list: the element area in bytes
  uint8_t *data;
};

struct MxSequence {
  uint32_t flags;        // kMxSequenceMagic | the caller's 16 bits
  int32_t header_size;
  void *links[4];        // chaining of sequences; unused here
  int32_t total;
  int32_t elem_size;
  uint8_t *block_max;    // end of the last block's element area
  uint8_t *ptr;          // write position in the last block
  int32_t growth;        // elements per new block
  MxStorage *storage;
  MxSeqBlock *free_blocks;
  MxSeqBlock *first;
};

// Smallest header a sequence accepts (the record above; callers may add fields behind it).
constexpr int32_t kMxSequenceHeaderMin = static_cast<int32_t>(sizeof(MxSequence));

// Null for a header below kMxSequenceHeaderMin, a non-positive element size, a null storage or a
// failed allocation. `growth_bytes` sets the first growth (elements = growth_bytes / elem_size).
MxSequence *mxSequenceCreate(uint32_t flags, int32_t header_size, int32_t elem_size,
                             MxStorage *storage, MMemMgrHandle pool,
                             int32_t growth_bytes = kMxSequenceGrowthBytes);
void mxSequenceSetGrowth(MxSequence *seq, int32_t elements);
// Element `index` (negative counts from the end, one wrap past the count), or null.
void *mxSequenceAt(const MxSequence *seq, int32_t index, MxSeqBlock **block = nullptr);
void *mxSequenceAppend(MxSequence *seq, const void *element, MMemMgrHandle pool);
void mxSequenceClear(MxSequence *seq);

// A pair predicate: non-zero when the two elements belong to one class.
using MxPairPredicate = int (*)(const void *a, const void *b, void *user);
// Union-find over all pairs. *labels becomes a new sequence of int32 class numbers (in `storage`,
// or in the sequence's own), -1 for elements left out by the set flag. Answers the class count,
// or -1 when memory runs out.
int32_t mxSequencePartition(const MxSequence *seq, MxStorage *storage, MxSequence **labels,
                            MxPairPredicate predicate, void *user, int set_flag,
                            MMemMgrHandle pool);

struct MxSeqReader {
  int32_t header_size;  // sizeof(MxSeqReader)
  const MxSequence *seq;
  MxSeqBlock *block;
  uint8_t *ptr;
  uint8_t *block_min;
  uint8_t *block_max;
};

struct MxSeqWriter {
  int32_t header_size;  // sizeof(MxSeqWriter)
  MxSequence *seq;
  MxSeqBlock *block;
  uint8_t *ptr;
  uint8_t *block_min;
  uint8_t *block_max;
};

void mxReaderStart(const MxSequence *seq, MxSeqReader *reader);
// The current element, then moves to the next (the walk wraps to the start after the last).
// Null for an empty sequence.
const void *mxReaderNext(MxSeqReader *reader);
void mxWriterStart(MxSequence *seq, MxSeqWriter *writer);
// Appends one element through the writer; null when memory runs out.
void *mxWriterAppend(MxSeqWriter *writer, const void *element, MMemMgrHandle pool);
void mxWriterFlush(MxSeqWriter *writer);
void mxWriterEnd(MxSeqWriter *writer);

// ---- Rectangles -------------------------------------------------------------------------------

struct MxRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Ranked rectangle: {tag, x, y, width, height, sixth word, rank A, rank B}.
struct MxRankedRect {
  int32_t tag;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t extra;
  int32_t rank_a;
  int32_t rank_b;
};

// Group of ranked rectangles: rounded means, member count and the largest rank pair.
struct MxRankedGroup {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t count;
  int32_t rank_a;
  int32_t rank_b;
};

int mxRectsSimilar(const void *a, const void *b, void *user = nullptr);
int mxRankedRectsSimilar(const void *a, const void *b, void *user = nullptr);
// Each answers 0, or -1 when memory runs out.
int mxRectsGroupFirst(const MxSequence *rects, MxSequence *out, int32_t min_count, MMemMgrHandle pool);
int mxRectsAverage(const MxSequence *rects, MxSequence *out, MMemMgrHandle pool);
int mxRankedRectsGroupBest(const MxSequence *rects, MxSequence *groups, MxSequence *best,
                           int32_t min_count, MMemMgrHandle pool);

// ---- Integrals and arithmetic -----------------------------------------------------------------

// v * v for every byte value.
extern const uint32_t kMxSquares[256];

// 16-bit integral of an 8-bit image: (height + 1) rows of (width + 1) entries stored modulo 65,536,
// with width 32-bit column accumulators directly after row `height` (so sum16 needs height + 3
// rows of pitch >= 2 * (width + 1)). sqsum32, when given, gets the sums of squares modulo 2^32
// with its column accumulators after its row `height` likewise.
void mxIntegral16(const uint8_t *src, int32_t src_pitch, uint16_t *sum16, int32_t sum16_pitch,
                  uint32_t *sqsum32, int32_t sqsum_pitch, int32_t width, int32_t height);
// The same with the sums halved (shifted right by one) before they are stored.
void mxIntegralHalf16(const uint8_t *src, int32_t src_pitch, uint16_t *sum16, int32_t sum16_pitch,
                      uint32_t *sqsum32, int32_t sqsum_pitch, int32_t width, int32_t height);
// 32-bit integral (and squares) over matrix views; writes nothing on a shape or type mismatch.
void mxIntegral(const void *src, void *sum, void *sqsum);

// floor(sqrt(high:low)).
uint32_t mxSqrt64(uint32_t low, uint32_t high);

// Bilinear resize of an 8-bit image, 10-bit fixed point; step = source pixels per destination
// pixel * 1,024. Samples outside the source (src_width x src_height) read the nearest edge pixel.
void mxResizeBilinear8(uint8_t *dst, int32_t src_pitch, int32_t step, int32_t dst_pitch,
                       const uint8_t *src, int32_t dst_width, int32_t dst_height,
                       int32_t src_width, int32_t src_height);

#endif  // LUMETTA_DETECTION_MX_CORE_H
