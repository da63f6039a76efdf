// The multi-template grid presenter's pointer input: a touch becomes a click, a scroll drag with
// a rubber band and a flick, a box selection or an item drag; the double click and the right
// button; the box geometry and the edge scroll timer of a box selection or a drag.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mtg_anim_util.h"
#include "quindle/Application.h"
#include "quindle/DragDrop.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/Panel.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "item_drag.h"
#include "tg_timers.h"

namespace PubQuindle {

namespace {


// The index under a pointer event: its source element, else a hit test at its position. Group
// -1 when neither a group nor an item was found.
MultiTemplateGridIndex MtgIndexUnder(MTGContentPresenter *p, EventArgs *args, bool raise_group) {
  MultiTemplateGridIndex found{-1, -1};
  auto look = [&](Element *e) {
    long item = -1;
    if (MultiTemplateGroup *g = p->FindTemplateGroupAndItemByElement(e, &item)) {
      // Item -2 means the group element itself was hit. Only a touch down asks for this event; the
      // double click and the right button pass false.
      found = {g->index, item};
      if (item == -2 && raise_group && p->Grid) {
        MultiTemplateItemEventArgs down(kEventMtgGroupTouchDown, p->Grid, g->group, found);
        p->Grid->RouteEvent(&down);
      }
    }
  };
  // The source comes with a reference, which is released once the lookup is done; the same goes
  // for the hit test result below.
  Object *source = args->RetainOrigSource();
  look(dynamic_cast<Element *>(source));
  QuiReleaseClear(source);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (found.group < 0 && touch) {
    Element *hit = nullptr;
    p->HitTest(touch->GetPosition(), &hit);
    look(hit);
    QuiReleaseClear(hit);
  }
  return found;
}

// The select box part when its parent is a Canvas, with a reference; else null.
Element *MtgCanvasBox(MultiTemplateGrid *g) {
  Element *box = g->RetainSelectBox();
  if (box && !dynamic_cast<Canvas *>(box->GetParentElement())) QuiReleaseClear(box);
  return box;
}

// Unlike BoundElement, this does not map -1 and -2 to the title and the group element.
Element *MtgElementOf(MTGContentPresenter *p, MultiTemplateGridIndex index) {
  MultiTemplateGroup *g = nullptr;
  MultiTemplateItem *it = nullptr;
  p->FindTemplateGroupAndItemByIndex(index, &g, &it);
  return it ? it->element : nullptr;
}

void MtgOrder(MultiTemplateGridIndex &a, MultiTemplateGridIndex &b) {
  if (CompareMultiTemplateIndex(a, b) > 0) std::swap(a, b);
}

bool MtgValid(MultiTemplateGridIndex i) { return i.group >= 0 && i.item >= 0; }

void MtgHideBox(Element *box) {
  box->SetCanvasLeft(0);
  box->SetCanvasTop(0);
  box->SetWidth(0);
  box->SetHeight(0);
  box->SetVisible(0);
}

// Asks the delegate for the item's drag data and starts a drag with it: phase 2.
void MtgTryStartDrag(MTGContentPresenter *p, MultiTemplateGridIndex index, uint32_t touch_id) {
  MultiTemplateGrid *g = p->Grid;
  IUnknown *delegate = g->PeekDataItemDelegate();
  void *found = nullptr;
  // A delegate without the drag interface simply means no drag: the phase stays as it was and
  // OnTouchMove ends the gesture.
  if (!delegate || delegate->QueryInterface(kIID_IMTGDataItemDragDrop, &found) != 0 || !found) return;
  auto *drag = static_cast<IMTGDataItemDragDrop *>(found);
  QuiArray *array = nullptr;
  uint32_t type = drag->GetDragData(g, index, MtgElementOf(p, index), &array);
  // All three must hold: a non-zero type, an array, and a drag that really started. Only then does
  // the phase become 2.
  if (type != 0 && array && StartItemDrag(touch_id, g, type, array)) p->TouchPhase = 2;
  if (array) array->Release();  // the one reference the array came with
  drag->Release();
}

}  // namespace


// `a` is the tolerance in degrees around the scroll axis. With a = 30 a vertical grid scrolls for
// directions above 60 up to 120 and above 240 up to 300, a horizontal one up to 30, above 150 up
// to 210, and above 330. From 90 on every direction scrolls, below 0 none does.
bool MTGContentPresenter::AngleScrolls(double a, bool horizontal, double theta) {
  if (a >= 90) return true;
  if (a < 0) return false;
  if (!horizontal) return (90 - a < theta && theta <= 90 + a) || (270 - a < theta && theta <= 270 + a);
  return theta <= a || (180 - a < theta && theta <= 180 + a) || theta > 360 - a;
}

// Inside 0..max the position passes unchanged; beyond it the excess is divided by r and then eased
// towards the limit o. With o = 100, r is 6, so 120 past the end becomes 20 and then 20 + 20 * 80
// / 100 = 36. The result never goes more than o past either end. o must be above zero, which
// OnTouchMove checks first.
double MTGContentPresenter::RubberBand(double t, double max, double o) {
  double r = std::clamp(600 / o, 4.0, 10.0);
  if (t >= 0 && t <= max) return t;
  if (t > max) {
    double u = max + (t - max) / r;
    return u < max + o ? u + (u - max) * (max + o - u) / o : max + o;
  }
  double u = t / r;
  return u > -o ? u + u * (o + u) / o : -o;
}

bool MTGContentPresenter::IsScrollMove(uint32_t touch_id) {
  if (!Grid) return false;
  uint32_t mode = Grid->GetTouchScroll();
  // Mode 1 rules out scrolling by touch altogether; mode 2 rules it out only for touch id
  // 0xFFFFFFFF.
  if (mode == 1 || (mode == 2 && touch_id == 0xFFFFFFFFu)) return false;
  double theta = TGContentPresenter::MoveAngle(CurPoint.x - DownPoint.x, CurPoint.y - DownPoint.y);
  return AngleScrolls(Grid->GetTouchScrollAngle(), Grid->GetDirection() == 1, theta);
}

// Starts a gesture in phase 0, undecided. OnTouchMove turns it into 1 for a scroll, 3 for an item
// drag attempt, which becomes 2 once the drag runs, or 4 for a box selection. Phase -1 ignores all
// further moves until the next touch down.
void MTGContentPresenter::OnTouchDown(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!Grid || !touch) return;
  TouchedIndex = {-1, -1};
  TouchPhase = 0;
  TouchWindowPoint = touch->GetPosition();
  // The gesture is measured in layout coordinates; TouchWindowPoint keeps the position as the
  // event delivered it.
  DownPoint = PrevPoint = CurPoint = RenderToLayout(TouchWindowPoint);
  DownTime = PrevTime = CurTime = MtgSecondsNow();
  // The base of a scroll drag: OnTouchMove derives each position from this value and the whole way
  // since the touch down, so steps do not add up rounding.
  DownScroll = Grid->GetScrollPosition();
  if (Grid->GetDisplayMode() == 0) {
    // A touch halts a running scroll animation before the index under the pointer is looked up.
    RemoveScrollAnimationTimer();
    Grid->UpdateScrollPosition();
  }
  TouchedIndex = MtgIndexUnder(this, args, true);
  if (TouchedIndex.item < 0) ClearDbClick();
}

