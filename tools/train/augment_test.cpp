#include "augment.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "imageio.h"

namespace fd = lumetta::facedata;
namespace tr = lumetta::train;

namespace {

const std::string kData = LUMETTA_TEST_DATA;

struct Face {
  tr::Image image;  // RGB
  fd::Points95 points;
};

Face Astronaut() {
  Face f;
  fd::PhotoLabel label;
  std::string error;
  EXPECT_TRUE(fd::ReadPhotoLabel(kData + "/astronaut.json", &label, &error)) << error;
  f.points = label.faces.at(0).points;
  auto rgb = imageio::ReadImage(kData + "/astronaut.png");
  EXPECT_TRUE(rgb.ok());
  const imageio::PixelBuffer& b = rgb.value;
  f.image = tr::MakeImage(static_cast<int>(b.width()), static_cast<int>(b.height()), 3);
  for (int y = 0; y < f.image.height; ++y)
    std::copy_n(b.row(static_cast<uint32_t>(y)), 3 * f.image.width, f.image.at(0, y));
  return f;
}

tr::Image Ramp(int w, int h, int channels) {
  tr::Image im = tr::MakeImage(w, h, channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) im.at(x, y)[c] = static_cast<uint8_t>((7 * x + 13 * y + 50 * c) % 256);
  return im;
}

void WritePng(const tr::Image& im, const std::string& name) {
  auto buf = imageio::PixelBuffer::Create(static_cast<uint32_t>(im.width), static_cast<uint32_t>(im.height),
                                          imageio::PixelLayout::RGB);
  ASSERT_TRUE(buf.ok());
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      for (int c = 0; c < 3; ++c) buf.value.row(static_cast<uint32_t>(y))[3 * x + c] = im.at(x, y)[im.channels == 3 ? c : 0];
  EXPECT_TRUE(imageio::WritePng(::testing::TempDir() + name, buf.value).ok());
}

}  // namespace

TEST(AugmentMirror, PermutationSwapsSidesOfTheMeanFace) {
  const auto& p = tr::MirrorPermutation();
  std::set<int> seen(p.begin(), p.end());
  EXPECT_EQ(seen.size(), 95u);
  const auto& m = fd::MeanFace();
  // Brow edges: the labels space them evenly from end to end, the mean face does not.
  auto brow_edge = [](int i) { return (i > 19 && i < 24) || (i > 24 && i < 29) || (i > 29 && i < 34) || (i > 34 && i < 39); };
  for (int i = 0; i < fd::kPointCount; ++i) {
    EXPECT_EQ(p[p[i]], i) << i;
    if (brow_edge(i)) continue;
    // The mirror image of a point lies on its partner (the mean face is symmetric about 0.51).
    EXPECT_NEAR(1.02 - m[i].x, m[p[i]].x, 0.02) << i;
    EXPECT_NEAR(m[i].y, m[p[i]].y, 0.01) << i;
  }
  // On a real label, the mirror image of a brow point (about the middle of the eyes) lies nearest
  // to its partner among the points of the same edge of the other brow.
  const Face f = Astronaut();
  const fd::Points4 four = fd::FourFromPoints(f.points);
  const double mid = (four[0].x + four[1].x) / 2;
  for (int i = 19; i < 39; ++i) {
    if (i == 19 || i == 24 || i == 29 || i == 34) continue;  // the ends are named pairs below
    const int other = i < 29 ? 29 : 19;
    const bool upper = i - (i < 29 ? 19 : 29) < 6;
    int best = -1;
    double dist = 1e9;
    for (int j = other + (upper ? 0 : 6); j < other + (upper ? 6 : 10); ++j) {
      const double d = std::hypot(2 * mid - f.points[i].x - f.points[j].x, f.points[i].y - f.points[j].y);
      if (d < dist) dist = d, best = j;
    }
    EXPECT_EQ(p[i], best) << i;
  }
  // Named pairs of the layout.
  const int pairs[][2] = {{0, 18}, {9, 9}, {19, 34}, {24, 29}, {20, 33}, {25, 38}, {39, 57}, {45, 51},
                          {40, 56}, {46, 62}, {66, 71}, {67, 70}, {75, 81}, {78, 78}, {84, 84}, {87, 91}, {93, 93}};
  for (const auto& q : pairs) EXPECT_EQ(p[q[0]], q[1]) << q[0];
}

