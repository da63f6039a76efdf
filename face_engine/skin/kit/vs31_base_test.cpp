// Kit arithmetic: quick float maths, word-pair numbers, memory probes, searches, work split.
#include "vs31_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kit_test_util.h"

namespace {

// Compares the kit's fast routines with a slower reference or with fixed numbers: libm for the
// cosine table and the float functions, 64-bit and 128-bit integers for the two-word numbers,
// std::sort for the median. Value and Big carry numbers between int64_t and the word pair, so that
// both sides of a comparison see the same bits. Random operands come from generators with fixed
// seeds, so a failing case comes back on the next run. The memory and work tests check side
// effects instead: chunks left in a pool, and the order in which tasks ran.
constexpr float kDeg = 3.1415927f / 180.0f;

TEST(Vs31Math, CosTableFromItsFormula) {
  EXPECT_EQ(g_FS_wCOS1024[0], 1024);
  // The index counts quarter degrees: entry 240 is 60 degrees, so 0.5 x 1024 = 512. Entry 182 is
  // 45.5 degrees, 717.7 floored to 717.
  EXPECT_EQ(g_FS_wCOS1024[240], 512);
  EXPECT_EQ(g_FS_wCOS1024[182], 717);
  EXPECT_EQ(g_FS_wCOS1024[359], 4);
  for (int i = 0; i < 360; ++i) {
    const double exact = std::cos(i * 0.25 * M_PI / 180.0) * 1024.0;
    // Within a hair of the libm value, floored; only the exact products 1024 and 512 sit on
    // an integer.
    EXPECT_NEAR(g_FS_wCOS1024[i], std::floor(exact + 1e-9), 0) << i;
    if (i > 0) {
      // The table must never rise with the angle, though neighbours may be equal.
      EXPECT_LE(g_FS_wCOS1024[i], g_FS_wCOS1024[i - 1]);
    }
  }
}

TEST(Vs31Math, SquareRoot) {
  EXPECT_EQ(VS31FSQRT(4.0f), 2.0f);
  EXPECT_EQ(VS31FSQRT(100.0f), 10.0f);
  // The root of zero comes back as a tiny positive number, not 0, so callers must not test the
  // result against exact zero.
  const float zero = VS31FSQRT(0.0f);
  EXPECT_GT(zero, 0.0f);
  EXPECT_LT(zero, 1e-19f);
  for (float x = 0.001f; x < 1e7f; x *= 1.37f) EXPECT_NEAR(VS31FSQRT(x), std::sqrt(x), std::sqrt(x) * 1e-6f) << x;
}

TEST(Vs31Math, InverseCosineAndTangent) {
  struct Case {
    float x;
    float degrees;
  };
  // Results are table angles in quarter-degree steps. 0 gives 89.75 because the last entry, 359,
  // stands for that angle, and 0.7 x 1024 = 716.8 lies next to entry 182 (717), hence 45.5
  // degrees.
  const Case acos_cases[] = {{1.0f, 0.0f}, {0.0f, 89.75f}, {-1.0f, 180.0f}, {0.5f, 60.0f}, {0.7f, 45.5f}};
  for (const Case &c : acos_cases) EXPECT_FLOAT_EQ(VS31FACOS(c.x), c.degrees * 3.1415927f / 180.0f) << c.x;
  EXPECT_FLOAT_EQ(VS31FATAN(1.0f), 45.0f * kDeg);
  EXPECT_FLOAT_EQ(VS31FATAN(-1.0f), -45.0f * kDeg);
  // Over the range, within the table's step (plus the flat top of the table near 0 degrees).
  for (float x = -1.0f; x <= 1.0f; x += 0.01f) {
    // Entries 1 to 10 all hold 1023, so angles from 0.25 to 2.5 degrees cannot be told apart
    // there; elsewhere about one quarter-degree step is enough.
    const float tolerance = std::fabs(x) > 0.99f ? 3.5f * kDeg : 0.3f * kDeg;
    EXPECT_NEAR(VS31FACOS(x), std::acos(x), tolerance) << x;
  }
  for (float x = -20.0f; x <= 20.0f; x += 0.25f) EXPECT_NEAR(VS31FATAN(x), std::atan(x), 3.5f * kDeg) << x;
}

// Joins the words through unsigned types, so a negative high word is shifted as a plain bit
// pattern.
int64_t Value(const VS31BigNum &n) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(n.high)) << 32) | n.low);
}
// Splits into two's complement words: -5 becomes low 0xFFFFFFFB and high -1.
VS31BigNum Big(int64_t v) {
  VS31BigNum n;
  n.low = static_cast<uint32_t>(static_cast<uint64_t>(v));
  n.high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  return n;
}

