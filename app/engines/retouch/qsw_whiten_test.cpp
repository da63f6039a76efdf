// Skin whitening: the gain and the brightening curve against their formulas, the tile weights
// against a slow transcription, the argument checks, and the portrait at rising levels.
#include "qsw_whiten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
      {"all at 200", {{200, 255}}, 256 * 1 / (199 - 199 * 199 / 256)},  // p = 199, still the formula
      {"masks under 201 do not count", {{190, 255}, {250, 200}}, 256 * 11 / (189 - 189 * 189 / 256)},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> y, m;
    for (int rep = 0; rep < 64; ++rep)
      for (auto [v, mv] : c.pixels) y.push_back(uint8_t(v)), y.push_back(0), y.push_back(0), m.push_back(uint8_t(mv));
    const int n = int(m.size());
    EXPECT_EQ(qswSkinGain(pool.handle, y.data(), 0, m.data(), 0, n, 1, 3), c.gain) << c.name;
  }
  // At the limit: limit = 10 n / 256 counts, and the first pixel of the row counts too.
  struct Edge {
    std::vector<std::pair<int, int>> runs;  // (Y, count), in row order
    int gain;
  } edges[] = {
      {{{220, 1}, {100, 24}}, 16},                                          // n 25, limit 0: p 219
      {{{100, 24}, {220, 1}}, 16},                                          // the same, bright last
      {{{230, 5}, {190, 5}, {185, 1}, {100, 245}}, 256 * 16 / (184 - 184 * 184 / 256)},  // limit 10
  };
  for (const Edge &e : edges) {
    std::vector<uint8_t> yy, mm;
    for (auto [v, count] : e.runs)
      for (int i = 0; i < count; ++i) yy.push_back(uint8_t(v)), yy.push_back(0), yy.push_back(0), mm.push_back(255);
    EXPECT_EQ(qswSkinGain(pool.handle, yy.data(), 0, mm.data(), 0, int(mm.size()), 1, 3), e.gain) << e.runs[0].first;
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
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(testing::Message() << "f " << f << " variant " << variant);
      const int mw = 9, mh = 7;
      std::vector<uint8_t> md(size_t(12) * mh);
      for (auto &v : md) v = uint8_t(rng() % 2 ? 255 : rng());
      VS31Mask m{md.data(), 12, mw, mh, {}};
      m.rect = variant == 0 ? VS31Rect{0, 0, mw, mh} : variant == 1 ? VS31Rect{2, 1, 6, 5} : VS31Rect{3, 4, mw, mh};
      const int extra = variant == 2 ? 3 : 0;
      // Variant 3: the strip of variant 0 in a block one column narrower than it (odd width).
      const int cut = variant == 3 ? 1 : 0;
      const int bw = (m.rect.right - m.rect.left) * f, bh = (m.rect.bottom - m.rect.top) * f + extra;
      std::vector<uint8_t> block(size_t(bw) * bh), ref;
      for (auto &v : block) v = uint8_t(rng() % 250 + 1);
      ref = block;
      const int g = 100, level = 60, s = g * level / 50;
      qswWhitenBlock(block.data(), bw, bw - cut, bh, &m, f, g, level);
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
          const bool skip = (x == m.rect.right - 1 && m.rect.right < mw) || bx >= bw - cut;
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
  const RetouchFaceRect face{8, 8, 56, 56};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtSkinWhiten, &face, nullptr, 1);
  EXPECT_EQ(QSW_Process(nullptr, &img, &faces, &img), -200);
  EXPECT_EQ(QSW_Process(h, &img, &faces, &copy), -102);
  RetouchImage unknown = img;
  unknown.format = 11;
  EXPECT_EQ(QSW_Process(h, &unknown, &faces, &unknown), -101);
  // Grey has no skin: nothing to do, reported as success.
  EXPECT_EQ(QSW_SetLevel(h, 50), 0);
  EXPECT_EQ(QSW_Process(h, &img, &faces, &img), 0);
  EXPECT_EQ(px, blue);
  const RetouchFaceInfo none = qrt_makeFaceInfo(kQrtSkinWhiten, &face, nullptr, 0);
  EXPECT_EQ(QSW_Process(h, &img, &none, &img), 0);
  QSW_Release(h);
  QSW_Release(nullptr);
}

