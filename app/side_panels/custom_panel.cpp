/*
 * Runs the side panel that edits the cleanup and effect records of a photo. The current pair,
 * cleanup_ and effect_, is what the switches and makeup sets change and what ApplyParams submits
 * for rendering; a second, unchanged pair is the baseline that IsChanged compares with. Makeup
 * sets sit in a grid whose items call back into the panel, and makeup_name_ decides which item
 * shows its mark. Init finds the elements and builds the sub-panels and the grid; Uninit undoes
 * this, detaching handlers before it releases elements.
 */
#include "custom_panel.h"

#include <cstdio>
#include <cstring>

#include "edit_operation.h"
#include "preset_file.h"
#include "main_frame.h"
#include "quindle/Image.h"
#include "quindle/ScrollPanel.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"
#include "save_menu.h"
#include "save_style_dlg.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"

using PubQuindle::CheckBox;
using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;
using side_panels::SameName;
using side_panels::SetChecked;

namespace {

// elements_ is filled in this order and read through indices such as kEnhance and kSave, so a name
// that moves here must move together with its index.
const char *const kElementNames[] = {"Spn_Enhance", "Btn_Makeup_Save", "Btn_Makeup_Apply",
                                     "Chk_CleanupOnOff", "Chk_MakeupOnOff", "Btn_Makeup_Add"};
// With 29 saved styles another can be added; with 30 SaveStyle shows a warning and stops.
constexpr int kUserStyleLimit = 30;

// Gives null for a null element or one that is not a check box.
CheckBox *AsBox(Element *e) { return dynamic_cast<CheckBox *>(e); }

}  // namespace

// ---- CMakeupTempGrid ----

CMakeupTempGrid::CMakeupTempGrid(PubQuindle::TemplateGrid *grid, CUIMainFrame *frame)
    : CMyTemplateGridCtrl(grid, 0x20, false, nullptr), frame_(frame) {}

// Registers the grid as a focus element of the frame. focused_ holds a reference of its own and
// also keeps a second Init from registering the grid again.
bool CMakeupTempGrid::Init() {
  if (!CMyTemplateGridCtrl::Init()) return false;
  if (frame_ && GetGrid() && !focused_) {
    focused_ = GetGrid();
    focused_->AddRef();
    frame_->AddFocusElement(focused_);
  }
  return true;
}

// Removes the same pointer that Init registered, while its reference is still held, and only then
// lets the base class tear the grid down.
void CMakeupTempGrid::Uninit() {
  if (focused_) {
    if (frame_) frame_->RemoveFocusElement(focused_);
    side_panels::ReleaseElement(focused_);
  }
  CMyTemplateGridCtrl::Uninit();
}

// ---- CMakeupItem ----

CMakeupItem::CMakeupItem(CCustomPanel *panel, CMakeupTempGrid *grid, CStyleResource *set)
    : panel_(panel), grid_(grid), set_(set) {
  // The display name is copied once, here. DeleteMakeupSet later finds the item by this name,
  // while IsApplied goes by the set's file title.
  if (set_) name_ = set_->GetDisplayName();
}

CMakeupItem::~CMakeupItem() { Unbind(); }

// The handlers go first: unlinking needs root_ and the part pointers, which the lines below give
// up.
void CMakeupItem::Unbind() {
  BindHandlers(false);
  side_panels::ReleaseElement(name_text_);
  side_panels::ReleaseElement(image_);
  side_panels::ReleaseElement(diy_mark_);
  side_panels::ReleaseElement(select_);
  side_panels::ReleaseElement(delete_);
  SetRootElement(nullptr);
}

// With panel_ null, the click handlers return without acting and IsApplied is false, so an item
// that outlives its place in the grid no longer reaches the panel.
void CMakeupItem::OnDetach() {
  Unbind();
  thumb_ = nullptr;
  panel_ = nullptr;
  grid_ = nullptr;
}

