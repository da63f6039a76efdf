// Eye-bag removal: the template and curves, the region geometry, the mask routines against slow
// transcriptions, the engine's checks, and the portraits (the under-eye deficit shrinks, nothing
// outside the two work rectangles changes).
#include "qdp_pouch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

// Pins the constant data the mask and fill routines are checked with: the template by its values,
// its total and two edges, and the three curves by their formula at both ends and at points
// between.
TEST(QdpTables, TemplateAndGammaCurves) {
  std::vector<uint8_t> t(120 * 95);
  qdpTemplate(t.data());
  int set = 0;
  for (uint8_t v : t) {
    EXPECT_TRUE(v == 0 || v == 255);
    set += v == 255;
  }
  // The total catches a changed pixel that the four single probes below would miss.
  EXPECT_EQ(set, 3821);
  // Columns 101 and 102 of row 20 lie on either side of an edge, so a template shifted by one
  // column or stored with its axes swapped does not pass unnoticed.
  EXPECT_EQ(t[20 * 120 + 101], 0);
  EXPECT_EQ(t[20 * 120 + 102], 255);
  EXPECT_EQ(t[75 * 120 + 61], 255);
  EXPECT_EQ(t[76 * 120 + 60], 0);
  // The order of the exponents is the index order of the curves. For example, entry 64 of curve 2
  // is 255 * (64 / 255)^0.80 = 84.4, stored as 84, while 0 and 255 map to themselves on all three.
  const double g[3] = {0.92, 0.88, 0.80};
  for (int c = 0; c < 3; ++c)
    for (int i : {0, 1, 2, 10, 64, 128, 200, 254, 255})
      EXPECT_EQ(qdpGammaCurve(c)[i], int(std::floor(255 * std::pow(i / 255.0, g[c]) + 0.5))) << c << " " << i;
}

TEST(QdpGeometry, RegionPointsRectanglesAndLevels) {
  QdpPoint out[4];
  // Corners 80 apart on one row: Q0 a quarter beyond a, Q1 26/74 beyond b, C1 and C2 below.
  qdpRegionPoints({100, 200}, {180, 200}, out);
  // (10000 - 3600) / 80 = 80, which is 20 to the left of a. Q1 is 15400 / 74 = 208 after the
  // integer division drops the fraction, 28 to the right of b.
  EXPECT_EQ(out[0].x, (100 * 100 - 20 * 180) / 80);
  EXPECT_EQ(out[0].y, 200);
  EXPECT_EQ(out[2].x, (100 * 180 - 26 * 100) / 74);
  EXPECT_EQ(out[1].x, 140);
  EXPECT_EQ(out[1].y, 224);  // 200 + 0.3 x 80
  EXPECT_EQ(out[3].y, 272);  // 200 + 0.9 x 80
  // A tilted eye: the normal turns with it.
  qdpRegionPoints({0, 0}, {30, 40}, out);
  // The distance is 50 and the centre (15, 20), since the halves are dropped after adding 1. The
  // normal is (-0.8, 0.6), so C1 moves by (-12, 9) and lands on (3, 29).
  EXPECT_EQ(out[1].x, int(std::trunc(15 - 0.3 * 40 + 0.5)));
  EXPECT_EQ(out[1].y, int(std::trunc(20 + 0.3 * 30 + 0.5)));
  // Equal x: straight above or below the centre.
  qdpRegionPoints({50, 60}, {50, 20}, out);
  // The distance is 40 and the centre row 40. With a lower in the picture than b the offset is
  // added, which gives row 52 for C1.
  EXPECT_EQ(out[1].x, 50);
  EXPECT_EQ(out[1].y, 40 + 12);
  qdpRegionPoints({50, 20}, {50, 60}, out);
  // Swapping the corners flips the sign of the offset, so C2 goes up to row 4 instead of down.
  EXPECT_EQ(out[3].y, 40 - 36);
  // A negative coordinate and a small image exercise both limits: the left and top round below
  // zero and are raised to it, and the right is cut to the image width, which is not a multiple of
  // 16.
  const QdpPoint pts[4] = {{-3, 10}, {40, 5}, {70, 33}, {20, 60}};
  const VS31Rect r = qdpEyeRegionRect(pts, 90, 80);
  EXPECT_EQ(r.left, 0);     // (-19) & ~15 = -32, then 0
  EXPECT_EQ(r.top, 0);      // (5 - 16) & ~15 = -16, then 0
  EXPECT_EQ(r.right, 90);   // (70 + 31) & ~15 = 96, limited
  EXPECT_EQ(r.bottom, 80);  // (60 + 31) & ~15 = 80
  // Nothing is clipped here, so the pure rounding shows: 84 goes down to 80, 211 down to 208 and
  // 181 down to 176.
  const QdpPoint mid[4] = {{100, 100}, {140, 120}, {180, 100}, {140, 150}};
  const VS31Rect m = qdpEyeRegionRect(mid, 1000, 1000);
  EXPECT_EQ(m.left, 80);
  EXPECT_EQ(m.top, 80);
  EXPECT_EQ(m.right, 208);
  EXPECT_EQ(m.bottom, 176);
  // One size for each possible result; they hold 64, 625 and 2500 cells of 8 x 8.
  EXPECT_EQ(qdpLevelCount(64, 64), 3);
  EXPECT_EQ(qdpLevelCount(200, 200), 4);
  EXPECT_EQ(qdpLevelCount(400, 400), 5);
}

