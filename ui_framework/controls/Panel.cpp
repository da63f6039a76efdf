// The stacking panel: visible children in a row or column placed at the head, centre or tail of
// the panel or spread evenly, and a pan offset moved by touch drags and the wheel.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/Panel.h"
#include "quindle/QuindleView.h"

namespace PubQuindle {

namespace {

// Stacks visible children along one axis and shifts them by a pan offset. MeasureCore adds up
// their sizes, ArrangeCore gives each a slot and records the unshifted extent in content_bounds_,
// relative to the panel. Touch and wheel input add to scroll_origin_ through Scroll, which asks
// for a new arrange. ArrangeCore shifts the slots by a clamped copy of that offset, and
// IntegrateCore later clamps the stored value against the fresh bounds.
const uint32_t kScrollDefault = 0, kLayoutAlignDefault = 1;
const PropTableRow s_DDPMPI_Panel[] = {
    {"Scroll", Panel::kPropScroll, VT_Dword, &kScrollDefault, 1},
    {"LayoutAlign", Panel::kPropLayoutAlign, VT_Dword, &kLayoutAlignDefault, 1},
};
constexpr int kPanelRows = static_cast<int>(std::size(s_DDPMPI_Panel));

// Ordinary rectangle union: empty rectangles add nothing, an empty union takes the other whole.
void Unite(DRect &u, const DRect &r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  // ArrangeCore starts with {0, 0, 0, 0}, which counts as empty here, so the first real slot
  // replaces it instead of being stretched to the origin.
  if (u.right <= u.left || u.bottom <= u.top) {
    u = r;
    return;
  }
  u.left = std::min(u.left, r.left);
  u.top = std::min(u.top, r.top);
  u.right = std::max(u.right, r.right);
  u.bottom = std::max(u.bottom, r.bottom);
}

// Stacking axis: clamps to [extent - far, 0] when the content overflows, else 0.
double ClampAlong(double v, double extent, double far) {
  if (far <= extent) return 0;
  if (v >= 0) return 0;
  // With extent 100 and far 250 the lowest offset is -150, which puts the far edge exactly at 100;
  // an offset of -200 becomes -150.
  return v < extent - far ? extent - far : v;
}

// Cross axis: clamps to [min(0, extent - far), max(0, -near)].
double ClampAcross(double v, double extent, double near, double far) {
  // Content that lies within the extent makes both limits 0. With extent 100, near -20 and far 130
  // the offset may run from -30 to 20.
  double lower = std::min(0.0, extent - far), upper = std::max(0.0, -near);
  if (v >= upper) return upper;
  return v < lower ? lower : v;
}

}  // namespace

void InsertPanelDefProp() { InsertDefPropTable(s_DDPMPI_Panel, kPanelRows); }

Panel::Panel() { SetHitTestVisible(0); }

uint32_t Panel::_GetClassId() const { return 0x13; }

Object *Panel::Copy() {
  auto *copy = new Panel();
  copy->_Copy(this);
  return copy;
}

signed char Panel::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  panels::ReadNamed(this, parser, "Scroll", kPropScroll, _ParseScroll);
  panels::ReadNamed(this, parser, "LayoutAlign", kPropLayoutAlign, _ParseLayoutAlign);
  return 1;
}

uint32_t Panel::Property2Index(const char *name) {
  // 0 means an unknown name, so a row of this table must not use 0 as its id.
  uint32_t id = panels::TableId(s_DDPMPI_Panel, kPanelRows, name);
  return id ? id : Element::Property2Index(name);
}

signed char Panel::ParseValue(const char *name, const char *text, QuiValue **out) {
  uint32_t id = panels::TableId(s_DDPMPI_Panel, kPanelRows, name);
  if (!id) return Element::ParseValue(name, text, out);
  if (!text || !out) return 0;
  uint32_t v = 0;
  // Any id other than Scroll goes to the LayoutAlign parser, so a third table row would need its
  // own branch. A rejected text leaves *out untouched.
  if (!(id == kPropScroll ? _ParseScroll(text, &v) : _ParseLayoutAlign(text, &v))) return 0;
  *out = new QuiValue(VT_Dword, &v);
  return 1;
}

