// The memory pool against malloc, on the engines' pattern: a handful of buffers of image-sized and
// small blocks allocated, some freed, the rest freed in reverse.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "mmem.h"

namespace {

constexpr size_t kPoolBytes = 52428800;  // the program's face-engine pool

// Sizes of one engine call: large planes, masks and small records, repeating.
std::vector<size_t> Pattern(int n) {
  std::vector<size_t> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back(i % 8 == 0 ? 1u << 20 : i % 3 == 0 ? 64u * 1024 : 256u + 40u * i);
  return sizes;
}

void BM_PoolAllocFree(benchmark::State &state) {
  const auto sizes = Pattern(static_cast<int>(state.range(0)));
  std::vector<uint8_t> block(kPoolBytes);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  std::vector<void *> live(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) live[i] = MMemAlloc(pool, sizes[i]);
    for (size_t i = 0; i < sizes.size(); i += 2) MMemFree(pool, live[i]);
    for (size_t i = sizes.size(); i-- > 0;)
      if (i % 2) MMemFree(pool, live[i]);
    benchmark::DoNotOptimize(live.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

void BM_MallocFree(benchmark::State &state) {
  const auto sizes = Pattern(static_cast<int>(state.range(0)));
  std::vector<void *> live(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) live[i] = std::malloc(sizes[i]);
    for (size_t i = 0; i < sizes.size(); i += 2) std::free(live[i]);
    for (size_t i = sizes.size(); i-- > 0;)
      if (i % 2) std::free(live[i]);
    benchmark::DoNotOptimize(live.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

}  // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_MallocFree)->Arg(8)->Arg(32)->Arg(128);
