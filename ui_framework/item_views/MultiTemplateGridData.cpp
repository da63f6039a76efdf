// The grouped data model: array, delegate, selection and collapsed flags and their hooks.
//
// Every walk is bounded by the flags it touches: the group vectors as last mirrored, and for the
// store forms the snapshot too (the snapshot is not adjusted by insertions and removals). An
// array that disagrees with its notifications only shortens a walk.
#include "quindle/MultiTemplateGridData.h"

#include <algorithm>

namespace PubQuindle {

namespace {

// Asks the delegate for one interface and runs `call` on it. A null delegate, a failed query or a
// null result ends quietly, so a delegate may implement just some of the interfaces.
// QueryInterface hands over a reference, which the Release after the call gives back.
template <class Iface, class Call>
void MtgForward(IUnknown *delegate, const CFUUIDBytes &iid, Call call) {
  if (!delegate) return;
  void *out = nullptr;
  if (delegate->QueryInterface(iid, &out) != 0 || !out) return;
  auto *iface = static_cast<Iface *>(out);
  call(iface);
  iface->Release();
}

// Inclusive at both ends, ordered by group first and item second. From {1,3} to {2,0}, {1,5} is
// inside and {2,1} is not. When `from` lies after `to`, nothing is inside.
bool MtgInRange(MultiTemplateGridIndex from, MultiTemplateGridIndex to, long g, long i) {
  bool after_from = g > from.group || (g == from.group && i >= from.item);
  bool before_to = g < to.group || (g == to.group && i <= to.item);
  return after_from && before_to;
}

}  // namespace

// A range of items narrowed to a band of columns. The column of an item is its index modulo
// `columns`, so with 4 columns and the band 1..2, item 6 (column 2) can match and item 7 (column
// 3) cannot.
struct MultiTemplateGridData::Box {
  MultiTemplateGridIndex from, to;
  long col_from, col_to, columns;
  bool skip_collapsed;
  bool Contains(long g, long i) const {
    // `columns` must be at least 1, or the modulo divides by zero; the public box methods return
    // early on smaller values.
    long col = i % columns;
    return MtgInRange(from, to, g, i) && col >= col_from && col <= col_to;
  }
};

MultiTemplateGridData::MultiTemplateGridData() = default;

MultiTemplateGridData::~MultiTemplateGridData() = default;

void MultiTemplateGridData::_Destroy() {
  QuiReleaseClear(data_array_);
  QuiReleaseClear(delegate_);
  // Swapping with an empty temporary frees the storage as well, which clear() need not do.
  Flags().swap(flags_);
  Flags().swap(snapshot_);
  std::vector<uint8_t>().swap(collapsed_);
  Element::_Destroy();
}

// ---- Data and notifications ----

void MultiTemplateGridData::RetainSetDataArray(QuiArrayArray *array) {
  // Passing the array already held does nothing. After changing that array in place, call the
  // matching Notify method to bring the flags up to date.
  if (array == data_array_) return;
  QuiRetainSet(data_array_, array);
  NotifyDataArrayChanged();
}

QuiArrayArray *MultiTemplateGridData::RetainDataArray() const { return QuiRetain(data_array_); }

// Just the reference changes: no hook runs and no flag is touched. Later forwards go to the new
// delegate.
void MultiTemplateGridData::RetainSetDataItemDelegate(IUnknown *delegate) { QuiRetainSet(delegate_, delegate); }

long MultiTemplateGridData::DataGroupItemCount(long group) const {
  if (!data_array_) return 0;
  // GetItem returns a reference, released below once the count is read.
  QuiArray *items = data_array_->GetItem(group);
  if (!items) return 0;
  // The cast makes a count with the top bit set negative, and the clamp turns that into 0:
  // 0xFFFFFFFF becomes -1, then 0.
  long n = static_cast<int32_t>(items->GetCount());
  items->Release();
  return std::max(0L, n);
}

void MultiTemplateGridData::NotifyDataArrayChanged() {
  // The first hook runs while the flags still describe the old data, the last one once selection
  // and collapsed flags match the new array. Code in the hooks can rely on that order.
  DataArrayWillChange();
  UpdateSelect();
  UpdateCollapsing();
  DataArrayChanged();
}

void MultiTemplateGridData::NotifyInsertGroupAtIndex(long group) {
  // The array must already hold the new group, because SelectInsertGroupAtIndex reads its item
  // count from there. Both flag vectors are updated before the closing hook, so it sees the new
  // numbering.
  WillInsertGroupAtIndex(group);
  SelectInsertGroupAtIndex(group);
  CollapsingInsertGroupAtIndex(group);
  InsertGroupAtIndex(group);
}

void MultiTemplateGridData::NotifyRemoveGroupAtIndex(long group) {
  // This hook can still query the group's selection and collapsed state under its old index; the
  // next two calls drop them.
  WillRemoveGroupAtIndex(group);
  SelectRemoveGroupAtIndex(group);
  CollapsingRemoveGroupAtIndex(group);
  RemoveGroupAtIndex(group);
}

void MultiTemplateGridData::NotifyInsertItemAtIndex(MultiTemplateGridIndex index) {
  // Collapsed flags are kept per group, so a change of items needs the selection step alone.
  WillInsertItemAtIndex(index);
  SelectInsertItemAtIndex(index);
  InsertItemAtIndex(index);
}

void MultiTemplateGridData::NotifyRemoveItemAtIndex(MultiTemplateGridIndex index) {
  // The removed item's flag is erased without going through SetFlag, so a selected item disappears
  // without a TemplateItemUnselected call.
  WillRemoveItemAtIndex(index);
  SelectRemoveItemAtIndex(index);
  RemoveItemAtIndex(index);
}

// Fits the selection flags to the array by position: existing flags stay at their index, new ones
// start unselected and surplus ones are cut from the end. Sizes {3,2} against an array of {5,2,4}
// keep the three flags of group 0, add two zeros and append a group of four. Cut flags cause no
// unselect hook.
void MultiTemplateGridData::UpdateSelect() {
  if (!data_array_) {
    ClearSelect();
    return;
  }
  long n = std::max(0L, static_cast<long>(static_cast<int32_t>(data_array_->GetCount())));
  // Cutting first means that in the loop the vector holds at least g groups, so emplace_back
  // places the new one exactly at index g.
  if (static_cast<long>(flags_.size()) > n) flags_.resize(static_cast<size_t>(n));
  for (long g = 0; g < n; ++g) {
    size_t c = static_cast<size_t>(DataGroupItemCount(g));
    if (g < static_cast<long>(flags_.size()))
      flags_[static_cast<size_t>(g)].resize(c, 0);
    else
      flags_.emplace_back(c, 0);
  }
}

void MultiTemplateGridData::UpdateCollapsing() {
  if (!data_array_) {
    collapsed_.clear();
    return;
  }
  long n = std::max(0L, static_cast<long>(static_cast<int32_t>(data_array_->GetCount())));
  // Groups that stay keep their state by position; added ones start with 0, which means expanded.
  collapsed_.resize(static_cast<size_t>(n), 0);
}

void MultiTemplateGridData::SelectInsertGroupAtIndex(long group) {
  long count = data_array_ ? static_cast<int32_t>(data_array_->GetCount()) : 0;
  // An index outside the array takes the size of the last group, in line with the append below.
  // With 4 groups and index -1, the source is group 3. An empty array gives -1, hence a group
  // without flags.
  long source = (group >= 0 && group < count) ? group : count - 1;
  std::vector<uint8_t> fresh(static_cast<size_t>(source >= 0 ? DataGroupItemCount(source) : 0), 0);
  if (group >= 0 && group < GetGroupCount())
    flags_.insert(flags_.begin() + group, std::move(fresh));
  else
    flags_.push_back(std::move(fresh));
}

void MultiTemplateGridData::CollapsingInsertGroupAtIndex(long group) {
  // The new group starts expanded. An index outside the vector appends, the same rule as for the
  // selection flags, which keeps the two vectors parallel.
  if (group >= 0 && group < static_cast<long>(collapsed_.size()))
    collapsed_.insert(collapsed_.begin() + group, 0);
  else
    collapsed_.push_back(0);
}

void MultiTemplateGridData::SelectRemoveGroupAtIndex(long group) {
  // Erasing moves the later groups down by one together with their flags, so their selection
  // follows them. An unknown index is ignored.
  if (group >= 0 && group < GetGroupCount()) flags_.erase(flags_.begin() + group);
}

void MultiTemplateGridData::CollapsingRemoveGroupAtIndex(long group) {
  if (group >= 0 && group < static_cast<long>(collapsed_.size())) collapsed_.erase(collapsed_.begin() + group);
}

void MultiTemplateGridData::SelectInsertItemAtIndex(MultiTemplateGridIndex index) {
  // An unknown group is ignored, while an unknown item index appends to its group. The array is
  // not consulted here: one call adds exactly one unselected flag.
  if (index.group < 0 || index.group >= GetGroupCount()) return;
  auto &v = flags_[static_cast<size_t>(index.group)];
  if (index.item >= 0 && index.item < static_cast<long>(v.size()))
    v.insert(v.begin() + index.item, 0);
  else
    v.push_back(0);
}

void MultiTemplateGridData::SelectRemoveItemAtIndex(MultiTemplateGridIndex index) {
  if (index.group < 0 || index.group >= GetGroupCount()) return;
  auto &v = flags_[static_cast<size_t>(index.group)];
  // Later flags move down by one, so the selection stays with the items that follow the removed
  // one.
  if (index.item >= 0 && index.item < static_cast<long>(v.size())) v.erase(v.begin() + index.item);
}

// ---- Delegate ----

void MultiTemplateGridData::CustomizeUI(Element *e, MultiTemplateGridIndex index) {
  // The delegate receives this object as sender, and the index before the element, the reverse of
  // the hook's own parameter order.
  MtgForward<IMTGDataItemUICustomize>(delegate_, kIID_IMTGDataItemUICustomize,
                                      [&](auto *c) { c->CustomizeUI(this, index, e); });
}
void MultiTemplateGridData::DidCreateUI(Element *e, MultiTemplateGridIndex index) {
  MtgForward<IMTGDataItemUICustomize>(delegate_, kIID_IMTGDataItemUICustomize,
                                      [&](auto *c) { c->DidCreateUI(this, index, e); });
}
void MultiTemplateGridData::WillDestroyUI(Element *e, MultiTemplateGridIndex index) {
  MtgForward<IMTGDataItemUICustomize>(delegate_, kIID_IMTGDataItemUICustomize,
                                      [&](auto *c) { c->WillDestroyUI(this, index, e); });
}
void MultiTemplateGridData::CustomizeTitle(Element *e, long group) {
  // Title calls use an interface of their own, queried on each call, so a delegate that handles
  // items need not handle titles.
  MtgForward<IMTGDataItemTitleCustomize>(delegate_, kIID_IMTGDataItemTitleCustomize,
                                         [&](auto *c) { c->CustomizeTitle(this, group, e); });
}
void MultiTemplateGridData::DidCreateTitle(Element *e, long group) {
  MtgForward<IMTGDataItemTitleCustomize>(delegate_, kIID_IMTGDataItemTitleCustomize,
                                         [&](auto *c) { c->DidCreateTitle(this, group, e); });
}
void MultiTemplateGridData::WillDestroyTitle(Element *e, long group) {
  MtgForward<IMTGDataItemTitleCustomize>(delegate_, kIID_IMTGDataItemTitleCustomize,
                                         [&](auto *c) { c->WillDestroyTitle(this, group, e); });
}
void MultiTemplateGridData::CustomizeGroup(Element *e, long group) {
  // Group calls go through a third interface and are dropped without effect when the delegate does
  // not offer it.
  MtgForward<IMTGDataItemGroupCustomize>(delegate_, kIID_IMTGDataItemGroupCustomize,
                                         [&](auto *c) { c->CustomizeGroup(this, group, e); });
}
void MultiTemplateGridData::DidCreateGroup(Element *e, long group) {
  MtgForward<IMTGDataItemGroupCustomize>(delegate_, kIID_IMTGDataItemGroupCustomize,
                                         [&](auto *c) { c->DidCreateGroup(this, group, e); });
}
void MultiTemplateGridData::WillDestroyGroup(Element *e, long group) {
  MtgForward<IMTGDataItemGroupCustomize>(delegate_, kIID_IMTGDataItemGroupCustomize,
                                         [&](auto *c) { c->WillDestroyGroup(this, group, e); });
}

// ---- Groups ----

void MultiTemplateGridData::ExpandGroup(long group, signed char expand) {
  if (group < 0 || group >= static_cast<long>(collapsed_.size())) return;
  // The stored flag is the inverse of the argument: 1 means collapsed.
  uint8_t want = expand ? 0 : 1;
  // GroupCollapsingChanged runs for a real change only, so repeating a call costs nothing.
  if (collapsed_[static_cast<size_t>(group)] == want) return;
  collapsed_[static_cast<size_t>(group)] = want;
  GroupCollapsingChanged(group);
}

bool MultiTemplateGridData::IsExpandGroup(long group) const {
  // An index out of range counts as not expanded. Skipped therefore returns true for it, and the
  // range walks pass over a group that has no collapsed flag.
  return group >= 0 && group < static_cast<long>(collapsed_.size()) && collapsed_[static_cast<size_t>(group)] == 0;
}

bool MultiTemplateGridData::Skipped(long group) const { return !IsExpandGroup(group); }

long MultiTemplateGridData::GetGroupItemCount(long group) const {
  // The size comes from the mirrored flags, not from the array. The 0 for an unknown group lets
  // callers check group and item with one comparison, since no item index is below 0 and valid at
  // once.
  if (group < 0 || group >= GetGroupCount()) return 0;
  return static_cast<long>(flags_[static_cast<size_t>(group)].size());
}

// ---- Queries ----

signed char MultiTemplateGridData::IsSelected(MultiTemplateGridIndex index) const {
  // Also rejects a bad group, whose item count is 0, before the vectors are indexed.
  if (index.item < 0 || index.item >= GetGroupItemCount(index.group)) return 0;
  return static_cast<signed char>(flags_[static_cast<size_t>(index.group)][static_cast<size_t>(index.item)]);
}

long MultiTemplateGridData::GetSelectItemCount() const {
  long n = 0;
  // Counts entries equal to 1, so flags must hold exactly 0 or 1. Selected items in collapsed
  // groups count too.
  for (const auto &v : flags_) n += std::count(v.begin(), v.end(), 1);
  return n;
}

long MultiTemplateGridData::GetSelectGroupCount() const {
  return std::count_if(flags_.begin(), flags_.end(),
                       [](const auto &v) { return std::find(v.begin(), v.end(), 1) != v.end(); });
}

long MultiTemplateGridData::GetSelectGroupIndex(long n) const {
  // `n` counts from zero and goes down only at groups with a selection, because && skips the
  // decrement elsewhere. With selected counts 0, 2, 0, 1, n = 1 gives group 3. Too large or
  // negative an n gives -1.
  for (long g = 0; g < GetGroupCount(); ++g)
    if (GetSelectGroupItemCount(g) > 0 && n-- == 0) return g;
  return -1;
}

long MultiTemplateGridData::GetSelectGroupItemCount(long group) const {
  if (group < 0 || group >= GetGroupCount()) return 0;
  const auto &v = flags_[static_cast<size_t>(group)];
  return std::count(v.begin(), v.end(), 1);
}

long MultiTemplateGridData::GetSelectItemIndex(long group, long n) const {
  if (group < 0 || group >= GetGroupCount() || n < 0) return -1;
  const auto &v = flags_[static_cast<size_t>(group)];
  // The n-th selected item, counted from zero: flags 0,1,0,1 with n = 1 give item 3.
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] && n-- == 0) return static_cast<long>(i);
  return -1;
}

