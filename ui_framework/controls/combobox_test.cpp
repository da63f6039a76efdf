// The combo box's items and selection as the program drives them, and its edit field's
// length limit, with the edit over the headless text field.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quindle/ComboBox.h"
#include "quindle/Edit.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/EventLog.h"
#include "quindle_harness/Stage.h"
#include "text_field.h"

using namespace PubQuindle;
using namespace quindle_harness;
namespace tf = lumetta::platform;

namespace {

// LimitEditLen counts bytes, not characters: the typing tests below treat "abü", three characters,
// as already at the limit of 4. Changing the limit here changes the cut points those tests expect.
const char *const kComboMarkup = R"(<Panel id="root">
  <Panel.Resources>
    <ControlTemplate Key="Tpl_Combo">
      <Panel id="cb_root"><Edit id="cb_Edit"/><Button id="btn_Edit"/><TemplateGrid id="cb_ComboGrid"/></Panel>
    </ControlTemplate>
  </Panel.Resources>
  <ComboBox id="Cb_A" Template="{StaticResource Tpl_Combo}" Editable="true" LimitEditLen="4" MaxShowCount="5"
            Width="100" Height="20"/>
</Panel>)";

// A log of the combo box's events with their text.
class ComboLog : public Object {
 public:
  // The cast gives null for arguments of another event type, and the text may be null too; in both
  // cases the line is the hex code alone. So a text change logs as "700004 ab" while a selection
  // change logs as plain "700003".
  void On(Object *, EventArgs *args) {
    auto *c = dynamic_cast<ComboBoxEventArgs *>(args);
    char code[16];
    std::snprintf(code, sizeof code, "%X", args->GetEvtCode());
    lines.push_back(std::string(code) + (c && c->GetText() ? std::string(" ") + c->GetText() : ""));
  }
  std::vector<std::string> lines;
};

// The maker lambda captures nothing, so it hands the newest field out through this global. It is a
// borrowed pointer: the caller of the maker owns the field, and TearDown clears this once the
// stage is gone.
tf::FakeTextField *g_combo_field = nullptr;

class ComboTest : public ::testing::Test {
 protected:
  // The maker has to be installed before the markup is loaded, so that the combo box's edit gets a
  // fake field instead of a platform one. Settle comes before the lookup, so the tests start with
  // the template's parts and the field in place.
  void SetUp() override {
    SetEditFieldMaker([](Edit *, const tf::TextFieldOptions &o, tf::TextFieldListener *l) {
      auto f = std::make_unique<tf::FakeTextField>(o, l);
      // The raw pointer is taken before the move, because f is empty afterwards.
      g_combo_field = f.get();
      return std::unique_ptr<tf::TextField>(std::move(f));
    });
    stage = std::make_unique<Stage>(300, 200);
    ASSERT_TRUE(stage->LoadMarkup(kComboMarkup));
    stage->Settle();
    combo = dynamic_cast<ComboBox *>(stage->Find("Cb_A"));
    ASSERT_NE(combo, nullptr);
    log = new ComboLog();
    for (uint32_t c = 0x700001; c <= 0x700008; ++c) combo->AddEventHandler(c, log, QuiHandler(&ComboLog::On));
  }
  // This also runs when a fatal assertion stops SetUp half way, hence the null checks; a combo
  // that was found implies that the log was made. The handlers come off while the stage still
  // keeps the combo alive, and the fixture lets go of the log only after the stage is destroyed.
  void TearDown() override {
    if (combo)
      for (uint32_t c = 0x700001; c <= 0x700008; ++c) combo->RemoveEventHandler(c, log, QuiHandler(&ComboLog::On));
    stage.reset();
    if (log) log->Release();
    SetEditFieldMaker(nullptr);
    g_combo_field = nullptr;
  }
  // Reads the items back through the combo's own count and getter, so comparing the result checks
  // order, spelling and duplicates in one go. It never asks for an index at or past the count.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (long i = 0; i < combo->GetCount(); ++i) out.push_back(combo->GetStringByIndex(i));
    return out;
  }
  std::unique_ptr<Stage> stage;
  ComboBox *combo = nullptr;
  ComboLog *log = nullptr;
};

TEST_F(ComboTest, MarkupAndParts) {
  EXPECT_EQ(combo->_GetClassId(), 0x70u);
  EXPECT_TRUE(combo->IsEditable());
  EXPECT_EQ(combo->GetEditLimitLen(), 4u);
  EXPECT_EQ(combo->GetMaxShowCount(), 5);
  ASSERT_NE(combo->GetList(), nullptr);
  ASSERT_NE(combo->GetEdit(), nullptr);
  // The list shows the same data array the combo edits, not a copy. That is why the step test can
  // expect the list's count to match right after each call, without a Settle.
  EXPECT_EQ(combo->GetList()->PeekDataArray(), combo->GetItems());
  EXPECT_EQ(combo->GetSelIndex(), -1);
}

