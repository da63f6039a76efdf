// The skin engine's retouching steps (blemish removal included), each alone, on the 12-megapixel photo in YUYV: the test
// portrait scaled 6.25 times, so one large face (about 1150 x 1290 px) with its labelled points
// scaled alike. The skin mask is detected once before timing. Rates are megapixels of the whole
// photo per second; BM_Copy copies the same bytes for comparison. The engine works in the
// program's 52,428,800-byte pool.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "facedata.h"
#include "visora.h"
#include "vs31_img.h"

namespace {

namespace fd = lumetta::facedata;

// A non-empty error means the photo or its label could not be read. The other fields are then not
// fit for use, so callers test error first.
struct Setup {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;
  QVS_Rect rect{};
  fd::EnginePoints95 points{};
  std::string error;
};

const Setup &Photo() {
  // Built on the first call and shared by later ones, so decoding and conversion stay out of the
  // timed loops. A failed read is kept too and not tried again.
  static const Setup setup = [] {
    Setup s;
    const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kBgr, true);
    if (!p.error.empty()) {
      s.error = p.error;
      return s;
    }
    fd::PhotoLabel label;
    if (!fd::ReadPhotoLabel(std::string(LUMETTA_SOURCE_DIR) + "/tests/data/grace_hopper.json", &label, &s.error))
      return s;
    s.width = p.width, s.height = p.height;
    s.yuyv.resize(size_t(2) * s.width * s.height);
    VS31Img src{s.width, s.height, VS31_FMT_BGR, p.pitch, const_cast<uint8_t *>(p.pixels.data()), {}, {}};
    VS31Img dst{s.width, s.height, VS31_FMT_YUYV, 2 * s.width, s.yuyv.data(), {}, {}};
    VS31ImgFmtTrans(&src, &dst);
    // The label is in the portrait's own pixels: 3200 / 512 gives 6.25, and a box edge at 169.31
    // becomes 1058.19, cut to 1058.
    const double k = double(s.width) / label.width;
    const fd::FaceLabel &f = label.faces[0];
    s.rect = {int32_t(k * f.box[0]), int32_t(k * f.box[1]), int32_t(k * f.box[2]), int32_t(k * f.box[3])};
    // Scaled before the conversion, so fractions of a label pixel are enlarged rather than lost
    // first.
    fd::Points95 scaled = f.points;
    for (auto &q : scaled) q.x *= k, q.y *= k;
    s.points = fd::ToEnginePoints(scaled);
    return s;
  }();
  return setup;
}

// The values travel as benchmark arguments and are cast back in BM_Step, so their order decides
// the step number in the reported names.
enum Step { kComplexion, kFoundation, kShine, kEyes, kPouch, kTeeth, kBlemish };

// Works in place, with img as both source and destination. Complexion and foundation share one
// engine call, and zeroing the other level leaves one effect to measure. The setters are timed
// with the step; shine and blemish set no level.
int32_t Run(QVS_Handle h, Step step, QVS_Image *img) {
  switch (step) {
    case kComplexion: QVS_SetSkinComplexionLevel(h, 100, 0); return QVS_SkinComplexion(h, img, img);
    case kFoundation: QVS_SetSkinComplexionLevel(h, 0, 100); return QVS_SkinComplexion(h, img, img);
    case kShine: return QVS_Antishine(h, img, img);
    case kEyes: QVS_SetEyeBrightLevel(h, 100); return QVS_Eye_Brightening(h, img, img);
    case kPouch: QVS_SetDepouchLevel(h, 100); return QVS_DePouch(h, img, img, 0, 0);
    case kTeeth: QVS_SetTeethWhiteningLevel(h, 100); return QVS_Teeth_Whitening(h, img, img);
    case kBlemish: return QVS_Deblemish(h, img, img, 0, 0);
  }
  return -1;
}

void BM_Step(benchmark::State &state) {
  const Setup &s = Photo();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  // Backs the pool, so it has to outlive the handle.
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QVS_Handle h = nullptr;
  if (QVS_Init(pool, 0, &h) != 0) return state.SkipWithError("init");
  std::vector<uint8_t> work = s.yuyv;
  QVS_Image img{};
  img.width = s.width, img.height = s.height, img.format = QVS_FMT_YUYV, img.pitch = 2 * s.width, img.data = work.data();
  const int32_t angle = 0;
  const QVS_PointList list{s.points.data(), 95};
  const QVS_Faces faces{&s.rect, &angle, &list, 1, 0};
  // Detection runs only once the faces are set. Its mask serves all iterations, which fits because
  // each one starts from the same pixels.
  if (QVS_ResetFacesInImage(h, &img, &faces) != 0 || QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr) != 0)
    return state.SkipWithError("set-up");
  const Step step = Step(state.range(0));
  for (auto _ : state) {
    // The previous step overwrote work; without this restore, later iterations would retouch an
    // already retouched photo.
    state.PauseTiming();
    std::memcpy(work.data(), s.yuyv.data(), work.size());
    state.ResumeTiming();
    if (Run(h, step, &img) != 0) return state.SkipWithError("step failed");
    benchmark::ClobberMemory();
  }
  bench::SetMpxRate(state, s.width, s.height);
  QVS_UnInit(h);
}
// Wall-clock time also covers work done on other threads, which the main thread's CPU time would
// miss.
BENCHMARK(BM_Step)
    ->ArgName("step")
    ->Arg(kComplexion)
    ->Arg(kFoundation)
    ->Arg(kShine)
    ->Arg(kEyes)
    ->Arg(kPouch)
    ->Arg(kTeeth)
    ->Arg(kBlemish)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Copy(benchmark::State &state) {
  const Setup &s = Photo();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::vector<uint8_t> work(s.yuyv.size());
  for (auto _ : state) {
    std::memcpy(work.data(), s.yuyv.data(), work.size());
    benchmark::ClobberMemory();
  }
  bench::SetMpxRate(state, s.width, s.height);
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
