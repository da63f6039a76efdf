// Face detector models: the stored table format of the view cascades (point pairs) and the
// verifiers (rectangles), their loaders and preparation, and their evaluation.
//
// Stored format, all numbers little-endian. Header of every table: {size-like word (not read),
// stage count, window width, window height}, 4 x int32. Then per stage:
//   view cascade: n, threshold, c1..c4 (int32 each); point words (2k x uint16 per classifier of
//     k point pairs, kinds in order 1..4); base tables only: {p0, p1} x int32 per classifier and
//     48 x int16 scores per classifier.
//   verifier: n, counts of kinds 0..10, threshold (int32 each); one record per classifier in kind
//     order (rect0, rect1[, rect2 for kind 4] as 4 bytes {x, y, w, h}, then int32 q and p1); the
//     score tables of kinds 0 and 4; base tables only: those of kinds 1-3 and 5-10.
// A mirror table is its base turned left to right and omits what it shares with the base.
// The loaders check every count, coordinate and length against the table before using it.
#ifndef LUMETTA_DETECTION_FD_MODELS_H
#define LUMETTA_DETECTION_FD_MODELS_H

#include <cstddef>
#include <cstdint>

#include "mx_core.h"

// A stored table: its bytes (4-byte aligned, read in place) and their count.
struct FDTable {
  const uint8_t *data;
  size_t size;
};

constexpr int32_t kFdBins = 48;
constexpr int32_t kFdWindow = 20;          // window width and height of every table
constexpr int32_t kFdVerifierKinds = 11;
constexpr int32_t kFdRotations = 4;        // rotation codes 1..4
constexpr int32_t kFdMaxScales = 8;        // scale counts the loaders accept: 1..8
constexpr int32_t kFdMaxStages = 256;
constexpr int32_t kFdMaxWeak = 65535;     // per stage: keeps the stage's score sum in 32 bits
constexpr int32_t kFdHeaderBytes = 16;
constexpr int32_t kFdPatchSize = 50;       // verification patch

// Point word: x in bits 0-4, y in bits 5-9, level L in bits 10-15 (block of 2^L x 2^L pixels).
constexpr uint16_t fdPointWord(int32_t x, int32_t y, int32_t level) {
  return static_cast<uint16_t>(x | (y << 5) | (level << 10));
}
constexpr int32_t fdPointX(uint16_t w) { return w & 31; }
constexpr int32_t fdPointY(uint16_t w) { return (w >> 5) & 31; }
constexpr int32_t fdPointLevel(uint16_t w) { return w >> 10; }

// ---- View cascades ----------------------------------------------------------------------------

struct FDViewStage {
  int32_t threshold;
  int32_t weak_count;
  const uint16_t *points;        // pool copy, 2k words per classifier in kind order
  int32_t counts[4];             // classifiers with 1, 2, 3 and 4 point pairs
  int32_t *rotation[kFdRotations];  // per code 1..4: byte offsets {positive, negative} per pair
  const int32_t *params;         // {p0, p1} per classifier (the base model's for a mirror)
  const int16_t *scores;         // 48 per classifier, in the stored table (the base's for a mirror)
};

struct FDViewCascade {
  int32_t stage_count;           // the detector may lower it for a first pass and restore it
  int32_t scale_count;
  int32_t width;
  int32_t height;
  int32_t *areas;                // per scale index: inner-window area, index n - 1 is scale 1.0
  FDViewStage *stages;
  MxMatrix sqsum_view;           // square-sum integral of the level (32-bit entries)
  MxMatrix integral_view;        // 16-bit level integral
  MxImage levels[4];             // level image and its 2x2, 4x4, 8x8 box means
  const uint16_t *integral_corners[4];  // inner-window corners TL, TR, BL, BR at the set scale
  const uint32_t *sqsum_corners[4];
  int32_t stored_stage_count;    // as loaded; the stage array always has this many
  // Pool blocks owned by the model.
  uint16_t *point_store;
  int32_t *param_store;
};

// Loads a view cascade. `base` null: `table` is a base table; else a mirror table of `base`,
// which must stay alive as long as the mirror. Null on a failed allocation or a malformed table.
FDViewCascade *fdViewCascadeLoad(MMemMgrHandle pool, const FDViewCascade *base, const FDTable *table,
                                 int32_t scale_count);
void fdViewCascadeRelease(FDViewCascade **cascade, MMemMgrHandle pool);
// Keeps the views of the integrals and the level image headers, and fills the rotation tables.
// The small images serve no purpose in this build and may be null. Answers 0, or -2 when an
// argument does not make a view.
int fdViewCascadePrepare(FDViewCascade *cascade, const MxImage *small16, const MxImage *sqsum,
                         const MxImage *integral16, const MxImage *const levels[4],
                         const MxImage *const small36[4]);
