// The multi-template grid over 1,000 groups of 50 items in a 500 x 400 view: the frame time of a
// scroll step (one row pitch per pass, a row of elements rebound and every bound element
// arranged), and the cost of one hover-style rectangle look-up at the last group with the running
// group offsets against the walk over every earlier group that the offsets replace (timed by
// dropping them before each look-up), with a plain sum over 1,000 doubles as the anchor.
#include <benchmark/benchmark.h>

#include <numeric>
#include <string>
#include <vector>

#include "../ui_framework/item_views/item_views_test_util.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

class MtgBenchGroups final : public QuiArrayArray {
 public:
  MtgBenchGroups(long groups, long items) : counts(static_cast<size_t>(groups), item_views_test::CountArray(items)) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return static_cast<long>(counts.size()); }
  QuiArray *GetItem(long g) override {
    if (g < 0 || g >= GetCount()) return nullptr;
    return &counts[static_cast<size_t>(g)];
  }
  std::vector<item_views_test::CountArray> counts;
};

const char kMtgBenchMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Panel BkColor="#FF808080"/></DataTemplate>
    <DataTemplate Key="Tpl_Title"><Panel BkColor="#FF303030"/></DataTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="Grid" Width="500" Height="400" ItemTemplate="Tpl_Item" TitleTemplate="Tpl_Title"
      ItemWidth="90" ItemHeight="70" ItemHSpace="10" ItemVSpace="10" TitleBarSize="30" GroupSpace="12"
      TitleStick="true"/>
</Panel>)";

struct MtgBenchGrid {
  MtgBenchGrid() : array(1000, 50) {
    stage.LoadMarkup(kMtgBenchMarkup);
    grid = dynamic_cast<MultiTemplateGrid *>(stage.Find("Grid"));
    grid->RetainSetDataArray(&array);
    stage.Settle();
  }
  MtgBenchGroups array;
  quindle_harness::Stage stage{500, 400};
  MultiTemplateGrid *grid = nullptr;
};

void BM_MtgScrollFrame(benchmark::State &state) {
  MtgBenchGrid g;
  double max = g.grid->GetMaxScrollValue(), p = 0;
  for (auto _ : state) {
    p = p + 80 > max ? 0 : p + 80;
    g.grid->ScrollTo(p, false);
    g.stage.Settle();
  }
  benchmark::DoNotOptimize(g.grid->GetScrollPosition());
}
BENCHMARK(BM_MtgScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_MtgRectAtLastGroup(benchmark::State &state) {
  MtgBenchGrid g;
  MTGContentPresenter *p = g.grid->GetPresenter();
  const bool walk = state.range(0) != 0;
  DRect r;
  for (auto _ : state) {
    if (walk) p->InvalidateGroupTops();
    p->CalcItemRect(MultiTemplateGridIndex{999, 10}, &r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MtgRectAtLastGroup)->Arg(0)->Arg(1)->ArgNames({"walk"})->Unit(benchmark::kNanosecond);

void BM_AnchorSumThousand(benchmark::State &state) {
  std::vector<double> v(1000, 842.0);
  for (auto _ : state) {
    double s = std::accumulate(v.begin(), v.end(), 0.0);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_AnchorSumThousand)->Unit(benchmark::kNanosecond);

}  // namespace
