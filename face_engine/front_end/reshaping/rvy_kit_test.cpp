// The reshaping kit against exact maths and brute-force references written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "rvy_internal.h"

namespace {

// Floor of the square root, found from a floating-point estimate that the two loops correct in
// either direction, so rounding in std::sqrt doesn't matter. The callers pass values below 2^60,
// which keeps r * r and (r + 1) * (r + 1) from wrapping.
uint64_t ExactIsqrt(uint64_t n) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

TEST(RvyKitMaths, GivenValues) {
  // RVY_Inverse(x) approximates 2^30 / x, so 32768 maps to itself.
  EXPECT_EQ(RVY_Inverse(32768), 32768);
  EXPECT_EQ(RVY_Inverse(65536), 16384);
  // The exact value is 10737418.24. The result is 146 higher, well inside the relative bound
  // tested below.
  EXPECT_EQ(RVY_Inverse(100), 10737564);
  EXPECT_EQ(RVY_Inverse(-2), -536870912);
  // Zero has no reciprocal and yields the largest int32_t, so a caller gets a huge factor instead
  // of a trap.
  EXPECT_EQ(RVY_Inverse(0), 0x7FFFFFFF);
  EXPECT_EQ(RVY_Inverse(1), 1 << 30);
  // The exact Q15 quotient of equal operands is 32768. The reciprocal of 3276800 is 327.68, cut to
  // 327, and 100 * 327 gives 32700.
  EXPECT_EQ(RVY_Divide(100 << 15, 3276800), 32700);
  // The length is twice the floored root of a quarter of the squared sum: 25 / 4 = 6, root 2,
  // doubled 4. For (7, 0) it is 49 / 4 = 12, root 3, doubled 6.
  EXPECT_EQ(RVY_LENTH(3, 4), 4);
  EXPECT_EQ(RVY_LENTH(300, 400), 500);
  EXPECT_EQ(RVY_LENTH(7, 0), 6);
  // The two words form one 64-bit n, and the result is the floored root of n / 4. From n = 2^62
  // the answer is the int32_t maximum; one below that it is still computed, as 2^30 - 1.
  EXPECT_EQ(RVY_SQRT(0x40000000u, 0), 0x7FFFFFFF);
  EXPECT_EQ(RVY_SQRT(0x3FFFFFFFu, 0xFFFFFFFFu), static_cast<int32_t>(ExactIsqrt(0x3FFFFFFFFFFFFFFFull / 4)));
}

// The reciprocal's two Newton steps from an 8-entry seed: within 1/3000 of the exact value plus
// 3 units (the Q15 truncations inside the steps), sampled over every magnitude and sign.
TEST(RvyKitMaths, InverseAgainstExact) {
  std::mt19937 rng(7);
  for (int bit = 0; bit < 31; ++bit)
    for (int k = 0; k < 300; ++k) {
      // Each bit position gets values with that top bit set, so small and large magnitudes are
      // sampled equally. The shortened span for bit 30 makes 2^31 - 2 the largest value drawn.
      const int32_t lo = 1 << bit, span = bit == 30 ? 0x3FFFFFFF : lo;
      int32_t x = lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(span));
      if (k & 1) x = -x;
      const double exact = 1073741824.0 / x;
      const double got = RVY_Inverse(x);
      ASSERT_LE(std::fabs(got - exact), std::fabs(exact) / 3000 + 3) << x;
      // A large x may give a result of 0, so zero passes for both signs; only a flipped sign
      // fails.
      ASSERT_TRUE(x > 0 ? got >= 0 : got <= 0) << x;
    }
}

