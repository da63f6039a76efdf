// Shine removal on a real portrait with painted highlights: a smooth highlight on the forehead is
// pulled down, a sharp-edged bright patch is kept, the mouth is untouched; the region tests on
// small masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qvs_retouch.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

TEST(QvsShine, RegionTests) {
  // A 3 x 3 region of label 247 in the middle of a 9 x 9 skin mask: enclosed by skin.
  std::vector<uint8_t> data(12 * 9, 128);
  VS31Mask m{data.data(), 12, 9, 9, VS31Rect{3, 3, 6, 6}};
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) data[y * 12 + x] = 247;
  EXPECT_TRUE(VS31IsReflectArea(&m, 128, 247));
  // Mostly surrounded by non-skin: rejected (border + other = 9 of 12 neighbours).
  for (int y = 2; y < 7; ++y) data[y * 12 + 2] = 0, data[y * 12 + 6] = 0;
  for (int x = 2; x < 7; ++x) data[2 * 12 + x] = 0;
  EXPECT_FALSE(VS31IsReflectArea(&m, 128, 247));
  // Touching the mask border counts as border.
  std::vector<uint8_t> edge(4 * 3, 128);
  edge[0] = 247;
  VS31Mask e{edge.data(), 4, 4, 3, VS31Rect{0, 0, 1, 1}};
  EXPECT_FALSE(VS31IsReflectArea(&e, 128, 247));

  // Luminance test on a 9 x 9 luma block with a diamond region (Manhattan distance <= 3 from the
  // centre): 20 brighter with a soft ring passes, a hard edge (border Laplacian >= 32) fails, a
  // ring whose every counted pixel lies on its border passes; a square region has no border
  // pixels inside its box shrunk by one and fails.
  auto d = [](int x, int y) { return std::abs(x - 4) + std::abs(y - 4); };
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) data[y * 12 + x] = d(x, y) <= 3 ? 247 : 128;
  m.rect = VS31Rect{1, 1, 8, 8};
  std::vector<uint8_t> soft(9 * 9), hard(9 * 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      soft[y * 9 + x] = static_cast<uint8_t>(150 + std::max(0, 20 - 5 * d(x, y)));
      hard[y * 9 + x] = static_cast<uint8_t>(d(x, y) <= 3 ? 200 : 150);
    }
  const VS31Block bs{soft.data(), 0x10, 9, 9, 9}, bh{hard.data(), 0x10, 9, 9, 9};
  EXPECT_TRUE(VS31IsReflectAreaByLumin(&m, 247, &bs));
  EXPECT_FALSE(VS31IsReflectAreaByLumin(&m, 247, &bh));
  // Soft ring but only 5 brighter than its surroundings: not bright enough.
  std::vector<uint8_t> dim(9 * 9);
  for (int i = 0; i < 81; ++i) dim[i] = static_cast<uint8_t>(150 + (soft[i] - 150) / 4);
  const VS31Block bd{dim.data(), 0x10, 9, 9, 9};
  EXPECT_FALSE(VS31IsReflectAreaByLumin(&m, 247, &bd));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) data[y * 12 + x] = d(x, y) == 2 ? 247 : 128;
  m.rect = VS31Rect{2, 2, 7, 7};
  EXPECT_TRUE(VS31IsReflectAreaByLumin(&m, 247, &bh));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) data[y * 12 + x] = (x >= 2 && x < 7 && y >= 2 && y < 7) ? 247 : 128;
  EXPECT_FALSE(VS31IsReflectAreaByLumin(&m, 247, &bs));
  // Mid brightness: only luma of 101 and more counts.
  std::vector<uint8_t> lum = {100, 101, 103, 200};
  std::vector<uint8_t> lab = {128, 128, 128, 0};
  const VS31Block bl{lum.data(), 0x10, 4, 1, 4};
  VS31Mask ml{lab.data(), 4, 4, 1, VS31Rect{0, 0, 4, 1}};
  EXPECT_EQ(VS31MidBrightByMask(&bl, &ml, 128), 102);
}

