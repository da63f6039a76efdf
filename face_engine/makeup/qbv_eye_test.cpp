// Eye masks, the lid skin fix, the multi-mask mix, blush, eye line and eye lashes on synthetic
// images: the routines against slow transcriptions of their steps written here, their error
// codes, and the geometry of the placed models.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qbv_curve.h"
#include "qbv_deform.h"
#include "qbv_eye.h"
#include "qbv_paint.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

namespace {

// A planar image of the test's own, any interior format the kit creates.
struct Img {
  QBVImage img{};
  MMemMgrHandle pool;
  Img(MMemMgrHandle p, uint32_t format, int w, int h, uint32_t seed) : pool(p) {
    EXPECT_EQ(qbvImgCreate(p, &img, format, w, h), 0);
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i)
      if (img.plane[i]) {
        const int rows = (format == QBV_IMG_YUV420PLANAR && i > 0) ? (h + 1) / 2 : h;
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < img.pitch[i]; ++x) img.plane[i][y * img.pitch[i] + x] = uint8_t(40 + rng() % 200);
      }
  }
  ~Img() { qbvImgRelease(pool, &img); }
  std::vector<uint8_t> Bytes(int plane) const {
    int rows = img.height;
    if (img.format == QBV_IMG_YUV420PLANAR && plane > 0) rows = (img.height + 1) / 2;
    return std::vector<uint8_t>(img.plane[plane], img.plane[plane] + img.pitch[plane] * rows);
  }
};

// ---------------------------------------------------------------------------------------------
// Multi-mask mix.

TEST(QbvMix, EveryPixelFollowsTheProductOfItsPlaneFactors) {
  TestPool pool;
  std::mt19937 rng(7);
  const uint32_t formats[4] = {QBV_IMG_GRAY, QBV_IMG_PLANES2, QBV_IMG_PLANES3, QBV_IMG_PLANES4};
  for (int C = 1; C <= 4; ++C) {
    SCOPED_TRACE(C);
    Img mask(pool, formats[C - 1], 13, 7, 10 + C);
    // Corners of the value range on the first row: all zero, all 255.
    for (int p = 0; p < C; ++p) mask.img.plane[p][0] = 0, mask.img.plane[p][1] = 255;
    uint32_t colors[4];
    for (auto &c : colors) c = rng() & 0xFFFFFF;
    Img dst(pool, QBV_IMG_BGR, 13, 7, 99);
    ASSERT_EQ(qbvMixBGRbyMultiMask(&mask.img, colors, &dst.img), 0);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x)
        for (int k = 0; k < 3; ++k) {
          double product = 1;
          for (int p = 0; p < C; ++p) {
            const unsigned m = mask.img.plane[p][y * mask.img.pitch[p] + x];
            const unsigned c = (colors[p] >> (8 * k)) & 255;
            product *= (c * m + (256 - m) * 255 + 128) / 256;  // integer factor
          }
          const double shift = 1 << (8 * (C - 1));
          const unsigned want = std::min<unsigned>(unsigned((product + shift / 2) / shift) + (C - 1), 255);
          ASSERT_EQ(dst.img.plane[0][y * dst.img.pitch[0] + 3 * x + (2 - k)], want) << x << "," << y << " k" << k;
        }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dst.img.plane[0][k], 255);  // every plane 0: white
  }
}

TEST(QbvMix, BlackPlanesGiveOneAndOtherFormatsAreRefused) {
  TestPool pool;
  for (uint32_t format : {QBV_IMG_GRAY, QBV_IMG_PLANES2}) {
    Img mask(pool, format, 4, 2, 1);
    for (int p = 0; p < 2; ++p)
      if (mask.img.plane[p]) std::memset(mask.img.plane[p], 255, mask.img.pitch[p] * 2);
    const uint32_t black[2] = {0, 0};
    Img dst(pool, QBV_IMG_BGR, 4, 2, 2);
    ASSERT_EQ(qbvMixBGRbyMultiMask(&mask.img, black, &dst.img), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dst.img.plane[0][i], 1);
  }
  Img bgr(pool, QBV_IMG_BGR, 4, 2, 3), dst(pool, QBV_IMG_BGR, 4, 2, 4);
  const auto before = dst.Bytes(0);
  const uint32_t c[4] = {};
  EXPECT_EQ(qbvMixBGRbyMultiMask(&bgr.img, c, &dst.img), QBV_ERR_FORMAT);
  EXPECT_EQ(dst.Bytes(0), before);
}

// ---------------------------------------------------------------------------------------------
// Lid skin fix.

// The fix transcribed for a straight lid whose band is the rectangle [bx0, bx1] x [by0, by1]
// (inclusive) and b with a power-of-two block 2b, on a luma plane of width w and height h.
std::vector<uint8_t> ReferenceFix(std::vector<uint8_t> Y, int pitch, int w, int h, int bx0, int by0, int bx1, int by1,
                                  int b) {
  const int left = std::max(bx0 - b, 0), top = std::max(by0 - b, 0);
  const int right = std::min(w, bx1 + b), bottom = std::min(h, by1 + b);
  const int W = right - left, H = bottom - top, n = 2 * b;
  auto band = [&](int x, int y) {  // work coordinates; zero outside the work area
    const int X = x + left, Y2 = y + top;
    return x >= 0 && y >= 0 && x < W && y < H && X >= bx0 && X <= bx1 && Y2 >= by0 && Y2 <= by1 ? 255 : 0;
  };
  std::vector<int> m(W * H), R(W * H, 0), out(W * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int sum = 0;
      for (int v = y - b; v < y - b + n; ++v)
        for (int u = x - b; u < x - b + n; ++u) sum += band(u, v);
      m[y * W + x] = sum / (n * n);
    }
  auto luma = [&](int x, int y) { return int(Y[(y + top) * pitch + x + left]); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!m[y * W + x]) continue;
      int v = 255;
      for (int j = std::max(x - b, 0); j <= std::min(x + b, W - 1); ++j)
        if (m[y * W + j]) v = std::min(v, luma(j, y));
      R[y * W + x] = v;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int wt = m[y * W + x];
      if (!wt) continue;
      int v = 255;
      for (int k = std::max(y - b, 0); k <= std::min(y + b, H - 1); ++k)
        if (R[k * W + x]) v = std::min(v, R[k * W + x]);
      out[y * W + x] = v < 255 ? (v * wt + luma(x, y) * (256 - wt)) / 256 : 0;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (out[y * W + x]) Y[(y + top) * pitch + x + left] = uint8_t(out[y * W + x]);
  return Y;
}

struct LidCase {
  const char *name;
  QBVPoint first;
  QBVPoint step;
  int count;
  int b;
};

TEST(QbvLidFix, StraightLidsMatchTheTranscription) {
  const LidCase cases[] = {
      {"flat, 32 px", {10, 30}, {8, 0}, 5, 1},   {"flat, 63 px", {10, 30}, {9, 0}, 8, 1},
      {"flat, 64 px", {10, 30}, {8, 0}, 9, 2},
      {"steep, 40 px", {50, 8}, {0, 4}, 11, 1},  {"steep, 64 px", {40, 4}, {0, 8}, 9, 2},
  };
  TestPool pool, images;
  for (const LidCase &c : cases) {
    SCOPED_TRACE(c.name);
    Img im(images, QBV_IMG_YUV420PLANAR, 100, 80, 5);
    std::vector<QBVPoint> pts;
    for (int i = 0; i < c.count; ++i) pts.push_back({c.first.x + i * c.step.x, c.first.y + i * c.step.y});
    const QBVPoint last = pts.back();
    const bool steep = c.step.y != 0;
    const int bx0 = steep ? c.first.x - c.b : c.first.x, bx1 = steep ? c.first.x + c.b : last.x;
    const int by0 = steep ? c.first.y : c.first.y - c.b, by1 = steep ? last.y : c.first.y + c.b;
    const auto want = ReferenceFix(im.Bytes(0), im.img.pitch[0], 100, 80, bx0, by0, bx1, by1, c.b);
    const auto u = im.Bytes(1), v = im.Bytes(2);
    ASSERT_EQ(qbvFixEyeLineSkin(pool, &im.img, pts.data(), c.count), 0);
    EXPECT_EQ(im.Bytes(0), want);
    EXPECT_NE(want, Img(images, QBV_IMG_YUV420PLANAR, 100, 80, 5).Bytes(0));  // the fix did something
    EXPECT_EQ(im.Bytes(1), u);
    EXPECT_EQ(im.Bytes(2), v);
    EXPECT_TRUE(pool.Empty());
  }
}