TEST(RvyKitMaths, DivideAgainstExact) {
  std::mt19937 rng(11);
  for (int k = 0; k < 20000; ++k) {
    // The divisor starts at 1 and runs past 2^24 = 16777216, so both the direct and the shifted
    // case below are reached.
    const int32_t b = static_cast<int32_t>(rng() % 40000000u) + 1;
    const int32_t a = static_cast<int32_t>(rng() % 2000000u) - 1000000;
    const double exact = static_cast<double>(a) * 32768.0 / b;
    // The reciprocal's error (its bound above, for b itself or b / 256 above 24 bits) scaled by
    // a / 2^15, plus the final truncation; the shift costs a's low byte.
    const bool shifted = b >= (1 << 24);
    const double bb = shifted ? std::floor(b / 256.0) : b, aa = shifted ? std::fabs(a / 256.0) + 1 : std::fabs(a);
    const double inv_err = 1073741824.0 / bb / 3000 + 3;
    // For a = -1000000 and b = 2^24, bb is 65536, inv_err about 8.46 and aa 3907.25. The terms are
    // then about 1.01 + 1 + 0.5 + 0.03, which allows 2.54 around the exact -1953.125.
    const double bound = aa * inv_err / 32768 + 1 + (shifted ? 32768.0 / bb + std::fabs(exact) / bb : 0);
    ASSERT_LE(std::fabs(RVY_Divide(a, b) - exact), bound) << a << "/" << b;
  }
}

TEST(RvyKitMaths, SqrtAndLengthExact) {
  std::mt19937_64 rng(3);
  for (int k = 0; k < 20000; ++k) {
    // Shifts of 2 to 61 bits give every operand width from 62 bits down to 3 and keep n below
    // 2^62, where the result would be the limit value.
    const uint64_t n = rng() >> (2 + k % 60);
    ASSERT_EQ(static_cast<uint64_t>(RVY_SQRT(static_cast<uint32_t>(n >> 32), static_cast<uint32_t>(n))),
              ExactIsqrt(n / 4))
        << n;
  }
  std::mt19937 r32(5);
  for (int k = 0; k < 20000; ++k) {
    const int32_t x = static_cast<int32_t>(r32() % 2000001u) - 1000000, y = static_cast<int32_t>(r32() % 2000001u) - 1000000;
    // The squares add up to as much as 2 * 10^12, so they must be formed in 64 bits.
    const uint64_t n = static_cast<uint64_t>(int64_t{x} * x + int64_t{y} * y);
    const int32_t len = RVY_LENTH(x, y);
    ASSERT_EQ(static_cast<uint64_t>(len), 2 * ExactIsqrt(n / 4));
    // Flooring before the doubling loses less than 2 units, and it also makes every length even.
    ASSERT_LE(std::fabs(len - std::sqrt(static_cast<double>(n))), 2.0);
    ASSERT_EQ(len & 1, 0);
  }
}

