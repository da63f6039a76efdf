// Trains the smile classifier's cascades on GENKI crops, computing every window, bin and stage
// score through the classifier's own code, and measures whole-face decisions of SD_Process.
//   sd_train train FACES.txt A|B OUT.bin [SEED [points|all|hybrid [name=value ...]]]
//   sd_train calibrate FACES.txt A.bin B.bin [MAX_FALSE [MAX_CHANGE]]   (moves the smile stages' thresholds in place)
//   sd_train test FACES.txt A.bin B.bin [val|test]
//   sd_train calibrate-one FACES.txt A.bin B.bin X.bin first|f MODE MAX_FALSE [MAX_CHANGE]   (C-F, in place)
//   sd_train test-mode FACES.txt A.bin MODE FIRST.bin|builtin|placeholder [F.bin]   (another mode, test split)
//   sd_train val-mode FACES.txt A.bin MODE FIRST.bin|builtin|placeholder [F.bin]   (the same, calibration faces)
//   sd_train probe FACES.txt A|B [CANDIDATES [ROUNDS [points]]]   (no cascade: a diagnosis)
// FACES.txt comes from sd_faces.py. Mouth windows come only from crops with their own points
// unless `all` is given (`hybrid`: all, but only own-point ones in the mouth-finding stages).
// Boosting runs on SD_THREADS threads (1 by default), the calibration's measuring on up to 4.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "imageio.h"
#include "mmem.h"
#include "sd_photo_data.h"
#include "sd_train_data.h"

using namespace lumetta::train;
using namespace lumetta::train::smile;

namespace {

struct Face {
  std::string path, split, source;
  int smile = 0;
  double yaw = 0, bl = 0, bt = 0, bs = 0, mx = 0, my = 0, mw = 0;
  int points = 1;  // the mouth comes from the crop's own labelled points (else the median mouth)
  std::vector<uint8_t> grey;  // 64 x 64
  // Photo faces (a list with its cuts file): the program's cuts at face sizes, and their tags
  // (sd_prepare: draw * 4 + mirror * 2 + jitter); the first unjittered one makes the decision.
  std::vector<CutFace> sets;
  std::vector<int32_t> tags;
};

constexpr int kCrop = 64, kPad = 48, kSide = kCrop + 2 * kPad;

// Boosting's threads: SD_THREADS, 1 to 8 (1 when unset).
int TrainThreads() {
  static const int n = [] {
    const char *v = std::getenv("SD_THREADS");
    return v ? std::clamp(std::atoi(v), 1, 8) : 1;
  }();
  return n;
}

// Photo faces: sd_photo_faces.py's list and sd_prepare's cuts; faces without a found cut are left out.
std::vector<Face> ReadPhotoFaces(const std::string &list, const std::string &cuts) {
  std::vector<Face> all;
  std::ifstream in(list);
  std::string line, person;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Face f;
    if (!(s >> f.path >> f.smile >> f.split >> person >> f.bl >> f.bt >> f.bs >> f.mx >> f.my >> f.mw >> f.points >>
          f.source >> f.yaw))
      f.path.clear();
    all.push_back(std::move(f));
  }
  std::FILE *c = std::fopen(cuts.c_str(), "rb");
  if (!c) return {};
  int32_t face = 0, tag = 0;
  CutFace cf;
  while (ReadCutFace(c, &face, &tag, &cf))
    if (face >= 0 && face < static_cast<int32_t>(all.size())) {
      Face &f = all[static_cast<size_t>(face)];
      // The unjittered found box of the first draw leads.
      const bool lead = (tag & 1) == 0 && (f.tags.empty() || (f.tags[0] & 1));
      f.sets.insert(lead ? f.sets.begin() : f.sets.end(), cf);
      f.tags.insert(lead ? f.tags.begin() : f.tags.end(), tag);
    }
  std::fclose(c);
  std::vector<Face> faces;
  for (Face &f : all)
    if (!f.path.empty() && !f.sets.empty() && (f.tags[0] & 1) == 0) faces.push_back(std::move(f));
  return faces;
}

std::vector<Face> ReadFaces(const std::string &arg) {
  const size_t comma = arg.find(',');
  if (comma != std::string::npos) return ReadPhotoFaces(arg.substr(0, comma), arg.substr(comma + 1));
  const std::string &list = arg;
  std::vector<Face> faces;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Face f;
    if (!(s >> f.path >> f.smile >> f.yaw >> f.split >> f.bl >> f.bt >> f.bs >> f.mx >> f.my >> f.mw)) continue;
    if (!(s >> f.points)) f.points = 1;
    auto img = imageio::ReadImage(f.path, imageio::PixelLayout::RGB);
    if (!img.ok() || img.value.width() != kCrop || img.value.height() != kCrop) continue;
    f.grey.resize(kCrop * kCrop);
    for (int y = 0; y < kCrop; ++y)
      for (int x = 0; x < kCrop; ++x) {
        const uint8_t *p = img.value.row(y) + 3 * x;
        f.grey[y * kCrop + x] = static_cast<uint8_t>((p[0] * 4899 + p[1] * 9617 + p[2] * 1868 + 8192) >> 14);
      }
    faces.push_back(std::move(f));
  }
  return faces;
}

// The crop padded by edge replication into a YUYV image (mirrored when asked).
std::vector<uint8_t> Yuyv(const Face &f, bool mirror) {
  std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 2, 128);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      int sx = std::clamp(x - kPad, 0, kCrop - 1), sy = std::clamp(y - kPad, 0, kCrop - 1);
      if (mirror) sx = kCrop - 1 - sx;
      out[(static_cast<size_t>(y) * kSide + x) * 2] = f.grey[sy * kCrop + sx];
    }
  return out;
}

