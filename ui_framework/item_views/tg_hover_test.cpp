// The template grid's hover on a fake clock: an effect after the application's delay, the
// enlarged item keeping the pointer, a reset on empty space and on leaving the presenter, a
// pending delay dropped by a reset.
#include <gtest/gtest.h>

#include "tg_input_fixture.h"

using namespace PubQuindle;
using tg_input_test::InputGrid;

namespace {

class ThAnswer : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *q = static_cast<TemplateGridQueryMouseOverEventArgs *>(args);
    asked.push_back(q->index);
    if (effect == 0) return;
    q->effect = effect;
    q->delay = delay;
    q->offsets = DRect{0.5, 0.5, 0.5, 0.5};
    args->SetHandled(1);
  }
  uint32_t effect = 1;
  double delay = 0.5;
  std::vector<long> asked;
};

void ThMove(InputGrid &f, DPOINT p) {
  TouchEventArgs args(0x20011, f.presenter, p, 0xFFFFFFFFu, 0);
  f.presenter->OnMouseMove(&args);
}

TEST(TGHover, DelayEnlargedItemAndResets) {
  InputGrid f(100);
  auto *answer = new ThAnswer();
  f.grid->AddEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
  double t0 = f.clock.Now();
  ThMove(f, f.Centre(6));
  EXPECT_EQ(f.presenter->DropIndex, 6);
  f.clock.Tick(t0 + 0.49);
  EXPECT_EQ(f.presenter->FindAnimationItem(6), nullptr);
  f.clock.Tick(t0 + 0.5);
  ASSERT_NE(f.presenter->FindAnimationItem(6), nullptr);
  f.clock.RunFor(0.5);
  // Enlarged by half its size on each side, it keeps the pointer over its neighbour's edge.
  DPOINT c = f.Centre(6), right = f.Centre(7);
  ThMove(f, DPOINT{(c.x + right.x) / 2 + 20, c.y});  // inside 7's cell, inside 6's enlarged one
  EXPECT_EQ(f.presenter->DropIndex, 6);
  EXPECT_EQ(answer->asked.back(), 6);
  // Declined there: the plain hit (7) is asked next.
  answer->effect = 0;
  ThMove(f, DPOINT{(c.x + right.x) / 2 + 20, c.y});
  EXPECT_EQ(answer->asked.back(), 7);
  EXPECT_EQ(f.presenter->DropIndex, -1);  // declined too: everything reset
  // Empty space resets at once; leaving the presenter too.
  answer->effect = 1;
  answer->delay = 0;
  ThMove(f, f.Centre(2));
  EXPECT_EQ(f.presenter->DropIndex, 2);
  ThMove(f, DPOINT{1, 1});
  EXPECT_EQ(f.presenter->DropIndex, -1);
  ThMove(f, f.Centre(3));
  MouseEnterLeaveEventArgs leave(0x20012, f.presenter, DPOINT{600, 600}, 0xFFFFFFFFu, 0);
  leave.RetainSetAlternateEle(f.grid);  // outside the presenter
  f.presenter->OnMouseLeave(&leave);
  EXPECT_EQ(f.presenter->DropIndex, -1);
  f.clock.RunFor(0.6);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());
  f.grid->RemoveEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
  answer->Release();
}

// A hover still waiting out its delay is dropped by every reset: nothing grows later, and the
// next hover waits afresh.
TEST(TGHover, APendingDelayIsDroppedByEveryReset) {
  enum Way { kEmptySpace, kLeaving, kDeclinedItem, kDirect };
  for (Way way : {kEmptySpace, kLeaving, kDeclinedItem, kDirect}) {
    InputGrid f(100);
    ASSERT_NE(f.presenter, nullptr);
    auto *answer = new ThAnswer();
    f.grid->AddEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
    double t0 = f.clock.Now();
    ThMove(f, f.Centre(6));
    ASSERT_NE(f.presenter->DelayItem, nullptr) << way;
    EXPECT_TRUE(f.presenter->MouseOverDelayTimerOn) << way;
    f.clock.Tick(t0 + 0.2);
    switch (way) {
      case kEmptySpace: ThMove(f, DPOINT{1, 1}); break;
      case kLeaving: {
        MouseEnterLeaveEventArgs leave(0x20012, f.presenter, DPOINT{600, 600}, 0xFFFFFFFFu, 0);
        leave.RetainSetAlternateEle(f.grid);
        f.presenter->OnMouseLeave(&leave);
        break;
      }
      case kDeclinedItem:
        answer->effect = 0;
        ThMove(f, f.Centre(9));
        answer->effect = 1;
        break;
      case kDirect: f.presenter->ResetAnimationItem(); break;
    }
    EXPECT_EQ(f.presenter->DelayItem, nullptr) << way;
    EXPECT_FALSE(f.presenter->MouseOverDelayTimerOn) << way;
    EXPECT_EQ(f.presenter->DropIndex, -1) << way;
    f.clock.RunFor(0.6);  // past the old delay
    EXPECT_EQ(f.presenter->FindAnimationItem(6), nullptr) << way;
    EXPECT_TRUE(f.presenter->AnimationItems.empty()) << way;
    // A new hover waits its own delay from its own start.
    double t1 = f.clock.Now();
    ThMove(f, f.Centre(8));
    ASSERT_NE(f.presenter->DelayItem, nullptr) << way;
    EXPECT_EQ(f.presenter->DelayItem->index, 8) << way;
    f.clock.Tick(t1 + 0.49);
    EXPECT_EQ(f.presenter->FindAnimationItem(8), nullptr) << way;
    f.clock.Tick(t1 + 0.5);
    EXPECT_NE(f.presenter->FindAnimationItem(8), nullptr) << way;
    EXPECT_EQ(f.presenter->DelayItem, nullptr) << way;
    f.grid->RemoveEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
    answer->Release();
  }
}

