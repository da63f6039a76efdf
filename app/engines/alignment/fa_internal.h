// Internals of the alignment engine shared by its files: the numeric kit (shapes, shape models,
// similarity fits, fast functions, the best-ten list, two-means), the patch classifier with its
// byte and sum images, and the stage model record. Every block comes from the caller's pool.
#ifndef LUMETTA_ALIGNMENT_FA_INTERNAL_H
#define LUMETTA_ALIGNMENT_FA_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "fa_engine.h"

// ---- Numeric kit ----

struct FaPoint {
  float x, y;
};

struct FaShape {
  int32_t count;
  FaPoint *points;
  int32_t spare;
};

struct FaShapeSet {
  int32_t count;
  FaShape **shapes;
};

// T(x, y) = (a x - b y + tx, b x + a y + ty).
struct FaSimilarity {
  float a, b, tx, ty;
};

// Point-distribution model of n points and m modes, laid over one block by fa_shapeModelInit.
struct FaShapeModel {
  int32_t spare;
  int32_t n;
  int32_t m;
  FaShape *mean;
  float factor;
  float *perPoint;
  float *eigenvalues;
  float **rows;  // 2n rows of m floats: x rows of points 0..n-1, then their y rows
  float *lower;
  float *upper;
  float *b;
  FaShape *work;
  FaSimilarity transform;
  FaShape meanRecord;
};

struct FaCandidate {
  int32_t score;
  int32_t v[4];
};

inline constexpr int32_t kFaCandidateCapacity = 10;

struct FaCandidateList {
  int32_t count;
  FaCandidate *entries;  // kFaCandidateCapacity entries, descending score
};

// Null when the pool is exhausted (nothing stays allocated).
FaShape *fa_shapeCreate(MMemMgrHandle pool, int32_t n);
void fa_shapeFree(MMemMgrHandle pool, FaShape **shape);
FaShapeSet *fa_shapeSetCreate(MMemMgrHandle pool, int32_t count, int32_t n);
void fa_shapeSetFree(MMemMgrHandle pool, FaShapeSet **set);
void fa_shapeScale(const FaShape *src, FaShape *dst, float factor);

// Bytes of the block that fa_shapeModelInit lays a model of n points and m modes over.
size_t fa_shapeModelBytes(int32_t n, int32_t m);
FaShapeModel *fa_shapeModelInit(void *block, int32_t n, int32_t m, float factor);

// Least-squares T with T(source) close to target; with `out`, the target mapped back by the
// inverse of T. `weights` and `mask` (nonzero: used) are per point and may be null. Returns 0.
int32_t fa_fitSimilarity(const FaShape *target, const FaShape *source, const float *weights, const int32_t *mask,
                         FaShape *out, FaSimilarity *transform);
void fa_applySimilarity(const FaShape *src, FaShape *dst, const FaSimilarity *transform);
// Projection of `shape` (in the model frame) onto the first modes, clamped, and reconstruction.
void fa_projectToModel(FaShapeModel *model, FaShape *shape, const int32_t *mask, int32_t modeLimit,
                       float clampFactor);
// Replaces the shape by the closest model shape, through the model's frame.
void fa_fitShapeToModel(FaShapeModel *model, FaShape *shape, const float *weights, const int32_t *mask,
                        int32_t modeLimit, float clampFactor);

float fa_fastSqrt(float x);
float fa_fastInvSqrt(float x);
float fa_fastReciprocal(float x);

void fa_candidateInsert(FaCandidateList *list, int32_t score, int32_t v0, int32_t v1, int32_t v2, int32_t v3);
void fa_candidateSort(FaCandidateList *list);

// Two-cluster k-means of n points of d floats with the fixed pseudo-random start; requires
// 1 <= k <= 2, k * d <= 4 and n >= 1. Writes n labels; returns 0, or 2 for arguments outside
// that range (labels untouched).
int32_t fa_twoMeans(MMemMgrHandle pool, const float *points, int32_t n, int32_t d, int32_t k, int32_t *labels,
                    int32_t iterationLimit, double threshold);

// ---- Patch classifier and level images ----

struct FaByteImage {
  int32_t width;
  int32_t height;
  uint8_t **rows;
};

// Values are taken modulo 2^32; box sums are differences of four entries.
struct FaSumImage {
  int32_t width;
  int32_t height;
  uint32_t **rows;
};

struct FaHaarFeature {
  int32_t type;  // 1: 2 x 1 cells, 2: 1 x 2, 3: 3 x 1, 4: 2 x 2; anything else stored as 0
  int32_t cellsX;
  int32_t cellsY;
  int32_t x, y, width, height;
};

struct FaLearner {
  FaHaarFeature *feature;
  int16_t *responses;
  int32_t lower;  // 16.16 bounds of the normalised feature value
  int32_t upper;
  int32_t scale;  // trunc(32768 / (high - low))
};

struct FaClassifier {
  int32_t windowWidth;
  int32_t windowHeight;
  int32_t learnerCount;
  int32_t binCount;
  FaLearner **learners;
};

