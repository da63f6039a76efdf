// Brushes and tracks: the round dab, properties, how dabs land and how points become dabs,
// each checked against the steps written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bp_brush.h"
#include "bp_test_mmem.h"

namespace {

using bp::CBrush2;
using bp::Dab;
using bp::InputPoint;

// The round dab, step by step: the diameter and its rim, then a solid core and a Gaussian rim.
std::vector<uint8_t> SlowDab(float s, int hardness, int *n_out) {
  float k = hardness / 100.0f;
  float diameter = (-0.64f * k + 1.64f) * s;
  if (diameter < 1.0f) diameter = 1.0f;
  if (diameter > 1000.0f) diameter = 1000.0f;
  float core = k * diameter - 1.0f;
  if (core < 0.0f) core = 0.0f;
  float edge = diameter - core;
  if (edge < 3.5311217f) {
    diameter = diameter + (3.5311217f - edge);
    edge = 3.5311217f;
  }
  float almost_one;
  const uint32_t bits = 0x3F7FFFFE;
  std::memcpy(&almost_one, &bits, 4);
  const int n = static_cast<int>(diameter + almost_one);
  const float sigma = edge / 7.0622435f;
  const float g = -1.0f / (2.0f * sigma * sigma);
  const float c = (n - 1) * 0.5f;
  const float r = core * 0.5f;
  std::vector<uint8_t> out(static_cast<size_t>(n) * n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float d2 = (x - c) * (x - c) + (y - c) * (y - c);
      int v = 255;
      if (!(r * r >= d2)) {
        const double t = std::sqrt(static_cast<double>(d2)) - r;
        const float arg = static_cast<float>(t * t) * g;
        v = static_cast<int>(std::exp(static_cast<double>(arg)) * 255 + 0.5);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
      }
      out[static_cast<size_t>(y) * n + x] = static_cast<uint8_t>(v);
    }
  }
  *n_out = n;
  return out;
}

std::vector<uint8_t> Pixels(const BPOffscreen *img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img->lHeight; ++y) {
    const uint8_t *row = img->ppu8Plane[0] + static_cast<ptrdiff_t>(y) * img->lPitch[0];
    out.insert(out.end(), row, row + img->lWidth);
  }
  return out;
}

struct DabCase {
  float size;
  int hardness;
  int side;  // 0: not stated, only compared
};

TEST(RoundDab, IsTheFormulaWrittenOut) {
  const DabCase cases[] = {{10, 100, 13}, {0, 100, 4},  {0, 0, 4},    {5, 80, 0},  {8, 100, 0},
                           {15, 40, 0},   {1, 50, 0},   {2.5f, 70, 0}, {80, 0, 0}, {80, 100, 0},
                           {400, 60, 0},  {700, 0, 0},  {999, 100, 0}};
  for (const DabCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " hardness " << c.hardness);
    int n = 0;
    const std::vector<uint8_t> want = SlowDab(c.size, c.hardness, &n);
    BPOffscreen *dab = bp::MakeRoundDab(c.size, c.hardness);
    ASSERT_NE(dab, nullptr);
    EXPECT_EQ(dab->dwPixelArrayFormat, MPAF_GRAY8);
    EXPECT_EQ(dab->lWidth, n);
    EXPECT_EQ(dab->lHeight, n);
    EXPECT_EQ(dab->lPitch[0], n);  // no row rounding for the dab
    if (c.side) {
      EXPECT_EQ(n, c.side);
    }
    EXPECT_EQ(Pixels(dab), want);
    bp::ImageFree(dab);
  }
}

TEST(RoundDab, HardTenHasACoreOfNineAndAFadingRim) {
  BPOffscreen *dab = bp::MakeRoundDab(10, 100);
  ASSERT_NE(dab, nullptr);
  const std::vector<uint8_t> px = Pixels(dab);
  int solid_in_middle_row = 0;
  for (int x = 0; x < 13; ++x) solid_in_middle_row += px[6 * 13 + x] == 255;
  EXPECT_EQ(solid_in_middle_row, 9);
  EXPECT_LE(px[0], 1);           // the corner is past the rim
  EXPECT_LT(px[6 * 13 + 0], 64);  // the rim falls off
  bp::ImageFree(dab);
}

