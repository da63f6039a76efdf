// Patch classifier against brute force written here: integrals, rectangle features from pixel
// sums, the normaliser and learner bins from their steps, whole classifier scores, the warp
// pixel by pixel, and the grey copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fa_internal.h"

namespace {

struct Level {
  std::vector<uint8_t> img, sums, squares;
  FaByteImage *image;
  FaSumImage *s, *q;
  Level(int32_t w, int32_t h)
      // Stale bytes in every block: whatever the images must hold, they write.
      : img(fa_byteImageBytes(w, h), 0xAB), sums(fa_sumImageBytes(w + 1, h + 1), 0xAB),
        squares(fa_sumImageBytes(w + 1, h + 1), 0xAB) {
    image = fa_byteImageInit(img.data(), w, h);
    s = fa_sumImageInit(sums.data(), w + 1, h + 1);
    q = fa_sumImageInit(squares.data(), w + 1, h + 1);
  }
  uint8_t &at(int32_t x, int32_t y) { return image->rows[y][x]; }
  // Sum of pixels over [x0, x1) x [y0, y1), straight from the pixels.
  int64_t Sum(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool squared = false) {
    int64_t t = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) t += squared ? int64_t(at(x, y)) * at(x, y) : at(x, y);
    return t;
  }
  void Random(std::mt19937 &rng, int lo = 0, int hi = 255) {
    std::uniform_int_distribution<int> u(lo, hi);
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) at(x, y) = uint8_t(u(rng));
    fa_buildIntegrals(image, s, q);
  }
};

TEST(FaIntegrals, MatchBruteForceOverSizes) {
  std::mt19937 rng(1);
  const int32_t sizes[][2] = {{1, 1}, {1, 7}, {9, 1}, {8, 8}, {50, 50}, {13, 29}, {200, 200}};
  for (const auto &sz : sizes) {
    Level l(sz[0], sz[1]);
    l.Random(rng);
    for (int32_t y = 0; y <= sz[1]; ++y)
      for (int32_t x = 0; x <= sz[0]; x += (sz[0] > 50 ? 7 : 1)) {
        EXPECT_EQ(l.s->rows[y][x], uint32_t(l.Sum(0, 0, x, y)));
        EXPECT_EQ(l.q->rows[y][x], uint32_t(l.Sum(0, 0, x, y, true)));
      }
  }
  // Squares of a white 200 x 200 level pass 2^31; box sums stay exact modulo 2^32.
  Level w(200, 200);
  for (int32_t y = 0; y < 200; ++y) std::memset(w.image->rows[y], 255, 200);
  fa_buildIntegrals(w.image, w.s, nullptr);
  EXPECT_EQ(w.s->rows[200][200], 255u * 40000u);
}

