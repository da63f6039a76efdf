// The mask kit against slow transcriptions of its steps: reduction, seed grids, seed colour and
// order, both growth variants, the per-face build, region extraction, hole filling and smoothing.
#include "qsm_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

// The channels are not masked, so each argument must lie in 0 to 255; anything else would spill
// into the neighbouring channel.
uint32_t Pack(int y, int u, int v) { return uint32_t(y) << 16 | uint32_t(u) << 8 | uint32_t(v); }
int Y(uint32_t c) { return int(c >> 16 & 255); }
int U(uint32_t c) { return int(c >> 8 & 255); }
int V(uint32_t c) { return int(c & 255); }

// Signed ints are needed because channel differences can be negative. Dividing by 32 equals the
// kit's shift by 5, as a square is never negative: dY = 31 gives 961 / 32 = 30.
int Dist(uint32_t a, uint32_t b) {
  const int dy = Y(a) - Y(b), du = U(a) - U(b), dv = V(a) - V(b);
  return (dy * dy) / 32 + 4 * dv * dv + 2 * du * du;
}
bool Skin(uint32_t c) { return U(c) >= 75 && U(c) <= 140 && V(c) >= 128 && V(c) <= 189 && Y(c) >= 32 && U(c) <= V(c); }

// A three-channel image (format 0x13) with a padded pitch.
struct Yuv3 {
  // Five spare bytes end each row, so a routine that steps by 3 * w instead of the pitch reads
  // wrong pixels from row 1 on.
  int32_t w, h, pitch;
  std::vector<uint8_t> px;
  Yuv3(int32_t w_, int32_t h_) : w(w_), h(h_), pitch(3 * w_ + 5), px(size_t(pitch) * h_, 0) {}
  uint32_t at(int x, int y) const {
    const uint8_t *p = &px[size_t(y) * pitch + 3 * x];
    return Pack(p[0], p[1], p[2]);
  }
  void set(int x, int y, uint32_t c) {
    uint8_t *p = &px[size_t(y) * pitch + 3 * x];
    p[0] = uint8_t(Y(c)), p[1] = uint8_t(U(c)), p[2] = uint8_t(V(c));
  }
  // The kit image borrows px: it is valid only while this object lives and px keeps its buffer.
  VS31Img Image() {
    VS31Img img{};
    img.width = w, img.height = h, img.format = VS31_FMT_YUV, img.pitch = pitch, img.data = px.data();
    return img;
  }
};

TEST(QsmColour, DistanceAndSkinTest) {
  // The middle pairs isolate one channel each: dY 31 gives 30, dU 3 gives 2 x 9 = 18, dV 5 gives 4
  // x 25 = 100. The last pair is the largest possible distance.
  struct {
    uint32_t a, b;
    uint32_t d;
  } dist[] = {{Pack(100, 100, 150), Pack(100, 100, 150), 0}, {Pack(131, 0, 0), Pack(100, 0, 0), 30},
              {Pack(0, 3, 0), Pack(0, 0, 0), 18},           {Pack(0, 0, 0), Pack(0, 0, 5), 100},
              {Pack(255, 255, 255), Pack(0, 0, 0), 2032 + 4 * 65025 + 2 * 65025}};
  for (const auto &c : dist) EXPECT_EQ(qsmColorDistance(c.a, c.b), c.d);
  // Each limit is tried at its last accepted value and one step outside it, such as Y 32 and 31.
  // The last two entries differ only in U, 130 and 129 against V 129, and show that U equal to V
  // still passes.
  struct {
    uint32_t c;
    bool skin;
  } skin[] = {{Pack(32, 75, 128), true},   {Pack(31, 75, 128), false},  {Pack(200, 74, 150), false},
              {Pack(200, 140, 189), true}, {Pack(200, 141, 189), false}, {Pack(200, 100, 127), false},
              {Pack(200, 100, 190), false}, {Pack(200, 130, 129), false}, {Pack(200, 129, 129), true}};
  for (const auto &c : skin) EXPECT_EQ(qsmIsSkin(c.c), c.skin) << std::hex << c.c;
}

