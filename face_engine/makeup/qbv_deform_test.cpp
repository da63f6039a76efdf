// Control-point and three-point warps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qbv_deform.h"
#include "qbv_test_util.h"

namespace {

struct DeformPic {
  QBVImage img{};
  std::vector<uint8_t> px;
  DeformPic(uint32_t format, int w, int h, std::mt19937 &rng) {
    const int bpp = format == QBV_IMG_GRAY ? 1 : 3;
    img = QBVImage{format, w, h, {nullptr, nullptr, nullptr, nullptr}, {(w * bpp + 3) & ~3, 0, 0, 0}};
    px.resize(static_cast<size_t>(img.pitch[0]) * h);
    for (auto &v : px) v = static_cast<uint8_t>(rng() % 256);
    img.plane[0] = px.data();
  }
};

const uint8_t *PixelOf(const QBVImage &im, int x, int y) {
  const int bpp = im.format == QBV_IMG_GRAY ? 1 : 3;
  return im.plane[0] + static_cast<ptrdiff_t>(y) * im.pitch[0] + x * bpp;
}

TEST(QbvDeformation, LeastSquaresKeepsControlPixelsExactly) {
  TestPool pool(8 << 20);
  std::mt19937 rng(3);
  const QBVPoint p[6] = {{5, 6}, {40, 4}, {70, 10}, {10, 40}, {45, 45}, {72, 38}};
  const QBVPoint q[6] = {{8, 9}, {44, 2}, {80, 14}, {6, 46}, {50, 52}, {79, 40}};
  for (uint32_t format : {QBV_IMG_GRAY, QBV_IMG_BGR, QBV_IMG_RGB})
    for (int mode : {QBV_MLS_AFFINE, QBV_MLS_SIMILARITY, QBV_MLS_RIGID}) {
      SCOPED_TRACE("format " + std::to_string(format) + " mode " + std::to_string(mode));
      DeformPic src(format, 80, 50, rng);
      QBVImage out{};
      QBVPoint origin{};
      ASSERT_EQ(qbvDeformation(pool, &src.img, &out, &origin, p, q, 6, 0, mode), 0);
      const int bpp = format == QBV_IMG_GRAY ? 1 : 3;
      for (int i = 0; i < 6; ++i) {
        const uint8_t *s = PixelOf(src.img, p[i].x, p[i].y), *d = PixelOf(out, q[i].x - origin.x, q[i].y - origin.y);
        for (int c = 0; c < bpp; ++c) EXPECT_EQ(d[c], s[c]) << "point " << i;
      }
      // The output spans the targets with one spare pixel around the warped source.
      EXPECT_LE(origin.x, 5);
      EXPECT_LE(origin.y, 1);
      qbvImgRelease(pool, &out);
      EXPECT_TRUE(pool.Empty());
    }
}

TEST(QbvDeformation, IdentityWarpsReproduceTheSource) {
  TestPool pool(8 << 20);
  std::mt19937 rng(4);
  DeformPic src(QBV_IMG_GRAY, 40, 30, rng);
  const QBVPoint p[4] = {{3, 3}, {36, 4}, {35, 26}, {4, 25}};
  for (int mode : {QBV_MLS_AFFINE, QBV_WARP_TPS}) {
    SCOPED_TRACE(mode);
    QBVImage out{};
    QBVPoint origin{};
    ASSERT_EQ(qbvDeformation(pool, &src.img, &out, &origin, p, p, 4, 0, mode), 0);
    int checked = 0;
    for (int y = 2; y < 27; ++y)
      for (int x = 2; x < 37; ++x) {
        const int ox = x - origin.x, oy = y - origin.y;
        if (ox < 0 || oy < 0 || ox >= out.width || oy >= out.height) continue;
        // Sampling truncates; positions can come out a hair below the pixel.
        const int got = *PixelOf(out, ox, oy), want = *PixelOf(src.img, x, y);
        const int left = *PixelOf(src.img, x - 1, y), up = *PixelOf(src.img, x, y - 1);
        const int diag = *PixelOf(src.img, x - 1, y - 1);
        const int lo = std::min({want, left, up, diag}), hi = std::max({want, left, up, diag});
        EXPECT_GE(got, lo - 1);
        EXPECT_LE(got, hi);
        ++checked;
      }
    EXPECT_GT(checked, 600);
    qbvImgRelease(pool, &out);
  }
  // Mode 4 and above do nothing.
  QBVImage out{};
  QBVPoint origin{};
  EXPECT_EQ(qbvDeformation(pool, &src.img, &out, &origin, p, p, 4, 0, 4), 0);
  EXPECT_EQ(out.plane[0], nullptr);
  EXPECT_TRUE(pool.Empty());
}

// The spline on a grid of 4 x 4 cells against the spline at every pixel, on a smooth picture that
// falls to 0 at its border, as the gloss picture does (values up to 220, slopes up to 8 a pixel): equal at the cell corners (output columns and rows
// that are multiples of 4), within 1 between them. When the targets are an affine image of the
// sources the spline is that affine map up to the float solve, which the interpolation
// reproduces: then hardly a pixel differs.
TEST(QbvDeformation, SplineOnAGridFollowsTheSplineAtEveryPixel) {
  TestPool pool(8 << 20);
  std::mt19937 rng(12);
  DeformPic src(QBV_IMG_GRAY, 90, 50, rng);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 90; ++x)
      src.px[static_cast<size_t>(y) * src.img.pitch[0] + x] =
          static_cast<uint8_t>(220 * std::pow(std::sin(M_PI * x / 89.0) * std::sin(M_PI * y / 49.0), 2));
  const QBVPoint p[4] = {{5, 25}, {45, 5}, {85, 25}, {45, 45}};
  for (int curved = 0; curved < 2; ++curved)
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(std::to_string(curved) + " trial " + std::to_string(trial));
      const int s = 2 + trial;
      QBVPoint q[4];
      for (int i = 0; i < 4; ++i) {
        q[i] = QBVPoint{100 + s * p[i].x + p[i].y / 4, 60 + s * p[i].y};
        if (curved) q[i].x += static_cast<int>(rng() % 13) - 6, q[i].y += static_cast<int>(rng() % 13) - 6;
      }
      QBVImage a{}, b{};
      QBVPoint oa{}, ob{};
      ASSERT_EQ(qbvDeformationGrid(pool, &src.img, &a, &oa, p, q, 4, 0, QBV_WARP_TPS, 1), 0);
      ASSERT_EQ(qbvDeformationGrid(pool, &src.img, &b, &ob, p, q, 4, 0, QBV_WARP_TPS, 4), 0);
      ASSERT_EQ(oa.x, ob.x);
      ASSERT_EQ(oa.y, ob.y);
      ASSERT_EQ(a.width, b.width);
      ASSERT_EQ(a.height, b.height);
      int64_t sampled = 0, off = 0;
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          const int va = a.plane[0][static_cast<ptrdiff_t>(y) * a.pitch[0] + x];
          const int vb = b.plane[0][static_cast<ptrdiff_t>(y) * b.pitch[0] + x];
          sampled += va != 0;
          off += va != vb;
          if (x % 4 == 0 && y % 4 == 0) ASSERT_EQ(vb, va) << x << "," << y;
          else ASSERT_LE(std::abs(vb - va), 1) << x << "," << y;
        }
      std::printf("%s, scale %d: %lld of %lld pixels differ\n", curved ? "curved" : "affine", s,
                  static_cast<long long>(off), static_cast<long long>(sampled));
      EXPECT_GT(sampled, 1000);
      EXPECT_LT(off, sampled / 100);
      qbvImgRelease(pool, &a);
      qbvImgRelease(pool, &b);
    }
  QBVImage c{};
  QBVPoint oc{};
  EXPECT_EQ(qbvDeformationGrid(pool, &src.img, &c, &oc, p, p, 4, 0, QBV_WARP_TPS, 2), QBV_ERR_PARAM);
  EXPECT_TRUE(pool.Empty());
}

