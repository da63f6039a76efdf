// The label-map tools without a caller in the engine: size, similarity and edge filters, blob
// deletion, the valid box, erosion, distances and the line fit, reduction, mapping back to a large
// map, 1-2-1 smoothing, the vertical projection cut and the face-rectangle adjustment. Each is
// checked against a slow transcription written here, on seeded random maps, plus worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "qvs_deblemish.h"
#include "qvs_test_pool.h"

namespace {

using qvs_test::Pool;
using Map = std::vector<uint8_t>;

// A map of w x h with blobs of `label` (random squares) over `ground`, pitch w + pad.
Map RandomBlobs(std::mt19937 &rng, int w, int h, int pitch, uint8_t label, uint8_t ground, int blobs, int max_side) {
  Map m(static_cast<size_t>(pitch) * h, ground);
  for (int i = 0; i < blobs; ++i) {
    const int bw = 1 + static_cast<int>(rng() % max_side), bh = 1 + static_cast<int>(rng() % max_side);
    const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x)
        if (rng() % 5) m[y * pitch + x] = label;
  }
  return m;
}

// The 4-connected component of `match` through (sx, sy), breadth first with a queue.
std::vector<std::pair<int, int>> Component(const Map &m, int pitch, int w, int h, int sx, int sy, uint8_t match) {
  std::vector<std::pair<int, int>> out;
  std::vector<char> seen(static_cast<size_t>(w) * h, 0);
  std::queue<std::pair<int, int>> q;
  q.push({sx, sy});
  seen[sy * w + sx] = 1;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop();
    out.push_back({x, y});
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto &e : d) {
      const int nx = x + e[0], ny = y + e[1];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[ny * w + nx] || m[ny * pitch + nx] != match) continue;
      seen[ny * w + nx] = 1;
      q.push({nx, ny});
    }
  }
  return out;
}

int CountOf(const Map &m, uint8_t v) { return static_cast<int>(std::count(m.begin(), m.end(), v)); }

TEST(QvsBlobTools, SizeFilterAgainstComponents) {
  std::mt19937 rng(7);
  const struct {
    int w, h, pad, min_count;
  } cases[] = {{40, 30, 0, 1}, {40, 30, 3, 3}, {33, 47, 1, 7}, {64, 20, 0, 20}, {25, 25, 2, 60}};
  for (const auto &c : cases) {
    const int pitch = c.w + c.pad;
    Map m = RandomBlobs(rng, c.w, c.h, pitch, 0, 200, 25, 9);
    Map want = m;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        if (want[y * pitch + x] != 0) continue;
        const auto comp = Component(want, pitch, c.w, c.h, x, y, 0);
        for (auto [px, py] : comp) want[py * pitch + px] = static_cast<int>(comp.size()) >= c.min_count ? 1 : 255;
      }
    std::vector<BlobPoint> list(c.w * c.h);
    VS31FilterBlob4Con(m.data(), pitch, c.w, c.h, list.data(), c.w * c.h, c.min_count, 0, 1);
    EXPECT_EQ(m, want) << c.w << "x" << c.h << " min " << c.min_count;
  }
  // Worked: a 2-pixel and a 5-pixel blob with minimum 3, a column-0 blob of 3; other labels stay.
  Map m = {0, 0, 9, 9, 9,  //
           9, 9, 9, 0, 0,  //
           7, 9, 0, 0, 0,  //
           0, 9, 9, 9, 9,  //
           0, 9, 9, 9, 9,  //
           0, 9, 9, 9, 9};
  std::vector<BlobPoint> list(30);
  VS31FilterBlob4Con(m.data(), 5, 5, 6, list.data(), 30, 3, 0, 1);
  EXPECT_EQ(m, (Map{255, 255, 9, 9, 9, 9, 9, 9, 1, 1, 7, 9, 1, 1, 1, 1, 9, 9, 9, 9, 1, 9, 9, 9, 9, 1, 9, 9, 9, 9}));
}

// The similarity filter as its steps read: seeds in scan order, means truncated, the box grown by
// 2 and kept on the map.
void SlowSimilar(const Map &luma, Map &m, int pitch, int w, int h, uint8_t in, uint8_t out, std::vector<int> *seeds,
                 int limit) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = m[y * pitch + x];
      if (v != in && v != 64) continue;
      if (seeds) {
        if (static_cast<int>(seeds->size()) / 2 > limit) continue;
        seeds->push_back(x), seeds->push_back(y);
      }
      if (v == 64) continue;
      const auto comp = Component(m, pitch, w, h, x, y, in);
      long sum = 0;
      int l = w, t = h, r = -1, b = -1;
      for (auto [px, py] : comp) {
        m[py * pitch + px] = out, sum += luma[py * pitch + px];
        l = std::min(l, px), r = std::max(r, px), t = std::min(t, py), b = std::max(b, py);
      }
      l = l < 2 ? l : l - 2, t = t < 2 ? t : t - 2;
      r = r >= w - 1 ? r : std::min(w - 1, r + 2), b = b >= h - 1 ? b : std::min(h - 1, b + 2);
      long around = 0, n = 0;
      for (int yy = t; yy <= b; ++yy)
        for (int xx = l; xx <= r; ++xx)
          if (m[yy * pitch + xx] == 255) around += luma[yy * pitch + xx], ++n;
      const long mi = sum / static_cast<long>(comp.size()), ma = n ? around / n : 0;
      if (std::labs(mi - ma) < 6)
        for (auto [px, py] : comp) m[py * pitch + px] = 255;
    }
}

