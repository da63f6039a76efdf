/*
 * Keeps two pairs of cleanup and effect parameters, the reference pair the panel was opened with
 * and the current pair being edited, and turns button, preset and panel input into edits of the
 * photo. A change goes into the current pair, then ApplyCurrentParams records it in the history
 * and submits it to the host. Undo, redo and reset copy a stored pair back, submit it without
 * recording, and refresh the panels. A mask of held colours travels beside the effect block and
 * has to be replaced whenever that block is. Init must come before Show, and tabs and effect
 * panels are created on first selection.
 */
#include "makeup_panel_mgr.h"

#include <cstring>

#include "edit_res_loader.h"
#include "effect_panel_base.h"
#include "makeup_colors.h"
#include "makeup_effect_panels.h"
#include "preset_file.h"
#include "quindle/Button.h"
#include "quindle/ComboBox.h"
#include "quindle/Element.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiParser.h"
#include "quindle/ScrollPanel.h"

namespace {

// Results stored in the manager's members are released once each by ReleaseElements, so a new
// member filled from here must be added to the list there.
PubQuindle::Element *FindUnder(PubQuindle::Element *root, const char *name) {
  if (!root) return nullptr;
  PubQuindle::Element *e = nullptr;
  return root->FindElement(name, &e) ? e : nullptr;
}

void SetEnabled(PubQuindle::Element *e, bool on) {
  if (e) e->SetEnable(on ? 1 : 0);
}

// Null and elements that are not check boxes are ignored, and a box already in the wanted state is
// left untouched.
void SetCheck(PubQuindle::Element *e, bool on) {
  if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(e))
    if (static_cast<bool>(c->IsChecked()) != on) c->SetChecked(on ? 1 : 0);
}

void CopyName(EffectParams *effect, const std::string &name) {
  CopyUtf8Cut(effect->StyleName, sizeof(effect->StyleName), name);
}

// Clean-up on with manual softening, or an effect on: the photo needs an edit.
bool NeedsEdit(const CleanupParams &cleanup, const EffectParams &effect) {
  // Clean-up alone is not enough: with EnableCleanup on, manual softening off and no effect
  // enabled this is false, and the callers reset the photo instead of submitting.
  return (cleanup.EnableCleanup && cleanup.ManualFaceCleanup.Enable) || IsAnyEffectEnabled(&effect);
}

}  // namespace

CMakeupPanelMgr::CMakeupPanelMgr(IMakeupPanelHost *host, CLumettaEditResLoader *loader) : host_(host), loader_(loader) {
  for (EffectParams *e : {&ref_effect_, &cur_effect_}) ResetEffectParams(e);
  for (CleanupParams *c : {&ref_cleanup_, &cur_cleanup_}) ResetCleanupParams(c);
}

// Repeating Uninit is harmless: the handler flag is off, the maps are empty and the element
// pointers are null after the first run.
CMakeupPanelMgr::~CMakeupPanelMgr() { Uninit(); }

PubQuindle::Element *CMakeupPanelMgr::LoadLayout(const std::string &ui_folder) {
  const std::string path = ui_folder + "/" + kMakeupLayoutFile;
  PubQuindle::Element *root = nullptr;
  PubQuindle::QuiParser parser;
  if (!parser.ParseUI(path.c_str(), &root)) return nullptr;
  return root;
}

// Takes its own reference to the root, so the caller keeps and releases its own. Elements missing
// from the layout do not make it fail; the code using them checks for null.
bool CMakeupPanelMgr::Init(PubQuindle::Element *root) {
  if (!host_ || !root) return false;
  root->AddRef();
  root_ = root;
  FindElements();
  history_ = new CEditOPHistoryMgr();
  // Attaching works on the members FindElements filled, so it has to follow that call.
  AttachEventHandlers();
  return true;
}

void CMakeupPanelMgr::FindElements() {
  // Drops the references of an earlier search, so a repeated call does not leak them.
  ReleaseElements();
  enhance_ = FindUnder(root_, "Spn_Enhance");
  reset_ = FindUnder(root_, "Btn_Reset");
  undo_ = FindUnder(root_, "Btn_Undo");
  redo_ = FindUnder(root_, "Btn_Redo");
  ok_ = FindUnder(root_, "Btn_OK");
  cancel_ = FindUnder(root_, "Btn_Cancel");
  combo_ = FindUnder(root_, "Comb_Style");
  chk_skin_ = FindUnder(root_, "Chk_Skin");
  chk_features_ = FindUnder(root_, "Chk_Features");
  SetCheck(chk_skin_, false);
  SetCheck(chk_features_, false);
  if (enhance_) {
    // The content of a scroll panel is reached through the panel (it leaves the tree when scrolled out).
    if (auto *scroll = dynamic_cast<PubQuindle::ScrollPanel *>(enhance_))
      content_ = scroll->RetainContentElementByName("Spn_Content");
    // Used when the enhance element is no scroll panel, or when the scroll panel did not find the
    // content.
    if (!content_) content_ = FindUnder(enhance_, "Spn_Content");
    skin_host_ = FindUnder(content_, "Dpl_Skin");
    feature_host_ = FindUnder(content_, "Dpl_Feature");
    for (PubQuindle::Element *e : {skin_host_, feature_host_})
      if (e) e->SetVisible(0);
  }
}

