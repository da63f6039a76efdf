// Level images, integrals and box means on the real test photos, each checked against a plain
// 64-bit reference, plus the quoted edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "fd_levels.h"
#include "fd_test_photo.h"
#include "fd_test_pool.h"

namespace {

using Pool = FDTestPool;

template <typename T>
T At(const MxImage *img, int32_t x, int32_t y) {
  T v;
  std::memcpy(&v, img->pixels + static_cast<ptrdiff_t>(img->pitch) * y + x * static_cast<int32_t>(sizeof(T)), sizeof v);
  return v;
}

// The detector's per-level images over a working size, laid out as the context holds them.
struct LevelImages {
  LevelImages(MMemMgrHandle p, int32_t wc, int32_t hc, int32_t side) : pool(p) {
    working = mxImageCreate(wc, hc, kMxDepth8U, 1, pool);
    integral = mxImageCreate(kFdIntegralRow, hc + 3, kMxDepth32S, 1, pool);
    level_block = mxImageCreate(side, 4 * side, kMxDepth8U, 1, pool);
    level_integral = mxImageCreate(kFdIntegralRow, hc + 3, kMxDepth16S, 1, pool);
    sqsum = mxImageCreate(kFdIntegralRow, hc + 3, kMxDepth32S, 1, pool);
    coords = static_cast<int32_t *>(mxAlloc(sizeof(int32_t) * 2 * (std::max(wc, hc) + 1), pool));
    for (int32_t l = 0; l < 4; ++l)
      levels[l] = mxImageWrap(side, side, kMxDepth8U, 1, level_block->pixels + static_cast<ptrdiff_t>(l) * side * level_block->pitch, pool);
  }
  ~LevelImages() {
    for (auto &l : levels) mxImageRelease(&l, pool);
    mxImageRelease(&working, pool);
    mxImageRelease(&integral, pool);
    mxImageRelease(&level_block, pool);
    mxImageRelease(&level_integral, pool);
    mxImageRelease(&sqsum, pool);
    mxFreeT(&coords, pool);
  }
  MMemMgrHandle pool;
  MxImage *working, *integral, *level_block, *level_integral, *sqsum;
  MxImage *levels[4];
  int32_t *coords;
};

// Plain 64-bit reference of the area resize: the same sampling, no wrap-around anywhere.
std::vector<uint8_t> ReferenceResize(const std::vector<int64_t> &ii, int32_t row, int32_t sw, int32_t sh, int32_t W, int32_t H) {
  const float r = static_cast<float>(sw) / static_cast<float>(W);
  const int32_t n = std::max(W, H);
  std::vector<int64_t> pos(n + 1), frac(n + 1);
  for (int32_t i = 0; i <= n; ++i) {
    const float v = static_cast<float>(i) * r;
    pos[i] = static_cast<int64_t>(v);
    frac[i] = static_cast<int64_t>((v - static_cast<float>(pos[i])) * 128.0f);
  }
  const auto norm = static_cast<int64_t>(65536.0f / (r * r) + 0.5f);
  // Reads stop at the last row and column of the source (the missing part counts as black).
  auto I = [&](int64_t y, int64_t x) { return ii[static_cast<size_t>(std::min<int64_t>(y, sh) * row + std::min<int64_t>(x, sw))]; };
  std::vector<uint8_t> out(static_cast<size_t>(W) * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int64_t x0 = pos[x], x1 = pos[x + 1], fx0 = frac[x], fx1 = frac[x + 1];
      auto a = [&](int64_t R) {
        const int64_t v = (I(R, x1) - I(R, x0)) * 128 + (I(R, x1 + 1) - I(R, x1)) * fx1 - (I(R, x0 + 1) - I(R, x0)) * fx0;
        return v >> 3;
      };
      const int64_t y0 = pos[y], y1 = pos[y + 1], fy0 = frac[y], fy1 = frac[y + 1];
      const int64_t sum = (a(y1) * (128 - fy1) + a(y1 + 1) * fy1 - a(y0) * (128 - fy0) - a(y0 + 1) * fy0) >> 11;
      out[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::clamp<int64_t>((sum * norm) >> 16, 0, 255));
    }
  return out;
}

class RealPhotoLevels : public ::testing::TestWithParam<const char *> {};

TEST_P(RealPhotoLevels, IntegralsLevelsAndBoxMeansEqualA64BitReference) {
  const FDTestGrey photo = fdLoadTestGrey(GetParam());
  ASSERT_GT(photo.width, 0) << GetParam();
  // Both photos are below 720 pixels a side: the working image is the photo itself.
  const int32_t wc = photo.width, hc = photo.height;
  Pool pool(32 << 20);
  {
    // The context's level images are square at the capacity's working size.
    LevelImages li(pool.handle, wc, hc, std::max(wc, hc));
    for (int32_t y = 0; y < hc; ++y) std::memcpy(li.working->pixels + y * li.working->pitch, &photo.pixels[y * wc], wc);
    // The integral reaches one entry past the image in the resize; keep those entries defined.
    std::memset(li.integral->pixels, 0, static_cast<size_t>(li.integral->pitch) * li.integral->height);
    MxImage *working_view = mxImageWrap(wc, hc, kMxDepth8U, 1, li.working->pixels, pool.handle);
    fdIntegral(working_view, li.integral, nullptr);
    mxImageRelease(&working_view, pool.handle);

    std::vector<int64_t> ref((hc + 3) * static_cast<size_t>(kFdIntegralRow), 0);
    for (int32_t y = 0; y < hc; ++y)
      for (int32_t x = 0; x < wc; ++x)
        ref[(y + 1) * kFdIntegralRow + x + 1] = photo.at(x, y) + ref[y * kFdIntegralRow + x + 1] +
                                                ref[(y + 1) * kFdIntegralRow + x] - ref[y * kFdIntegralRow + x];
    for (int32_t y = 0; y <= hc; ++y)
      for (int32_t x = 0; x <= wc; ++x) ASSERT_EQ(At<int32_t>(li.integral, x, y), ref[y * kFdIntegralRow + x]) << x << "," << y;

    double s = 1.0;
    for (int level = 0; level < 9; ++level, s *= 1.2) {
      const int32_t W = static_cast<int32_t>(wc / s), H = static_cast<int32_t>(hc / s);
      if (level > 0) {
        // Bands of rows made from one set of positions give the reference level too.
        for (int32_t y = 0; y < H; ++y) std::memset(li.levels[0]->pixels + y * li.levels[0]->pitch, 0, W);
        ASSERT_EQ(fdResizeAreaPositions(li.coords, li.working, li.levels[0], li.integral, wc, hc, W, H), 0);
        const auto expect = ReferenceResize(ref, kFdIntegralRow, wc, hc, W, H);
        // The middle band alone writes its rows and no other.
        std::memset(li.levels[0]->pixels + H * li.levels[0]->pitch, 7, W);
        fdResizeAreaRows(li.coords, li.levels[0], li.integral, wc, hc, W, H, H / 3, 2 * H / 3);
        for (int32_t y = 0; y <= H; ++y) {
          const bool in_band = y >= H / 3 && y < 2 * H / 3;
          const uint8_t *row = li.levels[0]->pixels + y * li.levels[0]->pitch;
          if (in_band)
            ASSERT_EQ(std::memcmp(row, &expect[static_cast<size_t>(y) * W], W), 0) << "level " << level << " row " << y;
          else
            ASSERT_EQ(std::count(row, row + W, y == H ? 7 : 0), W) << "level " << level << " row " << y;
        }
        for (int32_t first : {0, 2 * H / 3})
          fdResizeAreaRows(li.coords, li.levels[0], li.integral, wc, hc, W, H, first, first == 0 ? H / 3 : H);
        for (int32_t y = 0; y < H; ++y)
          ASSERT_EQ(std::memcmp(li.levels[0]->pixels + y * li.levels[0]->pitch, &expect[static_cast<size_t>(y) * W], W), 0)
              << "level " << level << " row " << y;
        for (int32_t y = 0; y < H; ++y) std::memset(li.levels[0]->pixels + y * li.levels[0]->pitch, 0, W);
      } else {
        // Scale 1 copies the rows, which the positions step has then done.
        ASSERT_EQ(fdResizeAreaPositions(li.coords, li.working, li.levels[0], li.integral, wc, hc, W, H), 1);
      }
      ASSERT_EQ(fdResizeArea(li.coords, li.working, li.levels[0], li.integral, wc, hc, W, H), 0);
      const MxImage *lv = li.levels[0];
      if (level == 0) {
        for (int32_t y = 0; y < hc; ++y) ASSERT_EQ(std::memcmp(lv->pixels + y * lv->pitch, &photo.pixels[y * wc], wc), 0) << y;
      } else {
        const auto expect = ReferenceResize(ref, kFdIntegralRow, wc, hc, W, H);
        const float rf = static_cast<float>(wc) / static_cast<float>(W);
        // Area boundaries as the resize quantises them: whole pixel plus 1/128 steps.
        auto edge = [rf](int32_t i) {
          const float v = static_cast<float>(i) * rf;
          const auto p = static_cast<int32_t>(v);
          return p + static_cast<int32_t>((v - static_cast<float>(p)) * 128.0f) / 128.0;
        };
        const double r = rf;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            ASSERT_EQ(lv->pixels[y * lv->pitch + x], expect[y * W + x]) << "level " << level << " at " << x << "," << y;
            // Sanity bound against the mean over the quantised area: the area sum loses under one
            // pixel unit (1 / r^2 levels), the 1/16 steps and the final shift under one level more.
            const double x0 = edge(x), x1 = edge(x + 1), y0 = edge(y), y1 = edge(y + 1);
            double sum = 0;
            for (int32_t yy = static_cast<int32_t>(y0); yy < std::ceil(y1) && yy < hc; ++yy)
              for (int32_t xx = static_cast<int32_t>(x0); xx < std::ceil(x1) && xx < wc; ++xx) {
                const double cover = (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0)) *
                                     (std::min<double>(yy + 1, y1) - std::max<double>(yy, y0));
                sum += cover * photo.at(xx, yy);
              }
            // An area that leaves the photo is checked by the exact formula only.
            if (y1 <= hc) {
              ASSERT_NEAR(lv->pixels[y * lv->pitch + x], sum / (r * r), 2.0) << level << " " << x << "," << y;
            }
          }
      }

      // Level integral and square sums against 64-bit sums.
      fdLevelIntegral(lv->pixels, lv->pitch, reinterpret_cast<uint16_t *>(li.level_integral->pixels),
                      li.level_integral->pitch, reinterpret_cast<uint32_t *>(li.sqsum->pixels), li.sqsum->pitch, W, H);
      std::vector<int64_t> s1((H + 1) * static_cast<size_t>(W + 1), 0), s2 = s1;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const int64_t p = lv->pixels[y * lv->pitch + x];
          const size_t i = (y + 1) * static_cast<size_t>(W + 1) + x + 1;
          s1[i] = p + s1[i - 1] + s1[i - (W + 1)] - s1[i - W - 2];
          s2[i] = p * p + s2[i - 1] + s2[i - (W + 1)] - s2[i - W - 2];
        }
      for (int32_t y = 0; y <= H; ++y)
        for (int32_t x = 0; x <= W; ++x) {
          const size_t i = y * static_cast<size_t>(W + 1) + x;
          ASSERT_EQ(At<uint16_t>(li.level_integral, x, y), static_cast<uint16_t>(s1[i])) << level;
          ASSERT_EQ(At<uint32_t>(li.sqsum, x, y), static_cast<uint32_t>(s2[i])) << level;
        }
      for (int32_t x = 0; x < W; ++x) {
        int64_t col = 0, sqcol = 0;
        for (int32_t y = 0; y < H; ++y) col += lv->pixels[y * lv->pitch + x], sqcol += lv->pixels[y * lv->pitch + x] * lv->pixels[y * lv->pitch + x];
        ASSERT_EQ(At<uint32_t>(li.level_integral, x + 1, H + 1), col);
        ASSERT_EQ(At<uint64_t>(li.sqsum, x + 1, H + 1), static_cast<uint64_t>(sqcol));
      }

