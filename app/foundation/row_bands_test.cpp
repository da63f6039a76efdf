// Row bands: every row once, split only from the threshold on, and a second caller while the
// helper works runs alone.
#include "row_bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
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

TEST(RowBands, EveryItemExactlyOnceWithTheFirstWorkOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int32_t count : {0, 1, 2, 3, 17}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> seen(size_t(count) + 1);
    std::atomic<int> first_runs{0};
    std::atomic<bool> first_on_caller{false};
    // Each item lasts long enough for the helper to wake and take some.
    row_bands::ForEachItem(
        count,
        [&](int32_t i) {
          ASSERT_LE(0, i);
          ASSERT_LT(i, count);
          ++seen[size_t(i)];
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        },
        [&] {
          ++first_runs;
          first_on_caller = std::this_thread::get_id() == caller;
        });
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(i)].load(), 1) << "item " << i;
    EXPECT_EQ(first_runs.load(), 1);
    EXPECT_TRUE(first_on_caller);
    const int32_t want = count == 0 ? 0 : count < 2 || !vs31simd::FastPathsAllowed() ? 1 : 2;
    EXPECT_EQ(row_bands::LastBandCount(), want);
  }
}

TEST(RowBands, ItemsShareTheHelperWithoutWaitingForIt) {
  // Items on two threads while row loops inside them find the helper taken and run alone; a
  // busy helper leaves the items to the caller, in order.
  if (!vs31simd::FastPathsAllowed()) GTEST_SKIP() << "LUMETTA_PLAIN_KERNELS keeps every loop on one thread";
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int32_t> rows{0};
  row_bands::ForEachItem(4, [&](int32_t) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    row_bands::ForRowBands(200, [&](int32_t a, int32_t b) { rows += b - a; });
    EXPECT_EQ(row_bands::LastBandCount(), 1);
  });
  EXPECT_EQ(rows.load(), 4 * 200);
  EXPECT_EQ(threads.size(), 2u);
  std::vector<int32_t> order;
  row_bands::ForRowBands(100, [&](int32_t first, int32_t) {
    if (first != 0) return;  // the helper's band
    row_bands::ForEachItem(3, [&](int32_t i) { order.push_back(i); });
    EXPECT_EQ(row_bands::LastBandCount(), 1);
  });
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
