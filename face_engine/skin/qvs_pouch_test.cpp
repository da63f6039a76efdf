// Eye-bag removal: the transcribed pouch template and lift tables, the quadrilateral and the
// eye-bag rectangle; on a real portrait the low-pass luma under the eyes lifts and nothing outside
// the eye-bag rectangles changes; coinciding eye corners skip that eye.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qvs_retouch.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

// Pins the eye-bag step from its parts up to the whole. The first test needs no image or handle:
// it holds the template, the lift tables and the corner geometry against counts and formulas. The
// second runs QVS_DePouch on a portrait and calls the same VS31PouchQuad and _Feature4PtToRect2 to
// say where pixels may change, so its verdict leans on the first test's geometry. Its destinations
// start as zeros, so a call that writes nothing cannot pass for an exact copy.
TEST(QvsPouch, TemplateTablesQuadAndRectangle) {
  const uint8_t *t = VS31StandLeftPouch();
  int set = 0, other = 0;
  // Two tallies in one pass: the bytes equal to 255, and the bytes that are neither 0 nor 255. The
  // second must stay 0, which keeps the template strictly two-valued.
  for (int i = 0; i < kPouchWidth * kPouchHeight; ++i) set += t[i] == 255, other += t[i] != 0 && t[i] != 255;
  EXPECT_EQ(set, 3821);
  EXPECT_EQ(other, 0);
  // Spot rows of the run table.
  auto row_count = [&](int y) {
    int n = 0;
    for (int x = 0; x < kPouchWidth; ++x) n += t[y * kPouchWidth + x] != 0;
    return n;
  };
  EXPECT_EQ(row_count(19), 0);
  EXPECT_EQ(row_count(20), 4);
  EXPECT_EQ(row_count(29), 98);
  EXPECT_EQ(row_count(39), 95);
  EXPECT_EQ(row_count(69), 13 + 36);
  EXPECT_EQ(row_count(75), 5);
  EXPECT_EQ(row_count(76), 0);
  // The row counts would not notice a run shifted sideways; these two pixels of row 22 fix its
  // place, with column 24 set and column 31 clear.
  EXPECT_EQ(t[22 * kPouchWidth + 24], 255);
  EXPECT_EQ(t[22 * kPouchWidth + 31], 0);
  const int32_t anchors[8] = {0, 5, 60, 29, 119, 11, 59, 80};
  EXPECT_EQ(0, std::memcmp(g_p4Pt_StandLeftPouch, anchors, sizeof anchors));
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(g_LUMINBOOST_TABLE_80[x], std::lround(255 * std::pow(x / 255.0, 0.80))) << x;
    EXPECT_EQ(g_LUMINBOOST_TABLE_88[x], std::lround(255 * std::pow(x / 255.0, 0.88))) << x;
    EXPECT_EQ(g_LUMINBOOST_TABLE_92[x], std::lround(255 * std::pow(x / 255.0, 0.92))) << x;
  }
  // A literal beside the formula: 255 * (128 / 255)^0.80 is about 146.9, so middle grey is lifted
  // by 19.
  EXPECT_EQ(g_LUMINBOOST_TABLE_80[128], 147);

  // A level eye from (100, 200) to (180, 200): Q0 = (125 - 45, 200) ... L = 80, n = (0, 1).
  int32_t q[8];
  float L;
  ASSERT_TRUE(VS31PouchQuad(100, 200, 180, 200, q, &L));
  EXPECT_FLOAT_EQ(L, 80.0f);
  // The quotients truncate to Q0 = (80, 200), Q1 = (140, 224), Q2 = (208, 200) and Q3 = (140,
  // 272). Q1 and Q3 lie under the eye's middle at 0.3 and 0.9 of its length.
  const int32_t want[8] = {(10000 - 3600) / 80, (20000 - 4000) / 80, 140, 224, (18000 - 2600) / 74,
                           (20000 - 5200) / 74, 140, 272};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], want[i]) << i;
  EXPECT_FALSE(VS31PouchQuad(100, 200, 100, 200, q, &L));
  // Rectangle: a = (|Q1Q0| + |Q1Q2| + |Q1Q3|) / 3 over truncated lengths, grown by the margin,
  // aligned to 16 and clipped.
  ASSERT_TRUE(VS31PouchQuad(100, 200, 180, 200, q, &L));
  VS31Rect r;
  _Feature4PtToRect2(&r, q, 1000, 1000, 5);
  const auto dist = [&](int i) {
    return static_cast<int>(std::sqrt(static_cast<double>((q[2 * i] - q[2]) * (q[2 * i] - q[2]) +
                                                          (q[2 * i + 1] - q[3]) * (q[2 * i + 1] - q[3]))));
  };
  // For this quadrilateral the lengths are 64, 72 and 48, so a = 61. The rectangle becomes left
  // 64, top 144, right 224, bottom 304: the near sides round down to 16 and the far sides round
  // up.
  const int a = (dist(0) + dist(2) + dist(3)) / 3;
  EXPECT_EQ(r.left, (std::min(q[0], q[2] - a) - 5) & ~15);
  EXPECT_EQ(r.top, (std::min(q[1], q[3] - a) - 5) & ~15);
  EXPECT_EQ(r.right, (std::max(q[4], q[2] + a) + 5 + 15) & ~15);
  EXPECT_EQ(r.bottom, (std::max(q[7], q[3] + a) + 5 + 15) & ~15);
  // The same quadrilateral in a 160 x 250 image. 250 is no multiple of 16, so the clip has to come
  // after the alignment.
  _Feature4PtToRect2(&r, q, 160, 250, 5);
  EXPECT_EQ(r.right, 160);
  EXPECT_EQ(r.bottom, 250);
}