TEST(QbvLidFix, ShortLidsAndBandsOutsideTheImageChangeNothing) {
  TestPool pool;
  struct Case {
    QBVPoint a, b;
    int32_t result;
  } cases[] = {
      {{10, 30}, {41, 30}, 0},              // 31 px: too short
      {{10, 0}, {60, 0}, QBV_ERR_POINTS},   // the band's upper edge is row -1
      {{10, 79}, {60, 79}, QBV_ERR_POINTS}, // its lower edge is below the image
      {{0, 10}, {0, 60}, QBV_ERR_POINTS},   // a steep lid on the left edge
  };
  TestPool images;
  for (const Case &c : cases) {
    Img im(images, QBV_IMG_YUV420PLANAR, 100, 80, 6);
    const auto before = im.Bytes(0);
    const QBVPoint pts[3] = {c.a, {(c.a.x + c.b.x) / 2, (c.a.y + c.b.y) / 2}, c.b};
    EXPECT_EQ(qbvFixEyeLineSkin(pool, &im.img, pts, 3), c.result);
    EXPECT_EQ(im.Bytes(0), before);
    EXPECT_TRUE(pool.Empty());
  }
}

// The same lid on other layouts changes the same luma values and no other byte; BGR uses blue
// as its luma, RGB16 reads as black and stays as it is.
TEST(QbvLidFix, OnlyTheLumaSampleOfEachLayoutChanges) {
  TestPool pool, images;
  std::vector<QBVPoint> pts;
  for (int i = 0; i < 9; ++i) pts.push_back({11 + 8 * i, 30});  // 64 px from an odd column
  Img planar(images, QBV_IMG_YUV420PLANAR, 100, 80, 8);
  const int bx0 = 11, bx1 = 75, by0 = 28, by1 = 32;
  const auto luma_before = planar.Bytes(0);
  const auto want = ReferenceFix(luma_before, planar.img.pitch[0], 100, 80, bx0, by0, bx1, by1, 2);
  struct Layout {
    uint32_t format;
    int luma_of_even, luma_of_odd, bytes_per_pair;  // byte offsets of each pixel's luma in its pair
  } layouts[] = {{QBV_IMG_YUYV, 0, 2, 4}, {QBV_IMG_Y1VY0U, 2, 0, 4}, {QBV_IMG_BGR, 0, 3, 6}};
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.format);
    Img im(images, l.format, 100, 80, 9);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x)
        im.img.plane[0][y * im.img.pitch[0] + (x / 2) * l.bytes_per_pair + (x % 2 ? l.luma_of_odd : l.luma_of_even)] =
            luma_before[y * planar.img.pitch[0] + x];
    auto expect = im.Bytes(0);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x)
        expect[y * im.img.pitch[0] + (x / 2) * l.bytes_per_pair + (x % 2 ? l.luma_of_odd : l.luma_of_even)] =
            want[y * planar.img.pitch[0] + x];
    ASSERT_EQ(qbvFixEyeLineSkin(pool, &im.img, pts.data(), 9), 0);
    EXPECT_EQ(im.Bytes(0), expect);
  }
  Img rgb16(images, QBV_IMG_RGB16, 100, 80, 10);
  const auto before = rgb16.Bytes(0);
  EXPECT_EQ(qbvFixEyeLineSkin(pool, &rgb16.img, pts.data(), 9), 0);
  EXPECT_EQ(rgb16.Bytes(0), before);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// Eye masks.

struct Model {
  std::vector<uint8_t> px;
  std::vector<QBVPoint> pts;
  QBVModel m{};
  Model(uint32_t format, int w, int h, std::vector<QBVPoint> points, int bpp = 1) : pts(std::move(points)) {
    const int pitch = (w * bpp + 3) & ~3;
    px.assign(pitch * h, 255);
    m.image = QBVImage{format, w, h, {px.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
    m.points = pts.data();
    m.pointCount = int32_t(pts.size());
  }
  uint8_t &at(int x, int y) { return px[y * m.image.pitch[0] + x]; }
};

// An eye model with distinct values everywhere: warps and mirrors show.
Model EyeModel() {
  Model e(QBV_IMG_GRAY, 40, 24, {{2, 12}, {20, 1}, {37, 12}, {20, 22}});
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) e.at(x, y) = uint8_t(60 + 4 * x + y);
  return e;
}

// The mask transcribed: both warps through the kit, the merge by the corner line, the smoothing.
std::vector<uint8_t> ReferenceEyeMask(MMemMgrHandle pool, const QBVPoint *e, Model model, bool second, QBVRect *rect) {
  const int w = model.m.image.width, h = model.m.image.height;
  QBVPoint m[4];
  for (int i = 0; i < 4; ++i) m[i] = model.pts[i];
  if (second) {
    for (int y = 0; y < h; ++y) std::reverse(&model.at(0, y), &model.at(0, y) + w);
    for (auto &p : m) p.x = w - 1 - p.x;
  }
  const QBVPoint um[3] = {second ? m[2] : m[0], m[1], second ? m[0] : m[2]}, ue[3] = {e[0], e[1], e[2]};
  const QBVPoint lm[3] = {m[0], m[3], m[2]};
  const QBVPoint le[3] = {second ? e[2] : e[0], e[3], second ? e[0] : e[2]};
  const QBVRect mr{0, 0, w, h};
  QBVRect a = qbvDeformRectByThreePts(&mr, um, ue), b = qbvDeformRectByThreePts(&mr, lm, le);
  QBVRect r{std::max(std::min(a.left, b.left), 0), std::max(std::min(a.top, b.top), 0), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
  *rect = r;
  QBVAreaMask U{}, L{};
  EXPECT_EQ(qbvAreaMaskCreate(pool, &U, &r), 0);
  EXPECT_EQ(qbvAreaMaskCreate(pool, &L, &r), 0);
  qbvAreaMaskSet(&U, 0);
  qbvAreaMaskSet(&L, 0);
  const QBVAreaMask src{model.px.data(), model.m.image.pitch[0], mr};
  EXPECT_EQ(qbvDeformMaskByThreePts(pool, &src, um, ue, &U, nullptr, 0), 0);
  EXPECT_EQ(qbvDeformMaskByThreePts(pool, &src, lm, le, &L, nullptr, 0), 0);
  const long topUp = (long(e[1].y - e[0].y) * (e[2].x - e[0].x) <= long(e[1].x - e[0].x) * (e[2].y - e[0].y));
  const long bottomDown = (long(e[3].y - e[0].y) * (e[2].x - e[0].x) >= long(e[3].x - e[0].x) * (e[2].y - e[0].y));
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      uint8_t &u = U.data[(y - r.top) * U.pitch + x - r.left];
      const int l = L.data[(y - r.top) * L.pitch + x - r.left];
      const long lhs = long(y - e[2].y) * (e[0].x - e[2].x), rhs = long(x - e[2].x) * (e[0].y - e[2].y);
      const bool below = lhs < rhs, on = lhs == rhs;
      int v = u;
      if (topUp && bottomDown) v = below ? l : u;
      else if (topUp) v = below ? 0 : (u && l ? 255 - l : u);
      else if (bottomDown) v = !(below || on) ? 0 : (u == 0 ? l : (l ? 255 - u : 0));
      else v = 0;
      u = uint8_t(v);
    }
  const int d = int(std::sqrt(double((e[0].x - e[1].x) * (e[0].x - e[1].x) + (e[0].y - e[1].y) * (e[0].y - e[1].y))));
  const int block = d < 256 ? d / 16 : 16;
  EXPECT_EQ(qbvSmoothBlock(pool, U.data, U.pitch, QBV_SAMPLE_U8, U.data, U.pitch, QBV_SAMPLE_U8, r.right - r.left,
                           r.bottom - r.top, block),
            0);
  std::vector<uint8_t> out;
  for (int y = 0; y < r.bottom - r.top; ++y) out.insert(out.end(), U.data + y * U.pitch, U.data + y * U.pitch + r.right - r.left);
  qbvAreaMaskRelease(pool, &U);
  qbvAreaMaskRelease(pool, &L);
  return out;
}

std::vector<uint8_t> Rows(const QBVAreaMask &m) {
  std::vector<uint8_t> out;
  for (int y = 0; y < m.rect.bottom - m.rect.top; ++y)
    out.insert(out.end(), m.data + y * m.pitch, m.data + y * m.pitch + m.rect.right - m.rect.left);
  return out;
}

TEST(QbvEyeMask, BothEyesMatchTheTranscriptionForEveryLidShape) {
  struct Case {
    const char *name;
    QBVPoint e[4];
  } cases[] = {
      {"normal", {{30, 40}, {62, 22}, {96, 42}, {63, 55}}},
      {"wide", {{10, 200}, {290, 120}, {560, 205}, {290, 280}}},  // d >= 256: block 16
      {"bottom above the line", {{30, 40}, {62, 22}, {96, 42}, {63, 30}}},
      {"top below the line", {{30, 40}, {62, 50}, {96, 42}, {63, 60}}},
      {"both inverted", {{30, 40}, {62, 55}, {96, 42}, {63, 25}}},
      {"narrow, no smoothing", {{30, 40}, {40, 35}, {52, 41}, {41, 46}}},
  };
  TestPool pool(16 << 20);
  for (const Case &c : cases)
    for (bool second : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (second ? " second" : " first"));
      Model model = EyeModel();
      QBVRect r;
      const auto want = ReferenceEyeMask(pool, c.e, model, second, &r);
      QBVAreaMask got{};
      const int rc = second ? qbvCreateRightEyeMask(pool, c.e, &got, &model.m) : qbvCreateLeftEyeMask(pool, c.e, &got, &model.m);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(got.rect.left, r.left);
      EXPECT_EQ(got.rect.top, r.top);
      EXPECT_EQ(got.rect.right, r.right);
      EXPECT_EQ(got.rect.bottom, r.bottom);
      EXPECT_EQ(Rows(got), want);
      qbvAreaMaskRelease(pool, &got);
      EXPECT_TRUE(pool.Empty());
    }
}

