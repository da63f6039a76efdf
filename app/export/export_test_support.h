// Fakes for the export tests: an application with named styles and a pass-through renderer, a
// window holding the compare sets, photos with chosen detection states, and a processor that
// records its notices instead of posting them.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export_processor.h"
#include "face_info.h"
#include "file_ext_service.h"
#include "image_file.h"
#include "imageio.h"

namespace exporttest {

namespace fs = std::filesystem;

struct Notice {
  uint32_t id;
  tagEXPORT_NOTIFY_INFO info;
};

class FakeApp : public IExportApp {
 public:
  bool HasFaceDetector() override { return has_detector; }
  bool GetLargeExportSetting(int32_t *value) override {
    if (!has_settings) return false;
    *value = large_export;
    return true;
  }
  // Compares names without regard to case and takes the first match in list order, so a later
  // style with the same name is never reached.
  bool GetStyleByName(const std::string &id, CStyleResource **out) override {
    for (auto &[name, style] : styles)
      if (strcasecmp(name.c_str(), id.c_str()) == 0) {
        // The caller receives a reference of its own, apart from the one the list keeps.
        style->AddRef();
        *out = style.get();
        return true;
      }
    return false;
  }
  // Pass-through: the photo's own pixels, decoded from its file.
  HRESULT RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *, CImageData **out) override {
    // Recorded before the hook and the failure switch, so failed renders are listed too. These are
    // bare pointers without a reference, fit for counting and comparing.
    sources.push_back(source);
    // The hook runs before fail_render is read, so it can make this very call fail.
    if (on_render) on_render();
    if (fail_render) return HRESULT(0x80000008);
    const std::optional<std::string> path = photo->GetPath();
    return path ? LoadImageFile(path->c_str(), out, 24) : HRESULT(0x80000008);
  }
  void AddStyle(const std::string &name, const std::string &file_title) {
    CZBAutoPtr<CStyleResource> style = new CStyleResource(nullptr, nullptr);
    style->SetName(name.c_str());
    // A file title of 02_warm yields the path /presets/02_warm.txt; nothing here writes that file.
    style->SetPath(("/presets/" + file_title + ".txt").c_str());
    styles.emplace_back(name, style);
  }

  bool has_detector = true;
  bool has_settings = true;
  int32_t large_export = 4800;
  bool fail_render = false;
  std::function<void()> on_render;
  std::vector<CYUVImageData *> sources;
  std::vector<std::pair<std::string, CZBAutoPtr<CStyleResource>>> styles;
};

class FakeWindow : public IExportWindow {
 public:
  FakeWindow() {
    sets = new CCompareFileSetMgr;
    sets->Init();
  }
  ~FakeWindow() override { sets->Uninit(); }
  void SetExporting(bool exporting) override {
    std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(exporting);
    changed.notify_all();
  }
  CCompareFileSetMgr *GetCompareSets() override { return sets; }
  // Blocks until the worker has lowered the exporting flag once more.
  bool WaitLowered(size_t lowered, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate counts over the whole history, so a lowering that came before the wait still
    // counts, and the argument must be a running total: the calls true, false, true, false satisfy
    // 2. False comes back when the limit passes first.
    return changed.wait_for(hold, limit, [&] {
      return size_t(std::count(calls.begin(), calls.end(), false)) >= lowered;
    });
  }

  CZBAutoPtr<CCompareFileSetMgr> sets;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> calls;
};

class RecordingProcessor : public CExportProcessor {
 public:
  using CExportProcessor::CExportProcessor;
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> hold(mutex);
    return notices;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    notices.clear();
  }
  std::vector<uint32_t> Ids() {
    std::vector<uint32_t> ids;
    // Works on the copy from Notices and takes no lock here; the mutex is not recursive, so
    // holding it around that call would deadlock.
    for (const Notice &n : Notices()) ids.push_back(n.id);
    return ids;
  }

 protected:
  // Runs on whichever thread the processor posts from, hence the lock shared with Notices and
  // Clear.
  void PostNotice(uint32_t id, const tagEXPORT_NOTIFY_INFO &info) override {
    std::lock_guard<std::mutex> hold(mutex);
    notices.push_back({id, info});
  }

 private:
  std::mutex mutex;
  std::vector<Notice> notices;
};

