// The locator's passes and checks on their own: KPL_Locate's argument table and its progress
// stop, the stage-2 geometry's quoted values, the eye-pair search's refusals and its dark-bar
// fallback on drawn bars, the mouth box acceptance at its boundary, the colour conversions'
// quoted pixels, the gradient pairs and the radial response, the weighted centroid, the eye
// refinement on drawn eyes, the chin on a drawn jaw edge, the stage-2 buffer against its
// sampling, and the entries without a rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"
#include "canonical.h"
#include "kpl_crop.h"
#include "kpl_eyepair.h"
#include "kpl_locate.h"
#include "kpl_models.h"
#include "kpl_portraits.h"
#include "kpl_stage2.h"
#include "kpl_test_cascades.h"

namespace {

struct PassesPool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit PassesPool(size_t bytes = 16u << 20) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
};

TEST(KplLocateChecks, ArgumentsInTheirOrder) {
  std::vector<uint8_t> px(640 * 480 * 3, 128);
  KplPoint out[16];
  struct Case {
    const char *name;
    int32_t format, w, h, pitch;
    KplLocateParams params;
    int32_t rc;
  } cases[] = {
      {"19 pixels wide", 0x501, 640, 480, 1280, {100, 100, 119, 160, 1, out, 1}, 2},
      {"19 pixels high", 0x501, 640, 480, 1280, {100, 100, 160, 119, 1, out, 1}, 2},
      {"right at the width", 0x501, 640, 480, 1280, {100, 100, 640, 160, 1, out, 1}, 2},
      {"bottom at the height", 0x501, 640, 480, 1280, {100, 100, 160, 480, 1, out, 1}, 2},
      {"top at the height", 0x501, 640, 480, 1280, {100, 480, 160, 470, 1, out, 1}, 2},
      {"negative top", 0x501, 640, 480, 1280, {100, -1, 160, 160, 1, out, 1}, 2},
      {"unknown format", 0x301, 640, 480, 1280, {100, 100, 160, 160, 1, out, 1}, 2},
      {"tiles on a width not a multiple of 16", 0xC01, 600, 480, 600, {100, 100, 160, 160, 1, out, 1}, 2},
      {"mode 8, 24-bit turned", 0x201, 640, 480, 1920, {100, 100, 160, 160, 2, out, 8}, 2},
      {"mode 7, 24-bit turned (stage 2 cannot read it)", 0x201, 640, 480, 1920, {100, 100, 160, 160, 2, out, 7}, 2},
      {"mode 8, planar", 0x601, 640, 480, 640, {100, 100, 160, 160, 1, out, 8}, 2},
      {"mode 0", 0x501, 640, 480, 1280, {100, 100, 160, 160, 1, out, 0}, 2},
      {"mode 9", 0x501, 640, 480, 1280, {100, 100, 160, 160, 1, out, 9}, 2},
      {"no points", 0x501, 640, 480, 1280, {100, 100, 160, 160, 1, nullptr, 1}, 2},
      {"20 pixels", 0x501, 640, 480, 1280, {100, 100, 120, 120, 1, out, 1}, 0},
      {"mode 8, grey upright: both eyes of a flat image on one spot, a degenerate chin band", 0x701, 640, 480, 640,
       {100, 100, 160, 160, 1, out, 8}, 4},
      {"mode 2, planar turned (no stage 2)", 0x601, 640, 480, 640, {100, 100, 160, 160, 3, out, 2}, 0},
  };
  PassesPool pool(64u << 20);
  for (const Case &c : cases) {
    const KplInputImage image{c.w, c.h, c.format, c.pitch, px.data()};
    EXPECT_EQ(KPL_Locate(pool.handle, &image, &c.params, nullptr, nullptr), c.rc) << c.name;
    EXPECT_EQ(pool.InUse(), 0u) << c.name;
  }
  const KplInputImage noData{640, 480, 0x501, 1280, nullptr};
  KplLocateParams p{100, 100, 160, 160, 1, out, 1};
  EXPECT_EQ(KPL_Locate(pool.handle, &noData, &p, nullptr, nullptr), 2);
  EXPECT_EQ(KPL_Locate(pool.handle, nullptr, &p, nullptr, nullptr), 2);
}

TEST(KplLocateChecks, ProgressStopsAndTheEndIsStillReported) {
  std::vector<uint8_t> px(320 * 240 * 2);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) % 251);
  struct Calls {
    std::vector<int32_t> seen;
    int32_t stopAt;
  };
  auto cb = [](int32_t percent, int32_t, void *user) -> int32_t {
    auto *c = static_cast<Calls *>(user);
    c->seen.push_back(percent);
    return percent == c->stopAt ? 1 : 0;
  };
  PassesPool pool(64u << 20);
  const KplInputImage image{320, 240, 0x501, 640, px.data()};
  const struct {
    int32_t mode, stopAt;
    std::vector<int32_t> seen;
  } cases[] = {{8, 42, {42, 85}}, {1, 50, {50, 100}}, {1, 75, {50, 75, 100}}, {8, 91, {42, 63, 85, 91}}};
  for (const auto &c : cases) {
    KplPoint out[16];
    for (KplPoint &q : out) q = {-7, -7};
    KplLocateParams p{100, 60, 200, 170, 1, out, c.mode};
    Calls calls{{}, c.stopAt};
    EXPECT_EQ(KPL_Locate(pool.handle, &image, &p, cb, &calls), 6) << c.stopAt;
    EXPECT_EQ(calls.seen, c.seen) << c.stopAt;
    // A stop in stage 1 writes nothing; one in stage 2 writes the points.
    EXPECT_EQ(out[0].x == -7, c.stopAt != 91) << c.stopAt;
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

TEST(KplLocateChecks, StageTwoGeometry) {
  KplPoint out[16];
  struct Case {
    int32_t left, top, size, o;
    int32_t w, h;
    int64_t step;
    int32_t regionLeft, regionRight;
  } cases[] = {
      {500, 400, 60, 1, 160, 160, 65945, 450, 610},    // 161 x 161, no shrinking
      {600, 300, 400, 1, 164, 164, 200204, 550, 1050},  // 501 x 501, five rounds of 4/5
      {501, 400, 60, 1, 160, 160, 65945, 450, 610},     // an odd left moves both sides one left
      {1900, 400, 99, 1, 0, 0, 0, 1850, 1999},          // cut at the right border
  };
  for (const Case &c : cases) {
    const KplLocateParams p{c.left, c.top, c.left + c.size, c.top + c.size, c.o, out, 8};
    KplStage2Geometry g{};
    ASSERT_TRUE(kpl_stage2Geometry(2000, 1500, &p, &g));
    EXPECT_EQ(g.left, c.regionLeft) << c.left;
    EXPECT_EQ(g.right, c.regionRight) << c.left;
    EXPECT_EQ(g.w % 2, 0);
    EXPECT_EQ(g.h % 2, 0);
    if (c.w) {
      EXPECT_EQ(g.w, c.w) << c.left;
      EXPECT_EQ(g.h, c.h) << c.left;
      EXPECT_EQ(g.step, c.step) << c.left;
    }
  }
}

EngineImage Grey(std::vector<uint8_t> &px, int32_t w, int32_t h) {
  EngineImage e{};
  e.format = 0x701;
  e.width = w;
  e.height = h;
  e.planes[0] = px.data();
  e.pitches[0] = w;
  return e;
}

// An eye model of one stage whose threshold no window reaches: one kind-1 feature with a zero table.
std::vector<uint8_t> RejectingEyeModel() {
  std::vector<uint8_t> m;
  auto word = [&m](uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(v >> (8 * i)));
  };
  word(0), word(1), word(20), word(20);
  word(1), word(1);
  for (int k = 2; k <= 11; ++k) word(0);
  word(1);  // m = 1: a zero sum never reaches it
  for (uint8_t v : {2, 4, 12, 6, 6, 4, 4, 6}) m.push_back(v);
  for (int b = 0; b < 48; ++b) word(0);
  word(0), word(1);
  return m;
}

