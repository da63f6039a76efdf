// Mask drawing, seed fills, convex and hole fills, morphology and edge softening.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qbv_draw.h"
#include "qbv_test_util.h"

namespace {

struct Plane {
  int w, h, pitch;
  std::vector<uint8_t> px;
  Plane(int w_, int h_, uint8_t v = 0) : w(w_), h(h_), pitch((w_ + 3) & ~3), px(static_cast<size_t>(pitch) * h_, v) {}
  uint8_t &at(int x, int y) { return px[static_cast<size_t>(y) * pitch + x]; }
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * pitch + x]; }
  QBVMask mask() { return QBVMask{px.data(), pitch, w, h}; }
  std::set<std::pair<int, int>> Set(uint8_t v) const {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y) == v) s.insert({x, y});
    return s;
  }
};

// Reference 4-connected flood fill: pixels reachable from the seed through pixels whose source
// matches and whose destination differs from the fill value.
Plane ReferenceFill(const Plane &src, Plane dst, int sx, int sy, QBVFun pred, int ref, uint8_t fill, int *count) {
  auto fillable = [&](int x, int y) {
    const int v = src.at(x, y);
    return (pred ? pred(v, ref) != 0 : v == ref) && dst.at(x, y) != fill;
  };
  *count = 0;
  if (!fillable(sx, sy)) return dst;
  std::vector<std::pair<int, int>> stack = {{sx, sy}};
  dst.at(sx, sy) = fill;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    ++*count;
    const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (auto &n : nb)
      if (n[0] >= 0 && n[1] >= 0 && n[0] < src.w && n[1] < src.h && fillable(n[0], n[1])) {
        dst.at(n[0], n[1]) = fill;
        stack.push_back({n[0], n[1]});
      }
  }
  return dst;
}

int32_t BelowHere(int32_t a, int32_t b) { return a < b; }

TEST(QbvFill, SeedFillsEqualAReferenceFloodFill) {
  TestPool pool(8 << 20);
  std::mt19937 rng(11);
  struct Case {
    int w, h, density;  // percent of pixels that match
    bool same;          // source and destination are one mask
  };
  const Case cases[] = {{17, 13, 55, false}, {64, 48, 60, true}, {200, 150, 70, false}, {31, 90, 45, true},
                        {300, 7, 80, false}, {1, 50, 90, false}};
  for (const Case &c : cases)
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " trial " + std::to_string(trial));
      Plane src(c.w, c.h);
      for (auto &v : src.px) v = static_cast<uint8_t>(rng() % 100 < static_cast<unsigned>(c.density) ? rng() % 100 : 100 + rng() % 156);
      Plane dst(c.w, c.h);
      for (auto &v : dst.px) v = rng() % 20 == 0 ? 200 : 0;  // a few pixels already hold the fill value
      const int sx = static_cast<int>(rng() % c.w), sy = static_cast<int>(rng() % c.h);
      int ref_count = 0;
      const Plane expect = c.same ? ReferenceFill(src, src, sx, sy, qbvfunIsLess, 100, 200, &ref_count)
                                  : ReferenceFill(src, dst, sx, sy, qbvfunIsLess, 100, 200, &ref_count);
      // Scanline fill.
      Plane s1 = src, d1 = dst;
      QBVMask sm = s1.mask(), dm = d1.mask();
      QBVRect ext{};
      const int n1 = qbvMaskFillBySeed(pool, &sm, c.same ? &sm : &dm, &ext, sx, sy, qbvfunIsLess, 100, nullptr, 200);
      EXPECT_EQ(c.same ? s1.px : d1.px, expect.px);
      EXPECT_EQ(n1, ref_count > 0 ? ref_count - 1 : 0);
      if (ref_count > 0) {
        EXPECT_LE(ext.left, sx);
        EXPECT_GT(ext.right, sx);
      }
      // The same rule through a predicate of the caller's own (the general path).
      Plane s3 = src, d3 = dst;
      QBVMask sm3 = s3.mask(), dm3 = d3.mask();
      const int n3 = qbvMaskFillBySeed(pool, &sm3, c.same ? &sm3 : &dm3, nullptr, sx, sy, BelowHere, 100, nullptr, 200);
      EXPECT_EQ(c.same ? s3.px : d3.px, expect.px);
      EXPECT_EQ(n3, n1);
      // Pixel-stack fill.
      Plane s2 = src, d2 = dst;
      QBVMask sm2 = s2.mask(), dm2 = d2.mask();
      const int n2 =
          qbvMaskFillBySeedEx(pool, &sm2, c.same ? &sm2 : &dm2, nullptr, nullptr, sx, sy, qbvfunIsLess, 100, nullptr, 200);
      EXPECT_EQ(c.same ? s2.px : d2.px, expect.px);
      EXPECT_EQ(n2, ref_count);
      EXPECT_TRUE(pool.Empty());
    }
}

