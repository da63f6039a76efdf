#include "style_panel.h"

#include <gtest/gtest.h>

#include "side_panel_test_support.h"
#include "style_list_view.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/ScrollBar.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"
#include "quindle_harness/Input.h"
#include "quindle_harness/Offscreen.h"

namespace {

using side_test::SeenEdit;
using side_test::SidePanelFixture;

class StylePanelTest : public SidePanelFixture {
 protected:
  // The main frame in a window of the program's size, so the grid lays out its rows.
  void SetUp() override {
    SidePanelFixture::SetUp();
    window_ = new PubQuindle::Window(0, 0, 1280, 900);
    framework_->GetApplication()->AddWindow(window_);
    window_->SetRoot(tree_, 0);
    Layout();
  }
  void TearDown() override {
    window_->SetRoot(nullptr, 0);
    window_->Destroy();
    SidePanelFixture::TearDown();
  }
  void Layout() { quindle_harness::Settle(framework_->GetApplication()); }
  CStylePanel *Styles() { return Mgr()->GetStylePanel(); }
  PubQuindle::MultiTemplateGrid *Grid() { return Styles()->GetGrid(); }
  // A part of a shown row; null while the grid does not show it.
  PubQuindle::Element *ItemPart(int group, int index, const char *name) {
    CStyleMTGDataItem *item = Styles()->GetItem(group, index);
    return item ? item->Part(name) : nullptr;
  }
  PubQuindle::Element *TitlePart(int group, const char *name) {
    CStyleMTGDataArray *g = Styles()->GetGroup(group);
    return g ? g->Part(name) : nullptr;
  }
  // A click as the framework delivers it on a row's part.
  void ClickPart(PubQuindle::Element *e) {
    ASSERT_NE(e, nullptr);
    if (auto *button = dynamic_cast<PubQuindle::Button *>(e)) button->OnClicked();
    PubQuindle::EventArgs args(PubQuindle::kEventClicked, e);
    e->RouteEvent(&args);
  }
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
    auto *t = dynamic_cast<PubQuindle::TextBlock *>(TitlePart(group, "Txt_Title"));
    if (!t) return "?";
    char buffer[64] = {};
    t->GetText(buffer, sizeof buffer);
    return buffer;
  }
  int user_count_ = 0;
  PubQuindle::Window *window_ = nullptr;
};

TEST_F(StylePanelTest, UserStylesFirstThenPresetsWithTheirTitles) {
  AddUserStyle("Mine", 40);
  Styles()->ReloadStyleList();
  Settle();
  Layout();
  ASSERT_NE(Grid(), nullptr);
  EXPECT_TRUE(Grid()->GetVisible());
  ASSERT_EQ(Styles()->GetGroupCount(), 2);
  EXPECT_EQ(Styles()->GetGroup(0)->GetCount(), 1);
  EXPECT_EQ(Styles()->GetItem(0, 0)->GetName(), "Mine");
  EXPECT_EQ(Styles()->GetGroup(1)->GetCount(), 6);
  EXPECT_FALSE(side_panels::Text(framework_.get(), "IDS_CUSTOMSTYLES").empty());
  EXPECT_EQ(TitleText(0), side_panels::Text(framework_.get(), "IDS_CUSTOMSTYLES"));
  EXPECT_EQ(TitleText(1), side_panels::Text(framework_.get(), "IDS_PRESET_STYLES"));
  EXPECT_TRUE(TitlePart(0, "Btn_Add")->GetVisible());
  EXPECT_FALSE(TitlePart(1, "Btn_Add")->GetVisible());
  // Every row shown holds its own style's name; edit and delete wait for the pointer.
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < Styles()->GetGroup(g)->GetCount(); ++i) {
      auto *button = dynamic_cast<PubQuindle::CheckBox *>(ItemPart(g, i, "Chk_Style"));
      ASSERT_NE(button, nullptr) << g << "/" << i;
      char text[64] = {};
      button->GetText(text, sizeof text);
      EXPECT_EQ(std::string(text), Styles()->GetItem(g, i)->GetName());
      EXPECT_FALSE(ItemPart(g, i, "Btn_Edit")->GetVisible());
      EXPECT_FALSE(ItemPart(g, i, "Btn_Delete")->GetVisible());
      EXPECT_FALSE(ItemPart(g, i, "Chk_Select")->GetVisible());
    }
  // A group with items and open shows no separator; folded, it does, and its rows go.
  EXPECT_FALSE(TitlePart(0, "Pan_GroupS")->GetVisible());
  ClickPart(TitlePart(0, "Chk_Expand"));
  Layout();
  EXPECT_FALSE(Styles()->IsGroupExpanded(0));
  EXPECT_FALSE(Grid()->IsExpandGroup(0));
  EXPECT_TRUE(TitlePart(0, "Pan_GroupS")->GetVisible());
  EXPECT_EQ(ItemPart(0, 0, "Chk_Style"), nullptr);
  ClickPart(TitlePart(0, "Chk_Expand"));
  Layout();
  EXPECT_TRUE(Styles()->IsGroupExpanded(0));
  EXPECT_NE(ItemPart(0, 0, "Chk_Style"), nullptr);
}

