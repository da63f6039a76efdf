// Event arguments: the base object handed to handlers, and the argument classes the framework,
// controls and item views raise. Classes without a constructor of their own beyond the base's
// are filled by their raiser through their public fields.
//
// Public header.
#ifndef QUINDLE_EVENTARGS_H
#define QUINDLE_EVENTARGS_H

#include <vector>

#include "quindle/Object.h"

namespace PubQuindle {

class QUINDLE_API EventArgs : public Object {
 public:
  // Original source, source and hit source all start as `source` (may be null).
  EventArgs(uint32_t code, Object *source);
  ~EventArgs() override;

  signed char GetHandled() const { return handled_; }
  void SetHandled(signed char handled) { handled_ = handled; }
  uint32_t GetEvtCode() const { return code_; }
  Object *RetainOrigSource() const { return QuiRetain(orig_source_); }
  Object *RetainSource() const { return QuiRetain(source_); }
  Object *RetainHitSource() const { return QuiRetain(hit_source_); }
  Object *PeekSource() const { return source_; }
  void SetSource(Object *source) { QuiRetainSet(source_, source); }
  void SetHitSource(Object *source) { QuiRetainSet(hit_source_, source); }
  void _Destroy() override;

 private:
  signed char handled_ = 0;
  Object *orig_source_ = nullptr;
  Object *source_ = nullptr;
  Object *hit_source_ = nullptr;
  uint32_t code_;
};

// Raised with 0x20011 after a property's effective value changed.
class QUINDLE_API PropertyChgArgs : public EventArgs {
 public:
  PropertyChgArgs(uint32_t code, Object *source, uint32_t property_id)
      : EventArgs(code, source), property_id_(property_id) {}
  uint32_t GetPropertyIndex() const { return property_id_; }

 private:
  uint32_t property_id_;
};

class QUINDLE_API PreEventsArgs : public EventArgs {
 public:
  PreEventsArgs(uint32_t code, Object *source, EventArgs *wrapped)
      : EventArgs(code, source), wrapped_(wrapped) {}
  EventArgs *GetEventArgs() const { return wrapped_; }
  signed char IsPreEventHandled() const { return pre_handled_; }
  void SetIsPreEventHandled(signed char handled) { pre_handled_ = handled; }

 private:
  EventArgs *wrapped_;  // borrowed for the dispatch
  signed char pre_handled_ = 0;
};

struct TouchData {
  DPOINT position;
  uint32_t id;
};

class QUINDLE_API TouchEventArgs : public EventArgs {
 public:
  TouchEventArgs(uint32_t code, Object *source, DPOINT position, uint32_t id, double time)
      : EventArgs(code, source), position_(position), id_(id), time_(time) {}
  DPOINT GetPosition() const { return position_; }
  uint32_t GetID() const { return id_; }
  double GetTime() const { return time_; }

 private:
  DPOINT position_;
  uint32_t id_;
  double time_;
};

class QUINDLE_API MouseEnterLeaveEventArgs : public TouchEventArgs {
 public:
  using TouchEventArgs::TouchEventArgs;
  ~MouseEnterLeaveEventArgs() override { QuiReleaseClear(alternate_); }
  void RetainSetAlternateEle(Object *element) { QuiRetainSet(alternate_, element); }
  Object *RetainAlternateEle() const { return QuiRetain(alternate_); }

 private:
  Object *alternate_ = nullptr;
};

class QUINDLE_API MouseOverEventArgs : public TouchEventArgs {
 public:
  MouseOverEventArgs(uint32_t code, Object *source, DPOINT position, uint32_t id, double time,
                     Object *previous, Object *current)
      : TouchEventArgs(code, source, position, id, time),
        previous_(QuiRetain(previous)),
        current_(QuiRetain(current)) {}
  ~MouseOverEventArgs() override {
    QuiReleaseClear(previous_);
    QuiReleaseClear(current_);
  }
  Object *RetainPreviousMouseOver() const { return QuiRetain(previous_); }
  Object *RetainCurrentMouseOver() const { return QuiRetain(current_); }

 private:
  Object *previous_;
  Object *current_;
};

class QUINDLE_API MouseWheelEventArgs : public TouchEventArgs {
 public:
  MouseWheelEventArgs(uint32_t code, Object *source, DPOINT position, uint32_t id, double time,
                      double delta, uint32_t key_state)
      : TouchEventArgs(code, source, position, id, time), delta_(delta), key_state_(key_state) {}
  double GetDelta() const { return delta_; }
  uint32_t GetKeyState() const { return key_state_; }

