// How the template grid talks to its scroll bar: by class id and the bar's public property and
// event ids only, so the grid needs none of the bar's code. Private to item_views.
#ifndef QUINDLE_ITEM_VIEWS_TGSCROLLBARLINK_H
#define QUINDLE_ITEM_VIEWS_TGSCROLLBARLINK_H

#include <algorithm>

#include "quindle/ScrollBar.h"

namespace PubQuindle::tg_bar {

inline bool IsScrollBar(Element *e) { return e && e->GetClassId() == 0x17; }

inline double Read(Element *bar, uint32_t id, double fallback) {
  double v = fallback;
  return bar->GetValue(id, VT_Double, &v) ? v : fallback;
}

inline void Write(Element *bar, uint32_t id, double v) { bar->UpdateValue(id, VT_Double, &v); }

// As ScrollBar::SetValue: nothing when Maximum < Minimum, else the value clamped to the range.
inline void SetValue(Element *bar, double v) {
  double lo = Read(bar, kPropScrollMinimum, 0), hi = Read(bar, kPropScrollMaximum, 1.0);
  if (hi < lo) return;
  Write(bar, kPropScrollValue, std::clamp(v, lo, hi));
}

inline double GetValue(Element *bar) { return Read(bar, kPropScrollValue, 0); }

}  // namespace PubQuindle::tg_bar

#endif
