// The multi-template grid's "3DWall" display mode: the eased scroll toward a target held to 150
// past the ends, the tilt of "PT" and its straightening, the largest tilt from "ST", the zoom
// tick and the timers' end with the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DTimeBase, 400.0 / 600);  // inside its 0.5 to 1 s bounds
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

// A wheel notch zooms the wall 0.2 a step from the scale (or from the running target), within
// 0.25 .. 2.0, in every wheel mode but 4; it leaves the item size alone.
TEST(MtgWallMode, TheWheelZoomsTheWall) {
  WallGrid w;
  ASSERT_NE(w.st, nullptr);
  auto wheel = [&](double delta) {
    MouseWheelEventArgs args(0x20008, w.presenter, DPOINT{250, 200}, 0xFFFFFFFFu, 0, delta, 0);
    w.presenter->OnMouseWheel(&args);
    EXPECT_TRUE(args.GetHandled());
  };
  const struct {
    uint32_t mode;
    double scale;
    std::vector<double> deltas;
    double want;
  } rows[] = {
      {0, 1.0, {1}, 1.2},     {0, 1.0, {1, 1}, 1.4},  {1, 1.0, {-1}, 0.8},   {2, 1.9, {1}, 2.0},
      {3, 0.3, {-1}, 0.25},   {0, 0.5, {1, -1, -1}, 0.3}, {4, 1.0, {1}, -1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " at " << r.scale);
    w.presenter->Remove3DWallZoomAnimationTimer();
    w.st->SetScaleX(r.scale);
    w.st->SetScaleY(r.scale);
    w.presenter->ZoomTarget = -1;
    w.presenter->ZoomDuration = 0;
    w.grid->SetValue(kPropMtgMouseWheelMode, VT_Dword, &r.mode);
    for (double d : r.deltas) wheel(d);
    EXPECT_NEAR(w.presenter->ZoomTarget, r.want, 1e-12);
    EXPECT_EQ(w.presenter->IsZoomTimerOn(), r.mode != 4);
    if (r.mode != 4) {
      EXPECT_EQ(w.presenter->ZoomDuration, 1.0);
      EXPECT_EQ(w.presenter->ZoomLastTick, w.clock.Now());
    }
    EXPECT_EQ(w.grid->_GetItemWidth(), 90);
  }
  // A wheel over the grid itself reaches the presenter too; in the normal display it does not.
  for (uint32_t display : {1u, 0u}) {
    SCOPED_TRACE(display);
    w.presenter->Remove3DWallZoomAnimationTimer();
    w.presenter->ZoomTarget = -1;
    w.grid->SetValue(kPropMtgDisplayMode, VT_Dword, &display);
    uint32_t zero = 0;
    w.grid->SetValue(kPropMtgMouseWheelMode, VT_Dword, &zero);
    w.st->SetScaleX(1.0);
    MouseWheelEventArgs args(0x20008, w.grid, DPOINT{250, 200}, 0xFFFFFFFFu, 0, 1, 0);
    w.grid->OnMouseWheel(&args);
    EXPECT_EQ(w.presenter->ZoomTarget, display == 1 ? 1.2 : -1);
  }
  uint32_t wall_mode = 1;
  w.grid->SetValue(kPropMtgDisplayMode, VT_Dword, &wall_mode);
  // Zooming in eases the scale to the target.
  w.presenter->Remove3DWallZoomAnimationTimer();
  uint32_t zero = 0;
  w.grid->SetValue(kPropMtgMouseWheelMode, VT_Dword, &zero);
  w.st->SetScaleX(1.0);
  w.st->SetScaleY(1.0);
  wheel(1);
  w.clock.RunFor(2.0);
  EXPECT_DOUBLE_EQ(w.st->GetScaleX(), 1.2);
  EXPECT_FALSE(w.presenter->IsZoomTimerOn());
}

