// The built-in model set: loading and preparation of all 27 tables in the detector's 52 MB pool,
// release to a balanced pool, malformed and truncated tables, the quoted numbers of the area and
// scale tables, the table square root and the window normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fd_model_set.h"
#include "fd_test_context.h"
#include "fd_test_photo.h"
#include "fd_test_pool.h"

namespace {

constexpr size_t kModelsPool = 52428800;

// Balanced here: nothing in use and all of the capacity free in one piece.
struct BalancedPool : FDTestPool {
  using FDTestPool::FDTestPool;
  bool Balanced() const { return Stats().used_chunks == 0 && Stats().largest_free == Stats().capacity; }
};

// An aligned copy of a table, optionally cut short or changed.
struct TableCopy {
  explicit TableCopy(const FDTable &t, size_t size) : words((size + 3) / 4 + 1) {
    std::memcpy(words.data(), t.data, std::min(size, t.size));
    table = {reinterpret_cast<const uint8_t *>(words.data()), size};
  }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words.data()); }
  void Put32(size_t at, int32_t v) { std::memcpy(bytes() + at, &v, 4); }
  std::vector<uint32_t> words;
  FDTable table;
};

TEST(FdBuiltinSet, IsMarkedTrained) { EXPECT_TRUE(kFdBuiltinTablesTrained); }

