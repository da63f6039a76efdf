// The list control's input and motion: line selection by pointer with Command and Shift, the
// pending click on a multiple selection, the drag of selected lines out of the list, double
// clicks, the wheel, the keys, the animated vertical scroll with its rebound, and the emphasis
// that makes the focus line taller.
#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/ListCtrl.h"
#include "quindle/QuindleView.h"
#include "quindle/ScrollBar.h"
#include "quindle/SystemDragDrop.h"
#include "quindle/Window.h"
#include "tg_timers.h"

namespace PubQuindle {

namespace {

// Pixels the wheel moves per notch of the host's wheel unit.
constexpr double kWheelPixelsPerNotch = 30.0;

// These are macOS virtual key codes, which name keys rather than characters; OnKeyDown compares
// them with GetVirtualKey.
enum : uint32_t {
  kKeyHome = 115, kKeyPageUp = 116, kKeyEnd = 119, kKeyPageDown = 121,
  kKeyLeft = 123, kKeyRight = 124, kKeyDown = 125, kKeyUp = 126,
};

}  // namespace

// Moves value towards maximum while growing, or towards 0 otherwise, and clears running on
// arrival. The first call after a rest only records the time, so motion begins with the second.
// With speed 1, f 1 and 0.1 s between calls the step is 1 - 2^-0.6, about 0.34. The step depends
// on elapsed time, so a repeated call with the same s adds 0.
void ITEM_TRANSFORM_INFO::SetTime(double s, double f, double maximum, double speed) {
  if (!running) {
    running = true;
    last_time = s;
    return;
  }
  double step = 1 - std::pow(2.0, -6 * speed * (s - last_time) / f);
  if (growing) {
    if (value < maximum) value += step;
    if (value >= maximum) {
      value = maximum;
      running = false;
      at_max = true;
    }
  } else {
    // at_max drops as soon as shrinking steps, so it holds only while the line rests at full size.
    at_max = false;
    if (value > 0) value -= step;
    if (value <= 0) {
      value = 0;
      running = false;
      // A fully shrunk line is left set to grow, ready for the next time it gets the focus.
      growing = true;
    }
  }
  last_time = s;
}

// ---- Fillers ----

bool LCContentPresenter::FillsActive() const { return Owner && Owner->GetLastFill() && fill_wanted_; }

// Mirrors a line selection onto the fillers through events. With exclusive set, the other fillers
// get their unselected event before the chosen one gets its selected event.
void LCContentPresenter::SelectFillItem(long line, signed char exclusive) {
  if (!FillsActive()) return;
  if (exclusive)
    for (ListCtrlItem *f : fillers_)
      if (f && f->index != line) RaiseFill(kEventLCFillItemUnselected, f);
  RaiseFill(kEventLCFillItemSelected, FindFillItemByIndex(line));
}

void LCContentPresenter::UnSelectFillItem(long line) {
  if (FillsActive()) RaiseFill(kEventLCFillItemUnselected, FindFillItemByIndex(line));
}

void LCContentPresenter::UnSelectAllIFilltem() {
  if (!FillsActive()) return;
  for (ListCtrlItem *f : fillers_)
    if (f) RaiseFill(kEventLCFillItemUnselected, f);
}

// ---- Pointer ----

void LCContentPresenter::OnQueryTouchStatus(EventArgs *args) {
  auto *q = dynamic_cast<QueryTouchStatusEventArgs *>(args);
  if (!args) return;
  args->SetHandled(1);
  if (q) q->SetTouchStatus(0x100);
}

// Turns the press into list content coordinates, finds the line, then picks one of four cases:
// Command toggles, Shift selects a range, a press inside a multiple selection waits for OnTouchUp,
// and any other press selects that line alone.
void LCContentPresenter::OnTouchDown(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  args->SetHandled(1);
  long n = GetColCountNum();
  double r = Owner ? Owner->GetItemHeight() : 0;
  if (!Owner || n <= 0 || r <= 0) return;
  DPOINT p = RenderToLayout(touch->GetPosition());
  p.x -= Owner->GetActualX();
  p.y -= Owner->GetActualY();
  p.y += Owner->GetVScrollPosition();
  ListHeadPanel *head = Owner->GetHeadPanel();
  // R is the right edge of the columns as scrolled now; a press beyond it selects nothing. The
  // first filler's width is taken off before that test when the press lies past R.
  double R = std::trunc((head ? head->GetHeadWidth() : 0) - Owner->GetHScrollPosition());
  if (FillsActive() && !fillers_.empty() && fillers_[0] && p.x > R) p.x -= fillers_[0]->element->GetActualWidth();
  if (p.x > R) return;
  if (head && head->GetVisible()) p.y -= Owner->GetHeadHeight();
  // press_ keeps the adjusted point. OnTouchMove and OnTouchUp work out their line from it, so
  // they act on the line pressed, not on the one now under the pointer.
  press_ = p;
  long line = GetRowIndexByPositionScale(p.y / r);
  uint32_t mods = Window::GetCurrentModifiers();
  bool multi = Owner->GetEnableMultiSelect();
  if ((mods & kModCommand) && multi) {
    if (Owner->IsSelectedLineItem(line)) {
      Owner->UnSelectLineItem(line);
      UnSelectFillItem(line);
    } else {
      Owner->SetFocusLineIndex(line, 0);
      SelectFillItem(line, 0);
    }
    anchor_ = line;
  } else if ((mods & kModShift) && multi) {
    // The range replaces the old selection. anchor_ stays put, so further Shift presses pivot on
    // the same line: with anchor 3, pressing 6 gives 3 to 6, then pressing 1 gives 1 to 3.
    Owner->UnSelectAllItem();
    UnSelectAllIFilltem();
    for (long l = std::min(anchor_, line); l <= std::max(anchor_, line); ++l) {
      // The pressed line is left out here and selected after the loop, so the last focus call is
      // the one for the line under the pointer, whichever way the range runs.
      if (l == line) continue;
      Owner->SetFocusLineIndex(l, 0);
      SelectFillItem(l, 0);
    }
    Owner->SetFocusLineIndex(line, 0);
    SelectFillItem(line, 0);
  } else if (Owner->GetMultiSelectIndex(nullptr, 0) >= 2 && Owner->IsSelectedItem(line * n)) {
    pending_click_ = true;
  } else {
    pending_click_ = false;
    Owner->SetFocusLineIndex(line, 1);
    SelectFillItem(line, 1);
    anchor_ = line;
  }
}

// Starts a drag session when the pressed line is selected. A non-null line_drag_ means one has
// begun, which keeps later moves from starting another.
void LCContentPresenter::OnTouchMove(EventArgs *args) {
  if (!Owner || line_drag_ || Owner->GetItemHeight() <= 0) return;
  long line = GetRowIndexByPositionScale(press_.y / Owner->GetItemHeight());
  if (Owner->GetMultiSelectIndex(nullptr, 0) < 1 || !Owner->IsSelectedLineItem(line)) return;
  line_drag_ = new SystemDragDropAndClipBoardSession();
  line_drag_->SetSourceElement(this);
  line_drag_->StartDrag();
  if (args) args->SetHandled(1);
}

void LCContentPresenter::OnTouchUp(EventArgs *args) {
  if (!args) return;
  args->SetHandled(1);
  if (!Owner || Owner->GetItemHeight() <= 0) {
    ReleaseLineDrag();
    return;
  }
  long line = GetRowIndexByPositionScale(press_.y / Owner->GetItemHeight());
  LineTemplateItemEventArgs clicked(kEventLCLineClicked, Owner, line);
  // The click event goes out before a pending click narrows the selection, so its receivers still
  // see the multiple selection.
  RouteEvent(&clicked);
  // A pending click becomes a plain selection unless a drag is in progress. The test reads
  // line_drag_, so the session has to be released after it.
  if (pending_click_ && !(line_drag_ && SystemDragDropAndClipBoardSession::IsDoDragDropProcessing())) {
    Owner->SetFocusLineIndex(line, 1);
    SelectFillItem(line, 1);
  }
  pending_click_ = false;
  ReleaseLineDrag();
}

void LCContentPresenter::OnDoubleClicked(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  // Runs the press handling first, so the line is selected before the cell event is raised.
  OnTouchDown(args);
  args->SetHandled(1);
  if (!Owner || GetColCountNum() <= 0) return;
  DPOINT p = RenderToLayout(touch->GetPosition());
  p.x -= Owner->GetActualX();
  p.y -= Owner->GetActualY();
  ListHeadPanel *head = Owner->GetHeadPanel();
  double R = std::trunc((head ? head->GetHeadWidth() : 0) - Owner->GetHScrollPosition());
  if (p.x > R) return;
  long index = HitTestIndex(p);
  ListCtrlItem *node = FindTemplateItemByIndex(index);
  if (!node || !node->element) return;
  RaiseCell(kEventLCItemTemplateDblClicked, node->element, index);
}

// ---- Wheel and keys ----

void LCContentPresenter::OnMouseWheel(EventArgs *args) {
  auto *wheel = dynamic_cast<MouseWheelEventArgs *>(args);
  if (!wheel) return;
  args->SetHandled(1);
  if (!Owner) return;
  // A positive delta scrolls towards the top. Two notches make 60 pixels; from position 40 that
  // would give -20, which is held at 0.
  double d = wheel->GetDelta() / kWheelNotch * kWheelPixelsPerNotch;
  double m = GetMaxVScrollValue(), p = Owner->GetVScrollPosition();
  if (d > 0) {
    if (p == 0) return;
    Owner->SetVScrollPos(std::max(0.0, p - d));
  } else {
    if (p == m) return;
    Owner->SetVScrollPos(std::min(m, p - d));
  }
}

// Scrolls to the line, then makes it the sole selection. It uses Owner unchecked, so callers must
// have tested it.
void LCContentPresenter::KeyTarget(long target) {
  VScrollTemplateToVisible(target, 1);
  Owner->SetFocusLineIndex(target, 1);
  SelectFillItem(target, 1);
}

void LCContentPresenter::OnKeyDown(EventArgs *args) {
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!key) return;
  args->SetHandled(1);
  if (!Owner) return;
  long last = LastLine();
  long focus = Owner->GetFocusLineIndex();
  double r = Owner->GetItemHeight();
  // Whole lines that fit in the view: a height of 410 with lines of 20 gives 20. With no line
  // height the page keys do nothing.
  long per_page = r > 0 ? static_cast<long>(std::trunc(GetActualHeight() / r)) : 0;
  bool extend = (Window::GetCurrentModifiers() & kModShift) && Owner->GetEnableMultiSelect();
  switch (key->GetVirtualKey()) {
    case kKeyHome:
      KeyTarget(0);
      if (focus == -1) KeyTarget(0);
      break;
    case kKeyPageUp:
      if (r != 0) KeyTarget(std::max(focus - per_page, 0L));
      break;
    case kKeyEnd:
      KeyTarget(last);
      break;
    case kKeyPageDown:
      if (r != 0) KeyTarget(std::min(focus + per_page, last));
      break;
    case kKeyLeft:
    case kKeyRight: {
      ScrollBar *bar = Owner->GetHScrollBar();
      if (!bar) break;
      // The step is read before Release, since the bar must not be used through this reference
      // afterwards.
      double x0 = Owner->GetHScrollPosition(), small = bar->GetSmallChange();
      bar->Release();
      if (key->GetVirtualKey() == kKeyLeft) {
        if (x0 > 0) Owner->_HScrollTo(std::max(0.0, x0 - small), 1);
      } else {
        double m = GetMaxHScrollValue();
        if (m > x0) Owner->_HScrollTo(std::min(m, x0 + small), 1);
      }
      break;
    }
    case kKeyDown:
    case kKeyUp: {
      bool down = key->GetVirtualKey() == kKeyDown;
      if (down && focus == last) break;
      long step = static_cast<long>(std::trunc(line_step_));
      long t = down ? focus + step : (focus == -1 ? 0 : focus - step);
      // std::clamp needs its upper bound to be no less than its lower one, so a negative last is
      // raised to 0.
      t = std::clamp(t, 0L, std::max(0L, last));
      if (t == focus) break;
      VScrollTemplateToVisible(t, 1);
      if (!extend) {
        Owner->SetFocusLineIndex(t, 1);
        SelectFillItem(t, 1);
        break;
      }
      long beyond = down ? t - 2 : t + 2, between = down ? t - 1 : t + 1;
      if (Owner->IsSelectedLineItem(t) && !Owner->IsSelectedLineItem(beyond)) {
        Owner->UnSelectLineItem(between);
        UnSelectFillItem(between);
      }
      Owner->SetFocusLineIndex(t, 0);
      SelectFillItem(t, 0);
      break;
    }
    default:
      break;
  }
}

