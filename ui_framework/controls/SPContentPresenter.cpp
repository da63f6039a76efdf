// The scroll panel's presenter: a few items measured per layout pass, the content length,
// elements only for the items in view, the scroll bar's range, and the drag, fling, elastic
// over-scroll with its rebound, and the wheel, animated on the application timer.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "PanelSupport.h"
#include "quindle/Application.h"
#include "quindle/ScrollBar.h"
#include "quindle/ScrollPanel.h"

namespace PubQuindle {

namespace {

// The touch id treated as the mouse: in the touch-screen-only mode, OnTouchMove does not start a
// drag for it.
constexpr uint32_t kMouseTouchId = 0xFFFFFFFFu;
constexpr double kRestBeforeFling = 0.2;  // seconds the finger may rest before the release
constexpr double kFlingMinDistance = 5.0;
// Elements created only for measuring are laid out far outside the view until IntegrateCore
// removes them.
constexpr double kParkCorner = -10000;

double Now() {
  double stamp = 0;
  Application::GetCurrentTimeStamp(&stamp);
  return stamp;
}

// Four decimals remove the noise left by subtracting coordinates: 99.99996 becomes 100.
double Round4(double v) { return std::trunc(v * 10000 + 0.5) / 10000; }

}  // namespace

SPContentPresenter::SPContentPresenter() { SetClipBound(1); }

SPContentPresenter::~SPContentPresenter() = default;

Object *SPContentPresenter::Copy() {
  auto *copy = new SPContentPresenter();
  copy->_Copy(this);
  return copy;
}

void SPContentPresenter::_Destroy() {
  // The timer holds this presenter; a torn-down panel must not be ticked.
  AddRef();
  Detach();
  Element::_Destroy();
  Release();
}

void SPContentPresenter::Detach() {
  owner_ = nullptr;
  // owner_ is already null here, so stopping does not request another measure from a presenter
  // that is being taken apart.
  StopAnimation();
}

bool SPContentPresenter::Vertical() const { return !owner_ || owner_->GetDirection() != kSPHorizontal; }

double SPContentPresenter::ExtentAlong() const { return Vertical() ? GetActualHeight() : GetActualWidth(); }

DRect SPContentPresenter::Margin() const { return owner_ ? owner_->GetContentMargin() : DRect{0, 0, 0, 0}; }

double SPContentPresenter::NearMargin() const {
  DRect m = Margin();
  return Vertical() ? m.top : m.left;
}

// Three coordinate systems are in use: local to the presenter, content without the margins, and
// data, which also adds the scroll position. With a top margin of 10 and position 200, local y 30
// is content 20 and data 220.
void SPContentPresenter::LocalToContentPt(DPOINT *p) {
  DRect m = Margin();
  p->x -= m.left;
  p->y -= m.top;
}

void SPContentPresenter::ContentToLocalPt(DPOINT *p) {
  DRect m = Margin();
  p->x += m.left;
  p->y += m.top;
}

void SPContentPresenter::ContentToDataPt(DPOINT *p) {
  double pos = owner_ ? owner_->GetScrollPos() : 0;
  (Vertical() ? p->y : p->x) += pos;
}

void SPContentPresenter::DataToContentPt(DPOINT *p) {
  double pos = owner_ ? owner_->GetScrollPos() : 0;
  (Vertical() ? p->y : p->x) -= pos;
}

// The largest position without over-scroll. A content length of 500 in an extent of 300 with
// margins of 10 on both sides gives 500 - 280 = 220.
double SPContentPresenter::GetMaxScrollValue() {
  DRect m = Margin();
  double inner = ExtentAlong() - (Vertical() ? m.top + m.bottom : m.left + m.right);
  return std::max(0.0, content_length_ - inner);
}

uint32_t SPContentPresenter::GetMeasureStep() const { return owner_ ? owner_->GetMeasureStep() : 0; }

void SPContentPresenter::UpdateScroll() {
  if (!owner_) return;
  double max = GetMaxScrollValue();
  double pos = owner_->GetScrollPos();
  // Content that became shorter can leave the position past the new end, so it is pulled back
  // before the bar gets its range.
  if (pos < 0 || pos > max) owner_->SetScrollPos(std::clamp(pos, 0.0, max), 1, 1);
  ScrollBar *bar = owner_->RetainScrollBar();
  if (!bar) return;
  bar->SetViewportSize(ExtentAlong());
  bar->SetMinimum(0);
  // The bar keeps a nonempty range even when nothing scrolls; it is then hidden or disabled below.
  bar->SetMaximum(max > 0 ? max : 1);
  if (owner_->GetAutoHideScroll()) bar->SetVisible(max > 0);
  else bar->SetEnable(max > 0);
  bar->Release();
}

// Finds the items that overlap s to e in data coordinates, as an inclusive range with the offset
// of its first item, or -1 and -1 if there are none. Three items of 50 with a space of 10 start at
// 0, 60 and 120, so 55 to 130 gives items 1 to 2 and offset 60. The range 50 to 60 lies in a gap
// and gives none.
void SPContentPresenter::CalcVisible(double s, double e, long *first, long *last, double *first_offset) const {
  *first = *last = -1;
  *first_offset = 0;
  if (!owner_) return;
  const std::vector<SPMeasureItem> &items = owner_->MeasureItems();
  // The last item with a known size. Without this limit the range would run on over trailing items
  // that are not measured yet and have size 0.
  long counted = -1;
  for (long i = static_cast<long>(items.size()) - 1; i >= 0; --i)
    if (items[static_cast<size_t>(i)].size > 0) {
      counted = i;
      break;
    }
  double space = owner_->GetItemSpace(), offset = 0;
  long f = -1, l = -1;
  bool ended = false;
  for (long i = 0; i <= counted; ++i) {
    double size = items[static_cast<size_t>(i)].size;
    if (offset >= e) {
      l = i - 1;
      ended = true;
      break;
    }
    if (f < 0 && offset + size > s) {
      f = i;
      *first_offset = offset;
    }
    if (size > 0) offset += size + space;
  }
  if (!ended) l = counted;
  if (f < 0 || f > l) return;
  *first = f;
  *last = l;
}

void SPContentPresenter::CalcViewVisible(double extent, long *first, long *last, double *first_offset) const {
  // The view includes the margins, so it begins before the first item: position 0, margin 10 and
  // extent 300 cover -10 to 290.
  double s = owner_->GetScrollPos() - NearMargin();
  CalcVisible(s, s + extent, first, last, first_offset);
}

DSize SPContentPresenter::MeasureCore(DSize available) {
  // No items are created or measured during an animation. StopAnimation marks the measure dirty so
  // that the work resumes.
  if (!owner_ || animating_) return available;
  std::vector<SPMeasureItem> &items = owner_->MeasureItems();
  long n = static_cast<long>(items.size());
  bool v = Vertical();
  DRect m = Margin();
  long first, last;
  double first_offset;
  CalcViewVisible(v ? available.height : available.width, &first, &last, &first_offset);
  bool descending = owner_->GetMeasureOrder() == kMeasureDescending;
  // Starts at the visible edge and wraps round, so the items in view are measured before the
  // distant ones.
  long start = descending ? (last >= 0 ? last : n - 1) : (first >= 0 ? first : 0);
  // Items get the fixed width or height across the panel and unlimited room along it, so their
  // desired size sets their length.
  DSize item_available = v ? DSize{available.width - m.left - m.right, DBL_MAX}
                           : DSize{DBL_MAX, available.height - m.top - m.bottom};
  uint32_t step = owner_->GetMeasureStep(), measured = 0;
  more_to_measure_ = false;
  for (long k = 0; k < n; ++k) {
    // The second modulo handles negative values: with n 5 and start 1, descending order visits 1,
    // 0, 4, 3, 2.
    long i = descending ? ((start - k) % n + n) % n : (start + k) % n;
    if (items[static_cast<size_t>(i)].state == 2) continue;
    if (measured >= step) {
      more_to_measure_ = true;
      break;
    }
    result_pending_ = integrate_needed_ = true;
    SPMeasureItem &record = items[static_cast<size_t>(i)];
    // State 0 is waiting, 1 is measured in this pass, and 2 is finished, which IntegrateCore sets.
    record.state = 1;
    // A second measure before the integrate pass keeps the element it made.
    if (!record.measuring) record.measuring = owner_->InstantItem(i, 1);
    Element *e = record.measuring;
    if (!e) continue;
    // A hidden element costs no share of the step, and its size is recorded as 0 later.
    if (!e->GetVisible()) continue;
    e->SetAvailableSize(&item_available);
    ++measured;
  }
  if (more_to_measure_ || integrate_needed_) SetDirtyIntegrate();
  return available;
}

// Takes the sizes of the elements just measured, recomputes the content length and reports
// progress through an event. It needs owner_ to be set.
void SPContentPresenter::UpdateMeasureResult() {
  std::vector<SPMeasureItem> &items = owner_->MeasureItems();
  bool v = Vertical();
  DRect m = Margin();
  double pos = owner_->GetScrollPos();
  long first, last;
  double first_offset;
  // Must be worked out with the old sizes, because the correction below keeps the item that was
  // first in view in its place.
  CalcViewVisible(ExtentAlong(), &first, &last, &first_offset);
  double cross = (v ? GetActualWidth() - m.left - m.right : GetActualHeight() - m.top - m.bottom);
  double moved = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SPMeasureItem &r = items[i];
    Element *e = r.measuring;
    if (!e) continue;
    double size = e->GetVisible() ? (v ? e->GetDesiredHeightF() : e->GetDesiredWidthF()) : 0;
    // Size changes before the first visible item would shift everything on screen. If item 2 grows
    // from 30 to 50 while item 4 is first, the position moves on by 20.
    if (first >= 0 && static_cast<long>(i) < first) moved += size - r.size;
    r.size = size;
    DRect park = v ? DRect{kParkCorner, kParkCorner, kParkCorner + cross, kParkCorner + size}
                   : DRect{kParkCorner, kParkCorner, kParkCorner + size, kParkCorner + cross};
    e->SetFinalRect(&park);
  }
  double space = owner_->GetItemSpace(), length = 0;
  bool all_measured = true;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].state == 0) all_measured = false;
    if (items[i].size <= 0) continue;
    length += items[i].size;
    if (i + 1 != items.size()) length += space;
  }
  content_length_ = length;
  if (moved != 0) owner_->SetScrollPos(pos + moved, 0, 1);
  ScrollPanelMeasureItemEventArgs args(kEventSPMeasureItem, owner_, all_measured);
  owner_->RouteEvent(&args);
}

