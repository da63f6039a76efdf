// The markup viewer with a photo viewer over a program layer: hands the element named PV_Drag a
// provider with a 4000 x 3000 gradient layer at scale 0.5, then prints, whenever it changes,
// where the photo centre (2000, 1500) lies in the view ("centre X Y"), so a script can drag with
// xdotool and check how far the picture moved. With --shots it also keeps the first drawn frame
// (PREFIX-before.png) and compares every later frame (the last one is PREFIX-after.png) with it
// moved by as many whole view pixels as the centre moved: "frame moved DX DY: ...". Every other
// option is the viewer's.
//
//   photo_drag [--shots PREFIX [--shot-tolerance N]] VIEWER-OPTIONS... LAYOUT
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "photo_layer_util.h"
#include "quindle/PhotoViewer.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

constexpr SIZE kPhoto{4000, 3000};

class Provider final : public IVIProvider {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int64_t GetImageSize() override { return PackSize(kPhoto); }
  IVILayer *RetainLayer(IVIViewer *) override { return &layer; }
  quindle_test::GradientLayer layer{kPhoto, 1, 1};
};

bool Centre(PhotoViewer *viewer, DPOINT *c) {
  *c = DPOINT{kPhoto.cx / 2.0, kPhoto.cy / 2.0};
  return viewer->PP2MPFloat(c, 1);
}

struct Watch {
  PhotoViewer *viewer = nullptr;  // one reference
  double x = NAN, y = NAN;
};

// The first frame and where the centre lay in it; later frames are compared with it.
class Shots : public Object {
 public:
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    DPOINT c;
    if (!window || !viewer || !Centre(viewer, &c)) return;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = quindle_viewer::ReadFrame(window, &w, &h);
    if (rgb.empty()) return;
    if (before.empty()) {
      before = rgb, bw = w, bh = h, bx = c.x, by = c.y;
      if (!quindle_viewer::WritePng(prefix + "-before.png", w, h, rgb)) result = 3;
      return;
    }
    double dx = c.x - bx, dy = c.y - by;
    if (w != bw || h != bh || dx != std::round(dx) || dy != std::round(dy) || (dx == 0 && dy == 0)) return;
    if (!quindle_viewer::WritePng(prefix + "-after.png", w, h, rgb)) result = 3;
    quindle_viewer::FrameDiff d =
        quindle_viewer::CompareFrames(rgb, before, w, h, tolerance, static_cast<int>(dx), static_cast<int>(dy));
    std::printf("frame moved %.0f %.0f: %s (worst channel difference %d, %zu of %zu channels over %d)\n", dx, dy,
                d.over || !d.channels ? "differs" : "matches", d.worst, d.over, d.channels, tolerance);
    std::fflush(stdout);
  }
  PhotoViewer *viewer = nullptr;  // borrowed from the watch
  std::string prefix;
  int tolerance = 0;
  int result = 0;
  std::vector<uint8_t> before;
  int bw = 0, bh = 0;
  double bx = 0, by = 0;
};

gboolean Report(gpointer data) {
  auto *w = static_cast<Watch *>(data);
  DPOINT c;
  if (Centre(w->viewer, &c) && (c.x != w->x || c.y != w->y)) {
    w->x = c.x, w->y = c.y;
    std::printf("centre %.1f %.1f\n", c.x, c.y);
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char **argv) {
  Provider provider;
  Watch watch;
  guint timer = 0;
  auto *shots = new Shots();
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) shots->prefix = argv[++i];
    else if (a == "--shot-tolerance" && i + 1 < argc) shots->tolerance = std::atoi(argv[++i]);
    else rest.push_back(argv[i]);
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    Element *found = nullptr;
    if (!c.root->FindElement("PV_Drag", &found) || !found) return false;
    watch.viewer = dynamic_cast<PhotoViewer *>(found);
    if (!watch.viewer) {
      found->Release();
      return false;
    }
    IVIViewer *v = watch.viewer->RetainIVIViewer();
    v->SetIVIProvider(&provider);
    v->Release();
    watch.viewer->SetScale(0.5);
    timer = g_timeout_add(50, Report, &watch);
    if (!shots->prefix.empty()) {
      shots->viewer = watch.viewer;
      c.window->AddEventHandler(0x60004, shots, QuiHandler(&Shots::OnFrame));
    }
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (timer) g_source_remove(timer);
    shots->viewer = nullptr;
    if (watch.viewer) {
      IVIViewer *v = watch.viewer->RetainIVIViewer();
      v->SetIVIProvider(nullptr);
      v->Release();
      watch.viewer->Release();
    }
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = shots->result;
  shots->Release();
  return result;
}
