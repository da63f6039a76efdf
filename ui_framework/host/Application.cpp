// The application object on the GLib main context: the shared 8 ms timer, the deferred pass,
// pre-event hooks, focus, loaders, options and the nested modal levels.
#include "quindle/Application.h"

#include <glib.h>

#include <algorithm>

#include "quindle/ElementFactory.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

namespace {

// Keeps one application alive on GLib's default main context and routes ticks, events and teardown
// through it. Timer and pre-event handlers sit in delegate lists that hold a reference on each
// target, and walks over them are registered so that removals can be reported to them. A tick
// reaches InvokeTimer, which requests a layout pass ahead of the delegates it calls. Modals form a
// chain below the application, each with its own nested loop. CreateApplication must come first,
// and _Destroy undoes the setup in a fixed order.
Application *g_pApp = nullptr;  // the singleton's own reference
signed char g_SetQuindleFocus = 1;
signed char g_bDontUseD3D = 0;

// A function-local static is built on first use, so it is ready whatever the order of static
// initialisation. An empty function means the real clock and the GLib timer are in use.
std::function<double()> &TimeSource() {
  static std::function<double()> source;
  return source;
}

// A repeating timer on a fixed schedule: each firing is due one interval after the previous due
// time, not after the late dispatch, so latency does not stretch the period; firings missed
// behind a long callout are skipped, and the next one is due at the next point of the schedule.
struct ScheduleSource {
  // Must stay the first member: GLib allocates the whole struct but hands out a GSource pointer,
  // which is cast back to this type.
  GSource source;
  gint64 interval_us;
  gint64 due_us;
};

gboolean DispatchScheduled(GSource *source, GSourceFunc callback, gpointer data) {
  auto *timer = reinterpret_cast<ScheduleSource *>(source);
  gint64 now = g_get_monotonic_time();
  timer->due_us += timer->interval_us;
  // Example in microseconds: interval 8000, previous due time 100000, now 125000. The next due
  // time is first 108000, then 17000 / 8000 + 1 = 3 intervals are added, giving 132000, the first
  // point of the schedule after now.
  if (timer->due_us <= now) timer->due_us += ((now - timer->due_us) / timer->interval_us + 1) * timer->interval_us;
  // GLib does not clear a ready time after dispatch, so without a new one the source would stay
  // ready and the loop would spin.
  g_source_set_ready_time(source, timer->due_us);
  return callback ? callback(data) : G_SOURCE_REMOVE;
}

// With no prepare or check function, the ready time alone decides when the source fires.
GSourceFuncs g_schedule_funcs = {nullptr, nullptr, DispatchScheduled, nullptr, nullptr, nullptr};

}  // namespace

// Returns the source id for g_source_remove. The interval must be above zero, because dispatch
// divides by it. The callback keeps the timer by returning nonzero and ends it by returning 0.
unsigned AddScheduledTimer(unsigned interval_ms, int (*callback)(void *), void *data) {
  GSource *source = g_source_new(&g_schedule_funcs, sizeof(ScheduleSource));
  auto *timer = reinterpret_cast<ScheduleSource *>(source);
  timer->interval_us = static_cast<gint64>(interval_ms) * 1000;
  timer->due_us = g_get_monotonic_time() + timer->interval_us;
  g_source_set_ready_time(source, timer->due_us);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(callback), data, nullptr);
  g_source_set_name(source, "framework timer");
  unsigned id = g_source_attach(source, nullptr);
  // The context holds its own reference after the attach, so dropping this one leaves the timer
  // running until it is removed.
  g_source_unref(source);
  return id;
}

namespace {

// Both parts must match, so one target may register several different handlers.
bool SameDelegate(const AppDelegate &a, const AppDelegate &b) {
  return a.target == b.target && a.handler == b.handler;
}

// Appends a copy of `d` with a reference on its target; false for null or a duplicate.
bool AddDelegate(AppDelegateList &list, const AppDelegate *d) {
  if (!d || !d->target) return false;
  for (const AppDelegate &e : list)
    if (SameDelegate(e, *d)) return false;
  d->target->AddRef();
  list.push_back(*d);
  return true;
}

bool RemoveDelegate(AppDelegateList &list, AppDelegateIterator *iterators, const AppDelegate *d) {
  if (!d) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!SameDelegate(list[i], *d)) continue;
    // Running walks are told before the erase, while the index still names the entry being
    // removed.
    AppDelegateIterator::CheckIterators(iterators, static_cast<int>(i), &list);
    IUnknown *target = list[i].target;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    // Released last, through a saved pointer: this may destroy the target, and any code that runs
    // then finds the entry already gone.
    target->Release();
    return true;
  }
  return false;
}

