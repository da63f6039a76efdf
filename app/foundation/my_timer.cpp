// MyTimer over the platform run-loop timer.
#include "my_timer.h"

#include <utility>

#include "runloop.h"

MyTimer::MyTimer() = default;

MyTimer::~MyTimer() { RemoveTimer(); }

void MyTimer::AddTimer(double interval, bool repeat, MyTimerCallBack *callback) {
  // The new callback's reference first: it may be the one held now, with no other reference,
  // which RemoveTimer would free.
  CZBAutoPtr<MyTimerCallBack> keep = callback;
  RemoveTimer();
  m_pCallBack = keep;
  m_dInterval = interval > 0 ? interval : 0;
  setTimer(std::make_unique<lumetta::platform::RunLoopTimer>(m_dInterval, repeat, [this] { OnTimer(); }));
}

void MyTimer::RemoveTimer() {
  setTimer(nullptr);
  m_pCallBack = nullptr;
}

bool MyTimer::IsScheduled() const { return m_pTimer && m_pTimer->IsValid(); }

void MyTimer::setTimer(std::unique_ptr<lumetta::platform::RunLoopTimer> timer) {
  if (timer.get() == m_pTimer.get()) return;
  std::unique_ptr<lumetta::platform::RunLoopTimer> old = std::move(m_pTimer);
  m_pTimer = std::move(timer);
  if (old) old->Invalidate();
  // `old` is destroyed here; the run-loop timer allows that even from inside its own firing.
}

void MyTimer::OnTimer() {
  m_dElapsed += m_dInterval;
  // The callback may re-arm or remove this timer, or destroy its owner with it: work from a
  // reference of our own and touch nothing of this object afterwards.
  CZBAutoPtr<MyTimerCallBack> callback = m_pCallBack;
  if (callback) callback->OnTimer(m_dElapsed);
}
