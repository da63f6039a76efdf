#include "style_panel.h"

#include <gtest/gtest.h>

#include "side_panel_test_support.h"
#include "style_list_view.h"

namespace {

using side_test::SeenEdit;
using side_test::SidePanelFixture;

class StylePanelTest : public SidePanelFixture {
 protected:
  CStylePanel *Styles() { return Mgr()->GetStylePanel(); }
  // A user style saved straight through the loader, listed as after a start.
  void AddUserStyle(const std::string &name, int32_t slim) {
    CleanupParams c;
    EffectParams e;
    ResetCleanupParams(&c);
    ResetEffectParams(&e);
    e.EnableCleanup = 1;
    e.SlenderFace = {1, slim, -1};
    CLumettaEditResLoader *loader = framework_->GetResLoader();
    std::string path = loader->UserStyleFolder() + "/" + std::to_string(5000 + user_count_++) + ".txt";
    std::filesystem::create_directories(loader->UserStyleFolder());
    CZBAutoPtr<CStyleResource> out;
    ASSERT_EQ(loader->SaveCustomStyle(name.c_str(), path.c_str(), &c, &e, &out, 0, nullptr), S_OK);
  }
  std::string TitleText(int group) {
    auto *t = dynamic_cast<PubQuindle::TextBlock *>(Styles()->GetView()->Part(group, -1, "Txt_Title"));
    if (!t) return "?";
    char buffer[64] = {};
    t->GetText(buffer, sizeof buffer);
    return buffer;
  }
  int user_count_ = 0;
};

TEST_F(StylePanelTest, UserStylesFirstThenPresetsWithTheirTitles) {
  AddUserStyle("Mine", 40);
  Styles()->ReloadStyleList();
  Settle();
  ASSERT_EQ(Styles()->GetGroupCount(), 2);
  EXPECT_EQ(Styles()->GetGroup(0)->items.size(), 1u);
  EXPECT_EQ(Styles()->GetItem(0, 0)->GetName(), "Mine");
  EXPECT_EQ(Styles()->GetGroup(1)->items.size(), 6u);
  EXPECT_TRUE(Styles()->GetView()->IsInStep());
  EXPECT_FALSE(side_panels::Text(framework_.get(), "IDS_CUSTOMSTYLES").empty());
  EXPECT_EQ(TitleText(0), side_panels::Text(framework_.get(), "IDS_CUSTOMSTYLES"));
  EXPECT_EQ(TitleText(1), side_panels::Text(framework_.get(), "IDS_PRESET_STYLES"));
  EXPECT_TRUE(Styles()->GetView()->Part(0, -1, "Btn_Add")->GetVisible());
  EXPECT_FALSE(Styles()->GetView()->Part(1, -1, "Btn_Add")->GetVisible());
  EXPECT_TRUE(Styles()->GetView()->Part(0, 0, "Btn_Edit")->GetVisible());
  EXPECT_FALSE(Styles()->GetView()->Part(1, 0, "Btn_Delete")->GetVisible());
}

}  // namespace

namespace {

using side_test::SeenEdit;

class StylePanelClickTest : public StylePanelTest {
 protected:
  void SetUp() override {
    StylePanelTest::SetUp();
    Import(2);
  }
};

TEST_F(StylePanelClickTest, TheSameStyleTwiceRendersItThenThePlainPhoto) {
  CStyleResource *style = Styles()->GetItem(1, 2)->GetStyle();
  Styles()->OnStyleClick(1, 2);
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  ASSERT_TRUE(edits[0].has_effect);
  EXPECT_EQ(std::memcmp(&edits[0].effect, &style->m_effect, sizeof(EffectParams)), 0);
  EXPECT_EQ(std::memcmp(&edits[0].cleanup, &style->m_cleanup, sizeof(CleanupParams)), 0);
  EXPECT_EQ(waiting_.size(), 1u);
  EXPECT_TRUE(Styles()->GetItem(1, 2)->IsSelected());
  EXPECT_TRUE(Styles()->GetView()->IsInStep());
  EXPECT_TRUE(dynamic_cast<PubQuindle::CheckBox *>(Styles()->GetView()->Part(1, 2, "Chk_Style"))->IsChecked());
  CleanupParams *c = nullptr;
  EffectParams *e = nullptr;
  EXPECT_EQ(Mgr()->GetCurrentEffectParams(&c, &e), 1);
  EXPECT_EQ(e, &style->m_effect);
  Styles()->OnStyleClick(1, 2);
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0].has_effect);
  EXPECT_EQ(Styles()->GetSelection(), std::make_pair(-1, -1));
  // Another style after that one: the first loses its mark.
  Styles()->OnStyleClick(1, 0);
  Styles()->OnStyleClick(1, 1);
  EXPECT_FALSE(Styles()->GetItem(1, 0)->IsSelected());
  EXPECT_EQ(TakeEdits().size(), 2u);
}

