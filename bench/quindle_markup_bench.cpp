// Loading the main-window layout with the skin and string table (parse, styles, templates, one
// settled layout at 1140 x 702), against a plain copy of the same files' bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../ui_framework/tools/markup_dump.h"

namespace {

const std::string kRoot = std::string(LUMETTA_SOURCE_DIR) + "/resources/";
const char *kFiles[] = {"UI/Skin/Default/Skin-Resource.xml", "UI/Language/en/String-Resource.xml", "UI/LE_MainFrame.xml"};

void BM_LoadMainFrame(benchmark::State &state) {
  size_t elements = 0;
  for (auto _ : state) {
    quindle_tools::MarkupSession session;
    std::string error;
    session.AddResources(kRoot + kFiles[0], error);
    session.AddResources(kRoot + kFiles[1], error);
    if (!session.LoadLayout(kRoot + kFiles[2], 1140, 702, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    std::string dump;
    quindle_tools::DumpTree(session.root(), dump);
    elements = static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n'));
    benchmark::DoNotOptimize(dump.data());
  }
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_LoadMainFrame)->Unit(benchmark::kMicrosecond);

// The baseline: copying the bytes of the three files.
void BM_CopyMarkupBytes(benchmark::State &state) {
  std::string bytes;
  for (const char *f : kFiles) {
    std::ifstream in(kRoot + f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes += s.str();
  }
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyMarkupBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
