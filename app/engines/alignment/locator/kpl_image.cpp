// Aligned pool blocks, image records, views and resizing of the key-point locator.
#include <cstring>

#include "kpl_kit.h"

namespace {

// Each aligned block carries, in the 16 bytes before its address, an ownership word (the address
// and the pool folded with a constant) and the raw pool block. Only a block whose word matches
// the pool it is handed back to is returned to that pool.
constexpr uint64_t kOwnerTag = 0x4B504C5F424C4B31ull;

// Folding in the address ties the word to its place, so a word copied along with its data to
// another address does not match there.
uint64_t ownerWord(const void *block, MMemMgrHandle pool) {
  return kOwnerTag ^ reinterpret_cast<uintptr_t>(block) ^ (reinterpret_cast<uintptr_t>(pool) << 1);
}

}  // namespace

// Accepts 0 to 2^30 bytes and returns a block aligned to 32 bytes, or nullptr. The contents are
// not cleared.
void *kpl_alloc(int64_t bytes, MMemMgrHandle pool) {
  if (bytes < 0 || bytes > (int64_t{1} << 30)) return nullptr;
  uint8_t *raw = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(bytes) + 48));
  if (!raw) return nullptr;
  // The block starts 17 to 48 bytes into the raw one, which leaves room for the 16 header bytes
  // and stays within the 48 added. A raw address of 32 gives 80 & ~31 = 64, an offset of 32; an
  // address of 15 gives 32, an offset of 17.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 48) & ~uintptr_t{31};
  uint8_t *block = raw + (at - reinterpret_cast<uintptr_t>(raw));
  const uint64_t word = ownerWord(block, pool);
  std::memcpy(block - 16, &word, 8);
  std::memcpy(block - 8, &raw, sizeof raw);
  return block;
}

// Null and misaligned pointers are turned down before any read. For an aligned pointer the 16
// bytes in front of it must be readable.
bool kpl_ownsBlock(const void *block, MMemMgrHandle pool) {
  if (!block || (reinterpret_cast<uintptr_t>(block) & 31) != 0) return false;
  uint64_t word;
  std::memcpy(&word, static_cast<const uint8_t *>(block) - 16, 8);
  return word == ownerWord(block, pool);
}

// The caller's pointer is set to null when the block is released; null or a block this pool does
// not own is left as it was. That makes the call usable on cleanup paths where an allocation
// failed.
void kpl_free(void **block, MMemMgrHandle pool) {
  if (!block || !kpl_ownsBlock(*block, pool)) return;
  uint8_t *p = static_cast<uint8_t *>(*block);
  *block = nullptr;
  uint8_t *raw;
  // The raw address has to be read before the block goes back to the pool.
  std::memcpy(&raw, p - 8, sizeof raw);
  std::memset(p - 16, 0, 8);  // a second hand-back of the same address is refused
  MMemFree(pool, raw);
}

// Bytes per row, rounded up to a multiple of 4. The sign flag is masked off, leaving the bits per
// channel. Five pixels of three 8-bit channels are 120 bits: 151 / 8 = 18, cut to 16.
int32_t kpl_pitch(int32_t width, uint32_t depth, int32_t channels) {
  const int64_t bits = int64_t{depth & ~kKplDepthSigned} * channels * width;
  return static_cast<int32_t>(((bits + 31) / 8) & ~int64_t{3});
}

namespace {

// The limit of 4 channels matches the two bits that element types have for the channel count.
bool validImageArgs(int32_t width, int32_t height, int32_t channels) {
  return width >= 1 && height >= 1 && channels >= 1 && channels <= 4;
}

void fillHeader(KplImage *img, int32_t width, int32_t height, uint32_t depth, int32_t channels) {
  // The marker sits in the first word, where isImage looks for it; without it kpl_getSize and
  // kpl_getMat would not recognise the record.
  img->size = kKplImageMarker;
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->channels = channels;
  img->pitch = kpl_pitch(width, depth, channels);
}

}  // namespace

// Header and zeroed pixels share one scratch block, so the pixels last as long as the header.
KplImage *kpl_imageCreate(int32_t width, int32_t height, uint32_t depth, int32_t channels, KplScratch *scratch) {
  if (!scratch || !validImageArgs(width, height, channels)) return nullptr;
  const int64_t pitch = kpl_pitch(width, depth, channels);
  // The size is worked out in 64 bits and checked before it is narrowed to int32_t for the scratch
  // call.
  const int64_t bytes = static_cast<int64_t>(sizeof(KplImage)) + pitch * height;
  if (bytes > (int64_t{1} << 30)) return nullptr;
  auto *mem = static_cast<uint8_t *>(kpl_scratchAlloc(static_cast<int32_t>(bytes), scratch));
  if (!mem) return nullptr;
  std::memset(mem, 0, static_cast<size_t>(bytes));
  auto *img = reinterpret_cast<KplImage *>(mem);
  fillHeader(img, width, height, depth, channels);
  img->data = mem + sizeof(KplImage);
  return img;
}