TEST(QbvEyeMask, LidShapesDecideWhichHalfShows) {
  TestPool pool(16 << 20);
  Model flat(QBV_IMG_GRAY, 40, 24, {{2, 12}, {20, 1}, {37, 12}, {20, 22}});  // all 255
  auto count = [&](const QBVPoint *e, bool above) {
    QBVAreaMask m{};
    EXPECT_EQ(qbvCreateLeftEyeMask(pool, e, &m, &flat.m), 0);
    int n = 0;
    for (int y = m.rect.top; y < m.rect.bottom; ++y)
      for (int x = m.rect.left; x < m.rect.right; ++x)
        if (m.data[(y - m.rect.top) * m.pitch + x - m.rect.left] > 128 && (above ? y < e[0].y - 1 : y > e[0].y + 1)) ++n;
    qbvAreaMaskRelease(pool, &m);
    return n;
  };
  const QBVPoint normal[4] = {{30, 40}, {62, 22}, {96, 40}, {63, 55}};
  const QBVPoint top_below[4] = {{30, 40}, {62, 50}, {96, 40}, {63, 60}};
  const QBVPoint inverted[4] = {{30, 40}, {62, 55}, {96, 40}, {63, 25}};
  EXPECT_GT(count(normal, true), 100);
  EXPECT_GT(count(normal, false), 100);
  EXPECT_EQ(count(top_below, true), 0);  // only on and below the corner line
  EXPECT_GT(count(top_below, false), 50);
  EXPECT_EQ(count(inverted, true) + count(inverted, false), 0);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvEyeMask, UnusableModelsAreRefused) {
  TestPool pool;
  const QBVPoint e[4] = {{30, 40}, {62, 22}, {96, 42}, {63, 55}};
  Model five(QBV_IMG_GRAY, 40, 24, {{2, 12}, {20, 1}, {37, 12}, {20, 22}, {5, 5}});
  Model bgr(QBV_IMG_BGR, 40, 24, {{2, 12}, {20, 1}, {37, 12}, {20, 22}}, 3);
  QBVModel empty{};
  QBVAreaMask m{};
  EXPECT_EQ(qbvCreateLeftEyeMask(pool, e, &m, &empty), QBV_ERR_NO_EYE_MODEL);
  EXPECT_EQ(qbvCreateRightEyeMask(pool, e, &m, nullptr), QBV_ERR_NO_EYE_MODEL);
  EXPECT_EQ(qbvCreateLeftEyeMask(pool, e, &m, &five.m), QBV_ERR_POINTS);
  EXPECT_EQ(qbvCreateRightEyeMask(pool, e, &m, &bgr.m), QBV_ERR_MODEL_NOT_GRAY);
  EXPECT_EQ(m.data, nullptr);
  // Points on one line give no map.
  const QBVPoint line[4] = {{30, 40}, {60, 40}, {90, 40}, {60, 40}};
  // Points on one line give empty rectangles: success with an empty mask.
  Model ok = EyeModel();
  EXPECT_EQ(qbvCreateLeftEyeMask(pool, line, &m, &ok.m), 0);
  EXPECT_EQ(m.data, nullptr);
  QBVPoint out[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  EXPECT_EQ(qbvGetStandEye4Pts(out, &empty), 0);
  EXPECT_EQ(out[3].y, 8);
  EXPECT_EQ(qbvGetStandEye4Pts(out, &ok.m), 0);
  EXPECT_EQ(out[1].x, 20);
  EXPECT_EQ(out[3].y, 22);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvEyeMask, ContourMaskWidensByTheEyeSize) {
  TestPool pool;
  struct Case {
    int width, grow, block;
  } cases[] = {{60, 2, 4}, {300, 8, 16}, {100, 3, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    const QBVPoint four[4] = {{20, 60}, {20 + c.width / 2, 40}, {20 + c.width, 60}, {20 + c.width / 2, 80}};
    QBVCurve contour{};
    int32_t upper = 0;
    ASSERT_EQ(qbvCreateEyeCurve(pool, four, 4, &contour, &upper), 0);
    QBVAreaMask m{};
    ASSERT_EQ(qbvCreateEyeMask(pool, &contour, upper, &m), 0);
    int minx = 1 << 20, maxx = -1, miny = 1 << 20, maxy = -1;
    for (int i = 0; i < contour.count; ++i) {
      minx = std::min(minx, contour.points[i].x), maxx = std::max(maxx, contour.points[i].x);
      miny = std::min(miny, contour.points[i].y), maxy = std::max(maxy, contour.points[i].y);
    }
    EXPECT_EQ(m.rect.left, minx - c.grow);
    EXPECT_EQ(m.rect.top, miny - c.grow);
    EXPECT_EQ(m.rect.right, maxx + c.grow + 1);
    EXPECT_EQ(m.rect.bottom, maxy + c.grow + 1);
    // Outside pixels were set to 1 and the inside to 255 before the smoothing.
    EXPECT_LE(m.data[0], 1);
    EXPECT_GE(m.data[(60 - m.rect.top) * m.pitch + (20 + c.width / 2 - m.rect.left)], 254);
    qbvAreaMaskRelease(pool, &m);
    qbvReleaseCurve(pool, &contour);
  }
  QBVCurve empty{};
  QBVAreaMask m{};
  EXPECT_EQ(qbvCreateEyeMask(pool, &empty, 0, &m), -1);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// A synthetic face on a 320 x 240 image, symmetric about x = 159.5.

std::vector<QBVPoint> SymmetricFace() {
  std::vector<QBVPoint> p(95, QBVPoint{159, 120});
  auto pair = [&](int a, int b, int x, int y) { p[a] = {x, y}, p[b] = {319 - x, y}; };
  for (int i = 0; i < 9; ++i) pair(i, 18 - i, 60 + 10 * i, 90 + 14 * i);
  p[9] = {159, 215};
  for (int i = 0; i < 6; ++i) pair(19 + i, 34 - i, 70 + 14 * i, 70 - (i == 0 || i == 5 ? 0 : 6));
  for (int i = 0; i < 4; ++i) pair(25 + i, 35 + 3 - i, 140 - 14 * i - 7, 74);
  // Eyes: 39 outer, 42 top, 45 inner, 48 bottom; the second eye mirrors them.
  const QBVPoint eye[12] = {{80, 100}, {88, 94}, {96, 91}, {106, 90}, {116, 91}, {124, 94}, {132, 100},
                            {124, 105}, {116, 108}, {106, 109}, {96, 108}, {88, 105}};
  for (int k = 0; k < 7; ++k) pair(39 + k, 57 - k, eye[k].x, eye[k].y);
  for (int k = 0; k < 5; ++k) pair(46 + k, 62 - k, eye[7 + k].x, eye[7 + k].y);
  pair(75, 81, 120, 170);
  pair(76, 80, 130, 164), pair(77, 79, 145, 160), p[78] = {159, 162};
  pair(82, 86, 145, 184), pair(83, 85, 130, 180), p[84] = {159, 188};
  pair(87, 91, 126, 171), pair(88, 90, 142, 168), p[89] = {159, 169};
  pair(92, 94, 142, 176), p[93] = {159, 177};
  return p;
}

struct EyeCaseFace {
  TestPool pool{16 << 20};
  QBVHandle *h = nullptr;
  std::vector<uint8_t> yuyv = std::vector<uint8_t>(640 * 240);
  QBVImage api{QBV_FMT_YUYV, 320, 240, {nullptr, nullptr, nullptr, nullptr}, {640, 0, 0, 0}};
  EyeCaseFace() {
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        yuyv[y * 640 + 2 * x] = uint8_t(150 + (y % 7));
        yuyv[y * 640 + 2 * x + 1] = uint8_t(x % 2 ? 140 : 118);
      }
    api.plane[0] = yuyv.data();
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    const auto p = SymmetricFace();
    EXPECT_EQ(QBV_SetInputFaceOutline(h, p.data(), 95), 0);
  }
  ~EyeCaseFace() {
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
  uint8_t Y(int x, int y) const { return yuyv[y * 640 + 2 * x]; }
  // The YUYV image is left-right symmetric: luma mirrored and each pair's U/V unchanged.
  int MirrorError() const {
    int worst = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        worst = std::max(worst, std::abs(Y(x, y) - Y(319 - x, y)));
        const int pair = (x / 2) * 4, mirror_pair = ((319 - x) / 2) * 4;
        for (int k : {1, 3})
          worst = std::max(worst, std::abs(yuyv[y * 640 + pair + k] - yuyv[y * 640 + mirror_pair + k]));
      }
    return worst;
  }
};

TEST(QbvEyeMask, HandleCachesThePairAndDropsItForNewPointsOrANewModel) {
  EyeCaseFace f;
  EXPECT_EQ(QBV_GetEyeMask(f.h, nullptr, nullptr), QBV_ERR_NO_EYE_MODEL);
  // A model data block with one eye model entry, written here.
  auto block = [](int shift) {
    std::vector<uint32_t> b = {14, 4, 2, 12, 20, 1, 37, 12, 20, 22, 0, 40, 24, 0x11, 40};
    std::vector<uint8_t> px(40 * 24);
    // Zero on the border, as eye pictures are: the warp reads no pixel pair across an edge.
    for (int i = 0; i < 40 * 24; ++i)
      px[i] = i % 40 == 0 || i % 40 == 39 || i < 40 || i >= 23 * 40 ? 0 : uint8_t(200 + (i + shift) % 50);
    const size_t at = b.size();
    b.resize(at + px.size() / 4);
    std::memcpy(b.data() + at, px.data(), px.size());
    return b;
  };
  auto one = block(0), two = block(7);
  ASSERT_EQ(QBV_SetModelData(f.h, one.data(), int32_t(one.size() * 4)), 0);
  QBVAreaMask a{}, b{};
  ASSERT_EQ(QBV_GetEyeMask(f.h, &a, &b), 0);
  ASSERT_NE(a.data, nullptr);
  ASSERT_NE(b.data, nullptr);
  QBVAreaMask a2{}, b2{};
  ASSERT_EQ(QBV_GetEyeMask(f.h, &a2, &b2), 0);
  EXPECT_EQ(a2.data, a.data);  // cached
  // The same block again keeps the masks; another eye model drops them.
  ASSERT_EQ(QBV_SetModelData(f.h, one.data(), int32_t(one.size() * 4)), 0);
  EXPECT_EQ(f.h->eyeMask[0].data, a.data);
  ASSERT_EQ(QBV_SetModelData(f.h, two.data(), int32_t(two.size() * 4)), 0);
  EXPECT_EQ(f.h->eyeMask[0].data, nullptr);
  EXPECT_EQ(f.h->eyeMask[1].data, nullptr);
  ASSERT_EQ(QBV_GetEyeMask(f.h, &a, nullptr), 0);
  EXPECT_NE(f.h->eyeMask[1].data, nullptr);  // both are built whatever is asked
  // Moving the second eye's top point drops only that eye's mask.
  auto p = SymmetricFace();
  p[54].y -= 2;
  const uint8_t *first = f.h->eyeMask[0].data;
  ASSERT_EQ(QBV_SetInputFaceOutline(f.h, p.data(), 95), 0);
  EXPECT_EQ(f.h->eyeMask[0].data, first);
  EXPECT_EQ(f.h->eyeMask[1].data, nullptr);
  EXPECT_EQ(QBV_GetEyeMask(nullptr, nullptr, nullptr), QBV_ERR_PARAM);
  // The symmetric face's masks mirror each other (the second eye's model is mirrored).
  ASSERT_EQ(QBV_SetInputFaceOutline(f.h, SymmetricFace().data(), 95), 0);
  ASSERT_EQ(QBV_GetEyeMask(f.h, &a, &b), 0);
  EXPECT_NEAR(a.rect.left, 320 - b.rect.right, 1);
  EXPECT_NEAR(a.rect.right, 320 - b.rect.left, 1);
  auto at = [](const QBVAreaMask &m, int x, int y) {
    if (x < m.rect.left || x >= m.rect.right || y < m.rect.top || y >= m.rect.bottom) return 0;
    return int(m.data[(y - m.rect.top) * m.pitch + x - m.rect.left]);
  };
  int worst = 0;
  for (int y = a.rect.top; y < a.rect.bottom; ++y)
    for (int x = a.rect.left; x < a.rect.right; ++x) worst = std::max(worst, std::abs(at(a, x, y) - at(b, 319 - x, y)));
  EXPECT_LE(worst, 2);
}

// ---------------------------------------------------------------------------------------------
// Shared helpers of the placed models.

TEST(QbvEyeHelpers, LevelCurvesAndTheEyeCut) {
  const int blush[][2] = {{-5, 0}, {0, 0}, {10, 12}, {25, 32}, {50, 64}, {51, 67}, {60, 102}, {75, 160}, {90, 217}, {100, 256}, {300, 256}};
  for (const auto &c : blush) EXPECT_EQ(qbvBlushLevel(c[0]), c[1]) << c[0];
  const int flat[][2] = {{-1, 0}, {50, 128}, {99, 253}, {100, 256}, {101, 256}};
  for (const auto &c : flat) EXPECT_EQ(qbvLevel256(c[0]), c[1]) << c[0];

  uint8_t m[3 * 4] = {10, 200, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  uint8_t e[2 * 2] = {20, 150, 255, 5};
  QBVAreaMask mask{m, 4, {10, 10, 13, 13}}, eye{e, 2, {11, 11, 13, 13}};
  qbvCutEyeFromMask(&mask, &eye);
  const uint8_t want[12] = {10, 200, 30, 40, 50, 40, 0, 80, 90, 0, 105, 120};
  EXPECT_TRUE(std::equal(m, m + 12, want));
}

TEST(QbvEyeHelpers, MirroringAModelMaskPutsEachColumnAtItsMirrorImage) {
  TestPool pool;
  QBVMask work{};
  ASSERT_EQ(qbvMaskCreate(pool, &work, 10, 3), 0);
  qbvMaskSet(&work, 255);
  work.data[1 * work.pitch + 2] = 40;  // model column 2
  work.data[2 * work.pitch + 4] = 90;  // model column 4
  QBVAreaMask crop = qbvCropModelMask(&work, 255);
  // Columns 2..4 and rows 1..2 hold the content; one ground pixel around it, cut by the picture.
  EXPECT_EQ(crop.rect.left, 1);
  EXPECT_EQ(crop.rect.right, 6);
  EXPECT_EQ(crop.rect.top, 0);
  EXPECT_EQ(crop.rect.bottom, 3);
  EXPECT_EQ(crop.data[crop.pitch + 1], 40);
  qbvMirrorModelMask(&crop, 10);
  EXPECT_EQ(crop.rect.left, 4);  // columns 7 and 5 of the mirrored model
  EXPECT_EQ(crop.rect.right, 9);
  EXPECT_EQ(crop.data[crop.pitch + 7 - crop.rect.left], 40);
  EXPECT_EQ(crop.data[2 * crop.pitch + 5 - crop.rect.left], 90);
  qbvMaskSet(&work, 255);
  EXPECT_GE(qbvCropModelMask(&work, 255).rect.left, qbvCropModelMask(&work, 255).rect.right);
  qbvMaskRelease(pool, &work);
}

// ---------------------------------------------------------------------------------------------
// Blush.

TEST(QbvBlush, NothingToDoMissingModelsAndCounts) {
  EyeCaseFace f;
  const auto before = f.yuyv;
  ASSERT_EQ(QBV_SetBlushIntensity(f.h, 0), 0);
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), 0);  // every level 0: nothing, even without a model
  ASSERT_EQ(QBV_SetBlushIntensity(f.h, 50), 0);
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), QBV_ERR_NO_EYE_MODEL);  // the eye masks come first
  f.h->eyePtsValid = 0;
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(f.yuyv, before);
  EXPECT_EQ(QBV_Blush(f.h, nullptr, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_Blush(nullptr, &f.api, 0, 0), QBV_ERR_PARAM);

  std::vector<uint8_t> planes(3 * 40 * 40, 0);
  std::vector<QBVPoint> pts = {{0, 10}, {30, 0}, {38, 38}};
  QBVModel three{{QBV_FMT_PLANES3, 40, 40, {planes.data(), planes.data() + 1600, planes.data() + 3200, nullptr}, {40, 40, 40, 0}},
                 pts.data(), 3};
  ASSERT_EQ(QBV_SetBlushModel(f.h, &three), 0);
  EXPECT_EQ(f.h->blushModel.image.format, QBV_IMG_PLANES3);
  const int32_t levels[4] = {50, 0, 80, 0};
  ASSERT_EQ(QBV_SetBlushMultiIntensity(f.h, levels, 2), 0);
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), QBV_ERR_MODEL_COUNT);
  // Counts outside 1..4 are refused and change nothing.
  const uint32_t colors[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(QBV_SetBlushMultiColor(f.h, colors, 5), QBV_ERR_MODEL_COUNT);
  EXPECT_EQ(QBV_SetBlushMultiColor(f.h, colors, 0), QBV_ERR_MODEL_COUNT);
  EXPECT_EQ(QBV_SetBlushMultiIntensity(f.h, levels, 5), QBV_ERR_MODEL_COUNT);
  EXPECT_EQ(f.h->blushCount, 2);
  EXPECT_EQ(f.h->blushColor[0], 0x6D80E1u);
  ASSERT_EQ(QBV_SetBlushMultiColor(f.h, colors, 3), 0);
  EXPECT_EQ(f.h->blushCount, 3);
  // The single setter writes all four levels and keeps the count.
  ASSERT_EQ(QBV_SetBlushIntensity(f.h, 33), 0);
  EXPECT_EQ(f.h->blushIntensity[3], 33);
  EXPECT_EQ(f.h->blushCount, 3);
  EXPECT_EQ(QBV_SetBlushMultiColor(nullptr, colors, 1), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetBlushModel(f.h, nullptr), QBV_ERR_PARAM);
  // Wrong key-point counts: painting says -1202, the area getter -1505.
  three.pointCount = 2;
  ASSERT_EQ(QBV_SetBlushModel(f.h, &three), 0);
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), QBV_ERR_POINTS);
  QBVRect r1, r2;
  EXPECT_EQ(QBV_GetBlushArea(f.h, &r1, &r2), QBV_ERR_MODEL_POINTS);
}

