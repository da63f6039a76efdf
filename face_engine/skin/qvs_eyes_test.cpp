// Eye brightening: the edge-stop tables, the scale and the centre rules; on a real portrait the
// eye boxes' local contrast rises with the level while every other byte stays; level 0 and faces
// below the size gate change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qvs_retouch.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

TEST(QvsEyes, TablesScaleAndCentres) {
  // By hand: d = 74 gives t = 181 / 255 = 0.710, and 255 * t^2 = 128.5, stored as 128; d = 28
  // gives t = 0.890 and 255 * t^6 = 126.9, stored as 127.
  EXPECT_EQ(g_EyeSoftStop[74], 128);
  EXPECT_EQ(g_EyeSharpStop[28], 127);
  EXPECT_EQ(g_EyeSoftStop[0], 255);
  EXPECT_EQ(g_EyeSharpStop[255], 0);
  // A tolerance of 0.5 ties each entry to the curve rounded to a whole number: the square for the
  // soft table, the sixth power for the sharp one.
  for (int d = 0; d < 256; ++d) {
    const double t = (255.0 - d) / 255.0;
    EXPECT_NEAR(g_EyeSoftStop[d], 255 * t * t, 0.5) << d;
    EXPECT_NEAR(g_EyeSharpStop[d], 255 * t * t * t * t * t * t, 0.5) << d;
  }
  struct Ratio {
    int w, h, r;
  };
  // The cases fit sides that are divided with truncation before the area is compared with 65536:
  // 513 / 2 = 256 still gives 256 * 256 at ratio 2, while 514 / 2 = 257 gives 66049 and needs 4.
  for (const Ratio c : {Ratio{256, 256, 1}, Ratio{257, 256, 2}, Ratio{512, 512, 2}, Ratio{513, 512, 2}, Ratio{514, 514, 4},
                        Ratio{4000, 3000, 16}})
    EXPECT_EQ(VS31_GetReduceRatio(VS31Rect{10, 20, 10 + c.w, 20 + c.h}, 65536), c.r) << c.w;
  struct Axis {
    int32_t c[4];
    int code;
  };
  // The four values are x, y of one centre and then of the other. The larger difference picks the
  // axis and its sign the direction; coinciding centres share code 4 with the leftward case.
  for (const Axis a : {Axis{{10, 10, 50, 12}, 1}, Axis{{10, 50, 12, 10}, 2}, Axis{{10, 10, 12, 50}, 3},
                       Axis{{50, 10, 10, 10}, 4}, Axis{{10, 10, 10, 10}, 4}})
    EXPECT_EQ(VS31EyeAxisCode(a.c), a.code);
  int32_t pts[190] = {};
  pts[2 * 39] = 10, pts[2 * 42] = 11, pts[2 * 45] = 12, pts[2 * 48] = 14;  // x: (47 + 2) / 4 = 12
  // The negative sum pins truncation towards zero: -11 / 4 is -2, where a shift or a floor would
  // give -3.
  pts[2 * 39 + 1] = -3, pts[2 * 42 + 1] = -3, pts[2 * 45 + 1] = -3, pts[2 * 48 + 1] = -4;  // (-13 + 2) / 4 = -2
  int32_t c[4];
  ASSERT_TRUE(VS31EyeCentres(pts, 95, c));
  EXPECT_EQ(c[0], 12);
  EXPECT_EQ(c[1], -2);
  int32_t p16[32] = {};
  // With 16 points each centre comes from two points, halves rounding up: (10 + 13 + 1) / 2 = 12
  // and (40 + 45 + 1) / 2 = 43.
  p16[0] = 10, p16[6] = 13, p16[8] = 40, p16[14] = 45;
  ASSERT_TRUE(VS31EyeCentres(p16, 16, c));
  EXPECT_EQ(c[0], 12);
  EXPECT_EQ(c[2], 43);
  EXPECT_FALSE(VS31EyeCentres(p16, 4, c));
}

// Sum of |luma - 3 x 3 mean| over the rectangle.
double Contrast(const std::vector<uint8_t> &yuyv, int w, const VS31Rect &r) {
  double e = 0;
  // The one-pixel inset keeps the 3 x 3 window inside the rectangle, so pixels beyond the box
  // cannot affect the sum.
  for (int y = r.top + 1; y < r.bottom - 1; ++y)
    for (int x = r.left + 1; x < r.right - 1; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += yuyv[(y + dy) * w * 2 + (x + dx) * 2];
      e += std::abs(yuyv[y * w * 2 + x * 2] - sum / 9.0);
    }
  return e;
}

