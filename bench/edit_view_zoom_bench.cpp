// Frame times of the edit view's compare viewer during a 0.8 s animated zoom from fit to 100 %
// on the 24-megapixel benchmark photo (4526 x 5304), off-screen through Mesa: each frame is one
// tick of the framework's timer at 1/60 s steps of a fake clock, the layout pass with its tile
// locks and uploads, and the draw. Anchors: the same frame without a zoom, and a copy of a
// frame's bytes. Needs an X server (xvfb-run) and the photo (target bench_photo_24mp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <vector>

#include "imageio.h"
// clang-format off
#include "NormalCompareViewer.h"
#include "shot_photo.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"
// clang-format on

using namespace PubQuindle;

namespace {

constexpr int kW = 1280, kH = 836;  // viewer 1280 x 800 and the 36-pixel bar

struct ZoomScene {
  ZoomScene() {
    if (!quindle_harness::SharedXServer().ok()) return;
    image = ReadShotPhoto(std::string(LUMETTA_BENCH_DATA) + "/photo_24mp.jpg");
    if (!image) return;
    stage = std::make_unique<quindle_harness::Stage>(kW, kH);
    Resources *dict = nullptr;
    const std::string skin = std::string(LUMETTA_RESOURCES) + "/UI/Skin/Default/Skin-Resource.xml";
    if (stage->app->LoadAbsResource(skin.c_str(), &dict) && dict) {
      Resources *merged = stage->app->RetainResource();
      merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
      merged->Release();
      dict->Release();
    }
    Grid *host = new Grid();
    stage->SetRoot(host);
    host->Release();
    clock = std::make_unique<quindle_harness::FakeClock>(1000.0);
    viewer = new CNormalCompareViewer(stage->app, host, std::string(LUMETTA_RESOURCES) + "/UI");
    if (!viewer->Init()) return;
    viewer->SetImages(3, image);
    viewer->SetDisplayMode(0);
    stage->Draw();
    ok = !stage->Draw().empty() && viewer->GetReferenceScale() > 0;
  }
  CZBAutoPtr<CImageData> image;
  std::unique_ptr<quindle_harness::Stage> stage;
  std::unique_ptr<quindle_harness::FakeClock> clock;
  CZBAutoPtr<CNormalCompareViewer> viewer;
  bool ok = false;
};

ZoomScene &TheZoomScene() {
  static ZoomScene scene;
  return scene;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_ZoomInFrameTimes(benchmark::State &state) {
  ZoomScene &s = TheZoomScene();
  if (!s.ok) {
    state.SkipWithError("no photo or no GL context (build bench_photo_24mp, run under xvfb-run)");
    return;
  }
  std::vector<double> frames;
  for (auto _ : state) {
    state.PauseTiming();
    s.viewer->ZoomToFitIn(false);
    s.stage->Draw();
    frames.clear();
    state.ResumeTiming();
    s.viewer->ZoomToActualSize(true);
    while (s.viewer->IsAnimating()) {
      const auto t0 = std::chrono::steady_clock::now();
      s.clock->TickBy(1.0 / 60.0);
      s.stage->Draw();
      frames.push_back(Ms(std::chrono::steady_clock::now() - t0));
    }
  }
  std::vector<double> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["mean_ms"] = frames.empty() ? 0 : std::accumulate(frames.begin(), frames.end(), 0.0) / frames.size();
  state.counters["p95_ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
  state.counters["max_ms"] = sorted.empty() ? 0 : sorted.back();
  state.counters["end_scale"] = s.viewer->GetScale();
}
BENCHMARK(BM_ZoomInFrameTimes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: one frame of the fitted photo with nothing changing.
void BM_StillFrame(benchmark::State &state) {
  ZoomScene &s = TheZoomScene();
  if (!s.ok) {
    state.SkipWithError("no photo or no GL context");
    return;
  }
  s.viewer->ZoomToFitIn(false);
  s.stage->Draw();
  for (auto _ : state) benchmark::DoNotOptimize(s.stage->Draw().data());
}
BENCHMARK(BM_StillFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain anchor: copying one frame's RGBA bytes.
void BM_FrameCopy(benchmark::State &state) {
  std::vector<uint8_t> a(static_cast<size_t>(kW) * kH * 4, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_FrameCopy);

}  // namespace
