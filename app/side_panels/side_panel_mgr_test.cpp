#include "side_panel_mgr.h"

#include <gtest/gtest.h>

#include "side_panel_test_support.h"

namespace {

using shell_test::RecordedUsage;
using side_test::SidePanelFixture;

TEST(SidePanelBucket, TenStepsOfTenAndNothingOutside) {
  struct Case {
    int strength, bucket;
  } cases[] = {{0, 1}, {10, 1}, {11, 2}, {20, 2}, {21, 3}, {50, 5}, {90, 9}, {91, 10}, {100, 10}, {101, 0}, {-1, 0}};
  for (const Case &c : cases) EXPECT_EQ(IntensityBucket(c.strength), c.bucket) << c.strength;
  // Every strength against a slow count of tens.
  for (int s = 0; s <= 100; ++s) {
    int bucket = 1;
    for (int top = 10; top < s; top += 10) ++bucket;
    EXPECT_EQ(IntensityBucket(s), bucket) << s;
  }
}

class SidePanelMgrTest : public SidePanelFixture {};

TEST_F(SidePanelMgrTest, FirstStartShowsTheStyleListOnly) {
  CSidePanelMgr *mgr = Mgr();
  EXPECT_EQ(mgr->GetCurrentPanelIndex(), 0);
  EXPECT_NE(mgr->GetStylePanel(), nullptr);
  EXPECT_EQ(mgr->GetCustomPanel(), nullptr);
  EXPECT_TRUE(Checked("Chk_Style"));
  EXPECT_FALSE(Checked("Chk_DIY"));
  EXPECT_TRUE(Visible("MTG_Style"));
  EXPECT_FALSE(Visible("Dpn_DIY"));
  // No style selected: the outputs stay as the caller set them.
  CleanupParams *c = nullptr;
  EffectParams *e = nullptr;
  EXPECT_EQ(mgr->GetCurrentEffectParams(&c, &e), 1);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(e, nullptr);
  Click("Chk_DIY");
  EXPECT_EQ(mgr->GetCurrentPanelIndex(), 1);
  ASSERT_NE(mgr->GetCustomPanel(), nullptr);
  EXPECT_TRUE(Checked("Chk_DIY"));
  EXPECT_FALSE(Checked("Chk_Style"));
  EXPECT_TRUE(Visible("Dpn_DIY"));
  EXPECT_FALSE(Visible("MTG_Style"));
  EXPECT_EQ(mgr->GetCurrentEffectParams(&c, &e), 1);
  CleanupParams *own_c = nullptr;
  EffectParams *own_e = nullptr;
  mgr->GetCustomPanel()->GetParams(&own_c, &own_e);
  EXPECT_EQ(c, own_c);
  EXPECT_EQ(e, own_e);
  bool custom = false;
  EXPECT_EQ(mgr->GetCurrentStyleId(&custom), std::optional<std::string>(kCustomStyleId));
  EXPECT_TRUE(custom);
  // The first showing of the custom panel asks the guide for its steps 3 to 5, once.
  EXPECT_EQ(guides_, (std::vector<std::pair<int, int>>{{3, 5}}));
}

// The toggle-click table: (panel shown, toggle clicked, custom changed, differs from the selected
// style, answer) → (panel switched, photo rendered again, toggle state).
TEST_F(SidePanelMgrTest, ToggleClickTable) {
  Import(1);
  struct Case {
    int from;
    const char *toggle;
    bool changed, select_style, answer_yes;
    int want_panel;
    size_t want_renders;
    bool want_style_checked;
  } cases[] = {
      {1, "Chk_Style", false, false, false, 0, 1, true},  // unchanged, no style selected: differs, renders
      {1, "Chk_Style", true, false, false, 1, 0, false},  // changed, stays
      {1, "Chk_Style", true, false, true, 0, 1, true},    // changed, leaves: renders
      {1, "Chk_Style", false, true, false, 0, 0, true},   // equal to the selected style: no render
      {1, "Chk_DIY", true, false, false, 1, 0, false},    // the custom panel's own toggle stays checked
      {0, "Chk_Style", false, true, false, 0, 0, true},   // the style list's own toggle stays checked
      {2, "Chk_Style", false, false, false, 0, 0, true},  // from the makeup panel: no question, no render
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << c.toggle << c.changed << c.select_style << c.answer_yes);
    CSidePanelMgr *mgr = Mgr();
    mgr->SwitchPanel(0);
    mgr->CheckPanelButton(0);
    CStylePanel *style = mgr->GetStylePanel();
    ASSERT_NE(style, nullptr);
    if (c.select_style) style->OnStyleClick(1, 0);
    else if (style->GetSelectedStyleId()) style->OnStyleClick(style->GetSelection().first, style->GetSelection().second);
    if (c.from != 0) {
      Click("Chk_DIY");  // opens from the selected style
      ASSERT_EQ(mgr->GetCurrentPanelIndex(), 1);
    }
    if (c.changed) {
      CleanupParams *cp;
      EffectParams *ep;
      Custom()->GetParams(&cp, &ep);
      ep->EnableCleanup = 1;
      ep->SlenderFace.Enable = 1;
      ep->SlenderFace.nIntensity = 40;
    }
    if (c.from == 2) mgr->SwitchPanel(2);
    TakeEdits();
    ui_.alerts.clear();
    ui_.alert_answers.push_back({c.answer_yes ? shellui::kAlertSecondButton : shellui::kAlertFirstButton, false});
    Click(c.toggle);
    const bool asked = c.from == 1 && c.changed && std::string(c.toggle) == "Chk_Style";
    EXPECT_EQ(ui_.alerts.size(), asked ? 1u : 0u);
    if (asked && !ui_.alerts.empty()) {
      EXPECT_EQ(ui_.alerts[0].message, side_panels::Text(framework_.get(), "IDS_DIY_NOTSAVETIP"));
      EXPECT_EQ(ui_.alerts[0].buttons, (std::vector<std::string>{"No", "Yes"}));
      EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
    }
    ui_.alert_answers.clear();
    EXPECT_EQ(mgr->GetCurrentPanelIndex(), c.want_panel);
    EXPECT_EQ(TakeEdits().size(), c.want_renders);
    EXPECT_EQ(Checked("Chk_Style"), c.want_style_checked);
    EXPECT_EQ(Checked("Chk_DIY"), !c.want_style_checked);
    EXPECT_TRUE(Visible("np_SidePanel"));
    if (c.changed) Custom()->OpenStyle(0, nullptr);  // no changes left for the next case
  }
}

