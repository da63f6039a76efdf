// Row bands: every row once, split only from the threshold on, and a second caller while the
// helper works runs alone.
#include "row_bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vs31_simd.h"

namespace {

TEST(RowBands, EveryRowExactlyOnce) {
  for (int32_t rows : {0, 1, 2, row_bands::kMinSplitRows - 1, row_bands::kMinSplitRows, 65, 1001}) {
    std::vector<std::atomic<int>> seen(size_t(rows) + 1);
    row_bands::ForRowBands(rows, [&](int32_t first, int32_t end) {
      ASSERT_LE(0, first);
      ASSERT_LT(first, end);
      ASSERT_LE(end, rows);
      for (int32_t y = first; y < end; ++y) ++seen[size_t(y)];
    });
    for (int32_t y = 0; y < rows; ++y) ASSERT_EQ(seen[size_t(y)].load(), 1) << rows << " rows, row " << y;
    const int32_t want = rows == 0 ? 0 : rows < row_bands::kMinSplitRows || !vs31simd::FastPathsAllowed() ? 1 : 2;
    EXPECT_EQ(row_bands::LastBandCount(), want) << rows;
  }
}

TEST(RowBands, ABusyHelperLeavesTheOtherCallerAlone) {
  if (!vs31simd::FastPathsAllowed()) GTEST_SKIP() << "LUMETTA_PLAIN_KERNELS keeps every loop on one thread";
  std::atomic<bool> release{false}, inner_done{false};
  std::atomic<int32_t> inner_bands{-1};
  // The first call's second band (on the helper) waits for the other caller to finish.
  std::thread other;
  row_bands::ForRowBands(100, [&](int32_t first, int32_t) {
    if (first == 0) {
      other = std::thread([&] {
        int32_t rows_done = 0;
        row_bands::ForRowBands(200, [&](int32_t a, int32_t b) { rows_done += b - a; });
        inner_bands = row_bands::LastBandCount();
        EXPECT_EQ(rows_done, 200);
        inner_done = true;
        release = true;
      });
      return;
    }
    while (!release) std::this_thread::yield();
  });
  other.join();
  EXPECT_TRUE(inner_done);
  EXPECT_EQ(inner_bands, 1);
  EXPECT_EQ(row_bands::LastBandCount(), 2);
}

}  // namespace
