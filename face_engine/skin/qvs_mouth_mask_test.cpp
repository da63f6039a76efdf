// The tooth step's mouth mask against a slow transcription of its steps (seeding, hue fill,
// enclosure count, component choice), for every orientation code, in the library's build and in
// the program's build (which seeds turned mouths along the region's columns).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "qvs_retouch.h"
#include "qvs_test_pool.h"

namespace {

using qvs_test::Pool;

// Compares the mouth mask of VS31TW_GetMouthMask, pixel by pixel, with one worked out by plain
// loops over synthetic hue and skin maps. MakeMaps draws the input, MouthByCode feeds it to the
// kit through pool masks, and MouthBySteps computes the expected mask from the same maps. The
// reference also runs with the opposite seeding direction, which shows that the inputs can tell
// the two directions apart. The order of its fills matters, since an earlier fill can close pixels
// to a later one.
struct Maps {
  int W, H;
  std::vector<uint8_t> hue, skin;
  int left, top, right, bottom;  // the skin mask's rectangle
};

// A face-like skin ellipse (230 inside, a ring of 120, 0 outside) with a hue that ramps across
// it, a few dark holes of another hue, and noise; seeds at different places reach different
// parts of such a ramp.
Maps MakeMaps(uint32_t seed, int W, int H, bool ramp_down, bool full = false) {
  std::mt19937 rng(seed);
  const int edge = full ? 0 : 2;
  Maps m{W, H, std::vector<uint8_t>(W * H), std::vector<uint8_t>(W * H), edge, edge, W - edge, H - edge};
  std::vector<std::array<int, 3>> holes;
  // Braced initialisers are evaluated left to right, so the draws come as column, row, radius and
  // a seed gives the same holes each time. For a 64 pixel wide map the centres lie in columns 16
  // to 47, and the radii are 2 to 6.
  for (int i = 0; i < 5; ++i)
    holes.push_back({static_cast<int>(W / 4 + rng() % (W / 2)), static_cast<int>(H / 4 + rng() % (H / 2)),
                     static_cast<int>(2 + rng() % 5)});
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double dx = (x - W / 2.0) / (W / 2.0 - 1), dy = (y - H / 2.0) / (H / 2.0 - 1), r = dx * dx + dy * dy;
      // 120 is non-zero but not above 219, so such a pixel can seed on the region's outer lines
      // and not on its inner ones.
      uint8_t s = full ? (x % 9 == 4 && y % 7 == 3 ? 120 : 230) : (r < 0.8 ? 230 : (r < 1.0 ? 120 : 0));
      // The hue rises by one per row or column from 60, plus noise of 0 to 4. A fill reaches 12
      // hue steps from its seed, so it covers just a band of the ramp, and where it starts decides
      // what it covers.
      int h = 60 + (ramp_down ? 2 * y : 2 * x) / 2 + static_cast<int>(rng() % 5);
      // Hole hues of 10 to 13 are at least 47 steps from the ramp, so a fill seeded on the ramp
      // cannot enter a hole.
      for (const auto &c : holes)
        if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) <= c[2] * c[2]) s = 0, h = 10 + static_cast<int>(rng() % 4);
      if (r >= 1.0 && !full) h = static_cast<int>(rng() % 256);
      m.skin[y * W + x] = s, m.hue[y * W + x] = static_cast<uint8_t>(std::clamp(h, 0, 255));
    }
  return m;
}