void SPContentPresenter::DropElement(SPItem &item) {
  Element *e = item.element;
  if (!e) return;
  // Cleared before the removal, so a call that comes back for the same entry finds nothing left to
  // drop.
  item.element = nullptr;
  if (owner_) {
    owner_->RemoveItemElement(item.index, e);
  } else {
    RemoveChild(e);
    e->Release();
  }
}

void SPContentPresenter::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  if (!owner_) return;
  if (result_pending_) {
    UpdateMeasureResult();
    // A handler of the event raised by UpdateMeasureResult may have detached the presenter.
    if (!owner_) return;
    UpdateScroll();
    result_pending_ = false;
  }
  std::vector<SPMeasureItem> &items = owner_->MeasureItems();
  auto size_of = [&items](long i) { return items[static_cast<size_t>(i)].size; };
  bool v = Vertical();
  DRect m = Margin();
  double pos = owner_->GetScrollPos();
  long first, last;
  double first_offset;
  // Computed only now, because the steps above can change both the sizes and the scroll position.
  CalcViewVisible(ExtentAlong(), &first, &last, &first_offset);

  // The display list to the visible range.
  while (!display_.empty() && (first < 0 || display_.front().index < first)) {
    DropElement(display_.front());
    display_.pop_front();
  }
  while (!display_.empty() && (first < 0 || display_.back().index > last)) {
    DropElement(display_.back());
    display_.pop_back();
  }
  // An item of size 0 inside the range keeps its entry but has no element. This keeps the indexes
  // in display_ contiguous, which the loops below rely on when they extend only the two ends.
  auto give = [&](SPItem &item) {
    if (size_of(item.index) <= 0) DropElement(item);
    else if (!item.element) item.element = owner_->InstantItem(item.index, 0);
  };
  // Entries that stayed may have lost their element through InvalidateMeasure or InsertItemAt, so
  // they are filled again here.
  for (SPItem &item : display_) give(item);
  if (first >= 0) {
    if (display_.empty()) {
      display_.push_back(SPItem{nullptr, first});
      give(display_.back());
    }
    while (display_.front().index > first) {
      display_.push_front(SPItem{nullptr, display_.front().index - 1});
      give(display_.front());
    }
    while (display_.back().index < last) {
      display_.push_back(SPItem{nullptr, display_.back().index + 1});
      give(display_.back());
    }
  }

  // Placement.
  double space = owner_->GetItemSpace();
  DPOINT origin{0, -pos};
  if (!v) origin = DPOINT{-pos, 0};
  ContentToLocalPt(&origin);
  origin = TranslatePointToWindow(origin);
  double push = 0;
  if (owner_->GetArrangeOrder() == kArrangeTail && GetMaxScrollValue() == 0) {
    double used = 0;
    for (const SPItem &item : display_) used += size_of(item.index) + space;
    // Moves short content to the far end. Two items of 50 with a space of 10 in an extent of 300
    // without margins use 110, so they are pushed by 190.
    push = (ExtentAlong() - (v ? m.top + m.bottom : m.left + m.right)) - (used - space);
  }
  double cursor = (v ? origin.y : origin.x) + push + first_offset;
  double cross_near = v ? origin.x : origin.y;
  double cross = v ? GetActualWidth() - m.left - m.right : GetActualHeight() - m.top - m.bottom;
  for (SPItem &item : display_) {
    double size = size_of(item.index);
    if (Element *e = item.element) {
      DRect r = v ? DRect{cross_near, cursor, cross_near + cross, cursor + size}
                  : DRect{cursor, cross_near, cursor + size, cross_near + cross};
      DSize a{Round4(r.right - r.left), Round4(r.bottom - r.top)};
      e->SetAvailableSize(&a);
      e->SetFinalRect(&r);
    }
    cursor += size + space;
  }
}

