// Filters, the region filter's helpers, the band and the prior shapes against the worked values
// and slow transcriptions written here.
#include "qxr_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fixmath.h"
#include "qxr_kit.h"
#include "qxr_matting.h"
#include "qxr_region.h"

namespace {

QXRRawImage *Img(int w, int h, uint8_t v = 0) {
  QXRRawImage *m = qfvideomskd_CreateImg(nullptr, w, h, 8, 1);
  MMemSet(m->data, v, static_cast<size_t>(m->size));
  return m;
}

struct Free {
  QXRRawImage *m;
  ~Free() { qfvideomskd_ReleaseImg(nullptr, &m); }
};

TEST(Filters, BoxMeanAgainstWindowSums) {
  QXRRawImage *img = Img(23, 17);
  Free f{img};
  std::mt19937 rng(11);
  for (int k = 0; k < img->size; ++k) img->data[k] = static_cast<uint8_t>(rng());
  for (int r : {0, 1, 2, 4}) {
    QXRRawImage *copy = qfvideomskd_CopyImg(nullptr, img);
    Free g{copy};
    ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, copy, r), 0);
    const uint32_t recip = 65536u / ((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        int want = img->rows[y][x];
        if (y >= r && y < 17 - r && x >= r && x < 23 - r) {
          uint32_t s = 0;
          for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i) s += img->rows[y + j][x + i];
          want = static_cast<int>((s * recip) >> 16);
        }
        ASSERT_EQ(copy->rows[y][x], want) << r << " " << x << " " << y;
      }
  }
  // All 255 with r = 2: 254 inside the band, 255 on the two outer rows and columns.
  QXRRawImage *white = Img(9, 9, 255);
  Free w{white};
  ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, white, 2), 0);
  EXPECT_EQ(white->rows[4][4], 254);
  EXPECT_EQ(white->rows[1][4], 255);
  EXPECT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, nullptr, 2), -3);
}

TEST(Filters, SmoothingThresholdsAndCrosses) {
  // A lone 255 has mean 10 and goes; a 0 among 24 of 255 has mean 244 and fills.
  QXRRawImage *m = Img(11, 11);
  Free f{m};
  m->rows[5][5] = 255;
  ASSERT_EQ(qfvideomskd_SmoothBinaryImg(nullptr, m, 2, 1, 100, 130), 0);
  EXPECT_EQ(m->rows[5][5], 0);
  MMemSet(m->data, 255, static_cast<size_t>(m->size));
  m->rows[5][5] = 0;
  ASSERT_EQ(qfvideomskd_SmoothBinaryImg(nullptr, m, 2, 1, 100, 130), 0);
  EXPECT_EQ(m->rows[5][5], 255);
  // Thresholding modes on 100, 200 with t = 150 over a destination of 7.
  QXRRawImage *s = Img(2, 1), *d = Img(2, 1);
  Free fs{s}, fd{d};
  s->rows[0][0] = 100, s->rows[0][1] = 200;
  const int want[4][2] = {{7, 255}, {0, 7}, {0, 255}, {7, 7}};
  for (int mode = 0; mode < 4; ++mode) {
    d->rows[0][0] = d->rows[0][1] = 7;
    ASSERT_EQ(qfvideomskd_Thresh_Proces(s, d, 150, mode), 0);
    EXPECT_EQ(d->rows[0][0], want[mode][0]) << mode;
    EXPECT_EQ(d->rows[0][1], want[mode][1]) << mode;
  }
  // Dilating nothing gives nothing.
  QXRRawImage *zero = Img(9, 9);
  Free fz{zero};
  ASSERT_EQ(qfvideomskd_Dilate_cross(nullptr, zero, 1), 0);
  for (int k = 0; k < zero->size; ++k) ASSERT_EQ(zero->data[k], 0);
  // Cross erosion and dilation against the segment minimum and maximum.
  QXRRawImage *img = Img(15, 12);
  Free fi{img};
  std::mt19937 rng(3);
  for (int k = 0; k < img->size; ++k) img->data[k] = rng() % 3 ? 255 : static_cast<uint8_t>(rng() % 255);
  for (int erode = 0; erode < 2; ++erode)
    for (int r : {0, 1, 3}) {
      QXRRawImage *c = qfvideomskd_CopyImg(nullptr, img);
      Free fc{c};
      ASSERT_EQ(erode ? qfvideomskd_Erosion_cross(nullptr, c, r) : qfvideomskd_Dilate_cross(nullptr, c, r), 0);
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 15; ++x) {
          int v = img->rows[y][x];
          if (y >= r && y < 12 - r && x >= r && x < 15 - r) {
            v = erode ? 255 : 0;
            for (int k = -r; k <= r; ++k) {
              v = erode ? std::min<int>(v, std::min(img->rows[y + k][x], img->rows[y][x + k]))
                        : std::max<int>(v, std::max(img->rows[y + k][x], img->rows[y][x + k]));
            }
          }
          ASSERT_EQ(c->rows[y][x], v) << erode << " r " << r;
        }
    }
}

