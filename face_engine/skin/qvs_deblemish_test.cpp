// Blemish removal and its blob tools: the keep and erase rules, the geometry and fills against
// direct computations, the ring template; on an enlarged real portrait with six painted dark discs
// each disc comes back to its surroundings while eyes, brows and mouth stay byte-identical; small
// faces are left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qvs_deblemish.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

TEST(QvsBlob, FiltersKeepAndEraseByShape) {
  const int w = 64, h = 64;
  std::vector<uint8_t> map(w * h, 255);
  std::vector<BlobPoint> list(w * h);
  auto put = [&](int x0, int y0, int bw, int bh, uint8_t v) {
    for (int y = y0; y < y0 + bh; ++y)
      for (int x = x0; x < x0 + bw; ++x) map[y * w + x] = v;
  };
  // Score filter: 1- and 2-pixel blobs and boxes over 9 go; a compact 3 x 3 stays.
  put(2, 2, 1, 1, 0), put(6, 2, 2, 1, 0), put(12, 2, 3, 3, 0), put(20, 2, 10, 2, 0), put(2, 20, 4, 4, 0);
  VS31FilterBlob(map.data(), w, w, h, list.data(), w * h, 0, 90, 100, 50, 1);
  EXPECT_EQ(map[2 * w + 2], 255);
  EXPECT_EQ(map[2 * w + 6], 255);
  EXPECT_EQ(map[3 * w + 13], 90);
  EXPECT_EQ(map[2 * w + 20], 255);
  EXPECT_EQ(map[21 * w + 3], 90);
  // Score: a 3 x 3 square scores 50 (65503 + 65536) >= 50 x 65536; a sparse diagonal of 3 in a
  // 3 x 3 box would not be one blob, so a thin L: 50 x 65503 + 5 x 3276800 / 9 < 50 x 65536? no.
  const int64_t square = 50LL * VS31G_ATAN[20] + 9LL * 3276800 / 9;
  EXPECT_GE(square, 50LL * 65536);
  // Line filter: a 40-pixel line stays, a 6 x 6 square away from the centre goes.
  std::fill(map.begin(), map.end(), 255);
  put(2, 60, 40, 1, 2), put(2, 2, 6, 6, 2);
  VS31FilterBlob8Con(map.data(), w, w, h, list.data(), w * h, 2, 1, 30, 50, 1);
  EXPECT_EQ(map[60 * w + 10], 1);
  EXPECT_EQ(map[4 * w + 4], 255);
  EXPECT_GT(40LL * VS31G_ATAN[20] + 36LL * 3932160 / 36, 50LL * 65536);
  // Connect-to-mask: a blob more than half over excluded pixels goes.
  std::fill(map.begin(), map.end(), 255);
  std::vector<uint8_t> other(w * h, 255);
  put(10, 10, 4, 4, 90), put(30, 30, 4, 4, 90);
  for (int y = 10; y < 14; ++y)
    for (int x = 10; x < 13; ++x) other[y * w + x] = 0;  // 12 of 16
  for (int y = 30; y < 32; ++y)
    for (int x = 30; x < 34; ++x) other[y * w + x] = 0;  // 8 of 16: kept
  VS31FilterConnect2Mask(map.data(), w, w, h, other.data(), w, list.data(), w * h, 0, 90, 100, 50);
  EXPECT_EQ(map[11 * w + 11], 255);
  EXPECT_EQ(map[31 * w + 31], 100);
}

