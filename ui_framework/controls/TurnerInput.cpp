// The carousel's navigation: press, drag through the offset curve, tap, flick, wheel, keys,
// and the exponential glide on the application's timer.
#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/Turner.h"

namespace PubQuindle {

namespace {

// The stamp is in clock units; differences have to be divided by Frequency() to become seconds.
double Now() {
  double stamp = 0;
  Application::GetCurrentTimeStamp(&stamp);
  return stamp;
}

double Frequency() {
  double f = 1;
  Application::GetTimeStampFrequency(&f);
  // A frequency that is zero or negative becomes 1, so callers can divide by it.
  return f > 0 ? f : 1;
}

// Press moves farther than this along x or y make a drag.
constexpr double kDragThreshold = 15.0;
// A flick needs its last move this recent (seconds) and this long (layout units).
constexpr double kFlickRecent = 0.2;
constexpr double kFlickDistance = 5.0;
// Within this many items of the target the glide raises the item event.
constexpr double kNearTarget = 0.3;
// The glide's smallest step and the jump of long optimised glides.
constexpr double kMinStep = 0.01;
constexpr double kJumpShare = 0.8;
constexpr double kJumpFrom = 2.0;

enum : uint32_t { kKeyLeft = 123, kKeyRight = 124, kKeyDown = 125, kKeyUp = 126 };

}  // namespace

// Converts a point to items from the carousel's centre. With items 200 wide, a point 152 to the
// right is 0.76 widths, which the inverse curve turns into 1 item. Before the first arrange there
// is no width and the result is 0.
double Turner::ItemOffsetOf(DPOINT p) {
  double w = presenter_ ? presenter_->GetItemWidth() : 0;
  if (!(w > 0)) return 0;
  double u = (p.x - (GetActualX() + GetActualWidth() * 0.5)) / w;
  return OffsetCurveInverse(u);
}

void Turner::OnQueryTouchStatus(EventArgs *args) {
  if (auto *q = dynamic_cast<QueryTouchStatusEventArgs *>(args)) q->SetTouchStatus(128);
  args->SetHandled(1);
}

// Starts a press as a possible tap (state 0). Previous and last samples start out equal, and both
// the scroll position and the pointer's item offset are kept as the base for a drag. A running
// glide goes on until the pointer passes the drag threshold.
void Turner::OnTouchDown(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  programmatic_ = false;
  press_state_ = 0;
  press_point_ = prev_point_ = last_point_ = RenderToLayout(touch->GetPosition());
  press_time_ = prev_time_ = last_time_ = Now();
  press_pos_ = scroll_pos_;
  press_offset_ = ItemOffsetOf(press_point_);
}

// The samples are shifted on every move, even below the threshold, because OnTouchUp measures the
// flick between the last two. Once a drag has begun, coming back near the press point does not
// turn it into a tap again.
void Turner::OnTouchMove(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  prev_point_ = last_point_;
  last_point_ = RenderToLayout(touch->GetPosition());
  prev_time_ = last_time_;
  last_time_ = Now();
  if (std::fabs(last_point_.x - press_point_.x) > kDragThreshold ||
      std::fabs(last_point_.y - press_point_.y) > kDragThreshold) {
    // The drag takes over from any glide. Clearing anim_started_ makes the next glide take a fresh
    // time base instead of counting the drag as elapsed time.
    anim_started_ = false;
    double t = std::trunc(scroll_pos_);
    target_ = t > 0 ? static_cast<uint32_t>(t) : 0;
    RemoveTimer();
    press_state_ = 1;
  } else if (press_state_ != 1) {
    return;
  }
  // Without an item width (before the first arrange) the offset curve has no scale.
  if (!presenter_ || !(presenter_->GetItemWidth() > 0)) return;
  double w = ItemOffsetOf(last_point_);
  // The position is computed from the press rather than added up per move, so errors do not pile
  // up. Dragging left by one item lowers w by 1 and raises the position by 1.
  double pos = press_pos_ - (w - press_offset_);
  // Dragging may go one item past either end, from -1 to the item count; the release brings the
  // target back into range.
  scroll_pos_ = std::clamp(pos, -1.0, static_cast<double>(item_count_));
  presenter_->SetScrollPos(scroll_pos_);
  SetScrollControlValue(scroll_pos_);
  SetDirtyMeasure();
}

// State 0 is a tap, which aims at the item hit; state 1 is a drag, which ends in a flick or
// settles on the nearest item. Setting follows_ makes the glide carry the scroll control along.
void Turner::OnTouchUp(EventArgs *args) {
  follows_ = true;
  if (press_state_ == 0) {
    Object *hit_object = args ? args->RetainHitSource() : nullptr;
    auto *hit = dynamic_cast<Element *>(hit_object);
    Element *items = presenter_ ? presenter_->GetItemsPanel() : nullptr;
    if (hit && hit != this && items) {
      long shown = presenter_->GetTotalVisible();
      for (size_t p = 0; p < items->GetChildCount() && static_cast<long>(p) < shown; ++p) {
        Element *child = items->GetChild(p);
        // The hit may be deep inside an item, so a child also matches when it is an ancestor of
        // the hit.
        if (child != hit && !child->IsAncestor(hit)) continue;
        long index = presenter_->GetWindowFirst() + static_cast<long>(p);
        // Tapping the item that is already the target starts no glide, but the item event below is
        // still raised.
        bool moves = index != static_cast<long>(target_);
        target_ = static_cast<uint32_t>(index);
        if (moves) NotifyFocus();
        NotifyUser(child, index);
        break;
      }
    }
    // RetainHitSource returned a reference; it is released even when the object was no Element or
    // matched no item.
    if (hit_object) hit_object->Release();
  } else if (press_state_ == 1) {
    const double f = Frequency();
    double dt = (last_time_ - prev_time_) / f;
    double since = (Now() - last_time_) / f;
    // Previous minus last, so a flick to the left is positive and moves towards higher indices.
    double dx = prev_point_.x - last_point_.x;
    double last = static_cast<double>(item_count_ - 1);
    if (dt > 0 && since < kFlickRecent && std::fabs(dx) > kFlickDistance) {
      double w = presenter_ ? presenter_->GetItemWidth() : 0, speed = GetDragSpeed();
      // An empty carousel has no item to fly to.
      if (w > 0 && speed > 0 && item_count_ >= 1) {
        // For example, 50 units in 0.02 s with items 100 wide give 50 / (0.02 * 100 * 5) = 5. At
        // drag speed 1 from position 2.3, the target is 7.3 cut to item 7, or the last item if
        // that comes sooner.
        double v = dx / (dt * w * 5.0);
        double t = std::clamp(std::trunc(scroll_pos_ + speed * v), 0.0, last);
        target_ = static_cast<uint32_t>(t);
        NotifyFocus();
      }
    } else {
      // Rounds to the nearest item, so 2.6 settles on 3. With no items, last is -1 and the target
      // falls back to 0.
      double t = scroll_pos_ < 0 ? 0.0 : std::min(std::trunc(scroll_pos_ + 0.5), last);
      target_ = t > 0 ? static_cast<uint32_t>(t) : 0;
      NotifyFocus();
    }
  }
  press_state_ = 0;
}

// Callers must make sure there is at least one item, because std::clamp needs a lower bound no
// greater than the upper. The step applies to the target rather than the position, so quick
// repeats add up during a glide.
void Turner::ClampTargetStep(int step) {
  // Widened and signed, so stepping back from item 0 gives -1 and is clamped instead of wrapping
  // round.
  int64_t t = static_cast<int64_t>(target_) + step;
  t = std::clamp<int64_t>(t, 0, item_count_ - 1);
  target_ = static_cast<uint32_t>(t);
  NotifyFocus();
}

void Turner::OnMouseWheel(EventArgs *args) {
  auto *wheel = dynamic_cast<MouseWheelEventArgs *>(args);
  if (!wheel) return;
  follows_ = true;
  programmatic_ = false;
  // Marked before the empty check, so an empty carousel takes the wheel event as well.
  args->SetHandled(1);
  if (item_count_ < 1) return;
  ClampTargetStep(wheel->GetDelta() > 0 ? -1 : 1);
}

void Turner::OnKeyDown(EventArgs *args) {
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!key) return;
  int step = 0;
  switch (key->GetVirtualKey()) {
    case kKeyLeft:
    case kKeyUp: step = -1; break;
    case kKeyRight:
    case kKeyDown: step = 1; break;
    default: return;
  }
  if (item_count_ < 1) return;
  ClampTargetStep(step);
}