// May be called again with a new element, so the old one is unbound first. The parts are retained
// here and released in Unbind. The "Item_DIY" mark and the delete button start hidden; CustomizeUI
// and the mouse-over handler decide when they show. Handlers are linked last because BindHandlers
// needs the parts in place.
void CMakeupItem::DidCreateUI(PubQuindle::DataContainer *, long, Element *e, bool selected) {
  if (!e) return;
  Unbind();
  SetRootElement(e);
  selected_ = selected;
  if ((name_text_ = RetainPart(root_, "Txt_EftName"))) name_text_->SetVisible(1);
  if ((image_ = RetainPart<PubQuindle::Image>(root_, "img_display"))) image_->SetVisible(1);
  if ((diy_mark_ = RetainPart(root_, "Item_DIY"))) diy_mark_->SetVisible(0);
  if ((select_ = RetainPart<CheckBox>(root_, "Chk_Select"))) {
    select_->SetVisible(1);
    select_->SetChecked(0);
  }
  if ((delete_ = RetainPart(root_, "Btn_DeleteW"))) delete_->SetVisible(0);
  BindHandlers(true);
}

void CMakeupItem::CustomizeUI(PubQuindle::DataContainer *, long, Element *e) {
  // Only the element taken over by DidCreateUI is filled in; a call for another one is ignored.
  if (!e || e != root_) return;
  if (auto *text = dynamic_cast<PubQuindle::TextBlock *>(name_text_)) text->SetText(name_.c_str());
  if (name_text_) name_text_->SetTips(name_.c_str());
  if (image_) {
    image_->SetVisible(1);
    // The preview is loaded when first needed and kept in thumb_. Unbind leaves thumb_ alone, so a
    // newly created element reuses it; a failed load is tried again on the next call.
    if (!thumb_ && set_) {
      CZBAutoPtr<CImageData> preview;
      if (set_->GetPreviewImage(&preview) == S_OK && preview) thumb_ = new CPBImageData(preview);
    }
    if (thumb_) {
      image_->SetImage(thumb_.get());
      image_->UpdateImage();
    }
  }
  if (diy_mark_) diy_mark_->SetVisible(set_ && set_->GetStyleType() == kStyleTypeUserMakeup ? 1 : 0);
  ShowMark();
}

// Compares file titles, not display names. An empty makeup name on the panel means that no set is
// applied, so the mark is off for each item.
bool CMakeupItem::IsApplied() const {
  return panel_ && set_ && !panel_->GetMakeupName().empty() && SameName(set_->GetFileTitle(), panel_->GetMakeupName());
}

void CMakeupItem::ShowMark() { SetChecked(select_, IsApplied()); }

void CMakeupItem::BindHandlers(bool attach) {
  // bound_ makes a repeated attach or detach do nothing, so handlers are not linked twice. Without
  // root_ the call returns and leaves bound_ as it was, so the detach has to come before root_ is
  // cleared.
  if (!root_ || attach == bound_) return;
  bound_ = attach;
  LinkHandler(root_, kGridEventPropertyChanged, PubQuindle::QuiHandler(&CMakeupItem::OnPropertyChanged), attach);
  LinkHandler(delete_, kGridEventClicked, PubQuindle::QuiHandler(&CMakeupItem::OnDeleteClicked), attach);
  LinkHandler(select_, kGridEventClicked, PubQuindle::QuiHandler(&CMakeupItem::OnSelectClicked), attach);
}

void CMakeupItem::OnPropertyChanged(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  // Other property changes and other senders are ignored; only the mouse entering or leaving the
  // item's root element switches the delete button.
  if (!change || change->GetPropertyIndex() != PubQuindle::kPropIsMouseOver || sender != root_ || !root_) return;
  // Only the user's own sets can be deleted.
  const bool own = set_ && set_->GetStyleType() == kStyleTypeUserMakeup;
  side_panels::SetVisible(delete_, own && root_->IsMouseOver());
}

void CMakeupItem::OnDeleteClicked(Object *, EventArgs *) {
  CZBAutoPtr<CMakeupItem> keep(this);  // the delete drops the item from the grid
  const std::string name = name_;
  if (panel_) panel_->DeleteMakeupSet(name);
}

void CMakeupItem::OnSelectClicked(Object *, EventArgs *) {
  // Applying a set refreshes the marks of the whole grid, this item's included, so the item and
  // its set are held until the call returns.
  CZBAutoPtr<CMakeupItem> keep(this);
  CZBAutoPtr<CStyleResource> set = set_;
  if (!panel_ || !set || !select_) return;
  // The state of the check box is the user's wish: checked applies the set, unchecked switches
  // makeup off.
  panel_->ApplyMakeupSet(set->GetFileTitle(), set.get(), select_->IsChecked() != 0);
}

// ---- CCustomPanel ----

