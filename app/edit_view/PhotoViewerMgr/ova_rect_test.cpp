// The rectangle helpers: exclusive right and bottom edges, empty intersections, unions with an
// empty rectangle, truncating scale and the 16-bit platform rectangle.
#include <gtest/gtest.h>

#include "OvaRect.h"

namespace {

// Compares the edges directly, so the checks below do not depend on Ova_EqualRect, which is itself
// under test.
bool OvaSame(const OvaRect &a, const OvaRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(OvaRect, PointsOnTheRightAndBottomEdgesAreOutside) {
  const OvaRect r{10, 20, 30, 40};
  struct Case {
    int32_t x, y;
    bool inside;
  } cases[] = {{10, 20, true}, {29, 39, true}, {30, 25, false}, {15, 40, false}, {9, 25, false}, {15, 19, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(Ova_PtInRect(&r, c.x, c.y), c.inside) << c.x << "," << c.y;
    // x goes in the high half and y in the low half. The cast to uint16_t comes before widening,
    // since a negative y would otherwise sign-extend and overwrite the x bits.
    const uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(c.x)) << 16) | static_cast<uint16_t>(c.y);
    EXPECT_EQ(Ova_PtInRectPacked(&r, packed), c.inside) << c.x << "," << c.y;
  }
  const OvaRect neg{-10, -10, 0, 0};
  // Both halves have to be read back as signed 16-bit values: 0xFFFB taken as unsigned is 65531,
  // far outside this rectangle.
  EXPECT_TRUE(Ova_PtInRectPacked(&neg, 0xFFFBFFFEu));  // (-5, -2)
  EXPECT_FALSE(Ova_PtInRectPacked(&neg, 0x0000FFFEu));  // (0, -2)
}

TEST(OvaRect, IntersectionTable) {
  struct Case {
    const char *name;
    OvaRect a, b, want;
    bool result;
  } cases[] = {
      {"overlap", {0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true},
      {"touching right edge", {0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, false},
      {"touching bottom edge", {0, 0, 10, 10}, {0, 10, 10, 20}, {0, 0, 0, 0}, false},
      {"inside", {0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}, true},
      {"apart", {0, 0, 5, 5}, {50, 50, 60, 60}, {0, 0, 0, 0}, false},
  };
  for (const Case &c : cases) {
    // The sevens are a marker: a miss has to write {0, 0, 0, 0}, not leave the output as it was.
    OvaRect out{7, 7, 7, 7};
    EXPECT_EQ(Ova_IntersectRect(&out, &c.a, &c.b), c.result) << c.name;
    EXPECT_TRUE(OvaSame(out, c.want)) << c.name;
    // The output is optional; the return value still says whether the two overlap.
    EXPECT_EQ(Ova_IntersectRect(nullptr, &c.a, &c.b), c.result) << c.name;
  }
  const OvaRect a{0, 0, 1, 1};
  EXPECT_FALSE(Ova_IntersectRect(nullptr, &a, nullptr));
  EXPECT_FALSE(Ova_IntersectRect(nullptr, nullptr, &a));
}

TEST(OvaRect, UnionOffsetInflateAndEmptiness) {
  OvaRect u{};
  const OvaRect empty{0, 0, 0, 0}, r{10, 10, 20, 20};
  // An empty operand is not skipped. The union takes the smaller left and top and the larger right
  // and bottom, so the zeros pull the corner from (10, 10) to (0, 0).
  Ova_UnionRect(&u, &empty, &r);
  EXPECT_TRUE(OvaSame(u, OvaRect{0, 0, 20, 20}));
  EXPECT_TRUE(Ova_IsRectEmpty(&empty));
  EXPECT_FALSE(Ova_IsRectEmpty(&r));
  // No extent in one direction is enough to be empty: flat is 4 wide and 0 high, thin is 0 wide
  // and 4 high.
  const OvaRect flat{5, 5, 9, 5}, thin{5, 5, 5, 9};
  EXPECT_TRUE(Ova_IsRectEmpty(&flat));
  EXPECT_TRUE(Ova_IsRectEmpty(&thin));

  OvaRect m = r;
  Ova_OffsetRect(&m, 3, -4);
  EXPECT_TRUE(OvaSame(m, OvaRect{13, 6, 23, 16}));
  // Each side moves outwards, so the size grows by twice the amount: 10 by 10 becomes 14 by 12.
  Ova_InflateRect(&m, 2, 1);
  EXPECT_TRUE(OvaSame(m, OvaRect{11, 5, 25, 17}));
  Ova_DeflateRect(&m, 2, 1);
  EXPECT_TRUE(OvaSame(m, OvaRect{13, 6, 23, 16}));
  EXPECT_EQ(Ova_RectWidth(&m), 10);
  EXPECT_EQ(Ova_RectHeight(&m), 10);
  EXPECT_EQ(Ova_RectWidth(nullptr), 0);
  EXPECT_EQ(Ova_RectHeight(nullptr), 0);

  OvaRect c{};
  Ova_SetRect(&c, 1, 2, 3, 4);
  EXPECT_TRUE(OvaSame(c, OvaRect{1, 2, 3, 4}));
  OvaRect d{};
  Ova_CopyRect(&d, &c);
  EXPECT_TRUE(Ova_EqualRect(&c, &d));
  d.bottom = 5;
  EXPECT_FALSE(Ova_EqualRect(&c, &d));
  Ova_SetRectEmpty(&d);
  EXPECT_TRUE(OvaSame(d, OvaRect{0, 0, 0, 0}));
}

// Negative edges tell truncation from floor: -3 x 0.5 is -1.5 and becomes -1, where floor would
// give -2.
TEST(OvaRect, ScaleTruncatesTowardZero) {
  struct Case {
    OvaRect in;
    double factor;
    OvaRect want;
  } cases[] = {
      {{-3, 3, 5, 7}, 0.5, {-1, 1, 2, 3}},
      {{-7, -1, 9, 11}, 1.5, {-10, -1, 13, 16}},
      {{100, 200, 300, 400}, 2.0, {200, 400, 600, 800}},
  };
  for (const Case &c : cases) {
    OvaRect r = c.in;
    Ova_ScaleRect(&r, c.factor);
    EXPECT_TRUE(OvaSame(r, c.want)) << c.in.left << " x " << c.factor;
  }
  Ova_ScaleRect(nullptr, 2.0);  // nothing
}

TEST(OvaRect, PlatformRectangleRoundTrip) {
  const MacRect mac{-1, 2, 3, 4};  // top, left, bottom, right
  OvaRect r{};
  Mac_RectToRect32(&mac, &r);
  EXPECT_TRUE(OvaSame(r, OvaRect{2, -1, 4, 3}));
  MacRect back{};
  Mac_Rect32ToRect(&r, &back);
  EXPECT_EQ(back.top, -1);
  EXPECT_EQ(back.left, 2);
  EXPECT_EQ(back.bottom, 3);
  EXPECT_EQ(back.right, 4);
  // Only the low 16 bits travel.
  const OvaRect wide{0x12345, -70000, 65536, 32768};
  // 65536 is 0x10000 and leaves 0, 32768 is 0x8000 and reads as -32768, and -70000 leaves 61072,
  // which reads as -4464.
  Mac_Rect32ToRect(&wide, &back);
  EXPECT_EQ(back.left, 0x2345);
  EXPECT_EQ(back.top, static_cast<int16_t>(static_cast<uint16_t>(-70000 & 0xFFFF)));
  EXPECT_EQ(back.right, 0);
  EXPECT_EQ(back.bottom, -32768);
}

TEST(OvaRect, NullRectanglesDoNothing) {
  OvaRect r{1, 2, 3, 4};
  // A null rectangle is reported as not empty, so false here does not prove that there is an area
  // to use.
  EXPECT_FALSE(Ova_IsRectEmpty(nullptr));
  EXPECT_FALSE(Ova_PtInRect(nullptr, 0, 0));
  EXPECT_FALSE(Ova_EqualRect(&r, nullptr));
  Ova_OffsetRect(nullptr, 1, 1);
  Ova_CopyRect(&r, nullptr);
  Ova_UnionRect(&r, nullptr, &r);
  EXPECT_TRUE(OvaSame(r, OvaRect{1, 2, 3, 4}));
  MacRect mac{9, 9, 9, 9};
  Mac_Rect32ToRect(nullptr, &mac);
  Mac_RectToRect32(nullptr, &r);
  Mac_Rect32ToRect(&r, nullptr);
  Mac_RectToRect32(&mac, nullptr);
  EXPECT_EQ(mac.top, 9);
  EXPECT_TRUE(OvaSame(r, OvaRect{1, 2, 3, 4}));
}
