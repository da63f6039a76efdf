// The two passes a download makes over its whole file on this disk: the zero fill in 4,096-byte
// blocks before the pieces start, and the MD5 check after the last one, on a 500 MB file, in
// MB/s. Anchors: writing the same zeros in 1 MiB blocks, and reading the file without hashing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ft_download.h"

namespace {

constexpr int64_t kSize = 500ll << 20;

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / ("ft_download_bench_" + std::to_string(getpid()))).string();
}

void Rate(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_ZeroFill(benchmark::State &state) {
  const std::string path = BenchFile();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    benchmark::DoNotOptimize(FtZeroFill(fd, kSize, [](int32_t) { return true; }));
    fsync(fd);
    close(fd);
  }
  Rate(state);
  unlink(path.c_str());
}

void BM_ZeroFillAnchor(benchmark::State &state) {
  const std::string path = BenchFile();
  const std::vector<char> zeros(1 << 20, 0);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (int64_t done = 0; done < kSize; done += static_cast<int64_t>(zeros.size()))
      benchmark::DoNotOptimize(write(fd, zeros.data(), zeros.size()));
    fsync(fd);
    close(fd);
  }
  Rate(state);
  unlink(path.c_str());
}

void MakeFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (int64_t done = 0; done < kSize; done += static_cast<int64_t>(block.size()))
    if (write(fd, block.data(), block.size()) < 0) break;
  close(fd);
}

void BM_Md5Check(benchmark::State &state) {
  const std::string path = BenchFile();
  MakeFile(path);
  for (auto _ : state) benchmark::DoNotOptimize(MD5File(path));
  Rate(state);
  unlink(path.c_str());
}

void BM_ReadAnchor(benchmark::State &state) {
  const std::string path = BenchFile();
  MakeFile(path);
  std::vector<char> block(1 << 16);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    while (read(fd, block.data(), block.size()) > 0) benchmark::ClobberMemory();
    close(fd);
  }
  Rate(state);
  unlink(path.c_str());
}

BENCHMARK(BM_ZeroFill)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZeroFillAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5Check)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
