/*
 * Checks the turns on small random images and hand-made maps, comparing pixels with positions
 * worked out in the test. The exact turns are checked by their position formulas and by undoing
 * them; the general rotation is checked through its map, which must lead sampled source pixels
 * back to their own values. Random bytes stay below 250, so a 255 in a turned random image comes
 * from outside the source or from hole filling. Images come from a null pool, except where a tiny
 * one forces a failed allocation.
 */
#include "qxr_rotate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace {

QXRRawImage *make8(int w, int h, int channels, uint32_t seed) {
  QXRRawImage *img = qfvideomskd_CreateImg(nullptr, w, h, 8, channels);
  // The fixed seed gives the same image on every run.
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * channels; ++x) img->rows[y][x] = static_cast<uint8_t>(rng() % 250);
  return img;
}

uint8_t at(const QXRRawImage *img, int x, int y, int ch = 0) { return img->rows[y][x * img->channels + ch]; }

// The channel count is taken from a, so b must have at least as many.
bool same_pixel(const QXRRawImage *a, int ax, int ay, const QXRRawImage *b, int bx, int by) {
  for (int c = 0; c < a->channels; ++c)
    if (at(a, ax, ay, c) != at(b, bx, by, c)) return false;
  return true;
}

TEST(Rotate, QuarterTurnsOfThreeByTwo) {
  QXRRawImage *src = make8(3, 2, 3, 1);
  QXRRawImage *cw = nullptr, *half = nullptr, *ccw = nullptr;
  ASSERT_EQ(qfvideomskd_rotate_clockwise_90(nullptr, src, &cw), 0);
  ASSERT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, src, &half), 0);
  ASSERT_EQ(qfvideomskd_rotate_unclockwise_90(nullptr, src, &ccw), 0);
  EXPECT_EQ(cw->width, 2);
  EXPECT_EQ(cw->height, 3);
  EXPECT_EQ(ccw->width, 2);
  EXPECT_EQ(ccw->height, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) {
      // The source is 3 wide and 2 high, so h - 1 - c becomes 1 - c and w - 1 - r becomes 2 - r.
      EXPECT_TRUE(same_pixel(cw, c, r, src, r, 1 - c)) << c << "," << r;
      EXPECT_TRUE(same_pixel(ccw, c, r, src, 2 - r, c)) << c << "," << r;
    }
  EXPECT_TRUE(same_pixel(half, 0, 0, src, 2, 1));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_pixel(half, c, r, src, 2 - c, 1 - r));

  // A clockwise and an anticlockwise turn undo each other; the destination is replaced.
  QXRRawImage *back = nullptr;
  // cw is 2 x 3, so turning it back has to restore the 3 x 2 shape.
  ASSERT_EQ(qfvideomskd_rotate_unclockwise_90(nullptr, cw, &back), 0);
  ASSERT_EQ(back->width, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_pixel(back, c, r, src, c, r));
  // Two half turns too; the image the pointer held is replaced.
  ASSERT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, src, &back), 0);
  // cw still holds the 2 x 3 result and now gets a 3 x 2 one, so the replacement changes the size
  // as well.
  ASSERT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, back, &cw), 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_pixel(cw, c, r, src, c, r));
  // A null source returns before the old image is released, so cw keeps its image.
  EXPECT_EQ(qfvideomskd_rotate_clockwise_90(nullptr, nullptr, &cw), -3);
  EXPECT_EQ(qfvideomskd_rotate_clockwise_90(nullptr, src, nullptr), -3);
  for (QXRRawImage **p : {&src, &cw, &half, &ccw, &back}) qfvideomskd_ReleaseImg(nullptr, p);
}

TEST(Rotate, RolledSizes) {
  struct Case { int w, h, angle, ow, oh; };
  // A span between pixel centres is 99 for 100 pixels and 0 for a single one. At 180 degrees the
  // cosine is negative, and the absolute value gives 99 again.
  const Case cases[] = {{100, 50, 0, 99, 49}, {100, 50, 90, 49, 99}, {100, 50, 45, 105, 105},
                        {100, 50, 180, 99, 49}, {1, 1, 30, 0, 0}};
  for (const Case &c : cases) {
    // Starting at -1 keeps an output that was not written from passing as the expected 0.
    int32_t w = -1, h = -1;
    ASSERT_EQ(qfvideomskd_GetRolledSize(c.w, c.h, c.angle, &w, &h), 0);
    EXPECT_EQ(w, c.ow) << c.angle;
    EXPECT_EQ(h, c.oh) << c.angle;
  }
  int32_t w;
  EXPECT_EQ(qfvideomskd_GetRolledSize(10, 10, 0, &w, nullptr), -4);
}

