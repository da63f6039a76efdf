// Trainer of the key-point locator's eye cascade: eight stages of look-up learners on the shared
// boosting core, trained on the 68 x 68 windows the locator's eye search resamples from its own
// grey crop of the face (the canonical box with jitter), with the feature values, normalisers and
// bins computed by the locator's own evaluation code.
//
//   kpl_eye_train --store STORE.jsonl.gz --sources CACHE/sources --out eye.bin [--threads 2]
//                 [--positive-distance 0.06] [--negative-distance 0.3] [--shift-y 0.8] [--shift-x 0]
//                 [--seed 7]
//
// Left eyes come through the plain window, right eyes through the mirrored one. A positive is a
// window whose hit box (corner + (2, 1), as the search maps it back) is centred on the eye's
// target (kpl_eye_targets.h; eye = mean of the two corners) at a scale whose window is 0.8-1.25 times the eye-centre
// distance; negatives are every other scan position and scale, mined stage by stage through the
// engine's evaluation of the cascade so far (so the large windows over brow and eye that pass
// are trained against).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boost.h"
#include "calyface.h"
#include "canonical.h"
#include "facedata.h"
#include "kpl_blob_writer.h"
#include "kpl_crop.h"
#include "kpl_data.h"
#include "kpl_eye.h"
#include "kpl_eye_targets.h"
#include "kpl_eyepair.h"
#include "kpl_face_crop.h"
#include "store.h"

namespace fd = lumetta::facedata;
namespace tr = lumetta::train;

namespace {

constexpr int kWin = 68;
constexpr double kScales[3] = {2.0114071875, 1.749049725, 1.520875};  // the scan's s per scale index

struct Sample {
  int image;  // window index
  int16_t x, y;
  int8_t k;
};

struct Windows {
  std::vector<std::array<uint8_t, kWin * kWin>> px;
  std::vector<std::array<double, 3>> eye;  // centre x, y and eye-centre distance in window pixels
};

struct Pool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit Pool(size_t n) : block(n), handle(MMemMgrCreate(block.data(), n)) {}
  ~Pool() { MMemMgrDestroy(handle); }
};

// G pixels by which the targets are moved down (see AddFace).
double kReportShiftY = 0.8;
// Window pixels by which the targets are moved right in the cascade's own frame (the same in the
// plain and the mirrored window, so the positives of both passes keep one content offset).
double kTargetShiftX = 0;
// Positives lie within kPositiveDistance of the target, negatives beyond kNegativeDistance (eye
// distances); the windows between are left out.
double kPositiveDistance = 0.06, kNegativeDistance = 0.3;

// The two eye windows of a face, cut by the locator's crop and window resampler.
void AddFace(const kpldata::Rgb &photo, const fd::Points95 &pts, const std::array<double, 4> &box, Windows *out,
             MMemMgrHandle pool) {
  const kpldata::FaceCrop fc(pool, photo, box);
  if (!fc.crop.G) return;
  const auto [a, b, qW] = kpldata::EyeSpanOf(*fc.crop.G);
  KplImage win{kKplImageMarker, kWin, kWin, kKplDepth8U, 1, kWin, nullptr};
  const fd::PointF le = kpldata::Mid(pts[39], pts[45]), re = kpldata::Mid(pts[51], pts[57]);
  // The search reports a hit's centre in whole G pixels, truncating the window-to-G mapping and
  // the halved size; with targets at the true centres the reported centres fell about 0.8 G
  // pixels above the eyes (val split), and the y targets are moved by that. In x the target sits
  // at the same offset from the eye in both windows (kpl_eye_targets.h), so one cascade serves
  // both; the truncation's shift to the left cannot be moved out there, since a shift in G moves
  // the plain window's target one way and the mirrored window's the other. The same holds for the
  // eye content, which lies about 0.5 G pixel left of the labelled corner mean in both eyes
  // (kpl_eye_probe: the mirrored window's mean patch sits 1.7 window pixels off the plain one's).
  // --shift-x moves both windows' targets alike in the cascade's frame: it trades the left eye's
  // error against the right one's, and does not take out their common shift.
  const fd::PointF gl = fc.ToCrop(le), gr = fc.ToCrop(re);
  const double D = std::hypot(gr.x - gl.x, gr.y - gl.y) * kWin / a;
  for (int pass = 0; pass < 2 && a >= 1 && b >= 1; ++pass) {
    std::array<uint8_t, kWin * kWin> px{};
    win.data = px.data();
    const int32_t X0 = pass ? qW : 0;
    kpl_resampleWindow(&fc.crop.grey, &win, X0, 0, a, b, pass == 1, 1);
    const fd::PointF g = pass ? gr : gl;
    const kpltrain::EyeTarget t = kpltrain::EyeWindowTarget(g.x, g.y, X0, 0, a, b, pass == 1, kReportShiftY);
    out->px.push_back(px);
    out->eye.push_back({t.x + kTargetShiftX, t.y, D});
  }
}

