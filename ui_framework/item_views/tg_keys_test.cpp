// The grid's wheel zoom (x 1.05 within the limits, the item under the pointer kept in place), the
// wheel modes, key navigation (vertical, horizontal and page mode), the repeat factor, Space and
// Command+A.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quindle/QuindleView.h"
#include "tg_input_fixture.h"

using namespace PubQuindle;
using tg_input_test::InputGrid;

namespace {

void KyWheel(InputGrid &f, DPOINT at, double delta) {
  MouseWheelEventArgs args(0x20006, f.presenter, at, static_cast<uint32_t>(-1), f.clock.Now() * 1000, delta, 0);
  f.presenter->OnMouseWheel(&args);
}

// Where the anchor rule puts the item under `at`: its index and its middle's distance to `at`
// along the scroll axis, read from the cells before a zoom.
struct KyAnchor {
  long index;
  double offset;
};
KyAnchor KyAnchorAt(InputGrid &f, DPOINT at) {
  for (long i = 0; i < f.grid->GetItemCount(); ++i) {
    DRect r{0, 0, 0, 0};
    f.presenter->CalcTemplateRect(i, r);
    if (at.x >= r.left && at.x < r.right + 10 && at.y >= r.top && at.y < r.bottom + 10)
      return {i, at.y - (r.top + r.bottom) / 2};
  }
  return {-1, 0};
}

TEST(TGKeys, WheelZoomKeepsTheItemUnderThePointer) {
  InputGrid f(1000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetStyle(kTGMouseWheelZoom);
  f.grid->SetMouseWheelMode(1);
  f.grid->ScrollTo(1000);
  // Nothing selected: the wheel scrolls.
  DPOINT at{260, 215};
  KyWheel(f, at, -1);
  EXPECT_EQ(f.grid->GetTemplateWidth(), 90);
  EXPECT_TRUE(f.presenter->ScrollAnimationTimerOn);
  f.RunToRest();
  EXPECT_EQ(f.grid->GetScrollPosition(), 1070);
  f.grid->SelectItem(0, 0);
  at = DPOINT{260, 8 + (1280 - 1070) + 20};  // inside item 82 (row 16, column 2), 15 above its middle
  KyAnchor before = KyAnchorAt(f, at);
  ASSERT_EQ(before.index, 82);
  ASSERT_EQ(before.offset, -15);
  double w = 90, h = 70;
  for (double delta : {1.0, 1.0, -1.0, 1.0}) {
    f.clock.Advance(0.2);
    KyWheel(f, at, delta);
    double k = delta > 0 ? 1.05 : 1 / 1.05;
    w *= k, h *= k;
    EXPECT_DOUBLE_EQ(f.grid->GetTemplateWidth(), w);
    EXPECT_DOUBLE_EQ(f.grid->GetTemplateHeight(), h);
    EXPECT_FALSE(f.presenter->Zooming);
    EXPECT_EQ(f.presenter->ZoomAnchorIndex, 82);
    // The item's middle stays where it was: the pointer keeps its place on the item.
    DRect r{0, 0, 0, 0};
    f.presenter->CalcTemplateRect(82, r);
    EXPECT_NEAR((r.top + r.bottom) / 2, at.y + 15, 1e-6);
  }
  // The limits: the height may not pass 80; a step at the limit changes nothing.
  f.grid->SetMaxTemplateHeight(80);
  for (int i = 0; i < 5; ++i) KyWheel(f, at, 1);
  EXPECT_DOUBLE_EQ(f.grid->GetTemplateHeight(), 80);
  EXPECT_NEAR(f.grid->GetTemplateWidth(), 80 * 90 / 70.0, 1e-9);
  // Disable: nothing at all.
  f.grid->SetMouseWheelMode(2);
  double pos = f.grid->GetScrollPosition();
  KyWheel(f, at, -1);
  EXPECT_FALSE(f.presenter->ScrollAnimationTimerOn);
  EXPECT_EQ(f.grid->GetScrollPosition(), pos);
}

TEST(TGKeys, WheelZoomSkipsAnEmptyCellSize) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetStyle(kTGMouseWheelZoom);
  f.grid->SetMouseWheelMode(1);
  f.grid->SelectItem(0, 0);
  f.grid->_SetTemplateHeight(0, false);
  KyWheel(f, DPOINT{100, 100}, 1);
  EXPECT_EQ(f.grid->GetTemplateHeight(), 0);
  EXPECT_EQ(f.grid->GetTemplateWidth(), 90);
}

TEST(TGKeys, PinchKeepsTheAnchorUnderTheCentre) {
  InputGrid f(1000);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->ScrollTo(1000);
  EventArgs begin(0x20040, f.presenter);
  f.presenter->OnSysGestureBegin(&begin);
  DPOINT at{260, 238};  // item 77 (row 15 at window y 208 .. 278), 5 above its middle
  auto pinch = [&](double dist) {
    TwoTouchEventArgs z(0x20041, f.presenter);
    z.center = at, z.dist = dist;
    f.presenter->OnSysGestureZoom(&z);
  };
  pinch(100);  // the first event only records the distance and the anchor
  EXPECT_EQ(f.grid->GetTemplateWidth(), 90);
  EXPECT_EQ(f.presenter->ZoomAnchorIndex, 77);
  EXPECT_EQ(f.presenter->ZoomAnchorOffset, -5);
  pinch(120);
  EXPECT_DOUBLE_EQ(f.grid->GetTemplateWidth(), 90 * 1.2);
  EXPECT_DOUBLE_EQ(f.grid->GetTemplateHeight(), 70 * 1.2);
  DRect r{0, 0, 0, 0};
  f.presenter->CalcTemplateRect(77, r);
  EXPECT_NEAR((r.top + r.bottom) / 2 - 5, at.y, 1e-6);
  f.presenter->OnSysGestureEnd(&begin);
  EXPECT_EQ(f.presenter->GestureStartDistance, 0);
}

void KyKey(InputGrid &f, uint32_t vk, bool repeat = false) {
  KeyEventArgs args(0x20020, f.grid);
  args.virtual_key = vk;
  args.key_state = repeat ? 1u << 30 : 0;
  f.presenter->OnKeyDown(&args);
}

struct KyRow {
  long from;
  uint32_t key;
  long want;
};

void KyRun(InputGrid &f, const std::vector<KyRow> &rows, const char *what) {
  for (const KyRow &r : rows) {
    f.grid->SetFocusIndex(r.from);
    KyKey(f, r.key);
    EXPECT_EQ(f.grid->GetFocusIndex(), r.want) << what << ": from " << r.from << " key " << r.key;
  }
}

enum : uint32_t { kKyHome = 115, kKyPgUp = 116, kKyEnd = 119, kKyPgDn = 121, kKyL = 123, kKyR = 124, kKyD = 125, kKyU = 126 };

TEST(TGKeys, NavigationVerticalAndHorizontal) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  long per_page = f.presenter->GetItemCountOfPage();
  ASSERT_GT(per_page, 0);
  // 5 to a line, 20 lines.
  KyRun(f,
        {{7, kKyR, 8}, {7, kKyL, 6}, {7, kKyD, 12}, {7, kKyU, 2}, {2, kKyU, 2}, {97, kKyD, 97}, {94, kKyD, 99},
         {0, kKyL, 0}, {99, kKyR, 99}, {50, kKyHome, 0}, {50, kKyEnd, 99}, {50, kKyPgDn, 50 + per_page},
         {3, kKyPgUp, 0}, {98, kKyPgDn, 99}},
        "vertical");
  f.grid->SetDirection(0);
  f.stage.Settle();
  long lines = f.presenter->GetLineCount();
  ASSERT_GT(lines, 1);
  long last_col_item = (99 / lines) * lines;  // the first item of the last column
  KyRun(f,
        {{7, kKyD, 8}, {7, kKyU, 6}, {7, kKyR, 7 + lines}, {lines + 1, kKyL, 1}, {1, kKyL, 1},
         {last_col_item, kKyR, last_col_item}},
        "horizontal");
}

