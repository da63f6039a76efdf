// The spot-removal window's arithmetic against slow transcriptions of its rules and the worked
// values: the spot entry, the 500-spot append, list agreement, the click slop, the zoom field's
// filter and percentage, the size steps and the alert's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DeSpotLogic.h"

namespace {

struct SpotCase {
  double px, py;
  int32_t height;
  double scale;
  int32_t radius;
  bool hi_res;
  SpotParams::Spot want;
};

TEST(DeSpotLogic, SpotEntryFormula) {
  // A click at view (100, 50) at scale 0.5 is photo column 200, 100 rows above the bottom: x
  // 200 + 12, y 1000 - 100, radius 20 / 0.5 + 0.5 = 40.5 -> 40; doubled on a high-resolution
  // screen: 81.
  const SpotCase cases[] = {
      {200, 100, 1000, 0.5, 20, false, {212, 900, 40}},
      {200, 100, 1000, 0.5, 20, true, {212, 900, 81}},
      {0, 0, 300, 1.0, 10, false, {12, 300, 10}},
      {99.9, 49.9, 300, 2.0, 80, false, {111, 250, 40}},
      {10.5, 0.25, 7, 3.0, 10, false, {22, 6, 3}},
  };
  for (const SpotCase &c : cases) {
    const SpotParams::Spot s = MakeSpotEntry(c.px, c.py, c.height, c.scale, c.radius, c.hi_res);
    // The steps written out: column + 12 truncated, height - row truncated, radius / scale + 0.5
    // (doubled on high resolution) truncated.
    EXPECT_EQ(s.x, static_cast<int32_t>(c.px + 12.0));
    EXPECT_EQ(s.y, static_cast<int32_t>(c.height - c.py));
    EXPECT_EQ(s.radius, static_cast<int32_t>((c.radius / c.scale + 0.5) * (c.hi_res ? 2 : 1)));
    EXPECT_EQ(s.x, c.want.x);
    EXPECT_EQ(s.y, c.want.y);
    EXPECT_EQ(s.radius, c.want.radius);
  }
  EXPECT_EQ(kSpotColumnOffset, 12);
}

TEST(DeSpotLogic, AppendStopsAtFiveHundredAndCountsAreClamped) {
  SpotParams list{};
  for (int i = 0; i < kMaxSpotCount; ++i) ASSERT_TRUE(AppendSpot(&list, {i, i, 5}));
  EXPECT_EQ(list.count, 500);
  EXPECT_FALSE(AppendSpot(&list, {1, 1, 1}));  // the 501st
  EXPECT_EQ(list.count, 500);
  EXPECT_EQ(list.spots[499].x, 499);
  // A corrupt count writes nothing.
  SpotParams bad{};
  bad.count = 7000;
  EXPECT_FALSE(AppendSpot(&bad, {1, 1, 1}));
  bad.count = -3;
  EXPECT_FALSE(AppendSpot(&bad, {1, 1, 1}));
  ClampSpotCount(&bad);
  EXPECT_EQ(bad.count, 0);
  bad.count = 501;
  ClampSpotCount(&bad);
  EXPECT_EQ(bad.count, 500);
  EXPECT_FALSE(AppendSpot(nullptr, {1, 1, 1}));
}

TEST(DeSpotLogic, ListsAgreeOnlyWithTheSameCountAndEntries) {
  SpotParams a{}, b{};
  EXPECT_FALSE(SpotListsAgree(nullptr, a));  // no list never agrees
  EXPECT_TRUE(SpotListsAgree(&a, b));
  AppendSpot(&a, {1, 2, 3});
  EXPECT_FALSE(SpotListsAgree(&a, b));
  AppendSpot(&b, {1, 2, 3});
  EXPECT_TRUE(SpotListsAgree(&a, b));
  b.spots[499].radius = 1;  // beyond the count still counts
  EXPECT_FALSE(SpotListsAgree(&a, b));
}

TEST(DeSpotLogic, AClickMayMoveFourInEachDirection) {
  EXPECT_FALSE(IsSpotDrag(10, 10, 14, 6));
  EXPECT_TRUE(IsSpotDrag(10, 10, 14.01, 10));
  EXPECT_TRUE(IsSpotDrag(10, 10, 10, 5.9));
}

TEST(DeSpotLogic, ZoomFieldFilter) {
  struct {
    const char *in;
    const char *want;  // null: left alone
  } cases[] = {
      {"150%", nullptr},
      {"1a5b0%", "150%"},
      {"12/3%", "123%"},
      {"&*/:<>?\\{|}9", "9"},
      {"  1234567890123  ", nullptr},      // 13 characters after trimming
      {"12345678901234", "1234567890123"},  // 14: cut to 13
      {" \t12345678901234567\n", "1234567890123"},
      {"1 0", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    const std::optional<std::string> out = FilterZoomText(c.in);
    if (!c.want) {
      EXPECT_FALSE(out.has_value()) << c.in;
    } else {
      ASSERT_TRUE(out.has_value()) << c.in;
      EXPECT_EQ(*out, c.want) << c.in;
    }
  }
}

TEST(DeSpotLogic, PercentageParse) {
  struct {
    const char *in;
    int32_t lowest, highest;
    std::optional<int32_t> want;
  } cases[] = {
      {"250", 20, 400, 250},     {"250%", 20, 400, 250}, {" +75% ", 20, 400, 75}, {"abc", 20, 400, std::nullopt},
      {"0", 20, 400, std::nullopt}, {"", 20, 400, std::nullopt}, {"401", 20, 400, std::nullopt},
      {"400", 20, 400, 400},     {"20", 20, 400, 20},    {"-", 20, 400, std::nullopt},
      {"99999999999999999999", 20, 400, std::nullopt}, {"12abc", 10, 400, 12},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseZoomPercent(c.in, c.lowest, c.highest), c.want) << c.in;
  EXPECT_EQ(ZoomPercentText(2.5), "250%");
  EXPECT_EQ(ZoomPercentText(0.3379), "33%");
}

TEST(DeSpotLogic, SizeStepsClampAtTheEnds) {
  EXPECT_EQ(SteppedSpotSizeIndex(80, true), 4);
  EXPECT_EQ(SteppedSpotSizeIndex(10, false), 0);
  EXPECT_EQ(SteppedSpotSizeIndex(20, true), 2);
  EXPECT_EQ(SteppedSpotSizeIndex(60, false), 2);
  EXPECT_EQ(SteppedSpotSizeIndex(33, true), 1);  // outside the table: from the first box
  EXPECT_EQ(SpotSizeIndex(33), 0);
  for (int i = 0; i < kSpotSizeCount; ++i) EXPECT_EQ(SpotSizeIndex(kSpotSizes[i]), i);
}

TEST(DeSpotLogic, AlertTextTakesTwoIntegersOnly) {
  EXPECT_EQ(FormatTwoInts("Enter %d to %d.", 33, 400), "Enter 33 to 400.");
  EXPECT_EQ(FormatTwoInts("%i%% .. %i%%", 5, 6), "5% .. 6%");
  EXPECT_EQ(FormatTwoInts("bad %s %d", 1, 2), "bad %s %d");
  EXPECT_EQ(FormatTwoInts("one %d", 1, 2), "one %d");
  EXPECT_EQ(FormatTwoInts("%d %d %d", 1, 2), "%d %d %d");
}

}  // namespace