// The enlarged item's reach is its cell widened by its own offsets on each side, no further.
TEST(TGHover, EnlargedReachEndsAtItsOffsets) {
  InputGrid f(100);
  auto *answer = new ThAnswer();
  answer->delay = 0;
  f.grid->AddEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
  ThMove(f, f.Centre(12));
  f.clock.RunFor(0.6);
  ASSERT_EQ(f.presenter->DropIndex, 12);
  DRect c{0, 0, 0, 0};
  f.presenter->CalcTemplateRect(12, c);
  double w = c.right - c.left, h = c.bottom - c.top, cy = (c.top + c.bottom) / 2, cx = (c.left + c.right) / 2;
  ASSERT_GT(c.left - w / 2, 0);
  ASSERT_GT(c.top - h / 2, 0);
  ThMove(f, DPOINT{c.left - w / 4, cy});  // inside the left neighbour, inside the reach
  EXPECT_EQ(f.presenter->DropIndex, 12);
  EXPECT_EQ(answer->asked.back(), 12);
  ThMove(f, DPOINT{c.left - w / 2, cy});  // on the reach's left edge
  EXPECT_EQ(answer->asked.back(), 12);
  ThMove(f, DPOINT{cx, c.bottom + h / 4});  // below, inside the reach
  EXPECT_EQ(answer->asked.back(), 12);
  ThMove(f, DPOINT{cx, c.top - h / 4});  // above, inside the reach
  EXPECT_EQ(answer->asked.back(), 12);
  ThMove(f, DPOINT{c.right + w * 0.75, cy});  // past the reach on the right
  EXPECT_NE(f.presenter->DropIndex, 12);
  f.clock.RunFor(0.6);
  ThMove(f, f.Centre(12));
  f.clock.RunFor(0.6);
  ThMove(f, DPOINT{cx, c.bottom + h * 0.75});  // past the reach below
  EXPECT_NE(f.presenter->DropIndex, 12);
  f.grid->RemoveEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
  answer->Release();
}

// The first item hovers and keeps its reach like any other, up to the reach's right and bottom
// edges.
TEST(TGHover, TheFirstItemKeepsItsReachToItsFarEdges) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  auto *answer = new ThAnswer();
  answer->delay = 0;
  f.grid->AddEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
  ThMove(f, f.Centre(0));
  f.clock.RunFor(0.6);
  ASSERT_EQ(f.presenter->DropIndex, 0);
  ASSERT_NE(f.presenter->FindAnimationItem(0), nullptr);
  DRect c{0, 0, 0, 0};
  f.presenter->CalcTemplateRect(0, c);
  double w = c.right - c.left, h = c.bottom - c.top, cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
  for (DPOINT p : {DPOINT{c.right + w / 4, cy}, DPOINT{c.right + w / 2, cy}, DPOINT{cx, c.bottom + h / 2}}) {
    ThMove(f, p);
    EXPECT_EQ(f.presenter->DropIndex, 0) << p.x << "," << p.y;
    EXPECT_EQ(answer->asked.back(), 0) << p.x << "," << p.y;
  }
  f.grid->RemoveEventHandler(kEventTemplateQueryMouseOver, answer, QuiHandler(&ThAnswer::On));
  answer->Release();
}

}  // namespace
