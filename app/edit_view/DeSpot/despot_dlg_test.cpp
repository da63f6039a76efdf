// The spot-removal window on "LE_DeSpotDlg.xml" with a fake of the program: clicks on the photo
// turned into spots (the formula, the 500 limit, drags), the history and its buttons through
// Undo, Redo, Reset and Revert, OK, Cancel and close, the keys and the cover, the zoom field, the
// panel's settings and size keys, and the view's clean-up of an unused image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "DeSpotDlg.h"
#include "ToolViewer.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle/Button.h"
#include "quindle/Edit.h"
#include "quindle/ScrollBar.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Input.h"
#include "text_field.h"
#include "tool_space_test_util.h"
#include "tool_zoom_test_util.h"

namespace {

using PubQuindle::DPOINT;

struct FakeToolEnv : IToolWindowEnv {
  CZBAutoPtr<CMediaInfo> photo;
  bool has_records = true, submit_ok = true, main_frame = true;
  CleanupParams cleanup{};
  EffectParams effect{};
  std::vector<std::optional<SpotParams>> submits;
  int resubmits = 0, shown_in_main = 0, closes = 0, end_editing = 0;
  std::map<std::string, int32_t> settings;
  std::vector<std::pair<uint32_t, int32_t>> actions;
  std::vector<std::string> alerts;
  double backing = 1.0;
  bool space = false;
  DPOINT pointer{-1, -1};
  std::vector<ViewerCursor> cursors;

  CMediaInfo *GetCurrentPhoto() override { return photo; }
  bool GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup, *e = &effect;
    return has_records;
  }
  bool SubmitEffectOperation(const SpotParams *spots, const CleanupParams *, const EffectParams *,
                             int32_t type) override {
    EXPECT_EQ(type, 0x10000);
    submits.push_back(spots ? std::optional<SpotParams>(*spots) : std::nullopt);
    return submit_ok && photo;
  }
  bool HasMainFrame() override { return main_frame; }
  void ResubmitEdit() override { ++resubmits; }
  void ShowResultInMainView(CMediaInfo *) override { ++shown_in_main; }
  void CloseWindow() override { ++closes; }
  std::string Text(const char *id) override {
    if (!std::strcmp(id, "IDS_INVALIDNUM")) return "Enter a number from %d to %d.";
    return id;
  }
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override { settings[key] = value; }
  int32_t GetAppSetting(const char *, const char *, int32_t fallback) override { return fallback; }
  void TrackAction(uint32_t code, int32_t value) override { actions.push_back({code, value}); }
  void ShowAlert(const std::string &message) override { alerts.push_back(message); }
  double BackingScale() override { return backing; }
  bool IsSpaceDown() override { return space; }
  void SetSpaceDown(bool down) override { space = down; }
  bool GetPointerInWindow(double *x, double *y) override {
    *x = pointer.x, *y = pointer.y;
    return true;
  }
  void SetCursor(ViewerCursor c) override { cursors.push_back(c); }
  void EndNativeEditing() override { ++end_editing; }
  CZBAutoPtr<CImageData> MakeThumbnail(const std::string &, int32_t) override {
    return edit_view_test::GradientImage(256, 192);
  }
};

ToolSysEvent DsKey(ToolSysEvent::Type type, uint32_t code, bool command = false, bool shift = false) {
  ToolSysEvent e;
  e.type = type, e.key_code = code, e.command = command, e.shift = shift;
  return e;
}

class DeSpotDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    // The platform's scripted text field in place of the native entry.
    PubQuindle::SetEditFieldMaker([](PubQuindle::Edit *, const lumetta::platform::TextFieldOptions &o,
                                     lumetta::platform::TextFieldListener *l) {
      return std::unique_ptr<lumetta::platform::TextField>(new lumetta::platform::FakeTextField(o, l));
    });
    stage = std::make_unique<quindle_harness::Stage>(900, 600);
    edit_view_test::LoadSkinOnce(stage->app);
    ASSERT_TRUE(stage->LoadFile(std::string(EDIT_VIEW_RESOURCES) + "/UI/LE_DeSpotDlg.xml"));
    env.photo = new CMediaInfo("/tmp/despot_test/portrait.jpg", 0);
    CZBAutoPtr<CImageData> image = edit_view_test::GradientImage(400, 300);
    env.photo->SetImage(image);
    env.photo->SetResultImage(image);
    env.photo->SetResultImageStatus(16);
  }
  void Open() {
    dlg = new CDeSpotDlg(&env, stage->app, stage->Root(), std::string(EDIT_VIEW_RESOURCES) + "/UI");
    dlg->Init();
    stage->Settle();
    ASSERT_NE(dlg->GetViewMgr(), nullptr);
    viewer = dlg->GetViewMgr()->GetViewer();
    ASSERT_NE(viewer, nullptr);
    // At 100 %, centred: the photo's box is (134, 110)-(534, 410) of the 668 x 520 photo area.
    viewer->SetScale(1.0);
    const DPOINT centre{0, 0};
    viewer->SetOffset(&centre);
    stage->Settle();
  }
  // Open again after the last dialog's close, the panel's stored tool forgotten.
  CDeSpotDlg *Reopen() {
    if (dlg) dlg->Uninit();
    dlg = nullptr;
    env.settings.clear();
    Open();
    return dlg.operator->();
  }
  void TearDown() override {
    if (dlg) dlg->Uninit();
    dlg = nullptr;
    stage.reset();
    PubQuindle::SetEditFieldMaker(nullptr);
  }
  // A click as the window delivers it: the native mouse-down, then the framework's press and
  // release at the same point.
  void ClickAt(DPOINT p, DPOINT release) {
    env.pointer = p;
    dlg->OnSysEvent(DsKey(ToolSysEvent::kLeftMouseDown, 0));
    quindle_harness::Input input(stage->window);
    input.Down(p);
    input.Up(release);
  }
  void ClickAt(DPOINT p) { ClickAt(p, p); }
  // The run of the newest submission finishes with an image.
  void FinishRun(bool success = true) {
    if (success) {
      env.photo->SetDeSpotImage(edit_view_test::GradientImage(400, 300));
      env.photo->SetDeSpotStatus(16);
    }
    CZBAutoPtr<CPhotoEditTask> task(new CPhotoEditTask(env.photo, 0x10000, nullptr, false, false));
    dlg->GetViewMgr()->OnEditDone(kToolEditDoneEvent, success, task);
  }
  bool Enabled(int panel_element) { return dlg->GetPanel()->GetElement(panel_element)->GetEnable(); }
  bool CoverShown() { return dlg->GetElement(CDeSpotDlg::kDplCover)->GetVisible(); }
  int32_t Count() { return dlg->GetViewMgr()->GetSpotParams().count; }

  FakeToolEnv env;
  std::unique_ptr<quindle_harness::Stage> stage;
  CZBAutoPtr<CDeSpotDlg> dlg;
  CEditCompareViewer *viewer = nullptr;
};

TEST_F(DeSpotDlgTest, AClickAddsASpotUnderThePointerAndRunsIt) {
  Open();
  OvaRect r{0, 0, 0, 0};
  viewer->GetImageRect(2, &r);
  ASSERT_EQ(r.left, 134);
  ASSERT_EQ(r.top, 110);
  ClickAt({234, 160});  // photo (100, 50)
  ASSERT_EQ(Count(), 1);
  const SpotParams::Spot s = dlg->GetViewMgr()->GetSpotParams().spots[0];
  EXPECT_EQ(s.x, 100 + 12);
  EXPECT_EQ(s.y, 50);  // the row counted from the top: 300 minus 250 rows above the bottom
  EXPECT_EQ(s.radius, 10);  // 10 / 1.0 + 0.5
  ASSERT_EQ(env.submits.size(), 1u);
  ASSERT_TRUE(env.submits[0].has_value());
  EXPECT_EQ(env.submits[0]->count, 1);
  EXPECT_TRUE(dlg->GetViewMgr()->IsProcessTimerArmed());
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return CoverShown(); }));
  EXPECT_TRUE(dlg->GetElement(CDeSpotDlg::kNpWaiting)->GetVisible());
  FinishRun();
  EXPECT_FALSE(CoverShown());
  EXPECT_FALSE(dlg->GetViewMgr()->IsArmed());
}

// The photo's box at 100 % is (134, 110)-(534, 410): points count by their whole pixel, the
// left and top edges in, the right and bottom ones out.
TEST_F(DeSpotDlgTest, PointsOnThePhotoAreThoseInsideItsBox) {
  Open();
  const struct {
    DPOINT p;
    bool on;
  } cases[] = {{{134, 110}, true},   {{533.9, 409.9}, true}, {{300, 260}, true},    {{133.9, 260}, false},
               {{534, 260}, false},  {{300, 109.5}, false},  {{300, 410}, false},   {{300, 409}, true},
               {{-300, 260}, false}, {{300, 900}, false},    {{900, -50}, false}};
  for (const auto &c : cases) EXPECT_EQ(ToolPointOnPhoto(viewer, c.p), c.on) << c.p.x << "," << c.p.y;
  EXPECT_FALSE(ToolPointOnPhoto(nullptr, DPOINT{300, 260}));
}

