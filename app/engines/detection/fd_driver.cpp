// Detection driver: the pyramid from the coarsest level to the finest, up to three rotations per
// level, and the window scan spread over the 16 view cascades as tasks on the worker pool.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fd_detector_internal.h"
#include "vs31_simd.h"

namespace {

constexpr double kStep = 0.8333333333333334;
constexpr double kEps = 2.220446049250313e-16;
constexpr int32_t kSecondSlots[kFdSecondTaskCount] = {0, 1, 2, 3, 4, 11, 12, 13, 14, 15};

inline int32_t Percent(int32_t n, int32_t p) { return (n * p + 50) / 100; }

inline uint32_t PosX(uint32_t p) { return p & 1023u; }
inline uint32_t PosY(uint32_t p) { return p >> 10; }

// True when the window at p lies inside the level (positions carried over from a coarser level
// may reach a pixel past it after rounding).
inline bool WindowFits(const FDContext *c, uint32_t p) {
  return static_cast<int32_t>(PosX(p)) + kFdWindow <= c->level_width &&
         static_cast<int32_t>(PosY(p)) + kFdWindow <= c->level_height;
}

bool InsideFound(const FDContext *c, uint32_t p) {
  const int32_t x = static_cast<int32_t>(PosX(p)) + 10, y = static_cast<int32_t>(PosY(p)) + 10;
  for (int32_t i = 0; i < c->found_level_count; ++i) {
    const FDCandidate &f = c->found_level[i];
    if (x > f.x && x < f.x + f.width && y > f.y && y < f.y + f.height) return true;
  }
  return false;
}

// Appends the hit at `pair` and, for most cascades, a second candidate one pixel to the right
// (or else below) when that window passes the whole cascade. `next` is the entry after the hit
// in the list being scanned, or null.
void PushHit(const uint32_t pair[2], const uint32_t *next, FDViewCascade *cascade, MxSequence *out, int32_t score,
             int32_t index, int32_t rotation, const FDContext *c, MMemMgrHandle pool) {
  const int32_t q = c->level_scale_q10;
  auto append = [&](uint32_t p, int32_t s) {
    FDCandidate cand;
    cand.score = s;
    cand.view = rotation * 32 + index;
    cand.x = static_cast<int32_t>((static_cast<int64_t>(PosX(p)) * q + 512) >> 10);
    cand.y = static_cast<int32_t>((static_cast<int64_t>(PosY(p)) * q + 512) >> 10);
    cand.width = cand.height = (20 * q + 512) >> 10;
    cand.neighbours = 1;
    mxSequenceAppend(out, &cand, pool);  // a failed append loses the candidate
  };
  append(pair[0], score);
  const int32_t slot = index >= kFdTaskCount ? kSecondSlots[index - kFdTaskCount] : index;
  if (slot == 9 || slot == 10) return;
  const uint32_t right = pair[0] + 1;
  if (!(next && next[0] == right) && static_cast<int32_t>(PosX(pair[0])) + kFdWindow + 1 <= c->level_width) {
    const uint32_t np[2] = {right, pair[1]};
    int32_t s = 0;
    if (fdViewCascadeEval(cascade, np, rotation, &s, 0) == 1) {
      append(right, s);
      return;
    }
  }
  const uint32_t below = pair[0] + 1024;
  if (static_cast<int32_t>(PosY(pair[0])) + kFdWindow + 1 <= c->level_height) {
    const uint32_t np[2] = {below, pair[1]};
    int32_t s = 0;
    if (fdViewCascadeEval(cascade, np, rotation, &s, 0) == 1) append(below, s);
  }
}

int32_t ClaimScratch(FDContext *c) {
  for (;;) {
    for (int32_t i = 0; i < kFdScratchBuffers; ++i) {
      if (c->scratch[i] && c->scratch_busy[i].exchange(1, std::memory_order_acquire) == 0) return i;
    }
    sched_yield();
  }
}

inline int32_t EarlyStages(const FDTask *t, bool full_task) {
  return std::min(full_task ? 2 : 3, t->cascade->stage_count);
}

// Phase 1 over the position list: an early pass of EarlyStages with the adjacency skip; the
// windows that passed go into `scratch` (their count is returned), or straight to the output
// when the early pass is the whole cascade.
int32_t EarlyPass(FDTask *t, bool full_task, uint32_t *scratch) {
  FDContext *c = t->context;
  FDViewCascade *cascade = t->cascade;
  const int32_t stages = cascade->stage_count;
  const int32_t early = EarlyStages(t, full_task);
  const int32_t skip_floor = full_task ? -1 : -2;
  int32_t kept = 0;

  cascade->stage_count = early;
  int64_t last = -1;
  int32_t last_answer = 0;
  for (int32_t i = 0; i < t->position_count; ++i) {
    uint32_t *pair = &t->positions[2 * i];
    if (!full_task && pair[1] == 0) continue;
    if (!WindowFits(c, pair[0])) continue;
    if (InsideFound(c, pair[0])) continue;
    if (static_cast<int64_t>(pair[0]) - last < t->adjacency && last_answer >= skip_floor && last_answer <= 0) {
      // Task 0 runs alone before the others, so they see the cleared words.
      if (!full_task && t->index == 0) pair[1] = 0;
      continue;
    }
    int32_t score = 0;
    last_answer = fdViewCascadeEval(cascade, pair, t->rotation, &score, 0);
    last = pair[0];
    if (last_answer == 1) {
      if (stages > early) {
        scratch[2 * kept] = pair[0];
        scratch[2 * kept + 1] = pair[1];
        ++kept;
      } else {
        // The whole cascade ran in the early pass.
        const uint32_t *next = i + 1 < t->position_count ? &t->positions[2 * (i + 1)] : nullptr;
        cascade->stage_count = stages;
        PushHit(pair, next, cascade, t->output, score, t->index, t->rotation, c, t->pool);
        cascade->stage_count = early;
      }
    }
  }
  cascade->stage_count = stages;
  return kept;
}

// Phase 2 over the `kept` windows of `scratch`: the rest of the cascade, the hits, and on a full
// level the windows recorded for the next level.
void RestPass(FDTask *t, bool full_task, const uint32_t *scratch, int32_t kept) {
  FDContext *c = t->context;
  FDViewCascade *cascade = t->cascade;
  const int32_t early = EarlyStages(t, full_task);
  const int32_t slot = t->index >= kFdTaskCount ? kSecondSlots[t->index - kFdTaskCount] : t->index;
  const int32_t propagate_below = (slot == 9 || slot == 10 || slot == 11) ? -14 : -8;
  const int32_t r = t->rotation - 1;
  int32_t *counter = &c->pass_counts[r][t->index];
  int32_t offset = 0;
  for (int32_t k = 0; k < r; ++k) offset += c->pass_counts[k][t->index];
  uint32_t *next_list = c->next_lists[t->index];
  for (int32_t i = 0; i < kept; ++i) {
    const uint32_t *pair = &scratch[2 * i];
    int32_t score = 0;
    const int answer = fdViewCascadeEval(cascade, pair, t->rotation, &score, early);
    if (answer == 1) {
      const uint32_t *next = i + 1 < kept ? &scratch[2 * (i + 1)] : nullptr;
      PushHit(pair, next, cascade, t->output, score, t->index, t->rotation, c, t->pool);
    }
    if (full_task) continue;
    if ((answer == 1 || answer < propagate_below) && offset + *counter < c->next_capacity) {
      // The same window one level finer: position x 1.2 in 16-bit fixed point, then (+2, +2).
      const uint32_t x = (PosX(pair[0]) * 78643u + 32768u) >> 16;
      const uint32_t y = (PosY(pair[0]) * 78643u + 32768u) >> 16;
      uint32_t *dst = &next_list[2 * (offset + *counter)];
      dst[0] = x + 1024u * y + 2050u;
      dst[1] = pair[1];
      ++*counter;
    }
  }
}

// Phases 1 and 2 with a scratch buffer of the task's own.
void ScanPositions(FDTask *t, bool full_task) {
  FDContext *c = t->context;
  const int32_t b = ClaimScratch(c);
  RestPass(t, full_task, c->scratch[b], EarlyPass(t, full_task, c->scratch[b]));
  c->scratch_busy[b].store(0, std::memory_order_release);
}

// Task 0's early pass alone: its scratch buffer stays claimed for the rest of its cascade.
void EarlyGridTask(void *arg) {
  auto *t = static_cast<FDTask *>(arg);
  t->early_scratch = ClaimScratch(t->context);
  t->early_kept = EarlyPass(t, false, t->context->scratch[t->early_scratch]);
}

void GridTask(void *arg) {
  auto *t = static_cast<FDTask *>(arg);
  FDContext *c = t->context;
  if (!c->propagated) {
    if (t->early_scratch < 0) {
      ScanPositions(t, false);
      return;
    }
    RestPass(t, false, c->scratch[t->early_scratch], t->early_kept);
    c->scratch_busy[t->early_scratch].store(0, std::memory_order_release);
    t->early_scratch = -1;
    return;
  }
  // A propagated level: only the windows that did well one level coarser, from stage 3.
  FDViewCascade *cascade = t->cascade;
  const int32_t first = std::min(3, cascade->stage_count - 1);
  const int32_t r = t->rotation - 1;
  int32_t offset = 0;
  for (int32_t k = 0; k < r; ++k) offset += c->pass_counts[k][t->index];
  const int32_t n = c->pass_counts[r][t->index];
  const uint32_t *list = c->next_lists[t->index] + 2 * offset;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t *pair = &list[2 * i];
    if (!WindowFits(c, pair[0]) || InsideFound(c, pair[0])) continue;
    int32_t score = 0;
    if (fdViewCascadeEval(cascade, pair, t->rotation, &score, first) == 1) {
      const uint32_t *next = i + 1 < n ? &list[2 * (i + 1)] : nullptr;
      PushHit(pair, next, cascade, t->output, score, t->index, t->rotation, c, t->pool);
    }
  }
}