TEST_F(StylePanelTest, AnEmptyUserGroupShowsItsSeparator) {
  Layout();
  ASSERT_EQ(Styles()->GetGroup(0)->GetCount(), 0);
  EXPECT_TRUE(TitlePart(0, "Pan_GroupS")->GetVisible());
  EXPECT_FALSE(TitlePart(1, "Pan_GroupS")->GetVisible());
}

// More styles than the side area holds: the grid scrolls to every one of them.
TEST_F(StylePanelTest, AFullListScrollsToEveryStyle) {
  for (int i = 0; i < 30; ++i) AddUserStyle("User " + std::to_string(i), 10 + i);
  Styles()->ReloadStyleList();
  Settle();
  Layout();
  ASSERT_EQ(Styles()->GetGroup(0)->GetCount(), 30);
  const double max = Grid()->GetMaxScrollValue();
  // Two titles of 31; per group its rows of 30 with 1 between, 1 above and 4 below; less the view.
  auto group_height = [](int rows) { return 31 + rows * 30 + (rows - 1) + 1 + 4; };
  ASSERT_NE(Grid()->GetPresenter(), nullptr);
  const double view = Grid()->GetPresenter()->GetActualHeight();
  ASSERT_GT(view, 300);
  EXPECT_DOUBLE_EQ(max, group_height(30) + group_height(6) - view);
  EXPECT_NE(ItemPart(0, 0, "Chk_Style"), nullptr);
  EXPECT_EQ(ItemPart(1, 5, "Chk_Style"), nullptr);
  // The bar knows the range.
  PubQuindle::Element *found = nullptr;
  ASSERT_TRUE(Grid()->FindElement("Scr_StyleBar", &found) && found);
  auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(found);
  ASSERT_NE(bar, nullptr);
  EXPECT_GT(bar->GetMaximum(), 0.0);
  // The thumb moved halfway: the list follows.
  const double half = std::trunc(max / 2);
  bar->SetValue(half);
  PubQuindle::ScrollEventArgs moved(PubQuindle::kEventScroll, bar, 4, half);
  bar->RouteEvent(&moved);
  EXPECT_DOUBLE_EQ(Grid()->GetScrollPosition(), half);
  found->Release();
  Grid()->ScrollTo(max, false);
  Layout();
  EXPECT_DOUBLE_EQ(Grid()->GetScrollPosition(), max);
  EXPECT_NE(ItemPart(1, 5, "Chk_Style"), nullptr);
  EXPECT_EQ(ItemPart(0, 0, "Chk_Style"), nullptr);
  // The last row scrolled in still works: a click on it renders it.
  Import(1);
  Layout();
  ClickPart(ItemPart(1, 5, "Chk_Style"));
  EXPECT_EQ(Styles()->GetSelectedStyleId(), std::optional<std::string>(Styles()->GetItem(1, 5)->GetName()));
  EXPECT_EQ(TakeEdits().size(), 1u);
  // The thumb dragged up by the pointer: the list goes back up.
  {
    quindle_harness::Input input(window_);
    found = nullptr;
    ASSERT_TRUE(Grid()->FindElement("Scr_StyleBar", &found) && found);
    PubQuindle::Element *thumb = nullptr;
    ASSERT_TRUE(found->FindElement("thumb", &thumb) && thumb);
    const PubQuindle::DPOINT from{thumb->GetActualX() + thumb->GetActualWidth() / 2,
                                  thumb->GetActualY() + thumb->GetActualHeight() / 2};
    // The track the thumb travels: the two page parts beside it.
    double track = 0;
    for (const char *name : {"pageul", "pagedr"}) {
      PubQuindle::Element *page = nullptr;
      ASSERT_TRUE(found->FindElement(name, &page) && page);
      track += page->GetActualHeight();
      page->Release();
    }
    ASSERT_GT(track, 150);
    thumb->Release();
    found->Release();
    // A layout pass between the events, as the program's loop gives one.
    input.Down(from);
    Layout();
    for (int dy = 25; dy <= 150; dy += 25) {
      input.Move({from.x, from.y - dy});
      Layout();
    }
    input.Up({from.x, from.y - 150});
    Layout();
    // 150 pixels of the track move the list by that share of its range.
    EXPECT_NEAR(Grid()->GetScrollPosition(), max - max * 150 / track, 1.0);
    // On past the top: the list stops at its start.
    input.Down({from.x, from.y - 150});
    Layout();
    for (int dy = 200; dy <= 600; dy += 50) {
      input.Move({from.x, from.y - dy});
      Layout();
    }
    input.Up({from.x, from.y - 600});
    Layout();
    EXPECT_EQ(Grid()->GetScrollPosition(), 0.0);
    // The wheel over the rows, towards the end: back to the bottom.
    for (int turn = 0; turn < 30; ++turn) {
      input.Wheel({Grid()->GetActualX() + 100, Grid()->GetActualY() + 200}, -1);
      lumetta::platform::RunMainLoopFor(0.03);
      Layout();
    }
    for (int frame = 0; frame < 60; ++frame) {
      lumetta::platform::RunMainLoopFor(0.02);
      Layout();
    }
    EXPECT_DOUBLE_EQ(Grid()->GetScrollPosition(), max);
  }
  // The wheel towards the start while at the start: the list stays.
  {
    Grid()->ScrollTo(0, false);
    Layout();
    quindle_harness::Input input(window_);
    input.Wheel({Grid()->GetActualX() + 100, Grid()->GetActualY() + 200}, 1);
    for (int frame = 0; frame < 60; ++frame) {
      lumetta::platform::RunMainLoopFor(0.02);
      Layout();
    }
    EXPECT_EQ(Grid()->GetScrollPosition(), 0.0);  // no over-scroll
  }
  // Back at the top, the rows show their own styles again.
  Grid()->ScrollTo(0, false);
  Layout();
  ASSERT_NE(ItemPart(0, 0, "Chk_Style"), nullptr);
  EXPECT_FALSE(dynamic_cast<PubQuindle::CheckBox *>(ItemPart(0, 0, "Chk_Style"))->IsChecked());
}