bool MultiTemplateGridData::HasSelectCount(long n) const {
  // Tests for at least n selected items and stops at the n-th, which spares a full count. Zero or
  // less is met trivially.
  if (n < 1) return true;
  for (const auto &v : flags_)
    for (uint8_t f : v)
      if (f && --n == 0) return true;
  return false;
}

bool MultiTemplateGridData::HasSelectExcept(MultiTemplateGridIndex from, MultiTemplateGridIndex to) const {
  // Collapsed groups are searched too. A reversed range contains nothing, so then a selection
  // anywhere gives true.
  for (long g = 0; g < GetGroupCount(); ++g) {
    const auto &v = flags_[static_cast<size_t>(g)];
    for (long i = 0; i < static_cast<long>(v.size()); ++i)
      if (v[static_cast<size_t>(i)] && !MtgInRange(from, to, g, i)) return true;
  }
  return false;
}

// ---- Changes ----

void MultiTemplateGridData::SetFlag(long group, long item, uint8_t value) {
  // The selection methods change existing flags through here. There is no range check, so callers
  // must pass an index within the flags. The hook runs only when the value differs, and after it
  // is stored, so IsSelected already gives the new state inside the hook.
  uint8_t &f = flags_[static_cast<size_t>(group)][static_cast<size_t>(item)];
  if (f == value) return;
  f = value;
  if (value)
    TemplateItemSelected({group, item});
  else
    TemplateItemUnselected({group, item});
}

