// Lipstick on a 2,000-pixel face in a 12-megapixel photo (grace_hopper.jpg scaled by 6.25, its
// labelled points with it), in YUYV and planar 4:2:0, lip modes 2 and 3: the first call on a
// face (lip mask built, gloss and colour painted) and later calls (the lip mask and the gloss
// mask's choice of pixels kept in the handle), in milliseconds, with the lip mask's rectangle in
// pixels; with gloss 0 the gloss step is left out, so the difference is the gloss's cost. The
// counter `hash` fingerprints the image after one call. BM_LipRectCopy copies the image bytes
// under the lip mask's rectangle, for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "facedata.h"
#include "imageio.h"
#include "qbv_internal.h"

namespace {

constexpr double kScale = 6.25;  // the 12 MP photo's size over the label's

struct Setup {
  bool ok = false;
  int w = 0, h = 0;
  std::vector<uint8_t> yuyv, yuv420;
  std::vector<uint8_t> yuyv0, yuv4200;  // as converted, before any call paints them
  QBVImage yuyv_img{}, yuv420_img{};
  QBVPoint pts[95];
  std::vector<uint32_t> models;
  int32_t models_size = 0;
};

const Setup &Data() {
  static Setup s = [] {
    Setup d;
    auto photo = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg", imageio::PixelLayout::RGB);
    lumetta::facedata::PhotoLabel label;
    std::string error;
    if (!photo.ok() || !lumetta::facedata::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.json",
                                                          &label, &error))
      return d;
    for (int i = 0; i < 95; ++i) {
      const auto &p = label.faces[0].points[i];
      d.pts[i] = QBVPoint{static_cast<int32_t>(p.x * kScale), static_cast<int32_t>(p.y * kScale)};
    }
    d.w = int(photo.value.width()), d.h = int(photo.value.height());
    const int pitch = (3 * d.w + 3) & ~3;
    std::vector<uint8_t> bgr(size_t(pitch) * d.h);
    for (int y = 0; y < d.h; ++y) {
      const uint8_t *s = photo.value.row(uint32_t(y));
      uint8_t *t = &bgr[size_t(y) * pitch];
      for (int x = 0; x < d.w; ++x) t[3 * x] = s[3 * x + 2], t[3 * x + 1] = s[3 * x + 1], t[3 * x + 2] = s[3 * x];
    }
    d.yuyv_img = QBVImage{QBV_FMT_YUYV, d.w, d.h, {}, {2 * d.w, 0, 0, 0}};
    d.yuyv.resize(size_t(2 * d.w) * d.h);
    d.yuyv_img.plane[0] = d.yuyv.data();
    qbvBGRIMG2YUYV(bgr.data(), pitch, d.yuyv.data(), 2 * d.w, d.w, d.h);
    const int cw = (d.w + 1) / 2, ch = (d.h + 1) / 2;
    d.yuv420.resize(size_t(d.w) * d.h + 2 * size_t(cw) * ch);
    d.yuv420_img = QBVImage{QBV_FMT_YUV420PLANAR, d.w, d.h, {}, {d.w, cw, cw, 0}};
    d.yuv420_img.plane[0] = d.yuv420.data();
    d.yuv420_img.plane[1] = d.yuv420.data() + size_t(d.w) * d.h;
    d.yuv420_img.plane[2] = d.yuv420_img.plane[1] + size_t(cw) * ch;
    qbvBGRIMG2YUV420Planar(bgr.data(), pitch, d.yuv420_img.plane, d.yuv420_img.pitch, d.w, d.h);
    std::ifstream in(std::string(LUMETTA_SOURCE_DIR) + "/tools/makeup_art/lips/lips.bin", std::ios::binary);
    std::vector<char> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    d.models.resize((block.size() + 3) / 4);
    std::memcpy(d.models.data(), block.data(), block.size());
    d.models_size = int32_t(block.size());
    d.yuyv0 = d.yuyv, d.yuv4200 = d.yuv420;
    d.ok = d.models_size > 0;
    return d;
  }();
  return s;
}