CCustomPanel::CCustomPanel(CAppFramework *framework, Element *root, CSidePanelMgr *owner)
    : CSidePanelBase(framework, root, owner) {
  // Both pairs start from the same reset values, so IsChanged has defined records to compare even
  // before a style is loaded.
  ResetCleanupParams(&unchanged_cleanup_);
  ResetEffectParams(&unchanged_effect_);
  ResetCleanupParams(&cleanup_);
  ResetEffectParams(&effect_);
}

CCustomPanel::~CCustomPanel() {
  // Uninit may already have run. It leaves the menu and grid pointers null and the sub-panel map
  // empty, so a second pass finds none of them to free.
  Uninit();
}

void CCustomPanel::AttachEventHandlers() {
  AddHandler("Chk_CleanupOnOff", PubQuindle::kEventClicked, QuiHandler(&CCustomPanel::OnCleanupSwitch));
  AddHandler("Chk_MakeupOnOff", PubQuindle::kEventClicked, QuiHandler(&CCustomPanel::OnMakeupSwitch));
  AddHandler("Btn_Makeup_Save", PubQuindle::kEventClicked, QuiHandler(&CCustomPanel::OnSaveButton));
  AddHandler("Btn_MakeupAdd", PubQuindle::kEventClicked, QuiHandler(&CCustomPanel::OnAddMakeup));
}

// Fails only without a root element; a missing grid or a sub-panel that does not start still gives
// 1. content_ must be found before the sub-panels are made, because their constructors receive it.
int CCustomPanel::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  for (int i = 0; i < kElementCount; ++i) elements_[i] = side_panels::FindAs<Element>(root, kElementNames[i]);
  if (auto *scroll = dynamic_cast<PubQuindle::ScrollPanel *>(elements_[kEnhance]))
    content_ = scroll->RetainContentElementByName("Spn_Content");
  if (!content_) content_ = side_panels::FindAs<Element>(root, "Spn_Content");
  // The indices 0 to 8 are the cases that CreateSubPanel knows.
  for (int i = 0; i < 9; ++i)
    if (CDIYSubPanelBase *sub = CreateSubPanel(i)) sub->Init();
  CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr;
  // The grid sits below the sections, in the scroll panel's content.
  auto *sets = side_panels::FindAs<PubQuindle::TemplateGrid>(root, "TMG_Makup_Style");
  if (!sets) sets = side_panels::FindAs<PubQuindle::TemplateGrid>(content_, "TMG_Makup_Style");
  if (sets) {
    sets->SetOverScrollScale(0);
    makeup_grid_ = new CMakeupTempGrid(sets, frame);
    sets->Release();
    // A grid that fails to start is dropped at once. The methods that use the grid test
    // makeup_grid_ for null and then do nothing or report no sets.
    if (makeup_grid_->Init())
      ReloadMakeupTemplates();
    else
      makeup_grid_ = nullptr;
  }
  if (frame) frame->AddFocusElement(root);
  AttachEventHandlers();
  return 1;
}

void CCustomPanel::ReleaseElements() {
  for (Element *&e : elements_) side_panels::ReleaseElement(e);
  side_panels::ReleaseElement(content_);
}

// The order matters: handlers are detached while their elements are still held, and the focus
// entry is removed while GetRootElement still returns the root, which the last line clears.
void CCustomPanel::Uninit() {
  DetachEventHandlers();
  delete save_menu_;
  save_menu_ = nullptr;
  save_menu_shown_ = false;
  if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr; frame && GetRootElement())
    frame->RemoveFocusElement(GetRootElement());
  for (auto &[index, sub] : subs_) {
    sub->Uninit();
    // Gives back the reference that CreateSubPanel took for the map.
    sub->Release();
  }
  subs_.clear();
  if (makeup_grid_) {
    makeup_grid_->Uninit();
    makeup_grid_ = nullptr;
  }
  ReleaseElements();
  SetRootElement(nullptr);
}

