/*
 * Drives one section of the custom panel: a fold-out body with an on/off box, a slider, its number
 * and three level boxes, or just an on/off box for a switch-only section. User input flows from
 * the controls into the owner's clean-up and effect records through ApplyFromControls, which then
 * asks the owner to render. Refresh goes the other way and sets the controls from those records.
 * The section index picks both the element names and the record fields, so the tables below have
 * to stay in the same order. Init must find the elements before the other methods have controls to
 * work on.
 */
#include "diy_sub_panel.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "custom_panel.h"
#include "side_panel_util.h"

using PubQuindle::CheckBox;
using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;
using side_panels::SetChecked;
using side_panels::SetVisible;

namespace {

const char *const kPrefixes[9] = {"SS", "RS", "SF", "BE", "EE", "RC", "EN", "DS", "WT"};
const int32_t kLevelStrength[3] = {35, 50, 85};

// The member's effect block in the record (the soft-skin member uses the clean-up record).
_TagEffectLevel EffectParams::*const kLevelBlocks[9] = {
    nullptr, &EffectParams::AntiShine, &EffectParams::SlenderFace, &EffectParams::EyeBrighten,
    &EffectParams::EyeEnlarger, nullptr, &EffectParams::TZone, &EffectParams::Smile, &EffectParams::TeethWhiten};

// Builds the template name for a role, so index 1 with role 3 gives "Scr_RS". The role numbers
// also index e_, so the cases must follow the role enum. Index 3 differs from the others in naming
// its number "Tet_".
std::string ElementName(int index, int role) {
  std::string p = CDIYSubPanelBase::Prefix(index);
  switch (role) {
    case 0: return "Chk_" + p + "Open";
    case 1: return "Chk_" + p + "OnOff";
    case 2: return "Dpl_" + p;
    case 3: return "Scr_" + p;
    case 4: return (index == 3 ? "Tet_" : "Txt_") + p + "Num";
    case 5: return "Chk_" + p + "L";
    case 6: return "Chk_" + p + "M";
    default: return "Chk_" + p + "H";
  }
}

}  // namespace

int32_t LevelStrength(int level) { return level >= 0 && level < 3 ? kLevelStrength[level] : -1; }

// Only an exact match counts: 50 gives level 1, while 51 gives 3, which SetLevel treats as no
// level.
int LevelOfStrength(int32_t strength) {
  for (int level = 0; level < 3; ++level)
    if (kLevelStrength[level] == strength) return level;
  return 3;
}

const char *CDIYSubPanelBase::Prefix(int index) { return index >= 0 && index < 9 ? kPrefixes[index] : ""; }

CDIYSubPanelBase::CDIYSubPanelBase(CAppFramework *framework, Element *root, CCustomPanel *owner, int index)
    : CUIComponentBase(framework, root), owner_(owner), index_(index) {}

CDIYSubPanelBase::~CDIYSubPanelBase() {
  for (Element *&e : e_) side_panels::ReleaseElement(e);
}

void CDIYSubPanelBase::AttachEventHandlers() {
  if (IsSwitchOnly()) {
    AddHandler(ElementName(index_, kOnOff).c_str(), PubQuindle::kEventClicked, QuiHandler(&CDIYSubPanelBase::OnCheck));
    return;
  }
  for (int role : {kOpen, kOnOff})
    AddHandler(ElementName(index_, role).c_str(), PubQuindle::kEventClicked, QuiHandler(&CDIYSubPanelBase::OnCheck));
  AddHandler(ElementName(index_, kSlider).c_str(), PubQuindle::kEventScroll, QuiHandler(&CDIYSubPanelBase::OnScroll));
  for (int role : {kL, kM, kH})
    AddHandler(ElementName(index_, role).c_str(), PubQuindle::kEventClicked, QuiHandler(&CDIYSubPanelBase::OnLevel));
}

// Returns 0 without a root element, otherwise 1, even when single elements were not found; later
// code checks them for null.
HRESULT CDIYSubPanelBase::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  if (IsSwitchOnly()) {
    e_[kOnOff] = side_panels::FindAs<Element>(root, ElementName(index_, kOnOff).c_str());
    SetChecked(Box(kOnOff), false);
    AttachEventHandlers();
    return 1;
  }
  for (int role = 0; role < kCount; ++role) e_[role] = side_panels::FindAs<Element>(root, ElementName(index_, role).c_str());
  SetChecked(Box(kOpen), false);
  SetChecked(Box(kOnOff), false);
  SetVisible(e_[kBody], false);
  if (PubQuindle::ScrollBar *slider = Slider()) {
    slider->SetSmallChange(1);
    slider->SetMinimum(0);
    slider->SetMaximum(100);
  }
  // SetLevel(1) also sets 50, but only when all three level boxes were found, so the slider gets
  // its start value here first.
  SetSliderValue(50);
  SetLevel(1);
  AttachEventHandlers();
  return 1;
}