TEST(QdpMasks, TrimAndWarp) {
  std::vector<uint8_t> t(120 * 95);
  qdpTemplate(t.data());
  std::vector<uint8_t> trimmed = t;
  const QdpPoint a{60, 29}, b{59, 80};
  // The line runs almost straight down, from (60, 29) to (59, 80), so the right half of the
  // template is the part cleared.
  qdpTrimMaskBy2Pt(trimmed.data(), 120, VS31Rect{0, 0, 120, 95}, a, b);
  for (int y = 0; y < 95; ++y)
    for (int x = 0; x < 120; ++x) {
      // The sign is that of a cross product, here (y - 29) + 51 * (x - 60). A pixel on the line
      // gives 0 and is kept: (60, 29) stays, (61, 29) gives 51 and is cut, and (60, 30) gives 1
      // and is cut too.
      const bool cut = (a.x - b.x) * (y - a.y) - (a.y - b.y) * (x - a.x) > 0;
      ASSERT_EQ(trimmed[y * 120 + x], cut ? 0 : t[y * 120 + x]) << x << "," << y;
    }
  // A warp onto half size: mask (x, y) reads the template at (2x, 2y) plus the fraction.
  VS31Mask tm{t.data(), 120, 120, 95, {0, 0, 120, 95}};
  // The pitch of 64 is wider than the 60 columns in use, so stepping through rows by the width
  // would show up as a mismatch. The target starts at zero, so the rule that only a greater value
  // is taken lets the template value through unchanged.
  std::vector<uint8_t> md(64 * 48, 0);
  VS31Mask m{md.data(), 64, 60, 48, {0, 0, 60, 48}};
  // The three pairs fix the map: 100 / 50 across and 90 / 45 down both give a factor of 2, with no
  // shift.
  const QdpPoint tp[3] = {{0, 0}, {100, 0}, {0, 90}}, mp[3] = {{0, 0}, {50, 0}, {0, 45}};
  qdpSetMaskByThreePts(&tm, tp, mp, &m);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 60; ++x) {
      const int u = 2 * x, v = 2 * y;  // exact: the coefficients are 2.0 and 0
      // A bilinear read needs the next column and row as well, so the last ones cannot be a base
      // position. Mask row 47 would read template row 94 and therefore stays 0, while the last
      // mask column reads 118 and is still valid.
      const int expected = u < 119 && v < 94 ? t[v * 120 + u] : 0;
      ASSERT_EQ(md[y * 64 + x], expected) << x << "," << y;
    }
}

