// The template grid element: the markup parse table, the scroll bar link (a bar value of 2.5
// items gives 330), the re-applied position always raising 0xd0015, focus events only for items
// with an element, and an empty view when markup gives no template size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/Panel.h"
#include "quindle/QuiParser.h"
#include "quindle/ScrollBar.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/AppEnvironment.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;
using quindle_harness::Stage;

namespace {

// Registered during static initialisation, so the environment is in place before any test starts.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto *const kApp = ::testing::AddGlobalTestEnvironment(new quindle_harness::AppEnvironment);

using TgArray = item_views_test::CountArray;

// Records the grid's events: code and, for item events, the index and whether an element came.
class TgEvents : public Object {
 public:
  void On(Object *, EventArgs *args) {
    std::string word = std::to_string(args->GetEvtCode() & 0xFFFF);
    if (auto *item = dynamic_cast<TemplateItemEventArgs *>(args))
      word += ":" + std::to_string(item->GetTemplateIndex()) + (item->GetTemplate() ? "e" : "-");
    if (auto *scroll = dynamic_cast<ScrollEventArgs *>(args)) {
      word += "@" + std::to_string(scroll->GetNewValue());
      // Type 4 is left out of the word, so an expected word without " type " also asserts that the
      // event had type 4.
      if (scroll->GetScrollEventType() != 4) word += " type " + std::to_string(scroll->GetScrollEventType());
    }
    log.push_back(word);
  }
  // Every code goes to the same handler, so the log keeps the order of events across different
  // codes.
  void Listen(Element *e, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) e->AddEventHandler(c, this, QuiHandler(&TgEvents::On));
  }
  std::vector<std::string> log;
};

// Makes the grid the root element of the stage, so no lookup by id is needed. The attributes are
// spliced into the markup as they are and must bring their own quotes. The result is null when the
// root is not a TemplateGrid.
TemplateGrid *ParseGrid(const std::string &attributes, Stage &stage) {
  EXPECT_TRUE(stage.LoadMarkup("<TemplateGrid id=\"Grid\" " + attributes + "/>"));
  return dynamic_cast<TemplateGrid *>(stage.Root());
}

