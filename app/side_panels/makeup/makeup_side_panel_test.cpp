// The makeup panel in the program's side area, headless: the real framework, main frame and side
// panels, the panel made by its factory from the custom panel's "New makeup".
#include "makeup_side_panel.h"

#include <gtest/gtest.h>

#include "custom_panel.h"
#include "effect_panel_base.h"
#include "save_style_dlg.h"
#include "side_panel_test_support.h"

namespace {

class MakeupSidePanelTest : public side_test::SidePanelFixture {
 protected:
  void SetUp() override {
    InstallMakeupSidePanel();
    SidePanelFixture::SetUp();
  }
  void TearDown() override {
    SidePanelFixture::TearDown();
    CSidePanelMgr::SetMakeupPanelFactory(nullptr);
  }
  // The custom tab, then "New makeup"; the panel as the manager holds it.
  CMakeupSidePanel *OpenMakeup() {
    Click("Chk_DIY");
    Click("Btn_MakeupAdd");
    return dynamic_cast<CMakeupSidePanel *>(Mgr()->GetMakeupPanel());
  }
  PubQuindle::Element *Parent(PubQuindle::Element *e) { return e ? e->GetParentElement() : nullptr; }
};

TEST_F(MakeupSidePanelTest, NewMakeupShowsThePanelInTheSideAreaOverThePlainPhoto) {
  Import(1);
  CMakeupSidePanel *panel = OpenMakeup();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->GetMakeupMgr(), nullptr);
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 2);
  // Its layout sits in the side area's body, shown; the tabs and the other panels are hidden.
  ASSERT_NE(panel->GetLayout(), nullptr);
  EXPECT_EQ(Parent(panel->GetLayout()), Find("Grd_SideBody"));
  EXPECT_TRUE(panel->GetLayout()->GetVisible());
  EXPECT_FALSE(Visible("np_SidePanel"));
  EXPECT_FALSE(Visible("Dpn_DIY"));
  EXPECT_FALSE(Visible("MTG_Style"));
  // The custom panel's records without makeup: the photo is shown plain, no record submitted.
  std::vector<side_test::SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0].has_effect);
  // The manager hands the makeup panel's records to whoever renders.
  CleanupParams *cleanup = nullptr, *mine_c = nullptr;
  EffectParams *effect = nullptr, *mine_e = nullptr;
  Mgr()->GetCurrentEffectParams(&cleanup, &effect);
  panel->GetMakeupMgr()->GetParams(&mine_c, &mine_e);
  EXPECT_EQ(cleanup, mine_c);
  EXPECT_EQ(effect, mine_e);
  EXPECT_EQ(panel->GetMakeupMgr()->GetComboText(), panel->Text(kIdsSelectPreset));
}

TEST_F(MakeupSidePanelTest, APresetSubmitsItsRecordsAndCancelAsksBeforeLeaving) {
  Import(1);
  CMakeupSidePanel *panel = OpenMakeup();
  ASSERT_NE(panel, nullptr);
  TakeEdits();
  CMakeupPanelMgr *mgr = panel->GetMakeupMgr();
  testing::internal::CaptureStderr();
  mgr->LoadPreset("Smoky Evening");
  const std::string log = testing::internal::GetCapturedStderr();
  // The log names the blocks the edit changed.
  EXPECT_NE(log.find("makeup panel: block 10 Lipstick Enable=1 nIntensity="), std::string::npos) << log;
  EXPECT_NE(log.find("makeup panel: block 8 EyeShadow Enable=1 "), std::string::npos) << log;
  std::vector<side_test::SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  ASSERT_TRUE(edits[0].has_effect);
  EXPECT_EQ(edits[0].effect.Lipstick.Enable, 1);
  EXPECT_EQ(edits[0].effect.EnableMakeup, 1);
  EXPECT_TRUE(mgr->GetButtonStates().ok);
  // "No", the default, keeps the panel and the photo.
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});
  Click("Btn_Cancel");
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, framework_->Text("IDS_MAKEUP_NOTSAVETIP"));
  EXPECT_EQ(ui_.alerts[0].title, framework_->GetAppTitle().value_or(""));
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 2);
  EXPECT_TRUE(TakeEdits().empty());
  // "Yes" goes back to the custom panel, whose records (makeup off) are rendered again.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  Click("Btn_Cancel");
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  EXPECT_TRUE(Checked("Chk_DIY"));
  EXPECT_TRUE(Visible("np_SidePanel"));
  EXPECT_FALSE(panel->GetLayout()->GetVisible());
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0].has_effect && edits[0].effect.Lipstick.Enable);
}

TEST_F(MakeupSidePanelTest, AfterASaveTheCustomPanelAddsAndAppliesTheSet) {
  Import(1);
  CMakeupSidePanel *panel = OpenMakeup();
  ASSERT_NE(panel, nullptr);
  panel->GetMakeupMgr()->LoadPreset("Berry Lips");
  TakeEdits();
  usage_.clear();
  const size_t sets = Custom()->GetMakeupSetCount();
  // The dialog calls this once it stored the set; a shipped set's name stands for it here.
  panel->OnMakeupSaved("Berry Lips");
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  EXPECT_EQ(Custom()->GetMakeupSetCount(), sets + 1);
  EXPECT_EQ(Custom()->GetMakeupName(), "berry_lips");
  EXPECT_EQ(Effect()->Lipstick.Enable, 1);
  std::vector<side_test::SeenEdit> edits = TakeEdits();
  ASSERT_FALSE(edits.empty());
  EXPECT_EQ(edits.back().effect.Lipstick.Enable, 1);
  bool saved = false;
  for (const shell_test::RecordedUsage &u : usage_) saved |= u.code == 2705;
  EXPECT_TRUE(saved);
}

TEST_F(MakeupSidePanelTest, WithoutChangesCancelLeavesAtOnceAndTheSaveButtonStaysOff) {
  Import(1);
  CMakeupSidePanel *panel = OpenMakeup();
  ASSERT_NE(panel, nullptr);
  TakeEdits();
  EXPECT_FALSE(panel->GetMakeupMgr()->GetButtonStates().ok);
  bool ran = false;
  SetSaveDialogRunner([&](bool, CSidePanelMgr *) { ran = true; });
  Click("Btn_OK");
  EXPECT_FALSE(ran);
  Click("Btn_Cancel");
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  // Back again: the panel is the same one, its history empty.
  Click("Btn_MakeupAdd");
  EXPECT_EQ(Mgr()->GetMakeupPanel(), panel);
  EXPECT_EQ(panel->GetMakeupMgr()->GetHistory()->GetSize(), 0);
  panel->GetMakeupMgr()->LoadPreset("Berry Lips");
  Click("Btn_OK");
  EXPECT_TRUE(ran);
  SetSaveDialogRunner(nullptr);
}

}  // namespace