void FullTask(void *arg) { ScanPositions(static_cast<FDTask *>(arg), true); }

void ResizeTask(void *arg) {
  auto *job = static_cast<void **>(arg);
  auto *c = static_cast<FDContext *>(job[0]);
  const bool second = job[1] != nullptr;
  if (second) {
    fdResizeArea(reinterpret_cast<int32_t *>(c->spare16->pixels), c->second, c->second_grey, c->second_integral,
                 c->work_width, c->work_height, c->level_width, c->level_height);
  } else {
    fdResizeArea(reinterpret_cast<int32_t *>(c->coords->pixels), c->working, c->levels[0], c->work_integral,
                 c->work_width, c->work_height, c->level_width, c->level_height);
  }
}

// A band of the level's rows (job: the context and the band's first and end rows) from the
// positions already in c->coords.
struct RowBand {
  FDContext *c;
  int32_t first, end;
};
void ResizeRowsTask(void *arg) {
  const auto *b = static_cast<const RowBand *>(arg);
  FDContext *c = b->c;
  fdResizeAreaRows(reinterpret_cast<const int32_t *>(c->coords->pixels), c->levels[0], c->work_integral, c->work_width,
                   c->work_height, c->level_width, c->level_height, b->first, b->end);
}

// Below this many level pixels a level's resize and box means run on the calling thread: waking
// the workers would cost more than the work.
constexpr int32_t kFdSmallLevel = 96 * 96;

