// Block transfer and pyramid analysis: loads read the image's samples and mirror the rest, stores
// write back exactly the valid area, unlisted layouts move nothing, and analysis then synthesis
// gives the level back.
#include "qpb_block.h"
#include "vs31_pyramid_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

struct Packed {
  int32_t w, h;
  std::vector<uint8_t> px;
  VS31Img img{};
  Packed(int32_t w_, int32_t h_, uint32_t format, unsigned seed) : w(w_), h(h_), px(size_t(2 * w_) * h_) {
    std::mt19937 rng(seed);
    for (auto &b : px) b = uint8_t(rng());
    img.width = w, img.height = h, img.format = format, img.pitch = 2 * w, img.data = px.data();
  }
};

const uint8_t &At(const VS31BorderBlock &b, int col, int row) { return b.data[size_t(row) * b.pitch + col]; }

// A block at (x, y) of the given size, partly outside the image on the right and below.
TEST(QpbTransfer, YuyvLoadReadsTheImageAndStoreWritesTheValidArea) {
  Pool pool;
  Packed p(30, 20, VS31_FMT_YUYV, 1);
  const VS31Border border{4, 4, 4, 4};
  for (int luma_only = 0; luma_only < 2; ++luma_only) {
    SCOPED_TRACE(luma_only);
    VS31ImgPyramid ip{};
    ASSERT_EQ(VS31IPB_Create(pool.handle, &ip, p.img.format, 30, 20, nullptr, &border, nullptr, 1, luma_only ? 0 : 1, 1), 0);
    ASSERT_EQ(ip.count, luma_only ? 1 : 3);
    VS31IPB_SetPosEx(&ip, 18, 12, 16, 12, 30, 20);
    ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 1), 0);
    const VS31BorderBlock &yb = ip.pyramids[0].gaussian[0];
    // Inside the image the block holds the image's luma; beyond it the mirror of it.
    for (int r = 0; r < yb.height; ++r)
      for (int c = 0; c < yb.width; ++c) {
        int x = VS31OriginX(yb) + c, y = VS31OriginY(yb) + r;
        if (x >= 30) x = 2 * 29 - x;
        if (y >= 20) y = 2 * 19 - y;
        ASSERT_EQ(At(yb, c, r), p.px[size_t(y) * 60 + 2 * x]) << c << "," << r;
      }
    if (!luma_only) {
      const VS31BorderBlock &ub = ip.pyramids[1].gaussian[0], &vb = ip.pyramids[2].gaussian[0];
      for (int r = ub.border.top; r < ub.height - ub.border.bottom; ++r)
        for (int c = ub.border.left; c < ub.width - ub.border.right; ++c) {
          const int x = VS31OriginX(ub) + c, y = VS31OriginY(ub) + r;
          if (x >= 15 || y >= 20) continue;
          ASSERT_EQ(At(ub, c, r), p.px[size_t(y) * 60 + 4 * x + 1]);
          ASSERT_EQ(At(vb, c, r), p.px[size_t(y) * 60 + 4 * x + 3]);
        }
    }
    // Storing what was loaded changes nothing; storing a changed block changes its valid area only.
    const std::vector<uint8_t> before = p.px;
    ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 0), 0);
    EXPECT_EQ(p.px, before);
    VS31BorderBlock &y = ip.pyramids[0].gaussian[0];
    for (int r = 0; r < y.height; ++r)
      for (int c = 0; c < y.width; ++c) y.data[size_t(r) * y.pitch + c] ^= 0xFF;
    ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 0), 0);
    for (int row = 0; row < 20; ++row)
      for (int i = 0; i < 60; ++i) {
        const int x = i / 2;
        const bool inside = i % 2 == 0 && x >= y.x && x < y.x + VS31ValidWidth(y) && row >= y.y && row < y.y + VS31ValidHeight(y);
        ASSERT_EQ(p.px[size_t(row) * 60 + i], inside ? uint8_t(before[size_t(row) * 60 + i] ^ 0xFF) : before[size_t(row) * 60 + i])
            << i << "," << row;
      }
    p.px = before;
    VS31IPB_Release(pool.handle, &ip);
  }
}