// ---- Bringing lines and cells into view ----

signed char LCContentPresenter::VScrollTemplateToVisible(long line, signed char animate) {
  if (!Owner) return 0;
  if (anim_running_) {
    // Brings the position up to date so that the new move is measured from where the list is now.
    // Without animation the timer is stopped instead, or its next tick would overwrite the jump.
    if (animate) StepAnimation(TGNow());
    else RemoveVScrollAnimationTimer();
  }
  double r = Owner->GetItemHeight();
  double top = line * r, bottom = top + r;
  if (Owner->GetSupportItemTransform() && line >= 0) {
    long lines = GetRowCountNum();
    // Emphasised lines are taller than r, so they push later lines down; LineEmphasis gives the
    // extra as a fraction of r.
    for (long j = 0; j <= std::min(lines - 1, line); ++j) {
      double extra = LineEmphasis(j) * r;
      top += extra;
      bottom += extra;
    }
  }
  double h = GetActualHeight(), p = Owner->GetVScrollPosition();
  double move;
  // Moves just far enough to show the line. With a height of 400, position 100 and a line from 600
  // to 620, the move is 620 - 500 = 120, which puts the line at the bottom edge.
  if (bottom > h + p) move = bottom - (h + p);
  else if (p > top) move = top - p;
  else return 0;
  if (animate) AnimationVScrollBy(move);
  else Owner->_VScrollTo(p + move, 1);
  return 1;
}