TEST(KplEyePair, RefusalsAndTheDarkBarFallback) {
  PassesPool pool;
  KplEyeSearch *search = nullptr;
  ASSERT_EQ(kpl_eyeSearchCreate(pool.handle, &search), 0);
  ASSERT_NE(search, nullptr);
  // The fallback runs when a pass finds nothing: the built-in cascade replaced by one that rejects
  // every window.
  const std::vector<uint8_t> rejecting = RejectingEyeModel();
  kpl_eyeCascadeRelease(&search->cascade, pool.handle);
  search->cascade = kpl_eyeCascadeCreate(pool.handle, rejecting.data(), rejecting.size(), 3, 1);
  ASSERT_NE(search->cascade, nullptr);
  // A light face square with two dark bars in the eye band.
  const int32_t W = 200, H = 240;
  std::vector<uint8_t> px(size_t(W) * H, 190);
  const struct {
    int32_t x0, x1;
  } bars[] = {{45, 85}, {115, 155}};
  for (const auto &b : bars)
    for (int32_t y = 66; y < 74; ++y)
      for (int32_t x = b.x0; x < b.x1; ++x) px[size_t(y) * W + x] = 40;
  EngineImage img = Grey(px, W, H);
  const int32_t rect[1][4] = {{0, 0, W - 1, W - 1}};
  const int32_t kind[1] = {1};
  const KplRegionList list{rect, kind, 1};
  KplPairResult res{};
  ASSERT_EQ(kpl_eyeSearchRun(search, &img, &list, &res), 0);
  EXPECT_EQ(res.found, 1);
  EXPECT_EQ(res.flags[0], 1);
  const KplPairRecord &r = res.records[0];
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.a[2], 1);  // fallback points are 1 x 1
  // The centres on the bars.
  EXPECT_NEAR(r.a[0], 65, 6);
  EXPECT_NEAR(r.a[1], 70, 6);
  EXPECT_NEAR(r.b[0], 135, 6);
  EXPECT_NEAR(r.b[1], 70, 6);
  // A flat window: no response, both centres at the window's corner.
  std::vector<uint8_t> flat(size_t(W) * H, 120);
  EngineImage fi = Grey(flat, W, H);
  ASSERT_EQ(kpl_eyeSearchRun(search, &fi, &list, &res), 0);
  EXPECT_EQ(res.records[0].a[0], (W - 1) / 10);
  EXPECT_EQ(res.records[0].a[1], 4 * (W - 1) / 25);
  EXPECT_EQ(res.records[0].b[0], res.records[0].a[0]);
  // Refusals: right = left, a 16th region, kinds outside 1-4, a format the windows cannot read.
  const int32_t thin[1][4] = {{10, 0, 10, 100}};
  const KplRegionList thinList{thin, kind, 1};
  EXPECT_EQ(kpl_eyeSearchRun(search, &img, &thinList, &res), 2);
  std::vector<int32_t> kinds16(16, 1);
  std::vector<std::array<int32_t, 4>> rects16(16, std::array<int32_t, 4>{0, 0, 99, 99});
  const KplRegionList many{reinterpret_cast<const int32_t(*)[4]>(rects16.data()), kinds16.data(), 16};
  EXPECT_EQ(kpl_eyeSearchRun(search, &img, &many, &res), 2);
  const int32_t five[1] = {5};
  const KplRegionList fiveList{rect, five, 1};
  EXPECT_EQ(kpl_eyeSearchRun(search, &img, &fiveList, &res), 2);
  EngineImage yuyv = img;
  yuyv.format = 0x501;
  EXPECT_EQ(kpl_eyeSearchRun(search, &yuyv, &list, &res), 2);
  EXPECT_EQ(kpl_eyeSearchRun(nullptr, &img, &list, &res), 2);
  EXPECT_EQ(kpl_eyeSearchRelease(search), 0);
  EXPECT_EQ(kpl_eyeSearchRelease(nullptr), 2);
  EXPECT_EQ(pool.InUse(), 0u);
  // A pool without room for the search fails at once.
  std::vector<uint8_t> small(200000);
  KplEyeSearch *none = reinterpret_cast<KplEyeSearch *>(1);
  EXPECT_EQ(kpl_eyeSearchCreate(MMemMgrCreate(small.data(), small.size()), &none), 4);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(kpl_eyeSearchCreate(pool.handle, nullptr), 2);
}

// The two-centre clustering as the fallback's steps say, with a cap on its passes: every pixel
// joins the nearer centre (city-block distance, ties to the second), the centres move to the
// truncated weighted means (a zero weight counting as 1), until a pass moves neither.
struct Clustered {
  int32_t c[4];
  int32_t passes;
};
Clustered ClusterSlowly(const std::vector<uint8_t> &w, int32_t cap) {
  Clustered out{{25, 22, 75, 22}, 0};
  while (out.passes < cap) {
    ++out.passes;
    double sum[2][3] = {};
    for (int32_t y = 0; y < 45; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        const int32_t v = w[size_t(y) * 100 + x];
        const int32_t to1 = std::abs(x - out.c[0]) + std::abs(y - out.c[1]);
        const int32_t to2 = std::abs(x - out.c[2]) + std::abs(y - out.c[3]);
        double *acc = sum[to1 < to2 ? 0 : 1];
        acc[0] += double(x) * v, acc[1] += double(y) * v, acc[2] += v;
      }
    int32_t next[4];
    for (int k = 0; k < 2; ++k) {
      const double n = sum[k][2] == 0 ? 1 : sum[k][2];
      next[2 * k] = int32_t(std::trunc(sum[k][0] / n));
      next[2 * k + 1] = int32_t(std::trunc(sum[k][1] / n));
    }
    const bool still = std::equal(next, next + 4, out.c);
    std::copy(next, next + 4, out.c);
    if (still) break;
  }
  return out;
}

TEST(KplEyePair, ClusteringStopsAtItsPassLimit) {
  // Weight images that take several passes: a few dark bars of random weight, all on one side
  // for some, so that one centre has to travel; and an empty image (both centres go to (0, 0)).
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> images;
  images.emplace_back(100 * 45, 0);
  for (int n = 0; n < 40; ++n) {
    std::vector<uint8_t> w(100 * 45, 0);
    const int bars = 2 + int(rng() % 4);
    const int32_t span = n % 3 == 0 ? 40 : 90;  // a third of them all on the left
    for (int b = 0; b < bars; ++b) {
      const int32_t x0 = int32_t(rng() % uint32_t(span)), y0 = int32_t(rng() % 40), len = 3 + int32_t(rng() % 10);
      const uint8_t v = uint8_t(1 + rng() % 255);
      for (int32_t x = x0; x < std::min(x0 + len, 100); ++x)
        for (int32_t y = y0; y < y0 + 3; ++y) w[size_t(y) * 100 + x] = v;
    }
    images.push_back(std::move(w));
  }
  int32_t longest = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    KplImage img{kKplImageMarker, 100, 45, kKplDepth8U, 1, 100, images[i].data()};
    const Clustered full = ClusterSlowly(images[i], 1000);
    ASSERT_LT(full.passes, 1000) << i;
    longest = std::max(longest, full.passes);
    for (int32_t cap : {1, 2, 3, full.passes, kKplClusterPassLimit}) {
      const Clustered want = ClusterSlowly(images[i], cap);
      int32_t got[4] = {-9, -9, -9, -9};
      EXPECT_EQ(kpl_clusterTwoCentres(&img, cap, got), want.passes) << i << " cap " << cap;
      EXPECT_TRUE(std::equal(got, got + 4, want.c))
          << i << " cap " << cap << ": " << got[0] << "," << got[1] << " " << got[2] << "," << got[3] << " want "
          << want.c[0] << "," << want.c[1] << " " << want.c[2] << "," << want.c[3];
    }
  }
  EXPECT_GE(longest, 4);  // the caps above cut some runs short
  const Clustered empty = ClusterSlowly(images[0], 100);
  EXPECT_EQ(empty.c[0] + empty.c[1] + empty.c[2] + empty.c[3], 0);
}

