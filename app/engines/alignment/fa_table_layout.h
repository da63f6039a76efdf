// Stored layout of the alignment engine's built-in tables and of "config.dat": section sizes and
// offsets, shared by the engine (which reads them) and the table writer in tools/alignment
// (which writes them).
//
// The built-in tables are one blob of little-endian sections, in this order:
//   stage 1, stage 2, stage 3: feature boxes, learner bounds, shape model;
//   stage 4: centre, left and right sets (feature boxes, bounds each), mouth-window cascade
//            (boxes, bounds), final pass (boxes, bounds), the three sets' slot thresholds, the six
//            cascade thresholds, shape models 0 to 4.
// A feature box is 5 bytes {type, x, y, width, height}; learner bounds are two floats {low,
// high}; a shape model is its mean (n x (x, y) floats), its m eigenvalues and its 2n x m
// eigenvector rows (the x rows of points 0 to n - 1, then their y rows).
#ifndef LUMETTA_ALIGNMENT_FA_TABLE_LAYOUT_H
#define LUMETTA_ALIGNMENT_FA_TABLE_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace fa_layout {

inline constexpr size_t kLearnerResponseBytes = 64;  // 32 int16 responses
inline constexpr size_t kFeatureBoxBytes = 5;
inline constexpr size_t kBoundsBytes = 8;
inline constexpr int32_t kBins = 32;

// Learners per classifier family, in the order the create calls build them.
inline constexpr int32_t kStage1Classifiers = 148;  // 95 + 39 + 14
inline constexpr int32_t kEyeClassifiers = 22;      // 12 + 6 + 4
inline constexpr int32_t kSearchLearners = 50;      // stages 1-3 and the final pass
inline constexpr int32_t kStage1Learners = kStage1Classifiers * kSearchLearners;  // 7,400
inline constexpr int32_t kEyeLearners = kEyeClassifiers * kSearchLearners;        // 1,100
inline constexpr int32_t kMouthPoints = 20;
inline constexpr int32_t kSetSteps = 3;
inline constexpr int32_t kSetStepLearners[kSetSteps] = {5, 15, 30};
inline constexpr int32_t kSetLearners = 3 * kMouthPoints * (5 + 15 + 30);  // 3,000 a set
inline constexpr int32_t kCascadeSteps = 6;
inline constexpr int32_t kCascadeStepLearners[kCascadeSteps] = {5, 15, 30, 40, 60, 70};
inline constexpr int32_t kCascadeLearners = 220;
inline constexpr int32_t kFinalLearners = kMouthPoints * kSearchLearners;  // 1,000

// "config.dat": byte offsets of each family's responses.
inline constexpr size_t kConfigStage1 = 0;
inline constexpr size_t kConfigStage2 = kConfigStage1 + kStage1Learners * kLearnerResponseBytes;  // 473,600
inline constexpr size_t kConfigStage3 = kConfigStage2 + kEyeLearners * kLearnerResponseBytes;     // 544,000
inline constexpr size_t kConfigCascade = kConfigStage3 + kEyeLearners * kLearnerResponseBytes;    // 614,400
inline constexpr size_t kConfigFinal = kConfigCascade + kCascadeLearners * kLearnerResponseBytes; // 628,480
inline constexpr size_t kConfigCentre = kConfigFinal + kFinalLearners * kLearnerResponseBytes;    // 692,480
inline constexpr size_t kConfigLeft = kConfigCentre + kSetLearners * kLearnerResponseBytes;       // 884,480
inline constexpr size_t kConfigRight = kConfigLeft + kSetLearners * kLearnerResponseBytes;        // 1,076,480
inline constexpr size_t kConfigBytes = kConfigRight + kSetLearners * kLearnerResponseBytes;       // 1,268,480
static_assert(kConfigBytes == 1268480);

