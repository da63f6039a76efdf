// The carousel's navigation under the fake clock: the glide and its events against a slow
// transcription, taps against drags at 15, snapping and flicks, the drag's bounds, the wheel and
// keys, the optimised jump, an empty carousel and one torn down while it glides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "turner_test_util.h"

using namespace PubQuindle;
using namespace turner_test;

namespace {

// The glide written out tick by tick (exponential with a half-life of 1/6 s, a least step of
// 0.01): positions and events after a start at `pos`.
struct GlideRef {
  std::vector<double> positions;
  std::vector<uint32_t> codes;
};

GlideRef SlowGlide(double pos, long target, double tick) {
  GlideRef out;
  out.codes.push_back(kEventTurnerGlideStart);
  out.positions.push_back(pos);  // the first tick does not move
  for (int guard = 0; guard < 100000; ++guard) {
    double d = static_cast<double>(target) - pos;
    double k = std::pow(2.0, -6.0 * tick);
    double s = d;
    if (s > 0 && s < 0.01) s = 0.01;
    if (s < 0 && s > -0.01) s = -0.01;
    out.codes.push_back(std::fabs(s) < 0.3 ? kEventTurnerItem : kEventTurnerMoving);
    double step = s * (1 - k);
    bool arrives = (d > 0 && step >= d) || (d <= 0 && step <= d);
    pos = arrives ? static_cast<double>(target) : pos + step;
    out.positions.push_back(pos);
    if (arrives) {
      out.codes.push_back(kEventTurnerGlideEnd);
      break;
    }
  }
  return out;
}

class TurnerMotion : public CarouselFixture {
 protected:
  // 250 wide with MinNumVisible 2.5: items of exactly 100, centred at x = 125.
  void SetUpStrip(int count) {
    Build(250, "MinNumVisible=\"2.5\" Focusable=\"true\"");
    Items(count);
    events = new TurnerEvents();
    events->Watch(turner);
  }
  void TearDown() override {
    if (events) events->Release();
    CarouselFixture::TearDown();
  }
  // Ticks 8 ms apart until the glide stops; the positions after each tick.
  std::vector<double> Glide(int limit = 2000) {
    std::vector<double> out;
    for (int i = 0; i < limit && turner->IsTimerRunning(); ++i) {
      clock->TickBy(0.008);
      out.push_back(turner->GetScrollPosition());
      stage->Settle();  // the frame between ticks
    }
    return out;
  }
  void Focus() { stage->app->SetFocus(turner); }
  double CentreX() const { return turner->GetActualX() + turner->GetActualWidth() * 0.5; }
  double CentreY() const { return turner->GetActualY() + 100; }
  TurnerEvents *events = nullptr;
};

}  // namespace

TEST_F(TurnerMotion, TheStripIsOneHundredWideAndAsksForEveryMove) {
  SetUpStrip(10);
  EXPECT_EQ(Presenter()->GetItemWidth(), 100.0);
  EXPECT_EQ(CentreX(), 125.0);
  QueryTouchStatusEventArgs query(0x20012, turner, DPOINT{CentreX(), CentreY()}, 0xFFFFFFFFu, 0);
  turner->OnQueryTouchStatus(&query);
  EXPECT_EQ(query.GetTouchStatus(), 128u);
  EXPECT_TRUE(query.GetHandled());
}