TEST_F(DeSpotDlgTest, TheSpotCursorUnderThePointerLetsTheClickThrough) {
  Open();
  quindle_harness::Input input(stage->window);
  input.Move({234, 160});
  stage->Settle();
  ASSERT_TRUE(dlg->GetViewMgr()->GetElement(CDeSpotViewMgr::kCanCursor)->GetVisible());
  ClickAt({234, 160});
  EXPECT_EQ(Count(), 1);
  FinishRun();
  // Again with the cursor left where the first click put it.
  input.Move({260, 180});
  stage->Settle();
  ClickAt({260, 180});
  EXPECT_EQ(Count(), 2);
}

// Space under the spot tool: the spot cursor gives way to the open hand and the photo pans while
// it is held; at its release the cursor comes back where the pointer hovers over the photo, and
// the arrow shows off it. Under the pan tool space changes nothing.
TEST_F(DeSpotDlgTest, TheSpaceKeyPansInPlaceOfTheSpotCursor) {
  tool_space_test::CheckSpaceKey<CDeSpotDlg>(stage.get(), [this] { return Reopen(); }, &env.cursors, &env.space,
                                             {ViewerCursor::kArrow});
}

TEST_F(DeSpotDlgTest, HighResolutionDoublesTheRadiusAndTheScaleDividesIt) {
  env.backing = 2.0;
  env.settings["SpotRadius"] = 20;
  Open();
  viewer->SetScale(0.5);
  const DPOINT centre{0, 0};
  viewer->SetOffset(&centre);
  stage->Settle();
  OvaRect r{0, 0, 0, 0};
  viewer->GetImageRect(2, &r);
  ClickAt({r.left + 50.0, r.top + 25.0});  // photo (100, 50)
  ASSERT_EQ(Count(), 1);
  const SpotParams::Spot s = dlg->GetViewMgr()->GetSpotParams().spots[0];
  EXPECT_NEAR(s.x, 112, 1);
  EXPECT_NEAR(s.y, 50, 1);
  EXPECT_EQ(s.radius, 81);  // 2 x (20 / 0.5 + 0.5)
}

TEST_F(DeSpotDlgTest, DragsAndTheFiveHundredFirstClickAddNothing) {
  Open();
  ClickAt({234, 178}, {239, 178});  // moved 5: a drag
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(env.submits.empty());
  ClickAt({234, 178}, {238, 182});  // 4 in each direction is still a click
  EXPECT_EQ(Count(), 1);
  FinishRun();
  SpotParams full{};
  for (int i = 0; i < 500; ++i) AppendSpot(&full, {20 + i % 300, 20, 10});
  dlg->GetViewMgr()->SetSpotParams(&full);
  const size_t submitted = env.submits.size();
  ClickAt({234, 178});
  EXPECT_EQ(Count(), 500);
  EXPECT_EQ(env.submits.size(), submitted);
  // A corrupt count from outside is clamped.
  full.count = 9000;
  dlg->GetViewMgr()->SetSpotParams(&full);
  EXPECT_EQ(Count(), 500);
  ClickAt({150, 150});  // off the photo
  EXPECT_EQ(Count(), 500);
}

TEST_F(DeSpotDlgTest, HistoryPositionsAndButtons) {
  Open();
  CEditOPHistoryMgr *h = dlg->GetHistory();
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnUndo));
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnRevert));
  for (int i = 0; i < 3; ++i) {
    ClickAt({200.0 + 40 * i, 200});
    FinishRun();
  }
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(h->GetPosition(), 2);
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnUndo));
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnReset));
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnRevert));
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnRedo));
  dlg->GetPanel()->Undo();
  EXPECT_EQ(h->GetPosition(), 1);
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnRedo));
  EXPECT_TRUE(CoverShown());  // without indicator
  EXPECT_FALSE(dlg->GetElement(CDeSpotDlg::kNpWaiting)->GetVisible());
  FinishRun();
  // Reset: back to the photo's own list (none), the operations kept for Redo.
  dlg->GetPanel()->Reset();
  EXPECT_EQ(h->GetPosition(), -1);
  EXPECT_EQ(h->GetCount(), 3);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnRedo));
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnUndo));
  FinishRun();
  dlg->GetPanel()->Redo();
  EXPECT_EQ(h->GetPosition(), 0);
  EXPECT_EQ(Count(), 1);
  FinishRun();
  // Revert: list and history empty, nothing to undo, redo or reset; a run without a list.
  dlg->GetPanel()->Revert();
  EXPECT_EQ(h->GetCount(), 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnUndo));
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnRedo));
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnReset));
  EXPECT_FALSE(Enabled(CDeSpotPanel::kBtnRevert));
  EXPECT_FALSE(env.submits.back().has_value());
  FinishRun();
  // Undo after one spot goes back to the list at opening and enables Redo.
  ClickAt({250, 250});
  FinishRun();
  dlg->GetPanel()->Undo();
  EXPECT_EQ(h->GetPosition(), -1);
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnRedo));
}

