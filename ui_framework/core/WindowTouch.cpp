// Window input: touches (the mouse is touch 0xFFFFFFFF) hit-tested, captured and turned into
// touch events, flicks and two-touch gestures; mouse-over, wheel and key routing.
#include <glib.h>

#include <cmath>

#include "quindle/Application.h"
#include "quindle/DragDrop.h"
#include "quindle/Element.h"
#include "quindle/TouchStatus.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

constexpr uint32_t kMouse = 0xFFFFFFFFu;
constexpr double kPi = 3.1415926;

std::function<double()> &TouchClock() {
  static std::function<double()> clock;
  return clock;
}

double Distance(DPOINT a, DPOINT b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Angle of a release movement in degrees, y growing downwards (90 is straight up).
double FlickAngle(double dx, double dy) {
  if (dx == 0) return dy <= 0 ? 90 : 270;
  // Negating turns the downward y into an upward angle. atan only covers -90 to 90, so leftward
  // movements are shifted by 180 and rightward downward ones by 360: (-10, -10) gives -45, then
  // 135, and (10, 10) gives -45, then 315.
  double a = std::atan(dy / dx) * -180 / kPi;
  if (dx < 0) a += 180;
  else if (a < 0) a += 360;
  return a;
}

// A routed or pre-event-only event with the hit source set.
void Send(Element *from, EventArgs *args, Element *hit) {
  if (hit) args->SetHitSource(hit);
  if (from) {
    from->RouteEventExt(args);
  } else if (Application *app = GetAppSingleton()) {
    app->InvokePreEvent(args);
  }
}

// A tracking drag session of the touch follows it to the element under the point; the release
// drops there, and ends the touch's session in any case.
void TrackDragDrop(Window *window, uint32_t id, uint32_t time, DPOINT point, bool up) {
  QuiDragDrop *registry = GetQuiDragDrop();
  // Held because DragOver and OnDrop may take the session out of the registry; the comparison
  // below then keeps a newer session under the same id from being destroyed.
  DragDropSession *session = QuiRetain(registry->_GetDDSession(id));
  if (!session) return;
  if (session->IsTracking()) {
    Element *under = nullptr;
    window->HitTest(point, &under);
    TouchEventArgs args(up ? 0x20001 : 0x20002, under, point, id, time);
    session->DragOver(&args, under, !up);
    if (up) session->OnDrop(&args);
    QuiReleaseClear(under);
  }
  if (up && registry->_GetDDSession(id) == session) registry->_DestroySession(id);
  session->Release();
}

}  // namespace

namespace {
uint32_t g_current_modifiers = 0;
}  // namespace

void Window::SetCurrentModifiers(uint32_t modifiers) { g_current_modifiers = modifiers; }
uint32_t Window::GetCurrentModifiers() { return g_current_modifiers; }

void Window::SetTouchClock(std::function<double()> clock) { TouchClock() = std::move(clock); }

double Window::TouchNow() {
  if (TouchClock()) return TouchClock()();
  double stamp = 0;
  Application::GetCurrentTimeStamp(&stamp);
  return stamp;
}

// Milliseconds since the first call, which itself returns about 0; the 32 bits wrap after roughly
// 49.7 days, so compare ticks by unsigned difference.
uint32_t Window::GetTickCount() {
  static const int64_t start = g_get_monotonic_time();
  return static_cast<uint32_t>((g_get_monotonic_time() - start) / 1000);
}

uint32_t Window::GetHandleTouchCount(uint32_t status) {
  if (status & kTouchGestureBits) return 2;
  if (status & kTouchAnyCount) return 0xFFFFFFFFu;
  return 1;
}

signed char Window::CanHandleGestureTouchCount(uint32_t status, uint32_t count) {
  return (status & kTouchGestureBits) && count == 2;
}

// The output is cleared before the test, so callers may release it whatever the result; an element
// found comes with a reference they must give back.
signed char Window::HitTest(DPOINT point, Element **out) {
  if (!out) return 0;
  *out = nullptr;
  if (!root_) return 0;
  return root_->HitTest(point, out) && *out;
}

