/*
 * Runs the face detector on one photo file at a time inside a temporary application set-up and
 * turns the result into a line of JSON. The constructor prepares folders, data path, application
 * folder and file types before it creates the detector. Analyse then wraps a path in a new media
 * record, has the detector fill it and copies the faces out, so ToJson needs neither session nor
 * record.
 */
#include "program_analysis.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "app_services.h"
#include "bundle.h"
#include "image_file.h"
#include "media_file_set.h"

namespace fs = std::filesystem;

namespace program_analysis {

// The process id in the folder name keeps parallel processes apart; two sessions in one process
// would share the folder.
Session::Session(const std::string &app_dir)
    : folder_(fs::temp_directory_path() / ("lumetta-program-analysis-" + std::to_string(getpid()))),
      scratch_(folder_ / "photos") {
  fs::create_directories(scratch_);
  ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  bundle::SetAppDir(app_dir);
  CZBAutoPtr<CFileExtService> service = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(key) == "OpenType" ? std::string("jpg;jpeg;png;tif;tiff") : std::string("cr2");
  });
  SetFileExtServiceProvider([service] { return service; });
  detector_ = new CFaceDetetor(&owner_);
}

Session::~Session() {
  // The detector is released first, while its file types and data folder still exist.
  detector_ = nullptr;
  SetFileExtServiceProvider({});
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(folder_, ignored);
}

PhotoFaces Session::Analyse(const std::string &path) {
  uint64_t size = 0, time = 0;
  ReadFileAttributes(path.c_str(), &size, &time);
  CZBAutoPtr<CMediaInfo> record = new CMediaInfo(path.c_str(), size, time, kOwnerImported);
  detector_->DetectPhotoNow(record);
  PhotoFaces out;
  out.status = record->GetDetectStatus();
  CZBAutoPtr<CFaceInfoSet> faces;
  // Without a face set the list stays empty and only the status tells the outcome.
  if (record->GetFaceInfoSet(&faces))
    for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
      CZBAutoPtr<CFaceInfo> face;
      faces->GetFaceAt(i, &face);
      out.faces.push_back(*face->GetDetectedFeaturePoints());
    }
  return out;
}

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating zero, so 8 bytes are enough.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ToJson(const std::string &file, const PhotoFaces &photo) {
  std::string out =
      "{\"file\": " + JsonString(file) + ", \"status\": " + std::to_string(photo.status) + ", \"faces\": [";
  for (size_t i = 0; i < photo.faces.size(); ++i) {
    const CFaceFeaturePointsParam &r = photo.faces[i];
    out += std::string(i ? ", " : "") + "{\"rect\": [" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + "], \"roll\": " + std::to_string(r.roll) +
           ", \"direction\": " + std::to_string(r.direction) + ", \"smile\": " + std::to_string(r.smile) +
           ", \"points\": [";
    for (int k = 0; k < 95; ++k)
      out += std::string(k ? ", [" : "[") + std::to_string(r.featurePoints.pt[k].x) + ", " +
             std::to_string(r.featurePoints.pt[k].y) + "]";
    out += "]}";
  }
  return out + "]}";
}

}  // namespace program_analysis
