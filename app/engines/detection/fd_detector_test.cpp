// The face detector through its interface: argument checks and their codes, working sizes, the
// image preparation, the view-to-orientation output table and the grouping rules, and the worker
// pool (batches, hand-out order, failed thread starts).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fd_detector_internal.h"
#include "fd_test_photo.h"
#include "fd_test_pool.h"
#include "fd_test_threads.h"

namespace {

constexpr size_t kDetectorPool = 52428800;

using Pool = FDTestPool;

// A three-plane 4:2:0 image over owned planes.
struct I420 {
  I420(int32_t w, int32_t h, uint8_t y = 128, uint8_t u = 128, uint8_t v = 128)
      : width(w), height(h), Y(static_cast<size_t>(w) * h, y), U(static_cast<size_t>(w / 2) * (h / 2), u),
        V(static_cast<size_t>(w / 2) * (h / 2), v) {}
  EngineImage Image() { return fdTestI420Image(width, height, Y.data(), U.data(), V.data()); }
  int32_t width, height;
  std::vector<uint8_t> Y, U, V;
};

// A grey photo as the detector's input, its chroma neutral.
I420 GreyI420(const FDTestGrey &photo) {
  I420 img(photo.width, photo.height);
  img.Y = photo.pixels;
  return img;
}

struct Result {
  Result(int32_t n = 60) : rects(static_cast<size_t>(n)), codes(static_cast<size_t>(n)) {
    r.rects = rects.data();
    r.codes = codes.data();
    r.count = -7;
  }
  std::vector<FDRect> rects;
  std::vector<int32_t> codes;
  FaceDetectResult r;
};

// ---- Arguments ---------------------------------------------------------------------------------

TEST(FdInit, ArgumentTable) {
  Pool pool(2 * kDetectorPool);  // factor 51 needs more than the application's pool
  struct Case {
    const char *name;
    bool null_out;
    int32_t mode, factor, max_faces;
    int32_t rc, stored_mode;
  };
  const Case cases[] = {
      {"application's set-up", false, 2, 36, 20, FD_OK, 2},
      {"maximum 0", false, 2, 36, 0, FD_ERR_PARAM, 0},
      {"negative maximum", false, 2, 36, -1, FD_ERR_PARAM, 0},
      {"factor 0", false, 2, 0, 20, FD_ERR_PARAM, 0},
      {"factor 52 (rows past 1,024 entries)", false, 2, 52, 20, FD_ERR_PARAM, 0},
      {"factor 51", false, 1, 51, 5, FD_OK, 1},
      {"factor 1", false, 3, 1, 1, FD_OK, 3},
      {"mode 9 means 1", false, 9, 10, 3, FD_OK, 1},
      {"mode 0 means 1", false, 0, 10, 3, FD_OK, 1},
      {"mode 6", false, 6, 10, 3, FD_OK, 6},
      {"null out", true, 2, 36, 20, FD_ERR_PARAM, 0},
  };
  for (const Case &c : cases) {
    FDHandle e = reinterpret_cast<FDHandle>(&pool);  // must be cleared on failure
    const int32_t rc = FD_Init(pool.handle, c.null_out ? nullptr : &e, c.mode, c.factor, c.max_faces);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.null_out) continue;
    if (rc == FD_OK) {
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->context->mode, c.stored_mode) << c.name;
      EXPECT_EQ(e->context->Wc, 20 * c.factor) << c.name;
      EXPECT_EQ(e->context->models.views[0]->stage_count, e->context->models.views[0]->stored_stage_count - 1);
      EXPECT_EQ(e->context->models.views[11]->stage_count, e->context->models.views[11]->stored_stage_count - 1);
      EXPECT_EQ(e->context->models.views[1]->stage_count, e->context->models.views[1]->stored_stage_count);
      EXPECT_EQ(FD_UnInit(pool.handle, e), FD_OK);
    } else {
      EXPECT_EQ(e, nullptr) << c.name;
    }
    EXPECT_TRUE(pool.Balanced()) << c.name;
  }
  EXPECT_EQ(FD_UnInit(pool.handle, nullptr), FD_OK);
}

TEST(FdInit, ExhaustedPoolsGiveCode4AndLeaveNothingBehind) {
  // Pools from far too small up to just too small: every failure is 4 and the pool is whole.
  for (size_t bytes : {size_t{4096}, size_t{1} << 20, size_t{6} << 20, size_t{12} << 20}) {
    Pool pool(bytes);
    FDTestEngine engine_e(pool.handle);
    FDHandle &e = engine_e.e;
    EXPECT_EQ(FD_Init(pool.handle, &e, 2, 36, 20), FD_ERR_MEMORY) << bytes;
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(pool.Balanced()) << bytes;
  }
}

TEST(FdInit, ATableThatDoesNotLoadGivesCode1) {
  Pool pool(kDetectorPool);
  FDTable views[kFdViewCount];
  std::memcpy(views, kFdBuiltinViewTables, sizeof views);
  views[7].size -= 4;  // truncated
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  EXPECT_EQ(fdInitWith(pool.handle, &e, 2, 36, 20, views, kFdBuiltinVerifierTables, 3), FD_ERR_MODEL);
  EXPECT_EQ(e, nullptr);
  EXPECT_TRUE(pool.Balanced());
}

int FailSecondStart(pthread_t *thread, void *(*routine)(void *), void *arg) {
  static std::atomic<int> calls{0};
  if (calls.fetch_add(1) % 3 == 1) return EAGAIN;
  return pthread_create(thread, nullptr, routine, arg);
}

