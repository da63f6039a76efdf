// The 3-D wall element: settings, data and delegate, the single selection, the scroll position
// and the scroll-bar link. Layout, animation and input are in Qui3DWallPresenter.cpp.
#include "quindle/Qui3DWall.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "quindle/Convert.h"
#include "quindle/ElementFactory.h"
#include "quindle/NameScope.h"
#include "quindle/Panel.h"
#include "quindle/PreMergeElement.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"
#include "quindle/QuiTransform.h"
#include "quindle/QuiValue.h"
#include "quindle/Resources.h"
#include "quindle/ScrollBar.h"

namespace PubQuindle {

namespace {
// The rows of kWallRows store the addresses of these defaults, not their values, so they must keep
// static storage for as long as the table is in use.
const double kZero = 0, kShadow = 0.3, kMaxZoom = 3.0, kMinZoom = 0.2, kMaxAngle = 70.0, kMinAngle = 25.0;
const uint32_t kDwZero = 0;
const char *const kEmpty = "";
const DRect kNoMargin{0, 0, 0, 0};
// Names inside a bottom-row element: the item, and a root no element carries (the fades take
// every ancestor's transform).
const char *const kShadowFirst = "##First##";
const char *const kShadowRoot = "##$$##$$";
// This table drives default registration, Parse, Property2Index and ParseValue, so a new setting
// needs one row here. Parse handles Double, DRect and Dword by name and treats every other type as
// a string; a row of a new type also needs a branch there.
const PropTableRow kWallRows[] = {
    {"ItemWidth", kPropWallItemWidth, VT_Double, &kZero, 0},
    {"ItemHeight", kPropWallItemHeight, VT_Double, &kZero, 0},
    {"ItemHSpace", kPropWallItemHSpace, VT_Double, &kZero, 0},
    {"ItemVSpace", kPropWallItemVSpace, VT_Double, &kZero, 0},
    {"TitleBarSize", kPropWallTitleBarSize, VT_Double, &kZero, 0},
    {"ContentMargin", kPropWallContentMargin, VT_DRect, &kNoMargin, 0},
    {"ItemHeadSpace", kPropWallItemHeadSpace, VT_Double, &kZero, 0},
    {"ItemTailSpace", kPropWallItemTailSpace, VT_Double, &kZero, 0},
    {"GroupSpace", kPropWallGroupSpace, VT_Double, &kZero, 0},
    {"LineCount", kPropWallLineCount, VT_Dword, &kDwZero, 0},
    {"ItemTemplate", kPropWallItemTemplate, VT_Str, &kEmpty, 0},
    {"ScrollBar", kPropWallScrollBar, VT_Str, &kEmpty, 0},
    {"ShadowSpace", kPropWallShadowSpace, VT_Double, &kZero, 0},
    {"ScaleTransform", kPropWallScaleTransform, VT_Str, &kEmpty, 0},
    {"PerspectiveTransform", kPropWallPerspectiveTransform, VT_Str, &kEmpty, 0},
    {"ShadowTransparence", kPropWallShadowTransparence, VT_Double, &kShadow, 0},
    {"MaxZoomScale", kPropWallMaxZoomScale, VT_Double, &kMaxZoom, 0},
    {"MinZoomScale", kPropWallMinZoomScale, VT_Double, &kMinZoom, 0},
    {"MaxAngle", kPropWallMaxAngle, VT_Double, &kMaxAngle, 0},
    {"MinAngle", kPropWallMinAngle, VT_Double, &kMinAngle, 0},
};
constexpr int kWallRowCount = static_cast<int>(std::size(kWallRows));
// Adding or removing a row stops the build here until the expected count is changed as well.
static_assert(kWallRowCount == 20);

constexpr int kThumbDone = 5;

// Depth-first search that tests the root itself before its children and returns the first match.
// The match is retained once, at the level that finds it; outer levels pass the pointer up
// unchanged, so the caller owns exactly one reference. Null means there is no presenter in the
// tree.
Qui3DWallContentPresenter *FindWallPresenter(Element *root) {
  if (!root) return nullptr;
  if (auto *p = dynamic_cast<Qui3DWallContentPresenter *>(root)) return QuiRetain(p);
  for (size_t i = 0; i < root->GetChildCount(); ++i)
    if (Qui3DWallContentPresenter *found = FindWallPresenter(root->GetChild(i))) return found;
  return nullptr;
}

// A copy of the "ItemTemplate" data template's tree in a name scope of its own.
Element *InstantFromTemplate(Qui3DWall *wall) {
  const char *key = nullptr;
  // The template is instantiated only when GetItemTemplate reports a key; otherwise the result is
  // null, and callers have to allow for that.
  return wall->GetItemTemplate(key) ? wall->InstantDataTemplate(key) : nullptr;
}

}  // namespace

void InsertQui3DWallDefProp() { InsertDefPropTable(kWallRows, kWallRowCount); }

Qui3DWall::Qui3DWall() {
  SetFocusable(1);
  SetClipBound(1);
}

Qui3DWall::~Qui3DWall() = default;

Object *Qui3DWall::Copy() {
  auto *copy = new Qui3DWall();
  copy->_Copy(this);
  return copy;
}

// Nothing of the wall's own is added to the base copy: the data array, delegate, selection and
// scroll position are not taken over from the source here.
void Qui3DWall::_Copy(Object *source) { Element::_Copy(source); }

void Qui3DWall::_Destroy() {
  // The bar is found by name through the element tree, so the handler has to come off before the
  // presenter and the base element are torn down.
  LinkScrollBar(false);
  if (Qui3DWallContentPresenter *p = presenter_) {
    // The member is cleared before the presenter is detached and destroyed, so a call that comes
    // back into the wall meanwhile finds null and does nothing.
    presenter_ = nullptr;
    p->SetOwner(nullptr);
    p->Destroy();
  }
  QuiReleaseClear(array_);
  QuiReleaseClear(delegate_);
  Element::_Destroy();
}

// ---- Properties ----

double Qui3DWall::Dbl(uint32_t id) {
  double v = 0;
  // A failed lookup reads as 0 and not as an error, so callers cannot tell it from a stored 0.
  return GetValue(id, VT_Double, &v) ? v : 0.0;
}

// The out pointer receives whatever GetValue yields, even when the result is 0. The result is
// nonzero only if the property has a value and the text pointer is not null, so test the result
// before using the text.
signed char Qui3DWall::Str(uint32_t id, const char *&out) {
  const char *s = nullptr;
  if (!GetValue(id, VT_Str, &s)) s = nullptr;
  out = s;
  return PropertyHasValue(id) && s;
}

DRect Qui3DWall::GetContentMargin() {
  DRect r{0, 0, 0, 0};
  if (!GetValue(kPropWallContentMargin, VT_DRect, &r)) r = DRect{0, 0, 0, 0};
  return r;
}

uint32_t Qui3DWall::GetLineCount() {
  uint32_t v = 0;
  return GetValue(kPropWallLineCount, VT_Dword, &v) ? v : 0;
}

// Walks kWallRows and converts each attribute by its row's type: ItemWidth="120" becomes the
// double 120.0 under kPropWallItemWidth. The base class parses first, and its result is returned
// whatever happens to the wall's own attributes.
signed char Qui3DWall::Parse(QuiParser *parser) {
  signed char result = Element::Parse(parser);
  if (!parser) return result;
  auto attr = [parser](const char *name) -> const char * {
    const char *t = parser->GetAttribute(name);
    // An empty attribute counts as absent, so it leaves the present value alone and does not
    // convert to 0.
    return t && *t ? t : nullptr;
  };
  for (const PropTableRow &row : kWallRows) {
    const char *t = attr(row.name);
    if (!t) continue;
    if (row.type == VT_Double) {
      double v = Convert::ToDouble(t);
      UpdateValue(row.id, VT_Double, &v);
    } else if (row.type == VT_DRect) {
      DRect v = Convert::ToDRect(t);
      UpdateValue(row.id, VT_DRect, &v);
    } else if (row.type == VT_Dword) {
      uint32_t v = Convert::ToDWord(t);
      UpdateValue(row.id, VT_Dword, &v);
    } else {
      UpdateValue(row.id, VT_Str, &t);
    }
  }
  // Zoom limits the wrong way round would make every largest tilt meaningless.
  if (GetMinZoomScale() > GetMaxZoomScale()) {
    // The test uses effective values, so one attribute can trigger it: MinZoomScale="4" alone
    // exceeds the default maximum of 3.0. Both limits are then cleared, because keeping one could
    // still leave a mismatched pair. Equal limits pass.
    QuindleLog("Qui3DWall: MinZoomScale above MaxZoomScale is refused; the defaults stay");
    ClearValue(kPropWallMinZoomScale);
    ClearValue(kPropWallMaxZoomScale);
  }
  return result;
}

uint32_t Qui3DWall::Property2Index(const char *name) {
  const PropTableRow *row = FindPropTableRow(kWallRows, kWallRowCount, name);
  // The wall's names win; only a name missing from the table goes to the base class.
  return row ? row->id : Element::Property2Index(name);
}

signed char Qui3DWall::ParseValue(const char *name, const char *text, QuiValue **out) {
  const PropTableRow *row = FindPropTableRow(kWallRows, kWallRowCount, name);
  if (!row) return Element::ParseValue(name, text, out);
  // This null check covers the wall's own names only; other names have already gone to the base
  // class with the pointer as given.
  if (!out) return 0;
  *out = QuiValue::CreateQuiValue(row->type, text);
  return *out ? 1 : 0;
}

// ---- Template and layout ----

signed char Qui3DWall::OnApplyTemplate(Object *templ) {
  // Unlink while the old tree still stands: the bar is looked up by name, and after the new
  // template is applied the same name may lead to a different bar, leaving the handler on the old
  // one.
  LinkScrollBar(false);
  if (Qui3DWallContentPresenter *old = presenter_) {
    presenter_ = nullptr;
    old->SetOwner(nullptr);
    if (Element *parent = old->GetParentElement()) parent->RemoveChild(old);
    old->Destroy();
  }
  signed char result = Element::OnApplyTemplate(templ);
  // With no child after the base call, the wall builds a bare presenter itself and reports 1,
  // since a tree now exists. In both branches presenter_ ends up holding a reference of its own:
  // the one from creation here, or the one FindWallPresenter took.
  if (GetChildCount() == 0) {
    presenter_ = new Qui3DWallContentPresenter();
    InsertChild(-1, presenter_);
    result = 1;
  } else {
    // This can be null when the template contains no presenter, which is why the other methods
    // check presenter_ before using it.
    presenter_ = FindWallPresenter(this);
  }
  if (presenter_) {
    presenter_->SetOwner(this);
    presenter_->UpdateTransform();
  }
  // Linking waits until the new tree is in place, so that the name resolves to the bar of the new
  // template.
  LinkScrollBar(true);
  return result;
}

// A layout setting changed: the presenter lays out again and the bar takes the new range.
void Qui3DWall::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  // Layout settings are recognised by their id range, so the number given to a new property id
  // decides whether changing it causes a new layout. Other ids stop here, as does any change made
  // before a presenter exists.
  if (id < kPropWallItemWidth || id > kPropWallLineCount || !presenter_) return;
  presenter_->LInfoUpdated(kLInfoChildren, 1);
  UpdateScrollBarRange();
  UpdateScrollPosition();
}

