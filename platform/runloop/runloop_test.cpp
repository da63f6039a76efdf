// Main-thread calls, nested loops and timers, driven on the test's main thread.
#include "notification_center.h"
#include "runloop.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Stale stack frames are what the timer test below looks for.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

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

// A Quit before Run, or a second Quit while the loop is ending, is used up by that Run: the next
// Run runs until its own Quit.
TEST(NestedRunLoop, AnEarlyOrRepeatedQuitIsUsedUpByOneRun) {
  for (const bool twice_while_running : {false, true}) {
    SCOPED_TRACE(twice_while_running ? "quit twice while running" : "quit before run");
    NestedRunLoop loop;
    if (twice_while_running) {
      PerformOnMainThread([&] {
        loop.Quit();
        loop.Quit();
      });
    } else {
      loop.Quit();
    }
    loop.Run();
    bool ran_inside = false;
    PerformOnMainThread([&] {
      ran_inside = loop.IsRunning();
      loop.Quit();
    });
    loop.Run();
    EXPECT_TRUE(ran_inside);
  }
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

TEST(RunLoopTimer, DestroyedAfterAnOrdinaryFiring) {
  // The timer marks its stack frame while its callback runs; after an ordinary firing nothing of
  // that frame may be left behind for the destructor to write to. (The tests run with ASan's
  // detection of stale stack frames on.)
  int count = 0;
  auto timer = std::make_unique<RunLoopTimer>(0.002, true, [&] { ++count; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return count >= 2; }, 5.0));
  std::vector<char> other_work(4096, 1);  // the frame's memory is used for something else
  EXPECT_EQ(other_work[100], 1);
  timer.reset();
  const int fired = count;
  RunMainLoopFor(0.02);
  EXPECT_EQ(count, fired);
}

TEST(NestedRunLoop, RunsAgainAfterItHasQuit) {
  NestedRunLoop modal;
  int runs = 0;
  int ticks = 0;
  RunLoopTimer ticker(0.002, true, [&] {
    if (modal.IsRunning() && ++ticks % 3 == 0) modal.Quit();
  });
  for (int round = 0; round < 2; ++round) {
    bool done = false;
    PerformOnMainThread([&] {
      modal.Run();
      ++runs;
      done = true;
    });
    ASSERT_TRUE(RunMainLoopUntil([&] { return done; }, 5.0)) << round;
    EXPECT_FALSE(modal.IsRunning());
  }
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ticks, 6);
}

TEST(MainThreadCalls, AQuitStopsCallsAtOnceAndTheNextLoopRunsTheRest) {
  NestedRunLoop loop;
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i)
    PerformOnMainThread([&, i] {
      ran.push_back(i);
      if (i == 1) loop.Quit();  // calls 2 to 4 must wait for the next loop
    });
  PerformOnMainThread([&] {});  // opens the loop below once the queue is drained
  loop.Run();
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
  ASSERT_TRUE(RunMainLoopUntil([&] { return ran.size() == 5; }, 5.0));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A modal loop run inside another, waiting for a call that never comes, or opened after the
// outer loop was told to quit: the outer quit ends both, each Run returns, and the calls queued
// before the quit run in the loop that follows. A 3 s guard timer fails the case instead of hanging.
TEST(NestedRunLoop, AQuitOfTheOuterLoopEndsTheLoopsInsideIt) {
  for (const bool open_after_quit : {false, true}) {
    SCOPED_TRACE(open_after_quit ? "modal opened after the quit" : "modal waiting when the quit comes");
    NestedRunLoop outer, modal;
    std::vector<std::string> log;
    bool guard_fired = false;
    RunLoopTimer guard(3.0, false, [&] {
      guard_fired = true;
      modal.Quit();
      outer.Quit();
    });
    PerformOnMainThread([&] {
      log.push_back("modal opens");
      if (open_after_quit) {
        outer.Quit();
        PerformOnMainThread([&] { log.push_back("queued before the modal"); });
      } else {
        PerformOnMainThread([&] {
          log.push_back("outer quits");
          outer.Quit();
        });
        PerformOnMainThread([&] { log.push_back("queued before the quit"); });
      }
      modal.Run();
      log.push_back("modal returned");
    });
    outer.Run();
    log.push_back("outer returned");
    EXPECT_FALSE(guard_fired);
    EXPECT_FALSE(modal.IsRunning());
    EXPECT_FALSE(outer.IsRunning());
    const std::string queued = open_after_quit ? "queued before the modal" : "queued before the quit";
    ASSERT_TRUE(RunMainLoopUntil([&] { return log.back() == queued; }, 5.0));
    const std::vector<std::string> expected =
        open_after_quit ? std::vector<std::string>{"modal opens", "modal returned", "outer returned", queued}
                        : std::vector<std::string>{"modal opens", "outer quits", "modal returned", "outer returned",
                                                   queued};
    EXPECT_EQ(log, expected);
    // Both run again afterwards.
    bool again = false;
    PerformOnMainThread([&] {
      PerformOnMainThread([&] { modal.Quit(); });
      modal.Run();
      again = true;
      outer.Quit();
    });
    outer.Run();
    EXPECT_TRUE(again);
  }
}

// Quitting the inner loop leaves the outer one running.
TEST(NestedRunLoop, AQuitOfTheInnerLoopLeavesTheOuterRunning) {
  NestedRunLoop outer, modal;
  std::vector<int> order;
  PerformOnMainThread([&] {
    PerformOnMainThread([&] { modal.Quit(); });
    modal.Run();
    order.push_back(1);
    EXPECT_TRUE(outer.IsRunning());
    PerformOnMainThread([&] {
      order.push_back(2);
      outer.Quit();
    });
  });
  outer.Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainThreadCalls, ALongBurstLeavesTheLoopToTimersAndLowerPrioritySources) {
  // Calls of 50 µs each for 0.2 s: a pass of the loop runs at most a slice of them.
  int calls = 0;
  constexpr int kCalls = 4000;
  for (int i = 0; i < kCalls; ++i)
    PerformOnMainThread([&] {
      ++calls;
      const gint64 until = g_get_monotonic_time() + 50;
      while (g_get_monotonic_time() < until) {
      }
    });
  int timer_runs_during = 0, low_runs_during = 0;
  RunLoopTimer timer(0.001, true, [&] { timer_runs_during += calls > 0 && calls < kCalls; });
  struct Low {
    int *runs;
    int *calls;
  } low{&low_runs_during, &calls};
  GSource *redraw = g_timeout_source_new(1);
  g_source_set_priority(redraw, G_PRIORITY_HIGH_IDLE + 20);  // the toolkit's redraw priority
  g_source_set_callback(
      redraw,
      [](gpointer data) -> gboolean {
        auto *l = static_cast<Low *>(data);
        *l->runs += *l->calls > 0 && *l->calls < kCalls;
        return G_SOURCE_CONTINUE;
      },
      &low, nullptr);
  g_source_attach(redraw, g_main_context_default());
  ASSERT_TRUE(RunMainLoopUntil([&] { return calls == kCalls; }, 30.0));
  g_source_destroy(redraw);
  g_source_unref(redraw);
  EXPECT_GE(timer_runs_during, 5);
  EXPECT_GE(low_runs_during, 5);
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
