// lumetta_export_photos: the program's export without a window. Analyses each photo as the
// program does, then exports every photo once per named style through the export processor, its
// worker and the real edit chain, into one folder, never replacing a file. Styles are shipped or user presets,
// named by display name or file title; a style that is not found fails alone. Prints each notice
// and the run's statistics with seconds per output file and output megapixels per second.
//
//   lumetta_export_photos <folder> <photo>... --style <name> [--style <name>]... [--max <W>x<H>]
//                         [--quality 0..100] [--tiff] [--number-names] [--large-export <side>]
//                         [--app <folder>]
//
// Exit codes: 0 every planned file written; 1 something failed; 2 a bad command line.
#include <unistd.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bundle.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "export_kit.h"
#include "export_processor.h"
#include "face_detector.h"
#include "file_ext_service.h"
#include "imageio.h"
#include "media_file_set.h"
#include "safefile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns 2 so that a caller can write `return Usage(...)`. Each call comes before the export
// folder is touched, which keeps "nothing written" true.
int Usage(const std::string &message) {
  std::fprintf(stderr,
               "lumetta_export_photos: %s; nothing written\n"
               "usage: lumetta_export_photos <folder> <photo>... --style <name> [--style <name>]... [--max <W>x<H>]\n"
               "                             [--quality 0..100] [--tiff] [--number-names] [--large-export <side>]\n"
               "                             [--app <folder>]\n",
               message.c_str());
  return 2;
}

// The detector is called directly for one photo at a time, so its owner has no media set to offer
// and drops the tracking data.
class NoOwner : public IFaceDetectorOwner {
 public:
  CMediaSetSingleGroup *GetMediaFileSetMgr() override { return nullptr; }
  void TrackAction(uint32_t, uint32_t, const uint8_t *) override {}
};

class ToolApp : public IExportApp {
 public:
  // The manager and loader are held as plain pointers, so both must outlive this object; main
  // releases them only after the export has stopped.
  ToolApp(CEditProcessorMgr *mgr, CLumettaEditResLoader *loader, std::string resources, int32_t large)
      : m_mgr(mgr), m_loader(loader), m_resources(std::move(resources)), m_large(large) {}
  bool HasFaceDetector() override { return true; }
  // --large-export stands in for the setting; without it the default holds.
  bool GetLargeExportSetting(int32_t *value) override {
    // Negative means the option was not given. A given 0 is a real value and is passed on as the
    // setting.
    if (m_large < 0) return false;
    *value = m_large;
    return true;
  }
  // The loader's style of that display name, else a preset file of that title.
  bool GetStyleByName(const std::string &id, CStyleResource **out) override {
    // Success alone is not enough: the loader must also have set a style, otherwise the preset
    // files are tried.
    if (m_loader->GetStyleByName(out, id.c_str()) == S_OK && *out) return true;
    return exportkit::PresetStyleByTitle(m_resources, id, out);
  }
  HRESULT RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CImageData **out) override {
    return m_mgr->RunProcessors(photo, source, op, out);
  }

 private:
  CEditProcessorMgr *m_mgr;
  CLumettaEditResLoader *m_loader;
  std::string m_resources;
  int32_t m_large;
};

// Carries the end of the export from the processor to main: SetExporting(false) sets a flag under
// the mutex and Wait blocks until it is set.
class ToolWindow : public IExportWindow {
 public:
  void SetExporting(bool exporting) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_exporting = exporting;
    // Once set, the flag stays set, so a run that ends before main reaches Wait is not missed. The
    // initial not-exporting state does not count as done.
    if (!exporting) m_done = true;
    m_changed.notify_all();
  }
  CCompareFileSetMgr *GetCompareSets() override { return m_sets; }
  void Wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // The predicate is checked before sleeping and after each wakeup, which covers both an early
    // finish and a spurious wakeup.
    m_changed.wait(hold, [this] { return m_done; });
  }
  // Must be created and filled before the processor starts, since GetCompareSets hands it out
  // without taking the mutex.
  CZBAutoPtr<CCompareFileSetMgr> m_sets;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_exporting = false, m_done = false;
};

// Prints the notices where the window would show them.
class ToolProcessor : public CExportProcessor {
 public:
  using CExportProcessor::CExportProcessor;
  // Filled by PostNotice without a lock; main reads both only after Stop.
  std::vector<std::string> written;
  int failures = 0;

