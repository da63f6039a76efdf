// The eleven effect panels over the real layout and the shipped templates and colour panels:
// what each shows for stored records, what each writes when switched on, and their rules.
#include "makeup_effect_panels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "makeup_block_dump.h"
#include "makeup_test_support.h"
#include "preset_file.h"
#include "quindle/TextBlock.h"

namespace {

using makeup_test::MakeupFixture;

// Base record of the tests: they reset it here and then switch on the blocks they need. Entered as
// it is, it leaves the switches of all eleven panels unchecked.
EffectParams OffRecords() {
  EffectParams e;
  ResetEffectParams(&e);
  return e;
}

// Taking the array by reference keeps its size, so sizeof gives 32 and not the size of a pointer,
// and a field of another length does not compile. At most 31 characters are copied, a longer name
// is cut, and the bytes after the terminator stay zero.
void SetName(char (&field)[32], const char *name) {
  std::memset(field, 0, sizeof(field));
  std::snprintf(field, sizeof(field), "%s", name);
}

// Every block enabled with its intensities stored as 0 and its colours 0 (not held).
EffectParams ZeroIntensityRecords() {
  EffectParams e = OffRecords();
  e.EnableMakeup = 1;
  e.Fundation.Enable = e.SkinWhiten.Enable = e.Blush.Enable = e.CheekUp.Enable = 1;
  e.EyeLiner.Enable = e.ContactLens.Enable = e.Iris.Enable = e.EyeLash.Enable = 1;
  e.EyeShadow.Enable = e.EyeBrow.Enable = e.Lipstick.Enable = 1;
  // Thickness is on here so that the 20 shown for the brows comes from the stored 0. With
  // thickness off the slider shows 20 too, which would hide the difference.
  e.EyeBrow.ThicknessEnable = 1;
  e.Lipstick.GlossEnable = 0;
  // A stored value other than 0 under a gloss that is off: the slider has to show 0 because of the
  // switch, not the 55.
  e.Lipstick.nGlossIntensity = 55;
  SetName(e.Blush.Template, "blush_apple");
  SetName(e.ContactLens.Template, "LENS_OCEAN");  // case differs from the file
  SetName(e.Iris.Template, "iris_ring");
  SetName(e.EyeLash.Template_Upper, "lash_volume");
  SetName(e.EyeLash.Template_Lower, "lower_lash_dense");
  SetName(e.EyeLiner.Template_Upper, "liner_wing");
  SetName(e.EyeShadow.Template, "shadow_smoky.jpg");
  SetName(e.EyeBrow.Template, "brow_straight");
  return e;
}

// Panel, slider, value shown.
struct SliderShown {
  // Rows are filled by position, so the order of the three fields matters to the tables below.
  int panel, slider, shown;
};

// The sliders' values the panels show for records whose intensities are 0 or that are off, the
// lipstick's rows given.
std::vector<SliderShown> SliderDefaults(std::initializer_list<SliderShown> lipstick) {
  // The slider numbers are the panel's own and not in a common order: for the brows slider 1 is
  // the intensity (60) and slider 0 the thickness (20), while for the eye shadow slider 0 is the
  // intensity (65) and slider 1 the glitter (0).
  std::vector<SliderShown> cases = {
      {kPanelFoundation, 0, 30}, {kPanelSkinWhiten, 0, 30}, {kPanelBlush, 0, 30},    {kPanelCheekLift, 0, 30},
      {kPanelEyeLiner, 0, 50},   {kPanelContacts, 0, 50},   {kPanelIris, 0, 50},     {kPanelEyeLashes, 0, 50},
      {kPanelEyeShadow, 0, 65},  {kPanelEyeShadow, 1, 0},   {kPanelEyeBrows, 1, 60}, {kPanelEyeBrows, 0, 20},
  };
  // The lipstick comes from the caller because it alone shows different values in the two cases: 0
  // and 0 when enabled with zeros, 30 and 20 when off.
  cases.insert(cases.end(), lipstick);
  return cases;
}

TEST(MakeupEffectPanels, RefreshShowsDefaultsForZeroIntensityAndMissingColour) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  // The second argument is the set of held colours. With 0 no colour counts as stored, so a colour
  // word of 0 means "none" here; with the panel's bit set the same word would mean black.
  f.Enter(ZeroIntensityRecords(), 0);
  // The lipstick replaces no value; its gloss off shows 0.
  for (const SliderShown &c : SliderDefaults({{kPanelLipstick, 0, 0}, {kPanelLipstick, 1, 0}})) {
    CEffectPanelBase *p = f.Panel(c.panel);
    ASSERT_TRUE(p) << c.panel;
    EXPECT_EQ(p->SliderValue(c.slider, -1), c.shown) << c.panel << "/" << c.slider;
    EXPECT_EQ(p->NumberText(c.slider), std::to_string(c.shown)) << c.panel << "/" << c.slider;
    EXPECT_TRUE(p->SwitchChecked()) << c.panel;
  }
  // Colour 0 without a stored colour: the panel's default colour, the first of its colour panel.
  for (int i : {kPanelFoundation, kPanelEyeLiner, kPanelIris, kPanelEyeLashes, kPanelEyeBrows, kPanelLipstick}) {
    // Only the panels derived from CSingleColorPanel are listed. Blush and eye shadow keep up to
    // four colours in CMultiColorPanel, and the one-slider and contact lens panels have no colour.
    auto *p = dynamic_cast<CSingleColorPanel *>(f.Panel(i));
    ASSERT_TRUE(p) << i;
    EXPECT_NE(p->GetDefaultColor(), kNoColor) << i;
    EXPECT_EQ(p->GetCurrentColor(), p->GetDefaultColor()) << i;
  }
  // Names selected in their grids, letter case and extension aside.
  auto selected = [&](int panel, int which) {
    // Grid 0 is the upper or sole template grid, grid 1 the lower one of lashes and liner. A
    // missing grid or adapter yields "?", which fails the comparison instead of ending the run on
    // a null pointer.
    const FeatureGrid *g = f.Panel(panel)->TemplateGrid(which);
    return g && g->adapter ? g->names[g->adapter->GetSelectedItem()] : std::string("?");
  };
  // The record holds "LENS_OCEAN"; the expected text is the grid's own entry, so this shows that
  // the stored name was matched to an item and not merely echoed.
  EXPECT_EQ(selected(kPanelContacts, 0), "lens_ocean");
  EXPECT_EQ(selected(kPanelEyeShadow, 0), "shadow_smoky");
  EXPECT_EQ(selected(kPanelEyeLashes, 1), "lower_lash_dense");
  EXPECT_EQ(selected(kPanelEyeBrows, 0), "brow_straight");
}

