// Alignment table writer: validation, the stored layouts of "config.dat" and the built-in blob,
// and the untrained placeholder tables.
#include "fa_table_writer.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "fa_placement_face.h"
#include "fa_table_layout.h"

namespace fatables {
namespace {

namespace L = fa_layout;

// Family sizes and classifier windows, in blob order.
struct Family {
  const char *name;
  size_t learners;
  int32_t ww, wh;
};

void PutF(std::vector<uint8_t> &out, size_t at, float v) { std::memcpy(out.data() + at, &v, 4); }
float GetF(const std::vector<uint8_t> &in, size_t at) {
  float v;
  std::memcpy(&v, in.data() + at, 4);
  return v;
}

void PutLearners(std::vector<uint8_t> &blob, const L::LearnerSection &s, const std::vector<Learner> &ls) {
  for (size_t j = 0; j < ls.size(); ++j) {
    uint8_t *f = blob.data() + s.features + j * L::kFeatureBoxBytes;
    f[0] = ls[j].type, f[1] = ls[j].x, f[2] = ls[j].y, f[3] = ls[j].width, f[4] = ls[j].height;
    PutF(blob, s.bounds + j * L::kBoundsBytes, ls[j].low);
    PutF(blob, s.bounds + j * L::kBoundsBytes + 4, ls[j].high);
  }
}

void GetLearners(const std::vector<uint8_t> &blob, const L::LearnerSection &s, std::vector<Learner> &ls) {
  ls.resize(size_t(s.learners));
  for (size_t j = 0; j < ls.size(); ++j) {
    const uint8_t *f = blob.data() + s.features + j * L::kFeatureBoxBytes;
    ls[j].type = f[0], ls[j].x = f[1], ls[j].y = f[2], ls[j].width = f[3], ls[j].height = f[4];
    ls[j].low = GetF(blob, s.bounds + j * L::kBoundsBytes);
    ls[j].high = GetF(blob, s.bounds + j * L::kBoundsBytes + 4);
  }
}

void PutResponses(std::vector<uint8_t> &config, size_t at, const std::vector<Learner> &ls) {
  for (const Learner &l : ls)
    for (int16_t r : l.responses) {
      config[at++] = uint8_t(uint16_t(r) & 0xFF);
      config[at++] = uint8_t(uint16_t(r) >> 8);
    }
}

void GetResponses(const std::vector<uint8_t> &config, size_t at, std::vector<Learner> &ls) {
  for (Learner &l : ls)
    for (int16_t &r : l.responses) {
      r = int16_t(uint16_t(config[at]) | uint16_t(config[at + 1]) << 8);
      at += 2;
    }
}

void PutShape(std::vector<uint8_t> &blob, size_t at, const ShapeModel &m) {
  for (float v : m.mean) PutF(blob, at, v), at += 4;
  for (float v : m.eigenvalues) PutF(blob, at, v), at += 4;
  for (float v : m.eigenvectors) PutF(blob, at, v), at += 4;
}

void GetShape(const std::vector<uint8_t> &blob, size_t at, const L::ShapeDims &d, ShapeModel &m) {
  m.mean.resize(size_t(2 * d.points));
  m.eigenvalues.resize(size_t(d.modes));
  m.eigenvectors.resize(size_t(2 * d.points) * size_t(d.modes));
  for (float &v : m.mean) v = GetF(blob, at), at += 4;
  for (float &v : m.eigenvalues) v = GetF(blob, at), at += 4;
  for (float &v : m.eigenvectors) v = GetF(blob, at), at += 4;
}

std::string CheckLearners(const char *name, const std::vector<Learner> &ls, size_t count, int32_t ww, int32_t wh) {
  std::ostringstream why;
  if (ls.size() != count) {
    why << name << ": " << ls.size() << " learners, not " << count;
    return why.str();
  }
  for (size_t j = 0; j < ls.size(); ++j) {
    const Learner &l = ls[j];
    if (l.type < 1 || l.type > 4) why << name << " learner " << j << ": type " << int(l.type);
    else if (l.width < 1 || l.height < 1 || l.x + l.width > ww || l.y + l.height > wh)
      why << name << " learner " << j << ": box outside the " << ww << " x " << wh << " window";
    else if (!std::isfinite(l.low) || !std::isfinite(l.high) || !(l.low < l.high))
      why << name << " learner " << j << ": bounds " << l.low << ", " << l.high;
    if (!why.str().empty()) return why.str();
  }
  return "";
}

std::string CheckShape(const char *name, const ShapeModel &m, const L::ShapeDims &d) {
  std::ostringstream why;
  if (m.mean.size() != size_t(2 * d.points) || m.eigenvalues.size() != size_t(d.modes) ||
      m.eigenvectors.size() != size_t(2 * d.points) * size_t(d.modes)) {
    why << name << ": sizes differ from " << d.points << " points and " << d.modes << " modes";
    return why.str();
  }
  for (float v : m.mean)
    if (!std::isfinite(v)) return std::string(name) + ": mean not finite";
  for (float v : m.eigenvectors)
    if (!std::isfinite(v)) return std::string(name) + ": eigenvector not finite";
  for (size_t k = 0; k < m.eigenvalues.size(); ++k) {
    const float v = m.eigenvalues[k];
    if (!std::isfinite(v) || v < 0 || (k > 0 && v > m.eigenvalues[k - 1]))
      return std::string(name) + ": eigenvalues must be finite, non-negative and descending";
  }
  return "";
}

struct Pt {
  float x, y;
};

// Places the given points in the 200-pixel frame: the points' bounding box centred on (100, 100),
// scaled so that the distance from point `from` to point `to` (indices into `pts`) is `span`.
std::vector<Pt> Frame(const std::vector<Pt> &pts, size_t from, size_t to, float span) {
  float x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
  for (const Pt &p : pts) x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x), y0 = std::fmin(y0, p.y), y1 = std::fmax(y1, p.y);
  const float s = span / std::hypot(pts[to].x - pts[from].x, pts[to].y - pts[from].y);
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  std::vector<Pt> out;
  for (const Pt &p : pts) out.push_back({100 + s * (p.x - cx), 100 + s * (p.y - cy)});
  return out;
}

ShapeModel Flat(const std::vector<Pt> &pts, int32_t modes) {
  ShapeModel m;
  for (const Pt &p : pts) m.mean.push_back(p.x), m.mean.push_back(p.y);
  // No modes of variation: the constraint gives the mean shape in the fitted frame. The
  // eigenvalues are small and descending so the limits stay well defined.
  for (int32_t k = 0; k < modes; ++k) m.eigenvalues.push_back(1.0f / float(k + 1));
  m.eigenvectors.assign(pts.size() * 2 * size_t(modes), 0.0f);
  return m;
}

std::vector<Pt> Placement(std::initializer_list<int> idx) {
  std::vector<Pt> pts;
  for (int i : idx) pts.push_back({kFaPlacementFace[i][0], kFaPlacementFace[i][1]});
  return pts;
}

Pt Blend(const Pt &a, const Pt &b) { return {0.7f * a.x + 0.3f * b.x, 0.7f * a.y + 0.3f * b.y}; }

// Learners that never answer: a full-window box, bounds -1..1, every response `r`.
std::vector<Learner> Constant(size_t count, int32_t ww, int32_t wh, int16_t r) {
  Learner l;
  l.type = 1, l.x = 0, l.y = 0, l.width = uint8_t(ww), l.height = uint8_t(wh);
  l.responses.fill(r);
  return std::vector<Learner>(count, l);
}

// Classifiers of `per` learners on s x s windows whose first four learners score a 2 x 2 spot at
// the window centre darker than the 2 x 2 boxes above, below, left and right of it.
std::vector<Learner> DarkSpot(size_t classifiers, size_t per, int32_t s) {
  std::vector<Learner> out;
  const uint8_t c = uint8_t(s / 2);
  for (size_t k = 0; k < classifiers; ++k) {
    std::vector<Learner> ls = Constant(per, s, s, 0);
    // {type, x, y, width, height, sign}: sign +1 where a darker centre raises the value.
    const int spec[4][6] = {{2, c - 1, c - 3, 2, 4, +1},   // above minus centre
                            {2, c - 1, c - 1, 2, 4, -1},   // centre minus below
                            {1, c - 3, c - 1, 4, 2, +1},   // left minus centre
                            {1, c - 1, c - 1, 4, 2, -1}};  // centre minus right
    for (int i = 0; i < 4; ++i) {
      Learner &l = ls[size_t(i)];
      l.type = uint8_t(spec[i][0]), l.x = uint8_t(spec[i][1]), l.y = uint8_t(spec[i][2]);
      l.width = uint8_t(spec[i][3]), l.height = uint8_t(spec[i][4]);
      l.low = -16.0f, l.high = 16.0f;
      for (int b = 0; b < 32; ++b) l.responses[size_t(b)] = int16_t(spec[i][5] * (2 * b - 31) * 64);
    }
    out.insert(out.end(), ls.begin(), ls.end());
  }
  return out;
}

}  // namespace

