// Masks and rectangles: labelling, window filters and seed fill against brute-force references
// on random masks, and the small cases whose results are fixed.
#include "vs31_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "kit_test_util.h"

namespace {

// A mask over a vector of its own (pitch = width rounded up to 4, like VS31MaskCreate's).
struct OwnedMask {
  // m.data points into this vector. The implicit copy duplicates the vector but not the pointer's
  // target, so a copied OwnedMask still addresses the original's pixels until its data is set
  // again.
  std::vector<uint8_t> bytes;
  VS31Mask m{};
  OwnedMask(int32_t w, int32_t h) : bytes(static_cast<size_t>((w + 3) & ~3) * h, 0) {
    m.data = bytes.data();
    m.pitch = (w + 3) & ~3;
    m.width = w;
    m.height = h;
    // The rectangle starts as the whole mask, whereas CreateCopyAndRelease expects an empty one
    // from VS31MaskCreate.
    m.rect = VS31Rect{0, 0, w, h};
  }
  uint8_t &at(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * m.pitch + x]; }
};

// Random mask: each pixel is `value` with probability `density`, else one of two other values.
OwnedMask RandomMask(std::mt19937 &rng, int32_t w, int32_t h, double density, uint8_t value) {
  OwnedMask out(w, h);
  std::uniform_real_distribution<double> u(0, 1);
  // The second draw happens only when the first one misses, so the random sequence depends on the
  // pixels. A fixed seed still reproduces the same mask.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.at(x, y) = u(rng) < density ? value : (u(rng) < 0.5 ? 0 : 17);
  // Returning by value is fine for the inner pointer: the vector is either built in place or
  // moved, and a move keeps its buffer where it was.
  return out;
}

// Components of the pixels equal to `value`, by breadth-first search: component id per pixel
// (-1 outside), sizes and border flags.
struct Components {
  std::vector<int> id;
  std::vector<int> size;
  std::vector<bool> border;
};
Components Reference(OwnedMask &mask, uint8_t value) {
  const int32_t w = mask.m.width, h = mask.m.height;
  Components c;
  c.id.assign(static_cast<size_t>(w) * h, -1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Raster order means the first unvisited match opens a new component. Ids are packed by
      // width, while mask.at steps by pitch.
      if (mask.at(x, y) != value || c.id[y * w + x] >= 0) continue;
      const int n = static_cast<int>(c.size.size());
      c.size.push_back(0);
      c.border.push_back(false);
      std::deque<std::pair<int, int>> queue{{x, y}};
      // The id is set on queueing, not on popping. Otherwise two neighbours could queue the same
      // pixel and count it twice.
      c.id[y * w + x] = n;
      while (!queue.empty()) {
        auto [px, py] = queue.front();
        queue.pop_front();
        ++c.size[n];
        // One pixel on the mask's outer row or column flags the whole component.
        if (px == 0 || py == 0 || px == w - 1 || py == h - 1) c.border[n] = true;
        const int nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
        for (auto &q : nb) {
          if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
          if (mask.at(q[0], q[1]) != value || c.id[q[1] * w + q[0]] >= 0) continue;
          c.id[q[1] * w + q[0]] = n;
          queue.push_back({q[0], q[1]});
        }
      }
    }
  return c;
}

struct RandomCase {
  int32_t width, height;
  double density;
  uint32_t seed;
};

// The one-pixel-wide shapes have no interior for a window of radius 1. The full 256 x 256 mask is
// a single component of 65536 pixels, one more than a 16-bit count can hold.
const RandomCase kRandomCases[] = {
    {1, 1, 1.0, 1},   {1, 9, 0.6, 2},    {9, 1, 0.6, 3},    {7, 5, 0.5, 4},    {33, 17, 0.55, 5},
    {64, 64, 0.45, 6}, {64, 64, 0.6, 7}, {64, 64, 0.8, 8},  {100, 37, 0.7, 9}, {64, 64, 1.0, 10},
    {256, 256, 1.0, 11}, {256, 256, 0.58, 12},
};