TEST(QbvFill, SeedFillOnTheLipModelFillsTheMouthOpening) {
  // A real mask: a mouth drawn as lips of 255 around a closed opening of 0.
  Plane lips(120, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) {
      const double ex = (x - 60) / 55.0, ey = (y - 30) / 25.0, ix = (x - 60) / 40.0, iy = (y - 30) / 6.0;
      if (ex * ex + ey * ey < 1 && !(ix * ix + iy * iy < 1)) lips.at(x, y) = 255;
    }
  TestPool pool;
  int ref_count = 0;
  const Plane expect = ReferenceFill(lips, lips, 60, 30, qbvfunIsLess, 128, 255, &ref_count);
  Plane got = lips;
  QBVMask m = got.mask();
  EXPECT_EQ(qbvMaskFillBySeed(pool, &m, &m, nullptr, 60, 30, qbvfunIsLess, 128, nullptr, 255), ref_count - 1);
  EXPECT_EQ(got.px, expect.px);
  EXPECT_EQ(got.at(0, 0), 0);  // the outside is not reached
  EXPECT_GT(ref_count, 400);
}

TEST(QbvFill, EdgeCasesAndFailures) {
  TestPool pool;
  Plane a(5, 5);
  QBVMask m = a.mask();
  // All-zero 5 x 5 from the centre: 25 pixels, 24 counted.
  Plane d(5, 5);
  QBVMask dm = d.mask();
  EXPECT_EQ(qbvMaskFillBySeed(pool, &m, &dm, nullptr, 2, 2, nullptr, 0, nullptr, 1), 24);
  EXPECT_EQ(d.Set(1).size(), 25u);
  // Seed outside or not matching.
  EXPECT_EQ(qbvMaskFillBySeed(pool, &m, &dm, nullptr, 5, 0, nullptr, 0, nullptr, 2), 0);
  EXPECT_EQ(qbvMaskFillBySeed(pool, &m, &dm, nullptr, 0, 0, nullptr, 9, nullptr, 2), 0);
  // A seed in a one-row band fills the whole band.
  Plane band(9, 3, 50);
  for (int x = 0; x < 9; ++x) band.at(x, 1) = 0;
  QBVMask bm = band.mask();
  EXPECT_EQ(qbvMaskFillBySeed(pool, &bm, &bm, nullptr, 4, 1, nullptr, 0, nullptr, 7), 8);
  // A limit mask of zeros stops the pixel fill at once.
  Plane limit(5, 5, 0), d2(5, 5);
  QBVMask lm = limit.mask(), dm2 = d2.mask();
  EXPECT_EQ(qbvMaskFillBySeedEx(pool, &m, &dm2, nullptr, &lm, 2, 2, nullptr, 0, nullptr, 1), 0);
  EXPECT_EQ(d2.Set(0).size(), 25u);
  // No memory for the stacks: an error, not "nothing filled".
  TestPool tiny(256);
  std::vector<void *> hog;
  while (void *b = MMemAlloc(tiny, 16)) hog.push_back(b);
  Plane big(64, 64), bd(64, 64);
  QBVMask bgm = big.mask(), bdm = bd.mask();
  EXPECT_EQ(qbvMaskFillBySeed(tiny, &bgm, &bdm, nullptr, 3, 3, nullptr, 0, nullptr, 1), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(qbvMaskFillBySeedEx(tiny, &bgm, &bdm, nullptr, nullptr, 3, 3, nullptr, 0, nullptr, 1), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(qbvFillHollowInGray(tiny, big.px.data(), big.pitch, 64, 64, qbvfunIsLess, 128, 255), QBV_ERR_NO_MEMORY);
  for (void *b : hog) MMemFree(tiny, b);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvFill, HoleFillConvexAndPlainFill) {
  TestPool pool;
  // A ring of 255 around a hole: the hole fills, the outside stays.
  Plane ring(12, 12);
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 10; ++x)
      if (x == 2 || x == 9 || y == 2 || y == 9) ring.at(x, y) = 255;
  ASSERT_EQ(qbvFillHollowInGray(pool, ring.px.data(), ring.pitch, 12, 12, qbvfunIsLess, 128, 255), 0);
  EXPECT_EQ(ring.at(5, 5), 255);
  EXPECT_EQ(ring.at(0, 0), 0);
  EXPECT_EQ(ring.at(11, 6), 0);
  // The staircase hull of four points: the four joining lines, inside not filled.
  Plane c(11, 10);
  for (auto p : {std::pair{5, 1}, {1, 4}, {9, 4}, {5, 8}}) c.at(p.first, p.second) = 255;
  QBVMask cm = c.mask();
  qbvMaskConvex(&cm, qbvfunIsMore, 80, nullptr, 255);
  EXPECT_EQ(c.at(3, 2), 255);  // on (5,1)-(1,4)
  EXPECT_EQ(c.at(7, 2), 255);  // on (5,1)-(9,4)
  EXPECT_EQ(c.at(3, 6), 255);  // on (1,4)-(5,8)
  EXPECT_EQ(c.at(5, 4), 0);
  // A single row of matching pixels changes nothing.
  Plane row(6, 3);
  for (int x = 1; x < 5; ++x) row.at(x, 1) = 255;
  const Plane before = row;
  QBVMask rm = row.mask();
  qbvMaskConvex(&rm, qbvfunIsMore, 80, nullptr, 7);
  EXPECT_EQ(row.px, before.px);
  EXPECT_EQ(qbvMaskFill(&rm, nullptr, qbvfunIsMore, 80, nullptr, 9), 4);
  EXPECT_EQ(row.at(2, 1), 9);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvDraw, LinesPointsAndRectangles) {
  struct LineCase {
    QBVPoint a, b;
    std::set<std::pair<int, int>> pixels;
  };
  const LineCase thin[] = {{{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
                           {{0, 0}, {0, 3}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}}};
  for (const auto &c : thin) {
    Plane p(8, 8);
    qbvDrawLineInGray(p.px.data(), p.pitch, 8, 8, c.a, c.b, 255, 0);
    std::set<std::pair<int, int>> want = c.pixels;
    EXPECT_EQ(p.Set(255), want);
  }
  Plane f(8, 4);
  qbvDrawFloatLineInGray(f.px.data(), f.pitch, 8, 4, QBVPoint{2, 2}, QBVPoint{14, 2}, 4, 255);
  EXPECT_EQ(f.Set(255), (std::set<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
  // Endpoints outside the plane draw only what lies inside.
  Plane clip(6, 6);
  qbvDrawLineInGray(clip.px.data(), clip.pitch, 6, 6, QBVPoint{-4, 2}, QBVPoint{20, 2}, 255, 0);
  EXPECT_EQ(clip.Set(255).size(), 6u);
  // Image lines: an endpoint at x = width is refused.
  Plane g(4, 3);
  QBVImage img{QBV_IMG_GRAY, 4, 3, {g.px.data(), nullptr, nullptr, nullptr}, {g.pitch, 0, 0, 0}};
  EXPECT_EQ(qbvDrawLineInImage(&img, QBVPoint{0, 0}, QBVPoint{4, 1}, 0xFFFFFF, 0), QBV_ERR_POINTS);
  EXPECT_TRUE(g.Set(255).empty());
  EXPECT_EQ(qbvDrawLineInImage(&img, QBVPoint{0, 0}, QBVPoint{3, 1}, 0xFFFFFF, 0), 0);
  EXPECT_EQ(g.Set(255), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 1}}));
  // Discs: radius 1 the centre, radius 2 the 3 x 3 block.
  Plane d(7, 7);
  QBVImage dimg{QBV_IMG_GRAY, 7, 7, {d.px.data(), nullptr, nullptr, nullptr}, {d.pitch, 0, 0, 0}};
  qbvDrawPointInImage(&dimg, QBVPoint{3, 3}, 0xFFFFFF, 1);
  EXPECT_EQ(d.Set(255).size(), 1u);
  qbvDrawPointInImage(&dimg, QBVPoint{3, 3}, 0xFFFFFF, 2);
  EXPECT_EQ(d.Set(255).size(), 9u);
  // Rectangle border with t = 0.
  Plane r(8, 7);
  QBVImage rimg{QBV_IMG_GRAY, 8, 7, {r.px.data(), nullptr, nullptr, nullptr}, {r.pitch, 0, 0, 0}};
  const QBVRect rect{2, 2, 6, 5};
  qbvDrawRectInImage(&rimg, &rect, 0xFFFFFF, 0);
  std::set<std::pair<int, int>> want;
  for (int x = 2; x < 6; ++x) want.insert({x, 2}), want.insert({x, 4});
  for (int y = 2; y < 5; ++y) want.insert({2, y}), want.insert({5, y});
  EXPECT_EQ(r.Set(255), want);
}

// Reference grey morphology over the clipped square window.
Plane RefMorph(const Plane &p, int r, bool max) {
  Plane out = p;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      int v = max ? 0 : 255;
      for (int j = std::max(y - r, 0); j <= std::min(y + r, p.h - 1); ++j)
        for (int i = std::max(x - r, 0); i <= std::min(x + r, p.w - 1); ++i)
          v = max ? std::max<int>(v, p.at(i, j)) : std::min<int>(v, p.at(i, j));
      out.at(x, y) = static_cast<uint8_t>(v);
    }
  return out;
}

