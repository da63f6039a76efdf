// Memory pool: layout rules, the documented edge cases, and a randomised trace checked against
// a shadow model of every live block.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "mmem.h"

namespace {

// Checks the pool allocator by reading its memory as well as its return values. A pool is a run of
// chunks, each an 8-byte header (size, used) followed by its payload, closed by a header of size
// -1. Block supplies the raw memory, Chain walks it from the handle, which is also the address of
// the first header, and HeaderOf reads the header in front of one payload. The tests compare the
// chain with sizes worked out by hand, and one replays random operations against a map of live
// blocks.
struct Header {
  int32_t size;
  uint32_t used;
};

// An 8-byte aligned block; offset shifts the pool's start to test alignment.
struct Block {
  // The 16 spare bytes cover up to 7 lost to alignment plus an offset of up to 7, so base + n
  // stays inside storage. storage must stay declared before base: members are initialised in
  // declaration order, and base is computed from storage.data().
  explicit Block(size_t n, size_t offset = 0) : storage(n + 16), base(Align(storage.data()) + offset), size(n) {}
  static uint8_t *Align(uint8_t *p) { return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7)); }
  std::vector<uint8_t> storage;
  uint8_t *base;
  size_t size;
};

// Steps by 8 + size and includes the sentinel in the result, so an undivided pool gives two
// entries. It relies on an intact chain, because the sentinel is its only stop.
std::vector<Header> Chain(MMemMgrHandle pool) {
  std::vector<Header> out;
  auto *p = static_cast<uint8_t *>(pool);
  for (;;) {
    Header h;
    std::memcpy(&h, p, sizeof h);
    out.push_back(h);
    if (h.size == -1) return out;
    p += 8 + h.size;
  }
}

Header HeaderOf(const void *payload) {
  Header h;
  std::memcpy(&h, static_cast<const uint8_t *>(payload) - 8, sizeof h);
  return h;
}

// Capacity is what is left once the start is rounded up, the rest rounded down to a multiple of 8,
// and 16 bytes taken for the two headers. Size 31 gives 24 - 16 = 8; size 23 gives 16 - 16 = 0,
// hence no pool; 1000 at offset 4 gives 992 - 16 = 976.
TEST(MMemCreate, CapacityFollowsBlockSizeAndAlignment) {
  struct Case {
    size_t size;
    size_t offset;
    size_t capacity;  // 0: no pool
  } cases[] = {
      {40, 0, 24}, {32, 0, 16}, {31, 0, 8}, {24, 0, 8}, {23, 0, 0}, {16, 0, 0},
      {40, 1, 16},  // start rounds up by 7 bytes
      {1000, 4, 976},
  };
  for (const auto &c : cases) {
    Block b(c.size, c.offset);
    MMemMgrHandle pool = MMemMgrCreate(b.base, c.size);
    SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset);
    if (c.capacity == 0) {
      EXPECT_EQ(pool, nullptr);
      continue;
    }
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 8, 0u);
    auto chain = Chain(pool);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(static_cast<size_t>(chain[0].size), c.capacity);
    EXPECT_EQ(chain[0].used, 0u);
    EXPECT_EQ(chain[1].size, -1);
    // Both headers and the payload lie inside the caller's block.
    EXPECT_LE(static_cast<uint8_t *>(pool) + 16 + c.capacity, b.base + c.size);
  }
  EXPECT_EQ(MMemMgrCreate(nullptr, 4096), nullptr);
}

TEST(MMemAlloc, RoundsToGranuleAndSplitsOnlyLargeRemainders) {
  Block b(1024);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  ASSERT_NE(pool, nullptr);
  const int32_t capacity = Chain(pool)[0].size;

  EXPECT_EQ(MMemAlloc(pool, 0), nullptr);
  void *one = MMemAlloc(pool, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(HeaderOf(one).size, 8);
  EXPECT_EQ(HeaderOf(one).used, 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 8, 0u);
  MMemFree(pool, one);
  ASSERT_EQ(Chain(pool).size(), 2u);

  // A remainder below 32 bytes behind the header stays with the block: the pool is then full.
  void *whole = MMemAlloc(pool, static_cast<size_t>(capacity - 8 - 24));
  ASSERT_NE(whole, nullptr);
  // Capacity is 1008 and the request 976. A split would leave a header and only 24 bytes, so the
  // block gets all 1008.
  EXPECT_EQ(HeaderOf(whole).size, capacity);
  EXPECT_EQ(MMemAlloc(pool, 1), nullptr);
  MMemFree(pool, whole);

  // A remainder of exactly 32 is split off.
  void *split = MMemAlloc(pool, static_cast<size_t>(capacity - 8 - 32));
  ASSERT_NE(split, nullptr);
  auto chain = Chain(pool);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[1].size, 32);
  EXPECT_EQ(chain[1].used, 0u);
}

