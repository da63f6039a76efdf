/* Alignment stages: stage 1 (key points, construction and the 95-point search), stages 2 and 3
 * (the left and the right eye), stage 4 (the mouth and the mapping back to photo pixels), and
 * the per-face protocol that runs them over one fresh pool.
 *
 * Stage results: 0; 2 the pool cannot hold the grey copy or the working blocks; 3 a missing
 * model (or one of another stage), image or points; 4 a working image with no grey conversion;
 * stage 1 also passes on the key-point locator's nonzero result. A failing stage leaves the
 * points as they were. */
#ifndef LUMETTA_ALIGNMENT_FA_STAGES_H
#define LUMETTA_ALIGNMENT_FA_STAGES_H

#include "fa_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `config` null: the model's own configuration. `reserved` is not read. */
int32_t FA_RunStage1(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                     int32_t height, FeaturePoints95 *points, const FaStageConfig *config, int32_t reserved);
int32_t FA_RunStage2(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                     int32_t height, FeaturePoints95 *points, const FaStageConfig *config, int32_t reserved);
int32_t FA_RunStage3(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                     int32_t height, FeaturePoints95 *points, const FaStageConfig *config, int32_t reserved);
/* Also maps all 95 points through `orientation` and `crop` into photo pixels (3 when either is
 * missing or the crop's working width is not positive). */
int32_t FA_RunStage4(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                     int32_t height, FeaturePoints95 *points, const FaStageConfig *config, int32_t reserved,
                     const FaOrientation *orientation, const FaCrop *crop);

/* The per-face protocol on a YUYV photo (rows 2 x width bytes apart): a new pool of
 * FA_PROTOCOL_POOL_BYTES and a working buffer of the same size (both over blocks the calling
 * thread keeps for its next face; zeroed when first made), FA_PrepareFace in `mode` (the
 * detection driver passes 1), zeroed points, stages 1 to 4 each created, run and released, the
 * points copied to `out` only when every stage returned 0. Any thread, several at once.
 * 0; 1 a missing photo, blob or output; 2 the heap blocks could not be had; otherwise the
 * preparation's code, or 3 when a model could not be created, or the failing stage's code, with
 * `out` untouched. `stage_failed` (may be null) receives the failing stage 1 to 4, 0 when
 * preparation failed or none did. */
#define FA_PROTOCOL_POOL_BYTES 52428800
int32_t FA_AlignFacePoints(const uint8_t *yuyv, int32_t photo_width, int32_t photo_height, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t mode, const uint8_t *config, size_t config_bytes,
                           FeaturePoints95 *out, int32_t *stage_failed);

/* How well a finished shape fits its face: the mean score of stage 1's classifiers, each point's
 * classifier at the window the shape puts the point in (the best within a level pixel), in the
 * level frame the shape itself gives: on level 0 per point group and over all 95, on levels 1
 * and 2 over the points they search (39 and 14), whose windows take in more of the face. A point
 * the classifiers take for itself scores above 0. */
typedef struct FaFitEvidence {
  int32_t contour, brows, eyes, nose, mouth, all;
  int32_t level1, level2;
} FaFitEvidence;

/* FA_AlignFacePoints, and with `evidence` non-null also the fit evidence of the points it hands
 * out, measured on the same working image (a failure to measure it fails the face with its code). */
int32_t FA_AlignFacePointsWithEvidence(const uint8_t *yuyv, int32_t photo_width, int32_t photo_height, int32_t x,
                                       int32_t y, int32_t width, int32_t height, int32_t mode, const uint8_t *config,
                                       size_t config_bytes, FeaturePoints95 *out, int32_t *stage_failed,
                                       FaFitEvidence *evidence);

/* The bytes of the configuration file at `path`, read once per process on the first call and
 * kept until the process ends; later calls return the same bytes whatever path they pass.
 * Null (with *bytes 0) when the file could not be read. */
