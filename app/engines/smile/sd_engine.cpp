// Smile classifier interface: engine set-up with the mode's cascades, the argument checks and
// the three passes per face.
#include <cstring>
#include <initializer_list>

#include "sd_internal.h"

namespace {

// One mode's settings: which cascade runs first, how many stages it uses, and the group sizes of
// the other models.
struct ModeRow {
  int32_t table;   // index into kSdBuiltinTables of the first-pass cascade
  int32_t stages;  // its stages in use
  int32_t f_min;   // model F minimum group
  int32_t a_stages, a_min;
};
// Indexed by the mode, 0 to 4. Mode 2 uses built-in table 2 with 9 stages, groups of 4 for model
// F, and model A with 12 stages and groups of 5.
const ModeRow kModes[5] = {{1, 9, 3, 11, 4}, {1, 10, 4, 12, 3}, {2, 9, 4, 12, 5}, {3, 8, 4, 12, 7}, {4, 7, 4, 12, 9}};

SdCascade *LoadBuiltin(int32_t index, MMemMgrHandle pool) {
  return sdCascadeLoad(kSdBuiltinTables[index].bytes, kSdBuiltinTables[index].size, kSdScales, pool);
}

// Copies the image records first, because the corner pointers and feature offsets are computed
// from them. All the cascades bound here share the same sum buffers, so one integral per scale
// serves them all.
void Bind(SdCascade *c, const SDEngine *e) {
  c->sum16 = *e->sum16;
  c->sqsum = *e->sqsum;
  sdCascadeSetWindow(c);
  sdCascadePrepare(c);
}

// Only a callback result of exactly 1 stops the work; a null callback never does.
int32_t Poll(SDAbort cb, void *data) { return cb && cb(0, data) == 1; }

}  // namespace