TEST(QvsBlob, ExtractionDilationGeometryAndTemplate) {
  Pool pool(1 << 20);
  const int w = 16, h = 12;
  std::vector<uint8_t> map(w * h, 255);
  for (int x = 3; x < 8; ++x) map[5 * w + x] = 7;
  map[6 * w + 5] = 7;
  std::vector<BlobPoint> list(64);
  BlobBox box;
  EXPECT_EQ(VS31ExtractBlob_4Con(map.data(), w, w, h, list.data(), 64, 7, 9, &box, 5, 5), 6);
  EXPECT_EQ(box.minX, -2);
  EXPECT_EQ(box.maxX, 2);
  EXPECT_EQ(box.minY, 0);
  EXPECT_EQ(box.maxY, 1);
  EXPECT_EQ(map[5 * w + 3], 9);
  // Dilation: a 3 x 3 kernel grows one pixel; a 7 x 7 kernel gives all 255.
  std::vector<uint8_t> d(w * h, 255);
  d[5 * w + 5] = 2;
  ASSERT_EQ(VS31Dilate(pool.get(), d.data(), w, w, h, 3, 3, 2), 0);
  int n = 0;
  for (uint8_t v : d) n += v == 2;
  EXPECT_EQ(n, 9);
  ASSERT_EQ(VS31Dilate(pool.get(), d.data(), w, w, h, 7, 7, 2), 0);
  EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](uint8_t v) { return v == 255; }));
  // Keep-others dilation: another label blocks the growth and stays.
  std::fill(d.begin(), d.end(), 255);
  d[5 * w + 5] = 100, d[5 * w + 6] = 0;
  ASSERT_EQ(VS31Dilate_KeepOthers(pool.get(), d.data(), w, w, h, 3, 3, 100), 0);
  EXPECT_EQ(d[5 * w + 6], 0);
  EXPECT_EQ(d[4 * w + 6], 100);
  EXPECT_EQ(d[6 * w + 4], 100);
  // Perpendicular points.
  int32_t p[2], q[2];
  VS31vPerpendPoint(0, 0, 10, 0, p, q, 8);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], -4);
  EXPECT_EQ(q[0], 5);
  EXPECT_EQ(q[1], 4);
  VS31vPerpendPoint(0, 0, 0, 10, p, q, 8);
  EXPECT_EQ(p[0], -4);
  EXPECT_EQ(p[1], 5);
  VS31vPerpendPoint(0, 0, 10, 10, p, q, 8);
  // On the bisector x + y = 10, at distance 4 from (5, 5).
  EXPECT_EQ(p[0] + p[1], 10);
  EXPECT_NEAR(std::hypot(p[0] - 5, p[1] - 5), 4, 1.0);
  EXPECT_NEAR(std::hypot(q[0] - 5, q[1] - 5), 4, 1.0);
  EXPECT_NE(p[0], q[0]);
  // Ellipse fill against the analytic ellipse (axes 20 and 12 about (32, 32)).
  const int W = 64;
  std::vector<uint8_t> e(W * W, 255);
  const int32_t pts[8] = {12, 32, 32, 26, 52, 32, 32, 38};
  VS31vFillEllipse(e.data(), W, W, W, pts, 0);
  int wrong = 0, inside = 0;
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      const double v = std::pow((x - 32) / 20.0, 2) + std::pow((y - 32) / 6.0, 2);
      if (std::abs(v - 1) < 0.25) continue;  // the rim
      inside += v < 1;
      wrong += (v < 1) != (e[y * W + x] == 0);
    }
  EXPECT_GT(inside, 250);
  EXPECT_EQ(wrong, 0);
  // The same ellipse standing (major axis p1-p3), off the centre.
  std::fill(e.begin(), e.end(), 255);
  const int32_t tall[8] = {24, 30, 30, 10, 36, 30, 30, 50};
  VS31vFillEllipse(e.data(), W, W, W, tall, 0);
  wrong = inside = 0;
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      const double v = std::pow((x - 30) / 6.0, 2) + std::pow((y - 30) / 20.0, 2);
      if (std::abs(v - 1) < 0.25) continue;
      inside += v < 1;
      wrong += (v < 1) != (e[y * W + x] == 0);
    }
  EXPECT_GT(inside, 250);
  EXPECT_EQ(wrong, 0);
  // Three collinear points fill only their line.
  std::fill(e.begin(), e.end(), 255);
  const int32_t line[6] = {2, 2, 10, 2, 20, 2};
  VS31vFillMultiPolygon(e.data(), W, W, W, line, 3, 0);
  n = 0;
  for (uint8_t v : e) n += v == 0;
  EXPECT_EQ(n, 19);
  // Nearest resize with mode 1 leaves the target.
  std::vector<uint8_t> small = {1, 2, 3, 4}, big(16, 9);
  VS31Resize(small.data(), 2, 2, 2, big.data(), 4, 4, 4, 1);
  EXPECT_EQ(big[0], 9);
  VS31Resize(small.data(), 2, 2, 2, big.data(), 4, 4, 4, 0);
  EXPECT_EQ(big[0], 1);
  EXPECT_EQ(big[3], 2);
  EXPECT_EQ(big[15], 4);
  // Ring template: 0 at the centre, 11 on the first ring, 30 on the outer three; sizes past the
  // profiles' reach are refused.
  uint8_t t[21 * 21];
  ASSERT_TRUE(VS31FSpecial(t, 11, 11));
  EXPECT_EQ(t[5 * 11 + 5], 0);
  EXPECT_EQ(t[5 * 11 + 4], 11);
  EXPECT_EQ(t[3 * 11 + 5], 26);
  EXPECT_EQ(t[0], 30);
  EXPECT_EQ(t[5 * 11 + 10], 30);
  EXPECT_FALSE(VS31FSpecial(t, 21, 23));
  EXPECT_FALSE(VS31FSpecial(t, 21, 0));
  ASSERT_TRUE(VS31FSpecial(t, 21, 21));
  EXPECT_EQ(t[10], 43);
  EXPECT_TRUE(pool.AllFree());
}

struct Disc {
  int cx, cy, r;
};

double Mean(const std::vector<uint8_t> &yuyv, int w, int cx, int cy, int r0, int r1) {
  double s = 0;
  int n = 0;
  for (int y = cy - r1; y <= cy + r1; ++y)
    for (int x = cx - r1; x <= cx + r1; ++x) {
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 < r0 * r0 || d2 > r1 * r1) continue;
      s += yuyv[(y * w + x) * 2], ++n;
    }
  return s / std::max(n, 1);
}

