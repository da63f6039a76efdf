// Test helper of the older build: a handle over a pool of its own that must be empty again when
// the handle is released.
#ifndef OVANTIS_QBV_LUMETTA_ENGINE_H
#define OVANTIS_QBV_LUMETTA_ENGINE_H

#include <gtest/gtest.h>

#include <vector>

#include "qbv_internal.h"

struct Engine {
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
  QBVHandle *h = nullptr;
  explicit Engine(size_t bytes = 1 << 20) : block(bytes), pool(MMemMgrCreate(block.data(), block.size())) {
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
  }
  ~Engine() {
    QBV_UnInitialEngine(h);
    MMemStats s{};
    MMemGetStats(pool, &s);
    EXPECT_EQ(s.used_chunks, 0);
  }
};

#endif  // OVANTIS_QBV_LUMETTA_ENGINE_H
