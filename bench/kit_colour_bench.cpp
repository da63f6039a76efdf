// Skin kit colour conversions on the 12-megapixel photo: BGR <-> YUYV and BGR <-> 4:2:0 (three
// planes and two), in megapixels per second (the "Mpx" rate).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imageio.h"
#include "vs31_colour.h"

namespace {

struct Photo {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> bgr;
  std::string error;
};

// The photo as BGR rows, read once.
const Photo &TwelveMegapixels() {
  static const Photo photo = [] {
    Photo p;
    auto r = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!r.ok()) {
      p.error = r.status.message;
      return p;
    }
    p.width = int32_t(r.value.width()), p.height = int32_t(r.value.height()), p.pitch = (3 * p.width + 3) & ~3;
    p.bgr.resize(size_t(p.pitch) * p.height);
    for (int32_t y = 0; y < p.height; ++y) {
      const uint8_t *s = r.value.row(uint32_t(y));
      uint8_t *d = p.bgr.data() + size_t(y) * p.pitch;
      for (int32_t x = 0; x < p.width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
    }
    return p;
  }();
  return photo;
}

void Rate(benchmark::State &state, const Photo &p) {
  state.counters["Mpx"] =
      benchmark::Counter(double(state.iterations()) * p.width * p.height / 1e6, benchmark::Counter::kIsRate);
}

enum Direction { kToLayout, kToBgr };

void BM_Yuyv(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  const int32_t pitch = 2 * p.width;
  std::vector<uint8_t> yuyv(size_t(pitch) * p.height), back(p.bgr.size());
  VS31BGRIMG2YUYV(p.bgr.data(), p.pitch, yuyv.data(), pitch, p.width, p.height);
  for (auto _ : state) {
    if (state.range(0) == kToLayout) VS31BGRIMG2YUYV(p.bgr.data(), p.pitch, yuyv.data(), pitch, p.width, p.height);
    else VS31YUYVIMG2BGR(yuyv.data(), pitch, back.data(), p.pitch, p.width, p.height);
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_Yuyv)->ArgName("to_bgr")->Arg(kToLayout)->Arg(kToBgr)->Unit(benchmark::kMillisecond);

// Arguments: direction, two-plane (YUV420LP) instead of three planes.
void BM_Yuv420(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  const bool two = state.range(1) != 0;
  const int32_t cw = two ? p.width : p.width / 2;
  std::vector<uint8_t> y(size_t(p.width) * p.height), u(size_t(cw) * (p.height / 2)), v(u.size()), back(p.bgr.size());
  uint8_t *planes[4] = {y.data(), u.data(), v.data(), nullptr};
  const int32_t pitches[4] = {p.width, cw, cw, 0};
  auto to = two ? VS31BGRIMG2YUV420LP : VS31BGRIMG2YUV420Planar;
  auto from = two ? VS31YUV420LPIMG2BGR : VS31YUV420PlanarIMG2BGR;
  to(p.bgr.data(), p.pitch, planes, pitches, p.width, p.height);
  for (auto _ : state) {
    if (state.range(0) == kToLayout) to(p.bgr.data(), p.pitch, planes, pitches, p.width, p.height);
    else from(planes, pitches, back.data(), p.pitch, p.width, p.height);
    benchmark::ClobberMemory();
  }
  Rate(state, p);
}
BENCHMARK(BM_Yuv420)
    ->ArgNames({"to_bgr", "two_plane"})
    ->Args({kToLayout, 0})
    ->Args({kToBgr, 0})
    ->Args({kToLayout, 1})
    ->Args({kToBgr, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
