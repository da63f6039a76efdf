// Scratch blocks of the key-point locator and the region copy.
#include <cstring>

#include "kpl_kit.h"

// Carves short-lived blocks out of one zeroed pool allocation that holds the KplScratch header
// with its data bytes directly behind it. Allocating moves the used offset forward, and resetting
// sets it to zero, so later blocks overlay earlier ones. Releasing frees header and data in one
// call, ending the life of the blocks carved from them. The region copy hands its scratch on to
// the image it creates.
KplScratch *kpl_scratchCreate(int32_t capacity, MMemMgrHandle pool) {
  if (capacity < 1) return nullptr;
  const size_t bytes = sizeof(KplScratch) + static_cast<size_t>(capacity);
  auto *mem = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!mem) return nullptr;
  std::memset(mem, 0, bytes);
  auto *s = reinterpret_cast<KplScratch *>(mem);
  s->data = mem + sizeof(KplScratch);
  s->pool = pool;
  s->used = 0;
  s->capacity = capacity;
  return s;
}

void *kpl_scratchAlloc(int32_t size, KplScratch *scratch) {
  // Rounded to 8 so that records holding pointers stay aligned.
  const int64_t rounded = (int64_t{size} + 7) & ~int64_t{7};
  // A size of 13 takes 16 bytes; with only 12 left it goes to the pool and used stays as it was.
  // The 64-bit sums keep sizes near the int32 limit from overflowing.
  if (size >= 0 && int64_t{scratch->capacity} - scratch->used >= rounded) {
    void *p = scratch->data + scratch->used;
    scratch->used += static_cast<int32_t>(rounded);
    return p;
  }
  return kpl_alloc(size, scratch->pool);
}

void kpl_scratchRelease(KplScratch **scratch) {
  if (!scratch || !*scratch) return;
  KplScratch *s = *scratch;
  *scratch = nullptr;
  MMemFree(s->pool, s);
}

void kpl_scratchReset(KplScratch *scratch) {
  if (scratch) scratch->used = 0;
}

KplImage *kpl_copyRegion(const KplImage *src, const KplRect &r, KplScratch *scratch) {
  if (!src || !src->data || r.left < 0 || r.top < 0 || r.left > r.right || r.right >= src->width ||
      r.bottom >= src->height)
    return nullptr;
  // Both edges count: left 10 and right 19 give 10 columns.
  const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  if (h < 1) return nullptr;  // top > bottom: nothing to copy
  KplImage *dst = kpl_imageCreate(w, h, src->depth, src->channels, scratch);
  if (!dst) return nullptr;
  const int32_t bpp = static_cast<int32_t>((src->depth & ~kKplDepthSigned) / 8) * src->channels;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    std::memcpy(dst->data + static_cast<ptrdiff_t>(y - r.top) * dst->pitch,
                src->data + static_cast<ptrdiff_t>(y) * src->pitch + static_cast<ptrdiff_t>(r.left) * bpp,
                static_cast<size_t>(w) * bpp);
  return dst;
}
