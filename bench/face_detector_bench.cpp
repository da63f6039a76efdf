// The per-photo face analysis of the face detector on a 12-megapixel photo with one face
// (detection, smile, the four alignment stages, the face record, its thumbnail and the photo
// database): with the photo's image already loaded, and from the file (the decode included);
// beside them a plain memory copy of the photo's pixels. Run it on two cores:
//   taskset -c 0,1 bench/face_detector_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_services.h"
#include "bundle.h"
#include "face_detector.h"
#include "image_file.h"
#include "media_file_set.h"

namespace {

namespace fs = std::filesystem;

const std::string kPhoto = std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg";

class Host : public IFaceDetectorOwner {
 public:
  Host() : dir_(fs::temp_directory_path() / ("lumetta-detector-bench-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    service_ = new CFileExtService([](const char *, const char *key, const char *) {
      return std::string(key) == "OpenType" ? std::string("jpg") : std::string("cr2");
    });
    CZBAutoPtr<CFileExtService> service = service_;
    SetFileExtServiceProvider([service] { return service; });
  }
  ~Host() override {
    SetFileExtServiceProvider({});
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  CMediaSetSingleGroup *GetMediaFileSetMgr() override { return nullptr; }
  void TrackAction(uint32_t, uint32_t, const uint8_t *values) override { faces = values ? values[0] : 0; }
  int faces = 0;

 private:
  fs::path dir_;
  CZBAutoPtr<CFileExtService> service_;
};

CZBAutoPtr<CMediaInfo> Photo() {
  uint64_t size = 0, time = 0;
  ReadFileAttributes(kPhoto.c_str(), &size, &time);
  return new CMediaInfo(kPhoto.c_str(), size, time, kOwnerImported);
}

void Analyse(benchmark::State &state, bool loaded) {
  Host host;
  CZBAutoPtr<CFaceDetetor> detector = new CFaceDetetor(&host);
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile(kPhoto.c_str(), &image, 24) != S_OK) {
    state.SkipWithError("the 12-megapixel photo could not be read");
    return;
  }
  for (auto _ : state) {
    CZBAutoPtr<CMediaInfo> photo = Photo();
    if (loaded) {
      photo->SetImage(image);
      photo->SetImageStatus(kImageStateLoaded);
    }
    if (detector->DetectPhotoNow(photo) != S_OK || photo->GetFaceCount() != 1) {
      state.SkipWithError("the photo's face was not found");
      break;
    }
  }
  ZBImageSize size{};
  image->GetSize(&size);
  state.counters["Mpx"] = benchmark::Counter(double(size.width) * size.height / 1e6);
  state.counters["faces"] = host.faces;
}

void BM_AnalysisLoadedImage(benchmark::State &state) { Analyse(state, true); }
void BM_AnalysisFromFile(benchmark::State &state) { Analyse(state, false); }

void BM_CopyOfThePixels(benchmark::State &state) {
  CZBAutoPtr<CImageData> image;
  Host host;
  if (LoadImageFile(kPhoto.c_str(), &image, 24) != S_OK) {
    state.SkipWithError("the 12-megapixel photo could not be read");
    return;
  }
  std::vector<uint8_t> copy(image->GetDataSize());
  for (auto _ : state) {
    std::memcpy(copy.data(), image->GetData(), copy.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(copy.size()));
}

BENCHMARK(BM_AnalysisLoadedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalysisFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyOfThePixels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
