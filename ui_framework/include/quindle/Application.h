// The application object of the framework: the process-wide root that owns the render device
// with the shared GL context, the frame scheduler, the element state managers, the application
// dictionary and the framework timers, on the GLib main context. Modal levels nest under it; a
// modal's Run is a nested GLib main loop.
//
// Public header. Main thread only.
#ifndef QUINDLE_APPLICATION_H
#define QUINDLE_APPLICATION_H

#include <functional>
#include <vector>

#include "quindle/Element.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiStatusManage.h"
#include "quindle/Resources.h"
#include "quindle/Window.h"

struct _GMainLoop;

namespace PubQuindle {

// The framework's tick: event 0x70000, sender the application; one stamp per tick.
class QUINDLE_API TimerEventArgs : public EventArgs {
 public:
  TimerEventArgs(Object *sender, double stamp) : EventArgs(0x70000, sender), stamp_(stamp) {}
  double GetTimeStamp() const { return stamp_; }
  double GetFrequency() const { return 1.0; }

 private:
  double stamp_;
};

// Native events seen before the framework: event 0x500000.
class QUINDLE_API PreSysEventsArgs : public EventArgs {
 public:
  PreSysEventsArgs(Object *sender, void *event) : EventArgs(0x500000, sender), event_(event) {}
  void *GetSysEvent() const { return event_; }
  void SetIsPreSysEventHandled(signed char v) { handled_ = v; }
  signed char IsPreSysEventHandled() const { return handled_; }

 private:
  void *event_;
  signed char handled_ = 0;
};

// The monitor record of event 0x70003; the constructor fills the current size (mask 0x40|0x80).
class QUINDLE_API QueryMonitorInfoEventArgs : public EventArgs {
 public:
  struct Record {
    uint32_t size, mask;
    int32_t physical_width, physical_height;
    int32_t native_width, native_height;
    int32_t reported_width, reported_height;
    int32_t current_width, current_height;
  };
  static_assert(sizeof(Record) == 40);
  QueryMonitorInfoEventArgs(Object *sender, int32_t width, int32_t height);
  void SetCurMonitorPixSize(const SIZE *size);
  Record record;
};

// One level of modal interaction.
class QUINDLE_API Modal : public EventManager {
 public:
  Modal() = default;
  ~Modal() override;
  uint32_t _GetClassId() const override { return 0x50; }
  void _Destroy() override;
  // Runs a nested main loop on the default GLib context until Quit; returns the result (at once
  // when the modal has quit already).
  virtual int32_t Run();
  // One non-blocking turn of the main context; 0.
  virtual int32_t RunOnce();
  // Quits the nested modals with 1 first, then this one with `result`.
  void Quit(int32_t result);
  // The first call announces 0x500001 on this modal; later calls do nothing.
  void SendQuit();
  int32_t GetResult() const { return result_; }
  signed char IsRunning() const { return running_; }
  void SetChild(Modal *child);
  void SetParent(Modal *parent) { parent_ = parent; }
  Modal *GetChild() const { return child_; }
  // The innermost live modal of the chain, or null when this one is torn down.
  Modal *FindTop();
  signed char AddPreSysEvent(const AppDelegate *d);
  signed char RemovePreSysEvent(const AppDelegate *d);
  void ClearPreSysEvents();
  signed char InvokePreSysEvent(void *event);

 private:
  int32_t result_ = 0;
  signed char running_ = 1;
  signed char quit_sent_ = 0;
  Modal *child_ = nullptr;   // one reference
  Modal *parent_ = nullptr;  // no reference
  AppDelegateList pre_sys_events_;  // one reference per target
  AppDelegateIterator *iterators_ = nullptr;
  _GMainLoop *loop_ = nullptr;
};

// The render device holder: the shared GL context (a pbuffer context on the X display), the two
// quad display lists and the layout-to-render scale. It starts no thread.
class QUINDLE_API RenderThread : public Object {
 public:
  RenderThread() = default;
  ~RenderThread() override;
  void _Destroy() override;
  signed char InitInThread();
  void InitDevice();
  void UninitInThread();
  void UpdateScale();
  void BeforePresent() {}
  void PostPresent() {}
  void DeviceLostListener() {}
  int32_t ResetVertex() { return 0; }
  double GetScaleX() const { return scale_x_; }
  double GetScaleY() const { return scale_y_; }
  int32_t GetScreenWidth() const { return screen_w_; }
  int32_t GetScreenHeight() const { return screen_h_; }
  bool HasContext() const { return context_.context != nullptr; }
  const QuiGLContext &GetContext() const { return context_; }
  QuiOpenglVtxBufObj *GetQuadList() const { return quad_; }
  QuiOpenglVtxBufObj *GetFlippedQuadList() const { return flipped_; }

 private:
  QuiGLContext context_{nullptr, 0, nullptr};
  void *config_ = nullptr;  // GLXFBConfig of the context
  QuiOpenglVtxBufObj *quad_ = nullptr;
  QuiOpenglVtxBufObj *flipped_ = nullptr;
  double scale_x_ = 1, scale_y_ = 1;
  int32_t screen_w_ = 1024, screen_h_ = 768;
  uint32_t dpi_ = 96;
};

// Fixed graphics information: the quality is always the cheap level here.
class QUINDLE_API GraphicsInfo {
 public:
  static signed char GetGraphicQuality();
  static signed char GetQuality();
  static uint32_t InitialThreadProc(void *pointer);
  static uint32_t ThreadProc();
  static int32_t GetVideoCardInfo() { return 0; }
  static int32_t GetVMByWMI() { return 0; }
  static signed char IsDXVAPresent() { return 1; }
};

class QUINDLE_API Application : public Modal {
 public:
  // Option ids.
  enum : uint32_t { kOptionScaleOne = 2 };

