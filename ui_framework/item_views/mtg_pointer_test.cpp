// The multi-template grid's pointer input on a fake clock: the 15-unit click threshold, the
// TouchScrollAngle classification, the click rules with the NullSelect and MultiSelect refusals,
// the rubber band, flicks, item drags and flick drops, the right button and the double click;
// box selection (geometry, modifiers, modes, the edge scroll timer).
#include <gtest/gtest.h>

#include <cmath>

#include "quindle/DragDrop.h"
#include "mtg_input_fixture.h"
#include "quindle/QuindleView.h"

using namespace PubQuindle;
using mtg_input_test::MtgInputGrid;
using mtg_input_test::MtgSameIndex;

namespace {

const std::vector<long> kMpTwenty(20, 10);

TEST(MtgPointer, ClickThresholdIs15Units) {
  struct Row {
    double dx, dy;
    bool clicked;
  };
  for (Row row : {Row{15, 15, true}, Row{16, 0, false}, Row{0, 16, false}, Row{-15, -15, true}, Row{0, 0, true}}) {
    SCOPED_TRACE(std::to_string(row.dx) + "," + std::to_string(row.dy));
    MtgInputGrid f(kMpTwenty);
    DPOINT c = f.Centre({0, 6});
    f.Down(c.x, c.y);
    f.Move(c.x + row.dx, c.y + row.dy);
    f.Up(c.x + row.dx, c.y + row.dy);
    EXPECT_EQ(f.log->Count(kEventMtgItemClicked), row.clicked ? 1 : 0);
    if (row.clicked) {
      EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {0, 6}));
      EXPECT_EQ(f.SelectedText(), "0.6 ");
    }
  }
}

TEST(MtgPointer, TouchScrollAngleDecidesScrollOrBox) {
  struct Row {
    const char *angle;
    double degrees;
    bool from_item;
    long phase;  // after the first move
  };
  const Row rows[] = {
      {"15", 100, true, 1},   // within 15 of up: scrolls
      {"15", 120, false, 4},  // from empty space: a box
      {"15", 120, true, -1},  // from an item: a drag attempt (no delegate: the touch ends)
      {"90", 0, false, 1},    // every direction scrolls
      {"90", 200, false, 1},
      {"-1", 90, false, 4},   // none does
      {"-1", 90, true, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.angle) + " at " + std::to_string(row.degrees));
    MtgInputGrid f(kMpTwenty);
    f.SetDouble(kPropMtgTouchScrollAngle, std::stod(row.angle));
    f.grid->ScrollTo(100, false);
    f.Settle();
    EXPECT_DOUBLE_EQ(f.grid->GetTouchScrollAngle(), std::stod(row.angle));
    DPOINT start = row.from_item ? f.Centre({1, 2}) : DPOINT{100, f.Centre({1, 2}).y};  // x 100: between columns
    double rad = row.degrees * 3.1415926 / 180;
    f.Down(start.x, start.y);
    f.Move(start.x + 60 * std::cos(rad), start.y - 60 * std::sin(rad));
    EXPECT_EQ(f.presenter->TouchPhase, row.phase);
    EXPECT_TRUE(MTGContentPresenter::AngleScrolls(15, false, 100));
    EXPECT_FALSE(MTGContentPresenter::AngleScrolls(15, false, 120));
  }
}

TEST(MtgPointer, AngleWindowEdges) {
  struct Row {
    double a;
    bool horizontal;
    double theta;
    bool scrolls;
  };
  const Row rows[] = {
      {15, false, 75, false},  {15, false, 75.01, true}, {15, false, 105, true},  {15, false, 105.01, false},
      {15, false, 255, false}, {15, false, 285, true},   {15, false, 285.01, false}, {15, true, 15, true},
      {15, true, 15.01, false}, {15, true, 165, false},  {15, true, 195, true},    {15, true, 345, false},
      {15, true, 345.01, true}, {90, false, 0, true},    {89.9, true, 90, false},   {-1, false, 90, false},
      {0, false, 90, false},
  };
  for (const Row &row : rows)
    EXPECT_EQ(MTGContentPresenter::AngleScrolls(row.a, row.horizontal, row.theta), row.scrolls)
        << row.a << " " << row.horizontal << " " << row.theta;
}

