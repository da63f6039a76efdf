// Eyebrow, eye shadow with sparkle and glitter, and lip tattoo on synthetic images: the pinned
// values of the sparkle and the hard-light mix, the maps of the brow warp against slow
// transcriptions, and the error codes and nothing-to-do cases.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "qbv_curve.h"
#include "qbv_deform.h"
#include "qbv_eye.h"
#include "qbv_paint.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

namespace {

// A 95-point face on a 320 x 240 YUYV image (eyes about 50 pixels wide).
std::vector<QBVPoint> Face95() {
  std::vector<QBVPoint> p(95, QBVPoint{159, 120});
  auto pair = [&](int a, int b, int x, int y) { p[a] = {x, y}, p[b] = {319 - x, y}; };
  for (int i = 0; i < 9; ++i) pair(i, 18 - i, 60 + 10 * i, 90 + 14 * i);
  for (int i = 0; i < 6; ++i) pair(19 + i, 34 - i, 72 + 12 * i, 66 - (i == 0 || i == 5 ? 0 : 6));
  for (int i = 0; i < 4; ++i) pair(25 + i, 38 - i, 136 - 14 * i, 70);
  const QBVPoint eye[12] = {{80, 100}, {88, 94}, {96, 91}, {106, 90}, {116, 91}, {124, 94}, {132, 100},
                            {124, 105}, {116, 108}, {106, 109}, {96, 108}, {88, 105}};
  for (int k = 0; k < 7; ++k) pair(39 + k, 57 - k, eye[k].x, eye[k].y);
  for (int k = 0; k < 5; ++k) pair(46 + k, 62 - k, eye[7 + k].x, eye[7 + k].y);
  pair(75, 81, 120, 170), pair(76, 80, 130, 164), pair(77, 79, 145, 160), p[78] = {159, 160};
  pair(82, 86, 145, 184), pair(83, 85, 130, 180), p[84] = {159, 190};
  pair(87, 91, 126, 171), pair(88, 90, 142, 168), p[89] = {159, 168}, pair(92, 94, 142, 176), p[93] = {159, 178};
  return p;
}

struct Face {
  TestPool pool{16 << 20};
  QBVHandle *h = nullptr;
  std::vector<uint8_t> yuyv = std::vector<uint8_t>(640 * 240);
  QBVImage api{QBV_FMT_YUYV, 320, 240, {nullptr, nullptr, nullptr, nullptr}, {640, 0, 0, 0}};
  explicit Face(uint32_t seed = 1) {
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = uint8_t(i % 2 ? 110 + rng() % 30 : 120 + rng() % 80);
    api.plane[0] = yuyv.data();
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    const auto p = Face95();
    EXPECT_EQ(QBV_SetInputFaceOutline(h, p.data(), 95), 0);
  }
  ~Face() {
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
};

struct Pic {
  std::vector<uint8_t> px;
  std::vector<QBVPoint> pts;
  QBVModel m{};
  Pic(uint32_t api_format, int w, int h, uint8_t fill, std::vector<QBVPoint> points, int planes = 1, int bpp = 1)
      : pts(std::move(points)) {
    const int pitch = w * bpp;
    px.assign(size_t(pitch) * h * planes, fill);
    m.image = QBVImage{api_format, w, h, {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}};
    for (int p = 0; p < planes; ++p) m.image.plane[p] = px.data() + size_t(p) * pitch * h, m.image.pitch[p] = pitch;
    m.points = pts.data();
    m.pointCount = int32_t(pts.size());
  }
};

// ---------------------------------------------------------------------------------------------
// Sparkle and shadow.

TEST(QbvSparkle, HighlightValuesAndSaturation) {
  TestPool pool;
  std::vector<uint8_t> yuyv(64 * 2 * 32, 128);
  QBVImage im{QBV_IMG_YUYV, 64, 32, {yuyv.data(), nullptr, nullptr, nullptr}, {128, 0, 0, 0}};
  const QBVPoint e[4] = {{10, 16}, {20, 10}, {30, 16}, {20, 20}}, f[4] = {{34, 16}, {44, 10}, {54, 16}, {44, 20}};
  struct Case {
    int planes, level;
    uint8_t t[5], want[5];
  } cases[] = {{1, 50, {0, 100, 128, 129, 255}, {88, 53, 44, 0, 0}},
               {4, 100, {0, 100, 128, 129, 255}, {255, 255, 255, 0, 0}}};
  for (const Case &c : cases) {
    std::vector<uint8_t> k(size_t(c.planes) * 8 * 1, 255);
    QBVPoint kp[4] = {{0, 0}, {2, 0}, {7, 0}, {3, 0}};
    QBVModel K{{c.planes == 1 ? QBV_IMG_GRAY : QBV_IMG_PLANES4, 8, 1, {}, {}}, kp, 4};
    for (int p = 0; p < c.planes; ++p) K.image.plane[p] = k.data() + 8 * p, K.image.pitch[p] = 8;
    uint8_t grain[8] = {};
    std::copy(c.t, c.t + 5, grain);
    QBVImage P{QBV_IMG_GRAY, 8, 1, {grain, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
    const int32_t s[4] = {c.level, c.planes > 1 ? c.level : 0, c.planes > 1 ? c.level : 0, c.planes > 1 ? c.level : 0};
    // Degenerate placements are refused after the highlight is made; the values are what count.
    qbvEyeSparkle(pool, &im, nullptr, nullptr, e, f, &K, &P, s);
    // The grain is mirrored for the second eye after the first one is placed.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(grain[7 - i], c.want[i]) << "planes " << c.planes << " t " << int(c.t[i]);
  }
  // Wrong inputs.
  uint8_t g[8] = {};
  QBVImage P{QBV_IMG_GRAY, 8, 1, {g, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
  QBVPoint kp[4] = {};
  uint8_t k[8] = {};
  QBVModel K{{QBV_IMG_GRAY, 8, 1, {k}, {8}}, kp, 3};
  const int32_t s[4] = {50, 0, 0, 0}, none[4] = {0, 0, 0, 0};
  EXPECT_EQ(qbvEyeSparkle(pool, &im, nullptr, nullptr, e, f, &K, &P, none), 0);
  EXPECT_EQ(qbvEyeSparkle(pool, &im, nullptr, nullptr, e, f, &K, &P, s), QBV_ERR_POINTS);
  K.pointCount = 4;
  K.image.width = 9;
  EXPECT_EQ(qbvEyeSparkle(pool, &im, nullptr, nullptr, e, f, &K, &P, s), QBV_ERR_SIZE_MISMATCH);
  K.image.format = QBV_IMG_BGR;
  EXPECT_EQ(qbvEyeSparkle(pool, &im, nullptr, nullptr, e, f, &K, &P, s), QBV_ERR_FORMAT);
  EXPECT_TRUE(pool.Empty());
}

// The boost m + t S (m - t) / 32768 for t <= m: 200 with grain 100 at level 50 paints as 239.
TEST(QbvShadow, SparkleBoostRaisesTheShadeAsPinned) {
  const QBVPoint four[4] = {{4, 30}, {40, 6}, {76, 30}, {40, 44}};
  auto paint = [&](uint8_t m, uint8_t t, int32_t s) {
    Face f;
    Pic shadow(QBV_IMG_GRAY, 80, 48, 0, {four[0], four[1], four[2], four[3]});
    for (int y = 8; y < 40; ++y)
      for (int x = 8; x < 72; ++x) shadow.px[y * 80 + x] = m;
    std::vector<uint8_t> grain(80 * 48, t);
    QBVImage P{QBV_IMG_GRAY, 80, 48, {grain.data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}};
    QBVImage im = QBV_TransToInteriorImgFmt(&f.api);
    EXPECT_EQ(qbvEyeShadow(f.pool, &im, nullptr, nullptr, f.h->eyePts[0], f.h->eyePts[1], &shadow.m, 0x404060, 70, &P, s), 0);
    return f.yuyv;
  };
  const auto boosted = paint(200, 100, 50), plain = paint(239, 100, 0), unboosted = paint(200, 100, 0);
  EXPECT_EQ(boosted, plain);
  EXPECT_NE(boosted, unboosted);
  EXPECT_EQ(paint(100, 150, 50), paint(100, 150, 0));  // grain above the shade: no boost
}

TEST(QbvShadow, ModelsAreAskedForOnlyWhenTheyPaint) {
  Face f;
  const auto before = f.yuyv;
  // Nothing to do, even without models.
  ASSERT_EQ(QBV_SetEyeShadowIntensity(f.h, 0), 0);
  ASSERT_EQ(QBV_SetEyeGlitterIntensity(f.h, 0), 0);
  const int32_t zero[1] = {0};
  ASSERT_EQ(QBV_SetEyeSparkleMultiIntensity(f.h, zero, 1), 0);
  EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), 0);
  // A glitter level without a glitter model.
  ASSERT_EQ(QBV_SetEyeGlitterIntensity(f.h, 50), 0);
  EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(f.yuyv, before);
  // A shadow level with a two-point shadow model but no glitter or sparkle level: no other model
  // is needed (the eye masks still are).
  ASSERT_EQ(QBV_SetEyeGlitterIntensity(f.h, 0), 0);
  ASSERT_EQ(QBV_SetEyeShadowIntensity(f.h, 60), 0);
  Pic shadow(QBV_FMT_GRAY, 80, 48, 0, {{4, 30}, {76, 30}});
  for (int y = 6; y < 42; ++y)
    for (int x = 8; x < 72; ++x) shadow.px[y * 80 + x] = 180;
  ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &shadow.m), 0);
  EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), QBV_ERR_NO_EYE_MODEL);
  EXPECT_EQ(f.h->shadowModel.pointCount, 2);  // the handle keeps its two points
  QBVRect a, b;
  EXPECT_EQ(QBV_GetEyeShadowArea(f.h, &a, &b), 0);
  EXPECT_LT(a.left, f.h->eyePts[0][0].x);
  EXPECT_GT(b.right, f.h->eyePts[1][2].x);
  // Models whose rows are not exactly their width, and packed ones, are refused.
  Pic padded(QBV_FMT_GRAY, 80, 48, 0, {{4, 30}, {76, 30}});
  padded.m.image.pitch[0] = 84;
  padded.px.resize(84 * 48);
  padded.m.image.plane[0] = padded.px.data();
  ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &padded.m), 0);
  EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), QBV_ERR_FORMAT);
  Pic packed(QBV_FMT_BGR, 80, 48, 0, {{4, 30}, {76, 30}}, 1, 3);
  ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &packed.m), 0);
  EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), QBV_ERR_FORMAT);
  Pic four(QBV_FMT_GRAY, 80, 48, 0, {{4, 30}, {40, 6}, {76, 30}, {40, 44}});
  ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &four.m), 0);
  EXPECT_EQ(QBV_GetEyeShadowArea(f.h, &a, &b), QBV_ERR_POINTS);
  // Multi setters: counts 1..4, the single setter writes all four levels and keeps the count.
  const int32_t levels[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(QBV_SetEyeShadowMultiIntensity(f.h, levels, 5), QBV_ERR_MODEL_COUNT);
  EXPECT_EQ(QBV_SetEyeSparkleMultiIntensity(f.h, levels, 0), QBV_ERR_MODEL_COUNT);
  ASSERT_EQ(QBV_SetEyeShadowMultiIntensity(f.h, levels, 3), 0);
  EXPECT_EQ(f.h->shadowCount, 3);
  ASSERT_EQ(QBV_SetEyeShadowIntensity(f.h, 9), 0);
  EXPECT_EQ(f.h->shadowIntensity[3], 9);
  EXPECT_EQ(f.h->shadowCount, 3);
  f.h->eyePtsValid = 0;
  EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_EyeShadow(nullptr, &f.api, 0, 0), QBV_ERR_PARAM);
}