// With fill 0 the spline warp leaves groups of blocks, blocks and (on the grid) cells that only
// read zeros unmapped. The same warp with fill 255 maps every pixel (and the source holds nothing
// above 200), so its 255s mark exactly the positions left unsampled: with those set to 0 both
// outputs agree byte for byte, at every pixel and on the grid of 4 x 4 cells.
TEST(QbvDeformation, SplineSkipsOnlyBlocksThatReadZeros) {
  TestPool pool(8 << 20);
  std::mt19937 rng(7);
  for (const int grid : {1, 4})
    for (uint32_t format : {QBV_IMG_GRAY, QBV_IMG_BGR})
      for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(std::to_string(format) + " grid " + std::to_string(grid) + " trial " + std::to_string(trial));
        DeformPic src(format, 90, 50, rng);
        const int bpp = format == QBV_IMG_GRAY ? 1 : 3;
        // Sparse blobs of values up to 200 on zero.
        for (int y = 0; y < 50; ++y)
          for (int x = 0; x < 90; ++x) {
            const bool on = ((x / 12 + y / 9 + trial) % 3 == 0) && (x % 12) > 3 && (y % 9) > 2;
            for (int c = 0; c < bpp; ++c)
              src.px[static_cast<size_t>(y) * src.img.pitch[0] + x * bpp + c] =
                  on ? static_cast<uint8_t>(rng() % 201) : 0;
          }
        const int s = 3 + trial;  // scale of the placement
        const QBVPoint p[4] = {{5, 25}, {45, 5}, {85, 25}, {45, 45}};
        QBVPoint q[4];
        for (int i = 0; i < 4; ++i)
          q[i] = QBVPoint{100 + s * p[i].x + static_cast<int>(rng() % 9) - 4,
                          60 + s * p[i].y + static_cast<int>(rng() % 9) - 4};
        QBVImage a{}, b{};
        QBVPoint oa{}, ob{};
        ASSERT_EQ(qbvDeformationGrid(pool, &src.img, &a, &oa, p, q, 4, 0, QBV_WARP_TPS, grid), 0);
        ASSERT_EQ(qbvDeformationGrid(pool, &src.img, &b, &ob, p, q, 4, 255, QBV_WARP_TPS, grid), 0);
        ASSERT_EQ(oa.x, ob.x);
        ASSERT_EQ(oa.y, ob.y);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        int64_t nonzero = 0;
        for (int y = 0; y < a.height; ++y)
          for (int x = 0; x < a.width * bpp; ++x) {
            const uint8_t va = a.plane[0][static_cast<ptrdiff_t>(y) * a.pitch[0] + x];
            uint8_t vb = b.plane[0][static_cast<ptrdiff_t>(y) * b.pitch[0] + x];
            if (vb == 255) vb = 0;
            ASSERT_EQ(va, vb) << x << "," << y;
            nonzero += va != 0;
          }
        EXPECT_GT(nonzero, 100);
        qbvImgRelease(pool, &a);
        qbvImgRelease(pool, &b);
        EXPECT_TRUE(pool.Empty());
      }
}