// Showing a panel that is already visible does nothing. The controls are refreshed before the root
// element appears, so it comes up with current values.
void CCustomPanel::Show(bool visible, intptr_t context) {
  if (visible == visible_) return;
  visible_ = visible;
  context_ = context;
  if (visible) {
    Refresh();
    CZBProfileHelper *profile = framework_ ? framework_->GetProfile() : nullptr;
    // The default of 1 makes a profile without this entry count as a first load. The entry is set
    // to 0 before the guide opens, so later shows skip it.
    if (profile && profile->GetUserProfileInt("GeneralSetting", "CleanupPanel_FIRSTLOAD", 1) != 0) {
      profile->SetUserProfileInt("GeneralSetting", "CleanupPanel_FIRSTLOAD", 0);
      if (owner_) owner_->ShowGuide(3, 5);
    }
  }
  side_panels::SetVisible(GetRootElement(), visible);
}

// Hands out the panel's own records, not copies. Writes through these pointers change the current
// values at once, but the photo is edited only after ApplyParams. The pointers are good as long as
// the panel lives.
int CCustomPanel::GetParams(CleanupParams **cleanup, EffectParams **effect) {
  if (cleanup) *cleanup = &cleanup_;
  if (effect) *effect = &effect_;
  return 1;
}

void CCustomPanel::LoadStyle(int style_kind, CStyleResource *style) {
  style_kind_ = style_kind;
  style_name_.clear();
  if (style) {
    std::string name = style->GetDisplayName();
    if (!name.empty()) style_name_ = name;
  }
  // The baseline becomes the reset values, not the style's. A loaded style that differs from them
  // therefore counts as changed, unless OpenStyle is used.
  ResetCleanupParams(&unchanged_cleanup_);
  ResetEffectParams(&unchanged_effect_);
  if (style) {
    // The records are copied as raw bytes, so they must remain plain data without owning members.
    std::memcpy(&cleanup_, &style->m_cleanup, sizeof cleanup_);
    std::memcpy(&effect_, &style->m_effect, sizeof effect_);
    if (!style->GetStyleId().empty()) makeup_name_ = style->GetStyleId();
  } else {
    ResetCleanupParams(&cleanup_);
    ResetEffectParams(&effect_);
  }
  Refresh();
}

// Copies the loaded values into the baseline after LoadStyle has reset it, so IsChanged is false
// until the user edits something.
void CCustomPanel::OpenStyle(int style_kind, CStyleResource *style) {
  LoadStyle(style_kind, style);
  std::memcpy(&unchanged_cleanup_, &cleanup_, sizeof cleanup_);
  std::memcpy(&unchanged_effect_, &effect_, sizeof effect_);
}

bool CCustomPanel::IsChanged() const {
  return IsEffectParamsChanged(&effect_, &unchanged_effect_) || IsCleanupParamsChanged(&cleanup_, &unchanged_cleanup_);
}

bool CCustomPanel::DiffersFrom(const CleanupParams *cleanup, const EffectParams *effect) const {
  // A missing record counts as a difference, so the caller need not test for null first.
  if (!cleanup || !effect) return true;
  return IsEffectParamsChanged(&effect_, effect) || IsCleanupParamsChanged(&cleanup_, cleanup);
}

// Returns 1 only when an edit with effects was queued. With neither softening nor an effect
// enabled, it submits the face operations alone and returns 0, so 0 does not by itself mean
// failure.
int CCustomPanel::ApplyParams() {
  CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr;
  if (!edit) return 0;
  // Softening needs both the cleanup switch and its own flag; one without the other does not
  // count.
  const bool softening = cleanup_.EnableCleanup && cleanup_.ManualFaceCleanup.Enable;
  if (softening || IsAnyEffectEnabled(&effect_)) {
    int queued = edit->SubmitOperation(false, 17, &cleanup_, &effect_, false) ? 1 : 0;
    if (queued) std::fprintf(stderr, "custom panel: edit %s\n", side_panels::DescribeRecords(&cleanup_, &effect_).c_str());
    if (owner_) owner_->ShowWaiting(true, side_panels::Text(framework_, "IDS_PROCESSING"));
    return queued;
  }
  if (edit->SubmitFaceOperations()) std::fprintf(stderr, "custom panel: edit without effects\n");
  return 0;
}

// Uses the same test as ApplyParams but on the caller's records, so the panel's current values
// stay as they are. Either record may be null for this test; if nothing is enabled, no preview is
// started.
void CCustomPanel::PreviewParams(const CleanupParams *cleanup, const EffectParams *effect) {
  const bool softening = cleanup && cleanup->EnableCleanup && cleanup->ManualFaceCleanup.Enable;
  if (owner_ && (softening || (effect && IsAnyEffectEnabled(effect)))) owner_->PreviewEdit(cleanup, effect);
}

