// The program's own analysis of a photo file (CFaceDetetor::DetectPhotoNow), as the background
// worker runs it, for the measuring tools: a private photo database and application set-up, and
// the stored faces of each photo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "face_detector.h"
#include "face_info.h"

namespace program_analysis {

// What the program stored for one photo.
struct PhotoFaces {
  int32_t status = 0;  // the photo's detection state (16 faces stored, 4096 none or unreadable)
  std::vector<CFaceFeaturePointsParam> faces;
};

// One detector with the application folder, a data folder of its own under the temporary folder
// (removed with the session) and the photo reader's file types. One session at a time; Analyse
// may run on several threads at once.
class Session {
 public:
  explicit Session(const std::string &app_dir);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  PhotoFaces Analyse(const std::string &path);
  CFaceDetetor *detector() { return detector_; }
  // A folder for the caller's own files, removed with the session.
  const std::filesystem::path &scratch() const { return scratch_; }

 private:
  class Owner : public IFaceDetectorOwner {
   public:
    CMediaSetSingleGroup *GetMediaFileSetMgr() override { return nullptr; }
    void TrackAction(uint32_t, uint32_t, const uint8_t *) override {}
  };
  std::filesystem::path folder_, scratch_;
  Owner owner_;
  CZBAutoPtr<CFaceDetetor> detector_;
};

// {"file", "status", "faces": [{"rect", "roll", "direction", "smile", "points"}]} on one line.
std::string ToJson(const std::string &file, const PhotoFaces &photo);

// A JSON string of `text`: quotes, backslashes and control bytes escaped, other bytes as they are.
std::string JsonString(const std::string &text);

}  // namespace program_analysis