TEST_F(DeSpotDlgTest, CancelAndCloseResubmitOnlyWhenTheListsDiffer) {
  SpotParams own{};
  AppendSpot(&own, {50, 60, 7});
  env.photo->SetSpotParams(&own);
  Open();
  dlg->OnCancel();  // unchanged
  EXPECT_EQ(env.resubmits, 0);
  EXPECT_EQ(env.closes, 1);
  ClickAt({234, 178});
  FinishRun();
  dlg->OnCloseWindow();
  EXPECT_EQ(env.resubmits, 1);
  dlg->OnCancel();
  EXPECT_EQ(env.resubmits, 2);
  SpotParams kept{};
  ASSERT_TRUE(env.photo->GetSpotParams(&kept));
  EXPECT_EQ(kept.count, 1);  // the photo's own list is untouched
}

TEST_F(DeSpotDlgTest, OkPaths) {
  // Empty list: stored and the edit resubmitted.
  Open();
  dlg->OnOK();
  SpotParams stored{};
  ASSERT_TRUE(env.photo->GetSpotParams(&stored));
  EXPECT_EQ(stored.count, 0);
  EXPECT_EQ(env.resubmits, 1);
  EXPECT_EQ(env.closes, 1);
  // A finished run: its image becomes the result without a new run.
  ClickAt({234, 178});
  FinishRun();
  dlg->OnOK();
  ASSERT_TRUE(env.photo->GetSpotParams(&stored));
  EXPECT_EQ(stored.count, 1);
  EXPECT_EQ(env.resubmits, 1);
  EXPECT_EQ(env.shown_in_main, 1);
  EXPECT_EQ(env.photo->GetDeSpotStatus(), 0);
  EXPECT_EQ(env.photo->GetResultImageStatus(), 16);
  // A run still going: resubmitted instead.
  ClickAt({260, 178});
  dlg->OnOK();
  EXPECT_EQ(env.resubmits, 2);
  EXPECT_EQ(env.shown_in_main, 1);
  // Without a main frame: only closed.
  env.main_frame = false;
  const int closes = env.closes;
  dlg->OnOK();
  EXPECT_EQ(env.closes, closes + 1);
  EXPECT_EQ(env.resubmits, 2);
}

TEST_F(DeSpotDlgTest, KeysAreIgnoredUnderTheCoverButReturnStillConfirms) {
  Open();
  CDeSpotPanel *panel = dlg->GetPanel();
  dlg->ShowWaiting(true, true);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyH));
  EXPECT_EQ(panel->GetEditMode(), kSpotToolSpot);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyRightBracket));
  EXPECT_EQ(panel->GetSpotRadius(), 10);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeyEscape));
  EXPECT_EQ(env.closes, 0);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeySpace));
  EXPECT_FALSE(env.space);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeyReturn));
  EXPECT_EQ(env.closes, 1);
  dlg->ShowWaiting(false, false);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyH));
  EXPECT_EQ(panel->GetEditMode(), kSpotToolPan);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyJ));
  EXPECT_EQ(panel->GetEditMode(), kSpotToolSpot);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeySpace));
  EXPECT_TRUE(env.space);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeySpace));
  EXPECT_FALSE(env.space);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeyEscape));
  EXPECT_EQ(env.closes, 2);
  // Ctrl+Z and Ctrl+Shift+Z walk the history; Z alone does nothing.
  ClickAt({234, 178});
  FinishRun();
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyZ));
  EXPECT_EQ(Count(), 1);
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyZ, true));
  EXPECT_EQ(Count(), 0);
  FinishRun();
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyZ, true, true));
  EXPECT_EQ(Count(), 1);
  FinishRun();
  // Ctrl let go before Z: the press's modifiers count.
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeyZ, true));
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyZ));
  EXPECT_EQ(Count(), 0);
  FinishRun();
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyZ));  // and only for that press
  EXPECT_EQ(Count(), 0);
}