      // Box means: the floor of each block's mean wherever the block lies inside the level.
      for (int32_t L = 1; L <= 3; ++L) {
        fdBoxMeans(li.levels[L], li.level_integral, W, H, L, 0, 0);
        const int32_t b = 1 << L;
        for (int32_t y = 0; y + b <= H; ++y)
          for (int32_t x = 0; x + b <= W; ++x) {
            const size_t i0 = y * static_cast<size_t>(W + 1) + x, i1 = (y + b) * static_cast<size_t>(W + 1) + x;
            const int64_t block = s1[i1 + b] - s1[i1] - s1[i0 + b] + s1[i0];
            ASSERT_EQ(li.levels[L]->pixels[y * lv->pitch + x], block >> (2 * L)) << level << " L" << L;
          }
      }
    }
  }
  EXPECT_TRUE(pool.Balanced());
}

INSTANTIATE_TEST_SUITE_P(Photos, RealPhotoLevels, ::testing::Values("grace_hopper.jpg", "astronaut.png"));

TEST(FdLevels, QuotedEdgeCases) {
  Pool pool(8 << 20);
  {
    LevelImages li(pool.handle, 40, 40, 40);
    // Sizes that do not fit are refused by both resize entries, each alone.
    for (const auto &[sw, sh, W, H] : std::vector<std::array<int32_t, 4>>{{0, 20, 10, 10}, {20, 0, 10, 10}, {20, 20, 0, 10},
                                                                          {20, 20, 10, 0}, {41, 20, 10, 10}}) {
      EXPECT_EQ(fdResizeArea(li.coords, li.working, li.levels[0], li.integral, sw, sh, W, H), -2) << sw << " " << sh << " " << W << " " << H;
      EXPECT_EQ(fdResizeAreaPositions(li.coords, li.working, li.levels[0], li.integral, sw, sh, W, H), -2);
    }
    // One pixel is a size.
    for (const auto &[sw, sh, W, H] : std::vector<std::array<int32_t, 4>>{{1, 1, 1, 1}, {20, 20, 1, 1}, {20, 1, 20, 1}})
      EXPECT_EQ(fdResizeArea(li.coords, li.working, li.levels[0], li.integral, sw, sh, W, H), 0) << sw << " " << sh << " " << W << " " << H;
    EXPECT_EQ(fdResizeArea(nullptr, li.working, li.levels[0], li.integral, 20, 20, 10, 10), -2);
    EXPECT_EQ(fdResizeArea(li.coords, nullptr, li.levels[0], li.integral, 20, 20, 10, 10), -2);
    EXPECT_EQ(fdResizeArea(li.coords, li.working, nullptr, li.integral, 20, 20, 10, 10), -2);
    EXPECT_EQ(fdResizeArea(li.coords, li.working, li.levels[0], nullptr, 20, 20, 10, 10), -2);
    // A 20 x 20 level of 255: the last entry wraps, the column sums stay exact.
    std::memset(li.level_block->pixels, 255, static_cast<size_t>(li.level_block->pitch) * 40);
    fdLevelIntegral(li.levels[0]->pixels, li.levels[0]->pitch, reinterpret_cast<uint16_t *>(li.level_integral->pixels),
                    li.level_integral->pitch, reinterpret_cast<uint32_t *>(li.sqsum->pixels), li.sqsum->pitch, 20, 20);
    EXPECT_EQ(At<uint16_t>(li.level_integral, 20, 20), 36464);
    EXPECT_EQ(At<uint32_t>(li.level_integral, 20, 21), 5100u);
    EXPECT_EQ(At<uint32_t>(li.sqsum, 20, 20), 400u * 65025u);
    // Uniform 200: every box mean inside the level is 200.
    std::memset(li.levels[0]->pixels, 200, static_cast<size_t>(li.levels[0]->pitch) * 40);
    fdLevelIntegral(li.levels[0]->pixels, li.levels[0]->pitch, reinterpret_cast<uint16_t *>(li.level_integral->pixels),
                    li.level_integral->pitch, nullptr, 0, 40, 40);
    for (int32_t L = 1; L <= 3; ++L) {
      fdBoxMeans(li.levels[L], li.level_integral, 40, 40, L, 0, 0);
      for (int32_t y = 0; y + (1 << L) <= 40; ++y)
        for (int32_t x = 0; x + (1 << L) <= 40; ++x) ASSERT_EQ(li.levels[L]->pixels[y * li.levels[L]->pitch + x], 200);
    }
    // The patch integral wants exactly one more row and column; the working integral does not.
    MxImage *patch = mxImageCreate(50, 50, kMxDepth8U, 1, pool.handle);
    std::memset(patch->pixels, 3, static_cast<size_t>(patch->pitch) * 50);
    MxImage *sum = mxImageCreate(51, 51, kMxDepth32S, 1, pool.handle);
    MxImage *big = mxImageCreate(60, 60, kMxDepth32S, 1, pool.handle);
    std::memset(big->pixels, 0, static_cast<size_t>(big->pitch) * 60);
    fdPatchIntegral(patch, big, nullptr);
    EXPECT_EQ(At<int32_t>(big, 50, 50), 0);
    fdIntegral(patch, big, nullptr);
    EXPECT_EQ(At<int32_t>(big, 50, 50), 7500);
    fdPatchIntegral(patch, sum, big);
    EXPECT_EQ(At<int32_t>(sum, 50, 50), 7500);
    EXPECT_EQ(At<int32_t>(big, 50, 50), 22500);  // squares, addressed with the larger pitch
    MxImage *wide = mxImageCreate(51, 51, kMxDepth64S, 1, pool.handle);
    std::memset(sum->pixels, 0, static_cast<size_t>(sum->pitch) * 51);
    fdPatchIntegral(patch, sum, wide);  // 64-bit square sums are refused
    EXPECT_EQ(At<int32_t>(sum, 50, 50), 0);
    for (MxImage *m : {patch, sum, big, wide}) mxImageRelease(&m, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

}  // namespace
