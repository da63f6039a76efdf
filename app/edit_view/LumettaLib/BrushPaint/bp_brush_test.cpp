// Brushes and tracks: the round dab, properties, how dabs land and how points become dabs,
// each checked against the steps written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <vector>

#include "bp_brush.h"
#include "bp_test_mmem.h"
#include "bp_test_util.h"

namespace {

using bp_test::At;
using bp_test::Pixels;

using bp::CBrush2;
using bp::Dab;
using bp::InputPoint;

// The round dab, step by step: the diameter and its rim, then a solid core and a Gaussian rim.
std::vector<uint8_t> SlowDab(float s, int hardness, int *n_out) {
  // Hardness k shrinks the nominal diameter linearly: at hardness 0 it is 1.64 times the size, at
  // 100 exactly the size. It is then held within 1 to 1000, so size 700 at hardness 0, which gives
  // 1148, ends at 1000.
  float k = hardness / 100.0f;
  float diameter = (-0.64f * k + 1.64f) * s;
  if (diameter < 1.0f) diameter = 1.0f;
  if (diameter > 1000.0f) diameter = 1000.0f;
  // The core can't go negative, so a very small or soft dab has no solid centre and is all rim.
  float core = k * diameter - 1.0f;
  if (core < 0.0f) core = 0.0f;
  float edge = diameter - core;
  // A rim narrower than 3.5311217 is widened by growing the diameter, with the core left alone.
  // Size 10 at hardness 100 has core 9 and edge 1, so the diameter becomes 12.53.
  if (edge < 3.5311217f) {
    diameter = diameter + (3.5311217f - edge);
    edge = 3.5311217f;
  }
  float almost_one;
  // These bits are the float 0.99999988, just under one, so adding it and truncating rounds the
  // diameter up without pushing a whole number to the next one: 12.53 gives 13, and 10.0 would
  // stay 10.
  const uint32_t bits = 0x3F7FFFFE;
  std::memcpy(&almost_one, &bits, 4);
  const int n = static_cast<int>(diameter + almost_one);
  // Sigma is tied to the rim width, and the narrowest rim gives 0.5. At half the edge width beyond
  // the core the Gaussian has fallen to 1/510, which is half a grey level.
  const float sigma = edge / 7.0622435f;
  const float g = -1.0f / (2.0f * sigma * sigma);
  // The centre lies between pixels when n is even: 6 for a side of 13, but 5.5 for a side of 12.
  const float c = (n - 1) * 0.5f;
  const float r = core * 0.5f;
  std::vector<uint8_t> out(static_cast<size_t>(n) * n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float d2 = (x - c) * (x - c) + (y - c) * (y - c);
      int v = 255;
      // Pixels exactly on the core's radius count as solid and keep 255. Only those beyond it are
      // given the Gaussian.
      if (!(r * r >= d2)) {
        const double t = std::sqrt(static_cast<double>(d2)) - r;
        // The square is taken in double and narrowed to float before the product with g. The test
        // compares bytes exactly, so changing the precision or the order of these operations could
        // move a pixel by one level.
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

struct DabCase {
  float size;
  int hardness;
  int side;  // 0: not stated, only compared
};

// Each case is built by both routes and compared byte for byte. The list reaches the lower clamp
// (size 0), the upper one (700 at hardness 0), the widened rim and both ends of hardness.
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
  // The middle row is 6 and the core radius 4.5, so x from 2 to 10 lies within four pixels of the
  // centre and is solid. At x = 0 the distance is 6, which is 1.5 past the core, and the value
  // falls to 3.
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
  // The cast relies on the factory returning a CPaintBrushs for kind 3. Colour and flow are read
  // through that type, while the properties checked above are reached through CBrush2.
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
    // A pointer to member lets one loop check a different field for each row.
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
  // Percentages become 1024ths as (value * 1024 + 50) / 100 with integer division. So 33 gives
  // 33842 / 100 = 338, while -10 gives -10190 / 100 = -101, because the division truncates toward
  // zero. The rows from id 5 on are stored unchanged.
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
  // The value 77 differs from what the checked fields hold, so a stray write to one of them would
  // show. The size must still be 8, the default of kind 3.
  for (int32_t id : {0, 16, 17, 18, 19, 20, 28, -1}) bp::SetBrushProperty(b, id, 77);
  EXPECT_EQ(b->spacing_, spacing);
  EXPECT_EQ(b->opacity_, opacity);
  EXPECT_EQ(b->size_, 8);
  bp::DestroyBrush(b);
}

// A 64 x 64 mask target with a brush attached without undo.
struct MaskTarget {
  BPOffscreen *mask = bp::ImageCreate(64, 64, 8);
  // This initialiser reads mask, so mask has to stay declared before target: members are
  // initialised in declaration order.
  bp::LayerTarget target{{0, 0, 64, 64}, nullptr, mask};
  ~MaskTarget() { bp::ImageFree(mask); }
  // Rows are found through the pitch and not the width, since an image row may be padded.
  uint8_t at(int x, int y) const { return mask->ppu8Plane[0][y * mask->lPitch[0] + x]; }
};

// Stamping the same mask dab again must leave the pixels as they are, so overlapping dabs in a
// stroke don't build up. Each erase dab, by contrast, takes away a further share.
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
  // In integers 255 * 512 / 1024 is 127, so the centre drops from 255 to 128, and the second dab
  // takes it to 1.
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
  // A 12-pixel dab centred at 0 covers -6 to 5. Clipping leaves 0 to 5, and the changed
  // rectangle's right and bottom are exclusive, hence 6.
  ASSERT_EQ(mask->ApplyDab(t.target, {0, 0, 10.0f, 255, 1024}, &changed), 1);
  EXPECT_EQ(changed.left, 0);
  EXPECT_EQ(changed.top, 0);
  EXPECT_EQ(changed.right, 6);
  EXPECT_EQ(changed.bottom, 6);
  // This dab spans x from -26 to -15, wholly left of the target. The return value of 0 is how a
  // miss is told from a drawn dab.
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
  // The count is taken as a baseline, so the checks below depend only on how many builds follow
  // it.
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
  // Hardness is part of the dab's shape, so changing it alone costs one more build at the same
  // size.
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
  // Popping empties the queue, so a later call on the same brush returns only the dabs queued
  // since.
  std::vector<Dab> out;
  Dab d;
  while (b->queue_.Pop(&d)) out.push_back(d);
  return out;
}

int64_t SlowISqrt(int64_t v) {
  // This finds the floor of the square root by counting up, which is slow but free of
  // floating-point rounding. Zero gives 0.
  int64_t r = 0;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Straight-segment dabs with a fixed size s and spacing sp (1/1024): the step stays one value.
std::vector<std::pair<int, int>> SlowLine(std::vector<std::pair<int, int>> pts, int s, int sp) {
  // Adding 512 before dividing rounds the spacing to the nearest pixel, and the step is never
  // below 1. Size 3 at 1 percent has sp = 10, so (30 + 512) / 1024 truncates to 0 and is raised to
  // 1.
  const int step = std::max(static_cast<int>((sp * static_cast<float>(s) + 512) / 1024.0f), 1);
  std::vector<std::pair<int, int>> out{pts[0]};
  int lx = pts[0].first, ly = pts[0].second;
  // Every point but the last once; the last twice (taken, then final).
  std::vector<std::pair<int, int>> seq(pts.begin() + 1, pts.end());
  seq.push_back(pts.back());
  for (auto [x, y] : seq) {
    // Offsets and the distance d are in sixteenths of a pixel, and d >> 4 is the distance in whole
    // pixels.
    const int64_t dx = (x - lx) * 16, dy = (y - ly) * 16;
    const int64_t d = SlowISqrt(dx * dx + dy * dy);
    // A point nearer than one step places nothing and leaves the anchor where it was, so short
    // moves add up. As step is at least 1, this also keeps d = 0 away from the divisions below.
    if ((d >> 4) < step) continue;
    int64_t k = 16 * step, remaining = d >> 4;
    int px = lx, py = ly;
    while (true) {
      // The position k along the segment is scaled by dx / d, with d / 2 added for rounding. The 8
      // is half a pixel, so the floor that follows rounds to the nearest pixel. From 100 to 110 at
      // step 3, d is 160 and k is 48: 48 + 8 = 56, and 56 / 16 = 3, giving 103.
      const int64_t qx = (k * dx + d / 2) / d + 8, qy = (k * dy + d / 2) / d + 8;
      // The negative branch makes the division a floor, where plain integer division would
      // truncate toward zero: -1 gives -1 and -17 gives -2.
      px = lx + static_cast<int>(qx >= 0 ? qx / 16 : -((-qx + 15) / 16));
      py = ly + static_cast<int>(qy >= 0 ? qy / 16 : -((-qy + 15) / 16));
      out.push_back({px, py});
      remaining -= step;
      k += 16 * step;
      if (remaining < step) break;
    }
    // The anchor moves to the last dab and not to the input point, so the leftover distance counts
    // toward the next segment and spacing stays even across corners.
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
    // The braces hold x, y, pressure and time. Pressure is 0 throughout, yet the dabs keep the
    // full size because the default size mode ignores it.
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
  // A return of 1 means the point was accepted, not that a dab was placed: (33, 34) is 5 pixels
  // from the start, under the step of 10.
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
  // Starting the track places its own dab whatever the mode, so that one remains.
  EXPECT_EQ(Drain(b).size(), 1u);
  bp::DestroyBrush(b);
}

TEST(Tracks, TrackIndicesOutsideSixteenAreIgnored) {
  CBrush2 *b = bp::CreateBrush(2);
  for (int32_t bad : {16, 17, -1, 1000}) {
    b->StartTrack({1, 1, 0, 0}, bad);
    EXPECT_EQ(b->AddTrackPoint({40, 1, 0, 1}, bad), 0);
    b->EndTrack({40, 1, 0, 2}, bad);
    // Each index in the list is out of range, so this looks at track 0. It must still be null,
    // which shows that a bad index such as 16 is not wrapped round to a valid one.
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
  // A segment takes the pressure of its end point from its first dab on, with no ramp between the
  // two ends: only 5 pixels in, the size is already 10.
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
  // These are the power-basis coefficients of the curve. It does not pass through its control
  // points: for 10, 10, 30, 30 it starts at (10 + 40 + 30) / 6 = 13.33 and ends at 26.67.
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
  // The first sample, 13.33, is already more than 2 pixels (32 sixteenths) past 10, so it gives a
  // dab at 13. The next ones follow at 15, 17 and so on up to 25. Adding dt repeatedly in float
  // matters, because it decides which samples are tested.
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
  // With the starting dab, 70000 dabs are offered and 65535 stay. The coordinates change at each
  // point, so none is refused as a repeat.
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
  // Ending a track leaves its object in place, marked inactive, so track() can still be called and
  // read afterwards.
  EXPECT_FALSE(b->track(0)->active());
  EXPECT_FALSE(b->track(7)->active());
  EXPECT_TRUE(Drain(b).empty());
  bp::DestroyBrush(b);
}

// --- sizes by pressure and velocity, and the options around the dab ---

// A track in modes 0 and 1 written out from the steps: windows as deques, the size update run
// with the distance and time of each processed point, or zeros after every dab.
struct SlowTrack {
  SlowTrack(int b, int sp, int mm, int m, int f, int s, int i)
      : brush(b), spacing(sp), min_move_prop(mm), mode(m), factor(f), sampling(s), interp(i) {}
  int brush, spacing, min_move_prop, mode, factor, sampling, interp;
  // Parallel windows of recent distances and times. sum_d and sum_t hold their totals and must
  // change together with them.
  std::deque<int> dists, times;
  int64_t sum_d = 0, sum_t = 0;
  std::deque<float> smooth;
  // prev is the size of the last dab, and -1 means there has been none yet.
  float size = 0, prev = -1;
  int step = 1, min_move = 0;
  int lx = 0, ly = 0, lp = 0, lt = 0, pressure = 0;
  std::vector<Dab> out;

  // Recomputes size, step and min_move from one movement. Calls with zeros, made at the start and
  // after each dab, still add an entry to the windows and to the smoothing, so the number of calls
  // affects the result.
  void Update(int dist, int dt) {
    if (mode == 3 || sampling == 3) {
      dists.push_back(dist);
      times.push_back(dt);
      sum_d += dist;
      sum_t += dt;
      // The oldest entries go once the window holds at least 100, but only while 51 or more would
      // remain. Times 50 and 60 lose the 50, whereas 60 and 50 are both kept. A lone entry would
      // leave 0, so the window is never emptied.
      while (sum_t >= 100 && sum_t - times.front() >= 51) {
        sum_d -= dists.front();
        sum_t -= times.front();
        dists.pop_front();
        times.pop_front();
      }
    }
    float sz;
    if (mode == 3) {
      // With no distance yet there is no speed to work from, so a velocity-sized stroke opens with
      // a dab of size 1.
      if (sum_d == 0) {
        sz = 1.0f;
      } else if (factor == 0) {
        sz = static_cast<float>(brush);
      } else {
        // Time over distance makes slow strokes large and fast ones small. With brush 36, factor
        // 40, distance 100 and time 100, the ratio is 100 / (500 + 80) = 0.172, its power 0.292,
        // and the size 10.
        const float ratio = static_cast<float>(sum_t) / static_cast<float>(((factor * sum_d) >> 3) + 80);
        sz = std::trunc(brush * std::pow(ratio, 0.7f));
      }
      if (sz > brush) sz = static_cast<float>(brush);
      smooth.push_back(sz);
      float total = 0;
      for (float v : smooth) total += v;
      sz = total / static_cast<float>(smooth.size());
      // The average covers at most 64 values. The oldest is dropped after use, leaving room for
      // the next.
      if (smooth.size() == 64) smooth.pop_front();
      // The size may move at most a quarter pixel from the last dab. As prev changes only when a
      // dab is placed, several updates between two dabs can't add up to a larger jump.
      if (prev >= 0) sz = std::min(std::max(sz, prev - 0.25f), prev + 0.25f);
    } else if (mode == 2) {
      sz = static_cast<float>(static_cast<int64_t>(pressure) * brush / 1024);
    } else {
      sz = static_cast<float>(brush);
    }
    size = sz;
    if (prev < 0) prev = sz;
    // Spacing follows the mean of the new size and the last dab's, so a sudden change of size
    // alters the step only halfway at first.
    const float avg = (sz + prev) * 0.5f;
    step = std::max(static_cast<int>((spacing * avg + 512.0f) * (1.0f / 1024.0f)), 1);
    min_move = static_cast<int>((min_move_prop * avg + 512.0f) * (1.0f / 1024.0f));
  }
  void Emit(int x, int y) {
    out.push_back({x, y, size, 255, 1024});
    prev = size;
  }
  void Start(const InputPoint &p) {
    lx = p.x, ly = p.y, lp = p.pressure, lt = p.time, pressure = p.pressure;
    Update(0, 0);
    Emit(p.x, p.y);
  }
  void Point(const InputPoint &p, bool final_point) {
    pressure = p.pressure;
    // Without interpolation Update is not called, so each dab keeps the size worked out at the
    // start of the track.
    if (interp == 0) {
      Emit(p.x, p.y);
      lx = p.x, ly = p.y, lp = p.pressure, lt = p.time;
      return;
    }
    const int64_t dx = (p.x - lx) * 16, dy = (p.y - ly) * 16;
    const int64_t d = SlowISqrt(dx * dx + dy * dy);
    if (!final_point && d < min_move * 16) return;
    // The first dab of a segment lies at the step in force before this update, and later ones
    // advance by the new step.
    const int before = step;
    Update(static_cast<int>(d / 16), p.time - lt);
    // The windows have already taken in this movement even though no dab follows. The anchor and
    // its time stay put, so the next point is measured from the same place again.
    if (d / 16 < step) return;
    int64_t k = 16 * before, left = d / 16;
    int px = lx, py = ly;
    for (;;) {
      const auto shift4 = [](int64_t v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); };
      px = lx + static_cast<int>(shift4((k * dx + d / 2) / d + 8));
      py = ly + static_cast<int>(shift4((k * dy + d / 2) / d + 8));
      Emit(px, py);
      left -= step;
      k += 16 * step;
      // Emit has just changed prev, so the mean size and the step can change here, and the loop's
      // exit test uses the new step.
      Update(0, 0);
      if (left < step) break;
    }
    lx = px, ly = py, lp = p.pressure, lt = p.time;
  }
  void Add(const InputPoint &p) {
    // A repeat is judged against the last anchor, and a change of pressure alone is enough for the
    // point to count.
    if (p.x == lx && p.y == ly && p.pressure == lp) return;
    Point(p, false);
  }
  void End(const InputPoint &p) {
    Add(p);
    Point(p, true);
  }
};

TEST(Tracks, SizeModesFollowTheirStepsWrittenOut) {
  struct Case {
    int size_mode, factor, sampling, interp, spacing_percent, min_move_percent;
  } cases[] = {
      {3, 0, 0, 1, 25, 0},  {3, 40, 0, 1, 25, 0},  {3, 200, 0, 1, 10, 30}, {3, 7, 0, 0, 25, 0},
      {2, 0, 0, 1, 25, 0},  {2, 0, 3, 1, 15, 20},  {0, 0, 3, 1, 25, 60},   {1, 0, 0, 1, 50, 0},
  };
  std::vector<InputPoint> pts;
  for (int i = 0; i < 60; ++i) {
    // Uneven steps and times: some fast, some slow, a few repeats.
    const int x = 40 + i * (i % 7 + 1) - (i % 5 == 0 ? 30 : 0);
    const int y = 300 + static_cast<int>(80 * std::sin(i * 0.37));
    // Times don't only rise: i = 2 gives 68 and i = 3 gives 27, so some intervals are negative.
    // Pressures stay between 200 and 1023.
    pts.push_back({x, y, 200 + (i * 97) % 824, i * 9 + (i % 3) * 25});
  }
  // The last point is doubled, so its first copy arrives as an ordinary point and EndTrack then
  // receives the same position again.
  pts.push_back(pts.back());
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.size_mode << " factor " << c.factor
                                    << " sampling " << c.sampling << " interp " << c.interp);
    CBrush2 *b = bp::CreateBrush(2);
    bp::SetBrushProperty(b, 1, 36);
    bp::SetBrushProperty(b, 6, c.size_mode);
    bp::SetBrushProperty(b, 7, c.factor);
    bp::SetBrushProperty(b, 14, c.sampling);
    bp::SetBrushProperty(b, 26, c.interp);
    bp::SetBrushProperty(b, 4, c.spacing_percent);
    bp::SetBrushProperty(b, 27, c.min_move_percent);
    // Two strokes on the same track: the second starts with empty windows.
    for (int stroke = 0; stroke < 2; ++stroke) {
      SlowTrack t(36, (c.spacing_percent * 1024 + 50) / 100,
                  (c.min_move_percent * 1024 + 50) / 100, c.size_mode, c.factor, c.sampling,
                  c.interp);
      const int shift = stroke * 17;
      const auto moved = [&](InputPoint p) {
        p.x += shift;
        p.time += shift * 3;
        return p;
      };
      b->StartTrack(moved(pts[0]), 0);
      t.Start(moved(pts[0]));
      for (size_t i = 1; i + 1 < pts.size(); ++i) {
        b->AddTrackPoint(moved(pts[i]), 0);
        t.Add(moved(pts[i]));
      }
      b->EndTrack(moved(pts.back()), 0);
      t.End(moved(pts.back()));
      const std::vector<Dab> got = Drain(b);
      // The counts must match before the loop below indexes both lists by the same i.
      ASSERT_EQ(got.size(), t.out.size()) << "stroke " << stroke;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].x, t.out[i].x) << i;
        ASSERT_EQ(got[i].y, t.out[i].y) << i;
        ASSERT_EQ(got[i].size, t.out[i].size) << i;
      }
      // A stroke with hardly any dabs would compare equal too easily, so a minimum length is
      // required.
      EXPECT_GT(got.size(), 20u);
    }
    bp::DestroyBrush(b);
  }
}