TEST(RvyKitTurning, AngleZeroAndRoundTrip) {
  RVY_Point p[3] = {{10, 20}, {0, 0}, {511, 599}};
  int32_t w = 0, h = 0;
  rvyRotateFaceFeatures(512, 600, nullptr, 0, 0, p, 3, 0, &w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(p[0].x, 10);
  EXPECT_EQ(p[0].y, 20);
  // A quarter turn by -90 maps (x, y) to (y, W - x) after the shift; the single-precision cosine
  // of -90 degrees is a little below 0, which floors one corner to -1.
  RVY_Point q[1] = {{100, 30}};
  rvyRotateFaceFeatures(512, 600, nullptr, 0, -90, q, 1, 0, &w, &h);
  // The width is 601 and not 600 because the box now spans from -1 to 600.
  EXPECT_EQ(w, 601);
  EXPECT_EQ(h, 512);
  EXPECT_NEAR(q[0].x, 30, 1);
  EXPECT_NEAR(q[0].y, 512 - 100, 1);
  for (int deg : {30, 45, 90, 150, 180, 270, 330}) {
    std::mt19937 rng(deg);
    for (int k = 0; k < 200; ++k) {
      const RVY_Point orig = {static_cast<int32_t>(rng() % 512), static_cast<int32_t>(rng() % 600)};
      RVY_Point t[1] = {orig};
      int32_t tw, th;
      rvyRotateFaceFeatures(512, 600, nullptr, 0, -deg, t, 1, 0, &tw, &th);
      // The turned point is where the rotation (single precision, floored) puts it, less the
      // turned box's corner.
      const float a = static_cast<float>(-deg) * 0.017453292f, ca = std::cos(a), sa = std::sin(a);
      const float ex = std::floor(orig.x * ca - orig.y * sa), ey = std::floor(orig.x * sa + orig.y * ca);
      // The corner (0, 0) stays at the origin under rotation, so starting the minima at 0 accounts
      // for it and only the other three corners need turning.
      float mx = 0, my = 0;
      for (auto c : {std::pair<float, float>{512, 0}, {0, 600}, {512, 600}}) {
        mx = std::min(mx, std::floor(c.first * ca - c.second * sa));
        my = std::min(my, std::floor(c.first * sa + c.second * ca));
      }
      ASSERT_EQ(t[0].x, static_cast<int32_t>(ex - mx));
      ASSERT_EQ(t[0].y, static_cast<int32_t>(ey - my));
      // Turning back needs the turned size from the forward call and the opposite angle. The floor
      // on the way out has already dropped a fraction, hence the tolerance of one pixel per axis.
      rvyRotatePointsBack(512, 600, tw, th, deg, t, 1);
      ASSERT_LE(std::abs(t[0].x - orig.x), 1) << deg;
      ASSERT_LE(std::abs(t[0].y - orig.y), 1) << deg;
    }
  }
  // The float forms: turning matches the integer turn before its floor, and turning back is its
  // inverse; only the given count of points is touched.
  for (int deg : {-30, 30, 120, 200, 300}) {
    // Each direction has its own record, zeroed once per angle and then passed to all twenty calls
    // with the same size and angle.
    RVY_TurnRecord fwd{}, back{};
    for (int k = 0; k < 20; ++k) {
      // The second point is a sentinel: the calls pass a count of 1, so it must still hold -999
      // afterwards.
      RVY_Point ip[2] = {{37 * k % 512, 53 * k % 600}, {-999, -999}};
      float fp[4] = {static_cast<float>(ip[0].x), static_cast<float>(ip[0].y), -999.f, -999.f};
      int32_t tw, th;
      rvyRotateFaceFeatures(512, 600, nullptr, 0, -deg, ip, 1, 0, &tw, &th);
      rvyRotateFaceFeaturesF(&fwd, 512, 600, -deg, fp, 1);
      // The integer turn is the floor of the float turn, so their difference lies in [0, 1).
      // Centring on + 0.5 with a tolerance of 0.51 accepts that range plus a little rounding.
      ASSERT_NEAR(fp[0], ip[0].x + 0.5, 0.51) << deg;
      ASSERT_NEAR(fp[1], ip[0].y + 0.5, 0.51) << deg;
      rvyRotatePointsBackF(&back, 512, 600, tw, th, deg, fp, 1, nullptr);
      // No floor happens on the float path, so the round trip returns to the start within 0.01
      // instead of a whole pixel.
      ASSERT_NEAR(fp[0], 37 * k % 512, 0.01) << deg;
      ASSERT_NEAR(fp[1], 53 * k % 600, 0.01) << deg;
      ASSERT_EQ(fp[2], -999.f);
      rvyRotatePointsBack(512, 600, tw, th, deg, ip, 1);
      ASSERT_EQ(ip[1].x, -999);
    }
  }
  // A rectangle covering the whole image must turn into one with exactly the reported output size.
  RVY_Rect r = {0, 0, 100, 50};
  rvyRotateFaceFeatures(100, 50, &r, 1, 90, nullptr, 0, 0, &w, &h);
  EXPECT_EQ(r.right - r.left, w);
  EXPECT_EQ(r.bottom - r.top, h);
}

// Even-odd count of the row's edge crossings at or left of each pixel.
bool InsideReference(const std::vector<RVY_Point> &poly, int x, int y) {
  int crossings = 0;
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    // Pairing each vertex with its predecessor, modulo n, also supplies the closing edge from the
    // last vertex to the first.
    const RVY_Point a = poly[(i + n - 1) % n], b = poly[i];
    // An edge counts only if exactly one end is strictly above the row. A vertex lying on the row
    // is thus not counted twice where an outline passes through it, and horizontal edges drop out,
    // which keeps the divisor below from being zero.
    if ((a.y < y) == (b.y < y)) continue;
    const int cx = b.x + ((a.x - b.x) * (y - b.y)) / (a.y - b.y);
    // With crossings at 2 and 5, pixels 2, 3 and 4 count one crossing and are inside, while pixel
    // 5 counts two and is outside. The fill must follow the same half-open spans.
    crossings += cx <= x;
  }
  return crossings & 1;
}

