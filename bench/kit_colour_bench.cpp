// Skin kit colour conversions on the 12-megapixel photo: BGR <-> YUYV and BGR <-> 4:2:0 (three
// planes and two), in megapixels per second (the "Mpx" rate).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_photo.h"
#include "vs31_colour.h"

namespace {

using bench::Photo;

// The photo as BGR rows, read once.
const Photo &TwelveMegapixels() {
  // A function-local static: the first benchmark to ask pays for the read, outside its timed loop,
  // and the later ones share the pixels.
  static const Photo photo = bench::ReadTwelveMegapixels(bench::ChannelOrder::kBgr, false);
  return photo;
}

void Rate(benchmark::State &state, const Photo &p) { bench::SetMpxRate(state, p.width, p.height); }

// The values 0 and 1 double as the to_bgr argument of both benchmarks.
enum Direction { kToLayout, kToBgr };

void BM_Yuyv(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  const int32_t pitch = 2 * p.width;
  std::vector<uint8_t> yuyv(size_t(pitch) * p.height), back(p.pixels.size());
  // One untimed conversion, so that the way back to BGR has the photo to read and not a zeroed
  // buffer.
  VS31BGRIMG2YUYV(p.pixels.data(), p.pitch, yuyv.data(), pitch, p.width, p.height);
  for (auto _ : state) {
    if (state.range(0) == kToLayout) VS31BGRIMG2YUYV(p.pixels.data(), p.pitch, yuyv.data(), pitch, p.width, p.height);
    else VS31YUYVIMG2BGR(yuyv.data(), pitch, back.data(), p.pitch, p.width, p.height);
    // Counts as a read of the output buffers, so the compiler can't drop the stores of a pass.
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
  // Chroma bytes per row. With two planes U and V share a row, so a 4000-pixel row has 2000 pairs,
  // or 4000 bytes; with three planes each has 2000. Either way there are half as many chroma rows
  // as luma rows.
  const int32_t cw = two ? p.width : p.width / 2;
  std::vector<uint8_t> y(size_t(p.width) * p.height), u(size_t(cw) * (p.height / 2)), v(u.size()), back(p.pixels.size());
  uint8_t *planes[4] = {y.data(), u.data(), v.data(), nullptr};
  const int32_t pitches[4] = {p.width, cw, cw, 0};
  // Both layouts have the same signatures, so the pair is picked once and one loop times either.
  auto to = two ? VS31BGRIMG2YUV420LP : VS31BGRIMG2YUV420Planar;
  auto from = two ? VS31YUV420LPIMG2BGR : VS31YUV420PlanarIMG2BGR;
  to(p.pixels.data(), p.pitch, planes, pitches, p.width, p.height);
  for (auto _ : state) {
    if (state.range(0) == kToLayout) to(p.pixels.data(), p.pitch, planes, pitches, p.width, p.height);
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
