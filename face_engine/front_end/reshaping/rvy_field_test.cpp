// Region boxes against a slow transcription of their bounds, over random face frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>

#include "rvy_internal.h"

namespace {

int Lo(std::initializer_list<int> v) { return std::min(v); }
int Hi(std::initializer_list<int> v) { return std::max(v); }

// The box bounds by type, the widening of the rectangle for the cheeks, then the even clamp.
void ReferenceBox(RVY_Rect *R, const RVY_Point *F, int type, int out[4]) {
  int l = 0, t = 0, r = 0, b = 0;
  if (type == 3) {
    const int lo = Lo({F[2].x, F[3].x, F[10].x, F[11].x}), hi = Hi({F[2].x, F[3].x, F[10].x, F[11].x});
    // Half the points' width, rounded up, goes on each side: lo 200 and hi 207 give 4, so the box
    // runs from 196 to 211.
    const int half = (hi - lo + 1) >> 1;
    const int dist = ((F[2].y + F[3].y + 1) >> 1) - ((F[0].y + F[1].y + 1) >> 1);
    // About 0.3 of the distance in Q15, rounded to nearest: 100 gives 999384 >> 15 = 30. A
    // negative distance gives a negative margin, which shrinks the box.
    const int m = (dist * 9830 + 16384) >> 15;
    l = lo - half, r = hi + half;
    t = Lo({F[2].y, F[3].y, F[10].y, F[11].y}) - m, b = Hi({F[2].y, F[3].y, F[10].y, F[11].y}) + m;
  } else if (type == 5) {
    const int lo = Lo({F[12].x, F[13].x, F[14].x, F[15].x}), hi = Hi({F[12].x, F[13].x, F[14].x, F[15].x});
    l = lo - (hi - lo + 1) / 2, r = hi + (hi - lo + 1) / 2;
    const int e = (F[15].y + F[14].y - F[12].y - F[13].y) / 2;
    t = Lo({F[12].y, F[13].y, F[14].y, F[15].y}) - e;
    b = std::min((F[2].y + F[3].y + 1) / 2, Hi({F[12].y, F[13].y, F[14].y, F[15].y}) + e);
  } else if (type == 6) {
    const int lo = Lo({F[14].x, F[2].x, F[16].x}), hi = Hi({F[14].x, F[2].x, F[16].x}), q = (hi - lo + 1) / 4;
    // The mean x of F[12] to F[15] caps the right side here; in the last branch the same mean is
    // the lower limit of the left side.
    l = lo - q, r = std::min(hi + q, (F[14].x + F[12].x + F[13].x + F[15].x + 2) / 4);
    const int d = F[2].y - F[16].y;
    t = std::max(Lo({F[2].y, F[16].y, F[14].y}) - d, (F[6].y + F[0].y) / 2);
    b = std::min(F[2].y, Hi({F[16].y, F[2].y, F[14].y}) + d / 3);
  } else {
    const int lo = Lo({F[15].x, F[3].x, F[17].x}), hi = Hi({F[15].x, F[3].x, F[17].x}), q = (hi - lo + 1) / 4;
    l = std::max(lo - q, (F[15].x + F[12].x + F[13].x + F[14].x + 2) / 4), r = hi + q;
    const int d = F[3].y - F[17].y;
    t = std::max(Lo({F[17].y, F[3].y, F[15].y}) - d, (F[1].y + F[7].y) / 2);
    b = std::min(Hi({F[17].y, F[3].y, F[15].y}) + d / 3, F[3].y);
  }
  // The rectangle grows in the caller's copy before the clamp reads it, so for these types it no
  // longer cuts l, t, r or b, and the caller sees the new sides.
  if (type == 6 || type == 7) {
    if (l < R->left) R->left = l;
    if (t < R->top) R->top = t;
    if (r > R->right) R->right = r;
    if (b > R->bottom) R->bottom = b;
  }
  // Taking off the low bit rounds down, for negatives too: -3 becomes -4. Adding 1 first, as the
  // left and top do, rounds up instead: 5 becomes 6 and 6 stays 6.
  const auto even = [](int v) { return v - (v & 1); };
  out[0] = even(std::max(l, R->left) + 1);
  out[1] = even(std::max(t, R->top) + 1);
  // An inverted box collapses to zero width: left 210 with r = 205 takes 211, which evens back to
  // 210, unless the rectangle's right side is lower still.
  out[2] = even(std::min(out[0] > r ? out[0] + 1 : r, R->right));
  out[3] = even(std::min(out[1] > b ? out[1] + 1 : b, R->bottom));
}

TEST(RvyRegionBox, EveryTypeMatchesTheTranscription) {
  std::mt19937 rng(119);
  int widened = 0, inverted = 0, clamped = 0;
  for (int n = 0; n < 4000; ++n) {
    // Points scattered round a face of about 200 pixels, loose enough to invert boxes now and then.
    RVY_Point F[24];
    std::uniform_int_distribution<int> jitter(-40, 40);
    for (int i = 0; i < 24; ++i) F[i] = {200 + 3 * i + jitter(rng), 150 + 4 * i + jitter(rng)};
    std::uniform_int_distribution<int> side(0, 400);
    int a = side(rng), b = side(rng), c = side(rng), d = side(rng);
    // The added 1 keeps the rectangle at least one pixel wide and high when two draws are equal.
    const RVY_Rect rect{std::min(a, b), std::min(c, d), std::max(a, b) + 1, std::max(c, d) + 1};
    for (int type : {3, 5, 6, 7}) {
      // Fresh copies for each type, because types 6 and 7 write to the rectangle.
      RVY_Rect got = rect, want = rect;
      RVY_RegionBox box{};
      rvyCreateRegionBox(&got, F, type, &box);
      int ref[4];
      ReferenceBox(&want, F, type, ref);
      SCOPED_TRACE(testing::Message() << "case " << n << " type " << type);
      ASSERT_EQ(box.left, ref[0]);
      ASSERT_EQ(box.top, ref[1]);
      ASSERT_EQ(box.right, ref[2]);
      ASSERT_EQ(box.bottom, ref[3]);
      ASSERT_EQ(got.left, want.left);
      ASSERT_EQ(got.top, want.top);
      ASSERT_EQ(got.right, want.right);
      ASSERT_EQ(got.bottom, want.bottom);
      widened += got.left != rect.left || got.bottom != rect.bottom;
      // The left side is even, so adding 1 and evening returns it: this counts boxes of zero
      // width.
      inverted += ref[2] == (ref[0] + 1) - ((ref[0] + 1) & 1);
      clamped += ref[1] == ((rect.top + 1) & ~1);
    }
  }
  // The draw reaches the widening, the inverted-box rule and the rectangle clamp.
  EXPECT_GT(widened, 100);
  EXPECT_GT(inverted, 100);
  EXPECT_GT(clamped, 100);
}

}  // namespace
