/*
 * Carries makeup settings between panel controls and the shared EffectParams record. Apply reads
 * sliders, template names and colours, writes the panel's block, submits the record and sets the
 * switch; RefreshFromParams goes the other way and loads the controls from the block. Picking a
 * template or colour updates the name or colour the panel remembers and then calls Apply(true,
 * true). A refresh selects templates through SelectByName with suppress_, and the template
 * callbacks return while that flag is set, so a refresh is not taken for a user's choice. Init
 * finds elements and builds grids before any refresh; Uninit gives them up before the base class
 * does.
 */
#include "makeup_effect_panels.h"

#include <cstring>

#include "edit_res_loader.h"
#include "makeup_panel_mgr.h"
#include "preset_file.h"
#include "quindle/Button.h"
#include "quindle/Element.h"

namespace {

// Feature-model kinds.
constexpr int kKindLinerLower = 0, kKindLinerUpper = 1, kKindLashLower = 2, kKindLashUpper = 3, kKindIris = 4,
              kKindContacts = 5, kKindShadow = 6, kKindBrow = 7, kKindBlush = 8;
// Colour panel kinds.
constexpr int kColorsLash = 0, kColorsLiner = 1, kColorsIris = 2, kColorsBrow = 3, kColorsShadow = 4,
              kColorsFoundation = 5, kColorsBlush = 6, kColorsLipstick = 7;

// Taking the field as a reference to a 32-char array keeps sizeof equal to the field's size;
// through a pointer it would be the pointer's size.
void PutName(char (&field)[32], const std::string &name) { CopyUtf8Cut(field, sizeof(field), name); }

// A stored 0 counts as "not set": OrDefault(0, 50) gives 50, OrDefault(20, 50) gives 20. An
// enabled block saved with intensity 0 therefore comes back at the default.
int OrDefault(int value, int fallback) { return value == 0 ? fallback : value; }

// Gives null for a missing host or an unknown name. The caller keeps the reference it gets and has
// to release it, as CTabPanel::Uninit does.
PubQuindle::Element *FindRetainedIn(PubQuindle::Element *host, const char *name) {
  PubQuindle::Element *e = nullptr;
  return host && host->FindElement(name, &e) ? e : nullptr;
}

}  // namespace

// Tabs.

CTabPanel::CTabPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, std::vector<int> members)
    : CEffectPanelBase(mgr, root, -1), members_(std::move(members)) {}

// Creates and initialises only the members the manager does not have yet, so panels that already
// exist are left as they are. A member that cannot be created is skipped, and a member's own Init
// result does not change the tab's.
bool CTabPanel::Init() {
  if (!root_) return false;
  todo_ = FindRetainedIn(mgr_ ? mgr_->GetContent() : nullptr, "Todo");
  for (int i : members_)
    if (!mgr_->GetEffectPanel(i))
      if (CEffectPanelBase *p = mgr_->CreateEffectPanel(i)) p->Init();
  return true;
}

// Drops the reference taken in Init and clears the pointer, so a second call does not release it
// twice.
void CTabPanel::Uninit() {
  if (todo_) {
    todo_->Release();
    todo_ = nullptr;
  }
  CEffectPanelBase::Uninit();
}

// The flag is recorded even without a root element. Showing the tab refreshes its members so they
// display the record's present values; hiding it leaves them alone.
void CTabPanel::Show(bool show, int32_t) {
  visible_ = show;
  if (root_) root_->SetVisible(show ? 1 : 0);
  if (show) RefreshFromParams();
}

void CTabPanel::RefreshFromParams() {
  for (int i : members_)
    if (CEffectPanelBase *p = mgr_->GetEffectPanel(i)) p->RefreshFromParams();
}

// Skin whitening and cheek lift.

CLevelSubPanel::CLevelSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, int index,
                               _TagEffectLevel EffectParams::*block)
    : CEffectPanelBase(mgr, root, index), block_(block) {}

// Shared by skin whitening and cheek lift; block_ is a member pointer that selects which block of
// the record is edited. A negative slider value stops switching on, with the record untouched and
// the switch shown off. Switching off still goes through and stores 30 in that case.
void CLevelSubPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  if (!p) return;
  const int value = SliderValue(0, -1);
  if (value < 0 && enable) return SetSwitch(false);
  // The master switch is only ever raised here. Turning one effect off must not clear it, because
  // the other effects depend on it too.
  if (enable) p->EnableMakeup = 1;
  (p->*block_).Enable = enable;
  (p->*block_).nIntensity = value < 0 ? 30 : value;
  Submit(add_to_history);
  SetSwitch(enable);
}

// A disabled block shows 30 whatever intensity it stores; an enabled one shows its own value, with
// 0 read as 30.
void CLevelSubPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  const bool on = (p->*block_).Enable;
  SetSlider(0, on ? OrDefault((p->*block_).nIntensity, 30) : 30);
  SetSwitch(on);
}