void CCustomPanel::EndPreview(bool rendered) {
  if (owner_) owner_->EndPreview(rendered);
}

void CCustomPanel::ShowMakeupSwitch() { SetChecked(AsBox(elements_[kMakeupOnOff]), effect_.EnableMakeup != 0); }

void CCustomPanel::Refresh() {
  for (auto &[index, sub] : subs_) sub->Refresh();
  SetChecked(AsBox(elements_[kCleanupOnOff]), effect_.EnableCleanup != 0);
  ShowMakeupSwitch();
  RefreshMakeupMarks();
}

// The box follows the flag in effect_. OnCleanupSwitch writes that flag to both records, and code
// that changes only one of them would let the box and the edit disagree.
void CCustomPanel::SyncCleanupSwitch() { SetChecked(AsBox(elements_[kCleanupOnOff]), effect_.EnableCleanup != 0); }

void CCustomPanel::InvalidateLayout() {
  if (auto *scroll = dynamic_cast<PubQuindle::ScrollPanel *>(elements_[kEnhance])) scroll->InvalidateMeasure(-1);
}

// Makes the sub-panel but does not start it; the caller has to call Init. The reference taken here
// belongs to subs_, and the returned pointer is borrowed. An earlier sub-panel under the same
// index is shut down and released first. An index outside 0 to 8 gives null.
CDIYSubPanelBase *CCustomPanel::CreateSubPanel(int index) {
  CDIYSubPanelBase *sub = nullptr;
  switch (index) {
    case 0: sub = new CSkinSoftSkinSubPanel(framework_, content_, this); break;
    case 1: sub = new CSkinRemoveShineSubPanel(framework_, content_, this); break;
    case 2: sub = new CFaceSlimFaceSubPanel(framework_, content_, this); break;
    case 3: sub = new CEyeBrightenEyeSubPanel(framework_, content_, this); break;
    case 4: sub = new CEyeEnlargeEyeSubPanel(framework_, content_, this); break;
    case 5: sub = new CSkinRemoveCircleSubPanel(framework_, content_, this); break;
    case 6: sub = new CFaceEnhanceNoseSubPanel(framework_, content_, this); break;
    case 7: sub = new CLipDeepenSmileSubPanel(framework_, content_, this); break;
    case 8: sub = new CLipWhitenTeethSubPanel(framework_, content_, this); break;
    default: return nullptr;
  }
  sub->AddRef();
  if (auto it = subs_.find(index); it != subs_.end()) {
    it->second->Uninit();
    it->second->Release();
  }
  subs_[index] = sub;
  return sub;
}

CDIYSubPanelBase *CCustomPanel::GetSubPanel(int index) const {
  auto it = subs_.find(index);
  return it == subs_.end() ? nullptr : it->second;
}

void CCustomPanel::OpenSubPanel(int index) {
  // Asking for the sub-panel opened last does nothing, so its Show is not called a second time.
  if (index == last_sub_) return;
  CDIYSubPanelBase *sub = GetSubPanel(index);
  if (!sub) {
    sub = CreateSubPanel(index);
    if (sub && sub->Init() != 1) sub = nullptr;
  }
  last_sub_ = index;
  if (sub) sub->Show(true, 0);
}

// Returns 1 if the panel may be left and 0 if the user wants to stay. Without changes no question
// is asked; a yes also switches the owner to panel 0.
int CCustomPanel::QueryLeave() {
  if (!IsChanged()) return 1;
  if (owner_) owner_->CheckPanelButton(1);
  if (!side_panels::AskYesNo(framework_, "IDS_DIY_NOTSAVETIP")) return 0;
  if (owner_) {
    owner_->SwitchPanel(0);
    owner_->CheckPanelButton(0);
  }
  return 1;
}

void CCustomPanel::SaveStyle(bool apply_after_save) {
  side_panels::TrackByte(framework_, apply_after_save ? 2708 : 2706, 1);
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  // The limit applies to kinds below 2, which add a style. Kind 2 overwrites an existing one, so
  // it can be saved even when the list is full.
  if (style_kind_ < 2 && loader) {
    StyleList users;
    loader->GetStylesOfType(0, &users);
    if (users.size() >= kUserStyleLimit) {
      side_panels::AskCritical(framework_, "IDS_CUSTOMNUM_WARNING", {"IDS_OK"});
      return;
    }
  }
  // Both flags are set before the dialog opens, because the dialog is given nothing but this
  // panel.
  apply_after_save_ = apply_after_save;
  overwrite_ = style_kind_ == 2;
  RunSaveStyleDialog(this);
}