// Freeing a and then c needs a merge backwards, the other order a merge forwards; both must give
// the same chain.
TEST(MMemFree, NeighboursMergeInEitherOrder) {
  for (bool first_then_second : {true, false}) {
    Block b(1024);
    MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
    void *a = MMemAlloc(pool, 100);
    void *c = MMemAlloc(pool, 100);
    // Stays used, so that the freed pair cannot merge on into the free tail and hide the size
    // under test.
    void *guard = MMemAlloc(pool, 100);
    ASSERT_TRUE(a && c && guard);
    MMemFree(pool, first_then_second ? a : c);
    MMemFree(pool, first_then_second ? c : a);
    auto chain = Chain(pool);
    ASSERT_EQ(chain.size(), 4u);  // merged pair, guard, tail, sentinel
    // Each 100 rounds up to 104, and the second chunk's header turns into payload: 216 in total.
    EXPECT_EQ(chain[0].size, 104 + 8 + 104);
    EXPECT_EQ(chain[0].used, 0u);
  }
}

TEST(MMemFree, ForeignAndDoubleFreesChangeNothing) {
  Block b(4096);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  void *a = MMemAlloc(pool, 64);
  void *c = MMemAlloc(pool, 64);
  ASSERT_TRUE(a && c);
  const auto before = Chain(pool);
  int outside = 0;
  MMemFree(pool, &outside);                         // not in the block at all
  MMemFree(pool, static_cast<uint8_t *>(a) + 8);    // inside a payload
  MMemFree(pool, b.base + b.size - 4);              // behind the sentinel
  EXPECT_EQ(MMemRealloc(pool, &outside, 32), nullptr);
  auto after = Chain(pool);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].size, before[i].size);

  MMemFree(pool, c);
  // Three entries: a, the free rest that has swallowed c, and the sentinel.
  const auto once = Chain(pool);
  MMemFree(pool, c);  // merged into the tail: its header is gone
  MMemFree(pool, a);
  MMemFree(pool, a);  // first chunk, free already
  EXPECT_EQ(Chain(pool).size(), 2u);
  EXPECT_EQ(once.size(), 3u);
}

// A shrink splits only if old size - new size - 8 exceeds 32, whereas MMemAlloc splits at exactly
// 32 too. From 104 bytes, 64 leaves 32 and 56 leaves 40.
TEST(MMemRealloc, ShrinkSplitsOnlyAboveThirtyTwo) {
  Block b(4096);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  void *p = MMemAlloc(pool, 100);  // 104 bytes
  void *guard = MMemAlloc(pool, 8);
  ASSERT_TRUE(p && guard);
  EXPECT_EQ(MMemRealloc(pool, p, 64), p);  // remainder 32: kept whole
  EXPECT_EQ(HeaderOf(p).size, 104);
  EXPECT_EQ(MMemRealloc(pool, p, 56), p);  // remainder 40: tail split off
  EXPECT_EQ(HeaderOf(p).size, 56);
  auto chain = Chain(pool);
  EXPECT_EQ(chain[1].size, 40);
  EXPECT_EQ(chain[1].used, 0u);
  // The new tail absorbs a free chunk behind it.
  MMemFree(pool, guard);
  void *q = MMemAlloc(pool, 200);
  void *r = MMemAlloc(pool, 8);
  ASSERT_TRUE(q && r);
  MMemFree(pool, r);
  EXPECT_EQ(MMemRealloc(pool, q, 48), q);
  EXPECT_EQ(HeaderOf(q).size, 48);
}