// On the portrait: the skin's mean luma rises with the level, chroma never changes, and luma
// changes only near the skin mask.
// The mask the engine builds for one face (mask, holes and smoothing are pinned on their own),
// the gain over it and the strength at a level, from the Part's formulas.
struct QswTestMask {
  int f = 0, mw = 0, mh = 0, s = 0;
  VS31Rect rect{};
  std::vector<uint8_t> m;
  int at(int x, int y) const { return m[size_t(std::min(y, mh - 1)) * mw + std::min(x, mw - 1)]; }
};

QswTestMask QswBuildMask(Pool &pool, std::vector<uint8_t> px, int W, int H, const RetouchFaceRect &rect, int level) {
  QswTestMask out;
  VS31Img img{};
  img.width = W, img.height = H, img.format = VS31_FMT_YUYV, img.pitch = 2 * W, img.data = px.data();
  out.f = qswReductionFactor(W, H), out.mw = W / out.f, out.mh = H / out.f;
  VS31Mask m{};
  EXPECT_EQ(VS31MaskCreate(pool.handle, &m, out.mw, out.mh), 0);
  const VS31Rect vr{rect.left, rect.top, rect.right, rect.bottom};
  EXPECT_EQ(qsmMaskFromFaceRects(pool.handle, &img, &vr, 1, out.f, out.f, &m, 1), 0);
  EXPECT_EQ(qsmFillHoles(pool.handle, &m, out.f, &vr, 1), 0);
  EXPECT_EQ(qsmSmoothMask(pool.handle, &m, &m, 8), 0);
  out.rect = m.rect;
  out.m.resize(size_t(out.mw) * out.mh);
  for (int y = 0; y < out.mh; ++y) std::copy_n(m.data + size_t(y) * m.pitch, out.mw, &out.m[size_t(y) * out.mw]);
  VS31MaskRelease(pool.handle, &m);
  // Gain: the luma of every f-th pixel of every f-th row, where the mask is 201 or more.
  std::vector<int> hist(256, 0);
  int n = 0;
  for (int y = 0; y < out.mh; ++y)
    for (int x = 0; x < out.mw; ++x)
      if (out.at(x, y) >= 201) ++hist[px[size_t(y * out.f) * 2 * W + 2 * (x * out.f)]], ++n;
  const int limit = 10 * n / 256;
  int c = hist[255], p = -1;
  for (int j = 255; j >= 1 && p < 0; --j)
    if ((c += hist[j]) > limit) p = j - 1;
  const int g = hist[255] > limit ? 16 : p < 1 ? 128 : p > 199 ? 16 : std::min(128, 256 * (200 - p) / (p - p * p / 256));
  out.s = g * level < 12850 ? g * level / 50 : 256;
  return out;
}

struct QswTestStrip {
  int r0, r1, c0, c1;
};

// The strips of the Part: rows of the mask rectangle with values of 16 or more open and widen a
// strip until its block, with 64-pixel margins plus 65,536, would pass 1,572,863 samples.
std::vector<QswTestStrip> QswStrips(const QswTestMask &k) {
  std::vector<QswTestStrip> out;
  bool open = false;
  QswTestStrip cur{};
  for (int y = k.rect.top; y < k.rect.bottom; ++y) {
    int first = -1, last = -1;
    for (int x = k.rect.left; x < k.rect.right; ++x)
      if (k.at(x, y) >= 16) first = first < 0 ? x : first, last = x;
    if (first < 0) continue;
    if (open) {
      const long long c0 = std::min(cur.c0, first), c1 = std::max(cur.c1, last);
      if (((y - cur.r0 + 1LL) * k.f + 64) * ((c1 - c0 + 1) * k.f + 64) + 65536 <= 1572863) {
        cur.c0 = int(c0), cur.c1 = int(c1);
        continue;
      }
      cur.r1 = y - 1;
      out.push_back(cur);
    }
    open = true;
    cur = QswTestStrip{y, -1, first, last};
  }
  if (open) cur.r1 = k.rect.bottom - 1, out.push_back(cur);
  return out;
}

