// The locator's corner steps against slow transcriptions written here: the mouth corner walk
// along the band map, an eye's two corner points from its stretched small image (candidate
// pixels, seed, flood, extent and the corner-strength centroids at the blob's ends), the nose and
// mouth search windows for tilted eye pairs, the nose points from real cascade hits, the mouth
// centre and corners, and the cheek candidates with the curve fit that chooses among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kpl_haar.h"
#include "kpl_locate.h"
#include "kpl_stage2.h"
#include "kpl_test_cascades.h"

namespace {

// A memory pool over a buffer it owns. The handle is created inside block, so block has to be
// declared first; the destructor gives the handle back before the vector frees the bytes.
struct CornersPool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit CornersPool(size_t bytes = 16u << 20) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  ~CornersPool() { MMemMgrDestroy(handle); }
  // The tests expect zero here at their end, which shows that the routines and the transcriptions
  // returned what they took from the pool.
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
};

// ---- Mouth corner walk ----

struct Map {
  // One byte per pixel, rows packed without padding, so w is also the pitch of a KplImage laid
  // over px.
  int w, h;
  std::vector<uint8_t> px;
  bool Set(int x, int y) const { return px[size_t(y) * w + x] != 0; }
};

// The corner search of one side: seed near the guess, the vertical run through it, then the walk
// outward with the span grown whenever the walk stalls.
KplPoint CornerBySteps(const Map &B, int gx, int gy, bool left) {
  const int w = B.w, h = B.h;
  bool seeded = false;
  int sx = 0, sy = 0;
  // Columns are tried at growing distance from the guess, up to w / 3 - 1 away, the right one
  // before the left one.
  for (int i = 0; i < w / 3 && !seeded; ++i) {
    std::vector<int> cols;
    if (gx + i < w) cols.push_back(gx + i);
    // The strict comparison keeps column 0 out of the leftward probe; it can be seeded only when
    // the guess itself is column 0. At i = 0 the guess column may be listed twice, which changes
    // nothing.
    if (gx - i > 0) cols.push_back(gx - i);
    for (int c : cols) {
      if (seeded) break;
      // Rows are tried outward from the guess row, the lower one before the upper one, so at equal
      // distance the seed lies below.
      for (int j = 0; j < h / 2 && !seeded; ++j) {
        if (gy + j < h && B.Set(c, gy + j)) seeded = true, sx = c, sy = gy + j;
        else if (gy - j >= 0 && B.Set(c, gy - j)) seeded = true, sx = c, sy = gy - j;
      }
    }
  }
  // With no set pixel in reach the guess comes back unchanged.
  if (!seeded) return {gx, gy};
  int t = sy, b = sy;
  while (t - 1 >= 0 && B.Set(sx, t - 1)) --t;
  while (b + 1 < h && B.Set(sx, b + 1)) ++b;
  // The left corner walks toward column 0 and the right one toward column w - 1.
  const int dir = left ? -1 : 1, edge = left ? 0 : w - 1;
  int col = sx;
  // Alternates between walking and growing the row span. It ends because another round needs a
  // wider span, and the span cannot exceed the map's height.
  for (;;) {
    // Walk.
    for (;;) {
      // One step needs at least one set pixel of the next column within rows t to b, so diagonal
      // strokes are followed only as far as the present span covers them.
      if (col == edge) break;
      bool any = false;
      for (int r = t; r <= b; ++r) any = any || B.Set(col + dir, r);
      if (!any) break;
      col += dir;
    }
    // Grow the span in the column reached.
    int nt = t, nb = b;
    while (nt - 1 >= 0 && B.Set(col, nt - 1)) --nt;
    while (nb + 1 < h && B.Set(col, nb + 1)) ++nb;
    // A wider span may touch pixels in the next column that the last walk missed, so growth starts
    // another walk; without growth the walk would stall at the same place again.
    const bool grew = nt != t || nb != b;
    t = nt, b = nb;
    if (!grew || col == edge) break;
  }
  // The corner's row is the mean of the set rows in the last column, truncated: rows 6 and 7 give
  // 13 / 2 = 6.
  int sum = 0, n = 0;
  for (int r = t; r <= b; ++r)
    if (B.Set(col, r)) sum += r, ++n;
  return {col, n ? sum / n : (t + b) / 2};
}

// Compares kpl_followCorner with the transcription on 3000 random maps for both sides, then on a
// small map whose result can be followed by hand.
TEST(KplMouthNose, CornerWalkAgainstItsSteps) {
  std::mt19937 rng(5);
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int walked = 0, grown = 0, unseeded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // The braces evaluate from left to right, so the width is drawn before the height.
    Map B{U(6, 60), U(6, 24), {}};
    B.px.assign(size_t(B.w) * B.h, 0);
    // Strokes: horizontal runs, a few steps up or down, and single specks.
    const int strokes = U(0, 6);
    for (int k = 0; k < strokes; ++k) {
      int x = U(0, B.w - 1), y = U(0, B.h - 1);
      const int len = U(1, B.w), thick = U(1, 3), dir = U(0, 1) ? 1 : -1;
      for (int i = 0; i < len && x >= 0 && x < B.w; ++i, x += dir) {
        for (int d = 0; d < thick && y + d < B.h; ++d) B.px[size_t(y + d) * B.w + x] = 255;
        // About one step in six moves the stroke by one to three rows, which produces the jumps
        // that make the span grow.
        if (U(0, 5) == 0) y = std::clamp(y + (U(0, 1) ? 1 : -1) * U(1, 3), 0, B.h - 1);
      }
    }
    for (int k = U(0, 4); k > 0; --k) B.px[size_t(U(0, B.h - 1)) * B.w + U(0, B.w - 1)] = 255;
    // The header points into B.px without copying it, so the vector must not be resized while img
    // is in use.
    const KplImage img{kKplImageMarker, B.w, B.h, kKplDepth8U, 1, B.w, B.px.data()};
    for (bool left : {true, false}) {
      // Guesses as the pass clamps them: the left one in the first third, the right one in the last.
      const int gx = left ? U(0, B.w / 3) : U((2 * B.w) / 3, B.w - 1), gy = U(1, B.h - 1);
      const KplPoint want = CornerBySteps(B, gx, gy, left), got = kpl_followCorner(&img, gx, gy, left);
      ASSERT_EQ(got.x, want.x) << "trial " << trial << " left " << left << " guess " << gx << "," << gy;
      ASSERT_EQ(got.y, want.y) << "trial " << trial << " left " << left << " guess " << gx << "," << gy;
      // Counts results equal to the guess. Besides maps without a seed, this takes in walks that
      // end where they began.
      if (want.x == gx && want.y == gy) ++unseeded;
      else if (std::abs(want.x - gx) > 2) ++walked;
      // Counts corners more than two columns away that also changed row, the outcome that steps in
      // a stroke produce.
      if (std::abs(want.x - gx) > 2 && want.y != gy) ++grown;
    }
  }
  // The table reaches every branch many times.
  EXPECT_GT(walked, 500);
  EXPECT_GT(grown, 300);
  EXPECT_GT(unseeded, 100);

  // Worked case: a band along row 5 from column 3 to 12 that steps down to rows 6-7 from column
  // 12 to 16. From the guess (14, 5) the seed is (14, 6), the span rows 6-7, and the walk ends at
  // column 16; from (5, 5) it ends at column 3 on row 5.
  Map B{20, 12, std::vector<uint8_t>(240, 0)};
  // Column 12 belongs to both strokes and joins them: rows 5, 6 and 7 are set there.
  for (int x = 3; x <= 12; ++x) B.px[size_t(5) * 20 + x] = 255;
  for (int x = 12; x <= 16; ++x) B.px[size_t(6) * 20 + x] = 255, B.px[size_t(7) * 20 + x] = 255;
  const KplImage img{kKplImageMarker, 20, 12, kKplDepth8U, 1, 20, B.px.data()};
  // Row 5 is blank at column 14, so the seed search takes the next row down and the run through it
  // covers rows 6 and 7.
  const KplPoint r = kpl_followCorner(&img, 14, 5, false);
  EXPECT_EQ(r.x, 16);
  EXPECT_EQ(r.y, 6);  // rows 6 and 7
  const KplPoint l = kpl_followCorner(&img, 5, 5, true);
  EXPECT_EQ(l.x, 3);
  EXPECT_EQ(l.y, 5);
  // Nothing near the guess: the guess.
  std::vector<uint8_t> empty(240, 0);
  const KplImage none{kKplImageMarker, 20, 12, kKplDepth8U, 1, 20, empty.data()};
  const KplPoint g = kpl_followCorner(&none, 4, 7, true);
  EXPECT_EQ(g.x, 4);
  EXPECT_EQ(g.y, 7);
}

// ---- Eye corners ----

// The first value whose cumulative count reaches n.
int FirstReaching(const std::vector<int> &hist, int64_t n) {
  // With 3 counts at value 10 and 5 at value 20, n = 4 is first reached at 20, where the sum is 8.
  // A target of 0 returns 0 at once.
  int64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += hist[size_t(v)];
    if (cum >= n) return v;
  }
  // Reached only when the histogram holds fewer than n counts.
  return 255;
}

// The corner points found at the left and the right end of the blob, in image coordinates
// whichever eye it is.
struct Corners {
  KplPoint first, second;
};