std::string Validate(const Tables &t) {
  const struct {
    const char *name;
    const std::vector<Learner> *ls;
    size_t count;
    int32_t ww, wh;
  } families[] = {
      {"stage 1", &t.stage1, L::kStage1Learners, 8, 8},        {"stage 2", &t.stage2, L::kEyeLearners, 10, 10},
      {"stage 3", &t.stage3, L::kEyeLearners, 10, 10},         {"centre set", &t.sets[0], L::kSetLearners, 16, 16},
      {"left set", &t.sets[1], L::kSetLearners, 16, 16},       {"right set", &t.sets[2], L::kSetLearners, 16, 16},
      {"mouth cascade", &t.cascade, L::kCascadeLearners, 24, 16}, {"final pass", &t.finalPass, L::kFinalLearners, 12, 12},
  };
  for (const auto &f : families) {
    std::string why = CheckLearners(f.name, *f.ls, f.count, f.ww, f.wh);
    if (!why.empty()) return why;
  }
  const struct {
    const char *name;
    const ShapeModel *m;
    L::ShapeDims d;
  } shapes[] = {{"stage 1 shape", &t.stage1Shape, L::kStage1Shape}, {"stage 2 shape", &t.stage2Shape, L::kEyeShape},
                {"stage 3 shape", &t.stage3Shape, L::kEyeShape},   {"mouth model 0", &t.mouth[0], L::kMouthShapes[0]},
                {"mouth model 1", &t.mouth[1], L::kMouthShapes[1]}, {"mouth model 2", &t.mouth[2], L::kMouthShapes[2]},
                {"mouth model 3", &t.mouth[3], L::kMouthShapes[3]}, {"mouth model 4", &t.mouth[4], L::kMouthShapes[4]}};
  for (const auto &s : shapes) {
    std::string why = CheckShape(s.name, *s.m, s.d);
    if (!why.empty()) return why;
  }
  for (const auto &set : t.slotThresholds)
    for (float v : set)
      if (!std::isfinite(v)) return "slot thresholds not finite";
  for (float v : t.cascadeThresholds)
    if (!std::isfinite(v)) return "cascade thresholds not finite";
  return "";
}