void SPContentPresenter::IntegrateCore() {
  Element::IntegrateCore();
  if (!owner_) return;
  if (integrate_needed_) {
    integrate_needed_ = false;
    std::vector<SPMeasureItem> &items = owner_->MeasureItems();
    for (size_t i = 0; i < items.size(); ++i) {
      SPMeasureItem &r = items[i];
      if (r.state == 1) r.state = 2;
      if (Element *e = r.measuring) {
        // The element existed only to be measured; its size stays in the record. Items in view
        // have a separate element in display_.
        r.measuring = nullptr;
        owner_->RemoveItemElement(static_cast<long>(i), e);
      }
    }
  }
  if (more_to_measure_) {
    more_to_measure_ = false;
    // Requests the next batch. With a step of 10, 25 visible items take three rounds of 10, 10 and
    // 5.
    SetDirtyMeasure();
  }
}

void SPContentPresenter::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if (!owner_ || (id != kPropActualWidth && id != kPropActualHeight)) return;
  // A change along the scroll direction affects only the range. A change across it can alter the
  // length of each item, for example through wrapped text, so all of them are measured again.
  bool along = (id == kPropActualHeight) == Vertical();
  if (along) {
    UpdateScroll();
    return;
  }
  for (SPMeasureItem &r : owner_->MeasureItems()) r.state = 0;
  SetDirtyMeasure();
}