// Where a scan window sits against the eye: 1 positive, -1 negative, 0 neither.
int Label(const std::array<double, 3> &eye, int x, int y, int k) {
  const int w = int(20 * kScales[k] + 0.5);
  const double cx = x + 2 + w / 2.0, cy = y + 1 + w / 2.0;
  const double r = w / eye[2], d = std::hypot(cx - eye[0], cy - eye[1]) / eye[2];
  if (r >= 0.8 && r <= 1.25 && d <= kPositiveDistance) return 1;
  if (d > kNegativeDistance || r < 0.7 || r > 1.4) return -1;
  return 0;
}

// The scan positions of scale k, as the detector visits them (every column).
template <class F>
void ForScan(int k, F f) {
  const double s = kScales[k];
  const int32_t step = s > 2.0 ? int32_t(s * 1024) : 2048;
  const int32_t ww = int32_t(20 * s + 0.5);
  const int32_t nx = int32_t((int64_t(kWin - ww) * 1024 - step / 2) / step);
  const int32_t ny = nx;
  for (int32_t r = 0; r < ny; ++r)
    for (int32_t c = 0; c < nx; ++c) f(int((c * step + 512) >> 10), int((r * step + 512) >> 10));
}

// Random candidate features inside the 20 x 20 window, kinds 1 to 5.
kplblob::EyeFeature RandomFeature(std::mt19937 &rng) {
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (;;) {
    kplblob::EyeFeature f;
    f.kind = U(1, 5);
    const bool same = U(0, 1) == 0;  // h0 == h1: the pattern runs along x for kinds 1 and 3
    const int x0 = U(0, 18), y0 = U(0, 18), w0 = U(1, 20), h0 = U(1, 20);
    int w1 = U(1, 10), h1 = same ? h0 : U(1, 20);
    if (!same && h1 == h0) h1 = h0 > 1 ? h0 - 1 : 2;
    // Extent the evaluation reads, by the entry rules at scale 1.
    int ex = 0, ey = 0;
    const int half = (w0 + 1) >> 1, third = (w0 * 1365 + 2048) >> 12, hhalf = (h0 + 1) >> 1,
              hthird = (h0 * 1365 + 2048) >> 12;
    switch (f.kind) {
      case 1: ex = same ? 2 * half : 2 * w1, ey = same ? h0 : hhalf; break;
      case 2: ey = same ? 2 * h0 : 2 * hhalf, ex = same ? half : w1; break;
      case 3: ex = same ? 3 * third : 3 * w1, ey = same ? h0 : hthird; break;
      case 4: ey = same ? 3 * h0 : 3 * hthird, ex = same ? third : w1; break;
      default: ex = 2 * half, ey = 2 * hhalf; break;
    }
    if (ex < 2 || ey < 1 || ((f.kind == 2 || f.kind == 4) && ey < 2)) continue;
    if (x0 + ex > 20 || y0 + ey > 20 || x0 + w0 > 20 || y0 + h0 > 20) continue;
    const int x1 = x0, y1 = y0;
    if (x1 + w1 > 20 || y1 + h1 > 20) continue;
    f.rects[0] = {uint8_t(x0), uint8_t(y0), uint8_t(w0), uint8_t(h0)};
    f.rects[1] = {uint8_t(x1), uint8_t(y1), uint8_t(w1), uint8_t(h1)};
    if (f.kind == 5) f.rects[2] = {uint8_t(x0), uint8_t(y0), 1, 1};
    return f;
  }
}

