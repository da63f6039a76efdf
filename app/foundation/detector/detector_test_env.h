// The environment of the face detector's tests: the photo-set environment (private data folder
// with the settings and the photo database, the build's application folder, the dispatcher's
// receivers) plus the detector's owner (the photo set under test and the usage reports) and the
// detector's routes of the dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "face_detector.h"
#include "imageio.h"
#include "media_file_set.h"
#include "photoset_env.h"

namespace detector_test {

class DetectorEnv : public photoset_test::PhotoSetEnv, public IFaceDetectorOwner {
 protected:
  void TearDown() override {
    if (detector_) detector_->Uninit();
    detector_ = nullptr;
    PhotoSetEnv::TearDown();
  }

  // IFaceDetectorOwner
  CMediaSetSingleGroup *GetMediaFileSetMgr() override { return set_; }
  void TrackAction(uint32_t action, uint32_t count, const uint8_t *values) override {
    std::lock_guard<std::mutex> lock(reports_mutex_);
    reports_.push_back({action, std::vector<uint8_t>(values, values + count)});
  }

  bool Deliver(ThreadEventRoute route, uint32_t event_id, Vistrama3::IZBEventParam *payload) override {
    if (route == ThreadEventRoute::kFaceDetectorStart || route == ThreadEventRoute::kFaceDetector)
      return DeliverToFaceDetector(detector_.get(), route, event_id, payload);
    return PhotoSetEnv::Deliver(route, event_id, payload);
  }

  struct Report {
    uint32_t action;
    std::vector<uint8_t> values;
  };
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(reports_mutex_);
    return reports_;
  }

  // A photo record of the imported set with the file's size and time, as the information worker
  // makes it.
  static CZBAutoPtr<CMediaInfo> ImportedPhoto(const std::string &path) {
    uint64_t size = 0, time = 0;
    ReadFileAttributes(path.c_str(), &size, &time);
    return new CMediaInfo(path.c_str(), size, time, kOwnerImported);
  }

  CMediaSetSingleGroup *set_ = nullptr;
  CZBAutoPtr<CFaceDetetor> detector_;
  std::mutex reports_mutex_;
  std::vector<Report> reports_;
};

}  // namespace detector_test