void MTGContentPresenter::OnTouchMove(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!Grid || !touch || TouchPhase == -1) return;
  MultiTemplateGrid *g = Grid;
  bool normal = g->GetDisplayMode() == 0, horizontal = g->GetDirection() == 1;
  PrevPoint = CurPoint;
  CurPoint = RenderToLayout(touch->GetPosition());
  // Saved before it is overwritten, because the display modes other than 0 scroll by the step
  // since the last event.
  DPOINT window_prev = TouchWindowPoint;
  TouchWindowPoint = touch->GetPosition();
  PrevTime = CurTime;
  CurTime = MtgSecondsNow();
  if (normal) ScrollStartTime = CurTime;
  // The kind of gesture is decided once. Scrolling is tried first, then an item drag, then a box
  // selection.
  if (TouchPhase == 0) {
    double dx = CurPoint.x - DownPoint.x, dy = CurPoint.y - DownPoint.y;
    if (!normal) {
      TouchPhase = 1;
    } else if (std::fabs(dx) <= 15 && std::fabs(dy) <= 15) {
      return;
    } else if (IsScrollMove(touch->GetID())) {
      TouchPhase = 1;
    } else if (TouchedIndex.item >= 0) {
      TouchPhase = 3;
    } else if (g->GetMultiSelect()) {
      TouchPhase = 4;
      uint32_t mods = Window::GetCurrentModifiers();
      // Saves the selection before the box changes it, for the cases where the box combines with
      // it or may not leave it empty.
      if ((mods & (kModShift | kModCommand)) || g->GetSelectMode() == 1 || !g->GetNullSelect()) g->StoreSelect();
      if (Element *box = MtgCanvasBox(g)) {
        g->RouteSelectEvent(1);
        // Remembers that the begin event was raised, so that OnTouchUp raises the end event only
        // as its counterpart.
        box_events_ = true;
        // The anchor is kept in data coordinates and so stays on the content while the view
        // scrolls under the pointer.
        BoxAnchor = TranslatePointFromWindow(DownPoint);
        LocalToContentPt(&BoxAnchor);
        ContentToDataPt(&BoxAnchor);
        DPOINT at = box->GetParentElement()->TranslatePointFromWindow(DownPoint);
        box->SetCanvasLeft(at.x);
        box->SetCanvasTop(at.y);
        box->SetWidth(0);
        box->SetHeight(0);
        box->SetVisible(1);
        box->Release();
      }
    } else {
      // The phase stays 0, so a later move is tested again, and lifting the pointer still counts
      // as a click.
      return;
    }
  }
  // Runs with the phase just chosen, so the move that decides the gesture already acts on it.
  switch (TouchPhase) {
    case 1: {
      if (!normal) {
        _3DWallTouchMove(horizontal ? window_prev.x - TouchWindowPoint.x : window_prev.y - TouchWindowPoint.y);
        break;
      }
      double d = horizontal ? CurPoint.x - DownPoint.x : CurPoint.y - DownPoint.y;
      // The content follows the pointer: from scroll position 200, moving 50 along the axis gives
      // 150.
      double t = DownScroll - d, o = GetOverScrollValue();
      if (o <= 0) g->_ScrollTo(t, true, true);
      else g->_ScrollTo(std::trunc(RubberBand(t, GetMaxScrollValue(), o)), false, true);
      break;
    }
    case 3: {
      MultiTemplateGridIndex i = TouchedIndex;
      // An unselected item is selected before the delegate is asked for drag data, so the item is
      // part of the selection by then.
      if (!g->IsSelected(i)) {
        g->RouteSelectEvent(1);
        g->SelectItem(i, g->GetSelectMode() == 0 ? 1 : 0);
        g->RouteSelectEvent(0);
        g->SetFocusIndex(i);
      }
      MtgTryStartDrag(this, i, touch->GetID());
      if (TouchPhase == 3) TouchPhase = -1;  // no drag: the rest of the touch does nothing
      break;
    }
    case 4: {
      if (Element *box = MtgCanvasBox(g)) {
        box->Release();
        UpdateSelectBox();
      }
      DPOINT local = TranslatePointFromWindow(CurPoint);
      double along = horizontal ? local.x : local.y, size = horizontal ? GetActualWidth() : GetActualHeight();
      // The outer 10 units at each end of the scroll axis scroll the view: with a size of 600,
      // below 10 goes back and above 590 goes forward. The timer is started only if none is
      // running, which SelectScrollMode 0 tells.
      AutoScrollDirection = along < 10 ? -1 : along > size - 10 ? 1 : 0;
      if (AutoScrollDirection == 0) RemoveSelectScrollTimer();
      else if (SelectScrollMode == 0) SetSelectScrollTimer(1);
      break;
    }
    default:
      break;
  }
}

