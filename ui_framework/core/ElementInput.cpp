// Element input: routing with the element's first look and event triggers at the start and
// handlers plus virtual handlers on the way up, hit testing with the alpha threshold, render and
// layout coordinate conversions, and the double-click record.
#include <cmath>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/TouchStatus.h"

namespace PubQuindle {

namespace {

// The last delivered touch-down: element (no reference; compared only), time and point.
const Element *g_DbEle = nullptr;
// Zero marks an empty record, which is why HandleDbClick stores a press at time 0 as 1.
uint32_t g_DbTime = 0;
DPOINT g_DbPt{0, 0};

}  // namespace

// The application sees the event first, and a nonzero InvokePreEvent keeps it from the element and
// its ancestors. With no application, routing starts at once.
void Element::RouteEventExt(EventArgs *args) {
  if (!args) return;
  Application *app = GetAppSingleton();
  if (app && app->InvokePreEvent(args)) return;
  RouteEvent(args);
}

// Touch-down focus comes first, then the triggers, then the climb through the parents. The extra
// reference keeps this element alive if a handler drops the last other one.
void Element::RouteEvent(EventArgs *args) {
  if (!args) return;
  AddRef();
  HandleEventSelf(args);
  if (!args->GetHandled()) {
    CheckEventTrigger(args->GetEvtCode());
    _RouteEvent(args);
  }
  Release();
}

// At each level Invoke runs before HandleEvent. If Invoke marks the event handled, that element
// gets OnEventExternalHandled in place of HandleEvent; if HandleEvent marks it, the climb simply
// ends.
void Element::_RouteEvent(EventArgs *args) {
  if (!args) return;
  AddRef();
  Element *x = this;
  x->AddRef();
  while (x) {
    x->Invoke(args);
    if (args->GetHandled()) {
      x->OnEventExternalHandled(args);
      break;
    }
    x->HandleEvent(args);
    // The parent is read after the handlers have run, so a handler that moves the element changes
    // where the event goes next.
    Element *parent = args->GetHandled() ? nullptr : x->GetParentElement();
    if (parent) {
      args->SetSource(parent);
      // The parent is held before x is released, since that release may destroy x. The loop thus
      // owns one reference to the current element at each step.
      parent->AddRef();
    }
    x->Release();
    x = parent;
    if (!x) break;
    continue;
  }
  // Only the break after Invoke leaves x set, and its reference is still owed here.
  if (x) x->Release();
  Release();
}

// Routing starts at the parent through _RouteEvent, so HandleEventSelf and the event triggers that
// RouteEvent would run are skipped.
void Element::PopupRouteEvent(EventArgs *args) {
  if (Element *parent = GetParentElement()) {
    args->SetSource(parent);
    parent->_RouteEvent(args);
  }
}

void Element::CheckEventTrigger(uint32_t code) { RunEventTriggers(code); }

// Codes without a case, such as 0x20011 or a control event at 0x30000, are ignored here and the
// event keeps climbing.
void Element::HandleEvent(EventArgs *args) {
  switch (args->GetEvtCode()) {
    case 0x20000: OnTouchDown(args); break;
    case 0x20001: OnTouchUp(args); break;
    case 0x20002: OnTouchMove(args); break;
    case 0x20003: OnSysGestureBegin(args); break;
    case 0x20004: OnSysGestureEnd(args); break;
    case 0x20005: OnSysGestureZoom(args); break;
    case 0x20006: OnSysGesturePan(args); break;
    case 0x20007: OnSysGestureRotate(args); break;
    case 0x20008: OnMouseWheel(args); break;
    case 0x20009: OnQuerySysGestureStatus(args); break;
    case 0x2000A: OnSysFlick(args); break;
    case 0x2000B: OnQueryDragDropStatus(args); break;
    case 0x2000C: OnDragDrop(args); break;
    case 0x2000D: OnKeyDown(args); break;
    case 0x2000E: OnKeyUp(args); break;
    case 0x2000F: OnKillFocus(args); break;
    case 0x20010: OnSetFocus(args); break;
    case 0x20012: OnQueryTouchStatus(args); break;
    case 0x20013: OnBeginGesture(args); break;
    case 0x20014: OnEndGesture(args); break;
    case 0x20015: OnZoomGesture(args); break;
    case 0x20016: OnPanGesture(args); break;
    case 0x20017: OnRotateGesture(args); break;
    case 0x20018: OnManipulationGesture(args); break;
    case 0x20019: OnMultiSelectGesture(args); break;
    case 0x2001A: OnFlick(args); break;
    case 0x2001B: OnDoubleClicked(args); break;
    case 0x2001E: OnRButtonDown(args); break;
    case 0x2001F: OnRButtonUp(args); break;
    case 0x20021: OnQueryDragImageStatus(args); break;
    case 0x20022: OnQueryStartDragImageStatus(args); break;
    case 0x20023: OnQueryEndDragImageStatus(args); break;
    case 0x20026: OnMouseEnter(args); break;
    case 0x20027: OnMouseLeave(args); break;
    case 0x2002B: OnSysKeyDown(args); break;
    case 0x2002D: OnMouseMove(args); break;
    case 0x2002E: OnDragDropIn(args); break;
    default: break;
  }
}

// On touch-down, focus goes to the nearest focusable element, counting this one. RouteEvent calls
// this before the climb, so focus moves even if a handler later marks the event handled.
void Element::HandleEventSelf(EventArgs *args) {
  if (args->GetEvtCode() != 0x20000) return;
  for (Element *e = this; e; e = e->GetParentElement()) {
    if (e->GetFocusable()) {
      if (Application *app = GetAppSingleton()) app->SetFocus(e);
      return;
    }
  }
}

// This flag is separate from the one CanBeHitTestForSub reads, so an element can let points
// through while its children still catch them.
signed char Element::CanBeHitTest() const {
  return (element_flags_ & kEleHitTestVisible) && IsVisible() && IsRenderedVisible();
}

signed char Element::CanBeHitTestForSub() const {
  return (element_flags_ & kEleHitTestVisibleForSub) && IsVisible() && IsRenderedVisible();
}

DPOINT Element::LayoutToRender(DPOINT p) const {
  if (final_matrix_) final_matrix_->TransformPoint(p);
  return p;
}

// A missing matrix counts as identity. On failure the point comes back unchanged, so only success
// tells that apart from a real conversion.
DPOINT Element::RenderToLayoutEx(DPOINT p, signed char *success) const {
  if (success) *success = 1;
  if (!final_matrix_) return p;
  QuiMatrix inverse;
  if (!QuiMatrix::Inverse(*final_matrix_, inverse)) {
    if (success) *success = 0;
    return p;
  }
  DPOINT q = p;
  if (!inverse.TransformPoint(q)) {
    if (success) *success = 0;
    return p;
  }
  return q;
}

namespace {

// The lengths of the two transformed edges are measured from the transformed origin, so
// translation cancels out. Scaling by 2 turns 30x10 into 60x20, while a quarter turn leaves it
// 30x10.
DSize SizeThrough(const QuiMatrix &m, DSize s) {
  DPOINT o{0, 0}, w{s.width, 0}, h{0, s.height};
  m.TransformPoint(o), m.TransformPoint(w), m.TransformPoint(h);
  return DSize{std::hypot(w.x - o.x, w.y - o.y), std::hypot(h.x - o.x, h.y - o.y)};
}

}  // namespace

DSize Element::LToRSize(DSize size) const { return final_matrix_ ? SizeThrough(*final_matrix_, size) : size; }

DSize Element::RToLSizeEx(DSize size, signed char *success) const {
  if (success) *success = 1;
  if (!final_matrix_) return size;
  QuiMatrix inverse;
  if (!QuiMatrix::Inverse(*final_matrix_, inverse)) {
    if (success) *success = 0;
    return size;
  }
  return SizeThrough(inverse, size);
}

// Ancestors are checked here because _HitTest only looks downwards. On success out holds a
// reference that the caller must release.
signed char Element::HitTest(DPOINT p, Element **out) {
  if (!out) return 0;
  *out = nullptr;
  for (Element *a = GetParentElement(); a; a = a->GetParentElement())
    if (!a->CanBeHitTestForSub()) return 0;
  return _HitTest(p, out, false);
}

signed char Element::_HitTest(DPOINT p, Element **out, bool from_parent) {
  if (from_parent && HasExternalPreMerge()) return 0;
  const double x = GetActualX(), y = GetActualY(), w = GetActualWidth(), h = GetActualHeight();
  // The right and bottom edges are excluded, so with x 10 and width 20 a point at 30 misses and
  // belongs to a neighbour starting there.
  auto inside = [&](DPOINT l) { return l.x >= x && l.x < x + w && l.y >= y && l.y < y + h; };
  bool converted = false;
  signed char ok = 1;
  DPOINT l{0, 0};
  if (CanBeHitTestForSub()) {
    bool ask_children = true;
    // With clipping, a point outside the bounds rules out the children too. Without it, a child
    // that sticks out of its parent can still be hit.
    if (GetClipBoundType() != 0) {
      l = RenderToLayoutEx(p, &ok);
      converted = true;
      if (!ok || !inside(l)) return 0;  // neither the children nor the element
    }
    if (ask_children) {
      // Children are asked from last to first, so the later of two overlapping siblings wins.
      for (size_t i = children_.size(); i-- > 0;)
        if (children_[i]->_HitTest(p, out, true)) return 1;
    }
  }
  if (!CanBeHitTest()) return 0;
  if (!converted) l = RenderToLayoutEx(p, &ok);
  if (!ok || !inside(l)) return 0;
  return _HitTestForSelf(l, out);
}

// A negative threshold is inherited from the nearest ancestor that has one of zero or more. If
// none has, being inside the bounds is enough for a hit.
signed char Element::_HitTestForSelf(DPOINT l, Element **out) {
  int32_t threshold = hit_alpha_;
  for (Element *a = GetParentElement(); threshold < 0 && a; a = a->GetParentElement()) threshold = a->hit_alpha_;
  auto hit = [&] {
    *out = QuiRetain(this);
    return static_cast<signed char>(1);
  };
  if (threshold < 0) return hit();
  if (back_object_) {
    // The back object borrows the resolved threshold for this one test and gets its own value back
    // afterwards. A hit on it is credited to this element, so the found reference is released.
    int32_t own = back_object_->hit_alpha_;
    back_object_->hit_alpha_ = threshold;
    Element *found = nullptr;
    back_object_->HitTest(LayoutToRender(l), &found);
    back_object_->hit_alpha_ = own;
    if (found) {
      found->Release();
      return hit();
    }
  }
  // Children that cannot be hit in their own right still count as part of this element's surface,
  // and a hit on one returns this element.
  if (!CanBeHitTestForSub()) {
    DPOINT p = LayoutToRender(l);
    for (size_t i = children_.size(); i-- > 0;) {
      Element *found = nullptr;
      if (children_[i]->_HitTest(p, &found, true)) {
        if (found) found->Release();
        return hit();
      }
    }
  }
  // With a threshold of 128, an alpha of 64 misses and 128 hits.
  if (QueryTexelAlphaByLPt(l) < threshold) return 0;
  return hit();
}

// The point is ignored: the top byte of the background colour answers for the whole area, so
// 0x80FF0000 gives 128.
int32_t Element::QueryTexelAlphaByLPt(DPOINT) { return static_cast<int32_t>(GetBkColor() >> 24); }

// The first press is recorded, and a second one close enough in time and place sends event
// 0x2001B. The return value is 0 either way.
signed char Element::HandleDbClick(DPOINT point, uint32_t id, uint32_t time) {
  TouchStatus *ts = touch_status_.get();
  // An element whose touch status lacks the double-click flag also wipes a press recorded for
  // another element. With no touch status, double clicks are allowed.
  if (ts && !(ts->status & kTouchDoubleClick)) {
    ClearDbClick();
    return 0;
  }
  // Unsigned subtraction keeps the interval right when the clock wraps: from 0xFFFFFFF0 to 0x10 is
  // 32. The distance limit applies to each axis separately.
  bool same = g_DbEle == this && g_DbTime != 0 && static_cast<uint32_t>(time - g_DbTime) <= kDoubleClickTime &&
              std::fabs(point.x - g_DbPt.x) <= kDoubleClickDistance &&
              std::fabs(point.y - g_DbPt.y) <= kDoubleClickDistance;
  if (same) {
    // A third press starts a new pair.
    ClearDbClick();
    TouchEventArgs args(0x2001B, this, point, id, time);
    RouteEventExt(&args);
    return 0;
  }
  g_DbEle = this;
  g_DbTime = time == 0 ? 1 : time;
  g_DbPt = point;
  return 0;
}

void Element::ClearDbClick() {
  g_DbEle = nullptr;
  g_DbTime = 0;
  g_DbPt = DPOINT{0, 0};
}

// The status is created on first use and stays owned by the element; the returned pointer is valid
// until ClearTouchStatus.
TouchStatus *Element::CreateTouchStatus() {
  if (!touch_status_) touch_status_ = std::make_unique<TouchStatus>();
  return touch_status_.get();
}

void Element::ClearTouchStatus() { touch_status_.reset(); }

}  // namespace PubQuindle