TEST(TemplateGrid, MarkupParseTable) {
  // The rows below are filled in by position, so the field order here must match them. Each row
  // states all seven values, which also checks that an attribute leaves the other settings at
  // their defaults.
  struct Case {
    const char *attributes;
    double width, min_width, drag_angle;
    uint32_t direction, layout_align, style, layout_kind;
  };
  // Without a minimum, the width gives one: 100 leads to 50, while an explicit 10 wins. DragAngle
  // is limited to 0 .. 90. Known words match in any letter case, and an unknown word such as
  // "Sideways" or "Middle" leaves the default. Style 0x082 has two bits for three attributes,
  // because "yes" does not count as true.
  const Case cases[] = {
      {"TemplateWidth=\"100\"", 100, 50, 65, 1, 0, 0, 0},
      {"TemplateWidth=\"100\" TemplateMinWidth=\"10\"", 100, 10, 65, 1, 0, 0, 0},
      {"DragAngle=\"120\"", 0, 1, 90, 1, 0, 0, 0},
      {"DragAngle=\"-5\"", 0, 1, 0, 1, 0, 0, 0},
      {"Direction=\"horizontal\"", 0, 1, 65, 0, 0, 0, 0},
      {"Direction=\"Sideways\"", 0, 1, 65, 1, 0, 0, 0},
      {"Direction=\"Vertical\"", 0, 1, 65, 1, 0, 0, 0},
      {"LayoutAlign=\"FullAverage\"", 0, 1, 65, 1, 255, 0, 0},
      {"LayoutAlign=\"center\"", 0, 1, 65, 1, 1, 0, 0},
      {"LayoutAlign=\"Middle\"", 0, 1, 65, 1, 0, 0, 0},
      {"MultiSelect=\"TRUE\" PageMode=\"true\" RoundItemPosition=\"yes\"", 0, 1, 65, 1, 0, 0x082, 0},
      {"ItemMoveAnimation=\"True\" MouseWheelZoom=\"True\"", 0, 1, 65, 1, 0, 0x101, 0},
      {"TemplateLayoutKind=\"stretch\"", 0, 1, 65, 1, 0, 0, 1},
      {"TemplateLayoutKind=\"\"", 0, 1, 65, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attributes);
    // A new stage for each row keeps the values of one row from leaking into the next.
    Stage stage(100, 100);
    TemplateGrid *g = ParseGrid(c.attributes, stage);
    // A fatal assertion leaves the whole test, so the rows after a failing one are not run.
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetTemplateWidth(), c.width);
    EXPECT_EQ(g->GetMinTemplateWidth(), c.min_width);
    EXPECT_EQ(g->GetDragAngle(), c.drag_angle);
    EXPECT_EQ(g->GetDirection(), c.direction);
    EXPECT_EQ(g->GetLayoutAlign(), c.layout_align);
    EXPECT_EQ(g->GetStyle(), c.style);
    EXPECT_EQ(g->GetTemplateLayoutKind(), c.layout_kind);
  }
  Stage stage(100, 100);
  TemplateGrid *g = ParseGrid(
      "TemplateKey=\"K\" LineTemplateKey=\"L\" ScrollBar=\"B\" SelectBox=\"S\" LineSelectBar=\"T\" "
      "AutoHideScroll=\"false\" TemplateHeight=\"60\" TemplateMaxHeight=\"300\" TemplateMarginH=\"4\" "
      "TemplateMarginV=\"6\" TemplateMargin=\"1,2,3,4\" LineTemplateMargin=\"5,6,7,8\" LineTemplateLayoutKind=\"byitem\" "
      "SelectMode=\"ToggleOn\" MouseWheelMode=\"disable\" TouchScroll=\"OnTouchScreen\" PageModeDirection=\"Vertical\"",
      stage);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetTemplateKey(), "K");
  EXPECT_EQ(g->GetLineTemplateKey(), "L");
  EXPECT_EQ(g->GetScrollBarName(), "B");
  EXPECT_EQ(g->GetSelectBoxName(), "S");
  EXPECT_EQ(g->GetLineSelectBarName(), "T");
  EXPECT_EQ(g->GetAutoHideScroll(), 0);
  EXPECT_EQ(g->GetTemplateHeight(), 60);
  // Not given in the markup: half of the height 60, by the same rule that gives the minimum width.
  EXPECT_EQ(g->GetMinTemplateHeight(), 30);
  EXPECT_EQ(g->GetMaxTemplateHeight(), 300);
  EXPECT_EQ(g->GetTemplateHSpace(), 4);
  EXPECT_EQ(g->GetTemplateVSpace(), 6);
  // The four numbers of a margin are read as left, top, right, bottom, so "1,2,3,4" has top 2 and
  // bottom 4.
  EXPECT_EQ(g->GetTemplateMargin().top, 2);
  EXPECT_EQ(g->GetTemplateMargin().bottom, 4);
  EXPECT_EQ(g->GetLineTemplateMargin().right, 7);
  EXPECT_EQ(g->GetLineTemplateLayoutKind(), 1u);
  EXPECT_EQ(g->GetSelectMode(), 1u);
  EXPECT_EQ(g->GetMouseWheelMode(), 2u);
  EXPECT_EQ(g->GetTouchScroll(), 2u);
  EXPECT_EQ(g->GetPageModeDirection(), 1u);
  // Event names are matched without regard to case, like the attribute words.
  EXPECT_EQ(g->ParseEventCode("templatefocused"), 0xd0007u);
  EXPECT_EQ(g->ParseEventCode("TemplateColCountChanged"), 0xd0010u);
  EXPECT_EQ(g->Property2Index("IsScrollVisible"), 0xd2001u);
  EXPECT_EQ(g->GetIsScrollVisible(), 1);
}