// The mouth mask by the steps, seeding along rows or along columns.
std::vector<uint8_t> MouthBySteps(const Maps &m, int code, const int *mouth, int count, bool columns) {
  const int W = m.W, H = m.H;
  std::vector<int> F(W * H, 0);
  int L = m.left, T = m.top, R = m.right, B = m.bottom;
  // The code picks the half that is searched: 2, 6 and 7 the right, 3, 10 and 11 the left, 4, 8
  // and 9 the upper, the others the lower. A rectangle from 2 to 62 is split at 32.
  if (code == 2 || code == 6 || code == 7) L = (L + R) / 2;
  else if (code == 3 || code == 10 || code == 11) R = (L + R) / 2;
  else if (code == 4 || code == 8 || code == 9) B = (T + B) / 2;
  else T = (T + B) / 2;
  const int w = R - L, h = B - T;
  // The stack limit comes from the whole rectangle, not from the half being searched.
  const int cap = (m.right - m.left) * (m.bottom - m.top);
  auto fill = [&](int sx, int sy) {
    // Each pixel is compared with the seed's hue, not with its neighbour's, so a fill cannot creep
    // along the ramp.
    const int h0 = m.hue[(T + sy) * W + L + sx];
    std::vector<std::pair<int, int>> st{{sx, sy}};
    int pushes = 1, bl = 1 << 30, bt = 1 << 30, br = -1, bb = -1;
    while (!st.empty()) {
      const auto [x, y] = st.back();
      st.pop_back();
      int &f = F[(T + y) * W + L + x];
      if (f & 1) continue;
      const int mv = f;
      // Bit 0 means visited in this fill. It is set before the test, so a rejected pixel is not
      // tried again either.
      f |= 1;
      const int d = h0 - m.hue[(T + y) * W + L + x], s = 255 - ((d * d * 5) >> 2);
      // A difference of 12 scores 255 - 180 = 75 and passes, 13 scores 44 and fails. A pixel
      // within 5 steps of an earlier seed holds 224 or more and is closed to later fills, while a
      // weaker one can still be raised.
      if (!(mv <= 219 && s >= 64 && s >= mv)) continue;
      f = s | 1;
      bl = std::min(bl, x), br = std::max(br, x + 1), bt = std::min(bt, y), bb = std::max(bb, y + 1);
      const int nb[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
      for (const auto &q : nb) {
        if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
        if (F[(T + q[1]) * W + L + q[0]] & 1) continue;
        if (static_cast<int>(st.size()) >= cap - 4) continue;
        st.push_back({q[0], q[1]}), ++pushes;
      }
    }
    // Clearing the visited bits lets later fills enter. The margin of 4 also covers the rejected
    // pixels around the box. A seed on a closed pixel accepts nothing, so its bit stays until
    // another fill's box covers it.
    if (pushes >= 2 && br > 0)
      for (int y = std::max(T + bt - 4, 0); y < std::min(T + bb + 4, H); ++y)
        for (int x = std::max(L + bl - 4, 0); x < std::min(L + br + 4, W); ++x) F[y * W + x] &= ~1;
  };
  auto skin = [&](int x, int y) { return m.skin[(T + y) * W + L + x]; };
  if (!columns) {
    // On the two outer rows every pixel between the first and last skin pixel seeds, gaps
    // included.
    for (int row : {0, h - 1}) {
      int first = -1, last = -1;
      for (int x = 0; x < w; ++x)
        if (skin(x, row)) last = x, first = first < 0 ? x : first;
      if (first >= 0)
        for (int x = first; x <= last; ++x) fill(x, row);
    }
    // An inner row gives at most two seeds, the first strong skin pixel from either side.
    for (int y = 1; y <= h - 2; ++y) {
      for (int x = 1; x <= w - 1; ++x)
        if (skin(x, y) > 219) { fill(x, y); break; }
      for (int x = w - 2; x >= 0; --x)
        if (skin(x, y) > 219) { fill(x, y); break; }
    }
  } else {
    for (int col : {0, w - 1}) {
      int first = -1, last = -1;
      for (int y = 0; y < h; ++y)
        if (skin(col, y)) last = y, first = first < 0 ? y : first;
      if (first >= 0)
        for (int y = first; y <= last; ++y) fill(col, y);
    }
    for (int x = 1; x <= w - 2; ++x) {
      for (int y = 1; y <= h - 1; ++y)
        if (skin(x, y) > 219) { fill(x, y); break; }
      for (int y = h - 2; y >= 0; --y)
        if (skin(x, y) > 219) { fill(x, y); break; }
    }
  }
  for (int &v : F) v = v > 64 ? 255 : 0;
  const int r = std::min(W, H) / 2;
  // Each unset pixel gains one for every side, left, right, above or below, on which a set pixel
  // lies within r. The count stays at 4 or less, far below the 65 that marks a set pixel.
  auto count_line = [&](int n, auto at) {
    for (int x = 1; x < n; ++x) {
      const bool a = at(x - 1) > 64, b = at(x) > 64;
      if (!a && b)
        for (int i = x - 1; i >= std::max(x - r, 0) && at(i) < 65; --i) ++at(i);
      if (a && !b)
        for (int i = x; i < std::min(x + r, n) && at(i) < 65; ++i) ++at(i);
    }
  };
  for (int y = 0; y < H; ++y) count_line(W, [&](int x) -> int & { return F[y * W + x]; });
  for (int x = 0; x < W; ++x) count_line(H, [&](int y) -> int & { return F[y * W + x]; });
  // Pixels enclosed on three or more sides become the mask and the filled skin itself is dropped.
  for (int &v : F) v = (v >= 3 && v != 255) ? 255 : 0;
  // Components by pushes; the largest, or the one nearest the mean of the points.
  std::vector<int> label(W * H, 0);
  long long mx = 0, my = 0;
  for (int i = 0; i < count; ++i) mx += mouth[2 * i], my += mouth[2 * i + 1];
  if (count) mx /= count, my /= count;
  int next = 0, winner = 0;
  long long best = 0;
  for (int y0 = 0; y0 < H; ++y0)
    for (int x0 = 0; x0 < W; ++x0) {
      if (F[y0 * W + x0] != 255 || label[y0 * W + x0]) continue;
      const int id = ++next;
      std::vector<std::pair<int, int>> st{{x0, y0}};
      // n, sx and sy count pushes, not pixels: a pixel pushed twice before its visit weighs twice
      // in size and centre.
      long long n = 1, sx = x0, sy = y0;
      while (!st.empty()) {
        const auto [x, y] = st.back();
        st.pop_back();
        if (F[y * W + x] != 255 || label[y * W + x]) continue;
        label[y * W + x] = id;
        const int nb[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
        for (const auto &q : nb) {
          if (q[0] < 0 || q[1] < 0 || q[0] >= W || q[1] >= H) continue;
          if (F[q[1] * W + q[0]] != 255 || label[q[1] * W + q[0]]) continue;
          if (static_cast<int>(st.size()) >= W * H - 4) continue;
          st.push_back({q[0], q[1]}), ++n, sx += q[0], sy += q[1];
        }
      }
      // A 64 by 52 map needs at least 27 pushes for a component to count.
      if (n <= (W * H) / 128) continue;
      const long long score = count ? (sx / n - mx) * (sx / n - mx) + (sy / n - my) * (sy / n - my) + 1 : n;
      // The strict comparisons keep the component found first when two score the same.
      if (!winner || (count ? score < best : score > best)) best = score, winner = id;
    }
  std::vector<uint8_t> out(W * H, 0);
  for (int i = 0; i < W * H; ++i) out[i] = winner && label[i] == winner ? 255 : 0;
  return out;
}

std::vector<uint8_t> MouthByCode(MMemMgrHandle pool, const Maps &m, int code, const int *mouth, int count,
                                 VS31Rect *rect) {
  VS31Mask hue{}, skin{}, out{};
  EXPECT_EQ(VS31MaskCreate(pool, &hue, m.W, m.H), 0);
  EXPECT_EQ(VS31MaskCreate(pool, &skin, m.W, m.H), 0);
  EXPECT_EQ(VS31MaskCreate(pool, &out, m.W, m.H), 0);
  for (int y = 0; y < m.H; ++y)
    for (int x = 0; x < m.W; ++x)
      hue.data[y * hue.pitch + x] = m.hue[y * m.W + x], skin.data[y * skin.pitch + x] = m.skin[y * m.W + x];
  // MouthBySteps halves this same rectangle, so both sides must get it from the maps.
  skin.rect = VS31Rect{m.left, m.top, m.right, m.bottom};
  EXPECT_EQ(VS31TW_GetMouthMask(pool, hue, skin, code, mouth, count, &out), 0);
  std::vector<uint8_t> res(m.W * m.H);
  for (int y = 0; y < m.H; ++y)
    for (int x = 0; x < m.W; ++x) res[y * m.W + x] = out.data[y * out.pitch + x];
  *rect = out.rect;
  VS31MaskRelease(pool, &out);
  VS31MaskRelease(pool, &skin);
  VS31MaskRelease(pool, &hue);
  return res;
}

// Of codes 1 to 12 this leaves 2, 3, 6, 7, 10 and 11, those whose searched half is the left or the
// right one.
bool Turned(int code) { return !(code == 1 || code == 4 || code == 5 || code == 8 || code == 9 || code == 12); }

TEST(QvsMouthMask, SeedingDirectionByBuildAndCode) {
  for (int code = 1; code <= 12; ++code)
    EXPECT_EQ(VS31TW_SeedsByColumns(code), VS31_APP_BUILD != 0 && Turned(code)) << code;
}

TEST(QvsMouthMask, MatchesTheStepsForEveryCode) {
  Pool pool(4 << 20);
  int differing = 0, nonempty = 0;
  // Seeds 7 and 8: skin over the whole mask and a rectangle of the whole mask, so seeds, fills
  // and counts reach its first and last lines.
  for (uint32_t seed = 1; seed <= 8; ++seed)
    for (int code = 1; code <= 12; ++code) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " code " << code);
      const bool down = seed % 2 == 0;
      const Maps m =
          MakeMaps(seed * 7 + code, 60 + 4 * static_cast<int>(seed), 50 + 2 * static_cast<int>(seed), down, seed > 6);
      // No points, two, then four points near the middle.
      const int pts[8] = {m.W / 2 - 6, m.H / 2 + 4, m.W / 2, m.H / 2 + 8, m.W / 2 + 6, m.H / 2 + 4, m.W / 2, m.H / 2};
      // Without points the largest component wins, otherwise the one nearest their mean. On a 64
      // by 52 map two points average to (29, 32) and four to (32, 30).
      for (int count : {0, 2, 4}) {
        VS31Rect rect{};
        const std::vector<uint8_t> got = MouthByCode(pool.get(), m, code, pts, count, &rect);
        const bool columns = VS31_APP_BUILD != 0 && Turned(code);
        const std::vector<uint8_t> want = MouthBySteps(m, code, pts, count, columns);
        ASSERT_EQ(got, want) << "points " << count;
        // The rectangle is the bounding box of the component.
        int l = m.W, t = m.H, r = 0, b = 0;
        for (int y = 0; y < m.H; ++y)
          for (int x = 0; x < m.W; ++x)
            if (want[y * m.W + x]) l = std::min(l, x), r = std::max(r, x + 1), t = std::min(t, y), b = std::max(b, y + 1);
        // An empty mask has no bounding box, so its rectangle is not checked.
        if (r > 0) {
          ++nonempty;
          EXPECT_EQ(rect.left, l);
          EXPECT_EQ(rect.top, t);
          EXPECT_EQ(rect.right, r);
          EXPECT_EQ(rect.bottom, b);
        }
        if (Turned(code)) differing += MouthBySteps(m, code, pts, count, !columns) != want;
      }
    }
  // The inputs tell the two seedings apart and mostly hold a mouth.
  EXPECT_GT(differing, 6);
  // There are 8 x 12 x 3 = 288 cases in all, 144 of them with turned codes.
  EXPECT_GT(nonempty, 150);
  EXPECT_TRUE(pool.AllFree());
}

}  // namespace
