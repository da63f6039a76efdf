// The scroll panel: its items and content elements, the item delegate, the scroll position and
// the named scroll bar that mirrors it.
#include "quindle/ScrollPanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/QuiValue.h"
#include "quindle/ScrollBar.h"

namespace PubQuindle {

namespace {

const double kItemSpaceDefault = 0, kOverScrollDefault = 100;
const DRect kContentMarginDefault{0, 0, 0, 0};
const signed char kAutoHideDefault = 1;
// Shared by all the VT_Dword rows below. Zero is the first entry of each name list, so a new panel
// starts with TouchScroll On, MeasureOrder Ascending, ArrangeOrder Head, Direction Vertical and
// MouseWheelScroll On.
const uint32_t kZero = 0;
const PropTableRow s_DDPMPI_ScrollPanel[] = {
    {"ItemSpace", kPropItemSpace, VT_Double, &kItemSpaceDefault, 0},
    {"ContentMargin", kPropContentMargin, VT_DRect, &kContentMarginDefault, 0},
    {"AutoHideScroll", kPropAutoHideScroll, VT_Bool, &kAutoHideDefault, 0},
    {"TouchScroll", kPropTouchScroll, VT_Dword, &kZero, 0},
    {"MeasureOrder", kPropMeasureOrder, VT_Dword, &kZero, 0},
    {"ArrangeOrder", kPropArrangeOrder, VT_Dword, &kZero, 0},
    {"Direction", kPropSPDirection, VT_Dword, &kZero, 0},
    {"OverScroll", kPropOverScroll, VT_Double, &kOverScrollDefault, 0},
    {"MouseWheelScroll", kPropMouseWheelScroll, VT_Dword, &kZero, 0},
};
constexpr int kScrollPanelRows = static_cast<int>(std::size(s_DDPMPI_ScrollPanel));

const QuiNamedValue kTouchScrollNames[] = {{"On", 0}, {"Off", 1}, {"OnTouchScreen", 2}};
const QuiNamedValue kMeasureOrderNames[] = {{"Ascending", 0}, {"Descending", 1}};
const QuiNamedValue kArrangeOrderNames[] = {{"Head", 0}, {"Tail", 1}};
const QuiNamedValue kDirectionNames[] = {{"Vertical", 0}, {"Horizontal", 1}};
// On is 0 and Off is 1, the reverse of a boolean, so code that reads the stored value must test
// for 0 to find the wheel enabled.
const QuiNamedValue kOnOffNames[] = {{"On", 0}, {"Off", 1}};

struct NamedAttribute {
  uint32_t id;
  const QuiNamedValue *names;
  int count;
};
// Each id here must also have a row in s_DDPMPI_ScrollPanel, because Parse takes the attribute
// name from that row without a null test. The count must match the length of the name list.
const NamedAttribute kNamedAttributes[] = {
    {kPropTouchScroll, kTouchScrollNames, 3},   {kPropMeasureOrder, kMeasureOrderNames, 2},
    {kPropArrangeOrder, kArrangeOrderNames, 2}, {kPropSPDirection, kDirectionNames, 2},
    {kPropMouseWheelScroll, kOnOffNames, 2},
};

}  // namespace

void InsertScrollPanelDefProp() { InsertDefPropTable(s_DDPMPI_ScrollPanel, kScrollPanelRows); }

// Searches depth first, this element before its children, so the first presenter in child order
// wins. The result carries a reference the caller must release; null means the subtree has none.
Element *Element::FindSPContentPresenter() {
  if (dynamic_cast<SPContentPresenter *>(this)) return QuiRetain(this);
  for (size_t i = 0; i < GetChildCount(); ++i)
    if (Element *found = GetChild(i)->FindSPContentPresenter()) return found;
  return nullptr;
}

ScrollPanel::ScrollPanel() = default;

// Only gives back references that are still held. Detaching the presenter and destroying the
// content happen in _Destroy, which leaves these fields empty, so nothing is released twice.
ScrollPanel::~ScrollPanel() {
  QuiReleaseClear(delegate_);
  QuiReleaseClear(presenter_);
  QuiReleaseClear(bar_with_handler_);
  for (Element *e : content_) e->Release();
}

Object *ScrollPanel::Copy() {
  auto *copy = new ScrollPanel();
  copy->_Copy(this);
  return copy;
}

void ScrollPanel::_Copy(Object *source) { Element::_Copy(source); }

void ScrollPanel::_Destroy() {
  // Holds the panel alive through the teardown, since dropping handlers, items and children may
  // give up other references to it. The Release at the end matches it.
  AddRef();
  DropScrollBarHandler();
  // With the delegate gone first, QueryDelegate returns null, so removing the items below sends no
  // WillDestroyUI calls.
  QuiReleaseClear(delegate_);
  RemoveAllItem();
  if (SPContentPresenter *presenter = presenter_) {
    // The field is cleared before Detach, so a call back into the panel during the teardown finds
    // no presenter.
    presenter_ = nullptr;
    presenter->Detach();
    presenter->Release();
  }
  // Moved to a local so that code run by Destroy sees an empty content list and not one that is
  // half torn down.
  auto content = std::move(content_);
  content_.clear();
  for (Element *e : content) e->Destroy();  // each gives up the list's reference
  Element::_Destroy();
  Release();
}

signed char ScrollPanel::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  for (const char *name : {"ItemSpace", "OverScroll"}) {
    if (const char *t = panels::Attribute(parser, name)) {
      double v = Convert::ToDouble(t);
      SetValue(panels::TableId(s_DDPMPI_ScrollPanel, kScrollPanelRows, name), VT_Double, &v);
    }
  }
  if (const char *t = panels::Attribute(parser, "ContentMargin")) {
    DRect r = Convert::ToDRect(t);
    SetValue(kPropContentMargin, VT_DRect, &r);
  }
  if (const char *t = panels::Attribute(parser, "AutoHideScroll")) {
    signed char on = Convert::ToBoolean(t);
    SetValue(kPropAutoHideScroll, VT_Bool, &on);
  }
  for (const NamedAttribute &a : kNamedAttributes) {
    // The property is known by id here, but the parser needs its name, so the row is looked up
    // first.
    const PropTableRow *row = nullptr;
    for (const PropTableRow &r : s_DDPMPI_ScrollPanel)
      if (r.id == a.id) row = &r;
    uint32_t v = 0;
    const char *t = panels::Attribute(parser, row->name);
    // Text that matches no name leaves the property unset, so it keeps its default and does not
    // become 0 by accident.
    if (t && ParseNamedValue(t, a.names, a.count, &v)) SetValue(a.id, VT_Dword, &v);
  }
  if (const char *t = parser->GetAttribute("ScrollBar")) SetScrollBarName(t);
  return 1;
}

