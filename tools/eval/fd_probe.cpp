// Follows the detector through one detection of each named photo and says, for every labelled
// face, where its windows went: which pyramid levels the driver scanned near the face's scale,
// how many of the windows that would report the face were on the position list (skin gate),
// the furthest stage of view 0 they reached, how many passed a whole view, how their hits
// grouped, whether the level's verifier confirmed the group, and what the detector reported
// instead. The engine runs unchanged: its internal calls between files are wrapped at link time
// (-Wl,--wrap), so every evaluation and grouping the driver makes is seen as it happens.
//
//   fd_probe [--store file] [--photos dir] [--tables dir] [--mode 1..6] [--program 1] [--min-side N]
//            [--variant 1..3] --files list
//
// Photos are prepared as fd_eval prepares them (small crops padded by a quarter and enlarged).
// One block a photo on stdout; lines starting "face" and "false" are for tabulation.
// --program 1 follows the program's own analysis of each picture file instead (the photo's
// detection as DetectPhotoNow makes it, with the built-in set or --tables' set, and the alignment and fit check
// of each detected face) and adds, for every labelled face of --min-side pixels or more (60 by
// default) that the program does not store, a "loss" line naming the step that lost it.
// --variant K follows the K-th picture of fd_eval's stability check instead of the picture itself
// (1 one pixel wider, 2 one pixel narrower, 3 cropped by 2 pixels).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_analysis.h"
#include "fa_stages.h"
#include "fd_detector_internal.h"
#include "program_analysis.h"
#include "fd_eval_metrics.h"
#include "fd_eval_prepare.h"
#include "fd_tool_io.h"
#include "canonical.h"
#include "store.h"

namespace fd = lumetta::facedata;
namespace ev = lumetta::fdeval;

namespace {


struct Eval {
  int level;       // index into g.levels
  int rotation, slot, x, y, reached, full, score;
};

struct Cand {
  int level, rotation, slot;
  FDCandidate c;
};

struct Group {
  int level, rotation, slot;  // slot of the group's view (-1 for the index-0 marker)
  double x, y, w;             // working pixels
  int count, neighbours, score;
  std::string fate;
};

struct Queued {
  int level, rotation;
  FDCandidate q;
  bool accepted;
};

struct FaceEvent {
  int level;
  std::string path;
  FDRect rect;
  int view, score;
};

struct Level {
  double scale;
  int width, height, propagated, grid;  // grid: a fresh position list was built
  std::set<uint32_t> listed;            // positions on the list (skin gate passed)
  std::vector<uint8_t> skin;            // copy of the mask when the list was built
  int mask_w = 0, mask_h = 0;
};

struct Probe {
  FDContext* ctx = nullptr;
  int full_count[kFdViewCount] = {};
  std::vector<Level> levels;
  std::vector<Eval> evals;
  std::vector<Group> groups;
  std::vector<Queued> queued;
  std::vector<FaceEvent> face_events;
  bool final_phase = false;
  std::vector<FDCandidate> final_kept;  // rotation 1's groups still waiting when the final phase starts
  std::vector<FDCandidate> final_left;  // rotation 1's single hits and rejected candidates left for it
  int final_rotation = 0, final_found = 0;
  // Program path: only the photo's own detection is followed (the rotated path's detections on
  // turned crops come after it); its output in picture pixels, and each alignment's outcome.
  bool program = false, detected = false;
  int detections = 0;
  std::vector<FDRect> output;
  std::vector<int32_t> output_codes;
  int32_t output_limit = 0;
  double min_scale = 0;
  struct Alignment {
    int32_t x, y, width, height, photo_width, photo_height, rc;
    bool fits;
  };
  std::vector<Alignment> alignments;