void MTGContentPresenter::OnTouchUp(EventArgs *args) {
  args->SetHandled(1);
  long phase = TouchPhase;
  // Reset before any event is raised, so a move that arrives during a handler is ignored; the
  // local copy decides what happens here.
  TouchPhase = -1;
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  switch (phase) {
    case 0: {
      MultiTemplateGridIndex i = TouchedIndex;
      // A click on a title, a group or empty space clears the selection in select mode 0, except
      // for one item if an empty selection is not allowed.
      if (i.group < 0 || i.item < 0) {
        if (g->GetSelectMode() == 0) {
          g->RouteSelectEvent(1);
          if (g->GetNullSelect()) g->UnSelectAllItem();
          else g->UnSelectAllItemButOne();
          g->RouteSelectEvent(0);
        }
        break;
      }
      // Selection, focus and scrolling come first, so a handler of the clicked event finds them
      // already updated.
      ClickSelect(i, Window::GetCurrentModifiers());
      g->SetFocusIndex(i);
      if (g->GetFocusItemScrollToCenter()) ScrollItemToCenter(i, true);
      else ScrollItemToVisible(i, true);
      MultiTemplateItemEventArgs clicked(kEventMtgItemClicked, g, MtgElementOf(this, i), i);
      RouteEvent(&clicked);  // from the presenter up to the grid
      break;
    }
    case 1: {
      // When ReboundAnimation returns true there is no flick on top of it.
      if (g->GetDisplayMode() != 0 || ReboundAnimation()) break;
      double dt = CurTime - PrevTime;
      bool horizontal = g->GetDirection() == 1;
      double delta = horizontal ? PrevPoint.x - CurPoint.x : PrevPoint.y - CurPoint.y;
      double now = MtgSecondsNow();
      // A flick needs two distinct sample times, which also protects the division below, a release
      // less than 0.2 s after the last move, and more than 5 units in the last step. A pointer
      // that rests before it is lifted does not flick.
      if (!(dt > 0 && now - CurTime < 0.2 && std::fabs(delta) > 5)) break;
      ScrollStartTime = CurTime;
      ScrollStartPos = g->GetScrollPosition();
      // 20 units in 0.01 s give 2000 per second, times the scroll speed; the cap keeps the sign.
      double v = delta / dt * g->GetScrollSpeed(), vmax = g->GetScrollMaxVelocity();
      if (std::fabs(v) > vmax) v = v < 0 ? -vmax : vmax;
      ScrollVelocity = v;
      ScrollAccel = g->GetScrollAccerate();
      // The time until the velocity is used up: 2000 at an acceleration of 1000 takes 2 s. Zero
      // acceleration gives a duration of 0 instead of a division by zero.
      ScrollDuration = ScrollAccel == 0 ? 0 : std::fabs(v) / std::fabs(ScrollAccel);
      CalcOverScrollAmt();
      SetScrollAnimationTimer();
      // Takes the first step at once instead of waiting for the timer.
      ScrollTick(now);
      break;
    }
    case 2: {
      if (!touch) break;
      DPOINT up = RenderToLayout(touch->GetPosition());
      double dx = up.x - DownPoint.x, dy = up.y - DownPoint.y;
      // Judged by the time and the straight distance since the touch down, not by the last step as
      // for a scroll flick.
      if (!IsFlickDrop(MtgSecondsNow() - DownTime, std::sqrt(dx * dx + dy * dy))) break;
      std::vector<MultiTemplateGridIndex> selected;
      for (long k = 0, groups = g->GetSelectGroupCount(); k < groups; ++k) {
        long group = g->GetSelectGroupIndex(k);
        for (long n = 0, c = g->GetSelectGroupItemCount(group); n < c; ++n)
          selected.push_back({group, g->GetSelectItemIndex(group, n)});
      }
      if (selected.empty()) break;
      MultiTemplateGridFlickDropEventArgs dropped(kEventMtgItemFlickDropped, g, selected,
                                                  TGContentPresenter::MoveAngle(dx, dy), touch->GetPosition());
      RouteEvent(&dropped);
      break;
    }
    case 4: {
      // The timer is stopped before the box is hidden, as its step would redraw the box.
      AutoScrollDirection = 0;
      RemoveSelectScrollTimer();
      g->ClearStoreSelect();
      if (Element *box = MtgCanvasBox(g)) {
        MtgHideBox(box);
        box->Release();
      }
      // End pairs the begin raised when the box was shown.
      if (box_events_) g->RouteSelectEvent(0);
      box_events_ = false;
      break;
    }
    default:
      break;
  }
}

