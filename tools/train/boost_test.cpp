// The boosting core against plain transcriptions of Real AdaBoost's steps.
#include "boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lumetta::train {
namespace {

// Labels and starting weights run parallel to the matrix's samples: index i means the same sample
// in roles, in weights and in each row of m.
struct Problem {
  BinMatrix m;
  std::vector<Role> roles;
  std::vector<double> weights;
};

// Random bins; the label leans on feature 0 (bins 30-47 mostly faces) so learners differ.
Problem MakeProblem(int features, int samples, uint32_t seed) {
  // A fixed seed gives the same problem on each run. The draws share one generator, so adding or
  // reordering one changes the data after it.
  std::mt19937 rng(seed);
  Problem p;
  p.m.Resize(features, samples, 48);
  for (int i = 0; i < samples; ++i) {
    const int r = static_cast<int>(rng() % 10);
    // Of the ten values of r, 0-3 make a positive, 4-8 a negative and 9 a validation face: about
    // 40, 50 and 10 per cent.
    p.roles.push_back(r < 4 ? Role::kPositive : r < 9 ? Role::kNegative : Role::kValidation);
  }
  for (int f = 0; f < features; ++f)
    for (int i = 0; i < samples; ++i) {
      int b = static_cast<int>(rng() % 48);
      // Validation faces lean with the positives, so a threshold set on them suits the faces
      // trained on. A face lands in bins 30-47 with chance 3/4 + 1/4 * 18/48 = 0.84, a negative
      // with 18/48 = 0.375.
      if (f == 0 && p.roles[i] != Role::kNegative && rng() % 4 != 0) b = 30 + static_cast<int>(rng() % 18);
      p.m.row(f)[i] = static_cast<uint8_t>(b);
    }
  std::uniform_real_distribution<double> u(0.1, 1.0);
  // The weights are left unnormalised, so the tests built on them can't lean on a sum of 1.
  for (int i = 0; i < samples; ++i) p.weights.push_back(p.roles[i] == Role::kValidation ? 0.0 : u(rng));
  return p;
}

// Real AdaBoost's learner written out sample by sample.
void SlowLut(const Problem& p, int f, double eps, double limit, std::vector<double>* h, double* z) {
  h->assign(48, 0);
  for (int b = 0; b < 48; ++b) {
    double wp = 0, wn = 0;
    for (int i = 0; i < p.m.samples; ++i) {
      if (p.m.row(f)[i] != b) continue;
      if (p.roles[i] == Role::kPositive) wp += p.weights[i];
      if (p.roles[i] == Role::kNegative) wn += p.weights[i];
    }
    // An empty bin gives ln(eps / eps) = 0, no vote either way, and eps keeps the logarithm finite
    // when a bin holds one class only.
    double v = 0.5 * std::log((wp + eps) / (wn + eps));
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    (*h)[b] = v;
  }
  *z = 0;
  // This needs a second pass, since z is taken over the finished, clamped confidences.
  for (int i = 0; i < p.m.samples; ++i) {
    if (p.roles[i] == Role::kValidation) continue;
    const double y = p.roles[i] == Role::kPositive ? 1 : -1;
    *z += p.weights[i] * std::exp(-y * (*h)[p.m.row(f)[i]]);
  }
}

TEST(BoostCore, LearnerConfidencesAndNormaliserMatchTheTranscription) {
  const Problem p = MakeProblem(6, 900, 7);
  // The pairs vary how hard smoothing and clamping bite. A limit of 1.0 cuts in once one class
  // outweighs the other by e^2, about 7.4 times, while 8.0 would need e^16.
  for (const auto& [eps, limit] : std::vector<std::pair<double, double>>{{1e-4, 2.7}, {1e-2, 1.0}, {1e-6, 8.0}}) {
    for (int f = 0; f < p.m.features; ++f) {
      std::vector<double> h;
      double z;
      SlowLut(p, f, eps, limit, &h, &z);
      const LutLearner l = FitLut(p.m.row(f), 48, p.roles, p.weights, eps, limit);
      ASSERT_EQ(l.confidence.size(), 48u);
      for (int b = 0; b < 48; ++b) EXPECT_NEAR(l.confidence[b], h[b], 1e-12) << "feature " << f << " bin " << b;
      EXPECT_NEAR(l.z, z, 1e-9 * z);
    }
  }
}

TEST(BoostCore, BestLearnerIsTheLeastNormaliserOnAnyThreadCount) {
  // 23 rows don't divide evenly among 2, 3 or 8 threads, so the search must also cover the
  // leftover rows.
  const Problem p = MakeProblem(23, 700, 11);
  int best = -1;
  double best_z = 0;
  for (int f = 0; f < p.m.features; ++f) {
    std::vector<double> h;
    double z;
    SlowLut(p, f, 1e-4, 2.7, &h, &z);
    // The strict comparison keeps the lowest feature index on a tie.
    if (best < 0 || z < best_z) best = f, best_z = z;
  }
  EXPECT_EQ(best, 0);  // the leaning feature
  for (int threads : {1, 2, 3, 8}) EXPECT_EQ(BestLut(p.m, p.roles, p.weights, 1e-4, 2.7, threads).feature, best);

  // Another bin count (the alignment's 32): the matrix keeps it and the learner has that many bins.
  Problem q = MakeProblem(3, 300, 4);
  BinMatrix m32;
  m32.Resize(3, 300, 32);
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 300; ++i) m32.row(f)[i] = static_cast<uint8_t>(q.m.row(f)[i] % 32);
  const LutLearner l = BestLut(m32, q.roles, q.weights, 1e-4, 2.7, 2);
  ASSERT_EQ(l.confidence.size(), 32u);
  const LutLearner direct = FitLut(m32.row(l.feature), 32, q.roles, q.weights, 1e-4, 2.7);
  // Exact equality: the search must return the very values a direct fit of the chosen row gives,
  // not merely close ones.
  EXPECT_EQ(l.confidence, direct.confidence);
}

