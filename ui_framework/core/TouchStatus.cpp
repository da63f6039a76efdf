// The touch state of a capturing element and its two-touch measures.
#include "quindle/TouchStatus.h"

#include <algorithm>
#include <cmath>

#include "quindle/Element.h"
#include "quindle/EventArgs.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// Keeps one record per touch id holding a down point, two move points and their times, and
// measures two-touch gestures from them. The setters create a missing record, while the reset
// calls only change existing ones. The pressed ids live in a separate list, so a record can
// outlast its press until it is cleared by id. Each measure compares the move2 points of the two
// oldest records with either their down or their move1 points, and returns 0 without writing its
// result when two records are not there.
constexpr double kPi = 3.1415926;

double Distance(DPOINT a, DPOINT b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Direction of the vector a -> b: arcsin(dy / length), mirrored for dx < 0; 0 for no length.
double Direction(DPOINT a, DPOINT b) {
  double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
  // Coinciding points would give 0 / 0 below.
  if (length == 0) return 0;
  double angle = std::asin(dy / length);
  // asin covers only the right half plane, so the left half is mirrored: (-1, -1) gives -45
  // degrees, which becomes 225. Results run from -90 to 270 degrees.
  return dx < 0 ? kPi - angle : angle;
}

}  // namespace

OneTouchData *TouchStatus::FindTouchDataByID(uint32_t id) {
  for (auto &t : touches_)
    if (t->id == id) return t.get();
  return nullptr;
}

// Finds or appends. Records are held by unique_ptr, so a returned pointer stays valid while the
// vector grows.
OneTouchData *TouchStatus::Touch(uint32_t id) {
  if (OneTouchData *t = FindTouchDataByID(id)) return t;
  touches_.push_back(std::make_unique<OneTouchData>());
  touches_.back()->id = id;
  return touches_.back().get();
}

void TouchStatus::SetDownPoint(uint32_t id, DPOINT p, double time) {
  OneTouchData *t = Touch(id);
  t->down = p, t->down_time = time;
}
void TouchStatus::SetMovePoint1(uint32_t id, DPOINT p, double time) {
  OneTouchData *t = Touch(id);
  t->move1 = p, t->move1_time = time;
}
void TouchStatus::SetMovePoint2(uint32_t id, DPOINT p, double time) {
  OneTouchData *t = Touch(id);
  t->move2 = p, t->move2_time = time;
}
// Makes the latest point the new base, so measures taken with from_move1 become incremental.
void TouchStatus::SetMovePoint2To1(uint32_t id) {
  if (OneTouchData *t = FindTouchDataByID(id)) t->move1 = t->move2, t->move1_time = t->move2_time;
}
// Collapses all three points onto the latest one: measures restart from here, with a pan of 0.
void TouchStatus::ResetDownPoint(uint32_t id) {
  if (OneTouchData *t = FindTouchDataByID(id)) {
    t->down = t->move1 = t->move2;
    t->down_time = t->move1_time = t->move2_time;
  }
}
void TouchStatus::ResetAllDownPoint() {
  for (auto &t : touches_) ResetDownPoint(t->id);
}

void TouchStatus::ClearTouchDataByID(uint32_t id) {
  touches_.erase(std::remove_if(touches_.begin(), touches_.end(), [id](const auto &t) { return t->id == id; }),
                 touches_.end());
}

void TouchStatus::TouchDown(uint32_t id) {
  // An id is listed once even if its down is reported twice.
  if (FindTouchIndexByID(id) == 0xFFFFFFFFu) down_ids_.push_back(id);
}
void TouchStatus::TouchUp(uint32_t id) { down_ids_.erase(std::remove(down_ids_.begin(), down_ids_.end(), id), down_ids_.end()); }
uint32_t TouchStatus::FindTouchIndexByID(uint32_t id) const {
  auto it = std::find(down_ids_.begin(), down_ids_.end(), id);
  return it == down_ids_.end() ? 0xFFFFFFFFu : static_cast<uint32_t>(it - down_ids_.begin());
}

