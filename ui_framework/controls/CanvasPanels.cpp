// The canvas (children at offsets from its edges), the overlay panel (children on top of each
// other filling it) and the node panel (fixed children keep their size, the first automatic one
// takes what is left, all centred across the row or column).
#include <algorithm>

#include "PanelSupport.h"
#include "quindle/Panel.h"

namespace PubQuindle {

namespace {

// One axis of a canvas slot: the near offset wins, else the far one, else the near edge.
void CanvasAxis(Element *child, uint32_t near_id, uint32_t far_id, double lo, double hi, double size, double &from,
                double &to) {
  // With an axis from 0 to 200 and a size of 50, a near offset of 10 gives 10 to 60, a far offset
  // of 10 gives 140 to 190, and no offset gives 0 to 50. When both are set the far one is ignored,
  // so a child is never stretched between the edges.
  double v = 0;
  if (child->PropertyHasValue(near_id) && child->GetValue(near_id, VT_Double, &v)) {
    from = lo + v;
    to = from + size;
  } else if (child->PropertyHasValue(far_id) && child->GetValue(far_id, VT_Double, &v)) {
    to = hi - v;
    from = to - size;
  } else {
    from = lo;
    to = lo + size;
  }
}

// The overlay measure: every visible child fills the panel and gets its available size.
DSize OverlayMeasure(Element *panel, DSize available) {
  // Hidden children are skipped. The result is the available size itself, whatever the children
  // would like, so an overlay does not shrink to its content.
  for (size_t i = 0; i < panel->GetChildCount(); ++i) {
    Element *child = panel->GetChild(i);
    if (!child->IsVisible()) continue;
    child->SetCalcWidth(0);
    child->SetCalcHeight(0);
    child->SetAvailableSize(&available);
  }
  return available;
}

void GiveAll(Element *panel, const DRect &r) {
  for (size_t i = 0; i < panel->GetChildCount(); ++i)
    if (Element *child = panel->GetChild(i); child->IsVisible()) child->SetFinalRect(&r);
}

}  // namespace

Canvas::Canvas() { SetHitTestVisible(0); }

Object *Canvas::Copy() {
  auto *copy = new Canvas();
  copy->_Copy(this);
  return copy;
}

// Children are not limited by the canvas: an axis without a size of its own is offered kUnbounded.
// The canvas reports the available size, so children that reach past its edges do not enlarge it.
DSize Canvas::MeasureCore(DSize available) {
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    DSize a{panels::SizeOr(child, true, kUnbounded), panels::SizeOr(child, false, kUnbounded)};
    child->SetCalcWidth(child->GetAutoWidth());
    child->SetCalcHeight(child->GetAutoHeight());
    child->SetAvailableSize(&a);
  }
  return available;
}

// Uses the desired sizes left by the measure. Slots are not cut to the canvas, so a negative or
// large offset puts a child partly or wholly outside.
void Canvas::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect f;
  CalcFRect(&f);
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    DRect slot;
    CanvasAxis(child, kPropCanvasLeft, kPropCanvasRight, f.left, f.right, child->GetDesiredWidthF(), slot.left, slot.right);
    CanvasAxis(child, kPropCanvasTop, kPropCanvasBottom, f.top, f.bottom, child->GetDesiredHeightF(), slot.top,
               slot.bottom);
    child->SetFinalRect(&slot);
  }
}

// Also reacts to kLInfoSubCanvas, unlike the other panels here, since a child's place depends on
// its edge offsets as well as its size.
uint32_t Canvas::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight | kLInfoSubCanvas)) ? 2 : 0;
}

OverlayPanel::OverlayPanel() { SetHitTestVisible(0); }

Object *OverlayPanel::Copy() {
  auto *copy = new OverlayPanel();
  copy->_Copy(this);
  return copy;
}

DSize OverlayPanel::MeasureCore(DSize available) { return OverlayMeasure(this, available); }

// Does not call the base arrange; it takes off the margin itself. Margins wider than the slot give
// a size of 0: a slot from 0 to 100 with margins of 60 and 50 would run from 60 to 50, and the
// width of -10 becomes 0.
void OverlayPanel::ArrangeCore(const DRect &f) {
  DRect m = panels::MarginOf(this);
  DRect r{f.left + m.left, f.top + m.top, f.right - m.right, f.bottom - m.bottom};
  SetActualRect(r.left, r.top, std::max(0.0, r.right - r.left), std::max(0.0, r.bottom - r.top));
  // Reuses r: from here on it holds the panel's own rectangle as CalcFRect gives it, and that is
  // what the children get.
  CalcFRect(&r);
  GiveAll(this, r);
}

