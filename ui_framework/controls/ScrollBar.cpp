// The scroll bar: range properties, the five named parts sized and placed along the axis, the
// arrow and page steps with their press-and-hold repeat on the application timer, the jump of
// the thumb to the pointer, and the thumb drag.
#include "quindle/ScrollBar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/Panel.h"

namespace PubQuindle {

namespace {

// Turns touches on the bar's parts into changes of one value and lays the parts out from that
// value. A press, drag or timer tick ends in SetValue, which clamps; on a change it raises the
// Scroll event and asks for layout. MeasureCore then derives the thumb and page lengths from the
// value, ArrangeCore places the parts, and IntegrateCore stores the page lengths that limit the
// next drag. The parts must be found by InitScroller first, which both layout passes call, and a
// new template discards them.
const double kMinimumDefault = 0, kMaximumDefault = 100, kValueDefault = 0, kLargeDefault = 5, kSmallDefault = 1,
             kViewportDefault = 5;
const signed char kMoveToPointDefault = 0;
// These rows serve registration, name lookup and value parsing alike. A row added here is still
// not read from markup until its id also joins kOrder in Parse.
const PropTableRow s_DDPMPI_ScrollBar[] = {
    {"Minimum", kPropScrollMinimum, VT_Double, &kMinimumDefault, 0},
    {"Maximum", kPropScrollMaximum, VT_Double, &kMaximumDefault, 0},
    {"Value", kPropScrollValue, VT_Double, &kValueDefault, 0},
    {"LargeChange", kPropScrollLargeChange, VT_Double, &kLargeDefault, 0},
    {"SmallChange", kPropScrollSmallChange, VT_Double, &kSmallDefault, 0},
    {"ViewportSize", kPropScrollViewportSize, VT_Double, &kViewportDefault, 0},
    {"IsMoveToPointEnabled", kPropScrollIsMoveToPointEnabled, VT_Bool, &kMoveToPointDefault, 0},
};
constexpr int kScrollBarRows = static_cast<int>(std::size(s_DDPMPI_ScrollBar));

// The order is the index into parts_, and the same number goes into press_action_: ScrollerTimer
// relies on 0 and 1 being the arrows and 2 and 3 the pages, with 4 for the thumb.
const char *const kPartNames[5] = {"polarul", "polardr", "pageul", "pagedr", "thumb"};
constexpr double kFirstDelay = 0.3;   // seconds before the first repeat
constexpr double kRepeatWait = 0.03;  // seconds between repeats
constexpr double kSlotNudge = 1e-11;

// The extent of `e` along the bar's axis, or across it.
double ActualAlong(Element *e, bool vertical) { return vertical ? e->GetActualHeight() : e->GetActualWidth(); }
double ActualNear(Element *e, bool vertical) { return vertical ? e->GetActualY() : e->GetActualX(); }
double Coord(DPOINT p, bool vertical) { return vertical ? p.y : p.x; }

}  // namespace

void InsertScrollBarDefProp() { InsertDefPropTable(s_DDPMPI_ScrollBar, kScrollBarRows); }

ScrollBar::ScrollBar() = default;

ScrollBar::~ScrollBar() { UninitScroller(); }

Object *ScrollBar::Copy() {
  auto *copy = new ScrollBar();
  copy->_Copy(this);
  return copy;
}

void ScrollBar::_Copy(Object *source) {
  Element::_Copy(source);
  SetDirtyIntegrate();
}

// The timer is removed first because its delegate points at this bar. UninitScroller leaves parts_
// empty, so the destructor's second call finds nothing to release.
void ScrollBar::_Destroy() {
  StopRepeat();
  UninitScroller();
  Element::_Destroy();
}

signed char ScrollBar::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  // Value comes last so that it is clamped against the range from the markup. With Minimum 200,
  // Maximum 500 and Value 300, an earlier Value would be cut to the default maximum of 100.
  static const uint32_t kOrder[] = {kPropScrollMinimum, kPropScrollMaximum, kPropScrollLargeChange,
                                    kPropScrollSmallChange, kPropScrollViewportSize,
                                    kPropScrollIsMoveToPointEnabled, kPropScrollValue};
  for (uint32_t id : kOrder) {
    // The row is used below without a null check, so each id in kOrder must have a row in the
    // table.
    const PropTableRow *row = nullptr;
    for (const PropTableRow &r : s_DDPMPI_ScrollBar)
      if (r.id == id) row = &r;
    const char *text = panels::Attribute(parser, row->name);
    if (!text || panels::ApplyExtension(this, parser, id, text)) continue;
    if (row->type == VT_Bool) {
      signed char on = Convert::ToBoolean(text);
      // The base class is named because ScrollBar::SetValue(double) hides its overload. The plain
      // call for Value below is the clamping one.
      DependencyObject::SetValue(id, VT_Bool, &on);
    } else if (id == kPropScrollValue) {
      SetValue(Convert::ToDouble(text));
    } else {
      double v = Convert::ToDouble(text);
      DependencyObject::SetValue(id, VT_Double, &v);
    }
  }
  SetDirtyIntegrate();
  return 1;
}

