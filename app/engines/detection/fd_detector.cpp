// Face detector interface: set-up of the engine and its context, one detection, release, and
// the setters.
#include <algorithm>
#include <cstring>
#include <new>

#include "fd_detector_internal.h"

namespace {

// Builds a face detector engine, runs single detections on it and tears it down. Set-up sizes all
// working images for the largest allowed working size, lays them out in one arena by measuring
// first and carving second, then loads the models and starts the worker pool. A detection shrinks
// the image's dimensions to a working size within those buffers, resets the per-call state, runs
// the search and scales the rectangles back before copying them out. Everything passes through the
// one context of the engine, so detections on the same engine must not overlap; the setters only
// store values there for later use.
constexpr int32_t kAcceptedCapacityFormats[] = {0x10, 0x101, 0x105, 0x201, 0x501, 0x503,
                                                 0x504, 0x601, 0x605, 0x801, 0x802, 0xB03};

// Keeps arena offsets at multiples of 32: a piece of 33 bytes takes 64.
inline size_t Round32(size_t v) { return (v + 31) & ~size_t(31); }

// Carves the context's images and arrays from the work arena. Run once to measure (no arena)
// and once to carve; a piece that does not fit the arena comes from the pool.
struct Carver {
  FDContext *ctx;
  bool measuring;
  size_t total = 0;
  bool failed = false;

  void *Piece(size_t bytes) {
    bytes = Round32(bytes);
    // The measuring pass only adds up sizes and returns null, so a caller has to request the same
    // pieces in both passes.
    if (measuring) {
      total += bytes;
      return nullptr;
    }
    if (ctx->arena && ctx->arena_used + bytes <= ctx->arena_bytes) {
      void *p = ctx->arena + ctx->arena_used;
      ctx->arena_used += bytes;
      return p;
    }
    // This path also serves every piece when the arena itself could not be allocated. Spilled
    // pieces are recorded for ReleaseContext; once the table is full or the pool refuses, failed
    // stays set.
    void *p = ctx->spill_count < kFdMaxSpill ? mxAlloc(bytes, ctx->pool) : nullptr;
    if (!p) {
      failed = true;
      return nullptr;
    }
    ctx->spill[ctx->spill_count++] = p;
    return p;
  }

  // The header only points at the pixels and does not own them, which lets several headers share
  // one buffer, as the pyramid levels in Layout do.
  MxImage *Header(int32_t w, int32_t h, uint32_t depth, int32_t channels, uint8_t *pixels) {
    auto *img = static_cast<MxImage *>(Piece(sizeof(MxImage)));
    if (!img) return nullptr;
    img->header_size = kMxImageHeaderSize;
    img->width = w;
    img->height = h;
    img->depth = depth;
    img->channels = channels;
    img->pitch = mxImagePitch(depth, channels, w);
    img->pixels = pixels;
    return img;
  }