// Combines corner strength and darkness into a candidate map, floods it from the centre, and takes
// the strength centroid near both ends of the flooded region. leftEye only decides which side of
// an end gets the wider window.
Corners EyeCornersBySteps(MMemMgrHandle pool, const std::vector<uint8_t> &S, int w, int h, bool leftEye) {
  // A pool-only scratch, so F comes from the pool and has to be released before returning.
  KplScratch none{nullptr, pool, 0, 0};
  KplImage src{kKplImageMarker, w, h, kKplDepth8U, 1, w, const_cast<uint8_t *>(S.data())};
  KplImage *F = kpl_imageCreate(w, h, kKplDepth32F, 1, &none);
  kpl_cornerMinEigen(pool, &src, F, 3, 3);
  kpl_smooth(pool, F, F, 2, 3, 3);
  // Rows of F are reached through its pitch, which may exceed w floats.
  auto f = [&](int x, int y) { return double(reinterpret_cast<const float *>(F->data + ptrdiff_t(y) * F->pitch)[x]); };
  double mn = 1e300, mx = -1e300;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mn = std::min(mn, f(x, y)), mx = std::max(mx, f(x, y));
  // A flat strength image would divide by zero; with a range of 1 its pixels all become level 0.
  const double r = mx - mn == 0 ? 1.0 : mx - mn;
  std::vector<int> C(size_t(w) * h), h2(256, 0), h3(256, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      C[size_t(y) * w + x] = std::clamp(int((f(x, y) - mn) * 255.0 / r), 0, 255);
      ++h3[size_t(C[size_t(y) * w + x])];
      ++h2[S[size_t(y) * w + x]];
    }
  // t1 is the level by which half of the strength pixels are counted, t2 the grey value by which
  // three tenths of the picture is. In a 32 by 10 image the first target is 160 pixels.
  const int t1 = FirstReaching(h3, int64_t(w * h * 0.5)), t2 = FirstReaching(h2, int64_t(w * h * 0.3));
  // 0: candidate, 255: not, 1: reached by the flood.
  std::vector<int> B(size_t(w) * h);
  // A pixel is left out only when its corner strength is at most t1 and it is also brighter than
  // t2.
  for (size_t i = 0; i < B.size(); ++i) B[i] = C[i] > t1 ? 0 : S[i] > t2 ? 255 : 0;
  auto at = [&](int x, int y) -> int & { return B[size_t(y) * w + x]; };
  const int cx = (w - 1) / 2, cy = (h - 1) / 2;
  int sx = cx, sy = cy;
  // When the centre is no candidate, squares of growing radius are scanned row by row and the
  // first candidate wins. Inner pixels are visited again but have already failed.
  if (at(cx, cy) != 0) {
    bool found = false;
    for (int rr = 1; rr <= std::max(w, h) && !found; ++rr)
      for (int y = cy - rr; y <= cy + rr && !found; ++y)
        for (int x = cx - rr; x <= cx + rr && !found; ++x)
          if (x >= 0 && y >= 0 && x < w && y < h && at(x, y) == 0) sx = x, sy = y, found = true;
  }
  // If no candidate exists, the centre itself is marked, so the later steps still have one reached
  // pixel.
  at(sx, sy) = 1;
  std::vector<uint8_t> handled(B.size(), 0);
  // Sweeps repeat until a pass handles no new pixel. Reached pixels spread to their eight
  // neighbours, but those on the image border do not: they can be reached, yet lead nowhere.
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = 1; y <= h - 2; ++y)
      for (int x = 1; x <= w - 2; ++x) {
        if (at(x, y) != 1 || handled[size_t(y) * w + x]) continue;
        handled[size_t(y) * w + x] = 1;
        changed = true;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            if (at(x + i, y + j) == 0) at(x + i, y + j) = 1;
      }
  }
  // Whether the flood reached column x in some row.
  auto holds = [&](int x) {
    for (int y = 0; y < h; ++y)
      if (at(x, y) == 1) return true;
    return false;
  };
  // Both ends start at the centre column and stay there when the flood has nothing on that side.
  int xa = cx, xb = cx;
  for (int x = 0; x < cx; ++x)
    if (holds(x)) {
      xa = x;
      break;
    }
  for (int x = w - 1; x > cx; --x)
    if (holds(x)) {
      xb = x;
      break;
    }
  // Half-widths of the window at an end. The left eye has its outer corner at the left end, so
  // that end gets 5 and the other 3; the right eye swaps them. With xa = 4 and half-width 5 the
  // window is columns 0 to 9.
  const int outer = 5, inner = 3;
  const int ha = leftEye ? outer : inner, hb = leftEye ? inner : outer;
  const KplRect ra{std::max(xa - ha, 0), 0, std::min(xa + ha, w - 1), h - 1};
  const KplRect rb{std::max(xb - hb, 0), 0, std::min(xb + hb, w - 1), h - 1};
  // The centroids are relative to their windows. These start at row 0, so only the column needs
  // the window's left edge added back.
  const KplPoint pa = kpl_weightedCentroid(F, ra), pb = kpl_weightedCentroid(F, rb);
  kpl_imageRelease(&F, pool);
  return {{ra.left + pa.x, pa.y}, {rb.left + pb.x, pb.y}};
}

// Compares kpl_eyeCorners with the transcription on 400 random small images, once as a left and
// once as a right eye.
TEST(KplEyeRefine, EyeCornersAgainstTheirSteps) {
  std::mt19937 rng(9);
  // Draws from [lo, hi), so a truncated int(U(10, 22)) gives 10 to 21.
  auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  CornersPool pool;
  int spread = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int w = 32, h = int(U(10, 22));
    std::vector<uint8_t> S(size_t(w) * h);
    // A dark eye of random size and place on a lighter skin, sometimes a brow bar above it, noise.
    const double ex = U(8, 24), ey = U(0.3, 0.7) * h, ax = U(3, 13), ay = U(1.5, 0.45 * h);
    const double skin = U(120, 230), eye = U(0, 90);
    const bool brow = trial % 3 == 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double u = (x - ex) / ax, v = (y - ey) / ay;
        double val = u * u + v * v <= 1 ? eye : skin;
        // The brow bar lies in rows 0 to 2 and is slightly lighter than the eye, which gives the
        // flood a second dark region to run into.
        if (brow && y <= 2 && std::fabs(x - ex) < ax + 3) val = eye + 20;
        val += U(-25, 25);
        S[size_t(y) * w + x] = uint8_t(std::clamp(int(std::lround(val)), 0, 255));
      }
    for (bool leftEye : {true, false}) {
      KplImage img{kKplImageMarker, w, h, kKplDepth8U, 1, w, S.data()};
      KplPoint first{}, second{};
      ASSERT_TRUE(kpl_eyeCorners(pool.handle, &img, leftEye, &first, &second));
      const Corners want = EyeCornersBySteps(pool.handle, S, w, h, leftEye);
      ASSERT_EQ(first.x, want.first.x) << trial << " " << leftEye;
      ASSERT_EQ(first.y, want.first.y) << trial << " " << leftEye;
      ASSERT_EQ(second.x, want.second.x) << trial << " " << leftEye;
      ASSERT_EQ(second.y, want.second.y) << trial << " " << leftEye;
      // Adds one when the two ends are more than 8 columns apart; up to 800 cases can count.
      spread += second.x - first.x > 8;
    }
  }
  EXPECT_GT(spread, 300);  // mostly blobs with two distinct ends
  EXPECT_EQ(pool.InUse(), 0u);
}

// ---- Nose and mouth search windows, nose points from cascade hits ----

inline int Half(double v) { return int(v + 0.5); }

// Builds a window around an axis that starts between the eyes and runs at right angles to the eye
// line, from 0.2 to 1.1 eye distances down, half an eye distance wide to both sides.
KplRect NoseWindowBySteps(KplPoint e0, KplPoint e7, int gw, int gh) {
  const int dx = e7.x - e0.x, dy = e7.y - e0.y, D = int(std::sqrt(double(dx * dx + dy * dy)));
  const int mx = (e0.x + e7.x) / 2, my = (e0.y + e7.y) / 2;
  // Level eyes are a case of their own because the quotient would divide by zero; the axis then
  // points straight down.
  const double th = dy == 0 ? M_PI / 2 : std::atan(std::fabs(double(dx)) / std::fabs(double(dy)));
  // cos(th) is |dy| / length, so the axis leans sideways as much as the eyes are tilted. sg sends
  // it to the right when the second eye is higher, otherwise to the left.
  const double c = std::cos(th), s = std::sin(th), sg = dy < 0 ? 1 : -1;
  // For eyes (60, 84) and (140, 76), D is 80 and the axis runs from (102, 96) to (109, 168) after
  // rounding.
  const int ax = Half(mx + sg * 0.2 * c * D), bx = Half(mx + sg * 1.1 * c * D);
  const int ay = Half(my + 0.2 * s * D), by = Half(my + 1.1 * s * D);
  const double hy = 0.5 * c * D, hx = 0.5 * s * D;
  KplRect r{0, Half(ay - hy), 0, Half(by + hy)};
  // The window has to hold the tilted strip, so the side the axis leans away from is measured at
  // its upper end and the other side at its lower end. The example above gives columns 62 to 149
  // and rows 92 to 172.
  if (dy < 0) r.left = Half(ax - hx), r.right = Half(bx + hx);
  else r.left = Half(bx - hx), r.right = Half(ax + hx);
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  r.right = std::min(r.right, gw - 1), r.bottom = std::min(r.bottom, gh - 1);
  return r;
}

// Columns are fixed fractions of the picture; rows depend on the eye distance and the eyes' mean
// row. e is the height the picture has beyond its face square.
KplRect MouthWindowBySteps(KplPoint e0, KplPoint e7, int gw, int gh, int e) {
  const int dx = e7.x - e0.x, dy = e7.y - e0.y, D = int(std::sqrt(double(dx * dx + dy * dy)));
  const int my = (e0.y + e7.y) / 2, F = gh - e;
  // A lower bound for the bottom row, taken from the picture's size alone. gw = 200, gh = 240 and
  // e = 40 give F = 200 and 161 + 26 + 20 = 207.
  const int A = Half(0.806 * F) + Half((Half(0.3 * gw) / 2) * 0.875) + Half(0.1 * F);
  // In that picture, level eyes 80 apart at row 80 give columns 30 to 170 and rows 120 to max(224,
  // 207) = 224.
  KplRect r{(3 * gw) / 20, D / 2 + my, (17 * gw) / 20, std::max((18 * D) / 10 + my, A)};
  r.bottom = std::min(r.bottom, gh - 1);
  // A top in the lowest quarter would leave hardly any rows, so it moves back to half the height:
  // with gh = 240, row 180 becomes 120.
  if (r.top >= (75 * gh) / 100) r.top = gh / 2;
  return r;
}