inline bool SmallLevel(const FDContext *c) { return c->level_width * c->level_height < kFdSmallLevel; }

// The level image from the working image: two bands of rows at once on the workers.
void ResizeLevel(FDContext *c) {
  auto *coords = reinterpret_cast<int32_t *>(c->coords->pixels);
  if (fdResizeAreaPositions(coords, c->working, c->levels[0], c->work_integral, c->work_width, c->work_height,
                            c->level_width, c->level_height) != 0)
    return;
  if (SmallLevel(c)) {
    fdResizeAreaRows(coords, c->levels[0], c->work_integral, c->work_width, c->work_height, c->level_width,
                     c->level_height, 0, c->level_height);
    return;
  }
  const int32_t half = c->level_height / 2;
  RowBand bands[2] = {{c, 0, half}, {c, half, c->level_height}};
  void *args[2] = {&bands[0], &bands[1]};
  fdPoolRun(c->workers, ResizeRowsTask, args, 2);
}

// One of the three box-mean levels (job: the context and the level, 1 to 3).
struct BoxLevel {
  FDContext *c;
  int32_t l;
};
void BoxMeansTask(void *arg) {
  const auto *b = static_cast<const BoxLevel *>(arg);
  fdBoxMeans(b->c->levels[b->l], b->c->level_integral, b->c->level_width, b->c->level_height, b->l, 0, 0);
}

