// Training data of the detector's view cascades, made through the detector's own code: the
// working grey image and skin mask of a photo (the engine's preparation), pyramid levels, their
// integrals and box means (the engine's level functions), the window normaliser (the engine's
// fdNormaliseWindows) and the bins of point-pair features (the engine's fdQuantise).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boost.h"
#include "fd_detector_internal.h"
#include "fd_table_writer.h"

namespace lumetta::train {

// A grey picture with its half-size skin mask (1 on skin), as the detector prepares a photo.
struct WorkingImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;  // width x height
  int mask_width = 0;
  int mask_height = 0;
  std::vector<uint8_t> skin;  // mask_width x mask_height
};

// The engine's working image and skin mask of an RGB picture (rows of 3 * width bytes, width
// and height even): the detector's own conversion and preparation, with tables that find
// nothing, so the mask is never cleared over a face.
WorkingImage PrepareWorking(const uint8_t* rgb, int width, int height, size_t stride);

// With `on`, every later preparation converts the RGB picture as the program does (packed YUYV
// from the foundation's RGB24ToYUYV: rounded luma, chroma of each pixel pair) instead of the
// I420 of fdtool::RgbToI420. Set once before training starts.
void UseProgramYuyvPictures(bool on);
bool ProgramYuyvPictures();

// The same with one engine kept for many pictures (one per thread).
class WorkingPreparer {
 public:
  WorkingPreparer();
  ~WorkingPreparer();
  WorkingPreparer(const WorkingPreparer&) = delete;
  WorkingPreparer& operator=(const WorkingPreparer&) = delete;
  WorkingImage Prepare(const uint8_t* rgb, int width, int height, size_t stride);

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_ = nullptr;
  FDHandle engine_ = nullptr;
};

// The 20 x 20 window as the cascade reads it: the level pixel and the 2 x 2, 4 x 4 and 8 x 8
// box means whose top-left pixel is each window pixel, and the window's normaliser m.
struct ViewWindow {
  std::array<uint8_t, 4 * 400> px{};
  int32_t m = 0;
  uint8_t at(int level, int x, int y) const { return px[static_cast<size_t>(level * 400 + y * 20 + x)]; }
};

// The level images of one working image, laid out as the detector's context holds them; a
// loaded view cascade prepared on them is evaluated with fdViewCascadeEval.
class LevelBuilder {
 public:
  explicit LevelBuilder(int capacity = 1024);
  ~LevelBuilder();
  LevelBuilder(const LevelBuilder&) = delete;
  LevelBuilder& operator=(const LevelBuilder&) = delete;

  // Takes a working image (at most capacity - 3 on a side) and builds its 32-bit integral.
  bool SetWorking(const WorkingImage& w);
  // The level of scale s as the driver makes it: W = floor(w / s), H = floor(h / s) (the
  // working image itself below scale 1), area resize, 16-bit integral, square sums, box means.
  bool BuildLevel(double scale);
  int level_width() const { return level_width_; }
  int level_height() const { return level_height_; }
  double scale() const { return scale_; }
  // Window at level pixel (x, y) with its normaliser; false when it does not fit or is flat.
  bool Window(int x, int y, ViewWindow* out) const;
  // The normaliser of the window at (x, y) through the engine's fdNormaliseWindows.
  int32_t Normaliser(int x, int y) const;
  // Puts a stored window at (0, 0) of the level images (for evaluating it with a cascade).
  void PlaceWindow(const ViewWindow& w);

  // A cascade loaded from `table` and prepared on these level images; null when invalid.
  FDViewCascade* LoadCascade(const std::vector<uint8_t>& table, FDViewCascade* base = nullptr);
  void ReleaseCascade(FDViewCascade** c);
  // fdViewCascadeEval of the window at (x, y) with its normaliser m, upright.
  int Evaluate(const FDViewCascade* c, int x, int y, int32_t m, int32_t* score) const;

  // The detector's 50 x 50 verification patch of the working image around (cx, cy) with the
  // given step (fdCropPatch), row after row.
  void CropPatch(double step, int cx, int cy, uint8_t* out) const;

  // Skin test of the driver's grid for the window at (x, y) of this level.
  bool OnSkin(int x, int y) const;

  MMemMgrHandle pool() const { return pool_; }

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_ = nullptr;
  int capacity_;
  MxImage *working_ = nullptr, *integral_ = nullptr, *level_block_ = nullptr, *level_integral_ = nullptr,
          *sqsum_ = nullptr;
  MxImage* levels_[4] = {};
  MxImage* patch_ = nullptr;
  int32_t* coords_ = nullptr;
  FDViewCascade* probe_ = nullptr;  // a one-learner cascade that gives fdNormaliseWindows its views
  std::vector<uint8_t> probe_table_;
  std::vector<std::vector<uint32_t>> tables_;  // aligned copies of loaded tables
  const WorkingImage* work_ = nullptr;
  int work_width_ = 0, work_height_ = 0;
  int level_width_ = 0, level_height_ = 0;
  double scale_ = 1;
};

// A point-pair feature: `kind` pairs, words as the table stores them, and its quantiser.
struct PointFeature {
  int kind = 1;
  std::array<uint16_t, 8> points{};
  int32_t p0 = 0;
  int32_t p1 = 1 << 16;
};

// d = sum of the first `kind` sampled values minus the sum of the last `kind`.
int32_t FeatureDifference(const ViewWindow& w, const PointFeature& f);
// The feature's bin as the engine quantises it.
inline int32_t FeatureBin(const ViewWindow& w, const PointFeature& f) {
  return fdQuantise(FeatureDifference(w, f), w.m, f.p0, f.p1);
}

// A random feature: kind 1-4, points with level 0-3 inside the window (quantiser not set).
PointFeature RandomFeature(std::mt19937& rng);
// Sets p0 and p1 so that the 1st..99th percentile of (d * m) / 2^14 over `windows` spans bins 0..47.
void FitQuantiser(const std::vector<const ViewWindow*>& windows, PointFeature* f);

// Bins of every window for every feature.
void ComputeBins(const std::vector<const ViewWindow*>& windows, const std::vector<PointFeature>& features,
                 BinMatrix* out, int threads);

// The writer's form of a stage: its learners with their features and tables.
fdtool::ViewStage ToViewStage(const TrainedStage& stage, const std::vector<PointFeature>& features);

// The model of a stored base view table (the writer's form, learners grouped by kind); false
// when the bytes are not such a table.
bool ReadViewTable(const std::vector<uint8_t>& bytes, fdtool::ViewModel* out);

// The integer stage sum of a window under a written stage, as the engine adds it.
int64_t ViewStageSum(const fdtool::ViewStage& stage, const ViewWindow& w);

}  // namespace lumetta::train