uint32_t ScrollBar::Property2Index(const char *name) {
  uint32_t id = panels::TableId(s_DDPMPI_ScrollBar, kScrollBarRows, name);
  return id ? id : Element::Property2Index(name);
}

signed char ScrollBar::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_ScrollBar, kScrollBarRows, name))
    return panels::ParseTableValue(s_DDPMPI_ScrollBar, kScrollBarRows, name, text, out);
  return Element::ParseValue(name, text, out);
}

void ScrollBar::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  switch (id) {
    case kPropScrollMinimum:
    case kPropScrollMaximum:
      // A moved bound can leave the current value outside the range, so it is clamped again before
      // the layout request that all four properties share.
      SetValue(GetValue());
      [[fallthrough]];
    case kPropScrollValue:
    case kPropScrollViewportSize:
      // The page and thumb lengths are computed in MeasureCore, so a new value shows on screen
      // after another layout pass.
      LInfoUpdated(kLInfoWidth, 1);
      break;
    default:
      break;
  }
}

uint32_t ScrollBar::ParseEventCode(const char *name) {
  if (name && stricmp(name, "Scroll") == 0) return kEventScroll;
  return Element::ParseEventCode(name);
}

signed char ScrollBar::OnApplyTemplate(Object *templ) {
  // The old parts lose their handlers and references before the template replaces them. Clearing
  // parts_found_ as well lets the next layout pass look the new ones up by name.
  UninitScroller();
  parts_found_ = false;
  signed char applied = Element::OnApplyTemplate(templ);
  if (!applied || GetChildCount() != 1) return applied;
  Element *root = GetChild(0);
  // The parts are lifted out of the single template root to become direct children, since
  // ArrangeCore places the bar's own children. A template with several roots, or an empty one, is
  // left as it is.
  if (root->GetChildCount() == 0) return applied;
  // The emptied root stays as a first child of no size: layout may still hold it this pass.
  while (root->GetChildCount() > 0) {
    Element *part = root->RemoveChildAtRetain(0);
    InsertChild(-1, part);
    part->Release();
  }
  root->SetWidth(0);
  root->SetHeight(0);
  root->SetVisible(0);
  return applied;
}

// Returns whether the value really changed, which callers use to decide on events and repeats.
// Crossed bounds, such as Minimum 200 while Maximum is still 100, leave the value alone, because
// std::clamp is undefined when the high bound is below the low one.
signed char ScrollBar::SetValue(double v) {
  double lo = GetMinimum(), hi = GetMaximum();
  if (hi < lo) return 0;
  double old = GetValue();
  double clamped = std::clamp(v, lo, hi);
  UpdateValue(kPropScrollValue, VT_Double, &clamped);
  return clamped != old;
}

uint32_t ScrollBar::GetLayoutMethod() { return LayoutMethodOf(this); }

signed char ScrollBar::ScrollbarIsOver(Element *element, DPOINT point) {
  if (!element) return 0;
  Element *hit = nullptr;
  signed char ok = element->HitTest(point, &hit);
  // Just the fact of a hit matters here, so the reference that HitTest handed out is dropped at
  // once.
  if (hit) hit->Release();
  return ok && hit;
}

void ScrollBar::InitScroller() {
  if (parts_found_) return;
  // Set before the search, so a template lacking some parts is not searched again on every layout
  // pass. Missing parts stay null, and the rest of the code checks for that.
  parts_found_ = true;
  for (int i = 0; i < 5; ++i) {
    Element *part = nullptr;
    if (!FindElement(kPartNames[i], &part) || !part) continue;
    parts_[i] = part;  // the reference FindElement gave
    part->AddEventHandler(0x20012, this, QuiHandler(&ScrollBar::OnPartQueryTouch));
    part->AddEventHandler(0x20000, this, QuiHandler(&ScrollBar::OnPartTouchDown));
    part->AddEventHandler(0x20001, this, QuiHandler(&ScrollBar::OnPartTouchUp));
    part->AddEventHandler(0x20002, this, QuiHandler(&ScrollBar::OnPartTouchMove));
  }
}