  MxImage *Image(int32_t w, int32_t h, uint32_t depth, int32_t channels = 1) {
    const size_t bytes = static_cast<size_t>(mxImagePitch(depth, channels, w)) * static_cast<size_t>(h);
    auto *pixels = static_cast<uint8_t *>(Piece(bytes));
    // The header is counted here because the early return skips the Header call that takes this
    // piece in the carving pass.
    if (measuring) {
      Piece(sizeof(MxImage));
      return nullptr;
    }
    if (!pixels) return nullptr;
    std::memset(pixels, 0, bytes);
    return Header(w, h, depth, channels, pixels);
  }
};

// Reads Wc and Hc, which must be set beforehand. The measuring pass leaves null in the context's
// pointers, and the carving pass then fills them in.
void Layout(FDContext *c, Carver &k) {
  const int32_t wc = c->Wc, hc = c->Hc, side = std::max(wc, hc);
  const int32_t rows = hc + 3;
  c->second_grey = k.Image(wc, hc, kMxDepth8U);
  c->skin = k.Image((wc + 1) / 2, (hc + 1) / 2, kMxDepth8U);
  c->work_integral = k.Image(kFdIntegralRow, rows, kMxDepth32S);
  c->coords = k.Image(kFdPatchSize + 1, kFdPatchSize + 1, kMxDepth32S);
  // The patch square sums need only the patch's 51 x 51 entries.
  c->patch_sqsum = k.Image(kFdPatchSize + 1, kFdPatchSize + 1, kMxDepth32S);
  c->spare16 = k.Image(kFdIntegralRow, rows, kMxDepth16S);
  c->patch = k.Image(kFdPatchSize, kFdPatchSize, kMxDepth8U);
  c->sqsum = k.Image(kFdIntegralRow, rows, kMxDepth32S);
  c->level_integral = k.Image(kFdIntegralRow, rows, kMxDepth16S);
  // The four square levels are stacked in this single image, level l starting at row l * side, so
  // the loop below requests headers only.
  c->level_block = k.Image(side, 4 * side, kMxDepth8U);
  for (int32_t l = 0; l < 4; ++l) {
    uint8_t *pixels = nullptr;
    if (!k.measuring && c->level_block)
      pixels = c->level_block->pixels + static_cast<ptrdiff_t>(l) * side * c->level_block->pitch;
    c->levels[l] = k.measuring ? (k.Piece(sizeof(MxImage)), nullptr)
                               : (pixels ? k.Header(side, side, kMxDepth8U, 1, pixels) : nullptr);
  }
  for (auto &s : c->small36) s = k.Image(36, 36, kMxDepth8U);
  c->working = k.Image(wc, hc, kMxDepth8U);
  c->second = k.Image(wc, hc, kMxDepth8U);
  c->second_integral = k.Image(kFdIntegralRow, rows, kMxDepth32S);

  // Positions: the largest grid of any level (steps of 1.5 pixels up to the full working size,
  // 1 pixel only below a third of it), and never fewer than P.
  const int64_t p = int64_t{std::max(1, (hc - 21) / 2)} * std::max(1, (wc - 21) / 2);
  // For a 300 x 300 working size p is 139 * 139 = 19321 and the grid is 188 * 188 = 35344, so the
  // lists hold 35344 positions of 8 bytes and next_capacity is 193.
  const int64_t grid = int64_t{2 * std::max(wc - 20, 0) / 3 + 2} * (2 * std::max(hc - 20, 0) / 3 + 2);
  c->position_capacity = static_cast<int32_t>(std::max(p, grid));
  c->next_capacity = static_cast<int32_t>(p / 100);
  const size_t list_bytes = static_cast<size_t>(c->position_capacity) * 8;
  c->positions = static_cast<uint32_t *>(k.Piece(list_bytes));
  for (auto &s : c->scratch) s = static_cast<uint32_t *>(k.Piece(list_bytes));
  // One entry is reserved even when next_capacity is 0, which happens whenever p is below 100.
  for (auto &n : c->next_lists) n = static_cast<uint32_t *>(k.Piece(static_cast<size_t>(std::max(c->next_capacity, 1)) * 8));
}

bool LayoutComplete(const FDContext *c) {
  const MxImage *images[] = {c->second_grey, c->skin, c->work_integral, c->coords, c->patch_sqsum, c->spare16,
                             c->patch, c->sqsum, c->level_integral, c->level_block, c->working, c->second,
                             c->second_integral};
  for (const MxImage *i : images)
    if (!i) return false;
  for (int32_t l = 0; l < 4; ++l)
    if (!c->levels[l] || !c->small36[l]) return false;
  if (!c->positions) return false;
  for (auto *s : c->scratch)
    if (!s) return false;
  for (auto *n : c->next_lists)
    if (!n) return false;
  return true;
}

// Frees everything a (possibly half-built) context holds, then the context.
void ReleaseContext(FDContext *c) {
  if (!c) return;
  MMemMgrHandle pool = c->pool;
  // The worker pool goes before the models, task pools and arena, so that nothing a worker could
  // be using disappears first.
  fdPoolDestroy(c->workers);
  fdModelSetRelease(&c->models, pool);
  // Each task's memory manager was created on top of its block, so it has to be destroyed before
  // that block is freed.
  for (int32_t i = kFdTaskCount - 1; i >= 0; --i) {
    if (c->task_pools[i]) MMemMgrDestroy(c->task_pools[i]);
    MMemFree(pool, c->task_blocks[i]);
  }
  for (int32_t i = c->spill_count - 1; i >= 0; --i) mxFree(&c->spill[i], pool);
  MMemFree(pool, c->arena);
  MMemFree(pool, c->output.rects);
  MMemFree(pool, c->output.codes);
  c->~FDContext();
  MMemFree(pool, c);
}

// Needs the pool the engine was allocated from; the context is released through its own stored
// handle. The engine's output pointer is not freed because it refers to a member of the context.
void ReleaseEngine(FDEngine *e, MMemMgrHandle pool) {
  if (!e) return;
  if (e->faces) {
    MMemFree(pool, e->faces->rects);
    MMemFree(pool, e->faces->views);
    MMemFree(pool, e->faces->scores);
    MMemFree(pool, e->faces);
  }
  ReleaseContext(e->context);
  MMemFree(pool, e);
}

// Working scale and size for a w x h image under the limit L.
void WorkingSize(int32_t w, int32_t h, int32_t limit, float *scale, int32_t *ww, int32_t *wh) {
  // The longer side is brought down to the limit, and smaller images keep scale 1. For 1280 x 720
  // and a limit of 300 the scale is about 4.267 and the size 300 x 169.
  const int32_t longer = std::max(w, h);
  *scale = (w <= limit && h <= limit) ? 1.0f : static_cast<float>(longer) / static_cast<float>(limit);
  *ww = static_cast<int32_t>(static_cast<float>(w) / *scale + 0.5f);
  *wh = static_cast<int32_t>(static_cast<float>(h) / *scale + 0.5f);
}

// Factors 1 and 2 both give 40; factor 15 gives 300.
int32_t SizeLimit(int32_t factor) { return factor < 2 ? 40 : 20 * factor; }

// Checks plane pointers and row pitches against the width, which FD_Detect has already made even.
// The width is widened to 64 bits so that 2 * w cannot overflow.
bool ImageValid(const EngineImage *img) {
  if (img->width < 2 || img->height < 2) return false;
  const int64_t w = img->width;
  switch (img->format) {
    case 0x601:
    case 0x603:
      return img->planes[0] && img->planes[1] && img->planes[2] && img->pitches[0] >= w &&
             img->pitches[1] >= w / 2 && img->pitches[2] >= 0;
    case 0x501:
      return img->planes[0] && img->pitches[0] >= 2 * w;
    case 0x701:
      return img->planes[0] && img->pitches[0] >= w;
    default:
      return false;
  }
}

}  // namespace

