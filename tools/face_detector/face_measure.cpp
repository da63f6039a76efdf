// Scores the face detector's per-photo analysis on one split of the label store: each photo goes
// through CFaceDetetor::DetectPhotoNow from its file (working image, detection, smile, the four
// alignment stages, face records, thumbnails and the photo database of a private data folder),
// exactly as the background worker runs it. Printed per source group and in all:
//   - the share of labelled faces found (a found face overlaps the labelled canonical box with an
//     IoU of at least 0.3);
//   - for found faces with 95 labelled points, the mean 95-point error in inter-ocular units
//     (between the means of the two 12-point eyes of the label);
//   - the same error with the labelled canonical boxes handed to the alignment instead (all
//     faces with 95 points, and the found ones alone), so the detector's share of the error shows.
//
//   face_measure [--store tools/facedata/labels/store.jsonl.gz] [--photos /work/cache/facedata/sources]
//                [--split test] [--every n] [--threads n] [--no-upscale] [--smile LABELS.tsv|store]
//
//   face_measure --dump PHOTO...
//
// --dump prints the program's own analysis of each photo file as it stands (no enlarging), one
// JSON object a line, in the order named: {"file", "status" (the photo's detection state: 16 faces
// stored, 4096 none or unreadable), "faces": [{"rect":
// [left, top, right, bottom] in photo pixels, "roll" in degrees, "direction" (the detector's
// orientation code), "smile", "points": 95 [x, y] in photo pixels}]}. Evaluations of detection,
// smile and alignment read it.
//
// --smile scores the smile values of the face records instead: per split and source, labelled
// faces, found faces, missed ones by label, and accuracy, smile recall and false-smile rate over
// the found faces; beside them the same decision on the labelled box of the photo (ClassifySmile
// in mode 1). LABELS.tsv (tools/facedata/labels/smile_hand.tsv) takes every labelled photo of
// every split; "store" the store's own smile labels (GENKI crops) of --split.
//
// Photos whose longer side is below 256 pixels (face crops) are first padded by a quarter of their
// size with their edge pixels and scaled up (bilinear) until the longer side is 256, written as
// PNG files into a private folder, and analysed from there; their labels are moved alike.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_services.h"
#include "bundle.h"
#include "canonical.h"
#include "fa_engine.h"
#include "fa_internal.h"
#include "face_analysis.h"
#include "face_detector.h"
#include "face_match.h"
#include "image_file.h"
#include "imageio.h"
#include "media_file_set.h"
#include "pixel_format.h"
#include "program_analysis.h"
#include "sd_engine.h"
#include "store.h"

namespace fd = lumetta::facedata;
namespace fs = std::filesystem;

