// Face and head filters, the shape filter, the hollow fill and image arithmetic on drawn masks.
#include "qxr_head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Mask {
  QXRRawImage *m;
  Mask(int w, int h, uint8_t v = 0) : m(qfvideomskd_CreateImg(nullptr, w, h, 8, 1)) {
    MMemSet(m->data, v, static_cast<size_t>(m->size));
  }
  ~Mask() { qfvideomskd_ReleaseImg(nullptr, &m); }
  void Box(int l, int t, int r, int b, uint8_t v = 255) {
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

TEST(FaceFilter, CentreLineSizeAndBand) {
  // Face rectangle 20..80 x 10..90 (Wr 60, Hr 80, centre line 50): 2 Wr / 5 = 24.
  const QXRRect rect{20, 10, 80, 90};
  Mask mask(100, 100), grey(100, 100, 100), out(100, 100);
  mask.Box(42, 40, 58, 70);   // near the centre line, inside the band: kept untouched
  mask.Box(70, 40, 80, 70);   // centroid x 74: 24 from the centre line: removed
  mask.Box(44, 12, 56, 20);   // top at 12 <= 10 + 16: too high, removed
  ASSERT_EQ(qfvideomskd_Face_Region_Filter(nullptr, mask.m, grey.m, &rect, out.m, 30, 70), 0);
  EXPECT_GT(out.Count(42, 40, 58, 70), 0);
  EXPECT_EQ(out.Count(70, 40, 80, 70), 0);
  EXPECT_EQ(out.Count(44, 12, 56, 20), 0);
  // A region spilling out of the band 30..70 stays only with more than 95 % inside its columns.
  for (int spill : {1, 4}) {
    Mask m2(100, 100), o2(100, 100);
    m2.Box(34, 40, 70 + spill, 70);  // columns 34..69+spill
    ASSERT_EQ(qfvideomskd_Face_Region_Filter(nullptr, m2.m, grey.m, &rect, o2.m, 30, 69), 0);
    // Columns 34..69 inside: 36 of 36 + spill columns (interior rows and columns counted).
    EXPECT_EQ(o2.Count(34, 40, 70, 70) > 0, spill == 1) << spill;
  }
  Mask empty(100, 100);
  EXPECT_EQ(qfvideomskd_Face_Region_Filter(nullptr, empty.m, grey.m, &rect, out.m, 30, 70), -1);
}

TEST(HeadFilter, CandidatesAndTheLargestSpan) {
  const QXRRect rect{20, 10, 80, 90};  // Wr 60, Hr 80: within the head from x 26 to 74
  Mask mask(100, 100), out(100, 100);
  mask.Box(30, 30, 70, 80);  // large, low: candidate
  mask.Box(85, 30, 95, 80);  // beyond right - Wr/10: removed
  mask.Box(45, 2, 55, 8);    // high (centroid above 20) and small (60 < 10000/60): removed
  mask.Box(30, 85, 36, 87);  // a 6-pixel run, two rows: erased for labelling only
  mask.m->rows[85][36] = 255;
  int32_t left = -1, right = -1;
  ASSERT_EQ(qfvideomskd_Head_Region_Filter(nullptr, mask.m, &rect, out.m, &left, &right), 0);
  EXPECT_EQ(left, 30);
  EXPECT_EQ(right, 69);
  EXPECT_GT(out.Count(30, 30, 70, 80), 0);
  EXPECT_EQ(out.Count(85, 30, 95, 80), 0);
  EXPECT_EQ(out.Count(45, 2, 55, 8), 0);
  EXPECT_EQ(out.m->rows[86][31], 255);  // erased from the mask, unlabelled, kept in the output
  // No candidate: 0 and the mask width.
  Mask only(100, 100), o2(100, 100);
  only.Box(85, 30, 95, 80);
  ASSERT_EQ(qfvideomskd_Head_Region_Filter(nullptr, only.m, &rect, o2.m, &left, &right), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 100);
}

TEST(ShapeFilter, EqualSpansAndAWideningRow) {
  const QXRRect rect{20, 40, 80, 100};  // Wr 60 (cut 10), Hr 60: scan from row 47, top band rows 0..46
  Mask src(100, 100), dst(100, 100);
  src.Box(30, 0, 70, 100);
  src.Box(5, 10, 9, 11);  // a 4-pixel run in the top band
  ASSERT_EQ(qfvideomskd_Shape_filter(src.m, &rect, dst.m), 0);
  EXPECT_EQ(dst.m->rows[0][40], 255);  // equal spans: nothing cleared above
  EXPECT_EQ(dst.m->rows[10][6], 0);    // the short run thinned
  EXPECT_EQ(dst.m->rows[60][40], 255);
  // A row that more than doubles the span stops the scan: rows above it are cleared.
  Mask s2(100, 100), d2(100, 100);
  s2.Box(45, 0, 55, 100);    // span 9
  s2.Box(10, 20, 90, 21);    // row 20 wide (and the next scanned rows pass over it)
  s2.Box(10, 21, 90, 22);
  ASSERT_EQ(qfvideomskd_Shape_filter(s2.m, &rect, d2.m), 0);
  // Scanned rows 47, 45, ..., 21: row 21 has span 79 > 2 * 9 + 2.
  EXPECT_EQ(d2.m->rows[20][50], 0);
  EXPECT_EQ(d2.m->rows[21][50], 255);
  // A widening row just above the first scanned row (47): found at 41 by the scan 47, 45, 43, 41.
  Mask s3(100, 100), d3(100, 100);
  s3.Box(45, 0, 55, 100);
  s3.Box(10, 40, 90, 42);
  ASSERT_EQ(qfvideomskd_Shape_filter(s3.m, &rect, d3.m), 0);
  EXPECT_EQ(d3.m->rows[40][50], 0);
  EXPECT_EQ(d3.m->rows[41][50], 255);
  EXPECT_EQ(qfvideomskd_Shape_filter(nullptr, &rect, d2.m), -3);
}

TEST(HollowFill, RampsAcrossDarkGaps) {
  const QXRRect rect{0, 0, 20, 80};  // columns 2..17, rows 10 .. 80 - 40 - 1 = 39
  Mask m(20, 80, 200);
  for (int y = 25; y < 30; ++y) m.m->rows[y][5] = 20;  // a gap at rows 25..29 (>= 10 + 9)
  m.m->rows[23][5] = 180;                               // a = value two rows above the gap
  m.m->rows[30][5] = 240;                               // c closes it
  for (int y = 12; y < 15; ++y) m.m->rows[y][8] = 20;  // starts before row 19: stays
  for (int y = 25; y < 30; ++y) m.m->rows[y][18] = 20;  // beyond the last column 17: stays
  ASSERT_EQ(qfvideomskd_Hollow_Fill(m.m, &rect), 0);
  const float slope = static_cast<float>(180 - 240) / 5.0f;
  for (int k = 0; k < 5; ++k) EXPECT_EQ(m.m->rows[29 - k][5], static_cast<int>(240.0f + k * slope)) << k;
  EXPECT_EQ(m.m->rows[13][8], 20);
  EXPECT_EQ(m.m->rows[27][18], 20);
  EXPECT_EQ(m.m->rows[23][5], 180);
}

TEST(ImageArithmetic, ModuloAndMinimum) {
  Mask a(3, 2, 200), b(3, 2, 100), o(3, 2);
  ASSERT_EQ(qfvideomskd_ImgAdd(a.m, b.m, o.m), 0);
  EXPECT_EQ(o.m->rows[1][2], 44);
  ASSERT_EQ(qfvideomskd_ImgAbstract(b.m, a.m, o.m), 0);
  EXPECT_EQ(o.m->rows[0][0], 156);
  ASSERT_EQ(qfvideomskd_ImgIntersect(a.m, b.m, o.m), 0);
  EXPECT_EQ(o.m->rows[0][1], 100);
  Mask c(4, 2);
  EXPECT_EQ(qfvideomskd_ImgAdd(a.m, c.m, o.m), -3);
}

}  // namespace