TEST(QsmReduce, LayoutsAgainstTheSampling) {
  std::mt19937 rng(7);
  const int W = 14, H = 9;
  std::vector<uint8_t> yuyv(size_t(2 * W) * H);
  for (auto &b : yuyv) b = uint8_t(rng());
  VS31Img src{};
  src.width = W, src.height = H, src.format = VS31_FMT_YUYV, src.pitch = 2 * W, src.data = yuyv.data();
  // A YUYV pair is four bytes, Y0 U Y1 V, so two neighbouring pixels share U and V. Pixel 3 has
  // its Y at byte 6 and takes U and V from bytes 5 and 7.
  auto y_at = [&](int x, int y) { return yuyv[size_t(y) * 2 * W + 2 * x]; };
  auto u_at = [&](int x, int y) { return yuyv[size_t(y) * 2 * W + 4 * (x / 2) + 1]; };
  auto v_at = [&](int x, int y) { return yuyv[size_t(y) * 2 * W + 4 * (x / 2) + 3]; };
  // Target sizes are rounded down: factor 3 gives 4 x 3, with the last sample from source pixel
  // (9, 6). Factors 1 and 3 also land on odd source columns, which use the chroma they share with
  // the column before.
  for (int f : {1, 2, 3}) {
    SCOPED_TRACE(f);
    const int tw = W / f, th = H / f;
    Yuv3 dst(tw, th);
    VS31Img d = dst.Image();
    qsmReduceImage(&src, &d, f, f);
    for (int i = 0; i < th; ++i)
      for (int j = 0; j < tw; ++j)
        ASSERT_EQ(dst.at(j, i), Pack(y_at(j * f, i * f), u_at(j * f, i * f), v_at(j * f, i * f))) << j << "," << i;
  }
  // An odd target width at factor 1 takes its last column from the next pair's Y0.
  {
    // With 13 target columns the last one, 12, is the first pixel of source pair 6: Y from byte
    // 24, U from byte 25 and V from byte 27 of the row.
    Yuv3 odd(W - 1, H);
    VS31Img d = odd.Image();
    qsmReduceImage(&src, &d, 1, 1);
    for (int i = 0; i < H; ++i) EXPECT_EQ(odd.at(W - 2, i), Pack(y_at(W - 2, i), u_at(W - 2, i), v_at(W - 2, i)));
  }
  // YUYV into YUYV: each pair the truncated mean of a 2 fx by fy block.
  const int fx = 2, fy = 3, tw = W / fx, th = H / fy;
  std::vector<uint8_t> out(size_t(2 * tw) * th + 1, 0);
  VS31Img d{};
  d.width = tw, d.height = th, d.format = VS31_FMT_YUYV, d.pitch = 2 * tw, d.data = out.data();
  qsmReduceImage(&src, &d, fx, fy);
  for (int i = 0; i < th; ++i)
    for (int p = 0; p < tw / 2; ++p) {
      // Pair p covers source columns 4p to 4p + 3 over three rows. Y0 averages the left two
      // columns and Y1 the right two, 6 values each. Chroma is added on even columns only, so that
      // a shared sample is not counted twice; that also makes 6 values, hence the common divisor
      // fx * fy.
      int y0 = 0, y1 = 0, u = 0, v = 0;
      for (int r = i * fy; r < i * fy + fy; ++r)
        for (int c = 2 * fx * p; c < 2 * fx * p + 2 * fx; ++c) {
          (c < 2 * fx * p + fx ? y0 : y1) += y_at(c, r);
          if (c % 2 == 0) u += u_at(c, r), v += v_at(c, r);
        }
      const uint8_t *q = &out[size_t(i) * 2 * tw + 4 * p];
      EXPECT_EQ(q[0], y0 / (fx * fy));
      EXPECT_EQ(q[1], u / (fx * fy));
      EXPECT_EQ(q[2], y1 / (fx * fy));
      EXPECT_EQ(q[3], v / (fx * fy));
    }
  // Planar 4:2:2 and semi-planar 4:2:0 with V first.
  std::vector<uint8_t> yp(size_t(W) * H), up(size_t(W / 2) * H), vp(size_t(W / 2) * H), vu(size_t(W) * (H / 2));
  for (auto *v : {&yp, &up, &vp, &vu})
    for (auto &b : *v) b = uint8_t(rng());
  VS31Img p422{};
  p422.width = W, p422.height = H, p422.format = VS31_FMT_YUV422PLANAR;
  p422.planes[0] = yp.data(), p422.planes[1] = up.data(), p422.planes[2] = vp.data();
  p422.pitches[0] = W, p422.pitches[1] = p422.pitches[2] = W / 2;
  VS31Img p420{};
  p420.width = W, p420.height = H, p420.format = VS31_FMT_YUV420VU;
  // The interleaved plane has 4 rows for a height of 9. That is enough here, because factor 2
  // samples luma rows 0, 2, 4 and 6, which use chroma rows 0 to 3.
  p420.planes[0] = yp.data(), p420.planes[1] = vu.data(), p420.pitches[0] = W, p420.pitches[1] = W;
  const int f = 2;
  Yuv3 a(W / f, H / f), b(W / f, H / f);
  VS31Img da = a.Image(), db = b.Image();
  qsmReduceImage(&p422, &da, f, f);
  qsmReduceImage(&p420, &db, f, f);
  for (int i = 0; i < H / f; ++i)
    for (int j = 0; j < W / f; ++j) {
      const int x = j * f, y = i * f;
      // For source pixel (6, 2) the 4:2:2 planes are read at row 2, column 3, and the interleaved
      // plane at row 1, with V at byte 6 and U at byte 7.
      EXPECT_EQ(a.at(j, i), Pack(yp[y * W + x], up[y * (W / 2) + x / 2], vp[y * (W / 2) + x / 2]));
      EXPECT_EQ(b.at(j, i), Pack(yp[y * W + x], vu[(y / 2) * W + 2 * (x / 2) + 1], vu[(y / 2) * W + 2 * (x / 2)]));
    }
}

// The seed grid, transcribed.
std::vector<std::pair<int, int>> SlowSeeds(const Yuv3 &img, VS31Rect r, int m, bool avg, int *result) {
  std::vector<std::pair<int, int>> out;
  *result = 0;
  // Steps are rounded up so that at most 16 points fit on an axis. For {10, 5, 80, 60} with m = 1,
  // sx is 85 / 16 = 5, sy is 70 / 16 = 4 and d is 5. Columns then run from 15 to below 75 around
  // cx 45 with rx 30, and rows start at 9, with ye 55, cy 32 and ry 23.
  const int sx = (r.right - r.left + 15) / 16, sy = (r.bottom - r.top + 15) / 16, d = sx * m;
  const int xe = r.right - d, cx = (r.left + r.right) / 2;
  // A rectangle too small to hold an ellipse is no error: the result stays 0 with an empty list,
  // which lets a build pass over a tiny face. -1001 is kept for a usable ellipse without skin.
  if (xe - cx <= 0) return out;
  const int ye = r.bottom - d, ys = r.top + m * sy, cy = (ys + ye) / 2, ry = ye - cy, rx = xe - cx;
  if (ry < 1 || r.right - r.left + 15 < 16 || r.bottom - r.top + 15 < 16) return out;
  // The averaged grid may use row ye itself, cut at the last image row, while the plain grid ends
  // one row earlier.
  const int bound = avg ? std::min(ye, img.h - 1) : ye - 1;  // last row allowed
  if (ys > bound) {
    *result = -1001;
    return out;
  }
  // The ellipse test in fixed point, with 2^30 standing for 1. Truncating the factors keeps points
  // on the axis ends inside: rx = 30 gives kx 1193046, and 900 x kx = 1073741400 is just below
  // 2^30. A corner point sums to nearly 2^31, so the terms are 64-bit.
  const long long kx = (1LL << 30) / (1LL * rx * rx), ky = (1LL << 30) / (1LL * ry * ry);
  for (int y = ys; y <= bound; y += sy)
    for (int x = r.left + d; x < xe; x += sx) {
      if (1LL * (x - cx) * (x - cx) * kx + 1LL * (y - cy) * (y - cy) * ky > (1LL << 30)) continue;
      uint32_t c;
      if (avg) {
        // The window spans x - 2 to x + 1 and y - 2 to y + 1, so a point with x + 2 equal to the
        // width still fits and only a larger one is skipped.
        if (y - 2 < 0 || y + 2 > img.h || x - 2 < 0 || x + 2 > img.w) continue;
        int s[3] = {0, 0, 0};
        for (int j = -2; j < 2; ++j)
          for (int i = -2; i < 2; ++i) {
            const uint32_t p = img.at(x + i, y + j);
            s[0] += Y(p), s[1] += U(p), s[2] += V(p);
          }
        c = Pack((s[0] + 8) / 16, (s[1] + 8) / 16, (s[2] + 8) / 16);
      } else {
        c = img.at(x, y);
      }
      // Points are kept row by row, left to right; the test compares them by index and depends on
      // that order.
      if (Skin(c)) out.push_back({x, y});
    }
  *result = out.empty() ? -1001 : 0;
  return out;
}

