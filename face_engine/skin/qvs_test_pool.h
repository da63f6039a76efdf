// Test support for the skin engine's tests: a memory pool over an owned block.
#ifndef QVS_TEST_POOL_H
#define QVS_TEST_POOL_H

#include <cstdint>
#include <vector>

#include "mmem.h"

namespace qvs_test {

class Pool {
 public:
  explicit Pool(size_t bytes) : block_(bytes), pool_(MMemMgrCreate(block_.data(), block_.size())) {}
  MMemMgrHandle get() const { return pool_; }
  // A fresh pool is one free chunk; so is a pool whose every block came back.
  bool AllFree() const {
    MMemStats s;
    return MMemGetStats(pool_, &s) == 0 && s.used_chunks == 0 && s.free_chunks == 1;
  }

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_;
};

}  // namespace qvs_test

#endif  // QVS_TEST_POOL_H
