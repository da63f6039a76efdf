// The list control: one arrange pass of 60 visible lines of 4 columns after a one-row scroll
// (a line of cells pooled and re-bound), with the focus-line emphasis on (every cell's place sums
// the emphasis of the realised lines above it) against the same pass with it off, the plain
// anchor.
#include <benchmark/benchmark.h>

#include <string>

#include "../ui_framework/item_views/item_views_test_util.h"
#include "quindle/ListCtrl.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

std::string Markup(bool emphasis) {
  return std::string(R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel BkColor="#FF808080"/></DataTemplate>
    <DataTemplate Key="Tpl_Head"><Panel BkColor="#FF404040"/></DataTemplate>
    <DataTemplate Key="Tpl_Grip"><Panel BkColor="#FF101010"/></DataTemplate>
    <ControlTemplate Key="Tpl_List">
      <DockPanel><ListHeadPanel id="Head" DockPanel.Dock="Top" Height="24"/><LCContentPresenter id="Pres"/></DockPanel>
    </ControlTemplate>
  </Panel.Resources>
  <ListCtrl id="List" Width="500" Height="1224" Template="Tpl_List" ListCtrlHead="Head" LCContentPresenter="Pres"
            ItemTemplateKey="Tpl_Cell" HeadItemTemplateKey="Tpl_Head" HeadEageTemplateKey="Tpl_Grip" HeadHeight="24"
            EageWidth="4" ItemTemplateHeight="20" ItemTemplateWidth="100" ColCount="4" ItemTramsform=")") +
         (emphasis ? "True" : "False") + R"("/>
</Panel>)";
}

struct BigList {
  explicit BigList(bool emphasis) : array(40000), stage(600, 1300) {
    stage.LoadMarkup(Markup(emphasis));
    list = dynamic_cast<ListCtrl *>(stage.Find("List"));
    list->SetDataArray(&array);
    stage.Settle();
  }
  // Every realised line carries some emphasis, as while lines shrink back after the focus moved
  // (without the emphasis switched on the values are not read).
  void Emphasise(long first, long end) {
    for (long l = first; l < end; ++l)
      if (!list->GetPresenter()->GetLine(l).empty()) list->GetPresenter()->GetLine(l).front()->transform.value = 0.25;
  }
  ~BigList() { list->SetDataArray(nullptr); }
  item_views_test::CountArray array;
  quindle_harness::Stage stage;
  ListCtrl *list = nullptr;
};

void ArrangePass(benchmark::State &state, bool emphasis) {
  BigList b(emphasis);
  double y = 0;
  for (auto _ : state) {
    y = y >= 2000 ? 0 : y + 20;
    b.list->VScrollTo(y);
    b.Emphasise(static_cast<long>(y / 20), static_cast<long>(y / 20) + 62);
    b.stage.Settle();
    benchmark::DoNotOptimize(b.list->GetVScrollPosition());
  }
}

void BM_ListArrangePass60LinesWithEmphasis(benchmark::State &state) { ArrangePass(state, true); }
BENCHMARK(BM_ListArrangePass60LinesWithEmphasis)->Unit(benchmark::kMicrosecond);

void BM_AnchorListArrangePass60Lines(benchmark::State &state) { ArrangePass(state, false); }
BENCHMARK(BM_AnchorListArrangePass60Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
