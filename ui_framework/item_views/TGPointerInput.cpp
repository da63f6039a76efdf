// The template grid presenter's pointer input: a press becomes a click, a scroll drag, a box
// selection or an item press; clicks and boxes change the selection by the grid's select mode
// and the Shift and Command keys; the right button and the double click.
#include <algorithm>
#include <cmath>
#include <vector>

#include "quindle/Application.h"
#include "quindle/DragDrop.h"
#include "quindle/Panel.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "item_drag.h"
#include "tg_timers.h"

namespace PubQuindle {

namespace {

// The live item whose element is `element` or one of its ancestors.
TemplateItem *ItemOfElement(const TGContentPresenter *p, Element *element) {
  // The walk stops at the presenter itself, so a press on its bare background finds no item. A
  // null element also gives null.
  for (Element *e = element; e && e != p; e = e->GetParentElement())
    if (TemplateItem *item = p->FindTemplateItemByElement(e)) return item;
  return nullptr;
}

// The item under a pointer event: its source element, else a hit test at its position.
TemplateItem *ItemUnder(TGContentPresenter *p, EventArgs *args) {
  Object *source = args->RetainOrigSource();
  TemplateItem *item = ItemOfElement(p, dynamic_cast<Element *>(source));
  // The source came back retained, so it is released here, before either way out; the hit element
  // below is handled likewise once its item is known.
  QuiReleaseClear(source);
  if (item) return item;
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return nullptr;
  Element *hit = nullptr;
  p->HitTest(touch->GetPosition(), &hit);
  item = ItemOfElement(p, hit);
  QuiReleaseClear(hit);
  return item;
}

// The select box part when its parent is a Canvas.
Element *CanvasSelectBox(TemplateGrid *g) {
  Element *box = g->GetSelectBox();
  // The parent must be a Canvas because the box is placed through its canvas left and top.
  return box && dynamic_cast<Canvas *>(box->GetParentElement()) ? box : nullptr;
}

bool HasSelection(DataContainer *g) { return g->GetSelectedItemCount() > 0; }

// Stops a running motion and re-applies the position (an over-scrolled view snaps back).
void StopMotion(TGContentPresenter *p, TemplateGrid *g) {
  g->ClearInitScrollIndex();
  // The timer is removed before the position is applied again, so the old motion cannot move the
  // view afterwards.
  p->RemoveScrollAnimationTimer();
  g->ReapplyScrollPosition();
}

// Asks the delegate for the item's drag data and starts a drag with it: TouchMode 2.
void TryStartDrag(TGContentPresenter *p, TemplateGrid *g, long index, uint32_t touch_id) {
  IUnknown *delegate = g->PeekDataItemDelegate();
  void *found = nullptr;
  if (!delegate || delegate->QueryInterface(kIID_IDCDataItemDragDrop, &found) != 0 || !found) return;
  auto *drag = static_cast<IDCDataItemDragDrop *>(found);
  QuiArray *array = nullptr;
  uint32_t kind = drag->GetDragData(g, index, p->PressedItem ? p->PressedItem->element : nullptr, &array);
  // TouchMode changes to 2 only when the drag really started. Otherwise it stays 3, which
  // OnTouchMove reads as a failed start.
  if (kind != 0 && array && StartItemDrag(touch_id, g, kind, array)) p->TouchMode = 2;
  if (array) array->Release();  // the caller's one reference
  drag->Release();
}

}  // namespace

// The direction of a move in degrees, counter-clockwise from the right, with y growing downwards:
// right is 0, up 90, left 180, down 270. For dx 10, dy 10 the arctangent gives -45, which becomes
// 315; for dx -10, dy 10 it gives 45, and adding 180 makes 225. A move of zero length yields 90.
double TGContentPresenter::MoveAngle(double dx, double dy) {
  if (dx == 0) return dy > 0 ? 270 : 90;
  double a = std::atan(dy / dx) * -180 / 3.1415926;
  if (dx >= 0 && a < 0) a += 360;
  if (dx < 0) a += 180;
  return a;
}

// Decides by the angle from the press point whether a move runs along the scroll axis. With a drag
// angle of 30, a vertical grid accepts 30 to 150 and 210 to 330, while a horizontal one accepts
// below 60, between 120 and 240, and above 300. Scroll mode 1 refuses all touches, mode 2 just the
// touch id -1.
bool TGContentPresenter::IsScrollMove(uint32_t touch_id) const {
  if (!OwnerGrid) return false;
  uint32_t mode = OwnerGrid->GetTouchScroll();
  if (mode == 1 || (mode == 2 && touch_id == static_cast<uint32_t>(-1))) return false;
  double a = MoveAngle(LastPoint.x - DownPoint.x, LastPoint.y - DownPoint.y), g = OwnerGrid->GetDragAngle();
  if (OwnerGrid->GetDirection() == 1) return (g <= a && a <= 180 - g) || (180 + g <= a && a <= 360 - g);
  return a < 90 - g || (90 + g < a && a < 270 - g) || a > 270 + g;
}

void TGContentPresenter::OnTouchDown(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!OwnerGrid || !touch) return;
  PressedItem = nullptr;
  TouchMode = 0;
  // This must come before DownScrollPosition is read and the item is looked up, since it can shift
  // the view. DragScroll measures the whole drag from that saved position.
  StopMotion(this, OwnerGrid);
  DownPoint = PrevPoint = LastPoint = RenderToLayout(touch->GetPosition());
  DownTime = PrevTime = LastTime = TGNow();
  DownScrollPosition = OwnerGrid->GetScrollPosition();
  PressedItem = ItemUnder(this, args);
  if (!PressedItem) ClearDbClick();
}