TEST(QvsBlobTools, SimilarityFilterAgainstTranscription) {
  std::mt19937 rng(11);
  const struct {
    int w, h, limit;
    bool record;
  } cases[] = {{40, 30, 1000, true}, {31, 23, 4, true}, {50, 18, 0, false}, {20, 20, 9, true}};
  for (const auto &c : cases) {
    const int pitch = c.w;
    Map m = RandomBlobs(rng, c.w, c.h, pitch, 10, 255, 20, 5);
    for (int i = 0; i < 6; ++i) m[rng() % m.size()] = 64;
    // Blobs on the map's far edges (the grown box must stay on the map).
    m[(c.h - 2) * pitch + c.w - 2] = 10, m[(c.h - 1) * pitch + c.w - 1] = 10, m[(c.h - 2) * pitch + c.w - 1] = 10;
    Map luma(m.size());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        luma[y * pitch + x] = static_cast<uint8_t>(m[y * pitch + x] == 10 ? 100 + rng() % 20 : 104 + rng() % 20);
    Map want = m;
    std::vector<int> want_seeds;
    SlowSimilar(luma, want, pitch, c.w, c.h, 10, 20, c.record ? &want_seeds : nullptr, c.limit);
    std::vector<BlobPoint> list(c.w * c.h), pts(c.w * c.h + 1);
    BlobSeedRecord rec{pts.data(), 0, 0};
    VS31FilterSimilar(luma.data(), pitch, m.data(), pitch, c.w, c.h, list.data(), c.w * c.h, 10, 20,
                      c.record ? &rec : nullptr, c.limit);
    EXPECT_EQ(m, want) << c.w << "x" << c.h;
    ASSERT_EQ(rec.count * 2, static_cast<int>(want_seeds.size()));
    for (int i = 0; i < rec.count; ++i) {
      EXPECT_EQ(pts[i].x, want_seeds[2 * i]);
      EXPECT_EQ(pts[i].y, want_seeds[2 * i + 1]);
    }
    EXPECT_GT(CountOf(want, 20), 0);
  }
  // Worked: a 2 x 2 blob of luma 100 in surroundings of 106 stays (difference 6); of 101 it goes
  // (5). Without any 255 pixel the surrounding mean is 0.
  for (const auto &[ground, kept] : {std::pair{106, true}, std::pair{105, false}}) {
    Map m(8 * 8, 255), luma(8 * 8, static_cast<uint8_t>(ground));
    for (int y = 3; y < 5; ++y)
      for (int x = 3; x < 5; ++x) m[y * 8 + x] = 10, luma[y * 8 + x] = 100;
    std::vector<BlobPoint> list(64);
    VS31FilterSimilar(luma.data(), 8, m.data(), 8, 8, 8, list.data(), 64, 10, 20, nullptr, 0);
    EXPECT_EQ(m[3 * 8 + 3], kept ? 20 : 255) << ground;
  }
  // The grown box: a near side at 2 grows to 0, a far side at w - 2 grows only to w - 1 (the
  // luma buffer ends there). Row 0 and column 7 are bright; without them the means would match.
  {
    Map m(8 * 8, 255), luma(8 * 8, 100);
    m[2 * 8 + 3] = 10;  // near side at row 2
    m[6 * 8 + 6] = 10;  // far sides at column and row 6 of 8
    for (int x = 0; x < 8; ++x) luma[x] = 250;
    for (int y = 0; y < 8; ++y) luma[y * 8 + 7] = 250;
    std::vector<BlobPoint> l8(64);
    VS31FilterSimilar(luma.data(), 8, m.data(), 8, 8, 8, l8.data(), 64, 10, 20, nullptr, 0);
    EXPECT_EQ(m[2 * 8 + 3], 20);  // (19 x 100 + 5 x 250) / 24 = 131
    EXPECT_EQ(m[6 * 8 + 6], 20);  // (8 x 100 + 7 x 250) / 15 = 170
  }
  Map full(4 * 4, 10), luma(4 * 4, 3);
  std::vector<BlobPoint> list(16);
  VS31FilterSimilar(luma.data(), 4, full.data(), 4, 4, 4, list.data(), 16, 10, 20, nullptr, 0);
  EXPECT_EQ(CountOf(full, 255), 16);  // mean 3 against 0
  luma.assign(16, 6), full.assign(16, 10);
  VS31FilterSimilar(luma.data(), 4, full.data(), 4, 4, 4, list.data(), 16, 10, 20, nullptr, 0);
  EXPECT_EQ(CountOf(full, 20), 16);  // mean 6 against 0
  // The record stops once it holds more than the limit: limit 1 takes two seeds, the third blob
  // is passed over and keeps its label.
  Map three(12 * 3, 255), l3(12 * 3, 200);
  three[1 * 12 + 1] = three[1 * 12 + 5] = three[1 * 12 + 9] = 10;
  BlobPoint p3[3];
  BlobSeedRecord r3{p3, 0, 0};
  VS31FilterSimilar(l3.data(), 12, three.data(), 12, 12, 3, list.data(), 16, 10, 20, &r3, 1);
  EXPECT_EQ(r3.count, 2);
  EXPECT_EQ(p3[1].x, 5);
  EXPECT_EQ(three[1 * 12 + 1], 255);  // same luma as its surroundings
  EXPECT_EQ(three[1 * 12 + 9], 10);
}

