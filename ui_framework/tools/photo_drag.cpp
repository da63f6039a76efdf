// The markup viewer with a photo viewer over a program layer: hands the element named PV_Drag a
// provider with a 4000 x 3000 gradient layer at scale 0.5, then prints, whenever it changes,
// where the photo centre (2000, 1500) lies in the view ("centre X Y"), so a script can drag with
// xdotool and check how far the picture moved. Every option is the viewer's.
//
//   photo_drag VIEWER-OPTIONS... LAYOUT
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "quindle/PhotoViewer.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

constexpr SIZE kPhoto{4000, 3000};

// Stored pixel (x, y) is (x mod 256, y mod 256, 90, 255).
class GradientLayer final : public IVILayer {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetCacheLevel() override { return 1; }
  int64_t GetSize(double) override { return PackSize(kPhoto); }
  long LockRect(LOCKED_RECT *l) override {
    int32_t w = l->rect.right - l->rect.left, h = l->rect.bottom - l->rect.top;
    pixels_.resize(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t *p = &pixels_[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<uint8_t>(l->rect.left + x), p[1] = static_cast<uint8_t>(l->rect.top + y), p[2] = 90, p[3] = 255;
      }
    l->pixels = pixels_.data();
    l->pitch = w * 4;
    l->bits_per_pixel = 32;
    return 0;
  }
  long UnlockRect(LOCKED_RECT *) override { return 0; }
  uint16_t GetOrientation() override { return 1; }

 private:
  std::vector<uint8_t> pixels_;
};

class Provider final : public IVIProvider {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int64_t GetImageSize() override { return PackSize(kPhoto); }
  IVILayer *RetainLayer(IVIViewer *) override { return &layer; }
  GradientLayer layer;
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