  uint32_t _GetClassId() const override { return 7; }
  void _Destroy() override;

  // Timers: one repeating 8 ms GLib timeout while at least one callback is registered.
  void AddTimer(const AppDelegate *d);
  void RemoveTimer(const AppDelegate *d);
  void InvokeTimer();
  size_t GetTimerCount() const { return timers_.size(); }
  bool HasRunLoopTimer() const { return timer_source_ != 0; }
  // The deferred pass: at most one pending per burst of requests; it runs DriveLayout.
  void DrivePostProcess();
  void DriveLayout();
  size_t GetPassCount() const { return passes_; }
  static signed char GetCurrentTimeStamp(double *out);
  static signed char GetTimeStampFrequency(double *out);
  // Test hook: the clock behind GetCurrentTimeStamp and the tick stamps (seconds). While one is
  // set no run-loop timer runs: ticks come only from InvokeTimer. Null restores the wall clock.
  static void SetTimeSource(std::function<double()> source);
  static bool HasTimeSource();

  // Pre-events.
  signed char AddPreEvent(const AppDelegate *d);
  signed char RemovePreEvent(const AppDelegate *d);
  void ClearPreEvents();
  signed char InvokePreEvent(EventArgs *args);

  // Focus and input state.
  void SetFocus(Element *element);
  Element *GetFocus() const { return focus_.GetStatus(0); }
  void SetCapture(uint32_t touch, Element *element);
  void SetHitElement(uint32_t touch, Element *element);
  QuiCaptureManage &GetCaptureManage() { return capture_; }
  QuiStatusManage &GetHitManage() { return hit_; }
  QuiMouseOverManage &GetMouseOverManage() { return mouse_over_; }
  QuiPressedManage &GetPressedManage() { return pressed_; }
  void UpdateMouseOver() { mouse_over_dirty_ = 1; }
  void _UpdateMouseOver() { mouse_over_dirty_ = 0; }

  // Markup and resources.
  signed char LoadUI(const char *name, Element **out, Resources *extra);
  signed char LoadUIByAbsolutePath(const char *path, Element **out, Resources *extra);
  signed char LoadResource(const char *name, Resources **out);
  signed char LoadAbsResource(const char *path, Resources **out);
  signed char LoadAppResource(const char *name);
  // Holds the new dictionary; returns the previous one (its reference passes to the caller).
  Resources *SetResourceRetain(Resources *resources);
  Resources *RetainResource() const { return QuiRetain(GetApplicationResources()); }
  Object *TryFindResource(const Key *key);
  static Resources *CreateResource() { return new Resources(); }
  void ResourceChanged();

  // Modal levels nested under the innermost running one.
  signed char CreateQuiModal(Modal **out);
  // A host window (QuindleView.cpp); flags, style, title and parent are not used here.
  signed char CreateQuiWindow(uint32_t flags, uint32_t style, const char *title, int32_t x, int32_t y,
                              int32_t width, int32_t height, Window *parent, Window **out);
  signed char CreateQuiWindow2(uint32_t flags, uint32_t style, const char *title, int32_t x, int32_t y,
                               int32_t width, int32_t height, Window **out);

  uint32_t SetOption(uint32_t id, uint32_t value);
  uint32_t GetOption(uint32_t id) const;

  RenderThread &GetRenderThread() { return render_; }
  ImgLoadThread &GetImgLoadThread() { return img_loader_; }
  // DetachDevice on the root of every window: their textures are released (and made again on
  // the next frames).
  void DestroyAllExistedTexture();
  QuiLayout &GetLayout() { return layout_; }

  // Windows registered with the application (the host window code adds them).
  void AddWindow(Window *window);
  void OnWindowDestroy(Window *window);

 private:
  friend Application *CreateApplication();
  Application();
  ~Application() override;
  static int OnTick(void *self);
  static int OnDeferredPass(void *self);

  signed char option10_ = 0, mouse_over_dirty_ = 0, option11_ = 0;
  RenderThread render_;
  ImgLoadThread img_loader_;
  AppDelegateList timers_;
  AppDelegateIterator *timer_iterators_ = nullptr;
  signed char timers_active_ = 0;
  QuiCaptureManage capture_;
  QuiStatusManage hit_;
  QuiMouseOverManage mouse_over_;
  QuiFocusManage focus_;
  QuiPressedManage pressed_;
  unsigned timer_source_ = 0;
  unsigned pass_source_ = 0;
  bool need_post_process_ = true;
  AppDelegateList pre_events_;
  AppDelegateIterator *pre_iterators_ = nullptr;
  std::vector<Window *> windows_;  // one reference each
  uint32_t option_bits_ = 0;
  QuiLayout layout_;
  size_t passes_ = 0;
};

// A repeating timer on the default main context that fires every `interval_ms` on a fixed
// schedule (late firings do not shift the later ones; missed ones are skipped). Returns the
// source id for g_source_remove.
QUINDLE_API unsigned AddScheduledTimer(unsigned interval_ms, int (*callback)(void *), void *data);

// The singleton: made once (start-up included) with one reference for the caller; later calls
// return it unchanged.
QUINDLE_API Application *CreateApplication();
QUINDLE_API Application *CreateApplicationNoUI();
QUINDLE_API Application *GetAppSingleton();

}  // namespace PubQuindle

#endif