TEST(MMemRealloc, GrowsInPlaceOnlyWhenPayloadsSuffice) {
  Block b(4096);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  void *p = MMemAlloc(pool, 64);
  void *n = MMemAlloc(pool, 64);
  // Without this guard the freed n would merge with the tail, and the neighbour would be large
  // enough for both sizes tried.
  void *guard = MMemAlloc(pool, 64);
  ASSERT_TRUE(p && n && guard);
  std::memset(p, 0x5A, 64);
  MMemFree(pool, n);
  EXPECT_EQ(MMemRealloc(pool, p, 128), p);  // 64 + 64 covers 128
  // The neighbour's header does not count towards the decision to grow, but once merged it adds
  // its 8 bytes: 136.
  EXPECT_EQ(HeaderOf(p).size, 64 + 8 + 64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t *>(p)[i], 0x5A);

  // 64 + 64 falls 8 short of 136 although the neighbour's header would make it up: moves.
  Block b2(4096);
  pool = MMemMgrCreate(b2.base, b2.size);
  p = MMemAlloc(pool, 64);
  n = MMemAlloc(pool, 64);
  guard = MMemAlloc(pool, 64);
  std::memset(p, 0x33, 64);
  MMemFree(pool, n);
  void *moved = MMemRealloc(pool, p, 136);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, p);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t *>(moved)[i], 0x33);
}

TEST(MMemRealloc, FailureKeepsTheOldBlock) {
  Block b(512);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  void *p = MMemAlloc(pool, 128);
  void *guard = MMemAlloc(pool, 128);
  ASSERT_TRUE(p && guard);
  std::memset(p, 0x77, 128);
  EXPECT_EQ(MMemRealloc(pool, p, 4096), nullptr);
  // Size 0 is refused and does not free: p stays used and still belongs to the caller.
  EXPECT_EQ(MMemRealloc(pool, p, 0), nullptr);
  EXPECT_EQ(HeaderOf(p).used, 1u);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t *>(p)[i], 0x77);
  void *fresh = MMemRealloc(pool, nullptr, 16);  // null pointer: plain allocation
  EXPECT_NE(fresh, nullptr);
}

TEST(MMemHeap, NullPoolUsesTheHeapExceptForRealloc) {
  void *p = MMemAlloc(nullptr, 100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 100);
  EXPECT_EQ(MMemRealloc(nullptr, p, 200), nullptr);
  // The refused MMemRealloc left p allocated, so it is still to be freed, through the same null
  // pool.
  MMemFree(nullptr, p);
  MMemStats stats;
  EXPECT_EQ(MMemGetStats(nullptr, &stats), -2);
}

TEST(MMemDestroy, LeavesAllocationsReadable) {
  Block b(1024);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  auto *p = static_cast<uint8_t *>(MMemAlloc(pool, 32));
  std::memset(p, 0x42, 32);
  // The bytes belong to b, which is still alive, so p may be read afterwards.
  MMemMgrDestroy(pool);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0x42);
}

