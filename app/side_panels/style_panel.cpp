/*
 * Lists the loader's styles in a grouped grid and turns clicks on its rows into photo edits and
 * style marks. Init finds the grid, wraps it in an adapter and has BuildStyleList fill it; from
 * then on groups and items are reached through the adapter. The On... handlers take a (group,
 * index) pair, which holds just until the list changes. The selection is therefore stored as a
 * style name and resolved to a position by Find on each use. Rendering goes through a preview
 * whose callback can arrive late, so it checks the panel's state again before it submits the edit.
 */
#include "style_panel.h"

#include "main_frame.h"
#include "quindle/MultiTemplateGrid.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"
#include "style_list_view.h"

using PubQuindle::Element;
using side_panels::SameName;

// ---- the panel ----

CStylePanel::CStylePanel(CAppFramework *framework, Element *root, CSidePanelMgr *owner)
    : CSidePanelBase(framework, root, owner) {}

CStylePanel::~CStylePanel() { Uninit(); }

// Returns 1 on success and 0 on failure. built_ is set after the grid and adapter are both ready,
// so a failed call leaves it false and the build can be tried again. A call on a built panel skips
// straight to attaching the handlers.
int CStylePanel::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  if (!built_) {
    // The root may itself be the grid or contain it. AddRef in the first case gives grid_ a
    // reference of its own, matching the one ReleaseElement drops on a failed adapter or in
    // Uninit.
    auto *grid = dynamic_cast<PubQuindle::MultiTemplateGrid *>(root);
    if (!grid) grid = side_panels::FindAs<PubQuindle::MultiTemplateGrid>(root, "MTG_Style");
    else grid->AddRef();
    if (!grid) return 0;
    grid_ = grid;
    grid_->SetOverScrollScale(0);
    adapter_ = new CMyMultiTemplateGridNew(grid_);
    if (!adapter_->Init()) {
      adapter_ = nullptr;
      side_panels::ReleaseElement(grid_);
      return 0;
    }
    if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr) frame->AddFocusElement(root);
    built_ = true;
    BuildStyleList();
  }
  AttachEventHandlers();
  return 1;
}

// The order matters: built_ drops first, so a preview callback still pending gives up, and a
// second call, such as the destructor's, does nothing. The root is set to null last because the
// frame needs it to remove the focus element.
void CStylePanel::Uninit() {
  if (!built_) return;
  built_ = false;
  DetachEventHandlers();
  if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr; frame && GetRootElement())
    frame->RemoveFocusElement(GetRootElement());
  if (adapter_) {
    // This has to run while adapter_ is set: without it GetGroupCount returns 0 and no item would
    // be cleared.
    for (int g = 0; g < GetGroupCount(); ++g)
      if (CStyleMTGDataArray *group = GetGroup(g))
        for (long i = 0; i < group->GetCount(); ++i) group->PeekStyleItem(i)->Clear();
    adapter_->Uninit();
    adapter_ = nullptr;
  }
  side_panels::ReleaseElement(grid_);
  SetRootElement(nullptr);
}

void CStylePanel::Show(bool visible, intptr_t context) { StoreShow(visible, context); }

void CStylePanel::ReloadStyleList() {
  if (grid_) grid_->RetainSetDataArray(nullptr);
  BuildStyleList();
}

// Fills a new array aside and hands it to the adapter in one step. Without a loader or an adapter
// the present list stays as it is.
void CStylePanel::BuildStyleList() {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader || !adapter_) return;
  // The old items let go of their templates and of the panel.
  for (int g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroup(g)->GetCount(); ++i) GetGroup(g)->PeekStyleItem(i)->Clear();
  CZBAutoPtr<CMTGArrayArray> groups = new CMTGArrayArray;
  const char *titles[2] = {"IDS_CUSTOMSTYLES", "IDS_PRESET_STYLES"};
  // The loop index g picks the title and the loader's style type, and is also the group id given
  // to the items: 0 for user styles, 1 for presets. DeleteStyle and OnEditClick rely on user
  // styles being group 0.
  const int kinds[2] = {0, 1};
  for (int g = 0; g < 2; ++g) {
    CZBAutoPtr<CStyleMTGDataArray> group = new CStyleMTGDataArray(this, side_panels::Text(framework_, titles[g]), g, true);
    const long at = groups->AddGroup(group);
    StyleList styles;
    loader->GetStylesOfType(kinds[g], &styles);
    for (CZBAutoPtr<CStyleResource> &style : styles) {
      CZBAutoPtr<CStyleMTGDataItem> item = new CStyleMTGDataItem(this, style.get(), g, false);
      item->GetName();
      groups->InsertItem(at, item);
    }
  }
  // Find searches through the adapter, so the new array must be in place before the selection is
  // restored. Restoring it just sets the mark; no edit is submitted.
  adapter_->SetDataArray(groups);
  // The selection follows its style; a style that is gone leaves nothing selected.
  auto [group, index] = Find(selected_id_);
  if (group < 0) selected_id_.clear();
  else GetItem(group, index)->SetSelected(true);
}

