/*
 * Checks the trainer's features, quantiser, stored form and selection rules against results worked
 * out independently with plain loops or literal tables. Feature tests draw windows and features
 * from fixed seeds, then compare the engine's answers, reached through WindowEval, with sums taken
 * straight from the pixels. Where a random test could pass without exercising its subject, it also
 * counts the interesting outcomes and requires enough of them. The later tests run tables of cases
 * placed on and just past each limit, so moving a boundary or loosening a comparison shows up.
 */
#include "sd_train_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "mmem.h"

namespace lumetta::train::smile {
namespace {

// Draws int values and narrows them, because uniform_int_distribution is not defined for uint8_t.
// With lo equal to hi the window is flat.
Window RandomWindow(std::mt19937 &rng, int lo, int hi) {
  Window w;
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto &p : w) p = static_cast<uint8_t>(d(rng));
  return w;
}

// The bin of one weak classifier written out from the stored form's rules, on plain sums.
int32_t SlowBin(const Window &w, const Feature &f, int32_t offset, int32_t scale) {
  auto px = [&](int x, int y) { return static_cast<int64_t>(w[y * 20 + x]); };
  int64_t sum = 0, sq = 0;
  for (int y = 1; y <= 12; ++y)
    for (int x = 1; x <= 18; ++x) sum += px(x, y), sq += px(x, y) * px(x, y);
  const int64_t var = 216 * sq - sum * sum;
  int64_t n = 0;
  while ((n + 1) * (n + 1) <= var) ++n;
  // A flat window has no bin; -1 matches what ProbeBin returns for it.
  if (n < 1) return -1;
  const uint32_t inv = (1u << 27) / static_cast<uint32_t>(n);
  int64_t value = 0;
  for (const Read &r : f.reads) {
    int64_t s = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) s += px(x, y);
    value += r.weight * s;
  }
  // Unsigned arithmetic makes the wrap modulo 2^32 well defined before the signed shift. With n =
  // 1000, value = 500 and offset = 2^26, inv is 134217, the sum 134217364 and v 8191; a scale of
  // 3008 gives sc = 3072, and 3072 * 8191 >> 20 is bin 23.
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value) * inv + static_cast<uint32_t>(offset)) >> 14;
  const int32_t sc = scale * 48 / 47;
  // Values below the quantised range come out negative and fall into bin 0; those above it fall
  // into bin 47.
  return std::clamp(static_cast<int32_t>(static_cast<uint32_t>(sc) * static_cast<uint32_t>(v)) >> 20, 0, 47);
}

TEST(SmileTrainFeatures, EveryRandomFeatureReadsInsideTheWindowAndAtMost256Pixels) {
  std::mt19937 rng(5);
  // Indexed by kind directly, so entry 0 stays unused.
  int kinds[14] = {};
  for (int i = 0; i < 3000; ++i) {
    const Feature f = RandomFeature(rng);
    ++kinds[f.kind];
    for (const Read &r : f.reads) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.w, 20);
      EXPECT_LE(r.y + r.h, 14);
      EXPECT_LE(r.w * r.h, 256);
    }
  }
  // Even shares would be about 230 each, but retries thin out the kinds with wide or tall reads.
  // The low bar tolerates that skew and still catches a kind that is hardly ever drawn.
  for (int k = 1; k <= 13; ++k) EXPECT_GT(kinds[k], 50) << "kind " << k;
}