// A style saved while the list shows its end: the list goes to the new row, open and marked.
TEST_F(StylePanelTest, ANewStyleIsScrolledIntoViewAndSelected) {
  for (int i = 0; i < 29; ++i) AddUserStyle("User " + std::to_string(i), 10 + i);
  Styles()->ReloadStyleList();
  Settle();
  Layout();
  Styles()->ToggleGroup(0);  // folded: the save opens it again
  Layout();
  ASSERT_FALSE(Styles()->IsGroupExpanded(0));
  Styles()->OnStyleClick(1, 0);
  Grid()->ScrollTo(Grid()->GetMaxScrollValue(), false);
  Layout();
  AddUserStyle("Newest", 70);
  CZBAutoPtr<CStyleResource> saved;
  framework_->GetResLoader()->GetStyleByName(&saved, "Newest");
  ASSERT_TRUE(saved);
  Styles()->AddUserStyle("Newest", saved.get(), true, false);
  Layout();
  EXPECT_TRUE(Styles()->IsGroupExpanded(0));
  EXPECT_TRUE(Grid()->IsExpandGroup(0));
  ASSERT_EQ(Styles()->GetGroup(0)->GetCount(), 30);
  EXPECT_EQ(Styles()->GetItem(0, 29)->GetName(), "Newest");
  auto *button = dynamic_cast<PubQuindle::CheckBox *>(ItemPart(0, 29, "Chk_Style"));
  ASSERT_NE(button, nullptr);  // shown
  EXPECT_TRUE(button->IsChecked());
  EXPECT_EQ(Styles()->GetSelectedStyleId(), std::optional<std::string>("Newest"));
  EXPECT_FALSE(Styles()->GetItem(1, 0)->IsSelected());
  EXPECT_FALSE(Styles()->GetItem(0, 29)->IsChecked());
  EXPECT_LT(Grid()->GetScrollPosition(), Grid()->GetMaxScrollValue());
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
  Layout();
  EXPECT_TRUE(dynamic_cast<PubQuindle::CheckBox *>(ItemPart(1, 2, "Chk_Style"))->IsChecked());
  EXPECT_TRUE(ItemPart(1, 2, "Item_Push")->GetVisible());
  CleanupParams *c = nullptr;
  EffectParams *e = nullptr;
  EXPECT_EQ(Mgr()->GetCurrentEffectParams(&c, &e), 1);
  EXPECT_EQ(e, &style->m_effect);
  // The button's tip tells what the next click does.
  auto tip = [this] {
    PubQuindle::Element *button = ItemPart(1, 2, "Chk_Style");
    if (!button) return std::string("(no button)");
    std::string text(button->GetTips(nullptr, 0) + 1, '\0');
    text.resize(button->GetTips(text.data(), uint32_t(text.size())));
    return text;
  };
  EXPECT_EQ(tip(), side_panels::Text(framework_.get(), "IDS_CLICKORIGINAL"));
  EXPECT_FALSE(tip().empty());
  Styles()->OnStyleClick(1, 2);
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0].has_effect);
  EXPECT_EQ(Styles()->GetSelection(), std::make_pair(-1, -1));
  Layout();
  EXPECT_EQ(tip(), side_panels::Text(framework_.get(), "IDS_CLICKPREVIEW"));
  EXPECT_NE(tip(), side_panels::Text(framework_.get(), "IDS_CLICKORIGINAL"));
  // Another style after that one: the first loses its mark.
  Styles()->OnStyleClick(1, 0);
  Styles()->OnStyleClick(1, 1);
  EXPECT_FALSE(Styles()->GetItem(1, 0)->IsSelected());
  EXPECT_EQ(TakeEdits().size(), 2u);
}