int CStylePanel::GetGroupCount() const { return adapter_ ? static_cast<int>(adapter_->GetGroupCount()) : 0; }

CStyleMTGDataArray *CStylePanel::GetGroup(int group) const {
  return adapter_ ? static_cast<CStyleMTGDataArray *>(adapter_->GetGroup(group)) : nullptr;
}

// The pointer is borrowed; a caller that must outlast a list change takes its own reference, as
// DeleteStyle does. Callers also pass the (-1, -1) of a missing selection and count on null.
CStyleMTGDataItem *CStylePanel::GetItem(int group, int index) const {
  CStyleMTGDataArray *g = GetGroup(group);
  return g ? g->PeekStyleItem(index) : nullptr;
}

std::pair<int, int> CStylePanel::IndexOf(const CStyleMTGDataItem *item) const {
  for (int g = 0; item && g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroup(g)->GetCount(); ++i)
      if (GetGroup(g)->PeekStyleItem(i) == item) return {g, static_cast<int>(i)};
  return {-1, -1};
}

int CStylePanel::IndexOf(const CStyleMTGDataArray *group) const {
  for (int g = 0; group && g < GetGroupCount(); ++g)
    if (GetGroup(g) == group) return g;
  return -1;
}

// The first match wins and user styles are searched first, so a user style hides a preset of the
// same name. The comparison accepts another case: "mine" finds "Mine".
std::pair<int, int> CStylePanel::Find(const std::string &id) const {
  if (id.empty()) return {-1, -1};
  for (int g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroup(g)->GetCount(); ++i)
      if (SameName(GetGroup(g)->PeekStyleItem(i)->GetName(), id)) return {g, static_cast<int>(i)};
  return {-1, -1};
}

std::pair<int, int> CStylePanel::GetSelection() const { return Find(selected_id_); }

// Asks the loader rather than the grid, so the count does not depend on the list having been
// rebuilt after a save.
int CStylePanel::CountUserStyles() const {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader) return 0;
  StyleList users;
  loader->GetStylesOfType(0, &users);
  return static_cast<int>(users.size());
}

// Expects the caller to have set the clicked item's mark; it clears just the previous one. With
// (1, 2) selected, a call with (1, 2, false) empties the selection and submits the face operations
// without a style, while (1, 0, true) unmarks (1, 2), stores the name of (1, 0) and renders it.
void CStylePanel::ApplySelectedStyle(int group, int index, bool select) {
  CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr;
  CStyleMTGDataItem *item = GetItem(group, index);
  if (!edit || !item || !owner_) return;
  CStyleResource *style = item->GetStyle();
  auto [sel_group, sel_index] = GetSelection();
  if (sel_group == group && sel_index == index) {
    if (!select) {
      selected_id_.clear();
      edit->SubmitFaceOperations();
      return;
    }
    if (!style) return;
  } else {
    if (CStyleMTGDataItem *previous = GetItem(sel_group, sel_index)) previous->SetSelected(false);
    selected_id_ = item->GetName();
    if (!style) return;
  }
  owner_->ShowWaiting(true, side_panels::Text(framework_, "IDS_PROCESSING"));
  // The edit view shows the screen-sized edit first; the photo's edit is submitted once that is
  // on its way, unless another style or photo was chosen meanwhile.
  CZBAutoPtr<CStylePanel> self = this;
  // The references keep the panel and the processor alive until the callback has run. Holding the
  // photo also keeps its address from being reused, so comparing pointers later really tells
  // whether it is still the same photo.
  CZBAutoPtr<CEditProcessorMgr> held = edit;
  CZBAutoPtr<CMediaInfo> photo;
  framework_->GetCurrentMediaInfo(&photo);
  // The callback gets copies of the parameters and the id, because the style may be replaced or
  // deleted before it runs.
  owner_->PreviewEdit(&style->m_cleanup, &style->m_effect,
                      [self, held, photo, id = selected_id_, cleanup = style->m_cleanup, effect = style->m_effect] {
                        CZBAutoPtr<CMediaInfo> current;
                        // Example: (1, 1) and then (1, 0) are clicked before either preview is
                        // done. The first callback finds the other id and returns; the second
                        // submits its edit.
                        if (!self->built_ || self->selected_id_ != id || !self->framework_) return;
                        self->framework_->GetCurrentMediaInfo(&current);
                        if (current.get() != photo.get()) return;
                        held->SubmitOperation(false, 17, &cleanup, &effect, false);
                      });
}