// ---------------------------------------------------------------------------------------------
// Eyebrow.

// The local nearest-point search transcribed.
void ReferenceDistance(const QBVCurve &c, int top, int bottom, int left, int right, std::vector<int> *D,
                       std::vector<int> *I) {
  const int w = right - left + 1, h = bottom - top + 1;
  D->assign(w * h, 0), I->assign(w * h, 0);
  auto d2 = [&](int k, int x, int y) { return (c.points[k].x - x) * (c.points[k].x - x) + (c.points[k].y - y) * (c.points[k].y - y); };
  auto search = [&](int x, int y, int seed) {
    int best = seed, bd = d2(seed, x, y);
    for (int j : {seed - 1, seed - 2, seed + 1, seed + 2})
      if (j >= 0 && j < c.count && d2(j, x, y) < bd) bd = d2(j, x, y), best = j;
    (*D)[(y - top) * w + x - left] = bd, (*I)[(y - top) * w + x - left] = best;
  };
  int bi = 0;
  for (int k = 1; k < c.count; ++k)
    if (d2(k, left, top) < d2(bi, left, top)) bi = k;
  (*D)[0] = d2(bi, left, top), (*I)[0] = bi;
  for (int x = left + 1; x <= right; ++x) search(x, top, (*I)[x - 1 - left]);
  for (int y = top + 1; y <= bottom; ++y) {
    search(left, y, (*I)[(y - 1 - top) * w]);
    for (int x = left + 1; x <= right; ++x) {
      const int kl = (*I)[(y - top) * w + x - 1 - left], ku = (*I)[(y - 1 - top) * w + x - left];
      search(x, y, kl == ku ? kl : (d2(kl, x, y) < d2(ku, x, y) ? kl : ku));
    }
  }
}

TEST(QbvEyebrow, DistanceMapsAndTheirSmoothingMatchTheTranscription) {
  TestPool pool;
  const QBVPoint brow[3] = {{20, 40}, {60, 22}, {110, 34}};
  QBVCurve c{};
  ASSERT_EQ(qbvCreateEyebrowCurve(pool, brow, 3, &c), 0);
  const int top = 10, bottom = 60, left = 5, right = 120, w = right - left + 1, h = bottom - top + 1;
  std::vector<int> D, I;
  ReferenceDistance(c, top, bottom, left, right, &D, &I);
  std::vector<int32_t> d(w * h), i(w * h);
  GetDistanceMatrix(&c, top, bottom, left, right, d.data(), i.data());
  EXPECT_TRUE(std::equal(d.begin(), d.end(), D.begin()));
  EXPECT_TRUE(std::equal(i.begin(), i.end(), I.begin()));
  // 3 x 3 means of the cells two in from the top and left and one from the bottom and right.
  std::vector<int32_t> f = d;
  ASSERT_EQ(AverFilter32(pool, f.data(), w, h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t want = d[y * w + x];
      if (y >= 2 && y <= h - 2 && x >= 2 && x <= w - 2) {
        want = 0;
        for (int v = -1; v <= 1; ++v)
          for (int u = -1; u <= 1; ++u) want += d[(y + v) * w + x + u];
        want /= 9;
      }
      ASSERT_EQ(f[y * w + x], want) << x << "," << y;
    }
  std::vector<int32_t> short_map = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(AverFilter32(pool, short_map.data(), 3, 3), 0);
  EXPECT_EQ(short_map[4], 5);  // fewer than 4 rows: unchanged
  qbvReleaseCurve(pool, &c);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvEyebrow, ColourOnlyEqualsTheMultiplyThroughThePlacedMasks) {
  Pic brow(QBV_FMT_GRAY, 60, 24, 255, {{4, 16}, {34, 8}, {56, 12}});
  for (int y = 6; y < 18; ++y)
    for (int x = 4; x < 56; ++x) brow.px[y * 60 + x] = uint8_t(40 + 3 * std::abs(y - 12));
  Face a, b;
  for (Face *f : {&a, &b}) ASSERT_EQ(QBV_SetEyeBrowModel(f->h, &brow.m), 0);
  ASSERT_EQ(QBV_SetEyebrowIntensity(a.h, 0), 0);
  ASSERT_EQ(QBV_SetEyebrowThickness(a.h, 50), 0);
  ASSERT_EQ(QBV_SetEyeBrowColor(a.h, 0x203040), 0);
  ASSERT_EQ(QBV_Eyebrow(a.h, &a.api, 0, 0), 0);
  QBVAreaMask m[2];
  ASSERT_EQ(QBV_GetEyebrowMask(b.h, &m[0], &m[1]), 0);
  QBVImage im = QBV_TransToInteriorImgFmt(&b.api);
  for (const QBVAreaMask &mask : m) qbvImgColorByMask(&im, &mask, 0x203040, 50, QBV_MODE_MULTIPLY);
  EXPECT_EQ(a.yuyv, b.yuyv);
  EXPECT_NE(a.yuyv, Face().yuyv);
  // A second call rebuilds the masks.
  QBVAreaMask again[2];
  ASSERT_EQ(QBV_GetEyebrowMask(b.h, &again[0], &again[1]), 0);
  EXPECT_EQ(again[0].rect.left, m[0].rect.left);
}

TEST(QbvEyebrow, NothingToDoErrorsAndThePointExchange) {
  Face f;
  const auto before = f.yuyv;
  ASSERT_EQ(QBV_SetEyebrowIntensity(f.h, 0), 0);
  ASSERT_EQ(QBV_SetEyebrowThickness(f.h, 0), 0);
  EXPECT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), 0);
  ASSERT_EQ(QBV_SetEyebrowThickness(f.h, 50), 0);
  EXPECT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(f.yuyv, before);
  Pic two(QBV_FMT_GRAY, 60, 24, 255, {{4, 16}, {56, 12}});
  ASSERT_EQ(QBV_SetEyeBrowModel(f.h, &two.m), 0);
  EXPECT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), QBV_ERR_POINTS);
  QBVPoint a[3], b[3];
  QBVPointList first{a, 0}, second{b, 0};
  ASSERT_EQ(QBV_GetInputEyebrowPts(f.h, &first, &second), 0);
  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(a[0].x, f.h->browPts[0][0].x);
  QBVPoint moved[3] = {{1, 2}, {3, 4}, {5, 6}};
  QBVPointList three{moved, 3}, shorter{moved, 2};
  EXPECT_EQ(QBV_SetInputEyebrowPts(f.h, &three, &shorter), QBV_ERR_PARAM);
  EXPECT_EQ(f.h->browPts[0][0].x, a[0].x);  // nothing copied
  EXPECT_EQ(QBV_SetInputEyebrowPts(f.h, &three, nullptr), QBV_ERR_PARAM);
  ASSERT_EQ(QBV_SetInputEyebrowPts(f.h, &three, &three), 0);
  EXPECT_EQ(f.h->browPts[1][2].y, 6);
  f.h->browPtsValid = 0;
  EXPECT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_GetInputEyebrowPts(f.h, &first, &second), QBV_ERR_NOT_SET);
  QBVAreaMask m[2];
  EXPECT_EQ(QBV_GetEyebrowMask(f.h, &m[0], nullptr), QBV_ERR_PARAM);
}

// A brow whose reference point (between the eye top and the brow middle) falls outside the
// image gets its colour without the thinning warp, and nothing breaks.
TEST(QbvEyebrow, AReferencePointOutsideTheImageSkipsThatBrowsWarp) {
  Face f;
  Pic brow(QBV_FMT_GRAY, 60, 24, 255, {{4, 16}, {34, 8}, {56, 12}});
  for (int y = 8; y < 16; ++y)
    for (int x = 6; x < 54; ++x) brow.px[y * 60 + x] = 60;
  ASSERT_EQ(QBV_SetEyeBrowModel(f.h, &brow.m), 0);
  // Brow and eye top pushed above the image: c lies above row 0.
  for (auto &p : f.h->browPts[0]) p.y -= 120;
  f.h->eyePts[0][1].y = -40;
  ASSERT_EQ(QBV_SetEyebrowIntensity(f.h, 100), 0);
  ASSERT_EQ(QBV_SetEyebrowThickness(f.h, 0), 0);
  const auto before = f.yuyv;
  ASSERT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 160; ++x) ASSERT_EQ(f.yuyv[y * 640 + 2 * x], before[y * 640 + 2 * x]) << x << "," << y;
}

// ---------------------------------------------------------------------------------------------
// Lip tattoo.

struct TattooFace : Face {
  QBVAreaMask lips{};
  std::vector<uint8_t> mask = std::vector<uint8_t>(120 * 40, 255);
  TattooFace() {
    lips = QBVAreaMask{mask.data(), 120, {100, 150, 220, 190}};
    EXPECT_EQ(QBV_SetLipMask(h, &lips), 0);
  }
};

TEST(QbvTattoo, MidGreyChangesNothingAndOtherImagesAreRefused) {
  TattooFace f;
  const auto before = f.yuyv;
  EXPECT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), 0);  // level 0 by default: nothing, no model
  ASSERT_EQ(QBV_SetLipTattoosIntensity(f.h, 50), 0);
  EXPECT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), QBV_ERR_NO_MODEL);
  Pic grey(QBV_FMT_BGR, 40, 20, 128, {{2, 10}, {20, 3}, {37, 10}, {20, 18}, {20, 9}, {20, 11}}, 1, 3);
  ASSERT_EQ(QBV_SetLipTattoosModel(f.h, &grey.m), 0);
  for (int level : {50, 100}) {
    ASSERT_EQ(QBV_SetLipTattoosIntensity(f.h, level), 0);
    ASSERT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), 0);
    EXPECT_EQ(f.yuyv, before);  // byte for byte
  }
  // A tattoo that is mid grey except for its corners (lip-bound) changes nothing either.
  for (int c : {0, 1}) grey.px[c * 3] = 120;
  ASSERT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), 0);
  EXPECT_EQ(f.yuyv, before);
  // A BGR face image is refused and left alone.
  std::vector<uint8_t> bgr(960 * 240, 77);
  const QBVImage bgr_api{QBV_FMT_BGR, 320, 240, {bgr.data(), nullptr, nullptr, nullptr}, {960, 0, 0, 0}};
  EXPECT_EQ(QBV_LipTattoos(f.h, &bgr_api, 0, 0), QBV_ERR_FORMAT);
  EXPECT_TRUE(std::all_of(bgr.begin(), bgr.end(), [](uint8_t v) { return v == 77; }));
  // Other models.
  grey.m.pointCount = 4;
  ASSERT_EQ(QBV_SetLipTattoosModel(f.h, &grey.m), 0);
  EXPECT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), QBV_ERR_POINTS);
  Pic gray(QBV_FMT_GRAY, 40, 20, 128, {{2, 10}, {20, 3}, {37, 10}, {20, 18}, {20, 9}, {20, 11}});
  ASSERT_EQ(QBV_SetLipTattoosModel(f.h, &gray.m), 0);
  EXPECT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), QBV_ERR_MODEL_NOT_GRAY);
  EXPECT_EQ(QBV_SetLipTattoosModel(f.h, nullptr), QBV_ERR_PARAM);
}

