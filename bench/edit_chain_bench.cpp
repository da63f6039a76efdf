// The whole edit chain on the 12-megapixel photo with one face, by stage: colour conversion in,
// face detection, then the synchronous chain (clean-up with softening, makeup processor with its
// whole-face, feature, makeup-engine and reshaping passes, conversion back) with a preset, against
// a plain copy of the same bytes. Run it on two cores: taskset -c 0,1 bench/edit_chain_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bundle.h"
#include "chain_faces.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "fa_table_writer.h"
#include "media_info.h"
#include "preset_file.h"

namespace {

// Inputs that the benchmarks below share, filled once by Setup. When `error` is set, setup stopped
// early and the members meant for later steps are still null or empty, so each benchmark tests it
// before using them.
struct Fixture {
  CZBAutoPtr<CImageData> image;
  CZBAutoPtr<CYUVImageData> yuv;
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CEditProcessorMgr> mgr;
  std::vector<chain::FoundFace> faces;
  std::string error;
  // Result of the clean-up processor's Init. It is kept apart from `error` because only BM_Chain
  // depends on it; the conversion, detection and copy benchmarks still run when it is false.
  bool cleanup = false;
};

Fixture &Setup() {
  // A function-local static runs this lambda on the first call only. Benchmarks call Setup before
  // their timed loops, so reading the photo and finding faces stays out of the figures.
  static Fixture f = [] {
    Fixture x;
    bundle::SetAppDir(LUMETTA_BENCH_APP_DIR);
    auto photo = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!photo.ok()) {
      x.error = photo.status.message;
      return x;
    }
    if (!chain::ToImageData(photo.value, &x.image)) return x.error = "no image", x;
    x.yuv = new CYUVImageData;
    if (!x.yuv->CreateFromImage(x.image)) return x.error = "no conversion", x;
    // Finding no face is not recorded as an error here; the list just stays empty and BM_Chain
    // checks its size.
    chain::FaceFinder finder;
    finder.Find(x.yuv->GetEngineImage(), &x.faces);
    x.photo = new CMediaInfo("photo_12mp.jpg", kOwnerSample);
    CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet("photo_12mp.jpg", 0);
    for (const auto &found : x.faces) {
      CFaceFeaturePointsParam block;
      // The order matters: the points are first placed from the found face, then the same block is
      // handed to the alignment together with the image.
      chain::PlacePoints(found, fatables::PlacementFace(), &block);
      chain::AlignPoints(x.yuv, bundle::ResourcesDir() + "/config.dat", found, &block);
      CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
      face->SetAllFeaturePoints(&block);
      set->AddFace(face);
    }
    x.photo->SetFaceInfoSet(set);
    x.mgr = new CEditProcessorMgr(nullptr);
    x.mgr->Init(true);
    x.cleanup = x.mgr->GetCleanupProcessor()->Init();
    // The template models from the resource loader's cache, as the program has them.
    static CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader;
    loader->Init(bundle::ResourcesDir(), std::string(LUMETTA_BENCH_DATA) + "/support");
    // The callback keeps this raw pointer for as long as the manager may ask for templates, so the
    // loader has to be static. It is complete before `f` is, and is therefore destroyed after it.
    CLumettaEditResLoader *l = loader.get();
    x.mgr->GetMakeupProcessor()->SetTemplateSource(
        bundle::ResourcesDir(), [l](const std::string &path) { return l->GetMakeupTemplate(path.c_str()); });
    return x;
  }();
  return f;
}

// Turns the summed times into means per run: 90 ms over 3 runs is reported as 30. Zero runs divide
// by 1 instead.
void Report(benchmark::State &state, const EditChainTimes &t, const MakeupStageTimes &m, int64_t runs) {
  const double n = double(runs ? runs : 1);
  state.counters["cleanup_ms"] = t.cleanup / n;
  state.counters["makeup_ms"] = t.makeup / n;
  state.counters["back_ms"] = t.convert / n;
  state.counters["whole_face_ms"] = m.facePasses / n;
  state.counters["features_ms"] = m.featurePasses / n;
  state.counters["makeup_engine_ms"] = m.makeup / n;
  state.counters["reshape_ms"] = m.reshape / n;
}