// Changes the photos' style ids, not the item's check mark, which callers set themselves. The
// tip's flag runs the other way round from apply: 0 for applied, 1 for removed.
void CStylePanel::SetStyleApplied(bool apply, const std::string &id) {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr;
  if (!set || !frame) return;
  if (apply) set->SetStyleIdForAll(id.c_str());
  else set->RemoveStyleIdFromAll(id.c_str());
  owner_->ShowStyleTip(id, apply ? 0 : 1);
  owner_->RefreshBin();
  frame->UpdateCommandButtons();
}

void CStylePanel::DeleteStyle(int group, int index) {
  CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr;
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  // The item, and the style below, are held by references of their own, since a rebuild during the
  // deletion would clear the item and drop it from the list.
  CZBAutoPtr<CStyleMTGDataItem> item(GetItem(group, index));
  if (!frame || !set || !item || group != 0 || item->GetGroupId() != 0) return;
  if (!side_panels::AskYesNo(framework_, "IDS_STYLE_DELETEWARN")) return;
  if (!loader) return;
  CZBAutoPtr<CStyleResource> style(item->GetStyle());
  const std::string id = item->GetName();
  if (style) loader->DeleteUserPresetByPath(style->GetPath(), false);
  side_panels::TrackByte(framework_, 2703, 1);
  // The loader's notice may have rebuilt the list meanwhile: the item is looked up again.
  std::tie(group, index) = IndexOf(item.get());
  const bool was_selected = SameName(selected_id_, id);
  if (item->IsChecked()) {
    set->RemoveStyleIdFromAll(id.c_str());
    owner_->RefreshBin();
    frame->UpdateCommandButtons();
  }
  // A negative group means the rebuilt list no longer holds this item, so there is no row left to
  // remove.
  if (group >= 0) {
    adapter_->RemoveItem(group, index);
    // Once removed, the item is out of reach of the clearing loops in Uninit and BuildStyleList,
    // so it is cleared here.
    item->Clear();
    GetGroup(group)->UpdateSeparator();
  }
  if (was_selected) {
    selected_id_.clear();
    if (CEditProcessorMgr *edit = framework_->GetEditMgr()) edit->SubmitFaceOperations();
  }
}

// Opens a folded group first so that the new row can be scrolled to. The previous mark must go
// before selected_id_ changes, because GetSelection finds the old item by that id. Nothing is
// rendered here.
void CStylePanel::AddUserStyle(const std::string &id, CStyleResource *style, bool select, bool check) {
  CStyleMTGDataArray *users = GetGroup(0);
  if (!users) return;
  if (!users->IsExpanded()) ToggleGroup(0);
  if (CStyleMTGDataItem *previous = GetItem(GetSelection().first, GetSelection().second)) previous->SetSelected(false);
  CZBAutoPtr<CStyleMTGDataItem> item = new CStyleMTGDataItem(this, style, 0, false);
  const long at = adapter_->InsertItem(0, item, false);
  users->Update();
  if (at >= 0 && grid_) grid_->ScrollItemToVisible({0, at}, false);
  selected_id_ = id;
  item->SetSelected(select);
  item->SetChecked(check);
  if (check) SetStyleApplied(true, id);
}

// Works on the selected item; id serves to fetch the saved style and to apply it to the photos.
// The name is read again after SetStyle so that the selection follows a renamed style.
void CStylePanel::UpdateUserStyle(const std::string &id, bool select, bool check) {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader) return;
  CZBAutoPtr<CStyleResource> style;
  loader->GetStyleByName(&style, id.c_str());
  auto [group, index] = GetSelection();
  if (CStyleMTGDataItem *item = GetItem(group, index)) {
    if (style) item->SetStyle(style.get());
    item->SetSelected(select);
    item->SetChecked(check);
    selected_id_ = item->GetName();
  }
  if (check) SetStyleApplied(true, id);
}

