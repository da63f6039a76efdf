// Main-thread calls and timers over the GLib default main context.
//
// Main-thread calls go through one queue of our own drained by one GSource, rather than one idle
// source per call: that keeps their order explicit (first queued, first run) and lets a call that
// runs a nested loop have the calls behind it dispatched inside that loop (the source may recurse).
#include "runloop.h"

#include <glib.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lumetta::platform {
namespace {

gboolean DispatchMainCalls(GSource *source, GSourceFunc, gpointer);
GSourceFuncs g_main_call_funcs = {nullptr, nullptr, DispatchMainCalls, nullptr, nullptr, nullptr};

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;  // guarded by mutex
  bool armed = false;                       // guarded by mutex: the source is scheduled
  GSource *source = nullptr;                // lives as long as the process
  // Main thread only: calls taken out of `calls` in one go and not yet run. They come before
  // everything in `calls`. Taking them in batches keeps the main thread off the lock that the
  // posting threads contend for.
  std::deque<std::function<void()>> taken;
};

MainQueue &Queue() {
  // Never destroyed: calls may be queued from threads that outlive static destruction.
  static MainQueue *queue = [] {
    auto *q = new MainQueue;
    q->source = g_source_new(&g_main_call_funcs, sizeof(GSource));
    g_source_set_can_recurse(q->source, TRUE);
    g_source_set_ready_time(q->source, -1);
    g_source_attach(q->source, g_main_context_default());
    return q;
  }();
  return *queue;
}

// Static initialisation runs on the thread that loads the program: it becomes the main thread,
// and the default context and the queue's source are made there, before any worker exists.
const std::thread::id g_main_thread = (Queue(), std::this_thread::get_id());

// Loops quitting but not yet returned: while there is one, no call is delivered, so nothing runs
// after a quit; the calls wait for the loop that runs next.
int g_quitting_loops = 0;  // main thread only

// Nested loops running now, outermost first (main thread only).
std::vector<NestedRunLoop *> g_running_loops;

// One pass delivers for at most kSliceMicros, then the source pauses for kPauseMicros, so timers,
// redraws (lower priority than this source) and input run during any burst of calls.
constexpr gint64 kSliceMicros = 4000;
constexpr gint64 kPauseMicros = 1000;

gboolean DispatchMainCalls(GSource *source, GSourceFunc, gpointer) {
  MainQueue &q = Queue();
  const gint64 start = g_get_monotonic_time();
  for (;;) {
    if (q.taken.empty()) {
      std::lock_guard<std::mutex> lock(q.mutex);
      if (q.calls.empty()) {  // a nested loop inside an earlier call may have drained them
        q.armed = false;
        g_source_set_ready_time(source, -1);
        break;
      }
      q.taken.swap(q.calls);
    }
    // Quitting, or the slice used up: look again after the pause.
    if (g_quitting_loops > 0 || g_get_monotonic_time() - start >= kSliceMicros) {
      g_source_set_ready_time(source, g_get_monotonic_time() + kPauseMicros);
      break;
    }
    std::function<void()> call = std::move(q.taken.front());
    q.taken.pop_front();
    call();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == g_main_thread; }

void PerformOnMainThread(std::function<void()> fn) {
  if (!fn) return;
  MainQueue &q = Queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.calls.push_back(std::move(fn));
  // Ready now, unless the source is scheduled already (maybe pausing after a slice); wakes the
  // context when another thread is blocked in it.
  if (!q.armed) {
    q.armed = true;
    g_source_set_ready_time(q.source, 0);
  }
}

bool RunMainLoopUntil(const std::function<bool()> &done, double timeout_seconds) {
  if (!IsMainThread()) return false;
  GMainContext *context = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_seconds * 1e6);
  // `done` may turn true through work on other threads that does not touch the context, so the
  // loop wakes up now and then to look.
  GSource *tick = g_timeout_source_new(5);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  bool result = done();
  while (!result && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, TRUE);
    result = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return result;
}

void RunMainLoopFor(double seconds) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  RunMainLoopUntil([end] { return g_get_monotonic_time() >= end; }, seconds + 1.0);
}

