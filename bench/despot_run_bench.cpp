// Spot removal on the 12-megapixel photo, from the click to the new image: the spot run the
// window submits (type 0x10000) when the photo already holds 0, 99 or 499 stored spots, so the
// list after the click has 1, 100 or 500 spots; beside it the same lists rendered whole (a photo
// opened with its stored list, or after an undo below it), and a plain copy of the image's bytes.
// Run it on two cores: taskset -c 0,1 bench/despot_run_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "edit_processor_mgr.h"
#include "media_info.h"
#include "shot_photo.h"
#include "spot_params.h"

namespace {

constexpr int32_t kDespotBenchRun = 0x10000;

struct DespotBenchFixture {
  CZBAutoPtr<CImageData> image;
  CZBAutoPtr<CEditProcessorMgr> mgr;
  SpotParams spots{};  // 500 spots of radius 10 on a grid over the photo
  std::string error;
};

DespotBenchFixture &DespotSetup() {
  static DespotBenchFixture f = [] {
    DespotBenchFixture x;
    x.image = ReadShotPhoto(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!x.image) return x.error = "cannot read photo_12mp.jpg", x;
    ZBImageSize size{0, 0};
    x.image->GetSize(&size);
    // 25 columns by 20 rows, clear of the edges.
    for (int32_t i = 0; i < kMaxSpotCount; ++i) {
      SpotParams::Spot &s = x.spots.spots[i];
      s.x = static_cast<int32_t>(size.width) * (1 + i % 25) / 27 + kSpotColumnOffset;
      s.y = static_cast<int32_t>(size.height) * (1 + i / 25) / 22;
      s.radius = 10;
    }
    x.mgr = new CEditProcessorMgr(nullptr);
    x.mgr->Init(true);
    return x;
  }();
  return f;
}

CZBAutoPtr<CMediaInfo> DespotPhoto(DespotBenchFixture &f, int32_t stored) {
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo("photo_12mp.jpg", kOwnerImported);
  photo->SetImage(f.image);
  photo->SetImageStatus(16);
  photo->SetResultImage(f.image);
  photo->SetResultImageStatus(16);
  ZBImageSize size{0, 0};
  f.image->GetSize(&size);
  MediaPhotoInfo info;
  info.frameWidth = static_cast<int32_t>(size.width);
  info.frameHeight = static_cast<int32_t>(size.height);
  photo->SetPhotoInfo(&info);
  if (stored > 0) {
    SpotParams list = f.spots;
    list.count = stored;
    photo->SetSpotParams(&list);
  }
  return photo;
}

// `stored` spots on the photo, `listed` in the run.
void BM_SpotRun(benchmark::State &state, int32_t stored, int32_t listed) {
  DespotBenchFixture &f = DespotSetup();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  CZBAutoPtr<CMediaInfo> photo = DespotPhoto(f, stored);
  SpotParams list = f.spots;
  list.count = listed;
  CleanupParams cleanup;
  EffectParams effect;
  ResetCleanupParams(&cleanup);
  ResetEffectParams(&effect);
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kDespotBenchRun);
  op->SetCleanupParams(&cleanup);
  op->SetEffectParams(&effect);
  op->SetSpotParams(&list);
  for (auto _ : state) {
    CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(photo, kDespotBenchRun, op, false, false);
    if (f.mgr->ProcessTask(task) < 0 || photo->GetDeSpotStatus() != 16) return state.SkipWithError("spot run failed");
  }
  state.counters["spots_per_s"] = benchmark::Counter(double(listed - stored) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_SpotRun, click_1, 0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpotRun, click_100, 99, 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpotRun, click_500, 499, 500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpotRun, whole_100, 0, 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpotRun, whole_500, 0, 500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: one plain copy of the photo's bytes.
void BM_SpotMemoryCopy(benchmark::State &state) {
  DespotBenchFixture &f = DespotSetup();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const ZBImageRecord *r = f.image->GetImageRecord();
  ZBImageSize size{0, 0};
  f.image->GetSize(&size);
  const size_t bytes = size_t(size.width) * size.height * 3;
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), r->data, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_SpotMemoryCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