TEST(FdInit, AThreadThatCannotStartEndsTheSetUpWithCode4) {
  Pool pool(kDetectorPool);
  const int threads = fdTestThreadCount();
  fdPoolSetThreadStart(FailSecondStart);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  const int32_t rc = FD_Init(pool.handle, &e, 2, 36, 20);
  fdPoolSetThreadStart(nullptr);
  EXPECT_EQ(rc, FD_ERR_MEMORY);
  EXPECT_EQ(e, nullptr);
  EXPECT_TRUE(pool.Balanced());
  EXPECT_EQ(fdTestSettledThreads(threads), threads) << "the thread that did start was joined";
}

TEST(FdDetect, ArgumentTableAndTheCountIsAlwaysWritten) {
  Pool pool(kDetectorPool);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(FD_Init(pool.handle, &e, 2, 36, 20), FD_OK);
  I420 img(64, 48);
  struct Case {
    const char *name;
    void (*spoil)(EngineImage &, FaceDetectResult &, FDHandle &);
    int32_t rc;
  };
  const Case cases[] = {
      {"valid", [](EngineImage &, FaceDetectResult &, FDHandle &) {}, FD_OK},
      {"null engine", [](EngineImage &, FaceDetectResult &, FDHandle &h) { h = nullptr; }, FD_ERR_MEMORY},
      {"format 0x201", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.format = 0x201; }, FD_ERR_PARAM},
      {"format 0x10", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.format = 0x10; }, FD_ERR_PARAM},
      {"no plane 0", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.planes[0] = nullptr; }, FD_ERR_PARAM},
      {"no V plane", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.planes[2] = nullptr; }, FD_ERR_PARAM},
      {"pitch below width", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.pitches[0] = 63; }, FD_ERR_PARAM},
      {"chroma pitch too small", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.pitches[1] = 31; }, FD_ERR_PARAM},
      {"width 1", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.width = 1; }, FD_ERR_PARAM},
      {"zero height", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.height = 0; }, FD_ERR_PARAM},
      {"no rectangles", [](EngineImage &, FaceDetectResult &r, FDHandle &) { r.rects = nullptr; }, FD_ERR_PARAM},
      {"no codes", [](EngineImage &, FaceDetectResult &r, FDHandle &) { r.codes = nullptr; }, FD_ERR_PARAM},
      {"packed pitch below 2 x width", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.format = 0x501; }, FD_ERR_PARAM},
      {"grey plane", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.format = 0x701; }, FD_OK},
      {"height over 7 x width", [](EngineImage &i, FaceDetectResult &, FDHandle &) { i.width = 6, i.height = 44, i.pitches[1] = 3; }, FD_OK},
  };
  for (const Case &c : cases) {
    EngineImage im = img.Image();
    Result res;
    FDHandle h = e;
    c.spoil(im, res.r, h);
    EXPECT_EQ(FD_Detect(pool.handle, h, &im, 0, &res.r, nullptr, nullptr, 0, 0), c.rc) << c.name;
    EXPECT_EQ(res.r.count, 0) << c.name << ": the count is written";
  }
  EXPECT_EQ(FD_Detect(pool.handle, e, nullptr, 0, nullptr, nullptr, nullptr, 0, 0), FD_ERR_PARAM);

  // Setters.
  struct Setter {
    int32_t (*fn)(FDHandle, int32_t);
    int32_t arg;
    int32_t FDContext::*field;
    int32_t expect;
  };
  const Setter setters[] = {
      {FD_SetResultOrder, 2, &FDContext::result_order, 2}, {FD_SetResultOrder, 3, &FDContext::result_order, 0},
      {FD_SetOrientation, 6, &FDContext::mode, 3},          {FD_SetOrientation, 4, &FDContext::mode, 4},
      {FD_SetMaxOutput, 5, &FDContext::output_limit, 5},    {FD_SetMaxOutput, 21, &FDContext::output_limit, 20},
      {FD_SetMaxOutput, 0, &FDContext::output_limit, 20},
  };
  for (const Setter &s : setters) {
    EXPECT_EQ(s.fn(e, s.arg), FD_OK);
    EXPECT_EQ(e->context->*s.field, s.expect);
    EXPECT_EQ(s.fn(nullptr, s.arg), FD_ERR_PARAM);
  }
  EXPECT_EQ(FD_GetVersion()->major, 3);
  EXPECT_EQ(FD_GetVersion()->revision, 14);
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

