// The grouped data model: a recorder of its hooks over a table of the selection vocabulary (single,
// range, box, toggle, keep-one, snapshot and restore, the anchor rule), the mirroring of the data
// into the flags, the delegate forwarders, and walks bounded by the real flag lengths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/MultiTemplateGridData.h"

using namespace PubQuindle;

namespace {

// Groups of counted items; GetItem hands out a CountArray per group.
using MtgdGroups = item_views_test::CountGroups;

// Records "+g.i" / "-g.i" selection hooks, "c3" collapsing and the notification hooks.
class MtgdRecorder : public MultiTemplateGridData {
 public:
  // The hook overrides each append a short token and a space, so a test can compare the whole
  // order of calls as one string: "wig1 ig1" means the will-hook for group 1 ran before the
  // did-hook.
  void DataArrayWillChange() override { log += "W "; }
  void DataArrayChanged() override { log += "D "; }
  void WillInsertGroupAtIndex(long g) override { log += "wig" + std::to_string(g) + " "; }
  void InsertGroupAtIndex(long g) override { log += "ig" + std::to_string(g) + " "; }
  void WillRemoveGroupAtIndex(long g) override { log += "wrg" + std::to_string(g) + " "; }
  void RemoveGroupAtIndex(long g) override { log += "rg" + std::to_string(g) + " "; }
  void WillInsertItemAtIndex(MultiTemplateGridIndex x) override { log += "wii" + Ix(x) + " "; }
  void InsertItemAtIndex(MultiTemplateGridIndex x) override { log += "ii" + Ix(x) + " "; }
  void WillRemoveItemAtIndex(MultiTemplateGridIndex x) override { log += "wri" + Ix(x) + " "; }
  void RemoveItemAtIndex(MultiTemplateGridIndex x) override { log += "ri" + Ix(x) + " "; }
  void ItemInvalidated(MultiTemplateGridIndex x) override { log += "v" + Ix(x) + " "; }
  void GroupCollapsingChanged(long g) override { log += "c" + std::to_string(g) + " "; }
  // The order of the tokens is part of what the tests check: "+0.2 +0.3 +1.0" is a walk by group
  // and then by item, so a model that walks another way fails even when its flags end up right.
  void TemplateItemSelected(MultiTemplateGridIndex x) override {
    // A hook sees its own flag already changed.
    EXPECT_EQ(IsSelected(x), 1);
    log += "+" + Ix(x) + " ";
  }
  void TemplateItemUnselected(MultiTemplateGridIndex x) override {
    EXPECT_EQ(IsSelected(x), 0);
    log += "-" + Ix(x) + " ";
  }
  static std::string Ix(MultiTemplateGridIndex x) { return std::to_string(x.group) + "." + std::to_string(x.item); }
  // "110|0|" : one run of flags per group.
  std::string Flags() const {
    // Both counts come from the model and not from the data array, so the text shows the mirrored
    // lengths. An array that grows without a notification does not lengthen it.
    std::string s;
    for (long g = 0; g < GetGroupCount(); ++g) {
      for (long i = 0; i < GetGroupItemCount(g); ++i) s += IsSelected({g, i}) ? '1' : '0';
      // The bar is written for an empty group too, which keeps the position of a group in the text
      // equal to its index.
      s += '|';
    }
    return s;
  }
  // Sets flags from a Flags() text, then clears the log.
  void Put(const std::string &flags) {
    // Items the text does not name keep their flags, so a text must spell out the zeros as well to
    // replace an earlier state. The single-item calls with a last argument of 0 leave other items
    // alone and also reach collapsed groups.
    long g = 0, i = 0;
    for (char ch : flags) {
      if (ch == '|') {
        // The item index restarts with the group, and the bar itself takes no item index.
        ++g, i = 0;
        continue;
      }
      if (ch == '1') SelectItem({g, i}, 0);
      if (ch == '0') UnSelectItem({g, i}, 0);
      ++i;
    }
    // Setting the flags fires selection hooks. Dropping them here leaves a later Log() with what
    // the tested call did.
    log.clear();
  }
  // The trailing space is cut off so that expected texts can be written without it.
  std::string Log() const { return log.empty() ? "" : log.substr(0, log.size() - 1); }
  std::string log;
};

// One table case. The hooks and the final flags are both compared, because a call can leave the
// right flags and still have fired needless hooks or fired them in the wrong order.
struct MtgdRow {
  const char *name;
  // Has to cover the full 4, 3 and 5 items, since it is also what wipes the flags set for the
  // snapshot.
  const char *start;     // flags before
  const char *snapshot;  // flags stored by StoreSelect before the op ("" = none)
  // Groups collapsed before any flag is set; the flags of a collapsed group can still be given in
  // the texts.
  std::vector<long> collapsed;
  std::function<void(MtgdRecorder &)> op;
  const char *hooks;
  const char *flags;
};

using I = MultiTemplateGridIndex;

// Three groups of 4, 3 and 5 items.
void MtgdRun(const std::vector<MtgdRow> &rows) {
  // Each row gets its own array and model, so no flags, snapshot or collapsed state pass from one
  // row to the next.
  for (const MtgdRow &row : rows) {
    SCOPED_TRACE(row.name);
    MtgdGroups array({4, 3, 5});
    auto *d = new MtgdRecorder();
    d->RetainSetDataArray(&array);
    // Collapsing logs a "c" token, but the Put of the start flags below clears it, so it does not
    // show up in the row's hooks.
    for (long g : row.collapsed) d->ExpandGroup(g, 0);
    // The snapshot goes first because StoreSelect takes the flags as they are at that moment. The
    // start flags then replace the live ones and leave the stored ones alone, so a row can let the
    // two differ.
    if (*row.snapshot) {
      d->Put(row.snapshot);
      d->StoreSelect();
    }
    d->Put(row.start);
    row.op(*d);
    EXPECT_EQ(d->Log(), row.hooks);
    EXPECT_EQ(d->Flags(), row.flags);
    // The model holds on to the array, which lives on the stack of this loop, so it has to be
    // destroyed before the iteration ends.
    d->Destroy();
  }
}

// A hook is expected just for flags that really change, and the exclusive forms treat the outside
// before the inside. Unselecting 0.1 to 2.3 exclusively from "0000|000|11111|" first selects 0.0;
// 2.4 is outside too but already selected, so it logs nothing; then 2.0 to 2.3 are unselected.
// Collapsed groups are skipped inside a range but not by the outside pass, hence the "-1.0" with
// group 1 collapsed.
TEST(MtgDataSelection, SingleAndRangeForms) {
  MtgdRun({
      {"select exclusive unselects others in order first", "1000|010|00001|", "", {},
       [](auto &d) { d.SelectItem(I{1, 2}, 1); }, "-0.0 -1.1 -2.4 +1.2", "0000|001|00000|"},
      {"select exclusive on the only selected item calls nothing", "0000|010|00000|", "", {},
       [](auto &d) { d.SelectItem(I{1, 1}, 1); }, "", "0000|010|00000|"},
      {"select out of range does nothing", "1000|000|00000|", "", {},
       [](auto &d) { d.SelectItem(I{1, 3}, 1); d.SelectItem(I{-1, 0}, 1); d.SelectItem(I{0, -1}, 1); }, "",
       "1000|000|00000|"},
      {"unselect exclusive selects all others", "0000|000|00000|", "", {},
       [](auto &d) { d.UnSelectItem(I{0, 1}, 1); },
       "+0.0 +0.2 +0.3 +1.0 +1.1 +1.2 +2.0 +2.1 +2.2 +2.3 +2.4", "1011|111|11111|"},
      {"toggle one", "0100|000|00000|", "", {}, [](auto &d) { d.ReverseSelectItem(I{0, 1}); d.ReverseSelectItem(I{2, 4}); },
       "-0.1 +2.4", "0000|000|00001|"},
      {"range across groups", "0000|000|00000|", "", {}, [](auto &d) { d.SelectItem(I{0, 2}, I{2, 1}, 0); },
       "+0.2 +0.3 +1.0 +1.1 +1.2 +2.0 +2.1", "0011|111|11000|"},
      {"range skips a collapsed group and keeps its flags", "0000|010|00000|", "", {1},
       [](auto &d) { d.UnSelectItem(I{0, 3}, I{2, 0}, 0); d.SelectItem(I{0, 3}, I{2, 0}, 0); }, "+0.3 +2.0",
       "0001|010|10000|"},
      {"range with negative from.group starts in group 0 at from.item", "0000|000|00000|", "", {},
       [](auto &d) { d.SelectItem(I{-3, 2}, I{0, 3}, 0); }, "+0.2 +0.3", "0011|000|00000|"},
      {"range with from after to is empty", "0000|000|00000|", "", {},
       [](auto &d) { d.SelectItem(I{1, 2}, I{1, 1}, 1); d.ReverseSelectItem(I{2, 0}, I{1, 0}); }, "",
       "0000|000|00000|"},
      {"range past the end stops at the last group", "0000|000|00000|", "", {},
       [](auto &d) { d.SelectItem(I{2, 3}, I{9, 9}, 0); }, "+2.3 +2.4", "0000|000|00011|"},
      {"exclusive range first clears outside, collapsed groups too", "1000|100|00001|", "", {1},
       [](auto &d) { d.SelectItem(I{2, 0}, I{2, 1}, 1); }, "-0.0 -1.0 -2.4 +2.0 +2.1", "0000|000|11000|"},
      {"exclusive unselect range selects outside first", "0000|000|11111|", "", {},
       [](auto &d) { d.UnSelectItem(I{0, 1}, I{2, 3}, 1); }, "+0.0 -2.0 -2.1 -2.2 -2.3", "1000|000|00001|"},
      {"toggle range", "0110|000|00000|", "", {}, [](auto &d) { d.ReverseSelectItem(I{0, 2}, I{1, 0}); },
       "-0.2 +0.3 +1.0", "0101|100|00000|"},
      {"range select keeps already selected items", "0010|010|00000|", "", {},
       [](auto &d) { d.SelectItem(I{0, 1}, I{1, 1}, 0); }, "+0.1 +0.3 +1.0", "0111|110|00000|"},
  });
}

// The survivor of a keep-one call is the last selected item in walk order. Over the whole data a
// collapsed group takes part, so 1.2 survives; in the range row with group 1 collapsed its flags
// stay as they are and are no candidates. For 0.1 to 1.2 on "1100|110|10000|" the selected items
// are 0.1, 1.0 and 1.1, so 1.1 stays, while 0.0 and 2.0 lie outside and are not touched.
TEST(MtgDataSelection, AllAndKeepOne) {
  MtgdRun({
      {"select all, collapsed too", "1111|111|11110|", "", {1}, [](auto &d) { d.SelectAllItem(); }, "+2.4",
       "1111|111|11111|"},
      {"unselect all", "1000|001|00000|", "", {0}, [](auto &d) { d.UnSelectAllItem(); }, "-0.0 -1.2",
       "0000|000|00000|"},
      {"keep the last selected of all", "1000|011|00000|", "", {1}, [](auto &d) { d.UnSelectAllItemButOne(); },
       "-0.0 -1.1", "0000|001|00000|"},
      {"keep the last selected of a range", "1100|110|10000|", "", {},
       [](auto &d) { d.UnSelectItemButOne(I{0, 1}, I{1, 2}, 1); }, "-0.1 -1.0", "1000|010|10000|"},
      {"keep-one range skips a collapsed group", "1100|110|10000|", "", {1},
       [](auto &d) { d.UnSelectItemButOne(I{0, 0}, I{2, 4}, 0); }, "-0.0 -0.1", "0000|110|10000|"},
  });
}

TEST(MtgDataSelection, BoxForms) {
  // Columns 2: item i of a group is in column i mod 2.
  MtgdRun({
      {"box selects exactly the box", "1000|001|00001|", "", {},
       [](auto &d) { d.SelectItem(I{0, 1}, I{2, 2}, 1, 1, 2, 0); }, "-0.0 +0.1 +0.3 +1.1 -1.2 +2.1 -2.4",
       "0101|010|01000|"},
      {"box with skip-collapsed keeps a collapsed group's flags", "0000|111|00000|", "", {1},
       [](auto &d) { d.SelectItem(I{0, 0}, I{2, 0}, 0, 0, 2, 1); }, "+0.0 +0.2 +2.0", "1010|111|10000|"},
      {"box without skip walks collapsed groups", "0000|111|00000|", "", {1},
       [](auto &d) { d.SelectItem(I{0, 0}, I{2, 0}, 0, 0, 2, 0); }, "+0.0 +0.2 -1.1 +2.0", "1010|101|10000|"},
      {"box with fewer than one column does nothing", "1000|000|00000|", "", {},
       [](auto &d) { d.SelectItem(I{0, 0}, I{2, 4}, 0, 1, 0, 0); }, "", "1000|000|00000|"},
      {"box of one column", "0000|000|00000|", "", {},
       [](auto &d) { d.SelectItem(I{0, 2}, I{1, 0}, 0, 0, 1, 0); }, "+0.2 +0.3 +1.0", "0011|100|00000|"},
      {"store select keeps a snapshot item inside the box", "0000|000|00000|", "0000|100|00000|", {},
       [](auto &d) { d.StoreSelectItem(I{1, 0}, I{1, 2}, 0, 0, 2, 0); }, "+1.0 +1.2", "0000|101|00000|"},
      {"store reverse keep-one: anchor outside the box in a collapsed group, no skipping", "0000|010|00000|",
       "0000|010|00000|", {1}, [](auto &d) { d.StoreReverseSelectItemButOne(I{0, 0}, I{2, 4}, 0, 0, 2, 0); },
       "+0.0 +0.2 +1.0 +1.2 +2.0 +2.2 +2.4", "1010|111|10101|"},
      {"store select: box plus snapshot", "0000|000|00000|", "1000|000|00001|", {},
       [](auto &d) { d.StoreSelectItem(I{1, 0}, I{1, 2}, 0, 0, 2, 0); }, "+0.0 +1.0 +1.2 +2.4", "1000|101|00001|"},
      {"store reverse: box toggled from the snapshot", "1111|111|11111|", "1100|000|00000|", {},
       [](auto &d) { d.StoreReverseSelectItem(I{0, 0}, I{0, 3}, 0, 0, 2, 0); },
       "-0.0 -0.3 -1.0 -1.1 -1.2 -2.0 -2.1 -2.2 -2.3 -2.4", "0110|000|00000|"},
      {"keep-one box that catches nothing keeps the anchor", "0000|000|00000|", "0100|010|00000|", {},
       [](auto &d) { d.SelectItemButOne(I{2, 9}, I{2, 9}, 0, 1, 2, 0); }, "+1.1", "0000|010|00000|"},
      {"keep-one box catching others drops the anchor", "0000|010|00000|", "0100|010|00000|", {},
       [](auto &d) { d.SelectItemButOne(I{2, 0}, I{2, 4}, 0, 0, 2, 0); }, "+2.0 +2.2 +2.4 -1.1",
       "0000|000|10101|"},
      {"keep-one box holding the anchor", "0000|000|00000|", "0000|010|00000|", {},
       [](auto &d) { d.SelectItemButOne(I{1, 0}, I{1, 2}, 1, 1, 2, 0); }, "+1.1", "0000|010|00000|"},
      {"keep-one box with the anchor in a skipped group", "0000|010|00000|", "0000|010|00000|", {1},
       [](auto &d) { d.SelectItemButOne(I{0, 0}, I{2, 0}, 0, 0, 2, 1); }, "+0.0 +0.2 +2.0 -1.1",
       "1010|000|10000|"},
      {"keep-one box without an anchor is the plain box", "0100|000|00000|", "0000|000|00000|", {},
       [](auto &d) { d.SelectItemButOne(I{0, 0}, I{0, 0}, 0, 1, 2, 0); }, "+0.0 -0.1", "1000|000|00000|"},
      {"store reverse keep-one over the only selected item keeps it", "0000|000|00000|", "0000|000|00100|", {},
       [](auto &d) { d.StoreReverseSelectItemButOne(I{2, 2}, I{2, 2}, 0, 1, 2, 0); }, "+2.2", "0000|000|00100|"},
      {"store reverse keep-one: the anchor toggled off while others end selected", "0000|000|00100|",
       "1000|000|00100|", {}, [](auto &d) { d.StoreReverseSelectItemButOne(I{2, 0}, I{2, 2}, 0, 0, 2, 0); },
       "+0.0 +2.0 -2.2", "1000|000|10000|"},
      {"store reverse keep-one: anchor group skipped, nothing else selected", "0000|000|00000|", "0000|000|00010|",
       {2}, [](auto &d) { d.StoreReverseSelectItemButOne(I{2, 0}, I{2, 4}, 0, 1, 2, 1); }, "+2.3",
       "0000|000|00010|"},
      {"anchor is the highest group's highest item", "0000|000|00000|", "1100|011|00000|", {},
       [](auto &d) { d.SelectItemButOne(I{2, 9}, I{2, 9}, 0, 1, 2, 0); }, "+1.2", "0000|001|00000|"},
  });
}

TEST(MtgDataSelection, AnAnchorThatNoLongerExistsIsNone) {
  MtgdGroups array({4, 3});
  auto *d = new MtgdRecorder();
  d->RetainSetDataArray(&array);
  d->Put("0000|001|");
  d->StoreSelect();  // anchor 1.2
  // The array is changed before the notification, so the model finds the new counts when it is
  // told.
  array.Set({4, 2});
  d->NotifyRemoveItemAtIndex(I{1, 2});
  // The removal's own hooks are dropped so that the log below belongs to the box call alone.
  d->log.clear();
  d->SelectItemButOne(I{0, 9}, I{0, 9}, 0, 1, 2, 0);  // catches nothing: the plain box
  // Had the anchor still counted, an empty box would have brought it back with "+1.2".
  EXPECT_EQ(d->Log(), "");
  EXPECT_EQ(d->Flags(), "0000|00|");
  d->Destroy();
}

TEST(MtgDataSelection, SnapshotAndQueries) {
  MtgdGroups array({4, 3, 5});
  auto *d = new MtgdRecorder();
  d->RetainSetDataArray(&array);
  // HasSelectCount asks for at least that many selected items, so 0 holds even with nothing
  // selected; further down, four selected items satisfy 4 but not 5.
  EXPECT_TRUE(d->HasSelectCount(0));
  EXPECT_FALSE(d->HasSelectCount(1));
  d->Put("0110|000|10001|");
  d->StoreSelect();
  d->Put("1000|001|00000|");
  // Restoring fires hooks for the differences between the live and the stored flags, in item
  // order: 0.0 and 1.2 go off, while 0.1, 0.2, 2.0 and 2.4 come on.
  d->RestoreSelect();
  EXPECT_EQ(d->Log(), "-0.0 +0.1 +0.2 -1.2 +2.0 +2.4");
  EXPECT_EQ(d->Flags(), "0110|000|10001|");
  EXPECT_EQ(d->GetSelectItemCount(), 4);
  EXPECT_EQ(d->GetSelectGroupCount(), 2);
  // The argument counts groups that hold a selection, not groups of the data. Group 1 has none, so
  // position 1 gives group 2, and a position past the last such group gives -1.
  EXPECT_EQ(d->GetSelectGroupIndex(0), 0);
  EXPECT_EQ(d->GetSelectGroupIndex(1), 2);
  EXPECT_EQ(d->GetSelectGroupIndex(2), -1);
  EXPECT_EQ(d->GetSelectGroupItemCount(2), 2);
  EXPECT_EQ(d->GetSelectGroupItemCount(7), 0);
  // Works the same way inside a group: the selected items of group 2 are 0 and 4, so position 1
  // gives 4 and position 2 gives -1.
  EXPECT_EQ(d->GetSelectItemIndex(2, 1), 4);
  EXPECT_EQ(d->GetSelectItemIndex(2, 2), -1);
  EXPECT_EQ(d->GetSelectItemIndex(-1, 0), -1);
  EXPECT_TRUE(d->HasSelectCount(4));
  EXPECT_FALSE(d->HasSelectCount(5));
  // Selected are 0.1, 0.2, 2.0 and 2.4. A range with both ends exactly on the outermost ones
  // leaves nothing outside; pulling in either end by one item in the next two checks exposes 0.1
  // or 2.4.
  EXPECT_FALSE(d->HasSelectExcept(I{0, 1}, I{2, 4}));
  EXPECT_TRUE(d->HasSelectExcept(I{0, 2}, I{2, 4}));
  EXPECT_TRUE(d->HasSelectExcept(I{0, 1}, I{2, 3}));
  EXPECT_TRUE(d->HasSelectExcept(I{1, 0}, I{2, 4}));  // item 0.1 before the range
  // Empties group 0 and selects 1.0, so that the sole item outside the range from 1.1 is the first
  // item of the range's own starting group.
  d->UnSelectItem(I{0, 1}, 0);
  d->UnSelectItem(I{0, 2}, 0);
  d->SelectItem(I{1, 0}, 0);
  EXPECT_TRUE(d->HasSelectExcept(I{1, 1}, I{2, 4}));  // an item 0 outside counts
  // Item 5 is one past the end of group 2 and reads as not selected.
  EXPECT_EQ(d->IsSelected(I{2, 5}), 0);
  d->ClearStoreSelect();
  EXPECT_FALSE(d->HasStoreSelect());
  d->Destroy();
}

TEST(MtgDataMirror, ArrayChangesKeepFlagsByPosition) {
  MtgdGroups array({4, 3, 5});
  auto *d = new MtgdRecorder();
  d->RetainSetDataArray(&array);
  // Setting an array counts as a full data change and runs the same pair of hooks as
  // NotifyDataArrayChanged.
  EXPECT_EQ(d->Log(), "W D");
  EXPECT_EQ(d->Flags(), "0000|000|00000|");
  EXPECT_TRUE(d->IsExpandGroup(0) && d->IsExpandGroup(2));
  d->log.clear();
  d->RetainSetDataArray(&array);  // the same array: nothing
  EXPECT_EQ(d->Log(), "");
  d->Put("0001|011|00001|");
  d->ExpandGroup(1, 0);
  d->ExpandGroup(1, 0);  // already collapsed: no hook
  d->ExpandGroup(0, 1);  // already expanded: no hook
  d->ExpandGroup(5, 0);  // out of range
  EXPECT_EQ(d->Log(), "c1");
  // Shrink group 0 to 2 items, grow group 1 to 4, drop group 2.
  array.Set({2, 4});
  // Changing the array tells the model nothing by itself; the flags follow with the notification
  // below.
  d->log.clear();
  d->NotifyDataArrayChanged();
  EXPECT_EQ(d->Log(), "W D");
  // Flags are kept by position: 0001 is cut to 00 and loses its selected item, 011 grows to 0110
  // with the new item unselected, and the third group goes away. No "-" hook is fired for the
  // selected items lost.
  EXPECT_EQ(d->Flags(), "00|0110|");
  // Group 1 keeps its collapsed state through the change, while a group that no longer exists
  // answers as not expanded.
  EXPECT_FALSE(d->IsExpandGroup(1));
  EXPECT_FALSE(d->IsExpandGroup(2));
  // No array: no groups.
  d->RetainSetDataArray(nullptr);
  EXPECT_EQ(d->GetGroupCount(), 0);
  EXPECT_FALSE(d->IsExpandGroup(0));
  d->Destroy();
  // The references the model took with RetainSetDataArray have been given back, both by the swap
  // to null and by the end of the model.
  EXPECT_EQ(array.refs, 1u);
}

TEST(MtgDataMirror, InsertAndRemoveMoveFlagsWithoutHooks) {
  MtgdGroups array({2, 3});
  auto *d = new MtgdRecorder();
  d->RetainSetDataArray(&array);
  d->Put("01|101|");
  d->ExpandGroup(1, 0);
  d->log.clear();
  // The program inserts a group of 4 at 1, then a group past the end (as many flags as the last
  // data group has items).
  array.Set({2, 4, 3});
  // The new group starts expanded with clear flags. The old group 1 moves to index 2 and takes its
  // flags and its collapsed state along.
  d->NotifyInsertGroupAtIndex(1);
  EXPECT_EQ(d->Flags(), "01|0000|101|");
  EXPECT_TRUE(d->IsExpandGroup(1));
  EXPECT_FALSE(d->IsExpandGroup(2));
  array.Set({2, 4, 3, 6});
  // An index past the end appends the group, yet the hooks still get the 9 that was passed in.
  d->NotifyInsertGroupAtIndex(9);
  EXPECT_EQ(d->Flags(), "01|0000|101|000000|");
  EXPECT_TRUE(d->IsExpandGroup(3));
  // The array is not resized for the item notifications from here on: they move the flags by one
  // item from the index alone, so 101 becomes 1001.
  d->NotifyInsertItemAtIndex(I{2, 1});
  EXPECT_EQ(d->Flags(), "01|0000|1001|000000|");
  // Index 7 lies past the two items of group 0, so the new flag is appended.
  d->NotifyInsertItemAtIndex(I{0, 7});
  EXPECT_EQ(d->Flags(), "010|0000|1001|000000|");
  d->NotifyRemoveItemAtIndex(I{2, 0});
  d->NotifyRemoveItemAtIndex(I{2, 9});  // out of range: flags unchanged
  EXPECT_EQ(d->Flags(), "010|0000|001|000000|");
  d->NotifyRemoveGroupAtIndex(0);
  // Out of range as well: the flags stay, but "wrg8 rg8" is still logged.
  d->NotifyRemoveGroupAtIndex(8);
  EXPECT_EQ(d->Flags(), "0000|001|000000|");
  // The collapsed group was at index 2 and has moved down to 1 with the removal of group 0.
  EXPECT_FALSE(d->IsExpandGroup(1));
  d->InvalidateItem(I{1, 2});
  // There is no "+" or "-" token in this log although selected items were moved and removed, and
  // invalidating an item gives a single hook without a will-hook.
  EXPECT_EQ(d->Log(),
            "wig1 ig1 wig9 ig9 wii2.1 ii2.1 wii0.7 ii0.7 wri2.0 ri2.0 wri2.9 ri2.9 wrg0 rg0 wrg8 rg8 v1.2");
  d->Destroy();
}

TEST(MtgDataMirror, WalksStayInsideFlagsWhenTheArrayDisagrees) {
  // The program grows its array without telling: every walk stays inside the mirrored flags.
  MtgdGroups array({2, 2});
  auto *d = new MtgdRecorder();
  d->RetainSetDataArray(&array);
  d->Put("01|10|");
  d->StoreSelect();
  array.Set({9, 9, 9});
  d->NotifyRemoveItemAtIndex(I{0, 0});  // snapshot now longer than group 0's flags
  // From here the model is asked to walk all its items while the array claims 27 and the mirror
  // holds one flag in group 0 and two in group 1.
  d->SelectAllItem();
  d->StoreReverseSelectItemButOne(I{0, 0}, I{1, 1}, 0, 0, 1, 0);
  d->RestoreSelect();
  // The end item lies past the last group and the columns 0 to 5 exceed the count of 3, so the box
  // takes in each mirrored item. That makes the expected flags all ones, whatever the calls before
  // it left.
  d->SelectItem(I{0, 0}, I{5, 5}, 0, 5, 3, 1);
  EXPECT_EQ(d->Flags(), "1|11|");
  d->Destroy();
}

// Counts the forwarded calls by interface; answers the title interface only when asked to.
class MtgdDelegate final : public IMTGDataItemUICustomize, public IMTGDataItemTitleCustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    // The two bases are separate interface objects inside this one, so the pointer handed out has
    // to be cast to the base that was asked for.
    if (QuiUuidEqual(iid, kIID_IMTGDataItemUICustomize)) {
      *out = static_cast<IMTGDataItemUICustomize *>(this);
    } else if (answer_title && QuiUuidEqual(iid, kIID_IMTGDataItemTitleCustomize)) {
      *out = static_cast<IMTGDataItemTitleCustomize *>(this);
    } else {
      return kQuiNotImplemented;
    }
    // A successful query hands a reference to the caller, who must release it. The refusal above
    // returns before this and leaves the count alone.
    ++refs;
    return 0;
  }
  uint32_t AddRef() override { return ++refs; }
  // Just counts and does not delete, because the delegate lives on the test's stack.
  uint32_t Release() override { return --refs; }
  // Item calls log a capital letter and title calls a small one, followed by the item or the group
  // number. The group of an item call is not logged.
  HRESULT CustomizeUI(MultiTemplateGridData *s, MultiTemplateGridIndex x, Element *) override { return Note(s, "C", x.item); }
  HRESULT DidCreateUI(MultiTemplateGridData *s, MultiTemplateGridIndex x, Element *) override { return Note(s, "D", x.item); }
  HRESULT WillDestroyUI(MultiTemplateGridData *s, MultiTemplateGridIndex x, Element *) override { return Note(s, "W", x.item); }
  HRESULT CustomizeTitle(MultiTemplateGridData *s, long g, Element *) override { return Note(s, "t", g); }
  HRESULT DidCreateTitle(MultiTemplateGridData *s, long g, Element *) override { return Note(s, "d", g); }
  HRESULT WillDestroyTitle(MultiTemplateGridData *s, long g, Element *) override { return Note(s, "w", g); }
  HRESULT Note(MultiTemplateGridData *s, const char *what, long n) {
    // The delegate must be given the model that forwards the call, so a test has to set sender
    // before the first call.
    EXPECT_EQ(s, sender);
    log += what + std::to_string(n);
    return 0;
  }
  bool answer_title = false;
  MultiTemplateGridData *sender = nullptr;
  std::string log;
  // Starts at one for the test's own reference, so a model holding the delegate makes it two.
  uint32_t refs = 1;
};

