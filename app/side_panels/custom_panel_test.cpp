#include "custom_panel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "preset_file.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"
#include "side_panel_test_support.h"

namespace {

using side_test::SeenEdit;
using side_test::SidePanelFixture;

class CustomPanelTest : public SidePanelFixture {
 protected:
  void SetUp() override {
    SidePanelFixture::SetUp();
    Import(1);
    Click("Chk_DIY");
    ASSERT_NE(Custom(), nullptr);
    TakeEdits();
    waiting_.clear();
  }
  void TearDown() override {
    for (auto &[index, e] : shown_) {
      if (Custom() && Custom()->GetMakeupGrid())
        Custom()->GetMakeupGrid()->GetDelegate()->WillDestroyUI(Custom()->GetMakeupGrid()->GetGrid(), index, e);
      e->Destroy();
    }
    shown_.clear();
    SidePanelFixture::TearDown();
  }
  // Item `index` given an element of the grid's item template, as the grid does when the item
  // comes into view: the delegate hears DidCreateUI, then CustomizeUI.
  CMakeupItem *ShowItem(long index, bool customize = true) {
    CMakeupTempGrid *adapter = Custom()->GetMakeupGrid();
    if (!adapter || !adapter->GetGrid()) return nullptr;
    PubQuindle::Key key(adapter->GetGrid()->GetTemplateKey().c_str());
    PubQuindle::Object *resource = adapter->GetGrid()->TryFindResource(&key);
    auto *templ = dynamic_cast<PubQuindle::DataTemplate *>(resource);
    PubQuindle::Element *root = templ ? templ->RetainTemplate() : nullptr;
    if (resource) resource->Release();
    if (!root) return nullptr;
    auto *e = dynamic_cast<PubQuindle::Element *>(root->CopyObjectWithNameScope());
    root->Release();
    if (!e) return nullptr;
    shown_.push_back({index, e});
    adapter->GetDelegate()->DidCreateUI(adapter->GetGrid(), index, e);
    if (customize) adapter->GetDelegate()->CustomizeUI(adapter->GetGrid(), index, e);
    return Custom()->GetMakeupItem(index);
  }
  template <class T = PubQuindle::Element>
  T *Part(CMakeupItem *item, const char *name) {
    PubQuindle::Element *found = nullptr;
    if (!item || !item->GetRootElement() || !item->GetRootElement()->FindElement(name, &found) || !found) return nullptr;
    found->Release();  // the item's template keeps it
    return dynamic_cast<T *>(found);
  }
  // A click on an item's box as the framework delivers it: the box toggles, then "Clicked".
  void ClickPart(CMakeupItem *item, const char *name) {
    PubQuindle::Element *e = Part(item, name);
    ASSERT_NE(e, nullptr) << name;
    if (auto *button = dynamic_cast<PubQuindle::Button *>(e)) button->OnClicked();
    PubQuindle::EventArgs args(PubQuindle::kEventClicked, e);
    e->RouteEvent(&args);
  }
  std::vector<std::pair<long, PubQuindle::Element *>> shown_;  // elements given to items
  bool MarkShown(size_t index) {
    auto *box = Part<PubQuindle::CheckBox>(Custom()->GetMakeupItem(index), "Chk_Select");
    return box && box->IsChecked();
  }
};

// The grid holds one item per saved makeup set in the loader's order; each shows its name and an
// unchecked box, and the box checks, swaps and unchecks a whole set.
TEST_F(CustomPanelTest, MakeupGridItemsCheckSwapAndUncheckWithTheirBoxes) {
  StyleList sets;
  framework_->GetResLoader()->GetAllMakeupStyles(&sets);
  ASSERT_GE(sets.size(), 2u);
  ASSERT_NE(Custom()->GetMakeupGrid(), nullptr);
  ASSERT_EQ(Custom()->GetMakeupSetCount(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(Custom()->GetMakeupSet(i), sets[i].get()) << i;
    EXPECT_EQ(Custom()->GetMakeupItem(i)->GetName(), sets[i]->GetDisplayName()) << i;
  }
  EXPECT_EQ(Custom()->GetMakeupGrid()->GetSelectedCount(), 0);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    CMakeupItem *item = ShowItem(long(i));
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->GetRootElement(), nullptr);
    char text[128] = {};
    auto *name = Part<PubQuindle::TextBlock>(item, "Txt_EftName");
    ASSERT_NE(name, nullptr);
    name->GetText(text, sizeof text);
    EXPECT_EQ(std::string(text), item->GetName());
    ASSERT_NE(Part<PubQuindle::CheckBox>(item, "Chk_Select"), nullptr);
    EXPECT_TRUE(Part(item, "Chk_Select")->GetVisible());
    EXPECT_FALSE(MarkShown(i));
    EXPECT_FALSE(Part(item, "Item_DIY")->GetVisible());  // shipped sets
    EXPECT_FALSE(Part(item, "Btn_DeleteW")->GetVisible());
    EXPECT_NE(item->GetThumb(), nullptr) << "made from the set's preview";
  }
  Effect()->EnableCleanup = 1;
  Effect()->SlenderFace = {1, 30, -1};
  ClickPart(Custom()->GetMakeupItem(0), "Chk_Select");
  EXPECT_EQ(Custom()->GetMakeupName(), sets[0]->GetFileTitle());
  EXPECT_TRUE(MarkShown(0));
  EXPECT_FALSE(MarkShown(1));
  EXPECT_TRUE(Checked("Chk_MakeupOnOff"));
  EXPECT_EQ(std::memcmp(&Effect()->Lipstick, &sets[0]->m_effect.Lipstick, sizeof(_TagLipstick)), 0);
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].effect.SlenderFace.nIntensity, 30);
  EXPECT_EQ(edits[0].effect.EnableMakeup, 1);
  // The second box: its set replaces the first, and only its mark shows.
  ClickPart(Custom()->GetMakeupItem(1), "Chk_Select");
  EXPECT_EQ(Custom()->GetMakeupName(), sets[1]->GetFileTitle());
  EXPECT_FALSE(MarkShown(0));
  EXPECT_TRUE(MarkShown(1));
  EXPECT_EQ(std::memcmp(&Effect()->EyeShadow, &sets[1]->m_effect.EyeShadow, sizeof(_TagEyeShadow)), 0);
  EXPECT_EQ(TakeEdits().size(), 1u);
  // Unchecked again: the makeup effects off, the master switch kept.
  ClickPart(Custom()->GetMakeupItem(1), "Chk_Select");
  EXPECT_TRUE(Custom()->GetMakeupName().empty());
  EXPECT_FALSE(MarkShown(1));
  EXPECT_EQ(Effect()->EnableMakeup, 1);
  EXPECT_EQ(Effect()->Lipstick.Enable, 0);
  EXPECT_EQ(Effect()->EyeShadow.Enable, 0);
  EXPECT_EQ(TakeEdits().size(), 1u);
  // Loading a style that names a set shows that set's mark.
  CZBAutoPtr<CStyleResource> style = new CStyleResource(Cleanup(), Effect());
  style->SetStyleId(sets[0]->GetFileTitle().c_str());
  Custom()->LoadStyle(0, style.get());
  EXPECT_TRUE(MarkShown(0));
  EXPECT_FALSE(MarkShown(1));
}