TEST(BoostCore, ScoreTableRoundsAndClamps) {
  LutLearner l;
  l.confidence = {0.25, 0.5, -0.5, 1.00004, -2.0, 3.0, -3.0, 0.49994};
  const std::vector<int16_t> t = ScoreTable(l, 12000);
  // 1.00004 * 12000 = 12000.48 rounds to 12000, and 0.49994 * 12000 = 5999.28 to 5999. The
  // products +-36000 clamp to +-32767, so the negative end stops one short of int16's minimum and
  // the range stays symmetric.
  const std::vector<int16_t> want = {3000, 6000, -6000, 12000, -24000, 32767, -32767, 5999};
  EXPECT_EQ(t, want);
}

TEST(BoostCore, WeightUpdateUsesTheIntegerTableAndNormalises) {
  Problem p = MakeProblem(2, 400, 3);
  std::vector<int16_t> table(48);
  // Entries run from -16800 to 16100, inside int16; read back at scale 9000 they are about -1.87
  // to 1.79.
  for (int b = 0; b < 48; ++b) table[b] = static_cast<int16_t>((b - 24) * 700);
  // Weights summing to more than 1 and to far less: both come back summing to 1.
  for (double start : {1.0, 1e-3}) {
    std::vector<double> weights = p.weights;
    for (double& w : weights) w *= start;
    std::vector<double> want = weights;
    double total = 0;
    for (int i = 0; i < p.m.samples; ++i) {
      if (p.roles[i] == Role::kValidation) continue;
      const double y = p.roles[i] == Role::kPositive ? 1 : -1;
      want[i] *= std::exp(-y * table[p.m.row(1)[i]] / 9000.0);
      total += want[i];
    }
    for (int i = 0; i < p.m.samples; ++i) want[i] /= total;
    UpdateWeights(p.m.row(1), table, 9000.0, p.roles, &weights);
    for (int i = 0; i < p.m.samples; ++i) EXPECT_NEAR(weights[i], want[i], 1e-15) << start;
  }

  const std::vector<double> w = BalancedWeights(p.roles);
  double tp = 0, tn = 0;
  for (int i = 0; i < p.m.samples; ++i) {
    if (p.roles[i] == Role::kPositive) tp += w[i];
    if (p.roles[i] == Role::kNegative) tn += w[i];
    if (p.roles[i] == Role::kValidation) {
      EXPECT_EQ(w[i], 0.0);
    }
  }
  EXPECT_NEAR(tp, 0.5, 1e-12);
  EXPECT_NEAR(tn, 0.5, 1e-12);
}

TEST(BoostCore, GainsWeighSamplesWithinTheirClass) {
  const std::vector<Role> roles = {Role::kPositive, Role::kPositive, Role::kNegative, Role::kNegative,
                                   Role::kNegative, Role::kValidation};
  struct Case {
    std::vector<float> gains;
    std::vector<double> want;
  };
  // In the first case the positives' gains 1 and 3 share 0.5 as 0.125 and 0.375, and the
  // negatives' 2, 1, 1 as 0.25, 0.125, 0.125. The validation sample's gain of 5 changes nothing.
  const Case cases[] = {
      {{1, 3, 2, 1, 1, 5}, {0.125, 0.375, 0.25, 0.125, 0.125, 0}},
      {{1, 1, 1, 1, 1, 1}, {0.25, 0.25, 1.0 / 6, 1.0 / 6, 1.0 / 6, 0}},
      {{0, 2, 0, 0, 4, 1}, {0, 0.5, 0, 0, 0.5, 0}},
      {{2, 2}, {0.25, 0.25, 1.0 / 6, 1.0 / 6, 1.0 / 6, 0}},  // missing gains count as 1
  };
  for (const Case &c : cases) {
    const std::vector<double> w = GainedWeights(roles, c.gains);
    ASSERT_EQ(w.size(), roles.size());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.want[i], 1e-12) << i;
  }
  EXPECT_EQ(GainedWeights(roles, std::vector<float>(roles.size(), 1.0f)), BalancedWeights(roles));
}

