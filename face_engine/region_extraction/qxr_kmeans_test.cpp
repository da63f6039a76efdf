// k-means and Otsu: the Parts' stop rules and worked values, loops that end on a constant image
// and on noise, Otsu's level against a transcription, and the masks of a real photo.
#include "qxr_kmeans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <random>
#include <vector>

#include "qxr_colour.h"
#include "qxr_test_photo.h"

namespace {

struct KmeansRaw {
  QXRRawImage *m;
  KmeansRaw(int w, int h, int ch, uint8_t v = 0) : m(qfvideomskd_CreateImg(nullptr, w, h, 8, ch)) {
    MMemSet(m->data, v, static_cast<size_t>(m->size));
  }
  ~KmeansRaw() { qfvideomskd_ReleaseImg(nullptr, &m); }
  uint8_t *At(int x, int y) { return m->rows[y] + x * m->channels; }
};

TEST(KMeans, TwoClassStopRules) {
  // One colour everywhere: the centre block stays the foreground and the first pass returns 0.
  KmeansRaw img(9, 9, 3, 90), cls(9, 9, 1);
  ASSERT_EQ(qfvideomskd_Kmeans(img.m, cls.m), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(cls.m->rows[y][x], x >= 3 && x < 6 && y >= 3 && y < 6 ? 255 : 0);
  // Six background pixels of the block's colour change in the first pass: a = 3 against 0, -1.
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) img.At(x, y)[0] = 200;
  for (int k = 0; k < 6; ++k) img.At(k, 0)[0] = 200;
  ASSERT_EQ(qfvideomskd_Kmeans(img.m, cls.m), -1);
  EXPECT_EQ(cls.m->rows[0][5], 255);
  EXPECT_EQ(cls.m->rows[0][6], 0);
  // Twenty such pixels (a = 10) go on to a second pass and settle: 0.
  KmeansRaw big(15, 15, 3, 90), cb(15, 15, 1);
  for (int y = 5; y < 10; ++y)
    for (int x = 5; x < 10; ++x) big.At(x, y)[0] = 200;
  for (int k = 0; k < 20; ++k) big.At(k % 15, k / 15)[0] = 200;
  EXPECT_EQ(qfvideomskd_Kmeans(big.m, cb.m), 0);
  EXPECT_EQ(cb.m->rows[0][3], 255);
  // Twelve such pixels: the averaged count 6 against 0 goes on; the next pass changes nothing
  // (6 against 6): 0.
  KmeansRaw mid(15, 15, 3, 90), cm(15, 15, 1);
  for (int y = 5; y < 10; ++y)
    for (int x = 5; x < 10; ++x) mid.At(x, y)[0] = 200;
  for (int k = 0; k < 12; ++k) mid.At(k, 0)[0] = 200;
  EXPECT_EQ(qfvideomskd_Kmeans(mid.m, cm.m), 0);
  // Too few rows for a centre block.
  KmeansRaw flat(9, 1, 3), cf(9, 1, 1);  // rows 0 to 0 - 1
  EXPECT_EQ(qfvideomskd_Kmeans(flat.m, cf.m), -2);
  // The region variant: a region missing the centre block gives -2 with the class mask cleared.
  KmeansRaw region(9, 9, 1), cl(9, 9, 1, 7);
  region.m->rows[0][0] = 255;
  EXPECT_EQ(qfvideomskd_Kmeans_local(img.m, region.m, cl.m), -2);
  for (int k = 0; k < cl.m->size; ++k) ASSERT_EQ(cl.m->data[k], 0);
  EXPECT_EQ(qfvideomskd_Kmeans(nullptr, cls.m), -3);
}

TEST(KMeans, EveryLoopEndsOnConstantAndNoise) {
  for (int noise = 0; noise < 2; ++noise) {
    KmeansRaw img(64, 48, 3, 120), cls(64, 48, 1), labels(64, 48, 1), region(64, 48, 1, 255);
    std::mt19937 rng(17);
    if (noise)
      for (int k = 0; k < img.m->size; ++k) img.m->data[k] = static_cast<uint8_t>(rng());
    const int32_t r2 = qfvideomskd_Kmeans(img.m, cls.m);
    EXPECT_TRUE(r2 == 0 || r2 == -1) << r2;
    EXPECT_EQ(qfvideomskd_Kmeans3(img.m, cls.m), noise ? qfvideomskd_Kmeans3(img.m, cls.m) : 0);
    const int32_t rl = qfvideomskd_Kmeans_local(img.m, region.m, cls.m);
    EXPECT_TRUE(rl == 0 || rl == -1) << rl;
    EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, img.m, 4, labels.m), 0);
    EXPECT_EQ(qfvideomskd_kmeansNew_local(nullptr, img.m, region.m, 3, labels.m), 0);
    for (int k = 0; k < labels.m->size; ++k) ASSERT_LT(labels.m->data[k], 3);
  }
}

