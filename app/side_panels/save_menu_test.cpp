#include "save_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quindle/Window.h"
#include "save_style_dlg.h"
#include "side_panel_test_support.h"
#include "quindle_harness/Input.h"

namespace {

using side_test::SidePanelFixture;

TEST(SaveMenuPlace, TheMenusBottomInTheMainViewsCoordinates) {
  EXPECT_EQ(PlaceSaveMenu(700, 50, 200, 110).y, 390);  // 700 - 200 - 110
  EXPECT_EQ(PlaceSaveMenu(700, 50, 200, 110).x, 50);
  EXPECT_EQ(PlaceSaveMenu(0, 0, 0, 110).y, -110);  // no main window: as at the origin with no size
}

TEST(SaveMenuPlace, UnderTheButtonOrAboveItWhenTheAreaEnds) {
  // Button 100..204 x 500..530 in an area 0..260 x 0..700, menu 200 x 110.
  EXPECT_EQ(FitSaveMenu(100, 300, 104, 30, 0, 0, 260, 700, 200, 110).y, 330);  // fits under
  EXPECT_EQ(FitSaveMenu(100, 300, 104, 30, 0, 0, 260, 700, 200, 110).x, 60);   // right edge 260
  EXPECT_EQ(FitSaveMenu(100, 580, 104, 30, 0, 0, 260, 700, 200, 110).y, 470);  // 610 + 110 > 700: above
  EXPECT_EQ(FitSaveMenu(100, 580, 104, 30, 0, 0, 260, 700, 200, 600).y, 610);  // fits neither: under
  EXPECT_EQ(FitSaveMenu(10, 100, 104, 30, 0, 0, 300, 700, 200, 110).x, 10);
  EXPECT_EQ(FitSaveMenu(10, 100, 104, 30, 20, 0, 150, 700, 200, 110).x, 20);  // never left of the area
  EXPECT_EQ(FitSaveMenu(100, 590, 104, 30, 0, 0, 260, 730, 200, 110).y, 620);  // exactly fits under
}

class SaveMenuTest : public SidePanelFixture {
 protected:
  void SetUp() override {
    SetSaveDialogRunner([this](bool makeup, CSidePanelMgr *) { dialogs_.push_back(makeup); });
    SidePanelFixture::SetUp();
    Import(1);
    Click("Chk_DIY");
    ASSERT_NE(Custom(), nullptr);
    // Laid out in a framework window the size of the main window's content.
    window_ = new PubQuindle::Window(0, 0, 1140, 655);
    framework_->GetApplication()->AddWindow(window_);
    window_->SetRoot(tree_, 0);
    lumetta::platform::RunMainLoopFor(0.3);
  }
  void TearDown() override {
    if (window_) {
      window_->SetRoot(nullptr, 0);
      window_->Destroy();
    }
    window_ = nullptr;
    SidePanelFixture::TearDown();
    SetSaveDialogRunner(nullptr);
  }
  std::vector<bool> dialogs_;
  PubQuindle::Window *window_ = nullptr;
};

TEST_F(SaveMenuTest, TheButtonShowsAndHidesTheMenuAndItsItemsAct) {
  Click("Btn_Makeup_Save");
  ASSERT_TRUE(Custom()->IsSaveMenuShown());
  SaveMenuWindowController *menu = Custom()->GetSaveMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->view(), nullptr);
  EXPECT_TRUE(menu->view()->GetVisible());
  ASSERT_EQ(menu->menu()->ItemCount(), 3u);
  // The button sits at the side area's bottom: the menu goes just above it, inside the area.
  ASSERT_GT(Find("Btn_Makeup_Save")->GetActualWidth(), 0);
  PubQuindle::Element *button = Find("Btn_Makeup_Save");
  PubQuindle::Element *area = Find("Grd_SideOverlay");
  PubQuindle::Element *top = button;
  while (top->GetParentElement()) top = top->GetParentElement();
  const int y = int(button->GetActualY()) - 110;
  const int x = std::min(int(button->GetActualX()), int(area->GetActualX() + area->GetActualWidth()) - 200);
  EXPECT_EQ(menu->frame().x, x);
  EXPECT_EQ(menu->frame().y, int(top->GetActualHeight()) - y - 110);
  EXPECT_GE(menu->frame().x, int(area->GetActualX()));
  Click("Btn_Makeup_Save");  // a second click hides it
  EXPECT_FALSE(Custom()->IsSaveMenuShown());
  EXPECT_FALSE(menu->view()->GetVisible());
  // The empty overlay over the side area takes no clicks: the pointer reaches the tab and the button.
  for (const char *name : {"Chk_Style", "Btn_Makeup_Save", "Chk_CleanupOnOff"}) {
    PubQuindle::Element *e = Find(name);
    const PubQuindle::DPOINT centre{e->GetActualX() + e->GetActualWidth() / 2, e->GetActualY() + e->GetActualHeight() / 2};
    PubQuindle::Element *hit = nullptr;
    ASSERT_TRUE(top->HitTest(centre, &hit)) << name;
    bool inside = false;
    for (PubQuindle::Element *a = hit; a; a = a->GetParentElement()) inside = inside || a == e;
    EXPECT_TRUE(inside) << name << " hit " << (hit ? hit->GetClassName() : "nothing");
    if (hit) hit->Release();
  }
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
    if (c.dialogs) {
      EXPECT_EQ(Custom()->ApplyAfterSave(), c.apply_after_save);
      EXPECT_FALSE(dialogs_.back());  // the style dialog, not the makeup set's
    }
  }
}

TEST_F(SaveMenuTest, ThePointerOffTheButtonAndTheMenuHidesIt) {
  quindle_harness::Input input(window_);
  PubQuindle::Element *button = Find("Btn_Makeup_Save");
  const PubQuindle::DPOINT on_button{button->GetActualX() + 10, button->GetActualY() + 10};
  input.Move(on_button);
  Click("Btn_Makeup_Save");
  lumetta::platform::RunMainLoopFor(0.1);
  ASSERT_TRUE(Custom()->IsSaveMenuShown());
  // Over the button: it stays.
  Custom()->HideSaveMenuIfMouseOut();
  EXPECT_TRUE(Custom()->IsSaveMenuShown());
  // Over the menu: it stays.
  PubQuindle::Element *first = Custom()->GetSaveMenu()->menu()->Item(0);
  ASSERT_NE(first, nullptr);
  input.Move({first->GetActualX() + 5, first->GetActualY() + 5});
  lumetta::platform::RunMainLoopFor(0.05);
  ASSERT_TRUE(Custom()->GetSaveMenu()->isMouseOverSaveMenu());
  Custom()->HideSaveMenuIfMouseOut();
  EXPECT_TRUE(Custom()->IsSaveMenuShown());
  // Off both: hidden, and the next click on the button shows it again.
  input.Move({20, 20});
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_FALSE(Custom()->GetSaveMenu()->isMouseOverSaveMenu());
  Custom()->HideSaveMenuIfMouseOut();
  EXPECT_FALSE(Custom()->IsSaveMenuShown());
  EXPECT_FALSE(Custom()->GetSaveMenu()->view()->GetVisible());
  Click("Btn_Makeup_Save");
  EXPECT_TRUE(Custom()->IsSaveMenuShown());
}

}  // namespace