void CMakeupPanelMgr::ReleaseElements() {
  for (PubQuindle::Element **e : {&enhance_, &content_, &reset_, &undo_, &redo_, &ok_, &cancel_, &combo_, &chk_skin_,
                                  &chk_features_, &skin_host_, &feature_host_})
    if (*e) {
      (*e)->Release();
      *e = nullptr;
    }
}

void CMakeupPanelMgr::AttachEventHandlers() {
  // The flag keeps the handlers from being attached twice, which would run an action such as undo
  // twice for one click.
  if (handlers_attached_) return;
  for (PubQuindle::Element *e : {chk_skin_, chk_features_, ok_, cancel_, reset_, undo_, redo_})
    if (e) e->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CMakeupPanelMgr::OnClick));
  if (combo_)
    combo_->AddEventHandler(PubQuindle::kEventCBSelChanged, this, PubQuindle::QuiHandler(&CMakeupPanelMgr::OnComboChanged));
  handlers_attached_ = true;
}

void CMakeupPanelMgr::DetachEventHandlers() {
  if (!handlers_attached_) return;
  for (PubQuindle::Element *e : {chk_skin_, chk_features_, ok_, cancel_, reset_, undo_, redo_})
    if (e) e->RemoveEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CMakeupPanelMgr::OnClick));
  if (combo_)
    combo_->RemoveEventHandler(PubQuindle::kEventCBSelChanged, this,
                               PubQuindle::QuiHandler(&CMakeupPanelMgr::OnComboChanged));
  handlers_attached_ = false;
}

void CMakeupPanelMgr::OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  // The sender is told apart by pointer. The checks are set even if the tab is already current,
  // because a click toggles the box and SelectTab would return without correcting it.
  if (sender == chk_skin_) {
    SetTabChecks(0);
    SelectTab(0);
  } else if (sender == chk_features_) {
    SetTabChecks(1);
    SelectTab(1);
  } else if (sender == ok_) {
    OpenSaveDialog();
  } else if (sender == cancel_) {
    LeaveToDIYPanel();
  } else if (sender == reset_) {
    ResetParams();
  } else if (sender == undo_) {
    UndoParams();
  } else if (sender == redo_) {
    RedoParams();
  }
}

void CMakeupPanelMgr::OnComboChanged(PubQuindle::Object *, PubQuindle::EventArgs *args) {
  auto *cb = dynamic_cast<PubQuindle::ComboBoxEventArgs *>(args);
  // Text carried by the event wins over the list selection; without it the selected index supplies
  // the name.
  if (cb && cb->GetText()) return LoadPreset(cb->GetText());
  // A choice from the list: the text of the selected item.
  auto *combo = dynamic_cast<PubQuindle::ComboBox *>(combo_);
  if (const char *text = combo ? combo->GetStringByIndex(combo->GetSelIndex()) : nullptr) LoadPreset(text);
}

void CMakeupPanelMgr::Uninit() {
  // Comes first because removing the handlers needs the element pointers that ReleaseElements
  // clears. The panels go next, while the elements they sit on are still referenced here.
  DetachEventHandlers();
  history_ = nullptr;
  held_by_entry_.clear();
  for (auto *map : {&tabs_, &panels_}) {
    for (auto &[i, panel] : *map) {
      panel->Show(false, 0);
      panel->Uninit();
      panel->Release();
    }
    map->clear();
  }
  // Back to "none", so that selecting tab 0 after another Init is not mistaken for staying on the
  // current tab.
  current_tab_ = current_effect_ = -1;
  ReleaseElements();
  if (root_) {
    root_->Release();
    root_ = nullptr;
  }
}