TEST(MakeupEffectPanels, RefreshOfDisabledRecordsShowsSliderDefaultsAndFirstTemplates) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(OffRecords(), 0);
  for (const SliderShown &c : SliderDefaults({{kPanelLipstick, 0, 30}, {kPanelLipstick, 1, 20}})) {
    EXPECT_EQ(f.Panel(c.panel)->SliderValue(c.slider, -1), c.shown) << c.panel << "/" << c.slider;
    EXPECT_FALSE(f.Panel(c.panel)->SwitchChecked()) << c.panel;
  }
  auto *contacts = dynamic_cast<CEyeColoredContactsPanel *>(f.Panel(kPanelContacts));
  // The name is filled although the block is off. SliderMayAct tests this name, so the slider can
  // act straight away, without a template being picked first.
  EXPECT_EQ(contacts->GetTemplateName(), "lens_hazel");
  auto *shadow = dynamic_cast<CEyeEyeShadowSubPanel *>(f.Panel(kPanelEyeShadow));
  EXPECT_EQ(shadow->GetTemplateName(), "shadow_smoky");
  EXPECT_EQ(shadow->GetColorCount(), 2);  // its two recommended colours
}

TEST(MakeupEffectPanels, ColourPieHeightsOfEightColours) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  const struct {
    // Iris, lashes and brows override PieHeight with the wider two-row form, so eight colours give
    // 78 there and 73 for liner, blush and shadow. The brow rows cover the steps: 7 colours still
    // fit the 43 of one row, 14 take 78 and 21 take 103.
    int panel, n, height;
  } cases[] = {{kPanelIris, 8, 78},      {kPanelEyeLiner, 8, 73},   {kPanelEyeLashes, 8, 78}, {kPanelEyeBrows, 7, 43},
               {kPanelEyeBrows, 14, 78}, {kPanelEyeBrows, 21, 103}, {kPanelLipstick, 14, 73}, {kPanelBlush, 8, 73},
               {kPanelEyeShadow, 3, 43},  {kPanelEyeShadow, 8, 73}};
  for (const auto &c : cases) {
    // A cast from one base class to the other, which share no inheritance between them. It has to
    // go through the complete object, so dynamic_cast is needed and static_cast would not compile.
    auto *p = dynamic_cast<CColorPosTempGridBase *>(f.Panel(c.panel));
    ASSERT_TRUE(p) << c.panel;
    EXPECT_EQ(p->PieHeight(c.n), c.height) << c.panel << " " << c.n;
  }
  // The foundation's pie follows its largest group whatever group is shown.
  auto *foundation = dynamic_cast<CMakeupFoundationSubPanel *>(f.Panel(kPanelFoundation));
  const int largest = foundation->color_index_.LargestGroupSize();
  // The argument 1 is ignored by the override; a height computed from it would follow the group
  // shown and change as the user moves between groups.
  EXPECT_EQ(foundation->PieHeight(1), PieHeightPlain(largest));
  // Shown after a refresh: the pie element has the height of the shown group.
  f.Enter(OffRecords(), 0);
  auto *iris = dynamic_cast<CEyeIrisColorPanel *>(f.Panel(kPanelIris));
  const int group = iris->filled_group_;
  ASSERT_GE(group, 0);
  EXPECT_EQ(iris->last_pie_height_, PieHeightTwoRowsWide(iris->color_index_.GroupSize(group)));
  EXPECT_DOUBLE_EQ(f.stage.Find("Dpl_ECColorPie")->GetHeight(), iris->last_pie_height_);
}