CSkinWhitenSkinSubPanel::CSkinWhitenSkinSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CLevelSubPanel(mgr, root, kPanelSkinWhiten, &EffectParams::SkinWhiten) {
  // Assigned in the body because layout_ is inherited, and a constructor's initialiser list can
  // only name its own members and direct bases.
  layout_ = {"Chk_WhitenSkin", "Chk_WhitenSkintri", "Pan_ShowhideWhitenSkin", {{"Scr_IntenWhitenSkin", "Txt_WhitenSkinNumber"}}, {}};
}

CFaceLifeCheekSubPanel::CFaceLifeCheekSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CLevelSubPanel(mgr, root, kPanelCheekLift, &EffectParams::CheekUp) {
  layout_ = {"Chk_LifeCheek", "Chk_LifeCheektRI", "Pan_ShowhideLC", {{"Scr_IntenLC", "Txt_LCNumber"}}, {}};
}

// Contact lenses.

CEyeColoredContactsPanel::CEyeColoredContactsPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CEffectPanelBase(mgr, root, kPanelContacts) {
  layout_ = {"Chk_ColoredContacts", "Chk_ColoredContactstRI", "Pan_ShowhideCC",
             {{"Scr_CCIntensity", "Txt_CCNumber"}}, {"tgd_CCFacebin"}, true, true};
}

bool CEyeColoredContactsPanel::Init() {
  if (!CEffectPanelBase::Init()) return false;
  grid_.Build(this, mgr_->GetLoader(), Element("tgd_CCFacebin"), kKindContacts, 4);
  return true;
}

// Undoes Init in reverse: the grid was built after the base Init, so it is cleared before the base
// Uninit.
void CEyeColoredContactsPanel::Uninit() {
  grid_.Clear();
  CEffectPanelBase::Uninit();
}

// Without a chosen template nothing is written and the switch shows off, whichever way it was
// being set.
void CEyeColoredContactsPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  if (!p || name_.empty()) return SetSwitch(false);
  const int value = SliderValue(0, 50);
  if (enable) p->EnableMakeup = 1;
  _TagTemplateEffect &b = p->ContactLens;
  // Zeroed first because the comparison below covers all 32 bytes; leftovers behind the terminator
  // would make equal names look different.
  char name[32] = {};
  CopyUtf8Cut(name, sizeof(name), name_);
  // When switch, intensity and template all match the record, only the switch is set again, so
  // choosing the same lens twice does not submit a second time.
  if (b.Enable == enable && b.nIntensity == value && std::memcmp(b.Template, name, sizeof(name)) == 0)
    return SetSwitch(enable);
  b.Enable = enable;
  b.nIntensity = value;
  std::memcpy(b.Template, name, sizeof(name));
  Submit(add_to_history);
  SetSwitch(enable);
}

void CEyeColoredContactsPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  if (p->ContactLens.Enable) {
    // The length is limited to the field size, so a name that fills all 32 bytes without a
    // terminator is not read past its end.
    name_ = std::string(p->ContactLens.Template, strnlen(p->ContactLens.Template, sizeof(p->ContactLens.Template)));
    grid_.SelectByName(name_, &suppress_);
    SetSlider(0, OrDefault(p->ContactLens.nIntensity, 50));
    SetSwitch(true);
  } else {
    // A disabled block ignores its stored template and offers the first one in the grid, so
    // switching the effect on has a name to apply.
    name_ = grid_.SelectFirst();
    grid_.SelectByName(name_, &suppress_);
    SetSlider(0, 50);
    SetSwitch(false);
  }
}

// The name is remembered before Apply, which reads name_ rather than taking the template. An empty
// title replaces the old name but applies nothing.
void CEyeColoredContactsPanel::OnTemplateSelected(CFeaturemodelResource *templ) {
  if (suppress_ || !templ) return;
  name_ = TemplateTitle(templ->GetName());
  if (!name_.empty()) Apply(true, true);
}

// One colour.

CSingleColorPanel::CSingleColorPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, const Setup &setup)
    : CEffectPanelBase(mgr, root, setup.index), setup_(setup) {
  layout_ = setup.layout;
}

bool CSingleColorPanel::Init() {
  if (!CEffectPanelBase::Init()) return false;
  FindPositionElements(this, mgr_->GetContent(), setup_.positions, setup_.color_grid, mgr_->GetLoader(),
                       setup_.color_kind);
  // Read after FindPositionElements, which is given the colour kind. With an empty index this is
  // kNoColor, and a stored 0 that is not held is then shown as kNoColor as well.
  default_ = color_index_.DefaultColor();
  pie_ = Element(setup_.pie);
  return true;
}

// The position elements are released, while pie_ is only cleared: this class takes no reference of
// its own on it.
void CSingleColorPanel::Uninit() {
  ReleasePositionElements();
  pie_ = nullptr;
  CEffectPanelBase::Uninit();
}

// The cast is needed because ColorField takes a mutable record; the field is only read here. A
// stored 0 shows as black when the manager has this panel's held bit, and as default_ when it does
// not.
uint32_t CSingleColorPanel::StoredColorShown(const EffectParams &params) const {
  const uint32_t stored = *ColorField(const_cast<EffectParams *>(&params));
  return ShownColor(stored, (mgr_->GetHeldColors() & setup_.held_bit) != 0, default_);
}

