/*
 * Drives the main frame through imports, menu commands, key codes and clicks, then checks which
 * elements show, which photo is current and which usage actions were recorded. The fixture
 * supplies a frame that is already initialised and shown with no photos, so a test that needs the
 * edit view imports first. Import runs the main loop until a new 2303 action arrives, and alert
 * answers are queued before the call that asks. Viewer and makeup panel factories are static state
 * shared between tests, so a test that installs one sets it back to nullptr at its end.
 */
#include "main_frame_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "bundle.h"
#include "common_controller.h"
#include "photoset_env.h"
#include "quindle/Application.h"
#include "quindle/Element.h"
#include "runloop.h"
#include "shell_test_support.h"

namespace {

using shell_test::RecordedUsage;
using shell_test::RecordingServices;

using MainFrameTest = main_frame_test::MainFrameFixture;

TEST_F(MainFrameTest, StartPageUntilPhotosThenTheViewer) {
  EXPECT_TRUE(Visible(CUIMainFrame::kStartPage));
  EXPECT_TRUE(Visible(CUIMainFrame::kSideMask));
  EXPECT_FALSE(Visible(CUIMainFrame::kViewer));
  EXPECT_FALSE(Visible(CUIMainFrame::kBinRoot));
  EXPECT_FALSE(frame_->Elem(CUIMainFrame::kRemoveAll)->GetEnable());
  EXPECT_EQ(frame_->GetSidePanelMgr()->GetCurrentPanelIndex(), 0);
  // The first recorded action comes from the fixture's start-up, so it is read from the front; the
  // import's own action is read from the back of the same list.
  EXPECT_EQ(usage_.front(), (RecordedUsage{2201, {0}}));
  Import(3);
  // The finished import reports the accepted count, 4 bytes.
  EXPECT_EQ(usage_.back(), (RecordedUsage{2303, {3, 0, 0, 0}}));
  EXPECT_FALSE(Visible(CUIMainFrame::kStartPage));
  EXPECT_FALSE(Visible(CUIMainFrame::kSideMask));
  EXPECT_TRUE(Visible(CUIMainFrame::kViewer));
  EXPECT_TRUE(Visible(CUIMainFrame::kBinRoot));
  EXPECT_TRUE(frame_->Elem(CUIMainFrame::kRemoveAll)->GetEnable());
}

// A viewer that answers the View menu's queries from settable flags and records its commands.
class MenuViewer : public IMainFrameViewer {
 public:
  // The log is borrowed, and it belongs to the body of the test that installs this viewer.
  explicit MenuViewer(std::vector<std::string> *log) : log_(log) {}
  void Show(bool, int32_t) override {}
  // Must leave log_ alone: the fixture's TearDown uninitialises the frame after the test body, and
  // its local log, are gone.
  void Uninit() override {}
  void HideOverlays() override {}
  bool HasViewer() override { return true; }
  bool IsFitIn() override { return true; }
  PubQuindle::DPOINT GetOffset() override { return {0, 0}; }
  void SetOffset(const PubQuindle::DPOINT &) override {}
  void ZoomStep(bool) override {}
  bool CanDoZoomActual() override { return can; }
  bool CanDoZoomFitIn() override { return can; }
  bool CanDoZoomIn() override { return can; }
  bool CanDoZoomOut() override { return can; }
  bool IsCompareMode() override { return compare; }
  // Answers true at all times, so the false that the frame reports once hidden can only come from
  // the frame's own check.
  bool IsAdjustKeyPointsMode() override { return true; }
  void DoZoomActual() override { log_->push_back("actual"); }
  void DoZoomFitIn() override { log_->push_back("fit"); }
  void DoZoomIn() override { log_->push_back("in"); }
  void DoZoomOut() override { log_->push_back("out"); }
  void DoShowCompareMode(bool on) override {
    compare = on;
    log_->push_back(on ? "compare" : "single");
  }
  void DoShowAdjustKeyPointsUI() override { log_->push_back("key points"); }
  // Static because the frame owns the viewer and the test holds no pointer to it. The values
  // outlive a test, so the test sets both before it starts.
  static inline bool can = true;
  static inline bool compare = false;

