/*
 * Checks the labelling against an independent flood fill and the region choice against
 * hand-computed sizes. The flood fill numbers regions by their first pixel in raster order, the
 * order the labelling must also produce, so records and label images can be compared index by
 * index. Random masks and small shapes go through that comparison. Further tests cover the label
 * limit, the agreement of the two rule sets and the ratio thresholds of the region choice. Images
 * and records come from a null pool handle, and the records are freed by each caller.
 */
#include "qxr_label.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Owns one 32-bit single-channel image for the length of a scope. Pixels are reached through the
// row table, so tests need not know the stride.
struct LabelImg {
  QXRRawImage *p = nullptr;
  explicit LabelImg(int w, int h) : p(qfvideomskd_CreateImg(nullptr, w, h, 32, 1)) {}
  ~LabelImg() { qfvideomskd_ReleaseImg(nullptr, &p); }
  int32_t &at(int x, int y) { return reinterpret_cast<int32_t *>(p->rows[y])[x]; }
};

// The box covers all pixels of the region, while count, sx and sy take interior ones only, as in
// QXRRegion.
struct RefRegion {
  int min_x, min_y, max_x, max_y;
  int64_t count = 0, sx = 0, sy = 0;
};

// Breadth-first 8-connected components of the pixels unequal to bg outside row 0 and column 0,
// in order of their first pixel in raster order. Counts and sums use the interior only.
std::vector<RefRegion> reference_labels(LabelImg &in, int32_t bg, std::vector<int32_t> &lab) {
  const int w = in.p->width, h = in.p->height;
  lab.assign(static_cast<size_t>(w) * h, 0);
  std::vector<RefRegion> out;
  // The range tests come first, so neighbours at -1, w or h are rejected before the image is read.
  auto fg = [&](int x, int y) { return x >= 1 && y >= 1 && x < w && y < h && in.at(x, y) != bg; };
  std::vector<std::pair<int, int>> queue;
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w; ++x) {
      if (!fg(x, y) || lab[y * w + x]) continue;
      const int id = static_cast<int>(out.size()) + 1;
      RefRegion r{x, y, x, y};
      queue.assign(1, {x, y});
      lab[y * w + x] = id;
      for (size_t q = 0; q < queue.size(); ++q) {
        // The pair is copied, not referenced, because push_back below may move the queue's
        // storage.
        const auto [px, py] = queue[q];
        r.min_x = std::min(r.min_x, px);
        r.max_x = std::max(r.max_x, px);
        r.min_y = std::min(r.min_y, py);
        r.max_y = std::max(r.max_y, py);
        if (px <= w - 2 && py <= h - 2) {
          ++r.count;
          r.sx += px;
          r.sy += py;
        }
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (fg(px + dx, py + dy) && !lab[(py + dy) * w + px + dx]) {
              // Marked when queued rather than when visited, so no pixel enters the queue twice
              // and is counted twice.
              lab[(py + dy) * w + px + dx] = id;
              queue.push_back({px + dx, py + dy});
            }
      }
      out.push_back(r);
    }
  return out;
}

// Runs the labelling with stride addressing and integer centroids, so the centroids must equal the
// truncated quotients of the reference sums exactly.
void expect_matches_reference(LabelImg &in, int32_t bg) {
  const int w = in.p->width, h = in.p->height;
  std::vector<int32_t> lab;
  const std::vector<RefRegion> ref = reference_labels(in, bg, lab);
  LabelImg out(w, h);
  QXRRegion *reg = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(nullptr, in.p, bg, out.p, &reg);
  // A count mismatch leaves this helper at once, which keeps the indexing of ref and reg below in
  // range.
  ASSERT_EQ(n, static_cast<int32_t>(ref.size()));
  if (n == 0) {
    EXPECT_EQ(reg, nullptr);
  }
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    const RefRegion &r = ref[k];
    EXPECT_EQ(reg[k].label, k + 1);
    EXPECT_EQ(reg[k].min_x, r.min_x);
    EXPECT_EQ(reg[k].min_y, r.min_y);
    EXPECT_EQ(reg[k].max_x, r.max_x);
    EXPECT_EQ(reg[k].max_y, r.max_y);
    EXPECT_EQ(reg[k].count, r.count);
    EXPECT_EQ(reg[k].cx, r.count ? r.sx / r.count : 0);
    EXPECT_EQ(reg[k].cy, r.count ? r.sy / r.count : 0);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row 0 and column 0 must be bg even where the input has foreground. The last row and column
      // are not compared, because final labels are written to the interior only.
      if (x == 0 || y == 0) {
        ASSERT_EQ(out.at(x, y), bg) << x << "," << y;
      } else if (x < w - 1 && y < h - 1) {
        ASSERT_EQ(out.at(x, y), lab[y * w + x] ? lab[y * w + x] : bg) << x << "," << y;
      }
    }
  MMemFree(nullptr, reg);
}