// Callers set target_ first. A running glide reads the target at each tick and simply changes
// course, so only an idle carousel starts the timer and raises the start event.
void Turner::NotifyFocus() {
  if (timer_running_) return;
  AddTimer();
  SetDirtyMeasure();
  NotifyAnimationStart();
}

void Turner::NotifyUser(Element *item, long index) {
  TurnerItemEventArgs args(kEventTurnerItem, this, item, index);
  RouteEvent(&args);
}

void Turner::NotifyAnimationStart() {
  TurnerItemEventArgs args(kEventTurnerGlideStart, this, nullptr, 0);
  RouteEvent(&args);
}

void Turner::NotifyAnimationEnd(Element *item, long index) {
  TurnerItemEventArgs args(kEventTurnerGlideEnd, this, item, index);
  RouteEvent(&args);
}

void Turner::AddTimer() {
  timer_running_ = true;
  if (Application *app = GetAppSingleton()) {
    AppDelegate d{this, QuiHandler(&Turner::AnimTimerProc)};
    app->AddTimer(&d);
  }
}

// The delegate is built anew from the same object and handler that AddTimer used; keep the two in
// step so that the registration can be matched.
void Turner::RemoveTimer() {
  timer_running_ = false;
  if (Application *app = GetAppSingleton()) {
    AppDelegate d{this, QuiHandler(&Turner::AnimTimerProc)};
    app->RemoveTimer(&d);
  }
}