TEST(Filters, ClosingsDecayAndEdgeWeakening) {
  // The disk closing of 255 bridges a one-pixel gap and leaves the outer three rows alone.
  QXRRawImage *m = Img(15, 15);
  Free f{m};
  for (int y = 4; y < 11; ++y)
    for (int x = 2; x < 13; ++x) m->rows[y][x] = x == 7 ? 0 : 255;
  m->rows[1][7] = 0;
  ASSERT_EQ(qfvideomskd_Region_Contact(nullptr, m, 255), 0);
  EXPECT_EQ(m->rows[7][7], 255);
  EXPECT_EQ(m->rows[1][7], 0);
  // The decaying dilation: 255 nearby gives 203; pixels at or above t stay.
  QXRRawImage *d = Img(5, 5);
  Free fd{d};
  d->rows[2][2] = 255;
  d->rows[2][1] = 180;
  ASSERT_EQ(qfvideomskd_Dilate(nullptr, d, 1, 1, 170), 0);
  EXPECT_EQ(d->rows[1][1], 203);
  EXPECT_EQ(d->rows[2][1], 180);
  EXPECT_EQ(d->rows[0][0], 0);
  // Edge weakening with n = 2, d = 1: boundary pixels above 102 times 614 / 1024, nothing else.
  QXRRawImage *e = Img(9, 9);
  Free fe{e};
  for (int y = 2; y < 7; ++y)
    for (int x = 2; x < 7; ++x) e->rows[y][x] = 200;
  ASSERT_EQ(qfvideomskd_WeakenEdge(nullptr, e, 1, 2), 0);
  EXPECT_EQ(e->rows[2][4], (200 * 614) >> 10);
  EXPECT_EQ(e->rows[4][4], 200);
  EXPECT_EQ(qfvideomskd_WeakenEdge(nullptr, e, 1, 0), -3);
  ASSERT_EQ(qfvideomskd_WeakenEdge(nullptr, e, 1, 1), 0);
  EXPECT_EQ(e->rows[4][4], 200);
  // The square closing fills a one-pixel hole of a block; the cross closing at r = 1 dilates.
  QXRRawImage *q = Img(9, 9);
  Free fq{q};
  for (int y = 2; y < 7; ++y)
    for (int x = 2; x < 7; ++x) q->rows[y][x] = 255;
  q->rows[4][4] = 0;
  ASSERT_EQ(qfvideomskd_CloseOperation3(nullptr, q, 1), 0);
  EXPECT_EQ(q->rows[4][4], 255);
  EXPECT_EQ(q->rows[1][4], 0);
  QXRRawImage *c = Img(7, 7);
  Free fc{c};
  c->rows[3][3] = 255;
  ASSERT_EQ(qfvideomskd_CloseOperation2(nullptr, c, 1), 0);
  EXPECT_EQ(c->rows[2][3], 255);
  EXPECT_EQ(c->rows[2][2], 0);
}

// The disk closing by means written out: both steps over the band, each from the step before.
TEST(Filters, DiskClosingByMeans) {
  QXRRawImage *img = Img(16, 13);
  Free f{img};
  std::mt19937 rng(21);
  for (int k = 0; k < img->size; ++k) img->data[k] = static_cast<uint8_t>(rng() % 3 ? rng() % 256 : 0);
  for (int r : {1, 2}) {
    const int t = 120;
    std::vector<std::vector<int>> ref(13, std::vector<int>(16));
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 16; ++x) ref[y][x] = img->rows[y][x];
    for (int step = 0; step < 2; ++step) {
      auto next = ref;
      for (int y = r; y < 13 - r; ++y)
        for (int x = r; x < 16 - r; ++x) {
          if ((step == 0) != (ref[y][x] < t)) continue;
          int sum = 0, n = 0;
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
              if (dx * dx + dy * dy <= r * r && (step == 0) == (ref[y + dy][x + dx] >= t)) sum += ref[y + dy][x + dx], ++n;
          if (n) next[y][x] = sum / n;
        }
      ref = next;
    }
    QXRRawImage *c = qfvideomskd_CopyImg(nullptr, img);
    Free fc{c};
    ASSERT_EQ(qfvideomskd_CloseOperation(nullptr, c, r, t), 0);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(c->rows[y][x], ref[y][x]) << r << " " << x << " " << y;
  }
  EXPECT_EQ(qfvideomskd_CloseOperation(nullptr, nullptr, 1, 1), -3);
}

