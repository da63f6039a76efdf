// Skin kit pyramids on the 12-megapixel photo: load level 0, analysis, synthesis and store per
// level count, in megapixels per second (the "Mpx" rate). The luma plane alone (the planar grey
// image) and the three planes of YUYV, the layout of the face pipeline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imageio.h"
#include "vs31_img.h"
#include "vs31_pyramid.h"

namespace {

struct Photo {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgr;
  std::string error;
};

const Photo &TwelveMegapixels() {
  static const Photo photo = [] {
    Photo p;
    auto r = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!r.ok()) {
      p.error = r.status.message;
      return p;
    }
    p.width = int32_t(r.value.width()), p.height = int32_t(r.value.height());
    p.bgr.resize(size_t(3) * p.width * p.height);
    for (int32_t y = 0; y < p.height; ++y) {
      const uint8_t *s = r.value.row(uint32_t(y));
      uint8_t *d = p.bgr.data() + size_t(3) * p.width * y;
      for (int32_t x = 0; x < p.width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
    }
    return p;
  }();
  return photo;
}

// Arguments: level count, layout (0 grey plane, 1 YUYV with three plane pyramids).
void BM_AnalysisSynthesis(benchmark::State &state) {
  const Photo &p = TwelveMegapixels();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  const int32_t levels = int32_t(state.range(0));
  const uint32_t format = state.range(1) ? VS31_FMT_YUYV : VS31_FMT_GRAY;
  // The heap (null pool): a 12-megapixel pyramid is larger than the engine's pool.
  VS31Img img{};
  if (VS31ImgCreate(nullptr, &img, format, p.width, p.height) != 0) return state.SkipWithError("no memory");
  VS31Img src{p.width, p.height, VS31_FMT_BGR, 3 * p.width, const_cast<uint8_t *>(p.bgr.data()), {}, {}};
  VS31ImgFmtTrans(&src, &img);
  const int32_t b = 8 << (levels - 1);
  const VS31Border border_a{b, b, b, b}, border_b{4, 4, 4, 4};
  VS31ImgPyramid ip{};
  if (VS31IPB_Create(nullptr, &ip, format, p.width, p.height, nullptr, &border_a, &border_b, levels,
                     state.range(1) ? levels - 1 : 0, 1) != 0)
    return state.SkipWithError("no memory");
  for (auto _ : state) {
    VS31IPB_UpdateBlock(&ip, &img, 1);
    VS31IPB_Analysis(nullptr, &ip);
    for (int32_t k = 0; k < ip.count; ++k) VS31PB_Synthesis(nullptr, &ip.pyramids[k]);
    VS31IPB_UpdateBlock(&ip, &img, 0);
    benchmark::ClobberMemory();
  }
  state.counters["Mpx"] =
      benchmark::Counter(double(state.iterations()) * p.width * p.height / 1e6, benchmark::Counter::kIsRate);
  VS31IPB_Release(nullptr, &ip);
  VS31ImgRelease(nullptr, &img);
}
BENCHMARK(BM_AnalysisSynthesis)
    ->ArgNames({"levels", "yuyv"})
    ->ArgsProduct({{2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