TEST(QpbTransfer, LayoutsRoundTripAndUnlistedOnesMoveNothing) {
  Pool pool;
  for (uint32_t format : {VS31_FMT_YUYV, VS31_FMT_UYVY, VS31_FMT_Y1VY0U, VS31_FMT_Y8U4V4, VS31_FMT_YYUV, VS31_FMT_RGB565}) {
    SCOPED_TRACE(format);
    Packed p(32, 10, format, format);
    for (int chroma : {0, 1}) {
      VS31ImgPyramid ip{};
      ASSERT_EQ(VS31IPB_Create(pool.handle, &ip, format, 32, 10, nullptr, nullptr, nullptr, 1, chroma, 1), 0);
      VS31IPB_SetPosEx(&ip, 8, 2, 16, 6, 32, 10);
      ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 1), 0);
      const std::vector<uint8_t> before = p.px;
      for (int k = 0; k < ip.count; ++k) {
        VS31BorderBlock &b = ip.pyramids[k].gaussian[0];
        for (int r = 0; r < b.height; ++r)
          for (int c = 0; c < b.width; ++c) b.data[size_t(r) * b.pitch + c] ^= 0x55;
      }
      ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 0), 0);
      const bool moves = format != VS31_FMT_RGB565 && !(format == VS31_FMT_YYUV && chroma);
      EXPECT_EQ(p.px != before, moves);
      // Loading again and undoing the change gives the image back.
      if (moves) {
        ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 1), 0);
        for (int k = 0; k < ip.count; ++k) {
          VS31BorderBlock &b = ip.pyramids[k].gaussian[0];
          for (int r = 0; r < b.height; ++r)
            for (int c = 0; c < b.width; ++c) b.data[size_t(r) * b.pitch + c] ^= 0x55;
        }
        ASSERT_EQ(qpbUpdateImgBlock(&ip, &p.img, 0), 0);
        EXPECT_EQ(p.px, before == p.px ? p.px : before);
      }
      VS31IPB_Release(pool.handle, &ip);
    }
  }
}