// A negative index invalidates all items. For a single one the display entry remains without its
// element, and the next arrange creates a new one.
void SPContentPresenter::InvalidateMeasure(long index) {
  if (!owner_) return;
  std::vector<SPMeasureItem> &items = owner_->MeasureItems();
  if (index < 0) {
    for (SPMeasureItem &r : items) r.state = 0;
    RemoveAllItem();
    LInfoUpdated(kLInfoWidth, 1);
    return;
  }
  if (index >= static_cast<long>(items.size())) return;
  items[static_cast<size_t>(index)].state = 0;
  SetDirtyMeasure();
  if (SPItem *item = FindSPItemByIndex(index)) DropElement(*item);
}

void SPContentPresenter::RemoveAllItem() {
  for (SPItem &item : display_) DropElement(item);
  display_.clear();
}

// Elements are dropped while their entry still has the old index, which the owner is given.
// Removing 2 items at 4 from a display of 3 to 7 drops 4 and 5 and renumbers 6 and 7 to 4 and 5.
void SPContentPresenter::RemoveItemAt(long index, long count) {
  for (auto it = display_.begin(); it != display_.end();) {
    if (it->index >= index && it->index < index + count) {
      DropElement(*it);
      it = display_.erase(it);
    } else {
      if (it->index >= index + count) it->index -= count;
      ++it;
    }
  }
}