TEST(AugmentMirror, PixelsAndPointsMoveTogether) {
  Face f = Astronaut();
  tr::Image im = f.image;
  fd::Points95 pts = f.points;
  tr::Mirror(&im, &pts);
  for (int i : {39, 45, 67, 75, 9}) {
    const fd::PointF a = f.points[i], b = pts[tr::MirrorPermutation()[i]];
    EXPECT_DOUBLE_EQ(b.x, im.width - 1 - a.x);
    EXPECT_DOUBLE_EQ(b.y, a.y);
    const int x = static_cast<int>(std::lround(a.x)), y = static_cast<int>(std::lround(a.y));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(im.at(im.width - 1 - x, y)[c], f.image.at(x, y)[c]);
  }
  // The mirrored face's left eye is the original's right eye, on the photo's left again.
  EXPECT_LT(pts[39].x, pts[57].x);
  const fd::SquareBox b = fd::CanonicalBox(f.points), mb = fd::CanonicalBox(pts);
  const fd::SquareBox want = tr::MirrorBox(b, im.width);
  EXPECT_NEAR(mb.side, want.side, 0.02 * b.side);
  EXPECT_NEAR(mb.left, want.left, 0.03 * b.side);
  EXPECT_NEAR(mb.top, want.top, 0.002 * b.side);
  tr::Mirror(&im, &pts);
  EXPECT_EQ(im.pixels, f.image.pixels);
  for (int i = 0; i < fd::kPointCount; ++i) EXPECT_DOUBLE_EQ(pts[i].x, f.points[i].x);
}

TEST(AugmentRoll, QuarterTurnMovesPixelsExactly) {
  const tr::Image im = Ramp(41, 41, 1);
  fd::Points95 pts{};
  pts[0] = {30, 10};
  const tr::Image out = tr::Roll(im, &pts, 90, {20, 20});
  // Clockwise on the screen with y down: (x, y) -> (cx - (y - cy), cy + (x - cx)).
  EXPECT_NEAR(pts[0].x, 30, 1e-9);
  EXPECT_NEAR(pts[0].y, 30, 1e-9);
  for (int y = 0; y < 41; y += 5)
    for (int x = 0; x < 41; x += 5) EXPECT_EQ(*out.at(20 - (y - 20), 20 + (x - 20)), *im.at(x, y)) << x << "," << y;
  // A small turn keeps the centre and the distances of the points to it.
  fd::Points95 q{};
  q[1] = {25, 12};
  tr::Roll(im, &q, 12, {20, 20});
  EXPECT_NEAR(std::hypot(q[1].x - 20, q[1].y - 20), std::hypot(5, 8), 1e-9);
  EXPECT_NEAR(std::atan2(q[1].y - 20, q[1].x - 20) - std::atan2(-8, 5), 12 * M_PI / 180, 1e-9);
}

TEST(AugmentJitter, StaysWithinItsRanges) {
  std::mt19937 rng(5);
  const fd::SquareBox b{100, 50, 200};
  double lo = 2, hi = 0, far = 0;
  for (int i = 0; i < 2000; ++i) {
    const fd::SquareBox j = tr::JitterBox(b, rng);
    const double r = j.side / b.side;
    lo = std::min(lo, r), hi = std::max(hi, r);
    far = std::max({far, std::fabs(j.left + j.side / 2 - 200) / 200, std::fabs(j.top + j.side / 2 - 150) / 200});
  }
  EXPECT_GE(lo, 0.9);
  EXPECT_LE(hi, 1.1);
  EXPECT_LT(lo, 0.91);  // the whole range is used
  EXPECT_GT(hi, 1.09);
  EXPECT_LE(far, 0.05);
  EXPECT_GT(far, 0.045);
}

