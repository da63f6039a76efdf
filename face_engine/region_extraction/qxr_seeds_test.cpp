// Alternative seeds, priors and bands: the Part's worked values and transcriptions.
#include "qxr_seeds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qxr_geometry.h"
#include "qxr_removal.h"
#include "qxr_test_photo.h"

namespace {

struct SeedsMask {
  QXRRawImage *m;
  SeedsMask(int w, int h, uint8_t v = 0, int ch = 1) : m(qfvideomskd_CreateImg(nullptr, w, h, 8, ch)) {
    MMemSet(m->data, v, static_cast<size_t>(m->size));
  }
  ~SeedsMask() { qfvideomskd_ReleaseImg(nullptr, &m); }
};

TEST(Priors, ParabolaWorkedValues) {
  SeedsMask m(100, 80, 9);
  QXRRect out;
  qfvideomskd_Parabola(10, 60, 0, 90, m.m, &out);
  EXPECT_EQ(out.left, 30);
  EXPECT_EQ(out.top, 10);
  EXPECT_EQ(out.right, 60);
  EXPECT_EQ(out.bottom, 60);
  auto lowest = [&](int x) {
    int last = -1;
    for (int y = 0; y < 80; ++y)
      if (m.m->rows[y][x] == 255) last = y;
    return last;
  };
  for (int y = 10; y < 20; ++y)
    for (int x = 30; x <= 60; ++x) ASSERT_EQ(m.m->rows[y][x], 255);
  EXPECT_EQ(lowest(45), 59);
  EXPECT_EQ(lowest(30), 54);
  EXPECT_EQ(lowest(60), 54);
  EXPECT_EQ(m.m->rows[15][29], 0);
  EXPECT_EQ(m.m->rows[15][61], 0);
  EXPECT_EQ(m.m->rows[0][0], 0);  // cleared first
  // Four rows: no full rows, the curve from the top row (k = -129: over the middle third it
  // holds every row down to the one above the bottom).
  qfvideomskd_Parabola(10, 14, 0, 90, m.m, &out);
  EXPECT_EQ(m.m->rows[10][45], 255);
  EXPECT_EQ(m.m->rows[13][30], 255);
  EXPECT_EQ(m.m->rows[14][45], 0);

  // A face rectangle's prior: the parabola over its inner part.
  const QXRRect face{10, 10, 70, 70};
  ASSERT_EQ(qfvideomskd_Generate_Prior_Map5(&face, m.m, &out), 0);
  EXPECT_EQ(out.top, 34);
  EXPECT_EQ(out.bottom, 61);
  EXPECT_EQ(out.left, 30 + (61 - 30) / 3);
}

TEST(Priors, MaskPriorOnAFullMask) {
  SeedsMask full(32, 40, 255), out(32, 40);
  const QXRPoint off{3, 2};
  QXRRect r;
  qfvideomskd_Generate_Prior_Map4(&off, full.m, out.m, &r);
  // left = xL = W/8 = 4, right = xR = 7W/8 = 28, top = 0.3 H = 12, bottom = 9H/10 = 36.
  SeedsMask want(32, 40);
  QXRRect wr;
  qfvideomskd_Parabola(12 + 2, 36 + 2, 4 + 3, 28 + 3, want.m, &wr);
  EXPECT_EQ(r.left, wr.left);
  EXPECT_EQ(r.top, 14);
  EXPECT_EQ(r.bottom, 38);
  EXPECT_EQ(std::vector<uint8_t>(out.m->data, out.m->data + out.m->size),
            std::vector<uint8_t>(want.m->data, want.m->data + want.m->size));
}

TEST(Bands, DistanceAndCrossBands) {
  // w = 2 on a block: -2 and below stay 255, -1..2 become 128, the rest 0.
  SeedsMask m(30, 30);
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) m.m->rows[y][x] = 255;
  QXRRawImage *d = qfvideomskd_CreateImg(nullptr, 30, 30, 32, 1);
  qfvideomskd_CalcSignedDistance(m.m, d, 255);
  std::vector<int32_t> dist(reinterpret_cast<int32_t *>(d->data), reinterpret_cast<int32_t *>(d->data) + 900);
  qfvideomskd_ReleaseImg(nullptr, &d);
  ASSERT_EQ(qfvideomskd__BandWidth(nullptr, m.m, 2), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const int s = dist[y * 30 + x];
      ASSERT_EQ(m.m->rows[y][x], s <= -2 ? 255 : s <= 2 ? 128 : 0) << x << "," << y;
    }
  EXPECT_EQ(m.m->rows[15][15], 255);
  EXPECT_EQ(m.m->rows[15][9], 128);
  EXPECT_EQ(m.m->rows[15][4], 0);
  // r = 3, a lone 255 at column 0 of an inner row: columns 0..2 of that row only.
  SeedsMask c(12, 12);
  c.m->rows[6][0] = 255;
  ASSERT_EQ(qfvideomskd__BandWidth2(nullptr, c.m, 3), 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(c.m->rows[y][x], y == 6 && x <= 2 ? 128 : 0) << x << "," << y;
  // An inner pixel marks its cross of radius r.
  SeedsMask i(12, 12);
  i.m->rows[6][6] = 255;
  ASSERT_EQ(qfvideomskd__BandWidth2(nullptr, i.m, 2), 0);
  int marked = 0;
  for (int k = 0; k < i.m->size; ++k) marked += i.m->data[k] == 128;
  EXPECT_EQ(marked, 9);
  EXPECT_EQ(qfvideomskd__BandWidth2(nullptr, i.m, 12), -3);
  // A block on the top row: the band reaches row 0 beside it; a lone 255 in row 0 marks rows
  // 0..r of its column.
  SeedsMask top(30, 30);
  for (int y = 0; y < 14; ++y)
    for (int x = 8; x < 22; ++x) top.m->rows[y][x] = 255;
  QXRRawImage *td = qfvideomskd_CreateImg(nullptr, 30, 30, 32, 1);
  qfvideomskd_CalcSignedDistance(top.m, td, 255);
  std::vector<int32_t> tdist(reinterpret_cast<int32_t *>(td->data), reinterpret_cast<int32_t *>(td->data) + 900);
  qfvideomskd_ReleaseImg(nullptr, &td);
  ASSERT_EQ(qfvideomskd__BandWidth(nullptr, top.m, 2), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const int s = tdist[y * 30 + x];
      ASSERT_EQ(top.m->rows[y][x], s <= -2 ? 255 : s <= 2 ? 128 : 0) << x << "," << y;
    }
  EXPECT_EQ(top.m->rows[0][7], 128);
  SeedsMask t2(12, 12);
  t2.m->rows[0][5] = 255;
  ASSERT_EQ(qfvideomskd__BandWidth2(nullptr, t2.m, 3), 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(t2.m->rows[y][x], x == 5 && y <= 3 ? 128 : 0) << x << "," << y;
  // No room in the pool for the work image: -1, the mask unchanged.
  qxr_test::Pool tiny(512);
  EXPECT_EQ(qfvideomskd__BandWidth(tiny.pool, m.m, 2), -1);
  EXPECT_EQ(qfvideomskd__BandWidth2(tiny.pool, m.m, 2), -1);
  EXPECT_EQ(qfvideomskd__BandWidth(nullptr, nullptr, 2), -4);
  EXPECT_EQ(qfvideomskd__BandWidth2(nullptr, nullptr, 2), -4);
}

TEST(Seeds, PointSeedsAndPreviousMasks) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("grace_hopper.jpg", &p));
  SeedsMask img(p.width, p.height, 0, 3);
  for (int y = 0; y < p.height; ++y) std::memcpy(img.m->rows[y], &p.bgr[y * p.pitch], 3 * p.width);
  // 95 points from the label; p0.x 10 and p18.x 110 would move by 5 each.
  std::vector<QXRPoint> pts;
  for (const auto &q : p.label.faces[0].points) pts.push_back({static_cast<int>(q.x), static_cast<int>(q.y)});
  std::vector<QXRPoint> moved = pts;
  moved[0].x = 10, moved[18].x = 110;
  SeedsMask m(p.width, p.height);
  QXRRect out;
  ASSERT_EQ(qfvideomskd_InitRegion_By95pts(nullptr, img.m, m.m, 95, moved.data(), &out), 0);
  EXPECT_EQ(moved[0].x, 15);
  EXPECT_EQ(moved[18].x, 105);
  SeedsMask seed(p.width, p.height);
  ASSERT_EQ(qfvideomskd_InitRegion_By95pts(nullptr, img.m, seed.m, 95, pts.data(), &out), 0);
  EXPECT_EQ(out.left, pts[1].x);
  EXPECT_EQ(out.bottom, pts[9].y);
  int n = 0;
  for (int k = 0; k < seed.m->size; ++k) n += seed.m->data[k] == 255;
  EXPECT_GT(n, 2000);
  const int cx = (pts[1].x + pts[17].x) / 2, cy = (pts[1].y + pts[9].y) / 2;
  EXPECT_EQ(seed.m->rows[cy][cx], 255);
  qxr_test::WriteImage("seed95_grace.png", seed.m->data, p.width, p.height, seed.m->stride, 1);
  // Extension below the seed adds pixels of the seed's colour only.
  const int before = n;
  const QXRRect face{static_cast<int>(p.label.faces[0].box[0]), static_cast<int>(p.label.faces[0].box[1]),
                     static_cast<int>(p.label.faces[0].box[2]), static_cast<int>(p.label.faces[0].box[3])};
  ASSERT_EQ(qfvideomskd_Extend_InitRegion(img.m, seed.m, &face, &out, 95, pts.data()), 0);
  n = 0;
  for (int k = 0; k < seed.m->size; ++k) n += seed.m->data[k] == 255;
  EXPECT_GE(n, before);
  EXPECT_EQ(qfvideomskd_Extend_InitRegion(img.m, seed.m, &face, &out, 95, nullptr), -4);
  // An empty previous mask leaves the current mask as it is.
  SeedsMask prev(p.width, p.height), cur(p.width, p.height);
  cur.m->rows[100][100] = 255;
  ASSERT_EQ(qfvideomskd_ModifyMaskByPreMask(nullptr, prev.m, cur.m), 0);
  EXPECT_EQ(cur.m->rows[100][100], 255);
  EXPECT_EQ(cur.m->rows[100][101], 0);
  // A previous mask with a small piece the current one lost inside its box: given back.
  SeedsMask pm(60, 60), cm(60, 60);
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 50; ++x) pm.m->rows[y][x] = cm.m->rows[y][x] = 255;
  for (int y = 25; y < 32; ++y)
    for (int x = 25; x < 32; ++x) cm.m->rows[y][x] = 0;  // a hole of 49 pixels
  ASSERT_EQ(qfvideomskd_ModifyMaskByPreMask(nullptr, pm.m, cm.m), 0);
  EXPECT_EQ(cm.m->rows[28][28], 255);
  // The probable mask: the previous mask moved by the difference of its centre column (29) and
  // the current box's middle (19), 10 columns, fills the current mask's hole in the rectangle's
  // rows; below them, the eroded previous mask (columns 25..34, rows 15..24) marks 128.
  SeedsMask pp(60, 60), cc(60, 60);
  for (int y = 10; y < 30; ++y)
    for (int x = 20; x < 40; ++x) pp.m->rows[y][x] = 255;
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) cc.m->rows[y][x] = (y >= 15 && y < 20 && x >= 12 && x < 17) ? 0 : 255;
  const QXRRect rows{0, 0, 60, 17};
  QXRRawImage *o = qfvideomskd__GetProbalMask_byPre(nullptr, &rows, pp.m, cc.m);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->rows[15][12], 255);
  EXPECT_EQ(o->rows[16][16], 255);
  EXPECT_EQ(o->rows[17][15], 128);
  EXPECT_EQ(o->rows[17][12], 0);
  EXPECT_EQ(o->rows[12][20], 0);  // the current mask is 255 there
  qfvideomskd_ReleaseImg(nullptr, &o);
  // The seed from a previous mask on the photo: eroded and cleaned, never larger.
  SeedsMask pre(p.width, p.height), ms(p.width, p.height);
  for (int k = 0; k < pre.m->size; ++k) pre.m->data[k] = seed.m->data[k];
  ASSERT_EQ(qfvideomskd_GetInitRegionByPre(nullptr, img.m, pre.m, ms.m), 0);
  int after = 0;
  for (int k = 0; k < ms.m->size; ++k) after += ms.m->data[k] == 255;
  EXPECT_GT(after, 0);
  EXPECT_LT(after, n);
  QXRRgbHist h{};
  ASSERT_EQ(qfvideomskd_Create_RGBHist(nullptr, &h), 0);
  qfvideomskd_Release_RGBHist(nullptr, &h);
  EXPECT_EQ(h.first, nullptr);
  qfvideomskd_Release_RGBHist(nullptr, nullptr);
}