TEST(QbvDeformation, DegeneratePointsAndFormatsAreRefused) {
  TestPool pool;
  std::mt19937 rng(5);
  DeformPic src(QBV_IMG_GRAY, 20, 20, rng);
  const QBVPoint line[4] = {{1, 1}, {5, 5}, {9, 9}, {13, 13}};
  const QBVPoint good[4] = {{1, 1}, {15, 2}, {14, 15}, {2, 14}};
  const QBVPoint same[4] = {{4, 4}, {4, 4}, {4, 4}, {4, 4}};
  QBVImage out{};
  QBVPoint origin{};
  struct Case {
    const QBVPoint *p, *q;
    int mode, want;
  };
  const Case cases[] = {{line, good, QBV_MLS_AFFINE, QBV_ERR_POINTS}, {good, line, QBV_MLS_AFFINE, QBV_ERR_POINTS},
                        {line, good, QBV_WARP_TPS, QBV_ERR_POINTS},   {same, good, QBV_MLS_RIGID, QBV_ERR_POINTS},
                        {line, line, QBV_MLS_SIMILARITY, 0},          {good, good, QBV_WARP_TPS, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(qbvDeformation(pool, &src.img, &out, &origin, c.p, c.q, 4, 0, c.mode), c.want) << c.mode;
    if (out.plane[0]) qbvImgRelease(pool, &out);
    out = QBVImage{};
  }
  QBVImage yuyv = src.img;
  yuyv.format = QBV_IMG_YUYV;
  EXPECT_EQ(qbvDeformation(pool, &yuyv, &out, &origin, good, good, 4, 0, 0), QBV_ERR_FORMAT);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvMatrix, InverseClosedFormsAndGaussJordan) {
  float d[4];
  const float a[4] = {2, 0, 0, 4};
  ASSERT_EQ(qbvMatrixInverse(a, d, 2), 0);
  EXPECT_FLOAT_EQ(d[0], 0.5f);
  EXPECT_FLOAT_EQ(d[3], 0.25f);
  const float s[4] = {1, 2, 2, 4};
  float keep[4] = {9, 9, 9, 9};
  EXPECT_EQ(qbvMatrixInverse(s, keep, 2), QBV_ERR_POINTS);
  EXPECT_EQ(keep[0], 9);
  std::mt19937 rng(6);
  for (int n : {3, 4, 7, 12}) {
    std::vector<float> m(n * n), inv(n * n);
    for (auto &v : m) v = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 10.0f;
    for (int i = 0; i < n; ++i) m[i * n + i] += 20;  // well conditioned
    ASSERT_EQ(qbvMatrixInverse(m.data(), inv.data(), n), 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += double(m[i * n + k]) * inv[k * n + j];
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-4) << n;
      }
    // In place gives the same.
    std::vector<float> in_place = m;
    ASSERT_EQ(qbvMatrixInverse(in_place.data(), in_place.data(), n), 0);
    for (int i = 0; i < n * n; ++i) EXPECT_FLOAT_EQ(in_place[i], inv[i]);
  }
  std::vector<float> sing = {1, 2, 3, 4, 2, 4, 6, 8, 1, 0, 1, 0, 0, 1, 0, 1};
  std::vector<float> out(16);
  EXPECT_EQ(qbvMatrixInverse(sing.data(), out.data(), 4), QBV_ERR_POINTS);
}