int32_t fdInitWith(MMemMgrHandle pool, FDHandle *out, int32_t mode, int32_t factor, int32_t max_faces,
                   const FDTable *view_tables, const FDTable *verifier_tables, int32_t workers) {
  // Cleared at once and set only at the very end, so a failed call with a valid out pointer leaves
  // a null handle.
  if (out) *out = nullptr;
  if (!out) return FD_ERR_PARAM;
  // A factor above 51 would make rows wider than the 1,024-entry integrals.
  if (max_faces < 1 || factor < 1 || factor > kFdMaxFactor) return FD_ERR_PARAM;
  const int32_t cap = 20 * factor;
  if (cap < 5 * factor) return FD_ERR_PARAM;
  const int32_t capacity_format = 0x601;
  if (std::find(std::begin(kAcceptedCapacityFormats), std::end(kAcceptedCapacityFormats), capacity_format) ==
      std::end(kAcceptedCapacityFormats))
    return FD_ERR_PARAM;

  void *raw = MMemAlloc(pool, sizeof(FDContext));
  if (!raw) return FD_ERR_MEMORY;
  // ReleaseContext may run on a half-built context from here on, so pointers and counters not yet
  // set have to read as zero.
  std::memset(raw, 0, sizeof(FDContext));
  auto *c = new (raw) FDContext;
  c->pool = pool;
  c->capacity_width = c->capacity_height = cap;
  c->output.rects = static_cast<FDRect *>(MMemAlloc(pool, sizeof(FDRect) * static_cast<size_t>(max_faces)));
  c->output.codes = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(max_faces)));
  auto *e = static_cast<FDEngine *>(MMemAlloc(pool, sizeof(FDEngine)));
  auto *faces = static_cast<FDFaceList *>(MMemAlloc(pool, sizeof(FDFaceList)));
  // ReleaseEngine needs an engine record, so when that allocation fails the context and the still
  // empty face list are released by hand. Later failures go through ReleaseEngine.
  if (e) {
    e->context = c;
    e->faces = faces;
    e->output = &c->output;
  } else {
    ReleaseContext(c);
    MMemFree(pool, faces);
    return FD_ERR_MEMORY;
  }
  if (faces) {
    faces->count = 0;
    faces->rects = static_cast<FDRect *>(MMemAlloc(pool, sizeof(FDRect) * static_cast<size_t>(max_faces)));
    faces->views = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(max_faces)));
    faces->scores = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(max_faces)));
  }
  if (!c->output.rects || !c->output.codes || !faces || !faces->rects || !faces->views || !faces->scores) {
    ReleaseEngine(e, pool);
    return FD_ERR_MEMORY;
  }
  std::memset(faces->views, 0, sizeof(int32_t) * static_cast<size_t>(max_faces));
  std::memset(faces->scores, 0, sizeof(int32_t) * static_cast<size_t>(max_faces));

  // Each task gets a private memory manager on its own fixed-size block.
  for (int32_t i = 0; i < kFdTaskCount; ++i) {
    c->task_blocks[i] = MMemAlloc(pool, kFdTaskPoolBytes);
    c->task_pools[i] = c->task_blocks[i] ? MMemMgrCreate(c->task_blocks[i], kFdTaskPoolBytes) : nullptr;
    if (!c->task_pools[i]) {
      ReleaseEngine(e, pool);
      return FD_ERR_MEMORY;
    }
  }

  c->mode = (mode >= 1 && mode <= 6) ? mode : 1;
  if (std::max(c->capacity_width, c->capacity_height) <= 20 * factor)
    factor = std::max(c->capacity_width, c->capacity_height) / 20;
  c->factor = factor;
  int32_t wc, hc;
  float scale;
  WorkingSize(c->capacity_width, c->capacity_height, SizeLimit(factor), &scale, &wc, &hc);
  c->Wc = wc;
  c->Hc = hc;

  // The first pass adds up the bytes, the arena is allocated with that total, and the second pass
  // carves it. A missing arena is not an error yet: pieces then come from the pool one by one, and
  // only an incomplete layout fails.
  Carver measure{c, true};
  Layout(c, measure);
  c->arena_bytes = measure.total;
  c->arena = static_cast<uint8_t *>(MMemAlloc(pool, c->arena_bytes));
  Carver carve{c, false};
  Layout(c, carve);
  if (carve.failed || !LayoutComplete(c)) {
    ReleaseEngine(e, pool);
    return FD_ERR_MEMORY;
  }

  if (fdModelSetLoad(pool, view_tables, verifier_tables, &c->models) != kFdOk) {
    ReleaseEngine(e, pool);
    return FD_ERR_MODEL;
  }
  // This has to follow the carving pass, since the verifiers and view cascades are handed the
  // context's images. They all receive the same buffers rather than private copies.
  for (FDVerifier *v : c->models.verifiers) fdVerifierPrepare(v, c->coords, c->patch_sqsum, c->spare16);
  const MxImage *const levels[4] = {c->levels[0], c->levels[1], c->levels[2], c->levels[3]};
  const MxImage *const small[4] = {c->small36[0], c->small36[1], c->small36[2], c->small36[3]};
  for (FDViewCascade *v : c->models.views) {
    if (fdViewCascadePrepare(v, c->spare16, c->sqsum, c->level_integral, levels, small) != 0) {
      ReleaseEngine(e, pool);
      return FD_ERR_MODEL;
    }
  }
  // Lowers the stage count of these two cascades by one after they are prepared; a cascade with a
  // single stage keeps it, so the count does not reach zero.
  for (int32_t slot : {0, 11}) {
    if (c->models.views[slot]->stage_count > 1) c->models.views[slot]->stage_count -= 1;
  }

  c->work_width = wc;
  c->work_height = hc;
  fdPyramidStart(c);
  c->rotation = c->mode == 4 ? 2 : (c->mode == 5 ? 3 : 1);
  // max_faces is the capacity of the arrays allocated above and stays fixed; output_limit can be
  // lowered later through FD_SetMaxOutput.
  c->max_faces = max_faces;
  c->output_limit = max_faces;
  c->result_order = 0;
  c->found = 0;

  c->worker_count = workers;
  const int pool_rc = fdPoolCreate(pool, &c->workers, workers);
  if (pool_rc != kFdPoolOk) {
    ReleaseEngine(e, pool);
    return FD_ERR_MEMORY;
  }
  *out = e;
  return FD_OK;
}

