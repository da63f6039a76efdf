// The list control's data side: the cells line by line, one selection flag per cell, the flag
// shifts of line and column insertion and removal, and the hooks. Every walk stays within both
// the cell count and the flags.
#include <algorithm>

#include "quindle/ListCtrl.h"

namespace PubQuindle {

ListCtrlDataContainer::~ListCtrlDataContainer() = default;

void ListCtrlDataContainer::_Destroy() {
  QuiReleaseClear(data_array_);
  QuiReleaseClear(delegate_);
  flags_.clear();
  col_count_ = 0;
  cell_count_ = 0;
  Element::_Destroy();
}

void ListCtrlDataContainer::SetDataArray(QuiArray *array) {
  // Setting the same array again changes nothing; after a change to its contents UpdateDataArray
  // has to be called.
  if (array == data_array_) return;
  if (data_array_) data_array_->Release();
  data_array_ = array;
  if (array) array->AddRef();
  UpdateDataArray();
}

void ListCtrlDataContainer::UpdateDataArray() {
  // The flags start over, so the selection is lost. The count is cached, so cells added to the
  // array are not seen until the next call. The hook receives the count from before.
  flags_.clear();
  long old = cell_count_;
  cell_count_ = data_array_ ? std::max(0L, data_array_->GetCount()) : 0;
  if (cell_count_ > 0) flags_.assign(static_cast<size_t>(cell_count_), 0);
  DataArrayChanged(old);
}

void ListCtrlDataContainer::SetDataItemDelegate(IUnknown *delegate) {
  // The new delegate is retained before the old one is released, so passing the current one again
  // cannot destroy it in between.
  if (delegate) delegate->AddRef();
  if (delegate_) delegate_->Release();
  delegate_ = delegate;
}

namespace {

template <class Op>
void AskDelegate(IUnknown *delegate, Op op) {
  // A delegate that yields no customize interface is skipped; one that is yielded carries a
  // reference, released after the call.
  if (IDCDataItemUICustomize *c = DataContainer::RetainUICustomize(delegate)) {
    op(c);
    c->Release();
  }
}

}  // namespace

void ListCtrlDataContainer::CustomizeUI(Element *element, long index) {
  AskDelegate(delegate_, [&](IDCDataItemUICustomize *c) { c->CustomizeUI(nullptr, index, element); });
}
void ListCtrlDataContainer::DidCreateUI(Element *element, long index) {
  AskDelegate(delegate_, [&](IDCDataItemUICustomize *c) { c->DidCreateUI(nullptr, index, element); });
}
// The index is passed on unchanged. ListHeadPanel calls this with a head index, not a cell index.
void ListCtrlDataContainer::WillDestroyUI(Element *element, long index) {
  AskDelegate(delegate_, [&](IDCDataItemUICustomize *c) { c->WillDestroyUI(nullptr, index, element); });
}

long ListCtrlDataContainer::GetLineCount() const {
  if (col_count_ <= 0) return 0;
  // Rounds up so that a short last line counts: 10 cells in 4 columns are (10 + 3) / 4 = 3 lines.
  return (cell_count_ + col_count_ - 1) / col_count_;
}

// Line and column changes resize flags_ but leave cell_count_ alone, so the two can differ; the
// smaller one bounds the walks.
long ListCtrlDataContainer::Walkable() const { return std::min(cell_count_, static_cast<long>(flags_.size())); }

// Runs the hook even when the flag already had this value; Change is the variant that stays quiet
// then.
void ListCtrlDataContainer::Put(long index, uint8_t value) {
  if (index < 0 || index >= Walkable()) return;
  flags_[static_cast<size_t>(index)] = value;
  if (value) ItemSelected(index);
  else ItemUnselected(index);
}

void ListCtrlDataContainer::Change(long index, uint8_t value) {
  if (index < 0 || index >= Walkable() || flags_[static_cast<size_t>(index)] == value) return;
  Put(index, value);
}

// ---- Structure changes ----

void ListCtrlDataContainer::InsertLineAtIndex(long line) {
  long n = col_count_;
  if (n <= 0 || line < 0 || line > cell_count_ / n) return;
  std::vector<uint8_t> next(static_cast<size_t>(cell_count_ + n), 0);
  for (long i = 0; i < static_cast<long>(flags_.size()) && i < cell_count_; ++i) {
    long to = i < line * n ? i : i + n;
    if (to < static_cast<long>(next.size())) next[static_cast<size_t>(to)] = flags_[static_cast<size_t>(i)];
  }
  flags_.swap(next);
  LineInsertedAtIndex(line);
}

void ListCtrlDataContainer::RemoveLineAtIndex(long line) {
  long n = col_count_;
  if (cell_count_ <= 0 || n <= 0 || line < 0 || line > (cell_count_ - 1) / n) return;
  long size = std::max(0L, cell_count_ - n);
  std::vector<uint8_t> next(static_cast<size_t>(size), 0);
  for (long i = 0; i < static_cast<long>(flags_.size()) && i < cell_count_; ++i) {
    if (i >= line * n && i < (line + 1) * n) continue;
    long to = i < line * n ? i : i - n;
    if (to >= 0 && to < size) next[static_cast<size_t>(to)] = flags_[static_cast<size_t>(i)];
  }
  flags_.swap(next);
  LineRemovedAtIndex(line);
}

void ListCtrlDataContainer::InsertColAtIndex(long column) {
  if (column < 0 || column > col_count_) return;
  long n = col_count_;
  long lines = n > 0 ? cell_count_ / n : 0;
  std::vector<uint8_t> next(static_cast<size_t>(cell_count_ + lines), 0);
  size_t k = 0;
  for (size_t j = 0; j < next.size(); ++j) {
    // Cells of the new column stay 0 and the others take the old flags in order. With 2 columns, 4
    // cells and a new column 1, old flags 0 to 3 land at 0, 2, 3 and 5.
    if (static_cast<long>(j % static_cast<size_t>(n + 1)) == column) continue;
    if (k < flags_.size() && static_cast<long>(k) < cell_count_) next[j] = flags_[k];
    ++k;
  }
  flags_.swap(next);
  ColInsertedAtIndex(column);
}

void ListCtrlDataContainer::RemoveColAtIndex(long column) {
  long n = col_count_;
  // Since column is at least 0, this also turns away a column count of 0 before the division
  // below.
  if (column < 0 || n <= column) return;
  long lines = cell_count_ / n;
  if (n == 1) {
    flags_.clear();
  } else {
    long size = std::max(0L, cell_count_ - lines);
    std::vector<uint8_t> next;
    next.reserve(static_cast<size_t>(size));
    for (long i = 0; i < Walkable() && static_cast<long>(next.size()) < size; ++i)
      if (i % n != column) next.push_back(flags_[static_cast<size_t>(i)]);
    next.resize(static_cast<size_t>(size), 0);
    flags_.swap(next);
  }
  // Runs last, because the list control's head panel lowers the column count from this hook and
  // the code above needs the old one.
  ColRemovedAtIndex(column);
}

void ListCtrlDataContainer::CheckSelect(long column) {
  long n = col_count_;
  if (n < 2 || column < 0 || column >= n) return;
  // A column copies its selection from column 0, or from column 1 when it is column 0 itself.
  // Flags are set but not cleared, and no hook runs.
  long ref = column == 0 ? 1 : 0;
  for (long base = 0; base + n <= Walkable(); base += n)
    if (flags_[static_cast<size_t>(base + ref)]) flags_[static_cast<size_t>(base + column)] = 1;
}

// ---- Selection ----

void ListCtrlDataContainer::SelectItem(long index, signed char exclusive) {
  long n = Walkable();
  if (n < 1) return;
  if (exclusive)
    for (long i = 0; i < n; ++i)
      if (i != index) Change(i, 0);
  Change(index, 1);
}

void ListCtrlDataContainer::UnSelectItem(long index, signed char exclusive) {
  long n = Walkable();
  if (n < 1) return;
  // The mirror of SelectItem: with exclusive set, the other cells become selected.
  if (exclusive)
    for (long i = 0; i < n; ++i)
      if (i != index) Change(i, 1);
  Change(index, 0);
}

void ListCtrlDataContainer::SelectLineItem(long line, signed char exclusive) {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || line < 0) return;
  long first = line * n, end = first + n;
  if (!exclusive) {
    for (long i = first; i < end && i < Walkable(); ++i) Put(i, 1);
    return;
  }
  // The exclusive form rewrites the whole list and scrolls to the line; adding a line to the
  // selection leaves the scroll position alone.
  for (long i = 0; i < Walkable(); ++i) Put(i, i >= first && i < end ? 1 : 0);
  VScrollTemplateToVisible(line);
}