kplblob::EyeModel ModelOf(const std::vector<kplblob::EyeStage> &stages) {
  kplblob::EyeModel m;
  m.stages = stages;
  for (auto &st : m.stages)
    std::stable_sort(st.features.begin(), st.features.end(),
                     [](const kplblob::EyeFeature &a, const kplblob::EyeFeature &b) { return a.kind < b.kind; });
  return m;
}

// Binds a created cascade to one window's tables.
struct Bound {
  std::vector<int32_t> sum, sq;
  KplImage sumImg, sqImg;
  void Bind(KplEyeCascade *c, const uint8_t *px) {
    const int32_t pitch = (kWin + 1) * 4;
    sum.assign(size_t(kWin + 1) * (kWin + 1), 0), sq.assign(sum.size(), 0);
    sumImg = {kKplImageMarker, kWin + 1, kWin + 1, kKplDepth32S, 1, pitch, reinterpret_cast<uint8_t *>(sum.data())};
    sqImg = {kKplImageMarker, kWin + 1, kWin + 1, kKplDepth32S, 1, pitch, reinterpret_cast<uint8_t *>(sq.data())};
    KplImage img{kKplImageMarker, kWin, kWin, kKplDepth8U, 1, kWin, const_cast<uint8_t *>(px)};
    kpl_eyeSumTables(&img, &sumImg, &sqImg);
    int32_t list[16];
    const int32_t n = kpl_eyeScaleList(3, list, 16);
    kpl_eyeBind(c, &sumImg, &sqImg, list, n);
  }
};