DSize Qui3DWall::MeasureCore(DSize available) {
  return MeasureTemplateFilled(available, presenter_ != nullptr);
}

void Qui3DWall::ArrangeCore(const DRect &final_rect) { ArrangeFilled(final_rect); }

void Qui3DWall::OnTouchDown(EventArgs *args) {
  if (presenter_) presenter_->OnTouchDown(args);
}
void Qui3DWall::OnTouchUp(EventArgs *args) {
  if (presenter_) presenter_->OnTouchUp(args);
}
void Qui3DWall::OnTouchMove(EventArgs *args) {
  if (presenter_) presenter_->OnTouchMove(args);
}
void Qui3DWall::OnMouseWheel(EventArgs *args) {
  if (presenter_) presenter_->OnMouseWheel(args);
}
void Qui3DWall::OnKeyDown(EventArgs *args) {
  if (presenter_) presenter_->OnKeyDown(args);
}
void Qui3DWall::OnQueryTouchStatus(EventArgs *args) {
  if (presenter_) presenter_->OnQueryTouchStatus(args);
}

// ---- Data and delegate ----

void Qui3DWall::RetainSetDataArray(QuiArrayArray *array) {
  // Setting the same array again does nothing, even if its contents have changed;
  // NotifyDataArrayChanged is the call for that case.
  if (array == array_) return;
  // The new array is retained before the old one is released, in case the old one holds the last
  // other reference to it.
  if (array) array->AddRef();
  if (array_) array_->Release();
  array_ = array;
  // The selection is checked against the new array before the presenter rebuilds, so the rebuild
  // does not meet an index from the old data.
  UpdateSelect();
  DataArrayChanged();
}