// Checks both search windows against their transcriptions for 4000 random eye pairs, then one nose
// window against numbers worked by hand.
TEST(KplMouthNose, SearchWindowsForTiltedEyes) {
  std::mt19937 rng(3);
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int tilted = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int gw = U(40, 400), gh = gw + U(0, gw / 5);
    KplKeyPoints s{};
    s.slot[0] = {U(0, gw / 2), U(0, gh / 2)};
    // The second eye is at least two columns to the right, so the eye distance is not zero. It may
    // lie outside the picture, which exercises the clamping.
    s.slot[7] = {s.slot[0].x + U(2, gw / 2), s.slot[0].y + U(-gw / 5, gw / 5)};
    if (trial % 10 == 0) s.slot[7].y = s.slot[0].y;  // level eyes too
    tilted += s.slot[7].y != s.slot[0].y;
    const KplRect n = kpl_noseWindow(&s, gw, gh), want = NoseWindowBySteps(s.slot[0], s.slot[7], gw, gh);
    ASSERT_EQ(n.left, want.left) << trial;
    ASSERT_EQ(n.top, want.top) << trial;
    ASSERT_EQ(n.right, want.right) << trial;
    ASSERT_EQ(n.bottom, want.bottom) << trial;
    // Passing gh - gw as the extra height makes F equal to gw in the transcription.
    const KplRect m = kpl_mouthWindow(&s, gw, gh, gh - gw), wm = MouthWindowBySteps(s.slot[0], s.slot[7], gw, gh, gh - gw);
    ASSERT_EQ(m.left, wm.left) << trial;
    ASSERT_EQ(m.top, wm.top) << trial;
    ASSERT_EQ(m.right, wm.right) << trial;
    ASSERT_EQ(m.bottom, wm.bottom) << trial;
  }
  EXPECT_GT(tilted, 3000);
  // Level eyes 80 apart at row 80: mx +- D/2, rows 0.2 D to 1.1 D below.
  KplKeyPoints s{};
  s.slot[0] = {60, 80}, s.slot[7] = {140, 80};
  // The offsets are 0.2 * 80 = 16 and 1.1 * 80 = 88 rows below row 80, and 40 columns to both
  // sides of column 100.
  const KplRect n = kpl_noseWindow(&s, 200, 240);
  EXPECT_EQ(n.left, 60);
  EXPECT_EQ(n.right, 140);
  EXPECT_EQ(n.top, 96);
  EXPECT_EQ(n.bottom, 168);
}