// range(0): 0 YUYV, 1 planar 4:2:0; range(1): lip mode; range(2): 1 a new handle per call;
// range(3): the gloss level.
void BM_LipStick(benchmark::State &state) {
  const Setup &d = Data();
  if (!d.ok) {
    state.SkipWithError("no 12 MP photo, label or lip models");
    return;
  }
  const QBVImage &img = state.range(0) == 0 ? d.yuyv_img : d.yuv420_img;
  const bool cold = state.range(2) != 0;
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  double mask_px = 0;
  auto make = [&]() {
    QBVHandle *h = nullptr;
    QBV_InitialEngine(pool, &h);
    QBV_SetInputImage(h, &img);
    QBV_SetModelData(h, d.models.data(), d.models_size);
    QBV_SetInputFaceOutline(h, d.pts, 95);
    if (state.range(1) == 3) {
      QBVPoint a[7], b[7];
      QBVPointList first{a, 7}, second{b, 7};
      QBV_SetLipKeyPts(h, &first, &second, 3);
    }
    QBV_SetLipStickIntensity(h, 80);
    QBV_SetLipGlossIntensity(h, int32_t(state.range(3)));
    QBV_SetLipSmoothIntensity(h, 50);
    return h;
  };
  // One call on a fresh copy of the photo, hashed (FNV-1a over the whole image): equal across builds
  // when the output is byte for byte the same.
  {
    std::vector<uint8_t> copy(state.range(0) == 0 ? d.yuyv0 : d.yuv4200);
    QBVImage c = img;
    c.plane[0] = copy.data();
    if (state.range(0) != 0) {
      c.plane[1] = copy.data() + (img.plane[1] - img.plane[0]);
      c.plane[2] = copy.data() + (img.plane[2] - img.plane[0]);
    }
    QBVHandle *h = make();
    QBV_SetInputImage(h, &c);
    QBV_LipStick(h, &c, 0, 0);
    QBV_UnInitialEngine(h);
    uint32_t hash = 2166136261u;
    for (const uint8_t b : copy) hash = (hash ^ b) * 16777619u;
    state.counters["hash"] = hash;
  }
  QBVHandle *warm = cold ? nullptr : make();
  if (warm && QBV_LipStick(warm, &img, 0, 0) != 0) state.SkipWithError("lipstick failed");
  for (auto _ : state) {
    QBVHandle *h = cold ? make() : warm;
    const int rc = QBV_LipStick(h, &img, 0, 0);
    QBVAreaMask lip{};
    QBV_GetLipMask(h, &lip);
    mask_px = double(lip.rect.right - lip.rect.left) * (lip.rect.bottom - lip.rect.top);
    if (cold) QBV_UnInitialEngine(h);
    if (rc != 0) {
      state.SkipWithError("lipstick failed");
      break;
    }
  }
  if (warm) QBV_UnInitialEngine(warm);
  MMemMgrDestroy(pool);
  state.counters["mask_px"] = mask_px;
}
BENCHMARK(BM_LipStick)
    ->ArgNames({"layout", "mode", "cold", "gloss"})
    ->ArgsProduct({{0, 1}, {2, 3}, {0, 1}, {0, 50}})
    ->Unit(benchmark::kMillisecond);

// The yardstick: a plain copy of the image bytes under the lip mask's rectangle (mode 2), row by
// row, into a buffer of their own; range(0) as above.
void BM_LipRectCopy(benchmark::State &state) {
  const Setup &d = Data();
  if (!d.ok) {
    state.SkipWithError("no 12 MP photo, label or lip models");
    return;
  }
  const QBVImage &img = state.range(0) == 0 ? d.yuyv_img : d.yuv420_img;
  std::vector<uint8_t> block(16 << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QBVHandle *h = nullptr;
  QBV_InitialEngine(pool, &h);
  QBV_SetInputImage(h, &img);
  QBV_SetModelData(h, d.models.data(), d.models_size);
  QBV_SetInputFaceOutline(h, d.pts, 95);
  QBVAreaMask lip{};
  QBV_GetLipMask(h, &lip);
  const QBVRect r = lip.rect;
  QBV_UnInitialEngine(h);
  MMemMgrDestroy(pool);
  const int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
  const int32_t w = std::min(r.right, img.width) - l, hh = std::min(r.bottom, img.height) - t;
  if (w <= 0 || hh <= 0) {
    state.SkipWithError("no lip mask");
    return;
  }
  struct Rows {
    const uint8_t *src;
    int32_t pitch, bytes, rows;
  };
  std::vector<Rows> parts;
  if (state.range(0) == 0) {
    parts.push_back({img.plane[0] + size_t(t) * img.pitch[0] + 2 * size_t(l), img.pitch[0], 2 * w, hh});
  } else {
    parts.push_back({img.plane[0] + size_t(t) * img.pitch[0] + l, img.pitch[0], w, hh});
    for (int c = 1; c < 3; ++c)
      parts.push_back({img.plane[c] + size_t(t / 2) * img.pitch[c] + l / 2, img.pitch[c], (w + 1) / 2, (hh + 1) / 2});
  }
  size_t total = 0;
  for (const Rows &p : parts) total += size_t(p.bytes) * p.rows;
  std::vector<uint8_t> dst(total);
  for (auto _ : state) {
    uint8_t *o = dst.data();
    for (const Rows &p : parts)
      for (int32_t y = 0; y < p.rows; ++y, o += p.bytes) std::memcpy(o, p.src + size_t(y) * p.pitch, size_t(p.bytes));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(total);
}
BENCHMARK(BM_LipRectCopy)->ArgNames({"layout"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
