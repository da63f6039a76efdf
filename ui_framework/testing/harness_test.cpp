// The harness itself: injected presses reach a registered element once each with their
// position, fake ticks run timer callbacks once each and never after RemoveTimer, the wheel
// arrives in the host's unit, keys carry their codes and modifiers, and the recording renderer
// and the off-screen target see the tree as drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <gdk/gdk.h>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuindleView.h"
#include "quindle_harness/Harness.h"
#include "quindle_harness/XServer.h"

using namespace PubQuindle;
using namespace quindle_harness;

namespace {

// Counts its ticks and keeps the stamps.
class Ticker : public Object {
 public:
  // The cast is unchecked, so this handler may only be registered where the arguments are
  // TimerEventArgs, as with AddTimer.
  void OnTick(Object *, EventArgs *args) { stamps.push_back(static_cast<TimerEventArgs *>(args)->GetTimeStamp()); }
  AppDelegate Delegate() { return AppDelegate{this, QuiHandler(&Ticker::OnTick)}; }
  std::vector<double> stamps;
};

// A 400 x 300 stage from markup whose root holds one 100 x 50 element "target" at (40, 30).
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedXServer().ok());
    stage = std::make_unique<Stage>(400, 300);
    ASSERT_TRUE(stage->LoadMarkup(
        "<Panel id=\"root\" LayoutAlign=\"Head\" BkColor=\"#FF000000\">"
        "<Panel id=\"target\" Width=\"100\" Height=\"50\" Margin=\"40,30,0,0\" HorizontalAlignment=\"Head\" "
        "VerticalAlignment=\"Head\" BkColor=\"#FFFF0000\"/></Panel>"));
    target = stage->Find("target");
    ASSERT_NE(target, nullptr);
    target->SetHitTestVisible(1);  // panels do not take touches themselves
    stage->Settle();
    log = new EventLog();
  }
  void TearDown() override {
    // The stage, with the target the log may be registered on, goes before the fixture gives up
    // its reference to the log.
    stage.reset();
    log->Release();
  }
  std::unique_ptr<Stage> stage;
  Element *target = nullptr;
  EventLog *log = nullptr;
};

TEST_F(HarnessTest, EachPressReachesTheElementOnceWithItsPosition) {
  // The log answers each 0x20012 query with its default status of 0 and marks it handled.
  log->answer_status = true;
  log->Watch(target, {0x20012, 0x20000});
  Input input(stage->window);
  // The target covers x 40 to 140 and y 30 to 80, so the first and last points lie just inside
  // opposite corners.
  const DPOINT presses[] = {{41, 31}, {90, 60}, {139.5, 79.5}};
  for (DPOINT p : presses) input.Click(p);
  input.Click(DPOINT{200, 200});  // outside the target
  // Four clicks give six lines: the query and then the press for each of the three inside, and
  // nothing for the one at (200, 200).
  EXPECT_EQ(log->lines, (std::vector<std::string>{"20012 target @41,31", "20000 target @41,31", "20012 target @90,60",
                                                  "20000 target @90,60", "20012 target @139.5,79.5",
                                                  "20000 target @139.5,79.5"}));
}

TEST_F(HarnessTest, TimerRunsOncePerTickAndNotAfterRemoval) {
  FakeClock clock(50.0);
  auto *ticker = new Ticker();
  AppDelegate d = ticker->Delegate();
  stage->app->AddTimer(&d);
  stage->app->AddTimer(&d);  // the same delegate is kept once
  // While the fake clock is the time source no run-loop timer runs, so callbacks come only from
  // the ticks below.
  EXPECT_FALSE(stage->app->HasRunLoopTimer());
  clock.Tick(50.008);
  clock.Tick(50.5);
  clock.TickBy(0.25);
  // Exact comparison holds because 50.008 and 50.5 are passed through as given and 50.5 + 0.25 is
  // exact in binary.
  EXPECT_EQ(ticker->stamps, (std::vector<double>{50.008, 50.5, 50.75}));
  double now = 0;
  Application::GetCurrentTimeStamp(&now);
  EXPECT_EQ(now, 50.75);
  stage->app->RemoveTimer(&d);
  clock.TickBy();
  clock.TickBy();
  EXPECT_EQ(ticker->stamps.size(), 3u);
  // The clock counts its own ticks, three before the removal and two after, whether or not a
  // callback is registered.
  EXPECT_EQ(clock.GetTickCount(), 5);
  ticker->Release();
}

TEST_F(HarnessTest, RunForTicksAtTheFrameStep) {
  FakeClock clock(0);
  // 0.08 s at the default step of 0.008 s is 10 ticks; RunFor stops 1e-9 s short of the end so
  // that rounding in the sum cannot add an eleventh.
  EXPECT_EQ(clock.RunFor(0.08), 10);
  EXPECT_NEAR(clock.Now(), 0.08, 1e-12);
}

TEST_F(HarnessTest, WheelArrivesInNotchesOf120) {
  struct WheelLog : Object {
    void On(Object *, EventArgs *a) { deltas.push_back(static_cast<MouseWheelEventArgs *>(a)->GetDelta()); }
    std::vector<double> deltas;
  };
  auto *w = new WheelLog();
  target->AddEventHandler(0x20008, w, QuiHandler(&WheelLog::On));
  Input input(stage->window);
  input.Wheel(DPOINT{50, 40}, 1);
  input.Wheel(DPOINT{50, 40}, -2);
  input.WheelGdk(DPOINT{50, 40}, GDK_SCROLL_DOWN);
  input.WheelGdk(DPOINT{50, 40}, GDK_SCROLL_SMOOTH, 1.0);   // one smooth notch down
  input.WheelGdk(DPOINT{50, 40}, GDK_SCROLL_SMOOTH, -0.5);  // half a notch up
  // Positive deltas point to the start of the content, while a positive GDK delta_y scrolls down,
  // so the smooth values change sign: 1.0 gives -120 and -0.5 gives 60.
  EXPECT_EQ(w->deltas, (std::vector<double>{120, -240, -120, -120, 60}));
  w->Release();
}

