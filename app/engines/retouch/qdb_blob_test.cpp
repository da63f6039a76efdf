// The deblemish toolkit: the blob filters' worked cases, extraction, dilation, drawing, resizing,
// geometry, and the dark-spot scoring against a float correlation, its regions and its strips.
#include "qdb_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

struct BlobPlane {
  int w, h, pitch;
  std::vector<uint8_t> px;
  BlobPlane(int w_, int h_, uint8_t fill) : w(w_), h(h_), pitch(w_ + 3), px(size_t(pitch) * h_, fill) {}
  uint8_t &at(int x, int y) { return px[size_t(y) * pitch + x]; }
  void Rect(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at(x, y) = v;
  }
};

TEST(QdbBlob, ExtractionCountsBoxesAndList) {
  BlobPlane p(12, 8, 9);
  p.Rect(3, 2, 7, 5, 1);  // 4 x 3
  p.at(7, 4) = 1;
  std::vector<QdbPoint> list(100);
  int32_t n = 0;
  QdbBox box;
  qdbExtractBlob4(&p.at(4, 2), p.pitch, p.w, p.h, list.data(), 100, &n, 1, 5, &box, 4, 2);
  EXPECT_EQ(n, 13);
  EXPECT_EQ(box.left, -1);
  EXPECT_EQ(box.right, 3);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 2);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(p.at(x, y), (x >= 3 && x < 7 && y >= 2 && y < 5) || (x == 7 && y == 4) ? 5 : 9);
  for (int i = 0; i < n; ++i) EXPECT_EQ(p.at(4 + list[i].x, 2 + list[i].y), 5);
}

// A blob that is reached only by going up (the right arm of a U from its bottom) and the central
// region of every orientation.
TEST(QdbBlob, UpwardArmsAndCentralRegions) {
  BlobPlane p(10, 8, 0);
  p.Rect(1, 1, 2, 6, 3);  // left arm, seeded at its top
  p.Rect(1, 5, 8, 6, 3);  // bottom
  p.Rect(7, 4, 8, 6, 3);  // right arm, one pixel reached upward
  std::vector<QdbPoint> list(100);
  int32_t n = 0;
  QdbBox box;
  qdbExtractBlob4(&p.at(1, 1), p.pitch, p.w, p.h, list.data(), 100, &n, 3, 7, &box, 1, 1);
  EXPECT_EQ(n, 5 + 5 + 2);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(p.at(7, 4), 7);
  struct Case {
    int o, w, h, l, t, r, b;
  } cases[] = {{1, 41, 37, 10, 18, 30, 27}, {2, 41, 37, 20, 9, 30, 27}, {3, 41, 37, 10, 9, 20, 27},
               {4, 41, 37, 10, 9, 30, 18}, {7, 41, 37, 10, 18, 30, 27}, {0, 41, 37, 10, 18, 30, 27}};
  for (const Case &c : cases) {
    int32_t out[4];
    qdbCentralRegion(c.o, c.w, c.h, out);
    EXPECT_EQ(out[0], c.l) << c.o;
    EXPECT_EQ(out[1], c.t) << c.o;
    EXPECT_EQ(out[2], c.r) << c.o;
    EXPECT_EQ(out[3], c.b) << c.o;
  }
}

