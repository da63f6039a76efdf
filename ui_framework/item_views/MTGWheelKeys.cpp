// The multi-template grid presenter's wheel (animated scrolling with acceleration, or zoom of the
// item size), key navigation across groups with selection, the two-finger gestures, and the
// scroll-into-view operations that clicks and keys use.
#include <algorithm>
#include <cmath>

#include "mtg_anim_util.h"
#include "quindle/Application.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/QuindleView.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// OnKeyDown tests the arrow keys as one range from Left to Up, so these four values must stay
// consecutive.
enum : uint32_t {
  kMtgKeyA = 0,
  kMtgKeySpace = 49,
  kMtgKeyHome = 115,
  kMtgKeyPageUp = 116,
  kMtgKeyEnd = 119,
  kMtgKeyPageDown = 121,
  kMtgKeyLeft = 123,
  kMtgKeyRight = 124,
  kMtgKeyDown = 125,
  kMtgKeyUp = 126,
};

// Items of a group as navigation sees them: collapsed and empty groups have none.
long MtgNavCount(MultiTemplateGrid *g, long group) {
  // A negative item count is treated as none, so callers can add the result to their totals
  // without a check.
  return g->IsExpandGroup(group) ? std::max(0L, g->GetGroupItemCount(group)) : 0;
}

// The first (forward false) or last (true) group with items; -1 when none.
long MtgEdgeGroup(MultiTemplateGrid *g, bool last) {
  long groups = g->GetGroupCount();
  for (long k = 0; k < groups; ++k) {
    long group = last ? groups - 1 - k : k;
    if (MtgNavCount(g, group) > 0) return group;
  }
  return -1;
}

}  // namespace

// ---- Wheel ----

void MTGContentPresenter::OnMouseWheel(EventArgs *args) {
  // Marked before the checks below, so the event counts as handled even on the paths that neither
  // scroll nor zoom.
  args->SetHandled(1);
  auto *wheel = dynamic_cast<MouseWheelEventArgs *>(args);
  if (!Grid || !wheel) return;
  MultiTemplateGrid *g = Grid;
  uint32_t mode = g->GetMouseWheelMode();
  if (g->GetDisplayMode() != 0) {  // every mode but 4 zooms the wall
    if (mode != 4) _3DWallWheelZoom(wheel->GetDelta());
    return;
  }
  bool command = Window::GetCurrentModifiers() & kModCommand;
  // Mode 1 zooms at each notch and mode 3 unless Command is held; mode 4 does nothing, and the
  // remaining modes scroll.
  bool zoom = mode == 1 || (mode == 3 && !command);
  if (mode == 4) return;
  double delta = wheel->GetDelta();
  if (!zoom) {
    double vmax = g->GetScrollMaxVelocity(), T = g->GetMouseWheelScrollDuration(), D = g->GetMouseWheelScrollDelta();
    // The duration divides the speed below and the deceleration after it.
    if (T <= 0) return;
    // A speed that falls evenly to 0 over T covers half of speed times T. A delta of 100 in 0.5 s
    // needs 400, because 400 * 0.5 / 2 = 100.
    double speed = 2 * D / T;
    if (IsScrollAnimating()) {
      // Brings the running scroll up to the present moment before its velocity is read and its
      // position becomes the new start.
      ScrollTick(MtgSecondsNow());
      // WheelState 1 stands for a positive delta. A notch in the running direction adds to the
      // speed left: 400 left plus a new 400 at acceleration 1 gives 400 + 160 = 560. A notch the
      // other way starts from the plain speed and flips the state.
      if (WheelState == (delta > 0 ? 1u : 0u)) speed = std::fabs(ScrollVelocity) + speed / 2.5 * g->GetMouseWheelScrollAccerate();
      else WheelState = WheelState ? 0 : 1;
    } else {
      WheelState = delta > 0 ? 1 : 0;
    }
    double v = std::min(speed, vmax);
    // A positive delta scrolls back toward the start, hence the negative velocity.
    ScrollVelocity = delta > 0 ? -v : v;
    ScrollAccel = -v / T;
    ScrollDuration = T;
    ScrollStartPos = g->GetScrollPosition();
    ScrollStartTime = MtgSecondsNow();
    if (g->GetRoundMouseWheel()) CalcRoundAmt();
    CalcOverScrollAmt();
    RemoveScrollAnimationTimer();
    SetScrollAnimationTimer();
    return;
  }
  // An item size of 0 or less cannot be scaled.
  if (g->_GetItemWidth() <= 0 || g->_GetItemHeight() <= 0) return;
  RemoveScrollAnimationTimer();
  DPOINT p = RenderToLayout(wheel->GetPosition());
  // Captured under the old item sizes, so that ApplyZoom can bring the same content back under the
  // pointer.
  CapturePosition(&p);
  ZoomStartWidth = g->_GetItemWidth();
  ZoomStartHeight = g->_GetItemHeight();
  // The second factor is 1 / 1.05, so a notch up and a notch down cancel out: 100 goes to 105 and
  // back to 100.
  double f = delta > 0 ? 1.05 : 0.9523809523809523;
  // The maximum is applied last and wins if the two limits cross.
  f = std::min(std::max(f, CalcMinZoomValue()), CalcMaxZoomValue());
  // An item already at its limit gives a factor of 1; the capture taken above must then be closed,
  // as ApplyZoom will not do it.
  if (f == 1) {
    CloseCapturePosition();
    return;
  }
  ApplyZoom(f, p);
}