void TGContentPresenter::OnTouchMove(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!OwnerGrid || !touch) return;
  TemplateGrid *g = OwnerGrid;
  PrevPoint = LastPoint;
  LastPoint = RenderToLayout(touch->GetPosition());
  PrevTime = LastTime;
  LastTime = TGNow();
  ScrollAnimStartTime = LastTime;
  if (TouchMode == 0) {
    // Up to 15 units on both axes the press is still undecided, and a release then counts as a
    // click. The points and times above are updated all the same, as ReleaseScroll needs the last
    // two samples.
    if (std::fabs(LastPoint.x - DownPoint.x) <= 15 && std::fabs(LastPoint.y - DownPoint.y) <= 15) return;
    // The kind of press is settled here, and scrolling has priority: 1 is a scroll drag, 4 a
    // selection box begun off any item, 3 a press on an item. Without the multi-select style a
    // press off the items stays at 0 and can still end as a click.
    if (IsScrollMove(touch->GetID())) {
      TouchMode = 1;
    } else if (!PressedItem) {
      if (!(g->GetStyle() & kTGMultiSelect)) return;
      TouchMode = 4;
      uint32_t mods = Window::GetCurrentModifiers();
      // Taken in the cases where SelectByBox goes through the StoreSelect calls, that is with
      // Shift, Command or select mode 1. OnTouchUp clears it.
      if ((mods & (kModShift | kModCommand)) || g->GetSelectMode() == 1) g->StoreSelects();
      if (Element *box = CanvasSelectBox(g)) {
        g->RouteSelectEvent(true);
        // The origin is held in data coordinates, so the corner stays with the content when edge
        // scrolling moves the view. The box element itself is placed in its canvas's coordinates.
        BoxOrigin = TranslatePointFromWindow(DownPoint);
        TranslatePointToData(BoxOrigin);
        auto *canvas = box->GetParentElement();
        DPOINT at = canvas->TranslatePointFromWindow(DownPoint);
        box->SetCanvasLeft(at.x);
        box->SetCanvasTop(at.y);
        box->SetWidth(0);
        box->SetHeight(0);
        box->SetVisible(1);
      }
      return;
    } else {
      TouchMode = 3;
    }
  }
  switch (TouchMode) {
    case 1:
      DragScroll(g->GetDirection() == 1 ? LastPoint.y - DownPoint.y : LastPoint.x - DownPoint.x);
      break;
    case 3: {
      // Runs once per press, because TouchMode leaves 3 below. An unselected item is selected
      // first, so the delegate is asked for drag data with the pressed item already in the
      // selection.
      long i = PressedItem ? PressedItem->index : -1;
      if (i >= 0 && !g->IsSelectedItem(i)) {
        g->RouteSelectEvent(true);
        g->SelectItem(i, g->GetSelectMode() == 0);
        g->RouteSelectEvent(false);
        g->SetFocusIndex(i);
      }
      if (i >= 0) TryStartDrag(this, g, i, touch->GetID());
      if (TouchMode == 3) TouchMode = -1;  // no drag: the rest of the press is ignored
      break;
    }
    case 4: {
      if (!CanvasSelectBox(g)) break;
      UpdateSelectBox();
      DPOINT local = TranslatePointFromWindow(LastPoint);
      double along = g->GetDirection() == 1 ? local.y : local.x;
      double size = g->GetDirection() == 1 ? GetActualHeight() : GetActualWidth();
      // The outer 20 units at each end scroll the grid: in a view of 400, 10 gives -1 and 390
      // gives 1. A timer already running is kept and just follows the new direction.
      AutoScrollDirection = along < 20 ? -1 : along > size - 20 ? 1 : 0;
      if (AutoScrollDirection == 0) RemoveSelectScrollTimer();
      else if (SelectScrollKind == 0) SetSelectScrollTimer(1);
      break;
    }
    default:
      break;
  }
}

