// What the frame scheduler and elements use of a framework window: its queue flags and the
// per-phase operations. The host code derives the real window (native view, GL layer) from it.
//
// Public header.
#ifndef QUINDLE_WINDOW_H
#define QUINDLE_WINDOW_H

#include <deque>
#include <functional>
#include <memory>

#include "quindle/DependencyObject.h"
#include "quindle/EventArgs.h"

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

class Element;
class PreMergeSort;
class TouchStatus;
class Window;

// Arguments of the window's drawing events: the window and its dirty rectangle.
class QUINDLE_API RenderingEventArgs : public EventArgs {
 public:
  RenderingEventArgs(uint32_t code, Window *window);
  ~RenderingEventArgs() override;
  void GetInvRect(RECT *out) const;
  Window *GetWindow() const { return window_; }

 private:
  Window *window_;  // one reference
};

class QUINDLE_API Window : public DependencyObject {
 public:
  Window() = default;
  // A window of the given position and size (layout units, before the render scale).
  Window(int32_t x, int32_t y, int32_t width, int32_t height);
  ~Window() override;
  uint32_t _GetClassId() const override;
  void _Destroy() override;

  // Tree.
  signed char SetRoot(Element *root, signed char destroy_old);
  Element *RetainRoot() const;
  Element *GetRoot() const { return root_; }

  // Geometry: the view frame drives one layout of the root and the view rectangle.
  void Resize();
  const RECT &GetViewRect() const { return view_rect_; }
  const RECT &GetDirtyRect() const { return dirty_rect_; }
  const RECT &GetPresentedRect() const { return presented_rect_; }
  DRect GetRenderRect() const { return render_rect_; }  // x, y, width, height
  void SetRenderRect(const DRect &r) { render_rect_ = r; }
  float GetBackingScale() const { return backing_scale_; }
  void SetBackingScale(float scale) { backing_scale_ = scale; }
  // Stores a position and size (scaled by the render scale) and resizes; views override.
  virtual void SetLayoutPos(const DPOINT *position, const DSize *size);

  // Invalidation.
  void InvalidRect(DPOINT position, DSize size);
  void InvalidAll();
  const DRect &GetInvalidAccumulator() const { return accumulator_; }
  void PrepareRender();

  void SetDoPresent(signed char on) { do_present_ = on ? 1 : 0; }
  // Pop-ups of the window (tool tips) may cover the whole screen, not only the window.
  void SetAblePopupWindow(signed char on) { able_popup_ = on ? 1 : 0; }
  signed char GetAblePopupWindow() const { return able_popup_; }
  signed char GetDoPresent() const { return do_present_; }
  void Enable(signed char on) { enabled_ = on ? 1 : 0; }
  signed char IsEnabled() const { return enabled_; }
  signed char IsCleartoRender() const { return clear_to_render_; }
  void SetCleartoRender(signed char on);
  void ApplySRect(const RECT *rect);
  // While the tree is drawn: the element whose background hides the whole dirty rectangle, so
  // that what comes before it is left out; null when none (or it has been reached).
  Element *GetRenderCover() const { return render_cover_; }
  void SetRenderCover(Element *cover) { render_cover_ = cover; }
  void _Render();
  void IssueEndRender();

  // Input in view coordinates (points, top-left origin); times in milliseconds.
  signed char HitTest(DPOINT point, Element **out);
  void OnTouchDown(uint32_t id, uint32_t time, DPOINT point);
  void OnTouchMove(uint32_t id, uint32_t time, DPOINT point);
  void OnTouchUp(uint32_t id, uint32_t time, DPOINT point);
  void OnRButtonDown(uint32_t id, uint32_t time, DPOINT point);
  void OnRButtonUp(uint32_t id, uint32_t time, DPOINT point);
  // A scroll with the vertical delta at the view point.
  void OnMouseWheel(DPOINT point, double delta, uint32_t modifiers);
  // A key routed to the focus element (KeyDown 0x2000D or KeyUp 0x2000E); whether an element
  // marked it handled (an unhandled key goes on to the host, so Tab can move the focus out).
  bool OnKey(uint32_t code, uint32_t key_code, uint32_t modifiers);
  // The mouse left the view.
  void OnMouseExited();
  void UpdateMouseOver(DPOINT point);
  void TouchUpAll();
  uint32_t QuerySysGestureStatus() const { return 0x10001; }
  static uint32_t GetHandleTouchCount(uint32_t status);
  static signed char CanHandleGestureTouchCount(uint32_t status, uint32_t count);
  // The clock of the touch state (seconds); tests set their own, null restores the default.
  static void SetTouchClock(std::function<double()> clock);
  static double TouchNow();
  // The modifier bits of the event being handled (the host sets them per event; tests directly).
  static void SetCurrentModifiers(uint32_t modifiers);
  static uint32_t GetCurrentModifiers();
  // Milliseconds since the first call.
  static uint32_t GetTickCount();

  // Native view hooks; the plain window has no view.
  virtual signed char HasView() const { return 0; }
  // The view's frame size in points (zero without a view).
  virtual void GetViewSize(int32_t *width, int32_t *height) const;
  virtual void MakeFirstResponder() {}
  virtual DPOINT GetMouseLocation() const { return DPOINT{0, 0}; }
  // Converts a viewport or scissor rectangle to backing pixels.
  virtual void ConvertToBacking(int32_t *x, int32_t *y, int32_t *w, int32_t *h) const;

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
  // Exists only during the move pass.
  PreMergeSort *GetPreMergeSort() const { return pre_merge_sort_; }
  // The caches to redraw, what is depended on at the back; each entry holds a reference.
  const std::deque<Element *> &GetPreMergeQueue() const { return pre_merge_queue_; }
  // Cache redraws and cache compositions since start (tests count them).
  uint64_t GetPreMergeRedrawCount() const { return pre_merge_redraws_; }

 protected:
  // Drawing with the window's own GL state, called from InternalRender with a context current.
  void RenderTree();

 private:
  void RouteTouch(Element *from, uint32_t code, uint32_t id, uint32_t time, DPOINT point, Element *hit);
  void DeliverTouchDown(Element *target, TouchStatus *ts, uint32_t id, uint32_t time, DPOINT point, Element *hit);
  void RouteGesture(Element *target, TouchStatus *ts, Element *hit);
  void DecidePending(Element *target, TouchStatus *ts, uint32_t id, uint32_t time, Element *hit);

  uint32_t win_flags_ = 0;
  Element *root_ = nullptr;  // one reference
  float backing_scale_ = 1.0f;
  signed char do_present_ = 1, able_popup_ = 1, enabled_ = 1, position_unset_ = 1, clear_to_render_ = 0;
  RECT view_rect_{0, 0, 0, 0};
  RECT dirty_rect_{0, 0, 0, 0};
  RECT presented_rect_{0, 0, 0, 0};
  DRect render_rect_{0, 0, 0, 0};
  Element *render_cover_ = nullptr;  // not held: only while RenderTree runs
  DRect accumulator_{0, 0, 0, 0};
  double pos_[4] = {0, 0, 0, 0};
  PreMergeSort *pre_merge_sort_ = nullptr;
  std::deque<Element *> pre_merge_queue_;
  uint64_t pre_merge_redraws_ = 0;
};

// Viewport from the render rectangle and scissor from the dirty rectangle, y flipped within
// the view, in backing pixels.
QUINDLE_API void Opengl_SettingVPAndScissor(Window *window, Object *target);

}  // namespace PubQuindle

#endif
