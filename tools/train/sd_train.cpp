// Trains the smile classifier's cascades on GENKI crops, computing every window, bin and stage
// score through the classifier's own code, and measures whole-face decisions of SD_Process.
//   sd_train train FACES.txt A|B OUT.bin [SEED]
//   sd_train calibrate FACES.txt A.bin B.bin          (moves the last stage thresholds in place)
//   sd_train test FACES.txt A.bin B.bin [val|test]
// FACES.txt comes from sd_faces.py. Runs on one thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "imageio.h"
#include "mmem.h"
#include "sd_train_data.h"

using namespace lumetta::train;
using namespace lumetta::train::smile;

namespace {

struct Face {
  std::string path, split;
  int smile = 0;
  double yaw = 0, bl = 0, bt = 0, bs = 0, mx = 0, my = 0, mw = 0;
  std::vector<uint8_t> grey;  // 64 x 64
};

constexpr int kCrop = 64, kPad = 48, kSide = kCrop + 2 * kPad;

std::vector<Face> ReadFaces(const std::string &list) {
  std::vector<Face> faces;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Face f;
    if (!(s >> f.path >> f.smile >> f.yaw >> f.split >> f.bl >> f.bt >> f.bs >> f.mx >> f.my >> f.mw)) continue;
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

struct Sample {
  Window w;
  uint8_t kind;  // 0 positive, 1 neutral mouth, 2 elsewhere
  bool validation;
};

// Windows of every scale of the patches of the training faces, labelled against the mouth.
std::vector<Sample> Collect(const std::vector<Face> &faces, bool model_a, std::mt19937 &rng) {
  std::vector<Sample> out;
  std::uniform_real_distribution<double> U(-1, 1), P(0, 1);
  const double rho = model_a ? 1.45 : 1.15;
  std::vector<uint8_t> patch(48 * 40), scaled(48 * 40);
  for (size_t fi = 0; fi < faces.size(); ++fi) {
    const Face &f = faces[fi];
    if (f.split != "train") continue;
    const bool validation = fi % 5 == 0;
    for (int mirror = 0; mirror < 2; ++mirror)
      for (int jitter = 0; jitter < 2; ++jitter) {
        std::vector<uint8_t> yuyv = Yuyv(f, mirror);
        EngineImage im = Image(yuyv);
        const double s = f.bs * (1 + 0.1 * U(rng));
        const double cx = (mirror ? kCrop - 1 - (f.bl + f.bs / 2) : f.bl + f.bs / 2) + 0.05 * f.bs * U(rng);
        const double cy = f.bt + f.bs / 2 + 0.05 * f.bs * U(rng);
        const SDRect box = Box(cx - s / 2, cy - s / 2, s);
        const double mx = (mirror ? kCrop - 1 - f.mx : f.mx) + kPad, my = f.my + kPad;
        for (int pass : model_a ? std::vector<int>{2, 3} : std::vector<int>{0}) {
          SdCut cut;
          if (!sdCutForPass(patch.data(), &im, box, 1, pass, &cut)) continue;
          double px = (mx - cut.rect.x) * 48.0 / cut.rect.width;
          if (cut.mirror) px = 48.0 - px;
          const double py = (my - cut.rect.y) * 38.0 / cut.rect.height;
          const double pw = rho * f.mw * 48.0 / cut.rect.width;
          const MxRect want{static_cast<int32_t>(px - pw / 2), static_cast<int32_t>(py - 0.35 * pw),
                            static_cast<int32_t>(pw), static_cast<int32_t>(0.7 * pw)};
          for (int k = 4; k >= 0; --k) {
            const int32_t inv = sdInverseScale(k);
            const int32_t Wk = static_cast<int32_t>((48LL * inv + (1 << 23)) >> 24);
            const int32_t Hk = static_cast<int32_t>((38LL * inv + (1 << 23)) >> 24);
            const int32_t nx = static_cast<int32_t>(Wk - 20 - 1.5), ny = static_cast<int32_t>(Hk - 14 - 0.5);
            const uint8_t *img = patch.data();
            if (k > 0) {
              const int32_t step = static_cast<int32_t>(sdResizeFactor(k) * 1024 + 0.5);
              mxResizeBilinear8(scaled.data(), 48, step, 48, patch.data(), Wk, Hk, 48, 38);
              img = scaled.data();
            }
            const int32_t S = sdScale(k);
            for (int32_t y = 0; y < ny; ++y)
              for (int32_t x = 0; x < nx; ++x) {
                const MxRect r{static_cast<int32_t>((int64_t{x} * S + S / 2 + (1 << 23)) >> 24),
                               static_cast<int32_t>((int64_t{y} * S + S / 2 + (1 << 23)) >> 24),
                               static_cast<int32_t>((20LL * S + (1 << 23)) >> 24),
                               static_cast<int32_t>((14LL * S + (1 << 23)) >> 24)};
                const bool near = mxRectsSimilar(&r, &want) != 0;
                // Windows between the similar ones and the clearly elsewhere ones are left out.
                const bool far = std::abs(r.x - want.x) > 0.5 * want.width || std::abs(r.y - want.y) > 0.5 * want.width ||
                                 r.width > 1.5 * want.width || 1.5 * r.width < want.width;
                if (!near && !far) continue;
                uint8_t kind = near ? (f.smile ? 0 : 1) : 2;
                if (P(rng) > (kind == 2 ? 0.01 : 0.08)) continue;
                Sample smp;
                for (int j = 0; j < kSdWindowH; ++j) std::memcpy(&smp.w[j * kSdWindowW], img + (y + j) * 48 + x, kSdWindowW);
                if (WindowNorm(smp.w) < 1) continue;
                smp.kind = kind, smp.validation = validation;
                out.push_back(smp);
              }
          }
        }
      }
  }
  return out;
}

int Train(const std::vector<Face> &faces, bool model_a, const std::string &out_path, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Sample> all = Collect(faces, model_a, rng);
  std::vector<const Sample *> pos, val, neg;
  size_t na = 0;
  for (const Sample &s : all) {
    if (s.kind == 0) (s.validation ? val : pos).push_back(&s);
    else if (!s.validation) neg.push_back(&s), na += s.kind == 1;
  }
  std::printf("windows: %zu positive, %zu validation, %zu negative (%zu neutral mouths)\n", pos.size(), val.size(),
              neg.size(), na);
  const int stages = model_a ? 12 : 10;
  const int candidates = 1000;
  std::vector<sdtables::Stage> done;
  WindowEval cascade, probe;
  for (int k = 0; k < stages; ++k) {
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
    const size_t cap = std::max<size_t>(2 * std::min<size_t>(pos.size(), 12000), 2000);
    for (const Sample *s : neg)
      if (s->kind == 1 && trained_neg.size() < 8000) trained_neg.push_back(s);
    for (const Sample *s : neg)
      if (s->kind != 1 && trained_neg.size() < cap) trained_neg.push_back(s);
    std::vector<const Sample *> trained_pos = pos;
    std::shuffle(trained_pos.begin(), trained_pos.end(), rng);
    if (trained_pos.size() > 12000) trained_pos.resize(12000);
    std::vector<const Sample *> samples = trained_pos;
    std::vector<Role> roles(samples.size(), Role::kPositive);
    for (const Sample *s : trained_neg) samples.push_back(s), roles.push_back(Role::kNegative);
    std::shuffle(val.begin(), val.end(), rng);
    for (size_t i = 0; i < val.size() && i < 4000; ++i) samples.push_back(val[i]), roles.push_back(Role::kValidation);
    // Candidate features and their quantisers.
    std::vector<Feature> feats;
    std::vector<sdtables::Weak> weak;
    while (static_cast<int>(weak.size()) < candidates) {
      Feature f = RandomFeature(rng);
      std::vector<double> u;
      for (int i = 0; i < 3000; ++i) {
        const Sample *s = samples[std::uniform_int_distribution<size_t>(0, samples.size() - 1)(rng)];
        u.push_back(static_cast<double>(FeatureValue(f, s->w)) / WindowNorm(s->w));
      }
      int32_t off = 0, sc = 0;
      if (!Quantiser(u, &off, &sc)) continue;
      weak.push_back(MakeWeak(f, off, sc, {}));
      feats.push_back(f);
    }
    if (!probe.LoadProbes(weak)) return 1;
    BinMatrix m;
    m.Resize(candidates, static_cast<int>(samples.size()), 48);
    for (size_t i = 0; i < samples.size(); ++i) {
      probe.SetWindow(samples[i]->w);
      for (int j = 0; j < candidates; ++j) m.row(j)[i] = static_cast<uint8_t>(probe.ProbeBin(j));
    }
    StageOptions o;
    o.min_weak = 3, o.max_weak = 50, o.hit_rate = 0.99, o.false_rate = 0.5;
    o.score_scale = 7000, o.limit = 4.2, o.eps = 1e-4, o.threads = 1;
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

// Mode-1 engine whose first-pass and model-A cascades are the given tables.
struct Engine {
  std::vector<uint8_t> block = std::vector<uint8_t>(16u << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  SDHandle e = nullptr;
  std::vector<uint8_t> a, b;
  Engine(std::vector<uint8_t> ta, std::vector<uint8_t> tb) : a(std::move(ta)), b(std::move(tb)) {
    SmileParam p{12, 1, 0};
    if (SD_Init(pool, &e, &p) != SD_OK) std::abort();
    Swap(&e->model_a, a), Swap(&e->first, b);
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
  int Decide(const Face &f) {
    std::vector<uint8_t> yuyv = Yuyv(f, false);
    EngineImage im = Image(yuyv);
    const SDRect box = Box(f.bl, f.bt, f.bs);
    const int32_t code = 1;
    SmileFaceList list{&box, &code, 1};
    SmileResult res{};
    if (SD_Process(e, &im, &list, &res, nullptr, nullptr) != SD_OK) std::abort();
    return res.values[0];
  }
};

struct Score {
  int tp = 0, fn = 0, tn = 0, fp = 0;
  double Accuracy() const { return double(tp + tn) / std::max(1, tp + fn + tn + fp); }
  double Recall() const { return double(tp) / std::max(1, tp + fn); }
  double FalseRate() const { return double(fp) / std::max(1, tn + fp); }
  double Balanced() const { return (Recall() + 1 - FalseRate()) / 2; }
};

Score Measure(Engine &en, const std::vector<Face> &faces, const std::string &split, int yaw_part = 0) {
  Score s;
  for (const Face &f : faces) {
    if (f.split != split) continue;
    if (yaw_part == 1 && f.yaw > 15) continue;
    if (yaw_part == 2 && f.yaw <= 15) continue;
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

int Calibrate(const std::vector<Face> &faces, const std::string &pa, const std::string &pb) {
  std::vector<uint8_t> a = ReadFile(pa), b = ReadFile(pb);
  WindowEval ca, cb;
  if (!ca.Load(a) || !cb.Load(b)) return 1;
  const size_t oa = ThresholdOffset(a, ca.cascade()->stage_count - 1), ob = ThresholdOffset(b, cb.cascade()->stage_count - 1);
  int32_t ta, tb;
  std::memcpy(&ta, a.data() + oa, 4), std::memcpy(&tb, b.data() + ob, 4);
  const int32_t unit = 3500 * kTableFactor;  // half a unit of confidence
  double best = -1;
  int32_t best_a = ta, best_b = tb;
  const int shifts[] = {-8, 0, 8, 16, 32, 48, 64, 96, 128, 192};
  for (int da : shifts)
    for (int db : shifts) {
      std::vector<uint8_t> a2 = a, b2 = b;
      const auto shifted = [&](int32_t t, int d) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{t} + int64_t{d} * unit, INT32_MIN, INT32_MAX));
      };
      const int32_t na = shifted(ta, da), nb = shifted(tb, db);
      std::memcpy(a2.data() + oa, &na, 4), std::memcpy(b2.data() + ob, &nb, 4);
      Engine en(a2, b2);
      const Score s = Measure(en, faces, "val");
      std::printf("last-stage shift A %+d B %+d: balanced %.3f accuracy %.3f\n", da, db, s.Balanced(), s.Accuracy());
      if (s.Balanced() > best) best = s.Balanced(), best_a = na, best_b = nb;
    }
  std::memcpy(a.data() + oa, &best_a, 4), std::memcpy(b.data() + ob, &best_b, 4);
  for (auto [p, t] : {std::pair{pa, &a}, std::pair{pb, &b}}) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(t->data()), static_cast<std::streamsize>(t->size()));
  }
  std::printf("chose A %d B %d (balanced %.3f on the validation crops)\n", best_a, best_b, best);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sd_train train FACES A|B OUT [SEED] | calibrate FACES A.bin B.bin | test FACES A.bin B.bin [split]\n");
    return 2;
  }
  const std::string cmd = argv[1];
  const std::vector<Face> faces = ReadFaces(argv[2]);
  std::printf("%zu faces read\n", faces.size());
  if (cmd == "train" && argc >= 5)
    return Train(faces, std::string(argv[3]) == "A", argv[4], argc > 5 ? std::stoul(argv[5]) : 31u);
  if (cmd == "calibrate" && argc >= 5) return Calibrate(faces, argv[3], argv[4]);
  if (cmd == "test" && argc >= 5) {
    const std::string split = argc > 5 ? argv[5] : "test";
    Engine en(ReadFile(argv[3]), ReadFile(argv[4]));
    Print("all", Measure(en, faces, split));
    Print("|yaw| <= 15", Measure(en, faces, split, 1));
    Print("|yaw| > 15", Measure(en, faces, split, 2));
    return 0;
  }
  return 2;
}