TEST(KMeans, QuantileCentres) {
  // 100 pixels of grey 0..99 (each channel v + 1 gives grey v): K = 2 splits at level 49.
  KmeansRaw img(10, 10, 3);
  for (int k = 0; k < 100; ++k)
    for (int c = 0; c < 3; ++c) img.At(k % 10, k / 10)[c] = static_cast<uint8_t>(k + 1);
  QXRCentre cen[3];
  ASSERT_EQ(qfvideomskd_KmeansInitial(nullptr, img.m, 2, cen), 0);
  EXPECT_EQ(cen[0].c[0], (1 + 49) / 2);    // grey 0..48: channel values 1..49
  EXPECT_EQ(cen[1].c[0], (50 + 100) / 2);  // grey 49..99: 50..100
  ASSERT_EQ(qfvideomskd_KmeansInitial(nullptr, img.m, 1, cen), 0);
  EXPECT_EQ(cen[0].c[1], 5050 / 100);
  // K = 3: running sums reach 33 and 66 at levels 32 and 65.
  ASSERT_EQ(qfvideomskd_KmeansInitial(nullptr, img.m, 3, cen), 0);
  EXPECT_EQ(cen[0].c[2], (1 + 32) / 2);
  EXPECT_EQ(cen[1].c[2], (33 + 65) / 2);
  EXPECT_EQ(cen[2].c[2], (66 + 100) / 2);
  // The region variant counts only its pixels.
  KmeansRaw region(10, 10, 1);
  for (int x = 0; x < 10; ++x) region.m->rows[9][x] = 255;  // grey 90..99
  ASSERT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.m, region.m, 2, cen), 0);
  // Grey 90..99: the running sum reaches 5 at 94, so class 0 is grey 90..93 (channels 91..94).
  EXPECT_EQ(cen[0].c[0], (91 + 92 + 93 + 94) / 4);
  EXPECT_EQ(cen[1].c[0], (95 + 96 + 97 + 98 + 99 + 100) / 6);
  // A boundary past level 255: all pixels at grey 254 with K = 3 give t0 = 254 and no t1.
  KmeansRaw top(6, 6, 3, 255);
  cen[2].c[0] = 9;
  ASSERT_EQ(qfvideomskd_KmeansInitial(nullptr, top.m, 3, cen), 0);
  EXPECT_EQ(cen[0].c[0], 0);
  EXPECT_EQ(cen[1].c[0], 255);
  EXPECT_EQ(cen[2].c[0], 0);
  KmeansRaw labels(10, 10, 1);
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, img.m, 1, labels.m), -3);
  EXPECT_EQ(qfvideomskd_KmeansInitial(nullptr, nullptr, 2, cen), -3);
  qxr_test::Pool tiny(512);
  EXPECT_EQ(qfvideomskd_KmeansInitial(tiny.pool, img.m, 2, cen), -1);
  EXPECT_TRUE(tiny.Balanced());
}

// K-class k-means written out: quantile centres, nearest centre (lowest index on ties), means,
// error change within 99.
std::vector<int> RefKmeans(const QXRRawImage *img, int k) {
  const int w = img->width, h = img->height;
  std::vector<int> grey(w * h), hist(256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = img->rows[y] + 3 * x;
      grey[y * w + x] = (7471 * p[0] + 38469 * p[1] + 19595 * p[2]) >> 16;
      ++hist[grey[y * w + x]];
    }
  std::vector<int> t;
  int64_t run = 0;
  int level = 0;
  for (int j = 0; j + 1 < k; ++j) {
    const int64_t target = int64_t{j + 1} * w * h / k;
    int found = 256;
    for (; level <= 255; ++level) {
      run += hist[level];
      if (run >= target) {
        found = level++;
        break;
      }
    }
    t.push_back(found);
  }
  std::vector<std::array<int64_t, 3>> c(k, {0, 0, 0});
  std::vector<int> label(w * h);
  auto means = [&]() {
    std::vector<std::array<int64_t, 4>> s(k, {0, 0, 0, 0});
    for (int i = 0; i < w * h; ++i) {
      const uint8_t *p = img->rows[i / w] + 3 * (i % w);
      for (int ch = 0; ch < 3; ++ch) s[label[i]][ch] += p[ch];
      ++s[label[i]][3];
    }
    for (int j = 0; j < k; ++j)
      if (s[j][3])
        for (int ch = 0; ch < 3; ++ch) c[j][ch] = s[j][ch] / s[j][3];
  };
  for (int i = 0; i < w * h; ++i) {
    int cl = 0;
    for (int j = 0; j + 1 < k; ++j)
      if (grey[i] >= t[j]) cl = j + 1;
    label[i] = cl;
  }
  for (auto &x : c) x = {0, 0, 0};
  means();
  auto d2 = [&](int i, int j) {
    const uint8_t *p = img->rows[i / w] + 3 * (i % w);
    int64_t d = 0;
    for (int ch = 0; ch < 3; ++ch) d += (p[ch] - c[j][ch]) * (p[ch] - c[j][ch]);
    return d;
  };
  int64_t prev = 0;
  for (int pass = 0; pass < 100; ++pass) {
    for (int i = 0; i < w * h; ++i) {
      int64_t best = 10000000;
      int cl = 0;
      for (int j = 0; j < k; ++j)
        if (d2(i, j) < best) best = d2(i, j), cl = j;
      label[i] = cl;
    }
    means();
    int64_t e = 0;
    for (int i = 0; i < w * h; ++i) e += d2(i, label[i]);
    if (std::llabs(e - prev) <= 99) break;
    prev = e;
  }
  return label;
}

