// The markup viewer as a small library: a markup layout (with resource dictionaries) in a real
// GTK window, with screenshots compared against references. `quindle_viewer` is its command
// line; test programs call RunViewer with a hook that sees the loaded tree before the first
// frame (to hand an element an ImageThumb, add handlers, or drive controls).
//
//   --root DIR [--size WxH] [--res FILE]... [--shot OUT.png [--compare REF.png [--tolerance N]]]
//   [--log] LAYOUT
//
// With --shot the first drawn frame is written as a PNG and the run ends; with --compare it is
// also compared with a reference PNG (result 1 when a channel differs by more than --tolerance).
// With --log every touch-down, touch-up and wheel event seen by a named element is printed, one
// per line, in the order the handlers run. Files must lie under the root.
#ifndef QUINDLE_TOOLS_VIEWER_H
#define QUINDLE_TOOLS_VIEWER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Element.h"

namespace quindle_viewer {

// What the hook sees: the application, the framework window and the layout's root (already the
// window's root; borrowed). A test program takes its own arguments out before calling RunViewer.
struct ViewerContext {
  PubQuindle::Application *app;
  PubQuindle::Window *window;
  PubQuindle::Element *root;
};

struct ViewerHooks {
  // After the layout is loaded and made the window's root, before the window is shown. A false
  // result ends the run with result 3.
  std::function<bool(const ViewerContext &)> on_loaded;
  // After the GTK loop ends, before the window and the application are torn down.
  std::function<void(const ViewerContext &)> on_closing;
};

// Writes the frame just drawn into `window` (its back buffer, read at the end of a frame) as the
// PNG `out` and, unless `compare` is empty, compares it with that reference. Returns 0 when written
// (and within `tolerance` per channel), 1 when the reference is missing, of another size or
// differs, 3 when the PNG cannot be written; `report` gets a one-line account of the comparison.
int ShootFrame(PubQuindle::Window *window, const std::string &out, const std::string &compare, int tolerance,
               std::string *report);

// Runs the viewer over the command line; returns the process result: 0 fine, 1 the shot
// differs from its reference, 2 bad usage, 3 a file could not be loaded or written, 4 no display.
int RunViewer(int argc, char **argv, const ViewerHooks &hooks = {});
// The same over what a program's own option reader left (`args` starts with the program name).
int RunViewer(std::vector<char *> args, const ViewerHooks &hooks = {});

// The element named `id` below `root` as a T, borrowed (the tree holds it for the run); null when
// there is none or it is of another class.
template <class T>
T *Named(PubQuindle::Element *root, const char *id) {
  PubQuindle::Element *e = nullptr;
  if (!root->FindElement(id, &e) || !e) return nullptr;
  e->Release();
  return dynamic_cast<T *>(e);
}

// Screenshots, for the viewer and the test programs: the window's back buffer as top-down RGB
// rows (empty without a view), PNG files of such frames, and a comparison per channel.
std::vector<uint8_t> ReadFrame(PubQuindle::Window *window, int *w, int *h);
bool WritePng(const std::string &path, int w, int h, const std::vector<uint8_t> &rgb);
bool ReadPng(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgb);
struct FrameDiff {
  int worst = 0;        // largest channel difference
  size_t over = 0;      // channels differing by more than the tolerance
  size_t channels = 0;  // channels compared
};
// Frame a against frame b moved by (dx, dy): a at (x, y) against b at (x - dx, y - dy), wherever
// both lie inside the w x h frames.
FrameDiff CompareFrames(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int tolerance,
                        int dx = 0, int dy = 0);

// The options of the test viewers that shoot a series of frames: --shots PREFIX, --refs
// REF1.png[,REF2.png...] and --shot-tolerance N. Every other argument goes to `rest` (which
// starts with argv[0]); false, with a usage line on standard error, when --shots or --refs is
// missing.
struct ShotOptions {
  // Writes the frame just drawn into `window` as PREFIX-N.png and compares it with the N-th
  // reference (with none past the last): ShootFrame's result and report.
  int ShootNth(PubQuindle::Window *window, size_t n, std::string *report) const;

  std::string prefix;
  std::vector<std::string> refs;
  int tolerance = 0;
};
bool TakeShotOptions(int argc, char **argv, ShotOptions *options, std::vector<char *> *rest);

}  // namespace quindle_viewer

#endif