// The engine's bins (read through a probe table) equal the written-out rule for every kind,
// on bright windows (where larger reads would wrap) and on low-contrast ones (where f * inv wraps).
TEST(SmileTrainFeatures, ProbeBinsEqualTheRuleOnPlainSums) {
  std::mt19937 rng(9);
  std::vector<Feature> feats;
  std::vector<sdtables::Weak> weak;
  // 400 classifiers fill six tables of 64 and leave 16 in a seventh, so the split of j into table
  // and stage is tested as well.
  for (int j = 0; j < 400; ++j) {
    feats.push_back(RandomFeature(rng));
    // In units of 2^27 the offsets run from about 0.008 to 2.34, and the scales below stand for
    // spreads from about 3.5 down to 0.03.
    const int32_t offset = std::uniform_int_distribution<int32_t>(1 << 20, 300 << 20)(rng);
    const int32_t scale = std::uniform_int_distribution<int32_t>(1700, 190000)(rng);
    // The empty table does not matter here, since ProbeTable replaces it with the bin numbers.
    weak.push_back(MakeWeak(feats.back(), offset, scale, {}));
  }
  WindowEval probe;
  ASSERT_TRUE(probe.LoadProbes(weak));
  const int ranges[3][2] = {{0, 255}, {200, 255}, {120, 123}};
  int checked = 0, inside = 0;
  for (const auto &r : ranges)
    for (int i = 0; i < 20; ++i) {
      const Window w = RandomWindow(rng, r[0], r[1]);
      probe.SetWindow(w);
      for (size_t j = 0; j < feats.size(); ++j) {
        const int32_t want = SlowBin(w, feats[j], weak[j].offset, weak[j].scale);
        ASSERT_EQ(probe.ProbeBin(static_cast<int32_t>(j)), want) << "kind " << feats[j].kind;
        // Bins 0 and 47 also collect everything clamped, so only the bins between them show that
        // offset and scale were really applied.
        ++checked, inside += want > 0 && want < 47;
      }
    }
  EXPECT_EQ(checked, 3 * 20 * 400);
  EXPECT_GT(inside, checked / 20);  // not only clamped bins
}

TEST(SmileTrainFeatures, FeatureValueAndNormMatchThePlainSums) {
  std::mt19937 rng(3);
  // For a constant 77 both terms equal 216 * 216 * 77 * 77, so their difference is exactly zero.
  const Window flat = RandomWindow(rng, 77, 77);
  EXPECT_EQ(WindowNorm(flat), 0);
  for (int i = 0; i < 50; ++i) {
    const Window w = RandomWindow(rng, 0, 255);
    const Feature f = RandomFeature(rng);
    int64_t want = 0;
    for (const Read &r : f.reads)
      for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) want += r.weight * w[y * 20 + x];
    EXPECT_EQ(FeatureValue(f, w), want);
    int64_t s = 0, q = 0;
    for (int y = 1; y <= 12; ++y)
      for (int x = 1; x <= 18; ++x) s += w[y * 20 + x], q += w[y * 20 + x] * w[y * 20 + x];
    // The two bounds below admit exactly one integer, the floor of the root, so the check needs no
    // floating-point root of its own.
    const auto n = static_cast<int64_t>(WindowNorm(w));
    EXPECT_LE(n * n, 216 * q - s * s);
    EXPECT_GT((n + 1) * (n + 1), 216 * q - s * s);
  }
}

// The percentiles land on the first and last bins of the engine's rule.
TEST(SmileTrainFeatures, QuantiserSpreadsThePercentileRangeOverTheBins) {
  std::vector<double> u;
  // With 1001 samples the percentile indices are 5 and 995, which gives the two values noted here.
  for (int i = 0; i <= 1000; ++i) u.push_back(-0.5 + 1.5 * i / 1000.0);  // lo -0.4925, hi 0.9925
  int32_t offset = 0, scale = 0;
  ASSERT_TRUE(Quantiser(u, &offset, &scale));
  EXPECT_EQ(offset, static_cast<int32_t>(std::lround(0.4925 * 134217728.0)));
  EXPECT_EQ(scale, static_cast<int32_t>(6016.0 / 1.485));
  // A hundred equal samples have no spread, so there is nothing to divide the scale by.
  EXPECT_FALSE(Quantiser(std::vector<double>(100, 0.25), &offset, &scale));
  // Five samples are refused for their number alone, although their spread would do.
  EXPECT_FALSE(Quantiser({-1, 0, 1, 2, 3}, &offset, &scale));
}

