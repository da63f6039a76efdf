// The style panel's ticks as a finished export run reports them, over the real main frame and
// its style list ("01_natural" .. "06_portrait" carry the action ids 3101 .. 3106).
#include <gtest/gtest.h>

#include "export_window.h"
#include "side_panel_test_support.h"
#include "style_list_view.h"
#include "style_panel.h"

namespace {

class ExportCheckedStylesTest : public side_test::SidePanelFixture {
 protected:
  CStylePanel *Styles() { return Mgr()->GetStylePanel(); }
  // The running number gives each style added in a test its own file, 6000.txt and then 6001.txt,
  // so a second save cannot land on the first.
  void AddUserStyle(const std::string &name) {
    CleanupParams c;
    EffectParams e;
    ResetCleanupParams(&c);
    ResetEffectParams(&e);
    CLumettaEditResLoader *loader = framework_->GetResLoader();
    std::string path = loader->UserStyleFolder() + "/" + std::to_string(6000 + users_++) + ".txt";
    std::filesystem::create_directories(loader->UserStyleFolder());
    CZBAutoPtr<CStyleResource> out;
    // ASSERT_EQ leaves just this helper when the save fails, and the test body runs on; its check
    // for 2 styles in the user group then stops it.
    ASSERT_EQ(loader->SaveCustomStyle(name.c_str(), path.c_str(), &c, &e, &out, 0, nullptr), S_OK);
  }
  int users_ = 0;
};

TEST_F(ExportCheckedStylesTest, ShippedActionsInPanelOrderAndTheUserCount) {
  AddUserStyle("Mine");
  AddUserStyle("Other");
  Styles()->ReloadStyleList();
  Settle();
  ASSERT_EQ(Styles()->GetGroup(0)->GetCount(), 2);
  ASSERT_EQ(Styles()->GetGroup(1)->GetCount(), 6);
  struct Case {
    std::vector<std::pair<int, int>> ticks;  // group, index
    std::vector<uint32_t> actions;
    int32_t users;
  } cases[] = {
      {{}, {}, 0},
      {{{1, 2}, {1, 0}}, {3101, 3103}, 0},  // ticked out of order, reported in the panel's
      {{{0, 1}}, {}, 1},
      {{{1, 5}, {0, 0}, {0, 1}, {1, 1}}, {3102, 3106}, 2},
  };
  for (const Case &c : cases) {
    // The cases share one panel, so the ticks of the case before have to go first.
    Styles()->SetAllStylesChecked(0);
    for (auto [group, index] : c.ticks) Styles()->OnCheckClick(group, index, true);
    Settle();
    // With 99 and -1 going in, the case without ticks passes only if the call empties the list and
    // writes the count, rather than appending or leaving them alone.
    std::vector<uint32_t> actions = {99};
    int32_t users = -1;
    ASSERT_TRUE(ExportCheckedStyles(Styles(), &actions, &users));
    EXPECT_EQ(actions, c.actions) << c.ticks.size();
    EXPECT_EQ(users, c.users) << c.ticks.size();
  }
  std::vector<uint32_t> actions;
  int32_t users = 0;
  EXPECT_FALSE(ExportCheckedStyles(nullptr, &actions, &users));
}

}  // namespace
