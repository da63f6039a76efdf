// The scroll panel and its presenter under the fake clock: content from markup and by name, the
// item records, the scroll bar link, measuring a few items per pass, the position kept while an
// item above the view grows, the tail order, inserts around the displayed range, the elastic drag
// and its rebound, flings, the wheel, and a panel torn down in the middle of each animation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quindle/Panel.h"
#include "quindle/ScrollBar.h"
#include "quindle/ScrollPanel.h"
#include "quindle_harness/Harness.h"

using namespace PubQuindle;
using namespace quindle_harness;

namespace {

// Items made on demand: a Grid of the item's height, named by the data it shows; the data array
// is the test's, changed first and then told to the panel, as the program does.
class SpDelegate : public ISPDataItemUICustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!IsSPDataItemUICustomizeIID(iid)) return kQuiNotImplemented;
    AddRef();
    *out = static_cast<ISPDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  Element *CreateUI(ScrollPanel *, long index) override {
    ++created;
    auto *g = new Grid();
    if (horizontal) g->SetWidth(heights[static_cast<size_t>(index)]);
    else g->SetHeight(heights[static_cast<size_t>(index)]);
    g->SetID(("d" + std::to_string(data[static_cast<size_t>(index)])).c_str());
    return g;
  }
  void DidCreateUI(ScrollPanel *, long index, Element *e) override { Check("did", index, e); }
  void WillDestroyUI(ScrollPanel *, long index, Element *e) override { Check("will", index, e); }
  void Check(const char *what, long index, Element *e) {
    std::string want = "d" + std::to_string(data[static_cast<size_t>(index)]);
    if (want != e->GetID()) mismatches.push_back(std::string(what) + " " + std::to_string(index) + " " + e->GetID());
  }
  void Fill(int count, double height) {
    for (int i = 0; i < count; ++i) {
      data.push_back(next_data++);
      heights.push_back(height);
    }
  }
  std::vector<int> data;
  std::vector<double> heights;
  std::vector<std::string> mismatches;
  int next_data = 0, created = 0;
  bool horizontal = false;  // the heights are widths
  uint32_t refs = 1;
};

struct SpMeasureLog : public Object {
  void On(Object *, EventArgs *args) {
    all.push_back(static_cast<ScrollPanelMeasureItemEventArgs *>(args)->GetAllMeasured());
    long sized = 0;
    for (const SPMeasureItem &r : panel->MeasureItems()) sized += r.size > 0;
    sized_counts.push_back(sized);
  }
  ScrollPanel *panel = nullptr;
  std::vector<signed char> all;
  std::vector<long> sized_counts;
};

// A 200 x 200 panel whose template holds the presenter and a vertical bar named "Bar".
const char *const kPanelMarkup = R"(<Panel id="root" LayoutMethod="Overlay">
  <Panel.Resources>
    <ControlTemplate Key="Tpl_SP" TargetType="ScrollPanel">
      <OverlayPanel><SPContentPresenter id="Pres"/>
        <ScrollBar id="Bar" Width="10" HorizontalAlignment="Tail" LayoutMethod="Vertical"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <ScrollPanel id="SP" Template="{StaticResource Tpl_SP}" ScrollBar="Bar" Width="200" Height="200"
               HorizontalAlignment="Head" VerticalAlignment="Head"/>
</Panel>)";

class ScrollPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<FakeClock>(1024.0);
    stage = std::make_unique<Stage>(200, 200);
    ASSERT_TRUE(stage->LoadMarkup(kPanelMarkup));
    stage->Settle();
    panel = dynamic_cast<ScrollPanel *>(stage->Find("SP"));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->GetPresenter(), nullptr);
    bar = dynamic_cast<ScrollBar *>(stage->Find("Bar"));
    ASSERT_NE(bar, nullptr);
    input = std::make_unique<Input>(stage->window, clock.get());
  }
  void TearDown() override {
    input.reset();
    stage.reset();
    clock.reset();
    EXPECT_TRUE(delegate.mismatches.empty()) << delegate.mismatches.front();
  }
  // `count` delegate items `height` high, laid out until everything is measured.
  void Items(int count, double height, uint32_t step = 1000) {
    delegate.Fill(count, height);
    panel->RetainSetDelegate(&delegate);
    panel->SetMeasureStep(step);
    panel->InsertItemAt(-1, count);
    stage->Settle();
  }
  SPContentPresenter *Presenter() const { return panel->GetPresenter(); }
  // The y of the element that shows data `d` from the panel's top, or NaN when none is shown.
  double YOf(int d) {
    Element *e = stage->Find(("d" + std::to_string(d)).c_str());
    return e ? e->GetActualY() - panel->GetActualY() : std::nan("");
  }
  std::unique_ptr<FakeClock> clock;
  std::unique_ptr<Stage> stage;
  std::unique_ptr<Input> input;
  ScrollPanel *panel = nullptr;
  ScrollBar *bar = nullptr;
  SpDelegate delegate;
};

TEST_F(ScrollPanelTest, ItemsAreMeasuredAFewPerPassFromTheFirstVisible) {
  auto *log = new SpMeasureLog();
  log->panel = panel;
  panel->AddEventHandler(kEventSPMeasureItem, log, QuiHandler(&SpMeasureLog::On));
  delegate.Fill(30, 40);
  panel->RetainSetDelegate(&delegate);
  panel->InsertItemAt(-1, 30);  // MeasureStep 5 by default
  for (int pass = 1; pass <= 8; ++pass) stage->app->DriveLayout();
  ASSERT_EQ(log->all.size(), 6u);
  for (int pass = 0; pass < 6; ++pass) {
    EXPECT_EQ(log->sized_counts[static_cast<size_t>(pass)], 5 * (pass + 1));
    EXPECT_EQ(log->all[static_cast<size_t>(pass)] != 0, pass == 5) << pass;
  }
  EXPECT_DOUBLE_EQ(Presenter()->GetContentLength(), 30 * 40);
  EXPECT_DOUBLE_EQ(panel->GetMaxScrollValue(), 30 * 40 - 200);
  // The bar's range follows: viewport the view's height, maximum the largest position.
  EXPECT_DOUBLE_EQ(bar->GetViewportSize(), 200);
  EXPECT_DOUBLE_EQ(bar->GetMaximum(), 1000);
  log->Release();
}

TEST_F(ScrollPanelTest, AnItemAboveTheViewGrowingKeepsTheVisibleItemsInPlace) {
  Items(30, 40);
  panel->SetScrollPos(400, 1, 1);
  stage->Settle();
  double y10 = YOf(10);
  ASSERT_FALSE(std::isnan(y10));
  delegate.heights[2] = 60;
  panel->InvalidateMeasure(2);
  stage->Settle();
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 420);
  EXPECT_DOUBLE_EQ(YOf(10), y10);
  EXPECT_DOUBLE_EQ(Presenter()->GetContentLength(), 29 * 40 + 60);
}

TEST_F(ScrollPanelTest, OnlyTheItemsInViewHaveElements) {
  Items(200, 40);
  const auto &shown = Presenter()->GetDisplayList();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().index, 0);
  EXPECT_EQ(shown.back().index, 4);  // 5 x 40 fill the 200-high view
  panel->SetScrollPos(1010, 1, 1);
  stage->Settle();
  EXPECT_EQ(shown.front().index, 25);
  EXPECT_EQ(shown.back().index, 30);
  EXPECT_DOUBLE_EQ(YOf(25), -10);
  EXPECT_DOUBLE_EQ(YOf(26), 30);
  EXPECT_EQ(static_cast<long>(Presenter()->GetChildCount()), 6);
  EXPECT_DOUBLE_EQ(bar->GetValue(), 1010);
  // Back up by 60: the list grows at its head.
  panel->SetScrollPos(950, 1, 1);
  stage->Settle();
  ASSERT_EQ(shown.size(), 6u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].index, static_cast<long>(23 + i));
    EXPECT_DOUBLE_EQ(YOf(static_cast<int>(23 + i)), 920 + 40.0 * static_cast<double>(i) - 950);
  }
}