// The largest threshold that lets at least the hit rate pass, by trying every candidate.
int32_t SlowThreshold(const std::vector<int64_t>& sums, double hit) {
  int64_t lo = sums[0], hi = sums[0];
  for (int64_t s : sums) lo = std::min(lo, s), hi = std::max(hi, s);
  // Going down from the highest sum, the first threshold that passes enough is the largest. For
  // sums 1, 5, 9 and a rate of 0.5, two must pass: 5 lets only 9 through, 4 lets 5 and 9 through,
  // so the answer is 4. At lo - 1 every sum passes, so a rate up to 1 is met by then.
  for (int64_t t = hi; t >= lo - 2; --t) {
    int64_t pass = 0;
    for (int64_t s : sums) pass += s - t >= 1;
    // The 1e-9 slack stops a product that rounds a hair above a whole number from demanding one
    // more pass.
    if (static_cast<double>(pass) >= hit * static_cast<double>(sums.size()) - 1e-9) return static_cast<int32_t>(t);
  }
  return static_cast<int32_t>(lo - 2);
}

TEST(BoostCore, ThresholdIsTheLargestThatKeepsTheHitRate) {
  std::mt19937 rng(5);
  // Sizes 1000 and 1001 straddle a rounding step: at 0.998 they need 998 and 999 passes. With only
  // 200 possible sums, the large sets also hold many ties.
  for (int n : {1, 2, 7, 100, 1000, 1001}) {
    std::vector<int64_t> sums;
    for (int i = 0; i < n; ++i) sums.push_back(static_cast<int64_t>(rng() % 200) - 100);
    for (double hit : {1.0, 0.999, 0.998, 0.99, 0.95, 0.5}) {
      EXPECT_EQ(ThresholdForHitRate(sums, hit), SlowThreshold(sums, hit)) << "n " << n << " hit " << hit;
    }
  }
  // Checked apart because SlowThreshold reads sums[0] and needs at least one sum.
  EXPECT_EQ(ThresholdForHitRate({}, 0.99), 0);
}

TEST(BoostCore, StageReachesItsTargetsWithIntegerSums) {
  const Problem p = MakeProblem(40, 3000, 21);
  StageOptions o;
  o.min_weak = 3;
  o.max_weak = 25;
  o.hit_rate = 0.99;
  o.false_rate = 0.6;
  const TrainedStage st = TrainStage(p.m, p.roles, o);
  ASSERT_GE(st.weak.size(), 3u);
  ASSERT_LE(st.weak.size(), 25u);
  EXPECT_EQ(st.weak[0].feature, 0);
  // Sums, pass rates and the threshold recomputed from the integer tables.
  std::vector<int64_t> val;
  int64_t np = 0, nn = 0;
  const std::vector<int64_t> sums = StageSums(p.m, st);
  for (int i = 0; i < p.m.samples; ++i) {
    int64_t s = 0;
    for (size_t j = 0; j < st.weak.size(); ++j) s += st.tables[j][p.m.row(st.weak[j].feature)[i]];
    ASSERT_EQ(sums[i], s);
    if (p.roles[i] == Role::kValidation) val.push_back(s);
    // The comparison binds before +=, so np grows by 1 for a negative that passes and by 0
    // otherwise.
    if (p.roles[i] == Role::kNegative) nn++, np += s - st.threshold >= 1;
  }
  EXPECT_EQ(st.threshold, SlowThreshold(val, 0.99));
  EXPECT_NEAR(st.false_rate, static_cast<double>(np) / static_cast<double>(nn), 1e-12);
  EXPECT_GE(st.hit_rate, 0.99);
  // The false rate is promised only when the stage ended early; at 25 learners it may have stopped
  // at the cap with the target unmet.
  if (st.weak.size() < 25u) {
    EXPECT_LE(st.false_rate, 0.6);
  }

  StageOptions three = o;
  // Equal bounds fix the count at 3, whatever false rate is reached.
  three.min_weak = three.max_weak = 3;
  EXPECT_EQ(TrainStage(p.m, p.roles, three).weak.size(), 3u);
}

}  // namespace
}  // namespace lumetta::train
