// The multi-template grid's wheel (the mode table, acceleration and reversal, zoom within its
// limits), key navigation across groups against a slow walk over a flattened list, selection by
// keys, Tab left to the window, select-all, the repeat step, scrolling into view and PageScroll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mtg_input_fixture.h"
#include "quindle/Application.h"
#include "quindle/QuindleView.h"

using namespace PubQuindle;
using mtg_input_test::MtgInputGrid;
using mtg_input_test::MtgSameIndex;

namespace {

enum : uint32_t { kMkA = 0, kMkTab = 48, kMkSpace = 49, kMkHome = 115, kMkPgUp = 116, kMkEnd = 119, kMkPgDn = 121 };
enum : uint32_t { kMkLeft = 123, kMkRight = 124, kMkDown = 125, kMkUp = 126 };

void MkWheel(MtgInputGrid &f, double delta, uint32_t mods = 0, DPOINT at = {250, 200}) {
  PubQuindle::Window::SetCurrentModifiers(mods);
  MouseWheelEventArgs args(0x20008, f.presenter, at, 0xFFFFFFFFu, 0, delta, mods);
  f.presenter->OnMouseWheel(&args);
  PubQuindle::Window::SetCurrentModifiers(0);
}

TEST(MtgWheel, ModeTable) {
  enum What { kScroll, kZoom, kNothing };
  struct Row {
    uint32_t mode, mods;
    What what;
  };
  const Row rows[] = {{0, 0, kScroll}, {1, 0, kZoom}, {2, 0, kScroll}, {3, 0, kZoom},
                      {3, kModCommand, kScroll}, {4, 0, kNothing}, {1, kModCommand, kZoom}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.mods));
    MtgInputGrid f(std::vector<long>(20, 10));
    f.SetDword(kPropMtgMouseWheelMode, row.mode);
    MkWheel(f, -120, row.mods);
    EXPECT_EQ(f.presenter->IsScrollAnimating(), row.what == kScroll);
    EXPECT_EQ(f.grid->GetItemWidth() != 90, row.what == kZoom);
  }
}

TEST(MtgWheel, AccelerationAndReversal) {
  MtgInputGrid f(std::vector<long>(50, 10));
  f.grid->ScrollTo(1000, false);
  f.Settle();
  // D = the item height 70 (within 60 .. 120), T = 0.6 s: a first step of speed 2D / T.
  double base = 2 * 70 / 0.6;
  MkWheel(f, -120);
  EXPECT_NEAR(f.presenter->ScrollVelocity, base, 1e-9);
  EXPECT_NEAR(f.presenter->ScrollAccel, -base / 0.6, 1e-9);
  f.clock.TickBy(0.1);
  MkWheel(f, -120);  // the same direction: |v| + 2D / (2.5 T)
  EXPECT_NEAR(f.presenter->ScrollVelocity, base + base / 2.5, 1e-9);
  f.clock.TickBy(0.1);
  MkWheel(f, 120);  // reversed: a fresh step toward the start
  EXPECT_NEAR(f.presenter->ScrollVelocity, -base, 1e-9);
  EXPECT_EQ(f.presenter->WheelState, 1u);
  f.clock.RunFor(1.0);
  EXPECT_FALSE(f.presenter->IsScrollAnimating());
}

TEST(MtgWheel, ZoomWithinItsLimits) {
  struct Row {
    double max_width;
    double delta;
    double want_width;
  };
  // Capped at a limit of 1.02 rather than 1.05; down by 1 / 1.05.
  for (Row row : {Row{91.8, 120, 91.8}, Row{1e9, 120, 94.5}, Row{1e9, -120, 90 / 1.05}, Row{90, 120, 90}}) {
    SCOPED_TRACE(row.max_width);
    MtgInputGrid f(std::vector<long>(20, 10));
    f.SetDword(kPropMtgMouseWheelMode, 1);
    f.SetDouble(kPropMtgItemMaxWidth, row.max_width);
    MkWheel(f, row.delta);
    f.Settle();
    EXPECT_NEAR(f.grid->GetItemWidth(), row.want_width, 1e-9);
    EXPECT_NEAR(f.grid->GetItemHeight(), 70 * row.want_width / 90, 1e-9);
    EXPECT_FALSE(f.presenter->CaptureActive);
  }
  // A base size of 0 is not zoomed (and nothing divides by it).
  MtgInputGrid z({3}, "ItemWidth=\"0\"");
  z.SetDword(kPropMtgMouseWheelMode, 1);
  MkWheel(z, 120);
  EXPECT_EQ(z.grid->GetItemWidth(), 0);
}

