// The grid's pointer input: the classification of a press (angle against DragAngle, the
// TouchScroll modes, the mouse id -1), the click-rule table, the selection box that takes a cell
// only past a fifth of it (at most 40 px), the right button and the double click.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quindle/DragDrop.h"
#include "quindle/QuindleView.h"
#include "tg_input_fixture.h"

using namespace PubQuindle;
using tg_input_test::InputGrid;

namespace {

constexpr uint32_t kPtMouse = static_cast<uint32_t>(-1);

TEST(TGPointer, MoveAngles) {
  struct Row {
    double dx, dy, angle;
  };
  // y grows downward: up is 90, left 180, down 270.
  for (const Row &r : {Row{20, 0, 0}, Row{0, -20, 90}, Row{-20, 0, 180}, Row{0, 20, 270}, Row{20, -20, 45},
                       Row{-20, -20, 135}, Row{-20, 20, 225}, Row{20, 20, 315}, Row{0, 0, 90}})
    EXPECT_NEAR(TGContentPresenter::MoveAngle(r.dx, r.dy), r.angle, 1e-5) << r.dx << "," << r.dy;
}

TEST(TGPointer, ScrollClassification) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  struct Row {
    uint32_t direction;  // 1 vertical, 0 horizontal
    double drag_angle;
    uint32_t touch_scroll;  // 0 On, 1 Off, 2 OnTouchScreen
    uint32_t id;
    double dx, dy;
    bool scroll;
  };
  const Row rows[] = {
      {1, 65, 0, kPtMouse, 0, -20, true},    // straight up
      {1, 65, 0, kPtMouse, 9, -20, true},    // 65.8 degrees: within 25 of vertical
      {1, 65, 0, kPtMouse, 10, -20, false},  // 63.4 degrees
      {1, 65, 0, kPtMouse, -9, 20, true},    // 245.8
      {1, 65, 0, kPtMouse, 20, 20, false},   // diagonal
      {1, 0, 0, kPtMouse, 20, -1, true},     // DragAngle 0: everything but the horizontal
      {0, 65, 0, kPtMouse, 20, -9, true},    // 24.2: strictly within 25 of horizontal
      {0, 65, 0, kPtMouse, 20, -10, false},  // 26.6
      {0, 65, 0, kPtMouse, -20, 0, true},    // 180
      {0, 65, 0, kPtMouse, 0, 20, false},    // 270
      {1, 65, 1, 3, 0, -20, false},          // Off
      {1, 65, 2, kPtMouse, 0, -20, false},   // OnTouchScreen and a mouse
      {1, 65, 2, 3, 0, -20, true},           // OnTouchScreen and a finger
  };
  for (const Row &r : rows) {
    f.grid->SetDirection(r.direction);
    f.grid->SetDragAngle(r.drag_angle);
    f.grid->SetTouchScroll(r.touch_scroll);
    f.presenter->DownPoint = DPOINT{200, 200};
    f.presenter->LastPoint = DPOINT{200 + r.dx, 200 + r.dy};
    EXPECT_EQ(f.presenter->IsScrollMove(r.id), r.scroll) << r.direction << " " << r.dx << "," << r.dy;
  }
}

