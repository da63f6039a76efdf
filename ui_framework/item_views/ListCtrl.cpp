// The list control element: markup settings, the template parts, the column widths, both scroll
// positions with their bars, the focus line and the container hooks passed on to the head panel
// and the presenter.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quindle/Convert.h"
#include "quindle/ElementFactory.h"
#include "quindle/ListCtrl.h"
#include "quindle/QuiParser.h"
#include "quindle/ScrollBar.h"

namespace PubQuindle {

ListCtrl::ListCtrl() {
  SetClipBound(1);
  SetFocusable(1);
}

ListCtrl::~ListCtrl() = default;

Object *ListCtrl::Copy() {
  auto *copy = new ListCtrl();
  copy->_Copy(this);
  return copy;
}

void ListCtrl::_Copy(Object *source) { Element::_Copy(source); }

// The handlers come off while the references are still held, because the bars may live on in the
// template tree. With both fields cleared, GetHScrollBar and GetVScrollBar look the parts up by
// name again.
void ListCtrl::UnhookBars() {
  if (hooked_hbar_) hooked_hbar_->RemoveEventHandler(kEventScroll, this, QuiHandler(&ListCtrl::OnHScroll));
  if (hooked_vbar_) hooked_vbar_->RemoveEventHandler(kEventScroll, this, QuiHandler(&ListCtrl::OnVScroll));
  QuiReleaseClear(hooked_hbar_);
  QuiReleaseClear(hooked_vbar_);
}

// The head panel and the presenter hold a plain pointer back to this list, so Owner is cleared
// before each reference is dropped. A part that something else still holds then finds no owner
// instead of a dead one.
void ListCtrl::_Destroy() {
  UnhookBars();
  if (head_panel_) head_panel_->Owner = nullptr;
  QuiReleaseClear(head_panel_);
  if (presenter_) presenter_->Owner = nullptr;
  QuiReleaseClear(presenter_);
  col_widths_.clear();
  ListCtrlDataContainer::_Destroy();
}

// ---- Markup ----

signed char ListCtrl::Parse(QuiParser *parser) {
  signed char result = Element::Parse(parser);
  // An absent attribute and an empty one both give null, so the helpers below leave the field at
  // the value it already had.
  auto attr = [parser](const char *name) -> const char * {
    const char *t = parser->GetAttribute(name);
    return t && *t ? t : nullptr;
  };
  auto text = [&attr](const char *name, std::string &field) {
    if (const char *t = attr(name)) field = t;
  };
  auto number = [&attr](const char *name, double &field) {
    if (const char *t = attr(name)) field = Convert::ToDouble(t);
  };
  auto flag = [&attr](const char *name, bool &field) {
    if (const char *t = attr(name)) field = Convert::ToBoolean(t) != 0;
  };
  text("ItemTemplateKey", item_key_);
  text("HeadItemTemplateKey", head_key_);
  text("HeadEageTemplateKey", edge_key_);
  number("HeadHeight", head_height_);
  number("EageWidth", edge_width_);
  text("ListCtrlHead", head_name_);
  text("HScrollBar", hbar_name_);
  text("VScrollBar", vbar_name_);
  flag("AutoHideHScroll", auto_hide_h_);
  flag("AutoHideVScroll", auto_hide_v_);
  if (const char *t = attr("ItemTemplateWidth")) item_template_width_ = default_col_width_ = Convert::ToDouble(t);
  number("ItemTemplateHeight", row_height_);
  if (const char *t = attr("ColCount")) {
    long n = Convert::ToLong(t);
    // A count out of range leaves the earlier columns in place. The zero widths are placeholders
    // until OnApplyTemplate fills them in.
    if (n >= 0 && n <= kListMaxColumns) {
      SetColCount(n);
      col_widths_.assign(static_cast<size_t>(n), 0.0);
    } else {
      QuindleLog("ListCtrl: \"ColCount\" outside 0 to 1024 is ignored");
    }
  }
  text("ColWidth", col_text_);
  text("LCContentPresenter", presenter_name_);
  flag("LastFill", last_fill_);
  text("LastFillItem", fill_key_);
  text("LastFillHeadItem", head_fill_key_);
  // Runs after ColCount has been read because the count bounds the loop: with 3 columns,
  // ColItemTemplateKey0 to ColItemTemplateKey2 are looked up.
  for (long c = 0; c < GetColCount(); ++c) {
    std::string name = "ColItemTemplateKey" + std::to_string(c);
    if (const char *t = attr(name.c_str())) col_keys_[c] = t;
  }
  flag("ItemTramsform", item_transform_);
  number("ItemTramsformScaleMax", transform_max_);
  number("ItemTramsformSpeed", transform_speed_);
  flag("MultiSelect", multi_select_);
  // A negative minimum becomes 0 before the cast; cast directly, -1 would turn into a huge
  // unsigned width.
  if (const char *t = attr("MinColWidth")) min_col_width_ = static_cast<uint32_t>(std::max(0L, Convert::ToLong(t)));
  return result;
}

uint32_t ListCtrl::Property2Index(const char *name) {
  if (name && std::strcmp(name, "IsHScrollVisible") == 0) return kPropIsHScrollVisible;
  if (name && std::strcmp(name, "IsVScrollVisible") == 0) return kPropIsVScrollVisible;
  return Element::Property2Index(name);
}

// ---- Template and layout ----

Element *ListCtrl::FindPart(const std::string &name) {
  if (name.empty()) return nullptr;
  Element *found = nullptr;
  if (!FindElement(name.c_str(), &found)) return nullptr;
  return found;
}

Element *ListCtrl::GetListHead() { return FindPart(head_name_); }
Element *ListCtrl::FindLCContentPresenter() { return FindPart(presenter_name_); }

// Both paths hand the caller a reference to release: a new one on the hooked bar, or the one that
// came with the look-up. A part that is not a ScrollBar is released here and gives null.
ScrollBar *ListCtrl::GetHScrollBar() {
  if (hooked_hbar_) return QuiRetain(hooked_hbar_);
  Element *part = FindPart(hbar_name_);
  auto *bar = dynamic_cast<ScrollBar *>(part);
  if (part && !bar) part->Release();
  return bar;
}

ScrollBar *ListCtrl::GetVScrollBar() {
  if (hooked_vbar_) return QuiRetain(hooked_vbar_);
  Element *part = FindPart(vbar_name_);
  auto *bar = dynamic_cast<ScrollBar *>(part);
  if (part && !bar) part->Release();
  return bar;
}

signed char ListCtrl::OnApplyTemplate(Object *templ) {
  // The field is emptied before the old presenter is taken apart, so a hook that fires in the
  // meantime finds no presenter and does nothing.
  if (LCContentPresenter *old = presenter_) {
    presenter_ = nullptr;
    old->Owner = nullptr;
    if (Element *parent = old->GetParentElement()) parent->RemoveChild(old);
    old->Destroy();
  }
  // The old bars must go before the new template is applied. GetHScrollBar prefers a hooked bar,
  // so a leftover one would be returned further down in place of the new template's part.
  UnhookBars();
  if (head_panel_) head_panel_->Owner = nullptr;
  QuiReleaseClear(head_panel_);
  signed char result = Element::OnApplyTemplate(templ);
  // When the template gives no children, the list makes and inserts a presenter itself. Otherwise
  // the presenter is looked up by name and may be missing, which is why the other methods test
  // presenter_.
  if (GetChildCount() == 0) {
    presenter_ = new LCContentPresenter();
    InsertChild(-1, presenter_);
    result = 1;
  } else {
    Element *part = FindLCContentPresenter();
    presenter_ = dynamic_cast<LCContentPresenter *>(part);
    if (part && !presenter_) part->Release();
    if (presenter_) presenter_->UpdateSubTemplateItem(-1, -1);  // an empty line table
  }
  if (presenter_) presenter_->Owner = this;
  // The reference from GetHScrollBar is kept in hooked_hbar_ instead of being released; UnhookBars
  // gives it back.
  if (ScrollBar *bar = GetHScrollBar()) {
    hooked_hbar_ = bar;
    bar->AddEventHandler(kEventScroll, this, QuiHandler(&ListCtrl::OnHScroll));
  }
  if (ScrollBar *bar = GetVScrollBar()) {
    hooked_vbar_ = bar;
    bar->AddEventHandler(kEventScroll, this, QuiHandler(&ListCtrl::OnVScroll));
  }
  Element *head = GetListHead();
  head_panel_ = dynamic_cast<ListHeadPanel *>(head);
  if (head && !head_panel_) head->Release();
  if (head_panel_) head_panel_->Owner = this;
  if (min_col_width_ > default_col_width_) default_col_width_ = min_col_width_;
  size_t n = static_cast<size_t>(std::max(0L, GetColCount()));
  col_widths_.assign(n, default_col_width_);
  if (!col_text_.empty()) {
    size_t c = 0, start = 0;
    // Entries past the last column are ignored, and columns past the last entry keep the default.
    // With 4 columns, a default of 80, a minimum of 0 and "100,0,50", the widths become 100, 80,
    // 50 and 80. With a minimum of 20 the 0 is raised to 20, so the default does not replace it.
    while (c < n && start <= col_text_.size()) {
      size_t comma = col_text_.find(',', start);
      std::string piece = col_text_.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      double w = std::max(Convert::ToDouble(piece.c_str()), static_cast<double>(min_col_width_));
      col_widths_[c++] = w == 0 ? default_col_width_ : w;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return result;
}

DSize ListCtrl::MeasureCore(DSize available) {
  return MeasureTemplateFilled(available, presenter_ != nullptr);
}

void ListCtrl::ArrangeCore(const DRect &final_rect) { ArrangeFilled(final_rect); }

void ListCtrl::OnKeyDown(EventArgs *args) {
  if (presenter_) presenter_->OnKeyDown(args);
}

// ---- Builders ----

Element *ListCtrl::InstantFrom(const std::string &key, bool own_scope) {
  // The template root is only copied from, so its reference is released at once. The caller owns
  // the copy. Null comes back when the look-up finds nothing or the copy is not an Element.
  Element *root = RetainDataTemplateTree(key.c_str());
  if (!root) return nullptr;
  Object *copy = own_scope ? root->CopyObjectWithNameScope() : root->Copy();
  root->Release();
  auto *element = dynamic_cast<Element *>(copy);
  if (copy && !element) copy->Release();
  return element;
}

// The line plays no part in the choice. Column -1, a column without a key and a column with an
// empty key fall back to the common item template.
Element *ListCtrl::InstantUI(long, long column) {
  auto it = column != -1 ? col_keys_.find(column) : col_keys_.end();
  return InstantFrom(it != col_keys_.end() && !it->second.empty() ? it->second : item_key_, true);
}

// Head indexes are even for heads and odd for grips, so index 4 is the head of column 2. The width
// joins the head panel's running total only when an element was really made.
Element *ListCtrl::InstantHeadUI(long head_index) {
  Element *e = InstantFrom(head_key_, false);
  if (e && head_panel_) head_panel_->AddHeadWidth(GetColWidth(head_index / 2));
  return e;
}

Element *ListCtrl::InstantEageUI() {
  Element *e = InstantFrom(edge_key_, false);
  if (e && head_panel_) head_panel_->AddHeadWidth(edge_width_);
  return e;
}

Element *ListCtrl::InstantFillUI() { return InstantFrom(fill_key_, false); }
Element *ListCtrl::InstantFillHeadUI() { return InstantFrom(head_fill_key_, false); }

// ---- Geometry ----

void ListCtrl::SetItemHeight(double h) {
  // The range is renewed before the position, so the bar already has its new maximum when the
  // clamped value is set.
  if (h < 0) return;
  row_height_ = h;
  UpdateVScrollBarRange();
  UpdateVScrollPos();
}

void ListCtrl::SetColWidth(long column, double width) {
  // A width below the minimum is refused here, while SetHeadItemWidth stops at the minimum
  // instead.
  if (width < min_col_width_ || width < 0 || column < 0 || column >= static_cast<long>(col_widths_.size()) ||
      !head_panel_ || !presenter_)
    return;
  double &w = col_widths_[static_cast<size_t>(column)];
  // The head total takes the difference, so this must run while w still holds the old width: going
  // from 100 to 120 adds 20.
  head_panel_->AddHeadWidth(width - w);
  w = width;
  UpdateHScrollBarRange();
  UpdateHScrollPos();
}

// Answers 0 while the head panel or the presenter is missing, even for a column whose width is
// stored. GetItemTotalWidth sums the stored widths without that condition.
double ListCtrl::GetColWidth(long column) const {
  if (column < 0 || column >= static_cast<long>(col_widths_.size()) || !head_panel_ || !presenter_) return 0;
  return col_widths_[static_cast<size_t>(column)];
}

void ListCtrl::SetHeadItemWidth(double change, long grip_index) {
  // A grip's index is 2 * column + 1, so grip 5 resizes column (5 - 1) / 2 = 2.
  long column = (grip_index - 1) / 2;
  if (column < 0 || column >= static_cast<long>(col_widths_.size())) return;
  resizing_column_ = column;
  double &w = col_widths_[static_cast<size_t>(column)];
  double min = min_col_width_;
  // The head total must change by what the column really loses. With a width of 50, a minimum of
  // 30 and a change of -40, the column stops at 30 and the total drops by 20, not 40.
  if (w + change < min) {
    if (head_panel_) head_panel_->AddHeadWidth(-(w - min));
    w = min;
  } else {
    if (head_panel_) head_panel_->AddHeadWidth(change);
    w += change;
  }
  UpdateHScrollBarRange();
  UpdateHScrollPos();
}

double ListCtrl::GetItemTotalWidth() const {
  double sum = 0;
  for (double w : col_widths_) sum += w;
  return sum;
}

long ListCtrl::GetRowCount() const { return presenter_ ? presenter_->GetRowCountNum() : 0; }

void ListCtrl::GetVisibleTemplate(long *first_line, long *end_line, long *first_col, long *end_col) {
  if (presenter_) {
    presenter_->GetVisibleTemplate(first_line, end_line, first_col, end_col);
    return;
  }
  for (long *p : {first_line, end_line, first_col, end_col})
    if (p) *p = -1;
}

// ---- Scrolling ----

double ListCtrl::_HScrollTo(double x, signed char clamp) {
  // Without clamp the value is stored as given, even outside the range.
  if (clamp) {
    double m = presenter_ ? presenter_->GetMaxHScrollValue() : 0;
    if (ScrollBar *bar = GetHScrollBar()) {
      bar->SetMaximum(m);
      bar->Release();
    }
    x = std::clamp(x, 0.0, m);
  }
  SetHScrollPos(x);
  return hpos_;
}

double ListCtrl::_VScrollTo(double y, signed char clamp) {
  if (clamp) {
    double m = presenter_ ? presenter_->GetMaxVScrollValue() : 0;
    if (ScrollBar *bar = GetVScrollBar()) {
      bar->SetMaximum(m);
      bar->Release();
    }
    y = std::clamp(y, 0.0, m);
  }
  SetVScrollPos(y);
  return vpos_;
}

// Returns the distance really moved: from 90 with a maximum of 100, a clamped step of 30 ends at
// 100 and returns 10.
double ListCtrl::_HScrollBy(double d, signed char clamp) {
  double old = hpos_;
  return _HScrollTo(old + d, clamp) - old;
}

double ListCtrl::_VScrollBy(double d, signed char clamp) {
  double old = vpos_;
  return _VScrollTo(old + d, clamp) - old;
}

// The position is stored first because the head panel reads it back when it places the heads. Head
// panel and presenter are both told, so heads and cells move together.
void ListCtrl::SetHScrollPos(double x) {
  hpos_ = x;
  if (ScrollBar *bar = GetHScrollBar()) {
    bar->SetValue(x);
    bar->Release();
  }
  if (head_panel_) head_panel_->LInfoUpdated(kLInfoChildren, 1);
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

// The head panel is left out, as its heads do not depend on the vertical position. The event goes
// out last, when vpos_ already holds the new value, and also when the value did not change.
void ListCtrl::SetVScrollPos(double y) {
  vpos_ = y;
  if (ScrollBar *bar = GetVScrollBar()) {
    bar->SetValue(y);
    bar->Release();
  }
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
  ScrollEventArgs args(kEventLCVScrollChanged, this, kScrollThumbMove, y);
  RouteEvent(&args);
}

void ListCtrl::UpdateBarRange(bool vertical) {
  ScrollBar *bar = vertical ? GetVScrollBar() : GetHScrollBar();
  if (!bar) return;
  double m = !presenter_ ? 0 : vertical ? presenter_->GetMaxVScrollValue() : presenter_->GetMaxHScrollValue();
  bar->SetMinimum(0);
  // With nothing to scroll the maximum becomes 1, which keeps the bar's range from being empty.
  // The bar is then hidden or disabled, depending on the auto-hide flag of its direction.
  bar->SetMaximum(m == 0 ? 1.0 : m);
  if (vertical) SetIsVScrollVisible(m != 0);
  else SetIsHScrollVisible(m != 0);
  if (vertical ? auto_hide_v_ : auto_hide_h_) bar->SetVisible(m != 0);
  else bar->SetEnable(m != 0);
  bar->Release();
}

void ListCtrl::UpdateHScrollBarRange() { UpdateBarRange(false); }
void ListCtrl::UpdateVScrollBarRange() { UpdateBarRange(true); }

void ListCtrl::UpdateHScrollBarViewSize() {
  ScrollBar *bar = presenter_ ? GetHScrollBar() : nullptr;
  if (!bar) return;
  bar->SetViewportSize(presenter_->GetActualWidth());
  bar->Release();
}

void ListCtrl::UpdateVScrollBarViewSize() {
  ScrollBar *bar = presenter_ ? GetVScrollBar() : nullptr;
  if (!bar) return;
  bar->SetViewportSize(presenter_->GetActualHeight());
  bar->Release();
}

void ListCtrl::UpdateHScrollPos() {
  double m = presenter_ ? presenter_->GetMaxHScrollValue() : 0;
  // Brings the position back into range after the content shrank: 300 becomes 200 when the maximum
  // falls to 200. The inner max keeps the upper bound from dropping below 0, since std::clamp
  // needs its bounds in order.
  SetHScrollPos(std::clamp(hpos_, 0.0, std::max(0.0, m)));
}

void ListCtrl::UpdateVScrollPos() {
  double m = presenter_ ? presenter_->GetMaxVScrollValue() : 0;
  SetVScrollPos(std::clamp(vpos_, 0.0, std::max(0.0, m)));
}

signed char ListCtrl::HScrollTemplateToVisible(long index) {
  return presenter_ ? presenter_->HScrollTemplateToVisible(index, 0) : 0;
}

signed char ListCtrl::VScrollTemplateToVisible(long line) {
  return presenter_ ? presenter_->VScrollTemplateToVisible(line, 0) : 0;
}

void ListCtrl::SetIsHScrollVisible(signed char on) { UpdateValue(kPropIsHScrollVisible, VT_Bool, &on); }
void ListCtrl::SetIsVScrollVisible(signed char on) { UpdateValue(kPropIsVScrollVisible, VT_Bool, &on); }

void ListCtrl::OnHScroll(Object *, EventArgs *args) {
  if (!args) return;
  // Set before the type check, so arguments of another kind are consumed too, without any
  // scrolling.
  args->SetHandled(1);
  if (auto *s = dynamic_cast<ScrollEventArgs *>(args)) _HScrollTo(s->GetNewValue(), 1);
}

void ListCtrl::OnVScroll(Object *, EventArgs *args) {
  if (!args) return;
  args->SetHandled(1);
  if (auto *s = dynamic_cast<ScrollEventArgs *>(args)) _VScrollTo(s->GetNewValue(), 1);
}

// ---- Focus and selection ----

void ListCtrl::SetFocusLineIndex(long line, signed char exclusive) {
  // Without a line table the request is parked, and a later one replaces it. focus_line_ keeps its
  // old value until the request is made again.
  if (!presenter_ || !presenter_->HasLineTable()) {
    pending_focus_ = true;
    pending_line_ = line;
    pending_exclusive_ = exclusive;
    return;
  }
  focus_line_ = line;
  SelectLineItem(line, exclusive);
  if (item_transform_) presenter_->AddItemTransformTimer();
}

bool ListCtrl::TakePendingFocus(long *line, signed char *exclusive) {
  // The parked request can be taken once. The outputs are written only when the answer is true.
  if (!pending_focus_) return false;
  pending_focus_ = false;
  *line = pending_line_;
  *exclusive = pending_exclusive_;
  return true;
}

void ListCtrl::UpdateIndex() {
  long n = GetColCount();
  // The index of the last line: 10 cells in 4 columns give 9 / 4 = 2, the part-filled third line.
  // A focus line past it is pulled back, and a smaller one is not touched.
  long top = n > 0 ? (PeekDataArray() ? GetCount() - 1 : -1) / n : 0;
  if (focus_line_ > top) focus_line_ = top;
}

long ListCtrl::GetMultiSelectIndex(int *lines, long capacity) const {
  long n = GetColCount();
  if (n <= 0) return 0;
  long count = 0;
  for (long line = 0; line * n < GetCount(); ++line) {
    // A line counts as selected by its first cell alone. Counting goes on past capacity and lines
    // may be null, so a first call with null tells how large the buffer must be.
    if (!IsSelectedItem(line * n)) continue;
    if (lines && count < capacity) lines[count] = static_cast<int>(line);
    ++count;
  }
  return count;
}

long ListCtrl::CalcRowIndexbyPoint(double x, double y) {
  return presenter_ ? presenter_->CalcRowIndexbyWndPoint(x, y) : -1;
}

void ListCtrl::InvalidateLineTemplate(long line) {
  long n = GetColCount();
  if (!presenter_ || n <= 0 || line < 0) return;
  for (long i = line * n; i < (line + 1) * n && i < GetCount(); ++i) presenter_->ItemInvalidated(i);
}

void ListCtrl::InvalidateColTemplate(long column) {
  long n = GetColCount();
  if (!presenter_ || n <= 0 || column < 0 || GetCount() == 0) return;
  for (long i = column; i < GetCount(); i += n) presenter_->ItemInvalidated(i);
}

// The caller must release the element it gets. Null means that the presenter has no node for this
// cell.
Element *ListCtrl::RetainTemplateByIndex(long index) {
  ListCtrlItem *node = presenter_ ? presenter_->FindTemplateItemByIndex(index) : nullptr;
  return node ? QuiRetain(node->element) : nullptr;
}

long ListCtrl::GetIndexByTemplate(Element *element) {
  ListCtrlItem *node = presenter_ ? presenter_->FindTemplateItemByElement(element) : nullptr;
  return node ? node->index : -1;
}

// Takes a head index, not a column number: 2 * column for the head, 2 * column + 1 for its grip.
Element *ListCtrl::RetainHeadTemplateByIndex(long head_index) {
  ListCtrlItem *node = head_panel_ ? head_panel_->FindHeadTemplateItemByHeadIndex(head_index) : nullptr;
  return node ? QuiRetain(node->element) : nullptr;
}

long ListCtrl::GetHeadIndexByHeadTemplate(Element *element) {
  ListCtrlItem *node = head_panel_ ? head_panel_->FindHeadTemplateItemByElement(element) : nullptr;
  return node ? node->index : -1;
}

Element *ListCtrl::RetainFillItemTemplateByIndex(long line) {
  ListCtrlItem *node = presenter_ ? presenter_->FindFillItemByIndex(line) : nullptr;
  return node ? QuiRetain(node->element) : nullptr;
}

long ListCtrl::GetFillItemIndexByTemplate(Element *element) {
  ListCtrlItem *node = presenter_ ? presenter_->FindFillItemByElement(element) : nullptr;
  return node ? node->index : -1;
}

Element *ListCtrl::RetainHeadFillItemByIndex(long head_index) {
  ListCtrlItem *node = head_panel_ ? head_panel_->FindHeadFillItemByIndex(head_index) : nullptr;
  return node ? QuiRetain(node->element) : nullptr;
}

long ListCtrl::GetHeadFillItemIndexByTemplate(Element *element) {
  ListCtrlItem *node = head_panel_ ? head_panel_->FindHeadFillItemByElement(element) : nullptr;
  return node ? node->index : -1;
}

void ListCtrl::NotifyItemTransformEnd(long line) {
  ItemTransformMaxEventArgs args(kEventLCItemTransformMax, this, line);
  RouteEvent(&args);
}

// ---- Hooks ----

void ListCtrl::ItemSelected(long index) {
  // The container calls this after it has written the flag, so IsSelectedItem already gives the
  // new state.
  if (presenter_) presenter_->ItemSelected(index);
}
void ListCtrl::ItemUnselected(long index) {
  if (presenter_) presenter_->ItemUnselected(index);
}
void ListCtrl::ItemInvalidated(long index) {
  if (presenter_) presenter_->ItemInvalidated(index);
}
void ListCtrl::LineInsertedAtIndex(long line) {
  if (presenter_) presenter_->LineInsertedAtIndex(line);
}
void ListCtrl::LineRemovedAtIndex(long line) {
  if (presenter_) presenter_->LineRemovedAtIndex(line);
}
void ListCtrl::ColInsertedAtIndex(long column) {
  // The head panel goes first because its HeadInsertedAtIndex raises the column count and adds the
  // width; the presenter is then told with both in place.
  if (head_panel_) head_panel_->HeadInsertedAtIndex(column);
  if (presenter_) presenter_->ColInsertedAtIndex(column);
}
void ListCtrl::ColRemovedAtIndex(long column) {
  // The same order as for insertion: the head panel lowers the column count and erases the width
  // before the presenter hears of the change.
  if (head_panel_) head_panel_->HeadRemovedAtIndex(column);
  if (presenter_) presenter_->ColRemovedAtIndex(column);
}
void ListCtrl::DataArrayChanged(long old_count) {
  if (presenter_) presenter_->DataArrayChanged(old_count);
  // The next measure of the head panel makes a new filler if one is still wanted and there is
  // room.
  if (head_panel_) head_panel_->DestroyHeadFiller();
}

}  // namespace PubQuindle