// Takes the front entry and looks at the list afresh each round, because a Release may run code
// that changes it.
void ClearDelegates(AppDelegateList &list, AppDelegateIterator *iterators) {
  while (!list.empty()) {
    AppDelegateIterator::CheckIterators(iterators, 0, &list);
    IUnknown *target = list.front().target;
    list.erase(list.begin());
    target->Release();
  }
}

// Calls each delegate with a null sender until `args` is marked handled.
// Every timer entry is called on each tick; event watches stop at the first that handles.
void CallDelegates(AppDelegateList &list, AppDelegateIterator *&iterators, EventArgs *args, void (*before)(void *),
                   void *context, bool stop_when_handled = true) {
  AppDelegateIterator it(&list, &iterators);
  while (it.index < it.count) {
    // Works on a copy, since a handler that adds or removes delegates can move or erase the stored
    // entry.
    AppDelegate entry = (*it.list)[static_cast<size_t>(it.index)];
    // Advanced before the call, so the index already names the next entry while the handler runs,
    // and entries without a handler are stepped over.
    ++it.index;
    if (!entry.handler) continue;
    if (before) before(context);
    // Keeps the target alive through its own handler, which may remove the delegate and with it
    // the list's reference.
    entry.target->AddRef();
    (entry.target->*entry.handler)(nullptr, args);
    entry.target->Release();
    if (stop_when_handled && args->GetHandled()) break;
  }
}

}  // namespace

QueryMonitorInfoEventArgs::QueryMonitorInfoEventArgs(Object *sender, int32_t width, int32_t height)
    : EventArgs(0x70003, sender), record{} {
  record.size = 40;
  SIZE s{width, height};
  SetCurMonitorPixSize(&s);
}

// A null size changes nothing; otherwise the two mask bits are set together with the width and
// height.
void QueryMonitorInfoEventArgs::SetCurMonitorPixSize(const SIZE *size) {
  if (!size) return;
  record.current_width = size->cx;
  record.current_height = size->cy;
  record.mask |= 0x40 | 0x80;
}

// Covers a modal that was never destroyed explicitly. After _Destroy the list is empty and child_
// is null, so nothing is released twice.
Modal::~Modal() {
  for (AppDelegate &d : pre_sys_events_) d.target->Release();
  if (child_) child_->Release();
}

// Blocks in a nested loop until Quit. A modal that has already quit, or whose loop is already
// running, returns the stored result at once. The extra reference keeps the object alive if a
// handler drops the last outside one.
int32_t Modal::Run() {
  if (!running_ || loop_) return result_;
  AddRef();
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  // Read before Release, which may free this object.
  int32_t result = result_;
  Release();
  return result;
}

// Handles at most one round of ready sources without blocking, and returns 0 whether or not there
// was work.
int32_t Modal::RunOnce() {
  g_main_context_iteration(nullptr, FALSE);
  return 0;
}

// Ends the chain from the innermost modal outwards, with children getting the result 1. Clearing
// running_ also makes a later Run return immediately, so quitting before Run is remembered.
void Modal::Quit(int32_t result) {
  if (child_) child_->Quit(1);
  running_ = 0;
  result_ = result;
  if (loop_) g_main_loop_quit(loop_);
}

void Modal::SendQuit() {
  if (quit_sent_) return;
  // Set before the event goes out, so a handler that calls SendQuit again does not recurse.
  quit_sent_ = 1;
  EventArgs args(0x500001, this);
  Invoke(&args);
}

// The first child stays: a later call is ignored while one is set. The back link to the parent is
// set separately, as CreateQuiModal does.
void Modal::SetChild(Modal *child) {
  if (child_ || !child) return;
  child_ = QuiRetain(child);
}

// Returns the deepest living modal of the chain. A dead child yields null, and the search then
// falls back to its parent.
Modal *Modal::FindTop() {
  if (!IsAlive()) return nullptr;
  if (child_)
    if (Modal *top = child_->FindTop()) return top;
  return this;
}

signed char Modal::AddPreSysEvent(const AppDelegate *d) { return AddDelegate(pre_sys_events_, d); }
signed char Modal::RemovePreSysEvent(const AppDelegate *d) { return RemoveDelegate(pre_sys_events_, iterators_, d); }
void Modal::ClearPreSysEvents() { ClearDelegates(pre_sys_events_, iterators_); }

