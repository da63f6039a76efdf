// The template grid presenter's wheel (scroll or zoom the cells), zoom anchoring, keyboard
// navigation and the platform's gestures.
#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// A value apart from real targets, because NavigationTarget may return numbers below 0 that
// OnKeyDown clamps to the first item. It is written as a subtraction since 2147483648 does not fit
// a 32-bit long.
constexpr long kNoTarget = -2147483647L - 1;

// Virtual key codes of the Mac keyboard. The four arrows are consecutive, and OnKeyDown relies on
// that in its range test.
enum : uint32_t {
  kKeyA = 0,
  kKeySpace = 49,
  kKeyHome = 115,
  kKeyPageUp = 116,
  kKeyEnd = 119,
  kKeyPageDown = 121,
  kKeyLeft = 123,
  kKeyRight = 124,
  kKeyDown = 125,
  kKeyUp = 126,
};

// The middle of the item area in window coordinates.
DPOINT ItemAreaMiddle(const TGContentPresenter *p, const TemplateGrid *g) {
  const DRect &m = g->GetTemplateMargin();
  double w = p->GetActualWidth() - m.left - m.right, h = p->GetActualHeight() - m.top - m.bottom;
  return p->TranslatePointToWindow(DPOINT{m.left + w / 2, m.top + h / 2});
}

// Sets the cell size to the base times f, keeping nothing (the caller scrolls to the anchor).
void ApplyZoom(TGContentPresenter *p, TemplateGrid *g, double f) {
  g->_SetTemplateWidth(p->ZoomBaseWidth * f, false);
  g->_SetTemplateHeight(p->ZoomBaseHeight * f, false);
  // Both sizes are set before the range is renewed, and the range before the position, so the
  // position is applied against the new extent.
  g->UpdateScrollBarRange();
  g->ReapplyScrollPosition();
}

double LimitZoom(const TGContentPresenter *p, double f) {
  // The maximum is applied last and wins if the two limits contradict each other.
  return std::min(std::max(f, p->CalcMinZoomValue()), p->CalcMaxZoomValue());
}

}  // namespace

// The largest factor for the base size. Across the scroll axis a cell may also not outgrow the
// view: in a vertical grid with a base of 100 by 100, a maximum of 500 by 400 and 300 units of
// free width, the result is min(4, 3) = 3. Layout kind 1 limits just the size along the axis.
double TGContentPresenter::CalcMaxZoomValue() const {
  if (!OwnerGrid || ZoomBaseWidth <= 0 || ZoomBaseHeight <= 0) return 0;
  const TemplateGrid *g = OwnerGrid;
  const DRect &m = g->GetTemplateMargin();
  bool stretch = g->GetTemplateLayoutKind() == 1;
  if (g->GetDirection() == 1) {
    if (stretch) return g->GetMaxTemplateHeight() / ZoomBaseHeight;
    return std::min(g->GetMaxTemplateHeight() / ZoomBaseHeight,
                    std::min(g->GetMaxTemplateWidth(), GetActualWidth() - m.left - m.right) / ZoomBaseWidth);
  }
  if (stretch) return g->GetMaxTemplateWidth() / ZoomBaseWidth;
  return std::min(g->GetMaxTemplateWidth() / ZoomBaseWidth,
                  std::min(g->GetMaxTemplateHeight(), GetActualHeight() - m.top - m.bottom) / ZoomBaseHeight);
}

double TGContentPresenter::CalcMinZoomValue() const {
  if (!OwnerGrid || ZoomBaseWidth <= 0 || ZoomBaseHeight <= 0) return 0;
  const TemplateGrid *g = OwnerGrid;
  if (g->GetTemplateLayoutKind() == 1)
    return g->GetDirection() == 1 ? g->GetMinTemplateHeight() / ZoomBaseHeight : g->GetMinTemplateWidth() / ZoomBaseWidth;
  // The larger ratio wins, so neither side falls below its minimum: a base of 100 by 50 with a
  // minimum of 40 by 40 gives max(0.4, 0.8) = 0.8.
  return std::max(g->GetMinTemplateWidth() / ZoomBaseWidth, g->GetMinTemplateHeight() / ZoomBaseHeight);
}

// Remembers the item at the point and the offset from it as the anchor for ScrollZoom. It must run
// before the cell size changes, because the hit test uses the current layout. During a running
// zoom it returns false and keeps the first anchor.
bool TGContentPresenter::BeginZoom(const DPOINT *point) {
  if (Zooming || !OwnerGrid) return false;
  DPOINT p = point ? *point : ItemAreaMiddle(this, OwnerGrid);
  p = TranslatePointFromWindow(p);
  TranslatePointToData(p);
  ZoomAnchorIndex = HitTestIndex(p, &ZoomAnchorOffset);
  Zooming = true;
  return true;
}

