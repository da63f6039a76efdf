// The scroll bar under synthetic input and the fake clock: part sizes and their fixed track
// order, the press-and-hold repeat, page steps, the thumb drag that follows only ahead of its
// grab point, the slider's move to the pointer, the clamps, the markup attributes, and the
// repeat timer gone with the bar.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quindle/ScrollBar.h"
#include "quindle_harness/Harness.h"

using namespace PubQuindle;
using namespace quindle_harness;

namespace {

// A 300 x 100 stage with a horizontal bar at (0, 0), 220 x 20: 5-wide arrows, so a 210 track.
// The children come thumb, pagedr, pageul on purpose.
const char *const kBarMarkup = R"(<Panel id="root" LayoutMethod="Overlay">
  <ScrollBar id="Bar" Width="220" Height="20" HorizontalAlignment="Head" VerticalAlignment="Head"
             Minimum="0" Maximum="100" ViewportSize="5" Value="30">
    <Grid id="polarul" Width="5"/>
    <Grid id="thumb"/>
    <Grid id="pagedr"/>
    <Grid id="pageul"/>
    <Grid id="polardr" Width="5"/>
  </ScrollBar>
</Panel>)";

struct SbScrollLog : public Object {
  void On(Object *, EventArgs *args) {
    auto *s = static_cast<ScrollEventArgs *>(args);
    events.push_back({s->GetScrollEventType(), s->GetNewValue()});
  }
  struct Entry {
    int32_t type;
    double value;
  };
  std::vector<Entry> events;
};

class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<FakeClock>(1024.0);
    stage = std::make_unique<Stage>(300, 100);
    ASSERT_TRUE(stage->LoadMarkup(kBarMarkup));
    stage->Settle();
    bar = dynamic_cast<ScrollBar *>(stage->Find("Bar"));
    ASSERT_NE(bar, nullptr);
    log = new SbScrollLog();
    bar->AddEventHandler(kEventScroll, log, QuiHandler(&SbScrollLog::On));
    input = std::make_unique<Input>(stage->window, clock.get());
  }
  void TearDown() override {
    input.reset();
    stage.reset();
    log->Release();
    clock.reset();
  }
  Element *Part(const char *id) { return stage->Find(id); }
  // A point (x, y) from the bar's top-left corner.
  DPOINT P(double x, double y) const { return DPOINT{bar->GetActualX() + x, bar->GetActualY() + y}; }
  double X(const char *id) { return Part(id)->GetActualX() - bar->GetActualX(); }
  DPOINT Centre(const char *id) {
    Element *e = Part(id);
    return DPOINT{e->GetActualX() + e->GetActualWidth() / 2, e->GetActualY() + e->GetActualHeight() / 2};
  }
  void Down(DPOINT p) { input->Down(p), stage->Settle(); }
  void Move(DPOINT p) { input->Move(p), stage->Settle(); }
  void Up(DPOINT p) { input->Up(p), stage->Settle(); }
  std::unique_ptr<FakeClock> clock;
  std::unique_ptr<Stage> stage;
  std::unique_ptr<Input> input;
  ScrollBar *bar = nullptr;
  SbScrollLog *log = nullptr;
};

// Part lengths as the measure computes them, written out for a horizontal bar.
struct SbLayout {
  double thumb, pageul, pagedr;
};
SbLayout SbExpected(double track, double min, double max, double viewport, double value) {
  double range = max - min;
  SbLayout l{};
  l.thumb = range > 0 ? std::max(0.0, viewport * track / (viewport + range)) : std::max(0.0, track);
  track -= l.thumb;
  l.pageul = range > 0 ? std::max(0.0, value - min) * track / range : 0;
  track -= l.pageul;
  l.pagedr = range > 0 ? std::max(0.0, track) : 0;
  return l;
}

