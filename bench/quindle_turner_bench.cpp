// One glide tick of a carousel of 30 cards (11 slots, three proxy layers), headless: the position
// moves by the glide's first step and one layout pass runs (the window of bound items, the
// proxies' transforms, fading and stacking). The counter "allocs" is the heap allocations per tick.
// The anchor is the same layout pass over a plain overlay panel of 44 children (the 11 items and
// 33 proxies) whose margins move each tick, without transforms.
#include <benchmark/benchmark.h>


#include "allocation_count.h"
#include "quindle/Application.h"
#include "quindle/ElementFactory.h"
#include "quindle/Panel.h"
#include "quindle/Turner.h"

using namespace PubQuindle;

namespace {

class Cards final : public QuiArray {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return 30; }
  IUnknown *GetItem(long) override { return nullptr; }
};

void BM_TurnerGlideTick(benchmark::State &state) {
  InitQuindle();
  Application *app = CreateApplication();
  auto *window = new Window(0, 0, 600, 300);
  app->AddWindow(window);
  auto *turner = new Turner();
  turner->SetWidth(600);
  turner->SetHeight(300);
  turner->SetUsePerspectiveTransform(state.range(0) != 0 ? 1 : 0);
  window->SetRoot(turner, 1);
  Cards cards;
  turner->SetDataArray(&cards);
  for (int i = 0; i < 4; ++i) app->DriveLayout();
  double pos = 5;
  long ticks = 0, allocations = 0;
  for (auto _ : state) {
    pos += 0.0327;
    if (pos > 25) pos = 5;
    long before = quindle_test::AllocationCount();
    turner->GetPresenter()->SetScrollPos(pos);
    app->DriveLayout();
    allocations += quindle_test::AllocationCount() - before;
    ++ticks;
  }
  state.counters["allocs"] = ticks ? static_cast<double>(allocations) / static_cast<double>(ticks) : 0;
  turner->SetDataArray(nullptr);
  turner->Release();
  window->Destroy();
  app->Destroy();
  UninitQuindle();
}
BENCHMARK(BM_TurnerGlideTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The anchor: 44 plain children of an overlay panel moved by their margins, one layout pass.
void BM_OverlayMoveAnchor(benchmark::State &state) {
  InitQuindle();
  Application *app = CreateApplication();
  auto *window = new Window(0, 0, 600, 300);
  app->AddWindow(window);
  auto *panel = new OverlayPanel();
  window->SetRoot(panel, 1);
  for (int i = 0; i < 44; ++i) {
    auto *child = new DockPanel();
    panel->InsertChild(-1, child);
    child->Release();
  }
  for (int i = 0; i < 4; ++i) app->DriveLayout();
  double shift = 0;
  long ticks = 0, allocations = 0;
  for (auto _ : state) {
    shift = shift > 100 ? 0 : shift + 1;
    long before = quindle_test::AllocationCount();
    for (size_t i = 0; i < panel->GetChildCount(); ++i) {
      DRect m{shift + static_cast<double>(i), 0, 0, 0};
      panel->GetChild(i)->SetMargin(&m);
    }
    app->DriveLayout();
    allocations += quindle_test::AllocationCount() - before;
    ++ticks;
  }
  state.counters["allocs"] = ticks ? static_cast<double>(allocations) / static_cast<double>(ticks) : 0;
  panel->Release();
  window->Destroy();
  app->Destroy();
  UninitQuindle();
}
BENCHMARK(BM_OverlayMoveAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