TEST_F(ScrollPanelTest, MeasuringStartsAtTheFirstVisibleItemAfterAFullInvalidate) {
  Items(30, 40);
  panel->SetScrollPos(400, 1, 1);
  stage->Settle();
  panel->SetMeasureStep(5);
  for (double &h : delegate.heights) h = 50;
  panel->InvalidateMeasure(-1);
  stage->app->DriveLayout();
  for (long i = 0; i < 30; ++i)
    EXPECT_DOUBLE_EQ(panel->MeasureItems()[static_cast<size_t>(i)].size, i >= 10 && i < 15 ? 50 : 40) << i;
  stage->Settle();
  EXPECT_DOUBLE_EQ(Presenter()->GetContentLength(), 30 * 50);
}

TEST_F(ScrollPanelTest, ContentMarginsShrinkTheViewAndInsetTheItems) {
  panel->SetContentMargin(DRect{10, 20, 14, 30});
  Items(10, 40);
  EXPECT_DOUBLE_EQ(panel->GetMaxScrollValue(), 400 - (200 - 20 - 30));
  Element *row = stage->Find("d0");
  ASSERT_NE(row, nullptr);
  EXPECT_DOUBLE_EQ(YOf(0), 20);
  EXPECT_DOUBLE_EQ(row->GetActualX() - panel->GetActualX(), 10);
  EXPECT_DOUBLE_EQ(row->GetActualWidth(), 200 - 10 - 14);
  // The view runs from -20 to 180 in data coordinates: items 0 to 4.
  EXPECT_EQ(Presenter()->GetDisplayList().back().index, 4);
}

TEST_F(ScrollPanelTest, AHorizontalPanelLaysItsItemsOutAcross) {
  panel->SetDirection(kSPHorizontal);
  panel->SetContentMargin(DRect{0, 6, 0, 4});
  delegate.horizontal = true;
  Items(20, 30);
  EXPECT_DOUBLE_EQ(panel->GetMaxScrollValue(), 20 * 30 - 200);
  panel->SetScrollPos(95, 1, 1);
  stage->Settle();
  const auto &shown = Presenter()->GetDisplayList();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().index, 3);
  EXPECT_EQ(shown.back().index, 9);
  Element *row = stage->Find("d4");
  ASSERT_NE(row, nullptr);
  EXPECT_DOUBLE_EQ(row->GetActualX() - panel->GetActualX(), 4 * 30 - 95);
  EXPECT_DOUBLE_EQ(row->GetActualHeight(), 200 - 6 - 4);
  input->Down(DPOINT{100, 50});
  input->Move(DPOINT{60, 50});  // a drag across scrolls
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 135);
  input->Up(DPOINT{60, 50});
}

TEST_F(ScrollPanelTest, OnTouchScreenScrollsForTouchesButNotTheMouse) {
  Items(20, 40);
  panel->SetTouchScroll(kTouchScrollOnTouchScreen);
  input->Down(DPOINT{50, 150});
  input->Move(DPOINT{50, 100});
  input->Up(DPOINT{50, 100});
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 0);
  input->Down(DPOINT{50, 150}, 1);
  input->Move(DPOINT{50, 100}, 1);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 50);
  input->Up(DPOINT{50, 100}, 1);
  panel->SetTouchScroll(kTouchScrollOff);
  input->Down(DPOINT{50, 150}, 1);
  input->Move(DPOINT{50, 100}, 1);
  input->Up(DPOINT{50, 100}, 1);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 50);
}