TEST(QvsBlobTools, EdgeFillAgainstComponents) {
  std::mt19937 rng(5);
  int filled = 0;
  const struct {
    int w, h, rx, ry, rw, rh;
  } cases[] = {{40, 30, 0, 0, 40, 30}, {40, 30, 7, 5, 20, 12}, {30, 30, 25, 25, 10, 10}, {30, 20, 3, 0, 1, 20}};
  for (const auto &c : cases) {
    Map m = RandomBlobs(rng, c.w, c.h, c.w, 3, 200, 30, 7);
    Map other(c.rw * c.rh);
    for (auto &o : other) o = rng() % 4 == 0 ? 9 : 0;
    Map want = m;
    for (int j = 0; j < c.rh; ++j)
      for (int i = 0; i < c.rw; ++i) {
        const int x = c.rx + i, y = c.ry + j;
        if (x >= c.w || y >= c.h || want[y * c.w + x] != 3 || other[j * c.rw + i] != 9) continue;
        for (auto [px, py] : Component(want, c.w, c.w, c.h, x, y, 3)) want[py * c.w + px] = 127;
      }
    std::vector<BlobPoint> list(c.w * c.h);
    VS31FilterEdge(m.data(), c.w, c.w, c.h, other.data(), c.rw, c.rw, c.rh, c.rx, c.ry, list.data(), c.w * c.h, 9, 3);
    EXPECT_EQ(m, want) << c.rx << "," << c.ry;
    filled += CountOf(want, 127);
  }
  EXPECT_GT(filled, 100);
  // Worked: the region at (4, 2); the blob under its marked pixel is filled, a blob at the
  // region's own coordinates (2, 0) is not.
  Map m(8 * 5, 255);
  m[0 * 8 + 2] = 3, m[2 * 8 + 4] = 3, m[2 * 8 + 5] = 3, m[3 * 8 + 5] = 3;
  const Map other = {9, 0, 0, 0};
  BlobPoint list[16];
  VS31FilterEdge(m.data(), 8, 8, 5, other.data(), 2, 2, 2, 4, 2, list, 16, 9, 3);
  EXPECT_EQ(m[2 * 8 + 4], 127);
  EXPECT_EQ(m[3 * 8 + 5], 127);
  EXPECT_EQ(m[0 * 8 + 2], 3);
  // Only the region's rows and columns of `other` are read: a marked row just past the region
  // starts nothing.
  Map m2(8 * 6, 255);
  m2[3 * 8 + 1] = 3, m2[2 * 8 + 3] = 3;
  const Map other2 = {0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9};  // 3 x 2 region, pitch 3, rows 0-1; row 2 past it
  VS31FilterEdge(m2.data(), 8, 8, 6, other2.data(), 3, 2, 2, 1, 1, list, 16, 9, 3);
  EXPECT_EQ(m2[3 * 8 + 1], 3);
  EXPECT_EQ(m2[2 * 8 + 3], 3);
  // A fill covers its own blob only: a blob of value at the map's corner, not marked, stays.
  Map m4(6 * 4, 255);
  m4[0 * 6 + 1] = 3, m4[1 * 6 + 0] = 3, m4[2 * 6 + 4] = 3;
  const Map other4 = {9};
  std::vector<BlobPoint> zeroed(16, BlobPoint{0, 0});
  VS31FilterEdge(m4.data(), 6, 6, 4, other4.data(), 1, 1, 1, 4, 2, zeroed.data(), 16, 9, 3);
  EXPECT_EQ(m4[2 * 6 + 4], 127);
  EXPECT_EQ(m4[0 * 6 + 1], 3);
  EXPECT_EQ(m4[1 * 6 + 0], 3);
  // Pixels in the region's first row and column start fills; `other` past the region's width
  // (within its pitch) is not read; a list of one entry fills the seed alone.
  {
    Map m5(4 * 4, 255);
    m5[0] = 3, m5[3] = 3, m5[2 * 4 + 2] = 3, m5[2 * 4 + 3] = 3;
    const Map other5 = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 9, 9, 9, 9, 9};  // pitch 4, region 3 wide
    VS31FilterEdge(m5.data(), 4, 4, 4, other5.data(), 4, 3, 4, 0, 0, zeroed.data(), 16, 9, 3);
    EXPECT_EQ(m5[0], 127);
    EXPECT_EQ(m5[3], 3);  // column 3 lies past the region
    EXPECT_EQ(m5[2 * 4 + 2], 3);
    EXPECT_EQ(m5[2 * 4 + 3], 3);
    Map m6(4 * 4, 3);
    VS31FilterEdge(m6.data(), 4, 4, 4, other5.data(), 4, 1, 1, 1, 1, zeroed.data(), 1, 9, 3);
    EXPECT_EQ(CountOf(m6, 127), 1);
    EXPECT_EQ(m6[1 * 4 + 1], 127);
    // A region wider than the map stops at its last column (the pitch holds more bytes).
    Map m7(6 * 2, 255);
    m7[4] = 3, m7[6 + 3] = 3;
    const Map other7(6 * 2, 9);
    VS31FilterEdge(m7.data(), 6, 4, 2, other7.data(), 6, 6, 2, 0, 0, zeroed.data(), 16, 9, 3);
    EXPECT_EQ(m7[4], 3);
    EXPECT_EQ(m7[6 + 3], 127);
  }
  // A region reaching past the map's last row stops at it (the buffer holds more rows).
  Map m3(8 * 6, 255);
  m3[4 * 8 + 1] = 3;
  const Map other3 = {9, 9, 9, 9};
  VS31FilterEdge(m3.data(), 8, 8, 4, other3.data(), 2, 2, 2, 1, 3, list, 16, 9, 3);
  EXPECT_EQ(m3[4 * 8 + 1], 3);
}

