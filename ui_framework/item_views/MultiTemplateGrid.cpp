// The multi-template grid element: its property table and markup, the tuning fields, the scroll
// position and the scroll-bar link, and the look-ups it forwards to its presenter.
#include "quindle/MultiTemplateGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "quindle/Convert.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"
#include "quindle/QuiValue.h"
#include "quindle/ScrollBar.h"

namespace PubQuindle {

namespace {

// The table below stores the addresses of these defaults, so they must outlive it and cannot be
// temporaries.
const double kMtgZero = 0, kMtgTouchAngle = 15, kMtgHuge = 1.7976931348623157e308;
const signed char kMtgOn = 1, kMtgOff = 0;
const uint32_t kMtgDwZero = 0;
// A string default is passed as the address of a pointer, so the pointer itself needs to be a
// named object.
const char *const kMtgEmpty = "";
const DRect kMtgNoMargin{0, 0, 0, 0};

// One row ties a property's markup name to its id, value type and default. Registration,
// Property2Index and ParseValue share the table, so a property added here becomes known to all
// three, though Parse still needs its own line to read it from markup.
const PropTableRow kMtgRows[] = {
    {"ItemWidth", kPropMtgItemWidth, VT_Double, &kMtgZero, 0},
    {"ItemHeight", kPropMtgItemHeight, VT_Double, &kMtgZero, 0},
    {"ItemHSpace", kPropMtgItemHSpace, VT_Double, &kMtgZero, 0},
    {"ItemVSpace", kPropMtgItemVSpace, VT_Double, &kMtgZero, 0},
    {"TitleBarSize", kPropMtgTitleBarSize, VT_Double, &kMtgZero, 0},
    {"ContentMargin", kPropMtgContentMargin, VT_DRect, &kMtgNoMargin, 0},
    {"ItemHeadSpace", kPropMtgItemHeadSpace, VT_Double, &kMtgZero, 0},
    {"ItemTailSpace", kPropMtgItemTailSpace, VT_Double, &kMtgZero, 0},
    {"Direction", kPropMtgDirection, VT_Dword, &kMtgDwZero, 0},
    {"ItemLayout", kPropMtgItemLayout, VT_Dword, &kMtgDwZero, 0},
    {"ItemTemplate", kPropMtgItemTemplate, VT_Str, &kMtgEmpty, 0},
    {"TitleTemplate", kPropMtgTitleTemplate, VT_Str, &kMtgEmpty, 0},
    {"ItemLayoutAlign", kPropMtgItemLayoutAlign, VT_Dword, &kMtgDwZero, 0},
    {"ScrollBar", kPropMtgScrollBar, VT_Str, &kMtgEmpty, 0},
    {"IsScrollVisible", kPropMtgIsScrollVisible, VT_Bool, &kMtgOff, 0},
    {"AutoHideScroll", kPropMtgAutoHideScroll, VT_Bool, &kMtgOn, 0},
    {"MouseWheelMode", kPropMtgMouseWheelMode, VT_Dword, &kMtgDwZero, 0},
    {"MultiSelect", kPropMtgMultiSelect, VT_Bool, &kMtgOn, 0},
    {"MultiSelectGesture", kPropMtgMultiSelectGesture, VT_Bool, &kMtgOn, 0},
    {"ZoomGesture", kPropMtgZoomGesture, VT_Bool, &kMtgOn, 0},
    {"NullSelect", kPropMtgNullSelect, VT_Bool, &kMtgOn, 0},
    {"TouchScroll", kPropMtgTouchScroll, VT_Dword, &kMtgDwZero, 0},
    {"TouchScrollAngle", kPropMtgTouchScrollAngle, VT_Double, &kMtgTouchAngle, 0},
    {"SelectMode", kPropMtgSelectMode, VT_Dword, &kMtgDwZero, 0},
    {"SelectBox", kPropMtgSelectBox, VT_Str, &kMtgEmpty, 0},
    {"FocusItemScrollToCenter", kPropMtgFocusItemScrollToCenter, VT_Bool, &kMtgOff, 0},
    {"ItemMaxWidth", kPropMtgItemMaxWidth, VT_Double, &kMtgHuge, 0},
    {"ItemMaxHeight", kPropMtgItemMaxHeight, VT_Double, &kMtgHuge, 0},
    {"ItemMinWidth", kPropMtgItemMinWidth, VT_Double, &kMtgZero, 0},
    {"ItemMinHeight", kPropMtgItemMinHeight, VT_Double, &kMtgZero, 0},
    {"TitleStick", kPropMtgTitleStick, VT_Bool, &kMtgOff, 0},
    {"GroupSpace", kPropMtgGroupSpace, VT_Double, &kMtgZero, 0},
    {"MoveItemAnimation", kPropMtgMoveItemAnimation, VT_Bool, &kMtgOff, 0},
    {"GroupTemplate", kPropMtgGroupTemplate, VT_Str, &kMtgEmpty, 0},
    {"HasContextMenu", kPropMtgHasContextMenu, VT_Bool, &kMtgOff, 0},
    {"DisplayMode", kPropMtgDisplayMode, VT_Dword, &kMtgDwZero, 0},
    {"LineCount", kPropMtgLineCount, VT_Dword, &kMtgDwZero, 0},
    {"RoundMouseWheel", kPropMtgRoundMouseWheel, VT_Bool, &kMtgOff, 0},
    {"PageScroll", kPropMtgPageScroll, VT_Bool, &kMtgOff, 0},
};
constexpr int kMtgRowCount = static_cast<int>(std::size(kMtgRows));
// Stops the build when a row is added or dropped without this number being changed too.
static_assert(kMtgRowCount == 39);

constexpr uint32_t kMtgEventScroll = 0x170001;
constexpr int kMtgThumbDone = 5;

}  // namespace

void InsertMultiTemplateGridDefProp() { InsertDefPropTable(kMtgRows, kMtgRowCount); }

MTGContentPresenter *FindMTGContentPresenter(Element *root) {
  if (!root) return nullptr;
  // The search goes depth first and starts with the root itself. The presenter comes back with a
  // reference, which the recursion hands up unchanged.
  if (auto *p = dynamic_cast<MTGContentPresenter *>(root)) return QuiRetain(p);
  for (size_t i = 0; i < root->GetChildCount(); ++i)
    if (MTGContentPresenter *found = FindMTGContentPresenter(root->GetChild(i))) return found;
  return nullptr;
}

MultiTemplateGrid::MultiTemplateGrid() {
  // With this marker in place the size getters read the properties until SetItemSizeOverride is
  // called.
  std::fill(std::begin(override_), std::end(override_), kMtgNoOverride);
  SetClipBound(1);
  SetFocusable(1);
}

MultiTemplateGrid::~MultiTemplateGrid() = default;

Object *MultiTemplateGrid::Copy() {
  auto *copy = new MultiTemplateGrid();
  copy->_Copy(this);
  return copy;
}

void MultiTemplateGrid::_Copy(Object *source) { Element::_Copy(source); }

void MultiTemplateGrid::_Destroy() {
  if (MTGContentPresenter *p = presenter_) {
    // Both links are cut before the presenter is destroyed, so calls that arrive meanwhile meet a
    // null pointer on either side and stop at its check.
    presenter_ = nullptr;
    p->Grid = nullptr;
    p->Destroy();
  }
  MultiTemplateGridData::_Destroy();
}

// ---- Properties ----

double MultiTemplateGrid::Dbl(uint32_t id) {
  // A failed read gives 0, and the other typed getters fall back in the same way, so callers
  // cannot tell a missing value from a stored zero.
  double v = 0;
  return GetValue(id, VT_Double, &v) ? v : 0.0;
}
uint32_t MultiTemplateGrid::Dw(uint32_t id) {
  uint32_t v = 0;
  return GetValue(id, VT_Dword, &v) ? v : 0;
}
bool MultiTemplateGrid::Bool(uint32_t id) {
  signed char v = 0;
  return GetValue(id, VT_Bool, &v) && v;
}
signed char MultiTemplateGrid::Str(uint32_t id, const char **out) {
  const char *s = nullptr;
  if (!GetValue(id, VT_Str, &s)) s = nullptr;
  // The text handed out is never null. The return value tells whether the property has a value,
  // not whether the text is non-empty.
  if (out) *out = s ? s : "";
  return PropertyHasValue(id);
}
DRect MultiTemplateGrid::GetContentMargin() {
  DRect r{0, 0, 0, 0};
  if (!GetValue(kPropMtgContentMargin, VT_DRect, &r)) r = DRect{0, 0, 0, 0};
  return r;
}

void MultiTemplateGrid::SetScrollBarName(const char *name) {
  // The link is found through the stored name, so the old bar has to be released from it before
  // the name changes.
  LinkScrollBar(false);
  const char *text = name ? name : "";
  UpdateValue(kPropMtgScrollBar, VT_Str, &text);
  LinkScrollBar(true);
  // A newly named bar knows nothing of the grid yet, so its range, view size and position are
  // pushed in turn.
  UpdateScrollBarRange();
  UpdateScrollBarViewSize();
  UpdateScrollBarPosition();
}

double MultiTemplateGrid::Override(int n, uint32_t id) {
  // The index n runs from 0 to 3 in the order width, height, horizontal space, vertical space,
  // which must match the ids passed with it.
  return override_[n] != kMtgNoOverride ? override_[n] : Dbl(id);
}
double MultiTemplateGrid::_GetItemWidth() { return Override(0, kPropMtgItemWidth); }
double MultiTemplateGrid::_GetItemHeight() { return Override(1, kPropMtgItemHeight); }
double MultiTemplateGrid::_GetItemHSpace() { return Override(2, kPropMtgItemHSpace); }
double MultiTemplateGrid::_GetItemVSpace() { return Override(3, kPropMtgItemVSpace); }

void MultiTemplateGrid::SetItemSizeOverride(bool on, double w, double h, double hs, double vs) {
  if (on) {
    // The four values are switched on together and off together, so layout does not mix overridden
    // and property sizes through this call.
    override_[0] = w, override_[1] = h, override_[2] = hs, override_[3] = vs;
  } else {
    std::fill(std::begin(override_), std::end(override_), kMtgNoOverride);
  }
  Relayout();
}

double MultiTemplateGrid::GetScrollMaxVelocity() {
  // An item of 100 along the scroll direction gives 3000; one of 40 is raised from 1200 to 1600
  // and one of 200 is cut from 6000 to 5000, before the factor is applied.
  return std::clamp(GetItemMainSize() * 30.0, 1600.0, 5000.0) * max_velocity_factor_;
}

double MultiTemplateGrid::GetMouseWheelScrollDelta() {
  // One notch moves about one item, but a size of 40 counts as 60 and one of 200 as 120, before
  // the factor.
  return std::clamp(GetItemMainSize(), 60.0, 120.0) * wheel_delta_factor_;
}

// ---- Markup ----

signed char MultiTemplateGrid::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  auto attr = [parser](const char *name) -> const char * {
    const char *t = parser->GetAttribute(name);
    // An empty attribute counts as absent, so it leaves the property untouched instead of setting
    // it to zero or to empty text.
    return t && *t ? t : nullptr;
  };
  for (const char *name : {"ItemWidth", "ItemHeight", "ItemHSpace", "ItemVSpace", "TitleBarSize"})
    if (const char *t = attr(name)) {
      // The attribute names equal the table's names, so Property2Index supplies the id; a name
      // added to this list needs a VT_Double row there.
      double v = Convert::ToDouble(t);
      UpdateValue(Property2Index(name), VT_Double, &v);
    }
  if (const char *t = attr("ContentMargin")) SetContentMargin(Convert::ToDRect(t));
  for (const char *name : {"ItemHeadSpace", "ItemTailSpace", "GroupSpace"})
    if (const char *t = attr(name)) {
      double v = Convert::ToDouble(t);
      UpdateValue(Property2Index(name), VT_Double, &v);
    }
  for (const char *name : {"NullSelect", "MultiSelect", "FocusItemScrollToCenter", "TitleStick", "HasContextMenu",
                           "AutoHideScroll", "MoveItemAnimation", "RoundMouseWheel", "PageScroll"})
    if (const char *t = attr(name)) {
      signed char v = Convert::ToBoolean(t);
      UpdateValue(Property2Index(name), VT_Bool, &v);
    }
  // An unknown name leaves the property unset, or sets `fallback` when one is given.
  auto keyword = [&](const char *name, std::initializer_list<QuiNamedValue> table, long fallback) {
    const char *t = attr(name);
    if (!t) return;
    uint32_t v = 0;
    if (!ParseNamedValue(t, table.begin(), static_cast<int>(table.size()), &v)) {
      // The calls below pass -1 to leave the property alone on an unknown word.
      if (fallback < 0) return;
      v = static_cast<uint32_t>(fallback);
    }
    UpdateValue(Property2Index(name), VT_Dword, &v);
  };
  keyword("Direction", {{"Vertical", 0}, {"Horizontal", 1}}, -1);
  keyword("ItemLayout", {{"Fixed", 0}, {"Stretch", 1}}, -1);
  keyword("SelectMode", {{"ToggleOn", 1}, {"ToggleOff", 0}}, -1);
  keyword("DisplayMode", {{"Normal", 0}, {"3DWall", 1}}, -1);
  for (const char *name : {"ItemTemplate", "TitleTemplate", "GroupTemplate", "ScrollBar", "SelectBox"})
    if (const char *t = attr(name)) UpdateValue(Property2Index(name), VT_Str, &t);
  keyword("TouchScroll", {{"On", 0}, {"Off", 1}, {"OnTouchScreen", 2}}, -1);
  if (const char *t = attr("LineCount")) {
    uint32_t v = Convert::ToDWord(t);
    UpdateValue(kPropMtgLineCount, VT_Dword, &v);
  }
  // The one keyword with a fallback: an unknown word sets Head, replacing what was stored before.
  keyword("ItemLayoutAlign", {{"Head", 0}, {"Center", 1}, {"Tail", 2}, {"Average", 3}}, 0);
  return 1;
}