// The caller receives a reference of its own and must release it; null means no array is set.
QuiArrayArray *Qui3DWall::RetainDataArray() const {
  if (array_) array_->AddRef();
  return array_;
}

// Only the pointer is swapped. Items already on show are not customized again here; later
// callbacks go to the new delegate.
void Qui3DWall::RetainSetDataItemDelegate(IUnknown *delegate) {
  if (delegate == delegate_) return;
  if (delegate) delegate->AddRef();
  if (delegate_) delegate_->Release();
  delegate_ = delegate;
}

long Qui3DWall::GetGroupCount() const { return array_ ? std::max<long>(0, array_->GetCount()) : 0; }

// A group out of range, a null group or a negative count all give 0. GetItem hands over a
// reference, which is released once the count is read.
long Qui3DWall::GetGroupItemCount(long group) const {
  if (!array_ || group < 0 || group >= GetGroupCount()) return 0;
  QuiArray *items = array_->GetItem(group);
  if (!items) return 0;
  long n = std::max<long>(0, items->GetCount());
  items->Release();
  return n;
}

void Qui3DWall::NotifyDataArrayChanged() {
  UpdateSelect();
  DataArrayChanged();
}

// In each of the four insert and remove notifications the selection is renumbered first, so the
// presenter works with an index that matches the new data. This renumbering raises no selected or
// unselected event.
void Qui3DWall::NotifyInsertGroupAtIndex(long group) {
  SelectInsertGroupAtIndex(group);
  InsertGroupAtIndex(group);
}