TEST_F(HarnessTest, KeysCarryCodeAndModifiersToTheFocus) {
  struct KeyLog : Object {
    void On(Object *, EventArgs *a) {
      auto *k = static_cast<KeyEventArgs *>(a);
      // The modifiers are read from the window's static state, not from the event; Input sets that
      // state just before it sends each key.
      keys.push_back({k->GetEvtCode(), k->GetVirtualKey(), PubQuindle::Window::GetCurrentModifiers()});
    }
    std::vector<std::array<uint32_t, 3>> keys;
  };
  auto *k = new KeyLog();
  target->SetFocusable(1);
  // Keys go to the focus element, so the target must hold the focus before the first one is sent.
  stage->app->SetFocus(target);
  target->AddEventHandler(0x2000D, k, QuiHandler(&KeyLog::On));
  target->AddEventHandler(0x2000E, k, QuiHandler(&KeyLog::On));
  Input input(stage->window);
  input.Key(125, kModShift);
  input.KeyGdk(GDK_KEY_Return, GDK_CONTROL_MASK);
  using K = std::array<uint32_t, 3>;
  // Each call sends a down and then an up. Code 125 passes through unchanged, while the GDK route
  // turns Return into 36 and the Control bit into kModCommand.
  EXPECT_EQ(k->keys, (std::vector<K>{K{0x2000D, 125, kModShift}, K{0x2000E, 125, kModShift},
                                      K{0x2000D, 36, kModCommand}, K{0x2000E, 36, kModCommand}}));
  stage->app->SetFocus(nullptr);
  k->Release();
}

TEST_F(HarnessTest, TwoTouchesReachTheElementThatTakesThem) {
  struct ZoomLog : Object {
    void On(Object *, EventArgs *a) { scales.push_back(static_cast<ZoomGestureEventArgs *>(a)->GetScale()); }
    std::vector<double> scales;
  };
  auto *zoom = new ZoomLog();
  // EventLog writes only the gesture id for zoom events, so a second handler on the same code
  // collects the scales.
  target->AddEventHandler(0x20015, zoom, QuiHandler(&ZoomLog::On));
  FakeClock clock(10);
  log->answer_status = true;
  log->status = 0x4;  // zoom
  log->Watch(target, {0x20012, 0x20000, 0x20001, 0x20013, 0x20014, 0x20015});
  // With the clock given, touch times come from it and each step of the gesture advances it by
  // 0.016 s, without running timer callbacks.
  Input input(stage->window, &clock);
  // The touches start at x 80 and 100 and end at x 60 and 120, so both stay inside the target
  // throughout.
  input.Pinch(DPOINT{90, 55}, 20, 60);
  // The first touch is delivered, the second turns the pair into a zoom: the first is released
  // and every move reports the scale since the gesture began.
  std::vector<std::string> head(log->lines.begin(), log->lines.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"20012 target @80,55", "20000 target @80,55", "20012 target @100,55",
                                            "20001 target @80,55", "20013 target g1"}));
  // The pinch takes its default 4 steps and each step moves both touches, which makes 8 moves and
  // one zoom event for each.
  EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "20015 target g1"), 8);
  EXPECT_EQ(log->lines.back(), "20014 target g1");
  EXPECT_NEAR(zoom->scales.back(), 60.0 / 20.0, 1e-9);
  zoom->Release();
}

TEST_F(HarnessTest, RecordingRendererSeesTheDrawnTree) {
  RecordingRenderer recorder;
  recorder.Record(stage->window);
  // The two records are the root and the target; the root is the parent, which puts the target at
  // depth 1.
  ASSERT_EQ(recorder.Frame().size(), 2u);
  const DrawRecord *t = recorder.Find("target");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(t->layout.left, 40);
  EXPECT_EQ(t->layout.top, 30);
  // right holds the width of 100 here, not the edge, which would be at 40 + 100 = 140.
  EXPECT_EQ(t->layout.right, 100);
  EXPECT_EQ(t->bk_color, 0xFFFF0000u);
  target->SetVisible(0);
  stage->Settle();
  // With the target hidden and the layout settled, a new recording holds the root alone.
  EXPECT_EQ(recorder.Record(stage->window).size(), 1u);
}

TEST_F(HarnessTest, OffscreenTargetReadsTheDrawnPixels) {
  std::vector<uint8_t> rows = stage->Draw();
  // Four bytes per pixel, in rows of 400 pixels with no padding.
  ASSERT_EQ(rows.size(), 400u * 300u * 4u);
  EXPECT_EQ(PixelAt(rows, 400, 41, 31), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rows, 400, 139, 79), 0xFFFF0000u);
  // The target's last pixel is (139, 79), so (140, 80) is the first one diagonally past it and
  // shows the root's black.
  EXPECT_EQ(PixelAt(rows, 400, 140, 80), 0xFF000000u);
  EXPECT_EQ(PixelAt(rows, 400, 10, 10), 0xFF000000u);
}

}  // namespace