// With an edit view that previews, a click shows the screen-sized edit first and submits the
// photo's edit once that is done with; a style chosen meanwhile takes the first one's place.
TEST_F(StylePanelClickTest, TheClickedStyleIsPreviewedThenSubmitted) {
  std::vector<EffectParams> previews;
  std::vector<std::function<void()>> afters;
  Mgr()->Hooks().preview_edit = [&](const CleanupParams *, const EffectParams *e, std::function<void()> after) {
    previews.push_back(*e);
    afters.push_back(std::move(after));
    return true;
  };
  CStyleResource *first = Styles()->GetItem(1, 0)->GetStyle();
  CStyleResource *second = Styles()->GetItem(1, 1)->GetStyle();
  Styles()->OnStyleClick(1, 0);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(std::memcmp(&previews[0], &first->m_effect, sizeof(EffectParams)), 0);
  EXPECT_TRUE(TakeEdits().empty()) << "the photo's edit waits for the preview";
  afters[0]();
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(std::memcmp(&edits[0].effect, &first->m_effect, sizeof(EffectParams)), 0);
  // Two clicks before the first preview is done with: only the second style is submitted.
  Styles()->OnStyleClick(1, 1);
  Styles()->OnStyleClick(1, 0);
  ASSERT_EQ(afters.size(), 3u);
  afters[1]();
  afters[2]();
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(std::memcmp(&edits[0].effect, &first->m_effect, sizeof(EffectParams)), 0);
  Styles()->OnStyleClick(1, 1);
  afters.back()();
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(std::memcmp(&edits[0].effect, &second->m_effect, sizeof(EffectParams)), 0);
  // Nothing previewed: submitted at once.
  Mgr()->Hooks().preview_edit = [](const CleanupParams *, const EffectParams *, std::function<void()>) { return false; };
  Styles()->OnStyleClick(1, 0);
  EXPECT_EQ(TakeEdits().size(), 1u);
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
  EXPECT_EQ(Styles()->GetGroup(0)->GetCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(file));
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  usage_.clear();
  Styles()->OnDeleteClick(0, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(Styles()->GetGroup(0)->GetCount(), 1);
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

TEST_F(StylePanelClickTest, ACheckedStyleKeepsItsBoxAndAnEditedStyleSavedToApplyMarksEveryPhoto) {
  AddUserStyle("Mine", 40);
  Styles()->ReloadStyleList();
  Settle();
  Layout();
  ASSERT_NE(ItemPart(0, 0, "Chk_Select"), nullptr);
  EXPECT_FALSE(ItemPart(0, 0, "Chk_Select")->GetVisible());
  ClickPart(ItemPart(0, 0, "Chk_Select"));  // as under the pointer
  EXPECT_TRUE(Styles()->GetItem(0, 0)->IsChecked());
  EXPECT_TRUE(ItemPart(0, 0, "Chk_Select")->GetVisible());  // stays without the pointer
  std::vector<std::string> checked;
  EXPECT_EQ(Styles()->GetCheckedStyleIds(&checked), 1);
  EXPECT_EQ(checked, (std::vector<std::string>{"Mine"}));
  EXPECT_EQ(Styles()->GetCheckedStyleIds(nullptr), 0);
  Styles()->OnCheckClick(0, 0, false);
  EXPECT_FALSE(ItemPart(0, 0, "Chk_Select")->GetVisible());
  // Edited and saved again with "apply": the style goes on every photo.
  EXPECT_EQ(Styles()->SelectStyle("mine"), 1);
  ASSERT_EQ(Styles()->GetSelection(), std::make_pair(0, 0));
  Styles()->UpdateUserStyle("Mine", true, true);
  EXPECT_TRUE(Styles()->GetItem(0, 0)->IsChecked());
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  framework_->GetMediaSet()->GetAllMediaInfo(&photos);
  ASSERT_EQ(photos.size(), 2u);
  for (auto &p : photos) {
    std::vector<std::string> ids;
    p->GetStyleIdList(&ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"Mine"}));
  }
  // A new style saved to apply: listed checked and on every photo too.
  AddUserStyle("Second", 60);
  CZBAutoPtr<CStyleResource> second;
  framework_->GetResLoader()->GetStyleByName(&second, "Second");
  ASSERT_TRUE(second);
  Styles()->AddUserStyle("Second", second.get(), true, true);
  EXPECT_TRUE(Styles()->GetItem(0, 1)->IsChecked());
  for (auto &p : photos) {
    std::vector<std::string> ids;
    p->GetStyleIdList(&ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"Mine", "Second"}));
  }
}

}  // namespace

