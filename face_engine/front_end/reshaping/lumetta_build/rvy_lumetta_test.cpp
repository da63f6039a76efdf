// The program's build of the reshaping engine: its version, and a distortion box that keeps its
// size and moves back inside the image instead of being cut at the edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rvy_internal.h"

namespace {

TEST(RvyLumettaBuild, Version) {
  QCF_Version v{};
  RVY_GetVersion(&v);
  EXPECT_EQ(v.codebase, 1);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.build, 7);
  EXPECT_STREQ(v.version, "1.2.0.7");
}

TEST(RvyLumettaBuild, DistortBoxMovedInside) {
  struct Case {
    RVY_Rect box;
    int mode;
  };
  const Case cases[] = {{{10, 400, 200, 590}, 1}, {{-30, -20, 100, 120}, 1}, {{450, 500, 530, 610}, 2},
                        {{300, 300, 301, 301}, 1}, {{0, 0, 512, 600}, 1}};
  for (const Case &c : cases) {
    RVY_DistortContext ctx{};
    ctx.box = c.box;
    rvyGetDistortRegion(0, 0, 512, 600, c.mode, 50, &ctx);
    // The same widening as the library's build before the fit.
    const int w0 = c.box.right - c.box.left, h0 = c.box.bottom - c.box.top;
    const int wide = w0 + 2 * (w0 / 8), tall = h0 + h0 / 8 + h0 / 6;
    const RVY_Rect &b = ctx.box;
    EXPECT_GE(b.left, 0);
    EXPECT_GE(b.top, 0);
    EXPECT_LE(b.right, 512);
    EXPECT_LE(b.bottom, 600);
    EXPECT_GE(b.right - b.left, 4);
    EXPECT_GE(b.bottom - b.top, 4);
    // Kept at full size (to the multiple of 4) where the image has room.
    EXPECT_GE(b.right - b.left, (std::min(std::max(wide, 4), 512) & ~3) - 4) << c.box.left;
    EXPECT_GE(b.bottom - b.top, (std::min(std::max(tall, 4), 600) & ~3) - 4) << c.box.top;
  }
}

TEST(RvyLumettaBuild, ReshapesAFlatFaceWithoutLeavingTheImage) {
  // A synthetic face near the bottom edge: the slender box reaches past the edge and is moved.
  const int w = 200, h = 160;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[(static_cast<size_t>(y) * w + x) * 2] = static_cast<uint8_t>(x), img[(static_cast<size_t>(y) * w + x) * 2 + 1] = 128;
  std::vector<RVY_Point> pts(95, RVY_Point{100, 120});
  pts[39] = {70, 110}, pts[57] = {130, 110}, pts[75] = {85, 150}, pts[81] = {115, 150};
  for (int i = 0; i < 19; ++i) pts[i] = {60 + 80 * i / 18, 150};
  RVY_Handle hd = nullptr;
  ASSERT_EQ(RVY_Init(nullptr, 1, &hd), RVY_OK);
  RVY_SetIntensity(hd, 100);
  RVY_Image image = {w, h, RVY_FMT_YUYV, 2 * w, img.data(), {}};
  const RVY_Rect rect = {60, 80, 140, 160};
  const RVY_FaceSet faces = {&rect, nullptr, 1, pts.data(), 95};
  const std::vector<uint8_t> before = img;
  ASSERT_EQ(RVY_Transform(hd, &image, &faces, nullptr), RVY_OK);
  EXPECT_NE(img, before);
  RVY_UnInit(hd);
}

}  // namespace
