// The makeup panel's history, buttons, presets and leaving, over the real layout and the
// shipped makeup sets.
#include "makeup_panel_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "makeup_test_support.h"
#include "preset_file.h"
#include "quindle/Button.h"
#include "quindle/ComboBox.h"
#include "quindle/ScrollBar.h"
#include "quindle/ScrollPanel.h"

namespace {

using makeup_test::MakeupFixture;
using Buttons = CMakeupPanelMgr::ButtonStates;

bool MgrEnabled(MakeupFixture &f, const char *name) {
  PubQuindle::Element *e = f.stage.Find(name);
  return e && e->GetEnable();
}

TEST(MakeupPanelMgr, EnteredWithMakeupOffIsUnmodified) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.mgr->GetButtonStates(), (Buttons{false, false, false, false}));
  EXPECT_EQ(f.mgr->GetComboText(), "Choose a preset");
  EXPECT_EQ(f.mgr->GetHistory()->GetSize(), 0);
  EXPECT_FALSE(f.mgr->IsModified());
  EXPECT_STREQ(f.Current()->StyleName, "Custom");
  for (const char *b : {"Btn_Reset", "Btn_Undo", "Btn_Redo", "Btn_OK"}) EXPECT_FALSE(MgrEnabled(f, b)) << b;
}

TEST(MakeupPanelMgr, ThreeEditsUndoThreeTimesResetThenANewEdit) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  CEffectPanelBase *whiten = f.Panel(kPanelSkinWhiten);
  CEffectPanelBase *cheek = f.Panel(kPanelCheekLift);
  ASSERT_TRUE(whiten && cheek);
  const EffectParams before = *f.Current();
  CEditOPHistoryMgr *h = f.mgr->GetHistory();

  // Each step: the history position and size, the buttons (reset, undo, redo, ok).
  struct Step {
    int position, size;
    Buttons buttons;
  };
  whiten->ClickSwitch(true);
  EXPECT_EQ(f.Current()->SkinWhiten.nIntensity, 30);
  const Step after_edits[] = {{0, 1, {true, true, false, true}}, {1, 2, {true, true, false, true}},
                              {2, 3, {true, true, false, true}}};
  EXPECT_EQ(h->GetPosition(), after_edits[0].position);
  EXPECT_EQ(f.mgr->GetButtonStates(), after_edits[0].buttons);
  cheek->ClickSwitch(true);
  EXPECT_EQ(h->GetPosition(), after_edits[1].position);
  EXPECT_EQ(f.mgr->GetButtonStates(), after_edits[1].buttons);
  whiten->ScrollSlider(0, 70.6, false);  // dragging: the number only
  EXPECT_EQ(whiten->NumberText(0), "70");
  EXPECT_EQ(h->GetSize(), 2);
  whiten->ScrollSlider(0, 70.6, true);
  EXPECT_EQ(h->GetPosition(), after_edits[2].position);
  EXPECT_EQ(h->GetSize(), after_edits[2].size);
  EXPECT_EQ(f.mgr->GetButtonStates(), after_edits[2].buttons);
  EXPECT_EQ(f.Current()->SkinWhiten.nIntensity, 70);
  EXPECT_EQ(f.host.submitted.size(), 3u);
  EXPECT_EQ(f.host.waiting.size(), 3u);
  EXPECT_EQ(f.mgr->GetComboText(), "Custom");

  const Step after_undo[] = {{1, 3, {true, true, true, true}}, {0, 3, {true, true, true, true}},
                             {-1, 3, {false, false, true, false}}};
  for (const Step &s : after_undo) {
    f.mgr->UndoParams();
    EXPECT_EQ(h->GetPosition(), s.position);
    EXPECT_EQ(h->GetSize(), s.size);
    EXPECT_EQ(f.mgr->GetButtonStates(), s.buttons) << s.position;
  }
  EXPECT_FALSE(IsEffectParamsChanged(f.Current(), &before));
  EXPECT_FALSE(whiten->SwitchChecked());
  EXPECT_EQ(whiten->SliderValue(0, -1), 30);
  // Undo to 1 and 0 submits the entries; back at the reference nothing is on: the photo is reset.
  EXPECT_EQ(f.host.submitted.size(), 5u);
  EXPECT_EQ(f.host.resets, 1);
  EXPECT_EQ(f.host.submitted[3].SkinWhiten.nIntensity, 30);
  EXPECT_TRUE(f.host.submitted[3].CheekUp.Enable);
  EXPECT_FALSE(f.host.submitted[4].CheekUp.Enable);
  f.mgr->UndoParams();  // cannot step back further
  EXPECT_EQ(h->GetPosition(), -1);

  f.mgr->ResetParams();
  EXPECT_EQ(h->GetPosition(), -1);
  EXPECT_EQ(h->GetSize(), 3);
  EXPECT_EQ(f.mgr->GetButtonStates(), (Buttons{false, false, true, false}));
  EXPECT_EQ(f.host.resets, 2);

  cheek->ClickSwitch(true);
  EXPECT_EQ(h->GetPosition(), 0);
  EXPECT_EQ(h->GetSize(), 1);  // the redo side dropped
  EXPECT_EQ(f.mgr->GetButtonStates(), (Buttons{true, true, false, true}));
  f.mgr->RedoParams();
  EXPECT_EQ(h->GetPosition(), 0);
  for (auto [name, on] : {std::pair{"Btn_Reset", true}, {"Btn_Undo", true}, {"Btn_Redo", false}, {"Btn_OK", true}})
    EXPECT_EQ(MgrEnabled(f, name), on) << name;
}