TEST_F(ScrollPanelTest, TailOrderPushesShortContentToTheEnd) {
  panel->SetArrangeOrder(kArrangeTail);
  panel->SetItemSpace(10);
  panel->SetHeight(300);
  Items(3, 50);
  EXPECT_DOUBLE_EQ(YOf(0), 130);
  EXPECT_DOUBLE_EQ(YOf(1), 190);
  EXPECT_DOUBLE_EQ(YOf(2), 250);
  EXPECT_FALSE(bar->GetVisible());  // nothing to scroll: AutoHideScroll hides it
}

TEST_F(ScrollPanelTest, InsertsBeforeOrInsideTheShownRangeKeepEveryElementOnItsItem) {
  Items(50, 40);
  panel->SetScrollPos(400, 1, 1);
  stage->Settle();
  double y12 = YOf(12);
  // Two new items in front: the data moves to higher indexes, the elements stay on their data.
  delegate.data.insert(delegate.data.begin(), {900, 901});
  delegate.heights.insert(delegate.heights.begin(), {40, 40});
  panel->InsertItemAt(0, 2);
  Element *e12 = stage->Find("d12");
  ASSERT_NE(e12, nullptr);
  EXPECT_EQ(panel->GetIndexByElement(e12), 14);
  stage->Settle();
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 480);  // the new items above grew the content by 80
  EXPECT_DOUBLE_EQ(YOf(12), y12);
  // One inside the shown range (d10..d14 at 12..16), before d14.
  delegate.data.insert(delegate.data.begin() + 16, 902);
  delegate.heights.insert(delegate.heights.begin() + 16, 40);
  panel->InsertItemAt(16, 1);
  auto whole = [this] {
    const auto &shown = Presenter()->GetDisplayList();
    for (size_t i = 1; i < shown.size(); ++i)
      if (shown[i].index != shown[i - 1].index + 1) return false;
    return !shown.empty();
  };
  EXPECT_TRUE(whole());
  EXPECT_EQ(Presenter()->FindSPItemByIndex(16)->element, nullptr);  // the new item, not yet made
  stage->Settle();
  EXPECT_TRUE(whole());
  EXPECT_EQ(panel->GetIndexByElement(stage->Find("d902")), 16);
  EXPECT_EQ(panel->GetIndexByElement(stage->Find("d13")), 15);
  EXPECT_EQ(stage->Find("d14"), nullptr);  // pushed out of the view
  for (const SPItem &item : Presenter()->GetDisplayList())
    if (item.element) EXPECT_EQ(std::string(item.element->GetID()), "d" + std::to_string(delegate.data[static_cast<size_t>(item.index)]));
  // Removal renumbers too; WillDestroyUI sees the right indexes (checked in TearDown).
  delegate.data.erase(delegate.data.begin(), delegate.data.begin() + 3);
  delegate.heights.erase(delegate.heights.begin(), delegate.heights.begin() + 3);
  panel->RemoveItemAt(0, 3);
  stage->Settle();
  panel->RemoveAllItem();
  delegate.data.clear();
  stage->Settle();
  EXPECT_EQ(Presenter()->GetChildCount(), 0u);
}

TEST_F(ScrollPanelTest, ADragPastTheEndIsElasticAndReboundsToTheEnd) {
  Items(10, 40);  // content 400, view 200: M = 200
  panel->SetScrollPos(200, 1, 1);
  stage->Settle();
  input->Down(DPOINT{50, 150});
  input->Move(DPOINT{50, 100});
  input->Move(DPOINT{50, 50});  // 100 past the end: e = 100 / 6, M + e + e (100 - e) / 100
  double e = 100.0 / 6;
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), std::trunc(200 + e + e * (100 - e) / 100));
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 230);
  clock->Advance(0.5);
  double t0 = clock->Now();
  input->Up(DPOINT{50, 50});
  ASSERT_TRUE(Presenter()->IsAnimating());
  EXPECT_DOUBLE_EQ(Presenter()->GetAnimDuration(), 30.0 / 1000 + 0.3);
  // The rebound: dist 30 over T, a = -2 dist / T^2, v = |a| T towards the end.
  double T = 0.33, a = -2 * 30 / (T * T), v = -a * T;
  for (double t : {0.05, 0.1, 0.2, 0.3}) {
    clock->Tick(t0 + t);
    EXPECT_DOUBLE_EQ(panel->GetScrollPos(), std::trunc(230 - (a * t * t / 2 + v * t))) << t;
  }
  clock->Tick(t0 + 0.338);  // the first tick after T
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 200);
  EXPECT_FALSE(Presenter()->IsAnimating());
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
}