  int CurrentLevel() {
    const double s = ctx->current_scale;
    if (levels.empty() || std::fabs(levels.back().scale - s) > 1e-6) {
      Level l;
      l.scale = s;
      l.width = ctx->level_width;
      l.height = ctx->level_height;
      l.propagated = ctx->propagated;
      l.grid = 0;
      levels.push_back(l);
    }
    return static_cast<int>(levels.size()) - 1;
  }
  int SlotOf(const FDViewCascade* c) const {
    for (int i = 0; i < kFdViewCount; ++i)
      if (ctx->models.views[i] == c) return i;
    return -1;
  }
};

Probe* g = nullptr;
// The engine's workers evaluate windows at the same time.
std::mutex g_mutex;

// Whether the wrapped engine call belongs to the followed detection.
bool Following() { return g && g->ctx && !(g->program && g->detected); }

std::vector<FDRect> Faces(const FDFaceList* f) { return std::vector<FDRect>(f->rects, f->rects + f->count); }

bool SameRect(const FDRect& a, const FDRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Faces that are new or changed since `before`, recorded with the path that made them.
void NoteFaces(const std::vector<FDRect>& before, const FDFaceList* after, const std::string& path, int level) {
  for (int i = 0; i < after->count; ++i) {
    bool seen = false;
    for (const FDRect& b : before) seen = seen || SameRect(b, after->rects[i]);
    if (!seen) g->face_events.push_back({level, path, after->rects[i], after->views[i], after->scores[i]});
  }
}

std::vector<FDCandidate> Read(const MxSequence* s) {
  std::vector<FDCandidate> out;
  if (!s) return out;
  MxSeqReader r;
  mxReaderStart(s, &r);
  for (int32_t i = 0; i < s->total; ++i) out.push_back(*static_cast<const FDCandidate*>(mxReaderNext(&r)));
  return out;
}

}  // namespace

// ---- Wrapped engine calls (linked with -Wl,--wrap=<mangled name>) -------------------------------
extern "C" {
void __real__Z14fdPrepareImageP9FDContextP10FDFaceListi(FDContext*, FDFaceList*, int32_t);
void __wrap__Z14fdPrepareImageP9FDContextP10FDFaceListi(FDContext* c, FDFaceList* f, int32_t convert) {
  __real__Z14fdPrepareImageP9FDContextP10FDFaceListi(c, f, convert);
  if (!g || (g->program && g->detected)) return;
  g->ctx = c;
  for (int i = 0; i < kFdViewCount; ++i) g->full_count[i] = c->models.views[i] ? c->models.views[i]->stage_count : 0;
}

void __real__Z18fdNormaliseWindowsPK13FDViewCascadeiPji(const FDViewCascade*, int32_t, uint32_t*, int32_t);
void __wrap__Z18fdNormaliseWindowsPK13FDViewCascadeiPji(const FDViewCascade* c, int32_t si, uint32_t* pairs, int32_t n) {
  __real__Z18fdNormaliseWindowsPK13FDViewCascadeiPji(c, si, pairs, n);
  if (!Following()) return;
  Level& l = g->levels[static_cast<size_t>(g->CurrentLevel())];
  l.grid = 1;
  for (int32_t i = 0; i < n; ++i) l.listed.insert(pairs[2 * i]);
  const MxImage* m = g->ctx->skin;
  l.mask_w = m->width, l.mask_h = m->height;
  l.skin.resize(static_cast<size_t>(m->width) * m->height);
  for (int32_t y = 0; y < m->height; ++y)
    std::copy(m->pixels + static_cast<ptrdiff_t>(m->pitch) * y, m->pixels + static_cast<ptrdiff_t>(m->pitch) * y + m->width,
              l.skin.begin() + static_cast<ptrdiff_t>(y) * m->width);
}

int __real__Z17fdViewCascadeEvalPK13FDViewCascadePKjiPii(const FDViewCascade*, const uint32_t*, int32_t, int32_t*, int32_t);
int __wrap__Z17fdViewCascadeEvalPK13FDViewCascadePKjiPii(const FDViewCascade* c, const uint32_t* pair, int32_t rot,
                                                         int32_t* score, int32_t first) {
  const int r = __real__Z17fdViewCascadeEvalPK13FDViewCascadePKjiPii(c, pair, rot, score, first);
  if (!Following() || g->final_phase) return r;
  std::lock_guard<std::mutex> lock(g_mutex);
  const int slot = g->SlotOf(c);
  const int reached = r == 1 ? c->stage_count : -r;
  const int full = r == 1 && slot >= 0 && c->stage_count == g->full_count[slot];
  g->evals.push_back({g->CurrentLevel(), rot, slot, static_cast<int>(pair[0] & 1023u), static_cast<int>(pair[0] >> 10),
                      reached, full, *score});
  return r;
}

void __real__Z17fdMergeCandidatesPvP10MxSequenceS1_P9FDContextiP10FDFaceList(MMemMgrHandle, MxSequence*, MxSequence*,
                                                                              FDContext*, int32_t, FDFaceList*);
void __wrap__Z17fdMergeCandidatesPvP10MxSequenceS1_P9FDContextiP10FDFaceList(MMemMgrHandle pool, MxSequence* source,
                                                                              MxSequence* kept, FDContext* ctx,
                                                                              int32_t min_nb, FDFaceList* faces) {
  if (!Following()) {
    __real__Z17fdMergeCandidatesPvP10MxSequenceS1_P9FDContextiP10FDFaceList(pool, source, kept, ctx, min_nb, faces);
    return;
  }
  const int level = g->CurrentLevel();
  const int32_t r = ctx->rotation, lo = r * 32 - 1, hi = r * 32 + 31;
  std::vector<FDCandidate> a;
  for (const FDCandidate& c : Read(source))
    if (c.view >= lo && c.view < hi) a.push_back(c);
  // The engine's grouping: classes of the transitive closure of fdSimilar.
  std::vector<int> label(a.size(), -1);
  int classes = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (label[i] >= 0) continue;
    std::vector<size_t> stack{i};
    label[i] = classes;
    while (!stack.empty()) {
      const size_t k = stack.back();
      stack.pop_back();
      for (size_t j = 0; j < a.size(); ++j)
        if (label[j] < 0 && fdSimilar(&a[k], &a[j], nullptr)) label[j] = classes, stack.push_back(j);
    }
    ++classes;
  }
  const std::vector<FDRect> before = Faces(faces);
  for (int k = 0; k < classes; ++k) {
    Group gr{level, r, -1, 0, 0, 0, 0, 0, 0, ""};
    int best = -1 << 30, view = -1;
    bool index0 = false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (label[i] != k) continue;
      gr.x += a[i].x, gr.y += a[i].y, gr.w += a[i].width;
      gr.count++;
      gr.neighbours += a[i].neighbours;
      if (a[i].view == r * 32) index0 = true;
      if (a[i].score > best) best = a[i].score, view = a[i].view;
    }
    gr.x /= gr.count, gr.y /= gr.count, gr.w /= gr.count;
    gr.score = best;
    const int o = index0 ? -1 : view - r * 32;  // the hit's slot; -1 marks slot 0 (index 0 or a carried group)
    gr.slot = o < 0 ? 0 : o;
    const int T = ((o >= 12 && o <= 15) || (o >= 22 && o <= 25)) ? 4 : 3;
    gr.fate = gr.neighbours <= min_nb ? "back" : (gr.neighbours > T && o != 9 && o != 10) ? "face" : "kept";
    g->groups.push_back(gr);
  }
  __real__Z17fdMergeCandidatesPvP10MxSequenceS1_P9FDContextiP10FDFaceList(pool, source, kept, ctx, min_nb, faces);
  NoteFaces(before, faces, "group>3", level);
}

