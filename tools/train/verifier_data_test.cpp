// The verifier training data on real photo patches: normalisers and bins against plain
// transcriptions at scale one, and trained-like stages whose engine evaluation at every scale
// follows the trainer's integer sums.
#include "verifier_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "imageio.h"
#include "view_data.h"

namespace lumetta::train {
namespace {

// Patches of a real photo around random centres, with every window of every scale that is not flat.
std::vector<PatchWindow> PhotoWindows(const char* name, int patches, uint32_t seed) {
  auto d = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/" + name);
  EXPECT_TRUE(d.ok());
  const WorkingImage work = PrepareWorking(d.value.data(), static_cast<int>(d.value.width()), static_cast<int>(d.value.height()),
                                           d.value.stride_bytes());
  LevelBuilder lb;
  EXPECT_TRUE(lb.SetWorking(work));
  std::mt19937 rng(seed);
  // Normaliser reads no learner, so a single plain one is enough to get a model that loads.
  fdtool::VerifierModel probe_model;
  fdtool::VerifierWeak w0;
  w0.kind = 0;
  w0.rect[0] = {2, 2, 8, 6};
  w0.rect[1] = {2, 2, 4, 6};
  probe_model.stages = {fdtool::VerifierStage{0, {w0}}};
  VerifierRunner probe(fdtool::WriteVerifierTable(probe_model, fdtool::TableForm::kBase));
  std::vector<PatchWindow> out;
  for (int k = 0; k < patches; ++k) {
    PatchWindow w;
    // Steps run from 1.00 to 3.99, and both centre coordinates from 60 to 439.
    const double step = 1.0 + (rng() % 300) / 100.0;
    lb.CropPatch(step, 60 + static_cast<int>(rng() % 380), 60 + static_cast<int>(rng() % 380), w.patch.data());
    probe.SetPatch(w.patch.data());
    for (int level = 0; level < kFdModelScales; ++level) {
      const int side = fdWindowSide(fdVerifierScale(kFdModelScales, level));
      for (int j = 0; j < 6; ++j) {
        // Keeps the window off the patch border. Side 20 allows 1 to 28 and side 41 allows 1 to 7,
        // so the window ends at 48 or before.
        w.x = static_cast<uint8_t>(1 + rng() % static_cast<uint32_t>(kFdPatchSize - side - 2));
        w.y = static_cast<uint8_t>(1 + rng() % static_cast<uint32_t>(kFdPatchSize - side - 2));
        w.level = static_cast<uint8_t>(level);
        w.g = probe.Normaliser(w.x, w.y, level);
        // Each entry is a full copy of the patch with its own corner, level and g. A patch yields
        // at most 30 windows, six at each of five levels.
        if (w.g) out.push_back(w);
      }
    }
  }
  return out;
}

TEST(VerifierData, NormaliserAndBinsAtScaleOneFollowTheTranscription) {
  const std::vector<PatchWindow> windows = PhotoWindows("grace_hopper.jpg", 40, 3);
  std::vector<const PatchWindow*> one;
  // Level 4 is scale one, where rounding changes no rectangle. Only there can RectValue be
  // expected to equal the engine's sum exactly.
  for (const auto& w : windows)
    if (w.level == 4) one.push_back(&w);
  ASSERT_GT(one.size(), 100u);
  for (const PatchWindow* w : one) {
    // Inner 18 x 18 from (1, 1): A = 324.
    int64_t s1 = 0, s2 = 0;
    for (int y = 1; y <= 18; ++y)
      for (int x = 1; x <= 18; ++x) {
        const int64_t v = w->patch[static_cast<size_t>((w->y + y) * kFdPatchSize + w->x + x)];
        s1 += v, s2 += v * v;
      }
    // The cast is in range: the greatest possible value, half the pixels 0 and half 255, is 324^2
    // x 127.5^2 = 1,706,516,100, below 2^31. So the engine takes its approximate root here as
    // well.
    ASSERT_EQ(w->g, (1 << 28) / fdSqrtApprox(static_cast<int32_t>(324 * s2 - s1 * s1)));
  }
  std::mt19937 rng(17);
  std::vector<fdtool::VerifierWeak> features;
  for (int k = 0; k < 300; ++k) {  // more than one probe table of 256
    fdtool::VerifierWeak f = RandomRectFeature(rng);
    FitRectQuantiser(one, &f);
    features.push_back(f);
  }
  BinMatrix bins;
  // Two threads and two probe tables, so both the interleaved windows and the row offset of the
  // second table are checked.
  ComputeRectBins(one, features, &bins, 2);
  for (size_t f = 0; f < features.size(); ++f)
    for (size_t i = 0; i < one.size(); ++i) {
      // t = (value g + p0) >> 14 and bin = (t p1 + 2^20) >> 21 in wrapping 32-bit arithmetic.
      const int64_t value = RectValue(*one[i], features[f]);
      const int64_t p0 = 8192 - features[f].q;
      // Only the low 32 bits are kept and read as signed, so a product that overflows wraps here
      // as it does in the engine.
      const auto u = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value * one[i]->g + p0)));
      const int32_t t = u >> 14;
      const auto v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(int64_t{t} * features[f].p1 + (1 << 20))));
      // The added 2^20 rounds to the nearest bin: with p1 = 2^21, t = 5 gives bin 5. Values beyond
      // the fitted percentiles land in the end bins.
      const int32_t want = std::clamp(v >> 21, 0, 47);
      ASSERT_EQ(bins.row(static_cast<int>(f))[i], want) << "feature " << f << " kind " << features[f].kind;
    }
}

