// The trainer core shared by the table families: Real AdaBoost over look-up-table learners on
// binned features, integer score tables, stage thresholds for a target hit rate, and the stage
// loop of a cascade. A family supplies the bins of its candidate features (computed by its
// engine's own integer code) and writes the chosen learners in its table format.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace lumetta::train {

// Bins of every sample for every candidate feature, feature-major: row f holds feature f's bin
// of each sample (0 .. bins - 1).
struct BinMatrix {
  int features = 0;
  int samples = 0;
  int bins = 48;
  std::vector<uint8_t> data;

  void Resize(int feature_count, int sample_count, int bin_count);
  uint8_t* row(int f) { return data.data() + static_cast<size_t>(f) * samples; }
  const uint8_t* row(int f) const { return data.data() + static_cast<size_t>(f) * samples; }
};

// Role of a sample in a stage: trained on with its label, or a validation face that only sets
// the threshold.
enum class Role : uint8_t { kPositive, kNegative, kValidation };

// A chosen learner: its feature row and the real-valued confidence of each bin.
struct LutLearner {
  int feature = -1;
  std::vector<double> confidence;
  double z = 0;  // Real AdaBoost's normaliser of the round that chose it
};

// Real AdaBoost's learner for one feature: with W+[b], W-[b] the weights of the positives and
// negatives in bin b, confidence[b] = 0.5 ln((W+[b] + eps) / (W-[b] + eps)), clamped to
// +-limit, and z = sum over samples of weight * exp(-y * confidence[bin]).
LutLearner FitLut(const uint8_t* bins, int bin_count, const std::vector<Role>& roles, const std::vector<double>& weights,
                  double eps, double limit);

// The learner of least z over all feature rows, searched on `threads` threads.
LutLearner BestLut(const BinMatrix& m, const std::vector<Role>& roles, const std::vector<double>& weights, double eps,
                   double limit, int threads);

// Integer table of a learner: round(confidence * scale), clamped to int16.
std::vector<int16_t> ScoreTable(const LutLearner& l, double scale);

// Multiplies each trained sample's weight by exp(-y * table[bin] / scale) (the integer table read
// back as the real value it stands for), then rescales all weights to sum 1. Validation samples
// keep weight 0.
void UpdateWeights(const uint8_t* bins, const std::vector<int16_t>& table, double scale, const std::vector<Role>& roles,
                   std::vector<double>* weights);

// Equal weights: 0.5 over the positives and 0.5 over the negatives, 0 for validation samples.
std::vector<double> BalancedWeights(const std::vector<Role>& roles);

// Weights in proportion to `gains` within each class, 0.5 over the positives and 0.5 over the
// negatives, 0 for validation samples.
std::vector<double> GainedWeights(const std::vector<Role>& roles, const std::vector<float>& gains);

// The largest threshold T for which at least `hit_rate` of `sums` pass (sum - T >= 1).
int32_t ThresholdForHitRate(std::vector<int64_t> sums, double hit_rate);

struct StageOptions {
  int min_weak = 3;
  int max_weak = 40;
  double hit_rate = 0.998;      // of the validation faces
  double false_rate = 0.5;      // of the trained negatives, reached to end the stage early
  double score_scale = 20000;   // integer units per unit of confidence
  double eps = 1e-4;
  double limit = 1.6;
  int threads = 3;
};

struct TrainedStage {
  std::vector<LutLearner> weak;
  std::vector<std::vector<int16_t>> tables;
  int32_t threshold = 0;
  double hit_rate = 0;      // validation faces passing
  double false_rate = 0;    // trained negatives passing
};

// Boosts one stage on the bins of its candidates: adds learners until the trained negatives'
// pass rate at the threshold for the validation hit rate is at most options.false_rate (after
// at least min_weak, at most max_weak learners). Stage sums are the integer tables' sums.
TrainedStage TrainStage(const BinMatrix& m, const std::vector<Role>& roles, const StageOptions& options);

// Integer stage sum of each sample under a trained stage.
std::vector<int64_t> StageSums(const BinMatrix& m, const TrainedStage& stage);

}  // namespace lumetta::train
