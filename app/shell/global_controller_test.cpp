#include "global_controller.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class FakeMain : public IMainWindowController {
 public:
  bool CanDoExport() override { return can.count("export"); }
  bool CanDoOperation() override { return can.count("operation"); }
  bool CanDoRemove() override { return can.count("remove"); }
  bool CanDoBA() override { return can.count("ba"); }
  bool CanDoZoomActual() override { return can.count("actual"); }
  bool CanDoZoomFitIn() override { return can.count("fit"); }
  bool CanDoZoomIn() override { return can.count("in"); }
  bool CanDoZoomOut() override { return can.count("out"); }
  bool IsAdjustKeyPointsMode() override { return can.count("keypoints-mode"); }
  bool IsCompareMode() override { return can.count("compare-mode"); }
  void Command(const std::string &message) override { commands.push_back(message); }
  std::set<std::string> can;
  std::vector<std::string> commands;
};

class FakeTool : public IToolWindowController {
 public:
  bool Query(const std::string &message) override {
    queries.push_back(message);
    return answers.count(message);
  }
  void Command(const std::string &message) override { commands.push_back(message); }
  GtkWidget *NativeWindow() const override { return window; }
  void OnSysEventHandler(const shellui::ShellEvent &event) override { events.push_back(event.type); }
  std::set<std::string> answers;
  std::vector<std::string> queries, commands;
  GtkWidget *window = nullptr;
  std::vector<shellui::EventType> events;
};

const char *kActions[] = {"menuSelectPhotos:", "menuExport:",     "menuAdjustKeyPoints:", "menuBlemishRemov:",
                          "menuAdjustSkinArea:", "menuRemove:",   "menuRemoveAll:",       "menuViewBAndA:",
                          "menuActualSize:",   "menuZoomtoFit:", "menuZoomIn:",          "menuZoomOut:",
                          "menuSave:",         "menuCheckforUpdate:", "menuPerferences:",  "menuAbout:",
                          "menuShortcut:",     "menuFeedback:",  "menuFAQ:",             "menuHomepage:",
                          "menuOnlineHelp:",   "std:cut"};

class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override { coordinator_ = GlobalController::sharedInstance(nullptr); }
  void TearDown() override { GlobalController::releaseInstance(); }
  std::set<std::string> Enabled() {
    std::set<std::string> on;
    for (const char *action : kActions) {
      bool checked = false;
      if (coordinator_->myValidateMenuItem(action, &checked)) on.insert(action);
      if (checked) on.insert(std::string(action) + "checked");
    }
    return on;
  }
  GlobalController *coordinator_ = nullptr;
};

const std::set<std::string> kAlways = {"menuPerferences:", "menuAbout:", "menuShortcut:", "menuFeedback:",
                                       "menuFAQ:", "menuHomepage:", "menuOnlineHelp:"};

std::set<std::string> With(std::set<std::string> more) {
  more.insert(kAlways.begin(), kAlways.end());
  return more;
}

TEST_F(CoordinatorTest, ValidationWithTheMainWindowInFront) {
  FakeMain main;
  coordinator_->setFront(FrontKind::kMain, &main, nullptr);
  // Nothing possible: Select Photos and the update check stay; Save needs a photo with faces.
  EXPECT_EQ(Enabled(), With({"menuSelectPhotos:", "menuCheckforUpdate:"}));
  struct Case {
    const char *can;
    std::set<std::string> adds;
  } cases[] = {
      {"export", {"menuExport:"}},
      {"operation", {"menuAdjustKeyPoints:", "menuBlemishRemov:", "menuAdjustSkinArea:"}},
      {"remove", {"menuRemove:", "menuRemoveAll:"}},
      {"ba", {"menuViewBAndA:"}},
      {"actual", {"menuActualSize:"}},
      {"fit", {"menuZoomtoFit:"}},
      {"in", {"menuZoomIn:"}},
      {"out", {"menuZoomOut:"}},
      {"keypoints-mode", {"menuAdjustKeyPoints:checked"}},
      {"compare-mode", {"menuViewBAndA:checked"}},
  };
  for (const Case &c : cases) {
    main.can = {c.can};
    std::set<std::string> want = With({"menuSelectPhotos:", "menuCheckforUpdate:"});
    want.insert(c.adds.begin(), c.adds.end());
    EXPECT_EQ(Enabled(), want) << c.can;
  }
}

