// The stacking panel.
#include "quindle/Panel.h"

#include <algorithm>

namespace PubQuindle {

uint32_t Panel::_GetClassId() const { return 0x13; }

Object *Panel::Copy() {
  auto *copy = new Panel();
  copy->_Copy(this);
  return copy;
}

DSize Panel::MeasureCore(DSize available) {
  DRect pad;
  GetPadding(&pad);
  DSize inner{std::max(0.0, available.width - pad.left - pad.right),
              std::max(0.0, available.height - pad.top - pad.bottom)};
  uint32_t method = GetLayoutMethodProp();
  double along = 0, across = 0;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    child->SetAvailableSize(&inner);
    child->SetCalcWidth(child->GetAutoWidth());
    child->SetCalcHeight(child->GetAutoHeight());
    double w = child->GetDesiredWidthF(), h = child->GetDesiredHeightF();
    if (method == 0) {
      along += w;
      across = std::max(across, h);
    } else if (method == 1) {
      along += h;
      across = std::max(across, w);
    } else {
      along = std::max(along, w);
      across = std::max(across, h);
    }
  }
  DSize desired = method == 1 ? DSize{across, along} : DSize{along, across};
  desired.width += pad.left + pad.right;
  desired.height += pad.top + pad.bottom;
  return desired;
}

void Panel::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect own;
  CalcFRect(&own);
  DRect pad;
  GetPadding(&pad);
  DRect inner{own.left + pad.left, own.top + pad.top, own.right - pad.right, own.bottom - pad.bottom};
  uint32_t method = GetLayoutMethodProp();
  double cursor = method == 1 ? inner.top : inner.left;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    DRect slot = inner;
    if (method == 0) {
      slot.left = cursor;
      slot.right = cursor + child->GetDesiredWidthF();
      cursor = slot.right;
    } else if (method == 1) {
      slot.top = cursor;
      slot.bottom = cursor + child->GetDesiredHeightF();
      cursor = slot.bottom;
    }
    child->SetFinalRect(&slot);
  }
}

uint32_t Panel::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 1 : 0;
}

}  // namespace PubQuindle
