// The locator's corner steps against slow transcriptions written here: the mouth corner walk
// along the band map, and an eye's two corner points from its stretched small image (candidate
// pixels, seed, flood, extent and the corner-strength centroids at the blob's ends).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kpl_locate.h"

namespace {

struct Pool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit Pool(size_t bytes = 16u << 20) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  ~Pool() { MMemMgrDestroy(handle); }
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
};

// ---- Mouth corner walk ----

struct Map {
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
  for (int i = 0; i < w / 3 && !seeded; ++i) {
    std::vector<int> cols;
    if (gx + i < w) cols.push_back(gx + i);
    if (gx - i > 0) cols.push_back(gx - i);
    for (int c : cols) {
      if (seeded) break;
      for (int j = 0; j < h / 2 && !seeded; ++j) {
        if (gy + j < h && B.Set(c, gy + j)) seeded = true, sx = c, sy = gy + j;
        else if (gy - j >= 0 && B.Set(c, gy - j)) seeded = true, sx = c, sy = gy - j;
      }
    }
  }
  if (!seeded) return {gx, gy};
  int t = sy, b = sy;
  while (t - 1 >= 0 && B.Set(sx, t - 1)) --t;
  while (b + 1 < h && B.Set(sx, b + 1)) ++b;
  const int dir = left ? -1 : 1, edge = left ? 0 : w - 1;
  int col = sx;
  for (;;) {
    // Walk.
    for (;;) {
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
    const bool grew = nt != t || nb != b;
    t = nt, b = nb;
    if (!grew || col == edge) break;
  }
  int sum = 0, n = 0;
  for (int r = t; r <= b; ++r)
    if (B.Set(col, r)) sum += r, ++n;
  return {col, n ? sum / n : (t + b) / 2};
}

TEST(KplMouthNose, CornerWalkAgainstItsSteps) {
  std::mt19937 rng(5);
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int walked = 0, grown = 0, unseeded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Map B{U(6, 60), U(6, 24), {}};
    B.px.assign(size_t(B.w) * B.h, 0);
    // Strokes: horizontal runs, a few steps up or down, and single specks.
    const int strokes = U(0, 6);
    for (int k = 0; k < strokes; ++k) {
      int x = U(0, B.w - 1), y = U(0, B.h - 1);
      const int len = U(1, B.w), thick = U(1, 3), dir = U(0, 1) ? 1 : -1;
      for (int i = 0; i < len && x >= 0 && x < B.w; ++i, x += dir) {
        for (int d = 0; d < thick && y + d < B.h; ++d) B.px[size_t(y + d) * B.w + x] = 255;
        if (U(0, 5) == 0) y = std::clamp(y + (U(0, 1) ? 1 : -1) * U(1, 3), 0, B.h - 1);
      }
    }
    for (int k = U(0, 4); k > 0; --k) B.px[size_t(U(0, B.h - 1)) * B.w + U(0, B.w - 1)] = 255;
    const KplImage img{kKplImageMarker, B.w, B.h, kKplDepth8U, 1, B.w, B.px.data()};
    for (bool left : {true, false}) {
      // Guesses as the pass clamps them: the left one in the first third, the right one in the last.
      const int gx = left ? U(0, B.w / 3) : U((2 * B.w) / 3, B.w - 1), gy = U(1, B.h - 1);
      const KplPoint want = CornerBySteps(B, gx, gy, left), got = kpl_followCorner(&img, gx, gy, left);
      ASSERT_EQ(got.x, want.x) << "trial " << trial << " left " << left << " guess " << gx << "," << gy;
      ASSERT_EQ(got.y, want.y) << "trial " << trial << " left " << left << " guess " << gx << "," << gy;
      if (want.x == gx && want.y == gy) ++unseeded;
      else if (std::abs(want.x - gx) > 2) ++walked;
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
  for (int x = 3; x <= 12; ++x) B.px[size_t(5) * 20 + x] = 255;
  for (int x = 12; x <= 16; ++x) B.px[size_t(6) * 20 + x] = 255, B.px[size_t(7) * 20 + x] = 255;
  const KplImage img{kKplImageMarker, 20, 12, kKplDepth8U, 1, 20, B.px.data()};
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
  int64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += hist[size_t(v)];
    if (cum >= n) return v;
  }
  return 255;
}

struct Corners {
  KplPoint first, second;
};

Corners EyeCornersBySteps(MMemMgrHandle pool, const std::vector<uint8_t> &S, int w, int h, bool leftEye) {
  KplScratch none{nullptr, pool, 0, 0};
  KplImage src{kKplImageMarker, w, h, kKplDepth8U, 1, w, const_cast<uint8_t *>(S.data())};
  KplImage *F = kpl_imageCreate(w, h, kKplDepth32F, 1, &none);
  kpl_cornerMinEigen(pool, &src, F, 3, 3);
  kpl_smooth(pool, F, F, 2, 3, 3);
  auto f = [&](int x, int y) { return double(reinterpret_cast<const float *>(F->data + ptrdiff_t(y) * F->pitch)[x]); };
  double mn = 1e300, mx = -1e300;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mn = std::min(mn, f(x, y)), mx = std::max(mx, f(x, y));
  const double r = mx - mn == 0 ? 1.0 : mx - mn;
  std::vector<int> C(size_t(w) * h), h2(256, 0), h3(256, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      C[size_t(y) * w + x] = std::clamp(int((f(x, y) - mn) * 255.0 / r), 0, 255);
      ++h3[size_t(C[size_t(y) * w + x])];
      ++h2[S[size_t(y) * w + x]];
    }
  const int t1 = FirstReaching(h3, int64_t(w * h * 0.5)), t2 = FirstReaching(h2, int64_t(w * h * 0.3));
  // 0: candidate, 255: not, 1: reached by the flood.
  std::vector<int> B(size_t(w) * h);
  for (size_t i = 0; i < B.size(); ++i) B[i] = C[i] > t1 ? 0 : S[i] > t2 ? 255 : 0;
  auto at = [&](int x, int y) -> int & { return B[size_t(y) * w + x]; };
  const int cx = (w - 1) / 2, cy = (h - 1) / 2;
  int sx = cx, sy = cy;
  if (at(cx, cy) != 0) {
    bool found = false;
    for (int rr = 1; rr <= std::max(w, h) && !found; ++rr)
      for (int y = cy - rr; y <= cy + rr && !found; ++y)
        for (int x = cx - rr; x <= cx + rr && !found; ++x)
          if (x >= 0 && y >= 0 && x < w && y < h && at(x, y) == 0) sx = x, sy = y, found = true;
  }
  at(sx, sy) = 1;
  std::vector<uint8_t> handled(B.size(), 0);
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
  auto holds = [&](int x) {
    for (int y = 0; y < h; ++y)
      if (at(x, y) == 1) return true;
    return false;
  };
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
  const int outer = 5, inner = 3;
  const int ha = leftEye ? outer : inner, hb = leftEye ? inner : outer;
  const KplRect ra{std::max(xa - ha, 0), 0, std::min(xa + ha, w - 1), h - 1};
  const KplRect rb{std::max(xb - hb, 0), 0, std::min(xb + hb, w - 1), h - 1};
  const KplPoint pa = kpl_weightedCentroid(F, ra), pb = kpl_weightedCentroid(F, rb);
  kpl_imageRelease(&F, pool);
  return {{ra.left + pa.x, pa.y}, {rb.left + pb.x, pb.y}};
}

TEST(KplEyeRefine, EyeCornersAgainstTheirSteps) {
  std::mt19937 rng(9);
  auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Pool pool;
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
      spread += second.x - first.x > 8;
    }
  }
  EXPECT_GT(spread, 300);  // mostly blobs with two distinct ends
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