TEST(MakeupEffectPanels, LowerLashSetsBDownAndKeepsTheUpperName) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = OffRecords();
  e.EnableMakeup = 1;
  e.EyeLash.Enable = 1;
  // 44 differs from the default of 50, so a panel that wrote its default in place of the stored
  // intensity would be caught below.
  e.EyeLash.nIntensity = 44;
  SetName(e.EyeLash.Template_Upper, "lash_natural");
  f.Enter(e, kHeldAll);
  auto *lashes = dynamic_cast<CEyeLashesSubPanel *>(f.Panel(kPanelEyeLashes));
  const FeatureGrid *lower = lashes->TemplateGrid(1);
  ASSERT_TRUE(lower && lower->adapter);
  const int i = lower->FindByName("lower_lash_light");
  ASSERT_GE(i, 0);
  f.Panel(kPanelEyeLashes)->TemplateGrid(1)->adapter->ClickItem(i);
  EXPECT_STREQ(f.Current()->EyeLash.Template_Lower, "lower_lash_light");
  EXPECT_STREQ(f.Current()->EyeLash.Template_Upper, "lash_natural");
  // Choosing a lower template has to set this flag besides the name, while the upper name and the
  // intensity are carried over from the record.
  EXPECT_EQ(f.Current()->EyeLash.bDown, 1);
  EXPECT_EQ(f.Current()->EyeLash.nIntensity, 44);
  EXPECT_EQ(f.host.submitted.size(), 1u);
}

