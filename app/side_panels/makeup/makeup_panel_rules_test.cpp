// Rules of the panels the other tests do not reach: the user's clicks routed as the window routes
// them, colours that are no colour, a liner without a lower template, the disabled position
// check box, the eye shadow's pie, and panels whose colour panel is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "makeup_test_support.h"
#include "quindle/Button.h"
#include "quindle/EventArgs.h"
#include "quindle/ScrollBar.h"

namespace {

using makeup_test::MakeupFixture;

// Taking the array by reference keeps sizeof at 32, where a pointer would give the pointer's size.
// Zeroing first leaves no tail of a longer earlier name behind the terminator, and snprintf cuts a
// name at 31 characters.
void RulesSetName(char (&field)[32], const char *name) {
  std::memset(field, 0, sizeof(field));
  std::snprintf(field, sizeof(field), "%s", name);
}

// A record just as ResetEffectParams leaves it, so a test sets only the fields it is about.
EffectParams RulesOff() {
  EffectParams e;
  ResetEffectParams(&e);
  return e;
}

// The click is routed through the element instead of calling the manager, so the attached handlers
// are exercised too. ASSERT_TRUE returns only from this helper: with a missing element the failure
// is recorded and the calling test goes on.
void RulesClick(MakeupFixture &f, const char *name) {
  PubQuindle::Element *e = f.stage.Find(name);
  ASSERT_TRUE(e) << name;
  PubQuindle::EventArgs click(PubQuindle::kEventClicked, e);
  e->RouteEvent(&click);
}

// False also stands for an element that is missing or is no check box, so a false result proves
// something only where the same name is seen checked elsewhere in the test.
bool RulesChecked(MakeupFixture &f, const char *name) {
  auto *c = dynamic_cast<PubQuindle::CheckBox *>(f.stage.Find(name));
  return c && c->IsChecked();
}

// Clicking one toggle has to clear the other, move the current tab and swap which of the two hosts
// is visible.
TEST(MakeupPanelRules, TabTogglesBehaveAsARadioPair) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EXPECT_TRUE(RulesChecked(f, "Chk_Skin"));
  EXPECT_FALSE(RulesChecked(f, "Chk_Features"));
  RulesClick(f, "Chk_Features");
  f.stage.Settle();  // the re-measured sections back in the tree
  EXPECT_FALSE(RulesChecked(f, "Chk_Skin"));
  EXPECT_TRUE(RulesChecked(f, "Chk_Features"));
  EXPECT_EQ(f.mgr->GetCurrentTab(), 1);
  EXPECT_TRUE(f.stage.Find("Dpl_Feature")->GetVisible());
  EXPECT_FALSE(f.stage.Find("Dpl_Skin")->GetVisible());
  RulesClick(f, "Chk_Skin");
  EXPECT_TRUE(RulesChecked(f, "Chk_Skin"));
  EXPECT_FALSE(RulesChecked(f, "Chk_Features"));
  EXPECT_EQ(f.mgr->GetCurrentTab(), 0);
}

// Two edits put the history at position 1, so undo gives 0, redo gives 1 again and reset goes to
// -1, the state before the first entry.
TEST(MakeupPanelRules, ButtonsReachTheirOperations) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Panel(kPanelCheekLift)->ClickSwitch(true);
  f.Panel(kPanelSkinWhiten)->ClickSwitch(true);
  RulesClick(f, "Btn_Undo");
  EXPECT_EQ(f.mgr->GetHistory()->GetPosition(), 0);
  RulesClick(f, "Btn_Redo");
  EXPECT_EQ(f.mgr->GetHistory()->GetPosition(), 1);
  RulesClick(f, "Btn_Reset");
  EXPECT_EQ(f.mgr->GetHistory()->GetPosition(), -1);
  EXPECT_FALSE(f.Current()->CheekUp.Enable);
  // Reset left nothing unsaved and leaving would not ask, so one more edit is needed before Cancel
  // can raise the question. The answer "No" must then keep the panel.
  f.Panel(kPanelCheekLift)->ClickSwitch(true);
  f.host.answer_yes = false;
  RulesClick(f, "Btn_Cancel");
  EXPECT_EQ(f.host.asked, 1);
  EXPECT_TRUE(f.host.switched.empty());
}

// Sections open and close independently, unlike the two tabs: opening or closing one leaves the
// other as it was. Opening by the header also makes that panel the current one.
TEST(MakeupPanelRules, HeaderOpensAndClosesTheSection) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  CEffectPanelBase *p = f.Panel(kPanelBlush);
  EXPECT_FALSE(p->HeaderChecked());
  EXPECT_FALSE(p->SectionVisible());
  p->ClickHeader(true);
  EXPECT_TRUE(p->HeaderChecked());
  EXPECT_TRUE(p->SectionVisible());
  EXPECT_EQ(f.mgr->GetCurrentEffectPanel(), kPanelBlush);
  // Another panel opens beside it.
  f.Panel(kPanelCheekLift)->ClickHeader(true);
  EXPECT_TRUE(p->SectionVisible());
  p->ClickHeader(false);
  EXPECT_FALSE(p->HeaderChecked());
  EXPECT_FALSE(p->SectionVisible());
  EXPECT_TRUE(f.Panel(kPanelCheekLift)->SectionVisible());
}