TEST(Labelling, RandomMasksMatchFloodFill) {
  struct Case { int w, h; int density_pct; int32_t bg; uint32_t seed; };
  // The cases include images with no interior, backgrounds other than 0, and a 200 x 180 image
  // whose 36000 pixels give a limit of 1125 instead of 1024. Foreground takes three different
  // values, so a region may mix them.
  const Case cases[] = {
      {1, 1, 100, 0, 1},  {2, 5, 80, 0, 2},    {5, 2, 80, 0, 3},    {17, 13, 45, 0, 4},
      {64, 48, 55, 0, 5}, {64, 48, 30, 7, 6},  {101, 37, 60, -1, 7}, {200, 180, 70, 0, 8},
      {33, 29, 95, 0, 9}, {40, 40, 5, 0, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
    std::mt19937 rng(c.seed);
    LabelImg in(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        in.at(x, y) = static_cast<int>(rng() % 100) < c.density_pct ? c.bg + 1 + static_cast<int32_t>(rng() % 3) : c.bg;
    // A byte copy of the input, taken to show that this rule set leaves the border pixels alone.
    LabelImg copy(c.w, c.h);
    std::copy(in.p->data, in.p->data + in.p->size, copy.p->data);
    expect_matches_reference(in, c.bg);
    EXPECT_TRUE(std::equal(in.p->data, in.p->data + in.p->size, copy.p->data));  // input unchanged
  }
}

TEST(Labelling, Shapes) {
  struct Case { const char *name; int w, h; std::vector<std::pair<int, int>> on; int regions; };
  // In the U shape the arms start as labels 1 and 2 and meet at (3, 4), where the upper-right and
  // left neighbours are joined into one region. The last-column region has no interior pixel, so
  // it counts as a region with count 0 and centroid 0.
  const Case cases[] = {
      {"empty", 6, 6, {}, 0},
      {"diagonal pair", 6, 6, {{1, 1}, {2, 2}}, 1},
      {"two apart", 6, 6, {{1, 1}, {3, 1}}, 2},
      {"first row and column", 6, 6, {{0, 3}, {3, 0}}, 0},
      {"U shape", 8, 8, {{1, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 3}, {5, 2}, {5, 1}}, 1},
      {"last column only", 6, 6, {{5, 2}, {5, 3}}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LabelImg in(c.w, c.h);
    for (auto [x, y] : c.on) in.at(x, y) = 255;
    LabelImg out(c.w, c.h);
    QXRRegion *reg = nullptr;
    EXPECT_EQ(qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, out.p, &reg), c.regions);
    MMemFree(nullptr, reg);
    expect_matches_reference(in, 0);
  }
}

TEST(Labelling, LabelLimitIsReported) {
  // Isolated pixels at odd coordinates of a 100 x 100 image (limit 1024): 1022 labels fit.
  for (const int count : {1022, 1023}) {
    // Pixels two apart touch no other, so each takes a label of its own and none are merged; the
    // number placed is the number of labels needed.
    LabelImg in(100, 100);
    int placed = 0;
    for (int y = 1; y < 99 && placed < count; y += 2)
      for (int x = 1; x < 99 && placed < count; x += 2, ++placed) in.at(x, y) = 1;
    LabelImg out(100, 100);
    QXRRegion *reg = nullptr;
    const int32_t n = qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, out.p, &reg);
    if (count == 1022) {
      EXPECT_EQ(n, 1022);
      EXPECT_NE(reg, nullptr);
    } else {
      EXPECT_EQ(n, QXR_LABEL_LIMIT_REACHED);
      EXPECT_EQ(reg, nullptr);
    }
    MMemFree(nullptr, reg);
  }
  // 400 x 400 has a limit of 5000.
  LabelImg in(400, 400);
  // A limit of 5000 leaves 4998 usable labels, so 4999 isolated pixels are one too many.
  int placed = 0;
  for (int y = 1; y < 399 && placed < 4999; y += 2)
    for (int x = 1; x < 399 && placed < 4999; x += 2, ++placed) in.at(x, y) = 1;
  LabelImg out(400, 400);
  QXRRegion *reg = nullptr;
  EXPECT_EQ(qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, out.p, &reg), QXR_LABEL_LIMIT_REACHED);
  EXPECT_EQ(qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, nullptr, &reg), -4);
  EXPECT_EQ(qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, out.p, nullptr), -4);
}