TEST(MakeupEffectPanels, EyeShadowTemplateColoursRebuildThePositions) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(OffRecords(), 0);
  auto *shadow = dynamic_cast<CEyeEyeShadowSubPanel *>(f.Panel(kPanelEyeShadow));
  const FeatureGrid *grid = shadow->TemplateGrid(0);
  const int warm = grid->FindByName("shadow_warm");
  ASSERT_GE(warm, 0);
  grid->adapter->ClickItem(warm);
  // shadow_warm recommends #8C6A5A #B4826E #5A3F4A.
  EXPECT_EQ(shadow->GetColorCount(), 3);
  // The colour words hold red in the lowest byte and blue in the third, the reverse of the written
  // form: #8C6A5A has red 8C, green 6A and blue 5A and becomes 0x005A6A8C.
  EXPECT_EQ(shadow->GetColors()[0], 0x005A6A8Cu);
  EXPECT_EQ(shadow->GetColors()[1], 0x006E82B4u);
  EXPECT_EQ(shadow->GetColors()[2], 0x004A3F5Au);
  EXPECT_EQ(shadow->GetPosition(), 0);
  // Three positions visible, the first open with one item per colour group.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shadow->swatch_colors_[i], shadow->GetColors()[i]) << i;
  EXPECT_EQ(shadow->position_grids_[0]->GetCount(), shadow->color_index_.GroupCount());
  // Each position has two elements that exclude each other: Grid_ES is the closed swatch and
  // tgd_ES the open group list. Position 1 is open, so its swatch is hidden, while position 2
  // still shows its swatch.
  EXPECT_FALSE(f.stage.Find("Grid_ES1")->GetVisible());
  EXPECT_TRUE(f.stage.Find("tgd_ES1")->GetVisible());
  EXPECT_TRUE(f.stage.Find("Grid_ES2")->GetVisible());
  EXPECT_EQ(shadow->last_pie_height_, 43);  // one row of the group's colours
  const _TagEyeShadow &b = f.Current()->EyeShadow;
  EXPECT_TRUE(b.Enable);
  EXPECT_EQ(b.FlashEnable, 1);
  // Glitter is enabled with intensity 0, because the values written are those the sliders show,
  // here 65 and 0.
  EXPECT_EQ(b.FlashIntensity, 0);
  EXPECT_EQ(b.nIntensity, 65);
  EXPECT_EQ(b.ColorNum, 3);
  EXPECT_STREQ(b.Template, "shadow_warm");
  EXPECT_EQ(b.Color_0, 0x005A6A8Cu);
  EXPECT_EQ(b.Color_3, 0u);  // the fourth word is written too
  // Position 2 opens its group list, the first shows its swatch.
  shadow->ClickPosition(1);
  // ClickPosition counts from 0, so the argument 1 opens the elements numbered 2 and closes those
  // numbered 1.
  EXPECT_TRUE(f.stage.Find("Grid_ES1")->GetVisible());
  EXPECT_FALSE(f.stage.Find("Grid_ES2")->GetVisible());
  // Picking a group alone changes nothing on the photo; picking a colour does.
  const size_t submitted = f.host.submitted.size();
  shadow->position_grids_[1]->ClickItem(1);
  EXPECT_EQ(f.host.submitted.size(), submitted);
  // The group's list is shown with its first colour selected; another colour is picked.
  ASSERT_GT(shadow->color_grid_->GetCount(), 1);
  EXPECT_EQ(shadow->color_grid_->GetSelectedItem(), 0);
  // Item 1 is taken because item 0 is already selected, and clicking the selected colour of an
  // effect that is on submits nothing.
  const uint32_t pick = dynamic_cast<CColorGridItem *>(shadow->color_grid_->GetItem(1))->GetColor();
  shadow->color_grid_->ClickItem(1);
  EXPECT_EQ(f.host.submitted.size(), submitted + 1);
  // The colour lands in the word of the open position, index 1, and not in Color_0.
  EXPECT_EQ(f.Current()->EyeShadow.Color_1, pick);
}

