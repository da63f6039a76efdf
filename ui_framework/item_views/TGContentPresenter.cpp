// The template grid presenter: elements for the visible items only, built from the grid's data
// template, recycled through the spare queues (last in, first out), bound through the grid's
// DidCreateUI and CustomizeUI and unbound through WillDestroyUI; optional line elements behind
// them; arrange and the reactions to data changes. Geometry is in TGGeometry.cpp.
#include <algorithm>
#include <cmath>

#include "quindle/TemplateGrid.h"

namespace PubQuindle {

namespace {

// Rounded to 1/10000 (add 0.5 and truncate).
double Round4(double v) { return std::trunc(v * 10000.0 + 0.5) / 10000.0; }

// Ends the element through Destroy and deletes only the record itself; a record without an element
// is accepted. The pointer is dead afterwards, which is why both DeleteRecords overloads clear
// their list.
void DeleteRecord(TemplateItem *record) {
  if (record->element) record->element->Destroy();
  delete record;
}

}  // namespace

// Depth-first search that tests a node before its children, so the first presenter met in child
// order wins. The result has gone through QuiRetain, so the caller holds a reference it must give
// back. A null root or no match gives nullptr.
TGContentPresenter *FindTGContentPresenter(Element *root) {
  if (!root) return nullptr;
  if (auto *p = dynamic_cast<TGContentPresenter *>(root)) return QuiRetain(p);
  for (size_t i = 0; i < root->GetChildCount(); ++i)
    if (TGContentPresenter *found = FindTGContentPresenter(root->GetChild(i))) return found;
  return nullptr;
}

TGContentPresenter::TGContentPresenter() {
  SetClipBound(1);
  SetElementFlag(kEleTemplateBoundary, true);
}

TGContentPresenter::~TGContentPresenter() = default;

Object *TGContentPresenter::Copy() {
  auto *copy = new TGContentPresenter();
  copy->_Copy(this);
  return copy;
}

void TGContentPresenter::DeleteRecords(std::deque<TemplateItem *> &list) {
  for (TemplateItem *r : list) DeleteRecord(r);
  list.clear();
}

void TGContentPresenter::DeleteRecords(std::vector<TemplateItem *> &list) {
  for (TemplateItem *r : list) DeleteRecord(r);
  list.clear();
}

void TGContentPresenter::_Destroy() {
  // The timers go first so that no tick works on records that are about to be deleted. OwnerGrid
  // is cleared last; methods that test it return early from then on, and UpdateSubTemplateItem
  // uses it to notice a teardown inside its event.
  RemoveScrollAnimationTimer();
  RemoveSelectScrollTimer();
  ClearAnimationItem();
  Element::_Destroy();
  DeleteRecords(items_);
  DeleteRecords(lines_);
  DeleteRecords(spare_items_);
  DeleteRecords(spare_lines_);
  OwnerGrid = nullptr;
}

void TGContentPresenter::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if (!OwnerGrid || (id != kPropActualWidth && id != kPropActualHeight)) return;
  OwnerGrid->UpdateScrollBarRange();
  OwnerGrid->UpdateScrollBarViewSize();
  OwnerGrid->UpdateScrollInitPos();
  OwnerGrid->ReapplyScrollPosition();
  // Stored after the four grid calls, so while they run the last size still holds the former
  // value.
  if (id == kPropActualHeight) LastActualHeight = GetActualHeight();
  else LastActualWidth = GetActualWidth();
}

DSize TGContentPresenter::MeasureCore(DSize available) {
  Element::MeasureCore(available);
  // The offered size is taken whole, whatever the base class measured: the items scroll inside the
  // presenter and do not decide its size.
  return available;
}

void TGContentPresenter::IntegrateCore() {
  Element::IntegrateCore();
  MoveAnimationArmed = true;
}