// The dark-bar fallback's steps written out plainly for a kind-1 region of a grey image: the
// window (a tenth in from the sides, from 4/25 of the height down, 4/5 by 9/25) resampled into
// 100 x 45 in 16.16 steps, the bar response by block sums over the pixels, the weights, the
// clustering, and both eye points scaled by the window width over 100.
std::array<int32_t, 4> EyeFallbackSlowly(const KplImage &G, const int32_t region[4]) {
  const int32_t W = region[2] - region[0], H = region[3] - region[1];
  const int32_t X = region[0] + W / 10, Y = region[1] + 4 * H / 25, ww = 4 * W / 5, wh = 9 * H / 25;
  auto P = [&](int32_t r, int32_t c) { return int64_t(G.data[ptrdiff_t(r) * G.pitch + c]); };
  std::vector<int32_t> band(100 * 45);
  const int64_t sx = int64_t(ww) * 65536 / 100, sy = int64_t(wh) * 65536 / 45;
  for (int32_t i = 0; i < 45; ++i)
    for (int32_t j = 0; j < 100; ++j) {
      const int64_t col = int64_t(X) * 65536 + j * sx, row = int64_t(Y) * 65536 + i * sy;
      const int32_t c = int32_t(col / 65536), r = int32_t(row / 65536);
      const int64_t fc = col % 65536, fr = row % 65536;
      const bool edge = c + 1 > X + ww - 1 || r + 1 > Y + wh - 1;
      const int32_t c1 = edge ? c : c + 1, r1 = edge ? r : r + 1;
      const int64_t top = int64_t(std::floor((P(r, c) * 65536.0 + double(P(r, c1) - P(r, c)) * fc) / 65536)) % 256;
      const int64_t bottom = int64_t(std::floor((P(r1, c) * 65536.0 + double(P(r1, c1) - P(r1, c)) * fc) / 65536)) % 256;
      band[size_t(i) * 100 + j] = int32_t(std::floor((top * 65536.0 + double(bottom - top) * fr) / 65536)) & 255;
    }
  auto block = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    int64_t sum = 0;
    for (int32_t v = y; v < y + h; ++v)
      for (int32_t u = x; u < x + w; ++u) sum += band[size_t(v) * 100 + u];
    return sum;
  };
  std::vector<int64_t> response(100 * 45, 0);
  int64_t M = 0;
  for (int32_t y = 3; y <= 41; ++y)
    for (int32_t x = 0; x <= 95; ++x) {
      const int64_t v = block(x, y - 3, 4, 6) - 3 * block(x, y - 1, 4, 2);
      if (v > 0) response[size_t(y) * 100 + x + 2] = v, M = std::max(M, v);
    }
  std::vector<uint8_t> weights(100 * 45);
  for (size_t k = 0; k < weights.size(); ++k) weights[k] = uint8_t(std::min<int64_t>(response[k] * 255 / (M + 1), 255));
  const Clustered c = ClusterSlowly(weights, 1000);
  return {X + c.c[0] * ww / 100, Y + c.c[1] * ww / 100, X + c.c[2] * ww / 100, Y + c.c[3] * ww / 100};
}

TEST(KplEyePair, DarkBarFallbackOnThePortraitsByItsSteps) {
  // The portraits cut as KPL_Locate cuts them from the canonical face box, the eye cascade
  // rejecting every window: the fallback's points equal its steps written out, and the worked
  // values of an independent transcription of those steps.
  PassesPool pool(52u << 20);
  const struct {
    const char *name;
    int32_t a[2], b[2];
  } cases[] = {{"grace_hopper", {59, 61}, {147, 58}}, {"turned_smile", {25, 31}, {62, 27}}, {"astronaut", {31, 27}, {75, 29}}};
  KplEyeSearch *search = nullptr;
  ASSERT_EQ(kpl_eyeSearchCreate(pool.handle, &search), 0);
  const std::vector<uint8_t> rejecting = RejectingEyeModel();
  kpl_eyeCascadeRelease(&search->cascade, pool.handle);
  search->cascade = kpl_eyeCascadeCreate(pool.handle, rejecting.data(), rejecting.size(), 3, 1);
  ASSERT_NE(search->cascade, nullptr);
  for (const auto &cs : cases) {
    lumetta::facedata::PhotoLabel label;
    std::string err;
    ASSERT_TRUE(lumetta::facedata::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + cs.name + ".json", &label, &err)) << err;
    const kpltest::Rgb photo = kpltest::Load(label.image);
    const std::vector<uint8_t> yuyv = kpltest::Yuyv(photo);
    const KplImage header{kKplImageMarker, photo.w, photo.h, kKplDepth8U, 2, 2 * photo.w, const_cast<uint8_t *>(yuyv.data())};
    const auto box = lumetta::facedata::Corners(lumetta::facedata::CanonicalBox(label.faces[0].points));
    const KplFaceRect rect{int32_t(box[0]), int32_t(box[1]), int32_t(box[2]), int32_t(box[3])};
    int32_t extension = 0;
    float scale = 0;
    KplImage *G = kpl_cropToGreyOriented(pool.handle, &header, rect, 0x501, 1, &extension, &scale);
    ASSERT_NE(G, nullptr) << cs.name;
    EngineImage grey{};
    grey.format = 0x701, grey.width = G->width, grey.height = G->height;
    grey.planes[0] = G->data, grey.pitches[0] = G->pitch;
    const int32_t region[1][4] = {{0, 0, G->width - 1, std::min(G->height - 1, G->width - 1)}};
    const int32_t kind[1] = {1};
    const KplRegionList list{region, kind, 1};
    KplPairResult res{};
    ASSERT_EQ(kpl_eyeSearchRun(search, &grey, &list, &res), 0) << cs.name;
    const KplPairRecord &r = res.records[0];
    const std::array<int32_t, 4> want = EyeFallbackSlowly(*G, region[0]);
    EXPECT_EQ(r.count, 2) << cs.name;
    EXPECT_EQ((std::array<int32_t, 8>{r.a[0], r.a[1], r.a[2], r.a[3], r.b[0], r.b[1], r.b[2], r.b[3]}),
              (std::array<int32_t, 8>{want[0], want[1], 1, 1, want[2], want[3], 1, 1}))
        << cs.name;
    EXPECT_EQ((std::array<int32_t, 4>{r.a[0], r.a[1], r.b[0], r.b[1]}), (std::array<int32_t, 4>{cs.a[0], cs.a[1], cs.b[0], cs.b[1]}))
        << cs.name;
    kpl_imageRelease(&G, pool.handle);
  }
  EXPECT_EQ(kpl_eyeSearchRelease(search), 0);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplEyePair, HitsMapBackPerKindPlainAndMirrored) {
  // The map-back table: the corner moved by (68 / 30, 68 / 40) = (2, 1), taken back across the
  // mirror as 68 - width - px, scaled by a / 68 and b / 68 in 16.16 with arithmetic shifts.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 400; ++trial) {
    const KplEyeHit hit{int32_t(rng() % 40), int32_t(rng() % 40), 10 + int32_t(rng() % 20), 10 + int32_t(rng() % 20), {0, 0},
                        2, 0};
    const int32_t a = 20 + int32_t(rng() % 300), b = 20 + int32_t(rng() % 300);
    const int32_t X0 = int32_t(rng() % 500), Y0 = int32_t(rng() % 500);
    const int64_t gx = int64_t(a) * 65536 / 68, gy = int64_t(b) * 65536 / 68;
    auto SX = [&](int64_t v) { return int32_t((v * gx) >> 16); };
    auto SY = [&](int64_t v) { return int32_t((v * gy) >> 16); };
    for (int32_t kind = 1; kind <= 4; ++kind)
      for (bool mirrored : {false, true}) {
        const int32_t py = hit.y + 1;
        const int32_t px = mirrored ? 68 - hit.width - (hit.x + 2) : hit.x + 2;
        int32_t want[4];
        if (kind == 1) {
          want[0] = X0 + SX(px), want[1] = Y0 + SY(py), want[2] = SX(hit.width), want[3] = SY(hit.height);
        } else if (kind == 2) {
          want[0] = X0 + SX(py), want[1] = Y0 + b - SY(hit.width) - SY(px), want[2] = SX(hit.height), want[3] = SY(hit.width);
        } else if (kind == 3) {
          want[0] = X0 + a - SX(hit.height) - SX(py), want[1] = Y0 + SY(px), want[2] = SX(hit.height), want[3] = SY(hit.width);
        } else {
          want[0] = X0 + a - SX(px) - SX(hit.width), want[1] = Y0 + b - SY(py) - SY(hit.height), want[2] = SX(hit.width);
          want[3] = SY(hit.height);
        }
        const KplWindowRect got = kpl_eyeMapBack(hit, kind, X0, Y0, a, b, mirrored);
        ASSERT_EQ(got.x, want[0]) << trial << " kind " << kind << " mirrored " << mirrored;
        ASSERT_EQ(got.y, want[1]) << trial << " kind " << kind << " mirrored " << mirrored;
        ASSERT_EQ(got.w, want[2]) << trial << " kind " << kind << " mirrored " << mirrored;
        ASSERT_EQ(got.h, want[3]) << trial << " kind " << kind << " mirrored " << mirrored;
      }
  }
  // One to one (a = b = 68): a plain hit moves by (2, 1); a mirrored one lands across the window.
  const KplEyeHit h{10, 20, 16, 12, {0, 0}, 2, 0};
  const KplWindowRect plain = kpl_eyeMapBack(h, 1, 100, 200, 68, 68, false);
  EXPECT_EQ(plain.x, 112);
  EXPECT_EQ(plain.y, 221);
  EXPECT_EQ(plain.w, 16);
  const KplWindowRect mirror = kpl_eyeMapBack(h, 1, 100, 200, 68, 68, true);
  EXPECT_EQ(mirror.x, 100 + 68 - 16 - 12);
  EXPECT_EQ(mirror.y, 221);
}

