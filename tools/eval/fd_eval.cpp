// Scores the face detector on one split of the label store against the canonical boxes, and in
// the same run OpenCV's frontal Haar cascades (default and alt2) and dlib's HOG detector on the
// same photos as baselines. Prints one table (see fd_eval_metrics.h for the columns) and each
// detector's counts of missed faces and false boxes.
//
//   fd_eval [--store tools/facedata/labels/store.jsonl.gz] [--photos /work/cache/facedata/sources]
//           [--split test] [--tables <folder>] [--only <source group>] [--every n] [--no-baselines]
//           [--overlays <folder>] [--turn degrees] [--list-false] [--mode 1..6] [--yuyv] [--files <list>]
//
// Photos come from the cache that `pipeline.py reload` (or the label run) filled. Face crops
// smaller than 256 pixels (GENKI, web faces) are first padded by a quarter of their size with
// their edge pixels and scaled up (bicubic) so that the longer side reaches 256; every detector
// sees the same prepared picture. Times are detection only, one thread each. With --overlays every
// scored photo is also written as a PNG of the prepared picture: canonical boxes blue, our faces
// green with their orientation code, the other detectors' boxes thin (Haar red and orange, HOG
// purple). --turn D turns every prepared picture by D degrees counter-clockwise as seen (90 and -90
// exactly, other angles about the centre onto a larger canvas with the edges repeated) and the
// canonical boxes' centres with it, and counts the orientation codes of our matched faces.
// --yuyv feeds our detector the program's own picture instead of the trainer's I420: packed YUYV
// from the foundation library's RGB24ToYUYV (rounded luma, chroma of each pixel pair), as the
// edit chain hands it to the engine; the baselines still see the photo. --files scores only the
// photos whose store paths the list file names, one a line (e.g. those --list-false printed).
// Our figures are those of the program's own analysis: each picture goes through
// CFaceDetetor::DetectPhotoNow from a file (the photo itself when unchanged, else a PNG of
// the prepared or turned picture) and the stored faces count (those whose points were found);
// its times include decoding, smile and points; with --tables the program runs a second time on
// every picture with that folder's set in place of the built-in one (a row of its own). --engine
// scores the detection engine alone instead (FD_Detect on the tool's picture, with --tables,
// --mode and --yuyv), as every figure before the program's was measured. --min-side N leaves labelled faces whose side in
// the scored picture is below N pixels unscored (neither found nor missed, a box on one no false
// face). --stability also scores each photo rescaled by +1 and -1 pixel in width (height in
// proportion) and cropped by 2 pixels on every side, and counts the scored faces whose outcome
// changes against the photo as it is: found in one and not the other, or found with boxes that
// overlap by less than IoU 0.5 (ours only), also by variant, with the photo file checked against
// its own decode written as a PNG (the program decodes the file, the variants are PNGs; not in
// the total). Faces marked "ignore" are unscored like the small ones. Below the table: recall of
// every detector by the faces' tags (frontal, three-quarter, profile, turned, rolled, occluded)
// and, for every photo of 10 or more scored faces, each detector's found / faces.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "fd_detector_internal.h"
#include "fd_eval_metrics.h"
#include "face_analysis.h"
#include "fd_eval_prepare.h"
#include "fd_tool_io.h"
#include "program_analysis.h"
#include "store.h"

namespace fd = lumetta::facedata;
namespace ev = lumetta::fdeval;

