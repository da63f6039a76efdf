// Training data of the detector's verifiers, made through the detector's own code: the 50 x 50
// patch (fdCropPatch), its integrals (fdPatchIntegral), and the bins of rectangle features read
// by the engine's stage scorer at each of the five window scales.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "boost.h"
#include "fd_detector_internal.h"
#include "fd_table_writer.h"

namespace lumetta::train {

// One verifier window: a patch and the window's top-left corner and scale index (scale
// 1.2^(4 - L), side floor(20 s + 0.5)).
struct PatchWindow {
  std::array<uint8_t, kFdPatchSize * kFdPatchSize> patch{};
  uint8_t x = 0, y = 0, level = 4;
  int32_t g = 0;  // the engine's inverse normaliser of the window (0 flat)
};

// A random rectangle feature of kinds 0-10 whose records the loader accepts (quantiser unset).
fdtool::VerifierWeak RandomRectFeature(std::mt19937& rng);

// The feature's value from a plain box-sum transcription at the window's scale (the rectangles
// scaled and rounded, not always as the engine rounds them): for the choice of its quantiser.
int64_t RectValue(const PatchWindow& w, const fdtool::VerifierWeak& f);


// Sets q and p1 so that the 1st..99th percentile of value * g / 2^14 over the windows spans
// bins 0..47.
void FitRectQuantiser(const std::vector<const PatchWindow*>& windows, fdtool::VerifierWeak* f);

// Bins of every window for every feature, from the engine's stage scorer on tables of one
// learner per stage.
void ComputeRectBins(const std::vector<const PatchWindow*>& windows, const std::vector<fdtool::VerifierWeak>& features,
                     BinMatrix* out, int threads);

fdtool::VerifierStage ToVerifierStage(const TrainedStage& stage, const std::vector<fdtool::VerifierWeak>& features);

// A base verifier table as the writer stores it, learners in the stored (kind) order; false for a
// cut or overlong table, and for a mirror table unless all its learners are of kinds 0 and 4.
bool ReadVerifierTable(const std::vector<uint8_t>& bytes, fdtool::VerifierModel* out);

// fdVerifierEval of windows with a verifier table, upright; one engine model for many calls.
class VerifierRunner {
 public:
  explicit VerifierRunner(const std::vector<uint8_t>& table);
  ~VerifierRunner();
  VerifierRunner(const VerifierRunner&) = delete;
  VerifierRunner& operator=(const VerifierRunner&) = delete;
  bool ok() const { return model_ != nullptr; }
  // Builds the patch integrals of `patch` (50 x 50 bytes).
  void SetPatch(const uint8_t* patch);
  int Evaluate(int x, int y, int level, int32_t* score);
  // The inverse normaliser g = floor(2^28 / n) of the window as fdVerifierEval computes it
  // (n the table root of A S2 - S1^2 over the inner square), 0 for a flat window.
  int32_t Normaliser(int x, int y, int level);
  // Bins of the window for every stage's single learner (the stages of a probe table).
  void StageBins(int x, int y, int level, int32_t g, uint8_t* out, size_t stride);

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_ = nullptr;
  std::vector<uint32_t> words_;
  MxImage *patch_ = nullptr, *integral_ = nullptr, *sqsum_ = nullptr;
  FDVerifier* model_ = nullptr;
  int prepared_level_ = -1;
};

}  // namespace lumetta::train