TEST_F(ScrollPanelTest, DragsBeforeTheStartAndWithoutOverScroll) {
  Items(10, 40);
  input->Down(DPOINT{50, 50});
  input->Move(DPOINT{50, 110});  // raw -60: d = -10, d + d (100 + d) / 100 = -19
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), -19);
  input->Move(DPOINT{50, 1050});  // far: -O at most
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), -100);
  input->Up(DPOINT{50, 1050});
  clock->RunFor(0.6);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 0);
  panel->SetOverScroll(0);
  stage->Settle();
  input->Down(DPOINT{50, 50});
  input->Move(DPOINT{50, 150});
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 0);
  input->Move(DPOINT{50, -500});
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 200);
  input->Up(DPOINT{50, -500});
}

TEST_F(ScrollPanelTest, FlingsAreLimitedAndALateReleaseDoesNotFling) {
  Items(200, 40);
  panel->SetScrollPos(4000, 1, 1);
  stage->Settle();
  // 50 px in 0.01 s: 5000 px/s, limited to 3500, at most 3500 / 2000 s.
  input->Down(DPOINT{50, 150});
  clock->Advance(0.01);
  input->Move(DPOINT{50, 100});
  clock->Advance(0.01);
  input->Move(DPOINT{50, 50});
  double last_move = clock->Now();
  clock->Advance(0.05);  // resting less than 0.2 s
  input->Up(DPOINT{50, 50});
  ASSERT_TRUE(Presenter()->IsAnimating());
  EXPECT_DOUBLE_EQ(Presenter()->GetAnimVelocity(), 3500);
  EXPECT_DOUBLE_EQ(Presenter()->GetAnimDuration(), 1.75);
  // Timed from the last move: 0.5 s on, 3500 t - 2000 t^2 / 2 further.
  clock->Tick(last_move + 0.5);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), std::trunc(4100 + 3500 * 0.5 - 2000 * 0.25 / 2));
  clock->RunFor(2.0);
  EXPECT_FALSE(Presenter()->IsAnimating());
  // s = v T / 2 from the position at the last move.
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), std::trunc(4100 + 3500 * 1.75 / 2));
  // A release 0.25 s after the last move.
  input->Down(DPOINT{50, 150});
  clock->Advance(0.01);
  input->Move(DPOINT{50, 100});
  clock->Advance(0.25);
  input->Up(DPOINT{50, 100});
  EXPECT_FALSE(Presenter()->IsAnimating());
}

TEST_F(ScrollPanelTest, WheelNotchesMove60ThenTogether102) {
  Items(50, 40);
  double t0 = clock->Now();
  input->Wheel(DPOINT{50, 50}, -1);
  ASSERT_TRUE(Presenter()->IsAnimating());
  clock->Tick(t0 + 0.6 - 0.001);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 59);
  clock->Tick(t0 + 0.608);  // the first tick after T
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 60);
  EXPECT_FALSE(Presenter()->IsAnimating());
  panel->SetScrollPos(0, 1, 1);
  stage->Settle();
  t0 = clock->Now();
  input->Wheel(DPOINT{50, 50}, -1);
  clock->Set(t0 + 0.1);
  input->Wheel(DPOINT{50, 50}, -1);  // brought up to date first: 18.33 -> 18
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 18);
  EXPECT_DOUBLE_EQ(Presenter()->GetAnimVelocity(), 200 + 200 / 2.5);
  clock->Tick(t0 + 0.708);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 102);
  // A turn the other way restarts at 200 px/s towards the start.
  input->Wheel(DPOINT{50, 50}, 1);
  EXPECT_DOUBLE_EQ(Presenter()->GetAnimVelocity(), -200);
  clock->RunFor(0.7);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 42);
  panel->SetMouseWheelScroll(kWheelScrollOff);
  input->Wheel(DPOINT{50, 50}, -1);
  EXPECT_FALSE(Presenter()->IsAnimating());
}