void MTGContentPresenter::ClickSelect(MultiTemplateGridIndex i, uint32_t mods) {
  MultiTemplateGrid *g = Grid;
  bool shift = mods & kModShift, command = mods & kModCommand, multi = g->GetMultiSelect();
  // Without a valid anchor the range shrinks to the clicked item. MtgOrder lets the range run
  // either way from the anchor.
  MultiTemplateGridIndex from = MtgValid(KeyAnchor) ? KeyAnchor : i, to = i;
  MtgOrder(from, to);
  auto toggle = [&](bool anchor_always) {
    // In the other select modes a refused toggle still moves the anchor; in mode 0 it leaves it
    // alone.
    if (ToggleRefused(i)) {
      if (anchor_always) KeyAnchor = i;
      return;
    }
    g->RouteSelectEvent(1);
    g->ReverseSelectItem(i);
    g->RouteSelectEvent(0);
    KeyAnchor = i;
  };
  if (g->GetSelectMode() == 0) {
    // A shift click does not move the anchor, so repeated ones extend from the same place: with
    // the anchor at item 2, clicks on 5 and then 1 give 2..5 and 1..2.
    if (shift) {
      g->RouteSelectEvent(1);
      if (multi) g->SelectItem(from, to, 1);
      else g->SelectItem(i, 1);
      g->RouteSelectEvent(0);
    } else if (command) {
      toggle(false);
    } else {
      g->RouteSelectEvent(1);
      g->SelectItem(i, 1);
      g->RouteSelectEvent(0);
      KeyAnchor = i;
    }
    return;
  }
  // Outside mode 0 a plain click toggles, with or without the command key.
  if (!shift) {
    toggle(true);
    return;
  }
  if (!multi) return;
  g->RouteSelectEvent(1);
  // The range follows the state of its anchor: it is selected if the anchor is selected or
  // missing, else unselected. When an empty selection is not allowed and nothing is selected
  // outside the range, one item is kept.
  if (!MtgValid(KeyAnchor) || g->IsSelected(KeyAnchor)) g->SelectItem(from, to, 0);
  else if (g->GetNullSelect() || g->HasSelectExcept(from, to)) g->UnSelectItem(from, to, 0);
  else g->UnSelectItemButOne(from, to, 0);
  g->RouteSelectEvent(0);
}