struct Paint {
  int cx, cy, r;
  bool sharp;
};

double MeanLuma(const std::vector<uint8_t> &yuyv, int w, const Paint &p, int r) {
  double s = 0;
  int n = 0;
  for (int y = p.cy - r; y <= p.cy + r; ++y)
    for (int x = p.cx - r; x <= p.cx + r; ++x) s += yuyv[y * w * 2 + x * 2], ++n;
  return s / n;
}

TEST(QvsShine, PaintedHighlightIsReducedSharpPatchKeptMouthUntouched) {
  Portrait p = qvs_test::LoadPortrait("grace_hopper.json", 2);
  ASSERT_GT(p.width, 0);
  // Forehead: halfway between the face box's top and the brows; one paint on either side.
  double by = 0;
  for (int i = 19; i <= 34; ++i) by += p.y(i);
  by /= 16;
  const int fy = static_cast<int>((p.rect.top + by) / 2);
  const int span = p.x(34) - p.x(19);
  const Paint smooth{p.x(19) + span * 3 / 10, fy, span / 9, false};
  // The sharp patch on the cheek, where the skin is darker: a square set to 245.
  const Paint sharp{p.x(57), p.y(70), span / 14, true};
  std::vector<uint8_t> painted = p.yuyv;
  for (const Paint &q : {smooth, sharp})
    for (int y = q.cy - 2 * q.r; y <= q.cy + 2 * q.r; ++y)
      for (int x = q.cx - 2 * q.r; x <= q.cx + 2 * q.r; ++x) {
        uint8_t &v = painted[y * p.width * 2 + x * 2];
        const double d2 = (x - q.cx) * (x - q.cx) + (y - q.cy) * (y - q.cy);
        if (q.sharp) {
          if (std::abs(x - q.cx) <= q.r && std::abs(y - q.cy) <= q.r) v = 245;
        } else {
          v = static_cast<uint8_t>(std::min(255.0, v + 45 * std::exp(-d2 / (q.r * q.r))));
        }
      }
  Pool pool(52428800);
  qvs_test::Setup st(pool.get(), p, painted);
  std::vector<uint8_t> out(painted.size(), 0);
  QVS_Image out_rec = qvs_test::YuyvRecord(p.width, p.height, out);
  ASSERT_EQ(QVS_Antishine(st.h, &st.image, &out_rec), 0);
  const double s0 = MeanLuma(painted, p.width, smooth, smooth.r / 2), s1 = MeanLuma(out, p.width, smooth, smooth.r / 2);
  const double h0 = MeanLuma(painted, p.width, sharp, sharp.r / 2), h1 = MeanLuma(out, p.width, sharp, sharp.r / 2);
  std::printf("smooth highlight %.1f -> %.1f, sharp patch %.1f -> %.1f\n", s0, s1, h0, h1);
  EXPECT_LT(s1, s0 - 5);
  EXPECT_NEAR(h1, h0, 1.0);
  // The mouth quadrilateral (points 75, 78, 81, 84) is untouched.
  const int mx0 = p.x(75), mx1 = p.x(81), my0 = std::min(p.y(78), p.y(84)), my1 = std::max(p.y(78), p.y(84));
  size_t mouth_changed = 0;
  for (int y = my0; y <= my1; ++y)
    for (int x = mx0; x <= mx1; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
      mouth_changed += out[i] != painted[i] || out[i + 1] != painted[i + 1];
    }
  EXPECT_EQ(mouth_changed, 0u);
  qvs_test::WriteCrop("shine_face_after.png", out, p.width, p.rect.left, p.rect.top, p.rect.right, p.rect.bottom);
  qvs_test::WriteCrop("shine_face_before.png", painted, p.width, p.rect.left, p.rect.top, p.rect.right, p.rect.bottom);
}

}  // namespace
