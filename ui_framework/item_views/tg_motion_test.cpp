// The grid's motion model on a fake clock: a flick stops exactly at the over-scroll allowance and
// rebounds within 0.5 s; a page-mode flick ends on the next page; drag resistance; wheel
// acceleration and reversal; rounding to items when idle; a flick without speed ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tg_input_fixture.h"

using namespace PubQuindle;
using tg_input_test::InputGrid;

namespace {

// The largest position of the 10,000-item grid: 2000 rows of pitch 80 less the last gap and the
// view along (400 - 8 - 8).
constexpr double kMoMax = 2000 * 80 - 10 - 384.0;

// A vertical flick: press at y0, a move to y0 - 20 (classified as a scroll) and a last move of
// `last` pixels upward in `dt` seconds, released `hold` seconds later.
void MoFlick(InputGrid &f, double y0, double last, double dt, double hold = 0.005) {
  f.Down(250, y0);
  f.Move(250, y0 - 20, 0.01);
  f.Move(250, y0 - 20 - last, dt);
  f.Up(250, y0 - 20 - last, hold);
}

TEST(TGMotion, FlickStopsAtTheAllowanceAndRebounds) {
  InputGrid f(10000);
  ASSERT_NE(f.presenter, nullptr);
  ASSERT_EQ(f.grid->GetMaxScrollValue(), kMoMax);
  EXPECT_EQ(f.presenter->GetOverScrollValue(), 70);  // min(180, max(0, 1 x 70))
  f.grid->ScrollTo(kMoMax - 600);
  // The last move: 80 px in 10 ms = 8000 px/s, limited to 70 x 30 = 2100 px/s; with -2000 px/s²
  // the natural travel 2100² / 4000 = 1102.5 passes M + 70 from M - 620.
  MoFlick(f, 300, 80, 0.01);
  EXPECT_TRUE(f.presenter->ScrollAnimationTimerOn);
  EXPECT_DOUBLE_EQ(std::fabs(f.presenter->ScrollAnimVelocity), 2100);
  double start = kMoMax - 600 + 100, r = kMoMax + 70 - start;
  // The time the motion reaches M + 70: r = 2100 t - 1000 t².
  double t_stop = (2100 - std::sqrt(2100.0 * 2100 - 4000 * r)) / 2000;
  EXPECT_NEAR(f.presenter->ScrollAnimDuration, t_stop, 1e-9);
  double peak = -1e9, peak_time = 0, t0 = f.clock.Now();
  while (f.presenter->ScrollAnimationTimerOn && f.clock.Now() - t0 < 3) {
    f.clock.TickBy();
    if (f.grid->GetScrollPosition() > peak) {
      peak = f.grid->GetScrollPosition();
      peak_time = f.clock.Now();
    }
  }
  EXPECT_EQ(peak, kMoMax + 70);
  EXPECT_EQ(f.grid->GetScrollPosition(), kMoMax);
  EXPECT_LE(f.clock.Now() - peak_time, 0.5 + 0.008);
  EXPECT_EQ(f.log.Count(kEventTemplateScrollStopped), 1);
}

TEST(TGMotion, PageModeFlickEndsOnTheNextPage) {
  InputGrid f(10000, "PageMode=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  double page = f.grid->GetRoundValue(2);
  ASSERT_GT(page, 0);
  struct Row {
    double from, last;  // start position, last move upward (negative: downward)
    double want;
  };
  for (const Row &row : {Row{0, 8, page}, Row{page * 3, 40, page * 4}, Row{page * 3, -8, page * 2}}) {
    f.grid->ScrollTo(row.from);
    ASSERT_EQ(f.grid->GetScrollPosition(), row.from);
    if (row.last > 0) MoFlick(f, 300, row.last, 0.01);
    else {
      f.Down(250, 100);
      f.Move(250, 120, 0.01);
      f.Move(250, 120 - row.last, 0.01);
      f.Up(250, 120 - row.last, 0.005);
    }
    f.RunToRest();
    EXPECT_EQ(f.grid->GetScrollPosition(), row.want) << row.from << " " << row.last;
  }
}

TEST(TGMotion, DragResistancePastEitherEnd) {
  InputGrid f(10000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetMaxOverScrollValue(50);  // o = 50, k = 600 / 50 = 12 kept to 10
  struct Row {
    double from, drag;  // drag > 0: the pointer moves up (toward larger positions)
    double want;
  };
  // u = 25: M + 25 + 25 x 25 / 50 = M + 37.5; u >= 50: exactly the allowance.
  const Row rows[] = {{kMoMax, 250, kMoMax + 37}, {kMoMax, 500, kMoMax + 50}, {kMoMax, 900, kMoMax + 50},
                      {kMoMax - 100, 100, kMoMax}, {0, -250, -37},           {0, -600, -50},
                      {300, 200, 500}};
  for (const Row &row : rows) {
    f.grid->ScrollTo(row.from);
    f.Down(250, 200);
    f.Move(250, 200 - row.drag, 0.3);
    EXPECT_EQ(f.grid->GetScrollPosition(), row.want) << row.from << " " << row.drag;
    f.Up(250, 200 - row.drag, 0.3);  // no flick: rebound when past an end
    f.RunToRest();
  }
  EXPECT_EQ(f.grid->GetScrollPosition(), 500);
}

TEST(TGMotion, FlickVelocityFromTheLastMove) {
  InputGrid f(10000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->ScrollTo(1000);
  MoFlick(f, 300, 10, 0.01);  // 10 px in 10 ms: 1000 px/s, under the limit
  EXPECT_NEAR(f.presenter->ScrollAnimVelocity, 1000, 1e-6);
  EXPECT_NEAR(f.presenter->ScrollAnimDuration, 0.5, 1e-9);  // 1000 / 2000
  f.RunToRest();
  // 1030 + 1000 x 0.5 - 1000 x 0.25 = 1280.
  EXPECT_EQ(f.grid->GetScrollPosition(), 1280);
}

TEST(TGMotion, ReleaseWithoutAFlick) {
  InputGrid f(10000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->ScrollTo(1000);
  MoFlick(f, 300, 40, 0.01, 0.25);  // released 0.25 s after the last move
  EXPECT_FALSE(f.presenter->ScrollAnimationTimerOn);
  EXPECT_EQ(f.grid->GetScrollPosition(), 1060);
  MoFlick(f, 300, 5, 0.01);  // a last move of 5 px
  EXPECT_FALSE(f.presenter->ScrollAnimationTimerOn);
  EXPECT_EQ(f.grid->GetScrollPosition(), 1085);
}

TEST(TGMotion, WheelNotchesAccelerateAndReverse) {
  InputGrid f(10000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->ScrollTo(5000);
  TGContentPresenter *p = f.presenter;
  const double single = 2 * 70 / 0.6;  // step 70 over 0.6 s
  p->WheelScroll(-1);
  EXPECT_NEAR(p->ScrollAnimVelocity, single, 1e-9);
  f.clock.RunFor(0.1);
  double v_now = p->ScrollAnimVelocity;
  p->WheelScroll(-1);  // same direction while running: |v| + single x 0.4
  EXPECT_NEAR(p->ScrollAnimVelocity, v_now + single * 0.4, 1e-9);
  f.clock.RunFor(0.1);
  p->WheelScroll(1);  // reversed: the single-step speed toward the start
  EXPECT_NEAR(p->ScrollAnimVelocity, -single, 1e-9);
  f.RunToRest();
  // One notch from rest covers exactly one step.
  double before = f.grid->GetScrollPosition();
  p->WheelScroll(1);
  EXPECT_NEAR(f.RunToRest(), 0.6, 0.01);
  EXPECT_EQ(f.grid->GetScrollPosition(), before - 70);
}

TEST(TGMotion, IdleRoundingToItems) {
  InputGrid f(10000, "RoundItemPosition=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  f.grid->ScrollTo(130);
  EXPECT_EQ(f.grid->GetScrollPosition(), 160);  // the nearest item boundary
  // A slow drag to 160 + 50 = 210 then a release without flick rounds to 240 in min(0.3, 0.23) s.
  f.Down(250, 300);
  f.Move(250, 250, 0.3);
  EXPECT_EQ(f.grid->GetScrollPosition(), 210);
  f.Up(250, 250, 0.3);
  EXPECT_NEAR(f.RunToRest(), 0.23, 0.01);
  EXPECT_EQ(f.grid->GetScrollPosition(), 240);
  // A wheel notch while rounding ends on a boundary too.
  f.presenter->WheelScroll(-1);
  f.RunToRest();
  EXPECT_EQ(std::fmod(f.grid->GetScrollPosition(), 80), 0);
}

TEST(TGMotion, FlickWithoutSpeedEnds) {
  InputGrid f(10000, "RoundItemPosition=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetScrollSpeed(0);
  EXPECT_EQ(f.grid->GetScrollSpeed(), 0);
  f.grid->ScrollTo(800);
  MoFlick(f, 300, 30, 0.01);  // dragged to 850, no speed
  f.RunToRest(2);
  EXPECT_FALSE(f.presenter->ScrollAnimationTimerOn);
  EXPECT_EQ(f.grid->GetScrollPosition(), 880);
}

TEST(TGMotion, AnimatedScrollByOnTheClock) {
  InputGrid f(10000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->AnimationScrollBy(400);  // T = min(0.6, 0.6)
  f.clock.RunFor(0.3);
  // Half the time: a/2 t² + v t with a = -800 / 0.36, v = 800 / 0.6.
  double a = -2 * 400 / 0.36, v = 2 * 400 / 0.6, t = f.clock.GetTickCount() * 0.008;
  EXPECT_EQ(f.grid->GetScrollPosition(), std::trunc(a / 2 * t * t + v * t + 0.5));
  f.RunToRest();
  EXPECT_EQ(f.grid->GetScrollPosition(), 400);
  // A second call during a motion aims at the position reached plus the distance.
  f.grid->AnimationScrollBy(100);
  f.clock.RunFor(0.1);
  double at = f.grid->GetScrollPosition();
  EXPECT_GT(at, 400);
  EXPECT_LT(at, 500);
  f.grid->AnimationScrollBy(100);
  f.RunToRest();
  EXPECT_EQ(f.grid->GetScrollPosition(), at + 100);
}

}  // namespace