// Plane c of a multi-plane model paints as the Gray model of that plane alone would, in plane
// order, and a layer at level 0 paints nothing.
TEST(QbvBlush, LayersPaintInOrderLikeSingleGrayModels) {
  // Soft spots, as blush pictures are: the placement's bilinear edge reads stay near zero.
  std::vector<uint8_t> planes(3 * 40 * 40, 0);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const double dx = (x - 16 - 3 * p) / 7.0, dy = (y - 20) / 9.0;
        planes[p * 1600 + y * 40 + x] = uint8_t(std::lround((120 + 40 * p) * std::exp(-dx * dx - dy * dy)));
      }
  std::vector<QBVPoint> pts = {{0, 20}, {30, 0}, {38, 38}};
  const uint32_t colors[3] = {0x2040E0, 0x00FF00, 0xE02040};
  const int32_t levels[3] = {50, 0, 80};
  EyeCaseFace layered;
  QBVModel three{{QBV_FMT_PLANES3, 40, 40, {planes.data(), planes.data() + 1600, planes.data() + 3200, nullptr}, {40, 40, 40, 0}},
                 pts.data(), 3};
  ASSERT_EQ(QBV_SetBlushModel(layered.h, &three), 0);
  ASSERT_EQ(QBV_SetBlushMultiIntensity(layered.h, levels, 3), 0);
  ASSERT_EQ(QBV_SetBlushMultiColor(layered.h, colors, 3), 0);
  const auto before = layered.yuyv;
  // No eye model: the eye masks are asked for and fail.
  EXPECT_EQ(QBV_Blush(layered.h, &layered.api, 0, 0), QBV_ERR_NO_EYE_MODEL);
  EXPECT_EQ(layered.yuyv, before);
  // Without eye points the cheeks are painted without an eye cut.
  layered.h->eyePtsValid = 0;
  ASSERT_EQ(QBV_Blush(layered.h, &layered.api, 0, 0), 0);
  EXPECT_NE(layered.yuyv, before);
  EXPECT_LE(layered.MirrorError(), 1);

  EyeCaseFace single;
  single.h->eyePtsValid = 0;
  for (int p : {0, 2}) {
    QBVModel gray{{QBV_FMT_GRAY, 40, 40, {planes.data() + p * 1600, nullptr, nullptr, nullptr}, {40, 0, 0, 0}}, pts.data(), 3};
    ASSERT_EQ(QBV_SetBlushModel(single.h, &gray), 0);
    ASSERT_EQ(QBV_SetBlushMultiIntensity(single.h, &levels[p], 1), 0);
    ASSERT_EQ(QBV_SetBlushMultiColor(single.h, &colors[p], 1), 0);
    ASSERT_EQ(QBV_Blush(single.h, &single.api, 0, 0), 0);
  }
  EXPECT_EQ(layered.yuyv, single.yuyv);
}