void CCustomPanel::ApplyToPhoto() {
  side_panels::TrackByte(framework_, 2707, 1);
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  // Without a current photo there is nothing to apply to, and the tracking of applied values at
  // the end is skipped too.
  if (!set || set->GetCurrentMediaInfo(&photo) < 0 || !photo) return;
  // A photo with this status gets no style and no tip, yet its values are still tracked below.
  if (photo->GetDetectStatus() != 4096) {
    CZBAutoPtr<CStyleResource> style = new CStyleResource(&cleanup_, &effect_);
    // The makeup name travels as the style's id; LoadStyle reads it back into makeup_name_ when
    // the style is loaded again.
    style->SetStyleId(makeup_name_.c_str());
    photo->SetDIYStyle(style.get());
    if (owner_) owner_->RefreshBinItem(photo->GetPath().value_or(""));
    if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr) frame->UpdateCommandButtons();
    if (owner_) owner_->ShowStyleTip(side_panels::Text(framework_, "IDS_DIY_TEMPNAME"), 2);
  }
  if (owner_) owner_->TrackAppliedParams(&cleanup_, &effect_, makeup_name_.c_str());
}

// The menu stays open while the mouse is over either the save button or the menu itself, and is
// hidden once it is over neither.
void CCustomPanel::HideSaveMenuIfMouseOut() {
  if (!save_menu_shown_ || !save_menu_) return;
  if (elements_[kSave] && elements_[kSave]->IsMouseOver()) return;
  if (save_menu_->isMouseOverSaveMenu()) return;
  save_menu_->hideSaveMenu();
}

// Builds the whole list first and hands it to the grid in one call. Without a loader the list is
// empty, which clears the grid.
void CCustomPanel::ReloadMakeupTemplates() {
  if (!makeup_grid_) return;
  CZBAutoPtr<CMyGridItemArray> items(new CMyGridItemArray());
  if (CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr) {
    StyleList sets;
    loader->GetAllMakeupStyles(&sets);
    for (CZBAutoPtr<CStyleResource> &set : sets)
      items->AddItem(CZBAutoPtr<CMakeupItem>(new CMakeupItem(this, makeup_grid_.get(), set.get())));
  }
  makeup_grid_->SetDataArray(items, -1);
}

size_t CCustomPanel::GetMakeupSetCount() const {
  return makeup_grid_ ? static_cast<size_t>(makeup_grid_->GetItemCount()) : 0;
}

// Null without a grid or for an item of another type; GetMakeupSet and IsMakeupSetChecked turn
// that into null and false.
CMakeupItem *CCustomPanel::GetMakeupItem(size_t index) const {
  return makeup_grid_ ? dynamic_cast<CMakeupItem *>(makeup_grid_->GetItem(static_cast<long>(index))) : nullptr;
}

CStyleResource *CCustomPanel::GetMakeupSet(size_t index) const {
  CMakeupItem *item = GetMakeupItem(index);
  return item ? item->GetSet() : nullptr;
}

bool CCustomPanel::IsMakeupSetChecked(size_t index) const {
  CMakeupItem *item = GetMakeupItem(index);
  return item && item->IsApplied();
}

void CCustomPanel::RefreshMakeupMarks() {
  if (!makeup_grid_) return;
  for (long i = 0; i < makeup_grid_->GetItemCount(); ++i) {
    auto *item = dynamic_cast<CMakeupItem *>(makeup_grid_->GetItem(i));
    if (!item) continue;
    item->ShowMark();
    // An applied set is also scrolled into view, so the user sees which one is in use.
    if (item->IsApplied() && makeup_grid_->GetGrid()) makeup_grid_->GetGrid()->ScrollTemplateToVisible(i);
  }
}

// Switching on needs the set, switching off does not. makeup_name_ has to change before the marks
// are refreshed, because each item compares itself with it. The photo is edited last, from the
// finished effect_.
void CCustomPanel::ApplyMakeupSet(const std::string &file_title, CStyleResource *set, bool on) {
  if (file_title.empty()) return;
  if (on) {
    if (!set) return;
    CopyMakeupBlocks(&effect_, &set->m_effect);
    makeup_name_ = file_title;
  } else {
    SwitchMakeupOff(&effect_);
    makeup_name_.clear();
  }
  ShowMakeupSwitch();
  RefreshMakeupMarks();
  ApplyParams();
}