// A uniform lip-bound tattoo colour on a uniform planar image: the middle of the lips takes
// hard light mixed by a = Y L / 128, rounded half away from zero.
TEST(QbvTattoo, HardLightMixIsPinned) {
  struct Case {
    uint8_t b, g, r;  // tattoo colour
    int level;
  } cases[] = {{40, 128, 200, 50}, {255, 0, 128, 100}, {130, 60, 250, 30}};
  for (const Case &c : cases) {
    TattooFace f;
    TestPool images;
    QBVImage planar{};
    ASSERT_EQ(qbvImgCreate(images, &planar, QBV_IMG_YUV420PLANAR, 320, 240), 0);
    const uint32_t yuv = 0x9A7088;  // Y 154, U 112, V 136
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) qbvImgSetPixel(&planar, x, y, yuv);
    QBVImage api = planar;
    api.format = QBV_FMT_YUV420PLANAR;
    Pic tattoo(QBV_FMT_BGR, 40, 20, 0, {{2, 10}, {20, 3}, {37, 10}, {20, 18}, {20, 9}, {20, 11}}, 1, 3);
    for (size_t i = 0; i < tattoo.px.size(); i += 3) tattoo.px[i] = c.b, tattoo.px[i + 1] = c.g, tattoo.px[i + 2] = c.r;
    ASSERT_EQ(QBV_SetLipTattoosModel(f.h, &tattoo.m), 0);
    ASSERT_EQ(QBV_SetLipTattoosIntensity(f.h, c.level), 0);
    ASSERT_EQ(QBV_LipTattoos(f.h, &api, 0, 0), 0);
    const uint32_t rgb = qbvYUV2RGB(yuv);
    const int ch[3] = {int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255}, t[3] = {c.r, c.g, c.b};
    const int L = c.level * 20480 / 10000, a = 154 * L / 128;
    int out[3];
    for (int i = 0; i < 3; ++i) {
      const int o = t[i] <= 128 ? (t[i] * ch[i]) >> 7 : 255 - (((255 - t[i]) * (255 - ch[i])) >> 7);
      const double mixed = (ch[i] * (256.0 - a) + o * a) / 256.0;
      out[i] = std::clamp(int(mixed >= 0 ? std::floor(mixed + 0.5) : -std::floor(-mixed + 0.5)), 0, 255);
    }
    const uint32_t want = qbvBGR2YUV(uint32_t(out[2]) << 16 | out[1] << 8 | out[0]);
    EXPECT_EQ(qbvImgGetPixel(&planar, 160, 172) & 0xFFFFFF, want) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    EXPECT_EQ(qbvImgGetPixel(&planar, 20, 20) & 0xFFFFFF, yuv);  // far from the lips
    qbvImgRelease(images, &planar);
  }
}

}  // namespace

namespace {

// The YUYV pass: each pixel of a pair mixed with truncation, the pair's chroma averaged.
TEST(QbvTattoo, HardLightOnPixelPairsIsPinned) {
  TattooFace f;
  const uint8_t Y0 = 150, Y1 = 170, U = 112, V = 140;
  for (size_t i = 0; i < f.yuyv.size(); i += 4) f.yuyv[i] = Y0, f.yuyv[i + 1] = U, f.yuyv[i + 2] = Y1, f.yuyv[i + 3] = V;
  Pic tattoo(QBV_FMT_BGR, 40, 20, 0, {{2, 10}, {20, 3}, {37, 10}, {20, 18}, {20, 9}, {20, 11}}, 1, 3);
  for (size_t i = 0; i < tattoo.px.size(); i += 3) tattoo.px[i] = 60, tattoo.px[i + 1] = 140, tattoo.px[i + 2] = 220;
  ASSERT_EQ(QBV_SetLipTattoosModel(f.h, &tattoo.m), 0);
  ASSERT_EQ(QBV_SetLipTattoosIntensity(f.h, 70), 0);
  ASSERT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), 0);
  const int L = 70 * 20480 / 10000, t[3] = {220, 140, 60};
  uint32_t yuv[2];
  for (int k = 0; k < 2; ++k) {
    const int Y = k ? Y1 : Y0, a = Y * L / 128;
    const uint32_t rgb = qbvYUV2RGB(uint32_t(Y) << 16 | U << 8 | V);
    const int c[3] = {int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255};
    int out[3];
    for (int i = 0; i < 3; ++i) {
      const int o = t[i] <= 128 ? (t[i] * c[i]) >> 7 : 255 - (((255 - t[i]) * (255 - c[i])) >> 7);
      out[i] = std::clamp((c[i] * (256 - a) + o * a) / 256, 0, 255);
    }
    yuv[k] = qbvRGB2YUV(uint32_t(out[0]) << 16 | out[1] << 8 | out[2]);
  }
  const uint8_t *q = &f.yuyv[172 * 640 + 2 * 160];
  EXPECT_EQ(q[0], yuv[0] >> 16);
  EXPECT_EQ(q[2], yuv[1] >> 16);
  EXPECT_EQ(q[1], (((yuv[0] >> 8) & 255) + ((yuv[1] >> 8) & 255)) >> 1);
  EXPECT_EQ(q[3], ((yuv[0] & 255) + (yuv[1] & 255)) >> 1);
  EXPECT_EQ(f.yuyv[20 * 640 + 40], Y0);  // far from the lips
}

}  // namespace

namespace {

// A three-plane shadow paints plane 0, 1 and 2 in turn, as three one-plane models would, and
// only around the eyes.
TEST(QbvShadow, ThreePlanesPaintTheirLayersInOrder) {
  const auto eyes = qbv_test::ReadArt({"eyes/eyes.bin"});
  std::vector<uint8_t> planes(3 * 80 * 48, 0);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 80; ++x) {
        // Above the lid line: the shadow's lower edge fades out over the lid.
        const double dx = (x - 30 - 8 * p) / 12.0, dy = (y - 12 - 4 * p) / 7.0;
        planes[p * 3840 + y * 80 + x] = uint8_t(std::lround(220 * std::exp(-dx * dx - dy * dy)));
      }
  std::vector<QBVPoint> pts = {{6, 26}, {74, 26}};
  const uint32_t colors[3] = {0x304060, 0x603040, 0x406030};
  const int32_t levels[3] = {80, 40, 60};
  Face layered, single;
  for (Face *f : {&layered, &single}) {
    ASSERT_EQ(QBV_SetModelData(f->h, eyes.data(), int32_t(eyes.size() * 4)), 0);
    const int32_t no[1] = {0};
    ASSERT_EQ(QBV_SetEyeSparkleMultiIntensity(f->h, no, 1), 0);
    ASSERT_EQ(QBV_SetEyeGlitterIntensity(f->h, 0), 0);
  }
  QBVModel three{{QBV_FMT_PLANES3, 80, 48, {planes.data(), planes.data() + 3840, planes.data() + 7680, nullptr}, {80, 80, 80, 0}},
                 pts.data(), 2};
  ASSERT_EQ(QBV_SetEyeShadowModel(layered.h, &three), 0);
  ASSERT_EQ(QBV_SetEyeShadowMultiIntensity(layered.h, levels, 3), 0);
  ASSERT_EQ(QBV_SetEyeShadowMultiColor(layered.h, colors, 3), 0);
  const auto before = layered.yuyv;
  ASSERT_EQ(QBV_EyeShadow(layered.h, &layered.api, 0, 0), 0);
  for (int p = 0; p < 3; ++p) {
    QBVModel gray{{QBV_FMT_GRAY, 80, 48, {planes.data() + p * 3840, nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, pts.data(), 2};
    ASSERT_EQ(QBV_SetEyeShadowModel(single.h, &gray), 0);
    ASSERT_EQ(QBV_SetEyeShadowMultiIntensity(single.h, &levels[p], 1), 0);
    ASSERT_EQ(QBV_SetEyeShadowMultiColor(single.h, &colors[p], 1), 0);
    ASSERT_EQ(QBV_EyeShadow(single.h, &single.api, 0, 0), 0);
  }
  EXPECT_EQ(layered.yuyv, single.yuyv);
  // Changes stay in the rows and columns around the eyes.
  int changed = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (layered.yuyv[y * 640 + 2 * x] != before[y * 640 + 2 * x]) {
        ++changed;
        ASSERT_TRUE(y > 50 && y < 130 && ((x > 50 && x < 150) || (x > 169 && x < 270))) << x << "," << y;
      }
  EXPECT_GT(changed, 200);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Eyebrow against slow transcriptions: the placed brow mask, and the thinning warp on YUYV.

// The 3 x 3 mean of the cells two in from the top and left and one from the bottom and right.
void ReferenceMean(std::vector<int> *m, int w, int h) {
  if (h < 4) return;
  const std::vector<int> before = *m;
  for (int y = 2; y <= h - 2; ++y)
    for (int x = 2; x <= w - 2; ++x) {
      int64_t sum = 0;
      for (int v = -1; v <= 1; ++v)
        for (int u = -1; u <= 1; ++u) sum += before[(y + v) * w + x + u];
      (*m)[y * w + x] = int(sum / 9);
    }
}

// The map of a pair of points fixed by a third point a quarter turn from the first.
QBVPoint QuarterTurn(QBVPoint a, QBVPoint b) { return {a.x + (b.y - a.y), a.y + (a.x - b.x)}; }

// The placed brow mask: the inverted model placed by its end points, bent so that the placed
// centre line follows the brow curve, smoothed by 5 x 5 blocks.
std::vector<uint8_t> ReferenceBrowMask(MMemMgrHandle pool, const std::vector<uint8_t> &model, int mw, int mh,
                                       const QBVPoint *m, const QBVPoint *b, QBVRect *rect) {
  std::vector<uint8_t> inv(model.size());
  for (size_t i = 0; i < model.size(); ++i) inv[i] = uint8_t(255 - model[i]);
  const QBVAreaMask S{inv.data(), mw, {0, 0, mw, mh}};
  const QBVPoint pm[3] = {m[0], m[2], QuarterTurn(m[0], m[2])}, pb[3] = {b[0], b[2], QuarterTurn(b[0], b[2])};
  QBVAreaMask P{};
  EXPECT_EQ(qbvPlaceModelMask(pool, &S, pm, pb, &P, QBV_WARP_REDUCE, 0), 0);
  float f[6];
  EXPECT_EQ(_SetLeftMatrix(pm, pb, f), 0);
  int64_t a[6];
  for (int i = 0; i < 6; ++i) a[i] = int64_t(double(f[i]) * 65536.0);
  const QBVPoint mid{int((a[0] * m[1].x + a[1] * m[1].y + a[2]) >> 16), int((a[3] * m[1].x + a[4] * m[1].y + a[5]) >> 16)};
  const QBVPoint ta[3] = {b[0], mid, b[2]};
  QBVCurve A{}, B{};
  EXPECT_EQ(qbvCreateEyebrowCurve(pool, ta, 3, &A), 0);
  EXPECT_EQ(qbvCreateEyebrowCurve(pool, b, 3, &B), 0);
  const int nA = A.count, nB = B.count;
  int mx = 0, my = 0;
  for (int i = 0; i < nB; ++i) {
    const int j = i * (nA - 1) / (nB - 1);
    mx = std::max(mx, std::abs(B.points[i].x - A.points[j].x));
    my = std::max(my, std::abs(B.points[i].y - A.points[j].y));
  }
  *rect = QBVRect{std::max(0, P.rect.left - mx), std::max(0, P.rect.top - my), P.rect.right + mx, P.rect.bottom + my};
  const int W = rect->right - rect->left, H = rect->bottom - rect->top, pitch = (W + 3) & ~3;
  std::vector<int> D, I;
  ReferenceDistance(A, rect->top, rect->bottom - 1, rect->left, rect->right - 1, &D, &I);
  if (pitch < 200 && H < 200) ReferenceMean(&I, W, H);
  std::vector<uint8_t> out(size_t(pitch) * H, 0);
  const int pw = P.rect.right - P.rect.left, ph = P.rect.bottom - P.rect.top;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int k = I[y * W + x], j = (nB - 1) * k / (nA - 1);
      const int sx = x + rect->left - P.rect.left + A.points[k].x - B.points[j].x;
      const int sy = y + rect->top - P.rect.top + A.points[k].y - B.points[j].y;
      if (sx >= 0 && sx < pw && sy >= 0 && sy < ph) out[y * pitch + x] = P.data[sy * P.pitch + sx];
    }
  EXPECT_EQ(qbvSmoothBlock(pool, out.data(), pitch, QBV_SAMPLE_U8, out.data(), pitch, QBV_SAMPLE_U8, W, H, 5), 0);
  qbvReleaseCurve(pool, &A);
  qbvReleaseCurve(pool, &B);
  qbvAreaMaskRelease(pool, &P);
  return out;
}

// A brow model with a darker core, its key points and the mirror the second brow uses.
struct BrowArt {
  int w = 64, h = 26;
  std::vector<uint8_t> px;
  QBVPoint pts[3] = {{4, 17}, {36, 8}, {59, 13}};
  BrowArt() {
    px.assign(size_t(w) * h, 250);
    for (int y = 3; y < 23; ++y)
      for (int x = 3; x < 61; ++x) px[y * w + x] = uint8_t(std::min(250, 30 + 9 * std::abs(y - 12) + x / 4));
  }
  BrowArt Mirrored() const {
    BrowArt m = *this;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m.px[y * w + x] = px[y * w + w - 1 - x];
    m.pts[0] = {w - 1 - pts[2].x, pts[2].y}, m.pts[1] = {w - 1 - pts[1].x, pts[1].y}, m.pts[2] = {w - 1 - pts[0].x, pts[0].y};
    return m;
  }
  QBVModel Model() {
    return QBVModel{{QBV_FMT_GRAY, w, h, {px.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}}, pts, 3};
  }
};

TEST(QbvEyebrow, PlacedMasksMatchTheTranscription) {
  BrowArt art;
  const BrowArt mirror = art.Mirrored();
  Face f;
  QBVModel model = art.Model();
  ASSERT_EQ(QBV_SetEyeBrowModel(f.h, &model), 0);
  // The fixture's brows, and a steeper, longer pair.
  const QBVPoint steep[2][3] = {{{60, 80}, {100, 52}, {150, 70}}, {{170, 62}, {222, 44}, {262, 86}}};
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) f.h->browPts[i][k] = steep[i][k];
    QBVAreaMask got[2];
    ASSERT_EQ(QBV_GetEyebrowMask(f.h, &got[0], &got[1]), 0);
    for (int i = 0; i < 2; ++i) {
      const BrowArt &a = i == 0 ? art : mirror;
      QBVRect r{};
      const auto want = ReferenceBrowMask(f.pool, a.px, a.w, a.h, a.pts, f.h->browPts[i], &r);
      ASSERT_EQ(got[i].rect.left, r.left) << round << " brow " << i;
      ASSERT_EQ(got[i].rect.top, r.top);
      ASSERT_EQ(got[i].rect.right, r.right);
      ASSERT_EQ(got[i].rect.bottom, r.bottom);
      const int W = r.right - r.left, pitch = (W + 3) & ~3;
      int covered = 0;
      for (int y = 0; y < r.bottom - r.top; ++y)
        for (int x = 0; x < W; ++x) {
          ASSERT_EQ(got[i].data[y * got[i].pitch + x], want[y * pitch + x]) << round << " brow " << i << " " << x << "," << y;
          covered += want[y * pitch + x] > 128;
        }
      EXPECT_GT(covered, 200);
    }
  }
}