TEST(Vs31BigNum, AgainstWideArithmetic) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Mix of small, mid-size and full-width operands.
    const int shift_a = static_cast<int>(rng() % 64), shift_b = static_cast<int>(rng() % 64);
    // The signed right shift keeps the sign and varies the magnitude, so that products both fit in
    // 64 bits and overflow them.
    const int64_t a = static_cast<int64_t>(rng()) >> shift_a, b = static_cast<int64_t>(rng()) >> shift_b;
    const VS31BigNum A = Big(a), B = Big(b);
    VS31BigNum out;
    // Added as unsigned because signed overflow is undefined in C++. The kit's sum is expected to
    // wrap in the same way, and its return value to be the sign of the wrapped result.
    const int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    EXPECT_EQ(VS31BigNumAdd(&A, &B, &out), sum < 0 ? -1 : (sum > 0 ? 1 : 0));
    EXPECT_EQ(Value(out), sum);
    const int64_t diff = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    VS31BigNumSub(&A, &B, &out);
    EXPECT_EQ(Value(out), diff);
    const __int128 product = static_cast<__int128>(a) * b;
    // A marker value, there to show that an overflowing multiplication returns -10 without writing
    // its output.
    VS31BigNum mul = Big(12345);
    const int32_t rc = VS31BigNumsignedMul(&A, &B, &mul);
    if (product > INT64_MAX || product < INT64_MIN) {
      EXPECT_EQ(rc, -10);
      EXPECT_EQ(Value(mul), 12345);  // untouched
    } else {
      EXPECT_EQ(rc, 10);
      EXPECT_EQ(Value(mul), static_cast<int64_t>(product));
    }
    // With shift_b = 40 the call passes 72, and both 72 and 40 leave 8 modulo 32. The expected
    // value is an arithmetic shift, so negative numbers stay negative.
    VS31BigNum_Shr(&A, shift_b + 32, &out);  // by n mod 32
    EXPECT_EQ(Value(out), a >> (shift_b % 32));
    const uint32_t ua = static_cast<uint32_t>(rng()), ub = static_cast<uint32_t>(rng());
    BigNumMul32(ua, ub, &out);
    // Compared as unsigned, since the product of two full 32-bit words can exceed INT64_MAX.
    EXPECT_EQ(static_cast<uint64_t>(Value(out)), static_cast<uint64_t>(ua) * ub);
  }
  VS31BigNum a = Big(-5), out;
  EXPECT_EQ(VS31BigNumSub(&a, &a, &out), 0);
  EXPECT_EQ(VS31BigNumAbs(&a, &out), 10);
  EXPECT_EQ(Value(out), 5);
  VS31BigNum_InitFrom32(-2, &out);
  EXPECT_EQ(Value(out), -2);
  const VS31BigNum big = Big(int64_t{1} << 40);
  // 33 modulo 32 is 1, so 2^40 is only halved.
  VS31BigNum_Shr(&big, 33, &out);
  EXPECT_EQ(Value(out), int64_t{1} << 39);
}

TEST(Vs31Search, MedianMatchesSort) {
  uint8_t four[] = {5, 1, 4, 2};
  // For an even count the upper middle is returned: 1, 2, 4, 5 has 4 at index 4 / 2 = 2.
  EXPECT_EQ(VS31FindMidian(four, 4, VS31_TYPE_U8), 4);
  uint8_t one[] = {7};
  EXPECT_EQ(VS31FindMidian(one, 1, VS31_TYPE_U8), 7);
  EXPECT_EQ(VS31FindMidian(four, 4, 0x110), -1);
  std::mt19937 rng(3);
  for (int n = 1; n < 200; n += 7) {
    // Range 3 forces many duplicates, while 4000 needs more than a byte per value.
    for (int range : {3, 256, 4000}) {
      std::vector<uint16_t> v(n);
      for (auto &x : v) x = static_cast<uint16_t>(rng() % range);
      // Copied before the search, which may reorder its input in place.
      std::vector<uint16_t> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(VS31FindMidian(v.data(), n, VS31_TYPE_U16), sorted[n / 2]) << n << " " << range;
      std::vector<uint16_t> again = v;
      std::sort(again.begin(), again.end());
      EXPECT_EQ(again, sorted);  // reordered, nothing lost
    }
  }
}

