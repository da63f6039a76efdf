// The region filter and its coordinate turns on drawn masks, with the keep rules worked out
// by hand for each case.
#include "qxr_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qxr_filter.h"

namespace {

struct Mask {
  QXRRawImage *m;
  Mask(int w, int h) : m(qfvideomskd_CreateImg(nullptr, w, h, 8, 1)) {}
  ~Mask() { qfvideomskd_ReleaseImg(nullptr, &m); }
  void Box(int l, int t, int r, int b, uint8_t v = 255) {  // right, bottom exclusive
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) m->rows[y][x] = v;
  }
  int Count(int l, int t, int r, int b) const {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) n += m->rows[y][x] == 255;
    return n;
  }
};

TEST(RegionTurns, QuarterTurnTable) {
  struct Case {
    int angle;
    QXRPoint p;
    QXRRect r;
  } cases[] = {{0, {3, 5}, {1, 2, 6, 8}},       {30, {3, 5}, {1, 2, 6, 8}},      {330, {3, 5}, {1, 2, 6, 8}},
               {45, {3, 5}, {1, 2, 6, 8}},      {46, {19 - 5, 3}, {19 - 8, 1, 19 - 2, 6}},
               {135, {19 - 5, 3}, {11, 1, 17, 6}}, {136, {29 - 3, 19 - 5}, {29 - 6, 19 - 8, 29 - 1, 19 - 2}},
               {225, {26, 14}, {23, 11, 28, 17}}, {226, {5, 29 - 3}, {2, 29 - 6, 8, 29 - 1}},
               {315, {5, 26}, {2, 23, 8, 28}},     {316, {3, 5}, {1, 2, 6, 8}}};
  for (const Case &k : cases) {
    QXRPoint p{3, 5};
    QXRRect r{1, 2, 6, 8};
    _RotateFeatur(k.angle, 30, 20, &r, &p);  // W 30, H 20
    EXPECT_EQ(p.x, k.p.x) << k.angle;
    EXPECT_EQ(p.y, k.p.y) << k.angle;
    EXPECT_EQ(r.left, k.r.left) << k.angle;
    EXPECT_EQ(r.top, k.r.top) << k.angle;
    EXPECT_EQ(r.right, k.r.right) << k.angle;
    EXPECT_EQ(r.bottom, k.r.bottom) << k.angle;
  }
  QXRPoint pts[2] = {{3, 5}, {0, 0}};
  ASSERT_EQ(qfvideomskd_RotatePts(90, 30, 20, pts, 2), 0);
  EXPECT_EQ(pts[1].x, 19);
  EXPECT_EQ(qfvideomskd_RotatePts(90, 30, 20, nullptr, 2), -4);
}

TEST(RegionFilter, MainRegionAndPiecesBelow) {
  // Face rectangle 20..60 x 20..60; main region inside it; pieces below and beside.
  const QXRFace face{{20, 20, 60, 60}, 0, 0, nullptr};
  struct Case {
    int mode;
    int l, t, r, b;  // the extra piece
    bool kept;
  } cases[] = {
      {1, 36, 63, 41, 67, true},    // 20 px, top 3 rows below R (< Hf/10 = 4), centroid within Wf/3
      {1, 36, 63, 41, 66, false},   // 15 px: too small to be considered
      {1, 36, 65, 41, 69, false},   // its top 5 rows below R: not less than Hf/10 = 4
      {1, 5, 62, 10, 66, false},    // far to the left (|dx| >= Wf/3)
      {0, 36, 63, 41, 67, false},   // mode 0 keeps R only
      {2, 36, 63, 41, 67, true},    // rule A in video mode
      {2, 30, 17, 50, 23, true},    // rule B: just above R, inside the face's columns
      {1, 30, 17, 50, 23, false},   // the same piece in still mode
  };
  for (const Case &k : cases) {
    Mask m(80, 80);
    m.Box(25, 25, 56, 61);  // R: rows 25..60, max y 60
    m.Box(k.l, k.t, k.r, k.b);
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, k.mode, 0, &face), 0);
    EXPECT_EQ(m.Count(k.l, k.t, k.r, k.b) > 0, k.kept) << k.mode << " " << k.l << "," << k.t;
    EXPECT_GT(m.Count(30, 30, 50, 50), 0);  // R stays
  }
}