TEST_F(ScrollPanelTest, ScrollBarValueIsTruncatedAndScrollToClamps) {
  Items(50, 40);
  ScrollEventArgs drag(kEventScroll, bar, kScrollThumbMove, 12.7);
  bar->RouteEvent(&drag);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 12);
  ScrollEventArgs done(kEventScroll, bar, kScrollThumbDone, 30);
  bar->RouteEvent(&done);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 12);
  double max = panel->GetMaxScrollValue();
  ASSERT_DOUBLE_EQ(max, 50 * 40 - 200);
  panel->ScrollTo(max + 200, 0);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), max);
  panel->_ScrollTo(max + 200, 0, 1);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), max + 200);
  panel->ScrollBy(-100000, 0);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 0);
  // Animated from code: ends exactly the distance further.
  double t0 = clock->Now();
  panel->ScrollTo(300, 1);
  clock->Tick(t0 + 0.508);
  EXPECT_DOUBLE_EQ(panel->GetScrollPos(), 300);
}

// Destroyed while animating: the presenter leaves the timer list and ticks reach nothing.
enum SpMotion { kSpFling, kSpRebound, kSpWheel };
class ScrollPanelDestroyTest : public ScrollPanelTest, public ::testing::WithParamInterface<SpMotion> {};

TEST_P(ScrollPanelDestroyTest, DestroyedMidAnimationLeavesNoTimer) {
  Items(100, 40);
  panel->SetScrollPos(1000, 1, 1);
  stage->Settle();
  switch (GetParam()) {
    case kSpFling:
      input->Down(DPOINT{50, 150});
      clock->Advance(0.01);
      input->Move(DPOINT{50, 120});
      input->Up(DPOINT{50, 120});
      break;
    case kSpRebound:
      panel->SetScrollPos(0, 1, 1);
      stage->Settle();
      input->Down(DPOINT{50, 50});
      input->Move(DPOINT{50, 150});
      input->Up(DPOINT{50, 150});
      break;
    case kSpWheel:
      input->Wheel(DPOINT{50, 50}, -1);
      break;
  }
  clock->TickBy();
  ASSERT_TRUE(Presenter()->IsAnimating());
  ASSERT_EQ(stage->app->GetTimerCount(), 1u);
  panel->AddRef();
  panel->Destroy();
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  clock->RunFor(1.0);
  stage->Settle();
}

INSTANTIATE_TEST_SUITE_P(Motions, ScrollPanelDestroyTest, ::testing::Values(kSpFling, kSpRebound, kSpWheel));