// Wraps pixels owned by the caller without copying them. Their rows must be laid out at the pitch
// kpl_pitch gives, and they must outlive the header.
KplImage *kpl_imageCreateHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels, uint8_t *data,
                                KplScratch *scratch) {
  if (!scratch || !validImageArgs(width, height, channels)) return nullptr;
  auto *img = static_cast<KplImage *>(kpl_scratchAlloc(sizeof(KplImage), scratch));
  if (!img) return nullptr;
  std::memset(static_cast<void *>(img), 0, sizeof(KplImage));
  fillHeader(img, width, height, depth, channels);
  img->data = data;
  return img;
}

void kpl_imageRelease(KplImage **image, MMemMgrHandle pool) {
  if (!image) return;
  kpl_free(reinterpret_cast<void **>(image), pool);
}

namespace {

// The upper half of the first word identifies a matrix; the lower half carries its element type
// and flags, so it is masked out.
bool isMat(const void *p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return (w & 0xFFFF0000u) == kKplMatMarker;
}

bool isImage(const void *p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w == kKplImageMarker;
}

// Depth code of a depth field, or -1 when it has none.
int32_t depthCode(uint32_t depth) {
  switch (depth) {
    case 8: return 0;
    case 8 | kKplDepthSigned: return 1;
    case 16 | kKplDepthSigned: return 2;
    case 32 | kKplDepthSigned: return 3;
    case 32: return 4;
    case 64: return 5;
    case 64 | kKplDepthSigned: return 6;
    default: return -1;
  }
}

}  // namespace

// The low three bits are the depth code and the next two the channel count less one: type 16 is
// code 0 with 3 channels, 3 bytes. Code 7 has size 0.
int32_t kpl_elemSize(uint32_t elemType) {
  static constexpr int32_t kChannelSize[8] = {1, 1, 2, 4, 4, 8, 8, 0};
  return kChannelSize[elemType & 7] * static_cast<int32_t>(((elemType >> 3) & 3) + 1);
}

KplSize kpl_getSize(const void *p) {
  if (!p) return {0, 0};
  if (isImage(p)) {
    const auto *img = static_cast<const KplImage *>(p);
    return {img->width, img->height};
  }
  if (isMat(p)) {
    const auto *m = static_cast<const KplMat *>(p);
    return {m->cols, m->rows};
  }
  return {0, 0};
}

// A matrix is returned as it is; an image is described in out, so the result is valid only while
// out and the image live. Pixels are shared. A record without data gives nullptr, as does an image
// passed without out.
const KplMat *kpl_getMat(const void *p, KplMat *out, int32_t *outWord) {
  if (outWord) *outWord = 0;
  if (!p) return nullptr;
  if (isMat(p)) {
    const auto *m = static_cast<const KplMat *>(p);
    return m->data ? m : nullptr;
  }
  if (!isImage(p) || !out) return nullptr;
  const auto *img = static_cast<const KplImage *>(p);
  const int32_t code = depthCode(img->depth);
  if (!img->data || code < 0 || img->channels < 1 || img->channels > 4) return nullptr;
  const uint32_t elem = static_cast<uint32_t>(code + 8 * (img->channels - 1));
  if (img->height <= 0 || img->width <= 0 || (elem & 7) == 7) return nullptr;
  // A single row needs no step, so rowBytes is 0 there and the view counts as contiguous.
  const int64_t rowBytes = img->height < 2 ? 0 : int64_t{img->width} * kpl_elemSize(elem);
  uint32_t type = kKplMatMarker | elem;
  int64_t step;
  if (img->pitch == 0 || img->pitch == 0x7FFFFFFF) {
    step = rowBytes;
    type |= kKplMatContiguous;
  } else {
    if (img->pitch < rowBytes) return nullptr;
    step = img->height < 2 ? 0 : img->pitch;
    // Padding breaks contiguity: 5 grey pixels a row at pitch 8 are not contiguous.
    if (step == rowBytes) type |= kKplMatContiguous;
  }
  if (step > INT32_MAX) return nullptr;
  out->type = type;
  out->step = static_cast<int32_t>(step);
  out->reserved = 0;
  out->data = img->data;
  out->rows = img->height;
  out->cols = img->width;
  return out;
}