// Appends one item without reloading the others and makes the new set the current one. Unlike
// ApplyMakeupSet it does not call ApplyParams, so no edit is submitted here.
void CCustomPanel::AddMakeupSet(const std::string &name, CStyleResource *set) {
  if (name.empty() || !set || !makeup_grid_) return;
  makeup_grid_->AppendItem(CZBAutoPtr<CMakeupItem>(new CMakeupItem(this, makeup_grid_.get(), set)), false);
  CopyMakeupBlocks(&effect_, &set->m_effect);
  makeup_name_ = set->GetFileTitle();
  ShowMakeupSwitch();
  RefreshMakeupMarks();
}

void CCustomPanel::DeleteMakeupSet(const std::string &name) {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader || !makeup_grid_) return;
  long index = 0;
  CZBAutoPtr<CStyleResource> set;
  for (; index < makeup_grid_->GetItemCount(); ++index) {
    auto *item = dynamic_cast<CMakeupItem *>(makeup_grid_->GetItem(index));
    if (item && item->GetSet() && SameName(item->GetName(), name)) {
      // This reference keeps the set alive after its item has left the grid.
      set = item->GetSet();
      break;
    }
  }
  // Only the user's own sets go, and by their file: a shipped set of the same name stays.
  if (!set || set->GetStyleType() != kStyleTypeUserMakeup) return;
  if (!side_panels::AskYesNo(framework_, "IDS_STYLE_DELETEWARN")) return;
  // If the set is in use, makeup is switched off and the photo edited again before the set goes,
  // so the panel does not keep the name of a deleted set.
  if (!makeup_name_.empty() && SameName(makeup_name_, set->GetFileTitle())) {
    SwitchMakeupOff(&effect_);
    makeup_name_.clear();
    ShowMakeupSwitch();
    RefreshMakeupMarks();
    ApplyParams();
  }
  // The path is copied before the item is removed, and the file is then deleted by that path and
  // not by the display name.
  const std::string path = set->GetPath();
  makeup_grid_->RemoveItemAt(index);
  loader->DeleteUserPresetByPath(path, true);
  side_panels::TrackByte(framework_, 2903, 1);
}

void CCustomPanel::OnCleanupSwitch(Object *sender, EventArgs *) {
  const uint8_t on = side_panels::IsChecked(sender) ? 1 : 0;
  // Both records carry this flag: ApplyParams tests the one in cleanup_, while the check box is
  // drawn from the one in effect_.
  effect_.EnableCleanup = on;
  cleanup_.EnableCleanup = on;
  ApplyParams();
}

void CCustomPanel::OnMakeupSwitch(Object *sender, EventArgs *) {
  // Only the flag changes. The makeup values and makeup_name_ stay, so switching on again brings
  // back the same makeup and the set's mark is kept meanwhile.
  effect_.EnableMakeup = side_panels::IsChecked(sender) ? 1 : 0;
  ApplyParams();
}

void CCustomPanel::OnSaveButton(Object *, EventArgs *) {
  // A second click while the menu is shown closes it. The menu is made on the first click and then
  // reused until Uninit deletes it.
  if (save_menu_shown_ && save_menu_) {
    save_menu_->hideSaveMenu();
    return;
  }
  if (!save_menu_) save_menu_ = new SaveMenuWindowController(this);
  save_menu_->ShowUnder(elements_[kSave]);
}

void CCustomPanel::OnAddMakeup(Object *, EventArgs *) {
  if (!owner_) return;
  owner_->SwitchPanel(2);
  CSideMakeupPanel *makeup = owner_->GetMakeupPanel();
  if (!makeup) return;
  CleanupParams cleanup;
  EffectParams effect;
  // Works on copies: makeup is switched off in the values given to the makeup panel, while this
  // panel keeps its own makeup.
  std::memcpy(&cleanup, &cleanup_, sizeof cleanup);
  std::memcpy(&effect, &effect_, sizeof effect);
  SwitchMakeupOff(&effect);
  makeup->SetMakeupParams(true, nullptr, &cleanup, &effect);
}
