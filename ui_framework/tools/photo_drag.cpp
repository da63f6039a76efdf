// The markup viewer with a photo viewer over a program layer: hands the element named PV_Drag a
// provider with a 4000 x 3000 gradient layer at scale 0.5, then prints, whenever it changes,
// where the photo centre (2000, 1500) lies in the view ("centre X Y"), so a script can drag with
// xdotool and check how far the picture moved. Every option is the viewer's.
//
//   photo_drag VIEWER-OPTIONS... LAYOUT
#include <glib.h>

#include <cmath>
#include <cstdio>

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

struct Watch {
  PhotoViewer *viewer = nullptr;  // one reference
  double x = NAN, y = NAN;
};

gboolean Report(gpointer data) {
  auto *w = static_cast<Watch *>(data);
  DPOINT c{kPhoto.cx / 2.0, kPhoto.cy / 2.0};
  if (w->viewer->PP2MPFloat(&c, 1) && (c.x != w->x || c.y != w->y)) {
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
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (timer) g_source_remove(timer);
    if (watch.viewer) {
      IVIViewer *v = watch.viewer->RetainIVIViewer();
      v->SetIVIProvider(nullptr);
      v->Release();
      watch.viewer->Release();
    }
  };
  return quindle_viewer::RunViewer(argc, argv, hooks);
}