int32_t NextRotation(FDContext *c, int32_t i) {
  switch (c->mode) {
    case 1:
      c->rotation = i + 1;
      return i;
    case 2:
      if (c->found == 0) {
        c->rotation = i + 1;
        return i;
      }
      return c->found == 1 ? 4 : 3;
    case 3:
    case 4:
    case 5:
      c->rotation = c->mode - 2;
      return 3;
    default:
      return i;
  }
}

// Fills the position list over the window range (level pixels) with the grid step; only
// windows whose centre is on skin are kept.
void GridPositions(FDContext *c, int32_t y0, int32_t y1, int32_t step, int32_t x0, int32_t x1) {
  const int32_t q = c->level_scale_q10;
  const MxImage *mask = c->skin;
  int32_t n = 0;
  for (int32_t y = y0 * 1024; y <= y1 * 1024; y += step) {
    const int32_t yi = (y + 512) >> 10;
    const int32_t row = std::min(((yi + 10) * q) >> 11, mask->height - 1);
    const uint8_t *m = mask->pixels + static_cast<ptrdiff_t>(mask->pitch) * row;
    for (int32_t x = x0 * 1024; x <= x1 * 1024; x += step) {
      const int32_t xi = (x + 512) >> 10;
      const int32_t col = std::min(((xi * q) >> 11) + ((10 * q) >> 11), mask->width - 1);
      if (m[col] != 1) continue;
      if (n >= c->position_capacity) break;
      c->positions[2 * n] = static_cast<uint32_t>(xi + 1024 * yi);
      c->positions[2 * n + 1] = 0;
      ++n;
    }
  }
  c->position_count = n;
}

struct Region {
  int32_t top, bottom, left, right;
};

Region SearchRegion(const FDContext *c) {
  const int32_t W = c->level_width, H = c->level_height;
  switch (c->mode) {
    case 3:
      return W >= 90 ? Region{Percent(H, 5), Percent(H, 85), 0, W} : Region{0, H, 0, W};
    case 4:
      return W >= 90 ? Region{0, H, Percent(W, 5), Percent(W, 85)} : Region{0, H, 0, W};
    case 5:
      return W >= 90 ? Region{0, H, Percent(W, 15), Percent(W, 95)} : Region{0, H, 0, W};
    default:
      return Region{Percent(H, 5), H, 0, W};
  }
}

// Builds a new grid with the normalisation values; false when the window range is empty.
bool BuildGrid(FDContext *c, int32_t right_margin, bool clear_all_counts) {
  const Region g = SearchRegion(c);
  const int32_t W = c->level_width, H = c->level_height;
  const int32_t y0 = std::max(g.top - 9, 0), y1 = std::min(g.bottom - 9, H - 20);
  const int32_t x0 = std::max(g.left - 9, 0), x1 = std::min(g.right - right_margin, W - 20);
  if (y1 < y0 || x1 < x0) return false;
  if (clear_all_counts) std::memset(c->pass_counts, 0, sizeof c->pass_counts);
  const int32_t step = c->level_scale_q10 > 3174 ? 1024 : 1536;
  GridPositions(c, y0, y1, step, x0, x1);
  fdNormaliseWindows(c->models.views[0], kFdStageCountScale, c->positions, c->position_count);
  return true;
}

// The faces found so far, in level pixels.
void FoundToLevel(FDContext *c, const FDFaceList *faces) {
  const auto k = static_cast<int64_t>(1024.0f / c->current_scale);
  c->found_level_count = 0;
  for (int32_t i = 0; i < faces->count && i < 64; ++i) {
    const FDRect &r = faces->rects[i];
    FDCandidate f{};
    f.x = std::max(0, static_cast<int32_t>((r.left * k) >> 10));
    f.y = std::max(0, static_cast<int32_t>((r.top * k) >> 10));
    f.width = static_cast<int32_t>(((r.right - r.left + 1) * k) >> 10);
    f.height = static_cast<int32_t>(((r.bottom - r.top + 1) * k) >> 10);
    c->found_level[c->found_level_count++] = f;
  }
}

