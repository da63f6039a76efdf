// The data container: a recorder of its hooks over a table of selection operations and of
// insert and remove flag shifts; the interface id's text and halves; bounded walks when the
// program's array disagrees with its notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/DataContainer.h"

using namespace PubQuindle;

namespace {

using DcArray = item_views_test::CountArray;

// Records every hook as a short word: "+3" selected, "-3" unselected, "i3"/"r3" inserted or
// removed, "A1(" / "A1)" all-items begin and end, "L0(" / "L0)" line begin and end, "D" re-read.
class Recorder : public DataContainer {
 public:
  // std::to_string takes the signed char as an integer, so 1 is logged as the digit "1" and not as
  // a control character.
  void AllItemSelectedBegin(signed char s) override { log.push_back("A" + std::to_string(s) + "("); }
  void AllItemSelectedEnd(signed char s) override { log.push_back("A" + std::to_string(s) + ")"); }
  void ItemSelected(long i) override { log.push_back("+" + std::to_string(i)); }
  void ItemUnselected(long i) override { log.push_back("-" + std::to_string(i)); }
  void ItemInsertedAtIndex(long i) override { log.push_back("i" + std::to_string(i)); }
  void ItemRemovedAtIndex(long i) override { log.push_back("r" + std::to_string(i)); }
  void DataArrayChanged() override { log.push_back("D"); }
  void ItemInvalidated(long i) override { log.push_back("v" + std::to_string(i)); }
  void LineSelectedBegin(signed char s) override { log.push_back("L" + std::to_string(s) + "("); }
  void LineSelectedEnd(signed char s) override { log.push_back("L" + std::to_string(s) + ")"); }
  // The text is as long as GetItemCount(), so comparing it with an expected string checks the
  // container's item count as well as its flags.
  std::string Flags() const {
    std::string s;
    for (long i = 0; i < GetItemCount(); ++i) s += IsSelectedItem(i) ? '1' : '0';
    return s;
  }
  // The separator depends on s being empty, so the first word gets no leading space and an empty
  // log compares equal to "".
  std::string Log() const {
    std::string s;
    for (const auto &w : log) s += (s.empty() ? "" : " ") + w;
    return s;
  }
  // Public because the operations under test also write to it: they push "|" to separate two
  // phases, or clear it to drop the words of their own set-up.
  std::vector<std::string> log;
};

struct Row {
  const char *name;
  long count;
  // May be shorter than count: set-up stops at the terminating null and the remaining items stay
  // unselected, so "1" with a count of 10 selects item 0 alone.
  const char *start;  // initial flags, selected without hooks being recorded
  // Receives the container but not the array, so the insert and remove rows change the container's
  // flags while the array's count stays as it was.
  std::function<void(Recorder &)> op;
  const char *hooks;  // expected hook words in order
  const char *flags;  // expected flags afterwards
};

// Gives each row its own array and container, so no selection or snapshot carries over. The checks
// are EXPECT, which continues after a failure, so Destroy is still reached.
void RunRows(const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    DcArray array(row.count);
    auto *c = new Recorder();
    c->SetDataArray(&array);
    for (long i = 0; row.start[i]; ++i)
      if (row.start[i] == '1') c->SelectItem(i, 0);
    // SetDataArray and the set-up selections have recorded words too; clearing here leaves those
    // of the operation alone.
    c->log.clear();
    row.op(*c);
    EXPECT_EQ(c->Log(), row.hooks);
    EXPECT_EQ(c->Flags(), row.flags);
    // The count and the last index are worked out again from the flag text, as a cross-check on
    // the container's own queries. For "11011" they are 4 and 4; with no '1' in the text the last
    // index is -1.
    const std::string flags = c->Flags();
    long set = static_cast<long>(std::count(flags.begin(), flags.end(), '1'));
    EXPECT_EQ(c->GetSelectedItemCount(), set);  // the flags hold 1, not just any non-zero
    long last = flags.rfind('1') == std::string::npos ? -1 : static_cast<long>(flags.rfind('1'));
    EXPECT_EQ(c->GetLastSelectedItem(), last);
    // The container holds a reference to the array on this stack frame, so it has to go before the
    // array does.
    c->Destroy();
  }
}

