// The animation helper on the skin's storyboards: a key with no value answers 1 and holds
// nothing, a second play replaces the callbacks, nothing is called after the helper is gone.
#include "ui_animation_help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

namespace {

// Keeps the callbacks in the order they came, each with its context number, for example "start 3"
// or "stop 3".
struct UahLog {
  std::vector<std::string> calls;
};
void UahStarted(void *target, int32_t context) {
  static_cast<UahLog *>(target)->calls.push_back("start " + std::to_string(context));
}
void UahStopped(void *target, int32_t context) {
  static_cast<UahLog *>(target)->calls.push_back("stop " + std::to_string(context));
}

// Gives each test a 96 by 96 panel named Grid_Size and the skin's real animation resources, so the
// expected widths depend on that XML file. Time moves only through the fake clock.
class UahTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stage_.LoadMarkup(R"(<Panel id="Root"><Panel id="Grid_Size" Width="96" Height="96"/></Panel>)"));
    std::string path = std::string(LUMETTA_SOURCE_DIR) + "/resources/UI/Skin/Default/Animation-Res.xml";
    ASSERT_TRUE(stage_.app->LoadAbsResource(path.c_str(), &resources_));
    ASSERT_NE(resources_, nullptr);
    stage_.Settle();
  }
  void TearDown() override {
    // The check matters when SetUp stopped early: a failed ASSERT there still leads to TearDown,
    // with resources_ possibly null.
    if (resources_) resources_->Release();
  }
  PubQuindle::Element *Target() { return stage_.Find("Grid_Size"); }
  // Advances the fake clock first and settles the stage afterwards, so that widths and callbacks
  // are read once the stage has caught up with the new time.
  void RunFor(double seconds) {
    clock_.RunFor(seconds);
    stage_.Settle();
  }

  quindle_harness::FakeClock clock_{10.0};
  quindle_harness::Stage stage_{200, 200};
  PubQuindle::Resources *resources_ = nullptr;
  UahLog log_;
};

// Separates the two kinds of miss. An unknown key still answers true but leaves no storyboard,
// while an unknown element, a null name or null resources answer false.
TEST_F(UahTest, AKeyWithNoValueAnswersOneAndHoldsNothing) {
  CUIAnimationHelp help(stage_.Root(), resources_, UahStarted, UahStopped, &log_, 3);
  EXPECT_TRUE(help.PlayStoryboard("Grid_Size", "Ani_Nothing", true));
  EXPECT_EQ(help.GetStoryboard(), nullptr);
  EXPECT_FALSE(help.PlayStoryboard("Missing", "Ani_PhotoL", true));
  EXPECT_FALSE(help.PlayStoryboard(nullptr, "Ani_PhotoL", true));
  CUIAnimationHelp no_resources(stage_.Root(), nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(no_resources.PlayStoryboard("Grid_Size", "Ani_PhotoL", true));
}

// Plays two storyboards on the same element through one helper and checks that the handlers move
// from the first to the second.
TEST_F(UahTest, ASecondPlayReplacesTheCallbacks) {
  CUIAnimationHelp help(stage_.Root(), resources_, UahStarted, UahStopped, &log_, 5);
  ASSERT_TRUE(help.PlayStoryboard("Grid_Size", "Ani_PhotoL", true));
  PubQuindle::Storyboard *large = help.GetStoryboard();
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->GetHandlerCount(kStoryboardStarted), 1u);
  ASSERT_TRUE(help.PlayStoryboard("Grid_Size", "Ani_PhotoS", true));
  PubQuindle::Storyboard *small = help.GetStoryboard();
  ASSERT_NE(small, large);
  // The second play took both handlers off the first storyboard, so its events can no longer reach
  // the log.
  EXPECT_EQ(large->GetHandlerCount(kStoryboardStarted), 0u);
  EXPECT_EQ(large->GetHandlerCount(kStoryboardStopped), 0u);
  EXPECT_EQ(small->GetHandlerCount(kStoryboardStarted), 1u);
  EXPECT_EQ(small->GetHandlerCount(kStoryboardStopped), 1u);
  RunFor(0.5);
  EXPECT_DOUBLE_EQ(Target()->GetWidth(), 96);  // "Ani_PhotoS" ends at the template size
  // Context 5 is the last character of each entry, as in "start 5", which shows that the number
  // given to the constructor is the one passed on.
  for (const std::string &c : log_.calls) EXPECT_EQ(c.back(), '5');
}

// With null callbacks the storyboard is still held and played, as the width going from 96 to 108
// shows; only the handler registration is left out.
TEST_F(UahTest, WithoutCallbacksNoHandlerIsRegistered) {
  CUIAnimationHelp help(stage_.Root(), resources_, nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(help.PlayStoryboard("Grid_Size", "Ani_PhotoL", true));
  ASSERT_NE(help.GetStoryboard(), nullptr);
  EXPECT_EQ(help.GetStoryboard()->GetHandlerCount(kStoryboardStarted), 0u);
  EXPECT_EQ(help.GetStoryboard()->GetHandlerCount(kStoryboardStopped), 0u);
  RunFor(0.5);
  EXPECT_DOUBLE_EQ(Target()->GetWidth(), 108);
}

TEST_F(UahTest, NoCallbackAfterTheHelperIsGone) {
  auto *help = new CUIAnimationHelp(stage_.Root(), resources_, UahStarted, UahStopped, &log_, 1);
  ASSERT_TRUE(help->PlayStoryboard("Grid_Size", "Ani_PhotoL", true));
  PubQuindle::Storyboard *running = help->GetStoryboard();
  // The test's own reference keeps the storyboard alive after the helper has released its one, so
  // its handler count can still be read.
  running->AddRef();
  delete help;
  EXPECT_EQ(running->GetHandlerCount(kStoryboardStopped), 0u);
  // Counted after the delete, because a start may already have been logged while the helper lived;
  // only later entries would be wrong.
  size_t before = log_.calls.size();
  RunFor(0.5);
  EXPECT_EQ(log_.calls.size(), before);
  running->Release();
}

}  // namespace