uint32_t ScrollPanel::Property2Index(const char *name) {
  uint32_t id = panels::TableId(s_DDPMPI_ScrollPanel, kScrollPanelRows, name);
  // An id of 0 means the table has no such name, and the base class is asked.
  return id ? id : Element::Property2Index(name);
}

signed char ScrollPanel::ParseValue(const char *name, const char *text, QuiValue **out) {
  // A name from the panel's own table is settled here even if its text fails to parse; the base
  // class sees only other names.
  if (panels::TableId(s_DDPMPI_ScrollPanel, kScrollPanelRows, name))
    return panels::ParseTableValue(s_DDPMPI_ScrollPanel, kScrollPanelRows, name, text, out);
  return Element::ParseValue(name, text, out);
}

DRect ScrollPanel::GetContentMargin() {
  DRect r{0, 0, 0, 0};
  GetValue(kPropContentMargin, VT_DRect, &r);
  return r;
}

signed char ScrollPanel::OnApplyTemplate(Object *templ) {
  // The old presenter has to go before the template is applied. Otherwise it would still be a
  // child, the child count would not be 0, and the search below could find it again.
  if (SPContentPresenter *old = presenter_) {
    presenter_ = nullptr;
    old->Detach();
    RemoveChild(old);
    old->Destroy();  // gives up the panel's reference
  }
  signed char applied = Element::OnApplyTemplate(templ);
  // There are three outcomes. With no children the panel makes its own presenter; with a presenter
  // somewhere in the template it adopts that one; with children but no presenter, presenter_ stays
  // null and the method returns early.
  if (GetChildCount() == 0) {
    presenter_ = new SPContentPresenter();
    InsertChild(-1, presenter_);
    applied = 1;
  } else if (Element *found = FindSPContentPresenter()) {
    // The cast holds because the search returns only elements that passed a dynamic_cast to this
    // type. The reference it added becomes the panel's.
    presenter_ = static_cast<SPContentPresenter *>(found);
  }
  if (!presenter_) return applied;
  presenter_->SetOwner(this);
  // The name may now lead to a different bar, so the handler on the earlier one is removed before
  // a new one is added. Without this, applying a template twice could leave two handlers.
  DropScrollBarHandler();
  if (ScrollBar *bar = RetainScrollBar()) {
    bar->AddEventHandler(kEventScroll, this, QuiHandler(&ScrollPanel::OnScroll));
    // Keeps the reference from RetainScrollBar; DropScrollBarHandler releases it.
    bar_with_handler_ = bar;
  }
  presenter_->UpdateScroll();
  return applied;
}