void MTGContentPresenter::OnDoubleClicked(EventArgs *args) {
  args->SetHandled(1);
  if (!Grid) return;
  MultiTemplateGridIndex i = MtgIndexUnder(this, args, false);
  // Titles, groups and empty space raise no double click event.
  if (i.group < 0 || i.item < 0) return;
  MultiTemplateItemEventArgs dbl(kEventMtgItemDblClicked, Grid, MtgElementOf(this, i), i);
  RouteEvent(&dbl);
}

void MTGContentPresenter::OnRButtonUp(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  // Without a context menu the event is left unhandled.
  if (!Grid || !touch || !Grid->GetHasContextMenu()) return;
  args->SetHandled(1);
  MultiTemplateGrid *g = Grid;
  if (g->GetSelectMode() == 0) {
    MultiTemplateGridIndex i = MtgIndexUnder(this, args, false);
    if (i.group < 0 || i.item < 0) {
      g->RouteSelectEvent(1);
      if (g->GetNullSelect()) g->UnSelectAllItem();
      else g->UnSelectAllItemButOne();
      g->RouteSelectEvent(0);
    } else if (!g->IsSelected(i)) {
      g->RouteSelectEvent(1);
      g->SelectItem(i, 1);
      g->RouteSelectEvent(0);
      KeyAnchor = i;
    }
  }
  TouchEventArgs menu(kEventMtgContextMenu, g, touch->GetPosition(), touch->GetID(), touch->GetTime());
  g->RouteEventExt(&menu);
}