namespace {

int32_t resizeNearest(const uint8_t *src, int32_t sstep, int32_t sw, int32_t sh, uint8_t *dst, int32_t dstep,
                      int32_t dw, int32_t dh, int32_t pixel, MMemMgrHandle pool) {
  void *table = kpl_alloc(int64_t{dw} * 4, pool);
  if (!table) return -1;
  auto *offset = static_cast<int32_t *>(table);
  for (int32_t x = 0; x < dw; ++x) {
    // Rounds x * sw / dw to the nearest column, halves down. For sw = 2 and dw = 8, x = 7 gives 35
    // / 16 = 2, past the last column 1, so it is pulled back. The quotient never exceeds sw, so
    // one step is enough.
    int64_t t = (2 * int64_t{sw} * x + dw - 1) / (2 * int64_t{dw});
    if (t > sw - 1) --t;
    offset[x] = static_cast<int32_t>(t) * pixel;
  }
  for (int32_t y = 0; y < dh; ++y) {
    int64_t u = (2 * int64_t{sh} * y + dh - 1) / (2 * int64_t{dh});
    if (u > sh - 1) --u;
    const uint8_t *srow = src + u * sstep;
    uint8_t *drow = dst + static_cast<ptrdiff_t>(y) * dstep;
    if (pixel == 1) {
      for (int32_t x = 0; x < dw; ++x) drow[x] = srow[offset[x]];
    } else {
      for (int32_t x = 0; x < dw; ++x) std::memcpy(drow + static_cast<ptrdiff_t>(x) * pixel, srow + offset[x], pixel);
    }
  }
  kpl_free(&table, pool);
  return 0;
}

// Turns a fraction into a weight of 0 to 256; values just below 1 round to 256, which takes the
// right or lower neighbour whole.
int32_t fraction256(float f) { return static_cast<int32_t>(static_cast<double>(f * 256.0f) + 0.5); }

int32_t resizeBilinear(const uint8_t *src, int32_t sstep, int32_t sw, int32_t sh, uint8_t *dst, int32_t dstep,
                       int32_t dw, int32_t dh, int32_t c, MMemMgrHandle pool) {
  void *offsTable = kpl_alloc(int64_t{dw} * 4, pool);
  void *fracTable = kpl_alloc(int64_t{dw} * 4, pool);
  if (!offsTable || !fracTable) {
    kpl_free(&offsTable, pool);
    kpl_free(&fracTable, pool);
    return -1;
  }
  auto *offs = static_cast<int32_t *>(offsTable);
  auto *frac = static_cast<int32_t *>(fracTable);
  int32_t edge = dw;
  for (int32_t x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(int64_t{x} * sw) / static_cast<float>(dw);
    const int32_t ix = static_cast<int32_t>(fx);
    offs[x] = ix * c;
    frac[x] = fraction256(fx - static_cast<float>(ix));
    // From edge on, the source column is the last and has no right neighbour to read. For sw = 4
    // and dw = 8 edge is 6.
    if (edge == dw && ix >= sw - 1) edge = x;
  }
  const int32_t lastCol = (sw - 1) * c;
  for (int32_t y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(int64_t{y} * sh) / static_cast<float>(dh);
    const int32_t iy = static_cast<int32_t>(fy);
    const int32_t ay = fraction256(fy - static_cast<float>(iy));
    const uint8_t *r0 = src + static_cast<ptrdiff_t>(iy) * sstep;
    // The last row is blended with itself, which avoids reading below the image.
    const uint8_t *r1 = iy < sh - 1 ? r0 + sstep : r0;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dstep;
    for (int32_t x = 0; x < edge; ++x) {
      const int32_t o = offs[x], ax = frac[x];
      for (int32_t k = 0; k < c; ++k) {
        const int32_t p00 = r0[o + k], p01 = r0[o + c + k], p10 = r1[o + k], p11 = r1[o + c + k];
        const int32_t top = p00 * 256 + (p01 - p00) * ax;
        const int32_t bottom = p10 * 256 + (p11 - p10) * ax;
        // Two weights of 256 scale the value by 65536, and 32768 rounds it. With 100 and 200 in
        // both rows and ax = 128, top is 38400 and the result 150.
        d[x * c + k] = static_cast<uint8_t>((top * 256 + (bottom - top) * ay + 32768) >> 16);
      }
    }
    for (int32_t x = edge; x < dw; ++x)
      for (int32_t k = 0; k < c; ++k) {
        const int32_t p00 = r0[lastCol + k], p10 = r1[lastCol + k];
        d[x * c + k] = static_cast<uint8_t>((p00 * 256 + (p10 - p00) * ay + 128) >> 8);
      }
  }
  kpl_free(&offsTable, pool);
  kpl_free(&fracTable, pool);
  return 0;
}

}  // namespace

// dst must already have its size, which sets the scale, and the same depth and channel count as
// src. Returns 0, or -1 if the records do not fit or a table cannot be allocated.
int32_t kpl_resize(MMemMgrHandle pool, const void *src, void *dst, int32_t interpolation) {
  KplMat sv, dv;
  const KplMat *s = kpl_getMat(src, &sv);
  const KplMat *d = kpl_getMat(dst, &dv);
  if (!s || !d || (s->type & 31) != (d->type & 31)) return -1;
  const uint32_t elem = s->type & 31;
  if (interpolation == 0)
    return resizeNearest(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, kpl_elemSize(elem),
                         pool);
  if ((elem & 7) != 0) return -1;  // bilinear only for 8-bit unsigned
  return resizeBilinear(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows,
                        static_cast<int32_t>(elem >> 3) + 1, pool);
}