TEST(Labelling, OlderRulesClearTheInputBorderAndAgree) {
  std::mt19937 rng(21);
  LabelImg in(50, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) in.at(x, y) = rng() % 2;
  LabelImg a(50, 40), b(50, 40);
  QXRRegion *ra = nullptr, *rb = nullptr;
  // This call must come first: the older rules overwrite the input's first row and column. The
  // counts still agree, since both rule sets ignore foreground there.
  const int32_t na = qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, a.p, &ra);
  const int32_t nb = qfvideomskd_Connectivity_labeling(nullptr, in.p, 0, b.p, &rb);
  ASSERT_EQ(na, nb);
  for (int x = 0; x < 50; ++x) EXPECT_EQ(in.at(x, 0), 0);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(in.at(0, y), 0);
  for (int k = 0; k < na; ++k) {
    EXPECT_EQ(ra[k].count, rb[k].count);
    EXPECT_EQ(ra[k].min_x, rb[k].min_x);
    EXPECT_EQ(ra[k].max_y, rb[k].max_y);
  }
  // The older centroids add x / count in single precision per pixel, in raster order.
  std::vector<float> sx(static_cast<size_t>(na), 0.0f), sy(static_cast<size_t>(na), 0.0f);
  // Float addition depends on order, so this loop visits the interior pixels in the same sequence
  // as the labelling does.
  for (int y = 1; y < 39; ++y)
    for (int x = 1; x < 49; ++x) {
      const int32_t l = a.at(x, y);
      if (l == 0) continue;
      const float n = static_cast<float>(ra[l - 1].count);
      sx[l - 1] += static_cast<float>(x) / n;
      sy[l - 1] += static_cast<float>(y) / n;
    }
  for (int k = 0; k < na; ++k) {
    if (ra[k].count == 0) continue;
    EXPECT_EQ(rb[k].cx, static_cast<int32_t>(sx[k])) << k;
    EXPECT_EQ(rb[k].cy, static_cast<int32_t>(sy[k])) << k;
  }
  // Compares whole images, including the last row and column that the reference comparison skips.
  EXPECT_TRUE(std::equal(a.p->data, a.p->data + a.p->size, b.p->data));
  MMemFree(nullptr, ra);
  MMemFree(nullptr, rb);
}

void fill(LabelImg &img, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) img.at(x, y) = 9;
}

