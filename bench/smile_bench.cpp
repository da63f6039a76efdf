// Smile classifier: time per face of one SD_Process call in mode 1 (the program's operating point)
// on a real portrait, the face given by the canonical box of its labelled 95 points. Photos:
// 0 grace_hopper.jpg, 1 astronaut.png, 2 turned_smile.png, 3 the 12-megapixel copy of
// grace_hopper.jpg (box scaled with it). The images are packed 4:2:2 (luma with the trainer's
// weights). "Builtin" runs the tables built into the library; "Loaded" swaps in model A and the
// first-pass model B read from $LUMETTA_SMILE_TABLES/A.bin and B.bin (tables from
// tools/train/sd_train) and is skipped when they are absent. Counter "smiling" is the decision.
// A plain copy of the face box's bytes stands beside. Run under `taskset -c 0,1`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "imageio.h"
#include "mmem.h"
#include "sd_engine.h"
#include "sd_internal.h"

namespace {

namespace fd = lumetta::facedata;

struct Portrait {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;  // Y0 U Y1 V, pitch 2 * width
  SDRect box{};
  std::string error;
};

Portrait Make(const std::string &image, const std::string &label, double scale) {
  Portrait p;
  auto rgb = imageio::ReadImage(image, imageio::PixelLayout::RGB);
  fd::PhotoLabel l;
  std::string why;
  if (!rgb.ok()) return p.error = rgb.status.message, p;
  if (!fd::ReadPhotoLabel(label, &l, &why) || l.faces.empty()) return p.error = "label: " + why, p;
  p.width = static_cast<int32_t>(rgb.value.width()) & ~1;
  p.height = static_cast<int32_t>(rgb.value.height());
  p.yuyv.assign(static_cast<size_t>(p.width) * p.height * 2, 128);
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t *row = rgb.value.row(static_cast<uint32_t>(y));
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t *px = row + 3 * x;
      p.yuyv[(static_cast<size_t>(y) * p.width + x) * 2] =
          static_cast<uint8_t>((px[0] * 4899 + px[1] * 9617 + px[2] * 1868 + 8192) >> 14);
    }
  }
  const fd::SquareBox b = fd::CanonicalBox(l.faces[0].points);
  auto at = [&](double v, int32_t hi) { return std::clamp(static_cast<int32_t>(std::lround(v * scale)), 0, hi - 1); };
  p.box = SDRect{at(b.left, p.width), at(b.top, p.height), at(b.left + b.side, p.width), at(b.top + b.side, p.height)};
  return p;
}

const Portrait &Load(int64_t which) {
  static Portrait photos[4];
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    const std::string d = LUMETTA_TEST_DATA;
    photos[0] = Make(d + "/grace_hopper.jpg", d + "/grace_hopper.json", 1.0);
    photos[1] = Make(d + "/astronaut.png", d + "/astronaut.json", 1.0);
    photos[2] = Make(d + "/turned_smile.png", d + "/turned_smile.json", 1.0);
    photos[3] = Make(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg", d + "/grace_hopper.json", 3200.0 / 512.0);
  }
  return photos[std::clamp<int64_t>(which, 0, 3)];
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A mode-1 engine on its own pool; with tables, model A and the first pass use them.
struct Engine {
  std::vector<uint8_t> block = std::vector<uint8_t>(16u << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  SDHandle e = nullptr;
  std::vector<uint8_t> a, b;
  std::string error;

  explicit Engine(bool loaded) {
    const SmileParam p{12, 1, 0};
    if (!pool || SD_Init(pool, &e, &p) != SD_OK) {
      error = "SD_Init failed";
      return;
    }
    if (!loaded) return;
    const char *dir = std::getenv("LUMETTA_SMILE_TABLES");
    if (!dir) {
      error = "set LUMETTA_SMILE_TABLES to a folder with A.bin and B.bin";
      return;
    }
    a = ReadFile(std::string(dir) + "/A.bin"), b = ReadFile(std::string(dir) + "/B.bin");
    if (!Swap(&e->model_a, a) || !Swap(&e->first, b)) error = "cannot load A.bin or B.bin from " + std::string(dir);
  }
  bool Swap(SdCascade **c, const std::vector<uint8_t> &t) {
    if (t.empty()) return false;
    sdCascadeRelease(c, pool);
    *c = sdCascadeLoad(t.data(), t.size(), kSdScales, pool);
    if (!*c) return false;
    (*c)->sum16 = *e->sum16, (*c)->sqsum = *e->sqsum;
    sdCascadeSetWindow(*c);
    sdCascadePrepare(*c);
    return true;
  }
  ~Engine() {
    if (e) SD_UnInit(e);
    if (pool) MMemMgrDestroy(pool);
  }
};

void Run(benchmark::State &state, bool loaded) {
  const Portrait &p = Load(state.range(0));
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  Engine en(loaded);
  if (!en.error.empty()) return state.SkipWithError(en.error.c_str());
  EngineImage im{};
  im.format = 0x501, im.width = p.width, im.height = p.height;
  im.planes[0] = const_cast<uint8_t *>(p.yuyv.data()), im.pitches[0] = 2 * p.width;
  const int32_t code = 1;
  const SmileFaceList faces{&p.box, &code, 1};
  SmileResult res{};
  for (auto _ : state) {
    if (SD_Process(en.e, &im, &faces, &res, nullptr, nullptr) != SD_OK) return state.SkipWithError("SD_Process failed");
    benchmark::DoNotOptimize(res.values[0]);
  }
  state.counters["smiling"] = res.values[0];
  state.counters["box_px"] = p.box.right - p.box.left + 1;
  state.counters["faces"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SmileFaceBuiltin(benchmark::State &state) { Run(state, false); }
void BM_SmileFaceLoaded(benchmark::State &state) { Run(state, true); }

// The face box's rows of the packed image copied once.
void BM_CopyFaceBox(benchmark::State &state) {
  const Portrait &p = Load(state.range(0));
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  const size_t row = static_cast<size_t>(p.box.right - p.box.left + 1) * 2;
  const int32_t rows = p.box.bottom - p.box.top + 1;
  std::vector<uint8_t> out(row * rows);
  for (auto _ : state) {
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(out.data() + y * row, p.yuyv.data() + (static_cast<size_t>(p.box.top + y) * p.width + p.box.left) * 2,
                  row);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SmileFaceBuiltin)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmileFaceLoaded)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFaceBox)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