void TGContentPresenter::ScrollZoom(const DPOINT *point, bool relayout) {
  if (!Zooming || !OwnerGrid || ZoomAnchorIndex < 0) return;
  TemplateGrid *g = OwnerGrid;
  DPOINT p = point ? *point : ItemAreaMiddle(this, g);
  DRect cell;
  CalcTemplateRect(ZoomAnchorIndex, cell);
  bool vertical = g->GetDirection() == 1;
  double middle = vertical ? (cell.top + cell.bottom) / 2 : (cell.left + cell.right) / 2;
  // The distance the anchor has moved away from the point by the size change. If its cell's middle
  // is now at 500, the offset is 20 and the point is at 450, the grid scrolls by 70.
  double d = middle + ZoomAnchorOffset - (vertical ? p.y : p.x);
  g->_ScrollTo(g->GetScrollPosition() + d, true, relayout);
}

void TGContentPresenter::OnMouseWheel(EventArgs *args) {
  args->SetHandled(1);
  auto *wheel = dynamic_cast<MouseWheelEventArgs *>(args);
  if (!OwnerGrid || !wheel || OwnerGrid->GetMouseWheelMode() == 2) return;
  TemplateGrid *g = OwnerGrid;
  g->ClearInitScrollIndex();
  // The wheel zooms only with the zoom style, wheel mode 1 and a selection. In the other select
  // mode SelectionTouched is needed too, which a click on empty space clears; otherwise the wheel
  // scrolls.
  bool zoom = (g->GetStyle() & kTGMouseWheelZoom) && g->GetMouseWheelMode() == 1 && g->GetSelectedItemCount() > 0 &&
              (g->GetSelectMode() == 0 || SelectionTouched);
  if (!zoom) {
    WheelScroll(wheel->GetDelta());
    return;
  }
  // A cell size of 0 or less cannot be scaled.
  if (g->GetTemplateWidth() <= 0 || g->GetTemplateHeight() <= 0) return;
  RemoveScrollAnimationTimer();
  DPOINT p = RenderToLayout(wheel->GetPosition());
  BeginZoom(&p);
  // The base is the present size, so each wheel event zooms on from the one before: 100 becomes
  // 105, and the opposite turn divides by 1.05 back to 100.
  ZoomBaseWidth = g->GetTemplateWidth();
  ZoomBaseHeight = g->GetTemplateHeight();
  double f = wheel->GetDelta() > 0 ? 1.05 : 1 / 1.05;
  f = LimitZoom(this, f);
  // At a zoom limit the factor comes out as 1, and the layout work is skipped.
  if (f != 1) {
    ApplyZoom(this, g, f);
    ScrollZoom(&p, true);
  }
  Zooming = false;
  if (f != 1) LInfoUpdated(kLInfoChildren, 1);
}

// Works out where a key moves the focus. The result may lie outside the items and is clamped by
// OnKeyDown; kNoTarget means the focus stays. The caller must make sure of a grid and at least one
// item. Without a focus the first item is the target for any key.
long TGContentPresenter::NavigationTarget(uint32_t key, long step) const {
  const TemplateGrid *g = OwnerGrid;
  long count = DataCount(), f = g->GetFocusIndex();
  if (f < 0) return 0;
  bool vertical = g->GetDirection() == 1, page = (g->GetStyle() & kTGPageMode) != 0;
  long lines = std::max(1L, GetLineCount());
  switch (key) {
    case kKeyHome: return 0;
    case kKeyEnd: return count - 1;
    case kKeyPageUp: return f - GetItemCountOfPage();
    case kKeyPageDown: return f + GetItemCountOfPage();
    default: break;
  }
  bool back = key == kKeyLeft || key == kKeyUp;
  // Whether the key moves to the neighbour in index order: Left and Right in page mode and in
  // vertical grids, Up and Down in horizontal ones.
  bool along = page ? key == kKeyLeft || key == kKeyRight
                    : (vertical ? key == kKeyLeft || key == kKeyRight : key == kKeyUp || key == kKeyDown);
  if (along) return back ? f - step : f + step;
  if (!page) {
    // Across the lines the index changes by whole lines. With 4 items per line, going back from 5
    // gives 1, while from 2 there is no line before and the focus stays.
    if (back) return f < lines ? kNoTarget : f - step * lines;
    return IsLastLineIndex(f) ? kNoTarget : f + step * lines;
  }
  // Page mode Up and Down: row by row within a page's columns.
  long per = std::max(1L, GetItemCountOfPage()), cols = std::max(1L, GetPageCol()), rows = std::max(1L, GetPageRow());
  // Splits the index into page, row and column: with 12 per page and 4 columns, 17 is page 1, row
  // 1, column 1.
  long pg = f / per, k = f % per, row = k / cols, col = k % cols;
  // The lowest row that has an item in the column, as the last page may be partly filled. With 3
  // rows, 4 columns and 6 items on the page, column 1 ends in row 1 and column 3 in row 0.
  auto last_row = [&](long page_index, long column) {
    long on_page = std::min(per, count - page_index * per);
    long r = rows - 1;
    while (r > 0 && r * cols + column >= on_page) --r;
    return r;
  };
  long target;
  if (!back) {
    // Below the last row the focus goes to the top of the next column, and from the last column to
    // the next page's first item. With 3 rows and 4 columns, 9 leads to 2.
    if (row >= last_row(pg, col)) target = col + 1 < cols ? pg * per + col + 1 : (pg + 1) * per;
    else target = f + cols;
    return target >= count ? kNoTarget : target;
  }
  // The reverse way: from the top row to the bottom of the previous column, or of the previous
  // page's last column. With full pages of 12, item 12 leads to 11.
  if (row == 0) {
    if (col > 0) return pg * per + last_row(pg, col - 1) * cols + col - 1;
    if (pg == 0) return kNoTarget;
    return (pg - 1) * per + last_row(pg - 1, cols - 1) * cols + cols - 1;
  }
  return f - cols;
}

