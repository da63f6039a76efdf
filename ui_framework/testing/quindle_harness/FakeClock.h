// A fake clock for framework tests: it replaces the application's time source, so timer
// stamps, GetCurrentTimeStamp and the touch state read it, and no run-loop timer runs; each
// Tick sets a chosen stamp and runs the application's timer callbacks exactly once.
#ifndef QUINDLE_HARNESS_FAKE_CLOCK_H
#define QUINDLE_HARNESS_FAKE_CLOCK_H

#include "quindle/Application.h"

namespace quindle_harness {

class FakeClock {
 public:
  // Installs itself as the time source, at `start` seconds.
  explicit FakeClock(double start = 1000.0) : now_(start) {
    PubQuindle::Application::SetTimeSource([this] { return now_; });
  }
  ~FakeClock() { PubQuindle::Application::SetTimeSource(nullptr); }
  FakeClock(const FakeClock &) = delete;
  FakeClock &operator=(const FakeClock &) = delete;

  double Now() const { return now_; }
  void Set(double seconds) { now_ = seconds; }
  void Advance(double seconds) { now_ += seconds; }
  // Milliseconds for touch and key event times.
  uint32_t NowMs() const { return static_cast<uint32_t>(now_ * 1000.0); }

  // One tick stamped `stamp`: the timer callbacks registered with AddTimer run once each.
  void Tick(double stamp) {
    now_ = stamp;
    ++ticks_;
    if (PubQuindle::Application *app = PubQuindle::GetAppSingleton()) app->InvokeTimer();
  }
  // One tick `step` seconds after the current time (the framework's 8 ms by default).
  void TickBy(double step = 0.008) { Tick(now_ + step); }
  // Ticks every `step` seconds until `seconds` have passed; returns the ticks run.
  int RunFor(double seconds, double step = 0.008) {
    int n = 0;
    for (double end = now_ + seconds - 1e-9; now_ < end; ++n) TickBy(step);
    return n;
  }
  int GetTickCount() const { return ticks_; }

 private:
  double now_;
  int ticks_ = 0;
};

}  // namespace quindle_harness

#endif