// Runs the pass with a nose cascade that accepts everything, repeats its nose search step by step
// and compares slots 15 to 17, then tries cascades that fail to load.
TEST(KplMouthNose, NosePointsFromCascadeHits) {
  // A textured face square with tilted eyes; a nose cascade that passes every window puts the
  // nose box where the detector's grouping of all its windows lands, mapped back to G.
  const int32_t W = 200, H = 240;
  std::vector<uint8_t> px(size_t(W) * H);
  std::mt19937 rng(12);
  for (uint8_t &v : px) v = uint8_t(150 + rng() % 60);
  // A dark bar in the lower face, so the mouth steps that follow the nose search have something to
  // find.
  for (int32_t y = 150; y <= 154; ++y)
    for (int32_t x = 70; x <= 130; ++x) px[size_t(y) * W + x] = 30;
  const KplImage G{kKplImageMarker, W, H, kKplDepth8U, 1, W, px.data()};
  const std::vector<uint8_t> pass = kpltest::UniformCascade(3, 1), reject = kpltest::UniformCascade(3, 0);
  CornersPool pool;
  const struct {
    // Three eye pairs: the second eye higher, lower, and level with the first.
    KplPoint e0, e7;
  } cases[] = {{{60, 84}, {140, 76}}, {{58, 70}, {138, 90}}, {{60, 80}, {140, 80}}};
  for (const auto &c : cases) {
    KplKeyPoints s{};
    s.slot[0] = c.e0, s.slot[7] = c.e7;
    // The nose cascade comes before the mouth cascade; here the mouth one rejects its windows.
    const KplPassModels models{nullptr, 0, pass.data(), pass.size(), reject.data(), reject.size()};
    ASSERT_EQ(kpl_mouthNosePass(pool.handle, models, &G, &G, &s, H - W, nullptr, nullptr, 85), 0);
    // The same search by its steps: the window, a nearest resampling to 36 columns, the detector.
    const KplRect R1 = NoseWindowBySteps(c.e0, c.e7, W, H);
    // Level eyes give a window of 81 by 73 pixels, so k1 = 2.25 and the small image is 36 by 32.
    const double k1 = (R1.right - R1.left + 1) / 36.0;
    KplScratch *scratch = kpl_scratchCreate(1 << 20, pool.handle);
    KplImage *copy = kpl_copyRegion(&G, R1, scratch);
    ASSERT_NE(copy, nullptr);
    KplImage *small = kpl_imageCreate(Half((R1.right - R1.left + 1) / k1), Half((R1.bottom - R1.top + 1) / k1),
                                      kKplDepth8U, 1, scratch);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(kpl_resize(pool.handle, copy, small, 0), 0);
    // The cascade is loaded from the pool and not from the scratch, so it needs its own release
    // before the scratch goes.
    KplHaarCascade *cascade = kpl_haarLoad(pool.handle, pass.data(), pass.size());
    int32_t boxes[2][4] = {};
    const int32_t r1 = kpl_haarFind(pool.handle, small, nullptr, cascade, boxes, 2, nullptr, nullptr, 0);
    kpl_haarRelease(&cascade, pool.handle);
    kpl_scratchRelease(&scratch);
    ASSERT_GT(r1, 0);
    const int32_t *b = boxes[0];
    // The box centre is moved by half a pixel, scaled back and shifted to the window's place
    // before truncation. The box edges used for slots 16 and 17 below get no half pixel.
    const int x15 = int(((b[0] + b[2]) * 0.5 + 0.5) * k1 + R1.left), y15 = int(((b[1] + b[3]) * 0.5 + 0.5) * k1 + R1.top);
    EXPECT_EQ(s.slot[15].x, x15);
    EXPECT_EQ(s.slot[15].y, std::min(y15, H - 1));
    EXPECT_EQ(s.slot[16].x, std::max(int(b[0] * k1 + R1.left), 0));
    EXPECT_EQ(s.slot[17].x, std::min(int(b[2] * k1 + R1.left), W - 1));
    EXPECT_EQ(s.slot[16].y, s.slot[15].y);
    EXPECT_EQ(s.slot[17].y, s.slot[15].y);
    // A cascade that cannot be loaded (a stated record size below the header's 156 bytes): 4; a
    // failing mouth cascade leaves the nose points written.
    std::vector<uint8_t> broken = pass;
    // The record's first four bytes now read 100, low byte first.
    broken[0] = 100, broken[1] = broken[2] = broken[3] = 0;
    KplKeyPoints t{};
    t.slot[0] = c.e0, t.slot[7] = c.e7;
    const KplPassModels noNose{nullptr, 0, broken.data(), broken.size(), pass.data(), pass.size()};
    // t receives no nose points from this call; the next one fills them, which is what the
    // comparison after it checks.
    EXPECT_EQ(kpl_mouthNosePass(pool.handle, noNose, &G, &G, &t, H - W, nullptr, nullptr, 85), 4);
    const KplPassModels noMouth{nullptr, 0, pass.data(), pass.size(), broken.data(), broken.size()};
    EXPECT_EQ(kpl_mouthNosePass(pool.handle, noMouth, &G, &G, &t, H - W, nullptr, nullptr, 85), 4);
    // The nose slots are stored before the mouth cascade is loaded, so a failure there does not
    // take them back.
    EXPECT_EQ(t.slot[15].x, s.slot[15].x);
    EXPECT_EQ(t.slot[15].y, s.slot[15].y);
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

// The mouth centre and corners by the pass's steps, from the nose points and the search results
// (r1, r2 and the mouth box M in G) that the pass had: the mouth window, the centroid of its
// darkest band, the corner window and its band map, the guesses, the walks and the straightness
// test.
struct MouthSteps {
  // Slot 18 is the mouth centre, slots 8 and 10 its left and right corner, in picture coordinates.
  KplPoint s18, s8, s10;
};

// Finds the centre in a first window, places a second window around it and walks to the corners
// there. Slots 0, 7 and 15 to 17 of in have to be filled; M is read only when r2 is positive.
MouthSteps MouthBySteps(MMemMgrHandle pool, const KplImage &G, const KplKeyPoints &in, int r1, int r2, const int M[4]) {
  const KplPoint *s = in.slot;
  const int gw = G.width, gh = G.height;
  const int x0 = s[0].x, y0 = s[0].y, x7 = s[7].x, y7 = s[7].y, dx = x7 - x0, dy = y7 - y0;
  const int D = int(std::sqrt(double(dx * dx + dy * dy)));
  auto dist = [](KplPoint a, KplPoint b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); };
  // The length that sizes the corner window. Without a nose hit it is 0.9 of the eye distance, so
  // D = 80 gives 72; otherwise it is 1.2 times the mean distance from the nose point to the eyes.
  const int lambda = r1 == 0 ? (9 * D) / 10 : int((dist(s[15], s[0]) + dist(s[15], s[7])) * 0.5 * 1.2);
  const int n = s[17].x - s[16].x + 1;
  KplRect R3{};
  if (r2 > 0 && kpl_mouthBoxAccept(M, r1, &in, &G)) {
    // An accepted mouth box grows by a quarter of its width on both sides, 15 percent of its
    // height upward and a quarter downward. {80, 170, 119, 189} becomes {70, 167, 129, 194}.
    const int q = (M[2] - M[0] + 1) / 4, h = M[3] - M[1] + 1;
    R3 = {M[0] - q, M[1] - (3 * h) / 20, M[2] + q, M[3] + h / 4};
    R3.left = std::max(R3.left, 0), R3.right = std::min(R3.right, gw - 1);
    // A window reaching above the nose point slides below it and keeps its height.
    if (r1 > 0 && R3.top < s[15].y) {
      const int height = R3.bottom - R3.top;
      R3.top = s[15].y + (2 * n) / 10;
      R3.bottom = R3.top + height;
    }
  } else {
    // Without an accepted box the window hangs below the nose and is sized by the nose width n.
    // For n = 17, t = 28 and u = 5: it starts 5 rows below the nose point, ends 14 rows further
    // down and reaches 11 columns to both sides.
    const int t = (17 * n) / 10, u = (3 * n) / 10, ty = s[15].y + u;
    // The later branches serve a nose point close to the lower border, where the usual start row
    // would leave the picture.
    if (ty < gh - 1) R3.top = ty, R3.bottom = ty + t / 2;
    else if (s[15].y < gh - 1) R3.top = s[15].y, R3.bottom = gh - 1;
    else if (u < gh - 1) R3.top = gh - 1 - u, R3.bottom = gh - 1;
    else R3.top = R3.bottom = gh - 1;
    const int w = (4 * t) / 10;
    R3.left = s[15].x - w, R3.right = s[15].x + w;
  }
  R3.left = std::max(R3.left, 0), R3.right = std::min(R3.right, gw - 1);
  R3.top = std::max(R3.top, 0), R3.bottom = std::min(R3.bottom, gh - 1);
  KplScratch *scratch = kpl_scratchCreate(4 << 20, pool);
  // Cuts r out of G and scales it down by k, truncating the new size. Both images belong to
  // scratch and live until it is released.
  auto window = [&](const KplRect &r, double k) {
    KplImage *copy = kpl_copyRegion(&G, r, scratch);
    KplImage *out = kpl_imageCreate(int((r.right - r.left + 1) / k), int((r.bottom - r.top + 1) / k), kKplDepth8U, 1, scratch);
    EXPECT_EQ(kpl_resize(pool, copy, out, 0), 0);
    return out;
  };
  auto set = [](const KplImage *b, int x, int y) { return b->data[ptrdiff_t(y) * b->pitch + x] != 0; };
  // Starts from the slots as they came in; the three points are overwritten below.
  MouthSteps out{s[18], s[8], s[10]};
  // Chosen so that the scaled window is about 20 rows high whatever the face size.
  const double k3 = (R3.bottom - R3.top + 1) / 20.0;
  KplImage *win = window(R3, k3);
  KplImage *map = kpl_imageCreate(win->width, win->height, kKplDepth8U, 1, scratch);
  KplImage *top = kpl_imageCreate(win->width, win->height, kKplDepth8U, 1, scratch);
  // Temporary work has a scratch of its own, because it is reset between steps while the windows
  // and maps in the other one must survive.
  KplScratch *work = kpl_scratchCreate(1 << 20, pool);
  EXPECT_EQ(kpl_darkBandMap(win, map, work, 3), 0);
  kpl_scratchReset(work);
  kpl_thresholdTopTenth(map, top, work);
  int64_t sx = 0, sy = 0, count = 0;
  for (int y = 0; y < top->height; ++y)
    for (int x = 0; x < top->width; ++x)
      if (set(top, x, y)) sx += x, sy += y, ++count;
  // An empty map would divide by zero; with a count of 1 the centre falls on the window's upper
  // left corner.
  count = std::max<int64_t>(count, 1);
  // The mean is truncated in the small window first and then scaled, so the centre moves in steps
  // of k3.
  out.s18 = {int(R3.left + int(sx / count) * k3), int(R3.top + int(sy / count) * k3)};
  // Reaches 0.6 lambda to both sides, 0.3 up and 0.4 down: for lambda = 72 that is 43 columns, 21
  // rows and 28 rows.
  const KplRect R4{std::max(out.s18.x - (6 * lambda) / 10, 0), std::max(out.s18.y - (3 * lambda) / 10, 0),
                   std::min(out.s18.x + (6 * lambda) / 10, gw - 1), std::min(out.s18.y + (4 * lambda) / 10, gh - 1)};
  const double k4 = (R4.bottom - R4.top + 1) / 20.0;
  KplImage *cw = window(R4, k4);
  KplElement *element = kpl_elementCreate(pool, 1, 3, 0, 1, 0, nullptr);
  // Erosion takes the minimum under the element, so the dark mouth line grows thicker before the
  // band map is made.
  kpl_erode(pool, cw, cw, element, 1);
  kpl_elementRelease(&element, pool);
  KplImage *bmap = kpl_imageCreate(cw->width, cw->height, kKplDepth8U, 1, scratch);
  KplImage *B = kpl_imageCreate(cw->width, cw->height, kKplDepth8U, 1, scratch);
  kpl_scratchReset(work);
  EXPECT_EQ(kpl_darkBandMap(cw, bmap, work, 6), 0);
  kpl_scratchReset(work);
  kpl_thresholdTopTenth(bmap, B, work);
  const int w = B->width, h = B->height;
  int64_t rows = 0, setCount = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (set(B, x, y)) rows += y, ++setCount;
  // Mean row of the set pixels; it judges the two corners below and can replace the row of one.
  const int m = int(rows / std::max<int64_t>(setCount, 1));
  // The guesses lie 0.15 dx inside the eyes and 1.1 dx below them, shifted sideways by the tilt.
  // Eyes at (60, 80) and (140, 80) give (73, 168) and (129, 168).
  KplPoint g[2] = {{int(x0 + 0.15 * dx + 0.5 - dy + 0.5), int(y0 + 1.1 * dx + 0.5)},
                   {int(x7 - 0.15 * dx + 0.5 - dy + 0.5), int(y7 + 1.1 * dx + 0.5)}};
  for (KplPoint &p : g) p = {int((p.x - R4.left) / k4), int((p.y - R4.top) / k4)};
  // Keeps the left guess in the first third and the right one in the last, so the two walks start
  // on their own sides.
  g[0].x = std::min(std::max(g[0].x, 0), w / 3);
  g[1].x = std::min(std::max(g[1].x, (2 * w) / 3), w - 1);
  // A guess row outside the map, or on its first row, is replaced by the middle row.
  for (KplPoint &p : g)
    if (p.y <= 0 || p.y > h - 1) p.y = h / 2;
  KplPoint c[2] = {kpl_followCorner(B, g[0].x, g[0].y, true), kpl_followCorner(B, g[1].x, g[1].y, false)};
  const int vx = c[1].x - c[0].x, vy = c[1].y - c[0].y;
  // Absolute cosine of the angle between the eye line and the line through the corners. Both
  // lengths are truncated to whole numbers, so it can come out slightly above 1.
  const double kappa = std::fabs(double(dx) * vx + double(dy) * vy) / (double(int(std::sqrt(double(vx * vx + vy * vy)))) * D);
  // Written as a negation so that coinciding corners, whose 0 / 0 is not a number, count as not
  // parallel.
  if (!(kappa > 0.99)) {
    // Only the corner farther from the mean row is replaced, by its guess column on that row. On a
    // tie it is the right one.
    const int far = std::abs(c[0].y - m) > std::abs(c[1].y - m) ? 0 : 1;
    c[far] = {g[far].x, m};
  }
  out.s8 = {int(c[0].x * k4 + R4.left), int(c[0].y * k4 + R4.top)};
  out.s10 = {int(c[1].x * k4 + R4.left), int(c[1].y * k4 + R4.top)};
  kpl_scratchRelease(&work);
  kpl_scratchRelease(&scratch);
  return out;
}

// Compares slots 18, 8 and 10 of the pass with the transcription over 120 faces, alternating
// between cascades that reject and cascades that accept.
TEST(KplMouthNose, MouthCentreAndCornersByTheSteps) {
  // Textured faces with a dark mouth of random place, length, thickness and tilt, under eyes of
  // random tilt; the nose and mouth cascades either reject every window (the windows hang below
  // the nose fallback) or pass every one (the mouth box is the detector's grouping of them).
  std::mt19937 rng(21);
  auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const std::vector<uint8_t> pass = kpltest::UniformCascade(3, 1), reject = kpltest::UniformCascade(3, 0);
  CornersPool pool;
  int straight = 0, replaced = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int W = int(U(120, 260)), H = W + W / 5;
    std::vector<uint8_t> px(size_t(W) * H);
    for (uint8_t &v : px) v = uint8_t(150 + rng() % 60);
    const double mcx = U(0.4, 0.6) * W, mcy = U(0.6, 0.8) * H, half = U(0.12, 0.3) * W, slope = U(-0.25, 0.25);
    const int thick = int(U(1, 5));
    for (int x = int(mcx - half); x <= int(mcx + half); ++x) {
      const int y = int(mcy + slope * (x - mcx));
      for (int t = 0; t < thick; ++t)
        if (x >= 0 && x < W && y + t >= 0 && y + t < H) px[size_t(y + t) * W + x] = uint8_t(20 + rng() % 30);
    }
    const KplImage G{kKplImageMarker, W, H, kKplDepth8U, 1, W, px.data()};
    KplKeyPoints s{};
    const int ey = int(U(0.3, 0.4) * H), tilt = int(U(-0.08, 0.08) * W);
    // The tilt is split between the two eyes, one moving up and the other down by half of it.
    s.slot[0] = {int(U(0.25, 0.35) * W), ey - tilt / 2}, s.slot[7] = {int(U(0.65, 0.75) * W), ey + tilt / 2};
    const bool passing = trial % 2 == 1;
    const std::vector<uint8_t> &c = passing ? pass : reject;
    const KplPassModels models{nullptr, 0, c.data(), c.size(), c.data(), c.size()};
    // The pass works on a copy, so s keeps the eye points for repeating the search.
    KplKeyPoints got = s;
    ASSERT_EQ(kpl_mouthNosePass(pool.handle, models, &G, &G, &got, H - W, nullptr, nullptr, 85), 0);
    // The search results the pass had: the nose points come back from it (checked above), the
    // mouth box from the detector on the mouth window.
    int r1 = 0, r2 = 0, M[4] = {};
    // The transcription itself only asks whether r1 is zero or positive, so 1 stands for a nose
    // hit.
    if (passing) {
      r1 = 1;
      const KplRect R2 = MouthWindowBySteps(s.slot[0], s.slot[7], W, H, H - W);
      // The mouth search uses a small image 54 columns wide, where the nose search uses 36.
      const double k2 = (R2.right - R2.left + 1) / 54.0;
      KplScratch *scratch = kpl_scratchCreate(1 << 20, pool.handle);
      KplImage *copy = kpl_copyRegion(&G, R2, scratch);
      KplImage *small = kpl_imageCreate(Half((R2.right - R2.left + 1) / k2), Half((R2.bottom - R2.top + 1) / k2),
                                        kKplDepth8U, 1, scratch);
      ASSERT_EQ(kpl_resize(pool.handle, copy, small, 0), 0);
      KplHaarCascade *cascade = kpl_haarLoad(pool.handle, pass.data(), pass.size());
      int32_t boxes[2][4] = {};
      r2 = kpl_haarFind(pool.handle, small, nullptr, cascade, boxes, 3, nullptr, nullptr, 0);
      kpl_haarRelease(&cascade, pool.handle);
      kpl_scratchRelease(&scratch);
      ASSERT_GT(r2, 0);
      M[0] = int(boxes[0][0] * k2 + R2.left), M[1] = int(boxes[0][1] * k2 + R2.top);
      M[2] = int(boxes[0][2] * k2 + R2.left), M[3] = int(boxes[0][3] * k2 + R2.top);
    } else {
      // No nose hit: the proportions.
      const int dx = s.slot[7].x - s.slot[0].x;
      // With no hit, the nose point sits midway between the eyes, and slot 16 a tenth of dx to its
      // left.
      ASSERT_EQ(got.slot[15].x, (s.slot[0].x + s.slot[7].x) / 2);
      ASSERT_EQ(got.slot[16].x, got.slot[15].x - dx / 10);
    }
    // Eyes from the input and nose slots from the pass, so a mismatch below points to the mouth
    // steps and not to the nose search.
    KplKeyPoints nose = s;
    for (int k : {15, 16, 17}) nose.slot[k] = got.slot[k];
    const MouthSteps want = MouthBySteps(pool.handle, G, nose, r1, r2, M);
    const std::string where = "trial " + std::to_string(trial);
    EXPECT_EQ(got.slot[18].x, want.s18.x) << where;
    EXPECT_EQ(got.slot[18].y, want.s18.y) << where;
    EXPECT_EQ(got.slot[8].x, want.s8.x) << where;
    EXPECT_EQ(got.slot[8].y, want.s8.y) << where;
    EXPECT_EQ(got.slot[10].x, want.s10.x) << where;
    EXPECT_EQ(got.slot[10].y, want.s10.y) << where;
    (std::abs(want.s8.y - want.s10.y) <= 2 ? straight : replaced)++;
  }
  // Straight counts expected corners whose rows differ by at most 2; enough of them shows that the
  // walks mostly find a plausible line.
  EXPECT_GT(straight, 10);
  EXPECT_EQ(pool.InUse(), 0u);
}