TEST(RegionFilter, MainRegionChoiceAndEdges) {
  // No region overlaps the face: the labelling's first region stays, the others go.
  const QXRFace away{{60, 60, 70, 70}, 0, 0, nullptr};
  Mask m(80, 80);
  m.Box(5, 5, 15, 15);
  m.Box(30, 5, 45, 20);
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, 0, 0, &away), 0);
  EXPECT_GT(m.Count(5, 5, 15, 15), 0);
  EXPECT_EQ(m.Count(30, 5, 45, 20), 0);
  // Of two overlapping regions the one with more pixels inside the face wins, even if smaller.
  const QXRFace face{{20, 20, 40, 40}, 0, 0, nullptr};
  Mask n(80, 80);
  n.Box(22, 22, 38, 38);  // 256 px, all inside
  n.Box(39, 2, 78, 41);   // larger, touching the face's right edge only at column 39
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, n.m, 0, 0, &face), 0);
  EXPECT_GT(n.Count(22, 22, 38, 38), 0);
  EXPECT_EQ(n.Count(45, 5, 75, 35), 0);
  // The edge clean-up: a 255 in the last column whose left neighbour is not 255 becomes 0 (an
  // unfinished run survives the line filter); with a 255 neighbour it stays.
  Mask e(40, 40);
  e.Box(2, 9, 40, 11);
  e.Box(2, 11, 38, 30);
  e.Box(39, 11, 40, 30);
  const QXRFace whole{{0, 0, 39, 39}, 0, 0, nullptr};
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, e.m, 0, 0, &whole), 0);
  EXPECT_EQ(e.m->rows[15][39], 0);
  EXPECT_EQ(e.m->rows[9][39], 255);
  EXPECT_EQ(e.m->rows[15][37], 255);
  EXPECT_EQ(qfvideomskd_Region_Filter(nullptr, nullptr, 0, 0, &whole), -4);
  EXPECT_EQ(qfvideomskd_Region_Filter(nullptr, e.m, 0, 0, nullptr), -4);
  // A removed piece in the top rows goes, row 0 included.
  Mask top(80, 80);
  top.Box(22, 22, 38, 38);
  top.Box(60, 0, 70, 6);
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, top.m, 0, 0, &face), 0);
  EXPECT_EQ(top.Count(60, 0, 70, 6), 0);
  EXPECT_GT(top.Count(22, 22, 38, 38), 0);
  // An empty mask: nothing to keep, 0.
  Mask z(10, 10);
  EXPECT_EQ(qfvideomskd_Region_Filter(nullptr, z.m, 1, 0, &whole), 0);
}

TEST(RegionFilter, RolledFaceUsesTheTurnedFrame) {
  // Roll 90 turns (x, y) into (79 - y, x): the face's "below" is towards larger x. A piece to
  // the right of R counts as below it, a piece under it does not (unturned it would).
  const QXRFace face{{20, 20, 60, 60}, 90, 0, nullptr};
  for (int which = 0; which < 2; ++which) {
    Mask m(80, 80);
    m.Box(25, 25, 56, 56);
    if (which == 0)
      m.Box(57, 38, 60, 45);  // right of R: 21 px, one column apart
    else
      m.Box(38, 57, 45, 60);  // under R
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, 1, 0, &face), 0);
    EXPECT_EQ(which == 0 ? m.Count(57, 38, 60, 45) > 0 : m.Count(38, 57, 45, 60) > 0, which == 0) << which;
  }
}

TEST(RegionFilter, LineEraseRectangleRule) {
  // Row runs of 2..L-1 stay only where they meet the rectangle's columns at or below its top.
  struct Case {
    int row, x0, len;
    bool kept;
  } cases[] = {{10, 12, 3, true}, {10, 2, 3, false}, {3, 12, 3, false}, {10, 12, 4, true}, {10, 12, 1, false}};
  for (const Case &k : cases) {
    Mask m(30, 20);
    m.Box(k.x0, k.row, k.x0 + k.len, k.row + 2);  // two rows: column runs of 2
    const QXRRect rc{10, 5, 20, 15};
    ASSERT_EQ(qfvideomskd_Line_Erase(m.m, &rc, 4), 0);
    EXPECT_EQ(m.m->rows[k.row][k.x0] == 255, k.kept) << k.row << " " << k.x0 << " " << k.len;
  }
  EXPECT_EQ(qfvideomskd_Line_Erase(nullptr, nullptr, 4), -3);
  // The line filter by 95 points: rectangle from points 1, 17, 21 and 9.
  std::vector<QXRPoint> pts(95, QXRPoint{0, 0});
  pts[1] = {10, 0}, pts[17] = {20, 0}, pts[21] = {0, 8}, pts[9] = {0, 14};
  Mask m(30, 20), d(30, 20);
  m.Box(12, 3, 15, 5);  // 3-runs in rows 3 and 4, below the top 2 * 8 - 14 = 2: kept
  m.Box(2, 6, 5, 8);    // left of column 10: erased
  const QXRRect face_rect{0, 0, 30, 20};
  ASSERT_EQ(qfvideomskd_LineFilterByFeaturePts(m.m, &face_rect, 2, pts.data(), d.m), 0);
  EXPECT_EQ(d.m->rows[3][12], 255);
  EXPECT_EQ(d.m->rows[6][2], 0);
  EXPECT_EQ(m.m->rows[6][2], 255);  // the source stays
  EXPECT_EQ(qfvideomskd_LineFilterByFeaturePts(m.m, &face_rect, 2, nullptr, d.m), -3);
}

}  // namespace
