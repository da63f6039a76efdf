// The multi-template grid's "3DWall" display mode: the eased scroll toward a target held to 150
// past the ends, the tilt of "PT" and its straightening, the largest tilt from "ST", the zoom
// tick and the timers' end with the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "item_views_test_util.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/QuiTransform.h"
#include "quindle/ScrollBar.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

namespace mtg_wall_test {

using namespace PubQuindle;

// 10 groups of 40 items, 90 x 70 on pitches of 100 and 80 in a 500 x 400 grid: 5 columns, a
// group 30 + 8 x 80 = 670 long.
const char *const kWallGridMarkup = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_WItem"><Panel BkColor="#FF808080" HitTestVisible="True"/></DataTemplate>
    <ControlTemplate Key="Tpl_WGrid">
      <OverlayPanel><MTGContentPresenter id="Pres">
        <MTGContentPresenter.RenderTransform>
          <TransformGroup><ScaleTransform id="ST" ScaleX="1" ScaleY="1"/><PerspectiveTransform id="PT"/></TransformGroup>
        </MTGContentPresenter.RenderTransform></MTGContentPresenter>
        <ScrollBar id="WBar" Width="10" HorizontalAlignment="Tail" LayoutMethod="Vertical"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="Grid" Width="500" Height="400" Template="Tpl_WGrid" ItemTemplate="Tpl_WItem"
      ItemWidth="90" ItemHeight="70" ItemHSpace="10" ItemVSpace="10" TitleBarSize="30" DisplayMode="3DWall"
      ScrollBar="WBar"/>
</Panel>)";

struct WallGrid {
  WallGrid() : array(std::vector<long>(10, 40)) {
    if (!stage.LoadMarkup(kWallGridMarkup)) return;
    grid = dynamic_cast<MultiTemplateGrid *>(stage.Find("Grid"));
    if (!grid) return;
    grid->RetainSetDataArray(&array);
    stage.Settle();
    presenter = grid->GetPresenter();
    if (!presenter) return;
    st = dynamic_cast<QuiScaleTransform *>(presenter->RetainFindName("ST"));
    pt = dynamic_cast<QuiPerspectiveTransform *>(presenter->RetainFindName("PT"));
  }
  ~WallGrid() {
    QuiReleaseClear(st);
    QuiReleaseClear(pt);
    if (grid) grid->RetainSetDataArray(nullptr);
  }
  double Pos() const { return grid->GetScrollPosition(); }
  quindle_harness::FakeClock clock{100.0};
  item_views_test::CountGroups array;
  quindle_harness::Stage stage{500, 400};
  MultiTemplateGrid *grid = nullptr;
  MTGContentPresenter *presenter = nullptr;
  QuiScaleTransform *st = nullptr;
  QuiPerspectiveTransform *pt = nullptr;
};

TEST(MtgWallMode, TargetHeldTo150PastEitherEndWithoutRebound) {
  WallGrid w;
  ASSERT_NE(w.presenter, nullptr);
  ASSERT_EQ(w.grid->GetDisplayMode(), 1u);
  double max = w.presenter->GetMaxScrollValue();
  ASSERT_GT(max, 1000);
  const struct {
    double from, by, want;
  } rows[] = {{0, -500, -150}, {0, -100, -100}, {max, 1000, max + 150}, {max - 50, 120, max + 70}};
  for (const auto &row : rows) {
    w.presenter->StopScrollAndRotateAnimation();
    w.grid->SetScrollPosition(row.from, true, true, false);
    w.presenter->CurTime = w.clock.Now();  // the touch that scrolled
    w.presenter->AnimationScrollBy(row.by);
    EXPECT_EQ(w.presenter->Wall3DScrollTarget, row.want);
    w.clock.RunFor(5.0);
    EXPECT_EQ(w.Pos(), row.want) << row.from << " by " << row.by;
    EXPECT_FALSE(w.presenter->IsScrollAnimating());
    w.clock.RunFor(1.0);
    EXPECT_EQ(w.Pos(), row.want);  // no rebound in this mode
  }
}

TEST(MtgWallMode, ScrollTickEasesByTheTimeSinceTheLastTick) {
  WallGrid w;
  ASSERT_NE(w.presenter, nullptr);
  double t0 = w.clock.Now();
  w.presenter->AnimationScrollBy(900);  // time base 900 / 600 = 1.5, held to 1.0
  EXPECT_EQ(w.presenter->Wall3DTimeBase, 1.0);
  double pos = 0;
  for (double dt : {0.008, 0.05, 0.2}) {
    t0 += dt;
    w.clock.Tick(t0);
    double r = 900 - pos;
    pos += r * (1 - std::pow(2.0, -4 * dt)) / 0.9375;
    EXPECT_NEAR(w.Pos(), pos, 1e-9) << dt;
  }
  // A whole time base since the last tick reaches the target at once.
  t0 += 1.0;
  w.clock.Tick(t0);
  EXPECT_NEAR(w.Pos(), 900, 1e-9);
}