EngineImage Image(std::vector<uint8_t> &yuyv) {
  EngineImage im{};
  im.format = 0x501, im.width = kSide, im.height = kSide, im.planes[0] = yuyv.data(), im.pitches[0] = kSide * 2;
  return im;
}

SDRect Box(double l, double t, double s) {
  const int32_t L = static_cast<int32_t>(std::lround(l + kPad)), T = static_cast<int32_t>(std::lround(t + kPad));
  const int32_t S = static_cast<int32_t>(std::lround(s));
  return SDRect{std::max(L, 0), std::max(T, 0), std::min(L + S, kSide - 1), std::min(T + S, kSide - 1)};
}

struct Score {
  int tp = 0, fn = 0, tn = 0, fp = 0;
  int changed = 0, sized = 0;  // faces whose answer changes with the size, of those seen at two or more
  double ChangeRate() const { return double(changed) / std::max(1, sized); }
  SettingFigures Figures() const { return {Balanced(), FalseRate(), ChangeRate()}; }
  double Accuracy() const { return double(tp + tn) / std::max(1, tp + fn + tn + fp); }
  double Recall() const { return double(tp) / std::max(1, tp + fn); }
  double FalseRate() const { return double(fp) / std::max(1, tn + fp); }
  double Balanced() const { return (Recall() + 1 - FalseRate()) / 2; }
};

struct Sample {
  Window w;
  uint8_t kind;  // 0 positive, 1 neutral mouth, 2 elsewhere
  bool validation;
  int face;  // index into the face list
  bool sure;  // from a crop with its own points
};

struct CollectOptions {
  bool model_a = false;
  std::string split = "train";
  int mirrors = 2, jitters = 2;
  // Sampled share of smiling mouth windows, of neutral ones and of the others.
  double keep_near = 0.08, keep_neutral = 0.08, keep_far = 0.01;
  bool points_only = false;                   // mouth windows only of crops with their own points
  bool jitter = true;
  // Windows of a neutral face between the mouth's and the clearly elsewhere ones are neutral
  // negatives too: no window of a face without a smile may find one.
  bool neutral_between = false;
};

// Windows of every scale of the patches of the faces of a split, labelled against the mouth.
// Photo faces take their stored cuts (all of them, or the leading one without jitter).
std::vector<Sample> Collect(const std::vector<Face> &faces, const CollectOptions &o, std::mt19937 &rng) {
  std::vector<Sample> out;
  std::uniform_real_distribution<double> U(-1, 1), P(0, 1);
  const double rho = o.model_a ? 1.45 : 1.15;
  const double J = o.jitter ? 1.0 : 0.0;
  std::vector<uint8_t> patch(48 * 40), scaled(48 * 40);
  for (size_t fi = 0; fi < faces.size(); ++fi) {
    const Face &f = faces[fi];
    if (f.split != o.split) continue;
    const bool validation = fi % 5 == 0;
    const bool sure = f.points || !o.points_only;
    // The windows of one cut, the mouth at (mx, my), mw wide, in the pixels of the image cut.
    const auto windows = [&](const uint8_t *cut_patch, const SdCut &cut, double mx, double my, double mw) {
      double px = (mx - cut.rect.x) * 48.0 / cut.rect.width;
      if (cut.mirror) px = 48.0 - px;
      const double py = (my - cut.rect.y) * 38.0 / cut.rect.height;
      const double pw = rho * mw * 48.0 / cut.rect.width;
      const MxRect want{static_cast<int32_t>(px - pw / 2), static_cast<int32_t>(py - 0.35 * pw),
                        static_cast<int32_t>(pw), static_cast<int32_t>(0.7 * pw)};
      for (int k = 4; k >= 0; --k) {
        const SdScaleGrid g = sdScaleGrid(k);
        const int32_t Wk = g.width, Hk = g.height, nx = g.nx, ny = g.ny;
        const uint8_t *img = cut_patch;
        if (k > 0) {
          mxResizeBilinear8(scaled.data(), 48, g.step, 48, cut_patch, Wk, Hk, 48, 38);
          img = scaled.data();
        }
        const int32_t S = sdScale(k);
        for (int32_t y = 0; y < ny; ++y)
          for (int32_t x = 0; x < nx; ++x) {
            const MxRect r = sdWindowRect(S, x, y);
            const int role = WindowRole(r, want, f.smile != 0, sure, o.neutral_between);
            if (role < 0) continue;
            const auto kind = static_cast<uint8_t>(role);
            if (P(rng) >= (kind == 2 ? o.keep_far : kind == 1 ? o.keep_neutral : o.keep_near)) continue;
            Sample smp;
            for (int j = 0; j < kSdWindowH; ++j) std::memcpy(&smp.w[j * kSdWindowW], img + (y + j) * 48 + x, kSdWindowW);
            if (WindowNorm(smp.w) < 1) continue;
            smp.kind = kind, smp.validation = validation, smp.face = static_cast<int>(fi), smp.sure = f.points != 0;
            out.push_back(smp);
          }
      }
    };
    const std::vector<int> passes = o.model_a ? std::vector<int>{2, 3} : std::vector<int>{0};
    if (!f.sets.empty()) {
      for (size_t si = 0; si < (o.jitter ? f.sets.size() : 1); ++si)
        for (int pass : passes) {
          const PassCut &pc = f.sets[si].cuts[pass == 0 ? 0 : pass - 1];
          if (pc.usable) windows(pc.patch.data(), pc.cut, f.sets[si].mx, f.sets[si].my, f.sets[si].mw);
        }
      continue;
    }
    for (int mirror = 0; mirror < o.mirrors; ++mirror)
      for (int jitter = 0; jitter < o.jitters; ++jitter) {
        std::vector<uint8_t> yuyv = Yuyv(f, mirror);
        EngineImage im = Image(yuyv);
        const double s = f.bs * (1 + 0.1 * J * U(rng));
        const double cx = (mirror ? kCrop - 1 - (f.bl + f.bs / 2) : f.bl + f.bs / 2) + 0.05 * J * f.bs * U(rng);
        const double cy = f.bt + f.bs / 2 + 0.05 * J * f.bs * U(rng);
        const SDRect box = Box(cx - s / 2, cy - s / 2, s);
        const double mx = (mirror ? kCrop - 1 - f.mx : f.mx) + kPad, my = f.my + kPad;
        for (int pass : passes) {
          SdCut cut;
          if (sdCutForPass(patch.data(), &im, box, 1, pass, &cut)) windows(patch.data(), cut, mx, my, f.mw);
        }
      }
  }
  return out;
}

