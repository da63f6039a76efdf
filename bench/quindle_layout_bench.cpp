// Property passes of the UI framework: bursts of changes over 10,000 sources with bound
// dependents, one pass per burst.
#include <benchmark/benchmark.h>

#include "../ui_framework/core/dependency_scenario.h"
#include "quindle/QuiDefaultProp.h"

using namespace quindle_scenario;

static void BM_PropertyPassBurst(benchmark::State &state) {
  PubQuindle::QuiLayout layout;
  PubQuindle::QuiLayout::SetCurrent(&layout);
  const int changes = static_cast<int>(state.range(0));
  {
    Scenario s(10000);
    layout.UpdateLayoutPri();
    double v = 0;
    for (auto _ : state) {
      v += 1;
      for (int k = 0; k < changes; ++k) s.Set((k * 7919) % 10000, v);
      layout.UpdateLayoutPri();
    }
    state.SetItemsProcessed(state.iterations() * changes);
  }
  layout.Clear();
  PubQuindle::QuiLayout::SetCurrent(nullptr);
}
BENCHMARK(BM_PropertyPassBurst)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

#include "../ui_framework/tools/layout_tree.h"

// One layout pass over the tree of 5,000 panels and elements, built fresh each time.
static void BM_LayoutPass5000(benchmark::State &state) {
  PubQuindle::InsertAllDefProp();
  PubQuindle::QuiLayout layout;
  PubQuindle::QuiLayout::SetCurrent(&layout);
  auto *window = new PubQuindle::Window();
  for (auto _ : state) {
    state.PauseTiming();
    PubQuindle::Element *root = quindle_tools::BuildLayoutTree(window, 5000);
    state.ResumeTiming();
    layout.UpdateLayoutPri();
    state.PauseTiming();
    root->Destroy();
    layout.Clear();
    state.ResumeTiming();
  }
  window->Destroy();
  PubQuindle::QuiLayout::SetCurrent(nullptr);
}
BENCHMARK(BM_LayoutPass5000)->Unit(benchmark::kMillisecond);
