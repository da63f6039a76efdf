// The kit's bilinear resizers against a slow transcription of their steps: the position mapping
// with its 7-bit weights, the blend of four pixels rounded once, the 4:2:2 pairs and the Q14
// conversion to 24-bit; refusals and an exhausted pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "mmem.h"
#include "rvy_internal.h"

namespace {

// The Part's mapping of destination position d: the source position, its weight in 1/128.
void ResizeSlowMap(int d, int src, int dst, int *i, int *w) {
  // The ratio is divided out first and all in single precision, as in the resizers' own mapping;
  // another order could round differently and move a weight by one step. Halving 8 to 4 puts d = 0
  // at 0.5 * 2 - 0.5 = 0.5, so i = 0 and w = 64.
  const float s = (float(d) + 0.5f) * (float(src) / float(dst)) - 0.5f;
  *i = 0, *w = 0;
  // Enlarging puts the first outputs before the first sample: 5 to 13 gives about -0.31 for d = 0,
  // which takes sample 0 alone.
  if (s < 0) return;
  *i = int(s);
  // From the last sample on, the weight stays 0 so that no neighbour past the end is read: 5 to 13
  // gives about 4.31 for d = 12, held at sample 4.
  if (*i >= src - 1) {
    *i = src - 1;
    return;
  }
  *w = int((s - float(*i)) * 128.f + 0.5f);
}

// One output sample from the sample at (i, j) of `at` (i column, j row) and its neighbours.
template <class At>
int ResizeSlowSample(At at, int sw, int sh, int x, int y, int dw, int dh) {
  int i, wx, j, wy;
  ResizeSlowMap(x, sw, dw, &i, &wx);
  ResizeSlowMap(y, sh, dh, &j, &wy);
  // A zero weight keeps the neighbour on the sample itself, so `at` is not asked for a column or
  // row beyond the source.
  const int i1 = wx ? i + 1 : i, j1 = wy ? j + 1 : j;
  // The four weights add up to 128 * 128 = 16384, and the products stay unrounded until the
  // division below.
  const long sum = long(at(i, j)) * (128 - wx) * (128 - wy) + long(at(i1, j)) * wx * (128 - wy) +
                   long(at(i, j1)) * (128 - wx) * wy + long(at(i1, j1)) * wx * wy;
  // Adding half of 16384 rounds to nearest. The sum is never negative, so this division equals the
  // resizers' shift by 14.
  return int((sum + 8192) / 16384);
}

// A memory pool over its own block. `block` must stay declared before `pool`: members are built in
// that order, and the manager is created on the block's bytes. The destructor body ends the
// manager while the block still exists.
struct ResizePool {
  explicit ResizePool(size_t bytes = 4u << 20) : block(bytes), pool(MMemMgrCreate(block.data(), block.size())) {}
  ~ResizePool() { MMemMgrDestroy(pool); }
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
};

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> ResizeNoise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = uint8_t(rng());
  return v;
}

struct ResizeSize {
  int sw, sh, dw, dh;
};
// Same size, an exact halving, growth both ways, narrower but taller, a single source row, and an
// uneven shrink. In the taller cases neighbouring output rows share a source row pair, which
// exercises the 24-bit resizer's row cache.
const ResizeSize kResizeSizes[] = {{7, 5, 7, 5}, {8, 6, 4, 3}, {5, 4, 13, 9}, {9, 7, 4, 11}, {2, 1, 3, 2}, {12, 10, 5, 5}};

