// The edit field over the headless text field: markup bits, the change event, the focus
// mirrored both ways without echo, the text copy-out and the colour reading.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Edit.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/EventLog.h"
#include "quindle_harness/Stage.h"
#include "text_field.h"

using namespace PubQuindle;
using namespace quindle_harness;
namespace tf = lumetta::platform;

namespace {

// In the overlay panel, with Head alignment both ways, the margin is the element's position, which
// the rectangle test relies on. The mixed spellings "True", "true" and "TRUE", and the "yes" on
// Ed_Number, are deliberate input for the style bit test.
const char *const kEditMarkup = R"(<Panel id="root" LayoutMethod="Overlay">
  <Edit id="Ed_Name" Width="120" Height="24" Margin="10,20,0,0" HorizontalAlignment="Head" VerticalAlignment="Head"
        Foreground="#0000FF"/>
  <Edit id="Ed_Secret" Password="True" ReadOnly="true" Number="false" Width="80" Height="24" Margin="10,60,0,0"
        HorizontalAlignment="Head" VerticalAlignment="Head" TextAlignment="Right"/>
  <Edit id="Ed_Number" Number="TRUE" MultiLine="yes" WantReturn="True" Width="80" Height="24"
        HorizontalAlignment="Head" VerticalAlignment="Head" Margin="10,100,0,0"/>
  <Edit id="Ed_Notes" MultiLine="True" FontFamily="DejaVu Sans" FontSize="15" FontWeight="Bold" FontStyle="Italic"
        Width="80" Height="40" HorizontalAlignment="Head" VerticalAlignment="Head" Margin="150,0,0,0"/>
  <TextBlock id="Tb_Blue" Text="x" Foreground="#0000FF"/>
  <Panel id="Pan_Other" Focusable="true" Width="10" Height="10"/>
  <Edit id="Ed_Hidden" Visible="false" Enable="false" Width="80" Height="24"/>
</Panel>)";

// Every field made goes here, newest last.
std::vector<tf::FakeTextField *> &EditTestFields() {
  // The pointers are borrowed; each field belongs to whoever called the maker. The vector outlives
  // the single tests, so SetUp empties it before new fields are made.
  static std::vector<tf::FakeTextField *> fields;
  return fields;
}

class EditTest : public ::testing::Test {
 protected:
  // The maker goes in before the markup is loaded, so that the edits are given fake fields, and
  // Settle runs before a test looks at them. Just three of the edits are watched; Ed_Notes and
  // Ed_Hidden never add to the log.
  void SetUp() override {
    EditTestFields().clear();
    SetEditFieldMaker([](Edit *, const tf::TextFieldOptions &o, tf::TextFieldListener *l) {
      auto f = std::make_unique<tf::FakeTextField>(o, l);
      EditTestFields().push_back(f.get());
      return std::unique_ptr<tf::TextField>(std::move(f));
    });
    stage = std::make_unique<Stage>(300, 200);
    ASSERT_TRUE(stage->LoadMarkup(kEditMarkup));
    stage->Settle();
    name = dynamic_cast<Edit *>(stage->Find("Ed_Name"));
    secret = dynamic_cast<Edit *>(stage->Find("Ed_Secret"));
    number = dynamic_cast<Edit *>(stage->Find("Ed_Number"));
    ASSERT_TRUE(name && secret && number);
    log = new EventLog();
    for (Edit *e : {name, secret, number}) log->Watch(e, {kEventEditTextChanged, 0x2000F, 0x20010});
  }
  // The handlers are taken off while the stage still keeps the edits alive; after stage.reset()
  // these pointers must not be used. The maker is cleared last, so it cannot leak into tests
  // outside this fixture.
  void TearDown() override {
    for (Edit *e : {name, secret, number})
      if (e)
        for (uint32_t c : {uint32_t{kEventEditTextChanged}, 0x2000Fu, 0x20010u})
          e->RemoveEventHandler(c, log, QuiHandler(&EventLog::On));
    stage.reset();
    if (log) log->Release();
    SetEditFieldMaker(nullptr);
  }
  // Asks the edit for its current field on each call instead of keeping a pointer. The result is
  // null when the edit has no field or the field is not a fake one, so tests check it before
  // relying on it.
  static tf::FakeTextField *FieldOf(Edit *e) { return dynamic_cast<tf::FakeTextField *>(e->GetSystemEdit()); }