TEST(QvsBlobTools, DeleteBlobAndValidBox) {
  Pool pool(1 << 16);
  std::mt19937 rng(3);
  for (int round = 0; round < 6; ++round) {
    const int w = 37, h = 29, pitch = 40;
    Map m = RandomBlobs(rng, w, h, pitch, 5, 0, 12, 8);
    int sx = 0, sy = 0;
    while (m[sy * pitch + sx] != 5) sx = static_cast<int>(rng() % w), sy = static_cast<int>(rng() % h);
    Map want = m;
    for (auto [px, py] : Component(want, pitch, w, h, sx, sy, 5)) want[py * pitch + px] = 255;
    ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), m.data(), pitch, w, h, 5, sx, sy), 0);
    EXPECT_EQ(m, want);
    // The valid box of what is left, against a direct scan.
    int l = w, t = h, r = 0, b = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (m[y * pitch + x] == 5) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    VS31Rect box{};
    VS31ExtractValidRC(m.data(), pitch, w, h, &box, 5);
    EXPECT_EQ(box.left, l);
    EXPECT_EQ(box.top, t);
    EXPECT_EQ(box.right, r);
    EXPECT_EQ(box.bottom, b);
  }
  // A seed in column 0 or row 0 deletes its blob.
  {
    Map col(6 * 6, 255);
    for (int y = 0; y < 6; ++y) col[y * 6] = 5;
    ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), col.data(), 6, 6, 6, 5, 0, 4), 0);
    EXPECT_EQ(CountOf(col, 255), 36);
    for (int x = 0; x < 6; ++x) col[x] = 5;
    ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), col.data(), 6, 6, 6, 5, 3, 0), 0);
    EXPECT_EQ(CountOf(col, 255), 36);
  }
  // A seed off the value and a seed off the map change nothing; a blob too large for the stack
  // loses only its own pixels.
  Map m(50 * 50, 5);
  m[0] = 7;
  ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), m.data(), 50, 50, 50, 5, 0, 0), 0);
  ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), m.data(), 50, 50, 50, 5, 50, 3), 0);
  EXPECT_EQ(CountOf(m, 5), 2499);
  // The stack as the steps read: pushed above, left, right, below while fewer than 1021 are held.
  Map slow = m;
  {
    std::vector<std::pair<int, int>> st{{20, 20}};
    slow[20 * 50 + 20] = 255;
    while (!st.empty()) {
      auto [x, y] = st.back();
      st.pop_back();
      const int d[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
      for (auto &e : d) {
        const int nx = x + e[0], ny = y + e[1];
        if (nx < 0 || ny < 0 || nx >= 50 || ny >= 50 || st.size() >= 1021 || slow[ny * 50 + nx] != 5) continue;
        slow[ny * 50 + nx] = 255;
        st.push_back({nx, ny});
      }
    }
  }
  ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), m.data(), 50, 50, 50, 5, 20, 20), 0);
  EXPECT_EQ(m, slow);
  EXPECT_EQ(m[0], 7);
  EXPECT_GT(CountOf(m, 255), 1000);
  EXPECT_EQ(CountOf(m, 5) + CountOf(m, 255), 2499);
  // A comb (a long row with a tooth above every second pixel) leaves a tooth pending every second
  // step, so the stack fills: the deleted pixels are those of the stack as the steps read.
  {
    const int W = 3000;
    Map comb(W * 2, 5);
    for (int x = 1; x < W; x += 2) comb[x] = 255;
    Map slow_comb = comb;
    std::vector<std::pair<int, int>> st{{0, 1}};
    slow_comb[W] = 255;
    while (!st.empty()) {
      auto [x, y] = st.back();
      st.pop_back();
      const int d[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
      for (auto &e : d) {
        const int nx = x + e[0], ny = y + e[1];
        if (nx < 0 || ny < 0 || nx >= W || ny >= 2 || st.size() >= 1021 || slow_comb[ny * W + nx] != 5) continue;
        slow_comb[ny * W + nx] = 255;
        st.push_back({nx, ny});
      }
    }
    ASSERT_EQ(VS31DeleteBlob4Con(pool.get(), comb.data(), W, W, 2, 5, 0, 1), 0);
    EXPECT_EQ(comb, slow_comb);
    EXPECT_GT(CountOf(comb, 5), 0);  // the stack did fill
  }
  EXPECT_TRUE(pool.AllFree());
  Pool tiny(256);
  EXPECT_EQ(VS31DeleteBlob4Con(tiny.get(), m.data(), 50, 50, 50, 5, 1, 0), -201);
  // Worked boxes: none gives {w, h, 0, 0}; one pixel; a null output is ignored.
  Map e(6 * 4, 0);
  VS31Rect box{};
  VS31ExtractValidRC(e.data(), 6, 6, 4, &box, 1);
  EXPECT_EQ(box.left, 6);
  EXPECT_EQ(box.top, 4);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(box.bottom, 0);
  e[2 * 6 + 5] = 1, e[1 * 6 + 3] = 1;
  VS31ExtractValidRC(e.data(), 6, 6, 4, &box, 1);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.top, 1);
  EXPECT_EQ(box.right, 5);
  EXPECT_EQ(box.bottom, 2);
  VS31ExtractValidRC(e.data(), 6, 6, 4, nullptr, 1);
}

TEST(QvsBlobTools, ErosionAgainstWindows) {
  Pool pool(1 << 16);
  std::mt19937 rng(9);
  const struct {
    int kw, kh;
  } kernels[] = {{1, 1}, {3, 3}, {5, 3}, {4, 4}, {2, 6}, {7, 7}, {0, 3}};
  for (const auto &k : kernels) {
    const int w = 30, h = 22, pitch = 32;
    Map m = RandomBlobs(rng, w, h, pitch, 8, 100, 14, 12);
    Map want(m.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool centre = k.kw > 0 && k.kh > 0 && y >= k.kh / 2 && y < h - k.kh / 2 && x >= k.kw / 2 &&
                            x < w - k.kw / 2;
        bool whole = centre && m[y * pitch + x] == 8;
        for (int yy = y - k.kh / 2; whole && yy < y - k.kh / 2 + k.kh; ++yy)
          for (int xx = x - k.kw / 2; xx < x - k.kw / 2 + k.kw; ++xx) whole = whole && m[yy * pitch + xx] == 8;
        want[y * pitch + x] = whole ? 0 : 255;
      }
    Map pad_before(m.begin(), m.end());
    ASSERT_EQ(VS31Erose(pool.get(), m.data(), pitch, w, h, k.kw, k.kh, 8), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < pitch; ++x)
        EXPECT_EQ(m[y * pitch + x], x < w ? want[y * pitch + x] : pad_before[y * pitch + x])
            << k.kw << "x" << k.kh << " at " << x << "," << y;
    if (k.kw == 3) EXPECT_GT(CountOf(want, 0), 10);
  }
  // Worked: a 5 x 4 block erodes to the 3 x 2 inside with 3 x 3; a map of one row has no centre.
  Map m(7 * 6, 1);
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 6; ++x) m[y * 7 + x] = 8;
  ASSERT_EQ(VS31Erose(pool.get(), m.data(), 7, 7, 6, 3, 3, 8), 0);
  EXPECT_EQ(CountOf(m, 0), 6);
  EXPECT_EQ(m[2 * 7 + 2], 0);
  EXPECT_EQ(m[3 * 7 + 4], 0);
  EXPECT_EQ(m[1 * 7 + 2], 255);
  Map row(5, 8);
  ASSERT_EQ(VS31Erose(pool.get(), row.data(), 5, 5, 1, 3, 3, 8), 0);
  EXPECT_EQ(CountOf(row, 255), 5);
  EXPECT_TRUE(pool.AllFree());
  Pool tiny(64);
  Map big(64 * 64, 8);
  EXPECT_EQ(VS31Erose(tiny.get(), big.data(), 64, 64, 64, 3, 3, 8), -201);
  EXPECT_EQ(CountOf(big, 8), 64 * 64);
}