std::vector<uint8_t> WriteConfig(const Tables &t) {
  std::vector<uint8_t> config(L::kConfigBytes, 0);
  PutResponses(config, L::kConfigStage1, t.stage1);
  PutResponses(config, L::kConfigStage2, t.stage2);
  PutResponses(config, L::kConfigStage3, t.stage3);
  PutResponses(config, L::kConfigCascade, t.cascade);
  PutResponses(config, L::kConfigFinal, t.finalPass);
  PutResponses(config, L::kConfigCentre, t.sets[0]);
  PutResponses(config, L::kConfigLeft, t.sets[1]);
  PutResponses(config, L::kConfigRight, t.sets[2]);
  return config;
}

std::vector<uint8_t> WriteBlob(const Tables &t) {
  const L::BlobLayout &b = L::kBlob;
  std::vector<uint8_t> blob(b.total, 0);
  PutLearners(blob, b.stage1, t.stage1);
  PutLearners(blob, b.stage2, t.stage2);
  PutLearners(blob, b.stage3, t.stage3);
  PutShape(blob, b.stage1Shape, t.stage1Shape);
  PutShape(blob, b.stage2Shape, t.stage2Shape);
  PutShape(blob, b.stage3Shape, t.stage3Shape);
  for (int s = 0; s < 3; ++s) PutLearners(blob, b.sets[s], t.sets[s]);
  PutLearners(blob, b.cascade, t.cascade);
  PutLearners(blob, b.finalPass, t.finalPass);
  for (int s = 0; s < 3; ++s)
    for (size_t i = 0; i < 180; ++i) PutF(blob, b.slotThresholds[s] + 4 * i, t.slotThresholds[size_t(s)][i]);
  for (size_t i = 0; i < 6; ++i) PutF(blob, b.cascadeThresholds + 4 * i, t.cascadeThresholds[i]);
  for (int k = 0; k < 5; ++k) PutShape(blob, b.mouthShapes[k], t.mouth[k]);
  return blob;
}