TEST(MtgWheel, ZoomKeepsTheItemUnderThePointer) {
  MtgInputGrid f(std::vector<long>(20, 10));
  f.SetDword(kPropMtgMouseWheelMode, 1);
  f.grid->ScrollTo(1000, false);
  f.Settle();
  DPOINT at{250, 200};
  MultiTemplateGridIndex under{-1, -1};
  for (long g = 0; g < 20 && under.group < 0; ++g)
    for (long i = 0; i < 10; ++i) {
      DRect r;
      f.presenter->CalcItemRect({g, i}, &r);
      if (at.y >= r.top && at.y <= r.bottom && at.x >= r.left - 10 && at.x <= r.right) under = {g, i};
    }
  ASSERT_GE(under.group, 0);
  DRect before;
  f.presenter->CalcItemRect(under, &before);
  MkWheel(f, -120, 0, at);
  f.Settle();
  DRect after;
  f.presenter->CalcItemRect(under, &after);
  // Its centre stays where it was along the axis (within a unit of rounding).
  EXPECT_NEAR((after.top + after.bottom) / 2, (before.top + before.bottom) / 2, 1.0);
}

// With the over-scroll off, wheel turns past an end leave the list at that end on every tick.
TEST(MtgWheel, PastAnEndWithoutOverScrollTheListStaysAtIt) {
  // The style list's rows: 30 high with 1 between them, a 31 title, no margins or group space.
  const std::string list =
      "ItemWidth=\"246\" ItemHeight=\"30\" ItemHSpace=\"0\" ItemVSpace=\"1\" TitleBarSize=\"31\" "
      "ContentMargin=\"0,0,0,0\" ItemHeadSpace=\"1\" ItemTailSpace=\"4\" GroupSpace=\"0\"";
  struct Row {
    bool at_end;  // else at the top
    int turns;
    bool style_list;
  };
  for (Row row : {Row{false, 1, false}, Row{false, 3, false}, Row{true, 1, false}, Row{true, 3, false},
                  Row{false, 1, true}, Row{false, 3, true}, Row{true, 3, true}}) {
    SCOPED_TRACE(std::to_string(row.at_end) + " " + std::to_string(row.turns) + " " + std::to_string(row.style_list));
    MtgInputGrid f(row.style_list ? std::vector<long>{30, 10} : std::vector<long>(20, 10), row.style_list ? list : "");
    f.grid->SetOverScrollScale(0);
    const double max = f.presenter->GetMaxScrollValue();
    ASSERT_GT(max, 0);
    f.grid->ScrollTo(row.at_end ? max : 0, false);
    f.Settle();
    const double end = row.at_end ? max : 0;
    ASSERT_EQ(f.grid->GetScrollPosition(), end);
    double lowest = end, highest = end;
    for (int k = 0; k < row.turns; ++k) {
      MkWheel(f, row.at_end ? -120 : 120);
      for (int t = 0; t < 6; ++t) {
        f.clock.TickBy();
        lowest = std::min(lowest, f.grid->GetScrollPosition());
        highest = std::max(highest, f.grid->GetScrollPosition());
      }
    }
    for (int t = 0; t < 150; ++t) {
      f.clock.TickBy();
      lowest = std::min(lowest, f.grid->GetScrollPosition());
      highest = std::max(highest, f.grid->GetScrollPosition());
    }
    EXPECT_FALSE(f.presenter->IsScrollAnimating());
    EXPECT_EQ(lowest, end);
    EXPECT_EQ(highest, end);
    EXPECT_EQ(f.grid->GetScrollPosition(), end);
  }
}

// ---- Keys ----

