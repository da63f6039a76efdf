// Removal and extension by colour model on the portrait, each against its rule written out here
// with the model computed in the test.
#include "qxr_removal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixmath.h"
#include "qxr_test_photo.h"

namespace {

// Owns one image for the length of a test. The destructor releases it through m, so an instance
// must not be copied.
struct RemovalRaw {
  QXRRawImage *m;
  RemovalRaw(int w, int h, int ch, uint8_t v = 0) : m(qfvideomskd_CreateImg(nullptr, w, h, 8, ch)) {
    // Fills by the image's byte size, so any row padding gets the value too.
    MMemSet(m->data, v, static_cast<size_t>(m->size));
  }
  ~RemovalRaw() { qfvideomskd_ReleaseImg(nullptr, &m); }
};

// The portrait's face area (astronaut: columns 180..340, rows 60..260) as a work image, with a
// mask: 255 on an inner box, 128 on a ring around it, 0 elsewhere.
struct RemovalScene {
  RemovalRaw img{160, 200, 3}, mask{160, 200, 1};
  RemovalScene() {
    qxr_test::Photo p;
    EXPECT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
    // Photo row 60 + y from column 180, three bytes a pixel, becomes row y of the work image.
    for (int y = 0; y < 200; ++y) std::memcpy(img.m->rows[y], &p.bgr[(60 + y) * p.pitch + 3 * 180], 3 * 160);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 160; ++x) {
        // The inner box holds 80 * 100 = 8000 pixels and alone feeds the models. The 128 ring
        // tells functions that act on any nonzero value from those that act on 255 or 0 only.
        const bool inner = x >= 40 && x < 120 && y >= 50 && y < 150;
        const bool ring = x >= 30 && x < 130 && y >= 40 && y < 160;
        mask.m->rows[y][x] = inner ? 255 : ring ? 128 : 0;
      }
  }
  // Mean and variance of the interior 255 pixels, with the 16.16 reciprocal.
  void Model(int64_t mean[3], int64_t var[3]) const {
    int64_t n = 0, s[3] = {0, 0, 0};
    for (int y = 1; y < 199; ++y)
      for (int x = 1; x < 159; ++x)
        if (mask.m->rows[y][x] == 255) {
          ++n;
          for (int c = 0; c < 3; ++c) s[c] += img.m->rows[y][3 * x + c];
        }
    // The integer reciprocal is part of the expected result. For 8000 pixels it is 8, which
    // divides by 8192 in effect: a true mean of 100 comes out as 800000 * 8 >> 16 = 97. An exact
    // division here would break the pixel comparisons.
    const int64_t r = 65536 / n;
    for (int c = 0; c < 3; ++c) {
      mean[c] = (s[c] * r) >> 16;
      // The second pass measures from the truncated mean, so that rounding carries over into the
      // variance.
      int64_t q = 0;
      for (int y = 1; y < 199; ++y)
        for (int x = 1; x < 159; ++x)
          if (mask.m->rows[y][x] == 255) q += (img.m->rows[y][3 * x + c] - mean[c]) * (img.m->rows[y][3 * x + c] - mean[c]);
      var[c] = (q * r) >> 16;
    }
  }
};