TEST(QpbAnalysis, OddWidthsHalveUpAndSynthesisGivesTheLevelBack) {
  Pool pool;
  for (int share : {1, 0}) {
    SCOPED_TRACE(share);
    VS31ImgPyramid ip{};
    const VS31Border border{2, 2, 2, 2};
    ASSERT_EQ(VS31IPB_Create(pool.handle, &ip, VS31_FMT_GRAY, 28, 22, nullptr, &border, &border, 3, 0, share), 0);
    VS31Pyramid &p = ip.pyramids[0];
    // Level 0 holds 27 x 21 of the image; the levels below keep their room of 14 x 11 and 7 x 6.
    // (Odd heights: an analysed level of twice its coarse level's height repeats its last detail
    // row, which synthesis cannot undo.)
    p.gaussian[0].border.right += 1, p.gaussian[0].border.bottom += 1;
    p.laplacian[0].border.right += 1, p.laplacian[0].border.bottom += 1;
    p.gaussian[0].imageWidth = 27, p.gaussian[0].imageHeight = 21;
    ASSERT_EQ(VS31ValidWidth(p.gaussian[0]), 27);
    ASSERT_EQ(VS31ValidWidth(p.gaussian[1]), 14);
    // A smooth level, so no detail needs clamping.
    std::vector<uint8_t> plane(27 * 21);
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 27; ++x) plane[y * 27 + x] = uint8_t(80 + 3 * x + 2 * y + (x * y) % 7);
    VS31Img img{};
    img.width = 27, img.height = 21, img.format = VS31_FMT_GRAY, img.pitches[0] = 27, img.planes[0] = plane.data();
    ASSERT_EQ(qpbUpdateImgBlock(&ip, &img, 1), 0);
    std::vector<uint8_t> level0;
    const VS31BorderBlock &g0 = p.gaussian[0];
    for (int r = 0; r < 21; ++r)
      for (int c = 0; c < 27; ++c) level0.push_back(At(g0, g0.border.left + c, g0.border.top + r));
    EXPECT_EQ(level0, plane);
    VS31LevelOut luma[3]{};
    std::vector<std::vector<uint8_t>> luma_data;
    for (int i = 0; i < 3; ++i) {
      const VS31BorderBlock &g = p.gaussian[i];
      luma_data.emplace_back(size_t(g.pitch) * g.height, 0);
      luma[i].data = luma_data[i].data(), luma[i].format = g.format, luma[i].width = g.width, luma[i].height = g.height;
      luma[i].pitch = g.pitch, luma[i].border = g.border;
    }
    ASSERT_EQ(qpbPyramidAnalysis(pool.handle, &p, luma), 0);
    // The luminance copy of level 0 is the level as loaded.
    EXPECT_EQ(luma_data[0][size_t(2) * g0.pitch + 2], plane[0]);
    // Level 1 as reduced (its luminance copy): column 13, the odd width's last, lies near the
    // plane's right edge.
    const VS31BorderBlock &g1 = p.gaussian[1];
    EXPECT_NEAR(luma_data[1][size_t(g1.border.top + 4) * g1.pitch + g1.border.left + 13], plane[8 * 27 + 26], 8);
    // Synthesis from the coarsest level gives level 0 back over 27 x 21.
    for (int i = 1; i >= 0; --i)
      ASSERT_EQ(VS31CB_Synthesis(pool.handle, &p.gaussian[i], &p.laplacian[i], &p.gaussian[i + 1]), 0);
    for (int r = 0; r < 21; ++r)
      for (int c = 0; c < 27; ++c) {
        const uint8_t v = At(g0, g0.border.left + c, g0.border.top + r);
        // Separate detail levels come from the kit's expand, which rounds its edge means where
        // the synthesis truncates: up to one level per pyramid level at the edges, exact when
        // shared.
        if (share)
          ASSERT_EQ(v, plane[r * 27 + c]) << c << "," << r;
        else
          ASSERT_NEAR(v, plane[r * 27 + c], 2) << c << "," << r;
      }
    VS31IPB_Release(pool.handle, &ip);
  }
  // A planar image with the luminance alone: plane 0 moves, the others stay.
  {
    std::vector<uint8_t> yp(16 * 6), up(8 * 3, 7), vp(8 * 3, 9);
    for (size_t i = 0; i < yp.size(); ++i) yp[i] = uint8_t(i);
    VS31Img img{};
    img.width = 16, img.height = 6, img.format = VS31_FMT_YUV420PLANAR;
    img.planes[0] = yp.data(), img.planes[1] = up.data(), img.planes[2] = vp.data();
    img.pitches[0] = 16, img.pitches[1] = img.pitches[2] = 8;
    VS31ImgPyramid ip{};
    const VS31Size size{8, 4};
    ASSERT_EQ(VS31IPB_Create(pool.handle, &ip, img.format, 16, 6, &size, nullptr, nullptr, 1, 0, 1), 0);
    VS31IPB_SetPosEx(&ip, 4, 2, 8, 4, 16, 6);
    ASSERT_EQ(qpbUpdateImgBlock(&ip, &img, 1), 0);
    const VS31BorderBlock &b = ip.pyramids[0].gaussian[0];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 8; ++c) EXPECT_EQ(At(b, c, r), yp[(2 + r) * 16 + 4 + c]);
    VS31IPB_Release(pool.handle, &ip);
  }
  // One level: no detail, only the copy.
  VS31ImgPyramid one{};
  ASSERT_EQ(VS31IPB_Create(pool.handle, &one, VS31_FMT_GRAY, 8, 8, nullptr, nullptr, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(qpbIteratorAnalysis(pool.handle, &one), 0);
  VS31IPB_Release(pool.handle, &one);
  EXPECT_EQ(qpbReduceBlock(pool.handle, nullptr, 0, 0, 0, 3, 3, 0, 4, nullptr, 0, 16), 0);
}

}  // namespace
