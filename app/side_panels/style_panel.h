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

class CStyleMTGDataArray;
class CStyleMTGDataItem;
class CMyMultiTemplateGridNew;
namespace PubQuindle {
class MultiTemplateGrid;
}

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