void Qui3DWall::NotifyRemoveGroupAtIndex(long group) {
  SelectRemoveGroupAtIndex(group);
  RemoveGroupAtIndex(group);
}

void Qui3DWall::NotifyInsertItemAtIndex(MultiTemplateGridIndex index) {
  SelectInsertItemAtIndex(index);
  InsertItemAtIndex(index);
}

void Qui3DWall::NotifyRemoveItemAtIndex(MultiTemplateGridIndex index) {
  SelectRemoveItemAtIndex(index);
  RemoveItemAtIndex(index);
}

void Qui3DWall::SelectInsertGroupAtIndex(long group) {
  // An insert at or before the selected group pushes it up. With group 2 selected, inserting at 2
  // gives 3, while inserting at 3 leaves 2.
  if (selected_.group >= 0 && selected_.group >= group) ++selected_.group;
}

void Qui3DWall::SelectRemoveGroupAtIndex(long group) {
  if (selected_.group < 0) return;
  // With {2, 4} selected, removing group 2 clears the selection, removing group 0 gives {1, 4},
  // and removing group 3 changes nothing.
  if (selected_.group == group) selected_ = {-1, -1};
  else if (selected_.group > group) --selected_.group;
}

void Qui3DWall::SelectInsertItemAtIndex(MultiTemplateGridIndex index) {
  // Only inserts in the selected group matter. With {1, 3} selected, an insert at {1, 3} gives {1,
  // 4}; inserts at {1, 5} or {0, 0} change nothing.
  if (selected_.group < 0 || selected_.group != index.group || selected_.item < 0) return;
  if (selected_.item >= index.item) ++selected_.item;
}

void Qui3DWall::SelectRemoveItemAtIndex(MultiTemplateGridIndex index) {
  // With {1, 3} selected, removing {1, 1} gives {1, 2} and removing {1, 3} clears the selection.
  if (selected_.group < 0 || selected_.group != index.group || selected_.item < 0) return;
  if (selected_.item == index.item) selected_ = {-1, -1};
  else if (selected_.item > index.item) --selected_.item;
}

void Qui3DWall::AfterChange() {
  // The range goes first, so the bar already has its new maximum when the clamped position is
  // written to it.
  UpdateScrollBarRange();
  UpdateScrollPosition();
}

