// The multi-template grid's "3DWall" display mode: the scroll eases toward a target up to 150
// past either end, the "PT" perspective transform tilts toward the scroll and straightens
// afterwards, and the "ST" scale transform eases to its zoom target.
#include <algorithm>
#include <cmath>

#include "mtg_anim_util.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/QuiTransform.h"

namespace PubQuindle {

namespace {
constexpr double kWallPi = 3.1415926;
constexpr double kWallOverEnd = 150;

template <class T>
T *RetainNamed(const Element *e, const char *name) {
  // The look-up hands back a reference. It passes to the caller on a match and is dropped here
  // when the object has another type, so a non-null result needs one Release.
  DependencyObject *found = e->RetainFindName(name);
  auto *t = dynamic_cast<T *>(found);
  if (!t && found) found->Release();
  return t;
}

// Starts the scroll from `pos` easing toward `target`, held to the over-scroll margins, over a time
// that grows with the distance up to `longest` seconds. Returns the "PT" transform with a
// reference, its tilt switched on easing at `rate`, when the presenter has one.
QuiPerspectiveTransform *StartWallGlide(MTGContentPresenter *p, double target, double now, double pos,
                                        double longest = 1.0, double rate = 0.5) {
  // A running scroll keeps the time of its last tick, so a new target does not lose the time
  // passed since then; an idle one starts counting from now.
  if (!p->IsScrollAnimating()) p->ScrollStartTime = now;
  p->Wall3DScrollTarget = std::max(-kWallOverEnd, std::min(target, p->GetMaxScrollValue() + kWallOverEnd));
  // A distance of 900 gives 1.5 s, cut to 1.0 by default but kept under the 3.0 that touch passes;
  // a distance of 120 gives 0.2, raised to 0.5.
  p->Wall3DTimeBase = std::min(longest, std::max(0.5, std::fabs(p->Wall3DScrollTarget - pos) / 600));
  p->SetScrollAnimationTimer();
  auto *pt = RetainNamed<QuiPerspectiveTransform>(p, "PT");
  // The scroll is already started here, so null only tells the caller that there is nothing to
  // tilt.
  if (!pt) return nullptr;
  p->RotateRate = rate;
  // Mode 1 eases toward TargetAngle in _3DWallRotateTick, and setting it also takes over from a
  // straightening that runs in mode 2.
  p->RotateMode = 1;
  return pt;
}

// The tilt of a scroll step of `delta`.
double WallTilt(double delta) { return std::atan2(delta, 300) * -180 / kWallPi; }

double TickTime(EventArgs *args) {
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  if (!tick) return MtgSecondsNow();
  // A positive frequency turns the stamp into seconds; otherwise the stamp is used as it is, which
  // also avoids a division by zero.
  return tick->GetFrequency() > 0 ? tick->GetTimeStamp() / tick->GetFrequency() : tick->GetTimeStamp();
}
}  // namespace

// The limit grows in a straight line with the horizontal scale: 0.25 gives 50 degrees, 1.0 gives
// about 62.86 and 2.0 gives 80. Without a scale transform the value for scale 1.0 is returned.
double MTGContentPresenter::GetMaxRotateAngle() {
  auto *st = RetainNamed<QuiScaleTransform>(this, "ST");
  if (!st) return 62.85714285714286;
  double a = (st->GetScaleX() - 0.25) * 30 / 1.75 + 50;
  st->Release();
  return a;
}

void MTGContentPresenter::OnRenderTransformChanged() {
  if (Grid && Grid->GetDisplayMode() == 1) LInfoUpdated(kLInfoChildren, 1);
}

// ---- Starting a scroll ----

void MTGContentPresenter::_3DWallScrollBy(double d) {
  if (!Grid) return;
  double now = MtgSecondsNow(), pos = Grid->GetScrollPosition();
  auto *pt = StartWallGlide(this, pos + d, now, pos);
  if (!pt) return;
  // The tilt replaces the running target here, where the other two starters build on it. A step of
  // 300 gives -45 degrees, so scrolling forward tilts the wall to the negative side.
  TargetAngle = WallTilt(d);
  // Set only while the rotate timer is idle, so that the first tick does not count the idle time
  // as animation time.
  if (!rotate_timer_) RotateLastTick = now;
  double limit = GetMaxRotateAngle();
  TargetAngle = std::max(-limit, std::min(TargetAngle, limit));
  pt->Release();
  Set3DWallRotateAnimationTimer();
}

void MTGContentPresenter::_3DWallSetScrollPos(double p) {
  if (!Grid) return;
  // Scroll bar input arrives here from the grid's OnScroll. The ticks pass this flag on, and with
  // it off the eased positions are not written back to the bar.
  BarFollowsAnimation = false;
  double now = MtgSecondsNow(), pos = Grid->GetScrollPosition();
  auto *pt = StartWallGlide(this, p, now, pos);
  if (!pt) return;
  // Wall3DScrollTarget is already held to the margins, so a request far past an end tilts only for
  // the distance that will really be scrolled.
  double tilt = WallTilt(Wall3DScrollTarget - pos);
  if (!rotate_timer_) {
    TargetAngle = pt->GetAngle() + tilt;
    RotateLastTick = CurTime;
  } else {
    // While a tilt runs, further requests add to its target until the limit below stops them.
    TargetAngle += tilt;
  }
  double limit = GetMaxRotateAngle();
  TargetAngle = std::max(-limit, std::min(TargetAngle, limit));
  pt->Release();
  Set3DWallRotateAnimationTimer();
}

void MTGContentPresenter::_3DWallTouchMove(double r) {
  if (!Grid) return;
  double s = r * 1.8;
  if (auto *st = RetainNamed<QuiScaleTransform>(this, "ST")) {
    // A smaller wall scrolls further for the same finger movement: at scale 1 a move of 100
    // scrolls 180, at 0.25 about 255. A scale of 0 or less would break the division or the power.
    if (st->GetScaleX() > 0) s /= std::pow(st->GetScaleX(), 0.25);
    st->Release();
  }
  // During a scroll the new step is added to the old target, so quick touch moves add up instead
  // of restarting from the lagging position.
  double pos = Grid->GetScrollPosition(), base = IsScrollAnimating() ? Wall3DScrollTarget : pos;
  auto *pt = StartWallGlide(this, base + s, CurTime, pos, 3.0, 0.6);
  if (!pt) return;
  // A step against the running tilt turns back from where the wall stands now.
  double step = WallTilt(r), angle = pt->GetAngle(), from = angle;
  // With the target at -40 and the wall at -10, a step of +5 starts from -10 and gives -5, while a
  // step of -5 starts from -40 and gives -45.
  if (rotate_timer_) from = step > 0 ? std::max(TargetAngle, angle) : std::min(TargetAngle, angle);
  else RotateLastTick = CurTime;
  double limit = GetMaxRotateAngle();
  TargetAngle = std::max(-limit, std::min(from + step, limit));
  pt->Release();
  Set3DWallRotateAnimationTimer();
}

// ---- Ticks ----

void MTGContentPresenter::_3DWallScrollTick(double now) {
  if (!Grid) return;
  // ScrollStartTime moves on with each tick, so this is the share of the time base that passed
  // since the last tick, not since the start. A time base of 0 lands at once.
  double u = Wall3DTimeBase > 0 ? (now - ScrollStartTime) / Wall3DTimeBase : 1;
  double pos = Grid->GetScrollPosition(), r = Wall3DScrollTarget - pos;
  // Near the target the straightening is scheduled, unless the wall is already on its way back to
  // 0.
  if (std::fabs(r) < 200 && !(rotate_timer_ && TargetAngle == 0)) {
    if (auto *pt = RetainNamed<QuiPerspectiveTransform>(this, "PT")) {
      pt->Release();
      Set3DWallResetRotateAnimationTimer();
    }
  }
  if (std::fabs(r) < 0.1) {
    Grid->SetScrollPosition(Wall3DScrollTarget, true, BarFollowsAnimation, true);
    RemoveScrollAnimationTimer();
  } else {
    // The share of the remaining distance covered by this tick: u = 0.25 gives 0.5 / 0.9375, about
    // 53%, and u of 1 or more gives exactly 1.
    double f = (1 - std::exp2(-4 * std::min(u, 1.0))) / 0.9375;
    Grid->SetScrollPosition(pos + r * f, true, BarFollowsAnimation, true);
  }
  ScrollStartTime = now;
}

void MTGContentPresenter::_3DWallRotateTick(double now) {
  auto *pt = RetainNamed<QuiPerspectiveTransform>(this, "PT");
  if (!pt) return;
  double a = pt->GetAngle(), A = TargetAngle, s = now - RotateLastTick;
  if (RotateMode == 2) {
    // In this mode RotateRate is a speed in degrees per second: at 20, a tick of 0.1 s turns the
    // wall by 2 degrees.
    double step = s * RotateRate;
    if (std::fabs(A - a) <= step) {
      pt->SetAngle(A);
      RemoveScrollAnimationTimer();
      Remove3DWallRotateAnimationTimer();
    } else {
      pt->SetAngle(a + (A > a ? step : -step));
    }
  } else if (RotateMode == 1) {
    // Easing only closes a share of the gap each time, so a small enough rest is snapped to end
    // the animation.
    if (std::fabs(A - a) < 0.01) {
      pt->SetAngle(A);
      Remove3DWallRotateAnimationTimer();
    } else {
      // In this mode RotateRate is a time in seconds: w reaches its cap of 4 after RotateRate
      // seconds, where the factor below becomes 1.
      double w = RotateRate > 0 ? s / (RotateRate * 0.25) : 4;
      pt->SetAngle(a + (A - a) * (1 - std::exp2(-0.6 * std::min(w, 4.0))) / 0.8105354291862003);
    }
  }
  pt->Release();
  RotateLastTick = now;
}

void MTGContentPresenter::_3DWallResetRotateTick(double now) {
  // Straightening waits until more than half a second has passed since CurTime; until then the
  // timer stays and asks again.
  if (now - CurTime <= 0.5) return;
  RotateRate = 20.0;
  RotateMode = 2;
  TargetAngle = 0;
  // This must come before the timer is set, since setting it turns the flag on.
  if (!rotate_timer_) RotateLastTick = now;
  Set3DWallRotateAnimationTimer();
  Remove3DWallResetRotateAnimationTimer();
}

void MTGContentPresenter::_3DWallZoomTick(double now) {
  auto *st = RetainNamed<QuiScaleTransform>(this, "ST");
  if (!st) return;
  double sx = st->GetScaleX(), sy = st->GetScaleY(), S = ZoomTarget;
  if (std::fabs(S - sx) < 0.001 && std::fabs(S - sy) < 0.001) {
    st->SetScaleX(S);
    st->SetScaleY(S);
    Remove3DWallZoomAnimationTimer();
  } else {
    // With a ZoomDuration of 1.0, a tick of 0.25 s gives w = 0.5 and closes about 53% of the gap;
    // a full second closes all of it.
    double w = ZoomDuration > 0 ? (now - ZoomLastTick) / (ZoomDuration * 0.5) : 2;
    double f = (1 - std::exp2(-2 * std::min(w, 2.0))) / 0.9375;
    st->SetScaleX(sx + (S - sx) * f);
    st->SetScaleY(sy + (S - sy) * f);
  }
  st->Release();
  if (auto *pt = RetainNamed<QuiPerspectiveTransform>(this, "PT")) {
    // The tilt limit depends on the scale just set. Zooming from 1.0 down to 0.25 lowers it from
    // about 62.86 to 50, so both the angle and its target are brought inside again.
    double limit = GetMaxRotateAngle();
    pt->SetAngle(std::max(-limit, std::min(pt->GetAngle(), limit)));
    TargetAngle = std::max(-limit, std::min(TargetAngle, limit));
    pt->Release();
  }
  ZoomLastTick = now;
}

void MTGContentPresenter::_3DWallWheelZoom(double delta) {
  auto *st = RetainNamed<QuiScaleTransform>(this, "ST");
  if (!st) return;
  ZoomDuration = 1.0;
  double base = ZoomTarget;
  if (!zoom3d_timer_) {
    ZoomLastTick = MtgSecondsNow();
    // An idle zoom starts from the real scale, a running one from its target, so two quick notches
    // up from 1.0 aim at 1.4.
    base = st->GetScaleX();
  }
  st->Release();
  ZoomTarget = std::max(0.25, std::min(base + (delta > 0 ? 0.2 : -0.2), 2.0));
  Set3DWallZoomAnimationTimer();
}

void MTGContentPresenter::_3DWallRotateAnimationTimer(Object *, EventArgs *args) { _3DWallRotateTick(TickTime(args)); }
void MTGContentPresenter::_3DWallResetRotateAnimationTimer(Object *, EventArgs *args) {
  _3DWallResetRotateTick(TickTime(args));
}
void MTGContentPresenter::_3DWallZoomAnimationTimer(Object *, EventArgs *args) { _3DWallZoomTick(TickTime(args)); }

// ---- Timers ----

namespace {
void WallTimer(MTGContentPresenter *p, bool &flag, bool on, void (MTGContentPresenter::*fn)(Object *, EventArgs *)) {
  // The flag mirrors the registration, so repeated calls neither add a handler twice nor remove
  // one that is not there.
  if (flag == on) return;
  Application *app = GetAppSingleton();
  // The flag stays as it was without an application, so a later call tries again.
  if (!app) return;
  AppDelegate d{p, QuiHandler(fn)};
  if (on) app->AddTimer(&d);
  else app->RemoveTimer(&d);
  flag = on;
}
}  // namespace

void MTGContentPresenter::Set3DWallRotateAnimationTimer() {
  // A pending straightening is dropped first, or it would soon pull the newly started tilt back to
  // 0.
  Remove3DWallResetRotateAnimationTimer();
  WallTimer(this, rotate_timer_, true, &MTGContentPresenter::_3DWallRotateAnimationTimer);
}
void MTGContentPresenter::Remove3DWallRotateAnimationTimer() {
  WallTimer(this, rotate_timer_, false, &MTGContentPresenter::_3DWallRotateAnimationTimer);
}
void MTGContentPresenter::Set3DWallResetRotateAnimationTimer() {
  WallTimer(this, reset_rotate_timer_, true, &MTGContentPresenter::_3DWallResetRotateAnimationTimer);
}
void MTGContentPresenter::Remove3DWallResetRotateAnimationTimer() {
  WallTimer(this, reset_rotate_timer_, false, &MTGContentPresenter::_3DWallResetRotateAnimationTimer);
}
void MTGContentPresenter::Set3DWallZoomAnimationTimer() {
  WallTimer(this, zoom3d_timer_, true, &MTGContentPresenter::_3DWallZoomAnimationTimer);
}
void MTGContentPresenter::Remove3DWallZoomAnimationTimer() {
  WallTimer(this, zoom3d_timer_, false, &MTGContentPresenter::_3DWallZoomAnimationTimer);
}

}  // namespace PubQuindle