TEST(Tracks, MinimumMovementHoldsBackShortMoves) {
  CBrush2 *b = bp::CreateBrush(2);
  bp::SetBrushProperty(b, 1, 10);   // step 3
  bp::SetBrushProperty(b, 27, 50);  // 512: trunc((512 * 10 + 512) / 1024) = 5 pixels
  b->StartTrack({0, 0, 0, 0}, 0);
  b->AddTrackPoint({4, 0, 0, 1}, 0);  // 4 < 5: held back
  EXPECT_EQ(Drain(b).size(), 1u);
  b->AddTrackPoint({5, 0, 0, 2}, 0);  // 5: taken, dabs at 3
  // The queue was emptied above, so this count is just the new dab at 3. The 2 pixels left are
  // less than a step.
  EXPECT_EQ(Drain(b).size(), 1u);
  b->EndTrack({6, 0, 0, 3}, 0);  // the end takes any distance
  bp::DestroyBrush(b);
}

TEST(Brushes, TipsAreChosenAtRandomAndNeverMoreThanThreeTimesInARow) {
  BPOffscreen *tips[2] = {bp::ImageCreate(5, 7, 8), bp::ImageCreate(9, 6, 8)};
  const BPOffscreen *const *tip_list = tips;
  // The first pixel marks each tip, so the image in use can be recognised later.
  tips[0]->ppu8Plane[0][0] = 11;
  tips[1]->ppu8Plane[0][0] = 22;
  MaskTarget t;
  CBrush2 *mask = bp::CreateBrush(2);
  // Only 8-bit tips count; a second call replaces the first set.
  BPOffscreen *colour_tip = bp::ImageCreate(4, 4, 24);
  const BPOffscreen *mixed[3] = {nullptr, colour_tip, tips[1]};
  ASSERT_TRUE(mask->SetTips(mixed, 3));
  bp::SetBrushProperty(mask, 1, 0);
  EXPECT_EQ(mask->size_, 6);  // the one tip taken: 9 x 6
  bp::ImageFree(colour_tip);
  ASSERT_TRUE(mask->SetTips(tip_list, 2));
  ASSERT_TRUE(mask->AttachLayer(t.target, nullptr));
  bp::SetBrushProperty(mask, 1, 0);
  EXPECT_EQ(mask->size_, 5);  // the smaller side of the first tip
  // On the fast path the first dab is kept; a size mode that is not 0 picks a tip every dab.
  std::srand(1234);
  ASSERT_TRUE(mask->PrepareDab({32, 32, 5.0f, 255, 1024}));
  const int first_tip = mask->dab_image()->ppu8Plane[0][0] == 11 ? 0 : 1;
  const BPOffscreen *first = mask->dab_image();
  ASSERT_TRUE(mask->PrepareDab({32, 32, 5.0f, 255, 1024}));
  EXPECT_EQ(mask->dab_image(), first);
  bp::SetBrushProperty(mask, 6, 1);
  // The choice written out over the same random numbers, the fast path's pick first.
  std::srand(1234);
  std::vector<int> want;
  int last = -1, repeats = 0;
  for (int i = 0; i < 201; ++i) {
    int idx = std::rand() % 2;
    // The counter goes up only on a repeat and starts at 0 with a new tip. The fourth equal pick
    // in a row makes it 3 and is switched to the other tip, so a run ends at three.
    if (idx == last && ++repeats >= 3) idx = (idx + 1) % 2;
    if (idx != last) {
      last = idx;
      repeats = 0;
    }
    want.push_back(idx);
  }
  std::srand(1234);
  // One number is drawn to line the sequence up with the list above, whose first entry is the pick
  // already held in first_tip.
  std::rand();  // the fast path's pick
  std::vector<int> got{first_tip};
  int run = 1, longest = 1, prev_tip = first_tip;
  BPRect changed;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(mask->PrepareDab({32, 32, 5.0f, 255, 1024}));
    const int tip = mask->dab_image()->ppu8Plane[0][0] == 11 ? 0 : 1;
    // Tips are used at their own dimensions: the second stays 9 wide although the brush size is 5.
    EXPECT_EQ(mask->dab_image()->lWidth, tip ? 9 : 5);
    got.push_back(tip);
    run = tip == prev_tip ? run + 1 : 1;
    longest = std::max(longest, run);
    prev_tip = tip;
  }
  EXPECT_EQ(got, want);
  EXPECT_LE(longest, 3);
  // A non-zero size switches the tips off: round dabs again.
  bp::SetBrushProperty(mask, 1, 10);
  ASSERT_EQ(mask->ApplyDab(t.target, {32, 32, 10.0f, 255, 1024}, &changed), 1);
  int n = 0;
  SlowDab(10, 80, &n);
  EXPECT_EQ(mask->dab_image()->lWidth, n);
  bp::DestroyBrush(mask);
  for (BPOffscreen *tip : tips) bp::ImageFree(tip);
}