uint32_t MultiTemplateGrid::Property2Index(const char *name) {
  // The grid's own names are looked up first, so they win over an equal name in Element.
  const PropTableRow *row = FindPropTableRow(kMtgRows, kMtgRowCount, name);
  return row ? row->id : Element::Property2Index(name);
}

signed char MultiTemplateGrid::ParseValue(const char *name, const char *text, QuiValue **out) {
  const PropTableRow *row = FindPropTableRow(kMtgRows, kMtgRowCount, name);
  if (!row) return Element::ParseValue(name, text, out);
  if (!out) return 0;
  *out = QuiValue::CreateQuiValue(row->type, text);
  return *out ? 1 : 0;
}

void MultiTemplateGrid::OnPropertyUpdated(uint32_t id) {
  MultiTemplateGridData::OnPropertyUpdated(id);
  // Both range tests rely on the order of the property ids: the grid's own ids lie between these
  // two, and the four size ids come first.
  if (id >= kPropMtgItemWidth && id <= kPropMtgPageScroll) Relayout();
  if (id < kPropMtgItemWidth || id > kPropMtgItemVSpace) return;
  // The distance from the first size id is also the index into override_ and previous_, so
  // ItemHSpace gives 2.
  int n = static_cast<int>(id - kPropMtgItemWidth);
  // Capture the view under the old geometry.
  if (!presenter_ || !presenter_->CaptureActive) {
    double saved[4];
    std::copy(std::begin(override_), std::end(override_), saved);
    // The property already holds the new value, so the old sizes are put into the override for a
    // moment. With the width changed from 100 to 150, the capture still sees 100. The true
    // override is restored straight after.
    std::copy(std::begin(previous_), std::end(previous_), override_);
    if (presenter_) presenter_->CapturePosition(nullptr);
    std::copy(std::begin(saved), std::end(saved), override_);
  }
  if (presenter_) presenter_->SaveMoveItemAmtData();
  UpdateScrollBarRange();
  // Follows the range update, and holds the position to the maximum that belongs to the new sizes.
  UpdateScrollPosition();
  LInfoUpdated(kLInfoChildren, 1);
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
  // Stored last, since the capture above needs the former value; the next change will then start
  // from this one.
  previous_[n] = Override(n, id);
}