TEST_F(CoordinatorTest, ValidationWithToolWindowsInFront) {
  struct Case {
    FrontKind kind;
    const char *actual, *fit, *in, *out;
  } cases[] = {
      {FrontKind::kDeSpot, "GetDeSpotViewControllerActualSizeStyle", "GetDeSpotViewControllerZoomToFitInStyle",
       "GetDeSpotViewControllerZoomInStyle", "GetDeSpotViewControllerZoomOutStyle"},
      {FrontKind::kSkinSel, "GetSelectSkinViewControllerActualSizeStyle",
       "GetSelectSkinViewControllerZoomToFitInStyle", "GetSelectSkinViewControllerZoomInStyle",
       "GetSelectSkinViewControllerZoomOutStyle"},
      {FrontKind::kExport, "canExportViewZoom:0", "canExportViewZoom:1", "canExportViewZoom:2",
       "canExportViewZoom:3"},
  };
  for (const Case &c : cases) {
    FakeTool tool;
    coordinator_->setFront(c.kind, nullptr, &tool);
    EXPECT_EQ(Enabled(), kAlways);
    EXPECT_EQ(tool.queries, (std::vector<std::string>{c.actual, c.fit, c.in, c.out}));
    tool.answers = {c.in};
    EXPECT_EQ(Enabled(), With({"menuZoomIn:"}));
  }
  coordinator_->setFront(FrontKind::kOther, nullptr, nullptr);
  EXPECT_EQ(Enabled(), kAlways);
  coordinator_->setFront(FrontKind::kNone, nullptr, nullptr);
  EXPECT_EQ(Enabled(), kAlways);
}

// The tool window hands in its controller while it runs, only for the kind in front; its
// window's events reach it.
TEST_F(CoordinatorTest, TheRunningToolWindowHandsInItsController) {
  FakeTool tool;
  int native = 0;
  tool.window = reinterpret_cast<GtkWidget *>(&native);
  coordinator_->setFront(FrontKind::kDeSpot, nullptr, nullptr);
  coordinator_->setFrontTool(FrontKind::kSkinSel, &tool);
  EXPECT_EQ(coordinator_->frontTool(), nullptr);
  coordinator_->setFrontTool(FrontKind::kDeSpot, &tool);
  EXPECT_EQ(coordinator_->frontTool(), &tool);
  tool.answers = {"GetDeSpotViewControllerZoomOutStyle"};
  EXPECT_EQ(Enabled(), With({"menuZoomOut:"}));
  coordinator_->perform("menuZoomtoFit:");
  EXPECT_EQ(tool.commands, (std::vector<std::string>{"SetDeSpotViewControllerZoomToFitInStyle"}));
  shellui::ShellEvent scroll;
  scroll.type = shellui::EventType::kScrollWheel;
  coordinator_->dispatchSysEvent(scroll);  // no window: not the tool's
  scroll.window = tool.window;
  coordinator_->dispatchSysEvent(scroll);
  EXPECT_EQ(tool.events, (std::vector<shellui::EventType>{shellui::EventType::kScrollWheel}));
  coordinator_->setFrontTool(FrontKind::kDeSpot, nullptr);
  tool.queries.clear();
  EXPECT_EQ(Enabled(), kAlways);
  EXPECT_TRUE(tool.queries.empty());
}

TEST_F(CoordinatorTest, ForwardingByTheFrontWindow) {
  FakeMain main;
  coordinator_->setFront(FrontKind::kMain, &main, nullptr);
  for (const char *action : kActions) coordinator_->perform(action);
  EXPECT_EQ(main.commands, (std::vector<std::string>{"OnSelectPhotos", "OnDoExport", "DoShowAdjustKeyPointsUI",
                                                      "OnDoRemoveSpot", "OnDoAdjustSkin", "OnDoRemoveItem",
                                                      "OnDoRemoveAll", "DoShowCompareMode", "DoZoomActual",
                                                      "DoZoomFitIn", "DoZoomIn", "DoZoomOut"}));
  FakeTool tool;
  coordinator_->setFront(FrontKind::kExport, nullptr, &tool);
  for (const char *action : kActions) coordinator_->perform(action);
  EXPECT_EQ(tool.commands, (std::vector<std::string>{"setExportViewZoom:0", "setExportViewZoom:1",
                                                      "setExportViewZoom:2", "setExportViewZoom:3"}));
  FakeTool spot;
  coordinator_->setFront(FrontKind::kDeSpot, &main, &spot);
  main.commands.clear();
  coordinator_->perform("menuSelectPhotos:");
  coordinator_->perform("menuZoomIn:");
  EXPECT_TRUE(main.commands.empty());
  EXPECT_EQ(spot.commands, std::vector<std::string>{"SetDeSpotViewControllerZoomInStyle"});
}

TEST_F(CoordinatorTest, SaveNeedsAPhotoWithFaces) {
  FakeMain main;
  coordinator_->setFront(FrontKind::kMain, &main, nullptr);
  bool checked = false;
  EXPECT_FALSE(coordinator_->myValidateMenuItem("menuSave:", &checked));  // no framework, no photo
  coordinator_->menuSave();  // nothing to save: quietly nothing
  EXPECT_FALSE(coordinator_->myValidateMenuItem("menuSave:", &checked));
}

TEST_F(CoordinatorTest, NoWindowWithoutADisplay) {
  EXPECT_EQ(coordinator_->mainWindow(), nullptr);
  EXPECT_EQ(coordinator_->mainWindowContorllerFrame(), ShellRect{});
  coordinator_->requestWindowChangeByTag(7);  // unknown tags do nothing
  EXPECT_EQ(GlobalController::existingInstance(), coordinator_);
}

}  // namespace