TEST(KplEyePair, WindowResamplingTurnsAndMirrors) {
  // A coordinate-coded source: pixel (x, y) = x + 10 y (small enough to stay a byte).
  std::vector<uint8_t> px(20 * 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) px[size_t(y) * 20 + x] = uint8_t(x + 10 * y);
  EngineImage src = Grey(px, 20, 20);
  std::vector<uint8_t> out(8 * 8);
  KplImage dst{kKplImageMarker, 8, 8, kKplDepth8U, 1, 8, out.data()};
  // Kind 1, a window of 8 x 8 at (4, 2): one to one.
  kpl_resampleWindow(&src, &dst, 4, 2, 8, 8, false, 1);
  EXPECT_EQ(out[0], 4 + 20);
  EXPECT_EQ(out[7 * 8 + 7], 11 + 90);
  kpl_resampleWindow(&src, &dst, 4, 2, 8, 8, true, 1);
  EXPECT_EQ(out[7], 4 + 20);  // mirrored
  // Kind 4: upside down, starting from the window's far corner (x + w, y + h).
  kpl_resampleWindow(&src, &dst, 4, 2, 8, 8, false, 4);
  EXPECT_EQ(out[0], 12 + 100);
  // Another format leaves the destination as it is.
  std::memset(out.data(), 77, out.size());
  src.format = 0x501;
  kpl_resampleWindow(&src, &dst, 4, 2, 8, 8, false, 1);
  EXPECT_EQ(out[0], 77);
}

TEST(KplMouthNose, MouthBoxAcceptanceAtItsBoundary) {
  std::vector<uint8_t> px(200 * 200);
  const KplImage G{kKplImageMarker, 200, 200, kKplDepth8U, 1, 200, px.data()};
  KplKeyPoints s{};
  s.slot[15] = {100, 100};
  s.slot[16] = {90, 100};
  s.slot[17] = {109, 100};  // n = 20: t = 34, w = 13, ty = 106; E = {87, 106, 113, 123}: 27 x 18
  const double expected = 27.0 * 18;
  // A box covering exactly 0.4 of E, and one a column less.
  int32_t cols = 1;
  while (cols * 18 < 0.4 * expected) ++cols;
  const int32_t exact[4] = {87, 106, 87 + cols - 1, 123};
  EXPECT_EQ(kpl_mouthBoxAccept(exact, 1, &s, &G), cols * 18 >= 0.4 * expected ? 1 : 0);
  const int32_t less[4] = {87, 106, 87 + cols - 2, 123};
  EXPECT_EQ(kpl_mouthBoxAccept(less, 1, &s, &G), 0);
  const int32_t apart[4] = {150, 150, 180, 170};
  EXPECT_EQ(kpl_mouthBoxAccept(apart, 1, &s, &G), 0);
  EXPECT_EQ(kpl_mouthBoxAccept(apart, 0, &s, &G), 1);   // no real nose hit: accepted
  EXPECT_EQ(kpl_mouthBoxAccept(apart, -2, &s, &G), 1);  // fallback nose: accepted
  // Random noses and boxes, many near G's edges, against the steps: the expected box below the
  // nose cut at G's edges, the overlap's extents (0 when not positive), 0.4 of the expected area.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t gw = 40 + int32_t(rng() % 60), gh = 40 + int32_t(rng() % 60);
    const KplImage g{kKplImageMarker, gw, gh, kKplDepth8U, 1, 200, px.data()};
    KplKeyPoints k{};
    const int32_t nx = int32_t(rng() % uint32_t(gw)), ny = int32_t(rng() % uint32_t(gh)), half = 1 + int32_t(rng() % 12);
    k.slot[15] = {nx, ny};
    k.slot[16] = {nx - half, ny};
    k.slot[17] = {nx + half, ny};
    int32_t box[4] = {int32_t(rng() % uint32_t(gw)), int32_t(rng() % uint32_t(gh)), 0, 0};
    box[2] = box[0] + int32_t(rng() % 30), box[3] = box[1] + int32_t(rng() % 20);
    const int32_t n = 2 * half + 1, t = 17 * n / 10, w = 4 * t / 10, ty = ny + 3 * n / 10;
    const int32_t e0 = std::max(nx - w, 0), e1 = std::min(ty, gh - 1), e2 = std::min(nx + w, gw - 1),
                  e3 = std::min(ty + 17 * n / 20, gh - 1);
    const int32_t ow = std::max(std::min(e2, box[2]) - std::max(e0, box[0]) + 1, 0);
    const int32_t oh = std::max(std::min(e3, box[3]) - std::max(e1, box[1]) + 1, 0);
    // 0.4 times the area's 32-bit product, in double.
    const int32_t area = (e2 - e0 + 1) * (e3 - e1 + 1);
    const int32_t want = 0.4 * double(area) <= double(ow * oh) ? 1 : 0;
    ASSERT_EQ(kpl_mouthBoxAccept(box, 1, &k, &g), want) << trial;
  }
}

