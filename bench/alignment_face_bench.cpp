// Whole alignment per face: the per-face protocol (a zeroed 52,428,800-byte pool and a working
// buffer, preparation, stages 1 to 4 each created, run and released) on the real face of the
// 12-megapixel photo (about 1,140 pixels wide, worked at 800) and of grace_hopper.jpg (183 pixels,
// worked at 400); the same stages over one pool kept from face to face; and, for comparison, a
// plain copy of the 52,428,800 bytes that the protocol zeroes per face; and the fresh pool alone
// (its calloc, the pages the stages touch in it and in the working buffer, the frees), beside a
// memset of the whole block; and the protocol with the fit evidence, as the analysis runs it.
// The tables are the ones the build embedded (kFaTrainedParts says which families are trained).
// The anchor, with dlib present: its 68-point shape predictor on the same face boxes.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef LUMETTA_BENCH_DLIB
#include <dlib/image_processing.h>
#endif

#include "bench_photo.h"
#include "fa_stages.h"
#include "pixel_format.h"

namespace {

struct Face {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv, rgb;
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::string error;
};

Face MakeFace(const std::vector<uint8_t> &rgb, int32_t width, int32_t height, int32_t pitch, double scale) {
  Face f;
  f.width = width, f.height = height;
  f.yuyv.resize(size_t(width) * height * 2);
  RGB24ToYUYV(rgb.data(), width, height, pitch, f.yuyv.data());
  f.rgb.resize(size_t(width) * height * 3);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&f.rgb[size_t(y) * width * 3], &rgb[size_t(y) * pitch], size_t(width) * 3);
  // grace_hopper's labelled face box, scaled with the photo.
  f.x = int32_t(169 * scale), f.y = int32_t(126 * scale), f.w = int32_t(183 * scale), f.h = int32_t(206 * scale);
  return f;
}

const Face &Large() {
  static const Face f = [] {
    const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kRgb, true);
    if (p.width == 0) {
      Face e;
      e.error = p.error;
      return e;
    }
    return MakeFace(p.pixels, p.width, p.height, p.pitch, 3200.0 / 512.0);
  }();
  return f;
}

const Face &Small() {
  static const Face f = [] {
    auto r = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
    if (!r.ok()) {
      Face e;
      e.error = r.status.message;
      return e;
    }
    const int32_t w = int32_t(r.value.width()), h = int32_t(r.value.height());
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&rgb[size_t(y) * w * 3], r.value.row(uint32_t(y)), size_t(w) * 3);
    return MakeFace(rgb, w, h, 3 * w, 1.0);
  }();
  return f;
}

const uint8_t *Config(size_t *bytes) {
  return FA_LoadConfigOnce(LUMETTA_APP_DIR "/Contents/Resources/config.dat", bytes);
}

const Face &Pick(benchmark::State &state) { return state.range(0) ? Large() : Small(); }

// The configuration blob, or none (the benchmark skipped) when it or the face's photo is missing.
const uint8_t *Ready(benchmark::State &state, const Face &f, size_t *bytes) {
  const uint8_t *config = Config(bytes);
  if (!f.error.empty() || !config) {
    state.SkipWithError(config ? f.error.c_str() : "no config.dat");
    return nullptr;
  }
  return config;
}

