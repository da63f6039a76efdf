#include "large_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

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
    if (c.huge_aligned) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u) << c.size;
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
