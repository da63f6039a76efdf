// Synthetic input for framework tests: touches (the mouse is touch id 0xFFFFFFFF), the wheel in
// notches of the host's unit, keys with key codes and modifier bits set directly or from GDK
// values, and two-touch gestures, all injected through the window's capture and routing.
// Event times come from the fake clock when one is given, else from a counter.
#ifndef QUINDLE_HARNESS_INPUT_H
#define QUINDLE_HARNESS_INPUT_H

#include "quindle/QuindleView.h"
#include "quindle/Window.h"
#include "quindle_harness/FakeClock.h"

namespace quindle_harness {

using PubQuindle::DPOINT;

constexpr uint32_t kMouseId = 0xFFFFFFFFu;

class Input {
 public:
  explicit Input(PubQuindle::Window *window, FakeClock *clock = nullptr) : window_(window), clock_(clock) {}

  // Touches in view coordinates.
  void Down(DPOINT p, uint32_t id = kMouseId) { window_->OnTouchDown(id, Time(), p); }
  void Move(DPOINT p, uint32_t id = kMouseId) { window_->OnTouchMove(id, Time(), p); }
  void Up(DPOINT p, uint32_t id = kMouseId) { window_->OnTouchUp(id, Time(), p); }
  void Click(DPOINT p, uint32_t id = kMouseId) {
    Down(p, id);
    Up(p, id);
  }
  // Down at `from`, `steps` moves along the line to `to`, up at `to`.
  void Drag(DPOINT from, DPOINT to, int steps = 4, uint32_t id = kMouseId) {
    Down(from, id);
    for (int i = 1; i <= steps; ++i) {
      double t = static_cast<double>(i) / steps;
      Move(DPOINT{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, id);
    }
    Up(to, id);
  }
  void RightClick(DPOINT p) {
    window_->OnRButtonDown(kMouseId, Time(), p);
    window_->OnRButtonUp(kMouseId, Time(), p);
  }

  // The wheel: `notches` of the host's unit (positive towards the start of the content).
  void Wheel(DPOINT p, double notches, uint32_t modifiers = 0) {
    PubQuindle::Window::SetCurrentModifiers(modifiers);
    window_->OnMouseWheel(p, notches * PubQuindle::kWheelNotch, modifiers);
  }
  // The wheel as the host reads a GDK scroll (direction, smooth delta_y, GDK state).
  void WheelGdk(DPOINT p, int direction, double delta_y = 0, uint32_t gdk_state = 0) {
    uint32_t m = PubQuindle::ModifiersFromState(gdk_state);
    PubQuindle::Window::SetCurrentModifiers(m);
    window_->OnMouseWheel(p, PubQuindle::WheelDeltaFromScroll(direction, delta_y), m);
  }

  // Keys to the focus element: key code and modifier bits as the controls read them.
  void KeyDown(uint32_t key_code, uint32_t modifiers = 0) { SendKey(0x2000D, key_code, modifiers); }
  void KeyUp(uint32_t key_code, uint32_t modifiers = 0) { SendKey(0x2000E, key_code, modifiers); }
  void Key(uint32_t key_code, uint32_t modifiers = 0) {
    KeyDown(key_code, modifiers);
    KeyUp(key_code, modifiers);
  }
  // A key as the host reads a GDK key value and state.
  void KeyGdk(uint32_t keyval, uint32_t gdk_state = 0) {
    Key(PubQuindle::KeyCodeFromKeyval(keyval), PubQuindle::ModifiersFromState(gdk_state));
  }
  // The modifier bits that controls read during pointer handling.
  void SetModifiers(uint32_t modifiers) { PubQuindle::Window::SetCurrentModifiers(modifiers); }

  // Two touches (ids 1 and 2) at `a` and `b`, moved in `steps` to `a2` and `b2`, then released;
  // `dt` seconds of the fake clock pass per step.
  void TwoTouch(DPOINT a, DPOINT b, DPOINT a2, DPOINT b2, int steps = 4, double dt = 0.016) {
    Down(a, 1);
    Down(b, 2);
    for (int i = 1; i <= steps; ++i) {
      if (clock_) clock_->Advance(dt);
      double t = static_cast<double>(i) / steps;
      Move(DPOINT{a.x + (a2.x - a.x) * t, a.y + (a2.y - a.y) * t}, 1);
      Move(DPOINT{b.x + (b2.x - b.x) * t, b.y + (b2.y - b.y) * t}, 2);
    }
    Up(a2, 1);
    Up(b2, 2);
  }
  // A pinch about `centre`: the two touches start `from` apart horizontally and end `to` apart.
  void Pinch(DPOINT centre, double from, double to, int steps = 4) {
    TwoTouch(DPOINT{centre.x - from / 2, centre.y}, DPOINT{centre.x + from / 2, centre.y},
             DPOINT{centre.x - to / 2, centre.y}, DPOINT{centre.x + to / 2, centre.y}, steps);
  }

 private:
  uint32_t Time() { return clock_ ? clock_->NowMs() : (counter_ += 10); }
  void SendKey(uint32_t code, uint32_t key_code, uint32_t modifiers) {
    PubQuindle::Window::SetCurrentModifiers(modifiers);
    window_->OnKey(code, key_code, modifiers);
  }
  PubQuindle::Window *window_;
  FakeClock *clock_;
  uint32_t counter_ = 0;
};

}  // namespace quindle_harness

#endif
