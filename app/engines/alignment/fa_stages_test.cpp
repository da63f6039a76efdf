// The stage runners against slow transcriptions of their steps written here: the construction
// of the 95 points, stage 1's level search, the eye stages' ten-best clusters, stage 4's mouth
// gate, final pass and full search, the area shrink and the mapping back; worked values and the
// failure codes. The transcriptions use the numeric kit and the classifier (tested on their own)
// as building blocks and nothing of the runners.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fa_stages.h"
#include "fa_test_pool.h"
#include "imageio.h"
#include "kpl_locate.h"
#include "pixel_format.h"

namespace {

// ---- Shared inputs ----

struct Work {
  // Owns the bytes that image.data points at. Returning the struct by move or elision keeps the
  // heap block and its address; a copied Work would still point into the block of the one it was
  // copied from.
  std::vector<uint8_t> pixels;
  FaWorkImage image{};
  FaFaceBox box{};
  FaOrientation orientation{};
  FaCrop crop{};
};

// grace_hopper's labelled face prepared in mode 1.
const Work &StagesPrepared() {
  // Built on the first call and shared by the tests of this process, hence the const reference: a
  // test that needs a changed image takes its own copy of the FaWorkImage record.
  static const Work w = [] {
    Work out;
    auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg", imageio::PixelLayout::RGB);
    EXPECT_TRUE(img.ok());
    const int32_t W = int32_t(img.value.width()), H = int32_t(img.value.height());
    std::vector<uint8_t> rgb(size_t(W) * H * 3), yuyv(size_t(W) * H * 2);
    // Packs the rows without padding, because the conversion below is told a stride of exactly 3 x
    // W bytes.
    for (int32_t y = 0; y < H; ++y) std::memcpy(&rgb[size_t(y) * W * 3], img.value.row(uint32_t(y)), size_t(W) * 3);
    RGB24ToYUYV(rgb.data(), W, H, 3 * W, yuyv.data());
    // This pool ends with the lambda, so the pixels that outlive it go into out.pixels and not
    // into a pool block.
    FaTestPool pool(8 << 20);
    out.pixels.resize(size_t(4) << 20);
    out.image.data = out.pixels.data();
    EngineImage src{};
    src.format = 0x501, src.width = W, src.height = H;
    src.planes[0] = yuyv.data();
    // YUYV holds two bytes per pixel, so a row without padding is 2 x W bytes.
    src.pitches[0] = 2 * W;
    EXPECT_EQ(FA_PrepareFace(pool.handle, &src, &out.image, 1, 169, 126, 183, 206, &out.box, &out.orientation, &out.crop),
              0);
    return out;
  }();
  return w;
}

// A configuration blob of random responses in [-limit, limit].
std::vector<uint8_t> RandomConfig(uint32_t seed, int limit = 400) {
  // The seed fixes the blob, so a failing case named by its seed can be run again with the same
  // standard library.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(-limit, limit);
  std::vector<uint8_t> b(FA_CONFIG_BYTES);
  for (size_t i = 0; i < b.size(); i += 2) {
    // Each response is a signed 16-bit value stored low byte first: -2 becomes 0xFFFE and is
    // written as FE, FF. Going through uint16_t keeps the shift below free of negative values.
    const uint16_t v = uint16_t(int16_t(u(rng)));
    b[i] = uint8_t(v & 0xFF), b[i + 1] = uint8_t(v >> 8);
  }
  return b;
}

// A level image with its integrals of values and of squares. The tables are one row and one column
// larger than the image, so a window sum can take its corners at x and x + width without a special
// case at the far edge.
struct Images {
  // The three blocks behind image, sums and squares. They are declared first because members are
  // initialised in declaration order and the init calls below write into the already allocated
  // blocks.
  std::vector<uint8_t> a, b, c;
  FaByteImage *image;
  FaSumImage *sums, *squares;
  Images(int32_t w, int32_t h)
      : a(fa_byteImageBytes(w, h)), b(fa_sumImageBytes(w + 1, h + 1)), c(fa_sumImageBytes(w + 1, h + 1)),
        image(fa_byteImageInit(a.data(), w, h)), sums(fa_sumImageInit(b.data(), w + 1, h + 1)),
        squares(fa_sumImageInit(c.data(), w + 1, h + 1)) {}
};

// An FaShape together with the storage of its points. The FaShape holds a bare pointer, so it has
// to be aimed at the vector of the same object.
struct Shape {
  std::vector<FaPoint> pts;
  FaShape s;
  explicit Shape(int32_t n) : pts(size_t(n)), s{n, nullptr, 0} { s.points = pts.data(); }
  // The implicit copy would take over the pointer and leave both shapes on one set of points. This
  // one copies the points and aims s at its own vector; assignment has no such step, so code that
  // replaces pts sets s.points again.
  Shape(const Shape &o) : pts(o.pts), s{o.s.count, nullptr, 0} { s.points = pts.data(); }
};

// The grey copy of the working image: the Y bytes.
struct Grey {
  std::vector<uint8_t> block;
  FaByteImage *img;
  explicit Grey(const FaWorkImage &w) : block(fa_byteImageBytes(w.width, w.height)) {
    // Y comes first in each two-byte pair, so pixel c of a row is at byte 2 x c, and the pitch
    // counts bytes, not pixels.
    img = fa_byteImageInit(block.data(), w.width, w.height);
    for (int32_t r = 0; r < w.height; ++r)
      for (int32_t c = 0; c < w.width; ++c) img->rows[r][c] = w.data[size_t(r) * w.pitch + 2 * c];
  }
};

// Level pixel (u, v) from the similarity of a level: the warp words in 16.16 and their fractions.
void Warp(const FaByteImage *grey, const FaSimilarity &t, Images &L) {
  const double v[4] = {t.a, t.b, t.tx, t.ty};
  int64_t words[4];
  int32_t fr[4];
  for (int i = 0; i < 4; ++i) {
    // Both values truncate towards zero and the fraction keeps the sign: -1.25 gives the word
    // -81920 and the fraction -16384, where rounding down would give a fraction of +49152.
    words[i] = int64_t(std::trunc(v[i] * 65536.0));
    fr[i] = int32_t(std::trunc((v[i] - std::trunc(v[i])) * 65536.0));
  }
  fa_warpToLevel(grey, L.image, words, fr);
  // Reads the image that the warp has just filled, so it has to come second; the classifier scores
  // take their window sums from these tables.
  fa_buildIntegrals(L.image, L.sums, L.squares);
}

// Adds a half and truncates, which is the usual rounding for values from 0 up (2.5 gives 3) but
// pulls negative ones towards zero: -1.2 becomes -0.7 and then 0. std::lround would differ there.
int32_t Rnd(double v) { return int32_t(std::trunc(v + 0.5)); }

// The ten best of the scanned corners: descending score, the later of equal scores first.
struct Cand {
  // `order` is the position in the scan. It makes the ordering below total, so equal scores cannot
  // come out in an order left to std::sort.
  int32_t score, x, y, order;
};
// Keeps candidates by sorting the whole list, a deliberately different route from inserting into a
// bounded list one at a time. Two corners scored 50 at scan positions 3 and 8 come out as 8, then
// 3.
std::vector<Cand> TenBest(std::vector<Cand> all) {
  std::sort(all.begin(), all.end(), [](const Cand &a, const Cand &b) {
    return a.score != b.score ? a.score > b.score : a.order > b.order;
  });
  if (all.size() > 10) all.resize(10);
  return all;
}

// The larger cluster's truncated mean corner (a tie keeps cluster 0).
void Cluster(MMemMgrHandle pool, const std::vector<Cand> &list, int32_t *cx, int32_t *cy) {
  // The list must hold at least one entry. Callers skip the point when their scan found no corner,
  // which also keeps the divisions at the end away from zero.
  const int32_t n = int32_t(list.size());
  std::vector<float> xy;
  for (const Cand &c : list) xy.push_back(float(c.x)), xy.push_back(float(c.y));
  std::vector<int32_t> labels(static_cast<size_t>(n));
  ASSERT_EQ(fa_twoMeans(pool, xy.data(), n, 2, 2, labels.data(), 10, 1.0), 0);
  int32_t count[2] = {}, sx[2] = {}, sy[2] = {};
  // Sums the integer corners per label, so the mean is taken from whole numbers and not from the
  // float centres the k-means works with.
  for (int32_t i = 0; i < n; ++i) ++count[labels[size_t(i)]], sx[labels[size_t(i)]] += list[size_t(i)].x, sy[labels[size_t(i)]] += list[size_t(i)].y;
  // With one entry or more the larger cluster has a count of at least 1, so the division holds
  // even when the other cluster is empty.
  const int k = count[1] > count[0] ? 1 : 0;
  *cx = sx[k] / count[k];
  *cy = sy[k] / count[k];
}

// Starts from the built-in record `which` and overrides the shape model switch alone, so levels,
// flags and radius stay those that a null configuration would be expected to use.
FaStageConfig ConfigOf(int32_t which, bool shapeModel) {
  FaStageConfig c{};
  fa_fillStageConfig(&c, which);
  c.useShapeModel = shapeModel ? 1 : 0;
  return c;
}

// Gives a shape model modes that each move one coordinate (x0, y0, x1, y1, ...) without limit,
// so that a constraint keeps part of what the search found.
void OpenModes(FaShapeModel *m) {
  // Clears all the modes first, so that each one ends up with a single nonzero entry.
  for (int32_t r = 0; r < 2 * m->n; ++r)
    for (int32_t k = 0; k < m->m; ++k) m->rows[r][k] = 0;
  // The rows hold all x coordinates and then all y. For n = 12, mode 0 lands in row 0 (x0), mode 1
  // in row 12 (y0) and mode 3 in row 13 (y1). The second bound stops models that have more modes
  // than coordinates.
  for (int32_t k = 0; k < m->m && k < 2 * m->n; ++k) m->rows[(k % 2) * m->n + k / 2][k] = 1;
  // Bounds this wide do not clip a mode, so the coordinates with a mode keep what the search found
  // and the constraint acts on the rest.
  for (int32_t k = 0; k < m->m; ++k) m->upper[k] = 1e9f, m->lower[k] = -1e9f;
}

// ---- Construction ----

int32_t Sh(int64_t v, int n) { return int32_t(std::floor(double(v) / double(int64_t(1) << n))); }
// Truncates towards zero where Sh rounds down: -5 over 2 is -2 here and -3 through Sh(-5, 1). The
// construction uses both, so swapping one for the other shifts points by a pixel wherever a
// difference is negative.
int32_t Dv(int64_t a, int64_t b) { return int32_t(a / b); }
int32_t Tr(double v) { return int32_t(std::trunc(v)); }

// Places the whole mean face in the box first, then overwrites it group by group. Later groups
// read points written by earlier ones, and a few read points that are still in their placed
// position, so the order of the blocks is part of the result.
void SlowConstruct(const int32_t k[16][2], int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t P[95][2]) {
  auto X = [&](int i) -> int32_t & { return P[i][0]; };
  auto Y = [&](int i) -> int32_t & { return P[i][1]; };
  // Every point gets a value here, which serves as the fallback when a key point is rejected
  // below. The sum is formed in float before the truncation; doing it in double could land on the
  // other side of a whole number.
  for (int j = 0; j < 95; ++j) {
    X(j) = Tr(float(bx) + float(bw) * kFaPlacementFace[j][0]);
    Y(j) = Tr(float(by) + float(bh) * kFaPlacementFace[j][1]);
  }
  if (double(k[14][1]) - k[11][1] > 0.6 * (double(by) + bh - k[11][1])) X(9) = k[14][0], Y(9) = k[14][1];
  // The left cheek key is taken only when it lies nearer to the outer eye corner than 1.2 eye
  // widths; the next line does the same for the right one. Both comparisons are strict, so a
  // distance equal to the limit keeps the placed point.
  if (1.2 * (double(k[3][0]) - k[0][0]) > std::fabs(double(k[0][0]) - k[12][0])) X(4) = k[12][0], Y(4) = k[12][1];
  if (1.2 * (double(k[7][0]) - k[4][0]) > std::fabs(double(k[13][0]) - k[7][0])) X(14) = k[13][0], Y(14) = k[13][1];
  // Pairs of {point, key}: these eleven points are key points taken over unchanged. They anchor
  // the brows, eyes, nose and lips that are filled in between them.
  const int direct[11][2] = {{19, 1}, {24, 2}, {29, 5}, {34, 6}, {39, 0}, {45, 3}, {51, 4}, {57, 7}, {75, 8}, {78, 9}, {81, 10}};
  for (auto &d : direct) X(d[0]) = k[d[1]][0], Y(d[0]) = k[d[1]][1];
  X(84) = k[11][0];
  Y(84) = k[11][1] + Dv(k[11][1] - k[9][1], 3);
  // Saved while points 31, 35 and 47 are still where the box placement put them. The brow and lid
  // steps further down overwrite all three, so reading them later would change contour points 0 to
  // 3 and 15 to 18.
  const int32_t p31y = Y(31), p35y = Y(35), p47y = Y(47);
  // Weights in 1/1024: sideways about 0.16, 0.12, 0.08 and 0.04 of the distance from point 4 to
  // point 9, upwards about 0.8, 0.6, 0.4 and 0.2 of the way from point 4 to the brow height.
  int c1[4] = {164, 123, 82, 41}, c1y[4] = {819, 614, 410, 205};
  for (int i = 0; i < 4; ++i) {
    const int32_t d = X(9) - X(4), q = Y(4) - Sh(int64_t(p35y) + k[1][1], 1);
    const int32_t v = X(4) - Sh(int64_t(d) * c1[i], 10);
    // A point outside the left edge of the box is drawn back by four fifths of its excess: with bx
    // = 100, v = 90 gives 18 + 80 = 98. Inside the box, both terms use v itself.
    X(i) = Tr(0.2 * v + 0.8 * std::max(v, bx));
    Y(i) = Y(4) - Sh(int64_t(q) * c1y[i], 10);
  }
  // Points 5 to 8 run from the cheek point 4 down to the chin point 9. Both ends are settled by
  // now, whether they came from the key points or from the placement.
  int c2[4] = {123, 287, 492, 737};
  const int32_t e2 = Y(9) - Y(4), d2 = X(9) - X(4);
  for (int i = 0; i < 4; ++i) X(5 + i) = X(4) + Sh(int64_t(d2) * c2[i], 10);
  Y(5) = Y(4) + Sh(int64_t(e2) * 266, 10), Y(6) = Y(4) + Sh(e2, 1), Y(7) = Y(4) + Sh(3 * int64_t(e2), 2),
  Y(8) = Y(4) + Sh(int64_t(e2) * 942, 10);
  // Points 10 to 13 climb from the chin to point 14. The height weights grow more slowly than the
  // sideways ones at first (61 against 246), which gives the jaw its curve.
  int c3[4] = {246, 471, 676, 901}, c3y[4] = {61, 205, 430, 737};
  for (int i = 0; i < 4; ++i) {
    X(10 + i) = X(9) + Sh(int64_t(X(14) - X(9)) * c3[i], 10);
    Y(10 + i) = Y(9) + Sh(int64_t(Y(14) - Y(9)) * c3y[i], 10);
  }
  // The right-hand counterpart of points 0 to 3: measured outwards from point 14, with min against
  // the right edge of the box where the left side has max against bx.
  int c4[4] = {41, 82, 123, 164}, c4y[4] = {205, 410, 614, 819};
  for (int i = 0; i < 4; ++i) {
    const int32_t q = Y(14) - Sh(int64_t(p47y) + p31y, 1);
    const int32_t v = X(14) + Sh(int64_t(X(14) - X(9)) * c4[i], 10);
    X(15 + i) = Tr(0.2 * v + 0.8 * std::min(v, bx + bw));
    Y(15 + i) = Y(14) - Sh(int64_t(q) * c4y[i], 10);
  }
  // Brows: a to b with the upper points u, u+1, u+2, the end e, the lower points l..l+2, end f.
  auto brow = [&](const int32_t *a, const int32_t *b, int u, int e, int l, int f) {
    // The offset o is about 0.15 of the brow's width: dx = 40 gives 6160 / 1024, so 6. The upper
    // points sit o above the line from a to b and the lower ones o below it. A negative dx, as
    // with crossed key points, turns the two sides over.
    const int32_t dx = b[0] - a[0], dy = b[1] - a[1], o = Sh(int64_t(dx) * 154, 10);
    X(u) = a[0] + Sh(dx, 2), Y(u) = a[1] + Sh(dy, 2) - o;
    X(u + 1) = a[0] + Sh(dx, 1), Y(u + 1) = a[1] + Sh(dy, 1) - o;
    X(u + 2) = a[0] + Sh(3 * int64_t(dx), 2), Y(u + 2) = a[1] + Sh(3 * int64_t(dy), 2) - o;
    // Ends e and f are midpoints between b and the neighbouring upper or lower point, so they need
    // u + 2 and l to be written first.
    X(e) = Dv(int64_t(b[0]) + X(u + 2), 2), Y(e) = Dv(int64_t(Y(u + 2)) + b[1], 2);
    X(l) = X(u + 2), Y(l) = a[1] + Sh(3 * int64_t(dy), 2) + o;
    X(l + 1) = X(u + 1), Y(l + 1) = a[1] + Sh(dy, 1) + o;
    X(l + 2) = X(u), Y(l + 2) = a[1] + Sh(dy, 2) + o;
    X(f) = Dv(int64_t(b[0]) + X(u + 2), 2), Y(f) = Dv(int64_t(Y(l)) + b[1], 2);
  };
  brow(k[1], k[2], 20, 23, 26, 25);
  brow(k[5], k[6], 30, 33, 36, 35);
  auto lids = [&](const int32_t *a, const int32_t *b, int u, int l) {
    // The lids stand off the corner-to-corner line by q, a quarter of the eye's width. q is
    // returned because the first lid point beside corner a is computed from it.
    const int32_t dx = b[0] - a[0], dy = b[1] - a[1], q = Sh(dx, 2);
    X(u) = a[0] + q, Y(u) = a[1] + Sh(dy, 2) - q;
    X(u + 1) = a[0] + Sh(dx, 1), Y(u + 1) = a[1] + Sh(dy, 1) - q;
    X(u + 2) = a[0] + Sh(3 * int64_t(dx), 2), Y(u + 2) = a[1] + Sh(3 * int64_t(dy), 2) - q;
    X(l) = X(u + 2), Y(l) = a[1] + Sh(3 * int64_t(dy), 2) + q;
    X(l + 1) = X(u + 1), Y(l + 1) = a[1] + Sh(dy, 1) + q;
    X(l + 2) = X(u), Y(l + 2) = a[1] + Sh(dy, 2) + q;
    return q;
  };
  int32_t q = lids(k[0], k[3], 41, 47);
  // Equal to the midpoint of point 41 and the corner. For an eye from x 140 to 180, q is 10 and
  // point 41 is at 150; (10 + 280) / 2 and (150 + 140) / 2 both give 145.
  X(40) = Dv(q + 2 * int64_t(k[0][0]), 2), Y(40) = Dv(int64_t(Y(41)) + k[0][1], 2);
  X(44) = Dv(int64_t(X(43)) + k[3][0], 2), Y(44) = Dv(int64_t(Y(43)) + k[3][1], 2);
  X(46) = X(44), Y(46) = Dv(int64_t(Y(47)) + k[3][1], 2);
  X(50) = Dv(int64_t(X(41)) + k[0][0], 2), Y(50) = Dv(int64_t(Y(49)) + k[0][1], 2);
  // The second eye repeats the steps with its own corners. Here the point taken from q is 62, next
  // to the outer end of the lower lid in the numbering, not 52.
  q = lids(k[4], k[7], 53, 59);
  X(52) = Dv(int64_t(X(53)) + k[4][0], 2), Y(52) = Dv(int64_t(Y(53)) + k[4][1], 2);
  X(56) = Dv(int64_t(X(55)) + k[7][0], 2), Y(56) = Dv(int64_t(Y(55)) + k[7][1], 2);
  X(58) = X(56), Y(58) = Dv(int64_t(Y(59)) + k[7][1], 2);
  X(62) = Dv(q + 2 * int64_t(k[4][0]), 2), Y(62) = Dv(int64_t(Y(61)) + k[4][1], 2);
  // The nose is laid out from the two inner eye points 45 and 51 and key 15, in double with a
  // truncation per coordinate. With 45 at x 180 and 51 at 220, s is 40 and the two upper columns
  // stand at 190 and 210.
  const double s = double(X(51)) - X(45), tx = k[15][0], ty = k[15][1];
  for (int i : {63, 64, 65}) X(i) = Tr(X(45) + 0.25 * s);
  Y(63) = Y(45), Y(64) = Tr(Y(45) + 0.3 * (ty - Y(45))), Y(65) = Tr(Y(45) + 0.4 * (ty - Y(45)));
  X(66) = X(67) = Tr(tx - 0.5 * s);
  Y(66) = Tr(ty - 0.2 * (ty - Y(45))), Y(67) = k[15][1];
  // Points 68 and 69 move a fifth of the way from key 15 towards the eyes sideways, and the same
  // fraction of the height beyond it, away from the eyes.
  X(68) = Tr(tx - 0.2 * (tx - X(45))), Y(68) = Tr(ty + 0.2 * (ty - Y(45)));
  X(69) = Tr(tx - 0.2 * (tx - X(51))), Y(69) = Tr(ty + 0.2 * (ty - Y(51)));
  X(70) = X(71) = Tr(tx + 0.5 * s);
  Y(70) = k[15][1], Y(71) = Tr(ty - 0.2 * (ty - Y(51)));
  for (int i : {72, 73, 74}) X(i) = Tr(X(51) - 0.25 * s);
  Y(72) = Tr(Y(51) + 0.4 * (ty - Y(51))), Y(73) = Tr(Y(51) + 0.3 * (ty - Y(51))), Y(74) = Y(51);
  // Interpolates between two finished points with a weight in 1/1024, so 341 and 683 stand for one
  // and two thirds. The difference goes through Sh, so it rounds down also when the second point
  // lies left of or above the first.
  auto frac = [&](int from, int to, int c, bool isX) {
    const int32_t a = isX ? X(from) : Y(from), b = isX ? X(to) : Y(to);
    return a + Sh(int64_t(b - a) * c, 10);
  };
  X(76) = frac(75, 78, 341, true), Y(76) = frac(75, 78, 512, false);
  X(77) = frac(75, 78, 683, true), Y(77) = frac(75, 78, 853, false);
  X(79) = frac(78, 81, 341, true), Y(79) = frac(78, 81, 171, false);
  X(80) = frac(78, 81, 683, true), Y(80) = frac(78, 81, 512, false);
  // The lower outline is measured back from its end point, subtracting a rounded-down share.
  // Adding the share to the other end would round the opposite way and differ by a pixel.
  X(82) = X(81) - Sh(int64_t(X(81) - X(84)) * 341, 10), Y(82) = Y(81) - Sh(int64_t(Y(81) - Y(84)) * 853, 10);
  X(83) = X(81) - Sh(int64_t(X(81) - X(84)) * 683, 10), Y(83) = Y(84);
  X(85) = X(84) - Sh(int64_t(X(84) - X(75)) * 341, 10), Y(85) = Y(84) - Sh(int64_t(Y(84) - Y(75)) * 68, 10);
  X(86) = X(84) - Sh(int64_t(X(84) - X(75)) * 683, 10), Y(86) = Y(84) - Sh(int64_t(Y(84) - Y(75)) * 341, 10);
  // The inner lip line starts an eighth of the mouth's width in from each corner. Corners at x 160
  // and 240 give m = 10 and ends at 170 and 230; with u = 60 the points between stand at 185, 200
  // and 215.
  const int32_t m = Sh(X(81) - X(75), 3);
  X(87) = X(75) + m, Y(87) = Y(75), X(91) = X(81) - m, Y(91) = Y(81);
  const int32_t u = X(91) - X(87), g = Sh(Y(84) - Y(78), 2);
  X(88) = X(87) + Sh(u, 2), Y(88) = Y(77) + g;
  X(89) = X(87) + Sh(u, 1), Y(89) = Y(78) + g;
  X(90) = X(87) + Sh(3 * int64_t(u), 2), Y(90) = Y(79) + g;
  // About 0.45 of the lip height, taken off the lower outline to get the lower inner points. They
  // reuse the x of points 88 to 90 in reverse order, so this follows those lines.
  const int32_t z = Sh(int64_t(Y(84) - Y(78)) * 461, 10);
  X(92) = X(90), Y(92) = Y(84) - z, X(93) = X(89), Y(93) = Y(84) - z, X(94) = X(88), Y(94) = Y(85) - z;
}

// Key points of a face in a 200-pixel box at (100, 100), jittered.
void RandomKeys(std::mt19937 &rng, int32_t k[16][2], int spread = 12) {
  // The eye corners here are 40 pixels apart, and the cheek and chin keys lie on both sides of
  // their acceptance limits once jittered, so the random cases reach taken as well as rejected
  // keys.
  static const int32_t base[16][2] = {{145, 160}, {135, 140}, {185, 138}, {185, 162}, {215, 162}, {215, 138},
                                      {265, 140}, {255, 160}, {165, 245}, {200, 238}, {235, 245}, {200, 250},
                                      {110, 240}, {290, 240}, {200, 305}, {200, 215}};
  std::uniform_int_distribution<int> j(-spread, spread);
  for (int i = 0; i < 16; ++i) k[i][0] = base[i][0] + j(rng), k[i][1] = base[i][1] + j(rng);
}

// ---- Stage 1 ----

void SlowStage1(FaModel *m, MMemMgrHandle pool, const FaWorkImage &w, const FaFaceBox &b, const FaStageConfig &c,
                FeaturePoints95 *out) {
  // The key points come from the real locator, so this transcription covers what stage 1 does
  // after it: construction, level search and constraint.
  KplPoint keyOut[16] = {};
  const KplInputImage in{w.width, w.height, 0x501, w.pitch, w.data};
  // The locator takes the face as two opposite corners, not as a corner and a size, hence the
  // sums.
  const KplLocateParams params{b.x, b.y, b.x + b.width, b.y + b.height, 1, keyOut, 8};
  ASSERT_EQ(KPL_Locate(pool, &in, &params, nullptr, nullptr), 0);
  int32_t keys[16][2], P[95][2];
  for (int i = 0; i < 16; ++i) keys[i][0] = keyOut[i].x, keys[i][1] = keyOut[i].y;
  SlowConstruct(keys, b.x, b.y, b.width, b.height, P);
  Shape cur(95), lvl(95);
  // The shape stays in float working pixels across the levels and is rounded once at the end.
  // Rounding between levels would lose what the back-mapping adds below a pixel.
  for (int j = 0; j < 95; ++j) cur.pts[size_t(j)] = {float(P[j][0]), float(P[j][1])};
  const Grey grey(w);
  // Runs from the coarsest level down to the finest, each level starting from the shape the one
  // before it left. With firstLevel below lastLevel no level runs and the construction comes out
  // as it is.
  for (int level = c.firstLevel; level >= c.lastLevel; --level) {
    FaSimilarity t;
    // Writes the shape in level coordinates to lvl and the transform to t. The same t drives the
    // warp and later the way back, so points and pixels share one frame.
    fa_fitSimilarity(&cur.s, m->stage1.levelMeans->shapes[level], nullptr, nullptr, &lvl.s, &t);
    Images L(200 >> level, 200 >> level);
    Warp(grey.img, t, L);
    // The side of the integral table, one more than the image. On level 0 it is 201, so the last
    // corner n - 9 is 192 and an 8 x 8 window there ends on pixel 199.
    const int32_t n = (200 >> level) + 1;
    for (int j = 0; j < 95; ++j) {
      if (!c.stage1Flags[level][j]) continue;
      // With the radius 8 this gives 6, 4, 6 and 8 for the four groups. Points 39 to 74 keep 6
      // whatever the configuration says.
      const int r = j < 19 ? c.searchRadius * 3 / 4 : j < 39 ? c.searchRadius / 2 : j < 75 ? 6 : c.searchRadius;
      // Fixed before the scan, because the scan overwrites the point itself whenever a better
      // window turns up.
      const int32_t rx = Rnd(lvl.pts[size_t(j)].x), ry = Rnd(lvl.pts[size_t(j)].y);
      // Starting from 0 means a point moves only for a positive score; otherwise it keeps its
      // unrounded place in the level frame.
      int32_t best = 0;
      for (int32_t y = std::max(ry - r - 4, 0); y <= std::min(ry + r - 4, n - 9); ++y)
        for (int32_t x = std::max(rx - r - 4, 0); x <= std::min(rx + r - 4, n - 9); ++x) {
          const int32_t s = fa_classifierScore(m->stage1.slots[level][j], L.sums, L.squares, x, y, 8, 8);
          // The strict comparison keeps the first of equal scores in row order, the opposite of
          // the ten-best lists. The added 4 turns a window corner into the window's centre.
          if (s > best) best = s, lvl.pts[size_t(j)] = {float(x + 4), float(y + 4)};
        }
    }
    fa_applySimilarity(&lvl.s, &cur.s, &t);
    // The constraint works in working pixels, after the way back, so the next level is fitted from
    // a shape that already obeys the model.
    if (c.useShapeModel) fa_fitShapeToModel(m->stage1.shapeModel, &cur.s, nullptr, nullptr, c.shapeModes, 1.0f);
  }
  for (int j = 0; j < 95; ++j) out->pt[j] = {Rnd(cur.pts[size_t(j)].x), Rnd(cur.pts[size_t(j)].y)};
}

// ---- Eyes ----

void SlowEye(FaModel *m, int stage, MMemMgrHandle pool, const FaWorkImage &w, const FaStageConfig &c,
             FeaturePoints95 *pts) {
  FaSearchSection &s = stage == 2 ? m->stage2 : m->stage3;
  // Twelve points in a row per eye: 39 to 50 for stage 2 and 51 to 62 for stage 3.
  const int first = stage == 2 ? 39 : 51;
  Shape cur(12), lvl(12);
  for (int i = 0; i < 12; ++i) cur.pts[size_t(i)] = {float(pts->pt[first + i].x), float(pts->pt[first + i].y)};
  const Grey grey(w);
  for (int level = c.firstLevel; level >= c.lastLevel; --level) {
    FaSimilarity t;
    fa_fitSimilarity(&cur.s, s.levelMeans->shapes[level], nullptr, nullptr, &lvl.s, &t);
    Images L(200 >> level, 200 >> level);
    Warp(grey.img, t, L);
    // Half the configured radius for all twelve points, with none of stage 1's differences between
    // groups.
    const int32_t n = (200 >> level) + 1, r = c.searchRadius / 2;
    for (int i = 0; i < 12; ++i) {
      if (!(stage == 2 ? c.stage2Flags : c.stage3Flags)[level][i]) continue;
      const int32_t rx = Rnd(lvl.pts[size_t(i)].x), ry = Rnd(lvl.pts[size_t(i)].y);
      // Each corner in reach is listed whatever its score, so unlike in stage 1 a point can move
      // although all its windows score below zero.
      std::vector<Cand> all;
      for (int32_t y = std::max(ry - r - 5, 0); y <= std::min(ry + r - 5, n - 11); ++y)
        for (int32_t x = std::max(rx - r - 5, 0); x <= std::min(rx + r - 5, n - 11); ++x)
          all.push_back({fa_classifierScore(s.slots[level][i], L.sums, L.squares, x, y, 10, 10), x + 1, y + 2,
                         int32_t(all.size())});
      // Clipping leaves no corner when the point lies too far outside the level image; the point
      // then keeps its place, and Cluster is not called on an empty list.
      if (all.empty()) continue;
      int32_t cx, cy;
      Cluster(pool, TenBest(all), &cx, &cy);
      // The list holds corners shifted by (1, 2), and 5 is added here: a window scanned at (40,
      // 50) is stored as (41, 52) and puts the point at (46, 57). Changing one of the two offsets
      // alone would move every searched point.
      lvl.pts[size_t(i)] = {float(cx) + 5, float(cy) + 5};
    }
    fa_applySimilarity(&lvl.s, &cur.s, &t);
    if (c.useShapeModel) fa_fitShapeToModel(s.shapeModel, &cur.s, nullptr, nullptr, c.shapeModes, 1.0f);
  }
  for (int i = 0; i < 12; ++i) pts->pt[first + i] = {Rnd(cur.pts[size_t(i)].x), Rnd(cur.pts[size_t(i)].y)};
}

// ---- Stage 4 ----

constexpr int kA[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

// Three classifiers on one 16 x 16 window, judged on their running total and left at the first one
// that falls short. `sum` is written only on success.
bool Cascade(FaMouthSection &s, int set, int level, int i, const Images &L, int32_t x, int32_t y, int32_t *sum) {
  const int32_t side = L.image->width;
  // A window that leaves the image counts as a failure, not as an error. The side windows of the
  // lower lip rely on it, since they are asked for 8 pixels left and right of a valid corner.
  if (x < 0 || y < 0 || x + 16 > side || y + 16 > side) return false;
  int32_t total = 0;
  for (int k = 0; k < 3; ++k) {
    total += fa_classifierScore(s.sets[set][level][i][k], L.sums, L.squares, x, y, 16, 16);
    // The threshold is scaled by 8192 to the units of the scores: 0.1 becomes 819.2, so a total of
    // 819 fails and 820 passes.
    if (s.slotThresholds[set][level][i][k] * 8192.0f > float(total)) return false;
  }
  *sum = total;
  return true;
}

// Decides between the final pass and the full search. It takes no stage configuration, so the
// route depends on the model, the image and the points alone.
bool SlowGate(FaMouthSection &s, const FaByteImage *grey, const Shape &A) {
  Shape Af(20);
  FaSimilarity t;
  fa_fitSimilarity(&A.s, s.levelMeans->shapes[0], nullptr, nullptr, &Af.s, &t);
  Images L(200, 200), small(40, 40);
  Warp(grey, t, L);
  // Each pixel of the small image is the truncated mean of a 5 x 5 block, which brings the
  // 200-pixel frame to 40.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      int sum = 0;
      for (int v = 0; v < 5; ++v)
        for (int u = 0; u < 5; ++u) sum += L.image->rows[5 * y + v][5 * x + u];
      small.image->rows[y][x] = uint8_t(sum / 25);
    }
  fa_buildIntegrals(small.image, small.sums, small.squares);
  // The corner that centres a 24 x 16 window on the mouth, in small-image pixels. Corners of the
  // mouth at x 60 and 140 give 100 / 5 - 12 = 8; lip points at y 130 and 170 give 150 / 5 - 8 =
  // 22.
  const double yc = (Af.pts[3].y + Af.pts[17].y) * 0.5 / 5 - 8, xc = (Af.pts[0].x + Af.pts[6].x) * 0.5 / 5 - 12;
  for (int y = Tr(yc - 4); y <= Tr(yc + 4); ++y)
    for (int x = Tr(xc - 4); x <= Tr(xc + 4); ++x) {
      // 40 - 24 = 16 and 40 - 16 = 24 are the last corners that keep the window inside. In the
      // example above the scan covers y 18 to 26, and 25 and 26 are skipped here.
      if (x < 0 || y < 0 || x > 16 || y > 24) continue;
      int32_t sum = 0;
      int k = 0;
      for (; k < 6; ++k) {
        sum += fa_classifierScore(s.cascade[k], small.sums, small.squares, x, y, 24, 16);
        // As in Cascade the total runs on through the steps, so a strong early step can carry a
        // weaker later one; k stays below 6 when a step fails.
        if (s.cascadeThresholds[k] * 8192.0f > float(sum)) break;
      }
      if (k == 6) return true;
    }
  return false;
}

void SlowStage4(FaModel *m, MMemMgrHandle pool, const FaWorkImage &w, const FaStageConfig &c, const FaOrientation &o,
                const FaCrop &crop, FeaturePoints95 *pts, bool *finalPass) {
  FaMouthSection &s = m->stage4;
  const Grey grey(w);
  Shape A(20), B(20);
  // The same 20 mouth points in two orders: A follows the table kA, as the gate and the full
  // search expect, and B runs straight from 75 to 94 for the final pass.
  for (int i = 0; i < 20; ++i) {
    A.pts[size_t(i)] = {float(pts->pt[kA[i]].x), float(pts->pt[kA[i]].y)};
    B.pts[size_t(i)] = {float(pts->pt[75 + i].x), float(pts->pt[75 + i].y)};
  }
  *finalPass = SlowGate(s, grey.img, A);
  // Two rounds over the configured levels: levels 2 to 0 give 6 iterations. The final pass uses
  // the same count although it stays on level 0.
  const int iterations = 2 * (c.firstLevel - c.lastLevel) + 2;
  if (*finalPass) {
    for (int it = 0; it < iterations; ++it) {
      Shape Bf(20);
      FaSimilarity t;
      fa_fitSimilarity(&B.s, s.finalMean->shapes[0], nullptr, nullptr, &Bf.s, &t);
      Images L(200, 200);
      Warp(grey.img, t, L);
      // The first iteration takes 24/32 of the radius and the later ones 26/32, in integer
      // arithmetic. A radius of 12 gives 9 both times, while 20 gives 15 and then 16.
      const int32_t r = it == 0 ? c.searchRadius * 24 / 32 : c.searchRadius * 26 / 32;
      for (int i = 0; i < 20; ++i) {
        if (!c.stage4Flags[0][i]) continue;
        const int32_t rx = Rnd(Bf.pts[size_t(i)].x), ry = Rnd(Bf.pts[size_t(i)].y);
        std::vector<Cand> all;
        for (int32_t y = std::max(ry - r - 6, 0); y <= std::min(ry + r - 6, 201 - 13); ++y)
          for (int32_t x = std::max(rx - r - 6, 0); x <= std::min(rx + r - 6, 201 - 13); ++x)
            all.push_back({fa_classifierScore(s.finalPass[i], L.sums, L.squares, x, y, 12, 12), x + 1, y + 2,
                           int32_t(all.size())});
        if (all.empty()) continue;
        int32_t cx, cy;
        Cluster(pool, TenBest(all), &cx, &cy);
        // The window is 12 wide here, so the stored shift of 1 and this 5 add up to its half width
        // of 6; in y the sum is 7.
        Bf.pts[size_t(i)] = {float(cx) + 5, float(cy) + 5};
      }
      fa_applySimilarity(&Bf.s, &B.s, &t);
      if (c.useShapeModel) fa_fitShapeToModel(s.models[4], &B.s, nullptr, nullptr, -1, 1.0f);
    }
    for (int i = 0; i < 20; ++i) pts->pt[75 + i] = {Rnd(B.pts[size_t(i)].x), Rnd(B.pts[size_t(i)].y)};
  } else {
    // The visiting order matters: 17, 16 and 18 come before 13, 14 and 12, because a lower outline
    // point that was found sets the search range of the inner point opposite it.
    static const int order[20] = {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14};
    // The points searched on level 2 in the first and the second round. Partners such as 16 and
    // 14, or 17 and 13, stand in the same list, so the range can be handed over. Index 11 is in
    // neither and is left alone on that level.
    static const std::vector<int> level2[2] = {{1, 2, 4, 5, 7, 8, 10, 12, 14, 16, 18}, {0, 3, 6, 9, 13, 15, 17, 19}};
    for (int it = 0; it < iterations; ++it) {
      // The level cycles 2, 1, 0 with the iteration number, and pass is 0 in the first half of the
      // iterations and 1 in the second, which is what level2 is indexed with.
      const int level = 2 - it % 3, pass = it / (c.firstLevel - c.lastLevel + 1);
      Shape Af(20);
      FaSimilarity t;
      fa_fitSimilarity(&A.s, s.levelMeans->shapes[level], nullptr, nullptr, &Af.s, &t);
      const int32_t side = 200 >> level;
      Images L(side, side);
      Warp(grey.img, t, L);
      // Search ranges handed over between partners, as {x low, x high, y low, y high} of the
      // point. They are in the pixels of this level's frame and so start afresh in each iteration.
      int32_t rec[20][4] = {};
      bool set[20] = {};
      for (int i : order) {
        // Level 0 searches all twenty points, level 1 the odd indexes in the first round and the
        // even ones in the second.
        const bool on = level == 0 || (level == 1 ? (i % 2) == (pass == 0 ? 1 : 0)
                                                  : std::count(level2[pass].begin(), level2[pass].end(), i) > 0);
        if (!on) continue;
        const double px = Af.pts[size_t(i)].x, py = Af.pts[size_t(i)].y;
        int32_t x0, x1, y0, y1;
        if (!set[i]) {
          // Without a handed-over range the corner runs from 16 left of the point to the point
          // itself, so the window centre covers 8 pixels either side. Point 13 sits 4, not 8,
          // below its window's corner, hence its shifted y range.
          x0 = std::max(Tr(px - 16), 0), x1 = Tr(std::min(double(side - 17), px));
          y0 = std::max(Tr(py - (i == 13 ? 12 : 16)), 0), y1 = Tr(std::min(double(side - 17), py + (i == 13 ? 4 : 0)));
        } else {
          // The range holds point positions; subtracting the point's offset inside the window
          // turns them back into corners.
          const int d = i == 13 ? 4 : 8;
          x0 = std::max(rec[i][0] - 8, 0), x1 = std::min(rec[i][1] - 8, side - 17);
          y0 = std::max(rec[i][2] - d, 0), y1 = std::min(rec[i][3] - d, side - 17);
        }
        std::vector<Cand> all;
        for (int32_t y = y0; y <= y1; ++y)
          for (int32_t x = x0; x <= x1; ++x) {
            // The points 12 to 18 other than 15 must also pass the side sets, 8 pixels to the left
            // and to the right. With a window 16 wide, that needs x of at least 8 and x + 24
            // within the image.
            int32_t sum = 0, other = 0;
            if (i >= 12 && i <= 18 && i != 15 &&
                !(Cascade(s, 1, level, i, L, x - 8, y, &other) && Cascade(s, 2, level, i, L, x + 8, y, &other)))
              continue;
            if (Cascade(s, 0, level, i, L, x, y, &sum)) all.push_back({sum, x, y, int32_t(all.size())});
          }
        if (all.empty()) continue;
        std::vector<Cand> best = TenBest(all);
        // With one or two candidates the best one is taken as it is; clustering starts at three.
        int32_t cx = best[0].x, cy = best[0].y;
        if (best.size() >= 3) Cluster(pool, best, &cx, &cy);
        Af.pts[size_t(i)] = {float(cx + 8), float(cy + (i == 13 ? 4 : 8))};
        if (i >= 16 && i <= 18) {
          const int target = 30 - i;  // 16 -> 14, 17 -> 13, 18 -> 12
          // Above the found window the range reaches 12 pixels on level 0 and 4 on the coarser
          // levels. On level 0, point 17 found at corner (90, 130) lies at (98, 138) and gives
          // point 13 the range x 90 to 106 and y 118 to 134, so 13 stays at least 4 pixels above
          // it.
          const int mm = level == 0 ? 3 : 1;
          rec[target][0] = cx, rec[target][1] = cx + 16, rec[target][2] = cy - 4 * mm, rec[target][3] = cy + 4;
          set[target] = true;
        }
      }
      fa_applySimilarity(&Af.s, &A.s, &t);
      // Also skips the write to pts at the end of the loop. Without the shape model the full
      // search carries its shape from one iteration to the next but hands nothing out, and only
      // the mapping changes the points.
      if (!c.useShapeModel) continue;
      FaPoint *a = A.pts.data();
      // The upper lip, entries 0 to 11 of shape A, is constrained first, and the lower lip step
      // below reads the corrected entries 0, 6, 7 and 11.
      Shape up(12);
      std::copy(a, a + 12, up.pts.begin());
      fa_fitShapeToModel(s.models[1], &up.s, nullptr, nullptr, -1, 1.0f);
      std::copy(up.pts.begin(), up.pts.end(), a);
      // Draws an inner lower point 30 percent towards the outer point opposite it before the lower
      // model is fitted.
      auto mix = [](FaPoint p, FaPoint q) { return FaPoint{0.7f * p.x + 0.3f * q.x, 0.7f * p.y + 0.3f * q.y}; };
      // `drop` is how far the lowest lip point hangs below the line between the mouth corners. For
      // a mouth 80 wide the limit is 32: beyond it the lower lip is fitted alone, otherwise
      // together with its neighbours from the upper lip.
      const float width = a[6].x - a[0].x, drop = (a[6].y + a[0].y) * -0.5f + a[17].y;
      if (double(drop) > double(width) / 2.5) {
        Shape lo(8);
        lo.pts = {mix(a[12], a[18]), mix(a[13], a[17]), mix(a[14], a[16]), a[15], a[16], a[17], a[18], a[19]};
        // Assigning a list may move the vector's storage, so the shape's pointer is set again.
        lo.s.points = lo.pts.data();
        fa_fitShapeToModel(s.models[3], &lo.s, nullptr, nullptr, -1, 1.0f);
        std::copy(lo.pts.begin(), lo.pts.end(), a + 12);
      } else {
        Shape lo(12);
        // The entries 0, 4, 5 and 11 of this list are upper lip points. They steer the fit and are
        // not copied back, so the upper lip keeps what its own model gave it.
        lo.pts = {a[11], mix(a[12], a[18]), mix(a[13], a[17]), mix(a[14], a[16]), a[7], a[6],
                  a[15], a[16], a[17], a[18], a[19], a[0]};
        lo.s.points = lo.pts.data();
        fa_fitShapeToModel(s.models[2], &lo.s, nullptr, nullptr, -1, 1.0f);
        for (int e = 1; e <= 3; ++e) a[11 + e] = lo.pts[size_t(e)];
        for (int e = 6; e <= 10; ++e) a[9 + e] = lo.pts[size_t(e)];
      }
      // Written in every iteration, so the last one decides. The rounding touches the output only;
      // A goes on unrounded.
      for (int i = 0; i < 20; ++i) pts->pt[kA[i]] = {Rnd(a[i].x), Rnd(a[i].y)};
    }
  }
  // All 95 points are mapped, not just the mouth: first the quarter turn about its centre, then
  // the crop. The crop is defined on the turned image, so the two cannot be swapped.
  for (FeaturePoint &p : pts->pt) {
    const int32_t dx = p.x - o.centreX, dy = p.y - o.centreY;
    const int32_t x = o.a * dx + o.b * dy + o.centreX, y = -o.b * dx + o.a * dy + o.centreY;
    // The product is formed in 64 bits and the division truncates towards zero. Both coordinates
    // use the widths, so x and y share one scale.
    p.x = crop.left + int32_t(int64_t(crop.cropWidth) * x / crop.workWidth);
    p.y = crop.top + int32_t(int64_t(crop.cropWidth) * y / crop.workWidth);
  }
}

// Lists the differing points as index:(first)/(second). An empty string means equal, which lets a
// failing comparison print the points concerned.
std::string Diff(const FeaturePoints95 &a, const FeaturePoints95 &b) {
  std::string out;
  for (int i = 0; i < 95; ++i)
    if (a.pt[i].x != b.pt[i].x || a.pt[i].y != b.pt[i].y)
      out += " " + std::to_string(i) + ":(" + std::to_string(a.pt[i].x) + "," + std::to_string(a.pt[i].y) + ")/(" +
             std::to_string(b.pt[i].x) + "," + std::to_string(b.pt[i].y) + ")";
  return out;
}

}  // namespace

