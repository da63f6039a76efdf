/*
 * Checks the coordinator's menu decisions and command forwarding against fake controllers that
 * record what they are asked. The fixture's tests take the shared instance with a null framework,
 * set a front kind together with a fake, then pass menu actions through validation or perform and
 * compare the outcome with expected sets and ordered lists. The fakes live on the test's stack
 * while the coordinator keeps plain pointers to them, and TearDown releases it after they are
 * gone, so its destructor must not call them. The last test instead draws a zoomable view into an
 * image surface and reads back what reached the shared GlobalData.
 */
#include "global_controller.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "global_data.h"
#include "image_view.h"

#include <map>

namespace {

// Answers each ability query by looking up its key in `can`, so a test grants an ability by naming
// it and an empty set refuses everything. Forwarded messages are kept in order of arrival.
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

// Records the queries as well as the commands, so a test can check which message was asked and not
// just what came of the answer. A message missing from `answers` is refused.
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

// The order matters: the forwarding test expects its commands in this sequence, and the four zoom
// items fix the order of the expected tool queries. The last entry belongs to no expected set, so
// it must stay disabled and send nothing.
const char *kActions[] = {"menuSelectPhotos:", "menuExport:",     "menuAdjustKeyPoints:", "menuBlemishRemov:",
                          "menuAdjustSkinArea:", "menuRemove:",   "menuRemoveAll:",       "menuViewBAndA:",
                          "menuActualSize:",   "menuZoomtoFit:", "menuZoomIn:",          "menuZoomOut:",
                          "menuSave:",         "menuCheckforUpdate:", "menuPerferences:",  "menuAbout:",
                          "menuShortcut:",     "menuFeedback:",  "menuFAQ:",             "menuHomepage:",
                          "menuOnlineHelp:",   "std:cut"};

// Releasing the instance after each test keeps the front kind and controller pointers of one test
// from carrying over into the next.
class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override { coordinator_ = GlobalController::sharedInstance(nullptr); }
  void TearDown() override { GlobalController::releaseInstance(); }
  // Folds both results of a validation into one set: an enabled action enters under its own name,
  // a checked one with "checked" appended. The two are independent, so "menuViewBAndA:checked" can
  // appear without "menuViewBAndA:".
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

// Expected with every front kind tested, including none. The update check is left out because it
// is expected only with the main window in front.
const std::set<std::string> kAlways = {"menuPerferences:", "menuAbout:", "menuShortcut:", "menuFeedback:",
                                       "menuFAQ:", "menuHomepage:", "menuOnlineHelp:"};

// Takes its set by value, so the merge leaves the caller's set unchanged.
std::set<std::string> With(std::set<std::string> more) {
  more.insert(kAlways.begin(), kAlways.end());
  return more;
}

TEST_F(CoordinatorTest, ValidationWithTheMainWindowInFront) {
  FakeMain main;
  coordinator_->setFront(FrontKind::kMain, &main, nullptr);
  // Nothing possible: Select Photos and the update check stay; Save needs a photo with faces.
  EXPECT_EQ(Enabled(), With({"menuSelectPhotos:", "menuCheckforUpdate:"}));
  // Each case grants one ability and lists all it may add, so an ability that reached a wrong item
  // would fail the comparison. "operation" opens three items and "remove" two, while the two mode
  // keys set a check mark without enabling their item.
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
    // Assignment replaces the whole set, so abilities of earlier cases do not add up.
    main.can = {c.can};
    std::set<std::string> want = With({"menuSelectPhotos:", "menuCheckforUpdate:"});
    want.insert(c.adds.begin(), c.adds.end());
    EXPECT_EQ(Enabled(), want) << c.can;
  }
}

TEST_F(CoordinatorTest, ValidationWithToolWindowsInFront) {
  // The four names stand in the order the queries are expected: actual size, fit, in, out. The
  // export messages carry that position as their suffix, 0 to 3.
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
    // Compared before the second Enabled() call, which would append four more queries. The exact
    // list also shows that the other actions ask the tool nothing.
    EXPECT_EQ(tool.queries, (std::vector<std::string>{c.actual, c.fit, c.in, c.out}));
    tool.answers = {c.in};
    EXPECT_EQ(Enabled(), With({"menuZoomIn:"}));
  }
  // Also replaces the pointer to the loop's last fake, which is already out of scope, before
  // validation runs again.
  coordinator_->setFront(FrontKind::kOther, nullptr, nullptr);
  EXPECT_EQ(Enabled(), kAlways);
  coordinator_->setFront(FrontKind::kNone, nullptr, nullptr);
  EXPECT_EQ(Enabled(), kAlways);
}

