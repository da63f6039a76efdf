// Item animation of the grid on a fake clock: the ease and its end near 0.425 s, records with a
// zero target vanish, the diagonal clamp, the insertion-gap shifts of 10 and 40 px, a drop
// re-arrangement that keeps the moved block selected, the mouse-over growth.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tg_input_fixture.h"

using namespace PubQuindle;
using tg_input_test::InputGrid;

namespace {

double AnEase(double t) { return std::min(1.0, 1.03 * (1 - std::pow(2.0, -12 * t))); }

DRect AnShift(DRect r, double dx, double dy) { return DRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

DRect AnCell(InputGrid &f, long i) {
  DRect r{0, 0, 0, 0};
  f.presenter->CalcTemplateRect(i, r);
  return r;
}

TEST(TGItemAnim, EaseReachesItsTargetNearPoint425) {
  // p = 1 when 2^(-12 t) = 0.03 / 1.03.
  EXPECT_NEAR(std::log2(1.03 / 0.03) / 12, 0.425, 0.001);
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  DRect cell = AnCell(f, 7);
  DRect from = AnShift(cell, -600, 0);  // within the diagonal (640.3)
  double t0 = f.clock.Now();
  f.presenter->BuildItemAnimation(7, &from, nullptr);
  AnimationTemplateItem *r = f.presenter->FindAnimationItem(7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 4u);
  EXPECT_DOUBLE_EQ(r->start.left, 600 / 90.0);
  EXPECT_DOUBLE_EQ(r->start.right, -600 / 90.0);
  f.clock.RunFor(0.1);
  double t = f.clock.Now() - t0;
  EXPECT_NEAR(r->current.left, 600 / 90.0 * (1 - AnEase(t)), 1e-9);
  f.stage.Settle();
  Element *e = f.presenter->FindTemplateItemByIndex(7)->element;
  DRect drawn{0, 0, 0, 0};
  e->CalcFRect(&drawn);
  EXPECT_NEAR(drawn.left, cell.left - 600 * (1 - AnEase(t)), 1e-3);
  // Still on its way at 0.40 s (600 px x (1 - p) is 2.4 px), gone by 0.43 s.
  f.clock.Set(t0 + 0.40);
  f.clock.TickBy(0.0);
  ASSERT_NE(f.presenter->FindAnimationItem(7), nullptr);
  f.clock.Set(t0 + 0.43);
  f.clock.TickBy(0.0);
  EXPECT_EQ(f.presenter->FindAnimationItem(7), nullptr);
  EXPECT_FALSE(f.presenter->ItemAnimationTimerOn);
}

TEST(TGItemAnim, FarStartsExactlyOneDiagonalAway) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  DRect cell = AnCell(f, 7);
  DRect from = AnShift(cell, 3000, 4000);
  f.presenter->BuildItemAnimation(7, &from, nullptr);
  AnimationTemplateItem *r = f.presenter->FindAnimationItem(7);
  ASSERT_NE(r, nullptr);
  double w = cell.right - cell.left, h = cell.bottom - cell.top;
  DRect start{cell.left - r->start.left * w, cell.top - r->start.top * h, cell.right + r->start.right * w,
              cell.bottom + r->start.bottom * h};
  double dx = (start.left + start.right) / 2 - (cell.left + cell.right) / 2;
  double dy = (start.top + start.bottom) / 2 - (cell.top + cell.bottom) / 2;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), std::sqrt(500.0 * 500 + 400 * 400), 1e-6);
  EXPECT_NEAR(dy / dx, 4.0 / 3, 1e-9);  // along the line between them
}

TEST(TGItemAnim, InsertionGapShifts) {
  struct Row {
    double cell_h;
    double shift;  // px
  };
  for (const Row &row : {Row{40, 10}, Row{400, 40}, Row{100, 15}}) {
    InputGrid f(100);
    ASSERT_NE(f.presenter, nullptr);
    f.grid->_SetTemplateWidth(490, false);  // one to a line: the shift is vertical
    f.grid->_SetTemplateHeight(row.cell_h, false);
    f.stage.Settle();
    ASSERT_EQ(f.presenter->GetLineCount(), 1);
    DRect to_start = f.presenter->GetInsertAnimationOffset(true);
    EXPECT_NEAR(to_start.top * row.cell_h, row.shift, 1e-9) << row.cell_h;
    EXPECT_NEAR(to_start.bottom * row.cell_h, -row.shift, 1e-9);
    EXPECT_EQ(to_start.left, 0);
    // Items 0 and 1 move toward the start, 2 and 3 toward the end.
    DRect c1 = AnCell(f, 1), c2 = AnCell(f, 2);
    f.presenter->UpdateInsertAnimationItem(2, 0, 3);
    EXPECT_EQ(f.presenter->DropMode, 2);
    f.clock.RunFor(0.5);
    f.stage.Settle();
    AnimationTemplateItem *r1 = f.presenter->FindAnimationItem(1), *r2 = f.presenter->FindAnimationItem(2);
    ASSERT_TRUE(r1 && r2);
    EXPECT_NEAR(r1->current.top * row.cell_h, row.shift, 1e-9);
    EXPECT_NEAR(r2->current.top * row.cell_h, -row.shift, 1e-9);
    // A live element is drawn shifted.
    for (long i : {1L, 2L}) {
      TemplateItem *item = f.presenter->FindTemplateItemByIndex(i);
      if (!item || !item->element) continue;
      DRect d{0, 0, 0, 0}, c = i == 1 ? c1 : c2;
      item->element->CalcFRect(&d);
      EXPECT_NEAR(d.top, c.top + (i == 1 ? -row.shift : row.shift), 1e-3) << row.cell_h << " item " << i;
      EXPECT_NEAR(d.bottom - d.top, c.bottom - c.top, 1e-3);
    }
    // Reset sends them back and the records vanish.
    f.presenter->ResetAnimationItem();
    f.clock.RunFor(0.5);
    EXPECT_TRUE(f.presenter->AnimationItems.empty());
  }
  InputGrid f(100);  // 5 to a line: a horizontal shift of 15 % of 90
  ASSERT_NE(f.presenter, nullptr);
  EXPECT_NEAR(f.presenter->GetInsertAnimationOffset(false).right * 90, 13.5, 1e-9);
  EXPECT_NEAR(f.presenter->GetInsertAnimationOffset(false).left * 90, -13.5, 1e-9);
}

