// Buttons and check boxes under synthetic input: press, drag and release; the pressed state;
// touches routed on to a parent; the caption's text block with and without a presenter; the
// check box's event order; and the markup attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quindle/Button.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Harness.h"
#include "quindle_harness/XServer.h"
#include "text_test_util.h"

using namespace PubQuindle;
using namespace quindle_harness;

namespace {

// A 300 x 200 stage: a holder panel with one button at (20, 20), 80 x 30, and a check box at
// (20, 80), 80 x 30.
const char *const kMarkup = R"(<Panel id="root">
  <Panel.Resources>
    <ControlTemplate Key="Tpl_NoPresenter"><Panel id="Pan_Face"><Panel id="Pan_Inner"/></Panel></ControlTemplate>
    <ControlTemplate Key="Tpl_WithPresenter">
      <Panel id="Pan_Face" Foreground="#FF00AA00"><ContentPresenter id="Cp_Caption"/></Panel>
    </ControlTemplate>
  </Panel.Resources>
  <Panel id="Pan_Holder" LayoutMethod="Overlay">
    <Button id="Btn_A" Width="80" Height="30" Margin="20,20,0,0" HorizontalAlignment="Head" VerticalAlignment="Head"
            Content="Open" FontSize="13"/>
    <CheckBox id="Chk_A" Width="80" Height="30" Margin="20,80,0,0" HorizontalAlignment="Head" VerticalAlignment="Head"
              Content="Faces"/>
    <Button id="Btn_Auto" Content="Sized by its caption" HorizontalAlignment="Head" VerticalAlignment="Head"
            Margin="0,150,0,0"/>
    <CheckBox id="Chk_Empty" IsChecked="" Width="10" Height="10" HorizontalAlignment="Head" VerticalAlignment="Head"
              Margin="200,0,0,0"/>
    <CheckBox id="Chk_On" IsChecked="true" Width="10" Height="10" HorizontalAlignment="Head" VerticalAlignment="Head"
              Margin="220,0,0,0"/>
  </Panel>
</Panel>)";

