// Trains the face detector's tables from the label store and the gathered photos.
//
//   fd_train view --slot N --out DIR [--store FILE] [--sources DIR] [--stages K] [--threads T] [--seed S]
//   fd_train verifier --slot N --views DIR --out DIR [...]
//
// A view cascade is trained for a base slot (its pose and framing in the README beside this
// file) and written as view_NN.bin, with its mirror slot's table derived by the writer's mirror
// function. Every window, normaliser and bin comes from the detector's own code; every written
// stage is reloaded by the engine's loader and its evaluation checked against the trainer's sums.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "boost.h"
#include "fd_pose.h"
#include "fd_table_writer.h"
#include "fd_train_data.h"
#include "fd_verifier_train.h"
#include "store.h"
#include "view_data.h"

namespace lumetta::train {
namespace {

struct Args {
  std::string command, out, views, store = "tools/facedata/labels/store.jsonl.gz", sources = "/work/cache/facedata/sources";
  int slot = 0, stages = 0, threads = 3, features = 3000, positives_per_face = 2, negatives = 0;
  uint32_t seed = 1;
  double hit_early = 0.997, hit = 0.993;  // per stage: stages 0-2, later stages
  std::string resume;                     // a stored table of this slot to add stages to
  double turned_share = 0.25;             // of each stage's negatives, from quarter-turned faces
  int max_weak = 60;
  double score_factor = 1.0;  // with --resume: only scale the stored scores and thresholds
  int turned_faces = 2500;  // per direction
  bool turned_faces_set = false, positives_set = false;
  std::vector<double> turned_rolls = {90.0, -90.0};  // rolls of the faces that give those negatives
  int masked_every = 4;     // face photos with the face masked out: every n-th training face
  bool masked_every_set = false;  // given on the command line
  int part_patches = 0;     // verifier: negative patches around parts of each training face
  int keep = -1;            // with --resume: the stored stages kept (all when negative)
  double min_face_side = 0;  // faces of whole photos below this many pixels are no positives
  int upscaled_faces = 0;   // upright single crops enlarged as small photos are, every window mined
  int upscaled_positives = 0;  // view: more positives (and an eighth as many validation faces) from crops enlarged so
  std::vector<int> photo_turns;  // whole face photos, turned so, mined away from their faces
  int negative_copies = 3;  // each face-free photo as it is and turned a quarter each way; 8: also half a turn and mirrored
  int masked_crops = 0;     // upright face crops of every pose, enlarged as small photos are, mined away from their face
  double mask_iou = 0.3;    // windows overlapping a masked face this much are no negatives
  double least_yaw = 0;     // > 0: a turned slot's least |yaw| instead of its pose's
  std::vector<double> positive_rolls;  // the pose's faces also turned by these degrees, as positives
  bool max_weak_set = false, hit_set = false;
  int hits_per_photo = 60, view_stages = 0, scene_hits = 0, scale_offsets = 1, turned_hits = 0, masked_hits = 0;
  bool both_pictures = false;
  int validation_per_face = 1;  // verifier: the view hits it is mined on
  int upright_faces = 0, upright_patches = 3, full_view_hits = 0;  // verifier of a leaning view
  int tighten = 0, tighten_from = 3;                                // verifier: raise stored stage thresholds
};

// "a,b,c" as numbers; false on anything else.
bool ParseList(const std::string& s, std::vector<double>* out) {
  out->clear();
  size_t i = 0;
  while (i <= s.size()) {
    const size_t j = std::min(s.find(',', i), s.size());
    const std::string item = s.substr(i, j - i);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (item.empty() || end != item.c_str() + item.size()) return false;
    out->push_back(v);
    i = j + 1;
  }
  return !out->empty();
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Window of a face at a jittered scale and shift; false when the level cannot hold it.
bool FaceWindow(LevelBuilder& lb, const WorkingFace& f, double frame, std::mt19937& rng, double scale_jitter,
                double shift, ViewWindow* out) {
  std::uniform_real_distribution<double> u(-1, 1);
  const double ws = f.side / frame * std::exp(u(rng) * std::log(scale_jitter));
  const double s = ws / kFdWindow;
  if (s < 1.0) return false;
  if (!lb.SetWorking(f.image) || !lb.BuildLevel(s)) return false;
  const double r = static_cast<double>(static_cast<float>(f.image.width) / static_cast<float>(lb.level_width()));
  const int x = static_cast<int>(std::lround((f.cx + 0.5) / r - 10 + u(rng) * shift));
  const int y = static_cast<int>(std::lround((f.cy + 0.5) / r - 10 + u(rng) * shift));
  return lb.Window(x, y, out);
}

// Learners a cascade evaluated for an answer (1 all passed, -k stage k failed).
int64_t LearnersUsed(const fdtool::ViewModel& m, int answer) {
  const int last = answer == 1 ? static_cast<int>(m.stages.size()) - 1 : -answer;
  int64_t n = 0;
  for (int k = 0; k <= last && k < static_cast<int>(m.stages.size()); ++k) n += static_cast<int64_t>(m.stages[k].weak.size());
  return n;
}

struct MineResult {
  std::vector<ViewWindow> windows;
  int64_t scanned = 0, passed = 0, learners = 0;  // face-free photos only
  int64_t face_photo_passed = 0;                  // windows of face photos that pass
};

// Windows of the driver's grid at every power-of-1.2 level that pass the whole cascade (every
// window when the model is empty), sampled to at most `cap`. Face photos add their windows
// away from every face (box overlap below `mask_iou`).
MineResult Mine(const fdtool::ViewModel& model, const std::vector<WorkingImage>& negatives,
                const std::vector<MaskedPhoto>& faces, double frame, size_t cap, int threads, uint32_t seed,
                double mask_iou = 0.3) {
  const std::vector<uint8_t> table = model.stages.empty() ? std::vector<uint8_t>{}
                                                           : fdtool::WriteViewTable(model, fdtool::TableForm::kBase);
  const size_t jobs = negatives.size() + faces.size();
  std::atomic<size_t> next{0};
  std::vector<MineResult> parts(static_cast<size_t>(threads));
  auto work = [&](int t) {
    LevelBuilder lb;
    FDViewCascade* c = table.empty() ? nullptr : lb.LoadCascade(table);
    std::mt19937 rng(seed * 977 + static_cast<uint32_t>(t));
    MineResult& res = parts[static_cast<size_t>(t)];
    const size_t my_cap = cap / static_cast<size_t>(threads) + 1;
    int64_t seen = 0;
    for (size_t j = next++; j < jobs; j = next++) {
      const bool face_photo = j >= negatives.size();
      const WorkingImage& im = face_photo ? faces[j - negatives.size()].image : negatives[j];
      if (!lb.SetWorking(im)) continue;
      for (double s = 1.0;; s *= 1.2) {
        if (!lb.BuildLevel(s)) break;
        const int W = lb.level_width(), H = lb.level_height();
        const int step = static_cast<int>(s * 1024) > 3174 ? 1024 : 1536;
        const int y0 = std::max((H * 5 + 50) / 100 - 9, 0);
        for (int yq = y0 * 1024; yq <= (H - 20) * 1024; yq += step) {
          const int y = (yq + 512) >> 10;
          for (int xq = 0; xq <= (W - 20) * 1024; xq += step) {
            const int x = (xq + 512) >> 10;
            if (!lb.OnSkin(x, y)) continue;
            if (face_photo) {
              // The window's box against the faces', in working pixels.
              const double r = static_cast<double>(im.width) / W;
              const double side = 20 * r * frame, cx = (x + 10) * r, cy = (y + 10) * r;
              bool on_face = false;
              for (const MaskedPhoto::Face& f : faces[j - negatives.size()].faces) {
                const double ix = std::max(0.0, std::min(cx + side / 2, f.cx + f.side / 2) - std::max(cx - side / 2, f.cx - f.side / 2));
                const double iy = std::max(0.0, std::min(cy + side / 2, f.cy + f.side / 2) - std::max(cy - side / 2, f.cy - f.side / 2));
                const double inter = ix * iy, uni = side * side + f.side * f.side - inter;
                on_face = on_face || inter / uni >= mask_iou;
              }
              if (on_face) continue;
            }
            const int32_t m = lb.Normaliser(x, y);
            if (m == 0) continue;
            int answer = 1;
            if (c) {
              int32_t score = 0;
              answer = lb.Evaluate(c, x, y, m, &score);
            }
            if (!face_photo) {
              res.scanned++;
              if (c) res.learners += LearnersUsed(model, answer);
            }
            if (answer != 1) continue;
            if (!face_photo) res.passed++;
            else res.face_photo_passed++;
            ++seen;
            size_t slot = res.windows.size();
            if (slot >= my_cap) {
              slot = static_cast<size_t>(rng() % static_cast<uint64_t>(seen));
              if (slot >= my_cap) continue;
            } else {
              res.windows.emplace_back();
            }
            lb.Window(x, y, &res.windows[slot]);
          }
        }
      }
    }
    if (c) lb.ReleaseCascade(&c);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& th : pool) th.join();
  MineResult all;
  for (auto& p : parts) {
    all.scanned += p.scanned, all.passed += p.passed, all.learners += p.learners, all.face_photo_passed += p.face_photo_passed;
    for (auto& w : p.windows) all.windows.push_back(w);
  }
  return all;
}

// The windows of `in` that pass the cascade, through the engine's evaluation.
std::vector<ViewWindow> Passing(const fdtool::ViewModel& model, const std::vector<ViewWindow>& in) {
  if (model.stages.empty()) return in;
  LevelBuilder lb(64);
  FDViewCascade* c = lb.LoadCascade(fdtool::WriteViewTable(model, fdtool::TableForm::kBase));
  std::vector<ViewWindow> out;
  for (const auto& w : in) {
    lb.PlaceWindow(w);
    int32_t score = 0;
    if (lb.Evaluate(c, 0, 0, w.m, &score) == 1) out.push_back(w);
  }
  lb.ReleaseCascade(&c);
  return out;
}

// Checks the engine's answers on `windows` against the trainer's own stage sums.
bool EngineAgrees(const fdtool::ViewModel& model, const std::vector<ViewWindow>& windows) {
  LevelBuilder lb(64);
  FDViewCascade* c = lb.LoadCascade(fdtool::WriteViewTable(model, fdtool::TableForm::kBase));
  if (!c) return false;
  bool agree = true;
  for (const auto& w : windows) {
    int want = 1;
    int64_t acc = 0;
    for (size_t k = 0; k < model.stages.size(); ++k) {
      const int64_t margin = ViewStageSum(model.stages[k], w) - model.stages[k].threshold;
      if (margin < 1) {
        want = -static_cast<int>(k);
        break;
      }
      acc += margin >> 10;
    }
    lb.PlaceWindow(w);
    int32_t score = 0;
    const int got = lb.Evaluate(c, 0, 0, w.m, &score);
    if (got != want || (want == 1 && score != static_cast<int32_t>(acc / static_cast<int64_t>(model.stages.size())))) {
      agree = false;
      break;
    }
  }
  lb.ReleaseCascade(&c);
  return agree;
}

// Stage 0 has three learners and stages 0-2 are the cheap early pass; the later stages decide.
StageOptions OptionsFor(int k, const Args& a) {
  StageOptions o;
  o.threads = a.threads;
  if (k == 0) {
    o.min_weak = o.max_weak = 3;
    o.hit_rate = a.hit_early;
  } else if (k <= 2) {
    o.min_weak = 3;
    o.max_weak = k == 1 ? 8 : 16;
    o.hit_rate = a.hit_early;
    o.false_rate = 0.45;
  } else {
    o.min_weak = 6;
    o.max_weak = a.max_weak;
    o.hit_rate = a.hit;
    o.false_rate = 0.4;
  }
  return o;
}

int TrainView(const Args& a, const std::vector<facedata::StoredPhoto>& store) {
  const auto t0 = std::chrono::steady_clock::now();
  const SlotPose pose = WithExtraRolls(WithLeastYaw(ViewPose(a.slot), a.least_yaw), a.positive_rolls);
  if (pose.mirror_of >= 0) {
    std::fprintf(stderr, "fd_train: slot %d is the mirror of slot %d; train that one\n", a.slot, pose.mirror_of);
    return 2;
  }
  fdtool::ViewModel model;
  if (!a.resume.empty()) {
    std::ifstream in(a.resume, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!ReadViewTable(bytes, &model)) {
      std::fprintf(stderr, "fd_train: %s is no stored base view table\n", a.resume.c_str());
      return 1;
    }
    if (pose.spare) model.stages.pop_back();
    if (a.keep >= 0 && static_cast<size_t>(a.keep) < model.stages.size()) model.stages.resize(static_cast<size_t>(a.keep));
    std::printf("resuming after %zu stages of %s\n", model.stages.size(), a.resume.c_str());
    if (a.score_factor != 1.0) {
      // Scores and thresholds scaled alike: the same windows pass, their cascade scores scaled.
      for (auto& st : model.stages) {
        st.threshold = static_cast<int32_t>(std::lround(st.threshold * a.score_factor));
        for (auto& w : st.weak)
          for (auto& v : w.scores) v = static_cast<int16_t>(std::clamp(std::lround(v * a.score_factor), -32767L, 32767L));
      }
      std::printf("scores scaled by %g\n", a.score_factor);
      return WriteViewSlot(a.out, a.slot, model, pose) ? 0 : 1;
    }
  }
  std::mt19937 rng(a.seed);
  // Faces of the pose, and their mirrors where the pose is its own mirror or the data is two-sided.
  auto load = [&](std::vector<std::string> splits, int limit = 0, int upscale_to = 0) {
    std::vector<WorkingFace> all;
    for (const PoseSource& src : pose.sources) {
      FaceSelection sel;
      sel.splits = splits;
      sel.limit = limit;
      sel.spread = limit > 0;
      sel.upscale_to = upscale_to;
      sel.min_side = a.min_face_side;
      sel.roll = src.roll;
      sel.mirror = src.mirror;
      sel.min_yaw = src.min_yaw;
      sel.max_yaw = src.max_yaw;
      sel.need_yaw = src.need_yaw;
      auto part = LoadFaces(store, a.sources, sel, a.threads);
      for (auto& f : part) all.push_back(std::move(f));
    }
    return all;
  };
  std::vector<WorkingFace> train_faces = load({"train"}), val_faces = load({"val"});
  const std::vector<WorkingImage> negatives = LoadNegatives(store, a.sources, {"train"}, a.negative_copies, a.threads);
  // Faces turned a quarter are no upright faces, and the detector reads every upright view turned
  // both ways: they give a share of each stage's negatives. A leaning view also takes upright
  // faces and faces leaning the other way, every window of them, face included.
  std::vector<WorkingImage> turned;
  for (double turn : a.turned_rolls) {
    FaceSelection sel;
    sel.splits = {"train"};
    sel.roll = turn;
    sel.limit = a.turned_faces;
    for (auto& f : LoadFaces(store, a.sources, sel, a.threads)) turned.push_back(std::move(f.image));
  }
  if (a.upscaled_faces > 0) {
    FaceSelection sel;
    sel.splits = {"train"};
    sel.limit = a.upscaled_faces;
    sel.upscale_to = 256;
    for (auto& f : LoadFaces(store, a.sources, sel, a.threads)) turned.push_back(std::move(f.image));
  }
  std::printf("slot %d (%s): %zu training faces, %zu validation faces, %zu face-free photos, %zu turned faces (%.0f s)\n", a.slot,
              pose.name.c_str(), train_faces.size(), val_faces.size(), negatives.size(), turned.size(), Seconds(t0));
  if (train_faces.empty() || val_faces.empty() || negatives.empty()) return 1;

  std::vector<ViewWindow> pos, val;
  {
    LevelBuilder lb;
    for (const auto& f : train_faces)
      for (int k = 0; k < a.positives_per_face; ++k) {
        ViewWindow w;
        if (FaceWindow(lb, f, pose.frame, rng, pose.scale_jitter, pose.shift, &w)) pos.push_back(w);
      }
    for (const auto& f : val_faces) {
      ViewWindow w;
      if (FaceWindow(lb, f, pose.frame, rng, pose.scale_jitter, pose.shift, &w)) val.push_back(w);
    }
  }
  if (a.upscaled_positives > 0) {
    // The single crops as fd_eval shows them, padded by a quarter and enlarged to 256 pixels: their
    // windows only (the pictures are not mined).
    LevelBuilder lb;
    size_t np = 0, nv = 0;
    for (const auto& f : load({"train"}, a.upscaled_positives, 256))
      for (int k = 0; k < a.positives_per_face; ++k) {
        ViewWindow w;
        if (FaceWindow(lb, f, pose.frame, rng, pose.scale_jitter, pose.shift, &w)) pos.push_back(w), ++np;
      }
    for (const auto& f : load({"val"}, std::max(1, a.upscaled_positives / 8), 256)) {
      ViewWindow w;
      if (FaceWindow(lb, f, pose.frame, rng, pose.scale_jitter, pose.shift, &w)) val.push_back(w), ++nv;
    }
    std::printf("%zu positive and %zu validation windows of enlarged crops\n", np, nv);
  }
  // Face photos with the face masked out: every n-th training face, and the training split's
  // whole face photos in the turns asked for.
  std::vector<MaskedPhoto> masked;
  for (size_t i = 0; i < train_faces.size(); i += static_cast<size_t>(a.masked_every)) {
    const WorkingFace& f = train_faces[i];
    masked.push_back({f.image, {{f.cx, f.cy, f.side}}});
  }
  train_faces.clear();
  if (!a.photo_turns.empty()) {
    std::vector<MaskedPhoto> photos = LoadFacePhotos(store, a.sources, {"train"}, a.photo_turns, a.threads);
    std::printf("%zu whole face photos (all turns) mined away from their faces\n", photos.size());
    for (auto& p : photos) masked.push_back(std::move(p));
  }
  if (a.masked_crops > 0) {
    // Faces of other poses (frontal ones above all) framed off-centre are no faces of this view.
    FaceSelection sel;
    sel.splits = {"train"};
    sel.limit = a.masked_crops;
    sel.spread = true;
    sel.upscale_to = 256;
    std::vector<WorkingFace> crops = LoadFaces(store, a.sources, sel, a.threads);
    std::printf("%zu face crops of every pose mined away from their face\n", crops.size());
    for (auto& f : crops) masked.push_back({std::move(f.image), {{f.cx, f.cy, f.side}}});
  }
  std::printf("windows: %zu positives, %zu validation\n", pos.size(), val.size());

  const int stages = a.stages > 0 ? a.stages : pose.stages;
  const size_t neg_target = a.negatives > 0 ? static_cast<size_t>(a.negatives) : pos.size();
  for (int k = static_cast<int>(model.stages.size()); k < stages; ++k) {
    const auto ts = std::chrono::steady_clock::now();
    const std::vector<ViewWindow> p = Passing(model, pos), v = Passing(model, val);
    const auto turned_target = static_cast<size_t>(static_cast<double>(neg_target) * a.turned_share);
    MineResult mined = Mine(model, negatives, masked, pose.frame, neg_target - turned_target, a.threads, a.seed + static_cast<uint32_t>(k),
                            a.mask_iou);
    const MineResult mined_turned = Mine(model, turned, {}, pose.frame, turned_target, a.threads, a.seed + 7919u * static_cast<uint32_t>(k + 1));
    mined.windows.insert(mined.windows.end(), mined_turned.windows.begin(), mined_turned.windows.end());
    std::printf("stage %d: %zu positives, %zu validation pass; background: %lld of %lld windows pass (%.3g), %.2f learners a window; "
                "face photos: %lld pass; turned faces: %lld of %lld pass; %zu negatives mined\n",
                k, p.size(), v.size(), static_cast<long long>(mined.passed), static_cast<long long>(mined.scanned),
                mined.scanned ? static_cast<double>(mined.passed) / mined.scanned : 0.0,
                mined.scanned ? static_cast<double>(mined.learners) / mined.scanned : 0.0, static_cast<long long>(mined.face_photo_passed),
                static_cast<long long>(mined_turned.passed), static_cast<long long>(mined_turned.scanned), mined.windows.size());
    std::fflush(stdout);
    if (mined.windows.size() < 50) break;

    std::vector<const ViewWindow*> all;
    std::vector<Role> roles;
    for (const auto& w : p) all.push_back(&w), roles.push_back(Role::kPositive);
    for (const auto& w : mined.windows) all.push_back(&w), roles.push_back(Role::kNegative);
    for (const auto& w : v) all.push_back(&w), roles.push_back(Role::kValidation);
    std::vector<const ViewWindow*> fit;
    for (size_t i = 0; i < all.size(); i += std::max<size_t>(1, all.size() / 6000)) fit.push_back(all[i]);
    std::vector<PointFeature> features;
    for (int f = 0; f < a.features; ++f) {
      PointFeature pf = RandomFeature(rng);
      FitQuantiser(fit, &pf);
      features.push_back(pf);
    }
    BinMatrix bins;
    ComputeBins(all, features, &bins, a.threads);
    const TrainedStage st = TrainStage(bins, roles, OptionsFor(k, a));
    model.stages.push_back(ToViewStage(st, features));
    if (!EngineAgrees(model, v) || !EngineAgrees(model, std::vector<ViewWindow>(mined.windows.begin(),
                                                                               mined.windows.begin() + std::min<size_t>(2000, mined.windows.size())))) {
      std::fprintf(stderr, "fd_train: the engine's evaluation differs from the trainer's at stage %d\n", k);
      return 1;
    }
    std::printf("stage %d: %zu learners, threshold %d, validation hit %.4f, negatives passing %.3f (%.0f s, total %.0f s)\n", k,
                st.weak.size(), st.threshold, st.hit_rate, st.false_rate, Seconds(ts), Seconds(t0));
    std::fflush(stdout);
    WriteViewSlot(a.out, a.slot, model, pose);
  }
  WriteViewSlot(a.out, a.slot, model, pose);
  // Cascade scores of the validation faces that pass (the final phase takes a lone candidate
  // from a score of 101).
  std::vector<int32_t> scores;
  if (!model.stages.empty()) {
    LevelBuilder lb(64);
    FDViewCascade* c = lb.LoadCascade(fdtool::WriteViewTable(model, fdtool::TableForm::kBase));
    for (const auto& w : val) {
      lb.PlaceWindow(w);
      int32_t score = 0;
      if (lb.Evaluate(c, 0, 0, w.m, &score) == 1) scores.push_back(score);
    }
    lb.ReleaseCascade(&c);
  }
  std::sort(scores.begin(), scores.end());
  if (!scores.empty())
    std::printf("validation faces passing: %zu of %zu, score 10th percentile %d, median %d, 90th %d\n", scores.size(), val.size(),
                scores[scores.size() / 10], scores[scores.size() / 2], scores[scores.size() * 9 / 10]);
  std::printf("slot %d: %zu stages written to %s (%.0f s)\n", a.slot, model.stages.size(), a.out.c_str(), Seconds(t0));
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: fd_train view --slot N --out DIR [--store FILE] [--sources DIR] [--stages K] [--threads T]\n"
               "                [--features F] [--negatives N] [--masked-every N] [--seed S] [--turned-rolls 90,-90]\n"
               "                [--turned-faces N] [--resume TABLE [--keep K]] [--face-photo-turns 0,90,-90]\n"
               "                [--upscaled-faces N] [--upscaled-positives N] [--masked-crops N] [--mask-iou F] [--negative-copies 3|8]\n"
               "                [--least-yaw D] [--positive-rolls 14,-14] [--min-face-side N]\n"
               "       fd_train view --slot N --resume TABLE --scale-scores F --out DIR\n"
               "       fd_train verifier --slot N --views DIR --out DIR [--store FILE] [--sources DIR] [--threads T]\n"
               "                [--stages K] [--resume DIR/verifier_NN.bin] [--positives P] [--masked-every N]\n"
               "                [--part-patches N] [--turned-rolls 90,-90] [--turned-faces N] [--yuyv 1]\n"
               "                [--hits-per-photo N] [--view-stages K] [--scene-hits N] [--scale-offsets N]\n"
               "                [--max-weak N] [--hit H] [--both-pictures 1] [--validation N] [--least-yaw D]\n"
               "                [--masked-crops N] [--negative-copies 3|8] [--turned-hits N] [--masked-hits N] [--upscaled-faces N]\n"
               "                [--upright-faces N [--upright-patches K]] [--full-view-hits N] [--positive-rolls 14,-14]\n"
               "       fd_train verifier --slot N --resume TABLE --tighten D [--tighten-from K] --out DIR\n");
  return 2;
}

}  // namespace
}  // namespace lumetta::train