TEST(MtgPointer, TouchScrollTwoKeepsTheMouseFromScrolling) {
  MtgInputGrid f(kMpTwenty, "TouchScroll=\"OnTouchScreen\"");
  f.SetDouble(kPropMtgTouchScrollAngle, 90);
  f.Down(100, 200);
  f.Move(100, 150);
  EXPECT_EQ(f.presenter->TouchPhase, 4);  // mouse id -1: a box
  f.Up(100, 150);
  f.Down(100, 200, 0.1, 7);
  f.Move(100, 150, 0.01, 7);
  EXPECT_EQ(f.presenter->TouchPhase, 1);  // a finger scrolls
}

TEST(MtgPointer, ClickRulesWithRefusals) {
  struct Row {
    const char *extra;
    std::vector<MultiTemplateGridIndex> before;
    MultiTemplateGridIndex anchor;
    uint32_t mods;
    MultiTemplateGridIndex click;
    const char *after;
    long begins;  // ItemSelectBegin raised
    MultiTemplateGridIndex anchor_after;
  };
  const uint32_t S = kModShift, C = kModCommand;
  const Row rows[] = {
      {"", {{0, 1}, {0, 2}}, {-1, -1}, 0, {0, 3}, "0.3 ", 1, {0, 3}},
      {"", {{0, 1}}, {0, 1}, C, {0, 3}, "0.1 0.3 ", 1, {0, 3}},
      {"", {{0, 1}, {0, 3}}, {0, 1}, C, {0, 3}, "0.1 ", 1, {0, 3}},
      {"NullSelect=\"false\"", {{0, 3}}, {0, 1}, C, {0, 3}, "0.3 ", 0, {0, 1}},       // the only one stays
      {"MultiSelect=\"false\"", {{0, 1}}, {0, 1}, C, {0, 3}, "0.1 ", 0, {0, 1}},      // no second one
      {"", {{0, 1}}, {0, 8}, S, {1, 1}, "0.8 0.9 1.0 1.1 ", 1, {0, 8}},               // range across groups
      {"", {{0, 1}}, {1, 1}, S, {0, 8}, "0.8 0.9 1.0 1.1 ", 1, {1, 1}},
      {"MultiSelect=\"false\"", {{0, 1}}, {0, 8}, S, {1, 1}, "1.1 ", 1, {0, 8}},
      {"SelectMode=\"ToggleOn\"", {{0, 1}}, {-1, -1}, 0, {0, 3}, "0.1 0.3 ", 1, {0, 3}},
      {"SelectMode=\"ToggleOn\"", {{0, 1}, {0, 3}}, {-1, -1}, 0, {0, 3}, "0.1 ", 1, {0, 3}},
      {"SelectMode=\"ToggleOn\" NullSelect=\"false\"", {{0, 3}}, {0, 1}, 0, {0, 3}, "0.3 ", 0, {0, 3}},
      // Toggle mode with Shift: a selected anchor selects the range, an unselected one clears it.
      {"SelectMode=\"ToggleOn\"", {{0, 1}, {0, 7}}, {0, 1}, S, {0, 3}, "0.1 0.2 0.3 0.7 ", 1, {0, 1}},
      {"SelectMode=\"ToggleOn\"", {{0, 2}, {0, 3}, {0, 7}}, {0, 1}, S, {0, 3}, "0.7 ", 1, {0, 1}},
      {"SelectMode=\"ToggleOn\" NullSelect=\"false\"", {{0, 2}, {0, 3}}, {0, 1}, S, {0, 3}, "0.3 ", 1, {0, 1}},
      {"SelectMode=\"ToggleOn\" NullSelect=\"false\"", {{0, 2}, {0, 7}}, {0, 1}, S, {0, 3}, "0.7 ", 1, {0, 1}},
      {"SelectMode=\"ToggleOn\" MultiSelect=\"false\"", {{0, 2}}, {0, 1}, S, {0, 3}, "0.2 ", 0, {0, 1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.extra) + " click " + std::to_string(row.click.item) + " mods " +
                 std::to_string(row.mods));
    MtgInputGrid f(kMpTwenty, row.extra);
    for (MultiTemplateGridIndex i : row.before) f.grid->SelectItem(i, 0);
    f.presenter->KeyAnchor = row.anchor;
    f.log->Clear();
    f.Click(f.Centre(row.click), row.mods);
    EXPECT_EQ(f.SelectedText(), row.after);
    EXPECT_EQ(f.log->Count(kEventMtgItemSelectBegin), row.begins);
    EXPECT_EQ(f.log->Count(kEventMtgItemSelectEnd), row.begins);
    EXPECT_TRUE(MtgSameIndex(f.presenter->KeyAnchor, row.anchor_after));
    EXPECT_EQ(f.log->Count(kEventMtgItemClicked), 1);
    EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), row.click));
  }
}