// Each removal must name the same event, object and handler as InitScroller did. parts_found_ is
// left untouched here; OnApplyTemplate resets it when a new search is wanted.
void ScrollBar::UninitScroller() {
  for (Element *&part : parts_) {
    if (!part) continue;
    Element *p = part;
    part = nullptr;
    p->RemoveEventHandler(0x20012, this, QuiHandler(&ScrollBar::OnPartQueryTouch));
    p->RemoveEventHandler(0x20000, this, QuiHandler(&ScrollBar::OnPartTouchDown));
    p->RemoveEventHandler(0x20001, this, QuiHandler(&ScrollBar::OnPartTouchUp));
    p->RemoveEventHandler(0x20002, this, QuiHandler(&ScrollBar::OnPartTouchMove));
    p->Release();
  }
}

// Lengths are taken from the track in turn: arrows, thumb, then pages. With 200 available, arrows
// of 20, range 100, viewport 100 and value 25, the track is 160, the thumb 100 * 160 / 200 = 80,
// the page before 25 * 80 / 100 = 20 and the page after 60.
DSize ScrollBar::MeasureCore(DSize available) {
  InitScroller();
  uint32_t method = GetLayoutMethod();
  if (method != kLayoutHorizontal && method != kLayoutVertical) return available;
  bool v = method == kLayoutVertical;
  double cross_avail = v ? available.width : available.height;
  double track = v ? available.height : available.width;
  double range = GetMaximum() - GetMinimum();
  auto give = [v](Element *e, double along, double cross) {
    DSize s = v ? DSize{cross, along} : DSize{along, cross};
    e->SetAvailableSize(&s);
    return s;
  };
  for (int i : {kPartPolarUL, kPartPolarDR}) {
    Element *arrow = parts_[i];
    if (!arrow) continue;
    double along = panels::SizeOr(arrow, !v, 0);
    give(arrow, along, panels::SizeOr(arrow, v, cross_avail));
    track -= along;
  }
  if (Element *thumb = parts_[kPartThumb]) {
    double len;
    if (thumb->PropertyHasValue(v ? kPropHeight : kPropWidth)) {
      len = panels::SizeOr(thumb, !v, 0);
    } else if (range > 0) {
      double viewport = GetViewportSize();
      len = std::max(0.0, viewport * track / (viewport + range));
    } else {
      // With no range there is nothing to scroll, so the thumb fills the track and both pages
      // below get length 0.
      len = std::max(0.0, track);
    }
    // The limits apply to a fixed thumb length too. The maximum comes second and wins over a
    // larger minimum. A minimum longer than the track makes the rest negative, which the page
    // lengths cut to 0.
    uint32_t min_id = v ? kPropMinHeight : kPropMinWidth, max_id = v ? kPropMaxHeight : kPropMaxWidth;
    if (thumb->PropertyHasValue(min_id)) len = std::max(len, v ? thumb->GetMinHeight() : thumb->GetMinWidth());
    if (thumb->PropertyHasValue(max_id)) len = std::min(len, v ? thumb->GetMaxHeight() : thumb->GetMaxWidth());
    DSize s = give(thumb, len, panels::SizeOr(thumb, v, cross_avail));
    // ArrangeCore builds its slots from desired sizes, so the length computed here is written
    // there explicitly.
    thumb->SetDesiredWidth(s.width);
    thumb->SetDesiredHeight(s.height);
    track -= len;
  }
  auto size_page = [&](Element *page, double len) {
    if (v) page->SetHeight(len);
    else page->SetWidth(len);
    give(page, len, panels::SizeOr(page, v, cross_avail));
  };
  if (Element *page = parts_[kPartPageUL]) {
    double len = range > 0 ? std::max(0.0, std::max(0.0, GetValue() - GetMinimum()) * track / range) : 0;
    size_page(page, len);
    track -= len;
  }
  if (Element *page = parts_[kPartPageDR]) size_page(page, range > 0 ? std::max(0.0, track) : 0);
  return available;
}

