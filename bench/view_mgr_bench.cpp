// Edit latency of the edit view after a side-panel change, on the 12- and 24-megapixel
// benchmark photos with their detected faces: the change to the submission (records copied and
// the task queued), the engine (the synchronous run of the task), the edit-done to the first
// frame that draws the new tiles (the view manager takes the result, one frame off-screen through
// Mesa), and the waiting overlay's time on screen (submission, engine and edit-done together).
// A burst of 20 changes leaves one task to run. Anchor: a copy of the result's bytes. Needs an X
// server (xvfb-run), the photos (target bench_photos) and the clean-up library.
//   xvfb-run -a taskset -c 0,1 bench/view_mgr_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "bundle.h"
#include "chain_faces.h"
#include "fa_table_writer.h"
// clang-format off
#include "face_strip_panel.h"
#include "ViewMgr.h"
#include "ViewerElements.h"
#include "edit_processor_mgr.h"
#include "face_info.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"
// clang-format on

using namespace PubQuindle;

namespace {

// Serves the view manager and the edit processor from one object, so both see the same photo and
// the same two parameter records. An edit the view submits goes straight to the processor, which
// asks this object for the photo. The overrides with empty bodies cover requests that play no part
// in the timings.
struct BenchEnv : IViewMgrEnv, IEditPhotoSource {
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CEditProcessorMgr> mgr;
  CleanupParams cleanup{};
  EffectParams effect{};
  std::map<std::string, int32_t> settings{{"SelectStyle_FIRSTLOAD", 0}};
  // IEditPhotoSource
  bool GetCurrentMediaInfo(CMediaInfo **out) override {
    if (!photo) return false;
    // The caller receives a reference of its own and has to release it, unlike with
    // GetCurrentPhoto, which lends the pointer.
    photo->AddRef();
    *out = photo;
    return true;
  }
  bool GetCurrentFace(CMediaInfo **out, CFaceInfo **face, int32_t *index) override {
    // The set comes with a reference that is dropped below once the face and index are read. *out
    // is written only when there is a current face, so a caller that gets false has no photo to
    // release.
    CFaceInfoSet *set = nullptr;
    if (!photo || !photo->GetFaceInfoSet(&set) || !set) return false;
    const bool ok = set->GetCurrentFace(face);
    if (index) *index = set->GetCurrentIndex();
    set->Release();
    if (ok) GetCurrentMediaInfo(out);
    return ok;
  }
  // IViewMgrEnv
  bool HasPhotoSet() override { return true; }
  CMediaInfo *GetCurrentPhoto() override { return photo; }
  CMediaInfo *GetPhotoAt(int32_t i) override { return i == 0 ? photo.operator->() : nullptr; }
  int32_t GetCurrentIndex() override { return 0; }
  bool FileExists(const std::string &) override { return true; }
  void GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup;
    *e = &effect;
  }
  // Needs mgr, so Scene::Build creates the processor before the view, whose Show already submits
  // an edit.
  bool SubmitEdit(const CleanupParams *c, const EffectParams *e) override {
    return mgr->SubmitOperation(false, kEditNormal, c, e, false);
  }
  std::string Text(const char *id) override { return id; }
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    // The first argument, the group a setting belongs to, is ignored: two groups using the same
    // key share one value. SelectStyle_FIRSTLOAD is present from the start, so it reads as 0
    // whatever fallback is passed.
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override { settings[key] = value; }
  void ShowGuide(int32_t, int32_t) override {}
  void OpenPhotoWarning() override {}
  void TrackAction(uint32_t, uint8_t) override {}
  void QueueDetection(int32_t) override {}
  void RefreshCurrentBinItem() override {}
  void SetResImageStatus(int32_t) override {}
  void RequestWindowChangeByTag(int32_t) override {}
};

