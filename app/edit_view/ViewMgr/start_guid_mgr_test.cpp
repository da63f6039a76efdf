// The first-run guide over a host with "App_UserGuider.xml": the ranges of steps, clicks and
// keys, the tool step and its setting, the focus given back, a failed Init that stays harmless;
// and the warning dialog's keys and place.
#include <gtest/gtest.h>

#include <map>

#include "StartGuidMgr.h"
#include "ViewerElements.h"
#include "quindle/EventArgs.h"
#include "quindle/Panel.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"


namespace {

using PubQuindle::Element;
using PubQuindle::Grid;
using PubQuindle::KeyEventArgs;
using PubQuindle::TouchEventArgs;

class GuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 600);
    host = new Grid();
    host->SetID("Main_Root");
    stage->SetRoot(host);
    host->Release();
    GuideHooks hooks;
    hooks.tool_bar_visible = [this] { return tool_bar; };
    hooks.focus_viewer = [this] { ++focus_back; };
    hooks.get_setting = [this](const char *key, int32_t fallback) {
      auto it = settings.find(key);
      return it == settings.end() ? fallback : it->second;
    };
    hooks.set_setting = [this](const char *key, int32_t value) { settings[key] = value; };
    guide = new CStartGuidMgr(stage->app, host, std::string(VIEW_MGR_RESOURCES) + "/UI", hooks);
  }
  void TearDown() override {
    if (guide) guide->Uninit();
    guide = nullptr;
    stage.reset();
  }
  // The step whose panel is on screen; -1 for none; -2 for more than one.
  int ShownPanel() {
    int shown = -1;
    for (int i = 0; i < kGuideSteps; ++i)
      if (guide->GetPanel(i) && guide->GetPanel(i)->GetVisible()) shown = shown == -1 ? i : -2;
    return shown;
  }
  // Through the handlers registered on "Dpl_Guider".
  Element *Guider() {
    Element *found = nullptr;
    if (guide->GetRoot() && guide->GetRoot()->FindElement("Dpl_Guider", &found) && found) found->Release();
    return found;
  }
  void Click() {
    TouchEventArgs args(0x20000, Guider(), PubQuindle::DPOINT{10, 10}, 0, 0);
    Guider()->Invoke(&args);
  }
  bool Key(uint32_t code) {
    KeyEventArgs args(0x2000d, Guider());
    args.virtual_key = code;
    Guider()->Invoke(&args);
    return args.GetHandled();
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  Element *host = nullptr;
  CZBAutoPtr<CStartGuidMgr> guide;
  bool tool_bar = true;
  int focus_back = 0;
  std::map<std::string, int32_t> settings;
};

TEST_F(GuideTest, FirstRangeAdvancesByClicksAndSetsTheToolSetting) {
  ASSERT_TRUE(guide->Init());
  for (int i = 0; i < kGuideSteps; ++i) EXPECT_NE(guide->GetPanel(i), nullptr) << CStartGuidMgr::kPanelNames[i];
  guide->ShowGuide(0, 2);
  EXPECT_TRUE(guide->IsVisible());
  EXPECT_EQ(ShownPanel(), 0);
  EXPECT_EQ(stage->app->GetFocus(), guide->GetRoot());
  Click();
  EXPECT_EQ(ShownPanel(), 1);
  Click();
  EXPECT_EQ(ShownPanel(), 2);
  EXPECT_EQ(settings["SkinTools_FIRSTLOAD"], 0);
  const int before = focus_back;
  Click();
  EXPECT_FALSE(guide->IsVisible());
  EXPECT_EQ(ShownPanel(), -1);
  EXPECT_EQ(focus_back, before + 1);
  EXPECT_EQ(host->GetChildCount(), 1u);  // inserted once, kept hidden
}

// first, last, keys -> the panel after the keys (-1 closed).
TEST_F(GuideTest, RangesAndKeys) {
  ASSERT_TRUE(guide->Init());
  const struct {
    int first, last;
    std::vector<uint32_t> keys;
    int panel;
  } rows[] = {
      {3, 5, {123}, -1},             // Left on the first step closes
      {3, 5, {124}, 4},
      {3, 5, {125, 36}, 5},          // Down, Return
      {3, 5, {125, 36, 124}, -1},    // then Right: past the last
      {3, 5, {49, 126}, 3},          // Space, Up
      {5, 5, {36}, -1},
      {0, 5, {48}, 0},               // Tab does nothing
      {4, 3, {}, -1},                // first above last: only hidden
  };
  int i = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(i++);
    guide->ShowGuide(r.first, r.last);
    for (uint32_t k : r.keys) EXPECT_TRUE(Key(k));  // every key is taken while shown
    EXPECT_EQ(ShownPanel(), r.panel);
    EXPECT_EQ(guide->IsVisible(), r.panel != -1);
    guide->ShowGuide(0, 0);
    Click();
  }
}

TEST_F(GuideTest, UninitTakesTheLayerOutOfTheHost) {
  ASSERT_TRUE(guide->Init());
  guide->ShowGuide(0, 0);
  guide->ShowGuide(1, 1);
  EXPECT_EQ(host->GetChildCount(), 1u);
  guide->Uninit();
  EXPECT_EQ(host->GetChildCount(), 0u);
  EXPECT_EQ(guide->GetRoot(), nullptr);
}

TEST_F(GuideTest, OneClickClosesTheLastStep) {
  ASSERT_TRUE(guide->Init());
  guide->ShowGuide(5, 5);
  EXPECT_EQ(ShownPanel(), 5);
  Click();
  EXPECT_FALSE(guide->IsVisible());
}

TEST_F(GuideTest, ToolStepWithTheBarHiddenShowsNoPanelAndKeepsTheSetting) {
  ASSERT_TRUE(guide->Init());
  tool_bar = false;
  settings["SkinTools_FIRSTLOAD"] = 1;
  guide->ShowGuide(2, 2);
  EXPECT_TRUE(guide->IsVisible());
  EXPECT_EQ(ShownPanel(), -1);
  EXPECT_EQ(settings["SkinTools_FIRSTLOAD"], 1);
  Click();
  EXPECT_FALSE(guide->IsVisible());
}

TEST_F(GuideTest, OutOfRangeDoesNothing) {
  ASSERT_TRUE(guide->Init());
  for (auto [first, last] : {std::pair{6, 6}, std::pair{0, 6}, std::pair{-1, 2}}) {
    guide->ShowGuide(first, last);
    EXPECT_FALSE(guide->IsVisible());
    EXPECT_EQ(guide->GetFirstStep(), 6);
    EXPECT_EQ(guide->GetCurrentStep(), 6);
  }
}

TEST_F(GuideTest, AFailedInitStaysHarmless) {
  GuideHooks none;
  CZBAutoPtr<CStartGuidMgr> lost(new CStartGuidMgr(stage->app, host, "/nonexistent", none));
  EXPECT_FALSE(lost->Init());
  lost->ShowGuide(0, 2);
  EXPECT_EQ(lost->GetFirstStep(), 0);  // the range is stored
  EXPECT_EQ(lost->GetLastStep(), 2);
  EXPECT_FALSE(lost->IsVisible());
  EXPECT_EQ(host->GetChildCount(), 0u);  // the host was not inserted into itself
  EXPECT_NE(host->GetVisible(), 0);
  lost->Uninit();
}

}  // namespace