// The steps form one running script: each starts from the items and selection the previous one
// left, so adding or moving a row changes what later rows must expect. SetSelIndex answers the
// previous selection, and -1 also when it refuses, so only the expected selection tells a first
// choice from a refusal.
TEST_F(ComboTest, ScriptedItemsAroundTheSelection) {
  // {operation, argument index, text, expected result, expected selection, expected items}.
  enum Op { kAdd, kInsert, kRemove, kSelect, kDelete, kFind, kReset };
  // The result means something different per operation. AddString and InsertString answer the new
  // index, RemoveByIndex 1 or 0, and DeleteString the number of items left: removing "warm" and
  // "WARM" from four items answers 2, and removing both "Soft" then answers 0. FindString ignores
  // case and starts at the given index itself, so "soft" from 0 finds 0 and from 1 finds 3.
  struct Step {
    Op op;
    long index;
    const char *text;
    long result, sel;
    std::vector<std::string> items;
    int sel_events;
  } steps[] = {
      {kAdd, 0, "Soft", 0, -1, {"Soft"}, 0},
      {kAdd, 0, "Warm", 1, -1, {"Soft", "Warm"}, 0},
      {kSelect, 1, nullptr, -1, 1, {"Soft", "Warm"}, 1},
      {kSelect, 1, nullptr, 1, 1, {"Soft", "Warm"}, 0},
      {kSelect, 2, nullptr, -1, 1, {"Soft", "Warm"}, 0},   // the count itself is refused
      {kSelect, -1, nullptr, -1, 1, {"Soft", "Warm"}, 0},
      {kInsert, 0, "Cool", 0, 2, {"Cool", "Soft", "Warm"}, 0},  // before: the same item stays selected
      {kInsert, 3, "Vivid", 3, 2, {"Cool", "Soft", "Warm", "Vivid"}, 0},
      {kInsert, 9, "Bad", -1, 2, {"Cool", "Soft", "Warm", "Vivid"}, 0},
      {kRemove, 0, nullptr, 1, 1, {"Soft", "Warm", "Vivid"}, 0},  // before: likewise
      {kRemove, 2, nullptr, 1, 1, {"Soft", "Warm"}, 0},
      {kRemove, 1, nullptr, 1, -1, {"Soft"}, 1},  // the selected one: none selected, raised
      {kRemove, 5, nullptr, 0, -1, {"Soft"}, 0},
      {kAdd, 0, "warm", 1, -1, {"Soft", "warm"}, 0},
      {kAdd, 0, "WARM", 2, -1, {"Soft", "warm", "WARM"}, 0},
      {kAdd, 0, "Soft", 3, -1, {"Soft", "warm", "WARM", "Soft"}, 0},
      {kFind, 0, "soft", 0, -1, {"Soft", "warm", "WARM", "Soft"}, 0},
      {kFind, 1, "soft", 3, -1, {"Soft", "warm", "WARM", "Soft"}, 0},
      {kFind, -1, "soft", -1, -1, {"Soft", "warm", "WARM", "Soft"}, 0},
      {kFind, 0, "none", -1, -1, {"Soft", "warm", "WARM", "Soft"}, 0},
      {kDelete, 0, "Warm", 2, -1, {"Soft", "Soft"}, 0},  // adjacent duplicates both go
      {kDelete, 0, "Warm", -1, -1, {"Soft", "Soft"}, 0},
      {kDelete, 2, "Soft", -1, -1, {"Soft", "Soft"}, 0},
      {kDelete, 0, nullptr, -1, -1, {"Soft", "Soft"}, 0},
      {kDelete, 0, "soft", 0, -1, {}, 0},
      {kAdd, 0, "One", 0, -1, {"One"}, 0},
      {kSelect, 0, nullptr, -1, 0, {"One"}, 1},
      {kReset, 0, nullptr, 0, -1, {}, 0},
  };
  int n = 0;
  for (const Step &s : steps) {
    // The log is never cleared inside the loop. The difference to this size gives the events of
    // one step and leaves the whole log for the total after the loop.
    size_t before = log->lines.size();
    // ResetContent gives no result, so its row expects this initial 0.
    long r = 0;
    switch (s.op) {
      case kAdd: r = combo->AddString(s.text); break;
      case kInsert: r = combo->InsertString(s.index, s.text); break;
      case kRemove: r = combo->RemoveByIndex(s.index); break;
      case kSelect: r = combo->SetSelIndex(s.index); break;
      case kDelete: r = combo->DeleteString(s.index, s.text); break;
      case kFind: r = combo->FindString(s.index, s.text); break;
      case kReset: combo->ResetContent(); break;
    }
    ++n;
    EXPECT_EQ(r, s.result) << "step " << n;
    EXPECT_EQ(combo->GetSelIndex(), s.sel) << "step " << n;
    EXPECT_EQ(Texts(), s.items) << "step " << n;
    EXPECT_EQ(static_cast<int>(log->lines.size() - before), s.sel_events) << "step " << n;
    EXPECT_EQ(combo->GetList()->GetItemCount(), combo->GetCount()) << "step " << n;
  }
  // The three are the first choice of index 1, the removal of the selected item and the choice of
  // "One". Shifting the selection by inserting or removing before it raises nothing, and neither
  // does ResetContent, although it drops the selection from 0 to -1.
  EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "700003"), 3);
}

