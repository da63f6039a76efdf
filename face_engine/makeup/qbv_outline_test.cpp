// Face outline intake, curve caches and the curve builders, on the labelled points of a real
// photo: which caches survive which change, the lip modes, and the sampled cubic.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qbv_curve.h"
#include "qbv_test_util.h"

namespace {

// The first face's 95 points of a label file, rounded as the engine takes them.
std::vector<QBVPoint> ReadPoints(const char *name) {
  std::ifstream in(std::string(LUMETTA_TEST_DATA) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  size_t at = text.find("\"points\"");
  std::vector<QBVPoint> pts;
  if (at == std::string::npos) return pts;
  at = text.find('[', at) + 1;
  while (pts.size() < 95) {
    at = text.find('[', at);
    if (at == std::string::npos) break;
    double x = 0, y = 0;
    if (std::sscanf(text.c_str() + at, "[%lf ,%lf]", &x, &y) != 2) break;
    pts.push_back(QBVPoint{static_cast<int32_t>(x + 0.5), static_cast<int32_t>(y + 0.5)});
    at = text.find(']', at) + 1;
  }
  return pts;
}

struct Engine {
  TestPool pool{1 << 20};
  QBVHandle *h = nullptr;
  Engine() { EXPECT_EQ(QBV_InitialEngine(pool, &h), 0); }
  ~Engine() {
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
  // Builds every cache there is: all curves, stand-in masks and iris records.
  void FillCaches() {
    QBVCurve a, b;  // each where its points are set
    QBV_GetEyeCurve(h, &a, &b);
    QBV_GetCheekCurve(h, &a);
    QBV_GetLipCurve(h, &a, &b);
    QBV_GetFloatLipCurve(h, &a, &b);
    const QBVRect r{0, 0, 4, 4};
    for (QBVAreaMask *m : {&h->eyeMask[0], &h->eyeMask[1], &h->lipMask, &h->mouthMask})
      if (!m->data) { ASSERT_EQ(qbvAreaMaskCreate(pool, m, &r), 0); }
    if (!h->irisCircles) h->irisCircles = static_cast<QBVIrisCircle *>(MMemAlloc(pool, 2 * sizeof(QBVIrisCircle)));
    if (!h->eyeData) {
      h->eyeData = static_cast<QBVEyeData *>(MMemAlloc(pool, 2 * sizeof(QBVEyeData)));
      MMemSet(h->eyeData, 0, 2 * sizeof(QBVEyeData));
    }
    if (!h->irisMasks) {
      h->irisMasks = static_cast<QBVIrisMask *>(MMemAlloc(pool, 2 * sizeof(QBVIrisMask)));
      MMemSet(h->irisMasks, 0, 2 * sizeof(QBVIrisMask));
    }
  }
  // Which caches are present, one letter each: e E eye curves 0/1, m M eye masks 0/1, c circles,
  // d eye data, i iris masks, k cheek curve, l lip curves, f fixed-point lip curves, p lip mask,
  // o mouth mask.
  std::string Present() const {
    std::string s;
    s += h->eyeCurve[0].points ? "e" : "-";
    s += h->eyeCurve[1].points ? "E" : "-";
    s += h->eyeMask[0].data ? "m" : "-";
    s += h->eyeMask[1].data ? "M" : "-";
    s += h->irisCircles ? "c" : "-";
    s += h->eyeData ? "d" : "-";
    s += h->irisMasks ? "i" : "-";
    s += h->cheekCurve.points ? "k" : "-";
    s += (h->outerLipCurve.points && h->innerLipCurve.points) ? "l" : (h->outerLipCurve.points || h->innerLipCurve.points ? "?" : "-");
    s += (h->outerLipCurveF.points && h->innerLipCurveF.points) ? "f" : "-";
    s += h->lipMask.data ? "p" : "-";
    s += h->mouthMask.data ? "o" : "-";
    return s;
  }
};

TEST(QbvOutline, ChangesDropOnlyTheirCaches) {
  const std::vector<QBVPoint> base = ReadPoints("astronaut.json");
  ASSERT_EQ(base.size(), 95u);
  struct Case {
    const char *change;
    int index, dx, dy;
    const char *survivors;
  } cases[] = {
      {"same points", 0, 0, 0, "eEmMcdiklfpo"},
      {"first eye bottom P48 down", 48, 0, 3, "-E-M---klfpo"},
      {"first eye top P42 sideways (rectangle kept)", 42, 1, 0, "-E-M-diklfpo"},
      {"second eye bottom P60", 60, 0, 2, "e-m----klfpo"},
      {"second eye corner P57", 57, -2, 0, "e-m----klfpo"},
      {"contour P9", 9, 0, 4, "eEmMcdi-lfpo"},
      {"lip key point P78", 78, 0, -2, "eEmMcdik----"},
      {"lip point P77, not a key point, in mode 2", 77, 0, -2, "eEmMcdiklfpo"},
      {"eyebrow P21 (its curve is built per call)", 21, 3, 0, "eEmMcdiklfpo"},
      {"mouth corner P75, a lip key point", 75, 1, 0, "eEmMcdik----"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.change);
    Engine e;
    ASSERT_EQ(QBV_SetInputFaceOutline(e.h, base.data(), 95), 0);
    e.FillCaches();
    ASSERT_EQ(e.Present(), "eEmMcdiklfpo");
    std::vector<QBVPoint> moved = base;
    moved[k.index].x += k.dx;
    moved[k.index].y += k.dy;
    ASSERT_EQ(QBV_SetInputFaceOutline(e.h, moved.data(), 95), 0);
    EXPECT_EQ(e.Present(), k.survivors);
  }
}

TEST(QbvOutline, LipModesAndOtherLayouts) {
  const std::vector<QBVPoint> base = ReadPoints("grace_hopper.json");
  ASSERT_EQ(base.size(), 95u);
  Engine e;
  QBVCurve a{}, b{};
  EXPECT_EQ(QBV_SetInputFaceOutline(e.h, base.data(), 68), QBV_ERR_POINTS);
  EXPECT_EQ(QBV_SetInputFaceOutline(e.h, nullptr, 95), QBV_ERR_PARAM);
  EXPECT_EQ(e.h->eyePtsValid, 0);
  EXPECT_EQ(QBV_GetEyeCurve(e.h, &a, &b), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_GetLipCurve(e.h, &a, &b), QBV_ERR_NOT_SET);
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, base.data(), 95), 0);
  EXPECT_EQ(e.h->lipMode, 2);
  EXPECT_EQ(e.h->eyePts[0][0].x, base[39].x + (base[45].x - base[39].x) / 16);
  EXPECT_EQ(e.h->browPts[1][1].y, (base[32].y + base[37].y) / 2);

  // Mode 3 by the exchange: the caller's lists come back holding the handle's fourteen points,
  // and a mode change drops every lip cache, the fixed-point curves and mouth mask included.
  e.FillCaches();
  std::vector<QBVPoint> outer(7), inner(7);
  QBVPointList l1{outer.data(), 7}, l2{inner.data(), 7}, bad{outer.data(), 7}, two{inner.data(), 2};
  EXPECT_EQ(QBV_SetLipKeyPts(e.h, &bad, &two, 2), QBV_ERR_UNSUPPORTED);
  EXPECT_EQ(QBV_SetLipKeyPts(e.h, &l1, &l2, 5), QBV_ERR_UNSUPPORTED);
  ASSERT_EQ(QBV_SetLipKeyPts(e.h, &l1, &l2, 3), 0);
  EXPECT_EQ(e.h->lipMode, 3);
  EXPECT_EQ(outer[1].x, base[77].x);
  EXPECT_EQ(inner[6].y, base[94].y);
  EXPECT_EQ(e.Present(), "eEmMcdik----");
  // Mode 3 curves: three pieces joined without removing their shared ends.
  ASSERT_EQ(QBV_GetLipCurve(e.h, &a, &b), 0);
  EXPECT_EQ(a.points[0].x, base[75].x);
  EXPECT_GT(a.count, 12);
  QBVCurve fa{}, fb{};
  ASSERT_EQ(QBV_GetFloatLipCurve(e.h, &fa, &fb), 0);
  EXPECT_EQ(fa.count, a.count);
  EXPECT_EQ(fa.points[0].x, base[75].x * 32768);
  // Same call again: nothing changed, nothing dropped.
  ASSERT_EQ(QBV_SetLipKeyPts(e.h, &l1, &l2, 3), 0);
  EXPECT_EQ(e.h->outerLipCurve.points, a.points);

  // The getter hands out the counts of the asked mode whatever the lip mode.
  QBVPointList g1{}, g2{};
  ASSERT_EQ(QBV_GetLipKeyPts(e.h, &g1, &g2, 2), 0);
  EXPECT_EQ(g1.count, 4);
  EXPECT_EQ(g2.count, 2);
  EXPECT_EQ(g2.points[0].x, base[89].x);
  EXPECT_EQ(QBV_GetLipKeyPts(e.h, &g1, nullptr, 2), QBV_ERR_PARAM);

  // 26 points: eyes only. 16 points: no eye points; rectangles from the corners.
  std::vector<QBVPoint> p26(26), p16(16);
  for (int i = 0; i < 26; ++i) p26[i] = QBVPoint{100 + 3 * i, 200 + (i % 5)};
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p26.data(), 26), 0);
  EXPECT_EQ(e.h->browPtsValid, 0);
  EXPECT_EQ(e.h->lipMode, 0);
  EXPECT_EQ(QBV_GetEyeCurve(e.h, &a, nullptr), 0);
  EXPECT_EQ(QBV_GetCheekCurve(e.h, &a), QBV_ERR_NOT_SET);
  for (int i = 0; i < 16; ++i) p16[i] = QBVPoint{300 - 7 * i, 50 + 2 * i};
  e.FillCaches();
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p16.data(), 16), 0);
  EXPECT_EQ(QBV_GetEyeCurve(e.h, &a, &b), QBV_ERR_NOT_SET);
  EXPECT_EQ(e.h->eyeRect[0].left, p16[3].x);
  EXPECT_EQ(e.h->eyeRect[0].right, p16[0].x + 1);
  EXPECT_EQ(e.h->eyeRect[1].bottom, p16[7].y + 1);
  // The new rectangles drop what iris detection made from the old ones.
  EXPECT_EQ(e.Present(), "------------");
  EXPECT_EQ(e.h->cheekPts[1][2].x, p16[10].x);
}

