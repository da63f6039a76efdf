// Heap pool functions with a failure countdown, for the brush-paint tests.
#include "bp_test_mmem.h"

#include <cstdlib>
#include <cstring>

#include "mmem.h"

namespace {
// Serves the pool calls from the C heap while three counters hold the attempt to refuse, the
// attempts made and the blocks still live. FailAllocation restarts the attempts but keeps the live
// count, so leaks stay visible across runs. The counters have no locking and need calls from one
// thread.
int64_t g_fail_at = 0;
int64_t g_made = 0;
int64_t g_live = 0;
}  // namespace

namespace bp_test {
void FailAllocation(int64_t n) {
  g_fail_at = n;
  g_made = 0;
}
int64_t AllocationsMade() { return g_made; }
int64_t LiveBlocks() { return g_live; }
}  // namespace bp_test

extern "C" {
void *MMemAlloc(MMemMgrHandle, size_t size) {
  ++g_made;
  // A refused attempt counts as made but not as live; later attempts succeed again.
  if (g_fail_at > 0 && g_made == g_fail_at) return nullptr;
  void *p = std::malloc(size);
  if (p) ++g_live;
  return p;
}
void MMemFree(MMemMgrHandle, void *ptr) {
  if (!ptr) return;
  --g_live;
  std::free(ptr);
}
void *MMemSet(void *dst, int value, size_t count) { return std::memset(dst, value, count); }
void *MMemCpy(void *dst, const void *src, size_t count) { return std::memcpy(dst, src, count); }
}