void ScrollBar::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  InitScroller();
  DRect f;
  CalcFRect(&f);
  bool v = GetLayoutMethod() == kLayoutVertical;
  // The track parts in their fixed order, handed out as the children meet any of them.
  Element *track[3];
  int track_count = 0;
  // Child order in the template does not decide the track order. Children listed as thumb, pagedr,
  // pageul are still placed as pageul, thumb, pagedr, while arrows and other children keep their
  // own positions.
  for (int i : {kPartPageUL, kPartThumb, kPartPageDR})
    if (parts_[i]) track[track_count++] = parts_[i];
  int next_track = 0;
  double cursor = v ? f.top : f.left;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (child == parts_[kPartPageUL] || child == parts_[kPartThumb] || child == parts_[kPartPageDR])
      child = next_track < track_count ? track[next_track++] : child;
    double w = child->GetDesiredWidthF(), h = child->GetDesiredHeightF();
    DRect slot;
    if (v) {
      double x = (f.left + f.right - w) * 0.5;
      slot = DRect{x, cursor, x + w, cursor + h};
      cursor += h;
    } else {
      double y = (f.top + f.bottom - h) * 0.5;
      slot = DRect{cursor, y, cursor + w, y + h};
      cursor += w;
    }
    // Both edges on an axis move by the same amount, so the slot shifts without changing size.
    slot.left += kSlotNudge;
    slot.right += kSlotNudge;
    slot.top += kSlotNudge;
    slot.bottom += kSlotNudge;
    child->SetFinalRect(&slot);
  }
}

void ScrollBar::IntegrateCore() {
  Element::IntegrateCore();
  // The axis is the one recorded at the last thumb press, as these lengths serve CanDragThumb.
  bool v = !drag_horizontal_;
  page_before_length_ = parts_[kPartPageUL] ? ActualAlong(parts_[kPartPageUL], v) : 0;
  page_after_length_ = parts_[kPartPageDR] ? ActualAlong(parts_[kPartPageDR], v) : 0;
}

// A child's size change along the bar's axis contributes 1 and one across it contributes 2, so
// both together give 3. For a layout method that is neither horizontal nor vertical, both give 1.
uint32_t ScrollBar::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  uint32_t method = GetLayoutMethod();
  uint32_t r = 0;
  if (flags & kLInfoSubWidth) r |= method == kLayoutVertical ? 2 : 1;
  if (flags & kLInfoSubHeight) r |= method == kLayoutHorizontal ? 2 : 1;
  return r;
}

void ScrollBar::RaiseScroll(int32_t type) {
  ScrollEventArgs args(kEventScroll, this, type, GetValue());
  RouteEvent(&args);
}

// A step that is cut short still counts: from 98 with a step of 5 and a maximum of 100 it moves to
// 100 and returns 1. The next one changes nothing, raises no event and returns 0, which ends an
// arrow's repeat.
signed char ScrollBar::Step(double delta, int32_t type) {
  if (!SetValue(GetValue() + delta)) return 0;
  RaiseScroll(type);
  LInfoUpdated(kLInfoWidth, 1);
  return 1;
}

signed char ScrollBar::DoPolarUL() { return Step(-GetSmallChange(), kScrollStepBack); }
signed char ScrollBar::DoPolarDR() { return Step(GetSmallChange(), kScrollStepForward); }
signed char ScrollBar::DoPageUL() { return Step(-GetLargeChange(), kScrollPageBack); }
signed char ScrollBar::DoPageDR() { return Step(GetLargeChange(), kScrollPageForward); }

void ScrollBar::StartRepeat() {
  // Reset ahead of the early return, so a new press gets the full first delay even if the timer is
  // still registered. timer_added_ keeps the handler from being added twice.
  repeat_first_ = true;
  if (timer_added_) return;
  Application *app = GetAppSingleton();
  if (!app) return;
  AppDelegate d{this, QuiHandler(&ScrollBar::ScrollerTimer)};
  app->AddTimer(&d);
  timer_added_ = true;
}

void ScrollBar::StopRepeat() {
  if (!timer_added_) return;
  timer_added_ = false;
  if (Application *app = GetAppSingleton()) {
    AppDelegate d{this, QuiHandler(&ScrollBar::ScrollerTimer)};
    app->RemoveTimer(&d);
  }
}