TEST(Brushes, ADabOfOptionTwentyThreeIsRebuiltOnceMoreAfterItIsOff) {
  MaskTarget t;
  CBrush2 *mask = bp::CreateBrush(2);
  ASSERT_TRUE(mask->AttachLayer(t.target, nullptr));
  bp::SetBrushProperty(mask, 6, 1);  // a fixed size that is not 0 leaves the fast path
  BPRect changed;
  const auto apply = [&] { mask->ApplyDab(t.target, {32, 32, 5.0f, 255, 1024}, &changed); };
  apply();
  apply();
  const int built = mask->dab_builds();
  EXPECT_EQ(built, 1);
  bp::SetBrushProperty(mask, 23, 1);
  apply();
  bp::SetBrushProperty(mask, 23, 0);
  apply();  // the previous dab had option 23
  apply();
  EXPECT_EQ(mask->dab_builds(), built + 2);
  bp::SetBrushProperty(mask, 22, 4);  // a change of option 22 rebuilds once
  apply();
  apply();
  EXPECT_EQ(mask->dab_builds(), built + 3);
  bp::DestroyBrush(mask);
}

TEST(Brushes, EraseWithoutAMaskBrightensTheColour) {
  BPOffscreen *color = bp::ImageCreate(32, 32, 24);
  for (int i = 0; i < color->lPitch[0] * 32; ++i) color->ppu8Plane[0][i] = static_cast<uint8_t>(i * 7);
  // The brush changes the image in place, so the original pixels are kept for the comparison.
  BPOffscreen *before = bp::ImageClone(color);
  const bp::LayerTarget target{{0, 0, 32, 32}, color, nullptr};
  CBrush2 *erase = bp::CreateBrush(4);
  ASSERT_TRUE(erase->AttachLayer(target, nullptr));
  BPRect changed;
  ASSERT_EQ(erase->ApplyDab(target, {16, 16, 15.0f, 255, 700}, &changed), 1);
  const BPOffscreen *dab = erase->dab_image();
  const int half = dab->lWidth / 2;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // This maps a target pixel to the dab's own coordinates. Outside the dab v is 0 and the
      // formula below returns p, so the loop also checks that the surroundings are untouched.
      const int dx = x - 16 + half, dy = y - 16 + half;
      const int v = dx >= 0 && dy >= 0 && dx < dab->lWidth && dy < dab->lHeight
                        ? dab->ppu8Plane[0][dy * dab->lPitch[0] + dx]
                        : 0;
      const int d = v * 700 / 1024;
      for (int ch = 0; ch < 3; ++ch) {
        const int p = bp::Row(before, y)[x * 3 + ch];
        // The result is never darker than p and never above 255. With p = 100 and v = 255, d is
        // 174 and the value is 100 + 174 - 68 = 206.
        ASSERT_EQ(bp::Row(color, y)[x * 3 + ch], p + d - p * d / 255) << x << "," << y;
      }
    }
  }
  bp::DestroyBrush(erase);
  bp::ImageFree(color);
  bp::ImageFree(before);
}

TEST(Brushes, RenderingAnEmptyQueueLeavesTheRectangle) {
  MaskTarget t;
  CBrush2 *mask = bp::CreateBrush(2);
  ASSERT_TRUE(mask->AttachLayer(t.target, nullptr));
  // The rectangle starts with distinct values, so a reset or an overwrite by the empty render
  // would be noticed.
  BPRect r{3, 4, 5, 6};
  EXPECT_EQ(mask->RenderDabs(&r), 0);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.bottom, 6);
  bp::DestroyBrush(mask);
}

}  // namespace
