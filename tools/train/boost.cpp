/*
 * Trains one boosted stage of lookup-table learners over binned features. Each round of TrainStage
 * picks the feature row with the lowest z, turns its confidences into integer scores, adds them to
 * the running sums and reweights the samples. Validation samples carry no weight in the fitting
 * and serve to set the threshold, while negatives measure the false rate. Roles, weights and sums
 * are all indexed by sample, in the order of the matrix columns.
 */
#include "boost.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace lumetta::train {

void BinMatrix::Resize(int feature_count, int sample_count, int bin_count) {
  features = feature_count;
  samples = sample_count;
  bins = bin_count;
  // Earlier contents are dropped. Values stored here later index tables of `bins` entries, so each
  // must stay below that count.
  data.assign(static_cast<size_t>(features) * static_cast<size_t>(samples), 0);
}

// Sums the weights per bin and class, then gives each bin half the log of their ratio. With
// weights 0.3 and 0.1 and a tiny eps, h is about 0.549 and the bin adds about 0.346 to z; a lower
// z means better separation.
LutLearner FitLut(const uint8_t* bins, int bin_count, const std::vector<Role>& roles, const std::vector<double>& weights,
                  double eps, double limit) {
  std::vector<double> wp(static_cast<size_t>(bin_count), 0.0), wn(static_cast<size_t>(bin_count), 0.0);
  const size_t n = roles.size();
  for (size_t i = 0; i < n; ++i) {
    if (roles[i] == Role::kPositive) wp[bins[i]] += weights[i];
    else if (roles[i] == Role::kNegative) wn[bins[i]] += weights[i];
  }
  LutLearner l;
  l.confidence.resize(static_cast<size_t>(bin_count));
  double z = 0;
  for (int b = 0; b < bin_count; ++b) {
    // A positive eps keeps the logarithm finite when a bin holds one class only, and gives 0 for
    // an empty bin; limit caps the rest.
    const double h = std::clamp(0.5 * std::log((wp[b] + eps) / (wn[b] + eps)), -limit, limit);
    l.confidence[b] = h;
    z += wp[b] * std::exp(-h) + wn[b] * std::exp(h);
  }
  l.z = z;
  return l;
}

