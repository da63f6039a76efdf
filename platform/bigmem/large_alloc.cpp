#include "large_alloc.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace bigmem {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void *LargeAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (size < kLargeBytes) return std::malloc(size);
  if (size > SIZE_MAX - kHugePage) return nullptr;
  const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void *p = std::aligned_alloc(kHugePage, rounded);
  // Only a hint: without huge pages the buffer works the same, a page at a time.
  if (p) madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace bigmem