TEST(Rotate, GeneralRotationAtZeroShiftsByOne) {
  QXRRawImage *src = make8(100, 50, 1, 2);
  QXRRawImage *dst = nullptr, *map = nullptr, *back = nullptr;
  // Tolerance 5 does not reach from 0 to 90, so the general rotation runs and a map is made.
  ASSERT_EQ(qfvideomskd_RotateImg(nullptr, src, 0, &dst, &map, 5), 0);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(dst->width, 99);
  ASSERT_EQ(dst->height, 49);
  for (int j = 0; j < 49; ++j)
    for (int i = 0; i < 99; ++i) {
      // 99 columns against 100 put the centres half a pixel apart: column 0 lands on 0.5, and the
      // 0.5 added for rounding makes it source column 1. Rows shift in the same way.
      ASSERT_EQ(at(dst, i, j), at(src, i + 1, j + 1));
      // A map entry is two 32-bit integers, so column i + 1 starts 2 * (i + 1) integers into the
      // row.
      const auto *m = reinterpret_cast<const int32_t *>(map->rows[j + 1]) + 2 * (i + 1);
      ASSERT_EQ(m[0], i);
      ASSERT_EQ(m[1], j);
    }
  EXPECT_EQ(reinterpret_cast<const int32_t *>(map->rows[0])[0], 0);  // unsampled stays (0, 0)
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, map, dst, &back), 0);
  ASSERT_EQ(back->width, 100);
  // Row 0 and column 0 were not sampled, so the comparison starts at 1. No pixel is 255 here, so
  // the hole filling changes nothing.
  for (int j = 1; j < 50; ++j)
    for (int i = 1; i < 100; ++i) ASSERT_EQ(at(back, i, j), at(src, i, j));
  for (QXRRawImage **p : {&src, &dst, &map, &back}) qfvideomskd_ReleaseImg(nullptr, p);
}

TEST(Rotate, AnyAngleAndBack) {
  QXRRawImage *src = make8(60, 40, 3, 3);
  // 90 takes the general rotation too, since RotateImgClockwise is called directly and does not
  // look for quarter turns.
  for (int angle : {30, 90, 200, 333}) {
    SCOPED_TRACE(angle);
    QXRRawImage *dst = nullptr, *map = nullptr, *back = nullptr;
    ASSERT_EQ(qfvideomskd_RotateImgClockwise(nullptr, src, angle, &dst, &map), 0);
    int outside = 0;
    for (int j = 0; j < dst->height; ++j)
      for (int i = 0; i < dst->width; ++i) outside += at(dst, i, j, 0) == 255 && at(dst, i, j, 2) == 255;
    // A multiple of 90 leaves no empty corners, so no outside pixels are demanded of it.
    if (angle % 90) {
      EXPECT_GT(outside, 0);  // the corners of the enlarged image
    }
    ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, map, dst, &back), 0);
    // Every sampled source pixel comes back as it was (or as a filled hole); nearest sampling
    // skips some.
    int sampled = 0;
    for (int j = 0; j < 40; ++j)
      for (int i = 0; i < 60; ++i) {
        const auto *m = reinterpret_cast<const int32_t *>(map->rows[j]) + 2 * i;
        // (0, 0) is what unsampled pixels hold, so a source pixel that really went there is
        // skipped along with them.
        if (m[0] == 0 && m[1] == 0) continue;
        ++sampled;
        // Sampling copies bytes unchanged and the map names a destination that took this very
        // pixel, so equality is exact except where the hole filling whitened it.
        ASSERT_TRUE(same_pixel(back, i, j, src, i, j) || at(back, i, j) == 255) << i << "," << j;
      }
    // More than 1920 of the 2400 pixels must be sampled, so the check above cannot pass on a
    // nearly empty map.
    EXPECT_GT(sampled, 60 * 40 * 8 / 10);
    for (QXRRawImage **p : {&dst, &map, &back}) qfvideomskd_ReleaseImg(nullptr, p);
  }
  // At 90 degrees the source's right edge ends at the bottom.
  QXRRawImage *dst = nullptr, *map = nullptr;
  ASSERT_EQ(qfvideomskd_RotateImgClockwise(nullptr, src, 90, &dst, &map), 0);
  EXPECT_EQ(dst->width, 39);
  EXPECT_EQ(dst->height, 59);
  // Column 59 is the last of the 60 source columns and should land in row 58, the last of 59.
  const auto *m = reinterpret_cast<const int32_t *>(map->rows[20]) + 2 * 59;
  EXPECT_EQ(m[1], dst->height - 1);
  for (QXRRawImage **p : {&src, &dst, &map}) qfvideomskd_ReleaseImg(nullptr, p);
}