// Every item outside from..to, collapsed groups too, set to `value`.
void MultiTemplateGridData::Exclusive(MultiTemplateGridIndex from, MultiTemplateGridIndex to, uint8_t value) {
  for (long g = 0; g < GetGroupCount(); ++g) {
    long c = GetGroupItemCount(g);
    for (long i = 0; i < c; ++i)
      if (!MtgInRange(from, to, g, i)) SetFlag(g, i, value);
  }
}

void MultiTemplateGridData::SelectItem(MultiTemplateGridIndex index, signed char exclusive) {
  if (index.item < 0 || index.item >= GetGroupItemCount(index.group)) return;
  // The others are cleared first, so their unselect hooks come before this item's select hook. The
  // item itself is left out, and if already selected it causes no hook.
  if (exclusive) Exclusive(index, index, 0);
  SetFlag(index.group, index.item, 1);
}

void MultiTemplateGridData::UnSelectItem(MultiTemplateGridIndex index, signed char exclusive) {
  if (index.item < 0 || index.item >= GetGroupItemCount(index.group)) return;
  // The exclusive form is the mirror image: every other item becomes selected, in collapsed groups
  // as well.
  if (exclusive) Exclusive(index, index, 1);
  SetFlag(index.group, index.item, 0);
}

void MultiTemplateGridData::ReverseSelectItem(MultiTemplateGridIndex index) {
  if (index.item < 0 || index.item >= GetGroupItemCount(index.group)) return;
  SetFlag(index.group, index.item, IsSelected(index) ? 0 : 1);
}