void Window::RouteTouch(Element *from, uint32_t code, uint32_t id, uint32_t time, DPOINT point, Element *hit) {
  TouchEventArgs args(code, from, point, id, time);
  Send(from, &args, hit);
}

// A press taken by HandleDbClick goes no further: no TouchDown and no 0x20000 event. Otherwise
// TouchDown runs first, since OnTouchMove and OnTouchUp route plain events of a captured touch
// only for ids that FindTouchIndexByID finds.
void Window::DeliverTouchDown(Element *target, TouchStatus *ts, uint32_t id, uint32_t time, DPOINT point,
                              Element *hit) {
  if (target->HandleDbClick(point, id, time)) return;
  if (ts) ts->TouchDown(id);
  RouteTouch(target, 0x20000, id, time, point, hit);
}

// Finds who takes the touch in two steps: the hit test gives the element under the point, then the
// routed 0x20012 query lets an element claim it and say how through its touch status. The claimant
// is captured, its points are recorded, and the press is delivered, withheld as pending or turned
// into a gesture.
void Window::OnTouchDown(uint32_t id, uint32_t time, DPOINT point) {
  Application *app = GetAppSingleton();
  if (!app) return;
  app->SetCapture(id, nullptr);
  MakeFirstResponder();
  if (!root_) return;
  // Handlers run below and may drop the last outside reference to the window, so each return after
  // this point needs its own Release.
  AddRef();
  Element *hit = nullptr;
  HitTest(point, &hit);
  if (!hit) {
    RouteTouch(nullptr, 0x20000, id, time, point, nullptr);
    Release();
    return;
  }
  QueryTouchStatusEventArgs query(0x20012, hit, point, id, time);
  query.SetHitSource(hit);
  hit->RouteEventExt(&query);
  if (!query.GetHandled()) {
    RouteTouch(nullptr, 0x20000, id, time, point, hit);
    hit->Release();
    Release();
    return;
  }
  auto *target = dynamic_cast<Element *>(query.PeekSource());
  uint32_t status = query.GetTouchStatus();
  QuiCaptureManage &captures = app->GetCaptureManage();
  // A refused touch sends no press event, not even to the pre-event hooks. Application option 8 or
  // kTouchAcceptCaptured lifts the check against captures by other elements, but not the limit
  // below.
  bool refused = !target || !target->IsEnable();
  if (!refused && !app->GetOption(8) && !(status & kTouchAcceptCaptured) && captures.IsCapturedExcept(target))
    refused = true;
  // Counted before SetCapture adds this touch, so it is the number already held: with a limit of
  // 2, values 0 and 1 pass and 2 is refused. Further down, 1 therefore means this is the second
  // touch.
  uint32_t before = refused ? 0 : captures.GetCapturedCount(target);
  if (!refused && before >= GetHandleTouchCount(status)) refused = true;
  if (refused) {
    hit->Release();
    Release();
    return;
  }
  target->AddRef();
  app->SetHitElement(id, hit);
  app->SetCapture(id, target);
  TouchStatus *ts = target->CreateTouchStatus();
  double now = TouchNow();
  ts->SetDownPoint(id, point, now);
  ts->SetMovePoint1(id, point, now);
  ts->SetMovePoint2(id, point, now);
  ts->status = status;
  if (status & kTouchAnyCount) {
    DeliverTouchDown(target, ts, id, time, point, hit);
  } else if (before == 1 && (status & kTouchGestureBits)) {
    ts->EndGesture(target);
    ts->UpAll(target);
    ts->ResetAllDownPoint();
    const uint32_t zrp = status & (kTouchZoom | kTouchRotate | kTouchPan);
    // Counts how many of zoom, rotate and pan are asked for. One alone, without multi-select,
    // starts at once; zoom with pan gives 2, so the state stays pending until DecidePending sees
    // the movement.
    const int bits = ((zrp & kTouchZoom) != 0) + ((zrp & kTouchRotate) != 0) + ((zrp & kTouchPan) != 0);
    if ((status & kTouchMultiSelect) && !(status & (zrp | kTouchManipulation))) {
      ts->state = TouchStatus::kMultiSelect;
      ts->BeginGesture(target);
      MultiSelectGestureEventArgs args(0x20019, target, 5);
      ts->SetTouchDataToEventArgs(&args);
      Send(target, &args, hit);
    } else if ((status & kTouchMultiSelect) || bits >= 2) {
      ts->state = TouchStatus::kPending;
    } else {
      if (status & kTouchManipulation) ts->state = TouchStatus::kManipulation;
      else if (zrp == kTouchZoom) ts->state = TouchStatus::kZoom;
      else if (zrp == kTouchRotate) ts->state = TouchStatus::kRotate;
      else ts->state = TouchStatus::kPan;
      ts->BeginGesture(target);
    }
  } else if (status & kTouchSingleDecision) {
    // The press is withheld here: DecidePending delivers it once the touch is held or dragged far,
    // and OnTouchUp otherwise turns it into a tap or a flick.
    ts->state = TouchStatus::kPending;
  } else {
    DeliverTouchDown(target, ts, id, time, point, hit);
  }
  hit->Release();
  target->Release();
  Release();
}