TEST(Brushes, FactoryGivesEachKindItsDefaults) {
  struct {
    int32_t kind, size, hardness;
  } kinds[] = {{2, 5, 80}, {3, 8, 100}, {4, 15, 40}};
  for (const auto &k : kinds) {
    CBrush2 *b = bp::CreateBrush(k.kind);
    ASSERT_NE(b, nullptr) << k.kind;
    EXPECT_EQ(b->kind(), k.kind);
    EXPECT_EQ(b->size_, k.size);
    EXPECT_EQ(b->hardness(), k.hardness);
    EXPECT_EQ(b->spacing_, 256);
    EXPECT_EQ(b->opacity_, 1024);
    EXPECT_EQ(b->interpolation_, 1);
    bp::DestroyBrush(b);
  }
  auto *paint = static_cast<bp::CPaintBrushs *>(bp::CreateBrush(3));
  EXPECT_EQ(paint->color(), 0x00FF00u);
  EXPECT_EQ(paint->flow(), 255);
  bp::DestroyBrush(paint);
  for (int32_t bad : {0, 1, 5, -2}) EXPECT_EQ(bp::CreateBrush(bad), nullptr) << bad;
}

TEST(Brushes, PropertiesAreStoredAsTheirUnits) {
  auto *b = static_cast<bp::CPaintBrushs *>(bp::CreateBrush(3));
  struct {
    int32_t id, value;
    int32_t CBrush2::*field;
    int32_t want;
  } rows[] = {
      {4, 25, &CBrush2::spacing_, 256},      {4, 33, &CBrush2::spacing_, 338},
      {4, -10, &CBrush2::spacing_, -101},    {13, 50, &CBrush2::opacity_, 512},
      {13, 1, &CBrush2::opacity_, 10},       {27, 10, &CBrush2::min_movement_, 102},
      {12, 7, &CBrush2::option12_, 72},      {15, 3, &CBrush2::option15_, 31},
      {5, 40, &CBrush2::random_min_, 40},    {8, 90, &CBrush2::random_max_, 90},
      {6, 3, &CBrush2::size_mode_, 3},       {7, 12, &CBrush2::velocity_factor_, 12},
      {14, 3, &CBrush2::velocity_sampling_, 3}, {21, 9, &CBrush2::reemit_interval_, 9},
      {10, 4, &CBrush2::option10_, 4},       {11, 5, &CBrush2::option11_, 5},
  };
  for (const auto &r : rows) {
    bp::SetBrushProperty(b, r.id, r.value);
    EXPECT_EQ(b->*r.field, r.want) << "id " << r.id << " value " << r.value;
  }
  bp::SetBrushProperty(b, 9, 50);
  EXPECT_EQ(b->flow(), 128);  // (50 * 255 + 50) / 100
  bp::SetBrushProperty(b, 3, 0x123456);
  EXPECT_EQ(b->color(), 0x123456u);
  // Ignored ids leave everything as it was.
  const int32_t spacing = b->spacing_, opacity = b->opacity_;
  for (int32_t id : {0, 16, 17, 18, 19, 20, 28, -1}) bp::SetBrushProperty(b, id, 77);
  EXPECT_EQ(b->spacing_, spacing);
  EXPECT_EQ(b->opacity_, opacity);
  EXPECT_EQ(b->size_, 8);
  bp::DestroyBrush(b);
}

// A 64 x 64 mask target with a brush attached without undo.
struct MaskTarget {
  BPOffscreen *mask = bp::ImageCreate(64, 64, 8);
  bp::LayerTarget target{{0, 0, 64, 64}, nullptr, mask};
  ~MaskTarget() { bp::ImageFree(mask); }
  uint8_t at(int x, int y) const { return mask->ppu8Plane[0][y * mask->lPitch[0] + x]; }
};

TEST(Brushes, MergeIsIdempotentAndEraseIsNot) {
  MaskTarget t;
  CBrush2 *mask = bp::CreateBrush(2);
  CBrush2 *erase = bp::CreateBrush(4);
  ASSERT_TRUE(mask->AttachLayer(t.target, nullptr));
  ASSERT_TRUE(erase->AttachLayer(t.target, nullptr));
  bp::SetBrushProperty(mask, 1, 20);
  bp::SetBrushProperty(erase, 1, 10);
  bp::SetBrushProperty(erase, 13, 50);
  const Dab d{32, 32, 20.0f, 255, 1024};
  BPRect changed;
  ASSERT_EQ(mask->ApplyDab(t.target, d, &changed), 1);
  const std::vector<uint8_t> once = Pixels(t.mask);
  ASSERT_EQ(mask->ApplyDab(t.target, d, &changed), 1);
  EXPECT_EQ(Pixels(t.mask), once);
  EXPECT_EQ(t.at(32, 32), 255);
  // The erase dab at half opacity: mask - dab * 512 / 1024, twice.
  const Dab e{32, 32, 10.0f, 255, 512};
  ASSERT_EQ(erase->ApplyDab(t.target, e, &changed), 1);
  const std::vector<uint8_t> erased = Pixels(t.mask);
  EXPECT_EQ(t.at(32, 32), 255 - 255 * 512 / 1024);
  ASSERT_EQ(erase->ApplyDab(t.target, e, &changed), 1);
  EXPECT_NE(Pixels(t.mask), erased);
  EXPECT_EQ(t.at(32, 32), std::max(0, 128 - 127));
  bp::DestroyBrush(mask);
  bp::DestroyBrush(erase);
}