// One step of the glide: raise the item or moving event according to the remaining distance,
// advance or arrive, then pass the position to the presenter and, if follows_ is set, to the
// scroll control.
void Turner::AnimTimerProc(Object *, EventArgs *args) {
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  if (!tick) return;
  const double now = tick->GetTimeStamp(), f = tick->GetFrequency() > 0 ? tick->GetFrequency() : 1.0;
  // Handlers raised below may drop the last outside reference, so the object holds itself until
  // the end of the tick.
  AddRef();
  // The element showing the target, when it lies in the presenter's window.
  auto target_element = [this]() -> Element * {
    Element *items = presenter_ ? presenter_->GetItemsPanel() : nullptr;
    if (!items) return nullptr;
    int64_t at = static_cast<int64_t>(target_) - presenter_->GetWindowFirst();
    return at >= 0 && at < static_cast<int64_t>(items->GetChildCount()) ? items->GetChild(at) : nullptr;
  };
  // The first tick only records the time; last_tick_ may be left over from an earlier glide and
  // would give a far too long step.
  if (!anim_started_) {
    anim_started_ = true;
  } else {
    double dt = (now - last_tick_) / f;
    double d = static_cast<double>(target_) - scroll_pos_;
    // The share of the distance that remains after dt seconds: it halves every 1/6 s whatever the
    // tick rate. At 60 ticks per second k is about 0.933, so a tick covers some 7 percent.
    double k = std::pow(2.0, -6.0 * dt);
    double s = d;
    // A purely proportional step would approach the target without reaching it. With the floor of
    // 0.01 the last steps stop shrinking and the glide can finish.
    if (s != 0 && std::fabs(s) < kMinStep) s = std::copysign(kMinStep, s);
    if (std::fabs(s) < kNearTarget) {
      if (!programmatic_)
        if (Element *e = target_element()) NotifyUser(e, target_);
    } else {
      TurnerItemEventArgs moving(kEventTurnerMoving, this, nullptr, static_cast<long>(std::trunc(scroll_pos_ + 0.5)));
      RouteEvent(&moving);
    }
    double step = s * (1 - k);
    if (!follows_ && optimize_ && std::fabs(d) > kJumpFrom) step = std::max(kJumpShare * d, step);
    // The glide arrives when the step covers the remaining distance. A distance of 0 passes the
    // second test with a step of 0.
    if ((d > 0 && step >= d) || (d <= 0 && step <= d)) {
      anim_started_ = false;
      scroll_pos_ = static_cast<double>(target_);
      // The timer is stopped before the end event, so a handler that sets a new target can start
      // another glide.
      RemoveTimer();
      if (Element *e = target_element()) NotifyAnimationEnd(e, target_);
    } else {
      scroll_pos_ += step;
    }
  }
  last_tick_ = now;
  SetDirtyMeasure();
  if (presenter_) presenter_->SetScrollPos(scroll_pos_);
  if (follows_) SetScrollControlValue(scroll_pos_);
  Release();
}

}  // namespace PubQuindle
