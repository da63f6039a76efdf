// Makes the sample photos of the application folder: copies each labelled photo and writes its
// labelled faces into the copy's face-data record (the segment of a JPEG, the trailer of a GIF or
// PNG), so the program shows the faces without running detection.
//
//   make_sample_photos <output folder> <label.json>... [--as <name>]
//
// Each label file names its photo (relative to the label's folder). "--as <name>" after a label
// gives that copy another file name (the model face "mm.jpg").
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "face_data.h"
#include "facedata.h"
#include "image_file.h"

namespace fs = std::filesystem;

namespace {

bool MakeOne(const std::string &label_path, const fs::path &out_dir, const std::string &name) {
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!lumetta::facedata::ReadPhotoLabel(label_path, &label, &error)) {
    fprintf(stderr, "make_sample_photos: %s: %s\n", label_path.c_str(), error.c_str());
    return false;
  }
  const fs::path source = fs::path(label_path).parent_path() / label.image;
  const fs::path target = out_dir / (name.empty() ? label.image : name);
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fprintf(stderr, "make_sample_photos: copying %s: %s\n", source.c_str(), ec.message().c_str());
    return false;
  }
  tagFaceDataRecord record;
  InitFaceDataRecord(&record);
  // The frame size the sample set compares with: the displayed size, rounded down to even.
  record.nWidth = label.width;
  record.nHeight = label.height;
  GetDisplayImageSize(target.c_str(), &record.nWidth, &record.nHeight);
  const size_t n = std::min<size_t>(label.faces.size(), kFaceDataMaxFaces);
  record.nFaceCount = int32_t(n);
  for (size_t i = 0; i < n; ++i) {
    const lumetta::facedata::FaceLabel &face = label.faces[i];
    for (int k = 0; k < 4; ++k) record.rcFace[i][k] = int32_t(std::lround(face.box[size_t(k)]));
    record.nSmile[i] = face.smile.value_or(0);
    record.nDirection[i] = 1;  // upright
    record.nRoll[i] = int32_t(std::lround(face.roll.value_or(0.0)));
    const lumetta::facedata::EnginePoints95 points = lumetta::facedata::ToEnginePoints(face.points);
    for (int k = 0; k < 95; ++k) record.points[i].pt[k] = {points[size_t(2 * k)], points[size_t(2 * k + 1)]};
  }
  const std::string ext = target.extension().string();
  const bool ok = (ext == ".png" || ext == ".gif") ? WriteFaceDataTrailer(target.c_str(), &record)
                                                     : WriteFaceDataSegment(target.c_str(), &record);
  if (!ok) fprintf(stderr, "make_sample_photos: cannot write the faces into %s\n", target.c_str());
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <output folder> <label.json>... [--as <name>]\n", argv[0]);
    return 2;
  }
  const fs::path out_dir = argv[1];
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  for (int i = 2; i < argc; ++i) {
    std::string name;
    if (i + 2 < argc && std::strcmp(argv[i + 1], "--as") == 0) name = argv[i + 2];
    if (!MakeOne(argv[i], out_dir, name)) return 1;
    if (!name.empty()) i += 2;
  }
  return 0;
}