// One table of random masks through labelling, dilate/erode and seed fill, each against its
// brute-force reference.
TEST(Vs31MaskRandom, LabellingFiltersAndSeedFillMatchReferences) {
  kit_test::Pool pool(8 << 20);
  for (const RandomCase &rc : kRandomCases) {
    SCOPED_TRACE(testing::Message() << rc.width << "x" << rc.height << " density " << rc.density);
    std::mt19937 rng(rc.seed);
    const uint8_t value = 200;
    OwnedMask mask = RandomMask(rng, rc.width, rc.height, rc.density, value);
    const int32_t w = rc.width, h = rc.height;

    // Labelling.
    {
      const Components ref = Reference(mask, value);
      // The fill of -7 is neither background (0) nor a label (above 0), so a pixel that labelling
      // forgets to write fails one of the checks below.
      std::vector<int16_t> map(static_cast<size_t>(w) * h, -7);
      std::vector<VS31LabelEntry> table(static_cast<size_t>(w) * h + 1);
      const int32_t used =
          VS31MaskColor(mask.m.data, w, h, mask.m.pitch, nullptr, value, map.data(), table.data(), w * h);
      // Labelling may open several entries for one component and join them later, so the number of
      // used entries can exceed the number of components but not fall below it.
      ASSERT_GE(used, static_cast<int32_t>(ref.size.size()));
      std::vector<int> root_of_component(ref.size.size(), -1);
      for (int32_t i = 0; i < w * h; ++i) {
        const int comp = ref.id[i];
        if (comp < 0) {
          ASSERT_EQ(map[i], 0) << i;
          continue;
        }
        ASSERT_GT(map[i], 0) << i;
        ASSERT_LE(map[i], used);
        // Map values are one-based, which leaves 0 for unlabelled pixels; label k is table entry k
        // - 1. The entry of a merged label must already carry the root, total count and border
        // flag of the whole component.
        const VS31LabelEntry e = table[map[i] - 1];
        const int root = e.label & 0x3FFF;
        // The first pixel met fixes the component's root, and later pixels must agree with it.
        if (root_of_component[comp] < 0) root_of_component[comp] = root;
        ASSERT_EQ(root, root_of_component[comp]) << "pixel " << i;
        // Both sides are cut to 16 bits because the count wraps: the full 256 x 256 mask has 65536
        // pixels, which compares as 0.
        ASSERT_EQ(static_cast<uint16_t>(e.count), static_cast<uint16_t>(ref.size[comp])) << "pixel " << i;
        ASSERT_EQ((e.label & VS31_LABEL_BORDER) != 0, ref.border[comp]) << "pixel " << i;
      }
      // Distinct components have distinct roots.
      std::vector<int> roots = root_of_component;
      // std::unique compares neighbours only, so the roots are sorted first; a root shared by two
      // components would then show up as a repeat.
      std::sort(roots.begin(), roots.end());
      EXPECT_EQ(std::unique(roots.begin(), roots.end()), roots.end());
    }

    // Dilate and erode, into another mask and in place, for n = 1, 3, 4, 7.
    for (int32_t n : {1, 3, 4, 7}) {
      for (bool in_place : {false, true}) {
        for (bool dilate : {true, false}) {
          SCOPED_TRACE(testing::Message() << "n " << n << (dilate ? " dilate" : " erode") << (in_place ? " in place" : ""));
          OwnedMask src = mask;
          // Without this the copy would still point at mask's pixels, and the in-place filter
          // would overwrite the input that the expected values are read from.
          src.m.data = src.bytes.data();
          OwnedMask out(w, h);
          // An arbitrary rectangle, checked again after the call: filtering into another mask must
          // leave the destination's rectangle as it was.
          out.m.rect = VS31Rect{1, 2, 3, 4};
          VS31Mask *dst = in_place ? &src.m : &out.m;
          const int32_t rc2 = dilate ? VS31MaskDilate(pool.get(), &src.m, dst, n) : VS31MaskErode(pool.get(), &src.m, dst, n);
          ASSERT_EQ(rc2, 0);
          // An even n acts like the next odd size: n = 4 gives r = 2 and so a 5 x 5 window, while
          // n = 1 gives r = 0 and a plain copy.
          const int32_t r = n / 2;
          OwnedMask &got = in_place ? src : out;
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
              int expect = mask.at(x, y);
              // Pixels whose window would leave the mask keep their source value. For the 7 x 5
              // mask and n = 7, r is 3 and no y satisfies 3 <= y < 2, so the whole mask is
              // expected back unchanged.
              if (x >= r && x < w - r && y >= r && y < h - r) {
                // 0 and 255 are the neutral starts for a maximum and a minimum over bytes.
                expect = dilate ? 0 : 255;
                for (int32_t j = -r; j <= r; ++j)
                  for (int32_t i = -r; i <= r; ++i)
                    expect = dilate ? std::max<int>(expect, mask.at(x + i, y + j)) : std::min<int>(expect, mask.at(x + i, y + j));
              }
              ASSERT_EQ(got.at(x, y), expect) << x << "," << y;
            }
          if (!in_place) {
            EXPECT_EQ(out.m.rect.left, 1);
            EXPECT_EQ(out.m.rect.bottom, 4);
          }
        }
      }
    }

    // Convex closing keeps every match and only adds matches.
    {
      OwnedMask c = mask;
      // Repointed for the same reason as the filter source: mask must stay intact for the
      // comparison.
      c.m.data = c.bytes.data();
      VS31MaskConvex(&c.m, nullptr, value, nullptr, value);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // A pixel may change in one way only, from something else to value. Any other pixel must
          // still hold its old 0 or 17.
          if (mask.at(x, y) == value) {
            ASSERT_EQ(c.at(x, y), value) << x << "," << y;
          } else if (c.at(x, y) != value) {
            ASSERT_EQ(c.at(x, y), mask.at(x, y)) << x << "," << y;
          }
        }
    }

    // Seed fill of value -> value + 1 inside a sub-rectangle, from several seeds.
    for (int trial = 0; trial < 4; ++trial) {
      OwnedMask m = mask;
      m.m.data = m.bytes.data();
      std::uniform_int_distribution<int32_t> ux(0, w - 1), uy(0, h - 1);
      // The four bounds are inclusive here, so the half-open rectangle stored in the mask gets + 1
      // on its right and bottom.
      int32_t l = ux(rng), r2 = ux(rng), t = uy(rng), b = uy(rng);
      if (l > r2) std::swap(l, r2);
      if (t > b) std::swap(t, b);
      // The first trial always covers the whole mask; the others use random boxes, which can be a
      // single row or column.
      if (trial == 0) l = 0, t = 0, r2 = w - 1, b = h - 1;
      m.m.rect = VS31Rect{l, t, r2 + 1, b + 1};
      // The seed lies inside the rectangle but may fall on a pixel that does not match, which
      // tests the fill that changes nothing.
      const int32_t sx = std::uniform_int_distribution<int32_t>(l, r2)(rng);
      const int32_t sy = std::uniform_int_distribution<int32_t>(t, b)(rng);
      // Reference: breadth-first search restricted to the rectangle.
      OwnedMask expect = mask;
      int count = 0;
      // The box starts as the seed's own cell, so a seed that does not match expects a count of 0
      // and a 1 x 1 rectangle at the seed.
      VS31Rect box{sx, sy, sx + 1, sy + 1};
      if (expect.at(sx, sy) == value) {
        std::deque<std::pair<int, int>> queue{{sx, sy}};
        // Writing 201 also marks the pixel as visited, since it no longer equals 200. That is why
        // it is written before the pixel is queued.
        expect.at(sx, sy) = value + 1;
        while (!queue.empty()) {
          auto [px, py] = queue.front();
          queue.pop_front();
          ++count;
          box = VS31RectUnion(box, VS31Rect{px, py, px + 1, py + 1});
          const int nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
          for (auto &q : nb) {
            if (q[0] < l || q[1] < t || q[0] > r2 || q[1] > b || expect.at(q[0], q[1]) != value) continue;
            expect.at(q[0], q[1]) = value + 1;
            queue.push_back({q[0], q[1]});
          }
        }
      }
      auto plus_one = [](uint32_t v, uint32_t) -> uint32_t { return v + 1; };
      SCOPED_TRACE(testing::Message() << "seed " << sx << "," << sy);
      EXPECT_EQ(VS31MaskFillBySeed(pool.get(), &m.m, sx, sy, nullptr, value, plus_one, 0), count);
      // Whole buffers are compared, so pixels outside the rectangle and the row padding must be
      // untouched too. A 33-wide mask has a pitch of 36 and three such padding bytes per row.
      EXPECT_EQ(m.bytes, expect.bytes);
      EXPECT_EQ(m.m.rect.left, box.left);
      EXPECT_EQ(m.m.rect.top, box.top);
      EXPECT_EQ(m.m.rect.right, box.right);
      EXPECT_EQ(m.m.rect.bottom, box.bottom);
    }
  }
  // After the table has run, no allocation may be left, and the free space must have joined back
  // into one chunk.
  MMemStats stats;
  ASSERT_EQ(MMemGetStats(pool.get(), &stats), 0);
  EXPECT_EQ(stats.used_chunks, 0);
  EXPECT_EQ(stats.free_chunks, 1);
}