TEST(KMeans, KClassesAgainstATranscription) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  for (int k : {2, 3, 5}) {
    KmeansRaw img(64, 48, 3), labels(64, 48, 1);
    for (int y = 0; y < 48; ++y) std::memcpy(img.m->rows[y], &p.bgr[(150 + 2 * y) * p.pitch + 3 * 200], 3 * 64);
    ASSERT_EQ(qfvideomskd_KmeansNew(nullptr, img.m, k, labels.m), 0);
    const std::vector<int> ref = RefKmeans(img.m, k);
    int wrong = 0;
    for (int i = 0; i < 64 * 48; ++i) wrong += labels.m->rows[i / 64][i % 64] != ref[i];
    EXPECT_EQ(wrong, 0) << k;
  }
}

// Otsu's level straight from the definition.
int RefOtsu(const std::vector<int> &hist, int *best) {
  int64_t n = 0, s = 0;
  for (int g = 0; g < 256; ++g) n += hist[g], s += int64_t{g} * hist[g];
  const float inv = static_cast<float>(1.0 / static_cast<double>(n));
  int level = -1;
  *best = 0;
  int64_t m0 = 0, m1 = 0;
  for (int t = 1; t < 256; ++t) {
    int64_t a = 0, sa = 0;
    for (int g = 0; g < t; ++g) a += hist[g], sa += int64_t{g} * hist[g];
    const float q = static_cast<float>(a) * inv;
    if (a > 0) m0 = sa / a;
    if (n - a > 0) m1 = (s - sa) / (n - a);
    const float d = static_cast<float>(m0 - m1), score = q * (1.0f - q) * d * d;
    if (score > static_cast<float>(*best)) {
      *best = static_cast<int>(score);
      if (std::llabs(m0 - m1) > 5) level = t;
    }
  }
  return level;
}

TEST(Otsu, LevelOnThePhotoAndItsMasks) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("grace_hopper.jpg", &p));
  KmeansRaw col(p.width, p.height, 3), grey(p.width, p.height, 1), mask(p.width, p.height, 1), out(p.width, p.height, 1);
  for (int y = 0; y < p.height; ++y) std::memcpy(col.m->rows[y], &p.bgr[y * p.pitch], 3 * p.width);
  qfvideomskd_RGB2Grey(col.m, grey.m);
  std::vector<int> hist(256);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if ((x + y) % 3) mask.m->rows[y][x] = 255, ++hist[grey.m->rows[y][x]];
  int ref_best = 0;
  const int ref = RefOtsu(hist, &ref_best);
  int32_t best = 0;
  const int32_t level = qfvideomskd_Otsu_Local(nullptr, grey.m, mask.m, out.m, &best);
  EXPECT_EQ(level, ref);
  EXPECT_EQ(best, ref_best);
  EXPECT_GT(level, 40);
  EXPECT_LT(level, 200);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      ASSERT_EQ(out.m->rows[y][x], mask.m->rows[y][x] == 255 && grey.m->rows[y][x] > level ? 255 : 0);
  // The rectangle form: score above 200 here, so the level is lowered by 8 and written inside.
  MMemSet(mask.m->data, 255, static_cast<size_t>(mask.m->size));
  MMemSet(out.m->data, 9, static_cast<size_t>(out.m->size));
  const QXRRect rect{100, 150, 400, 450};
  const int32_t lr = qfvideomskd_Otsu_Local_Rect(nullptr, grey.m, mask.m, &rect, 1, out.m, &best);
  EXPECT_GE(best, 200);
  EXPECT_EQ(out.m->rows[10][10], 9);
  EXPECT_EQ(out.m->rows[300][250], grey.m->rows[300][250] > lr ? 255 : 0);
  qxr_test::WriteImage("otsu_grace.png", out.m->data, p.width, p.height, out.m->stride, 1);
  // Two- and three-class k-means of the portrait, for looking at.
  KmeansRaw c2(p.width, p.height, 1), c3(p.width, p.height, 1);
  qfvideomskd_Kmeans(col.m, c2.m);
  qfvideomskd_Kmeans3(col.m, c3.m);
  int fg = 0;
  for (int k = 0; k < c2.m->size; ++k) fg += c2.m->data[k] == 255;
  EXPECT_GT(fg, p.width * p.height / 10);
  EXPECT_LT(fg, p.width * p.height * 9 / 10);
  qxr_test::WriteImage("kmeans2_grace.png", c2.m->data, p.width, p.height, c2.m->stride, 1);
  qxr_test::WriteImage("kmeans3_grace.png", c3.m->data, p.width, p.height, c3.m->stride, 1);
}