  std::unique_ptr<Stage> stage;
  Edit *name = nullptr, *secret = nullptr, *number = nullptr;
  EventLog *log = nullptr;
};

// The style is compared as a whole, so a stray bit fails as well as a missing one. Number="false"
// on Ed_Secret must add nothing, and True is accepted in any case.
TEST_F(EditTest, MarkupSetsTheStyleBitsAndTheFieldKind) {
  EXPECT_EQ(name->GetEditStyle(), 0u);
  EXPECT_EQ(secret->GetEditStyle(), kEditPassword | kEditReadOnly | kEditRight);
  // "yes" is not "True": the bit stays clear.
  EXPECT_EQ(number->GetEditStyle(), kEditNumber | kEditWantReturn);
  ASSERT_NE(FieldOf(secret), nullptr);
  EXPECT_TRUE(FieldOf(secret)->options().password);
  EXPECT_TRUE(FieldOf(secret)->options().read_only);
  EXPECT_EQ(FieldOf(secret)->align(), tf::TextAlign::kRight);
  EXPECT_TRUE(FieldOf(number)->options().number);
  // The rejected "yes" must reach the field as single line too, not just leave the style bit
  // clear.
  EXPECT_FALSE(FieldOf(number)->options().multi_line);
  EXPECT_EQ(name->_GetClassId(), 0x16u);
  // Event names are matched without regard to case. The code carries the class id in its upper
  // half: 0x16 shifted left by 16 bits is 0x160000.
  EXPECT_EQ(name->ParseEventCode("edittextchanged"), 0x160000u);
}

// Ed_Name sets none of these and so shows the defaults; Ed_Notes sets them all. Checking both
// keeps a field that is always bold or always multi-line from passing.
TEST_F(EditTest, FieldKindAndFontFollowTheSettings) {
  EXPECT_FALSE(FieldOf(name)->options().password);
  EXPECT_FALSE(FieldOf(name)->options().multi_line);
  EXPECT_FALSE(FieldOf(name)->bold());
  EXPECT_FALSE(FieldOf(name)->italic());
  auto *notes = dynamic_cast<Edit *>(stage->Find("Ed_Notes"));
  ASSERT_NE(notes, nullptr);
  tf::FakeTextField *f = FieldOf(notes);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->options().multi_line);
  EXPECT_EQ(f->family(), "DejaVu Sans");
  EXPECT_EQ(f->size(), 15);
  EXPECT_TRUE(f->bold());
  EXPECT_TRUE(f->italic());
}

TEST_F(EditTest, TheFieldCoversTheElementsRectangle) {
  tf::FakeTextField *f = FieldOf(name);
  ASSERT_NE(f, nullptr);
  // The frame is x, y, width and height, not two corners: margin 10,20 and size 120 by 24 give
  // exactly these four numbers.
  EXPECT_EQ(std::vector<int>(f->frame(), f->frame() + 4), (std::vector<int>{10, 20, 120, 24}));
}

// The cases run on one edit, so their order matters. Right straight after centre shows that the
// old bit is cleared before the new one is set, and justify straight after right shows that the
// bits go back to none. Justify has no bit of its own and is shown as left.
TEST_F(EditTest, AlignmentBitsFollowTextAlignment) {
  struct Case {
    uint32_t alignment, bits;
    tf::TextAlign shown;
  } cases[] = {
      {kTextCenter, kEditCenter, tf::TextAlign::kCenter}, {kTextRight, kEditRight, tf::TextAlign::kRight},
      {kTextJustify, 0, tf::TextAlign::kLeft},            {kTextLeft, 0, tf::TextAlign::kLeft},
      {kTextRight, kEditRight, tf::TextAlign::kRight},
  };
  for (const Case &c : cases) {
    name->UpdateValue(kPropTextAlignment, VT_Dword, &c.alignment);
    stage->Settle();
    // Masking with both bits catches a leftover: if the centre bit survived the change to right,
    // the result would be the two together.
    EXPECT_EQ(name->GetEditStyle() & (kEditCenter | kEditRight), c.bits) << c.alignment;
    EXPECT_EQ(FieldOf(name)->align(), c.shown) << c.alignment;
  }
}

