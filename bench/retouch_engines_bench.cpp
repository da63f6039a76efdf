// The application-side retouch engines on the 12-megapixel photo (the test portrait enlarged
// 6.25 times) with its one face: blemish removal, skin whitening, eye-bag removal, foundation,
// teeth whitening, eye brightening and shine removal, each as the edit
// pipeline runs it (create, setters, one process call over a 62,914,560-byte pool, release). The
// image is restored outside the timing; a plain copy of the whole YUYV image is the comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "facedata.h"
#include "qdb_deblemish.h"
#include "qdp_pouch.h"
#include "qeb_eyes.h"
#include "qas_shine.h"
#include "qtw_teeth.h"
#include "qfn_foundation.h"
#include "qsw_whiten.h"
#include "vs31_colour.h"

namespace {

namespace fd = lumetta::facedata;

// Width doubles as the success flag: it stays 0 unless both the photo and its label were read, and
// error then holds the reason.
struct Scene {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;
  RetouchRect face{};
  std::vector<int32_t> points;  // 95 points
  std::string error;
};

const Scene &TheScene() {
  static const Scene scene = [] {
    Scene s;
    const bench::Photo p = bench::ReadTwelveMegapixels(bench::ChannelOrder::kBgr, true);
    if (p.width == 0) {
      s.error = p.error;
      return s;
    }
    fd::PhotoLabel label;
    // This return has to come before width is set, or callers would take a scene without a face
    // for a good one.
    if (!fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.json", &label, &s.error)) return s;
    s.width = p.width, s.height = p.height;
    s.yuyv.resize(size_t(2) * s.width * s.height);
    VS31BGRIMG2YUYV(p.pixels.data(), p.pitch, s.yuyv.data(), 2 * s.width, s.width, s.height);
    const double k = 6.25;
    const fd::FaceLabel &f = label.faces[0];
    s.face = {int32_t(k * f.box[0]), int32_t(k * f.box[1]), int32_t(k * f.box[2]), int32_t(k * f.box[3])};
    // Here the points are converted first and scaled afterwards, each product cut to a whole
    // number: 101 becomes 631.25 and is stored as 631. The list holds x and y in turn, 190 values
    // for 95 points.
    const fd::EnginePoints95 pts = fd::ToEnginePoints(f.points);
    for (int32_t v : pts) s.points.push_back(int32_t(k * v));
    return s;
  }();
  return scene;
}

// 60 MiB (60 x 1,048,576), allocated once per benchmark and reused by its iterations.
constexpr size_t kPoolBytes = 62914560;

// Times one complete engine run per iteration. The callable gets a new pool, the restored image,
// the face and the scene, and does its own create, setters, process and release inside the timing.
// It must release its handle before returning, because the next iteration lays a new pool over the
// same block.
template <typename Run>
void RunEngine(benchmark::State &state, Run run) {
  const Scene &s = TheScene();
  if (s.width == 0) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<uint8_t> work = s.yuyv, block(kPoolBytes);
  // YUYV is packed, so only the first plane is used, with a pitch of two bytes per pixel: 6400 for
  // a width of 3200.
  RetouchImage img{s.width, s.height, kRetouchFormatYUYV, {2 * s.width, 0, 0, 0}, {work.data(), nullptr, nullptr, nullptr}};
  // Carries no orientation codes; runs that pass them build their own record from these rects and
  // count.
  const RetouchFaceInfo faces{&s.face, nullptr, 1};
  for (auto _ : state) {
    state.PauseTiming();
    // The engines write their result back into work, so each run needs the original pixels again.
    // The pool is also made anew here, so that neither cost counts towards the engine.
    std::memcpy(work.data(), s.yuyv.data(), work.size());
    MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(pool, img, faces, s));
    // Makes the compiler treat the pixels written to work as observed, so the writes can't be
    // dropped.
    benchmark::ClobberMemory();
  }
  bench::SetMpxRate(state, s.width, s.height);
}

// Needs both the face points, set before the process call, and an orientation code per face. The
// code is added in a copy of the face record, since the shared one has a null there. The lambda's
// locals outlive the process call that reads them.
void BM_Deblemish(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &s) {
    QDB_Handle h = nullptr;
    if (QDB_Create(pool, 33, &h) != 0) return -1;
    QDB_SetFacePoints(h, s.points.data(), 95, 1);
    const int32_t orientation = 1;
    const RetouchFaceInfo with_codes{faces.rects, &orientation, faces.count};
    const int32_t rc = QDB_Process(h, &img, &with_codes, &img, 0, 0);
    QDB_Release(h);
    return rc;
  });
}
BENCHMARK(BM_Deblemish)->Unit(benchmark::kMillisecond);