int main(int argc, char** argv) {
  using namespace lumetta::train;
  if (argc < 2) return Usage();
  Args a;
  a.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (k == "--slot") a.slot = std::atoi(v.c_str());
    else if (k == "--out") a.out = v;
    else if (k == "--views") a.views = v;
    else if (k == "--store") a.store = v;
    else if (k == "--sources") a.sources = v;
    else if (k == "--stages") a.stages = std::atoi(v.c_str());
    else if (k == "--threads") a.threads = std::clamp(std::atoi(v.c_str()), 1, 6);
    else if (k == "--features") a.features = std::atoi(v.c_str());
    else if (k == "--positives") a.positives_per_face = std::max(1, std::atoi(v.c_str())), a.positives_set = true;
    else if (k == "--negatives") a.negatives = std::atoi(v.c_str());
    else if (k == "--resume") a.resume = v;
    else if (k == "--turned-faces") a.turned_faces = std::atoi(v.c_str()), a.turned_faces_set = true;
    else if (k == "--turned-share") a.turned_share = std::atof(v.c_str());
    else if (k == "--turned-rolls") {
      if (!ParseList(v, &a.turned_rolls)) return Usage();
    }
    else if (k == "--hit") a.hit = std::atof(v.c_str()), a.hit_set = true;
    else if (k == "--hit-early") a.hit_early = std::atof(v.c_str());
    else if (k == "--max-weak") a.max_weak = std::max(3, std::atoi(v.c_str())), a.max_weak_set = true;
    else if (k == "--hits-per-photo") a.hits_per_photo = std::max(1, std::atoi(v.c_str()));
    else if (k == "--view-stages") a.view_stages = std::max(0, std::atoi(v.c_str()));
    else if (k == "--scene-hits") a.scene_hits = std::max(0, std::atoi(v.c_str()));
    else if (k == "--turned-hits") a.turned_hits = std::max(0, std::atoi(v.c_str()));
    else if (k == "--masked-hits") a.masked_hits = std::max(0, std::atoi(v.c_str()));
    else if (k == "--scale-offsets") a.scale_offsets = std::clamp(std::atoi(v.c_str()), 1, 8);
    else if (k == "--scale-scores") a.score_factor = std::atof(v.c_str());
    else if (k == "--masked-every") a.masked_every = std::max(1, std::atoi(v.c_str())), a.masked_every_set = true;
    else if (k == "--part-patches") a.part_patches = std::max(0, std::atoi(v.c_str()));
    else if (k == "--upscaled-faces") a.upscaled_faces = std::atoi(v.c_str());
    else if (k == "--upscaled-positives") a.upscaled_positives = std::max(0, std::atoi(v.c_str()));
    else if (k == "--least-yaw") a.least_yaw = std::max(0.0, std::atof(v.c_str()));
    else if (k == "--positive-rolls") {
      if (!ParseList(v, &a.positive_rolls)) return Usage();
    }
    else if (k == "--upright-faces") a.upright_faces = std::max(0, std::atoi(v.c_str()));
    else if (k == "--upright-patches") a.upright_patches = std::max(1, std::atoi(v.c_str()));
    else if (k == "--tighten") a.tighten = std::atoi(v.c_str());
    else if (k == "--tighten-from") a.tighten_from = std::max(0, std::atoi(v.c_str()));
    else if (k == "--full-view-hits") a.full_view_hits = std::max(0, std::atoi(v.c_str()));
    else if (k == "--masked-crops") a.masked_crops = std::max(0, std::atoi(v.c_str()));
    else if (k == "--negative-copies") a.negative_copies = std::atoi(v.c_str()) >= 8 ? 8 : 3;
    else if (k == "--mask-iou") a.mask_iou = std::clamp(std::atof(v.c_str()), 0.05, 0.95);
    else if (k == "--keep") a.keep = std::atoi(v.c_str());
    else if (k == "--min-face-side") a.min_face_side = std::max(0.0, std::atof(v.c_str()));
    else if (k == "--face-photo-turns") {
      std::vector<double> t;
      if (!ParseList(v, &t)) return Usage();
      a.photo_turns.assign(t.begin(), t.end());
    }
    else if (k == "--seed") a.seed = static_cast<uint32_t>(std::atoi(v.c_str()));
    else if (k == "--yuyv") UseProgramYuyvPictures(std::atoi(v.c_str()) != 0);
    else if (k == "--validation") a.validation_per_face = std::clamp(std::atoi(v.c_str()), 1, 8);
    else if (k == "--both-pictures") a.both_pictures = std::atoi(v.c_str()) != 0;
    else return Usage();
  }
  if (a.out.empty()) return Usage();
  std::vector<lumetta::facedata::StoredPhoto> store;
  std::string error;
  if (!lumetta::facedata::ReadStore(a.store, &store, &error)) {
    std::fprintf(stderr, "fd_train: %s\n", error.c_str());
    return 1;
  }
  if (a.command == "view") return TrainView(a, store);
  if (a.command == "verifier") {
    VerifierArgs v;
    v.slot = a.slot, v.views = a.views, v.out = a.out, v.sources = a.sources, v.threads = a.threads, v.seed = a.seed;
    v.stages = a.stages;
    v.turned_rolls = a.turned_rolls;
    if (a.turned_faces_set) v.turned_faces = a.turned_faces;
    if (a.positives_set) v.positives_per_face = a.positives_per_face;
    v.resume = a.resume;
    v.masked_every = a.masked_every_set ? a.masked_every : 0;
    v.part_patches = a.part_patches;
    v.hits_per_photo = a.hits_per_photo, v.view_stages = a.view_stages, v.scene_hits = a.scene_hits;
    v.scale_offsets = a.scale_offsets, v.both_pictures = a.both_pictures, v.validation_per_face = a.validation_per_face;
    v.turned_hits = a.turned_hits, v.masked_hits = a.masked_hits, v.upscaled_faces = a.upscaled_faces;
    if (a.max_weak_set) v.max_weak = a.max_weak;
    if (a.hit_set) v.hit = a.hit;
    v.least_yaw = a.least_yaw;
    v.positive_rolls = a.positive_rolls;
    v.masked_crops = a.masked_crops;
    v.negative_copies = a.negative_copies;
    v.upright_faces = a.upright_faces, v.upright_patches = a.upright_patches, v.full_view_hits = a.full_view_hits;
    v.tighten = a.tighten, v.tighten_from = a.tighten_from;
    return TrainVerifierCommand(v, store);
  }
  return Usage();
}