TEST(QbvBlush, AreaFollowsTheCheekPoints) {
  EyeCaseFace f;
  std::vector<uint8_t> px(30 * 20, 255);
  std::vector<QBVPoint> pts = {{0, 10}, {20, 0}, {29, 19}};
  QBVModel m{{QBV_FMT_GRAY, 30, 20, {px.data(), nullptr, nullptr, nullptr}, {32, 0, 0, 0}}, pts.data(), 3};
  ASSERT_EQ(QBV_SetBlushModel(f.h, &m), 0);
  QBVRect a, b;
  ASSERT_EQ(QBV_GetBlushArea(f.h, &a, &b), 0);
  const QBVRect r{0, 0, 30, 20};
  const QBVRect want_a = qbvDeformRectByThreePts(&r, pts.data(), f.h->cheekPts[0]);
  const QBVPoint mirrored[3] = {{29, 10}, {9, 0}, {0, 19}};
  const QBVRect want_b = qbvDeformRectByThreePts(&r, mirrored, f.h->cheekPts[1]);
  EXPECT_EQ(a.left, want_a.left);
  EXPECT_EQ(a.bottom, want_a.bottom);
  EXPECT_EQ(b.right, want_b.right);
  EXPECT_EQ(b.top, want_b.top);
  // The symmetric face's two areas mirror each other.
  EXPECT_NEAR(a.left, 320 - b.right, 1);
  EXPECT_NEAR(a.right, 320 - b.left, 1);
  EXPECT_EQ(QBV_GetBlushArea(f.h, &a, nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_GetBlushArea(f.h, nullptr, &b), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_GetBlushArea(nullptr, &a, &b), QBV_ERR_PARAM);
}

// Level 1 is the lowest level that paints: a black layer at 1 darkens the cheeks.
TEST(QbvBlush, LevelOnePaints) {
  std::vector<uint8_t> px(40 * 40, 255);
  std::vector<QBVPoint> pts = {{0, 20}, {30, 0}, {38, 38}};
  Face f;
  f.h->eyePtsValid = 0;
  QBVModel gray{{QBV_FMT_GRAY, 40, 40, {px.data(), nullptr, nullptr, nullptr}, {40, 0, 0, 0}}, pts.data(), 3};
  ASSERT_EQ(QBV_SetBlushModel(f.h, &gray), 0);
  const uint32_t black = 0;
  ASSERT_EQ(QBV_SetBlushMultiColor(f.h, &black, 1), 0);
  ASSERT_EQ(QBV_SetBlushIntensity(f.h, 1), 0);
  const auto before = f.yuyv;
  ASSERT_EQ(QBV_Blush(f.h, &f.api, 0, 0), 0);
  EXPECT_NE(f.yuyv, before);
}

// ---------------------------------------------------------------------------------------------
// Eye line and eye lashes.

struct Strokes {
  Model upper{QBV_IMG_GRAY, 64, 32, {{2, 24}, {32, 4}, {61, 22}}};
  Model lower{QBV_IMG_GRAY, 64, 16, {{2, 4}, {32, 12}, {61, 3}}};
  Strokes() {
    for (int y = 2; y < 7; ++y)
      for (int x = 30; x < 35; ++x) upper.at(x, y) = 0;  // a dark spot around the top point
    for (int y = 10; y < 14; ++y)
      for (int x = 30; x < 35; ++x) lower.at(x, y) = 0;
  }
};

// The darkest pixel of the image, and how many pixels changed against `before`.
QBVPoint Darkest(const EyeCaseFace &f, int x0, int x1) {
  QBVPoint best{-1, -1};
  int v = 256;
  for (int y = 0; y < 240; ++y)
    for (int x = x0; x < x1; ++x)
      if (f.Y(x, y) < v) v = f.Y(x, y), best = {x, y};
  return best;
}

TEST(QbvEyeLine, TheModelsTopPointLandsOnEachEyesTopPoint) {
  for (bool lash : {false, true}) {
    SCOPED_TRACE(lash ? "lash" : "liner");
    EyeCaseFace f;
    Strokes s;
    const auto before = f.yuyv;
    if (lash) {
      ASSERT_EQ(QBV_SetUpperEyeLashModel(f.h, &s.upper.m), 0);
      ASSERT_EQ(QBV_SetLashIntensity(f.h, 100), 0);
      ASSERT_EQ(QBV_EyeLash(f.h, &f.api, 0, 0), 0);
    } else {
      ASSERT_EQ(QBV_SetUpperEyeLineModel(f.h, &s.upper.m), 0);
      ASSERT_EQ(QBV_SetEyeLineIntensity(f.h, 100), 0);
      ASSERT_EQ(QBV_EyeLine(f.h, &f.api, 0, 0), 0);
    }
    const QBVPoint a = Darkest(f, 0, 160), b = Darkest(f, 160, 320);
    EXPECT_LE(std::abs(a.x - f.h->eyePts[0][1].x) + std::abs(a.y - f.h->eyePts[0][1].y), 4);
    EXPECT_LE(std::abs(b.x - f.h->eyePts[1][1].x) + std::abs(b.y - f.h->eyePts[1][1].y), 4);
    EXPECT_LT(f.Y(a.x, a.y), 40);  // black at full strength
    EXPECT_LE(f.MirrorError(), 1);
    // Only pixels inside the area getter's rectangles changed (the lower one counts as well).
    ASSERT_EQ(lash ? QBV_SetLowerEyeLashModel(f.h, &s.lower.m) : QBV_SetLowerEyeLineModel(f.h, &s.lower.m), 0);
    QBVRect r[2];
    ASSERT_EQ(lash ? QBV_GetEyeLashArea(f.h, &r[0], &r[1]) : QBV_GetEyeLineArea(f.h, &r[0], &r[1]), 0);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool changed = f.yuyv[y * 640 + 2 * x] != before[y * 640 + 2 * x];
        const bool inside = (x >= r[0].left && x < r[0].right && y >= r[0].top && y < r[0].bottom) ||
                            (x >= r[1].left && x < r[1].right && y >= r[1].top && y < r[1].bottom);
        if (changed) ASSERT_TRUE(inside) << x << "," << y;
      }
  }
}