void MTGContentPresenter::ApplyZoom(double f, DPOINT anchor) {
  MultiTemplateGrid *g = Grid;
  // The factor applies to the sizes stored at the start, not the present ones, so a gesture that
  // reports its total scale many times does not compound it.
  g->SetItemWidth(ZoomStartWidth * f);
  g->SetItemHeight(ZoomStartHeight * f);
  // The order matters: the scroll needs the new sizes and the still open capture.
  ScrollToCapturePosition(&anchor);
  CloseCapturePosition();
  // The grid hears of the new sizes at the next layout pass: the view already follows them.
  g->previous_[0] = g->_GetItemWidth();
  g->previous_[1] = g->_GetItemHeight();
  LInfoUpdated(kLInfoChildren, 1);
}

double MTGContentPresenter::CalcMaxZoomValue() {
  // The limits are factors relative to the start sizes, so without positive start sizes there is
  // nothing to divide by.
  if (!Grid || ZoomStartWidth <= 0 || ZoomStartHeight <= 0) return 0;
  MultiTemplateGrid *g = Grid;
  double maxw = g->Dbl(kPropMtgItemMaxWidth), maxh = g->Dbl(kPropMtgItemMaxHeight);
  bool stretch = g->GetItemLayout() == 1;
  if (g->GetDirection() == 1) {
    // In the stretch layout only the size along the scroll direction limits the zoom: width when
    // Direction is 1, height otherwise.
    if (stretch) return maxw / ZoomStartWidth;
    return std::min(std::min(GetContentHeight(), maxh) / ZoomStartHeight, maxw / ZoomStartWidth);
  }
  if (stretch) return maxh / ZoomStartHeight;
  // Across the scroll direction an item may not outgrow the content area either. With content 800
  // wide, start width 200, height 100 and a maximum height of 300, the factors are 4 and 3, and 3
  // wins.
  return std::min(std::min(GetContentWidth(), maxw) / ZoomStartWidth, maxh / ZoomStartHeight);
}

double MTGContentPresenter::CalcMinZoomValue() {
  if (!Grid || ZoomStartWidth <= 0 || ZoomStartHeight <= 0) return 0;
  MultiTemplateGrid *g = Grid;
  double minw = g->Dbl(kPropMtgItemMinWidth) / ZoomStartWidth, minh = g->Dbl(kPropMtgItemMinHeight) / ZoomStartHeight;
  bool stretch = g->GetItemLayout() == 1;
  if (g->GetDirection() == 1) return stretch ? minw : std::max(minw, minh);
  // The larger factor wins so that neither side drops below its minimum: 0.5 for the width and 0.8
  // for the height give 0.8.
  return stretch ? minh : std::max(minw, minh);
}

