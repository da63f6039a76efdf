// The panel: an element that stacks its effectively visible children along its layout
// direction (LayoutMothed 0 horizontal, 1 vertical, 2 overlay), inside its padding.
//
// Public header.
#ifndef QUINDLE_PANEL_H
#define QUINDLE_PANEL_H

#include "quindle/Element.h"

namespace PubQuindle {

class QUINDLE_API Panel : public Element {
 public:
  Panel() = default;
  uint32_t _GetClassId() const override;
  const char *GetClassName() const override { return "Panel"; }
  Object *Copy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  // A child's desired or actual size change measures the panel again.
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
};

}  // namespace PubQuindle

#endif