void TGContentPresenter::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  if (!OwnerGrid) return;
  // Instances come before the arrange steps below, which only place records already in the live
  // lists. The visible range depends on the actual size, so this follows the base class's arrange.
  UpdateInstances();
  if (MoveSnapshotPending) {
    // Cleared before the call, so one request gives one update and a request made during it is
    // kept for the next arrange.
    MoveSnapshotPending = false;
    UpdateItemAnimation();
  }
  ArrangeSubTemplateLine();
  ArrangeSubTemplateItem();
  if (OwnerGrid->GetStyle() & kTGPageMode) return;
  // Both counts are read before an event goes out. With 10 items in a vertical grid, going from 3
  // to 4 per line changes the rows from 4 to 3 and the columns from 3 to 4, so both events are
  // raised.
  long counts[2] = {GetRowCount(), GetColCount()};
  long *last[2] = {&LastRowCount, &LastColCount};
  const uint32_t codes[2] = {kEventTemplateRowCountChanged, kEventTemplateColCountChanged};
  for (int k = 0; k < 2; ++k) {
    if (counts[k] == *last[k]) continue;
    LongValueChangedEventArgs args(codes[k], OwnerGrid);
    args.previous = *last[k];
    args.current = counts[k];
    RouteEvent(&args);
    *last[k] = counts[k];
  }
}

void TGContentPresenter::UpdateInstances() {
  bool with_lines = !OwnerGrid->GetLineTemplateKey().empty();
  if (with_lines) {
    long first, last;
    GetVisibleLineTemplate(&first, &last);
    UpdateSubTemplateLine(first, last);
  }
  long first, last;
  GetVisibleTemplate(&first, &last);
  UpdateSubTemplateItem(first, last);
  if (with_lines)
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) MoveChildToHead((*it)->element);
}

namespace {

// A record for `index`: one just unbound in this update, else a hidden spare (shown again, and
// for items drawn on top), else a new element from `instant` (null ends the attempt); then bound.
template <class Instant, class Bind>
TemplateItem *TakeRecord(Element *presenter, long index, std::vector<TemplateItem *> &removed,
                         std::vector<TemplateItem *> &spares, bool to_end, Instant instant, Bind bind) {
  TemplateItem *record = nullptr;
  // Records unbound in this same update are preferred because their elements are still shown and
  // need no visibility change. Both lists are used from the back.
  if (!removed.empty()) {
    record = removed.back();
    removed.pop_back();
    record->index = index;
  } else if (!spares.empty()) {
    record = spares.back();
    spares.pop_back();
    record->index = index;
    record->element->SetTenderVisible(1);
    if (to_end) presenter->MoveChildToEnd(record->element);
  } else {
    Element *element = instant();
    // No record exists yet at this point, so a failed creation leaves nothing to undo.
    if (!element) return nullptr;
    presenter->InsertChild(-1, element);
    record = new TemplateItem{element, index};
  }
  // Runs for all three sources, so a recycled element is bound to its new index just as a new one
  // is.
  bind(record->element, index);
  return record;
}

// Cuts the chain to [first, last] (unbinding what leaves), grows it at both ends with `make`
// until the range is covered or a record cannot be made, and hides what was not reused.
template <class Unbind, class Make>
void UpdateChain(std::deque<TemplateItem *> &live, std::vector<TemplateItem *> &spares, long first, long last,
                 Unbind unbind, Make make) {
  // The live chain is in ascending index order and grows by one index at a time. Example: live
  // 3..7, wanted 5..9. Items 3 and 4 are unbound, 5, 6 and 7 stay untouched, then 8 takes the
  // record of 4 and 9 the record of 3, so no element is created.
  std::vector<TemplateItem *> removed;
  std::deque<TemplateItem *> kept;
  for (TemplateItem *r : live) {
    if (r->index >= first && r->index <= last) {
      kept.push_back(r);
    } else {
      unbind(r->element, r->index);
      removed.push_back(r);
    }
  }
  live.swap(kept);
  // When nothing survives the cut, one record at `first` seeds the chain and the second loop below
  // extends it. The range -1..-1 of an empty view fails the test, so the chain stays empty.
  if (live.empty() && first >= 0 && first <= last) {
    if (TemplateItem *head = make(first, removed)) live.push_back(head);
  }
  while (!live.empty() && live.front()->index > first) {
    TemplateItem *r = make(live.front()->index - 1, removed);
    // A record that cannot be made leaves a shorter chain without a gap. For items, the next
    // arrange sees that the ends differ from the wanted range and tries again.
    if (!r) break;
    live.push_front(r);
  }
  while (!live.empty() && live.back()->index < last) {
    TemplateItem *r = make(live.back()->index + 1, removed);
    if (!r) break;
    live.push_back(r);
  }
  for (TemplateItem *r : removed) {
    // Leftovers are hidden but remain children of the presenter, ready to be shown again by
    // TakeRecord.
    r->element->SetTenderVisible(0);
    spares.push_back(r);
  }
}

}  // namespace