void BM_AlignFaceProtocol(benchmark::State &state) {
  const Face &f = Pick(state);
  size_t bytes = 0;
  const uint8_t *config = Ready(state, f, &bytes);
  if (!config) return;
  FeaturePoints95 points;
  for (auto _ : state) {
    const int32_t rc = FA_AlignFacePoints(f.yuyv.data(), f.width, f.height, f.x, f.y, f.w, f.h, 1, config, bytes,
                                          &points, nullptr);
    if (rc != 0) {
      state.SkipWithError("alignment failed");
      return;
    }
    benchmark::DoNotOptimize(points);
  }
  state.SetLabel(state.range(0) ? "1144-px face, worked at 800" : "183-px face, worked at 400");
}
BENCHMARK(BM_AlignFaceProtocol)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The protocol as the analysis runs it: with the fit evidence of the finished shape (stage 1's
// model built once more and its level-0 classifiers scored at the 95 points).
void BM_AlignFaceWithFitEvidence(benchmark::State &state) {
  const Face &f = Pick(state);
  size_t bytes = 0;
  const uint8_t *config = Ready(state, f, &bytes);
  if (!config) return;
  FeaturePoints95 points;
  FaFitEvidence evidence;
  for (auto _ : state) {
    const int32_t rc = FA_AlignFacePointsWithEvidence(f.yuyv.data(), f.width, f.height, f.x, f.y, f.w, f.h, 1, config,
                                                      bytes, &points, nullptr, &evidence);
    if (rc != 0) {
      state.SkipWithError("alignment failed");
      return;
    }
    benchmark::DoNotOptimize(points);
    benchmark::DoNotOptimize(evidence);
  }
  state.SetLabel(state.range(0) ? "1144-px face, worked at 800" : "183-px face, worked at 400");
}
BENCHMARK(BM_AlignFaceWithFitEvidence)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Preparation and stages 1 to 4 over a pool on `block`, the working image in `pixels`.
bool RunStages(const Face &f, const uint8_t *config, size_t bytes, uint8_t *block, uint8_t *pixels) {
  MMemMgrHandle pool = MMemMgrCreate(block, FA_PROTOCOL_POOL_BYTES);
  EngineImage src{};
  src.format = 0x501, src.width = f.width, src.height = f.height;
  src.planes[0] = const_cast<uint8_t *>(f.yuyv.data());
  src.pitches[0] = 2 * f.width;
  FaWorkImage work{};
  work.data = pixels;
  FaFaceBox box;
  FaOrientation o;
  FaCrop crop;
  FeaturePoints95 p{};
  int32_t rc = FA_PrepareFace(pool, &src, &work, 1, f.x, f.y, f.w, f.h, &box, &o, &crop);
  FaModel *m = FA_CreateStage1Model(pool, config, bytes);
  rc |= FA_RunStage1(m, pool, &work, box.x, box.y, box.width, box.height, &p, nullptr, 1);
  FA_ReleaseStage1Model(&m, pool);
  m = FA_CreateStage2Model(pool, config, bytes);
  rc |= FA_RunStage2(m, pool, &work, box.x, box.y, box.width, box.height, &p, nullptr, 1);
  FA_ReleaseStage2Model(&m, pool);
  m = FA_CreateStage3Model(pool, config, bytes);
  rc |= FA_RunStage3(m, pool, &work, box.x, box.y, box.width, box.height, &p, nullptr, 1);
  FA_ReleaseStage3Model(&m, pool);
  m = FA_CreateStage4Model(pool, config, bytes);
  rc |= FA_RunStage4(m, pool, &work, box.x, box.y, box.width, box.height, &p, nullptr, 1, &o, &crop);
  FA_ReleaseStage4Model(&m, pool);
  MMemMgrDestroy(pool);
  benchmark::DoNotOptimize(p);
  return rc == 0;
}

// Pages of a fresh anonymous mapping of the pool's size that one face's stages touch.
size_t TouchedPages(const Face &f, const uint8_t *config, size_t bytes, bool poolBlock) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE)), n = (FA_PROTOCOL_POOL_BYTES + page - 1) / page;
  void *maps[2];
  for (void *&m : maps) m = mmap(nullptr, FA_PROTOCOL_POOL_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  size_t touched = 0;
  if (maps[0] != MAP_FAILED && maps[1] != MAP_FAILED &&
      RunStages(f, config, bytes, static_cast<uint8_t *>(maps[0]), static_cast<uint8_t *>(maps[1]))) {
    std::vector<unsigned char> resident(n);
    if (mincore(maps[poolBlock ? 0 : 1], FA_PROTOCOL_POOL_BYTES, resident.data()) == 0)
      for (unsigned char r : resident) touched += r & 1;
  }
  for (void *m : maps)
    if (m != MAP_FAILED) munmap(m, FA_PROTOCOL_POOL_BYTES);
  return touched;
}