TEST(FaHaar, FeatureTypesAgainstPixelSums) {
  std::mt19937 rng(2);
  Level l(30, 30);
  l.Random(rng);
  std::uniform_int_distribution<int32_t> pos(0, 10), size(1, 16);
  for (int trial = 0; trial < 2000; ++trial) {
    FaHaarFeature f{};
    fa_setFeatureType(&f, 1 + trial % 4);
    f.x = pos(rng) % 4, f.y = pos(rng) % 4, f.width = size(rng), f.height = size(rng);
    const int32_t ox = pos(rng), oy = pos(rng);
    const int32_t x0 = ox + f.x, y0 = oy + f.y, x1 = x0 + f.width, y1 = y0 + f.height;
    int64_t want = 0;
    switch (f.type) {
      case 1: {
        const int32_t xm = x0 + f.width / 2;
        want = l.Sum(x0, y0, xm, y1) - l.Sum(xm, y0, x1, y1);
        break;
      }
      case 2: {
        const int32_t ym = y0 + f.height / 2;
        want = l.Sum(x0, y0, x1, ym) - l.Sum(x0, ym, x1, y1);
        break;
      }
      case 3: {
        // Thirds just below: 1365 / 4096 of the width, twice that.
        const int32_t xa = x0 + int32_t(std::floor(f.width * 1365 / 4096.0));
        const int32_t xb = x0 + int32_t(std::floor(f.width * 1365 / 2048.0));
        want = l.Sum(x0, y0, xa, y1) + l.Sum(xb, y0, x1, y1) - l.Sum(xa, y0, xb, y1);
        break;
      }
      case 4: {
        const int32_t xm = x0 + f.width / 2, ym = y0 + f.height / 2;
        want = l.Sum(x0, y0, xm, ym) + l.Sum(xm, ym, x1, y1) - l.Sum(xm, y0, x1, ym) - l.Sum(x0, ym, xm, y1);
        break;
      }
    }
    ASSERT_EQ(fa_haarValue(l.s, &f, ox, oy), want) << "type " << f.type << " w " << f.width << " h " << f.height;
  }
  // Type 3 of width 6 splits 1, 2, 3; of width 3 the first cell is empty.
  Level one(6, 1);
  for (int32_t x = 0; x < 6; ++x) one.at(x, 0) = uint8_t(1 << x);
  fa_buildIntegrals(one.image, one.s, one.q);
  FaHaarFeature t3{};
  fa_setFeatureType(&t3, 3);
  t3.width = 6, t3.height = 1;
  EXPECT_EQ(fa_haarValue(one.s, &t3, 0, 0), 1 + (8 + 16 + 32) - (2 + 4));
  t3.width = 3;
  EXPECT_EQ(fa_haarValue(one.s, &t3, 0, 0), (2 + 4) - 1);
  // Other types give 0 and cells 0.
  FaHaarFeature bad{};
  fa_setFeatureType(&bad, 7);
  EXPECT_EQ(bad.type, 0);
  EXPECT_EQ(bad.cellsX, 0);
  bad.width = bad.height = 3;
  EXPECT_EQ(fa_haarValue(one.s, &bad, 0, 0), 0);
  const int32_t cells[5][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 1}, {2, 2}};
  for (int t = 1; t <= 4; ++t) {
    FaHaarFeature f{};
    fa_setFeatureType(&f, t);
    EXPECT_EQ(f.cellsX, cells[t][0]);
    EXPECT_EQ(f.cellsY, cells[t][1]);
  }
}

// The normaliser by its steps: n = the fast reciprocal of the area, then the fast inverse root
// of the float variance.
float InvStdRef(Level &l, int32_t x, int32_t y, int32_t w, int32_t h) {
  const float n = fa_fastReciprocal(float(w * h));
  const float mean = float(l.Sum(x, y, x + w, y + h)) * n;
  const float v = float(l.Sum(x, y, x + w, y + h, true)) * n - mean * mean;
  return v == 0.0f ? 0.0f : fa_fastInvSqrt(v);
}