TEST(Rotate, ExactPathsWithinTolerance) {
  QXRRawImage *src = make8(7, 4, 1, 4);
  QXRRawImage *want = nullptr;
  struct Case { int angle, tol; int32_t (*exact)(MMemMgrHandle, const QXRRawImage *, QXRRawImage **); };
  // -90 and -450 both reduce to 270 and 540 to 180, while 91 is taken for 90 because it is 1 away
  // and the tolerance is 2.
  const Case cases[] = {{-90, 1, qfvideomskd_rotate_unclockwise_90}, {91, 2, qfvideomskd_rotate_clockwise_90},
                        {540, 1, qfvideomskd_rotate_clockwise_180}, {-450, 1, qfvideomskd_rotate_unclockwise_90}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    QXRRawImage *dst = nullptr, *map = nullptr;
    ASSERT_EQ(qfvideomskd_RotateImg(nullptr, src, c.angle, &dst, &map, c.tol), 0);
    // The exact turns make no map, so the pointer stays null.
    EXPECT_EQ(map, nullptr);
    // want is reused: each turn releases the image of the case before.
    ASSERT_EQ(c.exact(nullptr, src, &want), 0);
    ASSERT_EQ(dst->width, want->width);
    EXPECT_EQ(0, memcmp(dst->data, want->data, static_cast<size_t>(dst->size)));
    qfvideomskd_ReleaseImg(nullptr, &dst);
  }
  QXRRawImage *dst = nullptr, *map = nullptr;
  EXPECT_EQ(qfvideomskd_RotateImg(nullptr, nullptr, 0, &dst, &map, 1), -4);
  // The result of the rotation is passed on: an exhausted pool gives -1, not 0.
  uint8_t block[512];
  MMemMgrHandle pool = MMemMgrCreate(block, sizeof block);
  QXRRawImage *big = make8(30, 30, 1, 5);
  // The source lives outside the pool, but the 900 pixel bytes of the result cannot fit into its
  // 512.
  EXPECT_EQ(qfvideomskd_RotateImg(pool, big, 90, &dst, &map, 1), -1);
  EXPECT_EQ(dst, nullptr);
  for (QXRRawImage **p : {&src, &want, &big}) qfvideomskd_ReleaseImg(nullptr, p);
}

TEST(Rotate, ReRotationFillsHoles) {
  // Identity map over 4 x 4; a dark pixel with three white neighbours turns white, one with two
  // does not. A pixel set earlier counts for the later ones.
  QXRRawImage *map = qfvideomskd_CreateImg(nullptr, 4, 4, 32, 2);
  // An identity map brings rot back unmoved, so out shows the effect of the hole filling alone.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      auto *m = reinterpret_cast<int32_t *>(map->rows[j]) + 2 * i;
      m[0] = i;
      m[1] = j;
    }
  QXRRawImage *rot = qfvideomskd_CreateImg(nullptr, 4, 4, 8, 1);
  // Indexed as row, then column, while at() takes x first: at(out, 2, 1) belongs to v[1][2].
  const uint8_t v[4][4] = {{255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) rot->rows[j][i] = v[j][i];
  QXRRawImage *out = nullptr;
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, map, rot, &out), 0);
  EXPECT_EQ(at(out, 1, 1), 0);    // left, up white; right dark; down dark
  EXPECT_EQ(at(out, 2, 1), 255);  // up, right, down white
  EXPECT_EQ(at(out, 1, 2), 0);
  EXPECT_EQ(at(out, 0, 2), 0);    // the border is never filled
  for (QXRRawImage **p : {&map, &rot, &out}) qfvideomskd_ReleaseImg(nullptr, p);
  // A hole in the second column and one in the last inner row are filled too.
  map = qfvideomskd_CreateImg(nullptr, 5, 5, 32, 2);
  rot = qfvideomskd_CreateImg(nullptr, 5, 5, 8, 1);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      auto *m = reinterpret_cast<int32_t *>(map->rows[j]) + 2 * i;
      m[0] = i;
      m[1] = j;
      rot->rows[j][i] = 255;
    }
  // (1, 2) still has three white neighbours, as only its left one, the border pixel, is dark.
  rot->rows[2][0] = rot->rows[2][1] = 0;
  // All four neighbours of (3, 3) are white.
  rot->rows[3][3] = 0;
  rot->rows[1][4] = rot->rows[4][2] = 0;  // on the right and bottom borders: never filled
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, map, rot, &out), 0);
  EXPECT_EQ(at(out, 1, 2), 255);
  EXPECT_EQ(at(out, 3, 3), 255);
  EXPECT_EQ(at(out, 0, 2), 0);
  // Border pixels stay dark whatever surrounds them, because the fill visits only columns 1 to 3
  // and rows 1 to 3.
  EXPECT_EQ(at(out, 4, 1), 0);
  EXPECT_EQ(at(out, 2, 4), 0);
  for (QXRRawImage **p : {&map, &rot, &out}) qfvideomskd_ReleaseImg(nullptr, p);
}

}  // namespace