int32_t FD_Init(MMemMgrHandle pool, FDHandle *engine, int32_t mode, int32_t factor, int32_t max_faces) {
  return fdInitWith(pool, engine, mode, factor, max_faces, kFdBuiltinViewTables, kFdBuiltinVerifierTables,
                    fdWorkerCount);
}

int32_t FD_Detect(MMemMgrHandle pool, FDHandle engine, EngineImage *image, int32_t second_image,
                  FaceDetectResult *result, FDCallback callback, void *callback_data, int32_t, int32_t) {
  // The count is cleared before any check, so every early return reports no faces.
  if (result) result->count = 0;
  if (image) {
    // Odd sizes are cut to even ones in the caller's own structure, for example 641 to 640, even
    // if the image is then rejected.
    image->width &= ~1;
    image->height &= ~1;
  }
  if (!engine || !engine->context) return FD_ERR_MEMORY;
  if (!image || !result || !result->rects || !result->codes || !ImageValid(image)) return FD_ERR_PARAM;
  FDContext *c = engine->context;
  FDFaceList *faces = engine->faces;
  const int64_t w = image->width, h = image->height;
  // Images more than seven times longer than wide, or the reverse, count as a success without
  // faces: 800 x 100 stops here because 800 exceeds 700.
  if (h > 7 * w || w > 7 * h) return FD_OK;

  c->format = image->format;
  c->in_width = image->width;
  c->in_height = image->height;
  FDImageDescriptor &d = c->image;
  // Wiping the descriptor removes plane pointers of an earlier call when this format uses fewer
  // planes. Only pointers are copied, so the pixels must stay in place during the detection.
  d = {};
  d.width = image->width;
  d.height = image->height;
  d.format = image->format;
  const int32_t planes = (image->format == 0x601 || image->format == 0x603) ? 3 : 1;
  for (int32_t i = 0; i < planes; ++i) {
    d.pitches[i] = image->pitches[i];
    d.planes[i] = image->planes[i];
  }
  c->second_flag = second_image == 1 ? 1 : 0;

  // The limit never exceeds the context's images (factor 1 sizes them for 20, not 40, pixels).
  const int32_t limit = std::min(SizeLimit(c->factor), std::max(c->Wc, c->Hc));
  int32_t ww, wh;
  WorkingSize(image->width, image->height, limit, &c->work_scale, &ww, &wh);
  // Sizes are made even and capped by the buffers allocated at set-up. The 300 x 169 of a 1280 x
  // 720 image becomes 300 x 168.
  c->work_width = std::min(ww & ~1, c->Wc);
  c->work_height = std::min(wh & ~1, c->Hc);

  // State left by the previous detection is reset before the search starts.
  c->rotation = 1;
  c->found = 0;
  fdPyramidStart(c);
  c->largest_face = 0;
  c->min_scale = 0.9999999999999998;
  faces->count = 0;
  c->final_phase = 0;
  c->output.count = 0;

  // Scratch storage lives for this one call and is released before the return code is looked at,
  // so neither outcome leaks it. The final rectangles and codes are read from the context's own
  // arrays.
  MxStorage *storage = mxStorageCreate(0, pool, kFdStorageBlock);
  if (!storage) return FD_ERR_MEMORY;
  const int rc = fdDetectFaces(pool, engine, storage, callback, callback_data);
  mxStorageRelease(&storage, pool);
  if (rc != 0) {
    result->count = 0;
    return FD_ERR_MEMORY;
  }
  fdScaleToImage(&c->output, c);
  // The count is bounded by the capacity of the context's arrays. The caller's rects and codes
  // need room for max_faces entries, because the result carries no capacity that could be checked
  // here.
  const int32_t n = std::clamp(c->output.count, 0, c->max_faces);
  result->count = n;
  std::memcpy(result->codes, c->output.codes, sizeof(int32_t) * static_cast<size_t>(n));
  std::memcpy(result->rects, c->output.rects, sizeof(FDRect) * static_cast<size_t>(n));
  return FD_OK;
}