TEST(QvsBlobTools, DistancesAndLineFit) {
  const struct {
    int x0, y0, x1, y1, l1;
  } d1[] = {{0, 0, 3, 4, 7}, {5, -2, -1, 6, 14}, {7, 7, 7, 7, 0}, {-3, 0, 3, 0, 6}};
  for (const auto &c : d1) EXPECT_EQ(VS31vDistance1L(c.x0, c.y0, c.x1, c.y1), c.l1);
  // Point to line: worked values (the error term truncates toward zero before the division).
  const struct {
    int px, py, x0, y0, x1, y1, want;
  } pl[] = {{0, 5, 0, 0, 10, 10, 2},    // e = (int)(-4.5) = -4, 4 / sqrt 2
            {5, 0, 0, 0, 10, 10, 3},    // e = 5
            {4, 8, 0, 0, 10, 5, 4},     // e = (int)(-5.5) = -5, 5 / sqrt 1.25
            {3, 4, 7, 0, 7, 9, 4},      // vertical
            {3, -4, 0, 2, 9, 2, 6},     // horizontal
            {1, 1, 4, 4, 4, 4, -1},     // one point
            {20, 0, 0, 0, 1, 3, 18}};   // k = 3: e = 60, 60 / sqrt 10 = 18.97
  for (const auto &c : pl) EXPECT_EQ(VS31vDistPt2Line(c.px, c.py, c.x0, c.y0, c.x1, c.y1), c.want) << c.px << "," << c.py;
  // Against the steps in double precision on random cases away from rounding edges.
  std::mt19937 rng(13);
  for (int i = 0; i < 300; ++i) {
    const int x0 = rng() % 200, y0 = rng() % 200, x1 = rng() % 200, y1 = rng() % 200, px = rng() % 200, py = rng() % 200;
    if (x0 == x1 || y0 == y1) continue;
    const double k = static_cast<double>(y1 - y0) / (x1 - x0), v = y0 + (px - x0) * k - py + 0.5;
    if (std::abs(v - std::trunc(v)) < 1e-3 || std::abs(v - std::trunc(v)) > 1 - 1e-3) continue;
    const double q = std::abs(std::trunc(v)) / std::sqrt(k * k + 1);
    if (std::abs(q - std::trunc(q)) < 1e-3 || std::abs(q - std::trunc(q)) > 1 - 1e-3) continue;
    EXPECT_EQ(VS31vDistPt2Line(px, py, x0, y0, x1, y1), static_cast<int>(q));
  }
  // Line fit: exact line, scattered points against least squares in double, one x only, and
  // coordinates whose 32-bit sums would overflow.
  std::vector<BlobPoint> pts;
  for (int x = -3; x < 9; ++x) pts.push_back({x, 2 * x + 1});
  float slope = 0, icpt = 0;
  int32_t vertical = 7;
  VS31vFitLine(pts.data(), static_cast<int32_t>(pts.size()), &slope, &icpt, &vertical);
  EXPECT_EQ(vertical, 0);
  EXPECT_FLOAT_EQ(slope, 2.0f);
  EXPECT_FLOAT_EQ(icpt, 1.0f);
  const struct {
    int n, span;
  } sets[] = {{20, 50}, {200, 400}, {600, 3000}};
  for (const auto &s : sets) {
    pts.clear();
    for (int i = 0; i < s.n; ++i) {
      const int x = static_cast<int>(rng() % s.span);
      pts.push_back({x, static_cast<int>(-0.7 * x + 40 + static_cast<int>(rng() % 21) - 10)});
    }
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (auto &p : pts) sx += p.x, sy += p.y, sxy += double(p.x) * p.y, sxx += double(p.x) * p.x;
    const double n = s.n, want_k = (n * sxy - sx * sy) / (n * sxx - sx * sx), want_b = (sy - want_k * sx) / n;
    VS31vFitLine(pts.data(), s.n, &slope, &icpt, &vertical);
    EXPECT_EQ(vertical, 0);
    EXPECT_NEAR(slope, want_k, 1e-4 * std::max(1.0, std::abs(want_k))) << s.n;
    EXPECT_NEAR(icpt, want_b, 1e-4 * std::max(1.0, std::abs(want_b))) << s.n;
    EXPECT_NEAR(slope, -0.7, 0.2);
  }
  pts = {{4, 1}, {4, 9}, {4, -3}};
  slope = 5, icpt = 6;
  VS31vFitLine(pts.data(), 3, &slope, &icpt, &vertical);
  EXPECT_EQ(vertical, 1);
  EXPECT_EQ(slope, 5.0f);
  EXPECT_EQ(icpt, 6.0f);
  vertical = 0;
  VS31vFitLine(pts.data(), 0, &slope, &icpt, &vertical);
  EXPECT_EQ(vertical, 1);
}

