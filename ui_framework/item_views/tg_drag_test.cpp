// The template grid's drag feedback with a scripted drag and handler answers: package against
// insert, the drop of the grid's own items {2, 5} at 8 keeping them selected at 6 and 7, a
// refused drag, the enter from outside and the edge scroll.
#include <gtest/gtest.h>

#include "drag_session_util.h"
#include "tg_input_fixture.h"

using namespace PubQuindle;
using tg_input_test::InputGrid;

namespace {

class TdAnswer : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *d = static_cast<TemplateGridDropEventArgs *>(args);
    codes.push_back(args->GetEvtCode());
    indices.push_back(d->index);
    types.push_back(d->drop_type);
    if (accept_all || d->drop_type == accept) args->SetHandled(1);
  }
  uint32_t accept = 0xFFFFFFFFu;
  bool accept_all = false;
  std::vector<uint32_t> codes, types;
  std::vector<long> indices;
};

struct TdGrid : InputGrid {
  TdGrid() : InputGrid(100) {
    grid->AddEventHandler(kEventTemplateDragOver, answer, QuiHandler(&TdAnswer::On));
    grid->AddEventHandler(kEventTemplateDrop, answer, QuiHandler(&TdAnswer::On));
  }
  ~TdGrid() {
    grid->RemoveEventHandler(kEventTemplateDragOver, answer, QuiHandler(&TdAnswer::On));
    grid->RemoveEventHandler(kEventTemplateDrop, answer, QuiHandler(&TdAnswer::On));
    answer->Release();
  }
  // A stage of a real drag session over the presenter.
  void Drag(uint32_t type, DPOINT at, bool from_this = true) {
    item_views_test::SendDragStage(grid, presenter, type, at, from_this);
  }
  TdAnswer *answer = new TdAnswer();
};

TEST(TGDrag, PackageAgainstInsert) {
  TdGrid f;
  f.answer->accept = 4;
  f.Drag(3, f.Centre(3));
  EXPECT_EQ(f.presenter->DropMode, 1);
  EXPECT_EQ(f.presenter->DropIndex, 3);
  f.Drag(2, f.Centre(3));
  ASSERT_EQ(f.answer->codes.back(), kEventTemplateDrop);
  EXPECT_EQ(f.answer->types.back(), 4u);
  EXPECT_EQ(f.answer->indices.back(), 3);
  EXPECT_EQ(f.presenter->DropMode, 0);
  // Refused as a package, offered as an insert (from elsewhere: 5, then 2).
  f.answer->types.clear();
  f.answer->accept = 2;
  f.Drag(3, f.Centre(3), false);
  ASSERT_EQ(f.answer->types.size(), 2u);
  EXPECT_EQ(f.answer->types[0], 5u);
  EXPECT_EQ(f.answer->types[1], 2u);
  EXPECT_EQ(f.presenter->DropMode, 2);
  // Refused everywhere: no feedback, and the drop raises nothing.
  f.answer->accept = 0xFFFFFFFFu;
  f.Drag(3, f.Centre(3));
  EXPECT_EQ(f.presenter->DropMode, 0);
  f.answer->codes.clear();
  f.Drag(2, f.Centre(3));
  EXPECT_TRUE(f.answer->codes.empty());
  // An enter from outside: DragOver with -1 and type 0.
  f.Drag(0, f.Centre(3));
  ASSERT_EQ(f.answer->codes.size(), 1u);
  EXPECT_EQ(f.answer->indices.back(), -1);
  EXPECT_EQ(f.answer->types.back(), 0u);
}

TEST(TGDrag, MovingTwoAndFiveOntoEightKeepsThemSelected) {
  TdGrid f;
  f.grid->SelectItem(2, 0);
  f.grid->SelectItem(5, 0);
  f.answer->accept = 1;
  // Between cells 7 and 8 of the second line (left edge of 8).
  DPOINT c8 = f.Centre(8);
  DPOINT at{c8.x - 45, c8.y};
  f.Drag(3, at);
  ASSERT_EQ(f.presenter->DropMode, 2);
  EXPECT_EQ(f.presenter->DropIndex, 8);
  f.Drag(2, at);
  EXPECT_EQ(f.Selected(), (std::vector<long>{6, 7}));
  EXPECT_EQ(f.presenter->DropMode, 0);
  EXPECT_FALSE(f.presenter->AnimationItems.empty());
  f.clock.RunFor(0.6);
  EXPECT_TRUE(f.presenter->AnimationItems.empty());  // records resting at no offset go too
}

TEST(TGDrag, NearTheEndItScrolls) {
  TdGrid f;
  f.answer->accept = 1;
  f.Drag(3, DPOINT{100, 200});  // away from both ends: no scroll
  EXPECT_EQ(f.presenter->SelectScrollKind, 0);
  f.Drag(3, DPOINT{100, 395});
  EXPECT_EQ(f.presenter->SelectScrollKind, 2);
  double before = f.grid->GetScrollPosition();
  f.clock.TickBy();
  EXPECT_GT(f.grid->GetScrollPosition(), before);
  f.Drag(3, DPOINT{100, 200});
  EXPECT_EQ(f.presenter->SelectScrollKind, 0);
  f.answer->codes.clear();
  // Leaving towards the grid itself, outside the presenter.
  item_views_test::SendDragStage(f.grid, f.presenter, 1, DPOINT{100, 200}, true, f.grid);
  EXPECT_EQ(f.presenter->DropMode, 0);
  ASSERT_EQ(f.answer->codes.size(), 1u);  // the leave says so with -1 and type 0
  EXPECT_EQ(f.answer->codes.back(), kEventTemplateDragOver);
  EXPECT_EQ(f.answer->indices.back(), -1);
  EXPECT_EQ(f.answer->types.back(), 0u);
}

TEST(TGDrag, TheFirstItemTakesAPackage) {
  TdGrid f;
  f.answer->accept = 4;
  f.Drag(3, f.Centre(0));
  EXPECT_EQ(f.presenter->DropMode, 1);
  EXPECT_EQ(f.presenter->DropIndex, 0);
  EXPECT_EQ(f.answer->indices.front(), 0);
}

}  // namespace