// The whole eye refinement by its steps: the windows, the log contrast, the percentile stretch,
// the corners (steps 5-8 checked above), their mapping back, the angle check with its fall-back
// corners (both eyes against the line reference), the brow and lip proportions and the clamp.
KplKeyPoints RefineBySteps(MMemMgrHandle pool, KplKeyPoints s, const KplImage &G) {
  // The entry points are saved first, because slots 0 and 7 are overwritten while the fall-back
  // corners and the proportions still need the old values.
  const KplPoint e0 = s.slot[0], e7 = s.slot[7], m8 = s.slot[8], m10 = s.slot[10];
  // Six times the mean distance between the eye rows and the mouth rows. Eyes at row 80 and mouth
  // corners at row 180 give V = 600, hence k = 30 and m = 10 below.
  const int dx = e7.x - e0.x, dy = e7.y - e0.y, V = 3 * (m8.y + m10.y - e0.y - e7.y);
  const int D = int(std::floor(std::sqrt(double(dx * dx + dy * dy))));
  const int gw = G.width, gh = G.height;
  // For D below 4, D / 4 is 0 and the eye window would have no rows. The eyes then stay as they
  // are, and only the brow and lip slots are computed.
  if (D >= 4) {
    // D = 80 gives a window of 48 by 24; sc = 48 / 32 = 1.5 and the small image has 16 rows.
    const int H = int((D / 4) * 1.2), W = int((D / 2) * 1.2);
    const double sc = W * 0.03125;
    const int hs = int(H / sc);
    // The fall-back corners lie on a line stretched by a quarter of dx at both ends. Eyes at
    // columns 60 and 140 give xl = 40, xr = 160 and span = 120, with inner corners at columns 76
    // and 124.
    const int q = (dx + 2) / 4, dq = (dy + 2) / 4, xl = e0.x - q, xr = e7.x + q, span = xr - xl;
    const int my = (e0.y + e7.y) / 2;
    // Slope of the fall-back left eye, from its outer to its inner corner.
    const double beta = std::atan(double(my - (e0.y - dq)) / double((3 * span) / 10));
    KplScratch *scratch = kpl_scratchCreate(1 << 20, pool);
    for (int eye = 0; eye < 2; ++eye) {
      const bool left = eye == 0;
      const KplPoint c = left ? e0 : e7;
      // The window reaches further to the outer side: with W = 48 it starts 26 columns left of the
      // left eye's centre but only 21 left of the right one's. The clamp shifts it into the
      // picture at full size.
      const int ex = std::clamp(c.x - (left ? 5 * W : 4 * W) / 9, 0, gw - W), ey = std::clamp(c.y - (4 * H) / 9, 0, gh - H);
      KplImage *copy = kpl_copyRegion(&G, KplRect{ex, ey, ex + W - 1, ey + H - 1}, scratch);
      KplImage *small = kpl_imageCreate(32, hs, kKplDepth8U, 1, scratch);
      EXPECT_EQ(kpl_resize(pool, copy, small, 0), 0);
      auto px = [&](int x, int y) -> uint8_t & { return small->data[ptrdiff_t(y) * small->pitch + x]; };
      // Logarithm of 1 + v with 20 fractional bits; the added 1 makes black map to 0.
      auto entry = [](int v) { return int(std::floor(1048576.0 * std::log(1.0 + v))); };
      // The bounds start just outside the possible values, so the first pixel sets both of them.
      int lo = entry(255) + 1, hi = -1;
      for (int y = 0; y < hs; ++y)
        for (int x = 0; x < 32; ++x) lo = std::min(lo, entry(px(x, y))), hi = std::max(hi, entry(px(x, y)));
      // A window of one grey value would divide by zero; with a range of 1 it becomes 0
      // throughout.
      const long long range = hi == lo ? 1 : hi - lo;
      for (int y = 0; y < hs; ++y)
        for (int x = 0; x < 32; ++x) px(x, y) = uint8_t(std::clamp<long long>((entry(px(x, y)) - lo) * 255LL / range, 0, 255));
      std::vector<int> h1(256, 0);
      for (int y = 0; y < hs; ++y)
        for (int x = 0; x < 32; ++x) ++h1[px(x, y)];
      // One percent of the pixels: 32 by 16 gives 5.
      const int p = int(32 * 0.01 * hs);
      // a and b are the levels at which more than p pixels have been counted from the dark and
      // from the bright end.
      int a = 255, b = 0;
      for (int v = 0, cum = 0; v < 256; ++v)
        if ((cum += h1[size_t(v)]) > p) {
          a = v;
          break;
        }
      for (int v = 255, cum = 0; v >= 0; --v)
        if ((cum += h1[size_t(v)]) > p) {
          b = v;
          break;
        }
      for (int y = 0; y < hs; ++y)
        for (int x = 0; x < 32; ++x) {
          const int v = px(x, y);
          // The division is reached only for a < v < b, so b - a is positive. With a = 20 and b =
          // 220, v = 120 becomes 25500 / 200 = 127.
          px(x, y) = uint8_t(v <= a ? 0 : v >= b ? 255 : std::clamp((255 * v - 255 * a) / (b - a), 0, 255));
        }
      KplPoint first{}, second{};
      EXPECT_TRUE(kpl_eyeCorners(pool, small, left, &first, &second));
      // Back to picture coordinates: scaled by sc, truncated, then moved by the window's origin.
      first = {int(first.x * sc) + ex, int(first.y * sc) + ey};
      second = {int(second.x * sc) + ex, int(second.y * sc) + ey};
      // The quotient is in floating point, so corners in one column give a right angle. Identical
      // corners give a value that is not a number; the test below is then false and they are kept.
      const double alpha = std::atan(double(second.y - first.y) / double(second.x - first.x));
      // The limit is 25 degrees in radians.
      const bool tilted = std::fabs(alpha - beta) > 0.4363323129985824;
      if (left) {
        s.slot[0] = tilted ? KplPoint{xl, e0.y - dq} : first;
        s.slot[3] = tilted ? KplPoint{xl + (3 * span) / 10, my} : second;
      } else {
        s.slot[4] = tilted ? KplPoint{xl + (7 * span) / 10, my} : first;
        s.slot[7] = tilted ? KplPoint{xr, e7.y + dq} : second;
      }
      kpl_scratchReset(scratch);
    }
    kpl_scratchRelease(&scratch);
  }
  KplPoint *t = s.slot;
  const int k = V / 20, m = V / 60;
  // The brow points hang on the eye corners just stored, so this has to follow the eye loop. For V
  // = 600 they lie 33 and 27 rows above them.
  t[1] = {t[0].x - t[0].y / 10, t[3].y - (10 * k) / 9};
  t[2] = {t[3].x + t[0].y / 10, t[3].y - (9 * k) / 10};
  t[5] = {t[4].x - t[4].y / 10, t[4].y - (9 * k) / 10};
  t[6] = {t[7].x + t[7].y / 10, t[4].y - (10 * k) / 9};
  // The lips sit on the midpoint of the mouth corners, m rows above and 2 * m below: 10 and 20 for
  // V = 600.
  t[9] = {(m8.x + m10.x) / 2, (m8.y + m10.y) / 2 - m};
  t[11] = {(m8.x + m10.x) / 2, (m8.y + m10.y) / 2 + 2 * m};
  // Clamping comes last, so the proportions are taken from unclamped corners.
  for (int i = 0; i < 12; ++i) t[i] = {std::clamp(t[i].x, 0, gw - 1), std::clamp(t[i].y, 0, gh - 1)};
  return s;
}