void CSingleColorPanel::WriteColor(EffectParams *params) {
  *ColorField(params) = current_;
  // Marking the colour as held is what lets a chosen black survive: without the bit, the next
  // refresh would read the stored 0 as unset and show the default. kNoColor is not a choice, so it
  // sets no bit.
  if (current_ != kNoColor) mgr_->SetColorHeld(setup_.held_bit);
}

// Paints the one position from current_, so callers set current_ first. The button is disabled
// because there is no other position to switch to. Each list is tested by itself, since a layout
// may lack some of the elements.
void CSingleColorPanel::ShowSinglePosition() {
  if (!pos_grid_elements_.empty()) pos_grid_elements_[0]->SetVisible(1);
  if (!buttons_.empty()) buttons_[0]->SetEnable(0);
  if (!swatches_.empty()) swatches_[0]->SetBkColor(DrawColor(current_));
  if (!swatch_colors_.empty()) swatch_colors_[0] = current_;
  FillColorGrid(current_);
}

// Swatch and swatch_colors_ are kept equal to current_ before Apply writes it. The colour grid is
// not refilled, as the choice leaves its list of colours unchanged.
void CSingleColorPanel::OnColorSelected(uint32_t color) {
  if (suppress_ || color == kNoColor) return;
  current_ = color;
  if (!swatches_.empty()) swatches_[0]->SetBkColor(DrawColor(current_));
  if (!swatch_colors_.empty()) swatch_colors_[0] = current_;
  Apply(true, true);
}

// One colour and template grids.

CColorTemplatePanel::CColorTemplatePanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, const Setup &setup,
                                         std::vector<const char *> grids, std::vector<int> kinds)
    : CSingleColorPanel(mgr, root, setup), grid_names_(std::move(grids)), kinds_(std::move(kinds)),
      grids_(grid_names_.size()), names_(grid_names_.size()) {}

bool CColorTemplatePanel::Init() {
  if (!CSingleColorPanel::Init()) return false;
  // Grids, names and kinds run in parallel by index. The first grid that fails to build ends the
  // loop and leaves later ones unbuilt, yet the panel still counts as initialised.
  for (size_t i = 0; i < grids_.size(); ++i)
    if (!grids_[i].Build(this, mgr_->GetLoader(), Element(grid_names_[i]), kinds_[i], 4)) break;
  return true;
}

void CColorTemplatePanel::Uninit() {
  for (FeatureGrid &g : grids_) g.Clear();
  CSingleColorPanel::Uninit();
}

// An index out of range gives null. The pointer refers into grids_, so it is valid only as long as
// the panel.
const FeatureGrid *CColorTemplatePanel::TemplateGrid(int which) const {
  return which >= 0 && which < static_cast<int>(grids_.size()) ? &grids_[which] : nullptr;
}

// When enabled is true, stored needs one entry per grid, in grid order, because it is indexed
// without a check. When it is false the stored names are ignored and each grid falls back to its
// first template.
void CColorTemplatePanel::RefreshTemplates(bool enabled, const std::vector<std::string> &stored) {
  for (size_t i = 0; i < grids_.size(); ++i) {
    if (enabled)
      names_[i] = stored[i];
    else
      names_[i] = grids_[i].SelectFirst();
    grids_[i].SelectByName(names_[i], &suppress_);
  }
}

namespace {

std::string FieldText(const char (&field)[32]) { return std::string(field, strnlen(field, sizeof(field))); }

}  // namespace

// Iris colour.

CEyeIrisColorPanel::CEyeIrisColorPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CColorTemplatePanel(mgr, root,
                          {kPanelIris,
                           {"Chk_EyeColor", "Chk_EyeColortRI", "Pan_ECShowhide", {{"Scr_EC", "Txt_ECNumber"}},
                            {"Pan_ECColor", "tgd_ECFacebin", "Dpl_ECColorPie"}},
                           {{"Grid_ECPos"}, {"Pan_ECColor"}, {"Chk_ECColor"}, {"temp"}},
                           "tgd_ECColorS",
                           kColorsIris,
                           "Dpl_ECColorPie",
                           kHeldIris},
                          {"tgd_ECFacebin"}, {kKindIris}) {}

// Switching on needs a slider value; switching off does not, and stores 50 when there is none. The
// template name is written either way, even when empty.
void CEyeIrisColorPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  const int value = SliderValue(0, -1);
  if (!p || (value < 0 && enable)) return SetSwitch(false);
  if (enable) p->EnableMakeup = 1;
  p->Iris.Enable = enable;
  p->Iris.nIntensity = value < 0 ? 50 : value;
  WriteColor(p);
  PutName(p->Iris.Template, names_[0]);
  Submit(add_to_history);
  SetSwitch(enable);
}

void CEyeIrisColorPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  const bool on = p->Iris.Enable;
  RefreshTemplates(on, {FieldText(p->Iris.Template)});
  SetSlider(0, on ? OrDefault(p->Iris.nIntensity, 50) : 50);
  // Must come before ShowSinglePosition, which paints the swatch and fills the colour grid from
  // current_.
  current_ = StoredColorShown(*p);
  ShowSinglePosition();
  SetSwitch(on);
}

void CEyeIrisColorPanel::OnTemplateSelected(CFeaturemodelResource *templ) {
  if (suppress_ || !templ) return;
  names_[0] = TemplateTitle(templ->GetName());
  if (!names_[0].empty()) Apply(true, true);
}

// Both the master switch and the block's own switch have to be on; a block left enabled under a
// cleared EnableMakeup does not count.
bool CEyeIrisColorPanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && p->Iris.Enable;
}

// Lashes and liners.

CEyeLinePanel::CEyeLinePanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, const Setup &setup,
                             std::vector<const char *> grids, int upper_kind, int lower_kind,
                             _TagEyeLine EffectParams::*block, bool always_write_names)
    : CColorTemplatePanel(mgr, root, setup, std::move(grids), {upper_kind, lower_kind}),
      upper_kind_(upper_kind), lower_kind_(lower_kind), block_(block), always_write_names_(always_write_names) {}

// Besides a slider value, switching on needs a real colour: kNoColor refuses it. Switching off
// passes all these tests as long as there is a record.
void CEyeLinePanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  const int value = SliderValue(0, -1);
  if (!p || (value < 0 && enable) || (enable && current_ == kNoColor)) return SetSwitch(false);
  if (enable) p->EnableMakeup = 1;
  _TagEyeLine &b = p->*block_;
  b.Enable = enable;
  b.nIntensity = value < 0 ? 50 : value;
  WriteColor(p);
  // Lashes pass true for always_write_names_ and liners false. An empty name thus clears the
  // stored lash template, while a liner keeps the text already in its block.
  if (always_write_names_ || !names_[0].empty()) PutName(b.Template_Upper, names_[0]);
  if (always_write_names_ || !names_[1].empty()) PutName(b.Template_Lower, names_[1]);
  // Follows the panel's lower name, not the stored text: with names_[1] empty it is 0 even where a
  // liner's Template_Lower was left in place.
  b.bDown = names_[1].empty() ? 0 : 1;
  Submit(add_to_history);
  SetSwitch(enable);
}

void CEyeLinePanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  const _TagEyeLine &b = p->*block_;
  // Upper comes first, then lower, the order in which the constructor lists the kinds and both
  // derived panels list their grids.
  RefreshTemplates(b.Enable, {FieldText(b.Template_Upper), FieldText(b.Template_Lower)});
  SetSlider(0, b.Enable ? OrDefault(b.nIntensity, 50) : 50);
  current_ = StoredColorShown(*p);
  ShowSinglePosition();
  SetSwitch(b.Enable);
}

void CEyeLinePanel::OnTemplateSelected(CFeaturemodelResource *templ) {
  if (suppress_ || !templ) return;
  // The template's kind tells which of the two grids was used, so only that side's name changes.
  // An empty title is accepted here and still applied, unlike in the iris and brow panels.
  if (templ->GetKind() == upper_kind_) names_[0] = TemplateTitle(templ->GetName());
  else if (templ->GetKind() == lower_kind_) names_[1] = TemplateTitle(templ->GetName());
  Apply(true, true);
}

bool CEyeLinePanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && (p->*block_).Enable;
}

CEyeLashesSubPanel::CEyeLashesSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CEyeLinePanel(mgr, root,
                    {kPanelEyeLashes,
                     {"Chk_EyeLashes", "Chk_EyeLashestRI", "Pan_ELShowhide", {{"Scrl_EyeLashes", "Txt_ELNumber"}},
                      {"Edt_ELName", "Dpl_EL", "Dpl_ELEdt", "tgd_ELFacebin", "tgd_ELFacebin_B", "Pan_ELColor",
                       "Dpl_ELColorPie"},
                      true},
                     {{"Grid_ELPos"}, {"Pan_ELColor"}, {"Chk_ELColor"}, {"temp"}},
                     "tgd_ELColorS",
                     kColorsLash,
                     "Dpl_ELColorPie",
                     kHeldEyeLash},
                    {"tgd_ELFacebin", "tgd_ELFacebin_B"}, kKindLashUpper, kKindLashLower, &EffectParams::EyeLash, true) {}

bool CEyeLashesSubPanel::Init() {
  if (!CEyeLinePanel::Init()) return false;
  SetVisible("Edt_ELName", true);
  return true;
}