// Sets marks without rendering. An unknown id leaves nothing selected and still returns 1; 0 means
// the panel is not built. The item's own spelling is stored, not the caller's.
int CStylePanel::SelectStyle(const std::string &id) {
  if (!built_ || !adapter_) return 0;
  selected_id_.clear();
  for (int g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroup(g)->GetCount(); ++i) {
      CStyleMTGDataItem *item = GetGroup(g)->PeekStyleItem(i);
      const bool match = SameName(item->GetName(), id);
      item->SetSelected(match);
      if (match) selected_id_ = item->GetName();
    }
  return 1;
}

std::optional<std::string> CStylePanel::GetSelectedStyleId() const {
  auto [group, index] = GetSelection();
  if (group < 0) return std::nullopt;
  return GetItem(group, index)->GetName();
}

CStyleResource *CStylePanel::GetSelectedStyle() const {
  auto [group, index] = GetSelection();
  CStyleMTGDataItem *item = GetItem(group, index);
  return item ? item->GetStyle() : nullptr;
}

// With nothing selected this returns 1 and leaves both outputs untouched, so callers should set
// them to null beforehand. Otherwise they point into the style itself and are valid as long as it
// lives.
int CStylePanel::GetSelectedStyleParams(CleanupParams **cleanup, EffectParams **effect) const {
  if (!built_ || !adapter_) return 0;
  auto [group, index] = GetSelection();
  if (group < 0) return 1;
  CStyleResource *style = GetSelectedStyle();
  if (!style || !cleanup || !effect) return 0;
  *cleanup = &style->m_cleanup;
  *effect = &style->m_effect;
  return 1;
}

int CStylePanel::GetCheckedStyleIds(std::vector<std::string> *out) const {
  if (!built_ || !adapter_ || !out) return 0;
  for (int g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroup(g)->GetCount(); ++i)
      if (CStyleMTGDataItem *item = GetGroup(g)->PeekStyleItem(i); item->IsChecked()) out->push_back(item->GetName());
  return 1;
}

// Appends borrowed style pointers, not ids, without emptying the vector first.
void CStylePanel::GetCheckedStyleIdsInGroup(std::vector<CStyleResource *> *out, int group_id) const {
  if (!out) return;
  for (int g = 0; g < GetGroupCount(); ++g)
    if (GetGroup(g)->GetGroupId() == group_id)
      for (long i = 0; i < GetGroup(g)->GetCount(); ++i)
        if (CStyleMTGDataItem *item = GetGroup(g)->PeekStyleItem(i); item->IsChecked()) out->push_back(item->GetStyle());
}

// Changes the marks alone; the photos' style ids stay as they are.
void CStylePanel::SetAllStylesChecked(uint8_t on) {
  for (int g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroup(g)->GetCount(); ++i) GetGroup(g)->PeekStyleItem(i)->SetChecked(on != 0);
}

// The group's flag is flipped first because the grid is then told the new state from it.
void CStylePanel::ToggleGroup(int group) {
  CStyleMTGDataArray *g = GetGroup(group);
  if (!g) return;
  g->SetExpanded(!g->IsExpanded());
  if (grid_) grid_->ExpandGroup(group, g->IsExpanded() ? 1 : 0);
  g->Update();
}

bool CStylePanel::IsGroupExpanded(int group) const {
  CStyleMTGDataArray *g = GetGroup(group);
  return g && g->IsExpanded();
}

// The mark is set before the call because ApplySelectedStyle does not mark the new item. A first
// click gives select true and renders; a second gives false and clears.
void CStylePanel::OnStyleClick(int group, int index) {
  CStyleMTGDataItem *item = GetItem(group, index);
  if (!item) return;
  const bool select = !item->IsSelected();
  item->SetSelected(select);
  ApplySelectedStyle(group, index, select);
}

void CStylePanel::OnCheckClick(int group, int index, bool checked) {
  CStyleMTGDataItem *item = GetItem(group, index);
  if (!item) return;
  item->SetChecked(checked);
  const std::string id = item->GetName();
  SetStyleApplied(checked, id);
}

void CStylePanel::OnEditClick(int group, int index) {
  CZBAutoPtr<CStyleMTGDataItem> item(GetItem(group, index));
  if (!item || group != 0 || !owner_) return;
  // The item is selected before editing because UpdateUserStyle later writes the saved style into
  // whichever item is selected.
  if (!item->IsSelected()) {
    item->SetSelected(true);
    ApplySelectedStyle(group, index, true);
  }
  owner_->ShowCustomPanelWithStyle(2, item->GetStyle());
  side_panels::TrackByte(framework_, 2704, 1);
}

void CStylePanel::OnDeleteClick(int group, int index) { DeleteStyle(group, index); }