TEST(QbvEyeLine, LowerStrokesNeedTheirModelAndTheUpperOnesStay) {
  for (bool lash : {false, true}) {
    SCOPED_TRACE(lash ? "lash" : "liner");
    EyeCaseFace f;
    Strokes s;
    const auto before = f.yuyv;
    auto run = [&]() { return lash ? QBV_EyeLash(f.h, &f.api, 0, 0) : QBV_EyeLine(f.h, &f.api, 0, 0); };
    // Level 0: nothing, even without a model; the default level 50 without a model: -1506.
    ASSERT_EQ(lash ? QBV_SetLashIntensity(f.h, 0) : QBV_SetEyeLineIntensity(f.h, 0), 0);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(lash ? QBV_SetLashIntensity(f.h, 50) : QBV_SetEyeLineIntensity(f.h, 50), 0);
    EXPECT_EQ(run(), QBV_ERR_NO_MODEL);
    EXPECT_EQ(f.yuyv, before);
    QBVRect r[2] = {};
    EXPECT_EQ(lash ? QBV_GetEyeLashArea(f.h, &r[0], &r[1]) : QBV_GetEyeLineArea(f.h, &r[0], &r[1]),
              lash ? QBV_ERR_POINTS : QBV_ERR_MODEL_POINTS);
    // A model that is all white paints nothing.
    Model white(QBV_IMG_GRAY, 64, 32, {{2, 24}, {32, 4}, {61, 22}});
    ASSERT_EQ(lash ? QBV_SetUpperEyeLashModel(f.h, &white.m) : QBV_SetUpperEyeLineModel(f.h, &white.m), 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(f.yuyv, before);
    // Lower strokes on without their model: the upper ones are painted, then -1506.
    ASSERT_EQ(lash ? QBV_SetUpperEyeLashModel(f.h, &s.upper.m) : QBV_SetUpperEyeLineModel(f.h, &s.upper.m), 0);
    ASSERT_EQ(lash ? QBV_EnableLowerEyeLash(f.h, 1) : QBV_EnableLowerEyeLine(f.h, 1), 0);
    EXPECT_EQ(run(), QBV_ERR_NO_MODEL);
    EXPECT_NE(f.yuyv, before);
    // The area getter then writes the upper rectangles and answers -1505.
    EXPECT_EQ(lash ? QBV_GetEyeLashArea(f.h, &r[0], &r[1]) : QBV_GetEyeLineArea(f.h, &r[0], &r[1]), QBV_ERR_MODEL_POINTS);
    const QBVRect mr{0, 0, 64, 32};
    const QBVPoint e0[3] = {f.h->eyePts[0][0], f.h->eyePts[0][1], f.h->eyePts[0][2]};
    const QBVRect want = qbvDeformRectByThreePts(&mr, s.upper.pts.data(), e0);
    EXPECT_EQ(r[0].left, want.left);
    EXPECT_EQ(r[0].bottom, want.bottom);
    // Wrong models.
    Model bgr(QBV_IMG_BGR, 64, 32, {{2, 24}, {32, 4}, {61, 22}}, 3);
    ASSERT_EQ(lash ? QBV_SetUpperEyeLashModel(f.h, &bgr.m) : QBV_SetUpperEyeLineModel(f.h, &bgr.m), 0);
    EXPECT_EQ(run(), QBV_ERR_MODEL_NOT_GRAY);
    s.upper.m.pointCount = 4;
    ASSERT_EQ(lash ? QBV_SetUpperEyeLashModel(f.h, &s.upper.m) : QBV_SetUpperEyeLineModel(f.h, &s.upper.m), 0);
    EXPECT_EQ(run(), QBV_ERR_POINTS);
    // No eye points.
    f.h->eyePtsValid = 0;
    EXPECT_EQ(run(), QBV_ERR_NOT_SET);
    EXPECT_EQ(lash ? QBV_GetEyeLashArea(f.h, &r[0], &r[1]) : QBV_GetEyeLineArea(f.h, &r[0], &r[1]), QBV_ERR_NOT_SET);
    EXPECT_EQ(lash ? QBV_EyeLash(nullptr, &f.api, 0, 0) : QBV_EyeLine(f.h, nullptr, 0, 0), QBV_ERR_PARAM);
  }
}

}  // namespace