TEST(Vs31Search, MaxIndex) {
  const uint16_t v[] = {3, 9, 9, 1};
  // Of equal maxima the first index wins.
  EXPECT_EQ(VS31FindMaxIndex(v, 4, VS31_TYPE_U16), 1);
  EXPECT_EQ(VS31FindMaxIndex(v, 1, VS31_TYPE_U16), 0);
  // An element type the search does not take gives -1, which cannot be mistaken for an index.
  EXPECT_EQ(VS31FindMaxIndex(v, 4, VS31_TYPE_U8), -1);
#if VS31_APP_BUILD == 2
  EXPECT_EQ(VS31FindMaxValue(v, 4, VS31_TYPE_U16), 9);
  EXPECT_EQ(VS31FindMaxValue(v, 1, VS31_TYPE_U16), 3);
  EXPECT_EQ(VS31FindMaxValue(v, 4, VS31_TYPE_U8), -1);
  // Bins 1, 1, 1, 1, 8: the heavy right bin is taken first, then the left side walks to it.
  const uint16_t hist[] = {1, 1, 1, 1, 8};
  EXPECT_EQ(VS31FindBalancePoint(hist, 5), 3);
  const uint16_t even[] = {4, 0, 0, 0, 0, 4};
  EXPECT_EQ(VS31FindBalancePoint(even, 6), 1);
#endif
}

TEST(Vs31Memory, LargestProbe) {
  // A pool whose free payload is 1,000,000 bytes gives 786,432.
  std::vector<uint8_t> block(1000000 + 2 * MMEM_HEADER_BYTES);
  // The pool lives inside the vector's memory, so block has to outlive it.
  MMemMgrHandle pool = VS31JMemMgrCreate(block.data(), block.size());
  MMemStats stats;
  ASSERT_EQ(MMemGetStats(pool, &stats), 0);
  ASSERT_GE(stats.largest_free, 1000000u - 16);
  EXPECT_EQ(VS31JGetMaxAllocMemSize(pool), 786432);
  // Read again because the first snapshot predates the probe; no chunk may remain in use after it.
  ASSERT_EQ(MMemGetStats(pool, &stats), 0);
  EXPECT_EQ(stats.used_chunks, 0);
  kit_test::Pool big(8u << 20);
  EXPECT_EQ(VS31JGetMaxAllocMemSize(big.get()), 0x500000);
  std::vector<uint8_t> tiny(64);
  EXPECT_EQ(VS31JGetMaxAllocMemSize(VS31JMemMgrCreate(tiny.data(), tiny.size())), 0);
  // Lengths round up to a multiple of 4, and multiples stay as they are.
  EXPECT_EQ(VS31JMemLength(5), 8);
  EXPECT_EQ(VS31JMemLength(8), 8);
  VS31JMemMgrDestroy(pool);
}

TEST(Vs31Work, TasksRunInOrderOnTheCallersThread) {
  EXPECT_EQ(VS31Thread_Init(), 0);
  EXPECT_EQ(VS31Thread_GetCounts(), 4);
  struct Task {
    std::vector<int> *order;
    int id;
  };
  std::vector<int> order;
  Task tasks[4] = {{&order, 0}, {&order, 1}, {&order, 2}, {&order, 3}};
  // Shuffled on purpose: the expected order follows this list, not the ids or the array. The tasks
  // share one vector without a lock, which works only because they run one after another.
  void *list[4] = {&tasks[2], &tasks[0], &tasks[3], &tasks[1]};
  VS31DoWork_Parallel(nullptr, [](void *t) -> int32_t {
    auto *task = static_cast<Task *>(t);
    task->order->push_back(task->id);
    return -1;  // ignored
  }, list, 4);
  EXPECT_EQ(order, (std::vector<int>{2, 0, 3, 1}));
  VS31Thread_UnInit();
}

}  // namespace