LutLearner BestLut(const BinMatrix& m, const std::vector<Role>& roles, const std::vector<double>& weights, double eps,
                   double limit, int threads) {
  threads = std::max(1, std::min(threads, m.features));
  std::vector<LutLearner> best(static_cast<size_t>(threads));
  auto work = [&](int t) {
    // Rows are dealt out in strides: with 3 threads and 8 rows, thread 1 takes 1, 4 and 7. Each
    // thread writes only its own best[t], so no lock is needed.
    for (int f = t; f < m.features; f += threads) {
      LutLearner l = FitLut(m.row(f), m.bins, roles, weights, eps, limit);
      l.feature = f;
      if (best[t].feature < 0 || l.z < best[t].z) best[t] = std::move(l);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  // The calling thread does share 0 itself; the joins must finish before `best` is read.
  work(0);
  for (auto& th : pool) th.join();
  LutLearner out;
  for (auto& b : best) {
    // Ties go to the lower feature row, whatever the thread split.
    if (b.feature >= 0 && (out.feature < 0 || b.z < out.z || (b.z == out.z && b.feature < out.feature))) out = b;
  }
  return out;
}

std::vector<int16_t> ScoreTable(const LutLearner& l, double scale) {
  std::vector<int16_t> t(l.confidence.size());
  // The clamp keeps the rounded score within int16_t. At scale 1000 a confidence of 0.549 becomes
  // 549.
  for (size_t b = 0; b < t.size(); ++b)
    t[b] = static_cast<int16_t>(std::clamp(std::lround(l.confidence[b] * scale), -32767L, 32767L));
  return t;
}

namespace {

// Scales each class to a total of 0.5, whatever its size: 2 positives and 8 negatives of equal
// weight get 0.25 and 0.0625 each. A class summing to 0 stays at 0, and validation samples get 0.
void Rebalance(const std::vector<Role>& roles, std::vector<double>* weights) {
  double sp = 0, sn = 0;
  for (size_t i = 0; i < roles.size(); ++i) {
    if (roles[i] == Role::kPositive) sp += (*weights)[i];
    else if (roles[i] == Role::kNegative) sn += (*weights)[i];
  }
  for (size_t i = 0; i < roles.size(); ++i) {
    double& w = (*weights)[i];
    if (roles[i] == Role::kPositive) w = sp > 0 ? 0.5 * w / sp : 0;
    else if (roles[i] == Role::kNegative) w = sn > 0 ? 0.5 * w / sn : 0;
    else w = 0;
  }
}

}  // namespace

void UpdateWeights(const uint8_t* bins, const std::vector<int16_t>& table, double scale, const std::vector<Role>& roles,
                   std::vector<double>* weights) {
  double total = 0;
  for (size_t i = 0; i < roles.size(); ++i) {
    if (roles[i] == Role::kValidation) {
      (*weights)[i] = 0;
      continue;
    }
    // The rounded table is used, not the confidences, so weights follow the scores that are really
    // summed. At scale 1000 a score of 549 multiplies a positive's weight by about 0.58 and a
    // negative's by 1.73.
    const double y = roles[i] == Role::kPositive ? 1.0 : -1.0;
    (*weights)[i] *= std::exp(-y * table[bins[i]] / scale);
    total += (*weights)[i];
  }
  if (total > 0)
    for (double& w : *weights) w /= total;
}

std::vector<double> BalancedWeights(const std::vector<Role>& roles) {
  std::vector<double> w(roles.size(), 1.0);
  Rebalance(roles, &w);
  return w;
}

std::vector<double> GainedWeights(const std::vector<Role>& roles, const std::vector<float>& gains) {
  std::vector<double> w(gains.begin(), gains.end());
  // Samples beyond the end of gains count as 1. Rebalance then leaves gains meaning only within
  // their own class.
  w.resize(roles.size(), 1.0);
  Rebalance(roles, &w);
  return w;
}

int32_t ThresholdForHitRate(std::vector<int64_t> sums, double hit_rate) {
  if (sums.empty()) return 0;
  std::sort(sums.begin(), sums.end());
  const auto n = static_cast<int64_t>(sums.size());
  // At most `allowed` sums may fall below the threshold's pass line.
  const auto allowed = static_cast<int64_t>(std::floor((1.0 - hit_rate) * static_cast<double>(n) + 1e-9));
  // For 10 sums and a hit rate of 0.9, allowed is 1; without the 1e-9, rounding could make it 0.
  // Index 1 is then the lowest sum that must pass.
  const int64_t k = std::clamp<int64_t>(allowed, 0, n - 1);
  // A sample passes when its sum exceeds the threshold by at least 1, hence the - 1.
  return static_cast<int32_t>(std::clamp<int64_t>(sums[k] - 1, INT32_MIN, INT32_MAX));
}

std::vector<int64_t> StageSums(const BinMatrix& m, const TrainedStage& stage) {
  std::vector<int64_t> sums(static_cast<size_t>(m.samples), 0);
  for (size_t j = 0; j < stage.weak.size(); ++j) {
    const uint8_t* bins = m.row(stage.weak[j].feature);
    const auto& t = stage.tables[j];
    for (int i = 0; i < m.samples; ++i) sums[i] += t[bins[i]];
  }
  return sums;
}

TrainedStage TrainStage(const BinMatrix& m, const std::vector<Role>& roles, const StageOptions& o) {
  TrainedStage stage;
  std::vector<double> weights = BalancedWeights(roles);
  std::vector<int64_t> sums(static_cast<size_t>(m.samples), 0);
  while (static_cast<int>(stage.weak.size()) < o.max_weak) {
    LutLearner l = BestLut(m, roles, weights, o.eps, o.limit, o.threads);
    if (l.feature < 0) break;
    std::vector<int16_t> table = ScoreTable(l, o.score_scale);
    const uint8_t* bins = m.row(l.feature);
    for (int i = 0; i < m.samples; ++i) sums[i] += table[bins[i]];
    UpdateWeights(bins, table, o.score_scale, roles, &weights);
    // The moves come last because the sums and weights above still need the table.
    stage.weak.push_back(std::move(l));
    stage.tables.push_back(std::move(table));

    std::vector<int64_t> val;
    for (int i = 0; i < m.samples; ++i)
      if (roles[i] == Role::kValidation) val.push_back(sums[i]);
    // Set anew each round, since every learner shifts the sums. Without validation samples it is
    // 0.
    stage.threshold = ThresholdForHitRate(val, o.hit_rate);
    int64_t vp = 0, np = 0, nn = 0;
    for (int i = 0; i < m.samples; ++i) {
      const bool pass = sums[i] - stage.threshold >= 1;
      if (roles[i] == Role::kValidation) vp += pass;
      if (roles[i] == Role::kNegative) nn += 1, np += pass;
    }
    stage.hit_rate = val.empty() ? 0 : static_cast<double>(vp) / static_cast<double>(val.size());
    stage.false_rate = nn ? static_cast<double>(np) / static_cast<double>(nn) : 0;
    // Tested after the learner is added, so the stage keeps the one that reached the goal. With no
    // negatives the rate is 0 and min_weak alone decides.
    if (static_cast<int>(stage.weak.size()) >= o.min_weak && stage.false_rate <= o.false_rate) break;
  }
  return stage;
}

}  // namespace lumetta::train