// One photo taken through the whole set-up: read, faces found, processor created, window and view
// built. The processor and the view both keep the address of env, so a Scene must stay where it
// was built.
struct Scene {
  explicit Scene(const char *file) { error = Build(file); }
  // Returns an empty string on success and otherwise the reason for stopping. Each early return
  // leaves ok false, and the members built so far remain in place.
  std::string Build(const char *file) {
    bundle::SetAppDir(LUMETTA_BENCH_APP_DIR);
    if (!quindle_harness::SharedXServer().ok()) return "no X server";
    auto read = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/" + file);
    if (!read.ok()) return read.status.message;
    CZBAutoPtr<CImageData> image;
    if (!chain::ToImageData(read.value, &image)) return "no image";
    CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
    if (!yuv->CreateFromImage(image)) return "no conversion";
    std::vector<chain::FoundFace> faces;
    chain::FaceFinder finder;
    finder.Find(yuv->GetEngineImage(), &faces);
    if (faces.empty()) return "no face found";
    env.photo = new CMediaInfo(file, kOwnerSample);
    env.photo->SetImage(image);
    env.photo->SetImageStatus(kImageStateLoaded);
    ZBImageSize size{0, 0};
    image->GetSize(&size);
    MediaPhotoInfo info;
    info.frameWidth = static_cast<int32_t>(size.width), info.frameHeight = static_cast<int32_t>(size.height);
    env.photo->SetPhotoInfo(&info);
    CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet(file, 0);
    // Each found face gets its own point block, filled by PlacePoints first because AlignPoints
    // then works on that same block. The photo is marked as having its faces ready only after the
    // complete set is attached.
    for (const auto &found : faces) {
      CFaceFeaturePointsParam block;
      chain::PlacePoints(found, fatables::PlacementFace(), &block);
      chain::AlignPoints(yuv, bundle::ResourcesDir() + "/config.dat", found, &block);
      CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
      face->SetAllFeaturePoints(&block);
      set->AddFace(face);
    }
    env.photo->SetFaceInfoSet(set);
    env.photo->SetDetectStatus(kDetectStateFacesReady);
    env.mgr = new CEditProcessorMgr(&env);
    env.mgr->Init(true);
    // Stops here without an engine, so that no benchmark reports the time of an edit that did
    // nothing.
    if (!env.mgr->GetCleanupProcessor()->HasEngine()) return "no clean-up library";
    env.cleanup.EnableCleanup = 1;
    env.cleanup.ManualFaceCleanup = {1, 60};
    stage = std::make_unique<quindle_harness::Stage>(1280, 836);
    Resources *dict = nullptr;
    const std::string skin = std::string(LUMETTA_RESOURCES) + "/UI/Skin/Default/Skin-Resource.xml";
    // A skin that fails to load is tolerated, while a missing layout below ends the set-up. The
    // dictionary is appended after those already merged, and before the layout is loaded, so its
    // resources are there when the elements are created.
    if (stage->app->LoadAbsResource(skin.c_str(), &dict) && dict) {
      Resources *merged = stage->app->RetainResource();
      merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
      merged->Release();
      dict->Release();
    }
    Element *tree = nullptr;
    const std::string part = std::string(LUMETTA_RESOURCES) + "/UI/LE_ViewerPart.xml";
    if (!stage->app->LoadUIByAbsolutePath(part.c_str(), &tree, nullptr) || !tree) return "no layout";
    stage->SetRoot(tree);
    tree->Release();
    CZBAutoPtr<Element> grid = FindElementAs<Element>(stage->Root(), "TMG_lumetta");
    view = new CViewMgr(&env, stage->app, stage->Root(), std::string(LUMETTA_RESOURCES) + "/UI",
                        std::make_unique<CFaceStripPanel>(grid));
    view->Init();
    view->Show(true, 0);  // submits the first edit
    // Drops the edit that Show queued, so the first benchmark starts from an empty queue.
    env.mgr->ClearTasks();
    stage->Draw();
    // Only the second frame decides whether the scene is usable; the first one's result is
    // ignored.
    ok = !stage->Draw().empty();
    return ok ? "" : "no frame (run under xvfb-run)";
  }
  // A change of the softening strength: the records the panel holds and the next submission.
  bool Change(int32_t strength) {
    // Written into the shared record, so the strength outlives the benchmark that set it, and
    // later Task() calls for this photo pick it up.
    env.cleanup.ManualFaceCleanup.nIntensity = strength;
    return env.SubmitEdit(&env.cleanup, &env.effect);
  }
  // The queued task, taken out as the edit thread would.
  CZBAutoPtr<CPhotoEditTask> Task() {
    // Builds a new task from the current records and leaves the queue alone, which is why callers
    // clear the queue themselves.
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetType(kEditNormal);
    op->SetCleanupParams(&env.cleanup);
    op->SetEffectParams(&env.effect);
    return CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(env.photo, kEditNormal, op, false, false));
  }
  // Declared first so that it is destroyed last: the view goes, then the stage, and only then the
  // env that the view points to.
  BenchEnv env;
  std::unique_ptr<quindle_harness::Stage> stage;
  CZBAutoPtr<CViewMgr> view;
  std::string error;
  bool ok = false;
};

// Builds a scene at its first use and keeps it until exit, so loading and face finding happen once
// per photo. A failed scene is kept too and is not retried. The unique_ptr keeps its address
// fixed. Any value other than 24 selects the 12-megapixel photo.
Scene &TheScene(int mp) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  auto &s = scenes[mp];
  if (!s) s = std::make_unique<Scene>(mp == 24 ? "photo_24mp.jpg" : "photo_12mp.jpg");
  return *s;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Ready(benchmark::State &state, Scene &s) {
  // The fallback text covers a failed read whose status carries no message. The caller must return
  // on false, before touching the view or the processor.
  if (!s.ok) state.SkipWithError(s.error.empty() ? "no frame (run under xvfb-run)" : s.error.c_str());
  return s.ok;
}

