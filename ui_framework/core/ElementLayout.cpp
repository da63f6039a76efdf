// Measure and arrange: the element's side of layout and how changes reach the queues.
#include <cmath>

#include "quindle/Element.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {
// Turns size changes into queued layout work and runs the element's side of it. A new available
// size or final rect is stored, then LInfoUpdated or the parent's SubLInfoUpdated classifies the
// change as measure, arrange or nothing, and the SetDirty methods set a pending flag and queue the
// element. The Measure and Arrange without arguments replay the stored input: measuring fills
// desired_, arranging fills actual_. Pending flags are the state that ties this together, so work
// skipped now can be queued again later. Comparisons go through Differs, which counts NaN as a
// change on either side.
bool Differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }
}  // namespace

signed char Element::BeIgnoreLayout() { return !IsAlive() || !window_ || !IsVisible(); }

void Element::Measure() {
  // Returning here leaves the pending flag set, so CheckForLayoutList can queue the element again.
  if (BeIgnoreLayout()) return;
  DSize available = available_;
  Measure(&available);
}

void Element::Arrange() {
  if (BeIgnoreLayout()) return;
  DRect final_rect = final_rect_;
  Arrange(&final_rect);
}

void Element::Integrate() {
  if (BeIgnoreLayout()) return;
  // Cleared before the work, so a request made by IntegrateCore or by an event handler keeps its
  // flag.
  SetLayoutFlag(kLayIntegratePending, false);
  IntegrateCore();
  EventArgs args(0x20024, this);
  RouteEvent(&args);
}

// Cache elements skip layout but not this phase: their frame comes from what they show, and
// their own render transform (a reflection's mirror, say) must still be applied.
void Element::UpdateRenderTransform() {
  // The qualified call pins the base test, whatever a subclass answers.
  if (Element::BeIgnoreLayout()) return;
  SetLayoutFlag(kLayRenderTransformPending, false);
  QuiMatrix m;
  // A null final_matrix_ stands for "no transform"; CoversWithBackground relies on that.
  if (GetFinalRenderTransform(m)) final_matrix_ = std::make_unique<QuiMatrix>(m);
  else final_matrix_.reset();
  InvalidateRender(1);
  OnRenderTransformChanged();
  EventArgs args(0x20025, this);
  RouteEvent(&args);
}

void Element::UpdateVisCoreExt() {
  if (BeIgnoreLayout()) return;
  SetLayoutFlag(kLayVisCoreExtPending, false);
  _UpdateVisCoreExt();
}

void Element::Measure(const DSize *available) {
  if (!available) return;
  DRect m;
  GetMargin(&m);
  // With 100 available and side margins of 10 and 20, MeasureCore is offered 70, or 50 if MaxWidth
  // is 50.
  DSize reduced{available->width - m.left - m.right, available->height - m.top - m.bottom};
  SetLayoutFlag(kLayMeasurePending, false);
  ConstrainDesignSize(&reduced);
  DSize desired = MeasureCore(reduced);
  // Constrained a second time because MeasureCore may return a size outside the element's own
  // limits.
  ConstrainDesignSize(&desired);
  // Each axis is compared alone, so the parent hears only about the one that changed. desired_
  // excludes the margin; GetDesiredWidthF adds it back.
  if (Differs(desired.width, desired_.width)) {
    desired_.width = desired.width;
    SubLInfoUpdated(this, kLInfoSubWidth);
  }
  if (Differs(desired.height, desired_.height)) {
    desired_.height = desired.height;
    SubLInfoUpdated(this, kLInfoSubHeight);
  }
}

DSize Element::MeasureCore(DSize available) { return available; }

// Applies the template at most while its flag is unset and no presenter exists, then offers every
// child the full size. The child count is read after that, so children the template creates are
// included.
DSize Element::MeasureTemplateFilled(DSize available, bool has_presenter) {
  if (!has_presenter && !(layout_flags_ & kLayTemplateApplied)) {
    if (OnApplyTemplate(nullptr)) EndApplyTemplate();
  }
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetAvailableSize(&available);
  return available;
}

void Element::ArrangeFilled(const DRect &final_rect) {
  // Names the base version, so an ArrangeCore override can call this method without recursing.
  Element::ArrangeCore(final_rect);
  DRect own;
  CalcFRect(&own);
  // Children get the parent's actual rect with its real left and top, not a rect starting at zero:
  // all positions share one coordinate space.
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetFinalRect(&own);
}