// The thinning warp of one brow on a YUYV image, pixel by pixel in row order: pixels nearer the
// brow curve than the reference point take the bilinear sample from farther out along their
// offset from the curve, only where that is not darker, faded toward the old value at the
// region's border; the chroma of a pair is written by its even pixel.
void ReferenceBrowWarp(MMemMgrHandle pool, std::vector<uint8_t> *img, int IW, int IH, const QBVPoint *B,
                       const QBVPoint *E, const QBVAreaMask &P, int intensity) {
  const int pitch = 2 * IW;
  QBVCurve C{};
  ASSERT_EQ(qbvCreateEyebrowCurve(pool, B, 3, &C), 0);
  const QBVPoint c{(160 * E[1].x + 96 * B[1].x) >> 8, (160 * E[1].y + 96 * B[1].y) >> 8};
  int left = std::min(c.x, 2 * B[1].x - c.x), right = std::max(c.x, 2 * B[1].x - c.x);
  int top = std::min(c.y, 2 * B[1].y - c.y), bottom = std::max(c.y, 2 * B[1].y - c.y);
  for (int i = 0; i < 3; ++i) {
    if (B[i].x < left) left = B[i].x;
    else if (B[i].x > right) right = B[i].x;
    if (B[i].y < top) top = B[i].y;
    else if (B[i].y > bottom) bottom = B[i].y;
  }
  const int gy = (bottom - top) >> 3, gx = (right - left) >> 3;
  top = std::max(0, top - gy), bottom = std::min(IH - 1, bottom + gy);
  left = std::max(0, left - gx), right = std::min(IW - 1, right + gx);
  const int w = right - left + 1, h = bottom - top + 1;
  std::vector<int> D, I;
  ReferenceDistance(C, top, bottom, left, right, &D, &I);
  if (bottom - top <= 199 && right - left <= 199) ReferenceMean(&I, w, h), ReferenceMean(&D, w, h);
  const int dc = D[(c.y - top) * w + c.x - left];
  const int hy = (bottom - top) / 2, hx = (right - left) / 2;
  const int top_s = std::max(0, (top + 1 - hy) & ~1), bottom_s = std::min(IH - 1, (bottom + 1 + hy) & ~1);
  const int left_s = std::max(0, (left + 1 - hx) & ~1), right_s = std::min(IW - 1, (right + 1 + hx) & ~1);
  const std::vector<uint8_t> S = *img;
  auto Ys = [&](int x, int y) { return int(S[y * pitch + 2 * x]); };
  auto Cs = [&](int x, int y, int k) { return int(S[y * pitch + x / 2 * 4 + 1 + 2 * k]); };  // k 0: U, 1: V
  const int ex_m = (right - left) >> 3, ey_m = (bottom - top) >> 3, k = (intensity >> 2) + 1;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const int d = D[(y - top) * w + x - left], j = I[(y - top) * w + x - left];
      if (d > dc) continue;
      const bool on = x > P.rect.left && x < P.rect.right && y > P.rect.top && y < P.rect.bottom &&
                      P.data[(y - P.rect.top) * P.pitch + x - P.rect.left] > 200;
      const int s = on ? d * 200 / intensity : d * 200 / (k * k);
      const int t = (dc - d) * 256 / ((dc - d) + 1 + s), f = (t * t) >> 8;
      const int X = 256 * x - (C.points[j].x - x) * f, Yp = 256 * y - (C.points[j].y - y) * f;
      const int sx = std::clamp(X >> 8, left_s, right_s - 2), sy = std::clamp(Yp >> 8, top_s, bottom_s - 2);
      const int fx = std::clamp(X - 256 * sx, 0, 256), fy = std::clamp(Yp - 256 * sy, 0, 256);
      auto bilinear = [&](auto v) {
        return std::min(255, (v(sx, sy) * (256 - fx) * (256 - fy) + v(sx + 1, sy) * fx * (256 - fy) +
                              v(sx, sy + 1) * (256 - fx) * fy + v(sx + 1, sy + 1) * fx * fy) >> 16);
      };
      int out[3] = {bilinear(Ys), bilinear([&](int u, int v) { return Cs(u, v, 0); }),
                    bilinear([&](int u, int v) { return Cs(u, v, 1); })};
      if ((*img)[y * pitch + 2 * x] > out[0]) continue;
      if (ex_m >= 1 && ey_m >= 1) {
        const int ex = std::min(x - left, right - x), ey = std::min(y - top, bottom - y);
        if (ex <= ex_m || ey <= ey_m) {
          const int64_t wy = ey * 256 / ey_m, wx = ex * 256 / ex_m, wt = std::min(wy * wy, wx * wx) >> 8;
          const int old[3] = {Ys(x, y), Cs(x, y, 0), Cs(x, y, 1)};
          for (int n = 0; n < 3; ++n) out[n] = int((out[n] * wt + old[n] * (256 - wt)) >> 8);
        }
      }
      (*img)[y * pitch + 2 * x] = uint8_t(out[0]);
      if (x % 2 == 0) (*img)[y * pitch + 2 * x + 1] = uint8_t(out[1]), (*img)[y * pitch + 2 * x + 3] = uint8_t(out[2]);
    }
  qbvReleaseCurve(pool, &C);
}

TEST(QbvEyebrow, ThinningWarpMatchesTheTranscription) {
  BrowArt art;
  struct Case {
    int intensity;
    QBVPoint eye_top_shift;  // moves both eye tops: another reference point and region
  } cases[] = {{100, {0, 0}}, {37, {0, 0}}, {1, {0, 0}}, {64, {3, 14}}};
  for (const Case &c : cases) {
    Face f(7);
    QBVModel model = art.Model();
    ASSERT_EQ(QBV_SetEyeBrowModel(f.h, &model), 0);
    for (int i = 0; i < 2; ++i) f.h->eyePts[i][1].x += c.eye_top_shift.x, f.h->eyePts[i][1].y += c.eye_top_shift.y;
    QBVAreaMask P[2];
    ASSERT_EQ(QBV_GetEyebrowMask(f.h, &P[0], &P[1]), 0);
    std::vector<uint8_t> want = f.yuyv;
    for (int i = 0; i < 2; ++i) ReferenceBrowWarp(f.pool, &want, 320, 240, f.h->browPts[i], f.h->eyePts[i], P[i], c.intensity);
    ASSERT_EQ(QBV_SetEyebrowIntensity(f.h, c.intensity), 0);
    ASSERT_EQ(QBV_SetEyebrowThickness(f.h, 0), 0);
    const auto before = f.yuyv;
    ASSERT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), 0);
    int changed = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(f.yuyv[i], want[i]) << "intensity " << c.intensity << " byte " << i << " (x " << i % 640 / 2 << ", y "
                                    << i / 640 << ")";
      changed += f.yuyv[i] != before[i];
    }
    EXPECT_GT(changed, 100) << c.intensity;
  }
}

// With a reference point outside the image but the brow partly inside it, the region keeps
// pixels yet has no cell for the reference distance: that brow gets its colour only, while the
// other brow is warped.
TEST(QbvEyebrow, ABrowWhoseReferencePointLeavesTheImageGetsItsColourOnly) {
  BrowArt art;
  std::vector<uint8_t> result[2];
  for (int run = 0; run < 2; ++run) {
    Face f(3);
    QBVModel model = art.Model();
    ASSERT_EQ(QBV_SetEyeBrowModel(f.h, &model), 0);
    const QBVPoint brow[3] = {{-20, 40}, {12, 30}, {60, 38}};
    for (int k = 0; k < 3; ++k) f.h->browPts[0][k] = brow[k];
    f.h->eyePts[0][1] = {-30, 70};  // reference point (-15, 55)
    ASSERT_EQ(QBV_SetEyebrowIntensity(f.h, run == 0 ? 100 : 0), 0);
    ASSERT_EQ(QBV_SetEyebrowThickness(f.h, 120), 0);
    ASSERT_EQ(QBV_SetEyeBrowColor(f.h, 0x203040), 0);
    ASSERT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), 0);
    result[run] = f.yuyv;
  }
  const auto plain = Face(3).yuyv;
  int first_painted = 0, second_apart = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const int i = y * 640 + 2 * x;
      if (x < 100) {
        ASSERT_EQ(result[0][i], result[1][i]) << x << "," << y;  // colour only, with or without intensity
        first_painted += result[0][i] != plain[i];
      } else {
        second_apart += result[0][i] != result[1][i];
      }
    }
  EXPECT_GT(first_painted, 100);
  EXPECT_GT(second_apart, 100);  // the second brow is warped
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Eye shadow, glitter and sparkle against transcriptions built on the placement kit.