TEST(QbvThreePoints, MapsOfPointsAndRectangles) {
  const QBVPoint p[3] = {{0, 0}, {10, 0}, {0, 10}};
  const QBVPoint q2[3] = {{0, 0}, {20, 0}, {0, 20}};
  const QBVRect r{2, 3, 8, 9};
  const QBVRect same = qbvDeformRectByThreePts(&r, p, p);
  EXPECT_EQ(same.left, 2);
  EXPECT_EQ(same.bottom, 9);
  const QBVPoint pt = qbvDeformPtByThreePts(QBVPoint{4, 5}, p, p);
  EXPECT_EQ(pt.x, 4);
  EXPECT_EQ(pt.y, 5);
  const QBVRect unit{0, 0, 10, 10};
  const QBVRect twice = qbvDeformRectByThreePts(&unit, p, q2);
  EXPECT_EQ(twice.right, 20);
  EXPECT_EQ(twice.bottom, 20);
  // Scaled and moved: x' = 2x + 3, y' = 2y + 1; turned a quarter: x' = -y, y' = x.
  const QBVPoint moved[3] = {{3, 1}, {23, 1}, {3, 21}}, turned[3] = {{0, 0}, {0, 10}, {-10, 0}};
  const QBVPoint m1 = qbvDeformPtByThreePts(QBVPoint{4, 5}, p, moved), t1 = qbvDeformPtByThreePts(QBVPoint{4, 5}, p, turned);
  EXPECT_EQ(m1.x, 11);
  EXPECT_EQ(m1.y, 11);
  EXPECT_EQ(t1.x, -4) << "trunc(-5 + 0.5)";
  EXPECT_EQ(t1.y, 4);
  const QBVPoint flat[3] = {{0, 0}, {5, 5}, {10, 10}};
  // Collinear anchors leave a point where it is.
  const QBVPoint kept = qbvDeformPtByThreePts(QBVPoint{4, 5}, p, flat);
  EXPECT_EQ(kept.x, 4);
  EXPECT_EQ(kept.y, 5);
  const QBVRect none = qbvDeformRectByThreePts(&unit, p, flat);
  EXPECT_EQ(none.right - none.left, 0);
  float m[6];
  EXPECT_EQ(_SetLeftMatrix(flat, p, m), QBV_ERR_POINTS);
}