// A getter that returns false means no event for this move; pending and multi-select states fall
// to the default and send nothing here.
void Window::RouteGesture(Element *target, TouchStatus *ts, Element *hit) {
  switch (ts->state) {
    case TouchStatus::kZoom: {
      double scale = 0;
      if (!ts->GetScaleForZoom(&scale, false)) break;
      ZoomGestureEventArgs args(0x20015, target, 1, scale);
      ts->SetTouchDataToEventArgs(&args);
      Send(target, &args, hit);
      break;
    }
    case TouchStatus::kRotate: {
      double angle = 0;
      if (!ts->GetAngleForRotate(&angle, false)) break;
      RotateGestureEventArgs args(0x20017, target, 2, angle);
      ts->SetTouchDataToEventArgs(&args);
      Send(target, &args, hit);
      break;
    }
    case TouchStatus::kPan: {
      DPOINT offset{0, 0};
      if (!ts->GetOffsetForPan(&offset, false)) break;
      PanGestureEventArgs args(0x20016, target, 3, offset);
      ts->SetTouchDataToEventArgs(&args);
      Send(target, &args, hit);
      break;
    }
    case TouchStatus::kManipulation: {
      DPOINT offset{0, 0};
      double scale = 0, angle = 0;
      if (!ts->GetOffsetForPan(&offset, false) || !ts->GetScaleForZoom(&scale, false) ||
          !ts->GetAngleForRotate(&angle, false))
        break;
      ManipulationGestureEventArgs args(0x20018, target, 4, offset, angle, scale);
      ts->SetTouchDataToEventArgs(&args);
      Send(target, &args, hit);
      break;
    }
    default:
      break;
  }
}