// Returns a bound record that is not yet in items_; the caller has to put it at the right place.
// DidCreateUI runs before CustomizeUI, for recycled elements too.
TemplateItem *TGContentPresenter::InstantTemplateItem(long index, std::vector<TemplateItem *> &removed) {
  TemplateGrid *grid = OwnerGrid;
  return TakeRecord(this, index, removed, spare_items_, true, [grid] { return grid->InstantUI(); },
                    [grid](Element *e, long i) {
                      grid->DidCreateUI(e, i);
                      grid->CustomizeUI(e, i);
                    });
}

TemplateItem *TGContentPresenter::InstantTemplateLine(long index, std::vector<TemplateItem *> &removed) {
  TemplateGrid *grid = OwnerGrid;
  // Lines are not moved to the end, since UpdateInstances moves the live ones to the head
  // afterwards.
  return TakeRecord(this, index, removed, spare_lines_, false, [grid] { return grid->InstantLineUI(); },
                    [grid](Element *e, long i) {
                      grid->DidCreateLineTemplateUI(e, i);
                      grid->CustomizeLineTemplateUI(e, i);
                    });
}

void TGContentPresenter::UpdateSubTemplateItem(long first, long last) {
  // An empty list counts as -1..-1, the same pair GetVisibleTemplate gives for an empty view, so
  // nothing is raised when both are empty. An unchanged range also returns here without rebinding;
  // changed data must go through ItemInvalidated or the other data change methods.
  long cur_first = items_.empty() ? -1 : items_.front()->index;
  long cur_last = items_.empty() ? -1 : items_.back()->index;
  if (cur_first == first && cur_last == last) return;
  VisibleTemplateChangedEventArgs changed(kEventVisibleTemplateChanged, OwnerGrid);
  changed.first = first;
  changed.last = last;
  // Raised before the chain changes, so a handler still finds the former items. OwnerGrid is read
  // again afterwards because the handler may have cleared it.
  RouteEvent(&changed);
  TemplateGrid *grid = OwnerGrid;
  if (!grid) return;  // a handler tore the grid down
  UpdateChain(
      items_, spare_items_, first, last, [grid](Element *e, long i) { grid->WillDestroyUI(e, i); },
      [this](long i, std::vector<TemplateItem *> &removed) { return InstantTemplateItem(i, removed); });
}

void TGContentPresenter::UpdateSubTemplateLine(long first, long last) {
  TemplateGrid *grid = OwnerGrid;
  UpdateChain(
      lines_, spare_lines_, first, last, [grid](Element *e, long i) { grid->WillDestroyLineTemplateUI(e, i); },
      [this](long i, std::vector<TemplateItem *> &removed) { return InstantTemplateLine(i, removed); });
}