TEST(KplColour, ConversionsGradientsAndRadialResponse) {
  PassesPool pool;
  KplScratch *scratch = kpl_scratchCreate(1 << 16, pool.handle);
  // 24-bit B, G, R: pure red and a mid grey.
  const uint8_t bgr[8] = {0, 0, 255, 128, 128, 128, 0, 0};  // two pixels, row padded to 8
  const uint8_t *ycc = kpl_cropColourToYCC(bgr, 2, 1, 24, nullptr, scratch);
  ASSERT_NE(ycc, nullptr);
  EXPECT_EQ(ycc[0], 76);
  EXPECT_EQ(ycc[1], 255);  // saturated
  EXPECT_EQ(ycc[2], 85);
  EXPECT_EQ(ycc[3], 128);
  EXPECT_EQ(ycc[4], 128);
  EXPECT_EQ(ycc[5], 128);
  EXPECT_EQ(kpl_cropColourToYCC(bgr, 2, 1, 8, nullptr, scratch), nullptr);
  EXPECT_EQ(kpl_cropColourToYCC(bgr, 2, 1, 32, nullptr, scratch), nullptr);
  const uint8_t grey[4] = {200, 10, 0, 0};
  const uint8_t *g3 = kpl_cropGreyTo3(grey, 2, 1, 8, nullptr, scratch);
  ASSERT_NE(g3, nullptr);
  EXPECT_EQ(g3[0], 200);
  EXPECT_EQ(g3[1], 200);
  EXPECT_EQ(g3[2], 200);
  EXPECT_EQ(g3[3], 10);
  const uint8_t yuyv[4] = {11, 22, 33, 44};
  const uint8_t *yuv = kpl_cropPackedToYUV(yuyv, 2, 1, 16, nullptr, scratch);
  ASSERT_NE(yuv, nullptr);
  const uint8_t wantYuv[6] = {11, 22, 44, 33, 22, 44};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(yuv[i], wantYuv[i]) << i;
  EXPECT_EQ(kpl_cropPackedToYUV(yuyv, 2, 1, 24, nullptr, scratch), nullptr);

  // Gradient pairs: a ramp of 3 a column and 5 a row.
  const int32_t w = 9, h = 7;
  std::vector<int16_t> plane(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) plane[size_t(y) * w + x] = int16_t(3 * x + 5 * y);
  std::vector<int16_t> gx(size_t(w) * h, -1), gy(size_t(w) * h, -1);
  kpl_gradientPairs(plane.data(), gx.data(), gy.data(), w, h, 2);
  EXPECT_EQ(gx[0], (3 * 4) / 2);
  EXPECT_EQ(gy[0], (5 * 4) / 2);
  std::vector<int16_t> untouched(size_t(w) * h, -1);
  kpl_gradientPairs(plane.data(), untouched.data(), untouched.data(), w, 4, 2);  // h - b <= b
  EXPECT_EQ(untouched[0], -1);

  // Radial response toward (5, 5): a gradient pointing at the reference answers its length, one
  // across it nothing, the reference pixel itself nothing.
  const int32_t mw = 11, mh = 11;
  std::vector<int16_t> rx(size_t(mw) * mh), ry(size_t(mw) * mh), out(size_t(mw) * mh, 0);
  for (int32_t y = 0; y < mh; ++y)
    for (int32_t x = 0; x < mw; ++x) {
      const int32_t dx = 5 - x, dy = 5 - y;
      // Along the line for the left half, across it for the right half.
      rx[size_t(y) * mw + x] = int16_t(x < 5 ? 4 * dx : -4 * dy);
      ry[size_t(y) * mw + x] = int16_t(x < 5 ? 4 * dy : 4 * dx);
    }
  const int32_t m = kpl_radialResponse(mw, mh, 5, 5, rx.data(), ry.data(), out.data());
  EXPECT_EQ(out[size_t(5) * mw + 5], 0);
  EXPECT_EQ(out[size_t(5) * mw + 1], 16);  // |(16, 0) . (4, 0)| / 4
  EXPECT_EQ(out[size_t(5) * mw + 9], 0);   // perpendicular
  EXPECT_GT(m, 0);
  // With no luma response the combined map is the chroma map.
  std::vector<int16_t> zero(size_t(mw) * mh, 0), combined(size_t(mw) * mh, 5);
  kpl_radialEdgeMap(pool.handle, zero.data(), zero.data(), rx.data(), ry.data(), combined.data(), 5, 5, mw, mh, nullptr);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(combined[i], out[i]) << i;
  kpl_scratchRelease(&scratch);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplEyeRefine, CentroidAndProportions) {
  // The weighted centroid of a constant map: nobody contributes.
  std::vector<float> f(10 * 6, 3.0f);
  const KplImage F{kKplImageMarker, 10, 6, kKplDepth32F, 1, 40, reinterpret_cast<uint8_t *>(f.data())};
  const KplPoint c = kpl_weightedCentroid(&F, KplRect{2, 1, 7, 4});
  EXPECT_EQ(c.x, -2);
  EXPECT_EQ(c.y, -1);
  // One bright pixel: its own position, relative to the rectangle.
  f[size_t(3) * 10 + 5] = 9.0f;
  const KplPoint d = kpl_weightedCentroid(&F, KplRect{2, 1, 7, 4});
  EXPECT_EQ(d.x, 3);
  EXPECT_EQ(d.y, 2);
  double mn, mx;
  KplPoint at;
  kpl_minMaxLoc(&F, nullptr, &mn, &mx, &at);
  EXPECT_EQ(mx, 9.0);
  EXPECT_EQ(mn, 3.0);
  EXPECT_EQ(at.x, 0);
  // Eye centres 3 pixels apart: no refinement, the proportions still place brows and lips.
  PassesPool pool;
  std::vector<uint8_t> px(100 * 120, 128);
  const KplImage G{kKplImageMarker, 100, 120, kKplDepth8U, 1, 100, px.data()};
  KplKeyPoints s{};
  s.slot[0] = {40, 40}, s.slot[7] = {43, 40}, s.slot[8] = {35, 90}, s.slot[10] = {65, 90};
  kpl_eyeRefine(pool.handle, &s, &G);
  EXPECT_EQ(s.slot[0].x, 40);
  EXPECT_EQ(s.slot[7].x, 43);
  const int32_t V = 3 * (90 + 90 - 40 - 40), k = V / 20, m = V / 60;
  EXPECT_EQ(s.slot[1].x, 40 - 40 / 10);
  EXPECT_EQ(s.slot[1].y, 0 - (10 * k) / 9 < 0 ? 0 : 0 - (10 * k) / 9);  // slot 3 was 0: clamped
  EXPECT_EQ(s.slot[9].x, 50);
  EXPECT_EQ(s.slot[9].y, 90 - m);
  EXPECT_EQ(s.slot[11].y, 90 + 2 * m);
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace

namespace {

// A one-stage face cascade that every window passes: the whole-face scan then keeps the windows
// its band and pruning tests keep.
std::vector<uint8_t> PassingFaceCascade() {
  std::vector<uint8_t> b;
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put(400, 4), put(1, 1), put(20, 1), put(20, 1);   // parsed size, stages, window
  put(1, 4), put(uint64_t(-(int64_t(1) << 40)), 8);  // one classifier, threshold -1.0
  put(uint64_t(1) << 40, 8), put(uint64_t(1) << 40, 8), put(0, 1), put(0, 1), put(0, 4), put(0, 1), put(2, 1);
  const uint8_t rects[10] = {0xFF, 0, 0, 10, 20, 2, 10, 0, 10, 20};
  b.insert(b.end(), rects, rects + 10);
  return b;
}

int32_t Count(int32_t percent, int32_t, void *user) {
  static_cast<std::vector<int32_t> *>(user)->push_back(percent);
  return 0;
}

}  // namespace

TEST(KplLocateAuto, DetectionSizeNoFaceAndFoundFace) {
  int32_t w, h;
  float s;
  kpl_autoDetectionSize(150, 120, &w, &h, &s);
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(w, 150);
  EXPECT_EQ(h, 120);
  kpl_autoDetectionSize(1600, 1200, &w, &h, &s);
  EXPECT_EQ(s, 10.0f);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);

  // A street scene without a face: no face, the fixed layout, result 0.
  auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/street_cars.jpg");
  ASSERT_TRUE(img.ok());
  const int32_t W = int32_t(img.value.width()), H = int32_t(img.value.height());
  std::vector<uint8_t> bgr(size_t(W) * H * 3);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t *p = img.value.row(uint32_t(y)) + 3 * x;
      uint8_t *d = &bgr[(size_t(y) * W + x) * 3];
      d[0] = p[2], d[1] = p[1], d[2] = p[0];
    }
  PassesPool pool(64u << 20);
  const KplInputImage image{W, H, 0x201, 3 * W, bgr.data()};
  KplPoint out[16];
  for (KplPoint &q : out) q = {-1, -1};
  KplLocateParams p{1, 2, 3, 4, 1, out, 8};
  std::vector<int32_t> log;
  EXPECT_EQ(KPL_LocateAuto(pool.handle, &image, &p, Count, &log), 0);
  EXPECT_EQ(out[0].x, W >> 2);
  EXPECT_EQ(out[0].y, H >> 2);
  // Mode 8 writes slots 0 to 15 in order.
  EXPECT_EQ(out[7].x, W - (W >> 2));
  EXPECT_EQ(out[8].x, (W >> 2) + (W >> 3));
  EXPECT_EQ(out[8].y, (H >> 1) + (H >> 3));
  EXPECT_EQ(out[10].x, (W >> 1) + (W >> 3));
  EXPECT_EQ(out[14].x, 0);  // no face: no chin
  EXPECT_EQ(log.back(), 85);
  EXPECT_EQ(pool.InUse(), 0u);
  KplPoint four[4];
  int32_t rect[4] = {};
  const KplPassModels models{kKplFaceCascade, kKplFaceCascadeBytes, kKplNoseCascade, kKplNoseCascadeBytes,
                             kKplMouthCascade, kKplMouthCascadeBytes};
  EXPECT_EQ(KPL_LocateAuto4(pool.handle, &models, bgr.data(), W, H, 24, rect, four), 0);
  EXPECT_EQ(four[1].x, W - (W >> 2));
  EXPECT_EQ(KPL_LocateAuto4(pool.handle, &models, bgr.data(), W, H, 8, rect, four), 2);
  // Refusals.
  KplLocateParams bad = p;
  bad.outputMode = 9;
  EXPECT_EQ(KPL_LocateAuto(pool.handle, &image, &bad, nullptr, nullptr), 2);
  const KplInputImage yuyv{W, H, 0x501, 2 * W, bgr.data()};
  EXPECT_EQ(KPL_LocateAuto(pool.handle, &yuyv, &p, nullptr, nullptr), 2);
  const KplInputImage planar{W, H, 0x801, W, bgr.data()};
  EXPECT_EQ(KPL_LocateAuto(pool.handle, &planar, &p, nullptr, nullptr), 2);  // mode 8 on planar

  // A cascade every window passes: a face is found, the passes run on it, the rectangle is
  // written back inside the image and every point lies inside the image.
  const std::vector<uint8_t> passing = PassingFaceCascade();
  const KplPassModels found{passing.data(), passing.size(), kKplNoseCascade, kKplNoseCascadeBytes, kKplMouthCascade,
                            kKplMouthCascadeBytes};
  KplKeyPoints slots{};
  int32_t r4[4] = {-5, -5, -5, -5};
  bool face = false;
  const int32_t rc = kpl_locateAutoStage1(pool.handle, found, bgr.data(), W, H, 24, 3 * W, 0x201, r4, &slots, nullptr,
                                          nullptr, 100, &face);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(face);
  if (face) {
    EXPECT_GE(r4[0], 0);
    EXPECT_LT(r4[0], r4[2]);
    EXPECT_LE(r4[2], W);
    EXPECT_LT(r4[1], r4[3]);
    for (const KplPoint &q : slots.slot) EXPECT_TRUE(q.x >= 0 && q.x < W && q.y >= 0 && q.y < H);
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplEyeRefine, CentroidAndMinMaxAgainstTheirSteps) {
  // Random float maps with an offset (so the minimum is not 0) over random inclusive
  // rectangles: minimum, maximum and its first place; then the weights (value - min) / range in
  // single precision, the pixels above 0.2, the truncated weighted mean less the corner.
  std::mt19937 rng(11);
  const int32_t W = 23, H = 17;
  std::vector<float> px(size_t(W) * H);
  KplImage img{kKplImageMarker, W, H, kKplDepth32F, 1, W * 4, reinterpret_cast<uint8_t *>(px.data())};
  for (int trial = 0; trial < 200; ++trial) {
    const float offset = float(int32_t(rng() % 2000) - 500);
    for (float &v : px) v = offset + float(rng() % 1000) / 7.0f;
    if (trial % 10 == 0) std::fill(px.begin(), px.end(), offset);  // constant: range taken as 1
    int32_t l = int32_t(rng() % W), r = int32_t(rng() % W), t = int32_t(rng() % H), b = int32_t(rng() % H);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const KplRect rect{l, t, r, b};
    float mn = 3.4028234663852886e38f, mx = -3.4028234663852886e38f;
    KplPoint at{l, t};
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) {
        const float v = px[size_t(y) * W + x];
        if (v > mx) mx = v;
        if (v < mn) mn = v, at = {x, y};
      }
    double gotMin = 0, gotMax = 0;
    KplPoint gotAt{-1, -1};
    kpl_minMaxLoc(&img, &rect, &gotMin, &gotMax, &gotAt);
    ASSERT_EQ(gotMin, double(mn)) << trial;
    ASSERT_EQ(gotMax, double(mx)) << trial;
    ASSERT_EQ(gotAt.x, at.x) << trial;
    ASSERT_EQ(gotAt.y, at.y) << trial;
    // Without a rectangle: the whole map.
    float wholeMin = 3.4028234663852886e38f, wholeMax = -3.4028234663852886e38f;
    KplPoint wholeAt{0, 0};
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const float v = px[size_t(y) * W + x];
        if (v > wholeMax) wholeMax = v;
        if (v < wholeMin) wholeMin = v, wholeAt = {x, y};
      }
    kpl_minMaxLoc(&img, nullptr, &gotMin, &gotMax, &gotAt);
    ASSERT_EQ(gotMin, double(wholeMin)) << trial;
    ASSERT_EQ(gotMax, double(wholeMax)) << trial;
    ASSERT_EQ(gotAt.x, wholeAt.x) << trial;
    ASSERT_EQ(gotAt.y, wholeAt.y) << trial;
    const float range = mx - mn == 0.0f ? 1.0f : mx - mn;
    float sw = 0, sx = 0, sy = 0;
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) {
        const float w = (px[size_t(y) * W + x] - mn) / range;
        if (w > 0.2f) sw += w, sx += w * float(x), sy += w * float(y);
      }
    const KplPoint want = sw < 0.2f ? KplPoint{-l, -t} : KplPoint{int32_t(sx / sw - float(l)), int32_t(sy / sw - float(t))};
    const KplPoint got = kpl_weightedCentroid(&img, rect);
    ASSERT_EQ(got.x, want.x) << trial;
    ASSERT_EQ(got.y, want.y) << trial;
  }
}