// A face with the eye model of the default artwork, so that the eye masks can be built.
struct EyeFace : Face {
  explicit EyeFace(uint32_t seed = 1) : Face(seed) {
    static const auto eyes = qbv_test::ReadArt({"eyes/eyes.bin"});  // the handle keeps pointers into it
    EXPECT_EQ(QBV_SetModelData(h, eyes.data(), int32_t(eyes.size() * 4)), 0);
    const int32_t none[1] = {0};
    EXPECT_EQ(QBV_SetEyeSparkleMultiIntensity(h, none, 1), 0);
    EXPECT_EQ(QBV_SetEyeGlitterIntensity(h, 0), 0);
    EXPECT_EQ(QBV_GetEyeMask(h, nullptr, nullptr), 0);
  }
};

// One shade plane on one eye: the upper half placed by the corners and the apex, the lower half
// (strictly below the corner line) by the corners and the bottom point, the eye's weight taken
// off, shaded in.
void ReferenceShadowEye(MMemMgrHandle pool, QBVImage *im, const QBVAreaMask &M, const QBVPoint *k, const QBVPoint *f,
                        const QBVAreaMask &E, int L, uint32_t color) {
  const QBVPoint uk[3] = {k[0], QuarterTurn(k[0], k[2]), k[2]}, uf[3] = {f[0], QuarterTurn(f[0], f[2]), f[2]};
  const QBVPoint lk[3] = {k[0], k[3], k[2]}, lf[3] = {f[0], f[3], f[2]};
  const QBVRect a = qbvDeformRectByThreePts(&M.rect, uk, uf), b = qbvDeformRectByThreePts(&M.rect, lk, lf);
  const QBVRect R{std::min(a.left, b.left) - 2, std::min(a.top, b.top) - 2, std::max(a.right, b.right) + 2,
                  std::max(a.bottom, b.bottom) + 2};
  QBVAreaMask U{}, D{};
  ASSERT_EQ(qbvAreaMaskCreate(pool, &U, &R), 0);
  ASSERT_EQ(qbvAreaMaskCreate(pool, &D, &R), 0);
  qbvAreaMaskSet(&U, 0), qbvAreaMaskSet(&D, 0);
  ASSERT_EQ(qbvDeformMaskByThreePts(pool, &M, uk, uf, &U, nullptr, 0), 0);
  ASSERT_EQ(qbvDeformMaskByThreePts(pool, &M, lk, lf, &D, nullptr, 0), 0);
  for (int y = R.top; y < R.bottom; ++y)
    for (int x = R.left; x < R.right; ++x) {
      uint8_t &u = U.data[(y - R.top) * U.pitch + x - R.left];
      if ((x - f[0].x) * (f[0].y - f[2].y) + (y - f[0].y) * (f[2].x - f[0].x) > 0) u = D.data[(y - R.top) * D.pitch + x - R.left];
      if (x >= E.rect.left && x < E.rect.right && y >= E.rect.top && y < E.rect.bottom)
        u = uint8_t(std::max(0, u - E.data[(y - E.rect.top) * E.pitch + x - E.rect.left]));
    }
  // The lower edge faded toward the eye: the 3-4 chamfer distance to the nearest eye pixel of
  // the rectangle is 4 min(|dx|, |dy|) + 3 (max - min); cleared within h / 6 of the eye, whole
  // from h / 6 + max(3, h / 3) on, h the eye's height.
  std::vector<QBVPoint> eye;
  for (int y = R.top; y < R.bottom; ++y)
    for (int x = R.left; x < R.right; ++x)
      if (x >= E.rect.left && x < E.rect.right && y >= E.rect.top && y < E.rect.bottom &&
          E.data[(y - E.rect.top) * E.pitch + x - E.rect.left])
        eye.push_back({x, y});
  const int h = std::max({2, std::abs(f[3].x - f[1].x), std::abs(f[3].y - f[1].y)});
  const int gap = 3 * (h / 6), band = 3 * std::max(3, h / 3);
  for (int y = R.top; y < R.bottom && !eye.empty(); ++y)
    for (int x = R.left; x < R.right; ++x) {
      int d = 1 << 28;
      for (const QBVPoint &q : eye) {
        const int ax = std::abs(x - q.x), ay = std::abs(y - q.y);
        d = std::min(d, 4 * std::min(ax, ay) + 3 * (std::max(ax, ay) - std::min(ax, ay)));
      }
      uint8_t &u = U.data[(y - R.top) * U.pitch + x - R.left];
      u = uint8_t(u * std::clamp(d - gap, 0, band) / band);
    }
  qbvImgColorByMask(im, &U, color, L, QBV_MODE_SHADE);
  qbvAreaMaskRelease(pool, &D);
  qbvAreaMaskRelease(pool, &U);
}

// A shade plane with texture, four key points, of width 80 and rows of 80 bytes.
std::vector<uint8_t> ShadePlane(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(80 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 80; ++x) {
      const double dx = (x - 36) / 26.0, dy = (y - 22) / 16.0;
      p[y * 80 + x] = uint8_t(std::clamp(230 * std::exp(-dx * dx - dy * dy) + int(rng() % 40) - 20, 0.0, 255.0));
    }
  return p;
}

TEST(QbvShadow, OneLayerOnBothEyesMatchesTheTranscription) {
  const QBVPoint four[4] = {{6, 28}, {40, 10}, {74, 30}, {38, 40}};
  struct Case {
    int level;
    uint32_t color;
  } cases[] = {{100, 0x404060}, {47, 0x8040C0}};
  for (const Case &c : cases) {
    EyeFace f(5);
    auto plane = ShadePlane(9);
    std::vector<QBVPoint> pts(four, four + 4);
    QBVModel model{{QBV_IMG_GRAY, 80, 48, {plane.data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, pts.data(), 4};
    QBVImage im = QBV_TransToInteriorImgFmt(&f.api);
    std::vector<uint8_t> want = f.yuyv;
    QBVImage ref = im;
    ref.plane[0] = want.data();
    const int L = c.level * 21760 / 10000;
    std::vector<uint8_t> copy = plane;
    const QBVAreaMask M{copy.data(), 80, {0, 0, 80, 48}};
    QBVPoint k[4] = {four[0], four[1], four[2], four[3]};
    ReferenceShadowEye(f.pool, &ref, M, k, f.h->eyePts[0], f.h->eyeMask[0], L, c.color);
    for (int y = 0; y < 48; ++y) std::reverse(copy.begin() + y * 80, copy.begin() + y * 80 + 80);
    for (QBVPoint &p : k) p.x = 79 - p.x;
    std::swap(k[0], k[2]);
    ReferenceShadowEye(f.pool, &ref, M, k, f.h->eyePts[1], f.h->eyeMask[1], L, c.color);
    ASSERT_EQ(qbvEyeShadow(f.pool, &im, &f.h->eyeMask[0], &f.h->eyeMask[1], f.h->eyePts[0], f.h->eyePts[1], &model, c.color,
                           c.level, nullptr, 0),
              0);
    EXPECT_EQ(f.yuyv, want) << c.level;
    EXPECT_NE(want, Face(5).yuyv);
    EXPECT_EQ(plane, ShadePlane(9));  // the caller's model is not touched
  }
}

// The boost on a textured plane and a textured grain whose rows are longer than the plane's:
// painting the boosted layer equals painting the plane boosted by hand without sparkle.
TEST(QbvShadow, SparkleBoostPerPixelMatchesTheFormula) {
  const QBVPoint four[4] = {{6, 28}, {40, 10}, {74, 30}, {38, 40}};
  std::mt19937 rng(4);
  std::vector<uint8_t> grain(96 * 48);
  for (auto &g : grain) g = uint8_t(rng() % 256);
  QBVImage P{QBV_IMG_GRAY, 80, 48, {grain.data(), nullptr, nullptr, nullptr}, {96, 0, 0, 0}};
  for (int s : {50, 100, 13}) {
    const auto plane = ShadePlane(2);
    std::vector<uint8_t> boosted = plane;
    const int S = s * 256 / 100;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 80; ++x) {
        const int m = plane[y * 80 + x], t = grain[y * 96 + x];
        if (t <= m) boosted[y * 80 + x] = uint8_t(std::clamp(m + t * S * (m - t) / 32768, 0, 255));
      }
    std::vector<uint8_t> out[2];
    for (int run = 0; run < 2; ++run) {
      EyeFace f(6);
      std::vector<uint8_t> px = run == 0 ? plane : boosted;
      std::vector<QBVPoint> pts(four, four + 4);
      QBVModel model{{QBV_IMG_GRAY, 80, 48, {px.data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, pts.data(), 4};
      QBVImage im = QBV_TransToInteriorImgFmt(&f.api);
      ASSERT_EQ(qbvEyeShadow(f.pool, &im, &f.h->eyeMask[0], &f.h->eyeMask[1], f.h->eyePts[0], f.h->eyePts[1], &model,
                             0x405070, 90, run == 0 ? &P : nullptr, run == 0 ? s : 0),
                0);
      out[run] = f.yuyv;
    }
    EXPECT_EQ(out[0], out[1]) << s;
  }
}

// Glitter of two planes merged by their maximum, placed by the two corners on each eye (the
// second eye takes the mirror), the eye's weight taken off, added in white.
TEST(QbvShadow, GlitterMatchesTheTranscription) {
  std::mt19937 rng(8);
  std::vector<uint8_t> planes(2 * 80 * 48, 0);
  for (int i = 0; i < 60; ++i) planes[rng() % planes.size()] = uint8_t(120 + rng() % 136);
  for (int y = 10; y < 20; ++y)
    for (int x = 20; x < 60; ++x) planes[80 * 48 + y * 80 + x] = uint8_t(std::max<int>(planes[80 * 48 + y * 80 + x], 90));
  std::vector<QBVPoint> pts = {{6, 28}, {74, 30}};
  for (int level : {100, 35}) {
    EyeFace f(2);
    QBVModel G{{QBV_FMT_PLANES2, 80, 48, {planes.data(), planes.data() + 3840, nullptr, nullptr}, {80, 80, 0, 0}}, pts.data(), 2};
    ASSERT_EQ(QBV_SetEyeGlitterModel(f.h, &G), 0);
    ASSERT_EQ(QBV_SetEyeShadowIntensity(f.h, 0), 0);
    ASSERT_EQ(QBV_SetEyeGlitterIntensity(f.h, level), 0);
    std::vector<uint8_t> want = f.yuyv;
    QBVImage ref = QBV_TransToInteriorImgFmt(&f.api);
    ref.plane[0] = want.data();
    std::vector<uint8_t> merged(80 * 48);
    for (int i = 0; i < 80 * 48; ++i) merged[i] = std::max(planes[i], planes[3840 + i]);
    const int level_add = level * 17920 / 10000;
    for (int eye = 0; eye < 2; ++eye) {
      const QBVPoint *e = f.h->eyePts[eye];
      QBVPoint a0 = pts[0], a1 = pts[1], b0 = e[0], b1 = e[2];
      if (eye == 1) {
        for (int y = 0; y < 48; ++y) std::reverse(merged.begin() + y * 80, merged.begin() + y * 80 + 80);
        a0.x = 79 - a0.x, a1.x = 79 - a1.x, b0 = e[2], b1 = e[0];
      }
      const QBVAreaMask M{merged.data(), 80, {0, 0, 80, 48}};
      const QBVPoint p[3] = {a0, a1, QuarterTurn(a0, a1)}, q[3] = {b0, b1, QuarterTurn(b0, b1)};
      QBVAreaMask Q{};
      ASSERT_EQ(qbvPlaceModelMask(f.pool, &M, p, q, &Q, 0, 0), 0);
      const QBVAreaMask &E = f.h->eyeMask[eye];
      for (int y = std::max(Q.rect.top, E.rect.top); y < std::min(Q.rect.bottom, E.rect.bottom); ++y)
        for (int x = std::max(Q.rect.left, E.rect.left); x < std::min(Q.rect.right, E.rect.right); ++x) {
          uint8_t &v = Q.data[(y - Q.rect.top) * Q.pitch + x - Q.rect.left];
          v = uint8_t(std::max(0, v - E.data[(y - E.rect.top) * E.pitch + x - E.rect.left]));
        }
      qbvImgColorByMask(&ref, &Q, 0xFFFFFF, level_add, QBV_MODE_ADD);
      qbvAreaMaskRelease(f.pool, &Q);
    }
    ASSERT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), 0);
    EXPECT_EQ(f.yuyv, want) << level;
    EXPECT_NE(want, Face(2).yuyv);
  }
}

// Each model is needed only when its level paints; the sparkle also needs the shadow model, on
// whose frame its grain lies. A refusal leaves the image as it was.
TEST(QbvShadow, EachModelIsNeededOnlyWhenItsLevelPaints) {
  std::vector<uint8_t> shade = ShadePlane(3), glitter(80 * 48, 0), grain(40 * 30, 60);
  for (int i = 0; i < 80 * 48; i += 37) glitter[i] = 220;
  std::vector<QBVPoint> corners = {{6, 28}, {74, 30}};
  struct Case {
    int shadow, sparkle, glitter;  // levels
    bool with_shadow, with_sparkle, with_glitter;
    int32_t want;
  } cases[] = {
      {60, 0, 0, true, false, false, 0},
      {0, 0, 60, false, false, true, 0},
      {0, 50, 0, true, true, false, 0},
      {60, 0, 0, false, true, true, QBV_ERR_NO_MODEL},
      {0, 50, 0, false, true, false, QBV_ERR_NO_MODEL},
      {60, 50, 0, true, false, true, QBV_ERR_NO_MODEL},
      {0, 0, 60, true, true, false, QBV_ERR_NO_MODEL},
      {1, 0, 0, false, true, true, QBV_ERR_NO_MODEL},  // level 1 paints
      {0, 0, 1, true, true, false, QBV_ERR_NO_MODEL},
      {0, 50, 0, true, true, false, QBV_ERR_MODEL_NOT_GRAY},  // a colour sparkle model (set below)
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shadow << "/" << c.sparkle << "/" << c.glitter);
    EyeFace f(4);
    QBVModel K{{QBV_FMT_GRAY, 80, 48, {shade.data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, corners.data(), 2};
    QBVModel S{{QBV_FMT_GRAY, 40, 30, {grain.data(), nullptr, nullptr, nullptr}, {40, 0, 0, 0}}, nullptr, 0};
    QBVModel G{{QBV_FMT_GRAY, 80, 48, {glitter.data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, corners.data(), 2};
    if (c.with_shadow) ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &K), 0);
    std::vector<uint8_t> colour_grain(120 * 30, 60);
    if (c.want == QBV_ERR_MODEL_NOT_GRAY)
      S.image = QBVImage{QBV_FMT_BGR, 40, 30, {colour_grain.data(), nullptr, nullptr, nullptr}, {120, 0, 0, 0}};
    if (c.with_sparkle) ASSERT_EQ(QBV_SetEyeSparkleModel(f.h, &S), 0);
    if (c.with_glitter) ASSERT_EQ(QBV_SetEyeGlitterModel(f.h, &G), 0);
    ASSERT_EQ(QBV_SetEyeShadowIntensity(f.h, c.shadow), 0);
    const int32_t sparkle[1] = {c.sparkle};
    ASSERT_EQ(QBV_SetEyeSparkleMultiIntensity(f.h, sparkle, 1), 0);
    ASSERT_EQ(QBV_SetEyeGlitterIntensity(f.h, c.glitter), 0);
    const auto before = f.yuyv;
    EXPECT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), c.want);
    if (c.want == 0) EXPECT_NE(f.yuyv, before);
    else EXPECT_EQ(f.yuyv, before);
  }
}