// The third argument picks the direction: 1 rounds up to a whole unit, -1 rounds down, 0 goes to
// the nearest, and another value such as 7 leaves the position alone. For example, 250 / 110 is
// 2.27 items, which gives 3 * 110 = 330 upward and 2 * 110 = 220 downward.
TEST(TemplateGrid, SnappingRules) {
  EXPECT_EQ(TemplateGrid::Round(250, 110, 1), 330);
  EXPECT_EQ(TemplateGrid::Round(250, 110, -1), 220);
  EXPECT_EQ(TemplateGrid::Round(275, 110, 0), 330);   // 2.5 items: halves away from zero
  EXPECT_EQ(TemplateGrid::Round(-55, 110, 0), -110);  // -0.5 items
  EXPECT_EQ(TemplateGrid::Round(250, 110, 7), 250);
  EXPECT_EQ(TemplateGrid::Round(250, 0, 0), 250);  // no unit: unchanged, no division by zero
}

const char kBarGrid[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel id="Pan_Cell" BkColor="#FF808080"/></DataTemplate>
    <ControlTemplate Key="Tpl_Grid">
      <OverlayPanel id="Pan_GridFace"><TGContentPresenter id="Pres"/><ScrollBar id="Bar"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <TemplateGrid id="Grid" Width="330" Height="400" TemplateKey="Tpl_Cell" TemplateWidth="100" TemplateHeight="100" TemplateMarginH="10"
                TemplateMarginV="10" RoundItemPosition="True" ScrollBar="Bar"/>
</Panel>)";

// The bar grid of kBarGrid in a 330 x 400 stage, with its control template when asked.
TemplateGrid *LoadBarGrid(Stage &stage, bool templated) {
  // The bar named by the grid exists only inside Tpl_Grid, so a grid loaded with templated false
  // has no bar until a test calls SetTemplate. Three cells and two gaps take 320 of the 330 width,
  // which gives 3 items a row, and rows repeat every 100 + 10 = 110.
  EXPECT_TRUE(stage.LoadMarkup(kBarGrid));
  auto *g = dynamic_cast<TemplateGrid *>(stage.Find("Grid"));
  if (g && templated) g->SetTemplate("Tpl_Grid");
  return g;
}