void Window::DecidePending(Element *target, TouchStatus *ts, uint32_t id, uint32_t time, Element *hit) {
  const uint32_t status = ts->status;
  if (ts->GetTouchDataCount() < 2) {
    OneTouchData *t = ts->GetTouchData(0);
    if (ts->GetTouchDataCount() != 1 || !(status & kTouchSingleDecision) || !t) return;
    // Held longer than 0.17 on the touch clock or moved beyond 800 means a press, not a flick. A
    // touch 100 away after 0.1 stays pending, and releasing it then gives a flick.
    if (t->move2_time - t->down_time > 0.17 || Distance(t->down, t->move2) > 800) {
      // Copied because EndGesture and UpAll may change the data t points to. The press is reported
      // at the original down point.
      DPOINT down = t->down;
      uint32_t touch = t->id;
      ts->EndGesture(target);
      ts->UpAll(target);
      DeliverTouchDown(target, ts, touch, time, down, hit);
    }
    return;
  }
  OneTouchData *t0 = ts->GetTouchData(0), *t1 = ts->GetTouchData(1);
  double d1 = Distance(t0->down, t0->move2), d2 = Distance(t1->down, t1->move2);
  if (d1 < 30 && d2 < 30) return;
  if (status & kTouchManipulation) {
    ts->state = TouchStatus::kManipulation;
    return;
  }
  const bool z = status & kTouchZoom, r = status & kTouchRotate, p = status & kTouchPan;
  // With pan in a combination, the choice is made only on a move of the second touch; zoom with
  // rotate is decided on a move of either.
  const bool second_moves = t1->id == id;
  double angle = 0;
  // The angle is read as a full circle, so both ends mean little turning: for zoom with rotate,
  // 350 is a turn of 10 and picks rotate, while 357 picks zoom. Without the rotate bit it stays 0.
  if (r) ts->GetAngleForRotate(&angle, false);
  double length = 0;
  ts->GetLengthOffset(&length, false);
  const bool far = d1 >= 60 || d2 >= 60;
  if (z && !r && !p) ts->state = TouchStatus::kZoom;
  else if (r && !z && !p) ts->state = TouchStatus::kRotate;
  else if (p && !z && !r) ts->state = TouchStatus::kPan;
  else if (z && r && !p) ts->state = (angle >= 6 && angle <= 354) ? TouchStatus::kRotate : TouchStatus::kZoom;
  else if (r && p && !z) {
    if (second_moves && far) ts->state = (angle >= 8 && angle <= 352) ? TouchStatus::kRotate : TouchStatus::kPan;
  } else if (z && p && !r) {
    if (second_moves) ts->state = std::fabs(length) >= 18 ? TouchStatus::kZoom : TouchStatus::kPan;
  } else if (z && r && p) {
    if (second_moves) {
      // Zoom needs a length change of 18 with hardly any turn. A change of 25 at angle 7 fails
      // that and, once a touch is 60 away, becomes pan; at angle 10 it becomes rotate.
      if (std::fabs(length) >= 18 && (angle < 6 || angle > 354)) ts->state = TouchStatus::kZoom;
      else if (far) ts->state = (angle >= 8 && angle <= 352) ? TouchStatus::kRotate : TouchStatus::kPan;
    }
  }
}

void Window::OnTouchMove(uint32_t id, uint32_t time, DPOINT point) {
  Application *app = GetAppSingleton();
  if (!app) return;
  AddRef();
  Element *capture = QuiRetain(app->GetCaptureManage().GetStatus(id));
  Element *hit = QuiRetain(app->GetHitManage().GetStatus(id));
  if (id == kMouse) UpdateMouseOver(point);
  TouchStatus *ts = capture ? capture->GetTouchStatus() : nullptr;
  OneTouchData *t = ts ? ts->FindTouchDataByID(id) : nullptr;
  if (!capture) {
    Element *under = nullptr;
    HitTest(point, &under);
    TouchEventArgs args(0x2002D, under, point, id, time);
    Send(under, &args, nullptr);
    QuiReleaseClear(under);
  } else if (ts && t && !(t->move2.x == point.x && t->move2.y == point.y)) {
    // Reached only when the point has changed, so a touch resting still does not run
    // DecidePending, and its 0.17 limit is checked at the next real move. The old point is shifted
    // before the new one overwrites it.
    ts->SetMovePoint2To1(id);
    ts->SetMovePoint2(id, point, TouchNow());
    if (ts->state == TouchStatus::kPending) {
      DecidePending(capture, ts, id, time, hit);
      // The range test relies on rotate and pan lying between kZoom and kManipulation in the enum.
      // The move that decides a gesture also sends its first event.
      if (ts->state >= TouchStatus::kZoom && ts->state <= TouchStatus::kManipulation) {
        ts->BeginGesture(capture);
        RouteGesture(capture, ts, hit);
      }
    } else {
      RouteGesture(capture, ts, hit);
    }
    if (ts->FindTouchIndexByID(id) != 0xFFFFFFFFu) RouteTouch(capture, 0x20002, id, time, point, hit);
  }
  TrackDragDrop(this, id, time, point, false);
  QuiReleaseClear(capture);
  QuiReleaseClear(hit);
  Release();
}