TEST(QdbBlob, FilterCases) {
  std::vector<QdbPoint> list(4096);
  // qdbFilterBlob: a 9 x 9 square, maximum 100, seeded outside the central region: kept.
  {
    BlobPlane p(100, 100, 255);
    p.Rect(2, 2, 11, 11, 0);
    QdbPoint seeds[8];
    QdbSeeds rec{seeds, 0};
    qdbFilterBlob(p.px.data(), p.pitch, p.w, p.h, list.data(), 4096, 0, 90, 100, 50, &rec, 8, 1, 1);
    EXPECT_EQ(p.at(5, 5), 90);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(seeds[0].x, 2);
    EXPECT_EQ(seeds[0].y, 2);
  }
  // The same square seeded inside the central region of a face with points (limit 50): dropped.
  {
    BlobPlane p(100, 100, 255);
    p.Rect(40, 55, 49, 64, 0);
    qdbFilterBlob(p.px.data(), p.pitch, p.w, p.h, list.data(), 4096, 0, 90, 100, 50, nullptr, 0, 1, 1);
    EXPECT_EQ(p.at(44, 60), 255);
  }
  // A 10 x 1 line: dropped (wider than 9). Two pixels: dropped (fewer than 3).
  {
    BlobPlane p(100, 100, 255);
    p.Rect(2, 2, 12, 3, 0);
    p.Rect(2, 20, 4, 21, 0);
    qdbFilterBlob(p.px.data(), p.pitch, p.w, p.h, list.data(), 4096, 0, 90, 100, 50, nullptr, 0, 1, 1);
    EXPECT_EQ(p.at(5, 2), 255);
    EXPECT_EQ(p.at(2, 20), 255);
  }
  // Seeds past the record's capacity leave their blobs as they are.
  {
    BlobPlane p(100, 100, 255);
    p.Rect(2, 2, 5, 5, 0);
    p.Rect(20, 2, 23, 5, 0);
    QdbPoint seeds[1];
    QdbSeeds rec{seeds, 0};
    qdbFilterBlob(p.px.data(), p.pitch, p.w, p.h, list.data(), 4096, 0, 90, 100, 50, &rec, 1, 1, 1);
    EXPECT_EQ(p.at(3, 3), 90);
    EXPECT_EQ(p.at(21, 3), 0);
  }
  // qdbFilterBlob8: a 20 x 2 blob is kept (length 20 >= 15); a filled 5 x 6 block is dropped.
  {
    BlobPlane p(100, 100, 255);
    p.Rect(2, 2, 22, 4, 2);
    p.Rect(60, 10, 65, 16, 2);
    qdbFilterBlob8(p.px.data(), p.pitch, p.w, p.h, list.data(), 4096, 2, 1, 30, 50, 1);
    EXPECT_EQ(p.at(10, 3), 1);
    EXPECT_EQ(p.at(62, 12), 255);
  }
  // VS31FilterBlob4Con: blobs below the minimum become 255, others the label.
  {
    BlobPlane p(20, 10, 9);
    p.Rect(1, 1, 3, 3, 0);   // 4 pixels
    p.Rect(10, 1, 13, 3, 0); // 6 pixels
    VS31FilterBlob4Con(p.px.data(), p.pitch, p.w, p.h, list.data(), 4096, 5, 0, 1);
    EXPECT_EQ(p.at(1, 1), 255);
    EXPECT_EQ(p.at(11, 2), 1);
    EXPECT_EQ(p.at(0, 0), 9);
  }
  // qdbFilterConnect2Mask: a blob half on the reference value stays; one more pixel removes it.
  for (int extra : {0, 1}) {
    BlobPlane p(20, 10, 255), ref(20, 10, 255);
    p.Rect(2, 2, 12, 3, 90);            // 10 pixels
    ref.Rect(2, 2, 7 + extra, 3, 0);    // 5 or 6 of them on 0
    qdbFilterConnect2Mask(p.px.data(), p.pitch, p.w, p.h, ref.px.data(), ref.pitch, ref.w, ref.h, 0, 0, list.data(), 4096,
                          0, 90, 100, 50);
    EXPECT_EQ(p.at(9, 2), extra ? 255 : 100) << extra;
  }
}