// The 95-point seed written out (pull-in, column owners, lower bounds), then the same colour
// removal the operation ends with.
TEST(Seeds, NinetyFivePointSeedAgainstATranscription) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  SeedsMask img(p.width, p.height, 0, 3), got(p.width, p.height), want(p.width, p.height);
  for (int y = 0; y < p.height; ++y) std::memcpy(img.m->rows[y], &p.bgr[y * p.pitch], 3 * p.width);
  std::vector<QXRPoint> pts;
  for (const auto &q : p.label.faces[0].points) pts.push_back({static_cast<int>(q.x), static_cast<int>(q.y)});
  std::vector<QXRPoint> ref = pts;
  QXRRect out;
  ASSERT_EQ(qfvideomskd_InitRegion_By95pts(nullptr, img.m, got.m, 95, pts.data(), &out), 0);
  for (int k = 0; k <= 8; ++k) {
    const int d = (ref[18 - k].x - ref[k].x) / 20;
    ref[k].x += d, ref[18 - k].x -= d;
  }
  for (int k = 0; k < 19; ++k) EXPECT_EQ(pts[k].x, ref[k].x) << k;
  std::vector<int> owner(p.width, 0);
  for (int k = 1; k <= 16; ++k)
    for (int x = std::min(ref[k].x, ref[k + 1].x); x < std::max(ref[k].x, ref[k + 1].x); ++x) owner[x] = k;
  for (int x = ref[1].x; x < ref[17].x; ++x) {
    const QXRPoint a = ref[owner[x]], b = ref[owner[x] + 1];
    const int bound = b.x == a.x ? a.y : (b.y - a.y) * (x - a.x) / (b.x - a.x) + a.y;
    for (int y = ref[1].y; y < ref[9].y; ++y)
      if (y <= bound) want.m->rows[y][x] = 255;
  }
  qfvideomskd_RemoveRegion_ByGauss(img.m, want.m, 1);
  EXPECT_EQ(std::vector<uint8_t>(got.m->data, got.m->data + got.m->size),
            std::vector<uint8_t>(want.m->data, want.m->data + want.m->size));
  EXPECT_EQ(out.right, ref[17].x);
  EXPECT_EQ(out.top, ref[1].y);
}