void __real__Z18fdVerifyCandidatesPvP10FDFaceListP9FDContextPFiP16FaceDetectResultS_ES_(MMemMgrHandle, FDFaceList*,
                                                                                       FDContext*, FDCallback, void*);
void __wrap__Z18fdVerifyCandidatesPvP10FDFaceListP9FDContextPFiP16FaceDetectResultS_ES_(MMemMgrHandle pool,
                                                                                       FDFaceList* faces,
                                                                                       FDContext* ctx, FDCallback cb,
                                                                                       void* data) {
  if (!Following()) {
    __real__Z18fdVerifyCandidatesPvP10FDFaceListP9FDContextPFiP16FaceDetectResultS_ES_(pool, faces, ctx, cb, data);
    return;
  }
  const int level = g->CurrentLevel();
  const std::vector<FDCandidate> queue = Read(ctx->commit_queue);
  const int rejected_before = ctx->rejected->total;
  const std::vector<FDRect> before = Faces(faces);
  __real__Z18fdVerifyCandidatesPvP10FDFaceListP9FDContextPFiP16FaceDetectResultS_ES_(pool, faces, ctx, cb, data);
  const std::vector<FDCandidate> rejected = Read(ctx->rejected);
  for (const FDCandidate& q : queue) {
    bool rej = false;
    for (size_t i = static_cast<size_t>(rejected_before); i < rejected.size(); ++i)
      rej = rej || (rejected[i].x == q.x && rejected[i].y == q.y && rejected[i].width == q.width && rejected[i].view == q.view);
    g->queued.push_back({level, ctx->rotation, q, !rej});
  }
  NoteFaces(before, faces, "verified", level);
}

void __real__Z12fdFinalPhasePvP10FDFaceListP9FDContextP14FDOutputRecordPFiP16FaceDetectResultS_ES_(
    MMemMgrHandle, FDFaceList*, FDContext*, FDOutputRecord*, FDCallback, void*);
void __wrap__Z12fdFinalPhasePvP10FDFaceListP9FDContextP14FDOutputRecordPFiP16FaceDetectResultS_ES_(
    MMemMgrHandle pool, FDFaceList* faces, FDContext* ctx, FDOutputRecord* rec, FDCallback cb, void* data) {
  if (!Following()) {
    __real__Z12fdFinalPhasePvP10FDFaceListP9FDContextP14FDOutputRecordPFiP16FaceDetectResultS_ES_(pool, faces, ctx, rec,
                                                                                                  cb, data);
    return;
  }
  g->final_phase = true;
  g->final_kept = Read(ctx->kept[0]);
  g->final_rotation = ctx->rotation;
  g->final_found = ctx->found;
  // The leftovers the final phase may take by score (>= 101) or neighbours (>= 8).
  std::vector<FDCandidate> left;
  for (int i = 0; i < kFdTaskSequences; ++i)
    for (const FDCandidate& c : Read(ctx->task_seq[i])) left.push_back(c);
  for (const FDCandidate& c : Read(ctx->rejected)) left.push_back(c);
  for (const FDCandidate& c : left)
    if (c.view >= 31 && c.view < 63) g->final_left.push_back(c);
  const std::vector<FDRect> before = Faces(faces);
  __real__Z12fdFinalPhasePvP10FDFaceListP9FDContextP14FDOutputRecordPFiP16FaceDetectResultS_ES_(pool, faces, ctx, rec, cb,
                                                                                                data);
  for (int i = 0; i < faces->count; ++i) {
    bool seen = false;
    for (const FDRect& b : before) seen = seen || SameRect(b, faces->rects[i]);
    if (seen) continue;
    std::string path = "final:grouped+verified";
    for (const FDCandidate& c : left) {
      const FDRect r{c.x, c.y, c.x + c.width - 1, c.y + c.width - 1};
      if (SameRect(r, faces->rects[i])) {
        char b[96];
        std::snprintf(b, sizeof b, "final:leftover(score %d, nb %d)", c.score, c.neighbours);
        path = b;
        break;
      }
    }
    g->face_events.push_back({-1, path, faces->rects[i], faces->views[i], faces->scores[i]});
  }
}