TEST(QdpMasks, BlobsDampingAndFeather) {
  Pool pool;
  // Blobs of 4 and 5 pixels (8-connected through a diagonal) and a larger one.
  const char *rows[] = {"##......#", "#.#.....#", "........#", "..###...#", "..##.....", "........."};
  const int w = 9, h = 6;
  // Rows are 12 bytes apart while the picture is 9 wide, so the walk has to step by the pitch.
  std::vector<uint8_t> d(12 * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d[y * 12 + x] = rows[y][x] == '#' ? 255 : 0;
  VS31Mask m{d.data(), 12, w, h, {0, 0, w, h}};
  ASSERT_EQ(qdpFltBlob(pool.handle, &m), 0);
  // 0 marks a pixel that must be cleared and K one that must be kept as 128; a dot was empty from
  // the start. The two blobs of 4 sit exactly at the limit and the blob of 5 is the smallest that
  // survives.
  const char *expect[] = {"00......0", "0.0.....0", "........0", "..KKK...0", "..KK.....", "........."};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const char e = expect[y][x];
      EXPECT_EQ(d[y * 12 + x], e == 'K' ? 128 : 0) << x << "," << y;
    }
  // A vertical line of 5 (reached downward only) stays; 255s below the rectangle are not taken
  // as starts; a rectangle of 3 x 3 gives a queue of 4, still enough for a line's walk, which
  // goes on outside the rectangle.
  {
    const char *rows2[] = {"#........", "#........", "#...#####", "#....####", "#........", "...#####.", "........."};
    const int h2 = 7;
    std::vector<uint8_t> d2(12 * h2, 0);
    for (int y = 0; y < h2; ++y)
      for (int x = 0; x < w; ++x) d2[y * 12 + x] = rows2[y][x] == '#' ? 255 : 0;
    // The rectangle ends after row 4. That row is empty apart from column 0, so the run in row 5
    // touches no blob above it and can only be reached by a start below the rectangle.
    VS31Mask m2{d2.data(), 12, w, h2, {0, 0, w, 5}};
    ASSERT_EQ(qdpFltBlob(pool.handle, &m2), 0);
    for (int y = 0; y < h2; ++y)
      for (int x = 0; x < w; ++x) {
        // The rows inside become 128, and the run in row 5 keeps its 255.
        const int e = rows2[y][x] == '#' ? (y < 5 ? 128 : 255) : 0;
        EXPECT_EQ(d2[y * 12 + x], e) << "rows2 " << x << "," << y;
      }
    std::vector<uint8_t> d3(12 * 3, 0);
    // The line covers columns 1 to 8, but only columns 1 and 2 lie in the 3 x 3 rectangle. All
    // eight must still end at 128, because the walk follows the blob past the edge.
    for (int x = 1; x < 9; ++x) d3[12 + x] = 255;
    VS31Mask m3{d3.data(), 12, 9, 3, {0, 0, 3, 3}};
    ASSERT_EQ(qdpFltBlob(pool.handle, &m3), 0);
    for (int x = 1; x < 9; ++x) EXPECT_EQ(d3[12 + x], 128) << x;
  }
  // Damping: the low byte of (256 d + 128 - w d) >> 8 where selected, inside the weights' box.
  std::vector<int8_t> det = {-100, -3, 0, 5, 127, -128};
  std::vector<uint8_t> wt = {210, 0, 255, 128, 255, 255}, sel = {1, 1, 1, 1, 0, 1};
  VS31Mask wm{wt.data(), 6, 6, 1, {0, 0, 6, 1}}, sm{sel.data(), 6, 6, 1, {0, 0, 6, 1}};
  // The routine works in place, so the expected values need the input from before the call.
  const std::vector<int8_t> before = det;
  qdpDampDetail(det.data(), 6, &wm, &sm);
  for (int i = 0; i < 6; ++i) {
    const int v = before[i];
    const int e = sel[i] ? int8_t(uint8_t((256 * v + 128 - wt[i] * v) >> 8)) : v;
    EXPECT_EQ(det[i], e) << i;
  }
  // Feather: the k x k mirrored mean, 210 on the 5 x 5 eroded core of 251 and more.
  const int fw = 24, fh = 20;
  std::vector<uint8_t> src(24 * fh, 0);
  // The column of 251 inside the block of 255 sits right on the erosion threshold and must count
  // as full, or the core would fall apart there.
  for (int y = 6; y < 14; ++y)
    for (int x = 8; x < 17; ++x) src[y * 24 + x] = uint8_t(x == 12 ? 251 : 255);
  VS31Mask fs{src.data(), 24, fw, fh, {8, 6, 17, 14}};
  std::vector<uint8_t> dst(24 * fh, 0);
  // The destination's rectangle starts empty; the call has to set it to the source's rectangle
  // widened by k, which is checked below.
  VS31Mask fd{dst.data(), 24, fw, fh, {}};
  // 2 and 4 are powers of two, for which the mean drops its fraction, and 6 is not, for which it
  // rounds to nearest. With 6 the widened rectangle is 2 to 23 by 0 to 20, which still fits the 24
  // x 20 picture.
  for (int k : {2, 4, 6}) {
    SCOPED_TRACE(k);
    ASSERT_EQ(qdpFeatherMask(pool.handle, &fs, &fd, k), 0);
    const VS31Rect r{8 - k, 6 - k, 17 + k, 14 + k};
    EXPECT_EQ(fd.rect.left, r.left);
    EXPECT_EQ(fd.rect.right, r.right);
    // The reflection does not repeat the edge pixel: lo - 1 reads lo + 1, and hi reads hi - 2.
    auto mirror = [](int i, int lo, int hi) { return i < lo ? 2 * lo - i : i >= hi ? 2 * (hi - 1) - i : i; };
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x) {
        // Outside the widened rectangle the source is zero, and so is the value expected there.
        int e = src[y * 24 + x];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
          // The block is 9 x 8, so a 5 x 5 erosion leaves columns 10 to 14 of rows 8 to 11, and
          // these 20 pixels must read 210 whatever the mean says.
          bool core = true;
          for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) {
              const int xx = x + i, yy = y + j;
              // The erosion leaves pixels within 2 of its block's edge as they were.
              if (x - r.left < 2 || r.right - 1 - x < 2 || y - r.top < 2 || r.bottom - 1 - y < 2) core = src[y * 24 + x] >= 251;
              else if (src[yy * 24 + xx] < 251) core = false;
            }
          unsigned s = 0;
          // For an even k the window reaches one pixel further to the left and top: with k = 4 the
          // offsets run from -2 to 1.
          for (int j = -k / 2; j < k - k / 2; ++j)
            for (int i = -k / 2; i < k - k / 2; ++i) s += src[mirror(y + j, r.top, r.bottom) * 24 + mirror(x + i, r.left, r.right)];
          e = core ? 210 : (k & (k - 1)) == 0 ? int(s / unsigned(k * k)) : int((s + k * k / 2) / unsigned(k * k));
        }
        ASSERT_EQ(dst[y * 24 + x], e) << x << "," << y;
      }
  }
}