// Every view's scan hands its scratch buffer back, task 0's too, whose early pass keeps its
// buffer for the rest of its cascade: after a detection none is held.
TEST(FdDetect, EveryScratchBufferIsFreeAfterADetection) {
  Pool pool(kDetectorPool);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(FD_Init(pool.handle, &e, 2, 36, 20), FD_OK);
  const FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  ASSERT_GT(photo.width, 0);
  ASSERT_TRUE(fdIsSkin(110, 150));
  I420 img(photo.width & ~1, photo.height & ~1, 0, 110, 150);  // every window's centre on skin
  for (int32_t y = 0; y < img.height; ++y)
    std::memcpy(&img.Y[size_t(y) * img.width], &photo.pixels[size_t(y) * photo.width], size_t(img.width));
  for (int round = 0; round < 2; ++round) {
    EngineImage im = img.Image();
    Result res;
    ASSERT_EQ(FD_Detect(pool.handle, e, &im, 0, &res.r, nullptr, nullptr, 0, 0), FD_OK);
    for (int32_t b = 0; b < kFdScratchBuffers; ++b) EXPECT_EQ(e->context->scratch_busy[b].load(), 0) << b;
  }
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdDetect, WorkingSizesAndTheCallersRecord) {
  Pool pool(kDetectorPool);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(FD_Init(pool.handle, &e, 2, 36, 20), FD_OK);
  struct Case {
    int32_t w, h;
    int32_t seen_w, seen_h, work_w, work_h;
  };
  const Case cases[] = {
      {1001, 700, 1000, 700, 720, 504}, {3000, 2000, 3000, 2000, 720, 480}, {700, 500, 700, 500, 700, 500},
      {721, 121, 720, 120, 720, 120},      {2, 2, 2, 2, 2, 2},
  };
  for (const Case &c : cases) {
    I420 img(c.w + 1, c.h + 1);  // room for the odd sizes
    EngineImage im = img.Image();
    im.width = c.w;
    im.height = c.h;
    Result res;
    EXPECT_EQ(FD_Detect(pool.handle, e, &im, 0, &res.r, nullptr, nullptr, 0, 0), FD_OK) << c.w;
    EXPECT_EQ(im.width, c.seen_w);
    EXPECT_EQ(im.height, c.seen_h);
    EXPECT_EQ(e->context->work_width, c.work_w) << c.w;
    EXPECT_EQ(e->context->work_height, c.work_h) << c.w;
    EXPECT_EQ(res.r.count, 0);
  }
  // 720 x 480: m = 479, k = 18, first level 1.2^17 and no first-level marker.
  EXPECT_NEAR(e->context->first_level_marker, 0.0, 0.0);
  e->context->work_width = 720, e->context->work_height = 480;
  fdPyramidStart(e->context);
  EXPECT_NEAR(e->context->pyramid_scale, 22.186, 0.001);
  EXPECT_EQ(e->context->first_level_marker, 0.0);
  e->context->work_width = 40, e->context->work_height = 20;
  fdPyramidStart(e->context);
  EXPECT_DOUBLE_EQ(e->context->pyramid_scale, 1.0 / 1.2);
  e->context->work_width = 40, e->context->work_height = 26;  // m / 20 = 1.25: k = 2
  fdPyramidStart(e->context);
  EXPECT_DOUBLE_EQ(e->context->pyramid_scale, 1.2);
  EXPECT_EQ(e->context->first_level_marker, 0.0);
  e->context->work_width = 40, e->context->work_height = 22;  // m / 20 = 1.05: k = 1, odd
  fdPyramidStart(e->context);
  EXPECT_DOUBLE_EQ(e->context->pyramid_scale, 1.0);
  EXPECT_DOUBLE_EQ(e->context->first_level_marker, 1.0);
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

// ---- Image preparation -------------------------------------------------------------------------

TEST(FdPrepare, ScaleOneIsPlaneZeroAndTheMaskReadsTheChroma) {
  const FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  ASSERT_EQ(photo.width, 512);
  Pool pool(kDetectorPool);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(FD_Init(pool.handle, &e, 2, 36, 20), FD_OK);
  I420 img = GreyI420(photo);
  // Chroma: skin-like on the left half, blue on the right.
  for (int32_t y = 0; y < photo.height / 2; ++y)
    for (int32_t x = 0; x < photo.width / 2; ++x) {
      const bool left = x < photo.width / 4;
      img.U[static_cast<size_t>(y) * (photo.width / 2) + x] = left ? 110 : 200;
      img.V[static_cast<size_t>(y) * (photo.width / 2) + x] = left ? 150 : 100;
    }
  EngineImage im = img.Image();
  Result res;
  ASSERT_EQ(FD_Detect(pool.handle, e, &im, 0, &res.r, nullptr, nullptr, 0, 0), FD_OK);
  const FDContext *c = e->context;
  ASSERT_EQ(c->work_scale, 1.0f);
  int32_t differ = 0;
  for (int32_t y = 0; y < photo.height; ++y)
    differ += std::memcmp(c->working->pixels + static_cast<ptrdiff_t>(c->working->pitch) * y, &photo.pixels[static_cast<size_t>(y) * 512], 512) != 0;
  EXPECT_EQ(differ, 0);
  // The mask is cleared over every face found (trained tables find the portrait's face).
  auto under_face = [&](int32_t x, int32_t y) {
    for (int32_t i = 0; i < res.r.count; ++i) {
      const FDRect &f = res.r.rects[i];
      if (2 * x >= f.left && 2 * x <= f.right && 2 * y >= f.top && 2 * y <= f.bottom) return true;
    }
    return false;
  };
  for (int32_t y = 0; y < photo.height / 2; y += 7)
    for (int32_t x = 0; x < photo.width / 2; x += 5)
      if (!under_face(x, y))
        ASSERT_EQ(c->skin->pixels[static_cast<ptrdiff_t>(c->skin->pitch) * y + x], x < photo.width / 4 ? 1 : 0) << x << "," << y;
  engine_e.Release();
}

TEST(FdPrepare, PackedGreyAndHalfRowChromaFormatsGiveTheSameWorkingImage) {
  const FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  ASSERT_EQ(photo.width, 512);
  Pool pool(kDetectorPool);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(FD_Init(pool.handle, &e, 2, 20, 20), FD_OK);  // working 400 pixels: a real resample
  const int32_t w = photo.width, h = photo.height;
  auto working = [&](EngineImage im) {
    Result res;
    EXPECT_EQ(FD_Detect(pool.handle, e, &im, 0, &res.r, nullptr, nullptr, 0, 0), FD_OK);
    const FDContext *c = e->context;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < c->work_height; ++y)
      out.insert(out.end(), c->working->pixels + c->working->pitch * y, c->working->pixels + c->working->pitch * y + c->work_width);
    std::vector<uint8_t> mask(c->skin->pixels, c->skin->pixels + c->skin->pitch * c->skin->height);
    return std::make_pair(out, mask);
  };
  I420 planar(w, h);
  planar.Y = photo.pixels;
  const auto ref = working(planar.Image());
  EXPECT_EQ(e->context->work_width, 340);  // 512 / 1.5 = 341.3, even
  // Packed Y0 U Y1 V with skin-neutral chroma.
  std::vector<uint8_t> packed(static_cast<size_t>(2 * w) * h);
  for (size_t i = 0; i < photo.pixels.size(); ++i) packed[2 * i] = photo.pixels[i], packed[2 * i + 1] = 128;
  EngineImage yuyv{};
  yuyv.format = 0x501, yuyv.width = w, yuyv.height = h, yuyv.planes[0] = packed.data(), yuyv.pitches[0] = 2 * w;
  EXPECT_EQ(working(yuyv).first, ref.first);
  EngineImage grey{};
  grey.format = 0x701, grey.width = w, grey.height = h, grey.planes[0] = planar.Y.data(), grey.pitches[0] = w;
  EXPECT_EQ(working(grey).first, ref.first);
  // 4:2:2 chroma read every second row: blue rows in between never reach the mask.
  std::vector<uint8_t> u422(static_cast<size_t>(w / 2) * h, 128), v422(u422.size(), 128);
  for (int32_t y = 1; y < h; y += 2)
    for (int32_t x = 0; x < w / 2; ++x) u422[static_cast<size_t>(y) * (w / 2) + x] = 200, v422[static_cast<size_t>(y) * (w / 2) + x] = 100;
  EngineImage i422 = planar.Image();
  i422.format = 0x603, i422.planes[1] = u422.data(), i422.planes[2] = v422.data();
  const auto got = working(i422);
  EXPECT_EQ(got.first, ref.first);
  EXPECT_EQ(got.second, ref.second);
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

// The portrait as I420 (neutral chroma) and an engine in mode 2 at factor 20 (a 400-pixel
// working size: a real resample), room for 20 faces.
struct ResampledPortrait {
  ResampledPortrait() : photo(fdLoadTestGrey("grace_hopper.jpg")), pool(kDetectorPool), engine(pool.handle), img(photo.width, photo.height) {
    img.Y = photo.pixels;
    init = FD_Init(pool.handle, &engine.e, 2, 20, 20);
  }
  FDTestGrey photo;
  Pool pool;
  FDTestEngine engine;
  I420 img;
  int32_t init = FD_ERR_PARAM;
};

TEST(FdPrepare, AResampledPlanarImageIsTheBilinearSampleOfEveryPixel) {
  // The working image and skin mask of a real resample against fdBilinear and fdIsSkin pixel by
  // pixel, with chroma that changes along both axes.
  ResampledPortrait p;
  ASSERT_EQ(p.init, FD_OK);
  FDHandle &e = p.engine.e;
  I420 &img = p.img;
  const int32_t w = p.photo.width, h = p.photo.height, cw = w / 2, ch = h / 2;
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = 0; x < cw; ++x) {
      img.U[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(90 + (x * 7 + y * 3) % 60);
      img.V[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(120 + (x * 5 + y * 11) % 70);
    }
  EngineImage im = img.Image();
  Result res;
  ASSERT_EQ(FD_Detect(p.pool.handle, e, &im, 0, &res.r, nullptr, nullptr, 0, 0), FD_OK);
  // The detection clears the mask under what it finds: prepare the same image again.
  FDContext *c = e->context;
  fdPrepareImage(c, e->faces, 1);
  ASSERT_GT(c->work_scale, 1.4f);
  const int32_t q = static_cast<int32_t>(c->work_scale * 65536.0f + 0.5f), o = q / 2 - 32768;
  int32_t luma_differ = 0, mask_differ = 0, skin = 0;
  for (int32_t j = 0; j < c->work_height; ++j)
    for (int32_t i = 0; i < c->work_width; ++i)
      luma_differ += c->working->pixels[static_cast<ptrdiff_t>(c->working->pitch) * j + i] !=
                     fdBilinear(img.Y.data(), w, w, h, o + i * q, o + j * q, 1);
  for (int32_t j = 0; j < c->skin->height; ++j)
    for (int32_t i = 0; i < c->skin->width; ++i) {
      const auto u = static_cast<int32_t>(fdBilinear(img.U.data(), cw, cw, ch, o + i * q, o + j * q, 1));
      const auto v = static_cast<int32_t>(fdBilinear(img.V.data(), cw, cw, ch, o + i * q, o + j * q, 1));
      skin += fdIsSkin(u, v);
      mask_differ += c->skin->pixels[static_cast<ptrdiff_t>(c->skin->pitch) * j + i] != (fdIsSkin(u, v) ? 1 : 0);
    }
  // Both kinds of chroma are in the mask.
  EXPECT_GT(skin, c->skin->width * c->skin->height / 10);
  EXPECT_LT(skin, c->skin->width * c->skin->height * 9 / 10);
  EXPECT_EQ(luma_differ, 0);
  EXPECT_EQ(mask_differ, 0);
  p.engine.Release();
  EXPECT_TRUE(p.pool.Balanced());
}

TEST(FdPrepare, TheLastLevelsBoxMeansAreTheMeansOfItsBlocks) {
  // After a detection the box-mean images (2, 4 and 8 pixel blocks) belong to the level image
  // the driver left: every pixel against its block's sum, zero where the block leaves the level.
  ResampledPortrait p;
  ASSERT_EQ(p.init, FD_OK);
  EngineImage im = p.img.Image();
  Result res;
  ASSERT_EQ(FD_Detect(p.pool.handle, p.engine.e, &im, 0, &res.r, nullptr, nullptr, 0, 0), FD_OK);
  const FDContext *c = p.engine.e->context;
  const int32_t W = c->level_width, H = c->level_height;
  ASSERT_GE(std::min(W, H), 20);
  const MxImage *level = c->levels[0];
  for (int32_t L = 1; L <= 3; ++L) {
    const int32_t b = 1 << L;
    int32_t differ = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        int32_t sum = 0;
        if (x + b <= W && y + b <= H)
          for (int32_t yy = y; yy < y + b; ++yy)
            for (int32_t xx = x; xx < x + b; ++xx) sum += level->pixels[static_cast<ptrdiff_t>(level->pitch) * yy + xx];
        differ += c->levels[L]->pixels[static_cast<ptrdiff_t>(c->levels[L]->pitch) * y + x] != ((sum >> (2 * L)) & 255);
      }
    EXPECT_EQ(differ, 0) << "blocks of " << b;
  }
  p.engine.Release();
  EXPECT_TRUE(p.pool.Balanced());
}

TEST(FdPrepare, SkinTestBilinearSamplesAndTheContrastCurve) {
  struct Skin {
    int32_t u, v;
    bool skin;
  };
  for (const Skin &s : {Skin{128, 128, true}, Skin{200, 100, false}, Skin{110, 150, true}, Skin{100, 100, false}, Skin{90, 200, true}})
    EXPECT_EQ(fdIsSkin(s.u, s.v), s.skin) << s.u << "," << s.v;
  // Bilinear 16.16: midway between 100 and 200 is 150; past the last pair the last pixel.
  const uint8_t plane[2 * 3] = {100, 200, 50, 100, 200, 250};
  EXPECT_EQ(fdBilinear(plane, 3, 3, 2, 32768, 0, 1), 150u);
  EXPECT_EQ(fdBilinear(plane, 3, 3, 2, 3 << 16, 0, 1), 50u);
  EXPECT_EQ(fdBilinear(plane, 3, 3, 2, -5 << 16, 1 << 16, 1), 100u);
  EXPECT_EQ(fdBilinear(plane, 3, 3, 2, 2 << 16, 32768, 1), 150u);
  // The contrast curve is monotone along each row and close to the quoted points.
  const int32_t row128[8] = {0, 53, 103, 144, 177, 201, 219, 231};
  const int32_t diagonal[8] = {0, 110, 149, 167, 177, 184, 188, 191};
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(fdContrastTable(128, 32 * i), row128[i], 3) << i;
    EXPECT_NEAR(fdContrastTable(32 * i, 32 * i), diagonal[i], 3) << i;
  }
  for (int32_t b = 0; b < 256; b += 15)
    for (int32_t s = 1; s < 256; ++s) ASSERT_GE(fdContrastTable(b, s), fdContrastTable(b, s - 1));
}