namespace {

constexpr const char* kHaarDir = "/usr/share/opencv4/haarcascades/";
// Photos of this many scored faces or more get a row each (group photos).
constexpr int kManyFaces = 10;
// The stability check of the photo file against its own decode written as a PNG.
constexpr const char* kSameAsPng = "the photo as a PNG (not counted)";

int Usage() {
  std::fprintf(stderr,
               "usage: fd_eval [--store file] [--photos dir] [--split train|val|test|fixture] [--tables dir]\n"
               "               [--only group] [--every n] [--no-baselines] [--overlays dir]\n"
               "               [--turn degrees] [--list-false] [--mode 1..6] [--yuyv] [--files list]\n"
               "               [--engine] [--min-side n] [--stability]\n");
  return 2;
}

// The engine with the built-in tables or those of a folder; null when set-up fails.
class Engine {
 public:
  bool Init(const std::string& tables, int32_t mode, bool yuyv) {
    yuyv_ = yuyv;
    std::string error;
    if (!fdtool::LoadTableSet(tables, &set_, &error)) {
      std::fprintf(stderr, "fd_eval: %s\n", error.c_str());
      return false;
    }
    block_.resize(52428800);
    pool_ = MMemMgrCreate(block_.data(), block_.size());
    const int32_t rc = fdInitWith(pool_, &engine_, mode, 36, 20, set_.view, set_.verifier, 1);
    if (rc != FD_OK) std::fprintf(stderr, "fd_eval: FD_Init answered %d\n", rc);
    return rc == FD_OK;
  }
  ~Engine() {
    if (engine_) FD_UnInit(pool_, engine_);
  }
  std::vector<ev::Box> Detect(const cv::Mat& bgr, std::vector<int>* codes_out = nullptr) {
    const int32_t w = bgr.cols & ~1, h = bgr.rows & ~1;
    cv::cvtColor(bgr, rgb_, cv::COLOR_BGR2RGB);
    fdtool::RgbToPicture(rgb_.data, rgb_.step, w, h, yuyv_, &picture_);
    EngineImage& image = picture_.image;
    FDRect rects[20];
    int32_t codes[20];
    FaceDetectResult result{rects, 0, codes};
    std::vector<ev::Box> out;
    if (FD_Detect(pool_, engine_, &image, 0, &result, nullptr, nullptr, 0, 0) != FD_OK) return out;
    for (int32_t i = 0; i < result.count; ++i) {
      out.push_back(ev::FromInclusive(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom));
      if (codes_out) codes_out->push_back(codes[i]);
    }
    return out;
  }

 private:
  fdtool::TableSet set_;
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_ = nullptr;
  FDHandle engine_ = nullptr;
  bool yuyv_ = false;  // the program's packed YUYV instead of the trainer's I420
  cv::Mat rgb_;
  fdtool::Picture picture_;
};

struct Detector {
  std::string name;
  std::function<std::vector<ev::Box>(const cv::Mat&)> detect;
};

std::vector<ev::Box> Haar(cv::CascadeClassifier& c, const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, grey);
  std::vector<cv::Rect> found;
  c.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(24, 24));
  std::vector<ev::Box> out;
  for (const cv::Rect& r : found) out.push_back(ev::FromInclusive(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1));
  return out;
}