TEST(QvsBlobTools, ReduceAndMapToOrigin) {
  std::mt19937 rng(17);
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{7, 5, 3, 2}, {20, 13, 20, 13}, {9, 9, 4, 7}, {5, 3, 11, 8}, {64, 48, 17, 31}};
  for (const auto &s : sizes) {
    const int sp = s.sw + 3, dp = s.dw + 1;
    Map src(sp * s.sh), dst(dp * s.dh, 77);
    for (auto &v : src) v = static_cast<uint8_t>(rng());
    VS31Reduce(src.data(), sp, s.sw, s.sh, dst.data(), dp, s.dw, s.dh);
    const long long stx = (static_cast<long long>(s.sw) * 65536) / s.dw, sty = (static_cast<long long>(s.sh) * 65536) / s.dh;
    for (int y = 0; y < s.dh; ++y)
      for (int x = 0; x < dp; ++x)
        EXPECT_EQ(dst[y * dp + x], x < s.dw ? src[(y * sty / 65536) * sp + x * stx / 65536] : 77);
  }
  // Worked: 7 columns to 3 take columns 0, 2 and 4 (the nearest resize with its half step takes
  // 0, 2 and 5).
  const Map row = {10, 11, 12, 13, 14, 15, 16};
  Map three(3);
  VS31Reduce(row.data(), 7, 7, 1, three.data(), 3, 3, 1);
  EXPECT_EQ(three, (Map{10, 12, 14}));

  // Mapping back: a large pixel is painted when it lies in the block of a small pixel of value.
  const struct {
    int sw, sh, lw, lh;
  } maps[] = {{10, 8, 25, 17}, {3, 3, 9, 9}, {6, 5, 6, 5}, {7, 4, 30, 13}, {8, 8, 12, 8}};
  for (const auto &s : maps) {
    const int sp = s.sw + 2, lp = s.lw + 3;
    Map small(sp * s.sh), large(lp * s.lh, 40);
    for (auto &v : small) v = rng() % 3 == 0 ? 200 : 1;
    VS31MapToOrigin(small.data(), sp, s.sw, s.sh, large.data(), lp, s.lw, s.lh, 200);
    const double fx = std::floor((s.lw * 65536.0 + 32768) / s.sw), fy = std::floor((s.lh * 65536.0 + 32768) / s.sh);
    const int bw = static_cast<int>(fx / 65536) + 1, bh = static_cast<int>(fy / 65536) + 1;
    for (int Y = 0; Y < s.lh; ++Y)
      for (int X = 0; X < lp; ++X) {
        uint8_t want = 40;
        if (s.sw == s.lw && s.sh == s.lh) {
          want = X < s.lw ? small[Y * sp + X] : 40;
        } else if (X < s.lw) {
          for (int y = 0; y < s.sh; ++y)
            for (int x = 0; x < s.sw; ++x) {
              const int x0 = static_cast<int>(std::floor(x * fx / 65536)) + 1, y0 = static_cast<int>(std::floor(y * fy / 65536)) + 1;
              if (small[y * sp + x] == 200 && X >= x0 && X < x0 + bw && Y >= y0 && Y < y0 + bh) want = 200;
            }
        }
        ASSERT_EQ(large[Y * lp + X], want) << s.sw << "->" << s.lw << " at " << X << "," << Y;
      }
  }
  // Worked: 2 x 2 onto 4 x 4, f = 2.25: pixel (0, 0) paints rows and columns 1 to 3, pixel (1, 1)
  // starts at 3 and is cut by the map's edge.
  Map s2 = {200, 0, 0, 0}, l4(16, 0);
  VS31MapToOrigin(s2.data(), 2, 2, 2, l4.data(), 4, 4, 4, 200);
  EXPECT_EQ(l4, (Map{0, 0, 0, 0, 0, 200, 200, 200, 0, 200, 200, 200, 0, 200, 200, 200}));
  s2 = {0, 0, 0, 200}, l4.assign(16, 0);
  VS31MapToOrigin(s2.data(), 2, 2, 2, l4.data(), 4, 4, 4, 200);
  EXPECT_EQ(CountOf(l4, 200), 1);
  EXPECT_EQ(l4[15], 200);
}

TEST(QvsBlobTools, GaussSmoothAgainstTwoPasses) {
  Pool pool(1 << 16);
  std::mt19937 rng(19);
  const struct {
    int w, h;
  } sizes[] = {{17, 9}, {1, 1}, {2, 5}, {5, 2}, {3, 3}, {40, 1}};
  for (const auto &s : sizes) {
    const int sp = s.w + 5, dp = s.w + 2;
    Map src(sp * s.h), dst(dp * s.h, 99);
    for (auto &v : src) v = static_cast<uint8_t>(rng());
    ASSERT_EQ(VS31GaussSmooth(pool.get(), src.data(), sp, s.w, s.h, dst.data(), dp), 0);
    std::vector<int> across(s.w * s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const bool inner = x > 0 && x < s.w - 1;
        across[y * s.w + x] = inner ? (src[y * sp + x - 1] + 2 * src[y * sp + x] + src[y * sp + x + 1]) / 4 : src[y * sp + x];
      }
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < dp; ++x) {
        int want = 99;
        if (x < s.w)
          want = (y == 0 || y == s.h - 1) ? src[y * sp + x]
                                          : (across[(y - 1) * s.w + x] + 2 * across[y * s.w + x] + across[(y + 1) * s.w + x]) / 4;
        EXPECT_EQ(dst[y * dp + x], want) << s.w << "x" << s.h << " at " << x << "," << y;
      }
  }
  // Worked: a single bright pixel in a 3 x 3 of 0 becomes (2 x 127) / 4 = 63.
  Map one(9, 0), out(9, 1);
  one[4] = 255;
  ASSERT_EQ(VS31GaussSmooth(pool.get(), one.data(), 3, 3, 3, out.data(), 3), 0);
  EXPECT_EQ(out, (Map{0, 0, 0, 0, 63, 0, 0, 0, 0}));
  EXPECT_TRUE(pool.AllFree());
  Pool tiny(64);
  Map big(64 * 64, 8), big_out(64 * 64, 1);
  EXPECT_EQ(VS31GaussSmooth(tiny.get(), big.data(), 64, 64, 64, big_out.data(), 64), -201);
}

// The cut columns from per-column counts, as the steps read.
void SlowCuts(const std::vector<int> &raw, int *left, int *right) {
  const int w = static_cast<int>(raw.size());
  std::vector<int> c = raw;
  int M = 0;
  for (int x = 1; x + 1 < w; ++x) c[x] = (raw[x - 1] + 2 * raw[x] + raw[x + 1]) / 4;
  for (int x = 0; x + 1 < w; ++x) M = std::max(M, raw[x]);
  auto deep = [&](int v) { return v == 0 || 5 * v <= M; };
  *left = 0, *right = w;
  for (int x = 2; x < w / 4; ++x)
    if (c[x - 1] < c[x - 2] && c[x - 1] < c[x] && deep(c[x - 1])) *left = x;
  for (int x = w - 2; x >= (3 * w) / 4; --x)
    if (x >= 1 && c[x] < c[x - 1] && c[x] < c[x + 1] && deep(c[x])) *right = x;
  if (w <= 7) *left = 0;
}