TEST(FaConstruction, AgainstTheTranscriptionAndTheWorkedValues) {
  std::mt19937 rng(5);
  for (int n = 0; n < 2000; ++n) {
    int32_t k[16][2], got[95][2], want[95][2];
    // Near faces, then key points spread far apart (long lips and brows, points crossed over).
    RandomKeys(rng, k, n < 300 ? 12 : 150);
    // The box moves by a few pixels independently of the keys, so the pulls towards its edges and
    // the chin limit are met at varying distances.
    std::uniform_int_distribution<int> box(-6, 6);
    const int32_t bx = 100 + box(rng), by = 100 + box(rng), bw = 200 + box(rng), bh = 200 + box(rng);
    fa_constructPoints(k, bx, by, bw, bh, got);
    SlowConstruct(k, bx, by, bw, bh, want);
    for (int j = 0; j < 95; ++j) {
      ASSERT_EQ(got[j][0], want[j][0]) << "case " << n << " point " << j;
      ASSERT_EQ(got[j][1], want[j][1]) << "case " << n << " point " << j;
    }
  }
  int32_t k[16][2], p[95][2];
  std::mt19937 fixed(1);
  RandomKeys(fixed, k);
  // Point 84 a third of the lip height below k11: k9 at y 100 and k11 at y 130 give 140.
  k[9][1] = 100, k[11][1] = 130;
  fa_constructPoints(k, 100, 100, 200, 200, p);
  EXPECT_EQ(p[84][0], k[11][0]);
  EXPECT_EQ(p[84][1], 140);
  // The chin is taken only more than 0.6 of the way from the mouth centre to the box bottom:
  // with k11 at 130 and the bottom at 300, that is beyond 130 + 102.
  const int32_t placedChin[2] = {int32_t(100 + 200 * kFaPlacementFace[9][0]), int32_t(100 + 200 * kFaPlacementFace[9][1])};
  for (const auto &c : {std::pair{232, false}, std::pair{233, true}}) {
    k[14][1] = c.first;
    fa_constructPoints(k, 100, 100, 200, 200, p);
    EXPECT_EQ(p[9][1], c.second ? c.first : placedChin[1]) << c.first;
    EXPECT_EQ(p[9][0], c.second ? k[14][0] : placedChin[0]) << c.first;
  }
  // A cheek farther from the outer corner than 1.2 eye widths stays placed.
  k[0][0] = 140, k[3][0] = 180, k[4][0] = 220, k[7][0] = 260;  // eye widths 40: limit 48
  // 140 - 93 = 47 is inside the limit of 48 and the key is taken; 140 - 92 = 48 equals it and is
  // not. The right cheek is set at the same distance beyond 260.
  for (const auto &c : {std::pair{93, true}, std::pair{92, false}}) {
    k[12][0] = c.first, k[13][0] = 260 + (140 - c.first);
    fa_constructPoints(k, 100, 100, 200, 200, p);
    EXPECT_EQ(p[4][0] == c.first, c.second) << c.first;
    EXPECT_EQ(p[14][0] == k[13][0], c.second) << c.first;
  }
}

