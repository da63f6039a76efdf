// First-fit memory pool over one caller block; see mmem.h for the layout.
//
// The chunk chain is the pool's whole state. Every walk starts at the first header and ends at
// the sentinel (size -1), which is never handed out, split or merged.
#include "mmem.h"

#include <cstdlib>
#include <cstring>

namespace {

struct ChunkHeader {
  int32_t size;   // payload bytes, a multiple of MMEM_GRANULE
  uint32_t used;  // 0 free, 1 in use
};
static_assert(sizeof(ChunkHeader) == MMEM_HEADER_BYTES);

constexpr int32_t kSentinel = -1;
// A free tail is split off on allocation when at least this many bytes remain behind the
// header it needs; reallocation splits only above it.
constexpr int32_t kMinSplit = 32;
// Largest request a 32-bit chunk size can describe after rounding.
constexpr size_t kMaxRequest = 0x7FFFFFF0u;

#ifdef MMEM_POISON
// Fresh and freed payloads get different patterns so code that relies on zeroed or stale pool
// memory fails at once in test builds.
constexpr int kFreshByte = 0xA5;
constexpr int kFreedByte = 0xDD;
inline void Poison(void *p, size_t n, int byte) { std::memset(p, byte, n); }
#else
inline void Poison(void *, size_t, int) {}
constexpr int kFreshByte = 0;
constexpr int kFreedByte = 0;
#endif

inline ChunkHeader *Next(ChunkHeader *h) {
  return reinterpret_cast<ChunkHeader *>(reinterpret_cast<uint8_t *>(h) + MMEM_HEADER_BYTES + h->size);
}
inline uint8_t *Payload(ChunkHeader *h) { return reinterpret_cast<uint8_t *>(h) + MMEM_HEADER_BYTES; }
inline bool IsSentinel(const ChunkHeader *h) { return h->size == kSentinel; }

inline int32_t RoundUp(size_t size) {
  return static_cast<int32_t>((size + (MMEM_GRANULE - 1)) & ~size_t(MMEM_GRANULE - 1));
}

// Splits the tail behind `need` payload bytes of h off as a free chunk of `remainder` bytes.
inline ChunkHeader *SplitTail(ChunkHeader *h, int32_t need, int32_t remainder) {
  auto *tail = reinterpret_cast<ChunkHeader *>(Payload(h) + need);
  tail->size = remainder;
  tail->used = 0;
  h->size = need;
  return tail;
}

// Finds the header whose payload is ptr; null at the sentinel. *prev gets the header before it.
ChunkHeader *FindChunk(MMemMgrHandle pool, const void *ptr, ChunkHeader **prev) {
  ChunkHeader *before = nullptr;
  for (auto *h = static_cast<ChunkHeader *>(pool); !IsSentinel(h); h = Next(h)) {
    if (Payload(h) == ptr) {
      if (prev) *prev = before;
      return h;
    }
    before = h;
  }
  return nullptr;
}

}  // namespace