TEST(FdPrepare, PatchAreaMeansFollowAFloatReference) {
  Pool pool(8 << 20);
  const FDTestGrey photo = fdLoadTestGrey("astronaut.png");
  ASSERT_GT(photo.width, 0);
  MxImage *src = mxImageCreate(photo.width, photo.height, kMxDepth8U, 1, pool.handle);
  MxImage *ii = mxImageCreate(photo.width + 1, photo.height + 1, kMxDepth32S, 1, pool.handle);
  MxImage *patch = mxImageCreate(50, 50, kMxDepth8U, 1, pool.handle);
  for (int32_t y = 0; y < photo.height; ++y) std::memcpy(src->pixels + src->pitch * y, &photo.pixels[static_cast<size_t>(y) * photo.width], photo.width);
  fdIntegral(src, ii, nullptr);
  for (double step : {1.0, 2.0, 3.4482758620689653, 5.5}) {
    const int32_t cx = 250, cy = 230;
    fdCropPatch(nullptr, src, patch, ii, photo.width, photo.height, 50, 50, step, cx, cy);
    const int32_t x0 = cx - static_cast<int32_t>((25 * static_cast<int64_t>(step * 65536 + 0.5) + 32768) >> 16);
    const int32_t y0 = cy - static_cast<int32_t>((25 * static_cast<int64_t>(step * 65536 + 0.5) + 32768) >> 16);
    int32_t worst = 0;
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        // Box-filtered mean over [x0 + x * step, x0 + (x + 1) * step) with fractional edges.
        double sum = 0, area = 0;
        const double ax = x0 + x * step, bx = ax + step, ay = y0 + y * step, by = ay + step;
        for (int32_t py = static_cast<int32_t>(ay); py < by; ++py)
          for (int32_t px = static_cast<int32_t>(ax); px < bx; ++px) {
            const double wx = std::min<double>(px + 1, bx) - std::max<double>(px, ax);
            const double wy = std::min<double>(py + 1, by) - std::max<double>(py, ay);
            sum += wx * wy * photo.at(px, py);
            area += wx * wy;
          }
        const int32_t expect = static_cast<int32_t>(sum / area + 0.5);
        worst = std::max(worst, std::abs(expect - patch->pixels[patch->pitch * y + x]));
      }
    EXPECT_LE(worst, step > 1 ? 3 : 0) << step;  // 1/128-pixel area edges
  }
  // Outside the source the patch stays 0.
  fdCropPatch(nullptr, src, patch, ii, photo.width, photo.height, 50, 50, 2.0, 10, 10);
  EXPECT_EQ(patch->pixels[0], 0);
  EXPECT_NE(patch->pixels[patch->pitch * 49 + 49], 0);
  mxImageRelease(&patch, pool.handle);
  mxImageRelease(&ii, pool.handle);
  mxImageRelease(&src, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

// ---- Grouping rules and the output table -------------------------------------------------------

TEST(FdGrouping, OverlapSimilarityAndGrowth) {
  struct Ov {
    FDRect a, b;
    int32_t bits;
  };
  const Ov overlaps[] = {
      {{0, 0, 99, 99}, {20, 20, 119, 119}, 2},  // 8 x 6,400 > 5 x 10,000
      {{0, 0, 99, 99}, {50, 50, 149, 149}, 0},
      {{0, 0, 99, 99}, {10, 10, 39, 39}, 3},    // inside and 11 times smaller
      {{0, 0, 9, 9}, {10, 10, 19, 19}, 0},
      {{0, 0, 99, 99}, {0, 0, 44, 44}, 2},      // all of b; areas 4.9 times apart (not above 4)
  };
  for (const Ov &o : overlaps) EXPECT_EQ(fdOverlap(o.a, o.b), o.bits) << o.b.left << "," << o.b.right;
  struct Sim {
    FDCandidate a, b;
    int s;
  };
  const Sim sims[] = {
      {{0, 0, 0, 0, 20, 20, 1}, {0, 0, 5, 5, 20, 20, 1}, 1},   // centres 5 apart, big / 4 = 5
      {{0, 0, 0, 0, 20, 20, 1}, {0, 0, 6, 0, 20, 20, 1}, 0},
      {{0, 0, 0, 0, 20, 20, 1}, {0, 0, 0, 0, 29, 29, 1}, 1},   // 30 > 29
      {{0, 0, 0, 0, 20, 20, 1}, {0, 0, 0, 0, 30, 30, 1}, 0},
  };
  for (const Sim &s : sims) EXPECT_EQ(fdSimilar(&s.a, &s.b, nullptr), s.s) << s.b.x << " w " << s.b.width;

  FDContext ctx{};
  ctx.work_width = 200, ctx.work_height = 100;
  FDCandidate g;
  fdGrowSquare(&g, {7, 33, 50, 40, 40, 40, 3}, 1.1, &ctx);
  EXPECT_EQ(g.x, 48);  // centre 70, half 22
  EXPECT_EQ(g.y, 38);
  EXPECT_EQ(g.width, 44);
  EXPECT_EQ(g.view, 33);
  fdGrowSquare(&g, {7, 33, 0, 2, 40, 40, 3}, 1.1, &ctx);  // sticks out at the left and the top
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 44 - 4 - 0);
  FDRect r;
  fdGrowRect(&r, {-10 + 10, 0, 39, 39}, 1.1, &ctx);  // centre (20, 20), h 22: top at 0, left follows
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 42);
  EXPECT_EQ(r.bottom, 42);
}