// The band of the wall follows the zoom: at scale s the view of 400 shows data 0 .. 400 / s,
// but never more than 4 views; tilted it shows more than flat.
TEST(MtgWallMode, TheVisibleBandFollowsTheZoomAndTilt) {
  WallGrid w;
  ASSERT_TRUE(w.st && w.pt);
  auto same = [](MultiTemplateGridIndex a, MultiTemplateGridIndex b) { return a.group == b.group && a.item == b.item; };
  const struct {
    double scale, end;
  } rows[] = {{1.0, 400}, {0.5, 800}, {0.25, 1600}, {0.1, 1600}, {2.0, 200}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.scale);
    w.st->SetScaleX(r.scale);
    w.st->SetScaleY(r.scale);
    w.stage.Settle();
    MultiTemplateGridIndex f, l, wf, wl;
    w.presenter->CalcVisible(&f, &l);
    w.presenter->CalcVisible(0, r.end, &wf, &wl);
    EXPECT_TRUE(same(f, wf)) << f.group << "," << f.item << " not " << wf.group << "," << wf.item;
    EXPECT_TRUE(same(l, wl)) << l.group << "," << l.item << " not " << wl.group << "," << wl.item;
  }
  // At half size the second group's first rows have elements after the arrange.
  w.st->SetScaleX(0.5);
  w.st->SetScaleY(0.5);
  w.stage.Settle();
  Element *e = w.grid->RetainElementByIndex({1, 5});
  EXPECT_NE(e, nullptr);
  if (e) e->Release();
  // Tilted, the band's ends are the view's corners (0, 0) and (0, 400) mapped back through the
  // tilt: found here by solving the final matrix for the data point that lands on each corner.
  const double angles[] = {-40, 40, -70};
  for (double angle : angles) {
    SCOPED_TRACE(angle);
    w.pt->SetAngle(angle);
    w.stage.Settle();
    QuiMatrix m;
    ASSERT_TRUE(w.presenter->GetFinalRenderMatrix(m));
    // The point whose image is window point (u, v): the two linear equations of the projective
    // map solved by Cramer's rule, checked by mapping it forward again.
    const double ox = w.presenter->GetActualX(), oy = w.presenter->GetActualY();
    auto back = [&](double v) {
      double u = ox;
      v += oy;
      double a1 = m.m11 - u * m.m13, b1 = m.m21 - u * m.m23, c1 = u * m.m33 - m.m31;
      double a2 = m.m12 - v * m.m13, b2 = m.m22 - v * m.m23, c2 = v * m.m33 - m.m32;
      double det = a1 * b2 - a2 * b1;
      DPOINT p{(c1 * b2 - c2 * b1) / det, (a1 * c2 - a2 * c1) / det};
      DPOINT q = p;
      m.TransformPoint(q);
      EXPECT_NEAR(q.x, u, 1e-6);
      EXPECT_NEAR(q.y, v, 1e-6);
      return p.y - oy;
    };
    double top = back(0), bottom = back(400);
    if (top < -1600 || top > 400) top = -1600;
    if (bottom > 1600 || bottom < 0) bottom = 1600;
    MultiTemplateGridIndex f, l, wf, wl;
    w.presenter->CalcVisible(&f, &l);
    w.presenter->CalcVisible(top, bottom, &wf, &wl);
    EXPECT_TRUE(same(f, wf)) << f.group << "," << f.item << " not " << wf.group << "," << wf.item << " from " << top;
    EXPECT_TRUE(same(l, wl)) << l.group << "," << l.item << " not " << wl.group << "," << wl.item << " to " << bottom;
  }
}

// Laid out sideways the band runs along x: at scale s the view of 500 shows 0 .. 500 / s, at
// most 4 views.
TEST(MtgWallMode, TheSidewaysBandFollowsTheZoom) {
  WallGrid w;
  ASSERT_TRUE(w.st && w.pt);
  w.grid->SetDirection(1);
  w.stage.Settle();
  auto same = [](MultiTemplateGridIndex a, MultiTemplateGridIndex b) { return a.group == b.group && a.item == b.item; };
  const struct {
    double scale, end;
  } rows[] = {{1.0, 500}, {0.5, 1000}, {0.2, 2000}, {0.1, 2000}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.scale);
    w.st->SetScaleX(r.scale);
    w.st->SetScaleY(r.scale);
    w.stage.Settle();
    MultiTemplateGridIndex f, l, wf, wl;
    w.presenter->CalcVisible(&f, &l);
    w.presenter->CalcVisible(0, r.end, &wf, &wl);
    EXPECT_TRUE(same(f, wf)) << f.group << "," << f.item << " not " << wf.group << "," << wf.item;
    EXPECT_TRUE(same(l, wl)) << l.group << "," << l.item << " not " << wl.group << "," << wl.item;
  }
}

// The tilt the wall takes for a step of `r`, and the largest tilt at scale `s`: written out here.
double TiltOf(double r) { return std::atan2(r, 300) * -180 / 3.1415926; }
double LargestTilt(double s) { return (s - 0.25) * 30 / 1.75 + 50; }

void SendTouch(Element *to, void (Element::*handler)(EventArgs *), uint32_t code, quindle_harness::FakeClock &clock,
               double x, double y, double dt) {
  clock.Advance(dt);
  TouchEventArgs args(code, to, DPOINT{x, y}, 0xFFFFFFFFu, clock.Now() * 1000);
  (to->*handler)(&args);
  EXPECT_TRUE(args.GetHandled());
}

