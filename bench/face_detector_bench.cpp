// The per-photo face analysis of the face detector on a 12-megapixel photo with one face and on a
// 1920 x 1280 group photo with four (detection, smile, the four alignment stages, the face record,
// its thumbnail and the photo database): with the photo's image already loaded, and from the file
// (the decode included); the first analysis of the loaded photo (nothing of it stored yet, so
// its thumbnails are written too); the detection alone on the loaded image (DetectFacesInImage as the
// analysis calls it); beside them a plain memory copy of the photo's pixels and, where OpenCV is
// installed, its frontal Haar cascade on the same photo brought to the analysis's working size
// (WorkingFactor: 720 pixels for the portrait's 3,750 would lose the 60-pixel faces, so both
// photos are searched larger). Goal: detection under 100 ms on both photos. Run it on two cores:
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
#include "db_access.h"
#include "face_analysis.h"
#include "face_detector.h"
#include "image_file.h"
#include "media_file_set.h"

#ifdef LUMETTA_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

namespace fs = std::filesystem;

const std::string kPhoto = std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg";
const std::string kGroup = std::string(LUMETTA_BENCH_DATA) + "/group_1920.jpg";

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

CZBAutoPtr<CMediaInfo> Photo(const std::string &path) {
  uint64_t size = 0, time = 0;
  ReadFileAttributes(path.c_str(), &size, &time);
  return new CMediaInfo(path.c_str(), size, time, kOwnerImported);
}

// FNV-1a over the stored faces' rectangles, points, smile values, directions and rolls.
uint32_t FacesDigest(CMediaInfo *photo) {
  uint32_t h = 2166136261u;
  const auto add = [&h](int32_t v) {
    for (int k = 0; k < 4; ++k) h = (h ^ ((uint32_t(v) >> (8 * k)) & 0xFF)) * 16777619u;
  };
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || !faces) return h;
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    if (!faces->GetFaceAt(i, &face) || !face) continue;
    const CFaceFeaturePointsParam &f = *face->GetDetectedFeaturePoints();
    for (int32_t v : {f.left, f.top, f.right, f.bottom, f.smile, f.direction, f.roll}) add(v);
    for (const FeaturePoint &p : f.featurePoints.pt) add(p.x), add(p.y);
  }
  return h;
}

// `first`: the photo's stored faces and thumbnails are dropped (untimed) before each analysis, so
// that every one stores them anew, as the first analysis of a photo does.
void Analyse(benchmark::State &state, const std::string &path, int faces, bool loaded, bool first = false) {
  Host host;
  CZBAutoPtr<CFaceDetetor> detector = new CFaceDetetor(&host);
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile(path.c_str(), &image, 24) != S_OK) {
    state.SkipWithError("the benchmark photo could not be read");
    return;
  }
  int32_t stored = 0;
  uint32_t digest = 0;
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      DBDeleteFileInfo(path.c_str());
      state.ResumeTiming();
    }
    CZBAutoPtr<CMediaInfo> photo = Photo(path);
    if (loaded) {
      photo->SetImage(image);
      photo->SetImageStatus(kImageStateLoaded);
    }
    // Every face found is aligned; a face whose shape fails the fit check is not stored.
    if (detector->DetectPhotoNow(photo) != S_OK || host.faces != faces) {
      state.SkipWithError("the photo's faces were not found");
      break;
    }
    stored = photo->GetFaceCount();
    digest = FacesDigest(photo);
  }
  ZBImageSize size{};
  image->GetSize(&size);
  state.counters["Mpx"] = benchmark::Counter(double(size.width) * size.height / 1e6);
  state.counters["faces"] = host.faces;
  state.counters["stored"] = stored;
  // Equal digests of two builds: the same rectangles, points, smiles and directions stored.
  state.counters["digest"] = double(digest & 0xFFFFFF);
}