TEST(MtgPointer, AClickScrollsItsItemIntoViewOrToTheCentre) {
  for (bool centre : {false, true}) {
    MtgInputGrid f(kMpTwenty, centre ? "FocusItemScrollToCenter=\"true\"" : "");
    f.grid->ScrollTo(500, false);
    f.Settle();
    // Item 4.0 (data 842 .. 912) shows from 350 to 420: partly below the view.
    f.Click(DPOINT{50, 370});
    EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {4, 0}));
    f.clock.RunFor(1.0);
    DRect r;
    f.presenter->CalcItemRect({4, 0}, &r);
    if (centre) EXPECT_DOUBLE_EQ(r.top + r.bottom, 400);
    else EXPECT_DOUBLE_EQ(r.bottom, 400);
  }
}

TEST(MtgPointer, ClickOnEmptySpaceClearsInSelectModeZeroOnly) {
  for (const char *extra : {"", "NullSelect=\"false\"", "SelectMode=\"ToggleOn\""}) {
    SCOPED_TRACE(extra);
    MtgInputGrid f(kMpTwenty, extra);
    f.grid->SelectItem({0, 1}, 0);
    f.grid->SelectItem({0, 4}, 0);
    f.Click(DPOINT{100, 77});  // between columns 0 and 1
    std::string want = std::string(extra).empty() ? "" : std::string(extra)[0] == 'N' ? "0.4 " : "0.1 0.4 ";
    EXPECT_EQ(f.SelectedText(), want);
    EXPECT_EQ(f.log->Count(kEventMtgItemClicked), 0);
  }
}

TEST(MtgPointer, RubberBandRestsAtMPlus75) {
  // The worked values: 300 beyond the end with o = 100 (r = 6) rests at M + 75.
  EXPECT_DOUBLE_EQ(MTGContentPresenter::RubberBand(1300, 1000, 100), 1075);
  EXPECT_DOUBLE_EQ(MTGContentPresenter::RubberBand(-300, 1000, 100), -75);
  EXPECT_DOUBLE_EQ(MTGContentPresenter::RubberBand(400, 1000, 100), 400);
  EXPECT_DOUBLE_EQ(MTGContentPresenter::RubberBand(9000, 1000, 100), 1100);  // never beyond o
  // r is held within 4 .. 10: o = 30 gives r = 10, o = 300 gives r = 4.
  EXPECT_DOUBLE_EQ(MTGContentPresenter::RubberBand(1100, 1000, 30), 1000 + 10 + 10.0 * 20 / 30);
  EXPECT_DOUBLE_EQ(MTGContentPresenter::RubberBand(1400, 1000, 300), 1000 + 100 + 100.0 * 200 / 300);

  MtgInputGrid f(kMpTwenty);
  f.grid->SetMinOverScrollValue(100);
  f.grid->SetMaxOverScrollValue(100);
  double M = f.grid->GetMaxScrollValue();
  ASSERT_GT(M, 0);
  f.grid->ScrollTo(M, false);
  f.Settle();
  DPOINT c = f.Centre({19, 0});
  f.Down(c.x, c.y);
  f.Move(c.x, c.y - 300);
  EXPECT_EQ(f.presenter->TouchPhase, 1);
  EXPECT_DOUBLE_EQ(f.grid->GetScrollPosition(), M + 75);
  // The release rebounds into the range.
  f.Up(c.x, c.y - 300, 0.3);
  f.clock.RunFor(1.0);
  EXPECT_DOUBLE_EQ(f.grid->GetScrollPosition(), M);
}

