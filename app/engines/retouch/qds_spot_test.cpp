#include "qds_spot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"
#include "qds_solver.h"

namespace {

struct Picture {
  int32_t w = 0, h = 0, stride = 0;
  std::vector<uint8_t> px;
  uint8_t *at(int32_t x, int32_t row) { return px.data() + size_t(row) * stride + 3 * size_t(x); }
};

Picture ReadPortrait() {
  Picture p;
  auto r = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  EXPECT_TRUE(r.ok()) << r.status.message;
  if (!r.ok()) return p;
  p.w = int32_t(r.value.width());
  p.h = int32_t(r.value.height());
  p.stride = ((p.w * 24 + 31) >> 5) * 4;
  p.px.assign(size_t(p.stride) * p.h, 0xA5);  // padding bytes must survive too
  for (int32_t y = 0; y < p.h; ++y) std::memcpy(p.at(0, y), r.value.row(uint32_t(y)), size_t(3 * p.w));
  return p;
}

Picture Flat(int32_t w, int32_t h, uint8_t v) {
  Picture p{w, h, ((w * 24 + 31) >> 5) * 4, {}};
  p.px.assign(size_t(p.stride) * h, v);
  return p;
}

void PaintDot(Picture *p, int32_t cx, int32_t row, int32_t r) {
  for (int32_t y = row - r; y <= row + r; ++y)
    for (int32_t x = cx - r; x <= cx + r; ++x)
      if ((x - cx) * (x - cx) + (y - row) * (y - row) <= r * r) {
        uint8_t *q = p->at(x, y);
        q[0] = 45, q[1] = 28, q[2] = 22;
      }
}

// Dark dots painted on the portrait's skin are healed close to the unpainted photo; nothing
// outside each spot's working square changes. Spots are given bottom-up.
TEST(QdsSpot, HealsPaintedDotsOnAPortrait) {
  const Picture original = ReadPortrait();
  ASSERT_GT(original.w, 0);
  // Spots on the face where the skin is smooth enough for a neighbouring square to match, and
  // larger ones on the hair, sky, shirt and jacket (the deeply wrinkled cheeks get donors with
  // other wrinkles, so their heal can't come within a few levels of the photo).
  struct Spot {
    int32_t x, row, r;
  } spots[] = {{420, 200, 3}, {320, 245, 5},  {265, 210, 5},  {200, 120, 10}, {440, 100, 25},
               {450, 250, 20}, {150, 560, 25}, {420, 560, 15}, {215, 470, 9}};
  Picture all = original;
  for (const Spot &s : spots) {
    Picture pic = original;
    // The brush circle is drawn around the blemish with a margin wider than the 3-pixel feather
    // band: the dot takes about a third of the radius (one pixel at radius 3).
    PaintDot(&pic, s.x, s.row, (s.r - 1) / 3);
    PaintDot(&all, s.x, s.row, (s.r - 1) / 3);
    Picture painted = pic;
    ASSERT_EQ(QDS_RemoveSpot(pic.px.data(), pic.w, pic.h, pic.stride, s.x, pic.h - 1 - s.row, s.r), 0);
    int64_t diff = 0, painted_diff = 0, count = 0;
    for (int32_t y = 0; y < pic.h; ++y)
      for (int32_t x = 0; x < pic.w; ++x) {
        const bool square = std::abs(x - s.x) <= s.r && std::abs(y - s.row) <= s.r;
        for (int c = 0; c < 3; ++c) {
          const int v = pic.at(x, y)[c];
          if (!square) {
            ASSERT_EQ(v, painted.at(x, y)[c]) << "outside the square at " << x << "," << y;
          } else if ((x - s.x) * (x - s.x) + (y - s.row) * (y - s.row) <= s.r * s.r) {
            const int o = original.px[size_t(y) * original.stride + 3 * size_t(x) + c];
            diff += std::abs(v - o);
            painted_diff += std::abs(painted.at(x, y)[c] - o);
            ++count;
          }
        }
      }
    for (int32_t y = 0; y < pic.h; ++y)
      for (size_t k = size_t(3 * pic.w); k < size_t(pic.stride); ++k) ASSERT_EQ(pic.px[size_t(y) * pic.stride + k], 0xA5);
    const double mad = double(diff) / double(count), before = double(painted_diff) / double(count);
    std::printf("spot at %d,%d radius %d: mean difference to the photo %.2f (painted %.2f)\n", s.x, s.row, s.r, mad, before);
    EXPECT_LT(mad, 6.0) << "painted " << before << ", spot at " << s.x << "," << s.row << " radius " << s.r;
  }
  // All spots in one picture, in order, for the eye.
  for (const Spot &s : spots) QDS_RemoveSpot(all.px.data(), all.w, all.h, all.stride, s.x, all.h - 1 - s.row, s.r);
  if (const char *dir = std::getenv("QDS_SPOT_PNG")) {
    auto out = imageio::PixelBuffer::Create(uint32_t(all.w), uint32_t(all.h), imageio::PixelLayout::RGB);
    ASSERT_TRUE(out.ok());
    for (int32_t y = 0; y < all.h; ++y) std::memcpy(out.value.row(uint32_t(y)), all.at(0, y), size_t(3 * all.w));
    EXPECT_TRUE(imageio::WritePng(std::string(dir) + "/healed.png", out.value).ok());
  }
}

// Arguments out of range are refused with −1 and leave the picture as it was.
TEST(QdsSpot, RefusesBadArguments) {
  Picture p = Flat(40, 30, 100);
  p.at(20, 15)[0] = 0;
  const std::vector<uint8_t> before = p.px;
  struct Case {
    const char *what;
    int32_t w, h, stride, x, y, r;
  } cases[] = {
      {"radius 0", 40, 30, p.stride, 20, 14, 0},        {"negative radius", 40, 30, p.stride, 20, 14, -4},
      {"huge radius", 40, 30, p.stride, 20, 14, 1 << 20}, {"x left of the picture", 40, 30, p.stride, -1, 14, 2},
      {"x at the width", 40, 30, p.stride, 40, 14, 2},   {"y below", 40, 30, p.stride, 20, -1, 2},
      {"y at the height", 40, 30, p.stride, 20, 30, 2},  {"stride short", 40, 30, 119, 20, 14, 2},
      {"zero width", 0, 30, p.stride, 0, 14, 2},         {"no donor inside", 40, 30, p.stride, 20, 14, 12},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QDS_RemoveSpot(p.px.data(), c.w, c.h, c.stride, c.x, c.y, c.r), -1) << c.what;
    EXPECT_EQ(p.px, before) << c.what;
  }
  EXPECT_EQ(QDS_RemoveSpot(nullptr, 40, 30, p.stride, 20, 14, 2), -1);
}

