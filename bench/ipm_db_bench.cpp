// Item database file: key writes a second into a profile store of 200 items, with the saves'
// flushes to the disk and without them, beside writing the same bytes to a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ipm_db_manager.h"

namespace {

std::string StorePath() {
  return (std::filesystem::temp_directory_path() / ("ipm_db_bench_" + std::to_string(getpid()))).string();
}

void Fill(const std::string &path) {
  std::filesystem::remove(path);
  CIpmDBManager db(path, 0x52494E49, 0600);
  CIpmDBManager::SetFlushForBenchmark(false);
  for (int32_t i = 0; i < 200; ++i) {
    const std::string name = "Section-key" + std::to_string(i);
    tagBaseDBItem *item = DBItemCreate(name.c_str(), &i, sizeof i);
    db.RegisterItem(item);
    std::free(item);
  }
}

void BM_KeyWrites(benchmark::State &state) {
  const std::string path = StorePath();
  Fill(path);
  CIpmDBManager::SetFlushForBenchmark(state.range(0) != 0);
  int32_t v = 0;
  for (auto _ : state) {
    CIpmDBManager db(path, 0x52494E49, 0600);
    const std::string name = "Section-key" + std::to_string(v % 200);
    tagBaseDBItem *item = DBItemCreate(name.c_str(), &v, sizeof v);
    benchmark::DoNotOptimize(db.RegisterItem(item));
    std::free(item);
    ++v;
  }
  CIpmDBManager::SetFlushForBenchmark(true);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "flushed" : "not flushed");
  std::filesystem::remove(path);
}
BENCHMARK(BM_KeyWrites)->Arg(1)->Arg(0)->UseRealTime();

// The anchor: the store's bytes (200 items of 72 bytes) written twice over, as a save does.
void BM_WriteSameBytes(benchmark::State &state) {
  const std::string path = StorePath() + ".raw";
  std::vector<char> bytes(12 + 200 * 72, 1);
  for (auto _ : state) {
    for (int copy = 0; copy < 2; ++copy) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteSameBytes)->UseRealTime();

}  // namespace