size_t fa_byteImageBytes(int32_t width, int32_t height);
size_t fa_sumImageBytes(int32_t width, int32_t height);
// Lays the header and row pointers over the block; the pixels are not cleared.
FaByteImage *fa_byteImageInit(void *block, int32_t width, int32_t height);
FaSumImage *fa_sumImageInit(void *block, int32_t width, int32_t height);

// Grey copy of a working image into `dst` (same size): 0x701 grey, 0x501 YUYV, 0x201 24-bit.
// 0, or 1 for any other format (nothing written).
int32_t fa_greyFromWork(const uint8_t *data, uint32_t format, int32_t width, int32_t height, int32_t pitch,
                        FaByteImage *dst);

// transform: a, b, tx, ty in 16.16; weights: the 16-bit fractions of a, b, tx and ty.
void fa_warpToLevel(const FaByteImage *grey, FaByteImage *level, const int64_t transform[4],
                    const int32_t weights[4]);
// sums and squares are (width + 1) x (height + 1); squares may be null.
void fa_buildIntegrals(const FaByteImage *level, FaSumImage *sums, FaSumImage *squares);
float fa_windowInvStdDev(const FaSumImage *sums, const FaSumImage *squares, int32_t x, int32_t y, int32_t width,
                         int32_t height);
int32_t fa_haarValue(const FaSumImage *sums, const FaHaarFeature *feature, int32_t ox, int32_t oy);
int32_t fa_learnerResponse(const FaLearner *learner, int32_t binCount, const FaSumImage *sums, int32_t normaliser,
                           int32_t x, int32_t y);
int32_t fa_classifierScore(const FaClassifier *classifier, const FaSumImage *sums, const FaSumImage *squares,
                           int32_t x, int32_t y, int32_t windowWidth, int32_t windowHeight);
// fa_classifierScore of `count` windows side by side from (x, y) into scores[0..count); callers
// take runs of up to kFaScoreRun.
constexpr int32_t kFaScoreRun = 64;
void fa_classifierScoreRow(const FaClassifier *classifier, const FaSumImage *sums, const FaSumImage *squares,
                           int32_t x, int32_t y, int32_t count, int32_t windowWidth, int32_t windowHeight,
                           int32_t *scores);
size_t fa_classifierBytes(int32_t learnerCount, int32_t binCount);
FaClassifier *fa_classifierInit(void *block, int32_t learnerCount, int32_t binCount, int32_t windowWidth,
                                int32_t windowHeight);
void fa_setFeatureType(FaHaarFeature *feature, int32_t type);

// Float to int32 truncating towards zero; NaN gives 0 and values beyond the range saturate.
int32_t fa_truncToInt32(float v);

// ---- Stage models ----

struct FaLevelImages {
  FaByteImage *image;
  FaSumImage *sums;
  FaSumImage *squares;
};

// Stages 1 to 3: classifier slots per level and point (null where the flag is 0).
struct FaSearchSection {
  int32_t points;
  FaClassifier *slots[3][95];
  FaLevelImages levels[3];
  FaShapeModel *shapeModel;
  FaShape *levelShape;
  FaShape *current;
  FaShapeSet *levelMeans;
  FaStageConfig *config;
  void *classifierBlock;
};

struct FaMouthSection {
  FaClassifier *sets[3][3][20][3];  // set (centre, left, right), level, point, step
  float slotThresholds[3][3][20][3];
  FaClassifier *cascade[6];
  float cascadeThresholds[6];
  FaClassifier *finalPass[20];
  FaLevelImages levels[3];
  FaLevelImages extra;  // the further 200 x 200 image
  FaShapeModel *models[5];
  FaShape *shapes[4];
  FaShapeSet *levelMeans;  // from model 0
  FaShapeSet *finalMean;   // model 4's mean
  FaStageConfig *mainConfig;
  FaStageConfig *finalConfig;
  void *setBlock;    // the three sets and the cascade
  void *finalBlock;  // the final-pass classifiers
};

struct FaModel {
  int32_t stage;  // 1 to 4: the section its create call filled
  FaSearchSection stage1;
  FaSearchSection stage2;
  FaSearchSection stage3;
  FaMouthSection stage4;
  FaByteImage *grey;  // scratch: the runner's grey copy of the working image
};

// The built-in tables (generated into the build) and whether they are trained.
extern const uint8_t kFaBuiltinTables[];
extern const size_t kFaBuiltinTablesBytes;
extern const bool kFaBuiltinTablesTrained;  // every family trained
// The trained families (fa_layout::TrainedPart bits) and the FNV-1a hash of the "config.dat"
// written together with the tables.
extern const uint32_t kFaTrainedParts;
extern const uint64_t kFaConfigHash;

// A learner's 16.16 bounds and bin scale from its stored float bounds.
void fa_learnerBounds(float low, float high, FaLearner *learner);

// Fills a zeroed configuration record: 1 to 3 the stages, 4 stage 4's main search, 5 its final
// pass.
void fa_fillStageConfig(FaStageConfig *config, int32_t which);

#endif  // LUMETTA_ALIGNMENT_FA_INTERNAL_H