TEST(QdbBlob, DilationThresholdAndBoxes) {
  Pool pool;
  std::mt19937 rng(1);
  BlobPlane p(15, 12, 255);
  for (int i = 0; i < 12; ++i) p.at(int(rng() % 15), int(rng() % 12)) = 7;
  p.at(5, 5) = 33;
  for (int k : {3, 5, 7}) {
    BlobPlane d = p;
    ASSERT_EQ(VS31Dilate(pool.handle, d.px.data(), d.pitch, d.w, d.h, k, k, 7), 0);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        bool hit = false;
        for (int j = -k / 2; j <= k / 2 && k != 7; ++j)
          for (int i = -k / 2; i <= k / 2; ++i) {
            const int sx = x + i, sy = y + j;
            if (sx >= k / 2 && sy >= k / 2 && sx < p.w - k / 2 && sy < p.h - k / 2 && p.at(sx, sy) == 7) hit = true;
          }
        ASSERT_EQ(d.at(x, y), hit ? 7 : 255) << k << " " << x << "," << y;
      }
    BlobPlane o = p;
    ASSERT_EQ(VS31Dilate_KeepOthers(pool.handle, o.px.data(), o.pitch, o.w, o.h, 3, 3, 7), 0);
    EXPECT_EQ(o.at(5, 5), 33);
  }
  BlobPlane t(6, 2, 0);
  for (int x = 0; x < 6; ++x) t.at(x, 0) = uint8_t(48 + x), t.at(x, 1) = uint8_t(x);
  BlobPlane out(6, 2, 7);
  VS31Threshold(t.px.data(), t.pitch, 6, 2, out.px.data(), out.pitch, 50);
  EXPECT_EQ(out.at(2, 0), 0);
  EXPECT_EQ(out.at(3, 0), 255);
  int32_t box[4];
  VS31ExtractValidRC(t.px.data(), t.pitch, 6, 2, box, 3);
  EXPECT_EQ(box[0], 3);
  EXPECT_EQ(box[1], 1);
  EXPECT_EQ(box[2], 3);
  EXPECT_EQ(box[3], 1);
  VS31ExtractValidRC(t.px.data(), t.pitch, 6, 2, box, 200);
  EXPECT_EQ(box[0], 6);
  EXPECT_EQ(box[1], 2);
  EXPECT_EQ(box[2], 0);
  EXPECT_EQ(box[3], 0);
}

