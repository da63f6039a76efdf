// Slender face and smile on a face about 2,000 pixels tall: the 24-megapixel photo (the test
// portrait scaled 8.84 times) in packed 4:2:2 with the portrait's 95 points scaled alike,
// upright and with the points turned by 30 degrees about the photo's centre. Rates are megapixels
// of the engine's region boxes per second ("Mpx"); BM_CopyRegion copies the same bytes with
// memcpy for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "facedata.h"
#include "imageio.h"
#include "rvy_internal.h"

namespace {

struct Setup {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;
  std::vector<RVY_Point> upright, turned;
  std::string error;
};

const Setup &Photo() {
  static const Setup setup = [] {
    Setup s;
    auto r = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_24mp.jpg");
    if (!r.ok()) {
      s.error = r.status.message;
      return s;
    }
    s.width = int32_t(r.value.width()) & ~1, s.height = int32_t(r.value.height());
    s.yuyv.resize(size_t(2) * s.width * s.height);
    for (int32_t y = 0; y < s.height; ++y) {
      const uint8_t *p = r.value.row(uint32_t(y));
      uint8_t *d = s.yuyv.data() + size_t(2) * s.width * y;
      for (int32_t x = 0; x < s.width; ++x) {
        d[2 * x] = uint8_t((66 * p[3 * x] + 129 * p[3 * x + 1] + 25 * p[3 * x + 2] + 128) / 256 + 16);
        d[2 * x + 1] = 128;
      }
    }
    lumetta::facedata::PhotoLabel label;
    if (!lumetta::facedata::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.json", &label, &s.error))
      return s;
    const auto pts = lumetta::facedata::ToEnginePoints(label.faces[0].points);
    // Scaled, levelled (eye corners 39 and 57 on one row), and the levelled points turned by 30.
    const double scale = double(s.width) / 512.0, cx = s.width / 2.0, cy = s.height / 2.0;
    const double roll = std::atan2(pts[2 * 57 + 1] - pts[2 * 39 + 1], pts[2 * 57] - pts[2 * 39]);
    auto turn = [&](double x, double y, double a) {
      return RVY_Point{int32_t(std::lround(cx + (x - cx) * std::cos(a) - (y - cy) * std::sin(a))),
                       int32_t(std::lround(cy + (x - cx) * std::sin(a) + (y - cy) * std::cos(a)))};
    };
    for (int i = 0; i < 95; ++i) s.upright.push_back(turn(pts[2 * i] * scale, pts[2 * i + 1] * scale, -roll));
    s.upright[57].y = s.upright[39].y;
    for (const RVY_Point &p : s.upright) s.turned.push_back(turn(p.x, p.y, 30 * M_PI / 180));
    return s;
  }();
  return setup;
}

// Pixels of the region boxes the engine builds for this face and mode.
int64_t RegionPixels(RVY_Handle h, RVY_Image *image, const RVY_Point *pts, int32_t mode) {
  RVY_Rect rect{0, 0, 1, 1};
  RVY_RegionList *list = nullptr;
  if (RVY_GetTransformRegion(h, image, &rect, pts, 95, mode, h->intensity, &list) != 0) return 0;
  int64_t n = 0;
  for (int i = 0; i < list->count; ++i)
    n += int64_t(list->rects[i].right - list->rects[i].left) * (list->rects[i].bottom - list->rects[i].top);
  rvyReleaseExpRegion(h->pool, h->expression);
  return n;
}

// Arguments: mode (1 slender face, 3 smile), turned (0 or 1).
void BM_Reshape(benchmark::State &state) {
  const Setup &s = Photo();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  const int32_t mode = int32_t(state.range(0));
  const std::vector<RVY_Point> &pts = state.range(1) ? s.turned : s.upright;
  std::vector<uint8_t> work = s.yuyv;
  RVY_Image image = {s.width, s.height, RVY_FMT_YUYV, 2 * s.width, work.data(), {}};
  RVY_Handle h = nullptr;
  if (RVY_Init(pool, mode, &h) != 0) return state.SkipWithError("init");
  RVY_SetIntensity(h, 100);
  const int64_t pixels = RegionPixels(h, &image, pts.data(), mode);
  const RVY_Rect rect{0, 0, 1, 1};
  const RVY_FaceSet faces = {&rect, nullptr, 1, pts.data(), 95};
  for (auto _ : state)
    if (RVY_Transform(h, &image, &faces, nullptr) != 0) return state.SkipWithError("transform");
  RVY_UnInit(h);
  state.counters["Mpx"] = benchmark::Counter(double(state.iterations()) * double(pixels) / 1e6, benchmark::Counter::kIsRate);
  state.counters["box_px"] = double(pixels);
}
BENCHMARK(BM_Reshape)->Args({1, 0})->Args({1, 1})->Args({3, 0})->Args({3, 1})->Unit(benchmark::kMillisecond);

// A plain copy of the slender box's bytes (upright), for comparison.
void BM_CopyRegion(benchmark::State &state) {
  const Setup &s = Photo();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::vector<uint8_t> work = s.yuyv, copy(s.yuyv.size());
  RVY_Image image = {s.width, s.height, RVY_FMT_YUYV, 2 * s.width, work.data(), {}};
  RVY_Handle h = nullptr;
  RVY_Init(nullptr, 1, &h);
  RVY_SetIntensity(h, 100);
  RVY_Rect rect{0, 0, 1, 1};
  RVY_RegionList *list = nullptr;
  RVY_GetTransformRegion(h, &image, &rect, s.upright.data(), 95, 1, h->intensity, &list);
  const RVY_Rect box = list->rects[0];
  RVY_UnInit(h);
  const size_t row = size_t(box.right - box.left) * 2;
  for (auto _ : state)
    for (int32_t y = box.top; y < box.bottom; ++y)
      std::memcpy(copy.data() + size_t(y) * 2 * s.width + 2 * box.left, work.data() + size_t(y) * 2 * s.width + 2 * box.left, row);
  state.counters["Mpx"] = benchmark::Counter(double(state.iterations()) * double(box.right - box.left) *
                                                 (box.bottom - box.top) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyRegion)->Unit(benchmark::kMillisecond);

}  // namespace
