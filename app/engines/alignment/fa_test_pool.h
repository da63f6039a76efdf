// Test support: a memory pool over a zeroed heap block, and what it has in use.
#ifndef LUMETTA_ALIGNMENT_FA_TEST_POOL_H
#define LUMETTA_ALIGNMENT_FA_TEST_POOL_H

#include <cstddef>
#include <vector>

#include "mmem.h"

struct FaTestPool {
  std::vector<unsigned char> block;
  MMemMgrHandle handle;
  explicit FaTestPool(size_t bytes) : block(bytes, 0), handle(MMemMgrCreate(block.data(), bytes)) {}
  ~FaTestPool() { MMemMgrDestroy(handle); }
  FaTestPool(const FaTestPool &) = delete;
  FaTestPool &operator=(const FaTestPool &) = delete;
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
  int32_t UsedChunks() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.used_chunks;
  }
};

#endif  // LUMETTA_ALIGNMENT_FA_TEST_POOL_H
