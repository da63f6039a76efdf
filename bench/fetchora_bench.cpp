// Loopback download speed of the transfer bundle, to memory and to a file, and how soon a stop
// ends a stalled exchange. The anchor is a plain memory copy of the same size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fetchora.h"
#include "loopback_server.h"

namespace {

// Each download or stop benchmark starts its own loopback server, gives it one prepared answer and
// sends one request per iteration: create the request, process it, close both handles. Download
// serves the memory and the file case, which differ only in receiver kind and path. The stop case
// adds a second thread that interrupts the blocked request, and the anchor needs no server.
constexpr int64_t kSize = 100 << 20;

loopback::Answer BigAnswer() {
  loopback::Answer a = loopback::Answer::Make(200, "");
  // The head is written by hand so that Content-Length announces the same 104,857,600 bytes that
  // fill is given; the two must agree.
  a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
  a.fill = kSize;
  return a;
}

void Download(benchmark::State &state, int receiver_kind, const wchar_t *path) {
  loopback::Server server;
  server.SetAnswer(BigAnswer());
  for (auto _ : state) {
    HttpRequestHandle h = CreatRequestWithPort(L"127.0.0.1", L"/big", 0, server.port(), kHttpGet, 1,
                                               receiver_kind, path, nullptr, 0, 0);
    HttpRequestHandle r = ProcessRequest(h);
    if (!r) state.SkipWithError("download failed");
    CloseHandle(r);
    CloseHandle(h);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_DownloadToMemory(benchmark::State &state) { Download(state, 7, nullptr); }
BENCHMARK(BM_DownloadToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadToFile(benchmark::State &state) {
  const char *dir = getenv("FETCHORA_BENCH_DIR");
  const std::string path = std::string(dir ? dir : "/tmp") + "/fetchora_bench.bin";
  // Widens byte by byte, so the directory has to be plain ASCII for both names to mean the same
  // file.
  const std::wstring wide(path.begin(), path.end());
  Download(state, 5, wide.c_str());
  std::remove(path.c_str());
}
BENCHMARK(BM_DownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from StopProcess being called to its return, during an answer that stalls.
void BM_StopLatency(benchmark::State &state) {
  loopback::Server server;
  loopback::Answer stalled = loopback::Answer::Make(200, "late");
  stalled.stall_ms = 3000;
  server.SetAnswer(stalled);
  for (auto _ : state) {
    HttpRequestHandle h = CreatRequestWithPort(L"127.0.0.1", L"/s", 0, server.port(), kHttpGet, 1,
                                               7, nullptr, nullptr, 0, 0);
    double seconds = 0;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto t0 = std::chrono::steady_clock::now();
      StopProcess(h);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    // Keeps this thread in the exchange while the stopper sleeps 100 ms, so the stop falls inside
    // the 3,000 ms stall.
    CloseHandle(ProcessRequest(h));
    // Joined before seconds is read and h is closed, since the stopper uses both.
    stopper.join();
    CloseHandle(h);
    state.SetIterationTime(seconds);
  }
}
// The count is fixed because only the stop's own time is reported, while each pass really takes
// over 100 ms.
BENCHMARK(BM_StopLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

void BM_MemoryCopyAnchor(benchmark::State &state) {
  std::vector<char> from(kSize, 1), to(kSize);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kSize);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_MemoryCopyAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
