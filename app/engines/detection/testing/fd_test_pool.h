// Test support: a memory pool over an owned block, and written table bytes kept 4-byte aligned
// for the loaders.
#ifndef LUMETTA_DETECTION_FD_TEST_POOL_H
#define LUMETTA_DETECTION_FD_TEST_POOL_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "fd_detector.h"
#include "fd_models.h"
#include "mmem.h"

struct FDTestPool {
  explicit FDTestPool(size_t bytes) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  ~FDTestPool() { MMemMgrDestroy(handle); }
  FDTestPool(const FDTestPool &) = delete;
  FDTestPool &operator=(const FDTestPool &) = delete;

  MMemStats Stats() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s;
  }
  // Nothing in use and the free space in one chunk.
  bool Balanced() const {
    const MMemStats s = Stats();
    return s.used_chunks == 0 && s.free_chunks == 1;
  }
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
};

// A detector engine released when the test's scope ends, also when a failed assertion ends the
// test early: a skipped release would leave the engine's workers waiting on a pool that is gone.
struct FDTestEngine {
  explicit FDTestEngine(MMemMgrHandle p) : pool(p) {}
  ~FDTestEngine() { Release(); }
  FDTestEngine(const FDTestEngine &) = delete;
  FDTestEngine &operator=(const FDTestEngine &) = delete;
  void Release() {
    if (e) FD_UnInit(pool, e);
    e = nullptr;
  }
  MMemMgrHandle pool;
  FDHandle e = nullptr;
};

struct FDTestTable {
  explicit FDTestTable(const std::vector<uint8_t> &b) : words((b.size() + 3) / 4) {
    std::memcpy(words.data(), b.data(), b.size());
    table = {reinterpret_cast<const uint8_t *>(words.data()), b.size()};
  }
  std::vector<uint32_t> words;
  FDTable table;
};

#endif  // LUMETTA_DETECTION_FD_TEST_POOL_H