void MultiTemplateGrid::Relayout() {
  if (!presenter_) return;
  // Group tops worked out from the old settings are dropped before the new layout is requested.
  presenter_->InvalidateGroupTops();
  presenter_->LInfoUpdated(kLInfoChildren, 1);
}

// ---- Template and layout ----

signed char MultiTemplateGrid::OnApplyTemplate(Object *templ) {
  if (MTGContentPresenter *old = presenter_) {
    // The old presenter is unhooked on both sides before it leaves the tree and is destroyed, so
    // neither object reaches the other during that time.
    presenter_ = nullptr;
    old->Grid = nullptr;
    if (Element *parent = old->GetParentElement()) parent->RemoveChild(old);
    old->Destroy();
  }
  // The bar is found by name, and the new template may bring another element under it, so the
  // handler is taken off while the old one can still be found.
  LinkScrollBar(false);
  signed char result = Element::OnApplyTemplate(templ);
  if (GetChildCount() == 0) {
    // A template without any child still needs something to show the items, so the grid makes its
    // own presenter.
    presenter_ = new MTGContentPresenter();
    InsertChild(-1, presenter_);
    result = 1;
  } else {
    // This is null when the template has children but no presenter among them, which is why the
    // other methods test the pointer.
    presenter_ = FindMTGContentPresenter(this);
  }
  if (presenter_) presenter_->Grid = this;
  LinkScrollBar(true);
  return result;
}