TEST_F(TurnerMotion, AGlideOverOneItemFollowsTheExponentialAndItsEvents) {
  SetUpStrip(10);
  Focus();
  input->KeyDown(124);  // right arrow: one item on
  EXPECT_EQ(turner->GetItemNumber(), 1u);
  ASSERT_TRUE(turner->IsTimerRunning());
  std::vector<double> got = Glide();
  GlideRef ref = SlowGlide(0, 1, 0.008);
  ASSERT_EQ(got.size(), ref.positions.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], ref.positions[i], 1e-12) << i;
  // The first moving tick: 1 - 2^-0.048 of the item.
  EXPECT_NEAR(got[1], 1 - std::pow(2.0, -0.048), 1e-12);
  EXPECT_NEAR(got[1], 0.0327, 0.00005);
  EXPECT_EQ(events->codes, ref.codes);
  EXPECT_EQ(events->indexes.back(), 1);
  EXPECT_EQ(turner->GetScrollPosition(), 1.0);
  EXPECT_FALSE(turner->IsTimerRunning());
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  // The per-tick 0x7a0004 carries the nearest index; the arrow keys clamp at both ends.
  for (int i = 0; i < 20; ++i) input->KeyDown(124);
  EXPECT_EQ(turner->GetItemNumber(), 9u);
  for (int i = 0; i < 20; ++i) input->KeyDown(123);
  EXPECT_EQ(turner->GetItemNumber(), 0u);
  input->KeyDown(125);
  EXPECT_EQ(turner->GetItemNumber(), 1u);
  input->KeyDown(126);
  EXPECT_EQ(turner->GetItemNumber(), 0u);
  input->KeyDown(36);  // Return: ignored
  EXPECT_EQ(turner->GetItemNumber(), 0u);
}

TEST_F(TurnerMotion, TheWheelMovesOneItemAndADeltaOfZeroMovesOn) {
  SetUpStrip(5);
  struct Step {
    double notches;
    uint32_t target;
  } steps[] = {{0, 1}, {-1, 2}, {1, 1}, {1, 0}, {1, 0}, {-3, 1}, {-1, 2}, {-1, 3}, {-1, 4}, {-1, 4}, {0, 4}};
  for (const Step &s : steps) {
    if (s.notches != 0) {
      input->Wheel(DPOINT{CentreX(), CentreY()}, s.notches);
    } else {
      // The host sends no wheel event without a delta; the handler still takes one.
      MouseWheelEventArgs wheel(0x20008, turner, DPOINT{CentreX(), CentreY()}, 0xFFFFFFFFu, 0, 0, 0);
      turner->OnMouseWheel(&wheel);
      EXPECT_TRUE(wheel.GetHandled());
    }
    EXPECT_EQ(turner->GetItemNumber(), s.target) << s.notches;
  }
  EXPECT_TRUE(turner->IsScrollControlFollowing());
  Glide();
  EXPECT_EQ(turner->GetScrollPosition(), 4.0);
}

TEST_F(TurnerMotion, APressMovedFifteenIsATapAndSixteenADrag) {
  SetUpStrip(10);
  turner->SetFocusItemIndexNoAnimation(5);
  stage->Settle();
  const DPOINT c{CentreX(), CentreY()};
  // Fifteen along x and then along y: a tap on the centred item, raised though it is the target.
  for (DPOINT to : {DPOINT{c.x + 15, c.y}, DPOINT{c.x, c.y - 15}}) {
    events->Clear();
    input->Down(c);
    input->Move(to);
    input->Up(to);
    EXPECT_EQ(turner->GetPressState(), 0u);
    ASSERT_EQ(events->codes.size(), 1u);
    EXPECT_EQ(events->codes[0], kEventTurnerItem);
    EXPECT_EQ(events->indexes[0], 5);
    EXPECT_FALSE(turner->IsTimerRunning());
  }
  // Sixteen: a drag; released at once it snaps (no tap event) and glides back to 5.
  events->Clear();
  input->Down(c);
  input->Move(DPOINT{c.x + 16, c.y});
  EXPECT_EQ(turner->GetPressState(), 1u);
  EXPECT_LT(turner->GetScrollPosition(), 5.0);
  clock->Advance(0.5);
  input->Up(DPOINT{c.x + 16, c.y});
  ASSERT_FALSE(events->codes.empty());
  EXPECT_EQ(events->codes[0], kEventTurnerGlideStart);
  EXPECT_EQ(turner->GetItemNumber(), 5u);
  Glide();
  EXPECT_EQ(turner->GetScrollPosition(), 5.0);
  // A tap on the right neighbour (its centre at 0.76 item widths) makes it the target.
  events->Clear();
  input->Click(DPOINT{c.x + 76, c.y});
  EXPECT_EQ(turner->GetItemNumber(), 6u);
  ASSERT_EQ(events->codes.size(), 2u);
  EXPECT_EQ(events->codes[0], kEventTurnerGlideStart);
  EXPECT_EQ(events->codes[1], kEventTurnerItem);
  EXPECT_EQ(events->indexes[1], 6);
}

