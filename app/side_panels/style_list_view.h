// The style list's elements on "MTG_Style": group titles and style items made from the list's
// templates, kept in step with the style panel's groups. Main thread only.
#pragma once

#include <vector>

#include "quindle/Element.h"

class CStylePanel;

class CStyleListView {
 public:
  CStyleListView(CStylePanel *panel, PubQuindle::Element *host);
  ~CStyleListView();
  // Makes the elements again from the panel's groups.
  void Rebuild();
  void ScrollToItem(int group, int index);

 private:
  CStylePanel *panel_;
  PubQuindle::Element *host_;  // one reference
};