signed char LCContentPresenter::HScrollTemplateToVisible(long index, signed char) {
  if (!Owner) return 0;
  long per_page = GetLineCount(nullptr);
  if (per_page <= 0) return 0;
  double itw = Owner->GetItemTemplateWidth();
  // Cells are numbered down each column, so integer division gives the column: with 10 per column,
  // index 23 is in column 2.
  double x = static_cast<double>(index / per_page) * (Owner->GetEageWidth() + itw);
  double w = GetActualWidth(), x0 = Owner->GetHScrollPosition();
  if (x + itw > w + x0) Owner->_HScrollTo(x0 + (x + itw - (w + x0)), 1);
  else if (x0 > x) Owner->_HScrollTo(x, 1);
  else return 0;
  return 1;
}

// ---- Vertical animation ----

void LCContentPresenter::AnimationVScrollBy(double d) {
  if (!Owner) return;
  double D = std::fabs(std::trunc(d));
  duration_ = std::min(0.6, D / 1000 + 0.2);
  accel_ = -2 * D / (duration_ * duration_);
  double v = std::fabs(std::trunc(accel_ * duration_));
  speed_ = d > 0 ? v : -v;
  start_pos_ = Owner->GetVScrollPosition();
  start_time_ = TGNow();
  // Removing comes first because it also clears clamp_, which the next call sets.
  RemoveVScrollAnimationTimer();
  SetVScrollAnimationTimer(1);
}