// An exact size wins outright. Otherwise max is applied before min, so min wins a conflict: 100
// with max 50 and min 80 becomes 50, then 80. HasOwnValue matters because the table default of 0
// would otherwise act as a limit.
void Element::ConstrainDesignSize(DSize *size) {
  if (!size) return;
  auto constrain = [this](double &v, uint32_t exact, uint32_t max, uint32_t min) {
    if (HasOwnValue(exact)) {
      v = GetDoubleProp(exact);
      return;
    }
    if (HasOwnValue(max)) {
      double limit = GetDoubleProp(max);
      if (limit < v) v = limit;
    }
    if (HasOwnValue(min)) {
      double limit = GetDoubleProp(min);
      if (limit > v) v = limit;
    }
  };
  constrain(size->width, kPropWidth, kPropMaxWidth, kPropMinWidth);
  constrain(size->height, kPropHeight, kPropMaxHeight, kPropMinHeight);
}

void Element::Arrange(const DRect *final_rect) {
  if (!final_rect) return;
  SetLayoutFlag(kLayArrangePending, false);
  ArrangeCore(*final_rect);
  // The back object is not laid out as a child; it follows the size and place ArrangeCore has just
  // settled, so this must come after it.
  if (back_object_) {
    DSize size{actual_[2], actual_[3]};
    back_object_->SetAvailableSize(&size);
    back_object_->SetCalcWidth(0);
    back_object_->SetCalcHeight(0);
    DRect r;
    CalcFRect(&r);
    back_object_->SetFinalRect(&r);
  }
}

// actual_ holds x, y, width, height in that order. The field is written before the property, so
// both carry the same value once UpdateValue runs.
void Element::StoreActual(int index, uint32_t id, double value) {
  actual_[index] = value;
  UpdateValue(id, VT_Double, &value);
}

void Element::ArrangeCore(const DRect &f) {
  DRect m;
  GetMargin(&m);
  double left = f.left + m.left, top = f.top + m.top, right = f.right - m.right, bottom = f.bottom - m.bottom;
  // Own width first, then the desired width if BeCalcWidth says so, else the whole slot between
  // the margins.
  double w = HasOwnValue(kPropWidth) ? GetWidth() : BeCalcWidth() ? desired_.width : right - left;
  double h = HasOwnValue(kPropHeight) ? GetHeight() : BeCalcHeight() ? desired_.height : bottom - top;
  auto place = [](uint32_t align, double lo, double hi, double size) {
    if (align == 0) return lo;
    if (align == 2) return hi - size;
    // For a slot from 10 to 170 and a size of 60, alignment 0 gives 10, 2 gives 110 and the rest
    // 60. A size equal to the slot gives 10 in each case.
    return (lo + hi - size) / 2;
  };
  double x = place(GetHorizontalAlignment(), left, right, w);
  double y = place(GetVerticalAlignment(), top, bottom, h);
  SetActualRect(x, y, w, h);
}

void Element::SetActualRect(double x, double y, double w, double h) {
  StoreActual(2, kPropActualWidth, w);
  StoreActual(3, kPropActualHeight, h);
  StoreActual(0, kPropActualX, x);
  StoreActual(1, kPropActualY, y);
}

void Element::IntegrateCore() {}
void Element::_UpdateVisCoreExt() {}

// Returns 1 for measure, 2 for arrange, 0 for neither. The masks share no bit; with flags from
// both, such as 0x41, measure wins, which loses nothing because SetDirtyMeasure also marks the
// arrange.
uint32_t Element::LInfoUpdatedCore(uint32_t flags) {
  if (flags & 0x5BFu) return 1;
  if (flags & 0xA40u) return 2;
  return 0;
}

// By default a child's size change goes no further up.
uint32_t Element::SubLInfoUpdatedCore(Element *, uint32_t) { return 0; }

void Element::SetAvailableSize(const DSize *size) {
  if (!size) return;
  bool changed = Differs(size->width, available_.width) || Differs(size->height, available_.height);
  available_ = *size;
  // An unchanged size still counts while a measure is pending, so an element skipped earlier is
  // queued again.
  if (changed || (layout_flags_ & kLayMeasurePending)) LInfoUpdated(kLInfoAvailable, 0);
}

void Element::SetFinalRect(const DRect *rect) {
  if (!rect) return;
  bool changed = Differs(rect->left, final_rect_.left) || Differs(rect->top, final_rect_.top) ||
                 Differs(rect->right, final_rect_.right) || Differs(rect->bottom, final_rect_.bottom);
  final_rect_ = *rect;
  if (changed || (layout_flags_ & kLayArrangePending)) LInfoUpdated(kLInfoFinalRect, 0);
}

