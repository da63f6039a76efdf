// The multi-template grid's input paths: one pointer move of a selection box over 1,000 groups of
// 100 items (the box operation walks every group; the events it routes are counted), one item
// width change with the move animation over 1,000 groups (the arrange that builds the records and
// the ticks until they are gone), and one mouse move of hover at the last group with a handler
// that asks for an effect; a plain 64 KiB memory copy is the anchor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../ui_framework/item_views/item_views_test_util.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/Window.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

// Feeds the grid's presenter pointer events and width changes built by hand. Each grid benchmark
// makes its own MibGrid, scrolls and settles it, and only then enters the timed loop, so set-up
// stays out of the figures. The loops swap between two inputs, so that every pass changes the box,
// the width or the hovered item. Touch and the animation loop move a fake clock forward
// themselves, and one counter object receives the grid's events.
const char kMibMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Panel BkColor="#FF808080" HitTestVisible="True"/></DataTemplate>
    <DataTemplate Key="Tpl_Title"><Panel BkColor="#FF303030"/></DataTemplate>
    <ControlTemplate Key="Tpl_Face">
      <OverlayPanel><MTGContentPresenter id="Pres"/>
        <Canvas><Panel id="Box" Visible="False"/></Canvas></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="Grid" Width="500" Height="400" Template="Tpl_Face" ItemTemplate="Tpl_Item"
      TitleTemplate="Tpl_Title" ItemWidth="90" ItemHeight="70" ItemHSpace="10" ItemVSpace="10" TitleBarSize="30"
      GroupSpace="12" SelectBox="Box" MoveItemAnimation="true"/>
</Panel>)";

class MibCounter : public Object {
 public:
  void On(Object *, EventArgs *args) {
    ++events;
    // One handler serves a whole range of event codes, so the cast picks out the hover query. Only
    // that event gets an effect and is marked handled; the others are just counted.
    if (auto *q = dynamic_cast<MTGQueryItemMouseOverEventArgs *>(args)) {
      q->effect = 1;
      args->SetHandled(1);
    }
  }
  long events = 0;
};

struct MibGrid {
  MibGrid(long groups, long items) : array(std::vector<long>(static_cast<size_t>(groups), items)) {
    stage.LoadMarkup(kMibMarkup);
    grid = dynamic_cast<MultiTemplateGrid *>(stage.Find("Grid"));
    grid->RetainSetDataArray(&array);
    stage.Settle();
    presenter = grid->GetPresenter();
    // Both end codes are included, and a code added between them would be counted too.
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code)
      grid->AddEventHandler(code, counter, QuiHandler(&MibCounter::On));
  }
  ~MibGrid() { counter->Release(); }
  void Touch(void (Element::*handler)(EventArgs *), DPOINT p, uint32_t code) {
    // Each touch comes 10 ms after the last, stamped in milliseconds: with the clock starting at
    // 100.0 s, the first carries about 100010.
    clock.Advance(0.01);
    TouchEventArgs args(code, presenter, p, 0xFFFFFFFFu, clock.Now() * 1000);
    (presenter->*handler)(&args);
  }
  // Clock and array are declared ahead of the stage, so they exist before it and outlive it.
  quindle_harness::FakeClock clock{100.0};
  item_views_test::CountGroups array;
  MibCounter *counter = new MibCounter();
  quindle_harness::Stage stage{500, 400};
  MultiTemplateGrid *grid = nullptr;
  MTGContentPresenter *presenter = nullptr;
};

void BM_MtgBoxPointerMove(benchmark::State &state) {
  MibGrid g(1000, 100);
  g.grid->ScrollTo(g.grid->GetMaxScrollValue() / 2, false);
  g.stage.Settle();
  g.Touch(&Element::OnTouchDown, DPOINT{2, 40}, 0x20000);
  g.Touch(&Element::OnTouchMove, DPOINT{300, 200}, 0x20002);
  // Taken after the press and first move, so starting the box is not counted. The box now ends at
  // (300, 200), hence the first timed pass goes to (480, 380).
  long before = g.counter->events;
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    g.Touch(&Element::OnTouchMove, wide ? DPOINT{480, 380} : DPOINT{300, 200}, 0x20002);
  }
  state.counters["events_per_move"] =
      benchmark::Counter(static_cast<double>(g.counter->events - before) / static_cast<double>(state.iterations()));
  g.Touch(&Element::OnTouchUp, DPOINT{300, 200}, 0x20001);
}
BENCHMARK(BM_MtgBoxPointerMove)->Unit(benchmark::kMicrosecond);

void BM_MtgWidthChangeAnimation(benchmark::State &state) {
  MibGrid g(1000, 50);
  g.grid->ScrollTo(g.grid->GetMaxScrollValue() / 2, false);
  g.stage.Settle();
  bool wide = false;
  long records = 0;
  for (auto _ : state) {
    wide = !wide;
    // The markup starts at 90, so the first pass widens to 180 and the next returns to 90.
    g.grid->SetItemWidth(wide ? 180 : 90);
    g.stage.Settle();
    // Read before the ticks, because they run until the records are gone; draining them also lets
    // the next pass start from rest.
    records += static_cast<long>(g.presenter->AnimationItems.size());
    while (g.presenter->IsItemAnimationTimerOn()) {
      g.clock.TickBy();
      g.stage.Settle();
    }
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(records) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MtgWidthChangeAnimation)->Unit(benchmark::kMillisecond);

void BM_MtgHoverMove(benchmark::State &state) {
  MibGrid g(1000, 50);
  g.grid->ScrollTo(g.grid->GetMaxScrollValue(), false);
  g.stage.Settle();
  DRect a, b;
  // Groups hold 50 items, so 45 and 46 are valid indexes near the end of the last group.
  g.presenter->CalcItemRect({999, 45}, &a);
  g.presenter->CalcItemRect({999, 46}, &b);
  DPOINT pa{(a.left + a.right) / 2, (a.top + a.bottom) / 2}, pb{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  bool first = false;
  for (auto _ : state) {
    first = !first;
    TouchEventArgs args(0x20011, g.presenter, first ? pa : pb, 0xFFFFFFFFu, 0);
    g.presenter->OnMouseMove(&args);
  }
  benchmark::DoNotOptimize(g.presenter->MouseOverIndex);
}
BENCHMARK(BM_MtgHoverMove)->Unit(benchmark::kMicrosecond);

void BM_AnchorCopy64K(benchmark::State &state) {
  std::vector<char> from(64 * 1024, 7), to(64 * 1024);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AnchorCopy64K)->Unit(benchmark::kMicrosecond);

}  // namespace