TEST(MakeupPanelMgr, SwitchingOffAddsNoHistoryEntry) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  CEffectPanelBase *whiten = f.Panel(kPanelSkinWhiten);
  whiten->ClickSwitch(true);
  whiten->ClickSwitch(false);
  EXPECT_EQ(f.mgr->GetHistory()->GetSize(), 1);
  EXPECT_FALSE(f.Current()->SkinWhiten.Enable);
  EXPECT_EQ(f.host.resets, 1);  // nothing on any more: the unedited photo
}

TEST(MakeupPanelMgr, PresetEqualToTheCurrentRecordsSubmitsNothing) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  StyleList makeups;
  f.loader->GetMakeupStylesOfType(kStyleTypeShippedMakeup, &makeups);
  ASSERT_FALSE(makeups.empty());
  const std::string name = makeups[0]->GetDisplayName();
  f.mgr->LoadPreset(name.c_str());
  EXPECT_EQ(f.host.submitted.size(), 1u);
  EXPECT_EQ(f.mgr->GetHistory()->GetSize(), 1);
  EXPECT_EQ(f.mgr->GetComboText(), name);
  EXPECT_STREQ(f.Current()->StyleName, makeups[0]->m_effect.StyleName);
  EXPECT_TRUE(f.host.waiting.empty());  // quiet
  f.mgr->LoadPreset(name.c_str());
  EXPECT_EQ(f.host.submitted.size(), 1u);
  EXPECT_EQ(f.mgr->GetHistory()->GetSize(), 1);
  // Unknown text: nothing changes, not even the combo box.
  f.mgr->LoadPreset("no such set");
  EXPECT_EQ(f.mgr->GetComboText(), name);
  // The next slider change renames the set.
  f.Panel(kPanelSkinWhiten)->ClickSwitch(true);
  EXPECT_EQ(f.mgr->GetComboText(), "Custom");
}

TEST(MakeupPanelMgr, PresetListHoldsTheShippedSets) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  auto *combo = dynamic_cast<PubQuindle::ComboBox *>(f.stage.Find("Comb_Style"));
  ASSERT_TRUE(combo);
  StyleList makeups;
  f.loader->GetMakeupStylesOfType(kStyleTypeShippedMakeup, &makeups);
  ASSERT_EQ(combo->GetCount(), static_cast<long>(makeups.size()));
  for (size_t i = 0; i < makeups.size(); ++i)
    EXPECT_EQ(combo->GetStringByIndex(static_cast<long>(i)), makeups[i]->GetDisplayName());
}