TEST_F(ScrollBarTest, PartsAreSizedAndPlacedInTrackOrderWhateverTheChildOrder) {
  struct Case {
    double min, max, viewport, value;
  } cases[] = {{0, 100, 5, 30}, {0, 100, 5, 0}, {0, 100, 5, 100}, {-50, 50, 20, 10}, {7, 7, 5, 7}};
  for (const Case &c : cases) {
    bar->SetMinimum(c.min);
    bar->SetMaximum(c.max);
    bar->SetViewportSize(c.viewport);
    bar->SetValue(c.value);
    stage->Settle();
    SbLayout want = SbExpected(210, c.min, c.max, c.viewport, c.value);
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(X("polarul"), 0, 1e-9);
    EXPECT_NEAR(X("pageul"), 5, 1e-9);
    EXPECT_NEAR(Part("pageul")->GetActualWidth(), want.pageul, 1e-9);
    EXPECT_NEAR(X("thumb"), 5 + want.pageul, 1e-9);
    EXPECT_NEAR(Part("thumb")->GetActualWidth(), want.thumb, 1e-9);
    EXPECT_NEAR(X("pagedr"), 5 + want.pageul + want.thumb, 1e-9);
    EXPECT_NEAR(Part("pagedr")->GetActualWidth(), want.pagedr, 1e-9);
    EXPECT_NEAR(X("polardr"), 215, 1e-9);
    EXPECT_NEAR(Part("thumb")->GetActualHeight(), 20, 1e-9);
  }
  // The worked figures: a 10-long thumb and pageul twice the value.
  bar->SetMinimum(0), bar->SetMaximum(100), bar->SetViewportSize(5), bar->SetValue(30);
  stage->Settle();
  EXPECT_NEAR(Part("thumb")->GetActualWidth(), 10, 1e-9);
  EXPECT_NEAR(Part("pageul")->GetActualWidth(), 60, 1e-9);
  EXPECT_TRUE(log->events.empty());  // SetValue raises nothing
}

TEST_F(ScrollBarTest, HoldingAnArrowRepeatsAfterTheFirstDelayAndPausesOffThePart) {
  double t0 = clock->Now();
  Down(Centre("polardr"));
  ASSERT_EQ(log->events.size(), 1u);  // one step at once
  EXPECT_EQ(log->events[0].type, kScrollStepForward);
  EXPECT_EQ(log->events[0].value, 31);
  EXPECT_TRUE(bar->IsRepeating());
  clock->Tick(t0);  // the first tick sets the first due time
  double due = t0 + 0.3;
  clock->Tick(due - 0.001);
  EXPECT_EQ(log->events.size(), 1u);
  clock->Tick(due);
  EXPECT_EQ(log->events.size(), 2u);
  due += 0.03;
  clock->Tick(due - 0.001);
  EXPECT_EQ(log->events.size(), 2u);
  clock->Tick(due);
  EXPECT_EQ(log->events.size(), 3u);
  // Off the part: due ticks step nothing, and the timer keeps running.
  input->Move(P(280, 60));
  for (int i = 0; i < 5; ++i) {
    due += 0.03;
    clock->Tick(due);
  }
  EXPECT_EQ(log->events.size(), 3u);
  EXPECT_TRUE(bar->IsRepeating());
  input->Move(Centre("polardr"));
  due += 0.03;
  clock->Tick(due);
  EXPECT_EQ(log->events.size(), 4u);
  EXPECT_EQ(bar->GetValue(), 34);
  Up(Centre("polardr"));
  EXPECT_FALSE(bar->IsRepeating());
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  for (const auto &e : log->events) EXPECT_EQ(e.type, kScrollStepForward);
}

TEST_F(ScrollBarTest, AnArrowAtItsLimitRaisesNothingAndTheFirstDueTickStopsTheRepeat) {
  bar->SetValue(100);
  stage->Settle();
  double t0 = clock->Now();
  Down(Centre("polardr"));
  EXPECT_TRUE(log->events.empty());
  clock->Tick(t0);
  EXPECT_TRUE(bar->IsRepeating());
  clock->Tick(t0 + 0.3);
  EXPECT_FALSE(bar->IsRepeating());
  EXPECT_EQ(bar->GetPressAction(), -1);
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  Up(Centre("polardr"));
}

TEST_F(ScrollBarTest, PageStepsRepeatUntilTheThumbPassesThePointer) {
  bar->SetLargeChange(20);
  double t0 = clock->Now();
  DPOINT p = P(190, 10);  // over pagedr, beyond the thumb at 65..75
  Down(p);
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].type, kScrollPageForward);
  EXPECT_EQ(bar->GetValue(), 50);
  clock->Tick(t0);
  double due = t0 + 0.3;
  for (int i = 0; i < 6; ++i, due += 0.03) {
    clock->Tick(due);
    stage->Settle();
  }
  // 70, 90, then the thumb covers x = 190 and pagedr is no longer under the pointer.
  EXPECT_EQ(bar->GetValue(), 90);
  EXPECT_TRUE(bar->IsRepeating());
  Up(p);
  EXPECT_FALSE(bar->IsRepeating());
}