TEST(FaClassifier, NormaliserAndLearnerBins) {
  std::mt19937 rng(4);
  Level l(40, 40);
  l.Random(rng);
  for (int32_t i = 0; i < 200; ++i) {
    const int32_t x = i % 17, y = (i * 7) % 19, w = 8 + i % 17, h = 8 + i % 9;
    EXPECT_EQ(fa_windowInvStdDev(l.s, l.q, x, y, w, h), InvStdRef(l, x, y, w, h));
    // Close to the true deviation within the reciprocal's error.
    const double n = w * h, m = l.Sum(x, y, x + w, y + h) / n;
    const double sd = std::sqrt(l.Sum(x, y, x + w, y + h, true) / n - m * m);
    EXPECT_NEAR(fa_windowInvStdDev(l.s, l.q, x, y, w, h), 1 / sd, 0.2 / sd);
  }
  // A flat 8 x 8 or 16 x 16 window gives 0.
  Level flat(20, 20);
  for (int32_t y = 0; y < 20; ++y) std::memset(flat.image->rows[y], 117, 20);
  fa_buildIntegrals(flat.image, flat.s, flat.q);
  EXPECT_EQ(fa_windowInvStdDev(flat.s, flat.q, 2, 3, 8, 8), 0.0f);
  EXPECT_EQ(fa_windowInvStdDev(flat.s, flat.q, 0, 0, 16, 16), 0.0f);

  // Learner bins: a type-1 feature over a left-dark, right-bright pair of cells.
  Level edge(2, 1);
  int16_t responses[32];
  for (int b = 0; b < 32; ++b) responses[b] = int16_t(100 + b);
  FaHaarFeature f{};
  fa_setFeatureType(&f, 1);
  f.width = 2, f.height = 1;
  FaLearner learner{&f, responses, -5 * 65536, 5 * 65536, int32_t(32768.0f / 10.0f)};
  struct Case {
    uint8_t left, right;
    int32_t normaliser;
    int32_t bin;
  } cases[] = {
      {0, 0, 65536, 15},   // value 0 in -5..5: (327,680 x 3276) >> 26 = 15.996 truncates to 15
      {10, 0, 65536, 31},  // 10 >= upper
      {5, 0, 65536, 31},   // at the upper bound: the last bin
      {0, 5, 65536, 0},    // at the lower bound: the first
      {0, 10, 65536, 0},   // below
      {3, 0, 65536, 25},   // (8 x 65536 x 3276) >> 26 = 25.6
      {0, 0, 0, 15},       // normaliser 0: the bin of the value 0
  };
  for (Case &c : cases) {
    edge.at(0, 0) = c.left, edge.at(1, 0) = c.right;
    fa_buildIntegrals(edge.image, edge.s, edge.q);
    const int32_t t = (int32_t(c.left) - int32_t(c.right)) * c.normaliser;
    int32_t want;
    if (t >= learner.upper) want = 31;
    else if (t > learner.lower) want = int32_t(int64_t(t - learner.lower) * learner.scale >> 26);
    else want = 0;
    EXPECT_EQ(fa_learnerResponse(&learner, 32, edge.s, c.normaliser, 0, 0), 100 + want)
        << int(c.left) << " " << int(c.right);
    EXPECT_EQ(want, c.bin) << int(c.left) << " " << int(c.right);
  }
  edge.at(0, 0) = 5, edge.at(1, 0) = 0;
  fa_buildIntegrals(edge.image, edge.s, edge.q);
  EXPECT_EQ(fa_learnerResponse(&learner, 32, edge.s, 65536, 0, 0), 131);
}

TEST(FaClassifier, ScoresEqualTheSumOfTheirLearners) {
  std::mt19937 rng(6);
  Level l(40, 40);
  l.Random(rng, 40, 220);
  const int32_t counts[] = {5, 50};
  for (int32_t count : counts) {
    std::vector<uint8_t> block(fa_classifierBytes(count, 32));
    FaClassifier *c = fa_classifierInit(block.data(), count, 32, 10, 12);
    std::uniform_int_distribution<int32_t> u(0, 4);
    for (int32_t j = 0; j < count; ++j) {
      FaLearner *ln = c->learners[j];
      // Every record lies inside the block, after the learner table.
      ASSERT_GE(reinterpret_cast<uint8_t *>(ln), block.data());
      ASSERT_LE(reinterpret_cast<uint8_t *>(ln->responses + 32), block.data() + block.size());
      fa_setFeatureType(ln->feature, 1 + j % 4);
      ln->feature->x = u(rng), ln->feature->y = u(rng);
      ln->feature->width = 2 + u(rng), ln->feature->height = 2 + u(rng) + j % 3;
      ln->lower = -3 * 65536 - j * 1000, ln->upper = 3 * 65536 + j * 777;
      ln->scale = int32_t(32768.0f / float(ln->upper - ln->lower) * 65536.0f);
      for (int b = 0; b < 32; ++b) ln->responses[b] = int16_t((b - 16) * (j + 1));
    }
    for (int32_t y = 0; y < 28; y += 3)
      for (int32_t x = 0; x < 30; x += 4) {
        const int32_t norm = int32_t(InvStdRef(l, x, y, 10, 12) * 65536.0f);
        int32_t want = 0;
        for (int32_t j = 0; j < count; ++j) {
          const FaLearner *ln = c->learners[j];
          const int32_t v = fa_haarValue(l.s, ln->feature, x, y);
          const int64_t t = int64_t(int32_t(uint32_t(v) * uint32_t(norm)));
          int32_t bin = 0;
          if (t >= ln->upper) bin = 31;
          else if (t > ln->lower) bin = int32_t(((t - ln->lower) * ln->scale) >> 26);
          want += ln->responses[bin];
        }
        EXPECT_EQ(fa_classifierScore(c, l.s, l.q, x, y, 10, 12), want) << x << "," << y;
      }
  }
  // A constant window answers every learner for the value 0.
  Level flat(16, 16);
  for (int32_t y = 0; y < 16; ++y) std::memset(flat.image->rows[y], 90, 16);
  fa_buildIntegrals(flat.image, flat.s, flat.q);
  std::vector<uint8_t> block(fa_classifierBytes(2, 32));
  FaClassifier *c = fa_classifierInit(block.data(), 2, 32, 8, 8);
  for (int j = 0; j < 2; ++j) {
    fa_setFeatureType(c->learners[j]->feature, 1);
    *c->learners[j]->feature = {1, 2, 1, 0, 0, 8, 8};
    c->learners[j]->lower = -65536, c->learners[j]->upper = 65536, c->learners[j]->scale = 16384;
    for (int b = 0; b < 32; ++b) c->learners[j]->responses[b] = int16_t(b * 10 + j);
  }
  // t = 0 lies inside: bin (65536 x 16384) >> 26 = 16.
  EXPECT_EQ(fa_classifierScore(c, flat.s, flat.q, 3, 3, 8, 8), 160 + 161);
}