// y counts from the last memory row; a spot on a flat picture is filled with the flat value and
// the outermost rows and columns never change.
TEST(QdsSpot, BottomUpRowsAndPictureEdges) {
  Picture p = Flat(60, 50, 120);
  for (int c = 0; c < 3; ++c) p.at(10, 40)[c] = 0;  // memory row 40 = y 9
  ASSERT_EQ(QDS_RemoveSpot(p.px.data(), p.w, p.h, p.stride, 10, 9, 4), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p.at(10, 40)[c], 120);
  // A spot touching the last memory row: that row stays as it was.
  Picture q = Flat(60, 50, 120);
  for (int32_t x = 0; x < 60; ++x) q.at(x, 49)[1] = 7;
  for (int c = 0; c < 3; ++c) q.at(30, 48)[c] = 0;
  ASSERT_EQ(QDS_RemoveSpot(q.px.data(), q.w, q.h, q.stride, 30, 1, 3), 0);
  for (int32_t x = 0; x < 60; ++x) EXPECT_EQ(q.at(x, 49)[1], 7);
  EXPECT_GT(q.at(30, 48)[0], 60);
}

// The donor is the best of the eight squares; the first of equal scores wins.
TEST(QdsSpot, DonorSearchOrder) {
  // Left of the spot is the same grey as around it, everything else darker: the donor comes from
  // the left and the heal matches grey.
  Picture p = Flat(80, 80, 60);
  for (int32_t y = 30; y < 50; ++y)
    for (int32_t x = 20; x < 50; ++x)
      for (int c = 0; c < 3; ++c) p.at(x, y)[c] = 150;
  for (int c = 0; c < 3; ++c) p.at(40, 40)[c] = 0;
  ASSERT_EQ(QDS_RemoveSpot(p.px.data(), p.w, p.h, p.stride, 40, 80 - 1 - 40, 4), 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.at(40, 40)[c], 150, 2);
}