TEST(DataContainer, InterfaceIdTextAndHalvesAgree) {
  constexpr CFUUIDBytes id = kIID_IDCDataItemUICustomize;
  const uint8_t bytes[16] = {0x5D, 0x54, 0x8E, 0x71, 0x25, 0xED, 0x42, 0x0F,
                             0xA1, 0xB1, 0xB5, 0x4C, 0x15, 0x02, 0x22, 0x62};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(id.bytes[i], bytes[i]) << i;
  // Each half is read with its first byte as the least significant: 5D, the first byte, ends up as
  // the lowest two digits of half 0, and 0F, the eighth, as the highest.
  static_assert(QuiUuidHalf(kIID_IDCDataItemUICustomize, 0) == 0x0F42ED25718E545Dull);
  static_assert(QuiUuidHalf(kIID_IDCDataItemUICustomize, 1) == 0x622202154CB5B1A1ull);
  static_assert(QuiUuidEqual(id, QuiUuidFromText("5d548e71-25ed-420f-a1b1-b54c15022262")));
  CFUUIDBytes other = id;
  // Changes one bit of the final byte, so a comparison that stopped short of byte 15 would still
  // report the two as equal.
  other.bytes[15] ^= 1;
  EXPECT_FALSE(QuiUuidEqual(id, other));
  EXPECT_EQ(QuiUuidFromText("5D548E71_25ED-420F-A1B1-B54C15022262").bytes[0], 0xFF);  // malformed
}

TEST(DataContainer, SelectionOperationsRaiseHooksInOrder) {
  RunRows({
      {"exclusive select of 3 with 0 and 4 selected", 5, "10001", [](Recorder &c) { c.SelectItem(3, 1); }, "-0 -4 +3",
       "00010"},
      {"exclusive unselect of 2", 5, "01000", [](Recorder &c) { c.UnSelectItem(2, 1); }, "+0 +3 +4", "11011"},
      {"select of an index out of range", 5, "", [](Recorder &c) { c.SelectItem(5, 0); }, "", "00000"},
      {"exclusive select in a one-item container", 1, "", [](Recorder &c) { c.SelectItem(0, 1); }, "+0", "1"},
      {"exclusive unselect in a one-item container", 1, "1", [](Recorder &c) { c.UnSelectItem(0, 1); }, "-0", "0"},
      {"select of a selected item raises nothing", 3, "010", [](Recorder &c) { c.SelectItem(1, 0); }, "", "010"},
      {"clamped range -5..99", 10, "", [](Recorder &c) { c.SelectItem(-5, 99, 0); }, "+0 +1 +2 +3 +4 +5 +6 +7 +8 +9",
       "1111111111"},
      {"empty range 7..3", 10, "1", [](Recorder &c) { c.SelectItem(7, 3, 0); }, "", "1000000000"},
      {"exclusive range 2..3", 6, "100011", [](Recorder &c) { c.SelectItem(2, 3, 1); }, "-0 -4 -5 +2 +3", "001100"},
      {"exclusive unselect range 1..2", 4, "0100", [](Recorder &c) { c.UnSelectItem(1, 2, 1); }, "+0 +3 -1", "1001"},
      {"toggle range -1..2", 4, "0101", [](Recorder &c) { c.ReverseSelectItem(-1, 2); }, "+0 -1 +2", "1011"},
      {"toggle range to the end", 3, "100", [](Recorder &c) { c.ReverseSelectItem(0, 99); }, "-0 +1 +2", "011"},
      {"toggle one", 3, "", [](Recorder &c) { c.ReverseSelectItem(2); }, "+2", "001"},
      {"line 1 of 3 exclusive", 7, "1", [](Recorder &c) { c.SelectLineItem(3, 1, 1); }, "L1( -0 +3 +4 +5 L1)",
       "0001110"},
      {"unselect last short line", 7, "0000011", [](Recorder &c) { c.UnSelectLineItem(3, 2, 0); }, "L0( -6 L0)",
       "0000010"},
      {"unselect a full line", 7, "0001110", [](Recorder &c) { c.UnSelectLineItem(3, 1, 0); }, "L0( -3 -4 -5 L0)",
       "0000000"},
      {"select all of one", 1, "", [](Recorder &c) { c.SelectAllItem(); }, "A1( +0 A1)", "1"},
      {"select all", 3, "010", [](Recorder &c) { c.SelectAllItem(); }, "A1( +0 +2 A1)", "111"},
      {"unselect all", 3, "101", [](Recorder &c) { c.UnSelectAllItem(); }, "A0( -0 -2 A0)", "000"},
      {"select all of nothing raises nothing", 0, "", [](Recorder &c) { c.SelectAllItem(); }, "", ""},
      // Rows of 4: columns 1..2 and rows 0..1 cover items 1, 2, 5 and 6.
      {"box over rows", 10, "1000000001",
       [](Recorder &c) { c.SelectItem(RECT{1, 0, 2, 1}, 4, 1, 1); }, "-0 +1 +2 +5 +6 -9", "0110011000"},
      // Columns of 4 rows: the same box covers items 4, 5, 8 and 9.
      {"box over columns", 12, "1", [](Recorder &c) { c.SelectItem(RECT{1, 0, 2, 1}, 4, 0, 0); }, "+4 +5 +8 +9",
       "100011001100"},
      {"box with a per-line count of 0", 4, "", [](Recorder &c) { c.SelectItem(RECT{0, 0, 9, 9}, 0, 1, 0); }, "",
       "0000"},
  });
}