// A shape model's point count, mode count and limit factor.
struct ShapeDims {
  int32_t points;
  int32_t modes;
  float limit;
};
inline constexpr ShapeDims kStage1Shape = {95, 30, 1.2f};
inline constexpr ShapeDims kEyeShape = {12, 15, 1.5f};
inline constexpr ShapeDims kMouthShapes[5] = {{20, 20, 1.0f}, {12, 12, 3.0f}, {12, 13, 3.0f}, {8, 9, 3.0f},
                                              {20, 17, 3.0f}};

constexpr size_t ShapeBytes(const ShapeDims &d) {
  return size_t(d.points) * 8 + size_t(d.modes) * 4 + size_t(2 * d.points) * size_t(d.modes) * 4;
}
constexpr size_t LearnerTableBytes(int32_t learners) {
  return size_t(learners) * (kFeatureBoxBytes + kBoundsBytes);
}

// Where one family's feature boxes and bounds sit in the blob.
struct LearnerSection {
  size_t features;  // offset of the first 5-byte box
  size_t bounds;    // offset of the first {low, high}
  int32_t learners;
};

constexpr LearnerSection MakeSection(size_t at, int32_t learners) {
  return {at, at + size_t(learners) * kFeatureBoxBytes, learners};
}

// Offsets of every section of the built-in blob.
struct BlobLayout {
  LearnerSection stage1, stage2, stage3;
  size_t stage1Shape, stage2Shape, stage3Shape;
  LearnerSection sets[3];  // centre, left, right
  LearnerSection cascade, finalPass;
  size_t slotThresholds[3];  // 3 levels x 20 points x 3 steps floats per set
  size_t cascadeThresholds;  // 6 floats
  size_t mouthShapes[5];
  size_t total;
};

constexpr BlobLayout MakeBlobLayout() {
  BlobLayout l{};
  size_t at = 0;
  l.stage1 = MakeSection(at, kStage1Learners);
  at += LearnerTableBytes(kStage1Learners);
  l.stage1Shape = at;
  at += ShapeBytes(kStage1Shape);
  l.stage2 = MakeSection(at, kEyeLearners);
  at += LearnerTableBytes(kEyeLearners);
  l.stage2Shape = at;
  at += ShapeBytes(kEyeShape);
  l.stage3 = MakeSection(at, kEyeLearners);
  at += LearnerTableBytes(kEyeLearners);
  l.stage3Shape = at;
  at += ShapeBytes(kEyeShape);
  for (auto &set : l.sets) {
    set = MakeSection(at, kSetLearners);
    at += LearnerTableBytes(kSetLearners);
  }
  l.cascade = MakeSection(at, kCascadeLearners);
  at += LearnerTableBytes(kCascadeLearners);
  l.finalPass = MakeSection(at, kFinalLearners);
  at += LearnerTableBytes(kFinalLearners);
  for (auto &t : l.slotThresholds) {
    t = at;
    at += size_t(3 * kMouthPoints * kSetSteps) * 4;  // 720 bytes
  }
  l.cascadeThresholds = at;
  at += size_t(kCascadeSteps) * 4;
  for (int32_t k = 0; k < 5; ++k) {
    l.mouthShapes[k] = at;
    at += ShapeBytes(kMouthShapes[k]);
  }
  l.total = at;
  return l;
}

inline constexpr BlobLayout kBlob = MakeBlobLayout();

// Which families of the tables come from training (a bit each); the rest are placeholders.
enum TrainedPart : uint32_t {
  kTrainedStage1 = 1,        // stage-1 feature boxes, bounds and responses
  kTrainedStage1Shape = 2,   // stage-1 shape model
  kTrainedEyes = 4,          // stages 2 and 3: feature boxes, bounds and responses
  kTrainedEyeShapes = 8,     // stages 2 and 3: shape models
  kTrainedMouth = 16,        // stage 4: sets, mouth-window cascade, final pass and their thresholds
  kTrainedMouthShapes = 32,  // stage 4: shape models 0 to 4
  kTrainedAll = 63,
};

}  // namespace fa_layout

#endif  // LUMETTA_ALIGNMENT_FA_TABLE_LAYOUT_H