// The list of submissions is not cleared between panels, so after one wrong submission every later
// check fails as well; the first index reported is the panel at fault.
TEST(MakeupPanelRules, NoColourIsNeverApplied) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  for (int i : {kPanelIris, kPanelEyeLiner, kPanelEyeBrows, kPanelLipstick, kPanelFoundation, kPanelBlush, kPanelEyeShadow}) {
    f.Panel(i)->OnColorSelected(kNoColor);
    EXPECT_TRUE(f.host.submitted.empty()) << i;
  }
}

// The record asks for a lower line through bDown but names only an upper template. Applying the
// slider writes the panel's state back to the record, and with no lower name bDown must come out
// as 0 while the upper name survives.
TEST(MakeupPanelRules, LinerWithoutLowerTemplateDrawsNoLowerLine) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = RulesOff();
  e.EnableMakeup = e.EyeLiner.Enable = 1;
  e.EyeLiner.bDown = 1;
  RulesSetName(e.EyeLiner.Template_Upper, "liner_wing");
  f.Enter(e, 0);
  f.Panel(kPanelEyeLiner)->ScrollSlider(0, 55, true);
  EXPECT_EQ(f.Current()->EyeLiner.bDown, 0);
  EXPECT_STREQ(f.Current()->EyeLiner.Template_Upper, "liner_wing");
  EXPECT_STREQ(f.Current()->EyeLiner.Template_Lower, "");
}

// All panels write into the same record, so the checks after the loop also prove that a later
// choice does not wipe an earlier one. The liner appears twice because it has two grids: 0 writes
// the upper template, 1 the lower.
TEST(MakeupPanelRules, ChosenTemplatesAreWrittenKeepingTheColour) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(RulesOff(), 0);
  const struct {
    int panel, which;
    const char *name;
  } cases[] = {{kPanelIris, 0, "iris_ring"}, {kPanelEyeBrows, 0, "brow_thin_high"}, {kPanelEyeLiner, 0, "liner_smoky"},
               {kPanelEyeLiner, 1, "lower_liner_soft"}, {kPanelEyeShadow, 0, "shadow_warm"}, {kPanelBlush, 0, "blush_cheekbone"}};
  for (const auto &c : cases) {
    const FeatureGrid *grid = f.Panel(c.panel)->TemplateGrid(c.which);
    ASSERT_TRUE(grid && grid->adapter) << c.name;
    const size_t before = f.host.submitted.size();
    grid->adapter->ClickItem(grid->FindByName(c.name));
    // Exactly one more submission per click: this catches a click that applies nothing as well as
    // one that applies twice.
    ASSERT_EQ(f.host.submitted.size(), before + 1) << c.name;
  }
  const EffectParams &e = *f.Current();
  EXPECT_STREQ(e.Iris.Template, "iris_ring");
  // The record was entered without a held colour, so the iris panel's default colour is written
  // along with the template.
  EXPECT_EQ(e.Iris.Color, dynamic_cast<CSingleColorPanel *>(f.Panel(kPanelIris))->GetDefaultColor());
  EXPECT_STREQ(e.EyeBrow.Template, "brow_thin_high");
  EXPECT_STREQ(e.EyeLiner.Template_Upper, "liner_smoky");
  EXPECT_STREQ(e.EyeLiner.Template_Lower, "lower_liner_soft");
  EXPECT_STREQ(e.EyeShadow.Template, "shadow_warm");
  EXPECT_STREQ(e.Blush.Template, "blush_cheekbone");
}

TEST(MakeupPanelRules, SinglePositionShowsItsSwatchWithTheCheckBoxDisabled) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(RulesOff(), 0);
  for (const char *box : {"Chk_ECColor", "Chk_ELColor", "Chk_ELiColor", "Chk_SEColor"}) {
    EXPECT_FALSE(f.stage.Find(box)->GetEnable()) << box;
  }
  for (const char *grid : {"Grid_ECPos", "Grid_ELPos", "Grid_ELiPos", "Grid_SEPos"}) EXPECT_TRUE(f.stage.Find(grid)->GetVisible()) << grid;
  // The eye shadow's pie is as high as the rows of its group (seven colours to a row), no higher.
  auto *shadow = dynamic_cast<CColorPosTempGridBase *>(f.Panel(kPanelEyeShadow));
  ASSERT_NE(shadow, nullptr);
  // The group index must be valid before it is used to look up the group's size.
  ASSERT_GE(shadow->filled_group_, 0);
  const int colours = shadow->color_index_.GroupSize(shadow->filled_group_);
  // Adding 6 before the integer division by 7 rounds up to whole rows of 30, plus a fixed 13: 7
  // colours give 1 row and 43, 8 colours give 2 rows and 73.
  EXPECT_DOUBLE_EQ(f.stage.Find("Dpl_ESPie")->GetHeight(), ((colours + 6) / 7) * 30 + 13);
}