 private:
  std::vector<std::string> *log_;
};

// The same commands are sent in four states: start page, edit view, viewer refusing, and frame
// hidden. An empty log shows that the frame stopped a command before it reached the viewer.
TEST_F(MainFrameTest, TheViewMenuReachesTheViewerOnlyWhileTheEditViewShows) {
  std::vector<std::string> log;
  MenuViewer::can = true;
  MenuViewer::compare = false;
  CUIMainFrame::SetViewerFactory([&log](CAppFramework *, CUIMainFrame *, PubQuindle::Element *) {
    return std::unique_ptr<IMainFrameViewer>(new MenuViewer(&log));
  });
  // A frame made after the viewer's factory, as the program makes it.
  frame_->Uninit();
  // Drops the fixture's frame but keeps tree_, which the new frame is built over. Storing the new
  // frame in frame_ lets TearDown uninitialise and release it like the first.
  frame_->Release();
  frame_ = new CUIMainFrame(framework_.get(), tree_);
  frame_->AddRef();
  ASSERT_TRUE(frame_->Init());
  frame_->Show(true, 0);
  stage_->Settle();
  const char *const kAll[] = {"DoZoomActual", "DoZoomFitIn", "DoZoomIn", "DoZoomOut", "DoShowCompareMode",
                              "DoShowAdjustKeyPointsUI"};
  // The start page: nothing to zoom.
  EXPECT_FALSE(frame_->CanDoZoomIn());
  for (const char *m : kAll) frame_->ViewCommand(m);
  EXPECT_TRUE(log.empty());
  Import(2);
  ASSERT_TRUE(Visible(CUIMainFrame::kViewer));
  EXPECT_TRUE(frame_->CanDoZoomActual() && frame_->CanDoZoomFitIn() && frame_->CanDoZoomIn() && frame_->CanDoZoomOut());
  EXPECT_FALSE(frame_->IsCompareMode());
  for (const char *m : kAll) frame_->ViewCommand(m);
  // An unknown command is ignored: the log below still holds just the four zoom entries.
  frame_->ViewCommand("DoZoomSideways");
  // Before/After and the key points want a photo with faces; the generated photos have none.
  EXPECT_EQ(log, (std::vector<std::string>{"actual", "fit", "in", "out"}));
  // The viewer's own answers hold the commands back.
  log.clear();
  MenuViewer::can = false;
  EXPECT_FALSE(frame_->CanDoZoomIn());
  for (const char *m : kAll) frame_->ViewCommand(m);
  EXPECT_TRUE(log.empty());
  // Set on the viewer directly, since the compare command never got through. The frame passes the
  // viewer's answer on while the edit view shows.
  MenuViewer::compare = true;
  EXPECT_TRUE(frame_->IsCompareMode());
  // Hidden with the frame: the menu reaches nothing.
  MenuViewer::can = true;
  // can and compare are both true here, so the false answers below come from the frame being
  // hidden and not from the viewer.
  frame_->Show(false, 0);
  EXPECT_FALSE(frame_->CanDoZoomActual());
  EXPECT_FALSE(frame_->CanDoZoomFitIn());
  EXPECT_FALSE(frame_->CanDoZoomIn());
  EXPECT_FALSE(frame_->CanDoZoomOut());
  EXPECT_FALSE(frame_->IsCompareMode());
  EXPECT_FALSE(frame_->IsAdjustKeyPointsMode());
  frame_->ViewCommand("DoZoomIn");
  EXPECT_TRUE(log.empty());
  // The photos are still loaded, so showing the frame again brings the edit view back and the
  // command gets through.
  frame_->Show(true, 0);
  frame_->ViewCommand("DoZoomIn");
  EXPECT_EQ(log, (std::vector<std::string>{"in"}));
  // The factory captures log by reference, so it must not outlive this test.
  CUIMainFrame::SetViewerFactory(nullptr);
}

TEST_F(MainFrameTest, KeysMoveTheCurrentPhoto) {
  Import(3);
  CMediaFileSetMgr *set = framework_->GetMediaSet();
  set->SetCurrentIndex(0, 0, false);
  // The rows run as one sequence, each starting from the index the row before left. Codes 121 and
  // 124 step forward, 116 and 123 step back, and 119 jumps to the end, as from 0 to 2. Nothing
  // wraps: with three photos a step forward at 2 stays at 2, and a step back at 0 stays at 0.
  struct Step {
    uint32_t key;
    int32_t want;
  } steps[] = {{121, 1}, {121, 2}, {121, 2}, {116, 1}, {115, 0}, {116, 0}, {119, 2}, {119, 2},
               {123, 1}, {123, 0}, {123, 0}, {124, 1}, {124, 2}, {124, 2}};
  for (const Step &s : steps) {
    frame_->OnKeyDown(s.key);
    EXPECT_EQ(set->GetCurrentIndex(), s.want) << s.key;
  }
}

TEST_F(MainFrameTest, RemoveAllAsksAndBringsTheStartPageBack) {
  Import(2);
  CStylePanel *styles = frame_->GetSidePanelMgr()->GetStylePanel();
  ASSERT_NE(styles, nullptr);
  // Ticks a style beforehand, so that the empty list at the end shows the removal clearing the
  // ticks as well as the photos.
  styles->OnCheckClick(1, 0, true);
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});  // No, the default
  frame_->OnDoRemoveAll();
  EXPECT_EQ(framework_->GetMediaSet()->GetCount(), 2);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, framework_->Text("IDS_REMOVEALLFILES"));
  EXPECT_EQ(ui_.alerts[0].buttons, (std::vector<std::string>{"No", "Yes"}));
  EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
  // The second button is "Yes", the only answer of the two that empties the set.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  frame_->OnDoRemoveAll();
  EXPECT_EQ(framework_->GetMediaSet()->GetCount(), 0);
  EXPECT_TRUE(Visible(CUIMainFrame::kStartPage));
  EXPECT_TRUE(Visible(CUIMainFrame::kSideMask));
  EXPECT_FALSE(Visible(CUIMainFrame::kViewer));
  EXPECT_FALSE(Visible(CUIMainFrame::kBinRoot));
  EXPECT_FALSE(frame_->Elem(CUIMainFrame::kRemoveAll)->GetEnable());
  std::vector<std::string> checked;
  styles->GetCheckedStyleIds(&checked);
  EXPECT_TRUE(checked.empty());
}