TEST(TemplateGrid, ScrollBarValueInItemsAndReappliedPosition) {
  TgArray array(100);  // outlives the stage's grid
  Stage stage(330, 400);
  TemplateGrid *g = LoadBarGrid(stage, true);
  ASSERT_NE(g, nullptr);
  g->SetDataArray(&array);
  stage.Settle();
  ASSERT_NE(g->GetPresenter(), nullptr);
  EXPECT_EQ(g->GetPresenter(), stage.Find("Pres"));
  // GetScrollBar hands out a reference that the caller must give back, hence the Release at the
  // end of each test that uses it.
  Element *bar = g->GetScrollBar();
  ASSERT_NE(bar, nullptr);
  // 3 per row, 34 rows of pitch 110: 3740 - 10 - 400 = 3330, a whole 30.27 items -> 31 items.
  EXPECT_EQ(g->GetMaxScrollValue(), 31 * 110);
  // Starts at a value the bar should not report, so a GetValue that writes nothing makes the next
  // check fail.
  double v = -1;
  bar->GetValue(kPropScrollMaximum, VT_Double, &v);
  EXPECT_EQ(v, 31);
  EXPECT_EQ(g->GetIsScrollVisible(), 1);

  auto *events = new TgEvents();
  events->Listen(g, {kEventTemplateScrolled});
  // With RoundItemPosition on, the bar counts items: 2.5 * 110 = 275, and the half item rounds
  // away from zero to 3 * 110.
  ScrollEventArgs moved(kEventScroll, bar, kScrollThumbMove, 2.5);
  bar->RouteEvent(&moved);
  EXPECT_TRUE(moved.GetHandled());
  EXPECT_EQ(g->GetScrollPosition(), 330);
  EXPECT_TRUE(g->GetScrollBarFollows());
  ScrollEventArgs back(kEventScroll, bar, kScrollThumbMove, -0.5);  // -110, clamped to 0
  bar->RouteEvent(&back);
  EXPECT_EQ(g->GetScrollPosition(), 0);
  ScrollEventArgs done(kEventScroll, bar, kScrollThumbDone, 9);  // end of a drag: ignored
  bar->RouteEvent(&done);
  EXPECT_EQ(g->GetScrollPosition(), 0);
  // Only two words for three routed events: the end of the drag neither moves the grid nor raises
  // a scroll event.
  EXPECT_EQ(events->log, (std::vector<std::string>{"21@330.000000", "21@0.000000"}));

  g->ScrollTo(220);
  bar->GetValue(kPropScrollValue, VT_Double, &v);
  EXPECT_EQ(v, 2);  // the bar counts items
  // ScrollTo raised its own event, which has to go before the next two calls are checked.
  events->log.clear();
  g->ReapplyScrollPosition();  // nothing changes, 0xd0015 all the same
  g->SetTemplateHSpace(10);    // equal: no-op
  EXPECT_EQ(events->log, (std::vector<std::string>{"21@220.000000"}));
  events->log.clear();
  EXPECT_EQ(g->ScrollBy(0), 0);
  EXPECT_EQ(g->ScrollBy(1e6), 31 * 110 - 220);  // only the distance to the end
  // One word for two calls, so ScrollBy(0) is silent, unlike ReapplyScrollPosition.
  EXPECT_EQ(events->log, (std::vector<std::string>{"21@3410.000000"}));

  // The count is changed behind the grid's back; UpdateDataArray makes it read the source again
  // and Settle lets the layout follow.
  array.count = 0;
  g->UpdateDataArray();
  stage.Settle();
  bar->GetValue(kPropScrollMaximum, VT_Double, &v);
  // An empty view leaves the bar a maximum of 1, not 0, although the grid has nothing to scroll.
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(g->GetIsScrollVisible(), 0);
  EXPECT_EQ(bar->GetVisible(), 0);  // AutoHideScroll
  bar->Release();
  // The handler comes off before the object is given up, because the grid lives on until the stage
  // goes at the end of the scope.
  g->RemoveEventHandler(kEventTemplateScrolled, events, QuiHandler(&TgEvents::On));
  events->Release();
}

TEST(TemplateGrid, PageModeWinsOverRoundItemPosition) {
  TgArray array(100);
  Stage stage(330, 400);
  TemplateGrid *g = LoadBarGrid(stage, true);
  ASSERT_NE(g, nullptr);
  // The flag is added to the style from the markup, so RoundItemPosition stays set and both rules
  // compete. RoundStatu 2 then stands for paging, whose unit is the view height of 400 instead of
  // the row pitch.
  g->SetStyle(g->GetStyle() | kTGPageMode);
  g->SetDataArray(&array);
  stage.Settle();
  EXPECT_EQ(g->RoundStatu(), 2);
  EXPECT_EQ(g->GetRoundValue(2), 400);
  g->SetMouseWheelScrollDelta(2);
  EXPECT_EQ(g->GetMouseWheelScrollDelta(), 400);  // half a page a notch
  // 500 / 400 is 1.25 pages, and the nearest whole page is at 400.
  g->ScrollTo(500);
  EXPECT_EQ(g->GetScrollPosition(), 400);
  Element *bar = g->GetScrollBar();
  double v = -1;
  bar->GetValue(kPropScrollValue, VT_Double, &v);
  EXPECT_EQ(v, 1);  // pages
  bar->Release();
}

