// Mask geometry and the signed distance: the distance against brute force on random masks, the
// Part's worked values for the other measurements.
#include "qxr_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fixmath.h"
#include "qxr_test_photo.h"

namespace {

// Holds one image for a scope. The constructor fills bytes, not pixels, with v, so a 32-bit table
// starts at a chosen number only when that number is 0, the default.
struct Raw {
  QXRRawImage *m;
  Raw(int w, int h, int ch = 1, int depth = 8, uint8_t v = 0) : m(qfvideomskd_CreateImg(nullptr, w, h, depth, ch)) {
    MMemSet(m->data, v, static_cast<size_t>(m->size));
  }
  ~Raw() { qfvideomskd_ReleaseImg(nullptr, &m); }
};

TEST(SignedDistance, EqualsBruteForceOnRandomMasks) {
  // The seed is fixed, so a failing trial comes back with the same mask on the next run.
  std::mt19937 rng(31);
  for (int trial = 0; trial < 12; ++trial) {
    // Width and height are drawn separately from 5 to 34, so a swap of row and column stride shows
    // up.
    const int w = 5 + static_cast<int>(rng() % 30), h = 5 + static_cast<int>(rng() % 30);
    Raw mask(w, h), table(w, h, 1, 32);
    // A pixel joins the region with a chance of density in 5, from 20% up to 80%. The others hold
    // 7, not 0, because membership means equality with v.
    const int density = 1 + trial % 4;  // sparse to dense
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask.m->rows[y][x] = static_cast<int>(rng() % 5) < density ? 200 : 7;
    ASSERT_EQ(qfvideomskd_CalcSignedDistance(mask.m, table.m, 200), 0);
    auto in = [&](int x, int y) { return mask.m->rows[y][x] == 200; };
    // The seeds are the boundary by its plain definition: region pixels on the image border or
    // with one of their eight neighbours outside the region.
    std::vector<std::pair<int, int>> seeds;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!in(x, y)) continue;
        bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        // The test of edge comes before the call to in, which keeps the neighbour reads inside the
        // mask: a border pixel already has edge set and reads no neighbour.
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            if (!edge && !in(x + i, y + j)) edge = true;
        if (edge) seeds.push_back({x, y});
      }
    const int32_t *d = reinterpret_cast<const int32_t *>(table.m->data);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int best = 1 << 30;
        for (auto [sx, sy] : seeds) best = std::min(best, std::abs(sx - x) + std::abs(sy - y));
        // A boundary pixel is its own seed, so it gets 0. Region pixels further in are negative
        // and pixels outside are positive.
        ASSERT_EQ(d[y * w + x], in(x, y) ? -best : best) << trial << ": " << x << "," << y;
      }
  }
  // One pixel in the middle of a 5 x 5 mask: 0, then 1, 2, and 4 in the corners.
  Raw one(5, 5), t(5, 5, 1, 32);
  one.m->rows[2][2] = 255;
  ASSERT_EQ(qfvideomskd_CalcSignedDistance(one.m, t.m, 255), 0);
  // Cells are found as y * 5 + x: 12 is (2, 2), 7 is (2, 1), 6 is (1, 1) and 0 is the corner, 2 +
  // 2 steps away.
  const int32_t *d = reinterpret_cast<const int32_t *>(t.m->data);
  EXPECT_EQ(d[12], 0);
  EXPECT_EQ(d[7], 1);
  EXPECT_EQ(d[6], 2);
  EXPECT_EQ(d[0], 4);
  // No pixel of the value: 2^30 everywhere.
  ASSERT_EQ(qfvideomskd_CalcSignedDistance(one.m, t.m, 9), 0);
  EXPECT_EQ(d[12], 1 << 30);
  EXPECT_EQ(qfvideomskd_CalcSignedDistance(nullptr, t.m, 9), -4);
}