extern "C" {

MMemMgrHandle MMemMgrCreate(void *block, size_t size) {
  if (!block || size < 2 * MMEM_HEADER_BYTES + MMEM_GRANULE) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(block);
  uintptr_t start = (base + (MMEM_GRANULE - 1)) & ~uintptr_t(MMEM_GRANULE - 1);
  uintptr_t end = base + size - 2 * MMEM_HEADER_BYTES;  // room for both headers
  if (end <= start) return nullptr;
  size_t capacity = (end - start) & ~size_t(MMEM_GRANULE - 1);
  if (capacity > kMaxRequest) capacity = kMaxRequest;
  if (capacity == 0) return nullptr;
  auto *first = reinterpret_cast<ChunkHeader *>(start);
  first->size = static_cast<int32_t>(capacity);
  first->used = 0;
  ChunkHeader *sentinel = Next(first);
  sentinel->size = kSentinel;
  sentinel->used = 0;
  return first;
}

void MMemMgrDestroy(MMemMgrHandle) {}

void *MMemAllocStatic(MMemMgrHandle pool, size_t size) {
  if (!pool || size == 0 || size > kMaxRequest) return nullptr;
  const int32_t need = RoundUp(size);
  for (auto *h = static_cast<ChunkHeader *>(pool); !IsSentinel(h); h = Next(h)) {
    if (h->used || h->size < need) continue;
    const int32_t remainder = h->size - need - MMEM_HEADER_BYTES;
    if (remainder >= kMinSplit) SplitTail(h, need, remainder);
    h->used = 1;
    Poison(Payload(h), static_cast<size_t>(h->size), kFreshByte);
    return Payload(h);
  }
  return nullptr;
}

void MMemFreeStatic(MMemMgrHandle pool, void *ptr) {
  if (!pool || !ptr) return;
  ChunkHeader *prev = nullptr;
  ChunkHeader *h = FindChunk(pool, ptr, &prev);
  // A foreign pointer runs into the sentinel; a second free finds its chunk free already or
  // merged into a neighbour. Both leave the pool as it is.
  if (!h || !h->used) return;
  h->used = 0;
  Poison(Payload(h), static_cast<size_t>(h->size), kFreedByte);
  ChunkHeader *next = Next(h);
  if (!IsSentinel(next) && !next->used) h->size += MMEM_HEADER_BYTES + next->size;
  if (prev && !prev->used) prev->size += MMEM_HEADER_BYTES + h->size;
}

void *MMemReallocStatic(MMemMgrHandle pool, void *ptr, size_t size) {
  if (!pool || size == 0 || size > kMaxRequest) return nullptr;
  if (!ptr) return MMemAllocStatic(pool, size);
  ChunkHeader *h = FindChunk(pool, ptr, nullptr);
  if (!h || !h->used) return nullptr;
  const int32_t need = RoundUp(size);

  if (h->size >= need) {  // shrink or same size
    const int32_t remainder = h->size - need - MMEM_HEADER_BYTES;
    if (remainder > kMinSplit) {
      ChunkHeader *after = Next(h);
      ChunkHeader *tail = SplitTail(h, need, remainder);
      if (!IsSentinel(after) && !after->used) tail->size += MMEM_HEADER_BYTES + after->size;
    }
    return ptr;
  }

  ChunkHeader *next = Next(h);
  // The neighbour's header is not counted toward the room: a block short by no more than
  // those 8 bytes moves.
  if (!IsSentinel(next) && !next->used && next->size + h->size >= need) {
    const int32_t old_size = h->size;
    h->size += MMEM_HEADER_BYTES + next->size;
    const int32_t remainder = h->size - need - MMEM_HEADER_BYTES;
    if (remainder >= kMinSplit) SplitTail(h, need, remainder);
    Poison(Payload(h) + old_size, static_cast<size_t>(h->size - old_size), kFreshByte);
    return ptr;
  }

  void *moved = MMemAllocStatic(pool, size);
  if (!moved) return nullptr;
  std::memcpy(moved, ptr, static_cast<size_t>(h->size));
  MMemFreeStatic(pool, ptr);
  return moved;
}

void *MMemAlloc(MMemMgrHandle pool, size_t size) {
  return pool ? MMemAllocStatic(pool, size) : std::malloc(size);
}

void MMemFree(MMemMgrHandle pool, void *ptr) {
  if (pool)
    MMemFreeStatic(pool, ptr);
  else
    std::free(ptr);
}

void *MMemRealloc(MMemMgrHandle pool, void *ptr, size_t size) {
  return pool ? MMemReallocStatic(pool, ptr, size) : nullptr;
}

void *MMemSet(void *dst, int value, size_t count) { return std::memset(dst, value, count); }
void *MMemCpy(void *dst, const void *src, size_t count) { return std::memcpy(dst, src, count); }
void *MMemMove(void *dst, const void *src, size_t count) { return std::memmove(dst, src, count); }
int MMemCmp(const void *a, const void *b, size_t count) { return std::memcmp(a, b, count); }

int MMemGetStats(MMemMgrHandle pool, MMemStats *stats) {
  if (!pool || !stats) return -2;
  *stats = MMemStats{};
  auto *start = static_cast<uint8_t *>(pool);
  int32_t chunks = 0;
  for (auto *h = static_cast<ChunkHeader *>(pool); !IsSentinel(h); h = Next(h)) {
    const auto size = static_cast<size_t>(h->size);
    stats->capacity += size;
    ++chunks;
    if (h->used) {
      stats->bytes_in_use += size;
      stats->used_extent = static_cast<size_t>(Payload(h) + size - start);
      ++stats->used_chunks;
    } else {
      if (size > stats->largest_free) stats->largest_free = size;
      ++stats->free_chunks;
    }
  }
  stats->capacity += static_cast<size_t>(chunks - 1) * MMEM_HEADER_BYTES;
  return 0;
}

}  // extern "C"