CEyeLinerSubPanel::CEyeLinerSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CEyeLinePanel(mgr, root,
                    {kPanelEyeLiner,
                     {"Chk_EyeLiners", "Chk_EyeLinerstRI", "Pan_ELiShowhide", {{"Scrl_EyeLiner", "Txt_ELiNumber"}},
                      {"Edt_ELiName", "Dpl_ELiEdt", "tgd_ELiFacebin", "tgd_ELiFacebin_B", "Pan_ELiColor",
                       "Dpl_ELiColorPie"}},
                     {{"Grid_ELiPos"}, {"Pan_ELiColor"}, {"Chk_ELiColor"}, {"temp"}},
                     "tgd_ELiColorS",
                     kColorsLiner,
                     "Dpl_ELiColorPie",
                     kHeldEyeLiner},
                    {"tgd_ELiFacebin", "tgd_ELiFacebin_B"}, kKindLinerUpper, kKindLinerLower, &EffectParams::EyeLiner,
                    false) {}

// Brows.

CShapeEyeBrowsSubPanel::CShapeEyeBrowsSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CColorTemplatePanel(mgr, root,
                          {kPanelEyeBrows,
                           {"Chk_SE", "Chk_SEtRI", "Pan_SEShowhide",
                            {{"Scr_1", "Txt_SENumber"}, {"Scr_SED", "Txt_SEDNumber"}},
                            {"Dpl_SE", "Pan_SEColor", "tgd_SEFacebin", "Dpl_SEColorPie"}},
                           {{"Grid_SEPos"}, {"Pan_SEColor"}, {"Chk_SEColor"}, {"temp"}},
                           "tgd_SEColorS",
                           kColorsBrow,
                           "Dpl_SEColorPie",
                           kHeldEyeBrow},
                          {"tgd_SEFacebin"}, {kKindBrow}) {}

bool CShapeEyeBrowsSubPanel::Init() {
  if (!CColorTemplatePanel::Init()) return false;
  SetVisible("Dpl_SE", true);
  return true;
}

// The sliders are crossed relative to the layout: index 0 (Scr_1) is thickness and index 1
// (Scr_SED) is intensity. Each has a usable fallback, 20 and 60, so there is no refusal for a
// missing value. Thickness is written as enabled every time.
void CShapeEyeBrowsSubPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  if (!p) return;
  if (enable) p->EnableMakeup = 1;
  p->EyeBrow.Enable = enable;
  p->EyeBrow.nIntensity = SliderValue(1, 60);
  p->EyeBrow.ThicknessEnable = 1;
  p->EyeBrow.nThicknessIntensity = SliderValue(0, 20);
  WriteColor(p);
  PutName(p->EyeBrow.Template, names_[0]);
  Submit(add_to_history);
  SetSwitch(enable);
}

void CShapeEyeBrowsSubPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  const _TagEyeBrow &b = p->EyeBrow;
  RefreshTemplates(b.Enable, {FieldText(b.Template)});
  SetSlider(1, b.Enable ? OrDefault(b.nIntensity, 60) : 60);
  // The stored thickness shows only if both the block and its thickness switch are on; otherwise,
  // or when it is 0, the slider goes to 20.
  SetSlider(0, b.Enable && b.ThicknessEnable ? OrDefault(b.nThicknessIntensity, 20) : 20);
  current_ = StoredColorShown(*p);
  ShowSinglePosition();
  SetSwitch(b.Enable);
}

void CShapeEyeBrowsSubPanel::OnTemplateSelected(CFeaturemodelResource *templ) {
  if (suppress_ || !templ) return;
  names_[0] = TemplateTitle(templ->GetName());
  if (!names_[0].empty()) Apply(true, true);
}

bool CShapeEyeBrowsSubPanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && p->EyeBrow.Enable;
}

// Foundation and lipstick.

void CGroupColorPanel::ShowGroupPosition() { RebuildPositions(1, 0, &current_); }

// These panels have a single position, so its item at index 0 is recoloured in place instead of
// rebuilding the positions.
void CGroupColorPanel::OnColorSelected(uint32_t color) {
  if (color == kNoColor) return;
  current_ = color;
  SetPositionItemColor(0, color);
  Apply(true, true);
}

// Choosing a position only refills the colour grid around its colour; the record changes later,
// when a colour is picked.
void CGroupColorPanel::OnColorPositionSelected(int, uint32_t color) { FillColorGrid(color); }

CMakeupFoundationSubPanel::CMakeupFoundationSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CGroupColorPanel(mgr, root,
                       {kPanelFoundation,
                        {"Chk_Foundation", "Chk_FoundationtRI", "Pan_Showhide",
                         {{"Scr_IntenFoundation", "Txt_FoundationNumber"}},
                         {"Dpl_FuColorRoot", "Pan_FColor", "Dpl_FoundColorPie"}},
                        {{"temp"}, {"temp"}, {"temp"}, {"tgd_FounPos"}},
                        "tgd_FoundColorS",
                        kColorsFoundation,
                        "Dpl_FoundColorPie",
                        kHeldFundation}) {}

bool CMakeupFoundationSubPanel::Init() {
  if (!CGroupColorPanel::Init()) return false;
  SetVisible("Dpl_FuColorRoot", true);
  return true;
}