void TGContentPresenter::OnTouchUp(EventArgs *args) {
  args->SetHandled(1);
  if (!OwnerGrid) return;
  TemplateGrid *g = OwnerGrid;
  // The mode is copied and reset before any event is routed, so handlers called below find the
  // presenter idle and may start something new.
  int mode = TouchMode;
  TouchMode = 0;
  switch (mode) {
    case 0: {
      TemplateItem *item = ItemUnder(this, args);
      if (!item) {
        // In select mode 1 this also stops the wheel from zooming, because OnMouseWheel asks for
        // SelectionTouched there.
        SelectionTouched = false;
        if (g->GetSelectMode() == 0) g->UnSelectAllItem();
        break;
      }
      // Index and element are copied first because ClickSelect routes selection events, and their
      // handlers may change the grid's items; the item itself is not read again.
      long i = item->index;
      Element *element = item->element;
      ClickSelect(i, Window::GetCurrentModifiers());
      g->SetFocusIndex(i);
      TemplateItemEventArgs clicked(kEventTemplateClicked, g, element, i);
      RouteEvent(&clicked);
      break;
    }
    case 1:
      ReleaseScroll();
      break;
    case 2: {
      // A flick-drop: a short fast throw of the dragged items.
      auto *touch = dynamic_cast<TouchEventArgs *>(args);
      if (!touch) break;
      DPOINT up = RenderToLayout(touch->GetPosition());
      double dx = up.x - DownPoint.x, dy = up.y - DownPoint.y, dist = std::sqrt(dx * dx + dy * dy);
      // The throw must take under 0.17 seconds and cover more than 30 but less than 800 units. A
      // move of dx 60, dy -80 in 0.1 seconds is 100 long and passes, with an angle of about 53
      // degrees.
      if (TGNow() - DownTime >= 0.17 || dist <= 30 || dist >= 800) break;
      std::vector<long> selected;
      for (long i = 0, n = g->GetItemCount(); i < n; ++i)
        if (g->IsSelectedItem(i)) selected.push_back(i);
      if (selected.empty()) break;
      TemplateGridFlickDropEventArgs dropped(kEventTemplateFlickDropped, g, selected, MoveAngle(dx, dy), touch->GetPosition());
      RouteEvent(&dropped);
      break;
    }
    case 4: {
      AutoScrollDirection = 0;
      RemoveSelectScrollTimer();
      g->ClearStoreSelects();
      if (Element *box = CanvasSelectBox(g)) {
        box->SetCanvasLeft(0);
        box->SetCanvasTop(0);
        box->SetWidth(0);
        box->SetHeight(0);
        box->SetVisible(0);
        // Closes the pair opened in OnTouchMove, which was opened only when a canvas box existed;
        // hence it stands inside the same condition.
        g->RouteSelectEvent(false);
      }
      // Edge scrolling can leave the view between two items or pages, so the end of the box snaps
      // it. Page mode takes precedence over item rounding.
      if (g->GetStyle() & kTGPageMode) RoundAnimation(2);
      else if (g->GetStyle() & kTGRoundItemPosition) RoundAnimation(1);
      break;
    }
    default:
      break;
  }
  PressedItem = nullptr;
}