// The program path's detection (the first of the photo) and its alignments.
int32_t __real_FD_Detect(MMemMgrHandle, FDHandle, EngineImage*, int32_t, FaceDetectResult*, FDCallback, void*, int32_t,
                         int32_t);
int32_t __wrap_FD_Detect(MMemMgrHandle pool, FDHandle engine, EngineImage* image, int32_t second, FaceDetectResult* result,
                         FDCallback cb, void* data, int32_t r1, int32_t r2) {
  const int32_t rc = __real_FD_Detect(pool, engine, image, second, result, cb, data, r1, r2);
  if (g && g->program) ++g->detections;
  if (g && g->program && !g->detected && g->ctx) {
    g->detected = true;
    g->output.assign(result->rects, result->rects + result->count);
    g->output_codes.assign(result->codes, result->codes + result->count);
    g->output_limit = g->ctx->max_faces;
    g->min_scale = g->ctx->min_scale;
  }
  return rc;
}

int32_t __real_FA_AlignFacePointsWithEvidence(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                              const uint8_t*, size_t, FeaturePoints95*, int32_t*, FaFitEvidence*);
int32_t __wrap_FA_AlignFacePointsWithEvidence(const uint8_t* yuyv, int32_t pw, int32_t ph, int32_t x, int32_t y, int32_t w,
                                              int32_t h, int32_t mode, const uint8_t* config, size_t bytes,
                                              FeaturePoints95* out, int32_t* stage_failed, FaFitEvidence* evidence) {
  const int32_t rc =
      __real_FA_AlignFacePointsWithEvidence(yuyv, pw, ph, x, y, w, h, mode, config, bytes, out, stage_failed, evidence);
  if (g && g->program && evidence) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g->alignments.push_back({x, y, w, h, pw, ph, rc, rc == 0 && face_analysis::ShapeFitsFace(*evidence)});
  }
  return rc;
}
}  // extern "C"