// Works on the remembered bar and not on a fresh lookup by name, which could give another bar or
// none. The field is cleared first, so a second call does nothing.
void ScrollPanel::DropScrollBarHandler() {
  if (ScrollBar *bar = bar_with_handler_) {
    bar_with_handler_ = nullptr;
    bar->RemoveEventHandler(kEventScroll, this, QuiHandler(&ScrollPanel::OnScroll));
    bar->Release();
  }
}

DSize ScrollPanel::MeasureCore(DSize available) {
  // A panel that no template reached still gets its presenter.
  return MeasureTemplateFilled(available, presenter_ != nullptr);
}

void ScrollPanel::ArrangeCore(const DRect &final_rect) { ArrangeFilled(final_rect); }

void ScrollPanel::RetainSetDelegate(IUnknown *delegate) {
  if (delegate == delegate_) return;
  IUnknown *old = delegate_;
  delegate_ = delegate;
  // The new delegate is retained before the old one is released, in case the old one holds the
  // last other reference to it.
  if (delegate_) delegate_->AddRef();
  if (old) old->Release();
}

// A result of 0 from QueryInterface means success. The returned interface carries its own
// reference, which each caller here releases after its call.
ISPDataItemUICustomize *ScrollPanel::QueryDelegate() const {
  if (!delegate_) return nullptr;
  void *out = nullptr;
  if (delegate_->QueryInterface(kIID_ISPDataItemUICustomize, &out) != 0 || !out) return nullptr;
  return static_cast<ISPDataItemUICustomize *>(out);
}

void ScrollPanel::_InsertItemAt(long index, long count, long content_index) {
  if (count < 0) return;
  long n = GetItemCount();
  // An index outside the list means append: with 5 items, both -1 and 9 become 5.
  if (index < 0 || index > n) index = n;
  SPMeasureItem record;
  // All count new records share this content_index. A value of 0 or more points into content_; a
  // negative one makes InstantItem ask the delegate.
  record.content_index = content_index;
  items_.insert(items_.begin() + index, static_cast<size_t>(count), record);
  if (presenter_) {
    presenter_->InsertItemAt(index, count);
    presenter_->LInfoUpdated(kLInfoWidth, 1);
  }
}

// The range must lie inside items_; both callers see to that. Elements are given up while their
// records still exist, because RemoveItemElement reads the record to tell content from delegate
// items.
void ScrollPanel::RemoveRecords(long start, long count) {
  for (long i = start; i < start + count; ++i) {
    SPMeasureItem &r = items_[static_cast<size_t>(i)];
    if (Element *e = r.measuring) {
      r.measuring = nullptr;
      RemoveItemElement(i, e);
    }
  }
  // The presenter is told before the erase, so a call it makes back into IsContentItem still finds
  // these records at their old indexes.
  if (presenter_) presenter_->RemoveItemAt(start, count);
  items_.erase(items_.begin() + start, items_.begin() + start + count);
  if (presenter_) {
    presenter_->SetResultPending();
    presenter_->LInfoUpdated(kLInfoWidth, 1);
  }
}