void CMakeupPanelMgr::Show(bool show, int32_t value) {
  if (show == shown_) return;
  shown_ = show;
  value_ = value;
  if (show) {
    SetCheck(chk_skin_, true);
    SetCheck(chk_features_, false);
    SelectTab(0);
    // Undo does not reach back into an earlier opening of the panel. The held masks are keyed by
    // history position, so they have to be cleared together with the history.
    if (history_) history_->Clear();
    held_by_entry_.clear();
    FillPresetList();
    UpdateButtons();
  }
  if (root_) root_->SetVisible(show ? 1 : 0);
  if (show) InvalidateLayout();  // the sections were measured while the panel was hidden
}

// Only the tab containers are refreshed, and a tab not yet created is skipped. Of the buttons just
// OK is recomputed; the history buttons are left to UpdateButtons.
void CMakeupPanelMgr::RefreshPanels() {
  for (int tab : {0, 1})
    if (CEffectPanelBase *c = GetTabPanel(tab)) c->RefreshFromParams();
  buttons_.ok = IsModified();
  SetEnabled(ok_, buttons_.ok);
}

// Hands out the live current blocks, not copies. A panel writes through these pointers and then
// calls ApplyCurrentParams to record and submit the change.
int CMakeupPanelMgr::GetParams(CleanupParams **cleanup, EffectParams **effect) {
  if (cleanup) *cleanup = &cur_cleanup_;
  if (effect) *effect = &cur_effect_;
  return 1;
}

// Compares the effect blocks only, so a difference in the cleanup parameters alone does not enable
// OK or raise the question about unsaved changes.
bool CMakeupPanelMgr::IsModified() const { return IsEffectParamsChanged(&cur_effect_, &ref_effect_); }

void CMakeupPanelMgr::SetComboText(const std::string &text) {
  combo_text_ = text;
  if (auto *c = dynamic_cast<PubQuindle::ComboBox *>(combo_)) c->SetEditText(text.c_str());
}

void CMakeupPanelMgr::UpdateButtons() {
  ButtonStates b;
  if (history_) {
    const int32_t pos = history_->GetPosition();
    // A negative position means the reference pair is current. With one entry at position 0 reset
    // is on; after undoing it the position is below 0 and reset is off, though the entry still
    // exists.
    b.reset = history_->GetSize() > 0 && pos >= 0;
    b.undo = history_->CanUndo();
    b.redo = history_->CanRedo();
  }
  b.ok = IsModified();
  buttons_ = b;
  SetEnabled(reset_, b.reset);
  SetEnabled(undo_, b.undo);
  SetEnabled(redo_, b.redo);
  SetEnabled(ok_, b.ok);
}

// False does not always mean failure: it is also returned when nothing needs an edit and the photo
// was reset. The history entry is made in that case too, so switching off the last effect can be
// undone.
bool CMakeupPanelMgr::ApplyCurrentParams(bool add_to_history, bool quiet, bool custom_name) {
  if (!host_ || !host_->HasEditProcessor()) return false;
  const std::string custom = host_->Text(kIdsCustom);
  if (history_ && add_to_history) {
    // The name has to be in the block before the operation takes it, because undo and redo show
    // the StyleName stored in the entry.
    if (custom_name) CopyName(&cur_effect_, custom);
    CZBAutoPtr<CEditOperation> op = new CEditOperation();
    op->SetType(kEditNormal);
    op->SetEffectParams(&cur_effect_);
    op->SetCleanupParams(&cur_cleanup_);
    const int32_t at = history_->AddOperation(op.get());
    // A new entry after an undo replaces the redo branch. With masks for 0 to 3 and the new entry
    // at 2, masks 2 and 3 are erased and 2 is written anew; a stale mask would otherwise be paired
    // with a later entry.
    held_by_entry_.erase(held_by_entry_.lower_bound(at), held_by_entry_.end());
    held_by_entry_[at] = current_held_;
  }
  UpdateButtons();
  if (custom_name) {
    SetComboText(custom);
    CopyName(&cur_effect_, custom);
  }
  if (!NeedsEdit(cur_cleanup_, cur_effect_)) {
    host_->ResetPhoto();
    return false;
  }
  const bool result = host_->SubmitEdit(cur_cleanup_, cur_effect_);
  if (!quiet) host_->ShowWaiting(host_->Text(kIdsProcessing));
  return result;
}

// Submits without recording or showing the waiting message, so that undo, redo and reset do not
// add history entries of their own.
void CMakeupPanelMgr::SubmitPair(const CleanupParams &cleanup, const EffectParams &effect) {
  if (NeedsEdit(cleanup, effect))
    host_->SubmitEdit(cleanup, effect);
  else
    host_->ResetPhoto();
}

void CMakeupPanelMgr::SetMakeupParams(const CleanupParams *cleanup, const EffectParams *effect) {
  // Without a mask from the caller, the held colours are worked out from the effect block itself.
  SetMakeupParams(cleanup, effect, effect ? HeldColorsOf(*effect) : 0);
}