 private:
  double delta_;
  uint32_t key_state_;
};

class QUINDLE_API FlickEventArgs : public TouchEventArgs {
 public:
  FlickEventArgs(uint32_t code, Object *source, DPOINT position, uint32_t id, double time, double angle)
      : TouchEventArgs(code, source, position, id, time), angle_(angle) {}
  double GetAngle() const { return angle_; }
  // One of eight directions 0..7 from the angle in degrees.
  uint32_t GetDirection() const;

 private:
  double angle_;
};

class QUINDLE_API QueryTouchStatusEventArgs : public TouchEventArgs {
 public:
  using TouchEventArgs::TouchEventArgs;
  void SetTouchStatus(uint32_t status) { status_ = status; }
  uint32_t GetTouchStatus() const { return status_; }

 private:
  uint32_t status_ = 0;
};

class QUINDLE_API GestureEventArgs : public EventArgs {
 public:
  GestureEventArgs(uint32_t code, Object *source, uint32_t gesture_id)
      : EventArgs(code, source), gesture_id_(gesture_id) {}
  uint32_t GetGestureID() const { return gesture_id_; }

 private:
  uint32_t gesture_id_;
};

class QUINDLE_API GestureTouchDataEventArgs : public GestureEventArgs {
 public:
  using GestureEventArgs::GestureEventArgs;
  void AddTouchData(const TouchData &data) { touches_.push_back(data); }
  uint32_t GetTouchDataCount() const { return static_cast<uint32_t>(touches_.size()); }
  // 0 for an index not below the count.
  signed char GetTouchDataByIndex(uint32_t index, TouchData *out) const;

 protected:
  std::vector<TouchData> touches_;
};

class QUINDLE_API MultiSelectGestureEventArgs : public GestureTouchDataEventArgs {
 public:
  using GestureTouchDataEventArgs::GestureTouchDataEventArgs;
  DPOINT GetFirstPoint() const;
  DPOINT GetSecondPoint() const;
};

class QUINDLE_API ZoomGestureEventArgs : public GestureTouchDataEventArgs {
 public:
  ZoomGestureEventArgs(uint32_t code, Object *source, uint32_t gesture_id, double scale)
      : GestureTouchDataEventArgs(code, source, gesture_id), scale_(scale) {}
  double GetScale() const { return scale_; }
  // Midpoint of the first two touches; (0, 0) with fewer.
  DPOINT GetCenter() const;

 private:
  double scale_;
};

class QUINDLE_API RotateGestureEventArgs : public GestureTouchDataEventArgs {
 public:
  RotateGestureEventArgs(uint32_t code, Object *source, uint32_t gesture_id, double angle)
      : GestureTouchDataEventArgs(code, source, gesture_id), angle_(angle) {}
  double GetAngle() const { return angle_; }

 private:
  double angle_;
};

class QUINDLE_API PanGestureEventArgs : public GestureTouchDataEventArgs {
 public:
  PanGestureEventArgs(uint32_t code, Object *source, uint32_t gesture_id, DPOINT offset)
      : GestureTouchDataEventArgs(code, source, gesture_id), offset_(offset) {}
  DPOINT GetOffset() const { return offset_; }

 private:
  DPOINT offset_;
};

class QUINDLE_API ManipulationGestureEventArgs : public GestureTouchDataEventArgs {
 public:
  ManipulationGestureEventArgs(uint32_t code, Object *source, uint32_t gesture_id, DPOINT offset,
                               double angle, double scale)
      : GestureTouchDataEventArgs(code, source, gesture_id), offset_(offset), angle_(angle), scale_(scale) {}
  DPOINT GetOffset() const { return offset_; }
  double GetAngle() const { return angle_; }
  double GetScale() const { return scale_; }

 private:
  DPOINT offset_;
  double angle_;
  double scale_;
};

class QUINDLE_API TwoTouchEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  DPOINT GetCenter() const { return center; }
  DPOINT GetOrigCenter() const { return orig_center; }
  double GetDist() const { return dist; }
  double GetOrigDist() const { return orig_dist; }
  double GetScale() const { return dist / orig_dist; }
  double GetAngle() const { return angle; }
  DPOINT GetSlavePos() const { return DPOINT{0, 0}; }
  DPOINT GetOrigSlavePos() const { return DPOINT{0, 0}; }

  DPOINT center{0, 0}, orig_center{0, 0};
  double dist = 0, orig_dist = 0, angle = 0;
};

class QUINDLE_API QuerySysGestureStatusEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  DPOINT GetPosition() const { return position; }
  void SetGestureStatus(uint32_t status) { gesture_status = status; }

  DPOINT position{0, 0};
  uint32_t gesture_status = 0;
};

class QUINDLE_API SysFlickEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  // Bits 5 to 7 of the packed flick word.
  uint32_t GetDirection() const { return (flick_word >> 5) & 7u; }

  uint32_t flick_word = 0;
};