 protected:
  void PostNotice(uint32_t id, const tagEXPORT_NOTIFY_INFO &info) override {
    const double t = std::chrono::duration<double>(Clock::now() - m_start).count();
    if (id == kExportProgress) std::printf("[%7.2f s] making %s\n", t, info.szText2.c_str());
    if (id == kExportFileDone) {
      std::printf("[%7.2f s] wrote %s\n", t, info.szText2.c_str());
      written.push_back(info.szText2);
    }
    if (id == kExportFailed) {
      ++failures;
      // A failure without a text belongs to no single file and is shown as one of the whole run.
      std::printf("[%7.2f s] failed: %s\n", t, info.szText2.empty() ? "(the run)" : info.szText2.c_str());
    }
    if (id == kExportFinished) std::printf("[%7.2f s] finished\n", t);
    // Output to a pipe or file is buffered in blocks, so without the flush the notices would show
    // up late.
    std::fflush(stdout);
  }

 private:
  // Notice times count from the construction of the processor, not from the first file.
  Clock::time_point m_start = Clock::now();
};

}  // namespace

int main(int argc, char **argv) {
  std::string folder, app = LUMETTA_EXPORT_APP_DIR;
  std::vector<std::string> photos, styles;
  // A `large` of -1 marks the option as absent, because 0 is a valid side length.
  int32_t max_w = 0, max_h = 0, quality = 90, rule = 0, large = -1;
  std::string ext = ".jpg";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves `i` past it, so the loop does not read the value as an
    // option or photo. The next argument is taken whatever it looks like: "--style --tiff" names a
    // style "--tiff".
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--style") {
      if (!value(&v) || v.empty()) return Usage("--style needs a name");
      styles.push_back(v);
    } else if (a == "--max") {
      unsigned w = 0, h = 0;
      // Both numbers must be read: "1920x1080" gives 1920 and 1080, while "1920" alone gives one
      // conversion and is refused.
      if (!value(&v) || std::sscanf(v.c_str(), "%ux%u", &w, &h) != 2 || w > 65535 || h > 65535)
        return Usage("--max needs <W>x<H>");
      max_w = int32_t(w), max_h = int32_t(h);
    } else if (a == "--quality") {
      if (!value(&v)) return Usage("--quality needs a value");
      char *end = nullptr;
      const long q = std::strtol(v.c_str(), &end, 10);
      // `end` stops at the first character that is not part of the number, so "90%" is refused
      // instead of being read as 90.
      if (*end || q < 0 || q > 100) return Usage("--quality must be 0..100");
      quality = int32_t(q);
    } else if (a == "--large-export") {
      unsigned side = 0;
      if (!value(&v) || std::sscanf(v.c_str(), "%u", &side) != 1 || side > 65535)
        return Usage("--large-export needs a side length 0..65535");
      large = int32_t(side);
    } else if (a == "--tiff") {
      ext = ".tiff";
    } else if (a == "--number-names") {
      rule = 1;
    } else if (a == "--app") {
      if (!value(&app)) return Usage("--app needs a folder");
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else if (folder.empty()) {
      // The first argument that is not an option is the folder and later ones are photos; options
      // may stand anywhere between them.
      folder = a;
    } else {
      photos.push_back(a);
    }
  }
  if (folder.empty() || photos.empty()) return Usage("a folder and at least one photo are needed");
  if (styles.empty()) return Usage("at least one --style is needed");
  // Folder and photos are checked before the first change on disk, so a mistyped path costs
  // nothing.
  if (!fs::is_directory(folder)) return Usage("no folder " + folder);
  for (const std::string &p : photos)
    if (!fs::is_regular_file(p)) return Usage("no photo " + p);
  // Leftovers of a killed run are cleared first.
  safefile::RemoveLeftoverTempFiles(folder);

  bundle::SetAppDir(app);
  // Asked for only after SetAppDir, since --app may have replaced the built-in folder.
  const std::string resources = bundle::ResourcesDir();
  // The process id keeps the scratch folders of runs at the same time apart. XDG_DATA_HOME is
  // pointed into it before the loader and manager are created.
  const fs::path support = fs::temp_directory_path() / ("lumetta_export_" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(support / "data", ec);
  ::setenv("XDG_DATA_HOME", (support / "data").c_str(), 1);
  exportkit::InstallPhotoFileTypes();

  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader;
  loader->Init(resources, (support / "loader").string());
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  // Checked before any photo is analysed, so a wrong app folder ends the run at once with exit
  // code 1.
  if (!mgr->GetCleanupProcessor() || !mgr->GetCleanupProcessor()->Init()) {
    std::fprintf(stderr, "lumetta_export_photos: the face engine library was not found under %s\n", app.c_str());
    return 1;
  }
  // The callback holds a plain pointer and no reference, so the loader has to stay alive while the
  // manager can still ask for templates.
  CLumettaEditResLoader *raw_loader = loader.get();
  mgr->GetMakeupProcessor()->SetTemplateSource(
      resources, [raw_loader](const std::string &path) { return raw_loader->GetMakeupTemplate(path.c_str()); });

  // Analysis, as the program does it before export.
  const auto t_analysis = Clock::now();
  // Declared before the detector so that it is destroyed after it.
  NoOwner owner;
  CZBAutoPtr<CFaceDetetor> detector = new CFaceDetetor(&owner);
  std::vector<CZBAutoPtr<CMediaInfo>> list;
  std::vector<CMediaInfo *> raw;
  for (const std::string &p : photos) {
    uint64_t size = 0, time = 0;
    ReadFileAttributes(p.c_str(), &size, &time);
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(p.c_str(), size, time, kOwnerImported);
    detector->DetectPhotoNow(photo);
    const int32_t status = photo->GetDetectStatus();
    // Any other status is settled by the face count: two faces make the photo ready, none marks it
    // as having no face.
    if (status != kDetectStateFacesReady && status != kDetectStateNoFace)
      photo->SetDetectStatus(photo->GetFaceCount() > 0 ? kDetectStateFacesReady : kDetectStateNoFace);
    auto props = imageio::ReadProperties(p);
    MediaPhotoInfo info;
    photo->GetPhotoInfo(&info);
    // The size from the file's properties only fills a gap; a frame width that is already known is
    // kept.
    if (props.ok() && info.frameWidth == 0) {
      info.frameWidth = int32_t(props.value.width);
      info.frameHeight = int32_t(props.value.height);
      photo->SetPhotoInfo(&info);
    }
    // Each photo gets the full list, so 3 photos and 2 styles plan at most 6 files.
    photo->SetStyleIdList(styles);
    std::printf("%s: %d x %d, %d face(s)%s\n", p.c_str(), info.frameWidth, info.frameHeight, photo->GetFaceCount(),
                photo->GetDetectStatus() == kDetectStateNoFace ? ", not exported (no usable face)" : "");
    // `list` owns the references and `raw` only borrows them, so `list` must live as long as the
    // compare sets use the photos.
    list.push_back(photo);
    raw.push_back(photo.get());
  }
  const double analysis_s = std::chrono::duration<double>(Clock::now() - t_analysis).count();

  ToolWindow window;
  window.m_sets = new CCompareFileSetMgr;
  window.m_sets->Init();
  window.m_sets->Fill(raw);
  ToolApp tool_app(mgr, loader, resources, large);
  CZBAutoPtr<ToolProcessor> processor = new ToolProcessor(&tool_app, &window);
  processor->ReadLargeExportLimit();
  const auto t_export = Clock::now();
  // The window's sets and the size limit are in place before this point. Setup then hands over the
  // job, Wait blocks until its end is reported, and Stop comes before any result is read.
  processor->Start();
  processor->Setup(folder, max_w, max_h, quality, ext, rule);
  window.Wait();
  processor->Stop();
  const double export_s = std::chrono::duration<double>(Clock::now() - t_export).count();

  double megapixels = 0;
  for (const std::string &w : processor->written) {
    auto props = imageio::ReadProperties(w);
    // Converting the width first makes the product a double, so large images cannot overflow. A
    // 6000 x 4000 file adds 24; one that cannot be read adds nothing.
    if (props.ok()) megapixels += double(props.value.width) * props.value.height / 1e6;
  }
  const int32_t files = processor->m_nWrittenFiles;
  std::printf("photos %d, planned files %d, written %d, failed %d, photos passed over %d, bytes %llu\n",
              processor->m_nPhotoCount, processor->m_nPlannedFiles, files, processor->m_nFailedFiles,
              processor->m_nSkippedPhotos, static_cast<unsigned long long>(processor->m_nBytesWritten));
  // With no file written the time per file is printed as 0 instead of dividing by zero.
  std::printf("time: analysis %.2f s, export %.2f s, %.3f s per output file, %.2f output MP/s\n", analysis_s, export_s,
              files ? export_s / files : 0.0, export_s > 0 ? megapixels / export_s : 0.0);
  // Both tests are needed: a run that fails before planning has 0 of 0 files written, and only the
  // failure notice shows that it went wrong.
  const bool complete = files == processor->m_nPlannedFiles && processor->failures == 0;
  // The result is taken before the teardown starts. The processor goes first because it uses the
  // sets, manager and loader; the manager goes before the loader its template callback points to.
  processor->Uninit();
  window.m_sets->Uninit();
  mgr->Uninit();
  loader->Uninit();
  SetFileExtServiceProvider({});
  fs::remove_all(support, ec);
  return complete ? 0 : 1;
}