// ---- Keys ----

bool MTGContentPresenter::ToggleRefused(MultiTemplateGridIndex i) {
  MultiTemplateGrid *g = Grid;
  bool selected = g->IsSelected(i) != 0;
  // Where an empty selection is not allowed, the last selected item cannot be toggled off.
  if (!g->GetNullSelect() && selected && g->HasSelectCount(1)) return true;
  // With single selection, an unselected item cannot be toggled on while another one is selected.
  return !g->GetMultiSelect() && !selected && g->GetSelectItemCount() > 0;
}

void MTGContentPresenter::OnKeyDown(EventArgs *args) {
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!Grid || !key || args->GetHandled()) return;
  MultiTemplateGrid *g = Grid;
  uint32_t vk = key->GetVirtualKey(), mods = Window::GetCurrentModifiers();
  bool shift = mods & kModShift, command = mods & kModCommand;
  bool nav = vk == kMtgKeyHome || vk == kMtgKeyEnd || vk == kMtgKeyPageUp || vk == kMtgKeyPageDown ||
             (vk >= kMtgKeyLeft && vk <= kMtgKeyUp);
  // Only the keys acted on are handled: Tab and the rest go on to the window.
  if (!nav && vk != kMtgKeySpace && !(vk == kMtgKeyA && command)) return;
  args->SetHandled(1);
  if (g->GetGroupCount() == 0) return;
  MultiTemplateGridIndex focus = g->GetFocusIndex();
  if (vk == kMtgKeySpace) {
    if (focus.group < 0 || focus.item < 0 || ToggleRefused(focus)) return;
    // The begin and end events bracket the change, so each begin needs its end; the refusals are
    // therefore checked before it.
    g->RouteSelectEvent(1);
    g->ReverseSelectItem(focus);
    g->RouteSelectEvent(0);
    return;
  }
  // The filter above lets this key through only together with Command.
  if (vk == kMtgKeyA) {
    if (!g->GetMultiSelect()) return;
    g->RouteSelectEvent(1);
    g->SelectAllItem();
    g->RouteSelectEvent(0);
    return;
  }
  // Without a focused item, a navigation key goes to this first index whatever its direction.
  MultiTemplateGridIndex next{0, 0};
  if (focus.group >= 0 && focus.item >= 0) {
    // A fresh press moves by 1. Each repeat adds 0.04, so after 25 repeats of a held key the step
    // reaches its cap of 2.
    KeyRepeatStep = key->GetPreviousKeystate() ? std::min(2.0, KeyRepeatStep + 0.04) : 1.0;
    // The small addition keeps a sum that rounding left just under 2 from being cut to 1.
    long step = static_cast<long>(std::trunc(KeyRepeatStep + 1e-9));
    // When the grid scrolls horizontally its lines stand upright, so left and right change the
    // line while up and down go item by item.
    bool horizontal = g->GetDirection() == 1;
    switch (vk) {
      case kMtgKeyHome: next = {0, 0}; break;
      case kMtgKeyEnd: {
        long last = g->GetGroupCount() - 1, c = g->GetGroupItemCount(last);
        next = {last, c > 0 ? c - 1 : -1};
        break;
      }
      // A view too small for one whole row gives 0, which is raised to 1 so that the key still
      // moves.
      case kMtgKeyPageUp: VerticalPrevIndex(focus, &next, std::max(GetPageRowCount(), 1L)); break;
      case kMtgKeyPageDown: VerticalNextIndex(focus, &next, std::max(GetPageRowCount(), 1L)); break;
      case kMtgKeyLeft:
        horizontal ? VerticalPrevIndex(focus, &next, step) : HorizontalPrevIndex(focus, &next, step);
        break;
      case kMtgKeyRight:
        horizontal ? VerticalNextIndex(focus, &next, step) : HorizontalNextIndex(focus, &next, step);
        break;
      case kMtgKeyDown:
        horizontal ? HorizontalNextIndex(focus, &next, step) : VerticalNextIndex(focus, &next, step);
        break;
      default:
        horizontal ? HorizontalPrevIndex(focus, &next, step) : VerticalPrevIndex(focus, &next, step);
        break;
    }
  }
  // At either end the navigation returns the same index, and nothing is scrolled, selected or
  // announced.
  if (CompareMultiTemplateIndex(next, focus) == 0) return;
  if (g->GetFocusItemScrollToCenter()) ScrollItemToCenter(next, true);
  else ScrollItemToVisible(next, true);
  // In SelectMode 0 the selection follows the keys, except that Command without Shift moves the
  // focus alone. In other modes only the focus moves and Space toggles.
  if (g->GetSelectMode() == 0 && (shift || !command)) {
    g->RouteSelectEvent(1);
    if (shift) {
      // The anchor is the last item reached without Shift, and it stays put while Shift is held:
      // with the anchor at item 3, moving to item 7 gives the range 3 to 7. Without a valid anchor
      // the range is the new item alone.
      MultiTemplateGridIndex a = KeyAnchor.group >= 0 && KeyAnchor.item >= 0 ? KeyAnchor : next, b = next;
      if (CompareMultiTemplateIndex(a, b) > 0) std::swap(a, b);
      g->SelectItem(a, b, 1);
    } else {
      g->SelectItem(next, 1);
      KeyAnchor = next;
    }
    g->RouteSelectEvent(0);
  }
  g->SetFocusIndex(next);
}