// mode: 0 unselect, 1 select, 2 toggle, 3 keep the last selected and unselect the others.
void MultiTemplateGridData::WalkRange(MultiTemplateGridIndex from, MultiTemplateGridIndex to, uint8_t mode) {
  if (CompareMultiTemplateIndex(from, to) > 0) return;
  long first = std::max(from.group, 0L), last = std::min(to.group, GetGroupCount() - 1);
  MultiTemplateGridIndex keep{-1, -1};
  // Mode 3 needs two passes, since the last selected item is known only after the whole range is
  // read. The other modes start at the second pass.
  for (int pass = mode == 3 ? 0 : 1; pass < 2; ++pass) {
    for (long g = first; g <= last; ++g) {
      if (Skipped(g)) continue;
      long c = GetGroupItemCount(g);
      // Only the first and last group are cut by the item bounds; those between are walked whole.
      // With sizes 4, 3, 5, the range {0,2} to {2,1} visits items 2..3, 0..2 and 0..1.
      long begin = g == first ? std::max(from.item, 0L) : 0;
      long end = g == last ? std::min(to.item, c - 1) : c - 1;
      for (long i = begin; i <= end; ++i) {
        if (pass == 0) {
          // Each hit replaces the one before, leaving the last. Collapsed groups were skipped
          // above, so they neither supply the kept item nor lose their selection.
          if (IsSelected({g, i})) keep = {g, i};
        } else if (mode == 3) {
          if (g != keep.group || i != keep.item) SetFlag(g, i, 0);
        } else {
          SetFlag(g, i, mode == 2 ? !IsSelected({g, i}) : mode);
        }
      }
    }
  }
}

