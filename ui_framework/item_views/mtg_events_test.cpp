// Every event of the multi-template grid, each brought about the way the window would: the grid
// as sender, the index and element it carries, and where its route starts (the presenter for
// clicks, double clicks, flick drops and the visible range; the grid for the rest).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "drag_session_util.h"
#include "mtg_input_fixture.h"

using namespace PubQuindle;
using mtg_input_test::MtgInputGrid;
using mtg_input_test::MtgSameIndex;

namespace {

// One recorded event. The index {-1, -1} can be a real payload, as in the "drag enters" row, so
// has_index tells it apart from an event that carried none.
struct MeSeen {
  uint32_t code;
  Object *sender;
  MultiTemplateGridIndex index;
  Element *element;
  bool has_index;
};

// Records what reaches the element it is bound to; takes every drop when `accept` is set.
class MeRecorder : public Object {
 public:
  // Sorts the argument by trying one dynamic_cast after another; an argument of another type is
  // still recorded, with just its code and sender. Events of all codes share one list in order of
  // arrival, which the order checks below depend on.
  void On(Object *, EventArgs *args) {
    // RetainOrigSource hands over a reference that must be given back. The pointer is copied into
    // the record before QuiReleaseClear clears the local one, and afterwards it is only compared,
    // not followed.
    Object *sender = args->RetainOrigSource();
    MeSeen s{args->GetEvtCode(), sender, {-1, -1}, nullptr, false};
    QuiReleaseClear(sender);
    if (auto *t = dynamic_cast<MultiTemplateItemEventArgs *>(args)) {
      s.index = t->GetItemIndex(), s.element = t->GetItemTemplate(), s.has_index = true;
    } else if (auto *d = dynamic_cast<MultiTemplateGridDropEventArgs *>(args)) {
      s.index = d->GetIndex(), s.has_index = true;
      // Marked during dispatch, so `accept` has to be set before the drag stage is sent. It
      // applies to every event with drop arguments, whichever its code.
      if (accept) args->SetHandled(1);
    } else if (auto *q = dynamic_cast<MTGQueryItemMouseOverEventArgs *>(args)) {
      s.index = q->index, s.has_index = true;
    } else if (auto *v = dynamic_cast<MTGVisibleItemChangedEventArgs *>(args)) {
      s.index = v->GetFirstIndex(), s.has_index = true;
    } else if (auto *sc = dynamic_cast<ScrollEventArgs *>(args)) {
      // Type and value go into lists of their own, one entry per scroll event, so a test that
      // compares a whole list also notices a surplus event.
      scroll_types.push_back(sc->GetScrollEventType());
      scroll_values.push_back(sc->GetNewValue());
    }
    seen.push_back(s);
  }
  // Copies the events of one code, keeping their order of arrival.
  std::vector<MeSeen> Of(uint32_t code) const {
    std::vector<MeSeen> out;
    for (const MeSeen &s : seen)
      if (s.code == code) out.push_back(s);
    return out;
  }
  std::vector<MeSeen> seen;
  std::vector<int32_t> scroll_types;
  std::vector<double> scroll_values;
  bool accept = false;
};

// Offers the grid's items for a drag.
struct MeDragDelegate final : IMTGDataItemDragDrop {
  // Answers for one interface only. A null `out` is refused with the same code as an unknown id,
  // and on refusal `*out` is left unwritten.
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!out || !QuiUuidEqual(iid, kIID_IMTGDataItemDragDrop)) return kQuiNotImplemented;
    *out = static_cast<IMTGDataItemDragDrop *>(this);
    return 0;
  }
  // The counts are constants because the delegate is a local of the test: no Release may delete
  // it, and its lifetime is its scope.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // The array is a member of the delegate, so a reference is added for the caller before the
  // pointer is handed out.
  uint32_t GetDragData(MultiTemplateGrid *, MultiTemplateGridIndex, Element *, QuiArray **out) override {
    array.AddRef();
    *out = &array;
    return 9;
  }
  item_views_test::ArrayWithNulls array{3};
};

// One event and the gesture that raises it. `before` runs and settles while no recorder is
// attached; `act` runs with the recorders listening, and what it raises is what is checked.
struct MeRow {
  const char *name;
  uint32_t code;
  std::string extra;                              // grid attributes
  std::function<void(MtgInputGrid &)> before;     // not recorded
  // The recorder passed in is the one on the grid, so that a row can change how it answers, as
  // "dropped" does with `accept`.
  std::function<void(MtgInputGrid &, MeRecorder &)> act;
  MultiTemplateGridIndex index;                   // {-9, -9}: carries none
  long count;                                     // how many times it is raised
};