void MTGContentPresenter::HorizontalNextIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n) {
  *out = from;
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  long c = MtgNavCount(g, from.group);
  // Counts the items left after `from` in its own group. From item 3 of 5 with n = 3, one is left,
  // so the walk needs two more and ends on item 1 of the next group.
  long total = c > 0 ? std::max(0L, c - 1 - from.item) : 0;
  if (n <= total) {
    *out = {from.group, from.item + n};
    return;
  }
  for (long k = from.group + 1; k < g->GetGroupCount(); ++k) {
    // Collapsed and empty groups count 0 and are stepped over.
    long ck = MtgNavCount(g, k);
    if (ck > 0 && total + ck >= n) {
      *out = {k, std::min(n - total - 1, ck - 1)};
      return;
    }
    total += ck;
  }
  // A step past the end stops at the last reachable item; if no group has items, `out` keeps
  // `from`.
  long last = MtgEdgeGroup(g, true);
  if (last >= 0) *out = {last, MtgNavCount(g, last) - 1};
}

void MTGContentPresenter::HorizontalPrevIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n) {
  *out = from;
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  long total = MtgNavCount(g, from.group) > 0 ? std::max(0L, from.item) : 0;
  if (n <= total) {
    *out = {from.group, from.item - n};
    return;
  }
  // The group index is held to the present group count, so a stale one past the end still starts
  // at the last group.
  for (long k = std::min(from.group, g->GetGroupCount()) - 1; k >= 0; --k) {
    long ck = MtgNavCount(g, k);
    // From item 1 with n = 3, one item lies before it and two are still to go, so a previous group
    // of 4 gives item 4 - 2 = 2.
    if (ck > 0 && total + ck >= n) {
      *out = {k, std::min(ck - (n - total), ck - 1)};
      return;
    }
    total += ck;
  }
  long first = MtgEdgeGroup(g, false);
  if (first >= 0) *out = {first, 0};
}

void MTGContentPresenter::VerticalNextIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n) {
  *out = from;
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  // The column is kept across rows and groups; a column count of 0 is raised to 1 because it is a
  // divisor.
  long cols = std::max(1L, CalcCol()), col = std::max(0L, from.item) % cols;
  long c = MtgNavCount(g, from.group);
  // Counts the rows below the present one. With 10 items in 4 columns, item 6 has one row below; a
  // step of 1 aims at 10 and is held to the last item, 9.
  long total = c > 0 ? (c - 1) / cols - from.item / cols : 0;
  if (n <= total) {
    *out = {from.group, std::min((n + from.item / cols) * cols + col, c - 1)};
    return;
  }
  for (long k = from.group + 1; k < g->GetGroupCount(); ++k) {
    long ck = MtgNavCount(g, k);
    // Rounds up, so a partly filled row counts as a row: 10 items in 4 columns make 3.
    long rows = ck > 0 ? (ck - 1) / cols + 1 : 0;
    if (rows > 0 && total + rows >= n) {
      *out = {k, std::min((n - 1 - total) * cols + col, ck - 1)};
      return;
    }
    total += rows;
  }
  long last = MtgEdgeGroup(g, true);
  if (last < 0) return;
  // Past the end, the last row is taken in the same column, or its last item if the row is
  // shorter.
  long cl = MtgNavCount(g, last);
  *out = {last, std::min((cl - 1) / cols * cols + col, cl - 1)};
}