// Compares slots 0 to 11 after kpl_eyeRefine with the transcription on 200 faces.
TEST(KplEyeRefine, RefinementByTheSteps) {
  // Textured faces with two dark eyes of random size and tilt; the entry eye centres near them,
  // sometimes far off (so that the angle check falls back), near the border, or too close (D < 4).
  std::mt19937 rng(31);
  auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  CornersPool pool;
  int fellBack = 0, kept = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int W = int(U(60, 260)), H = W + W / 5;
    std::vector<uint8_t> px(size_t(W) * H);
    for (uint8_t &v : px) v = uint8_t(140 + rng() % 70);
    const double d = U(0.3, 0.45) * W, cy = U(0.3, 0.4) * H, tilt = U(-0.3, 0.3);
    const double cx0 = 0.5 * W - d / 2, cx7 = 0.5 * W + d / 2;
    for (double ex : {cx0, cx7}) {
      const double ey = cy + tilt * (ex - 0.5 * W), ax = U(0.15, 0.3) * d, ay = U(0.06, 0.14) * d;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const double u = (x - ex) / ax, v = (y - ey) / ay;
          if (u * u + v * v <= 1) px[size_t(y) * W + x] = uint8_t(rng() % 50);
        }
    }
    const KplImage G{kKplImageMarker, W, H, kKplDepth8U, 1, W, px.data()};
    KplKeyPoints s{};
    // Every fifth trial moves the entry centres by up to a third of the eye distance, otherwise by
    // less than 3 pixels.
    const int off = trial % 5 == 0 ? int(d / 3) : 3;
    s.slot[0] = {int(cx0) + int(U(-off, off)), int(cy + tilt * (cx0 - 0.5 * W)) + int(U(-off, off))};
    s.slot[7] = {int(cx7) + int(U(-off, off)), int(cy + tilt * (cx7 - 0.5 * W)) + int(U(-off, off))};
    // An offset of (2, 1) has length 2.23, which truncates to D = 2 and skips the eye windows.
    if (trial % 17 == 0) s.slot[7] = {s.slot[0].x + 2, s.slot[0].y + 1};  // D < 4
    if (trial % 13 == 0) s.slot[0].x = 1, s.slot[0].y = 2;               // at the border
    s.slot[8] = {int(0.35 * W), int(0.75 * H)}, s.slot[10] = {int(0.65 * W), int(0.75 * H) + int(U(-5, 5))};
    const KplKeyPoints want = RefineBySteps(pool.handle, s, G);
    KplKeyPoints got = s;
    kpl_eyeRefine(pool.handle, &got, &G);
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(got.slot[i].x, want.slot[i].x) << "trial " << trial << " slot " << i;
      ASSERT_EQ(got.slot[i].y, want.slot[i].y) << "trial " << trial << " slot " << i;
    }
    // Recognises the fall-back by its column, dx / 4 outside the entry centre. A fall-back corner
    // that was clamped at the border is counted as kept.
    const int q = (s.slot[7].x - s.slot[0].x + 2) / 4;
    (got.slot[0].x == s.slot[0].x - q ? fellBack : kept)++;
  }
  EXPECT_GT(fellBack, 5);
  EXPECT_GT(kept, 100);
  EXPECT_EQ(pool.InUse(), 0u);
}

// ---- Cheek candidates and the curve fit ----

std::vector<int> CheekCandidatesBySteps(const std::vector<int16_t> &M, int mwid, int W, int k, int left) {
  // Height of the cheek window; the map M has 21 rows, as its gradients lose two at the top and
  // two at the bottom.
  const int H = 25;
  // A slanted line template, 13 columns wide and five rows thick. For k = 0 it falls from upper
  // left to lower right, for k = 1 it is mirrored; column 6 covers rows 8 to 12.
  std::vector<std::vector<int>> mask(size_t(H - 4), std::vector<int>(13, 0));
  for (int j = 0; j < 13; ++j) {
    const int t = k == 0 ? (j * (H - 5)) / 12 : ((12 - j) * (H - 5)) / 12;
    for (int r = std::max(0, t - 2); r <= std::min(t + 2, H - 5); ++r) mask[size_t(r)][size_t(j)] = 1;
  }
  std::vector<int> out;
  // Below 17 columns the first template place, 6, lies beyond the last, W - 11.
  if (W < 17) return out;
  std::vector<int> G;
  int g = 0;
  // sc is the template's middle column, so it covers map columns sc - 6 to sc + 6, the last of
  // them at most W - 5, the map's right edge.
  for (int sc = 6; sc <= W - 11; ++sc) {
    // The sum is narrowed to 16 bits after each addition, and strong ridges exceed that range:
    // nine cells of 4000 already make 36000.
    int16_t sum = 0;
    for (int r = 0; r < H - 4; ++r)
      for (int j = 0; j < 13; ++j)
        if (mask[size_t(r)][size_t(j)]) sum = int16_t(sum + M[size_t(r) * mwid + sc - 6 + j]);
    G.push_back(sum);
    g = std::max(g, int(sum));
  }
  // A profile that peaks below 2 yields no candidates.
  if (g < 2) return out;
  auto at = [&](int sc) { return G[size_t(sc - 6)]; };
  // Side 0 is scanned from the right end to the left, so the candidates run from the inside of the
  // face outward.
  if (k == 0) {
    int sc = W - 11;
    while (sc >= 6 && out.size() < 10) {
      if (at(sc) > 0.6 * g) {
        while (sc - 1 >= 6 && at(sc - 1) >= at(sc)) --sc;
        // The climb also runs along equal values, so on a plateau the candidate is its far end in
        // scan direction.
        const int cand = sc;
        // The 2 turns a map column back into a window column, since the gradients dropped two
        // columns on the left.
        out.push_back(left + cand + 2);
        while (sc - 1 >= 6 && (at(sc) > 0.5 * g || cand - sc < 0.2 * (W - 16))) --sc;
      }
      --sc;  // the scan goes on past the place the walk stopped
    }
  } else {
    // The mirrored scan, with whole-number limits. They can differ from the other side: for W = 23
    // the walk away from a peak needs 2 columns there (0.2 * 7 = 1.4) but only 1 here (7 / 5).
    int sc = 6;
    while (sc <= W - 11 && out.size() < 10) {
      if (at(sc) > (3 * g) / 5) {
        while (sc + 1 <= W - 11 && at(sc + 1) >= at(sc)) ++sc;
        const int cand = sc;
        out.push_back(left + cand + 2);
        while (sc + 1 <= W - 11 && !(at(sc) <= g / 2 && sc - cand >= (W - 16) / 5)) ++sc;
      }
      ++sc;
    }
  }
  return out;
}

// Compares counts and columns of kpl_cheekCandidates with the transcription for both sides of 3000
// random maps.
TEST(KplChinCheek, CheekCandidatesAgainstTheirSteps) {
  std::mt19937 rng(17);
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int many = 0, some = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // Widths start at 5, so windows too narrow for the template are covered as well.
    const int W = U(5, 90), mwid = std::max(W - 4, 1);
    std::vector<int16_t> M(size_t(mwid) * 21, 0);
    // Slanted ridges of random strength over weak noise, so that the profile has several peaks.
    for (int16_t &v : M) v = int16_t(U(0, 3));
    // Ridges add up where they cross, and in every seventh trial they may be strong enough to
    // overflow the 16-bit sums.
    for (int ridges = U(0, 5); ridges > 0; --ridges) {
      const int c0 = U(0, mwid - 1), strength = U(5, trial % 7 == 0 ? 4000 : 200), slope = U(0, 1);
      for (int r = 0; r < 21; ++r) {
        // The slope of 12 columns in 20 rows is that of the template, so a matching ridge gives a
        // sharp peak in the profile.
        const int c = c0 + (slope ? r : -r) * 12 / 20;
        for (int d = -1; d <= 1; ++d)
          if (c + d >= 0 && c + d < mwid) M[size_t(r) * mwid + c + d] = int16_t(M[size_t(r) * mwid + c + d] + strength);
      }
    }
    for (int k = 0; k < 2; ++k) {
      const int left = U(0, 300);
      // Room for the ten candidates at which both scans stop.
      int32_t got[10];
      const int n = kpl_cheekCandidates(M.data(), mwid, W, k, left, got);
      const std::vector<int> want = CheekCandidatesBySteps(M, mwid, W, k, left);
      ASSERT_EQ(n, int(want.size())) << "trial " << trial << " side " << k << " W " << W;
      for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[size_t(i)]) << "trial " << trial << " side " << k << " #" << i;
      many += n >= 3;
      some += n >= 1;
    }
  }
  EXPECT_GT(many, 50);
  EXPECT_GT(some, 2000);
}

// The curve fit's choice by its steps: the fit rectangle, the small smoothed copy, the two
// power curves from the chin to each candidate and their edge sums.
int CurveFitBySteps(MMemMgrHandle pool, const std::vector<uint8_t> &buf, int bw, int bh, KplPoint chin, int rc,
                    const std::vector<int> &cands, bool right) {
  // The candidates run from the inside outward, so the last one sets how wide the rectangle must
  // be.
  const int outer = cands.back();
  // Spans from the chin to the outermost candidate and from the cheek row to the chin, with a
  // margin of 9 pixels that is cut at the buffer's border.
  KplRect r{right ? chin.x - 9 : outer - 9, rc - 9, right ? outer + 9 : chin.x + 9, chin.y + 9};
  r.left = std::clamp(r.left, 0, bw - 1), r.right = std::clamp(r.right, 0, bw - 1);
  r.top = std::clamp(r.top, 0, bh - 1), r.bottom = std::clamp(r.bottom, 0, bh - 1);
  int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  double f = 1;
  // Limits the work to 50 rows: h = 100 gives f = 0.5 and half the width. Lower rectangles keep
  // their size.
  if (h >= 51) f = 50.0 / h, w = int(w * f), h = 50;
  KplScratch *scratch = kpl_scratchCreate(8 << 20, pool);
  const int pitch = (3 * bw + 3) & ~3;
  const KplImage whole{kKplImageMarker, bw, bh, kKplDepth8U, 3, pitch, const_cast<uint8_t *>(buf.data())};
  KplImage *copy = kpl_copyRegion(&whole, r, scratch);
  KplImage *small = kpl_imageCreate(w, h, kKplDepth8U, 3, scratch);
  EXPECT_EQ(kpl_resize(pool, copy, small, 0), 0);
  kpl_smooth(pool, small, small, 1, 9, 9);
  auto p = [&](int x, int y, int ch) { return int(small->data[ptrdiff_t(y) * small->pitch + 3 * x + ch]); };
  // The chin in the small image; the curves start there.
  const int X0 = int((chin.x - r.left) * f), Y0 = int((chin.y - r.top) * f);
  // Rows from the chin to the cheek row, negative when the cheek lies above it.
  const int b = int((rc - r.top) * f + 0.5 - Y0);
  int best = -1;
  double bestScore = -2147483648.0;
  for (size_t i = 0; i < cands.size(); ++i) {
    // Inner candidates are preferred by 6, 4 and 2 percent; from the fourth on the score is 0.
    const double weight = i == 0 ? 1.06 : i == 1 ? 1.04 : i == 2 ? 1.02 : 0;
    const int a = int((cands[i] - r.left) * f + 0.5 - X0), m = std::abs(a);
    // With fewer than two columns a curve has no interior points, and m - 1 below would be 0.
    if (m < 2) continue;
    long long value = 0;
    for (int e = 2; e <= 3; ++e) {
      // Scales the power curve so that it passes through (a, b). For a = 10, b = -20 and e = 2, c
      // is -0.2 and the curve is at -5 halfway out.
      const double c = b / std::pow(double(a), e);
      std::vector<int> X(size_t(m) + 1), Y(size_t(m) + 1);
      for (int t = 0; t <= m; ++t) {
        // Columns ascend on both sides: from the chin outward on the right, from the candidate
        // back to the chin on the left.
        X[size_t(t)] = right ? t : a + t;
        Y[size_t(t)] = int(std::pow(double(X[size_t(t)]), e) * c);
      }
      double sum = 0;
      // Both end points are left out, because the normal needs a neighbour before and after.
      for (int t = 1; t <= m - 1; ++t) {
        const int x = X0 + X[size_t(t)], y = Y0 + Y[size_t(t)];
        // The central differences read one pixel to all four sides, so points on or beyond the
        // border add nothing.
        if (x < 1 || y < 1 || x > w - 2 || y > h - 2) continue;
        int gx = 0, gy = 0, g2 = 0;
        // Takes the gradient of the channel where it is strongest; on a tie the lower channel
        // stays.
        for (int ch = 0; ch < 3; ++ch) {
          const int cx = p(x + 1, y, ch) - p(x - 1, y, ch), cy = p(x, y + 1, ch) - p(x, y - 1, ch);
          if (cx * cx + cy * cy > g2) gx = cx, gy = cy, g2 = cx * cx + cy * cy;
        }
        if (g2 == 0) continue;
        // The chord between the two neighbours, turned by 90 degrees, is the curve's normal.
        const double nx = Y[size_t(t) - 1] - Y[size_t(t) + 1], ny = X[size_t(t) + 1] - X[size_t(t) - 1];
        const double nl = std::hypot(nx, ny);
        if (nl == 0) continue;
        const double v = std::fabs(gx * nx + gy * ny) / nl;
        // Only edges within about 18 degrees of the normal count, so texture crossing the curve
        // does not raise its sum.
        if (v / std::sqrt(double(g2)) > 0.95) sum += v;
      }
      value = std::max(value, (long long)sum);
    }
    // The better exponent's sum per interior point, so a long curve has no advantage from its
    // length.
    const double score = double(value) / (m - 1) * weight;
    // The strict comparison keeps the earlier, inner candidate on a tie.
    if (score > bestScore) bestScore = score, best = cands[i];
  }
  kpl_scratchRelease(&scratch);
  return best;
}