TEST(Seeds, SixteenPointSeed) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  SeedsMask img(p.width, p.height, 0, 3), m(p.width, p.height);
  for (int y = 0; y < p.height; ++y) std::memcpy(img.m->rows[y], &p.bgr[y * p.pitch], 3 * p.width);
  std::vector<QXRPoint> pts;
  for (const auto &q : p.label.faces[0].points) pts.push_back({static_cast<int>(q.x), static_cast<int>(q.y)});
  static const int kFrom[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  QXRPoint q[16];
  for (int k = 0; k < 15; ++k) q[k] = pts[kFrom[k]];
  q[15] = {(pts[71].x + pts[66].x) / 2, (pts[71].y + pts[66].y) / 2};
  const QXRRect face{static_cast<int>(p.label.faces[0].box[0]), static_cast<int>(p.label.faces[0].box[1]),
                     static_cast<int>(p.label.faces[0].box[2]), static_cast<int>(p.label.faces[0].box[3])};
  QXRRect out;
  ASSERT_EQ(qfvideomskd_InitRegion_By16pts(img.m, m.m, &face, q, &out), 0);
  EXPECT_EQ(out.bottom, q[14].y);
  int n = 0;
  for (int k = 0; k < m.m->size; ++k) n += m.m->data[k] == 255;
  EXPECT_GT(n, 500);
  const QXRRect outside{-1, 0, 10, 10};
  EXPECT_EQ(qfvideomskd_InitRegion_By16pts(img.m, m.m, &outside, q, &out), -3);
}

}  // namespace
