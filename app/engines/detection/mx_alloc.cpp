// Aligned pool blocks, image headers and matrix views.
#include <cstring>

#include "mx_core.h"

// Returns a 32-byte aligned block, or null when the size is over the limit or the pool has no
// room. The block must go back through mxFree, since its address is not the one the pool handed
// out.
void *mxAlloc(size_t size, MMemMgrHandle pool) {
  if (size > kMxAllocMax) return nullptr;
  // Room for the 32-byte alignment and the saved pool address in front of the block.
  const size_t extra = size < 4096 ? 40 : 72;
  auto *raw = static_cast<uint8_t *>(MMemAlloc(pool, size + extra));
  if (!raw) return nullptr;
  // Adding 40 and rounding down moves the block 9 to 40 bytes past raw, which leaves room for the
  // saved pointer in front and never exceeds the extra bytes. A raw address of 1000 gives 1040,
  // rounded down to 1024.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 40) & ~uintptr_t(31);
  auto *block = reinterpret_cast<uint8_t *>(aligned);
  std::memcpy(block - sizeof(void *), &raw, sizeof raw);
  return block;
}

void mxFree(void **block, MMemMgrHandle pool) {
  if (!block || !*block) return;
  auto *p = static_cast<uint8_t *>(*block);
  // mxAlloc never returns an unaligned address, so such a pointer is left alone and is not cleared
  // either.
  if ((reinterpret_cast<uintptr_t>(p) & 31u) != 0) return;
  *block = nullptr;
  void *raw;
  std::memcpy(&raw, p - sizeof(void *), sizeof raw);
  MMemFree(pool, raw);
}

// Tries the second pool before the first and records the choice in byte 0: 1 for second, 0 for
// first. The caller needs that byte to free into the right pool, and its own data starts at byte
// 1, so it is not 32-byte aligned.
uint8_t *mxAllocEither(size_t size, MMemMgrHandle first, MMemMgrHandle second) {
  if (size >= kMxAllocMax) return nullptr;
  if (auto *p = static_cast<uint8_t *>(mxAlloc(size + 1, second))) {
    p[0] = 1;
    return p;
  }
  if (auto *p = static_cast<uint8_t *>(mxAlloc(size + 1, first))) {
    p[0] = 0;
    return p;
  }
  return nullptr;
}

// Rows are padded to 4 bytes: 5 pixels of 3 channels at 8 bits are 120 bits, giving a pitch of 16.
// The mask drops the sign flag from the depth. Returns -1 if the pitch does not fit in 32 signed
// bits.
int32_t mxImagePitch(uint32_t depth, int32_t channels, int32_t width) {
  const uint64_t bits = (depth & 0xFFFFu) * static_cast<uint64_t>(channels) * static_cast<uint64_t>(width);
  const uint64_t pitch = 4 * ((bits + 31) / 32);
  return pitch > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(pitch);
}

namespace {

// Zero width or height is accepted here, although mxMatrixView later refuses such an image.
bool ImageArgsValid(int32_t width, int32_t height, uint32_t depth, int32_t channels) {
  return width >= 0 && height >= 0 && channels >= 1 && channels <= 4 && (depth & 0xFFFFu) != 0;
}

void FillHeader(MxImage *image, int32_t width, int32_t height, uint32_t depth, int32_t channels,
                int32_t pitch, uint8_t *pixels) {
  // This field doubles as the tag by which IsImage recognises a header.
  image->header_size = kMxImageHeaderSize;
  image->width = width;
  image->height = height;
  image->depth = depth;
  image->channels = channels;
  image->pitch = pitch;
  image->pixels = pixels;
}

}  // namespace

// Header and pixels share one block, so mxImageRelease frees both at once. The pixels are not
// initialised here.
MxImage *mxImageCreate(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       MMemMgrHandle pool) {
  if (!ImageArgsValid(width, height, depth, channels)) return nullptr;
  const int32_t pitch = mxImagePitch(depth, channels, width);
  if (pitch < 0) return nullptr;
  // The header size is a multiple of 32, so the pixels stay 32-byte aligned behind it.
  static_assert(sizeof(MxImage) % 32 == 0);
  const uint64_t bytes = sizeof(MxImage) + static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height);
  if (bytes > kMxAllocMax) return nullptr;
  auto *image = static_cast<MxImage *>(mxAlloc(static_cast<size_t>(bytes), pool));
  if (!image) return nullptr;
  FillHeader(image, width, height, depth, channels, pitch, reinterpret_cast<uint8_t *>(image + 1));
  return image;
}