// ---- Box selection ----

void MTGContentPresenter::SelectByBox(const DRect &box, MultiTemplateGridIndex *from, MultiTemplateGridIndex *to,
                                      long *first_col, long *last_col) {
  *first_col = 0, *last_col = -1;
  // top and bottom run along the scroll axis, left and right across it; UpdateSelectBox swaps them
  // for a horizontal grid.
  CalcVisible(box.top, box.bottom, from, to);
  // The columns still hold 0 and -1 here, an empty range.
  if (from->group < 0 || to->group < 0 || !Grid) return;
  double cross = Grid->GetDirection() == 1 ? GetContentHeight() : GetContentWidth();
  double offset = 0, gap = 0, width = 0;
  CalcOffsetSpaceWidth(cross, CalcCol(), &offset, &gap, &width);
  // Avoids a division by zero. With offset 10, gap 5 and width 45 column 1 spans 60..105: a left
  // edge at 57, in the gap, gives 52 / 50 and so column 1, a right edge at 58 gives 48 / 50 and so
  // column 0. A right edge before the offset is set to -1 explicitly, since truncation would round
  // it up to 0.
  if (gap + width <= 0) return;
  *first_col = static_cast<long>(std::trunc((box.left - offset + gap) / (gap + width)));
  *last_col = box.right - offset >= 0 ? static_cast<long>(std::trunc((box.right - offset) / (gap + width))) : -1;
}

void MTGContentPresenter::SelectByBox(const DRect &box) {
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  MultiTemplateGridIndex from{-1, -1}, to{-1, -1};
  long c0 = 0, c1 = -1, n = CalcCol();
  SelectByBox(box, &from, &to, &c0, &c1);
  uint32_t mods = Window::GetCurrentModifiers();
  bool shift = mods & kModShift, command = mods & kModCommand;
  g->RouteBoxSelectEvent(true);
  // Outside mode 0 the modifiers do not matter and the box always reverses. In mode 0 command
  // alone reverses, while shift wins when both are held.
  if (g->GetSelectMode() != 0 || (command && !shift)) {
    if (g->GetNullSelect()) g->StoreReverseSelectItem(from, to, c0, c1, n, 1);
    else g->StoreReverseSelectItemButOne(from, to, c0, c1, n, 1);
  } else if (shift) {
    g->StoreSelectItem(from, to, c0, c1, n, 1);
  } else if (g->GetNullSelect()) {
    g->SelectItem(from, to, c0, c1, n, 1);
  } else {
    g->SelectItemButOne(from, to, c0, c1, n, 1);
  }
  g->RouteBoxSelectEvent(false);
}