// Whitens one strip's full-size rectangle of `px` by the tile weights, as the Part gives them.
void QswWhitenStripRef(std::vector<uint8_t> &px, int W, int H, const QswTestMask &k, const QswTestStrip &st) {
  const int f = k.f, u = std::min(f, 2), t = f / u;
  const int x0 = st.c0 * f / 4 * 4, x1 = std::min(((st.c1 + 1) * f + 3) / 4 * 4, W), y0 = st.r0 * f / 4 * 4;
  const int y1 = st.r1 == k.mh - 1 ? H : (st.r1 + 1) * f;
  const int left = x0 / f, top = y0 / f, right = x1 / f, bottom = y1 / f;
  for (int Y = y0; Y < y1; ++Y)
    for (int X = x0; X < x1; ++X) {
      const int bx = X - x0, by = Y - y0, x = left + bx / f, j = (bx % f) / u;
      int y = top + by / f, i = (by % f) / u, w;
      if (x == right - 1 && right < k.mw) continue;
      if (y >= bottom) {
        y = bottom - 1;
        w = ((t - j) * k.at(x, y) + j * k.at(x + 1, y)) / t;
      } else {
        w = ((t - j) * ((t - i) * k.at(x, y) + i * k.at(x, y + 1)) + j * ((t - i) * k.at(x + 1, y) + i * k.at(x + 1, y + 1))) /
            (t * t);
      }
      const int kk = (w * k.s) >> 8;
      uint8_t &v = px[size_t(Y) * 2 * W + 2 * X];
      if (kk >= 16 && v) {
        const int a = (v * kk) >> 8;
        v = uint8_t((256 * a + (256 - a) * v) >> 8);
      }
    }
}

// The engine's whole pass over one face at a level, in place; its answer.
int32_t QswRunEngine(Pool &pool, std::vector<uint8_t> *px, int W, int H, const RetouchFaceRect &rect, int level) {
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtSkinWhiten, &rect, nullptr, 1);
  RetouchImage r{W, H, kRetouchFormatYUYV, {2 * W, 0, 0, 0}, {px->data(), nullptr, nullptr, nullptr}};
  QSW_Handle h = nullptr;
  if (QSW_Create(pool.handle, &h) != 0) return -201;
  QSW_SetLevel(h, level);
  const int32_t rc = QSW_Process(h, &r, &faces, &r);
  QSW_Release(h);
  return rc;
}

// A skin-coloured ellipse on a darker ground, packed YUYV, and below it (from a twelfth to a third
// of the face's height under it, across the middle half, apart from the face) a neck of the face's
// chroma and luma `neck`; none for -1.
std::vector<uint8_t> QswEllipseFace(int W, int H, int cx, int cy, int rx, int ry, unsigned seed, int neck = 230) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(2 * W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const long long dx = x - cx, dy = y - cy, a = rx, b = ry;
      const bool in = dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
      const bool in_neck = neck >= 0 && y >= cy + ry + 2 * ry / 12 && y < cy + ry + 2 * ry / 3 && std::abs(x - cx) < rx / 2;
      uint8_t *q = &px[size_t(y) * 2 * W + 2 * x];
      q[0] = uint8_t(in_neck ? neck : in ? 120 + rng() % 40 : 60 + rng() % 20);
      q[1] = uint8_t(x % 2 == 0 ? (in || in_neck ? 110 : 190) : (in || in_neck ? 150 : 90));
    }
  return px;
}

// The whole pass on a synthetic face, against a transcription of the strip and its tile weights
// over the mask the engine builds (mask, hole filling and smoothing are pinned on their own).
TEST(QswEngine, ProcessMatchesTheTranscription) {
  for (auto [W, H] : {std::pair{200, 160}, std::pair{602, 480}}) {
    SCOPED_TRACE(W);
    Pool pool;
    const int cx = W / 3, cy = H / 2, rx = W / 5, ry = H / 3;
    const std::vector<uint8_t> original = QswEllipseFace(W, H, cx, cy, rx, ry, unsigned(W));
    const RetouchFaceRect rect{cx - rx, cy - ry, cx + rx, cy + ry};
    const int level = 80;
    std::vector<uint8_t> px = original;
    ASSERT_EQ(QswRunEngine(pool, &px, W, H, rect, level), 0);

    // One strip: the rows and columns with mask values of 16 or more.
    const QswTestMask k = QswBuildMask(pool, original, W, H, rect, level);
    const std::vector<QswTestStrip> strips = QswStrips(k);
    ASSERT_EQ(strips.size(), 1u);
    std::vector<uint8_t> ref = original;
    QswWhitenStripRef(ref, W, H, k, strips[0]);
    EXPECT_NE(ref, original);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], ref[i]) << "pixel " << (i % (2 * W)) / 2 << "," << i / (2 * W);
  }
}

