// What the frame scheduler and elements use of a framework window: its queue flags and the
// per-phase operations. The host code derives the real window (native view, GL layer) from it.
//
// Public header.
#ifndef QUINDLE_WINDOW_H
#define QUINDLE_WINDOW_H

#include "quindle/DependencyObject.h"

namespace PubQuindle {

// Window flag bits: queue marks of the scheduler.
enum : uint32_t {
  kWinInMovePass = 1u << 0,
  kWinInRender = 1u << 1,
  kWinInPresent = 1u << 2,
  kWinInPreMerge = 1u << 3,
  kWinInCalcDevice = 1u << 5,
  kWinInUpdateDevice = 1u << 6,
};

class QUINDLE_API Window : public DependencyObject {
 public:
  Window() = default;
  uint32_t _GetClassId() const override;

  uint32_t GetWinFlags() const { return win_flags_; }
  void SetWinFlag(uint32_t bit, bool on) { win_flags_ = on ? (win_flags_ | bit) : (win_flags_ & ~bit); }

  virtual void MovePass();
  virtual void AllocRT();
  virtual void InternalRender();
  virtual void SetNeedsDisplay();
  virtual void Present();
  virtual void CalcDevice();
  virtual void UpdateDevice();
  virtual void DoPreMerge();

 private:
  uint32_t win_flags_ = 0;
};

}  // namespace PubQuindle

#endif