TEST(QdpMasks, RegionFillPullsTowardTheSmoothedBlock) {
  Pool pool;
  std::mt19937 rng(9);
  // The mask is half the block's size in both directions, and the two pitches differ from the
  // widths and from each other, so a mix-up of any two shows.
  const int w = 20, h = 16, pitch = 23;
  std::vector<uint8_t> block(size_t(pitch) * h);
  for (auto &v : block) v = uint8_t(60 + rng() % 80);
  const std::vector<uint8_t> before = block;
  std::vector<uint8_t> md(12 * 8, 0);
  // The weights rise from 160 to 240 across the columns, which makes a blend with the wrong mask
  // column visible.
  for (int y = 2; y < 6; ++y)
    for (int x = 3; x < 8; ++x) md[y * 12 + x] = uint8_t(100 + 20 * x);
  VS31Mask m{md.data(), 12, 10, 8, {0, 0, 10, 8}};
  // The second mask selects the block's first two rows, where the averaging window reaches past
  // the upper edge and has to be mirrored.
  std::vector<uint8_t> top_row(12 * 8, 0);
  for (int x = 0; x < 10; ++x) top_row[x] = 200;
  VS31Mask mt{top_row.data(), 12, 10, 8, {0, 0, 10, 8}};
  for (int gamma : {0, 1})
    for (const VS31Mask *mp : {&m, &mt}) {
    const uint8_t *md_now = mp->data;
    // The fill works in place, so each of the four runs starts again from the untouched block.
    block = before;
    ASSERT_EQ(qdpRegionFill(pool.handle, block.data(), w, h, pitch, mp, gamma), 0);
    auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
    // This is the nearest-pixel lookup in 16.16 fixed point. Both steps are 32768, or one half, so
    // block pixel (7, 5) reads mask pixel (3, 2).
    auto a_at = [&](int x, int y) { return int(md_now[((y * ((8 << 16) / h)) >> 16) * 12 + ((x * ((10 << 16) / w)) >> 16)]); };
    long sum = 0, count = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (a_at(x, y)) sum += before[y * pitch + x], ++count;
    const long mean = (sum + count / 2) / count;
    const double g = mean < 106 ? 0.92 : mean < 161 ? 0.88 : 0.80;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int a = a_at(x, y), v = before[y * pitch + x];
        int e = v;
        if (a) {
          unsigned s = 0;
          for (int j = -6; j < 6; ++j)
            for (int i = -6; i < 6; ++i) s += before[mirror(y + j, h) * pitch + mirror(x + i, w)];
          // The window holds 12 x 12 = 144 pixels, and adding half of that rounds to nearest.
          int t = int((s + 72) / 144);
          if (gamma) t = int(std::floor(255 * std::pow(t / 255.0, g) + 0.5));
          // With gamma the fill may only brighten: a target below the pixel leaves it alone. A
          // pixel of 100 with target 120 and weight 160 becomes (25600 + 3200 + 128) >> 8 = 113.
          if (!gamma || t >= v) e = ((v << 8) + (t - v) * a + 128) >> 8;
        }
        ASSERT_EQ(block[y * pitch + x], e) << gamma << " " << x << "," << y;
      }
  }
}