// Handlers are detached while the root and the elements are still held.
void CDIYSubPanelBase::Uninit() {
  DetachEventHandlers();
  for (Element *&e : e_) side_panels::ReleaseElement(e);
  SetRootElement(nullptr);
}

void CDIYSubPanelBase::Show(bool visible, int32_t) {
  visible_ = visible;
  ShowDetails(visible);
  if (visible) Refresh();
}

bool CDIYSubPanelBase::IsOpen() const { return e_[kBody] && e_[kBody]->GetVisible(); }

void CDIYSubPanelBase::ShowDetails(bool open) {
  if (IsSwitchOnly()) return;
  SetVisible(e_[kBody], open);
  SetChecked(Box(kOpen), open);
  if (owner_) owner_->InvalidateLayout();
}

// Moves the slider and its number together; without a slider the number stays as it was too.
void CDIYSubPanelBase::SetSliderValue(int32_t value) {
  PubQuindle::ScrollBar *slider = Slider();
  if (!slider) return;
  slider->SetValue(value);
  if (auto *text = dynamic_cast<PubQuindle::TextBlock *>(e_[kNumber])) text->SetText(std::to_string(long(value)).c_str());
}

void CDIYSubPanelBase::Collapse() {
  if (!IsSwitchOnly()) ShowDetails(false);
}

void CDIYSubPanelBase::Expand() {
  if (IsSwitchOnly()) return;
  if (owner_) owner_->OpenSubPanel(index_);
  ShowDetails(true);
}

void CDIYSubPanelBase::TurnOff() { ApplyFromControls(false); }

// Levels 0 to 2 check one box and move the slider to that level's strength. Level 3 clears the
// boxes and leaves the slider alone, as a dragged value needs. If a level box is missing, only
// level_ is recorded.
void CDIYSubPanelBase::SetLevel(int level) {
  if (IsSwitchOnly() || !e_[kL] || !e_[kM] || !e_[kH]) {
    level_ = level;
    return;
  }
  for (int role : {kL, kM, kH}) SetChecked(Box(role), false);
  if (level >= 0 && level < 3) {
    // Relies on kL, kM and kH being consecutive roles.
    SetChecked(Box(kL + level), true);
    SetSliderValue(LevelStrength(level));
  }
  level_ = level;
}

bool CDIYSubPanelBase::Fields(uint8_t **enable, int32_t **strength) {
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  if (!owner_) return false;
  owner_->GetParams(&cleanup, &effect);
  return FieldsOf(cleanup, effect, enable, strength);
}

// Returns pointers into the records passed in, so the same lookup serves the working records and
// the preview copies. A true result can still leave strength null, as index 5 has only a switch.
bool CDIYSubPanelBase::FieldsOf(CleanupParams *cleanup, EffectParams *effect, uint8_t **enable, int32_t **strength) {
  if (index_ == 0) {
    if (!cleanup || !effect) return false;
    *enable = &cleanup->ManualFaceCleanup.Enable;
    *strength = &cleanup->ManualFaceCleanup.nIntensity;
    return true;
  }
  if (!effect) return false;
  if (index_ == 5) {
    *enable = &effect->Depoush.Enable;
    *strength = nullptr;
    return true;
  }
  // Indexes 0 and 5 have null table entries and must have returned before this line.
  _TagEffectLevel &block = effect->*kLevelBlocks[index_];
  *enable = &block.Enable;
  *strength = &block.nIntensity;
  return true;
}

// Writes the controls' state to the working records and returns whether the owner rendered.
// Switching on also raises the master clean-up flags; switching off leaves them, since other
// sections may depend on them.
bool CDIYSubPanelBase::ApplyFromControls(bool on) {
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  if (owner_) owner_->GetParams(&cleanup, &effect);
  uint8_t *enable = nullptr;
  int32_t *strength = nullptr;
  bool wrote = false, rendered = false;
  if (IsSwitchOnly()) {
    if (effect && Fields(&enable, &strength)) {
      if (on) {
        if (cleanup) cleanup->EnableCleanup = 1;
        effect->EnableCleanup = 1;
      }
      *enable = on ? 1 : 0;
      wrote = true;
      rendered = owner_->ApplyParams() != 0;  // every click renders
    }
  } else if (PubQuindle::ScrollBar *slider = Slider(); slider && Fields(&enable, &strength)) {
    // Truncation matches the number shown during a drag: 64.7 is stored as 64.
    const int32_t value = static_cast<int32_t>(std::trunc(slider->GetValue()));
    wrote = true;
    if (WriteSlider(cleanup, effect, on, value)) rendered = owner_->ApplyParams() != 0;
  }
  // The box ends up unchecked if no record could be written, whatever the user clicked.
  SetChecked(Box(kOnOff), wrote && on);
  if (owner_) owner_->SyncCleanupSwitch();
  return rendered;
}