TEST(MtgPointer, FlickInertiaNeedsAFreshFastLastStep) {
  struct Row {
    double release_after;  // seconds after the last move
    double last_step;
    bool flings;
  };
  for (Row row : {Row{0.01, 40, true}, Row{0.25, 40, false}, Row{0.01, 5, false}, Row{0.01, 6, true}}) {
    SCOPED_TRACE(std::to_string(row.release_after) + " " + std::to_string(row.last_step));
    MtgInputGrid f(kMpTwenty);
    f.grid->ScrollTo(1000, false);
    f.Settle();
    f.Down(100, 300);
    f.Move(100, 250);
    f.Move(100, 250 - row.last_step, 0.01);
    f.Up(100, 250 - row.last_step, row.release_after);
    EXPECT_EQ(f.presenter->IsScrollAnimating(), row.flings);
    if (row.flings) {
      EXPECT_NEAR(f.presenter->ScrollVelocity, std::min(row.last_step / 0.01, f.grid->GetScrollMaxVelocity()), 1e-6);
    }
  }
}

// The fling starts at the last move from the position the drag left: d(t) = |v| t - 1000 t²
// (2000 per second squared), v the last step's speed capped at 70 x 30 = 2100.
TEST(MtgPointer, AFlingDeceleratesFromTheLastMove) {
  struct Row {
    double last_step;  // over 10 ms
    double v;
  };
  for (Row row : {Row{15, 1500}, Row{40, 2100}}) {
    SCOPED_TRACE(row.last_step);
    MtgInputGrid f(kMpTwenty);
    f.grid->ScrollTo(1000, false);
    f.Settle();
    f.Down(100, 300);
    f.Move(100, 250);
    f.Move(100, 250 - row.last_step, 0.01);
    double last_move = f.clock.Now(), p0 = f.grid->GetScrollPosition();
    ASSERT_EQ(p0, 1050 + row.last_step);
    auto at = [&](double t) { return std::trunc(p0 + row.v * t - 1000 * t * t); };
    f.Up(100, 250 - row.last_step, 0.02);
    ASSERT_TRUE(f.presenter->IsScrollAnimating());
    EXPECT_EQ(f.grid->GetScrollPosition(), at(0.02));
    f.clock.Tick(last_move + 0.5);
    EXPECT_EQ(f.grid->GetScrollPosition(), at(0.5));
    f.clock.Tick(last_move + row.v / 2000);
    EXPECT_EQ(f.grid->GetScrollPosition(), at(row.v / 2000));
    EXPECT_FALSE(f.presenter->IsScrollAnimating());
  }
}

// The item drag's stand-ins: items counting references, an out array with null entries and a
// delegate offering the drag interface; the drag is the framework's own session.
struct MpDragDelegate final : IMTGDataItemDragDrop {
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!out || !QuiUuidEqual(iid, kIID_IMTGDataItemDragDrop)) return kQuiNotImplemented;
    ++refs;
    *out = static_cast<IMTGDataItemDragDrop *>(this);
    return 0;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t GetDragData(MultiTemplateGrid *, MultiTemplateGridIndex index, Element *item, QuiArray **out) override {
    asked.push_back(index);
    EXPECT_NE(item, nullptr);
    array.AddRef();  // the one reference the array comes with, also with a refusal
    *out = &array;
    return type;
  }
  uint32_t type = 9;
  item_views_test::ArrayWithNulls array{5};
  std::vector<MultiTemplateGridIndex> asked;
  uint32_t refs = 1;
};