void ScrollBar::ScrollerTimer(Object *, EventArgs *args) {
  auto *timer = static_cast<TimerEventArgs *>(args);
  double now = timer->GetTimeStamp() / timer->GetFrequency();
  // The first tick after a press just sets the deadline, since the press itself has already
  // stepped. If that tick comes at 10.00, the first repeat is due at 10.30.
  if (repeat_first_) {
    repeat_due_ = now + kFirstDelay;
    repeat_first_ = false;
    return;
  }
  if (now < repeat_due_) return;
  // The next deadline counts from the current tick, so a late tick causes one step and no burst to
  // catch up.
  repeat_due_ = now + kRepeatWait;
  switch (press_action_) {
    case 0:
    case 1:
      // Off the arrow, the repeat pauses but the timer stays, so stepping resumes when the pointer
      // returns.
      if (!ScrollbarIsOver(parts_[press_action_], pointer_pos_)) return;
      if (!(press_action_ == 0 ? DoPolarUL() : DoPolarDR())) {
        StopRepeat();
        press_action_ = -1;
      }
      break;
    case 2:
    case 3:
      // Paging halts once the thumb has reached the pointer, because the shrunken page part is
      // then no longer under it. The timer itself keeps running.
      if (ScrollbarIsOver(parts_[press_action_], pointer_pos_)) press_action_ == 2 ? DoPageUL() : DoPageDR();
      break;
    default:
      break;
  }
}

int ScrollBar::PartIndexOf(Object *sender) const {
  for (int i = 0; i < 5; ++i)
    if (parts_[i] && parts_[i] == sender) return i;
  return -1;
}

int ScrollBar::TakePartTouch(Object *sender, EventArgs *args) {
  int part = PartIndexOf(sender);
  if (part < 0) return -1;
  args->SetHandled(1);
  // Stored unconverted because ScrollerTimer passes it to HitTest. Handlers that need layout
  // coordinates convert it themselves.
  pointer_pos_ = static_cast<TouchEventArgs *>(args)->GetPosition();
  return part;
}

void ScrollBar::OnPartQueryTouch(Object *sender, EventArgs *args) {
  if (PartIndexOf(sender) >= 0) args->SetHandled(1);
}

void ScrollBar::OnPartTouchDown(Object *sender, EventArgs *args) {
  int part = TakePartTouch(sender, args);
  if (part < 0) return;
  DPOINT point = RenderToLayout(pointer_pos_);
  switch (part) {
    case kPartPolarUL:
    case kPartPolarDR:
      part == kPartPolarUL ? DoPolarUL() : DoPolarDR();
      press_action_ = part;
      StartRepeat();
      break;
    case kPartPageUL:
    case kPartPageDR:
      // This must precede TryMoveThumb, which refuses unless a page press is recorded. In
      // move-to-point mode the break below skips the repeat as well.
      press_action_ = part;
      press_point_ = point;
      if (GetIsMoveToPointEnabled()) {
        value_moved_ = TryMoveThumb(point);
        break;
      }
      drag_last_point_ = point;
      part == kPartPageUL ? DoPageUL() : DoPageDR();
      StartRepeat();
      break;
    default: {
      Element *thumb = parts_[kPartThumb];
      press_point_ = drag_last_point_ = point;
      press_action_ = 4;
      value_moved_ = false;
      // Zero lengths make CanDragThumb refuse to move until IntegrateCore, requested below, has
      // measured the pages along the axis chosen here.
      page_before_length_ = page_after_length_ = 0;
      drag_horizontal_ = GetLayoutMethod() != kLayoutVertical;
      // The distance from the thumb's near edge to the pointer. With the thumb at 40 and a press
      // at 50 it is 10, and the drag keeps that spot under the pointer.
      thumb_grab_offset_ = Coord(point, !drag_horizontal_) - ActualNear(thumb, !drag_horizontal_);
      thumb_length_ = ActualAlong(thumb, !drag_horizontal_);
      SetDirtyIntegrate();
      break;
    }
  }
}

void ScrollBar::OnPartTouchMove(Object *sender, EventArgs *args) {
  int part = TakePartTouch(sender, args);
  if (part < 0) return;
  DPOINT point = RenderToLayout(pointer_pos_);
  if (part == kPartPageUL || part == kPartPageDR) {
    if (GetIsMoveToPointEnabled()) {
      // A move that changes nothing must not clear the flag, or the closing event on release would
      // be lost after an earlier change.
      if (TryMoveThumb(point)) value_moved_ = true;
    } else {
      drag_last_point_ = point;
    }
    return;
  }
  if (part != kPartThumb) return;
  bool v = !drag_horizontal_;
  // Movement purely across the bar is ignored. For the arrows, the position saved by TakePartTouch
  // is all the timer needs.
  if (Coord(point, v) != Coord(drag_last_point_, v) && GetLayoutMethod() != kLayoutOverlay) {
    DragThumb(point);
  }
  drag_last_point_ = point;
}