// A finger on the wall drives the scroll target 1.8 units a unit moved, less when zoomed in, and
// tilts the wall toward the drag; the target builds on the running one, the tilt turns back from
// where the wall stands when the finger turns.
TEST(MtgWallMode, ATouchDragScrollsAndTiltsTheWall) {
  WallGrid w;
  ASSERT_TRUE(w.st && w.pt);
  auto touch = [&](void (Element::*h)(EventArgs *), uint32_t code, double y, double dt = 0.01) {
    SendTouch(w.presenter, h, code, w.clock, 250, y, dt);
  };
  touch(&Element::OnTouchDown, 0x20000, 300, 0);
  EXPECT_EQ(w.presenter->TouchPhase, 0);
  // Five units already scroll: there is no deciding in this mode.
  touch(&Element::OnTouchMove, 0x20002, 295);
  double first = w.clock.Now();
  EXPECT_EQ(w.presenter->TouchPhase, 1);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DScrollTarget, 9);
  EXPECT_EQ(w.presenter->Wall3DTimeBase, 0.5);
  EXPECT_TRUE(w.presenter->IsScrollAnimating());
  EXPECT_EQ(w.presenter->ScrollStartTime, first);
  EXPECT_EQ(w.presenter->RotateRate, 0.6);
  EXPECT_EQ(w.presenter->RotateMode, 1u);
  EXPECT_NEAR(w.presenter->TargetAngle, TiltOf(5), 1e-12);
  EXPECT_TRUE(w.presenter->IsRotateTimerOn());
  EXPECT_EQ(w.presenter->RotateLastTick, first);
  // While both run, the next step adds to the targets; the start times stay.
  touch(&Element::OnTouchMove, 0x20002, 95);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DScrollTarget, 369);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DTimeBase, 369.0 / 600);
  EXPECT_NEAR(w.presenter->TargetAngle, TiltOf(5) + TiltOf(200), 1e-12);
  EXPECT_EQ(w.presenter->ScrollStartTime, first);
  EXPECT_EQ(w.presenter->RotateLastTick, first);
  // One tick 0.06 s after the first move eases both.
  w.clock.TickBy(0.05);
  double u = 0.06 / (369.0 / 600), pos = 369 * (1 - std::pow(2.0, -4 * u)) / 0.9375;
  EXPECT_NEAR(w.Pos(), pos, 1e-9);
  double target = TiltOf(5) + TiltOf(200);
  double angle = target * (1 - std::pow(2.0, -0.6 * (0.06 / (0.6 * 0.25)))) / 0.8105354291862003;
  EXPECT_NEAR(w.pt->GetAngle(), angle, 1e-9);
  // A move across the axis is a step of 0: both targets stay.
  SendTouch(w.presenter, &Element::OnTouchMove, 0x20002, w.clock, 280, 95, 0.01);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DScrollTarget, 369);
  EXPECT_NEAR(w.presenter->TargetAngle, target, 1e-12);
  // The finger turns: the target comes back, the tilt turns from the wall's angle, not the target.
  SendTouch(w.presenter, &Element::OnTouchMove, 0x20002, w.clock, 280, 98, 0.01);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DScrollTarget, 369 - 5.4);
  EXPECT_NEAR(w.presenter->TargetAngle, angle + TiltOf(-3), 1e-9);
  SendTouch(w.presenter, &Element::OnTouchMove, 0x20002, w.clock, 280, 138, 0.01);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DScrollTarget, 369 - 5.4 - 72);
  EXPECT_NEAR(w.presenter->TargetAngle, angle + TiltOf(-3) + TiltOf(-40), 1e-9);
  // Letting go ends nothing: the wall glides on toward the target and straightens; once flat it
  // stops where it is.
  touch(&Element::OnTouchUp, 0x20001, 138);
  EXPECT_EQ(w.presenter->TouchPhase, -1);
  EXPECT_TRUE(w.presenter->IsScrollAnimating());
  w.clock.RunFor(6.0);
  EXPECT_GT(w.Pos(), 250);
  EXPECT_LE(w.Pos(), 369 - 5.4 - 72);
  EXPECT_EQ(w.pt->GetAngle(), 0);
  EXPECT_FALSE(w.presenter->IsScrollAnimating());
  EXPECT_FALSE(w.presenter->IsRotateTimerOn());
}