TEST(QdbBlob, ResizeAndLuminance) {
  BlobPlane s(7, 5, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) s.at(x, y) = uint8_t(10 * y + x);
  BlobPlane d(11, 3, 0);
  VS31Resize(s.px.data(), s.pitch, 7, 5, d.px.data(), d.pitch, 11, 3, 0);
  const long sx = ((7L << 16) | 0x8000) / 11, sy = ((5L << 16) | 0x8000) / 3;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(d.at(x, y), s.at(int((x * sx) >> 16), int((y * sy) >> 16)));
  BlobPlane same(7, 5, 0);
  VS31Resize(s.px.data(), s.pitch, 7, 5, same.px.data(), same.pitch, 7, 5, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(same.at(x, y), s.at(x, y));
  BlobPlane keep(11, 3, 42);
  VS31Resize(s.px.data(), s.pitch, 7, 5, keep.px.data(), keep.pitch, 11, 3, 1);
  EXPECT_EQ(keep.at(3, 1), 42);
  std::vector<uint8_t> yuyv(8 * 2 * 4);
  for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = uint8_t(i);
  VS31Img img{};
  img.width = 8, img.height = 4, img.format = VS31_FMT_YUYV, img.pitch = 16, img.data = yuyv.data();
  BlobPlane yl(3, 2, 0);
  ASSERT_EQ(VS31ReduceImg2YCh(&img, yl.px.data(), yl.pitch, 3, 2), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(yl.at(x, y), yuyv[size_t((y * ((4 << 16) / 2)) >> 16) * 16 + 2 * ((x * ((8 << 16) / 3)) >> 16)]);
  img.format = VS31_FMT_UYVY;
  EXPECT_EQ(VS31ReduceImg2YCh(&img, yl.px.data(), yl.pitch, 3, 2), -101);
}

TEST(QdbGeometry, PointsLinesPolygonsAndFits) {
  EXPECT_EQ(VS31vDistance1L(1, 2, -3, 7), 9);
  QdbPoint a, b;
  VS31vPerpendPoint(10, 0, 10, 20, &a, &b, 8);
  EXPECT_EQ(a.x, 6);
  EXPECT_EQ(a.y, 10);
  EXPECT_EQ(b.x, 14);
  EXPECT_EQ(b.y, 10);
  VS31vPerpendPoint(0, 5, 20, 5, &a, &b, 8);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 1);
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 9);
  VS31vPerpendPoint(0, 0, 20, 20, &a, &b, 20);
  EXPECT_EQ(a.x + b.x, 20);  // symmetric about the midpoint (10, 10)
  EXPECT_EQ(a.y + b.y, 20);
  EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), 20, 1.5);
  EXPECT_EQ(a.x - 10, -(a.y - 10));  // on the perpendicular
  // A triangle: outline and rows filled, except the row of its lowest vertex (outline only).
  BlobPlane p(20, 20, 0);
  const QdbPoint tri[3] = {{2, 2}, {15, 2}, {8, 12}};
  qdbFillPolygon(p.px.data(), p.pitch, 20, 20, tri, 3, 7);
  EXPECT_EQ(p.at(8, 6), 7);
  EXPECT_EQ(p.at(8, 12), 7);
  int row12 = 0, row13 = 0;
  for (int x = 0; x < 20; ++x) row12 += p.at(x, 12) == 7, row13 += p.at(x, 13) == 7;
  EXPECT_EQ(row12, 1);
  EXPECT_EQ(row13, 0);
  EXPECT_EQ(p.at(1, 6), 0);
  // Lines far outside paint only inside.
  BlobPlane q(10, 10, 0);
  qdbLineTo(q.px.data(), q.pitch, 10, 10, 9, -50, 5, 50, 5);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(q.at(x, 5), 9);
  qdbLineTo(q.px.data(), q.pitch, 10, 10, 3, 0, 0, 9, 9);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q.at(i, i), 3);
  EXPECT_EQ(q.at(4, 5), 9);
  const QdbPoint line[4] = {{0, 1}, {1, 3}, {2, 5}, {3, 7}};
  float slope = 0, icpt = 0;
  int32_t vertical = -1;
  VS31vFitLine(line, 4, &slope, &icpt, &vertical);
  EXPECT_EQ(vertical, 0);
  EXPECT_FLOAT_EQ(slope, 2.0f);
  EXPECT_FLOAT_EQ(icpt, 1.0f);
  const QdbPoint up[2] = {{4, 1}, {4, 9}};
  VS31vFitLine(up, 2, &slope, &icpt, &vertical);
  EXPECT_EQ(vertical, 1);
}

