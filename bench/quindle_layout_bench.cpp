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