TEST(DataContainer, SnapshotToggleAndRestore) {
  RunRows({
      // A toggling box over one selected and one unselected item swaps both; shrinking it back
      // restores both.
      {"toggle box and shrink back", 4, "0100",
       [](Recorder &c) {
         // The snapshot is 0100. Both boxes are measured against it and not against each other:
         // the first toggles items 1 and 2 to give 0010, the second toggles item 3 alone to give
         // 0101, so items 1 and 2 return to their stored state.
         c.StoreSelects();
         c.StoreSelectItem(RECT{1, 0, 2, 0}, 4, 1, 1);
         c.log.push_back("|");
         c.StoreSelectItem(RECT{3, 0, 3, 0}, 4, 1, 1);
       },
       "-1 +2 | +1 -2 +3", "0101"},
      {"adding box keeps the snapshot's items", 4, "1000",
       [](Recorder &c) {
         c.StoreSelects();
         // With a last argument of 0 the box adds to the snapshot instead of toggling it: items 2
         // and 3 join the stored item 0.
         c.StoreSelectItem(RECT{2, 0, 3, 0}, 4, 1, 0);
       },
       "+2 +3", "1011"},
      {"restore with hooks", 4, "0110",
       [](Recorder &c) {
         c.StoreSelects();
         // Exclusive, so the current flags become 1000 and differ from the stored 0110 in three
         // places, which the restore then reports in index order.
         c.SelectItem(0, 1);
         c.log.push_back("|");
         c.RestoreSelects(1);
       },
       "-1 -2 +0 | -0 +1 +2", "0110"},
      {"restore without hooks", 3, "001",
       [](Recorder &c) {
         c.StoreSelects();
         c.SelectItem(0, 1);
         // Drops the words of the exclusive select, so the empty expected log speaks for the
         // restore alone, while the flags show that it did take effect.
         c.log.clear();
         c.RestoreSelects(0);
       },
       "", "001"},
      {"no snapshot: nothing", 3, "1",
       [](Recorder &c) {
         // StoreSelects was not called, so the box over items 0 to 2 changes nothing, rather than
         // being applied to an empty snapshot.
         c.StoreSelectItem(RECT{0, 0, 2, 0}, 3, 1, 0);
         c.RestoreSelects(1);
       },
       "", "100"},
  });
}

TEST(DataContainer, InsertAndRemoveShiftTheFlags) {
  // An inserted item starts unselected and later flags move up by one. The hook carries the index
  // really used, so inserting at -1 into two items reports "i2". Removing a selected item reports
  // "r1" with no "-1" for the lost selection.
  RunRows({
      {"insert in front of a selected item", 3, "010", [](Recorder &c) { c.InsertItemAtIndex(1); }, "i1", "0010"},
      {"insert at -1 appends", 2, "11", [](Recorder &c) { c.InsertItemAtIndex(-1); }, "i2", "110"},
      {"insert past the end appends", 2, "01", [](Recorder &c) { c.InsertItemAtIndex(9); }, "i2", "010"},
      {"insert at 0", 2, "10", [](Recorder &c) { c.InsertItemAtIndex(0); }, "i0", "010"},
      {"remove a selected item silently", 4, "0110", [](Recorder &c) { c.RemoveItemAtIndex(1); }, "r1", "010"},
      {"remove at the count changes nothing", 3, "001", [](Recorder &c) { c.RemoveItemAtIndex(3); }, "", "001"},
      {"remove a negative index changes nothing", 3, "001", [](Recorder &c) { c.RemoveItemAtIndex(-1); }, "", "001"},
      {"re-read drops the selection without hooks", 3, "111", [](Recorder &c) { c.UpdateDataArray(); }, "D", "000"},
      {"invalidate", 3, "", [](Recorder &c) { c.InvalidateItem(2); }, "v2", "000"},
  });
}