TEST_F(StylePanelClickTest, AddTakesTheThirtiethStyleAndRefusesTheThirtyFirst) {
  for (int i = 0; i < 29; ++i) AddUserStyle("User " + std::to_string(i), 10 + i);
  Styles()->ReloadStyleList();
  Settle();
  usage_.clear();
  Styles()->GetGroup(0)->OnAdd();  // 29: the custom panel opens as a new user style
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  EXPECT_EQ(Custom()->GetStyleKind(), 1);
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_EQ(usage_.back(), (shell_test::RecordedUsage{2701, {1}}));
  AddUserStyle("User 29", 50);  // the thirtieth
  Mgr()->SwitchPanel(0);
  ui_.alerts.clear();
  Styles()->GetGroup(0)->OnAdd();
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, side_panels::Text(framework_.get(), "IDS_CUSTOMNUM_WARNING"));
  // Saving a new style from the custom panel is refused the same way.
  Mgr()->SwitchPanel(1);
  Custom()->OpenStyle(0, nullptr);
  ui_.alerts.clear();
  Custom()->SaveStyle(false);
  EXPECT_EQ(ui_.alerts.size(), 1u);
}

TEST_F(StylePanelClickTest, DeletingACheckedStyleTakesItsIdOffEveryPhotoAndItsFile) {
  AddUserStyle("Gone", 30);
  AddUserStyle("Kept", 60);
  Styles()->ReloadStyleList();
  Settle();
  const std::string file = Styles()->GetItem(0, 0)->GetStyle()->GetPath();
  ASSERT_TRUE(std::filesystem::exists(file));
  Styles()->OnCheckClick(0, 0, true);
  Styles()->OnStyleClick(0, 0);
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  framework_->GetMediaSet()->GetAllMediaInfo(&photos);
  for (auto &p : photos) {
    std::vector<std::string> ids;
    p->GetStyleIdList(&ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"Gone"}));
  }
  EXPECT_EQ(tips_.back(), (std::pair<std::string, int>{"Gone", 0}));
  TakeEdits();
  // "No" keeps it.
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});
  Styles()->OnDeleteClick(0, 0);
  EXPECT_EQ(Styles()->GetGroup(0)->items.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(file));
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  usage_.clear();
  Styles()->OnDeleteClick(0, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(Styles()->GetGroup(0)->items.size(), 1u);
  EXPECT_EQ(Styles()->GetItem(0, 0)->GetName(), "Kept");
  for (auto &p : photos) {
    std::vector<std::string> ids;
    p->GetStyleIdList(&ids);
    EXPECT_TRUE(ids.empty());
  }
  EXPECT_EQ(usage_.front(), (shell_test::RecordedUsage{2703, {1}}));
  // It was selected: nothing is now, and the photo is shown without effects; the style that
  // took its place is not applied.
  EXPECT_EQ(Styles()->GetSelection(), std::make_pair(-1, -1));
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0].has_effect);
  // A reload keeps the selection on its style wherever it moved.
  Styles()->OnStyleClick(0, 0);
  AddUserStyle("Another", 20);
  Styles()->ReloadStyleList();
  EXPECT_EQ(Styles()->GetSelectedStyleId(), std::optional<std::string>("Kept"));
  // Preset styles are never deleted.
  StyleList presets;
  framework_->GetResLoader()->GetStylesOfType(1, &presets);
  const size_t count = presets.size();
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  Styles()->OnDeleteClick(1, 0);
  presets.clear();
  framework_->GetResLoader()->GetStylesOfType(1, &presets);
  EXPECT_EQ(presets.size(), count);
}

}  // namespace