Yuv3 Speckled(int w, int h, unsigned seed) {
  // About two pixels in three get Y 60 to 239, U 80 to 129 and V 140 to 179, all of which pass the
  // skin test. The others are random in each channel.
  std::mt19937 rng(seed);
  Yuv3 img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.set(x, y, rng() % 3 ? Pack(60 + rng() % 180, 80 + rng() % 50, 140 + rng() % 40) : Pack(rng() % 256, rng() % 256, rng() % 256));
  return img;
}

TEST(QsmSeeds, GridsMatchTheTranscription) {
  Yuv3 img = Speckled(90, 70, 3);
  VS31Img im = img.Image();
  std::vector<int16_t> pos(2 * kQsmSeedCapacity);
  std::vector<uint32_t> col(kQsmSeedCapacity);
  // Among these are rectangles flush with the image edges, where averaging must skip points, one
  // of zero width and one of a single pixel. The single pixel still forms a grid with margin 0,
  // but with margin 1 its rx is 0 and it counts as degenerate.
  const VS31Rect rects[] = {{0, 0, 90, 70},   {10, 5, 80, 60},  {3, 4, 20, 19}, {0, 0, 16, 16}, {0, 0, 15, 40},
                            {40, 40, 41, 41}, {2, 50, 88, 70}, {70, 0, 90, 12}, {5, 5, 5, 30}, {0, 60, 90, 70}};
  for (const VS31Rect &r : rects)
    for (int m : {0, 1, 2})
      for (bool avg : {false, true}) {
        SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom << " m" << m << " avg" << avg);
        VS31Seeds s{pos.data(), col.data(), 0};
        int expected_rc;
        const auto expected = SlowSeeds(img, r, m, avg, &expected_rc);
        const int32_t rc = avg ? qsmGenerateSeedsAvg(&im, r, &s, m) : qsmGenerateSeeds(&im, r, &s, m);
        EXPECT_EQ(rc, expected_rc);
        ASSERT_EQ(s.count, int32_t(expected.size()));
        for (int i = 0; i < s.count; ++i) {
          EXPECT_EQ(pos[2 * i], expected[i].first);
          EXPECT_EQ(pos[2 * i + 1], expected[i].second);
          // SlowSeeds returns positions only. A plain seed's colour can be looked up in the image;
          // for the averaged grid, the positions show which means passed the skin test.
          if (!avg) EXPECT_EQ(col[i], img.at(expected[i].first, expected[i].second));
        }
      }
  // Nothing skin-coloured: -1001 with no seeds.
  Yuv3 blue(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) blue.set(x, y, Pack(120, 200, 100));
  VS31Img bi = blue.Image();
  // The count starts at a stale 7, so the 0 expected below has to be written by the call.
  VS31Seeds s{pos.data(), col.data(), 7};
  EXPECT_EQ(qsmGenerateSeeds(&bi, VS31Rect{0, 0, 40, 40}, &s, 2), QSM_NO_SEED);
  EXPECT_EQ(s.count, 0);
}

TEST(QsmSeeds, MeanColourAndOrder) {
  // The seed with Y 230 is left out, giving 203 / 2 = 101, 185 / 2 = 92 and 310 / 2 = 155. In the
  // second list both seeds are at 220 or above, so both count: 451 / 2 = 225, 181 / 2 = 90, 301 /
  // 2 = 150.
  const uint32_t some_bright[] = {Pack(100, 90, 150), Pack(230, 0, 0), Pack(103, 95, 160)};
  EXPECT_EQ(qsmMeanSeedColor(some_bright, 3), Pack(101, 92, 155));
  const uint32_t all_bright[] = {Pack(220, 90, 150), Pack(231, 91, 151)};
  EXPECT_EQ(qsmMeanSeedColor(all_bright, 2), Pack(225, 90, 150));

  std::mt19937 rng(11);
  Pool pool;
  for (int round = 0; round < 20; ++round) {
    const int n = 1 + int(rng() % 60);
    std::vector<int16_t> pos(2 * kQsmSeedCapacity);
    std::vector<uint32_t> col(kQsmSeedCapacity);
    struct Seed {
      int x, y;
      uint32_t c;
      long long key;
    };
    std::vector<Seed> ref;
    const uint32_t mean = Pack(120, 100, 150);
    const int cx = 30, cy = 20;
    for (int i = 0; i < n; ++i) {
      // Few distinct values, so equal keys are common.
      const int x = int(rng() % 8) * 4, y = int(rng() % 6) * 4;
      // Y is at most 2 from the mean, and 4 / 32 is 0, so seeds at one place can tie on the key
      // with different colours. A different order among ties then shows up in col.
      const uint32_t c = Pack(120 + int(rng() % 3), 100, 150 + int(rng() % 2));
      pos[2 * i] = int16_t(x), pos[2 * i + 1] = int16_t(y), col[i] = c;
      ref.push_back({x, y, c, Dist(c, mean) + (cx - x) * (cx - x) + (cy - y) * (cy - y)});
    }
    // A selection sort that takes the first of equal keys and swaps it into place. It is not
    // stable: A 2, B 2, C 1 becomes C, B, A. The kit's output is compared element by element, so
    // replacing this with another sort could break the test on ties.
    for (int i = 0; i < n; ++i) {
      int best = i;
      for (int j = i + 1; j < n; ++j)
        if (ref[j].key < ref[best].key) best = j;
      std::swap(ref[i], ref[best]);
    }
    VS31Seeds s{pos.data(), col.data(), n};
    ASSERT_EQ(qsmSortSeeds(pool.handle, &s, mean, uint32_t(cx) | uint32_t(cy) << 16), 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(pos[2 * i], ref[i].x);
      EXPECT_EQ(pos[2 * i + 1], ref[i].y);
      EXPECT_EQ(col[i], ref[i].c);
    }
  }
}