TEST_F(DeSpotDlgTest, ReturnInTheZoomFieldOnlyEndsTheEditing) {
  Open();
  stage->app->SetFocus(dlg->GetElement(CDeSpotDlg::kEdtZoom));
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyDown, kToolKeyReturn));
  EXPECT_EQ(env.end_editing, 1);
  EXPECT_EQ(env.closes, 0);
}

TEST_F(DeSpotDlgTest, ZoomFieldFilterAndPercentage) {
  Open();
  auto *edit = dynamic_cast<PubQuindle::Edit *>(dlg->GetElement(CDeSpotDlg::kEdtZoom));
  ASSERT_NE(edit, nullptr);
  auto text = [&] {
    char b[64] = {0};
    edit->GetText(b, sizeof b);
    return std::string(b);
  };
  edit->SetText("1x5/0%");
  dlg->OnZoomTextChanged(edit, nullptr);
  EXPECT_EQ(text(), "150%");
  // 250 with a maximum of 400 % zooms to 2.5.
  stage->app->SetFocus(nullptr);
  edit->SetText("250");
  dlg->GetPanel()->OnZoomEditDone(edit, nullptr);
  EXPECT_NEAR(viewer->GetScale(), 2.5, 1e-9);
  EXPECT_EQ(text(), "250%");
  EXPECT_TRUE(env.alerts.empty());
  // No digits, or 0 below the fitting scale: the alert with the range, the zoom kept.
  for (const char *bad : {"abc", "0"}) {
    edit->SetText(bad);
    dlg->GetPanel()->OnZoomEditDone(edit, nullptr);
    EXPECT_NEAR(viewer->GetScale(), 2.5, 1e-9) << bad;
    EXPECT_EQ(text(), "250%") << bad;
  }
  ASSERT_EQ(env.alerts.size(), 2u);
  const int lowest = static_cast<int>(viewer->GetReferenceScale() * 100);
  EXPECT_EQ(env.alerts[0], "Enter a number from " + std::to_string(lowest) + " to 400.");
}

TEST_F(DeSpotDlgTest, ZoomBarFitInBoxAndMenuCommands) {
  // Twice the photo area: the photo fits at 50 %.
  CZBAutoPtr<CImageData> image = edit_view_test::GradientImage(1336, 1040);
  env.photo->SetImage(image);
  env.photo->SetResultImage(image);
  Open();
  CDeSpotPanel *panel = dlg->GetPanel();
  auto *edit = dynamic_cast<PubQuindle::Edit *>(panel->GetElement(CDeSpotPanel::kEdtZoom));
  auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(panel->GetElement(CDeSpotPanel::kScrZoom));
  auto *box = dynamic_cast<PubQuindle::CheckBox *>(panel->GetElement(CDeSpotPanel::kChckNavFitin));
  ASSERT_TRUE(edit && bar && box);
  auto text = [&] {
    char b[64] = {0};
    edit->GetText(b, sizeof b);
    return std::string(b);
  };
  auto settle = [&] {
    ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsAnimating() && !viewer->IsZoomBusy(); }, 3.0));
  };

  // A moving bar only shows the percentage; the end of the move, from the bar, zooms.
  const struct {
    int32_t type;
    bool from_bar;
    double value, scale;
  } scrolls[] = {{2, true, 2.0, 1.0}, {5, false, 2.0, 1.0}, {5, true, 2.0, 2.0}, {4, true, 3.0, 3.0}};
  for (const auto &c : scrolls) {
    PubQuindle::ScrollEventArgs args(0x170001, bar, c.type, c.value);
    panel->OnZoomScroll(c.from_bar ? bar : nullptr, &args);
    EXPECT_NEAR(viewer->GetScale(), c.scale, 1e-9) << c.type;
    EXPECT_EQ(text(), std::to_string(static_cast<int>(c.value * 100)) + "%") << c.type;
  }
  EXPECT_NEAR(bar->GetValue(), 3.0, 1e-9);

  // The fit-in box: checked, the fitting scale; cleared, 100 %.
  const double fit = viewer->GetReferenceScale();
  box->SetChecked(1);
  panel->OnFitInClicked(box, nullptr);
  settle();
  EXPECT_NEAR(fit, 0.5, 0.01);
  EXPECT_NEAR(viewer->GetScale(), fit, 1e-6);
  EXPECT_EQ(text(), std::to_string(static_cast<int>(fit * 100)) + "%");
  EXPECT_TRUE(box->IsChecked());
  EXPECT_FALSE(panel->GetZoomToFitInStyle());
  box->SetChecked(0);
  panel->OnFitInClicked(box, nullptr);
  settle();
  EXPECT_NEAR(viewer->GetScale(), 1.0, 1e-6);
  EXPECT_FALSE(box->IsChecked());
  EXPECT_FALSE(panel->GetActualSizeStyle());

  // The menu: a step in leaves 100 % and can be stepped back; fit and actual size set the box.
  panel->SetZoomInStyle();
  settle();
  EXPECT_GT(viewer->GetScale(), 1.0 + 1e-6);
  EXPECT_TRUE(panel->GetActualSizeStyle());
  EXPECT_TRUE(panel->GetZoomOutStyle());
  EXPECT_TRUE(Enabled(CDeSpotPanel::kBtnZoomOut));
  const double stepped = viewer->GetScale();
  panel->SetZoomOutStyle();
  settle();
  EXPECT_LT(viewer->GetScale(), stepped - 1e-6);
  panel->SetZoomToFitStyle();
  settle();
  EXPECT_TRUE(box->IsChecked());
  EXPECT_NEAR(viewer->GetScale(), fit, 1e-6);
  panel->SetActualSizeStyle();
  settle();
  EXPECT_FALSE(box->IsChecked());
  EXPECT_NEAR(viewer->GetScale(), 1.0, 1e-6);
}