signed char Modal::InvokePreSysEvent(void *event) {
  PreSysEventsArgs args(g_pApp, event);
  CallDelegates(pre_sys_events_, iterators_, &args, nullptr, nullptr);
  return args.IsPreSysEventHandled();
}

// The caller needs a reference of its own, because the parent's may be released midway and members
// are still used afterwards.
void Modal::_Destroy() {
  if (loop_) g_main_loop_quit(loop_);
  if (Modal *parent = parent_) {
    parent_ = nullptr;
    if (parent->child_ == this) {
      parent->child_ = nullptr;
      Release();  // the reference the parent held
    }
  }
  if (Modal *child = child_) {
    child_ = nullptr;
    child->parent_ = nullptr;
    child->Destroy();
  }
  ClearPreSysEvents();
  EventManager::_Destroy();
}

// The object starts with the reference from new and gains a second for the singleton, which
// _Destroy gives back. Later calls return the same pointer without adding a reference.
Application *CreateApplication() {
  if (g_pApp) return g_pApp;
  InitQuindle();
  auto *app = new Application();
  app->AddRef();
  return app;
}

Application *CreateApplicationNoUI() { return CreateApplication(); }
Application *GetAppSingleton() { return g_pApp; }

Application::Application() {
  g_pApp = this;
  QuiLayout::SetCurrent(&layout_);
  layout_.SetPassDriver([this] { DriveLayout(); });
  Resources *resources = new Resources();
  SetApplicationResources(resources);
  resources->Release();
  render_.AddRef();  // embedded: never freed by a release
  render_.InitInThread();
  img_loader_.AddRef();
  img_loader_.InitInThread();
}

// Releases whatever is left if _Destroy did not run; after _Destroy these lists are empty.
Application::~Application() {
  for (AppDelegate &d : timers_) d.target->Release();
  for (AppDelegate &d : pre_events_) d.target->Release();
  for (Window *w : windows_) w->Release();
  if (g_pApp == this) g_pApp = nullptr;
}

// The timer goes first so that no tick arrives during teardown. g_pApp stays set until the end, so
// code that runs while windows and delegates are released can still find the application.
void Application::_Destroy() {
  if (timer_source_) g_source_remove(timer_source_);
  timer_source_ = 0;
  ClearDelegates(timers_, timer_iterators_);
  timers_active_ = 0;
  ClearPreEvents();
  img_loader_.UninitInThread();
  render_.UninitInThread();
  SetApplicationResources(nullptr);
  // Moved out before the releases, so an OnWindowDestroy call made meanwhile finds no entry and
  // cannot release the window a second time.
  auto windows = std::move(windows_);
  windows_.clear();
  for (Window *w : windows) w->Release();
  layout_.Clear();
  Modal::_Destroy();
  UnInitShareManager();
  if (QuiLayout::GetCurrent() == &layout_) QuiLayout::SetCurrent(nullptr);
  UninitQuindle();
  if (g_pApp == this) {
    g_pApp = nullptr;
    Release();  // the singleton's own reference
  }
}

int Application::OnTick(void *self) {
  static_cast<Application *>(self)->InvokeTimer();
  return G_SOURCE_CONTINUE;
}

void Application::AddTimer(const AppDelegate *d) {
  if (!AddDelegate(timers_, d)) return;
  // Only the step from zero to one delegate starts the timer; later ones share it.
  if (timers_.size() != 1) return;
  timers_active_ = 1;
  DrivePostProcess();
  // Default priority on the default context, so nested (modal) loops dispatch it too.
  if (!timer_source_ && !HasTimeSource()) timer_source_ = AddScheduledTimer(8, &Application::OnTick, this);
}

// The shared timer stops with the last delegate. Zeroing the id lets a later AddTimer create a new
// source.
void Application::RemoveTimer(const AppDelegate *d) {
  if (!RemoveDelegate(timers_, timer_iterators_, d) || !timers_.empty()) return;
  DrivePostProcess();
  timers_active_ = 0;
  if (timer_source_) g_source_remove(timer_source_);
  timer_source_ = 0;
}

// With a time source installed there is no GLib timer, so ticks happen only when this is called
// directly. The delegates of one tick share a single timestamp, and the added reference keeps the
// application alive if a handler lets go of it.
void Application::InvokeTimer() {
  if (!timers_active_ || !IsRunning()) return;
  double stamp = 0;
  GetCurrentTimeStamp(&stamp);
  TimerEventArgs args(this, stamp);
  AddRef();
  // The request runs ahead of each delegate that has a handler, not once per tick. The final false
  // lets the walk go on after a delegate marks the arguments handled.
  CallDelegates(
      timers_, timer_iterators_, &args, [](void *app) { static_cast<Application *>(app)->DrivePostProcess(); }, this,
      false);
  Release();
}

