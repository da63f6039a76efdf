// Internals of the smile classifier, shared by its files and tests: the mouth patch cuts, the
// stored and working cascades, the passes, the engine record and its tracking table.
#ifndef LUMETTA_SMILE_SD_INTERNAL_H
#define LUMETTA_SMILE_SD_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "mx_core.h"
#include "sd_engine.h"

constexpr int32_t kSdPatchW = 48, kSdPatchH = 38;
constexpr int32_t kSdWindowW = 20, kSdWindowH = 14;
constexpr int32_t kSdScales = 5;
constexpr int32_t kSdMaxFaces = 50;

// ---- Mouth patch (cut of the lower middle of a face) -------------------------------------------

struct SdPatchRect {
  int32_t x, y, width, height;
};
// Whether the format's grey value can be read by the straight cut.
bool sdFormatAccepted(int32_t format);
// Patch rectangle for codes 1..4 (all zero for other codes).
void sdPatchRectUpright(int32_t left, int32_t top, int32_t right, int32_t bottom, SdPatchRect *out, int32_t code,
                        int32_t variant, int32_t width, int32_t height);
// Upright patch rectangle and turning centre for codes 5..12.
void sdPatchRectTurned(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t *cx, int32_t *cy,
                       SdPatchRect *out, int32_t variant, int32_t width, int32_t height);
// 48 x 38 patch (pitch 48) from the image by crop-and-scale, codes 1..4. 0.
int32_t sdCutUpright(uint8_t *patch, const SdPatchRect &r, const EngineImage *image, int32_t mirror, int32_t code);
// The rotating cut, codes 5..12; cr, sr, X0, Y0 in 1/32,768 pixel for the mapping back. 0; 2 for
// another code; 3 for a format it cannot read (patch all 255).
int32_t sdCutTurned(uint8_t *patch, const SdPatchRect &r, const EngineImage *image, int32_t mirror, int32_t code,
                    int32_t cx, int32_t cy, int32_t *cr, int32_t *sr, int32_t *x0, int32_t *y0);
// Everything one cut needs for the mapping back.
struct SdCut {
  SdPatchRect rect{};
  int32_t code = 1, pass = 0, mirror = 0;
  int32_t cr = 0, sr = 0, x0 = 0, y0 = 0;
};
// Cuts the variant into `patch` (pass 0: variant 0, pass 2: variant 1, pass 3: variant 2
// mirrored). False when the patch rectangle is empty (the pass is skipped).
bool sdCutForPass(uint8_t *patch, const EngineImage *image, const SDRect &face, int32_t code, int32_t pass,
                  SdCut *cut);
// A found rectangle {x, y, w, h} in patch pixels back into the image.
SDRect sdMapBack(const MxRect &found, const SdCut &cut);

// ---- Cascades -----------------------------------------------------------------------------------

// Stored form: a 5-word header {size, stages, weak total, window width, window height}, then per
// stage: n, 13 kind counts, threshold, n {offset, scale}, n tables of 48 words, n descriptors
// of 8 bytes. All words 32-bit little-endian.
// A weak classifier as evaluated: its feature as up to three weighted rectangle sums, each by its
// four integral offsets from the window origin, and its quantiser with the scale's 48/47 applied.
struct SdWeak {
  int32_t at[3][4];
  int32_t weight[3];
  int32_t offset, scale;
};
struct SdStage {
  int32_t threshold;
  int32_t weak;
  int32_t kinds[13];
  const int32_t *pairs;    // n x {offset, scale}
  const int32_t *tables;   // n x 48
  uint32_t *features;      // n feature words
  const uint8_t *descriptors;  // n x 8
  SdWeak *weaks;           // n, laid out by sdCascadePrepare for the bound integral
};
struct SdCascade {
  int32_t stages_in_use;
  int32_t stage_count;
  int32_t weak_total;
  int32_t scale_count;
  int32_t area;  // (window width - 2) x (window height - 2)
  int32_t window_w, window_h;
  SdStage *stages;
  MxImage sum16{}, sqsum{};            // bound integral headers
  const uint32_t *sq_corner[4];         // inner-window corners, relative to the window origin
  const uint16_t *sum_corner[4];
};
// The working form over the stored bytes (kept referred to in place), or null for a malformed
// or truncated table or a failed allocation.
SdCascade *sdCascadeLoad(const uint8_t *stored, size_t bytes, int32_t scale_count, MMemMgrHandle pool);
void sdCascadeRelease(SdCascade **cascade, MMemMgrHandle pool);
void sdCascadeSetWindow(SdCascade *c);
// Feature words and the evaluation layout from the descriptors; after the integral is bound.
void sdCascadePrepare(SdCascade *c);
// -1 accepted, 0 flat window, k + 1 rejected at stage k.
int32_t sdCascadeEval(const SdCascade *c, int32_t x, int32_t y, int64_t *margin, int32_t given_norm,
                      int32_t *inverse_norm);