TEST_F(TurnerMotion, ADragFollowsTheOffsetCurveAndSnapsToTheNearestItem) {
  SetUpStrip(10);
  const DPOINT c{CentreX(), CentreY()};
  struct Case {
    long from;
    double dx;        // pointer travel from the centre
    double position;  // after the drag: from - (offset(dx) - 0)
    uint32_t target;
  } cases[] = {
      {3, -44, 3.5, 4},                    // offset -0.5 exactly
      {3, -0.49 * 0.88 * 100, 3.49, 3},    // offset -0.49
      {0, 0.4 * 0.88 * 100, -0.4, 0},      // before the first item
      {5, 100, 5 - (1 + 0.24 / 0.44), 3},  // u = 1.0 gives 1.545 items
      {0, 280, -1, 0},                     // dragging past the first item stops at -1
      {8, -280, 10, 9},                    // past the last at the count
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.from << " " << k.dx);
    turner->SetFocusItemIndexNoAnimation(k.from);
    stage->Settle();
    input->Down(c);
    clock->Advance(0.01);
    input->Move(DPOINT{c.x + k.dx / 2, c.y});
    clock->Advance(0.01);
    input->Move(DPOINT{c.x + k.dx, c.y});
    EXPECT_NEAR(turner->GetScrollPosition(), k.position, 1e-9);
    clock->Advance(0.25);  // no flick: the last move is older than 0.2 s
    input->Up(DPOINT{c.x + k.dx, c.y});
    EXPECT_EQ(turner->GetItemNumber(), k.target);
    Glide();
    EXPECT_EQ(turner->GetScrollPosition(), static_cast<double>(k.target));
  }
  // A press off the centre: the item under the pointer stays under it (offset 1 at u = 0.76, 2 at u = 1.2).
  turner->SetFocusItemIndexNoAnimation(5);
  stage->Settle();
  input->Down(DPOINT{c.x + 76, c.y});
  input->Move(DPOINT{c.x + 120, c.y});
  EXPECT_NEAR(turner->GetScrollPosition(), 4.0, 1e-9);
  clock->Advance(0.3);
  input->Up(DPOINT{c.x + 120, c.y});
  Glide();
  // The exact boundary: 3.5 itself goes to 4.
  turner->SetFocusItemIndexNoAnimation(3);
  stage->Settle();
  input->Down(c);
  input->Move(DPOINT{c.x - 44, c.y});
  EXPECT_EQ(turner->GetScrollPosition(), 3.5);
  clock->Advance(0.3);
  input->Up(DPOINT{c.x - 44, c.y});
  EXPECT_EQ(turner->GetItemNumber(), 4u);
}

TEST_F(TurnerMotion, AFlickThrowsTheTargetByDragSpeedAndClamps) {
  SetUpStrip(30);
  const DPOINT c{CentreX(), CentreY()};
  struct Case {
    double speed;
    double step;  // pointer travel per move, 10 ms apart
    long from;
  } cases[] = {{1.0, -20, 10}, {2.0, -20, 10}, {1.0, 20, 10}, {1.0, -60, 25}, {0.5, 30, 3}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.speed << " " << k.step << " " << k.from);
    turner->SetDragSpeed(k.speed);
    turner->SetFocusItemIndexNoAnimation(k.from);
    stage->Settle();
    input->Down(c);
    double x = c.x;
    for (int i = 0; i < 3; ++i) {
      clock->Advance(0.01);
      x += k.step;
      input->Move(DPOINT{x, c.y});
    }
    double pos = turner->GetScrollPosition();
    clock->Advance(0.05);
    input->Up(DPOINT{x, c.y});
    // v = dx / (dt * item width * 5) with dx the previous minus the last x.
    double v = -k.step / (0.01 * 100 * 5.0);
    double t = std::fmax(0, std::fmin(29, std::trunc(pos + k.speed * v)));
    EXPECT_EQ(turner->GetItemNumber(), static_cast<uint32_t>(t));
    Glide();
  }
  // DragSpeed 0: the strip stays where the drag left it.
  turner->SetDragSpeed(0);
  turner->SetFocusItemIndexNoAnimation(10);
  stage->Settle();
  input->Down(c);
  clock->Advance(0.01);
  input->Move(DPOINT{c.x - 20, c.y});
  clock->Advance(0.01);
  input->Move(DPOINT{c.x - 40, c.y});
  double left = turner->GetScrollPosition();
  input->Up(DPOINT{c.x - 40, c.y});
  EXPECT_FALSE(turner->IsTimerRunning());
  EXPECT_EQ(turner->GetScrollPosition(), left);
}