TEST(MaskGeometry, BoxesCentresAndSpread) {
  Raw m(20, 10);
  QXRRect r;
  ASSERT_EQ(qfvideomskd_Get_BoundRect(m.m, &r), 0);
  // With nothing set, left 19 exceeds right 0 and top 9 exceeds bottom 0, which is how a caller
  // can tell an empty box.
  EXPECT_EQ(r.left, 19);
  EXPECT_EQ(r.top, 9);
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(r.bottom, 0);
  int32_t cx = 0, cy = 0;
  ASSERT_EQ(qfvideomskd_GetMaskCenter(m.m, 255, &cx, &cy), 0);
  EXPECT_EQ(cx, -1);
  EXPECT_EQ(cy, -1);
  // One pixel at the top-left corner counts.
  m.m->rows[0][0] = 255;
  ASSERT_EQ(qfvideomskd_Get_BoundRect(m.m, &r), 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  ASSERT_EQ(qfvideomskd_GetMaskCenter(m.m, 255, &cx, &cy), 0);
  EXPECT_EQ(cx, 0);
  // The corner pixel is cleared again, or it would stretch the box and pull the centroid of the
  // block tested next.
  m.m->rows[0][0] = 0;
  // A 3 x 3 block: eight boundary pixels at distances 1 and sqrt 2 (LSQRT 1 each) over 9: 0.
  for (int y = 4; y < 7; ++y)
    for (int x = 10; x < 13; ++x) m.m->rows[y][x] = 255;
  ASSERT_EQ(qfvideomskd_Get_BoundRect(m.m, &r), 0);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 6);
  QXRPoint c;
  // Both start at -5 so that a radius of 0 proves the call wrote it.
  int32_t radius = -5, scale = -5;
  ASSERT_EQ(qfvideomskd_CalcuCentrRadius(m.m, &c, &radius, 255), 0);
  EXPECT_EQ(c.x, 11);
  EXPECT_EQ(c.y, 5);
  EXPECT_EQ(radius, 0);
  ASSERT_EQ(qfvideomskd_CalcuCentrScale(m.m, &c, &scale, 255), 0);
  // Four pixels lie at squared distance 1 and four at 2, and the centre adds 0. The mean 12 / 9 is
  // cut to 1 before the root is taken.
  EXPECT_EQ(scale, static_cast<int32_t>(LSQRT((4 * 1 + 4 * 2) / 9)));
  // A 7 x 7 block: 24 boundary pixels over 49.
  Raw b(20, 20);
  for (int y = 5; y < 12; ++y)
    for (int x = 5; x < 12; ++x) b.m->rows[y][x] = 9;
  ASSERT_EQ(qfvideomskd_CalcuCentrRadius(b.m, &c, &radius, 9), 0);
  int64_t sum = 0;
  for (int y = 5; y < 12; ++y)
    for (int x = 5; x < 12; ++x)
      if (y == 5 || y == 11 || x == 5 || x == 11) sum += LSQRT((x - 8) * (x - 8) + (y - 8) * (y - 8));
  // The divisor is the 49 pixels of the whole block, not the 24 that were summed.
  EXPECT_EQ(radius, sum / 49);
  // No pixel has the value 3, so the radius must keep its 77 while the centre is still set to -1.
  radius = 77;
  ASSERT_EQ(qfvideomskd_CalcuCentrRadius(b.m, &c, &radius, 3), 0);
  EXPECT_EQ(radius, 77);
  EXPECT_EQ(c.x, -1);
}

TEST(MaskGeometry, ShiftScaleAndResize) {
  Raw m(12, 8);
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 8; ++y) m.m->rows[y][x] = static_cast<uint8_t>(10 * x + y);
  Raw copy(12, 8);
  MMemCpy(copy.m->data, m.m->data, static_cast<size_t>(m.m->size));
  ASSERT_EQ(qfvideomskd_TranslateMsk(nullptr, m.m, 2, -1), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      // Output pixel (x, y) comes from (x - 2, y + 1). For this shift sx stays below 12 and sy
      // above 0, so the two tests on the next line cover what falls outside.
      const int sx = x - 2, sy = y + 1;
      ASSERT_EQ(m.m->rows[y][x], sx >= 0 && sy < 8 ? copy.m->rows[sy][sx] : 0);
    }
  // Scale 2 about (6, 4): output columns 4 and 5 both take source column 5.
  MMemCpy(m.m->data, copy.m->data, static_cast<size_t>(m.m->size));
  const QXRPoint centre{6, 4};
  ASSERT_EQ(qfvideomskd_TranformMsk(nullptr, m.m, &centre, 0, 0, 2.0f), 0);
  // An output position maps back through centre + (position - centre) / 2 and the fraction is
  // dropped: column 5 gives 5.5, hence 5.
  EXPECT_EQ(m.m->rows[4][4], copy.m->rows[4][5]);
  EXPECT_EQ(m.m->rows[4][5], copy.m->rows[4][5]);
  EXPECT_EQ(m.m->rows[3][6], copy.m->rows[3][6]);
  // Rows 3 and 2 map back to 3.5 and 3, so both read source row 3.
  EXPECT_EQ(m.m->rows[2][6], copy.m->rows[3][6]);
  EXPECT_EQ(qfvideomskd_TranformMsk(nullptr, m.m, &centre, 0, 0, 0.0f), -3);
  // 2 x 2 into 3 x 3 with fill 7.
  Raw s(2, 2, 1, 8, 1), d(3, 3);
  ASSERT_EQ(qfvideomskd_MakeSameSize(d.m, s.m, 7), 0);
  EXPECT_EQ(d.m->rows[0][0], 1);
  EXPECT_EQ(d.m->rows[0][2], 7);
  EXPECT_EQ(d.m->rows[2][0], 7);
  Raw s3(2, 2, 3);
  EXPECT_EQ(qfvideomskd_MakeSameSize(d.m, s3.m, 7), -3);
  Raw same(3, 3, 1, 8, 4);
  EXPECT_EQ(qfvideomskd_MakeSameSize(d.m, same.m, 7), 0);
  EXPECT_EQ(d.m->rows[2][2], 4);
  // Only the shift draws on this small pool; the mask came from the null one. The -1 therefore
  // reports the shift's own allocation.
  qxr_test::Pool tiny(64);
  EXPECT_EQ(qfvideomskd_TranslateMsk(tiny.pool, m.m, 1, 1), -1);
}