// A feature's value from pixel sums, and a learner's bin by its steps with the 32-bit wraps
// written out.
int64_t HaarRef(Level &l, const FaHaarFeature &f, int32_t ox, int32_t oy) {
  const int32_t x0 = ox + f.x, y0 = oy + f.y, x1 = x0 + f.width, y1 = y0 + f.height;
  const int32_t xm = x0 + f.width / 2, ym = y0 + f.height / 2;
  switch (f.type) {
    case 1: return l.Sum(x0, y0, xm, y1) - l.Sum(xm, y0, x1, y1);
    case 2: return l.Sum(x0, y0, x1, ym) - l.Sum(x0, ym, x1, y1);
    case 3: {
      const int32_t xa = x0 + int32_t(std::floor(f.width * 1365 / 4096.0));
      const int32_t xb = x0 + int32_t(std::floor(f.width * 1365 / 2048.0));
      return l.Sum(x0, y0, xa, y1) + l.Sum(xb, y0, x1, y1) - l.Sum(xa, y0, xb, y1);
    }
    case 4: return l.Sum(x0, y0, xm, ym) + l.Sum(xm, ym, x1, y1) - l.Sum(xm, y0, x1, ym) - l.Sum(x0, ym, xm, y1);
    default: return 0;
  }
}

int32_t Wrap32(int64_t v) {
  const uint64_t u = uint64_t(v) & 0xFFFFFFFFu;
  return u >= 0x80000000u ? int32_t(int64_t(u) - (int64_t(1) << 32)) : int32_t(u);
}

int32_t BinRef(const FaLearner &ln, int32_t bins, int64_t value, int64_t normaliser) {
  const int32_t t = Wrap32(value * normaliser);
  if (t >= ln.upper) return bins - 1;
  if (t <= ln.lower) return 0;
  const int32_t b = int32_t(std::floor(Wrap32((int64_t(t) - ln.lower) * ln.scale) / 67108864.0));
  return std::clamp(b, 0, bins - 1);
}