double Element::GetDesiredWidthF() {
  DRect m;
  GetMargin(&m);
  return (HasOwnValue(kPropWidth) ? GetWidth() : desired_.width) + m.left + m.right;
}

double Element::GetDesiredHeightF() {
  DRect m;
  GetMargin(&m);
  return (HasOwnValue(kPropHeight) ? GetHeight() : desired_.height) + m.top + m.bottom;
}

void Element::SetDesiredWidth(double v) {
  if (!Differs(v, desired_.width)) return;
  desired_.width = v;
  SubLInfoUpdated(this, kLInfoSubWidth);
}

void Element::SetDesiredHeight(double v) {
  if (!Differs(v, desired_.height)) return;
  desired_.height = v;
  SubLInfoUpdated(this, kLInfoSubHeight);
}

void Element::CalcFRect(DRect *out) const {
  if (out) *out = DRect{actual_[0], actual_[1], actual_[0] + actual_[2], actual_[1] + actual_[3]};
}

// On entry the rect is the canvas area, on return the child's slot including its margins. Left
// beats right and top beats bottom: in 0 to 500 with Canvas.Right 20 and a width of 100, the slot
// is 380 to 480.
void Element::PrepareCanvasFRect(DRect *r) {
  if (!r) return;
  double w = GetDesiredWidthF(), h = GetDesiredHeightF();
  if (HasOwnValue(kPropCanvasLeft)) {
    r->left += GetCanvasLeft();
    r->right = r->left + w;
  } else if (HasOwnValue(kPropCanvasRight)) {
    r->right -= GetCanvasRight();
    r->left = r->right - w;
  } else {
    r->right = r->left + w;
  }
  if (HasOwnValue(kPropCanvasTop)) {
    r->top += GetCanvasTop();
    r->bottom = r->top + h;
  } else if (HasOwnValue(kPropCanvasBottom)) {
    r->bottom -= GetCanvasBottom();
    r->top = r->bottom - h;
  } else {
    r->bottom = r->top + h;
  }
}

void Element::LInfoUpdated(uint32_t flags, signed char invalidate_window) {
  uint32_t r = LInfoUpdatedCore(flags);
  if (r == 1) SetDirtyMeasure();
  else if (r == 2) SetDirtyArrange();
  if (r && invalidate_window && window_) QuiLayout::GetCurrent()->InsertInvalWinPri(window_);
}

void Element::SubLInfoUpdated(Element *child, uint32_t flags) {
  Element *parent = GetParentElement();
  if (!parent) return;
  uint32_t r = parent->SubLInfoUpdatedCore(child, flags);
  if (r & 1) parent->SetDirtyMeasure();  // bit 1 a measure (which implies an arrange)
  else if (r & 2) parent->SetDirtyArrange();
}

void Element::SetDirtyMeasure() {
  // Both flags are set but only the measure is queued. The arrange flag makes SetFinalRect go
  // ahead even when the rect comes back unchanged.
  layout_flags_ |= kLayMeasurePending | kLayArrangePending;
  QuiLayout::GetCurrent()->InsertMeasureItemPri(this);
}

void Element::SetDirtyArrange() {
  layout_flags_ |= kLayArrangePending;
  QuiLayout::GetCurrent()->InsertArrangeItemPri(this);
}

void Element::SetDirtyIntegrate() {
  layout_flags_ |= kLayIntegratePending;
  QuiLayout::GetCurrent()->InsertIntegrateItemPri(this);
}

void Element::SetDirtyRenderTransform() {
  layout_flags_ |= kLayRenderTransformPending;
  QuiLayout::GetCurrent()->InsertRenderTransformItemPri(this);
}

void Element::SetDirtyVisCoreExt() {
  layout_flags_ |= kLayVisCoreExtPending;
  QuiLayout::GetCurrent()->InsertVisCoreExtItemPri(this);
}

// Rebuilds the queue entries from the flags alone. A pending measure suppresses the arrange entry,
// as in SetDirtyMeasure.
void Element::CheckForLayoutList() {
  QuiLayout *layout = QuiLayout::GetCurrent();
  if (layout_flags_ & kLayMeasurePending) layout->InsertMeasureItemPri(this);
  else if (layout_flags_ & kLayArrangePending) layout->InsertArrangeItemPri(this);
  if (layout_flags_ & kLayIntegratePending) layout->InsertIntegrateItemPri(this);
  if (layout_flags_ & kLayRenderTransformPending) layout->InsertRenderTransformItemPri(this);
  if (layout_flags_ & kLayVisCoreExtPending) layout->InsertVisCoreExtItemPri(this);
}

}  // namespace PubQuindle