// A resources folder with the shipped templates but without the lash and brow colour files.
struct RulesResources {
  // The member dir is built before this body runs, so its path can be used here although it is
  // declared below. Working on a copy keeps the deletions away from the application's own
  // resources.
  RulesResources() {
    namespace fs = std::filesystem;
    fs::copy(makeup_test::kAppResources + "/featuremodel", dir.path + "/featuremodel", fs::copy_options::recursive);
    fs::copy(makeup_test::kAppResources + "/MakeupStyle", dir.path + "/MakeupStyle", fs::copy_options::recursive);
    // Only the two colour files go; the templates stay, so the panels still fill their template
    // grids and lack nothing but the colours.
    fs::remove(dir.path + "/featuremodel/eyeLash.txt");
    fs::remove(dir.path + "/featuremodel/EyeBrow.txt");
  }
  makeup_test::ScratchDir dir;
};

// Two outcomes of the same lack: the lashes have no colour to apply, so their switch springs back
// and nothing is submitted, while the brows fall back on the colour in the record.
TEST(MakeupPanelRules, WithoutAColourPanelLashesRefuseAndBrowsKeepTheirColour) {
  // Declared before the fixture so that it is destroyed after it: the folder's owner must outlive
  // the panels that were loaded from it.
  RulesResources res;
  MakeupFixture f("", res.dir.path);
  ASSERT_TRUE(f.ok);
  auto *lashes = dynamic_cast<CEyeLashesSubPanel *>(f.Panel(kPanelEyeLashes));
  EXPECT_EQ(lashes->GetDefaultColor(), kNoColor);
  EXPECT_EQ(lashes->color_grid_, nullptr);
  f.Enter(RulesOff(), 0);
  lashes->ClickSwitch(true);
  EXPECT_FALSE(lashes->SwitchChecked());
  EXPECT_TRUE(f.host.submitted.empty());
  // Its template grids are still there.
  ASSERT_TRUE(lashes->TemplateGrid(0) && lashes->TemplateGrid(0)->adapter);
  EXPECT_GT(lashes->TemplateGrid(0)->adapter->GetCount(), 0);
  // Brows without colours switch on with the colour the record holds.
  EffectParams e = RulesOff();
  e.EyeBrow.Color = 0x00203040;
  // The held bit marks the record's brow colour as a real one, which the switch can then submit
  // unchanged.
  f.Enter(e, kHeldEyeBrow);
  f.Panel(kPanelEyeBrows)->ClickSwitch(true);
  ASSERT_EQ(f.host.submitted.size(), 1u);
  EXPECT_EQ(f.host.submitted[0].EyeBrow.Color, 0x00203040u);
}

// ColorNum, not the colour words, decides how many colours are shown: Color_2 is filled in, yet
// with ColorNum 2 the count must stay 2.
TEST(MakeupPanelRules, BlushShowsTheColoursOfItsRecord) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = RulesOff();
  e.EnableMakeup = 1;
  e.Blush.Enable = 1, e.Blush.nIntensity = 40, e.Blush.ColorNum = 2;
  e.Blush.Color_0 = 0x00112233, e.Blush.Color_1 = 0x00445566, e.Blush.Color_2 = 0x00778899;
  RulesSetName(e.Blush.Template, "blush_apple");
  f.Enter(e, 0);
  auto *blush = dynamic_cast<CMakeupBlushSubPanel *>(f.Panel(kPanelBlush));
  ASSERT_TRUE(blush);
  EXPECT_EQ(blush->GetColorCount(), 2);
  EXPECT_EQ(blush->GetColors()[0], 0x00112233u);
  EXPECT_EQ(blush->GetColors()[1], 0x00445566u);
  // ColorNum 0: one colour, the first word.
  e.Blush.ColorNum = 0, e.Blush.Color_0 = 0x00A0B0C0;
  f.Enter(e, 0);
  EXPECT_EQ(blush->GetColorCount(), 1);
  EXPECT_EQ(blush->GetColors()[0], 0x00A0B0C0u);
}