TEST(RvyResize, TwentyFourBitAgainstTheSlowSteps) {
  for (const ResizeSize &z : kResizeSizes) {
    SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh);
    // Both pitches exceed the row's bytes, by different amounts, so stepping by the width or by
    // the other image's pitch gives wrong samples.
    const int spitch = 3 * z.sw + 2, dpitch = 3 * z.dw + 3;
    std::vector<uint8_t> src = ResizeNoise(size_t(spitch * z.sh), unsigned(z.sw * 31 + z.dw));
    RVY_Image im{z.sw, z.sh, RVY_FMT_BGR24, spitch, src.data(), {}};
    for (int format : {int(RVY_FMT_BGR24), int(RVY_FMT_BGR24B)}) {
      im.format = format;
      // For 24-bit sources both entry points hand over to the same resizer, so one expectation
      // serves both.
      for (int way = 0; way < 2; ++way) {
        ResizePool p;
        std::vector<uint8_t> dst(size_t(dpitch * z.dh), 0xEE);
        ASSERT_EQ(way ? ImageResize_BL_ToBGR24(p.pool, &im, dst.data(), z.dw, z.dh, dpitch)
                      : ImageResize_BL(p.pool, &im, dst.data(), z.dw, z.dh, dpitch),
                  0);
        for (int y = 0; y < z.dh; ++y)
          for (int x = 0; x < z.dw; ++x)
            for (int c = 0; c < 3; ++c) {
              auto at = [&](int i, int j) { return src[size_t(j * spitch + 3 * i + c)]; };
              ASSERT_EQ(dst[size_t(y * dpitch + 3 * x + c)], ResizeSlowSample(at, z.sw, z.sh, x, y, z.dw, z.dh))
                  << x << "," << y << " channel " << c;
            }
        for (int y = 0; y < z.dh; ++y) ASSERT_EQ(dst[size_t(y * dpitch + 3 * z.dw)], 0xEE);  // the padding kept
        // At equal sizes s comes out as exactly d, the weights are 0, and each row must be a plain
        // copy.
        if (z.sw == z.dw && z.sh == z.dh)
          for (int y = 0; y < z.dh; ++y)
            EXPECT_EQ(std::memcmp(&dst[size_t(y * dpitch)], &src[size_t(y * spitch)], size_t(3 * z.sw)), 0);
      }
    }
  }
}

// Luma per pixel, the chroma pair per pixel pair over the pairs of the source, and that
// resize turned to 24-bit.
TEST(RvyResize, PackedFourTwoTwoAgainstTheSlowSteps) {
  // Widths are even on both sides, so z.sw / 2 and z.dw / 2 below agree with the resizer's
  // rounded-up pair counts.
  const ResizeSize sizes[] = {{8, 6, 4, 3}, {6, 4, 10, 6}, {4, 2, 2, 5}, {10, 8, 14, 3}, {6, 5, 6, 5}, {2, 3, 8, 2}};
  for (const ResizeSize &z : sizes) {  // whole pairs
    SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh);
    const int spitch = 2 * z.sw + 4, dpitch = 2 * z.dw + 2;
    std::vector<uint8_t> src = ResizeNoise(size_t(spitch * z.sh), unsigned(z.sh * 17 + z.dh));
    for (int format : {int(RVY_FMT_YUYV), int(RVY_FMT_YVYU)}) {
      RVY_Image im{z.sw, z.sh, format, spitch, src.data(), {}};
      ResizePool p;
      std::vector<uint8_t> packed(size_t(dpitch * z.dh), 0xEE), luma(size_t((z.dw + 1) * z.dh), 0xEE),
          bgr(size_t(3 * z.dw * z.dh), 0xEE);
      ASSERT_EQ(ImageResize_BL(p.pool, &im, packed.data(), z.dw, z.dh, dpitch), 0);
      ASSERT_EQ(ImageResize_BL_Y(p.pool, &im, luma.data(), z.dw, z.dh, z.dw + 1), 0);
      ASSERT_EQ(ImageResize_BL_ToBGR24(p.pool, &im, bgr.data(), z.dw, z.dh, 3 * z.dw), 0);
      for (int y = 0; y < z.dh; ++y)
        for (int x = 0; x < z.dw; ++x) {
          auto lum = [&](int i, int j) { return src[size_t(j * spitch + 2 * i)]; };
          const int Y = ResizeSlowSample(lum, z.sw, z.sh, x, y, z.dw, z.dh);
          // The two chroma bytes of the output pair, each from the source pairs.
          int chroma[2];
          for (int k = 0; k < 2; ++k) {
            // The chroma bytes sit at offsets 1 and 3 of each four-byte pair. The resize keeps
            // their places, so the format matters only for the 24-bit conversion.
            auto pair = [&](int i, int j) { return src[size_t(j * spitch + 4 * i + 1 + 2 * k)]; };
            // Chroma is mapped in pair units: x / 2 gives both pixels of an output pair the same
            // two values.
            chroma[k] = ResizeSlowSample(pair, z.sw / 2, z.sh, x / 2, y, z.dw / 2, z.dh);
          }
          ASSERT_EQ(packed[size_t(y * dpitch + 2 * x)], Y) << x << "," << y;
          // An even pixel carries the pair's first chroma byte, an odd one the second.
          ASSERT_EQ(packed[size_t(y * dpitch + 2 * x + 1)], chroma[x & 1]) << x << "," << y;
          ASSERT_EQ(luma[size_t(y * (z.dw + 1) + x)], Y) << x << "," << y;
          const int U = (format == RVY_FMT_YUYV ? chroma[0] : chroma[1]) - 128;
          const int V = (format == RVY_FMT_YUYV ? chroma[1] : chroma[0]) - 128;
          auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); };
          // Q14 of 1.772, 0.344 and 0.714 (B, G) and 1.402 (R), rounded down after adding half.
          const int B = clamp(Y + std::floor((29049.0 * U + 8192) / 16384));
          // The two products are summed before the single rounding; rounding each alone could
          // differ by one. The floor matters for negative sums, where a cast would round towards
          // zero: -20857 / 16384 must give -2, not -1.
          const int G = clamp(Y - std::floor((5636.0 * U + 11698.0 * V + 8192) / 16384));
          const int R = clamp(Y + std::floor((22987.0 * V + 8192) / 16384));
          ASSERT_EQ(bgr[size_t(3 * (y * z.dw + x))], B) << x << "," << y;
          ASSERT_EQ(bgr[size_t(3 * (y * z.dw + x) + 1)], G) << x << "," << y;
          ASSERT_EQ(bgr[size_t(3 * (y * z.dw + x) + 2)], R) << x << "," << y;
        }
      for (int y = 0; y < z.dh; ++y) ASSERT_EQ(luma[size_t(y * (z.dw + 1) + z.dw)], 0xEE);
    }
  }
}

