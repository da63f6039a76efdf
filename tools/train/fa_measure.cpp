// Error of the alignment engine's 95 points on labelled faces, per point group and overall, in
// units of the outer-corner inter-ocular distance (points 39 and 57 of the labels), for table
// sets loaded at run time, beside the mean face placed in the box:
//   fa_measure --store STORE.jsonl.gz --sources CACHE/sources [--split test] [--limit N]
//              [--threads 3] [--tables NAME=DIR ...] [--overlays DIR --overlay-tables NAME]
//              [--teacher PREDICTOR.dat [--teacher-fit 1]] [--boxes BOXES.tsv [--reframe F]]
//              [--per-face FILE.tsv]
// "placeholders" is always measured (the untrained tables the build writes without a trained
// pair). Faces get the canonical box of the store, not jittered. Each set runs stages 1 to 4 as
// the per-face protocol does, on the face prepared once; the error is also given after stage 1
// (mapped to the photo exactly, and mapped as stage 4 maps its points: whole photo pixels,
// truncated), and after stages 1-4 per route of stage 4 (the mouth-window gate passed: final
// pass; none passed: full search).
// --teacher adds the 68-point teacher (fa_teacher.h, builds with dlib only) on the 11 points both
// layouts place alike, beside every set's points on the same 11 points of the same faces. Its box:
// the detector's box matched to the face (centre inside the canonical box, side 0.5-2 times
// its side, largest overlap), else the canonical box mapped by kTeacherBox. --teacher-fit 1 fits
// kTeacherBox on the split's matched faces (the train split) and prints it instead.
// --boxes (tools/train/fa_detector_boxes.py) aligns each face instead in the box the program's
// detector found, on the picture the program analysed, cut as the program cuts it (--reframe F:
// that box scaled by F about its centre); faces it did not find, or found rolled, are left out. --per-face writes a line a face and set: the found
// side over the canonical side, whether the construction took the locator's chin, and the chin
// (point 9) and contour errors after the construction, after stage 1 and after stages 1-4, with
// the final error on the 11 shared points.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fa_placement_face.h"
#include "fa_search.h"
#include "fa_swap_tables.h"
#include "fa_table_writer.h"
#include "fa_teacher.h"
#include "fa_train_data.h"
#include "imageio.h"

