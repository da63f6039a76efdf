// The line select bar over a grid: a drag over lines 3, 4, 5 and back onto 4 changes only line 3;
// a press toggles a full line off and a partial one on; the edge zones scroll a pitch / 6 a tick;
// without MultiSelect nothing is selected or raised but the edges still scroll.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tg_input_fixture.h"

using namespace PubQuindle;

namespace {

std::string LbMarkup(double cell_h, double gap_v, bool multi) {
  return std::string(R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel BkColor="#FF808080"/></DataTemplate>
    <ControlTemplate Key="Tpl_Grid">
      <OverlayPanel><TGContentPresenter id="Pres"/>
        <TGLineSelectBar id="LineBar" Width="30" HorizontalAlignment="Head" HitTestVisible="True"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <TemplateGrid id="Grid" Width="500" Height="400" TemplateKey="Tpl_Cell" TemplateWidth="90" TemplateHeight=")") +
         std::to_string(cell_h) + "\" TemplateMarginH=\"10\" TemplateMarginV=\"" + std::to_string(gap_v) +
         "\" LineSelectBar=\"LineBar\" MultiSelect=\"" + (multi ? "True" : "False") + R"("/>
</Panel>)";
}

struct LbGrid {
  LbGrid(double cell_h, double gap_v, bool multi, long count = 100) : array(count) {
    if (!stage.LoadMarkup(LbMarkup(cell_h, gap_v, multi))) return;
    grid = dynamic_cast<TemplateGrid *>(stage.Find("Grid"));
    if (!grid) return;
    grid->SetTemplate("Tpl_Grid");
    grid->SetDataArray(&array);
    stage.Settle();
    bar = dynamic_cast<TGLineSelectBar *>(stage.Find("LineBar"));
    for (uint32_t code : {kEventTemplateSelectBegin, kEventTemplateSelectEnd, kEventTemplateLineSelectBegin})
      grid->AddEventHandler(code, &log, QuiHandler(&tg_input_test::EventLog::On));
  }
  void Send(void (Element::*handler)(EventArgs *), double y) {
    TouchEventArgs args(0x20000, bar, DPOINT{10, y}, static_cast<uint32_t>(-1), 0);
    (bar->*handler)(&args);
  }
  std::vector<long> Lines() const {  // lines with all 5 items selected
    std::vector<long> out;
    for (long l = 0; l < 20; ++l)
      if (grid->IsLineSelected(5, l)) out.push_back(l);
    return out;
  }
  quindle_harness::FakeClock clock{50.0};
  item_views_test::CountArray array;
  tg_input_test::EventLog log;
  quindle_harness::Stage stage{500, 400};
  TemplateGrid *grid = nullptr;
  TGLineSelectBar *bar = nullptr;
};

TEST(TGLineBar, DragOverThreeLinesAndBackChangesOnlyTheFirst) {
  LbGrid f(60, 20, true);  // pitch 80, 5 to a line
  ASSERT_NE(f.bar, nullptr);
  ASSERT_EQ(f.bar->OwnerGrid, f.grid);
  f.grid->ScrollTo(100);
  // Line L lies at window y 80 L - 100 .. + 60.
  f.Send(&Element::OnTouchDown, 170);  // line 3
  EXPECT_EQ(f.Lines(), std::vector<long>{3});
  f.Send(&Element::OnTouchMove, 250);  // 4
  f.Send(&Element::OnTouchMove, 330);  // 5
  EXPECT_EQ(f.Lines(), (std::vector<long>{3, 4, 5}));
  f.Send(&Element::OnTouchMove, 250);  // back onto 4: 5 and 4 toggle again
  EXPECT_EQ(f.Lines(), std::vector<long>{3});
  f.Send(&Element::OnTouchUp, 250);
  EXPECT_EQ(f.log.Count(kEventTemplateSelectBegin), 1);
  EXPECT_EQ(f.log.Count(kEventTemplateSelectEnd), 1);
  EXPECT_EQ(f.grid->GetSelectedItemCount(), 5);
  // A press on the full line unselects it; on a partly selected one selects all of it.
  f.Send(&Element::OnTouchDown, 170);
  f.Send(&Element::OnTouchUp, 170);
  EXPECT_TRUE(f.Lines().empty());
  f.grid->SelectItem(21, 0);
  f.Send(&Element::OnTouchDown, 250);
  f.Send(&Element::OnTouchUp, 250);
  EXPECT_EQ(f.Lines(), std::vector<long>{4});
}

TEST(TGLineBar, EdgeZoneScrollsAPitchSixthATick) {
  LbGrid f(100, 20, true, 10000);
  ASSERT_NE(f.bar, nullptr);
  f.Send(&Element::OnTouchDown, 300);
  f.Send(&Element::OnTouchMove, 390);  // 10 from the far end
  EXPECT_TRUE(f.bar->IsTimerRunning());
  for (int i = 1; i <= 3; ++i) {
    f.clock.TickBy();
    EXPECT_EQ(f.grid->GetScrollPosition(), 20 * i);
  }
  // At the last position the ticks move nothing and change no selection.
  f.grid->ScrollTo(f.grid->GetMaxScrollValue());
  long selected = f.grid->GetSelectedItemCount();
  f.clock.TickBy();
  EXPECT_EQ(f.grid->GetScrollPosition(), f.grid->GetMaxScrollValue());
  EXPECT_EQ(f.grid->GetSelectedItemCount(), selected);
  f.Send(&Element::OnTouchMove, 200);  // out of the zone
  EXPECT_FALSE(f.bar->IsTimerRunning());
  f.Send(&Element::OnTouchUp, 200);
  // A cell of 3 without a gap: the step is 1.
  f.grid->_SetTemplateHeight(3, false);
  f.grid->SetTemplateVSpace(0);
  f.grid->ScrollTo(50);
  f.Send(&Element::OnTouchDown, 300);
  f.Send(&Element::OnTouchMove, 5);
  f.clock.TickBy();
  EXPECT_EQ(f.grid->GetScrollPosition(), 49);
  f.Send(&Element::OnTouchUp, 5);
}

TEST(TGLineBar, WithoutMultiSelectNoEventsButItScrolls) {
  LbGrid f(100, 20, false);
  ASSERT_NE(f.bar, nullptr);
  f.Send(&Element::OnTouchDown, 50);
  f.Send(&Element::OnTouchMove, 390);
  f.clock.TickBy();
  f.Send(&Element::OnTouchUp, 390);
  EXPECT_EQ(f.grid->GetScrollPosition(), 20);
  EXPECT_EQ(f.grid->GetSelectedItemCount(), 0);
  EXPECT_TRUE(f.log.codes.empty());
}

TEST(TGLineBar, DestroyedMidPressLeavesNoTimer) {
  auto f = std::make_unique<LbGrid>(100, 20, true);
  ASSERT_NE(f->bar, nullptr);
  Application *app = GetAppSingleton();
  size_t timers = app->GetTimerCount();
  f->Send(&Element::OnTouchDown, 300);
  f->Send(&Element::OnTouchMove, 390);
  EXPECT_EQ(app->GetTimerCount(), timers + 1);
  f.reset();  // the window and its tree go while the bar is pressed
  EXPECT_EQ(app->GetTimerCount(), timers);
  app->InvokeTimer();
}

}  // namespace