// Scale tables, index k = 0..4 used.
int32_t sdScale(int32_t k);         // 8.24
int32_t sdInverseScale(int32_t k);  // 8.24
double sdResizeFactor(int32_t k);
// Scale k's patch (width x height), its window positions (nx x ny) and its resize step (/1024).
struct SdScaleGrid {
  int32_t width, height, nx, ny, step;
};
SdScaleGrid sdScaleGrid(int32_t k);
// The patch rectangle of the 20 x 14 window at (x, y) of the scale with factor S (8.24).
MxRect sdWindowRect(int32_t S, int32_t x, int32_t y);

// ---- Engine -------------------------------------------------------------------------------------

struct SdTrackTable {
  SDRect rects[kSdMaxFaces];
  int32_t marks[kSdMaxFaces];
  int32_t mark_bytes;
  int32_t counter[kSdMaxFaces], state[kSdMaxFaces], history_count[kSdMaxFaces], last[kSdMaxFaces];
  SDRect history[kSdMaxFaces][16];
  int32_t tracked;
};

struct SDEngine {
  MMemMgrHandle pool;
  SdCascade *first, *model_f, *empty, *model_a;
  int32_t config[23];
  SDRect *rects;
  int32_t *values;
  MxImage *patch, *scaled, *sum16, *sqsum;
  SdTrackTable *track;
  MxStorage *storage;
};

// Pass hook for the tracked classification: which scales to search (bit k), the working
// history to merge into the first hit, and where the hits are handed back.
struct SdTrackHook {
  const SDRect *history;
  int32_t history_count;
  SDRect *new_history;      // room for 16
  int32_t *new_history_count;
  int32_t *had_hits;
};

// One pass over the engine's patch: cascade a (and b when dual, with minimum groups ma and mb)
// from scale `first_scale` + 4 down, the scales of `mask`; `model_a` selects the step rule of
// the model-A pass. Writes *value and the found rectangle. 0 or 6.
int32_t sdRunPass(SDEngine *e, SdCascade *a, int32_t stages_a, int32_t ma, SdCascade *b, int32_t stages_b,
                  int32_t mb, bool model_a, int32_t first_scale, int32_t mask, int32_t *value, MxRect *found,
                  SDAbort cb, void *data, const SdTrackHook *hook);

// The engine's patch at scale k (resized for k > 0 into e->scaled); sets *pitch.
const uint8_t *sdScaledPatch(SDEngine *e, int32_t k, const SdScaleGrid &g, int32_t *pitch);

// The argument checks shared by both entries: 0 or 2.
int32_t sdCheckArguments(SDEngine *e, const EngineImage *image, const SmileFaceList *faces, SmileResult *result);
int32_t sdFacesOverlap(const SDRect &a, const SDRect &b);

// Built-in stored cascades in the order A, B, C, D, E, F.
struct SdStoredTable {
  const uint8_t *bytes;
  size_t size;
};
extern const SdStoredTable kSdBuiltinTables[6];
extern const bool kSdBuiltinTrained;

#endif  // LUMETTA_SMILE_SD_INTERNAL_H