TEST(Vs31Mask, CreateCopyAndRelease) {
  kit_test::Pool pool(1 << 16);
  VS31Mask a{}, b{}, c{};
  // A width of 5 rounds up to a pitch of 8, so the last pixel of row 2 sits at 2 * 8 + 4 in the
  // buffer.
  ASSERT_EQ(VS31MaskCreate(pool.get(), &a, 5, 3), 0);
  EXPECT_EQ(a.pitch, 8);
  EXPECT_TRUE(VS31RectEmpty(a.rect));
  ASSERT_EQ(VS31MaskCreate(pool.get(), &b, 5, 3), 0);
  VS31MaskSet(&a, 9);
  a.rect = VS31Rect{1, 1, 4, 2};
  ASSERT_EQ(VS31MaskCpy(&a, &b), 0);
  EXPECT_EQ(b.data[2 * b.pitch + 4], 9);
  EXPECT_EQ(b.rect.right, 4);
  // Copying a mask onto itself must succeed as well.
  EXPECT_EQ(VS31MaskCpy(&a, &a), 0);

  // These two differ by one row only, which is enough for the copy to fail with -102 and leave the
  // destination's pixels alone.
  VS31Mask ten{}, eleven{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &ten, 10, 10), 0);
  ASSERT_EQ(VS31MaskCreate(pool.get(), &eleven, 10, 11), 0);
  VS31MaskSet(&ten, 1);
  VS31MaskSet(&eleven, 2);
  EXPECT_EQ(VS31MaskCpy(&ten, &eleven), -102);
  EXPECT_EQ(eleven.data[0], 2);

  EXPECT_EQ(VS31MaskCreate(pool.get(), &c, 0, 4), -2);
  EXPECT_EQ(c.data, nullptr);
  // 4000 x 4000 needs 16,000,000 bytes from a pool of 65,536. The failed call must leave data
  // null, so c needs no release.
  EXPECT_EQ(VS31MaskCreate(pool.get(), &c, 4000, 4000), -201);
  EXPECT_EQ(c.data, nullptr);
  // Releasing a null mask pointer must be harmless.
  VS31MaskRelease(pool.get(), nullptr);
  for (VS31Mask *m : {&a, &b, &ten, &eleven}) {
    VS31MaskRelease(pool.get(), m);
    EXPECT_EQ(m->data, nullptr);
  }
  MMemStats stats;
  ASSERT_EQ(MMemGetStats(pool.get(), &stats), 0);
  EXPECT_EQ(stats.used_chunks, 0);
}

