// A burst of worker results, as a large import makes one, for the burst test and its benchmark:
// workers (CCommonThread) post results through "ThreadDidFinishedNotification" to receivers on
// the main thread, while a 1 ms timer and a source at the toolkit's redraw priority run; the
// main loop (a NestedRunLoop) can be told to quit halfway. Not part of the library.
#ifndef LUMETTA_FOUNDATION_RESULT_BURST_H
#define LUMETTA_FOUNDATION_RESULT_BURST_H

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "common_thread.h"
#include "runloop.h"
#include "thread_event.h"

namespace result_burst {

// GTK's redraw priority (GDK_PRIORITY_REDRAW): below timers and input, above idle work.
constexpr int kRedrawPriority = G_PRIORITY_HIGH_IDLE + 20;

struct Settings {
  int workers = 8;
  int results_per_worker = 100000;
  double work_us_per_delivery = 0;  // busy work in each delivery, as a real receiver does some
  bool quit_halfway = false;        // quit the loop once half the results are in
};

struct Figures {
  long long posted = 0;
  long long delivered = 0;          // by the end of the run
  long long delivered_at_quit = 0;  // when the quit was issued
  bool in_order = true;             // every sender's results once each, in posting order
  double burst_seconds = 0;         // first delivery to last (or to the quit)
  double timer_max_gap_ms = 0;      // 1 ms timer, during the burst
  double timer_p99_gap_ms = 0;
  double timer_max_cpu_gap_ms = 0;  // main-thread processor time between two timer runs
  long long timer_runs = 0;
  double redraw_max_gap_ms = 0;     // redraw-priority source, during the burst
  double redraw_p99_gap_ms = 0;
  double redraw_max_cpu_gap_ms = 0;
  long long redraw_runs = 0;
  double quit_latency_ms = 0;       // quit issued until the loop returned
};

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts and orders the deliveries of the photo-information route (dwSetIndex is the sender,
// dwIndex its sequence number).
class Receivers : public IThreadEventReceivers {
 public:
  Receivers(int workers, double work_us) : next_(size_t(workers), 0), work_us_(work_us) {}
  bool Deliver(ThreadEventRoute, uint32_t, Vistrama3::IZBEventParam *payload) override {
    auto *info = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(payload);
    if (!info || info->dwSetIndex >= next_.size() || info->dwIndex != next_[info->dwSetIndex]) {
      in_order = false;
    } else {
      ++next_[info->dwSetIndex];
    }
    const Clock::time_point now = Clock::now();
    if (delivered == 0) first = now;
    last = now;
    ++delivered;
    if (work_us_ > 0) {
      const Clock::time_point until = now + std::chrono::nanoseconds(long(work_us_ * 1000));
      while (Clock::now() < until) {
      }
    }
    return true;
  }
  bool IsExportCancelled() override { return false; }

  long long delivered = 0;
  bool in_order = true;
  Clock::time_point first, last;

 private:
  std::vector<uint32_t> next_;
  double work_us_;
};

class Poster : public CCommonThreadCallBack {
 public:
  Poster(uint32_t sender, int count) : sender_(sender), count_(count) {}
  int32_t OnThreadRun(CCommonThreadParam *) override {
    for (int i = 0; i < count_; ++i) {
      tagMEDIASET_NOTIFY_INFO info;
      info.dwSetIndex = sender_;
      info.dwIndex = uint32_t(i);
      PostThreadDidFinished(CMediaNotifyParam::initParam(kEventPhotoInfoFirst, &info));
    }
    return 0;
  }

 private:
  uint32_t sender_;
  int count_;
};

// Gaps between runs of a callback, counted while `active` says so.
// The main thread's own processor time, in ms: what it ran, not what the machine let it wait.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct GapMeter {
  Clock::time_point previous{};
  double previous_cpu_ms = 0;
  double max_ms = 0;
  double max_cpu_ms = 0;  // the main thread's work between two runs, the longest
  long long runs = 0;
  std::vector<double> gaps_ms;
  void Tick(bool active) {
    const Clock::time_point now = Clock::now();
    const double cpu = ThreadCpuMs();
    if (active && previous != Clock::time_point{}) {
      gaps_ms.push_back(Ms(now - previous));
      max_ms = std::max(max_ms, gaps_ms.back());
      max_cpu_ms = std::max(max_cpu_ms, cpu - previous_cpu_ms);
    }
    if (active) ++runs;
    previous = now;
    previous_cpu_ms = cpu;
  }
  // The gap that 99 % of the gaps do not exceed (a machine shared with other work preempts the
  // main thread now and then; the longest gap shows that, this one the loop's own behaviour).
  double P99() {
    if (gaps_ms.empty()) return 0;
    std::sort(gaps_ms.begin(), gaps_ms.end());
    return gaps_ms[std::min(gaps_ms.size() - 1, gaps_ms.size() * 99 / 100)];
  }
};

// Runs one burst on the main thread. With quit_halfway the loop returns at the quit and the rest
// stays queued: Drain delivers it (or drops it once the receivers are gone).
inline Figures Run(const Settings &s, Receivers *receivers) {
  using lumetta::platform::NestedRunLoop;
  using lumetta::platform::RunLoopTimer;
  Figures f;
  f.posted = (long long)s.workers * s.results_per_worker;
  ThreadEvent::shareInstance();
  ThreadEvent::SetReceivers(receivers);
  NestedRunLoop loop;
  auto bursting = [&] { return receivers->delivered > 0 && receivers->delivered < f.posted; };
  GapMeter timer_gaps, redraw_gaps;
  Clock::time_point quit_at{};
  RunLoopTimer timer(0.001, true, [&] {
    timer_gaps.Tick(bursting() && quit_at == Clock::time_point{});
    if (receivers->delivered >= f.posted) {
      loop.Quit();
    } else if (s.quit_halfway && quit_at == Clock::time_point{} && receivers->delivered >= f.posted / 2) {
      f.delivered_at_quit = receivers->delivered;
      quit_at = Clock::now();
      loop.Quit();
    }
  });
  struct RedrawState {
    GapMeter *gaps;
    std::function<bool()> active;
  } redraw_state{&redraw_gaps, [&] { return bursting() && quit_at == Clock::time_point{}; }};
  GSource *redraw = g_timeout_source_new(1);
  g_source_set_priority(redraw, kRedrawPriority);
  g_source_set_callback(
      redraw,
      [](gpointer data) -> gboolean {
        auto *state = static_cast<RedrawState *>(data);
        state->gaps->Tick(state->active());
        return G_SOURCE_CONTINUE;
      },
      &redraw_state, nullptr);
  g_source_attach(redraw, g_main_context_default());

  std::vector<std::unique_ptr<Poster>> posters;
  std::vector<std::unique_ptr<CCommonThread>> workers;
  for (int w = 0; w < s.workers; ++w) {
    posters.push_back(std::make_unique<Poster>(uint32_t(w), s.results_per_worker));
    workers.push_back(std::make_unique<CCommonThread>(posters.back().get()));
  }
  for (auto &worker : workers) worker->Start(nullptr);
  loop.Run();
  const Clock::time_point returned = Clock::now();
  g_source_destroy(redraw);
  g_source_unref(redraw);
  for (auto &worker : workers) worker->Stop(true);

  f.delivered = receivers->delivered;
  f.in_order = receivers->in_order;
  const Clock::time_point end = quit_at != Clock::time_point{} ? quit_at : receivers->last;
  f.burst_seconds = Ms(end - receivers->first) / 1000.0;
  f.timer_max_gap_ms = timer_gaps.max_ms;
  f.timer_p99_gap_ms = timer_gaps.P99();
  f.timer_max_cpu_gap_ms = timer_gaps.max_cpu_ms;
  f.timer_runs = timer_gaps.runs;
  f.redraw_max_gap_ms = redraw_gaps.max_ms;
  f.redraw_p99_gap_ms = redraw_gaps.P99();
  f.redraw_max_cpu_gap_ms = redraw_gaps.max_cpu_ms;
  f.redraw_runs = redraw_gaps.runs;
  if (quit_at != Clock::time_point{}) f.quit_latency_ms = Ms(returned - quit_at);
  return f;
}

// Runs the loop until every posted result has been handled (delivered, or dropped when no
// receivers are installed).
inline bool Drain(double timeout_seconds) {
  std::atomic<bool> drained{false};
  lumetta::platform::PerformOnMainThread([&] { drained = true; });
  return lumetta::platform::RunMainLoopUntil([&] { return drained.load(); }, timeout_seconds);
}

}  // namespace result_burst

#endif  // LUMETTA_FOUNDATION_RESULT_BURST_H