void MTGContentPresenter::VerticalPrevIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n) {
  *out = from;
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  long cols = std::max(1L, CalcCol()), col = std::max(0L, from.item) % cols;
  long c = MtgNavCount(g, from.group);
  long total = c > 0 ? std::max(0L, from.item) / cols : 0;
  if (n <= total) {
    *out = {from.group, std::min((from.item / cols - n) * cols + col, c - 1)};
    return;
  }
  for (long k = std::min(from.group, g->GetGroupCount()) - 1; k >= 0; --k) {
    long ck = MtgNavCount(g, k);
    long rows = ck > 0 ? (ck - 1) / cols + 1 : 0;
    // Rows are counted back from the group's end. One row up from the first row into a group of 10
    // items in 4 columns gives row 2, and column 3 there is held to item 9.
    if (rows > 0 && total + rows >= n) {
      *out = {k, std::min((rows - (n - total)) * cols + col, ck - 1)};
      return;
    }
    total += rows;
  }
  long first = MtgEdgeGroup(g, false);
  if (first >= 0) *out = {first, std::min(col, MtgNavCount(g, first) - 1)};
}

long MTGContentPresenter::GetPageRowCount() {
  if (!Grid) return 0;
  MultiTemplateGrid *g = Grid;
  bool horizontal = g->GetDirection() == 1;
  double extent = horizontal ? GetContentWidth() : GetContentHeight();
  double item = horizontal ? g->_GetItemWidth() : g->_GetItemHeight();
  double space = horizontal ? g->_GetItemHSpace() : g->_GetItemVSpace();
  if (item + space <= 0) return 0;
  // The last row needs no space after it, so one space is added to the extent: 320 with items of
  // 100 and spaces of 10 gives 330 / 110 = 3 whole rows.
  return static_cast<long>(std::trunc((extent + space) / (item + space)));
}

void MTGContentPresenter::ScrollItemToCenter(MultiTemplateGridIndex index, bool animate) {
  if (!Grid) return;
  DRect r;
  CalcItemRect(index, &r);
  // A rectangle whose right edge lies before its left one is taken to mean that there is nothing
  // to scroll to.
  if (r.right < r.left) return;
  bool h = Grid->GetDirection() == 1;
  double start = h ? GetActualX() : GetActualY(), m = start + (h ? GetActualWidth() : GetActualHeight()) / 2;
  double s = h ? r.left : r.top, e = h ? r.right : r.bottom, half = (e - s) / 2;
  // Both branches move the item's centre onto the view's: with a view from 0 to 400, an item from
  // 300 to 400 gives 400 - 250 = 150. ScrollBy holds the result to the range, so items near an end
  // stay off centre.
  if (e > m + half) Grid->ScrollBy(e - (m + half), animate);
  else if (s < m - half) Grid->ScrollBy(s - (m - half), animate);
}

void MTGContentPresenter::ScrollItemToBottom(MultiTemplateGridIndex index, bool animate) {
  if (!Grid) return;
  DRect r;
  CalcItemRect(index, &r);
  if (r.right < r.left) return;
  bool h = Grid->GetDirection() == 1;
  double end = h ? GetActualX() + GetActualWidth() : GetActualY() + GetActualHeight();
  // There is no visibility test, so the item's far edge is lined up with the view's even if that
  // means scrolling back.
  Grid->ScrollBy((h ? r.right : r.bottom) - end, animate);
}

