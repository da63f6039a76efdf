#include "fd_verifier_train.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "boost.h"
#include "fd_pose.h"
#include "fd_table_writer.h"
#include "fd_train_data.h"
#include "verifier_data.h"
#include "view_data.h"

namespace lumetta::train {

namespace {

constexpr int kVerifierMirror[kFdVerifierCount] = {1, -1, 3, -1, 5, -1, -1, 8, -1, 10, -1};

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A candidate as the detector hands it over: a square of the working image.
struct Candidate {
  int x, y, width;
};

struct Patch {
  std::array<uint8_t, kFdPatchSize * kFdPatchSize> px{};
  double x0 = 0, y0 = 0, step = 1;  // working position of the patch's left and top edges, pixels per patch pixel
  double cx = 0, cy = 0, side = 0;  // the face's box in working pixels (side 0: no face)
  int source = 0;                   // the kind of negative it was mined as (the log's report)
};

Patch CutPatch(LevelBuilder& lb, const Candidate& q, int divisor) {
  Patch p;
  double step = static_cast<double>(q.width) / divisor;
  if (step < 1.0) step = 1.0;
  const int cx = q.x + q.width / 2, cy = q.y + q.width / 2;
  lb.CropPatch(step, cx, cy, p.px.data());
  const auto Q = static_cast<int64_t>(step * 65536.0 + 0.5);
  p.x0 = cx - static_cast<double>(((kFdPatchSize / 2) * Q + 32768) >> 16);
  p.y0 = cy - static_cast<double>(((kFdPatchSize / 2) * Q + 32768) >> 16);
  p.step = step;
  return p;
}

// The scales the driver scans a slot's candidates at, one bit a scale index: the profile
// verifiers 4/5 get one attempt, at index 2 (the 1.44 scale, the candidate's own framing); the
// others all five.
int DriverLevels(int slot) { return slot == 4 || slot == 5 ? 1 << 2 : (1 << kFdModelScales) - 1; }

// Every window of the verifier scan's range at the scales of `levels`, one pixel apart.
template <class Fn>
void ForWindows(int levels, Fn fn) {
  for (int level = 0; level < kFdModelScales; ++level) {
    if (!(levels >> level & 1)) continue;
    const int w = fdWindowSide(fdVerifierScale(kFdModelScales, level));
    const int end = kFdPatchSize - w - 1;
    for (int y = 1; y < end; ++y)
      for (int x = 1; x < end; ++x) fn(x, y, level, w);
  }
}

// Window's implied face box against the patch's face: centre offset (in sides) and size ratio.
void Compare(const Patch& p, int x, int y, int w, double frame, double* offset, double* ratio, double* iou) {
  const double side = w * p.step * frame;
  const double cx = p.x0 + (x + w / 2.0) * p.step - 0.5, cy = p.y0 + (y + w / 2.0) * p.step - 0.5;
  *offset = std::max(std::fabs(cx - p.cx), std::fabs(cy - p.cy)) / p.side;
  *ratio = side / p.side;
  const double ix = std::max(0.0, std::min(cx + side / 2, p.cx + p.side / 2) - std::max(cx - side / 2, p.cx - p.side / 2));
  const double iy = std::max(0.0, std::min(cy + side / 2, p.cy + p.side / 2) - std::max(cy - side / 2, p.cy - p.side / 2));
  *iou = ix * iy / (side * side + p.side * p.side - ix * iy);
}

PatchWindow MakeWindow(VerifierRunner& probe, const Patch& p, int x, int y, int level) {
  PatchWindow w;
  w.patch = p.px;
  w.x = static_cast<uint8_t>(x), w.y = static_cast<uint8_t>(y), w.level = static_cast<uint8_t>(level);
  probe.SetPatch(p.px.data());
  w.g = probe.Normaliser(x, y, level);
  return w;
}

// Patches of faces: candidates around each face at the view's framing, jittered as a grouped
// candidate lands.
std::vector<Patch> FacePatches(const std::vector<WorkingFace>& faces, double frame, int divisor, int per_face, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Patch> out;
  LevelBuilder lb;
  for (const auto& f : faces) {
    if (!lb.SetWorking(f.image)) continue;
    for (int k = 0; k < per_face; ++k) {
      const double w = f.side / frame * std::exp(u(rng) * std::log(1.12));
      Candidate q{static_cast<int>(std::lround(f.cx + 0.5 - w / 2 + u(rng) * 0.08 * w)),
                  static_cast<int>(std::lround(f.cy + 0.5 - w / 2 + u(rng) * 0.08 * w)), static_cast<int>(std::lround(w))};
      Patch p = CutPatch(lb, q, divisor);
      p.cx = f.cx, p.cy = f.cy, p.side = f.side;
      out.push_back(p);
    }
  }
  return out;
}

// Patches around candidates on a part of each face (an eye, the mouth, a half of the face):
// squares of 0.3-1.3 times the view's framing placed within the face box, kept when the face box
// they imply overlaps the face's by less than 0.3. The patch keeps the face's box, so that the
// windows framing the face itself can be left out.
std::vector<Patch> FacePartPatches(const std::vector<WorkingFace>& faces, double frame, int divisor, int per_face, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1), size(0.3, 1.3);
  std::vector<Patch> out;
  LevelBuilder lb;
  for (const auto& f : faces) {
    if (!lb.SetWorking(f.image)) continue;
    for (int k = 0, tries = 0; k < per_face && tries < 20 * per_face; ++tries) {
      const double w = f.side / frame * size(rng), cx = f.cx + u(rng) * 0.5 * f.side, cy = f.cy + u(rng) * 0.5 * f.side;
      const double side = w * frame;
      const double ix = std::max(0.0, std::min(cx + side / 2, f.cx + f.side / 2) - std::max(cx - side / 2, f.cx - f.side / 2));
      const double iy = std::max(0.0, std::min(cy + side / 2, f.cy + f.side / 2) - std::max(cy - side / 2, f.cy - f.side / 2));
      if (ix * iy / (side * side + f.side * f.side - ix * iy) >= 0.3 || w < 8) continue;
      Candidate q{static_cast<int>(std::lround(cx + 0.5 - w / 2)), static_cast<int>(std::lround(cy + 0.5 - w / 2)),
                  static_cast<int>(std::lround(w))};
      Patch p = CutPatch(lb, q, divisor);
      p.cx = f.cx, p.cy = f.cy, p.side = f.side;
      out.push_back(p);
      ++k;
    }
  }
  return out;
}

// Patches around each face whose every window is a negative: one framing the face as a grouped
// candidate lands, the others of 0.4-1.8 times the view's framing with centres up to 0.6 face
// sides off the face's (shifted boxes, boxes on a part of the face, boxes holding it). For a
// verifier whose view leans: an upright face is none of its faces, wherever the candidate sits.
std::vector<Patch> AroundFacePatches(const std::vector<WorkingFace>& faces, double frame, int divisor, int per_face,
                                     std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1), size(std::log(0.4), std::log(1.8));
  std::vector<Patch> out;
  LevelBuilder lb;
  for (const auto& f : faces) {
    if (!lb.SetWorking(f.image)) continue;
    for (int k = 0; k < per_face; ++k) {
      const bool framed = k == 0;
      const double w = f.side / frame * std::exp(framed ? u(rng) * std::log(1.12) : size(rng));
      const double dx = (framed ? 0.08 * w : 0.6 * f.side) * u(rng), dy = (framed ? 0.08 * w : 0.6 * f.side) * u(rng);
      if (w < 8) continue;
      const Candidate q{static_cast<int>(std::lround(f.cx + 0.5 - w / 2 + dx)), static_cast<int>(std::lround(f.cy + 0.5 - w / 2 + dy)),
                        static_cast<int>(std::lround(w))};
      out.push_back(CutPatch(lb, q, divisor));
    }
  }
  return out;
}