TEST(LocalStatistics, GradientAndDeviations) {
  // The table has four 32-bit cells a pixel, one for each neighbour direction.
  Raw img(6, 5, 3, 8, 50), tab(6, 5, 4, 32);
  img.m->rows[2][3 * 3 + 1] = 51;  // pixel (3, 2) differs by 1 in one channel
  ASSERT_EQ(qfvideomskd_Get_Gradient(img.m, tab.m), 0);
  const int32_t *g = reinterpret_cast<const int32_t *>(tab.m->data);
  // The squared difference is 1, so the weight is 2040 / 2. The equal pair below gives 2040 / 1.
  EXPECT_EQ(g[(2 * 6 + 2) * 4 + 3], 1020);  // (2, 2) towards its right neighbour (3, 2)
  EXPECT_EQ(g[(2 * 6 + 1) * 4 + 3], 2040);
  EXPECT_EQ(g[(3 * 6 + 3) * 4 + 1], 1020);  // (3, 3) towards the pixel above
  // Every weight of a random image against the rule; cells outside rows 1.. and columns 1..w-2
  // keep what they held.
  {
    Raw r(11, 8, 3), t(11, 8, 4, 32);
    std::mt19937 gen(9);
    // Values stay below 24, so the squared sum is at most 3 * 23 * 23 = 1587 and the weight is at
    // least 1. Over the full byte range many weights would be cut to 0 and prove little.
    for (int k = 0; k < r.m->size; ++k) r.m->data[k] = static_cast<uint8_t>(gen() % 24);
    auto *cell = reinterpret_cast<int32_t *>(t.m->data);
    // A weight is never negative here, so -7 marks a cell that was not written.
    for (int k = 0; k < 11 * 8 * 4; ++k) cell[k] = -7;
    ASSERT_EQ(qfvideomskd_Get_Gradient(r.m, t.m), 0);
    // Offsets are (dx, dy) in the order of a pixel's four cells.
    const int off[4][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 11; ++x)
        for (int k = 0; k < 4; ++k) {
          int32_t want = -7;
          // Row 0 has nothing above it and the outer columns lack a side neighbour. The last row
          // does count, since no offset points down.
          if (y >= 1 && x >= 1 && x <= 9) {
            unsigned d = 0;
            for (int c = 0; c < 3; ++c) {
              const int e = r.m->rows[y][3 * x + c] - r.m->rows[y + off[k][1]][3 * (x + off[k][0]) + c];
              d += static_cast<unsigned>(e * e);
            }
            want = static_cast<int32_t>(2040u / (d + 1));
          }
          ASSERT_EQ(cell[(y * 11 + x) * 4 + k], want) << x << "," << y << " " << k;
        }
  }
  // Deviations against a transcription, r = 1.
  Raw a(9, 7, 3), b(9, 7, 3), v(9, 7, 3, 32), lv(9, 7, 3, 32), mask(9, 7);
  std::mt19937 rng(4);
  for (int k = 0; k < a.m->size; ++k) a.m->data[k] = static_cast<uint8_t>(rng()), b.m->data[k] = static_cast<uint8_t>(rng());
  // 254 and 255 sit on either side of the mask's threshold.
  for (int k = 0; k < mask.m->size; ++k) mask.m->data[k] = rng() % 2 ? 255 : 254;
  ASSERT_EQ(qfvideomskd_Get_variance(a.m, b.m, v.m, 1), 0);
  ASSERT_EQ(qfvideomskd_Get_local_variance(a.m, b.m, mask.m, lv.m, 1), 0);
  const int32_t *vv = reinterpret_cast<const int32_t *>(v.m->data), *ll = reinterpret_cast<const int32_t *>(lv.m->data);
  // Only pixels whose whole 3 x 3 window lies inside the image are compared.
  for (int y = 1; y < 6; ++y)
    for (int x = 1; x < 8; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        // The window moves over a while b stays at the centre pixel.
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) s += std::abs(a.m->rows[y + j][3 * (x + i) + c] - b.m->rows[y][3 * x + c]);
        // The division is a multiplication by 65536 / 9 = 7281 and a shift, which can fall below
        // the true quotient: a sum of 9 gives 65529 >> 16 = 0, not 1. A plain s / 9 would not
        // match.
        ASSERT_EQ(vv[(y * 9 + x) * 3 + c], (s * (65536 / 9)) >> 16);
        ASSERT_EQ(ll[(y * 9 + x) * 3 + c], mask.m->rows[y][x] == 255 ? s : 0);
      }
  EXPECT_EQ(qfvideomskd_Get_variance(nullptr, b.m, v.m, 1), -3);
}

}  // namespace