// With one item, index 1 equals the count and is the first invalid index: the setters answer false
// and the data getter null. The data is an opaque pointer, handed back as it was given.
TEST_F(ComboTest, ItemTextDataAndEditable) {
  combo->AddString("Soft");
  int tag = 0;
  EXPECT_TRUE(combo->SetStringByIndex(0, "Warm"));
  EXPECT_FALSE(combo->SetStringByIndex(1, "x"));
  EXPECT_STREQ(combo->GetStringByIndex(0), "Warm");
  EXPECT_TRUE(combo->SetItemData(0, &tag));
  EXPECT_FALSE(combo->SetItemData(1, &tag));
  EXPECT_EQ(combo->GetItemData(0), &tag);
  EXPECT_EQ(combo->GetItemData(1), nullptr);
  combo->SetEditable(0);
  stage->Settle();
  EXPECT_FALSE(combo->IsEditable());
  EXPECT_FALSE(combo->GetEdit()->IsEnable());
  // Without a limit nothing is cut.
  combo->SetEditLimitLen(0);
  // Cleared after the limit is lifted, so that only what follows is compared. "long text" has 9
  // bytes, well over the 4 from the markup, and raises a single event because nothing had to be
  // cut.
  log->lines.clear();
  combo->SetEditable(1);
  stage->Settle();
  g_combo_field->Type("long text");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 long text"}));
}

// GetEditText answers the text's length without the closing zero, whatever the buffer holds.
// "Warm" needs 5 bytes; with 4 the buffer gets an empty string rather than a shortened one, unlike
// Edit::GetText, which cuts at a character. No Settle is needed between selecting and reading.
TEST_F(ComboTest, SelectingShowsTheTextAndCopiesItOutWhenItFits) {
  combo->AddString("Soft");
  combo->AddString("Warm");
  combo->SetSelIndex(1);
  char buf[8];
  EXPECT_EQ(combo->GetEditText(buf, 5), 4u);
  EXPECT_STREQ(buf, "Warm");
  EXPECT_EQ(combo->GetEditText(buf, 4), 4u);  // no room for the zero: empty
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(combo->GetEditText(nullptr, 0), 4u);
}

// When the typed text is over the limit, both events carry the text already cut, so a handler
// never sees the overlong one. Text that just reaches the limit raises once.
TEST_F(ComboTest, TypingPastTheLimitIsCutAtACharacterAndRaisesTwice) {
  Edit *edit = combo->GetEdit();
  ASSERT_NE(g_combo_field, nullptr);
  g_combo_field->Type("ab");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 ab"}));
  log->lines.clear();
  g_combo_field->Type("\xC3\xBC");  // "abü": 4 bytes, at the limit
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 ab\xC3\xBC"}));
  log->lines.clear();
  g_combo_field->Type("x");  // 5 bytes: cut back to 4
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 ab\xC3\xBC", "700004 ab\xC3\xBC"}));
  log->lines.clear();
  combo->SetEditText("a");
  g_combo_field->Type("b\xC3\xBC");  // "abü" again, then "€" would split: cut to "abü"
  // Setting the text and typing up to the limit may log lines of their own; they are dropped so
  // that the next comparison covers only the "€". Its 3 bytes make 7, and the cut at 4 falls
  // exactly after "ü".
  log->lines.clear();
  g_combo_field->Type("\xE2\x82\xAC");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 ab\xC3\xBC", "700004 ab\xC3\xBC"}));
  char buf[16];
  // Reading the edit itself shows that the cut reached the field's text and not just the text in
  // the event.
  EXPECT_EQ(edit->GetText(buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "ab\xC3\xBC");
  // A cut inside a character goes back to its start.
  combo->SetEditText("abc");
  log->lines.clear();
  // The limit of 4 falls between the two bytes of "ü", so the cut moves back to 3 and the whole
  // character goes.
  g_combo_field->Type("\xC3\xBC");  // "abcü" is 5 bytes: "abc"
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 abc", "700004 abc"}));
}

// A query for an unknown id must also null the out pointer, which is why it starts as a non-null
// 1. Each Release pairs with the successful query before it; without it the reference counts would
// no longer balance.
TEST(ComboInterfaces, DelegateAndListAnswerOnlyTheirIds) {
  auto *combo = new ComboBox();
  constexpr CFUUIDBytes kUnknown = QuiUuidFromText("00000000-0000-0000-C000-000000000046");
  constexpr CFUUIDBytes kOther = QuiUuidFromText("5D548E71-25ED-420F-A1B1-B54C15022263");
  ComboBox::CCBItemDelegate delegate(combo);
  void *out = reinterpret_cast<void *>(1);
  EXPECT_EQ(delegate.QueryInterface(kOther, &out), kQuiNotImplemented);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(delegate.QueryInterface(kIID_IDCDataItemUICustomize, &out), 0);
  // The comparison goes through static_cast because an interface pointer need not have the same
  // address as the object that implements it.
  EXPECT_EQ(out, static_cast<IDCDataItemUICustomize *>(&delegate));
  delegate.Release();
  EXPECT_EQ(delegate.QueryInterface(kUnknown, &out), 0);
  delegate.Release();
  ComboBox::CComboBoxList *list = combo->GetItems();
  EXPECT_EQ(list->QueryInterface(kUnknown, &out), 0);
  EXPECT_EQ(out, static_cast<IUnknown *>(list));
  list->Release();
  EXPECT_EQ(list->QueryInterface(kIID_IDCDataItemUICustomize, &out), kQuiNotImplemented);
  EXPECT_EQ(list->GetItem(0), nullptr);
  combo->Destroy();
}

}  // namespace