// The analysis's detection step alone on the loaded image (search mode 2, as the analysis runs it).
void Detect(benchmark::State &state, const std::string &path, int faces) {
  Host host;
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile(path.c_str(), &image, 24) != S_OK) {
    state.SkipWithError("the benchmark photo could not be read");
    return;
  }
  ZBImageSize size{};
  image->GetSize(&size);
  const int32_t w = int32_t(size.width) & ~1, h = int32_t(size.height) & ~1;
  const int32_t pitch = int32_t(DibPitch(size.width, 24));
  face_analysis::FaceRect rects[face_analysis::kMaxFaces];
  int32_t rolls[face_analysis::kMaxFaces], codes[face_analysis::kMaxFaces], count = 0;
  for (auto _ : state) {
    if (!face_analysis::DetectFacesInImage(image->GetData() + kDibHeaderSize, w, h, pitch, rects, rolls, &count, 2,
                                           face_analysis::kMaxFaces, codes) ||
        count != faces) {
      state.SkipWithError("the photo's faces were not found");
      break;
    }
  }
  state.counters["Mpx"] = benchmark::Counter(double(size.width) * size.height / 1e6);
  state.counters["faces"] = count;
  state.counters["working"] = 20.0 * face_analysis::WorkingFactor(w, h);
}

void BM_AnalysisLoadedImage(benchmark::State &state) { Analyse(state, kPhoto, 1, true); }
void BM_AnalysisFromFile(benchmark::State &state) { Analyse(state, kPhoto, 1, false); }
void BM_DetectionAlone(benchmark::State &state) { Detect(state, kPhoto, 1); }
void BM_GroupAnalysisLoadedImage(benchmark::State &state) { Analyse(state, kGroup, 4, true); }
void BM_GroupAnalysisFromFile(benchmark::State &state) { Analyse(state, kGroup, 4, false); }
void BM_FirstAnalysisLoadedImage(benchmark::State &state) { Analyse(state, kPhoto, 1, true, true); }
void BM_GroupFirstAnalysisLoadedImage(benchmark::State &state) { Analyse(state, kGroup, 4, true, true); }
void BM_GroupDetectionAlone(benchmark::State &state) { Detect(state, kGroup, 4); }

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

#ifdef LUMETTA_BENCH_OPENCV
// The Haar cascade with the usual settings (histogram equalised, scale step 1.1, 3 neighbours,
// faces from 24 pixels) on the grey photo brought by area averaging to the analysis's working size,
// the reduction inside the timed loop as the detector's is; two OpenCV threads.
void Haar(benchmark::State &state, const std::string &path) {
  Host host;
  CZBAutoPtr<CImageData> image;
  cv::CascadeClassifier haar;
  if (LoadImageFile(path.c_str(), &image, 24) != S_OK || !haar.load(LUMETTA_HAAR_CASCADE)) {
    state.SkipWithError("no benchmark photo or no Haar cascade (Debian opencv-data)");
    return;
  }
  ZBImageSize size{};
  image->GetSize(&size);
  const int w = int(size.width) & ~1, h = int(size.height) & ~1;
  const cv::Mat rgb(h, w, CV_8UC3, image->GetData() + kDibHeaderSize, DibPitch(size.width, 24));
  cv::Mat grey, small;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  const int working = 20 * face_analysis::WorkingFactor(w, h);
  const double k = std::min(1.0, double(working) / std::max(w, h));
  cv::setNumThreads(2);
  std::vector<cv::Rect> found;
  for (auto _ : state) {
    cv::resize(grey, small, cv::Size(), k, k, cv::INTER_AREA);
    cv::equalizeHist(small, small);
    haar.detectMultiScale(small, found, 1.1, 3, 0, cv::Size(24, 24));
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["working"] = double(std::max(small.cols, small.rows));
  state.counters["faces"] = double(found.size());
}
void BM_HaarAtWorkingSize(benchmark::State &state) { Haar(state, kPhoto); }
void BM_GroupHaarAtWorkingSize(benchmark::State &state) { Haar(state, kGroup); }
BENCHMARK(BM_HaarAtWorkingSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupHaarAtWorkingSize)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_AnalysisLoadedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalysisFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectionAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupAnalysisLoadedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupAnalysisFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupDetectionAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstAnalysisLoadedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupFirstAnalysisLoadedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyOfThePixels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