// An item fills only its own element, makes its thumbnail once, and lets go of the element (and
// its handlers' references) when the grid takes it back.
TEST_F(CustomPanelTest, MakeupItemBindsItsOwnElementAndLetsGo) {
  CMakeupItem *item = Custom()->GetMakeupItem(0);
  ASSERT_NE(item, nullptr);
  const int32_t unbound = item->RefCountForTesting();
  ASSERT_EQ(ShowItem(0, false), item);
  EXPECT_GT(item->RefCountForTesting(), unbound);  // the handlers hold it
  // Bound: the name, picture and box shown, the box unchecked, the marks of own sets hidden.
  EXPECT_TRUE(Part(item, "Txt_EftName")->GetVisible());
  EXPECT_TRUE(Part(item, "img_display")->GetVisible());
  EXPECT_TRUE(Part(item, "Chk_Select")->GetVisible());
  EXPECT_FALSE(Part<PubQuindle::CheckBox>(item, "Chk_Select")->IsChecked());
  EXPECT_FALSE(Part(item, "Item_DIY")->GetVisible());
  EXPECT_FALSE(Part(item, "Btn_DeleteW")->GetVisible());
  CMakeupTempGrid *adapter = Custom()->GetMakeupGrid();
  PubQuindle::Element *root = item->GetRootElement();
  auto name = [&] {
    char text[128] = {};
    if (auto *t = Part<PubQuindle::TextBlock>(item, "Txt_EftName")) t->GetText(text, sizeof text);
    return std::string(text);
  };
  // Another element: nothing of this one is filled.
  PubQuindle::Element *other = Find("Chk_SFOpen");
  adapter->GetDelegate()->CustomizeUI(adapter->GetGrid(), 0, other);
  EXPECT_EQ(name(), "");
  EXPECT_EQ(item->GetThumb(), nullptr);
  adapter->GetDelegate()->CustomizeUI(adapter->GetGrid(), 0, root);
  EXPECT_EQ(name(), item->GetName());
  CPBImageData *thumb = item->GetThumb();
  ASSERT_NE(thumb, nullptr);
  adapter->GetDelegate()->CustomizeUI(adapter->GetGrid(), 0, root);
  EXPECT_EQ(item->GetThumb(), thumb) << "made once";
  adapter->GetDelegate()->WillDestroyUI(adapter->GetGrid(), 0, root);
  EXPECT_EQ(item->GetRootElement(), nullptr);
  EXPECT_EQ(item->RefCountForTesting(), unbound);
  // A click on the element given back does nothing.
  PubQuindle::Element *box = nullptr;
  ASSERT_TRUE(root->FindElement("Chk_Select", &box) && box);
  box->Release();
  if (auto *button = dynamic_cast<PubQuindle::Button *>(box)) button->OnClicked();
  PubQuindle::EventArgs click(PubQuindle::kEventClicked, box);
  box->RouteEvent(&click);
  EXPECT_TRUE(TakeEdits().empty());
  EXPECT_TRUE(Custom()->GetMakeupName().empty());
}

