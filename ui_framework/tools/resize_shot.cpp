// The markup viewer across a window resize: the first drawn frame is written as PREFIX-1.png and
// compared with the first reference, then "ready" is printed; the first frame drawn at another
// view size (after the window is resized from outside) is written as PREFIX-2.png and compared
// with the second reference, and the run ends. One "shot N WxH: ..." line per shot. Every other
// option is the viewer's.
//
//   resize_shot --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

class Resize : public Object {
 public:
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || shots >= 2) return;
    const RECT &v = window->GetViewRect();
    if (v.right <= 0 || v.bottom <= 0 || (shots == 1 && v.right == first_w && v.bottom == first_h)) return;
    std::string out = prefix + "-" + std::to_string(shots + 1) + ".png", report;
    int r = quindle_viewer::ShootFrame(window, out, refs[shots], tolerance, &report);
    if (r != 0) result = r;
    ++shots;
    std::printf("shot %d %dx%d: %s\n", shots, static_cast<int>(v.right), static_cast<int>(v.bottom),
                r == 0 ? report.c_str() : r == 3 ? "cannot write" : ("differs; " + report).c_str());
    if (shots == 1) {
      first_w = v.right, first_h = v.bottom;
      std::printf("ready\n");
    }
    std::fflush(stdout);
    if (shots == 2 && gtk_main_level() > 0) gtk_main_quit();
  }
  std::string prefix;
  std::string refs[2];
  int tolerance = 0;
  int shots = 0;
  long first_w = 0, first_h = 0;
  int result = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *resize = new Resize();
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) {
      resize->prefix = argv[++i];
    } else if (a == "--refs" && i + 1 < argc) {
      std::string list = argv[++i];
      size_t comma = list.find(',');
      if (comma != std::string::npos) resize->refs[0] = list.substr(0, comma), resize->refs[1] = list.substr(comma + 1);
    } else if (a == "--shot-tolerance" && i + 1 < argc) {
      resize->tolerance = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (resize->prefix.empty() || resize->refs[0].empty() || resize->refs[1].empty()) {
    std::fprintf(stderr, "usage: %s --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    resize->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [resize](const quindle_viewer::ViewerContext &c) {
    c.window->AddEventHandler(0x60004, resize, QuiHandler(&Resize::OnFrame));
    return true;
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = resize->result;
  if (result == 0 && resize->shots < 2) result = 1;
  resize->Release();
  return result;
}
