// Template grid flicks: 3 s of fake-clock flicks (8 ms ticks, each tick a motion step and a
// layout pass, no drawing) through 10,000 and 100,000 items at 120 x 90 cells in a 1600 x 1000
// view; counters give the mean and p99 wall time of a frame and the elements created per
// second of motion. The anchor copies one 1600 x 1000 RGBA frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "../ui_framework/item_views/item_views_test_util.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

class CreationCount final : public item_views_test::CustomizeBase {
 public:
  HRESULT CustomizeUI(DataContainer *, long, Element *) override { return 0; }
  HRESULT DidCreateUI(DataContainer *, long, Element *) override {
    ++created;
    return 0;
  }
  HRESULT WillDestroyUI(DataContainer *, long, Element *) override { return 0; }
  long created = 0;
};

void BM_Flick3sAt120x90In1600x1000(benchmark::State &state) {
  InsertAllDefProp();
  quindle_harness::FakeClock clock(10.0);
  item_views_test::CountArray array(state.range(0));
  CreationCount delegate;
  quindle_harness::Stage stage(1600, 1000);
  auto *grid = new TemplateGrid();
  grid->SetWidth(1600);
  grid->SetHeight(1000);
  grid->SetTemplateKey("Tpl_Cell");
  grid->SetTemplateWidth(120);
  grid->SetTemplateHeight(90);
  grid->SetTemplateHSpace(10);
  grid->SetTemplateVSpace(10);
  auto *cell = new Element();
  cell->SetBkColor(0xFF808080u);
  auto *templ = new DataTemplate(cell);
  cell->Release();
  Key key("Tpl_Cell");
  grid->RetainResource()->Release();
  grid->GetResource()->Add(&key, templ);
  templ->Release();
  stage.SetRoot(grid);
  grid->Release();
  grid->SetDataItemDelegate(&delegate);
  grid->SetDataArray(&array);
  stage.Settle();
  TGContentPresenter *p = grid->GetPresenter();
  std::vector<double> frames;
  long created_before = delegate.created;
  double moved_seconds = 0;
  for (auto _ : state) {
    double end = clock.Now() + 3.0, dir = 1;
    while (clock.Now() < end) {
      if (!p->ScrollAnimationTimerOn) {
        // A fast flick: press, two moves of 80 px in 10 ms each, release.
        double y = dir > 0 ? 800 : 200, step = -80 * dir;
        if (grid->GetScrollPosition() >= grid->GetMaxScrollValue()) dir = -1;
        else if (grid->GetScrollPosition() <= 0) dir = 1;
        TouchEventArgs down(0x20000, p, DPOINT{800, y}, static_cast<uint32_t>(-1), 0);
        p->OnTouchDown(&down);
        for (int k = 1; k <= 2; ++k) {
          clock.Advance(0.01);
          TouchEventArgs move(0x20002, p, DPOINT{800, y + step * k}, static_cast<uint32_t>(-1), 0);
          p->OnTouchMove(&move);
        }
        clock.Advance(0.002);
        TouchEventArgs up(0x20001, p, DPOINT{800, y + step * 2}, static_cast<uint32_t>(-1), 0);
        p->OnTouchUp(&up);
      }
      auto t0 = std::chrono::steady_clock::now();
      clock.TickBy();
      stage.Settle();
      frames.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    moved_seconds += 3.0;
  }
  std::sort(frames.begin(), frames.end());
  double sum = 0;
  for (double f : frames) sum += f;
  state.counters["frame_mean_us"] = frames.empty() ? 0 : sum / static_cast<double>(frames.size());
  state.counters["frame_p99_us"] = frames.empty() ? 0 : frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  state.counters["creations_per_s"] = moved_seconds > 0 ? (delegate.created - created_before) / moved_seconds : 0;
  grid->SetDataArray(nullptr);
  grid->SetDataItemDelegate(nullptr);
}
BENCHMARK(BM_Flick3sAt120x90In1600x1000)->Arg(10000)->Arg(100000)->ArgName("items")->Unit(benchmark::kMillisecond)->Iterations(1);

// The anchor: one 1600 x 1000 RGBA frame copied.
void BM_AnchorFrameCopy(benchmark::State &state) {
  std::vector<uint8_t> a(1600 * 1000 * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_AnchorFrameCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
