// MyTimer on the real run loop: elapsed totals, re-arming, removal, nested loops.
#include "my_timer.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <vector>

#include "runloop.h"

// Stale stack frames are what the destruction tests look for.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace {

using lumetta::platform::RunMainLoopFor;
using lumetta::platform::RunMainLoopUntil;

class RecordingCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<MyTimerCallBack>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override {
    totals.push_back(elapsed);
    times.push_back(g_get_monotonic_time() / 1e6);
    if (on_timer) on_timer();
  }
  std::vector<double> totals;
  std::vector<double> times;
  std::function<void()> on_timer;
};

TEST(MyTimer, RepeatingTotalsAddUpAndReArmingContinuesTheTotal) {
  CZBAutoPtr<RecordingCallBack> cb = new RecordingCallBack;
  MyTimer timer;
  EXPECT_FALSE(timer.IsScheduled());
  const double start = g_get_monotonic_time() / 1e6;
  // Binary fractions, so the totals are exact.
  timer.AddTimer(0.03125, true, cb);
  EXPECT_EQ(cb->RefCountForTesting(), 2);
  ASSERT_TRUE(RunMainLoopUntil([&] { return cb->totals.size() >= 3; }, 5.0));
  timer.AddTimer(0.0625, true, cb);
  ASSERT_TRUE(RunMainLoopUntil([&] { return cb->totals.size() >= 5; }, 5.0));
  timer.RemoveTimer();
  EXPECT_EQ(cb->RefCountForTesting(), 1);
  ASSERT_EQ(cb->totals.size(), 5u);
  EXPECT_EQ(cb->totals, (std::vector<double>{0.03125, 0.0625, 0.09375, 0.15625, 0.21875}));
  // The firings come at their times: never early, and late by little.
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(cb->times[k] - start, (k + 1) * 0.03125 - 0.001) << k;
    EXPECT_LT(cb->times[k] - start, (k + 1) * 0.03125 + 0.25) << k;  // loose for loaded machines
  }
  EXPECT_GE(cb->times[3] - cb->times[2], 0.0625 - 0.001);
  RunMainLoopFor(0.08);
  EXPECT_EQ(cb->totals.size(), 5u);  // removed: no more firings
  EXPECT_DOUBLE_EQ(timer.GetElapsed(), 0.21875);
}

TEST(MyTimer, ArmingTwiceKeepsOneTimerAndReleasesTheFirstCallback) {
  CZBAutoPtr<RecordingCallBack> first = new RecordingCallBack, second = new RecordingCallBack;
  MyTimer timer;
  timer.AddTimer(0.01, false, first);
  timer.AddTimer(0.01, false, second);
  EXPECT_EQ(first->RefCountForTesting(), 1);
  EXPECT_EQ(second->RefCountForTesting(), 2);
  RunMainLoopFor(0.06);
  EXPECT_TRUE(first->totals.empty());
  EXPECT_EQ(second->totals, std::vector<double>{0.01});
  EXPECT_FALSE(timer.IsScheduled());  // one-shot: fired and done, callback still kept
  EXPECT_EQ(second->RefCountForTesting(), 2);
  timer.RemoveTimer();
  timer.RemoveTimer();  // idle: nothing
  EXPECT_EQ(second->RefCountForTesting(), 1);
}

TEST(MyTimer, FiresInsideANestedLoopAndMayBeReArmedOrDestroyedFromItsCallback) {
  CZBAutoPtr<RecordingCallBack> ticks = new RecordingCallBack, opener = new RecordingCallBack;
  lumetta::platform::NestedRunLoop modal;
  MyTimer ticker, open_timer;
  bool in_modal = false;
  int ticks_in_modal = 0;
  ticks->on_timer = [&] {
    if (in_modal && ++ticks_in_modal == 4) modal.Quit();
  };
  opener->on_timer = [&] {
    in_modal = true;
    modal.Run();  // a modal panel opened from a timer
    in_modal = false;
  };
  ticker.AddTimer(0.01, true, ticks);
  open_timer.AddTimer(0.005, false, opener);
  ASSERT_TRUE(RunMainLoopUntil([&] { return ticks_in_modal >= 4 && !in_modal; }, 5.0));
  EXPECT_EQ(ticks_in_modal, 4);
  ticker.RemoveTimer();

  // A one-shot callback that re-arms its own timer fires again.
  CZBAutoPtr<RecordingCallBack> again = new RecordingCallBack;
  MyTimer rearm;
  again->on_timer = [&] {
    if (again->totals.size() < 3) rearm.AddTimer(0.005, false, again);
  };
  rearm.AddTimer(0.005, false, again);
  ASSERT_TRUE(RunMainLoopUntil([&] { return again->totals.size() >= 3; }, 5.0));
  EXPECT_EQ(again->totals, (std::vector<double>{0.005, 0.01, 0.015}));

  // A callback that destroys the MyTimer that fired it.
  CZBAutoPtr<RecordingCallBack> killer = new RecordingCallBack;
  auto owned = std::make_unique<MyTimer>();
  killer->on_timer = [&] { owned.reset(); };
  owned->AddTimer(0.005, true, killer);
  ASSERT_TRUE(RunMainLoopUntil([&] { return owned == nullptr; }, 5.0));
  RunMainLoopFor(0.03);
  EXPECT_EQ(killer->totals.size(), 1u);
  EXPECT_EQ(killer->RefCountForTesting(), 1);
}

// Fault: re-arming with the callback the timer already held, when it held the only reference,
// released the callback before taking the new reference: heap use after free.
TEST(MyTimer, ReArmingWithItsOnlyCallbackKeepsIt) {
  MyTimer timer;
  auto *cb = new RecordingCallBack;  // the timer's reference is the only one
  timer.AddTimer(0.002, false, cb);
  EXPECT_EQ(cb->RefCountForTesting(), 1);
  timer.AddTimer(0.002, true, cb);
  EXPECT_EQ(cb->RefCountForTesting(), 1);
  ASSERT_TRUE(RunMainLoopUntil([&] { return cb->totals.size() >= 2; }, 5.0));
  EXPECT_EQ(cb->totals[0], 0.002);
  // From inside its own firing, too.
  cb->on_timer = [&] {
    if (cb->totals.size() == 3) timer.AddTimer(0.004, true, cb);
  };
  ASSERT_TRUE(RunMainLoopUntil([&] { return cb->totals.size() >= 4; }, 5.0));
  EXPECT_DOUBLE_EQ(cb->totals[3], 0.002 * 3 + 0.004);
  timer.RemoveTimer();  // the last reference goes here
}

// Never tested before: a MyTimer destroyed after an ordinary firing (not from its callback).
TEST(MyTimer, DestroyedAfterAnOrdinaryFiring) {
  CZBAutoPtr<RecordingCallBack> cb = new RecordingCallBack;
  auto timer = std::make_unique<MyTimer>();
  timer->AddTimer(0.002, true, cb);
  ASSERT_TRUE(RunMainLoopUntil([&] { return cb->totals.size() >= 2; }, 5.0));
  std::vector<char> other_work(4096, 1);
  EXPECT_EQ(other_work[7], 1);
  timer.reset();
  EXPECT_EQ(cb->RefCountForTesting(), 1);
  const size_t fired = cb->totals.size();
  RunMainLoopFor(0.02);
  EXPECT_EQ(cb->totals.size(), fired);
}

}  // namespace