struct Detection {
  FDContext *c;
  FDEngine *engine;
  MMemMgrHandle pool;
  FDTask *tasks;  // 26 records
  void *args[kFdTaskSequences];
};

void FillTask(Detection &d, int32_t t, int32_t slot, int32_t seq) {
  FDContext *c = d.c;
  FDTask &task = d.tasks[t];
  task.pool = c->task_pools[seq % kFdTaskCount];
  task.faces = d.engine->faces;
  task.cascade = c->models.views[slot];
  task.positions = c->positions;
  task.rotation = c->rotation;
  task.position_count = c->position_count;
  task.output = c->task_seq[seq];
  task.context = c;
  task.adjacency = 2;
  task.index = seq;
  task.record = &c->output;
  task.early_scratch = -1;
  task.early_kept = 0;
  d.args[t] = &task;
}

void MergeOutputs(Detection &d, int32_t first, int32_t count) {
  FDContext *c = d.c;
  for (int32_t i = first; i < first + count; ++i)
    fdMergeCandidates(d.pool, c->task_seq[i], c->kept[c->rotation - 1], c, 1, d.engine->faces);
}

void FirstLevelScan(Detection &d) {
  FDContext *c = d.c;
  std::memset(c->pass_counts[c->rotation - 1], 0, sizeof c->pass_counts[0]);
  const bool build = c->mode >= 3 || (c->mode == 2 && (c->rotation == 1 || c->found != 0));
  if (build && !BuildGrid(c, 10, false)) c->position_count = 0;
  FoundToLevel(c, d.engine->faces);
  for (int32_t i = 0; i < kFdTaskCount; ++i) FillTask(d, i, i, i);
  fdPoolRun(c->workers, FullTask, d.args, kFdTaskCount);
  MergeOutputs(d, 0, kFdTaskCount);
}

// One rotation pass over the level with the 16 grid tasks.
void GridPass(Detection &d) {
  FDContext *c = d.c;
  if (std::fabs(c->first_level_marker - c->pyramid_scale) < kEps) {
    FirstLevelScan(d);
    if (c->found != 0 || (c->rotation == 3 && c->mode == 2) || (c->mode >= 3 && c->mode <= 5))
      c->propagated = !c->propagated;
    return;
  }
  const bool build = !c->propagated && (c->rotation == 1 || c->mode > 2 || c->found != 0);
  if (build && !BuildGrid(c, 9, true)) return;
  FoundToLevel(c, d.engine->faces);
  for (int32_t i = 0; i < kFdTaskCount; ++i) FillTask(d, i, i, i);
  if (!c->propagated) {
    // Task 0's early pass clears the second words of windows next to its early rejections for
    // the others, so it runs before them (the results do not depend on the threads' timing);
    // the rest of its cascade runs beside them, or (the plain setting of vs31_simd.h) before them.
    if (vs31simd::FastPathsAllowed()) {
      fdPoolRun(c->workers, EarlyGridTask, d.args, 1);
      fdPoolRun(c->workers, GridTask, d.args, kFdTaskCount);
    } else {
      fdPoolRun(c->workers, GridTask, d.args, 1);
      fdPoolRun(c->workers, GridTask, d.args + 1, kFdTaskCount - 1);
    }
  } else {
    fdPoolRun(c->workers, GridTask, d.args, kFdTaskCount);
  }
  MergeOutputs(d, 0, kFdTaskCount);
}

void SecondPass(Detection &d) {
  FDContext *c = d.c;
  FoundToLevel(c, d.engine->faces);
  for (int32_t i = 0; i < kFdSecondTaskCount; ++i) FillTask(d, i, kSecondSlots[i], kFdTaskCount + i);
  fdPoolRun(c->workers, FullTask, d.args, kFdSecondTaskCount);
  MergeOutputs(d, kFdTaskCount, kFdSecondTaskCount);
}

