#include "save_menu.h"

#include <gtest/gtest.h>

#include "save_style_dlg.h"
#include "side_panel_test_support.h"

namespace {

using side_test::SidePanelFixture;

TEST(SaveMenuPlace, TheMenusBottomInTheMainViewsCoordinates) {
  EXPECT_EQ(PlaceSaveMenu(700, 50, 200, 110).y, 390);  // 700 - 200 - 110
  EXPECT_EQ(PlaceSaveMenu(700, 50, 200, 110).x, 50);
  EXPECT_EQ(PlaceSaveMenu(0, 0, 0, 110).y, -110);  // no main window: as at the origin with no size
}

class SaveMenuTest : public SidePanelFixture {
 protected:
  void SetUp() override {
    SetSaveDialogRunner([this](bool makeup, CSidePanelMgr *) { dialogs_.push_back(makeup); });
    SidePanelFixture::SetUp();
    Import(1);
    Click("Chk_DIY");
    ASSERT_NE(Custom(), nullptr);
  }
  void TearDown() override {
    SidePanelFixture::TearDown();
    SetSaveDialogRunner(nullptr);
  }
  std::vector<bool> dialogs_;
};

TEST_F(SaveMenuTest, TheButtonShowsAndHidesTheMenuAndItsItemsAct) {
  Click("Btn_Makeup_Save");
  ASSERT_TRUE(Custom()->IsSaveMenuShown());
  SaveMenuWindowController *menu = Custom()->GetSaveMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->view(), nullptr);
  EXPECT_TRUE(menu->view()->GetVisible());
  ASSERT_EQ(menu->menu()->ItemCount(), 3u);
  // Placed under the button: its top edge at the button's bottom, in the main view's terms.
  PubQuindle::Element *button = Find("Btn_Makeup_Save");
  PubQuindle::Element *top = button;
  while (top->GetParentElement()) top = top->GetParentElement();
  const int y = int(button->GetActualY() + button->GetActualHeight());
  EXPECT_EQ(menu->frame().x, int(button->GetActualX()));
  EXPECT_EQ(menu->frame().y, int(top->GetActualHeight()) - y - 110);
  Click("Btn_Makeup_Save");  // a second click hides it
  EXPECT_FALSE(Custom()->IsSaveMenuShown());
  EXPECT_FALSE(menu->view()->GetVisible());
  struct Case {
    size_t item;
    int usage;
    size_t dialogs;
    bool apply_after_save;
  } cases[] = {{0, 2706, 1, false}, {1, 2707, 0, false}, {2, 2708, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item);
    Click("Btn_Makeup_Save");
    ASSERT_TRUE(Custom()->IsSaveMenuShown());
    dialogs_.clear();
    usage_.clear();
    PubQuindle::Element *item = menu->menu()->Item(c.item);
    PubQuindle::EventArgs args(PubQuindle::kEventClicked, item);
    item->RouteEvent(&args);
    EXPECT_FALSE(Custom()->IsSaveMenuShown());  // every choice hides it first
    ASSERT_FALSE(usage_.empty());
    EXPECT_EQ(usage_.front(), (shell_test::RecordedUsage{c.usage, {1}}));
    EXPECT_EQ(dialogs_.size(), c.dialogs);
    if (c.dialogs) EXPECT_EQ(Custom()->ApplyAfterSave(), c.apply_after_save);
  }
}

}  // namespace
