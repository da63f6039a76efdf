/*
 * Checks the Gaussians, tri-linear votes, histogram fills and grey conversion against results
 * worked out independently in the tests. Most inputs are small random images and masks with fixed
 * seeds; others are built by hand so that the exact mean, bin or weight is known beforehand.
 * Reference code walks the same pixels, applies the same mask rule and repeats the integer
 * rounding, so results are compared for equality, except where a spread vote may lose fractions.
 * Records are filled with marker values before refused calls to show whether they were touched.
 * Apart from one small pool used to force an allocation failure, everything is allocated with a
 * null pool and released by the test.
 */
#include "qxr_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct RefGauss {
  int32_t mean[3], var[3];
};

// Means and variances straight from the definition, in 64 bits.
RefGauss ref_gauss(const std::vector<std::array<int, 3>> &px, bool reciprocal) {
  RefGauss g{};
  // The list must not be empty, as n is a divisor. The reciprocal is truncated: n = 3 gives 21845,
  // so a reciprocal mean can come out one below the plain quotient. Above 65536 pixels it would be
  // 0 and wipe out every result.
  const int64_t n = static_cast<int64_t>(px.size()), r = 65536 / n;
  for (int c = 0; c < 3; ++c) {
    int64_t s = 0;
    for (const auto &p : px) s += p[c];
    g.mean[c] = static_cast<int32_t>(reciprocal ? (s * r) >> 16 : s / n);
    int64_t q = 0;
    // Deviations are taken from the mean already truncated to an integer, so the variance depends
    // on which rounding was chosen for the mean.
    for (const auto &p : px) q += int64_t{p[c] - g.mean[c]} * (p[c] - g.mean[c]);
    g.var[c] = static_cast<int32_t>(reciprocal ? (q * r) >> 16 : q / n);
  }
  return g;
}

// Values run from 0 to mod - 1, so a small mod turns the image into a label mask. The fixed seed
// repeats the same bytes on every run.
QXRRawImage *random_raw(int w, int h, int ch, uint32_t seed, int mod = 256) {
  QXRRawImage *img = qfvideomskd_CreateImg(nullptr, w, h, 8, ch);
  std::mt19937 rng(seed);
  for (int k = 0; k < img->size; ++k) img->data[k] = static_cast<uint8_t>(rng() % mod);
  return img;
}