void Qui3DWall::InsertGroupAtIndex(long group) {
  if (presenter_) presenter_->InsertGroupAtIndex(group);
  AfterChange();
}
void Qui3DWall::RemoveGroupAtIndex(long group) {
  if (presenter_) presenter_->RemoveGroupAtIndex(group);
  AfterChange();
}
void Qui3DWall::InsertItemAtIndex(MultiTemplateGridIndex index) {
  if (presenter_) presenter_->InsertItemAtIndex(index);
  AfterChange();
}
void Qui3DWall::RemoveItemAtIndex(MultiTemplateGridIndex index) {
  if (presenter_) presenter_->RemoveItemAtIndex(index);
  AfterChange();
}
void Qui3DWall::DataArrayChanged() {
  if (presenter_) presenter_->DataArrayChanged();
  AfterChange();
}
void Qui3DWall::InvalidateItem(MultiTemplateGridIndex index) {
  if (presenter_) presenter_->ItemInvalidated(index);
}

void Qui3DWall::UpdateSelect() {
  if (selected_.group < 0 && selected_.item < 0) return;
  // Both parts must lie inside the current data. With {1, 5} selected and group 1 down to 5 items,
  // 5 < 5 fails and the selection is cleared, without an event. A position that still exists is
  // kept, even if other data now sits there.
  bool keep = array_ && selected_.group >= 0 && selected_.group < GetGroupCount() && selected_.item >= 0 &&
              selected_.item < GetGroupItemCount(selected_.group);
  if (!keep) selected_ = {-1, -1};
}

// ---- Selection ----

bool Qui3DWall::IsSelected(MultiTemplateGridIndex index) const {
  // Without the HasSelection test, asking about {-1, -1} would match the cleared state and report
  // it as selected.
  return HasSelection() && index.group == selected_.group && index.item == selected_.item;
}

void Qui3DWall::SetSelectedIndex(MultiTemplateGridIndex index) {
  if (index.group == selected_.group && index.item == selected_.item) return;
  // The unselected event is routed while selected_ still holds the old index, and the selected
  // event after it holds the new one. Either event may carry a null element when
  // RetainElementByIndex finds none.
  if (HasSelection()) {
    Element *was = RetainElementByIndex(selected_);
    MultiTemplateItemEventArgs off(kEventWallItemUnselected, this, was, selected_);
    RouteEvent(&off);
    if (was) was->Release();
  }
  // Passing {-1, -1} clears the selection: the old item gets its unselected event and no selected
  // event follows.
  selected_ = index;
  if (HasSelection()) {
    Element *now = RetainElementByIndex(index);
    MultiTemplateItemEventArgs on(kEventWallItemSelected, this, now, index);
    RouteEvent(&on);
    if (now) now->Release();
  }
}

// The caller must release the result. Null means there is no presenter or it has no template item
// for this index.
Element *Qui3DWall::RetainElementByIndex(MultiTemplateGridIndex index) const {
  if (!presenter_) return nullptr;
  Qui3DWallTemplateItem *it = presenter_->FindTemplateGroupAndItemByIndex(index);
  return it ? QuiRetain(it->element) : nullptr;
}

MultiTemplateGridIndex Qui3DWall::GetIndexByElement(Element *element) const {
  MultiTemplateGridIndex out{-1, -1};
  if (presenter_ && presenter_->FindTemplateGroupAndItemByElement(element, out)) return out;
  return {-1, -1};
}

// ---- Scrolling and zooming ----

void Qui3DWall::SetScrollPosition(double value, signed char arrange, signed char update_bar, signed char) {
  // An unchanged value ends here, with no arrange and no write to the bar. The value is not
  // clamped in this method; UpdateScrollPosition clamps before calling it.
  if (value == scroll_position_) return;
  scroll_position_ = value;
  if (arrange && presenter_) presenter_->SetDirtyArrange();
  // This must follow the assignment above, because UpdateScrollBarPosition reads scroll_position_
  // and takes no argument.
  if (update_bar) UpdateScrollBarPosition();
}

void Qui3DWall::ScrollBy(double delta) {
  if (presenter_) presenter_->DoScroll(0, delta);
}
void Qui3DWall::ScrollTo(double value, signed char animated) {
  if (presenter_) presenter_->ScrollTo(value, animated);
}
void Qui3DWall::ScrollItemToVisible(MultiTemplateGridIndex index, signed char animated) {
  if (presenter_) presenter_->ScrollItemToVisible(index, animated);
}
void Qui3DWall::ScrollItemToCenter(MultiTemplateGridIndex index, signed char animated) {
  if (presenter_) presenter_->ScrollItemToCenter(index, animated);
}
void Qui3DWall::ScrollItemToTop(MultiTemplateGridIndex index, signed char animated) {
  if (presenter_) presenter_->ScrollItemToTop(index, animated);
}
void Qui3DWall::ScrollItemToBottom(MultiTemplateGridIndex index, signed char animated) {
  if (presenter_) presenter_->ScrollItemToBottom(index, animated);
}
double Qui3DWall::GetMaxScrollValue() const { return presenter_ ? presenter_->GetMaxScrollValue() : 0; }