// Candidate features with quantisers from the value spread over the samples.
void Candidates(int count, const std::vector<const Sample *> &samples, std::mt19937 &rng, std::vector<Feature> *feats,
                std::vector<sdtables::Weak> *weak) {
  while (static_cast<int>(weak->size()) < count) {
    Feature f = RandomFeature(rng);
    std::vector<double> u;
    for (int i = 0; i < 3000; ++i) {
      const Sample *s = samples[std::uniform_int_distribution<size_t>(0, samples.size() - 1)(rng)];
      u.push_back(static_cast<double>(FeatureValue(f, s->w)) / WindowNorm(s->w));
    }
    int32_t off = 0, sc = 0;
    if (!Quantiser(u, &off, &sc)) continue;
    weak->push_back(MakeWeak(f, off, sc, {}));
    feats->push_back(f);
  }
}

// Engine bins of every sample for every candidate.
bool Bins(const std::vector<sdtables::Weak> &weak, const std::vector<const Sample *> &samples, BinMatrix *m) {
  WindowEval probe;
  if (!probe.LoadProbes(weak)) return false;
  const int n = static_cast<int>(weak.size());
  m->Resize(n, static_cast<int>(samples.size()), 48);
  for (size_t i = 0; i < samples.size(); ++i) {
    probe.SetWindow(samples[i]->w);
    for (int j = 0; j < n; ++j) m->row(j)[i] = static_cast<uint8_t>(probe.ProbeBin(j));
  }
  return true;
}

// Diagnosis without a cascade: one boosted classifier of smiling against neutral mouth windows
// at the labelled mouth (no search, no cluster rule); a face's score is the mean over its mouth
// windows, thresholded at the value best on the validation crops, then measured on the test crops.
int Probe(const std::vector<Face> &faces, bool model_a, int candidates, int rounds, bool points_only) {
  std::mt19937 rng(7);
  CollectOptions o;
  o.model_a = model_a, o.points_only = points_only, o.keep_far = 0, o.keep_near = o.keep_neutral = 0.25;
  std::vector<Sample> train = Collect(faces, o, rng);
  CollectOptions t = o;
  t.mirrors = 1, t.jitters = 1, t.jitter = false, t.keep_near = t.keep_neutral = 1, t.points_only = false;
  t.split = "val";
  std::vector<Sample> val = Collect(faces, t, rng);
  t.split = "test";
  std::vector<Sample> test = Collect(faces, t, rng);
  std::vector<const Sample *> samples;
  std::vector<Role> roles;
  for (const Sample &s : train) samples.push_back(&s), roles.push_back(s.kind == 0 ? Role::kPositive : Role::kNegative);
  const size_t trained = samples.size();
  for (const Sample &s : val) samples.push_back(&s), roles.push_back(Role::kValidation);
  for (const Sample &s : test) samples.push_back(&s), roles.push_back(Role::kValidation);
  std::printf("probe: %zu training windows, %zu validation, %zu test\n", trained, val.size(), test.size());
  std::vector<Feature> feats;
  std::vector<sdtables::Weak> weak;
  Candidates(candidates, samples, rng, &feats, &weak);
  BinMatrix m;
  if (!Bins(weak, samples, &m)) return 1;
  StageOptions so;
  so.min_weak = rounds, so.max_weak = rounds, so.hit_rate = 0.5, so.false_rate = -1;
  so.score_scale = 7000, so.limit = 4.2, so.eps = 1e-4, so.threads = TrainThreads();
  std::vector<double> weights = BalancedWeights(roles);
  std::vector<int64_t> sums(samples.size(), 0);
  for (int r = 1; r <= rounds; ++r) {
    LutLearner l = BestLut(m, roles, weights, so.eps, so.limit, so.threads);
    if (l.feature < 0) break;
    std::vector<int16_t> table = ScoreTable(l, so.score_scale);
    const uint8_t *bins = m.row(l.feature);
    for (size_t i = 0; i < samples.size(); ++i) sums[i] += table[bins[i]];
    UpdateWeights(bins, table, so.score_scale, roles, &weights);
    if (r % 25 && r != rounds && r != 10) continue;
    // Face means over the mouth windows.
    std::vector<double> mean(faces.size(), 0);
    std::vector<int> count(faces.size(), 0);
    size_t wtp = 0, wn = 0;
    for (size_t i = trained; i < samples.size(); ++i) {
      mean[samples[i]->face] += static_cast<double>(sums[i]), count[samples[i]->face]++;
      wn++, wtp += (sums[i] > 0) == (samples[i]->kind == 0);
    }
    auto face_acc = [&](const std::string &split, double thr, int points) {
      Score sc;
      for (size_t fi = 0; fi < faces.size(); ++fi) {
        const Face &f = faces[fi];
        if (f.split != split || (points >= 0 && f.points != points)) continue;
        const bool v = count[fi] > 0 && mean[fi] / count[fi] > thr;
        if (f.smile) (v ? sc.tp : sc.fn)++;
        else (v ? sc.fp : sc.tn)++;
      }
      return sc;
    };
    double best = -1, best_t = 0;
    for (double thr = -60000; thr <= 60000; thr += 500) {
      const double b = face_acc("val", thr, -1).Balanced();
      if (b > best) best = b, best_t = thr;
    }
    // Also at the threshold of best balanced accuracy with at most 3 % false smiles on the validation crops.
    double best3 = -1, best3_t = 0;
    for (double thr = -60000; thr <= 60000; thr += 250) {
      const Score v = face_acc("val", thr, -1);
      if (v.FalseRate() <= 0.03 && v.Balanced() > best3) best3 = v.Balanced(), best3_t = thr;
    }
    const Score low = face_acc("test", best3_t, -1);
    std::printf("rounds %3d, at most 3 %% false smiles on validation: test faces acc %.3f recall %.3f false %.3f\n", r,
                low.Accuracy(), low.Recall(), low.FalseRate());
    const Score all = face_acc("test", best_t, -1), pts = face_acc("test", best_t, 1), med = face_acc("test", best_t, 0);
    std::printf("rounds %3d: windows right %.3f; test faces acc %.3f recall %.3f false %.3f | own points %.3f (%d) | "
                "median mouth %.3f (%d); threshold %.0f (val balanced %.3f)\n",
                r, double(wtp) / std::max<size_t>(1, wn), all.Accuracy(), all.Recall(), all.FalseRate(),
                pts.Accuracy(), pts.tp + pts.fn + pts.tn + pts.fp, med.Accuracy(), med.tp + med.fn + med.tn + med.fp,
                best_t, best);
    std::fflush(stdout);
  }
  return 0;
}