void MultiTemplateGrid::LinkScrollBar(bool link) {
  ScrollBar *bar = RetainScrollBar();
  if (!bar) return;
  // The handler is removed in both cases, so linking an already linked bar does not make OnScroll
  // run twice for one event.
  bar->RemoveEventHandler(kMtgEventScroll, this, QuiHandler(&MultiTemplateGrid::OnScroll));
  if (link) bar->AddEventHandler(kMtgEventScroll, this, QuiHandler(&MultiTemplateGrid::OnScroll));
  bar->Release();
}

DSize MultiTemplateGrid::MeasureCore(DSize available) {
  return MeasureTemplateFilled(available, presenter_ != nullptr);
}

void MultiTemplateGrid::ArrangeCore(const DRect &final_rect) { ArrangeFilled(final_rect); }

// ---- Scroll bar ----

ScrollBar *MultiTemplateGrid::RetainScrollBar() {
  const char *name = nullptr;
  Str(kPropMtgScrollBar, &name);
  // No name means no bar, which the callers accept silently.
  if (!name || !*name) return nullptr;
  Element *found = nullptr;
  if (!FindElement(name, &found) || !found) return nullptr;
  auto *bar = dynamic_cast<ScrollBar *>(found);
  // An element of another type under that name is let go here; a real bar keeps its reference,
  // which the caller must release.
  if (!bar) found->Release();
  return bar;
}