TEST(FaStage1, RadiiPerGroup) {
  const int32_t want8[4] = {6, 4, 6, 8}, want16[4] = {12, 8, 6, 16}, firsts[4] = {0, 19, 39, 75},
                lasts[4] = {18, 38, 74, 94};
  // Checks the first and the last point of each group, where an off-by-one in the group limits
  // would show. For 8 the values are 8 x 3 / 4, 8 / 2, the fixed 6, and 8.
  for (int g = 0; g < 4; ++g)
    for (int32_t j : {firsts[g], lasts[g]}) {
      EXPECT_EQ(fa_stage1Radius(j, 8), want8[g]) << j;
      EXPECT_EQ(fa_stage1Radius(j, 16), want16[g]) << j;
    }
}

TEST(FaStage1, SearchAgainstTheTranscription) {
  const Work &w = StagesPrepared();
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const std::vector<uint8_t> config = RandomConfig(seed);
    FaModel *m = FA_CreateStage1Model(pool.handle, config.data(), config.size());
    ASSERT_NE(m, nullptr);
    // Random bounds too, so that the windows' features spread over the bins.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> lo(-3000, -100), hi(100, 3000);
    for (int l = 0; l < 3; ++l)
      for (int p = 0; p < 95; ++p)
        if (FaClassifier *c = m->stage1.slots[l][p])
          for (int j = 0; j < c->learnerCount; ++j) fa_learnerBounds(lo(rng), hi(rng), c->learners[j]);
    for (bool shapes : {false, true}) {
      FaStageConfig c = ConfigOf(1, shapes);
      if (seed == 3) c.searchRadius = 16;
      if (seed == 4) c.searchRadius = 0;  // the contour's and the lips' own windows: rows of one
      FeaturePoints95 got{}, want{};
      ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &got, &c, 1), 0);
      SlowStage1(m, pool.handle, w.image, w.box, c, &want);
      EXPECT_EQ(Diff(got, want), "") << "seed " << seed << " shapes " << shapes;
      // A run without levels gives the bare construction. Comparing with it guards against a match
      // in which neither side had moved anything.
      FaStageConfig none = c;
      none.firstLevel = -1;
      FeaturePoints95 built{};
      ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &built, &none, 1), 0);
      EXPECT_NE(Diff(got, built), "") << "the search moved no point";
    }
    // With no configuration given, the model's own: radius 8, the shape model on.
    FeaturePoints95 got{}, want{};
    ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &got, nullptr, 1), 0);
    SlowStage1(m, pool.handle, w.image, w.box, ConfigOf(1, true), &want);
    EXPECT_EQ(Diff(got, want), "") << "seed " << seed;
    // Levels outside 0 to 2 and flags without classifiers are skipped.
    {
      // The first run uses the model's own record through a null configuration, the second a
      // record widened at both ends and in all flags. Equal points show that the extra levels and
      // flags had no effect.
      FaStageConfig wide = ConfigOf(1, true);
      for (auto &level : wide.stage1Flags)
        for (uint8_t &f : level) f = 1;
      wide.firstLevel = 3;
      wide.lastLevel = -1;
      FeaturePoints95 a{}, b{};
      ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &a, nullptr, 1), 0);
      ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &b, &wide, 1), 0);
      EXPECT_EQ(Diff(a, b), "");
    }
    // firstLevel below lastLevel writes the construction unchanged.
    FaStageConfig none = ConfigOf(1, true);
    none.firstLevel = -1;
    SlowStage1(m, pool.handle, w.image, w.box, none, &want);
    ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &got, &none, 1), 0);
    EXPECT_EQ(Diff(got, want), "");
    FA_ReleaseStage1Model(&m, pool.handle);
    // The model is released by now, so a nonzero count would be a working block that one of the
    // runs above kept.
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

