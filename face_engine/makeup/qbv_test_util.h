// Test helpers of the makeup engine: a pool over a heap block that reports leaks.
#ifndef OVANTIS_QBV_TEST_UTIL_H
#define OVANTIS_QBV_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qbv_internal.h"

class TestPool {
 public:
  explicit TestPool(size_t bytes = 4 << 20) : block_(bytes) { pool_ = MMemMgrCreate(block_.data(), bytes); }
  MMemMgrHandle get() const { return pool_; }
  operator MMemMgrHandle() const { return pool_; }
  MMemStats Stats() const {
    MMemStats s{};
    MMemGetStats(pool_, &s);
    return s;
  }
  // The pool is back to one free block: nothing leaked, everything merged.
  bool Empty() const {
    const MMemStats s = Stats();
    return s.used_chunks == 0 && s.free_chunks == 1;
  }

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_;
};

#endif  // OVANTIS_QBV_TEST_UTIL_H