// The grid is in the main frame's focus list while the panel is initialised, once.
TEST_F(CustomPanelTest, TheMakeupGridJoinsAndLeavesTheFocusList) {
  const size_t with = frame_->FocusCount();
  Custom()->GetMakeupGrid()->Init();  // again: no second entry
  EXPECT_EQ(frame_->FocusCount(), with);
  Custom()->Uninit();
  EXPECT_EQ(frame_->FocusCount(), with - 2);  // the panel's root and the grid
  EXPECT_EQ(Custom()->GetMakeupGrid(), nullptr);
  EXPECT_EQ(Custom()->GetMakeupSetCount(), 0u);
}

// A set the user saves joins the end of the grid, checked, with the mark of the user's own sets;
// the delete button shows while the mouse is over it only.
TEST_F(CustomPanelTest, AnAddedMakeupSetIsMarkedAndTheUsersOwnCanGo) {
  CLumettaEditResLoader *loader = framework_->GetResLoader();
  const size_t shipped = Custom()->GetMakeupSetCount();
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  e.EnableMakeup = 1;
  e.Lipstick.Enable = 1;
  e.Lipstick.nIntensity = 77;
  const std::string path = loader->UserMakeupFolder() + "/MakeupDIY_1001.txt";
  CZBAutoPtr<CStyleResource> mine;
  ASSERT_EQ(loader->SaveCustomStyle("Evening", path.c_str(), &c, &e, &mine, 1, nullptr), S_OK);
  Custom()->AddMakeupSet("Evening", mine.get());
  ASSERT_EQ(Custom()->GetMakeupSetCount(), shipped + 1);
  EXPECT_EQ(Custom()->GetMakeupGrid()->GetSelectedCount(), 0);
  EXPECT_TRUE(TakeEdits().empty()) << "the makeup panel renders afterwards";
  EXPECT_EQ(Effect()->Lipstick.nIntensity, 77);
  EXPECT_TRUE(Custom()->IsMakeupSetChecked(shipped));
  CMakeupItem *item = ShowItem(long(shipped));
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->GetRootElement(), nullptr);
  EXPECT_TRUE(MarkShown(shipped));
  EXPECT_TRUE(Part(item, "Item_DIY")->GetVisible());
  // Mouse over the item: its delete button; away: hidden again. A shipped set never shows it.
  auto hover = [](CMakeupItem *it, bool over) {
    PubQuindle::Element *root = it->GetRootElement();
    root->SetStateBit(PubQuindle::kEleMouseOver, over);
    signed char on = over ? 1 : 0;
    root->UpdateValue(PubQuindle::kPropIsMouseOver, PubQuindle::VT_Bool, &on);
    lumetta::platform::RunMainLoopFor(0.02);
  };
  for (bool over : {true, false}) {
    hover(item, over);
    EXPECT_EQ(Part(item, "Btn_DeleteW")->GetVisible() != 0, over);
  }
  CMakeupItem *first = ShowItem(0);
  ASSERT_NE(first, nullptr);
  hover(first, true);
  EXPECT_FALSE(Part(first, "Btn_DeleteW")->GetVisible());
  hover(first, false);
  // Its delete button asks and, on "Yes", takes it out of the grid and off the photo.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  ClickPart(item, "Btn_DeleteW");
  EXPECT_EQ(Custom()->GetMakeupSetCount(), shipped);
  EXPECT_TRUE(Custom()->GetMakeupName().empty());
  EXPECT_EQ(Effect()->Lipstick.Enable, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Softening on or off × an effect on or off: an edit with both records and the overlay, or the
// photo without effects and no overlay.
TEST_F(CustomPanelTest, ApplyParamsMatrix) {
  for (bool soften : {false, true})
    for (bool effect : {false, true}) {
      SCOPED_TRACE(testing::Message() << soften << effect);
      Custom()->OpenStyle(0, nullptr);
      Cleanup()->EnableCleanup = 1;
      Cleanup()->ManualFaceCleanup = {uint8_t(soften), 40};
      Effect()->EnableCleanup = 1;
      Effect()->AntiShine = {uint8_t(effect), 60, -1};
      waiting_.clear();
      Custom()->ApplyParams();
      std::vector<SeenEdit> edits = TakeEdits();
      ASSERT_EQ(edits.size(), 1u);
      const bool styled = soften || effect;
      EXPECT_EQ(edits[0].has_effect, styled);
      EXPECT_EQ(edits[0].has_cleanup, styled);
      if (styled) {
        EXPECT_EQ(std::memcmp(&edits[0].effect, Effect(), sizeof(EffectParams)), 0);
        EXPECT_EQ(std::memcmp(&edits[0].cleanup, Cleanup(), sizeof(CleanupParams)), 0);
        EXPECT_EQ(waiting_, (std::vector<std::pair<bool, std::string>>{{true, side_panels::Text(framework_.get(), "IDS_PROCESSING")}}));
      } else {
        EXPECT_TRUE(waiting_.empty());
      }
    }
}

TEST_F(CustomPanelTest, QueryLeaveRightAfterOpenStyleAsksNothing) {
  StyleList presets;
  framework_->GetResLoader()->GetStylesOfType(1, &presets);
  ASSERT_FALSE(presets.empty());
  Mgr()->ShowCustomPanelWithStyle(0, presets[0].get());
  EXPECT_FALSE(Custom()->IsChanged());
  EXPECT_EQ(Custom()->QueryLeave(), 1);
  EXPECT_TRUE(ui_.alerts.empty());
  // LoadStyle of the same style counts as changed unless it equals the defaults.
  Custom()->LoadStyle(0, presets[0].get());
  EXPECT_TRUE(Custom()->IsChanged());
  Custom()->LoadStyle(0, nullptr);
  EXPECT_FALSE(Custom()->IsChanged());
  // A change asks; "No" stays.
  Effect()->EnableCleanup = 1;
  Effect()->Smile.Enable = 1;
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});
  EXPECT_EQ(Custom()->QueryLeave(), 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].title, framework_->GetAppTitle().value_or(""));
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  EXPECT_TRUE(Checked("Chk_DIY"));
}