namespace {

constexpr int kSmall = 256;

struct Options {
  std::string store = "tools/facedata/labels/store.jsonl.gz";
  std::string photos = "/work/cache/facedata/sources";
  std::string split = "test";
  int every = 1;
  int threads = 2;
  bool upscale = true;
  std::string smile;  // hand smile labels (a file), "store" for the store's own, "" for none
};

// Smile labels by store id and face index; -1 for faces without one (or unsure).
struct SmileLabels {
  std::map<std::pair<std::string, int>, int> labels;
  int Get(const std::string &id, int face) const {
    const auto it = labels.find({id, face});
    return it == labels.end() ? -1 : it->second;
  }
};

struct Tally {
  int photos = 0, faces = 0, found = 0, unreadable = 0;
  int scored = 0;             // found faces with 95 points
  double error_driver = 0;    // sum over scored
  double error_box_found = 0; // label boxes, over the scored faces
  int boxed = 0;              // faces with 95 points aligned from the label box
  double error_box_all = 0;
  int box_failed = 0;         // label-box alignments that gave no points
  int photo_faces_ready = 0;
  face_match::SmileTally smile;      // decisions of the found faces against the smile labels
  face_match::SmileTally smile_box;  // decisions on the labelled boxes of the same photos
  void Add(const Tally &t) {
    smile.Add(t.smile), smile_box.Add(t.smile_box);
    photos += t.photos, faces += t.faces, found += t.found, unreadable += t.unreadable, scored += t.scored;
    error_driver += t.error_driver, error_box_found += t.error_box_found, boxed += t.boxed;
    error_box_all += t.error_box_all, box_failed += t.box_failed, photo_faces_ready += t.photo_faces_ready;
  }
};

fd::PointF EyeMean(const fd::Points95 &p, int from) {
  fd::PointF m;
  for (int i = from; i < from + 12; ++i) m.x += p[size_t(i)].x / 12, m.y += p[size_t(i)].y / 12;
  return m;
}

// Mean distance of the 95 points to the label in inter-ocular units; negative when the label's
// eyes coincide.
double PointError(const FeaturePoints95 &points, const fd::Points95 &label) {
  const fd::PointF l = EyeMean(label, 39), r = EyeMean(label, 51);
  const double iod = std::hypot(l.x - r.x, l.y - r.y);
  if (iod <= 0) return -1;
  double sum = 0;
  for (int i = 0; i < 95; ++i) sum += std::hypot(points.pt[i].x - label[size_t(i)].x, points.pt[i].y - label[size_t(i)].y);
  return sum / 95 / iod;
}

// The photo scaled as the detector will see it: padded and enlarged when small. Returns the path
// analysed and the transform (x' = x * scale + dx).
bool Prepare(const std::string &source, const fs::path &folder, int index, bool upscale, std::string *path,
             double *scale, double *dx, double *dy) {
  *path = source;
  *scale = 1, *dx = 0, *dy = 0;
  auto props = imageio::ReadProperties(source);
  if (!props.ok()) return false;
  const int32_t w = int32_t(props.value.width), h = int32_t(props.value.height);
  if (!upscale || std::max(w, h) >= kSmall) return true;
  auto image = imageio::ReadImage(source, imageio::PixelLayout::RGB);
  if (!image.ok()) return false;
  const int32_t pw = w + 2 * (w / 4), ph = h + 2 * (h / 4);
  const double s = double(kSmall) / std::max(pw, ph);
  const int32_t ow = int32_t(std::lround(pw * s)), oh = int32_t(std::lround(ph * s));
  auto out = imageio::PixelBuffer::Create(uint32_t(ow), uint32_t(oh), imageio::PixelLayout::RGB);
  if (!out.ok()) return false;
  for (int32_t y = 0; y < oh; ++y)
    for (int32_t x = 0; x < ow; ++x) {
      // Position in the padded picture, then in the photo (edges repeated).
      const double px = std::clamp((x + 0.5) / s - 0.5 - w / 4, 0.0, double(w - 1));
      const double py = std::clamp((y + 0.5) / s - 0.5 - h / 4, 0.0, double(h - 1));
      const int32_t x0 = int32_t(px), y0 = int32_t(py);
      const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double fx = px - x0, fy = py - y0;
      for (int k = 0; k < 3; ++k) {
        const double v = (1 - fx) * (1 - fy) * image.value.row(uint32_t(y0))[3 * x0 + k] +
                         fx * (1 - fy) * image.value.row(uint32_t(y0))[3 * x1 + k] +
                         (1 - fx) * fy * image.value.row(uint32_t(y1))[3 * x0 + k] +
                         fx * fy * image.value.row(uint32_t(y1))[3 * x1 + k];
        out.value.row(uint32_t(y))[3 * x + k] = uint8_t(std::lround(v));
      }
    }
  *path = (folder / ("photo" + std::to_string(index) + ".png")).string();
  if (!imageio::WritePng(*path, out.value).ok()) return false;
  *scale = s;
  *dx = (w / 4) * s;
  *dy = (h / 4) * s;
  return true;
}

// The program's smile decision (mode 1) on a box of the whole photo.
bool BoxSmile(const std::vector<uint8_t> &yuyv, int32_t w, int32_t h, const face_match::Box &b) {
  const face_analysis::FaceRect r{int32_t(std::lround(b[0])), int32_t(std::lround(b[1])), int32_t(std::lround(b[2])),
                                  int32_t(std::lround(b[3]))};
  int32_t value = 0;
  return face_analysis::ClassifySmile(yuyv.data(), w, h, 2 * w, &r, 1, &value, 1) && value != 0;
}

Tally MeasurePhoto(program_analysis::Session &session, const fd::StoredPhoto &photo, const Options &o, const fs::path &folder,
                   int index, const SmileLabels *smile_labels) {
  const bool smile_only = !o.smile.empty();
  Tally t;
  t.photos = 1;
  t.faces = int(photo.faces.size());
  std::string path;
  double s = 1, dx = 0, dy = 0;
  if (!Prepare(o.photos + "/" + photo.file, folder, index, o.upscale, &path, &s, &dx, &dy)) {
    t.unreadable = 1;
    return t;
  }
  program_analysis::PhotoFaces analysed = session.Analyse(path);
  if (analysed.status == kDetectStateFacesReady) t.photo_faces_ready = 1;
  const std::vector<CFaceFeaturePointsParam> &found = analysed.faces;

  // The photo as the alignment sees it for the labelled boxes.
  CZBAutoPtr<CImageData> image;
  std::vector<uint8_t> yuyv;
  int32_t w = 0, h = 0;
  if (LoadImageFile(path.c_str(), &image, 24) == S_OK) {
    ZBImageSize sz{};
    image->GetSize(&sz);
    w = int32_t(sz.width) & ~1;
    h = int32_t(sz.height) & ~1;
    yuyv.resize(size_t(2) * w * h);
    RGB24ToYUYV(image->GetData() + kDibHeaderSize, w, h, int32_t(DibPitch(sz.width, 24)), yuyv.data());
  }

  std::vector<face_match::Box> label_boxes, found_boxes;
  for (const fd::StoredFace &f : photo.faces)
    label_boxes.push_back({f.box.left * s + dx, f.box.top * s + dy, (f.box.left + f.box.side) * s + dx,
                           (f.box.top + f.box.side) * s + dy});
  for (const CFaceFeaturePointsParam &r : found)
    found_boxes.push_back({double(r.left), double(r.top), double(r.right), double(r.bottom)});
  const std::vector<int> match = face_match::MatchFaces(label_boxes, found_boxes, 0.3);
  for (size_t k = 0; k < photo.faces.size(); ++k) {
    const fd::StoredFace &f = photo.faces[k];
    const face_match::Box &box = label_boxes[k];
    const int best = match[k];
    if (best >= 0) ++t.found;
    // The smile decision of the face found there, and the one on the labelled box.
    const int smile_label = smile_labels ? smile_labels->Get(photo.id, int(k)) : f.smile.value_or(-1);
    const bool smiling = smile_label == 1;
    const bool box_smile = smile_label >= 0 && !yuyv.empty() && BoxSmile(yuyv, w, h, box);
    if (smile_label >= 0) {
      t.smile.Add(smiling, best >= 0, best >= 0 && found[size_t(best)].smile != 0);
      t.smile_box.Add(smiling, !yuyv.empty(), box_smile);
    }
    if (!f.points || smile_only) continue;
    fd::Points95 label = *f.points;
    for (fd::PointF &p : label) p.x = p.x * s + dx, p.y = p.y * s + dy;
    double box_error = -1;
    if (!yuyv.empty()) {
      const int32_t rect[4] = {int32_t(box[0]), int32_t(box[1]), int32_t(box[2]), int32_t(box[3])};
      FeaturePoints95 points{};
      int32_t smile = 0;
      if (session.detector()->AlignFace(w, h, yuyv.data(), rect, &points, &smile) == 0 &&
          face_analysis::CheckAndClampDirect(&points, w, h, 1)) {
        box_error = PointError(points, label);
      } else {
        ++t.box_failed;
      }
    }
    if (box_error >= 0) ++t.boxed, t.error_box_all += box_error;
    if (best >= 0) {
      const double e = PointError(found[size_t(best)].featurePoints, label);
      if (e >= 0 && box_error >= 0) {
        ++t.scored;
        t.error_driver += e;
        t.error_box_found += box_error;
      }
    }
  }
  return t;
}

void Print(const std::string &name, const Tally &t) {
  std::printf("%-34s %6d %6d %6d %6.1f%% %6d %8.3f %8.3f %6d %8.3f %5d\n", name.c_str(), t.photos, t.faces, t.found,
              t.faces ? 100.0 * t.found / t.faces : 0.0, t.scored, t.scored ? t.error_driver / t.scored : 0.0,
              t.scored ? t.error_box_found / t.scored : 0.0, t.boxed, t.boxed ? t.error_box_all / t.boxed : 0.0,
              t.box_failed);
}

void PrintSmile(const std::string &name, const Tally &t) {
  const face_match::SmileTally &m = t.smile, &b = t.smile_box;
  std::printf("%-22s %5d %5d %5d %5d | %3d %3d %3d %3d | %6.3f %6.3f %6.3f | %6.3f %6.3f %6.3f\n", name.c_str(),
              m.Labelled(), m.Found(), m.missed_smile, m.missed_other, m.tp, m.fn, m.tn, m.fp, m.Accuracy(),
              m.Recall(), m.FalseRate(), b.Accuracy(), b.Recall(), b.FalseRate());
}


// Photos in order on `threads` workers of one detector, each line printed as its photo is done
// in the photos' order.
int Dump(const std::vector<std::string> &files, int threads) {
  program_analysis::Session session(LUMETTA_APP_DIR);
  std::vector<std::string> lines(files.size());
  std::vector<bool> done(files.size(), false);
  size_t printed = 0;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) {
        std::string line = program_analysis::ToJson(files[i], session.Analyse(files[i]));
        std::lock_guard<std::mutex> lock(mutex);
        lines[i] = std::move(line);
        done[i] = true;
        for (; printed < files.size() && done[printed]; ++printed) std::printf("%s\n", lines[printed].c_str());
        std::fflush(stdout);
      }
    });
  for (std::thread &t : workers) t.join();
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: face_measure [--store file] [--photos dir] [--split train|val|test|fixture] [--every n]\n"
               "                    [--threads n] [--no-upscale] [--smile LABELS.tsv|store]\n"
               "       face_measure [--threads n] --dump PHOTO...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> dump;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--store") o.store = next();
    else if (a == "--photos") o.photos = next();
    else if (a == "--split") o.split = next();
    else if (a == "--every") o.every = std::max(1, std::atoi(next().c_str()));
    else if (a == "--threads") o.threads = std::max(1, std::atoi(next().c_str()));
    else if (a == "--no-upscale") o.upscale = false;
    else if (a == "--smile") o.smile = next();
    else if (a == "--dump") {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) dump.push_back(argv[++i]);
      if (dump.empty()) return Usage();
    } else {
      return Usage();
    }
  }
  if (!dump.empty()) return Dump(dump, o.threads);
  std::vector<fd::StoredPhoto> store;
  std::string error;
  if (!fd::ReadStore(o.store, &store, &error)) {
    std::fprintf(stderr, "face_measure: %s\n", error.c_str());
    return 1;
  }
  // Hand smile labels: every photo with one, of every split; "store": the store's smile labels
  // of the split.
  const bool hand = !o.smile.empty() && o.smile != "store";
  SmileLabels smile_labels;
  if (hand) {
    std::vector<face_match::SmileLabel> labels;
    if (!face_match::ReadSmileLabels(o.smile, &labels, &error)) {
      std::fprintf(stderr, "face_measure: %s\n", error.c_str());
      return 1;
    }
    for (const face_match::SmileLabel &l : labels) smile_labels.labels[{l.id, l.face}] = l.smile;
  }
  const auto labelled = [&](const fd::StoredPhoto &p) {
    for (size_t k = 0; k < p.faces.size(); ++k)
      if (hand ? smile_labels.labels.count({p.id, int(k)}) > 0 : p.faces[k].smile.has_value()) return true;
    return false;
  };
  std::vector<const fd::StoredPhoto *> photos;
  int seen = 0;
  for (const fd::StoredPhoto &p : store)
    if ((hand || p.split == o.split) && !p.negative && !p.faces.empty() && (o.smile.empty() || labelled(p)) &&
        seen++ % o.every == 0)
      photos.push_back(&p);

  program_analysis::Session session(LUMETTA_APP_DIR);
  std::map<std::string, Tally> groups;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < o.threads; ++k)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < photos.size();) {
        const Tally t = MeasurePhoto(session, *photos[i], o, session.scratch(), int(i), hand ? &smile_labels : nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        // By split and source with hand labels.
        groups[hand ? photos[i]->split + " " + photos[i]->id.substr(0, photos[i]->id.find('/')) : photos[i]->group].Add(t);
      }
    });
  for (std::thread &t : workers) t.join();

  std::printf("split %s, %zu photos; alignment tables %s, smile tables %s\n", o.split.c_str(), photos.size(),
              FA_TablesTrained() ? "trained" : kFaTrainedParts ? "PARTLY trained" : "UNTRAINED placeholders",
              SD_TablesTrained() ? "trained" : "UNTRAINED placeholders");
  if (!o.smile.empty()) {
    // Smile decisions of the program's faces (found: a face record overlapping the labelled box
    // with an IoU of at least 0.3), and of the labelled boxes themselves.
    std::printf("smile labels %s%s; accuracy, recall and false-smile rate over the found faces\n",
                hand ? o.smile.c_str() : "of the store, split ", hand ? "" : o.split.c_str());
    std::printf("%-22s %5s %5s %5s %5s | %3s %3s %3s %3s | %6s %6s %6s | %6s %6s %6s\n", "group", "label", "found",
                "m-smi", "m-oth", "tp", "fn", "tn", "fp", "acc", "recall", "false", "boxacc", "boxrec", "boxfal");
    Tally test, held, every;
    for (const auto &[name, t] : groups) {
      PrintSmile(name, t);
      every.Add(t);
      if (hand && name.rfind("test ", 0) == 0) test.Add(t);
      if (hand && name.rfind("fixture ", 0) != 0) held.Add(t);
    }
    if (hand) {
      PrintSmile("test split", test);
      PrintSmile("held-out (no fixtures)", held);
    } else {
      PrintSmile("all", every);
    }
    return 0;
  }
  std::printf("%-34s %6s %6s %6s %7s %6s %8s %8s %6s %8s %5s\n", "group", "photos", "faces", "found", "share",
              "scored", "drv-err", "box-err", "boxed", "box-all", "fail");
  Tally all;
  for (const auto &[name, t] : groups) {
    Print(name, t);
    all.Add(t);
  }
  Print("all", all);
  std::printf("unreadable photos %d; photos ending faces-ready %d\n", all.unreadable, all.photo_faces_ready);
  return 0;
}
