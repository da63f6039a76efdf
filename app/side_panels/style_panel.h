// CStylePanel: the style list on the grouped grid "MTG_Style": the user's styles (group 0, with
// "Btn_Add") above the preset styles (group 1). A click renders the shown photo with a style, a
// second click on it shows the photo without effects; check marks apply a style to every
// imported photo; user styles can be edited and deleted. The selection is kept by style id.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "side_panel_base.h"
#include "style_resource.h"

class CStylePanel;
class CStyleListView;

// One item: a style with its check and selection marks.
class CStyleMTGDataItem {
 public:
  CStyleMTGDataItem(CStylePanel *owner, CStyleResource *style, int group_id, bool checked);
  // The style's display name, cached.
  const std::string &GetName();
  CStyleResource *GetStyle() const { return style_.get(); }
  void SetStyle(CStyleResource *style);
  bool IsChecked() const { return checked_; }
  void SetChecked(bool on) { checked_ = on; }
  bool IsSelected() const { return selected_; }
  void SetSelected(bool on) { selected_ = on; }
  int GetGroupId() const { return group_id_; }

 private:
  CStylePanel *owner_;
  CZBAutoPtr<CStyleResource> style_;
  int group_id_;
  std::string name_;
  bool checked_ = false;
  bool selected_ = false;
};

// One group: its title, expanded flag and items.
class CStyleMTGDataArray {
 public:
  CStyleMTGDataArray(CStylePanel *owner, std::string title, int group_id, bool expanded)
      : owner_(owner), title_(std::move(title)), group_id_(group_id), expanded_(expanded) {}
  const std::string &GetTitle() const { return title_; }
  int GetGroupId() const { return group_id_; }
  bool IsExpanded() const { return expanded_; }
  void SetExpanded(bool on) { expanded_ = on; }
  // The separator shows under a collapsed group and under an empty one.
  bool IsSeparatorShown() const { return items.empty() || !expanded_; }
  bool IsAddShown() const { return group_id_ == 0; }
  // "Btn_Add": a new user style in the custom panel, or the limit's alert.
  void OnAdd();
  std::vector<CStyleMTGDataItem> items;

 private:
  CStylePanel *owner_;
  std::string title_;
  int group_id_;
  bool expanded_;
};

class CStylePanel : public CSidePanelBase {
 public:
  static constexpr int kUserStyleLimit = 30;

  CStylePanel(CAppFramework *framework, PubQuindle::Element *root, CSidePanelMgr *owner);
  ~CStylePanel() override;
  int Init() override;
  void Uninit() override;
  void Show(bool visible, intptr_t context) override;

  void ReloadStyleList();
  void BuildStyleList();
  // The click on a style's button; `select` is the button's new state.
  void ApplySelectedStyle(int group, int index, bool select);
  void SetStyleApplied(bool apply, const std::string &id);
  void DeleteStyle(int group, int index);
  void AddUserStyle(const std::string &id, CStyleResource *style, bool select, bool check);
  void UpdateUserStyle(const std::string &id, bool select, bool check);
  int SelectStyle(const std::string &id);
  std::optional<std::string> GetSelectedStyleId() const;
  CStyleResource *GetSelectedStyle() const;
  int GetSelectedStyleParams(CleanupParams **cleanup, EffectParams **effect) const;
  int GetCheckedStyleIds(std::vector<std::string> *out) const;
  void GetCheckedStyleIdsInGroup(std::vector<CStyleResource *> *out, int group_id) const;
  void SetAllStylesChecked(uint8_t on);
  void ToggleGroup(int group);
  bool IsGroupExpanded(int group) const;

  // The item handlers, by (group, index).
  void OnStyleClick(int group, int index);
  void OnCheckClick(int group, int index, bool checked);
  void OnEditClick(int group, int index);
  void OnDeleteClick(int group, int index);

  int GetGroupCount() const { return static_cast<int>(groups_.size()); }
  CStyleMTGDataArray *GetGroup(int group);
  CStyleMTGDataItem *GetItem(int group, int index);
  // The selected (group, index), or (-1, -1).
  std::pair<int, int> GetSelection() const;
  int CountUserStyles() const;
  CStyleListView *GetView() const { return view_; }

 private:
  std::pair<int, int> Find(const std::string &id) const;
  void Redraw();

  std::vector<CStyleMTGDataArray> groups_;
  std::string selected_id_;  // empty: nothing selected
  CStyleListView *view_ = nullptr;
  bool built_ = false;
};
