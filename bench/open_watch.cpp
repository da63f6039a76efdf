// Times a program from its start until a rectangle of the screen holds its final picture.
//   open_watch X Y W H SETTLE_S TIMEOUT_S [--shot FINAL.ppm [FIRST.ppm]] -- PROGRAM ARGS...
// The rectangle is grabbed every 4 ms from the program's start; once it has stayed the same for
// SETTLE_S seconds that picture is the final one, and the time printed is that of the first grab
// from which the rectangle held it for good ("final"), beside the first grab that differed from
// the empty screen ("first"). The program is then ended with SIGTERM. Prints
//   first_ms final_ms grabs final_hash
// --shot writes the final picture, and the first one when a second file is named.
// Run it on a core the program does not use: the grabs cost the X server, not the program.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "screen_grab.h"

namespace {

using Clock = std::chrono::steady_clock;
using screen_grab::Hash;
using screen_grab::WritePpm;

}  // namespace

int main(int argc, char **argv) {
  int dash = 0;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) { dash = i; break; }
  if (dash < 7 || dash + 1 >= argc) {
    std::fprintf(stderr, "usage: open_watch X Y W H SETTLE_S TIMEOUT_S [--shot FINAL.ppm [FIRST.ppm]] -- PROGRAM ARGS...\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  const double settle = std::atof(argv[5]), timeout = std::atof(argv[6]);
  const bool shots = dash >= 9 && std::strcmp(argv[7], "--shot") == 0;
  const char *shot = shots ? argv[8] : nullptr;
  const char *first_shot = shots && dash == 10 ? argv[9] : nullptr;
  Display *display = XOpenDisplay(nullptr);
  if (!display) return std::fprintf(stderr, "open_watch: no display\n"), 3;
  const Window root = DefaultRootWindow(display);
  auto grab = [&] { return XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap); };
  XImage *empty = grab();
  if (!empty) return std::fprintf(stderr, "open_watch: cannot grab the rectangle\n"), 3;
  const uint64_t empty_hash = Hash(empty);
  XDestroyImage(empty);

  const Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[dash + 1], argv + dash + 1);
    _exit(127);
  }
  struct Grab { double ms; uint64_t hash; };
  std::vector<Grab> grabs;
  grabs.reserve(1 << 16);
  XImage *last = nullptr, *first_image = nullptr;
  double same_since = 0;
  int status = 0;
  bool exited = false;
  for (;;) {
    XImage *image = grab();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!image) break;
    const uint64_t h = Hash(image);
    if (grabs.empty() || grabs.back().hash != h) same_since = ms;
    grabs.push_back({ms, h});
    if (first_shot && !first_image && h != empty_hash) first_image = image;
    if (last && last != first_image) XDestroyImage(last);
    last = image;
    if (h != empty_hash && ms - same_since >= settle * 1000) break;
    if (ms >= timeout * 1000) break;
    if (waitpid(pid, &status, WNOHANG) == pid) { exited = true; break; }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (!exited) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
  }
  if (shot && last) WritePpm(last, shot);
  if (first_image) WritePpm(first_image, first_shot);
  const uint64_t final_hash = grabs.back().hash;
  if (exited || final_hash == empty_hash || grabs.back().ms - same_since < settle * 1000) {
    std::fprintf(stderr, "open_watch: the rectangle never settled on a picture\n");
    return 1;
  }
  size_t first = 0, settled = grabs.size() - 1;
  while (first < grabs.size() && grabs[first].hash == empty_hash) ++first;
  while (settled > 0 && grabs[settled - 1].hash == final_hash) --settled;
  std::printf("%.1f %.1f %zu %016llx\n", grabs[first].ms, grabs[settled].ms, grabs.size(),
              static_cast<unsigned long long>(final_hash));
  return 0;
}