TEST(Vs31Mask, RangesAndBoxes) {
  OwnedMask m(12, 9);
  // The constructor set the rectangle to the full 12 x 9, so a right edge of 0 shows that scanning
  // an all-zero mask really replaced it.
  VS31MaskRange(&m.m);
  EXPECT_EQ(m.m.rect.right, 0);
  // A value in the last column and row lies inside the rectangle.
  m.at(11, 8) = 3;
  VS31MaskRange(&m.m);
  EXPECT_EQ(m.m.rect.left, 11);
  EXPECT_EQ(m.m.rect.top, 8);
  EXPECT_EQ(m.m.rect.right, 12);
  EXPECT_EQ(m.m.rect.bottom, 9);
  // The second value pulls in left and top only: the box now spans columns 2 to 11 and rows 3 to
  // 8.
  m.at(2, 3) = 1;
  VS31MaskRange(&m.m);
  EXPECT_EQ(m.m.rect.left, 2);
  EXPECT_EQ(m.m.rect.top, 3);

  // Valid rectangle against a value, in the frame of the rectangle's origin.
  OwnedMask v(8, 6);
  VS31MaskSet(&v.m, 50);
  v.m.rect = VS31Rect{100, 200, 108, 206};
  VS31Rect out{};
  VS31MaskValidRect(&out, &v.m, 50);
  EXPECT_TRUE(VS31RectEmpty(out));
  // With no pixel different from 50 the result is inverted: left ends at the rectangle's right
  // edge (108) and right at its left edge plus one (101). Test such a result for emptiness before
  // using its edges.
  EXPECT_EQ(out.left, 108);
  EXPECT_EQ(out.right, 101);
  v.at(3, 1) = 0;
  v.at(6, 4) = 0;
  v.at(1, 2) = 7;
  // The pixels that differ from 50 span x 1 to 6 and y 1 to 4. Adding the origin (100, 200) and
  // the half-open + 1 gives 101, 201, 107, 205.
  VS31MaskValidRect(&out, &v.m, 50);
  EXPECT_EQ(out.left, 101);
  EXPECT_EQ(out.top, 201);
  EXPECT_EQ(out.right, 107);
  EXPECT_EQ(out.bottom, 205);

  const uint8_t row[] = {0, 5, 9, 2};
  // The low half holds the first index whose value reaches the limit and the high half one past
  // the last. For limit 5 those are indices 1 and 2, so 1 and 3. With no hit the low half is the
  // length, 4, and the high half 0.
  EXPECT_EQ(VS31MaskLineRange(row, 4, 5), 0x00030001u);
  EXPECT_EQ(VS31MaskLineRange(row, 4, 10), 4u);

  VS31Rect r{-5, 3, 50, 8};
  VS31RectTrim(&r, 0, 0, 20, 6);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.right, 20);
  EXPECT_EQ(r.bottom, 6);
  const VS31Rect u = VS31RectUnion({0, 0, 2, 2}, {5, 1, 6, 9});
  EXPECT_EQ(u.right, 6);
  EXPECT_EQ(u.bottom, 9);
  // The two rectangles share no column: the larger left edge is 5 and the smaller right edge is 2.
  EXPECT_TRUE(VS31RectEmpty(VS31RectIntersect({0, 0, 2, 2}, {5, 1, 6, 9})));
}