void MultiTemplateGrid::OnScroll(Object *, EventArgs *args) {
  auto *scroll = dynamic_cast<ScrollEventArgs *>(args);
  if (args) args->SetHandled(1);
  // The closing event of a thumb drag is ignored, so it does not start another scroll.
  if (!scroll || scroll->GetScrollEventType() == kMtgThumbDone) return;
  // Positions from the bar are cut to whole units: 12.7 becomes 12.
  double v = std::trunc(scroll->GetNewValue());
  int type = scroll->GetScrollEventType();
  if (GetDisplayMode() == 1) {
    // The wall eases toward the value, while the normal display below jumps to it.
    if (presenter_) presenter_->_3DWallSetScrollPos(v);
    return;
  }
  // With page scrolling on, types 0 and 1 turn one page back or forward and the bar's own value is
  // not used.
  if (GetPageScroll() && (type == 0 || type == 1)) {
    if (presenter_) presenter_->PageScroll(type == 1, false);
    return;
  }
  // The bar is the source of this value, so it is not written back to it.
  SetScrollPosition(v, true, false, true);
}

void MultiTemplateGrid::UpdateScrollBarRange() {
  ScrollBar *bar = RetainScrollBar();
  if (!bar) return;
  double m = GetMaxScrollValue();
  bar->SetMinimum(0);
  // When all content fits, the bar gets a maximum of 1 instead of 0, so that its range is not
  // empty.
  bar->SetMaximum(m == 0 ? 1.0 : m);
  signed char visible = m != 0;
  UpdateValue(kPropMtgIsScrollVisible, VT_Bool, &visible);
  // With nothing to scroll, the bar is either hidden or left in place but disabled.
  if (GetAutoHideScroll())
    bar->SetVisible(visible);
  else
    bar->SetEnable(visible);
  bar->Release();
}