void MultiTemplateGridData::SelectItem(MultiTemplateGridIndex from, MultiTemplateGridIndex to, signed char exclusive) {
  // Must come before Exclusive: a reversed range contains nothing, so Exclusive would clear the
  // whole selection.
  if (CompareMultiTemplateIndex(from, to) > 0) return;
  if (exclusive) Exclusive(from, to, 0);
  // Collapsed groups inside the range keep their flags, because the walk skips them and Exclusive
  // touches only what lies outside.
  WalkRange(from, to, 1);
}

void MultiTemplateGridData::UnSelectItem(MultiTemplateGridIndex from, MultiTemplateGridIndex to,
                                         signed char exclusive) {
  // Without this check, a reversed range with `exclusive` would select every item.
  if (CompareMultiTemplateIndex(from, to) > 0) return;
  if (exclusive) Exclusive(from, to, 1);
  WalkRange(from, to, 0);
}

void MultiTemplateGridData::ReverseSelectItem(MultiTemplateGridIndex from, MultiTemplateGridIndex to) {
  WalkRange(from, to, 2);
}

void MultiTemplateGridData::UnSelectItemButOne(MultiTemplateGridIndex from, MultiTemplateGridIndex to, signed char) {
  WalkRange(from, to, 3);
}

void MultiTemplateGridData::SelectAllItem() {
  // Includes collapsed groups, unlike the range form.
  for (long g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroupItemCount(g); ++i) SetFlag(g, i, 1);
}