TEST(Vs31Mask, DilateKeepsTheBorderBand) {
  kit_test::Pool pool(1 << 16);
  OwnedMask a(20, 20), out(20, 20);
  a.at(5, 5) = 255;
  // This dot sits in the last column, inside the one-pixel band that a 3 x 3 window cannot filter.
  // Column 18 still reads it and grows, while column 19 is copied: 255 at row 5 and 0 above and
  // below.
  a.at(19, 5) = 255;
  ASSERT_EQ(VS31MaskDilate(pool.get(), &a.m, &out.m, 3), 0);
  for (int y = 4; y <= 6; ++y)
    for (int x = 4; x <= 6; ++x) EXPECT_EQ(out.at(x, y), 255) << x << "," << y;
  EXPECT_EQ(out.at(3, 5), 0);
  EXPECT_EQ(out.at(7, 5), 0);
  EXPECT_EQ(out.at(18, 4), 255);
  EXPECT_EQ(out.at(18, 5), 255);
  EXPECT_EQ(out.at(18, 6), 255);
  EXPECT_EQ(out.at(19, 5), 255);
  EXPECT_EQ(out.at(19, 4), 0);
  EXPECT_EQ(out.at(19, 6), 0);
}

TEST(Vs31Mask, SubUnionIntersect) {
  OwnedMask a(6, 4), b(6, 4), out(6, 4);
  VS31MaskSet(&a.m, 100);
  b.at(1, 1) = 30;
  b.at(2, 1) = 200;
  a.m.rect = VS31Rect{0, 0, 6, 4};
  ASSERT_EQ(VS31MaskSub(&a.m, &b.m, &out.m), 0);
  EXPECT_EQ(out.at(1, 1), 70);
  // 100 - 200 stops at 0 instead of wrapping to 156.
  EXPECT_EQ(out.at(2, 1), 0);
  EXPECT_EQ(out.at(3, 1), 100);

  // Union with an empty operand leaves out alone.
  OwnedMask u(6, 4);
  u.at(0, 0) = 9;
  u.m.rect = VS31Rect{0, 0, 1, 1};
  OwnedMask empty(6, 4);
  // The 200 lies outside its mask's empty rectangle, so the union must not pick it up: the
  // rectangle, not the pixels, decides what takes part.
  empty.at(3, 3) = 200;
  empty.m.rect = VS31Rect{0, 0, 0, 0};
  VS31MaskUnion(&u.m, &empty.m, &u.m);
  EXPECT_EQ(u.at(3, 3), 0);
  EXPECT_EQ(u.m.rect.right, 1);

  // Union over the operand's rectangle; out's rectangle grows to hold both.
  OwnedMask p(6, 4);
  p.at(4, 2) = 50;
  p.at(0, 0) = 3;
  p.m.rect = VS31Rect{3, 2, 6, 4};
  // The output is also the first operand, so this checks the union in place. The rectangles (0, 0,
  // 1, 1) and (3, 2, 6, 4) join to (0, 0, 6, 4).
  VS31MaskUnion(&u.m, &p.m, &u.m);
  EXPECT_EQ(u.at(4, 2), 50);
  EXPECT_EQ(u.at(0, 0), 9);
  EXPECT_EQ(u.m.rect.left, 0);
  EXPECT_EQ(u.m.rect.right, 6);
  EXPECT_EQ(u.m.rect.bottom, 4);

  // Intersection: minimum over the common rectangle; outside it values stay.
  OwnedMask i1(6, 4), i2(6, 4), io(6, 4);
  VS31MaskSet(&i1.m, 80);
  VS31MaskSet(&i2.m, 40);
  i1.m.rect = VS31Rect{0, 0, 4, 4};
  i2.m.rect = VS31Rect{2, 0, 6, 4};
  VS31MaskIntersect(&i1.m, &i2.m, &io.m);
  EXPECT_EQ(io.m.rect.left, 2);
  EXPECT_EQ(io.m.rect.right, 4);
  EXPECT_EQ(io.at(2, 1), 40);
  EXPECT_EQ(io.at(0, 1), 40);  // out took b first; outside the common rectangle it keeps that
}