TEST(ColourRemoval, GaussianProbabilityByLevel) {
  // Entry 5 stands for a level off the table, which has to act like level 0 and remove nothing.
  const float thr[6] = {0, 0.008f, 0.015f, 0.05f, 0.1f, 0};
  for (int level = 0; level <= 5; ++level) {
    // A new scene for each level, because the call edits the mask and a second run would model
    // what the first one left.
    RemovalScene s;
    int64_t mean[3], var[3];
    s.Model(mean, var);
    // A copy of the raw bytes, padding included, hence the indexing by stride below.
    std::vector<uint8_t> before(s.mask.m->data, s.mask.m->data + s.mask.m->size);
    ASSERT_EQ(qfvideomskd_RemoveRegion_ByGauss(s.img.m, s.mask.m, level), 0);
    // Written with the same float operations in the same order as the function. The cast
    // truncates, so another grouping could change a weight by one and flip a pixel near the
    // threshold.
    const int64_t k0 = static_cast<int64_t>((0.2f / static_cast<float>(2 * var[0] + 1)) * 100000.0f);
    const int64_t k1 = static_cast<int64_t>((2.0f / static_cast<float>(2 * var[1] + 1)) * 100000.0f);
    const int64_t k2 = static_cast<int64_t>((2.0f / static_cast<float>(2 * var[2] + 1)) * 100000.0f);
    int removed = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 160; ++x) {
        const uint8_t b = before[y * s.mask.m->stride + x];
        const uint8_t *p = &s.img.m->rows[y][3 * x];
        const int64_t d = k0 * (p[0] - mean[0]) * (p[0] - mean[0]) + k1 * (p[1] - mean[1]) * (p[1] - mean[1]) +
                          k2 * (p[2] - mean[2]) * (p[2] - mean[2]);
        const float prob = FEXP(static_cast<float>(static_cast<double>(d) * -0.00001));
        // Any nonzero value is tested, so ring pixels of 128 are expected to go as well.
        const uint8_t want = b && thr[level] > prob ? 0 : b;
        removed += want != b;
        ASSERT_EQ(s.mask.m->rows[y][x], want) << level << " " << x << "," << y;
      }
    if (level >= 1 && level <= 4) EXPECT_GT(removed, 0) << level;
    if (level == 0 || level == 5) EXPECT_EQ(removed, 0);
  }
  // A pixel of exactly the mean colour stays at every level (16 interior pixels: the 16.16
  // reciprocal is exact, so the mean is 90 itself).
  RemovalRaw img(6, 6, 3, 90), mask(6, 6, 1, 255);
  // One mask serves all four levels: every pixel has the mean colour, so the distance is 0, the
  // probability 1, and the mask stays full for the next round.
  for (int level = 1; level <= 4; ++level) {
    ASSERT_EQ(qfvideomskd_RemoveRegion_ByGauss(img.m, mask.m, level), 0);
    EXPECT_EQ(mask.m->rows[2][2], 255);
  }
  // Fewer than three rows: no model, -6, nothing changed.
  RemovalRaw thin(5, 2, 3, 90), tm(5, 2, 1, 255);
  EXPECT_EQ(qfvideomskd_RemoveRegion_ByGauss(thin.m, tm.m, 1), -6);
  EXPECT_EQ(qfvideomskd_RemoveReg_byGauss_YUV(thin.m, tm.m, 1), -6);
  EXPECT_EQ(tm.m->rows[0][0], 255);
  // Null arguments are turned away before any model is built, so these calls give -4, not the -6
  // that the thin image causes.
  EXPECT_EQ(qfvideomskd_RemoveRegion_ByGauss(nullptr, tm.m, 1), -4);
  EXPECT_EQ(qfvideomskd_RemoveLocalRegion_ByHistgram(nullptr, thin.m, nullptr, 1, 2, 0), -4);
  EXPECT_EQ(qfvideomskd_RemoveRegion_ByHistgram(nullptr, nullptr, tm.m, 0), -4);
  EXPECT_EQ(qfvideomskd_ExtendRegion_ByHistgram(nullptr, nullptr, tm.m), -4);
  EXPECT_EQ(qfvideomskd_RemoveReg_byGauss_BGR(nullptr, tm.m), -4);
}

TEST(ColourRemoval, VarianceBoxes) {
  // Row 4 holds the zeros used for a level off the table (9 is passed for it). No square is below
  // 0, so that round expects the whole mask to be cleared.
  const int f[6][3] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}, {0, 0, 0}, {3, 3, 3}};
  for (int level = 0; level <= 5; ++level) {  // 5 stands for the BGR form
    RemovalScene s;
    int64_t mean[3], var[3];
    s.Model(mean, var);
    std::vector<uint8_t> before(s.mask.m->data, s.mask.m->data + s.mask.m->size);
    ASSERT_EQ(level == 5 ? qfvideomskd_RemoveReg_byGauss_BGR(s.img.m, s.mask.m)
                         : qfvideomskd_RemoveReg_byGauss_YUV(s.img.m, s.mask.m, level == 4 ? 9 : level),
              0);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 160; ++x) {
        const uint8_t b = before[y * s.mask.m->stride + x];
        bool stays = true;
        for (int c = 0; c < 3; ++c)
          stays = stays && (s.img.m->rows[y][3 * x + c] - mean[c]) * (s.img.m->rows[y][3 * x + c] - mean[c]) < f[level][c] * var[c];
        // Pixels equal to the limit go, as the comparison above is strict.
        ASSERT_EQ(s.mask.m->rows[y][x], b && !stays ? 0 : b) << level;
      }
  }
}