// Each test gets a fresh stage with the markup loaded and settled, an input source on the stage's
// window and an empty event log. The button, box and holder members are plain pointers into the
// stage's tree and must not be used once it is gone.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stage needs the shared X server, so without one the test fails here before any window is
    // made.
    ASSERT_TRUE(SharedXServer().ok());
    stage = std::make_unique<Stage>(300, 200);
    ASSERT_TRUE(stage->LoadMarkup(kMarkup));
    stage->Settle();
    button = dynamic_cast<Button *>(stage->Find("Btn_A"));
    box = dynamic_cast<CheckBox *>(stage->Find("Chk_A"));
    holder = stage->Find("Pan_Holder");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(box, nullptr);
    log = new EventLog();
    input = std::make_unique<Input>(stage->window);
  }
  void TearDown() override {
    // The input was built on the stage's window, so it goes first; the log is released after the
    // stage whose elements it watched.
    input.reset();
    stage.reset();
    log->Release();
  }
  // A point inside `e`, (dx, dy) from its top-left corner, and one outside every control.
  static DPOINT At(Element *e, double dx, double dy) { return DPOINT{e->GetActualX() + dx, e->GetActualY() + dy}; }
  // The line the log writes for a click, with the event code in hex: a release at (40, 20) inside
  // Btn_A, which starts at (20, 20), gives 30000 Btn_A @60,40. The %g format prints whole numbers
  // without decimals.
  static std::string Clicked(const char *id, DPOINT p) {
    char line[64];
    std::snprintf(line, sizeof line, "30000 %s @%g,%g", id, p.x, p.y);
    return line;
  }
  const DPOINT kOutside{298, 198};
  int Count(const std::string &prefix) const {
    int n = 0;
    // Searching back from position 0 matches at the start of the line alone, so the prefix 2000
    // counts the codes 20000, 20001 and 20002 together.
    for (const std::string &l : log->lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::unique_ptr<Stage> stage;
  std::unique_ptr<Input> input;
  Button *button = nullptr;
  CheckBox *box = nullptr;
  Element *holder = nullptr;
  EventLog *log = nullptr;
};

// A drag out and back keeps the press alive. The single click carries the point of the release,
// not of the press.
TEST_F(ButtonTest, PressDragOutAndBackReleaseClicksOnce) {
  log->Watch(button, {kEventClicked});
  input->Down(At(button, 30, 15));
  stage->Settle();
  EXPECT_TRUE(button->IsPressed());
  signed char pressed = 0;
  // The same state is read a second time, as a property value.
  EXPECT_TRUE(button->GetValue(kPropIsPressed, VT_Bool, &pressed));
  EXPECT_EQ(pressed, 1);
  input->Move(kOutside);
  input->Move({kOutside.x - 10, kOutside.y - 10});
  EXPECT_TRUE(button->IsPressed());
  input->Move(At(button, 40, 20));
  input->Up(At(button, 40, 20));
  stage->Settle();
  EXPECT_FALSE(button->IsPressed());
  ASSERT_EQ(log->lines, std::vector<std::string>{Clicked("Btn_A", At(button, 40, 20))});
}

// The pressed state ends with the release even off the button, but such a release makes no click.
TEST_F(ButtonTest, ReleaseOutsideRaisesNothing) {
  log->Watch(button, {kEventClicked});
  input->Down(At(button, 30, 15));
  stage->Settle();
  EXPECT_TRUE(button->IsPressed());
  input->Move(kOutside);
  input->Up(kOutside);
  stage->Settle();
  EXPECT_FALSE(button->IsPressed());
  EXPECT_TRUE(log->lines.empty());
}

// The holder sees the button's down, move and up only after SetRouteUpTouchEvent(1), and routing
// them on doesn't cost the button its click.
TEST_F(ButtonTest, RouteUpTouchLetsTheParentSeeTheTouches) {
  log->Watch(holder, {0x20000, 0x20002, 0x20001});
  log->Watch(button, {kEventClicked});
  input->Down(At(button, 30, 15));
  input->Move(At(button, 35, 16));
  input->Up(At(button, 35, 16));
  EXPECT_EQ(Count("2000"), 0);  // the button keeps them
  EXPECT_EQ(Count("30000"), 1);
  // Without this the first round's click would make the last count 2.
  log->lines.clear();
  button->SetRouteUpTouchEvent(1);
  EXPECT_TRUE(button->GetRouteUpTouchEvent());
  input->Down(At(button, 30, 15));
  input->Move(At(button, 35, 16));
  input->Up(At(button, 35, 16));
  EXPECT_EQ(Count("20000 Pan_Holder"), 1);  // routed on from the button
  EXPECT_EQ(Count("20002 Pan_Holder"), 1);
  EXPECT_EQ(Count("20001 Pan_Holder"), 1);
  EXPECT_EQ(Count("30000 Btn_A"), 1);  // and it still clicks
}

// The caption is a TextBlock of its own that shows the button's text, font size and colour.
TEST_F(ButtonTest, CaptionTextBlockFollowsTheButton) {
  TextBlock *caption = button->GetContentText();
  ASSERT_NE(caption, nullptr);
  char text[16];
  caption->GetText(text, sizeof text);
  EXPECT_STREQ(text, "Open");
  EXPECT_EQ(caption->GetFontSize(), 13);
  EXPECT_GT(caption->GetDrewMeasuredSize().width, 0);
  button->SetText("Close");
  button->SetFGColor(0xFFFF0000u);
  // The caption is read after Settle, once the new text and colour have reached it.
  stage->Settle();
  caption->GetText(text, sizeof text);
  EXPECT_STREQ(text, "Close");
  EXPECT_EQ(caption->GetFGColor(), 0xFFFF0000u);
  // A point over the caption hits the button.
  Element *hit = nullptr;
  ASSERT_TRUE(stage->Root()->HitTest(At(button, 40, 15), &hit));
  EXPECT_EQ(hit, button);
  // HitTest hands back a reference. EXPECT_EQ goes on after a failure, so the pointer is tested
  // before the release.
  if (hit) hit->Release();
  // GetText: size 1 gives an empty string, a null buffer the full length.
  EXPECT_EQ(button->GetText(text, 1), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(button->GetText(nullptr, 0), 5u);
  // The size counts the terminator: 3 leaves room for 2 of the 5 characters of Close.
  EXPECT_EQ(button->GetText(text, 3), 2u);
  EXPECT_STREQ(text, "Cl");
}

// Covers CopyTextOut on values that aren't text, and the data template calls on keys that lead
// nowhere.
TEST_F(ButtonTest, NoStringAndNoTemplateGiveNothing) {
  char text[16];
  // A property that holds no string copies out nothing and leaves an empty string.
  struct Case {
    uint32_t id;
    uint32_t size;
  };
  for (const Case &c : {Case{kPropWidth, sizeof text}, Case{kPropFontSize, 2}, Case{0x7FFFFFF0u, 5}}) {
    // The fill of x tells a buffer that was emptied from one that was never written.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(CopyTextOut(button, c.id, text, c.size), 0u) << c.id;
    EXPECT_STREQ(text, "") << c.id;
  }
  // Filled again because the loop left a terminator in the first byte, which is the byte tested
  // below.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(CopyTextOut(button, kPropWidth, text, 0), 0u);  // size 0: the buffer is not touched
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(CopyTextOut(button, kPropWidth, nullptr, 4), 0u);
  // No key, an empty key or a key naming no data template: no tree.
  for (const char *key : {static_cast<const char *>(nullptr), "", "NoSuchTemplate"}) {
    EXPECT_EQ(button->RetainDataTemplateTree(key), nullptr) << (key ? key : "null");
    EXPECT_EQ(button->InstantDataTemplate(key), nullptr) << (key ? key : "null");
  }
}

TEST_F(ButtonTest, AButtonWithoutASizeTakesItsCaptionsSize) {
  auto *b = dynamic_cast<Button *>(stage->Find("Btn_Auto"));
  ASSERT_NE(b, nullptr);
  DSize caption = b->GetContentText()->GetDrewMeasuredSize();
  // Without this bound, a caption and a button both of width zero would pass the width comparison.
  EXPECT_GT(caption.width, 50);
  EXPECT_EQ(b->GetActualWidth(), caption.width);
  EXPECT_EQ(b->GetActualHeight(), caption.height);
}

TEST_F(ButtonTest, TemplatesWithAndWithoutPresenter) {
  TextBlock *first = button->GetContentText();
  // The test's own reference keeps the old caption readable after the template swap, so its life
  // state can be checked before the release.
  first->AddRef();
  button->SetTemplate("Tpl_NoPresenter");
  stage->Settle();
  EXPECT_EQ(button->GetContentText(), nullptr);  // no presenter: no caption
  // FindContentPresenter returns a reference, which is released below once a presenter is found;
  // the result of GetContentText is not released.
  Element *presenter = button->FindContentPresenter();
  EXPECT_EQ(presenter, nullptr);
  char text[16];
  button->GetText(text, sizeof text);
  EXPECT_STREQ(text, "Open");  // the content is still stored
  EXPECT_NE(first->GetLifeState(), kLifeAlive);  // the default presenter's caption went with it
  first->Release();
  button->SetTemplate("Tpl_WithPresenter");
  stage->Settle();
  TextBlock *caption = button->GetContentText();
  ASSERT_NE(caption, nullptr);
  presenter = button->FindContentPresenter();
  ASSERT_NE(presenter, nullptr);
  EXPECT_EQ(caption->GetParentElement(), presenter);
  presenter->Release();
  caption->GetText(text, sizeof text);
  EXPECT_STREQ(text, "Open");
  // The template root's own Foreground wins over the button's through its default binding;
  // the caption is bound to the button itself.
  button->SetFGColor(0xFF0000FFu);
  stage->Settle();
  EXPECT_EQ(stage->Find("Pan_Face")->GetFGColor(), 0xFF00AA00u);
  EXPECT_EQ(caption->GetFGColor(), 0xFF0000FFu);
}

// A user's click toggles the box, and the log shows the checked or unchecked event ahead of the
// click event both times.
TEST_F(ButtonTest, CheckBoxClickRaisesCheckedOrUncheckedBeforeClicked) {
  log->Watch(box, {kEventChecked, kEventUnchecked, kEventClicked});
  EXPECT_FALSE(box->IsChecked());
  DPOINT p = At(box, 30, 15);
  input->Click(p);
  EXPECT_TRUE(box->IsChecked());
  input->Click(p);
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"210000 Chk_A", Clicked("Chk_A", p), "210001 Chk_A",
                                                    Clicked("Chk_A", p)}));
  log->lines.clear();
  // Setting the state from code raises none of the watched events, whether or not the value
  // changes.
  box->SetChecked(1);
  box->SetChecked(1);
  box->SetChecked(0);
  stage->Settle();
  EXPECT_TRUE(log->lines.empty());
  EXPECT_FALSE(dynamic_cast<CheckBox *>(stage->Find("Chk_Empty"))->IsChecked());
  EXPECT_TRUE(dynamic_cast<CheckBox *>(stage->Find("Chk_On"))->IsChecked());
  // A copy takes the effective state as its own.
  auto *copy = static_cast<CheckBox *>(stage->Find("Chk_On")->Copy());
  EXPECT_TRUE(copy->IsChecked());
  // The copy was never put in the stage's tree, so the test ends it itself.
  copy->Destroy();
}