TEST(FdBuiltinSet, LoadsAndPreparesInTheDetectorPoolAndReleasesToABalancedPool) {
  BalancedPool pool(kModelsPool);
  {
    FDTestContext ctx(pool.handle, 720);
    ASSERT_TRUE(ctx.ok());
    const int32_t context_chunks = pool.Stats().used_chunks;
    FDModelSet set;
    ASSERT_EQ(fdModelSetLoad(pool.handle, kFdBuiltinViewTables, kFdBuiltinVerifierTables, &set), kFdOk);
    // The structure the driver assumes: three learners in stage 0; a mirror shaped as its base.
    for (int32_t i = 0; i < kFdViewCount; ++i) {
      ASSERT_NE(set.views[i], nullptr);
      EXPECT_EQ(set.views[i]->stages[0].weak_count, 3);
      if (kFdViewBaseSlot[i] >= 0) EXPECT_EQ(set.views[i]->stage_count, set.views[kFdViewBaseSlot[i]]->stage_count) << i;
      EXPECT_EQ(ctx.PrepareView(set.views[i]), 0);
      if (kFdViewBaseSlot[i] >= 0) {  // a mirror reads its base's parameters and scores
        const FDViewCascade *base = set.views[kFdViewBaseSlot[i]];
        EXPECT_EQ(set.views[i]->stages[5].params, base->stages[5].params);
        EXPECT_EQ(set.views[i]->stages[5].scores, base->stages[5].scores);
      } else {
        const uint8_t *t = kFdBuiltinViewTables[i].data;
        const auto *scores = reinterpret_cast<const uint8_t *>(set.views[i]->stages[1].scores);
        EXPECT_TRUE(scores > t && scores < t + kFdBuiltinViewTables[i].size) << "scores are read in place";
      }
    }
    for (int32_t i = 0; i < kFdVerifierCount; ++i) {
      ASSERT_NE(set.verifiers[i], nullptr);
      if (kFdVerifierBaseSlot[i] >= 0) EXPECT_EQ(set.verifiers[i]->stage_count, set.verifiers[kFdVerifierBaseSlot[i]]->stage_count) << i;
      EXPECT_EQ(ctx.PrepareVerifier(set.verifiers[i]), 0);
      if (kFdVerifierBaseSlot[i] >= 0) {
        const FDVerifier *base = set.verifiers[kFdVerifierBaseSlot[i]];
        EXPECT_EQ(set.verifiers[i]->stages[3].shared_scores, base->stages[3].shared_scores);
        EXPECT_NE(set.verifiers[i]->stages[3].own_scores, base->stages[3].own_scores);
      }
    }
    const MMemStats loaded = pool.Stats();
    EXPECT_LT(loaded.bytes_in_use, kModelsPool / 2);

    // The untrained set rejects every window of a real photo in every rotation.
    const FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
    ASSERT_GT(photo.width, 0);
    ctx.SetLevel(photo.pixels.data(), photo.width, photo.height);
    std::vector<uint32_t> pairs;
    for (int32_t y = 0; y + 20 <= photo.height; y += 7)
      for (int32_t x = 0; x + 20 <= photo.width; x += 7) pairs.push_back(static_cast<uint32_t>(x + 1024 * y)), pairs.push_back(0);
    const auto n = static_cast<int32_t>(pairs.size() / 2);
    fdNormaliseWindows(set.views[0], kFdModelScales - 1, pairs.data(), n);
    int32_t accepted = 0;
    for (int32_t i = 0; i < kFdViewCount; ++i)
      for (int32_t k = 0; k < n; ++k) {
        int32_t score = -1;
        accepted += fdViewCascadeEval(set.views[i], &pairs[2 * k], 1 + (k % 4), &score, 0) == 1;
      }
    EXPECT_EQ(accepted, 0);

    fdModelSetRelease(&set, pool.handle);
    for (auto *v : set.views) EXPECT_EQ(v, nullptr);
    EXPECT_EQ(pool.Stats().used_chunks, context_chunks);
  }
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdBuiltinSet, TruncatedTablesAreRefusedAndTheSetFailsWithCode1) {
  BalancedPool pool(kModelsPool);
  FDViewCascade *base = fdViewCascadeLoad(pool.handle, nullptr, &kFdBuiltinViewTables[3], 5);
  ASSERT_NE(base, nullptr);
  // Every cut of a mirror table, and a spread of cuts of its base.
  const FDTable &mirror = kFdBuiltinViewTables[4];
  for (size_t size = 0; size < mirror.size; ++size) {
    TableCopy cut(mirror, size);
    ASSERT_EQ(fdViewCascadeLoad(pool.handle, base, &cut.table, 5), nullptr) << size;
  }
  for (size_t size = 0; size < kFdBuiltinViewTables[3].size; size += 97) {
    TableCopy cut(kFdBuiltinViewTables[3], size);
    ASSERT_EQ(fdViewCascadeLoad(pool.handle, nullptr, &cut.table, 5), nullptr) << size;
  }
  for (size_t size = 0; size < kFdBuiltinVerifierTables[1].size; size += 13) {
    FDVerifier *vb = fdVerifierLoad(pool.handle, nullptr, &kFdBuiltinVerifierTables[0], 5);
    TableCopy cut(kFdBuiltinVerifierTables[1], size);
    ASSERT_EQ(fdVerifierLoad(pool.handle, vb, &cut.table, 5), nullptr) << size;
    fdVerifierRelease(&vb, pool.handle);
  }
  fdViewCascadeRelease(&base, pool.handle);
  EXPECT_TRUE(pool.Balanced());

  // One table short by its last byte: the set answers 1 and leaves nothing behind.
  for (int32_t slot : {0, 2, 15}) {
    std::vector<FDTable> views(kFdBuiltinViewTables, kFdBuiltinViewTables + kFdViewCount);
    TableCopy cut(views[slot], views[slot].size - 1);
    views[slot] = cut.table;
    FDModelSet set;
    EXPECT_EQ(fdModelSetLoad(pool.handle, views.data(), kFdBuiltinVerifierTables, &set), kFdModelNotLoaded) << slot;
    EXPECT_TRUE(pool.Balanced());
  }
  std::vector<FDTable> verifiers(kFdBuiltinVerifierTables, kFdBuiltinVerifierTables + kFdVerifierCount);
  TableCopy cut(verifiers[10], verifiers[10].size - 2);
  verifiers[10] = cut.table;
  FDModelSet set;
  EXPECT_EQ(fdModelSetLoad(pool.handle, kFdBuiltinViewTables, verifiers.data(), &set), kFdModelNotLoaded);
  EXPECT_TRUE(pool.Balanced());
  // A pool too small for the set: the same code, nothing left behind.
  BalancedPool small(1 << 20);
  EXPECT_EQ(fdModelSetLoad(small.handle, kFdBuiltinViewTables, kFdBuiltinVerifierTables, &set), kFdModelNotLoaded);
  EXPECT_TRUE(small.Balanced());
}

