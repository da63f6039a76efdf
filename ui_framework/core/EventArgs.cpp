// Event argument objects.
#include "quindle/EventArgs.h"

namespace PubQuindle {

// Holds the data that travels with an event and answers lookups on it. The base constructor takes
// three separate references on the one source object, one for each field, and tear-down gives all
// three back. The derived classes read touches and items by position. Out of range they return a
// fixed fallback: 0, -1, an index pair of -1 or the point (0, 0).
EventArgs::EventArgs(uint32_t code, Object *source)
    : orig_source_(QuiRetain(source)), source_(QuiRetain(source)), hit_source_(QuiRetain(source)), code_(code) {}

// Needed beside _Destroy: an object built on the stack, as in EventManager::_Destroy, ends without
// _Destroy being run.
EventArgs::~EventArgs() {
  QuiReleaseClear(orig_source_);
  QuiReleaseClear(source_);
  QuiReleaseClear(hit_source_);
}

void EventArgs::_Destroy() {
  QuiReleaseClear(orig_source_);
  QuiReleaseClear(source_);
  QuiReleaseClear(hit_source_);
  Object::_Destroy();
}

uint32_t FlickEventArgs::GetDirection() const {
  // Eight 45-degree sectors of a = 360 - angle, each holding its lower bound.
  static const struct {
    double from, to;
    uint32_t direction;
  } kSectors[] = {{22.5, 67.5, 5},    {67.5, 112.5, 6},  {112.5, 157.5, 7}, {157.5, 202.5, 0},
                  {202.5, 247.5, 1},  {247.5, 292.5, 2}, {292.5, 337.5, 3}};
  // For angle 90, a is 270, which lies in 247.5 to 292.5 and gives direction 2.
  double a = 360.0 - angle_;
  for (const auto &sector : kSectors)
    if (a >= sector.from && a < sector.to) return sector.direction;
  // The eighth sector wraps around zero, so the table cannot hold it as one range: angle 350 gives
  // a = 10, angle 0 gives a = 360, and both end here.
  return 4;
}

signed char GestureTouchDataEventArgs::GetTouchDataByIndex(uint32_t index, TouchData *out) const {
  if (index >= touches_.size()) return 0;
  // A null out is allowed and turns the call into a pure range check.
  if (out) *out = touches_[index];
  return 1;
}

DPOINT MultiSelectGestureEventArgs::GetFirstPoint() const {
  return touches_.size() >= 1 ? touches_[0].position : DPOINT{0, 0};
}

DPOINT MultiSelectGestureEventArgs::GetSecondPoint() const {
  return touches_.size() >= 2 ? touches_[1].position : DPOINT{0, 0};
}

DPOINT ZoomGestureEventArgs::GetCenter() const {
  if (touches_.size() < 2) return DPOINT{0, 0};
  return DPOINT{(touches_[0].position.x + touches_[1].position.x) / 2,
                (touches_[0].position.y + touches_[1].position.y) / 2};
}

long ItemsEventArgs::GetItemByIndex(long index) const {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= GetItemsCount()) return -1;
  return items_[static_cast<size_t>(index)];
}

MultiTemplateGridIndex MultiTemplateGridItemsEventArgs::GetItemByIndex(long index) const {
  if (index < 0 || index >= GetItemsCount()) return MultiTemplateGridIndex{-1, -1};
  return items_[static_cast<size_t>(index)];
}

}  // namespace PubQuindle