TEST(RegionHelpers, RunErasing) {
  struct Case {
    int start, len, width, erase_len;  // a run of 255 in a row of `width`
    bool x;                            // Line_Erase_X (else Line_Erase2)
    bool kept;
  } cases[] = {{2, 5, 20, 5, false, false}, {2, 6, 20, 5, false, true}, {18, 2, 20, 5, false, true},
               {14, 6, 20, 7, true, false}, {2, 7, 20, 7, true, true}};
  for (const Case &k : cases) {
    QXRRawImage *m = Img(k.width, 9);
    Free f{m};
    for (int x = k.start; x < k.start + k.len; ++x)
      for (int y = 2; y < 9; ++y) m->rows[y][x] = 255;  // columns of 7 reach the bottom: unfinished
    const QXRRect rc{0, 0, k.width, 9};
    ASSERT_EQ(k.x ? qfvideomskd_Line_Erase_X(m, &rc, k.erase_len) : qfvideomskd_Line_Erase2(m, k.erase_len), 0);
    EXPECT_EQ(m->rows[4][k.start] == 255, k.kept) << k.start << " " << k.len;
  }
  // Line_Erase removes single-pixel runs even inside its rectangle.
  QXRRawImage *m = Img(10, 10);
  Free f{m};
  m->rows[5][5] = 255;
  const QXRRect rc{0, 0, 9, 9};
  ASSERT_EQ(qfvideomskd_Line_Erase(m, &rc, 4), 0);
  EXPECT_EQ(m->rows[5][5], 0);
}

TEST(RegionHelpers, DiskEllipseAndHoles) {
  QXRRawImage *a = Img(40, 30), *b = Img(40, 30);
  Free fa{a}, fb{b};
  // Equal semi-axes: the ellipse is the disk.
  const QXRPoint pts[3] = {{10, 15}, {20, 25}, {30, 15}};
  ASSERT_EQ(qfvideomskd_FillEllipse(a, pts, 128), 0);
  ASSERT_EQ(qfvideomskd_FillCircle(b, QXRPoint{20, 15}, 10, 128), 0);
  EXPECT_EQ(std::vector<uint8_t>(a->data, a->data + a->size), std::vector<uint8_t>(b->data, b->data + b->size));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(b->rows[y][x], (x - 20) * (x - 20) + (y - 15) * (y - 15) <= 100 ? 128 : 0) << x << " " << y;
  // A disk whose centre lies outside fills only what is inside.
  QXRRawImage *c = Img(20, 20);
  Free fc{c};
  ASSERT_EQ(qfvideomskd_FillCircle(c, QXRPoint{-3, 10}, 5, 9), 0);
  int n = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = (x + 3) * (x + 3) + (y - 10) * (y - 10) <= 25;
      n += in;
      ASSERT_EQ(c->rows[y][x], in ? 9 : 0);
    }
  EXPECT_GT(n, 0);
  // An ellipse: every pixel by the focal-sum rule written out.
  QXRRawImage *e = Img(60, 40);
  Free fe{e};
  const QXRPoint el[3] = {{10, 20}, {30, 28}, {50, 20}};
  ASSERT_EQ(qfvideomskd_FillEllipse(e, el, 255), 0);
  const int A = 20, cf = static_cast<int>(LSQRT(400 - 64));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const uint32_t d1 = LSQRT((x - (30 - cf)) * (x - (30 - cf)) + (y - 20) * (y - 20));
      const uint32_t d2 = LSQRT((x - (30 + cf)) * (x - (30 + cf)) + (y - 20) * (y - 20));
      ASSERT_EQ(e->rows[y][x], d1 + d2 <= 2u * A ? 255 : 0) << x << " " << y;
    }
  // Hole filling: a hole in a disk fills, a notch within two pixels of the edge does not.
  QXRRawImage *m = Img(30, 30), *m32 = qfvideomskd_CreateImg(nullptr, 30, 30, 32, 1);
  Free fm{m}, f32{m32};
  qfvideomskd_FillCircle(m, QXRPoint{15, 15}, 12, 255);
  m->rows[15][15] = m->rows[15][16] = 0;
  for (int y = 14; y < 17; ++y) m->rows[y][2] = m->rows[y][3] = 0;  // reaches column 2
  qfvideomskd_U1to_I32(m, m32);
  ASSERT_EQ(qfvideomskd_Region_Filling(nullptr, m32, 0), 0);
  qfvideomskd_I32to_U1(m32, m);
  EXPECT_EQ(m->rows[15][15], 255);
  EXPECT_EQ(m->rows[15][2], 0);
}