// Worked values: a halving averages two columns with weight 64; grey stays grey in 24-bit;
// strong chroma clamps.
TEST(RvyResize, WorkedValues) {
  ResizePool p;
  // Going from 4 to 2 columns maps to s = 0.5 and 2.5, so the outputs average columns 0 with 1 and
  // 2 with 3.
  uint8_t row[12] = {0, 0, 0, 100, 100, 100, 50, 60, 70, 201, 201, 201};
  RVY_Image im{4, 1, RVY_FMT_BGR24, 12, row, {}};
  uint8_t half[6] = {};
  ASSERT_EQ(ImageResize_BL(p.pool, &im, half, 2, 1, 6), 0);
  EXPECT_EQ(half[0], 50);  // (0 + 100) / 2
  EXPECT_EQ(half[3], 126);  // (50 + 201) / 2 = 125.5, rounded up
  EXPECT_EQ(half[5], 136);  // (70 + 201) / 2 = 135.5
  // Two pairs: the first has neutral chroma, the second U = 255 and V = 0 on luma 100.
  uint8_t yuyv[8] = {128, 128, 128, 128, 100, 255, 100, 0};
  RVY_Image packed{4, 1, RVY_FMT_YUYV, 8, yuyv, {}};
  uint8_t bgr[12] = {};
  ASSERT_EQ(ImageResize_BL_ToBGR24(p.pool, &packed, bgr, 4, 1, 12), 0);
  EXPECT_EQ(bgr[0], 128);
  EXPECT_EQ(bgr[1], 128);
  EXPECT_EQ(bgr[2], 128);
  EXPECT_EQ(bgr[6], 255);  // 100 + 225
  EXPECT_EQ(bgr[8], 0);    // 100 - 179 clamps
}

// Every chroma pair, resized to its own size, turned to 24-bit by the Q14 formulas.
TEST(RvyResize, EveryChromaPairConverts) {
  // 256 pairs across and 256 rows down give each combination of two chroma bytes once.
  const int w = 512, h = 256;
  std::vector<uint8_t> src(size_t(2 * w * h)), bgr(size_t(3 * w * h));
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < w / 2; ++p) {
      uint8_t *q = &src[size_t(2 * w * y + 4 * p)];
      // U is the pair's index and V the row; the luma varies too, wrapping at 256.
      q[0] = uint8_t(p * 7 + y * 3), q[1] = uint8_t(p), q[2] = uint8_t(p * 5 + y), q[3] = uint8_t(y);
    }
  ResizePool pool(8u << 20);
  RVY_Image im{w, h, RVY_FMT_YUYV, 2 * w, src.data(), {}};
  // Equal sizes make all weights 0, so the source bytes reach the conversion unchanged.
  ASSERT_EQ(ImageResize_BL_ToBGR24(pool.pool, &im, bgr.data(), w, h, 3 * w), 0);
  auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *q = &src[size_t(2 * w * y + 4 * (x / 2))];
      const int Y = src[size_t(2 * w * y + 2 * x)], U = q[1] - 128, V = q[3] - 128;
      const uint8_t *d = &bgr[size_t(3 * (w * y + x))];
      ASSERT_EQ(d[0], clamp(Y + std::floor((29049.0 * U + 8192) / 16384))) << U << " " << V;
      ASSERT_EQ(d[1], clamp(Y - std::floor((5636.0 * U + 11698.0 * V + 8192) / 16384))) << U << " " << V;
      ASSERT_EQ(d[2], clamp(Y + std::floor((22987.0 * V + 8192) / 16384))) << U << " " << V;
    }
}