TEST(RvyKitPolygons, FillMatchesEvenOddCount) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; ++trial) {
    const int w = 4 + static_cast<int>(rng() % 60), h = 4 + static_cast<int>(rng() % 60);
    const int n = 3 + static_cast<int>(rng() % 9);
    std::vector<RVY_Point> poly(n);
    // Coordinates run from -5 to 4 past the last size value, so many polygons stick out of the
    // mask and the clipping is tested too.
    for (auto &p : poly) p = {static_cast<int32_t>(rng() % (w + 10)) - 5, static_cast<int32_t>(rng() % (h + 10)) - 5};
    const int pitch = (w + 3) & ~3;
    std::vector<uint8_t> mask(static_cast<size_t>(pitch) * h, 0);
    mask[0] = 255;  // already at the threshold: stays
    RVY_Rect clip = {0, 0, w, h};
    // The crossing buffer sized for the polygon (more vertices than the box is wide).
    std::vector<int32_t> buf(std::max(n, w + 1));
    qsfPolyFill(mask.data(), pitch, &clip, poly.data(), n, buf.data(), 200, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // This pixel was preset to the threshold, so it is checked separately after the loops.
        if (x == 0 && y == 0) continue;
        ASSERT_EQ(mask[y * pitch + x], InsideReference(poly, x, y) ? 200 : 0) << trial << " " << x << "," << y;
      }
    ASSERT_EQ(mask[0], 255);
  }
  RVY_Point pts[3] = {{5, 3}, {-2, 7}, {9, 1}};
  RVY_Rect b;
  qsfPolyBBox(pts, 3, &b);
  // The box holds the plain minimum and maximum of the vertices: right is 9, the largest x itself,
  // not one past it.
  EXPECT_EQ(b.left, -2);
  EXPECT_EQ(b.top, 1);
  EXPECT_EQ(b.right, 9);
  EXPECT_EQ(b.bottom, 7);
  // With a count of 0 the box collapses onto the first point, so the array must hold at least one
  // point even then.
  qsfPolyBBox(pts, 0, &b);
  EXPECT_EQ(b.left, 5);
  EXPECT_EQ(b.right, 5);
}

// Window sums cut at the border, scaled by the truncated reciprocal 2^23 / (v * h).
uint8_t BoxReference(const std::vector<int> &plane, int w, int h, int x, int y, int l, int t, int r, int b) {
  int64_t s = 0;
  const int x0 = std::max(0, x - l), x1 = std::min(w - 1, x + r), y0 = std::max(0, y - t), y1 = std::min(h - 1, y + b);
  for (int yy = y0; yy <= y1; ++yy)
    for (int xx = x0; xx <= x1; ++xx) s += plane[yy * w + xx];
  // The truncated reciprocal can lose a level on flat areas: nine pixels of 80 sum to 720, the
  // reciprocal is 932067, and the shifted product is 79. The blur has to reproduce that loss
  // exactly.
  const int64_t recip = 8388608 / ((x1 - x0 + 1) * (y1 - y0 + 1));
  return static_cast<uint8_t>((s * recip) >> 23);
}

