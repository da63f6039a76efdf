// The style list's rows on the grouped grid "MTG_Style": CStyleMTGDataItem, one style with its
// check and selection marks, and CStyleMTGDataArray, one group with its header. Each binds the
// template the grid gives it while the row is shown and sends its clicks to the style panel.
// Main thread only.
#pragma once

#include <string>

#include "mtg_adapters.h"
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
  void SetStyleTip(const char *id);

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
