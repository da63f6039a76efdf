// Texture upload staging: the premultiplying copy into a bordered staging image, the plain copy
// of already premultiplied pixels, and a memory copy of the same bytes, for a 1140 x 702 and a
// 2048 x 2048 bitmap. Bytes per second count the source bitmap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "quindle/QuiImage.h"

using namespace PubQuindle;

namespace {

std::vector<uint8_t> Pixels(int64_t w, int64_t h) {
  std::vector<uint8_t> p(static_cast<size_t>(w * h * 4));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  return p;
}

void Staging(benchmark::State &state, uint32_t flags) {
  int64_t w = state.range(0), h = state.range(1);
  std::vector<uint8_t> p = Pixels(w, h);
  tagImgLoadData record{static_cast<uint64_t>(w), static_cast<uint64_t>(h), static_cast<uint64_t>(w * 4), 32, p.data()};
  for (auto _ : state) {
    uint8_t *out = nullptr;
    int32_t tw, th, bpp;
    BuildTextureStaging(record, flags, &out, &tw, &th, &bpp);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * w * h * 4);
}

void BM_PremultiplyingCopy(benchmark::State &state) { Staging(state, 0); }
void BM_PremultipliedCopy(benchmark::State &state) { Staging(state, kTexPremultiplied); }

void BM_MemoryCopy(benchmark::State &state) {
  int64_t w = state.range(0), h = state.range(1);
  std::vector<uint8_t> p = Pixels(w, h);
  for (auto _ : state) {
    auto *out = static_cast<uint8_t *>(std::malloc(p.size()));
    std::memcpy(out, p.data(), p.size());
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * w * h * 4);
}

}  // namespace

BENCHMARK(BM_PremultiplyingCopy)->Args({1140, 702})->Args({2048, 2048});
BENCHMARK(BM_PremultipliedCopy)->Args({1140, 702})->Args({2048, 2048});
BENCHMARK(BM_MemoryCopy)->Args({1140, 702})->Args({2048, 2048});