// A makeup panel that counts the frame's calls.
class MfMakeupPanel : public CSideMakeupPanel {
 public:
  using CSideMakeupPanel::CSideMakeupPanel;
  int Init() override { return 1; }
  void Show(bool visible, intptr_t context) override { StoreShow(visible, context); }
  int QueryLeave() override { return 1; }
  // Reports 1 but writes neither output, so the caller's pointers keep whatever they held.
  int GetParams(CleanupParams **, EffectParams **) override { return 1; }
  void SetMakeupParams(bool, const char *, const CleanupParams *, const EffectParams *) override {}
  void LeaveToDIYPanel() override { ++leave_calls; }
  void OnMakeupSaved(const std::string &) override {}
  int leave_calls = 0;
};

TEST_F(MainFrameTest, ExportWithNothingEditedFollowsThePanel) {
  Import(1);
  CSidePanelMgr *side = frame_->GetSidePanelMgr();
  // Has to be installed before the loop reaches panel 2, which is the makeup panel; without a
  // factory there would be no panel to count the call.
  CSidePanelMgr::SetMakeupPanelFactory([](CAppFramework *f, PubQuindle::Element *root, CSidePanelMgr *mgr) {
    return new MfMakeupPanel(f, root, mgr);
  });
  struct Case {
    int panel;
    ExportBranch want;
    // A running total over the cases, not a count per case; it stays 0 until panel 2 is reached.
    int leave_calls;
  } cases[] = {{0, ExportBranch::kGuideStep0, 0}, {1, ExportBranch::kGuideStep5, 0}, {2, ExportBranch::kLeaveToDIY, 1}};
  for (const Case &c : cases) {
    side->SwitchPanel(c.panel);
    // Alerts pile up over the loop, so the check is for one more than before this case.
    const size_t alerts = ui_.alerts.size();
    frame_->OnDoExport();
    EXPECT_EQ(frame_->LastExportBranch(), c.want) << c.panel;
    // Told what to do, once, with the way to "Apply to this photo".
    ASSERT_EQ(ui_.alerts.size(), alerts + 1) << c.panel;
    const shellui::AlertSpec &told = ui_.alerts.back();
    EXPECT_NE(told.message.find("Tick the box at the left of a style"), std::string::npos) << "[" << told.message << "]";
    EXPECT_NE(told.message.find("Apply to this photo"), std::string::npos) << told.message;
    EXPECT_EQ(told.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(told.title, framework_->GetAppTitle().value_or(""));
    // Null while no makeup panel has been made, which the check below counts as zero calls.
    auto *makeup = dynamic_cast<MfMakeupPanel *>(side->GetMakeupPanel());
    EXPECT_EQ(makeup ? makeup->leave_calls : 0, c.leave_calls) << c.panel;
  }
  CSidePanelMgr::SetMakeupPanelFactory(nullptr);
}

TEST_F(MainFrameTest, FocusListHoldsEachElementOnce) {
  PubQuindle::Element *grid = frame_->GetCenterGrid();
  ASSERT_NE(grid, nullptr);
  const size_t base = frame_->FocusCount();  // the photo bin's strip and the side panels' own elements
  EXPECT_GE(base, 1u);
  frame_->AddFocusElement(grid);
  frame_->AddFocusElement(grid);
  frame_->AddFocusElement(nullptr);
  // Two adds of the same element and one of null raise the count by one: a base of 1 would give 2.
  EXPECT_EQ(frame_->FocusCount(), base + 1);
  frame_->AddFocusElement(frame_->Elem(CUIMainFrame::kViewer));
  frame_->RemoveFocusElement(frame_->Elem(CUIMainFrame::kViewer));
  EXPECT_EQ(frame_->FocusCount(), base + 1);
  frame_->RemoveFocusElement(grid);
  frame_->RemoveFocusElement(grid);  // absent: nothing
  frame_->RemoveFocusElement(nullptr);
  EXPECT_EQ(frame_->FocusCount(), base);
}

TEST_F(MainFrameTest, ButtonsReportTheirUsage) {
  EXPECT_TRUE(frame_->Elem(CUIMainFrame::kAddPhoto)->GetEnable());
  // Drops the start-up actions so that the whole list can be compared below, order included.
  usage_.clear();
  // No files are picked, so no import starts and no 2303 action joins the list.
  ui_.open_answers.push_back(std::nullopt);
  frame_->OnClicked(frame_->Elem(CUIMainFrame::kAddPhoto));
  EXPECT_EQ(ui_.open_panels.size(), 1u);
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});
  frame_->OnClicked(frame_->Elem(CUIMainFrame::kRemoveAll));
  EXPECT_EQ(ui_.alerts.size(), 1u);
  frame_->OnClicked(frame_->Elem(CUIMainFrame::kExport));
  frame_->OnClicked(frame_->Elem(CUIMainFrame::kViewer));  // not a button of the frame
  // Three entries for four clicks: the viewer element adds none. The click on Remove All is
  // recorded although its question is answered with "No".
  EXPECT_EQ(usage_, (std::vector<RecordedUsage>{{2301, {1}}, {2904, {0}}, {2905, {0}}}));
  frame_->OnLeftMouseDown();  // no custom panel yet
  CSidePanelMgr *side = frame_->GetSidePanelMgr();
  side->SwitchPanel(1);
  ASSERT_NE(side->GetCustomPanel(), nullptr);
  side->GetCustomPanel()->OnSaveButton(nullptr, nullptr);
  EXPECT_TRUE(side->GetCustomPanel()->IsSaveMenuShown());
  frame_->OnLeftMouseDown();  // the pointer is over neither the button nor the menu
  EXPECT_FALSE(side->GetCustomPanel()->IsSaveMenuShown());
}