TEST(FaEyes, SearchAgainstTheTranscription) {
  const Work &w = StagesPrepared();
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  // Starting points: stage 1 with its own (untrained) model.
  FeaturePoints95 start{};
  {
    const std::vector<uint8_t> config = RandomConfig(9);
    FaModel *m = FA_CreateStage1Model(pool.handle, config.data(), config.size());
    ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &start, nullptr, 1), 0);
    FA_ReleaseStage1Model(&m, pool.handle);
  }
  for (int stage : {2, 3}) {
    for (uint32_t seed : {4u, 5u}) {
      const std::vector<uint8_t> config = RandomConfig(seed);
      FaModel *m = stage == 2 ? FA_CreateStage2Model(pool.handle, config.data(), config.size())
                              : FA_CreateStage3Model(pool.handle, config.data(), config.size());
      ASSERT_NE(m, nullptr);
      for (bool shapes : {false, true}) {
        FaStageConfig c = ConfigOf(stage, shapes);
        // With shapes on, the stage gets a null configuration and the transcription the built-in
        // record, so this case also checks that the two agree. The zero face box passes because
        // the eyes start from the given points.
        FeaturePoints95 got = start, want = start;
        auto run = stage == 2 ? FA_RunStage2 : FA_RunStage3;
        ASSERT_EQ(run(m, pool.handle, &w.image, 0, 0, 0, 0, &got, shapes ? nullptr : &c, 1), 0);
        SlowEye(m, stage, pool.handle, w.image, c, &want);
        EXPECT_EQ(Diff(got, want), "") << "stage " << stage << " seed " << seed << " shapes " << shapes;
        EXPECT_NE(Diff(got, start), "") << "the search moved no point";
        // Only the stage's own eye moves.
        for (int i = 0; i < 95; ++i)
          if (i < (stage == 2 ? 39 : 51) || i > (stage == 2 ? 50 : 62)) {
            EXPECT_EQ(got.pt[i].x, start.pt[i].x) << i;
            EXPECT_EQ(got.pt[i].y, start.pt[i].y) << i;
          }
      }
      // Eye points pulled up and down by steps: their windows reach the top and bottom rows of
      // the level frames.
      for (int pull = 6; pull <= 60; pull += 6) {
        // The shape model is off so that it cannot pull the displaced points back before their
        // windows reach the frame's edge.
        FaStageConfig c = ConfigOf(stage, false);
        FeaturePoints95 got = start, want = start;
        for (int i = 0; i < 12; ++i) got.pt[(stage == 2 ? 39 : 51) + i].y += i % 2 ? pull : -pull;
        want = got;
        auto run = stage == 2 ? FA_RunStage2 : FA_RunStage3;
        ASSERT_EQ(run(m, pool.handle, &w.image, 0, 0, 0, 0, &got, &c, 1), 0);
        SlowEye(m, stage, pool.handle, w.image, c, &want);
        EXPECT_EQ(Diff(got, want), "") << "stage " << stage << " seed " << seed << " pulled by " << pull;
      }
      // Flags without a classifier behind them are skipped, and levels outside 0 to 2 do not
      // exist: the same points as the model's own flags and levels.
      {
        FaStageConfig own = ConfigOf(stage, true), wide = own;
        for (auto &level : (stage == 2 ? wide.stage2Flags : wide.stage3Flags))
          for (uint8_t &f : level) f = 1;
        wide.firstLevel = 4;
        wide.lastLevel = -2;
        FeaturePoints95 a = start, b = start;
        auto run = stage == 2 ? FA_RunStage2 : FA_RunStage3;
        ASSERT_EQ(run(m, pool.handle, &w.image, 0, 0, 0, 0, &a, &own, 1), 0);
        ASSERT_EQ(run(m, pool.handle, &w.image, 0, 0, 0, 0, &b, &wide, 1), 0);
        EXPECT_EQ(Diff(a, b), "") << "stage " << stage;
      }
      (stage == 2 ? FA_ReleaseStage2Model : FA_ReleaseStage3Model)(&m, pool.handle);
      EXPECT_EQ(pool.InUse(), 0u);
    }
  }
}

