// A memory pool of the engine's manager over a block of its own, for tests.
#ifndef LUMETTA_MMEM_TEST_POOL_H
#define LUMETTA_MMEM_TEST_POOL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mmem.h"

namespace lumetta_test {

struct MMemPool {
  explicit MMemPool(size_t n) : block(n), pool(MMemMgrCreate(block.data(), n)) {}
  // Nothing in use and the whole block free in one piece.
  bool Balanced() const {
    MMemStats s;
    return MMemGetStats(pool, &s) == 0 && s.used_chunks == 0 && s.free_chunks == 1;
  }
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
};

}  // namespace lumetta_test

#endif