// The picture turned by `degrees` counter-clockwise as seen; `map` gets the map of points into it.
cv::Mat Turn(const cv::Mat& in, double degrees, cv::Mat* map) {
  cv::Mat out;
  if (degrees == 90 || degrees == -90) {
    cv::rotate(in, out, degrees == 90 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_90_CLOCKWISE);
    *map = degrees == 90 ? (cv::Mat_<double>(2, 3) << 0, 1, 0, -1, 0, in.cols - 1)
                         : (cv::Mat_<double>(2, 3) << 0, -1, in.rows - 1, 1, 0, 0);
    return out;
  }
  const cv::Point2f centre((in.cols - 1) / 2.0f, (in.rows - 1) / 2.0f);
  cv::Mat m = cv::getRotationMatrix2D(centre, degrees, 1.0);
  const cv::Rect2f bounds = cv::RotatedRect(cv::Point2f(), in.size(), static_cast<float>(degrees)).boundingRect2f();
  m.at<double>(0, 2) += bounds.width / 2.0 - in.cols / 2.0;
  m.at<double>(1, 2) += bounds.height / 2.0 - in.rows / 2.0;
  cv::warpAffine(in, out, m, cv::Size(static_cast<int>(bounds.width) & ~1, static_cast<int>(bounds.height) & ~1), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  *map = m;
  return out;
}

// A box of the same side about the turned centre.
ev::Box TurnBox(const ev::Box& b, const cv::Mat& m) {
  const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2, half = (b[2] - b[0]) / 2;
  const double x = m.at<double>(0, 0) * cx + m.at<double>(0, 1) * cy + m.at<double>(0, 2);
  const double y = m.at<double>(1, 0) * cx + m.at<double>(1, 1) * cy + m.at<double>(1, 2);
  return {x - half, y - half, x + half, y + half};
}

cv::Rect ToRect(const ev::Box& b) {
  return cv::Rect(cv::Point(static_cast<int>(std::lround(b[0] + 0.5)), static_cast<int>(std::lround(b[1] + 0.5))),
                  cv::Point(static_cast<int>(std::lround(b[2] - 0.5)), static_cast<int>(std::lround(b[3] - 0.5))));
}

// The faces the program stores for a picture file, as continuous boxes with their codes.
std::vector<ev::Box> ProgramDetect(program_analysis::Session& session, const std::string& path, std::vector<int>* codes) {
  std::vector<ev::Box> out;
  for (const CFaceFeaturePointsParam& f : session.Analyse(path).faces) {
    out.push_back(ev::FromInclusive(f.left, f.top, f.right - 1, f.bottom - 1));
    if (codes) codes->push_back(f.direction);
  }
  return out;
}

// The program's detection step alone on a BGR picture (DetectFacesInImage as the analysis calls it,
// its boxes squared as the analysis squares them), before the points are sought.
std::vector<ev::Box> DetectionStep(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  face_analysis::FaceRect rects[face_analysis::kMaxFaces];
  int32_t rolls[face_analysis::kMaxFaces], codes[face_analysis::kMaxFaces], count = 0;
  std::vector<ev::Box> out;
  if (!face_analysis::DetectFacesInImage(rgb.data, rgb.cols & ~1, rgb.rows & ~1, int32_t(rgb.step), rects, rolls,
                                         &count, 2, face_analysis::kMaxFaces, codes))
    return out;
  for (int32_t i = 0; i < count; ++i) {
    const face_analysis::FaceRect r = face_analysis::MakeSquare(rects[i]);
    out.push_back(ev::FromInclusive(r.left, r.top, r.right - 1, r.bottom - 1));
  }
  return out;
}

// A variant of a picture for the stability count, and the map of boxes into it.

}  // namespace