TEST(ColourModels, RegionGaussianInteriorLabelled) {
  QXRRawImage *img = random_raw(23, 17, 3, 1);
  QXRRawImage *mask = random_raw(23, 17, 1, 2, 3);  // labels 0, 1, 2
  std::vector<std::array<int, 3>> px;
  // The outermost rows and columns are skipped: in a 23 by 17 image, x runs from 1 to 21 and y
  // from 1 to 15.
  for (int y = 1; y < 16; ++y)
    for (int x = 1; x < 22; ++x)
      if (mask->rows[y][x] == 2) px.push_back({img->rows[y][3 * x], img->rows[y][3 * x + 1], img->rows[y][3 * x + 2]});
  QXRColourGauss g{};
  ASSERT_EQ(qfvideomskd_Region_Gaussian_BGR(img, mask, 2, &g), 0);
  const RefGauss r = ref_gauss(px, true);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(g.mean[c], r.mean[c]);
    EXPECT_EQ(g.var[c], r.var[c]);
  }
  // Only the border carries label 7: nothing selected.
  mask->rows[0][5] = mask->rows[16][5] = mask->rows[5][0] = mask->rows[5][22] = 7;
  // The record must come back unchanged when no interior pixel matches, so it starts with
  // recognisable values.
  QXRColourGauss keep{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(qfvideomskd_Region_Gaussian_BGR(img, mask, 7, &keep), -6);
  EXPECT_EQ(keep.mean[0], 1);
  EXPECT_EQ(qfvideomskd_Region_Gaussian_BGR(nullptr, mask, 7, &keep), -4);
  qfvideomskd_ReleaseImg(nullptr, &img);
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourModels, GaussiansByFormat) {
  QXRImage bgr, yuyv;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &bgr, QXR_FMT_BGR, 9, 4), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuyv, QXR_FMT_YUYV, 9, 4), 0);  // odd last column ignored
  std::mt19937 rng(3);
  for (uint32_t k = 0; k < bgr.pitches[0] * 4; ++k) bgr.planes[0][k] = static_cast<uint8_t>(rng());
  for (uint32_t k = 0; k < yuyv.pitches[0] * 4; ++k) yuyv.planes[0][k] = static_cast<uint8_t>(rng());
  QXRRawImage *mask = qfvideomskd_CreateImg(nullptr, 9, 4, 8, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) mask->rows[y][x] = rng() % 2 ? 255 : 0;
  std::vector<std::array<int, 3>> pb, py;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      if (mask->rows[y][x] != 255) continue;
      const uint8_t *b = bgr.planes[0] + y * bgr.pitches[0] + 3 * x;
      pb.push_back({b[0], b[1], b[2]});
      // With 9 columns, column 8 has no partner in the YUYV row, so its mask byte has no effect
      // there, although the same pixel counts for the BGR image.
      if (x < 8) {
        // Two pixels share four bytes. Pixel 5 lies in the group at byte 8 and takes its first
        // channel from byte 2 of the group, with bytes 1 and 3 shared with pixel 4.
        const uint8_t *q = yuyv.planes[0] + y * yuyv.pitches[0] + 4 * (x / 2);
        py.push_back({q[(x % 2) * 2], q[1], q[3]});
      }
    }
  QXRColourGauss g{};
  ASSERT_EQ(qfvideomskd_Regn_Gauss(&bgr, mask, &g), 0);
  // Both formats are checked with plain division, unlike the region Gaussian above, which uses the
  // reciprocal.
  RefGauss r = ref_gauss(pb, false);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(g.mean[c], r.mean[c]);
    EXPECT_EQ(g.var[c], r.var[c]);
  }
  ASSERT_EQ(qfvideomskd_Regn_Gauss(&yuyv, mask, &g), 0);
  r = ref_gauss(py, false);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(g.mean[c], r.mean[c]);
    EXPECT_EQ(g.var[c], r.var[c]);
  }
  // Three pixels of 100 in channel 0: the plain mean is 100 (a 16.16 reciprocal would give 99).
  MMemSet(mask->data, 0, static_cast<size_t>(mask->size));
  for (int x = 0; x < 3; ++x) {
    mask->rows[0][x] = 255;
    bgr.planes[0][3 * x] = 100;
  }
  ASSERT_EQ(qfvideomskd_Regn_Gauss(&bgr, mask, &g), 0);
  EXPECT_EQ(g.mean[0], 100);
  EXPECT_EQ(g.var[0], 0);
  // Nothing selected: format 16 keeps the record, format 33 clears it.
  MMemSet(mask->data, 0, static_cast<size_t>(mask->size));
  // Having no selected pixel is not an error in either format: both calls return 0, and only the
  // record shows the difference.
  g = {{1, 2, 3}, {4, 5, 6}};
  ASSERT_EQ(qfvideomskd_Regn_Gauss(&bgr, mask, &g), 0);
  EXPECT_EQ(g.var[2], 6);
  ASSERT_EQ(qfvideomskd_Regn_Gauss(&yuyv, mask, &g), 0);
  EXPECT_EQ(g.var[2], 0);
  EXPECT_EQ(g.mean[0], 0);
  qfvideomskd_ImgRelease(nullptr, &bgr);
  qfvideomskd_ImgRelease(nullptr, &yuyv);
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourModels, SumsOfSquaresPastThirtyTwoBits) {
  // 400 x 400 pixels of 0 and 255: the squared deviations sum to about 2.6e9.
  QXRRawImage *img = qfvideomskd_CreateImg(nullptr, 400, 400, 8, 3);
  // x / 3 is the pixel column, so the three channels of a pixel are equal and the pixels form a
  // chessboard, half 0 and half 255.
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 1200; ++x) img->rows[y][x] = ((x / 3 + y) % 2) ? 255 : 0;
  QXRColourGauss g{};
  ASSERT_EQ(qfvideomskd_ColorGauss(img, &g), 0);
  EXPECT_EQ(g.mean[0], 127);
  // The mean 127.5 truncates to 127, so the deviations are 127 and 128 for 80000 pixels each. The
  // squares add up to 2601040000, past the signed 32-bit limit of 2147483647, and the variance is
  // 32513 / 2 = 16256.
  EXPECT_EQ(g.var[0], (127 * 127 + 128 * 128) / 2);
  qfvideomskd_ReleaseImg(nullptr, &img);
}