// The ring template, and its correlation against a float computation on random windows.
TEST(QdbMole, TemplateAndCorrelation) {
  std::vector<uint8_t> t(11 * 11);
  VS31FSpecial(t.data(), 11, 11);
  EXPECT_EQ(t[5 * 11 + 5], 0);
  EXPECT_EQ(t[5 * 11 + 4], 11);
  EXPECT_EQ(t[0], 30);
  EXPECT_EQ(t[3 * 11 + 3], 26);
  EXPECT_EQ(t[2 * 11 + 3], 30);
  // Any other size takes the ring 0, 45, 56, 56 and then 0.
  std::vector<uint8_t> t9(9 * 9);
  VS31FSpecial(t9.data(), 9, 9);
  EXPECT_EQ(t9[4 * 9 + 4], 0);
  EXPECT_EQ(t9[4 * 9 + 3], 45);
  EXPECT_EQ(t9[4 * 9 + 1], 56);
  EXPECT_EQ(t9[0], 0);
  std::mt19937 rng(3);
  const int w = 60, h = 40, stride = (w + 4) & ~3;
  for (int round = 0; round < 6; ++round) {
    std::vector<uint8_t> y(size_t(w) * h);
    const int base = 90 + int(rng() % 90), amp = 30 + int(rng() % 60);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const double d = std::hypot(x - 30, r - 20);
        y[size_t(r) * w + x] = uint8_t(std::clamp(base - amp * std::exp(-d * d / 8) + int(rng() % 31) - 15, 0.0, 255.0));
      }
    std::vector<uint16_t> sums(size_t(stride) * (h + 1));
    std::vector<uint32_t> squares(sums.size());
    VS31Integral(y.data(), w, VS31_TYPE_U8, sums.data(), squares.data(), stride, w, h);
    std::vector<uint8_t> c(size_t(w) * h, 0), b(size_t(w) * h, 0);
    VS31FastNCC(sums.data(), squares.data(), stride, w, h, t.data(), 11, 11, c.data() + 5 * w + 5, w, b.data() + 5 * w + 5, w);
    for (int wy = 0; wy + 11 <= h - 1; ++wy)
      for (int wx = 0; wx + 11 <= w - 1; ++wx) {
        double st = 0, sp = 0, stt = 0, spp = 0, stp = 0;
        for (int j = 0; j < 11; ++j)
          for (int i = 0; i < 11; ++i) {
            const double tv = t[j * 11 + i], pv = y[size_t(wy + j) * w + wx + i];
            st += tv, sp += pv, stt += tv * tv, spp += pv * pv, stp += tv * pv;
          }
        const double n = 121, cov = stp - st * sp / n, vt = stt - st * st / n, vp = spp - sp * sp / n;
        const size_t centre = size_t(wy + 5) * w + wx + 5;
        // The integer mean q = Sx / 11 truncates, which the variance of a low-contrast window
        // (sigma under about 10) does not absorb: only contrasted windows are compared.
        if (vp < 121 * 100) continue;
        const double rr = cov / std::sqrt(vt * vp), expected = std::clamp(128 + 128 * rr * std::fabs(rr), 0.0, 255.0);
        // The dark-spot template is bright outside: a dark centre correlates positively.
        // The shifts that keep V x sT in range and the truncated template mean put the fixed
        // point a few levels under the float value: up to 5 here.
        if (expected > 133) {
          EXPECT_NEAR(b[centre], expected, 5) << wx << "," << wy;
          EXPECT_EQ(c[centre], 0);
        } else if (expected < 123) {
          EXPECT_EQ(c[centre], 255) << wx << "," << wy;
        }
      }
  }
  // A flat window is skipped: the candidate stays, with no score.
  std::vector<uint8_t> flat(size_t(w) * h, 100), c(size_t(w) * h, 0), b(size_t(w) * h, 0);
  std::vector<uint16_t> sums(size_t(stride) * (h + 1));
  std::vector<uint32_t> squares(sums.size());
  VS31Integral(flat.data(), w, VS31_TYPE_U8, sums.data(), squares.data(), stride, w, h);
  VS31FastNCC(sums.data(), squares.data(), stride, w, h, t.data(), 11, 11, c.data() + 5 * w + 5, w, b.data() + 5 * w + 5, w);
  EXPECT_EQ(c, std::vector<uint8_t>(size_t(w) * h, 0));
  EXPECT_EQ(b, std::vector<uint8_t>(size_t(w) * h, 0));
}

