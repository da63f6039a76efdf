// The data container: array, delegate, selection flags and their hooks.
//
// Every flag walk is bounded by the flags it may touch: the item count, the flag array and, for
// walks against the snapshot, the snapshot too. The snapshot is not adjusted by insertions and
// removals, and select-all walks the array's own count; an array that disagrees with its
// notifications then only shortens the walk.
#include "quindle/DataContainer.h"

#include <algorithm>

namespace PubQuindle {

DataContainer::DataContainer() { SetElementFlag(kEleTemplateBoundary, true); }

DataContainer::~DataContainer() = default;

// The flags and the count are emptied before the base teardown, so a selection walk reached from
// there finds nothing walkable.
void DataContainer::_Destroy() {
  QuiReleaseClear(data_array_);
  QuiReleaseClear(delegate_);
  flags_.clear();
  flags_.shrink_to_fit();
  snapshot_.clear();
  snapshot_.shrink_to_fit();
  count_ = 0;
  Element::_Destroy();
}

// ---- Array and delegate ----

void DataContainer::SetDataArray(QuiArray *array) {
  // Setting the same array again changes nothing here, even if its contents differ;
  // UpdateDataArray is the call that counts it anew.
  if (array == data_array_) return;
  QuiRetainSet(data_array_, array);
  UpdateDataArray();
}

QuiArray *DataContainer::RetainDataArray() const { return QuiRetain(data_array_); }

// Starts over from the array's present count, with a negative count taken as 0. The selection is
// dropped without an ItemUnselected per item; DataArrayChanged is the one hook called. The
// snapshot is left as it was.
void DataContainer::UpdateDataArray() {
  flags_.clear();
  count_ = data_array_ ? std::max(0L, data_array_->GetCount()) : 0;
  flags_.assign(static_cast<size_t>(count_), 0);
  DataArrayChanged();
}

void DataContainer::InsertItemAtIndex(long index) {
  // -1 or an index past the end appends, and other negative indexes insert at the front. With 5
  // items, -1 and 9 both become 5, -3 becomes 0 and 2 stays 2.
  long at = (index == -1 || index > count_) ? count_ : std::max(0L, index);
  // If the flags have drifted from the count, begin() + at could lie past their end, so they are
  // rebuilt to the count, which clears the selection.
  if (flags_.size() != static_cast<size_t>(count_)) flags_.assign(static_cast<size_t>(count_), 0);
  flags_.insert(flags_.begin() + at, 0);
  ++count_;
  ItemInsertedAtIndex(at);
}

// Unlike insertion, an index out of range is ignored and -1 has no special meaning. A selected
// item goes without an ItemUnselected; ItemRemovedAtIndex runs once the count is already lowered.
void DataContainer::RemoveItemAtIndex(long index) {
  if (index < 0 || index >= count_) return;
  if (static_cast<size_t>(index) < flags_.size()) flags_.erase(flags_.begin() + index);
  --count_;
  ItemRemovedAtIndex(index);
}

void DataContainer::InvalidateItem(long index) { ItemInvalidated(index); }

void DataContainer::SetDataItemDelegate(IUnknown *delegate) { QuiRetainSet(delegate_, delegate); }

// The result carries the reference taken by QueryInterface, which the caller must release. Null
// means there is no delegate or it lacks the interface.
IDCDataItemUICustomize *DataContainer::RetainUICustomize(IUnknown *delegate) {
  if (!delegate) return nullptr;
  void *out = nullptr;
  if (delegate->QueryInterface(kIID_IDCDataItemUICustomize, &out) != 0 || !out) return nullptr;
  return static_cast<IDCDataItemUICustomize *>(out);
}

void DataContainer::CustomizeUI(Element *element, long index) {
  // The interface is queried for each call, and its reference is held until the callback returns,
  // so the callback may replace the delegate without ending the object it runs on.
  if (IDCDataItemUICustomize *c = RetainUICustomize(delegate_)) {
    c->CustomizeUI(this, index, element);
    c->Release();
  }
}

void DataContainer::DidCreateUI(Element *element, long index) {
  if (IDCDataItemUICustomize *c = RetainUICustomize(delegate_)) {
    c->DidCreateUI(this, index, element);
    c->Release();
  }
}

void DataContainer::WillDestroyUI(Element *element, long index) {
  if (IDCDataItemUICustomize *c = RetainUICustomize(delegate_)) {
    c->WillDestroyUI(this, index, element);
    c->Release();
  }
}

// ---- Selection ----

long DataContainer::Walkable() const { return std::min(count_, static_cast<long>(flags_.size())); }

// The caller must have checked the index against Walkable(). An unchanged value calls no hook. The
// new value is stored first, so a hook that asks IsSelectedItem sees it, and the reference into
// flags_ is not touched after the hook.
void DataContainer::SetFlag(long index, uint8_t value) {
  uint8_t &flag = flags_[static_cast<size_t>(index)];
  if (flag == value) return;
  flag = value;
  if (value) ItemSelected(index);
  else ItemUnselected(index);
}

// Gives each item below `end` (ascending) the state want(i) returns: 0, 1, or -1 to leave it.
template <class Want>
void DataContainer::WalkFlags(long end, Want want) {
  // Walkable() is asked again for each item because a hook called from SetFlag may shrink the
  // flags in mid-walk.
  for (long i = 0; i < end && i < Walkable(); ++i) {
    int w = want(i);
    if (w >= 0) SetFlag(i, static_cast<uint8_t>(w));
  }
}

void DataContainer::SelectItem(long index, signed char exclusive) {
  long n = Walkable();
  if (n < 1) return;
  // The item itself is skipped (-1), so if it was already selected it is not unselected and
  // selected again. An index out of range, such as -1, with exclusive set just clears the
  // selection.
  if (exclusive) WalkFlags(n, [index](long i) { return i == index ? -1 : 0; });
  if (index >= 0 && index < Walkable()) SetFlag(index, 1);
}

// Exclusive is the mirror of SelectItem: the other items become selected. With 4 items and index 2
// the flags end as 1, 1, 0, 1.
void DataContainer::UnSelectItem(long index, signed char exclusive) {
  long n = Walkable();
  if (n < 1) return;
  if (exclusive) WalkFlags(n, [index](long i) { return i == index ? -1 : 1; });
  // The bound is checked again since hooks in the walk above may have removed items.
  if (index >= 0 && index < Walkable()) SetFlag(index, 0);
}

void DataContainer::ReverseSelectItem(long index) {
  if (index >= 0 && index < Walkable()) SetFlag(index, flags_[static_cast<size_t>(index)] ? 0 : 1);
}

void DataContainer::ReverseSelectItem(long first, long last) {
  long n = Walkable();
  // Both ends are inclusive and clamped: with 10 items, -2 to 3 toggles items 0 to 3. A first
  // beyond last toggles nothing.
  for (long i = std::max(first, 0L); i <= std::min(last, n - 1) && i < Walkable(); ++i)
    SetFlag(i, flags_[static_cast<size_t>(i)] ? 0 : 1);
}

void DataContainer::SelectItem(long first, long last, signed char exclusive) {
  long n = Walkable();
  if (n < 1) return;
  long lo = std::max(first, 0L), hi = std::min(last, n - 1);
  // Items outside the range are cleared before those inside are set. If the clamped range is
  // empty, exclusive still clears the whole selection.
  if (exclusive) WalkFlags(n, [lo, hi](long i) { return i >= lo && i <= hi ? -1 : 0; });
  for (long i = lo; i <= hi && i < Walkable(); ++i) SetFlag(i, 1);
}

void DataContainer::UnSelectItem(long first, long last, signed char exclusive) {
  long n = Walkable();
  if (n < 1) return;
  long lo = std::max(first, 0L), hi = std::min(last, n - 1);
  // Here exclusive selects what lies outside the range, before the range itself is cleared.
  if (exclusive) WalkFlags(n, [lo, hi](long i) { return i >= lo && i <= hi ? -1 : 1; });
  for (long i = lo; i <= hi && i < Walkable(); ++i) SetFlag(i, 0);
}

void DataContainer::SelectLineItem(long per_line, long line, signed char exclusive) {
  LineSelectedBegin(1);
  SelectItem(line * per_line, line * per_line + per_line - 1, exclusive);
  LineSelectedEnd(1);
}

void DataContainer::UnSelectLineItem(long per_line, long line, signed char exclusive) {
  LineSelectedBegin(0);
  UnSelectItem(line * per_line, line * per_line + per_line - 1, exclusive);
  LineSelectedEnd(0);
}

void DataContainer::SelectAllItem() {
  // With nothing to walk, the method leaves before the begin hook, so begin and end stay paired.
  if (Walkable() < 1) return;
  long reported = data_array_ ? data_array_->GetCount() : count_;
  AllItemSelectedBegin(1);
  WalkFlags(reported, [](long) { return 1; });
  AllItemSelectedEnd(1);
}

void DataContainer::UnSelectAllItem() {
  if (Walkable() < 1) return;
  long reported = data_array_ ? data_array_->GetCount() : count_;
  AllItemSelectedBegin(0);
  WalkFlags(reported, [](long) { return 0; });
  AllItemSelectedEnd(0);
}

namespace {

bool InBox(const RECT &box, long per_line, signed char lines_are_rows, long i) {
  long line = i / per_line, pos = i % per_line;
  long column = lines_are_rows ? pos : line, row = lines_are_rows ? line : pos;
  return box.left <= column && column <= box.right && box.top <= row && row <= box.bottom;
}

}  // namespace

void DataContainer::SelectItem(const RECT &box, long per_line, signed char lines_are_rows, signed char exclusive) {
  if (per_line < 1 || Walkable() < 1) return;
  // One walk decides both sides: inside is selected, outside is cleared if exclusive and otherwise
  // left alone.
  WalkFlags(Walkable(), [&](long i) { return InBox(box, per_line, lines_are_rows, i) ? 1 : exclusive ? 0 : -1; });
}

void DataContainer::StoreSelects() {
  if (Walkable() < 1) {
    snapshot_.clear();
    return;
  }
  snapshot_ = flags_;
}

void DataContainer::ClearStoreSelects() { snapshot_.clear(); }

void DataContainer::RestoreSelects(signed char notify) {
  long n = std::min(Walkable(), static_cast<long>(snapshot_.size()));
  if (!notify) {
    // The quiet path overwrites flags without hooks. Items past the end of the snapshot keep their
    // present state, here as in the walk below.
    std::copy(snapshot_.begin(), snapshot_.begin() + std::max(0L, n), flags_.begin());
    return;
  }
  if (n < 1) return;
  WalkFlags(n, [this](long i) {
    // Tested again per item, as a hook may clear the snapshot during the walk.
    return static_cast<size_t>(i) < snapshot_.size() ? snapshot_[static_cast<size_t>(i)] : -1;
  });
}

// The new state comes from the snapshot, not from the current flags, so repeated calls with a
// changing box do not build up: an item the box has left gets its stored state back. With toggle,
// stored flags 1, 0 inside the box become 0, 1, however often it is called.
void DataContainer::StoreSelectItem(const RECT &box, long per_line, signed char lines_are_rows, signed char toggle) {
  long n = std::min(Walkable(), static_cast<long>(snapshot_.size()));
  if (per_line < 1 || n < 1) return;
  WalkFlags(n, [&](long i) {
    if (static_cast<size_t>(i) >= snapshot_.size()) return -1;
    int was = snapshot_[static_cast<size_t>(i)];
    if (!InBox(box, per_line, lines_are_rows, i)) return was;
    return toggle ? 1 - was : 1;
  });
}

signed char DataContainer::IsSelectedItem(long index) const {
  return index >= 0 && index < Walkable() && flags_[static_cast<size_t>(index)] ? 1 : 0;
}

long DataContainer::GetSelectedItemCount() const {
  long n = Walkable();
  return n < 1 ? 0 : static_cast<long>(std::count(flags_.begin(), flags_.begin() + n, 1));
}

// n counts selected items from 0 in index order: with flags 0, 1, 0, 1, n = 1 gives item 3. seen
// advances only on selected items. -1 means there are not that many.
long DataContainer::GetSelectedItem(long n) const {
  if (n < 0) return -1;
  for (long i = 0, seen = 0; i < Walkable(); ++i)
    if (flags_[static_cast<size_t>(i)] && seen++ == n) return i;
  return -1;
}

long DataContainer::GetLastSelectedItem() const {
  for (long i = Walkable() - 1; i >= 0; --i)
    if (flags_[static_cast<size_t>(i)]) return i;
  return -1;
}

}  // namespace PubQuindle