TEST(MakeupEffectPanels, EyeShadowColorNumZeroGivesOnePosition) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = OffRecords();
  e.EnableMakeup = e.EyeShadow.Enable = 1;
  e.EyeShadow.ColorNum = 0;
  e.EyeShadow.Color_0 = 0x00463C3C;  // "#3C3C46"
  // A second colour is stored on purpose: with ColorNum 0 the count becomes 1 and this word must
  // not bring up a second position.
  e.EyeShadow.Color_1 = 0x00123456;
  e.EyeShadow.FlashEnable = 0;
  e.EyeShadow.FlashIntensity = 80;
  SetName(e.EyeShadow.Template, "shadow_smoky");
  f.Enter(e, 0);
  auto *shadow = dynamic_cast<CEyeEyeShadowSubPanel *>(f.Panel(kPanelEyeShadow));
  EXPECT_EQ(shadow->GetColorCount(), 1);
  EXPECT_TRUE(f.stage.Find("tgd_ES1")->GetVisible());
  EXPECT_FALSE(f.stage.Find("Grid_ES2")->GetVisible());
  EXPECT_FALSE(f.stage.Find("tgd_ES2")->GetVisible());
  EXPECT_EQ(shadow->SliderValue(1, -1), 0);  // glitter off
  // The group of the colour is selected in the open position's grid.
  const auto [group, offset] = shadow->color_index_.GroupOf(shadow->color_index_.Find(0x00463C3C));
  ASSERT_GE(group, 0);
  EXPECT_EQ(shadow->position_grids_[0]->GetSelectedItem(), group);
  EXPECT_EQ(shadow->color_grid_->GetSelectedItem(), offset);
}

TEST(MakeupEffectPanels, SwitchedOnFromDefaultsBrowsAndLipstick) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(OffRecords(), 0);
  f.Panel(kPanelEyeBrows)->ClickSwitch(true);
  const _TagEyeBrow &brow = f.Current()->EyeBrow;
  EXPECT_EQ(brow.nIntensity, 60);
  EXPECT_EQ(brow.nThicknessIntensity, 20);
  EXPECT_EQ(brow.ThicknessEnable, 1);
  f.Panel(kPanelLipstick)->ClickSwitch(true);
  const _TagLipstick &lips = f.Current()->Lipstick;
  EXPECT_EQ(lips.nIntensity, 30);
  EXPECT_EQ(lips.nGlossIntensity, 20);
  EXPECT_EQ(lips.GlossEnable, 1);
  // Re-opening shows the same values.
  EffectParams now = *f.Current();
  // The held set travels with the record, since a colour word of 0 cannot tell by itself whether
  // it is black or missing.
  f.Enter(now, f.mgr->GetHeldColors());
  EXPECT_EQ(f.Panel(kPanelEyeBrows)->SliderValue(1, -1), 60);
  EXPECT_EQ(f.Panel(kPanelEyeBrows)->SliderValue(0, -1), 20);
  // Gloss off in the record shows 0; switching on from there writes GlossEnable 1 with 0.
  now.Lipstick.GlossEnable = 0;
  now.Lipstick.nGlossIntensity = 35;
  f.Enter(now, kHeldAll);
  EXPECT_EQ(f.Panel(kPanelLipstick)->SliderValue(1, -1), 0);
  // The lipstick is already enabled in this record, yet the click writes the block again from the
  // sliders. The 0 shown for gloss therefore replaces the stored 35.
  f.Panel(kPanelLipstick)->ClickSwitch(true);
  EXPECT_EQ(f.Current()->Lipstick.GlossEnable, 1);
  EXPECT_EQ(f.Current()->Lipstick.nGlossIntensity, 0);
  // Thickness off shows 20 whatever is stored.
  now.EyeBrow.ThicknessEnable = 0;
  now.EyeBrow.nThicknessIntensity = 77;
  f.Enter(now, kHeldAll);
  EXPECT_EQ(f.Panel(kPanelEyeBrows)->SliderValue(0, -1), 20);
}