TEST(QdsSpot, HealRegionChecks) {
  std::vector<uint8_t> a(64 * 3, 9), b(64 * 3, 9), m(64, 128), d(16 * 3, 9), dm(16, 128);
  QdsImage pic{8, 8, 2, 24, a.data()}, other{8, 8, 2, 24, b.data()}, narrow{8, 8, 2, 21, b.data()};
  QdsImage donor{4, 4, 2, 12, d.data()}, mask{4, 4, 3, 4, dm.data()}, wide{8, 8, 3, 8, m.data()};
  QdsImage grey_donor{4, 4, 3, 4, d.data()}, bad_code{4, 4, 9, 12, d.data()}, no_px{4, 4, 2, 12, nullptr};
  struct Case {
    const char *what;
    const QdsImage *src, *dst, *donor, *mask;
    int32_t expect;
  } cases[] = {
      {"no mask", &pic, &pic, &donor, nullptr, qds::kMissing},
      {"no source", nullptr, &pic, &donor, &mask, qds::kMissing},
      {"mask size", &pic, &pic, &donor, &wide, qds::kSizeMismatch},
      {"donor pixels", &pic, &pic, &no_px, &mask, qds::kNoPixels},
      {"codes differ", &pic, &pic, &grey_donor, &mask, qds::kBadCode},
      {"stride differs", &narrow, &pic, &donor, &mask, qds::kShapeMismatch},
      {"unsupported code", &pic, &pic, &bad_code, &mask, qds::kBadCode},
      {"copy then heal", &other, &pic, &donor, &mask, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(qds_healRegion(c.src, c.dst, c.donor, c.mask, 2, 2, 2, 3), c.expect) << c.what;
  // Only a clone zone (mask 192 and above) and no band: the donor pixel is taken as it is.
  {
    std::vector<uint8_t> img(64 * 3, 50), dn(16 * 3, 210), mk(16, 0);
    mk[6] = 250;
    QdsImage im{8, 8, 2, 24, img.data()}, dni{4, 4, 2, 12, dn.data()}, mki{4, 4, 3, 4, mk.data()};
    ASSERT_EQ(qds_healRegion(&im, &im, &dni, &mki, 2, 2, 2, 0), 0);
    for (int32_t k = 0; k < 64 * 3; ++k) EXPECT_EQ(img[size_t(k)], k / 3 == (2 + 1) * 8 + 2 + 2 ? 210 : 50) << k;
  }
  // Mode 3 copies the donor into the feather region.
  std::vector<uint8_t> img(64 * 3, 50), dn(16 * 3, 200), mk(16, 0);
  mk[5] = 130;
  QdsImage im{8, 8, 2, 24, img.data()}, dni{4, 4, 2, 12, dn.data()}, mki{4, 4, 3, 4, mk.data()};
  ASSERT_EQ(qds_healRegion(&im, &im, &dni, &mki, 2, 2, 3, 3), 0);
  for (int32_t k = 0; k < 64; ++k)
    EXPECT_EQ(img[size_t(3 * k)], k == (2 + 1) * 8 + 2 + 1 ? 200 : 50) << k;
}

}  // namespace