double Qui3DWall::GetZoomScale() const { return presenter_ ? presenter_->GetZoomScale() : 1.0; }

void Qui3DWall::SetZoomScale(double scale, signed char animated) {
  // With the default limits, 5 becomes 3.0 and 0.1 becomes 0.2. The wall does not store the scale
  // itself, so without a presenter the request is dropped and GetZoomScale goes on returning 1.0.
  double hi = GetMaxZoomScale(), lo = GetMinZoomScale();
  if (scale > hi) scale = hi;
  else if (scale < lo) scale = lo;
  if (presenter_) presenter_->SetZoomScale(scale, animated);
}

MultiTemplateGridIndex Qui3DWall::NavigateItemIndex(uint32_t direction, MultiTemplateGridIndex index) const {
  return presenter_ ? presenter_->NavigateItemIndex(direction, index) : MultiTemplateGridIndex{-1, -1};
}
void Qui3DWall::NavigateItem(uint32_t direction) {
  if (presenter_) presenter_->NavigateItem(direction);
}

void Qui3DWall::UpdateInitScrollIndex() {
  // A negative group means no initial item is set. The jump is made without animation.
  if (init_scroll_index_.group >= 0 && presenter_) presenter_->ScrollItemToTop(init_scroll_index_, 0);
}

// ---- Scroll bar ----

ScrollBar *Qui3DWall::RetainScrollBar() {
  // The bar is looked up by name on every call and never cached, so a replaced template cannot
  // leave a stale pointer. The reference from FindElement passes to the caller on success and is
  // released here if the element is not a ScrollBar.
  const char *name = nullptr;
  if (!GetScrollBarName(name) || !name || !*name) return nullptr;
  Element *found = nullptr;
  if (!FindElement(name, &found) || !found) return nullptr;
  auto *bar = dynamic_cast<ScrollBar *>(found);
  if (!bar) found->Release();
  return bar;
}

void Qui3DWall::LinkScrollBar(bool link) {
  ScrollBar *bar = RetainScrollBar();
  if (!bar) return;
  // Removing before adding keeps a repeated link from registering the handler twice; with link
  // false, the removal is all that happens.
  bar->RemoveEventHandler(kEventScroll, this, QuiHandler(&Qui3DWall::OnScroll));
  if (link) bar->AddEventHandler(kEventScroll, this, QuiHandler(&Qui3DWall::OnScroll));
  bar->Release();
}

// The wall follows its bar: every change but the end of a thumb drag scrolls it there.
void Qui3DWall::OnScroll(Object *, EventArgs *args) {
  auto *scroll = dynamic_cast<ScrollEventArgs *>(args);
  if (!scroll) return;
  // The event is marked handled even when its type is then ignored, so the end of a thumb drag
  // counts as handled too.
  args->SetHandled(1);
  if (scroll->GetScrollEventType() == kThumbDone) return;
  ScrollTo(scroll->GetNewValue(), 0);
}

void Qui3DWall::UpdateScrollBarRange() {
  ScrollBar *bar = RetainScrollBar();
  if (!bar) return;
  double m = presenter_ ? presenter_->GetMaxScrollValue() : 0;
  bar->SetMinimum(0);
  // When nothing can scroll, the maximum is set to 1.0 so the bar does not get an empty range from
  // 0 to 0. The wall's own position is still clamped to 0.
  bar->SetMaximum(m == 0 ? 1.0 : m);
  bar->Release();
}

void Qui3DWall::UpdateScrollBarViewSize() {
  ScrollBar *bar = presenter_ ? RetainScrollBar() : nullptr;
  if (!bar) return;
  // The viewport size is the presenter's width, not its height, as the wall scrolls horizontally.
  bar->SetViewportSize(presenter_->GetActualWidth());
  bar->Release();
}

