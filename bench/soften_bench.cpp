// Skin softening on the 12-megapixel photo in YUYV: one large face region (1500 x 2000) under a
// painted elliptical skin mask, in megapixels of mask-covered area per second ("Mpx"), at soften
// levels 50 and 100 with the luma-and-chroma model 0x103 and the luma-only model 0x003. The engine
// works in the program's 52,428,800-byte pool. The chain's face region (2.36 MP, level 40) is timed
// beside OpenCV's bilateral filter on the same pixels where OpenCV is installed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"
#ifdef LUMETTA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#include "visora.h"
#include "vs31_img.h"

namespace {

struct Setup {
  int32_t width = 0, height = 0, scale = 0;
  std::vector<uint8_t> yuyv;
  std::vector<uint8_t> mask;
  int64_t masked_pixels = 0;  // image pixels under nonzero mask values
  std::string error;
};

const Setup &TwelveMegapixels() {
  static const Setup setup = [] {
    Setup s;
    auto r = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (!r.ok()) {
      s.error = r.status.message;
      return s;
    }
    s.width = int32_t(r.value.width()) & ~1, s.height = int32_t(r.value.height()) & ~1;
    std::vector<uint8_t> bgr(size_t(3) * s.width * s.height);
    for (int32_t y = 0; y < s.height; ++y) {
      const uint8_t *p = r.value.row(uint32_t(y));
      uint8_t *d = bgr.data() + size_t(3) * s.width * y;
      for (int32_t x = 0; x < s.width; ++x) d[3 * x] = p[3 * x + 2], d[3 * x + 1] = p[3 * x + 1], d[3 * x + 2] = p[3 * x];
    }
    s.yuyv.resize(size_t(2) * s.width * s.height);
    VS31Img src{s.width, s.height, VS31_FMT_BGR, 3 * s.width, bgr.data(), {}, {}};
    VS31Img dst{s.width, s.height, VS31_FMT_YUYV, 2 * s.width, s.yuyv.data(), {}, {}};
    VS31ImgFmtTrans(&src, &dst);
    // The engine's mask scale: 2, doubled while the mask would exceed 65536 pixels.
    s.scale = 2;
    while (int64_t(s.width / s.scale) * (s.height / s.scale) > 65536) s.scale *= 2;
    const int32_t mw = s.width / s.scale, mh = s.height / s.scale;
    s.mask.assign(size_t(mw) * mh, 0);
    const double cx = mw / 2.0, cy = mh / 2.0, rx = 750.0 / s.scale, ry = 1000.0 / s.scale;
    for (int32_t y = 0; y < mh; ++y)
      for (int32_t x = 0; x < mw; ++x) {
        const double d = ((x - cx) / rx) * ((x - cx) / rx) + ((y - cy) / ry) * ((y - cy) / ry);
        if (d < 1) {
          s.mask[size_t(y) * mw + x] = uint8_t(d < 0.8 ? 255 : 255 * (1 - d) / 0.2);
          s.masked_pixels += int64_t(s.scale) * s.scale;
        }
      }
    return s;
  }();
  return setup;
}

// Softens a copy of `yuyv` (width x height) for every iteration with one face and the given mask
// (scaled down by `scale`) at `level` and `model`; counts `counted_pixels` per iteration as "Mpx".
void RunSoften(benchmark::State &state, const std::vector<uint8_t> &yuyv, int32_t width, int32_t height,
               const QVS_Rect &face, const std::vector<uint8_t> &mask_values, int32_t scale, int32_t level,
               uint32_t model, double counted_pixels) {
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QVS_Handle h = nullptr;
  if (QVS_Init(pool, QVS_MODE_ALLFACES, &h) != 0) return state.SkipWithError("init");
  std::vector<uint8_t> work = yuyv;
  QVS_Image img{};
  img.width = width, img.height = height, img.format = QVS_FMT_YUYV, img.pitch = 2 * width, img.data = work.data();
  const int32_t angle = 0;
  const QVS_Faces faces{&face, &angle, nullptr, 1, 0};
  QVS_ResetFacesInImage(h, &img, &faces);
  QVS_Image mask{};
  mask.width = width / scale, mask.height = height / scale, mask.pitch = mask.width;
  mask.data = const_cast<uint8_t *>(mask_values.data());
  if (QVS_SkinMaskSet(h, &mask) != 0) return state.SkipWithError("mask");
  QVS_SetSoftenLevel(h, level);
  QVS_SetSoftenModel(h, model);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), yuyv.data(), work.size());
    state.ResumeTiming();
    if (QVS_SkinSoften(h, &img, &img) != 0) return state.SkipWithError("soften");
  }
  state.counters["Mpx"] = benchmark::Counter(double(state.iterations()) * counted_pixels / 1e6,
                                             benchmark::Counter::kIsRate);
  QVS_UnInit(h);
}

