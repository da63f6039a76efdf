// Face detector internals shared by the files of this folder: the context, candidates, task
// records, and the operations of image preparation, the pyramid driver and the grouping.
#ifndef LUMETTA_DETECTION_FD_DETECTOR_INTERNAL_H
#define LUMETTA_DETECTION_FD_DETECTOR_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "fd_detector.h"
#include "fd_levels.h"
#include "fd_model_set.h"
#include "fd_pool.h"
#include "mx_core.h"

// Detector build of the core: storage blocks and sequence growth.
constexpr int32_t kFdStorageBlock = 262016;
constexpr int32_t kFdSequenceGrowthBytes = 8192;
constexpr int32_t kFdTaskCount = 16;           // view cascades, one task each
constexpr int32_t kFdSecondTaskCount = 10;     // second-image tasks
constexpr int32_t kFdTaskSequences = 26;
constexpr size_t kFdTaskPoolBytes = 362016;
constexpr int32_t kFdScratchBuffers = 4;
constexpr int32_t kFdMaxFactor = 51;           // integral rows are 1,024 entries
constexpr int32_t kFdMaxSpill = 64;
constexpr int32_t kFdStageCountScale = kFdModelScales - 1;  // scale index of 1.0

// Seven words: score, view (rotation * 32 + view index), x, y, width, height, neighbours.
struct FDCandidate {
  int32_t score;
  int32_t view;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t neighbours;
};
static_assert(sizeof(FDCandidate) == 28);

// Every candidate sequence carries the pool its blocks come from behind its header.
struct FDSequence {
  MxSequence seq;
  MMemMgrHandle pool;
};
inline MMemMgrHandle fdSeqPool(const MxSequence *s) { return reinterpret_cast<const FDSequence *>(s)->pool; }

// The engine's own list of faces of one detection, in working-image pixels.
struct FDFaceList {
  int32_t count;
  FDRect *rects;
  int32_t *views;
  int32_t *scores;
};

struct FDOutputRecord {
  FDRect *rects;
  int32_t count;
  int32_t *codes;
};

struct FDEngine {
  struct FDContext *context;
  FDFaceList *faces;
  FDOutputRecord *output;
};

// The caller's image as the conversion reads it.
struct FDImageDescriptor {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t pitches[3];
  const uint8_t *planes[3];
};

struct FDContext;

// One task of a batch: a cascade slot over the position list or its next-level list.
struct FDTask {
  MMemMgrHandle pool;          // the task's own memory pool
  FDFaceList *faces;
  FDViewCascade *cascade;
  uint32_t *positions;
  int32_t rotation;
  int32_t position_count;
  MxSequence *output;
  FDContext *context;
  int32_t adjacency;           // 2
  int32_t index;               // 0..15, or 16..25 in the second-image phase
  FDOutputRecord *record;
  // After an early pass run on its own (task 0 of a full level): the scratch buffer it holds and
  // the windows kept in it, for the rest of the cascade; -1 when the task runs whole.
  int32_t early_scratch;
  int32_t early_kept;
};

struct FDContext {
  MMemMgrHandle pool;
  // Work arena and the pieces that did not fit it.
  uint8_t *arena;
  size_t arena_bytes;
  size_t arena_used;
  void *spill[kFdMaxSpill];
  int32_t spill_count;

  // Images, sized for Wc x Hc at set-up.
  MxImage *second_grey;      // the second image resized to the level
  MxImage *skin;             // half-size skin mask, values 0 or 1
  MxImage *work_integral;    // 32-bit integral of the working image
  MxImage *coords;           // resize tables; patch integral (51 x 51)
  MxImage *patch_sqsum;
  MxImage *spare16;          // resize tables of the second resize task
  MxImage *patch;            // 50 x 50
  MxImage *sqsum;            // square sums of the level
  MxImage *level_integral;   // 16-bit integral of the level
  MxImage *level_block;      // level image and its three box means, back to back
  MxImage *levels[4];
  MxImage *small36[4];
  MxImage *working;          // working grey image
  MxImage *second;           // second image
  MxImage *second_integral;

  FDModelSet models;