// Rotation passes of one level; true when the face list is full.
bool RotationPasses(Detection &d, void (*pass)(Detection &)) {
  FDContext *c = d.c;
  FDFaceList *faces = d.engine->faces;
  for (int32_t i = 0; i <= 2; ++i) {
    i = NextRotation(c, i);
    if (i >= 4) {
      c->found++;
      break;
    }
    pass(d);
    if (faces->count >= c->max_faces) {
      faces->count = c->max_faces;
      return true;
    }
    if (faces->count > 0) c->found++;
  }
  return false;
}

void LevelImages(FDContext *c) {
  const MxImage *level = c->levels[0];
  fdLevelIntegral(level->pixels, level->pitch, reinterpret_cast<uint16_t *>(c->level_integral->pixels),
                  c->level_integral->pitch, c->propagated ? nullptr : reinterpret_cast<uint32_t *>(c->sqsum->pixels),
                  c->sqsum->pitch, c->level_width, c->level_height);
  BoxLevel jobs[3] = {{c, 1}, {c, 2}, {c, 3}};
  void *args[3] = {&jobs[0], &jobs[1], &jobs[2]};
  if (SmallLevel(c)) {
    for (void *job : args) BoxMeansTask(job);
    return;
  }
  fdPoolRun(c->workers, BoxMeansTask, args, 3);
}

void RaiseMinScale(FDContext *c, const FDFaceList *faces) {
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t w = faces->rects[i].right - faces->rects[i].left + 1;
    if (w <= c->largest_face) continue;
    c->largest_face = w;
    const float s = static_cast<float>(w) * 0.25f * 0.05f;
    if (s > c->min_scale) c->min_scale = s;
  }
}

// Creates the detection's sequences; false on failure.
bool CreateSequences(FDContext *c, MMemMgrHandle pool, MxStorage *storage) {
  auto make = [](MxStorage *s, MMemMgrHandle p) -> MxSequence * {
    MxSequence *seq = mxSequenceCreate(0, sizeof(FDSequence), sizeof(FDCandidate), s, p, kFdSequenceGrowthBytes);
    if (seq) reinterpret_cast<FDSequence *>(seq)->pool = p;
    return seq;
  };
  for (int32_t i = 0; i < kFdTaskCount; ++i) {
    c->task_storage[i] = mxStorageCreate(0, c->task_pools[i], kFdStorageBlock);
    if (!c->task_storage[i]) return false;
  }
  for (int32_t i = 0; i < kFdTaskSequences; ++i) {
    const int32_t s = i % kFdTaskCount;
    c->task_seq[i] = make(c->task_storage[s], c->task_pools[s]);
    if (!c->task_seq[i]) return false;
  }
  for (auto &k : c->kept)
    if (!(k = make(storage, pool))) return false;
  for (auto &p : c->parts)
    if (!(p = make(storage, pool))) return false;
  c->commit_queue = make(storage, pool);
  c->rejected = make(storage, pool);
  c->scratch_a = make(storage, pool);
  c->scratch_b = make(storage, pool);
  c->label_storage = mxStorageCreate(0, pool, kFdStorageBlock);
  return c->commit_queue && c->rejected && c->scratch_a && c->scratch_b && c->label_storage;
}

void ReleaseSequences(FDContext *c, MMemMgrHandle pool) {
  for (int32_t i = 0; i < kFdTaskCount; ++i) mxStorageRelease(&c->task_storage[i], c->task_pools[i]);
  mxStorageRelease(&c->label_storage, pool);
  for (auto &s : c->task_seq) s = nullptr;
  for (auto &s : c->kept) s = nullptr;
  for (auto &s : c->parts) s = nullptr;
  c->commit_queue = c->rejected = c->scratch_a = c->scratch_b = nullptr;
}

}  // namespace

void fdPyramidStart(FDContext *c) {
  const int32_t m = std::min(c->work_width - 1, c->work_height - 1);
  const double target = m / 20.0;
  int32_t k = 0;
  double s = 1.0;
  if (target > 1.0) {
    k = 1;
    s = 1.2;
    while (s < target) {
      s *= 1.2;
      ++k;
    }
    c->pyramid_scale = s / 1.2;
  } else {
    c->pyramid_scale = 1.0 / 1.2;
  }
  c->first_level_marker = (k % 2 == 1) ? c->pyramid_scale : 0.0;
}