// Both growth variants, transcribed with breadth-first floods (each pixel's outcome depends only
// on its own values, so the visiting order does not matter while the stack has room).
std::vector<uint8_t> SlowGrow(const Yuv3 &img, std::vector<uint8_t> out, const std::vector<std::pair<int, int>> &seeds,
                              const std::vector<uint32_t> &colours, int area, int cx, int cy, uint32_t mean, int variant) {
  // out arrives by value as the mask before this growth, and its earlier values take part in the
  // decisions below.
  const int w = img.w, h = img.h;
  auto idx = [&](int x, int y) { return size_t(y) * w + x; };
  const int dxs[4] = {0, -1, 1, 0}, dys[4] = {1, 0, 0, -1};
  if (variant == 0) {
    std::vector<uint8_t> vis(size_t(w) * h, 0);
    int prev = 2;
    for (size_t k = 0; k < seeds.size(); ++k) {
      // Marks are wiped only if the previous seed visited two pixels or more. After a seed that
      // got no further than its own pixel the mark stays, and the next flood cannot enter that
      // pixel.
      if (prev >= 2) std::fill(vis.begin(), vis.end(), 0);
      prev = 0;
      std::deque<std::pair<int, int>> q{seeds[k]};
      while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        if (vis[idx(x, y)]) continue;
        // Visits are counted before the tests below, so rejected pixels count towards prev as
        // well.
        vis[idx(x, y)] = 255, ++prev;
        const int m = out[idx(x, y)];
        // A pixel at 220 or more is settled: the flood neither changes it nor spreads from it.
        if (m >= 220) continue;
        const int s = 255 - Dist(img.at(x, y), colours[k]);
        // A similarity equal to the stored value passes, so a flood can cross pixels that already
        // hold the same value. The floor of 64 allows colour distances up to 191.
        if (s < 64 || s < m) continue;
        out[idx(x, y)] = uint8_t(s);
        for (int d = 0; d < 4; ++d) {
          const int nx = x + dxs[d], ny = y + dys[d];
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && !vis[idx(nx, ny)]) q.push_back({nx, ny});
        }
      }
    }
    return out;
  }
  // g is the working growth, which a rejected region has taken back. a keeps each pixel's best
  // similarity whether its region was accepted or not, for the fallback at the end.
  std::vector<uint8_t> g(size_t(w) * h, 0), a(size_t(w) * h, 0);
  long long accepted = 0;
  for (size_t k = 0; k < seeds.size(); ++k) {
    // A seed is skipped once any earlier region, even a rejected one, has reached its pixel with
    // 240 or more.
    if (a[idx(seeds[k].first, seeds[k].second)] > 239) continue;
    std::vector<uint8_t> mark(size_t(w) * h, 0);
    std::vector<size_t> grown;
    long long sy = 0, su = 0, sv = 0, sxp = 0, syp = 0, esum = 0, ne = 0, ce = 0;
    std::deque<std::pair<int, int>> q{seeds[k]};
    while (!q.empty()) {
      auto [x, y] = q.front();
      q.pop_front();
      if (mark[idx(x, y)]) continue;
      mark[idx(x, y)] = 1;
      const int gv = g[idx(x, y)];
      const uint32_t c = img.at(x, y);
      const int s = 255 - Dist(c, colours[k]);
      if (s >= 64 && s > gv) {
        // g holds even values only: 201 is stored as 200, so a later seed that also gives 201 can
        // still claim the pixel, since 201 > 200. a keeps the full 201.
        g[idx(x, y)] = uint8_t(s & ~1);
        a[idx(x, y)] = uint8_t(std::max<int>(a[idx(x, y)], s));
        grown.push_back(idx(x, y));
        sy += Y(c), su += U(c), sv += V(c), sxp += x, syp += y;
        for (int d = 0; d < 4; ++d) {
          const int nx = x + dxs[d], ny = y + dys[d];
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && !mark[idx(nx, ny)]) q.push_back({nx, ny});
        }
      } else if (gv < 64) {
        // The border is counted in two kinds: pixels still under 64 in g, and pixels that already
        // hold a grown value. For the second kind 255 - s is the colour distance, and its sum
        // gives the mean e.
        ++ne;
      } else {
        ++ce, esum += 255 - s;
      }
    }
    const long long n = grown.size();
    if (n == 0) continue;
    // The region's truncated mean colour and position feed the verdict below, where r2 is the
    // squared distance to the face centre and t the colour distance to the face mean. With area
    // 600, once 300 pixels are accepted a region of 150 or more is refused unless e is at most 220
    // and its Y exceeds two thirds of the face's. Otherwise one matching condition is enough, for
    // instance t below 176.
    const uint32_t R = Pack(int(sy / n), int(su / n), int(sv / n));
    const long long mx = sxp / n, my = syp / n, e = ce ? esum / ce : 0;
    const long long r2 = (mx - cx) * (mx - cx) + (my - cy) * (my - cy), t = Dist(mean, R), yr = Y(R), ym = Y(mean);
    bool accept;
    if (accepted >= area / 2 && n >= area / 4 && !(e <= 220 && 3 * yr > 2 * ym))
      accept = false;
    else
      accept = t < 176 || (e < 250 && (ne < 2 * ce || (e < 220 && ne < 3 * ce))) ||
               (n > area / 16 && ((8 * r2 < area && 2 * yr > ym) || (4 * r2 < area && ne < ce))) ||
               (yr > ym && (ne < ce || (ne < 3 * ce && e < 420))) ||
               (yr > 220 && ((r2 < area / 4 && 64 * n >= area) || ne < 5 * ce));
    if (accept) {
      // The whole of g is merged, not just this region. Only n is added to accepted, and a pixel
      // that a later seed grows again is counted again.
      for (size_t i = 0; i < g.size(); ++i) out[i] = std::max(out[i], g[i]);
      accepted += n;
    } else {
      // The output goes back into G over the box of this seed's region.
      int x0 = w, y0 = h, x1 = -1, y1 = -1;
      for (size_t i : grown) {
        const int x = int(i % w), y = int(i / w);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
      // Copying out back removes the rejected values, while accepted ones survive because out
      // already holds them. The whole box is copied, so an earlier face's values inside it enter g
      // and, from 64 up, count as claimed for later seeds.
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) g[idx(x, y)] = out[idx(x, y)];
    }
  }
  // If the accepted regions add up to less than half the face area, everything any seed reached
  // goes in, rejected regions included. A face whose regions all failed therefore still gets a
  // mask.
  if (accepted < area / 2)
    for (size_t i = 0; i < a.size(); ++i) out[i] = std::max(out[i], a[i]);
  return out;
}