TEST(MtgPointer, ItemDragAndFlickDrops) {
  MpDragDelegate delegate;
  QuiDragDrop *registry = GetQuiDragDrop();
  constexpr uint32_t kMouse = static_cast<uint32_t>(-1);
  struct Row {
    double hold, distance;
    bool dropped;
  };
  // A drag of 25 units is too short and one of 900 too long; the window is under 0.17 s.
  const Row rows[] = {{0.1, 25, false}, {0.1, 900, false}, {0.1, 100, true}, {0.1, 31, true},
                      {0.1, 30, false}, {0.16, 100, true}, {0.18, 100, false}, {0.1, 799, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.hold) + " " + std::to_string(row.distance));
    MtgInputGrid f(kMpTwenty);
    f.grid->RetainSetDataItemDelegate(&delegate);
    DPOINT c = f.Centre({0, 2});
    f.Down(c.x, c.y);
    f.Move(c.x + 20, c.y, 0.005);  // sideways: no scroll at angle 15
    EXPECT_EQ(f.presenter->TouchPhase, 2);
    // The mouse's session: the grid as source, the delegate's type and its items without the nulls.
    DragDropSession *session = registry->_GetDDSession(kMouse);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSource(), f.grid);
    uint32_t type = 0;
    QuiArray *items = nullptr;
    session->GetData(&type, &items);
    EXPECT_EQ(type, 9u);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->GetCount(), 3);  // the two null entries skipped
    items->Release();
    EXPECT_EQ(f.SelectedText(), "0.2 ");
    f.Up(c.x + row.distance, c.y, row.hold - 0.005);
    EXPECT_EQ(f.log->Count(kEventMtgItemFlickDropped), row.dropped ? 1 : 0);
    if (row.dropped) {
      EXPECT_EQ(f.log->flick_count, 1);
    }
    registry->_DestroySession(kMouse);
    f.grid->RetainSetDataItemDelegate(nullptr);
  }
  // Every reference the grid took is given back: the array's and the items'.
  EXPECT_EQ(delegate.array.refs, 1u);
  for (const item_views_test::CountedUnknown &u : delegate.array.items) EXPECT_EQ(u.refs, 1u);
  EXPECT_EQ(delegate.refs, 1u);
  // A delegate that refuses: no drag, the rest of the touch does nothing.
  delegate.type = 0;
  MtgInputGrid f(kMpTwenty);
  f.grid->RetainSetDataItemDelegate(&delegate);
  DPOINT c = f.Centre({0, 2});
  f.Down(c.x, c.y);
  f.Move(c.x + 20, c.y);
  EXPECT_EQ(f.presenter->TouchPhase, -1);
  EXPECT_EQ(registry->_GetDDSession(kMouse), nullptr);
  EXPECT_EQ(delegate.array.refs, 1u);
  f.grid->RetainSetDataItemDelegate(nullptr);
}

TEST(MtgPointer, RightButtonAndDoubleClick) {
  MtgInputGrid f(kMpTwenty, "HasContextMenu=\"true\"");
  f.grid->SelectItem({0, 1}, 0);
  f.grid->SelectItem({0, 2}, 0);
  auto right = [&](DPOINT p) {
    TouchEventArgs args(0x20010, f.presenter, p, 0xFFFFFFFFu, 0);
    f.presenter->OnRButtonUp(&args);
    return args.GetHandled() != 0;
  };
  EXPECT_TRUE(right(f.Centre({0, 2})));  // selected: unchanged
  EXPECT_EQ(f.SelectedText(), "0.1 0.2 ");
  EXPECT_TRUE(right(f.Centre({0, 4})));  // unselected: the only one
  EXPECT_EQ(f.SelectedText(), "0.4 ");
  EXPECT_TRUE(MtgSameIndex(f.presenter->KeyAnchor, {0, 4}));
  EXPECT_TRUE(right(DPOINT{100, 77}));  // empty space clears and still raises ContextMenu
  EXPECT_EQ(f.SelectedText(), "");
  EXPECT_EQ(f.log->Count(kEventMtgContextMenu), 3);
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {-1, -1}));  // the focus does not move

  MtgInputGrid plain(kMpTwenty);
  TouchEventArgs args(0x20010, plain.presenter, plain.Centre({0, 1}), 0xFFFFFFFFu, 0);
  plain.presenter->OnRButtonUp(&args);
  EXPECT_EQ(args.GetHandled(), 0);
  EXPECT_EQ(plain.log->Count(kEventMtgContextMenu), 0);

  for (DPOINT p : {f.Centre({1, 3}), DPOINT{100, 20}, DPOINT{100, 77}}) {
    TouchEventArgs dbl(0x2000F, f.presenter, p, 0xFFFFFFFFu, 0);
    f.presenter->OnDoubleClicked(&dbl);
  }
  ASSERT_EQ(f.log->Count(kEventMtgItemDblClicked), 1);  // titles and empty space raise nothing
  EXPECT_TRUE(MtgSameIndex(f.log->indices.back(), {1, 3}));
}

// ---- Box selection ----

// A box drag from one window point to another with modifiers; the selection after each move.
void MpBox(MtgInputGrid &f, DPOINT from, DPOINT to, uint32_t mods = 0) {
  PubQuindle::Window::SetCurrentModifiers(mods);
  f.Down(from.x, from.y);
  f.Move((from.x + to.x) / 2, (from.y + to.y) / 2);
  f.Move(to.x, to.y);
  f.Up(to.x, to.y);
  PubQuindle::Window::SetCurrentModifiers(0);
}