namespace {

// The band's feather is an even box (2b), which sits half a pixel toward the top left, so the
// two lids of a symmetric face are not exact mirrors; they change alike.
TEST(QbvLidFix, BothLidsOfASymmetricFaceChangeAlike) {
  EyeCaseFace f;
  // Darker rows every 7th line give the band something to pull toward.
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; ++x) f.yuyv[y * 640 + 2 * x] = 90;
  const auto before = f.yuyv;
  ASSERT_EQ(QBV_AutoEyeLineFix(f.h, &f.api), 0);
  int changed[2] = {0, 0};
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) changed[x >= 160] += f.yuyv[y * 640 + 2 * x] != before[y * 640 + 2 * x];
  EXPECT_GT(changed[0], 30);
  EXPECT_NEAR(changed[1], changed[0], changed[0] / 4);
  // Chroma never changes.
  for (size_t i = 1; i < f.yuyv.size(); i += 2) ASSERT_EQ(f.yuyv[i], before[i]) << i;
  EXPECT_EQ(QBV_AutoEyeLineFix(f.h, nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_AutoEyeLineFix(nullptr, &f.api), QBV_ERR_PARAM);
  // The rectangle drawing of callers: a border in the colour word.
  QBV_DrawRect(&f.api, QBVRect{10, 10, 20, 16}, 0, 0x10FF00);
  EXPECT_EQ(f.Y(10, 12), 0x10);
  EXPECT_EQ(f.Y(19, 12), 0x10);
  EXPECT_EQ(f.Y(15, 12), before[12 * 640 + 30]);
  QBV_DrawRect(nullptr, QBVRect{0, 0, 4, 4}, 0, 0);
}

}  // namespace

namespace {

// A one-plane model in a code other than Gray takes the colour-picture path: its plane becomes a
// BGR picture in the blush colour over white, multiplied into both cheeks.
TEST(QbvBlush, OtherOnePlaneCodesPaintThroughAColourPicture) {
  std::vector<uint8_t> plane(40 * 40, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const double dx = (x - 20) / 7.0, dy = (y - 20) / 8.0;
      plane[y * 40 + x] = uint8_t(std::lround(230 * std::exp(-dx * dx - dy * dy)));
    }
  std::vector<QBVPoint> pts = {{0, 20}, {30, 0}, {38, 38}};
  const uint32_t other = 0x11100011u;  // plain planes, one channel, another variant
  QBVModel m{{other, 40, 40, {plane.data(), nullptr, nullptr, nullptr}, {40, 0, 0, 0}}, pts.data(), 3};
  EyeCaseFace f;
  f.h->eyePtsValid = 0;
  ASSERT_EQ(QBV_SetBlushModel(f.h, &m), 0);
  const uint32_t red = 0x2020E0;
  ASSERT_EQ(QBV_SetBlushMultiColor(f.h, &red, 1), 0);
  ASSERT_EQ(QBV_SetBlushIntensity(f.h, 80), 0);
  const auto before = f.yuyv;
  ASSERT_EQ(QBV_Blush(f.h, &f.api, 0, 0), 0);
  // V rises on both cheeks alike (the colour-picture blend skips a pair by its left pixel, so
  // the two sides are not exact mirrors).
  int redder[2] = {0, 0};
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; x += 2) redder[x >= 160] += f.yuyv[y * 640 + 2 * x + 3] > before[y * 640 + 2 * x + 3];
  EXPECT_GT(redder[0], 20);
  EXPECT_NEAR(redder[1], redder[0], redder[0] / 5);
  // The same picture with two points, and a packed model, are refused.
  m.pointCount = 2;
  ASSERT_EQ(QBV_SetBlushModel(f.h, &m), 0);
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), QBV_ERR_POINTS);
  m.pointCount = 3;
  m.image.format = 0x00100011u;  // one channel, not planar: the mix refuses it
  ASSERT_EQ(QBV_SetBlushModel(f.h, &m), 0);
  EXPECT_EQ(QBV_Blush(f.h, &f.api, 0, 0), QBV_ERR_FORMAT);
}

