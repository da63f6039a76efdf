// CStylePanel: the style list on the grouped grid "MTG_Style": the user's styles (group 0, with
// "Btn_Add") above the preset styles (group 1). A click renders the shown photo with a style, a
// second click on it shows the photo without effects; check marks apply a style to every
// imported photo; user styles can be edited and deleted. The selection is kept by style id.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mtg_adapters.h"
#include "side_panel_base.h"
#include "style_resource.h"

class CStylePanel;

// One item: a style with its check and selection marks, and its template while the grid shows it.
class CStyleMTGDataItem : public CMTGItemBase {
 public:
  CStyleMTGDataItem(CStylePanel *owner, CStyleResource *style, int group_id, bool checked);
  ~CStyleMTGDataItem() override;
  // The style's display name, cached.
  const std::string &GetName();
  CStyleResource *GetStyle() const { return style_.get(); }
  void SetStyle(CStyleResource *style);
  bool IsChecked() const { return checked_; }
  void SetChecked(bool on);
  bool IsSelected() override { return selected_; }
  void SetSelected(bool on) override;
  int GetGroupId() const { return group_id_; }
  // Drops the name, the template, the style and the owner.
  void Clear();

  void DidCreateUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                   PubQuindle::Element *element) override;
  void CustomizeUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                   PubQuindle::Element *element) override;
  void WillDestroyUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                     PubQuindle::Element *element) override;
  void OnDetach() override { Unbind(); }

  // A part of the shown template ("Chk_Select", "Chk_Style", "Btn_Edit", "Btn_Delete",
  // "Item_Rollover", "Item_Push", "Txt_Roll"); null while not shown.
  PubQuindle::Element *Part(const char *name) const;
  // The marks and texts on the template again.
  void Update();

  void OnPartClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  enum { kSelect, kStyle, kEdit, kDelete, kRollover, kPush, kRoll, kPartCount };
  void Bind(PubQuindle::Element *element);
  void Unbind();
  bool IsPointerOver() const;
  void ShowHover();

  CStylePanel *owner_;
  CZBAutoPtr<CStyleResource> style_;
  int group_id_;
  std::string name_;
  bool checked_ = false;
  PubQuindle::Element *parts_[kPartCount] = {};
  bool hooked_ = false;
};

// One group: its title, expanded flag and items, and its header while the grid shows it.
class CStyleMTGDataArray : public CMTGItemArrayBase {
 public:
  CStyleMTGDataArray(CStylePanel *owner, std::string title, int group_id, bool expanded)
      : owner_(owner), title_text_(std::move(title)), group_id_(group_id), expanded_(expanded) {}
  ~CStyleMTGDataArray() override { Unbind(); }
  const std::string &GetTitle() const { return title_text_; }
  int GetGroupId() const { return group_id_; }
  bool IsExpanded() const { return expanded_; }
  void SetExpanded(bool on) { expanded_ = on; }
  // The separator shows under a collapsed group and under an empty one.
  bool IsSeparatorShown() const { return items_.empty() || !expanded_; }
  bool IsAddShown() const { return group_id_ == 0; }
  // "Btn_Add": a new user style in the custom panel, or the limit's alert.
  void OnAdd();
  CStyleMTGDataItem *PeekStyleItem(long i) const { return static_cast<CStyleMTGDataItem *>(PeekItem(i)); }
  void RemoveAllItems() override;

  void DidCreateTitle(PubQuindle::MultiTemplateGridData *, long group, PubQuindle::Element *element) override;
  void CustomizeTitle(PubQuindle::MultiTemplateGridData *, long group, PubQuindle::Element *element) override;
  void WillDestroyTitle(PubQuindle::MultiTemplateGridData *, long, PubQuindle::Element *) override { Unbind(); }

  // A part of the shown header ("Txt_Title", "Chk_Expand", "Btn_Add", "Pan_GroupS"); null while not shown.
  PubQuindle::Element *Part(const char *name) const;
  void Update();
  void UpdateSeparator();
  void OnPartClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  enum { kTitle, kExpand, kAdd, kSeparator, kPartCount };
  void Bind(PubQuindle::Element *element);
  void Unbind();

  CStylePanel *owner_;
  std::string title_text_;
  int group_id_;
  bool expanded_;
  PubQuindle::Element *parts_[kPartCount] = {};
  long index_ = -1;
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

  int GetGroupCount() const;
  CStyleMTGDataArray *GetGroup(int group) const;
  CStyleMTGDataItem *GetItem(int group, int index) const;
  // Where an item or a group stands now; (-1, -1) / -1 when it is not listed.
  std::pair<int, int> IndexOf(const CStyleMTGDataItem *item) const;
  int IndexOf(const CStyleMTGDataArray *group) const;
  // The selected (group, index), or (-1, -1).
  std::pair<int, int> GetSelection() const;
  int CountUserStyles() const;
  PubQuindle::MultiTemplateGrid *GetGrid() const { return grid_; }

 private:
  std::pair<int, int> Find(const std::string &id) const;

  CZBAutoPtr<CMyMultiTemplateGridNew> adapter_;
  PubQuindle::MultiTemplateGrid *grid_ = nullptr;  // one reference while built
  std::string selected_id_;  // empty: nothing selected
  bool built_ = false;
};