void BM_Chain(benchmark::State &state, const char *preset, int soften) {
  Fixture &f = Setup();
  if (!f.error.empty() || !f.cleanup) return state.SkipWithError(f.error.empty() ? "no face engine" : f.error.c_str());
  // Any other face count skips the run, so the figures always describe a chain working on a single
  // face.
  if (f.faces.size() != 1) return state.SkipWithError("the photo should give one face");
  CleanupParams cleanup;
  EffectParams effect;
  ResetCleanupParams(&cleanup);
  ResetEffectParams(&effect);
  // Both blocks are reset before the preset is read into them. The softening override has to
  // follow this read, or the preset could replace it.
  ReadEffectParams((bundle::ResourcesDir() + "/" + preset).c_str(), &cleanup, &effect);
  // The clean-up stage's softening (the shipped presets leave it to the slider).
  if (soften > 0) cleanup.EnableCleanup = 1, cleanup.ManualFaceCleanup.Enable = 1, cleanup.ManualFaceCleanup.nIntensity = soften;
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetCleanupParams(&cleanup);
  op->SetEffectParams(&effect);
  EditChainTimes sum;
  MakeupStageTimes msum;
  int64_t runs = 0;
  for (auto _ : state) {
    // A fresh, empty result for each run; letting go of it at the end of the loop body is part of
    // the measured time.
    CZBAutoPtr<CImageData> out;
    EditChainTimes t;
    if (f.mgr->RunProcessors(f.photo, f.yuv, op, &out, &t) != S_OK) return state.SkipWithError("chain failed");
    benchmark::DoNotOptimize(out.get());
    sum.cleanup += t.cleanup, sum.makeup += t.makeup, sum.convert += t.convert;
    // Read right after its own run and added up, so that Report can average these stages over the
    // same runs as the chain times.
    const MakeupStageTimes &m = f.mgr->GetMakeupProcessor()->LastStageTimes();
    msum.facePasses += m.facePasses, msum.featurePasses += m.featurePasses, msum.makeup += m.makeup;
    msum.reshape += m.reshape;
    ++runs;
  }
  Report(state, sum, msum, runs);
  // Items are pixels, so the rate reads as pixels per second: 10 runs on a 4000 x 3000 image count
  // as 120,000,000.
  state.SetItemsProcessed(state.iterations() * int64_t(f.yuv->GetYUVImage().width) * f.yuv->GetYUVImage().height);
}
// The first two entries differ only in softening, 40 against 0, so their gap is its cost.
// Wall-clock time is used because the default CPU time covers the main thread alone and would miss
// work done on others.
BENCHMARK_CAPTURE(BM_Chain, portrait_soften40, "PresetStyle/06_portrait.txt", 40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Chain, portrait, "PresetStyle/06_portrait.txt", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Chain, warm_bronze, "MakeupStyle/warm_bronze.txt", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Chain, slim, "PresetStyle/05_slim.txt", 0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertIn(benchmark::State &state) {
  Fixture &f = Setup();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    // Built anew in each iteration, so creating and releasing the image object is timed along with
    // the conversion.
    CZBAutoPtr<CYUVImageData> y = new CYUVImageData;
    benchmark::DoNotOptimize(y->CreateFromImage(f.image));
  }
}
BENCHMARK(BM_ConvertIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Detect(benchmark::State &state) {
  Fixture &f = Setup();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // Constructed outside the loop, which leaves only the search itself in the timing.
  chain::FaceFinder finder;
  std::vector<chain::FoundFace> faces;
  for (auto _ : state) benchmark::DoNotOptimize(finder.Find(f.yuv->GetEngineImage(), &faces));
  state.counters["faces"] = double(faces.size());
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion back keeping the photo's own pixels where the edit left them: an edit that left
// every pair alone (each row whole, arg 0) and one that changed a pair in every row (each row pair
// by pair, arg 1).
void BM_KeepUnchangedPixels(benchmark::State &state) {
  Fixture &f = Setup();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // The edit below changes bytes, so it works on a copy; `f.yuv` is shared with the other
  // benchmarks.
  CZBAutoPtr<CYUVImageData> edited = new CYUVImageData;
  if (!edited->CopyFrom(&f.yuv->GetYUVImage())) return state.SkipWithError("no memory");
  const RetouchImage &y = edited->GetYUVImage();
  // A YUYV pair takes 4 bytes, and the XOR always alters the first byte of one pair in each row.
  // The pair moves right by one per row and wraps: at width 4000, row 1 changes byte 4 and row
  // 2000 is back at byte 0.
  if (state.range(0) == 1)
    for (int32_t row = 0; row < y.height; ++row) y.plane[0][row * y.pitch[0] + 4 * (row % (y.width / 2))] ^= 0x10;
  // Converted after the edit, so that it matches `edited`, and only once, untimed; every iteration
  // is given this same image.
  CZBAutoPtr<CImageData> converted;
  if (!ToBottomUpDib(edited, &converted)) return state.SkipWithError("no memory");
  for (auto _ : state) {
    if (!KeepUnchangedPixels(f.image, edited, converted)) return state.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KeepUnchangedPixels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: one plain copy of the YUYV bytes.
void BM_MemoryCopy(benchmark::State &state) {
  Fixture &f = Setup();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const RetouchImage &r = f.yuv->GetYUVImage();
  // Pitch times height takes in any row padding. The cast comes first so that the product is
  // computed as size_t.
  const size_t bytes = size_t(r.pitch[0]) * r.height;
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), r.plane[0], bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