TEST(QdpEngine, PointsAndChecks) {
  Pool pool;
  QDP_Handle h = nullptr;
  ASSERT_EQ(QDP_Create(pool.handle, &h), 0);
  std::vector<uint8_t> px(64 * 2 * 48, 100);
  RetouchImage img{64, 48, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{0, 0, 64, 48};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtEyeBag, &rect, nullptr, 1);
  EXPECT_EQ(QDP_Process(h, &img, &faces, &img, 0, 0), -2);  // no points yet
  // The buffer is sized for the largest layout, so the same zeros serve for 95, 24 and 16 points.
  std::vector<int32_t> pts(2 * 95, 0);
  // 17 is not a known layout. The call fails and leaves no points behind, so the processing that
  // follows must be refused as well.
  EXPECT_EQ(QDP_SetFacePoints(h, pts.data(), 17, 1), -2);
  EXPECT_EQ(QDP_Process(h, &img, &faces, &img, 0, 0), -2);
  EXPECT_EQ(QDP_SetFacePoints(nullptr, pts.data(), 95, 1), -2);
  EXPECT_EQ(QDP_SetFacePoints(h, nullptr, 95, 1), -2);
  // An earlier failure does not spoil the handle: each known layout is accepted afterwards and
  // replaces the one before it.
  for (int n : {95, 24, 16}) EXPECT_EQ(QDP_SetFacePoints(h, pts.data(), n, 1), 0);
  EXPECT_EQ(QDP_Process(nullptr, &img, &faces, &img, 0, 0), -2);
  EXPECT_EQ(QDP_Process(h, nullptr, &faces, &img, 0, 0), -2);
  QDP_Release(h);
  // Releasing a null handle returns without touching any memory.
  QDP_Release(nullptr);
}

// The pouch below an eye: the darkest quarter (in the photo before) of the band between the rows
// of C1 and C2 under the middle half of the eye; the cheek: the band below C2.
struct EyeBand {
  std::vector<size_t> dark;  // byte offsets of the pouch's darkest pixels
  std::vector<size_t> cheek;
  // A positive result means the pouch is darker than the cheek. The struct keeps offsets, not
  // values, so the picture before and the picture after are measured at the same pixels. Both
  // lists must hold something, since their sizes are divisors.
  double Gap(const std::vector<uint8_t> &yuyv) const {
    double d = 0, c = 0;
    for (size_t i : dark) d += yuyv[i];
    for (size_t i : cheek) c += yuyv[i];
    return c / double(cheek.size()) - d / double(dark.size());
  }
};

EyeBand Band(const std::vector<uint8_t> &yuyv, int w, QdpPoint a, QdpPoint b) {
  QdpPoint r[4];
  qdpRegionPoints(a, b, r);
  // A quarter of the eye is dropped at each end: corners at 90 and 140 give q = 12 and columns 102
  // to 127.
  const int q = std::abs(b.x - a.x) / 4, x0 = std::min(a.x, b.x) + q, x1 = std::max(a.x, b.x) - q;
  EyeBand e;
  std::vector<size_t> band;
  for (int y = r[1].y; y <= r[3].y; ++y)
    for (int x = x0; x < x1; ++x) band.push_back(size_t(y) * 2 * w + 2 * x);
  // Ties keep their picture order, so the quarter chosen below does not depend on how the sort
  // treats equal values.
  std::stable_sort(band.begin(), band.end(), [&](size_t i, size_t j) { return yuyv[i] < yuyv[j]; });
  e.dark.assign(band.begin(), band.begin() + long(band.size() / 4));
  // Eight rows of cheek, starting 3 below C2 so that the two bands do not touch.
  for (int y = r[3].y + 3; y < r[3].y + 11; ++y)
    for (int x = x0; x < x1; ++x) e.cheek.push_back(size_t(y) * 2 * w + 2 * x);
  return e;
}