TEST(FdGrouping, ViewsMapToOrientationCodesAndGrowth) {
  FDContext ctx{};
  ctx.work_width = ctx.work_height = 400;
  ctx.output_limit = 1;
  struct Case {
    int32_t view, code;
    bool grown;
  };
  // o = view - (32 g - 1): rotation group g 1 (views 31..62), 2 (63..94), 3 (95..126).
  const Case cases[] = {
      {31, 1, true},  {33, 1, true},  {43, 1, false}, {35, 5, true},  {46, 5, false}, {36, 12, true},
      {47, 12, false}, {32, 4, true}, {58, 4, true},  {63, 2, true},  {67, 7, true},  {68, 6, true},
      {78, 7, false}, {95, 3, true},  {99, 11, true}, {100, 10, true}, {121, 10, false}, {127, 4, true},
      {0, 4, true},   {30, 4, true},
  };
  FDRect rect{100, 100, 139, 139};
  int32_t view = 0, score = 0;
  FDFaceList faces{1, &rect, &view, &score};
  FDRect out_rect;
  int32_t out_code;
  FDOutputRecord rec{&out_rect, 0, &out_code};
  for (const Case &c : cases) {
    view = c.view;
    fdOutputFaces(&rec, &faces, &ctx);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(out_code, c.code) << "view " << c.view;
    EXPECT_EQ(out_rect.right - out_rect.left, c.grown ? 44 : 39) << "view " << c.view;
  }
  ctx.output_limit = 0;
  fdOutputFaces(&rec, &faces, &ctx);
  EXPECT_EQ(rec.count, 0);
}

