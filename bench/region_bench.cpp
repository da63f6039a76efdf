// The region extractor's still call per face on the 12-megapixel photo in formats 16 (BGR), 33
// (YUYV) and 48 (4:2:0), and its video call per 720p frame; each against a plain copy of the
// same image bytes. The face is grace_hopper's labelled box scaled with the photo (6.25).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_photo.h"
#include "qxr_torvil.h"

namespace {

constexpr size_t kPoolBytes = 52428800;

struct Frame {
  std::vector<uint8_t> p0, p1;
  QXRImage img{};
  size_t bytes = 0;
};

// Plain luma-only conversions suffice for timing: Y = G, U = B, V = R.
Frame Make(const bench::Photo &p, uint32_t format, int w, int h) {
  Frame f;
  f.img.format = format;
  f.img.width = w, f.img.height = h;
  auto px = [&](int x, int y) { return &p.pixels[size_t(y % p.height) * p.pitch + 3 * (x % p.width)]; };
  if (format == QXR_FMT_BGR) {
    const int pitch = (3 * w + 3) & ~3;
    f.p0.assign(size_t(pitch) * h, 0);
    for (int y = 0; y < h; ++y) std::memcpy(&f.p0[size_t(y) * pitch], px(0, y), size_t(3 * w));
    f.img.pitches[0] = uint32_t(pitch);
  } else if (format == QXR_FMT_YUYV) {
    f.p0.assign(size_t(2 * w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *s = px(x, y);
        f.p0[size_t(y) * 2 * w + 2 * x] = s[1];
        f.p0[size_t(y) * 2 * w + 2 * x + 1] = x % 2 ? s[2] : s[0];
      }
    f.img.pitches[0] = uint32_t(2 * w);
  } else {
    f.p0.assign(size_t(w) * h, 0);
    f.p1.assign(size_t(w) * (h / 2), 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.p0[size_t(y) * w + x] = px(x, y)[1];
    f.img.pitches[0] = f.img.pitches[1] = uint32_t(w);
  }
  f.img.planes[0] = f.p0.data();
  f.img.planes[1] = f.p1.empty() ? nullptr : f.p1.data();
  f.bytes = f.p0.size() + f.p1.size();
  return f;
}

void Still(benchmark::State &state, uint32_t format) {
  const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kBgr, true);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  Frame f = Make(p, format, p.width, p.height);
  QXRRect rect{int(169.31 * 6.25), int(126.92 * 6.25), int(352.29 * 6.25), int(332.96 * 6.25)};
  int32_t angle = 0;
  QXRFaceInfo faces{&rect, &angle, nullptr, 1};
  std::vector<uint8_t> block(kPoolBytes);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  for (auto _ : state) {
    QXR_Handle h = nullptr;
    QXR_Create(pool, &h);
    QXRMask mask{};
    const int32_t rc = QXR_Image_Torvil(h, &f.img, &faces, &mask);
    QXR_Release(h);
    if (rc) state.SkipWithError("still call failed");
  }
}

void BM_StillFaceBgr12mp(benchmark::State &s) { Still(s, QXR_FMT_BGR); }
void BM_StillFaceYuyv12mp(benchmark::State &s) { Still(s, QXR_FMT_YUYV); }
void BM_StillFaceNv21_12mp(benchmark::State &s) { Still(s, QXR_FMT_NV21); }
BENCHMARK(BM_StillFaceBgr12mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFaceYuyv12mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFaceNv21_12mp)->Unit(benchmark::kMillisecond);

void BM_Copy12mpBgr(benchmark::State &state) {
  const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kBgr, true);
  std::vector<uint8_t> dst(p.pixels.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), p.pixels.data(), p.pixels.size());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Copy12mpBgr)->Unit(benchmark::kMillisecond);

// A 720p YUYV frame with the face scaled to it (the photo cut to 1280 x 720), frames in a row.
void BM_VideoFrame720p(benchmark::State &state) {
  const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kBgr, true);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  // The 12 MP photo reduced by 5 in both directions gives the 640 x 750 portrait: take every
  // fifth pixel into the frame's left part.
  bench::Photo small;
  small.width = p.width / 5, small.height = p.height / 5, small.pitch = (3 * small.width + 3) & ~3;
  small.pixels.resize(size_t(small.pitch) * small.height);
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x)
      std::memcpy(&small.pixels[size_t(y) * small.pitch + 3 * x], &p.pixels[size_t(5 * y) * p.pitch + 15 * x], 3);
  Frame f = Make(small, QXR_FMT_YUYV, 1280, 720);
  QXRRect rect{int(169.31 * 1.25), int(126.92 * 1.25), int(352.29 * 1.25), int(332.96 * 1.25)};
  int32_t angle = 0;
  QXRFaceInfo faces{&rect, &angle, nullptr, 1};
  std::vector<uint8_t> block(kPoolBytes);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QXR_Handle h = nullptr;
  QXR_Create(pool, &h);
  for (auto _ : state) {
    QXRMask mask{};
    if (QXR_Video_Torvil(h, &f.img, &faces, &mask)) state.SkipWithError("video call failed");
  }
  QXR_Release(h);
}
BENCHMARK(BM_VideoFrame720p)->Unit(benchmark::kMillisecond);

void BM_Copy720pYuyv(benchmark::State &state) {
  std::vector<uint8_t> src(size_t(1280) * 720 * 2, 1), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Copy720pYuyv)->Unit(benchmark::kMillisecond);

}  // namespace