TEST(MattingShapes, BandNeckAndKeyPoints) {
  // A lone 255 at (10, 10) becomes a cross of 17 pixels of 128.
  QXRRawImage *m = Img(21, 21);
  Free f{m};
  m->rows[10][10] = 255;
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, m), 0);
  int marked = 0;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) {
      const bool on = (x == 10 && y >= 6 && y <= 14) || (y == 10 && x >= 6 && x <= 14);
      marked += m->rows[y][x] == 128;
      ASSERT_EQ(m->rows[y][x], on ? 128 : 0) << x << " " << y;
    }
  EXPECT_EQ(marked, 17);
  // A full mask keeps 255 only beyond the border marks.
  MMemSet(m->data, 255, static_cast<size_t>(m->size));
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, m), 0);
  EXPECT_EQ(m->rows[4][10], 128);
  EXPECT_EQ(m->rows[5][10], 255);
  EXPECT_EQ(m->rows[10][16], 128);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x)
      ASSERT_EQ(m->rows[y][x], x >= 5 && x <= 15 && y >= 5 && y <= 15 ? 255 : 128) << x << "," << y;
  // A 255 pixel in the top row marks rows 0..4 of its column, one in the bottom row the last five.
  {
    QXRRawImage *r0 = Img(12, 12);
    Free fr{r0};
    r0->rows[0][7] = 255;
    r0->rows[11][3] = 255;
    ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, r0), 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x)
        ASSERT_EQ(r0->rows[y][x], (x == 7 && y <= 4) || (x == 3 && y >= 7) ? 128 : 0) << x << "," << y;
  }
  // Five by five is the smallest mask it takes.
  {
    QXRRawImage *five = Img(5, 5);
    Free f5{five};
    MMemSet(five->data, 255, static_cast<size_t>(five->size));
    ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, five), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(five->rows[y][x], 128);
  }
  // A 255 pixel in the first column marks columns 0..4 of its row.
  {
    QXRRawImage *c0 = Img(12, 12);
    Free f0{c0};
    c0->rows[6][0] = 255;
    ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, c0), 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(c0->rows[y][x], y == 6 && x <= 4 ? 128 : 0) << x << "," << y;
  }
  QXRRawImage *small = Img(4, 9);
  Free fs{small};
  EXPECT_EQ(qfvideomskd__BandWidth3(nullptr, small), -3);
  // Neck disk: A (50, 40) and B (50, 70) give centre (50, 198), radius 128.
  QXRPoint q[16] = {};
  for (int k : {0, 3, 4, 7}) q[k] = {50, 40};
  for (int k : {8, 9, 10, 11}) q[k] = {50, 70};
  QXRPoint c;
  int32_t r = 0;
  ASSERT_EQ(_GetNeckPara(q, &c, &r), 0);
  EXPECT_EQ(c.x, 50);
  EXPECT_EQ(c.y, 198);
  EXPECT_EQ(r, 128);
  for (int k : {8, 9, 10, 11}) q[k] = {50, 40};
  EXPECT_EQ(_GetNeckPara(q, &c, &r), -3);  // no direction
  // Key points with q15 as far from q12 as from q13: 28 % beyond both, moved by the offset.
  q[12] = {20, 50}, q[13] = {80, 50}, q[15] = {50, 80}, q[14] = {50, 60}, q[0] = {30, 30}, q[7] = {70, 30};
  QXRPoint k3[3];
  _GetKeyPts_16pt(q, k3, 200, 200);
  const int ox = (70 + 30) / 2 - (20 + 80) / 2, oy = (30 + 30) / 2 - (50 + 50) / 2;
  EXPECT_EQ(k3[0].x, static_cast<int>(0.28f * -60 * 1.0f + 20) + ox);
  EXPECT_EQ(k3[0].y, 50 + oy);
  EXPECT_EQ(k3[2].x, static_cast<int>(80 - 0.28f * -60 / 1.0f) + ox);
  EXPECT_EQ(k3[2].y, 50 + oy);
  EXPECT_EQ(k3[1].x, 50);
  EXPECT_EQ(k3[1].y, static_cast<int>(0.3f * (60 - 80) + 60));
}

TEST(MattingShapes, VideoMattingRefusesMissingArguments) {
  std::vector<uint8_t> px(20 * 20 * 3, 100);
  QXRImage img{};
  img.format = QXR_FMT_BGR, img.width = 20, img.height = 20, img.planes[0] = px.data(), img.pitches[0] = 60;
  QXRRawImage *matte = Img(20, 20, 77);
  Free fm{matte};
  const QXRFace face{{5, 5, 15, 15}, 0, 0, nullptr};
  const QXRFace no_points{{5, 5, 15, 15}, 0, 16, nullptr};
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, nullptr, &face, nullptr, nullptr, matte), -4);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &img, nullptr, nullptr, nullptr, matte), -4);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &img, &face, nullptr, nullptr, nullptr), -4);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &img, &no_points, nullptr, nullptr, matte), -3);
  for (int k = 0; k < matte->size; ++k) ASSERT_EQ(matte->data[k], 77);  // nothing written
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, nullptr, &face, matte), -4);
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, &img, nullptr, matte), -4);
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, &img, &face, nullptr), -4);
}

}  // namespace