TEST(QvsEyes, RealPortraitEyesSharpenWithTheLevelInsideTheBoxesOnly) {
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 2);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  qvs_test::Setup st(pool.get(), p, pixels);
  int32_t c[4];
  ASSERT_TRUE(VS31EyeCentres(p.points.data(), 95, c));
  // The eye boxes as the step places them.
  const VS31Rect f{(p.rect.left + 3) & ~3, (p.rect.top + 3) & ~3, p.rect.right & ~3, p.rect.bottom & ~3};
  // These are w / 6 and h / 10 rounded to the nearest, as half sizes: a 200 x 200 face gives 33
  // and 20.
  const int w = f.right - f.left, h = f.bottom - f.top, hw = (w + 3) / 6, hh = (h + 5) / 10;
  VS31Rect boxes[2];
  for (int e = 0; e < 2; ++e) {
    VS31Rect &b = boxes[e];
    // The clamped left edge rounds up and the width rounds down, both to multiples of 4, so the
    // box stays inside the face. With centre 102, hw 33 and a roomy face, 69 becomes 72, and 135 -
    // 72 = 63 becomes 60, so right is 132.
    b.left = (std::max(c[2 * e] - hw, f.left) + 3) & ~3;
    b.right = b.left + ((std::min(c[2 * e] + hw, f.right) - b.left) & ~3);
    b.top = (std::max(c[2 * e + 1] - hh, f.top) + 3) & ~3;
    b.bottom = b.top + ((std::min(c[2 * e + 1] + hh, f.bottom) - b.top) & ~3);
  }
  double previous[2] = {Contrast(p.yuyv, p.width, boxes[0]), Contrast(p.yuyv, p.width, boxes[1])};
  // The levels must ascend, because each contrast is compared with that of the level before; level
  // 0 leaves the untouched portrait as the baseline.
  for (int level : {0, 30, 60, 100}) {
    SCOPED_TRACE(level);
    // Each level starts again from the original, so a rise in contrast cannot come from repeated
    // passes.
    pixels = p.yuyv;
    QVS_SetEyeBrightLevel(st.h, level);
    ASSERT_EQ(QVS_Eye_Brightening(st.h, &st.image, &st.image), 0);
    if (level == 0) {
      EXPECT_EQ(pixels, p.yuyv);
      continue;
    }
    size_t outside = 0, inside = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
        // Both bytes of the pixel count, so a change to chroma alone is caught too.
        const bool diff = pixels[i] != p.yuyv[i] || pixels[i + 1] != p.yuyv[i + 1];
        bool in = false;
        for (const VS31Rect &b : boxes) in |= x >= b.left && x < b.right && y >= b.top && y < b.bottom;
        (in ? inside : outside) += diff;
      }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, 200u);
    for (int e = 0; e < 2; ++e) {
      const double now = Contrast(pixels, p.width, boxes[e]);
      std::printf("level %d eye %d: contrast %.0f\n", level, e, now);
      EXPECT_GT(now, previous[e]);
      previous[e] = now;
    }
    const VS31Rect &b0 = boxes[0], &b1 = boxes[1];
    qvs_test::WriteCrop("eyes_" + std::to_string(level) + ".png", pixels, p.width, b0.left - 16, b0.top - 16,
                        b1.right + 16, b1.bottom + 16);
    if (level == 100)
      qvs_test::WriteCrop("eyes_before.png", p.yuyv, p.width, b0.left - 16, b0.top - 16, b1.right + 16, b1.bottom + 16);
  }
}

TEST(QvsEyes, FacesBelowTheSizeGateAreLeft) {
  // The portrait at its own size has a face of about 96 x 100 px: under 10,000 pixels once aligned.
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 1);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  // 96 * 100 is 9600, and aligning the edges inwards can only lower it. Level 100 then shows that
  // the size, not the level, stops the step.
  p.rect = QVS_Rect{p.rect.left, p.rect.top, p.rect.left + 96, p.rect.top + 100};
  qvs_test::Setup st(pool.get(), p, pixels);
  QVS_SetEyeBrightLevel(st.h, 100);
  ASSERT_EQ(QVS_Eye_Brightening(st.h, &st.image, &st.image), 0);
  EXPECT_EQ(pixels, p.yuyv);
}

}  // namespace
