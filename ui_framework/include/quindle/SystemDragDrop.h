// The session for dragging an element's content out to the desktop and copying it to the
// clipboard. On this desktop the outside side is not connected: starting a drag lets the source
// name a drag image (event 0x20032) and prepares the drag image window, but no desktop drag
// begins and nothing reaches the clipboard.
//
// Public header. Main thread only.
#ifndef QUINDLE_SYSTEMDRAGDROP_H
#define QUINDLE_SYSTEMDRAGDROP_H

#include "quindle/EventArgs.h"

namespace PubQuindle {

class Element;
class Window;
class SystemDragDropAndClipBoardSession;

enum : uint32_t {
  kSysDDEventOut = 0x2002F,                // the desktop asks the source for its drop effect
  kSysDDEventEndGetWindowImage = 0x20031,  // the drag image window was drawn
  kSysDDEventOutConfig = 0x20032,          // the source names its drag image
  kSysDDEventCacheRedrawn = 0x2002C,       // an element's render cache was redrawn
  kSysDDEventWindowEndRender = 0x60004,    // a window finished drawing
};

// 0x20032: carries the session (borrowed); the setters forward to it and do nothing without one.
class QUINDLE_API SystemDragDropOutConfigEventArgs : public EventArgs {
 public:
  SystemDragDropOutConfigEventArgs(uint32_t code, Object *source, SystemDragDropAndClipBoardSession *session)
      : EventArgs(code, source), session_(session) {}
  SystemDragDropAndClipBoardSession *GetSession() const { return session_; }
  void SetDragImageElement(Element *element);
  void SetDragImageWindow(Window *window);

 private:
  SystemDragDropAndClipBoardSession *session_;
};

// 0x20031: the drag image window (borrowed).
class QUINDLE_API EndGetWindowImageEventArgs : public EventArgs {
 public:
  EndGetWindowImageEventArgs(uint32_t code, Object *source, Window *window) : EventArgs(code, source), window_(window) {}
  Window *GetWindow() const { return window_; }

 private:
  Window *window_;
};

class QUINDLE_API SystemDragDropAndClipBoardSession : public Object {
 public:
  SystemDragDropAndClipBoardSession() = default;
  ~SystemDragDropAndClipBoardSession() override;
  void _Destroy() override;

  void SetSourceElement(Element *element);
  void SetDragImageElement(Element *element);
  void SetDragImageWindow(Window *window);
  Element *PeekSourceElement() const { return source_; }
  Element *PeekDragImageElement() const { return image_element_; }
  Window *PeekDragImageWindow() const { return image_window_; }
  void SetReleaseKeepsCache(signed char on) { keep_cache_ = on; }

  // 0 without a source, else 1 after the source named its drag image.
  signed char StartDrag();
  // The drag is over: the reference StartDrag took for the drag image window is given back.
  void EndDrag();
  signed char _StartDrag() { return 1; }
  void StartCopyToClipBoard() {}
  void SetDragImageBitmap(const void *) {}
  // Whether the desktop took the drag over: never on this desktop.
  static signed char IsDoDragDropProcessing() { return s_nDoDragDropProcessingNum > 0; }
  void SetDragImageWindowScale(signed char on, double scale) {
    scale_enabled_ = on;
    scale_ = scale;
  }
  double GetDragImageWindowScale() const { return scale_; }
  void SetCreateByQuiDDSession(signed char on) { by_framework_session_ = on; }
  // Whether the render-end handler of the drag image window still waits (it holds a reference).
  bool IsWaitingForWindow() const { return waiting_window_ != nullptr; }

  // Handlers: event 0x60004 of the drag image window, 0x2002C of the drag image element, and
  // the two timer callbacks.
  void RenderDoneNotifyHandler(Object *window, EventArgs *args);
  void PreMergeDoneNotifyHandler(Object *element, EventArgs *args);
  void AnimTimerProc(Object *, EventArgs *);
  void DragWindowTimerProc(Object *, EventArgs *);

 private:
  void StopWaitingForWindow();

  Element *source_ = nullptr;         // one reference
  Element *image_element_ = nullptr;  // one reference
  signed char keep_cache_ = 0;
  Window *image_window_ = nullptr;    // one reference
  signed char scale_enabled_ = 0;
  double scale_ = 1.0;
  signed char by_framework_session_ = 0;
  Window *waiting_window_ = nullptr;  // the window whose 0x60004 handler holds a session reference
  bool anim_timer_ = false, window_timer_ = false;
  static int s_nDoDragDropProcessingNum;
};

}  // namespace PubQuindle

#endif
