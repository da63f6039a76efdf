// The smile trainer's pieces: rectangle features of the 20 x 14 window, their quantisers, bins
// computed by the smile classifier's own evaluator, the stored cascade built from boosted
// stages, and the check that the engine scores a written cascade as the trainer did.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "boost.h"
#include "sd_internal.h"
#include "sd_table_writer.h"

namespace lumetta::train::smile {

constexpr int kWinPixels = kSdWindowW * kSdWindowH;
using Window = std::array<uint8_t, kWinPixels>;  // a 20 x 14 window of a scaled mouth patch

struct Read {
  int x, y, w, h, weight;
};
// A candidate feature: kind 1..13, its stored descriptor, and the rectangles it reads.
struct Feature {
  int kind = 1;
  std::array<uint8_t, 8> descriptor{};
  std::vector<Read> reads;
};
// A random feature of a random kind whose reads lie inside the window, each of at most 256 px
// (so the engine's 16-bit sums never wrap).
Feature RandomFeature(std::mt19937 &rng);

// Exact feature value from plain pixel sums, and the window's norm floor(sqrt(216 sq - sum^2))
// over the inner 18 x 12 (0 for a flat window).
int32_t FeatureValue(const Feature &f, const Window &w);
int32_t WindowNorm(const Window &w);

// offset and scale of a feature from the 0.5 and 99.5 percentiles of value / norm; false when
// the spread is too small to quantise.
bool Quantiser(std::vector<double> u, int32_t *offset, int32_t *scale);

// Holds the integrals of one window and evaluates cascades on it through the engine.
class WindowEval {
 public:
  WindowEval();
  ~WindowEval();
  WindowEval(const WindowEval &) = delete;
  WindowEval &operator=(const WindowEval &) = delete;
  // Loads and binds a stored cascade; false when the engine refuses it.
  bool Load(const std::vector<uint8_t> &stored);
  void SetWindow(const Window &w);
  // Engine result at the window: -1 accepted, 0 flat, k + 1 rejected at stage k; margin too.
  int32_t Eval(int32_t stages, int64_t *margin = nullptr);
  // Loads probe tables (see ProbeTable) for the weak classifiers, 64 to a table.
  bool LoadProbes(const std::vector<sdtables::Weak> &weak);
  // Engine bin of weak classifier j of the probes.
  int32_t ProbeBin(int32_t j);
  const SdCascade *cascade() const { return cascade_; }

 private:
  SdCascade *LoadOne(const std::vector<uint8_t> &stored);
  void Clear();
  std::vector<uint8_t> block_;
  std::vector<std::vector<uint8_t>> stored_;
  MMemMgrHandle pool_ = nullptr;
  SdCascade *cascade_ = nullptr;
  std::vector<SdCascade *> probes_;
  std::vector<uint16_t> sum_;
  std::vector<uint32_t> sq_;
};

// One stage per feature (at most 64), each a single weak classifier whose table entry is its bin and whose
// threshold is -1, so the engine's margin at a window is the bin + 1.
std::vector<uint8_t> ProbeTable(const std::vector<sdtables::Weak> &weak);

// Stored weak classifier of a feature with its quantiser and integer table.
sdtables::Weak MakeWeak(const Feature &f, int32_t offset, int32_t scale, const std::array<int32_t, 48> &table);

// A boosted stage (int16 tables at `score_scale` per unit) in the stored 32-bit form: tables
// times `factor`, threshold moved so the same windows pass.
constexpr int32_t kTableFactor = 1198;
sdtables::Stage ToStoredStage(const TrainedStage &s, const std::vector<sdtables::Weak> &candidates);

// The training role of a scanned window `r` of a face's patch against the window wanted at its
// mouth: 0 a smiling mouth, 1 a neutral one, 2 elsewhere (a negative of every face), -1 left out.
// Windows similar to the wanted one (mxRectsSimilar) are the mouth's; those off by more than half
// its width or scaled by more than 1.5 are elsewhere; the ones between are left out, except on a
// neutral face with `neutral_between`, where they are neutral mouths too (the program groups every
// window that passes). The mouth's windows of a face whose mouth is not `sure` are left out.
int WindowRole(const MxRect &r, const MxRect &want, bool smile, bool sure, bool neutral_between);

// Whether face `index` of a face list sets the smile stages' thresholds: the val split and the
// training faces held out of boosting (every fifth); with `photo_only` only photographed faces,
// not the enlarged web crops (source "web") with the teacher's labels.
bool CalibrationFace(const std::string &split, const std::string &source, size_t index, bool photo_only);

// Adds a calibration face's answers at its sizes to counts {tp, fn, tn, fp}: each size of a smiling
// face counts on its own; a neutral face counts once, as a false smile when it smiles at any size.
void CountSizedAnswers(bool smile, const std::vector<int> &answers, int counts[4]);

// Whether a face's answers at its sizes disagree (two answers or more, not all the same).
bool AnswersDiffer(const std::vector<int> &answers);

// A threshold setting on the calibration faces: balanced accuracy, false-smile rate and the share
// of faces whose answer changes with the size.
struct SettingFigures {
  double balanced = 0, false_rate = 0, change_rate = 0;
};

// Whether setting `s` beats `best` (null: none measured yet): one within both bounds beats one
// outside them; of two within them the higher balanced accuracy wins; of two outside, the one
// less far outside (the false-smile and change rates' excesses summed).
bool BetterSetting(const SettingFigures &s, const SettingFigures *best, double max_false, double max_change);

// Byte offset of stage k's threshold word in a stored cascade.
size_t ThresholdOffset(const std::vector<uint8_t> &stored, int32_t k);

// Moves the thresholds of stages first..last of a stored cascade by `delta` (table units, kept
// inside 32 bits); a negative delta lets more windows through.
void ShiftThresholds(std::vector<uint8_t> *stored, int32_t first, int32_t last, int64_t delta);

}  // namespace lumetta::train::smile
