/*
 * Draws random rectangle features, measures them on windows and turns boosted results into the
 * bytes the engine loads. FeatureValue and WindowNorm supply the two parts of the ratio that
 * Quantiser fits to 48 bins, while ProbeTable and WindowEval read a bin back from the engine
 * itself. WindowEval binds every cascade it loads to one pair of integral buffers, so a load must
 * succeed and SetWindow must fill them before Eval or ProbeBin. The other functions label windows
 * and faces, compare settings and patch thresholds inside stored bytes.
 */
#include "sd_train_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mmem.h"

namespace lumetta::train::smile {

namespace {

// The area limit keeps even an all-white rectangle inside 16 bits: 256 * 255 = 65280, below 65536.
bool Fits(const Read &r) {
  return r.w >= 1 && r.h >= 1 && r.x >= 0 && r.y >= 0 && r.x + r.w <= kSdWindowW && r.y + r.h <= kSdWindowH &&
         r.w * r.h <= 256;
}

int Uniform(std::mt19937 &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

}  // namespace

// Draws kind, size and origin afresh until each read fits, so large shapes come out less often
// than small ones. In every kind the weights times the areas add up to zero, for example 3 * wh -
// 1 * 3wh, so a uniform brightness shift leaves the value unchanged.
Feature RandomFeature(std::mt19937 &rng) {
  for (;;) {
    Feature f;
    f.kind = Uniform(rng, 1, 13);
    const int w = Uniform(rng, 1, 10), h = Uniform(rng, 1, 7);
    const int X = Uniform(rng, 0, kSdWindowW - 1), Y = Uniform(rng, 0, kSdWindowH - 1);
    // Filled before the fit test, yet the byte casts lose nothing: the largest coordinate is 19 +
    // 3 * 10 = 49.
    auto &d = f.descriptor;
    int X2 = 0, Y2 = 0;
    switch (f.kind) {
      case 1: f.reads = {{X, Y, w, h, 1}, {X + w, Y, w, h, -1}}; d = {uint8_t(X), uint8_t(Y), 0, 0, 0, 0, uint8_t(w), uint8_t(h)}; break;
      case 2: f.reads = {{X, Y, w, h, 1}, {X, Y + h, w, h, -1}}; d = {uint8_t(X), uint8_t(Y), 0, 0, 0, 0, uint8_t(w), uint8_t(h)}; break;
      case 3: f.reads = {{X + w, Y, w, h, 3}, {X, Y, 3 * w, h, -1}}; d = {0, 0, 0, 0, uint8_t(X + w), uint8_t(Y), uint8_t(w), uint8_t(h)}; break;
      case 4: f.reads = {{X, Y + h, w, h, 3}, {X, Y, w, 3 * h, -1}}; d = {0, 0, 0, 0, uint8_t(X), uint8_t(Y + h), uint8_t(w), uint8_t(h)}; break;
      case 5:
        f.reads = {{X, Y, w, h, 2}, {X + w, Y + h, w, h, 2}, {X, Y, 2 * w, 2 * h, -1}};
        d = {uint8_t(X), uint8_t(Y), 0, 0, 0, 0, uint8_t(w), uint8_t(h)};
        break;
      case 6:
      case 7:
        X2 = Uniform(rng, 0, kSdWindowW - 1), Y2 = Uniform(rng, 0, kSdWindowH - 1);
        f.reads = {{X2, Y2, f.kind == 6 ? w : h, f.kind == 6 ? h : w, 1}, {X, Y, w, h, -1}};
        d = {uint8_t(X), uint8_t(Y), uint8_t(w), uint8_t(h), uint8_t(X2), uint8_t(Y2), 0, 0};
        break;
      case 8: case 10: case 12: {
        // One of m equal cells, weighted m, is set against the whole strip. With X = 2, w = 3, m =
        // 4 and a draw of 2, X2 is 8 and the strip covers columns 2 to 13.
        const int m = f.kind == 8 ? 3 : f.kind == 10 ? 4 : 2;
        X2 = X + w * Uniform(rng, 0, m - 1);
        f.reads = {{X2, Y, w, h, m}, {X, Y, m * w, h, -1}};
        d = {uint8_t(X), uint8_t(Y), 0, 0, uint8_t(X2), 0, uint8_t(w), uint8_t(h)};
        break;
      }
      default: {
        const int m = f.kind == 9 ? 3 : f.kind == 11 ? 4 : 2;
        Y2 = Y + h * Uniform(rng, 0, m - 1);
        f.reads = {{X, Y2, w, h, m}, {X, Y, w, m * h, -1}};
        d = {uint8_t(X), uint8_t(Y), 0, 0, 0, uint8_t(Y2), uint8_t(w), uint8_t(h)};
        break;
      }
    }
    if (std::all_of(f.reads.begin(), f.reads.end(), Fits)) return f;
  }
}

int32_t FeatureValue(const Feature &f, const Window &w) {
  int32_t v = 0;
  for (const Read &r : f.reads) {
    int32_t s = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) s += w[y * kSdWindowW + x];
    v += r.weight * s;
  }
  return v;
}

int32_t WindowNorm(const Window &w) {
  int64_t sum = 0, sq = 0;
  for (int y = 1; y < kSdWindowH - 1; ++y)
    for (int x = 1; x < kSdWindowW - 1; ++x) sum += w[y * kSdWindowW + x], sq += w[y * kSdWindowW + x] * w[y * kSdWindowW + x];
  // 216 is the inner pixel count, so v is 216 squared times the variance. Half black and half
  // white pixels give the largest norm, 108 * 255 = 27540.
  const int64_t v = 216 * sq - sum * sum;
  if (v <= 0) return 0;
  auto n = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (n * n > v) --n;
  while ((n + 1) * (n + 1) <= v) ++n;
  return static_cast<int32_t>(n);
}

bool Quantiser(std::vector<double> u, int32_t *offset, int32_t *scale) {
  if (u.size() < 10) return false;
  std::sort(u.begin(), u.end());
  // Clamping to 15 keeps the offset inside 32 bits, as 15 * 2^27 = 2013265920. With lo = -0.4925
  // and hi = 0.9925 the offset is 66102231 and the scale floor(6016 / 1.485) = 4051.
  const double lo = std::clamp(u[static_cast<size_t>(0.005 * (u.size() - 1))], -15.0, 15.0);
  const double hi = std::clamp(u[static_cast<size_t>(0.995 * (u.size() - 1))], -15.0, 15.0);
  if (hi - lo < 1e-3) return false;
  *offset = static_cast<int32_t>(std::lround(-lo * 134217728.0));
  *scale = static_cast<int32_t>(std::floor(6016.0 / (hi - lo)));
  return *scale >= 1;
}

WindowEval::WindowEval() : block_(16u << 20), sum_(32 * 20, 0), sq_(32 * 20, 0) {
  pool_ = MMemMgrCreate(block_.data(), block_.size());
}

// The cascades go back to the pool before it is destroyed. The pool's memory, block_, outlives
// both because members are destroyed after this body.
WindowEval::~WindowEval() {
  Clear();
  MMemMgrDestroy(pool_);
}

void WindowEval::Clear() {
  if (cascade_) sdCascadeRelease(&cascade_, pool_);
  for (SdCascade *&c : probes_) sdCascadeRelease(&c, pool_);
  probes_.clear();
  stored_.clear();
}

// Keeps a copy of the bytes for as long as the cascade is held, then points the cascade's images
// at the shared buffers, so a later SetWindow reaches it without another load.
SdCascade *WindowEval::LoadOne(const std::vector<uint8_t> &stored) {
  stored_.push_back(stored);
  SdCascade *c = sdCascadeLoad(stored_.back().data(), stored_.back().size(), kSdScales, pool_);
  if (!c) return nullptr;
  c->sum16 = MxImage{kMxImageHeaderSize, 21, 15, kMxDepth16S, 1, 64, reinterpret_cast<uint8_t *>(sum_.data())};
  c->sqsum = MxImage{kMxImageHeaderSize, 21, 15, kMxDepth32S, 1, 128, reinterpret_cast<uint8_t *>(sq_.data())};
  sdCascadeSetWindow(c);
  sdCascadePrepare(c);
  return c;
}

bool WindowEval::Load(const std::vector<uint8_t> &stored) {
  Clear();
  stored_.reserve(1);
  cascade_ = LoadOne(stored);
  return cascade_ != nullptr;
}

bool WindowEval::LoadProbes(const std::vector<sdtables::Weak> &weak) {
  Clear();
  stored_.reserve(weak.size() / 64 + 1);
  for (size_t j = 0; j < weak.size(); j += 64) {
    const std::vector<sdtables::Weak> part(weak.begin() + static_cast<ptrdiff_t>(j),
                                           weak.begin() + static_cast<ptrdiff_t>(std::min(j + 64, weak.size())));
    probes_.push_back(LoadOne(ProbeTable(part)));
    if (!probes_.back()) return false;
  }
  return true;
}

void WindowEval::SetWindow(const Window &w) {
  mxIntegral16(w.data(), kSdWindowW, sum_.data(), 64, sq_.data(), 128, kSdWindowW, kSdWindowH);
}

int32_t WindowEval::Eval(int32_t stages, int64_t *margin) {
  cascade_->stages_in_use = stages;
  int64_t m = 0;
  int32_t inv = 0;
  const int32_t r = sdCascadeEval(cascade_, 0, 0, &m, 0, &inv);
  if (margin) *margin = m;
  return r;
}

// Evaluates a shallow copy narrowed to one stage: j = 70 reads stage 6 of table 1, and the loaded
// cascade keeps its own counts. The copy owns nothing and must not be released.
int32_t WindowEval::ProbeBin(int32_t j) {
  const SdCascade *c = probes_[static_cast<size_t>(j / 64)];
  SdCascade one = *c;
  one.stages = c->stages + j % 64;
  one.stage_count = one.stages_in_use = 1;
  int64_t m = 0;
  int32_t inv = 0;
  if (sdCascadeEval(&one, 0, 0, &m, 0, &inv) != -1) return -1;
  return static_cast<int32_t>(m - 1);
}

std::vector<uint8_t> ProbeTable(const std::vector<sdtables::Weak> &weak) {
  std::vector<sdtables::Stage> stages(weak.size());
  for (size_t j = 0; j < weak.size(); ++j) {
    stages[j].threshold = -1;
    sdtables::Weak w = weak[j];
    for (int b = 0; b < 48; ++b) w.table[b] = b;
    stages[j].weak = {w};
  }
  return sdtables::Write(stages);
}

sdtables::Weak MakeWeak(const Feature &f, int32_t offset, int32_t scale, const std::array<int32_t, 48> &table) {
  sdtables::Weak w;
  w.kind = f.kind, w.offset = offset, w.scale = scale, w.table = table, w.descriptor = f.descriptor;
  return w;
}

// With a trained threshold of 10 the stored one is 13177: a sum of 10 becomes 11980 and fails,
// while 11 becomes 13178 and passes by 1.
sdtables::Stage ToStoredStage(const TrainedStage &s, const std::vector<sdtables::Weak> &candidates) {
  sdtables::Stage out;
  // sum > T  <=>  factor * sum > factor * T + factor - 1
  out.threshold = s.threshold * kTableFactor + (kTableFactor - 1);
  for (size_t j = 0; j < s.weak.size(); ++j) {
    sdtables::Weak w = candidates[static_cast<size_t>(s.weak[j].feature)];
    for (int b = 0; b < 48; ++b) w.table[b] = s.tables[j][b] * kTableFactor;
    out.weak.push_back(w);
  }
  return out;
}

int WindowRole(const MxRect &r, const MxRect &want, bool smile, bool sure, bool neutral_between) {
  const bool near = mxRectsSimilar(&r, &want) != 0;
  // Both offsets are measured against the width, and a value exactly on a limit is not far: for a
  // width of 40, a window 20 pixels off or 60 wide still lies between.
  const bool far = std::abs(r.x - want.x) > 0.5 * want.width || std::abs(r.y - want.y) > 0.5 * want.width ||
                   r.width > 1.5 * want.width || 1.5 * r.width < want.width;
  if (near) return sure ? (smile ? 0 : 1) : -1;
  if (far) return 2;
  return !smile && neutral_between && sure ? 1 : -1;
}

bool CalibrationFace(const std::string &split, const std::string &source, size_t index, bool photo_only) {
  if (photo_only && source == "web") return false;
  return split == "val" || (split == "train" && index % 5 == 0);
}

void CountSizedAnswers(bool smile, const std::vector<int> &answers, int counts[4]) {
  // Without this an unmeasured neutral face would be counted as a true negative.
  if (answers.empty()) return;
  if (!smile) {
    const bool any = std::any_of(answers.begin(), answers.end(), [](int v) { return v != 0; });
    ++counts[any ? 3 : 2];
    return;
  }
  for (int v : answers) ++counts[v ? 0 : 1];
}

bool AnswersDiffer(const std::vector<int> &answers) {
  return std::any_of(answers.begin(), answers.end(), [&](int v) { return (v != 0) != (answers[0] != 0); });
}

bool BetterSetting(const SettingFigures &s, const SettingFigures *best, double max_false, double max_change) {
  if (!best) return true;
  const auto excess = [&](const SettingFigures &f) {
    return std::max(0.0, f.false_rate - max_false) + std::max(0.0, f.change_rate - max_change);
  };
  // Comparing with exact zero works because max returns 0.0 itself for a rate at or under its
  // bound. The strict comparisons below let a tie keep the earlier setting.
  const double e = excess(s), eb = excess(*best);
  if ((e == 0) != (eb == 0)) return e == 0;
  if (e > 0) return e < eb;
  return s.balanced > best->balanced;
}

// Walks the stages because their sizes vary: 20 bytes come first, then 60 + 208 * n bytes per
// stage with its threshold at byte 56. After a stage 0 with one classifier, stage 1 starts at 288
// and its threshold at 344. k must be an existing stage, since only reaching it ends the loop.
size_t ThresholdOffset(const std::vector<uint8_t> &stored, int32_t k) {
  size_t off = 20;
  for (int32_t i = 0;; ++i) {
    uint32_t n;
    std::memcpy(&n, stored.data() + off, 4);
    if (i == k) return off + 56;
    off += 60 + 208 * static_cast<size_t>(n);
  }
}

void ShiftThresholds(std::vector<uint8_t> *stored, int32_t first, int32_t last, int64_t delta) {
  for (int32_t k = first; k <= last; ++k) {
    int32_t t;
    const size_t at = ThresholdOffset(*stored, k);
    std::memcpy(&t, stored->data() + at, 4);
    // The sum is formed in 64 bits and then clamped, so 2000000000 + 500000000 ends at INT32_MAX
    // instead of wrapping to a negative threshold.
    t = static_cast<int32_t>(std::clamp<int64_t>(int64_t{t} + delta, INT32_MIN, INT32_MAX));
    std::memcpy(stored->data() + at, &t, 4);
  }
}

}  // namespace lumetta::train::smile
