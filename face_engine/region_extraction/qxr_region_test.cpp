// The region filter and its coordinate turns on drawn masks, with the keep rules worked out
// by hand for each case.
#include "qxr_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qxr_filter.h"

namespace {

struct RegionMask {
  QXRRawImage *m;
  RegionMask(int w, int h) : m(qfvideomskd_CreateImg(nullptr, w, h, 8, 1)) {}
  ~RegionMask() { qfvideomskd_ReleaseImg(nullptr, &m); }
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
    RegionMask m(80, 80);
    m.Box(25, 25, 56, 61);  // R: rows 25..60, max y 60
    m.Box(k.l, k.t, k.r, k.b);
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, k.mode, 0, &face), 0);
    EXPECT_EQ(m.Count(k.l, k.t, k.r, k.b) > 0, k.kept) << k.mode << " " << k.l << "," << k.t;
    EXPECT_GT(m.Count(30, 30, 50, 50), 0);  // R stays
  }
}

TEST(RegionFilter, VideoRulesAboveAndNestedAtTheirBounds) {
  // Face 20..60 x 20..60 (Wf = Hf = 40), mode 2, no points. Every piece has odd extents, so its
  // centroid is exact, and is kept apart from R by at least one empty row or column.
  const QXRFace face{{20, 20, 60, 60}, 0, 0, nullptr};
  struct Case {
    int r_top;       // R is columns 25..55 (centroid x 40), rows r_top..60
    int l, t, r, b;  // the piece, right and bottom exclusive
    bool kept;
  } cases[] = {
      // Rule B, R from row 25: a piece above it within the face's columns.
      {25, 36, 17, 43, 22, true},   // max y 21: R's top 25 - 21 = 4 < 5; centroid (39, 19)
      {25, 36, 16, 43, 21, false},  // max y 20: 25 - 20 = 5, not < 5
      {25, 44, 17, 51, 22, true},   // centroid x 47: |dx| 7 < Wf/5 = 8
      {25, 45, 17, 52, 22, false},  // centroid x 48: |dx| 8
      {25, 36, 11, 43, 22, true},   // centroid y 16 > face top - 5 = 15
      {25, 36, 9, 43, 22, false},   // centroid y 15
      {25, 21, 17, 46, 22, true},   // min x 21 > face left 20 (centroid x 33, |dx| 7)
      {25, 20, 17, 47, 22, false},  // min x 20
      // Rule C, R from row 40 (too far below for rule B): a piece within R's columns in the face.
      {40, 30, 22, 43, 31, true},   // columns 30..42 inside 25..55, rows 22..30 inside 20..60
      {40, 30, 20, 43, 31, false},  // min y 20: not below the face's top
      {40, 25, 22, 38, 31, false},  // min x 25: not right of R's min x
      {40, 43, 22, 56, 31, false},  // max x 55: not left of R's max x
  };
  for (const Case &k : cases) {
    for (int mode : {2, 1}) {
      RegionMask m(80, 80);
      m.Box(25, k.r_top, 56, 61);
      m.Box(k.l, k.t, k.r, k.b);
      ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, mode, 0, &face), 0);
      // The still mode keeps none of these: they lie above R.
      EXPECT_EQ(m.Count(k.l, k.t, k.r, k.b) > 0, mode == 2 && k.kept) << mode << " " << k.l << "," << k.t;
      EXPECT_EQ(m.Count(30, 45, 50, 55), 20 * 10);
    }
  }
}