int main(int argc, char** argv) {
  std::string store = "tools/facedata/labels/store.jsonl.gz", photos = "/work/cache/facedata/sources";
  std::string split = "test", tables, only, overlays, files;
  int every = 1, mode = 2;  // mode: the detector's search mode (FD_Init)
  double turn = 0;
  bool baselines = true, list_false = false, yuyv = false, program = true, stability = false;
  double min_side = 0;  // list_false: name the photos with false or missed faces on stderr
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--no-baselines") baselines = false;
    else if (a == "--list-false") list_false = true;
    else if (a == "--yuyv") yuyv = true;
    else if (a == "--engine") program = false;
    else if (a == "--stability") stability = true;
    else if (a == "--min-side" && (v = value())) min_side = std::atof(v);
    else if (a == "--mode" && (v = value())) mode = std::clamp(std::atoi(v), 1, 6);
    else if (a == "--store" && (v = value())) store = v;
    else if (a == "--photos" && (v = value())) photos = v;
    else if (a == "--split" && (v = value())) split = v;
    else if (a == "--tables" && (v = value())) tables = v;
    else if (a == "--only" && (v = value())) only = v;
    else if (a == "--every" && (v = value())) every = std::max(1, std::atoi(v));
    else if (a == "--overlays" && (v = value())) overlays = v;
    else if (a == "--turn" && (v = value())) turn = std::atof(v);
    else if (a == "--files" && (v = value())) files = v;
    else return Usage();
  }
  std::vector<fd::StoredPhoto> set;
  std::string error;
  if (!fd::ReadStore(store, &set, &error)) {
    std::fprintf(stderr, "fd_eval: %s\n", error.c_str());
    return 1;
  }

  std::set<std::string> named;
  if (!files.empty()) {
    std::ifstream in(files);
    if (!in) {
      std::fprintf(stderr, "fd_eval: cannot read %s\n", files.c_str());
      return 1;
    }
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) named.insert(line);
  }

  cv::setNumThreads(1);
  if (program && (yuyv || mode != 2)) {
    std::fprintf(stderr, "fd_eval: the program's analysis runs in mode 2 on its own picture: --mode and --yuyv need --engine\n");
    return 2;
  }
  // --tables DIR: the program with the built-in set and, in the same run, with DIR's.
  fdtool::TableSet candidate;
  if (program && !tables.empty()) {
    std::string error;
    if (!fdtool::LoadTableSet(tables, &candidate, &error)) {
      std::fprintf(stderr, "fd_eval: %s\n", error.c_str());
      return 1;
    }
  }
  Engine engine;
  if (!program && !engine.Init(tables, mode, yuyv)) return 1;
  std::unique_ptr<program_analysis::Session> session;
  if (program) session = std::make_unique<program_analysis::Session>(LUMETTA_APP_DIR);
  std::string program_path;  // the file the program reads for the current picture
  // The picture as a file for the program: the photo itself when `same`, else a PNG.
  const auto picture_file = [&](const cv::Mat& picture, const std::string& photo, bool same) {
    if (!session) return;
    program_path = same ? photo : (session->scratch() / "picture.png").string();
    if (!same) cv::imwrite(program_path, picture);
  };
  const std::string builtin = kFdBuiltinTablesTrained ? "built-in" : "built-in, untrained";
  const std::string ours = program ? "program (" + builtin + ")" : tables.empty() ? "ours (" + builtin + ")" : "ours (" + tables + ")";
  std::vector<int> our_codes;
  const auto detect_ours = [&](const cv::Mat& m, std::vector<int>* codes) {
    return session ? ProgramDetect(*session, program_path, codes) : engine.Detect(m, codes);
  };
  std::vector<Detector> detectors = {{ours, [&](const cv::Mat& m) {
                                        our_codes.clear();
                                        return detect_ours(m, &our_codes);
                                      }}};
  if (program && !tables.empty())
    detectors.push_back({"program (" + tables + ")", [&](const cv::Mat&) {
                           face_analysis::SetDetectionTablesForTools(candidate.view, candidate.verifier);
                           std::vector<ev::Box> found = ProgramDetect(*session, program_path, nullptr);
                           face_analysis::SetDetectionTablesForTools(nullptr, nullptr);
                           return found;
                         }});
  if (!overlays.empty()) std::filesystem::create_directories(overlays);
  cv::CascadeClassifier haar_default, haar_alt2;
  dlib::frontal_face_detector hog;
  if (baselines) {
    if (!haar_default.load(std::string(kHaarDir) + "haarcascade_frontalface_default.xml") ||
        !haar_alt2.load(std::string(kHaarDir) + "haarcascade_frontalface_alt2.xml")) {
      std::fprintf(stderr, "fd_eval: cannot load the Haar cascades from %s (Debian opencv-data)\n", kHaarDir);
      return 1;
    }
    hog = dlib::get_frontal_face_detector();
    detectors.push_back({"OpenCV Haar default", [&](const cv::Mat& m) { return Haar(haar_default, m); }});
    detectors.push_back({"OpenCV Haar alt2", [&](const cv::Mat& m) { return Haar(haar_alt2, m); }});
    detectors.push_back({"dlib HOG", [&](const cv::Mat& m) {
                           dlib::cv_image<dlib::bgr_pixel> img(m);
                           std::vector<ev::Box> out;
                           for (const dlib::rectangle& r : hog(img))
                             out.push_back(ev::FromInclusive(r.left(), r.top(), r.right(), r.bottom()));
                           return out;
                         }});
  }

  std::map<std::string, std::map<std::string, ev::Tally>> tallies;
  std::map<int, int> code_counts;  // orientation codes of our matched faces
  std::map<std::string, std::map<std::string, std::pair<int, int>>> by_tag;  // [detector][tag] = {found, faces}
  std::map<std::string, std::map<std::string, std::pair<int, int>>> many;    // [photo][detector], photos of kManyFaces
  int stable_scored[2] = {0, 0}, stable_changed[2] = {0, 0};  // faces times variants; outcomes changed (ours, --tables)
  std::map<std::string, std::pair<int, int>> by_variant[2];  // [di][variant] = {changed, scored}
  int stable_step[2][2] = {};  // changed outcomes [di][whether the detection step changed too]
  int n = 0, used = 0, unreadable = 0;
  for (const fd::StoredPhoto& p : set) {
    if (p.split != split || (!only.empty() && p.group != only)) continue;
    if (!files.empty() && !named.count(p.file)) continue;
    if (n++ % every) continue;
    const cv::Mat photo = cv::imread(photos + "/" + p.file, cv::IMREAD_COLOR);
    if (photo.empty()) {
      ++unreadable;
      continue;
    }
    ++used;
    ev::Prepared prep = ev::Prepare(photo, p.whole);
    ev::PhotoTruth truth;
    truth.group = p.group;
    truth.negative = p.negative;
    truth.megapixels = p.width * static_cast<double>(p.height) / 1e6;
    std::vector<const fd::StoredFace*> scored;  // the stored faces of truth.faces, in order
    for (const fd::StoredFace& f : p.faces) {
      const ev::Box b = prep.Map(fd::Corners(f.box));
      const bool unscored = f.ignore || b[2] - b[0] < min_side;
      (unscored ? truth.small : truth.faces).push_back(b);
      if (!unscored) scored.push_back(&f);
    }
    const bool same = prep.bgr.data == photo.data && turn == 0;
    if (turn != 0) {
      cv::Mat map;
      prep.bgr = Turn(prep.bgr, turn, &map);
      for (ev::Box& b : truth.faces) b = TurnBox(b, map);
      for (ev::Box& b : truth.small) b = TurnBox(b, map);
    }
    picture_file(prep.bgr, photos + "/" + p.file, same);
    cv::Mat overlay;
    if (!overlays.empty()) overlay = prep.bgr.clone();
    const int thick = std::max(1, std::max(prep.bgr.cols, prep.bgr.rows) / 400);
    for (size_t di = 0; di < detectors.size(); ++di) {
      const Detector& d = detectors[di];
      const auto t0 = std::chrono::steady_clock::now();
      const std::vector<ev::Box> found = d.detect(prep.bgr);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      tallies[d.name][p.group].Add(truth, found, ms, ev::kMinIou);
      {
        // Rows by what the faces show, and the photos of many faces one by one.
        const std::vector<int> m = ev::Match(truth.faces, found, ev::kMinIou);
        int hits = 0;
        for (size_t k = 0; k < m.size(); ++k) {
          hits += m[k] >= 0;
          for (const std::string& tag : scored[k]->tags) {
            ++by_tag[d.name][tag].second;
            by_tag[d.name][tag].first += m[k] >= 0;
          }
        }
        if (static_cast<int>(truth.faces.size()) >= kManyFaces) many[p.file][d.name] = {hits, static_cast<int>(truth.faces.size())};
      }
      // The program with the built-in set (di 0) and with --tables' set (di 1).
      const bool program_di = di == 0 || (di == 1 && program && !tables.empty());
      if (program_di && stability && !p.negative && !truth.faces.empty()) {
        // Each scored face's outcome on the variants against this picture's.
        const std::vector<int> base = ev::Match(truth.faces, found, ev::kMinIou);
        // Which outcomes the detection step already changes (ours only): the rest change where
        // the points are sought.
        const std::vector<ev::Box> step = di == 0 ? DetectionStep(prep.bgr) : std::vector<ev::Box>{};
        const std::vector<int> step_base = ev::Match(truth.faces, step, ev::kMinIou);
        std::vector<ev::Variant> variants = ev::StabilityVariants(prep.bgr);
        // The photo file read by the program is checked against its own decode as a PNG too
        // (a decoder difference, kept out of the total).
        if (same) {
          ev::Variant v{kSameAsPng, prep.bgr};
          v.counted = false;
          variants.push_back(v);
        }
        for (const ev::Variant& v : variants) {
          std::vector<ev::Box> faces;
          for (const ev::Box& b : truth.faces) faces.push_back(v.Map(b));
          picture_file(v.bgr, "", false);
          const std::vector<ev::Box> there = di == 0 ? detect_ours(v.bgr, nullptr) : d.detect(v.bgr);
          const std::vector<int> m = ev::Match(faces, there, ev::kMinIou);
          const std::vector<ev::Box> step_there = di == 0 ? DetectionStep(v.bgr) : std::vector<ev::Box>{};
          const std::vector<int> step_m = ev::Match(faces, step_there, ev::kMinIou);
          for (size_t k = 0; k < faces.size(); ++k) {
            const bool changed = (base[k] >= 0) != (m[k] >= 0) ||
                                 (base[k] >= 0 && fd::Iou(v.Map(found[size_t(base[k])]), there[size_t(m[k])]) < 0.5);
            const bool step_changed =
                di == 0 && ((step_base[k] >= 0) != (step_m[k] >= 0) ||
                            (step_base[k] >= 0 && fd::Iou(v.Map(step[size_t(step_base[k])]), step_there[size_t(step_m[k])]) < 0.5));
            ++by_variant[di][v.name].second;
            by_variant[di][v.name].first += changed;
            if (v.counted && changed) ++stable_step[di][step_changed];
            if (v.counted) ++stable_scored[di], stable_changed[di] += changed;
            if (changed && list_false)
              std::fprintf(stderr, "changed: face %zu of %s (%s; %s: %s%s)\n", k, p.file.c_str(), d.name.c_str(), v.name,
                           base[k] < 0 ? "found" : m[k] < 0 ? "lost" : "moved",
                           di != 0 ? "" : step_changed ? ", by the detection step" : ", by the points");
          }
        }
        picture_file(prep.bgr, photos + "/" + p.file, same);
      }
      if (program_di) {
        size_t matched = 0;
        std::vector<bool> true_box(found.size(), false);
        for (int at : ev::Match(truth.faces, found, ev::kMinIou)) {
          if (at >= 0) ++matched, true_box[static_cast<size_t>(at)] = true;
          if (di == 0 && at >= 0 && at < static_cast<int>(our_codes.size())) ++code_counts[our_codes[static_cast<size_t>(at)]];
        }
        // The built-in set's lines as before; --tables' set's named after them (its codes are not kept).
        const std::string of = di == 0 ? "" : " [" + d.name + "]";
        if (list_false && found.size() > matched) {
          std::string codes;  // of the false boxes, with their side in pixels
          for (size_t i = 0; i < found.size() && (di != 0 || i < our_codes.size()); ++i)
            if (!true_box[i])
              codes += " " + (di == 0 ? std::to_string(our_codes[i]) : std::string("-")) + "/" +
                       std::to_string(static_cast<int>(found[i][2] - found[i][0]));
          std::fprintf(stderr, "false faces: %zu in %s (code/side:%s)%s\n", found.size() - matched, p.file.c_str(),
                       codes.c_str(), of.c_str());
        }
        if (list_false && truth.faces.size() > matched)
          std::fprintf(stderr, "missed faces: %zu in %s%s\n", truth.faces.size() - matched, p.file.c_str(), of.c_str());
      }
      if (overlay.empty()) continue;
      static const cv::Scalar kColours[] = {{60, 230, 40}, {40, 40, 230}, {0, 150, 255}, {200, 60, 160}};
      for (size_t i = 0; i < found.size(); ++i) {
        cv::rectangle(overlay, ToRect(found[i]), kColours[std::min<size_t>(di, 3)], di == 0 ? 2 * thick : thick);
        if (di == 0 && i < our_codes.size())
          cv::putText(overlay, std::to_string(our_codes[i]), ToRect(found[i]).tl() + cv::Point(3 * thick, 12 * thick),
                      cv::FONT_HERSHEY_SIMPLEX, 0.4 * thick, kColours[0], thick);
      }
    }
    if (!overlay.empty()) {
      for (const ev::Box& b : truth.faces) cv::rectangle(overlay, ToRect(b), {230, 120, 20}, thick);
      std::string name = p.file;
      std::replace(name.begin(), name.end(), '/', '_');
      cv::imwrite(overlays + "/" + name + ".png", overlay);
    }
    if (used % 500 == 0) std::fprintf(stderr, "fd_eval: %d photos\n", used);
  }
  if (unreadable) std::fprintf(stderr, "fd_eval: %d photos could not be read (run pipeline.py reload)\n", unreadable);
  std::vector<std::string> names;
  for (const Detector& d : detectors) names.push_back(d.name);
  std::printf("split %s: %d photos, ours fed %s", split.c_str(), used, yuyv ? "YUYV (RGB24ToYUYV)" : "I420 (RgbToI420)");
  if (turn != 0) std::printf(", turned %g degrees counter-clockwise", turn);
  std::printf("\n\n%s", ev::FormatTable(names, tallies).c_str());
  std::printf("\ncounts over every source (missed of the faces; false boxes on face photos + on face-free photos):\n");
  for (const std::string& name : names) {
    ev::Tally t;
    for (const auto& [group, tally] : tallies[name]) t.Merge(tally);
    std::printf("  %s: %d missed of %d, %d false (%d + %d)\n", name.c_str(), t.faces - t.hits, t.faces,
                t.false_faces + t.negative_false, t.false_faces, t.negative_false);
  }
  for (size_t di = 0; stability && di < 2 && di < detectors.size(); ++di) {
    if (stable_scored[di] == 0) continue;
    std::printf("\nstability (%s; +-1 pixel rescale, 2-pixel crop): %d of %d face outcomes changed (%.2f %%)\n",
                detectors[di].name.c_str(), stable_changed[di], stable_scored[di], 100.0 * stable_changed[di] / stable_scored[di]);
    for (const auto& [name, n] : by_variant[di]) std::printf("  %s: %d of %d\n", name.c_str(), n.first, n.second);
    if (di == 0)
      std::printf("  changed in the detection step: %d; only where the points are sought: %d\n", stable_step[0][1],
                  stable_step[0][0]);
  }
  if (!by_tag.empty() && !by_tag.begin()->second.empty()) {
    std::printf("\nrecall by what the faces show (found / faces):\n| detector |");
    std::set<std::string> tags;
    for (const auto& [name, rows] : by_tag)
      for (const auto& [tag, n] : rows) tags.insert(tag);
    for (const std::string& tag : tags) std::printf(" %s |", tag.c_str());
    std::printf("\n| --- |");
    for (size_t i = 0; i < tags.size(); ++i) std::printf(" ---: |");
    std::printf("\n");
    for (const std::string& name : names) {
      std::printf("| %s |", name.c_str());
      for (const std::string& tag : tags) {
        const auto [hit, all] = by_tag[name][tag];
        std::printf(" %.3f (%d / %d) |", all ? double(hit) / all : 0.0, hit, all);
      }
      std::printf("\n");
    }
  }
  if (!many.empty()) {
    std::printf("\nphotos of %d or more scored faces (found / faces):\n| photo |", kManyFaces);
    for (const std::string& name : names) std::printf(" %s |", name.c_str());
    std::printf("\n| --- |");
    for (size_t i = 0; i < names.size(); ++i) std::printf(" ---: |");
    std::printf("\n");
    std::map<std::string, std::pair<int, int>> sum;
    for (const auto& [file, row] : many) {
      std::printf("| %s |", file.c_str());
      for (const std::string& name : names) {
        const auto it = row.find(name);
        const std::pair<int, int> n = it == row.end() ? std::pair<int, int>{0, 0} : it->second;
        sum[name].first += n.first, sum[name].second += n.second;
        std::printf(" %d / %d |", n.first, n.second);
      }
      std::printf("\n");
    }
    std::printf("| all |");
    for (const std::string& name : names)
      std::printf(" %.3f (%d / %d) |", sum[name].second ? double(sum[name].first) / sum[name].second : 0.0, sum[name].first,
                  sum[name].second);
    std::printf("\n");
  }
  if (min_side > 0) std::printf("faces below %g pixels unscored\n", min_side);
  std::printf("\norientation codes of our matched faces:");
  for (const auto& [code, count] : code_counts) std::printf(" code %d: %d;", code, count);
  std::printf("\n");
  return unreadable ? 1 : 0;
}