// Anchors at the ends of the 32-bit range: collinearity is decided without overflow, a map too
// steep for the 16.16 warps is refused (nothing drawn), and mapped points stay inside ±1e9.
TEST(QbvThreePoints, ExtremeAnchorsAreDecidedIn64BitsAndSteepMapsRefused) {
  TestPool pool;
  const QBVPoint p[3] = {{0, 0}, {10, 0}, {0, 10}};
  // (-2^31, 120), (2^31 - 1, 120), (0, 121): 32-bit differences would wrap; not collinear.
  const QBVPoint extreme[3] = {{INT32_MIN, 120}, {INT32_MAX, 120}, {0, 121}};
  // Collinear with 2^31-sized steps.
  const QBVPoint line[3] = {{INT32_MIN, INT32_MIN}, {0, 0}, {INT32_MAX - 1, INT32_MAX - 1}};
  float m[6];
  EXPECT_EQ(_SetLeftMatrix(p, line, m), QBV_ERR_POINTS);
  EXPECT_EQ(_SetLeftMatrix(line, p, m), QBV_ERR_POINTS);
  const QBVPoint far = qbvDeformPtByThreePts(QBVPoint{65536, 65536}, p, extreme);
  EXPECT_LE(std::abs(int64_t{far.x}), 1000000000);
  EXPECT_LE(std::abs(int64_t{far.y}), 1000000000);
  std::vector<uint8_t> s(8 * 8, 50), d(8 * 8, 200), b(8 * 24, 7), bd(8 * 24, 9);
  const QBVAreaMask src{s.data(), 8, {0, 0, 8, 8}};
  QBVAreaMask dst{d.data(), 8, {0, 0, 8, 8}};
  // Source p onto the extreme anchors: the backward map shrinks by 2^28, the forward map is
  // steep; either direction either refuses or leaves the destination as it was.
  EXPECT_EQ(qbvDeformMaskByThreePts(pool, &src, extreme, p, &dst, nullptr, 0), QBV_ERR_POINTS);
  EXPECT_EQ(d, std::vector<uint8_t>(8 * 8, 200));
  const QBVImage bi{QBV_IMG_BGR, 8, 8, {b.data(), nullptr, nullptr, nullptr}, {24, 0, 0, 0}};
  QBVImage bo{QBV_IMG_BGR, 8, 8, {bd.data(), nullptr, nullptr, nullptr}, {24, 0, 0, 0}};
  EXPECT_EQ(qbvDeformImgByThreePts(pool, &bi, 0, 0, extreme, p, &bo, 0, 0, nullptr, 0), QBV_ERR_POINTS);
  EXPECT_EQ(bd, std::vector<uint8_t>(8 * 24, 9));
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvThreePoints, MaskWarpsAndCombines) {
  TestPool pool;
  const QBVPoint p[3] = {{0, 0}, {10, 0}, {0, 10}};
  std::vector<uint8_t> s(8 * 8, 50), d(8 * 8, 200);
  const QBVAreaMask src{s.data(), 8, {0, 0, 8, 8}};
  QBVAreaMask dst{d.data(), 8, {0, 0, 8, 8}};
  // Identity with subtraction: 150 everywhere except the last row and column.
  ASSERT_EQ(qbvDeformMaskByThreePts(pool, &src, p, p, &dst, qbvfunSub, 0), 0);
  EXPECT_EQ(d[0], 150);
  EXPECT_EQ(d[6 * 8 + 6], 150);
  EXPECT_EQ(d[7 * 8 + 3], 200);
  EXPECT_EQ(d[3 * 8 + 7], 200);
  // Saturating at 0.
  std::fill(s.begin(), s.end(), 250);
  ASSERT_EQ(qbvDeformMaskByThreePts(pool, &src, p, p, &dst, qbvfunSub, 0), 0);
  EXPECT_EQ(d[0], 0);
  // An empty destination writes nothing.
  QBVAreaMask empty{d.data(), 8, {3, 3, 3, 8}};
  EXPECT_EQ(qbvDeformMaskByThreePts(pool, &src, p, p, &empty, nullptr, 0), 0);
  // Splatting a 4 x 4 of 255 onto 2 x 2 by halving anchors: all four cells 255.
  std::vector<uint8_t> s4(4 * 4, 255), d2(4 * 2, 0);
  const QBVAreaMask src4{s4.data(), 4, {0, 0, 4, 4}};
  QBVAreaMask dst2{d2.data(), 4, {0, 0, 2, 2}};
  const QBVPoint half[3] = {{0, 0}, {5, 0}, {0, 5}};
  ASSERT_EQ(qbvDeformMaskByThreePts(pool, &src4, p, half, &dst2, nullptr, QBV_WARP_SPLAT), 0);
  EXPECT_EQ(d2[0], 255);
  EXPECT_EQ(d2[1], 255);
  EXPECT_EQ(d2[4], 255);
  EXPECT_EQ(d2[5], 255);
  // Degenerate anchors are refused, not warped.
  const QBVPoint flat[3] = {{0, 0}, {5, 5}, {10, 10}};
  EXPECT_EQ(qbvDeformMaskByThreePts(pool, &src, p, flat, &dst, nullptr, 0), QBV_ERR_POINTS);
  // The builder keeps a negative left at 0.
  const QBVPoint shifted[3] = {{-3, 0}, {7, 0}, {-3, 10}};
  QBVAreaMask built{};
  ASSERT_EQ(qbvCreateMaskByThreePts(pool, &src, p, shifted, &built, 0, 0), 0);
  EXPECT_EQ(built.rect.left, 0);
  EXPECT_EQ(built.rect.right, 5);
  qbvAreaMaskRelease(pool, &built);
  // Images of different formats.
  std::vector<uint8_t> bgr(8 * 24);
  QBVImage bi{QBV_IMG_BGR, 8, 8, {bgr.data(), nullptr, nullptr, nullptr}, {24, 0, 0, 0}};
  QBVImage gi{QBV_IMG_GRAY, 8, 8, {d.data(), nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
  EXPECT_EQ(qbvDeformImgByThreePts(pool, &bi, 0, 0, p, p, &gi, 0, 0, nullptr, 0), QBV_ERR_FORMAT);
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