TEST(RegionFilter, PiecesNearTheFeaturePointsAtTheirBounds) {
  // Sixteen points with the box 22..58 x 30..58: q12 (22, 45), q13 (58, 45), q2 (40, 30), q14
  // (40, 58), the rest (40, 45). Layout 1, so the line filter erases in {22, 2, 58, 58} with
  // length 5. Mode 1; a piece stays when it has 11 pixels or more and fewer than half of R's,
  // its max y lies in (30 - 12, 58), min x > 12, max x < 68 and centroid x in (22, 58).
  std::vector<QXRPoint> q(16, QXRPoint{40, 45});
  q[12] = {22, 45}, q[13] = {58, 45}, q[2] = {40, 30}, q[14] = {40, 58};
  const QXRFace face{{20, 20, 60, 60}, 0, 16, q.data()};
  const QXRFace bare{{20, 20, 60, 60}, 0, 0, nullptr};
  struct Case {
    int r_top, r_bottom;  // R: columns 25..55
    int l, t, r, b;       // the piece (a rectangle), right and bottom exclusive
    bool kept;
  } cases[] = {
      // R rows 40..60: 651 pixels, half 325.
      {40, 61, 36, 15, 41, 20, true},   // max y 19 > 18
      {40, 61, 36, 14, 41, 19, false},  // max y 18
      {40, 61, 36, 25, 41, 27, false},  // 10 pixels
      {40, 61, 27, 20, 54, 32, true},   // 324 pixels
      {40, 61, 28, 20, 53, 33, false},  // 325 pixels: not below half of R's
      {40, 61, 13, 25, 36, 30, true},   // min x 13 > 12 (centroid x 24)
      {40, 61, 12, 25, 35, 30, false},  // min x 12 (centroid x 23)
      {40, 61, 45, 25, 68, 30, true},   // max x 67 < 68 (centroid x 56)
      {40, 61, 46, 25, 69, 30, false},  // max x 68 (centroid x 57)
      {40, 61, 21, 25, 26, 30, true},   // centroid x 23 > 22
      {40, 61, 20, 25, 25, 30, false},  // centroid x 22
      // R rows 22..38: a piece 12 rows below it (too far for the rule below R).
      {22, 39, 36, 50, 45, 58, true},   // max y 57 < 58
      {22, 39, 36, 51, 45, 59, false},  // max y 58
  };
  for (const Case &k : cases) {
    RegionMask m(80, 80), n(80, 80);
    for (RegionMask *x : {&m, &n}) {
      x->Box(25, k.r_top, 56, k.r_bottom);
      x->Box(k.l, k.t, k.r, k.b);
    }
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, 1, 1, &face), 0);
    EXPECT_EQ(m.Count(k.l, k.t, k.r, k.b), k.kept ? (k.r - k.l) * (k.b - k.t) : 0) << k.l << "," << k.t;
    EXPECT_EQ(m.Count(30, k.r_top + 5, 50, k.r_top + 10), 20 * 5);
    // Without points the piece goes in every case.
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, n.m, 1, 0, &bare), 0);
    EXPECT_EQ(n.Count(k.l, k.t, k.r, k.b), 0) << k.l << "," << k.t;
  }
  // Eleven pixels in rows of 4, 4 and 3 (every run survives the line filter) stay; ten go.
  for (int extra = 0; extra < 2; ++extra) {
    RegionMask m(80, 80);
    m.Box(25, 40, 56, 61);
    m.Box(36, 24, 40, 26);  // 8 pixels
    m.Box(36, 26, 38 + extra, 27);  // 2 or 3 more
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, 1, 1, &face), 0);
    EXPECT_EQ(m.Count(36, 24, 40, 27), extra ? 11 : 0);
  }
  // Mode 3 keeps nothing by the mode's rules; the points then keep R and the piece. 95 points
  // with the same box keep it as well; seven points (their first seven) are no layout.
  std::vector<QXRPoint> p95(95, QXRPoint{40, 45});
  p95[0] = {22, 45}, p95[1] = {58, 45}, p95[2] = {40, 30}, p95[3] = {40, 58};
  const QXRFace full{{20, 20, 60, 60}, 0, 95, p95.data()};
  const QXRFace seven{{20, 20, 60, 60}, 0, 7, p95.data()};
  struct Other {
    int mode;
    const QXRFace *face;
    int layout;
    bool r_kept, piece_kept;
  } others[] = {{3, &bare, 0, false, false},
                {3, &face, 1, true, true},
                {1, &full, 0, true, true},
                {1, &seven, 0, true, false}};
  for (const Other &o : others) {
    RegionMask m(80, 80);
    m.Box(25, 40, 56, 61);
    m.Box(36, 15, 41, 20);
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, o.mode, o.layout, o.face), 0);
    EXPECT_EQ(m.Count(30, 45, 50, 50), o.r_kept ? 20 * 5 : 0) << o.mode << " " << o.face->point_count;
    EXPECT_EQ(m.Count(36, 15, 41, 20), o.piece_kept ? 25 : 0) << o.mode << " " << o.face->point_count;
  }
}