TEST(TemplateGrid, FocusEventsReachLiveElementsOnly) {
  TgArray array(100);
  Stage stage(330, 400);
  TemplateGrid *g = LoadBarGrid(stage, false);
  ASSERT_NE(g, nullptr);
  g->SetDataArray(&array);
  stage.Settle();
  long first = -1, last = -1;
  g->GetVisibleTemplate(&first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 11);  // 4 rows of 3
  auto *events = new TgEvents();
  events->Listen(g, {kEventTemplateFocused, kEventTemplateUnfocused, kEventTemplateSelected});
  // SetFocusIndexEx moves the focus without scrolling, so item 50 stays outside the view and has
  // no element.
  g->SetFocusIndexEx(4);
  g->SetFocusIndexEx(4);   // equal: nothing
  g->SetFocusIndexEx(50);  // no element: no TemplateFocused
  g->SetFocusIndexEx(5);
  g->SelectItem(60, 0);  // selection events come with or without an element
  g->SelectItem(6, 0);
  // Code 7 is focused, 8 unfocused and 0 selected. Moving from 4 to 50 logs only that 4 lost the
  // focus, and moving from 50 to 5 logs only that 5 gained it, since 50 has no element in either
  // step.
  EXPECT_EQ(events->log, (std::vector<std::string>{"7:4e", "8:4e", "7:5e", "0:60-", "0:6e"}));
  events->log.clear();
  g->SetFocusIndex(60);  // scrolls the item into view; no element yet at the time of the event
  EXPECT_GT(g->GetScrollPosition(), 0);
  EXPECT_EQ(events->log, (std::vector<std::string>{"8:5e"}));
  // The visible range is read only after the layout has caught up with the new position.
  stage.Settle();
  g->GetVisibleTemplate(&first, &last);
  EXPECT_LE(first, 60);
  EXPECT_GE(last, 60);
  events->Destroy();
}

// The markup moves the settings away from their defaults, so a matching value in the copy must
// have come from the source. The copy is not part of the stage, so the test destroys it itself.
TEST(TemplateGrid, CopyTakesTheLayoutSettings) {
  Stage stage(100, 100);
  TemplateGrid *g = ParseGrid(
      "TemplateKey=\"K\" ScrollBar=\"B\" TemplateLayoutKind=\"Stretch\" TemplateWidth=\"80\" TemplateMaxWidth=\"400\" "
      "TemplateHeight=\"60\" TemplateMaxHeight=\"300\" TemplateMinHeight=\"20\" TemplateMarginH=\"4\" "
      "TemplateMarginV=\"6\" TemplateMargin=\"1,2,3,4\" PageMode=\"True\" Direction=\"Horizontal\" "
      "LayoutAlign=\"Tail\" DragAngle=\"30\" AutoHideScroll=\"false\" TouchScroll=\"Off\"",
      stage);
  auto *c = static_cast<TemplateGrid *>(g->Copy());
  EXPECT_EQ(c->GetTemplateKey(), "K");
  EXPECT_EQ(c->GetScrollBarName(), "B");
  EXPECT_EQ(c->GetTemplateLayoutKind(), 1u);
  EXPECT_EQ(c->GetTemplateWidth(), 80);
  EXPECT_EQ(c->GetMinTemplateWidth(), 40);
  EXPECT_EQ(c->GetMaxTemplateWidth(), 400);
  EXPECT_EQ(c->GetTemplateHeight(), 60);
  EXPECT_EQ(c->GetMaxTemplateHeight(), 300);
  EXPECT_EQ(c->GetMinTemplateHeight(), 20);
  EXPECT_EQ(c->GetTemplateHSpace(), 4);
  EXPECT_EQ(c->GetTemplateVSpace(), 6);
  EXPECT_EQ(c->GetTemplateMargin().right, 3);
  EXPECT_EQ(c->GetStyle(), kTGPageMode);
  EXPECT_EQ(c->GetDirection(), 0u);
  EXPECT_EQ(c->GetLayoutAlign(), 2u);
  EXPECT_EQ(c->GetDragAngle(), 30);
  EXPECT_EQ(c->GetAutoHideScroll(), 1);  // not copied
  EXPECT_EQ(c->GetTouchScroll(), 0u);    // not copied
  c->Destroy();
}