TEST(ColourModels, TriLinearVotes) {
  // The product of the widths is the divisor of every vote; 1024 is a power of two, so dividing is
  // a shift by 10.
  const int32_t bins[3] = {16, 32, 32};  // widths 16, 8, 8; product 1024
  std::vector<uint32_t> h(16 * 32 * 32);
  auto at = [&](int i0, int i1, int i2) { return h[i2 + 32 * (i1 + 32 * i0)]; };
  // On a centre in every channel (24 = 16 + 8, 12 = 8 + 4): all weight to one bin.
  EXPECT_EQ(_TriLinearHisto((24u << 16) | (12u << 8) | 12u, h.data(), 255, bins), 255);
  EXPECT_EQ(at(1, 1, 1), 255u);
  // Y = 3 lies below half a bin: only the upper Y corners vote, losing the lower share.
  std::fill(h.begin(), h.end(), 0);
  _TriLinearHisto((3u << 16) | (12u << 8) | 12u, h.data(), 256, bins);
  // The centre of Y bin 0 is 8, so Y = 3 is 5 away and keeps 16 - 5 = 11 of 16 parts. The vote is
  // 11 * 8 * 8 * 256 >> 10 = 176, and the other 80 go to no bin.
  EXPECT_EQ(at(0, 1, 1), 0u + ((3 + 8) * 8 * 8 * 256 >> 10));
  uint64_t total = 0;
  for (uint32_t v : h) total += v;
  EXPECT_EQ(total, static_cast<uint64_t>((3 + 8) * 8 * 8 * 256 >> 10));
  // An inner colour spreads about the whole weight over eight bins.
  std::fill(h.begin(), h.end(), 0);
  // Each channel lies between two centres: 100 between 88 and 104, 77 between 76 and 84, 201
  // between 196 and 204. Even the smallest share, 4 * 1 * 3 * 800 / 1024, is above 9, so all eight
  // bins receive something.
  _TriLinearHisto((100u << 16) | (77u << 8) | 201u, h.data(), 800, bins);
  total = 0;
  int used = 0;
  for (uint32_t v : h) {
    total += v;
    used += v > 0;
  }
  EXPECT_EQ(used, 8);
  EXPECT_LE(total, 800u);
  // Each of the eight shares can lose a fraction below 1 when it is cut to an integer, so the
  // total stays within 8 of the full 800.
  EXPECT_GE(total, 792u);
  // Widths 16, 16, 85 multiply to no power of two: nothing is voted.
  const int32_t odd[3] = {16, 16, 3};
  std::fill(h.begin(), h.end(), 0);
  EXPECT_EQ(_TriLinearHisto(0x808080u, h.data(), 800, odd), 0);
  for (uint32_t v : h) ASSERT_EQ(v, 0u);
}

