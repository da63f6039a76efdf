// Benchmark support: the 12-megapixel photo read once into padded 24-bit rows, and the "Mpx"
// rate counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio.h"

namespace bench {

// Rows of `pitch` bytes, 3 bytes a pixel, each row padded to a multiple of 4 bytes; `error` holds
// the reader's message when the photo could not be read.
struct Photo {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> pixels;
  std::string error;
};

enum class ChannelOrder { kRgb, kBgr };

// Reads photo_12mp.jpg of the benchmark data; `even_width` leaves out an odd last column.
inline Photo ReadTwelveMegapixels(ChannelOrder order, bool even_width) {
  Photo p;
  auto r = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
  if (!r.ok()) {
    p.error = r.status.message;
    return p;
  }
  p.width = int32_t(r.value.width()) & (even_width ? ~1 : ~0);
  p.height = int32_t(r.value.height());
  p.pitch = (3 * p.width + 3) & ~3;
  p.pixels.resize(size_t(p.pitch) * p.height);
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t *s = r.value.row(uint32_t(y));
    uint8_t *d = p.pixels.data() + size_t(y) * p.pitch;
    for (int32_t x = 0; x < 3 * p.width; x += 3) {
      const bool swap = order == ChannelOrder::kBgr;
      d[x] = s[swap ? x + 2 : x], d[x + 1] = s[x + 1], d[x + 2] = s[swap ? x : x + 2];
    }
  }
  return p;
}

// Megapixels of a width x height image per second over the benchmark's iterations.
inline void SetMpxRate(benchmark::State &state, int32_t width, int32_t height) {
  state.counters["Mpx"] =
      benchmark::Counter(double(state.iterations()) * width * height / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace bench