// Compares the column chosen by kpl_cheekCurveFit with the transcription on 150 synthetic jaws,
// right and left in turn.
TEST(KplChinCheek, CurveFitAgainstItsSteps) {
  // 24-bit lower faces: skin with a darker jaw region below a power curve from the chin out to a
  // random column, noise; candidates scattered on the cheek row around the true jaw end.
  std::mt19937 rng(23);
  auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  CornersPool pool;
  int chosenNotFirst = 0, chosen = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const int bw = int(U(80, 200)), bh = int(U(60, 160)), pitch = (3 * bw + 3) & ~3;
    std::vector<uint8_t> buf(size_t(pitch) * bh);
    const KplPoint chin{bw / 2 + int(U(-5, 5)), int(U(0.7, 0.9) * bh)};
    const int rc = int(U(0.2, 0.45) * bh);
    const bool right = trial % 2 == 0;
    const double jaw = right ? U(0.75, 0.95) * bw : U(0.05, 0.25) * bw, e = U(2, 3);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        // Inside the face when above the curve through the chin and (jaw, rc).
        const double u = (x - chin.x) / (jaw - chin.x);
        const double curveY = chin.y + (rc - chin.y) * std::pow(std::fabs(u), e);
        const bool face = std::fabs(u) <= 1 && y < curveY;
        uint8_t *q = &buf[size_t(y) * pitch + 3 * x];
        // One noise value for the three channels changes brightness but keeps the colour
        // differences, except where a channel is clamped.
        const int n = int(U(-12, 12));
        q[0] = uint8_t(std::clamp((face ? 190 : 80) + n, 0, 255));
        q[1] = uint8_t(std::clamp((face ? 150 : 70) + n, 0, 255));
        q[2] = uint8_t(std::clamp((face ? 130 : 90) + n, 0, 255));
      }
    std::vector<int> cands;
    const int count = int(U(2, 5));
    for (int i = 0; i < count; ++i) {
      // From the inside outward, as the scan lists them; the last is the outermost.
      const double frac = 0.55 + 0.12 * i + U(-0.04, 0.04);
      // The fractions grow by 0.12 and vary by at most 0.04, so neighbours stay at least 0.04
      // apart and the order from the inside outward holds.
      cands.push_back(int(chin.x + (jaw - chin.x) * frac));
    }
    int32_t rc4 = 0;
    const int got = kpl_cheekCurveFit(pool.handle, buf.data(), bw, bh, chin, rc, cands.data(), int(cands.size()), right, &rc4);
    EXPECT_EQ(rc4, 0);
    const int want = CurveFitBySteps(pool.handle, buf, bw, bh, chin, rc, cands, right);
    ASSERT_EQ(got, want) << "trial " << trial;
    chosen += got >= 0;
    // Counts fits that picked something other than the first candidate; without them the scores
    // would go untested.
    chosenNotFirst += got >= 0 && got != cands[0];
  }
  EXPECT_GT(chosen, 140);
  EXPECT_GT(chosenNotFirst, 20);
  EXPECT_EQ(pool.InUse(), 0u);
}

// The cheek slots of the pass by its steps on a colour buffer: the cheek windows, the smoothed
// crop, its gradients and radial map, the candidates, and the choice by format.
std::array<KplPoint, 2> CheeksBySteps(MMemMgrHandle pool, const uint8_t *buf, int bw, int bh, int bits, int format,
                                      const KplKeyPoints &in, KplPoint chin, int *fitDiffers) {
  // Midpoint rounded up: mid(3, 4) is 4.
  auto mid = [](int a, int b) { return (a + b + 1) >> 1; };
  const KplPoint *s = in.slot;
  const int e1x = mid(s[0].x, s[2].x), e1y = mid(s[0].y, s[2].y), e2x = mid(s[4].x, s[6].x), e2y = mid(s[4].y, s[6].y);
  const int d = int(std::sqrt(double(e2x - e1x) * (e2x - e1x) + double(e2y - e1y) * (e2y - e1y)));
  const int mx = mid(s[8].x, s[10].x), my = mid(s[8].y, s[10].y);
  // eL and eR are the middle columns of the two eyes, but ey is the sum of their two rows, not a
  // mean; the weights in the next step allow for that.
  const int eL = mid(s[0].x, s[3].x), eR = mid(s[4].x, s[7].x), ey = mid(s[0].y, s[3].y) + mid(s[4].y, s[7].y);
  // q lies at 0.6 of the mouth row plus 0.4 of the eye row, rc at 0.9 and 0.1. Mouth row 150 and
  // eye rows 50 give ey = 100, q = 110 and rc = 140.
  const int cx = (mx + ((eL + eR) >> 1) + 1) >> 1, q = (6 * my + 2 * ey + 5) / 10, rc = ((ey >> 1) + 9 * my + 5) / 10;
  // With d = 60 and the left mouth corner at column 80, the left window is columns 23 to 69; the
  // right one mirrors it.
  const int wins[2][2] = {{std::max(0, s[8].x - 6 - 17 * d / 20), s[8].x + 6 - 17 * d / 60},
                          {s[10].x - 6 + 17 * d / 60, std::min(bw - 1, s[10].x + 6 + 17 * d / 20)}};
  std::array<KplPoint, 2> out{};
  KplScratch *scratch = kpl_scratchCreate(4 << 20, pool);
  for (int k = 0; k < 2; ++k) {
    // The previous side's crop is no longer needed, so its memory is reused.
    kpl_scratchReset(scratch);
    const int left = wins[k][0], W = wins[k][1] - left + 1, H = 25;
    // The 25 rows are centred on rc, then shifted as a whole to stay inside the buffer.
    const int top = std::clamp(rc - 12, 0, bh - H);
    const KplRect r{left, top, wins[k][1], top + H - 1};
    uint8_t *block = kpl_cropColourToYCC(buf, bw, bh, bits, &r, scratch);
    kpl_smooth3(pool, block, block, W, H, scratch);
    const int pitch = (3 * W + 3) & ~3, mw = W - 4, mh = H - 4;
    std::vector<int16_t> L(size_t(W) * H), C(size_t(W) * H), g(size_t(mw) * mh * 4), M(size_t(mw) * mh);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t *p = block + ptrdiff_t(y) * pitch + 3 * x;
        // The second plane is the red difference minus the blue difference, which needs signed 16
        // bits.
        L[size_t(y) * W + x] = p[0], C[size_t(y) * W + x] = int16_t(p[1] - p[2]);
      }
    // g holds four maps of n values one after another: luma x, luma y, chroma x, chroma y.
    const size_t n = size_t(mw) * mh;
    kpl_gradientPairs(L.data(), g.data(), g.data() + n, W, H, 2);
    kpl_gradientPairs(C.data(), g.data() + 2 * n, g.data() + 3 * n, W, H, 2);
    // The reference point (cx, q) is moved into map coordinates by taking off the window's origin
    // and the two border pixels the gradients lose.
    kpl_radialEdgeMap(pool, g.data(), g.data() + n, g.data() + 2 * n, g.data() + 3 * n, M.data(), std::max(0, cx - 2 - left),
                      std::max(0, q - (top + 2)), mw, mh, scratch);
    // The column used without a candidate, two thirds of the map from the mouth side. W = 47 gives
    // left + 16 on side 0 and left + 30 on side 1.
    int x = k == 0 ? left + 2 + (W - 4) / 3 : left + 2 + 2 * (W - 4) / 3;
    int32_t cands[10];
    const int nc = kpl_cheekCandidates(M.data(), mw, W, k, left, cands);
    if (nc == 1) x = cands[0];
    if (nc >= 2) {
      // These formats, and buffers that are not 24 bits deep, take the candidate nearest to cx;
      // others go through the curve fit on the full buffer.
      if (format == 0x501 || format == 0x502 || format == 0x701 || bits != 24) {
        int best = cands[0];
        for (int i = 0; i < nc; ++i)
          if (std::abs(cx - cands[i]) < std::abs(cx - best)) best = cands[i];
        x = best;
      } else {
        int32_t rc4 = 0;
        const int best = kpl_cheekCurveFit(pool, buf, bw, bh, chin, rc, cands, nc, k == 1, &rc4);
        int nearest = cands[0];
        for (int i = 0; i < nc; ++i)
          if (std::abs(cx - cands[i]) < std::abs(cx - nearest)) nearest = cands[i];
        // Counts the cheeks where the choice of method matters, so the test can demand some of
        // them.
        if (best >= 0 && best != nearest) ++*fitDiffers;
        // A negative result means no candidate could be fitted, and x keeps its proportional
        // value.
        if (best >= 0) x = best;
      }
    }
    out[size_t(k)] = {x, rc};
  }
  kpl_scratchRelease(&scratch);
  return out;
}