TEST(QbvOutline, FourteenLipPointsAloneDropNothingInModeTwo) {
  std::vector<QBVPoint> base = ReadPoints("astronaut.json");
  ASSERT_EQ(base.size(), 95u);
  Engine e;
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, base.data(), 95), 0);
  e.FillCaches();
  for (int i : {77, 79, 83, 85, 87, 88, 90, 91, 92, 94}) base[i].y += 1;
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, base.data(), 95), 0);
  EXPECT_EQ(e.Present(), "eEmMcdiklfpo");
}

TEST(QbvSpline, SampledCubic) {
  TestPool pool;
  QBVCurve c{};
  // Differences (40, 0) twice: two segments of m = 10, 22 points, the middle one twice.
  const QBVPoint line[3] = {{10, 5}, {50, 5}, {90, 5}};
  ASSERT_EQ(CreateBSpline(pool, line, 3, &c, 1), 0);
  ASSERT_EQ(c.count, 22);
  EXPECT_EQ(c.points[0].x, 10);
  EXPECT_EQ(c.points[10].x, 50);
  EXPECT_EQ(c.points[11].x, 50);
  EXPECT_EQ(c.points[21].x, 90);
  for (int i = 0; i < c.count; ++i) {
    EXPECT_EQ(c.points[i].y, 5);
    if (i > 0) { EXPECT_GE(c.points[i].x, c.points[i - 1].x); }
  }
  qbvReleaseCurve(pool, &c);
  // A segment shorter than 4 pixels both ways gives exactly its two ends.
  const QBVPoint shortp[3] = {{0, 0}, {3, -3}, {23, -3}};
  ASSERT_EQ(CreateBSpline(pool, shortp, 3, &c, 1), 0);
  EXPECT_EQ(c.count, 2 + 6);
  EXPECT_EQ(c.points[1].x, 3);
  EXPECT_EQ(c.points[1].y, -2);  // -3 + 0.5 truncated toward zero
  qbvReleaseCurve(pool, &c);
  // Fixed point: the pixel value times 32768, plus a half, truncated.
  ASSERT_EQ(CreateBSpline(pool, line, 3, &c, QBV_CURVE_Q15), 0);
  EXPECT_EQ(c.points[21].x, 90 * 32768);
  qbvReleaseCurve(pool, &c);

  // The eye contour is closed: its first and last points agree, the second corner sits at the
  // end of the upper part.
  const QBVPoint eye[4] = {{100, 60}, {130, 45}, {160, 62}, {131, 72}};
  int32_t upper = 0;
  ASSERT_EQ(qbvCreateEyeCurve(pool, eye, 4, &c, &upper), 0);
  EXPECT_EQ(c.points[0].x, c.points[c.count - 1].x);
  EXPECT_EQ(c.points[0].y, c.points[c.count - 1].y);
  EXPECT_EQ(c.points[upper - 1].x, 160);
  EXPECT_EQ(c.points[upper - 1].y, 62);
  for (int i = 0; i < upper; ++i) EXPECT_LE(c.points[i].y, 63) << i;  // the upper lid stays above the corners
  qbvReleaseCurve(pool, &c);
  EXPECT_EQ(qbvCreateEyeCurve(pool, eye, 3, &c, nullptr), QBV_ERR_POINTS);
  EXPECT_EQ(qbvCreateEyebrowCurve(pool, eye, 4, &c), QBV_ERR_POINTS);
  EXPECT_EQ(qbvCreateOuterLipCurve(pool, eye, 5, &c, 1), 0);
  EXPECT_EQ(c.points, nullptr);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvSpline, ExhaustedPoolLeavesTheCacheEmpty) {
  const std::vector<QBVPoint> base = ReadPoints("astronaut.json");
  ASSERT_EQ(base.size(), 95u);
  // A pool just big enough for the handle: every curve build fails and is tried again later.
  std::vector<uint8_t> block(sizeof(QBVHandle) + 96);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  ASSERT_EQ(QBV_SetInputFaceOutline(h, base.data(), 95), 0);
  QBVCurve a{};
  EXPECT_EQ(QBV_GetCheekCurve(h, &a), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(h->cheekCurve.points, nullptr);
  EXPECT_EQ(QBV_GetEyeCurve(h, &a, nullptr), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(h->eyeCurve[0].points, nullptr);
  QBV_UnInitialEngine(h);
  MMemStats s{};
  MMemGetStats(pool, &s);
  EXPECT_EQ(s.used_chunks, 0);
}

TEST(QbvOutline, AutoTuneMovesTheLowerLids) {
  std::vector<QBVPoint> p(95, QBVPoint{0, 0});
  p[39] = {0, 0}, p[45] = {64, 0}, p[48] = {32, 10};
  p[51] = {100, 20}, p[57] = {164, 20}, p[60] = {132, 30};
  std::vector<QBVPoint> q = p;
  EXPECT_EQ(QBV_AutoTuneOutlinePts(nullptr, q.data(), 16), 0);
  EXPECT_EQ(q[48].y, 10);
  EXPECT_EQ(QBV_AutoTuneOutlinePts(nullptr, q.data(), 95), 0);
  // Corner distance 64: the point moves down by 64 * 64 / 4096 = 1.
  EXPECT_EQ(q[48].x, 32);
  EXPECT_EQ(q[48].y, 11);
  EXPECT_EQ(q[60].y, 31);
  const QBVPoint r = _PullDownEyePt({0, 0}, {50, 50}, {256, 256});  // d = 362
  EXPECT_EQ(r.x, 50 + (-256 * 362) / 4096);
  EXPECT_EQ(r.y, 50 + (256 * 362) / 4096);
}

}  // namespace