TEST(FaClassifier, RowsOfWindowsScoreAsTheirPixelSums) {
  std::mt19937 rng(8);
  Level l(120, 30);
  l.Random(rng, 30, 230);
  struct Case {
    int32_t learners, bins, windowW, windowH, x, y, count;
    float spread;  // bounds' width in normalised units: small ones wrap the bin product
  } cases[] = {
      {40, 32, 8, 8, 3, 2, 17, 6.0f},      // a stage-1 search row
      {12, 32, 10, 10, 0, 5, 11, 0.02f},   // narrow bounds
      {25, 16, 12, 12, 1, 9, 70, 3.0f},    // more windows than one run
      {3, 32, 16, 16, 50, 0, 3, 1.0f},     // the fit check's three windows
      {1, 8, 24, 16, 0, 0, 1, 500.0f},     // one window
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> block(fa_classifierBytes(c.learners, c.bins));
    FaClassifier *cls = fa_classifierInit(block.data(), c.learners, c.bins, c.windowW, c.windowH);
    std::uniform_int_distribution<int32_t> type(0, 5), at(0, 3), side(1, 8), response(-3000, 3000);
    for (int32_t j = 0; j < c.learners; ++j) {
      FaLearner *ln = cls->learners[j];
      fa_setFeatureType(ln->feature, type(rng));  // 0 and 5 are no type: value 0
      ln->feature->x = at(rng), ln->feature->y = at(rng);
      ln->feature->width = std::min(side(rng), c.windowW - ln->feature->x);
      ln->feature->height = std::min(side(rng), c.windowH - ln->feature->y);
      fa_learnerBounds(-c.spread * (1 + j % 3), c.spread * (1 + j % 2), ln);
      // A scale half as large again: the top third of the range wraps past 2^31 into the first bin.
      if (j % 4 == 3) ln->scale += ln->scale / 2;
      for (int32_t b = 0; b < c.bins; ++b) ln->responses[b] = int16_t(response(rng));
    }
    std::vector<int32_t> scores(size_t(c.count) + 1, 0x5A5A5A5A);
    fa_classifierScoreRow(cls, l.s, l.q, c.x, c.y, c.count, c.windowW, c.windowH, scores.data());
    for (int32_t k = 0; k < c.count; ++k) {
      const int32_t x = c.x + k;
      const int64_t norm = int64_t(InvStdRef(l, x, c.y, c.windowW, c.windowH) * 65536.0f);
      int64_t want = 0;
      for (int32_t j = 0; j < c.learners; ++j) {
        const FaLearner &ln = *cls->learners[j];
        want += ln.responses[BinRef(ln, c.bins, HaarRef(l, *ln.feature, x, c.y), norm)];
      }
      ASSERT_EQ(scores[size_t(k)], Wrap32(want)) << "window " << k << " of " << c.count;
      ASSERT_EQ(scores[size_t(k)], fa_classifierScore(cls, l.s, l.q, x, c.y, c.windowW, c.windowH));
    }
    EXPECT_EQ(scores[size_t(c.count)], 0x5A5A5A5A);  // nothing past the row
  }
}

TEST(FaWarp, PixelsFromTheirTransform) {
  std::mt19937 rng(8);
  Level grey(120, 90);
  grey.Random(rng);
  struct Case {
    double a, b, tx, ty;
  } cases[] = {{1, 0, 0, 0}, {0.5, 0, 10.25, 20.75}, {0.8, 0.3, 30.6, -5.2}, {1.1, -0.2, 5.5, 40.1}, {-0.5, 0.4, 90.3, 10}};
  for (const Case &c : cases) {
    Level level(100, 100);
    const int64_t t[4] = {int64_t(c.a * 65536), int64_t(c.b * 65536), int64_t(c.tx * 65536), int64_t(c.ty * 65536)};
    const int32_t w[4] = {int32_t((c.a - std::trunc(c.a)) * 65536), int32_t((c.b - std::trunc(c.b)) * 65536),
                          int32_t((c.tx - std::trunc(c.tx)) * 65536), int32_t((c.ty - std::trunc(c.ty)) * 65536)};
    fa_warpToLevel(grey.image, level.image, t, w);
    for (int32_t v = 0; v < 100; ++v)
      for (int32_t u = 0; u < 100; ++u) {
        const int64_t x = t[2] + u * t[0] - v * t[1], y = t[3] + u * t[1] + v * t[0];
        int32_t want = 0;
        if (x >= 0 && y >= 0 && x < 119 * 65536 && y < 89 * 65536) {
          const int32_t ix = int32_t(x / 65536), iy = int32_t(y / 65536);
          const int64_t fx = w[2], fy = w[3];
          const int64_t top = grey.at(ix + 1, iy) * fx + grey.at(ix, iy) * (65536 - fx);
          const int64_t bot = grey.at(ix + 1, iy + 1) * fx + grey.at(ix, iy + 1) * (65536 - fx);
          // Floor divisions by 2^32 (the weights of negative fractions make negative terms).
          auto floorDiv = [](int64_t a) { return a >= 0 ? a / 4294967296LL : -((-a + 4294967295LL) / 4294967296LL); };
          want = int32_t(floorDiv(top * fy) + floorDiv(bot * (65536 - fy)));
          want = want < 0 ? 0 : want > 255 ? 255 : want;
        }
        ASSERT_EQ(level.at(u, v), want) << c.a << " " << c.b << " at " << u << "," << v;
      }
  }
  // The identity with zero fractions gives the row at iy the weight 0 and the row below it the
  // whole weight: it copies the grey image moved up one row; the last column and row read as 0.
  Level level(120, 90);
  const int64_t id[4] = {65536, 0, 0, 0};
  const int32_t zero[4] = {0, 0, 0, 0};
  fa_warpToLevel(grey.image, level.image, id, zero);
  EXPECT_EQ(level.at(5, 7), grey.at(5, 8));
  EXPECT_EQ(level.at(118, 87), grey.at(118, 88));
  EXPECT_EQ(level.at(118, 89), 0);
  EXPECT_EQ(level.at(119, 3), 0);
  EXPECT_EQ(level.at(3, 89), 0);
}