// One drag step from rest: the target held to 150 past the ends, the glide time to 0.5 .. 3 s,
// the step shortened by the fourth root of the zoom, the tilt added to the wall's angle and held
// to the largest tilt. The steps are window units, also while the wall is tilted.
TEST(MtgWallMode, ADragStepFromRest) {
  WallGrid w;
  ASSERT_TRUE(w.st && w.pt);
  double max = w.presenter->GetMaxScrollValue();
  ASSERT_GT(max, 3000);
  ASSERT_LT(max + 150, 3000 * 1.8 / std::pow(0.25, 0.25));
  const struct {
    double scale, angle, from, r, target, time_base, tilt;
  } rows[] = {
      {1, 0, 0, -200, -150, 0.5, TiltOf(-200)},
      {1, 0, 100, 1000, 1900, 3.0, -LargestTilt(1)},
      {1, 0, 0, 1500, 2700, 3.0, -LargestTilt(1)},
      {1, 0, 0, 50, 90, 0.5, TiltOf(50)},
      {1, 0, max - 10, 200, max + 150, 0.5, TiltOf(200)},
      {2, 0, 0, 500, 900 / std::pow(2.0, 0.25), 900 / std::pow(2.0, 0.25) / 600, TiltOf(500)},
      {0.25, 0, 0, 3000, max + 150, 3.0, -50},  // 3000 x 1.8 / 0.25^0.25 = 7637 steps past the end
      {1, -40, 0, 100, 180, 0.5, -40 + TiltOf(100)},
      {1, -40, 0, 400, 720, 1.2, -LargestTilt(1)},
      {0, 0, 0, 100, 180, 0.5, TiltOf(100)},  // a collapsed zoom leaves the step as it is
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << "scale " << row.scale << " angle " << row.angle << " r " << row.r);
    w.presenter->StopScrollAndRotateAnimation();
    w.presenter->Remove3DWallResetRotateAnimationTimer();
    w.st->SetScaleX(row.scale);
    w.st->SetScaleY(row.scale);
    w.pt->SetAngle(row.angle);
    w.grid->SetScrollPosition(row.from, true, true, false);
    w.stage.Settle();
    SendTouch(w.presenter, &Element::OnTouchDown, 0x20000, w.clock, 250, 200, 0.01);
    SendTouch(w.presenter, &Element::OnTouchMove, 0x20002, w.clock, 250, 200 - row.r, 0.01);
    EXPECT_NEAR(w.presenter->Wall3DScrollTarget, row.target, 1e-9);
    EXPECT_NEAR(w.presenter->Wall3DTimeBase, row.time_base, 1e-12);
    EXPECT_NEAR(w.presenter->TargetAngle, row.tilt, 1e-9);
    EXPECT_EQ(w.presenter->RotateLastTick, w.clock.Now());
    SendTouch(w.presenter, &Element::OnTouchUp, 0x20001, w.clock, 250, 200 - row.r, 0.01);
  }
  // Laid out sideways the step runs along x.
  w.presenter->StopScrollAndRotateAnimation();
  w.pt->SetAngle(0);
  w.st->SetScaleX(1);
  w.st->SetScaleY(1);
  w.grid->SetDirection(1);
  w.grid->SetScrollPosition(0, true, true, false);
  w.stage.Settle();
  SendTouch(w.presenter, &Element::OnTouchDown, 0x20000, w.clock, 300, 200, 0.01);
  SendTouch(w.presenter, &Element::OnTouchMove, 0x20002, w.clock, 250, 100, 0.01);
  EXPECT_DOUBLE_EQ(w.presenter->Wall3DScrollTarget, 90);
  EXPECT_NEAR(w.presenter->TargetAngle, TiltOf(50), 1e-12);
}

// Touches on the grid itself go to the presenter in the wall, which the grid takes; in the
// normal display the grid leaves them.
TEST(MtgWallMode, TouchesOnTheGridReachTheWall) {
  for (uint32_t display : {1u, 0u}) {
    SCOPED_TRACE(display);
    WallGrid w;
    ASSERT_NE(w.presenter, nullptr);
    w.grid->SetValue(kPropMtgDisplayMode, VT_Dword, &display);
    QueryTouchStatusEventArgs query(0x20012, w.grid, DPOINT{250, 200}, 0xFFFFFFFFu, 0);
    w.grid->OnQueryTouchStatus(&query);
    EXPECT_EQ(query.GetHandled() != 0, display == 1);
    auto touch = [&](void (Element::*h)(EventArgs *), uint32_t code, double y) {
      w.clock.Advance(0.01);
      TouchEventArgs args(code, w.grid, DPOINT{250, y}, 0xFFFFFFFFu, w.clock.Now() * 1000);
      (w.grid->*h)(&args);
      EXPECT_EQ(args.GetHandled() != 0, display == 1) << code;
    };
    touch(&Element::OnTouchDown, 0x20000, 300);
    EXPECT_EQ(w.presenter->TouchPhase, display == 1 ? 0 : -1);
    touch(&Element::OnTouchMove, 0x20002, 250);
    EXPECT_EQ(w.presenter->Wall3DScrollTarget, display == 1 ? 90 : 0);
    touch(&Element::OnTouchUp, 0x20001, 250);
    EXPECT_EQ(w.presenter->TouchPhase, -1);
  }
}

}  // namespace mtg_wall_test