// In a vertical grid the item height is the base of the wheel step and of the top speed, in a
// horizontal one the item width. SetDirection(0) therefore turns the wheel step from 2 * 100 into
// 2 * 40.
TEST(TemplateGrid, TuningGetters) {
  Stage stage(100, 100);
  TemplateGrid *g = ParseGrid("TemplateWidth=\"40\" TemplateHeight=\"100\"", stage);
  EXPECT_EQ(g->GetScrollMaxVelocity(), 3000);  // 100 x 30 within 1600 .. 5000
  // The value set is a factor on the limited speed, 3000 * 0.5. It is applied after the limits,
  // which is why the 800 further down may lie below 1600.
  g->SetScrollMaxVelocity(0.5);
  EXPECT_EQ(g->GetScrollMaxVelocity(), 1500);
  EXPECT_EQ(g->GetScrollAccerate(), -2000);
  g->SetMouseWheelScrollDelta(2);
  EXPECT_EQ(g->GetMouseWheelScrollDelta(), 200);
  g->SetDirection(0);
  EXPECT_EQ(g->GetMouseWheelScrollDelta(), 80);
  EXPECT_EQ(g->GetScrollMaxVelocity(), 1600 * 0.5);  // 40 x 30 raised to 1600
  g->SetScrollSpeed(3);
  EXPECT_EQ(g->GetScrollSpeed(), 1);
}

TEST(TemplateGrid, InitialIndexLinesAndBarView) {
  TgArray array(100);
  Stage stage(330, 400);
  TemplateGrid *g = LoadBarGrid(stage, false);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->GetPresenter(), nullptr);
  g->SetInitScrollIndex(40);  // no presenter yet: kept for the first layout
  EXPECT_EQ(g->GetScrollPosition(), 0);
  g->SetTemplate("Tpl_Grid");
  g->SetDataArray(&array);
  stage.Settle();
  EXPECT_EQ(g->GetScrollPosition(), 13 * 110);  // line 40 / 3 at the very edge
  g->SetInitScrollIndex(0);
  EXPECT_EQ(g->GetScrollPosition(), 0);  // the first line keeps its margin (0 here)
  g->ClearInitScrollIndex();
  // -1 means that no initial index is set.
  EXPECT_EQ(g->GetInitScrollIndex(), -1);
  g->SetInitScrollIndex(40);
  EXPECT_EQ(g->GetScrollPosition(), 13 * 110);
  Element *bar = g->GetScrollBar();
  double v = -1;
  bar->GetValue(kPropScrollViewportSize, VT_Double, &v);
  // The viewport size is given in layout units, the view height, even while the bar's value counts
  // items.
  EXPECT_EQ(v, 400);
  ScrollEventArgs moved(kEventScroll, bar, kScrollThumbMove, 1);
  bar->RouteEvent(&moved);  // a move of the bar clears the initial index
  EXPECT_EQ(g->GetInitScrollIndex(), -1);
  EXPECT_EQ(g->GetScrollPosition(), 110);
  EXPECT_EQ(g->GetPageIndex(), 0);  // first visible 3, 9 per view
  g->ScrollTo(330);
  // At 330 the first visible item is 9, and 9 / 9 per view gives page 1.
  EXPECT_EQ(g->GetPageIndex(), 1);
  // Without rounding the bar's value is taken as the position itself, no longer as a number of
  // items.
  g->SetStyle(0);
  ScrollEventArgs raw(kEventScroll, bar, kScrollThumbMove, 12.7);
  bar->RouteEvent(&raw);
  EXPECT_EQ(g->GetScrollPosition(), 12);  // truncated toward zero
  {
    quindle_harness::FakeClock clock;
    // The move takes 0.3 s: at 0.2 s it is still on its way, at 0.31 s it has reached 12 + 100.
    g->AnimationScrollBy(100);  // arrives after min(0.6, 100 / 1000 + 0.2) s
    clock.RunFor(0.2);
    EXPECT_LT(g->GetScrollPosition(), 112);
    clock.RunFor(0.11);
    EXPECT_EQ(g->GetScrollPosition(), 112);
  }
  g->SetScrollPos(1e6, false);
  // Re-applying brings a position of 1e6 back to the end of the scroll range.
  g->ReapplyScrollPosition();
  EXPECT_EQ(g->GetScrollPosition(), g->GetMaxScrollValue());
  g->SelectItem(3, 0);
  g->SelectItem(4, 0);
  EXPECT_FALSE(g->IsLineSelected(3, 1));
  g->SelectItem(5, 0);
  EXPECT_TRUE(g->IsLineSelected(3, 1));
  EXPECT_FALSE(g->IsLineSelected(3, 40));
  g->SetDirection(0);
  // Sends the new extent to the bar at once, without a layout pass: a horizontal grid reports its
  // width.
  g->UpdateScrollBarViewSize();
  bar->GetValue(kPropScrollViewportSize, VT_Double, &v);
  EXPECT_EQ(v, 330);
  bar->Release();
}