TEST(MtgBox, RightToLeftEqualsLeftToRight) {
  // From the gap left of column 1 in group 0's first row to the gap right of column 3 in group
  // 1's first row: columns 1 to 3 of rows 0 and 1 of group 0 and row 0 of group 1.
  DPOINT a{100, 60}, b{400, 202 + 100};
  const char *want = "0.1 0.2 0.3 0.6 0.7 0.8 1.1 1.2 1.3 ";
  for (auto [p, q] : {std::pair{a, b}, std::pair{b, a}, std::pair{DPOINT{a.x, b.y}, DPOINT{b.x, a.y}}}) {
    MtgInputGrid f(kMpTwenty);
    MpBox(f, p, q);
    EXPECT_EQ(f.SelectedText(), want);
    EXPECT_EQ(f.log->Count(kEventMtgItemSelectBegin), 1);
    EXPECT_EQ(f.log->Count(kEventMtgItemSelectEnd), 1);
    EXPECT_EQ(f.log->Count(kEventMtgItemBoxSelectBegin), 2);  // once per move
    Element *box = f.grid->RetainSelectBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->IsVisible());
    box->Release();
  }
}

TEST(MtgBox, AFifthIntoACellIsNeeded) {
  // 100-wide cells without gaps: the box is shrunk by 20 on each side.
  struct Row {
    double right;  // the box's right edge, content x
    const char *want;
  };
  for (Row row : {Row{115, "0.0 "}, Row{119, "0.0 "}, Row{121, "0.0 0.1 "}, Row{135, "0.0 0.1 "}}) {
    SCOPED_TRACE(row.right);
    MtgInputGrid f({10}, "ItemWidth=\"100\" ItemHSpace=\"0\" ContentMargin=\"0,8,0,8\"");
    MpBox(f, DPOINT{2, 117}, DPOINT{row.right, 60});  // from the gap below row 0
    EXPECT_EQ(f.SelectedText(), row.want);
  }
}

TEST(MtgBox, BoxToIndicesTable) {
  MtgInputGrid f(kMpTwenty);
  struct Row {
    DRect box;  // data coordinates, cross as x
    MultiTemplateGridIndex from, to;
    long c0, c1;
  };
  // Group 1 starts at data 202, its items at 236; columns at content x 0, 100, 200, ...
  const Row rows[] = {
      {{0, 0, 490, 10}, {0, -1}, {0, -1}, 0, 4},
      {{150, 240, 260, 330}, {1, 0}, {1, 9}, 1, 2},
      {{-50, 240, -10, 300}, {1, 0}, {1, 4}, 0, -1},
      {{0, 9000, 10, 9010}, {-1, -1}, {-1, -1}, 0, -1},
  };
  for (const Row &row : rows) {
    MultiTemplateGridIndex from, to;
    long c0 = 0, c1 = 0;
    f.presenter->SelectByBox(row.box, &from, &to, &c0, &c1);
    EXPECT_TRUE(MtgSameIndex(from, row.from)) << from.group << "." << from.item;
    EXPECT_TRUE(MtgSameIndex(to, row.to)) << to.group << "." << to.item;
    EXPECT_EQ(c0, row.c0);
    EXPECT_EQ(c1, row.c1);
  }
}

TEST(MtgBox, ModifiersAndModes) {
  DPOINT a{100, 60}, b{300, 130};  // columns 1 and 2 of group 0's first row
  struct Row {
    const char *extra;
    uint32_t mods;
    const char *want;
  };
  const Row rows[] = {
      {"", 0, "0.1 0.2 "},
      {"", kModShift, "0.1 0.2 0.4 "},           // added to the previous selection
      {"", kModCommand, "0.2 0.4 "},              // toggled against it
      {"SelectMode=\"ToggleOn\"", 0, "0.2 0.4 "},  // toggle mode toggles whatever is held
      {"SelectMode=\"ToggleOn\"", kModShift, "0.2 0.4 "},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.extra) + std::to_string(row.mods));
    MtgInputGrid f(kMpTwenty, row.extra);
    f.grid->SelectItem({0, 1}, 0);
    f.grid->SelectItem({0, 4}, 0);
    MpBox(f, a, b, row.mods);
    EXPECT_EQ(f.SelectedText(), row.want);
  }
}