// The foundation's own Enable is not enough; EnableMakeup gates it. Both entries use the same
// record and differ in that flag alone.
TEST(MakeupPanelRules, FoundationIsOffWhileMakeupIsOff) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = RulesOff();
  e.Fundation.Enable = 1, e.Fundation.nIntensity = 30, e.Fundation.Color = 0x00BED2F0;
  e.EnableMakeup = 0;
  f.Enter(e, kHeldFundation);
  EXPECT_FALSE(f.Panel(kPanelFoundation)->IsEffectOn());
  e.EnableMakeup = 1;
  f.Enter(e, kHeldFundation);
  EXPECT_TRUE(f.Panel(kPanelFoundation)->IsEffectOn());
}

// One pick has to arrive in three places: the current record, the selected item of the position
// grid and the panel's stored swatch colour.
TEST(MakeupPanelRules, FoundationColourPickedShowsOnItsPosition) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(RulesOff(), 0);
  auto *foundation = dynamic_cast<CMakeupFoundationSubPanel *>(f.Panel(kPanelFoundation));
  ASSERT_TRUE(foundation && foundation->color_grid_);
  ASSERT_GT(foundation->color_grid_->GetCount(), 1);
  // Read from the grid before the click, so the test does not depend on which colours the resource
  // file lists. Item 1 exists because the count was checked above.
  const uint32_t pick = dynamic_cast<CColorGridItem *>(foundation->color_grid_->GetItem(1))->GetColor();
  foundation->color_grid_->ClickItem(1);
  EXPECT_EQ(f.Current()->Fundation.Color, pick);
  CColorPosTemplateGrid *position = foundation->position_grids_[0].get();
  auto *item = dynamic_cast<CColorPosGridItem *>(position->GetItem(position->GetSelectedItem()));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetColor(), pick);
  EXPECT_EQ(foundation->swatch_colors_[0], pick);
}

// A single click must give one submission and make undo available, which it was not right after
// entering.
TEST(MakeupPanelRules, ATemplateChosenIsOneStepOfTheHistory) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(RulesOff(), 0);
  CEffectPanelBase *iris = f.Panel(kPanelIris);
  const FeatureGrid *grid = iris->TemplateGrid(0);
  ASSERT_TRUE(grid && grid->adapter && grid->adapter->GetCount() > 1);
  EXPECT_FALSE(f.mgr->GetButtonStates().undo);
  grid->adapter->ClickItem(1);
  ASSERT_EQ(f.host.submitted.size(), 1u);
  EXPECT_TRUE(f.mgr->GetButtonStates().undo);
  // The grid's names run parallel to the adapter's items, so index 1 is the template that was
  // clicked.
  EXPECT_STREQ(f.Current()->Iris.Template, grid->names[1].c_str());
}

// Scroll events are routed through the bar itself: a thumb move updates only the number, and the
// event that ends the drag applies the value.
TEST(MakeupPanelRules, ASliderAppliesWhenItsDragEnds) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(RulesOff(), 0);
  CEffectPanelBase *cheek = f.Panel(kPanelCheekLift);
  cheek->ClickSwitch(true);
  ASSERT_EQ(f.host.submitted.size(), 1u);
  PubQuindle::Element *bar = cheek->Element("Scr_IntenLC");
  ASSERT_TRUE(bar);
  PubQuindle::ScrollEventArgs move(PubQuindle::kEventScroll, bar, PubQuindle::kScrollThumbMove, 55);
  bar->RouteEvent(&move);
  EXPECT_EQ(cheek->NumberText(0), "55");
  EXPECT_EQ(f.host.submitted.size(), 1u);  // the drag goes on: nothing applied yet
  // The end value differs from the last move, 57 against 55, to show that the value applied comes
  // from the final event. Switching on was submission 0, so this one is at index 1.
  PubQuindle::ScrollEventArgs done(PubQuindle::kEventScroll, bar, PubQuindle::kScrollThumbDone, 57);
  bar->RouteEvent(&done);
  ASSERT_EQ(f.host.submitted.size(), 2u);
  EXPECT_EQ(f.host.submitted[1].CheekUp.nIntensity, 57);
}

// Colour 0 can mean black or no colour, and the value alone cannot tell them apart; the held bit
// passed on entry decides. The same record is entered twice to show both readings.
TEST(MakeupPanelRules, EnteredWithAHeldBlackTheLipstickShowsBlack) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = RulesOff();
  e.EnableMakeup = 1;
  e.Lipstick.Enable = 1, e.Lipstick.nIntensity = 30, e.Lipstick.Color = 0;
  f.Enter(e, kHeldLipstick);
  auto *lipstick = dynamic_cast<CSingleColorPanel *>(f.Panel(kPanelLipstick));
  ASSERT_TRUE(lipstick);
  EXPECT_EQ(lipstick->GetCurrentColor(), 0u);
  // Without the held bit the same record's colour 0 is no colour: the default is shown.
  f.Enter(e, 0);
  EXPECT_EQ(lipstick->GetCurrentColor(), lipstick->GetDefaultColor());
}

}  // namespace