void Application::DrivePostProcess() { layout_.RequestLayoutPass(); }

void Application::DriveLayout() {
  ++passes_;
  if (render_.HasContext()) {
    // Lives for the whole pass, so the shared context covers the layout work; without a context
    // the same pass runs bare.
    QuiUseGlobalglContext shared;
    layout_.UpdateLayoutPri();
  } else {
    layout_.UpdateLayoutPri();
  }
}

// Installing a source stops the GLib timer, and clearing it starts the timer again only if
// delegates are registered. It may be called before an application exists, as AddTimer checks for
// a source later.
void Application::SetTimeSource(std::function<double()> source) {
  TimeSource() = std::move(source);
  Application *app = g_pApp;
  if (!app) return;
  if (TimeSource() && app->timer_source_) {
    g_source_remove(app->timer_source_);
    app->timer_source_ = 0;
  } else if (!TimeSource() && !app->timer_source_ && !app->timers_.empty()) {
    app->timer_source_ = AddScheduledTimer(8, &Application::OnTick, app);
  }
}

bool Application::HasTimeSource() { return static_cast<bool>(TimeSource()); }

// The fallback turns microseconds since 1970 into seconds since 2001: 978307201500000 gives 1.5.
// The answer is 1 even when out is null.
signed char Application::GetCurrentTimeStamp(double *out) {
  if (out && TimeSource()) {
    *out = TimeSource()();
    return 1;
  }
  // Seconds since 2001-01-01 00:00:00 UTC.
  if (out) *out = static_cast<double>(g_get_real_time()) / 1e6 - 978307200.0;
  return 1;
}

// Timestamps are already in seconds, so one unit per second.
signed char Application::GetTimeStampFrequency(double *out) {
  if (out) *out = 1.0;
  return 1;
}

signed char Application::AddPreEvent(const AppDelegate *d) { return AddDelegate(pre_events_, d); }
signed char Application::RemovePreEvent(const AppDelegate *d) { return RemoveDelegate(pre_events_, pre_iterators_, d); }
void Application::ClearPreEvents() { ClearDelegates(pre_events_, pre_iterators_); }

// The event is wrapped in separate arguments, and the walk ends at the first delegate that marks
// the wrapper handled, not the original event.
signed char Application::InvokePreEvent(EventArgs *args) {
  PreEventsArgs pre(0x70001, this, args);
  CallDelegates(pre_events_, pre_iterators_, &pre, nullptr, nullptr);
  return pre.IsPreEventHandled();
}

void Application::SetFocus(Element *element) {
  if (!g_SetQuindleFocus) return;
  // Blocks re-entry: a focus change requested while SetStatus is running is dropped, not queued.
  // Null clears the focus, and an element that is not focusable leaves it as it was.
  g_SetQuindleFocus = 0;
  if (!element || element->GetFocusable()) focus_.SetStatus(0, element);
  g_SetQuindleFocus = 1;
}

void Application::SetCapture(uint32_t touch, Element *element) {
  capture_.SetStatus(touch, element);
  // The touch id is forgotten only after the status has been set to null.
  if (!element) capture_.ClearID(touch);
}

void Application::SetHitElement(uint32_t touch, Element *element) {
  hit_.SetStatus(touch, element);
  if (!element) hit_.ClearID(touch);
}

signed char Application::LoadUI(const char *name, Element **out, Resources *extra) {
  std::string path = MakePath(name);
  return LoadUIByAbsolutePath(path.c_str(), out, extra);
}

signed char Application::LoadUIByAbsolutePath(const char *path, Element **out, Resources *extra) {
  // A missing application or an empty path fails before parsing, with out left untouched.
  if (!g_pApp || !path || !*path) return 0;
  QuiParser parser;
  return parser.ParseUI(path, out, nullptr, extra);
}

signed char Application::LoadResource(const char *name, Resources **out) {
  std::string path = MakePath(name);
  return LoadAbsResource(path.c_str(), out);
}

signed char Application::LoadAbsResource(const char *path, Resources **out) {
  if (!g_pApp || !path || !*path) return 0;
  QuiParser parser;
  return parser.ParseRes(path, out);
}