int fdDetectFaces(MMemMgrHandle pool, FDEngine *engine, MxStorage *storage, FDCallback callback, void *data) {
  FDContext *c = engine->context;
  FDFaceList *faces = engine->faces;
  Detection d{c, engine, pool, nullptr, {}};
  d.tasks = static_cast<FDTask *>(mxAlloc(sizeof(FDTask) * kFdTaskSequences, pool));
  int rc = 0;
  if (!d.tasks || !CreateSequences(c, pool, storage)) {
    rc = 4;
  } else {
    for (FDViewCascade *v : c->models.views) fdViewCascadeSetScale(v, 1.0);
    std::memset(c->pass_counts, 0, sizeof c->pass_counts);
    c->position_count = 0;
    c->propagated = 0;
    for (auto &b : c->scratch_busy) b.store(0);

    fdPrepareImage(c, faces, 1);
    MxImage used = *c->working;
    used.width = c->work_width;
    used.height = c->work_height;
    fdIntegral(&used, c->work_integral, nullptr);
    if (c->second_flag && c->image.format == 0x601) {
      MxImage second = *c->second;
      second.width = c->work_width;
      second.height = c->work_height;
      fdIntegral(&second, c->second_integral, nullptr);
    }

    int32_t phase = 2;
    int64_t total = 0;
    bool full = false;
    while (!full && c->min_scale <= c->pyramid_scale) {
      const double s = c->pyramid_scale;
      RaiseMinScale(c, faces);
      if (!(c->min_scale <= s)) break;
      c->current_scale = static_cast<float>(s);
      c->level_width = static_cast<int32_t>(c->work_width / s);
      c->level_height = static_cast<int32_t>(c->work_height / s);
      if (c->level_width > c->work_width || c->level_height > c->work_height) {
        // Below scale 1 the level is the working image itself.
        c->level_width = c->work_width;
        c->level_height = c->work_height;
      }
      c->level_scale_q10 = static_cast<int32_t>(s * 1024);
      const bool two_resizes = c->second_flag && c->image.format == 0x601 &&
                               std::min(c->level_width, c->level_height) >= 40;
      if (two_resizes) {
        void *jobs[2][2] = {{c, nullptr}, {c, c}};
        void *args[2] = {jobs[0], jobs[1]};
        fdPoolRun(c->workers, ResizeTask, args, 2);
      } else {
        ResizeLevel(c);
      }
      if (std::fabs(c->first_level_marker - s) < kEps) phase = 3;
      LevelImages(c);
      if (--phase == 0) phase = 2;

      full = RotationPasses(d, GridPass);
      if (!full && phase != 2 && two_resizes) {
        const MxImage *src = c->second_grey;
        for (int32_t y = 0; y < c->level_height; ++y)
          std::memcpy(c->levels[0]->pixels + static_cast<ptrdiff_t>(c->levels[0]->pitch) * y,
                      src->pixels + static_cast<ptrdiff_t>(src->pitch) * y, static_cast<size_t>(c->level_width));
        LevelImages(c);
        full = RotationPasses(d, SecondPass);
        phase = -1;
      }
      if (!full && faces->count >= c->max_faces) full = true;
      if (!full) {
        fdCommitLevel(faces, c, c->kept[c->rotation - 1], c->scratch_b, pool, &c->output, callback, data);
        fdVerifyCandidates(pool, faces, c, callback, data);
        mxSequenceClear(c->commit_queue);
        if (faces->count >= c->max_faces) full = true;
      }
      if (full) break;

      const int32_t old_f = c->propagated;
      c->pyramid_scale = s * kStep;
      c->propagated = !c->propagated;
      if (c->found == 0) {
        for (auto &row : c->pass_counts)
          for (int32_t v : row) total += v;
      } else {
        for (int32_t v : c->pass_counts[c->rotation - 1]) total += v;
      }
      if (old_f == 0 && total == 0) {
        c->propagated = 0;
        c->pyramid_scale *= kStep;
      }
    }
    fdFinalPhase(pool, faces, c, &c->output, callback, data);
    fdOutputFaces(&c->output, faces, c);
  }
  ReleaseSequences(c, pool);
  mxFreeT(&d.tasks, pool);
  return rc;
}
