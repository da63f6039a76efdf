// Makeup colour blending by mask in megapixels per second of mask rectangle, per mode and
// layout, and smoothing by mask with running sums against summing every window afresh.
#include <benchmark/benchmark.h>

#include <vector>

#include "qbv_paint.h"

namespace {

constexpr int kWidth = 1600, kHeight = 1200;  // image
constexpr int kSide = 1000;                   // mask rectangle: a large face

struct Layout {
  const char *name;
  uint32_t format;
};
const Layout kLayouts[] = {
    {"YUYV", QBV_IMG_YUYV},       {"Y1VY0U", QBV_IMG_Y1VY0U},           {"YUV422Planar", QBV_IMG_YUV422PLANAR},
    {"YUV422LP", QBV_IMG_YUV422LP}, {"YUV420Planar", QBV_IMG_YUV420PLANAR}, {"YUV420LP", QBV_IMG_YUV420LP},
    {"UYVY", QBV_IMG_UYVY},       {"YUV444Planar", QBV_IMG_YUV444PLANAR}, {"BGR", QBV_IMG_BGR},
};
const int32_t kModes[] = {QBV_MODE_MULTIPLY, QBV_MODE_SCREEN, QBV_MODE_SHADE, QBV_MODE_ADD, QBV_MODE_DODGE, 0, 5};

// A pool, an image of the layout with noise, and a soft round mask.
struct Scene {
  std::vector<uint8_t> block = std::vector<uint8_t>(32 << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QBVImage img{};
  std::vector<uint8_t> weights = std::vector<uint8_t>(size_t{kSide} * kSide);
  QBVAreaMask mask{weights.data(), kSide, {300, 100, 300 + kSide, 100 + kSide}};
  explicit Scene(uint32_t format) {
    qbvImgCreate(pool, &img, format, kWidth, kHeight);
    uint32_t s = 7;
    for (int p = 0; p < 3; ++p)
      if (img.plane[p])
        for (int i = 0; i < img.pitch[p] * (p ? kHeight / 2 : kHeight); ++i) img.plane[p][i] = uint8_t(96 + (RANDOM(&s) >> 10) % 64);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int dx = x - kSide / 2, dy = y - kSide / 2, d = (kSide / 2) * (kSide / 2) - dx * dx - dy * dy;
        weights[size_t{kSide} * y + x] = uint8_t(d <= 0 ? 0 : (d > 255 * 400 ? 255 : d / 400));
      }
  }
};

void BM_ColorByMask(benchmark::State &state) {
  const Layout &l = kLayouts[state.range(0)];
  const int32_t mode = kModes[state.range(1)];
  Scene scene(l.format);
  for (auto _ : state) {
    qbvImgColorByMask(&scene.img, &scene.mask, 0x7D6EED, 200, mode);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(l.name) + " mode " + std::to_string(mode));
  state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
void ColorArgs(benchmark::internal::Benchmark *b) {
  for (int l = 0; l < int(std::size(kLayouts)); ++l)
    for (int m = 0; m < int(std::size(kModes)); ++m) b->Args({l, m});
}
BENCHMARK(BM_ColorByMask)->Apply(ColorArgs)->Unit(benchmark::kMillisecond);

// Smoothing a 400 x 300 mouth with radius r; the second argument 1 sums every window afresh
// (no pool memory for the running sums).
void BM_SmoothByMask(benchmark::State &state) {
  const int r = int(state.range(0));
  Scene scene(QBV_IMG_YUYV);
  std::vector<uint8_t> tiny(64);
  MMemMgrHandle none = MMemMgrCreate(tiny.data(), tiny.size());
  const QBVAreaMask mouth{scene.weights.data(), kSide, {400, 400, 800, 700}};
  for (auto _ : state) {
    qbvImgSmoothByMask_YUYV_Arm(state.range(1) ? none : scene.pool, &scene.img, &mouth, r, 256);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(400.0 * 300 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmoothByMask)->Args({6, 0})->Args({6, 1})->Args({30, 0})->Args({30, 1})->Unit(benchmark::kMillisecond);

}  // namespace