TEST(FaGrey, CopiesOfTheThreeFormats) {
  std::mt19937 rng(10);
  std::uniform_int_distribution<int> u(0, 255);
  for (int32_t w : {400, 7, 8, 1}) {
    const int32_t h = 5;
    const int32_t stride = (2 * w + 3) & ~3;
    std::vector<uint8_t> yuyv(size_t(stride) * h + 4, 0xEE), rgb(size_t(3 * w + 5) * h), grey(size_t(w + 3) * h);
    for (auto &b : yuyv) b = uint8_t(u(rng));
    for (auto &b : rgb) b = uint8_t(u(rng));
    for (auto &b : grey) b = uint8_t(u(rng));
    std::vector<uint8_t> block(fa_byteImageBytes(w + 1, h));
    // One guard column beyond the width shows that an odd width does not write past its row.
    FaByteImage *dst = fa_byteImageInit(block.data(), w + 1, h);
    for (int32_t r = 0; r < h; ++r) dst->rows[r][w] = 0x5A;
    FaByteImage view{w, h, dst->rows};
    ASSERT_EQ(fa_greyFromWork(yuyv.data(), 0x501, w, h, 12345, &view), 0);
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) ASSERT_EQ(view.rows[r][c], yuyv[size_t(r) * stride + 2 * c]);
      EXPECT_EQ(dst->rows[r][w], 0x5A);
    }
    ASSERT_EQ(fa_greyFromWork(rgb.data(), 0x201, w, h, 3 * w + 5, &view), 0);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        const uint8_t *p = &rgb[size_t(r) * (3 * w + 5) + 3 * c];
        ASSERT_EQ(view.rows[r][c], (601 * p[1] + 306 * p[2] + 117 * p[0]) / 1024);
      }
    ASSERT_EQ(fa_greyFromWork(grey.data(), 0x701, w, h, w + 3, &view), 0);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) ASSERT_EQ(view.rows[r][c], grey[size_t(r) * (w + 3) + c]);
    for (uint32_t bad : {0x601u, 0x506u, 0u}) {
      view.rows[0][0] = 0x77;
      EXPECT_EQ(fa_greyFromWork(grey.data(), bad, w, h, w, &view), 1);
      EXPECT_EQ(view.rows[0][0], 0x77);
    }
  }
}

TEST(FaClassifier, TruncationSaturates) {
  EXPECT_EQ(fa_truncToInt32(2.9f), 2);
  EXPECT_EQ(fa_truncToInt32(-2.9f), -2);
  EXPECT_EQ(fa_truncToInt32(3e9f), INT32_MAX);
  EXPECT_EQ(fa_truncToInt32(-3e9f), INT32_MIN);
  EXPECT_EQ(fa_truncToInt32(std::nanf("")), 0);
}

}  // namespace