void CMakeupPanelMgr::SetMakeupParams(const CleanupParams *cleanup, const EffectParams *effect, uint32_t held) {
  if (!cleanup || !effect) return;
  std::memcpy(&ref_cleanup_, cleanup, sizeof(CleanupParams));
  std::memcpy(&ref_effect_, effect, sizeof(EffectParams));
  // The current pair is copied from the reference, so both start equal and IsModified begins as
  // false. The name below is written to both blocks for the same reason.
  std::memcpy(&cur_cleanup_, &ref_cleanup_, sizeof(CleanupParams));
  std::memcpy(&cur_effect_, &ref_effect_, sizeof(EffectParams));
  ref_held_ = current_held_ = held;
  const std::string custom = host_ ? host_->Text(kIdsCustom) : "";
  CopyName(&ref_effect_, custom);
  CopyName(&cur_effect_, custom);
  ApplyCurrentParams(false, true, true);
  // Must follow ApplyCurrentParams, which puts the custom name into the combo box; this replaces
  // it with the prompt to choose a preset.
  SetComboText(host_ ? host_->Text(kIdsSelectPreset) : "");
  UpdateButtons();
  RefreshPanels();
}

void CMakeupPanelMgr::FillPresetList() {
  auto *combo = dynamic_cast<PubQuindle::ComboBox *>(combo_);
  if (!loader_ || !combo) return;
  // The list is filled at each opening, so the old entries go first or the names would pile up.
  combo->ResetContent();
  for (int type : {kStyleTypeShippedMakeup, kStyleTypeUserMakeup}) {
    StyleList list;
    loader_->GetMakeupStylesOfType(type, &list);
    for (auto &style : list) {
      // A null style ends the list of this type only; the next type is still read.
      if (!style) break;
      const std::string name = style->GetDisplayName();
      if (!name.empty()) combo->AddString(name.c_str());
    }
  }
}

void CMakeupPanelMgr::LoadPreset(const char *text) {
  if (!loader_ || !text) return;
  CZBAutoPtr<CStyleResource> style;
  loader_->GetMakeupStyleByName(&style, text);
  // An unknown name changes nothing, not even the combo text.
  if (!style) return;
  // A preset equal to the current effects adds no history entry and only has its name shown.
  if (IsEffectParamsChanged(&style->m_effect, &cur_effect_)) {
    std::memcpy(&cur_effect_, &style->m_effect, sizeof(EffectParams));
    cur_effect_.EnableMakeup = 1;
    // Read before applying, since ApplyCurrentParams stores this mask with the new history entry.
    current_held_ = ReadHeldColors(style->GetPath().c_str());
    // Recorded without the custom name, so the entry keeps the preset's StyleName and a later undo
    // or redo can show it.
    ApplyCurrentParams(true, true, false);
    UpdateButtons();
    RefreshPanels();
  }
  SetComboText(text);
}

void CMakeupPanelMgr::ResetParams() {
  if (!host_ || !host_->HasEditProcessor() || !history_) return;
  history_->ResetPosition();
  UpdateButtons();
  std::memcpy(&cur_cleanup_, &ref_cleanup_, sizeof(CleanupParams));
  std::memcpy(&cur_effect_, &ref_effect_, sizeof(EffectParams));
  current_held_ = ref_held_;
  // Needed a second time because OK depends on the current effects, which were replaced only after
  // the first call.
  UpdateButtons();
  SubmitPair(cur_cleanup_, cur_effect_);
  RefreshPanels();
  SetComboText(ref_effect_.StyleName);
}

void CMakeupPanelMgr::TakeHistoryPair() {
  // A position below 0, as after undoing the first entry, has no operation, so the reference pair
  // and its mask are used. An entry lacking just one of its two blocks takes only that block from
  // the reference.
  CEditOperation *op = history_->GetPosition() >= 0 ? history_->GetCurrentOperation() : nullptr;
  const CleanupParams *cleanup = op && op->GetCleanupParams() ? op->GetCleanupParams() : &ref_cleanup_;
  const EffectParams *effect = op && op->GetEffectParams() ? op->GetEffectParams() : &ref_effect_;
  auto held = held_by_entry_.find(history_->GetPosition());
  current_held_ = op && held != held_by_entry_.end() ? held->second : ref_held_;
  std::memcpy(&cur_cleanup_, cleanup, sizeof(CleanupParams));
  std::memcpy(&cur_effect_, effect, sizeof(EffectParams));
  UpdateButtons();
  SubmitPair(cur_cleanup_, cur_effect_);
  RefreshPanels();
  SetComboText(cur_effect_.StyleName);
}