// Values and bins of one stage's features (a candidate chunk) for every sample; writes bins into
// rows [row0, row0 + features) and each feature's offset and scale into the features.
bool ChunkBins(std::vector<kplblob::EyeFeature> *feats, const Windows &win, const std::vector<Sample> &samples,
               tr::BinMatrix *m, int row0) {
  kplblob::EyeStage st;
  st.features = *feats;
  st.threshold = 0;
  const kplblob::EyeModel model = ModelOf({st});
  // ModelOf sorts by kind: keep our order by sorting the caller's features the same way first.
  *feats = model.stages[0].features;
  const std::vector<uint8_t> blob = kplblob::WriteEye(model);
  Pool pool(size_t(8) << 20);
  KplEyeCascade *c = kpl_eyeCascadeCreate(pool.handle, blob.data(), blob.size(), 3, 1);
  if (!c) return false;
  const int F = int(feats->size());
  const size_t N = samples.size();
  std::vector<uint32_t> values(size_t(F) * N);
  std::vector<int32_t> invs(N);
  std::vector<uint32_t> tmp(static_cast<size_t>(F));
  Bound bound;
  int bound_image = -1, bound_k = -1;
  for (size_t i = 0; i < N; ++i) {
    const Sample &s = samples[i];
    if (s.image != bound_image) bound.Bind(c, win.px[size_t(s.image)].data()), bound_image = s.image, bound_k = -1;
    if (s.k != bound_k) kpl_eyeBindScale(c, kScales[s.k]), bound_k = s.k;
    int32_t inv = 0;
    if (!kpl_eyeWindowInv(c, s.x, s.y, s.k, &inv)) inv = 0;
    invs[i] = inv;
    kpl_eyeStageValues(c, 0, s.x, s.y, s.k, tmp.data());
    for (int f = 0; f < F; ++f) values[size_t(f) * N + i] = tmp[size_t(f)];
  }
  kpl_eyeCascadeRelease(&c, pool.handle);
  std::vector<int32_t> z(N);
  for (int f = 0; f < F; ++f) {
    for (size_t i = 0; i < N; ++i) z[i] = int32_t(values[size_t(f) * N + i] * uint32_t(invs[i]));
    std::vector<int32_t> sorted = z;
    std::sort(sorted.begin(), sorted.end());
    const int64_t lo = sorted[size_t(0.005 * double(N))], hi = sorted[std::min(N - 1, size_t(0.995 * double(N)))];
    const int64_t span = std::max<int64_t>(1, (hi - lo) >> 14);
    const int32_t off = int32_t(-lo);
    const int32_t sc = int32_t(std::max<int64_t>(1, (int64_t(47) << 21) / span));
    kplblob::EyeFeature &e = (*feats)[size_t(f)];
    e.offset = 8192 - off, e.scale = sc;
    uint8_t *row = m->row(row0 + f);
    for (size_t i = 0; i < N; ++i) row[i] = uint8_t(kpl_eyeBin(values[size_t(f) * N + i], invs[i], off, sc));
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string store, sources, out;
  int threads = 2, candidates = 2400;
  unsigned seed = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--store") store = v;
    else if (a == "--sources") sources = v;
    else if (a == "--out") out = v;
    else if (a == "--threads") threads = std::max(1, std::stoi(v));
    else if (a == "--candidates") candidates = std::stoi(v);
    else if (a == "--shift-y") kReportShiftY = std::stod(v);
    else if (a == "--shift-x") kTargetShiftX = std::stod(v);
    else if (a == "--seed") seed = unsigned(std::stoul(v));
    else if (a == "--positive-distance") kPositiveDistance = std::stod(v);
    else if (a == "--negative-distance") kNegativeDistance = std::stod(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (store.empty() || sources.empty() || out.empty()) {
    std::fprintf(stderr, "usage: kpl_eye_train --store S --sources DIR --out eye.bin [--threads N]\n");
    return 2;
  }
  std::vector<fd::StoredPhoto> photos;
  std::string err;
  if (!fd::ReadStore(store, &photos, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::mt19937 rng(seed);
  Windows train, val;
  {
    Pool pool(size_t(64) << 20);
    std::uniform_real_distribution<double> jit(-1, 1);
    kpldata::ForLabelledFaces(
        photos, sources, [](const fd::StoredPhoto &p) { return p.split == "train" || p.split == "val"; },
        [&](const fd::StoredPhoto &p, const kpldata::Rgb &rgb, const fd::StoredFace &face) {
          // Box jitter: +-4% shift, +-8% scale.
          fd::SquareBox b = face.box;
          const double s = b.side * (1 + 0.08 * jit(rng));
          b.left += 0.04 * b.side * jit(rng) + (b.side - s) / 2, b.top += 0.04 * b.side * jit(rng) + (b.side - s) / 2;
          b.side = s;
          AddFace(rgb, *face.points, fd::Corners(b), p.split == "train" ? &train : &val, pool.handle);
        });
  }
  std::fprintf(stderr, "windows: %zu train, %zu validation\n", train.px.size(), val.px.size());

  // Positives of both sets; the negative pool of the training set.
  std::vector<Sample> pos, valpos, negpool;
  for (int i = 0; i < int(train.px.size()); ++i)
    for (int k = 0; k < 3; ++k)
      ForScan(k, [&](int x, int y) {
        const int l = Label(train.eye[size_t(i)], x, y, k);
        if (l == 1) pos.push_back({i, int16_t(x), int16_t(y), int8_t(k)});
        else if (l == -1) negpool.push_back({i, int16_t(x), int16_t(y), int8_t(k)});
      });
  for (int i = 0; i < int(val.px.size()); ++i)
    for (int k = 0; k < 3; ++k)
      ForScan(k, [&](int x, int y) {
        if (Label(val.eye[size_t(i)], x, y, k) == 1) valpos.push_back({i, int16_t(x), int16_t(y), int8_t(k)});
      });
  std::fprintf(stderr, "positives %zu, validation positives %zu, negative pool %zu\n", pos.size(), valpos.size(),
               negpool.size());

  const int perStage[8] = {8, 12, 20, 30, 40, 50, 60, 70};
  std::vector<kplblob::EyeStage> stages;
  for (int s = 0; s < 8; ++s) {
    // Mine: negatives (and positives) that the cascade so far passes, through the engine.
    auto passing = [&](const Windows &w, const std::vector<Sample> &in) {
      if (stages.empty()) return in;
      const std::vector<uint8_t> blob = kplblob::WriteEye(ModelOf(stages));
      std::vector<std::vector<Sample>> parts(static_cast<size_t>(threads));
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          Pool p(size_t(8) << 20);
          KplEyeCascade *c = kpl_eyeCascadeCreate(p.handle, blob.data(), blob.size(), 3, 1);
          if (!c) return;
          c->stageCount = int32_t(stages.size());
          Bound bound;
          int bi = -1, bk = -1;
          for (size_t i = size_t(t); i < in.size(); i += size_t(threads)) {
            const Sample &q = in[i];
            if (q.image != bi) bound.Bind(c, w.px[size_t(q.image)].data()), bi = q.image, bk = -1;
            if (q.k != bk) kpl_eyeBindScale(c, kScales[q.k]), bk = q.k;
            int32_t score = 0;
            if (kpl_eyeCascadeEval(c, q.x, q.y, q.k, &score) == 1) parts[size_t(t)].push_back(q);
          }
          kpl_eyeCascadeRelease(&c, p.handle);
        });
      for (auto &th : pool) th.join();
      std::vector<Sample> r;
      for (auto &part : parts) r.insert(r.end(), part.begin(), part.end());
      std::sort(r.begin(), r.end(), [](const Sample &a, const Sample &b) {
        return a.image != b.image ? a.image < b.image : a.k < b.k;
      });
      return r;
    };
    std::vector<Sample> P = passing(train, pos), V = passing(val, valpos), Nn = passing(train, negpool);
    std::shuffle(P.begin(), P.end(), rng), std::shuffle(Nn.begin(), Nn.end(), rng);
    if (P.size() > 20000) P.resize(20000);
    if (Nn.size() > 30000) Nn.resize(30000);
    std::fprintf(stderr, "stage %d: %zu positives, %zu validation, %zu negatives pass so far\n", s, P.size(), V.size(),
                 Nn.size());
    if (Nn.empty() || P.empty() || V.empty()) break;
    // Samples: positives, negatives, validation (images of the two sets kept apart by sorting).
    std::vector<Sample> trainSamples = P;
    trainSamples.insert(trainSamples.end(), Nn.begin(), Nn.end());
    std::vector<int> order(trainSamples.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const Sample &x = trainSamples[size_t(a)], &y = trainSamples[size_t(b)];
      return x.image != y.image ? x.image < y.image : x.k < y.k;
    });
    std::vector<Sample> sortedTrain;
    std::vector<tr::Role> roles;
    for (int i : order) {
      sortedTrain.push_back(trainSamples[size_t(i)]);
      roles.push_back(size_t(i) < P.size() ? tr::Role::kPositive : tr::Role::kNegative);
    }
    const size_t NT = sortedTrain.size(), NV = V.size();
    for (size_t i = 0; i < NV; ++i) roles.push_back(tr::Role::kValidation);
    // Candidates, in chunks; bins for training samples and validation samples (the latter with
    // the quantiser chosen on the training samples).
    std::vector<kplblob::EyeFeature> cands(static_cast<size_t>(candidates));
    for (auto &f : cands) f = RandomFeature(rng);
    std::sort(cands.begin(), cands.end(), [](const kplblob::EyeFeature &a, const kplblob::EyeFeature &b) { return a.kind < b.kind; });
    tr::BinMatrix m;
    m.Resize(candidates, int(NT + NV), 48);
    const int chunk = 240;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int c0; (c0 = next.fetch_add(chunk)) < candidates;) {
          const int n = std::min(chunk, candidates - c0);
          std::vector<kplblob::EyeFeature> part(cands.begin() + c0, cands.begin() + c0 + n);
          tr::BinMatrix tm, vm;
          tm.Resize(n, int(NT), 48), vm.Resize(n, int(NV), 48);
          if (!ChunkBins(&part, train, sortedTrain, &tm, 0)) { failed = true; return; }
          // Validation bins with the same quantisers: a chunk model with the chosen offsets.
          kplblob::EyeStage st;
          st.features = part;
          const std::vector<uint8_t> blob = kplblob::WriteEye(ModelOf({st}));
          Pool p(size_t(8) << 20);
          KplEyeCascade *c = kpl_eyeCascadeCreate(p.handle, blob.data(), blob.size(), 3, 1);
          if (!c) { failed = true; return; }
          Bound bound;
          int bi = -1, bk = -1;
          std::vector<uint32_t> vals(static_cast<size_t>(n));
          for (size_t i = 0; i < NV; ++i) {
            const Sample &q = V[i];
            if (q.image != bi) bound.Bind(c, val.px[size_t(q.image)].data()), bi = q.image, bk = -1;
            if (q.k != bk) kpl_eyeBindScale(c, kScales[q.k]), bk = q.k;
            int32_t inv = 0;
            if (!kpl_eyeWindowInv(c, q.x, q.y, q.k, &inv)) inv = 0;
            kpl_eyeStageValues(c, 0, q.x, q.y, q.k, vals.data());
            for (int f = 0; f < n; ++f)
              vm.row(f)[i] = uint8_t(kpl_eyeBin(vals[size_t(f)], inv, 8192 - part[size_t(f)].offset, part[size_t(f)].scale));
          }
          kpl_eyeCascadeRelease(&c, p.handle);
          for (int f = 0; f < n; ++f) {
            std::memcpy(m.row(c0 + f), tm.row(f), NT);
            std::memcpy(m.row(c0 + f) + NT, vm.row(f), NV);
            cands[size_t(c0 + f)] = part[size_t(f)];
          }
        }
      });
    for (auto &th : pool) th.join();
    if (failed) {
      std::fprintf(stderr, "a candidate model could not be built\n");
      return 1;
    }
    tr::StageOptions opt;
    opt.min_weak = 3;
    opt.max_weak = perStage[s];
    opt.hit_rate = 0.995;
    opt.false_rate = 0.4;
    opt.threads = threads;
    const tr::TrainedStage ts = tr::TrainStage(m, roles, opt);
    kplblob::EyeStage st;
    for (size_t j = 0; j < ts.weak.size(); ++j) {
      kplblob::EyeFeature f = cands[size_t(ts.weak[j].feature)];
      for (int b = 0; b < 48; ++b) f.lut[size_t(b)] = ts.tables[j][size_t(b)];
      st.features.push_back(f);
    }
    st.threshold = ts.threshold + 1;  // passes when the sum reaches m
    stages.push_back(st);
    std::fprintf(stderr, "stage %d: %zu learners, validation hits %.4f, negatives passing %.3f\n", s, ts.weak.size(),
                 ts.hit_rate, ts.false_rate);
    // The engine's stage sums on the validation samples agree with the trainer's pass decisions.
    const std::vector<int64_t> sums = tr::StageSums(m, ts);
    const std::vector<uint8_t> blob = kplblob::WriteEye(ModelOf(stages));
    Pool p(size_t(8) << 20);
    KplEyeCascade *c = kpl_eyeCascadeCreate(p.handle, blob.data(), blob.size(), 3, 1);
    if (!c) {
      std::fprintf(stderr, "the cascade so far does not load\n");
      return 1;
    }
    Bound bound;
    int bi = -1, bk = -1, differ = 0;
    for (size_t i = 0; i < NV; ++i) {
      const Sample &q = V[i];
      if (q.image != bi) bound.Bind(c, val.px[size_t(q.image)].data()), bi = q.image, bk = -1;
      if (q.k != bk) kpl_eyeBindScale(c, kScales[q.k]), bk = q.k;
      int32_t score = 0;
      c->stageCount = int32_t(stages.size());
      const bool engine = kpl_eyeCascadeEval(c, q.x, q.y, q.k, &score) == 1;  // V passed stages before s
      const bool trainer = sums[NT + i] - ts.threshold >= 1;
      if (engine != trainer) ++differ;
    }
    kpl_eyeCascadeRelease(&c, p.handle);
    if (differ) {
      std::fprintf(stderr, "stage %d: the engine and the trainer differ on %d validation windows\n", s, differ);
      return 1;
    }
  }
  while (stages.size() < 8) {
    // A stage that passes every window (kept so that the search's eight stages are there).
    kplblob::EyeStage st;
    kplblob::EyeFeature f = RandomFeature(rng);
    f.lut.fill(1);
    st.features.push_back(f);
    st.threshold = 1;
    stages.push_back(st);
  }
  const std::vector<uint8_t> blob = kplblob::WriteEye(ModelOf(stages));
  const std::string why = kplblob::ValidateEye(blob);
  if (!why.empty()) {
    std::fprintf(stderr, "written model invalid: %s\n", why.c_str());
    return 1;
  }
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(blob.data()), std::streamsize(blob.size()));
  std::fprintf(stderr, "wrote %s: %zu bytes\n", out.c_str(), blob.size());
  return 0;
}
