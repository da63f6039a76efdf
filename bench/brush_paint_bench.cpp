// Brush-paint library: dabs a second through BP_RenderStroke for brush sizes 10, 80 and 400 on
// a 2000 x 1500 mask, one undo and redo of a long stroke, and a memory copy of each dab's bytes
// as the anchor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "brush_paint.h"

namespace {

constexpr int kW = 2000, kH = 1500;

struct Session {
  BPHandle h = BP_CreateStack(kW, kH, 1, 30);
  int32_t slot = 0;
  explicit Session(int size) {
    BP_SetLayer(h, 0, BP_LAYER_DIRTY, kW, kH);
    slot = BP_AddBrush(h, BP_TOOL_MASK);
    BP_SetBrushProperty(h, slot, 0, BP_PROP_SIZE, size);
    BP_SetBrushProperty(h, slot, 0, 26, 0);  // one dab a point
  }
  ~Session() { BP_DestroyStack(h); }
};

// Every point a dab, points spread over the layer so each dab meets fresh tiles as painting does.
void BM_MaskDabs(benchmark::State &state) {
  const int size = static_cast<int>(state.range(0));
  Session s(size);
  int64_t dabs = 0;
  int i = 0;
  BP_BeginStroke(s.h, 100, 100, 0, s.slot, 0, 0);
  for (auto _ : state) {
    const int x = 100 + (i * 7) % (kW - 200), y = 100 + (i * 13) % (kH - 200);
    BP_MoveStroke(s.h, x, y, 0, ++i, 0);
    BPRect r;
    benchmark::DoNotOptimize(BP_RenderStroke(s.h, s.slot, 0, &r));
    ++dabs;
  }
  BP_EndStroke(s.h, 100, 100, 0, ++i, 0);
  state.SetItemsProcessed(dabs);
  state.SetLabel("size " + std::to_string(size));
}
BENCHMARK(BM_MaskDabs)->Arg(10)->Arg(80)->Arg(400);

// The anchor: a copy of as many bytes as one dab of the size covers (its square).
void BM_CopyDabBytes(benchmark::State &state) {
  const size_t side = static_cast<size_t>(state.range(0) * 1.5 + 4);
  std::vector<uint8_t> a(side * side, 1), b(side * side);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyDabBytes)->Arg(10)->Arg(80)->Arg(400);

// A stroke across the whole layer at size 80, then one undo and one redo of it.
void BM_UndoRedoLongStroke(benchmark::State &state) {
  Session s(80);
  BP_SetBrushProperty(s.h, s.slot, 0, 26, 1);
  BP_BeginStroke(s.h, 50, 50, 0, s.slot, 0, 0);
  for (int i = 1; i <= 40; ++i) BP_MoveStroke(s.h, 50 + i * 47, 50 + (i % 2) * 1400, 0, i, 0);
  BP_EndStroke(s.h, 1950, 1450, 0, 99, 0);
  BP_RenderStroke(s.h, s.slot, 0, nullptr);
  for (auto _ : state) {
    BPRect r;
    benchmark::DoNotOptimize(BP_Undo(s.h, &r, 0));
    benchmark::DoNotOptimize(BP_Redo(s.h, &r, 0));
  }
}
BENCHMARK(BM_UndoRedoLongStroke);

}  // namespace