// Applies a click on item i by select mode, style and modifiers, inside one event pair. Shift
// selects a range and leaves the anchor alone, so with the anchor at 3, Shift-clicks on 7 and then
// on 1 give 3 to 7 and 1 to 3. The other clicks that change the selection move the anchor to i.
void TGContentPresenter::ClickSelect(long i, uint32_t mods) {
  TemplateGrid *g = OwnerGrid;
  bool shift = mods & kModShift, command = mods & kModCommand;
  bool toggle_on = g->GetSelectMode() == 1, multi = g->GetStyle() & kTGMultiSelect;
  long anchor = g->GetSelectAnchorIndex();
  g->RouteSelectEvent(true);
  auto toggle = [&] {
    g->ReverseSelectItem(i);
    g->SetSelectAnchorIndex(i);
  };
  if (!multi && (toggle_on || command)) {
    // Without multi-select a toggle may switch the item off, or on when nothing is selected. A
    // click on a second item is ignored, so toggling cannot leave two selected.
    if (g->IsSelectedItem(i) || !HasSelection(g)) toggle();
  } else if (!multi || (!toggle_on && !shift && !command)) {
    g->SelectItem(i, 1);
    g->SetSelectAnchorIndex(i);
  } else if (!shift) {
    toggle();
  } else {
    long lo = std::min(i, anchor), hi = std::max(i, anchor);
    if (!toggle_on) g->SelectItem(lo, hi, 1);
    else if (anchor >= 0 && !g->IsSelectedItem(anchor)) g->UnSelectItem(lo, hi, 0);
    else g->SelectItem(lo, hi, 0);
  }
  g->RouteSelectEvent(false);
}