TEST(KplEyeRefine, CornersAtTheEndsOfDarkEyeBlobs) {
  // A light face with two dark eyes 36 pixels long and 16 high, so that they fill more than the
  // 30% of the eye window that the candidate threshold takes as dark; the eye centres are given,
  // the mouth corners below them.
  const int32_t W = 200, H = 240;
  std::vector<uint8_t> px(size_t(W) * H, 200);
  const struct {
    int32_t cx, cy;
  } eyes[] = {{60, 80}, {140, 80}};
  for (const auto &e : eyes)
    for (int32_t y = e.cy - 8; y <= e.cy + 8; ++y)
      for (int32_t x = e.cx - 18; x <= e.cx + 18; ++x) {
        const double u = (x - e.cx) / 18.0, v = (y - e.cy) / 8.0;
        if (u * u + v * v <= 1.0) px[size_t(y) * W + x] = 30;
      }
  const KplImage G{kKplImageMarker, W, H, kKplDepth8U, 1, W, px.data()};
  KplKeyPoints s{};
  s.slot[0] = {60, 80}, s.slot[7] = {140, 80}, s.slot[8] = {75, 170}, s.slot[10] = {125, 170};
  PassesPool pool;
  kpl_eyeRefine(pool.handle, &s, &G);
  // Each eye's first point near its left end, its second near its right end, on the eye's row.
  const struct {
    int32_t first, second, eye;
  } ends[] = {{0, 3, 0}, {4, 7, 1}};
  for (const auto &e : ends) {
    const auto &eye = eyes[e.eye];
    EXPECT_NEAR(s.slot[e.first].x, eye.cx - 18, 6) << e.eye;
    EXPECT_NEAR(s.slot[e.second].x, eye.cx + 18, 6) << e.eye;
    EXPECT_NEAR(s.slot[e.first].y, eye.cy, 5) << e.eye;
    EXPECT_NEAR(s.slot[e.second].y, eye.cy, 5) << e.eye;
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplChinCheek, ChinOnADrawnJawEdge) {
  // A grey lower-face buffer: light skin down to row 120, dark below it.
  const int32_t bw = 120, bh = 160;
  std::vector<uint8_t> px(size_t(bw) * bh);
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) px[size_t(y) * bw + x] = y < 120 ? 180 : 40;
  KplKeyPoints s{};
  s.slot[0] = {25, 40}, s.slot[2] = {45, 40}, s.slot[3] = {45, 40};
  s.slot[4] = {75, 40}, s.slot[6] = {95, 40}, s.slot[7] = {95, 40};
  s.slot[8] = {45, 90}, s.slot[10] = {75, 90};
  PassesPool pool;
  std::vector<int32_t> log;
  const int32_t rc = kpl_chinCheekPass(pool.handle, px.data(), bw, bh, 8, 0x701, KplRect{0, 0, bw - 1, bh - 1}, &s,
                                       Count, &log, 85);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s.slot[14].x, 60);  // below the mouth centre
  EXPECT_NEAR(s.slot[14].y, 120, 4);
  EXPECT_EQ(log, (std::vector<int32_t>{91, 95, 100}));
  // The cheeks on the row just above the mouth, outside the corners.
  EXPECT_LT(s.slot[12].x, 45);
  EXPECT_GT(s.slot[13].x, 75);
  EXPECT_EQ(s.slot[12].y, s.slot[13].y);
  // The cheek row ((ey >> 1) + 9 my + 5) / 10 with ey = 40 + 40 (the two eyes' rows) and my = 90.
  EXPECT_EQ(s.slot[12].y, (40 + 9 * 90 + 5) / 10);
  // A mouth two columns wide: a degenerate band, result 4 with the band's middle row.
  KplKeyPoints narrow = s;
  narrow.slot[10] = {46, 90};
  EXPECT_EQ(kpl_chinCheekPass(pool.handle, px.data(), bw, bh, 8, 0x701, KplRect{0, 0, bw - 1, bh - 1}, &narrow, nullptr,
                              nullptr, 85),
            4);
  // d = 50 between the eye centres, mouth row 90: the band runs from row 113 to 133.
  EXPECT_EQ(narrow.slot[14].y, (113 + 133) / 2);
  // Bands cut short by the buffer's bottom: 7 and 8 rows take the map's middle row
  // (y0 + 1 + (n - 2) / 2), 9 rows the one profile entry (y0 + 1 + 3).
  for (const auto &[rows, want] : {std::pair{7, 113 + 1 + 5 / 2}, std::pair{8, 113 + 1 + 6 / 2}, std::pair{9, 113 + 4}}) {
    const int32_t h = 113 + rows;
    std::vector<uint8_t> cut(px.begin(), px.begin() + ptrdiff_t(bw) * h);
    KplKeyPoints k = s;
    EXPECT_EQ(kpl_chinCheekPass(pool.handle, cut.data(), bw, h, 8, 0x701, KplRect{0, 0, bw - 1, h - 1}, &k, nullptr,
                                nullptr, 85),
              0)
        << rows;
    EXPECT_EQ(k.slot[14].y, want) << rows;
    EXPECT_EQ(k.slot[14].x, 60) << rows;
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplLocateChecks, EachModeWritesItsPointsOnly) {
  std::vector<uint8_t> px(320 * 240 * 2);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 13) % 241);
  const KplInputImage image{320, 240, 0x501, 640, px.data()};
  PassesPool pool(64u << 20);
  const int32_t counts[9] = {0, 4, 5, 7, 8, 12, 13, 15, 16};
  KplPoint all[16];
  {
    // Mode 5 (slots 0 to 11, no stage 2) as the reference for mode 1.
    KplLocateParams p{100, 60, 200, 170, 1, all, 5};
    KPL_Locate(pool.handle, &image, &p, nullptr, nullptr);
  }
  for (int32_t mode = 1; mode <= 8; ++mode) {
    KplPoint out[17];
    for (KplPoint &q : out) q = {-9, -9};
    KplLocateParams p{100, 60, 200, 170, 1, out, mode};
    const int32_t rc = KPL_Locate(pool.handle, &image, &p, nullptr, nullptr);
    EXPECT_TRUE(rc == 0 || rc == 4) << mode;
    for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(out[i].x == -9, i >= counts[mode]) << "mode " << mode << " point " << i;
    // Mode 1 writes the slots 0, 7, 8 and 10 that mode 5 writes at those places.
    if (mode == 1) {
      EXPECT_EQ(out[0].x, all[0].x);
      EXPECT_EQ(out[1].x, all[7].x);
      EXPECT_EQ(out[2].x, all[8].x);
      EXPECT_EQ(out[3].y, all[10].y);
    }
  }
}