TEST(TGItemAnim, DropRearrangementKeepsTheMovedBlockSelected) {
  InputGrid f(100, "MultiSelect=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SelectItem(2, 0);
  f.grid->SelectItem(5, 0);
  f.grid->StoreSelects();  // taken at the drop
  // Moving {2, 5} to 8: the block starts at 8 - 2 = 6; new order 0 1 3 4 6 7 2 5 8 9 ...
  f.presenter->UpdateInsertDropAnimationItems(8, 2, 1);
  EXPECT_EQ(f.Selected(), (std::vector<long>{6, 7}));
  EXPECT_FALSE(f.grid->HasSelectionSnapshot());
  const long olds[] = {3, 4, 6, 7, 2, 5};
  for (long j = 2; j <= 7; ++j) {
    AnimationTemplateItem *r = f.presenter->FindAnimationItem(j);
    ASSERT_NE(r, nullptr) << j;
    // It starts where old item olds[j - 2] was drawn.
    DRect cell = AnCell(f, j), old = AnCell(f, olds[j - 2]);
    EXPECT_NEAR(cell.left - r->start.left * 90, old.left, 1e-9) << j;
    EXPECT_NEAR(cell.top - r->start.top * 70, old.top, 1e-9) << j;
  }
  EXPECT_EQ(f.presenter->FindAnimationItem(8), nullptr);
  EXPECT_EQ(f.presenter->FindAnimationItem(1), nullptr);
  f.clock.RunFor(0.5);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
  EXPECT_EQ(f.presenter->DropMode, 0);
}

TEST(TGItemAnim, MouseOverGrowsAtTheNextTickAndShrinksWhenLeft) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  const DRect grow{0.2, 0.2, 0.2, 0.2};
  EXPECT_TRUE(IsEqualDRect(f.presenter->GetPackageAnimationOffset(), grow));
  f.presenter->UpdateMouseOverAnimationItem(7, 1, grow, 0);
  EXPECT_EQ(f.presenter->FindAnimationItem(7), nullptr);
  f.clock.TickBy();
  AnimationTemplateItem *r = f.presenter->FindAnimationItem(7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 2u);
  f.clock.RunFor(0.5);
  EXPECT_TRUE(IsEqualDRect(r->current, grow));  // stays enlarged
  f.presenter->UpdateMouseOverAnimationItem(8, 1, grow, 0);
  f.clock.RunFor(0.5);
  EXPECT_EQ(f.presenter->FindAnimationItem(7), nullptr);  // shrunk back and gone
  ASSERT_NE(f.presenter->FindAnimationItem(8), nullptr);
  f.presenter->ResetAnimationItem();
  f.clock.RunFor(0.5);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
}

// An effect aimed at an item scrolled out of view drops that item's record and no other.
TEST(TGItemAnim, ARecordWhoseElementIsGoneIsDropped) {
  InputGrid f(1000);
  ASSERT_NE(f.presenter, nullptr);
  const DRect grow{0.2, 0.2, 0.2, 0.2};
  f.presenter->UpdateMouseOverAnimationItem(3, 1, grow);
  f.presenter->UpdatePackageAnimationItem(5);  // 3 is sent back, 5 grows
  ASSERT_EQ(f.presenter->AnimationItems.size(), 2u);
  ASSERT_EQ(f.presenter->AnimationItems[1]->index, 5);
  f.grid->ScrollTo(4000);
  f.stage.Settle();
  ASSERT_EQ(f.presenter->FindTemplateItemByIndex(5), nullptr);
  ASSERT_EQ(f.presenter->AnimationItems.size(), 2u);
  f.presenter->UpdateMouseOverAnimationItem(5, 1, grow);
  EXPECT_EQ(f.presenter->FindAnimationItem(5), nullptr);
  ASSERT_NE(f.presenter->FindAnimationItem(3), nullptr);
  EXPECT_EQ(f.presenter->AnimationItems.size(), 1u);
  // A package on an unrealised item makes no record either.
  f.presenter->UpdatePackageAnimationItem(8);
  EXPECT_EQ(f.presenter->FindAnimationItem(8), nullptr);
  EXPECT_EQ(f.presenter->DropIndex, 8);
}

TEST(TGItemAnim, MoveAnimationAfterACellSizeChange) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetStyle(kTGItemMoveAnimation);
  f.grid->EnableMoveItemAnimation(true);
  DRect old = AnCell(f, 6);
  f.grid->_SetTemplateWidth(150, false);  // 3 to a line now
  f.stage.Settle();
  AnimationTemplateItem *r = f.presenter->FindAnimationItem(6);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 4u);
  DRect cell = AnCell(f, 6);
  EXPECT_NEAR(cell.left - r->start.left * 150, old.left, 1e-9);
  f.clock.RunFor(0.5);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
}

}  // namespace