// As soon as an animated zoom has settled, before any later layout, the zoom field and buttons
// show where it settled.
TEST_F(DeSpotDlgTest, TheZoomControlsShowWhereAnAnimatedZoomSettled) {
  // Twice the photo area: the photo fits at 50 %.
  CZBAutoPtr<CImageData> image = edit_view_test::GradientImage(1336, 1040);
  env.photo->SetImage(image);
  env.photo->SetResultImage(image);
  Open();
  tool_zoom_test::CheckZoomSettles(dlg->GetPanel(), viewer, stage.get());
}

// Scrolling over the window moves the photo: a plain wheel turn at once by its vertical delta; a
// scroll with phases by what it gathered, at each firing of its timer, until it ends. Under the
// cover nothing moves.
TEST_F(DeSpotDlgTest, ScrollingMovesThePhoto) {
  // Larger than the photo area at 100 %, so that it can move both ways.
  CZBAutoPtr<CImageData> image = edit_view_test::GradientImage(1336, 1040);
  env.photo->SetImage(image);
  env.photo->SetResultImage(image);
  Open();
  using P = ToolSysEvent;
  auto scroll = [](double dx, double dy, P::Phase phase, P::Phase momentum) {
    ToolSysEvent e;
    e.type = P::kScrollWheel, e.dx = dx, e.dy = dy, e.phase = phase, e.momentum = momentum;
    return e;
  };
  auto offset = [&] {
    DPOINT o{0, 0};
    viewer->GetOffset(&o);
    return o;
  };
  const struct {
    ToolSysEvent event;
    bool fire;  // the timer fires after the event
    double x, y;  // the offset after it
    bool armed;
  } steps[] = {
      {scroll(5, 12, P::kPhaseNone, P::kPhaseNone), false, 0, 12, false},    // plain: y only, at once
      {scroll(3, 4, P::kPhaseBegan, P::kPhaseNone), false, 0, 12, true},      // gathered
      {scroll(2, 6, P::kPhaseChanged, P::kPhaseNone), true, 5, 22, true},     // moved by the sum
      {scroll(1, -2, P::kPhaseNone, P::kPhaseChanged), true, 6, 20, true},    // momentum counts
      {scroll(0, 0, P::kPhaseNone, P::kPhaseNone), true, 6, 20, true},        // nothing gathered
      {scroll(9, 9, P::kPhaseEnded, P::kPhaseNone), false, 6, 20, false},     // the end drops it
      {scroll(-4, -30, P::kPhaseNone, P::kPhaseNone), false, 6, -10, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    dlg->OnSysEvent(steps[i].event);
    if (steps[i].fire) dlg->OnScrollTimer();
    EXPECT_NEAR(offset().x, steps[i].x, 1e-9);
    EXPECT_NEAR(offset().y, steps[i].y, 1e-9);
    EXPECT_EQ(dlg->IsScrollTimerArmed(), steps[i].armed);
  }
  // The timer repeats every 10 ms: each gathered move lands without a new start.
  dlg->OnSysEvent(scroll(0, 0, P::kPhaseBegan, P::kPhaseNone));
  for (double y : {-6.0, -2.0}) {
    dlg->OnSysEvent(scroll(0, y - offset().y, P::kPhaseChanged, P::kPhaseNone));
    EXPECT_TRUE(edit_view_test::PumpUntil([&] { return std::fabs(offset().y - y) < 1e-9; }, 1.0)) << y;
  }
  dlg->OnSysEvent(scroll(0, 0, P::kPhaseEnded, P::kPhaseNone));
  ASSERT_NEAR(offset().y, -2, 1e-9);
  dlg->ShowWaiting(true, true);
  dlg->OnSysEvent(scroll(0, 40, P::kPhaseNone, P::kPhaseNone));
  dlg->OnSysEvent(scroll(0, 40, P::kPhaseBegan, P::kPhaseNone));
  EXPECT_NEAR(offset().y, -2, 1e-9);
  EXPECT_FALSE(dlg->IsScrollTimerArmed());
}

// The magnify gesture: any positive magnification steps in, any negative one out, none leaves the
// zoom; the smart form fits a photo that is not fitted and shows a fitted one at 100 %. The
// zoom field follows at once; under the cover nothing changes.
TEST_F(DeSpotDlgTest, TheMagnifyGestureStepsOrTogglesTheZoom) {
  CZBAutoPtr<CImageData> image = edit_view_test::GradientImage(1336, 1040);
  env.photo->SetImage(image);
  env.photo->SetResultImage(image);
  Open();
  auto *edit = dynamic_cast<PubQuindle::Edit *>(dlg->GetPanel()->GetElement(CDeSpotPanel::kEdtZoom));
  ASSERT_NE(edit, nullptr);
  auto text = [&] {
    char b[64] = {0};
    edit->GetText(b, sizeof b);
    return std::string(b);
  };
  enum Want { kIn, kOut, kSame, kFit, kActual };
  const struct {
    double magnification;
    bool smart;
    Want want;
  } cases[] = {{0.1, false, kIn}, {2.0, false, kIn}, {-0.1, false, kOut}, {0, false, kSame},
               {0, true, kFit},   {0.5, true, kActual}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.magnification) + " " + std::to_string(c.smart));
    viewer->SetScale(1.5);
    stage->Settle();
    if (c.want == kActual) {
      viewer->SetFitIn();
      stage->Settle();
      ASSERT_TRUE(viewer->IsFitIn());
    }
    edit->SetText("");
    const double before = viewer->GetScale();
    dlg->OnMagnify(c.magnification, c.smart);
    if (c.want == kFit) EXPECT_TRUE(viewer->IsFitIn());
    if (c.want == kActual) EXPECT_EQ(text(), "100%");  // before any layout
    ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsAnimating() && !viewer->IsZoomBusy(); }, 3.0));
    stage->Settle();
    const double after = viewer->GetScale();
    switch (c.want) {
      case kIn: EXPECT_GT(after, before + 1e-6); break;
      case kOut: EXPECT_LT(after, before - 1e-6); break;
      case kSame: EXPECT_NEAR(after, before, 1e-9); break;
      case kFit: EXPECT_NEAR(after, viewer->GetReferenceScale(), 1e-9); break;
      case kActual: EXPECT_NEAR(after, 1.0, 1e-9); break;
    }
    if (c.want == kSame) EXPECT_EQ(text(), "");
    else if (c.want == kActual) EXPECT_EQ(text(), "100%");
    else EXPECT_EQ(text(), std::to_string(static_cast<int>(after * 100)) + "%");
  }
  dlg->ShowWaiting(true, true);
  viewer->SetScale(1.5);
  dlg->OnMagnify(1.0, false);
  dlg->OnMagnify(0, true);
  EXPECT_NEAR(viewer->GetScale(), 1.5, 1e-9);
  EXPECT_FALSE(viewer->IsFitIn());
}