// Checks name lookup on bare controls without a stage. Property names match in their exact case,
// while event names match regardless of case, as clicked and CHECKED show.
TEST(ButtonMarkup, NamesAndValues) {
  // With no stage, the test registers the default properties itself before it makes the controls.
  InsertAllDefProp();
  Button &b = *new Button();
  EXPECT_EQ(b.Property2Index("Content"), kPropContent);
  EXPECT_EQ(b.Property2Index("content"), 0u);  // exact case
  EXPECT_EQ(b.Property2Index("RouteUpTouch"), kPropRouteUpTouch);
  EXPECT_EQ(b.Property2Index("Width"), static_cast<uint32_t>(kPropWidth));
  EXPECT_EQ(b.ParseEventCode("clicked"), kEventClicked);
  EXPECT_EQ(b.ParseEventCode("TouchDown"), 0x20000u);
  CheckBox &c = *new CheckBox();
  EXPECT_EQ(c.Property2Index("IsChecked"), kPropIsChecked);
  EXPECT_EQ(c.Property2Index("Content"), kPropContent);
  EXPECT_EQ(c.ParseEventCode("CHECKED"), kEventChecked);
  EXPECT_EQ(c.ParseEventCode("unchecked"), kEventUnchecked);
  EXPECT_EQ(c.ParseEventCode("Clicked"), kEventClicked);
  QuiValue *v = nullptr;
  ASSERT_TRUE(c.ParseValue("IsChecked", "true", &v));
  signed char on = 0;
  EXPECT_TRUE(v->GetValue(VT_Bool, &on));
  EXPECT_EQ(on, 1);
  // ParseValue hands the value over with a reference.
  v->Release();
  EXPECT_EQ(b.GetClipBoundType(), 2u);
  EXPECT_FALSE(b.IsHitTestVisibleForSub());
  b.Destroy();
  c.Destroy();
}

}  // namespace