extern "C" {

// Builds the engine in a local record and copies it to the pool block at the end, so *out is set
// only on success. *out must be null on entry.
int32_t SD_Init(MMemMgrHandle pool, SDHandle *out, const SmileParam *param) {
  if (!out) return SD_ERR_ARGUMENT;
  if (*out) return SD_ERR_NOT_EMPTY;
  if (!param) return SD_ERR_ARGUMENT;
  if (param->size != 12) return SD_ERR_PARAM_SIZE;
  // The unsigned casts turn negative values into huge ones, so one comparison refuses both ends.
  if (static_cast<uint32_t>(param->mode) > 4 || static_cast<uint32_t>(param->dual) > 1) return SD_ERR_ARGUMENT;
  // Taken and given back at once: a pool that cannot supply this block fails here, before any part
  // is built.
  void *probe = MMemAlloc(pool, 101376);
  if (!probe) return SD_ERR_MEMORY;
  MMemFree(pool, probe);
  SDEngine e{};
  e.pool = pool;
  int32_t *w = e.config;
  const ModeRow &m = kModes[param->mode];
  w[8] = 0, w[14] = 0, w[9] = 1, w[11] = 1;
  for (int32_t i = 15; i <= 18; ++i) w[i] = 3;
  // Mode 4 runs without the second cascade whatever dual says.
  w[2] = m.stages, w[3] = 8, w[4] = 3, w[5] = m.f_min, w[6] = param->mode == 4 ? 0 : param->dual;
  w[12] = m.a_min, w[13] = m.a_stages;
  e.model_a = LoadBuiltin(0, pool);
  e.model_f = LoadBuiltin(5, pool);
  e.first = LoadBuiltin(m.table, pool);
  e.patch = mxImageCreate(kSdPatchW, kSdPatchH + 1, kMxDepth8U, 1, pool);  // a spare row for the resize
  e.scaled = mxImageCreate(kSdPatchW, kSdPatchH + 1, kMxDepth8U, 1, pool);
  // The cascades read these elements as unsigned sums, despite the signed depths.
  e.sum16 = mxImageCreate(64, 41, kMxDepth16S, 1, pool);
  e.sqsum = mxImageCreate(49, 41, kMxDepth32S, 1, pool);  // rows 39 and 40 take the column sums
  e.track = static_cast<SdTrackTable *>(mxAlloc(sizeof(SdTrackTable), pool));
  e.rects = static_cast<SDRect *>(mxAlloc(sizeof(SDRect) * 100, pool));
  e.values = static_cast<int32_t *>(mxAlloc(sizeof(int32_t) * 100, pool));
  e.storage = mxStorageCreate(0, pool);
  auto *engine = static_cast<SDEngine *>(mxAlloc(sizeof(SDEngine), pool));
  if (!e.model_a || !e.model_f || !e.first || !e.patch || !e.scaled || !e.sum16 || !e.sqsum || !e.track || !e.rects ||
      !e.values || !e.storage || !engine) {
    // Blocks taken so far go back to the pool.
    sdCascadeRelease(&e.model_a, pool), sdCascadeRelease(&e.model_f, pool), sdCascadeRelease(&e.first, pool);
    mxImageRelease(&e.patch, pool), mxImageRelease(&e.scaled, pool), mxImageRelease(&e.sum16, pool);
    mxImageRelease(&e.sqsum, pool);
    mxFreeT(&e.track, pool), mxFreeT(&e.rects, pool), mxFreeT(&e.values, pool), mxFreeT(&engine, pool);
    if (e.storage) mxStorageRelease(&e.storage, pool);
    return SD_ERR_MEMORY;
  }
  for (MxImage *im : {e.patch, e.scaled, e.sum16, e.sqsum})
    std::memset(im->pixels, 0, static_cast<size_t>(im->pitch) * im->height);
  std::memset(e.track, 0, sizeof *e.track);
  e.track->mark_bytes = 200;
  std::memset(e.rects, 0, sizeof(SDRect) * 100);
  std::memset(e.values, 0, sizeof(int32_t) * 100);
  // Binding through the local record is enough, since each cascade copies the image records and
  // keeps no pointer to e.
  Bind(e.model_a, &e), Bind(e.model_f, &e), Bind(e.first, &e);
  *engine = e;
  *out = engine;
  return SD_OK;
}

int32_t SD_UnInit(SDHandle e) {
  if (!e) return SD_ERR_ARGUMENT;
  // Kept aside because the engine record that holds it is itself freed last.
  MMemMgrHandle pool = e->pool;
  sdCascadeRelease(&e->model_a, pool), sdCascadeRelease(&e->model_f, pool), sdCascadeRelease(&e->first, pool);
  mxImageRelease(&e->patch, pool), mxImageRelease(&e->scaled, pool), mxImageRelease(&e->sum16, pool);
  mxImageRelease(&e->sqsum, pool);
  mxFreeT(&e->track, pool), mxFreeT(&e->rects, pool), mxFreeT(&e->values, pool);
  mxStorageRelease(&e->storage, pool);
  mxFreeT(&e, pool);
  return SD_OK;
}

const SDVersion *SD_GetVersion(void) {
  static const SDVersion kVersion = {2, 4, 0, 8, "2.4.0.8", __DATE__,
                                     kSdBuiltinTrained ? "Lumetta smile classifier"
                                                       : "Lumetta smile classifier (untrained tables)"};
  return &kVersion;
}

int32_t SD_TablesTrained(void) { return kSdBuiltinTrained ? 1 : 0; }

// Runs up to three passes per face. The result's arrays belong to the engine and are overwritten
// by the next call. A stop returns at once, leaving the faces not yet finished at zero.
int32_t SD_Process(SDHandle e, const EngineImage *image, const SmileFaceList *faces, SmileResult *result,
                   SDAbort cb, void *data) {
  if (const int32_t rc = sdCheckArguments(e, image, faces, result)) return rc;
  int32_t *w = e->config;
  int32_t rc = SD_OK;
  for (int32_t i = 0; i < faces->count; ++i) {
    // Drops the groups of the previous face; its find was already copied out by value.
    mxStorageReset(e->storage, e->pool);
    const SDRect &face = faces->rects[i];
    const int32_t code = faces->orientations[i];
    int32_t value = 0;
    MxRect found{};
    SdCut cut;
    bool hit = false;
    // Pass 0, then the model-A passes 2 and 3 while nothing is found.
    for (int32_t pass : {0, 2, 3}) {
      // Pass 0 always runs; 2 and 3 need w[11], which SD_Init sets, and no hit so far.
      if (pass != 0 && (!w[11] || hit)) break;
      SdCut c;
      const bool usable = sdCutForPass(e->patch->pixels, image, face, code, pass, &c);
      if (Poll(cb, data)) return SD_STOPPED;
      // A cut that cannot be used only skips this pass; the next may still cut the face
      // differently.
      if (!usable) continue;
      w[7] = pass;
      int32_t v = 0;
      MxRect f{};
      if (pass == 0) {
        // One bit for each scale of the search: three scales from 0 would give 8 - 1 = 7, bits 0
        // to 2.
        w[10] = (1 << (w[8] + kSdScales)) - (1 << w[8]);
        rc = sdRunPass(e, e->first, w[2], w[4], w[6] ? e->model_f : nullptr, w[3], w[5], false, w[8], w[10], &v, &f,
                       cb, data, nullptr);
      } else {
        w[10] = (1 << (w[14] + kSdScales)) - (1 << w[14]);
        rc = sdRunPass(e, e->model_a, w[13], w[12], nullptr, 0, 0, true, w[14], w[10], &v, &f, cb, data, nullptr);
      }
      if (rc == SD_STOPPED) return rc;
      // The cut is kept with the find, because mapping back to the image needs the cut of the pass
      // that found it.
      if (v) value = 1, found = f, cut = c, hit = true;
    }
    if (Poll(cb, data)) return SD_STOPPED;
    result->values[i] = value;
    if (hit) {
      // Faces without a hit keep the zero rectangle set by sdCheckArguments.
      result->rects[i] = sdMapBack(found, cut);
      ++result->found;
    }
  }
  return Poll(cb, data) ? SD_STOPPED : rc;
}

}  // extern "C"

