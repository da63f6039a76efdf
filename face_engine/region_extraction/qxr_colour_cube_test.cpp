// The colour operations that no flow calls: local Gaussians, plain histogram fills, region and
// whole-image colour cubes, colour reversal and grey histograms, against counts written here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qxr_colour.h"
#include "qxr_test_photo.h"

namespace {

// Rows are copied one at a time because the photo steps by its own pitch, and only the 3 * width
// bytes that hold pixels are taken. The caller owns the result and releases it with the same null
// pool.
QXRRawImage *PhotoRaw(qxr_test::Photo &p) {
  QXRRawImage *raw = qfvideomskd_CreateImg(nullptr, p.width, p.height, 8, 3);
  for (int y = 0; y < p.height; ++y) std::memcpy(raw->rows[y], &p.bgr[y * p.pitch], 3 * p.width);
  return raw;
}

// Each byte is an independent draw by index, so repeating a label raises its share: {0, 3, 3}
// gives label 3 about two thirds of the pixels. The fixed seed makes the mask the same on every
// run. The list must not be empty, since its size is the divisor of the remainder.
QXRRawImage *RandomMask(int w, int h, int ch, uint32_t seed, std::vector<uint8_t> labels) {
  QXRRawImage *m = qfvideomskd_CreateImg(nullptr, w, h, 8, ch);
  std::mt19937 rng(seed);
  for (int k = 0; k < m->size; ++k) m->data[k] = labels[rng() % labels.size()];
  return m;
}

TEST(ColourCubes, LocalGaussianAccumulates) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  QXRRawImage *img = PhotoRaw(p);
  // Right and bottom are exclusive, so the rectangle is 330 - 200 = 130 wide and 310 - 150 = 160
  // high, exactly the size of the mask made below.
  const QXRRect r{200, 150, 330, 310};
  QXRRawImage *mask = RandomMask(130, 160, 1, 5, {0, 3, 3});
  int64_t n = 0, s[3] = {0, 0, 0};
  // The image is read at absolute coordinates and the mask relative to the rectangle's corner:
  // image pixel (200, 150) is governed by mask byte (0, 0).
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (mask->rows[y - r.top][x - r.left] == 3) {
        ++n;
        for (int c = 0; c < 3; ++c) s[c] += img->rows[y][3 * x + c];
      }
  ASSERT_GT(n, 0);
  // A record holding sums already: they join the new sums before the division.
  QXRColourGauss g{{1000, 2000, 3000}, {50, 60, 70}};
  ASSERT_EQ(qfvideomskd_Region_Colorgaussian_Local(img, mask, 3, &g, &r), 0);
  for (int c = 0; c < 3; ++c) {
    // The old means 1000, 2000 and 3000 count as part of the sums, yet n counts only the new
    // pixels. The division truncates, and the deviations below are taken from this integer mean.
    const int64_t mean = (s[c] + 1000 * (c + 1)) / n;
    // The old variances 50, 60 and 70 start the sums of squares in the same way, before the
    // division by n.
    int64_t q = 50 + 10 * c;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (mask->rows[y - r.top][x - r.left] == 3) q += (img->rows[y][3 * x + c] - mean) * (img->rows[y][3 * x + c] - mean);
    EXPECT_EQ(g.mean[c], mean);
    EXPECT_EQ(g.var[c], q / n);
  }
  // No pixel of the label: refused, the record kept; a rectangle past the image is refused.
  QXRColourGauss keep{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(qfvideomskd_Region_Colorgaussian_Local(img, mask, 9, &keep, &r), -6);
  EXPECT_EQ(keep.mean[1], 2);
  // This rectangle is again 130 by 160, so it fits the mask and only the image bounds can cause
  // the refusal.
  const QXRRect out{400, 400, 530, 560};
  EXPECT_EQ(qfvideomskd_Region_Colorgaussian_Local(img, mask, 3, &keep, &out), -3);
  EXPECT_EQ(qfvideomskd_Region_Colorgaussian_Local(img, nullptr, 3, &keep, &r), -4);
  qfvideomskd_ReleaseImg(nullptr, &img);
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourCubes, PlainFillsCountBins) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("grace_hopper.jpg", &p));
  QXRImage bgr = p.Image(), yuyv;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuyv, QXR_FMT_YUYV, p.width - 1, p.height), 0);  // odd width
  // The conversion needs a source of the same odd width, so the photo is copied without its last
  // column.
  QXRImage bgr_odd;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &bgr_odd, QXR_FMT_BGR, p.width - 1, p.height), 0);
  for (int y = 0; y < p.height; ++y) std::memcpy(bgr_odd.planes[0] + y * bgr_odd.pitches[0], &p.bgr[y * p.pitch], 3 * (p.width - 1));
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr_odd, &yuyv), 0);
  // Label 7 is neither foreground nor background, so its pixels must appear in no histogram and in
  // neither summary. The mask keeps the full photo width and is therefore one column wider than
  // the YUYV image.
  QXRRawImage *mask = RandomMask(p.width, p.height, 1, 6, {0, 255, 7});
  // Three different bin counts make a mix-up of channels change the index, which equal counts
  // could hide.
  const int32_t d[3] = {16, 32, 8};
  QXRHist3D f{{d[0], d[1], d[2]}, 0, nullptr}, b{{d[0], d[1], d[2]}, 0, nullptr};
  ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &f), 0);
  ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &b), 0);
  // Both rounds reuse f and b while the reference counters start from zero, so counts left over
  // from the first fill would fail the second comparison.
  for (int form = 0; form < 2; ++form) {
    std::vector<uint32_t> rf(16 * 32 * 8), rb(16 * 32 * 8);
    int fc = 0, bc = 0;
    auto vote = [&](int v0, int v1, int v2, uint8_t m) {
      // Channel 0 varies slowest. Values (24, 12, 200) fall in bins 1, 1 and 6, which gives 6 + 8
      // * (1 + 32 * 1) = 270.
      const int idx = ((v2 * d[2]) >> 8) + d[2] * (((v1 * d[1]) >> 8) + d[1] * ((v0 * d[0]) >> 8));
      if (m == 255) ++rf[idx], ++fc;
      if (m == 0) ++rb[idx], ++bc;
    };
    for (int y = 0; y < p.height; ++y) {
      if (form == 0) {
        for (int x = 0; x < p.width; ++x) {
          const uint8_t *q = &p.bgr[y * p.pitch + 3 * x];
          vote(q[0], q[1], q[2], mask->rows[y][x]);
        }
      } else {
        // Only complete pixel pairs are visited. With an image width of 9, x takes 0, 2, 4 and 6,
        // and column 8 is left out of the counts.
        for (int x = 0; x + 1 < p.width - 1; x += 2) {
          const uint8_t *q = yuyv.planes[0] + y * yuyv.pitches[0] + 2 * x;
          // Four bytes hold two pixels: bytes 0 and 2 are their own first channels, while bytes 1
          // and 3 are shared by both. The mask is still read per pixel, so the two halves of a
          // pair can go to different histograms.
          vote(q[0], q[1], q[3], mask->rows[y][x]);
          vote(q[2], q[1], q[3], mask->rows[y][x + 1]);
        }
      }
    }
    ASSERT_EQ(form == 0 ? qfvideomskd_Histo_BGR(&bgr, mask, 255, 0, &f, &b)
                        : qfvideomskd_Hist_YUYV(&yuyv, mask, 255, 0, &f, &b),
              0);
    EXPECT_EQ(f.summary, fc);
    EXPECT_EQ(b.summary, bc);
    EXPECT_TRUE(std::equal(rf.begin(), rf.end(), f.counters)) << form;
    EXPECT_TRUE(std::equal(rb.begin(), rb.end(), b.counters)) << form;
  }
  // Bins outside 1..256 in any channel are refused before anything is counted.
  for (int c = 0; c < 3; ++c)
    for (int bad : {0, 257}) {
      // The counter array keeps the size it was created with, 16 * 32 * 8 = 4096, whatever is
      // written here. The refusal must therefore come before any counter is addressed.
      f.bins[c] = bad;
      // A count can't be negative, so -5 surviving the call shows that the summary was not reset
      // either.
      f.summary = -5;
      EXPECT_EQ(qfvideomskd_Histo_BGR(&bgr, mask, 255, 0, &f, &b), -3) << c << " " << bad;
      EXPECT_EQ(f.summary, -5);
      // Restoring the value leaves one bad channel at a time, and valid bins for the format and
      // null checks that follow.
      f.bins[c] = d[c];
    }
  EXPECT_EQ(qfvideomskd_Histo_BGR(&yuyv, mask, 255, 0, &f, &b), -3);
  EXPECT_EQ(qfvideomskd_Hist_YUYV(&bgr, mask, 255, 0, &f, &b), -3);
  EXPECT_EQ(qfvideomskd_Hist_YUYV(&yuyv, nullptr, 255, 0, &f, &b), -4);
  qfvideomskd_HistRelease(nullptr, &f);
  qfvideomskd_HistRelease(nullptr, &b);
  qfvideomskd_ImgRelease(nullptr, &yuyv);
  qfvideomskd_ImgRelease(nullptr, &bgr_odd);
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourCubes, RegionCubeAndWholeImageCube) {
  // The Part's two indexes at 32 bins: (8, 0, 0) counts at 1, (0, 0, 8) at 1024.
  QXRRawImage *img = qfvideomskd_CreateImg(nullptr, 2, 1, 8, 3), *mask = qfvideomskd_CreateImg(nullptr, 2, 1, 8, 1);
  // Byte 0 is channel 0 of the first pixel and byte 5 is channel 2 of the second. At bin width 256
  // / 32 = 8 both land in bin 1, giving index 1 and index 32 * 32 = 1024. The test relies on the
  // other bytes of a new image being zero.
  img->rows[0][0] = 8, img->rows[0][5] = 8;
  mask->rows[0][0] = mask->rows[0][1] = 4;
  QXRRegionHist h{32, 0, nullptr};
  ASSERT_EQ(qfvideomskd_Region_Histgram(nullptr, img, mask, 4, &h), 0);
  EXPECT_EQ(h.count, 2);
  EXPECT_EQ(h.counters[1], 1u);
  EXPECT_EQ(h.counters[1024], 1u);
  // Each successful fill allocates a new array, so the counters are freed before h is used again.
  MMemFree(nullptr, h.counters);
  qfvideomskd_ReleaseImg(nullptr, &img);
  qfvideomskd_ReleaseImg(nullptr, &mask);

  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  img = PhotoRaw(p);
  mask = RandomMask(p.width, p.height, 1, 8, {1, 2});
  // 16 divides 256 evenly, 3 does not, and 256 gives every value its own bin, with 256^3 =
  // 16777216 counters.
  for (int n : {16, 3, 256}) {
    // n = 3 leaves bin width 85, so 255 / 85 = 3 would fall past the cube: it joins bin 2.
    h = {n, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Histgram(nullptr, img, mask, 2, &h), 0);
    std::vector<uint32_t> ref(static_cast<size_t>(n) * n * n);
    int count = 0;
    const int w = 256 / n;
    auto bin = [&](int v) { return std::min(v / w, n - 1); };
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (mask->rows[y][x] == 2) {
          const uint8_t *q = &img->rows[y][3 * x];
          // Channel 0 varies fastest here, the reverse of the QXRHist3D layout, so indexes can't
          // be carried over between the two.
          ++ref[bin(q[0]) + n * bin(q[1]) + n * n * bin(q[2])];
          ++count;
        }
    EXPECT_EQ(h.count, count);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), h.counters)) << n;
    MMemFree(nullptr, h.counters);
  }
  h = {0, 0, nullptr};
  EXPECT_EQ(qfvideomskd_Region_Histgram(nullptr, img, mask, 2, &h), -3);
  h.bins = 16;
  EXPECT_EQ(qfvideomskd_Region_Histgram(nullptr, nullptr, mask, 2, &h), -3);
  // The 16^3 counters of four bytes need 16384 bytes, which a block of 4096 can't supply.
  qxr_test::Pool tiny(4096);
  EXPECT_EQ(qfvideomskd_Region_Histgram(tiny.pool, img, mask, 2, &h), -1);

  for (int s : {16, 32, 100}) {
    // The bins follow (v * dd) >> 8 and not v / s. For s = 100 there are two bins, split at 128:
    // 127 gives 254 >> 8 = 0 and 128 gives 1.
    const int dd = 256 / s;
    // Starting every counter at 77 shows that the fill clears the cube before counting.
    std::vector<uint32_t> got(static_cast<size_t>(dd) * dd * dd + 1, 77), ref(got.size());
    ref.back() = 77;  // the counter past the cube is not touched
    ASSERT_EQ(qfvideomskd_Histgram_RBG(img, s, got.data()), 0);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const uint8_t *q = &img->rows[y][3 * x];
        ++ref[((q[0] * dd) >> 8) + dd * ((q[1] * dd) >> 8) + dd * dd * ((q[2] * dd) >> 8)];
      }
    EXPECT_EQ(got, ref) << s;
  }
  // A single counter is enough because both calls must be refused before they write.
  uint32_t one[1];
  EXPECT_EQ(qfvideomskd_Histgram_RBG(img, 0, one), -3);
  EXPECT_EQ(qfvideomskd_Histgram_RBG(nullptr, 16, one), -3);
  qfvideomskd_ReleaseImg(nullptr, &img);
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourCubes, PairFillReportsAnExhaustedPool) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("grace_hopper.jpg", &p));
  QXRImage img = p.Image();
  QXRRawImage *mask = RandomMask(p.width, p.height, 1, 3, {0, 255});
  qxr_test::Pool tiny(20000);  // one 16^3 array fits, the second does not
  // The counts of 7 are markers: they must still be there after the failure, since the record is
  // written only on success.
  QXRColourHist pair{16, 7, 7, nullptr, nullptr};
  EXPECT_EQ(qfvideomskd_GetHistgram(tiny.pool, &img, mask, 255, 0, &pair), -1);
  EXPECT_EQ(pair.fg, nullptr);
  EXPECT_EQ(pair.fg_count, 7);
  // The record never receives the first array's pointer, so the function itself has to give that
  // array back to the pool.
  EXPECT_TRUE(tiny.Balanced());
  qfvideomskd_ReleaseImg(nullptr, &mask);
}

