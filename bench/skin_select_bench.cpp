// The skin-area window off-screen through Mesa: pointer moves a second and the frame time while
// painting at radius 80 on the 24-megapixel benchmark photo (4526 x 5304, edited on its half-size
// decode), and the time to open the window on that JPEG and on the camera raw file of
// tests/data/README (3522 x 2348): the half-size decode, the mask scaled to it, the layer and the
// overlay built, and the first frame. The mask is at a quarter of the photo's size, as the
// engine's. Anchor: a frame without painting. Needs an X server (xvfb-run) and the photo (target
// bench_photo_24mp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

// clang-format off
#include "SkinSelectDlg.h"
#include "image_file.h"
#include "shot_photo.h"
#include "quindle_harness/Input.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"
// clang-format on

using namespace PubQuindle;

namespace {

constexpr const char *kRawPhoto = "/usr/share/doc/rawtran/IMG_5952.CR2";

struct BenchEnv : IToolWindowEnv {
  CZBAutoPtr<CMediaInfo> photo;
  CleanupParams cleanup{};
  EffectParams effect{};
  CMediaInfo *GetCurrentPhoto() override { return photo; }
  bool GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup, *e = &effect;
    return true;
  }
  bool SubmitEffectOperation(const SpotParams *, const CleanupParams *, const EffectParams *, int32_t) override {
    return false;
  }
  bool HasMainFrame() override { return true; }
  void ResubmitEdit() override {}
  void ShowResultInMainView(CMediaInfo *) override {}
  void CloseWindow() override {}
  std::string Text(const char *id) override { return id; }
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    return std::strcmp(key, "BrushRadius") == 0 ? 80 : fallback;
  }
  void SetUserSetting(const char *, const char *, int32_t) override {}
  int32_t GetAppSetting(const char *, const char *, int32_t fallback) override { return fallback; }
  void TrackAction(uint32_t, int32_t) override {}
  void ShowAlert(const std::string &) override {}
  double BackingScale() override { return 1.0; }
  bool IsSpaceDown() override { return false; }
  void SetSpaceDown(bool) override {}
  bool GetPointerInWindow(double *x, double *y) override {
    *x = pointer.x, *y = pointer.y;
    return true;
  }
  void SetCursor(ViewerCursor) override {}
  void EndNativeEditing() override {}
  CZBAutoPtr<CImageData> MakeThumbnail(const std::string &, int32_t) override { return {}; }
  CZBAutoPtr<CImageData> DecodeHalfSize(const std::string &path) override {
    CImageData *image = nullptr;
    if (LoadRawImageFile(path.c_str(), 2, nullptr, &image, 24) != S_OK || !image) return {};
    CZBAutoPtr<CImageData> held(image);
    image->Release();
    return held;
  }
  DPOINT pointer{-1, -1};
};

CZBAutoPtr<CImageData> QuarterMask(int32_t w, int32_t h) {
  w = (w / 4) & ~1, h /= 4;
  const int64_t pitch = DibPitch(w, 8);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(pitch * h));
  FillDibHeader(dib.data(), w, h, 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) dib[kDibHeaderSize + y * pitch + x] = static_cast<uint8_t>(1 + (x * 7 + y * 3) % 255);
  CZBAutoPtr<CImageData> mask(new CImageData);
  mask->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 8);
  return mask;
}