TEST_F(DeSpotDlgTest, PanelDefaultsSizesAndSettings) {
  Open();
  CDeSpotPanel *panel = dlg->GetPanel();
  EXPECT_EQ(panel->GetEditMode(), kSpotToolSpot);
  EXPECT_EQ(panel->GetSpotRadius(), 10);
  auto checked = [&](int i) { return dynamic_cast<PubQuindle::CheckBox *>(panel->GetElement(i))->IsChecked() != 0; };
  EXPECT_TRUE(checked(CDeSpotPanel::kChkSpot1));
  EXPECT_TRUE(checked(CDeSpotPanel::kChkPen));
  EXPECT_TRUE(checked(CDeSpotPanel::kChckNavFitin));  // the photo opens fitted in
  EXPECT_TRUE(dlg->GetPanel()->GetElement(CDeSpotPanel::kDplSpotSize)->GetVisible());
  // "[" at 10 stays; "]" climbs to 80 and stays, each step reported.
  panel->ChangeSpotSize(false);
  EXPECT_EQ(panel->GetSpotRadius(), 10);
  for (int i = 0; i < 5; ++i) panel->ChangeSpotSize(true);
  EXPECT_EQ(panel->GetSpotRadius(), 80);
  EXPECT_TRUE(checked(CDeSpotPanel::kChkSpot5));
  ASSERT_GE(env.actions.size(), 5u);
  EXPECT_EQ(env.actions[1], std::make_pair(3002u, 1));
  EXPECT_EQ(env.actions[4], std::make_pair(3002u, 4));
  // A size box clicked under the pan tool switches to the spot tool.
  panel->SetEditMode(kSpotToolPan);
  EXPECT_TRUE(checked(CDeSpotPanel::kChkDrag));
  PubQuindle::Element *box3 = panel->GetElement(CDeSpotPanel::kChkSpot1 + 2);
  panel->OnSpotSizeClicked(box3, nullptr);
  EXPECT_EQ(panel->GetEditMode(), kSpotToolSpot);
  EXPECT_EQ(panel->GetSpotRadius(), 40);
  EXPECT_EQ(env.actions.back(), std::make_pair(3002u, 2));
  dlg->Uninit();
  dlg = nullptr;
  EXPECT_EQ(env.settings["SpotRadius"], 40);
  EXPECT_EQ(env.settings["EditMode"], kSpotToolSpot);
}