TEST(QdbMole, SoftThresholdRegionsAndStrips) {
  Pool pool;
  BlobPlane b(20, 12, 140);
  b.Rect(4, 4, 7, 7, 200);
  b.at(5, 5) = 230;  // the peak
  b.at(15, 8) = 100; // low
  std::vector<QdbPoint> list(1024);
  ASSERT_EQ(VS31SoftThres(pool.handle, b.px.data(), b.pitch, b.w, b.h, list.data(), 1024, 148, 133, 80, 0), 0);
  // The peak 230: g = 80 - (82 x 10) / 108 = 73, k = 187, t = (187 x 230 + 128) >> 8 = 168.
  EXPECT_EQ(b.at(5, 5), 0);
  EXPECT_EQ(b.at(4, 4), 0);
  EXPECT_EQ(b.at(3, 4), 140);
  EXPECT_EQ(b.at(15, 8), 128);
  EXPECT_EQ(b.at(0, 3), 128);
  EXPECT_EQ(b.at(19, 3), 128);
  // Strips: the scores with a large memory already used (several strips) equal those of one.
  std::mt19937 rng(6);
  const int w = 120, h = 150;
  std::vector<uint8_t> y(size_t(w) * h);
  for (auto &v : y) v = uint8_t(150 + rng() % 10);
  for (int k = 0; k < 25; ++k) {
    const int cx = 8 + int(rng() % (w - 16)), cy = 8 + int(rng() % (h - 16));
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i) y[size_t(cy + j) * w + cx + i] = uint8_t(90 + rng() % 10);
  }
  std::vector<uint8_t> c1(size_t(w) * h, 0), b1(size_t(w) * h, 7), c2 = c1, b2 = b1;
  ASSERT_EQ(qdbMoleMatch(pool.handle, y.data(), w, w, h, c1.data(), w, b1.data(), w, 18, 20, 8, 0), 0);
  // 1,990,000 bytes already used leave room for 32 strips of 4 rows (plus the margin).
  ASSERT_EQ(qdbMoleMatch(pool.handle, y.data(), w, w, h, c2.data(), w, b2.data(), w, 18, 20, 8, 1990000), 0);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(c1, c2);
  // Past any budget: one strip per row, the same scores.
  std::vector<uint8_t> c3(size_t(w) * h, 0), b3(size_t(w) * h, 7);
  ASSERT_EQ(qdbMoleMatch(pool.handle, y.data(), w, w, h, c3.data(), w, b3.data(), w, 18, 20, 8, 3000000), 0);
  EXPECT_EQ(b1, b3);
  int scored = 0;
  for (uint8_t v : b1) scored += v > 128;
  EXPECT_GT(scored, 25);
  // Rows near the bottom are scored too (their windows fit).
  int bottom = 0;
  for (int x = 0; x < w; ++x) bottom += b2[size_t(h - 7) * w + x] != 0 || c2[size_t(h - 7) * w + x] != 0;
  EXPECT_GT(bottom, 0);
}

// The correlation of one window, transcribed from the integer steps: template statistics, the
// window's sums taken directly, the denominator by its four cases, the score.
int QdbTestNccScore(const std::vector<uint8_t> &y, int w, int wx, int wy, const std::vector<uint8_t> &t, int s) {
  const int c = s / 2;
  long long total = 0;
  for (uint8_t v : t) total += v;
  const long long mt = total * 256 / (s * s);
  long long st = 0;
  for (uint8_t v : t) st += (16LL * v - (mt >> 4)) * (16LL * v - (mt >> 4));
  const long long e = (long long)t[size_t(c) * s] * 256 - mt;
  int P = 1, logP = 0;
  while (P <= s) P *= 2, ++logP;
  const int z = 16 + logP;
  const long long rcp = (P + (1LL << z) - 1) / s;
  auto box = [&](int x0, int y0, int side) {
    long long sum = 0;
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) sum += y[size_t(wy + y0 + j) * w + wx + x0 + i];
    return sum;
  };
  long long sxx = 0;
  for (int j = 0; j < s; ++j)
    for (int i = 0; i < s; ++i) sxx += (long long)y[size_t(wy + j) * w + wx + i] * y[size_t(wy + j) * w + wx + i];
  const long long sx = box(0, 0, s), q = (sx * rcp) >> z, var = sxx - q * q;
  if (var == 0) return -1;  // skipped
  long long den;
  if (var >= 65537)
    den = (var >> 8) * (st >> 8);
  else if (st >= 16777472)
    den = var * (st >> 16);
  else if (st > 16777215 || var > 65535)
    return -1;
  else
    den = (var * (st >> 8)) >> 8;
  if (den == 0) return -1;
  long long num = (sx * e) >> 8;
  for (int k = 1; k <= c; ++k) num += ((long long)t[size_t(c) * s + k] - t[size_t(c) * s + k - 1]) * box(k, k, s - 2 * k);
  const long long ratio = (num * num / den) >> 1;
  return int(std::clamp(num > 0 ? 128 + ratio : 128 - ratio, 0LL, 255LL));
}