// Blobs of a few skin tones on a background that is not skin: every region stays well below a
// quarter of the image, so the stack's room never matters.
Yuv3 Blobs(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Yuv3 img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.set(x, y, Pack(90, 180, 90));
  // The second and third tones are 38 + 98 = 136 apart, a similarity of 119, so one flood can run
  // through both where such blobs touch. The first and fourth are 244 apart, beyond the limit of
  // 191 before noise.
  const uint32_t tones[] = {Pack(150, 110, 160), Pack(200, 105, 150), Pack(235, 112, 150), Pack(120, 100, 158)};
  for (int b = 0; b < 7; ++b) {
    const int cx = int(rng() % w), cy = int(rng() % h), r = 3 + int(rng() % 6);
    // The noise added below is at most 4 in Y and 2 in U and V. Two pixels of one tone are thus at
    // most 2 + 32 + 64 = 98 apart, a similarity of 157, so noise alone never stops a flood.
    const uint32_t t = tones[rng() % 4];
    for (int y = std::max(0, cy - r); y < std::min(h, cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(w, cx + r); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
          img.set(x, y, Pack(Y(t) + int(rng() % 9) - 4, U(t) + int(rng() % 5) - 2, V(t) + int(rng() % 5) - 2));
  }
  return img;
}

TEST(QsmGrow, BothVariantsMatchTheTranscription) {
  Pool pool;
  for (unsigned seed = 1; seed <= 12; ++seed)
    for (int variant : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " variant " << variant);
      const int w = 48, h = 40;
      Yuv3 img = Blobs(w, h, seed);
      VS31Img im = img.Image();
      std::mt19937 rng(seed * 31);
      std::vector<int16_t> pos(2 * kQsmSeedCapacity);
      std::vector<uint32_t> col(kQsmSeedCapacity);
      std::vector<std::pair<int, int>> ref_seeds;
      std::vector<uint32_t> ref_cols;
      const int n = 1 + int(rng() % 20);
      for (int i = 0; i < n; ++i) {
        // Positions may repeat and may fall outside the blobs. Each seed carries its own pixel's
        // colour, so its flood begins at similarity 255.
        const int x = int(rng() % w), y = int(rng() % h);
        pos[2 * i] = int16_t(x), pos[2 * i + 1] = int16_t(y), col[i] = img.at(x, y);
        ref_seeds.push_back({x, y}), ref_cols.push_back(col[i]);
      }
      // Entries past the count are never grown.
      for (int i = n; i < n + 4; ++i) {
        const int x = int(rng() % w), y = int(rng() % h);
        pos[2 * i] = int16_t(x), pos[2 * i + 1] = int16_t(y), col[i] = img.at(x, y);
      }
      VS31Mask m{};
      ASSERT_EQ(VS31MaskCreate(pool.handle, &m, w, h), 0);
      // An earlier face's values stay under the new growth.
      std::vector<uint8_t> start(size_t(w) * h, 0);
      // The corner gets 100, 110 and 120: at least 64, so they count as claimed once they enter g,
      // and below 220, so a plain flood may still raise them.
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) start[size_t(y) * w + x] = uint8_t(100 + 10 * (x % 3));
      for (int y = 0; y < h; ++y) std::memcpy(m.data + y * m.pitch, &start[size_t(y) * w], size_t(w));
      m.rect = VS31Rect{0, 0, w - 1, h - 1};
      const uint32_t mean = Pack(170, 108, 155);
      const int area = 600, cx = 24, cy = 20;
      const uint32_t centre = uint32_t(cx) | uint32_t(cy) << 16;
      VS31Seeds s{pos.data(), col.data(), n};
      ASSERT_EQ(qsmGrowFromSeeds(pool.handle, &im, &m, &s, area, &centre, mean, variant), 0);
      const auto expected = SlowGrow(img, start, ref_seeds, ref_cols, area, cx, cy, mean, variant);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(m.data[y * m.pitch + x], expected[size_t(y) * w + x]) << x << "," << y;
      VS31MaskRelease(pool.handle, &m);
    }
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, 8, 8), 0);
  Yuv3 img(8, 8);
  VS31Img im = img.Image();
  // With a count of 0 the arrays and the centre may be null; the call has to answer before it
  // reads them.
  VS31Seeds none{nullptr, nullptr, 0};
  EXPECT_EQ(qsmGrowFromSeeds(pool.handle, &im, &m, &none, 10, nullptr, 0, 1), QSM_NO_SEED);
  VS31MaskRelease(pool.handle, &m);
}