// Stage schedule: the first stages find the mouth (negatives: windows elsewhere only, nearly
// every mouth window kept); the later ones tell smiling from neutral mouths at the same place,
// with more learners and a lower hit rate, as a face needs only a cluster of hits.
struct Schedule {
  int stages, locate;
  double locate_hit = 0.995, smile_hit = 0.97;
  int locate_weak = 40, smile_weak = 60, locate_candidates = 1000, smile_candidates = 1500;
  size_t positives = 12000;  // positive windows a stage at most (negatives twice as many)
};

// points_only 2: mouth windows of every crop, but the mouth-finding stages use only those of
// crops with their own points.
int Train(const std::vector<Face> &faces, bool model_a, const std::string &out_path, unsigned seed, int points_only,
          const std::vector<std::string> &settings) {
  std::mt19937 rng(seed);
  CollectOptions co;
  co.model_a = model_a, co.keep_neutral = 0.3, co.keep_far = 0.04, co.points_only = points_only == 1;
  Schedule plan{model_a ? 12 : 10, model_a ? 4 : 3};
  // Settings name=value change the recipe.
  for (const std::string &kv : settings) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) return 2;
    const std::string k = kv.substr(0, eq);
    const double v = std::stod(kv.substr(eq + 1));
    if (k == "stages") plan.stages = static_cast<int>(v);
    else if (k == "locate") plan.locate = static_cast<int>(v);
    else if (k == "locate_hit") plan.locate_hit = v;
    else if (k == "smile_hit") plan.smile_hit = v;
    else if (k == "smile_weak") plan.smile_weak = static_cast<int>(v);
    else if (k == "locate_weak") plan.locate_weak = static_cast<int>(v);
    else if (k == "smile_candidates") plan.smile_candidates = static_cast<int>(v);
    else if (k == "positives") plan.positives = static_cast<size_t>(v);
    else if (k == "jitters") co.jitters = static_cast<int>(v);
    else if (k == "neutral") co.keep_neutral = v;
    else if (k == "far") co.keep_far = v;
    else if (k == "between") co.neutral_between = v != 0;
    else return 2;
  }
  std::vector<Sample> all = Collect(faces, co, rng);
  std::vector<const Sample *> pos, val, neg;
  size_t na = 0;
  for (const Sample &s : all) {
    if (s.kind == 0) (s.validation ? val : pos).push_back(&s);
    else if (!s.validation) neg.push_back(&s), na += s.kind == 1;
  }
  std::printf("windows: %zu positive, %zu validation, %zu negative (%zu neutral mouths)\n", pos.size(), val.size(),
              neg.size(), na);
  std::vector<sdtables::Stage> done;
  WindowEval cascade;
  for (int k = 0; k < plan.stages; ++k) {
    const bool locate = k < plan.locate;
    // Survivors of the cascade so far.
    if (k > 0) {
      if (!cascade.Load(sdtables::Write(done))) return 1;
      auto keep = [&](std::vector<const Sample *> &v) {
        std::vector<const Sample *> kept;
        for (const Sample *s : v) {
          cascade.SetWindow(s->w);
          if (cascade.Eval(k) == -1) kept.push_back(s);
        }
        v.swap(kept);
      };
      keep(pos), keep(val), keep(neg);
    }
    std::shuffle(neg.begin(), neg.end(), rng);
    std::vector<const Sample *> trained_neg;
    const size_t cap = std::max<size_t>(2 * std::min<size_t>(pos.size(), plan.positives), 2000);
    if (!locate)
      for (const Sample *s : neg)
        if (s->kind == 1 && trained_neg.size() < cap * 2 / 3) trained_neg.push_back(s);
    for (const Sample *s : neg)
      if (s->kind == 2 && trained_neg.size() < cap) trained_neg.push_back(s);
    const bool sure_only = locate && points_only == 2;
    std::vector<const Sample *> trained_pos, stage_val;
    for (const Sample *s : pos)
      if (s->sure || !sure_only) trained_pos.push_back(s);
    std::shuffle(trained_pos.begin(), trained_pos.end(), rng);
    if (trained_pos.size() > plan.positives) trained_pos.resize(plan.positives);
    std::vector<const Sample *> samples = trained_pos;
    std::vector<Role> roles(samples.size(), Role::kPositive);
    for (const Sample *s : trained_neg) samples.push_back(s), roles.push_back(Role::kNegative);
    std::shuffle(val.begin(), val.end(), rng);
    for (const Sample *s : val)
      if ((s->sure || !sure_only) && stage_val.size() < 4000) stage_val.push_back(s);
    for (const Sample *s : stage_val) samples.push_back(s), roles.push_back(Role::kValidation);
    std::vector<Feature> feats;
    std::vector<sdtables::Weak> weak;
    Candidates(locate ? plan.locate_candidates : plan.smile_candidates, samples, rng, &feats, &weak);
    BinMatrix m;
    if (!Bins(weak, samples, &m)) return 1;
    StageOptions o;
    o.min_weak = 3, o.max_weak = locate ? plan.locate_weak : plan.smile_weak;
    o.hit_rate = locate ? plan.locate_hit : plan.smile_hit, o.false_rate = 0.5;
    o.score_scale = 7000, o.limit = 4.2, o.eps = 1e-4, o.threads = TrainThreads();
    TrainedStage st = TrainStage(m, roles, o);
    done.push_back(ToStoredStage(st, weak));
    // The engine must score every sample as the trainer did.
    if (!cascade.Load(sdtables::Write(done))) return 1;
    const std::vector<int64_t> sums = StageSums(m, st);
    size_t mismatch = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      cascade.SetWindow(samples[i]->w);
      SdCascade one = *cascade.cascade();
      one.stages += k;
      one.stage_count = one.stages_in_use = 1;
      int64_t margin = 0;
      int32_t inv = 0;
      const int32_t r = sdCascadeEval(&one, 0, 0, &margin, 0, &inv);
      const bool pass = sums[i] > st.threshold;
      if ((r == -1) != pass || (pass && margin != (sums[i] - st.threshold) * kTableFactor - (kTableFactor - 1)))
        ++mismatch;
    }
    std::printf("stage %d: %zu weak, hit %.4f, false %.4f, %zu pos %zu neg (%zu neutral left), mismatches %zu\n", k,
                st.weak.size(), st.hit_rate, st.false_rate, trained_pos.size(), trained_neg.size(),
                static_cast<size_t>(std::count_if(neg.begin(), neg.end(), [](const Sample *s) { return s->kind == 1; })),
                mismatch);
    std::fflush(stdout);
    if (mismatch) return 3;
  }
  const std::vector<uint8_t> bytes = sdtables::Write(done);
  std::FILE *f = std::fopen(out_path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return 1;
  std::printf("wrote %s: %zu bytes\n", out_path.c_str(), bytes.size());
  return 0;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Engine (mode 1 unless told) whose first-pass and model-A cascades are the given tables, and
// model F too when given (with the dual flag set).
struct Engine {
  std::vector<uint8_t> block = std::vector<uint8_t>(16u << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  SDHandle e = nullptr;
  std::vector<uint8_t> a, b, f;
  Engine(std::vector<uint8_t> ta, std::vector<uint8_t> tb, int32_t mode = 1, std::vector<uint8_t> tf = {})
      : a(std::move(ta)), b(std::move(tb)), f(std::move(tf)) {
    SmileParam p{12, mode, f.empty() ? 0 : 1};
    if (SD_Init(pool, &e, &p) != SD_OK) std::abort();
    Swap(&e->model_a, a);
    if (!b.empty()) Swap(&e->first, b);  // else the built-in table of the mode
    if (!f.empty()) Swap(&e->model_f, f);
  }
  void Swap(SdCascade **c, const std::vector<uint8_t> &t) {
    sdCascadeRelease(c, pool);
    *c = sdCascadeLoad(t.data(), t.size(), kSdScales, pool);
    if (!*c) std::abort();
    (*c)->sum16 = *e->sum16, (*c)->sqsum = *e->sqsum;
    sdCascadeSetWindow(*c);
    sdCascadePrepare(*c);
  }
  ~Engine() {
    SD_UnInit(e);
    MMemMgrDestroy(pool);
  }
  int DecideCut(const CutFace &c) { return DecideFromCuts(e, c.cuts); }
  int Decide(const Face &f) {
    if (!f.sets.empty()) return DecideFromCuts(e, f.sets[0].cuts);
    std::vector<uint8_t> yuyv = Yuyv(f, false);
    EngineImage im = Image(yuyv);
    const SDRect box = Box(f.bl, f.bt, f.bs);
    const int32_t code = 1;
    SmileFaceList list{&box, &code, 1};
    SmileResult res{};
    if (SD_Process(e, &im, &list, &res, nullptr, nullptr) != SD_OK) std::abort();
    if (res.values[0] && res.found > 0) {
      const SDRect &r = res.rects[0];
      last_dx = ((r.left + r.right) / 2.0 - kPad - f.mx) / f.mw;
      last_dy = ((r.top + r.bottom) / 2.0 - kPad - f.my) / f.mw;
    }
    return res.values[0];
  }
  double last_dx = 0, last_dy = 0;  // the found mouth's centre from the labelled one, in mouth widths
};

// Where the found mouths of the smiling decisions lie against the labelled mouths (crops with
// their own points): within half a mouth width, or farther.
void Where(Engine &en, const std::vector<Face> &faces, const std::string &split) {
  int at[2][2] = {};  // [smile label][far]
  for (const Face &f : faces) {
    if (f.split != split || !f.points || !f.sets.empty() || !en.Decide(f)) continue;
    at[f.smile][std::hypot(en.last_dx, en.last_dy) > 0.5]++;
  }
  std::printf("found mouths (own points): smiling faces %d at the mouth, %d elsewhere; neutral faces %d at the "
              "mouth, %d elsewhere\n", at[1][0], at[1][1], at[0][0], at[0][1]);
}


// yaw_part 1: |yaw| <= 15, 2: beyond; points_part 1: crops with their own points, 2: median mouth.
Score Measure(Engine &en, const std::vector<Face> &faces, const std::string &split, int yaw_part = 0,
              int points_part = 0) {
  Score s;
  for (const Face &f : faces) {
    if (f.split != split) continue;
    if (yaw_part == 1 && f.yaw > 15) continue;
    if (yaw_part == 2 && f.yaw <= 15) continue;
    if (points_part == 1 && !f.points) continue;
    if (points_part == 2 && f.points) continue;
    const int v = en.Decide(f);
    if (f.smile) (v ? s.tp : s.fn)++;
    else (v ? s.fp : s.tn)++;
  }
  return s;
}

void Print(const char *what, const Score &s) {
  std::printf("%-14s faces %4d  accuracy %.3f  smile recall %.3f  false-smile rate %.3f\n", what,
              s.tp + s.fn + s.tn + s.fp, s.Accuracy(), s.Recall(), s.FalseRate());
}

// The calibration faces (CalibrationFace); SD_CALIBRATION=photo keeps the photographed ones only.
bool Calibration(const std::vector<Face> &faces, size_t fi) {
  static const bool photo = [] {
    const char *v = std::getenv("SD_CALIBRATION");
    return v && std::string(v) == "photo";
  }();
  return CalibrationFace(faces[fi].split, faces[fi].source, fi, photo);
}

// SD_CALIBRATION_SIZES=all scores a calibration face at every size it was cut at (its unjittered
// cuts): a neutral face smiling at any size is one false smile (CountSizedAnswers), and a face
// whose answers differ is one change. The faces are shared out over up to 4 threads, each with
// an engine of its own from `make`.
Score MeasureCalibration(const std::function<std::unique_ptr<Engine>()> &make, const std::vector<Face> &faces) {
  static const bool sizes = [] {
    const char *v = std::getenv("SD_CALIBRATION_SIZES");
    return v && std::string(v) == "all";
  }();
  std::vector<size_t> used;
  for (size_t fi = 0; fi < faces.size(); ++fi)
    if (Calibration(faces, fi)) used.push_back(fi);
  const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<Score> part(n);
  const auto run = [&](size_t t) {
    const std::unique_ptr<Engine> en = make();
    Score &s = part[t];
    for (size_t j = t; j < used.size(); j += n) {
      const Face &f = faces[used[j]];
      std::vector<int> answers;
      if (sizes && !f.sets.empty()) {
        for (size_t k = 0; k < f.sets.size(); ++k)
          if ((f.tags[k] & 1) == 0) answers.push_back(en->DecideCut(f.sets[k]));
      } else {
        answers.push_back(en->Decide(f));
      }
      int c[4] = {};
      CountSizedAnswers(f.smile != 0, answers, c);
      s.tp += c[0], s.fn += c[1], s.tn += c[2], s.fp += c[3];
      if (answers.size() > 1) s.sized++, s.changed += AnswersDiffer(answers);
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < n; ++t) pool.emplace_back(run, t);
  run(0);
  for (std::thread &th : pool) th.join();
  Score s;
  for (const Score &p : part)
    s.tp += p.tp, s.fn += p.fn, s.tn += p.tn, s.fp += p.fp, s.changed += p.changed, s.sized += p.sized;
  return s;
}

// Moves the thresholds of the smile stages (those after the mouth-finding ones) to the setting of
// best balanced accuracy of the whole-face decisions on the calibration faces with at most
// `max_false` false smiles and at most `max_change` of the faces changing answer with the size: B's all by one shift with A switched off, then A's and B's together on
// a grid, then each cascade's last stage alone. A that never helps gets a last stage no window passes.
int Calibrate(const std::vector<Face> &faces, const std::string &pa, const std::string &pb, double max_false,
              double max_change) {
  std::vector<uint8_t> a = ReadFile(pa), b = ReadFile(pb);
  WindowEval ca, cb;
  if (!ca.Load(a) || !cb.Load(b)) return 1;
  const int32_t na = ca.cascade()->stage_count, nb = cb.cascade()->stage_count;
  const int32_t unit = 1750 * kTableFactor;  // a quarter unit of confidence
  const auto put = [](std::vector<uint8_t> &t, int32_t k, int32_t v) { std::memcpy(t.data() + ThresholdOffset(t, k), &v, 4); };
  // Shifts stages first..last of a copy of t by d quarter units.
  const auto shifted = [&](const std::vector<uint8_t> &t, int32_t first, int32_t last, int d) {
    std::vector<uint8_t> out = t;
    ShiftThresholds(&out, first, last, int64_t{d} * unit);
    return out;
  };
  const Schedule sa{na, 4}, sb{nb, 3};
  std::vector<uint8_t> a_off = a;
  put(a_off, 0, INT32_MAX);  // A's first stage rejects everything
  Score best{};
  bool have = false;
  // Measures a pair of tables and keeps it when it is the best so far.
  const auto consider = [&](const char *what, int da, int db, std::vector<uint8_t> a2, std::vector<uint8_t> b2,
                            bool a_on) {
    const Score s = MeasureCalibration([&] { return std::make_unique<Engine>(a_on ? a2 : a_off, b2); }, faces);
    std::printf("%s A %+d/4 B %+d/4%s: balanced %.3f accuracy %.3f recall %.3f false %.3f changed %.3f\n", what, da,
                db, a_on ? "" : " (A off)", s.Balanced(), s.Accuracy(), s.Recall(), s.FalseRate(), s.ChangeRate());
    std::fflush(stdout);
    const SettingFigures bf = best.Figures();
    if (!BetterSetting(s.Figures(), have ? &bf : nullptr, max_false, max_change)) return false;
    best = s, have = true;
    return true;
  };
  // B alone, all its smile stages shifted together.
  int bd = 0;
  for (int d = -8; d <= 32; ++d)
    if (consider("smile stages", 0, d, a, shifted(b, sb.locate, nb - 1, d), false)) bd = d;
  const Score b_only = best;
  std::vector<uint8_t> bb = shifted(b, sb.locate, nb - 1, bd), ab = a_off;
  bool a_on = false;
  int ad = 0;
  // Then A's smile stages beside B's, B's shift again within a step or two.
  for (int db = bd - 2; db <= bd + 2; ++db)
    for (int da = -4; da <= 28; da += 2) {
      std::vector<uint8_t> a2 = shifted(a, sa.locate, na - 1, da), b2 = shifted(b, sb.locate, nb - 1, db);
      if (consider("smile stages", da, db, a2, b2, true)) bb = b2, ab = a2, a_on = true, ad = da, bd = db;
    }
  // Last, each last stage alone.
  for (int d = -6; d <= 6; ++d) {
    std::vector<uint8_t> b2 = shifted(bb, nb - 1, nb - 1, d);
    if (consider("last stage", 0, d, ab, b2, a_on)) bb = b2;
  }
  if (a_on)
    for (int d = -6; d <= 6; ++d) {
      std::vector<uint8_t> a2 = shifted(ab, na - 1, na - 1, d);
      if (consider("last stage", d, 0, a2, bb, true)) ab = a2;
    }
  // A not helping is kept with a last stage no window passes.
  if (!a_on) put(ab = a, na - 1, INT32_MAX);
  a = ab, b = bb;
  std::printf("smile-stage shifts A %+d/4 B %+d/4%s\n", ad, bd, a_on ? "" : " (A switched off)");
  for (auto [p, t] : {std::pair{pa, &a}, std::pair{pb, &b}}) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(t->data()), static_cast<std::streamsize>(t->size()));
  }
  std::printf("chosen: balanced %.3f accuracy %.3f recall %.3f false %.3f changed %.3f on the calibration faces (B alone %.3f)\n",
              best.Balanced(), best.Accuracy(), best.Recall(), best.FalseRate(), best.ChangeRate(), b_only.Balanced());
  return 0;
}

// Calibrates one further cascade X for another operating point: X as the first pass of `mode`
// (role "first"), or as model F beside B in mode 1 with the dual flag (role "f"); A and B stay as
// given. X's smile stages move by one shift, then its last stage alone (best balanced accuracy with
// at most `max_false` false smiles on the calibration faces); then the test split is measured.
int CalibrateOne(const std::vector<Face> &faces, const std::string &pa, const std::string &pb, const std::string &px,
                 bool role_f, int32_t mode, double max_false, double max_change) {
  const std::vector<uint8_t> a = ReadFile(pa), b = ReadFile(pb);
  std::vector<uint8_t> x = ReadFile(px);
  WindowEval cx;
  if (!cx.Load(x)) return 1;
  const int32_t n = cx.cascade()->stage_count;
  const int32_t unit = 1750 * kTableFactor;
  const auto shifted = [&](const std::vector<uint8_t> &t, int32_t first, int32_t last, int d) {
    std::vector<uint8_t> out = t;
    ShiftThresholds(&out, first, last, int64_t{d} * unit);
    return out;
  };
  const auto engine = [&](const std::vector<uint8_t> &t) {
    return role_f ? std::make_unique<Engine>(a, b, 1, t) : std::make_unique<Engine>(a, t, mode);
  };
  Score best{};
  bool have = false;
  std::vector<uint8_t> chosen = x;
  const auto consider = [&](const char *what, int d, const std::vector<uint8_t> &t) {
    const Score s = MeasureCalibration([&] { return engine(t); }, faces);
    std::printf("%s shift %+d/4: balanced %.3f accuracy %.3f recall %.3f false %.3f changed %.3f\n", what, d,
                s.Balanced(), s.Accuracy(), s.Recall(), s.FalseRate(), s.ChangeRate());
    std::fflush(stdout);
    const SettingFigures bf = best.Figures();
    if (BetterSetting(s.Figures(), have ? &bf : nullptr, max_false, max_change)) best = s, have = true, chosen = t;
  };
  const Schedule sx{n, 3};
  for (int d = -4; d <= 32; ++d) consider("smile stages", d, shifted(x, sx.locate, n - 1, d));
  const std::vector<uint8_t> base = chosen;
  for (int d = -6; d <= 6; ++d) consider("last stage", d, shifted(base, n - 1, n - 1, d));
  std::ofstream out(px, std::ios::binary);
  out.write(reinterpret_cast<const char *>(chosen.data()), static_cast<std::streamsize>(chosen.size()));
  out.close();
  std::printf("chosen: balanced %.3f accuracy %.3f recall %.3f false %.3f on the calibration faces\n", best.Balanced(),
              best.Accuracy(), best.Recall(), best.FalseRate());
  auto en = engine(chosen);
  Print(role_f ? "test, mode 1 + F" : "test, own mode", Measure(*en, faces, "test"));
  return 0;
}

// The first-pass table named on the command line: a file, "builtin" (the library's own, empty
// here) or "placeholder" (the untrained cascade of the mode's shape).
std::vector<uint8_t> FirstPass(const std::string &name, int32_t mode) {
  if (name == "builtin") return {};
  if (name == "placeholder") return sdtables::Untrained(sdtables::kShapes[std::clamp(mode, 1, 4)]);
  return ReadFile(name);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sd_train train FACES A|B OUT [SEED] | calibrate FACES A.bin B.bin | test FACES A.bin B.bin [split] | shift IN.bin OUT.bin FIRST QUARTERS\n");
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "shift" && argc == 6) {
    // shift IN.bin OUT.bin FIRST QUARTERS: stages FIRST..last moved by QUARTERS quarter units
    // (negative: more smiles), the operating point of a trained cascade without training.
    std::vector<uint8_t> t = ReadFile(argv[2]);
    int32_t stages;
    if (t.size() < 20) return 1;
    std::memcpy(&stages, t.data() + 4, 4);
    ShiftThresholds(&t, std::stoi(argv[4]), stages - 1, std::llround(std::stod(argv[5]) * 1750 * kTableFactor));
    std::FILE *f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(t.data(), 1, t.size(), f) != t.size()) return 1;
    return std::fclose(f) == 0 ? 0 : 1;
  }
  const std::vector<Face> faces = ReadFaces(argv[2]);
  std::printf("%zu faces read\n", faces.size());
  if (cmd == "train" && argc >= 5)
    return Train(faces, std::string(argv[3]) == "A", argv[4], argc > 5 ? std::stoul(argv[5]) : 31u,
                 argc > 6 && std::string(argv[6]) == "all" ? 0 : argc > 6 && std::string(argv[6]) == "hybrid" ? 2 : 1,
                 std::vector<std::string>(argv + std::min(argc, 7), argv + argc));
  if (cmd == "calibrate" && argc >= 5)
    return Calibrate(faces, argv[3], argv[4], argc > 5 ? std::stod(argv[5]) : 0.03, argc > 6 ? std::stod(argv[6]) : 1.0);
  if (cmd == "test-mode" && argc >= 6) {
    // test-mode FACES A.bin MODE FIRST.bin|builtin|placeholder [F.bin]: the test split in another mode.
    Engine en(ReadFile(argv[3]), FirstPass(argv[5], std::stoi(argv[4])), std::stoi(argv[4]),
              argc > 6 ? ReadFile(argv[6]) : std::vector<uint8_t>{});
    Print("test", Measure(en, faces, "test"));
    Print("|yaw| <= 15", Measure(en, faces, "test", 1));
    Print("|yaw| > 15", Measure(en, faces, "test", 2));
    return 0;
  }
  if (cmd == "val-mode" && argc >= 6) {
    // val-mode FACES A.bin MODE FIRST.bin|builtin|placeholder [F.bin]: the calibration faces in a mode, the
    // figure that decides whether a trained C-F replaces its placeholder.
    const int32_t mode = std::stoi(argv[4]);
    const Score s = MeasureCalibration(
        [&] {
          return std::make_unique<Engine>(ReadFile(argv[3]), FirstPass(argv[5], mode), mode,
                                          argc > 6 ? ReadFile(argv[6]) : std::vector<uint8_t>{});
        },
        faces);
    std::printf("calibration faces %d  balanced %.3f  accuracy %.3f  smile recall %.3f  false-smile rate %.3f  changed %.3f\n",
                s.tp + s.fn + s.tn + s.fp, s.Balanced(), s.Accuracy(), s.Recall(), s.FalseRate(), s.ChangeRate());
    return 0;
  }
  if (cmd == "calibrate-one" && argc >= 9)
    return CalibrateOne(faces, argv[3], argv[4], argv[5], std::string(argv[6]) == "f", std::stoi(argv[7]),
                        std::stod(argv[8]), argc > 9 ? std::stod(argv[9]) : 1.0);
  if (cmd == "probe")
    return Probe(faces, std::string(argv[3]) == "A", argc > 4 ? std::stoi(argv[4]) : 1000, argc > 5 ? std::stoi(argv[5]) : 100,
                 argc > 6 && std::string(argv[6]) == "points");
  if (cmd == "test" && argc >= 5) {
    const std::string split = argc > 5 ? argv[5] : "test";
    Engine en(ReadFile(argv[3]), ReadFile(argv[4]));
    Print("all", Measure(en, faces, split));
    Print("|yaw| <= 15", Measure(en, faces, split, 1));
    Print("|yaw| > 15", Measure(en, faces, split, 2));
    Print("own points", Measure(en, faces, split, 0, 1));
    Print("median box", Measure(en, faces, split, 0, 2));
    Where(en, faces, split);
    return 0;
  }
  return 2;
}