// Must differ from every index a row may expect: -1 and -2 are both in use, {-1, -1} by "drag
// enters" and {0, -2} for a group element.
constexpr MultiTemplateGridIndex kMeNone{-9, -9};

// Calls the presenter's handler directly, with no press before it, so only the release of the
// right button is played.
void MeRight(MtgInputGrid &f, DPOINT p) {
  TouchEventArgs args(0x20010, f.presenter, p, 0xFFFFFFFFu, 0);
  f.presenter->OnRButtonUp(&args);
}

// Each row gets a new grid with a recorder on the grid and another on the presenter, so both what
// was raised and the way it travelled can be checked. The loops run from the first code to the
// last and count on the codes being consecutive; a code added inside that range fails the final
// loop until it has a row.
TEST(MtgEvents, EveryEventOfTheGrid) {
  // A code left out of this set is expected zero times at the presenter; one in it is expected
  // there as often as at the grid.
  const std::set<uint32_t> from_presenter = {kEventMtgItemClicked, kEventMtgItemDblClicked, kEventMtgItemFlickDropped,
                                             kEventMtgVisibleItemChanged};
  auto none = [](MtgInputGrid &) {};
  // Indices are group and item in a grid of three groups of ten, so {1, 4} is the fifth item of
  // the second group.
  const MeRow rows[] = {
      {"selected by a click", kEventMtgItemSelected, "", none,
       [](MtgInputGrid &f, MeRecorder &) { f.Click(f.Centre({0, 3})); }, {0, 3}, 1},
      {"unselected by a click elsewhere", kEventMtgItemUnselected, "", [](MtgInputGrid &f) { f.Click(f.Centre({0, 0})); },
       [](MtgInputGrid &f, MeRecorder &) { f.Click(f.Centre({1, 4})); }, {0, 0}, 1},
      {"clicked", kEventMtgItemClicked, "", none, [](MtgInputGrid &f, MeRecorder &) { f.Click(f.Centre({1, 2})); },
       {1, 2}, 1},
      {"double clicked", kEventMtgItemDblClicked, "", none,
       [](MtgInputGrid &f, MeRecorder &) {
         TouchEventArgs dbl(0x2000F, f.presenter, f.Centre({0, 6}), 0xFFFFFFFFu, 0);
         f.presenter->OnDoubleClicked(&dbl);
       },
       {0, 6}, 1},
      {"visible range moved", kEventMtgVisibleItemChanged, "", none,
       [](MtgInputGrid &f, MeRecorder &) {
         f.grid->ScrollTo(244, false);  // group 1's first row near the top
         // Settled inside the act, since nothing settles the grid between the act and the checks.
         f.Settle();
       },
       kMeNone, 1},
      {"flick drop", kEventMtgItemFlickDropped, "", none,
       [](MtgInputGrid &f, MeRecorder &) {
         // The centre is taken once, before the press, so that the move and the release are
         // measured from the same point.
         DPOINT c = f.Centre({0, 2});
         f.Down(c.x, c.y);
         f.Move(c.x + 20, c.y, 0.005);
         f.Up(c.x + 100, c.y, 0.1);
         // The drag service is reached through a global getter and is not part of the fixture, so
         // the session is ended here and not left for the next row.
         GetQuiDragDrop()->_DestroySession(static_cast<uint32_t>(-1));
       },
       kMeNone, 1},
      {"focused", kEventMtgItemFocused, "", [](MtgInputGrid &f) { f.grid->SetFocusIndex({0, 2}); },
       [](MtgInputGrid &f, MeRecorder &) { f.grid->SetFocusIndex({1, 5}); }, {1, 5}, 1},
      {"unfocused", kEventMtgItemUnfocused, "", [](MtgInputGrid &f) { f.grid->SetFocusIndex({0, 2}); },
       [](MtgInputGrid &f, MeRecorder &) { f.grid->SetFocusIndex({1, 5}); }, {0, 2}, 1},
      {"select begins", kEventMtgItemSelectBegin, "", none,
       [](MtgInputGrid &f, MeRecorder &) { f.Click(f.Centre({0, 1})); }, kMeNone, 1},
      {"select ends", kEventMtgItemSelectEnd, "", none, [](MtgInputGrid &f, MeRecorder &) { f.Click(f.Centre({0, 1})); },
       kMeNone, 1},
      {"scroll position", kEventMtgScrollPositionChanged, "", none,
       [](MtgInputGrid &f, MeRecorder &) { f.grid->ScrollTo(150, false); }, kMeNone, 1},
      {"context menu", kEventMtgContextMenu, "HasContextMenu=\"true\"", none,
       [](MtgInputGrid &f, MeRecorder &) { MeRight(f, f.Centre({0, 4})); }, kMeNone, 1},
      // Two moves of a box from the left margin: a begin and an end around each.
      {"box begins", kEventMtgItemBoxSelectBegin, "", none,
       [](MtgInputGrid &f, MeRecorder &) {
         f.Down(2, 60);
         f.Move(60, 120);
         f.Move(250, 180);
         // Released where the last move ended. The expected count of 2 follows the two moves;
         // another move in the gesture would need a higher count.
         f.Up(250, 180);
       },
       kMeNone, 2},
      {"box ends", kEventMtgItemBoxSelectEnd, "", none,
       [](MtgInputGrid &f, MeRecorder &) {
         f.Down(2, 60);
         f.Move(60, 120);
         f.Move(250, 180);
         f.Up(250, 180);
       },
       kMeNone, 2},
      {"drag enters", kEventMtgItemDragOver, "", none,
       [](MtgInputGrid &f, MeRecorder &) { item_views_test::SendDragStage(f.grid, f.presenter, 0, f.Centre({0, 3}), false); },
       {-1, -1}, 1},
      {"dropped", kEventMtgItemDropped, "", none,
       [](MtgInputGrid &f, MeRecorder &r) {
         // Set before the first stage, so that the recorder already accepts when the drag arrives.
         // Two stages are sent, but the drop itself is expected once.
         r.accept = true;
         item_views_test::SendDragStage(f.grid, f.presenter, 3, f.Centre({0, 3}), false);
         item_views_test::SendDragStage(f.grid, f.presenter, 2, f.Centre({0, 3}), false, nullptr, 1);
       },
       {0, 3}, 1},
      {"pointer rests on an item", kEventMtgQueryItemMouseOver, "", none,
       [](MtgInputGrid &f, MeRecorder &) {
         TouchEventArgs move(0x20011, f.presenter, f.Centre({1, 7}), 0xFFFFFFFFu, 0);
         f.presenter->OnMouseMove(&move);
       },
       {1, 7}, 1},
      // In group 0's head space, between its title and its first row.
      {"group touched", kEventMtgGroupTouchDown, "GroupTemplate=\"Tpl_Title\"", none,
       [](MtgInputGrid &f, MeRecorder &) {
         f.Down(250, 40);
         // Press and release together are expected to raise the event once.
         f.Up(250, 40);
       },
       {0, -2}, 1},
  };
  std::set<uint32_t> covered;
  for (const MeRow &row : rows) {
    SCOPED_TRACE(row.name);
    covered.insert(row.code);
    // Declared before the grid so that it is destroyed after it. When an ASSERT leaves the test
    // early, the grid may still hold the delegate while it is torn down.
    MeDragDelegate delegate;
    MtgInputGrid f({10, 10, 10}, row.extra);
    ASSERT_NE(f.presenter, nullptr);
    f.grid->RetainSetDataItemDelegate(&delegate);
    row.before(f);
    // Lets the preparation finish before the recorders are attached. In the "focused" row, for
    // example, the focus first set on {0, 2} would otherwise be counted too and give 2 instead of
    // 1.
    f.Settle();
    auto *at_grid = new MeRecorder(), *at_presenter = new MeRecorder();
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code) {
      f.grid->AddEventHandler(code, at_grid, QuiHandler(&MeRecorder::On));
      f.presenter->AddEventHandler(code, at_presenter, QuiHandler(&MeRecorder::On));
    }
    row.act(f, *at_grid);
    std::vector<MeSeen> got = at_grid->Of(row.code);
    EXPECT_EQ(static_cast<long>(got.size()), row.count);
    // Only the presenter's own events pass it on their way to the grid.
    EXPECT_EQ(at_presenter->Of(row.code).size(), from_presenter.count(row.code) ? got.size() : 0u);
    for (const MeSeen &s : got) {
      // This is the original source, so it is the grid even for events whose route begins at the
      // presenter.
      EXPECT_EQ(s.sender, f.grid);
      if (MtgSameIndex(row.index, kMeNone)) continue;
      ASSERT_TRUE(s.has_index);
      EXPECT_TRUE(MtgSameIndex(s.index, row.index)) << s.index.group << "." << s.index.item;
      // A group element is checked by the reverse look-up. `item` starts at 0, so a look-up that
      // leaves it unwritten fails against -2.
      if (row.code == kEventMtgGroupTouchDown) {
        ASSERT_NE(s.element, nullptr);
        long item = 0;
        MultiTemplateGroup *g = f.presenter->FindTemplateGroupAndItemByElement(s.element, &item);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->index, 0);
        EXPECT_EQ(item, -2);
      } else if (s.element) {
        // The look-up returns a reference, released after the comparison. A null result fails the
        // comparison and has nothing to release.
        Element *e = f.grid->RetainElementByIndex(s.index);
        EXPECT_EQ(s.element, e);
        if (e) e->Release();
      }
    }
    // Item events carry the realised element of their index.
    if (row.code == kEventMtgItemSelected || row.code == kEventMtgItemClicked || row.code == kEventMtgItemDblClicked ||
        row.code == kEventMtgItemFocused || row.code == kEventMtgItemUnfocused || row.code == kEventMtgItemUnselected) {
      // The loop above passes over a null element without complaint, so these codes need a check
      // of their own.
      for (const MeSeen &s : got) EXPECT_NE(s.element, nullptr);
    }
    // The expected index is read from the grid after the scroll, which is why the row itself gives
    // none. The test for empty is needed because a wrong count above does not stop the test.
    if (row.code == kEventMtgVisibleItemChanged && !got.empty()) {
      MultiTemplateGridIndex first{-9, -9}, last{-9, -9};
      f.grid->GetVisibleIndex(&first, &last);
      EXPECT_EQ(first.group, 1);
      EXPECT_TRUE(MtgSameIndex(got[0].index, first)) << got[0].index.group << "." << got[0].index.item;
    }
    if (row.code == kEventMtgScrollPositionChanged) {
      EXPECT_EQ(at_grid->scroll_types, std::vector<int32_t>{4});
      EXPECT_EQ(at_grid->scroll_values, std::vector<double>{150});
    }
    // Both rows move the focus from {0, 2} to {1, 5}, so either one sees the pair. The two events
    // must also be the very first recorded.
    if (row.code == kEventMtgItemUnfocused || row.code == kEventMtgItemFocused) {
      // The old focus is announced first.
      ASSERT_GE(at_grid->seen.size(), 2u);
      EXPECT_EQ(at_grid->seen[0].code, kEventMtgItemUnfocused);
      EXPECT_EQ(at_grid->seen[1].code, kEventMtgItemFocused);
    }
    if (row.code == kEventMtgItemSelectBegin || row.code == kEventMtgItemSelectEnd) {
      // Begin, the selection, end.
      std::vector<uint32_t> order;
      // A click raises other events as well, so only these three codes are kept before comparing;
      // an unselection in between would not show here.
      for (const MeSeen &s : at_grid->seen)
        if (s.code == kEventMtgItemSelectBegin || s.code == kEventMtgItemSelectEnd || s.code == kEventMtgItemSelected)
          order.push_back(s.code);
      EXPECT_EQ(order, (std::vector<uint32_t>{kEventMtgItemSelectBegin, kEventMtgItemSelected, kEventMtgItemSelectEnd}));
    }
    // The grid outlives the recorders in each pass, so the handlers are taken off before the
    // recorders are released.
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code) {
      f.grid->RemoveEventHandler(code, at_grid, QuiHandler(&MeRecorder::On));
      f.presenter->RemoveEventHandler(code, at_presenter, QuiHandler(&MeRecorder::On));
    }
    at_grid->Release();
    at_presenter->Release();
    f.grid->RetainSetDataItemDelegate(nullptr);
  }
  // Every code of the range has its row.
  for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code)
    EXPECT_EQ(covered.count(code), 1u) << std::hex << code;
}