TEST(KplStageTwo, BufferAgainstItsSampling) {
  // Coded source pixels, a face in the middle, every format stage 2 reads.
  const int32_t W = 300, H = 260;
  std::mt19937 rng(44);
  std::vector<uint8_t> src(size_t(W) * H * 3 + 16);
  for (auto &b : src) b = uint8_t(rng() % 256);
  KplPoint out[16];
  const struct {
    int32_t format, bpp, o;
  } cases[] = {{0x701, 1, 1}, {0x201, 3, 1}, {0x101, 2, 1}, {0x501, 2, 1}, {0x501, 2, 2}, {0x501, 2, 3},
               {0x502, 2, 4}};
  for (const auto &c : cases) {
    const KplInputImage image{W, H, c.format, W * c.bpp, src.data()};
    const KplLocateParams p{110, 60, 190, 140, c.o, out, 8};
    KplStage2Geometry g{};
    ASSERT_TRUE(kpl_stage2Geometry(W, H, &p, &g));
    const bool turned = c.o == 2 || c.o == 3;
    const int32_t bw = turned ? g.h : g.w, bh = turned ? g.w : g.h, pitch = (bw * c.bpp + 3) & ~3;
    std::vector<uint8_t> buf(size_t(pitch) * bh, 0);
    kpl_stage2Fill(&image, g, c.o, buf.data(), bw, bh, pitch);
    const int64_t t = g.step;
    // The sampled 16.16 position of buffer pixel (col, row), read upright for the codes other
    // than the packed ones.
    auto pos = [&](int32_t col, int32_t row, int64_t *x, int64_t *y) {
      const int32_t o = (c.format == 0x501 || c.format == 0x502) ? c.o : 1;
      if (o == 1) *x = int64_t(g.left) * 65536 + col * t, *y = int64_t(g.top) * 65536 + row * t;
      if (o == 2) *x = int64_t(g.left) * 65536 + row * t, *y = int64_t(g.bottom) * 65536 - col * t;
      if (o == 3) *x = int64_t(g.right) * 65536 - row * t, *y = int64_t(g.top) * 65536 + col * t;
      if (o == 4) *x = int64_t(g.right) * 65536 - col * t, *y = int64_t(g.bottom) * 65536 - row * t;
    };
    // Bilinear along the row, then between the rows; the next column and row, held at the
    // region's edge; reads kept inside the region.
    auto blend = [&](int64_t x, int64_t y, auto sample) {
      const int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
      const int32_t x0 = std::clamp(int32_t(x >> 16), g.left, g.right), y0 = std::clamp(int32_t(y >> 16), g.top, g.bottom);
      const int32_t x1 = std::min(x0 + 1, g.right), y1 = std::min(y0 + 1, g.bottom);
      const int64_t a0 = ((sample(x0, y0) * 65536 + (sample(x1, y0) - sample(x0, y0)) * fx) >> 16) & 255;
      const int64_t a1 = ((sample(x0, y1) * 65536 + (sample(x1, y1) - sample(x0, y1)) * fx) >> 16) & 255;
      return int32_t((a0 * 65536 + (a1 - a0) * fy) >> 16);
    };
    int32_t checked = 0;
    for (int32_t row = 0; row < bh; row += 3)
      for (int32_t col = 0; col < bw - 1; col += 2) {
        const uint8_t *b = buf.data() + size_t(row) * pitch;
        int64_t x, y;
        pos(col, row, &x, &y);
        if (c.format == 0x701) {
          ASSERT_EQ(b[col], blend(x, y, [&](int32_t X, int32_t Y) { return int64_t(src[size_t(Y) * W + X]); }));
        } else if (c.format == 0x201) {
          for (int32_t k = 0; k < 3; ++k)
            ASSERT_EQ(b[3 * col + k], blend(x, y, [&](int32_t X, int32_t Y) { return int64_t(src[size_t(Y) * W * 3 + 3 * X + k]); }));
        } else if (c.format == 0x101) {
          auto field = [&](int32_t X, int32_t Y, int32_t which) {
            const int32_t v = src[size_t(Y) * W * 2 + 2 * X] | src[size_t(Y) * W * 2 + 2 * X + 1] << 8;
            return int64_t(which == 0 ? (v >> 8) & 0xF8 : which == 1 ? (v >> 3) & 0xFC : (v & 0x1F) << 3);
          };
          const int32_t hi = blend(x, y, [&](int32_t X, int32_t Y) { return field(X, Y, 0); });
          const int32_t mid = blend(x, y, [&](int32_t X, int32_t Y) { return field(X, Y, 1); });
          const int32_t lo = blend(x, y, [&](int32_t X, int32_t Y) { return field(X, Y, 2); });
          // Packed back with the two 5-bit fields exchanged.
          const int32_t want = (lo >> 3) << 11 | (mid >> 2) << 5 | (hi >> 3);
          ASSERT_EQ(b[2 * col] | b[2 * col + 1] << 8, want);
        } else {
          // Pairs: luma and U at the first position, luma and V one step further, that step
          // reusing the first position's fractions.
          int64_t x2, y2;
          pos(col + 1, row, &x2, &y2);
          x2 = (x2 & ~int64_t(0xFFFF)) | (x & 0xFFFF);
          y2 = (y2 & ~int64_t(0xFFFF)) | (y & 0xFFFF);
          auto luma = [&](int32_t X, int32_t Y) { return int64_t(src[size_t(Y) * W * 2 + 2 * X]); };
          auto chroma = [&](int32_t k) {
            return [&, k](int32_t X, int32_t Y) { return int64_t(src[size_t(Y) * W * 2 + 4 * (X / 2) + k]); };
          };
          ASSERT_EQ(b[2 * col], blend(x, y, luma)) << c.o << " at " << col << "," << row;
          ASSERT_EQ(b[2 * col + 1], blend(x, y, chroma(1))) << c.o;
          ASSERT_EQ(b[2 * col + 2], blend(x2, y2, luma)) << c.o << " at " << col << "," << row;
          ASSERT_EQ(b[2 * col + 3], blend(x2, y2, chroma(3))) << c.o;
        }
        ++checked;
      }
    EXPECT_GT(checked, 100) << std::hex << c.format;
  }
}

