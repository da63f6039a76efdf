// Eye cascade of the key-point locator: the record built from the stored model, the summed-area
// tables it reads, the multi-scale scan of a small grey window, the integer evaluation of one
// window and the grouping of raw hits.
#ifndef LUMETTA_LOCATOR_KPL_EYE_H
#define LUMETTA_LOCATOR_KPL_EYE_H

#include <cstddef>
#include <cstdint>

#include "kpl_kit.h"
#include "kpl_storage.h"

struct KplEyeStage {
  int32_t threshold;  // the model's m - 1: a window passes when its sum exceeds it
  int32_t count;
  int32_t kinds[11];  // features of kinds 1 to 11, stored in kind order
  uint8_t *geometry;  // 24 bytes a feature: the model's rectangles at offsets 0, 8 and 16
  int32_t **entries;  // per scale: the features' entries (3, 4 or 6 words by kind)
  int32_t *pairs;     // per feature: 8192 - the model's offset, then its scale
  int32_t *luts;      // 48 words a feature
  int32_t *kindOf;    // per feature: its kind
};

struct KplEyeCascade {
  int32_t stageCount;  // live count; the search sets it to 8 before each region
  int32_t scales;      // n
  int32_t windowWidth, windowHeight;
  int64_t *areas;  // per scale index k (0 = largest): the normalisation window's area
  KplEyeStage *stages;
  KplMat sumView, sqView;
  int32_t normCorner[4];  // offsets of the normalisation window's corners in both tables
  int32_t tableWidth;     // values a row of the bound tables
  int32_t modelStages;
  size_t blockBytes;
};

struct KplEyeCandidate {
  int32_t x, y, width, height, zero, score;
};

struct KplEyeHit {
  int32_t x, y, width, height;
  int32_t reserved[2];
  int32_t neighbours;
  int32_t score;  // mean over the class
};

// Fills (w + 1) x (h + 1) 32-bit tables of an 8-bit grey image; nothing unless the image is 8-bit
// with one channel and the tables are 32-bit signed images one larger each way. `sqsum` may be
// null.
void kpl_eyeSumTables(const KplImage *image, KplImage *sum, KplImage *sqsum);
// Builds the record from a stored model of `bytes` bytes with n scales, in one pool block whose
// size the mode presets (mode 1, n = 3: 145,240 bytes). Null when the pool cannot supply the
// block, the model is malformed or cut short, or it does not fit the preset.
KplEyeCascade *kpl_eyeCascadeCreate(MMemMgrHandle pool, const uint8_t *model, size_t bytes, int32_t scales,
                                    int32_t mode);
void kpl_eyeCascadeRelease(KplEyeCascade **cascade, MMemMgrHandle pool);
// Scans an 8-bit grey image; the hits (KplEyeHit) live in `storage`. Null when the tables or
// sequences cannot be had.
KplSeq *kpl_eyeCascadeDetect(const KplImage *image, KplEyeCascade *cascade, KplStorage *storage, MMemMgrHandle pool,
                             int32_t minNeighbours);
// 1 all stages passed (score written), 0 the first stage failed or the window is flat (score 0
// written when flat), -i stage i failed. The tables and entries must be bound by a detection.
int32_t kpl_eyeCascadeEval(const KplEyeCascade *cascade, int32_t x, int32_t y, int32_t scaleIndex, int32_t *score);
int32_t kpl_eyeHitSimilar(const KplEyeCandidate &a, const KplEyeCandidate &b);

// Internals the tests reach: the scale list in 1/1024 (2059, 1790, 1557 for n = 3), the
// root of the variance, and binding tables and per-scale entries without scanning.
int32_t kpl_eyeScaleList(int32_t scales, int32_t *out, int32_t capacity);
uint32_t kpl_eyeRoot(int64_t v);
void kpl_eyeBind(KplEyeCascade *cascade, const KplImage *sum, const KplImage *sqsum, const int32_t *scaleList,
                 int32_t count);
// Sets the normalisation corners for scale s.
void kpl_eyeBindScale(KplEyeCascade *cascade, double s);
// For the trainer, the steps of one window's evaluation: 2^28 over the root of its variance
// (false for a flat window), the raw values of a stage's features, and a value's bin with the
// feature's 8192 - offset and scale.
bool kpl_eyeWindowInv(const KplEyeCascade *cascade, int32_t x, int32_t y, int32_t scaleIndex, int32_t *inv);
void kpl_eyeStageValues(const KplEyeCascade *cascade, int32_t stage, int32_t x, int32_t y, int32_t scaleIndex,
                        uint32_t *out);
int32_t kpl_eyeBin(uint32_t value, int32_t inv, int32_t off, int32_t sc);

#endif  // LUMETTA_LOCATOR_KPL_EYE_H