// Works from the face rectangle alone: no points are handed over. Level and mode are set between
// create and process, so their cost is part of the measured time.
void BM_SkinWhitening(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &) {
    QSW_Handle h = nullptr;
    if (QSW_Create(pool, &h) != 0) return -1;
    QSW_SetLevel(h, 60);
    QSW_SetMode(h, 0);
    const int32_t rc = QSW_Process(h, &img, &faces, &img);
    QSW_Release(h);
    return rc;
  });
}
BENCHMARK(BM_SkinWhitening)->Unit(benchmark::kMillisecond);

// Sets the face points but no level, so the engine runs at whatever strength a new handle has.
void BM_EyeBags(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &s) {
    QDP_Handle h = nullptr;
    if (QDP_Create(pool, &h) != 0) return -1;
    QDP_SetFacePoints(h, s.points.data(), 95, 1);
    const int32_t rc = QDP_Process(h, &img, &faces, &img, 0, 0);
    QDP_Release(h);
    return rc;
  });
}
BENCHMARK(BM_EyeBags)->Unit(benchmark::kMillisecond);

// Like whitening, it gets no face points; the mode and the colour go in through one setter.
void BM_Foundation(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &) {
    QFN_Handle h = nullptr;
    if (QFN_Create(pool, &h) != 0) return -1;
    QFN_SetLevel(h, 60);
    QFN_SetModeAndColor(h, 0, 0xABD7EF);
    const int32_t rc = QFN_Process(h, &img, &faces, &img);
    QFN_Release(h);
    return rc;
  });
}
BENCHMARK(BM_Foundation)->Unit(benchmark::kMillisecond);

// The one run here that sets a level and also passes both points and an orientation code.
void BM_Teeth(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &s) {
    QTW_Handle h = nullptr;
    if (QTW_Create(pool, &h) != 0) return -1;
    QTW_SetLevel(h, 60);
    QTW_SetFacePoints(h, s.points.data(), 95, 1);
    const int32_t orientation = 1;
    const RetouchFaceInfo with_codes{faces.rects, &orientation, faces.count};
    const int32_t rc = QTW_Process(h, &img, &with_codes, &img);
    QTW_Release(h);
    return rc;
  });
}
BENCHMARK(BM_Teeth)->Unit(benchmark::kMillisecond);

// Takes a level and the points like the teeth run, but passes the shared face record unchanged,
// without orientation codes.
void BM_Eyes(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &s) {
    QEB_Handle h = nullptr;
    if (QEB_Create(pool, &h) != 0) return -1;
    QEB_SetLevel(h, 60);
    QEB_SetFacePoints(h, s.points.data(), 95, 1);
    const int32_t rc = QEB_Process(h, &img, &faces, &img);
    QEB_Release(h);
    return rc;
  });
}
BENCHMARK(BM_Eyes)->Unit(benchmark::kMillisecond);

// The shortest set-up: a level and the face rectangle.
void BM_Shine(benchmark::State &state) {
  RunEngine(state, [](MMemMgrHandle pool, RetouchImage &img, const RetouchFaceInfo &faces, const Scene &) {
    QAS_Handle h = nullptr;
    if (QAS_Create(pool, &h) != 0) return -1;
    QAS_SetLevel(h, 60);
    const int32_t rc = QAS_Process(h, &img, &faces, &img);
    QAS_Release(h);
    return rc;
  });
}
BENCHMARK(BM_Shine)->Unit(benchmark::kMillisecond);

// A plain copy of the same YUYV bytes.
void BM_CopyImage(benchmark::State &state) {
  const Scene &s = TheScene();
  if (s.width == 0) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  // The vector is zero-filled on construction, so its memory has been touched before timing and
  // the first copy doesn't pay for that.
  std::vector<uint8_t> work(s.yuyv.size());
  // Nothing is paused here: this is the same copy that RunEngine keeps outside its timing, now
  // measured by itself.
  for (auto _ : state) {
    std::memcpy(work.data(), s.yuyv.data(), work.size());
    benchmark::ClobberMemory();
  }
  bench::SetMpxRate(state, s.width, s.height);
}
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond);

}  // namespace