TEST(FaMouth, GateFinalPassAndFullSearchAgainstTheTranscription) {
  const Work &w = StagesPrepared();
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  FeaturePoints95 start{};
  {
    const std::vector<uint8_t> config = RandomConfig(9);
    FaModel *m = FA_CreateStage1Model(pool.handle, config.data(), config.size());
    ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &start, nullptr, 1), 0);
    FA_ReleaseStage1Model(&m, pool.handle);
  }
  // Count which route the seeds took, so the test can insist at the end that both were exercised
  // and that enough pulled shapes still went through the final pass.
  int finals = 0, fulls = 0, pulledFinal = 0;
  for (uint32_t seed = 1; seed <= 14; ++seed) {
    const std::vector<uint8_t> config = RandomConfig(100 + seed);
    FaModel *m = FA_CreateStage4Model(pool.handle, config.data(), config.size());
    ASSERT_NE(m, nullptr);
    FaMouthSection &s = m->stage4;
    // Thresholds near the score spread, so that the gate and the cascades both pass and fail.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> thr(-0.15f, 0.1f);
    // Seeds 1-3 and 9-11 take the full search, 12-14 the final pass, the others as the gate says;
    // seeds 9-11 make candidates sparse (a few windows per point), seeds 6-8 keep the flat models.
    const float sparse = seed >= 9 && seed <= 11 ? 0.12f : 0.0f;
    // A threshold of 1000 scales to over eight million, out of reach for these scores, and -1000
    // lies below them all; the extremes therefore force the route, and the random values leave it
    // to the gate.
    for (float &t : s.cascadeThresholds) t = seed <= 3 || sparse > 0 ? 1000.0f : seed >= 12 ? -1000.0f : thr(rng);
    for (auto &set : s.slotThresholds)
      for (auto &level : set)
        for (auto &point : level)
          for (float &t : point) t = thr(rng) - 0.05f + sparse;
    if (seed < 6 || seed > 8)
      for (FaShapeModel *model : s.models) OpenModes(model);
    for (bool shapes : {true, false}) {
      FaStageConfig c = ConfigOf(4, shapes);
      if (seed % 2) c.searchRadius = 12;  // also the final pass's radius
      // At this radius the first iteration searches 15 pixels and the later ones 16, so mixing up
      // the two fractions would show; at 12 both are 9.
      if (seed == 13) c.searchRadius = 20;
      FeaturePoints95 got = start, want = start;
      ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &got, &c, 1, &w.orientation, &w.crop), 0);
      bool finalPass = false;
      SlowStage4(m, pool.handle, w.image, c, w.orientation, w.crop, &want, &finalPass);
      EXPECT_EQ(Diff(got, want), "") << "seed " << seed << (finalPass ? " final pass" : " full search");
      // The remaining case, a full search without the shape model, writes no mouth points back, so
      // no movement can be asked of it.
      if (shapes || finalPass) {
        // The mouth moved (compared in working pixels: the start mapped the same way).
        FeaturePoints95 mapped = start;
        int moved = 0;
        for (int i = 75; i < 95; ++i) {
          const int32_t x = w.crop.left + w.crop.cropWidth * mapped.pt[i].x / w.crop.workWidth;
          const int32_t y = w.crop.top + w.crop.cropWidth * mapped.pt[i].y / w.crop.workWidth;
          moved += got.pt[i].x != x || got.pt[i].y != y;
        }
        EXPECT_GT(moved, 0) << "seed " << seed;
      }
      // Counted for one of the two configurations, because the route does not depend on the shape
      // model switch.
      if (shapes) (finalPass ? finals : fulls) += 1;
    }
    if (seed >= 12) {
      // Mouth points pulled up and down by steps: the final pass's windows reach the top and
      // bottom rows of its frame.
      for (int pull = 10; pull <= 70; pull += 10) {
        FaStageConfig c = ConfigOf(4, false);
        FeaturePoints95 got = start, want;
        for (int i = 75; i < 95; ++i) got.pt[i].y += i % 2 ? pull : -pull;
        want = got;
        ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &got, &c, 1, &w.orientation, &w.crop), 0);
        bool finalPass = false;
        SlowStage4(m, pool.handle, w.image, c, w.orientation, w.crop, &want, &finalPass);
        // Large pulls put every gate window off the 40 x 40 image, which sends the face to the
        // full search.
        pulledFinal += finalPass ? 1 : 0;
        EXPECT_EQ(Diff(got, want), "") << "seed " << seed << " pulled by " << pull;
      }
    }
    // The model's own records: the final pass on level 0 with radius 12.
    FeaturePoints95 got = start, want = start;
    ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &got, nullptr, 1, &w.orientation, &w.crop), 0);
    // Which built-in record applies depends on the route: 4 for the full search, 5 for the final
    // pass. The first run starts with record 4 and reports the route, which the gate finds without
    // reading the record.
    bool finalPass = false;
    SlowStage4(m, pool.handle, w.image, finalPass ? ConfigOf(5, true) : ConfigOf(4, true), w.orientation, w.crop, &want,
               &finalPass);
    // The first run has already changed `want`, so it starts again from the original points with
    // the final pass's record.
    if (finalPass) {
      want = start;
      SlowStage4(m, pool.handle, w.image, ConfigOf(5, true), w.orientation, w.crop, &want, &finalPass);
    }
    EXPECT_EQ(Diff(got, want), "") << "seed " << seed << " own records";
    FA_ReleaseStage4Model(&m, pool.handle);
    EXPECT_EQ(pool.InUse(), 0u);
  }
  std::printf("mouth stage: %d final passes, %d full searches\n", finals, fulls);
  EXPECT_GT(finals, 0);
  EXPECT_GT(fulls, 0);
  EXPECT_GT(pulledFinal, 6);
}

