// One ACTT_ActionTrack call as the program makes it on its main thread (a one-byte usage
// action into the pending store, with the rolls it brings), beside appending the same bytes to a
// file. The p50 and p99 of single calls are reported as counters, in microseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tv_action_track.h"
#include "tv_local_data.h"

namespace {

std::string DataFolder() {
  return (std::filesystem::temp_directory_path() / ("actt_bench_" + std::to_string(getpid()))).string();
}

void Percentiles(benchmark::State &state, std::vector<double> *us) {
  if (us->empty()) return;
  std::sort(us->begin(), us->end());
  state.counters["p50_us"] = (*us)[us->size() / 2];
  state.counters["p99_us"] = (*us)[std::min(us->size() - 1, us->size() * 99 / 100)];
}

void BM_ActionTrack(benchmark::State &state) {
  const std::string dir = DataFolder();
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  TVResetPathsForTest();
  TVSetStoreLibraryForTest(KSNSQBASE_PATH);
  std::vector<double> us;
  const uint8_t value = 1;
  uint32_t code = 2700;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ACTT_ActionTrack(nullptr, 233021, "1.0.0.1", 103, code++, 1, &value));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  Percentiles(state, &us);
  std::filesystem::remove_all(dir);
  TVResetPathsForTest();
}
BENCHMARK(BM_ActionTrack)->Iterations(2000)->UseRealTime();

// The anchor: the row's bytes appended to a file that is opened and closed each time.
void BM_AppendSameBytes(benchmark::State &state) {
  const std::string path = DataFolder() + ".raw";
  std::vector<double> us;
  const std::vector<char> row(60, 1);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    benchmark::DoNotOptimize(write(fd, row.data(), row.size()));
    close(fd);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  Percentiles(state, &us);
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendSameBytes)->Iterations(2000)->UseRealTime();

}  // namespace
