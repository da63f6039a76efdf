// Main-thread calls, nested loops and timers, driven on the test's main thread.
#include "notification_center.h"
#include "runloop.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace lumetta::platform {
namespace {

double NowSeconds() { return g_get_monotonic_time() / 1e6; }

TEST(MainThreadCalls, RunOnTheMainThreadInOrderPerPostingThread) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 1000;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the main thread only
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &off_main] {
      for (int i = 0; i < kCalls; ++i) {
        PerformOnMainThread([t, i, &seen, &off_main] {
          if (!IsMainThread()) off_main++;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto &th : threads) th.join();
  ASSERT_TRUE(RunMainLoopUntil(
      [&] {
        size_t n = 0;
        for (auto &s : seen) n += s.size();
        return n == kThreads * kCalls;
      },
      20.0));
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls)) << "thread " << t;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(MainThreadCalls, QueuedFromTheMainThreadRunLaterNotInline) {
  bool ran = false;
  PerformOnMainThread([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(RunMainLoopUntil([&] { return ran; }, 5.0));
}

TEST(MainThreadCalls, CallsBehindOneThatRunsANestedLoopRunInsideItInOrder) {
  std::vector<int> order;
  NestedRunLoop modal;
  PerformOnMainThread([&] {
    order.push_back(1);
    modal.Run();  // returns when call 3 quits it
    order.push_back(4);
  });
  PerformOnMainThread([&] { order.push_back(2); });
  PerformOnMainThread([&] {
    order.push_back(3);
    modal.Quit();
  });
  ASSERT_TRUE(RunMainLoopUntil([&] { return order.size() == 4; }, 5.0));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(NestedRunLoop, QuitBeforeRunReturnsAtOnce) {
  NestedRunLoop loop;
  loop.Quit();
  loop.Run();
  EXPECT_FALSE(loop.IsRunning());
}

TEST(RunLoopTimer, RepeatingTimerFiresOnItsScheduleWithoutDrift) {
  constexpr double kInterval = 0.04;
  constexpr int kFirings = 8;
  std::vector<double> fired;
  const double start = NowSeconds();
  RunLoopTimer timer(kInterval, true, [&] { fired.push_back(NowSeconds() - start); });
  ASSERT_TRUE(RunMainLoopUntil([&] { return fired.size() >= kFirings; }, 10.0));
  timer.Invalidate();
  for (int k = 0; k < kFirings; ++k) {
    // Never early (1 ms for clock granularity). Lateness does not add up from firing to firing,
    // so even the last one stays near its slot; the upper bound is loose for loaded machines.
    EXPECT_GE(fired[k], (k + 1) * kInterval - 0.001) << "firing " << k;
    EXPECT_LT(fired[k], (k + 1) * kInterval + 0.25) << "firing " << k;
  }
}

TEST(RunLoopTimer, AfterAStallTheScheduleKeepsToItsGrid) {
  constexpr double kInterval = 0.1;
  std::vector<double> fired;
  const double start = NowSeconds();
  RunLoopTimer timer(kInterval, true, [&] {
    fired.push_back(NowSeconds() - start);
    if (fired.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(190));  // to ~0.29
  });
  ASSERT_TRUE(RunMainLoopUntil([&] { return fired.size() >= 4; }, 10.0));
  // The missed slot 0.2 fires once, late, when the loop gets back (~0.29); the later firings keep
  // to the grid (0.3, 0.4) and are never early. How late they may be is left open: on a loaded
  // machine any bound would make the test flaky.
  EXPECT_GE(fired[1], 0.29 - 0.001);
  EXPECT_GE(fired[2], 0.30 - 0.001);
  EXPECT_GE(fired[3], 0.40 - 0.001);
  std::printf("after the stall: %.3f %.3f %.3f s\n", fired[1], fired[2], fired[3]);
}

TEST(RunLoopTimer, OneShotFiresOnceAndEnds) {
  int count = 0;
  RunLoopTimer timer(0.01, false, [&] { ++count; });
  EXPECT_TRUE(timer.IsValid());
  RunMainLoopFor(0.08);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(timer.IsValid());
}

TEST(RunLoopTimer, ZeroIntervalFiresOnTheNextPass) {
  int count = 0;
  RunLoopTimer timer(0, false, [&] { ++count; });
  EXPECT_EQ(count, 0);
  g_main_context_iteration(g_main_context_default(), FALSE);
  EXPECT_EQ(count, 1);
}

TEST(RunLoopTimer, KeepsFiringInsideANestedLoop) {
  NestedRunLoop modal;
  int ticks_in_modal = 0;
  bool in_modal = false;
  RunLoopTimer ticker(0.01, true, [&] {
    if (in_modal && ++ticks_in_modal == 5) modal.Quit();
  });
  // A one-shot timer opens the modal run, as a delayed dialog would.
  RunLoopTimer opener(0.005, false, [&] {
    in_modal = true;
    modal.Run();
    in_modal = false;
  });
  ASSERT_TRUE(RunMainLoopUntil([&] { return ticks_in_modal >= 5 && !in_modal; }, 5.0));
  EXPECT_EQ(ticks_in_modal, 5);
}

TEST(RunLoopTimer, CallbackMayDestroyItsOwnTimer) {
  auto timer = std::make_unique<std::unique_ptr<RunLoopTimer>>();
  int count = 0;
  *timer = std::make_unique<RunLoopTimer>(0.005, true, [&] {
    ++count;
    timer->reset();
  });
  RunMainLoopFor(0.05);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(*timer, nullptr);
}

TEST(NotificationCenter, PostCallsObserversOfTheNameOnThePostingThread) {
  auto &center = NotificationCenter::Default();
  struct Payload : PlatformObject {
    int value = 7;
  };
  std::thread::id handler_thread;
  int value = 0;
  int other = 0;
  auto a = center.AddObserver("A", [&](const Notification &n) {
    handler_thread = std::this_thread::get_id();
    value = static_cast<Payload *>(n.object.get())->value;
  });
  auto b = center.AddObserver("B", [&](const Notification &) { ++other; });
  std::thread poster([&] { center.Post("A", std::make_shared<Payload>()); });
  const auto poster_id = poster.get_id();
  poster.join();
  EXPECT_EQ(handler_thread, poster_id);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(other, 0);
  center.RemoveObserver(a);
  value = 0;
  center.Post("A", std::make_shared<Payload>());
  EXPECT_EQ(value, 0);
  center.RemoveObserver(b);
}

}  // namespace
}  // namespace lumetta::platform