TEST(MtgWallMode, TiltOfAScrollAndTheLargestTilt) {
  WallGrid w;
  ASSERT_NE(w.pt, nullptr);
  ASSERT_NE(w.st, nullptr);
  EXPECT_NEAR(w.presenter->GetMaxRotateAngle(), 62.85714285714286, 1e-12);
  w.presenter->AnimationScrollBy(300);
  EXPECT_NEAR(w.presenter->TargetAngle, -45.0000008, 1e-7);
  EXPECT_EQ(w.presenter->RotateMode, 1u);
  EXPECT_TRUE(w.presenter->IsRotateTimerOn());
  // The rotate tick: w = s / (0.5 x 0.25), capped at 4.
  double t = w.clock.Now() + 0.05;
  w.clock.Tick(t);
  double f = (1 - std::pow(2.0, -0.6 * (0.05 / 0.125))) / (1 - std::pow(2.0, -2.4));
  EXPECT_NEAR(w.pt->GetAngle(), -45.0000008 * f, 1e-6);
  const struct {
    double scale, want;
  } rows[] = {{2.0, 80.0}, {0.25, 50.0}, {1.0, 62.85714285714286}};
  for (const auto &row : rows) {
    w.st->SetScaleX(row.scale);
    EXPECT_NEAR(w.presenter->GetMaxRotateAngle(), row.want, 1e-9) << row.scale;
  }
  // At the smallest scale a large scroll is held to the largest tilt there.
  w.st->SetScaleX(0.25);
  w.presenter->StopScrollAndRotateAnimation();
  w.presenter->AnimationScrollBy(3000);
  EXPECT_NEAR(w.presenter->TargetAngle, -50.0, 1e-9);
}

TEST(MtgWallMode, StraightensAtTwentyDegreesASecondHalfASecondAfterTheLastTouch) {
  WallGrid w;
  ASSERT_NE(w.pt, nullptr);
  w.presenter->CurTime = w.clock.Now();
  w.presenter->AnimationScrollBy(150);  // within 200 of the target at once
  w.clock.TickBy();
  EXPECT_TRUE(w.presenter->IsResetRotateTimerOn());
  // Until 0.5 s after the touch the tilt eases toward its target.
  w.clock.RunFor(0.45);
  EXPECT_EQ(w.presenter->RotateMode, 1u);
  double tilted = w.pt->GetAngle();
  EXPECT_LT(tilted, -20);
  w.clock.Set(w.presenter->CurTime + 0.5);
  w.clock.TickBy(0.002);
  EXPECT_EQ(w.presenter->RotateMode, 2u);
  EXPECT_EQ(w.presenter->TargetAngle, 0);
  EXPECT_FALSE(w.presenter->IsResetRotateTimerOn());
  double a0 = w.pt->GetAngle();
  w.clock.TickBy(0.1);
  EXPECT_NEAR(w.pt->GetAngle() - a0, 2.0, 1e-9);
  w.clock.RunFor(3.0);
  EXPECT_EQ(w.pt->GetAngle(), 0);
  EXPECT_FALSE(w.presenter->IsRotateTimerOn());
  EXPECT_FALSE(w.presenter->IsScrollAnimating());
}

TEST(MtgWallMode, ScrollBarMovesTheWallAndZoomEases) {
  WallGrid w;
  ASSERT_NE(w.pt, nullptr);
  auto *bar = dynamic_cast<ScrollBar *>(w.stage.Find("WBar"));
  ASSERT_NE(bar, nullptr);
  ScrollEventArgs move(kEventScroll, bar, kScrollThumbMove, 400.7);
  bar->RouteEvent(&move);
  EXPECT_EQ(w.presenter->Wall3DScrollTarget, 400);
  EXPECT_FALSE(w.presenter->BarFollowsAnimation);
  EXPECT_NEAR(w.presenter->TargetAngle, std::atan2(400, 300) * -180 / 3.1415926, 1e-9);
  w.clock.RunFor(2.0);
  EXPECT_EQ(w.Pos(), 400);
  // Zoom: each tick covers a share of the distance growing with the time since the last one.
  w.presenter->ZoomTarget = 2.0;
  w.presenter->ZoomDuration = 0.4;
  w.presenter->ZoomLastTick = w.clock.Now();
  w.presenter->Set3DWallZoomAnimationTimer();
  w.clock.TickBy(0.05);
  double f = (1 - std::pow(2.0, -2 * (0.05 / 0.2))) / 0.9375;
  EXPECT_NEAR(w.st->GetScaleX(), 1 + f, 1e-9);
  EXPECT_NEAR(w.st->GetScaleY(), 1 + f, 1e-9);
  w.clock.RunFor(1.0);
  EXPECT_EQ(w.st->GetScaleX(), 2.0);
  EXPECT_FALSE(w.presenter->IsZoomTimerOn());
}

TEST(MtgWallMode, TheGridTakesItsTimersWithIt) {
  WallGrid w;
  ASSERT_NE(w.pt, nullptr);
  w.presenter->CurTime = w.clock.Now();
  w.presenter->AnimationScrollBy(150);
  w.presenter->ZoomTarget = 2.0;
  w.presenter->ZoomLastTick = w.clock.Now();
  w.presenter->Set3DWallZoomAnimationTimer();
  w.clock.TickBy();
  EXPECT_EQ(w.stage.app->GetTimerCount(), 4u);
  w.grid->RetainSetDataArray(nullptr);
  w.grid->AddRef();
  w.stage.Root()->RemoveChild(w.grid);
  w.grid->Destroy();
  w.grid = nullptr;
  EXPECT_EQ(w.stage.app->GetTimerCount(), 0u);
  w.clock.RunFor(0.1);
}

}  // namespace mtg_wall_test