// The same preparation and stages over one pool made once (no zeroing or heap blocks per face).
void BM_AlignFaceStagesOnly(benchmark::State &state) {
  const Face &f = Pick(state);
  size_t bytes = 0;
  const uint8_t *config = Ready(state, f, &bytes);
  if (!config) return;
  std::vector<uint8_t> block(FA_PROTOCOL_POOL_BYTES), pixels(FA_PROTOCOL_POOL_BYTES);
  for (auto _ : state) {
    if (!RunStages(f, config, bytes, block.data(), pixels.data())) {
      state.SkipWithError("alignment failed");
      break;
    }
  }
}
BENCHMARK(BM_AlignFaceStagesOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The protocol's fresh blocks alone: the zeroed pool block and the working buffer allocated, the
// pages one face's stages touch in each written, both freed.
void BM_FreshPoolOnly(benchmark::State &state) {
  const Face &f = Pick(state);
  size_t bytes = 0;
  const uint8_t *config = Ready(state, f, &bytes);
  if (!config) return;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t poolPages = TouchedPages(f, config, bytes, true), workPages = TouchedPages(f, config, bytes, false);
  for (auto _ : state) {
    auto *block = static_cast<uint8_t *>(std::calloc(1, FA_PROTOCOL_POOL_BYTES));
    auto *pixels = static_cast<uint8_t *>(std::malloc(FA_PROTOCOL_POOL_BYTES));
    if (!block || !pixels) {
      std::free(block);
      std::free(pixels);
      state.SkipWithError("no memory");
      break;
    }
    for (size_t k = 0; k < poolPages; ++k) block[k * page] = 1;
    for (size_t k = 0; k < workPages; ++k) pixels[k * page] = 1;
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    std::free(block);
  }
  state.counters["pool_pages"] = double(poolPages);
  state.counters["work_pages"] = double(workPages);
}
BENCHMARK(BM_FreshPoolOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Zeroing the whole pool block in place, as a kept block would need without knowing what a face
// used.
void BM_ZeroPoolBytes(benchmark::State &state) {
  std::vector<uint8_t> a(FA_PROTOCOL_POOL_BYTES, 1);
  for (auto _ : state) {
    std::memset(a.data(), 0, a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_ZeroPoolBytes)->Unit(benchmark::kMillisecond);

// A plain copy of the bytes of one protocol pool.
void BM_CopyPoolBytes(benchmark::State &state) {
  std::vector<uint8_t> a(FA_PROTOCOL_POOL_BYTES, 1), b(FA_PROTOCOL_POOL_BYTES);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_CopyPoolBytes)->Unit(benchmark::kMillisecond);

#ifdef LUMETTA_BENCH_DLIB
// The anchor: dlib's 68-point shape predictor on the same face box of the same photo (its RGB
// image made once; the predictor reads the pixels near its points only).
void BM_DlibShapePredictor(benchmark::State &state) {
  const Face &f = Pick(state);
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  dlib::shape_predictor predictor;
  try {
    dlib::deserialize(LUMETTA_DLIB_PREDICTOR) >> predictor;
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
    return;
  }
  dlib::array2d<dlib::rgb_pixel> img(f.height, f.width);
  for (int32_t y = 0; y < f.height; ++y)
    for (int32_t x = 0; x < f.width; ++x) {
      const uint8_t *p = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
      img[y][x] = dlib::rgb_pixel(p[0], p[1], p[2]);
    }
  const dlib::rectangle box(f.x, f.y, f.x + f.w - 1, f.y + f.h - 1);
  for (auto _ : state) {
    dlib::full_object_detection shape = predictor(img, box);
    benchmark::DoNotOptimize(shape);
  }
  state.SetLabel(state.range(0) ? "1144-px face" : "183-px face");
}
BENCHMARK(BM_DlibShapePredictor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