struct SkinScene {
  explicit SkinScene(const std::string &path, CZBAutoPtr<CImageData> image) {
    if (!quindle_harness::SharedXServer().ok() || !image || !image->GetImageRecord()) return;
    stage = std::make_unique<quindle_harness::Stage>(1140, 702);
    Resources *dict = nullptr;
    const std::string skin = std::string(LUMETTA_RESOURCES) + "/UI/Skin/Default/Skin-Resource.xml";
    if (stage->app->LoadAbsResource(skin.c_str(), &dict) && dict) {
      Resources *merged = stage->app->RetainResource();
      merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
      merged->Release();
      dict->Release();
    }
    env.photo = new CMediaInfo(path.c_str(), 0);
    env.photo->SetImage(image);
    env.photo->SetImageStatus(16);
    env.photo->SetSkinMask(QuarterMask(image->GetImageRecord()->width, image->GetImageRecord()->height));
    env.photo->SetSkinMaskState(16);
    ok = true;
  }
  // Loads the layout and opens the dialog on it, up to its first frame.
  bool Open() {
    if (!stage->LoadFile(std::string(LUMETTA_RESOURCES) + "/UI/LE_SkinSelectDlg.xml")) return false;
    dlg = new CSkinSelectDlg(&env, stage->app, stage->Root(), std::string(LUMETTA_RESOURCES) + "/UI");
    dlg->Init();
    stage->Settle();
    stage->Draw();
    return dlg->GetViewMgr() && dlg->GetViewMgr()->GetOverlay();
  }
  void Close() {
    if (dlg) dlg->Uninit();
    dlg = nullptr;
  }
  ~SkinScene() { Close(); }
  BenchEnv env;
  std::unique_ptr<quindle_harness::Stage> stage;
  CZBAutoPtr<CSkinSelectDlg> dlg;
  bool ok = false;
};

CZBAutoPtr<CImageData> Photo24() { return ReadShotPhoto(std::string(LUMETTA_BENCH_DATA) + "/photo_24mp.jpg"); }

CZBAutoPtr<CImageData> RawPhoto() {
  CImageData *image = nullptr;
  if (LoadRawImageFile(kRawPhoto, 1, nullptr, &image, 24) != S_OK || !image) return {};
  CZBAutoPtr<CImageData> held(image);
  image->Release();
  return held;
}

void OpenBench(benchmark::State &state, const std::string &path, CZBAutoPtr<CImageData> image) {
  SkinScene scene(path, image);
  if (!scene.ok) {
    state.SkipWithError("no X server or no photo");
    return;
  }
  for (auto _ : state) {
    if (!scene.Open()) {
      state.SkipWithError("the window did not open");
      return;
    }
    state.PauseTiming();
    scene.Close();
    state.ResumeTiming();
  }
}

void BM_OpenOn24MegapixelJpeg(benchmark::State &state) {
  OpenBench(state, std::string(LUMETTA_BENCH_DATA) + "/photo_24mp.jpg", Photo24());
}
BENCHMARK(BM_OpenOn24MegapixelJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenOnRawFile(benchmark::State &state) { OpenBench(state, kRawPhoto, RawPhoto()); }
BENCHMARK(BM_OpenOnRawFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// One pointer move of a stroke at radius 80 (brush row, fit in) with the frame it causes; the
// argument 0 draws the frame without painting.
void BM_PaintMoveAndFrame(benchmark::State &state) {
  SkinScene scene(std::string(LUMETTA_BENCH_DATA) + "/photo_24mp.jpg", Photo24());
  if (!scene.ok || !scene.Open()) {
    state.SkipWithError("no X server, no photo or no window");
    return;
  }
  CEditCompareViewer *viewer = scene.dlg->GetViewMgr()->GetViewer();
  OvaRect box{0, 0, 0, 0};
  viewer->GetImageRect(2, &box);
  const bool paint = state.range(0) != 0;
  quindle_harness::Input input(scene.stage->window);
  const DPOINT start{box.left + 40.0, box.top + 40.0};
  scene.env.pointer = start;
  if (paint) {
    scene.dlg->OnSysEvent([] {
      ToolSysEvent e;
      e.type = ToolSysEvent::kLeftMouseDown;
      return e;
    }());
    input.Down(start);
  }
  const double span_x = box.right - box.left - 80.0, span_y = box.bottom - box.top - 80.0;
  int64_t i = 0;
  double frames_ms = 0;
  for (auto _ : state) {
    // Rows across the photo, 6 pixels a move, the next row 40 pixels lower.
    const double along = static_cast<double>(i * 6 % static_cast<int64_t>(span_x));
    const double row = static_cast<double>((i * 6 / static_cast<int64_t>(span_x)) * 40 % static_cast<int64_t>(span_y));
    ++i;
    const DPOINT p{start.x + along, start.y + row};
    const auto t0 = std::chrono::steady_clock::now();
    if (paint) input.Move(p);
    scene.stage->Draw();
    frames_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  if (paint) input.Up(start);
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_ms"] = frames_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PaintMoveAndFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
