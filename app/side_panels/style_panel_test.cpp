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