void LCContentPresenter::SetVScrollAnimationTimer(signed char clamp) {
  TGSwitchTimer(this, &LCContentPresenter::VScrollAnimationTimer, anim_running_, true);
  clamp_ = clamp != 0;
}

void LCContentPresenter::RemoveVScrollAnimationTimer() {
  TGSwitchTimer(this, &LCContentPresenter::VScrollAnimationTimer, anim_running_, false);
  anim_running_ = false;
  clamp_ = false;
}

void LCContentPresenter::VScrollAnimationTimer(Object *, EventArgs *args) {
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  StepAnimation(tick ? tick->GetTimeStamp() : TGNow());
}

void LCContentPresenter::StepAnimation(double stamp) {
  if (!Owner) return;
  if (start_time_ == 0) {
    start_time_ = stamp;
    return;
  }
  double t = stamp - start_time_;
  // A late tick is held to the end time; past it the formula would run backwards.
  double tc = std::min(t, duration_);
  double dist = std::fabs(speed_) * tc + accel_ * tc * tc / 2;
  // The whole-pixel speed stops a little short; the motion ends at its full distance.
  if (tc >= duration_) dist = -accel_ * duration_ * duration_ / 2;
  Owner->_VScrollTo(speed_ >= 0 ? start_pos_ + dist : start_pos_ - dist, clamp_ ? 1 : 0);
  if (tc >= duration_) {
    // The old timer must go before the rebound, which may start a new one that a later removal
    // would stop.
    RemoveVScrollAnimationTimer();
    ReboundVScrollAnimation(0);
  }
}