TEST_F(ScrollBarTest, TheThumbFollowsOnlyAheadOfItsGrabPoint) {
  // Value 30: the thumb spans 65..75; held 5 from its left edge.
  Down(P(70, 10));
  EXPECT_EQ(bar->GetPressAction(), 4);
  Move(P(80, 10));  // 10 px of 200 -> +5
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].type, kScrollThumbMove);
  EXPECT_DOUBLE_EQ(log->events[0].value, 35);
  Move(P(300, 10));  // far past the end: clamps at 100
  EXPECT_DOUBLE_EQ(bar->GetValue(), 100);
  ASSERT_EQ(log->events.size(), 2u);
  // Thumb now at 205..215, grab point 210: moving back while still beyond it does nothing.
  Move(P(250, 10));
  EXPECT_EQ(log->events.size(), 2u);
  EXPECT_DOUBLE_EQ(bar->GetValue(), 100);
  Move(P(200, 10));  // 10 px before the grab point: -5
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_DOUBLE_EQ(bar->GetValue(), 95);
  Up(P(200, 10));
  ASSERT_EQ(log->events.size(), 4u);
  EXPECT_EQ(log->events[3].type, kScrollThumbDone);
  EXPECT_DOUBLE_EQ(log->events[3].value, 95);
  EXPECT_EQ(bar->GetPressAction(), -1);
}

TEST_F(ScrollBarTest, ADragThatEndsWhereItBeganRaisesNoDoneEvent) {
  Down(P(70, 10));
  Move(P(70, 14));  // across the axis only
  Up(P(70, 14));
  EXPECT_TRUE(log->events.empty());
}

TEST_F(ScrollBarTest, MaximumBelowTheValueClampsSilently) {
  bar->SetValue(80);
  stage->Settle();
  bar->SetMaximum(50);
  stage->Settle();
  EXPECT_DOUBLE_EQ(bar->GetValue(), 50);
  bar->SetMinimum(60);  // Maximum < Minimum: SetValue refuses and the value stays
  stage->Settle();
  EXPECT_DOUBLE_EQ(bar->GetValue(), 50);
  EXPECT_FALSE(bar->SetValue(10));
  EXPECT_FALSE(bar->DoPolarDR());
  EXPECT_TRUE(log->events.empty());
}

TEST_F(ScrollBarTest, EqualEndsFillTheTrackAndDraggingDoesNothing) {
  bar->SetMinimum(40), bar->SetMaximum(40), bar->SetValue(40);
  stage->Settle();
  EXPECT_NEAR(Part("thumb")->GetActualWidth(), 210, 1e-9);
  EXPECT_NEAR(Part("pageul")->GetActualWidth(), 0, 1e-9);
  EXPECT_NEAR(Part("pagedr")->GetActualWidth(), 0, 1e-9);
  Down(P(100, 10));
  Move(P(150, 10));
  Up(P(150, 10));
  EXPECT_TRUE(log->events.empty());
  EXPECT_DOUBLE_EQ(bar->GetValue(), 40);
}

TEST_F(ScrollBarTest, TheSliderMovesToThePointerWithType4AndEndsWithType5) {
  bar->SetIsMoveToPointEnabled(1);
  stage->Settle();
  // The thumb's centre lands on the point: value = (p - 5 - 10 / 2) * 100 / 200, within the
  // 1e-11 by which every slot is shifted.
  auto value_at = [](double x) { return (x - 5 - 10 * 0.5) * 100 / 200; };
  const double kNudge = 1e-9;
  Down(P(150, 10));
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].type, kScrollThumbMove);
  EXPECT_NEAR(log->events[0].value, value_at(150), kNudge);
  Move(P(170, 10));
  ASSERT_EQ(log->events.size(), 2u);
  EXPECT_NEAR(log->events[1].value, value_at(170), kNudge);
  Move(P(120, 10));
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_NEAR(log->events[2].value, value_at(120), kNudge);
  Up(P(120, 10));
  ASSERT_EQ(log->events.size(), 4u);
  EXPECT_EQ(log->events[3].type, kScrollThumbDone);
  EXPECT_NEAR(log->events[3].value, value_at(120), kNudge);
  EXPECT_FALSE(bar->IsRepeating());
}

