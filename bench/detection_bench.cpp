// Face detector: one detection (application settings: mode 2, factor 36, 20 faces) with the
// built-in trained tables on the 12-megapixel benchmark portrait, a 1920-pixel copy and a
// 1-megapixel copy, with the three workers and with one, and on half-turned copies in which no
// face is found; beside a plain copy of the photo's luma bytes and, where OpenCV is installed,
// OpenCV's frontal Haar cascade on the same luma (the whole photo, and a copy 720 pixels on its
// longer side, the size the detector works at). Run under `taskset -c 0,1` for the two-core figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fd_detector_internal.h"
#include "imageio.h"

#ifdef LUMETTA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

struct Photo {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> Y, U, V;
};

// Luma and 2 x 2 chroma of an RGB buffer, every `step`-th pixel (nearest sampling).
Photo Planes(const imageio::PixelBuffer &rgb, double step) {
  Photo p;
  p.width = static_cast<int32_t>(rgb.width() / step) & ~1;
  p.height = static_cast<int32_t>(rgb.height() / step) & ~1;
  p.Y.resize(static_cast<size_t>(p.width) * p.height);
  p.U.assign(static_cast<size_t>(p.width / 2) * (p.height / 2), 128);
  p.V.assign(p.U.size(), 128);
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t *row = rgb.row(static_cast<uint32_t>(y * step));
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t *px = row + 3 * static_cast<int32_t>(x * step);
      const int32_t luma = (306 * px[0] + 601 * px[1] + 117 * px[2]) >> 10;
      p.Y[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(luma);
      if (x % 2 == 0 && y % 2 == 0) {
        const size_t i = static_cast<size_t>(y / 2) * (p.width / 2) + x / 2;
        p.U[i] = static_cast<uint8_t>(std::clamp(128 + (((px[2] - luma) * 578) >> 10), 0, 255));
        p.V[i] = static_cast<uint8_t>(std::clamp(128 + (((px[0] - luma) * 730) >> 10), 0, 255));
      }
    }
  }
  return p;
}

// The photo turned half a turn: the detector never searches 180 degrees, so it finds nothing and
// scans every level in all three rotations (its slowest case).
Photo HalfTurn(const Photo &p) {
  Photo t = p;
  std::reverse(t.Y.begin(), t.Y.end());
  std::reverse(t.U.begin(), t.U.end());
  std::reverse(t.V.begin(), t.V.end());
  return t;
}

// Size 0: the 1-megapixel copy, 1: the 12-megapixel photo, 2: the copy 1,920 pixels on its
// longer side, 3 and 4: the 1,920-pixel copy and the 12-megapixel photo turned half a turn.
const Photo *Load(int64_t size) {
  static Photo photos[5];
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    auto rgb = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!rgb.ok()) return nullptr;
    photos[1] = Planes(rgb.value, 1.0);
    photos[0] = Planes(rgb.value, 3.5);  // 914 x 1070, 0.98 MP
    photos[2] = Planes(rgb.value, std::max(rgb.value.width(), rgb.value.height()) / 1920.0);
    photos[3] = HalfTurn(photos[2]);
    photos[4] = HalfTurn(photos[1]);
  }
  const Photo &p = photos[std::clamp<int64_t>(size, 0, 4)];
  return p.width > 0 ? &p : nullptr;
}

void Detect(benchmark::State &state) {
  const auto workers = static_cast<int32_t>(state.range(1));
  const Photo *photo = Load(state.range(0));
  if (!photo) {
    state.SkipWithError("no benchmark photo (build the bench_photos target)");
    return;
  }
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  FDHandle engine = nullptr;
  if (fdInitWith(pool, &engine, 2, 36, 20, kFdBuiltinViewTables, kFdBuiltinVerifierTables, workers) != FD_OK) {
    state.SkipWithError("FD_Init failed");
    return;
  }
  std::vector<FDRect> rects(20);
  std::vector<int32_t> codes(20);
  for (auto _ : state) {
    EngineImage image{};
    image.format = 0x601;
    image.width = photo->width;
    image.height = photo->height;
    image.planes[0] = const_cast<uint8_t *>(photo->Y.data());
    image.planes[1] = const_cast<uint8_t *>(photo->U.data());
    image.planes[2] = const_cast<uint8_t *>(photo->V.data());
    image.pitches[0] = photo->width;
    image.pitches[1] = image.pitches[2] = photo->width / 2;
    FaceDetectResult result{rects.data(), 0, codes.data()};
    benchmark::DoNotOptimize(FD_Detect(pool, engine, &image, 0, &result, nullptr, nullptr, 0, 0));
  }
  state.SetLabel(std::to_string(photo->width) + " x " + std::to_string(photo->height) + (state.range(0) >= 3 ? " turned" : "") +
                 ", " + std::to_string(workers) + " worker(s)");
  FD_UnInit(pool, engine);
}

}  // namespace

// The same bytes copied: the floor any pass over the photo's luma costs.
void CopyLuma(benchmark::State &state) {
  const Photo *photo = Load(state.range(0));
  if (!photo) {
    state.SkipWithError("no benchmark photo (build the bench_photos target)");
    return;
  }
  std::vector<uint8_t> out(photo->Y.size());
  for (auto _ : state) {
    std::memcpy(out.data(), photo->Y.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(photo->width) + " x " + std::to_string(photo->height));
}

BENCHMARK(Detect)
    ->ArgNames({"size", "workers"})
    ->Args({1, 3})
    ->Args({1, 1})
    ->Args({2, 3})
    ->Args({2, 1})
    ->Args({0, 3})
    ->Args({0, 1})
    ->Args({3, 3})
    ->Args({3, 1})
    ->Args({4, 3})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);
#ifdef LUMETTA_BENCH_OPENCV
// OpenCV's frontal Haar cascade with the usual settings (histogram equalised, scale step 1.1, 3
// neighbours, faces from 24 pixels) on the same luma; range(1) = 1 scales it first to 720 pixels on
// its longer side (area averaging, inside the timed loop).
void HaarCascade(benchmark::State &state) {
  const Photo *photo = Load(state.range(0));
  cv::CascadeClassifier haar;
  if (!photo || !haar.load(LUMETTA_HAAR_CASCADE)) {
    state.SkipWithError("no benchmark photo or no Haar cascade (Debian opencv-data)");
    return;
  }
  const cv::Mat luma(photo->height, photo->width, CV_8UC1, const_cast<uint8_t *>(photo->Y.data()));
  const bool small = state.range(1) == 1;
  const double k = 720.0 / std::max(photo->width, photo->height);
  cv::Mat grey;
  std::vector<cv::Rect> found;
  for (auto _ : state) {
    if (small) {
      cv::resize(luma, grey, cv::Size(), k, k, cv::INTER_AREA);
    } else {
      luma.copyTo(grey);
    }
    cv::equalizeHist(grey, grey);
    haar.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(24, 24));
    benchmark::DoNotOptimize(found.data());
  }
  state.SetLabel(std::to_string(photo->width) + " x " + std::to_string(photo->height) + (small ? " at 720 px" : "") + ", " +
                 std::to_string(found.size()) + " face(s), " + std::to_string(cv::getNumThreads()) + " OpenCV thread(s)");
}
BENCHMARK(HaarCascade)
    ->ArgNames({"size", "scaled"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(CopyLuma)->ArgName("size")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
