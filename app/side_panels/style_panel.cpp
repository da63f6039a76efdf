#include "style_panel.h"

#include "main_frame.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"
#include "style_list_view.h"

using PubQuindle::Element;
using side_panels::SameName;

CStyleMTGDataItem::CStyleMTGDataItem(CStylePanel *owner, CStyleResource *style, int group_id, bool checked)
    : owner_(owner), style_(style), group_id_(group_id), checked_(checked) {}

const std::string &CStyleMTGDataItem::GetName() {
  if (name_.empty() && style_) name_ = style_->GetDisplayName();
  return name_;
}

void CStyleMTGDataItem::SetStyle(CStyleResource *style) {
  style_ = CZBAutoPtr<CStyleResource>(style);
  name_.clear();
}

void CStyleMTGDataArray::OnAdd() {
  if (!owner_) return;
  CAppFramework *framework = owner_->GetFramework();
  if (owner_->CountUserStyles() < CStylePanel::kUserStyleLimit) {
    if (CSidePanelMgr *mgr = owner_->GetOwnerMgr()) {
      mgr->ShowCustomPanelWithStyle(1, nullptr);
      if (CUIMainFrame *frame = mgr->GetMainFrame()) frame->ResubmitEdit(false);
    }
    side_panels::TrackByte(framework, 2701, 1);
    return;
  }
  side_panels::AskCritical(framework, "IDS_CUSTOMNUM_WARNING", {"IDS_OK"});
}

CStylePanel::CStylePanel(CAppFramework *framework, Element *root, CSidePanelMgr *owner)
    : CSidePanelBase(framework, root, owner) {}

CStylePanel::~CStylePanel() { Uninit(); }

int CStylePanel::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  if (!built_) {
    view_ = new CStyleListView(this, root);
    if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr) frame->AddFocusElement(root);
    BuildStyleList();
    built_ = true;
  }
  AttachEventHandlers();
  return 1;
}

void CStylePanel::Uninit() {
  if (!built_) return;
  built_ = false;
  DetachEventHandlers();
  if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr; frame && GetRootElement())
    frame->RemoveFocusElement(GetRootElement());
  delete view_;
  view_ = nullptr;
  groups_.clear();
  SetRootElement(nullptr);
}

void CStylePanel::Show(bool visible, intptr_t context) { StoreShow(visible, context); }

void CStylePanel::ReloadStyleList() { BuildStyleList(); }

void CStylePanel::BuildStyleList() {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader) return;
  groups_.clear();
  const char *titles[2] = {"IDS_CUSTOMSTYLES", "IDS_PRESET_STYLES"};
  const int kinds[2] = {0, 1};
  for (int g = 0; g < 2; ++g) {
    groups_.emplace_back(this, side_panels::Text(framework_, titles[g]), g, true);
    StyleList styles;
    loader->GetStylesOfType(kinds[g], &styles);
    for (CZBAutoPtr<CStyleResource> &style : styles) groups_.back().items.emplace_back(this, style.get(), g, false);
  }
  // The selection follows its style; a style that is gone leaves nothing selected.
  auto [group, index] = Find(selected_id_);
  if (group < 0) selected_id_.clear();
  else groups_[group].items[index].SetSelected(true);
  Redraw();
}

std::pair<int, int> CStylePanel::Find(const std::string &id) const {
  if (id.empty()) return {-1, -1};
  for (int g = 0; g < GetGroupCount(); ++g)
    for (size_t i = 0; i < groups_[g].items.size(); ++i) {
      CStyleMTGDataItem &item = const_cast<CStyleMTGDataItem &>(groups_[g].items[i]);
      if (SameName(item.GetName(), id)) return {g, static_cast<int>(i)};
    }
  return {-1, -1};
}

std::pair<int, int> CStylePanel::GetSelection() const { return Find(selected_id_); }

CStyleMTGDataArray *CStylePanel::GetGroup(int group) {
  return group >= 0 && group < GetGroupCount() ? &groups_[group] : nullptr;
}

CStyleMTGDataItem *CStylePanel::GetItem(int group, int index) {
  CStyleMTGDataArray *g = GetGroup(group);
  if (!g || index < 0 || index >= static_cast<int>(g->items.size())) return nullptr;
  return &g->items[index];
}

int CStylePanel::CountUserStyles() const {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader) return 0;
  StyleList users;
  loader->GetStylesOfType(0, &users);
  return static_cast<int>(users.size());
}

