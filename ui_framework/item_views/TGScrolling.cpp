// The template grid's motion model: every animated scroll (animated ScrollBy, flick, wheel,
// rebound after over-scroll, snapping to items or pages) is one constant deceleration evaluated
// from elapsed seconds on the application tick; plus drag scrolling with its over-scroll
// resistance and the edge scrolling of box selection and drag and drop.
#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/EventManager.h"
#include "quindle/TemplateGrid.h"
#include "tg_timers.h"

namespace PubQuindle {

namespace {

// Zero counts as positive, so a caller must test for a zero speed itself.
double Sign(double v) { return v < 0 ? -1.0 : 1.0; }

// The offset covered after t seconds, with the sign of v; rounding noise must not cost a whole
// pixel at the truncation.
double MotionOffset(double a, double v, double t) {
  // The path is worked out with the speed's magnitude and then signed, so a negative acceleration
  // slows both directions. With a -2000, v -1000 and t 0.5 it is -250 + 500 = 250, returned as
  // -250.
  double s = a / 2 * t * t + std::fabs(v) * t;
  return Sign(v) * (std::round(s * 1e9) / 1e9);
}

double SizeAlong(const TemplateGrid *g) { return g->GetDirection() == 1 ? g->GetTemplateHeight() : g->GetTemplateWidth(); }

// The presenter's size along the scroll axis minus the margins along it.
double ViewAlong(const TGContentPresenter *p, const TemplateGrid *g) {
  const DRect &m = g->GetTemplateMargin();
  return g->GetDirection() == 1 ? p->GetActualHeight() - m.top - m.bottom : p->GetActualWidth() - m.left - m.right;
}

int EndRoundKind(const TemplateGrid *g) {
  if (g->GetStyle() & kTGPageMode) return 2;
  return (g->GetStyle() & kTGRoundItemPosition) ? 1 : 0;
}

}  // namespace

double TGContentPresenter::GetOverScrollValue() const {
  if (!OwnerGrid) return 0;
  const TemplateGrid *g = OwnerGrid;
  // The allowance is a share of the cell size, raised to the minimum and then cut to the maximum,
  // so the maximum wins. A scale of 0.5 on a cell of 200 gives 100, which a maximum of 80 cuts to
  // 80.
  return std::min(g->GetMaxOverScrollValue(), std::max(g->GetMinOverScrollValue(), g->GetOverScrollScale() * SizeAlong(g)));
}

// The motion fields (start time, start position, velocity, acceleration, duration) must be set
// before the next tick reads them. With clamp false the motion may leave the scroll range, as
// flicks and rebounds need.
void TGContentPresenter::SetScrollAnimationTimer(bool clamp) {
  ScrollAnimClamp = clamp;
  TGSwitchTimer(this, &TGContentPresenter::ScrollAnimationTimer, ScrollAnimationTimerOn, true);
}

void TGContentPresenter::RemoveScrollAnimationTimer() {
  if (!ScrollAnimationTimerOn) return;
  ScrollAnimClamp = false;
  TGSwitchTimer(this, &TGContentPresenter::ScrollAnimationTimer, ScrollAnimationTimerOn, false);
  ScrollAnimationTimerOn = false;
  if (OwnerGrid) OwnerGrid->SetScrollBarFollows(true);
}

void TGContentPresenter::ScrollAnimationTimer(Object *, EventArgs *args) {
  auto *timer = dynamic_cast<TimerEventArgs *>(args);
  if (timer) TickScrollAnimation(timer->GetTimeStamp() / timer->GetFrequency());
}

// The position follows from the time since the start, not from the previous tick, so late or lost
// ticks do not change where the motion ends. The time is held between 0 and the duration.
void TGContentPresenter::TickScrollAnimation(double now) {
  if (!OwnerGrid || !ScrollAnimationTimerOn) return;
  TemplateGrid *g = OwnerGrid;
  double t = std::min(std::max(now - ScrollAnimStartTime, 0.0), ScrollAnimDuration);
  double s = MotionOffset(ScrollAnimAccel, ScrollAnimVelocity, t);
  g->_ScrollTo(std::trunc(s + ScrollAnimStartPos + 0.5), ScrollAnimClamp, true);
  // The owner is tested again because scrolling may run code that detaches the grid.
  if (t < ScrollAnimDuration || !OwnerGrid) return;
  RemoveScrollAnimationTimer();
  // A rebound comes before rounding. Either one switches the timer on again, and then the stopped
  // event waits for the end of that motion. The nested tick they make has elapsed time 0 and so
  // returns before reaching this point.
  if (!ReboundAnimation())
    if (int kind = EndRoundKind(g)) RoundAnimation(kind);
  if (!ScrollAnimationTimerOn) {
    EventArgs stopped(kEventTemplateScrollStopped, g);
    RouteEvent(&stopped);
  }
  if (OwnerGrid && (g->GetStyle() & kTGRoundItemPosition)) g->ReapplyScrollPosition();
}

void TGContentPresenter::PrepareAnimationScroll(bool animate) {
  if (!ScrollAnimationTimerOn) return;
  // Brings a running motion up to the present, so that a new one starts from where the view should
  // be now; without animation the motion is simply dropped.
  if (animate) TickScrollAnimation(TGNow());
  else RemoveScrollAnimationTimer();
}

namespace {

// Sets a motion covering `distance` exactly in `duration` seconds from the current position.
void SetExactMotion(TGContentPresenter *p, double distance, double duration) {
  double d = std::fabs(distance);
  // Speed falls evenly to zero at the end, so the distance is half the start speed times the
  // duration. For 300 units in 0.5 seconds, v is 1200 and a is -2400, giving 600 - 300 = 300. The
  // duration must be above 0.
  p->ScrollAnimAccel = -2 * d / (duration * duration);
  p->ScrollAnimVelocity = Sign(distance) * 2 * d / duration;
  p->ScrollAnimDuration = duration;
  p->ScrollAnimStartPos = p->OwnerGrid->GetScrollPosition();
  p->ScrollAnimStartTime = TGNow();
}

}  // namespace

void TGContentPresenter::AnimationScrollBy(double distance) {
  if (!OwnerGrid || distance == 0) return;
  RemoveScrollAnimationTimer();
  // Longer ways take longer, up to a cap: 100 units need 0.3 seconds, 400 and more need 0.6.
  SetExactMotion(this, distance, std::min(0.6, std::fabs(distance) / 1000 + 0.2));
  SetScrollAnimationTimer(true);
}

// Brings an over-scrolled view back to the nearer limit and reports whether that was needed. At
// -40 the distance is 40 and the duration 0.34 seconds.
bool TGContentPresenter::ReboundAnimation() {
  if (!OwnerGrid) return false;
  double p = OwnerGrid->GetScrollPosition(), m = OwnerGrid->GetMaxScrollValue(), d;
  if (p < 0) d = -p;
  else if (p > m) d = m - p;
  else return false;
  RemoveScrollAnimationTimer();
  SetExactMotion(this, d, std::min(0.5, std::fabs(d) / 1000 + 0.3));
  // Unclamped, because the motion starts outside the range and a clamp would jump straight to the
  // limit.
  SetScrollAnimationTimer(false);
  TickScrollAnimation(ScrollAnimStartTime);
  return true;
}

bool TGContentPresenter::RoundAnimation(int kind) {
  if (!OwnerGrid) return false;
  double p = OwnerGrid->GetScrollPosition();
  // The cast drops fractions, so less than one unit counts as arrived. This ends the chain in
  // TickScrollAnimation, which asks for rounding after each finished motion.
  double d = static_cast<double>(static_cast<int32_t>(OwnerGrid->RoundPosition(p, kind, 0) - p));
  if (d == 0) return false;
  RemoveScrollAnimationTimer();
  SetExactMotion(this, d, std::min(0.3, std::fabs(d) / 1000 + 0.2));
  SetScrollAnimationTimer(false);
  TickScrollAnimation(ScrollAnimStartTime);
  return true;
}

// Bends a prepared motion so that it stops on a rounded position, keeping its start speed. The
// natural end, or the given distance, is rounded in the direction of travel. With a speed of 1000
// and a rounded distance of 250 the duration becomes 0.5 and the acceleration -2000.
void TGContentPresenter::CalcRoundAmt(int kind, const double *distance) {
  if (kind == 0 || !OwnerGrid) return;
  double v = ScrollAnimVelocity, a = ScrollAnimAccel, t = ScrollAnimDuration;
  // A motion without speed cannot reach a rounded end (T would be infinite): cancelled.
  if (v == 0) {
    ScrollAnimDuration = ScrollAnimVelocity = ScrollAnimAccel = 0;
    return;
  }
  double dist = distance ? *distance : MotionOffset(a, v, t);
  double p = OwnerGrid->GetScrollPosition();
  double d = OwnerGrid->RoundPosition(p + dist, kind, v > 0 ? 1 : -1) - p;
  if (d == dist) return;
  if (d == 0) {
    ScrollAnimDuration = ScrollAnimVelocity = ScrollAnimAccel = 0;
    return;
  }
  ScrollAnimDuration = 2 * std::fabs(d) / std::fabs(v);
  ScrollAnimAccel = -std::fabs(v) / ScrollAnimDuration;
}

// Cuts a motion short at the over-scroll limit without slowing it; the rebound takes over when it
// ends. It must run after CalcRoundAmt, which rewrites the duration.
void TGContentPresenter::CalcOverScrollAmt() {
  if (!OwnerGrid) return;
  double o = GetOverScrollValue(), m = OwnerGrid->GetMaxScrollValue();
  double v = ScrollAnimVelocity, a = ScrollAnimAccel, p = ScrollAnimStartPos;
  double e = p + MotionOffset(a, v, ScrollAnimDuration);
  if (e >= -o && e <= m + o) return;
  double t = 0;
  if (a < 0 && e > m + o) {
    // Solves the motion for the time at which it has covered r. With p 900, m 1000, o 50, v 1000
    // and a -2000, r is 150, q is 400000 and t about 0.184 seconds. Where there is no solution t
    // stays 0 and the motion ends at once.
    double r = m + o - p, q = v * v + 2 * a * r;
    if (r >= 0 && q >= 0) t = (std::sqrt(q) - std::fabs(v)) / a;
  } else if (a < 0) {
    double r = -o - p, q = v * v - 2 * a * r;
    if (r <= 0 && q >= 0) t = (std::sqrt(q) - std::fabs(v)) / a;
  }
  ScrollAnimDuration = t;
}

void TGContentPresenter::DragScroll(double offset) {
  if (!OwnerGrid) return;
  // The offset counts from the press, so the resistance below is applied to the whole drag and
  // does not build up from move to move.
  double target = DownScrollPosition - offset, o = GetOverScrollValue();
  if (o <= 0) {
    OwnerGrid->_ScrollTo(target, true, true);
    return;
  }
  double k = std::clamp(600 / o, 4.0, 10.0), m = OwnerGrid->GetMaxScrollValue();
  if (target > m) {
    // Past the end the view follows ever more slowly until it stands still at the allowance. With
    // o 100, k is 6: 300 units past m give u 50 and a shift of 75, and 600 units reach the full
    // 100. The branch below mirrors this at the start.
    double u = (target - m) / k;
    target = m + u >= m + o ? m + o : m + u + u * (o - u) / o;
  } else if (target < 0) {
    double u = target / k;
    target = u <= -o ? -o : u + u * (o + u) / o;
  }
  OwnerGrid->_ScrollTo(std::trunc(target), false, true);
}

void TGContentPresenter::ReleaseScroll() {
  // An over-scrolled view rebounds at once and the flick is not considered.
  if (!OwnerGrid || ReboundAnimation()) return;
  TemplateGrid *g = OwnerGrid;
  bool vertical = g->GetDirection() == 1;
  double dt = LastTime - PrevTime;
  double d = vertical ? PrevPoint.y - LastPoint.y : PrevPoint.x - LastPoint.x;
  double v = dt > 0 ? d / dt * g->GetScrollSpeed() : 0;
  // A release without speed (ScrollSpeed 0 included) is no flick.
  if (dt > 0 && TGNow() - LastTime < 0.2 && std::fabs(d) > 5 && v != 0) {
    RemoveScrollAnimationTimer();
    double a = g->GetScrollAccerate();
    v = Sign(v) * std::min(std::fabs(v), g->GetScrollMaxVelocity());
    int kind = EndRoundKind(g);
    // In page mode a flick runs at no less than four views per second, applied after the speed
    // limit: a view of 800 gives at least 3200.
    if (kind == 2) v = Sign(v) * std::max(std::fabs(v), 4 * ViewAlong(this, g));
    ScrollAnimVelocity = v;
    ScrollAnimAccel = a;
    // The time in which the speed falls to zero: 1000 at -2000 takes 0.5 seconds. An acceleration
    // that is not negative gives 0, and the motion ends at its first tick.
    ScrollAnimDuration = a < 0 ? std::fabs(v) / std::fabs(a) : 0;
    ScrollAnimStartPos = g->GetScrollPosition();
    ScrollAnimStartTime = TGNow();
    // The next page boundary in the flick's direction.
    double page_step = Sign(v) * 0.1;
    if (kind == 2) CalcRoundAmt(2, &page_step);
    else if (kind == 1) CalcRoundAmt(1, nullptr);
    CalcOverScrollAmt();
    SetScrollAnimationTimer(false);
    TickScrollAnimation(ScrollAnimStartTime);
    return;
  }
  if (int kind = EndRoundKind(g)) RoundAnimation(kind);
}

void TGContentPresenter::WheelScroll(double delta) {
  if (!OwnerGrid || delta == 0) return;
  TemplateGrid *g = OwnerGrid;
  bool page = (g->GetStyle() & kTGPageMode) != 0;
  double now = TGNow();
  // In page mode further wheel events within 0.1 seconds of the last accepted one are dropped, so
  // a burst does not turn many pages. A negative LastWheelTime means there was none.
  if (page && LastWheelTime >= 0 && now - LastWheelTime < 0.1) return;
  LastWheelTime = now;
  // Done before the timer state and speed are read below, since this tick can end the running
  // motion or start a rebound.
  PrepareAnimationScroll(true);
  double step = g->GetMouseWheelScrollDelta();
  double t = page ? 0.3 : g->GetMouseWheelScrollDuration(), f = page ? 0.1 : 0.4;
  double dir = delta > 0 ? -1.0 : 1.0;
  // The speed that covers one step in t seconds while slowing to rest: a step of 100 in 0.4
  // seconds gives 500. Turning the wheel on in the same direction adds a part of it, here 500 *
  // 0.4 = 200 with a wheel acceleration of 1.
  double speed = 2 * step / t;
  if (ScrollAnimationTimerOn && Sign(ScrollAnimVelocity) == dir)
    speed = std::fabs(ScrollAnimVelocity) + 2 * step / t * f * g->GetMouseWheelScrollAccerate();
  RemoveScrollAnimationTimer();
  ScrollAnimVelocity = dir * std::min(speed, g->GetScrollMaxVelocity());
  ScrollAnimDuration = t;
  ScrollAnimAccel = -std::fabs(ScrollAnimVelocity) / t;
  ScrollAnimStartPos = g->GetScrollPosition();
  ScrollAnimStartTime = now;
  if (int kind = EndRoundKind(g)) CalcRoundAmt(kind, nullptr);
  CalcOverScrollAmt();
  SetScrollAnimationTimer(false);
}

// ---- Edge scrolling ----

void TGContentPresenter::SetSelectScrollTimer(int mode) {
  // SelectScrollKind doubles as the running flag, 0 meaning off, so the switch gets a local copy
  // and the kind is set afterwards. Kind 1 is the box selection; kind 2 updates the drag feedback.
  bool on = SelectScrollKind != 0;
  TGSwitchTimer(this, &TGContentPresenter::SelectScrollTimer, on, true);
  SelectScrollKind = mode;
}

void TGContentPresenter::RemoveSelectScrollTimer() {
  bool on = SelectScrollKind != 0;
  TGSwitchTimer(this, &TGContentPresenter::SelectScrollTimer, on, false);
  SelectScrollKind = 0;
}

void TGContentPresenter::SelectScrollTimer(Object *, EventArgs *) { SelectScrollStep(); }

void TGContentPresenter::SelectScrollStep() {
  if (!OwnerGrid || AutoScrollDirection == 0) return;
  TemplateGrid *g = OwnerGrid;
  double pitch = g->GetRoundValue(1);
  double before = g->GetScrollPosition();
  // Each tick moves a sixth of the item pitch and at least 1 unit: a pitch of 90 scrolls by 15.
  g->_ScrollTo(before + std::max(1.0, pitch / 6) * AutoScrollDirection, true, true);
  if (g->GetScrollPosition() == before) {
    // At an end: the drag's feedback follows the last position once more.
    if (SelectScrollKind == 2 && HasSavedDrag) UpdateDragMoveAnimation(SavedDrag);
    RemoveSelectScrollTimer();
    return;
  }
  // The pointer may be still while the content moves beneath it, so the box and its selection are
  // worked out again.
  if (SelectScrollKind == 1) UpdateSelectBox();
  LInfoUpdated(kLInfoChildren, 1);
}

}  // namespace PubQuindle