TEST(RvyKitBlur, BoxBlurMatchesBruteForce) {
  std::mt19937 rng(23);
  struct Case {
    int format, w, h, l, t, r, b;
    bool in_place;
  };
  // The cases mix lopsided windows, windows larger than the image, zero reach above or below, and
  // source and destination in one buffer, over one-channel, three-channel and packed 4:2:2 data.
  const Case cases[] = {{0, 37, 23, 2, 3, 4, 1, false}, {0, 40, 30, 5, 5, 5, 5, true}, {0, 5, 4, 7, 7, 7, 7, false},
                        {1, 21, 17, 3, 2, 1, 3, false}, {1, 16, 16, 2, 2, 2, 2, true}, {3, 24, 19, 2, 1, 3, 2, false},
                        {3, 30, 12, 4, 4, 4, 4, true},  {0, 64, 3, 1, 0, 1, 2, false},
                        {0, 20, 9, 2, 3, 1, 0, false},  {0, 18, 11, 1, 2, 2, 0, true}};
  for (const Case &c : cases) {
    const int ch = c.format == 0 ? 1 : 3, bpp = c.format == 0 ? 1 : c.format == 1 ? 3 : 2;
    // Three spare bytes per row give an unaligned pitch and a place to detect writes past the row.
    const int pitch = c.w * bpp + 3;
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * c.h);
    for (auto &v : src) v = static_cast<uint8_t>(rng());
    // In place, dst starts as a copy, so src keeps the unblurred pixels. Otherwise dst is filled
    // with 7, the marker checked in the padding at the end.
    std::vector<uint8_t> dst = c.in_place ? src : std::vector<uint8_t>(src.size(), 7);
    // Channel planes as the blur sees them (packed 4:2:2: each pixel with its pair's chroma).
    std::vector<std::vector<int>> planes(ch, std::vector<int>(static_cast<size_t>(c.w) * c.h));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t *row = &src[y * pitch];
        for (int k = 0; k < ch; ++k)
          planes[k][y * c.w + x] = c.format == 3 ? (k == 0 ? row[2 * x] : row[4 * (x / 2) + 2 * k - 1]) : row[x * ch + k];
      }
    ASSERT_EQ(qdlBoxBlurA(nullptr, c.in_place ? dst.data() : src.data(), c.w, c.h, pitch, c.format, dst.data(), c.l,
                          c.t, c.r, c.b),
              1);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t *row = &dst[y * pitch];
        if (c.format == 3) {
          ASSERT_EQ(row[2 * x], BoxReference(planes[0], c.w, c.h, x, y, c.l, c.t, c.r, c.b));
          // A pair stores one chroma sample, so it is checked once, at the odd pixel: both pixels
          // are blurred separately and then averaged downwards, for example (100 + 103) >> 1 =
          // 101.
          if (x & 1) {
            for (int k = 1; k < 3; ++k) {
              const int a = BoxReference(planes[k], c.w, c.h, x - 1, y, c.l, c.t, c.r, c.b);
              const int b = BoxReference(planes[k], c.w, c.h, x, y, c.l, c.t, c.r, c.b);
              ASSERT_EQ(row[4 * (x / 2) + 2 * k - 1], (a + b) >> 1);
            }
          }
        } else {
          for (int k = 0; k < ch; ++k)
            ASSERT_EQ(row[x * ch + k], BoxReference(planes[k], c.w, c.h, x, y, c.l, c.t, c.r, c.b))
                << c.format << " w" << c.w << " " << x << "," << y;
        }
      }
    // Bytes past each row are never written.
    if (!c.in_place) {
      for (int y = 0; y < c.h; ++y) ASSERT_EQ(dst[y * pitch + c.w * bpp], 7);
    }
  }
}

TEST(RvyKitBlur, RefusalsAndGaussian) {
  std::vector<uint8_t> img(2 * 6, 50), dst(2 * 6, 9);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 2, 6, 2, 0, dst.data(), 3), 0);
  // A refused call returns 0 and must leave the destination as it was.
  EXPECT_EQ(dst, std::vector<uint8_t>(12, 9));
  EXPECT_EQ(qdlBoxBlurA(nullptr, img.data(), 2, 6, 2, 0, dst.data(), 0, 1, 0, 1), 0);
  EXPECT_EQ(qdlBoxBlurA(nullptr, img.data(), 2, 6, 2, 0, dst.data(), -1, 1, 2, 1), 0);
  EXPECT_EQ(qdlBoxBlurA(nullptr, nullptr, 2, 6, 2, 0, dst.data(), 1, 1, 1, 1), 0);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, nullptr, 2, 6, 2, 0, dst.data(), 3), 0);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 2, 6, 2, 0, nullptr, 1), 0);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 2, 6, 2, 0, dst.data(), 1), 1);
  // Radius 1 is accepted even at this width of 2, where radius 3 was refused, and the output
  // equals the input exactly.
  EXPECT_EQ(dst, img);
  // A window as wide as the image still blurs; packed 4:2:2 of odd width is refused.
  std::vector<uint8_t> three(3 * 4, 80), out3(3 * 4, 0);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, three.data(), 3, 4, 3, 0, out3.data(), 3), 1);
  EXPECT_NEAR(out3[5], 80, 3);  // each pass can lose one level to the truncated reciprocal
  std::vector<uint8_t> odd(6 * 2 * 3, 100), odd_out(6 * 2 * 3, 1);
  EXPECT_EQ(qdlBoxBlurA(nullptr, odd.data(), 3, 3, 12, 3, odd_out.data(), 1, 1, 1, 1), 0);
  EXPECT_EQ(odd_out[0], 1);
  // Radius 4 becomes three passes of reach 2 (k = 5): compare with three brute-force passes.
  std::mt19937 rng(31);
  const int w = 20, h = 14;
  std::vector<uint8_t> a(w * h);
  for (auto &v : a) v = static_cast<uint8_t>(rng());
  std::vector<int> plane(a.begin(), a.end());
  // Each pass starts from the finished, byte-truncated result of the one before. Summing at higher
  // precision across passes would give different values.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<int> next(plane.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) next[y * w + x] = BoxReference(plane, w, h, x, y, 2, 2, 2, 2);
    plane = next;
  }
  std::vector<uint8_t> out(w * h);
  ASSERT_EQ(qdlGaussianBlurA(nullptr, a.data(), w, h, w, 0, out.data(), 4), 1);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i], plane[i]);
}

