// Results in bursts: eight workers post results while a 1 ms timer and a redraw-priority source
// run. Every result arrives once and in order per sender, the timer and the redraw source keep
// running during the burst, and a quit stops delivery at once. The figures of a full burst
// (800,000 results, gaps, quit latency) come from bench/foundation_burst_bench in Release.
#include "result_burst.h"

#include <gtest/gtest.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kPerWorker = 4000;
#else
constexpr int kPerWorker = 20000;
#endif

TEST(ResultBurst, EveryResultArrivesOnceInOrderWhileTimersAndRedrawsRun) {
  result_burst::Settings s;
  s.results_per_worker = kPerWorker;
  s.work_us_per_delivery = 5;  // deliveries slower than posting: a backlog builds up
  result_burst::Receivers receivers(s.workers, s.work_us_per_delivery);
  const result_burst::Figures f = result_burst::Run(s, &receivers);
  ThreadEvent::SetReceivers(nullptr);
  EXPECT_EQ(f.delivered, f.posted);
  EXPECT_TRUE(f.in_order);
  // The loop was shared during the burst: the timer and the redraw-priority source ran (the
  // redraw source used not to run at all while results were queued).
  EXPECT_GE(f.timer_runs, 3) << f.burst_seconds << " s of burst";
  EXPECT_GE(f.redraw_runs, 3) << f.burst_seconds << " s of burst";
}

TEST(ResultBurst, AQuitMidBurstStopsDeliveryAtOnceAndTheRestWaits) {
  result_burst::Settings s;
  s.results_per_worker = kPerWorker;
  s.work_us_per_delivery = 5;
  s.quit_halfway = true;
  result_burst::Receivers receivers(s.workers, s.work_us_per_delivery);
  const result_burst::Figures f = result_burst::Run(s, &receivers);
  ASSERT_GT(f.delivered_at_quit, 0);
  EXPECT_EQ(f.delivered, f.delivered_at_quit) << "delivered after the quit";
  EXPECT_LT(f.delivered, f.posted);
  // The next loop delivers the rest, once each and in order.
  ASSERT_TRUE(result_burst::Drain(60));
  EXPECT_EQ(receivers.delivered, f.posted);
  EXPECT_TRUE(receivers.in_order);
  ThreadEvent::SetReceivers(nullptr);
}

TEST(ResultBurst, ResultsForReceiversThatAreGoneAreDropped) {
  result_burst::Settings s;
  s.results_per_worker = kPerWorker;
  s.quit_halfway = true;
  s.work_us_per_delivery = 5;
  result_burst::Receivers receivers(s.workers, s.work_us_per_delivery);
  const result_burst::Figures f = result_burst::Run(s, &receivers);
  ThreadEvent::SetReceivers(nullptr);  // the framework object is gone
  ASSERT_TRUE(result_burst::Drain(60));
  EXPECT_EQ(receivers.delivered, f.delivered_at_quit);
}

}  // namespace