TEST_F(CustomPanelTest, MakeupSetCheckSwapAndUncheck) {
  ASSERT_GE(Custom()->GetMakeupSetCount(), 2u);
  CStyleResource *first = Custom()->GetMakeupSet(0);
  CStyleResource *second = Custom()->GetMakeupSet(1);
  Effect()->EnableCleanup = 1;
  Effect()->SlenderFace = {1, 30, -1};
  Custom()->ApplyMakeupSet(first->GetFileTitle(), first, true);
  EXPECT_EQ(Custom()->GetMakeupName(), first->GetFileTitle());
  EXPECT_TRUE(Custom()->IsMakeupSetChecked(0));
  EXPECT_FALSE(Custom()->IsMakeupSetChecked(1));
  EXPECT_EQ(Effect()->EnableMakeup, 1);
  EXPECT_TRUE(Checked("Chk_MakeupOnOff"));
  EXPECT_EQ(std::memcmp(&Effect()->Lipstick, &first->m_effect.Lipstick, sizeof(_TagLipstick)), 0);
  EXPECT_EQ(Effect()->SlenderFace.nIntensity, 30);  // the clean-up blocks stay
  // The second set's blocks replace the first's; only its mark shows.
  Custom()->ApplyMakeupSet(second->GetFileTitle(), second, true);
  EXPECT_FALSE(Custom()->IsMakeupSetChecked(0));
  EXPECT_TRUE(Custom()->IsMakeupSetChecked(1));
  EXPECT_EQ(std::memcmp(&Effect()->EyeShadow, &second->m_effect.EyeShadow, sizeof(_TagEyeShadow)), 0);
  EXPECT_EQ(std::memcmp(&Effect()->Blush, &second->m_effect.Blush, sizeof(_TagBlush)), 0);
  // Unchecking switches the makeup effects off but leaves EnableMakeup.
  Custom()->ApplyMakeupSet(second->GetFileTitle(), second, false);
  EXPECT_TRUE(Custom()->GetMakeupName().empty());
  EXPECT_FALSE(Custom()->IsMakeupSetChecked(1));
  EXPECT_EQ(Effect()->EnableMakeup, 1);
  for (uint8_t on : {Effect()->SkinWhiten.Enable, Effect()->Fundation.Enable, Effect()->Blush.Enable,
                     Effect()->EyeBrow.Enable, Effect()->Iris.Enable, Effect()->EyeShadow.Enable,
                     Effect()->Lipstick.Enable, Effect()->CheekUp.Enable, Effect()->EyeLash.Enable})
    EXPECT_EQ(on, 0);
  // Each change rendered once.
  EXPECT_EQ(TakeEdits().size(), 3u);
}