void BM_ChangeToSubmit(benchmark::State &state) {
  Scene &s = TheScene(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  int32_t strength = 10;
  for (auto _ : state) {
    // Steps through 1 to 90 and wraps: 10 gives 11, 89 gives 90, and 90 gives 1. No two
    // submissions in a row carry the same strength.
    benchmark::DoNotOptimize(s.Change(strength = strength % 90 + 1));
    state.PauseTiming();
    // Emptied off the clock, so each timed submission meets an empty queue.
    s.env.mgr->ClearTasks();
    state.ResumeTiming();
  }
}

void BM_Engine(benchmark::State &state) {
  Scene &s = TheScene(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  for (auto _ : state) {
    state.PauseTiming();
    // Building the task is left out of the time. It carries the strength last set on this scene,
    // so a filtered run can time another strength than a full run.
    CZBAutoPtr<CPhotoEditTask> task = s.Task();
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.env.mgr->ProcessTask(task));
  }
}

void BM_EditDoneToFirstFrame(benchmark::State &state) {
  Scene &s = TheScene(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  CZBAutoPtr<CPhotoEditTask> task = s.Task();
  // One engine run outside the loop supplies the pixels that every iteration copies.
  s.env.mgr->ProcessTask(task);
  // Holds its own reference to the first result, because the loop replaces the photo's result
  // image and still reads from this one.
  CZBAutoPtr<CImageData> result;
  s.env.photo->GetResultImage(&result);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh result image each time, so the viewer swaps in new tiles.
    const ZBImageRecord *r = result->GetImageRecord();
    CZBAutoPtr<CImageData> copy = new CImageData;
    int32_t scale = 1;
    copy->SetImage(r->format, r->data, r->size, r->width, r->height, r->bits_per_pixel, &scale);
    // The image and its loaded status must both be in place before OnEditDone, which is where the
    // view takes the result.
    s.env.photo->SetResultImage(copy);
    s.env.photo->SetResultImageStatus(kImageStateLoaded);
    state.ResumeTiming();
    s.view->OnEditDone(kEditDoneEvent, true, task);
    benchmark::DoNotOptimize(s.stage->Draw());
  }
}

// Submission, engine and edit-done with its frame: the overlay is up from the change to the
// frame that hides it.
void BM_OverlayOnScreen(benchmark::State &state) {
  Scene &s = TheScene(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  int32_t strength = 30;
  double shown = 0;
  int64_t hidden = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.Change(strength = strength % 90 + 1);
    s.view->ShowWaiting(true, "IDS_PROCESSING");
    // The queued copy is discarded because the task run below is built by Task(), from the same
    // records.
    s.env.mgr->ClearTasks();
    CZBAutoPtr<CPhotoEditTask> task = s.Task();
    s.env.mgr->ProcessTask(task);
    s.view->OnEditDone(kEditDoneEvent, true, task);
    s.stage->Draw();
    shown += Ms(std::chrono::steady_clock::now() - t0);
    // Adds 1 when the overlay is no longer visible after the frame, so hidden_after reads 1.0 if
    // it was hidden every time, and about 0.67 if it stayed up once in three iterations.
    hidden += !s.view->GetElement(CViewMgr::kNpWaiting)->GetVisible();
  }
  state.counters["overlay_ms"] = shown / double(state.iterations());
  state.counters["hidden_after"] = double(hidden) / double(state.iterations());
}

// 20 changes before the thread takes one: one task is left, the newest.
void BM_BurstOf20(benchmark::State &state) {
  Scene &s = TheScene(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  size_t left = 0;
  for (auto _ : state) {
    // Strengths 4, 8 and so on up to 80, each different from the one before, with no clearing in
    // between.
    for (int32_t i = 1; i <= 20; ++i) s.Change(i * 4);
    left = s.env.mgr->GetQueuedTaskCountForTesting();
    state.PauseTiming();
    s.env.mgr->ClearTasks();
    state.ResumeTiming();
  }
  // The count from the last iteration, not an average.
  state.counters["tasks_left"] = double(left);
}

void BM_AnchorCopyResult(benchmark::State &state) {
  Scene &s = TheScene(static_cast<int>(state.range(0)));
  if (!Ready(state, s)) return;
  CImageData *image = nullptr;
  // Copies the loaded photo's own pixels, so no engine run is needed first. The reference taken
  // here is held until the loop has finished reading.
  s.env.photo->GetImage(&image);
  const ZBImageRecord *r = image->GetImageRecord();
  std::vector<uint8_t> out(r->size);
  for (auto _ : state) {
    std::memcpy(out.data(), r->data, r->size);
    benchmark::ClobberMemory();
  }
  image->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r->size));
}

BENCHMARK(BM_ChangeToSubmit)->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);
// A fixed count replaces the library's own search for a suitable number of iterations, which would
// repeat these long runs many more times.
BENCHMARK(BM_Engine)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditDoneToFirstFrame)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OverlayOnScreen)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BurstOf20)->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorCopyResult)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

// Scenes are built inside the benchmarks, so listing them loads no photo and a filter loads only
// the photos it needs.
BENCHMARK_MAIN();