TEST(QvsDeblemish, PaintedDiscsAreRepairedFeaturesStay) {
  // Enlarged three times: a face of about 280 px, analysed at full size.
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 3);
  ASSERT_GT(p.width, 0);
  // Five on the cheeks, between the outer eye corners and the mouth corners; one on the forehead
  // between and above the brows (the fringe covers the rest of it).
  auto mid = [&](int a, int b, double t) {
    return std::make_pair(static_cast<int>(p.x(a) + t * (p.x(b) - p.x(a))), static_cast<int>(p.y(a) + t * (p.y(b) - p.y(a))));
  };
  const auto c1 = mid(39, 75, 0.55), c2 = mid(39, 75, 0.7), c3 = mid(57, 81, 0.55);
  const int brow_y = (p.y(24) + p.y(29)) / 2, fx = (p.x(24) + p.x(29)) / 2;
  const std::vector<Disc> discs = {{c1.first - 9, c1.second, 6},       {c2.first - 33, c2.second, 3},
                                   {c3.first + 9, c3.second, 5},       {c3.first + 30, c3.second - 12, 3},
                                   {fx - 3, brow_y - 22, 4},           {c1.first - 30, c1.second - 12, 4}};
  // Dark discs with a soft (conical) edge, as a mole's: 80 levels darker at the centre.
  std::vector<uint8_t> painted = p.yuyv;
  for (const Disc &d : discs)
    for (int y = d.cy - d.r; y <= d.cy + d.r; ++y)
      for (int x = d.cx - d.r; x <= d.cx + d.r; ++x) {
        const double r = std::hypot(x - d.cx, y - d.cy);
        if (r > d.r) continue;
        uint8_t *px = &painted[(y * p.width + x) * 2];
        px[0] = static_cast<uint8_t>(std::max(0.0, px[0] - 80.0 * (1.0 - r / (d.r + 1))));
      }
  Pool pool(52428800);
  qvs_test::Setup st(pool.get(), p, painted);
  std::vector<uint8_t> out(painted.size(), 0);
  QVS_Image out_rec = qvs_test::YuyvRecord(p.width, p.height, out);
  ASSERT_EQ(QVS_Deblemish(st.h, &st.image, &out_rec, 0, 0), 0);
  int repaired = 0;
  for (const Disc &d : discs) {
    const double ring = Mean(p.yuyv, p.width, d.cx, d.cy, d.r + 3, d.r + 6);
    const double before = Mean(painted, p.width, d.cx, d.cy, 0, d.r), after = Mean(out, p.width, d.cx, d.cy, 0, d.r);
    std::printf("disc (%d, %d) r %d: %.1f -> %.1f, surroundings %.1f\n", d.cx, d.cy, d.r, before, after, ring);
    EXPECT_LT(std::abs(after - ring), 8.0) << d.cx << "," << d.cy;
    repaired += std::abs(after - ring) < 8.0;
  }
  EXPECT_EQ(repaired, 6);
  // Eyes, brows and mouth: the boxes of their points stay byte-identical.
  const int groups[5][2] = {{39, 50}, {51, 62}, {19, 28}, {29, 38}, {75, 94}};
  for (const auto &g : groups) {
    int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
    for (int i = g[0]; i <= g[1]; ++i)
      l = std::min(l, p.x(i)), r = std::max(r, p.x(i)), t = std::min(t, p.y(i)), b = std::max(b, p.y(i));
    size_t changed = 0;
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) changed += std::memcmp(&out[(y * p.width + x) * 2], &painted[(y * p.width + x) * 2], 2) != 0;
    EXPECT_EQ(changed, 0u) << g[0] << "-" << g[1];
  }
  qvs_test::WriteCrop("deblemish_before.png", painted, p.width, p.rect.left, p.rect.top, p.rect.right, p.rect.bottom);
  qvs_test::WriteCrop("deblemish_after.png", out, p.width, p.rect.left, p.rect.top, p.rect.right, p.rect.bottom);
}

TEST(QvsDeblemish, SmallFacesAndBadPointCountsChangeNothing) {
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 1);  // a face of about 93 x 104 px
  ASSERT_GT(p.width, 0);
  std::vector<uint8_t> pixels = p.yuyv;
  for (int y = 150; y < 156; ++y)
    for (int x = 200; x < 206; ++x) pixels[(y * p.width + x) * 2] = 40;
  const std::vector<uint8_t> original = pixels;
  Pool pool(52428800);
  {
    qvs_test::Setup st(pool.get(), p, pixels);
    ASSERT_EQ(QVS_Deblemish(st.h, &st.image, &st.image, 0, 0), 0);
    EXPECT_EQ(pixels, original);
  }
  qvs_test::Setup st4(pool.get(), p, pixels, 4);
  EXPECT_EQ(QVS_Deblemish(st4.h, &st4.image, &st4.image, 0, 0), -1302);
  EXPECT_EQ(pixels, original);
  EXPECT_EQ(QVS_Deblemish(nullptr, &st4.image, &st4.image, 0, 0), -101);
  EXPECT_EQ(QVS_Deblemish(st4.h, &st4.image, nullptr, 0, 0), -100);
}

}  // namespace