void Window::OnTouchUp(uint32_t id, uint32_t time, DPOINT point) {
  Application *app = GetAppSingleton();
  if (!app) return;
  AddRef();
  Element *capture = QuiRetain(app->GetCaptureManage().GetStatus(id));
  Element *hit = QuiRetain(app->GetHitManage().GetStatus(id));
  // Cleared before any event is sent, so handlers see the touch as free; the retained pointers
  // above carry the old values.
  app->SetCapture(id, nullptr);
  app->SetHitElement(id, nullptr);
  TrackDragDrop(this, id, time, point, true);
  if (!capture) {
    RouteTouch(nullptr, 0x20001, id, time, point, hit);
  } else if (TouchStatus *ts = capture->GetTouchStatus()) {
    const uint32_t status = ts->status;
    // No move has decided the gesture, so the release counts as multi-select. This test comes
    // first and wins when the single-touch bit is set too.
    if (ts->state == TouchStatus::kPending && (status & kTouchMultiSelect)) {
      ts->state = TouchStatus::kMultiSelect;
      ts->BeginGesture(capture);
      MultiSelectGestureEventArgs args(0x20019, capture, 5);
      ts->SetTouchDataToEventArgs(&args);
      Send(capture, &args, hit);
    } else if (ts->state == TouchStatus::kPending && (status & kTouchSingleDecision)) {
      OneTouchData *first = ts->GetTouchData(0);
      DPOINT down = first ? first->down : point, last = first ? first->move2 : point;
      double d = Distance(down, last);
      ts->EndGesture(capture);
      ts->UpAll(capture);
      // A short or very long movement is a press, delivered late so that the release below has its
      // match. In between it is a flick: from (100, 100) to (200, 100) the distance is 100 and the
      // angle 0, to the right.
      if (d <= 30 || d >= 800) {
        ts->ResetAllDownPoint();
        DeliverTouchDown(capture, ts, id, time, point, hit);
      } else {
        FlickEventArgs args(0x2001A, capture, down, id, time, FlickAngle(last.x - down.x, last.y - down.y));
        Send(capture, &args, hit);
      }
    }
    // Read again, as the events sent above may have cleared the element's touch status; the later
    // check does so for the same reason.
    ts = capture->GetTouchStatus();
    if (ts) {
      ts->EndGesture(capture);
      if (ts->FindTouchIndexByID(id) != 0xFFFFFFFFu) {
        ts->TouchUp(id);
        RouteTouch(capture, 0x20001, id, time, point, hit);
      }
    }
    if ((ts = capture->GetTouchStatus())) {
      ts->ClearTouchDataByID(id);
      if (ts->GetTouchDataCount() == 0) capture->ClearTouchStatus();
    }
  }
  QuiReleaseClear(capture);
  QuiReleaseClear(hit);
  Release();
}

void Window::UpdateMouseOver(DPOINT point) {
  Application *app = GetAppSingleton();
  if (!app) return;
  Element *found = nullptr;
  if (!HasView() || enabled_) HitTest(point, &found);
  Element *pressed_on = app->GetHitManage().GetStatus(kMouse);
  // While the mouse is pressed on an element only that element can be hovered; over any other the
  // result is none.
  if (pressed_on && pressed_on != found) QuiReleaseClear(found);
  Element *previous = QuiRetain(app->GetMouseOverManage().GetStatus(kMouse));
  MouseOverEventArgs change(0x20028, nullptr, DPOINT{0, 0}, kMouse, 0, previous, found);
  if (app->InvokePreEvent(&change)) QuiReleaseClear(found);
  if (found != previous) {
    // The table is updated before the events, so a handler that asks gets the new element. Leave
    // comes before enter, and each names the other element as its alternate.
    app->GetMouseOverManage().SetStatus(kMouse, found);
    if (!found) app->GetMouseOverManage().ClearID(kMouse);
    if (previous) {
      MouseEnterLeaveEventArgs leave(0x20027, previous, DPOINT{0, 0}, kMouse, 0);
      leave.RetainSetAlternateEle(found);
      previous->RouteEventExt(&leave);
    }
    if (found) {
      MouseEnterLeaveEventArgs enter(0x20026, found, DPOINT{0, 0}, kMouse, 0);
      enter.RetainSetAlternateEle(previous);
      found->RouteEventExt(&enter);
    }
  }
  QuiReleaseClear(previous);
  QuiReleaseClear(found);
}