namespace {

// The box a window of the level reports once grown twice by 1.1 (slots 0-10), picture pixels.
ev::Box Reported(double x, double y, double w, double work_scale, double grow = 1.21) {
  const double cx = x + w / 2, cy = y + w / 2, h = w * grow / 2;
  return {(cx - h) * work_scale, (cy - h) * work_scale, (cx + h) * work_scale, (cy + h) * work_scale};
}

// The level's verifier confirmation of a candidate as fdVerifyCandidates makes it (upright, slot
// 0's verifier 6 for view slots 0, its divisor 29 and step 1536).
bool VerifyAt(FDContext* c, const FDCandidate& Q, int vslot) {
  FDVerifier* model = c->models.verifiers[vslot];
  double step = static_cast<double>(Q.width) / 29;
  if (step < 1.0) step = 1.0;
  fdCropPatch(reinterpret_cast<int32_t*>(c->coords->pixels), c->working, c->patch, c->work_integral, c->work_width,
              c->work_height, kFdPatchSize, kFdPatchSize, step, Q.x + Q.width / 2, Q.y + Q.width / 2);
  fdPatchIntegral(c->patch, c->coords, c->patch_sqsum);
  std::vector<FDCandidate> hits;
  static constexpr int32_t kAttempts[5] = {2, 3, 1, 4, 0};
  for (int32_t L : kAttempts) {
    const double s = fdVerifierScale(kFdModelScales, L);
    const int32_t w = fdWindowSide(s);
    fdVerifierSetScale(model, s);
    int32_t step_q10 = 1536;
    if (Q.neighbours == 1 && step_q10 < 2048) step_q10 = 2048;
    const int32_t y_end = kFdPatchSize - w - 1, x_end = kFdPatchSize - w - 1;
    for (int32_t yq = 1024; ((yq + 512) >> 10) < y_end; yq += step_q10) {
      const int32_t y = (yq + 512) >> 10;
      for (int32_t xq = 1024; ((xq + 512) >> 10) < x_end; xq += step_q10) {
        const int32_t x = (xq + 512) >> 10;
        int32_t score = 0;
        if (fdVerifierEval(model, x, y, 1, L, &score) != 1) continue;
        const FDCandidate hit{score, 32, x, y, w, 0, 1};
        for (const FDCandidate& h : hits)
          if (fdSimilar(&h, &hit, nullptr)) return true;
        hits.push_back(hit);
        const bool last_step = ((xq + step_q10 + 512) >> 10) >= x_end;
        int32_t s2 = 0;
        if (!last_step && (fdVerifierEval(model, x + 1, y, 1, L, &s2) == 1 || fdVerifierEval(model, x, y + 1, 1, L, &s2) == 1))
          return true;
      }
    }
  }
  return false;
}


// The trace of a labelled face that the program does not store. `engine_match`: the detection's
// output box on the face (-1 for none).
ev::FaceTrace TraceOf(const Probe& probe, int engine_match, int32_t w, int32_t h, double ideal) {
  ev::FaceTrace t;
  if (engine_match >= 0) {
    t.detected = true;
    const FDRect& r = probe.output[size_t(engine_match)];
    t.box_below_smallest = r.right - r.left < face_analysis::kMinFaceSide || r.bottom - r.top < face_analysis::kMinFaceSide;
    t.rotated = face_analysis::NeedsRotatedPath(face_analysis::RollFromDirection(probe.output_codes[size_t(engine_match)]));
    // The direct path aligns the squared box in its region of the picture.
    const face_analysis::FaceRect square = face_analysis::MakeSquare({r.left, r.top, r.right, r.bottom});
    const ZBRect region = face_analysis::AlignmentRegion(square, w, h);
    const int32_t rw = (region.right - region.left) & ~1, rh = region.bottom - region.top;
    for (const Probe::Alignment& a : probe.alignments)
      if (a.photo_width == rw && a.photo_height == rh && a.x == square.left - region.left && a.y == square.top - region.top)
        t.alignment = a.rc != 0 ? ev::FaceTrace::kFailed : a.fits ? ev::FaceTrace::kFits : ev::FaceTrace::kRefused;
    return t;
  }
  t.output_full = int32_t(probe.output.size()) >= probe.output_limit;
  double smallest = 1e9;
  for (const Level& l : probe.levels) {
    smallest = std::min(smallest, l.scale);
    t.level_near = t.level_near || std::fabs(std::log(l.scale / ideal)) <= std::log(1.2) + 1e-6;
  }
  t.below_levels = ideal < smallest / 1.2;
  t.larger_face_found = probe.min_scale > 1.0;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string store = "tools/facedata/labels/store.jsonl.gz", photos = "/work/cache/facedata/sources", tables, files;
  int mode = 2;
  bool program = false;
  double min_side = 60;
  int variant = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      std::fprintf(stderr, "usage: fd_probe [--store f] [--photos d] [--tables d] [--mode n] [--program 1] [--min-side n] [--variant k] --files list\n");
      return 2;
    }
    ++i;
    if (a == "--store") store = v;
    else if (a == "--photos") photos = v;
    else if (a == "--tables") tables = v;
    else if (a == "--mode") mode = std::atoi(v);
    else if (a == "--files") files = v;
    else if (a == "--program") program = std::atoi(v) != 0;
    else if (a == "--min-side") min_side = std::atof(v);
    else if (a == "--variant") variant = std::atoi(v);
    else return 2;
  }
  std::vector<fd::StoredPhoto> set;
  std::string error;
  if (!fd::ReadStore(store, &set, &error)) {
    std::fprintf(stderr, "fd_probe: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> order;
  {
    std::ifstream in(files);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) order.push_back(line);
  }
  fdtool::TableSet tset;
  if (!fdtool::LoadTableSet(tables, &tset, &error)) {
    std::fprintf(stderr, "fd_probe: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  FDHandle engine = nullptr;
  if (fdInitWith(pool, &engine, mode, 36, 20, tset.view, tset.verifier, 1) != FD_OK) return 1;
  std::unique_ptr<program_analysis::Session> session;
  if (program) session = std::make_unique<program_analysis::Session>(LUMETTA_APP_DIR);
  // The program's analysis with --tables' set in place of the built-in one.
  if (program && !tables.empty()) face_analysis::SetDetectionTablesForTools(tset.view, tset.verifier);
  std::map<std::string, int> losses;
  int scored_faces = 0, stored_faces = 0;

  for (const std::string& file : order) {
    const fd::StoredPhoto* p = nullptr;
    for (const fd::StoredPhoto& s : set)
      if (s.file == file) p = &s;
    if (!p) continue;
    const cv::Mat photo = cv::imread(photos + "/" + p->file, cv::IMREAD_COLOR);
    if (photo.empty()) continue;
    ev::Prepared prep = ev::Prepare(photo, p->whole);
    ev::Variant changed{"", prep.bgr};
    if (variant >= 1) {
      const std::vector<ev::Variant> variants = ev::StabilityVariants(prep.bgr);
      if (variant > int(variants.size())) continue;
      changed = variants[size_t(variant - 1)];
      prep.bgr = changed.bgr;
    }
    cv::Mat rgb;
    cv::cvtColor(prep.bgr, rgb, cv::COLOR_BGR2RGB);
    const int32_t w = rgb.cols & ~1, h = rgb.rows & ~1;
    fdtool::Picture picture;
    fdtool::RgbToPicture(rgb.data, rgb.step, w, h, false, &picture);
    Probe probe;
    probe.program = program;
    g = &probe;
    std::vector<FDRect> rects;
    std::vector<int32_t> codes;
    std::vector<ev::Box> stored;  // the program's stored faces
    if (program) {
      // The program reads the photo file itself, or the prepared picture as a PNG.
      std::string path = photos + "/" + p->file;
      if (prep.bgr.data != photo.data) {
        path = (session->scratch() / "picture.png").string();
        cv::imwrite(path, prep.bgr);
      }
      for (const CFaceFeaturePointsParam& f : session->Analyse(path).faces)
        stored.push_back(ev::FromInclusive(f.left, f.top, f.right - 1, f.bottom - 1));
      rects = probe.output, codes = probe.output_codes;
    } else {
      rects.resize(20), codes.resize(20);
      FaceDetectResult result{rects.data(), 0, codes.data()};
      FD_Detect(pool, engine, &picture.image, 0, &result, nullptr, nullptr, 0, 0);
      rects.resize(size_t(result.count)), codes.resize(size_t(result.count));
    }
    g = nullptr;
    FDContext* c = probe.ctx;
    if (!c) continue;
    // The engine's context serves the rotated path's detections too: its pictures are no longer the photo's.
    const bool verifiable = !program || probe.detections == 1;
    const double ws = c->work_scale;
    std::vector<ev::Box> found;
    for (const FDRect& r : rects) found.push_back(ev::FromInclusive(r.left, r.top, r.right, r.bottom));
    std::vector<ev::Box> truth;
    for (const fd::StoredFace& f : p->faces) truth.push_back(changed.Map(prep.Map(fd::Corners(f.box))));
    const std::vector<int> match = ev::Match(truth, found, ev::kMinIou);
    const std::vector<int> kept = ev::Match(truth, stored, ev::kMinIou);

    std::printf("photo %s: picture %dx%d, working %dx%d (x%.3f), levels", file.c_str(), w, h, c->work_width, c->work_height,
                ws);
    for (const Level& l : probe.levels)
      std::printf(" %.2f%s", l.scale, l.grid ? "g" : (l.propagated ? "p" : "f"));
    std::printf("\n");
    if (program) {
      std::printf("  detected");
      for (size_t i = 0; i < rects.size(); ++i)
        std::printf(" [%d,%d %dx%d code %d]", rects[i].left, rects[i].top, rects[i].right - rects[i].left + 1,
                    rects[i].bottom - rects[i].top + 1, codes[i]);
      std::printf("; stored");
      for (const ev::Box& b : stored) std::printf(" [%.0f,%.0f %.0f]", b[0] + 0.5, b[1] + 0.5, b[2] - b[0]);
      std::printf("\n");
    }
    for (size_t fi = 0; fi < truth.size(); ++fi) {
      const ev::Box& t = truth[fi];
      const double side = t[2] - t[0];
      const double ideal = side / (1.331 * 20 * ws);  // level scale whose window frames the face (slot 0)
      std::printf("  face %zu: box %.0f,%.0f side %.0f (%.0f%% of the shorter side), ideal scale %.2f, largest %.2f: %s\n", fi,
                  t[0], t[1], side, 100 * side / std::min(w, h), ideal, probe.levels.empty() ? 0 : probe.levels[0].scale,
                  match[fi] >= 0 ? "FOUND" : "MISSED");
      // Per level near the face's scale: windows that would report it (IoU >= 0.4 once grown).
      int best_any = 0, best0 = -1, geo_total = 0, listed_total = 0, skin_total = 0, full0 = 0, fullv = 0;
      for (size_t li = 0; li < probe.levels.size(); ++li) {
        const Level& l = probe.levels[li];
        if (l.scale < ideal / 1.6 || l.scale > ideal * 1.6) continue;
        const double s = l.scale;
        const int q = static_cast<int>(s * 1024);
        int geo = 0, listed = 0, skin = 0;
        const int y0 = std::max(static_cast<int>((l.height * 5 + 50) / 100) - 9, 0), y1 = l.height - 20, x1 = l.width - 20;
        const int stepq = q > 3174 ? 1024 : 1536;
        for (int yy = y0 * 1024; yy <= y1 * 1024; yy += stepq)
          for (int xx = 0; xx <= x1 * 1024; xx += stepq) {
            const int x = (xx + 512) >> 10, y = (yy + 512) >> 10;
            const double wx = (x * q + 512) >> 10, wy = (y * q + 512) >> 10, ww = (20 * q + 512) >> 10;
            if (fd::Iou(Reported(wx, wy, ww, ws), t) < ev::kMinIou) continue;
            ++geo;
            if (l.listed.count(static_cast<uint32_t>(x + 1024 * y))) ++listed;
            if (!l.skin.empty()) {
              const int row = std::min(((y + 10) * q) >> 11, l.mask_h - 1);
              const int col = std::min(((x * q) >> 11) + ((10 * q) >> 11), l.mask_w - 1);
              if (l.skin[static_cast<size_t>(row) * l.mask_w + col] == 1) ++skin;
            }
          }
        int n0 = 0, b0 = -1, f0 = 0, fv = 0;
        std::map<int, int> full_slots;
        for (const Eval& e : probe.evals) {
          if (e.level != static_cast<int>(li) || e.rotation != 1) continue;
          const double wx = (e.x * q + 512) >> 10, wy = (e.y * q + 512) >> 10, ww = (20 * q + 512) >> 10;
          if (fd::Iou(Reported(wx, wy, ww, ws), t) < ev::kMinIou) continue;
          if (e.slot == 0) {
            ++n0;
            b0 = std::max(b0, e.reached);
            if (e.full) ++f0;
          }
          if (e.full) ++fv, ++full_slots[e.slot];
        }
        geo_total += geo, listed_total += listed, skin_total += skin, full0 += f0, fullv += fv;
        best0 = std::max(best0, b0);
        best_any = std::max(best_any, n0);
        std::printf("    level %.2f (%dx%d, %s): %d windows frame it, %d on skin, %d listed; view 0 tried %d, best stage %d/%d, "
                    "passed %d; all views passed %d",
                    s, l.width, l.height, l.grid ? "grid" : (l.propagated ? "carried" : "first"), geo, skin, listed, n0, b0,
                    probe.full_count[0], f0, fv);
        for (const auto& [slot, n] : full_slots) std::printf(" [slot %d: %d]", slot, n);
        std::printf("\n");
      }
      // Groups that would report the face.
      std::string group_fate = "none";
      int group_score = 0;
      int group_nb = 0;
      for (const Group& gr : probe.groups) {
        if (gr.rotation != 1) continue;
        if (fd::Iou(Reported(gr.x, gr.y, gr.w, ws), t) < ev::kMinIou) continue;
        std::printf("    group at level %.2f: slot %d, %d hits, %d neighbours, score %d -> %s\n", probe.levels[gr.level].scale,
                    gr.slot, gr.count, gr.neighbours, gr.score, gr.fate.c_str());
        if (gr.neighbours > group_nb) group_nb = gr.neighbours, group_fate = gr.fate;
        group_score = std::max(group_score, gr.score);
      }
      std::string verified = "-";
      for (const Queued& qd : probe.queued) {
        if (fd::Iou(Reported(qd.q.x, qd.q.y, qd.q.width, ws), t) < ev::kMinIou) continue;
        std::printf("    verifier at level %.2f: %d neighbours, view %d, score %d -> %s\n", probe.levels[qd.level].scale,
                    qd.q.neighbours, qd.q.view, qd.q.score, qd.accepted ? "confirmed" : "rejected");
        verified = qd.accepted ? "confirmed" : (verified == "confirmed" ? verified : "rejected");
      }
      // Rotation 1's groups left for the final phase, which takes them only when no face froze
      // another rotation (mode 2), and verifier 6's answer on them.
      std::string final_fate = "-";
      for (const FDCandidate& k : probe.final_kept) {
        if (fd::Iou(Reported(k.x, k.y, k.width, ws), t) < ev::kMinIou) continue;
        const bool taken = c->mode == 1 || probe.final_found == 0 || probe.final_rotation == 1;
        const bool ok = verifiable && (k.view == 31 || k.view == 32) && VerifyAt(c, k, 6);
        std::printf("    left for the final phase: %d neighbours, view %d, score %d; %s, verifier 6 %s\n", k.neighbours, k.view,
                    k.score, taken ? "its rotation is taken" : "rotation frozen elsewhere, never verified",
                    ok ? "confirms" : "rejects");
        if (final_fate != "confirmed") final_fate = !taken ? "frozen-out" : (ok ? "confirmed" : "rejected");
      }
      // Rotation 1's single hits near the face in the final phase: grouped alone and verified when
      // no face was found (mode 2), else they only count from a score of 101.
      std::string single_fate = "-";
      for (const FDCandidate& k : probe.final_left) {
        if (fd::Iou(Reported(k.x, k.y, k.width, ws), t) < ev::kMinIou) continue;
        std::string f;
        if (c->mode == 1 || probe.final_found == 0)
          f = !verifiable ? "verified-unknown" : VerifyAt(c, k, 6) ? "verified-confirmed" : "verified-rejected";
        else f = probe.final_rotation == 1 ? "unverified:face-found" : "unverified:rotation-frozen";
        std::printf("    single left for the final phase: %d neighbours, view %d, score %d: %s\n", k.neighbours, k.view, k.score,
                    f.c_str());
        if (single_fate != "verified-confirmed") single_fate = f;
      }
      // Verifier 6 on a candidate framed exactly on the face (two neighbours).
      FDCandidate ideal_q{0, 32, 0, 0, 0, 0, 2};
      const double cx = (t[0] + t[2]) / 2 / ws, cy = (t[1] + t[3]) / 2 / ws, qw = side / ws / 1.331;
      ideal_q.x = static_cast<int>(cx - qw / 2), ideal_q.y = static_cast<int>(cy - qw / 2), ideal_q.width = ideal_q.height = static_cast<int>(qw);
      const bool v6 = verifiable && VerifyAt(c, ideal_q, 6);
      std::printf("  face-line %s %s side=%.0f pct=%.0f ideal=%.2f largest=%.2f geo=%d skin=%d listed=%d best0=%d/%d full0=%d fullv=%d "
                  "group=%s/%d gscore=%d verifier=%s final=%s single=%s v6ideal=%d\n",
                  match[fi] >= 0 ? "found" : "missed", file.c_str(), side, 100 * side / std::min(w, h), ideal,
                  probe.levels.empty() ? 0 : probe.levels[0].scale, geo_total, skin_total, listed_total, best0, probe.full_count[0], full0,
                  fullv, group_fate.c_str(), group_nb, group_score, verified.c_str(), final_fate.c_str(), single_fate.c_str(), v6 ? 1 : 0);
      const fd::StoredFace& label = p->faces[fi];
      if (!program || label.ignore || side < min_side) continue;
      ++scored_faces;
      if (kept[fi] >= 0) {
        ++stored_faces;
        continue;
      }
      std::string tags;
      for (const std::string& tag : label.tags) tags += (tags.empty() ? "" : ",") + tag;
      ev::FaceTrace trace = TraceOf(probe, match[fi], w, h, ideal);
      trace.framing = geo_total, trace.listed = listed_total, trace.passed = fullv;
      trace.group = group_fate, trace.verified = verified, trace.final_fate = final_fate, trace.single = single_fate;
      const std::string step = ev::LossStep(trace);
      ++losses[step];
      std::printf("loss %s | %s | %s | side %.0f | %s\n", step.c_str(), file.c_str(), p->group.c_str(), side,
                  tags.empty() ? "-" : tags.c_str());
    }
    // The transcription of the verification against the engine's own answers (slot 0's groups).
    for (const Queued& qd : verifiable ? probe.queued : std::vector<Queued>{}) {
      if (qd.rotation != 1 || (qd.q.view != 31 && qd.q.view != 32)) continue;
      if (VerifyAt(c, qd.q, 6) != qd.accepted) std::printf("  check: verifier transcription differs from the engine\n");
      else std::printf("  check: verifier transcription agrees\n");
    }
    // Reported boxes that match no face, with the path that made them.
    std::vector<bool> used(found.size(), false);
    for (int m : match)
      if (m >= 0) used[static_cast<size_t>(m)] = true;
    for (size_t i = 0; i < found.size(); ++i) {
      if (used[i]) continue;
      std::string path = "?";
      int view = -1, score = 0;
      double best = 0;
      for (const FaceEvent& e : probe.face_events) {
        const ev::Box b = ev::FromInclusive(e.rect.left * ws, e.rect.top * ws, e.rect.right * ws, e.rect.bottom * ws);
        const double iou = fd::Iou(b, found[i]);
        if (iou > best) best = iou, path = e.path + (e.level >= 0 ? "@" + std::to_string(probe.levels[e.level].scale).substr(0, 4) : ""),
                        view = e.view, score = e.score;
      }
      std::printf("  false-line %s box %.0f,%.0f side %.0f code %d view %d score %d path %s\n", file.c_str(), found[i][0],
                  found[i][1], found[i][2] - found[i][0], codes[i], view, score, path.c_str());
    }
    std::fflush(stdout);
  }
  if (program) {
    std::printf("scored faces %d, stored %d, missed %d\n", scored_faces, stored_faces, scored_faces - stored_faces);
    for (const auto& [step, n] : losses) std::printf("lost at %s: %d\n", step.c_str(), n);
  }
  session.reset();
  FD_UnInit(pool, engine);
  return 0;
}