TEST(VerifierData, RandomFeaturesLoadAndTheQuantiserSpansTheBins) {
  const std::vector<PatchWindow> windows = PhotoWindows("astronaut.png", 30, 5);
  std::vector<const PatchWindow*> all;
  for (const auto& w : windows) all.push_back(&w);
  std::mt19937 rng(2);
  std::vector<fdtool::VerifierWeak> features;
  int kinds[11] = {};
  for (int k = 0; k < 400; ++k) {
    features.push_back(RandomRectFeature(rng));
    kinds[features.back().kind]++;
    // Fitted over windows of all five scales together, since one quantiser per feature has to
    // serve every level.
    FitRectQuantiser(all, &features.back());
  }
  // 400 draws over 11 kinds average about 36 each, so more than 10 is a loose bound that still
  // catches a kind that is never drawn.
  for (int k = 0; k < 11; ++k) EXPECT_GT(kinds[k], 10) << "kind " << k;
  BinMatrix bins;
  ComputeRectBins(all, features, &bins, 3);  // every table loads, or ComputeRectBins leaves zeros
  int spread = 0;
  for (int f = 0; f < bins.features; ++f) {
    int low = 0, high = 0;
    // Counts windows in the three lowest and the three highest bins. A feature is spread when it
    // reaches both ends.
    for (int i = 0; i < bins.samples; ++i) low += bins.row(f)[i] <= 2, high += bins.row(f)[i] >= 45;
    spread += low > 0 && high > 0;
  }
  // Not all 400 are required, as the quantiser is fitted on RectValue while the bins come from the
  // engine, and the two may round rectangles differently.
  EXPECT_GT(spread, 300);
}

TEST(VerifierData, TrainedStagesEvaluateAsTheTrainerSumsAtEveryScale) {
  const std::vector<PatchWindow> windows = PhotoWindows("astronaut.png", 40, 9);
  std::vector<const PatchWindow*> all;
  for (const auto& w : windows) all.push_back(&w);
  std::mt19937 rng(4);
  std::vector<fdtool::VerifierWeak> features;
  for (int k = 0; k < 40; ++k) {
    features.push_back(RandomRectFeature(rng));
    FitRectQuantiser(all, &features.back());
  }
  BinMatrix bins;
  ComputeRectBins(all, features, &bins, 2);
  TrainedStage st;
  // Each feature is used once, with random scores from -10,000 to 10,000. Forty of them sum to at
  // most 400,000 in magnitude, so the threshold fits 32 bits.
  for (int j = 0; j < 40; ++j) {
    LutLearner l;
    l.feature = j;
    st.weak.push_back(l);
    std::vector<int16_t> t(48);
    for (auto& v : t) v = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
    st.tables.push_back(t);
  }
  const std::vector<int64_t> sums = StageSums(bins, st);
  std::vector<int64_t> sorted = sums;
  std::sort(sorted.begin(), sorted.end());
  // The median sum as threshold makes about half the windows pass, so both answers are exercised.
  st.threshold = static_cast<int32_t>(sorted[sorted.size() / 2]);
  fdtool::VerifierModel m;
  m.stages = {ToVerifierStage(st, features)};
  // The table stores learners by kind, not in the order of st. The stage sum is the same in any
  // order, so the trainer's sums still apply.
  VerifierRunner run(fdtool::WriteVerifierTable(m, fdtool::TableForm::kBase));
  ASSERT_TRUE(run.ok());
  int passed = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    run.SetPatch(all[i]->patch.data());
    int32_t score = 0;
    const int answer = run.Evaluate(all[i]->x, all[i]->y, all[i]->level, &score);
    const int64_t margin = sums[i] - st.threshold;
    // A sum equal to the threshold is rejected; passing takes a margin of at least 1. The median
    // window itself therefore fails.
    ASSERT_EQ(answer, margin >= 1 ? 1 : 0) << "window " << i << " level " << int{all[i]->level};
    if (answer == 1) {
      // The reported score is the margin in units of 1,024, rounded down: 5,000 gives 4, and a
      // passing margin below 1,024 gives 0.
      EXPECT_EQ(score, margin >> 10);
      ++passed;
    }
  }
  // At most half can pass a median threshold; a third leaves room for ties and guards against a
  // run in which hardly any score is compared.
  EXPECT_GT(passed, static_cast<int>(all.size()) / 3);
}

