// The application's pixel conversions on the 12-megapixel photo, single thread: RGB24 -> YUYV
// and YUYV -> RGB24 (the photo's working copy for the engines and back), RGB24 -> I420 (the
// detector's input) and ToBottomUpDib (an edited result back to a 24-bit image), in megapixels
// per second (the "Mpx" rate).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "image_data.h"
#include "imageio.h"
#include "pixel_format.h"

namespace {

struct Photo {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> rgb;
  std::string error;
};

const Photo &TwelveMegapixels() {
  static const Photo photo = [] {
    Photo p;
    auto r = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!r.ok()) {
      p.error = r.status.message;
      return p;
    }
    // An even width, as the YUYV conversions want.
    p.width = int32_t(r.value.width()) & ~1, p.height = int32_t(r.value.height()), p.pitch = Pitch24(p.width);
    p.rgb.resize(size_t(p.pitch) * p.height);
    for (int32_t y = 0; y < p.height; ++y) {
      std::copy_n(r.value.row(uint32_t(y)), 3 * p.width, p.rgb.data() + size_t(y) * p.pitch);
    }
    return p;
  }();
  return photo;
}

void Rate(benchmark::State &state, const Photo &p) {
  state.counters["Mpx"] =
      benchmark::Counter(double(state.iterations()) * p.width * p.height / 1e6, benchmark::Counter::kIsRate);
}

void BM_RGB24ToYUYV(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> yuyv(size_t(2) * p.width * p.height);
  for (auto _ : state) {
    RGB24ToYUYV(p.rgb.data(), p.width, p.height, p.pitch, yuyv.data());
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_RGB24ToYUYV)->Unit(benchmark::kMillisecond);

void BM_YUYVToRGB24(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> yuyv(size_t(2) * p.width * p.height), back(p.rgb.size());
  RGB24ToYUYV(p.rgb.data(), p.width, p.height, p.pitch, yuyv.data());
  for (auto _ : state) {
    YUYVToRGB24(yuyv.data(), p.width, p.height, back.data(), p.pitch);
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_YUYVToRGB24)->Unit(benchmark::kMillisecond);

void BM_RGB24ToI420(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> i420(size_t(p.width) * p.height * 3 / 2);
  for (auto _ : state) {
    RGB24ToI420(p.rgb.data(), i420.data(), p.width, p.height, p.pitch);
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_RGB24ToI420)->Unit(benchmark::kMillisecond);

void BM_ToBottomUpDib(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> yuyv(size_t(2) * p.width * p.height);
  RGB24ToYUYV(p.rgb.data(), p.width, p.height, p.pitch, yuyv.data());
  RetouchImage src{};
  src.width = p.width, src.height = p.height, src.format = kRetouchFormatYUYV, src.pitch[0] = 2 * p.width;
  src.plane[0] = yuyv.data();
  CZBAutoPtr<CYUVImageData> image = new CYUVImageData;
  if (!image->SetImage(&src)) return state.SkipWithError("no memory");
  for (auto _ : state) {
    CZBAutoPtr<CImageData> dib;
    if (!ToBottomUpDib(image, &dib)) return state.SkipWithError("no memory");
    benchmark::DoNotOptimize(dib.get());
  }
  Rate(state, p);
}
BENCHMARK(BM_ToBottomUpDib)->Unit(benchmark::kMillisecond);

}  // namespace