void MTGContentPresenter::UpdateSelectBox() {
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  Element *box = MtgCanvasBox(g);
  if (!box) return;
  bool horizontal = g->GetDirection() == 1;
  // The same conversions as for BoxAnchor, so both corners are in data coordinates.
  DPOINT local = TranslatePointFromWindow(CurPoint), p = local;
  LocalToContentPt(&p);
  ContentToDataPt(&p);
  const DPOINT &s = BoxAnchor;
  // The box is shrunk on each side by a fifth of the item size, at most 40, so an item that is
  // barely touched does not count: an item 100 wide gives 20, one 300 wide gives 40.
  double dx = std::min(g->_GetItemWidth() / 5, 40.0), dy = std::min(g->_GetItemHeight() / 5, 40.0);
  DRect sel{std::min(s.x, p.x) + dx, std::min(s.y, p.y) + dy, std::max(s.x, p.x) - dx, std::max(s.y, p.y) - dy};
  if (horizontal) sel = DRect{sel.top, sel.left, sel.bottom, sel.right};
  SelectByBox(sel);
  // The drawn box: the anchor back to local coordinates, the pointer as it is.
  DPOINT a = BoxAnchor;
  DataToContentPt(&a);
  ContentToLocalPt(&a);
  double w = GetActualWidth(), h = GetActualHeight();
  DRect r{std::min(a.x, local.x), std::min(a.y, local.y), std::max(a.x, local.x), std::max(a.y, local.y)};
  // Along the scroll axis a corner outside the view is put one unit past its edge, so that side of
  // the box lies out of view: for a height of 600, -3000 becomes -1 and 900 becomes 601. Across
  // the axis the box is clamped to the view.
  auto outside = [](double v, double size) { return v < 0 ? -1 : v > size ? size + 1 : v; };
  auto inside = [](double v, double size) { return std::clamp(v, 0.0, size); };
  if (!horizontal) r = DRect{inside(r.left, w), outside(r.top, h), inside(r.right, w), outside(r.bottom, h)};
  else r = DRect{outside(r.left, w), inside(r.top, h), outside(r.right, w), inside(r.bottom, h)};
  Element *canvas = box->GetParentElement();
  // The canvas need not share the presenter's origin, so the corners go through window
  // coordinates.
  DPOINT lt = canvas->TranslatePointFromWindow(TranslatePointToWindow(DPOINT{r.left, r.top}));
  DPOINT rb = canvas->TranslatePointFromWindow(TranslatePointToWindow(DPOINT{r.right, r.bottom}));
  box->SetCanvasLeft(lt.x);
  box->SetCanvasTop(lt.y);
  box->SetWidth(rb.x - lt.x);
  box->SetHeight(rb.y - lt.y);
  box->Release();
}

// Mode 1 belongs to a box selection and mode 2 to an item drag; 0 means that the timer is off.
void MTGContentPresenter::SetSelectScrollTimer(uint32_t mode) {
  TGSwitchTimer(this, &MTGContentPresenter::SelectScrollTimer, select_scroll_timer_, true);
  SelectScrollMode = mode;
}

void MTGContentPresenter::RemoveSelectScrollTimer() {
  TGSwitchTimer(this, &MTGContentPresenter::SelectScrollTimer, select_scroll_timer_, false);
  SelectScrollMode = 0;
}

void MTGContentPresenter::SelectScrollTimer(Object *, EventArgs *) { SelectScrollStep(); }

void MTGContentPresenter::SelectScrollStep() {
  if (!Grid) return;
  MultiTemplateGrid *g = Grid;
  double space = g->GetDirection() == 1 ? g->_GetItemHSpace() : g->_GetItemVSpace();
  // A sixth of an item with its space, but at least 1: a size of 110 and a space of 10 give steps
  // of 20.
  double step = std::max(1.0, (g->GetItemMainSize() + space) / 6);
  double before = g->GetScrollPosition();
  if (AutoScrollDirection == -1) g->ScrollBy(-step, false);
  else if (AutoScrollDirection == 1) g->ScrollBy(step, false);
  // The content moved under a resting pointer, so the box is recomputed even though no move event
  // arrives.
  if (g->GetScrollPosition() != before) {
    if (SelectScrollMode == 1) UpdateSelectBox();
    LInfoUpdated(kLInfoChildren, 1);
    return;
  }
  // The position no longer changes, as at the end of the range. The mode has to be tested before
  // the timer is removed, because that sets it to 0.
  if (SelectScrollMode == 2 && has_drag_backup_) UpdateDragMoveAnimation(drag_backup_);
  RemoveSelectScrollTimer();
}

}  // namespace PubQuindle