void TGContentPresenter::OnKeyDown(EventArgs *args) {
  args->SetHandled(1);
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!OwnerGrid || !key || !OwnerGrid->PeekDataArray() || DataCount() < 1) return;
  TemplateGrid *g = OwnerGrid;
  uint32_t vk = key->GetVirtualKey(), mods = Window::GetCurrentModifiers();
  long count = DataCount();
  if (vk == kKeySpace) {
    long f = g->GetFocusIndex();
    // The focus index is checked against the count as well, so an index past the end of the data
    // toggles nothing.
    if (f < 0 || f >= count) return;
    g->RouteSelectEvent(true);
    g->ReverseSelectItem(f);
    g->RouteSelectEvent(false);
    return;
  }
  if (vk == kKeyA && (mods & kModCommand)) {
    if ((g->GetStyle() & kTGMultiSelect) || count == 1) g->SelectAllItem();
    return;
  }
  if (vk != kKeyHome && vk != kKeyEnd && vk != kKeyPageUp && vk != kKeyPageDown && (vk < kKeyLeft || vk > kKeyUp)) return;
  // A held key gains 0.04 per repeat up to 2, and the factor is cut to a whole step, so the focus
  // moves by 1 and after 25 repeats by 2. The tiny addition below keeps rounding errors in the sum
  // from delaying that. A fresh press starts at 1 again.
  KeyRepeatFactor = key->GetPreviousKeystate() ? std::min(2.0, KeyRepeatFactor + 0.04) : 1.0;
  long target = NavigationTarget(vk, static_cast<long>(std::trunc(KeyRepeatFactor + 1e-9)));
  if (target == kNoTarget) return;
  target = std::clamp(target, 0L, count - 1);
  // At the first or last item the clamped target equals the focus, and the selection is left
  // alone.
  if (target == g->GetFocusIndex()) return;
  // With Command held, or in select mode 1, only the focus moves.
  if (g->GetSelectMode() == 0 && !(mods & kModCommand)) {
    g->RouteSelectEvent(true);
    if (mods & kModShift) {
      // The anchor stays where it is, so repeated Shift moves grow or shrink one range: anchor 3
      // and target 6 select 3 to 6, and a step back selects 3 to 5.
      long anchor = g->GetSelectAnchorIndex();
      g->SelectItem(std::min(anchor, target), std::max(anchor, target), 1);
    } else {
      g->SelectItem(target, 1);
      g->SetSelectAnchorIndex(target);
    }
    g->RouteSelectEvent(false);
  }
  g->SetFocusIndex(target);
}

// ---- Gestures ----

void TGContentPresenter::OnQueryTouchStatus(EventArgs *args) {
  auto *query = dynamic_cast<QueryTouchStatusEventArgs *>(args);
  if (!OwnerGrid || !query) return;
  args->SetHandled(1);
  uint32_t style = OwnerGrid->GetStyle(), status = 0x100;
  if ((style & kTGMultiSelect) && (style & kTGMultiSelectGesture)) status |= 0x40;
  if (style & kTGZoomGesture) status |= 0x4;
  query->SetTouchStatus(status);
}

void TGContentPresenter::OnQuerySysGestureStatus(EventArgs *) { RemoveScrollAnimationTimer(); }

void TGContentPresenter::OnSysGestureBegin(EventArgs *args) {
  args->SetHandled(1);
  if (!OwnerGrid) return;
  ZoomBaseWidth = OwnerGrid->GetTemplateWidth();
  ZoomBaseHeight = OwnerGrid->GetTemplateHeight();
  // Zero marks that no zoom event has come yet; OnSysGestureZoom then takes its start distance and
  // anchor from the first one.
  GestureStartDistance = 0;
}