// The reading order of a layout as a flat list (collapsed and empty groups give nothing), and its
// rows: the slow reference of the index steps.
struct MkFlat {
  std::vector<MultiTemplateGridIndex> items;
  std::vector<std::pair<long, long>> rows;  // {group, row}
  MkFlat(const std::vector<long> &counts, const std::vector<bool> &collapsed, long cols) {
    for (long g = 0; g < static_cast<long>(counts.size()); ++g) {
      if (collapsed[static_cast<size_t>(g)]) continue;
      for (long i = 0; i < counts[static_cast<size_t>(g)]; ++i) {
        items.push_back({g, i});
        if (i % cols == 0) rows.push_back({g, i / cols});
      }
    }
  }
  MultiTemplateGridIndex Step(MultiTemplateGridIndex from, long n) const {
    long k = 0;
    while (!MtgSameIndex(items[static_cast<size_t>(k)], from)) ++k;
    return items[static_cast<size_t>(std::clamp(k + n, 0L, static_cast<long>(items.size()) - 1))];
  }
  MultiTemplateGridIndex RowStep(MultiTemplateGridIndex from, long n, long cols, const std::vector<long> &counts) const {
    long k = 0;
    while (rows[static_cast<size_t>(k)] != std::pair<long, long>{from.group, from.item / cols}) ++k;
    auto [g, r] = rows[static_cast<size_t>(std::clamp(k + n, 0L, static_cast<long>(rows.size()) - 1))];
    return {g, std::min(r * cols + from.item % cols, counts[static_cast<size_t>(g)] - 1)};
  }
};

TEST(MtgKeys, IndexStepsMatchAFlatWalk) {
  const std::vector<long> counts = {7, 0, 12, 3, 5, 1};
  const std::vector<bool> collapsed = {false, false, false, true, false, false};
  MtgInputGrid f(counts);
  f.grid->ExpandGroup(3, 0);
  f.Settle();
  MkFlat flat(counts, collapsed, 5);
  for (const MultiTemplateGridIndex &from : flat.items)
    for (long n : {1L, 2L, 3L, 6L, 13L, 40L}) {
      SCOPED_TRACE(std::to_string(from.group) + "." + std::to_string(from.item) + " by " + std::to_string(n));
      MultiTemplateGridIndex got;
      f.presenter->HorizontalNextIndex(from, &got, n);
      EXPECT_TRUE(MtgSameIndex(got, flat.Step(from, n))) << got.group << "." << got.item;
      f.presenter->HorizontalPrevIndex(from, &got, n);
      EXPECT_TRUE(MtgSameIndex(got, flat.Step(from, -n))) << got.group << "." << got.item;
      f.presenter->VerticalNextIndex(from, &got, n);
      EXPECT_TRUE(MtgSameIndex(got, flat.RowStep(from, n, 5, counts))) << got.group << "." << got.item;
      f.presenter->VerticalPrevIndex(from, &got, n);
      EXPECT_TRUE(MtgSameIndex(got, flat.RowStep(from, -n, 5, counts))) << got.group << "." << got.item;
    }
}

TEST(MtgKeys, NavigationAcrossCollapsedGroups) {
  MtgInputGrid f({10, 10, 10});
  f.grid->ExpandGroup(1, 0);
  f.Settle();
  struct Row {
    MultiTemplateGridIndex focus;
    uint32_t key;
    MultiTemplateGridIndex want;
  };
  const Row rows[] = {
      {{0, 9}, kMkRight, {2, 0}}, {{2, 0}, kMkLeft, {0, 9}},  {{0, 7}, kMkDown, {2, 2}},
      {{2, 2}, kMkUp, {0, 7}},    {{2, 3}, kMkHome, {0, 0}},  {{0, 3}, kMkEnd, {2, 9}},
      {{-1, -1}, kMkUp, {0, 0}},  {{0, 2}, kMkPgDn, {2, 7}},  {{2, 7}, kMkPgUp, {0, 2}},
      {{2, 9}, kMkRight, {2, 9}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.focus.group) + "." + std::to_string(row.focus.item) + " key " +
                 std::to_string(row.key));
    f.grid->SetFocusIndex(row.focus);
    EXPECT_TRUE(f.Key(row.key));
    EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), row.want));
  }
  EXPECT_EQ(f.presenter->GetPageRowCount(), 4);  // (384 + 10) / (70 + 10)
}