// The slider falls back to 30, so only a missing record can stop this. The colour is written
// whether the effect goes on or off.
void CMakeupFoundationSubPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  if (!p) return;
  if (enable) p->EnableMakeup = 1;
  p->Fundation.nIntensity = SliderValue(0, 30);
  WriteColor(p);
  p->Fundation.Enable = enable;
  Submit(add_to_history);
  SetSwitch(enable);
}

void CMakeupFoundationSubPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  SetSlider(0, p->Fundation.Enable ? OrDefault(p->Fundation.nIntensity, 30) : 30);
  // ShowGroupPosition hands the address of current_ to RebuildPositions, so the colour has to be
  // settled first.
  current_ = StoredColorShown(*p);
  ShowGroupPosition();
  SetSwitch(p->Fundation.Enable);
}

bool CMakeupFoundationSubPanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && p->Fundation.Enable;
}

CLipLipstickSubPanel::CLipLipstickSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CGroupColorPanel(mgr, root,
                       {kPanelLipstick,
                        {"Chk_Lipstick", "Chk_LipsticktRI", "Pan_LPShowhide",
                         {{"Scr_2", "Txt_LPNumber"}, {"Scr_3", "Txt_LPGlossNumber"}},
                         {"Dpl_6", "Pan_LPColor", "Dpl_LPColorPie"}},
                        {{"temp"}, {"temp"}, {"temp"}, {"tgd_LPPos"}},
                        "tgd_LPColorS",
                        kColorsLipstick,
                        "Dpl_LPColorPie",
                        kHeldLipstick}) {}

bool CLipLipstickSubPanel::Init() {
  if (!CGroupColorPanel::Init()) return false;
  SetVisible("Dpl_6", true);
  return true;
}

// Gloss is written as enabled every time; a user removes it by setting its slider to 0, not
// through a switch of its own.
void CLipLipstickSubPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  if (!p) return;
  if (enable) p->EnableMakeup = 1;
  p->Lipstick.Enable = enable;
  p->Lipstick.GlossEnable = 1;
  p->Lipstick.nGlossIntensity = SliderValue(1, 20);
  p->Lipstick.nIntensity = SliderValue(0, 30);
  WriteColor(p);
  Submit(add_to_history);
  SetSwitch(enable);
}

void CLipLipstickSubPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  const _TagLipstick &b = p->Lipstick;
  // OrDefault is left out on purpose of the value: a stored 0 is a real setting for lipstick and
  // shows as 0. An enabled block with gloss switched off shows gloss 0, while a disabled block
  // shows 30 and 20.
  SetSlider(0, b.Enable ? b.nIntensity : 30);
  SetSlider(1, b.Enable ? (b.GlossEnable ? b.nGlossIntensity : 0) : 20);
  current_ = StoredColorShown(*p);
  ShowGroupPosition();
  SetSwitch(b.Enable);
}

bool CLipLipstickSubPanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && p->Lipstick.Enable;
}

// Several colours.

CMultiColorPanel::CMultiColorPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, int index)
    : CEffectPanelBase(mgr, root, index) {}

// Click handlers go first, while buttons_ still lists the elements; ReleasePositionElements gives
// those up. The flag ensures that only handlers really added are removed.
void CMultiColorPanel::Uninit() {
  if (buttons_attached_)
    for (PubQuindle::Element *b : buttons_)
      b->RemoveEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CMultiColorPanel::OnButton));
  buttons_attached_ = false;
  grid_.Clear();
  ReleasePositionElements();
  pie_ = nullptr;
  CEffectPanelBase::Uninit();
}

// Call after FindPositionElements has filled buttons_. The flag keeps a second call from adding
// the handler again, which would handle one click twice.
void CMultiColorPanel::AttachButtons() {
  if (buttons_attached_) return;
  for (PubQuindle::Element *b : buttons_)
    b->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CMultiColorPanel::OnButton));
  buttons_attached_ = true;
}

void CMultiColorPanel::OnButton(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (sender == buttons_[i]) ClickPosition(static_cast<int>(i));
}

// Only moves the selection and redraws; the stored colours stay as they are. OnColorSelected later
// writes to the position chosen here.
void CMultiColorPanel::ClickPosition(int position) {
  position_ = position;
  Rebuild();
}

// Copies four entries but limits the count to 0..4, so 6 becomes 4 and -1 becomes 0. The selection
// returns to the first position, which exists for any count above 0.
void CMultiColorPanel::TakeRecommended(const TemplateColorList &colors) {
  for (int i = 0; i < 4; ++i) colors_[i] = colors.colors[i];
  count_ = colors.count < 0 ? 0 : (colors.count > 4 ? 4 : colors.count);
  position_ = 0;
}

void CMultiColorPanel::OnTemplateSelected(CFeaturemodelResource *templ) {
  if (suppress_ || !templ) return;
  name_ = TemplateTitle(templ->GetName());
  if (name_.empty()) return;
  // A new template brings its own recommended colours, replacing any the user had picked. If the
  // grid has no item of that name, the present colours stay and are applied with the new template.
  if (CFeatureGridItem *item = grid_.Item(grid_.FindByName(name_))) {
    TakeRecommended(item->GetRecommendColors());
    Rebuild();
  }
  // With no colours there is nothing to write, so the choice is remembered but not applied.
  if (count_ != 0) Apply(true, true);
}