// Uniform skin, packed YUYV, and the kit's record over it.
std::vector<uint8_t> QswFlatSkin(int W, int H) {
  std::vector<uint8_t> px(size_t(2 * W) * H);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 150, px[i + 1] = 110, px[i + 2] = 150, px[i + 3] = 160;
  return px;
}

VS31Img QswKitImage(std::vector<uint8_t> *px, int W, int H) {
  VS31Img img{};
  img.width = W, img.height = H, img.format = VS31_FMT_YUYV, img.pitch = 2 * W, img.data = px->data();
  return img;
}

// A skin row too wide for one luminance block (a 32,768-pixel-wide strip of skin at factor 8)
// is reported as a failure and nothing is written; a narrower one is whitened.
TEST(QswEngine, RowOverTheBlockBudgetIsReported) {
  for (const int W : {32768, 16384}) {
    SCOPED_TRACE(W);
    const int H = 64, f = 8;
    Pool pool(96u << 20);
    std::vector<uint8_t> px = QswFlatSkin(W, H);
    const std::vector<uint8_t> before = px;
    VS31Img img = QswKitImage(&px, W, H);
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.handle, &m, W / f, H / f), 0);
    VS31MaskSet(&m, 255);
    m.rect = VS31Rect{0, 0, W / f, H / f};
    const int32_t rc = qswApply(pool.handle, &img, &img, &m, 100);
    if (W == 32768) {
      EXPECT_EQ(rc, -201);
      EXPECT_EQ(px, before);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_NE(px, before);
    }
    VS31MaskRelease(pool.handle, &m);
  }
}

// A face about 1,000 pixels wide and 1,400 high is whitened in several strips. The result is,
// byte for byte, the strips of the Part whitened in turn; and against one strip over the whole
// mask it differs only where a strip's own columns end (the columns left of its first and from
// its last on, which a strip does not brighten), where it keeps the photo's values.
TEST(QswEngine, LargeFaceInStripsMatchesOneStrip) {
  const int W = 1400, H = 1800, cx = 700, cy = 900, rx = 500, ry = 700, level = 80;
  Pool pool;
  const std::vector<uint8_t> original = QswEllipseFace(W, H, cx, cy, rx, ry, 31);
  const RetouchFaceRect rect{cx - rx, cy - ry, cx + rx, cy + ry};
  std::vector<uint8_t> px = original;
  ASSERT_EQ(QswRunEngine(pool, &px, W, H, rect, level), 0);

  const QswTestMask k = QswBuildMask(pool, original, W, H, rect, level);
  ASSERT_EQ(k.f, 8);
  const std::vector<QswTestStrip> strips = QswStrips(k);
  std::printf("%zu strips over mask rows %d..%d\n", strips.size(), k.rect.top, k.rect.bottom - 1);
  ASSERT_GE(strips.size(), 2u);
  std::vector<uint8_t> by_strips = original;
  for (const QswTestStrip &st : strips) QswWhitenStripRef(by_strips, W, H, k, st);
  for (size_t i = 0; i < px.size(); ++i)
    ASSERT_EQ(px[i], by_strips[i]) << "pixel " << (i % (2 * W)) / 2 << "," << i / (2 * W);

  QswTestStrip whole{strips.front().r0, strips.back().r1, k.mw, -1};
  for (const QswTestStrip &st : strips) whole.c0 = std::min(whole.c0, st.c0), whole.c1 = std::max(whole.c1, st.c1);
  std::vector<uint8_t> one = original;
  QswWhitenStripRef(one, W, H, k, whole);
  ASSERT_NE(one, original);
  long long differ = 0, brightened = 0;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      const size_t i = size_t(Y) * 2 * W + 2 * X;
      brightened += one[i] != original[i];
      if (px[i] == one[i]) continue;
      ++differ;
      const int x = X / k.f, y = Y / k.f;
      const QswTestStrip *own = nullptr;
      for (const QswTestStrip &st : strips)
        if (y >= st.r0 && y <= st.r1) own = &st;
      ASSERT_NE(own, nullptr) << X << "," << Y;
      ASSERT_TRUE(x < own->c0 || x >= own->c1) << X << "," << Y;
      ASSERT_EQ(px[i], original[i]) << X << "," << Y;
    }
  std::printf("one strip brightens %lld pixels; the strips leave %lld of them as they were\n", brightened, differ);
}