TEST(ColourCubes, ReversalAndGreyHistograms) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("grace_hopper.jpg", &p));
  QXRRawImage *img = PhotoRaw(p), *rev = qfvideomskd_CreateImg(nullptr, p.width, p.height, 8, 3);
  ASSERT_EQ(qfvideomskd_ReverseImgClr(img, rev), 0);
  int wrong = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < 3 * p.width; ++x) wrong += rev->rows[y][x] != 255 - img->rows[y][x];
  EXPECT_EQ(wrong, 0);
  // One channel against three makes the shapes differ for the reversal. The image is filled with
  // grey values further down and serves as the one-channel input.
  QXRRawImage *grey1 = qfvideomskd_CreateImg(nullptr, p.width, p.height, 8, 1);
  EXPECT_EQ(qfvideomskd_ReverseImgClr(img, grey1), -3);

  // Grey histograms of a three-channel and of a one-channel image; the local one above 254.
  std::vector<uint32_t> ref(256), ref_local(256), got(256, 5);
  // 254 is the largest mask value that must still be left out, so it tests the exact limit of the
  // local form.
  QXRRawImage *mask = RandomMask(p.width, p.height, 1, 9, {0, 254, 255});
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t *q = &img->rows[y][3 * x];
      // The weights add up to 65535, one short of 65536, so white gives 254 and counter 255 stays
      // at zero.
      const int g = (7471 * q[0] + 38469 * q[1] + 19595 * q[2]) >> 16;
      grey1->rows[y][x] = static_cast<uint8_t>(g);
      ++ref[g];
      if (mask->rows[y][x] == 255) ++ref_local[g];
    }
  ASSERT_EQ(qfvideomskd_Histgram_Grey(nullptr, img, got.data()), 0);
  EXPECT_EQ(got, ref);
  // grey1 holds the very values computed for the reference, so the one-channel path must give the
  // same counters as the path that converts first.
  ASSERT_EQ(qfvideomskd_Histgram_Grey(nullptr, grey1, got.data()), 0);
  EXPECT_EQ(got, ref);
  ASSERT_EQ(qfvideomskd_Histgram_Grey_Local(nullptr, img, mask, got.data()), 0);
  EXPECT_EQ(got, ref_local);
  ASSERT_EQ(qfvideomskd_Histgram_Grey_Local(nullptr, grey1, mask, got.data()), 0);
  EXPECT_EQ(got, ref_local);
  EXPECT_EQ(qfvideomskd_Histgram_Grey_Local(nullptr, img, nullptr, got.data()), -3);
  QXRRawImage *two = qfvideomskd_CreateImg(nullptr, 4, 4, 8, 2);
  EXPECT_EQ(qfvideomskd_Histgram_Grey(nullptr, two, got.data()), -3);
  // A three-channel input needs a grey work image, which does not fit in this pool.
  qxr_test::Pool tiny(4096);
  EXPECT_EQ(qfvideomskd_Histgram_Grey(tiny.pool, img, got.data()), -1);
  EXPECT_TRUE(tiny.Balanced());
  for (QXRRawImage **i : {&img, &rev, &grey1, &mask, &two}) qfvideomskd_ReleaseImg(nullptr, i);
}

}  // namespace