void ScrollBar::OnPartTouchUp(Object *sender, EventArgs *args) {
  int part = TakePartTouch(sender, args);
  if (part < 0) return;
  if (part == kPartPolarUL || part == kPartPolarDR) {
    StopRepeat();
  } else if (part == kPartPageUL || part == kPartPageDR) {
    if (GetIsMoveToPointEnabled()) {
      // The closing event is sent just when the press changed the value, so a plain click on the
      // thumb raises none.
      if (value_moved_) {
        RaiseScroll(kScrollThumbDone);
        value_moved_ = false;
      }
    } else {
      StopRepeat();
    }
  } else if (value_moved_) {
    RaiseScroll(kScrollThumbDone);
    value_moved_ = false;
  }
  press_action_ = -1;
}

// Centres the thumb on the pointer. With the page before starting at 20, a thumb of 80, pages
// totalling 80, range 100 from 0 and the pointer at 130, the value is (130 - 20 - 40) * 100 / 80 =
// 87.5. SetValue clamps points near the ends.
signed char ScrollBar::TryMoveThumb(DPOINT point) {
  Element *before = parts_[kPartPageUL], *after = parts_[kPartPageDR];
  uint32_t method = GetLayoutMethod();
  if (!before || !after || method > kLayoutVertical || (press_action_ != 2 && press_action_ != 3)) return 0;
  bool v = method == kLayoutVertical;
  double lengths = ActualAlong(before, v) + ActualAlong(after, v);
  // Both page parts empty: no length to map the point on.
  if (lengths <= 0) return 0;
  Element *thumb = parts_[kPartThumb];
  double t = thumb ? ActualAlong(thumb, v) : 0;
  double range = GetMaximum() - GetMinimum();
  double value = GetMinimum() + (Coord(point, v) - ActualNear(before, v) - t * 0.5) * range / lengths;
  drag_last_point_ = point;
  if (!SetValue(value)) return 0;
  RaiseScroll(kScrollThumbMove);
  LInfoUpdated(kLInfoWidth, 1);
  return 1;
}

signed char ScrollBar::CanDragThumb(DPOINT point, double *pixel_delta) {
  Element *thumb = parts_[kPartThumb];
  if (!thumb || GetMaximum() - GetMinimum() <= 0) return 0;
  bool v = !drag_horizontal_;
  double p = Coord(point, v);
  double d = p - Coord(drag_last_point_, v);
  if (d == 0) return 0;
  // Where the grabbed spot is now. A pointer that overshot the end must come back past it before
  // the thumb follows: with the spot at 110, a move from 150 to 130 gives nothing, and one on to
  // 105 gives -5 instead of -25.
  double grab = ActualNear(thumb, v) + thumb_grab_offset_;
  if (d > 0) {
    if (page_after_length_ <= 0 || p <= grab) return 0;
    d = std::min(d, p - grab);
  } else {
    if (page_before_length_ <= 0 || p >= grab) return 0;
    d = std::max(d, p - grab);
  }
  *pixel_delta = d;
  return 1;
}

void ScrollBar::DragThumb(DPOINT point) {
  double d = 0;
  if (!CanDragThumb(point, &d)) return;
  bool v = !drag_horizontal_;
  double lengths = (parts_[kPartPageUL] ? ActualAlong(parts_[kPartPageUL], v) : 0) +
                   (parts_[kPartPageDR] ? ActualAlong(parts_[kPartPageDR], v) : 0);
  if (lengths <= 0) return;
  // The pages' combined length stands for the whole range: 20 pixels over pages totalling 80 with
  // range 100 is a change of 25.
  double delta = (GetMaximum() - GetMinimum()) * d / lengths;
  if (delta == 0) return;
  // Requested so that the page lengths CanDragThumb tests are refreshed for the next move.
  SetDirtyIntegrate();
  if (!SetValue(GetValue() + delta)) return;
  value_moved_ = true;
  RaiseScroll(kScrollThumbMove);
  LInfoUpdated(kLInfoWidth, 1);
}

}  // namespace PubQuindle