// Changes the selected position only; the other colours go back into the record unchanged with the
// next Apply.
void CMultiColorPanel::OnColorSelected(uint32_t color) {
  if (suppress_ || color == kNoColor) return;
  colors_[position_] = color;
  SetPositionItemColor(position_, color);
  Apply(true, true);
}

void CMultiColorPanel::OnColorPositionSelected(int, uint32_t color) { FillColorGrid(color); }

namespace {

// The colour words and count of a blush or eye shadow block.
template <class Block>
void ReadColors(const Block &b, uint32_t *colors, int *count) {
  // A count of 0 is read as a block with one colour: Color_0 is taken, the count becomes 1 and the
  // other three entries of colors keep their previous values.
  if (b.ColorNum != 0) {
    colors[0] = b.Color_0, colors[1] = b.Color_1, colors[2] = b.Color_2, colors[3] = b.Color_3;
    *count = b.ColorNum;
  } else {
    colors[0] = b.Color_0;
    *count = 1;
  }
}

// Writes four words even when count is smaller, so colors must have room for four. The words past
// the count are stored as well, and ReadColors brings them back.
template <class Block>
void WriteColors(Block *b, const uint32_t *colors, int count) {
  b->ColorNum = count;
  b->Color_0 = colors[0], b->Color_1 = colors[1], b->Color_2 = colors[2], b->Color_3 = colors[3];
}

}  // namespace

CMakeupBlushSubPanel::CMakeupBlushSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CMultiColorPanel(mgr, root, kPanelBlush) {
  layout_ = {"Chk_Blush", "Chk_Blushtri", "Pan_Blush", {{"Scr_IntenBlush", "Txt_BlushNumber"}},
             {"tgd_BlushFacebin", "Dpl_BlushColorPie"}};
}

bool CMakeupBlushSubPanel::Init() {
  // Does its own setup instead of calling the base Init: the layout's elements first, then
  // positions, grid and pie, and event handlers last, once what they act on is in place.
  if (!root_) return false;
  FindElements(layout_);
  FindPositionElements(this, mgr_->GetContent(),
                       {{"Grid_Pos1", "Grid_Pos2"},
                        {"Pan_FColor1", "Pan_FColor2"},
                        {"Btn_BlushPos1", "Btn_BlushPos2"},
                        {"tgd_BlushPos1", "tgd_BlushPos2"}},
                       "tgd_BlushColorS", mgr_->GetLoader(), kColorsBlush);
  grid_.Build(this, mgr_->GetLoader(), Element("tgd_BlushFacebin"), kKindBlush, 3);
  pie_ = Element("Dpl_BlushColorPie");
  SetVisible("Dpl_BlushColorPie", true);
  AttachEventHandlers();
  AttachButtons();
  return true;
}

void CMakeupBlushSubPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  const int value = SliderValue(0, -1);
  // Template, colour and slider value are required in both directions; if one is missing the
  // record stays as it was and the switch shows off.
  if (!p || name_.empty() || count_ == 0 || value < 0) return SetSwitch(false);
  if (enable) p->EnableMakeup = 1;
  p->Blush.Enable = enable;
  p->Blush.nIntensity = value;
  PutName(p->Blush.Template, name_);
  WriteColors(&p->Blush, colors_, count_);
  Submit(add_to_history);
  SetSwitch(enable);
}

void CMakeupBlushSubPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  // Colours are loaded before the branch because Rebuild draws from them. In the disabled branch
  // the first template's recommended colours replace them, so the block's own stay only when the
  // grid has no item.
  ReadColors(p->Blush, colors_, &count_);
  if (p->Blush.Enable) {
    name_ = FieldText(p->Blush.Template);
    // The position chosen for the previous record may not exist in this one, so the selection
    // restarts at the first before Rebuild.
    position_ = 0;
    Rebuild();
    grid_.SelectByName(name_, &suppress_);
    SetSlider(0, OrDefault(p->Blush.nIntensity, 30));
    SetSwitch(true);
  } else {
    name_.clear();
    name_ = grid_.SelectFirst();
    if (CFeatureGridItem *item = grid_.Item(0)) TakeRecommended(item->GetRecommendColors());
    position_ = 0;
    Rebuild();
    grid_.SelectByName(name_, &suppress_);
    SetSlider(0, 30);
    SetSwitch(false);
  }
}

bool CMakeupBlushSubPanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && p->Blush.Enable;
}

CEyeEyeShadowSubPanel::CEyeEyeShadowSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root)
    : CMultiColorPanel(mgr, root, kPanelEyeShadow) {
  layout_ = {"Chk_ES", "Chk_EStRI", "Pan_ESShowhide",
             {{"Scr_EShadow", "Txt_ESNumber"}, {"Scr_ESGlitter", "Txt_ESGlitterNumber"}},
             {"tgd_ESColorS", "tgd_ESFacebin", "Dpl_ESPie"}};
}

