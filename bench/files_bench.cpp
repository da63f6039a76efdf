// Photo reading and writing of the application: the full decode and the thumbnail decode of the
// 12-megapixel photo, thumbnails of a folder of 100 photos, and writing a 12-megapixel image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_ext_service.h"
#include "image_file.h"
#include "image_transform.h"

namespace {

namespace fs = std::filesystem;

const std::string kPhoto = std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg";

// The service LoadImageFile asks for the raw list.
void InstallService() {
  static CZBAutoPtr<CFileExtService> service =
      new CFileExtService([](const char *, const char *key, const char *) {
        return std::string(key) == "OpenType" ? std::string("jpg") : std::string("cr2;nef");
      });
  SetFileExtServiceProvider([] { return service; });
}

// Arguments: bits per pixel.
void BM_LoadImageFile(benchmark::State &state) {
  InstallService();
  for (auto _ : state) {
    CZBAutoPtr<CImageData> image;
    if (LoadImageFile(kPhoto.c_str(), &image, int(state.range(0))) != S_OK) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(image->GetData());
  }
}
BENCHMARK(BM_LoadImageFile)->ArgName("bits")->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// Arguments: longest side.
void BM_Thumbnail(benchmark::State &state) {
  for (auto _ : state) {
    CZBAutoPtr<CImageData> thumb;
    if (CreateThumbnailFromFile(kPhoto.c_str(), &thumb, int(state.range(0)), 32) != S_OK) {
      state.SkipWithError("thumbnail failed");
      return;
    }
    benchmark::DoNotOptimize(thumb->GetData());
  }
}
BENCHMARK(BM_Thumbnail)->ArgName("side")->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// 100 photos as the thumbnail loader meets them: 256 pixels, 32 bits, one after the other.
void BM_HundredThumbnails(benchmark::State &state) {
  const fs::path dir = fs::temp_directory_path() / ("lumetta-files-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    const fs::path p = dir / ("photo" + std::to_string(i) + ".jpg");
    std::error_code ec;
    fs::create_hard_link(kPhoto, p, ec);
    if (ec) fs::copy_file(kPhoto, p, fs::copy_options::overwrite_existing);
    paths.push_back(p.string());
  }
  for (auto _ : state) {
    for (const std::string &path : paths) {
      CZBAutoPtr<CImageData> thumb;
      if (CreateThumbnailFromFile(path.c_str(), &thumb, 256, 32) != S_OK) {
        state.SkipWithError("thumbnail failed");
        break;
      }
      benchmark::DoNotOptimize(thumb->GetData());
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_HundredThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writing the decoded photo as JPEG at its own size. Arguments: quality.
void BM_SaveJpeg(benchmark::State &state) {
  InstallService();
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile(kPhoto.c_str(), &image, 24) != S_OK) {
    state.SkipWithError("decode failed");
    return;
  }
  ZBImageSize size;
  image->GetSize(&size);
  const std::string out = (fs::temp_directory_path() / ("lumetta-files-bench-" + std::to_string(getpid()) + ".jpg")).string();
  for (auto _ : state) {
    if (!SaveImageData(image, size, int(state.range(0)), out.c_str(), nullptr)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  fs::remove(out);
}
BENCHMARK(BM_SaveJpeg)->ArgName("quality")->Arg(100)->Arg(85)->Unit(benchmark::kMillisecond);

// Fitting the decoded photo into 1024 × 1024 (drawing only, no file).
void BM_Resize(benchmark::State &state) {
  InstallService();
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile(kPhoto.c_str(), &image, 24) != S_OK) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    CZBAutoPtr<CImageData> out;
    ResizeImageData(image, &out, {819, 960}, 24);
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);

}  // namespace