TEST(Labelling, MaxRegionRatioRule) {
  // Region A: 100 pixels at the top left; region B: 10 wide, first pixel on A's first row.
  const QXRRect near_a{5, 5, 15, 15}, near_b{40, 5, 50, 22};
  struct Case { int b_rows; bool b_extra; QXRRect ref; int32_t kept; };
  // A is met first, so B is judged against a best size of 100. For near_b the centre is (45, 13):
  // A's centroid (9, 9) has squared distance 1312 and B's (44, 13) has 1, so B wins at ratio 1.7.
  const Case cases[] = {
      {17, false, near_a, 100}, {17, false, near_b, 170},  // ratio 1.7: only when nearer
      {18, false, near_a, 100}, {18, false, near_b, 180},  // 1.8 in single precision is below 1.8
      {18, true, near_a, 181},                             // 1.81: whatever the distance
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.b_rows << (c.b_extra ? "+1" : ""));
    LabelImg img(100, 60);
    fill(img, 5, 5, 10, 10);
    fill(img, 40, 5, 10, c.b_rows);
    // This pixel touches B's first row at its right end and raises B from 180 to 181.
    if (c.b_extra) img.at(50, 5) = 9;
    QXRRect out{-1, -1, -1, -1};
    EXPECT_EQ(qfvideomskd_Maxregion_labeling(nullptr, &*img.p, 0, &out, &c.ref), c.kept);
    const bool a = c.kept == 100;
    EXPECT_EQ(out.left, a ? 5 : 40);
    // The bottom is inclusive: 18 rows starting at y = 5 end at 22, which is 4 + 18.
    EXPECT_EQ(out.bottom, a ? 14 : 4 + c.b_rows);
    int n255 = 0, others = 0;
    // A pixel that is neither 255 nor 0 adds 1001 to n255, so a stray value makes the count check
    // fail.
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) (img.at(x, y) == 255 ? n255 : (img.at(x, y) == 0 ? others : n255 += 1000))++;
    EXPECT_EQ(n255, c.kept);
  }
  // Regions apart only in y: the nearer of the two by y distance.
  for (const bool near_lower : {false, true}) {
    LabelImg img(40, 60);
    fill(img, 5, 5, 10, 10);
    fill(img, 5, 30, 10, 17);
    // The lower region has 170 pixels against 100, a ratio of 1.7, so distance decides. Both
    // centroids share the same x, which leaves only y to tell them apart.
    const QXRRect ref = near_lower ? QXRRect{5, 30, 15, 47} : QXRRect{5, 5, 15, 15};
    QXRRect out{};
    EXPECT_EQ(qfvideomskd_Maxregion_labeling(nullptr, img.p, 0, &out, &ref), near_lower ? 170 : 100);
    EXPECT_EQ(out.top, near_lower ? 30 : 5);
  }
  // A later, nearer region of 80 pixels replaces a best of 100 (ratio 0.8 counts as above 0.8).
  LabelImg img(100, 60);
  fill(img, 5, 5, 10, 10);
  fill(img, 70, 5, 8, 10);
  const QXRRect near_c{70, 5, 78, 15};
  QXRRect out{};
  // This form fills the area outside the region with 64, which the corner check below relies on.
  EXPECT_EQ(qfvideomskd_Maxregion_labeling2(nullptr, img.p, 0, &out, &near_c), 80);
  EXPECT_EQ(out.left, 70);
  EXPECT_EQ(img.at(0, 0), 64);
  EXPECT_EQ(img.at(70, 5), 255);
  // A single region is kept.
  LabelImg one(20, 20);
  fill(one, 3, 4, 5, 6);
  out = {};
  // The reference centre (74, 10) lies outside this 20 x 20 image and farther away than the
  // starting distance allows. The region still wins, because 30 pixels against the starting size
  // of 1 passes the ratio test alone.
  EXPECT_EQ(qfvideomskd_Maxregion_labeling(nullptr, one.p, 0, &out, &near_c), 30);
  EXPECT_EQ(out.top, 4);
  EXPECT_EQ(one.at(3, 4), 255);
  // No region: image and rectangle unchanged.
  LabelImg empty(10, 10);
  // Distinct values make any write to the rectangle visible; a result of 0 from the labelling
  // skips the whole selection step.
  out = {1, 2, 3, 4};
  EXPECT_EQ(qfvideomskd_Maxregion_labeling(nullptr, empty.p, 0, &out, &near_c), 0);
  EXPECT_EQ(out.right, 3);
}

}  // namespace