void fdViewCascadeSetScale(FDViewCascade *cascade, double scale);
// Writes the normalisation value into the second word of each of the first `count` pairs
// {x + 1,024 * y, m}.
void fdNormaliseWindows(const FDViewCascade *cascade, int32_t scale_index, uint32_t *pairs, int32_t count);
// 1 when every stage from `first_stage` passed; 0 or -k when stage k failed. The score is written
// in both cases.
int fdViewCascadeEval(const FDViewCascade *cascade, const uint32_t pair[2], int32_t rotation,
                      int32_t *score, int32_t first_stage);
// Table square root: floor(sqrt(v)) below 256, about 8 significant bits above; -1 for v < 0.
int32_t fdSqrtApprox(int32_t value);

// ---- Verifiers --------------------------------------------------------------------------------

// Words of one offset entry per kind.
constexpr int32_t fdVerifierEntryWords(int32_t kind) { return kind <= 4 ? 3 : (kind == 6 ? 6 : 4); }

struct FDVerifierStage {
  int32_t threshold;
  int32_t weak_count;
  int32_t kind_counts[kFdVerifierKinds];
  const uint8_t *rects;          // 12 bytes per classifier: up to three {x, y, w, h}
  int32_t **tables[kFdRotations];  // per code 1..4: scale_count offset tables
  const int32_t *params;         // {p0 = 8,192 - q, p1} per classifier
  const int16_t *own_scores;     // kinds 0 and 4, in the stored table
  const int16_t *shared_scores;  // the other kinds, in the stored table (the base's for a mirror)
};

struct FDVerifier {
  int32_t stage_count;
  int32_t scale_count;
  int32_t width;
  int32_t height;
  int32_t *areas;                // per scale index: square of the inner-window side
  FDVerifierStage *stages;
  MxMatrix integral_view;        // patch integral (32-bit)
  MxMatrix sqsum_view;           // patch square-sum integral (32-bit)
  MxMatrix feature_view;         // 16-bit image of the context (kept, not read)
  int32_t row_entries;           // entries per patch-integral row the offsets were made for
  const int32_t *integral_corners[4];
  const int32_t *sqsum_corners[4];
  int32_t *entry_store;
  uint8_t *rect_store;
  int32_t *param_store;
};

FDVerifier *fdVerifierLoad(MMemMgrHandle pool, const FDVerifier *base, const FDTable *table,
                           int32_t scale_count);
void fdVerifierRelease(FDVerifier **verifier, MMemMgrHandle pool);
// Answers 0, or -2 when the integrals do not make 32-bit views of at least 51 x 51 entries.
int fdVerifierPrepare(FDVerifier *verifier, const MxImage *patch_integral, const MxImage *patch_sqsum,
                      const MxImage *image16);
void fdVerifierSetScale(FDVerifier *verifier, double scale);
// 1 all stages passed (score written); 0 flat window (score 0) or first stage failed (score
// untouched); -k stage k failed (score untouched).
int fdVerifierEval(const FDVerifier *verifier, int32_t x, int32_t y, int32_t rotation,
                   int32_t scale_index, int32_t *score);

// Stage scorers, one per rotation code: the stage's score sum for the window at `base`.
using FDVerifierStageScorer = int32_t (*)(const FDVerifierStage *stage, const int32_t *entries,
                                          int32_t inverse_norm, const int32_t *base);
int32_t fdVerifierStageScoreUpright(const FDVerifierStage *, const int32_t *, int32_t, const int32_t *);
int32_t fdVerifierStageScoreQuarter(const FDVerifierStage *, const int32_t *, int32_t, const int32_t *);
int32_t fdVerifierStageScoreThreeQuarter(const FDVerifierStage *, const int32_t *, int32_t, const int32_t *);
int32_t fdVerifierStageScoreHalf(const FDVerifierStage *, const int32_t *, int32_t, const int32_t *);

// ---- Shared arithmetic ------------------------------------------------------------------------

// Scale of index j of n as the verifier preparation steps through them: 1.2^(n - 1) by repeated
// multiplication, then times 0.8333333333333334 per index.
double fdVerifierScale(int32_t scale_count, int32_t index);
// Window side at a scale: floor(20 * s + 0.5).
inline int32_t fdWindowSide(double scale) { return static_cast<int32_t>(kFdWindow * scale + 0.5); }

// Quantised bin of a feature value with the inverse norm and {p0, p1}: 32-bit products keep
// their low 32 bits, shifts are arithmetic; clamped to 0..47.
inline int32_t fdQuantise(int32_t value, int32_t inverse_norm, int32_t p0, int32_t p1) {
  const uint32_t u = static_cast<uint32_t>(value) * static_cast<uint32_t>(inverse_norm) + static_cast<uint32_t>(p0);
  const int32_t t = static_cast<int32_t>(u) >> 14;
  const uint32_t v = static_cast<uint32_t>(t) * static_cast<uint32_t>(p1) + (1u << 20);
  const int32_t bin = static_cast<int32_t>(v) >> 21;
  return bin < 0 ? 0 : (bin > kFdBins - 1 ? kFdBins - 1 : bin);
}

#endif  // LUMETTA_DETECTION_FD_MODELS_H