void CStylePanel::Redraw() {
  if (view_) view_->Rebuild();
}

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
      Redraw();
      return;
    }
    if (!style) return;
  } else {
    if (CStyleMTGDataItem *previous = GetItem(sel_group, sel_index)) previous->SetSelected(false);
    selected_id_ = item->GetName();
    if (!style) {
      Redraw();
      return;
    }
  }
  owner_->ShowWaiting(true, side_panels::Text(framework_, "IDS_PROCESSING"));
  edit->SubmitOperation(false, 17, &style->m_cleanup, &style->m_effect, false);
  Redraw();
}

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
  CStyleMTGDataItem *item = GetItem(group, index);
  if (!frame || !set || !item || group != 0) return;
  if (!side_panels::AskYesNo(framework_, "IDS_STYLE_DELETEWARN")) return;
  if (!loader) return;
  CZBAutoPtr<CStyleResource> style(item->GetStyle());
  const std::string id = item->GetName();
  if (style) loader->DeleteUserPresetByPath(style->GetPath(), false);
  side_panels::TrackByte(framework_, 2703, 1);
  item = GetItem(group, index);
  if (!item) return;
  const bool was_selected = SameName(selected_id_, id);
  if (item->IsChecked()) {
    set->RemoveStyleIdFromAll(id.c_str());
    owner_->RefreshBin();
    frame->UpdateCommandButtons();
  }
  groups_[group].items.erase(groups_[group].items.begin() + index);
  if (was_selected) {
    selected_id_.clear();
    if (CEditProcessorMgr *edit = framework_->GetEditMgr()) edit->SubmitFaceOperations();
  }
  Redraw();
}

void CStylePanel::AddUserStyle(const std::string &id, CStyleResource *style, bool select, bool check) {
  if (groups_.empty()) return;
  groups_[0].SetExpanded(true);
  if (CStyleMTGDataItem *previous = GetItem(GetSelection().first, GetSelection().second)) previous->SetSelected(false);
  groups_[0].items.emplace_back(this, style, 0, false);
  CStyleMTGDataItem &item = groups_[0].items.back();
  selected_id_ = id;
  item.SetSelected(select);
  item.SetChecked(check);
  if (view_) view_->ScrollToItem(0, static_cast<int>(groups_[0].items.size()) - 1);
  Redraw();
  if (check) SetStyleApplied(true, id);
}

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
  Redraw();
  if (check) SetStyleApplied(true, id);
}

int CStylePanel::SelectStyle(const std::string &id) {
  if (!built_) return 0;
  selected_id_.clear();
  for (CStyleMTGDataArray &group : groups_)
    for (CStyleMTGDataItem &item : group.items) {
      const bool match = SameName(item.GetName(), id);
      item.SetSelected(match);
      if (match) selected_id_ = item.GetName();
    }
  Redraw();
  return 1;
}

std::optional<std::string> CStylePanel::GetSelectedStyleId() const {
  auto [group, index] = GetSelection();
  if (group < 0) return std::nullopt;
  return const_cast<CStylePanel *>(this)->GetItem(group, index)->GetName();
}

CStyleResource *CStylePanel::GetSelectedStyle() const {
  auto [group, index] = GetSelection();
  CStyleMTGDataItem *item = const_cast<CStylePanel *>(this)->GetItem(group, index);
  return item ? item->GetStyle() : nullptr;
}

int CStylePanel::GetSelectedStyleParams(CleanupParams **cleanup, EffectParams **effect) const {
  if (!built_) return 0;
  auto [group, index] = GetSelection();
  if (group < 0) return 1;
  CStyleResource *style = GetSelectedStyle();
  if (!style || !cleanup || !effect) return 0;
  *cleanup = &style->m_cleanup;
  *effect = &style->m_effect;
  return 1;
}

int CStylePanel::GetCheckedStyleIds(std::vector<std::string> *out) const {
  if (!built_ || !out) return 0;
  for (const CStyleMTGDataArray &group : groups_)
    for (const CStyleMTGDataItem &item : group.items)
      if (item.IsChecked()) out->push_back(const_cast<CStyleMTGDataItem &>(item).GetName());
  return 1;
}

void CStylePanel::GetCheckedStyleIdsInGroup(std::vector<CStyleResource *> *out, int group_id) const {
  if (!out) return;
  for (const CStyleMTGDataArray &group : groups_)
    if (group.GetGroupId() == group_id)
      for (const CStyleMTGDataItem &item : group.items)
        if (item.IsChecked()) out->push_back(item.GetStyle());
}

void CStylePanel::SetAllStylesChecked(uint8_t on) {
  for (CStyleMTGDataArray &group : groups_)
    for (CStyleMTGDataItem &item : group.items) item.SetChecked(on != 0);
  Redraw();
}

void CStylePanel::ToggleGroup(int group) {
  if (CStyleMTGDataArray *g = GetGroup(group)) g->SetExpanded(!g->IsExpanded());
  Redraw();
}

bool CStylePanel::IsGroupExpanded(int group) const {
  return group >= 0 && group < GetGroupCount() && groups_[group].IsExpanded();
}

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
  Redraw();
  SetStyleApplied(checked, id);
}

void CStylePanel::OnEditClick(int group, int index) {
  CStyleMTGDataItem *item = GetItem(group, index);
  if (!item || group != 0 || !owner_) return;
  if (!item->IsSelected()) {
    item->SetSelected(true);
    ApplySelectedStyle(group, index, true);
  }
  item = GetItem(group, index);
  owner_->ShowCustomPanelWithStyle(2, item ? item->GetStyle() : nullptr);
  side_panels::TrackByte(framework_, 2704, 1);
}

void CStylePanel::OnDeleteClick(int group, int index) { DeleteStyle(group, index); }
