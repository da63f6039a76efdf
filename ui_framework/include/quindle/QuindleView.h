// The native host of a framework window: a GTK drawing area on the X11 backend whose native
// window carries a GLX context sharing objects with the render device's shared context. The
// view turns GDK pointer, wheel and key events into the window's touch, wheel and key calls and
// draws every window queued for rendering once per main-loop turn.
//
// Public header. Main thread only.
#ifndef QUINDLE_QUINDLEVIEW_H
#define QUINDLE_QUINDLEVIEW_H

#include <vector>

#include "quindle/Window.h"

typedef struct _GtkWidget GtkWidget;

namespace PubQuindle {

class QuindleView;

// Modifier bits of key and wheel events.
enum : uint32_t {
  kModCapsLock = 0x10000,
  kModShift = 0x20000,
  kModControl = 0x40000,
  kModOption = 0x80000,
  kModCommand = 0x100000,
};

// The wheel unit handed to the controls: 120 a notch, for a discrete and a smooth scroll alike.
inline constexpr double kWheelNotch = 120.0;
// The wheel delta of a GDK scroll (direction, smooth delta_y): positive towards the start.
QUINDLE_API double WheelDeltaFromScroll(int direction, double delta_y);
// The key-state bit 30 (the key was down before: the keyboard's repeat) for a press or release of
// the hardware key `code`; `held` keeps the keys pressed and not yet released.
QUINDLE_API uint32_t KeyRepeatBit(std::vector<uint16_t> &held, uint16_t code, bool press);

// Key code of a GDK key value (0xFFFF when the key has none).
QUINDLE_API uint32_t KeyCodeFromKeyval(uint32_t keyval);
// Modifier bits of a GDK modifier state. Control is the command key of this platform.
QUINDLE_API uint32_t ModifiersFromState(uint32_t state);

// Puts the host's filter in front of GDK's event translation (once; needs a display): every X
// event goes through the application's pre-system-event hooks first, which may swallow it.
QUINDLE_API void InstallHostEventFilter();

class QUINDLE_API HostWindow : public Window {
 public:
  HostWindow(int32_t x, int32_t y, int32_t width, int32_t height);
  ~HostWindow() override;
  void _Destroy() override;

  // The drawing area to pack into a native window.
  GtkWidget *GetWindow() const;
  void Show(signed char on);

  signed char HasView() const override;
  void GetViewSize(int32_t *width, int32_t *height) const override;
  void MakeFirstResponder() override;
  DPOINT GetMouseLocation() const override;
  void MovePass() override;
  void SetLayoutPos(const DPOINT *position, const DSize *size) override;
  void SetCleartoRender(signed char on);
  // For a window that lets what is behind it show through (with SetCleartoRender): the view on
  // the screen's visual with alpha and a GL config with alpha bits. Call before the view is
  // realised; 0 when it already is or the screen has no such visual. Other windows keep the
  // default visual.
  signed char SetAlphaVisual();
  signed char HasAlphaVisual() const;

  // Draws every window queued for rendering and swaps each once; true when one was drawn.
  static bool DrawQueuedWindows();
  // Frames drawn by this window.
  size_t GetFrameCount() const { return frames_; }

 private:
  friend class QuindleView;
  void Draw();
  QuindleView *view_ = nullptr;  // owned
  size_t frames_ = 0;
};

}  // namespace PubQuindle

#endif