TEST_F(MainFrameTest, HidingHidesEveryPart) {
  frame_->Show(false, 0);
  EXPECT_FALSE(frame_->IsVisible());
  EXPECT_FALSE(Visible(CUIMainFrame::kStartPage));
  EXPECT_FALSE(Visible(CUIMainFrame::kViewer));
  EXPECT_FALSE(Visible(CUIMainFrame::kPhotoBin));
  EXPECT_FALSE(Visible(CUIMainFrame::kSetPlace));
  EXPECT_FALSE(frame_->GetSidePanelMgr()->IsVisible());
  EXPECT_FALSE(tree_->GetVisible());
  // With no photos loaded, showing the frame again returns to the start page and not to the
  // viewer.
  frame_->Show(true, 0);
  EXPECT_TRUE(Visible(CUIMainFrame::kStartPage));
  EXPECT_TRUE(Visible(CUIMainFrame::kPhotoBin));
  EXPECT_TRUE(Visible(CUIMainFrame::kSetPlace));
}

TEST_F(MainFrameTest, InitShowsTheHostsAndTheLastPanel) {
  // Init refuses a null root. The temporary is destroyed straight away without Uninit, so the
  // destructor must cope with a frame whose Init failed.
  EXPECT_FALSE(CUIMainFrame(framework_.get(), nullptr).Init());
  // Stored before the second frame is made, so that the frame finds 1 as its last panel and opens
  // there instead of at 0.
  framework_->GetProfile()->SetUserProfileInt("SidePanel", "LastPanel", 1);
  CUIMainFrame *second = new CUIMainFrame(framework_.get(), tree_);
  second->AddRef();
  ASSERT_TRUE(second->Init());
  EXPECT_TRUE(second->Elem(CUIMainFrame::kSetPlace)->GetVisible());
  EXPECT_TRUE(second->Elem(CUIMainFrame::kCenter)->GetVisible());
  // The fixture's frame has already shown the start page on this same tree, so Init itself must
  // hide it; it comes back only with Show.
  EXPECT_FALSE(second->Elem(CUIMainFrame::kStartPage)->GetVisible());
  EXPECT_FALSE(second->Elem(CUIMainFrame::kViewer)->GetVisible());
  second->Show(true, 0);
  EXPECT_EQ(second->GetSidePanelMgr()->GetCurrentPanelIndex(), 1);
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  EXPECT_EQ(second->GetSidePanelMgr()->GetCurrentEffectParams(&cleanup, &effect), 1);
  EXPECT_NE(cleanup, nullptr);
  // A missing panel (no makeup panel here) answers 0 and leaves the outputs as they were.
  second->GetSidePanelMgr()->SwitchPanel(2);
  // Cleared again because the call above filled cleanup; otherwise a stale pointer would hide
  // whether the failing call wrote anything.
  cleanup = nullptr;
  effect = nullptr;
  EXPECT_EQ(second->GetSidePanelMgr()->GetCurrentEffectParams(&cleanup, &effect), 0);
  EXPECT_EQ(cleanup, nullptr);
  EXPECT_EQ(effect, nullptr);
  second->Uninit();
  second->Release();
}

}  // namespace