uint32_t OverlayPanel::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 2 : 0;
}

NodePanel::NodePanel() { SetHitTestVisible(0); }

Object *NodePanel::Copy() {
  auto *copy = new NodePanel();
  copy->_Copy(this);
  return copy;
}

// Two passes: children with a set size along the run come first, then the automatic ones share
// what is left. In a row 300 wide with fixed children of 80 and 40, the first automatic child gets
// 180 and any further one gets 0.
DSize NodePanel::MeasureCore(DSize available) {
  uint32_t method = GetLayoutMethod();
  if (method == kLayoutOverlay) return OverlayMeasure(this, available);
  bool vertical = method == kLayoutVertical;
  // Along is the row's (or column's) direction, across the other one.
  double a_along = vertical ? available.height : available.width;
  double a_across = vertical ? available.width : available.height;
  bool calc_along = vertical ? BeCalcHeight() : BeCalcWidth();
  bool calc_across = vertical ? BeCalcWidth() : BeCalcHeight();
  double along = calc_along ? 0 : a_along, across = calc_across ? 0 : a_across;
  bool across_open = calc_across;
  // What remains along the run. It may fall below 0 when the fixed children need more than there
  // is; the second pass then offers 0.
  double left = a_along;
  size_t handled = 0;
  auto give = [&](Element *child, double child_along) {
    double child_across = panels::SizeOr(child, vertical, a_across);
    if (across_open) {
      across += child_across;
      if (vertical ? child->GetAutoWidth() : child->GetAutoHeight()) across_open = false;
    }
    child->SetCalcWidth(0);
    child->SetCalcHeight(0);
    DSize a = vertical ? DSize{child_across, child_along} : DSize{child_along, child_across};
    child->SetAvailableSize(&a);
    ++handled;
  };
  auto auto_along = [vertical](Element *child) { return vertical ? child->GetAutoHeight() : child->GetAutoWidth(); };
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    // Hidden children are passed over in both passes, so they take no space.
    if (!child->IsVisible() || auto_along(child)) continue;
    double size = panels::SizeOr(child, !vertical, 0);
    left -= size;
    if (calc_along) along += size;
    give(child, size);
  }
  // Skips the second pass when the first has dealt with every child. Hidden children are not
  // counted as handled, so with one of them the pass runs but may find nothing to do.
  if (handled < GetChildCount()) {
    bool first = true;
    for (size_t i = 0; i < GetChildCount(); ++i) {
      Element *child = GetChild(i);
      if (!child->IsVisible() || !auto_along(child)) continue;
      double size = std::max(0.0, left);
      left = 0;
      if (first && calc_along) along += size;
      first = false;
      give(child, size);
    }
  }
  return vertical ? DSize{across, along} : DSize{along, across};
}

// Must follow the same layout method as MeasureCore, because the slots are built from the desired
// sizes found there. Children follow one another without gaps, and a hidden one leaves no hole.
void NodePanel::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect f;
  CalcFRect(&f);
  uint32_t method = GetLayoutMethod();
  if (method == kLayoutOverlay) return GiveAll(this, f);
  bool vertical = method == kLayoutVertical;
  double cursor = vertical ? f.top : f.left;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    double w = child->GetDesiredWidthF(), h = child->GetDesiredHeightF();
    DRect slot;
    if (!vertical) {
      slot.left = cursor;
      // In a row 100 high, a child 40 high starts 30 below the top. One higher than the row starts
      // at the top and runs over the bottom edge, so its beginning stays in place.
      slot.top = f.bottom - f.top > h ? f.top + (f.bottom - f.top - h) * 0.5 : f.top;
      cursor += w;
    } else {
      slot.left = f.right - f.left > w ? f.left + (f.right - f.left - w) * 0.5 : f.left;
      slot.top = cursor;
      cursor += h;
    }
    slot.right = slot.left + w;
    slot.bottom = slot.top + h;
    child->SetFinalRect(&slot);
  }
}

uint32_t NodePanel::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return panels::RunReport(GetLayoutMethod(), flags);
}

}  // namespace PubQuindle
