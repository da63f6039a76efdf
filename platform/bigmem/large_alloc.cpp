#include "large_alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <malloc.h>
#include <sys/mman.h>

namespace bigmem {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

std::atomic<size_t> g_fresh{0};

struct Kept {
  void *p = nullptr;
  size_t bytes = 0;
};

// The kept buffers; the lock is held only to take or put one.
struct Keeper {
  std::mutex lock;
  Kept slots[kKeptBuffers];
  size_t total = 0;
};

Keeper &Buffers() {
  static Keeper *keeper = new Keeper;  // never destroyed: frees may come from static destructors
  return *keeper;
}

// The smallest kept buffer of `size` to 2 x `size` bytes, taken out of the keeper; null if none.
void *TakeKept(size_t size) {
  Keeper &k = Buffers();
  std::lock_guard<std::mutex> guard(k.lock);
  Kept *best = nullptr;
  for (Kept &s : k.slots)
    if (s.p && s.bytes >= size && s.bytes / 2 <= size && (!best || s.bytes < best->bytes)) best = &s;
  if (!best) return nullptr;
  void *p = best->p;
  k.total -= best->bytes;
  *best = {};
  return p;
}

// Whether a kept buffer fits `size` (as TakeKept would take it).
bool HasKept(size_t size) {
  Keeper &k = Buffers();
  std::lock_guard<std::mutex> guard(k.lock);
  for (const Kept &s : k.slots)
    if (s.p && s.bytes >= size && s.bytes / 2 <= size) return true;
  return false;
}

// A new huge-page-aligned block of `size` rounded up to whole huge pages (size checked by the caller).
void *Fresh(size_t size) {
  const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void *p = std::aligned_alloc(kHugePage, rounded);
  if (p) g_fresh.fetch_add(1, std::memory_order_relaxed);
  // Only a hint: without huge pages the buffer works the same, a page at a time.
  if (p) madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

// Keeps `p` when it is worth keeping and there is room; false when it was not taken.
bool TryKeep(void *p) {
  const size_t bytes = malloc_usable_size(p);
  // Only huge-page-aligned blocks of the large size are worth keeping (and only they came from
  // the aligned branch of LargeAlloc).
  if (bytes < kLargeBytes || reinterpret_cast<uintptr_t>(p) % kHugePage != 0) return false;
  Keeper &k = Buffers();
  std::lock_guard<std::mutex> guard(k.lock);
  if (k.total + bytes > kKeptBytes) return false;
  for (Kept &s : k.slots)
    if (!s.p) {
      s = {p, bytes};
      k.total += bytes;
      return true;
    }
  return false;
}

}  // namespace

void *LargeAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (size < kLargeBytes) return std::malloc(size);
  if (size > SIZE_MAX - kHugePage) return nullptr;
  if (void *kept = TakeKept(size)) return kept;
  return Fresh(size);
}

void LargeFree(void *p) {
  if (!p) return;
  if (!TryKeep(p)) std::free(p);
}

bool KeepReady(size_t size) {
  if (size < kLargeBytes || size > SIZE_MAX - kHugePage) return false;
  {
    // No pages are faulted in for a buffer the keeper would refuse.
    Keeper &k = Buffers();
    std::lock_guard<std::mutex> guard(k.lock);
    bool slot = false;
    for (const Kept &s : k.slots) slot = slot || !s.p;
    if (!slot || k.total + size > kKeptBytes) return false;
  }
  auto *p = static_cast<unsigned char *>(Fresh(size));
  if (!p) return false;
  // One write a page faults each in (a whole huge page where the system backs it so).
  volatile unsigned char *touch = p;
  const size_t usable = malloc_usable_size(p);
  for (size_t at = 0; at < usable; at += kPage) touch[at] = 0;
  if (TryKeep(p)) return true;
  std::free(p);
  return false;
}

bool EnsureKept(size_t size) { return HasKept(size) || KeepReady(size); }

void ReleaseKept() {
  Kept out[kKeptBuffers];
  {
    Keeper &k = Buffers();
    std::lock_guard<std::mutex> guard(k.lock);
    for (int i = 0; i < kKeptBuffers; ++i) out[i] = k.slots[i], k.slots[i] = {};
    k.total = 0;
  }
  for (const Kept &s : out) std::free(s.p);
}

size_t KeptCount() {
  Keeper &k = Buffers();
  std::lock_guard<std::mutex> guard(k.lock);
  size_t n = 0;
  for (const Kept &s : k.slots) n += s.p != nullptr;
  return n;
}

size_t FreshCount() { return g_fresh.load(std::memory_order_relaxed); }

size_t KeptBytes() {
  Keeper &k = Buffers();
  std::lock_guard<std::mutex> guard(k.lock);
  return k.total;
}

}  // namespace bigmem