TEST_F(ScrollBarTest, MoveToPointWithEmptyPagesLeavesTheValueAlone) {
  bar->SetIsMoveToPointEnabled(1);
  stage->Settle();
  Down(P(150, 10));
  ASSERT_EQ(log->events.size(), 1u);
  // The range closes while the track is held: both pages become 0 long.
  bar->SetMinimum(20), bar->SetMaximum(20);
  stage->Settle();
  ASSERT_EQ(Part("pageul")->GetActualWidth() + Part("pagedr")->GetActualWidth(), 0);
  Move(P(100, 10));
  EXPECT_TRUE(std::isfinite(bar->GetValue()));
  EXPECT_DOUBLE_EQ(bar->GetValue(), 20);
  Up(P(100, 10));
  for (const auto &e : log->events) EXPECT_TRUE(std::isfinite(e.value));
}

TEST_F(ScrollBarTest, DestroyingTheBarWhileAnArrowIsHeldRemovesItsTimer) {
  Down(Centre("polarul"));
  EXPECT_EQ(stage->app->GetTimerCount(), 1u);
  bar->AddRef();
  bar->Destroy();
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  clock->RunFor(0.5);
}

TEST(ScrollBarMarkup, ValueIsReadLastAndClampedToTheRangeReadBefore) {
  FakeClock clock;
  Stage stage(200, 50);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="root">
    <ScrollBar id="A" Value="150" Maximum="200" Minimum="10" LargeChange="7" SmallChange="0.5" ViewportSize="9"
               IsMoveToPointEnabled="true"/>
    <ScrollBar id="B" Value="-3" Maximum=""/>
    <ScrollBar id="C"/>
  </Panel>)"));
  stage.Settle();
  auto *a = dynamic_cast<ScrollBar *>(stage.Find("A"));
  auto *b = dynamic_cast<ScrollBar *>(stage.Find("B"));
  auto *c = dynamic_cast<ScrollBar *>(stage.Find("C"));
  ASSERT_TRUE(a && b && c);
  EXPECT_DOUBLE_EQ(a->GetValue(), 150);
  EXPECT_DOUBLE_EQ(a->GetMinimum(), 10);
  EXPECT_DOUBLE_EQ(a->GetLargeChange(), 7);
  EXPECT_DOUBLE_EQ(a->GetSmallChange(), 0.5);
  EXPECT_DOUBLE_EQ(a->GetViewportSize(), 9);
  EXPECT_TRUE(a->GetIsMoveToPointEnabled());
  EXPECT_DOUBLE_EQ(b->GetValue(), 0);
  EXPECT_DOUBLE_EQ(b->GetMaximum(), 100);
  // Table defaults.
  EXPECT_DOUBLE_EQ(c->GetMinimum(), 0);
  EXPECT_DOUBLE_EQ(c->GetMaximum(), 100);
  EXPECT_DOUBLE_EQ(c->GetLargeChange(), 5);
  EXPECT_DOUBLE_EQ(c->GetSmallChange(), 1);
  EXPECT_DOUBLE_EQ(c->GetViewportSize(), 5);
  EXPECT_FALSE(c->GetIsMoveToPointEnabled());
  EXPECT_EQ(c->ParseEventCode("SCROLL"), kEventScroll);
  EXPECT_EQ(c->Property2Index("ViewportSize"), kPropScrollViewportSize);
}

// A slider styled the skin's way: the style's setters reach the bar's own properties, so a press
// on the track moves the knob to the pointer instead of paging.
TEST(ScrollBarMarkup, StyleSettersSetTheBarsOwnProperties) {
  FakeClock clock;
  Stage stage(300, 50);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="root" LayoutMethod="Overlay">
    <Panel.Resources>
      <Style Key="Style_S" TargetType="ScrollBar">
        <Setter Property="IsMoveToPointEnabled" Value="true"/>
        <Setter Property="LargeChange" Value="7"/>
      </Style>
    </Panel.Resources>
    <ScrollBar id="S" Style="{StaticResource Style_S}" Width="210" Height="20" HorizontalAlignment="Head"
               VerticalAlignment="Head" Maximum="100" ViewportSize="5" Value="20">
      <Grid id="pageul"/><Grid id="thumb"/><Grid id="pagedr"/>
    </ScrollBar>
  </Panel>)"));
  stage.Settle();
  auto *s = dynamic_cast<ScrollBar *>(stage.Find("S"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->GetIsMoveToPointEnabled());
  EXPECT_DOUBLE_EQ(s->GetLargeChange(), 7);
  QuiValue *v = nullptr;
  ASSERT_TRUE(s->ParseValue("IsMoveToPointEnabled", "true", &v));
  ASSERT_NE(v, nullptr);
  v->Release();
  SbScrollLog *log = new SbScrollLog();
  s->AddEventHandler(kEventScroll, log, QuiHandler(&SbScrollLog::On));
  Input input(stage.window, &clock);
  // Track 210, thumb 5 * 210 / 105 = 10: the thumb's centre lands on x 150.
  const double x = 150, want = (x - 10 * 0.5) * 100 / 200;
  input.Down(DPOINT{s->GetActualX() + x, s->GetActualY() + 10});
  stage.Settle();
  input.Up(DPOINT{s->GetActualX() + x, s->GetActualY() + 10});
  stage.Settle();
  ASSERT_EQ(log->events.size(), 2u);
  EXPECT_EQ(log->events[0].type, kScrollThumbMove);
  EXPECT_NEAR(log->events[0].value, want, 1e-9);
  EXPECT_EQ(log->events[1].type, kScrollThumbDone);
  EXPECT_NEAR(s->GetValue(), want, 1e-9);
  s->RemoveEventHandler(kEventScroll, log, QuiHandler(&SbScrollLog::On));
  log->Release();
}