void MultiTemplateGridData::UnSelectAllItem() {
  for (long g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroupItemCount(g); ++i) SetFlag(g, i, 0);
}

MultiTemplateGridIndex MultiTemplateGridData::LastSelected(const Flags &flags) {
  // Searches backward, so the first hit is the last in group and item order; {-1,-1} means nothing
  // is selected. Taking the flags as a parameter lets it serve both the live selection and the
  // snapshot.
  for (long g = static_cast<long>(flags.size()) - 1; g >= 0; --g) {
    const auto &v = flags[static_cast<size_t>(g)];
    for (long i = static_cast<long>(v.size()) - 1; i >= 0; --i)
      if (v[static_cast<size_t>(i)]) return {g, i};
  }
  return {-1, -1};
}

void MultiTemplateGridData::UnSelectAllItemButOne() {
  // With nothing selected, `keep` matches no item and the loop finds nothing to change. Collapsed
  // groups take part here, in contrast to UnSelectItemButOne.
  MultiTemplateGridIndex keep = LastSelected(flags_);
  for (long g = 0; g < GetGroupCount(); ++g)
    for (long i = 0; i < GetGroupItemCount(g); ++i)
      if (g != keep.group || i != keep.item) SetFlag(g, i, 0);
}

// ---- Snapshot and boxes ----

void MultiTemplateGridData::StoreSelect() {
  snapshot_.clear();
  snapshot_ = flags_;
}

// With an empty snapshot, RestoreSelect and the store forms of the box methods have no groups to
// walk and change nothing.
void MultiTemplateGridData::ClearStoreSelect() { Flags().swap(snapshot_); }

void MultiTemplateGridData::RestoreSelect() {
  // Items beyond the snapshot keep their present state, and hooks run only where the two differ.
  long groups = std::min(GetGroupCount(), static_cast<long>(snapshot_.size()));
  for (long g = 0; g < groups; ++g) {
    const auto &s = snapshot_[static_cast<size_t>(g)];
    long c = std::min(GetGroupItemCount(g), static_cast<long>(s.size()));
    for (long i = 0; i < c; ++i) SetFlag(g, i, s[static_cast<size_t>(i)]);
  }
}

MultiTemplateGridIndex MultiTemplateGridData::Anchor() const {
  // Taken from the snapshot, not the live flags, so repeated calls against one snapshot agree on
  // the same item however the selection changes between them.
  MultiTemplateGridIndex a = LastSelected(snapshot_);
  // An anchor that no longer has a flag, because its group or item is gone, counts as none.
  if (a.group < 0 || a.item >= GetGroupItemCount(a.group)) return {-1, -1};
  return a;
}

// kind: 0 the box selected and all else unselected; 1 the box selected and all else as the
// snapshot; 2 the box toggled from the snapshot and all else as the snapshot. `skip` is left
// alone. The store kinds walk only what the snapshot and the flags both hold.
void MultiTemplateGridData::BoxWalk(const Box &box, uint8_t kind, MultiTemplateGridIndex skip) {
  bool store = kind != 0;
  long groups = store ? std::min(GetGroupCount(), static_cast<long>(snapshot_.size())) : GetGroupCount();
  for (long g = 0; g < groups; ++g) {
    // Collapsed groups within the box's group span are left as they are, neither cleared nor
    // restored. Those outside the span are still handled.
    if (box.skip_collapsed && g >= box.from.group && g <= box.to.group && Skipped(g)) continue;
    long c = GetGroupItemCount(g);
    if (store) c = std::min(c, static_cast<long>(snapshot_[static_cast<size_t>(g)].size()));
    for (long i = 0; i < c; ++i) {
      if (g == skip.group && i == skip.item) continue;
      bool in = box.Contains(g, i);
      uint8_t snap = store ? snapshot_[static_cast<size_t>(g)][static_cast<size_t>(i)] : 0;
      // For an item selected in the snapshot, kinds 0, 1 and 2 give 1, 1, 0 inside the box and 0,
      // 1, 1 outside. The final value is worked out before SetFlag, so an item changes at most
      // once per walk and no hook reports a passing state.
      uint8_t want = kind == 0 ? in : kind == 1 ? (in ? 1 : snap) : (in ? !snap : snap);
      SetFlag(g, i, want);
    }
  }
}