// With no template root the grid creates a presenter, links it back through OwnerGrid and adds it
// as its first child. No stage is involved, so the test destroys the grid.
TEST(TemplateGrid, MadeWithoutATemplateItHoldsItsOwnPresenter) {
  auto *g = new TemplateGrid();
  EXPECT_EQ(g->OnApplyTemplate(nullptr), 1);
  ASSERT_NE(g->GetPresenter(), nullptr);
  EXPECT_EQ(g->GetPresenter()->OwnerGrid, g);
  EXPECT_EQ(g->GetChild(0), g->GetPresenter());
  g->Destroy();
}

TEST(TemplateGrid, NoTemplateSizeIsAnEmptyView) {
  TgArray array(50);
  Stage stage(300, 200);
  TemplateGrid *g = ParseGrid("TemplateKey=\"Missing\"", stage);
  g->SetDataArray(&array);
  // Rounding is on while the item pitch is zero, the case in which Round must return the position
  // unchanged.
  g->SetStyle(kTGRoundItemPosition);
  stage.Settle();
  TGContentPresenter *p = g->GetPresenter();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsEmptyGeometry());
  EXPECT_EQ(p->GetLineCount(), 1);
  // Both start at 0, a valid index, so the -1 must have been written by the call.
  long first = 0, last = 0;
  p->GetVisibleTemplate(&first, &last);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(p->GetMaxScrollValue(), 0);
  EXPECT_EQ(p->HitTestIndex(DPOINT{10, 10}, nullptr), -1);
  EXPECT_EQ(g->ScrollBy(100), 0);
  EXPECT_EQ(p->GetItemList().size(), 0u);
  // A page has a size of its own even without items, yet the scroll range must stay 0.
  g->SetStyle(kTGPageMode);
  EXPECT_TRUE(p->IsEmptyGeometry());
  EXPECT_EQ(p->GetMaxScrollValue(), 0);
  // The geometry follows each setter without another Settle. It needs both sizes: width 90 alone
  // is still empty, height 70 completes it, and setting the height back to 0 empties it again.
  g->SetTemplateWidth(90);  // rows still have no height
  EXPECT_TRUE(p->IsEmptyGeometry());
  g->SetTemplateHeight(70);
  EXPECT_FALSE(p->IsEmptyGeometry());
  g->SetStyle(0);
  g->SetTemplateHeight(0);
  EXPECT_TRUE(p->IsEmptyGeometry());
}

}  // namespace