TEST(AugmentPhotometric, TransfersGreyLevels) {
  std::mt19937 rng(1);
  const struct {
    tr::Photometric p;
    uint8_t in, out;
  } cases[] = {
      {{1, 1, 0, 0}, 77, 77},
      {{2, 1, 0, 0}, 128, 64},    // 255 (128/255)^2 = 64.25
      {{1, 2, 0, 0}, 100, 72},    // (100 - 128) 2 + 128
      {{1, 1, 20, 0}, 100, 120},
      {{1, 3, 0, 0}, 250, 255},   // clipped
      {{0.5, 1, 0, 0}, 64, 128},  // 255 sqrt(64/255) = 127.75
  };
  for (const auto& c : cases) {
    tr::Image im = tr::MakeImage(1, 1, 1);
    im.pixels[0] = c.in;
    tr::Apply(c.p, &im, rng);
    EXPECT_EQ(im.pixels[0], c.out) << c.p.gamma << " " << c.p.contrast;
  }
  // Noise: the spread of a flat image is the asked deviation.
  tr::Image flat = tr::MakeImage(100, 100, 1);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 128);
  tr::Apply({1, 1, 0, 5}, &flat, rng);
  double s = 0, s2 = 0;
  for (uint8_t v : flat.pixels) s += v, s2 += v * v;
  const double mean = s / 1e4, sd = std::sqrt(s2 / 1e4 - mean * mean);
  EXPECT_NEAR(mean, 128, 0.3);
  EXPECT_NEAR(sd, 5, 0.3);
  double lo[4] = {9, 9, 99, 99}, hi[4] = {0, 0, -99, 0};
  for (int i = 0; i < 1000; ++i) {
    const tr::Photometric d = tr::DrawPhotometric(rng);
    const double v[4] = {d.gamma, d.contrast, d.brightness, d.noise};
    for (int k = 0; k < 4; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
  const double want_lo[4] = {0.7, 0.7, -20, 0}, want_hi[4] = {1.4, 1.3, 20, 6};
  for (int k = 0; k < 4; ++k) {
    EXPECT_GE(lo[k], want_lo[k]) << k;
    EXPECT_LE(hi[k], want_hi[k]) << k;
    EXPECT_LT(lo[k], want_lo[k] + 0.03 * (want_hi[k] - want_lo[k])) << k;
    EXPECT_GT(hi[k], want_hi[k] - 0.03 * (want_hi[k] - want_lo[k])) << k;
  }
}

TEST(AugmentResize, AreaMeansAndBilinearGrowth) {
  tr::Image a = tr::MakeImage(4, 2, 1);
  const uint8_t px[] = {0, 10, 20, 30, 40, 50, 60, 70};
  std::copy(std::begin(px), std::end(px), a.pixels.begin());
  const tr::Image h = tr::Resize(a, 2, 1);
  EXPECT_EQ(h.pixels, (std::vector<uint8_t>{25, 45}));  // (0+10+40+50)/4, (20+30+60+70)/4
  tr::Image b = tr::MakeImage(3, 1, 1);
  b.pixels = {0, 30, 60};
  // Output cells cover 1.5 source pixels: (0 + 30 / 2) / 1.5 and (30 / 2 + 60) / 1.5.
  EXPECT_EQ(tr::Resize(b, 2, 1).pixels, (std::vector<uint8_t>{10, 50}));
  // Growth by 2: centres at -0.25, 0.25, 0.75, ... of the source.
  tr::Image c = tr::MakeImage(2, 1, 1);
  c.pixels = {40, 100};
  EXPECT_EQ(tr::Resize(c, 4, 1).pixels, (std::vector<uint8_t>{40, 55, 85, 100}));
}

TEST(AugmentReplay, WorkingImageUsesTheEngineSampler) {
  // 1440 x 100 becomes 720 x 50: each working pixel samples halfway between two source pixels.
  const tr::Image im = Ramp(1440, 100, 1);
  const tr::Image w = tr::DetectorWorkingImage(im);
  ASSERT_EQ(w.width, 720);
  ASSERT_EQ(w.height, 50);
  for (int y : {0, 7, 49})
    for (int x : {0, 1, 300, 719}) {
      // Slow form: the mean of the 2 x 2 block, truncated twice as the 16.16 sampler does.
      const int x0 = 2 * x, y0 = 2 * y;
      const int top = (*im.at(x0, y0) * 2 + (*im.at(x0 + 1, y0) - *im.at(x0, y0))) / 2;
      const int bottom = (*im.at(x0, y0 + 1) * 2 + (*im.at(x0 + 1, y0 + 1) - *im.at(x0, y0 + 1))) / 2;
      const int want = (top * 2 + (bottom - top)) / 2;
      if (*im.at(x0 + 1, y0) >= *im.at(x0, y0) && *im.at(x0, y0 + 1) >= *im.at(x0, y0)) {
        EXPECT_EQ(*w.at(x, y), want) << x << "," << y;
      }
    }
  // A picture within the limit keeps its size (low bit cleared); factor 1 limits to 40.
  EXPECT_EQ(tr::DetectorWorkingImage(Ramp(301, 200, 1)).width, 300);
  const tr::Image small = tr::DetectorWorkingImage(Ramp(100, 98, 1), 1);
  EXPECT_EQ(small.width, 40);
  EXPECT_EQ(small.height, 38);  // 98 / 2.5 = 39.2, rounded, low bit cleared
}

TEST(AugmentReplay, FaceComesOutAtTheAskedSize) {
  Face f = Astronaut();
  const fd::SquareBox box = fd::CanonicalBox(f.points);
  tr::Image grey = tr::MakeImage(f.image.width, f.image.height, 1);
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    grey.pixels[i] = static_cast<uint8_t>((306 * f.image.pixels[3 * i] + 601 * f.image.pixels[3 * i + 1] +
                                           117 * f.image.pixels[3 * i + 2]) >> 10);
  for (double side : {60.0, 100.0}) {
    const tr::Replay r = tr::ReplayAtSize(grey, f.points, box, side);
    const fd::SquareBox b = fd::CanonicalBox(r.points);
    EXPECT_NEAR(b.side, side, 0.01 * side);
    EXPECT_NEAR(r.box.side, b.side, 1e-6 * side);
    EXPECT_NEAR(r.box.left, b.left, 1e-6 * side);
    if (side == 60) WritePng(r.image, "/augment_replay60.png");
  }
  // One of each change, written for a look.
  std::mt19937 rng(22);
  tr::Image im = f.image;
  fd::Points95 pts = f.points;
  tr::Mirror(&im, &pts);
  im = tr::Roll(im, &pts, 12, {box.left + box.side / 2, box.top + box.side / 2});
  tr::Apply(tr::DrawPhotometric(rng), &im, rng);
  for (const fd::PointF& p : pts) {
    const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
    if (x >= 0 && y >= 0 && x < im.width && y < im.height) im.at(x, y)[0] = 255, im.at(x, y)[1] = 0, im.at(x, y)[2] = 0;
  }
  WritePng(im, "/augment_mirror_roll.png");
}