const uint8_t *FA_LoadConfigOnce(const char *path, size_t *bytes);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// ---- Internals shared by the stage files and their tests ----
#include "fa_internal.h"

struct KplPoint;

#include "fa_placement_face.h"

// The 16 key points of the locator for the working image and face box (mode 8, orientation 1).
int32_t fa_locateKeyPoints(MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t keys[16][2]);
// Stage 1's placement and construction of the 95 integer points from the key points and box.
void fa_constructPoints(const int32_t keys[16][2], int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t out[95][2]);
// Stage 1's search half-width for point j.
int32_t fa_stage1Radius(int32_t j, int32_t searchRadius);
// One level of stage 1 on model->grey: the current shape into the level frame, the search of the
// points flagged on that level, the way back and the shape constraint.
void fa_stage1Level(FaModel *model, const FaStageConfig &c, int32_t level);
// One level of stage 2 or 3 (`stage`) on model->grey, likewise over the eye's 12 points.
void fa_eyeLevel(FaModel *model, int32_t stage, MMemMgrHandle pool, const FaStageConfig &c, int32_t level);

// The 16.16 warp words of a similarity: a, b, tx, ty times 65536 truncated, and their fractions.
void fa_warpWords(const FaSimilarity &t, int64_t words[4], int32_t fractions[4]);
// Fits the level mean onto `current` (level shape into `levelShape`), warps the grey copy into
// the level image and builds its integrals.
void fa_enterLevel(const FaByteImage *grey, const FaShape *levelMean, const FaShape *current, FaShape *levelShape,
                   FaLevelImages *level, FaSimilarity *transform);

// The ten-best clustering of the eye stages and the final pass: the larger cluster's truncated
// mean corner of the list's (v0, v1) pairs; false for an empty list.
bool fa_clusterCorner(MMemMgrHandle pool, const FaCandidateList &list, int32_t *cx, int32_t *cy);

// Area resize of 1-byte samples with `channels` interleaved; 0, -1 for a zero destination size
// or a missing image. Other sample sizes do nothing and return 0.
int32_t fa_resizeArea(MMemMgrHandle pool, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t dstWidth,
                      int32_t dstHeight, int32_t dstStride, const uint8_t *src, uint8_t *dst, int32_t channels,
                      int32_t sampleBytes);
// 95 points through the quarter-turn record.
void fa_mapOrientation(const FeaturePoints95 *src, FeaturePoints95 *dst, const FaOrientation *o);

// Stage 4's six-step cascade on the 40 x 40 shrink of the level-0 mouth frame (level 0 image
// already warped by the frame of shape A, `aFrame` the shape in it): 1 when a window around the
// lips passes, 0 when none does, -1 when the pool cannot hold the shrink.
int32_t fa_mouthWindowPasses(FaMouthSection &s, MMemMgrHandle pool, const FaShape *aFrame);
// Iteration `it` of stage 4's final pass on shape B (model->stage4.shapes[2]).
void fa_mouthFinalIteration(FaModel *model, MMemMgrHandle pool, const FaStageConfig &c, int32_t it);
// Iteration `it` of stage 4's full search on shape A (model->stage4.shapes[0]), the partial
// shape models included when the record asks for them; 0 or FA_ERR_MEMORY.
int32_t fa_mouthSearchIteration(FaModel *model, MMemMgrHandle pool, const FaStageConfig &c, int32_t it);

// The fit evidence of `photo` (photo pixels, as stage 4 wrote them through `orientation` and
// `crop`) on the working image, with a stage-1 model; 0, or a code of fa_beginRun.
int32_t fa_fitEvidence(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, const FeaturePoints95 *photo,
                       const FaOrientation *orientation, const FaCrop *crop, FaFitEvidence *out);

// Stage 4's mouth shape order: feature-point index of each shape-A index.
extern const int32_t kFaMouthOrderA[20];
#endif

#endif /* LUMETTA_ALIGNMENT_FA_STAGES_H */