void Qui3DWall::UpdateScrollPosition() {
  double m = presenter_ ? presenter_->GetMaxScrollValue() : 0;
  // Pulls the position back into range after the content shrinks: 900 with a maximum of 600
  // becomes 600. The outer max has the last word, so the result is never below 0. If the position
  // does not move, SetScrollPosition returns early.
  SetScrollPosition(std::max(0.0, std::min(scroll_position_, m)), 1, 1, 0);
}

void Qui3DWall::UpdateScrollBarPosition() {
  ScrollBar *bar = RetainScrollBar();
  if (!bar) return;
  bar->SetValue(scroll_position_);
  bar->Release();
}

// ---- Item elements ----

Element *Qui3DWall::InstantItem() { return InstantFromTemplate(this); }

// The bottom row's element: an overlay panel with a name scope of its own, holding the item
// (drawn flat, through its render cache only), a fade that draws it at full strength and a
// second fade that draws it mirrored below at "ShadowTransparence".
Element *Qui3DWall::InstantShadowItem() {
  Element *item = InstantFromTemplate(this);
  if (!item) return nullptr;
  auto *panel = new OverlayPanel();
  auto *scope = new NameScope();
  // Each element registers its item under the same kShadowFirst name, so each needs its own scope
  // for the fades to find their own item.
  panel->RetainSetNameScope(scope);
  item->SetTransformRoot(1);
  panel->InsertChild(-1, item);
  scope->RegisterName(kShadowFirst, item);
  scope->Release();
  item->Release();
  auto fade = [panel](double transparence) {
    auto *f = new FadeInOut();
    f->SetRootRenderTransformElementName(kShadowRoot);
    f->SetFirstElement(kShadowFirst);
    f->SetTranspance(transparence);
    panel->InsertChild(-1, f);
    // The panel's child reference keeps the fade alive after this release, so the returned pointer
    // is good only while the panel holds it.
    f->Release();
    return f;
  };
  fade(1.0);
  FadeInOut *mirror = fade(GetShadowTransparence());
  // Flipping about the centre turns the copy upside down in place; about the top edge it would
  // also shift it by its own height.
  DPOINT centre{0.5, 0.5};
  mirror->SetValue(kPropRenderTransformOrigin, VT_DPoint, &centre);
  auto *group = new QuiTransformGroup();
  auto *flip = new QuiScaleTransform();
  flip->SetScaleY(-1.0);
  auto *down = new QuiTranslateTransform();
  // With an ItemHeight of 100 and a ShadowSpace of 10 the copy moves down 110, leaving a gap of 10
  // below the item. The flip is added before this move, since a flip applied afterwards would
  // reverse the offset. Both settings are read once, when the element is built.
  down->SetOffsetY(GetItemHeight() + GetShadowSpace());
  group->RetainAddTransform(flip);
  group->RetainAddTransform(down);
  flip->Release();
  down->Release();
  mirror->RetainSetRenderTransform(group);
  group->Release();
  return panel;
}

I3DWallDataItemUICustomize *Qui3DWall::RetainCustomize() const {
  if (!delegate_) return nullptr;
  void *out = nullptr;
  // QueryInterface returns 0 on success and adds a reference, which the caller releases. A
  // delegate without this interface gives null, and the three callbacks below are then skipped.
  if (delegate_->QueryInterface(kIID_I3DWallDataItemUICustomize, &out) != 0 || !out) return nullptr;
  return static_cast<I3DWallDataItemUICustomize *>(out);
}

void Qui3DWall::DidCreateUI(MultiTemplateGridIndex index, Element *element) {
  // The callback runs on its own reference, so the delegate object stays alive even if the handler
  // replaces it through RetainSetDataItemDelegate.
  if (I3DWallDataItemUICustomize *c = RetainCustomize()) {
    c->DidCreateUI(this, index, element);
    c->Release();
  }
}
void Qui3DWall::CustomizeUI(MultiTemplateGridIndex index, Element *element) {
  if (I3DWallDataItemUICustomize *c = RetainCustomize()) {
    c->CustomizeUI(this, index, element);
    c->Release();
  }
}
void Qui3DWall::WillDestroyUI(MultiTemplateGridIndex index, Element *element) {
  if (I3DWallDataItemUICustomize *c = RetainCustomize()) {
    c->WillDestroyUI(this, index, element);
    c->Release();
  }
}

}  // namespace PubQuindle