// Windows of every contrast, with the 11-pixel template (the one the detection uses), the
// 13-pixel one (the other ring, whose spread of about 2.6e7 takes the second denominator case
// for low-contrast windows) and the 15-pixel one, score for score against the transcription.
// Values stay low enough for the 16-bit box sums of the larger templates.
TEST(QdbMole, CorrelationMatchesTheIntegerSteps) {
  std::mt19937 rng(17);
  for (const int s : {11, 13, 15}) {
    SCOPED_TRACE(s);
    std::vector<uint8_t> t(size_t(s) * s);
    VS31FSpecial(t.data(), s, s);
    const int w = 64, h = 48, stride = (w + 4) & ~3, half = s / 2;
    int scored = 0, dropped = 0;
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> y(size_t(w) * h);
      const int top = s > 11 ? 140 : 255, amp = 2 + round * round * 12;
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          const double d = std::hypot(x - 20 - round * 7, r - 24);
          const double v = 0.6 * top - amp * std::exp(-d * d / 10) + int(rng() % (1 + round * 8)) + (x % 7 == 0 ? round : 0);
          y[size_t(r) * w + x] = uint8_t(std::clamp(v, 0.0, double(top)));
        }
      std::vector<uint16_t> sums(size_t(stride) * (h + 1));
      std::vector<uint32_t> squares(sums.size());
      VS31Integral(y.data(), w, VS31_TYPE_U8, sums.data(), squares.data(), stride, w, h);
      std::vector<uint8_t> c(size_t(w) * h, 0), b(size_t(w) * h, 0);
      VS31FastNCC(sums.data(), squares.data(), stride, w, h, t.data(), s, s, c.data() + half * w + half, w,
                  b.data() + half * w + half, w);
      for (int wy = 0; wy + s <= h - 1; ++wy)
        for (int wx = 0; wx + s <= w - 1; ++wx) {
          const size_t centre = size_t(wy + half) * w + wx + half;
          const int v = QdbTestNccScore(y, w, wx, wy, t, s);
          if (v > 128) {
            ASSERT_EQ(b[centre], v) << wx << "," << wy << " round " << round;
            ASSERT_EQ(c[centre], 0);
            ++scored;
          } else if (v >= 0) {
            ASSERT_EQ(c[centre], 255) << wx << "," << wy << " round " << round;
            ASSERT_EQ(b[centre], 0);
            ++dropped;
          } else {
            ASSERT_EQ(c[centre], 0) << wx << "," << wy << " round " << round;
            ASSERT_EQ(b[centre], 0);
          }
        }
    }
    EXPECT_GT(scored, 20);
    EXPECT_GT(dropped, 20);
  }
  // A one-pixel template is its centre, 0; size 0 writes nothing.
  uint8_t one[2] = {0xAA, 0xAA};
  VS31FSpecial(one, 1, 1);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], 0xAA);
  VS31FSpecial(one + 1, 1, 0);
  EXPECT_EQ(one[1], 0xAA);
}