// SetText raises the event even when the text stays the same, so two equal calls log two lines.
// Typing adds to the text already there: 7 bytes of "Gesicht" and two typed characters give 9.
TEST_F(EditTest, SetTextAlwaysRaisesAndTypingRaisesOncePerChange) {
  name->SetText("Gesicht");
  name->SetText("Gesicht");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"160000 Ed_Name", "160000 Ed_Name"}));
  log->lines.clear();
  FieldOf(name)->Type("s");
  FieldOf(name)->Type("!");
  EXPECT_EQ(log->lines.size(), 2u);
  char buf[32];
  EXPECT_EQ(name->GetText(buf, sizeof buf), 9u);
  EXPECT_STREQ(buf, "Gesichts!");
  // Read-only text cannot be typed into.
  log->lines.clear();
  // Ed_Secret is watched as well, so an empty log means that no change event came, not that nobody
  // was listening.
  FieldOf(secret)->Type("x");
  EXPECT_TRUE(log->lines.empty());
}

// The field's counters run on through the whole test and count the requests the framework makes of
// the field. A click or Tab starts in the field itself, so it must change the framework's focus
// without raising either counter; an echo would show as one call too many.
TEST_F(EditTest, FocusRoundTripNeverEchoes) {
  Application *app = GetAppSingleton();
  tf::FakeTextField *f = FieldOf(name);
  // A click in the field gives the framework focus to the edit, and nothing goes back.
  f->Click();
  EXPECT_EQ(app->GetFocus(), name);
  EXPECT_EQ(f->focus_calls(), 0);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"20010 Ed_Name"}));
  // Focus moved elsewhere by the framework resigns the field, once, without ending editing back.
  app->SetFocus(stage->Find("Pan_Other"));
  EXPECT_EQ(f->unfocus_calls(), 1);
  EXPECT_FALSE(f->focused());
  EXPECT_EQ(app->GetFocus(), stage->Find("Pan_Other"));
  // The framework gives the focus back: the field is focused, once.
  app->SetFocus(name);
  EXPECT_EQ(f->focus_calls(), 1);
  EXPECT_TRUE(f->focused());
  EXPECT_EQ(app->GetFocus(), name);
  // Tab in the field ends editing: the framework focus goes, and the field is not asked again.
  f->Tab();
  EXPECT_EQ(app->GetFocus(), nullptr);
  // Still 1 from the earlier move to Pan_Other: the field gave up the focus on its own, so it is
  // not told to do so again.
  EXPECT_EQ(f->unfocus_calls(), 1);
  EXPECT_EQ(f->focus_calls(), 1);
}

// The password setting changes how the field is made, not what the program reads: GetText answers
// the plain text and its real length.
TEST_F(EditTest, PasswordTextReadsBack) {
  secret->SetText("geheim");
  char buf[16];
  EXPECT_EQ(secret->GetText(buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "geheim");
  EXPECT_TRUE(FieldOf(secret)->options().password);
}

TEST_F(EditTest, BlueReadsBlueAsInATextBlock) {
  // The text block is the reference. Comparing the edit's colour with its layout's colour as well
  // as with a fixed value makes sure both controls read the same word alike.
  auto *block = dynamic_cast<TextBlock *>(stage->Find("Tb_Blue"));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->GetTextLayout(), nullptr);
  // Six digits carry no alpha in the colour words: transparent blue in both.
  EXPECT_EQ(FieldOf(name)->text_color(), 0x000000FFu);
  EXPECT_EQ(FieldOf(name)->text_color(), block->GetTextLayout()->GetColor());
  EXPECT_EQ(tf::CssColor(FieldOf(name)->text_color()), "rgba(0,0,255,0.0000)");
  // Opaque blue in the 0xAARRGGBB reading shows blue, not red.
  uint32_t blue = 0xFF0000FFu, half_red = 0x80FF0000u;
  name->UpdateValue(kPropForeground, VT_Dword, &blue);
  block->UpdateValue(kPropForeground, VT_Dword, &blue);
  name->UpdateValue(kPropBkColor, VT_Dword, &half_red);
  stage->Settle();
  EXPECT_EQ(FieldOf(name)->text_color(), block->GetTextLayout()->GetColor());
  EXPECT_EQ(tf::CssColor(FieldOf(name)->text_color()), "rgba(0,0,255,1.0000)");
  EXPECT_EQ(tf::CssColor(FieldOf(name)->back_color()), "rgba(255,0,0,0.5020)");
}