// Brings an out-of-range position back to the nearer limit and returns 1 if a motion was started.
// With a maximum of 500 and position 560 it moves back 60 pixels in 0.36 s. A fraction left over,
// as from 560.5, is snapped by the call that follows the motion.
signed char LCContentPresenter::ReboundVScrollAnimation(signed char) {
  if (!Owner) return 0;
  double m = GetMaxVScrollValue(), p = Owner->GetVScrollPosition();
  if (p >= 0 && p <= m) return 0;
  double o = p < 0 ? p : p - m;
  double D = std::fabs(std::trunc(-o));
  if (D == 0) {
    // Under a pixel out of range: a motion of 0 would rebound again forever; snap instead.
    Owner->_VScrollTo(p, 1);
    return 0;
  }
  duration_ = std::min(0.5, D / 1000 + 0.3);
  accel_ = -2 * D / (duration_ * duration_);
  double v = std::fabs(std::trunc(duration_ * accel_));
  speed_ = o < 0 ? v : -v;
  start_pos_ = p;
  start_time_ = TGNow();
  // Clamping is off because the motion starts outside the range; clamped, it would jump to the
  // limit at once.
  SetVScrollAnimationTimer(0);
  StepAnimation(start_time_);
  return 1;
}

// ---- Emphasis ----

void LCContentPresenter::AddItemTransformTimer() {
  TGSwitchTimer(this, &LCContentPresenter::ItemTransformAnimTimerProc, transform_timer_, true);
}

void LCContentPresenter::RemoveItemTransformTimer() {
  TGSwitchTimer(this, &LCContentPresenter::ItemTransformAnimTimerProc, transform_timer_, false);
  transform_timer_ = false;
}

// Grows the focus line and shrinks the others on each tick, and removes its own timer on the first
// tick in which nothing stepped.
void LCContentPresenter::ItemTransformAnimTimerProc(Object *, EventArgs *args) {
  if (!Owner) return;
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  double s = tick ? tick->GetTimeStamp() : TGNow();
  double max = Owner->GetItemTransMaxScale(), speed = Owner->GetItemTransSpeed();
  long focus = Owner->GetFocusLineIndex();
  long lines = static_cast<long>(lines_.size());
  bool stepped = false;
  if (focus >= 0 && focus < lines) {
    ListCtrlItem *node = FirstNode(focus);
    if (node && node->transform.value < max) {
      node->transform.growing = true;
      node->transform.SetTime(s, 1.0, max, speed);
      stepped = true;
    }
  }
  for (long l = 0; l < lines; ++l) {
    ListCtrlItem *node = FirstNode(l);
    if (!node) continue;
    ITEM_TRANSFORM_INFO &t = node->transform;
    // A focus line already stepped above comes through here again with the same time stamp, so its
    // second step is 0. Setting growing afresh turns a line round in mid-growth when the focus
    // leaves it.
    if (t.running) {
      t.growing = l == focus;
      t.SetTime(s, 1.0, max, speed);
      // A line resting at full size is not running, so losing the focus has to start its shrinking
      // here.
      stepped = true;
    } else if (t.at_max && l != focus) {
      t.growing = false;
      t.SetTime(s, 1.0, max, speed);
      stepped = true;
    }
  }
  ListCtrlItem *f = FirstNode(focus);
  if (stepped && f && f->transform.at_max) Owner->NotifyItemTransformEnd(focus);
  if (!stepped) RemoveItemTransformTimer();
  // Line heights have just changed, so the focus line is brought back into view, without
  // animation; this also stops a scroll motion in progress.
  VScrollTemplateToVisible(focus, 0);
  LInfoUpdated(kLInfoChildren, 1);
}

}  // namespace PubQuindle