TEST(TGKeys, NavigationInPageMode) {
  InputGrid f(45);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetStyle(kTGPageMode);
  f.stage.Settle();
  ASSERT_EQ(f.presenter->GetPageCol(), 5);
  ASSERT_EQ(f.presenter->GetPageRow(), 4);  // (384 + 10) / 80
  // Pages of 20 laid out row by row; the third page holds 40..44 in its first row.
  KyRun(f,
        {{2, kKyD, 7}, {17, kKyD, 3}, {19, kKyD, 20}, {3, kKyU, 17}, {20, kKyU, 19}, {0, kKyU, 0}, {7, kKyU, 2},
         {42, kKyD, 43}, {44, kKyD, 44}, {40, kKyU, 39}, {41, kKyU, 40}, {7, kKyR, 8}, {7, kKyL, 6}},
        "page");
}

TEST(TGKeys, RepeatFactorAndSelection) {
  InputGrid f(100, "MultiSelect=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetFocusIndex(0);
  for (int i = 0; i < 24; ++i) KyKey(f, kKyR, true);
  EXPECT_EQ(f.grid->GetFocusIndex(), 24);  // 1.96: still one at a time
  KyKey(f, kKyR, true);                    // the 25th repeat: 2.0
  EXPECT_EQ(f.grid->GetFocusIndex(), 26);
  KyKey(f, kKyR, true);  // capped at 2
  EXPECT_EQ(f.grid->GetFocusIndex(), 28);
  KyKey(f, kKyR);  // a fresh press resets it
  EXPECT_EQ(f.grid->GetFocusIndex(), 29);
  EXPECT_EQ(f.Selected(), std::vector<long>{29});  // ToggleOff: the target alone, the new anchor
  EXPECT_EQ(f.grid->GetSelectAnchorIndex(), 29);
  PubQuindle::Window::SetCurrentModifiers(kModShift);
  KyKey(f, kKyD);
  EXPECT_EQ(f.Selected(), (std::vector<long>{29, 30, 31, 32, 33, 34}));
  PubQuindle::Window::SetCurrentModifiers(kModCommand);
  KyKey(f, kKyD);
  EXPECT_EQ(f.grid->GetFocusIndex(), 39);
  EXPECT_EQ(f.Selected().size(), 6u);
  // Space toggles the focused item.
  PubQuindle::Window::SetCurrentModifiers(0);
  KyKey(f, 49);
  EXPECT_EQ(f.Selected().size(), 7u);
  KyKey(f, 49);
  EXPECT_EQ(f.Selected().size(), 6u);
  // Command+A selects all (A is key 0; 97 is another key).
  PubQuindle::Window::SetCurrentModifiers(kModCommand);
  KyKey(f, 97);
  EXPECT_EQ(f.Selected().size(), 6u);
  KyKey(f, 0);
  EXPECT_EQ(f.Selected().size(), 100u);
  PubQuindle::Window::SetCurrentModifiers(0);
  f.grid->UnSelectAllItem();
  f.grid->SetStyle(0);
  PubQuindle::Window::SetCurrentModifiers(kModCommand);
  KyKey(f, 0);  // without MultiSelect and with more than one item: nothing
  EXPECT_TRUE(f.Selected().empty());
}

}  // namespace