// Arguments: soften level, soften model.
void BM_SkinSoften(benchmark::State &state) {
  const Setup &s = TwelveMegapixels();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const QVS_Rect face{s.width / 2 - 750, s.height / 2 - 1000, s.width / 2 + 750, s.height / 2 + 1000};
  RunSoften(state, s.yuyv, s.width, s.height, face, s.mask, s.scale, int32_t(state.range(0)),
            uint32_t(state.range(1)), double(s.masked_pixels));
}
BENCHMARK(BM_SkinSoften)->Args({50, 0x103})->Args({100, 0x103})->Args({50, 0x003})->Args({100, 0x003})
    ->Unit(benchmark::kMillisecond);

// The face region of the chain's 12-megapixel portrait: a 1536 x 1536 (2.36 MP) crop at the photo's
// centre in YUYV and in B,G,R, under an elliptical mask filling it.
struct Region {
  static constexpr int32_t kSide = 1536;
  int32_t scale = 0;
  std::vector<uint8_t> yuyv, bgr, mask;
  std::string error;
};

const Region &FaceRegion() {
  static const Region region = [] {
    Region r;
    const Setup &s = TwelveMegapixels();
    if (!s.error.empty()) {
      r.error = s.error;
      return r;
    }
    const int32_t n = Region::kSide, x0 = (s.width - n) / 2 & ~1, y0 = (s.height - n) / 2;
    r.yuyv.resize(size_t(2) * n * n);
    for (int32_t y = 0; y < n; ++y)
      std::memcpy(r.yuyv.data() + size_t(2) * n * y, s.yuyv.data() + (size_t(y0 + y) * s.width + x0) * 2, size_t(2) * n);
    r.bgr.resize(size_t(3) * n * n);
    VS31Img src{n, n, VS31_FMT_YUYV, 2 * n, r.yuyv.data(), {}, {}};
    VS31Img dst{n, n, VS31_FMT_BGR, 3 * n, r.bgr.data(), {}, {}};
    VS31ImgFmtTrans(&src, &dst);
    r.scale = 2;
    while (int64_t(n / r.scale) * (n / r.scale) > 65536) r.scale *= 2;
    const int32_t m = n / r.scale;
    r.mask.assign(size_t(m) * m, 0);
    for (int32_t y = 0; y < m; ++y)
      for (int32_t x = 0; x < m; ++x) {
        const double dx = (x - m / 2.0) / (m / 2.0), dy = (y - m / 2.0) / (m / 2.0), d = dx * dx + dy * dy;
        if (d < 1) r.mask[size_t(y) * m + x] = uint8_t(d < 0.8 ? 255 : 255 * (1 - d) / 0.2);
      }
    return r;
  }();
  return region;
}

// The chain's softening (level 40, luma and chroma) of the face region alone.
void BM_SkinSoftenFaceRegion(benchmark::State &state) {
  const Region &r = FaceRegion();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  const int32_t n = Region::kSide;
  const QVS_Rect face{n / 8, n / 8, n - n / 8, n - n / 8};
  RunSoften(state, r.yuyv, n, n, face, r.mask, r.scale, 40, 0x103, double(n) * n);
}
BENCHMARK(BM_SkinSoftenFaceRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef LUMETTA_BENCH_OPENCV
// The anchor: OpenCV's bilateral filter (9-pixel window, sigmas 75) over the same region, on
// `state.range(0)` threads.
void BM_OpenCVBilateralFaceRegion(benchmark::State &state) {
  const Region &r = FaceRegion();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  const int32_t n = Region::kSide;
  cv::setNumThreads(int(state.range(0)));
  const cv::Mat src(n, n, CV_8UC3, const_cast<uint8_t *>(r.bgr.data()));
  cv::Mat dst;
  for (auto _ : state) cv::bilateralFilter(src, dst, 9, 75, 75);
  state.counters["Mpx"] = benchmark::Counter(double(state.iterations()) * n * n / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCVBilateralFaceRegion)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