// The threshold word of each stage is found in cascades whose stages differ in size.
TEST(SmileTrainFeatures, ThresholdOffsetFindsEachStagesThreshold) {
  std::vector<sdtables::Stage> stages(4);
  for (int k = 0; k < 4; ++k) {
    stages[k].threshold = -1000 * (k + 1) - 7;
    // Sizes 1, 3, 5 and 7 put the threshold words at bytes 76, 344, 1028 and 2128, so no fixed
    // stride could find them all. The thresholds differ too, so landing on another stage's word
    // fails.
    stages[k].weak.resize(static_cast<size_t>(2 * k + 1));
  }
  const std::vector<uint8_t> bytes = sdtables::Write(stages);
  for (int k = 0; k < 4; ++k) {
    int32_t t = 0;
    std::memcpy(&t, bytes.data() + ThresholdOffset(bytes, k), 4);
    EXPECT_EQ(t, stages[k].threshold) << k;
  }
}

// Stages from `first` to `last` move by exactly delta, the others keep theirs, and a move past
// the 32-bit range stops at its end; the engine reads the moved thresholds.
TEST(SmileTrainFeatures, ShiftThresholdsMovesTheChosenStagesOnly) {
  std::vector<sdtables::Stage> stages(4);
  // Two thresholds lie close enough to the ends of the 32-bit range that a shift of 500000000 must
  // be clamped.
  const int32_t given[4] = {-1007, 2000000000, -2000000000, 55};
  for (int k = 0; k < 4; ++k) {
    stages[k].threshold = given[k];
    stages[k].weak.resize(static_cast<size_t>(k + 1));
  }
  const std::vector<uint8_t> bytes = sdtables::Write(stages);
  struct Case {
    int32_t first, last;
    int64_t delta;
    int32_t want[4];
  } cases[] = {
      {1, 3, -1000, {-1007, 1999999000, -2000001000, -945}},
      {0, 0, 7, {-1000, 2000000000, -2000000000, 55}},
      {1, 2, 500000000, {-1007, INT32_MAX, -1500000000, 55}},
      {2, 3, -500000000, {-1007, 2000000000, INT32_MIN, -499999945}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> t = bytes;
    ShiftThresholds(&t, c.first, c.last, c.delta);
    ASSERT_EQ(t.size(), bytes.size());
    // The pool lives inside this block, so the cascade is released and the pool destroyed before
    // the block goes out of scope.
    std::vector<uint8_t> block(1 << 20);
    MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
    SdCascade *cas = sdCascadeLoad(t.data(), t.size(), kSdScales, pool);
    ASSERT_NE(cas, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cas->stages[k].threshold, c.want[k]) << c.first << " " << k;
    sdCascadeRelease(&cas, pool);
    MMemMgrDestroy(pool);
    // Nothing but the threshold words changes.
    for (int k = 0; k < 4; ++k) std::memcpy(t.data() + ThresholdOffset(t, k), &given[k], 4);
    EXPECT_EQ(t, bytes);
  }
}

// A boosted stage written in the stored form passes exactly the windows whose integer sum
// exceeds the trainer's threshold, with the scaled margin.
TEST(SmileTrainFeatures, StoredStagePassesTheWindowsTheTrainerPasses) {
  std::mt19937 rng(11);
  std::vector<sdtables::Weak> cand;
  std::vector<Feature> feats;
  for (int j = 0; j < 6; ++j) {
    feats.push_back(RandomFeature(rng));
    cand.push_back(MakeWeak(feats.back(), 40 << 20, 6000, {}));
  }
  TrainedStage st;
  // The largest entry, 29400, becomes 35221200 after scaling, still under the 35791394 that the
  // built-in tables are held to below.
  std::uniform_int_distribution<int> e(-29400, 29400);
  // The picks are not 0, 1, 2, so using a position in the stage where a candidate index belongs
  // gives wrong sums.
  for (int j : {1, 4, 5}) {
    LutLearner l;
    l.feature = j;
    st.weak.push_back(l);
    std::vector<int16_t> t(48);
    for (auto &v : t) v = static_cast<int16_t>(e(rng));
    st.tables.push_back(t);
  }
  // A negative threshold tests the rounding on that side of zero: it is stored as -1477135, so a
  // sum of -1234 gives -1478332 and fails, while -1233 gives -1477134 and passes.
  st.threshold = -1234;
  // Two evaluators are needed because each load drops what the object held before; both must be
  // given the same window.
  WindowEval probe, stage;
  ASSERT_TRUE(probe.LoadProbes(cand));
  ASSERT_TRUE(stage.Load(sdtables::Write({ToStoredStage(st, cand)})));
  int passed = 0, rejected = 0;
  for (int i = 0; i < 300; ++i) {
    const Window w = RandomWindow(rng, 0, 255);
    probe.SetWindow(w), stage.SetWindow(w);
    int64_t sum = 0;
    for (size_t j = 0; j < st.weak.size(); ++j) sum += st.tables[j][probe.ProbeBin(st.weak[j].feature)];
    int64_t margin = 0;
    const int32_t r = stage.Eval(1, &margin);
    if (sum > st.threshold) {
      ++passed;
      EXPECT_EQ(r, -1);
      // The stored threshold sits kTableFactor - 1 above the scaled one, so a sum one over the
      // trainer's threshold leaves a margin of 1198 - 1197 = 1.
      EXPECT_EQ(margin, (sum - st.threshold) * kTableFactor - (kTableFactor - 1));
    } else {
      ++rejected;
      // Rejection at stage k is reported as k + 1, and this cascade has only stage 0.
      EXPECT_EQ(r, 1);
    }
  }
  // Both outcomes must occur, or one branch above would go unchecked.
  EXPECT_GT(passed, 10);
  EXPECT_GT(rejected, 10);
}

// The built-in cascades load, have the stage counts the modes read, and, where trained, keep
// entries and stage sizes inside the bounds that keep a stage sum in range.
TEST(SmileTrainFeatures, BuiltinCascadesAreValid) {
  std::vector<uint8_t> block(8 << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  const int32_t min_stages[6] = {12, 10, 9, 8, 8, 8};
  for (int i = 0; i < 6; ++i) {
    SdCascade *c = sdCascadeLoad(kSdBuiltinTables[i].bytes, kSdBuiltinTables[i].size, kSdScales, pool);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_GE(c->stage_count, min_stages[i]) << i;
    for (int k = 0; k < c->stage_count; ++k) {
      EXPECT_LE(c->stages[k].weak, 60);
      int64_t worst = 0;
      // Adds the largest magnitude of each classifier's 48 entries, in 64 bits, which bounds any
      // sum that takes one entry from each.
      for (int j = 0; j < c->stages[k].weak; ++j) {
        int32_t top = 0;
        for (int b = 0; b < 48; ++b) top = std::max(top, std::abs(c->stages[k].tables[48 * j + b]));
        // 60 classifiers at this limit reach 2147483640, just inside INT32_MAX.
        EXPECT_LE(top, 35791394);
        worst += top;
      }
      EXPECT_LE(worst, INT32_MAX);
    }
    sdCascadeRelease(&c, pool);
  }
  MMemMgrDestroy(pool);
}

}  // namespace
}  // namespace lumetta::train::smile