// Skin right of the mask rectangle is not the strip's: the rectangle's columns alone (after the
// smoothing widened it by its window of 8) open and widen strips, and its last column, inside
// the mask, is left alone.
TEST(QswEngine, StripsStayInsideTheMaskRectangle) {
  const int W = 256, H = 64, f = 8, mw = W / f, mh = H / f;
  Pool pool;
  std::vector<uint8_t> px = QswFlatSkin(W, H);
  const std::vector<uint8_t> before = px;
  VS31Img img = QswKitImage(&px, W, H);
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, mw, mh), 0);
  VS31MaskSet(&m, 255);
  m.rect = VS31Rect{0, 0, mw - 12, mh};
  ASSERT_EQ(qswApply(pool.handle, &img, &img, &m, 100), 0);
  int changed_left = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = size_t(y) * 2 * W + 2 * x;
      if (x / f >= mw - 12 + 8 - 1) {
        ASSERT_EQ(px[i], before[i]) << x << "," << y;
      } else {
        changed_left += px[i] != before[i];
      }
    }
  EXPECT_GT(changed_left, 0);
  VS31MaskRelease(pool.handle, &m);
}

// The luma's q-th quantile of a set of samples.
int QswQuantile(std::vector<int> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The cap for a lift: at every mask weight the scaled weight's tile strength lifts the face's luma
// by no more than the lift asked; 256 exactly when the curve's own lift at full weight fits.
TEST(QswBound, CapKeepsTheLiftAtEveryWeight) {
  for (int s : {16, 22, 100, 179, 256})
    for (int face = 1; face < 256; face += 7)
      for (int lift : {0, 1, 5, 20, 60}) {
        const int cap = qswCapForLift(face, lift, s);
        const int full = (255 * s) >> 8;
        const int a = (face * full) >> 8, own = ((256 * a + (256 - a) * face) >> 8) - face;
        ASSERT_EQ(cap == 256, own <= lift) << s << " " << face << " " << lift;
        for (int w = 0; w <= 255; w += 5) {
          const int k = (((w * cap) >> 8) * s) >> 8;
          const int ak = (face * k) >> 8, v = (256 * ak + (256 - ak) * face) >> 8;
          if (k >= 16) ASSERT_LE(v - face, lift) << s << " " << face << " " << lift << " " << w;
        }
        // Not needlessly small: two steps of the curve past the strength the cap stands for (its
        // share of the full strength, rounded down) pass the lift.
        if (cap < 256) {
          const int k = cap * full / 256 + 2;
          const int ak = (face * k) >> 8;
          EXPECT_GT(((256 * ak + (256 - ak) * face) >> 8) - face, lift) << s << " " << face << " " << lift;
        }
      }
}

// The faces' lifts against every lift vector of three faces: the answer keeps the rules (each
// face at most its curve's lift and its neck's lit skin, a lighter face lifted no more than a
// darker, a darker never past a lighter) and is the largest such vector in every face.
TEST(QswBound, FaceLiftsAreTheLargestThatKeepTheOrder) {
  struct Case {
    int face[3], neck[3], s;
  };
  const Case cases[] = {
      {{200, 150, 100}, {255, 255, 255}, 24},  // the curve's lifts alone: 9, 14, 14
      {{100, 150, 200}, {130, 255, 205}, 24},  // the first held by its neck, the last by the second
      {{120, 122, 180}, {255, 255, -1}, 20},   // close faces; a neck not measured: no lift
      {{90, -1, 91}, {140, 255, 255}, 30},     // a face not measured; the darker lifted past the next
      {{160, 160, 60}, {100, 255, 255}, 26},   // a neck darker than its face; equal faces
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.face[0] * 1000000 + c.face[1] * 1000 + c.face[2]);
    int order[3], lift[3];
    qswFaceLifts(c.face, c.neck, 3, c.s, order, lift);
    const int full = (255 * c.s) >> 8;
    int most[3];
    for (int i = 0; i < 3; ++i) {
      const int v = c.face[i], a = (v * full) >> 8;
      most[i] = v < 0 || c.neck[i] < 0 ? 0 : std::min(((256 * a + (256 - a) * v) >> 8) - v, std::max(0, c.neck[i] - v));
      ASSERT_LE(most[i], 20) << "the search below covers 0 to 20";
    }
    auto keeps = [&](const int *d) {
      for (int i = 0; i < 3; ++i) {
        if (d[i] < 0 || d[i] > most[i]) return false;
        for (int j = 0; j < 3; ++j) {
          if (c.face[i] < 0 || c.face[j] < 0 || i == j) continue;
          // i darker than j (or as dark and earlier).
          if (c.face[i] < c.face[j] || (c.face[i] == c.face[j] && i < j))
            if (d[j] > d[i] || c.face[i] + d[i] > c.face[j] + d[j]) return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(keeps(lift)) << lift[0] << " " << lift[1] << " " << lift[2];
    int feasible = 0;
    for (int a = 0; a <= 20; ++a)
      for (int b = 0; b <= 20; ++b)
        for (int e = 0; e <= 20; ++e) {
          const int d[3] = {a, b, e};
          if (!keeps(d)) continue;
          ++feasible;
          for (int i = 0; i < 3; ++i) ASSERT_LE(d[i], lift[i]) << a << " " << b << " " << e;
        }
    EXPECT_GT(feasible, 0);
  }
}

// A reduced image (Y, U, V bytes) of a face and its neck, and its mask.
struct QswLevelsScene {
  int w = 0, h = 0;
  std::vector<uint8_t> yuv, mask;
};

// The face's median where the mask is 201 or more inside the rectangle's ellipse, and the neck's
// 90th percentile over the band of the face's chroma, written out.
TEST(QswBound, FaceAndNeckLevelsAreTheirQuantiles) {
  std::mt19937 rng(7);
  struct Case {
    VS31Rect rect;  // full size, factor 2
    int neck_u;     // the band's chroma: the face's (110) or a shirt's (140)
    int hidden;     // the band's share covered by a shirt, in eighths
    bool expect_neck;
  };
  const Case cases[] = {
      {{40, 20, 120, 100}, 110, 0, true},
      {{40, 20, 120, 100}, 140, 0, false},  // a shirt's colour: not the neck
      {{40, 20, 120, 100}, 110, 6, true},   // a quarter left
      {{40, 20, 120, 100}, 110, 8, false},  // covered
      {{40, 40, 120, 120}, 110, 0, true},   // the band half outside the image: measured inside it
      {{40, 60, 120, 140}, 110, 0, false},  // the band wholly outside
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rect.top * 100 + c.neck_u + c.hidden);
    const int f = 2;
    QswLevelsScene sc;
    sc.w = 90, sc.h = 70;
    sc.yuv.assign(size_t(3) * sc.w * sc.h, 0);
    sc.mask.assign(size_t(sc.w) * sc.h, 0);
    const int L = c.rect.left / f, T = c.rect.top / f, R = c.rect.right / f, B = c.rect.bottom / f, w = R - L, h = B - T;
    std::vector<int> face, neck;
    int band = 0;
    for (int y = 0; y < sc.h; ++y)
      for (int x = 0; x < sc.w; ++x) {
        uint8_t *p = &sc.yuv[size_t(3) * (y * sc.w + x)];
        const double ex = (x + 0.5 - (L + R) / 2.0) / (w / 2.0), ey = (y + 0.5 - (T + B) / 2.0) / (h / 2.0);
        const int m = int(rng() % 256);
        sc.mask[size_t(y) * sc.w + x] = uint8_t(m);
        p[0] = uint8_t(rng() % 256), p[1] = 110, p[2] = 150;
        if (ex * ex + ey * ey <= 1 && m >= 201) face.push_back(p[0]);
        const bool in_band = y >= B + h / 10 && y < B + 3 * h / 10 && x >= L + w / 4 && x < R - w / 4;
        if (!in_band) continue;
        ++band;
        const bool shirt = c.neck_u != 110 || (x - (L + w / 4)) * 8 < c.hidden * (w - 2 * (w / 4));
        if (shirt) p[1] = 140;
        else neck.push_back(p[0]);
      }
    VS31Mask mask{sc.mask.data(), sc.w, sc.w, sc.h, {0, 0, sc.w, sc.h}};
    Pool pool;
    int32_t got_face = -2, got_neck = -2;
    ASSERT_EQ(qswFaceLevels(pool.handle, sc.yuv.data(), 3 * sc.w, &mask, c.rect, f, &got_face, &got_neck), 0);
    // The quantiles as the lower of the middle values: the smallest with more than the share below or at it.
    auto quantile = [](std::vector<int> v, int tenths) {
      std::sort(v.begin(), v.end());
      size_t k = 0;
      while ((k + 1) * 10 <= v.size() * size_t(tenths)) ++k;
      return v[k];
    };
    EXPECT_EQ(got_face, quantile(face, 5));
    const bool measured = neck.size() >= 4 && neck.size() * 8 >= size_t(band);
    EXPECT_EQ(measured, c.expect_neck) << neck.size() << " of " << band;
    EXPECT_EQ(got_neck, measured ? quantile(neck, 9) : -1);
  }
}

// Two faces side by side, the left one (luma 140) with a darker neck, the right one (120) with a
// lighter: the left is not lifted, the right by at most 20 (never past the left); every mask pixel
// takes the cap of the face nearer to it in face sizes.
TEST(QswBound, EachMaskPixelTakesItsNearestFacesCap) {
  const int f = 2, w = 120, h = 60;
  std::vector<uint8_t> yuv(size_t(3) * w * h), data(size_t(w) * h, 255);
  const VS31Rect rects[2] = {{0, 0, 80, 60}, {160, 0, 240, 60}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &yuv[size_t(3) * (y * w + x)];
      p[0] = x < w / 2 ? 140 : 120, p[1] = 110, p[2] = 150;
      if (y >= 33 && y < 39) p[0] = x < w / 2 ? 100 : 230;
    }
  VS31Mask mask{data.data(), w, w, h, {0, 0, w, h}};
  Pool pool;
  ASSERT_EQ(qswBoundFaces(pool.handle, yuv.data(), 3 * w, &mask, rects, 2, f, 100), 0);
  const int kept[2] = {(255 * qswCapForLift(140, 0, 100)) >> 8, (255 * qswCapForLift(120, 20, 100)) >> 8};
  EXPECT_LT(kept[0], 16);
  EXPECT_GT(kept[1], kept[0]);
  EXPECT_LT(kept[1], 255);
  int cleared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double d[2];
      for (int i = 0; i < 2; ++i) {
        const double cx = (rects[i].left + rects[i].right) / 2.0 / f, cy = (rects[i].top + rects[i].bottom) / 2.0 / f;
        const double fw = (rects[i].right - rects[i].left) / f, fh = (rects[i].bottom - rects[i].top) / f;
        d[i] = std::pow((x + 0.5 - cx) / fw, 2) + std::pow((y + 0.5 - cy) / fh, 2);
      }
      const int want = d[0] <= d[1] ? kept[0] : kept[1];
      ASSERT_EQ(data[size_t(y) * w + x], want) << x << "," << y;
      cleared += d[0] <= d[1];
    }
  EXPECT_GT(cleared, 0);
}

// The whole pass: a face whose neck is darker than it, or not there, is left as it was; one
// whose neck is lighter is lifted, its median no higher than the neck's lit skin.
TEST(QswEngine, NoFaceLiftedAboveItsNeck) {
  const int W = 400, H = 320, cx = 200, cy = 130, rx = 80, ry = 100, level = 100;
  for (const int neck : {-1, 100, 145, 230}) {
    SCOPED_TRACE(neck);
    Pool pool;
    const std::vector<uint8_t> original = QswEllipseFace(W, H, cx, cy, rx, ry, 5, neck);
    const RetouchFaceRect rect{cx - rx, cy - ry, cx + rx, cy + ry};
    std::vector<uint8_t> px = original;
    ASSERT_EQ(QswRunEngine(pool, &px, W, H, rect, level), 0);
    std::vector<int> before, after;
    for (int y = cy - ry; y < cy + ry; ++y)
      for (int x = cx - rx; x < cx + rx; ++x) {
        const double ex = (x + 0.5 - cx) / rx, ey = (y + 0.5 - cy) / ry;
        if (ex * ex + ey * ey > 0.8) continue;
        before.push_back(original[size_t(y) * 2 * W + 2 * x]), after.push_back(px[size_t(y) * 2 * W + 2 * x]);
      }
    const int m0 = QswQuantile(before, 0.5), m1 = QswQuantile(after, 0.5);
    std::printf("neck %d: face median %d -> %d\n", neck, m0, m1);
    if (neck < m0) {
      EXPECT_EQ(px, original);
    } else {
      EXPECT_GT(m1, m0);
      EXPECT_LE(m1, neck);
    }
  }
}

class QswPortrait : public testing::TestWithParam<const char *> {};

// On the portraits: the skin's luma never falls with the level and the face is never lifted above
// its own neck: its median stays at most the larger of its median before and the neck's lit skin
// (the 90th percentile of the luma from 0.15 to 0.6 eye distances under the chin, between jaw
// points 6 and 12, of the pixels of the skin's mean chroma).
TEST_P(QswPortrait, BrightensTheSkinUpToItsNeck) {
  retouch_test::Photo photo = retouch_test::LoadPhoto(GetParam());
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtSkinWhiten, &rect, nullptr, 1);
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
  // The skin's mean chroma, then the neck's lit skin.
  double su = 0, sv = 0;
  int sn = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2)
      if (retouch_test::InSkin(face, x + 0.5, y + 0.5))
        su += photo.yuyv[size_t(y) * 2 * w + 2 * x + 1], sv += photo.yuyv[size_t(y) * 2 * w + 2 * x + 3], ++sn;
  const double mu = su / sn, mv = sv / sn;
  double iod = 0;
  {
    double lx = 0, ly = 0, rx = 0, ry = 0;
    for (int i = 0; i < 12; ++i) lx += face.x[39 + i], ly += face.y[39 + i], rx += face.x[51 + i], ry += face.y[51 + i];
    iod = std::hypot(lx - rx, ly - ry) / 12;
  }
  std::vector<int> neck;
  for (int y = int(face.y[9] + 0.15 * iod); y <= int(face.y[9] + 0.6 * iod) && y < h; ++y)
    for (int x = std::max(0, face.x[6]); x <= std::min(w - 1, face.x[12]); ++x) {
      const size_t i = size_t(y) * 2 * w + 2 * (x & ~1);
      const double du = photo.yuyv[i + 1] - mu, dv = photo.yuyv[i + 3] - mv;
      if (4 * dv * dv + 2 * du * du <= 191) neck.push_back(photo.yuyv[size_t(y) * 2 * w + 2 * x]);
    }
  const int neck_lit = neck.size() >= 30 ? QswQuantile(neck, 0.9) : -1;
  auto skin_median = [&](const std::vector<uint8_t> &v) {
    std::vector<int> l;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (retouch_test::InSkin(face, x + 0.5, y + 0.5)) l.push_back(v[size_t(y) * 2 * w + 2 * x]);
    return QswQuantile(l, 0.5);
  };
  const int median_before = skin_median(photo.yuyv);
  std::printf("%s: skin median luma %d, neck's lit skin %d (%zu pixels)\n", GetParam(), median_before, neck_lit, neck.size());
  double previous = -1;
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
    const int median = skin_median(px);
    std::printf("%s level %d: mean skin luma %.2f, median %d\n", GetParam(), level, mean, median);
    if (level == 0) EXPECT_EQ(px, photo.yuyv);
    EXPECT_GE(mean, previous);
    EXPECT_LE(median, std::max(median_before, neck_lit));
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
