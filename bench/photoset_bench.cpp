// The photo library's background work as the user meets it: the information pass of an import
// of 200 photos (worker, database look-up, header reads, results on the main loop) and the
// thumbnails of 100 12-megapixel JPEGs through the thumbnail loader with one or more decoders,
// each against a plain memory copy of the same file bytes; the same thumbnails again of photos that
// carry a 400 x 469 EXIF thumbnail, as camera photos often do. Run it on two cores:
//   taskset -c 0,1 bench/photoset_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "exif_thumbnail_test_util.h"
#include "imageio.h"
#include "bundle.h"
#include "media_file_set.h"
#include "runloop.h"
#include "thread_event.h"

namespace {

namespace fs = std::filesystem;

const std::string kPhoto = std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg";

// A framework without settings store (limits 6100 and 480) and the dispatcher's receivers.
class Host : public IAppFrameworkServices, public IThreadEventReceivers {
 public:
  Host() {
    service_ = new CFileExtService([](const char *, const char *key, const char *) {
      return std::string(key) == "OpenType" ? std::string("jpg") : std::string("cr2");
    });
    CZBAutoPtr<CFileExtService> service = service_;
    SetFileExtServiceProvider([service] { return service; });
    SetAppFramework(this);
    ThreadEvent::SetReceivers(this);
  }
  ~Host() override {
    ThreadEvent::SetReceivers(nullptr);
    SetAppFramework(nullptr);
    SetFileExtServiceProvider({});
  }
  HRESULT GetProfileHelper(CZBProfileHelper **) override { return E_FAIL; }
  CZBAutoPtr<CFileExtService> GetFileExtService() override { return service_; }
  CMediaSetSingleGroup *GetModelFileSetMgr() override { return nullptr; }
  std::string GetFolderPathByFolderName(const char *) override { return {}; }
  bool Deliver(ThreadEventRoute route, uint32_t id, Vistrama3::IZBEventParam *payload) override {
    if (!set) return false;
    if (route == ThreadEventRoute::kPhotoInfo) {
      set->GetParseCallBack()->OnThreadEvent(id, 0, 0, payload);
      if (id == kPhotoInfoEnded) ended = true;
    } else if (route == ThreadEventRoute::kImportedThumbLoader) {
      ++thumbs;
    }
    return true;
  }
  bool IsExportCancelled() override { return true; }

  CMediaFileSetMgr *set = nullptr;
  bool ended = false;
  int thumbs = 0;

 private:
  CZBAutoPtr<CFileExtService> service_;
};

// `count` hard links (copies where links fail) of the 12-megapixel photo (or `source`) in a fresh
// folder.
std::vector<std::string> LinkPhotos(const fs::path &dir, int count, const std::string &source = kPhoto) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const fs::path p = dir / ("photo" + std::to_string(i) + ".jpg");
    std::error_code ec;
    fs::create_hard_link(source, p, ec);
    if (ec) fs::copy_file(source, p, fs::copy_options::overwrite_existing);
    paths.push_back(p.string());
  }
  return paths;
}

fs::path BenchFolder(const char *what) {
  return fs::temp_directory_path() / ("lumetta-photoset-bench-" + std::to_string(getpid()) + "-" + what);
}

void BM_ImportInformationPass(benchmark::State &state) {
  const fs::path dir = BenchFolder("import");
  const std::vector<std::string> paths = LinkPhotos(dir / "photos", 200);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  Host host;
  for (auto _ : state) {
    CZBAutoPtr<CMediaFileSetMgr> set = new CMediaFileSetMgr(0, &host);
    set->Init();
    host.set = set.get();
    host.ended = false;
    std::vector<CZBAutoPtr<CMediaInfo>> photos;
    set->AddFiles(paths, &photos);
    set->StartParsing(photos, 1, paths[0].c_str());
    lumetta::platform::RunMainLoopUntil([&] { return host.ended; }, 120);
    if (set->GetCount() != 200) state.SkipWithError("not every photo was accepted");
    set->Uninit();
    host.set = nullptr;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ImportInformationPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The 12-megapixel photo with an EXIF thumbnail of an eighth of its size (400 x 469), in `dir`;
// empty when it cannot be made.
std::string PhotoWithExifThumbnail(const fs::path &dir) {
  fs::create_directories(dir);
  imageio::DecodeOptions eighth;
  eighth.reduction = 8;
  imageio::Result<imageio::PixelBuffer> small = imageio::ReadImage(kPhoto, eighth);
  const std::string thumb = (dir / "thumb.jpg").string(), out = (dir / "with_thumbnail.jpg").string();
  if (!small.ok() || !imageio::WriteJpeg(thumb, small.value, {80, nullptr}).ok()) return "";
  const std::string bytes = imageio_test::WithExifThumbnail(ReadFile(kPhoto), ReadFile(thumb));
  if (bytes.empty()) return "";
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

// Arguments: decoders of the thumbnail loader; 1 for photos with an EXIF thumbnail.
void BM_LoaderThumbnails(benchmark::State &state) {
  const fs::path dir = BenchFolder("thumbs");
  std::string source = kPhoto;
  if (state.range(1)) {
    source = PhotoWithExifThumbnail(dir / "source");
    if (source.empty()) {
      state.SkipWithError("cannot make the photo with an EXIF thumbnail");
      return;
    }
  }
  const std::vector<std::string> paths = LinkPhotos(dir, 100, source);
  Host host;
  for (auto _ : state) {
    CZBAutoPtr<CMediaFileSetMgr> set = new CMediaFileSetMgr(0, &host);
    set->Init();
    set->GetThumbLoader()->SetDecoderCount(int(state.range(0)));
    for (const std::string &path : paths) {
      CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 0);
      set->AddMediaInfo(path.c_str(), photo);
    }
    host.set = set.get();
    host.thumbs = 0;
    set->GetThumbLoader()->OnVisibleRangeChanged(0, 99);
    lumetta::platform::RunMainLoopUntil([&] { return host.thumbs >= 100; }, 120);
    if (host.thumbs < 100) state.SkipWithError("thumbnails missing");
    set->Uninit();
    host.set = nullptr;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoaderThumbnails)
    ->ArgNames({"decoders", "exif_thumbnail"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The baseline: copying the bytes of the 100 files once in memory.
void BM_CopyHundredFiles(benchmark::State &state) {
  std::ifstream in(kPhoto, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      std::memcpy(out.data(), bytes.data(), bytes.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 100 * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyHundredFiles)->Unit(benchmark::kMillisecond);

}  // namespace