void Window::OnMouseExited() {
  Application *app = GetAppSingleton();
  if (!app) return;
  Element *over = QuiRetain(app->GetMouseOverManage().GetStatus(kMouse));
  // Another window may already have taken the hover, in which case its element must keep it.
  if (over && over->GetWindow() == this) {
    app->GetMouseOverManage().SetStatus(kMouse, nullptr);
    app->GetMouseOverManage().ClearID(kMouse);
    MouseEnterLeaveEventArgs leave(0x20027, over, DPOINT{0, 0}, kMouse, 0);
    over->RouteEventExt(&leave);
  }
  QuiReleaseClear(over);
}

// Releases the captures of the whole application, not just this window's. They are listed first
// because OnTouchUp clears captures, which could shift the table under the index loop; a listed
// element stays referenced until its own release is done.
void Window::TouchUpAll() {
  Application *app = GetAppSingleton();
  if (!app) return;
  QuiCaptureManage &captures = app->GetCaptureManage();
  std::vector<std::pair<Element *, uint32_t>> held;
  for (uint32_t i = 0; i < captures.GetStatusCount(); ++i) {
    Element *e = nullptr;
    uint32_t id = 0;
    if (captures.GetStatusByIndex(&e, &id, i) && e) held.emplace_back(e, id);
  }
  for (auto &[e, id] : held) {
    TouchStatus *ts = e->GetTouchStatus();
    OneTouchData *t = ts ? ts->FindTouchDataByID(id) : nullptr;
    OnTouchUp(id, GetTickCount(), t ? t->move2 : GetMouseLocation());
    e->Release();
  }
}

// Right-button events use no capture: down and up each go to the enabled element under their own
// point, so a press and its release can reach different elements.
void Window::OnRButtonDown(uint32_t id, uint32_t time, DPOINT point) {
  Element *hit = nullptr;
  if (root_ && HitTest(point, &hit) && hit->IsEnable()) RouteTouch(hit, 0x2001E, id, time, point, nullptr);
  QuiReleaseClear(hit);
}

void Window::OnRButtonUp(uint32_t id, uint32_t time, DPOINT point) {
  Element *hit = nullptr;
  if (root_ && HitTest(point, &hit) && hit->IsEnable()) RouteTouch(hit, 0x2001F, id, time, point, nullptr);
  QuiReleaseClear(hit);
}

void Window::OnMouseWheel(DPOINT point, double delta, uint32_t modifiers) {
  if (delta == 0) return;
  DPOINT p{std::trunc(point.x), std::trunc(point.y)};
  Element *hit = nullptr;
  if (HitTest(p, &hit) && hit->IsEnable()) {
    MouseWheelEventArgs args(0x20008, hit, p, kMouse, GetTickCount(), delta, modifiers);
    hit->RouteEventExt(&args);
  }
  QuiReleaseClear(hit);
}

bool Window::OnKey(uint32_t code, uint32_t key_code, uint32_t modifiers) {
  Application *app = GetAppSingleton();
  Element *focus = app ? app->GetFocus() : nullptr;
  if (!focus || !focus->IsEnable()) return false;
  // Held because handling the key may move the focus or destroy the element.
  focus->AddRef();
  KeyEventArgs args(code, focus);
  args.virtual_key = key_code & 0xFFFFu;
  args.key_state = modifiers;
  focus->RouteEventExt(&args);
  focus->Release();
  return args.GetHandled() != 0;
}

}  // namespace PubQuindle