// Only the header is allocated; the pixels remain the caller's and survive mxImageRelease. Their
// rows must follow the padded pitch computed here.
MxImage *mxImageWrap(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                     uint8_t *pixels, MMemMgrHandle pool) {
  if (!ImageArgsValid(width, height, depth, channels)) return nullptr;
  const int32_t pitch = mxImagePitch(depth, channels, width);
  if (pitch < 0) return nullptr;
  auto *image = static_cast<MxImage *>(mxAlloc(sizeof(MxImage), pool));
  if (!image) return nullptr;
  FillHeader(image, width, height, depth, channels, pitch, pixels);
  return image;
}

void mxImageRelease(MxImage **image, MMemMgrHandle pool) { mxFreeT(image, pool); }

// The low three bits are the depth code, the bits above them the channel count less one. Type 19
// is depth 3 with 3 channels, so 12 bytes. Invalid types give 0.
int32_t mxElementSize(int32_t type) {
  static constexpr int32_t kDepthBytes[7] = {1, 1, 2, 4, 4, 8, 8};
  const int32_t depth = type & 7;
  const int32_t channels = (type >> 3) + 1;
  if (type < 0 || type > 31 || depth > 6) return 0;
  return kDepthBytes[depth] * channels;
}

namespace {

// Images and matrices are told apart by their first four bytes, so the pointer must have at least
// that many readable.
bool IsImage(const void *array) {
  int32_t first;
  std::memcpy(&first, array, sizeof first);
  return first == kMxImageHeaderSize;
}

bool IsMatrix(const void *array) {
  uint32_t first;
  std::memcpy(&first, array, sizeof first);
  return (first & 0xFFFF0000u) == kMxMatrixMagic;
}

// Depth code of an image depth, or -1 when there is none (16-bit unsigned among them).
int32_t DepthCode(uint32_t depth) {
  switch (depth) {
    case 8: return kMx8U;
    case kMxDepthSigned | 8: return kMx8S;
    case kMxDepthSigned | 16: return kMx16S;
    case 32: return kMx32F;
    case kMxDepthSigned | 32: return kMx32S;
    case 64: return kMx64F;
    case kMxDepthSigned | 64: return kMx64S;
    default: return -1;
  }
}

}  // namespace

MxSize mxArraySize(const void *array) {
  if (!array) return {0, 0};
  if (IsImage(array)) {
    const auto *image = static_cast<const MxImage *>(array);
    return {image->width, image->height};
  }
  if (IsMatrix(array)) {
    const auto *m = static_cast<const MxMatrix *>(array);
    return {m->cols, m->rows};
  }
  return {0, 0};
}

// A matrix is returned as it is, with out untouched; an image is described in out, sharing its
// pixels. Callers must therefore use the returned pointer, not out. Null means no usable data or a
// depth without a matrix code.
const MxMatrix *mxMatrixView(const void *array, MxMatrix *out, int32_t *coi) {
  if (coi) *coi = 0;
  if (!array) return nullptr;
  if (IsMatrix(array)) {
    const auto *m = static_cast<const MxMatrix *>(array);
    return m->data ? m : nullptr;
  }
  if (!IsImage(array) || !out) return nullptr;
  const auto *image = static_cast<const MxImage *>(array);
  if (!image->pixels || image->width <= 0 || image->height <= 0) return nullptr;
  if (image->channels < 1 || image->channels > 4) return nullptr;
  const int32_t code = DepthCode(image->depth);
  if (code < 0) return nullptr;
  const int32_t type = code + 8 * (image->channels - 1);
  const int64_t row_bytes = static_cast<int64_t>(image->width) * mxElementSize(type);
  if (row_bytes > 0x7FFFFFFF) return nullptr;
  int32_t step = image->pitch;
  if (step == 0 || step == 0x7FFFFFFF) step = static_cast<int32_t>(row_bytes);
  // A single row needs no step, and step 0 also marks it as continuous below.
  if (image->height == 1) step = 0;
  out->type = kMxMatrixMagic | static_cast<uint32_t>(type);
  // Continuous means no padding between rows. An 8-bit, one-channel image 5 wide has a pitch of 8
  // and so does not qualify unless it has a single row.
  if (step == row_bytes || step == 0) out->type |= kMxMatrixContinuous;
  out->step = step;
  out->refcount = nullptr;
  out->data = image->pixels;
  out->rows = image->height;
  out->cols = image->width;
  return out;
}
