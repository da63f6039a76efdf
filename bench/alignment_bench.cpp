// Alignment front end: FA_PrepareFace per face (one iteration is one face) for face widths 100,
// 400 and 1200 on the 12-megapixel photo as YUYV, against a copy of the same working image's
// bytes; and KPL_Locate in output mode 8 on a 400-pixel face (the untrained cascades, so every
// search takes its fallback).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_photo.h"
#include "fa_engine.h"
#include "kpl_locate.h"

namespace {

struct Yuyv {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

const Yuyv &Photo() {
  static const Yuyv y = [] {
    Yuyv out;
    const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kRgb, true);
    out.width = p.width, out.height = p.height;
    out.bytes.resize(size_t(p.width) * p.height * 2);
    for (int32_t r = 0; r < p.height; ++r)
      for (int32_t x = 0; x < p.width; ++x) {
        const uint8_t *s = p.pixels.data() + size_t(r) * p.pitch + 3 * x;
        uint8_t *d = out.bytes.data() + (size_t(r) * p.width + x) * 2;
        d[0] = uint8_t((77 * s[0] + 150 * s[1] + 29 * s[2]) >> 8);
        d[1] = 128;
      }
    return out;
  }();
  return y;
}

void BM_PrepareFace(benchmark::State &state) {
  const Yuyv &p = Photo();
  if (p.width == 0) {
    state.SkipWithError("no photo");
    return;
  }
  const int32_t w = int32_t(state.range(0));
  std::vector<uint8_t> block(52428800), work(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  EngineImage src{};
  src.format = 0x501, src.width = p.width, src.height = p.height;
  src.planes[0] = const_cast<uint8_t *>(p.bytes.data());
  src.pitches[0] = 2 * p.width;
  FaWorkImage out{};
  out.data = work.data();
  FaFaceBox box;
  FaOrientation o;
  FaCrop crop;
  for (auto _ : state) {
    const int32_t rc = FA_PrepareFace(pool, &src, &out, 1, p.width / 2 - w / 2, p.height / 2 - w / 2, w, w, &box, &o, &crop);
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out.height * out.pitch);
}
BENCHMARK(BM_PrepareFace)->Arg(100)->Arg(400)->Arg(1200);

// The working image's bytes copied, for comparison with the preparation.
void BM_CopyWorkingImage(benchmark::State &state) {
  const int32_t side = int32_t(state.range(0));
  std::vector<uint8_t> a(size_t(side) * side * 2, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_CopyWorkingImage)->Arg(400)->Arg(800);

void BM_LocateMode8(benchmark::State &state) {
  const Yuyv &p = Photo();
  if (p.width == 0) {
    state.SkipWithError("no photo");
    return;
  }
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  const KplInputImage image{p.width, p.height, 0x501, 2 * p.width, p.bytes.data()};
  KplPoint out[16];
  const int32_t x = p.width / 2 - 200, y = p.height / 2 - 200;
  const KplLocateParams params{x, y, x + 400, y + 400, 1, out, 8};
  for (auto _ : state) {
    const int32_t rc = KPL_Locate(pool, &image, &params, nullptr, nullptr);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_LocateMode8)->Unit(benchmark::kMicrosecond);

}  // namespace
