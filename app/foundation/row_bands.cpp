#include "row_bands.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vs31_simd.h"

namespace row_bands {

namespace {

thread_local int32_t g_last_bands = 0;

// One helper thread, started on first use and never stopped: it outlives every caller, static
// destructors included.
class Helper {
 public:
  static Helper &Get() {
    static Helper *helper = new Helper;
    return *helper;
  }

  // Runs `band(first, end)` on the helper; false, with nothing started, when it is taken. The
  // lock is only ever held for moments (never while a band runs), so taking it does not wait.
  bool TryStart(const std::function<void(int32_t, int32_t)> *band, int32_t first, int32_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    job_ = band, first_ = first, end_ = end;
    wake_.notify_one();
    return true;
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return job_ == nullptr; });
    busy_ = false;
  }

 private:
  Helper() { std::thread([this] { Run(); }).detach(); }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ != nullptr; });
      const auto *job = job_;
      const int32_t first = first_, end = end_;
      lock.unlock();
      (*job)(first, end);
      lock.lock();
      job_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool busy_ = false;  // taken by a caller, from TryStart until its Wait
  const std::function<void(int32_t, int32_t)> *job_ = nullptr;
  int32_t first_ = 0, end_ = 0;
};

}  // namespace

void ForRowBands(int32_t rows, const std::function<void(int32_t, int32_t)> &band) {
  if (rows <= 0) {
    g_last_bands = 0;
    return;
  }
  const int32_t half = rows / 2;
  if (rows < kMinSplitRows || !vs31simd::FastPathsAllowed() || !Helper::Get().TryStart(&band, half, rows)) {
    g_last_bands = 1;
    band(0, rows);
    return;
  }
  band(0, half);
  Helper::Get().Wait();
  g_last_bands = 2;
}

void ForEachItem(int32_t count, const std::function<void(int32_t)> &item, const std::function<void()> &first) {
  std::atomic<int32_t> next{0};
  const std::function<void(int32_t, int32_t)> take = [&](int32_t, int32_t) {
    for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) item(i);
  };
  const bool split = count >= 2 && vs31simd::FastPathsAllowed() && Helper::Get().TryStart(&take, 0, count);
  if (first) first();
  take(0, count);
  if (split) Helper::Get().Wait();
  g_last_bands = count <= 0 ? 0 : split ? 2 : 1;
}

int32_t LastBandCount() { return g_last_bands; }

}  // namespace row_bands