TEST(MakeupPanelMgr, LeavingWithUnsavedMakeupAsks) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.mgr->QueryLeave(), 1);
  EXPECT_EQ(f.host.asked, 0);
  f.Panel(kPanelCheekLift)->ClickSwitch(true);
  f.host.answer_yes = false;  // "No": stay
  EXPECT_EQ(f.mgr->QueryLeave(), 0);
  f.mgr->LeaveToDIYPanel();
  EXPECT_EQ(f.host.asked, 2);
  EXPECT_TRUE(f.host.switched.empty());
  EXPECT_EQ(f.host.resubmits, 0);
  EXPECT_TRUE(f.Current()->CheekUp.Enable);
  f.host.answer_yes = true;
  f.mgr->LeaveToDIYPanel();
  EXPECT_EQ(f.host.switched, std::vector<int>{1});
  EXPECT_EQ(f.host.resubmits, 1);
  EXPECT_EQ(f.mgr->QueryLeave(), 1);
  EXPECT_EQ(f.host.switched, (std::vector<int>{1, 0}));
}

TEST(MakeupPanelMgr, NothingAppliedWithoutEditPipeline) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.host.has_processor = false;
  EXPECT_FALSE(f.mgr->ApplyCurrentParams(true, false, true));
  EXPECT_EQ(f.mgr->GetHistory()->GetSize(), 0);
  EXPECT_TRUE(f.host.submitted.empty());
}

TEST(MakeupPanelMgr, SavedSetReportsAndHandsOverToTheCustomPanel) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.mgr->OnMakeupSaved("mine");
  EXPECT_TRUE(f.host.switched.empty());
  f.Panel(kPanelCheekLift)->ClickSwitch(true);
  f.mgr->OnMakeupSaved("mine");
  EXPECT_EQ(f.host.switched, std::vector<int>{1});
  EXPECT_EQ(f.host.applied_saved, std::vector<std::string>{"mine"});
  EXPECT_EQ(f.host.actions, (std::vector<std::pair<int, int>>{{2705, 1}, {2705, 1}}));
}

TEST(MakeupPanelMgr, PureBlackLipstickStaysBlackAfterSaveAndReload) {
  makeup_test::ScratchDir keep;
  {
    MakeupFixture f(keep.path);
    ASSERT_TRUE(f.ok);
    auto *lips = dynamic_cast<CLipLipstickSubPanel *>(f.Panel(kPanelLipstick));
    ASSERT_TRUE(lips);
    lips->OnColorSelected(0x00000000);
    EXPECT_EQ(f.Current()->Lipstick.Color, 0u);
    EXPECT_TRUE(f.Current()->Lipstick.Enable);
    ASSERT_TRUE(f.SaveSet("black lips"));
  }
  MakeupFixture g(keep.path);
  ASSERT_TRUE(g.ok);
  g.mgr->LoadPreset("black lips");
  ASSERT_EQ(g.host.submitted.size(), 1u);
  EXPECT_EQ(g.host.submitted[0].Lipstick.Color, 0u);
  EXPECT_TRUE(g.host.submitted[0].Lipstick.Enable);
  auto *lips = dynamic_cast<CLipLipstickSubPanel *>(g.Panel(kPanelLipstick));
  ASSERT_TRUE(lips);
  EXPECT_EQ(lips->GetCurrentColor(), 0u);
  // A change of the slider writes black again, not the default colour.
  lips->ScrollSlider(0, 40, true);
  EXPECT_EQ(g.Current()->Lipstick.Color, 0u);
  EXPECT_EQ(g.Current()->Lipstick.nIntensity, 40);
  EXPECT_NE(lips->GetDefaultColor(), 0u);
}