TEST_F(EditTest, GetTextCutsAtACharacterAndAnswersTheFullLength) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows; unsplit, \x9F and the e would be read as one number too large for a byte.
  const char *text = "Gr\xC3\xBC\xC3\x9F" "e";  // "Grüße": 7 bytes
  name->SetText(text);
  EXPECT_EQ(name->GetText(nullptr, 0), 7u);
  EXPECT_EQ(name->GetText(nullptr, 8), 7u);
  // The size includes the closing zero. With 6 there is room for 5 bytes, but the fifth is the
  // first half of "ß", so the copy ends after "Grü" with 4. The answer stays 7 in all cases, which
  // lets a caller see that the text was cut.
  struct Case {
    uint32_t size;
    const char *held;
  } cases[] = {{1, ""}, {3, "Gr"}, {4, "Gr"}, {5, "Gr\xC3\xBC"}, {6, "Gr\xC3\xBC"}, {7, "Gr\xC3\xBC\xC3\x9F"}, {8, text}};
  for (const Case &c : cases) {
    char buf[16];
    // The fill makes an overrun visible: the byte just past the given size must still be 'Z' after
    // the call. The buffer is larger than the largest size tried, so that byte can always be read.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(name->GetText(buf, c.size), 7u) << c.size;
    EXPECT_STREQ(buf, c.held) << c.size;
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the buffer at " << c.size;
  }
}

TEST_F(EditTest, VisibilityAndEnabledReachTheField) {
  // UpdateValue takes the address of the value, and VT_Bool values are passed here as a signed
  // char. The field is checked only after Settle.
  signed char off = 0;
  name->UpdateValue(kPropVisible, VT_Bool, &off);
  stage->Settle();
  EXPECT_FALSE(FieldOf(name)->visible());
  name->UpdateValue(kPropEnable, VT_Bool, &off);
  stage->Settle();
  EXPECT_FALSE(FieldOf(name)->enabled());
}

// A combo box sets the text of its hidden edit: the field made for it stays hidden and off.
TEST_F(EditTest, AFieldMadeForAHiddenEditStartsHiddenAndOff) {
  auto *hidden = dynamic_cast<Edit *>(stage->Find("Ed_Hidden"));
  ASSERT_NE(hidden, nullptr);
  hidden->SetText("Do nothing");
  stage->Settle();
  ASSERT_NE(FieldOf(hidden), nullptr);
  EXPECT_FALSE(FieldOf(hidden)->visible());
  EXPECT_FALSE(FieldOf(hidden)->enabled());
  signed char on = 1;
  // Showing the edit later must also show the field that was made while it was hidden; otherwise
  // the edit would appear without its text.
  hidden->UpdateValue(kPropVisible, VT_Bool, &on);
  stage->Settle();
  EXPECT_TRUE(FieldOf(hidden)->visible());
}

// Characters end at 1, 3, 6 and 10, and the answer is the last of these, or 0, that is not over
// the limit. Limits 4 and 5 both fall inside "€" and go back to 3, and a limit beyond the text
// gives its full length of 10.
TEST(EditCut, CharacterBoundaries) {
  const char *t = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";  // a ü € 😀: 1 + 2 + 3 + 4 bytes
  size_t n = std::strlen(t);
  struct Case {
    size_t limit, cut;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const Case &c : cases) EXPECT_EQ(CutAtCharBoundary(t, n, c.limit), c.cut) << c.limit;
  EXPECT_EQ(CutAtCharBoundary(nullptr, 0, 3), 0u);
}

// This edit is on no stage, so it has no field to hold its text, and "abc" does not read back.
// GetText must still write the closing zero, which the buffer filled with x makes visible.
TEST(EditHeadless, NoFieldWithoutAWindow) {
  Edit *e = new Edit();
  char buf[4] = {'x', 'x', 'x', 0};
  e->SetText("abc");
  EXPECT_EQ(e->GetSystemEdit(), nullptr);
  EXPECT_EQ(e->GetText(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  e->Destroy();
}

}  // namespace
