// Frame time while a scroll panel of N delegate rows scrolls: each frame moves the position by
// 7 px and runs one layout pass (the presenter's visible-range walk over every item, its display
// list, the placement of the rows in view and the bar's value), headless. The anchor is one plain
// pass over N doubles, what a walk over the item sizes cannot beat. The presenter walks every
// item on each arrange (no prefix sums).
#include <benchmark/benchmark.h>

#include <vector>

#include "quindle/Application.h"
#include "quindle/ElementFactory.h"
#include "quindle/Panel.h"
#include "quindle/QuiLayout.h"
#include "quindle/ScrollPanel.h"

using namespace PubQuindle;

namespace {

class BenchRows final : public ISPDataItemUICustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!IsSPDataItemUICustomizeIID(iid)) return kQuiNotImplemented;
    *out = static_cast<ISPDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Element *CreateUI(ScrollPanel *, long index) override {
    auto *row = new Grid();
    row->SetHeight(20 + index % 3 * 4);
    return row;
  }
  void DidCreateUI(ScrollPanel *, long, Element *) override {}
  void WillDestroyUI(ScrollPanel *, long, Element *) override {}
};

void BM_ScrollFrame(benchmark::State &state) {
  InitQuindle();
  Application *app = CreateApplication();
  auto *window = new Window(0, 0, 400, 600);
  app->AddWindow(window);
  auto *panel = new ScrollPanel();
  BenchRows rows;
  window->SetRoot(panel, 1);
  const long n = static_cast<long>(state.range(0));
  panel->RetainSetDelegate(&rows);
  panel->SetMeasureStep(static_cast<uint32_t>(n));
  panel->InsertItemAt(-1, n);
  for (int i = 0; i < 4; ++i) app->DriveLayout();  // everything measured
  double max = panel->GetMaxScrollValue(), pos = 0;
  for (auto _ : state) {
    pos += 7;
    if (pos > max) pos = 0;
    panel->SetScrollPos(pos, 1, 1);
    app->DriveLayout();
  }
  state.counters["rows_shown"] = static_cast<double>(panel->GetPresenter()->GetDisplayList().size());
  panel->Release();
  window->Destroy();
  app->Destroy();
  UninitQuindle();
}
BENCHMARK(BM_ScrollFrame)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The anchor: one pass summing N doubles.
void BM_SizeWalkAnchor(benchmark::State &state) {
  std::vector<double> sizes(static_cast<size_t>(state.range(0)), 24.0);
  for (auto _ : state) {
    double sum = 0;
    for (double s : sizes) sum += s;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SizeWalkAnchor)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