// The comparison of the layered shadow with one layer after the other depends on the order.
TEST(QbvShadow, LayersInTheOtherOrderGiveAnotherResult) {
  std::vector<uint8_t> planes[2] = {ShadePlane(11), ShadePlane(12)};
  std::vector<QBVPoint> pts = {{6, 28}, {74, 30}};
  const uint32_t colors[2] = {0x2040A0, 0xA04020};
  const int32_t levels[2] = {90, 70};
  std::vector<uint8_t> out[2];
  for (int order = 0; order < 2; ++order) {
    EyeFace f(1);
    for (int n = 0; n < 2; ++n) {
      const int p = order == 0 ? n : 1 - n;
      QBVModel gray{{QBV_FMT_GRAY, 80, 48, {planes[p].data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, pts.data(), 2};
      ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &gray), 0);
      ASSERT_EQ(QBV_SetEyeShadowMultiIntensity(f.h, &levels[p], 1), 0);
      ASSERT_EQ(QBV_SetEyeShadowMultiColor(f.h, &colors[p], 1), 0);
      ASSERT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), 0);
    }
    out[order] = f.yuyv;
  }
  EXPECT_NE(out[0], out[1]);
}

}  // namespace

namespace {

// The covered rectangles: the shadow frame carried by the corner pair onto each eye's corners
// (the second eye with the frame mirrored).
TEST(QbvShadow, AreaRectanglesAreTheCarriedFrames) {
  Face f;
  std::vector<uint8_t> px(72 * 40, 0);
  for (const auto &corners : {std::vector<QBVPoint>{{6, 28}, {66, 30}}, std::vector<QBVPoint>{{10, 20}, {60, 26}}}) {
    QBVModel K{{QBV_FMT_GRAY, 72, 40, {px.data(), nullptr, nullptr, nullptr}, {72, 0, 0, 0}},
               const_cast<QBVPoint *>(corners.data()), 2};
    ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &K), 0);
    QBVRect got[2];
    ASSERT_EQ(QBV_GetEyeShadowArea(f.h, &got[0], &got[1]), 0);
    const QBVRect frame{0, 0, 72, 40};
    const QBVPoint g0 = corners[0], g1 = corners[1], a = QuarterTurn(g0, g1);
    const QBVPoint *e0 = f.h->eyePts[0], *e1 = f.h->eyePts[1];
    const QBVPoint p[3] = {g0, g1, a}, q0[3] = {e0[0], e0[2], QuarterTurn(e0[0], e0[2])};
    // The second eye: the similarity that takes the mirrored corners onto its corners in turned
    // order.
    const QBVPoint m0{71 - g0.x, g0.y}, m1{71 - g1.x, g1.y};
    const QBVPoint m[3] = {m0, m1, QuarterTurn(m0, m1)}, q1[3] = {e1[2], e1[0], QuarterTurn(e1[2], e1[0])};
    QBVRect want[2] = {qbvDeformRectByThreePts(&frame, p, q0), qbvDeformRectByThreePts(&frame, m, q1)};
    for (QBVRect &r : want) r = QBVRect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2};  // the placements' margin
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].left, want[i].left) << i;
      EXPECT_EQ(got[i].top, want[i].top) << i;
      EXPECT_EQ(got[i].right, want[i].right) << i;
      EXPECT_EQ(got[i].bottom, want[i].bottom) << i;
    }
    // Both rectangles hold their eye's corners; the fixture is symmetric, so they mirror.
    EXPECT_LE(got[0].left, e0[0].x);
    EXPECT_GE(got[0].right, e0[2].x);
    EXPECT_NEAR(got[1].right, 319 - got[0].left, 2);
  }
  EXPECT_EQ(QBV_GetEyeShadowArea(f.h, nullptr, nullptr), QBV_ERR_PARAM);
  const uint32_t colors[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(QBV_SetEyeShadowMultiColor(f.h, colors, 5), QBV_ERR_MODEL_COUNT);
  EXPECT_EQ(QBV_SetEyeShadowMultiColor(f.h, colors, 0), QBV_ERR_MODEL_COUNT);
  ASSERT_EQ(QBV_SetEyeShadowMultiColor(f.h, colors, 4), 0);
  EXPECT_EQ(f.h->shadowColor[3], 4u);
  EXPECT_EQ(f.h->shadowCount, 4);
  const int32_t two[2] = {30, 40};
  ASSERT_EQ(QBV_SetEyeSparkleMultiIntensity(f.h, two, 2), 0);
  EXPECT_EQ(f.h->shadowCount, 2);
  EXPECT_EQ(f.h->sparkleIntensity[1], 40);
}

// Small cases of the brow's helpers and point exchange.
TEST(QbvEyebrow, FourRowMapsSmoothTheirThirdRowAndPointsAreExchangedWhole) {
  TestPool pool;
  std::vector<int32_t> map(5 * 4);
  for (int i = 0; i < 20; ++i) map[i] = i * i;
  std::vector<int32_t> smoothed = map;
  ASSERT_EQ(AverFilter32(pool, smoothed.data(), 5, 4), 0);
  for (int i = 0; i < 20; ++i) {
    const int x = i % 5, y = i / 5;
    int want = map[i];
    if (y == 2 && x >= 2 && x <= 3) {
      want = 0;
      for (int v = -1; v <= 1; ++v)
        for (int u = -1; u <= 1; ++u) want += map[(y + v) * 5 + x + u];
      want /= 9;
    }
    EXPECT_EQ(smoothed[i], want) << x << "," << y;
  }
  Face f;
  QBVPoint a[3] = {{1, 2}, {3, 4}, {5, 6}}, b[3] = {{7, 8}, {9, 10}, {11, 12}};
  const QBVPointList first{a, 3}, second{b, 3};
  ASSERT_EQ(QBV_SetInputEyebrowPts(f.h, &first, &second), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f.h->browPts[0][k].x, a[k].x);
    EXPECT_EQ(f.h->browPts[0][k].y, a[k].y);
    EXPECT_EQ(f.h->browPts[1][k].x, b[k].x);
    EXPECT_EQ(f.h->browPts[1][k].y, b[k].y);
  }
  QBVPoint out[2][3] = {};
  QBVPointList o1{out[0], 0}, o2{out[1], 0};
  ASSERT_EQ(QBV_GetInputEyebrowPts(f.h, &o1, &o2), 0);
  EXPECT_EQ(o2.count, 3);
  EXPECT_EQ(out[0][0].x, 1);
  EXPECT_EQ(out[1][2].y, 12);
  QBVAreaMask m{};
  EXPECT_EQ(QBV_GetEyebrowMask(f.h, nullptr, &m), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_GetEyebrowMask(nullptr, &m, &m), QBV_ERR_PARAM);
}

// Levels above 100 act as 100 in the warp.
TEST(QbvEyebrow, IntensityAbove100ActsAs100) {
  BrowArt art;
  std::vector<uint8_t> out[2];
  for (int run = 0; run < 2; ++run) {
    Face f(9);
    QBVModel model = art.Model();
    ASSERT_EQ(QBV_SetEyeBrowModel(f.h, &model), 0);
    ASSERT_EQ(QBV_SetEyebrowIntensity(f.h, run == 0 ? 100 : 250), 0);
    ASSERT_EQ(QBV_SetEyebrowThickness(f.h, 0), 0);
    ASSERT_EQ(QBV_Eyebrow(f.h, &f.api, 0, 0), 0);
    out[run] = f.yuyv;
  }
  EXPECT_EQ(out[0], out[1]);
}

}  // namespace