TEST_F(DeSpotDlgTest, UninitDiscardsAnUnusedImageAndAFailedRunUnlocks) {
  Open();
  ClickAt({234, 178});
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return CoverShown(); }));
  FinishRun(false);  // no image: the cover still goes
  EXPECT_FALSE(CoverShown());
  ClickAt({260, 178});
  FinishRun();
  EXPECT_EQ(env.photo->GetDeSpotStatus(), 16);
  dlg->Uninit();
  dlg = nullptr;
  EXPECT_EQ(env.photo->GetDeSpotStatus(), 0);
  CImageData *left = nullptr;
  EXPECT_FALSE(env.photo->GetDeSpotImage(&left));
}

TEST_F(DeSpotDlgTest, ResultsOfOtherPhotosAndTypesAreIgnored) {
  Open();
  ClickAt({234, 178});
  dlg->ShowWaiting(true, true);
  CZBAutoPtr<CMediaInfo> other(new CMediaInfo("/tmp/despot_test/other.jpg", 0));
  CZBAutoPtr<CPhotoEditTask> foreign(new CPhotoEditTask(other, 0x10000, nullptr, false, false));
  dlg->GetViewMgr()->OnEditDone(kToolEditDoneEvent, true, foreign);
  EXPECT_TRUE(CoverShown());
  CZBAutoPtr<CPhotoEditTask> view_edit(new CPhotoEditTask(env.photo, 17, nullptr, false, false));
  dlg->GetViewMgr()->OnEditDone(kToolEditDoneEvent, true, view_edit);
  EXPECT_TRUE(CoverShown());
  EXPECT_EQ(dlg->GetViewMgr()->OnEditDone(kToolEditDoneEvent, true, nullptr), static_cast<int32_t>(kToolFail));
  CZBAutoPtr<CPhotoEditTask> upper(new CPhotoEditTask(env.photo, 0x10000, nullptr, false, false));
  FinishRun();
  EXPECT_FALSE(CoverShown());
}

TEST_F(DeSpotDlgTest, WithoutAPhotoThereIsNoPanelOrView) {
  env.photo = nullptr;
  dlg = new CDeSpotDlg(&env, stage->app, stage->Root(), std::string(EDIT_VIEW_RESOURCES) + "/UI");
  dlg->Init();
  EXPECT_EQ(dlg->GetPanel(), nullptr);
  EXPECT_EQ(dlg->GetViewMgr(), nullptr);
  dlg->OnOK();
  dlg->OnCancel();
  dlg->OnSysEvent(DsKey(ToolSysEvent::kKeyUp, kToolKeyH));
  EXPECT_EQ(env.closes, 2);
  EXPECT_EQ(env.resubmits, 0);
}

}  // namespace