void TGContentPresenter::ArrangeSubTemplateItem() {
  for (TemplateItem *r : items_) {
    if (!r->element) continue;
    DRect rect;
    AnimatedRect(r->index, rect);
    // The edges are rounded first and the size is taken from the rounded edges, so the final
    // rectangle and the available size agree. The size is rounded once more to drop the noise of
    // the subtraction.
    rect = DRect{Round4(rect.left), Round4(rect.top), Round4(rect.right), Round4(rect.bottom)};
    DSize size{Round4(rect.right - rect.left), Round4(rect.bottom - rect.top)};
    r->element->SetFinalRect(&rect);
    r->element->SetAvailableSize(&size);
  }
}

void TGContentPresenter::ArrangeSubTemplateLine() {
  long count = DataCount();
  // A count of 0 also covers a missing grid, so OwnerGrid may be used below.
  if (count < 1 || lines_.empty()) return;
  uint32_t kind = OwnerGrid->GetLineTemplateLayoutKind();
  if (kind > 1) return;
  bool vertical = OwnerGrid->GetDirection() == 1;
  const DRect &lm = OwnerGrid->GetLineTemplateMargin();
  long n = GetLineCount();
  DRect own;
  CalcFRect(&own);
  for (TemplateItem *r : lines_) {
    DRect first, last, rect;
    CalcTemplateRect(r->index * n, first);
    CalcTemplateRect(std::min(count - 1, r->index * n + n - 1), last);
    // Kind 1 wraps the line's own cells and grows outwards by the margin on all sides. Kind 0
    // spans the presenter across, where the margin shrinks it, and still grows outwards along the
    // scroll axis.
    if (kind == 1) {
      rect.left = first.left - lm.left;
      rect.top = first.top - lm.top;
      rect.right = (vertical ? last.right : first.right) + lm.right;
      rect.bottom = (vertical ? first.bottom : last.bottom) + lm.bottom;
    } else if (vertical) {
      rect = DRect{own.left + lm.left, first.top - lm.top, own.right - lm.right, first.bottom + lm.bottom};
    } else {
      rect = DRect{first.left - lm.left, own.top + lm.top, first.right + lm.right, own.bottom - lm.bottom};
    }
    DSize size{rect.right - rect.left, rect.bottom - rect.top};
    r->element->SetFinalRect(&rect);
    r->element->SetAvailableSize(&size);
  }
}

TemplateItem *TGContentPresenter::FindTemplateItemByElement(Element *element) const {
  // Climbs from the given element, so one nested deep in a template finds its item. The climb ends
  // at the presenter, and hidden spares are not found because only items_ is searched.
  for (Element *e = element; e && e != this; e = e->GetParentElement())
    for (TemplateItem *r : items_)
      if (r->element == e) return r;
  return nullptr;
}

TemplateItem *TGContentPresenter::FindTemplateItemByIndex(long index) const {
  if (items_.empty() || index < items_.front()->index || index > items_.back()->index) return nullptr;
  // Consecutive indices make this a direct lookup: with items 5..9, index 7 is slot 2. The check
  // below covers a chain left with a gap when ItemInsertedAtIndex could not make its record.
  TemplateItem *r = items_[static_cast<size_t>(index - items_.front()->index)];
  return r->index == index ? r : nullptr;
}

TemplateItem *TGContentPresenter::FindLineTemplateItemByIndex(long index) const {
  for (TemplateItem *r : lines_)
    if (r->index == index) return r;
  return nullptr;
}

// ---- Data changes ----

void TGContentPresenter::RemoveAllLines() {
  // No index lies in -1..-2, so the whole chain is unbound and hidden in the spares, and the make
  // function is not called.
  TemplateGrid *grid = OwnerGrid;
  UpdateChain(lines_, spare_lines_, -1, -2, [grid](Element *e, long i) { grid->WillDestroyLineTemplateUI(e, i); },
              [](long, std::vector<TemplateItem *> &) { return static_cast<TemplateItem *>(nullptr); });
}

void TGContentPresenter::RemoveAllItems() {
  TemplateGrid *grid = OwnerGrid;
  UpdateChain(items_, spare_items_, -1, -2, [grid](Element *e, long i) { grid->WillDestroyUI(e, i); },
              [](long, std::vector<TemplateItem *> &) { return static_cast<TemplateItem *>(nullptr); });
}