TEST(FaMouth, AFinalPassNeverReadsTheSideSets) {
  const Work &w = StagesPrepared();
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  const std::vector<uint8_t> config = RandomConfig(77);
  FaModel *m = FA_CreateStage4Model(pool.handle, config.data(), config.size());
  ASSERT_NE(m, nullptr);
  for (float &t : m->stage4.cascadeThresholds) t = -1000.0f;  // every window passes the gate
  FeaturePoints95 start{};
  for (int i = 0; i < 95; ++i) start.pt[i] = {100 + 2 * (i % 20), 180 + (i % 7)};
  // Two runs from the same points with only the set thresholds changed in between: if the final
  // pass consulted the sets, the results could differ.
  FeaturePoints95 a = start, b = start;
  ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &a, nullptr, 1, &w.orientation, &w.crop), 0);
  // Every set window now passes: a full search would move the points differently.
  for (auto &set : m->stage4.slotThresholds)
    for (auto &level : set)
      for (auto &point : level)
        for (float &t : point) t = -1000.0f;
  ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &b, nullptr, 1, &w.orientation, &w.crop), 0);
  EXPECT_EQ(Diff(a, b), "");
  FA_ReleaseStage4Model(&m, pool.handle);
}

TEST(FaMouth, MappingBackThroughTheCropAndTheTurn) {
  const Work &w = StagesPrepared();
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  std::vector<uint8_t> config(FA_CONFIG_BYTES, 0);
  FaModel *m = FA_CreateStage4Model(pool.handle, config.data(), config.size());
  ASSERT_NE(m, nullptr);
  // The untrained gate and sets pass nothing: the full search, which without the shape model
  // leaves the points; only the mapping acts.
  FaStageConfig c = ConfigOf(4, false);
  FeaturePoints95 p{};
  p.pt[0] = {200, 100};
  p.pt[94] = {13, 7};
  const FaCrop crop{50, 30, 800, 400};
  // With a = 1 and b = 0 the centre is subtracted and added again, so whatever centre is given,
  // the turn does nothing and only the crop shows.
  const FaOrientation identity{1, 0, 200, 0, 1, 200};
  ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &p, &c, 1, &identity, &crop), 0);
  EXPECT_EQ(p.pt[0].x, 450);
  EXPECT_EQ(p.pt[0].y, 230);
  EXPECT_EQ(p.pt[94].x, 76);
  EXPECT_EQ(p.pt[94].y, 44);
  // A negative working point truncates towards zero: -3 x 800 / 400 = -6 -> 44; 3 x 3 / 4 = 2.
  p = {};
  p.pt[5] = {-3, 3};
  const FaCrop odd{50, 30, 3, 4};
  ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &p, &c, 1, &identity, &odd), 0);
  EXPECT_EQ(p.pt[5].x, 50 + (3 * -3) / 4);
  EXPECT_EQ(p.pt[5].y, 32);
  // The turns of modes 2 and 3 about (120, 80), then the crop {0, 0, 400, 400}.
  const FaCrop unit{0, 0, 400, 400};
  const FaOrientation mode2{0, 1, 120, -1, 0, 80}, mode3{0, -1, 120, 1, 0, 80};
  for (const FaOrientation *o : {&mode2, &mode3}) {
    p = {};
    // With mode2, b is 1: x = -20 + 120 = 100 and y = -10 + 80 = 70. With mode3, b is -1 and the
    // point lands on (140, 90).
    p.pt[3] = {130, 60};  // (10, -20) from the centre
    ASSERT_EQ(FA_RunStage4(m, pool.handle, &w.image, 0, 0, 0, 0, &p, &c, 1, o, &unit), 0);
    // x' = a dx + b dy + cx, y' = -b dx + a dy + cy.
    EXPECT_EQ(p.pt[3].x, o->b * -20 + 120);
    EXPECT_EQ(p.pt[3].y, -o->b * 10 + 80);
  }
  FeaturePoints95 src{}, dst{};
  src.pt[7] = {130, 60};
  fa_mapOrientation(&src, &dst, &mode2);
  EXPECT_EQ(dst.pt[7].x, 100);
  EXPECT_EQ(dst.pt[7].y, 70);
  FA_ReleaseStage4Model(&m, pool.handle);
}

TEST(FaResizeArea, BlockMeansCopiesAndRefusals) {
  std::mt19937 rng(3);
  // The destination starts filled with 7, so a pixel the shrink failed to write would stand out
  // against its block mean.
  std::vector<uint8_t> src(200 * 200), dst(40 * 40, 7);
  for (uint8_t &v : src) v = uint8_t(rng());
  FaTestPool pool(1 << 16);
  ASSERT_EQ(fa_resizeArea(pool.handle, 200, 200, 200, 40, 40, 40, src.data(), dst.data(), 1, 1), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      int sum = 0;
      for (int v = 0; v < 5; ++v)
        for (int u = 0; u < 5; ++u) sum += src[size_t(5 * y + v) * 200 + 5 * x + u];
      ASSERT_EQ(dst[size_t(y) * 40 + x], sum / 25) << x << "," << y;
    }
  // Equal sizes copy rows between strides.
  std::vector<uint8_t> copy(30 * 12, 0);
  // A source stride of 200 and a destination stride of 30 for rows of 10 samples: both strides
  // have to be honoured, as a single block copy would misplace every row after the first.
  ASSERT_EQ(fa_resizeArea(pool.handle, 10, 12, 200, 10, 12, 30, src.data(), copy.data(), 1, 1), 0);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(std::memcmp(&copy[size_t(y) * 30], &src[size_t(y) * 200], 10), 0);
  // A shrink by 3/2: every output is a coverage-weighted mean, so a constant stays constant and
  // an output lies between its sources' extremes.
  std::vector<uint8_t> flat(9 * 9, 77), out(6 * 6, 0);
  ASSERT_EQ(fa_resizeArea(pool.handle, 9, 9, 9, 6, 6, 6, flat.data(), out.data(), 1, 1), 0);
  for (uint8_t v : out) EXPECT_EQ(v, 77);
  // Against coverage weights computed here: source pixel u covers [u, u + 1) and output x covers
  // [x sw / dw, (x + 1) sw / dw), in 1/1024 pixel.
  const int32_t sizes[3][4] = {{9, 9, 6, 6}, {7, 5, 3, 5}, {10, 7, 4, 3}};
  // The ratios are not whole numbers, apart from the height that stays 5, so output edges cut
  // through source pixels and the partial weights matter.
  for (const auto &z : sizes) {
    const int32_t sw = z[0], sh = z[1], dw = z[2], dh = z[3];
    std::vector<uint8_t> in(size_t(sw) * sh), res(size_t(dw) * dh);
    for (uint8_t &v : in) v = uint8_t(rng());
    ASSERT_EQ(fa_resizeArea(pool.handle, sw, sh, sw, dw, dh, dw, in.data(), res.data(), 1, 1), 0);
    auto overlap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0)); };
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) {
        int64_t sum = 0, weight = 0;
        for (int32_t v = 0; v < sh; ++v)
          for (int32_t u = 0; u < sw; ++u) {
            // The weight is the covered width times the covered height. Output edges truncate to
            // 1/1024 pixel: for 7 to 3, the first one is 7168 / 3 = 2389. Dividing by the summed
            // weight makes up for the lost fractions.
            const int64_t wgt = overlap(int64_t(u) * 1024, int64_t(u + 1) * 1024, int64_t(x) * sw * 1024 / dw, int64_t(x + 1) * sw * 1024 / dw) *
                                overlap(int64_t(v) * 1024, int64_t(v + 1) * 1024, int64_t(y) * sh * 1024 / dh, int64_t(y + 1) * sh * 1024 / dh);
            sum += wgt * in[size_t(v) * sw + u];
            weight += wgt;
          }
        EXPECT_EQ(res[size_t(y) * dw + x], sum / weight) << sw << "x" << sh << " to " << dw << "x" << dh << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(fa_resizeArea(pool.handle, 200, 200, 200, 0, 40, 40, src.data(), dst.data(), 1, 1), -1);
  EXPECT_EQ(fa_resizeArea(pool.handle, 200, 200, 200, 40, 40, 40, nullptr, dst.data(), 1, 1), -1);
  // A sample size other than 1 reports success without writing, so the buffer is compared with its
  // content from before the call.
  std::vector<uint8_t> before = dst;
  EXPECT_EQ(fa_resizeArea(pool.handle, 200, 200, 200, 40, 40, 40, src.data(), dst.data(), 1, 2), 0);
  EXPECT_EQ(dst, before);
}

