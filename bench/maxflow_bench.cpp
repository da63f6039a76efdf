// The region extractor's max-flow solver on a 20,000-node grid shaped like a small face image:
// a disc of source-leaning pixels in a sink-leaning surround, 4-neighbour links, 16.16
// capacities. The baseline copies the graph's node and link bytes once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "mmem.h"
#include "qxr_graph.h"

namespace {

// Each iteration builds a graph in the pool, solves it and frees it, with the clock running only
// for the solve. Both benchmarks count 20,000 items per iteration, so their items per second
// compare directly despite different time units.
constexpr int kW = 160, kH = 125;  // 20,000 nodes
constexpr size_t kPoolBytes = 52428800;

void build(MMemMgrHandle pool, QXRGraph *g) {
  // The fixed seed gives every build the same capacities, so iterations solve the same problem.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> noise(0, 30 << 16);
  // Room for 80,000 links: the grid has 159 * 125 + 160 * 124 = 39,715 neighbour pairs, or 79,430
  // counting both directions.
  qfvideomskd_Alloc_Fgraph(pool, g, kW * kH, 4 * kW * kH);
  for (int k = 0; k < kW * kH; ++k) qfvideomskd_Add_Node(g);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int k = y * kW + x;
      const int dx = x - kW / 2, dy = y - kH / 2;
      const bool inside = dx * dx + dy * dy < 50 * 50;
      const int32_t a = noise(rng), b = noise(rng);
      // Noise spans 0 to 30 and the bias is 40, so inside the disc the first weight is 40 to 70
      // against at most 30, and outside the reverse.
      qfvideomskd_Set_t_Weight(g, k, inside ? a + (40 << 16) : a, inside ? b : b + (40 << 16));
      if (x + 1 < kW) qfvideomskd_Add_Edge(g, k, k + 1, 15 << 16, 15 << 16);
      if (y + 1 < kH) qfvideomskd_Add_Edge(g, k, k + kW, 15 << 16, 15 << 16);
    }
}

void BM_MaxFlowGrid20k(benchmark::State &state) {
  std::vector<uint8_t> block(kPoolBytes);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  for (auto _ : state) {
    state.PauseTiming();
    QXRGraph g;
    build(pool, &g);
    state.ResumeTiming();
    benchmark::DoNotOptimize(qfvideomskd_MaxFlow(pool, &g, kW * kH));
    state.PauseTiming();
    qfvideomskd_Free_Fgraph(pool, &g);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_CopyGraphBytes(benchmark::State &state) {
  // Matches the node and link counts that build() requests.
  const size_t bytes = sizeof(QXRGraphNode) * kW * kH + sizeof(QXRGraphLink) * 4 * kW * kH;
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

BENCHMARK(BM_MaxFlowGrid20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyGraphBytes)->Unit(benchmark::kMicrosecond);