// The engine after an upright detection of the grey portrait, with the sequences that its
// verification reads and writes (the detection releases its own), and one verification at a time.
struct VerifyingEngine {
  VerifyingEngine() : pool(kDetectorPool), engine_e(pool.handle) {}
  ~VerifyingEngine() {
    if (c) c->commit_queue = c->rejected = c->kept[0] = nullptr;
    mxStorageRelease(&storage, pool.handle);
  }
  // The detection and the sequences; false when a step fails. `face`: the first face found.
  bool Start() {
    if (FD_Init(pool.handle, &engine_e.e, 3, 36, 20) != FD_OK) return false;
    img = GreyI420(fdLoadTestGrey("grace_hopper.jpg"));
    EngineImage im = img.Image();
    Result res;
    if (img.width != 512 || FD_Detect(pool.handle, engine_e.e, &im, 0, &res.r, nullptr, nullptr, 0, 0) != FD_OK ||
        res.r.count < 1)
      return false;
    face = res.r.rects[0];
    c = engine_e.e->context;
    storage = mxStorageCreate(0, pool.handle, kFdStorageBlock);
    if (!storage) return false;
    auto make = [&] {
      MxSequence *seq = mxSequenceCreate(0, sizeof(FDSequence), sizeof(FDCandidate), storage, pool.handle,
                                         kFdSequenceGrowthBytes);
      if (seq) reinterpret_cast<FDSequence *>(seq)->pool = pool.handle;
      return seq;
    };
    c->commit_queue = make(), c->rejected = make(), c->kept[0] = make();
    c->rotation = 1;
    return c->work_scale == 1.0f && c->commit_queue && c->rejected && c->kept[0];
  }
  // fdVerifyCandidates on the one candidate q: the faces it leaves in an empty list (0 or 1).
  int32_t Verify(const FDCandidate &q, int32_t final_phase) {
    faces = {0, &rect, &view, &score};
    c->final_phase = final_phase;
    c->found = 0;
    mxSequenceClear(c->commit_queue);
    mxSequenceClear(c->rejected);
    mxSequenceAppend(c->commit_queue, &q, pool.handle);
    fdVerifyCandidates(pool.handle, &faces, c, nullptr, nullptr);
    return faces.count;
  }
  Pool pool;
  FDTestEngine engine_e;
  I420 img{2, 2};
  FDRect face{};
  FDContext *c = nullptr;
  MxStorage *storage = nullptr;
  FDRect rect{};
  int32_t view = 0, score = 0;
  FDFaceList faces{};
};