// A smooth skin-coloured face with a dark pouch below each eye: the wiper lifts the pouches
// toward the cheek and changes nothing outside the two work rectangles.
TEST(QdpEngine, SyntheticPouchesAreLifted) {
  const int w = 320, h = 240;
  std::vector<uint8_t> px(size_t(2 * w) * h);
  const QdpPoint eyes[4] = {{90, 100}, {140, 100}, {180, 100}, {230, 100}};
  // A slight slope from left to right with a Gaussian dip of 40 per eye, centred 27.5 rows below
  // the corners. That lies between C1 in row 115 and C2 in row 145.
  auto luma = [&](int x, int y) {
    double v = 170 + 0.05 * (x - 160);
    for (int e = 0; e < 2; ++e) {
      const double cx = (eyes[2 * e].x + eyes[2 * e + 1].x) / 2.0, cy = 100 + 0.55 * 50;
      const double dx = (x - cx) / 20.0, dy = (y - cy) / 8.0;
      v -= 40 * std::exp(-(dx * dx + dy * dy));
    }
    return uint8_t(std::lround(v));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &px[size_t(y) * 2 * w + 2 * x];
      // Even columns carry one chroma value and odd columns the other, as YUYV shares a pair
      // between two pixels.
      q[0] = luma(x, y), q[1] = uint8_t(x % 2 == 0 ? 110 : 150);
    }
  const std::vector<uint8_t> before = px;
  std::vector<int32_t> pts(2 * 95, 0);
  const int idx[4] = {39, 45, 51, 57};
  for (int k = 0; k < 4; ++k) pts[2 * idx[k]] = eyes[k].x, pts[2 * idx[k] + 1] = eyes[k].y;
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  // All four corners lie within this rectangle; otherwise the face would be skipped and the
  // picture left as it was.
  const RetouchFaceRect rect{40, 20, 280, 220};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtEyeBag, &rect, nullptr, 1);
  Pool pool;
  QDP_Handle hd = nullptr;
  ASSERT_EQ(QDP_Create(pool.handle, &hd), 0);
  ASSERT_EQ(QDP_SetFacePoints(hd, pts.data(), 95, 1), 0);
  ASSERT_EQ(QDP_Process(hd, &img, &faces, &img, 0, 0), 0);
  QDP_Release(hd);
  for (int e = 0; e < 2; ++e) {
    const int cx = (eyes[2 * e].x + eyes[2 * e + 1].x) / 2, cy = 127;
    // The deficit is the slope's value minus the pixel. For the first eye that is 170 - 2 - 128 =
    // 40 before the call, and it has to be smaller afterwards.
    const int deficit_before = 170 + (cx - 160) / 20 - before[size_t(cy) * 2 * w + 2 * cx];
    const int deficit_after = 170 + (cx - 160) / 20 - px[size_t(cy) * 2 * w + 2 * cx];
    std::printf("synthetic eye %d: deficit %d -> %d\n", e, deficit_before, deficit_after);
    EXPECT_LT(deficit_after, deficit_before);
  }
  retouch_test::WritePng("eyebags_synthetic_before.png", before, w, h);
  retouch_test::WritePng("eyebags_synthetic_after.png", px, w, h);

  // Into another record: the destination gets the same result, the source stays as it was.
  std::vector<uint8_t> src = before, out(before.size(), 0);
  RetouchImage s_img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {src.data(), nullptr, nullptr, nullptr}};
  RetouchImage d_img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {out.data(), nullptr, nullptr, nullptr}};
  ASSERT_EQ(QDP_Create(pool.handle, &hd), 0);
  ASSERT_EQ(QDP_SetFacePoints(hd, pts.data(), 95, 1), 0);
  // The destination starts as zeros, so it can only match the in-place result if the source is
  // copied into it first.
  ASSERT_EQ(QDP_Process(hd, &s_img, &faces, &d_img, 0, 0), 0);
  EXPECT_EQ(src, before);
  EXPECT_EQ(out, px);
  // Two faces, the first with its eye points outside its rectangle: only the second changes,
  // and the same way as alone.
  std::vector<int32_t> two(4 * 95, 0);
  // The second face's points start at element 190, after the 95 pairs of the first.
  std::copy(pts.begin(), pts.end(), two.begin() + 2 * 95);
  for (int k = 0; k < 4; ++k) two[2 * idx[k]] = eyes[k].x, two[2 * idx[k] + 1] = eyes[k].y;
  // Both faces have the same eye points, but the first rectangle ends at 60 while the eyes begin
  // at x = 90. A match with the single-face result shows that the region was treated exactly once.
  const RetouchFaceRect rects[2] = {{0, 0, 60, 60}, rect};
  const RetouchFaceInfo both = qrt_makeFaceInfo(kQrtEyeBag, rects, nullptr, 2);
  src = before;
  ASSERT_EQ(QDP_SetFacePoints(hd, two.data(), 95, 2), 0);
  ASSERT_EQ(QDP_Process(hd, &s_img, &both, &s_img, 0, 0), 0);
  EXPECT_EQ(src, px);
  // More faces than point sets: the faces past the sets are left alone.
  const RetouchFaceRect three[3] = {{0, 0, 60, 60}, rect, rect};
  const RetouchFaceInfo more = qrt_makeFaceInfo(kQrtEyeBag, three, nullptr, 3);
  src = before;
  // The handle still holds two sets from the call above, so the loop stops after two of the three
  // rectangles.
  ASSERT_EQ(QDP_Process(hd, &s_img, &more, &s_img, 0, 0), 0);
  EXPECT_EQ(src, px);
  QDP_Release(hd);
}