int32_t FD_UnInit(MMemMgrHandle pool, FDHandle engine) {
  // Expects the pool given at set-up; a null engine is accepted and also returns FD_OK.
  ReleaseEngine(engine, pool);
  return FD_OK;
}

const FDVersion *FD_GetVersion(void) {
  // The record is static: callers share it and must not free it. Its date string is the day this
  // source was compiled.
  static const FDVersion kVersion = {3, 5, 3000, 14, "3.5.3000.14", __DATE__, "Lumetta face detector"};
  return &kVersion;
}

int32_t FD_SetResultOrder(FDHandle engine, int32_t criterion) {
  if (!engine || !engine->context) return FD_ERR_PARAM;
  // An unknown criterion is not reported as an error but replaced by 0.
  engine->context->result_order = (criterion >= 0 && criterion <= 2) ? criterion : 0;
  return FD_OK;
}

int32_t FD_SetOrientation(FDHandle engine, int32_t mode) {
  if (!engine || !engine->context) return FD_ERR_PARAM;
  // Accepts a narrower range than set-up does: 1 and 6 are valid there, but here they become 3
  // like any other value outside 2 to 5.
  engine->context->mode = (mode >= 2 && mode <= 5) ? mode : 3;
  return FD_OK;
}

int32_t FD_SetMaxOutput(FDHandle engine, int32_t n) {
  if (!engine || !engine->context) return FD_ERR_PARAM;
  FDContext *c = engine->context;
  // A value outside 1 to max_faces, such as 0, restores the full capacity as the limit.
  c->output_limit = (n >= 1 && n <= c->max_faces) ? n : c->max_faces;
  return FD_OK;
}

void fdScaleToImage(FDOutputRecord *record, const FDContext *ctx) {
  // The scale becomes a fixed-point factor with 10 fraction bits. A scale of 4.267 gives 4369, so
  // coordinate 100 maps to 436900 >> 10 = 426, while scale 1 gives 1024 and changes nothing. The
  // product is formed in 64 bits. The record is changed in place, so it must be scaled only once
  // per detection.
  const auto k = static_cast<int64_t>(ctx->work_scale * 1024.0f);
  for (int32_t i = 0; i < record->count; ++i) {
    FDRect &r = record->rects[i];
    for (int32_t *v : {&r.left, &r.top, &r.right, &r.bottom}) *v = static_cast<int32_t>((*v * k) >> 10);
  }
}
