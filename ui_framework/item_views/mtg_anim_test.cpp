// The multi-template grid's item animations and drop and hover feedback on a fake clock: the
// ease and its end near 0.425 s, the move after an ItemWidth change, the diagonal clamp; a
// scripted drag (package against insert, the slides, the move of {2, 5} onto 8) and the hover
// delay.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "drag_session_util.h"
#include "mtg_input_fixture.h"
#include "quindle/TemplateGrid.h"

using namespace PubQuindle;
using mtg_input_test::MtgInputGrid;
using mtg_input_test::MtgSameIndex;

namespace {

DRect MaShow(const DRect &r, const DRect &o) {
  double w = r.right - r.left, h = r.bottom - r.top;
  return DRect{r.left - o.left * w, r.top - o.top * h, r.right + o.right * w, r.bottom + o.bottom * h};
}

void MaExpectRect(const DRect &a, const DRect &b, double tol) {
  EXPECT_NEAR(a.left, b.left, tol);
  EXPECT_NEAR(a.top, b.top, tol);
  EXPECT_NEAR(a.right, b.right, tol);
  EXPECT_NEAR(a.bottom, b.bottom, tol);
}

TEST(MtgAnim, EaseAndItsEnd) {
  MtgInputGrid f({10});
  double t0 = f.clock.Now();
  f.presenter->UpdateMouseOverAnimationItem({0, 1}, 1, DRect{0.5, 0.5, 0.5, 0.5});
  ASSERT_EQ(f.presenter->AnimationItems.size(), 1u);
  EXPECT_EQ(f.presenter->AnimationItems[0].kind, 2u);  // an effect other than 2 is drawn as kind 2
  EXPECT_TRUE(f.presenter->IsItemAnimationTimerOn());
  // f(t) = min(1, (1 - 2^(-12 t)) x 1.03), written out.
  for (double t : {0.05, 0.1, 0.2}) {
    f.presenter->TickItemAnimation(t0 + t);
    double k = std::min(1.0, (1 - std::pow(2.0, -12 * t)) * 1.03);
    EXPECT_NEAR(f.presenter->AnimationItems[0].current.left, 0.5 * k, 1e-12) << t;
  }
  // 0.5 x 90 x (1 - f) is under half a unit from about 0.36 s on; f is 1 from 0.4253 s.
  f.presenter->TickItemAnimation(t0 + 0.3);
  EXPECT_LT(f.presenter->AnimationItems[0].current.left, 0.5);
  f.presenter->TickItemAnimation(t0 + 0.43);
  EXPECT_EQ(f.presenter->AnimationItems[0].current.left, 0.5);
  EXPECT_FALSE(f.presenter->IsItemAnimationTimerOn());
  EXPECT_EQ(f.presenter->AnimationItems.size(), 1u);  // a non-zero target stays
  // The same target again only brings the element to the front.
  f.presenter->UpdateMouseOverAnimationItem({0, 1}, 1, DRect{0.5, 0.5, 0.5, 0.5});
  EXPECT_FALSE(f.presenter->IsItemAnimationTimerOn());
  // A reset sends it back to 0, and a zero-target record is deleted when it arrives.
  f.presenter->MouseOverIndex = {0, 1};
  f.presenter->ResetAnimationItem();
  EXPECT_TRUE(MtgSameIndex(f.presenter->MouseOverIndex, {-1, -1}));
  f.clock.RunFor(0.5);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
  EXPECT_FALSE(f.presenter->IsItemAnimationTimerOn());
  // Effect 2 is kept as kind 3: not drawn.
  f.presenter->UpdateMouseOverAnimationItem({0, 2}, 2, DRect{0.5, 0.5, 0.5, 0.5});
  ASSERT_NE(f.presenter->FindAnimationItem({0, 2}), nullptr);
  EXPECT_EQ(f.presenter->FindAnimationItem({0, 2})->kind, 3u);
  f.presenter->AnimationItems.clear();
  // An index without an element gets no record.
  f.presenter->UpdateMouseOverAnimationItem({0, 40}, 1, DRect{0.2, 0.2, 0.2, 0.2});
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
}

TEST(MtgAnim, DoublingItemWidthGlidesEveryVisibleItem) {
  MtgInputGrid f(std::vector<long>(20, 10), "MoveItemAnimation=\"true\"");
  f.grid->ScrollTo(500, false);
  f.Settle();
  std::map<std::pair<long, long>, DRect> old;
  for (long g = 0; g < 20; ++g)
    for (long i = -2; i < 10; ++i) f.presenter->CalcItemRect({g, i}, &old[{g, i}]);
  f.grid->SetItemWidth(180);
  f.Settle();
  double start = f.clock.Now();
  EXPECT_FALSE(f.presenter->HasMoveSnapshot());
  double diagonal = std::hypot(500, 400);
  size_t items = 0;
  for (const MultiTemplateGroup &g : f.presenter->GetGroups())
    for (const MultiTemplateItem &it : g.items) {
      ++items;
      MTGAnimationItem *a = f.presenter->FindAnimationItem({g.index, it.index});
      DRect now;
      f.presenter->CalcItemRect({g.index, it.index}, &now);
      DRect was = old[{g.index, it.index}];
      double d = std::hypot((was.left + was.right - now.left - now.right) / 2, (was.top + was.bottom - now.top - now.bottom) / 2);
      if (d == 0) continue;
      ASSERT_NE(a, nullptr) << g.index << "." << it.index;
      EXPECT_EQ(a->kind, 4u);
      DRect shown = MaShow(now, a->start);
      if (d <= diagonal) MaExpectRect(shown, was, 1e-9);  // starts at its old place
      // The element is drawn there.
      DRect placed{it.element->GetActualX(), it.element->GetActualY(),
                   it.element->GetActualX() + it.element->GetActualWidth(),
                   it.element->GetActualY() + it.element->GetActualHeight()};
      MaExpectRect(placed, shown, 1e-3);
    }
  EXPECT_GT(items, 5u);
  f.clock.RunFor(0.40);
  EXPECT_FALSE(f.presenter->AnimationItems.empty());  // the far ones still move
  while (f.clock.Now() < start + 0.44) f.clock.TickBy();
  f.Settle();
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
  EXPECT_FALSE(f.presenter->IsItemAnimationTimerOn());
  for (const MultiTemplateGroup &g : f.presenter->GetGroups())
    for (const MultiTemplateItem &it : g.items) {
      DRect now;
      f.presenter->CalcItemRect({g.index, it.index}, &now);
      EXPECT_NEAR(it.element->GetActualX(), now.left, 1e-3);
      EXPECT_NEAR(it.element->GetActualWidth(), 180, 1e-3);
    }
  // Off by default: no records.
  MtgInputGrid plain(std::vector<long>(20, 10));
  plain.grid->SetItemWidth(180);
  plain.Settle();
  EXPECT_TRUE(plain.presenter->AnimationItems.empty());
}

TEST(MtgAnim, AStartThreeDiagonalsAwayBeginsOneAway) {
  MtgInputGrid f({10});
  DRect now;
  f.presenter->CalcItemRect({0, 1}, &now);
  double L = std::hypot(500, 400);
  DRect far{now.left + 3 * L * 0.6, now.top + 3 * L * 0.8, now.right + 3 * L * 0.6, now.bottom + 3 * L * 0.8};
  f.presenter->UpdateMoveItemAnimation(std::vector<MTGItemFromRect>{{{0, 1}, far}, {{0, 2}, DRect{0, 0, 0, 0}}});
  MTGAnimationItem *a = f.presenter->FindAnimationItem({0, 1});
  ASSERT_NE(a, nullptr);
  DRect shown = MaShow(now, a->start);
  EXPECT_NEAR(shown.left - now.left, L * 0.6, 1e-9);
  EXPECT_NEAR(shown.top - now.top, L * 0.8, 1e-9);
  EXPECT_NEAR(shown.right - shown.left, now.right - now.left, 1e-9);
  // Indexes whose new rectangle is not positive get none.
  EXPECT_EQ(f.presenter->FindAnimationItem({0, 40}), nullptr);
}

// ---- Drop feedback ----

// A stage of a real drag session over the presenter.
void MaDrag(MtgInputGrid &f, uint32_t type, DPOINT at, bool from_this = true) {
  item_views_test::SendDragStage(f.grid, f.presenter, type, at, from_this);
}

TEST(MtgDrop, PackageAgainstInsert) {
  MtgInputGrid f({10, 10});
  DPOINT over = f.Centre({0, 3});
  // The handler takes drops onto items: package feedback, then ItemDropped with type 4.
  f.log->accept_drop_type = 4;
  MaDrag(f, 3, over);
  EXPECT_EQ(f.presenter->AnimationState, 1u);
  EXPECT_TRUE(MtgSameIndex(f.presenter->MouseOverIndex, {0, 3}));
  MTGAnimationItem *a = f.presenter->FindAnimationItem({0, 3});
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(IsEqualDRect(a->target, DRect{0.2, 0.2, 0.2, 0.2}));
  MaDrag(f, 2, over);
  EXPECT_EQ(f.log->Count(kEventMtgItemDropped), 1);
  EXPECT_EQ(f.log->drop_types.back(), 4u);
  EXPECT_TRUE(MtgSameIndex(f.log->indices.back(), {0, 3}));
  EXPECT_EQ(f.presenter->AnimationState, 0u);
  // From elsewhere it is type 5; an insert offer after a refused package is type 2.
  f.log->Clear();
  f.log->accept_drop_type = 2;
  MaDrag(f, 3, over, false);
  ASSERT_GE(f.log->drop_types.size(), 2u);
  EXPECT_EQ(f.log->drop_types[0], 5u);
  EXPECT_EQ(f.log->drop_types[1], 2u);
  EXPECT_EQ(f.presenter->AnimationState, 2u);
  EXPECT_TRUE(MtgSameIndex(f.presenter->MouseOverIndex, {0, 4}));  // the centre of 3 counts as after it
  EXPECT_TRUE(MtgSameIndex(f.presenter->DropFirst, {0, 0}));
  EXPECT_TRUE(MtgSameIndex(f.presenter->DropLast, {0, 4}));
  // Refused everywhere: no feedback, and the drop raises nothing.
  f.log->accept_drop_type = 0xFFFFFFFFu;
  MaDrag(f, 3, over);
  EXPECT_EQ(f.presenter->AnimationState, 0u);
  f.log->Clear();
  MaDrag(f, 2, over);
  EXPECT_EQ(f.log->Count(kEventMtgItemDropped), 0);
  // An enter from outside says so with {-1, -1} and type 0.
  MaDrag(f, 0, over);
  EXPECT_EQ(f.log->Count(kEventMtgItemDragOver), 1);
  EXPECT_EQ(f.log->drop_types.back(), 0u);
}

TEST(MtgDrop, InsertHitTestTable) {
  MtgInputGrid f({10, 7});
  struct Row {
    DPOINT data;  // content x, data y
    long pos, first, last;
  };
  // Group 0's rows at data 34 and 114 (pitch 80), columns at 0, 100, ...; group 1 starts at 202.
  const Row rows[] = {
      {{300, 150}, 8, 5, 9},    // the gap before column 3 of row 1
      {{10, 40}, 0, 0, 4},      // before the first item
      {{60, 40}, 1, 0, 4},      // past the middle of item 0
      {{480, 40}, 5, 5, 9},     // right of the last column of a middle row: the start of the next row
      {{480, 130}, 10, 5, 9},   // in the last row: the end of that row
      {{480, 202 + 40}, 5, 5, 6},   // right of row 0 of group 1: moved to the next row
      {{10, 202 + 120}, 5, 5, 6},
      {{10, 34 + 76}, 5, 5, 9},     // in the gap above row 1, past its middle: row 1
      {{10, 34 + 74}, 0, 0, 4},     // short of the middle: row 0
  };
  for (const Row &row : rows) {
    MultiTemplateGridIndex a, b;
    MultiTemplateGridIndex at = f.presenter->HitTestInsertAnimationIndex(row.data, &a, &b);
    EXPECT_EQ(at.item, row.pos) << row.data.x << "," << row.data.y;
    EXPECT_EQ(a.item, row.first);
    EXPECT_EQ(b.item, row.last);
  }
  // One item per row: the upper half gives its index, the lower half the next.
  MtgInputGrid one({5}, "ItemLayout=\"Stretch\"");
  MultiTemplateGridIndex a, b;
  EXPECT_EQ(one.presenter->HitTestInsertAnimationIndex({100, 34 + 80 + 20}, &a, &b).item, 1);
  EXPECT_EQ(one.presenter->HitTestInsertAnimationIndex({100, 34 + 80 + 50}, &a, &b).item, 2);
}

TEST(MtgDrop, SlidesOf10_15And40) {
  struct Row {
    const char *extra;
    double slide;
  };
  for (Row row : {Row{"ItemWidth=\"50\"", 10}, Row{"ItemWidth=\"100\"", 15}, Row{"ItemWidth=\"400\" ItemHeight=\"400\"", 40},
                  Row{"ItemWidth=\"60\"", 10}, Row{"ItemWidth=\"200\"", 30}}) {
    SCOPED_TRACE(row.extra);
    MtgInputGrid f({10}, row.extra);
    DRect cell;
    f.presenter->CalcItemRect({0, 0}, &cell);
    bool across = f.presenter->CalcCol() >= 2;
    double s = across ? cell.right - cell.left : cell.bottom - cell.top;
    DRect before = f.presenter->GetInsertAnimationOffset(true), after = f.presenter->GetInsertAnimationOffset(false);
    EXPECT_NEAR((across ? before.left : before.top) * s, row.slide, 1e-9);
    EXPECT_NEAR((across ? before.right : before.bottom) * s, -row.slide, 1e-9);
    EXPECT_NEAR((across ? after.left : after.top) * s, -row.slide, 1e-9);
    EXPECT_EQ(across ? before.top : before.left, 0);
  }
}

TEST(MtgDrop, MovingTwoAndFiveOntoEight) {
  MtgInputGrid f({10});
  f.grid->SelectItem({0, 2}, 0);
  f.grid->SelectItem({0, 5}, 0);
  std::map<long, DRect> old;
  for (long i = 0; i < 10; ++i) f.presenter->CalcItemRect({0, i}, &old[i]);
  f.log->accept_drop_type = 1;  // inserts only
  DPOINT at{5 + 300, 8 + 150};  // data (300, 150): before column 3 of row 1, position 8
  MaDrag(f, 3, at);
  ASSERT_EQ(f.presenter->AnimationState, 2u);
  EXPECT_TRUE(MtgSameIndex(f.presenter->MouseOverIndex, {0, 8}));
  // The row slides apart: 5, 6, 7 toward the start, 8 and 9 toward the end.
  for (long i = 5; i <= 9; ++i) {
    MTGAnimationItem *a = f.presenter->FindAnimationItem({0, i});
    ASSERT_NE(a, nullptr) << i;
    EXPECT_EQ(a->kind, 0u);
    EXPECT_EQ(a->target.left > 0, i < 8) << i;
  }
  MaDrag(f, 2, at);
  // q = 8 - 2 = 6: the order 0, 1, 3, 4, 6, 7, 2, 5, 8, 9; 6 and 7 are selected.
  EXPECT_EQ(f.SelectedText(), "0.6 0.7 ");
  const long order[10] = {0, 1, 3, 4, 6, 7, 2, 5, 8, 9};
  for (long k = 0; k < 10; ++k) {
    MTGAnimationItem *a = f.presenter->FindAnimationItem({0, k});
    if (order[k] == k) {
      if (!a) continue;
      EXPECT_TRUE(IsEqualDRect(a->target, DRect{0, 0, 0, 0})) << k;
      DRect to;
      f.presenter->CalcItemRect({0, k}, &to);
      EXPECT_LE(std::fabs(MaShow(to, a->current).left - to.left), 15 + 1e-9) << k;  // only the gap's slide
      continue;
    }
    ASSERT_NE(a, nullptr) << k;
    EXPECT_TRUE(IsEqualDRect(a->target, DRect{0, 0, 0, 0}));
    DRect to;
    f.presenter->CalcItemRect({0, k}, &to);
    MaExpectRect(MaShow(to, a->start), old[order[k]], 1e-3);  // glides from where order[k] was
  }
  EXPECT_EQ(f.presenter->AnimationState, 0u);
  EXPECT_FALSE(f.grid->HasStoreSelect());
  f.clock.RunFor(0.5);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
}

TEST(MtgDrop, DragNearTheEdgeScrollsAndStops) {
  MtgInputGrid f(std::vector<long>(20, 10));
  f.log->accept_drop_type = 1;
  MaDrag(f, 3, DPOINT{105, 395});
  EXPECT_TRUE(f.presenter->IsSelectScrollTimerOn());
  EXPECT_EQ(f.presenter->SelectScrollMode, 2u);
  double before = f.grid->GetScrollPosition();
  f.clock.TickBy();
  EXPECT_GT(f.grid->GetScrollPosition(), before);
  MaDrag(f, 3, DPOINT{105, 200});
  EXPECT_FALSE(f.presenter->IsSelectScrollTimerOn());
  // At the start nothing scrolls back.
  f.grid->ScrollTo(0, false);
  MaDrag(f, 3, DPOINT{105, 5});
  EXPECT_FALSE(f.presenter->IsSelectScrollTimerOn());
}

// ---- Hover ----

TEST(MtgHover, DelayedEffectAndResetOnEmptySpace) {
  MtgInputGrid f({10});
  f.log->hover_effect = 1;
  f.log->hover_delay = 0.5;
  auto move = [&](DPOINT p) {
    TouchEventArgs args(0x20011, f.presenter, p, 0xFFFFFFFFu, 0);
    f.presenter->OnMouseMove(&args);
  };
  double t0 = f.clock.Now();
  move(f.Centre({0, 2}));
  EXPECT_TRUE(MtgSameIndex(f.presenter->MouseOverIndex, {0, 2}));
  EXPECT_EQ(f.log->Count(kEventMtgQueryItemMouseOver), 1);
  f.clock.Tick(t0 + 0.49);
  EXPECT_EQ(f.presenter->FindAnimationItem({0, 2}), nullptr);
  move(f.Centre({0, 2}));  // the same item again restarts nothing
  f.clock.Tick(t0 + 0.5);
  MTGAnimationItem *a = f.presenter->FindAnimationItem({0, 2});
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(IsEqualDRect(a->target, DRect{0.2, 0.2, 0.2, 0.2}));
  EXPECT_FALSE(f.presenter->IsMouseOverDelayTimerOn());
  // Empty space resets at once.
  move(DPOINT{100, 77});
  EXPECT_TRUE(MtgSameIndex(f.presenter->MouseOverIndex, {-1, -1}));
  EXPECT_TRUE(IsEqualDRect(f.presenter->FindAnimationItem({0, 2})->target, DRect{0, 0, 0, 0}));
  f.clock.RunFor(0.5);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
  // A handler that offers nothing shows nothing.
  f.log->hover_effect = 0;
  move(f.Centre({0, 4}));
  f.clock.RunFor(0.6);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
}

}  // namespace