TEST(FdBuiltinSet, MalformedFieldsAreRefusedAndTheFirstWordIsIgnored) {
  BalancedPool pool(8 << 20);
  const FDTable &t = kFdBuiltinViewTables[0];
  struct Case {
    const char *what;
    size_t offset;
    int32_t value;
    bool loads;
  };
  // Header 16 bytes; stage 0 header {n, threshold, c1..c4} then 6 point words for its 3 classifiers.
  const Case cases[] = {
      {"first word", 0, -12345, true},        {"stage count 0", 4, 0, false},
      {"stage count beyond the data", 4, 14, false}, {"window 21", 8, 21, false},
      {"weak count disagrees with kinds", 16, 4, false}, {"negative kind count", 24, -1, false},
  };
  for (const Case &c : cases) {
    TableCopy copy(t, t.size);
    copy.Put32(c.offset, c.value);
    FDViewCascade *v = fdViewCascadeLoad(pool.handle, nullptr, &copy.table, 5);
    EXPECT_EQ(v != nullptr, c.loads) << c.what;
    fdViewCascadeRelease(&v, pool.handle);
  }
  // A point whose block leaves the window (level 3 at x = 13), and one of level 4.
  for (uint16_t word : {fdPointWord(13, 0, 3), fdPointWord(0, 0, 4), fdPointWord(12, 12, 3)}) {
    TableCopy copy(t, t.size);
    std::memcpy(copy.bytes() + 40, &word, 2);
    FDViewCascade *v = fdViewCascadeLoad(pool.handle, nullptr, &copy.table, 5);
    EXPECT_EQ(v != nullptr, word == fdPointWord(12, 12, 3)) << word;
    fdViewCascadeRelease(&v, pool.handle);
  }
  // A mirror against a base of another shape, and a misaligned table.
  FDViewCascade *other = fdViewCascadeLoad(pool.handle, nullptr, &kFdBuiltinViewTables[3], 5);
  EXPECT_EQ(fdViewCascadeLoad(pool.handle, other, &kFdBuiltinViewTables[2], 5), nullptr);
  fdViewCascadeRelease(&other, pool.handle);
  TableCopy shifted(t, t.size + 2);
  std::memmove(shifted.bytes() + 2, shifted.bytes(), t.size);
  FDTable odd{shifted.bytes() + 2, t.size};
  EXPECT_EQ(fdViewCascadeLoad(pool.handle, nullptr, &odd, 5), nullptr);
  // Verifier record shapes are covered with written tables in tools/detection.
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdModels, AreaAndScaleTablesGiveTheQuotedNumbers) {
  BalancedPool pool(8 << 20);
  FDViewCascade *v = fdViewCascadeLoad(pool.handle, nullptr, &kFdBuiltinViewTables[0], 5);
  FDVerifier *r = fdVerifierLoad(pool.handle, nullptr, &kFdBuiltinVerifierTables[0], 5);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(r, nullptr);
  const int32_t areas[5] = {1369, 961, 676, 484, 324};
  const int32_t s_q10[5] = {2123, 1769, 1474, 1228, 1024};
  const int32_t sides[5] = {41, 35, 29, 24, 20};
  for (int32_t j = 0; j < 5; ++j) {
    EXPECT_EQ(v->areas[j], areas[j]) << j;
    EXPECT_EQ(r->areas[j], areas[j]) << j;
    EXPECT_EQ(static_cast<int32_t>(fdVerifierScale(5, j) * 1024), s_q10[j]) << j;
    EXPECT_EQ(fdWindowSide(fdVerifierScale(5, j)), sides[j]) << j;
  }
  fdViewCascadeRelease(&v, pool.handle);
  fdVerifierRelease(&r, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdModels, TableSquareRoot) {
  struct Case {
    int32_t v, root;
  };
  const Case cases[] = {{-1, -1},    {0, 0},       {1, 1},       {2, 1},       {3, 1},   {4, 2},
                        {255, 15},   {256, 16},    {1023, 31},   {65535, 255}, {65536, 256},
                        {21003075, 4576}, {0x7FFFFFFF, 46080}};
  for (const Case &c : cases) EXPECT_EQ(fdSqrtApprox(c.v), c.root) << c.v;
  // floor(sqrt) below 256; above, within the 8 significant bits, and never 0 for v >= 1.
  for (int32_t v = 1; v < 1 << 24; v += 1 + v / 64) {
    const double exact = std::sqrt(static_cast<double>(v));
    const int32_t got = fdSqrtApprox(v);
    ASSERT_GE(got, 1) << v;
    ASSERT_LE(got, exact + 1e-9) << v;
    if (v < 256) {
      ASSERT_EQ(got, static_cast<int32_t>(exact)) << v;
    } else {
      ASSERT_GT(got, exact * (1 - 1.0 / 16)) << v;
    }
  }
}

TEST(FdModels, WindowNormalisation) {
  BalancedPool pool(16 << 20);
  {
    FDTestContext ctx(pool.handle, 64);
    FDViewCascade *v = fdViewCascadeLoad(pool.handle, nullptr, &kFdBuiltinViewTables[0], 5);
    ASSERT_NE(v, nullptr);
    ctx.PrepareView(v);
    std::vector<uint8_t> grey(64 * 64, 90);
    // Window at (10, 20): one pixel of 255 on a black inner window; the border may hold anything.
    for (int32_t y = 1; y < 19; ++y)
      for (int32_t x = 1; x < 19; ++x) grey[(20 + y) * 64 + 10 + x] = 0;
    grey[(20 + 7) * 64 + 10 + 12] = 255;
    ctx.SetLevel(grey.data(), 64, 64);
    uint32_t pairs[6] = {10 + 1024 * 20, 7, 40 + 1024 * 40, 7, 5 + 1024 * 15, 7};
    fdNormaliseWindows(v, 4, pairs, 3);
    EXPECT_EQ(pairs[1], 58661u);  // V = 21,003,075, n = T[80] << 5 = 4,576
    EXPECT_EQ(pairs[3], 0u);      // a flat window
    // A real-valued window: m = 2^28 / n with n the table root of A * S2 - S1^2.
    int64_t s1 = 0, s2 = 0;
    for (int32_t y = 1; y < 19; ++y)
      for (int32_t x = 1; x < 19; ++x) {
        const int64_t p = grey[(15 + y) * 64 + 5 + x];
        s1 += p, s2 += p * p;
      }
    const int64_t var = 324 * s2 - s1 * s1;
    EXPECT_EQ(pairs[5], static_cast<uint32_t>((1 << 28) / fdSqrtApprox(static_cast<int32_t>(var))));
    EXPECT_GT(var, 0);
    fdViewCascadeRelease(&v, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdModels, NormalisationIsExactOnRealWindows) {
  BalancedPool pool(32 << 20);
  const FDTestGrey photo = fdLoadTestGrey("astronaut.png");
  ASSERT_GT(photo.width, 0);
  {
    FDTestContext ctx(pool.handle, 512);
    FDViewCascade *v = fdViewCascadeLoad(pool.handle, nullptr, &kFdBuiltinViewTables[0], 5);
    ctx.PrepareView(v);
    ctx.SetLevel(photo.pixels.data(), photo.width, photo.height);
    std::vector<uint32_t> pairs;
    for (int32_t y = 0; y + 20 <= photo.height; y += 3)
      for (int32_t x = 0; x + 20 <= photo.width; x += 3) pairs.push_back(static_cast<uint32_t>(x + 1024 * y)), pairs.push_back(0);
    const auto n = static_cast<int32_t>(pairs.size() / 2);
    fdNormaliseWindows(v, 4, pairs.data(), n);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t x0 = static_cast<int32_t>(pairs[2 * k] & 1023), y0 = static_cast<int32_t>(pairs[2 * k] >> 10);
      int64_t s1 = 0, s2 = 0;
      for (int32_t y = 1; y < 19; ++y)
        for (int32_t x = 1; x < 19; ++x) {
          const int64_t p = photo.at(x0 + x, y0 + y);
          s1 += p, s2 += p * p;
        }
      const int64_t var = 324 * s2 - s1 * s1;
      const uint32_t m = var == 0 ? 0u : static_cast<uint32_t>((1 << 28) / fdSqrtApprox(static_cast<int32_t>(var)));
      ASSERT_EQ(pairs[2 * k + 1], m) << x0 << "," << y0;
    }
    fdViewCascadeRelease(&v, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

}  // namespace