// Mean of the 9 x 9 box means over a rectangle: a low-pass brightness.
double LowPass(const std::vector<uint8_t> &yuyv, int w, const VS31Rect &r) {
  double sum = 0;
  int n = 0;
  // Luma is the even byte of each YUYV pair, hence x * 2 within rows of w * 2 bytes. An empty
  // rectangle leaves n at 0, and the max below makes the result 0.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) sum += yuyv[y * w * 2 + x * 2], ++n;
  return sum / std::max(n, 1);
}

TEST(QvsPouch, RealPortraitUnderEyeLiftsInsideTheEyeBagRectanglesOnly) {
  Portrait p = qvs_test::LoadPortrait("grace_hopper.json", 2);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  qvs_test::Setup st(pool.get(), p, pixels);
  // Point indices in pairs, one pair of corners for each eye: 39 and 45, then 51 and 57.
  const int corners[4] = {39, 45, 51, 57};
  VS31Rect rects[2];
  VS31Rect under[2];
  for (int e = 0; e < 2; ++e) {
    int32_t q[8];
    float L;
    ASSERT_TRUE(VS31PouchQuad(p.x(corners[2 * e]), p.y(corners[2 * e]), p.x(corners[2 * e + 1]),
                              p.y(corners[2 * e + 1]), q, &L));
    // The margin follows the eye's length: an eye 80 long gets 5, the value the first test uses.
    _Feature4PtToRect2(&rects[e], q, p.width, p.height, static_cast<int32_t>(L) / 16);
    // Under the eye: the lower three quarters of Q1 to Q3, half the eye wide.
    const int half = static_cast<int>(L) / 4;
    // With the first test's level eye this would be x from 120 to 160 and y from 236 to 272, the
    // strip where the lift is measured.
    under[e] = VS31Rect{q[2] - half, q[3] + (q[7] - q[3]) / 4, q[2] + half, q[7]};
  }
  std::vector<uint8_t> original = p.yuyv;
  for (int level : {0, 100}) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> dst(p.yuyv.size(), 0);
    QVS_Image dst_rec = qvs_test::YuyvRecord(p.width, p.height, dst);
    QVS_SetDepouchLevel(st.h, level);
    ASSERT_EQ(QVS_DePouch(st.h, &st.image, &dst_rec, 0, 0), 0);
    EXPECT_EQ(pixels, original);  // the source is only read
    if (level == 0) {
      EXPECT_EQ(dst, p.yuyv);
      continue;
    }
    size_t outside = 0, inside = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
        // Both bytes of the pixel count, so a chroma change outside the rectangles fails the test
        // as a luma change does.
        const bool diff = dst[i] != p.yuyv[i] || dst[i + 1] != p.yuyv[i + 1];
        bool in = false;
        for (const VS31Rect &r : rects) in |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        (in ? inside : outside) += diff;
      }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, 1000u);
    for (int e = 0; e < 2; ++e) {
      const double before = LowPass(p.yuyv, p.width, under[e]), after = LowPass(dst, p.width, under[e]);
      std::printf("eye %d: under-eye luma %.1f -> %.1f\n", e, before, after);
      EXPECT_GT(after, before + 2);
    }
    const VS31Rect &a = rects[0], &b = rects[1];
    qvs_test::WriteCrop("pouch_100.png", dst, p.width, std::min(a.left, b.left), std::min(a.top, b.top),
                        std::max(a.right, b.right), std::max(a.bottom, b.bottom));
    qvs_test::WriteCrop("pouch_before.png", p.yuyv, p.width, std::min(a.left, b.left), std::min(a.top, b.top),
                        std::max(a.right, b.right), std::max(a.bottom, b.bottom));
  }
  // The first eye's corners made to coincide: that eye is skipped, the other is still done.
  p.points[2 * 45] = p.points[2 * 39], p.points[2 * 45 + 1] = p.points[2 * 39 + 1];
  // A second set-up is needed because the faces are taken from the altered points. No pouch level
  // is set on it, so the lift expected below rests on the level the set-up itself leaves.
  qvs_test::Setup st2(pool.get(), p, pixels);
  std::vector<uint8_t> dst(p.yuyv.size(), 0);
  QVS_Image dst_rec = qvs_test::YuyvRecord(p.width, p.height, dst);
  ASSERT_EQ(QVS_DePouch(st2.h, &st2.image, &dst_rec, 0, 0), 0);
  size_t first = 0, second = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
      if (dst[i] == p.yuyv[i] && dst[i + 1] == p.yuyv[i + 1]) continue;
      const VS31Rect &r = rects[1];
      (x >= r.left && x < r.right && y >= r.top && y < r.bottom ? second : first) += 1;
    }
  // "first" counts each change outside the second eye's rectangle, so it covers the skipped eye as
  // well as the rest of the picture.
  EXPECT_EQ(first, 0u);
  EXPECT_GT(second, 1000u);
}

}  // namespace