// Pools running out at every point of the resizers' allocations: each call either resizes or
// answers 4 having given back what it took and written nothing.
TEST(RvyResize, PoolsRunningOutPartWay) {
  std::vector<uint8_t> src(64 * 8, 9);
  for (int format : {int(RVY_FMT_BGR24), int(RVY_FMT_YUYV)})
    for (size_t bytes = 256; bytes < 40000; bytes += 512) {
      RVY_Image im{16, 8, format, 64, src.data(), {}};
      for (int which = 0; which < 3; ++which) {
        // The luma resizer answers 3 for 24-bit input, which the check below does not accept.
        if (which == 2 && format == RVY_FMT_BGR24) continue;
        ResizePool p(bytes);
        std::vector<uint8_t> dst(3 * 300 * 3, 0xEE);
        const int rc = which == 0   ? ImageResize_BL(p.pool, &im, dst.data(), 300, 3, 900)
                       : which == 1 ? ImageResize_BL_ToBGR24(p.pool, &im, dst.data(), 300, 3, 900)
                                    : ImageResize_BL_Y(p.pool, &im, dst.data(), 300, 3, 900);
        ASSERT_TRUE(rc == 0 || rc == RVY_ERR_NO_MEMORY) << bytes << " " << which;
        MMemStats s{};
        ASSERT_EQ(MMemGetStats(p.pool, &s), 0);
        // This holds after success as well as failure, since the scratch buffers are released on
        // both paths.
        EXPECT_EQ(s.used_chunks, 0) << bytes << " " << which;
        if (rc) EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xEE; }));
      }
    }
}

TEST(RvyResize, RefusalsAndAnExhaustedPool) {
  std::vector<uint8_t> src(64 * 8, 9), dst(64 * 8, 0xEE);
  // These pools have ample room, so the 3 comes from the format and not from a failed allocation.
  for (int format : {0, int(RVY_FMT_565), int(RVY_FMT_565B), 7}) {
    ResizePool p;
    RVY_Image im{16, 8, format, 64, src.data(), {}};
    EXPECT_EQ(ImageResize_BL(p.pool, &im, dst.data(), 8, 4, 32), 3) << format;
    EXPECT_EQ(ImageResize_BL_ToBGR24(p.pool, &im, dst.data(), 8, 4, 32), 3) << format;
    EXPECT_EQ(ImageResize_BL_Y(p.pool, &im, dst.data(), 8, 4, 32), 3) << format;
  }
  for (int format : {int(RVY_FMT_BGR24), int(RVY_FMT_BGR24B)}) {
    ResizePool p;
    RVY_Image im{16, 8, format, 64, src.data(), {}};
    EXPECT_EQ(ImageResize_BL_Y(p.pool, &im, dst.data(), 8, 4, 32), 3) << format;
  }
  for (int format : {int(RVY_FMT_BGR24), int(RVY_FMT_YUYV), int(RVY_FMT_YVYU)}) {
    // 512 bytes cannot hold even the 3200-byte position table for 400 columns. `dst` is far
    // smaller than the 1600 * 4 bytes named in the calls, so the pool must stay too small for any
    // of them to reach the writing stage.
    ResizePool tiny(512);
    RVY_Image im{16, 8, format, 64, src.data(), {}};
    EXPECT_EQ(ImageResize_BL(tiny.pool, &im, dst.data(), 400, 4, 1600), RVY_ERR_NO_MEMORY) << format;
    EXPECT_EQ(ImageResize_BL_ToBGR24(tiny.pool, &im, dst.data(), 400, 4, 1600), RVY_ERR_NO_MEMORY) << format;
    if (format != RVY_FMT_BGR24)
      EXPECT_EQ(ImageResize_BL_Y(tiny.pool, &im, dst.data(), 400, 4, 1600), RVY_ERR_NO_MEMORY) << format;
    MMemStats s{};
    ASSERT_EQ(MMemGetStats(tiny.pool, &s), 0);
    EXPECT_EQ(s.used_chunks, 0) << format;  // what was taken was given back
  }
  // `dst` is shared by all the calls above, so this one look covers each refusal and each failed
  // allocation.
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xEE; }));
}

}  // namespace