// The wiper works on its region alone: on the whole picture it gives the region the same bytes
// as on a picture cut to the region, and it writes nothing outside it.
TEST(QdpMasks, WiperSeesOnlyItsRegion) {
  const int w = 320, h = 240;
  std::vector<uint8_t> px(size_t(2 * w) * h);
  std::mt19937 rng(4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &px[size_t(y) * 2 * w + 2 * x];
      const double cx = 115, cy = 127, dx = (x - cx) / 20.0, dy = (y - cy) / 8.0;
      // The noise gives neighbouring pixels different values, so reading from a wrong position
      // would not go unnoticed as it might on a smooth picture.
      q[0] = uint8_t(std::lround(170 - 40 * std::exp(-(dx * dx + dy * dy)) + int(rng() % 7)));
      q[1] = uint8_t(x % 2 == 0 ? 108 + rng() % 5 : 148 + rng() % 5);
    }
  QdpPoint region[4];
  qdpRegionPoints(QdpPoint{90, 100}, QdpPoint{140, 100}, region);
  const VS31Rect rect = qdpEyeRegionRect(region, w, h);
  // Two pixels share a chroma pair, so a cut that began at an odd column would swap the two chroma
  // values.
  ASSERT_EQ(rect.left % 2, 0);
  const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  Pool pool;
  std::vector<uint8_t> whole = px;
  VS31Img img{};
  img.width = w, img.height = h, img.format = VS31_FMT_YUYV, img.pitch = 2 * w, img.data = whole.data();
  ASSERT_EQ(qdpSingleWiper(pool.handle, &img, rect, region, 1), 0);
  std::vector<uint8_t> cut(size_t(2 * rw) * rh);
  for (int y = 0; y < rh; ++y) std::copy_n(&px[size_t(rect.top + y) * 2 * w + 2 * rect.left], 2 * rw, &cut[size_t(y) * 2 * rw]);
  QdpPoint moved[4];
  // The region points have to move with the cut, since they are positions in the picture that is
  // passed in. Here the rectangle starts at (48, 80) and is 128 x 96.
  for (int k = 0; k < 4; ++k) moved[k] = QdpPoint{region[k].x - rect.left, region[k].y - rect.top};
  VS31Img part{};
  part.width = rw, part.height = rh, part.format = VS31_FMT_YUYV, part.pitch = 2 * rw, part.data = cut.data();
  ASSERT_EQ(qdpSingleWiper(pool.handle, &part, VS31Rect{0, 0, rw, rh}, moved, 1), 0);
  size_t changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      const size_t i = size_t(y) * 2 * w + x;
      const bool inside = x / 2 >= rect.left && x / 2 < rect.right && y >= rect.top && y < rect.bottom;
      if (!inside) {
        ASSERT_EQ(whole[i], px[i]) << x / 2 << "," << y;
        continue;
      }
      changed += whole[i] != px[i];
      ASSERT_EQ(whole[i], cut[size_t(y - rect.top) * 2 * rw + x - 2 * rect.left]) << x / 2 << "," << y;
    }
  // Without this check a wiper that did nothing would pass both comparisons above.
  EXPECT_GT(changed, 100u);
}

class QdpPortrait : public testing::TestWithParam<const char *> {};