// The regions: every border pixel becomes 128 and the rows and columns next to it keep their
// values; every peak grows, the weakest too; a stale entry in the caller's list never seeds a
// region; a pool too small for the peak lists fails with -201 and leaves the scores alone.
TEST(QdbMole, SoftThresholdBordersPeaksAndMemory) {
  Pool pool;
  BlobPlane b(16, 10, 140);
  b.at(4, 4) = 200;   // the strongest peak
  b.at(11, 6) = 150;  // the weakest: t = max((k x 150 + 128) >> 8, 133) = 133 with g = 80, k = 205
  b.at(12, 6) = 135;  // grows with it (>= 133)
  std::vector<QdbPoint> list(1024, QdbPoint{2, 7});  // stale entries at a pixel of 140
  ASSERT_EQ(VS31SoftThres(pool.handle, b.px.data(), b.pitch, b.w, b.h, list.data(), 1024, 148, 133, 80, 0), 0);
  for (int x = 0; x < b.w; ++x) {
    EXPECT_EQ(b.at(x, 0), 128);
    EXPECT_EQ(b.at(x, b.h - 1), 128);
  }
  for (int y = 0; y < b.h; ++y) {
    EXPECT_EQ(b.at(0, y), 128);
    EXPECT_EQ(b.at(b.w - 1, y), 128);
  }
  EXPECT_EQ(b.at(b.w - 2, 3), 0) << "the 140 plateau joins the region of the weakest peak";
  EXPECT_EQ(b.at(4, 4), 0);
  EXPECT_EQ(b.at(11, 6), 0);
  EXPECT_EQ(b.at(12, 6), 0);
  // Without the weak peak the plateau stays, and so do the second row and column.
  BlobPlane p(16, 10, 140);
  p.at(4, 4) = 200;
  std::fill(list.begin(), list.end(), QdbPoint{2, 7});
  ASSERT_EQ(VS31SoftThres(pool.handle, p.px.data(), p.pitch, p.w, p.h, list.data(), 1024, 148, 133, 80, 0), 0);
  EXPECT_EQ(p.at(4, 4), 0);
  EXPECT_EQ(p.at(2, 7), 140);
  EXPECT_EQ(p.at(p.w - 2, 5), 140);
  EXPECT_EQ(p.at(7, p.h - 2), 140);
  EXPECT_EQ(p.at(1, 1), 140);
  // Pools from too small for either list to just large enough: -201 with the scores untouched,
  // or 0.
  int refused = 0;
  for (size_t bytes = 1024; bytes <= 16384; bytes += 64) {
    Pool small(bytes);
    BlobPlane q(16, 10, 140);
    q.at(4, 4) = 200;
    const std::vector<uint8_t> before = q.px;
    const int32_t rc = VS31SoftThres(small.handle, q.px.data(), q.pitch, q.w, q.h, list.data(), 1024, 148, 133, 80, 0);
    ASSERT_TRUE(rc == 0 || rc == -201) << bytes;
    if (rc == -201) {
      EXPECT_EQ(q.px, before);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

// The driver's memory: a pool without room for the template, or for the integral images, gives
// -201; a large memory already used splits the integral images into strips that fit a pool one
// strip could not.
TEST(QdbMole, MatchFailsCleanlyAndSplitsIntoStrips) {
  const int w = 120, h = 2000;
  std::vector<uint8_t> y(size_t(w) * h);
  std::mt19937 rng(2);
  for (auto &v : y) v = uint8_t(150 + rng() % 12);
  for (size_t bytes : {size_t(256), size_t(4096)}) {
    Pool small(bytes);
    std::vector<uint8_t> c(y.size(), 0), b(y.size(), 7);
    EXPECT_EQ(qdbMoleMatch(small.handle, y.data(), w, w, h, c.data(), w, b.data(), w, 18, 20, 8, 0), -201) << bytes;
  }
  // One strip of integral images takes (2001 x 124) x 6 bytes, about 1.49 MB; with 1.6 MB
  // already used, two strips of about 0.75 MB each.
  Pool pool(1200u << 10);
  std::vector<uint8_t> c(y.size(), 0), b(y.size(), 7);
  ASSERT_EQ(qdbMoleMatch(pool.handle, y.data(), w, w, h, c.data(), w, b.data(), w, 18, 20, 8, 1600000), 0);
  // One strip over all 2,000 rows: its square sums pass 2^32, the windows' own sums do not.
  Pool big;
  std::vector<uint8_t> c1(y.size(), 0), b1(y.size(), 7);
  ASSERT_EQ(qdbMoleMatch(big.handle, y.data(), w, w, h, c1.data(), w, b1.data(), w, 18, 20, 8, 0), 0);
  EXPECT_EQ(b, b1);
  EXPECT_EQ(c, c1);
}

}  // namespace