void TouchStatus::UpAll(Element *element) {
  // Handlers may call TouchDown or TouchUp during routing, so the loop walks a copy.
  std::vector<uint32_t> ids = down_ids_;
  for (uint32_t id : ids) {
    OneTouchData *t = FindTouchDataByID(id);
    if (!t || !element) continue;
    TouchEventArgs args(0x20001, element, t->move2, id, Window::GetTickCount());
    element->RouteEventExt(&args);
  }
  down_ids_.clear();
}

void TouchStatus::SetTouchDataToEventArgs(GestureTouchDataEventArgs *args) const {
  for (const auto &t : touches_) args->AddTouchData(TouchData{t->move2, t->id});
}

void TouchStatus::BeginGesture(Element *element) {
  // Only states 1 to 5 are announced, and the state itself stays unchanged.
  if (state < 1 || state > 5 || !element) return;
  GestureTouchDataEventArgs args(0x20013, element, static_cast<uint32_t>(state));
  SetTouchDataToEventArgs(&args);
  element->RouteEventExt(&args);
}

void TouchStatus::EndGesture(Element *element) {
  if (state >= 1 && state <= 5 && element) {
    GestureTouchDataEventArgs args(0x20014, element, static_cast<uint32_t>(state));
    SetTouchDataToEventArgs(&args);
    element->RouteEventExt(&args);
  }
  // Reset even when no event was sent, and only after routing, so handlers still see the old
  // state.
  state = kNone;
}

signed char TouchStatus::TwoPoints(DPOINT *b0, DPOINT *b1, DPOINT *c0, DPOINT *c1, bool from_move1) const {
  if (touches_.size() < 2 || !touches_[0] || !touches_[1]) return 0;
  const OneTouchData &t0 = *touches_[0], &t1 = *touches_[1];
  *b0 = from_move1 ? t0.move1 : t0.down;
  *b1 = from_move1 ? t1.move1 : t1.down;
  *c0 = t0.move2, *c1 = t1.move2;
  return 1;
}

signed char TouchStatus::GetScaleForZoom(double *out, bool from_move1) const {
  DPOINT b0, b1, c0, c1;
  if (!TwoPoints(&b0, &b1, &c0, &c1, from_move1)) return 0;
  double base = Distance(b0, b1);
  // Two base points on the same spot leave no length to divide by.
  if (base == 0) return 0;
  // Touches 100 apart that move to 150 apart give 1.5.
  if (out) *out = Distance(c0, c1) / base;
  return 1;
}

signed char TouchStatus::GetLengthOffset(double *out, bool from_move1) const {
  DPOINT b0, b1, c0, c1;
  if (!TwoPoints(&b0, &b1, &c0, &c1, from_move1)) return 0;
  if (out) *out = Distance(c0, c1) - Distance(b0, b1);
  return 1;
}

signed char TouchStatus::GetAngleForRotate(double *out, bool from_move1) const {
  DPOINT b0, b1, c0, c1;
  if (!TwoPoints(&b0, &b1, &c0, &c1, from_move1)) return 0;
  double a = Direction(c0, c1) - Direction(b0, b1);
  // Brings a negative turn into the positive range: from 0 to -90 degrees reports 270.
  if (a < 0) a += 6.2831852;
  if (out) *out = a * 180 / kPi;
  return 1;
}

signed char TouchStatus::GetOffsetForPan(DPOINT *out, bool from_move1) const {
  DPOINT b0, b1, c0, c1;
  if (!TwoPoints(&b0, &b1, &c0, &c1, from_move1)) return 0;
  // Movement of the midpoint: x positions 0 and 10 moving to 4 and 14 shift it from 5 to 9, a pan
  // of 4.
  if (out) *out = DPOINT{(c0.x + c1.x) / 2 - (b0.x + b1.x) / 2, (c0.y + c1.y) / 2 - (b0.y + b1.y) / 2};
  return 1;
}

}  // namespace PubQuindle