// A failed load keeps the current resources. On success, the previous set arrives with a reference
// that has to be dropped here.
signed char Application::LoadAppResource(const char *name) {
  Resources *r = nullptr;
  if (!LoadResource(name, &r)) return 0;
  if (Resources *previous = SetResourceRetain(r)) previous->Release();
  r->Release();
  return 1;
}

// The caller must release the returned set, including when it is the one passed in; in that case
// nothing changes and no notification is sent.
Resources *Application::SetResourceRetain(Resources *resources) {
  Resources *previous = QuiRetain(GetApplicationResources());
  if (resources == previous) return previous;
  SetApplicationResources(resources);
  ResourceChanged();
  return previous;
}

Object *Application::TryFindResource(const Key *key) {
  Resources *r = GetApplicationResources();
  Object *found = nullptr;
  return r && r->Get(key, &found) ? found : nullptr;
}

void Application::ResourceChanged() {
  // The windows' root elements re-resolve their dynamic references (host windows register).
  // Every window, then its root and the whole tree below it.
  std::vector<Window *> windows = windows_;
  for (Window *w : windows) {
    w->AddRef();
    w->OnResourceChanged();
    std::vector<Element *> pending;
    // Entries in pending own one reference each, given up after the visit, so an element stays
    // valid even if a handler detaches it from the tree.
    if (Element *root = w->RetainRoot()) pending.push_back(root);
    while (!pending.empty()) {
      Element *e = pending.back();
      pending.pop_back();
      e->OnResourceChanged();
      // Pushed from last to first because the stack pops from its end: children A and B go in as
      // B, A, so A and everything below it is visited before B.
      for (size_t i = e->GetChildCount(); i-- > 0;)
        if (Element *child = e->GetChild(i)) pending.push_back(QuiRetain(child));
      e->Release();
    }
    w->Release();
  }
}

// Attaches the new modal under the deepest living one, and returns 0 if the application itself is
// no longer alive. The reference from new passes to the caller.
signed char Application::CreateQuiModal(Modal **out) {
  if (!out) return 0;
  Modal *top = FindTop();
  if (!top) return 0;
  auto *modal = new Modal();
  top->SetChild(modal);
  modal->SetParent(top);
  *out = modal;
  return 1;
}

uint32_t Application::SetOption(uint32_t id, uint32_t value) {
  uint32_t previous = GetOption(id);
  if (id >= 2 && id <= 8) {
    // Ids 2 to 8 map to bits 0 to 6: id 5 uses bit 3, mask 8. Any nonzero value sets the bit, so
    // it reads back as 1.
    uint32_t bit = 1u << (id - 2);
    option_bits_ = value ? (option_bits_ | bit) : (option_bits_ & ~bit);
  } else if (id == 10) {
    option10_ = static_cast<signed char>(value);
  } else if (id == 11) {
    option11_ = static_cast<signed char>(value);
  } else if (id == 10000) {
    g_bDontUseD3D = static_cast<signed char>(value);
  }
  return previous;
}

// Ids 10, 11 and 10000 are stored as signed char, so only 0 to 127 read back unchanged; 255 is
// kept as -1 and comes back as 4294967295. Unknown ids give 0.
uint32_t Application::GetOption(uint32_t id) const {
  if (id >= 2 && id <= 8) return (option_bits_ >> (id - 2)) & 1u;
  if (id == 10) return static_cast<uint32_t>(option10_);
  if (id == 11) return static_cast<uint32_t>(option11_);
  if (id == 10000) return static_cast<uint32_t>(g_bDontUseD3D);
  return 0;
}

void Application::AddWindow(Window *window) {
  if (!window) return;
  windows_.push_back(QuiRetain(window));
  render_.UpdateScale();
}

// Drops the reference taken by AddWindow. A window that is not in the list is ignored, so a
// repeated call does no harm to the count.
void Application::OnWindowDestroy(Window *window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  windows_.erase(it);
  window->Release();
}

signed char GraphicsInfo::GetGraphicQuality() { return GetQuality(); }
signed char GraphicsInfo::GetQuality() { return 0; }  // no video memory is ever known here
uint32_t GraphicsInfo::InitialThreadProc(void *pointer) { return pointer ? 0 : 0xFFFFFFFFu; }
uint32_t GraphicsInfo::ThreadProc() { return 0; }

void Application::DestroyAllExistedTexture() {
  // Loops over a copy, so a change to windows_ while devices are detached does not invalidate the
  // iteration.
  for (Window *w : std::vector<Window *>(windows_))
    if (Element *root = w->GetRoot()) root->DetachDevice();
}

}  // namespace PubQuindle