void TGContentPresenter::OnSysGestureEnd(EventArgs *args) {
  args->SetHandled(1);
  GestureStartDistance = 0;
}

void TGContentPresenter::OnSysGestureZoom(EventArgs *args) {
  args->SetHandled(1);
  auto *two = dynamic_cast<TwoTouchEventArgs *>(args);
  if (!OwnerGrid || !two) return;
  TemplateGrid *g = OwnerGrid;
  g->ClearInitScrollIndex();
  DPOINT p = RenderToLayout(two->GetCenter());
  // The first event just records the start, which also keeps zero out of the division below: a
  // start distance of 0 is taken again at the next event.
  if (GestureStartDistance == 0) {
    GestureStartDistance = two->GetDist();
    DPOINT d = TranslatePointFromWindow(p);
    TranslatePointToData(d);
    ZoomAnchorIndex = HitTestIndex(d, &ZoomAnchorOffset);
    return;
  }
  if (ZoomBaseWidth <= 0 || ZoomBaseHeight <= 0) return;
  // Held as a zoom through the size change, so the anchor of the first event is kept.
  bool was = Zooming;
  Zooming = true;
  // The factor compares with the start of the gesture and multiplies the base size, so it does not
  // pile up from event to event: a distance growing from 200 to 300 turns a cell of 100 into 150.
  ApplyZoom(this, g, LimitZoom(this, two->GetDist() / GestureStartDistance));
  ScrollZoom(&p, true);
  Zooming = was;
  LInfoUpdated(kLInfoChildren, 1);
}

void TGContentPresenter::OnBeginGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *gesture = dynamic_cast<GestureTouchDataEventArgs *>(args);
  if (!OwnerGrid || !gesture) return;
  RemoveScrollAnimationTimer();
  TouchData a{}, b{};
  // Both touches are needed for the middle point; without them neither the anchor nor the base
  // size is taken.
  if (gesture->GetGestureID() != 1 || !gesture->GetTouchDataByIndex(0, &a) || !gesture->GetTouchDataByIndex(1, &b)) return;
  DPOINT mid{(a.position.x + b.position.x) / 2, (a.position.y + b.position.y) / 2};
  // Taken before any size change, so the item between the two fingers stays under them while
  // OnZoomGesture scales.
  BeginZoom(&mid);
  ZoomBaseWidth = OwnerGrid->GetTemplateWidth();
  ZoomBaseHeight = OwnerGrid->GetTemplateHeight();
}

void TGContentPresenter::OnEndGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *gesture = dynamic_cast<GestureEventArgs *>(args);
  // Ends the zoom begun in OnBeginGesture, so that the next BeginZoom can take a new anchor.
  if (gesture && gesture->GetGestureID() == 1) Zooming = false;
}

void TGContentPresenter::OnZoomGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *zoom = dynamic_cast<ZoomGestureEventArgs *>(args);
  if (!OwnerGrid || !zoom || ZoomBaseWidth <= 0 || ZoomBaseHeight <= 0) return;
  OwnerGrid->ClearInitScrollIndex();
  // The scale is applied to the base size saved when the gesture began, not to the current size.
  ApplyZoom(this, OwnerGrid, LimitZoom(this, zoom->GetScale()));
  DPOINT centre = zoom->GetCenter();
  ScrollZoom(&centre, true);
  LInfoUpdated(kLInfoChildren, 1);
}

// Selects the range between the items under two fingers. Both must be on an item, else nothing
// changes, and their order does not matter: items 8 and 3 give 3 to 8. Select mode 1 reverses the
// range instead of selecting it.
void TGContentPresenter::OnMultiSelectGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *gesture = dynamic_cast<MultiSelectGestureEventArgs *>(args);
  if (!OwnerGrid || !gesture) return;
  TemplateGrid *g = OwnerGrid;
  long index[2] = {-1, -1};
  DPOINT points[2] = {gesture->GetFirstPoint(), gesture->GetSecondPoint()};
  for (int k = 0; k < 2; ++k) {
    Element *hit = nullptr;
    HitTest(points[k], &hit);
    for (Element *e = hit; e && e != this; e = e->GetParentElement())
      if (TemplateItem *item = FindTemplateItemByElement(e)) {
        index[k] = item->index;
        break;
      }
    // The hit element is released only after the walk up its ancestors has finished with it.
    QuiReleaseClear(hit);
  }
  if (index[0] < 0 || index[1] < 0) return;
  long lo = std::min(index[0], index[1]), hi = std::max(index[0], index[1]);
  g->RouteSelectEvent(true);
  if (g->GetSelectMode() == 1) g->ReverseSelectItem(lo, hi);
  else g->SelectItem(lo, hi, 1);
  g->RouteSelectEvent(false);
}

}  // namespace PubQuindle
