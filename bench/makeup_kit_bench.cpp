// Makeup kit: box smoothing of a face-sized plane and BGR <-> packed 4:2:2 conversion, in
// megapixels per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "qbv_internal.h"

namespace {

// Each iteration handles one 2000 x 2000 plane, 4 megapixels. The kIsRate counter divides the
// total megapixels by elapsed time, and buffers are filled before the timed loop, so setup stays
// out of the figure.
constexpr int kSide = 2000;  // a large face at full resolution

// The generator state is local and restarts at 1 on each call.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 1;
  for (auto &b : v) b = static_cast<uint8_t>(RANDOM(&s) >> 7);
  return v;
}

void BM_SmoothBlock(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<uint8_t> block(64 << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  std::vector<uint8_t> plane = Noise(size_t{kSide} * kSide);
  for (auto _ : state) {
    // Source and destination are the same plane, so each iteration smooths the previous one's
    // output; only the first sees raw noise.
    qbvSmoothBlock(pool, plane.data(), kSide, QBV_SAMPLE_U8, plane.data(), kSide, QBV_SAMPLE_U8, kSide, kSide, n);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmoothBlock)->Arg(2)->Arg(3)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_BgrToYuyvAndBack(benchmark::State &state) {
  const std::vector<uint8_t> bgr = Noise(size_t{kSide} * kSide * 3);
  std::vector<uint8_t> yuyv(size_t{kSide} * kSide * 2), back(bgr.size());
  for (auto _ : state) {
    qbvBGRIMG2YUYV(bgr.data(), 3 * kSide, yuyv.data(), 2 * kSide, kSide, kSide);
    // Writes to a separate buffer, so every iteration starts from the same pixels. The round trip
    // counts as 4 megapixels, not 8.
    qbvYUYVIMG2BGR(yuyv.data(), 2 * kSide, back.data(), 3 * kSide, kSide, kSide);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BgrToYuyvAndBack)->Unit(benchmark::kMillisecond);

}  // namespace