// MeasureCore does not read LayoutAlign, so a new arrange is enough for it. Ids other than these
// two stop after the base class and queue no redraw here.
void Panel::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if (id == kPropScroll) SetDirtyMeasure();
  else if (id == kPropLayoutAlign) SetDirtyArrange();
  else return;
  panels::Redraw(this);
}

// Each child is offered unbounded space along the stack and the panel's own size across it, unless
// an explicit size overrides either. The result is the sum along and the maximum across: a
// vertical stack of 40x20 and 60x30 gives 60x50.
DSize Panel::MeasureCore(DSize available) {
  bool vertical = GetLayoutMethod() == kLayoutVertical;
  double along = 0, across = 0;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    DSize a{panels::SizeOr(child, true, vertical ? available.width : kUnbounded),
            panels::SizeOr(child, false, vertical ? kUnbounded : available.height)};
    child->SetCalcWidth(child->GetAutoWidth());
    child->SetCalcHeight(child->GetAutoHeight());
    child->SetAvailableSize(&a);
    double w = child->GetDesiredWidthF(), h = child->GetDesiredHeightF();
    along += vertical ? h : w;
    across = std::max(across, vertical ? w : h);
  }
  return vertical ? DSize{across, along} : DSize{along, across};
}

// The first pass totals the desired sizes to find the free space, the second hands out the slots.
// Each slot spans the whole panel across the stack.
void Panel::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect f;
  CalcFRect(&f);
  bool vertical = GetLayoutMethod() == kLayoutVertical;
  double near = vertical ? f.top : f.left, far = vertical ? f.bottom : f.right;
  double total = 0;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (child->IsVisible()) total += vertical ? child->GetDesiredHeightF() : child->GetDesiredWidthF();
  }
  // With 100 units and two visible children of 20 each, free is 60. Tail starts at 60, centre at
  // 30, and the even spread has gap 20, placing the children at 20 and 60.
  double free = (far - near) - total, start = near, gap = 0;
  uint32_t align = GetLayoutAlign();
  // Without free space every alignment acts as head. Overflow then lies past the far end, which
  // the negative offsets allowed by ClampAlong can reach.
  if (align != kAlignHead && free > 0) {
    if (align == kAlignTail) start = far - total;
    else if (align == kAlignCenter) start = near + free * 0.5;
    else if (align == kAlignAverage) {
      gap = free / static_cast<double>(GetChildCount() + 1);  // hidden children count here
      start = near + gap;
    }
  }
  // Only this copy is clamped here, against the bounds of the previous arrange; scroll_origin_
  // keeps its value until IntegrateCore.
  DPOINT offset = scroll_origin_;
  AdjustOriginal(offset);
  DRect content{0, 0, 0, 0};
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    double extent = vertical ? child->GetDesiredHeightF() : child->GetDesiredWidthF();
    DRect slot = vertical ? DRect{f.left, start, f.right, start + extent} : DRect{start, f.top, start + extent, f.bottom};
    start += extent + gap;
    // The union is taken before the shift, because AdjustOriginal and CanScroll bring in the
    // offset themselves.
    Unite(content, slot);
    slot.left += offset.x, slot.right += offset.x;
    slot.top += offset.y, slot.bottom += offset.y;
    child->SetFinalRect(&slot);
  }
  if (content.right <= content.left || content.bottom <= content.top) {
    content_bounds_ = DRect{0, 0, 0, 0};
  } else {
    // Bounds relative to the panel's position can be compared directly with its width and height,
    // and stay the same when the panel moves.
    double x = GetActualX(), y = GetActualY();
    content_bounds_ = DRect{content.left - x, content.top - y, content.right - x, content.bottom - y};
  }
  // A zero offset lies within both clamps, so it needs no correction.
  if (scroll_origin_.x != 0 || scroll_origin_.y != 0) SetDirtyIntegrate();
}

void Panel::IntegrateCore() {
  Element::IntegrateCore();
  // Writing the clamp back keeps a drag past the end from storing up distance that a drag in the
  // other direction would first have to undo.
  AdjustOriginal(scroll_origin_);
}