TEST(MtgKeys, SelectionFollowsTheFocus) {
  MtgInputGrid f({10, 10});
  f.grid->SetFocusIndex({0, 3});
  f.presenter->KeyAnchor = {0, 3};
  f.Key(kMkRight);  // plain: the new item alone, and the anchor
  EXPECT_EQ(f.SelectedText(), "0.4 ");
  f.Key(kMkDown, kModShift);  // range from the anchor, across groups
  EXPECT_EQ(f.SelectedText(), "0.4 0.5 0.6 0.7 0.8 0.9 ");
  f.Key(kMkDown, kModShift);
  EXPECT_EQ(f.SelectedText(), "0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 1.3 1.4 ");
  f.Key(kMkLeft, kModCommand);  // Command: the focus alone moves
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {1, 3}));
  EXPECT_EQ(f.SelectedText(), "0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 1.3 1.4 ");
  EXPECT_TRUE(f.Key(kMkSpace));  // Space toggles the focus item
  EXPECT_EQ(f.SelectedText(), "0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 1.4 ");
}

TEST(MtgKeys, OnlyKeysActedOnAreHandled) {
  MtgInputGrid f({10, 10});
  f.grid->SetFocusIndex({0, 0});
  EXPECT_FALSE(f.Key(kMkTab));
  EXPECT_FALSE(f.Key(kMkA));  // A without Command
  EXPECT_FALSE(f.Key(97, kModCommand));  // 97 is not A in the host's key table
  EXPECT_EQ(f.SelectedText(), "");
  EXPECT_TRUE(f.Key(kMkA, kModCommand));
  EXPECT_EQ(f.grid->GetSelectItemCount(), 20);
  MtgInputGrid single({10, 10}, "MultiSelect=\"false\"");
  single.Key(kMkA, kModCommand);
  EXPECT_EQ(single.grid->GetSelectItemCount(), 0);
  // Space refusals: NullSelect off keeps the only selected item.
  MtgInputGrid keep({10}, "NullSelect=\"false\"");
  keep.grid->SetFocusIndex({0, 2});
  keep.grid->SelectItem({0, 2}, 1);
  keep.Key(kMkSpace);
  EXPECT_EQ(keep.SelectedText(), "0.2 ");
}

TEST(MtgKeys, AKeyHandledOnItsWayIsLeftAlone) {
  MtgInputGrid f({10});
  f.grid->SetFocusIndex({0, 0});
  KeyEventArgs args(0x2000D, f.grid);
  args.virtual_key = kMkRight;
  args.SetHandled(1);
  f.grid->OnKeyDown(&args);
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {0, 0}));
}

TEST(MtgGestures, TouchStatusAndTheZoomGesture) {
  struct Row {
    const char *extra;
    uint32_t status;
  };
  for (Row row : {Row{"", 256 | 64 | 4}, Row{"MultiSelect=\"false\"", 256 | 4}}) {
    MtgInputGrid f({10}, row.extra);
    QueryTouchStatusEventArgs q(0x20013, f.presenter, DPOINT{0, 0}, 0, 0);
    f.presenter->OnQueryTouchStatus(&q);
    EXPECT_EQ(q.GetTouchStatus(), row.status) << row.extra;
  }
  MtgInputGrid f(std::vector<long>(20, 10));
  GestureTouchDataEventArgs begin(0x20015, f.presenter, 1);
  begin.AddTouchData(TouchData{DPOINT{200, 200}, 1});
  begin.AddTouchData(TouchData{DPOINT{300, 200}, 2});
  f.presenter->OnBeginGesture(&begin);
  EXPECT_TRUE(f.presenter->CaptureActive);
  ZoomGestureEventArgs zoom(0x20016, f.presenter, 1, 1.1);
  zoom.AddTouchData(TouchData{DPOINT{200, 200}, 1});
  zoom.AddTouchData(TouchData{DPOINT{300, 200}, 2});
  f.presenter->OnZoomGesture(&zoom);
  EXPECT_NEAR(f.grid->GetItemWidth(), 99, 1e-9);
  EXPECT_NEAR(f.grid->GetItemHeight(), 77, 1e-9);
  GestureEventArgs end(0x20017, f.presenter, 1);
  f.presenter->OnEndGesture(&end);
  EXPECT_FALSE(f.presenter->CaptureActive);
}