// ---- Gestures ----

void MTGContentPresenter::OnQueryTouchStatus(EventArgs *args) {
  auto *query = dynamic_cast<QueryTouchStatusEventArgs *>(args);
  if (!Grid || !query) return;
  args->SetHandled(1);
  uint32_t status = 256;
  // The gesture is offered only when its own property and multiple selection are both on.
  if (Grid->Bool(kPropMtgMultiSelectGesture) && Grid->GetMultiSelect()) status |= 64;
  if (Grid->Bool(kPropMtgZoomGesture)) status |= 4;
  query->SetTouchStatus(status);
}

void MTGContentPresenter::OnBeginGesture(EventArgs *args) {
  args->SetHandled(1);
  // Stopped first, so that a running scroll does not move the content away from the position
  // captured below.
  RemoveScrollAnimationTimer();
  auto *gesture = dynamic_cast<GestureTouchDataEventArgs *>(args);
  if (!Grid || !gesture || gesture->GetGestureID() != 1) return;
  TouchData a{}, b{};
  if (!gesture->GetTouchDataByIndex(0, &a) || !gesture->GetTouchDataByIndex(1, &b)) return;
  DPOINT mid{(a.position.x + b.position.x) / 2, (a.position.y + b.position.y) / 2};
  CapturePosition(&mid);
  // These stay fixed for the gesture, since OnZoomGesture scales from them at each event.
  ZoomStartWidth = Grid->_GetItemWidth();
  ZoomStartHeight = Grid->_GetItemHeight();
}

void MTGContentPresenter::OnZoomGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *zoom = dynamic_cast<ZoomGestureEventArgs *>(args);
  if (!Grid || !zoom || ZoomStartWidth <= 0 || ZoomStartHeight <= 0) return;
  double f = std::min(std::max(zoom->GetScale(), CalcMinZoomValue()), CalcMaxZoomValue());
  // Read before ApplyZoom, which closes the capture.
  bool active = CaptureActive;
  DPOINT centre = zoom->GetCenter();
  ApplyZoom(f, centre);
  if (!active) return;
  // The gesture's capture lasts until its end: taken again at the same place.
  CapturePosition(&centre);
}

void MTGContentPresenter::OnEndGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *gesture = dynamic_cast<GestureEventArgs *>(args);
  if (gesture && gesture->GetGestureID() == 1) CloseCapturePosition();
}

void MTGContentPresenter::OnMultiSelectGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *gesture = dynamic_cast<MultiSelectGestureEventArgs *>(args);
  if (!Grid || !gesture || !Grid->GetMultiSelect()) return;
  MultiTemplateGrid *g = Grid;
  MultiTemplateGridIndex found[2] = {{-1, -1}, {-1, -1}};
  DPOINT points[2] = {gesture->GetFirstPoint(), gesture->GetSecondPoint()};
  for (int k = 0; k < 2; ++k) {
    Element *hit = nullptr;
    HitTest(points[k], &hit);
    long item = -1;
    if (MultiTemplateGroup *grp = FindTemplateGroupAndItemByElement(hit, &item)) found[k] = {grp->index, item};
    QuiReleaseClear(hit);
  }
  // Both fingers must be on items; a title or an empty place leaves a negative index and the
  // gesture changes nothing.
  if (found[0].group < 0 || found[0].item < 0 || found[1].group < 0 || found[1].item < 0) return;
  MultiTemplateGridIndex a = found[0], b = found[1];
  // The fingers come in either order, while the range calls are given the lower index first.
  if (CompareMultiTemplateIndex(a, b) > 0) std::swap(a, b);
  g->RouteSelectEvent(1);
  if (g->GetSelectMode() == 0) {
    g->SelectItem(a, b, 1);
  } else if (g->GetNullSelect()) {
    g->ReverseSelectItem(a, b);
  } else {
    g->StoreSelect();
    g->StoreReverseSelectItemButOne(a, b, 0, 10000, 1, 1);
    g->ClearStoreSelect();
  }
  g->RouteSelectEvent(0);
}

}  // namespace PubQuindle