TEST(ColourModels, HistogramFills) {
  QXRImage img;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, QXR_FMT_BGR, 6, 5), 0);
  std::mt19937 rng(4);
  for (uint32_t k = 0; k < img.pitches[0] * 5; ++k) img.planes[0][k] = static_cast<uint8_t>(rng());
  QXRRawImage *mask = qfvideomskd_CreateImg(nullptr, 6, 5, 8, 1);
  // About a third of the pixels are foreground, a third background and a third carry 9, which
  // neither histogram may count.
  for (int k = 0; k < mask->size; ++k) mask->data[k] = (rng() % 3) == 0 ? 255 : ((rng() % 2) ? 0 : 9);
  QXRColourHist pair{16, 0, 0, nullptr, nullptr};
  ASSERT_EQ(qfvideomskd_GetHistgram(nullptr, &img, mask, 255, 0, &pair), 0);
  std::vector<uint32_t> fg(4096), bg(4096);
  int fc = 0, bc = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint8_t *p = img.planes[0] + y * img.pitches[0] + 3 * x;
      // Shifting by 4 equals (v * 16) >> 8 for 16 bins. Channel 2 varies fastest and channel 0
      // slowest.
      const int idx = (p[2] >> 4) + 16 * ((p[1] >> 4) + 16 * (p[0] >> 4));
      if (mask->rows[y][x] == 255) {
        ++fg[idx];
        ++fc;
      } else if (mask->rows[y][x] == 0) {
        ++bg[idx];
        ++bc;
      }
    }
  EXPECT_EQ(pair.fg_count, fc);
  EXPECT_EQ(pair.bg_count, bc);
  EXPECT_TRUE(std::equal(fg.begin(), fg.end(), pair.fg));
  EXPECT_TRUE(std::equal(bg.begin(), bg.end(), pair.bg));
  // The pair's arrays belong to the caller, and no release function takes the record, so each one
  // is freed by hand.
  MMemFree(nullptr, pair.fg);
  MMemFree(nullptr, pair.bg);

  QXRHist3D f{{16, 16, 16}, 0, nullptr}, b{{16, 16, 16}, 0, nullptr};
  ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &f), 0);
  ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &b), 0);
  ASSERT_EQ(qfvideomskd_Histo_BGR_TriLinear(&img, mask, 255, 0, &f, &b), 0);
  EXPECT_GT(f.summary, 0);
  uint32_t mx = 0;
  for (int k = 0; k < 4096; ++k) mx = std::max(mx, f.counters[k]);
  // After a tri-linear fill the summary is the largest counter, not the number of samples as after
  // a plain fill.
  EXPECT_EQ(static_cast<uint32_t>(f.summary), mx);
  mx = 0;
  for (int k = 0; k < 4096; ++k) mx = std::max(mx, b.counters[k]);
  EXPECT_EQ(static_cast<uint32_t>(b.summary), mx);
  // One foreground pixel on a bin centre in every channel: its whole weight in one bin, with
  // blue in channel 0 (slowest) and red in channel 2.
  MMemSet(mask->data, 9, static_cast<size_t>(mask->size));
  mask->rows[0][0] = 255;
  img.planes[0][0] = 24;  // B: bin 1
  img.planes[0][1] = 40;  // G: bin 2
  img.planes[0][2] = 56;  // R: bin 3
  ASSERT_EQ(qfvideomskd_Histo_BGR_TriLinear(&img, mask, 255, 0, &f, &b), 0);
  // One foreground pixel carries a weight of 800. The histograms still held the previous fill, so
  // the exact 800 here and the 0 for the background also show that old votes are cleared.
  EXPECT_EQ(f.summary, 800);
  EXPECT_EQ(f.counters[3 + 16 * (2 + 16 * 1)], 800u);
  EXPECT_EQ(b.summary, 0);
  img.format = QXR_FMT_YUV;
  EXPECT_EQ(qfvideomskd_Histo_BGR_TriLinear(&img, mask, 255, 0, &f, &b), -3);
  // Only the format tag was changed, so it is put back before the image is used again and
  // released.
  img.format = QXR_FMT_BGR;
  qfvideomskd_HistRelease(nullptr, &f);
  qfvideomskd_HistRelease(nullptr, &b);
  EXPECT_EQ(f.counters, nullptr);

  // A failed second allocation frees the first.
  std::vector<uint8_t> block(20000);
  // pair still asks for 16 bins, so each array takes 16384 bytes: the first fits in the 20000-byte
  // block and the second does not.
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  EXPECT_EQ(qfvideomskd_Histgram_3Chnls(pool, &img, mask, 255, 0, &pair), -1);
  MMemStats st;
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  EXPECT_EQ(st.used_chunks, 0);
  qfvideomskd_ImgRelease(nullptr, &img);
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourModels, GreyOfWhiteIs254) {
  QXRRawImage *c = qfvideomskd_CreateImg(nullptr, 3, 2, 8, 3), *g = qfvideomskd_CreateImg(nullptr, 3, 2, 8, 1);
  // White gives 255 * 65535 >> 16 = 254, because the three weights add up to one less than 65536.
  MMemSet(c->data, 255, static_cast<size_t>(c->size));
  c->rows[1][0] = 0, c->rows[1][1] = 0, c->rows[1][2] = 255;  // pure red
  ASSERT_EQ(qfvideomskd_RGB2Grey(c, g), 0);
  EXPECT_EQ(g->rows[0][0], 254);
  // Red is the third byte of a pixel, so it alone meets the weight 19595, and the result is 76.
  EXPECT_EQ(g->rows[1][0], (19595 * 255) >> 16);
  qfvideomskd_ReleaseImg(nullptr, &c);
  qfvideomskd_ReleaseImg(nullptr, &g);
}

}  // namespace