TEST(FaRunners, FailureCodesLeaveThePoints) {
  const Work &w = StagesPrepared();
  const std::vector<uint8_t> config = RandomConfig(1);
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  FaModel *m[4] = {FA_CreateStage1Model(pool.handle, config.data(), config.size()),
                   FA_CreateStage2Model(pool.handle, config.data(), config.size()),
                   FA_CreateStage3Model(pool.handle, config.data(), config.size()),
                   FA_CreateStage4Model(pool.handle, config.data(), config.size())};
  // What the four models hold. Each refusal below must bring the pool back to this figure,
  // including those that come after a working block was taken.
  const size_t held = pool.InUse();
  FeaturePoints95 p{};
  for (int i = 0; i < 95; ++i) p.pt[i] = {150 + i, 170 + i % 9};
  const FeaturePoints95 before = p;
  auto run = [&](int stage, FaModel *model, const FaWorkImage *img, FeaturePoints95 *pts) {
    switch (stage) {
      case 1: return FA_RunStage1(model, pool.handle, img, w.box.x, w.box.y, w.box.width, w.box.height, pts, nullptr, 1);
      case 2: return FA_RunStage2(model, pool.handle, img, 0, 0, 0, 0, pts, nullptr, 1);
      case 3: return FA_RunStage3(model, pool.handle, img, 0, 0, 0, 0, pts, nullptr, 1);
      default: return FA_RunStage4(model, pool.handle, img, 0, 0, 0, 0, pts, nullptr, 1, &w.orientation, &w.crop);
    }
  };
  FaWorkImage bad = w.image;
  bad.format = 0x999;
  FaWorkImage empty = w.image;
  empty.data = nullptr;
  for (int stage = 1; stage <= 4; ++stage) {
    EXPECT_EQ(run(stage, nullptr, &w.image, &p), 3) << stage;
    // stage % 4 picks the next stage's model, and for stage 4 the first one, so each runner meets
    // a valid model that is not its own.
    EXPECT_EQ(run(stage, m[stage % 4], &w.image, &p), 3) << stage << ": a model of another stage";
    EXPECT_EQ(run(stage, m[stage - 1], nullptr, &p), 3) << stage;
    EXPECT_EQ(run(stage, m[stage - 1], &empty, &p), 3) << stage;
    EXPECT_EQ(run(stage, m[stage - 1], &w.image, nullptr), 3) << stage;
    EXPECT_EQ(run(stage, m[stage - 1], &bad, &p), 4) << stage;
    EXPECT_EQ(Diff(p, before), "") << stage;
    EXPECT_EQ(pool.InUse(), held) << stage;
  }
  EXPECT_EQ(FA_RunStage4(m[3], pool.handle, &w.image, 0, 0, 0, 0, &p, nullptr, 1, nullptr, &w.crop), 3);
  EXPECT_EQ(FA_RunStage4(m[3], pool.handle, &w.image, 0, 0, 0, 0, &p, nullptr, 1, &w.orientation, nullptr), 3);
  // The last field is the working width, the divisor of the mapping, so zero has to be refused
  // before any point is written.
  const FaCrop zero{0, 0, 400, 0};
  EXPECT_EQ(FA_RunStage4(m[3], pool.handle, &w.image, 0, 0, 0, 0, &p, nullptr, 1, &w.orientation, &zero), 3);
  EXPECT_EQ(Diff(p, before), "");
  // Stage 1's release function is given the models of all four stages here, and the empty pool
  // afterwards shows that it returned every block of each.
  for (int s = 0; s < 4; ++s) FA_ReleaseStage1Model(&m[s], pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);

  // A pool too small for the grey copy: 2, points unchanged. The models live in a pool that
  // then has no room left (filled by one large block).
  for (int stage = 1; stage <= 4; ++stage) {
    FaTestPool tight(FA_PROTOCOL_POOL_BYTES);
    FaModel *model = stage == 1   ? FA_CreateStage1Model(tight.handle, config.data(), config.size())
                     : stage == 2 ? FA_CreateStage2Model(tight.handle, config.data(), config.size())
                     : stage == 3 ? FA_CreateStage3Model(tight.handle, config.data(), config.size())
                                  : FA_CreateStage4Model(tight.handle, config.data(), config.size());
    ASSERT_NE(model, nullptr);
    MMemStats st{};
    MMemGetStats(tight.handle, &st);
    // Leaves about 1000 bytes of the largest free block: the model already exists, so the first
    // working block the stage asks for is what fails.
    void *filler = MMemAlloc(tight.handle, st.largest_free - 1000);
    ASSERT_NE(filler, nullptr);
    FeaturePoints95 q = before;
    int32_t rc;
    if (stage == 1) rc = FA_RunStage1(model, tight.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &q, nullptr, 1);
    else if (stage == 2) rc = FA_RunStage2(model, tight.handle, &w.image, 0, 0, 0, 0, &q, nullptr, 1);
    else if (stage == 3) rc = FA_RunStage3(model, tight.handle, &w.image, 0, 0, 0, 0, &q, nullptr, 1);
    else rc = FA_RunStage4(model, tight.handle, &w.image, 0, 0, 0, 0, &q, nullptr, 1, &w.orientation, &w.crop);
    EXPECT_EQ(rc, 2) << stage;
    EXPECT_EQ(Diff(q, before), "") << stage;
    // The filler goes back first, so the count after the release speaks for the model and the
    // failed run alone.
    MMemFree(tight.handle, filler);
    FA_ReleaseStage1Model(&model, tight.handle);
    EXPECT_EQ(tight.InUse(), 0u);
  }
}