namespace {

// A two-point shadow model paints as the four-point model whose third point is the apex of the
// right isosceles triangle on the corners (halvings truncating) and whose fourth is the standard
// eye's bottom point carried by the map of the standard eye's corners and top onto the corners
// and that apex.
TEST(QbvShadow, TwoCornersPaintAsTheFourPointsTheyDerive) {
  const auto plane = ShadePlane(21);
  std::vector<uint8_t> out[2];
  QBVPoint k3{};
  for (int run = 0; run < 2; ++run) {
    EyeFace f(3);
    std::vector<uint8_t> px = plane;
    std::vector<QBVPoint> pts = {{6, 28}, {73, 31}};
    if (run == 1) {
      const QBVPoint *s = f.h->eyeModel.points;
      ASSERT_GE(f.h->eyeModel.pointCount, 4);
      const QBVPoint k0 = pts[0], k2 = pts[1];
      const QBVPoint apex{(k0.x + k2.x) / 2 + (k2.y - k0.y) / 2, (k0.y + k2.y) / 2 + (k0.x - k2.x) / 2};
      // The affine map of s0, s1, s2 onto k0, apex, k2, solved by Cramer's rule in doubles.
      const double ax = s[1].x - s[0].x, ay = s[1].y - s[0].y, bx = s[2].x - s[0].x, by = s[2].y - s[0].y;
      const double det = ax * by - ay * bx, px3 = s[3].x - s[0].x, py3 = s[3].y - s[0].y;
      const double u = (px3 * by - py3 * bx) / det, v = (ax * py3 - ay * px3) / det;
      k3 = QBVPoint{int(std::floor(k0.x + u * (apex.x - k0.x) + v * (k2.x - k0.x) + 0.5)),
                    int(std::floor(k0.y + u * (apex.y - k0.y) + v * (k2.y - k0.y) + 0.5))};
      pts = {k0, apex, k2, k3};
    }
    QBVModel K{{QBV_FMT_GRAY, 80, 48, {px.data(), nullptr, nullptr, nullptr}, {80, 0, 0, 0}}, pts.data(), int32_t(pts.size())};
    ASSERT_EQ(QBV_SetEyeShadowModel(f.h, &K), 0);
    ASSERT_EQ(QBV_SetEyeShadowIntensity(f.h, 80), 0);
    ASSERT_EQ(QBV_EyeShadow(f.h, &f.api, 0, 0), 0);
    EXPECT_EQ(f.h->shadowModel.pointCount, run == 0 ? 2 : 4);
    out[run] = f.yuyv;
  }
  EXPECT_EQ(out[0], out[1]);
  // The bottom point lies below the corners' middle (the standard eye is upright), not off to a
  // side.
  EXPECT_NEAR(k3.x, (6 + 73) / 2, 6);
  EXPECT_GT(k3.y, 30);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Lip tattoo: the thickness fit, the blend against a transcription, the open mouth of a free
// tattoo.

struct TattooArt {
  int w, h;
  std::vector<uint8_t> px;
  QBVPoint k[6];
  TattooArt(int W, int H, std::initializer_list<QBVPoint> pts) : w(W), h(H), px(size_t(3) * W * H) {
    std::copy(pts.begin(), pts.end(), k);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t *p = &px[3 * (y * w + x)];
        p[0] = uint8_t(40 + x), p[1] = uint8_t(200 - 2 * y), p[2] = uint8_t(90 + (x + y) % 50);
      }
  }
  void Corners(uint8_t v, int how_many) {
    const int c[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    for (int i = 0; i < how_many; ++i) std::fill_n(&px[3 * (c[i][1] * w + c[i][0])], 3, v);
  }
  QBVModel Model() { return QBVModel{{QBV_IMG_BGR, w, h, {px.data(), nullptr, nullptr, nullptr}, {3 * w, 0, 0, 0}}, k, 6}; }
};

// An elliptical lip mask over {100, 140, 220, 200}.
std::vector<uint8_t> EllipseLips() {
  std::vector<uint8_t> m(120 * 60, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) {
      const double dx = (x - 59.5) / 58.0, dy = (y - 29.5) / 28.0;
      if (dx * dx + dy * dy <= 1) m[y * 120 + x] = 255;
    }
  return m;
}

// The model's upper-to-lower lip thickness (20 : 20) fitted to the face's: a lip-bound tattoo
// paints as the same picture with one mid-grey corner (no fit) and the fitted points.
TEST(QbvTattoo, ThicknessFitMovesOnePointAndAZeroDivisorKeepsThem) {
  struct Case {
    QBVPoint p1, p4, p5, p3;  // face: outer top, inner top, inner bottom, outer bottom middles
    QBVPoint k3;              // model's outer bottom middle
    QBVPoint fitted_k1, fitted_k3;
    bool moves;
  } cases[] = {
      {{160, 155}, {160, 165}, {160, 175}, {160, 195}, {40, 70}, {40, 20}, {40, 70}, true},   // f1 10, f2 20
      {{160, 145}, {160, 165}, {160, 175}, {160, 185}, {40, 70}, {40, 10}, {40, 60}, true},   // f1 20, f2 10
      {{160, 155}, {160, 165}, {160, 180}, {160, 180}, {40, 50}, {40, 10}, {40, 50}, false},  // d2 = f2 = 0
      {{160, 165}, {160, 165}, {160, 180}, {160, 180}, {40, 70}, {40, 10}, {40, 70}, false},  // f1 = f2 = 0
  };
  auto lips = EllipseLips();
  const QBVAreaMask M{lips.data(), 120, {100, 140, 220, 200}};
  for (const Case &c : cases) {
    const QBVPoint p[6] = {{112, 170}, c.p1, {208, 170}, c.p3, c.p4, c.p5};
    auto paint = [&](int grey_corners, QBVPoint k1, QBVPoint k3) {
      TattooArt art(80, 80, {{4, 40}, k1, {76, 40}, k3, {40, 30}, {40, 50}});
      art.Corners(128, grey_corners);
      QBVModel model = art.Model();
      Face f(2);
      QBVImage im = QBV_TransToInteriorImgFmt(&f.api);
      EXPECT_EQ(qbvLipTattoos(f.pool, &im, p, &model, &M, 70), 0);
      return f.yuyv;
    };
    const auto fitted = paint(0, {40, 10}, c.k3);
    EXPECT_EQ(fitted, paint(1, c.fitted_k1, c.fitted_k3)) << c.p1.y << " " << c.p3.y;
    if (c.moves) EXPECT_NE(fitted, paint(1, {40, 10}, c.k3));
    EXPECT_NE(fitted, Face(2).yuyv);
  }
}

// The blend of a free tattoo on a full lip mask (nothing faded) transcribed from the warped
// picture: the painted area starts at the first even column and row inside the picture (or at
// 0), ends at the last even one inside the image; YUYV pairs mix each pixel with truncation and
// average the pair's chroma; other layouts mix each pixel from its value before the call,
// rounded half away from zero. Pixels or pairs under mid grey are left as they are.
TEST(QbvTattoo, FreeTattooBlendMatchesTheTranscription) {
  TattooArt art(60, 40, {{3, 20}, {30, 6}, {57, 20}, {30, 35}, {30, 18}, {30, 23}});
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      if ((x / 6 + y / 5) % 3 == 0) std::fill_n(&art.px[3 * (y * 60 + x)], 3, uint8_t(128));  // grey patches
  art.Corners(128, 4);
  std::vector<uint8_t> full(320 * 240, 255);
  const QBVAreaMask M{full.data(), 320, {0, 0, 320, 240}};
  struct Case {
    QBVPoint shift;
    uint32_t format;
    int level;
  } cases[] = {{{0, 0}, QBV_IMG_YUYV, 60},       {{1, 1}, QBV_IMG_YUYV, 100},      {{-131, -152}, QBV_IMG_YUYV, 40},
               {{0, 0}, QBV_IMG_YUV420PLANAR, 60}, {{1, 1}, QBV_IMG_YUV420PLANAR, 90}, {{-131, -152}, QBV_IMG_YUV420PLANAR, 50},
               {{141, 51}, QBV_IMG_YUV420PLANAR, 80}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shift.x << "," << c.shift.y << " format " << c.format);
    TestPool pool(8 << 20);
    QBVPoint p[6] = {{130, 170}, {160, 156}, {190, 171}, {160, 190}, {160, 168}, {160, 175}};
    for (QBVPoint &q : p) q.x += c.shift.x, q.y += c.shift.y;
    QBVImage im{}, ref{};
    ASSERT_EQ(qbvImgCreate(pool, &im, c.format, 320, 240), 0);
    ASSERT_EQ(qbvImgCreate(pool, &ref, c.format, 320, 240), 0);
    std::mt19937 rng(c.level);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint32_t yuv = uint32_t(60 + rng() % 180) << 16 | uint32_t(100 + rng() % 60) << 8 | (100 + rng() % 60);
        qbvImgSetPixel(&im, x, y, yuv), qbvImgSetPixel(&ref, x, y, yuv);
      }
    QBVModel model = art.Model();
    QBVImage T{};
    QBVPoint o{};
    ASSERT_EQ(qbvDeformation(pool, &model.image, &T, &o, art.k, p, 6, 128, QBV_MLS_AFFINE), 0);
    auto t = [&](int x, int y) { return &T.plane[0][(y - o.y) * T.pitch[0] + 3 * (x - o.x)]; };
    auto grey = [&](int x, int y) { const uint8_t *v = t(x, y); return v[0] == 128 && v[1] == 128 && v[2] == 128; };
    const int L = c.level * 20480 / 10000;
    auto mix = [&](uint32_t yuv, const uint8_t *tb, bool rounded, int out[3]) {
      const uint32_t rgb = qbvYUV2RGB(yuv);
      const int a = int(yuv >> 16 & 255) * L / 128, ch[3] = {int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)};
      const int tt[3] = {tb[2], tb[1], tb[0]};
      for (int i = 0; i < 3; ++i) {
        const int hl = tt[i] <= 128 ? (tt[i] * ch[i]) >> 7 : 255 - (((255 - tt[i]) * (255 - ch[i])) >> 7);
        const double v = (ch[i] * (256.0 - a) + hl * a) / 256.0;
        out[i] = std::clamp(int(rounded ? (v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5)) : std::floor(v)), 0, 255);
      }
    };
    const int xs = o.x >= 0 ? (o.x + 1) / 2 * 2 : 0, xe = std::min(320, o.x + T.width) / 2 * 2;
    const int ys = o.y >= 0 ? (o.y + 1) / 2 * 2 : 0, ye = std::min(240, o.y + T.height) / 2 * 2;
    ASSERT_LT(xs, xe);
    ASSERT_LT(ys, ye);
    if (c.format == QBV_IMG_YUYV) {
      for (int y = ys; y < ye; ++y)
        for (int x = xs; x < xe; x += 2) {
          if (grey(x, y) && grey(x + 1, y)) continue;
          uint8_t *q = ref.plane[0] + y * ref.pitch[0] + 2 * x;
          uint32_t out_yuv[2];
          for (int i = 0; i < 2; ++i) {
            int out[3];
            mix(uint32_t(q[2 * i]) << 16 | q[1] << 8 | q[3], t(x + i, y), false, out);
            out_yuv[i] = qbvRGB2YUV(uint32_t(out[0]) << 16 | out[1] << 8 | out[2]);
          }
          q[0] = uint8_t(out_yuv[0] >> 16), q[2] = uint8_t(out_yuv[1] >> 16);
          q[1] = uint8_t(((out_yuv[0] >> 8 & 255) + (out_yuv[1] >> 8 & 255)) >> 1);
          q[3] = uint8_t(((out_yuv[0] & 255) + (out_yuv[1] & 255)) >> 1);
        }
    } else {
      std::vector<uint32_t> before(320 * 240);
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) before[y * 320 + x] = qbvImgGetPixel(&ref, x, y);
      for (int y = ys; y < ye; ++y)
        for (int x = xs; x < xe; ++x) {
          if (grey(x, y)) continue;
          int out[3];
          mix(before[y * 320 + x], t(x, y), true, out);
          qbvImgSetPixel(&ref, x, y, qbvBGR2YUV(uint32_t(out[2]) << 16 | out[1] << 8 | out[0]));
        }
    }
    ASSERT_EQ(qbvLipTattoos(pool, &im, p, &model, &M, c.level), 0);
    int changed = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        ASSERT_EQ(qbvImgGetPixel(&im, x, y), qbvImgGetPixel(&ref, x, y)) << x << "," << y;
        changed += qbvImgGetY(&im, x, y) != qbvImgGetY(&ref, x, y);
      }
    // The first row and column of the area are painted where the tattoo has content there.
    int first_row = 0;
    for (int x = xs; x < xe; ++x) first_row += !grey(x, ys);
    if (o.y < 0) EXPECT_GT(first_row, 0);
    qbvImgRelease(pool, &T);
    qbvImgRelease(pool, &ref);
    qbvImgRelease(pool, &im);
    EXPECT_TRUE(pool.Empty());
  }
}

