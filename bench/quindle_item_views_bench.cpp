// The item views: a 20,000-item import told to the data container one insertion at a time (the
// flag array grows by one entry per notification) against a plain byte vector filled the same
// way; an arrange pass of a 10,000-item template grid at 120 x 90 cells in a 1600 x 1000 view
// (one row pitch scrolled per pass, so a row of elements is rebound); and a scroll-position change
// with the scroll bar found once and kept, against the depth-first search over the grid's whole
// subtree that a look-up on every change would cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../ui_framework/item_views/item_views_test_util.h"
#include "quindle/Element.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

using BenchArray = item_views_test::CountArray;

// Appending (the photo import) and inserting at the front (the worst case: every flag moves).
void BM_InsertOneAtATime(benchmark::State &state) {
  const long n = state.range(0);
  const bool front = state.range(1) != 0;
  for (auto _ : state) {
    auto *c = new DataContainer();
    for (long i = 0; i < n; ++i) c->InsertItemAtIndex(front ? 0 : -1);
    benchmark::DoNotOptimize(c->GetItemCount());
    c->Destroy();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertOneAtATime)
    ->ArgsProduct({{5000, 10000, 20000}, {0, 1}})
    ->ArgNames({"items", "front"})
    ->Unit(benchmark::kMicrosecond);

// The anchor: the same count of single-byte appends to a plain vector.
void BM_AnchorByteVectorAppend(benchmark::State &state) {
  const long n = state.range(0);
  for (auto _ : state) {
    std::vector<uint8_t> v;
    for (long i = 0; i < n; ++i) v.push_back(0);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AnchorByteVectorAppend)->Arg(20000)->Unit(benchmark::kMicrosecond);

// A grid of 10,000 items at 120 x 90 cells (gaps 10) filling a 1600 x 1000 stage.
struct BigGrid {
  BigGrid() : array(10000), stage(1600, 1000) {
    InsertAllDefProp();
    grid = new TemplateGrid();
    grid->SetWidth(1600);
    grid->SetHeight(1000);
    grid->SetTemplateKey("Tpl_Cell");
    grid->SetTemplateWidth(120);
    grid->SetTemplateHeight(90);
    grid->SetTemplateHSpace(10);
    grid->SetTemplateVSpace(10);
    grid->SetScrollBarName("Bar");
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
    grid->SetDataArray(&array);
    stage.Settle();
  }
  BenchArray array;
  quindle_harness::Stage stage;
  TemplateGrid *grid = nullptr;
};

void BM_ArrangePass10000At120x90In1600x1000(benchmark::State &state) {
  BigGrid g;
  double pitch = 100, pos = 0;
  for (auto _ : state) {
    pos = pos >= 50000 ? 0 : pos + pitch;
    g.grid->ScrollTo(pos);
    g.stage.Settle();
  }
  long first = -1, last = -1;
  g.grid->GetVisibleTemplate(&first, &last);
  state.counters["visible"] = static_cast<double>(last - first + 1);
  state.counters["elements"] = static_cast<double>(g.grid->GetPresenter()->GetChildCount());
}
BENCHMARK(BM_ArrangePass10000At120x90In1600x1000)->Unit(benchmark::kMicrosecond);

// A position change with the scroll bar kept (no part is named "Bar": the one search is done).
void BM_SetScrollPosWithKeptParts(benchmark::State &state) {
  BigGrid g;
  double pos = 0;
  for (auto _ : state) {
    pos = pos == 0 ? 1 : 0;
    g.grid->SetScrollPos(pos, false);
  }
}
BENCHMARK(BM_SetScrollPosWithKeptParts)->Unit(benchmark::kNanosecond);

// What a look-up on every change would add: the depth-first name search over the grid, its
// presenter and every item element.
void BM_DepthFirstPartSearch(benchmark::State &state) {
  BigGrid g;
  for (auto _ : state) {
    Element *found = nullptr;
    benchmark::DoNotOptimize(g.grid->FindElement("Bar", &found));
    if (found) found->Release();
  }
  state.counters["elements"] = static_cast<double>(g.grid->GetPresenter()->GetChildCount() + 2);
}
BENCHMARK(BM_DepthFirstPartSearch)->Unit(benchmark::kNanosecond);

}  // namespace