// The chin row of the pass by its steps on a colour buffer: the band below the mouth, its luma
// and chroma gradients and radial map, and the 7-row profile of both.
int ChinRowBySteps(MMemMgrHandle pool, const uint8_t *buf, int bw, int bh, int bits, const KplKeyPoints &in) {
  auto mid = [](int a, int b) { return (a + b + 1) >> 1; };
  const KplPoint *s = in.slot;
  const int e1x = mid(s[0].x, s[2].x), e1y = mid(s[0].y, s[2].y), e2x = mid(s[4].x, s[6].x), e2y = mid(s[4].y, s[6].y);
  const int d = int(std::sqrt(double(e2x - e1x) * (e2x - e1x) + double(e2y - e1y) * (e2y - e1y)));
  const int mx = mid(s[8].x, s[10].x), my = mid(s[8].y, s[10].y), mw = s[10].x - s[8].x + 1;
  // The band runs from 0.45 to 0.85 eye distances below the mouth row. d = 60 and my = 150 give
  // rows 177 to 201, n = 25. A start below the buffer falls back to the mouth row.
  int y0 = int(0.45 * d + my + 0.5);
  if (y0 > bh - 1) y0 = my;
  const int y1 = std::min(bh - 1, int(0.85 * d + my + 0.5)), n = y1 - y0 + 1;
  KplScratch *scratch = kpl_scratchCreate(4 << 20, pool);
  const KplRect r{s[8].x, y0, s[10].x, y1};
  const uint8_t *block = kpl_cropColourToYCC(buf, bw, bh, bits, &r, scratch);
  // One pixel is lost on each side, as the gradients here use b = 1.
  const int pitch = (3 * mw + 3) & ~3, gw = mw - 2, gh = n - 2;
  std::vector<int16_t> L(size_t(mw) * n), C(size_t(mw) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < mw; ++x) {
      const uint8_t *p = block + ptrdiff_t(y) * pitch + 3 * x;
      L[size_t(y) * mw + x] = p[0], C[size_t(y) * mw + x] = int16_t(p[1] - p[2]);
    }
  const size_t maps = size_t(gw) * gh;
  std::vector<int16_t> lgx(maps), lgy(maps), cgx(maps), cgy(maps), M(maps);
  kpl_gradientPairs(L.data(), lgx.data(), lgy.data(), mw, n, 1);
  kpl_gradientPairs(C.data(), cgx.data(), cgy.data(), mw, n, 1);
  // The reference is the mouth centre. It normally lies above the band, so its row is clamped to
  // the top row of the map.
  kpl_radialEdgeMap(pool, lgx.data(), lgy.data(), cgx.data(), cgy.data(), M.data(), std::max(0, mx - s[8].x - 1),
                    std::max(0, my - y0 - 1), gw, gh, scratch);
  // The middle of the map serves as the answer when there are too few rows for a 7-row sum.
  int row = y0 + 1 + gh / 2;
  if (gh > 6) {
    // Up to 12 columns around the middle are summed. count = n - 8 is the number of places a 7-row
    // strip fits into gh = n - 2 rows: 17 for n = 25.
    const int h = gw / 2, c0 = std::max(0, h - 6), c1 = std::min(mw - 3, h + 6), count = n - 8;
    std::vector<int16_t> A(static_cast<size_t>(count)), B(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
      int16_t a = 0, b = 0;
      for (int rr = j; rr <= j + 6; ++rr)
        for (int c = c0; c < c1; ++c) {
          a = int16_t(a + M[size_t(rr) * gw + c]);
          // Map pixel (rr, c) belongs to plane pixel (rr + 1, c + 1), hence the added ones.
          b = int16_t(b + C[size_t(rr + 1) * mw + c + 1]);
        }
      A[size_t(j)] = a, B[size_t(j)] = b;
    }
    for (std::vector<int16_t> *v : {&A, &B}) {
      const int lo = *std::min_element(v->begin(), v->end()), hi = *std::max_element(v->begin(), v->end());
      // Scales both profiles to 0..1000 so that their weights compare. The extra 1 keeps the
      // divisor above zero for a flat profile; lo = 0 and hi = 99 make the peak 990.
      for (int16_t &x : *v) x = int16_t((x - lo) * 1000 / (hi + 1 - lo));
    }
    int best = INT32_MIN, at = 0;
    for (int j = 0; j < count; ++j) {
      // Prefers rows with a strong radial edge and a low chroma difference; the first of equal
      // scores stays.
      const int score = int(0.3 * A[size_t(j)] - 0.7 * B[size_t(j)]);
      if (score > best) best = score, at = j;
    }
    // 1 for the gradient border and 3 to the middle of the 7-row strip: y0 = 177 and at = 5 give
    // row 186.
    row = y0 + 1 + at + 3;
  }
  kpl_scratchRelease(&scratch);
  return row;
}

// Runs kpl_chinCheekPass on 60 synthetic faces and compares slots 12, 13 and 14 with the
// transcriptions.
TEST(KplChinCheek, CheeksByTheSteps) {
  // 24-bit lower faces: skin within a jaw ellipse, darker background, noise and stray edges in
  // the cheeks; the pass's cheek slots against its steps (the curve fit chooses among two or more
  // candidates).
  std::mt19937 rng(29);
  auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  CornersPool pool;
  int fits = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int bw = int(U(140, 220)), bh = int(U(150, 200)), pitch = (3 * bw + 3) & ~3;
    std::vector<uint8_t> buf(size_t(pitch) * bh);
    const double fcx = bw / 2.0 + U(-6, 6), fcy = bh * 0.35, rx = U(0.3, 0.42) * bw, ry = U(0.5, 0.62) * bh;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const double u = (x - fcx) / rx, v = (y - fcy) / ry;
        const bool face = u * u + v * v <= 1;
        const int n = int(U(-15, 15));
        uint8_t *p = &buf[size_t(y) * pitch + 3 * x];
        p[0] = uint8_t(std::clamp((face ? 120 : 60) + n, 0, 255));   // blue
        p[1] = uint8_t(std::clamp((face ? 150 : 70) + n, 0, 255));   // green
        p[2] = uint8_t(std::clamp((face ? 200 : 80) + n, 0, 255));   // red
      }
    KplKeyPoints s{};
    const int ex0 = int(fcx - 0.45 * rx), ex7 = int(fcx + 0.45 * rx), eyY = int(fcy - 0.45 * ry);
    const int m8x = int(fcx - 0.3 * rx), m10x = int(fcx + 0.3 * rx), mY = int(fcy + 0.35 * ry);
    // Dark edges slanted like the cheek line in both cheek windows (two to four a side), so that
    // the line profile has several candidates.
    const int d = ex7 - ex0, rcRow = ((2 * eyY >> 1) + 9 * mY + 5) / 10;
    for (int side = 0; side < 2; ++side) {
      const int lo = side == 0 ? std::max(0, m8x - 6 - 17 * d / 20) : m10x - 6 + 17 * d / 60;
      const int hi = side == 0 ? m8x + 6 - 17 * d / 60 : std::min(bw - 1, m10x + 6 + 17 * d / 20);
      for (int k = int(U(2, 5)); k > 0; --k) {
        const int x0 = int(U(lo + 6, std::max(lo + 7, hi - 6))), shade = int(U(20, 90));
        // The strokes lean like the cheek template, 12 columns in 20 rows and mirrored between the
        // sides, so they show up as peaks of its profile.
        for (int r = -12; r <= 12; ++r) {
          const int y = rcRow + r, x = x0 + (side == 0 ? r : -r) * 12 / 20;
          for (int t = 0; t < 3; ++t)
            if (x + t >= 0 && x + t < bw && y >= 0 && y < bh) std::memset(&buf[size_t(y) * pitch + 3 * (x + t)], shade, 3);
        }
      }
    }
    s.slot[0] = {ex0 - 8, eyY}, s.slot[2] = {ex0 + 4, eyY - 6}, s.slot[3] = {ex0 + 8, eyY};
    s.slot[4] = {ex7 - 8, eyY}, s.slot[6] = {ex7 + 4, eyY - 6}, s.slot[7] = {ex7 + 8, eyY};
    s.slot[8] = {m8x, mY}, s.slot[10] = {m10x, mY};
    {
      // Not one of the formats that take the nearest candidate, so with 24 bits two or more
      // candidates go to the curve fit.
      const int format = 0x201;
      KplKeyPoints got = s;
      const int rc = kpl_chinCheekPass(pool.handle, buf.data(), bw, bh, 24, format, KplRect{0, 0, bw - 1, bh - 1}, &got,
                                       nullptr, nullptr, 85);
      ASSERT_EQ(rc, 0) << trial;
      // The transcription starts from the original slots but takes the chin the pass found, since
      // the curves start there; that chin is checked on its own just below.
      const std::array<KplPoint, 2> want =
          CheeksBySteps(pool.handle, buf.data(), bw, bh, 24, format, s, got.slot[14], &fits);
      EXPECT_EQ(got.slot[14].x, (s.slot[8].x + s.slot[10].x + 1) >> 1) << "trial " << trial;
      EXPECT_EQ(got.slot[14].y, ChinRowBySteps(pool.handle, buf.data(), bw, bh, 24, s)) << "trial " << trial;
      EXPECT_EQ(got.slot[12].x, want[0].x) << "trial " << trial << " format " << format;
      EXPECT_EQ(got.slot[13].x, want[1].x) << "trial " << trial << " format " << format;
      EXPECT_EQ(got.slot[12].y, want[0].y) << "trial " << trial;
      EXPECT_EQ(got.slot[13].y, want[1].y) << "trial " << trial;
    }
  }
  EXPECT_GT(fits, 5);  // cheeks where the curve fit and the nearest candidate differ
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
