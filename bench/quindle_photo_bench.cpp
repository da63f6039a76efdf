// The photo viewer over a 6000 x 4000 (24-megapixel) layer in a 2560 x 1440 view, off-screen:
// the time to a fully textured view after SetScale(1.0) from fit-in (the layer locked block by
// block for about 66 blocks of 252 pixels, each uploaded), and one pan step of a block column
// (the pass with its new locks and uploads, not the draw). The layer fills each locked rectangle
// with a gradient, as a decoded cache would copy its pixels. Needs an X server (xvfb-run); with
// Mesa's llvmpipe: LIBGL_ALWAYS_SOFTWARE=1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "photo_layer_util.h"
#include "quindle/Application.h"
#include "quindle/MultiBlock.h"
#include "quindle/PhotoViewer.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

constexpr int kW = 2560, kH = 1440;
const SIZE kPhoto{6000, 4000};

class Provider final : public IVIProvider {
 public:
  explicit Provider(IVILayer *layer) : layer_(layer) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int64_t GetImageSize() override { return PackSize(kPhoto); }
  IVILayer *RetainLayer(IVIViewer *) override {
    layer_->AddRef();
    return layer_;
  }

 private:
  IVILayer *layer_;
};

// The application, an off-screen window of 2560 x 1440 and the viewer filling it.
struct Scene {
  Scene() : provider(&layer) {
    app = CreateApplication();
    window = new Window(0, 0, kW, kH);
    app->AddWindow(window);
    viewer = new PhotoViewer();
    viewer->SetWidth(kW);
    viewer->SetHeight(kH);
    window->SetRoot(viewer, 1);
    viewer->Release();
    IVIViewer *v = viewer->RetainIVIViewer();
    v->SetIVIProvider(&provider);
    v->Release();
    Settle();
    ok = app->GetRenderThread().HasContext();
  }
  void Settle() {
    for (int i = 0; i < 50; ++i) {
      app->DriveLayout();
      bool busy = false;
      for (int q = 0; q < QuiLayout::kQueueCount; ++q)
        if (q != QuiLayout::kRender && q != QuiLayout::kPresent) busy = busy || app->GetLayout().GetQueueLength(q);
      if (!busy) return;
    }
  }
  size_t Textured() {
    PVMultiBlockMgr *mgr = viewer->GetMultiBlockMgr();
    size_t n = 0;
    for (const auto &[index, shape] : mgr->GetTextured()) n += shape.texture != nullptr;
    mgr->Release();
    return n;
  }
  quindle_test::GradientLayer layer{kPhoto, 1, 8};
  Provider provider;
  Application *app = nullptr;
  Window *window = nullptr;
  PhotoViewer *viewer = nullptr;
  bool ok = false;
};

Scene &TheScene() {
  static Scene scene;
  return scene;
}

void BM_TexturedViewAfterScaleOne(benchmark::State &state) {
  Scene &s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no GL context (run under xvfb-run)");
    return;
  }
  size_t textured = 0;
  uint64_t locks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.layer.level = 8;
    s.viewer->SetFitIn();
    s.Settle();
    uint64_t before = s.layer.locks;
    state.ResumeTiming();
    s.layer.level = 1;
    s.viewer->SetScale(1.0);
    s.Settle();
    state.PauseTiming();
    textured = s.Textured();
    locks = s.layer.locks - before;
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(textured);
  state.counters["locks"] = static_cast<double>(locks);
}
BENCHMARK(BM_TexturedViewAfterScaleOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanOneBlockColumn(benchmark::State &state) {
  Scene &s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no GL context (run under xvfb-run)");
    return;
  }
  s.layer.level = 1;
  s.viewer->SetScale(1.0);
  DPOINT offset{0, 0};
  s.viewer->SetOffset(&offset);
  s.Settle();
  double step = 252;
  uint64_t locks0 = s.layer.locks;
  int64_t steps = 0;
  for (auto _ : state) {
    offset.x += step;
    if (offset.x > 1400 || offset.x < -1400) step = -step, offset.x += 2 * step;
    s.viewer->SetOffset(&offset);
    s.Settle();
    ++steps;
  }
  state.counters["locks_per_step"] = steps ? double(s.layer.locks - locks0) / double(steps) : 0;
  state.counters["blocks"] = static_cast<double>(s.Textured());
}
BENCHMARK(BM_PanOneBlockColumn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
