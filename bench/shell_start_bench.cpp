// Start to first frame of the program's shell: the application delegate's launch (framework
// Init, the coordinator, the menus) until the main window has drawn, the Part's 0.2 s delay
// before showing it included. Run under Xvfb:
//   xvfb-run -a bench/shell_start_bench
// Cold: a new process with a new user folder each time (a first start), timed from the process's
// start. Warm: again in the same process with the user folder already made. The anchor copies
// 64 MiB.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bundle.h"
#include "main_app_delegate.h"
#include "runloop.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

// Seconds from `from` to the main window's first frame; negative when it never drew.
double StartOnce(Clock::time_point from) {
  shellui::ScriptedShellUI ui;
  MainAppDelegate delegate(&ui, [] { return true; });
  delegate.applicationDidFinishLaunching();
  GtkWidget *window = GlobalController::existingInstance()->mainWindow();
  bool drawn = false;
  Clock::time_point at{};
  auto on_draw = +[](GtkWidget *, cairo_t *, gpointer data) -> gboolean {
    auto *state = static_cast<std::pair<bool *, Clock::time_point *> *>(data);
    if (!*state->first) *state->second = Clock::now(), *state->first = true;
    return FALSE;
  };
  std::pair<bool *, Clock::time_point *> state{&drawn, &at};
  if (window) g_signal_connect(window, "draw", G_CALLBACK(on_draw), &state);
  lumetta::platform::RunMainLoopUntil([&] { return drawn; }, 20);
  if (window) g_signal_handlers_disconnect_by_data(window, &state);
  delegate.applicationWillTerminate();
  return drawn ? std::chrono::duration<double>(at - from).count() : -1;
}

std::string NewDataFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumetta-start-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void BM_StartColdProcess(benchmark::State &state) {
  // Our own connection keeps the X server from resetting between the children.
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  for (auto _ : state) {
    std::string folder = NewDataFolder();
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return state.SkipWithError("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fd[1], 1);
      ::setenv("LUMETTA_START_CHILD", folder.c_str(), 1);
      ::execl("/proc/self/exe", "shell_start_bench", static_cast<char *>(nullptr));
      _exit(127);
    }
    ::close(pipe_fd[1]);
    char buffer[64] = {};
    ssize_t n = ::read(pipe_fd[0], buffer, sizeof buffer - 1);
    ::close(pipe_fd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(folder);
    double seconds = n > 0 ? std::atof(buffer) : -1;
    if (seconds <= 0) return state.SkipWithError("the child did not draw (no display?)");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartColdProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartWarm(benchmark::State &state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  std::string folder = NewDataFolder();
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  bundle::SetAppDir(LUMETTA_APP_DIR);
  StartOnce(Clock::now());  // the user folder made once
  for (auto _ : state) {
    double seconds = StartOnce(Clock::now());
    if (seconds <= 0) return state.SkipWithError("no frame");
    state.SetIterationTime(seconds);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StartWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AnchorCopy64MiB(benchmark::State &state) {
  std::vector<char> from(64 << 20, 1), to(64 << 20);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_AnchorCopy64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

// The child of the cold start runs one start in its fresh process and writes its seconds.
int main(int argc, char **argv) {
  if (const char *folder = std::getenv("LUMETTA_START_CHILD")) {
    ::setenv("XDG_DATA_HOME", folder, 1);
    if (!gtk_init_check(&argc, &argv)) return 4;
    bundle::SetAppDir(LUMETTA_APP_DIR);
    std::printf("%.6f\n", StartOnce(kProcessStart));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
