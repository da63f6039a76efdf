// The application's pixel conversions on the 12-megapixel photo, single thread: RGB24 -> YUYV
// and YUYV -> RGB24 (the photo's working copy for the engines and back), RGB24 -> I420 (the
// detector's input) and ToBottomUpDib (an edited result back to a 24-bit image), in megapixels
// per second (the "Mpx" rate).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_photo.h"
#include "image_data.h"
#include "pixel_format.h"

namespace {

using bench::Photo;

// The photo as RGB rows of an even width, as the YUYV conversions want; read once.
const Photo &TwelveMegapixels() {
  static const Photo photo = bench::ReadTwelveMegapixels(bench::ChannelOrder::kRgb, true);
  return photo;
}

void Rate(benchmark::State &state, const Photo &p) { bench::SetMpxRate(state, p.width, p.height); }

void BM_RGB24ToYUYV(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> yuyv(size_t(2) * p.width * p.height);
  for (auto _ : state) {
    RGB24ToYUYV(p.pixels.data(), p.width, p.height, p.pitch, yuyv.data());
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_RGB24ToYUYV)->Unit(benchmark::kMillisecond);

void BM_YUYVToRGB24(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> yuyv(size_t(2) * p.width * p.height), back(p.pixels.size());
  RGB24ToYUYV(p.pixels.data(), p.width, p.height, p.pitch, yuyv.data());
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
    RGB24ToI420(p.pixels.data(), i420.data(), p.width, p.height, p.pitch);
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_RGB24ToI420)->Unit(benchmark::kMillisecond);

void BM_ToBottomUpDib(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  std::vector<uint8_t> yuyv(size_t(2) * p.width * p.height);
  RGB24ToYUYV(p.pixels.data(), p.width, p.height, p.pitch, yuyv.data());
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