// The effect sections get the height the side area leaves them (530 less the rows around them):
// an open section reaching past the bottom gives the scroll bar a range and scrolls into view.
TEST(MakeupPanelMgr, ASectionOpenedPastTheBottomScrollsIntoView) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  auto *scroll = dynamic_cast<PubQuindle::ScrollPanel *>(f.stage.Find("Spn_Enhance"));
  ASSERT_NE(scroll, nullptr);
  const double view = 530 - 156;
  scroll->SetHeight(view);
  f.mgr->SelectTab(1);
  f.Panel(kPanelEyeShadow)->Expand();
  f.stage.Settle();
  PubQuindle::Element *presenter = scroll->GetPresenter();
  PubQuindle::Element *content = f.stage.Find("Spn_Content");
  PubQuindle::Element *pie = f.stage.Find("tgd_ESColorS");  // the last row of the eye shadow section
  ASSERT_TRUE(presenter && content && pie);
  ASSERT_DOUBLE_EQ(presenter->GetActualHeight(), view);
  const double top = presenter->GetActualY(), bottom = top + view;
  EXPECT_GT(pie->GetActualY() + pie->GetActualHeight(), bottom);
  const double range = content->GetActualHeight() - view;
  ASSERT_GT(range, 0);
  EXPECT_DOUBLE_EQ(scroll->GetMaxScrollValue(), range);
  PubQuindle::ScrollBar *bar = scroll->RetainScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->GetVisible());
  EXPECT_DOUBLE_EQ(bar->GetViewportSize(), view);
  EXPECT_DOUBLE_EQ(bar->GetMaximum() - bar->GetMinimum(), range);
  // The bar dragged to its end: the whole section is in view, its header scrolled up by the range.
  PubQuindle::Element *header = f.stage.Find("Chk_ES");
  ASSERT_NE(header, nullptr);
  const double header_y = header->GetActualY();
  PubQuindle::ScrollEventArgs drag(PubQuindle::kEventScroll, bar, PubQuindle::kScrollThumbMove, range);
  bar->RouteEvent(&drag);
  f.stage.Settle();
  EXPECT_DOUBLE_EQ(scroll->GetScrollPos(), range);
  EXPECT_DOUBLE_EQ(header->GetActualY(), header_y - range);
  EXPECT_GE(pie->GetActualY(), top);
  EXPECT_LE(pie->GetActualY() + pie->GetActualHeight(), bottom);
  // Closed again, the sections fit: nothing left to scroll and the bar hides.
  f.Panel(kPanelEyeShadow)->Collapse();
  f.stage.Settle();
  EXPECT_DOUBLE_EQ(scroll->GetMaxScrollValue(), 0);
  EXPECT_FALSE(bar->GetVisible());
  bar->Release();
}

// An open eye shadow section with hidden colour rows: the next header follows its last shown row,
// with no band where the hidden rows would be, and the scroll range ends at the last header.
TEST(MakeupPanelMgr, HiddenColourRowsLeaveNoBand) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  auto *scroll = dynamic_cast<PubQuindle::ScrollPanel *>(f.stage.Find("Spn_Enhance"));
  ASSERT_NE(scroll, nullptr);
  scroll->SetHeight(530 - 156);
  EffectParams e;
  ResetEffectParams(&e);
  e.EnableMakeup = e.EyeShadow.Enable = 1;
  e.EyeShadow.ColorNum = 2;
  e.EyeShadow.Color_0 = 0x00463C3C;
  e.EyeShadow.Color_1 = 0x00505050;
  std::snprintf(e.EyeShadow.Template, sizeof(e.EyeShadow.Template), "%s", "shadow_smoky");
  f.Enter(e, 0);
  f.mgr->SelectTab(1);
  f.stage.Settle();
  f.Panel(kPanelEyeShadow)->Expand();
  f.stage.Settle();
  for (const char *hidden : {"Grid_ES1", "tgd_ES2", "Grid_ES3", "tgd_ESPos3"})
    ASSERT_FALSE(f.stage.Find(hidden)->GetVisible()) << hidden;
  PubQuindle::Element *pie = f.stage.Find("Dpl_ESPie"), *brows = f.stage.Find("Chk_SE");
  PubQuindle::Element *lips = f.stage.Find("Chk_Lipstick"), *content = f.stage.Find("Spn_Content");
  ASSERT_TRUE(pie && brows && lips && content);
  // The shipped groups hold at most seven colours: one row in the colour grid, and the eyebrows'
  // header follows it within its 2 px top margin.
  PubQuindle::Element *colours = f.stage.Find("tgd_ESColorS");
  ASSERT_NE(colours, nullptr);
  const double last_row = colours->GetActualY() + colours->GetActualHeight();
  EXPECT_GE(brows->GetActualY(), pie->GetActualY() + pie->GetActualHeight());
  EXPECT_LE(brows->GetActualY(), last_row + 2);
  // The content ends with the lipstick header: the scroll range brings it to the bottom.
  EXPECT_DOUBLE_EQ(content->GetActualY() + content->GetActualHeight(), lips->GetActualY() + lips->GetActualHeight());
}

}  // namespace
