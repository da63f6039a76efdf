// An import of 500 12-megapixel JPEGs dropped on the main window of the program, as the user
// meets it (the import window shows and closes by itself): the time to the photo set's "import
// finished", the longest stall of the main thread (a 10 ms heartbeat timer; late ticks are
// logged with their time after the drop), the time the drop's own call took, and the resident
// memory before the drop, after the import and at its peak. The anchor reads the first 64 KiB of
// the same 500 files. Run under Xvfb on two cores:
//   taskset -c 0,1 xvfb-run -a bench/shell_import_bench
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bundle.h"
#include "common_controller.h"
#include "main_app_delegate.h"
#include "photoset_env.h"
#include "runloop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPhoto = std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg";
constexpr int kPhotos = 500;

// 500 names of the bench photo (hard links, else copies) in a new folder.
std::vector<std::string> MakePhotos(const std::string &folder) {
  std::vector<std::string> paths;
  for (int i = 0; i < kPhotos; ++i) {
    std::string path = folder + "/photo_" + std::to_string(i) + ".jpg";
    std::error_code ec;
    fs::create_hard_link(kPhoto, path, ec);
    if (ec) fs::copy_file(kPhoto, path, ec);
    if (ec) return {};
    paths.push_back(path);
  }
  return paths;
}

double ResidentMiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The process's peak resident memory ("VmHWM").
double PeakResidentMiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      in >> kib;
      return kib / 1024.0;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Counts the finished import.
class EndListener : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnEvent(uint32_t, int32_t, int32_t, Vistrama3::IZBEventParam *, uint32_t, uint8_t *) {
    ended = true;
    at = Clock::now();
  }
  bool ended = false;
  Clock::time_point at;
};

struct Heartbeat {
  Clock::time_point last = Clock::now(), drop = last;
  double longest = 0;
  int late = 0;
};

void BM_ImportDropped500(benchmark::State &state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  photoset_test::TempFolder data, photos;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  bundle::SetAppDir(LUMETTA_APP_DIR);
  std::vector<std::string> paths = MakePhotos(photos.path());
  if (paths.empty()) return state.SkipWithError("no bench photo (build bench_photos)");
  for (auto _ : state) {
    shellui::ScriptedShellUI ui;
    MainAppDelegate delegate(&ui, [] { return true; });
    delegate.applicationDidFinishLaunching();
    lumetta::platform::RunMainLoopFor(0.5);  // the main window shows
    CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
    CMediaFileSetMgr *set = framework ? framework->GetMediaSet() : nullptr;
    if (!set) return state.SkipWithError("no photo set");
    CZBAutoPtr<EndListener> listener = new EndListener();
    tagMEDIASET_LISTENER record = MakeMediaSetListener(listener.get(), &EndListener::OnEvent, 12, 99);
    set->Advise(&record);
    Heartbeat beat;
    guint timer = g_timeout_add(10, [](gpointer p) -> gboolean {
      auto *b = static_cast<Heartbeat *>(p);
      Clock::time_point now = Clock::now();
      double gap = std::chrono::duration<double, std::milli>(now - b->last).count();
      if (gap > 20) {
        ++b->late;
        std::fprintf(stderr, "late tick: %.1f ms, at %.0f ms after the drop\n", gap,
                     std::chrono::duration<double, std::milli>(now - b->drop).count());
      }
      if (gap > b->longest) b->longest = gap;
      b->last = now;
      return G_SOURCE_CONTINUE;
    }, &beat);
    double resident_before = ResidentMiB();
    Clock::time_point start = Clock::now();
    beat.last = beat.drop = start;
    framework->ImportDroppedFiles(paths);
    double call_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    lumetta::platform::RunMainLoopUntil([&] { return listener->ended; }, 600);
    double seconds = std::chrono::duration<double>(listener->at - start).count();
    g_source_remove(timer);
    state.counters["photos"] = double(set->GetCount());
    state.counters["longest_stall_ms"] = beat.longest;
    state.counters["late_ticks"] = double(beat.late);
    state.counters["drop_call_ms"] = call_ms;
    state.counters["resident_before_MiB"] = resident_before;
    state.counters["resident_MiB"] = ResidentMiB();
    state.counters["peak_resident_MiB"] = PeakResidentMiB();
    set->Unadvise(&record);
    if (!listener->ended) return state.SkipWithError("the import did not finish");
    state.SetIterationTime(seconds);
    delegate.applicationWillTerminate();
  }
}
BENCHMARK(BM_ImportDropped500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Anchor_ReadHeads500(benchmark::State &state) {
  photoset_test::TempFolder photos;
  std::vector<std::string> paths = MakePhotos(photos.path());
  if (paths.empty()) return state.SkipWithError("no bench photo (build bench_photos)");
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    for (const std::string &path : paths) {
      std::ifstream in(path, std::ios::binary);
      in.read(buffer.data(), std::streamsize(buffer.size()));
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_Anchor_ReadHeads500)->Unit(benchmark::kMillisecond);

}  // namespace