bool Read(const std::vector<uint8_t> &config, const std::vector<uint8_t> &blob, Tables *out) {
  const L::BlobLayout &b = L::kBlob;
  if (config.size() != L::kConfigBytes || blob.size() != b.total) return false;
  Tables t;
  GetLearners(blob, b.stage1, t.stage1);
  GetLearners(blob, b.stage2, t.stage2);
  GetLearners(blob, b.stage3, t.stage3);
  GetShape(blob, b.stage1Shape, L::kStage1Shape, t.stage1Shape);
  GetShape(blob, b.stage2Shape, L::kEyeShape, t.stage2Shape);
  GetShape(blob, b.stage3Shape, L::kEyeShape, t.stage3Shape);
  for (int s = 0; s < 3; ++s) GetLearners(blob, b.sets[s], t.sets[s]);
  GetLearners(blob, b.cascade, t.cascade);
  GetLearners(blob, b.finalPass, t.finalPass);
  for (int s = 0; s < 3; ++s)
    for (size_t i = 0; i < 180; ++i) t.slotThresholds[size_t(s)][i] = GetF(blob, b.slotThresholds[s] + 4 * i);
  for (size_t i = 0; i < 6; ++i) t.cascadeThresholds[i] = GetF(blob, b.cascadeThresholds + 4 * i);
  for (int k = 0; k < 5; ++k) GetShape(blob, b.mouthShapes[k], L::kMouthShapes[k], t.mouth[k]);
  GetResponses(config, L::kConfigStage1, t.stage1);
  GetResponses(config, L::kConfigStage2, t.stage2);
  GetResponses(config, L::kConfigStage3, t.stage3);
  GetResponses(config, L::kConfigCascade, t.cascade);
  GetResponses(config, L::kConfigFinal, t.finalPass);
  GetResponses(config, L::kConfigCentre, t.sets[0]);
  GetResponses(config, L::kConfigLeft, t.sets[1]);
  GetResponses(config, L::kConfigRight, t.sets[2]);
  *out = std::move(t);
  return true;
}

