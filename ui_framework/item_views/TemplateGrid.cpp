// The template grid element: markup settings, the scroll position with its snapping, the scroll
// bar link, focus, the size setters, and the DataContainer hooks turned into routed events and
// presenter calls.
#include "quindle/TemplateGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quindle/Convert.h"
#include "quindle/NameScope.h"
#include "quindle/QuiParser.h"
#include "quindle/ScrollBar.h"

namespace PubQuindle {

namespace {

// ParseEventCode looks here before asking the base class, so a name in this table wins over an
// inherited one. A new grid event needs a row here to be reachable by name.
const QuiNamedValue kEventNames[] = {
    {"TemplateSelected", kEventTemplateSelected},
    {"TemplateUnselected", kEventTemplateUnselected},
    {"TemplateClicked", kEventTemplateClicked},
    {"TemplateDblClicked", kEventTemplateDblClicked},
    {"VisibleTemplateChanged", kEventVisibleTemplateChanged},
    {"TemplateFlickDropped", kEventTemplateFlickDropped},
    {"TemplateSizeChanged", kEventTemplateSizeChanged},
    {"TemplateFocused", kEventTemplateFocused},
    {"TemplateUnfocused", kEventTemplateUnfocused},
    {"TemplateSelectBegin", kEventTemplateSelectBegin},
    {"TemplateSelectEnd", kEventTemplateSelectEnd},
    {"TemplateLineSelectBegin", kEventTemplateLineSelectBegin},
    {"TemplateLineSelectEnd", kEventTemplateLineSelectEnd},
    {"TemplateBoxSelectBegin", kEventTemplateBoxSelectBegin},
    {"TemplateBoxSelectEnd", kEventTemplateBoxSelectEnd},
    {"TemplateRowCountChanged", kEventTemplateRowCountChanged},
    {"TemplateColCountChanged", kEventTemplateColCountChanged},
};

// Style bit attributes, in the order Parse reads them (bits 0x001 .. 0x100).
const char *const kStyleAttributes[] = {"MouseWheelZoom",   "MultiSelect",      "MultiSelectGesture",
                                        "ZoomGesture",      "FocusedItemScrollToCenter",
                                        "AnimationScrollByScrollbar", "RoundItemPosition", "PageMode",
                                        "ItemMoveAnimation"};

// The compare is exact, with no tolerance. The margin setters use it to return early, so a
// repeated value costs no relayout and raises no scroll event.
bool SameRect(const DRect &a, const DRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TemplateGrid::TemplateGrid() {
  SetClipBound(1);
  SetFocusable(1);
}

TemplateGrid::~TemplateGrid() = default;

Object *TemplateGrid::Copy() {
  auto *copy = new TemplateGrid();
  copy->_Copy(this);
  return copy;
}

// The base part is copied first, and a source that is not a TemplateGrid stops after that. Most
// settings are plain assignments. The two margins and the line layout kind go through their
// setters, which do their follow-up work only when the value differs from the one held. Caches,
// the presenter, the line delegate and the scroll position belong to one grid and stay behind.
void TemplateGrid::_Copy(Object *source) {
  Element::_Copy(source);
  auto *from = dynamic_cast<TemplateGrid *>(source);
  if (!from) return;
  scroll_bar_name_ = from->scroll_bar_name_;
  select_box_name_ = from->select_box_name_;
  line_select_bar_name_ = from->line_select_bar_name_;
  template_key_ = from->template_key_;
  line_template_key_ = from->line_template_key_;
  drag_angle_ = from->drag_angle_;
  layout_kind_ = from->layout_kind_;
  template_width_ = from->template_width_;
  min_width_ = from->min_width_;
  max_width_ = from->max_width_;
  template_height_ = from->template_height_;
  max_height_ = from->max_height_;
  min_height_ = from->min_height_;
  hspace_ = from->hspace_;
  vspace_ = from->vspace_;
  SetTemplateMargin(from->margin_);
  SetLineTemplateMargin(from->line_margin_);
  SetLineTemplateLayoutKind(from->line_layout_kind_);
  style_ = from->style_;
  select_mode_ = from->select_mode_;
  AskMeasure();
  wheel_mode_ = from->wheel_mode_;
  direction_ = from->direction_;
  page_mode_direction_ = from->page_mode_direction_;
  layout_align_ = from->layout_align_;
}

void TemplateGrid::_Destroy() {
  // The handler has to come off while scroll_bar_ still points at the bar, because DropPartCache
  // releases and clears it. The presenter's back pointer is cleared before its release, so a
  // presenter that outlives this call holds no pointer to a dead grid.
  if (scroll_bar_) scroll_bar_->RemoveEventHandler(kEventScroll, this, QuiHandler(&TemplateGrid::OnScroll));
  DropPartCache();
  if (presenter_) presenter_->OwnerGrid = nullptr;
  QuiReleaseClear(presenter_);
  QuiReleaseClear(line_delegate_);
  package_offset_.reset();
  insert_offset_.reset();
  DataContainer::_Destroy();
}

// ---- Markup ----

signed char TemplateGrid::Parse(QuiParser *parser) {
  signed char result = Element::Parse(parser);
  // A missing attribute and an empty one both give null, so either leaves the current setting
  // alone.
  auto attr = [parser](const char *name) -> const char * {
    const char *t = parser->GetAttribute(name);
    return t && *t ? t : nullptr;
  };
  // The field is written only after the word is found in the table. An unknown word returns false
  // and keeps the old value, which also lets callers skip their follow-up work.
  auto keyword = [&attr](const char *name, std::initializer_list<QuiNamedValue> table, uint32_t &field) {
    const char *t = attr(name);
    if (!t) return false;
    uint32_t v = 0;
    if (!ParseNamedValue(t, table.begin(), static_cast<int>(table.size()), &v)) return false;
    field = v;
    return true;
  };
  if (const char *t = attr("TemplateKey")) template_key_ = t;
  if (const char *t = attr("LineTemplateKey")) line_template_key_ = t;
  if (const char *t = attr("ScrollBar")) scroll_bar_name_ = t;
  if (const char *t = attr("SelectBox")) select_box_name_ = t;
  if (const char *t = attr("LineSelectBar")) line_select_bar_name_ = t;
  if (const char *t = attr("AutoHideScroll")) auto_hide_scroll_ = Convert::ToBoolean(t);
  if (const char *t = attr("DragAngle")) SetDragAngle(Convert::ToDouble(t));
  keyword("TemplateLayoutKind", {{"Fixed", 0}, {"Stretch", 1}}, layout_kind_);
  // The width also sets the minimum to half of it: 200 gives a minimum of 100. TemplateMinWidth is
  // read afterwards so that an explicit minimum replaces the derived one, and swapping the two
  // would lose it. The height below follows the same order. These writes bypass _SetTemplateWidth,
  // so parsing raises no size event.
  if (const char *t = attr("TemplateWidth")) template_width_ = Convert::ToDouble(t), min_width_ = template_width_ * 0.5;
  if (const char *t = attr("TemplateMaxWidth")) max_width_ = Convert::ToDouble(t);
  if (const char *t = attr("TemplateMinWidth")) min_width_ = Convert::ToDouble(t);
  if (const char *t = attr("TemplateHeight")) template_height_ = Convert::ToDouble(t), min_height_ = template_height_ * 0.5;
  if (const char *t = attr("TemplateMaxHeight")) max_height_ = Convert::ToDouble(t);
  if (const char *t = attr("TemplateMinHeight")) min_height_ = Convert::ToDouble(t);
  if (const char *t = attr("TemplateMarginH")) hspace_ = Convert::ToDouble(t);
  if (const char *t = attr("TemplateMarginV")) vspace_ = Convert::ToDouble(t);
  if (const char *t = attr("TemplateMargin")) SetTemplateMargin(Convert::ToDRect(t));
  if (const char *t = attr("LineTemplateMargin")) SetLineTemplateMargin(Convert::ToDRect(t));
  // Starting from the current kind makes the setter call below a no-op when the attribute is
  // absent or unknown.
  uint32_t line_kind = line_layout_kind_;
  keyword("LineTemplateLayoutKind", {{"BySize", 0}, {"ByItem", 1}}, line_kind);
  SetLineTemplateLayoutKind(line_kind);
  // The position in kStyleAttributes is the bit number: MultiSelect at 1 is 0x002 and PageMode at
  // 7 is 0x080. The bound must match the table length. "True" in any letter case sets the bit, any
  // other non-empty text clears it, and an absent attribute leaves it as it was.
  for (uint32_t k = 0; k < 9; ++k) {
    if (const char *t = attr(kStyleAttributes[k])) {
      if (stricmp(t, "True") == 0) style_ |= 1u << k;
      else style_ &= ~(1u << k);
    }
  }
  if (keyword("SelectMode", {{"ToggleOn", 1}, {"ToggleOff", 0}}, select_mode_)) AskMeasure();
  keyword("MouseWheelMode", {{"Scroll", 0}, {"ScrollAndZoom", 1}, {"Disable", 2}}, wheel_mode_);
  keyword("TouchScroll", {{"On", 0}, {"Off", 1}, {"OnTouchScreen", 2}}, touch_scroll_);
  keyword("Direction", {{"Vertical", 1}, {"Horizontal", 0}}, direction_);
  uint32_t page_direction = page_mode_direction_;
  if (keyword("PageModeDirection", {{"Vertical", 1}, {"Horizontal", 0}}, page_direction)) SetPageModeDirection(page_direction);
  // The shared alignment words are tried first. FullAverage is accepted only when they do not
  // match, and an unknown word keeps the current alignment.
  if (const char *t = attr("LayoutAlign")) {
    uint32_t v = 0;
    if (_ParseLayoutAlign(t, &v)) layout_align_ = v;
    else if (stricmp(t, "FullAverage") == 0) layout_align_ = kTGAlignFullAverage;
  }
  return result;
}

// The match is case-sensitive, and every other name, null included, goes on to the base class.
uint32_t TemplateGrid::Property2Index(const char *name) {
  if (name && std::strcmp(name, "IsScrollVisible") == 0) return kPropIsScrollVisible;
  return Element::Property2Index(name);
}

uint32_t TemplateGrid::ParseEventCode(const char *name) {
  uint32_t code = 0;
  if (name && ParseNamedValue(name, kEventNames, static_cast<int>(sizeof(kEventNames) / sizeof(kEventNames[0])), &code))
    return code;
  return Element::ParseEventCode(name);
}

// ---- Template, layout and keys ----

signed char TemplateGrid::OnApplyTemplate(Object *templ) {
  // presenter_ is cleared before the old presenter is detached and destroyed, so a call that comes
  // back into the grid meanwhile takes the null branch and does not use a dying object.
  if (TGContentPresenter *old = presenter_) {
    presenter_ = nullptr;
    old->OwnerGrid = nullptr;
    if (Element *parent = old->GetParentElement()) parent->RemoveChild(old);
    old->Destroy();
  }
  // This uses the cached pointer and not GetScrollBar, which could start a search in the tree
  // being replaced. The cache is then dropped so that the lookups after the base call search the
  // new tree.
  if (scroll_bar_) scroll_bar_->RemoveEventHandler(kEventScroll, this, QuiHandler(&TemplateGrid::OnScroll));
  DropPartCache();
  signed char result = Element::OnApplyTemplate(templ);
  // A template that produced no children gets a bare presenter as its only child, and the result
  // becomes 1 to report that something was built. Otherwise the presenter is looked up in the new
  // tree, and it may be null if the template holds none, which is why the methods here test for
  // it.
  if (GetChildCount() == 0) {
    presenter_ = new TGContentPresenter();
    InsertChild(-1, presenter_);
    result = 1;
  } else {
    presenter_ = FindTGContentPresenter(this);
  }
  if (presenter_) presenter_->OwnerGrid = this;
  if (auto *line_bar = dynamic_cast<TGLineSelectBar *>(GetLineSelectBar())) line_bar->OwnerGrid = this;
  // GetScrollBar hands out its own reference, given back right after the handler is attached. The
  // cache keeps the bar for later.
  if (Element *bar = GetScrollBar()) {
    bar->AddEventHandler(kEventScroll, this, QuiHandler(&TemplateGrid::OnScroll));
    bar->Release();
  }
  return result;
}

DSize TemplateGrid::MeasureCore(DSize available) {
  // A grid that no template reached still gets its presenter.
  return MeasureTemplateFilled(available, presenter_ != nullptr);
}

void TemplateGrid::ArrangeCore(const DRect &final_rect) { ArrangeFilled(final_rect); }

void TemplateGrid::OnKeyDown(EventArgs *args) {
  // A key press ends the hold of the initial scroll index. Otherwise the next geometry change
  // would apply that index again and pull the view away from where the user went.
  ClearInitScrollIndex();
  if (presenter_) presenter_->OnKeyDown(args);
}

// ---- Parts ----

Element *TemplateGrid::FindPart(const std::string &name, Element *&cache, bool &searched) {
  // The flag is set before the result is known, so a part that is not there is searched for once
  // and not on every call. An empty name does not set it, so a name given later is still looked
  // up. The pointer returned is the cache's own and carries no extra reference.
  if (!searched && !name.empty()) {
    searched = true;
    Element *found = nullptr;
    if (FindElement(name.c_str(), &found)) cache = found;
  }
  return cache;
}

// The references and the searched flags must be reset together. With a flag left true, the next
// lookup would return the emptied cache and never find the new part.
void TemplateGrid::DropPartCache() {
  QuiReleaseClear(scroll_bar_);
  QuiReleaseClear(select_box_);
  QuiReleaseClear(line_select_bar_);
  scroll_bar_searched_ = select_box_searched_ = line_select_bar_searched_ = false;
}

// Unlike the two getters below, this returns an added reference, so each caller must call Release
// on a non-null result.
ScrollBar *TemplateGrid::GetScrollBar() {
  Element *part = FindPart(scroll_bar_name_, scroll_bar_, scroll_bar_searched_);
  auto *bar = dynamic_cast<ScrollBar *>(part);
  if (part && !bar) {
    QuiReleaseClear(scroll_bar_);  // another type counts as missing; the search stays done
    return nullptr;
  }
  return QuiRetain(bar);
}

Element *TemplateGrid::GetSelectBox() { return FindPart(select_box_name_, select_box_, select_box_searched_); }

// A part of another class yields null but stays in the cache. The result is borrowed and must not
// be released.
Element *TemplateGrid::GetLineSelectBar() {
  Element *bar = FindPart(line_select_bar_name_, line_select_bar_, line_select_bar_searched_);
  return bar && std::strcmp(bar->GetClassName(), "TGLineSelectBar") == 0 ? bar : nullptr;
}

// Null counts as an empty name. The old bar is fetched under the old name and loses its handler
// before the cache is reset, since afterwards it could no longer be reached. The new bar then gets
// its range before its value, and ReapplyScrollPosition forces the value out even though the
// position did not change.
void TemplateGrid::SetScrollBarName(const char *name) {
  std::string next = name ? name : "";
  if (next == scroll_bar_name_) return;
  if (Element *old = GetScrollBar()) {
    old->RemoveEventHandler(kEventScroll, this, QuiHandler(&TemplateGrid::OnScroll));
    old->Release();
  }
  QuiReleaseClear(scroll_bar_);
  scroll_bar_searched_ = false;
  scroll_bar_name_ = next;
  if (Element *bar = GetScrollBar()) {
    bar->AddEventHandler(kEventScroll, this, QuiHandler(&TemplateGrid::OnScroll));
    bar->Release();
  }
  UpdateScrollBarRange();
  UpdateScrollBarViewSize();
  UpdateScrollInitPos();
  ReapplyScrollPosition();
}

// The scroll bar's unit: pages with PageMode, else items with RoundItemPosition, else 0 (none).
static double BarUnit(const TemplateGrid *g) {
  // Page mode is tested first, so it wins when both style bits are set. With pages 600 high, a
  // scroll range of 1800 becomes a bar range of 0 to 3, and one bar unit means one page.
  if (g->GetStyle() & kTGPageMode) return g->GetRoundValue(2);
  if (g->GetStyle() & kTGRoundItemPosition) return g->GetRoundValue(1);
  return 0;
}

void TemplateGrid::UpdateScrollBarRange() {
  ScrollBar *bar = GetScrollBar();
  if (!bar) return;
  double m = presenter_ ? presenter_->GetMaxScrollValue() : 0;
  double unit = BarUnit(this);
  if (unit != 0) m /= unit;
  bar->SetMinimum(0);
  // With nothing to scroll the maximum is 1 and not 0, which keeps the bar's range from being
  // empty. The bar is then hidden or disabled, depending on auto_hide_scroll_, and IsScrollVisible
  // is false.
  bar->SetMaximum(m == 0 ? 1.0 : m);
  SetIsScrollVisible(m != 0);
  if (auto_hide_scroll_) bar->SetVisible(m != 0);
  else bar->SetEnable(m != 0);
  bar->Release();
}

void TemplateGrid::UpdateScrollBarViewSize() {
  ScrollBar *bar = presenter_ ? GetScrollBar() : nullptr;
  if (!bar) return;
  bar->SetViewportSize(direction_ == 1 ? presenter_->GetActualHeight() : presenter_->GetActualWidth());
  bar->Release();
}

// The event is marked handled even when it is then ignored, as the end of a thumb drag is. While
// scroll_bar_follows_ is false, SetScrollPos does not write to the bar, so a snapped position is
// not pushed back into a thumb the user is still moving.
void TemplateGrid::OnScroll(Object *, EventArgs *args) {
  auto *scroll = dynamic_cast<ScrollEventArgs *>(args);
  if (args) args->SetHandled(1);
  if (!scroll || scroll->GetScrollEventType() == kScrollThumbDone) return;
  scroll_bar_follows_ = false;
  // Scrolling with the bar cancels a pending initial index, so a later geometry change does not
  // jump back to it.
  if (init_scroll_index_ != -1) {
    init_scroll_index_ = -1;
    UpdateScrollInitPos();
  }
  // The bar reports pages or items, so its value is turned back into a distance and snapped to the
  // nearest unit. With templates 90 high and a space of 10, a value of 2.6 gives 260 and then 300.
  double v = scroll->GetNewValue();
  if (style_ & kTGPageMode) v = RoundPosition(v * GetRoundValue(2), 2, 0);
  else if (style_ & kTGRoundItemPosition) v = RoundPosition(v * GetRoundValue(1), 1, 0);
  v = std::trunc(v);
  // The animation covers the difference between the target and the present position. This path
  // returns with scroll_bar_follows_ still false, so the steps of the motion do not write to the
  // bar while it stays so.
  if (style_ & kTGAnimationScrollByScrollbar) {
    AnimationScrollBy(v - scroll_position_);
    return;
  }
  // A running animation would go on moving the view after the jump. It would also make RoundStatu
  // return 0 and so turn off the snapping in _ScrollTo.
  if (presenter_) presenter_->RemoveScrollAnimationTimer();
  _ScrollTo(v, true, true);
  scroll_bar_follows_ = true;
}

// ---- Scrolling ----

double TemplateGrid::GetMaxScrollValue() const { return presenter_ ? presenter_->GetMaxScrollValue() : 0; }

// The position is limited to the scroll range first and snapped after that. The outer max with 0
// also covers a grid without a presenter, whose maximum is 0. The return value is the position in
// force afterwards, which can differ from the one asked for.
double TemplateGrid::_ScrollTo(double position, bool clamp, bool relayout) {
  double p = position;
  if (clamp) p = std::max(std::min(p, GetMaxScrollValue()), 0.0);
  if (int kind = RoundStatu()) p = RoundPosition(p, kind, 0);
  SetScrollPos(p, relayout);
  return scroll_position_;
}

// Returns the distance really moved. Without snapping, a step of 100 from 950 with a maximum of
// 1000 returns 50.
double TemplateGrid::ScrollBy(double distance) {
  double before = scroll_position_;
  return _ScrollTo(scroll_position_ + distance, true, true) - before;
}

// A running motion is brought up to date first; the new one covers what is left to the old
// position plus the distance.
void TemplateGrid::AnimationScrollBy(double distance) {
  if (!presenter_) return;
  // The target must be taken before PrepareAnimationScroll, which can change scroll_position_.
  // From 100 with a distance of 50 the target is 150, and if the update moves the position to 120,
  // the new motion covers 30.
  double target = scroll_position_ + distance;
  presenter_->PrepareAnimationScroll(true);
  presenter_->AnimationScrollBy(target - scroll_position_);
}

namespace {

// Whether a page-mode index lies inside the cells.
bool PageCellInside(const TGContentPresenter *p, bool vertical, long index, const RECT &cells) {
  // Both counts are raised to at least 1 because they are divisors below.
  long cols = std::max(1L, p->GetPageCol()), per = std::max(1L, p->GetItemCountOfPage() ? p->GetItemCountOfPage() : 1L);
  long row, col;
  if (vertical) {
    row = index / cols;
    col = index % cols;
  } else {
    // Horizontal pages lie side by side, so the page number shifts the column. With 3 columns and
    // 6 items a page, index 8 is place 2 on page 1, which is row 0 and column 2 + 3 = 5.
    row = (index % per) / cols;
    col = (index % per) % cols + (index / per) * cols;
  }
  // The bottom and right cells count as inside, so a RECT of 0, 0, 0, 0 covers exactly one cell.
  return cells.top <= row && row <= cells.bottom && cells.left <= col && col <= cells.right;
}

}  // namespace

// Without exclusive the call only adds to the selection; with it, items outside the cells are
// unselected as well. The test of the present state limits the calls, and the events they lead to,
// to items that really change.
void TemplateGrid::SelectPageItem(const RECT &cells, bool exclusive) {
  if (!presenter_) return;
  for (long i = 0, n = GetItemCount(); i < n; ++i) {
    bool inside = PageCellInside(presenter_, direction_ == 1, i, cells);
    if (inside && !IsSelectedItem(i)) SelectItem(i, 0);
    else if (!inside && exclusive && IsSelectedItem(i)) UnSelectItem(i, 0);
  }
}

// The wanted state comes from the stored selection and not the present one, so repeated calls with
// a changing box do not build on each other. With toggle, an item stored as selected is unselected
// while the box covers it and selected again once the box leaves it. Without a snapshot nothing
// happens.
void TemplateGrid::StoreSelectPageItem(const RECT &cells, bool toggle) {
  if (!presenter_ || !HasSelectionSnapshot()) return;
  for (long i = 0, n = GetItemCount(); i < n; ++i) {
    signed char stored = IsStoredSelectedItem(i);
    signed char want = PageCellInside(presenter_, direction_ == 1, i, cells) ? (toggle ? !stored : 1) : stored;
    if (want && !IsSelectedItem(i)) SelectItem(i, 0);
    else if (!want && IsSelectedItem(i)) UnSelectItem(i, 0);
  }
}

signed char TemplateGrid::ScrollTemplateToVisible(long index) {
  return presenter_ ? presenter_->ScrollTemplateToVisible(index, false) : 0;
}
signed char TemplateGrid::AnimationScrollTemplateToVisible(long index) {
  return presenter_ ? presenter_->ScrollTemplateToVisible(index, true) : 0;
}
signed char TemplateGrid::ScrollTemplateToCenter(long index) {
  return presenter_ ? presenter_->ScrollTemplateToCenter(index, false) : 0;
}
signed char TemplateGrid::AnimationScrollTemplateToCenter(long index) {
  return presenter_ ? presenter_->ScrollTemplateToCenter(index, true) : 0;
}

// Changes to the position pass through here. The field is stored before the bar is set and the
// event is routed, so handlers already read the new value. An equal position returns false with no
// event and no layout. With a unit of 100, position 300 sets the bar to 3.
bool TemplateGrid::SetScrollPos(double position, bool relayout) {
  if (position == scroll_position_) return false;
  scroll_position_ = position;
  if (scroll_bar_follows_) {
    if (ScrollBar *bar = GetScrollBar()) {
      double unit = BarUnit(this);
      bar->SetValue(unit != 0 ? position / unit : position);
      bar->Release();
    }
  }
  ScrollEventArgs args(kEventTemplateScrolled, this, 4, scroll_position_);
  RouteEvent(&args);
  if (relayout && presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
  return true;
}

// The value -1 can never equal a position limited to 0 or more, so SetScrollPos does not return
// early. The bar, the event and the layout are therefore refreshed even if the number stays the
// same, and a position beyond a shrunken range is pulled back.
void TemplateGrid::ReapplyScrollPosition() {
  double old = scroll_position_;
  scroll_position_ = -1.0;
  _ScrollTo(old, true, true);
}

// An index of -1 means none. The index is kept after it is applied, so later geometry changes
// apply it again until a key press or the scroll bar clears it.
void TemplateGrid::SetInitScrollIndex(long index) {
  if (index == init_scroll_index_) return;
  init_scroll_index_ = static_cast<int32_t>(index);
  UpdateScrollInitPos();
}

void TemplateGrid::ClearInitScrollIndex() {
  if (init_scroll_index_ == -1) return;
  init_scroll_index_ = -1;
  UpdateScrollInitPos();
}

void TemplateGrid::UpdateScrollInitPos() {
  if (init_scroll_index_ >= 0 && presenter_) presenter_->UpdateInitScrollIndex();
}

// ---- Snapping ----

int TemplateGrid::RoundStatu() const {
  // Snapping is off during an animation, a touch or a selection scroll. These move in small steps,
  // and rounding each step to the nearest unit could hold the view in place. Otherwise 2 stands
  // for pages and 1 for items, with pages taking priority.
  if (!presenter_ || presenter_->ScrollAnimationTimerOn || presenter_->TouchMode != 0 || presenter_->SelectScrollKind != 0)
    return 0;
  if (style_ & kTGPageMode) return 2;
  return (style_ & kTGRoundItemPosition) ? 1 : 0;
}

// Kind 1 is the distance from one template to the next, space included. Any kind other than 1 and
// 2 gives 1, which changes nothing when divided by.
double TemplateGrid::GetRoundValue(int kind) const {
  bool vertical = direction_ == 1;
  if (kind == 1) return vertical ? template_height_ + vspace_ : template_width_ + hspace_;
  if (kind == 2) return vertical ? GetPageHeight() : GetPageWidth();
  return 1.0;
}

// A page is never narrower than one template with its margins, so the page unit is usable even
// before the presenter has a size.
double TemplateGrid::GetPageWidth() const {
  return std::max(margin_.left + margin_.right + template_width_, presenter_ ? presenter_->GetActualWidth() : 0.0);
}

double TemplateGrid::GetPageHeight() const {
  return std::max(margin_.top + margin_.bottom + template_height_, presenter_ ? presenter_->GetActualHeight() : 0.0);
}

// A unit of 0 or less (no template size in markup) leaves the value as it is.
double TemplateGrid::Round(double value, double unit, int direction) {
  // With a unit of 100, a value of 250 becomes 300 for direction 1, 200 for -1 and 300 for 0.
  // Direction 0 rounds halves away from zero and restores the sign, so -250 becomes -300. Writing
  // the test as a negated comparison also catches a unit that is not a number.
  if (!(unit > 0)) return value;
  if (direction == 1) return std::ceil(value / unit) * unit;
  if (direction == -1) return std::floor(value / unit) * unit;
  if (direction == 0) return std::copysign(std::trunc(std::fabs(value) / unit + 0.5) * unit, value);
  return value;
}

double TemplateGrid::RoundPosition(double position, int kind, int direction) const {
  return kind == 1 || kind == 2 ? Round(position, GetRoundValue(kind), direction) : position;
}

// Converts without rounding: 250 with a unit of 100 gives 2.5.
double TemplateGrid::RealToRound(double value, int kind) const {
  double unit = GetRoundValue(kind);
  return unit == 0 ? value : value / unit;
}

// ---- Settings ----

void TemplateGrid::AfterGeometryChange(bool) {
  // The bar's range is renewed before the position is reapplied, because that step writes the
  // bar's value, which must fit the new maximum.
  UpdateScrollBarRange();
  UpdateScrollInitPos();
  ReapplyScrollPosition();
  AskMeasure();
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

// The snapshot and BeginZoom have to run while template_width_ still holds the old value. EndZoom
// is called only if this call's BeginZoom returned true, so a zoom already under way is not ended
// here. The event goes out last, when the new size is in force, with flag 1 for a width change.
// The minimum and maximum are not applied here.
void TemplateGrid::_SetTemplateWidth(double v, bool keep_anchor) {
  if (v == template_width_) return;
  bool began = false;
  if (presenter_) {
    presenter_->SaveMoveSnapshot();
    presenter_->RemoveScrollAnimationTimer();
    began = presenter_->BeginZoom(nullptr);
  }
  template_width_ = v;
  AfterGeometryChange(keep_anchor);
  if (presenter_ && keep_anchor) presenter_->ScrollZoom(nullptr, true);
  if (presenter_ && began) presenter_->EndZoom();
  TemplateSizechangedEventArgs args(kEventTemplateSizeChanged, this);
  args.width = template_width_, args.height = template_height_, args.flag = 1;
  RouteEvent(&args);
}

// Follows the same order as the width setter for the same reasons, and reports flag 2.
void TemplateGrid::_SetTemplateHeight(double v, bool keep_anchor) {
  if (v == template_height_) return;
  bool began = false;
  if (presenter_) {
    presenter_->SaveMoveSnapshot();
    presenter_->RemoveScrollAnimationTimer();
    began = presenter_->BeginZoom(nullptr);
  }
  template_height_ = v;
  AfterGeometryChange(keep_anchor);
  if (presenter_ && keep_anchor) presenter_->ScrollZoom(nullptr, true);
  if (presenter_ && began) presenter_->EndZoom();
  TemplateSizechangedEventArgs args(kEventTemplateSizeChanged, this);
  args.width = template_width_, args.height = template_height_, args.flag = 2;
  RouteEvent(&args);
}

// A running animation is stopped before the space changes. While one runs RoundStatu gives 0, and
// the position reapplied by AfterGeometryChange would not be snapped to the new unit.
void TemplateGrid::SetTemplateHSpace(double v) {
  if (v == hspace_) return;
  if (presenter_) presenter_->RemoveScrollAnimationTimer();
  hspace_ = v;
  AfterGeometryChange(true);
}

void TemplateGrid::SetTemplateVSpace(double v) {
  if (v == vspace_) return;
  if (presenter_) presenter_->RemoveScrollAnimationTimer();
  vspace_ = v;
  AfterGeometryChange(true);
}

void TemplateGrid::SetTemplateMargin(const DRect &margin) {
  if (SameRect(margin, margin_)) return;
  if (presenter_) presenter_->RemoveScrollAnimationTimer();
  margin_ = margin;
  AfterGeometryChange(true);
}

// Only a new measure and layout are asked for here. Unlike SetTemplateMargin, this neither renews
// the bar's range nor reapplies the position.
void TemplateGrid::SetLineTemplateMargin(const DRect &margin) {
  if (SameRect(margin, line_margin_)) return;
  if (presenter_) presenter_->RemoveScrollAnimationTimer();
  line_margin_ = margin;
  AskMeasure();
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

void TemplateGrid::SetLineTemplateLayoutKind(uint32_t kind) {
  if (kind == line_layout_kind_) return;
  if (presenter_) presenter_->RemoveScrollAnimationTimer();
  line_layout_kind_ = kind;
  AskMeasure();
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

void TemplateGrid::SetDirection(uint32_t v) {
  if (v == direction_) return;
  direction_ = v;
  AskMeasure();
}

void TemplateGrid::SetPageModeDirection(uint32_t v) {
  if (v == page_mode_direction_) return;
  page_mode_direction_ = v;
  AskMeasure();
}

// There is no test for an equal value, so each call asks for a new measure.
void TemplateGrid::SetSelectMode(uint32_t v) {
  select_mode_ = v;
  AskMeasure();
}

void TemplateGrid::SetDragAngle(double v) { drag_angle_ = std::clamp(v, 0.0, 90.0); }

void TemplateGrid::SetScrollSpeed(double v) { scroll_speed_ = std::clamp(v, 0.0, 1.0); }

// The limits apply before the factor. An extent of 40 gives 1200, raised to 1600; 100 gives 3000;
// 200 gives 6000, cut to 5000. The result can still leave that range when scroll_max_velocity_ is
// not 1.
double TemplateGrid::GetScrollMaxVelocity() const {
  double extent = direction_ == 1 ? template_height_ : template_width_;
  return std::clamp(extent * 30, 1600.0, 5000.0) * scroll_max_velocity_;
}

// In page mode a delta of 1 moves half a page, which is exactly the point where rounding to the
// nearest page goes on to the next one. Otherwise it moves one template extent, without the space.
double TemplateGrid::GetMouseWheelScrollDelta() {
  if (style_ & kTGPageMode) return GetRoundValue(2) * 0.5 * wheel_delta_;
  return (direction_ == 1 ? template_height_ : template_width_) * wheel_delta_;
}

// The value is copied, so the caller keeps its own object. Null removes the stored offset.
void TemplateGrid::SetPackageItemAnimationOffset(const DRect *offset) {
  if (offset) package_offset_ = std::make_unique<DRect>(*offset);
  else package_offset_.reset();
}

void TemplateGrid::SetInsertItemAnimationOffset(const double *offset) {
  if (offset) insert_offset_ = std::make_unique<double>(*offset);
  else insert_offset_.reset();
}

void TemplateGrid::EnableMoveItemAnimation(bool on) {
  if (presenter_) presenter_->MoveAnimationArmed = on;
}

// ---- Focus and events ----

void TemplateGrid::RaiseItemEvent(uint32_t code, long index) {
  // An item with no element at the moment still raises its event, with a null element and the
  // index, so handlers must allow for that.
  TemplateItem *item = presenter_ ? presenter_->FindTemplateItemByIndex(index) : nullptr;
  TemplateItemEventArgs args(code, this, item ? item->element : nullptr, index);
  RouteEvent(&args);
}

void TemplateGrid::RaisePlain(uint32_t code) {
  EventArgs args(code, this);
  RouteEvent(&args);
}

// The index is stored before scrolling and before the events, so handlers see the new focus. A
// negative index never scrolls. Unfocused comes before Focused, and each is raised only if the
// presenter has an item for that index after the scroll call.
void TemplateGrid::SetFocusIndexImpl(long index, bool scroll) {
  if (index == focus_index_) return;
  long old = focus_index_;
  focus_index_ = index;
  if (scroll && presenter_ && index >= 0) {
    if (style_ & kTGFocusedItemScrollToCenter) presenter_->ScrollTemplateToCenter(index, true);
    else presenter_->ScrollTemplateToVisible(index, true);
  }
  if (presenter_ && presenter_->FindTemplateItemByIndex(old)) RaiseItemEvent(kEventTemplateUnfocused, old);
  if (presenter_ && presenter_->FindTemplateItemByIndex(index)) RaiseItemEvent(kEventTemplateFocused, index);
}

// Both indexes are cut to the last item: with 5 items, 9 becomes 4. An empty or absent array makes
// the last index -1, so both end up at no item.
void TemplateGrid::UpdateIndex() {
  long last = (PeekDataArray() ? PeekDataArray()->GetCount() : 0) - 1;
  focus_index_ = std::min(focus_index_, last);
  select_anchor_index_ = std::min(select_anchor_index_, last);
}

void TemplateGrid::AllItemSelectedBegin(signed char) { RaisePlain(kEventTemplateSelectBegin); }
void TemplateGrid::AllItemSelectedEnd(signed char) { RaisePlain(kEventTemplateSelectEnd); }
void TemplateGrid::LineSelectedBegin(signed char) { RaisePlain(kEventTemplateLineSelectBegin); }
void TemplateGrid::LineSelectedEnd(signed char) { RaisePlain(kEventTemplateLineSelectEnd); }

// The presenter is told first, so a handler of the routed event finds it already up to date.
// ItemUnselected keeps the same order.
void TemplateGrid::ItemSelected(long index) {
  if (presenter_) presenter_->ItemSelected(index);
  RaiseItemEvent(kEventTemplateSelected, index);
}

void TemplateGrid::ItemUnselected(long index) {
  if (presenter_) presenter_->ItemUnselected(index);
  RaiseItemEvent(kEventTemplateUnselected, index);
}

void TemplateGrid::ItemInsertedAtIndex(long index) {
  if (presenter_) presenter_->ItemInsertedAtIndex(index);
}
void TemplateGrid::ItemRemovedAtIndex(long index) {
  if (presenter_) presenter_->ItemRemovedAtIndex(index);
}
void TemplateGrid::DataArrayChanged() {
  if (presenter_) presenter_->DataArrayChanged();
}
void TemplateGrid::ItemInvalidated(long index) {
  if (presenter_) presenter_->ItemInvalidated(index);
}
void TemplateGrid::InvalidateLineTemplate(long line) {
  if (presenter_) presenter_->LineTemplateInvalidated(line);
}

// ---- Items ----

void TemplateGrid::GetVisibleTemplate(long *first, long *last) const {
  // Without a presenter the outputs are not written, so callers should set them beforehand.
  if (presenter_) presenter_->GetVisibleTemplate(first, last);
}

// A non-null result carries a reference that the caller must release.
Element *TemplateGrid::RetainTemplateByIndex(long index) const {
  TemplateItem *item = presenter_ ? presenter_->FindTemplateItemByIndex(index) : nullptr;
  return item ? QuiRetain(item->element) : nullptr;
}

long TemplateGrid::GetIndexByTemplate(Element *element) const {
  TemplateItem *item = presenter_ ? presenter_->FindTemplateItemByElement(element) : nullptr;
  return item ? item->index : -1;
}

// The return value tells only that a presenter exists; the index is not checked here.
signed char TemplateGrid::GetTemplateRect(long index, DRect &out) const {
  if (!presenter_) return 0;
  presenter_->CalcTemplateRect(index, out);
  return 1;
}

long TemplateGrid::GetRowCount() const { return presenter_ ? presenter_->GetRowCount() : 0; }
long TemplateGrid::GetColCount() const { return presenter_ ? presenter_->GetColCount() : 0; }
long TemplateGrid::GetPageCount() const { return presenter_ ? presenter_->GetPageCount() : 0; }

long TemplateGrid::GetPageIndex() const {
  if (!presenter_) return 0;
  // The first index starts at -1, and the max below turns a missing visible item into page 0. With
  // 6 items a page, a first visible index of 13 gives page 2.
  long per = presenter_->GetItemCountOfPage(), first = -1;
  presenter_->GetVisibleTemplate(&first, nullptr);
  if (per < 1) return 0;
  return std::max(0L, first / per);
}

signed char TemplateGrid::IsLineSelected(long per_line, long line) const {
  long count = PeekDataArray() ? PeekDataArray()->GetCount() : 0;
  long first = line * per_line, last = std::min(first + per_line - 1, count - 1);
  if (per_line < 1 || first < 0 || first > last) return 0;
  for (long i = first; i <= last; ++i)
    if (!IsSelectedItem(i)) return 0;
  return 1;
}

Element *TemplateGrid::InstantFrom(const std::string &key) { return InstantDataTemplate(key.c_str()); }

Element *TemplateGrid::InstantUI() { return InstantFrom(template_key_); }
Element *TemplateGrid::InstantLineUI() { return InstantFrom(line_template_key_); }

namespace {

// The callback runs only if the delegate supplies the interface, and the reference obtained is
// released right after it. The pointer must not be kept beyond the call.
template <class Op>
void AskLineDelegate(IUnknown *delegate, Op op) {
  if (IDCDataItemUICustomize *c = DataContainer::RetainUICustomize(delegate)) {
    op(c);
    c->Release();
  }
}

}  // namespace

void TemplateGrid::DidCreateLineTemplateUI(Element *element, long line) {
  AskLineDelegate(line_delegate_, [&](IDCDataItemUICustomize *c) { c->DidCreateUI(this, line, element); });
}
void TemplateGrid::CustomizeLineTemplateUI(Element *element, long line) {
  AskLineDelegate(line_delegate_, [&](IDCDataItemUICustomize *c) { c->CustomizeUI(this, line, element); });
}
void TemplateGrid::WillDestroyLineTemplateUI(Element *element, long line) {
  AskLineDelegate(line_delegate_, [&](IDCDataItemUICustomize *c) { c->WillDestroyUI(this, line, element); });
}

}  // namespace PubQuindle