TEST_F(CustomPanelTest, DeletingAMakeupSetTakesOnlyTheUsersOwnByItsFile) {
  CLumettaEditResLoader *loader = framework_->GetResLoader();
  const size_t shipped = Custom()->GetMakeupSetCount();
  ASSERT_GE(shipped, 1u);
  const std::string shipped_name = Custom()->GetMakeupSet(0)->GetDisplayName();
  const std::string shipped_path = Custom()->GetMakeupSet(0)->GetPath();
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  e.EnableMakeup = 1;
  e.Lipstick = Effect()->Lipstick;
  e.Lipstick.Enable = 1;
  const std::string path = loader->UserMakeupFolder() + "/MakeupDIY_1001.txt";
  CZBAutoPtr<CStyleResource> mine;
  ASSERT_EQ(loader->SaveCustomStyle("Evening", path.c_str(), &c, &e, &mine, 1, nullptr), S_OK);
  const std::string other_path = loader->UserMakeupFolder() + "/MakeupDIY_1002.txt";
  CZBAutoPtr<CStyleResource> other;
  ASSERT_EQ(loader->SaveCustomStyle("Night", other_path.c_str(), &c, &e, &other, 1, nullptr), S_OK);
  Custom()->AddMakeupSet("Night", other.get());
  Custom()->AddMakeupSet("Evening", mine.get());  // as after its save: checked
  TakeEdits();
  // Deleting a set that is not the checked one leaves the checked one and renders nothing.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  Custom()->DeleteMakeupSet("Night");
  EXPECT_FALSE(std::filesystem::exists(other_path));
  EXPECT_EQ(Custom()->GetMakeupName(), mine->GetFileTitle());
  EXPECT_EQ(Effect()->Lipstick.Enable, 1);
  EXPECT_TRUE(TakeEdits().empty());
  ASSERT_EQ(Custom()->GetMakeupSetCount(), shipped + 1);
  ASSERT_FALSE(Custom()->GetMakeupName().empty());
  // A name no set has: nothing asked, nothing gone.
  const size_t alerts = ui_.alerts.size();
  Custom()->DeleteMakeupSet("No such set");
  EXPECT_EQ(Custom()->GetMakeupSetCount(), shipped + 1);
  EXPECT_EQ(ui_.alerts.size(), alerts);
  // A shipped set is not deleted, nor asked about.
  const size_t asked = ui_.alert_answers.size();
  Custom()->DeleteMakeupSet(shipped_name);
  EXPECT_EQ(Custom()->GetMakeupSetCount(), shipped + 1);
  EXPECT_EQ(ui_.alert_answers.size(), asked);
  EXPECT_TRUE(std::filesystem::exists(shipped_path));
  // "No" keeps the user's set.
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});
  Custom()->DeleteMakeupSet("evening");
  EXPECT_EQ(Custom()->GetMakeupSetCount(), shipped + 1);
  EXPECT_TRUE(std::filesystem::exists(path));
  // "Yes": its file goes, and being the checked set, its makeup leaves the photo (rendered once).
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  usage_.clear();
  Custom()->DeleteMakeupSet("evening");
  EXPECT_EQ(Custom()->GetMakeupSetCount(), shipped);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(Custom()->GetMakeupName().empty());
  EXPECT_EQ(Effect()->Lipstick.Enable, 0);
  EXPECT_EQ(TakeEdits().size(), 1u);
  StyleList users;
  loader->GetStylesOfType(kStyleTypeUserMakeup, &users);
  EXPECT_TRUE(users.empty());
  ASSERT_FALSE(usage_.empty());
  EXPECT_EQ(usage_.back(), (shell_test::RecordedUsage{2903, {1}}));
}