// A click on empty space clears the selection between a begin and an end; in SelectMode 1 it
// leaves everything alone.
TEST(MtgEvents, AClickOnEmptySpaceBracketsTheClearing) {
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    MtgInputGrid f({10, 10}, mode ? "SelectMode=\"ToggleOn\"" : "");
    ASSERT_NE(f.presenter, nullptr);
    // Confirms that the markup name was understood; otherwise the second pass would silently
    // repeat the first.
    ASSERT_EQ(f.grid->GetSelectMode(), mode);
    // Selected before the recorder is attached, so the lists below hold only what the click
    // caused.
    f.grid->SelectItem({0, 2}, 0);
    auto *r = new MeRecorder();
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code)
      f.grid->AddEventHandler(code, r, QuiHandler(&MeRecorder::On));
    f.Click(DPOINT{250, 200});  // group 0's tail and group space
    std::vector<uint32_t> got;
    // Unfiltered: the comparison also fails on any additional event of the range, such as a click
    // being reported.
    for (const MeSeen &s : r->seen) got.push_back(s.code);
    if (mode == 0) {
      EXPECT_EQ(got, (std::vector<uint32_t>{kEventMtgItemSelectBegin, kEventMtgItemUnselected, kEventMtgItemSelectEnd}));
      EXPECT_EQ(f.SelectedText(), "");
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(f.SelectedText(), "0.2 ");
    }
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code)
      f.grid->RemoveEventHandler(code, r, QuiHandler(&MeRecorder::On));
    r->Release();
  }
}