TEST(KplMouthNose, FallbacksOnADrawnMouth) {
  // A light, lightly textured face square (a flat window would count as a nose fallback
  // position) with level eyes 80 pixels apart and a dark mouth slit from column 70 to 130 on row
  // 156, where the nose fallback's mouth window looks.
  const int32_t W = 200, H = 240;
  std::vector<uint8_t> px(size_t(W) * H);
  std::mt19937 rng(8);
  for (uint8_t &v : px) v = uint8_t(185 + rng() % 11);
  for (int32_t y = 155; y <= 157; ++y)
    for (int32_t x = 70; x <= 130; ++x) px[size_t(y) * W + x] = 30;
  const KplImage G{kKplImageMarker, W, H, kKplDepth8U, 1, W, px.data()};
  KplKeyPoints s{};
  s.slot[0] = {60, 80}, s.slot[7] = {140, 80};
  // Cascades that reject every window, as the untrained ones do.
  const std::vector<uint8_t> reject = kpltest::UniformCascade(3, 0);
  const KplPassModels models{nullptr, 0, reject.data(), reject.size(), reject.data(), reject.size()};
  PassesPool pool;
  std::vector<int32_t> log;
  ASSERT_EQ(kpl_mouthNosePass(pool.handle, models, &G, &G, &s, H - W, Count, &log, 85), 0);
  EXPECT_EQ(log, (std::vector<int32_t>{63}));
  // No nose hit: the tip 0.8 of the eye distance below the eyes, the sides a tenth either way.
  EXPECT_EQ(s.slot[15].x, 100);
  EXPECT_EQ(s.slot[15].y, 80 + 64);
  EXPECT_EQ(s.slot[16].x, 92);
  EXPECT_EQ(s.slot[17].x, 108);
  // The mouth centre on the slit, the corners at its ends.
  EXPECT_NEAR(s.slot[18].x, 100, 3);
  EXPECT_NEAR(s.slot[18].y, 156, 3);
  EXPECT_NEAR(s.slot[8].x, 70, 4);
  EXPECT_NEAR(s.slot[8].y, 156, 4);
  EXPECT_NEAR(s.slot[10].x, 130, 4);
  EXPECT_NEAR(s.slot[10].y, 156, 4);
  // A callback that stops: 6, nothing changed.
  KplKeyPoints before = s;
  auto stop = [](int32_t, int32_t, void *) -> int32_t { return 1; };
  EXPECT_EQ(kpl_mouthNosePass(pool.handle, models, &G, &G, &s, H - W, stop, nullptr, 85), 6);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplChinCheek, ChinRowByTheProfileSteps) {
  // Textured grey lower faces: the chin row is the first best score of the edge profile (grey
  // has no chroma, so its profile is flat and 0).
  std::mt19937 rng(61);
  for (int trial = 0; trial < 6; ++trial) {
    // 90 pixels wide; the buffer's rows are padded to 92 bytes.
    const int32_t bw = 90, bh = 140, stride = (bw + 3) & ~3;
    std::vector<uint8_t> px(size_t(stride) * bh, 0);
    for (int32_t y = 0; y < bh; ++y)
      for (int32_t x = 0; x < bw; ++x) px[size_t(y) * stride + x] = uint8_t(60 + (y * (3 + trial)) % 90 + rng() % 40);
    KplKeyPoints s{};
    s.slot[0] = {20, 30}, s.slot[2] = {36, 30}, s.slot[3] = {36, 30};
    s.slot[4] = {54, 30}, s.slot[6] = {70, 30}, s.slot[7] = {70, 30};
    s.slot[8] = {30 + trial, 75}, s.slot[10] = {60 - trial, 76};
    KplKeyPoints got = s;
    PassesPool pool;
    ASSERT_EQ(kpl_chinCheekPass(pool.handle, px.data(), bw, bh, 8, 0x701, KplRect{0, 0, bw - 1, bh - 1}, &got, nullptr,
                                nullptr, 85),
              0);
    // The steps, written out.
    auto mid = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
    const int32_t e1x = mid(20, 36), e2x = mid(54, 70);
    const int32_t d = int32_t(std::sqrt(double(e2x - e1x) * (e2x - e1x)));
    const int32_t mx = mid(s.slot[8].x, s.slot[10].x), my = mid(75, 76), mw = s.slot[10].x - s.slot[8].x + 1;
    int32_t y0 = int32_t(0.45 * d + my + 0.5);
    if (y0 > bh - 1) y0 = my;
    const int32_t y1 = std::min(bh - 1, int32_t(0.85 * d + my + 0.5)), n = y1 - y0 + 1;
    std::vector<int16_t> L(size_t(mw) * n), C(size_t(mw) * n, 0);
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < mw; ++x) L[size_t(y) * mw + x] = px[size_t(y0 + y) * stride + s.slot[8].x + x];
    const int32_t gw = mw - 2, gh = n - 2;
    std::vector<int16_t> lgx(size_t(gw) * gh), lgy(lgx.size()), zero(lgx.size(), 0), M(lgx.size());
    for (int32_t r = 0; r < gh; ++r)
      for (int32_t c = 0; c < gw; ++c) {
        lgx[size_t(r) * gw + c] = int16_t((L[size_t(r + 1) * mw + c + 2] - L[size_t(r + 1) * mw + c]) / 2);
        lgy[size_t(r) * gw + c] = int16_t((L[size_t(r + 2) * mw + c + 1] - L[size_t(r) * mw + c + 1]) / 2);
      }
    kpl_radialEdgeMap(pool.handle, lgx.data(), lgy.data(), zero.data(), zero.data(), M.data(),
                      std::max(0, mx - s.slot[8].x - 1), std::max(0, my - y0 - 1), gw, gh, nullptr);
    const int32_t h = gw / 2, c0 = std::max(0, h - 6), c1 = std::min(mw - 3, h + 6);
    std::vector<int32_t> A;
    for (int32_t j = 0; j + 8 < n; ++j) {
      int16_t a = 0;
      for (int32_t r = j; r <= j + 6; ++r)
        for (int32_t c = c0; c < c1; ++c) a = int16_t(a + M[size_t(r) * gw + c]);
      A.push_back(a);
    }
    const int32_t lo = *std::min_element(A.begin(), A.end()), hi = *std::max_element(A.begin(), A.end());
    int32_t best = INT32_MIN, at = 0;
    for (size_t j = 0; j < A.size(); ++j) {
      const int32_t score = int32_t(0.3 * int16_t((A[j] - lo) * 1000 / (hi + 1 - lo)));
      if (score > best) best = score, at = int32_t(j);
    }
    EXPECT_EQ(got.slot[14].x, mx) << trial;
    EXPECT_EQ(got.slot[14].y, y0 + 1 + at + 3) << trial;
    EXPECT_EQ(pool.InUse(), 0u);
  }
}