void CMakeupPanelMgr::UndoParams() {
  // TakeHistoryPair uses the history without a null check, so its callers have to test it first.
  if (!host_ || !host_->HasEditProcessor() || !history_ || !history_->CanUndo()) return;
  history_->Undo();
  TakeHistoryPair();
}

void CMakeupPanelMgr::RedoParams() {
  if (!host_ || !host_->HasEditProcessor() || !history_ || !history_->CanRedo()) return;
  history_->Redo();
  TakeHistoryPair();
}

void CMakeupPanelMgr::OpenSaveDialog() {
  if (!IsModified() || !host_) return;
  host_->RunSaveDialog();
}

void CMakeupPanelMgr::OnMakeupSaved(const std::string &name) {
  if (host_ && IsModified()) {
    // The saved makeup is applied only after the switch to panel 1. With no changes both steps are
    // skipped, but the action is tracked anyway.
    host_->SwitchPanel(1);
    host_->ApplySavedMakeup(name);
  }
  if (host_) host_->TrackAction(2705, 1);
}

// Returns 1 when the panel may be left and 0 when it must stay. Unchanged parameters give 1
// without switching panels; the switch to panel 0 happens only after the user agrees to drop
// changes.
int CMakeupPanelMgr::QueryLeave() {
  if (!IsModified()) return 1;
  if (!host_ || !host_->AskLeaveUnsaved()) return 0;
  host_->SwitchPanel(0);
  return 1;
}

void CMakeupPanelMgr::LeaveToDIYPanel() {
  if (!host_) return;
  if (IsModified() && !host_->AskLeaveUnsaved()) return;
  host_->SwitchPanel(1);
  host_->ResubmitEdit();
}

void CMakeupPanelMgr::SetTabChecks(int tab) {
  if (tab != 0 && tab != 1) return;
  SetCheck(chk_skin_, tab == 0);
  SetCheck(chk_features_, tab == 1);
}

CEffectPanelBase *CMakeupPanelMgr::GetTabPanel(int tab) const {
  auto it = tabs_.find(tab);
  return it == tabs_.end() ? nullptr : it->second;
}

CEffectPanelBase *CMakeupPanelMgr::GetEffectPanel(int index) const {
  auto it = panels_.find(index);
  return it == panels_.end() ? nullptr : it->second;
}

void CMakeupPanelMgr::SelectTab(int tab, int32_t value, bool no_show) {
  CEffectPanelBase *container = GetTabPanel(tab);
  if (!container) {
    container = NewTabPanel(tab, this, tab == 0 ? skin_host_ : feature_host_);
    if (!container) return;
    // Registered before Init, so a lookup of this tab during its initialisation already finds it.
    tabs_[tab] = container;
    container->Init();
  }
  if (tab == current_tab_) return;
  CEffectPanelBase *old = GetTabPanel(current_tab_);
  current_tab_ = tab;
  // With no_show the tab becomes current but neither container is shown or hidden. Selecting the
  // same tab again then returns early and does not show it either.
  if (no_show) return;
  if (old) old->Show(false, 0);
  container->Show(true, value);
  InvalidateLayout();
}

CEffectPanelBase *CMakeupPanelMgr::CreateEffectPanel(int index) {
  if (index < 0 || index >= kEffectPanelCount) return nullptr;
  if (CEffectPanelBase *p = GetEffectPanel(index)) return p;
  // Indexes 0 to 3 belong to the skin tab, the rest to the features tab, matching the member lists
  // of CSkinPanel and CEyePanel. The map keeps the panel's reference until Uninit, and calling the
  // panel's Init is left to the caller.
  CEffectPanelBase *panel = NewEffectPanel(index, this, index <= 3 ? skin_host_ : feature_host_);
  if (panel) panels_[index] = panel;
  return panel;
}

void CMakeupPanelMgr::SelectEffectPanel(int index) {
  if (index == current_effect_) return;
  CEffectPanelBase *panel = GetEffectPanel(index);
  if (!panel) {
    panel = CreateEffectPanel(index);
    if (panel) panel->Init();
  }
  // Set even if no panel could be created, so repeating the same index does nothing. The panel
  // shown before is not hidden, so several can be visible at once.
  current_effect_ = index;
  if (panel) panel->Show(true, 0);
}

void CMakeupPanelMgr::InvalidateLayout() {
  if (auto *scroll = dynamic_cast<PubQuindle::ScrollPanel *>(enhance_))
    scroll->InvalidateMeasure(-1);
  else if (enhance_)
    enhance_->SetDirtyMeasure();
}
