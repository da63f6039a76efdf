// The style list's elements on "MTG_Style": a title ("LE_StyleListTitle.xml") per group and an
// item ("LE_StyleListItem.xml") per style of an expanded group, kept in step with the style
// panel; their clicks go to the panel by (group, index). Main thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "quindle/Element.h"
#include "quindle/Object.h"

class CStylePanel;
class StyleListEvents;

class CStyleListView {
 public:
  CStyleListView(CStylePanel *panel, PubQuindle::Element *host);
  ~CStyleListView();
  // The marks and texts at once; the elements themselves again on a later pass of the loop when
  // the groups' shape changed (an element may be dispatching its own click now).
  void Rebuild();
  void ScrollToItem(int group, int index);
  // The element of a style's part ("Chk_Style", "Chk_Select", "Btn_Edit", "Btn_Delete"), or of
  // a group's ("Chk_Expand", "Btn_Add", "Pan_GroupS", "Txt_Title") with index -1; null when none.
  PubQuindle::Element *Part(int group, int index, const char *name) const;
  // Whether the elements match the panel's groups (no rebuild pending).
  bool IsInStep() const;

  void OnClick(PubQuindle::Object *sender);

 private:
  struct Row {
    int group, index;               // index -1: the group's title
    PubQuindle::Element *root;      // one reference
  };
  void Build();
  void UpdateStates();
  PubQuindle::Element *Load(const char *file);
  void Clear();

  CStylePanel *panel_;
  PubQuindle::Element *host_;  // one reference
  std::vector<Row> rows_;
  StyleListEvents *events_ = nullptr;  // one reference
  std::shared_ptr<bool> alive_;
  bool pending_ = false;
};