namespace {

namespace fd = lumetta::facedata;
using fatrain::ParallelFor;
using fatrain::PreparedFace;

bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct Errors {
  double group[fatrain::kGroups] = {};
  double overall = 0;
};

Errors Measure(const fd::Points95 &truth, const fd::Points95 &found) {
  const double iod = std::hypot(truth[57].x - truth[39].x, truth[57].y - truth[39].y);
  Errors e;
  int count[fatrain::kGroups] = {};
  for (int i = 0; i < 95; ++i) {
    const double d = std::hypot(found[size_t(i)].x - truth[size_t(i)].x, found[size_t(i)].y - truth[size_t(i)].y) / iod;
    e.group[fatrain::GroupOf(i)] += d, ++count[fatrain::GroupOf(i)];
    e.overall += d / 95;
  }
  for (int g = 0; g < fatrain::kGroups; ++g) e.group[g] /= count[g];
  return e;
}

struct Face {
  fatrain::LabelledFace label;
  PreparedFace prepared;
  bool ok = false;
  // The teacher's points, and its detector's box when one matched the face.
  fateacher::Points68 teacher{};
  bool teacherRan = false, teacherDetected = false;
  fateacher::Box detected{};
};

// The teacher's box from the canonical box where its detector found no face: centre moved by
// (dx, dy) box sides, side scaled by `scale`. Fitted with --teacher-fit 1 on the train split
// (means over the faces whose detector box matched; tools/train/README.md).
struct TeacherBoxMap {
  double dx, dy, scale;
};
constexpr TeacherBoxMap kTeacherBox = {0.0150, 0.0061, 0.9545};

fateacher::Box MapCanonical(const fd::SquareBox &b, const TeacherBoxMap &m) {
  const double cx = b.left + b.side / 2 + m.dx * b.side, cy = b.top + b.side / 2 + m.dy * b.side;
  const double side = b.side * m.scale;
  return {cx - side / 2, cy - side / 2, side};
}

double Overlap(const fateacher::Box &a, const fd::SquareBox &b) {
  const double w = std::min(a.left + a.side, b.left + b.side) - std::max(a.left, b.left);
  const double h = std::min(a.top + a.side, b.top + b.side) - std::max(a.top, b.top);
  if (w <= 0 || h <= 0) return 0;
  return w * h / (a.side * a.side + b.side * b.side - w * h);
}

// The detector box matched to a labelled face: its centre inside the canonical box, its side 0.5
// to 2 times the box's, the largest overlap (intersection over union); -1 when none.
int MatchDetection(const std::vector<fateacher::Box> &found, const fd::SquareBox &b) {
  int best = -1;
  double bestOverlap = -1;
  for (size_t i = 0; i < found.size(); ++i) {
    const fateacher::Box &d = found[i];
    const double cx = d.left + d.side / 2, cy = d.top + d.side / 2;
    if (cx < b.left || cx > b.left + b.side || cy < b.top || cy > b.top + b.side) continue;
    if (d.side < 0.5 * b.side || d.side > 2 * b.side) continue;
    const double o = Overlap(d, b);
    if (o > bestOverlap) bestOverlap = o, best = int(i);
  }
  return best;
}

// Mean distance over the 11 points both layouts place alike, in outer-corner inter-ocular units.
template <class Get>
double SharedError(const fd::Points95 &truth, Get found) {
  const double iod = std::hypot(truth[57].x - truth[39].x, truth[57].y - truth[39].y);
  double s = 0;
  for (const auto &[i95, i68] : fd::SharedPointPairs()) {
    const auto [x, y] = found(i95, i68);
    s += std::hypot(x - truth[size_t(i95)].x, y - truth[size_t(i95)].y) / iod;
  }
  return s / double(fd::SharedPointPairs().size());
}

// Whether stage 4's mouth-window gate passes for the points stage 1 to 3 left, through the
// engine's own gate on the face's grey copy.
bool GatePasses(MMemMgrHandle pool, const std::vector<uint8_t> &config, const PreparedFace &f, const FeaturePoints95 &pts) {
  FaModel *m = FA_CreateStage4Model(pool, config.data(), config.size());
  FaMouthSection &s = m->stage4;
  for (int i = 0; i < 20; ++i)
    s.shapes[0]->points[i] = {float(pts.pt[kFaMouthOrderA[i]].x), float(pts.pt[kFaMouthOrderA[i]].y)};
  FaSimilarity t;
  fa_enterLevel(f.grey, s.levelMeans->shapes[0], s.shapes[0], s.shapes[1], &s.levels[0], &t);
  const bool passed = fa_mouthWindowPasses(s, pool, s.shapes[1]) == 1;
  FA_ReleaseStage4Model(&m, pool);
  return passed;
}

// Stages 1 to 4 as the protocol runs them; `afterStage1` in photo pixels too (exactly, and
// `afterStage1Whole` as stage 4 maps points), `finalPass` the gate's route. False when a stage fails.
bool Align(MMemMgrHandle pool, const std::vector<uint8_t> &config, const PreparedFace &f, fd::Points95 *afterStage1,
           fd::Points95 *afterStage1Whole, fd::Points95 *out, char *finalPass) {
  FaWorkImage w{0x501, const_cast<uint8_t *>(f.work.data()), f.workWidth, f.workHeight, 2 * f.workWidth};
  FeaturePoints95 pts{};
  int32_t rc = 0;
  for (int stage = 1; stage <= 4 && rc == 0; ++stage) {
    FaModel *m = nullptr;
    switch (stage) {
      case 1:
        m = FA_CreateStage1Model(pool, config.data(), config.size());
        rc = FA_RunStage1(m, pool, &w, f.box.x, f.box.y, f.box.width, f.box.height, &pts, nullptr, 1);
        FA_ReleaseStage1Model(&m, pool);
        for (int i = 0; i < 95; ++i) {
          (*afterStage1)[size_t(i)] = fatrain::ToPhoto(f, pts.pt[i].x, pts.pt[i].y);
          (*afterStage1Whole)[size_t(i)] = {
              double(f.crop.left + int64_t(f.crop.cropWidth) * pts.pt[i].x / f.crop.workWidth - f.pad),
              double(f.crop.top + int64_t(f.crop.cropWidth) * pts.pt[i].y / f.crop.workWidth - f.pad)};
        }
        break;
      case 2:
        m = FA_CreateStage2Model(pool, config.data(), config.size());
        rc = FA_RunStage2(m, pool, &w, f.box.x, f.box.y, f.box.width, f.box.height, &pts, nullptr, 1);
        FA_ReleaseStage2Model(&m, pool);
        break;
      case 3:
        m = FA_CreateStage3Model(pool, config.data(), config.size());
        rc = FA_RunStage3(m, pool, &w, f.box.x, f.box.y, f.box.width, f.box.height, &pts, nullptr, 1);
        FA_ReleaseStage3Model(&m, pool);
        break;
      default:
        *finalPass = GatePasses(pool, config, f, pts);
        m = FA_CreateStage4Model(pool, config.data(), config.size());
        rc = FA_RunStage4(m, pool, &w, f.box.x, f.box.y, f.box.width, f.box.height, &pts, nullptr, 1, &f.orientation,
                          &f.crop);
        FA_ReleaseStage4Model(&m, pool);
        break;
    }
  }
  if (rc != 0) return false;
  for (int i = 0; i < 95; ++i) (*out)[size_t(i)] = {double(pts.pt[i].x - f.pad), double(pts.pt[i].y - f.pad)};
  return true;
}

void Overlay(const std::string &path, const fatrain::Rgb &photo, const fd::SquareBox &box, const fd::Points95 &truth,
             const fd::Points95 &found) {
  const double S = box.side;
  const int x0 = std::max(0, int(box.left - 0.15 * S)), y0 = std::max(0, int(box.top - 0.15 * S));
  const int x1 = std::min(photo.w, int(box.left + 1.15 * S)), y1 = std::min(photo.h, int(box.top + 1.2 * S));
  const int cw = x1 - x0, ch = y1 - y0;
  if (cw <= 0 || ch <= 0) return;
  const int z = std::max(1, 360 / std::max(cw, ch));
  auto created = imageio::PixelBuffer::Create(uint32_t(cw * z), uint32_t(ch * z), imageio::PixelLayout::RGB);
  if (!created.ok()) return;
  imageio::PixelBuffer &buf = created.value;
  for (int y = 0; y < ch * z; ++y)
    for (int x = 0; x < cw * z; ++x)
      std::memcpy(buf.row(uint32_t(y)) + x * 3, &photo.px[(size_t(y0 + y / z) * photo.w + (x0 + x / z)) * 3], 3);
  auto dot = [&](double px, double py, uint8_t r, uint8_t g, uint8_t b, int rad) {
    const int cx = int((px - x0 + 0.5) * z), cy = int((py - y0 + 0.5) * z);
    for (int dy = -rad; dy <= rad; ++dy)
      for (int dx = -rad; dx <= rad; ++dx) {
        const int X = cx + dx, Y = cy + dy;
        if (X < 0 || Y < 0 || X >= cw * z || Y >= ch * z) continue;
        uint8_t *q = buf.row(uint32_t(Y)) + X * 3;
        q[0] = r, q[1] = g, q[2] = b;
      }
  };
  for (const auto &p : truth) dot(p.x, p.y, 0, 255, 0, 1);
  for (const auto &p : found) dot(p.x, p.y, 255, 0, 0, 1);
  (void)imageio::WritePng(path, buf);
}

// The teacher on every photo of the prepared faces (one detector run a photo); with `fit`, the
// box map from the matched faces, printed.
bool RunTeacher(const std::string &path, int threads, bool fit, std::vector<Face> *faces) {
  std::string err;
  std::unique_ptr<fateacher::Teacher> teacher = fateacher::Load(path, threads, &err);
  if (!teacher) {
    std::fprintf(stderr, "fa_measure: %s\n", err.c_str());
    return false;
  }
  std::vector<std::vector<size_t>> photos;
  {
    std::map<std::string, size_t> index;
    for (size_t k = 0; k < faces->size(); ++k) {
      if (!(*faces)[k].ok) continue;
      const auto [it, added] = index.emplace((*faces)[k].label.file, photos.size());
      if (added) photos.emplace_back();
      photos[it->second].push_back(k);
    }
  }
  ParallelFor(int(photos.size()), threads, [&](int p, int th) {
    const std::vector<size_t> &ks = photos[size_t(p)];
    fatrain::Rgb photo;
    if (!fatrain::ReadRgb((*faces)[ks[0]].label.file, &photo)) return;
    const std::vector<fateacher::Points68> pts =
        teacher->Run(th, photo.px.data(), photo.w, photo.h, [&](const std::vector<fateacher::Box> &found) {
          std::vector<fateacher::Box> boxes;
          for (size_t k : ks) {
            Face &f = (*faces)[k];
            const int m = MatchDetection(found, f.label.box);
            f.teacherDetected = m >= 0;
            if (m >= 0) f.detected = found[size_t(m)];
            boxes.push_back(m >= 0 ? found[size_t(m)] : MapCanonical(f.label.box, kTeacherBox));
          }
          return boxes;
        });
    for (size_t i = 0; i < ks.size() && i < pts.size(); ++i) {
      (*faces)[ks[i]].teacher = pts[i];
      (*faces)[ks[i]].teacherRan = true;
    }
  });
  int ran = 0, detected = 0;
  double dx = 0, dy = 0, scale = 0, dx2 = 0, dy2 = 0, scale2 = 0;
  for (const Face &f : *faces) {
    ran += f.teacherRan;
    if (!f.teacherRan || !f.teacherDetected) continue;
    ++detected;
    const fd::SquareBox &b = f.label.box;
    const double x = (f.detected.left + f.detected.side / 2 - b.left - b.side / 2) / b.side;
    const double y = (f.detected.top + f.detected.side / 2 - b.top - b.side / 2) / b.side;
    const double s = f.detected.side / b.side;
    dx += x, dy += y, scale += s, dx2 += x * x, dy2 += y * y, scale2 += s * s;
  }
  std::printf("68-point teacher (%s): %d faces, %d with a matched detector box, %d with the mapped box\n",
              path.c_str(), ran, detected, ran - detected);
  if (fit) {
    if (detected == 0) {
      std::fprintf(stderr, "fa_measure: no matched detector box to fit the map on\n");
      return false;
    }
    const double n = detected;
    auto sd = [n](double sum, double sum2) { return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))); };
    std::printf("box map fitted on %d faces: dx %.4f (sd %.4f), dy %.4f (sd %.4f), scale %.4f (sd %.4f)\n", detected,
                dx / n, sd(dx, dx2), dy / n, sd(dy, dy2), scale / n, sd(scale, scale2));
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string store, sources, split = "test", overlays, overlaySet, teacherPath, boxesPath, perFacePath;
  int limit = 0, threads = 3;
  bool teacherFit = false;
  double reframe = 1;
  std::vector<std::pair<std::string, std::string>> sets = {{"placeholders", ""}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--store") store = v;
    else if (a == "--sources") sources = v;
    else if (a == "--split") split = v;
    else if (a == "--limit") limit = std::stoi(v);
    else if (a == "--threads") threads = std::max(1, std::stoi(v));
    else if (a == "--overlays") overlays = v;
    else if (a == "--overlay-tables") overlaySet = v;
    else if (a == "--teacher") teacherPath = v;
    else if (a == "--teacher-fit") teacherFit = v != "0";
    else if (a == "--boxes") boxesPath = v;
    else if (a == "--per-face") perFacePath = v;
    else if (a == "--reframe") reframe = std::stod(v);
    else if (a == "--tables" && v.find('=') != std::string::npos) sets.push_back({v.substr(0, v.find('=')), v.substr(v.find('=') + 1)});
    else {
      std::fprintf(stderr, "unknown option %s %s\n", a.c_str(), v.c_str());
      return 2;
    }
  }
  std::string err;
  std::vector<fatrain::LabelledFace> labels = fatrain::LoadFaces(store, sources, split, 0, &err);
  if (labels.empty()) {
    std::fprintf(stderr, "fa_measure: no faces (%s)\n", err.c_str());
    return 1;
  }
  if (limit > 0 && int(labels.size()) > limit) labels.resize(size_t(limit));
  std::vector<Face> faces(labels.size());
  std::vector<std::vector<uint8_t>> blocks(size_t(threads), std::vector<uint8_t>(size_t(FA_PROTOCOL_POOL_BYTES)));
  std::vector<MMemMgrHandle> pools;
  for (auto &b : blocks) pools.push_back(MMemMgrCreate(b.data(), b.size()));
  const auto found = boxesPath.empty() ? std::multimap<std::pair<std::string, int>, fatrain::FoundBox>()
                                        : fatrain::ReadFoundBoxes(boxesPath);
  if (!boxesPath.empty() && found.empty()) {
    std::fprintf(stderr, "fa_measure: no boxes in %s\n", boxesPath.c_str());
    return 1;
  }
  std::vector<double> sideRatio(faces.size(), 1);
  ParallelFor(int(faces.size()), threads, [&](int k, int th) {
    Face &f = faces[size_t(k)];
    f.label = labels[size_t(k)];
    fd::SquareBox box = f.label.box;
    if (!found.empty()) {
      const auto it = found.find({f.label.storeFile, f.label.index});
      if (it == found.end() || !it->second.found) return;
      const fatrain::FoundBox &b = it->second;
      const double roll = std::fmod(b.roll + 360.0, 360.0);
      if (roll >= 16 && roll <= 344) return;
      for (auto &p : f.label.points) p = {p.x * b.scale + b.dx, p.y * b.scale + b.dy};
      f.label.box = {f.label.box.left * b.scale + b.dx, f.label.box.top * b.scale + b.dy, f.label.box.side * b.scale};
      f.label.file = b.picture;
      const double side = std::round(b.box.side * reframe);
      box = {std::round(b.box.left + (b.box.side - side) / 2), std::round(b.box.top + (b.box.side - side) / 2), side};
      sideRatio[size_t(k)] = b.box.side / f.label.box.side;
    }
    fatrain::Rgb photo;
    if (!fatrain::ReadRgb(f.label.file, &photo)) return;
    f.ok = fatrain::Prepare(pools[size_t(th)], photo, box, f.label.points, true, &f.prepared, !found.empty());
  });
  int prepared = 0;
  for (const Face &f : faces) prepared += f.ok;
  std::printf("split %s: %zu faces with 95 points, %d prepared and located (%s)\n", split.c_str(), faces.size(),
              prepared, found.empty() ? "canonical box, no jitter" : "the program's found boxes, upright faces");
  std::FILE *perFace = perFacePath.empty() ? nullptr : std::fopen(perFacePath.c_str(), "w");
  if (perFace)
    std::fprintf(perFace, "set\tface\tside ratio\tlocator chin\tchin built\tchin stage 1\tchin final\tcontour built\t"
                          "contour stage 1\tcontour final\tshared final\tchin down final\tshared built\tshared stage 1\n");
  if (!teacherPath.empty() && !RunTeacher(teacherPath, threads, teacherFit, &faces)) return 1;
  if (teacherFit) return 0;

  auto Row = [&](const char *name, const std::vector<Errors> &es) {
    Errors m;
    std::vector<double> overall;
    for (const Errors &e : es) {
      for (int g = 0; g < fatrain::kGroups; ++g) m.group[g] += e.group[g] / double(es.size());
      m.overall += e.overall / double(es.size());
      overall.push_back(e.overall);
    }
    std::sort(overall.begin(), overall.end());
    const double failures =
        double(std::count_if(overall.begin(), overall.end(), [](double v) { return v > 0.10; })) / double(std::max<size_t>(1, es.size()));
    std::printf("| %s | %zu |", name, es.size());
    for (double g : m.group) std::printf(" %.4f |", g);
    std::printf(" **%.4f** | %.4f | %.3f |\n", m.overall, overall.empty() ? 0 : overall[overall.size() / 2], failures);
  };
  std::printf("\n| tables | faces | contour | brows | eyes | nose | outer lips | inner lips | overall | median | share > 0.10 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  {
    std::vector<Errors> es;
    const fd::Points95 &mean = fd::MeanFace();
    for (const Face &f : faces) {
      if (!f.ok) continue;
      fd::Points95 p;
      for (int i = 0; i < 95; ++i)
        p[size_t(i)] = {f.label.box.left + f.label.box.side * mean[size_t(i)].x, f.label.box.top + f.label.box.side * mean[size_t(i)].y};
      es.push_back(Measure(f.label.points, p));
    }
    Row("mean face in the box", es);
  }
  // Errors on the 11 shared points per face (NaN: not measured), for the teacher's table.
  const bool teacher = !teacherPath.empty();
  std::vector<std::pair<std::string, std::vector<double>>> shared;
  if (teacher) {
    std::vector<double> mean(faces.size(), NAN), taught(faces.size(), NAN);
    const fd::Points95 &m = fd::MeanFace();
    uint64_t digest = 14695981039346656037ull;
    for (size_t k = 0; k < faces.size(); ++k) {
      const Face &f = faces[k];
      if (!f.ok) continue;
      const fd::SquareBox &b = f.label.box;
      mean[k] = SharedError(f.label.points, [&](int i95, int) {
        return std::pair{b.left + b.side * m[size_t(i95)].x, b.top + b.side * m[size_t(i95)].y};
      });
      if (!f.teacherRan) continue;
      taught[k] = SharedError(f.label.points, [&](int, int i68) {
        return std::pair{f.teacher[size_t(i68)].x, f.teacher[size_t(i68)].y};
      });
      for (const auto &p : f.teacher)
        digest = (digest ^ uint64_t(std::llround(p.x * 100) * 65599 + std::llround(p.y * 100))) * 1099511628211ull;
    }
    std::printf("|  | 68-point teacher: points digest %016llx |\n", (unsigned long long)digest);
    shared.push_back({"mean face in the box", mean});
    shared.push_back({"68-point teacher (dlib HOG box, else the mapped canonical box)", taught});
  }
  for (const auto &[name, dir] : sets) {
    std::vector<uint8_t> blob, config;
    fatables::Tables t;
    if (dir.empty()) {
      t = fatables::Untrained();
    } else if (!ReadFile(dir + "/tables.bin", &blob) || !ReadFile(dir + "/config.dat", &config) ||
               !fatables::Read(config, blob, &t)) {
      std::fprintf(stderr, "fa_measure: cannot read the tables in %s\n", dir.c_str());
      return 1;
    }
    fa_swap::Load(fatables::WriteBlob(t));
    config = fatables::WriteConfig(t);
    std::vector<fd::Points95> s1(faces.size()), s1w(faces.size()), fin(faces.size());
    std::vector<char> done(faces.size(), 0), route(faces.size(), 0);
    std::vector<double> ms(faces.size(), 0);
    ParallelFor(int(faces.size()), threads, [&](int k, int th) {
      if (!faces[size_t(k)].ok) return;
      const auto t0 = std::chrono::steady_clock::now();
      done[size_t(k)] = Align(pools[size_t(th)], config, faces[size_t(k)].prepared, &s1[size_t(k)], &s1w[size_t(k)],
                              &fin[size_t(k)], &route[size_t(k)]);
      ms[size_t(k)] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    });
    std::vector<Errors> e1, e1w, ef, eRoute[2];
    uint64_t digest = 14695981039346656037ull;
    double total = 0;
    int failed = 0;
    for (size_t k = 0; k < faces.size(); ++k) {
      if (!faces[k].ok) continue;
      if (!done[k]) {
        ++failed;
        continue;
      }
      e1.push_back(Measure(faces[k].label.points, s1[k]));
      e1w.push_back(Measure(faces[k].label.points, s1w[k]));
      ef.push_back(Measure(faces[k].label.points, fin[k]));
      eRoute[route[k] ? 1 : 0].push_back(ef.back());
      total += ms[k];
      for (const auto &p : fin[k]) digest = (digest ^ uint64_t(int64_t(p.x) * 65599 + int64_t(p.y))) * 1099511628211ull;
    }
    if (teacher) {
      std::vector<double> e(faces.size(), NAN);
      for (size_t k = 0; k < faces.size(); ++k)
        if (faces[k].ok && done[k])
          e[k] = SharedError(faces[k].label.points,
                             [&](int i95, int) { return std::pair{fin[k][size_t(i95)].x, fin[k][size_t(i95)].y}; });
      shared.push_back({name + ", stages 1-4", e});
    }
    if (perFace)
      for (size_t k = 0; k < faces.size(); ++k) {
        const Face &f = faces[k];
        if (!f.ok || !done[k]) continue;
        const PreparedFace &p = f.prepared;
        const float placedChin = float(fa_truncToInt32(float(p.box.y) + float(p.box.height) * kFaPlacementFace[9][1]));
        double built[2] = {}, after1[2] = {}, last[2] = {};
        auto add = [&](double *e, int i, double x, double y, double tx, double ty, double iod) {
          const double d = std::hypot(x - tx, y - ty) / iod;
          if (i == 9) e[0] = d;
          e[1] += d / 19;
        };
        const fd::Points95 &t = f.label.points;
        const double iod = std::hypot(t[57].x - t[39].x, t[57].y - t[39].y);
        for (int i = 0; i <= 18; ++i) {
          add(built, i, p.shape[size_t(i)].x, p.shape[size_t(i)].y, p.truth[size_t(i)].x, p.truth[size_t(i)].y, p.iod);
          add(after1, i, s1[k][size_t(i)].x, s1[k][size_t(i)].y, t[size_t(i)].x, t[size_t(i)].y, iod);
          add(last, i, fin[k][size_t(i)].x, fin[k][size_t(i)].y, t[size_t(i)].x, t[size_t(i)].y, iod);
        }
        const double sharedFinal =
            SharedError(t, [&](int i95, int) { return std::pair{fin[k][size_t(i95)].x, fin[k][size_t(i95)].y}; });
        const double sharedStage1 =
            SharedError(t, [&](int i95, int) { return std::pair{s1[k][size_t(i95)].x, s1[k][size_t(i95)].y}; });
        const double sharedBuilt = SharedError(t, [&](int i95, int) {
          const fd::PointF q = fatrain::ToPhoto(p, p.shape[size_t(i95)].x, p.shape[size_t(i95)].y);
          return std::pair{q.x, q.y};
        });
        std::fprintf(perFace, "%s\t%s#%d\t%.3f\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", name.c_str(),
                     f.label.storeFile.c_str(), f.label.index, sideRatio[k], p.shape[9].y != placedChin, built[0],
                     after1[0], last[0], built[1], after1[1], last[1], sharedFinal, (fin[k][9].y - t[9].y) / iod, sharedBuilt, sharedStage1);
      }
    Row((name + ", after stage 1").c_str(), e1);
    Row((name + ", after stage 1, whole photo pixels").c_str(), e1w);
    Row((name + ", stages 1-4").c_str(), ef);
    Row((name + ", stages 1-4, final-pass route").c_str(), eRoute[1]);
    Row((name + ", stages 1-4, full-search route").c_str(), eRoute[0]);
    std::printf("|  | %s: stage-4 routes: final pass %.1f %%, full search %.1f %% |\n", name.c_str(),
                100.0 * double(eRoute[1].size()) / double(std::max<size_t>(1, ef.size())),
                100.0 * double(eRoute[0].size()) / double(std::max<size_t>(1, ef.size())));
    std::printf("|  | %s: %d faces failed; stages 1-4 %.2f ms a face; points digest %016llx |\n", name.c_str(), failed,
                total / std::max<size_t>(1, ef.size()), (unsigned long long)digest);
    if (!overlays.empty() && name == overlaySet) {
      std::filesystem::create_directories(overlays);
      int shown = 0;
      const size_t step = std::max<size_t>(1, faces.size() / 12);
      for (size_t k = 0; k < faces.size() && shown < 12; k += step) {
        if (!done[k]) continue;
        fatrain::Rgb photo;
        if (!fatrain::ReadRgb(faces[k].label.file, &photo)) continue;
        Overlay(overlays + "/face_" + std::to_string(shown++) + ".png", photo, faces[k].label.box, faces[k].label.points,
                fin[k]);
      }
    }
  }
  if (teacher) {
    // Every row over the same faces: those the teacher and every set measured.
    std::vector<char> all(faces.size(), 1);
    for (const auto &row : shared)
      for (size_t k = 0; k < faces.size(); ++k) all[k] &= !std::isnan(row.second[k]);
    int n[3] = {};
    for (size_t k = 0; k < faces.size(); ++k)
      if (all[k]) ++n[0], ++n[faces[k].teacherDetected ? 1 : 2];
    std::printf("\nOn the 11 points both layouts place alike (chin, eye corners, mouth corners, lip centres, inner mouth "
                "corners), outer-corner inter-ocular units:\n\n");
    std::printf("| points of | all %d faces | %d with the teacher's detector box | %d with the mapped box |\n", n[0], n[1],
                n[2]);
    std::printf("|---|---|---|---|\n");
    for (const auto &[name, e] : shared) {
      double sum[3] = {};
      for (size_t k = 0; k < faces.size(); ++k)
        if (all[k]) sum[0] += e[k], sum[faces[k].teacherDetected ? 1 : 2] += e[k];
      std::printf("| %s |", name.c_str());
      for (int c = 0; c < 3; ++c) std::printf(" %.4f |", n[c] ? sum[c] / n[c] : 0.0);
      std::printf("\n");
    }
  }
  if (perFace) std::fclose(perFace);
  for (auto p : pools) MMemMgrDestroy(p);
  return 0;
}