// A table read back gives the model it was written from (learners in the stored kind order),
// and a cut, overlong or mirror table is refused.
TEST(VerifierData, StoredTablesReadBack) {
  std::mt19937 rng(23);
  fdtool::VerifierModel m;
  for (int k = 0; k < 4; ++k) {
    fdtool::VerifierStage st;
    st.threshold = static_cast<int32_t>(rng() % 2000000000u) - 1000000000;
    // Stages of 5, 14, 23 and 32 learners, 74 in all, enough for every kind to turn up; the mask
    // below confirms it.
    for (int j = 0; j < 5 + 9 * k; ++j) {
      fdtool::VerifierWeak w = RandomRectFeature(rng);
      // Quantiser and scores are arbitrary here. The table is never evaluated, only written and
      // read.
      w.q = static_cast<int32_t>(rng() % 16384);
      w.p1 = static_cast<int32_t>(rng() % 2000000) - 1000000;
      for (auto& v : w.scores) v = static_cast<int16_t>(rng());
      st.weak.push_back(w);
    }
    // The table keeps learners by kind, so the model is put in that order before comparing. The
    // stable sort preserves the drawn order within a kind, as the element by element comparison
    // needs.
    std::stable_sort(st.weak.begin(), st.weak.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
    m.stages.push_back(st);
  }
  const std::vector<uint8_t> bytes = fdtool::WriteVerifierTable(m, fdtool::TableForm::kBase);
  fdtool::VerifierModel back;
  ASSERT_TRUE(ReadVerifierTable(bytes, &back));
  ASSERT_EQ(back.stages.size(), m.stages.size());
  int kinds_seen = 0;
  for (size_t k = 0; k < m.stages.size(); ++k) {
    EXPECT_EQ(back.stages[k].threshold, m.stages[k].threshold);
    ASSERT_EQ(back.stages[k].weak.size(), m.stages[k].weak.size());
    for (size_t j = 0; j < m.stages[k].weak.size(); ++j) {
      const auto &a = m.stages[k].weak[j], &b = back.stages[k].weak[j];
      kinds_seen |= 1 << a.kind;
      EXPECT_EQ(a.kind, b.kind);
      // The third rectangle is stored for kind 4 alone, so it is compared only there.
      for (int r = 0; r < (a.kind == 4 ? 3 : 2); ++r) {
        EXPECT_EQ(a.rect[r].x, b.rect[r].x);
        EXPECT_EQ(a.rect[r].y, b.rect[r].y);
        EXPECT_EQ(a.rect[r].w, b.rect[r].w);
        EXPECT_EQ(a.rect[r].h, b.rect[r].h);
      }
      EXPECT_EQ(a.q, b.q);
      EXPECT_EQ(a.p1, b.p1);
      EXPECT_EQ(a.scores, b.scores);
    }
  }
  EXPECT_EQ(kinds_seen, (1 << 11) - 1);  // every kind's record layout was read
  // Writing the model read back must give identical bytes, which also covers anything the field
  // checks above leave out.
  EXPECT_EQ(fdtool::WriteVerifierTable(back, fdtool::TableForm::kBase), bytes);
  for (size_t cut = 0; cut < bytes.size(); ++cut)  // every shorter table, cut inside any record
    EXPECT_FALSE(ReadVerifierTable(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), &back))
        << cut;
  // Replaces one 32-bit word at a byte offset. The head fills bytes 0 to 15, and the first stage's
  // learner count is at 16.
  auto with_word = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = bytes;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  EXPECT_FALSE(ReadVerifierTable(with_word(4, 0), &back));    // no stage
  EXPECT_FALSE(ReadVerifierTable(with_word(4, 257), &back));  // more stages than the loader takes
  EXPECT_FALSE(ReadVerifierTable(with_word(8, 21), &back));   // window width
  EXPECT_FALSE(ReadVerifierTable(with_word(12, 19), &back));  // window height
  // The first stage has 5 learners; a count of 6 disagrees with the sum of its per-kind counts.
  EXPECT_FALSE(ReadVerifierTable(with_word(16, static_cast<int32_t>(m.stages[0].weak.size()) + 1), &back));  // count against kinds
  std::vector<uint8_t> longer = bytes;
  // One extra zero word after a complete table: every stage reads well, and only the check for the
  // end refuses it.
  longer.insert(longer.end(), 4, 0);
  EXPECT_FALSE(ReadVerifierTable(longer, &back));
  EXPECT_FALSE(ReadVerifierTable(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), &back));
  // The model holds every kind, so its mirror table has learners other than kinds 0 and 4, which
  // the reader does not accept in that form.
  EXPECT_FALSE(ReadVerifierTable(fdtool::WriteVerifierTable(fdtool::MirrorVerifier(m), fdtool::TableForm::kMirror), &back));
}

}  // namespace
}  // namespace lumetta::train