// Verifier 6's answer on an upright candidate of view slot 0, transcribed from the steps: the
// 50 x 50 patch around the candidate's centre at a step of its width / 29 (at least 1), then the
// verifier at its scale indices 2, 3, 1, 4, 0 in turn, its windows 1.5 patch pixels apart from
// (1, 1) (2 for a lone hit), rounded to the nearest pixel, while a window fits with a pixel to
// spare; a hit confirms when it is similar to an earlier hit of the candidate, or when the window
// one pixel right or down passes too (not on the last column of the row).
bool SlowVerifierSix(FDContext *c, const FDCandidate &q) {
  FDVerifier *model = c->models.verifiers[6];
  const double step = std::max(1.0, q.width / 29.0);
  fdCropPatch(reinterpret_cast<int32_t *>(c->coords->pixels), c->working, c->patch, c->work_integral, c->work_width,
              c->work_height, kFdPatchSize, kFdPatchSize, step, q.x + q.width / 2, q.y + q.width / 2);
  fdPatchIntegral(c->patch, c->coords, c->patch_sqsum);
  std::vector<FDCandidate> hits;
  for (int32_t index : {2, 3, 1, 4, 0}) {
    const double scale = fdVerifierScale(kFdModelScales, index);
    const int32_t w = fdWindowSide(scale);
    fdVerifierSetScale(model, scale);
    const double apart = q.neighbours == 1 ? 2.0 : 1.5;
    const int32_t last = kFdPatchSize - w - 1;  // first position that no longer fits
    std::vector<int32_t> at;
    for (int32_t i = 0;; ++i) {
      const int32_t p = static_cast<int32_t>(std::floor(1.0 + i * apart + 0.5));
      if (p >= last) break;
      at.push_back(p);
    }
    for (int32_t y : at)
      for (size_t xi = 0; xi < at.size(); ++xi) {
        const int32_t x = at[xi];
        int32_t sc = 0;
        if (fdVerifierEval(model, x, y, 1, index, &sc) != 1) continue;
        const FDCandidate hit{sc, 32, x, y, w, 0, 1};
        for (const FDCandidate &h : hits)
          if (fdSimilar(&h, &hit, nullptr)) return true;
        hits.push_back(hit);
        int32_t s2 = 0;
        if (xi + 1 < at.size() &&
            (fdVerifierEval(model, x + 1, y, 1, index, &s2) == 1 || fdVerifierEval(model, x, y + 1, 1, index, &s2) == 1))
          return true;
      }
  }
  return false;
}

// A candidate that the verifier confirms is framed alike whether it is confirmed at a level of the
// pyramid or in the final phase: grown by 1.1 as the view it serves is framed (and once more on
// the way out), so that the stored box holds the face on either path.
TEST(FdGrouping, AConfirmedFaceIsFramedAlikeDuringThePyramidAndInTheFinalPhase) {
  VerifyingEngine v;
  ASSERT_TRUE(v.Start());
  // The candidate a view-0 group of the face would queue: the output box shrunk by the two growths.
  const FDRect &f = v.face;
  const int32_t side = static_cast<int32_t>((f.right - f.left + 1) / 1.21);
  const FDCandidate q{500, 32, (f.left + f.right) / 2 - side / 2, (f.top + f.bottom) / 2 - side / 2, side, side, 3};
  FDCandidate grown;
  fdGrowSquare(&grown, q, 1.1, v.c);
  for (int32_t final_phase : {0, 1}) {
    ASSERT_EQ(v.Verify(q, final_phase), 1) << "final phase " << final_phase;
    EXPECT_EQ(v.rect.left, grown.x) << "final phase " << final_phase;
    EXPECT_EQ(v.rect.top, grown.y) << "final phase " << final_phase;
    EXPECT_EQ(v.rect.right - v.rect.left + 1, grown.width) << "final phase " << final_phase;
    // A verified new face counts as found twice: the next level is still searched (mode 2).
    EXPECT_EQ(v.c->found, 2) << "final phase " << final_phase;
  }
  // A candidate on the background is refused and kept among the rejected ones, the list unchanged.
  const FDCandidate background{500, 32, 4, 300, side, side, 3};
  EXPECT_EQ(v.Verify(background, 0), 0);
  ASSERT_EQ(v.c->rejected->total, 1);
  MxSeqReader rd;
  mxReaderStart(v.c->rejected, &rd);
  const auto *refused = static_cast<const FDCandidate *>(mxReaderNext(&rd));
  EXPECT_EQ(refused->x, background.x);
  EXPECT_EQ(refused->neighbours, background.neighbours);  // verifier 6 keeps the neighbours
}