Tables Untrained() {
  Tables t;
  // Stage 1: every window scores -50, never above the starting best of 0.
  t.stage1 = Constant(L::kStage1Learners, 8, 8, -1);
  t.stage2 = DarkSpot(L::kEyeClassifiers, L::kSearchLearners, 10);
  t.stage3 = DarkSpot(L::kEyeClassifiers, L::kSearchLearners, 10);
  t.finalPass = DarkSpot(L::kMouthPoints, L::kSearchLearners, 12);
  // Cascades fail when threshold x 8192 exceeds the sum; 1000 x 8192 is beyond any sum of
  // responses, so no mouth window and no set window passes.
  for (auto &set : t.sets) set = Constant(L::kSetLearners, 16, 16, 0);
  t.cascade = Constant(L::kCascadeLearners, 24, 16, 0);
  for (auto &set : t.slotThresholds) set.fill(1000.0f);
  t.cascadeThresholds.fill(1000.0f);

  std::vector<Pt> face;
  for (const auto &p : kFaPlacementFace) face.push_back({p[0], p[1]});
  // The whole face at about 122 pixels a box side; the eye frames with the corners 105 pixels
  // apart; the mouth frame with the corners 100 pixels apart.
  const std::vector<Pt> f1 = Frame(face, 0, 18, 122.0f * std::hypot(face[18].x - face[0].x, face[18].y - face[0].y));
  t.stage1Shape = Flat(f1, L::kStage1Shape.modes);
  t.stage2Shape = Flat(Frame(Placement({39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}), 0, 6, 105.0f),
                       L::kEyeShape.modes);
  t.stage3Shape = Flat(Frame(Placement({51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62}), 0, 6, 105.0f),
                       L::kEyeShape.modes);
  // Shape A: outer upper lip, inner upper lip back, inner lower lip, outer lower lip back.
  const std::vector<Pt> a =
      Frame(Placement({75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86}), 0, 6, 100.0f);
  t.mouth[0] = Flat(a, L::kMouthShapes[0].modes);
  t.mouth[1] = Flat(std::vector<Pt>(a.begin(), a.begin() + 12), L::kMouthShapes[1].modes);
  t.mouth[2] = Flat({a[11], Blend(a[12], a[18]), Blend(a[13], a[17]), Blend(a[14], a[16]), a[7], a[6], a[15], a[16],
                     a[17], a[18], a[19], a[0]},
                    L::kMouthShapes[2].modes);
  t.mouth[3] = Flat({Blend(a[12], a[18]), Blend(a[13], a[17]), Blend(a[14], a[16]), a[15], a[16], a[17], a[18], a[19]},
                    L::kMouthShapes[3].modes);
  // Shape B: points 75 to 94 in index order, in shape A's frame.
  static constexpr int kBFromA[20] = {0, 1, 2, 3, 4, 5, 6, 15, 16, 17, 18, 19, 11, 10, 9, 8, 7, 14, 13, 12};
  std::vector<Pt> b;
  for (int i : kBFromA) b.push_back(a[size_t(i)]);
  t.mouth[4] = Flat(b, L::kMouthShapes[4].modes);
  return t;
}

uint64_t Fnv1a64(const std::vector<uint8_t> &bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string BlobSource(const std::vector<uint8_t> &blob, uint32_t trainedParts, uint64_t configHash) {
  const bool all = trainedParts == L::kTrainedAll;
  std::ostringstream s;
  s << "// Generated by the alignment table writer (tools/alignment); do not edit.\n";
  if (all) s << "// Trained tables.\n";
  else if (trainedParts == 0)
    s << "// UNTRAINED placeholder tables: the stages keep the key-point construction and the mean shapes.\n";
  else
    s << "// Partly trained tables: the families outside kFaTrainedParts are UNTRAINED placeholders.\n";
  s << "#include <cstddef>\n#include <cstdint>\n\n";
  s << "extern const uint8_t kFaBuiltinTables[];\nextern const size_t kFaBuiltinTablesBytes;\n"
       "extern const bool kFaBuiltinTablesTrained;\nextern const uint32_t kFaTrainedParts;\n"
       "extern const uint64_t kFaConfigHash;\n\n";
  s << "alignas(8) const uint8_t kFaBuiltinTables[] = {";
  for (size_t i = 0; i < blob.size(); ++i) s << (i % 32 ? "" : "\n") << unsigned(blob[i]) << ',';
  s << "};\nconst size_t kFaBuiltinTablesBytes = " << blob.size() << ";\n";
  s << "const bool kFaBuiltinTablesTrained = " << (all ? "true" : "false") << ";\n";
  s << "const uint32_t kFaTrainedParts = " << trainedParts << "u;\n";
  s << "const uint64_t kFaConfigHash = " << configHash << "ull;\n";
  return s.str();
}

const float (&PlacementFace())[95][2] { return kFaPlacementFace; }

}  // namespace fatables
