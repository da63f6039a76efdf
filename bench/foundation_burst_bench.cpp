// Bursts of worker results into the main loop (app/foundation/result_burst.h): eight workers
// post 800,000 results while a 1 ms timer and a redraw-priority source run. Counters: the
// longest gaps of the timer and of the redraw source during the burst (ms; wall time, its 99th
// percentile, and the main thread's processor time between two runs, which leaves out the time a
// loaded machine keeps the thread waiting), results per second, and, for the quit case, the
// quit's latency and the deliveries after it.
#include <benchmark/benchmark.h>

#include "result_burst.h"

namespace {

void Burst(benchmark::State &state, double work_us, bool quit) {
  result_burst::Figures f;
  for (auto _ : state) {
    result_burst::Settings s;
    s.workers = 8;
    s.results_per_worker = 100000;
    s.work_us_per_delivery = work_us;
    s.quit_halfway = quit;
    result_burst::Receivers receivers(s.workers, work_us);
    f = result_burst::Run(s, &receivers);
    ThreadEvent::SetReceivers(nullptr);
    result_burst::Drain(120);  // the rest of a quit burst is dropped
    if (!f.in_order || (!quit && f.delivered != f.posted)) state.SkipWithError("results lost or out of order");
  }
  state.counters["results"] = double(f.posted);
  state.counters["timer_max_gap_ms"] = f.timer_max_gap_ms;
  state.counters["timer_p99_gap_ms"] = f.timer_p99_gap_ms;
  state.counters["timer_max_cpu_gap_ms"] = f.timer_max_cpu_gap_ms;
  state.counters["redraw_max_gap_ms"] = f.redraw_max_gap_ms;
  state.counters["redraw_p99_gap_ms"] = f.redraw_p99_gap_ms;
  state.counters["redraw_max_cpu_gap_ms"] = f.redraw_max_cpu_gap_ms;
  state.counters["redraw_runs"] = double(f.redraw_runs);
  state.counters["results_per_s"] = f.burst_seconds > 0 ? double(quit ? f.delivered_at_quit : f.delivered) / f.burst_seconds : 0;
  if (quit) {
    state.counters["quit_latency_ms"] = f.quit_latency_ms;
    state.counters["delivered_after_quit"] = double(f.delivered - f.delivered_at_quit);
  }
}

// The same meters for one second without results: what the machine itself gives the loop.
void Idle(benchmark::State &state) {
  result_burst::GapMeter timer_gaps;
  for (auto _ : state) {
    lumetta::platform::RunLoopTimer timer(0.001, true, [&] { timer_gaps.Tick(true); });
    lumetta::platform::RunMainLoopFor(1.0);
  }
  state.counters["timer_max_gap_ms"] = timer_gaps.max_ms;
  state.counters["timer_p99_gap_ms"] = timer_gaps.P99();
  state.counters["timer_runs"] = double(timer_gaps.runs);
}

BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Burst, plain, 0.0, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Burst, work_20us, 20.0, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Burst, quit_halfway, 0.0, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