bool CEyeEyeShadowSubPanel::Init() {
  if (!CEffectPanelBase::Init()) return false;
  // One name per position in each list, in the same order, so index i means the same position
  // throughout. The blush panel has two positions, this one three.
  FindPositionElements(this, mgr_->GetContent(),
                       {{"Grid_ES1", "Grid_ES2", "Grid_ES3"},
                        {"Pan_ESColor1", "Pan_ESColor2", "Pan_ESColor3"},
                        {"Btn_ESPos1", "Btn_ESPos2", "Btn_ESPos3"},
                        {"tgd_ES1", "tgd_ES2", "tgd_ESPos3"}},
                       "tgd_ESColorS", mgr_->GetLoader(), kColorsShadow);
  AttachButtons();
  grid_.Build(this, mgr_->GetLoader(), Element("tgd_ESFacebin"), kKindShadow, 3);
  pie_ = Element("Dpl_ESPie");
  SetVisible("Dpl_ESPie", true);
  return true;
}

void CEyeEyeShadowSubPanel::Apply(bool enable, bool add_to_history) {
  EffectParams *p = Params();
  if (!p || name_.empty() || count_ == 0) return SetSwitch(false);
  // A negative value from either slider blocks switching on. Switching off goes ahead and stores
  // 65 for intensity and 0 for glitter in place of the missing values.
  const int intensity = SliderValue(0, -1), glitter = SliderValue(1, -1);
  if (enable && (intensity < 0 || glitter < 0)) return SetSwitch(false);
  if (enable) p->EnableMakeup = 1;
  _TagEyeShadow &b = p->EyeShadow;
  b.Enable = enable;
  b.nIntensity = intensity < 0 ? 65 : intensity;
  b.FlashEnable = 1;
  b.FlashIntensity = glitter < 0 ? 0 : glitter;
  PutName(b.Template, name_);
  WriteColors(&b, colors_, count_);
  Submit(add_to_history);
  SetSwitch(enable);
}

void CEyeEyeShadowSubPanel::RefreshFromParams() {
  const EffectParams *p = Params();
  if (!p) return;
  const _TagEyeShadow &b = p->EyeShadow;
  ReadColors(b, colors_, &count_);
  if (b.Enable) {
    name_ = FieldText(b.Template);
    position_ = 0;
    Rebuild();
    grid_.SelectByName(name_, &suppress_);
    SetSlider(0, OrDefault(b.nIntensity, 65));
    // Glitter 0 is a real setting and is shown as such, without OrDefault, whereas an intensity of
    // 0 turns into 65.
    SetSlider(1, b.FlashEnable ? b.FlashIntensity : 0);
    SetSwitch(true);
  } else {
    name_ = grid_.SelectFirst();
    if (CFeatureGridItem *item = grid_.Item(0)) TakeRecommended(item->GetRecommendColors());
    position_ = 0;
    Rebuild();
    grid_.SelectByName(name_, &suppress_);
    SetSlider(0, 65);
    SetSlider(1, 0);
    SetSwitch(false);
  }
}

bool CEyeEyeShadowSubPanel::IsEffectOn() const {
  const EffectParams *p = Params();
  return p && p->EnableMakeup && p->EyeShadow.Enable;
}

// Factories.

CEffectPanelBase *NewEffectPanel(int index, CMakeupPanelMgr *mgr, PubQuindle::Element *host) {
  // The panel is only constructed here; the caller still has to run Init, as CTabPanel::Init does
  // for its members. An index outside the list gives null, which callers must test.
  switch (index) {
    case kPanelFoundation: return new CMakeupFoundationSubPanel(mgr, host);
    case kPanelSkinWhiten: return new CSkinWhitenSkinSubPanel(mgr, host);
    case kPanelBlush: return new CMakeupBlushSubPanel(mgr, host);
    case kPanelCheekLift: return new CFaceLifeCheekSubPanel(mgr, host);
    case kPanelEyeLiner: return new CEyeLinerSubPanel(mgr, host);
    case kPanelContacts: return new CEyeColoredContactsPanel(mgr, host);
    case kPanelIris: return new CEyeIrisColorPanel(mgr, host);
    case kPanelEyeLashes: return new CEyeLashesSubPanel(mgr, host);
    case kPanelEyeShadow: return new CEyeEyeShadowSubPanel(mgr, host);
    case kPanelEyeBrows: return new CShapeEyeBrowsSubPanel(mgr, host);
    case kPanelLipstick: return new CLipLipstickSubPanel(mgr, host);
    default: return nullptr;
  }
}

CEffectPanelBase *NewTabPanel(int tab, CMakeupPanelMgr *mgr, PubQuindle::Element *host) {
  // Tab numbers are separate from the effect panel indices above: only 0 and 1 exist, and other
  // values give null.
  if (tab == 0) return new CSkinPanel(mgr, host);
  if (tab == 1) return new CEyePanel(mgr, host);
  return nullptr;
}
