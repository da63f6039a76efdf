#include "large_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LargeAlloc, SizesAndAlignment) {
  EXPECT_EQ(bigmem::LargeAlloc(0), nullptr);
  EXPECT_EQ(bigmem::LargeAlloc(SIZE_MAX - 100), nullptr);
  struct Case {
    size_t size;
    bool huge_aligned;
  };
  const Case cases[] = {{1, false}, {bigmem::kLargeBytes - 1, false}, {bigmem::kLargeBytes, true},
                        {bigmem::kLargeBytes + 1, true}, {size_t{6} << 20, true}, {(size_t{6} << 20) + 1, true},
                        {(size_t{10} << 20) - 1, true}, {size_t{36} << 20, true}};
  for (const Case &c : cases) {
    auto *p = static_cast<uint8_t *>(bigmem::LargeAlloc(c.size));
    ASSERT_NE(p, nullptr) << c.size;
    if (c.huge_aligned) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u) << c.size;
    }
    EXPECT_GE(malloc_usable_size(p), c.size);
    // Every byte is ours: the whole block written and read back at both ends and the middle.
    std::memset(p, 7, c.size);
    p[c.size - 1] = 0xa5;
    EXPECT_EQ(p[0], c.size == 1 ? 0xa5 : 7);
    EXPECT_EQ(p[c.size / 2], c.size == 1 ? 0xa5 : 7);
    EXPECT_EQ(p[c.size - 1], 0xa5);
    std::free(p);
  }
}

}  // namespace