TEST(Brushes, DabsAreClippedToTheTargetAndMissesChangeNothing) {
  MaskTarget t;
  CBrush2 *mask = bp::CreateBrush(2);
  bp::SetBrushProperty(mask, 1, 10);
  ASSERT_TRUE(mask->AttachLayer(t.target, nullptr));
  BPRect changed;
  // Hardness 80 and size 10: D = 11.28, core 8.02, rim widened to 3.53: 12 x 12, centred at 6.
  int n = 0;
  SlowDab(10, 80, &n);
  ASSERT_EQ(n, 12);
  ASSERT_EQ(mask->ApplyDab(t.target, {0, 0, 10.0f, 255, 1024}, &changed), 1);
  EXPECT_EQ(changed.left, 0);
  EXPECT_EQ(changed.top, 0);
  EXPECT_EQ(changed.right, 6);
  EXPECT_EQ(changed.bottom, 6);
  EXPECT_EQ(mask->ApplyDab(t.target, {-20, 30, 10.0f, 255, 1024}, &changed), 0);
  EXPECT_EQ(mask->ApplyDab(t.target, {90, 90, 10.0f, 255, 1024}, &changed), 0);
  bp::DestroyBrush(mask);
}

TEST(Brushes, TheDabIsRebuiltOnlyWhenItsShapeChanges) {
  MaskTarget t;
  CBrush2 *mask = bp::CreateBrush(2);
  ASSERT_TRUE(mask->AttachLayer(t.target, nullptr));
  BPRect changed;
  const auto apply = [&](float size) { mask->ApplyDab(t.target, {32, 32, size, 255, 1024}, &changed); };
  bp::SetBrushProperty(mask, 1, 12);
  apply(12);
  const int built = mask->dab_builds();
  for (int i = 0; i < 5; ++i) {
    bp::SetBrushProperty(mask, 1, 12);  // the same radius again, as every pointer move sets it
    bp::SetBrushProperty(mask, 2, 80);
    apply(12);
  }
  EXPECT_EQ(mask->dab_builds(), built);
  bp::SetBrushProperty(mask, 1, 14);
  apply(14);
  EXPECT_EQ(mask->dab_builds(), built + 1);
  int n14 = 0;
  SlowDab(14, 80, &n14);
  EXPECT_EQ(mask->dab_image()->lWidth, n14);
  bp::SetBrushProperty(mask, 2, 30);
  apply(14);
  EXPECT_EQ(mask->dab_builds(), built + 2);
  // Option 23 rebuilds for every dab.
  bp::SetBrushProperty(mask, 23, 1);
  apply(14);
  apply(14);
  EXPECT_EQ(mask->dab_builds(), built + 4);
  bp::DestroyBrush(mask);
}

// --- tracks ---

std::vector<Dab> Drain(CBrush2 *b) {
  std::vector<Dab> out;
  Dab d;
  while (b->queue_.Pop(&d)) out.push_back(d);
  return out;
}