TEST_P(QdpPortrait, UnderEyeGapShrinksAndNothingElseChanges) {
  retouch_test::Photo photo = retouch_test::LoadPhoto(GetParam());
  // The first face is read right after this, so an empty list has to stop the test here.
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &f = photo.faces[0];
  const int w = photo.width, h = photo.height;
  std::vector<int32_t> pts;
  for (int i = 0; i < 95; ++i) pts.push_back(f.x[i]), pts.push_back(f.y[i]);
  const QdpPoint eyes[4] = {{f.x[39], f.y[39]}, {f.x[45], f.y[45]}, {f.x[51], f.y[51]}, {f.x[57], f.y[57]}};
  std::vector<uint8_t> px = photo.yuyv;
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{f.box.left, f.box.top, f.box.right, f.box.bottom};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtEyeBag, &rect, nullptr, 1);
  Pool pool;
  QDP_Handle hd = nullptr;
  ASSERT_EQ(QDP_Create(pool.handle, &hd), 0);
  ASSERT_EQ(QDP_SetFacePoints(hd, pts.data(), 95, 1), 0);
  ASSERT_EQ(QDP_Process(hd, &img, &faces, &img, 0, 0), 0);
  QDP_Release(hd);
  VS31Rect work[2];
  for (int e = 0; e < 2; ++e) {
    QdpPoint r[4];
    qdpRegionPoints(eyes[2 * e], eyes[2 * e + 1], r);
    // The test derives the work rectangles with the engine's own functions, so they are the ones
    // the wiper was given.
    work[e] = qdpEyeRegionRect(r, w, h);
    const EyeBand band = Band(photo.yuyv, w, eyes[2 * e], eyes[2 * e + 1]);
    const double before = band.Gap(photo.yuyv), after = band.Gap(px);
    std::printf("%s eye %d: cheek minus pouch %.2f -> %.2f\n", GetParam(), e, before, after);
    // The pouch pixels were picked in the original photo, so the gap cannot shrink just because
    // other pixels have become the darkest.
    EXPECT_LT(after, before);
  }
  size_t changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      const size_t i = size_t(y) * 2 * w + x;
      if (px[i] == photo.yuyv[i]) continue;
      ++changed;
      bool inside = false;
      // A changed byte may lie in either eye's rectangle; x counts bytes, two per pixel, hence the
      // halving.
      for (const VS31Rect &r : work) inside = inside || (x / 2 >= r.left && x / 2 < r.right && y >= r.top && y < r.bottom);
      ASSERT_TRUE(inside) << "changed outside the work rectangles at " << x / 2 << "," << y;
    }
  EXPECT_GT(changed, 0u);
  // The bounds are rounded to even columns so that the crop starts and ends on whole YUYV pairs.
  const int x0 = std::max(0, work[0].left - 20) & ~1, x1 = std::min(w, work[1].right + 20) & ~1;
  const int y0 = std::max(0, std::min(work[0].top, work[1].top) - 20), y1 = std::min(h, std::max(work[0].bottom, work[1].bottom) + 20);
  auto crop = [&](const std::vector<uint8_t> &src) {
    std::vector<uint8_t> c(size_t(x1 - x0) * 2 * (y1 - y0));
    for (int y = y0; y < y1; ++y) std::copy_n(&src[size_t(y) * 2 * w + 2 * x0], 2 * (x1 - x0), &c[size_t(y - y0) * 2 * (x1 - x0)]);
    return c;
  };
  {
    std::vector<uint8_t> diff(size_t(x1 - x0) * (y1 - y0), 0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int dv = int(px[size_t(y) * 2 * w + 2 * x]) - photo.yuyv[size_t(y) * 2 * w + 2 * x];
        // Grey 128 means no change, and each step of luma is shown twelve times as strong: +5
        // becomes 188, and from +11 on the value is held at 255.
        diff[size_t(y - y0) * (x1 - x0) + x - x0] = uint8_t(std::clamp(128 + 12 * dv, 0, 255));
      }
    // Chroma stays at 128, which makes the difference picture pure grey.
    std::vector<uint8_t> yuyv(diff.size() * 2, 128);
    for (size_t i = 0; i < diff.size(); ++i) yuyv[2 * i] = diff[i];
    retouch_test::WritePng(std::string("eyebags_diff_") + GetParam() + ".png", yuyv, x1 - x0, y1 - y0, nullptr, 1, 3);
  }
  retouch_test::WritePng(std::string("eyebags_before_") + GetParam() + ".png", crop(photo.yuyv), x1 - x0, y1 - y0, nullptr, 1, 3);
  retouch_test::WritePng(std::string("eyebags_after_") + GetParam() + ".png", crop(px), x1 - x0, y1 - y0, nullptr, 1, 3);
}

// The astronaut has no pouch (her under-eye is brighter than the cheek), so she is not in the list.
INSTANTIATE_TEST_SUITE_P(Photos, QdpPortrait, testing::Values("grace_hopper.json", "turned_smile.json"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the extension with its dot is cut off: turned_smile.json
                           // becomes turned_smile.
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
