// Scores the face detector on one split of the label store against the canonical boxes, and in
// the same run OpenCV's frontal Haar cascades (default and alt2) and dlib's HOG detector on the
// same photos as baselines. Prints one table (see fd_eval_metrics.h for the columns).
//
//   fd_eval [--store tools/facedata/labels/store.jsonl.gz] [--photos /work/cache/facedata/sources]
//           [--split test] [--tables <folder>] [--only <source group>] [--every n] [--no-baselines]
//
// Photos come from the cache that `pipeline.py reload` (or the label run) filled. Face crops
// smaller than 256 pixels (GENKI, web faces) are first padded by a quarter of their size with
// their edge pixels and scaled up (bicubic) so that the longer side reaches 256; every detector
// sees the same prepared picture. Times are detection only, one thread each.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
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
#include "fd_tool_io.h"
#include "store.h"

namespace fd = lumetta::facedata;
namespace ev = lumetta::fdeval;

namespace {

constexpr int kSmall = 256;
constexpr const char* kHaarDir = "/usr/share/opencv4/haarcascades/";

int Usage() {
  std::fprintf(stderr,
               "usage: fd_eval [--store file] [--photos dir] [--split train|val|test|fixture] [--tables dir]\n"
               "               [--only group] [--every n] [--no-baselines]\n");
  return 2;
}

// The engine with the built-in tables or those of a folder; null when set-up fails.
class Engine {
 public:
  bool Init(const std::string& tables) {
    std::string error;
    if (!fdtool::LoadTableSet(tables, &set_, &error)) {
      std::fprintf(stderr, "fd_eval: %s\n", error.c_str());
      return false;
    }
    block_.resize(52428800);
    pool_ = MMemMgrCreate(block_.data(), block_.size());
    const int32_t rc = fdInitWith(pool_, &engine_, 2, 36, 20, set_.view, set_.verifier, 1);
    if (rc != FD_OK) std::fprintf(stderr, "fd_eval: FD_Init answered %d\n", rc);
    return rc == FD_OK;
  }
  ~Engine() {
    if (engine_) FD_UnInit(pool_, engine_);
  }
  std::vector<ev::Box> Detect(const cv::Mat& bgr) {
    const int32_t w = bgr.cols & ~1, h = bgr.rows & ~1;
    cv::cvtColor(bgr, rgb_, cv::COLOR_BGR2RGB);
    fdtool::RgbToI420(rgb_.data, rgb_.step, w, h, &picture_);
    FDRect rects[20];
    int32_t codes[20];
    FaceDetectResult result{rects, 0, codes};
    std::vector<ev::Box> out;
    if (FD_Detect(pool_, engine_, &picture_.image, 0, &result, nullptr, nullptr, 0, 0) != FD_OK) return out;
    for (int32_t i = 0; i < result.count; ++i)
      out.push_back(ev::FromInclusive(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom));
    return out;
  }

 private:
  fdtool::TableSet set_;
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_ = nullptr;
  FDHandle engine_ = nullptr;
  cv::Mat rgb_;
  fdtool::I420 picture_;
};

struct Detector {
  std::string name;
  std::function<std::vector<ev::Box>(const cv::Mat&)> detect;
};

// The picture the detectors see, and the map of photo coordinates into it.
struct Prepared {
  cv::Mat bgr;
  double pad = 0, scale = 1;
  ev::Box Map(const ev::Box& b) const {
    ev::Box o;
    for (int i = 0; i < 4; ++i) o[i] = (b[i] + pad + 0.5) * scale - 0.5;
    return o;
  }
};

Prepared Prepare(const cv::Mat& photo, bool whole) {
  Prepared p;
  const int longer = std::max(photo.cols, photo.rows);
  if (!whole || longer >= kSmall) {
    p.bgr = photo;
    return p;
  }
  const int pad = std::max(1, longer / 4);
  cv::Mat padded;
  cv::copyMakeBorder(photo, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
  p.pad = pad;
  p.scale = std::ceil(static_cast<double>(kSmall) / (longer + 2 * pad));
  cv::resize(padded, p.bgr, cv::Size(), p.scale, p.scale, cv::INTER_CUBIC);
  return p;
}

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

}  // namespace

int main(int argc, char** argv) {
  std::string store = "tools/facedata/labels/store.jsonl.gz", photos = "/work/cache/facedata/sources";
  std::string split = "test", tables, only;
  int every = 1;
  bool baselines = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--no-baselines") baselines = false;
    else if (a == "--store" && (v = value())) store = v;
    else if (a == "--photos" && (v = value())) photos = v;
    else if (a == "--split" && (v = value())) split = v;
    else if (a == "--tables" && (v = value())) tables = v;
    else if (a == "--only" && (v = value())) only = v;
    else if (a == "--every" && (v = value())) every = std::max(1, std::atoi(v));
    else return Usage();
  }
  std::vector<fd::StoredPhoto> set;
  std::string error;
  if (!fd::ReadStore(store, &set, &error)) {
    std::fprintf(stderr, "fd_eval: %s\n", error.c_str());
    return 1;
  }

  cv::setNumThreads(1);
  Engine engine;
  if (!engine.Init(tables)) return 1;
  const std::string ours = tables.empty() ? (kFdBuiltinTablesTrained ? "ours (built-in)" : "ours (built-in, untrained)")
                                          : "ours (" + tables + ")";
  std::vector<Detector> detectors = {{ours, [&](const cv::Mat& m) { return engine.Detect(m); }}};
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
  int n = 0, used = 0, unreadable = 0;
  for (const fd::StoredPhoto& p : set) {
    if (p.split != split || (!only.empty() && p.group != only)) continue;
    if (n++ % every) continue;
    const cv::Mat photo = cv::imread(photos + "/" + p.file, cv::IMREAD_COLOR);
    if (photo.empty()) {
      ++unreadable;
      continue;
    }
    ++used;
    const Prepared prep = Prepare(photo, p.whole);
    ev::PhotoTruth truth;
    truth.group = p.group;
    truth.negative = p.negative;
    truth.megapixels = p.width * static_cast<double>(p.height) / 1e6;
    for (const fd::StoredFace& f : p.faces) truth.faces.push_back(prep.Map(fd::Corners(f.box)));
    for (const Detector& d : detectors) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::vector<ev::Box> found = d.detect(prep.bgr);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      tallies[d.name][p.group].Add(truth, found, ms, ev::kMinIou);
    }
    if (used % 500 == 0) std::fprintf(stderr, "fd_eval: %d photos\n", used);
  }
  if (unreadable) std::fprintf(stderr, "fd_eval: %d photos could not be read (run pipeline.py reload)\n", unreadable);
  std::vector<std::string> names;
  for (const Detector& d : detectors) names.push_back(d.name);
  std::printf("split %s: %d photos\n\n%s", split.c_str(), used, ev::FormatTable(names, tallies).c_str());
  return unreadable ? 1 : 0;
}
