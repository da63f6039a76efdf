// JPEG decoding of the large benchmark photos (12 and 24 megapixels): full size, and the
// reduced decodes that thumbnails use; also the header-only property read.
#include <benchmark/benchmark.h>

#include <string>

#include "imageio.h"

namespace {

std::string Photo(int64_t megapixels) {
  return std::string(LUMETTA_BENCH_DATA) + "/photo_" + std::to_string(megapixels) + "mp.jpg";
}

// Arguments: megapixels, reduction.
void BM_JpegDecode(benchmark::State &state) {
  const std::string path = Photo(state.range(0));
  imageio::DecodeOptions options;
  options.reduction = int(state.range(1));
  uint64_t pixels = 0;
  for (auto _ : state) {
    imageio::Result<imageio::PixelBuffer> r = imageio::ReadImage(path, options);
    if (!r.ok()) {
      state.SkipWithError(r.status.message.c_str());
      return;
    }
    pixels = uint64_t{r.value.width()} * r.value.height() * options.reduction * options.reduction;
    benchmark::DoNotOptimize(r.value.data());
  }
  // Items are the photo's own pixels, so full and reduced decodes compare as megapixels per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
}
BENCHMARK(BM_JpegDecode)
    ->ArgNames({"mp", "reduction"})
    ->Args({12, 1})
    ->Args({12, 2})
    ->Args({12, 8})
    ->Args({24, 1})
    ->Args({24, 8})
    ->Unit(benchmark::kMillisecond);

void BM_ReadProperties(benchmark::State &state) {
  const std::string path = Photo(state.range(0));
  for (auto _ : state) {
    imageio::Result<imageio::ImageProperties> r = imageio::ReadProperties(path);
    if (!r.ok()) {
      state.SkipWithError(r.status.message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value.width);
  }
}
BENCHMARK(BM_ReadProperties)->ArgName("mp")->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