void SPContentPresenter::InsertItemAt(long index, long count) {
  if (count <= 0 || display_.empty()) return;
  long head = display_.front().index, tail = display_.back().index;
  for (SPItem &item : display_)
    if (item.index >= index) item.index += count;
  // An insertion at or before the head only renumbers, and one after the tail changes nothing. In
  // between, empty entries must fill the gap: 2 items inserted at 5 into 3 to 7 give 3 to 9.
  if (index <= head || index > tail) return;
  auto at = std::find_if(display_.begin(), display_.end(), [index, count](const SPItem &i) { return i.index == index + count; });
  for (long k = count - 1; k >= 0; --k) at = display_.insert(at, SPItem{nullptr, index + k});
}

long SPContentPresenter::GetIndexByElement(Element *element) const {
  if (!element) return -1;
  for (const SPItem &item : display_)
    if (item.element == element) return item.index;
  return -1;
}

SPItem *SPContentPresenter::FindSPItemByIndex(long index) {
  for (SPItem &item : display_)
    if (item.index == index) return &item;
  return nullptr;
}

// Animation.

void SPContentPresenter::StartAnimation() {
  // The timer is added once, so callers may replace the motion fields and call this again while an
  // animation is running.
  if (!animating_) {
    if (Application *app = GetAppSingleton()) {
      AppDelegate d{this, QuiHandler(&SPContentPresenter::ScrollAnimationTimer)};
      app->AddTimer(&d);
    }
  }
  animating_ = true;
}

void SPContentPresenter::StopAnimation() {
  if (!animating_) return;
  animating_ = false;
  if (Application *app = GetAppSingleton()) {
    AppDelegate d{this, QuiHandler(&SPContentPresenter::ScrollAnimationTimer)};
    app->RemoveTimer(&d);
  }
  if (owner_) SetDirtyMeasure();
}

void SPContentPresenter::ScrollAnimationTimer(Object *, EventArgs *args) {
  auto *timer = static_cast<TimerEventArgs *>(args);
  TickAt(timer->GetTimeStamp() / timer->GetFrequency());
}

// Places the scroll position for a given time. The distance is |v|t + at²/2 with a negative
// acceleration, and the sign of the velocity gives the direction.
void SPContentPresenter::TickAt(double now) {
  if (!owner_ || !animating_) return;
  if (anim_start_time_ == 0) {
    anim_start_time_ = now;
    return;
  }
  double t = now - anim_start_time_;
  // Time stops at the duration, since past the turning point the formula would run backwards.
  double tp = std::min(t, anim_duration_);
  double d = anim_accel_ * tp * tp / 2 + std::fabs(anim_velocity_) * tp;
  // Rounding noise must not cost a whole pixel at the truncation (60 px, not 59.999...).
  d = std::round(d * 1e9) / 1e9;
  double pos = std::trunc(anim_velocity_ < 0 ? anim_start_pos_ - d : anim_start_pos_ + d);
  owner_->SetScrollPos(pos, 1, 1);
  if (t >= anim_duration_ && owner_) {
    // Stops first, so that ReboundAnimation can start a new run if the position ended outside the
    // range.
    StopAnimation();
    ReboundAnimation();
  }
}