// Leaves the result untouched unless every check passes; then it points the result at the engine's
// arrays and zeroes the entries of this call's faces.
int32_t sdCheckArguments(SDEngine *e, const EngineImage *im, const SmileFaceList *faces, SmileResult *result) {
  if (!e || !im || !faces || !result) return SD_ERR_ARGUMENT;
  if (im->height < 1 || im->width < 1 || !im->planes[0] || im->pitches[0] < 1) return SD_ERR_ARGUMENT;
  if (!sdFormatAccepted(im->format)) return SD_ERR_ARGUMENT;
  if (faces->count < 1 || faces->count > kSdMaxFaces || !faces->orientations || !faces->rects) return SD_ERR_ARGUMENT;
  for (int32_t i = 0; i < faces->count; ++i) {
    const SDRect &r = faces->rects[i];
    const int32_t o = faces->orientations[i];
    if (o < 1 || o > 12) return SD_ERR_ARGUMENT;
    // Edges are inclusive, so in an image 100 wide the largest right edge is 99.
    if (r.left < 0 || r.left > im->width - 1 || r.right < 0 || r.right > im->width - 1) return SD_ERR_ARGUMENT;
    if (r.top < 0 || r.top > im->height - 1 || r.bottom < 0 || r.bottom > im->height - 1) return SD_ERR_ARGUMENT;
    // With inclusive edges this asks for at least two pixels each way.
    if (r.left >= r.right || r.top >= r.bottom) return SD_ERR_ARGUMENT;
  }
  result->count = faces->count;
  result->found = 0;
  result->rects = e->rects;
  result->values = e->values;
  std::memset(e->rects, 0, sizeof(SDRect) * static_cast<size_t>(faces->count));
  std::memset(e->values, 0, sizeof(int32_t) * static_cast<size_t>(faces->count));
  return SD_OK;
}