class QUINDLE_API KeyEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  uint32_t GetVirtualKey() const { return virtual_key; }
  // Bit 30 of the key-state word.
  signed char GetPreviousKeystate() const { return (key_state >> 30) & 1u; }

  uint32_t virtual_key = 0;
  uint32_t key_state = 0;
};

class QUINDLE_API CharEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  char GetCharacter() const { return character; }
  signed char GetPreviousKeystate() const { return (key_state >> 30) & 1u; }

  char character = 0;
  uint32_t key_state = 0;
};

class QUINDLE_API ScrollEventArgs : public EventArgs {
 public:
  typedef int32_t ScrollEventType;
  ScrollEventArgs(uint32_t code, Object *source, ScrollEventType type, double new_value)
      : EventArgs(code, source), type_(type), new_value_(new_value) {}
  ScrollEventType GetScrollEventType() const { return type_; }
  double GetNewValue() const { return new_value_; }

 private:
  ScrollEventType type_;
  double new_value_;
};

class QUINDLE_API ItemsEventArgs : public EventArgs {
 public:
  ItemsEventArgs(uint32_t code, Object *source, const std::vector<long> &items)
      : EventArgs(code, source), items_(items) {}
  long GetItemsCount() const { return static_cast<long>(items_.size()); }
  // -1 outside 0..count-1.
  long GetItemByIndex(long index) const;

 private:
  std::vector<long> items_;
};

struct MultiTemplateGridIndex {
  long group;
  long item;
};

class QUINDLE_API MultiTemplateGridItemsEventArgs : public EventArgs {
 public:
  MultiTemplateGridItemsEventArgs(uint32_t code, Object *source, const std::vector<MultiTemplateGridIndex> &items)
      : EventArgs(code, source), items_(items) {}
  long GetItemsCount() const { return static_cast<long>(items_.size()); }
  // {-1, -1} outside 0..count-1.
  MultiTemplateGridIndex GetItemByIndex(long index) const;

 private:
  std::vector<MultiTemplateGridIndex> items_;
};

class QUINDLE_API TemplateGridFlickDropEventArgs : public ItemsEventArgs {
 public:
  TemplateGridFlickDropEventArgs(uint32_t code, Object *source, const std::vector<long> &items, double angle,
                                 DPOINT point)
      : ItemsEventArgs(code, source, items), angle_(angle), point_(point) {}
  double GetAngle() const { return angle_; }
  DPOINT GetPoint() const { return point_; }

 private:
  double angle_;
  DPOINT point_;
};

class QUINDLE_API MultiTemplateGridFlickDropEventArgs : public MultiTemplateGridItemsEventArgs {
 public:
  MultiTemplateGridFlickDropEventArgs(uint32_t code, Object *source,
                                      const std::vector<MultiTemplateGridIndex> &items, double angle, DPOINT point)
      : MultiTemplateGridItemsEventArgs(code, source, items), angle_(angle), point_(point) {}
  double GetAngle() const { return angle_; }
  DPOINT GetPoint() const { return point_; }

 private:
  double angle_;
  DPOINT point_;
};

class QUINDLE_API AlbumFlickDropEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  double GetAngle() const { return angle; }
  double angle = 0;
};

class QUINDLE_API VisibleTemplateChangedEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  long GetFirstIndex() const { return first; }
  long GetLastIndex() const { return last; }
  long first = 0, last = 0;
};

class QUINDLE_API MTGVisibleItemChangedEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  MultiTemplateGridIndex GetFirstIndex() const { return first; }
  MultiTemplateGridIndex GetLastIndex() const { return last; }
  MultiTemplateGridIndex first{0, 0}, last{0, 0};
};

class QUINDLE_API TemplateSizechangedEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  uint32_t GetFlag() const { return flag; }
  double GetWidth() const { return width; }
  double GetHeight() const { return height; }
  uint32_t flag = 0;
  double width = 0, height = 0;
};

class QUINDLE_API LongValueChangedEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  long GetPreviousValue() const { return previous; }
  long GetCurrentValue() const { return current; }
  long previous = 0, current = 0;
};

class QUINDLE_API DoubleValueChangedEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  double GetPreviousValue() const { return previous; }
  double GetCurrentValue() const { return current; }
  double previous = 0, current = 0;
};

class QUINDLE_API TakePMDataEventArgs : public EventArgs {
 public:
  using EventArgs::EventArgs;
  void SetPMData(const void *header) { header_ = header; }
  const void *GetPMData() const { return header_; }

 private:
  const void *header_ = nullptr;
};

}  // namespace PubQuindle

#endif