void ScrollPanel::RemoveItemAt(long index, long count) {
  long n = GetItemCount();
  if (count < 1 || n == 0) return;
  // With 5 items, index 3 and count 10 give start 3 and remove 2; index 9 gives start 4 and
  // removes the last item. The test for an empty list above also keeps the upper bound of the
  // clamp from falling to -1.
  long start = std::clamp(index, 0L, n - 1);
  RemoveRecords(start, std::min(count, n - start));
}

// Only the records go. content_ keeps its elements, so content pushed later still gets the next
// free index there.
void ScrollPanel::RemoveAllItem() {
  if (!items_.empty()) RemoveRecords(0, GetItemCount());
  if (presenter_) presenter_->RemoveAllItem();
}

void ScrollPanel::PushRetainContentElement(Element *element) {
  if (!element) return;
  // The list takes its own reference and the caller keeps the one it had. The record appended next
  // stores the position in this list: the third element pushed gets content index 2.
  content_.push_back(QuiRetain(element));
  _InsertItemAt(-1, 1, static_cast<long>(content_.size()) - 1);
}

Element *ScrollPanel::RetainContentElementByIndex(long index) const {
  if (index < 0 || index >= GetContentCount()) return nullptr;
  return QuiRetain(content_[static_cast<size_t>(index)]);
}

// The comparison ignores case and the first match in push order wins. The caller must release the
// result.
Element *ScrollPanel::RetainContentElementByName(const char *name) const {
  if (!name) return nullptr;
  for (Element *e : content_)
    if (e && stricmp(e->GetID(), name) == 0) return QuiRetain(e);
  return nullptr;
}

long ScrollPanel::GetIndexByElement(Element *element) const {
  return presenter_ ? presenter_->GetIndexByElement(element) : -1;
}

// Finds or makes the element for one item. The measuring record and the shown item can pass one
// element between them, so it is not built twice: each side's pointer is cleared as the other
// takes it, and the reference moves to the caller. Only when neither has it is a content element
// retained or the delegate asked to create one.
Element *ScrollPanel::InstantItem(long index, signed char for_measuring) {
  if (index < 0 || index >= GetItemCount() || !presenter_) return nullptr;
  SPMeasureItem &record = items_[static_cast<size_t>(index)];
  if (for_measuring) {
    if (SPItem *shown = presenter_->FindSPItemByIndex(index); shown && shown->element) {
      Element *e = shown->element;
      shown->element = nullptr;
      return e;
    }
  } else if (Element *e = record.measuring) {
    record.measuring = nullptr;
    return e;
  }
  Element *made = nullptr;
  if (record.content_index >= 0) {
    made = RetainContentElementByIndex(static_cast<long>(record.content_index));
  } else if (ISPDataItemUICustomize *d = QueryDelegate()) {
    // The delegate may change the items during this call, so record must not be used after it.
    made = d->CreateUI(this, index);
    d->Release();
  }
  // Gone while the delegate ran.
  if (!presenter_) {
    if (made) made->Release();
    return nullptr;
  }
  if (!made) return nullptr;
  // The element joins the presenter before CustomizeItem, so DidCreateUI sees it already in the
  // tree.
  presenter_->InsertChild(-1, made);
  CustomizeItem(index, made);
  return made;
}

void ScrollPanel::CustomizeItem(long index, Element *element) {
  if (index < 0 || index >= GetItemCount() || items_[static_cast<size_t>(index)].content_index >= 0) return;
  if (ISPDataItemUICustomize *d = QueryDelegate()) {
    d->DidCreateUI(this, index, element);
    d->Release();
  }
}

bool ScrollPanel::IsContentItem(long index) const {
  return index >= 0 && index < GetItemCount() && items_[static_cast<size_t>(index)].content_index >= 0;
}

// For content this returns the reference InstantItem took. For a delegate's item it only announces
// the removal, and the element must stay alive for RemoveItemElement to destroy.
void ScrollPanel::ItemWillRemove(long index, Element *element) {
  if (!element) return;
  if (IsContentItem(index)) {
    element->Release();
  } else if (ISPDataItemUICustomize *d = QueryDelegate()) {
    d->WillDestroyUI(this, index, element);
    d->Release();
  }
}

