// The touch state of a capturing element: one record per captured touch with its down point
// and its last two positions, the touches a TouchDown was routed for, the gesture being performed
// and the touch options the element answered.
//
// Public header. Main thread only. Times are seconds.
#ifndef QUINDLE_TOUCHSTATUS_H
#define QUINDLE_TOUCHSTATUS_H

#include <memory>
#include <vector>

#include "quindle/QuiBase.h"

namespace PubQuindle {

class Element;
class GestureTouchDataEventArgs;

// Touch options an element answers to QueryTouchStatus.
enum : uint32_t {
  kTouchAcceptCaptured = 0x01,
  kTouchSingleDecision = 0x02,
  kTouchZoom = 0x04,
  kTouchRotate = 0x08,
  kTouchPan = 0x10,
  kTouchManipulation = 0x20,
  kTouchMultiSelect = 0x40,
  kTouchAnyCount = 0x80,
  kTouchDoubleClick = 0x100,
  kTouchGestureBits = 0x7C,
};

struct OneTouchData {
  uint32_t id = 0;
  DPOINT down{0, 0}, move1{0, 0}, move2{0, 0};
  double down_time = 0, move1_time = 0, move2_time = 0;
};

class QUINDLE_API TouchStatus {
 public:
  // Gesture states.
  enum : int32_t { kPending = -1, kNone = 0, kZoom = 1, kRotate = 2, kPan = 3, kManipulation = 4, kMultiSelect = 5 };

  void SetDownPoint(uint32_t id, DPOINT p, double time);
  void SetMovePoint1(uint32_t id, DPOINT p, double time);
  void SetMovePoint2(uint32_t id, DPOINT p, double time);
  void SetMovePoint2To1(uint32_t id);
  void ResetDownPoint(uint32_t id);
  void ResetAllDownPoint();
  OneTouchData *FindTouchDataByID(uint32_t id);
  uint32_t GetTouchDataCount() const { return static_cast<uint32_t>(touches_.size()); }
  OneTouchData *GetTouchData(uint32_t index) { return index < touches_.size() ? touches_[index].get() : nullptr; }
  void ClearTouchDataByID(uint32_t id);
  void TouchDown(uint32_t id);
  void TouchUp(uint32_t id);
  uint32_t FindTouchIndexByID(uint32_t id) const;
  const std::vector<uint32_t> &GetDownIds() const { return down_ids_; }
  void UpAll(Element *element);
  void BeginGesture(Element *element);
  void EndGesture(Element *element);
  void SetTouchDataToEventArgs(GestureTouchDataEventArgs *args) const;

  signed char GetScaleForZoom(double *out, bool from_move1) const;
  signed char GetLengthOffset(double *out, bool from_move1) const;
  signed char GetAngleForRotate(double *out, bool from_move1) const;
  signed char GetOffsetForPan(DPOINT *out, bool from_move1) const;

  int32_t state = kNone;
  uint32_t status = 0;

 private:
  OneTouchData *Touch(uint32_t id);
  signed char TwoPoints(DPOINT *b0, DPOINT *b1, DPOINT *c0, DPOINT *c1, bool from_move1) const;
  std::vector<std::unique_ptr<OneTouchData>> touches_;
  std::vector<uint32_t> down_ids_;
};

}  // namespace PubQuindle

#endif
