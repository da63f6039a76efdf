// One-shot and repeating timers of the components, on the main thread's run loop. A MyTimer
// holds at most one armed timer and a reference to its callback; each firing adds the interval to
// the running total and passes the total to the callback's OnTimer. Timers keep firing while a
// nested (modal) loop runs. Main thread only.
#ifndef LUMETTA_FOUNDATION_MY_TIMER_H
#define LUMETTA_FOUNDATION_MY_TIMER_H

#include <memory>

#include "zb_unknown.h"

namespace lumetta::platform {
class RunLoopTimer;
}

class MyTimerCallBack : public IUnknown {
 public:
  // Seconds: the sum of the intervals of every firing of this MyTimer so far.
  virtual void OnTimer(double elapsed) = 0;
};

class MyTimer {
 public:
  MyTimer();
  // Cancels an armed timer (it never fires after this) and releases the callback.
  ~MyTimer();
  MyTimer(const MyTimer &) = delete;
  MyTimer &operator=(const MyTimer &) = delete;

  // Replaces any armed timer and callback: keeps `callback` with a reference added and arms a
  // timer of `interval` seconds (0: the next pass of the loop), repeating or not.
  void AddTimer(double interval, bool repeat, MyTimerCallBack *callback);
  // Cancels the timer and releases the callback; nothing when idle.
  void RemoveTimer();

  // True while a timer is armed and still to fire.
  bool IsScheduled() const;
  double GetInterval() const { return m_dInterval; }
  double GetElapsed() const { return m_dElapsed; }

 private:
  void setTimer(std::unique_ptr<lumetta::platform::RunLoopTimer> timer);
  void OnTimer();

  std::unique_ptr<lumetta::platform::RunLoopTimer> m_pTimer;
  double m_dInterval = 0;
  double m_dElapsed = 0;  // never reset
  CZBAutoPtr<MyTimerCallBack> m_pCallBack;
};

#endif  // LUMETTA_FOUNDATION_MY_TIMER_H
