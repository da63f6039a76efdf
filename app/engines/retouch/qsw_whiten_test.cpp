// Skin whitening: the gain and the brightening curve against their formulas, the tile weights
// against a slow transcription, the argument checks, and the portrait at rising levels.
#include "qsw_whiten.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "qsm_mask.h"
#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

TEST(QswGain, HistogramCases) {
  Pool pool;
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> pixels;  // (Y, mask) repeated
    int gain;
  } cases[] = {
      {"no strongly masked pixel", {{100, 200}}, 128},
      {"too many at 255", {{255, 201}, {100, 255}, {100, 255}, {100, 255}}, 16},
      {"all at 100", {{100, 255}}, 128},                 // p = 99: 256 x 101 / 61 > 128
      {"all at 190", {{190, 255}}, 256 * 11 / (189 - 189 * 189 / 256)},
      {"brightest tenth near 210", {{210, 255}}, 16},  // p = 209
      {"masks under 201 do not count", {{190, 255}, {250, 200}}, 256 * 11 / (189 - 189 * 189 / 256)},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> y, m;
    for (int rep = 0; rep < 64; ++rep)
      for (auto [v, mv] : c.pixels) y.push_back(uint8_t(v)), y.push_back(0), y.push_back(0), m.push_back(uint8_t(mv));
    const int n = int(m.size());
    EXPECT_EQ(qswSkinGain(pool.handle, y.data(), 0, m.data(), 0, n, 1, 3), c.gain) << c.name;
  }
  // A few bright pixels under the limit move p to the first value past it: 64 x 10 / 256 = 2.
  std::vector<uint8_t> y(64 * 3, 0), m(64, 255);
  for (int i = 0; i < 64; ++i) y[3 * i] = uint8_t(i < 2 ? 230 : i < 4 ? 191 : 120);
  EXPECT_EQ(qswSkinGain(pool.handle, y.data(), 0, m.data(), 0, 64, 1, 3), 256 * 10 / (190 - 190 * 190 / 256));
}

TEST(QswCurve, BrightenTileAndFactors) {
  std::vector<uint8_t> t = {0, 1, 100, 200, 255, 128};
  qswBrightenTile(t.data(), 3, 64, 2, 3);
  const int in[] = {0, 1, 100, 200, 255, 128};
  for (int i = 0; i < 6; ++i) {
    const int a = (in[i] * 64) >> 8;
    EXPECT_EQ(t[i], in[i] ? (256 * a + (256 - a) * in[i]) >> 8 : 0) << i;
  }
  EXPECT_EQ(qswReductionFactor(512, 512), 2);
  EXPECT_EQ(qswReductionFactor(514, 512), 4);
  EXPECT_EQ(qswReductionFactor(4000, 3000), 16);
}

// The tile weights, transcribed: mask neighbours past the mask repeat its edge; the last column of
// a strip inside the mask is left alone; rows below a strip ending at the mask's last row take the
// last row's weights.
TEST(QswCurve, WhitenBlockMatchesTheWeights) {
  std::mt19937 rng(3);
  for (int f : {2, 4, 8})
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(testing::Message() << "f " << f << " variant " << variant);
      const int mw = 9, mh = 7;
      std::vector<uint8_t> md(size_t(12) * mh);
      for (auto &v : md) v = uint8_t(rng() % 2 ? 255 : rng());
      VS31Mask m{md.data(), 12, mw, mh, {}};
      m.rect = variant == 0 ? VS31Rect{0, 0, mw, mh} : variant == 1 ? VS31Rect{2, 1, 6, 5} : VS31Rect{3, 4, mw, mh};
      const int extra = variant == 2 ? 3 : 0;
      const int bw = (m.rect.right - m.rect.left) * f, bh = (m.rect.bottom - m.rect.top) * f + extra;
      std::vector<uint8_t> block(size_t(bw) * bh), ref;
      for (auto &v : block) v = uint8_t(rng() % 250 + 1);
      ref = block;
      const int g = 100, level = 60, s = g * level / 50;
      qswWhitenBlock(block.data(), bw, bw, bh, &m, f, g, level);
      const int u = std::min(f, 2), t = f / u;
      auto M = [&](int x, int y) { return int(md[size_t(std::min(y, mh - 1)) * 12 + std::min(x, mw - 1)]); };
      for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
          const int x = m.rect.left + bx / f, j = (bx % f) / u;
          int y = m.rect.top + by / f, i = (by % f) / u;
          int w;
          if (y >= m.rect.bottom) {
            y = m.rect.bottom - 1;
            w = ((t - j) * M(x, y) + j * M(x + 1, y)) / t;
          } else {
            w = ((t - j) * ((t - i) * M(x, y) + i * M(x, y + 1)) + j * ((t - i) * M(x + 1, y) + i * M(x + 1, y + 1))) / (t * t);
          }
          const int k = (w * s) >> 8;
          int v = ref[size_t(by) * bw + bx];
          const bool skip = x == m.rect.right - 1 && m.rect.right < mw;
          if (!skip && k >= 16 && v) {
            const int a = (v * k) >> 8;
            v = (256 * a + (256 - a) * v) >> 8;
          }
          ASSERT_EQ(block[size_t(by) * bw + bx], v) << bx << "," << by;
        }
    }
}