// Every live block's contents are a pattern from its id; after each step the chain must tile the
// pool exactly, hold no two adjacent free chunks, end in the sentinel, and agree with the model.
TEST(MMemTrace, RandomisedTraceMatchesShadowModel) {
  const size_t kBlock = 64 * 1024;
  for (uint32_t seed : {1u, 7u, 12345u, 0xC0FFEEu}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The seed also picks the misalignment: offsets 1, 7, 1 and 6. Offset 1 costs 7 bytes, so the
    // capacity is 65528 - 16 = 65512.
    Block b(kBlock, seed % 8);
    MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
    ASSERT_NE(pool, nullptr);
    const int32_t capacity = Chain(pool)[0].size;
    std::mt19937 rng(seed);
    struct Live {
      size_t size;
      uint8_t tag;
    };
    // Keyed by payload address, since next_tag wraps around and two live blocks may then share a
    // tag.
    std::map<uint8_t *, Live> live;
    uint8_t next_tag = 1;
    int exhaustions = 0;

    auto fill = [](uint8_t *p, size_t n, uint8_t tag) {
      // 31 is odd, so the pattern repeats only after 256 bytes: tag 1 gives 1, 32, 63. Contents
      // moved by a few bytes are noticed.
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(tag + i * 31);
    };
    auto check_contents = [](uint8_t *p, size_t n, uint8_t tag) {
      for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<uint8_t>(tag + i * 31)) return false;
      return true;
    };

    for (int step = 0; step < 4000; ++step) {
      // 0-3 allocate, 4-6 free, 7-9 resize, so allocations outnumber frees and the pool fills up.
      // An empty model forces an allocation, as the other branches need a block to pick.
      const int op = static_cast<int>(rng() % 10);
      const size_t size = 1 + rng() % (rng() % 8 == 0 ? 6000 : 300);
      if (op < 4 || live.empty()) {
        auto *p = static_cast<uint8_t *>(MMemAlloc(pool, size));
        if (!p) {
          ++exhaustions;
          // First fit fails only when no free chunk is big enough.
          for (const auto &h : Chain(pool))
            if (h.size != -1 && !h.used) {
              // Compared after rounding to the granule: a request for 13 needs 16, so a free chunk
              // of 8 may be refused but one of 16 may not.
              ASSERT_LT(static_cast<size_t>(h.size), (size + 7) & ~size_t(7));
            }
          continue;
        }
        ASSERT_EQ(live.count(p), 0u);
        fill(p, size, next_tag);
        live[p] = {size, next_tag++};
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        uint8_t *p = it->first;
        // A copy, because info is still read after live.erase(it) has destroyed the element.
        Live info = it->second;
        ASSERT_TRUE(check_contents(p, info.size, info.tag));
        if (op < 7) {
          MMemFree(pool, p);
          live.erase(it);
        } else {
          auto *q = static_cast<uint8_t *>(MMemRealloc(pool, p, size));
          if (!q) {
            ASSERT_TRUE(check_contents(p, info.size, info.tag));  // old block intact
            continue;
          }
          const size_t kept = std::min(size, info.size);
          ASSERT_TRUE(check_contents(q, kept, info.tag));
          // Erase before inserting: q may equal p, and erasing later would drop the new entry.
          live.erase(it);
          fill(q, size, info.tag);
          live[q] = {size, info.tag};
        }
      }

      // Structural invariants.
      auto chain = Chain(pool);
      ASSERT_EQ(chain.back().size, -1);
      int64_t covered = 0;
      size_t used = 0;
      auto *h = static_cast<uint8_t *>(pool);
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        ASSERT_EQ(chain[i].size % 8, 0);
        ASSERT_GT(chain[i].size, 0);
        if (i > 0) {
          ASSERT_FALSE(!chain[i].used && !chain[i - 1].used) << "adjacent free chunks at " << i;
        }
        if (chain[i].used) {
          ++used;
          auto found = live.find(h + 8);
          ASSERT_NE(found, live.end()) << "used chunk not in the model";
          ASSERT_GE(static_cast<size_t>(chain[i].size), found->second.size);
        }
        covered += 8 + chain[i].size;
        h += 8 + chain[i].size;
      }
      // Splits turn payload into headers without losing bytes: a capacity of 40 cut into 8 and 24
      // covers 16 + 32 = 48, less the first header 40.
      ASSERT_EQ(covered - 8, capacity);
      // Together with the lookup above, equal counts rule out a live block that is missing from
      // the chain.
      ASSERT_EQ(used, live.size());
    }
    EXPECT_GT(exhaustions, 0) << "the trace should reach exhaustion";
    for (auto &[p, info] : live) MMemFree(pool, p);
    ASSERT_EQ(Chain(pool).size(), 2u);
    MMemStats stats;
    ASSERT_EQ(MMemGetStats(pool, &stats), 0);
    EXPECT_EQ(stats.capacity, static_cast<size_t>(capacity));
    EXPECT_EQ(stats.used_chunks, 0);
    EXPECT_EQ(stats.largest_free, static_cast<size_t>(capacity));
  }
}

TEST(MMemStats, ReportsUseAndExtent) {
  Block b(4096);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  void *a = MMemAlloc(pool, 100);
  void *c = MMemAlloc(pool, 200);
  ASSERT_TRUE(a && c);
  MMemFree(pool, a);
  MMemStats s;
  ASSERT_EQ(MMemGetStats(pool, &s), 0);
  EXPECT_EQ(s.bytes_in_use, 200u);
  EXPECT_EQ(s.used_chunks, 1);
  // The free chunks are a's old one and the tail. The extent runs to the end of the last used
  // chunk, so a's hole and both headers count: 320, against 200 in use.
  EXPECT_EQ(s.free_chunks, 2);
  EXPECT_EQ(s.used_extent, 8u + 104 + 8 + 200);
}

#ifdef MMEM_POISON
TEST(MMemPoison, FreshAndFreedPayloadsCarryPatterns) {
  Block b(1024);
  MMemMgrHandle pool = MMemMgrCreate(b.base, b.size);
  auto *p = static_cast<uint8_t *>(MMemAlloc(pool, 64));
  // Keeps p's chunk from merging with the tail when freed. Reading p after MMemFree is valid
  // because the memory belongs to b.
  void *guard = MMemAlloc(pool, 8);
  ASSERT_TRUE(p && guard);
  EXPECT_EQ(p[0], 0xA5);
  EXPECT_EQ(p[63], 0xA5);
  MMemFree(pool, p);
  EXPECT_EQ(p[8], 0xDD);
}
#endif

}  // namespace