// The fit evidence against its transcription: the photo points taken back into working pixels
// through the crop, each level's frame fitted onto them, per point the best score of the 3 x 3
// window corners around the rounded point less 4, on level 0 the group means and the mean of all
// 95, on levels 1 and 2 the mean over their 39 and 14 points (integer division); its refusals.
TEST(FaFit, EvidenceAgainstTheTranscription) {
  const Work &w = StagesPrepared();
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  for (uint32_t seed : {4u, 5u}) {
    const std::vector<uint8_t> config = RandomConfig(seed);
    FaModel *m = FA_CreateStage1Model(pool.handle, config.data(), config.size());
    ASSERT_NE(m, nullptr);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> lo(-3000, -100), hi(100, 3000);
    for (int p = 0; p < 95; ++p)
      if (FaClassifier *c = m->stage1.slots[0][p])
        for (int j = 0; j < c->learnerCount; ++j) fa_learnerBounds(lo(rng), hi(rng), c->learners[j]);
    // A shape in photo pixels: stage 1's points on the face, moved a little at random.
    FeaturePoints95 work{}, photo{};
    ASSERT_EQ(FA_RunStage1(m, pool.handle, &w.image, w.box.x, w.box.y, w.box.width, w.box.height, &work, nullptr, 1), 0);
    std::uniform_int_distribution<int> jitter(-3, 3);
    for (int i = 0; i < 95; ++i) {
      // Takes the jittered working points forward through the crop in integers, as stage 4 does.
      // The truncation loses a little, so the expected values below start from these photo points
      // and not from the working ones.
      photo.pt[i].x = w.crop.left + w.crop.cropWidth * (work.pt[i].x + jitter(rng)) / w.crop.workWidth;
      photo.pt[i].y = w.crop.top + w.crop.cropWidth * (work.pt[i].y + jitter(rng)) / w.crop.workWidth;
    }
    FaFitEvidence got{};
    ASSERT_EQ(fa_fitEvidence(m, pool.handle, &w.image, &photo, &w.orientation, &w.crop, &got), 0);

    // The way back divides in double and narrows to float last. A different order of rounding
    // could move a point across a half pixel and so shift its 3 x 3 windows.
    Shape cur(95), lvl(95);
    for (int i = 0; i < 95; ++i)
      cur.pts[size_t(i)] = {float(double(photo.pt[i].x - w.crop.left) * w.crop.workWidth / w.crop.cropWidth),
                            float(double(photo.pt[i].y - w.crop.top) * w.crop.workWidth / w.crop.cropWidth)};
    const Grey grey(w.image);
    // Per level, the best score of each point's 3 x 3 corners; level 0 by group, levels 1 and 2
    // over the points with a classifier there.
    const auto scores = [&](int level, std::vector<int32_t> *out, std::vector<int> *points) {
      FaSimilarity t;
      fa_fitSimilarity(&cur.s, m->stage1.levelMeans->shapes[level], nullptr, nullptr, &lvl.s, &t);
      Images L(200 >> level, 200 >> level);
      Warp(grey.img, t, L);
      const int32_t n = (200 >> level) + 1;
      for (int j = 0; j < 95; ++j) {
        if (!m->stage1.slots[level][j]) continue;
        const int32_t rx = Rnd(lvl.pts[size_t(j)].x) - 4, ry = Rnd(lvl.pts[size_t(j)].y) - 4;
        // Starts from the smallest integer and not from 0, since the best score may be negative. A
        // point none of whose windows fits in the frame is entered as 0 and still counts in the
        // mean.
        int32_t best = INT32_MIN;
        for (int32_t y = ry - 1; y <= ry + 1; ++y)
          for (int32_t x = rx - 1; x <= rx + 1; ++x)
            if (x >= 0 && y >= 0 && x <= n - 9 && y <= n - 10)
              best = std::max(best, fa_classifierScore(m->stage1.slots[level][j], L.sums, L.squares, x, y, 8, 8));
        out->push_back(best == INT32_MIN ? 0 : best);
        points->push_back(j);
      }
    };
    // Selects by point index, with both ends included, and truncates the quotient towards zero.
    // The indexes are needed because levels 1 and 2 list only the points that have a classifier
    // there.
    const auto mean = [](const std::vector<int32_t> &v, const std::vector<int> &pts, int from, int to) {
      int64_t sum = 0;
      int n = 0;
      for (size_t k = 0; k < v.size(); ++k)
        if (pts[k] >= from && pts[k] <= to) sum += v[k], ++n;
      return n ? sum / n : 0;
    };
    std::vector<int32_t> s0, s1, s2;
    std::vector<int> p0, p1, p2;
    scores(0, &s0, &p0);
    scores(1, &s1, &p1);
    scores(2, &s2, &p2);
    // Fixes the number of classifiers per level, so a change in the built-in flags fails here and
    // not as an unexplained difference in the means.
    ASSERT_EQ(p0.size(), 95u);
    ASSERT_EQ(p1.size(), 39u);
    ASSERT_EQ(p2.size(), 14u);
    // Contour, brows, eyes, nose, mouth and, as the sixth pair, all 95 points. The first five
    // ranges meet without gaps or overlap.
    const int first[6] = {0, 19, 39, 63, 75, 0}, last[6] = {18, 38, 62, 74, 94, 94};
    int64_t want[6];
    for (int g = 0; g < 6; ++g) want[g] = mean(s0, p0, first[g], last[g]);
    EXPECT_EQ(got.level1, mean(s1, p1, 0, 94)) << seed;
    EXPECT_EQ(got.level2, mean(s2, p2, 0, 94)) << seed;
    EXPECT_EQ(got.contour, want[0]) << seed;
    EXPECT_EQ(got.brows, want[1]) << seed;
    EXPECT_EQ(got.eyes, want[2]) << seed;
    EXPECT_EQ(got.nose, want[3]) << seed;
    EXPECT_EQ(got.mouth, want[4]) << seed;
    EXPECT_EQ(got.all, want[5]) << seed;
    EXPECT_NE(got.all, 0) << seed;

    // Refusals: no record, no crop, a crop without width or working width, another stage's model.
    FaCrop noWidth = w.crop, noWork = w.crop;
    noWidth.cropWidth = 0, noWork.workWidth = 0;
    EXPECT_EQ(fa_fitEvidence(m, pool.handle, &w.image, &photo, nullptr, &w.crop, &got), FA_ERR_MISSING);
    EXPECT_EQ(fa_fitEvidence(m, pool.handle, &w.image, &photo, &w.orientation, nullptr, &got), FA_ERR_MISSING);
    EXPECT_EQ(fa_fitEvidence(m, pool.handle, &w.image, &photo, &w.orientation, &w.crop, nullptr), FA_ERR_MISSING);
    EXPECT_EQ(fa_fitEvidence(m, pool.handle, &w.image, &photo, &w.orientation, &noWidth, &got), FA_ERR_MISSING);
    EXPECT_EQ(fa_fitEvidence(m, pool.handle, &w.image, &photo, &w.orientation, &noWork, &got), FA_ERR_MISSING);
    FA_ReleaseStage1Model(&m, pool.handle);
    FaModel *eye = FA_CreateStage2Model(pool.handle, config.data(), config.size());
    EXPECT_EQ(fa_fitEvidence(eye, pool.handle, &w.image, &photo, &w.orientation, &w.crop, &got), FA_ERR_MISSING);
    FA_ReleaseStage2Model(&eye, pool.handle);
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

TEST(FaProtocol, RefusalsAndTheConfigurationReadOnce) {
  std::vector<uint8_t> photo(640 * 480 * 2, 128);
  const std::vector<uint8_t> config = RandomConfig(1);
  FeaturePoints95 out{};
  // Marks the output, so that any write to it by a refused call shows; `stage` starts at 9 for the
  // same reason, as no stage has that number.
  out.pt[0] = {-5, -5};
  int32_t stage = 9;
  EXPECT_EQ(FA_AlignFacePoints(nullptr, 640, 480, 100, 100, 200, 200, 1, config.data(), config.size(), &out, &stage), 1);
  EXPECT_EQ(stage, 0);
  EXPECT_EQ(FA_AlignFacePoints(photo.data(), 640, 480, 100, 100, 200, 200, 1, nullptr, config.size(), &out, &stage), 1);
  EXPECT_EQ(FA_AlignFacePoints(photo.data(), 640, 480, 100, 100, 200, 200, 1, config.data(), config.size(), nullptr,
                               &stage),
            1);
  // A photo without pixels across or down is refused before any pool is made; one pixel is a photo.
  const int32_t sizes[][2] = {{0, 480}, {640, 0}, {-1, 480}, {640, -7}, {0, 0}};
  for (const auto &wh : sizes) {
    stage = 9;
    EXPECT_EQ(FA_AlignFacePoints(photo.data(), wh[0], wh[1], 0, 0, 1, 1, 1, config.data(), config.size(), &out, &stage),
              1)
        << wh[0] << " x " << wh[1];
    EXPECT_EQ(stage, 0);
  }
  // One column, and then one row, may still fail in the preparation or a stage; the check is only
  // that the size itself is not refused with 1.
  EXPECT_NE(FA_AlignFacePoints(photo.data(), 1, 480, 0, 100, 1, 1, 1, config.data(), config.size(), &out, &stage), 1);
  EXPECT_NE(FA_AlignFacePoints(photo.data(), 640, 1, 100, 0, 1, 1, 1, config.data(), config.size(), &out, &stage), 1);
  EXPECT_EQ(out.pt[0].x, -5);
  // A short blob: no model, stage 1 fails with 3 and the output stays.
  EXPECT_EQ(FA_AlignFacePoints(photo.data(), 640, 480, 100, 100, 200, 200, 1, config.data(), config.size() - 2, &out,
                               &stage),
            3);
  EXPECT_EQ(stage, 1);
  // A preparation mode other than 1 to 3 fails before any stage.
  EXPECT_EQ(FA_AlignFacePoints(photo.data(), 640, 480, 100, 100, 200, 200, 4, config.data(), config.size(), &out,
                               &stage),
            5);
  EXPECT_EQ(stage, 0);
  EXPECT_EQ(out.pt[0].x, -5);
  // A flat grey photo: the locator's own result (its refusal of a face it cannot find, or
  // success) is what the protocol returns, and the points come only with 0.
  const int32_t rc = FA_AlignFacePoints(photo.data(), 640, 480, 100, 100, 200, 200, 1, config.data(), config.size(),
                                        &out, &stage);
  EXPECT_EQ(rc == 0, stage == 0);
  EXPECT_EQ(rc == 0, out.pt[0].x != -5);

  const std::string path = std::string(LUMETTA_APP_DIR) + "/Contents/Resources/config.dat";
  size_t bytes = 0;
  // Relies on being the first call in this process: the answer is fixed from then on, so an
  // earlier call with another path would decide what this one returns.
  const uint8_t *blob = FA_LoadConfigOnce(path.c_str(), &bytes);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(bytes, size_t(FA_CONFIG_BYTES));
  size_t again = 0;
  EXPECT_EQ(FA_LoadConfigOnce("/no/such/file", &again), blob);
  EXPECT_EQ(again, bytes);
}

// Run in a process of their own (the configuration is read once a process): 0 when right.
int MissingConfigurationChild(const std::string &path) {
  // Both counts start at 7, so the zeros checked below must have been written by the calls.
  size_t bytes = 7, again = 7;
  const uint8_t *none = FA_LoadConfigOnce("/no/such/file", &bytes);
  // The first answer stays for the process, even for a file that exists.
  const uint8_t *later = FA_LoadConfigOnce(path.c_str(), &again);
  return none == nullptr && bytes == 0 && later == nullptr && again == 0 ? 0 : 1;
}

int NoWorkingBufferChild(const std::vector<uint8_t> &photo, const std::vector<uint8_t> &config) {
  // Room for the zeroed pool block (mapped lazily) but not for the working buffer beside it.
  long pages = 0;
  // The first number of statm is the size of the address space in pages, the quantity that
  // RLIMIT_AS limits.
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  // What is in use now, plus one block of the pool's size and 4 MiB for small allocations. A
  // second block of 52428800 bytes does not fit, which is the failure wanted.
  const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + FA_PROTOCOL_POOL_BYTES + (4 << 20);
  const rlimit limit{room, room};
  // 3 marks a limit that could not be set up, kept apart from 1, a wrong answer of the protocol.
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  FeaturePoints95 out{};
  out.pt[0] = {-5, -5};
  int32_t stage = 9;
  const int32_t rc =
      FA_AlignFacePoints(photo.data(), 640, 480, 100, 100, 200, 200, 1, config.data(), config.size(), &out, &stage);
  return rc == 2 && stage == 0 && out.pt[0].x == -5 ? 0 : 1;
}

TEST(FaProtocol, AMissingConfigurationIsNoneWithNoBytes) {
  // The threadsafe style starts the test binary anew for the child, so the configuration kept by
  // this process is not carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = std::string(LUMETTA_APP_DIR) + "/Contents/Resources/config.dat";
  EXPECT_EXIT(std::exit(MissingConfigurationChild(path)), testing::ExitedWithCode(0), "");
}

TEST(FaProtocol, AWorkingBufferThatCannotBeHadReturnsTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators do not return null under an address-space limit";
#endif
  // The new process has no working blocks kept from earlier faces, so it must allocate them under
  // the limit, and the limit ends with the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> photo(640 * 480 * 2, 128);
  const std::vector<uint8_t> config = RandomConfig(1);
  EXPECT_EXIT(std::exit(NoWorkingBufferChild(photo, config)), testing::ExitedWithCode(0), "");
}

TEST(FaCluster, LargerClusterTiesAndShortLists) {
  FaTestPool pool(1 << 16);
  // Storage for the list, which holds only a count and a pointer; setting the count to 0 is enough
  // to empty it between the cases below.
  FaCandidate e[kFaCandidateCapacity];
  FaCandidateList list{0, e};
  int32_t x = -1, y = -1;
  EXPECT_FALSE(fa_clusterCorner(pool.handle, list, &x, &y));
  EXPECT_EQ(x, -1);
  // Ten at one corner: the other cluster stays empty and is never used.
  for (int i = 0; i < 10; ++i) fa_candidateInsert(&list, -100 - i, 7, 9, 10, 10);
  ASSERT_TRUE(fa_clusterCorner(pool.handle, list, &x, &y));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
  // Five and five: cluster 0 (the label of the k-means) is kept; means truncate towards zero.
  list.count = 0;
  const int32_t pts[10][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 2}, {30, 30}, {31, 30}, {30, 31}, {31, 31}, {31, 32}};
  // Falling scores keep the entries in the order of pts, so the list's contents can be read off
  // the table.
  for (int i = 0; i < 10; ++i) fa_candidateInsert(&list, 50 - i, pts[i][0], pts[i][1], 10, 10);
  float xy[20];
  int32_t labels[10];
  for (int i = 0; i < 10; ++i) xy[2 * i] = float(e[i].v[0]), xy[2 * i + 1] = float(e[i].v[1]);
  ASSERT_EQ(fa_twoMeans(pool.handle, xy, 10, 2, 2, labels, 10, 1.0), 0);
  // Which of the two groups gets label 0 is the k-means' business, so the test repeats the call on
  // the same data, looks up the label of an entry near the origin and expects that tie to go to
  // label 0.
  const bool zeroIsLow = labels[std::find_if(e, e + 10, [](const FaCandidate &c) { return c.v[0] < 5; }) - e] == 0;
  ASSERT_TRUE(fa_clusterCorner(pool.handle, list, &x, &y));
  EXPECT_EQ(x, zeroIsLow ? 0 : 30);  // 3 / 5 and 153 / 5
  EXPECT_EQ(y, zeroIsLow ? 0 : 30);  // 4 / 5 and 154 / 5
  // Six and four: the six win whatever their labels.
  list.count = 0;
  for (int i = 0; i < 10; ++i) fa_candidateInsert(&list, 50 - i, i < 6 ? 40 : 2, i < 6 ? 41 + (i & 1) : 3, 10, 10);
  ASSERT_TRUE(fa_clusterCorner(pool.handle, list, &x, &y));
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 41);  // (41 x 3 + 42 x 3) / 6 = 41.5, truncated
  // One entry.
  list.count = 0;
  fa_candidateInsert(&list, 3, 12, 13, 10, 10);
  ASSERT_TRUE(fa_clusterCorner(pool.handle, list, &x, &y));
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 13);
}