TEST(RegionFilter, MainRegionChoiceAndEdges) {
  // No region overlaps the face: the labelling's first region stays, the others go.
  const QXRFace away{{60, 60, 70, 70}, 0, 0, nullptr};
  RegionMask m(80, 80);
  m.Box(5, 5, 15, 15);
  m.Box(30, 5, 45, 20);
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.m, 0, 0, &away), 0);
  EXPECT_GT(m.Count(5, 5, 15, 15), 0);
  EXPECT_EQ(m.Count(30, 5, 45, 20), 0);
  // Of two overlapping regions the one with more pixels inside the face wins, even if smaller.
  const QXRFace face{{20, 20, 40, 40}, 0, 0, nullptr};
  RegionMask n(80, 80);
  n.Box(22, 22, 38, 38);  // 256 px, all inside
  n.Box(39, 2, 78, 41);   // larger, touching the face's right edge only at column 39
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, n.m, 0, 0, &face), 0);
  EXPECT_GT(n.Count(22, 22, 38, 38), 0);
  EXPECT_EQ(n.Count(45, 5, 75, 35), 0);
  // The edge clean-up: a 255 in the last column whose left neighbour is not 255 becomes 0 (an
  // unfinished run survives the line filter); with a 255 neighbour it stays.
  RegionMask e(40, 40);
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
  RegionMask top(80, 80);
  top.Box(22, 22, 38, 38);
  top.Box(60, 0, 70, 6);
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, top.m, 0, 0, &face), 0);
  EXPECT_EQ(top.Count(60, 0, 70, 6), 0);
  EXPECT_GT(top.Count(22, 22, 38, 38), 0);
  // An empty mask: nothing to keep, 0.
  RegionMask z(10, 10);
  EXPECT_EQ(qfvideomskd_Region_Filter(nullptr, z.m, 1, 0, &whole), 0);
}

TEST(RegionFilter, RolledFaceUsesTheTurnedFrame) {
  // Roll 90 turns (x, y) into (79 - y, x): the face's "below" is towards larger x. A piece to
  // the right of R counts as below it, a piece under it does not (unturned it would).
  const QXRFace face{{20, 20, 60, 60}, 90, 0, nullptr};
  for (int which = 0; which < 2; ++which) {
    RegionMask m(80, 80);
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
    RegionMask m(30, 20);
    m.Box(k.x0, k.row, k.x0 + k.len, k.row + 2);  // two rows: column runs of 2
    const QXRRect rc{10, 5, 20, 15};
    ASSERT_EQ(qfvideomskd_Line_Erase(m.m, &rc, 4), 0);
    EXPECT_EQ(m.m->rows[k.row][k.x0] == 255, k.kept) << k.row << " " << k.x0 << " " << k.len;
  }
  EXPECT_EQ(qfvideomskd_Line_Erase(nullptr, nullptr, 4), -3);
  // The line filter by 95 points: rectangle from points 1, 17, 21 and 9.
  std::vector<QXRPoint> pts(95, QXRPoint{0, 0});
  pts[1] = {10, 0}, pts[17] = {20, 0}, pts[21] = {0, 8}, pts[9] = {0, 14};
  RegionMask m(30, 20), d(30, 20);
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
