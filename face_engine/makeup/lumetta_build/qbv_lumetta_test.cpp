// The program's older build of the makeup engine: the outline without lip modes, parabola
// curves, and its colour blending on YUYV and the other pair layouts.
#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <vector>

#include "qbv_curve.h"
#include "qbv_lumetta_engine.h"
#include "qbv_paint.h"

namespace {

static_assert(QBV_BUILD_LUMETTA == 1 && !QBV_HAS_LIP_CONTOUR && !QBV_HAS_DODGE && !QBV_HAS_SPLINE_CURVES);

std::vector<QBVPoint> Face() {
  std::vector<QBVPoint> p(95);
  for (int i = 0; i < 95; ++i) p[i] = QBVPoint{100 + (i * 37) % 200, 100 + (i * 53) % 150};
  p[39] = {100, 60}, p[42] = {130, 45}, p[45] = {160, 62}, p[48] = {131, 72};
  p[51] = {200, 62}, p[54] = {230, 46}, p[57] = {262, 60}, p[60] = {231, 73};
  p[75] = {90, 200}, p[78] = {120, 185}, p[81] = {150, 200}, p[84] = {120, 220}, p[89] = {120, 196}, p[93] = {120, 204};
  return p;
}

TEST(QbvLumetta, OutlineWithoutLipModes) {
  Engine e;
  std::vector<QBVPoint> p = Face();
  EXPECT_EQ(QBV_SetInputFaceOutline(e.h, p.data(), 26), QBV_ERR_POINTS);
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p.data(), 95), 0);
  EXPECT_EQ(e.h->lipKeyPtsValid, 1);
  const QBVRect r{0, 0, 4, 4};
  ASSERT_EQ(qbvAreaMaskCreate(e.pool, &e.h->lipMask, &r), 0);
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p.data(), 95), 0);
  EXPECT_NE(e.h->lipMask.data, nullptr);  // same points: kept
  p[78].y -= 2;
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p.data(), 95), 0);
  EXPECT_EQ(e.h->lipMask.data, nullptr);
  // Lip curves from the six key points, on every request.
  QBVCurve a{}, b{};
  ASSERT_EQ(QBV_GetLipCurve(e.h, &a, &b), 0);
  EXPECT_GT(a.count, 20);
  // 16 points: the eye rectangles' x range runs from the first corner to the second plus one.
  std::vector<QBVPoint> q(16, QBVPoint{0, 0});
  q[0] = {10, 20}, q[3] = {30, 24}, q[4] = {50, 21}, q[7] = {70, 19};
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, q.data(), 16), 0);
  EXPECT_EQ(e.h->eyeRect[1].left, 50);
  EXPECT_EQ(e.h->eyeRect[1].right, 71);
  EXPECT_EQ(e.h->eyeRect[1].top, 19);
  EXPECT_EQ(QBV_GetEyeCurve(e.h, &a, &b), QBV_ERR_NOT_SET);
}