TEST(ColourRemoval, CubeRemovalAndExtension) {
  for (int form = 0; form < 3; ++form) {
    RemovalScene s;
    // The cube of the 255 pixels, written out.
    std::vector<int> cube(32768);
    // Unlike the Gaussian model above, this count covers the border rows and columns too.
    int n = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 160; ++x)
        if (s.mask.m->rows[y][x] == 255) {
          const uint8_t *p = &s.img.m->rows[y][3 * x];
          ++cube[(p[0] >> 3) + 32 * (p[1] >> 3) + 1024 * (p[2] >> 3)], ++n;
        }
    std::vector<uint8_t> before(s.mask.m->data, s.mask.m->data + s.mask.m->size);
    if (form == 0) ASSERT_EQ(qfvideomskd_RemoveRegion_ByHistgram(nullptr, s.img.m, s.mask.m, 2), 0);
    // The inner box spans columns 40..119, so its columns 40..60 and 100..119 are open to removal
    // and 61..99 must stay whole.
    if (form == 1) ASSERT_EQ(qfvideomskd_RemoveLocalRegion_ByHistgram(nullptr, s.img.m, s.mask.m, 60, 100, 1), 0);
    if (form == 2) ASSERT_EQ(qfvideomskd_ExtendRegion_ByHistgram(nullptr, s.img.m, s.mask.m), 0);
    int changed = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 160; ++x) {
        const uint8_t b = before[y * s.mask.m->stride + x];
        const uint8_t *p = &s.img.m->rows[y][3 * x];
        const double prob = static_cast<double>(cube[(p[0] >> 3) + 32 * (p[1] >> 3) + 1024 * (p[2] >> 3)]) / n;
        uint8_t want = b;
        // With 8000 pixels in the cube, 0.008 is a cell of 64. The float 0.008f widens to slightly
        // more than 0.008, so a cell of 64 goes and one of 65 stays; a plain double constant would
        // keep the 64.
        if (form == 0 && b == 255 && static_cast<double>(0.008f) > prob) want = 0;
        if (form == 1 && b == 255 && (x <= 60 || x >= 100) && static_cast<double>(0.012f) > prob) want = 0;
        // Here the float lies slightly below 0.01, so a cell of exactly 80 pixels is enough to
        // extend. The 128 ring is not touched.
        if (form == 2 && b == 0 && prob > static_cast<double>(0.01f)) want = 255;
        changed += want != b;
        ASSERT_EQ(s.mask.m->rows[y][x], want) << form << " " << x << "," << y;
      }
    EXPECT_GT(changed, 0) << form;
  }
  // No 255 pixel: nothing changes.
  RemovalRaw img(6, 6, 3, 50), mask(6, 6, 1, 0);
  // The cube's count is 0 here, and the function has to return 0 without dividing by it.
  ASSERT_EQ(qfvideomskd_ExtendRegion_ByHistgram(nullptr, img.m, mask.m), 0);
  EXPECT_EQ(mask.m->rows[3][3], 0);
}

TEST(ColourRemoval, LocalGaussianExtension) {
  RemovalScene s;
  int64_t mean[3], var[3];
  s.Model(mean, var);
  // Taken before the call, so that pixels outside the block can be checked as unchanged.
  std::vector<uint8_t> before(s.mask.m->data, s.mask.m->data + s.mask.m->size);
  const QXRRect rect{40, 50, 120, 110};  // h 60, w 80: rows 110..149, columns 60..99
  ASSERT_EQ(qfvideomskd_ExtendRegionLocal_ByGauss(s.img.m, s.mask.m, 2, &rect), 0);
  int added = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 160; ++x) {
      const uint8_t b = before[y * s.mask.m->stride + x];
      uint8_t want = b;
      if (y >= 110 && y < 150 && x >= 60 && x < 100) {
        const uint8_t *p = &s.img.m->rows[y][3 * x];
        float d[3], q = 0;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<float>(p[c] - mean[c]);
        // The first two terms are added before the third, as in the function; float sums depend on
        // the grouping.
        q = (d[0] * d[0] / static_cast<float>(var[0] * 2 + 1) + d[1] * d[1] / static_cast<float>(var[1] * 2 + 1)) +
            d[2] * d[2] / static_cast<float>(var[2] * 2 + 1);
        if (FEXP(-q) > 0.015f) want = 255;
      }
      added += want != b;
      ASSERT_EQ(s.mask.m->rows[y][x], want) << x << "," << y;
    }
  // A rectangle reaching the last row: nothing to do.
  const QXRRect low{40, 150, 120, 199};
  // A new copy, since the first call may have altered the mask.
  std::vector<uint8_t> keep(s.mask.m->data, s.mask.m->data + s.mask.m->size);
  // The block would start at row 199, and its end is capped at height - 1 = 199, so the row loop
  // has no turn.
  ASSERT_EQ(qfvideomskd_ExtendRegionLocal_ByGauss(s.img.m, s.mask.m, 2, &low), 0);
  EXPECT_EQ(std::vector<uint8_t>(s.mask.m->data, s.mask.m->data + s.mask.m->size), keep);
  // The spread is checked before the model is built, so the mask's content plays no part.
  EXPECT_EQ(qfvideomskd_ExtendRegionLocal_ByGauss(s.img.m, s.mask.m, -1, &rect), -3);
}

}  // namespace
