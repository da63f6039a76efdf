// The environment of the photo-set tests that run workers: a private data folder (settings,
// photo database), the build's application folder, a framework that hands out the settings
// store, the file-extension service and the sample set, and the dispatcher's receivers routed
// to the sets under test. Results arrive by running the main loop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app_services.h"
#include "bundle.h"
#include "imageio.h"
#include "media_file_set.h"
#include "runloop.h"
#include "thread_event.h"

namespace photoset_test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumetta-photoset-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string TestData(const std::string &name) { return std::string(LUMETTA_TEST_DATA) + "/" + name; }

// A w × h RGB JPEG (or PNG/TIFF by extension) of smooth ramps.
inline bool WritePattern(const std::string &path, uint32_t w, uint32_t h) {
  imageio::Result<imageio::PixelBuffer> image = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB);
  if (!image.ok()) return false;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t *row = image.value.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x * 255 / w);
      row[3 * x + 1] = uint8_t(y * 255 / h);
      row[3 * x + 2] = uint8_t((x ^ y) & 255);
    }
  }
  return imageio::WriteImage(path, image.value, imageio::WriteTypeForPath(path)).ok();
}

class PhotoSetEnv : public ::testing::Test, public IAppFrameworkServices, public IThreadEventReceivers {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    profile_ = new CZBProfileHelper;
    service_ = new CFileExtService(profile_.get());
    CZBAutoPtr<CFileExtService> service = service_;
    SetFileExtServiceProvider([service] { return service; });
    SetAppFramework(this);
    ThreadEvent::SetReceivers(this);
  }
  void TearDown() override {
    if (imported_) imported_->Uninit();
    imported_ = nullptr;
    // Results still on their way are dropped without receivers.
    lumetta::platform::RunMainLoopFor(0.05);
    ThreadEvent::SetReceivers(nullptr);
    SetAppFramework(nullptr);
    SetFileExtServiceProvider({});
  }

  // IAppFrameworkServices
  HRESULT GetProfileHelper(CZBProfileHelper **out) override {
    if (!out || !profile_ || no_profile_) return E_FAIL;
    profile_->AddRef();
    *out = profile_.get();
    return S_OK;
  }
  CZBAutoPtr<CFileExtService> GetFileExtService() override { return service_; }
  CMediaSetSingleGroup *GetModelFileSetMgr() override { return samples_; }
  std::string GetFolderPathByFolderName(const char *name) override {
    auto it = folders_.find(name ? name : "");
    return it == folders_.end() ? std::string() : it->second;
  }

  // IThreadEventReceivers
  bool Deliver(ThreadEventRoute route, uint32_t event_id, Vistrama3::IZBEventParam *payload) override {
    if (route == ThreadEventRoute::kSamplePhotos) {
      if (!sample_events_) return false;
      sample_events_(event_id, payload);
      return true;
    }
    return DeliverToImportedSet(imported_.get(), route, event_id, payload);
  }
  bool IsExportCancelled() override { return true; }

  // A new imported set, Init'ed and installed as the receiver.
  CMediaFileSetMgr *MakeImported() {
    imported_ = new CMediaFileSetMgr(0, this);
    imported_->Init();
    return imported_.get();
  }

  bool RunUntil(const std::function<bool()> &done, double seconds = 60) {
    return lumetta::platform::RunMainLoopUntil(done, seconds);
  }

  TempFolder data_;
  TempFolder photos_;
  CZBAutoPtr<CZBProfileHelper> profile_;
  CZBAutoPtr<CFileExtService> service_;
  CZBAutoPtr<CMediaFileSetMgr> imported_;
  CMediaSetSingleGroup *samples_ = nullptr;
  std::map<std::string, std::string> folders_;
  std::function<void(uint32_t, Vistrama3::IZBEventParam *)> sample_events_;
  bool no_profile_ = false;
};

}  // namespace photoset_test