// Requires OwnerGrid; both callers test it first.
void TGContentPresenter::AfterDataChange() {
  OwnerGrid->UpdateScrollBarRange();
  OwnerGrid->UpdateScrollInitPos();
  OwnerGrid->ReapplyScrollPosition();
}

void TGContentPresenter::ItemInsertedAtIndex(long index) {
  if (!OwnerGrid) return;
  AfterDataChange();
  // Example: live 4, 5, 6 and an insert at 5. Slot 1 is remembered, the chain becomes 4, 6, 7, and
  // the new record 5 goes into slot 1. If no live item had that index, only the shift happens and
  // the next arrange fills the range.
  size_t at = items_.size();
  for (size_t k = 0; k < items_.size(); ++k) {
    if (items_[k]->index == index) at = k;
    if (items_[k]->index >= index) ++items_[k]->index;
  }
  if (at < items_.size()) {
    // An empty list makes TakeRecord use a spare or a new element.
    std::vector<TemplateItem *> none;
    if (TemplateItem *r = InstantTemplateItem(index, none)) items_.insert(items_.begin() + static_cast<long>(at), r);
  }
  // Items after the change move across line borders, so all lines are unbound here and bound
  // afresh by UpdateInstances.
  RemoveAllLines();
  LInfoUpdated(kLInfoChildren, 1);
}

void TGContentPresenter::ItemRemovedAtIndex(long index) {
  if (!OwnerGrid) return;
  AfterDataChange();
  OwnerGrid->UpdateIndex();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if ((*it)->index != index) continue;
    TemplateItem *r = *it;
    // Taken out of the chain before WillDestroyUI, so a lookup from that callback no longer finds
    // it. The erase invalidates the iterator, hence the break.
    items_.erase(it);
    OwnerGrid->WillDestroyUI(r->element, r->index);
    r->element->SetTenderVisible(0);
    spare_items_.push_back(r);
    break;
  }
  for (TemplateItem *r : items_)
    if (r->index > index) --r->index;
  RemoveAllLines();
  LInfoUpdated(kLInfoChildren, 1);
}

void TGContentPresenter::DataArrayChanged() {
  if (!OwnerGrid) return;
  OwnerGrid->_ScrollTo(0, true, true);
  OwnerGrid->UpdateScrollBarRange();
  OwnerGrid->UpdateScrollInitPos();
  OwnerGrid->UpdateIndex();
  // Unbinding is needed even if the new array shows the same range; otherwise
  // UpdateSubTemplateItem would return early and keep elements bound to the old data.
  RemoveAllItems();
  RemoveAllLines();
  LInfoUpdated(kLInfoChildren, 1);
}

void TGContentPresenter::ItemInvalidated(long index) {
  // Only a live item is customized again, in place and without DidCreateUI. An item outside the
  // range gets its current data when it is bound on entering.
  if (TemplateItem *r = OwnerGrid ? FindTemplateItemByIndex(index) : nullptr) OwnerGrid->CustomizeUI(r->element, index);
}

void TGContentPresenter::LineTemplateInvalidated(long index) {
  if (TemplateItem *r = OwnerGrid ? FindLineTemplateItemByIndex(index) : nullptr)
    OwnerGrid->CustomizeLineTemplateUI(r->element, index);
}

// ---- Bringing items into view ----