TEST(ScrollPanelContent, MarkupContentIsFoundByNameIgnoringCaseButNeverNested) {
  FakeClock clock;
  Stage stage(200, 200);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="root">
    <ScrollPanel id="SP" ScrollBar="NotABar">
      <ScrollPanel.Content>
        <Grid id="Pan_Smooth" Height="30"><Grid id="Inner_Slider"/></Grid>
        <Grid id="Pan_Whiten" Height="30"/>
        <Grid id="Pan_Third" Height="30"/>
        <Grid id="Pan_Fourth" Height="30"/>
      </ScrollPanel.Content>
    </ScrollPanel>
    <Grid id="NotABar"/>
  </Panel>)"));
  stage.Settle();
  auto *panel = dynamic_cast<ScrollPanel *>(stage.Find("SP"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetContentCount(), 4);
  EXPECT_EQ(panel->GetItemCount(), 4);
  // Without a template the panel's own presenter is its only child.
  ASSERT_EQ(panel->GetChildCount(), 1u);
  EXPECT_EQ(panel->GetChild(0), panel->GetPresenter());
  Element *found = panel->RetainContentElementByName("pan_WHITEN");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->GetID(), "Pan_Whiten");
  found->Release();
  EXPECT_EQ(panel->RetainContentElementByName("Inner_Slider"), nullptr);
  EXPECT_EQ(panel->RetainContentElementByName(nullptr), nullptr);
  EXPECT_EQ(panel->RetainContentElementByIndex(4), nullptr);
  EXPECT_EQ(panel->RetainScrollBar(), nullptr);  // names an element that is no scroll bar
  // The content is shown by the presenter, one after another.
  EXPECT_DOUBLE_EQ(stage.Find("Pan_Whiten")->GetActualY() - stage.Find("Pan_Smooth")->GetActualY(), 30);
  // RemoveItemAt past the end removes the last item; the content elements stay.
  panel->RemoveItemAt(10, 1);
  stage.Settle();
  ASSERT_EQ(panel->GetItemCount(), 3);
  for (long i = 0; i < 3; ++i) EXPECT_EQ(panel->MeasureItems()[static_cast<size_t>(i)].content_index, i);
  EXPECT_EQ(panel->GetContentCount(), 4);
  panel->RemoveItemAt(-5, 1);  // below 0: the first
  EXPECT_EQ(panel->MeasureItems()[0].content_index, 1);
  panel->RemoveItemAt(0, 0);
  EXPECT_EQ(panel->GetItemCount(), 2);
}

TEST(ScrollPanelContent, EnumerationAttributesAndPropertyNames) {
  FakeClock clock;
  Stage stage(200, 200);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="root">
    <ScrollPanel id="A" Direction="horizontal" TouchScroll="ONTOUCHSCREEN" MeasureOrder="Descending"
                 ArrangeOrder="Tail" MouseWheelScroll="Off" OverScroll="40" ItemSpace="3" ContentMargin="1,2,3,4"
                 AutoHideScroll="false"/>
    <ScrollPanel id="B" Direction="Diagonal" TouchScroll=""/>
  </Panel>)"));
  stage.Settle();
  auto *a = dynamic_cast<ScrollPanel *>(stage.Find("A"));
  auto *b = dynamic_cast<ScrollPanel *>(stage.Find("B"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetDirection(), kSPHorizontal);
  EXPECT_EQ(a->GetTouchScroll(), kTouchScrollOnTouchScreen);
  EXPECT_EQ(a->GetMeasureOrder(), kMeasureDescending);
  EXPECT_EQ(a->GetArrangeOrder(), kArrangeTail);
  EXPECT_EQ(a->GetMouseWheelScroll(), kWheelScrollOff);
  EXPECT_DOUBLE_EQ(a->GetOverScroll(), 40);
  EXPECT_DOUBLE_EQ(a->GetItemSpace(), 3);
  EXPECT_DOUBLE_EQ(a->GetContentMargin().bottom, 4);
  EXPECT_FALSE(a->GetAutoHideScroll());
  EXPECT_EQ(b->GetDirection(), kSPVertical);  // an unknown name leaves the default
  EXPECT_EQ(b->GetTouchScroll(), kTouchScrollOn);
  EXPECT_DOUBLE_EQ(b->GetOverScroll(), 100);
  EXPECT_TRUE(b->GetAutoHideScroll());
  EXPECT_EQ(b->Property2Index("MouseWheelScroll"), kPropMouseWheelScroll);
  QuiValue *v = nullptr;
  ASSERT_TRUE(b->ParseValue("Direction", "1", &v));  // style setters give numbers
  uint32_t d = 0;
  EXPECT_TRUE(v->GetValue(VT_Dword, &d));
  EXPECT_EQ(d, 1u);
  v->Release();
}

}  // namespace