// The reduce-first placement: a centred box of the reduction factor, then the direct warp.
TEST(QbvEyeHelpers, ReducingPlacementSmoothsByTheFactorThenWarpsDirectly) {
  TestPool pool;
  std::vector<uint8_t> px(120 * 60);
  std::mt19937 rng(5);
  for (auto &v : px) v = uint8_t(rng() % 256);
  const QBVAreaMask src{px.data(), 120, {0, 0, 120, 60}};
  const QBVPoint p[3] = {{10, 30}, {60, 5}, {110, 28}}, q[3] = {{200, 100}, {212, 94}, {224, 100}};
  QBVAreaMask got{};
  ASSERT_EQ(qbvPlaceModelMask(pool, &src, p, q, &got, QBV_WARP_REDUCE, 255), 0);
  // Reference: factor = |p0 p2| / |q0 q2| truncated, box radius factor / 2, border of the fill.
  const int factor = int(std::hypot(100.0, 2.0) / std::hypot(24.0, 0.0)), r = factor / 2;
  ASSERT_EQ(factor, 4);
  const int W = 120 + 2 * (r + 1), H = 60 + 2 * (r + 1);
  std::vector<uint8_t> padded(W * H, 255), rows(W * H), smooth(W * H);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) padded[(y + r + 1) * W + x + r + 1] = px[y * 120 + x];
  const int n = 2 * r + 1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int sum = 0;
      for (int k = -r; k <= r; ++k) sum += padded[y * W + std::clamp(x + k, 0, W - 1)];
      rows[y * W + x] = uint8_t((sum + n / 2) / n);
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int sum = 0;
      for (int k = -r; k <= r; ++k) sum += rows[std::clamp(y + k, 0, H - 1) * W + x];
      smooth[y * W + x] = uint8_t((sum + n / 2) / n);
    }
  const QBVAreaMask ref_src{smooth.data(), W, {-(r + 1), -(r + 1), 120 + r + 1, 60 + r + 1}};
  QBVAreaMask want{};
  ASSERT_EQ(qbvAreaMaskCreate(pool, &want, &got.rect), 0);
  qbvAreaMaskSet(&want, 255);
  ASSERT_EQ(qbvDeformMaskByThreePts(pool, &ref_src, p, q, &want, nullptr, 0), 0);
  EXPECT_EQ(Rows(got), Rows(want));
  const QBVRect c = qbvDeformRectByThreePts(&src.rect, p, q);
  EXPECT_EQ(got.rect.left, c.left - 2);
  EXPECT_EQ(got.rect.bottom, c.bottom + 2);
  qbvAreaMaskRelease(pool, &want);
  qbvAreaMaskRelease(pool, &got);
  EXPECT_TRUE(pool.Empty());
}

}  // namespace

namespace {

// The colour-picture path against a transcription: the plane mixed into a BGR picture in the
// blush colour, placed on the first cheek by its three key points, the eye's weight lifting the
// picture toward white (e × 255 + p × (256 − e) + 128) >> 8 per channel, multiplied in; then
// every row of the picture mirrored (all three channels), the key points mirrored (x' = w − 1 −
// x) and the same on the second cheek. The picture is lopsided and its channels differ, so a
// channel left unmirrored or a point left in place shows.
TEST(QbvBlush, ColourPictureMatchesATranscription) {
  const auto eyes = qbv_test::ReadArt({"eyes/eyes.bin"});
  ASSERT_FALSE(eyes.empty());
  std::vector<uint8_t> plane(40 * 40, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const double dx = (x - 14) / 7.0, dy = (y - 22) / 9.0;
      plane[y * 40 + x] = uint8_t(std::lround(230 * std::exp(-dx * dx - dy * dy)));
    }
  // Key points close together: the picture lands large and reaches into the eye masks.
  std::vector<QBVPoint> pts = {{12, 22}, {22, 14}, {26, 28}};
  const uint32_t other = 0x11100011u;  // one plain plane in a code other than Gray
  QBVModel m{{other, 40, 40, {plane.data(), nullptr, nullptr, nullptr}, {40, 0, 0, 0}}, pts.data(), 3};
  for (int level : {80, 35}) {
    SCOPED_TRACE(level);
    Face f;
    ASSERT_EQ(QBV_SetModelData(f.h, eyes.data(), int32_t(eyes.size() * 4)), 0);
    ASSERT_EQ(QBV_GetEyeMask(f.h, nullptr, nullptr), 0);
    ASSERT_EQ(QBV_SetBlushModel(f.h, &m), 0);
    const uint32_t color = 0x3060E0;
    ASSERT_EQ(QBV_SetBlushMultiColor(f.h, &color, 1), 0);
    ASSERT_EQ(QBV_SetBlushIntensity(f.h, level), 0);
    std::vector<uint8_t> want = f.yuyv;
    QBVImage ref = QBV_TransToInteriorImgFmt(&f.api);
    ref.plane[0] = want.data();
    QBVImage pic{};
    ASSERT_EQ(qbvImgCreate(f.pool, &pic, QBV_IMG_BGR, 40, 40), 0);
    QBVImage mask_img = QBV_TransToInteriorImgFmt(&m.image);
    ASSERT_EQ(qbvMixBGRbyMultiMask(&mask_img, &color, &pic), 0);
    QBVPoint k[3] = {pts[0], pts[1], pts[2]};
    int lifted = 0;  // picture pixels the eye masks lift
    for (int cheek = 0; cheek < 2; ++cheek) {
      if (cheek == 1) {
        for (int y = 0; y < 40; ++y) {
          uint8_t *row = pic.plane[0] + y * pic.pitch[0];
          for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 3; ++c) std::swap(row[3 * x + c], row[3 * (39 - x) + c]);
        }
        for (QBVPoint &p : k) p.x = 39 - p.x;
      }
      QBVImage placed{};
      QBVRect at{};
      const QBVRect whole{0, 0, 40, 40};
      ASSERT_EQ(qbvCreateImgByThreePts(f.pool, &pic, &whole, k, f.h->cheekPts[cheek], &placed, &at, 255, 0), 0);
      const QBVAreaMask &e = f.h->eyeMask[cheek];
      for (int y = at.top; y < at.bottom; ++y)
        for (int x = at.left; x < at.right; ++x) {
          if (x < e.rect.left || x >= e.rect.right || y < e.rect.top || y >= e.rect.bottom) continue;
          const int w = e.data[(y - e.rect.top) * e.pitch + x - e.rect.left];
          lifted += w > 0;
          uint8_t *p = placed.plane[0] + (y - at.top) * placed.pitch[0] + 3 * (x - at.left);
          for (int c = 0; c < 3; ++c) p[c] = uint8_t((w * 255 + p[c] * (256 - w) + 128) / 256);
        }
      qbvImgColorByMaskEx(&ref, &placed, at.left, at.top, qbvBlushLevel(level), 0, QBV_MODE_MULTIPLY);
      qbvImgRelease(f.pool, &placed);
    }
    qbvImgRelease(f.pool, &pic);
    EXPECT_GT(lifted, 20);
    ASSERT_EQ(QBV_Blush(f.h, &f.api, 0, 0), 0);
    EXPECT_EQ(f.yuyv, want);
    EXPECT_NE(want, Face().yuyv);
  }
}

}  // namespace