TEST(MakeupEffectPanels, BlushRefusesWithoutTemplateOrColours) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = OffRecords();
  e.EnableMakeup = e.Blush.Enable = 1;
  e.Blush.ColorNum = 0;
  e.Blush.Color_0 = 0x00968CF0;
  f.Enter(e, 0);  // enabled, but no template name
  auto *blush = dynamic_cast<CMakeupBlushSubPanel *>(f.Panel(kPanelBlush));
  EXPECT_EQ(blush->GetColorCount(), 1);  // ColorNum 0: one colour, Color_0
  EXPECT_EQ(blush->GetColors()[0], 0x00968CF0u);
  // The one colour taken from Color_0 is not enough: without a template name the switch springs
  // back and nothing is submitted.
  blush->ClickSwitch(true);
  EXPECT_FALSE(blush->SwitchChecked());
  EXPECT_TRUE(f.host.submitted.empty());
  // The slider before any template changes neither the number nor the photo.
  const std::string number = blush->NumberText(0);
  // SliderMayAct needs both a template name and a colour. The count is 1 here, so it is the empty
  // name that blocks the slider.
  blush->ScrollSlider(0, 77, true);
  EXPECT_EQ(blush->NumberText(0), number);
  EXPECT_TRUE(f.host.submitted.empty());
  // A template with a recommended colour switches it on with that colour.
  const FeatureGrid *grid = blush->TemplateGrid(0);
  grid->adapter->ClickItem(grid->FindByName("blush_apple"));
  EXPECT_TRUE(blush->SwitchChecked());
  EXPECT_EQ(f.Current()->Blush.ColorNum, 1);
  EXPECT_EQ(f.Current()->Blush.Color_0, 0x00968CF0u);  // "#F08C96"
  EXPECT_STREQ(f.Current()->Blush.Template, "blush_apple");
}

TEST(MakeupEffectPanels, ContactLensSliderAtStoredValueSubmitsNothing) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  EffectParams e = OffRecords();
  e.EnableMakeup = e.ContactLens.Enable = 1;
  e.ContactLens.nIntensity = 40;
  SetName(e.ContactLens.Template, "lens_ocean");
  f.Enter(e, 0);
  // Scrolling to the value already stored adds neither a submission nor a history step. The move
  // to 41 below proves that the slider does act, so the first result is not due to a blocked one.
  f.Panel(kPanelContacts)->ScrollSlider(0, 40, true);
  EXPECT_TRUE(f.host.submitted.empty());
  EXPECT_EQ(f.mgr->GetHistory()->GetSize(), 0);
  f.Panel(kPanelContacts)->ScrollSlider(0, 41, true);
  EXPECT_EQ(f.host.submitted.size(), 1u);
}

TEST(MakeupEffectPanels, SelectedColourClickedWhileOffSwitchesOn) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  f.Enter(OffRecords(), 0);
  auto *iris = dynamic_cast<CEyeIrisColorPanel *>(f.Panel(kPanelIris));
  CEffectParamTemplateGrid *colors = iris->color_grid_.get();
  ASSERT_TRUE(colors && colors->GetSelectedItem() >= 0);
  // The clicked item is already selected, so the selection does not change; the click must still
  // count because the effect is off.
  colors->ClickItem(colors->GetSelectedItem());
  EXPECT_TRUE(f.Current()->Iris.Enable);
  EXPECT_EQ(f.host.submitted.size(), 1u);
  colors->ClickItem(colors->GetSelectedItem());  // on already: nothing
  EXPECT_EQ(f.host.submitted.size(), 1u);
}