TEST_F(TurnerMotion, AnOptimisedGlideFromTheScrollControlJumpsToForty) {
  SetUpStrip(60);
  turner->SetUseOptimizeForScroll(1);
  ScrollBar *bar = turner->GetScrollControl();
  ASSERT_NE(bar, nullptr);
  bar->SetValue(50);
  ScrollEventArgs scroll(kEventScroll, bar, 4, 50);
  turner->ScrollHandler(bar, &scroll);
  EXPECT_TRUE(scroll.GetHandled());
  EXPECT_EQ(turner->GetItemNumber(), 50u);
  EXPECT_FALSE(turner->IsScrollControlFollowing());
  clock->TickBy(0.008);
  EXPECT_EQ(turner->GetScrollPosition(), 0.0);
  clock->TickBy(0.008);
  EXPECT_DOUBLE_EQ(turner->GetScrollPosition(), 40.0);
  Glide();
  EXPECT_EQ(turner->GetScrollPosition(), 50.0);
  // The same jump when the position comes from the scroll control's owner; the control
  // follows again only after other input.
  turner->OnSrollPostion(0);
  Glide();
  input->Wheel(DPOINT{CentreX(), CentreY()}, -1);
  Glide();
  ASSERT_TRUE(turner->IsScrollControlFollowing());
  ASSERT_EQ(turner->GetScrollPosition(), 1.0);
  turner->OnSrollPostion(50.7);
  EXPECT_EQ(turner->GetItemNumber(), 50u);
  EXPECT_FALSE(turner->IsScrollControlFollowing());
  clock->TickBy(0.008);
  clock->TickBy(0.008);
  EXPECT_DOUBLE_EQ(turner->GetScrollPosition(), 1 + 0.8 * 49);
  Glide();
  // A scroll-control target after a programmatic one raises the item event near the target.
  turner->SetItemNumber(45);
  Glide();
  events->Clear();
  bar->SetValue(47);
  turner->ScrollHandler(bar, &scroll);
  EXPECT_FALSE(turner->IsProgrammaticTarget());
  Glide();
  EXPECT_NE(std::find(events->codes.begin(), events->codes.end(), kEventTurnerItem), events->codes.end());
  // Without the option the same glide takes the exponential's first step.
  turner->SetUseOptimizeForScroll(0);
  const double from = turner->GetScrollPosition();
  turner->OnSrollPostion(0);
  clock->TickBy(0.008);
  clock->TickBy(0.008);
  EXPECT_NEAR(turner->GetScrollPosition(), from - from * (1 - std::pow(2.0, -0.048)), 1e-9);
}

TEST_F(TurnerMotion, AnEmptyCarouselIgnoresTheWheelKeysAndFlicks) {
  SetUpStrip(0);
  Focus();
  const DPOINT c{CentreX(), CentreY()};
  input->Wheel(c, -1);
  input->KeyDown(124);
  input->KeyDown(123);
  input->Down(c);
  clock->Advance(0.01);
  input->Move(DPOINT{c.x - 30, c.y});
  clock->Advance(0.01);
  input->Move(DPOINT{c.x - 60, c.y});
  input->Up(DPOINT{c.x - 60, c.y});
  EXPECT_EQ(turner->GetItemNumber(), 0u);
  EXPECT_FALSE(turner->IsTimerRunning());
  for (uint32_t code : events->codes) EXPECT_NE(code, kEventTurnerGlideStart);
}