namespace {

// Moves the grid so that the cell's span [near, far] along lies inside the band; false when it
// already does.
signed char ScrollSpanInto(TemplateGrid *grid, double cell_near, double cell_far, double band_near, double band_far) {
  double d;
  // With a band of 0..300, a cell at 280..340 gives d = 40 and one at -20..40 gives -20. The far
  // edge is tested first, so it decides when a cell sticks out at both ends.
  if (cell_far > band_far) d = cell_far - band_far;
  else if (cell_near < band_near) d = cell_near - band_near;
  else return 0;
  double p = grid->GetScrollPosition();
  if (grid->GetStyle() & kTGRoundItemPosition) d = grid->RoundPosition(p + d, 1, 0) - p;
  grid->_ScrollTo(p + d, true, true);
  return 1;
}

// Moves the grid so that the item's cell lies in the band of the given length that starts at
// data position near_data along.
signed char ScrollCellInto(const TGContentPresenter *pres, TemplateGrid *grid, long index, double near_data,
                           double length) {
  bool vertical = grid->GetDirection() == 1;
  // CalcTemplateRect answers in window coordinates, so the start of the band is converted from
  // data to window before the two are compared.
  DPOINT near_pt{vertical ? 0 : near_data, vertical ? near_data : 0};
  pres->TranslatePointFromData(near_pt);
  near_pt = pres->TranslatePointToWindow(near_pt);
  double band_near = vertical ? near_pt.y : near_pt.x;
  DRect cell;
  pres->CalcTemplateRect(index, cell);
  return vertical ? ScrollSpanInto(grid, cell.top, cell.bottom, band_near, band_near + length)
                  : ScrollSpanInto(grid, cell.left, cell.right, band_near, band_near + length);
}

}  // namespace

signed char TGContentPresenter::ScrollTemplateToVisible(long index, bool) {
  if (!OwnerGrid) return 0;
  bool vertical = OwnerGrid->GetDirection() == 1;
  double p = OwnerGrid->GetScrollPosition();
  if (OwnerGrid->GetStyle() & kTGPageMode) {
    long per = GetItemCountOfPage();
    if (per < 1) return 0;
    // Whole pages only: with 6 items a page and a page size of 800, item 13 is on page 2 and the
    // target is 1600.
    double d = static_cast<double>(index / per) * GetPageSizeAlong() - p;
    if (d == 0) return 0;
    OwnerGrid->_ScrollTo(p + d, true, true);
    return 1;
  }
  const DRect &m = OwnerGrid->GetTemplateMargin();
  double view = vertical ? GetActualHeight() - m.top - m.bottom : GetActualWidth() - m.left - m.right;
  return ScrollCellInto(this, OwnerGrid, index, p, view);
}

signed char TGContentPresenter::ScrollTemplateToCenter(long index, bool animate) {
  if (!OwnerGrid) return 0;
  if (OwnerGrid->GetStyle() & kTGPageMode) return ScrollTemplateToVisible(index, animate);
  bool vertical = OwnerGrid->GetDirection() == 1;
  double p = OwnerGrid->GetScrollPosition();
  const DRect &m = OwnerGrid->GetTemplateMargin();
  double view = vertical ? GetActualHeight() - m.top - m.bottom : GetActualWidth() - m.left - m.right;
  double size = vertical ? OwnerGrid->GetTemplateHeight() : OwnerGrid->GetTemplateWidth();
  // Equals p + (view - size) / 2. With view 500, size 100 and p = 200 it is 450 - 50 = 400. The
  // band is exactly one cell long, so bringing the cell into it centres the cell.
  double near_data = (view + 2 * p) / 2 - size / 2;
  return ScrollCellInto(this, OwnerGrid, index, near_data, size);
}

void TGContentPresenter::UpdateInitScrollIndex() {
  if (!OwnerGrid || OwnerGrid->GetInitScrollIndex() < 0) return;
  bool vertical = OwnerGrid->GetDirection() == 1;
  double pitch = vertical ? OwnerGrid->GetTemplateHeight() + OwnerGrid->GetTemplateVSpace()
                          : OwnerGrid->GetTemplateWidth() + OwnerGrid->GetTemplateHSpace();
  long line = OwnerGrid->GetInitScrollIndex() / GetLineCount();
  double p = static_cast<double>(line) * pitch;
  if (line != 0) p += vertical ? OwnerGrid->GetTemplateMargin().top : OwnerGrid->GetTemplateMargin().left;
  OwnerGrid->_ScrollTo(p, true, true);
}

}  // namespace PubQuindle
