// Times pointer moves and animations off the screen, the way the user sees them.
//   pan_watch pan X Y W H FROM_X FROM_Y DX DY STEPS [GAP_MS]
//   pan_watch frames X Y W H CLICK_X CLICK_Y WATCH_MS [SHOT_DIR]
// pan: presses button 1 at FROM and moves the pointer past the 4-pixel drag threshold (not timed),
// then STEPS moves of (DX, DY), one every GAP_MS (default 60), the direction reversed half way.
// After each move the rectangle is grabbed without pause until it differs from the grab before
// the move: that move's latency. Prints one line per move, then
//   moves median_ms p95_ms max_ms missed
// (a move is missed when nothing changed within the gap).
// frames: clicks at CLICK and grabs the rectangle without pause for WATCH_MS, noting when it
// changes. Prints the intervals between changes, then
//   changes first_ms last_ms mean_ms median_ms p95_ms max_ms
// of the intervals from the first change to the last (the frames of an animation). SHOT_DIR gets
// the pictures before the click and at its last change (before.ppm, final.ppm).
// Run it on a core the program does not use: the grabs cost the X server, not the program.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at fraction q of the sorted values (nearest rank).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, i ? i - 1 : 0)];
}

struct Watched {
  Display *display = nullptr;
  Window root = 0;
  int x = 0, y = 0, w = 0, h = 0;
  XImage *Grab() const { return XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap); }
  uint64_t GrabHash() const {
    XImage *image = Grab();
    if (!image) return 0;
    uint64_t hash = Hash(image);
    XDestroyImage(image);
    return hash;
  }
  void Move(int px, int py) const {
    XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
    XFlush(display);
  }
  void Button(bool press) const {
    XTestFakeButtonEvent(display, 1, press ? True : False, CurrentTime);
    XFlush(display);
  }
};

int Pan(const Watched &s, int fx, int fy, int dx, int dy, int steps, int gap_ms) {
  s.Move(fx, fy);
  XSync(s.display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Button(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Past the drag threshold, so every timed move pans.
  int px = fx, py = fy;
  for (int i = 0; i < 3; ++i) {
    px += dx >= 0 ? 3 : -3;
    s.Move(px, py);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < steps; ++i) {
    const int sign = i < steps / 2 ? 1 : -1;
    const uint64_t before = s.GrabHash();
    px += sign * dx, py += sign * dy;
    const Clock::time_point start = Clock::now();
    s.Move(px, py);
    double latency = -1;
    while (Ms(Clock::now() - start) < gap_ms) {
      if (s.GrabHash() != before) {
        latency = Ms(Clock::now() - start);
        break;
      }
    }
    if (latency < 0) ++missed;
    else latencies.push_back(latency);
    std::printf("move %d: %.2f ms\n", i, latency);
    const double spent = Ms(Clock::now() - start);
    if (spent < gap_ms) std::this_thread::sleep_for(std::chrono::microseconds(int64_t((gap_ms - spent) * 1000)));
  }
  s.Button(false);
  std::printf("%zu %.2f %.2f %.2f %d\n", latencies.size(), Quantile(latencies, 0.5), Quantile(latencies, 0.95),
              Quantile(latencies, 1.0), missed);
  return 0;
}

int Frames(const Watched &s, int cx, int cy, int watch_ms, const std::string &shots) {
  s.Move(cx, cy);
  XSync(s.display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XImage *last = s.Grab();
  if (!last) return 1;
  if (!shots.empty()) screen_grab::WritePpm(last, (shots + "/before.ppm").c_str());
  uint64_t last_hash = Hash(last);
  s.Button(true);
  s.Button(false);
  const Clock::time_point start = Clock::now();
  std::vector<double> changes;
  while (Ms(Clock::now() - start) < watch_ms) {
    XImage *now = s.Grab();
    if (!now) return 1;
    const uint64_t hash = Hash(now);
    if (hash != last_hash) {
      changes.push_back(Ms(Clock::now() - start));
      last_hash = hash;
      XDestroyImage(last);
      last = now;
    } else {
      XDestroyImage(now);
    }
  }
  if (!shots.empty()) screen_grab::WritePpm(last, (shots + "/final.ppm").c_str());
  XDestroyImage(last);
  std::vector<double> intervals;
  for (size_t i = 1; i < changes.size(); ++i) intervals.push_back(changes[i] - changes[i - 1]);
  for (double v : intervals) std::printf("interval %.2f ms\n", v);
  double mean = 0;
  for (double v : intervals) mean += v;
  if (!intervals.empty()) mean /= static_cast<double>(intervals.size());
  std::printf("%zu %.1f %.1f %.2f %.2f %.2f %.2f\n", changes.size(), changes.empty() ? 0 : changes.front(),
              changes.empty() ? 0 : changes.back(), mean, Quantile(intervals, 0.5), Quantile(intervals, 0.95),
              Quantile(intervals, 1.0));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool pan = argc >= 11 && std::strcmp(argv[1], "pan") == 0;
  const bool frames = argc >= 9 && std::strcmp(argv[1], "frames") == 0;
  if (!pan && !frames) {
    std::fprintf(stderr,
                 "usage: pan_watch pan X Y W H FROM_X FROM_Y DX DY STEPS [GAP_MS]\n"
                 "       pan_watch frames X Y W H CLICK_X CLICK_Y WATCH_MS [SHOT_DIR]\n");
    return 2;
  }
  Watched s;
  s.display = XOpenDisplay(nullptr);
  if (!s.display) return std::fprintf(stderr, "pan_watch: no display\n"), 1;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(s.display, &event_base, &error_base, &major, &minor))
    return std::fprintf(stderr, "pan_watch: no XTEST\n"), 1;
  s.root = DefaultRootWindow(s.display);
  s.x = std::atoi(argv[2]), s.y = std::atoi(argv[3]), s.w = std::atoi(argv[4]), s.h = std::atoi(argv[5]);
  int rc;
  if (pan) {
    rc = Pan(s, std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10]),
             argc > 11 ? std::max(10, std::atoi(argv[11])) : 60);
  } else {
    rc = Frames(s, std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]), argc > 9 ? argv[9] : "");
  }
  XCloseDisplay(s.display);
  return rc;
}