TEST(QvsBlobTools, VerticalProjectionCutsAtDeepValleys) {
  Pool pool(1 << 16);
  std::mt19937 rng(23);
  // Column heights of 255 pixels: a profile with valleys, and random ones.
  std::vector<std::vector<int>> profiles = {
      {20, 20, 20, 20, 1, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0, 20, 20, 20, 20, 20, 20, 20},
      {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
      {5, 0, 5, 0, 5, 0, 5}};
  for (int i = 0; i < 12; ++i) {
    std::vector<int> p(8 + rng() % 40);
    for (auto &v : p) v = rng() % 3 == 0 ? static_cast<int>(rng() % 3) : static_cast<int>(10 + rng() % 14);
    profiles.push_back(p);
  }
  int cut_cases = 0;
  for (const auto &prof : profiles) {
    const int w = static_cast<int>(prof.size()), h = 24, pitch = w + 2;
    Map m(pitch * h, 7);
    for (int x = 0; x < w; ++x) {
      std::vector<int> rows(h);
      for (int y = 0; y < h; ++y) rows[y] = y;
      std::shuffle(rows.begin(), rows.end(), rng);
      for (int k = 0; k < std::min(prof[x], h); ++k) m[rows[k] * pitch + x] = 255;
    }
    std::vector<int> raw(w, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) raw[x] += m[y * pitch + x] == 255;
    int left, right;
    SlowCuts(raw, &left, &right);
    cut_cases += left > 0 || right < w;
    Map want = m;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (x < left || x >= right) want[y * pitch + x] = 0;
    ASSERT_EQ(VS31VertProject(pool.get(), m.data(), pitch, w, h), 0);
    EXPECT_EQ(m, want) << "width " << w << " cuts " << left << " " << right;
  }
  EXPECT_GT(cut_cases, 3);
  // Worked, the first profile: the valley at column 4 (count 1, smoothed 10 > 20 / 5) is too
  // shallow; the one at 24 (smoothed 10 too) also; with zero-count runs both cut.
  std::vector<int> p(32, 20);
  p[3] = p[4] = p[5] = 0, p[25] = p[26] = p[27] = 0;
  Map m(32 * 20, 0);
  for (int x = 0; x < 32; ++x)
    for (int y = 0; y < p[x]; ++y) m[y * 32 + x] = 255;
  ASSERT_EQ(VS31VertProject(pool.get(), m.data(), 32, 32, 20), 0);
  // Smoothed: c[3] = 5, c[4] = 0, c[5] = 5; left cut = 5 (minimum at 4). c[26] = 0: right cut 26.
  for (int x = 0; x < 32; ++x) EXPECT_EQ(m[x], (x < 5 || x >= 26) ? 0 : (p[x] ? 255 : 0)) << x;
  // Valleys at the depth limit: raw counts 4, 4, 4 smooth to 4 at column 4. With the largest
  // count of columns 0 to w - 2 at 20 (20 / 4 = 5) it cuts, at 19 it does not, however high the
  // last column is; rows past h (here 255 in the valley) are not counted.
  const struct {
    int ground, last, extra;
    bool cut;
  } edges[] = {{20, 20, 1, true}, {19, 24, 0, false}};
  for (const auto &e : edges) {
    const int W = 32, H = 24;
    Map v(W * (H + 1), 0);
    for (int x = 0; x < W; ++x) {
      const int n = x == W - 1 ? e.last : (x >= 3 && x <= 5) ? 4 : e.ground;
      for (int y = 0; y < n; ++y) v[y * W + x] = 255;
    }
    if (e.extra)
      for (int x = 3; x <= 5; ++x) v[H * W + x] = 255;
    const Map before = v;
    ASSERT_EQ(VS31VertProject(pool.get(), v.data(), W, W, H), 0);
    for (int x = 0; x < W; ++x) EXPECT_EQ(v[x], e.cut && x < 5 ? 0 : before[x]) << e.ground << " column " << x;
  }
  EXPECT_TRUE(pool.AllFree());
  Pool tiny(64);
  EXPECT_EQ(VS31VertProject(tiny.get(), m.data(), 32, 32, 20), -201);
}

TEST(QvsBlobTools, AdjustedFaceRectangleFollowsTheSkin) {
  Pool pool(1 << 20);
  // Image 480 x 400 over a skin mask of 120 x 100 (4 image pixels a mask pixel). Skin: an ellipse
  // reaching beyond the face rectangle, a small hole (skin) and a large hole (not).
  const int iw = 480, ih = 400, mw = 120, mh = 100;
  const struct {
    int cx, cy, ax, ay, small_hole, big_hole;
    VS31Rect face;
  } cases[] = {{60, 50, 30, 40, 2, 6, {160, 120, 320, 300}},
               {40, 60, 25, 20, 1, 0, {100, 180, 240, 300}},
               {60, 50, 5, 5, 0, 0, {150, 150, 330, 330}},
               {100, 20, 30, 30, 2, 4, {300, 10, 470, 160}}};
  for (const auto &c : cases) {
    Map skin(mw * mh, 0);
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) {
        const double e = std::pow((x - c.cx) / double(c.ax), 2) + std::pow((y - c.cy) / double(c.ay), 2);
        skin[y * mw + x] = e < 1 ? 200 : 30;
        if (std::abs(x - c.cx - 6) < c.small_hole && std::abs(y - c.cy) < c.small_hole) skin[y * mw + x] = 40;
        if (std::abs(x - c.cx + 8) < c.big_hole && std::abs(y - c.cy + 8) < c.big_hole) skin[y * mw + x] = 10;
      }
    VS31Mask mask{skin.data(), mw, mw, mh, {0, 0, mw, mh}};
    VS31Rect R;
    VS31ExtendFaceRect(&R, c.face, iw, ih, 4);
    const int w = (R.right - R.left) / 4, h = (R.bottom - R.top) / 4, min_hole = 20;
    Map work(w * h, 77);
    VS31Mask wm{work.data(), w, w, h, {0, 0, 0, 0}};
    VS31Rect out{};
    ASSERT_EQ(VS31AdjustValidRect(pool.get(), &out, c.face, &mask, &wm, iw, ih, min_hole), 0);
    // The steps: threshold, outside runs from both ends, holes by size, the skin's box.
    Map want(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) want[y * w + x] = skin[(R.top / 4 + y) * mw + R.left / 4 + x] > 50 ? 255 : 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w && want[y * w + x] == 0; ++x) want[y * w + x] = 1;
      for (int x = w - 1; x >= 0 && want[y * w + x] == 0; --x) want[y * w + x] = 1;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (want[y * w + x] == 0) {
          const auto comp = Component(want, w, w, h, x, y, 0);
          for (auto [px, py] : comp) want[py * w + px] = static_cast<int>(comp.size()) >= min_hole ? 1 : 255;
        }
    EXPECT_EQ(work, want);
    int l = w, t = h, r = 0, b = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (want[y * w + x] == 255) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    auto down4 = [](int v) { return v / 4 * 4; };
    EXPECT_EQ(out.left, down4(std::min(c.face.left, l * 4 + R.left)));
    EXPECT_EQ(out.top, down4(std::min(c.face.top, t * 4 + R.top)));
    EXPECT_EQ(out.right, down4(std::max(c.face.right, r * 4 + R.left)));
    EXPECT_EQ(out.bottom, down4(std::max(c.face.bottom, b * 4 + R.top)));
    EXPECT_EQ(wm.rect.left, (out.left - R.left) / 4);
    EXPECT_EQ(wm.rect.top, (out.top - R.top) / 4);
    EXPECT_EQ(wm.rect.right, (out.right - R.left) / 4);
    EXPECT_EQ(wm.rect.bottom, (out.bottom - R.top) / 4);
    if (c.big_hole > 0) EXPECT_GT(CountOf(work, 1), 0);
  }
  // Worked: R = {144, 96, 336, 320}, the work mask 48 x 56 from mask (36, 24). Skin over mask
  // columns 38..85 and rows 28..85 fills work columns 2..47 and rows 4..55, with a one-pixel hole
  // (skin) and a row open to the left edge (outside): out = {152, 112, 332, 316}.
  Map skin(mw * mh, 0);
  for (int y = 28; y < 86; ++y)
    for (int x = 38; x < 86; ++x) skin[y * mw + x] = 255;
  skin[50 * mw + 60] = 0;
  for (int x = 30; x < 70; ++x) skin[40 * mw + x] = 0;
  VS31Mask mask{skin.data(), mw, mw, mh, {0, 0, mw, mh}};
  const VS31Rect face{160, 120, 320, 300};
  Map work(48 * 56);
  VS31Mask wm{work.data(), 48, 48, 56, {}};
  VS31Rect out{};
  ASSERT_EQ(VS31AdjustValidRect(pool.get(), &out, face, &mask, &wm, iw, ih, 20), 0);
  EXPECT_EQ(out.left, 152);
  EXPECT_EQ(out.top, 112);
  EXPECT_EQ(out.right, 332);
  EXPECT_EQ(out.bottom, 316);
  EXPECT_EQ(wm.rect.left, 2);
  EXPECT_EQ(wm.rect.top, 4);
  EXPECT_EQ(wm.rect.right, 47);
  EXPECT_EQ(wm.rect.bottom, 55);
  EXPECT_EQ(work[(50 - 24) * 48 + 60 - 36], 255);
  EXPECT_EQ(work[(40 - 24) * 48 + 0], 1);
  EXPECT_EQ(work[(40 - 24) * 48 + 33], 1);
  EXPECT_EQ(work[(40 - 24) * 48 + 34], 255);
  EXPECT_TRUE(pool.AllFree());
  Pool tiny(64);
  EXPECT_EQ(VS31AdjustValidRect(tiny.get(), &out, face, &mask, &wm, iw, ih, 20), -201);
  // A work mask larger than the crop is written only over the crop; a skin mask of the image's
  // own size works at one pixel a mask pixel.
  {
    const int W = 160, Hh = 140;
    Map skin1(W * Hh, 0);
    for (int y = 35; y < 106; ++y)
      for (int x = 46; x < 114; ++x) skin1[y * W + x] = 200;
    VS31Mask m1{skin1.data(), W, W, Hh, {0, 0, W, Hh}};
    const VS31Rect f1{50, 40, 110, 100};
    VS31Rect R1;
    VS31ExtendFaceRect(&R1, f1, W, Hh, 1);
    const int cw = R1.right - R1.left, ch = R1.bottom - R1.top;
    Map big((cw + 6) * (ch + 3), 77);
    VS31Mask wm1{big.data(), cw + 6, cw + 6, ch + 3, {}};
    VS31Rect o1{};
    ASSERT_EQ(VS31AdjustValidRect(pool.get(), &o1, f1, &m1, &wm1, W, Hh, 20), 0);
    for (int y = 0; y < ch + 3; ++y)
      for (int x = 0; x < cw + 6; ++x)
        if (x >= cw || y >= ch) ASSERT_EQ(big[y * (cw + 6) + x], 77) << x << "," << y;
    // R = {44, 32, 116, 108}; the skin's box 46..113 x 35..105 joined with the face.
    EXPECT_EQ(R1.left, 44);
    EXPECT_EQ(R1.bottom, 108);
    EXPECT_EQ(o1.left, 44);
    EXPECT_EQ(o1.top, 32);
    EXPECT_EQ(o1.right, 112);
    EXPECT_EQ(o1.bottom, 104);
    EXPECT_EQ(wm1.rect.right, 68);
    EXPECT_EQ(wm1.rect.bottom, 72);
    EXPECT_EQ(big[10 * (cw + 6) + 10], 255);
  }
  VS31Mask none{nullptr, 0, 0, 0, {}};
  EXPECT_EQ(VS31AdjustValidRect(pool.get(), &out, face, &none, &wm, iw, ih, 20), -2);
}

}  // namespace