// The right button's selection change is bracketed by its begin and end before the menu; on a
// title it clears as on empty space. Double and right clicks on a group element touch nothing.
TEST(MtgEvents, RightButtonOrderAndGroupElements) {
  struct Row {
    const char *name;
    // For a title only the sign of the item is used: the point is fixed at y 225, the middle of
    // 210 to 240. A row for another group's title would need a point of its own.
    MultiTemplateGridIndex at;  // item -1: the group's title
    std::vector<uint32_t> want;
    const char *selected;
  };
  // Item 0.1 is selected beforehand. On 0.4 the old selection goes and the new one comes, leaving
  // "0.4 "; on 0.1 nothing changes, so no begin or end is raised; on the title 0.1 is cleared and
  // the text is empty.
  const Row rows[] = {
      {"unselected item", {0, 4}, {kEventMtgItemSelectBegin, kEventMtgItemUnselected, kEventMtgItemSelected,
                                   kEventMtgItemSelectEnd, kEventMtgContextMenu}, "0.4 "},
      {"selected item", {0, 1}, {kEventMtgContextMenu}, "0.1 "},
      {"title", {1, -1}, {kEventMtgItemSelectBegin, kEventMtgItemUnselected, kEventMtgItemSelectEnd,
                          kEventMtgContextMenu}, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    MtgInputGrid f({10, 10, 10}, "HasContextMenu=\"true\"");
    ASSERT_NE(f.presenter, nullptr);
    f.grid->SelectItem({0, 1}, 0);
    auto *r = new MeRecorder();
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code)
      f.grid->AddEventHandler(code, r, QuiHandler(&MeRecorder::On));
    // Group 1's title runs from 210 to 240.
    DPOINT p = row.at.item < 0 ? DPOINT{250, 225} : f.Centre(row.at);
    MeRight(f, p);
    std::vector<uint32_t> got;
    for (const MeSeen &s : r->seen) got.push_back(s.code);
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(f.SelectedText(), row.selected);
    for (uint32_t code = kEventMtgItemSelected; code <= kEventMtgGroupTouchDown; ++code)
      f.grid->RemoveEventHandler(code, r, QuiHandler(&MeRecorder::On));
    r->Release();
  }
  MtgInputGrid f({10, 10}, "GroupTemplate=\"Tpl_Title\" HasContextMenu=\"true\"");
  ASSERT_NE(f.presenter, nullptr);
  auto *r = new MeRecorder();
  // Only this one code is listened to, so the menu event of the right click does not disturb the
  // check for an empty list.
  f.grid->AddEventHandler(kEventMtgGroupTouchDown, r, QuiHandler(&MeRecorder::On));
  TouchEventArgs dbl(0x2000F, f.presenter, DPOINT{250, 40}, 0xFFFFFFFFu, 0);
  f.presenter->OnDoubleClicked(&dbl);
  MeRight(f, DPOINT{250, 40});
  EXPECT_TRUE(r->seen.empty());
  f.Down(250, 40);  // a press there does
  f.Up(250, 40);
  // The press at the same point shows that it does lie on the group element, so the empty list
  // before it was not due to a miss.
  EXPECT_EQ(r->seen.size(), 1u);
  f.grid->RemoveEventHandler(kEventMtgGroupTouchDown, r, QuiHandler(&MeRecorder::On));
  r->Release();
}

}  // namespace