// A skin-coloured ellipse on blue: both seed modes mask the ellipse and nothing of the blue.
TEST(QsmMaskFromFaceRects, SyntheticFaces) {
  Pool pool;
  const int W = 200, H = 160;
  Yuv3 img(W, H);
  // The ellipse equation multiplied out by rx^2 ry^2, which avoids division and rounding. The
  // largest sum in this image is about 69 million and fits an int.
  auto in_face = [](int x, int y, int cx, int cy, int rx, int ry) {
    return (x - cx) * (x - cx) * ry * ry + (y - cy) * (y - cy) * rx * rx <= rx * rx * ry * ry;
  };
  // Y varies by at most 4 within the face, and 16 / 32 is 0, so all skin pixels have similarity
  // 255 to each other. The blue is tens of thousands away, so growth has to end exactly at the
  // ellipse.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      img.set(x, y, in_face(x, y, 60, 80, 40, 55) ? Pack(170 + (x + y) % 5, 110, 155) : Pack(100, 190, 90));
  VS31Img im = img.Image();
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.handle, &m, W, H), 0);
    // A face too small to seed comes first and is passed over.
    const VS31Rect faces[] = {{150, 10, 151, 11}, {20, 25, 100, 135}};
    ASSERT_EQ(qsmMaskFromFaceRects(pool.handle, &im, faces, 2, 1, 1, &m, mode), 0);
    EXPECT_EQ(m.rect.right, W - 1);
    EXPECT_EQ(m.rect.bottom, H - 1);
    int inside = 0, inside_on = 0, outside_on = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool on = m.data[y * m.pitch + x] != 0;
        if (in_face(x, y, 60, 80, 40, 55))
          ++inside, inside_on += on;
        else
          outside_on += on;
      }
    EXPECT_EQ(outside_on, 0);
    EXPECT_EQ(inside_on, inside);
    // A face on the blue holds no skin: the build stops there with -1001.
    const VS31Rect blue_face[] = {{20, 25, 100, 135}, {120, 20, 190, 120}};
    EXPECT_EQ(qsmMaskFromFaceRects(pool.handle, &im, blue_face, 2, 1, 1, &m, mode), QSM_NO_SEED);
    VS31MaskRelease(pool.handle, &m);
  }
  // The same through the colour scan, at half size from a YUYV copy.
  std::vector<uint8_t> yuyv(size_t(2 * W) * H);
  // Each pair takes U and V from its even pixel. The half-size build samples even columns only, so
  // it sees the original colours, with none mixed at the ellipse's edge.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) {
      uint8_t *q = &yuyv[size_t(y) * 2 * W + 2 * x];
      q[0] = uint8_t(Y(img.at(x, y))), q[1] = uint8_t(U(img.at(x, y))), q[2] = uint8_t(Y(img.at(x + 1, y)));
      q[3] = uint8_t(V(img.at(x, y)));
    }
  VS31Img yi{};
  yi.width = W, yi.height = H, yi.format = VS31_FMT_YUYV, yi.pitch = 2 * W, yi.data = yuyv.data();
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, W / 2, H / 2), 0);
  // The rectangle stays in source pixels and becomes {10, 12, 50, 67} in the 100 x 80 mask. Mask
  // pixel (x, y) comes from source pixel (2x, 2y), hence the doubled coordinates in the check.
  const VS31Rect face{20, 25, 100, 135};
  ASSERT_EQ(qsmMaskFromFaceRectsEx(pool.handle, &yi, &face, 1, 2, 2, &m), 0);
  int outside_on = 0, inside = 0, inside_on = 0;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      const bool on = m.data[y * m.pitch + x] != 0;
      if (in_face(2 * x, 2 * y, 60, 80, 40, 55))
        ++inside, inside_on += on;
      else
        outside_on += on;
    }
  EXPECT_EQ(outside_on, 0);
  EXPECT_EQ(inside_on, inside);
  VS31MaskRelease(pool.handle, &m);
}

// A face rectangle reaching past the image's top-left corner (a user-edited one) is clamped on
// all four sides: it seeds and grows like the rectangle cut at the edges, reading nothing outside.
TEST(QsmMaskFromFaceRects, RectanglePastTheCornerIsClamped) {
  Pool pool;
  const int W = 120, H = 100;
  Yuv3 img(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      img.set(x, y, (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 50 * 50 ? Pack(170 + (x + y) % 5, 110, 155) : Pack(100, 190, 90));
  VS31Img im = img.Image();
  VS31Mask a{}, b{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &a, W, H), 0);
  ASSERT_EQ(VS31MaskCreate(pool.handle, &b, W, H), 0);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // past clamps to {0, 0, 60, 50}, the same as cut. beyond ends at (300, 250) and clamps to the
    // whole 120 x 100 image.
    const VS31Rect past{-70, -60, 60, 50}, cut{0, 0, 60, 50}, beyond{-70, -60, 60 + 2 * W, 50 + 2 * H};
    ASSERT_EQ(qsmMaskFromFaceRects(pool.handle, &im, &past, 1, 1, 1, &a, mode), 0);
    ASSERT_EQ(qsmMaskFromFaceRects(pool.handle, &im, &cut, 1, 1, 1, &b, mode), 0);
    EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.pitch * H), std::vector<uint8_t>(b.data, b.data + b.pitch * H));
    // Two empty masks would compare equal as well, so the centre of the skin disc must be set.
    EXPECT_GT(a.data[10 * a.pitch + 10], 0);
    const VS31Rect cut_all{0, 0, W, H};
    ASSERT_EQ(qsmMaskFromFaceRects(pool.handle, &im, &beyond, 1, 1, 1, &a, mode), qsmMaskFromFaceRects(pool.handle, &im, &cut_all, 1, 1, 1, &b, mode));
    EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.pitch * H), std::vector<uint8_t>(b.data, b.data + b.pitch * H));
  }
  VS31MaskRelease(pool.handle, &a);
  VS31MaskRelease(pool.handle, &b);
}

// The colour scan reaches skin apart from the face; the region filter keeps a compact patch and
// drops a stripe eight times longer than high; a region holding the face centre always stays.
TEST(QsmMaskFromFaceRectsEx, ScanAndRegionFilter) {
  Pool pool;
  const int W = 240, H = 200;
  Yuv3 img(W, H);
  const uint32_t skin = Pack(180, 110, 155), blue = Pack(100, 190, 90);
  auto face = [](int x, int y) { return (x - 60) * (x - 60) * 55 * 55 + (y - 80) * (y - 80) * 40 * 40 <= 40 * 40 * 55 * 55; };
  // The square has 900 pixels, the stripe 144 x 18 = 2592 and the speck 100. The component limit
  // is the larger of 48000 / 512 = 93 and 550, so only the speck falls below it; the stripe has to
  // be dropped for its shape.
  auto square = [](int x, int y) { return x >= 180 && x < 210 && y >= 20 && y < 50; };
  auto stripe = [](int x, int y) { return x >= 20 && x < 164 && y >= 170 && y < 188; };
  // Under z = face area / 16 = 550 pixels: cleared as a small component.
  auto speck = [](int x, int y) { return x >= 200 && x < 210 && y >= 120 && y < 130; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.set(x, y, face(x, y) || square(x, y) || stripe(x, y) || speck(x, y) ? skin : blue);
  VS31Img im = img.Image();
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, W, H), 0);
  const VS31Rect rect{20, 25, 100, 135};
  ASSERT_EQ(qsmMaskFromFaceRectsEx(pool.handle, &im, &rect, 1, 1, 1, &m), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t v = m.data[y * m.pitch + x];
      // Kept regions end flagged (odd); removed ones at 1.
      const int expected = face(x, y) || square(x, y) ? 255 : stripe(x, y) ? 1 : 0;
      ASSERT_EQ(v, expected) << x << "," << y;
    }
  VS31MaskRelease(pool.handle, &m);
}

