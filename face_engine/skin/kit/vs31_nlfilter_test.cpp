// Non-local block filter: the weight table, the result codes, flat noise smoothed and a step
// edge kept, zero weights untouched, and the non-local mean against a plain 32-bit reference
// across the switch from 16-bit to 32-bit sums.
#include "vs31_nlfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kit_test_util.h"
#include "vs31_base.h"
#include "vs31_fltkernels.h"

namespace {

// A bordered block over its own storage, border 8 on every side.
struct TestBlock {
  std::vector<uint8_t> storage;
  VS31BorderBlock b{};
  TestBlock(int w, int h, uint32_t format) {
    b.width = w + 16;
    b.height = h + 16;
    b.pitch = (b.width + 3) & ~3;
    b.format = format;
    b.border = {8, 8, 8, 8};
    storage.assign(static_cast<size_t>(b.pitch) * b.height, 0);
    b.data = storage.data();
  }
  uint8_t &at(int x, int y) { return storage[(y + 8) * b.pitch + x + 8]; }
};

struct TestMap {
  std::vector<uint8_t> storage;
  VS31WeightMap m{};
  TestMap(int w, int h, uint8_t value) {
    m.width = w + 8;
    m.height = h + 8;
    m.pitch = (m.width + 3) & ~3;
    storage.assign(static_cast<size_t>(m.pitch) * m.height, value);
    m.data = storage.data();
    m.margin = {4, 4, 4, 4};
    m.xscale = m.yscale = 1;
  }
};

double Variance(TestBlock &t, int x0, int y0, int w, int h) {
  double s = 0, q = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) s += t.at(x, y), q += t.at(x, y) * t.at(x, y);
  const double n = w * h;
  return q / n - (s / n) * (s / n);
}