void TGContentPresenter::UpdateSelectBox() {
  if (!OwnerGrid) return;
  TemplateGrid *g = OwnerGrid;
  Element *box = CanvasSelectBox(g);
  if (!box) return;
  DPOINT local = TranslatePointFromWindow(LastPoint), cur = local;
  TranslatePointToData(cur);
  // The tested box is smaller than the drawn one by a fifth of a cell per side, at most 40, so a
  // cell that is barely touched is not taken. With cells 100 wide, a drag from 0 to 250 tests 20
  // to 230.
  double sx = std::min(g->GetTemplateWidth() / 5, 40.0), sy = std::min(g->GetTemplateHeight() / 5, 40.0);
  DRect sel{std::min(BoxOrigin.x, cur.x) + sx, std::min(BoxOrigin.y, cur.y) + sy, std::max(BoxOrigin.x, cur.x) - sx,
            std::max(BoxOrigin.y, cur.y) - sy};
  SelectByBox(sel);
  DPOINT origin = BoxOrigin;
  // The origin is converted back on each call, since the view may have scrolled since the press.
  TranslatePointFromData(origin);
  double w = GetActualWidth(), h = GetActualHeight();
  bool vertical = g->GetDirection() == 1;
  // Along the scroll axis an edge outside the view is put one unit beyond it, so the box looks as
  // if it continues: for a height of 300, -50 becomes -1 and 340 becomes 301. Across the axis
  // edges are held within the view.
  auto clamp_edge = [](double v, double size) { return v < 0 ? -1 : v > size ? size + 1 : v; };
  auto clamp_in = [](double v, double size) { return std::clamp(v, 0.0, size); };
  DRect r{std::min(origin.x, local.x), std::min(origin.y, local.y), std::max(origin.x, local.x), std::max(origin.y, local.y)};
  if (vertical) {
    r = DRect{clamp_in(r.left, w), clamp_edge(r.top, h), clamp_in(r.right, w), clamp_edge(r.bottom, h)};
  } else {
    r = DRect{clamp_edge(r.left, w), clamp_in(r.top, h), clamp_edge(r.right, w), clamp_in(r.bottom, h)};
  }
  Element *canvas = box->GetParentElement();
  // The corner goes through window coordinates because the box's canvas has a coordinate system of
  // its own.
  DPOINT lt = canvas->TranslatePointFromWindow(TranslatePointToWindow(DPOINT{r.left, r.top}));
  box->SetCanvasLeft(lt.x);
  box->SetCanvasTop(lt.y);
  box->SetWidth(r.right - r.left);
  box->SetHeight(r.bottom - r.top);
}

// Selects from the whole box each time, not from the change since the last move, so a shrinking
// box is handled like a growing one. UpdateSelectBox calls it on moves and on edge scroll steps.
void TGContentPresenter::SelectByBox(const DRect &box) {
  if (!OwnerGrid) return;
  TemplateGrid *g = OwnerGrid;
  RECT cells{0, 0, -1, -1};
  long per_line = 0;
  signed char rows = 0;
  HitTestIndexByBox(box, cells, per_line, rows);
  uint32_t mods = Window::GetCurrentModifiers();
  bool shift = mods & kModShift, command = mods & kModCommand, page = g->GetStyle() & kTGPageMode;
  g->RouteBoxSelectEvent(true);
  // In select mode 0 Shift wins over Command, and with neither key the box selects directly.
  // Select mode 1 falls to the last branch whatever the keys.
  if (g->GetSelectMode() == 0 && shift) {
    if (page) g->StoreSelectPageItem(cells, false);
    else g->StoreSelectItem(cells, per_line, rows, 0);
  } else if (g->GetSelectMode() == 0 && !command) {
    if (page) g->SelectPageItem(cells, true);
    else g->SelectItem(cells, per_line, rows, 1);
  } else {
    if (page) g->StoreSelectPageItem(cells, true);
    else g->StoreSelectItem(cells, per_line, rows, 1);
  }
  g->RouteBoxSelectEvent(false);
}

void TGContentPresenter::OnRButtonUp(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!OwnerGrid || !touch) return;
  TemplateGrid *g = OwnerGrid;
  // Motion is stopped before the hit test, so the item is looked up in the settled view.
  StopMotion(this, g);
  if (g->GetSelectMode() == 0) {
    TemplateItem *item = ItemUnder(this, args);
    if (!item) g->UnSelectAllItem();
    else if (!g->IsSelectedItem(item->index)) g->SelectItem(item->index, 1);
  }
  // Sent even when no item was hit; it carries the position, not an item.
  TouchEventArgs up(kEventTemplateRButtonUp, g, touch->GetPosition(), touch->GetID(), touch->GetTime());
  g->RouteEventExt(&up);
}

void TGContentPresenter::OnDoubleClicked(EventArgs *args) {
  args->SetHandled(1);
  if (!OwnerGrid) return;
  if (TemplateItem *item = ItemUnder(this, args)) {
    TemplateItemEventArgs dbl(kEventTemplateDblClicked, OwnerGrid, item->element, item->index);
    RouteEvent(&dbl);
  }
}

}  // namespace PubQuindle