void ListCtrlDataContainer::UnSelectLineItem(long line) {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || line < 0) return;
  for (long i = line * n; i < (line + 1) * n && i < Walkable(); ++i) Put(i, 0);
}

void ListCtrlDataContainer::ReverseSelectLineItem(long line) {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || line < 0) return;
  // Flips cell by cell, so a half-selected line ends with its other half selected.
  for (long i = line * n; i < (line + 1) * n && i < Walkable(); ++i) Put(i, flags_[static_cast<size_t>(i)] ? 0 : 1);
}

void ListCtrlDataContainer::SelectColItem(long column) {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || column < 0) return;
  for (long i = 0; i < Walkable(); ++i) Put(i, i % n == column ? 1 : 0);
}

void ListCtrlDataContainer::UnSelectColItem(long column) {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || column < 0 || column >= n) return;
  for (long i = column; i < Walkable(); i += n) Put(i, 0);
}

void ListCtrlDataContainer::SelectAllItem() {
  for (long i = 0; i < Walkable(); ++i) Change(i, 1);
}

void ListCtrlDataContainer::UnSelectAllItem() {
  for (long i = 0; i < Walkable(); ++i) Change(i, 0);
}

signed char ListCtrlDataContainer::IsSelectedItem(long index) const {
  if (index < 0 || index >= Walkable()) return 0;
  return flags_[static_cast<size_t>(index)] ? 1 : 0;
}

signed char ListCtrlDataContainer::IsSelectedLineItem(long line) const {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || line < 0) return 0;
  long first = line * n;
  if (first + n > Walkable()) return 0;
  for (long i = first; i < first + n; ++i)
    if (!flags_[static_cast<size_t>(i)]) return 0;
  return 1;
}

signed char ListCtrlDataContainer::IsSelectedColItem(long column) const {
  long n = col_count_;
  if (flags_.empty() || cell_count_ < 1 || n < 1 || column < 0 || column >= n) return 0;
  // Whole lines alone are tested: 10 cells in 4 columns give 2 lines, and cells 8 and 9 have no
  // say.
  long lines = Walkable() / n;
  if (lines < 1) return 0;
  for (long l = 0; l < lines; ++l)
    if (!flags_[static_cast<size_t>(l * n + column)]) return 0;
  return 1;
}

}  // namespace PubQuindle
