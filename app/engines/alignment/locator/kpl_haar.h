// Haar cascades of the key-point locator: the stored blob, the parsed record, binding to a pair
// of integral images at one scale, evaluation at one window, and the multi-scale detector with
// its grouping of hits.
#ifndef LUMETTA_LOCATOR_KPL_HAAR_H
#define LUMETTA_LOCATOR_KPL_HAAR_H

#include <cstddef>
#include <cstdint>

#include "kpl_kit.h"
#include "kpl_storage.h"

inline constexpr int32_t kKplHaarTag = 156;
// A stage passes when its sum reaches the stage threshold plus 0.0001 on the 2^40 scale.
inline constexpr int64_t kKplHaarStageMargin = 109951163;

struct KplHaarRect {
  uint8_t x, y, width, height;
  int32_t weight;
};

struct KplHaarFeature {
  uint32_t tilted;  // stored, not used by evaluation
  KplHaarRect rect[3];  // rectangles beyond the feature's count are zero
};

// One rectangle bound to the sum image at a scale: its four corners and weight.
struct KplHaarScaledRect {
  const int32_t *corner[4];  // top-left, top-right, bottom-left, bottom-right; null: unused
  int32_t weight;
};

struct KplHaarScaled {
  KplHaarScaledRect rect[3];
};

struct KplHaarStump {
  int32_t nodes;  // always 1
  KplHaarFeature *feature;
  KplHaarScaled *scaled;
  int64_t *leaves;  // [0] when the feature is below its threshold, [1] otherwise
  int32_t *threshold;
  int32_t *left;
  int32_t *right;
};

struct KplHaarStage {
  int64_t threshold;
  int32_t count;
  KplHaarStump *stumps;
  int32_t twoRects;  // 1 when every feature has exactly two rectangles
};

struct KplHaarCascade {
  int32_t tag;         // kKplHaarTag
  int32_t stageCount;  // live count; the scan lowers it for its first pass
  int32_t one, zero;
  int32_t windowWidth, windowHeight;
  int32_t scaledWidth, scaledHeight;
  double scale;
  int64_t innerArea;
  KplHaarStage *stages;
  KplMat sumView, sumView2, sqView;
  const int32_t *sqCorner[4];
  const int32_t *sumCorner[4];
  int32_t parsedStages;  // stages in the record
};

// Parses a stored blob of `bytes` bytes. Null when the pool cannot supply the record, when the
// blob's parsed size is below 156 or too small for its stages, or when the blob is cut short or
// holds a feature of more than three rectangles.
KplHaarCascade *kpl_haarLoad(MMemMgrHandle pool, const uint8_t *blob, size_t bytes);
// Frees the record and clears the pointer; a null pointer or a block whose tag is not 156 is
// left alone.
void kpl_haarRelease(KplHaarCascade **cascade, MMemMgrHandle pool);
// Binds the cascade to 32-bit sum and squared-sum images (one larger than the image each way) at
// `scale`, for the stages from `firstStage` on. Nothing for scale <= 0.
void kpl_haarSetScale(KplHaarCascade *cascade, const KplImage *sum, const KplImage *sqsum, int32_t firstStage,
                      double scale);
// 1 when every stage from `firstStage` to the live count passed; -s when stage s rejected the
// window (0 for stage 0); -1 for a flat window.
int32_t kpl_haarRunAt(const KplHaarCascade *cascade, int32_t x, int32_t y, int32_t firstStage);
// The window's normaliser, about 2^20 times the standard deviation of its inner area; false for
// a flat window. One stage's sum of leaves at window origin (x, y) with that normaliser.
bool kpl_haarWindowNorm(const KplHaarCascade *cascade, int32_t x, int32_t y, int64_t *norm);
int64_t kpl_haarStageSum(const KplHaarCascade *cascade, int32_t stage, int32_t x, int32_t y, int64_t norm);
// The value of stump k's feature of a stage at window origin (x, y), as the stage sum compares it
// (32-bit, wrapping), for the trainer.
int32_t kpl_haarFeatureValue(const KplHaarCascade *cascade, int32_t stage, int32_t k, int32_t x, int32_t y);
// Floor of the square root of the unsigned 64-bit value (exact below 2^62).
uint32_t kpl_isqrt64(uint32_t low, uint32_t high);

// ---- Detector ----

struct KplHaarHit {
  int64_t score;
  int32_t x, y, width, height;
  int32_t neighbours;
};

// Progress callback: (progress value / 4, 0, data); nonzero abandons the scan.
using KplProgress = int32_t (*)(int32_t percent, int32_t reserved, void *data);

// Scans `grey` (8-bit, one channel) in mode 0 (whole face, scales down to 2, with a candidate
// mask), 2 (nose: scales up from 1, per-position fallback) or 3 (mouth). The result lives in
// `storage`; null when the image is too small for one window or the storage fails. `realHits`
// is set when the scan found real hits.
KplSeq *kpl_haarScan(MMemMgrHandle pool, const KplImage *grey, const KplImage *mask, KplHaarCascade *cascade,
                     KplStorage *storage, double factor, int32_t mode, int32_t *realHits, KplProgress progress,
                     void *progressData, int32_t progressValue);
// The best one or two boxes {left, top, right, bottom} (right and bottom exclusive; mode 0 writes
// one). +count for real hits, -count for the mode-2 fallback, 0 for nothing found, a null
// cascade or a failed storage.
int32_t kpl_haarFind(MMemMgrHandle pool, const KplImage *grey, const KplImage *mask, KplHaarCascade *cascade,
                     int32_t boxes[2][4], int32_t mode, KplProgress progress, void *progressData,
                     int32_t progressValue);
bool kpl_haarHitsSimilar(const KplHaarHit &a, const KplHaarHit &b);

#endif  // LUMETTA_LOCATOR_KPL_HAAR_H