void SPContentPresenter::ReboundAnimation() {
  if (!owner_) return;
  double pos = owner_->GetScrollPos(), max = GetMaxScrollValue();
  if (pos >= 0 && pos <= max) return;
  double over = pos < 0 ? pos : pos - max;
  double dist = std::fabs(over);
  // From position -40 the return lasts 0.34 seconds, and the acceleration is chosen so that the
  // speed reaches zero exactly at the edge.
  anim_duration_ = std::min(0.5, dist / 1000 + 0.3);
  anim_accel_ = -2 * dist / (anim_duration_ * anim_duration_);
  anim_velocity_ = std::fabs(anim_accel_) * anim_duration_ * (over < 0 ? 1 : -1);
  anim_start_pos_ = pos;
  double now = Now();
  anim_start_time_ = now;
  StartAnimation();
  TickAt(now);
}

// Moves by delta and ends at rest. A delta of 100 takes 0.3 seconds and starts at about 667 pixels
// a second, which falls to zero after exactly 100 pixels.
void SPContentPresenter::AnimationScrollBy(double delta) {
  if (!owner_) return;
  anim_duration_ = std::min(0.6, std::fabs(delta) / 1000 + 0.2);
  anim_accel_ = -2 * std::fabs(delta) / (anim_duration_ * anim_duration_);
  anim_velocity_ = std::fabs(anim_accel_) * anim_duration_ * (delta < 0 ? -1 : 1);
  anim_start_pos_ = owner_->GetScrollPos();
  anim_start_time_ = Now();
  StartAnimation();
}

void SPContentPresenter::PrepareAnimationScroll(signed char update) {
  if (!animating_) return;
  if (update) TickAt(Now());
  else StopAnimation();
}

// Shortens the planned motion so that it ends at the over-scroll limit. With v 1000, a -1000,
// start 0, max 300 and over-scroll 75, the limit is 375 away; the root is 250000 and the duration
// (500 - 1000) / -1000 = 0.5 seconds.
void SPContentPresenter::CalcOverScrollAmt() {
  double o = owner_->GetOverScroll(), max = GetMaxScrollValue();
  double v = anim_velocity_, a = anim_accel_, t = anim_duration_;
  double dir = v < 0 ? -1 : 1;
  double end = anim_start_pos_ + dir * (std::fabs(v) * t + a * t * t / 2);
  double dist;
  if (end > max + o) dist = max + o - anim_start_pos_;
  else if (end < -o) dist = -o - anim_start_pos_;
  else return;
  double root = v * v + 2 * a * std::fabs(dist);
  if ((dist == 0 || (dist < 0) == (v < 0)) && root >= 0) anim_duration_ = (std::sqrt(root) - std::fabs(v)) / a;
  else anim_duration_ = 0;
}

// Input.

void SPContentPresenter::OnQueryTouchStatus(EventArgs *args) { args->SetHandled(1); }

void SPContentPresenter::OnTouchDown(EventArgs *args) {
  args->SetHandled(1);
  if (!owner_) return;
  StopAnimation();
  drag_state_ = 0;
  down_point_ = prev_point_ = cur_point_ = RenderToLayout(static_cast<TouchEventArgs *>(args)->GetPosition());
  // All three times start equal, so a release without any move has a time difference of 0 and
  // cannot fling.
  down_time_ = prev_time_ = cur_time_ = Now();
  down_scroll_pos_ = owner_->GetScrollPos();
}

double SPContentPresenter::DragPosition(double raw) {
  double o = owner_->GetOverScroll(), max = GetMaxScrollValue();
  if (o <= 0) return std::clamp(raw, 0.0, max);
  // Resistance beyond the edges. With an over-scroll of 100, k is 6, so 300 pixels past the end
  // give e = 50 and a position of max + 75. From 600 pixels on it stays at max + 100.
  double k = std::clamp(600 / o, 4.0, 10.0);
  double pos = raw;
  if (raw > max) {
    double e = (raw - max) / k;
    pos = e < o ? max + e + e * (o - e) / o : max + o;
  } else if (raw < 0) {
    double d = raw / k;
    pos = d > -o ? d + d * (o + d) / o : -o;
  }
  return std::trunc(pos);
}