TEST(MtgDataDelegate, ForwardsOnlyWhatTheDelegateAnswers) {
  MtgdDelegate del;
  auto *d = new MtgdRecorder();
  del.sender = d;
  // The element can be null throughout this test, since the delegate does not look at it.
  d->CustomizeUI(nullptr, I{0, 1});  // no delegate: nothing
  d->RetainSetDataItemDelegate(static_cast<IMTGDataItemUICustomize *>(&del));
  EXPECT_EQ(del.refs, 2u);
  d->DidCreateUI(nullptr, I{0, 1});
  d->CustomizeUI(nullptr, I{0, 2});
  d->WillDestroyUI(nullptr, I{0, 3});
  // The delegate refuses the title interface at this point, so the call is dropped and no 4
  // reaches the log.
  d->DidCreateTitle(nullptr, 4);  // not answered
  // The group interface is not among the two the delegate knows, so this leaves no trace either.
  d->CustomizeGroup(nullptr, 4);
  // Takes effect without setting the delegate again, which shows that the model asks for the
  // interface at the time of a call and does not remember the earlier refusal.
  del.answer_title = true;
  d->DidCreateTitle(nullptr, 5);
  d->CustomizeTitle(nullptr, 6);
  d->WillDestroyTitle(nullptr, 7);
  EXPECT_EQ(del.log, "D1C2W3d5t6w7");
  EXPECT_EQ(del.refs, 2u);  // every interface released after its call
  d->Destroy();
  // Destroying the model gives back the reference it took when the delegate was set.
  EXPECT_EQ(del.refs, 1u);
}

// Delegates are matched by comparing these bytes, so the checks pick single positions, among them
// the first and the last, instead of comparing ids with each other.
TEST(MtgDataIds, InterfaceIdsInMemoryOrder) {
  EXPECT_EQ(kIID_IMTGDataItemUICustomize.bytes[0], 0xD9);
  EXPECT_EQ(kIID_IMTGDataItemUICustomize.bytes[15], 0x7E);
  EXPECT_EQ(kIID_IMTGDataItemTitleCustomize.bytes[4], 0x34);
  EXPECT_EQ(kIID_IMTGDataItemGroupCustomize.bytes[8], 0x8B);
}

}  // namespace