// A free tattoo stays visible off the lip mask; in the open mouth (weights below 85, reached
// from the middle of the inner lip line) it fades by the lip weight.
TEST(QbvTattoo, FreeTattooKeepsOffTheOpenMouthOnly) {
  TattooArt art(60, 40, {{3, 20}, {30, 6}, {57, 20}, {30, 35}, {30, 18}, {30, 23}});
  for (int y = 1; y < 39; ++y)
    for (int x = 1; x < 59; ++x) std::fill_n(&art.px[3 * (y * 60 + x)], 3, uint8_t(40));
  art.Corners(128, 4);
  // Lips over {130, 160, 192, 186}; the opening rows 169..176 of columns 140..181 have weight 0
  // except a strip of 40 (faded to 120 of 255).
  std::vector<uint8_t> lips(62 * 26, 255);
  for (int y = 9; y < 17; ++y)
    for (int x = 10; x < 52; ++x) lips[y * 62 + x] = x < 16 ? 40 : 0;
  const QBVAreaMask M{lips.data(), 62, {130, 160, 192, 186}};
  const QBVPoint p[6] = {{128, 172}, {160, 158}, {194, 173}, {160, 190}, {160, 170}, {160, 176}};
  Face f(6);
  const auto before = f.yuyv;
  QBVImage im = QBV_TransToInteriorImgFmt(&f.api);
  QBVModel model = art.Model();
  ASSERT_EQ(qbvLipTattoos(f.pool, &im, p, &model, &M, 80), 0);
  auto Y = [&](const std::vector<uint8_t> &v, int x, int y) { return int(v[y * 640 + 2 * x]); };
  int open = 0, strip = 0, lip = 0, outside = 0;
  for (int y = 150; y < 200; ++y)
    for (int x = 120; x < 200; ++x) {
      const bool in_rect = x >= 130 && x < 192 && y >= 160 && y < 186;
      const int w = in_rect ? lips[(y - 160) * 62 + x - 130] : -1, d = Y(before, x, y) - Y(f.yuyv, x, y);
      if (w == 0) open += d != 0;
      if (w == 40) strip += d > 0;
      if (w == 255 && y > 163 && y < 182 && x > 136 && x < 186) lip += d > 10;
      if (!in_rect && y > 162 && y < 184 && x > 124 && x < 196) outside += d > 10;
    }
  EXPECT_EQ(open, 0);      // the open mouth keeps its pixels
  EXPECT_GT(strip, 20);    // weight 40 darkens less
  EXPECT_GT(lip, 300);     // the lips darken
  EXPECT_GT(outside, 20);  // so does the skin around them
}

// Levels above 100 paint as 100.
TEST(QbvTattoo, LevelsAbove100PaintAs100) {
  auto lips = EllipseLips();
  const QBVAreaMask M{lips.data(), 120, {100, 140, 220, 200}};
  const QBVPoint p[6] = {{112, 170}, {160, 150}, {208, 170}, {160, 192}, {160, 166}, {160, 176}};
  std::vector<uint8_t> out[2];
  for (int run = 0; run < 2; ++run) {
    TattooArt art(80, 80, {{4, 40}, {40, 10}, {76, 40}, {40, 70}, {40, 30}, {40, 50}});
    QBVModel model = art.Model();
    Face f(8);
    QBVImage im = QBV_TransToInteriorImgFmt(&f.api);
    ASSERT_EQ(qbvLipTattoos(f.pool, &im, p, &model, &M, run == 0 ? 100 : 180), 0);
    out[run] = f.yuyv;
  }
  EXPECT_EQ(out[0], out[1]);
}

TEST(QbvTattoo, NeedsALipMode) {
  TattooFace f;
  TattooArt art(20, 10, {{1, 5}, {10, 1}, {18, 5}, {10, 9}, {10, 4}, {10, 6}});
  QBVModel model = art.Model();
  model.image.format = QBV_FMT_BGR;
  ASSERT_EQ(QBV_SetLipTattoosIntensity(f.h, 50), 0);
  const int mode = f.h->lipMode;
  ASSERT_NE(mode, 0);
  f.h->lipMode = 0;
  EXPECT_EQ(QBV_SetLipTattoosModel(f.h, &model), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_LipTattoos(f.h, &f.api, 0, 0), QBV_ERR_NOT_SET);
  f.h->lipMode = mode;
  EXPECT_EQ(QBV_SetLipTattoosModel(f.h, &model), 0);
  EXPECT_EQ(QBV_SetLipTattoosIntensity(nullptr, 5), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_LipTattoos(nullptr, &f.api, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_LipTattoos(f.h, nullptr, 0, 0), QBV_ERR_PARAM);
}

}  // namespace

namespace {

// On a flat image with a left-right symmetric face, each effect with the default artwork gives a
// left-right symmetric result: the glitter (add mode) within 1; the shade takes each pixel
// pair's strength from its left pixel, so a mirrored mask edge is a pixel apart (measured: worst
// 4, 60 pixels off by more than 1); the brow's bend follows the left-to-right nearest-point search
// and the one-sided borders of the index smoothing (measured: worst 13, 477 pixels).
TEST(QbvMakeupMirror, DefaultArtworkOnAFlatSymmetricFaceMirrors) {
  static const auto block =
      qbv_test::ReadArt({"lips/lips.bin", "eyes/eyes.bin", "brow_shadow/brow_shadow.bin", "tattoo/tattoo.bin"});
  struct Case {
    const char *name;
    std::function<int32_t(QBVHandle *, const QBVImage *)> run;
    int worst, off;  // allowed worst luma difference and pixels off by more than 1
  } cases[] = {
      {"eye shadow",
       [](QBVHandle *h, const QBVImage *im) {
         const int32_t levels[3] = {80, 70, 60}, none[3] = {0, 0, 0};
         QBV_SetEyeShadowMultiIntensity(h, levels, 3);
         QBV_SetEyeSparkleMultiIntensity(h, none, 3);
         QBV_SetEyeGlitterIntensity(h, 0);
         return QBV_EyeShadow(h, im, 0, 0);
       },
       5, 80},
      {"glitter",
       [](QBVHandle *h, const QBVImage *im) {
         const int32_t none[3] = {0, 0, 0};
         QBV_SetEyeShadowMultiIntensity(h, none, 3);
         QBV_SetEyeSparkleMultiIntensity(h, none, 3);
         QBV_SetEyeGlitterIntensity(h, 80);
         return QBV_EyeShadow(h, im, 0, 0);
       },
       1, 0},
      {"brow colour",
       [](QBVHandle *h, const QBVImage *im) {
         QBV_SetEyebrowIntensity(h, 0);
         QBV_SetEyebrowThickness(h, 120);
         QBV_SetEyeBrowColor(h, 0x303A48);
         return QBV_Eyebrow(h, im, 0, 0);
       },
       14, 560},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Face f;
    for (size_t i = 0; i < f.yuyv.size(); ++i) f.yuyv[i] = i % 2 ? 128 : 176;
    ASSERT_EQ(QBV_SetModelData(f.h, block.data(), int32_t(block.size() * 4)), 0);
    ASSERT_EQ(c.run(f.h, &f.api), 0);
    int worst = 0, off = 0, changed = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 160; ++x) {
        const int d = std::abs(f.yuyv[y * 640 + 2 * x] - f.yuyv[y * 640 + 2 * (319 - x)]);
        worst = std::max(worst, d), off += d > 1;
        changed += f.yuyv[y * 640 + 2 * x] != 176;
      }
    EXPECT_LE(worst, c.worst);
    EXPECT_LE(off, c.off);
    EXPECT_GT(changed, 100);
    RecordProperty(std::string(c.name) + "_mirror_worst", worst);
    RecordProperty(std::string(c.name) + "_mirror_off", off);
  }
}

}  // namespace

namespace {

// The feather over a full mask above a flat-bottomed eye: zero within h / 6 of the eye, whole
// from h / 6 + max(3, h / 3) on, and rising down to up in steps no larger than a third of the
// band's 255 (a spread edge, not a cut); no eye mask, nothing changes.
TEST(QbvShadow, FeatherFadesTheLowerEdgeOverTheBand) {
  TestPool pool(1 << 20);
  const int W = 40, H = 60;
  for (int h : {6, 12, 24}) {
    SCOPED_TRACE(h);
    std::vector<uint8_t> m(W * H, 255), e(W * 10, 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 5; x < 35; ++x) e[y * W + x] = 200;  // the eye: rows 50-59, columns 5-34
    QBVAreaMask mask{m.data(), W, {100, 200, 100 + W, 200 + H}};
    const QBVAreaMask eye{e.data(), W, {100, 250, 100 + W, 260}};
    const QBVPoint f[4] = {{105, 255}, {120, 250 - h / 2}, {134, 255}, {120, 250 + h / 2}};
    ASSERT_EQ(qbvFeatherAboveEye(pool, &mask, &eye, f), 0);
    const int gap = h / 6, band = std::max(3, h / 3);
    for (int y = 0; y < 50; ++y) {
      const int d = 50 - y;  // rows above the eye, straight up from its middle
      const int v = m[y * W + 20];
      if (d <= gap) EXPECT_EQ(v, 0) << d;
      if (d >= gap + band) EXPECT_EQ(v, 255) << d;
      if (y > 0) {
        EXPECT_GE(m[(y - 1) * W + 20], v) << d;
        EXPECT_LE(m[(y - 1) * W + 20] - v, 255 / 3 + 1) << d;
      }
    }
    for (int y = 50; y < H; ++y) EXPECT_EQ(m[y * W + 20], 0);
  }
  std::vector<uint8_t> m(100, 77);
  QBVAreaMask mask{m.data(), 10, {0, 0, 10, 10}};
  const QBVPoint f[4] = {{0, 5}, {5, 3}, {9, 5}, {5, 7}};
  EXPECT_EQ(qbvFeatherAboveEye(pool, &mask, nullptr, f), 0);
  EXPECT_EQ(m, std::vector<uint8_t>(100, 77));
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