void MultiTemplateGridData::SelectItem(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to,
                                       long col_from, long col_to, long columns, signed char skip_collapsed) {
  if (columns < 1) return;
  BoxWalk({from, to, col_from, col_to, columns, skip_collapsed != 0}, 0, {-1, -1});
}

void MultiTemplateGridData::StoreSelectItem(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to,
                                            long col_from, long col_to, long columns, signed char skip_collapsed) {
  if (columns < 1) return;
  // What lies outside the box goes back to the snapshot, so when a later call uses a smaller box,
  // the items it no longer covers regain their stored state.
  BoxWalk({from, to, col_from, col_to, columns, skip_collapsed != 0}, 1, {-1, -1});
}

void MultiTemplateGridData::StoreReverseSelectItem(const MultiTemplateGridIndex &from,
                                                   const MultiTemplateGridIndex &to, long col_from, long col_to,
                                                   long columns, signed char skip_collapsed) {
  if (columns < 1) return;
  // Toggling starts from the snapshot, so the same box twice gives the same result instead of
  // flipping back.
  BoxWalk({from, to, col_from, col_to, columns, skip_collapsed != 0}, 2, {-1, -1});
}

void MultiTemplateGridData::SelectItemButOne(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to,
                                             long col_from, long col_to, long columns, signed char skip_collapsed) {
  if (columns < 1) return;
  Box box{from, to, col_from, col_to, columns, skip_collapsed != 0};
  MultiTemplateGridIndex anchor = Anchor();
  // The anchor is left out of the walk and decided at the end, when it is known whether the box
  // holds another item. This way it is not unselected and then selected again.
  BoxWalk(box, 0, anchor);
  if (anchor.group < 0) return;
  // The same test as in BoxWalk, so that `other` counts only items the walk has really selected.
  auto skipped = [&](long g) { return box.skip_collapsed && g >= from.group && g <= to.group && Skipped(g); };
  bool other = false;
  for (long g = 0; g < GetGroupCount() && !other; ++g) {
    if (skipped(g)) continue;
    for (long i = 0; i < GetGroupItemCount(g) && !other; ++i)
      other = (g != anchor.group || i != anchor.item) && box.Contains(g, i);
  }
  bool outside = skipped(anchor.group) || !box.Contains(anchor.group, anchor.item);
  // The anchor gives way only when it lies outside and the box holds something else. With the
  // anchor at {0,5}, a box over items 0 and 1 unselects it, while a box that covers no item leaves
  // it selected.
  SetFlag(anchor.group, anchor.item, outside && other ? 0 : 1);
}

void MultiTemplateGridData::StoreReverseSelectItemButOne(const MultiTemplateGridIndex &from,
                                                         const MultiTemplateGridIndex &to, long col_from,
                                                         long col_to, long columns, signed char skip_collapsed) {
  if (columns < 1) return;
  Box box{from, to, col_from, col_to, columns, skip_collapsed != 0};
  MultiTemplateGridIndex anchor = Anchor();
  // Has to run before the scan for `other` below, which reads the flags this walk leaves behind.
  BoxWalk(box, 2, anchor);
  if (anchor.group < 0) return;
  // An anchor in a skipped collapsed group is treated like one toggled off: it stays selected only
  // if nothing else is.
  bool skipped = box.skip_collapsed && anchor.group >= from.group && anchor.group <= to.group && Skipped(anchor.group);
  // The anchor is selected in the snapshot.
  uint8_t want = skipped ? 0 : box.Contains(anchor.group, anchor.item) ? 0 : 1;
  bool other = false;
  // Looks for a selected item anywhere but the anchor, outside the box and in collapsed groups
  // too, not just for what the box holds.
  for (long g = 0; g < GetGroupCount() && !other; ++g)
    for (long i = 0; i < GetGroupItemCount(g) && !other; ++i)
      other = (g != anchor.group || i != anchor.item) && IsSelected({g, i});
  // A box over the anchor alone would toggle it off and leave nothing selected, so it stays on. If
  // the snapshot also holds a selected item outside the box, the anchor is unselected.
  SetFlag(anchor.group, anchor.item, !want && other ? 0 : 1);
}

}  // namespace PubQuindle
