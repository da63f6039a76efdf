// Drags the pointer and counts how often a rectangle of the screen changes while it does.
//   drag_watch X Y W H FROM_X FROM_Y TO_X TO_Y DRAG_S [SHOT_DIR]
// Presses button 1 at FROM, moves the pointer in a straight line to TO over DRAG_S seconds (a
// step every 8 ms, as a mouse reporting at 125 Hz sends them), releases it there and watches 3 s
// more. The rectangle is grabbed about every 5 ms. Prints
//   changes_during_drag drag_ms changes_per_s first_change_ms release_to_first_ms release_to_final_ms grabs
// where a change is a grab that differs from the one before it, "first" and "final" the first and
// the last change after the release (0 when nothing changed after it). With DRAG_S 0 and FROM at
// TO it is a click, timed from the release. SHOT_DIR receives the picture before the
// drag, the one just before the release, the first change after it and the final one
// (before.ppm, drag.ppm, first.ppm, final.ppm).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "screen_grab.h"

namespace {

using Clock = std::chrono::steady_clock;
using screen_grab::Hash;

void WritePpm(const XImage *image, const std::string &path) { screen_grab::WritePpm(image, path.c_str()); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 10) {
    std::fprintf(stderr, "usage: drag_watch X Y W H FROM_X FROM_Y TO_X TO_Y DRAG_S [SHOT_DIR]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  const int fx = std::atoi(argv[5]), fy = std::atoi(argv[6]), tx = std::atoi(argv[7]), ty = std::atoi(argv[8]);
  const double drag_s = std::atof(argv[9]);
  const std::string shots = argc > 10 ? argv[10] : "";
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "drag_watch: no display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "drag_watch: no XTEST\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  auto grab = [&] { return XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap); };
  auto move = [&](int px, int py) {
    XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
    XFlush(display);
  };

  move(fx, fy);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XImage *last = grab();
  if (!last) return 1;
  if (!shots.empty()) WritePpm(last, shots + "/before.ppm");
  uint64_t last_hash = Hash(last);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  const Clock::time_point start = Clock::now();
  int changes = 0, grabs = 0;
  double first_change = -1;
  // The next grab, 4 ms on; `changed` tells whether it differs from the one before.
  auto next = [&](int *changed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    XImage *now = grab();
    if (!now) return false;
    ++grabs;
    const uint64_t hash = Hash(now);
    *changed = hash != last_hash;
    last_hash = hash;
    XDestroyImage(last);
    last = now;
    return true;
  };
  // The drag: a step toward the end every 8 ms, a grab between.
  double moved = -1;
  for (;;) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    const double f = std::min(1.0, t / drag_s);
    if (moved < 0 || t - moved >= 0.008 || f >= 1.0) {
      move(int(std::lround(fx + (tx - fx) * f)), int(std::lround(fy + (ty - fy) * f)));
      moved = t;
    }
    int changed = 0;
    if (!next(&changed)) return 1;
    if (changed) {
      ++changes;
      if (first_change < 0) first_change = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    if (f >= 1.0) break;
  }
  if (!shots.empty()) WritePpm(last, shots + "/drag.ppm");
  const Clock::time_point release = Clock::now();
  const double drag_ms = std::chrono::duration<double, std::milli>(release - start).count();
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  double final_ms = 0, after_first_ms = 0;
  while (std::chrono::duration<double>(Clock::now() - release).count() < 3.0) {
    int changed = 0;
    if (!next(&changed)) return 1;
    if (changed) {
      final_ms = std::chrono::duration<double, std::milli>(Clock::now() - release).count();
      if (after_first_ms == 0) {
        after_first_ms = final_ms;
        if (!shots.empty()) WritePpm(last, shots + "/first.ppm");
      }
    }
  }
  if (!shots.empty()) WritePpm(last, shots + "/final.ppm");
  XDestroyImage(last);
  XCloseDisplay(display);
  std::printf("%d %.0f %.1f %.0f %.0f %.0f %d\n", changes, drag_ms, changes / (drag_ms / 1000.0), first_change,
              after_first_ms, final_ms, grabs);
  return 0;
}