TEST(QsmRegions, CatchConnectedRegionTakesOneRegionAtATime) {
  Pool pool;
  const int w = 12, h = 8;
  VS31Mask m{}, r{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, w, h), 0);
  ASSERT_EQ(VS31MaskCreate(pool.handle, &r, w, h), 0);
  // c is 101, with bit 0 set, so it counts as already taken: it touches b from below yet stays out
  // of b's region. The arms of e meet only in the bottom row, so the flood must go down and up
  // again to collect all 7 pixels.
  const char *rows[] = {"............", "..aa....b...", "..a.....bb..", "..aaa...b...",
                        "........c...", "e.e........d", "e.e........d", "eee........."};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.data[y * m.pitch + x] = rows[y][x] == '.' ? 0 : rows[y][x] == 'c' ? 101 : 100;
  m.rect = VS31Rect{0, 0, w, h};
  int32_t row = 0, sum = 0;
  struct Expect {
    int n, row, sum;
    VS31Rect box;
  } expect[] = {{6, 1, 600, {2, 1, 5, 4}}, {4, 1, 400, {8, 1, 10, 4}}, {7, 5, 700, {0, 5, 3, 8}},
                {2, 5, 200, {11, 5, 12, 7}}};
  // The row handed back is the region's own first row, not the next one, because another region
  // may start there too: b follows a in row 1, and d follows e in row 5.
  for (const Expect &e : expect) {
    ASSERT_EQ(qsmCatchConnectedRegion(pool.handle, &m, &r, &row, &sum), e.n);
    EXPECT_EQ(row, e.row);
    EXPECT_EQ(sum, e.sum);
    EXPECT_EQ(r.rect.left, e.box.left);
    EXPECT_EQ(r.rect.top, e.box.top);
    EXPECT_EQ(r.rect.right, e.box.right);
    EXPECT_EQ(r.rect.bottom, e.box.bottom);
  }
  EXPECT_EQ(qsmCatchConnectedRegion(pool.handle, &m, &r, &row, &sum), 0);
  // Every taken pixel is flagged; the odd one was never taken and never flagged more.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = m.data[y * m.pitch + x];
      EXPECT_EQ(v, rows[y][x] == '.' ? 0 : 101) << x << "," << y;
    }
  VS31MaskRelease(pool.handle, &r);
  VS31MaskRelease(pool.handle, &m);
}

TEST(QsmRegions, HolesAreFilledOnlyWhenClosedOnFourSides) {
  Pool pool;
  // '#' is written as 90 and 'F' expects the fill value 200. Only a pixel's own row and column
  // matter, so the diamond is filled although its corners are open.
  struct Case {
    std::vector<const char *> before, after;
  } cases[] = {
      {{"#####", "#...#", "#####"}, {"#####", "#FFF#", "#####"}},
      {{"#...#", "#...#", "#####"}, {"#...#", "#...#", "#####"}},  // open above
      {{".....", "#...#", "....."}, {".....", "#...#", "....."}},  // only left and right
      {{".#.", "#.#", ".#."}, {".#.", "#F#", ".#."}},
      {{".##", "..#", ".##"}, {".##", "..#", ".##"}},  // nothing to the left
      {{"##.", "#..", "##."}, {"##.", "#..", "##."}},  // nothing to the right
      {{"...", "#.#", "###"}, {"...", "#.#", "###"}},  // nothing above
  };
  for (const Case &c : cases) {
    const int h = int(c.before.size()), w = int(std::strlen(c.before[0]));
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.handle, &m, w, h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m.data[y * m.pitch + x] = c.before[y][x] == '#' ? 90 : 0;
    const VS31Rect face{0, 0, w, h};
    ASSERT_EQ(qsmFillHoles(pool.handle, &m, 1, &face, 1), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const char e = c.after[y][x];
        EXPECT_EQ(m.data[y * m.pitch + x], e == '#' ? 90 : e == 'F' ? 200 : 0) << c.before[0] << " " << x << "," << y;
      }
    VS31MaskRelease(pool.handle, &m);
  }
}

TEST(QsmRegions, ClearVisitedWithinFourPixelsOfTheRectangle) {
  Pool pool;
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, 20, 12), 0);
  VS31MaskSet(&m, 0x81);
  // Grown by 4 this is {2, -3, 13, 7}, with the top clipped to 0. Since 0x81 has a second bit set,
  // 0x80 shows that only the flag was cleared.
  m.rect = VS31Rect{6, 1, 9, 3};
  qsmClearVisited(&m);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(m.data[y * m.pitch + x], (x >= 2 && x < 13 && y < 7) ? 0x80 : 0x81) << x << "," << y;
  VS31MaskSet(&m, 0x81);
  // Left equals right, so the rectangle is empty and must not be widened into a strip; a pixel
  // inside that strip keeps its flag.
  m.rect = VS31Rect{6, 3, 6, 9};
  qsmClearVisited(&m);
  EXPECT_EQ(m.data[5 * m.pitch + 6], 0x81);
  VS31MaskRelease(pool.handle, &m);
}