  // Detection state.
  float current_scale;
  int32_t format;
  int32_t mode;
  int32_t in_width, in_height;
  int32_t rotation;
  int32_t max_faces;
  int32_t second_flag;
  FDWorkerPool *workers;
  int32_t worker_count;
  int32_t result_order;
  int32_t output_limit;
  uint32_t *positions;       // pairs {x + 1,024 * y, norm}
  int32_t position_count;
  int32_t position_capacity;
  uint32_t *scratch[kFdScratchBuffers];
  std::atomic<int32_t> scratch_busy[kFdScratchBuffers];
  uint32_t *next_lists[kFdTaskSequences];
  int32_t next_capacity;     // pairs per next-level list
  int32_t pass_counts[3][kFdTaskSequences];
  int32_t work_width, work_height;
  float work_scale;
  int32_t level_width, level_height, level_scale_q10;
  double pyramid_scale;
  double first_level_marker;
  int32_t found;
  int32_t largest_face;
  double min_scale;
  int32_t propagated;
  int32_t final_phase;
  FDImageDescriptor image;

  // Candidate sequences of a detection.
  MxStorage *task_storage[kFdTaskCount];
  MxSequence *task_seq[kFdTaskSequences];
  MxSequence *kept[3];
  MxSequence *commit_queue;
  MxSequence *rejected;
  MxSequence *scratch_a;
  MxSequence *scratch_b;
  MxSequence *parts[3];
  MxStorage *label_storage;  // partition labels, reclaimed after every grouping
  FDCandidate found_level[64];  // faces found so far in level pixels
  int32_t found_level_count;

  int32_t factor;
  int32_t capacity_width, capacity_height;
  int32_t Wc, Hc;
  FDOutputRecord output;
  MMemMgrHandle task_pools[kFdTaskCount];
  void *task_blocks[kFdTaskCount];
};

// Image preparation.
void fdPrepareImage(FDContext *ctx, FDFaceList *faces, int32_t convert);
void fdContrastImage(FDContext *ctx);
void fdBlurRows(const uint8_t *src, uint8_t *dst, uint8_t *tmp, int32_t width, int32_t height, int32_t pitch,
                int32_t taps, const int32_t *kernel);
uint8_t fdContrastTable(int32_t blurred, int32_t source);
// 16.16 bilinear sample of a w x h plane.
uint32_t fdBilinear(const uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t step_bytes);
bool fdIsSkin(int32_t u, int32_t v);
void fdCropPatch(int32_t *coords, const MxImage *src, MxImage *patch, const MxImage *src_integral, int32_t src_width,
                 int32_t src_height, int32_t patch_width, int32_t patch_height, double step, int32_t cx, int32_t cy);

// Driver.
int fdDetectFaces(MMemMgrHandle pool, FDEngine *engine, MxStorage *storage, FDCallback callback, void *data);
void fdPyramidStart(FDContext *ctx);

// Grouping, verification, output.
int32_t fdOverlap(const FDRect &a, const FDRect &b);
int fdSimilar(const void *a, const void *b, void *user);
void fdGrowSquare(FDCandidate *out, const FDCandidate &c, double factor, const FDContext *ctx);
void fdGrowRect(FDRect *out, const FDRect &r, double factor, const FDContext *ctx);
void fdMergeCandidates(MMemMgrHandle pool, MxSequence *source, MxSequence *kept, FDContext *ctx, int32_t min_neighbours,
                       FDFaceList *faces);
int fdCommitLevel(FDFaceList *faces, FDContext *ctx, MxSequence *kept, MxSequence *scratch, MMemMgrHandle pool,
                  FDOutputRecord *record, FDCallback callback, void *data);
void fdVerifyCandidates(MMemMgrHandle pool, FDFaceList *faces, FDContext *ctx, FDCallback callback, void *data);
void fdFinalPhase(MMemMgrHandle pool, FDFaceList *faces, FDContext *ctx, FDOutputRecord *record, FDCallback callback,
                  void *data);
void fdOutputFaces(FDOutputRecord *record, const FDFaceList *faces, const FDContext *ctx);
// Scales the record's rectangles from working to image pixels.
void fdScaleToImage(FDOutputRecord *record, const FDContext *ctx);

// Set-up with chosen tables and worker count (FD_Init passes the built-in tables and 3).
int32_t fdInitWith(MMemMgrHandle pool, FDHandle *engine, int32_t mode, int32_t factor, int32_t max_faces,
                   const FDTable *view_tables, const FDTable *verifier_tables, int32_t workers);

#endif  // LUMETTA_DETECTION_FD_DETECTOR_INTERNAL_H
