// The radial warp's 16-bit 5:6:5 and YVYU paths against the paths they follow: a 5:6:5 image
// warps as its fields widened to 24-bit do, each interpolated field rounded back by its bit
// below the kept bits; YVYU's bubble area loop writes the bytes YUYV's does (luma bilinear, the
// chroma pair copied whole). Both need a destination.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mmem.h"
#include "rvy_internal.h"

namespace {

struct WarpPool {
  WarpPool() : block(4u << 20), pool(MMemMgrCreate(block.data(), block.size())) {}
  ~WarpPool() { MMemMgrDestroy(pool); }
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
};

// The Part's rounding of an 8-bit value to a field of `bits`, written out: 203 gives 25, 205
// gives 26, 252 gives 31 (the field's top).
int SlowField(int v, int bits) {
  const int step = bits == 5 ? 8 : 4, below = step / 2;
  if (v & below) v += step;
  const int f = v / step, top = bits == 5 ? 31 : 63;
  return f > top ? top : f;
}

void WarpContext(RVY_DistortContext *ctx, int mode) {
  *ctx = RVY_DistortContext{};
  if (mode == 2) rvyInitBubble(70, ctx);
  else rvyInitSharpChin(70, ctx);
  ctx->box = {6, 4, 6 + 40, 4 + 36};
}

TEST(RvyWarpLayouts, FiveSixFiveWarpsAsItsWidenedFields) {
  const int w = 52, h = 44;
  std::mt19937 rng(7);
  std::vector<uint8_t> s565(size_t(2 * w * h)), s24(size_t(3 * w * h));
  for (int i = 0; i < w * h; ++i) {
    const int v = int(rng() & 0xFFFF);
    s565[size_t(2 * i)] = uint8_t(v), s565[size_t(2 * i + 1)] = uint8_t(v >> 8);
    s24[size_t(3 * i)] = uint8_t((v & 31) * 8), s24[size_t(3 * i + 1)] = uint8_t((v >> 5 & 63) * 4);
    s24[size_t(3 * i + 2)] = uint8_t((v >> 11) * 8);
  }
  for (int format : {5, 6})
    for (int model : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " model " << model);
      WarpPool p;
      RVY_DistortContext ctx;
      std::vector<uint8_t> d565 = s565, d24 = s24;
      RVY_Image src{w, h, format, 2 * w, s565.data(), {}}, dst{w, h, format, 2 * w, d565.data(), {}};
      RVY_Image src24{w, h, 1, 3 * w, s24.data(), {}}, dst24{w, h, 1, 3 * w, d24.data(), {}};
      WarpContext(&ctx, model);
      ASSERT_EQ(rvyCallForModel(p.pool, &ctx, &src, &dst, 2, model, 70, format), 0);
      WarpContext(&ctx, model);
      ASSERT_EQ(rvyCallForModel(p.pool, &ctx, &src24, &dst24, 3, model, 70, 1), 0);
      int changed = 0;
      for (int i = 0; i < w * h; ++i) {
        const int want = SlowField(d24[size_t(3 * i)], 5) | SlowField(d24[size_t(3 * i + 1)], 6) << 5 |
                         SlowField(d24[size_t(3 * i + 2)], 5) << 11;
        const int got = d565[size_t(2 * i)] | d565[size_t(2 * i + 1)] << 8;
        ASSERT_EQ(got, want) << "pixel " << i % w << "," << i / w;
        changed += got != (s565[size_t(2 * i)] | s565[size_t(2 * i + 1)] << 8);
      }
      EXPECT_GT(changed, 200);  // the warp moved pixels
      WarpContext(&ctx, model);
      EXPECT_EQ(rvyCallForModel(p.pool, &ctx, &src, nullptr, 2, model, 70, format), RVY_ERR_PARAM);
    }
}

TEST(RvyWarpLayouts, YvyuBubbleWritesWhatYuyvWrites) {
  const int w = 52, h = 44;
  std::mt19937 rng(11);
  std::vector<uint8_t> s(size_t(2 * w * h));
  for (uint8_t &b : s) b = uint8_t(rng());
  WarpPool p;
  RVY_DistortContext ctx;
  std::vector<uint8_t> dy = s, dv = s;
  RVY_Image src{w, h, 3, 2 * w, s.data(), {}}, dst{w, h, 3, 2 * w, dy.data(), {}};
  WarpContext(&ctx, 2);
  ASSERT_EQ(rvyCallForModel(p.pool, &ctx, &src, &dst, 2, 2, 70, 3), 0);
  src.format = dst.format = 4;
  dst.data = dv.data();
  WarpContext(&ctx, 2);
  ASSERT_EQ(rvyCallForModel(p.pool, &ctx, &src, &dst, 2, 2, 70, 4), 0);
  EXPECT_TRUE(dv == dy);
  EXPECT_FALSE(dv == s);
  WarpContext(&ctx, 2);
  EXPECT_EQ(rvyCallForModel(p.pool, &ctx, &src, nullptr, 2, 2, 70, 4), RVY_ERR_PARAM);
}

}  // namespace