TEST(Otsu, EdgeCases) {
  KmeansRaw grey(20, 20, 1, 77), mask(20, 20, 1), out(20, 20, 1);
  int32_t best = 5;
  EXPECT_EQ(qfvideomskd_Otsu_Local(nullptr, grey.m, mask.m, out.m, &best), -2);
  // One grey value: every split leaves a side empty, level -1, every masked pixel 255.
  MMemSet(mask.m->data, 255, static_cast<size_t>(mask.m->size));
  EXPECT_EQ(qfvideomskd_Otsu_Local(nullptr, grey.m, mask.m, out.m, &best), -1);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(out.m->rows[3][3], 255);
  // Two close levels give a low score: the rectangle form returns the level unlowered.
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y) grey.m->rows[y][x] = x < 10 ? 70 : 84;
  MMemSet(out.m->data, 3, static_cast<size_t>(out.m->size));
  const QXRRect rect{1, 1, 18, 18};
  const int32_t l = qfvideomskd_Otsu_Local_Rect(nullptr, grey.m, mask.m, &rect, 0, out.m, &best);
  EXPECT_LT(best, 200);
  EXPECT_EQ(l, 71);
  EXPECT_EQ(out.m->rows[5][5], 3);
  const QXRRect bad{1, 1, 19, 18};
  EXPECT_EQ(qfvideomskd_Otsu_Local_Rect(nullptr, grey.m, mask.m, &bad, 0, out.m, &best), -2);
  // Two clusters side by side, the dark one spread over 10 and 22: the level 23 lowered by 8 is
  // 15, which leaves the 10s below; the parts lie side by side, so the rectangle is rewritten.
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y) grey.m->rows[y][x] = x >= 10 ? 200 : (y % 2 ? 22 : 10);
  EXPECT_EQ(qfvideomskd_Otsu_Local_Rect(nullptr, grey.m, mask.m, &rect, 0, out.m, &best), 23 - 8);
  EXPECT_EQ(out.m->rows[5][15], 255);
  EXPECT_EQ(out.m->rows[5][5], 255);  // 22
  EXPECT_EQ(out.m->rows[4][5], 0);    // 10
  EXPECT_EQ(out.m->rows[0][0], 3);    // outside the rectangle
  EXPECT_EQ(out.m->rows[18][18], 255);  // the bounds are inclusive
  EXPECT_EQ(out.m->rows[19][19], 3);
  // The same clusters one above the other: flag 0 leaves the output, flag 1 writes it.
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y) grey.m->rows[y][x] = y >= 10 ? 200 : (x % 2 ? 22 : 10);
  MMemSet(out.m->data, 3, static_cast<size_t>(out.m->size));
  EXPECT_EQ(qfvideomskd_Otsu_Local_Rect(nullptr, grey.m, mask.m, &rect, 0, out.m, &best), 15);
  EXPECT_EQ(out.m->rows[15][5], 3);
  EXPECT_EQ(qfvideomskd_Otsu_Local_Rect(nullptr, grey.m, mask.m, &rect, 1, out.m, &best), 15);
  EXPECT_EQ(out.m->rows[15][5], 255);
  EXPECT_EQ(out.m->rows[5][4], 0);
}

}  // namespace