TEST(QbvLumetta, ParabolaCurves) {
  Engine e;
  std::vector<QBVPoint> p = Face();
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p.data(), 95), 0);
  QBVCurve a{}, b{};
  ASSERT_EQ(QBV_GetEyeCurve(e.h, &a, &b), 0);
  // A closed contour of one-pixel steps (the two corners, averaged, may step two).
  EXPECT_EQ(a.points[0].x, a.points[a.count - 1].x);
  for (int i = 1; i < a.count; ++i) {
    EXPECT_LE(std::abs(a.points[i].x - a.points[i - 1].x), 2) << i;
    EXPECT_LE(std::abs(a.points[i].y - a.points[i - 1].y), 2) << i;
  }
  const int upper = e.h->eyeCurveUpperCount[0];
  for (int i = 0; i < upper; ++i) EXPECT_LE(a.points[i].y, 62) << i;  // upper lid above the corners
  ASSERT_EQ(QBV_GetEyebrowCurve(e.h, &a, nullptr), 0);
  EXPECT_EQ(a.points[0].x, p[19].x);
  // Three points on a line come back as they are.
  const QBVPoint line[3] = {{3, 4}, {8, 9}, {13, 14}};
  QBVCurve c{};
  ASSERT_EQ(qbvCreateEyebrowCurve(e.pool, line, 3, &c), 0);
  ASSERT_EQ(c.count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.points[i].x, line[i].x) << i;
    EXPECT_EQ(c.points[i].y, line[i].y) << i;
  }
  qbvReleaseCurve(e.pool, &c);
  // A middle point that lies past the end along the chord: the frame is turned until the points
  // follow one another, and the curve still runs through all three in one-pixel steps.
  for (const auto &tri : {std::array<QBVPoint, 3>{{{0, 0}, {14, 8}, {10, 0}}},
                          std::array<QBVPoint, 3>{{{20, 30}, {6, 22}, {30, 31}}}}) {
    QBVCurve t{};
    ASSERT_EQ(qbvCreateEyebrowCurve(e.pool, tri.data(), 3, &t), 0);
    ASSERT_GT(t.count, 3);
    EXPECT_EQ(t.points[0].x, tri[0].x);
    EXPECT_EQ(t.points[0].y, tri[0].y);
    EXPECT_EQ(t.points[t.count - 1].x, tri[2].x);
    EXPECT_EQ(t.points[t.count - 1].y, tri[2].y);
    int nearest = 1 << 20;
    for (int i = 0; i < t.count; ++i) {
      const int dx = t.points[i].x - tri[1].x, dy = t.points[i].y - tri[1].y;
      nearest = std::min(nearest, dx * dx + dy * dy);
      if (i > 0) {
        EXPECT_LE(std::abs(t.points[i].x - t.points[i - 1].x), 1) << i;
        EXPECT_LE(std::abs(t.points[i].y - t.points[i - 1].y), 1) << i;
      }
    }
    EXPECT_LE(nearest, 2) << "through the middle point";
    qbvReleaseCurve(e.pool, &t);
  }
}

struct Yuyv {
  std::vector<uint8_t> bytes;
  QBVImage img{};
  explicit Yuyv(uint32_t format = QBV_IMG_YUYV) : bytes(3 * 16 * 4 * 2, 0) {
    img = QBVImage{format, 16, 4, {bytes.data(), bytes.data() + 16 * 4, bytes.data() + 16 * 4 + 8 * 4}, {32, 16, 8}};
    if (format != QBV_IMG_YUYV) img.pitch[0] = 16;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) qbvImgSetPixel(&img, x, y, uint32_t((40 + 11 * x) << 16 | (60 + 9 * y) << 8 | 200));
  }
};

TEST(QbvLumetta, OlderBlending) {
  std::vector<uint8_t> w(16 * 4, 180), zero(16 * 4, 0);
  const QBVAreaMask mask{w.data(), 16, {0, 0, 16, 4}}, none{zero.data(), 16, {0, 0, 16, 4}};
  // No dodge: 80 is a blend with no flags.
  Yuyv a, b;
  qbvImgColorByMask(&a.img, &mask, 0x406080, 200, QBV_MODE_DODGE);
  qbvImgColorByMask(&b.img, &mask, 0x406080, 200, 0);
  EXPECT_EQ(a.bytes, b.bytes);
  // Screen and shade rewrite pairs of zero weight through RGB.
  for (int32_t mode : {int32_t{QBV_MODE_SCREEN}, int32_t{QBV_MODE_SHADE}}) {
    Yuyv c, d;
    qbvImgColorByMask(&c.img, &none, 0xFFFFFF, 256, mode);
    EXPECT_NE(c.bytes, d.bytes) << mode;
  }
  // On the other pair layouts screen, shade and add take the per-pixel path.
  for (int32_t mode : {int32_t{QBV_MODE_SCREEN}, int32_t{QBV_MODE_SHADE}, int32_t{QBV_MODE_ADD}}) {
    Yuyv c(QBV_IMG_YUV420PLANAR), d(QBV_IMG_YUV420PLANAR);
    qbvImgColorByMask(&c.img, &mask, 0x3366CC, 200, mode);
    qbvImgColorByMaskPerPixel(&d.img, &mask, 0x3366CC, 200, mode);
    EXPECT_EQ(c.bytes, d.bytes) << mode;
  }
}

}  // namespace
