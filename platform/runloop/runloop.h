// Main-thread run loop over the GLib default main context.
//
// The main thread is the thread that loaded the program (static initialisation). Everything here
// that runs callbacks runs them on that thread, from whatever loop iterates the default context:
// the program's main loop, a nested modal loop, or a test driving the context by hand.
#ifndef LUMETTA_PLATFORM_RUNLOOP_H
#define LUMETTA_PLATFORM_RUNLOOP_H

#include <functional>

typedef struct _GSource GSource;
typedef struct _GMainLoop GMainLoop;

namespace lumetta::platform {

// True on the main thread.
bool IsMainThread();

// Queues `fn` to run on the main thread and returns at once; callable from any thread, the main
// thread included (then it runs on a later pass of the loop, never inside this call). Calls run
// one at a time in the order they were queued, also when one of them runs a nested loop. A pass
// of the loop runs calls for at most 4 ms and then leaves the loop to everything else for 1 ms,
// so a burst of calls never holds up timers, redraws or input. Once a NestedRunLoop is told to
// quit, no call runs until it has returned; the rest wait for the loop that runs next.
void PerformOnMainThread(std::function<void()> fn);

// Iterates the default context on the main thread until `done` returns true (checked after every
// iteration) or `timeout_seconds` pass. Returns whether `done` became true.
bool RunMainLoopUntil(const std::function<bool()> &done, double timeout_seconds);

// Iterates the default context on the main thread for `seconds`.
void RunMainLoopFor(double seconds);

// A modal run: a nested GMainLoop on the default context. Timers and main-thread calls keep
// being dispatched while it runs. Main thread only.
class NestedRunLoop {
 public:
  NestedRunLoop();
  ~NestedRunLoop();
  NestedRunLoop(const NestedRunLoop &) = delete;
  NestedRunLoop &operator=(const NestedRunLoop &) = delete;

  // Runs until Quit; Quit called before Run makes Run return at once. A Quit takes effect after
  // the callback that is running; main-thread calls stop at once (those already queued run in
  // the loop that runs next). A Quit also ends every loop running inside this one, each Run
  // returning in turn, and a Run started inside a quitting loop returns at once.
  void Run();
  void Quit();
  bool IsRunning() const;

 private:
  GMainLoop *loop_;
  bool quit_requested_ = false;
  bool quitting_ = false;  // quit while running, not returned yet
};

// One run-loop timer on the main context. It first fires `interval_seconds` after construction;
// a repeating timer then fires at whole multiples of the interval after that (missed firings
// are skipped, not bunched, so the schedule does not drift). An interval of 0 fires on the next
// pass of the loop. Construct, fire and destroy it on the main thread. The callback may
// invalidate or destroy the timer.
class RunLoopTimer {
 public:
  RunLoopTimer(double interval_seconds, bool repeats, std::function<void()> fire);
  ~RunLoopTimer();
  RunLoopTimer(const RunLoopTimer &) = delete;
  RunLoopTimer &operator=(const RunLoopTimer &) = delete;

  // Stops the timer for good; it never fires again. Idempotent.
  void Invalidate();
  // True until Invalidate, and for a one-shot timer until it has fired.
  bool IsValid() const;
  double interval() const { return interval_; }

 private:
  friend struct RunLoopTimerAccess;
  void Fire();

  double interval_;
  bool repeats_;
  std::function<void()> fire_;
  GSource *source_ = nullptr;
  long long next_fire_us_ = 0;  // monotonic time of the next firing
  bool *destroyed_flag_ = nullptr;  // set while Fire runs, so Fire notices its own destruction
};

}  // namespace lumetta::platform

#endif  // LUMETTA_PLATFORM_RUNLOOP_H