void Panel::AdjustOriginal(DPOINT &offset) {
  uint32_t method = GetLayoutMethod();
  if (method != kLayoutHorizontal && method != kLayoutVertical) return;
  double w = GetActualWidth(), h = GetActualHeight();
  const DRect &b = content_bounds_;
  if (method == kLayoutHorizontal) {
    offset.x = ClampAlong(offset.x, w, b.right);
    offset.y = ClampAcross(offset.y, h, b.top, b.bottom);
  } else {
    offset.y = ClampAlong(offset.y, h, b.bottom);
    offset.x = ClampAcross(offset.x, w, b.left, b.right);
  }
}

// Adds without clamping; the limits are applied in the layout passes that follow.
void Panel::Scroll(double dx, double dy) {
  if (dx == 0 && dy == 0) return;
  scroll_origin_.x += dx;
  scroll_origin_.y += dy;
  SetDirtyArrange();
  panels::Redraw(this);
}

signed char Panel::CanPan() {
  const DRect &b = content_bounds_;
  return b.right - b.left > GetActualWidth() || b.bottom - b.top > GetActualHeight();
}

// A negative step needs content beyond the far edge, a positive one content before the near edge.
// With bounds 0 to 250, width 100 and offset -150 the far edge stands at 100, so -30 is refused
// and 30 accepted.
signed char Panel::CanScroll(double step, signed char horizontal) {
  if (step == 0) return 0;
  const DRect &b = content_bounds_;
  if (horizontal) return step < 0 ? b.right + scroll_origin_.x > GetActualWidth() : b.left + scroll_origin_.x < 0;
  return step < 0 ? b.bottom + scroll_origin_.y > GetActualHeight() : b.top + scroll_origin_.y < 0;
}

uint32_t Panel::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  // Both sizes of a child matter to MeasureCore: one feeds the sum, the other the maximum.
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 1 : 0;
}

void Panel::OnQueryTouchStatus(EventArgs *args) {
  if (GetScroll() != kScrollNone) args->SetHandled(1);
}

void Panel::OnTouchDown(EventArgs *args) {
  if (GetScroll() == kScrollNone) return;
  last_touch_ = static_cast<TouchEventArgs *>(args)->GetPosition();
  args->SetHandled(1);
}

void Panel::OnTouchMove(EventArgs *args) {
  if (GetScroll() == kScrollNone) return;
  args->SetHandled(1);
  if (!CanPan()) return;
  DPOINT p = static_cast<TouchEventArgs *>(args)->GetPosition();
  double dx = p.x - last_touch_.x, dy = p.y - last_touch_.y;
  // last_touch_ stays put until the threshold is passed, so small moves add up. A move of (2, 1)
  // waits; (3, 2) starts the pan and scrolls by the full distance.
  if (!panning_ && std::fabs(dx) + std::fabs(dy) <= 4.0) return;
  panning_ = 1;
  Scroll(dx, dy);
  last_touch_ = p;
}

void Panel::OnTouchUp(EventArgs *args) {
  if (GetScroll() == kScrollNone) return;
  // The next drag has to pass the threshold again.
  panning_ = 0;
  args->SetHandled(1);
}

void Panel::OnMouseWheel(EventArgs *args) {
  uint32_t scroll = GetScroll();
  if (scroll == kScrollNone) return;
  args->SetHandled(1);
  if (scroll > kScrollBoth) return;
  // 30 units a notch; a positive delta (towards the start) reveals the start, as every other
  // wheel reader does.
  double step = static_cast<MouseWheelEventArgs *>(args)->GetDelta() / kWheelNotch * 30.0;
  // When both directions are allowed the wheel follows the stack: up and down in a vertical
  // layout, sideways otherwise.
  signed char horizontal = scroll == kScrollHorizontal || (scroll == kScrollBoth && GetLayoutMethod() != kLayoutVertical);
  // The event stays marked as handled even when the content is already at its end.
  if (!CanScroll(step, horizontal)) return;
  if (horizontal) Scroll(step, 0);
  else Scroll(0, step);
}

}  // namespace PubQuindle