NestedRunLoop::NestedRunLoop() : loop_(g_main_loop_new(g_main_context_default(), FALSE)) {}

NestedRunLoop::~NestedRunLoop() { g_main_loop_unref(loop_); }

void NestedRunLoop::Run() {
  // Quit before Run, or started inside a loop that is quitting: nothing to run.
  bool inside_quit = false;
  for (const NestedRunLoop *outer : g_running_loops) inside_quit = inside_quit || outer->quitting_;
  if (quit_requested_ || inside_quit) {
    quit_requested_ = false;
    return;
  }
  g_running_loops.push_back(this);
  g_main_loop_run(loop_);
  g_running_loops.pop_back();
  quit_requested_ = false;
  if (quitting_) {
    quitting_ = false;
    --g_quitting_loops;
  }
}

void NestedRunLoop::Quit() {
  if (!g_main_loop_is_running(loop_)) {
    quit_requested_ = true;
    return;
  }
  // The loops running inside this one end with it, innermost first to return.
  size_t at = 0;
  while (at < g_running_loops.size() && g_running_loops[at] != this) ++at;
  for (size_t i = at; i < g_running_loops.size(); ++i) {
    NestedRunLoop *loop = g_running_loops[i];
    if (!loop->quitting_) {
      loop->quitting_ = true;
      ++g_quitting_loops;
    }
    g_main_loop_quit(loop->loop_);
  }
}

bool NestedRunLoop::IsRunning() const { return g_main_loop_is_running(loop_); }

struct RunLoopTimerAccess {
  struct Source {
    GSource base;
    RunLoopTimer *timer;
  };
  static gboolean Dispatch(GSource *source, GSourceFunc, gpointer) {
    reinterpret_cast<Source *>(source)->timer->Fire();
    return G_SOURCE_CONTINUE;  // a destroyed source is dropped by GLib whatever we return
  }
};

namespace {
GSourceFuncs g_timer_funcs = {nullptr, nullptr, RunLoopTimerAccess::Dispatch, nullptr, nullptr, nullptr};

gint64 IntervalMicros(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  return static_cast<gint64>(std::llround(seconds * 1e6));
}
}  // namespace

RunLoopTimer::RunLoopTimer(double interval_seconds, bool repeats, std::function<void()> fire)
    : interval_(interval_seconds > 0 ? interval_seconds : 0), repeats_(repeats), fire_(std::move(fire)) {
  source_ = g_source_new(&g_timer_funcs, sizeof(RunLoopTimerAccess::Source));
  reinterpret_cast<RunLoopTimerAccess::Source *>(source_)->timer = this;
  next_fire_us_ = g_get_monotonic_time() + IntervalMicros(interval_);
  g_source_set_ready_time(source_, next_fire_us_);
  g_source_attach(source_, g_main_context_default());
}

RunLoopTimer::~RunLoopTimer() {
  if (destroyed_flag_) *destroyed_flag_ = true;
  Invalidate();
}

void RunLoopTimer::Invalidate() {
  if (!source_) return;
  g_source_destroy(source_);  // safe inside our own dispatch: GLib holds a reference meanwhile
  g_source_unref(source_);
  source_ = nullptr;
}

bool RunLoopTimer::IsValid() const { return source_ != nullptr; }

void RunLoopTimer::Fire() {
  if (!source_) return;
  if (repeats_) {
    const gint64 step = IntervalMicros(interval_);
    const gint64 now = g_get_monotonic_time();
    if (step == 0) {
      next_fire_us_ = now;
    } else {
      next_fire_us_ += step;
      if (next_fire_us_ <= now) next_fire_us_ += ((now - next_fire_us_) / step + 1) * step;
    }
    g_source_set_ready_time(source_, next_fire_us_);
  } else {
    Invalidate();
  }
  // The callback may destroy this timer; it runs from a copy, and `destroyed` tells us.
  bool destroyed = false;
  destroyed_flag_ = &destroyed;
  std::function<void()> fire = fire_;
  if (fire) fire();
  if (!destroyed) destroyed_flag_ = nullptr;
}

}  // namespace lumetta::platform