int64_t SlowISqrt(int64_t v) {
  int64_t r = 0;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Straight-segment dabs with a fixed size s and spacing sp (1/1024): the step stays one value.
std::vector<std::pair<int, int>> SlowLine(std::vector<std::pair<int, int>> pts, int s, int sp) {
  const int step = std::max(static_cast<int>((sp * static_cast<float>(s) + 512) / 1024.0f), 1);
  std::vector<std::pair<int, int>> out{pts[0]};
  int lx = pts[0].first, ly = pts[0].second;
  // Every point but the last once; the last twice (taken, then final).
  std::vector<std::pair<int, int>> seq(pts.begin() + 1, pts.end());
  seq.push_back(pts.back());
  for (auto [x, y] : seq) {
    const int64_t dx = (x - lx) * 16, dy = (y - ly) * 16;
    const int64_t d = SlowISqrt(dx * dx + dy * dy);
    if ((d >> 4) < step) continue;
    int64_t k = 16 * step, remaining = d >> 4;
    int px = lx, py = ly;
    while (true) {
      const int64_t qx = (k * dx + d / 2) / d + 8, qy = (k * dy + d / 2) / d + 8;
      px = lx + static_cast<int>(qx >= 0 ? qx / 16 : -((-qx + 15) / 16));
      py = ly + static_cast<int>(qy >= 0 ? qy / 16 : -((-qy + 15) / 16));
      out.push_back({px, py});
      remaining -= step;
      k += 16 * step;
      if (remaining < step) break;
    }
    lx = px;
    ly = py;
  }
  return out;
}

TEST(Tracks, StraightSegmentsAreSpacedAsTheStepsSay) {
  struct {
    int size, spacing_percent;
    std::vector<std::pair<int, int>> pts;
  } cases[] = {
      {10, 25, {{100, 100}, {200, 100}}},
      {10, 25, {{100, 100}, {100, 40}}},
      {10, 25, {{50, 50}, {61, 77}, {20, 90}, {21, 91}}},
      {40, 10, {{0, 0}, {-37, 120}, {-200, -5}}},
      {7, 100, {{10, 10}, {13, 12}, {30, 10}}},
      {3, 1, {{5, 5}, {9, 6}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " spacing " << c.spacing_percent);
    CBrush2 *b = bp::CreateBrush(2);
    bp::SetBrushProperty(b, 1, c.size);
    bp::SetBrushProperty(b, 4, c.spacing_percent);
    b->StartTrack({c.pts[0].first, c.pts[0].second, 0, 0}, 0);
    for (size_t i = 1; i + 1 < c.pts.size(); ++i) {
      b->AddTrackPoint({c.pts[i].first, c.pts[i].second, 0, static_cast<int>(i)}, 0);
    }
    b->EndTrack({c.pts.back().first, c.pts.back().second, 0, 99}, 0);
    std::vector<std::pair<int, int>> got;
    for (const Dab &d : Drain(b)) {
      got.push_back({d.x, d.y});
      EXPECT_EQ(d.size, static_cast<float>(c.size));
      EXPECT_EQ(d.flow, 255);
      EXPECT_EQ(d.opacity, 1024);
    }
    EXPECT_EQ(got, SlowLine(c.pts, c.size, (c.spacing_percent * 1024 + 50) / 100));
    bp::DestroyBrush(b);
  }
}

TEST(Tracks, ALineOfTenPixelsAtSizeTenStepsThreePixels) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 1, 10);
  b->StartTrack({100, 100, 0, 0}, 0);
  b->EndTrack({110, 100, 0, 1}, 0);
  std::vector<int> xs;
  for (const Dab &d : Drain(b)) xs.push_back(d.x);
  // Step trunc((256 * 10 + 512) / 1024) = 3.
  EXPECT_EQ(xs, (std::vector<int>{100, 103, 106, 109}));
  bp::DestroyBrush(b);
}

TEST(Tracks, PointsCloserThanTheStepGiveOnlyTheStartingDab) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 1, 40);  // step 10
  b->StartTrack({30, 30, 0, 0}, 0);
  EXPECT_EQ(b->AddTrackPoint({33, 34, 0, 1}, 0), 1);
  // No dab was placed, so the last point is still the start: only it is refused as the same.
  EXPECT_EQ(b->AddTrackPoint({30, 30, 0, 2}, 0), 0);
  b->EndTrack({36, 32, 0, 3}, 0);
  const std::vector<Dab> dabs = Drain(b);
  ASSERT_EQ(dabs.size(), 1u);
  EXPECT_EQ(dabs[0].x, 30);
  EXPECT_EQ(dabs[0].y, 30);
  bp::DestroyBrush(b);
}

TEST(Tracks, ModeZeroDabsEveryPointAndTheLastTwice) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 26, 0);
  b->StartTrack({1, 1, 0, 0}, 3);
  b->AddTrackPoint({2, 1, 0, 1}, 3);
  b->AddTrackPoint({2, 2, 0, 2}, 3);
  b->EndTrack({9, 9, 0, 3}, 3);
  std::vector<std::pair<int, int>> got;
  for (const Dab &d : Drain(b)) got.push_back({d.x, d.y});
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}, {9, 9}, {9, 9}}));
  // Another mode takes no points at all; property 26 reaches the running track.
  bp::SetBrushProperty(b, 26, 2);
  b->StartTrack({1, 1, 0, 0}, 3);
  b->AddTrackPoint({50, 1, 0, 1}, 3);
  b->EndTrack({60, 1, 0, 2}, 3);
  EXPECT_EQ(Drain(b).size(), 1u);
  bp::DestroyBrush(b);
}