TEST(DataContainer, QueriesAndTheArrayHeld) {
  DcArray array(10);
  auto *c = new Recorder();
  c->SetDataArray(&array);
  // One reference is the owner's, the other the container's; it is given back when the array is
  // replaced by null below.
  EXPECT_EQ(array.refs, 2u);
  c->SelectItem(2, 0);
  c->SelectItem(6, 0);
  // The argument is a rank among the selected items, not an item index: rank 0 is item 2, rank 1
  // is item 6, and a rank past the last gives -1.
  EXPECT_EQ(c->GetSelectedItem(0), 2);
  EXPECT_EQ(c->GetSelectedItem(1), 6);
  EXPECT_EQ(c->GetSelectedItem(2), -1);
  EXPECT_EQ(c->GetLastSelectedItem(), 6);
  EXPECT_EQ(c->GetSelectedItemCount(), 2);
  EXPECT_EQ(c->IsSelectedItem(-1), 0);
  EXPECT_EQ(c->IsSelectedItem(10), 0);
  c->log.clear();
  c->SetDataArray(&array);  // the array already held: no refresh
  EXPECT_EQ(c->Log(), "");
  EXPECT_EQ(c->GetSelectedItemCount(), 2);
  // Letting go of the array still counts as a change of data, so "D" is raised once although no
  // items remain.
  c->SetDataArray(nullptr);
  EXPECT_EQ(array.refs, 1u);
  EXPECT_EQ(c->Log(), "D");
  EXPECT_EQ(c->GetItemCount(), 0);
  c->Destroy();
}

// An array that reports more items than the container was told of, and a snapshot taken before
// removals: the walks stop at the flags they own (the sanitizer build checks the bounds).
TEST(DataContainer, WalksStayInsideTheFlagsWhenTheArrayDisagrees) {
  DcArray array(6);
  auto *c = new Recorder();
  c->SetDataArray(&array);
  c->SelectItem(5, 0);
  // Stores six flags, 000001. The two removals at the front then shift the selected item from 5 to
  // 3 and leave four flags, 0001, so the snapshot is longer than the flags.
  c->StoreSelects();
  c->RemoveItemAtIndex(0);
  c->RemoveItemAtIndex(0);
  array.count = 50;  // the program changed its array without telling
  c->log.clear();
  c->SelectAllItem();
  // Item 3 is missing from the log because it was selected already; nothing past it is touched
  // although the array reports 50.
  EXPECT_EQ(c->Log(), "A1( +0 +1 +2 A1)");
  c->log.clear();
  c->RestoreSelects(1);  // snapshot of 6 against 4 flags: only the first 4 are compared
  EXPECT_EQ(c->Log(), "-0 -1 -2 -3");
  // The four flags match the snapshot by now. It is still held after two restores, as the toggling
  // box below depends on it.
  c->RestoreSelects(0);
  c->log.clear();
  // The box names items 0 to 9, but four flags exist. Their stored state is 0, so toggling selects
  // all four.
  c->StoreSelectItem(RECT{0, 0, 9, 0}, 10, 1, 1);
  EXPECT_EQ(c->Log(), "+0 +1 +2 +3");
  EXPECT_EQ(c->Flags(), "1111");
  // Now the array is the smaller side: the walk ends at the lower of the array's count and the
  // number of flags, here 2 against 4.
  array.count = 2;
  c->log.clear();
  c->UnSelectAllItem();  // the array now reports fewer: only those are walked
  EXPECT_EQ(c->Log(), "A0( -0 -1 A0)");
  c->Destroy();
}

}  // namespace