TEST(ScrollBarMarkup, AnArrowWithoutAWidthTakesNoTrack) {
  FakeClock clock;
  Stage stage(200, 50);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="root" LayoutMethod="Overlay">
    <ScrollBar id="D" Width="110" Height="10" Value="50">
      <Grid id="polarul"/><Grid id="pageul"/><Grid id="thumb"/><Grid id="pagedr"/>
    </ScrollBar>
  </Panel>)"));
  stage.Settle();
  auto *d = dynamic_cast<ScrollBar *>(stage.Find("D"));
  ASSERT_NE(d, nullptr);
  Element *pageul = d->GetPart(ScrollBar::kPartPageUL), *thumb = d->GetPart(ScrollBar::kPartThumb);
  ASSERT_TRUE(pageul && thumb);
  EXPECT_NEAR(d->GetPart(ScrollBar::kPartPolarUL)->GetActualWidth(), 0, 1e-9);
  EXPECT_NEAR(pageul->GetActualX() - d->GetActualX(), 0, 1e-9);
  // Track 110: thumb 5 * 110 / 105, pageul half of the rest.
  double t = 5 * 110 / 105.0;
  EXPECT_NEAR(thumb->GetActualWidth(), t, 1e-9);
  EXPECT_NEAR(pageul->GetActualWidth(), (110 - t) / 2, 1e-9);
}

TEST(ScrollBarMarkup, AVerticalBarFromATemplatePlacesItsPartsDownwards) {
  FakeClock clock;
  Stage stage(100, 300);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="root" LayoutMethod="Overlay">
    <Panel.Resources>
      <ControlTemplate Key="Tpl_Bar" TargetType="ScrollBar">
        <Panel><Grid id="thumb"/><Grid id="polarul" Height="10"/><Grid id="pageul"/><Grid id="pagedr"/>
          <Grid id="polardr" Height="10"/></Panel>
      </ControlTemplate>
    </Panel.Resources>
    <ScrollBar id="V" Template="{StaticResource Tpl_Bar}" LayoutMethod="Vertical" Width="12" Height="220"
               HorizontalAlignment="Head" VerticalAlignment="Head" Maximum="100" ViewportSize="25" Value="50"/>
  </Panel>)"));
  stage.Settle();
  auto *v = dynamic_cast<ScrollBar *>(stage.Find("V"));
  ASSERT_NE(v, nullptr);
  Element *thumb = stage.Find("thumb");
  Element *pageul = stage.Find("pageul");
  ASSERT_TRUE(thumb && pageul);
  EXPECT_EQ(thumb->GetParentElement(), v);  // the template root gave its children to the bar
  // Track 200: thumb 25 * 200 / 125 = 40, pageul 50 * 160 / 100 = 80, after the 10-high arrow
  // that comes second among the children (the first is the thumb's slot, taken by pageul).
  double top = v->GetActualY();
  EXPECT_NEAR(pageul->GetActualY() - top, 0, 1e-9);
  EXPECT_NEAR(pageul->GetActualHeight(), 80, 1e-9);
  EXPECT_NEAR(stage.Find("polarul")->GetActualY() - top, 80, 1e-9);
  EXPECT_NEAR(thumb->GetActualY() - top, 90, 1e-9);
  EXPECT_NEAR(thumb->GetActualHeight(), 40, 1e-9);
  EXPECT_NEAR(thumb->GetActualWidth(), 12, 1e-9);
}

}  // namespace
