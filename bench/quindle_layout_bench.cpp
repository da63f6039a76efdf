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

#include <cstring>
#include <vector>

#include "quindle/Panel.h"

// The first layout of a vertical stacking panel with N fixed-size siblings, built fresh each
// time; the children's arranged-size reports reach the panel once per pass, so the pass grows
// linearly with N.
static void BM_StackingSiblings(benchmark::State &state) {
  PubQuindle::InsertAllDefProp();
  PubQuindle::QuiLayout layout;
  PubQuindle::QuiLayout::SetCurrent(&layout);
  auto *window = new PubQuindle::Window();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto *panel = new PubQuindle::Panel();
    panel->SetLayoutMethod(PubQuindle::kLayoutVertical);
    for (int i = 0; i < n; ++i) {
      auto *e = new PubQuindle::Element();
      e->SetWidth(100);
      e->SetHeight(20);
      panel->InsertChild(-1, e);
      e->Release();
    }
    panel->SetWindow(window);
    PubQuindle::DSize size{800, 600};
    panel->SetAvailableSize(&size);
    PubQuindle::DRect r{0, 0, 800, 600};
    panel->SetFinalRect(&r);
    state.ResumeTiming();
    layout.UpdateLayoutPri();
    state.PauseTiming();
    panel->Destroy();
    layout.Clear();
    state.ResumeTiming();
  }
  window->Destroy();
  PubQuindle::QuiLayout::SetCurrent(nullptr);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StackingSiblings)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Anchor: copying 1 KiB per sibling, about the size of one element's state.
static void BM_CopyAnchor(benchmark::State &state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  std::vector<char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyAnchor)->Arg(10000)->Unit(benchmark::kMillisecond);