TEST(QswEngine, LifeCycleAndChecks) {
  Pool pool;
  QSW_Handle h = nullptr;
  ASSERT_EQ(QSW_Create(pool.handle, &h), 0);
  EXPECT_EQ(QSW_SetLevel(h, 70), 30);
  EXPECT_EQ(QSW_SetLevel(h, 0), 70);
  EXPECT_EQ(QSW_SetMode(h, 0x10), 0);
  EXPECT_EQ(QSW_SetMode(h, 0x0F), 16);
  EXPECT_EQ(QSW_SetMode(h, 0), 0);
  EXPECT_EQ(QSW_SetLevel(nullptr, 1), -1);
  EXPECT_EQ(QSW_SetMode(nullptr, 1), -1);
  // Blue-grey: no skin colour anywhere.
  std::vector<uint8_t> px(64 * 2 * 64, 128);
  for (size_t i = 1; i < px.size(); i += 2) px[i] = i % 4 == 1 ? 200 : 100;
  const std::vector<uint8_t> blue = px;
  RetouchImage img{64, 64, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  RetouchImage copy = img;
  const RetouchRect face{8, 8, 56, 56};
  const RetouchFaceInfo faces{&face, nullptr, 1};
  EXPECT_EQ(QSW_Process(nullptr, &img, &faces, &img), -200);
  EXPECT_EQ(QSW_Process(h, &img, &faces, &copy), -102);
  RetouchImage unknown = img;
  unknown.format = 11;
  EXPECT_EQ(QSW_Process(h, &unknown, &faces, &unknown), -101);
  // Grey has no skin: nothing to do, reported as success.
  EXPECT_EQ(QSW_SetLevel(h, 50), 0);
  EXPECT_EQ(QSW_Process(h, &img, &faces, &img), 0);
  EXPECT_EQ(px, blue);
  const RetouchFaceInfo none{&face, nullptr, 0};
  EXPECT_EQ(QSW_Process(h, &img, &none, &img), 0);
  QSW_Release(h);
  QSW_Release(nullptr);
}

// On the portrait: the skin's mean luma rises with the level, chroma never changes, and luma
// changes only near the skin mask.
class QswPortrait : public testing::TestWithParam<const char *> {};

// Bright skin gets a small gain (16 when a 25th of the skin is above 199): at level 30 that
// strength stays under the curve's threshold, so the mean may stay; it never falls, and it rises
// by level 100.
TEST_P(QswPortrait, BrightensTheSkinWithTheLevel) {
  retouch_test::Photo photo = retouch_test::LoadPhoto(GetParam());
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const RetouchRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const RetouchFaceInfo faces{&rect, nullptr, 1};
  const int w = photo.width, h = photo.height;
  // The mask the engine builds, to tell skin from the rest.
  Pool pool;
  const int f = qswReductionFactor(w, h);
  VS31Mask mask{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &mask, w / f, h / f), 0);
  VS31Img img = photo.Image();
  const VS31Rect vr = face.box;
  ASSERT_EQ(qsmMaskFromFaceRects(pool.handle, &img, &vr, 1, f, f, &mask, 1), 0);
  ASSERT_EQ(qsmFillHoles(pool.handle, &mask, f, &vr, 1), 0);
  ASSERT_EQ(qsmSmoothMask(pool.handle, &mask, &mask, 8), 0);
  auto near_mask = [&](int x, int y) {
    const int mx = x / f, my = y / f;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const int xx = std::clamp(mx + i, 0, mask.width - 1), yy = std::clamp(my + j, 0, mask.height - 1);
        if (mask.data[yy * mask.pitch + xx]) return true;
      }
    return false;
  };
  double previous = -1, first = 0;
  for (int level : {0, 30, 60, 100}) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> px = photo.yuyv;
    RetouchImage r{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
    QSW_Handle hd = nullptr;
    ASSERT_EQ(QSW_Create(pool.handle, &hd), 0);
    QSW_SetLevel(hd, level);
    ASSERT_EQ(QSW_Process(hd, &r, &faces, &r), 0);
    QSW_Release(hd);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * 2 * w + 2 * x;
        if (px[i + 1] != photo.yuyv[i + 1]) FAIL() << "chroma changed at " << x << "," << y;
        if (px[i] != photo.yuyv[i] && !near_mask(x, y)) FAIL() << "luma changed off the skin at " << x << "," << y;
        if (retouch_test::InSkin(face, x + 0.5, y + 0.5)) sum += px[i], ++n;
      }
    const double mean = sum / n;
    std::printf("%s level %d: mean skin luma %.2f\n", GetParam(), level, mean);
    if (level == 0) EXPECT_EQ(px, photo.yuyv);
    EXPECT_GE(mean, previous);
    if (level == 100) EXPECT_GT(mean, first + 2);
    if (level == 0) first = mean;
    previous = mean;
    if (level == 100) retouch_test::WritePng(std::string("whitened_100_") + GetParam() + ".png", px, w, h);
  }
  VS31MaskRelease(pool.handle, &mask);
}

INSTANTIATE_TEST_SUITE_P(Photos, QswPortrait, testing::Values("grace_hopper.json", "astronaut.json", "turned_smile.json"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