// The tool window hands in its controller while it runs, only for the kind in front; its
// window's events reach it.
TEST_F(CoordinatorTest, TheRunningToolWindowHandsInItsController) {
  FakeTool tool;
  // The address of a local int serves as the window's identity. It is no real widget, so it may be
  // compared but not dereferenced.
  int native = 0;
  tool.window = reinterpret_cast<GtkWidget *>(&native);
  coordinator_->setFront(FrontKind::kDeSpot, nullptr, nullptr);
  // The kind does not match the front, so the controller is turned away and frontTool stays null.
  coordinator_->setFrontTool(FrontKind::kSkinSel, &tool);
  EXPECT_EQ(coordinator_->frontTool(), nullptr);
  coordinator_->setFrontTool(FrontKind::kDeSpot, &tool);
  EXPECT_EQ(coordinator_->frontTool(), &tool);
  tool.answers = {"GetDeSpotViewControllerZoomOutStyle"};
  EXPECT_EQ(Enabled(), With({"menuZoomOut:"}));
  coordinator_->perform("menuZoomtoFit:");
  // Validation asks with the "Get" form of a name, while the command goes out with the "Set" form.
  EXPECT_EQ(tool.commands, (std::vector<std::string>{"SetDeSpotViewControllerZoomToFitInStyle"}));
  shellui::ShellEvent scroll;
  scroll.type = shellui::EventType::kScrollWheel;
  coordinator_->dispatchSysEvent(scroll);  // no window: not the tool's
  scroll.window = tool.window;
  coordinator_->dispatchSysEvent(scroll);
  EXPECT_EQ(tool.events, (std::vector<shellui::EventType>{shellui::EventType::kScrollWheel}));
  // Null arrives while the kind in front is still kDeSpot, so validation must cope with a tool
  // kind that has no controller. Clearing the recorded queries makes the last check cover only the
  // run that follows.
  coordinator_->setFrontTool(FrontKind::kDeSpot, nullptr);
  tool.queries.clear();
  EXPECT_EQ(Enabled(), kAlways);
  EXPECT_TRUE(tool.queries.empty());
}

TEST_F(CoordinatorTest, ForwardingByTheFrontWindow) {
  FakeMain main;
  coordinator_->setFront(FrontKind::kMain, &main, nullptr);
  // All 22 actions are performed but only the first twelve reach the main controller, one command
  // each. The other ten must send it nothing.
  for (const char *action : kActions) coordinator_->perform(action);
  EXPECT_EQ(main.commands, (std::vector<std::string>{"OnSelectPhotos", "OnDoExport", "DoShowAdjustKeyPointsUI",
                                                      "OnDoRemoveSpot", "OnDoAdjustSkin", "OnDoRemoveItem",
                                                      "OnDoRemoveAll", "DoShowCompareMode", "DoZoomActual",
                                                      "DoZoomFitIn", "DoZoomIn", "DoZoomOut"}));
  FakeTool tool;
  coordinator_->setFront(FrontKind::kExport, nullptr, &tool);
  // Of the same 22 actions only the four zoom items reach the export window.
  for (const char *action : kActions) coordinator_->perform(action);
  EXPECT_EQ(tool.commands, (std::vector<std::string>{"setExportViewZoom:0", "setExportViewZoom:1",
                                                      "setExportViewZoom:2", "setExportViewZoom:3"}));
  FakeTool spot;
  // Both controllers are handed in to show that the front kind picks the receiver: Select Photos
  // is dropped although a main controller is there, and Zoom In goes to the tool.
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
  // Asked again to show that a save with nothing to write leaves the item disabled.
  EXPECT_FALSE(coordinator_->myValidateMenuItem("menuSave:", &checked));
}

TEST_F(CoordinatorTest, NoWindowWithoutADisplay) {
  EXPECT_EQ(coordinator_->mainWindow(), nullptr);
  EXPECT_EQ(coordinator_->mainWindowContorllerFrame(), ShellRect{});
  coordinator_->requestWindowChangeByTag(7);  // unknown tags do nothing
  EXPECT_EQ(GlobalController::existingInstance(), coordinator_);
}

// The coordinator hands the zoomable views the data kept beside it: a view that remembers
// publishes its shown size and the image point under its centre while zoomed, and clears them at
// its fitted zoom.
TEST_F(CoordinatorTest, ZoomableViewsPublishWhatTheyShowToTheDataKeptBeside) {
  using lumetta::platform::SPImageView;
  GlobalData *data = GlobalData::shareInstance();
  EXPECT_EQ(data, GlobalData::shareInstance());
  // The data object lasts for the process, so values left by earlier drawing are cleared first.
  data->clearShowImageInfo();
  SPImageView view({400, 300}, true);
  view.SetNeedRemeberSize(true);
  GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 800, 200);
  gdk_pixbuf_fill(image, 0x336699ff);
  view.SetImage(image);
  // Dropping this reference before drawing relies on the view keeping its own.
  g_object_unref(image);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
  cairo_t *cr = cairo_create(surface);
  // 800 x 200 fits 400 x 100 at a total zoom of 0.5; at 2: 1600 x 400 at (-600, -50).
  view.SetZoomValue(2.0f);
  // The values are published during drawing, so the checks need a Draw after each change of zoom.
  view.Draw(cr);
  EXPECT_FLOAT_EQ(data->showImageSize().width, 1600);
  EXPECT_FLOAT_EQ(data->showImageSize().height, 400);
  // Dividing by the zoom of 2 turns view distances into image pixels. As the image is centred, the
  // result is its own middle: half of 800 and half of 200.
  EXPECT_FLOAT_EQ(data->centerImagePoint().x, 400);  // (200 + 600) / 2
  EXPECT_FLOAT_EQ(data->centerImagePoint().y, 100);  // (150 + 50) / 2
  // The width decides the fit: 400 / 800 = 0.5 is smaller than 300 / 200 = 1.5.
  view.SetZoomValue(0.5f);  // fitted
  view.Draw(cr);
  EXPECT_FLOAT_EQ(data->showImageSize().width, 0);
  EXPECT_FLOAT_EQ(data->showImageSize().height, 0);
  EXPECT_FLOAT_EQ(data->centerImagePoint().x, 0);
  EXPECT_FLOAT_EQ(data->centerImagePoint().y, 0);
  // Four different numbers, so that swapping size with point or one axis with the other would
  // show.
  data->updateShowImageSize({5, 6}, {7, 8});
  EXPECT_FLOAT_EQ(data->showImageSize().width, 5);
  EXPECT_FLOAT_EQ(data->centerImagePoint().y, 8);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