TEST_F(CustomPanelTest, MasterSwitchesKeepTheEffectsSettings) {
  Scroll("Scr_RS", 64, PubQuindle::kScrollThumbDone);
  ASSERT_EQ(TakeEdits().size(), 1u);
  EXPECT_TRUE(Checked("Chk_CleanupOnOff"));
  Click("Chk_CleanupOnOff");  // off: the photo without effects
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0].has_effect);
  EXPECT_EQ(Effect()->AntiShine.Enable, 1);
  EXPECT_EQ(Effect()->AntiShine.nIntensity, 64);
  EXPECT_EQ(Cleanup()->EnableCleanup, 0);
  Click("Chk_CleanupOnOff");  // on again: rendered with the stored strength
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  ASSERT_TRUE(edits[0].has_effect);
  EXPECT_EQ(edits[0].effect.AntiShine.nIntensity, 64);
  EXPECT_EQ(edits[0].cleanup.EnableCleanup, 1);
}

TEST_F(CustomPanelTest, ApplyToPhotoStoresTheCustomStyleAndReports) {
  Effect()->EnableCleanup = 1;
  Effect()->TeethWhiten = {1, 50, -1};
  usage_.clear();
  Custom()->ApplyToPhoto();
  CZBAutoPtr<CMediaInfo> photo;
  ASSERT_GE(framework_->GetMediaSet()->GetCurrentMediaInfo(&photo), 0);
  std::vector<std::string> ids;
  ASSERT_TRUE(photo->GetStyleIdList(&ids));
  EXPECT_EQ(ids, (std::vector<std::string>{kCustomStyleId}));
  CZBAutoPtr<CStyleResource> own;
  ASSERT_TRUE(photo->GetStyleResource(&own));
  EXPECT_EQ(own->m_effect.TeethWhiten.nIntensity, 50);
  ASSERT_FALSE(usage_.empty());
  EXPECT_EQ(usage_.front(), (shell_test::RecordedUsage{2707, {1}}));
  EXPECT_EQ(usage_[9], (shell_test::RecordedUsage{2809, {5}}));
  EXPECT_EQ(tips_, (std::vector<std::pair<std::string, int>>{{side_panels::Text(framework_.get(), "IDS_DIY_TEMPNAME"), 2}}));
}

}  // namespace