void SPContentPresenter::OnTouchMove(EventArgs *args) {
  args->SetHandled(1);
  if (!owner_) return;
  auto *touch = static_cast<TouchEventArgs *>(args);
  prev_point_ = cur_point_;
  prev_time_ = cur_time_;
  cur_point_ = RenderToLayout(touch->GetPosition());
  cur_time_ = Now();
  anim_start_time_ = cur_time_;
  if (drag_state_ == 0) {
    uint32_t mode = owner_->GetTouchScroll();
    if (mode == kTouchScrollOn || (mode == kTouchScrollOnTouchScreen && touch->GetID() != kMouseTouchId)) drag_state_ = 1;
    else return;
  }
  bool v = Vertical();
  // Measured from the touch-down point rather than the previous move, so the truncation in
  // DragPosition does not add up.
  double raw = down_scroll_pos_ - (v ? cur_point_.y - down_point_.y : cur_point_.x - down_point_.x);
  owner_->SetScrollPos(DragPosition(raw), 1, 1);
}

void SPContentPresenter::OnTouchUp(EventArgs *args) {
  args->SetHandled(1);
  if (!owner_) return;
  if (drag_state_ == 1) {
    drag_state_ = 0;
    double pos = owner_->GetScrollPos(), max = GetMaxScrollValue();
    if (pos < 0 || pos > max) {
      ReboundAnimation();
      return;
    }
    double dt = cur_time_ - prev_time_;
    double dp = Vertical() ? prev_point_.y - cur_point_.y : prev_point_.x - cur_point_.x;
    double now = Now();
    // A fling needs more than 5 pixels between the last two moves and a release within 0.2 seconds
    // of the last one. Moving 12 pixels in 0.016 seconds gives 750 pixels a second.
    if (dt > 0 && now - cur_time_ < kRestBeforeFling && std::fabs(dp) > kFlingMinDistance) {
      double limit = ScrollPanel::GetScrollMaxVelocity();
      anim_velocity_ = std::clamp(dp / dt, -limit, limit);
      anim_accel_ = ScrollPanel::GetScrollAccerate();
      // The time until the speed reaches zero; the acceleration must be negative for this.
      anim_duration_ = std::fabs(anim_velocity_) / -anim_accel_;
      anim_start_pos_ = pos;
      CalcOverScrollAmt();
      StartAnimation();
      TickAt(now);
    }
  }
  drag_state_ = 0;
}

void SPContentPresenter::OnMouseWheel(EventArgs *args) {
  if (!owner_ || owner_->GetMouseWheelScroll() == kWheelScrollOff) return;
  args->SetHandled(1);
  double delta = static_cast<MouseWheelEventArgs *>(args)->GetDelta();
  double t = owner_->GetMouseWheelDuration();
  double base = 120 / t;
  uint32_t direction = delta > 0 ? 1 : 0;
  double speed = base;
  if (animating_) {
    PrepareAnimationScroll(1);
    if (!owner_) return;
    // Another notch in the same direction adds to the running speed. One notch covers 60 pixels
    // whatever the duration; at 0.5 seconds the speed is 240, a second notch raises it to 336, and
    // that run covers 84.
    if (direction == wheel_direction_) speed = std::fabs(anim_velocity_) + base / 2.5;
  }
  wheel_direction_ = direction;
  double limit = ScrollPanel::GetScrollMaxVelocity();
  anim_velocity_ = std::clamp(delta > 0 ? -speed : speed, -limit, limit);
  anim_duration_ = t;
  anim_accel_ = -std::fabs(anim_velocity_) / t;
  anim_start_pos_ = owner_->GetScrollPos();
  anim_start_time_ = Now();
  CalcOverScrollAmt();
  StartAnimation();
}

}  // namespace PubQuindle