// The engine's verification of upright frontal candidates around the portrait's face and across
// the photo, lone hits and groups, against the transcription above.
TEST(FdGrouping, VerifierSixConfirmsAsItsStepsSay) {
  VerifyingEngine v;
  ASSERT_TRUE(v.Start());
  const FDRect &f = v.face;
  const int32_t side = static_cast<int32_t>((f.right - f.left + 1) / 1.21);
  const int32_t cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
  int32_t confirmed = 0, refused = 0;
  for (double size : {0.55, 0.8, 1.0, 1.25})
    for (int32_t dx = -60; dx <= 60; dx += 20)
      for (int32_t dy = -40; dy <= 40; dy += 40)
        for (int32_t neighbours : {1, 3}) {
          const int32_t w = static_cast<int32_t>(side * size);
          const FDCandidate q{500, 32, cx + dx - w / 2, cy + dy - w / 2, w, w, neighbours};
          const bool want = SlowVerifierSix(v.c, q);
          EXPECT_EQ(v.Verify(q, 0), want ? 1 : 0) << dx << "," << dy << " size " << size << " neighbours " << neighbours;
          (want ? confirmed : refused)++;
        }
  // Both answers are met, near the face and away from it.
  EXPECT_GT(confirmed, 10);
  EXPECT_GT(refused, 10);
}

// ---- Worker pool -------------------------------------------------------------------------------

struct Recorder {
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> runs{0};
};
struct Job {
  Recorder *rec;
  int index;
};
void RecordJob(void *arg) {
  auto *j = static_cast<Job *>(arg);
  {
    std::lock_guard<std::mutex> lock(j->rec->m);
    j->rec->order.push_back(j->index);
  }
  // Unequal costs, so the hand-out matters.
  volatile int sink = 0;
  for (int i = 0; i < (j->index % 4) * 20000; ++i) sink = sink + i;
  j->rec->runs++;
}

TEST(FdPool, BatchesRunEveryTaskOnceInHandOutOrder) {
  Pool pool(1 << 20);
  for (int32_t workers : {1, 3}) {
    FDWorkerPool *p = nullptr;
    ASSERT_EQ(fdPoolCreate(pool.handle, &p, workers), kFdPoolOk);
    for (int32_t count : {0, 1, 16, 16, 2, 50}) {
      Recorder rec;
      std::vector<Job> jobs(static_cast<size_t>(count));
      std::vector<void *> args(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) jobs[i] = {&rec, i}, args[i] = &jobs[i];
      fdPoolRun(p, RecordJob, args.data(), count);
      EXPECT_EQ(rec.runs.load(), count) << "returned before the last task";
      ASSERT_EQ(rec.order.size(), static_cast<size_t>(count));
      // Tasks are taken in index order; with one worker they also start in order.
      if (workers == 1)
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(rec.order[i], i);
      std::vector<int> sorted = rec.order;
      std::sort(sorted.begin(), sorted.end());
      for (int32_t i = 0; i < count; ++i) EXPECT_EQ(sorted[i], i);
    }
    // A null function stops the worker that draws it; stride 0 with a null function runs nothing.
    Recorder rec;
    std::vector<Job> jobs(6);
    std::vector<void *> args(6);
    for (int i = 0; i < 6; ++i) jobs[i] = {&rec, i}, args[i] = &jobs[i];
    const FDTaskFunction none[1] = {nullptr};
    fdPoolPost(p, none, 0, args.data(), 6);
    EXPECT_EQ(rec.runs.load(), 0);
    const FDTaskFunction each[6] = {RecordJob, RecordJob, nullptr, RecordJob, RecordJob, RecordJob};
    fdPoolRunEach(p, each, args.data(), 6);
    EXPECT_GE(rec.runs.load(), 2);
    EXPECT_LE(rec.runs.load(), 2 + 3 * (workers - 1) + (workers == 1 ? 0 : 0));
    if (workers == 1) EXPECT_EQ(rec.runs.load(), 2);
    fdPoolDestroy(p);
  }
  fdPoolDestroy(nullptr);
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdPool, EventsAndAFailedStartJoinTheStartedThreads) {
  Pool pool(1 << 20);
  EXPECT_EQ(fdEventWait(nullptr, -1), -2);
  EXPECT_EQ(fdEventSignal(nullptr), -2);
  EXPECT_EQ(fdEventDestroy(pool.handle, nullptr), -2);
  FDEvent *e = fdEventCreate(pool.handle);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(fdEventWait(e, 0), 0);  // nothing pending: returns at once
  EXPECT_EQ(fdEventSignal(e), 0);
  EXPECT_EQ(fdEventWait(e, -1), 0);
  EXPECT_EQ(e->signalled, 0);
  EXPECT_EQ(fdEventDestroy(pool.handle, e), 0);

  const int threads = fdTestThreadCount();
  fdPoolSetThreadStart(FailSecondStart);
  FDWorkerPool *p = reinterpret_cast<FDWorkerPool *>(&pool);
  EXPECT_EQ(fdPoolCreate(pool.handle, &p, 3), kFdPoolNoThread);
  fdPoolSetThreadStart(nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(fdTestSettledThreads(threads), threads);
  EXPECT_TRUE(pool.Balanced());
  Pool tiny(256);
  EXPECT_EQ(fdPoolCreate(tiny.handle, &p, 3), kFdPoolNoMemory);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