TEST_F(SidePanelMgrTest, TrackAppliedParamsReportsEveryEffectInOrder) {
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 55};
  e.EnableCleanup = 1;
  e.EnableMakeup = 1;
  e.AntiShine = {1, 0, -1};
  e.SlenderFace = {1, 70, -1};
  e.EyeBrighten = {0, 90, -1};  // off: 0
  e.TZone = {1, 100, -1};
  e.Depoush.Enable = 1;
  e.EyeEnlarger = {1, 11, -1};
  e.Smile = {1, 101, -1};  // outside the range: 0
  e.TeethWhiten = {1, 35, -1};
  e.Fundation.Enable = 1;
  e.Blush.Enable = 1;
  e.Lipstick.Enable = 1;
  e.DeBlemish.Enable = 1;  // never reported
  usage_.clear();
  Mgr()->TrackAppliedParams(&c, &e, "");
  std::vector<RecordedUsage> want = {
      {2801, {6}}, {2802, {1}}, {2803, {7}}, {2804, {0}}, {2805, {10}}, {2806, {1}}, {2807, {2}}, {2808, {0}},
      {2809, {4}}, {2850, {1}}, {2851, {0}}, {2852, {1}}, {2853, {0}}, {2854, {0}}, {2855, {0}}, {2856, {0}},
      {2857, {0}}, {2858, {0}}, {2859, {0}}, {2860, {1}}, {2600, {0}}};
  EXPECT_EQ(usage_, want);
  // With the clean-up master switch off every clean-up action is 0; makeup follows its own.
  c.EnableCleanup = 0;
  e.EnableCleanup = 0;
  e.EnableMakeup = 0;
  usage_.clear();
  Mgr()->TrackAppliedParams(&c, &e, nullptr);
  ASSERT_EQ(usage_.size(), want.size());
  for (const RecordedUsage &u : usage_) EXPECT_EQ(u.value, std::vector<uint8_t>{0}) << u.code;
  // A named makeup set: its own action, then 2600 with 1.
  StyleList sets;
  framework_->GetResLoader()->GetAllMakeupStyles(&sets);
  ASSERT_FALSE(sets.empty());
  usage_.clear();
  Mgr()->TrackAppliedParams(&c, &e, sets[0]->GetFileTitle().c_str());
  ASSERT_GE(usage_.size(), 2u);
  EXPECT_EQ(usage_[usage_.size() - 2], (RecordedUsage{sets[0]->GetActionId(), {1}}));
  EXPECT_EQ(usage_.back(), (RecordedUsage{2600, {1}}));
  usage_.clear();
  Mgr()->TrackAppliedParams(nullptr, &e, nullptr);
  EXPECT_TRUE(usage_.empty());
}

