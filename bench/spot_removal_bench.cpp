// Spot removal: time per spot (one iteration is one spot) at radius 5, 20 and 60 on the 12-megapixel photo (the working square
// is restored from a copy before each spot, so every run heals the same dark dot), a copy of the
// same square's bytes alone, and a 500-spot list.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_photo.h"
#include "qds_spot.h"

namespace {

const bench::Photo &Photo() {
  static const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kRgb, false);
  return p;
}

struct Square {
  int32_t x0, y0, cols, rows;
};

Square SquareAround(int32_t x, int32_t row, int32_t r) { return {x - r, row - r, 2 * r + 1, 2 * r + 1}; }

void CopySquare(std::vector<uint8_t> *dst, const std::vector<uint8_t> &src, int32_t pitch, const Square &s) {
  for (int32_t j = 0; j < s.rows; ++j) {
    const size_t o = size_t(s.y0 + j) * pitch + 3 * size_t(s.x0);
    std::memcpy(dst->data() + o, src.data() + o, 3 * size_t(s.cols));
  }
}

void BM_RemoveSpot(benchmark::State &state) {
  const bench::Photo &p = Photo();
  if (p.width == 0) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const int32_t r = int32_t(state.range(0));
  const int32_t x = p.width / 2, row = p.height / 2;
  std::vector<uint8_t> original = p.pixels;
  for (int32_t j = -r / 3; j <= r / 3; ++j)
    for (int32_t i = -r / 3; i <= r / 3; ++i)
      if (i * i + j * j <= r * r / 9) std::memset(original.data() + size_t(row + j) * p.pitch + 3 * size_t(x + i), 30, 3);
  std::vector<uint8_t> work = original;
  const Square sq = SquareAround(x, row, r);
  for (auto _ : state) {
    CopySquare(&work, original, p.pitch, sq);
    benchmark::DoNotOptimize(QDS_RemoveSpot(work.data(), p.width, p.height, p.pitch, x, p.height - 1 - row, r));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RemoveSpot)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMicrosecond);

// The plain copy of the same working square, for comparison.
void BM_CopySquare(benchmark::State &state) {
  const bench::Photo &p = Photo();
  if (p.width == 0) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const int32_t r = int32_t(state.range(0));
  std::vector<uint8_t> work = p.pixels;
  const Square sq = SquareAround(p.width / 2, p.height / 2, r);
  for (auto _ : state) {
    CopySquare(&work, p.pixels, p.pitch, sq);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySquare)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMicrosecond);

// 500 spots of radius 8 over a grid of the photo, in one pass.
void BM_FiveHundredSpots(benchmark::State &state) {
  const bench::Photo &p = Photo();
  if (p.width == 0) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::vector<uint8_t> work = p.pixels;
  for (auto _ : state) {
    state.PauseTiming();
    work = p.pixels;
    state.ResumeTiming();
    for (int32_t k = 0; k < 500; ++k) {
      const int32_t x = 100 + (k % 25) * ((p.width - 200) / 25), row = 100 + (k / 25) * ((p.height - 200) / 20);
      benchmark::DoNotOptimize(QDS_RemoveSpot(work.data(), p.width, p.height, p.pitch, x, p.height - 1 - row, 8));
    }
  }
}
BENCHMARK(BM_FiveHundredSpots)->Unit(benchmark::kMillisecond);

}  // namespace