// A labelled face's box in working pixels (centre and side).
struct KnownFace {
  double cx = 0, cy = 0, side = 0;
};

// Overlap (intersection over union) of two squares given by centre and side.
double SquareIou(double ax, double ay, double as, double bx, double by, double bs) {
  const double ix = std::max(0.0, std::min(ax + as / 2, bx + bs / 2) - std::max(ax - as / 2, bx - bs / 2));
  const double iy = std::max(0.0, std::min(ay + as / 2, by + bs / 2) - std::max(ay - as / 2, by - bs / 2));
  return ix * iy / (as * as + bs * bs - ix * iy);
}

// Patches of the view cascade's hits on the photos, at most `per_photo` each; the cascade's
// first `view_stages` stages only when that is above 0 (more candidates, of the kind the full
// cascade lets through now and then). Where `faces` is given (the labelled faces of each photo),
// hits whose grown box overlaps a face's box by 0.3 or more are left out, and a patch keeps the
// face it overlaps most, so that the windows framing that face are not taken as negatives.
std::vector<Patch> HitPatches(const std::vector<uint8_t>& view_table, const std::vector<const WorkingImage*>& photos, int divisor,
                              int per_photo, int threads, uint32_t seed, const std::vector<std::vector<KnownFace>>* faces = nullptr,
                              double frame = 1, int view_stages = 0, int scale_offsets = 1) {
  std::vector<std::vector<Patch>> parts(photos.size());
  std::atomic<size_t> next{0};
  auto work = [&](int t) {
    LevelBuilder lb;
    FDViewCascade* c = lb.LoadCascade(view_table);
    if (view_stages > 0 && view_stages < c->stage_count) c->stage_count = view_stages;
    std::mt19937 rng(seed + static_cast<uint32_t>(t));
    for (size_t j = next++; j < photos.size(); j = next++) {
      if (!lb.SetWorking(*photos[j])) continue;
      std::vector<Candidate> hits;
      // The driver's levels (scales 1.2^k), and with `scale_offsets` n > 1 also the scales
      // 1.2^(k + i/n) between them: more windows of the same photo.
      for (int i = 0; i < scale_offsets; ++i)
      for (double s = std::pow(1.2, static_cast<double>(i) / scale_offsets);; s *= 1.2) {
        if (!lb.BuildLevel(s)) break;
        const int q = static_cast<int>(s * 1024);
        const int step = q > 3174 ? 1024 : 1536;
        for (int yq = 0; yq <= (lb.level_height() - 20) * 1024; yq += step)
          for (int xq = 0; xq <= (lb.level_width() - 20) * 1024; xq += step) {
            const int x = (xq + 512) >> 10, y = (yq + 512) >> 10;
            if (!lb.OnSkin(x, y)) continue;
            const int32_t m = lb.Normaliser(x, y);
            int32_t score = 0;
            if (m == 0 || lb.Evaluate(c, x, y, m, &score) != 1) continue;
            const Candidate h{(x * q + 512) >> 10, (y * q + 512) >> 10, (20 * q + 512) >> 10};
            if (faces) {
              const double side = h.width * frame, cx = h.x + h.width / 2.0, cy = h.y + h.width / 2.0;
              bool on_face = false;
              for (const KnownFace& f : (*faces)[j]) on_face = on_face || SquareIou(cx, cy, side, f.cx, f.cy, f.side) >= 0.3;
              if (on_face) continue;
            }
            hits.push_back(h);
          }
      }
      std::shuffle(hits.begin(), hits.end(), rng);
      if (static_cast<int>(hits.size()) > per_photo) hits.resize(static_cast<size_t>(per_photo));
      for (const auto& h : hits) {
        Patch p = CutPatch(lb, h, divisor);
        if (faces) {
          // The face with the largest share of the patch's area, if any.
          const double side = kFdPatchSize * p.step, cx = p.x0 + side / 2, cy = p.y0 + side / 2;
          double best = 0;
          for (const KnownFace& f : (*faces)[j]) {
            const double o = SquareIou(cx, cy, side, f.cx, f.cy, f.side);
            if (o > best) best = o, p.cx = f.cx, p.cy = f.cy, p.side = f.side;
          }
        }
        parts[j].push_back(p);
      }
    }
    lb.ReleaseCascade(&c);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& th : pool) th.join();
  std::vector<Patch> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<const WorkingImage*> Pointers(const std::vector<WorkingImage>& images) {
  std::vector<const WorkingImage*> out;
  for (const auto& w : images) out.push_back(&w);
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Table(const fdtool::VerifierModel& m) { return fdtool::WriteVerifierTable(m, fdtool::TableForm::kBase); }

// Writes the slot's table, and its mirror slot's through the writer's mirror functions.
bool WriteVerifierSlot(const std::string& out, int slot, const fdtool::VerifierModel& m) {
  char file[64];
  std::snprintf(file, sizeof file, "/verifier_%02d.bin", slot);
  bool ok = fdtool::WriteFile(out + file, Table(m));
  if (kVerifierMirror[slot] >= 0) {
    std::snprintf(file, sizeof file, "/verifier_%02d.bin", kVerifierMirror[slot]);
    ok = ok && fdtool::WriteFile(out + file, fdtool::WriteVerifierTable(fdtool::MirrorVerifier(m), fdtool::TableForm::kMirror));
  }
  return ok;
}

// A one-learner table whose prepared model serves for the windows' normalisers.
std::vector<uint8_t> NormaliserProbe() {
  fdtool::VerifierWeak w;
  w.kind = 0;
  w.rect[0] = {2, 2, 8, 6};
  w.rect[1] = {2, 2, 4, 6};
  w.p1 = 1 << 16;
  fdtool::VerifierModel m;
  m.stages = {fdtool::VerifierStage{0, {w}}};
  return Table(m);
}

// Windows of `in` that the verifier passes (all when it has no stage).
std::vector<PatchWindow> Passing(const fdtool::VerifierModel& m, const std::vector<PatchWindow>& in) {
  if (m.stages.empty()) return in;
  VerifierRunner run(Table(m));
  std::vector<PatchWindow> out;
  for (const auto& w : in) {
    run.SetPatch(w.patch.data());
    int32_t score = 0;
    if (run.Evaluate(w.x, w.y, w.level, &score) == 1) out.push_back(w);
  }
  return out;
}

// Windows of the face-free patches that pass the verifier so far, sampled to at most `cap`.
std::vector<PatchWindow> MineWindows(const fdtool::VerifierModel& m, const std::vector<Patch>& patches, size_t cap,
                                     int threads, uint32_t seed, int64_t* scanned, int64_t* passed, double frame, int levels,
                                     std::vector<int64_t>* source_scanned, std::vector<int64_t>* source_passed) {
  const std::vector<uint8_t> table = m.stages.empty() ? std::vector<uint8_t>{} : Table(m);
  std::atomic<size_t> next{0};
  std::vector<std::vector<PatchWindow>> parts(static_cast<size_t>(threads));
  std::vector<int64_t> sc(static_cast<size_t>(threads), 0), ps(static_cast<size_t>(threads), 0);
  const size_t kinds = source_scanned->size();
  std::vector<std::vector<int64_t>> ksc(static_cast<size_t>(threads), std::vector<int64_t>(kinds, 0)), kps = ksc;
  auto work = [&](int t) {
    std::unique_ptr<VerifierRunner> run = table.empty() ? nullptr : std::make_unique<VerifierRunner>(table);
    VerifierRunner probe(NormaliserProbe());
    std::mt19937 rng(seed * 131 + static_cast<uint32_t>(t));
    auto& out = parts[static_cast<size_t>(t)];
    const size_t my_cap = cap / static_cast<size_t>(threads) + 1;
    int64_t seen = 0;
    for (size_t j = next++; j < patches.size(); j = next++) {
      const Patch& p = patches[j];
      if (run) run->SetPatch(p.px.data());
      ForWindows(levels, [&](int x, int y, int level, int side) {
        if (p.side > 0) {  // a face-part patch: not the windows that frame its face
          double off, ratio, iou;
          Compare(p, x, y, side, frame, &off, &ratio, &iou);
          if (iou >= 0.35) return;
        }
        ++sc[static_cast<size_t>(t)];
        ++ksc[static_cast<size_t>(t)][static_cast<size_t>(p.source)];
        int32_t score = 0;
        if (run && run->Evaluate(x, y, level, &score) != 1) return;
        ++ps[static_cast<size_t>(t)];
        ++kps[static_cast<size_t>(t)][static_cast<size_t>(p.source)];
        // The reservoir's choice first: a window (a patch copy and a normaliser) is made only
        // when it is kept.
        ++seen;
        size_t slot = out.size();
        if (slot >= my_cap) {
          slot = static_cast<size_t>(rng() % static_cast<uint64_t>(seen));
          if (slot >= my_cap) return;
        }
        PatchWindow w = MakeWindow(probe, p, x, y, level);
        if (w.g == 0) return;  // a flat window: the engine skips it
        if (slot < out.size()) out[slot] = w;
        else out.push_back(w);
      });
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& th : pool) th.join();
  std::vector<PatchWindow> all;
  *scanned = 0, *passed = 0;
  for (int t = 0; t < threads; ++t) {
    *scanned += sc[static_cast<size_t>(t)], *passed += ps[static_cast<size_t>(t)];
    for (size_t i = 0; i < kinds; ++i)
      (*source_scanned)[i] += ksc[static_cast<size_t>(t)][i], (*source_passed)[i] += kps[static_cast<size_t>(t)][i];
    all.insert(all.end(), parts[static_cast<size_t>(t)].begin(), parts[static_cast<size_t>(t)].end());
  }
  return all;
}

// The engine's answers against the trainer's integer sums on the samples of the last stage.
bool EngineAgrees(const fdtool::VerifierModel& m, const std::vector<const PatchWindow*>& windows,
                  const std::vector<int64_t>& last_sums) {
  VerifierRunner run(Table(m));
  const int32_t thr = m.stages.back().threshold;
  for (size_t i = 0; i < windows.size(); i += 7) {
    const PatchWindow& w = *windows[i];
    run.SetPatch(w.patch.data());
    int32_t score = 0;
    const int got = run.Evaluate(w.x, w.y, w.level, &score);
    // A window that passed the earlier stages passes the last one exactly when its sum clears it.
    const bool last_pass = last_sums[i] - thr >= 1;
    if (w.g == 0) continue;
    if (got == 1 && !last_pass) return false;
    if (got == -static_cast<int>(m.stages.size() - 1) && last_pass) return false;
  }
  return true;
}

}  // namespace

VerifierUse VerifierServes(int slot) {
  switch (slot) {
    case 0: return {7, 29};
    case 2: return {5, 29};
    case 4: return {9, 29};
    case 7: return {1, 29};
    case 9: return {3, 29};
    default: return {0, 29};
  }
}

int TrainVerifierCommand(const VerifierArgs& a, const std::vector<facedata::StoredPhoto>& store) {
  const auto t0 = std::chrono::steady_clock::now();
  if (a.slot < 0 || a.slot >= kFdVerifierCount || kFdVerifierBaseSlot[a.slot] >= 0) {
    std::fprintf(stderr, "fd_train: verifier %d is not a base verifier\n", a.slot);
    return 2;
  }
  if (a.tighten != 0) {
    // Only raise a stored table's stage thresholds (fewer windows pass every stage from `tighten_from` on).
    fdtool::VerifierModel m;
    if (a.resume.empty() || !ReadVerifierTable(ReadFile(a.resume), &m)) {
      std::fprintf(stderr, "fd_train: --tighten needs a stored base verifier table (--resume)\n");
      return 2;
    }
    for (size_t k = static_cast<size_t>(std::max(0, a.tighten_from)); k < m.stages.size(); ++k) m.stages[k].threshold += a.tighten;
    const bool ok = WriteVerifierSlot(a.out, a.slot, m);
    std::printf("verifier %d: %zu stages, thresholds from stage %d raised by %d, written to %s\n", a.slot, m.stages.size(),
                a.tighten_from, a.tighten, a.out.c_str());
    return ok ? 0 : 1;
  }
  const VerifierUse use = VerifierServes(a.slot);
  const SlotPose pose = WithExtraRolls(WithLeastYaw(ViewPose(use.view), a.least_yaw), a.positive_rolls);
  char name[64];
  std::snprintf(name, sizeof name, "/view_%02d.bin", use.view);
  const std::vector<uint8_t> view_table = ReadFile(a.views + name);
  {
    LevelBuilder check(64);
    FDViewCascade* c = check.LoadCascade(view_table);
    if (!c) {
      std::fprintf(stderr, "fd_train: no usable view table %s%s\n", a.views.c_str(), name);
      return 1;
    }
    check.ReleaseCascade(&c);
  }
  std::mt19937 rng(a.seed);
  auto load = [&](std::vector<std::string> splits) {
    std::vector<WorkingFace> all;
    for (const PoseSource& src : pose.sources) {
      FaceSelection sel;
      sel.splits = splits;
      sel.roll = src.roll, sel.mirror = src.mirror, sel.min_yaw = src.min_yaw, sel.max_yaw = src.max_yaw, sel.need_yaw = src.need_yaw;
      for (auto& f : LoadFaces(store, a.sources, sel, a.threads)) all.push_back(std::move(f));
    }
    return all;
  };
  const std::vector<WorkingFace> train_faces = load({"train"}), val_faces = load({"val"});
  // The same faces in the other picture conversion (positives and validation only), so that the
  // stages keep the faces of both input paths.
  std::vector<WorkingFace> other_train, other_val;
  if (a.both_pictures) {
    const bool yuyv = ProgramYuyvPictures();
    UseProgramYuyvPictures(!yuyv);
    other_train = load({"train"}), other_val = load({"val"});
    UseProgramYuyvPictures(yuyv);
  }
  const std::vector<WorkingImage> negatives = LoadNegatives(store, a.sources, {"train"}, a.negative_copies, a.threads);
  std::vector<Patch> neg_patches = HitPatches(view_table, Pointers(negatives), use.divisor, a.hits_per_photo, a.threads, a.seed,
                                              nullptr, 1, a.view_stages, a.scale_offsets);
  std::printf("%zu hit patches on %zu face-free pictures\n", neg_patches.size(), negatives.size());
  // The kinds of negative patch, for the stage log's report of what still passes.
  std::vector<std::string> kinds = {"face-free"};
  auto tagged = [&](std::vector<Patch> more, const char* kind) {
    for (Patch& p : more) p.source = static_cast<int>(kinds.size());
    kinds.push_back(kind);
    neg_patches.insert(neg_patches.end(), more.begin(), more.end());
  };
  if (a.full_view_hits > 0) {
    std::vector<Patch> more = HitPatches(view_table, Pointers(negatives), use.divisor, a.full_view_hits, a.threads, a.seed + 6,
                                         nullptr, 1, 0, a.scale_offsets);
    std::printf("%zu hit patches of the whole view on the face-free pictures\n", more.size());
    tagged(std::move(more), "face-free, whole view");
  }
  // The view's hits on quarter-turned faces: the verifier runs on turned readings too. A leaning
  // view's verifier also takes its view's hits on upright faces and faces leaning the other way.
  {
    std::vector<WorkingImage> turned;
    for (double turn : a.turned_rolls) {
      FaceSelection sel;
      sel.splits = {"train"};
      sel.roll = turn;
      sel.limit = a.turned_faces;
      for (auto& f : LoadFaces(store, a.sources, sel, a.threads)) turned.push_back(std::move(f.image));
    }
    // With `turned_hits`, more of them and, like the face-free pictures', by the view's first stages.
    const bool more_turned = a.turned_hits > 0;
    const std::vector<Patch> more = HitPatches(view_table, Pointers(turned), use.divisor, more_turned ? a.turned_hits : 5, a.threads,
                                               a.seed + 1, nullptr, 1, more_turned ? a.view_stages : 0,
                                               more_turned ? a.scale_offsets : 1);
    std::printf("%zu hit patches on %zu turned faces\n", more.size(), turned.size());
    tagged(more, "turned faces");
  }
  if (a.masked_every > 0) {
    std::vector<const WorkingImage*> images;
    std::vector<std::vector<KnownFace>> boxes;
    for (size_t i = 0; i < train_faces.size(); i += static_cast<size_t>(a.masked_every)) {
      const WorkingFace& f = train_faces[i];
      images.push_back(&f.image);
      boxes.push_back({KnownFace{f.cx, f.cy, f.side}});
    }
    const bool more_masked = a.masked_hits > 0;
    const std::vector<Patch> more = HitPatches(view_table, images, use.divisor, more_masked ? a.masked_hits : 5, a.threads, a.seed + 2,
                                               &boxes, pose.frame, more_masked ? a.view_stages : 0, more_masked ? a.scale_offsets : 1);
    std::printf("%zu hit patches on %zu face photos away from the face\n", more.size(), images.size());
    tagged(more, "masked faces");
  }
  // The view's hits on training crops enlarged as fd_eval enlarges small photos, away from the face (shifted or
  // partial boxes on a face filling the photo): upright single crops, or crops of every pose.
  auto enlarged_crop_hits = [&](int limit, bool every_pose, int per_photo, const char* what) {
    FaceSelection sel;
    sel.splits = {"train"};
    sel.limit = limit;
    sel.spread = every_pose;
    sel.upscale_to = 256;
    const std::vector<WorkingFace> crops = LoadFaces(store, a.sources, sel, a.threads);
    std::vector<const WorkingImage*> images;
    std::vector<std::vector<KnownFace>> boxes;
    for (const WorkingFace& f : crops) {
      images.push_back(&f.image);
      boxes.push_back({KnownFace{f.cx, f.cy, f.side}});
    }
    const std::vector<Patch> more = HitPatches(view_table, images, use.divisor, per_photo, a.threads, a.seed + 5, &boxes,
                                               pose.frame, a.view_stages, a.scale_offsets);
    std::printf("%zu hit patches on %zu %s away from the face\n", more.size(), images.size(), what);
    tagged(more, what);
    if (a.full_view_hits > 0) {
      const std::vector<Patch> whole = HitPatches(view_table, images, use.divisor, a.full_view_hits, a.threads, a.seed + 7, &boxes,
                                                  pose.frame, 0, a.scale_offsets);
      std::printf("%zu hit patches of the whole view on them\n", whole.size());
      tagged(whole, every_pose ? "face crops, whole view" : "enlarged crops, whole view");
    }
  };
  if (a.masked_crops > 0) enlarged_crop_hits(a.masked_crops, true, 5, "face crops of every pose");
  if (a.upscaled_faces > 0) enlarged_crop_hits(a.upscaled_faces, false, a.masked_hits > 0 ? a.masked_hits : 5, "enlarged crops");
  if (a.scene_hits > 0) {
    // Whole photos of several faces or a face in a room, upright and turned a quarter each way.
    const std::vector<WorkingScene> scenes = LoadFaceScenes(store, a.sources, {"train"}, true, a.threads);
    std::vector<const WorkingImage*> images;
    std::vector<std::vector<KnownFace>> boxes;
    for (const auto& sc : scenes) {
      images.push_back(&sc.image);
      boxes.emplace_back();
      for (const auto& f : sc.faces) boxes.back().push_back({f.cx, f.cy, f.side});
    }
    const std::vector<Patch> more =
        HitPatches(view_table, images, use.divisor, a.scene_hits, a.threads, a.seed + 4, &boxes, pose.frame, a.view_stages,
                   a.scale_offsets);
    std::printf("%zu hit patches on %zu whole face photos away from their faces\n", more.size(), images.size());
    tagged(more, "scenes");
    if (a.full_view_hits > 0) {
      const std::vector<Patch> whole = HitPatches(view_table, images, use.divisor, a.full_view_hits, a.threads, a.seed + 8, &boxes,
                                                  pose.frame, 0, a.scale_offsets);
      std::printf("%zu hit patches of the whole view on them\n", whole.size());
      tagged(whole, "scenes, whole view");
    }
  }
  if (a.part_patches > 0) {
    std::mt19937 part_rng(a.seed + 3);
    const std::vector<Patch> parts = FacePartPatches(train_faces, pose.frame, use.divisor, a.part_patches, part_rng);
    std::printf("%zu patches around face parts\n", parts.size());
    tagged(parts, "face parts");
  }
  if (a.upright_faces > 0) {
    FaceSelection sel;
    sel.splits = {"train"};
    sel.limit = a.upright_faces;
    sel.spread = true;
    sel.upscale_to = 256;
    const std::vector<WorkingFace> crops = LoadFaces(store, a.sources, sel, a.threads);
    std::mt19937 around_rng(a.seed + 9);
    const std::vector<Patch> around = AroundFacePatches(crops, pose.frame, use.divisor, a.upright_patches, around_rng);
    std::printf("%zu patches around %zu enlarged upright faces\n", around.size(), crops.size());
    tagged(around, "around upright faces");
  }
  std::printf("verifier %d (for view %d, %s): %zu training faces, %zu validation faces, %zu hit patches on face-free photos (%.0f s)\n",
              a.slot, use.view, pose.name.c_str(), train_faces.size(), val_faces.size(), neg_patches.size(), Seconds(t0));
  if (train_faces.empty() || val_faces.empty() || neg_patches.empty()) return 1;

  // Face windows: those framing the face as the view's window does, a few per patch; and the
  // windows of face patches well away from the face as extra negatives.
  std::vector<PatchWindow> pos, val, face_neg;
  const int levels = DriverLevels(a.slot);
  {
    VerifierRunner probe(NormaliserProbe());
    auto collect = [&](const std::vector<Patch>& patches, std::vector<PatchWindow>* out, int per_patch, bool negatives_too) {
      for (const Patch& p : patches) {
        std::vector<std::array<int, 3>> good, bad;
        ForWindows(levels, [&](int x, int y, int level, int w) {
          double off, ratio, iou;
          Compare(p, x, y, w, pose.frame, &off, &ratio, &iou);
          if (off <= 0.06 && ratio >= 1 / 1.15 && ratio <= 1.15) good.push_back({x, y, level});
          else if (iou < 0.35) bad.push_back({x, y, level});
        });
        std::shuffle(good.begin(), good.end(), rng);
        for (int k = 0; k < per_patch && k < static_cast<int>(good.size()); ++k) {
          PatchWindow w = MakeWindow(probe, p, good[k][0], good[k][1], good[k][2]);
          if (w.g != 0) out->push_back(w);
        }
        if (negatives_too && !bad.empty()) {
          const auto& b = bad[rng() % bad.size()];
          PatchWindow w = MakeWindow(probe, p, b[0], b[1], b[2]);
          if (w.g != 0) face_neg.push_back(w);
        }
      }
    };
    collect(FacePatches(train_faces, pose.frame, use.divisor, 1, rng), &pos, a.positives_per_face, true);
    collect(FacePatches(val_faces, pose.frame, use.divisor, 1, rng), &val, a.validation_per_face, false);
    collect(FacePatches(other_train, pose.frame, use.divisor, 1, rng), &pos, a.positives_per_face, false);
    collect(FacePatches(other_val, pose.frame, use.divisor, 1, rng), &val, a.validation_per_face, false);
  }
  std::printf("windows: %zu positives, %zu validation, %zu off-face\n", pos.size(), val.size(), face_neg.size());

  static const int kStages[kFdVerifierCount] = {12, 12, 11, 11, 16, 16, 13, 13, 13, 12, 12};
  const int stages = a.stages > 0 ? a.stages : kStages[a.slot];
  fdtool::VerifierModel model;
  if (!a.resume.empty() && !ReadVerifierTable(ReadFile(a.resume), &model)) {
    std::fprintf(stderr, "fd_train: %s is no stored base verifier table\n", a.resume.c_str());
    return 1;
  }
  if (!model.stages.empty()) std::printf("resuming after %zu stages of %s\n", model.stages.size(), a.resume.c_str());
  auto write_tables = [&]() {
    return WriteVerifierSlot(a.out, a.slot, model);
  };
  for (int k = static_cast<int>(model.stages.size()); k < stages; ++k) {
    const auto ts = std::chrono::steady_clock::now();
    const std::vector<PatchWindow> p = Passing(model, pos), v = Passing(model, val);
    int64_t scanned = 0, passed = 0;
    std::vector<int64_t> kind_scanned(kinds.size(), 0), kind_passed(kinds.size(), 0);
    std::vector<PatchWindow> n = MineWindows(model, neg_patches, pos.size(), a.threads, a.seed + static_cast<uint32_t>(k), &scanned, &passed,
                                             pose.frame, levels, &kind_scanned, &kind_passed);
    for (const auto& w : Passing(model, face_neg))
      if (n.size() < pos.size() * 5 / 4) n.push_back(w);
    std::printf("stage %d: %zu positives, %zu validation pass; hit patches: %lld of %lld windows pass (%.3g); %zu negatives\n", k,
                p.size(), v.size(), static_cast<long long>(passed), static_cast<long long>(scanned),
                scanned ? static_cast<double>(passed) / scanned : 0.0, n.size());
    std::printf("  passing by kind:");
    for (size_t i = 0; i < kinds.size(); ++i)
      std::printf("%s %s %.3g", i ? ";" : "", kinds[i].c_str(), kind_scanned[i] ? static_cast<double>(kind_passed[i]) / kind_scanned[i] : 0.0);
    std::printf("\n");
    std::fflush(stdout);
    if (n.size() < 50) break;
    std::vector<const PatchWindow*> all;
    std::vector<Role> roles;
    for (const auto& w : p) all.push_back(&w), roles.push_back(Role::kPositive);
    for (const auto& w : n) all.push_back(&w), roles.push_back(Role::kNegative);
    for (const auto& w : v) all.push_back(&w), roles.push_back(Role::kValidation);
    std::vector<const PatchWindow*> fit;
    for (size_t i = 0; i < all.size(); i += std::max<size_t>(1, all.size() / 4000)) fit.push_back(all[i]);
    std::vector<fdtool::VerifierWeak> features;
    for (int f = 0; f < a.features; ++f) {
      fdtool::VerifierWeak wf = RandomRectFeature(rng);
      FitRectQuantiser(fit, &wf);
      features.push_back(wf);
    }
    BinMatrix bins;
    ComputeRectBins(all, features, &bins, a.threads);
    StageOptions o;
    o.threads = a.threads;
    o.min_weak = 3;
    o.max_weak = k == 0 ? 6 : k < 3 ? 15 : a.max_weak;
    o.hit_rate = k < 3 ? 0.998 : a.hit;
    o.false_rate = 0.4;
    const TrainedStage st = TrainStage(bins, roles, o);
    model.stages.push_back(ToVerifierStage(st, features));
    if (!EngineAgrees(model, all, StageSums(bins, st))) {
      std::fprintf(stderr, "fd_train: the engine's verifier evaluation differs from the trainer's at stage %d\n", k);
      return 1;
    }
    std::printf("stage %d: %zu learners, threshold %d, validation hit %.4f, negatives passing %.3f (%.0f s, total %.0f s)\n", k,
                st.weak.size(), st.threshold, st.hit_rate, st.false_rate, Seconds(ts), Seconds(t0));
    std::fflush(stdout);
    // The tables so far after every stage: a run stopped early keeps its stages.
    if (!write_tables()) return 1;
  }
  const bool ok = write_tables();
  std::printf("verifier %d: %zu stages written to %s (%.0f s)\n", a.slot, model.stages.size(), a.out.c_str(), Seconds(t0));
  return ok ? 0 : 1;
}

}  // namespace lumetta::train