TEST(QbvMorphology, DilationAndErosionEqualTheWindowExtremes) {
  TestPool pool;
  std::mt19937 rng(5);
  for (auto [w, h, r] : {std::tuple{20, 15, 1}, {33, 21, 3}, {7, 5, 3}, {40, 40, 2}, {9, 30, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " r " + std::to_string(r));
    Plane p(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<uint8_t>(rng() % 256);
    for (bool max : {true, false}) {
      Plane got = p;
      const Plane want = RefMorph(p, r, max);
      ASSERT_EQ(max ? qbvDilate_Gray(pool, got.px.data(), got.pitch, w, h, r)
                    : qbvErose_Gray(pool, got.px.data(), got.pitch, w, h, r),
                0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
    }
    Plane dst(w, h);
    QBVMask sm = p.mask(), dm = dst.mask();
    ASSERT_EQ(qbvMaskDilate(pool, &sm, &dm, r), 0);
    EXPECT_EQ(dst.at(w / 2, h / 2), RefMorph(p, r, true).at(w / 2, h / 2));
  }
  // A view into a wider plane: the bytes right of it are not touched.
  for (int r : {1, 3}) {
    std::vector<uint8_t> wide(40 * 12, 77);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) wide[y * 40 + x] = static_cast<uint8_t>(rng() % 256);
    ASSERT_EQ(qbvErose_Gray(pool, wide.data(), 40, 20, 12, r), 0);
    ASSERT_EQ(qbvDilate_Gray(pool, wide.data(), 40, 20, 12, r), 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 20; x < 40; ++x) ASSERT_EQ(wide[y * 40 + x], 77) << r;
  }
  // A single 200 dilated by 1 gives a 3 x 3 block, clipped at the border.
  Plane one(5, 5);
  one.at(0, 2) = 200;
  ASSERT_EQ(qbvDilate_Gray(pool, one.px.data(), one.pitch, 5, 5, 1), 0);
  EXPECT_EQ(one.Set(200).size(), 6u);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvSmoothEdge, RampsAtRunEnds) {
  TestPool pool;
  struct Case {
    std::vector<uint8_t> in, out;
  };
  const Case rows[] = {{{0, 255, 255, 255, 255, 0, 0}, {0, 85, 170, 170, 85, 0, 0}},
                       {{0, 255, 255, 255, 255, 255}, {0, 85, 170, 255, 255, 255}}};
  for (const auto &c : rows) {
    // One row, tall enough that the column pass has nothing to ramp: the row is repeated over
    // 9 rows and only the middle one is checked.
    const int w = static_cast<int>(c.in.size());
    Plane p(w, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < w; ++x) p.at(x, y) = c.in[x];
    ASSERT_EQ(qbvSmoothEdge_U8(pool, p.px.data(), p.pitch, w, 9, 85, 2), 0);
    for (int x = 0; x < w; ++x) EXPECT_EQ(p.at(x, 4), c.out[x]) << x;
  }
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