namespace {

TEST(ComboDropPlace, RowsBelowAboveAndTheZone) {
  // 10 items, MaxShowCount 3, ItemHeight 20: 60 of rows, here with 4 + 4 of margins.
  EXPECT_EQ(DropListRows(10, 3), 3);
  // An empty list still gets one row, so the panel never collapses to nothing. Otherwise the row
  // count is the smaller of the item count and the maximum.
  EXPECT_EQ(DropListRows(0, 3), 1);
  EXPECT_EQ(DropListRows(2, 3), 2);
  double panel_h = DropListRows(10, 3) * 20.0 + 8;
  // The combo is 20 high, the panel 3 * 20 + 8 = 68, and the screen runs from 0 to 800. At 713 the
  // list would end at 801, so it goes above, at 713 - 68 = 645. At 50 it would start at -18, so it
  // stays below even though above was asked for first.
  struct Case {
    double sy;
    bool above_first;
    bool above;
    int32_t top, zone_top, zone_bottom;
  } cases[] = {
      // Below: list at sy + rh; the zone from the combo's top to the list's bottom.
      {100, false, false, 120, 100, 188},
      // Room below to the last pixel (120 + 68 + 20 = 800 - ...): 712 + 20 + 68 = 800 fits.
      {712, false, false, 732, 712, 800},
      // Near the screen bottom: above even with DropShowPos clear.
      {713, false, true, 645, 645, 733},
      // DropShowPos with room above; and without room it falls back below.
      {300, true, true, 232, 232, 320},
      {50, true, false, 70, 50, 138},
  };
  for (const Case &c : cases) {
    DropPlacement p = PlaceDropList({40, c.sy, 120, 20, panel_h, 0, 800, c.above_first});
    EXPECT_EQ(p.above, c.above) << c.sy;
    EXPECT_EQ(p.list_top, c.top) << c.sy;
    // The zone is left, top, right, bottom. Its sides are the combo's own, 40 and 40 + 120, and
    // only top and bottom depend on where the list opens.
    EXPECT_EQ(p.zone[0], 40);
    EXPECT_EQ(p.zone[2], 160);
    EXPECT_EQ(p.zone[1], c.zone_top) << c.sy;
    EXPECT_EQ(p.zone[3], c.zone_bottom) << c.sy;
  }
  // On a second screen below the first (800..1600), the list opens below there.
  DropPlacement second = PlaceDropList({40, 1000, 120, 20, panel_h, 800, 1600, false});
  // The fit is measured against the given screen's bottom: 1020 + 68 = 1088 is within 1600, while
  // against 800 it would not fit.
  EXPECT_FALSE(second.above);
  EXPECT_EQ(second.list_top, 1020);
}

// The right edge is outside the zone but the bottom edge is inside: x = 160 fails while y = 188
// passes. Left and top are both inside.
TEST(ComboDropPlace, ZoneEdges) {
  const int32_t zone[4] = {40, 100, 160, 188};
  struct Case {
    double x, y;
    bool in;
  } cases[] = {{40, 100, true},  {159.5, 188, true}, {160, 150, false}, {39.9, 150, false},
               {80, 99.9, false}, {80, 188.1, false}, {-100000, -100000, false}};
  for (const Case &c : cases) EXPECT_EQ(InDropZone(zone, c.x, c.y), c.in) << c.x << "," << c.y;
}

}  // namespace