void MultiTemplateGrid::UpdateScrollBarViewSize() {
  // The bar is fetched only when there is a presenter, because the size below is read from it.
  ScrollBar *bar = presenter_ ? RetainScrollBar() : nullptr;
  if (!bar) return;
  bar->SetViewportSize(GetDirection() == 1 ? presenter_->GetActualWidth() : presenter_->GetActualHeight());
  bar->Release();
}

void MultiTemplateGrid::UpdateScrollBarPosition() {
  ScrollBar *bar = RetainScrollBar();
  if (!bar) return;
  bar->SetValue(scroll_position_);
  bar->Release();
}

// ---- Scrolling ----

double MultiTemplateGrid::GetMaxScrollValue() { return presenter_ ? presenter_->GetMaxScrollValue() : 0; }

void MultiTemplateGrid::SetScrollPosition(double position, bool relayout, bool update_bar, bool raise) {
  // An unchanged position ends here, which also stops an echo from the bar or from a handler that
  // sets the same value.
  if (position == scroll_position_) return;
  // Stored without a range check, since the wall scrolls past the ends; callers that need the
  // limits apply them first. It is stored before the event, so handlers already read the new
  // value.
  scroll_position_ = position;
  // The bar moves only if both the caller and the presenter agree; the presenter's flag is off
  // while a scroll that the bar started eases along.
  if (update_bar && (!presenter_ || presenter_->BarFollowsAnimation)) UpdateScrollBarPosition();
  if (raise) {
    ScrollEventArgs args(kEventMtgScrollPositionChanged, this, 4, position);
    RouteEvent(&args);
  }
  if (relayout && presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

void MultiTemplateGrid::_ScrollTo(double position, bool clamp, bool relayout) {
  double p = position;
  // The lower bound is applied last, so the result is never negative, even for a negative maximum.
  if (clamp) p = std::max(0.0, std::min(p, GetMaxScrollValue()));
  SetScrollPosition(p, relayout, true, true);
}

void MultiTemplateGrid::ScrollBy(double delta, bool animate) {
  CloseCapturePosition();
  if (!animate || !presenter_) {
    // A running animation would otherwise overwrite the new position at its next tick.
    if (presenter_) presenter_->StopScrollAndRotateAnimation();
    _ScrollTo(scroll_position_ + delta, true, true);
    return;
  }
  presenter_->PrepareAnimationScroll(true);
  // The target is held to the range before the distance is taken: at 950 with a maximum of 1000, a
  // delta of 200 animates only 50.
  double target = std::max(0.0, std::min(scroll_position_ + delta, GetMaxScrollValue()));
  presenter_->AnimationScrollBy(target - scroll_position_);
}

void MultiTemplateGrid::ScrollTo(double position, bool animate) {
  CloseCapturePosition();
  if (!animate) {
    if (presenter_) presenter_->StopScrollAndRotateAnimation();
    _ScrollTo(position, true, true);
    return;
  }
  if (!presenter_) return;
  // Takes an absolute position, held to the range here and turned into a distance only at the call
  // that starts the animation.
  double target = std::max(0.0, std::min(position, GetMaxScrollValue()));
  presenter_->PrepareAnimationScroll(true);
  presenter_->AnimationScrollBy(target - scroll_position_);
}

void MultiTemplateGrid::ScrollItemToTop(MultiTemplateGridIndex index, bool animate) {
  CloseCapturePosition();
  if (presenter_) presenter_->ScrollItemToTop(index, animate);
}

void MultiTemplateGrid::ScrollItemToVisible(MultiTemplateGridIndex index, bool animate) {
  if (!presenter_) return;
  CloseCapturePosition();
  presenter_->ScrollItemToVisible(index, animate);
}

void MultiTemplateGrid::PageScroll(bool forward, bool animate) {
  if (presenter_) presenter_->PageScroll(forward, animate);
}

bool MultiTemplateGrid::UpdateInitScrollIndex() {
  // A negative group means that no initial index is set, and false tells the caller that nothing
  // was scrolled.
  if (init_scroll_index_.group < 0) return false;
  ScrollItemToTop(init_scroll_index_, false);
  return true;
}

void MultiTemplateGrid::_SetInitScrollIndex(MultiTemplateGridIndex index, signed char request) {
  init_scroll_index_ = index;
  // Without the request the index is only stored; with it, both the grid and its presenter are
  // asked to lay out again.
  if (!request) return;
  LInfoUpdated(kLInfoChildren, 1);
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

void MultiTemplateGrid::UpdateScrollPosition() {
  // Pulls the view back when the content has shrunk: at 900 with a new maximum of 400 it moves to
  // 400, the bar follows and the change is announced.
  SetScrollPosition(std::max(0.0, std::min(scroll_position_, GetMaxScrollValue())), true, true, true);
}

bool MultiTemplateGrid::CapturePosition(const DPOINT *point) {
  return presenter_ ? presenter_->CapturePosition(point) : false;
}
bool MultiTemplateGrid::IsCapturedPosition() { return presenter_ && presenter_->CaptureActive; }
void MultiTemplateGrid::ScrollToCapturePosition(const DPOINT *point) {
  if (presenter_) presenter_->ScrollToCapturePosition(point);
}
void MultiTemplateGrid::CloseCapturePosition() {
  if (presenter_) presenter_->CloseCapturePosition();
}

// ---- Look-ups, focus and events ----

void MultiTemplateGrid::GetVisibleIndex(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last) {
  // Without a presenter both ends stay at -1, and either output pointer may be null.
  MultiTemplateGridIndex a{-1, -1}, b{-1, -1};
  if (presenter_) presenter_->CalcVisible(&a, &b);
  if (first) *first = a;
  if (last) *last = b;
}

MultiTemplateGridIndex MultiTemplateGrid::GetIndexByElement(Element *element) {
  if (!presenter_) return {-1, -1};
  long item = -1;
  MultiTemplateGroup *g = presenter_->FindTemplateGroupAndItemByElement(element, &item);
  if (!g) return {-1, -1};
  return {g->index, item};
}

Element *MultiTemplateGrid::RetainElementByIndex(MultiTemplateGridIndex index) {
  if (!presenter_ || index.item < -2) return nullptr;
  MultiTemplateGroup *g = nullptr;
  MultiTemplateItem *it = nullptr;
  presenter_->FindTemplateGroupAndItemByIndex(index, &g, &it);
  if (!g) return nullptr;
  // Item -1 stands for the group's title and -2 for the group element itself; anything lower was
  // refused above. An item that the presenter does not find gives null.
  Element *e = index.item == -1 ? g->title : index.item == -2 ? g->group : it ? it->element : nullptr;
  return QuiRetain(e);
}

void MultiTemplateGrid::SetFocusIndex(MultiTemplateGridIndex index) {
  if (IsFocusIndex(index)) return;
  MultiTemplateGridIndex old = focus_index_;
  // Stored before the events, so a handler that asks for the focus already gets the new index.
  // Without a presenter it is stored and no event is sent.
  focus_index_ = index;
  if (!presenter_) return;
  Element *was = RetainElementByIndex(old);
  // The element may be null when the old index has none at present; the event is still sent and
  // the index identifies the item.
  MultiTemplateItemEventArgs off(kEventMtgItemUnfocused, this, was, old);
  RouteEvent(&off);
  // The reference is held until the event has been routed, then given back.
  if (was) was->Release();
  Element *now = RetainElementByIndex(index);
  MultiTemplateItemEventArgs on(kEventMtgItemFocused, this, now, index);
  RouteEvent(&on);
  if (now) now->Release();
}

void MultiTemplateGrid::RouteSelectEvent(signed char begin) {
  // Callers send one begin and one end around a change of selection, so a listener can treat the
  // item events between them as one step.
  EventArgs args(begin ? kEventMtgItemSelectBegin : kEventMtgItemSelectEnd, this);
  RouteEvent(&args);
}

void MultiTemplateGrid::TemplateItemSelected(MultiTemplateGridIndex index) {
  // Only real items are looked up; for a title or group index the event carries the index with a
  // null element.
  Element *e = index.item >= 0 ? RetainElementByIndex(index) : nullptr;
  MultiTemplateItemEventArgs args(kEventMtgItemSelected, this, e, index);
  RouteEvent(&args);
  if (e) e->Release();
}

void MultiTemplateGrid::TemplateItemUnselected(MultiTemplateGridIndex index) {
  Element *e = index.item >= 0 ? RetainElementByIndex(index) : nullptr;
  MultiTemplateItemEventArgs args(kEventMtgItemUnselected, this, e, index);
  RouteEvent(&args);
  if (e) e->Release();
}

}  // namespace PubQuindle