// The box filter against a brute-force mean over the mirrored block.
TEST(QsmSmooth, BlockMatchesTheMirroredMean) {
  Pool pool;
  std::mt19937 rng(5);
  for (int k : {1, 2, 4, 6, 8, 10, 12})
    for (auto [w, h] : {std::pair{13, 11}, std::pair{12, 12}, std::pair{25, 14}})
      for (int code : {16, 272}) {
        // A window as large as the block is still smoothed: 12 runs on 12 x 12 but is skipped for
        // 13 x 11.
        if (k > w || k > h) continue;
        SCOPED_TRACE(testing::Message() << "k " << k << " " << w << "x" << h << " code " << code);
        const int pitch = w + 3;
        std::vector<uint8_t> src(size_t(pitch) * h), dst(size_t(pitch) * h, 0xEE);
        for (auto &b : src) b = uint8_t(rng());
        ASSERT_EQ(qsmSmoothBlock(pool.handle, src.data(), pitch, 16, dst.data(), pitch, code, w, h, k), 0);
        // The border pixel itself is not repeated: with n = 13, index -1 reads 1 and index 13
        // reads 11.
        auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
        // An even window reaches one pixel further left and up than right and down: k = 4 covers
        // offsets -2 to 1.
        const int h0 = k / 2;
        const bool pow2 = (k & (k - 1)) == 0 && code == 16;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            unsigned s = 0;
            for (int j = -h0; j < k - h0; ++j)
              for (int i = -h0; i < k - h0; ++i) s += src[size_t(mirror(y + j, h)) * pitch + mirror(x + i, w)];
            // With k = 2 and a sum of 7, truncation gives 1 and rounding gives (7 + 2) / 4 = 2, so
            // the two modes cannot be swapped unnoticed.
            const unsigned e = pow2 ? s / unsigned(k * k) : (s + unsigned(k * k) / 2) / unsigned(k * k);
            ASSERT_EQ(dst[size_t(y) * pitch + x], e) << x << "," << y;
          }
        // Padding bytes past the width stay.
        EXPECT_EQ(dst[size_t(pitch) - 1], 0xEE);
      }
  // A block smaller than the window is not touched; in place works.
  std::vector<uint8_t> a(4 * 6, 9), b = a;
  // k = 5 fits the height of 6 but not the width of 4; one short side is enough to leave the block
  // alone, and the call still returns 0.
  EXPECT_EQ(qsmSmoothBlock(pool.handle, a.data(), 4, 16, a.data(), 4, 16, 4, 6, 5), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(qsmSmoothBlock(pool.handle, a.data(), 4, 16, a.data(), 4, 16, 4, 6, 0), QSM_ERR_PARAM);
  std::vector<uint8_t> c = {0, 0, 16, 16, 0, 0, 16, 16, 0, 0, 16, 16, 0, 0, 16, 16};
  ASSERT_EQ(qsmSmoothBlock(pool.handle, c.data(), 4, 16, c.data(), 4, 16, 4, 4, 4), 0);
  // Row 0 mirrored: columns -2..1 are 16, 0, 0, 0 -> (4 x 16) / 16 = 4.
  EXPECT_EQ(c[0], 4);
}

TEST(QsmSmooth, MaskWidensItsRectangle) {
  Pool pool;
  const int w = 30, h = 20;
  VS31Mask src{}, dst{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &src, w, h), 0);
  ASSERT_EQ(VS31MaskCreate(pool.handle, &dst, w, h), 0);
  VS31MaskSet(&src, 0);
  for (int y = 8; y < 12; ++y)
    for (int x = 1; x < 5; ++x) src.data[y * src.pitch + x] = 255;
  src.rect = VS31Rect{1, 8, 5, 12};
  // The source rectangle {1, 8, 5, 12} grown by 4 is {-3, 4, 9, 16}, and its left edge is trimmed
  // to 0.
  ASSERT_EQ(qsmSmoothMask(pool.handle, &src, &dst, 4), 0);
  EXPECT_EQ(dst.rect.left, 0);
  EXPECT_EQ(dst.rect.top, 4);
  EXPECT_EQ(dst.rect.right, 9);
  EXPECT_EQ(dst.rect.bottom, 16);
  // The block [0, 9) x [4, 16) smoothed by 4 over its mirrored copy; outside it nothing changes.
  auto mirror = [](int i, int lo, int hi) { return i < lo ? 2 * lo - i : i >= hi ? 2 * (hi - 1) - i : i; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels outside the block are expected to equal src, because the whole mask is copied
      // before the block is smoothed.
      unsigned e = src.data[y * src.pitch + x];
      if (x < 9 && y >= 4 && y < 16) {
        unsigned s = 0;
        for (int j = -2; j < 2; ++j)
          for (int i = -2; i < 2; ++i) s += src.data[mirror(y + j, 4, 16) * src.pitch + mirror(x + i, 0, 9)];
        e = s >> 4;
      }
      ASSERT_EQ(dst.data[y * dst.pitch + x], e) << x << "," << y;
    }
  // In place: the copy is skipped and the rectangle still widens.
  ASSERT_EQ(qsmSmoothMask(pool.handle, &dst, &dst, 6), 0);
  // {0, 4, 9, 16} grown by 6 is {-6, -2, 15, 22}, trimmed to the 30 x 20 mask.
  EXPECT_EQ(dst.rect.left, 0);
  EXPECT_EQ(dst.rect.top, 0);
  EXPECT_EQ(dst.rect.right, 15);
  EXPECT_EQ(dst.rect.bottom, 20);
  VS31MaskRelease(pool.handle, &dst);
  VS31MaskRelease(pool.handle, &src);
}

TEST(QsmSmooth, SameFormatCopy) {
  std::vector<uint8_t> a(2 * 4 * 3, 7), b(2 * 4 * 3, 0);
  VS31Img s{}, d{};
  s.width = d.width = 4, s.height = d.height = 3, s.format = d.format = VS31_FMT_YUYV, s.pitch = d.pitch = 8;
  s.data = a.data(), d.data = b.data();
  EXPECT_EQ(qsmImgCopySameFormat(&s, &d), 0);
  EXPECT_EQ(a, b);
  // Both layouts take two bytes a pixel, so sizes and pitches still agree and only the format word
  // can cause the refusal.
  d.format = VS31_FMT_UYVY;
  EXPECT_EQ(qsmImgCopySameFormat(&s, &d), -101);
}

}  // namespace