TEST_F(SidePanelMgrTest, LastPanelAndTheLastCustomStyleSurviveARestart) {
  Click("Chk_DIY");
  CleanupParams *c;
  EffectParams *e;
  Custom()->GetParams(&c, &e);
  e->EnableCleanup = 1;
  e->SlenderFace = {1, 70, -1};
  Restart();
  EXPECT_EQ(framework_->GetProfile()->GetUserProfileInt("SidePanel", "LastPanel", 0), 1);
  ASSERT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  Custom()->GetParams(&c, &e);
  EXPECT_EQ(e->SlenderFace.Enable, 1);
  EXPECT_EQ(e->SlenderFace.nIntensity, 70);
  EXPECT_TRUE(Custom()->IsChanged());  // loaded as unsaved changes
  // Ending on the style panel stores 0 and saves no last custom style.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  Click("Chk_Style");
  ASSERT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
  std::string last = framework_->GetResLoader()->LastDIYPath();
  std::remove(last.c_str());
  Restart();
  EXPECT_EQ(framework_->GetProfile()->GetUserProfileInt("SidePanel", "LastPanel", 9), 0);
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
  EXPECT_FALSE(std::filesystem::exists(last));
}

TEST_F(SidePanelMgrTest, SelectStyleByIdOpensTheCustomStyleOfThePhoto) {
  Import(1);
  CZBAutoPtr<CMediaInfo> photo;
  ASSERT_GE(framework_->GetMediaSet()->GetCurrentMediaInfo(&photo), 0);
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  e.EnableCleanup = 1;
  e.TZone = {1, 85, -1};
  CZBAutoPtr<CStyleResource> own = new CStyleResource(&c, &e);
  photo->SetDIYStyle(own.get());
  Mgr()->SelectStyleById("d0b801fd-00f7-4624-9fa2", photo.get());
  ASSERT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  CleanupParams *cp;
  EffectParams *ep;
  Custom()->GetParams(&cp, &ep);
  EXPECT_EQ(ep->TZone.nIntensity, 85);
  EXPECT_FALSE(Custom()->IsChanged());
  // Another id: the style list with that style selected.
  StyleList presets;
  framework_->GetResLoader()->GetStylesOfType(1, &presets);
  ASSERT_FALSE(presets.empty());
  std::string name = presets[0]->GetDisplayName();
  Mgr()->SelectStyleById(name.c_str(), photo.get());
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
  bool custom = true;
  EXPECT_EQ(Mgr()->GetCurrentStyleId(&custom), std::optional<std::string>(name));
  EXPECT_FALSE(custom);
}

}  // namespace