inline CZBAutoPtr<CMediaInfo> MakePhoto(const std::string &path, int32_t status, const std::vector<std::string> &ids,
                                        int32_t width = 0, int32_t height = 0, int faces = 1) {
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), kOwnerSample);
  photo->SetDetectStatus(status);
  CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet(path.c_str(), 0);
  // With faces at 0 the loop adds nothing, but the photo still gets a set, an empty one rather
  // than null.
  for (int i = 0; i < faces; ++i) set->AddFace(new CFaceInfo);
  photo->SetFaceInfoSet(set);
  photo->SetStyleIdList(ids);
  MediaPhotoInfo info;
  info.frameWidth = width;
  info.frameHeight = height;
  photo->SetPhotoInfo(&info);
  return photo;
}

// A gradient JPEG or TIFF (by extension) of w × h.
inline void WritePhoto(const std::string &path, uint32_t w, uint32_t h) {
  imageio::PixelBuffer img = std::move(imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB).value);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t *p = img.row(y);
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      // Red grows to the right and green downwards, scaled by the size so that the value stays
      // below 255: for a width of 100 the last column gives 99 * 255 / 100 = 252.
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      p[2] = 128;
    }
  }
  ASSERT_TRUE(imageio::WriteImage(path, img, imageio::WriteTypeForPath(path)).ok()) << path;
}

// A fresh folder under the temporary folder, removed at the end.
struct TempFolder {
  TempFolder() {
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for the folders of one program.
    path = (fs::temp_directory_path() / ("lumetta_export_" + std::to_string(getpid()) + "_" + std::to_string(next++)))
               .string();
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string File(const std::string &name) const { return path + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting lets a test compare the list with fixed names.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string path;
  static inline int next = 0;
};

// The photo reader's file types, as the program's settings give them.
inline void InstallFileTypes() {
  // Built on the first call and shared by later rigs; a key other than OpenType is answered with
  // cr2.
  static CZBAutoPtr<CFileExtService> types = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(key) == "OpenType" ? std::string("jpg;jpeg;png;tif;tiff") : std::string("cr2");
  });
  SetFileExtServiceProvider([] { return types; });
}

// A processor over a window and an app, with the photos in its source and result sets.
struct Rig {
  explicit Rig(std::vector<CZBAutoPtr<CMediaInfo>> list) : photos(std::move(list)) {
    InstallFileTypes();
    std::vector<CMediaInfo *> raw;
    // Fill takes bare pointers; the photos member keeps the references for the life of the rig.
    for (auto &p : photos) raw.push_back(p.get());
    window.sets->Fill(raw);
    processor = new RecordingProcessor(&app, &window);
    processor->ReadLargeExportLimit();
    processor->SetDetectWait(std::chrono::milliseconds(10), std::chrono::milliseconds(300));
  }
  // The processor was given the addresses of app and window, so it is shut down here, before the
  // members are destroyed.
  ~Rig() { processor->Uninit(); }
  // One run to its end.
  void Run(const std::string &folder, int32_t max_w = 0, int32_t max_h = 0, const std::string &ext = ".jpg",
           int32_t rule = 0) {
    // Taken before the start, so that the wait below asks for this run's own lowering: after one
    // finished run it is 1, and the wait is for 2.
    const size_t lowered = size_t(std::count(window.calls.begin(), window.calls.end(), false));
    processor->Clear();
    processor->Start();
    processor->Setup(folder, max_w, max_h, 90, ext, rule);
    ASSERT_TRUE(window.WaitLowered(lowered + 1));
    processor->Stop();  // waits for the worker's last step (the end notice)
  }
  FakeApp app;
  FakeWindow window;
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  CZBAutoPtr<RecordingProcessor> processor;
};

}  // namespace exporttest