TEST(Vs31Mask, LabellingJoinsTheArmsOfAU) {
  // Two arms joined only at the bottom: the second arm opens its own entry, merged later.
  OwnedMask m(7, 6);
  for (int y = 1; y <= 4; ++y) m.at(1, y) = m.at(5, y) = 1;
  for (int x = 1; x <= 5; ++x) m.at(x, 4) = 1;
  m.at(3, 1) = 1;  // a lone dot
  std::vector<int16_t> map(42);
  std::vector<VS31LabelEntry> table(16);
  const int32_t used = VS31MaskColor(m.m.data, 7, 6, m.m.pitch, nullptr, 1, map.data(), table.data(), 16);
  // Row 1 opens three entries: left arm, dot, right arm. Joining the arms in row 4 does not lower
  // the number used, so it stays 3 for two components.
  ASSERT_EQ(used, 3);
  // Valid for labelled pixels only: a map value of 0 would index entry -1. The map is packed at 7
  // per row although the mask's pitch is 8.
  const auto entry = [&](int x, int y) { return table[map[y * 7 + x] - 1]; };
  EXPECT_EQ(entry(1, 1).label, entry(5, 1).label);
  // Two arms of 4 pixels plus the 3 between them in row 4 make 11, and both arms' entries must
  // report that total.
  EXPECT_EQ(entry(1, 1).count, 11);
  EXPECT_EQ(entry(5, 1).count, 11);
  EXPECT_EQ(entry(3, 1).count, 1);
  EXPECT_EQ(entry(1, 1).label & VS31_LABEL_BORDER, 0);
  // At capacity further components stay unlabelled.
  const int32_t small = VS31MaskColor(m.m.data, 7, 6, m.m.pitch, nullptr, 1, map.data(), table.data(), 1);
  EXPECT_EQ(small, 1);
  EXPECT_EQ(map[1 * 7 + 3], 0);
}