TEST(MakeupEffectPanels, EachPanelSwitchedOnFromDefaultsWritesItsBlock) {
  std::ostringstream dump;
  for (int panel = 0; panel < kEffectPanelCount; ++panel) {
    // A new fixture for each panel, so that blocks switched on by earlier panels cannot appear in
    // this panel's record or submission count.
    MakeupFixture f;
    ASSERT_TRUE(f.ok);
    f.Enter(OffRecords(), 0);
    const EffectParams before = *f.Current();
    f.Panel(panel)->ClickSwitch(true);
    ASSERT_EQ(f.host.submitted.size(), 1u) << panel;
    const EffectParams &after = f.host.submitted[0];
    EXPECT_EQ(after.EnableMakeup, 1) << panel;
    dump << panel << " " << makeup_render::DumpBlock(panel, after) << "\n";
    // Nothing else of the record changed but the master switch, the name and the panel's block.
    EffectParams masked = after;
    // Two records are built to meet: the result with master switch and name put back, and the old
    // record with the panel's own block taken from the result. They differ only if the panel
    // touched something else. A new panel needs its case in the switch, or its own block would
    // count as a foreign change.
    masked.EnableMakeup = before.EnableMakeup;
    std::memcpy(masked.StyleName, before.StyleName, sizeof(masked.StyleName));
    EffectParams other = before;
    switch (panel) {
      case kPanelFoundation: other.Fundation = after.Fundation; break;
      case kPanelSkinWhiten: other.SkinWhiten = after.SkinWhiten; break;
      case kPanelBlush: other.Blush = after.Blush; break;
      case kPanelCheekLift: other.CheekUp = after.CheekUp; break;
      case kPanelEyeLiner: other.EyeLiner = after.EyeLiner; break;
      case kPanelContacts: other.ContactLens = after.ContactLens; break;
      case kPanelIris: other.Iris = after.Iris; break;
      case kPanelEyeLashes: other.EyeLash = after.EyeLash; break;
      case kPanelEyeShadow: other.EyeShadow = after.EyeShadow; break;
      case kPanelEyeBrows: other.EyeBrow = after.EyeBrow; break;
      case kPanelLipstick: other.Lipstick = after.Lipstick; break;
    }
    EXPECT_FALSE(IsEffectParamsChanged(&masked, &other)) << panel;
  }
  std::printf("%s", dump.str().c_str());
  const std::string reference = std::string(MAKEUP_TESTDATA) + "/switched_on_blocks.txt";
  std::ifstream in(reference);
  std::stringstream want;
  want << in.rdbuf();
  // The old reference has been read before this line, so a run that rewrites the file still
  // compares with the former text and fails if it differed; the next run passes. Any value of the
  // variable triggers the rewrite, even an empty one. A missing reference reads as empty text and
  // fails the comparison.
  if (std::getenv("MAKEUP_WRITE_REFERENCE")) std::ofstream(reference) << dump.str();
  EXPECT_EQ(dump.str(), want.str()) << reference;
}

TEST(MakeupEffectPanels, BlackEyelinerKeptThroughSaveAndReload) {
  // Declared outside the inner block so that the directory outlives both fixtures. The first is
  // destroyed before the second opens the same path, so the second can know the set only from what
  // was saved there.
  makeup_test::ScratchDir keep;
  {
    MakeupFixture f(keep.path);
    ASSERT_TRUE(f.ok);
    f.Enter(OffRecords(), 0);
    auto *liner = dynamic_cast<CEyeLinerSubPanel *>(f.Panel(kPanelEyeLiner));
    // 0 is black as well as the word for no colour. Picking it must mark the colour as held, or
    // the reload would show the default instead.
    liner->OnColorSelected(0);
    ASSERT_EQ(f.Current()->EyeLiner.Color, 0u);
    ASSERT_TRUE(f.Current()->EyeLiner.Enable);
    ASSERT_TRUE(f.SaveSet("black liner"));
  }
  MakeupFixture g(keep.path);
  ASSERT_TRUE(g.ok);
  g.mgr->LoadPreset("black liner");
  ASSERT_EQ(g.host.submitted.size(), 1u);
  EXPECT_EQ(g.host.submitted[0].EyeLiner.Color, 0u);
  EXPECT_TRUE(g.host.submitted[0].EyeLiner.Enable);
  auto *liner = dynamic_cast<CEyeLinerSubPanel *>(g.Panel(kPanelEyeLiner));
  EXPECT_EQ(liner->GetCurrentColor(), 0u);
  EXPECT_NE(liner->GetDefaultColor(), 0u);
  // Moving the slider writes the block again, colour included, so a panel that had lost the held
  // mark would now replace black with its default.
  liner->ScrollSlider(0, 61, true);
  EXPECT_EQ(g.Current()->EyeLiner.Color, 0u);
}

}  // namespace
