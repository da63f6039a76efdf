// Skin whitening: the gain and the brightening curve against their formulas, the tile weights
// against a slow transcription, the argument checks, and the portrait at rising levels.
#include "qsw_whiten.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A skin-coloured ellipse on a darker ground, packed YUYV.
std::vector<uint8_t> QswEllipseFace(int W, int H, int cx, int cy, int rx, int ry, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(2 * W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const long long dx = x - cx, dy = y - cy, a = rx, b = ry;
      const bool in = dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
      uint8_t *q = &px[size_t(y) * 2 * W + 2 * x];
      q[0] = uint8_t(in ? 120 + rng() % 40 : 60 + rng() % 20);
      q[1] = uint8_t(x % 2 == 0 ? (in ? 110 : 190) : (in ? 150 : 90));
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

class QswPortrait : public testing::TestWithParam<const char *> {};

// Bright skin gets a small gain (16 when a 25th of the skin is above 199): at level 30 that
// strength stays under the curve's threshold, so the mean may stay; it never falls, and it rises
// by level 100.
TEST_P(QswPortrait, BrightensTheSkinWithTheLevel) {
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