TEST(Tracks, TrackIndicesOutsideSixteenAreIgnored) {
  CBrush2 *b = bp::CreateBrush(2);
  for (int32_t bad : {16, 17, -1, 1000}) {
    b->StartTrack({1, 1, 0, 0}, bad);
    EXPECT_EQ(b->AddTrackPoint({40, 1, 0, 1}, bad), 0);
    b->EndTrack({40, 1, 0, 2}, bad);
    EXPECT_EQ(b->track(bad >= 0 && bad < 16 ? bad : 0), nullptr);
  }
  EXPECT_TRUE(Drain(b).empty());
  bp::DestroyBrush(b);
}

TEST(Tracks, PressureSizesTheDabsAndSpacing) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 1, 40);
  bp::SetBrushProperty(b, 6, 2);
  b->StartTrack({0, 0, 512, 0}, 0);
  b->EndTrack({0, 100, 256, 1}, 0);
  const std::vector<Dab> dabs = Drain(b);
  ASSERT_GE(dabs.size(), 2u);
  EXPECT_EQ(dabs[0].size, 20.0f);  // 512 * 40 / 1024
  EXPECT_EQ(dabs[1].size, 10.0f);  // 256 * 40 / 1024
  // Start: size 20, step trunc((256 * 20 + 512) / 1024) = 5. The segment's size update gives
  // 10 and step 4 (mean 15); its first dab lies at the old step, 5; k then advances by 4 to 9;
  // after that dab the mean is 10 and the step 3: 12.
  EXPECT_EQ(dabs[1].y, 5);
  EXPECT_EQ(dabs[2].y, 9);
  EXPECT_EQ(dabs[3].y, 12);
  bp::DestroyBrush(b);
}

// The uniform cubic B-spline of four control points at t, per coordinate in floats.
float Spline(float q0, float q1, float q2, float q3, float t) {
  const float c0 = (q0 + 4 * q1 + q2) / 6, c1 = (q2 - q0) / 2, c2 = (q0 + q2) / 2 - q1,
              c3 = (q1 - q2) / 2 + (q3 - q0) / 6;
  return c3 * t * t * t + c2 * t * t + c1 * t + c0;
}

TEST(Tracks, TheSplineModeFollowsTheCurveOfTheRing) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 1, 8);  // step 2
  bp::SetBrushProperty(b, 26, 3);
  b->StartTrack({10, 10, 0, 0}, 0);
  b->AddTrackPoint({30, 10, 0, 1}, 0);
  const std::vector<Dab> dabs = Drain(b);
  // Two points: Q0 = Q1 = (10,10), Q2 = Q3 = (30,10); dabs where the curve is 2 px past the last.
  std::vector<int> want{10};
  int last = 10;
  const float dt = 0.1f / 20.0f;
  for (float t = 0; t < 1.0f; t += dt) {
    const float px = Spline(10, 10, 30, 30, t);
    if (std::abs(static_cast<int>(16 * px) - 16 * last) >= 32) {
      last = static_cast<int>(px);
      want.push_back(last);
    }
  }
  std::vector<int> got;
  for (const Dab &d : dabs) {
    got.push_back(d.x);
    EXPECT_EQ(d.y, 10);
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(got.size(), 5u);
  bp::DestroyBrush(b);
}

TEST(Tracks, AFullQueueDropsDabs) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 26, 0);
  b->StartTrack({0, 0, 0, 0}, 0);
  for (int i = 1; i < 70000; ++i) b->AddTrackPoint({i % 2, i, 0, i}, 0);
  EXPECT_EQ(Drain(b).size(), 0xFFFFu);  // one slot stays free
  bp::DestroyBrush(b);
}

TEST(Tracks, EndAllTracksEndsThemAndEmptiesTheQueue) {
  CBrush2 *b = bp::CreateBrush(2);
  b->StartTrack({0, 0, 0, 0}, 0);
  b->StartTrack({5, 5, 0, 0}, 7);
  ASSERT_TRUE(b->track(0)->active());
  b->EndAllTracks(10);
  EXPECT_FALSE(b->track(0)->active());
  EXPECT_FALSE(b->track(7)->active());
  EXPECT_TRUE(Drain(b).empty());
  bp::DestroyBrush(b);
}

}  // namespace