void ScrollPanel::RemoveItemElement(long index, Element *element) {
  if (!element) return;
  // Decided before ItemWillRemove, because the delegate may change the items there and the index
  // could then mean another record.
  bool content = IsContentItem(index);
  ItemWillRemove(index, element);
  // The element outlives the Release just made, since content_ still holds it, and can be inserted
  // again later.
  if (content && presenter_) presenter_->RemoveChild(element);
  // A delegate's element leaves the presenter torn down, with the reference the delegate gave.
  if (!content) element->Destroy();
}

void ScrollPanel::InvalidateMeasure(long index) {
  if (presenter_) presenter_->InvalidateMeasure(index);
}

void ScrollPanel::SetScrollPos(double pos, signed char remeasure, signed char sync_bar) {
  // NaN on either side counts as a change, as it equals nothing, itself included.
  bool changed = pos != scroll_pos_ || std::isnan(pos) || std::isnan(scroll_pos_);
  if (changed) {
    scroll_pos_ = pos;
    if (remeasure && presenter_) presenter_->LInfoUpdated(kLInfoWidth, 1);
  }
  // Outside the change test on purpose: a bar that has drifted is set right even when the panel's
  // position stays the same.
  if (sync_bar) {
    if (ScrollBar *bar = RetainScrollBar()) {
      bar->SetValue(scroll_pos_);
      bar->Release();
    }
  }
  if (changed) {
    // Raised last, so handlers see the new position stored and, if asked for, the bar already in
    // step.
    ScrollEventArgs args(kEventSPScrollPos, this, kScrollThumbMove, scroll_pos_);
    RouteEvent(&args);
  }
}

void ScrollPanel::ScrollTo(double pos, signed char animated) {
  // With a maximum of 300, 450 becomes 300 and -20 becomes 0. The inner max keeps the upper bound
  // from going below 0, which std::clamp does not allow.
  double target = std::clamp(pos, 0.0, std::max(0.0, GetMaxScrollValue()));
  if (!animated) {
    SetScrollPos(target, 1, 1);
  } else if (presenter_) {
    presenter_->PrepareAnimationScroll(1);
    // The animation takes a distance and not a position: from 120 to a target of 300 it is given
    // 180. Without a presenter an animated scroll does nothing.
    presenter_->AnimationScrollBy(target - scroll_pos_);
  }
}

// Counts from the position at the time of the call, not from the target of an animation still
// running.
void ScrollPanel::ScrollBy(double delta, signed char animated) { ScrollTo(scroll_pos_ + delta, animated); }

// Unlike ScrollTo, this can skip the clamp and leave the range, for example to -30, and it lets
// the caller hold back the new layout.
void ScrollPanel::_ScrollTo(double pos, signed char clamp, signed char remeasure) {
  if (clamp) pos = std::clamp(pos, 0.0, std::max(0.0, GetMaxScrollValue()));
  SetScrollPos(pos, remeasure, 1);
}

void ScrollPanel::_ScrollBy(double delta, signed char clamp, signed char remeasure) {
  _ScrollTo(scroll_pos_ + delta, clamp, remeasure);
}

double ScrollPanel::GetMaxScrollValue() { return presenter_ ? presenter_->GetMaxScrollValue() : 0; }

// Looks the name up on each call, so it follows changes in the tree. The caller releases the
// result; an element of another type is released here and counts as no bar.
ScrollBar *ScrollPanel::RetainScrollBar() {
  if (scroll_bar_name_.empty()) return nullptr;
  Element *found = nullptr;
  if (!FindElement(scroll_bar_name_.c_str(), &found) || !found) return nullptr;
  if (auto *bar = dynamic_cast<ScrollBar *>(found)) return bar;
  found->Release();
  return nullptr;
}

void ScrollPanel::OnScroll(Object *, EventArgs *args) {
  args->SetHandled(1);
  auto *scroll = static_cast<ScrollEventArgs *>(args);
  if (scroll->GetScrollEventType() == kScrollThumbDone) return;
  // The position is cut to a whole number, 12.7 to 12. The bar is the source of this change, so it
  // is not written back to.
  SetScrollPos(std::trunc(scroll->GetNewValue()), 1, 0);
}

}  // namespace PubQuindle