TEST(MtgKeys, TabLeavesAFocusedGridThroughTheWindow) {
  MtgInputGrid f({10});
  Application *app = GetAppSingleton();
  ASSERT_NE(app, nullptr);
  app->SetFocus(f.grid);
  PubQuindle::Window *window = f.grid->GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->OnKey(0x2000D, kMkTab, 0));
  EXPECT_TRUE(window->OnKey(0x2000D, kMkRight, 0));
  app->SetFocus(nullptr);
}

TEST(MtgKeys, RepeatsGrowTheStepToTwo) {
  MtgInputGrid f({100});
  f.grid->SetFocusIndex({0, 0});
  f.Key(kMkRight);
  EXPECT_EQ(f.grid->GetFocusIndex().item, 1);
  for (int k = 0; k < 24; ++k) f.Key(kMkRight, 0, true);  // steps 1.04 .. 1.96
  EXPECT_EQ(f.grid->GetFocusIndex().item, 25);
  f.Key(kMkRight, 0, true);  // the 25th repeat: 2
  EXPECT_EQ(f.grid->GetFocusIndex().item, 27);
  f.Key(kMkRight, 0, true);  // capped at 2
  EXPECT_EQ(f.grid->GetFocusIndex().item, 29);
  f.Key(kMkRight);  // a fresh press starts at 1 again
  EXPECT_EQ(f.grid->GetFocusIndex().item, 30);
}

// ---- Scrolling into view ----

TEST(MtgScrollInto, VisibleCentreBottomAndStickyTitles) {
  MtgInputGrid f(std::vector<long>(20, 10), "TitleStick=\"true\"");
  f.grid->ScrollTo(250, false);
  f.Settle();
  // Group 1 starts at data 202: its title is stuck at the top, item 1.0 (data 236 .. 306, view
  // 236 - 250 + 8 = -6 .. 64) is partly under it (the view starts at 30 below the title).
  f.presenter->ScrollItemToVisible({1, 0}, false);
  EXPECT_DOUBLE_EQ(f.grid->GetScrollPosition(), 250 + (-6 - 30));
  double p = f.grid->GetScrollPosition();
  f.presenter->ScrollItemToVisible({1, 5}, false);  // fully visible: no move
  EXPECT_DOUBLE_EQ(f.grid->GetScrollPosition(), p);
  f.presenter->ScrollItemToCenter({2, 0}, false);
  DRect r;
  f.presenter->CalcItemRect({2, 0}, &r);
  EXPECT_DOUBLE_EQ(r.top + r.bottom, 400);  // its centre at the view's middle
  f.presenter->ScrollItemToBottom({3, 5}, false);
  f.presenter->CalcItemRect({3, 5}, &r);
  EXPECT_DOUBLE_EQ(r.bottom, 400);
}

TEST(MtgScrollInto, BackwardPageScrollPutsTheOldFirstItemAtTheBottom) {
  MtgInputGrid f(std::vector<long>(20, 10));
  f.grid->ScrollTo(2000, false);
  f.Settle();
  MultiTemplateGridIndex first, last;
  f.presenter->CalcVisibleWithStickTitle(&first, &last);
  f.grid->PageScroll(false, false);
  f.Settle();
  DRect r;
  f.presenter->CalcItemRect(first, &r);
  EXPECT_LE(r.bottom, 400);
  EXPECT_GT(r.bottom, 400 - 80);  // within the last row pitch
  // The page begins on a whole item or title.
  MultiTemplateGridIndex now_first;
  f.presenter->CalcVisibleWithStickTitle(&now_first, &last);
  f.presenter->CalcItemRect(now_first, &r);
  EXPECT_GE(r.top, 0);
  // Forward brings the last visible item to the top.
  f.presenter->CalcVisibleWithStickTitle(&first, &last);
  f.grid->PageScroll(true, false);
  f.presenter->CalcItemRect(last, &r);
  EXPECT_DOUBLE_EQ(r.top, 0);
}

}  // namespace