namespace lumetta::train::smile {
namespace {

TEST(SmileTrainWindows, RoleOfAWindowAgainstTheMouth) {
  // The window wanted at a 40-pixel mouth: similar within 8 pixels and 1.2 times, elsewhere past
  // 20 pixels or 1.5 times.
  const MxRect want{20, 10, 40, 28};
  // The pairs straddle each limit: 20 and 21 pixels off, 60 and 61 wide, and 27 and 26 wide, where
  // 1.5 * 27 = 40.5 reaches 40 but 1.5 * 26 = 39 does not. off_20 also shows that the vertical
  // limit follows the width, since half the height would be 14.
  const MxRect at{20, 10, 40, 28}, off_8{28, 2, 40, 28}, off_10{30, 10, 40, 28}, off_20{40, 30, 40, 28},
      off_21{41, 10, 40, 28}, below_21{20, 31, 40, 28}, wide_60{20, 10, 60, 42}, wide_61{20, 10, 61, 43},
      narrow_27{20, 10, 27, 19}, narrow_26{20, 10, 26, 18};
  struct Case {
    const char *what;
    MxRect r;
    bool smile, sure, between;
    int want;
  } cases[] = {
      {"at the mouth, smiling", at, true, true, false, 0},
      {"at the mouth, neutral", at, false, true, false, 1},
      {"at the mouth, neutral, with between", at, false, true, true, 1},
      {"at a guessed mouth, smiling", at, true, false, false, -1},
      {"at a guessed mouth, neutral", at, false, false, true, -1},
      {"8 off, still similar", off_8, true, true, false, 0},
      {"10 off, smiling", off_10, true, true, true, -1},
      {"10 off, neutral", off_10, false, true, false, -1},
      {"10 off, neutral, with between", off_10, false, true, true, 1},
      {"10 off a guessed mouth, neutral, with between", off_10, false, false, true, -1},
      {"20 off both ways, neutral, with between", off_20, false, true, true, 1},
      {"21 off across", off_21, true, false, false, 2},
      {"21 off down", below_21, false, true, true, 2},
      {"1.5 times wide, neutral, with between", wide_60, false, true, true, 1},
      {"wider than 1.5 times", wide_61, true, true, true, 2},
      {"27 of 40 wide, smiling", narrow_27, true, true, true, -1},
      {"narrower than 1 / 1.5", narrow_26, false, true, true, 2},
  };
  for (const Case &c : cases) EXPECT_EQ(WindowRole(c.r, want, c.smile, c.sure, c.between), c.want) << c.what;
  // Exactly 1 / 1.5 of a 42-pixel wanted window is still between.
  EXPECT_EQ(WindowRole(MxRect{20, 10, 28, 20}, MxRect{20, 10, 42, 29}, false, true, true), 1);
  // One pixel narrower gives 1.5 * 27 = 40.5, under 42, and the window is elsewhere.
  EXPECT_EQ(WindowRole(MxRect{20, 10, 27, 19}, MxRect{20, 10, 42, 29}, false, true, true), 2);
}

// Indices 0, 10 and 15 are multiples of five and 4 and 11 are not, so the training rows show the
// held-out rule. The test split is refused even at such an index, and photo_only removes web faces
// from val as well.
TEST(SmileTrainWindows, CalibrationFacesAreValAndHeldOutTrainingFaces) {
  struct Case {
    const char *split, *source;
    size_t index;
    bool photo_only, want;
  } cases[] = {
      {"val", "genki", 3, false, true},    {"val", "web", 3, false, true},     {"val", "web", 3, true, false},
      {"val", "photo", 7, true, true},     {"train", "genki", 10, false, true}, {"train", "genki", 11, false, false},
      {"train", "photo", 0, true, true},   {"train", "photo", 4, true, false}, {"train", "web", 15, true, false},
      {"train", "web", 15, false, true},   {"test", "genki", 10, false, false}, {"test", "photo", 5, true, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CalibrationFace(c.split, c.source, c.index, c.photo_only), c.want)
        << c.split << " " << c.source << " " << c.index << " " << c.photo_only;
}

TEST(SmileTrainWindows, SizedAnswersCountEachSizeOfASmileAndANeutralFaceOnce) {
  struct Case {
    bool smile;
    std::vector<int> answers;
    int want[4];  // tp, fn, tn, fp
  } cases[] = {
      {true, {1, 0, 1}, {2, 1, 0, 0}},  {true, {0}, {0, 1, 0, 0}},     {false, {0, 0, 0}, {0, 0, 1, 0}},
      {false, {0, 1, 0}, {0, 0, 0, 1}}, {false, {1, 1}, {0, 0, 0, 1}}, {false, {}, {0, 0, 0, 0}},
      {true, {}, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    // Starting from distinct nonzero counts proves that the function adds to them and leaves the
    // other entries alone.
    int counts[4] = {1, 2, 3, 4};
    CountSizedAnswers(c.smile, c.answers, counts);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(counts[k], (k + 1) + c.want[k]) << c.smile << " " << c.answers.size() << " " << k;
  }
}

// Answers are compared as zero or nonzero, so 2 and 1 agree. Empty and single lists have nothing
// to disagree with.
TEST(SmileTrainWindows, AnswersDifferWhenOneSizeDisagrees) {
  struct Case {
    std::vector<int> answers;
    bool want;
  } cases[] = {
      {{}, false},     {{1}, false},    {{0}, false},       {{1, 1, 1}, false}, {{0, 0, 0, 0}, false},
      {{1, 0}, true},  {{0, 1}, true},  {{0, 0, 0, 1}, true}, {{1, 1, 0, 1}, true}, {{2, 1}, false},
  };
  for (const Case &c : cases) EXPECT_EQ(AnswersDiffer(c.answers), c.want) << c.answers.size();
}

TEST(SmileTrainWindows, SettingsWithinBothBoundsWinThenTheHigherBalancedAccuracy) {
  // Rows that sit exactly on these bounds count as within them. Of the two outside, {0.07, 0.05}
  // exceeds by 0.02 + 0.01 = 0.03 and {0.06, 0.08} by 0.01 + 0.04 = 0.05, so the first wins
  // despite its lower balanced accuracy.
  const double max_false = 0.05, max_change = 0.04;
  struct Case {
    const char *what;
    SettingFigures s;
    SettingFigures best;
    bool want;
  } cases[] = {
      {"both within: higher balanced", {0.85, 0.05, 0.04}, {0.84, 0.01, 0.00}, true},
      {"both within: lower balanced", {0.83, 0.00, 0.00}, {0.84, 0.05, 0.04}, false},
      {"both within: a tie keeps the best", {0.84, 0.01, 0.01}, {0.84, 0.02, 0.02}, false},
      {"within beats too many changes", {0.70, 0.00, 0.04}, {0.90, 0.00, 0.05}, true},
      {"too many changes loses to within", {0.90, 0.00, 0.05}, {0.70, 0.05, 0.00}, false},
      {"within beats too many false smiles", {0.70, 0.05, 0.00}, {0.95, 0.06, 0.00}, true},
      {"both outside: less far outside", {0.70, 0.07, 0.05}, {0.95, 0.06, 0.08}, true},
      {"both outside: farther outside", {0.95, 0.06, 0.08}, {0.70, 0.07, 0.05}, false},
      {"both outside as far: a tie keeps the best", {0.95, 0.07, 0.00}, {0.70, 0.07, 0.00}, false},
  };
  for (const Case &c : cases) EXPECT_EQ(BetterSetting(c.s, &c.best, max_false, max_change), c.want) << c.what;
  // Nothing measured yet: any setting is the best so far.
  EXPECT_TRUE(BetterSetting({0.5, 0.9, 0.9}, nullptr, max_false, max_change));
  // With no bound on the changes the false-smile bound alone decides, as before.
  const SettingFigures few_changes{0.84, 0.01, 0.0};
  // A share of faces cannot exceed 1.0, so the change rate of 0.60 adds no excess and 0.85 beats
  // 0.84.
  EXPECT_TRUE(BetterSetting({0.85, 0.05, 0.60}, &few_changes, max_false, 1.0));
}

}  // namespace
}  // namespace lumetta::train::smile