namespace {

// A released large buffer comes back for the next size it fits (at least the size, at most
// twice it), smallest first; small ones are not kept. Sizes are taken from what the allocator
// says a block holds, which may be more than was asked.
TEST(LargeAlloc, ReleasedBuffersAreKeptForSizesTheyFit) {
  bigmem::ReleaseKept();
  const size_t mb = size_t{1} << 20;
  void *a = bigmem::LargeAlloc(10 * mb), *b = bigmem::LargeAlloc(40 * mb), *small = bigmem::LargeAlloc(1000);
  ASSERT_TRUE(a && b && small);
  const size_t ua = malloc_usable_size(a), ub = malloc_usable_size(b);
  ASSERT_LT(ua, ub / 2);  // no size fits both
  bigmem::LargeFree(small);
  EXPECT_EQ(bigmem::KeptCount(), 0u);
  // A large block from plain malloc is freed, not kept, unless it happens to sit on a huge page.
  void *plain = std::malloc(5 * mb);
  ASSERT_NE(plain, nullptr);
  const bool on_huge_page = reinterpret_cast<uintptr_t>(plain) % (2 * mb) == 0;
  bigmem::LargeFree(plain);
  EXPECT_EQ(bigmem::KeptCount(), on_huge_page ? 1u : 0u);
  bigmem::ReleaseKept();
  bigmem::LargeFree(a);
  bigmem::LargeFree(b);
  EXPECT_EQ(bigmem::KeptCount(), 2u);
  EXPECT_EQ(bigmem::KeptBytes(), ua + ub);
  // One byte more than a holds, less than half of b: a fresh buffer, counted; kept ones are not.
  const size_t fresh = bigmem::FreshCount();
  void *c = bigmem::LargeAlloc(ua + 1);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(bigmem::FreshCount(), fresh + 1);
  EXPECT_EQ(bigmem::LargeAlloc(ua), a);
  EXPECT_EQ(bigmem::LargeAlloc(ub / 2), b);  // exactly half of what b holds still takes it
  EXPECT_EQ(bigmem::FreshCount(), fresh + 1);
  std::free(bigmem::LargeAlloc(1000));
  EXPECT_EQ(bigmem::FreshCount(), fresh + 1);  // small ones are malloc's
  EXPECT_EQ(bigmem::KeptCount(), 0u);
  EXPECT_EQ(bigmem::KeptBytes(), 0u);
  bigmem::LargeFree(a);
  bigmem::LargeFree(b);
  bigmem::LargeFree(c);
  // Both a and c hold ua bytes within twice that; the smaller, a, is taken.
  ASSERT_LE(malloc_usable_size(c) / 2, ua);
  EXPECT_EQ(bigmem::LargeAlloc(ua), a);
  bigmem::LargeFree(a);
  bigmem::ReleaseKept();
  EXPECT_EQ(bigmem::KeptCount(), 0u);
  EXPECT_EQ(bigmem::KeptBytes(), 0u);
  bigmem::LargeFree(nullptr);
}

TEST(LargeAlloc, AtMostFourBuffersAndTheByteCapAreKept) {
  bigmem::ReleaseKept();
  const size_t mb = size_t{1} << 20;
  void *p[6];
  for (void *&q : p) ASSERT_NE(q = bigmem::LargeAlloc(8 * mb), nullptr);
  for (void *q : p) bigmem::LargeFree(q);
  EXPECT_EQ(bigmem::KeptCount(), size_t(bigmem::kKeptBuffers));
  bigmem::ReleaseKept();
  // Two of 100 MB fit under the 256 MB cap, a third does not.
  void *big[3];
  for (void *&q : big) ASSERT_NE(q = bigmem::LargeAlloc(100 * mb), nullptr);
  for (void *q : big) bigmem::LargeFree(q);
  EXPECT_EQ(bigmem::KeptCount(), 2u);
  EXPECT_LE(bigmem::KeptBytes(), bigmem::kKeptBytes);
  bigmem::ReleaseKept();
}

// Pages of [p, p + bytes) not resident in memory.
size_t PagesOut(void *p, size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (mincore(p, bytes, in.data()) != 0) return in.size();
  size_t out = 0;
  for (unsigned char v : in) out += (v & 1) == 0;
  return out;
}

// A buffer made ready is kept with every page in memory and handed to the next allocation it
// fits; refused (nothing kept, nothing faulted in) for small sizes and when the keeper is full.
TEST(LargeAlloc, BuffersMadeReadyAreKeptWithTheirPagesIn) {
  bigmem::ReleaseKept();
  const size_t mb = size_t{1} << 20;
  const struct {
    size_t size;
    bool kept;
  } cases[] = {{0, false}, {bigmem::kLargeBytes - 1, false}, {SIZE_MAX - 100, false}, {bigmem::kLargeBytes, true},
               {24 * mb + 3, true}, {bigmem::kKeptBytes + 1, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(bigmem::KeepReady(c.size), c.kept) << c.size;
    EXPECT_EQ(bigmem::KeptCount(), c.kept ? 1u : 0u) << c.size;
    if (!c.kept) continue;
    EXPECT_GE(bigmem::KeptBytes(), c.size);
    auto *p = static_cast<uint8_t *>(bigmem::LargeAlloc(c.size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bigmem::KeptCount(), 0u) << "the ready buffer is the one taken";
    EXPECT_EQ(PagesOut(p, c.size), 0u) << c.size;
    std::memset(p, 1, c.size);
    std::free(p);
  }
  // Four kept fill the keeper; two of 100 MB leave no room under the cap for a third.
  for (int i = 0; i < bigmem::kKeptBuffers; ++i) EXPECT_TRUE(bigmem::KeepReady(8 * mb)) << i;
  EXPECT_FALSE(bigmem::KeepReady(8 * mb));
  EXPECT_EQ(bigmem::KeptCount(), size_t(bigmem::kKeptBuffers));
  bigmem::ReleaseKept();
  EXPECT_TRUE(bigmem::KeepReady(100 * mb));
  EXPECT_TRUE(bigmem::KeepReady(100 * mb));
  EXPECT_FALSE(bigmem::KeepReady(100 * mb));
  EXPECT_EQ(bigmem::KeptCount(), 2u);
  EXPECT_LE(bigmem::KeptBytes(), bigmem::kKeptBytes);
  bigmem::ReleaseKept();
}

// A buffer is made ready only when none kept fits the size: one that fits (up to twice it) is
// enough, a smaller or more than twice larger one is not.
TEST(LargeAlloc, EnsureKeptMakesOneOnlyWhereNoneFits) {
  bigmem::ReleaseKept();
  const size_t mb = size_t{1} << 20;
  const size_t fresh = bigmem::FreshCount();
  EXPECT_TRUE(bigmem::EnsureKept(10 * mb));
  EXPECT_EQ(bigmem::FreshCount(), fresh + 1);
  EXPECT_EQ(bigmem::KeptCount(), 1u);
  EXPECT_TRUE(bigmem::EnsureKept(10 * mb));
  EXPECT_TRUE(bigmem::EnsureKept(6 * mb));  // a 10 MB buffer is at most twice 6
  EXPECT_EQ(bigmem::FreshCount(), fresh + 1);
  EXPECT_EQ(bigmem::KeptCount(), 1u);
  EXPECT_TRUE(bigmem::EnsureKept(11 * mb));  // larger than the kept one
  EXPECT_TRUE(bigmem::EnsureKept(4 * mb));   // the kept ones are more than twice as large
  EXPECT_EQ(bigmem::FreshCount(), fresh + 3);
  EXPECT_EQ(bigmem::KeptCount(), 3u);
  EXPECT_FALSE(bigmem::EnsureKept(1000));  // small sizes are never kept
  EXPECT_EQ(bigmem::KeptCount(), 3u);
  bigmem::ReleaseKept();
}

}  // namespace