TEST(MtgBox, NullSelectOffKeepsTheAnchorAndCollapsedGroupsKeepTheirs) {
  MtgInputGrid f(kMpTwenty, "NullSelect=\"false\"");
  f.grid->SelectItem({0, 3}, 0);
  MpBox(f, DPOINT{100, 60}, DPOINT{110, 70});  // catches nothing
  EXPECT_EQ(f.SelectedText(), "0.3 ");

  MtgInputGrid c(kMpTwenty);
  c.grid->SelectItem({1, 2}, 0);
  c.grid->ExpandGroup(1, 0);
  c.Settle();
  // From above group 0 down across group 1 (collapsed, 30 + 12 long) into group 2's first row, in
  // one move (a box that leaves group 1 out clears it, as the plain form clears all outside).
  c.Down(1, 40);
  c.Move(499, 202 + 42 + 34 + 60);
  c.Up(499, 202 + 42 + 34 + 60);
  EXPECT_EQ(c.SelectedText(), "0.0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.2 2.0 2.1 2.2 2.3 2.4 ");
}

TEST(MtgBox, EdgeScrollStepAndStop) {
  MtgInputGrid f(kMpTwenty);
  f.Down(100, 60);
  f.Move(300, 200);
  f.Move(300, 395);  // within 10 of the bottom
  EXPECT_TRUE(f.presenter->IsSelectScrollTimerOn());
  EXPECT_EQ(f.presenter->SelectScrollMode, 1u);
  // A sixth of the row pitch (70 + 10) per tick.
  double before = f.grid->GetScrollPosition();
  f.clock.TickBy();
  EXPECT_DOUBLE_EQ(f.grid->GetScrollPosition() - before, 80.0 / 6);
  double max = f.grid->GetMaxScrollValue();
  for (int k = 0; k < 2000 && f.presenter->IsSelectScrollTimerOn(); ++k) f.clock.TickBy();
  EXPECT_FALSE(f.presenter->IsSelectScrollTimerOn());  // stopped at the end
  EXPECT_DOUBLE_EQ(f.grid->GetScrollPosition(), max);
  EXPECT_EQ(f.presenter->SelectScrollMode, 0u);
  // The box kept growing with the view: every item of the last group is selected.
  EXPECT_TRUE(f.grid->IsSelected({19, 7}));
  EXPECT_FALSE(f.grid->IsSelected({19, 8}));
  f.Up(300, 395);
}

}  // namespace

namespace {

// Item `i` of group `g`'s rect in window coordinates (the grid sits at the window's origin; item
// rects already hold the content margin).
DRect MpWindowRect(MtgInputGrid &f, long g, long i) {
  DRect d{0, 0, 0, 0};
  f.presenter->CalcItemRect(MultiTemplateGridIndex{g, i}, &d);
  DPOINT a{d.left, d.top}, b{d.right, d.bottom};
  for (DPOINT *p : {&a, &b}) f.presenter->DataToContentPt(p);
  return DRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

TEST(MtgBox, HorizontalGridTakesRowsAcrossItsHeight) {
  // Columns run along x, rows across y: items 0 to 3 in the first column, 4 to 7 in the next.
  // Aligned to the tail or the centre, the rows' offset comes from the grid's height.
  for (const char *align : {"Head", "Center", "Tail"}) {
  SCOPED_TRACE(align);
  MtgInputGrid f({12}, std::string("Direction=\"horizontal\" ItemLayoutAlign=\"") + align + "\"");
  DRect r5 = MpWindowRect(f, 0, 5), r6 = MpWindowRect(f, 0, 6);
  ASSERT_EQ(r5.left, r6.left);  // one column
  ASSERT_LT(r5.bottom, r6.top);  // two rows
  MpBox(f, DPOINT{r5.left - 4, r5.top - 4}, DPOINT{r6.right + 4, r6.bottom + 4});
  EXPECT_EQ(f.SelectedText(), "0.5 0.6 ");
  DRect r1 = MpWindowRect(f, 0, 1), r3 = MpWindowRect(f, 0, 3);
  MpBox(f, DPOINT{r1.left - 4, r1.top - 4}, DPOINT{r3.right + 4, r3.bottom + 4});
  EXPECT_EQ(f.SelectedText(), "0.1 0.2 0.3 ");
  // Across two columns and one row.
  DRect r0 = MpWindowRect(f, 0, 0), r4 = MpWindowRect(f, 0, 4);
  MpBox(f, DPOINT{r0.left - 4, r0.top - 4}, DPOINT{r4.right + 4, r4.bottom + 4});
  EXPECT_EQ(f.SelectedText(), "0.0 0.4 ");
  }
}

}  // namespace