TEST(TGPointer, PressesBecomeClicksScrollsItemPressesAndBoxes) {
  InputGrid f(100, "MultiSelect=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  DPOINT c = f.Centre(6);
  // 15 px on both axes is still a click.
  f.Down(c.x, c.y);
  f.Move(c.x + 15, c.y - 15);
  EXPECT_EQ(f.presenter->TouchMode, 0);
  f.Up(c.x + 15, c.y - 15);
  EXPECT_EQ(f.Selected(), std::vector<long>{6});
  EXPECT_EQ(f.log.Count(kEventTemplateClicked), 1);
  EXPECT_EQ(f.grid->GetFocusIndex(), 6);
  // 16 px up: a scroll.
  f.Down(c.x, c.y);
  f.Move(c.x, c.y - 16);
  EXPECT_EQ(f.presenter->TouchMode, 1);
  f.Up(c.x, c.y - 16, 0.3);
  // Diagonally on item 12: it is selected and the rest of the press ignored (no drag interface).
  DPOINT d = f.Centre(12);
  f.Down(d.x, d.y);
  f.Move(d.x + 20, d.y + 20);
  EXPECT_EQ(f.presenter->TouchMode, -1);
  EXPECT_EQ(f.Selected(), std::vector<long>{12});
  f.Up(d.x + 20, d.y + 20);
  EXPECT_EQ(f.log.Count(kEventTemplateClicked), 1);
  // Diagonally from the margin: a box selection.
  f.Down(2, 2);
  f.Move(30, 30);
  EXPECT_EQ(f.presenter->TouchMode, 4);
  f.Up(30, 30);
  EXPECT_EQ(f.presenter->TouchMode, 0);
  // A click on empty space in ToggleOff unselects all and raises no click.
  f.Down(2, 2);
  f.Up(2, 2);
  EXPECT_TRUE(f.Selected().empty());
  EXPECT_EQ(f.log.Count(kEventTemplateClicked), 1);
}

TEST(TGPointer, ClickRules) {
  struct Row {
    const char *name;
    uint32_t select_mode;  // 0 ToggleOff, 1 ToggleOn
    bool multi;
    uint32_t mods;
    std::vector<long> before;
    long anchor;
    std::vector<long> after;
    long anchor_after;
  };
  const uint32_t kS = kModShift, kC = kModCommand;
  const Row rows[] = {
      {"on single, other selected", 1, false, 0, {3}, 3, {3}, 3},
      {"on single, nothing selected", 1, false, kS, {}, -1, {7}, 7},
      {"on single, itself selected", 1, false, 0, {7}, 7, {}, 7},
      {"on multi", 1, true, kC, {3}, 3, {3, 7}, 7},
      {"on multi shift, anchor selected", 1, true, kS, {3}, 3, {3, 4, 5, 6, 7}, 3},
      {"on multi shift, anchor unselected", 1, true, kS, {4, 5, 9}, 3, {9}, 3},
      {"off multi command", 0, true, kC, {3}, 3, {3, 7}, 7},
      {"off multi command on a selected", 0, true, kC, {3, 7}, 3, {3}, 7},
      {"off multi plain", 0, true, 0, {3, 4}, 3, {7}, 7},
      {"off multi shift", 0, true, kS | kC, {1, 3}, 9, {7, 8, 9}, 9},
      {"off single plain", 0, false, kS, {3}, 3, {7}, 7},
      {"off single command, other selected", 0, false, kC, {3}, 3, {3}, 3},
      {"off single command, itself selected", 0, false, kC, {7}, 7, {}, 7},
  };
  for (const Row &r : rows) {
    InputGrid f(100);
    ASSERT_NE(f.presenter, nullptr);
    f.grid->SetSelectMode(r.select_mode);
    f.grid->SetStyle(r.multi ? kTGMultiSelect : 0);
    for (long i : r.before) f.grid->SelectItem(i, 0);
    f.grid->SetSelectAnchorIndex(r.anchor);
    PubQuindle::Window::SetCurrentModifiers(r.mods);
    DPOINT c = f.Centre(7);
    f.Down(c.x, c.y);
    f.Up(c.x, c.y);
    EXPECT_EQ(f.Selected(), r.after) << r.name;
    EXPECT_EQ(f.grid->GetSelectAnchorIndex(), r.anchor_after) << r.name;
    EXPECT_EQ(f.log.Count(kEventTemplateSelectBegin), 1) << r.name;
    EXPECT_EQ(f.log.Count(kEventTemplateSelectEnd), 1) << r.name;
    ASSERT_EQ(f.log.indices, std::vector<long>{7}) << r.name;
  }
}

// Drags a box from the margin point (2, 2) to `to` and returns the selection before the release.
std::vector<long> PtBox(InputGrid &f, DPOINT to) {
  f.Down(2, 2);
  f.Move(40, 40);      // diagonal: classified as a box
  f.Move(to.x, to.y);  // the box follows
  std::vector<long> got = f.Selected();
  f.Up(to.x, to.y);
  return got;
}

TEST(TGPointer, BoxTakesACellOnlyPastAFifth) {
  InputGrid f(100, "MultiSelect=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  Element *box = f.stage.Find("Box");
  ASSERT_NE(box, nullptr);
  // Cell 1 starts at window x 5 + 100; cell 5 (row 1) at window y 8 + 80. A fifth: 18 and 14.
  EXPECT_EQ(PtBox(f, DPOINT{105 + 17, 40}), std::vector<long>{0});
  EXPECT_EQ(PtBox(f, DPOINT{105 + 19, 40}), (std::vector<long>{0, 1}));
  EXPECT_EQ(PtBox(f, DPOINT{50, 88 + 13}), std::vector<long>{0});
  EXPECT_EQ(PtBox(f, DPOINT{50, 88 + 15}), (std::vector<long>{0, 5}));
  // The drawn box follows the pointer and is hidden at the end.
  f.Down(2, 2);
  f.Move(40, 40);
  f.Move(150, 120);
  EXPECT_TRUE(box->GetVisible());
  EXPECT_EQ(box->GetCanvasLeft(), 2);
  EXPECT_EQ(box->GetWidth(), 148);
  EXPECT_EQ(box->GetHeight(), 118);
  f.Up(150, 120);
  EXPECT_FALSE(box->GetVisible());
  EXPECT_EQ(box->GetCanvasLeft(), 0);
  EXPECT_EQ(box->GetWidth(), 0);
  EXPECT_GE(f.log.Count(kEventTemplateBoxSelectBegin), 5);
  // Cells of 300: a fifth would be 60, the cap keeps 40.
  f.grid->_SetTemplateHeight(300, false);
  ASSERT_EQ(f.grid->GetTemplateWidth(), 90);
  f.stage.Settle();
  EXPECT_EQ(PtBox(f, DPOINT{50, 8 + 310 + 39}), std::vector<long>{0});
  EXPECT_EQ(PtBox(f, DPOINT{50, 8 + 310 + 41}), (std::vector<long>{0, 5}));
}

TEST(TGPointer, BoxFromTheRightAndEdgeScrolling) {
  InputGrid f(10000, "MultiSelect=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  // From the right margin (x 497) leftward: column 2 ends at window x 295.
  auto from_right = [&](double x) {
    f.Down(497, 2);
    f.Move(460, 40);
    f.Move(x, 40);
    std::vector<long> got = f.Selected();
    f.Up(x, 40);
    return got;
  };
  EXPECT_EQ(from_right(295 - 17), (std::vector<long>{3, 4}));
  EXPECT_EQ(from_right(295 - 19), (std::vector<long>{2, 3, 4}));
  // Held within 20 px of the far end the view scrolls max(1, 80 / 6) a tick and the box grows.
  f.Down(2, 2);
  f.Move(40, 40);
  f.Move(40, 390);
  EXPECT_EQ(f.presenter->AutoScrollDirection, 1);
  EXPECT_EQ(f.presenter->SelectScrollKind, 1);
  for (int i = 1; i <= 3; ++i) {
    f.clock.TickBy();
    EXPECT_NEAR(f.grid->GetScrollPosition(), 80.0 / 6 * i, 1e-9);
  }
  long before = static_cast<long>(f.Selected().size());
  for (int i = 0; i < 30; ++i) f.clock.TickBy();
  EXPECT_GT(static_cast<long>(f.Selected().size()), before);
  f.Move(40, 200);  // out of the band: the timer goes
  EXPECT_EQ(f.presenter->SelectScrollKind, 0);
  f.Up(40, 200);
}

TEST(TGPointer, ShiftBoxAddsToTheSnapshotCommandBoxToggles) {
  InputGrid f(100, "MultiSelect=\"True\"");
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SelectItem(0, 0);
  f.grid->SelectItem(20, 0);
  PubQuindle::Window::SetCurrentModifiers(kModShift);
  EXPECT_EQ(PtBox(f, DPOINT{105 + 19, 40}), (std::vector<long>{0, 1, 20}));
  PubQuindle::Window::SetCurrentModifiers(kModCommand);
  EXPECT_EQ(PtBox(f, DPOINT{105 + 19, 40}), (std::vector<long>{20}));
  PubQuindle::Window::SetCurrentModifiers(0);
  EXPECT_EQ(PtBox(f, DPOINT{105 + 19, 40}), (std::vector<long>{0, 1}));
}

TEST(TGPointer, RightButtonAndDoubleClick) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SelectItem(3, 0);
  DPOINT c = f.Centre(7);
  TouchEventArgs right(0x20004, f.presenter, c, kPtMouse, 0);
  f.presenter->OnRButtonUp(&right);
  EXPECT_EQ(f.Selected(), std::vector<long>{7});
  EXPECT_EQ(f.log.Count(kEventTemplateRButtonUp), 1);
  EXPECT_EQ(f.log.Count(kEventTemplateSelectBegin), 0);
  TouchEventArgs right_empty(0x20004, f.presenter, DPOINT{2, 2}, kPtMouse, 0);
  f.presenter->OnRButtonUp(&right_empty);
  EXPECT_TRUE(f.Selected().empty());
  TouchEventArgs dbl(0x20005, f.presenter, c, kPtMouse, 0);
  f.presenter->OnDoubleClicked(&dbl);
  EXPECT_EQ(f.log.Count(kEventTemplateDblClicked), 1);
  EXPECT_EQ(f.log.indices, std::vector<long>{7});
}

TEST(TGPointer, MultiSelectGestureSelectsTheRange) {
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  MultiSelectGestureEventArgs gesture(0x20030, f.presenter, 2);
  gesture.AddTouchData(TouchData{f.Centre(12), 1});
  gesture.AddTouchData(TouchData{f.Centre(3), 2});
  f.presenter->OnMultiSelectGesture(&gesture);
  EXPECT_EQ(f.Selected(), (std::vector<long>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  f.grid->SetSelectMode(1);  // ToggleOn: the range toggles
  MultiSelectGestureEventArgs again(0x20030, f.presenter, 2);
  again.AddTouchData(TouchData{f.Centre(10), 1});
  again.AddTouchData(TouchData{f.Centre(14), 2});
  f.presenter->OnMultiSelectGesture(&again);
  EXPECT_EQ(f.Selected(), (std::vector<long>{3, 4, 5, 6, 7, 8, 9, 13, 14}));
  MultiSelectGestureEventArgs half(0x20030, f.presenter, 2);  // one point off the items: nothing
  half.AddTouchData(TouchData{f.Centre(20), 1});
  half.AddTouchData(TouchData{DPOINT{2, 2}, 2});
  f.presenter->OnMultiSelectGesture(&half);
  EXPECT_EQ(f.Selected().size(), 9u);
}

// The item drag's stand-ins: items counting their references, an out array whose odd entries
// are null and a delegate offering the drag interface; the drag is the framework's own session.
struct PtDragDelegate final : IDCDataItemDragDrop {
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!out || !QuiUuidEqual(iid, kIID_IDCDataItemDragDrop)) return kQuiNotImplemented;
    ++refs;
    *out = static_cast<IDCDataItemDragDrop *>(this);
    return 0;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t GetDragData(DataContainer *, long index, Element *item, QuiArray **out) override {
    asked.push_back(index);
    EXPECT_NE(item, nullptr);
    if (kind == 0) return 0;
    array.AddRef();  // one reference for the caller
    *out = &array;
    return kind;
  }
  uint32_t kind = 7;
  item_views_test::ArrayWithNulls array{4};
  std::vector<long> asked;
  uint32_t refs = 1;
};

TEST(TGPointer, ItemDragAndTheFlickDropWindow) {
  PtDragDelegate delegate;
  QuiDragDrop *registry = GetQuiDragDrop();
  constexpr uint32_t kMouse = static_cast<uint32_t>(-1);
  struct Row {
    double hold;  // seconds from press to release
    double dx, dy;
    bool dropped;
  };
  // Horizontal throws (a vertical grid does not scroll for them); the first move comes 5 ms in.
  const Row rows[] = {{0.10, 100, 0, true},  {0.16, 100, 0, true}, {0.18, 100, 0, false}, {0.10, 31, 0, true},
                      {0.10, 30, 0, false}, {0.10, -799, 0, true}, {0.10, 800, 0, false}, {0.10, 60, 60, true}};
  for (const Row &r : rows) {
    InputGrid f(100);
    ASSERT_NE(f.presenter, nullptr);
    f.grid->SetDataItemDelegate(&delegate);
    f.stage.Settle();
    DPOINT c = f.Centre(12);
    f.Down(c.x, c.y);
    f.Move(c.x + r.dx, c.y + r.dy, 0.005);
    EXPECT_EQ(f.presenter->TouchMode, 2) << r.dx;
    // The mouse's session: the grid as source, the delegate's kind and its items without the nulls.
    DragDropSession *session = registry->_GetDDSession(kMouse);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSource(), f.grid);
    uint32_t kind = 0;
    QuiArray *items = nullptr;
    session->GetData(&kind, &items);
    EXPECT_EQ(kind, 7u);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->GetCount(), 2);  // the two null entries skipped
    items->Release();
    EXPECT_EQ(delegate.array.items[0].refs, 2u);  // held by the session's array
    f.Up(c.x + r.dx, c.y + r.dy, r.hold - 0.005);
    EXPECT_EQ(f.log.Count(kEventTemplateFlickDropped), r.dropped ? 1 : 0) << r.hold << " " << r.dx << "," << r.dy;
    EXPECT_EQ(f.Selected(), std::vector<long>{12});
    registry->_DestroySession(kMouse);
    EXPECT_EQ(registry->_GetDDSession(kMouse), nullptr);
    f.grid->SetDataItemDelegate(nullptr);
  }
  EXPECT_EQ(delegate.array.refs, 1u);  // every out reference released
  EXPECT_EQ(delegate.array.items[0].refs, 1u);
  EXPECT_EQ(delegate.refs, 1u);
  // A refusal: no drag, the rest of the press is ignored.
  delegate.kind = 0;
  InputGrid f(100);
  ASSERT_NE(f.presenter, nullptr);
  f.grid->SetDataItemDelegate(&delegate);
  DPOINT c = f.Centre(3);
  f.Down(c.x, c.y);
  f.Move(c.x + 100, c.y, 0.005);
  EXPECT_EQ(f.presenter->TouchMode, -1);
  EXPECT_EQ(registry->_GetDDSession(kMouse), nullptr);
  f.Up(c.x + 100, c.y, 0.05);
  EXPECT_EQ(f.log.Count(kEventTemplateFlickDropped), 0);
  f.grid->SetDataItemDelegate(nullptr);
}

}  // namespace