TEST(Vs31Mask, FillAndConvexAndLine) {
  OwnedMask m(8, 8);
  m.m.rect = VS31Rect{0, 0, 8, 8};
  // The line rises one row per two columns, so x = 1 and x = 3 fall exactly halfway (0.5 and 1.5)
  // and are expected on the lower row number, 0 and 1.
  _MaskLine(m.m.data, m.m.pitch, 0, 0, 4, 2, nullptr, 1);
  const int expect[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}};
  int set = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) set += m.at(x, y);
  // Drawn pixels hold 1, so the sum is their number; together with the five expected positions it
  // rules out stray pixels.
  EXPECT_EQ(set, 5);
  for (auto &p : expect) EXPECT_EQ(m.at(p[0], p[1]), 1) << p[0] << "," << p[1];
  // A line whose ends coincide draws nothing, not even its one point.
  _MaskLine(m.m.data, m.m.pitch, 6, 6, 6, 6, nullptr, 9);
  EXPECT_EQ(m.at(6, 6), 0);

  EXPECT_EQ(VS31MaskFill(&m.m, nullptr, 1, nullptr, 5), 5);
  EXPECT_EQ(m.at(4, 2), 5);

  // Convex closing of a diamond's four tips: every cell of the hull's outline is drawn and every
  // original match stays matched.
  OwnedMask d(9, 9);
  d.m.rect = VS31Rect{0, 0, 9, 9};
  // The hull's edges run at 45 degrees between the tips, so each passes through the middle cell
  // checked below, such as (2, 2) between (0, 4) and (4, 0).
  d.at(4, 0) = d.at(0, 4) = d.at(8, 4) = d.at(4, 8) = 128;
  VS31MaskConvex(&d.m, nullptr, 128, nullptr, 128);
  EXPECT_EQ(d.at(2, 2), 128);
  EXPECT_EQ(d.at(6, 2), 128);
  EXPECT_EQ(d.at(2, 6), 128);
  EXPECT_EQ(d.at(6, 6), 128);
  EXPECT_EQ(d.at(4, 4), 0);  // the inside is not filled
  EXPECT_EQ(d.at(0, 0), 0);
}

}  // namespace