TEST(TurnerMotionEdges, DragsBeforeTheFirstArrangeAndAGlideCutByTeardownAreHarmless) {
  quindle_harness::FakeClock clock(10.0);
  quindle_harness::Stage stage(300, 200);
  auto *t = new Turner();
  IdArray array;
  array.Fill(5);
  t->SetDataArray(&array);
  // Not in a window: no presenter, no item width.
  TouchEventArgs down(0x20000, t, DPOINT{150, 100}, 0xFFFFFFFFu, 0);
  t->OnTouchDown(&down);
  TouchEventArgs move(0x20002, t, DPOINT{10, 100}, 0xFFFFFFFFu, 0);
  t->OnTouchMove(&move);
  EXPECT_EQ(t->GetScrollPosition(), 0.0);
  // The application removed an item: the count follows without a presenter.
  array.ids.pop_back();
  t->RemoveItemAtIndex(4);
  EXPECT_EQ(t->GetItemSum(), 4);
  array.ids.push_back(array.next++);
  t->InsertItemAtIndex(4);
  EXPECT_EQ(t->GetItemSum(), 5);
  stage.SetRoot(t);
  stage.Settle();
  ASSERT_NE(t->GetPresenter(), nullptr);
  t->SetItemNumber(4);
  clock.TickBy(0.008);
  clock.TickBy(0.008);
  ASSERT_TRUE(t->IsTimerRunning());
  stage.SetRoot(nullptr);
  t->Destroy();
  EXPECT_EQ(stage.app->GetTimerCount(), 0u);
  clock.TickBy(0.008);
}

TEST_F(TurnerMotion, ADragDuringAGlideStopsItAndTheNextGlideStartsWithAStillTick) {
  SetUpStrip(10);
  Focus();
  input->KeyDown(124);
  clock->TickBy(0.008);
  clock->TickBy(0.008);
  ASSERT_GT(turner->GetScrollPosition(), 0.0);
  const DPOINT c{CentreX(), CentreY()};
  input->Down(c);
  input->Move(DPOINT{c.x - 30, c.y});
  EXPECT_FALSE(turner->IsTimerRunning());
  const double left = turner->GetScrollPosition();
  clock->Advance(1.0);
  input->Up(DPOINT{c.x - 30, c.y});
  ASSERT_TRUE(turner->IsTimerRunning());
  clock->TickBy(0.008);
  EXPECT_EQ(turner->GetScrollPosition(), left);  // the first tick after a start does not move
  clock->TickBy(0.008);
  EXPECT_NE(turner->GetScrollPosition(), left);
  Glide();
}

TEST_F(TurnerMotion, OneItemStillGlidesOnTheWheelAndTheKeys) {
  SetUpStrip(1);
  Focus();
  for (int by_key = 0; by_key < 2; ++by_key) {
    events->Clear();
    if (by_key) input->KeyDown(124);
    else input->Wheel(DPOINT{CentreX(), CentreY()}, -1);
    EXPECT_EQ(turner->GetItemNumber(), 0u);
    ASSERT_FALSE(events->codes.empty());
    EXPECT_EQ(events->codes.front(), kEventTurnerGlideStart);
    Glide();
    EXPECT_EQ(events->codes.back(), kEventTurnerGlideEnd);
  }
}

TEST_F(TurnerMotion, AGlideToAProgrammaticTargetRaisesNoItemEventOnTheWay) {
  SetUpStrip(10);
  turner->SetItemNumber(3);
  Glide();
  EXPECT_EQ(turner->GetScrollPosition(), 3.0);
  ASSERT_GE(events->codes.size(), 2u);
  EXPECT_EQ(events->codes.front(), kEventTurnerGlideStart);
  EXPECT_EQ(events->codes.back(), kEventTurnerGlideEnd);
  EXPECT_EQ(events->indexes.back(), 3);
  for (uint32_t code : events->codes) EXPECT_NE(code, kEventTurnerItem);
  // A press clears the programmatic flag again.
  input->Down(DPOINT{CentreX(), CentreY()});
  EXPECT_FALSE(turner->IsProgrammaticTarget());
  input->Up(DPOINT{CentreX(), CentreY()});
}