bool CDIYSubPanelBase::WriteSlider(CleanupParams *cleanup, EffectParams *effect, bool on, int32_t value) {
  uint8_t *enable = nullptr;
  int32_t *strength = nullptr;
  if (!FieldsOf(cleanup, effect, &enable, &strength) || !strength) return false;
  if (on) {
    if (cleanup) cleanup->EnableCleanup = 1;
    if (effect) effect->EnableCleanup = 1;
  }
  // Compared before the fields are overwritten. With the effect on at 50, writing 50 reports no
  // change, and writing 64 does.
  bool changed = *enable != (on ? 1 : 0) || *strength != value;
  *enable = on ? 1 : 0;
  *strength = value;
  // Index 0 switches DeBlemish along with its own block, and a difference there counts as a change
  // too.
  if (index_ == 0 && effect) {
    changed = changed || effect->DeBlemish.Enable != (on ? 1 : 0);
    effect->DeBlemish.Enable = on ? 1 : 0;
  }
  return changed;
}

void CDIYSubPanelBase::PreviewFromControls(int32_t value) {
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  if (!owner_ || IsSwitchOnly()) return;
  owner_->GetParams(&cleanup, &effect);
  if (!cleanup || !effect) return;
  // The working records stay as they are until the release.
  CleanupParams c = *cleanup;
  EffectParams e = *effect;
  // Written as switched on because the release does the same, even if the effect was off before
  // the drag.
  if (WriteSlider(&c, &e, true, value)) owner_->PreviewParams(&c, &e);
}

void CDIYSubPanelBase::OnCheck(Object *sender, EventArgs *) {
  if (IsSwitchOnly()) {
    if (side_panels::IsChecked(sender)) ApplyFromControls(true);
    else TurnOff();
    return;
  }
  if (!e_[kOpen] || !e_[kOnOff]) return;
  // The open box only folds the section; the records are touched by the on/off box alone.
  if (sender == e_[kOpen]) {
    if (Box(kOpen)->IsChecked()) Expand();
    else Collapse();
    return;
  }
  if (Box(kOnOff)->IsChecked()) ApplyFromControls(true);
  else TurnOff();
}

void CDIYSubPanelBase::OnScroll(Object *, EventArgs *args) {
  auto *scroll = dynamic_cast<PubQuindle::ScrollEventArgs *>(args);
  if (!scroll) return;
  if (auto *text = dynamic_cast<PubQuindle::TextBlock *>(e_[kNumber]))
    text->SetText(std::to_string(long(std::trunc(scroll->GetNewValue()))).c_str());
  // A dragged value belongs to no level, so the level boxes are cleared, even if it happens to
  // equal one.
  SetLevel(3);
  // While the thumb moves the edit view shows the edit of a screen-sized copy; the release
  // renders the photo.
  if (scroll->GetScrollEventType() == PubQuindle::kScrollThumbMove) {
    PreviewFromControls(static_cast<int32_t>(std::trunc(scroll->GetNewValue())));
  } else if (scroll->GetScrollEventType() == PubQuindle::kScrollThumbDone) {
    // EndPreview comes after the write and learns whether a render was started.
    const bool rendered = ApplyFromControls(true);
    if (owner_) owner_->EndPreview(rendered);
  }
}

// SetLevel has to come first, because ApplyFromControls reads the strength back from the slider:
// the M box moves it to 50, and 50 is then stored.
void CDIYSubPanelBase::OnLevel(Object *sender, EventArgs *) {
  if (!e_[kL] || !e_[kM] || !e_[kH]) return;
  if (sender == e_[kL]) SetLevel(0);
  else if (sender == e_[kM]) SetLevel(1);
  else if (sender == e_[kH]) SetLevel(2);
  ApplyFromControls(true);
}

void CDIYSubPanelBase::Refresh() {
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  if (owner_) owner_->GetParams(&cleanup, &effect);
  uint8_t *enable = nullptr;
  int32_t *strength = nullptr;
  if (Fields(&enable, &strength)) {
    if (IsSwitchOnly()) {
      SetChecked(Box(kOnOff), *enable != 0);
    } else if (*enable) {
      SetSliderValue(*strength);
      // A stored 85 checks the H box and sets the slider to 85 again; a stored 64 clears the boxes
      // and keeps the slider at 64.
      SetLevel(LevelOfStrength(*strength));
      SetChecked(Box(kOnOff), true);
    } else {
      // An effect that is off shows 50 on the slider, while the record keeps its own strength.
      SetSliderValue(50);
      SetChecked(Box(kOnOff), false);
    }
  }
  if (owner_) owner_->SyncCleanupSwitch();
}