TEST(RvyKitTables, WeightAndInverseTables) {
  const int32_t given[6] = {7894647, 5368196, 3273090, 2064375, 1383174, 979178};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kRvyWeightTable[i], given[i]);
  EXPECT_EQ(kRvyWeightTable[255], 0);
  // Strict decrease down to the 0 in the last entry means that all earlier weights are positive.
  for (int i = 1; i < 256; ++i) ASSERT_LT(kRvyWeightTable[i], kRvyWeightTable[i - 1]) << i;
  for (int i = 1; i < 256; ++i) ASSERT_GE(kRvyWeightTable[i], 0);
  EXPECT_EQ(kRvyInverseTable[0], 0);
  // Entries are 2^18 / i rounded to nearest, for example 87381 for i = 3. Entry 0 has no such
  // value and is 0.
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(kRvyInverseTable[i], static_cast<int32_t>(std::lround(262144.0 / i))) << i;
  EXPECT_EQ(rvyWeight(0), 1 << 23);  // 2^30 / 128
  // The samples include points where q + 128 hits a multiple of 32768: 32640 gives 32768 and
  // 4161408 gives 127 * 32768. The tolerance is half a percent plus 2, so about 166 around 32768.
  for (int q : {0, 1000, 32640, 32767, 500000, 4161407, 4161408, 9000000})
    EXPECT_NEAR(rvyWeight(q), 1073741824.0 / (q + 128), 1073741824.0 / (q + 128) / 200 + 2) << q;
}

TEST(RvyKitMemory, AlignedBlocksAndViews) {
  std::vector<uint8_t> block(4096);
  // The pool works inside the caller's block, which therefore has to outlive it.
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  // Sizes that are not multiples of 16 show that the alignment doesn't depend on the request.
  // Filling each block in full checks that all requested bytes are usable.
  for (int size : {1, 7, 100, 333}) {
    void *p = MyMalloc(pool, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    memset(p, 0xAB, static_cast<size_t>(size));
    MyFree(pool, p);
  }
  MyFree(pool, nullptr);
  MMemStats s;
  ASSERT_EQ(MMemGetStats(pool, &s), 0);
  // Every allocation was returned and freeing null added nothing, so no chunk may remain in use.
  EXPECT_EQ(s.used_chunks, 0);
  EXPECT_EQ(AlignSize(13, 4), 16);
  EXPECT_EQ(AlignSize(16, 4), 16);
  EXPECT_EQ(AlignSize(1, 16), 16);
  uint8_t pixels[4 * 10 * 3] = {};
  RVY_Image im = {10, 4, 1, 30, pixels, {}}, view = {};
  rvyFillOffscnData(&view, &im, 2, 1, 3);
  // The view shares the parent's pixels: column 2 of row 1 starts at 1 * 30 + 2 * 3 = 36 bytes. It
  // keeps the parent's pitch, so stepping down a row still works.
  EXPECT_EQ(view.data, pixels + 30 + 6);
  EXPECT_EQ(view.pitch, 30);
  RVY_Image planar = {10, 4, 2, 30, pixels, {}}, untouched = {};
  rvyFillOffscnData(&untouched, &planar, 2, 1, 3);
  // For format 2 the call leaves the view unchanged, so a caller has to expect the data pointer it
  // put there before.
  EXPECT_EQ(untouched.data, nullptr);
}

}  // namespace