TEST(Vs31NLFilter, TableAndResultCodes) {
  kit_test::Pool pool(1 << 16);
  VS31NLTable table{};
  ASSERT_EQ(VS31CreateNLTable(pool.get(), &table), 0);
  ASSERT_EQ(table.count, 64);
  const int head[] = {16, 15, 14, 13, 12, 12, 11, 10, 10, 9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(table.table[i], head[i]);
  for (int i = 56; i < 64; ++i) EXPECT_EQ(table.table[i], 0);
  EXPECT_GT(table.table[55], 0);
  VS31ReleaseNLTable(pool.get(), &table);
  EXPECT_EQ(table.table, nullptr);

  TestBlock blk(32, 32, 0x10);
  std::mt19937 rng(1);
  for (auto &v : blk.storage) v = static_cast<uint8_t>(rng());
  const auto before = blk.storage;
  TestMap map(32, 32, 200);
  VS31FltDesc desc{0, 0, 0, 0x10, nullptr, 0, nullptr};
  desc.d = 256;
  EXPECT_EQ(VS31Flt_Block(pool.get(), &blk.b, &map.m, &desc, &blk.b), 0);
  desc.d = 0, desc.flags = 0;
  EXPECT_EQ(VS31Flt_Block(pool.get(), &blk.b, &map.m, &desc, &blk.b), 0);
  EXPECT_EQ(blk.storage, before);
  desc.flags = 0x41;
  EXPECT_EQ(VS31Flt_Block(pool.get(), &blk.b, &map.m, &desc, &blk.b), VS31_ERR_FLT_FLAGS);
  desc.flags = 0x23;
  EXPECT_EQ(VS31Flt_Block(pool.get(), &blk.b, &map.m, &desc, &blk.b), VS31_ERR_FLT_REFERENCE);
  // Temporal frames 0 and 1 copy the block unchanged.
  TestBlock ref(32, 32, 0x10), out(32, 32, 0x10);
  desc.reference = &ref.b;
  desc.frame = 1;
  EXPECT_EQ(VS31Flt_Block(pool.get(), &blk.b, &map.m, &desc, &out.b), 0);
  EXPECT_EQ(out.storage, before);
  // A pool too small for the table and work buffer.
  kit_test::Pool tiny(2048);
  desc = {0, 0, 0, 0x10, nullptr, 0, nullptr};
  EXPECT_EQ(VS31Flt_Block(tiny.get(), &blk.b, &map.m, &desc, &blk.b), VS31_ERR_NO_MEMORY);
  EXPECT_EQ(blk.storage, before);
  MMemStats st{};
  MMemGetStats(pool.get(), &st);
  EXPECT_EQ(st.used_chunks, 0);
}

// Noise on a flat field falls under every spatial flag byte of the softening tables; a step
// edge between two flat halves stays sharp; zero weights leave the samples alone.
TEST(Vs31NLFilter, SmoothsNoiseKeepsEdgesAndZeroWeights) {
  kit_test::Pool pool(1 << 16);
  for (uint32_t flags : {0x10u, 0x14u, 0x19u, 0x12u})
    for (int level : {0, 2}) {
      std::mt19937 rng(flags + level);
      TestBlock blk(40, 36, 0x10);
      for (int y = -8; y < 44; ++y)
        for (int x = -8; x < 48; ++x) {
          const int base = x < 20 ? 60 : 180;
          blk.at(x, y) = static_cast<uint8_t>(base + static_cast<int>(rng() % 9) - 4);
        }
      const double left0 = Variance(blk, 2, 2, 14, 30), right0 = Variance(blk, 24, 2, 14, 30);
      TestMap map(40, 36, 255);
      // The right-most 8 columns of the map are 0: those sub-blocks stay as they are.
      for (int y = 0; y < map.m.height; ++y)
        for (int x = 4 + 32; x < map.m.width; ++x) map.storage[y * map.m.pitch + x] = 0;
      TestBlock keep = blk;
      keep.b.data = keep.storage.data();
      VS31FltDesc desc{0, 0, level, flags, nullptr, 0, nullptr};
      ASSERT_EQ(VS31Flt_Block(pool.get(), &blk.b, &map.m, &desc, &blk.b), 0);
      const double left1 = Variance(blk, 2, 2, 14, 30), right1 = Variance(blk, 24, 2, 8, 30);
      EXPECT_LT(left1, left0 * 0.6) << std::hex << flags << " level " << level;
      EXPECT_LT(right1, right0 * 0.6) << std::hex << flags << " level " << level;
      // The edge: columns 18..21 keep their sides.
      for (int y = 0; y < 36; ++y) {
        EXPECT_LT(blk.at(18, y), 100) << y;
        EXPECT_GT(blk.at(21, y), 140) << y;
      }
      for (int y = 0; y < 36; ++y)
        for (int x = 36; x < 40; ++x) ASSERT_EQ(blk.at(x, y), keep.at(x, y)) << x << "," << y;
    }
}

// The plain form of the non-local mean: every candidate of the radius-M window, 32-bit sums,
// exact division.
void RefNL(const uint8_t *src, int pitch, uint8_t *dst, int bs, int M, int d, int w, int T, bool sg, int *kept) {
  const int off = (bs - 8) / 2;
  const uint8_t *win = src + off * pitch + off;
  const uint32_t f = (256u * T + w / 2) / w;
  std::vector<int> sums(bs * bs, 0);
  int w_sum = 0;
  *kept = 0;
  for (int y = -M; y <= M; ++y)
    for (int x = -M; x <= M; ++x) {
      const int sad = VS31DiffAbsSumShift8_C(win, pitch, x, y, sg);
      const int D = (sad * sad) >> 6;
      const int64_t i = (static_cast<int64_t>(D) * f + 8192) >> 14;
      const int wt = i < 56 ? static_cast<int>(std::trunc(16.0 * std::exp(-i / 16.0) + 0.5)) : 0;
      if (wt == 0 && !(x == 0 && y == 0)) continue;
      ++*kept;
      w_sum += wt;
      for (int r = 0; r < bs; ++r)
        for (int c = 0; c < bs; ++c) {
          const uint8_t v = src[(r + y) * pitch + c + x];
          sums[r * bs + c] += wt * (sg ? static_cast<int8_t>(v) : v);
        }
    }
  for (int r = 0; r < bs; ++r)
    for (int c = 0; c < bs; ++c) {
      const int64_t s = sums[r * bs + c];
      const int a = static_cast<int>((s + w_sum / 2) / w_sum);
      const int o = sg ? static_cast<int8_t>(src[r * pitch + c]) : src[r * pitch + c];
      const int v = ((a << 8) + (o - a) * d + 128) >> 8;
      dst[r * bs + c] = static_cast<uint8_t>(sg ? std::clamp(v, -128, 127) : std::clamp(v, 0, 255));
    }
}

TEST(Vs31NLFilter, NonLocalMeanEqualsPlainReferenceWithWideSums) {
  kit_test::Pool pool(1 << 16);
  VS31NLTable table{};
  ASSERT_EQ(VS31CreateNLTable(pool.get(), &table), 0);
  std::vector<uint8_t> work(4096);
  std::mt19937 rng(21);
  int wide = 0;
  for (int rep = 0; rep < 60; ++rep) {
    const bool sg = rep % 2;
    const int bs = (rep / 2) % 2 ? 4 : 8;
    const int spread = 1 + rep % 7;
    TestBlock blk(24, 24, sg ? 0x110 : 0x10);
    const int base = sg ? 0 : 128;
    for (auto &v : blk.storage) v = static_cast<uint8_t>(base + static_cast<int>(rng() % (2 * spread + 1)) - spread);
    const int w = 64 + static_cast<int>(rng() % 192), d = static_cast<int>(rng() % 200), T = 20;
    uint8_t expect[64];
    int kept = 0;
    const uint8_t *sb = &blk.at(8, 8);
    RefNL(sb, blk.b.pitch, expect, bs, 3, d, w, T, sg, &kept);
    VS31NL_OneBlock(sb, blk.b.pitch, &blk.at(8, 8), blk.b.pitch, blk.b.format, bs, 0, 3, d, w, T, &table,
                    work.data(), 4096);
    if (kept <= 16 && !sg) continue;  // the reciprocal path, checked with the kernels
    wide += kept > 16;
    for (int r = 0; r < bs; ++r)
      for (int c = 0; c < bs; ++c) ASSERT_EQ(blk.at(8 + c, 8 + r), expect[r * bs + c]) << rep << ": " << c << "," << r;
  }
  EXPECT_GT(wide, 10);
  VS31ReleaseNLTable(pool.get(), &table);
}

// The temporal variant from frame 2 on: identical frames take the reference; a wildly different
// reference (quarter difference 0x7FFFFFFF) hardly moves the block.
TEST(Vs31NLFilter, TemporalBlend) {
  kit_test::Pool pool(1 << 16);
  std::mt19937 rng(4);
  TestBlock cur(32, 32, 0x10), ref(32, 32, 0x10);
  for (auto &v : cur.storage) v = static_cast<uint8_t>(100 + rng() % 5);
  ref = cur;
  ref.b.data = ref.storage.data();
  for (auto &v : ref.storage) v = static_cast<uint8_t>(v + 1);
  TestMap map(32, 32, 255);
  VS31FltDesc desc{0, 0, 0, 0x23, nullptr, 2, &ref.b};
  TestBlock out(32, 32, 0x10);
  ASSERT_EQ(VS31Flt_Block(pool.get(), &cur.b, &map.m, &desc, &out.b), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(out.at(x, y), ref.at(x, y)) << x << "," << y;
  // One quarter of the first sub-block far off: filtered on its own, barely pulled over.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ref.at(x, y) = 250;
  ASSERT_EQ(VS31Flt_Block(pool.get(), &cur.b, &map.m, &desc, &out.b), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_NEAR(out.at(x, y), cur.at(x, y), 4) << x << "," << y;
}

}  // namespace
