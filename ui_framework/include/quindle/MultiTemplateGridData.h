// The grouped data model of the multi-template grid: the program's two-level array (groups of
// items), the item delegate (asked for the three customisation interfaces at each call), one
// selection flag per item, one collapsed flag per group, a snapshot of the selection, and the
// selection vocabulary. Every flag change is followed at once by its hook.
//
// Public header. Main thread only.
#ifndef QUINDLE_MULTITEMPLATEGRIDDATA_H
#define QUINDLE_MULTITEMPLATEGRIDDATA_H

#include <cstdint>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/EventArgs.h"

namespace PubQuindle {

inline constexpr CFUUIDBytes kIID_IMTGDataItemUICustomize = QuiUuidFromText("D97BE429-71D3-4233-ADEF-0CE2E540F67E");
inline constexpr CFUUIDBytes kIID_IMTGDataItemTitleCustomize = QuiUuidFromText("8B2F0DEE-345F-4E9D-8FC8-050BAB79CD4E");
inline constexpr CFUUIDBytes kIID_IMTGDataItemGroupCustomize = QuiUuidFromText("A3B5E803-92C0-4755-8B70-B017C5A1E674");

// Ordered by group, then item.
inline int CompareMultiTemplateIndex(MultiTemplateGridIndex a, MultiTemplateGridIndex b) {
  if (a.group != b.group) return a.group > b.group ? 1 : -1;
  if (a.item != b.item) return a.item > b.item ? 1 : -1;
  return 0;
}

// The program's groups.
class QuiArrayArray : public IUnknown {
 public:
  virtual long GetCount() = 0;
  // The group with an added reference; null outside 0 .. count - 1.
  virtual QuiArray *GetItem(long group) = 0;

 protected:
  ~QuiArrayArray() = default;
};

class MultiTemplateGridData;

class IMTGDataItemUICustomize : public IUnknown {
 public:
  virtual HRESULT CustomizeUI(MultiTemplateGridData *sender, MultiTemplateGridIndex index, Element *element) = 0;
  virtual HRESULT DidCreateUI(MultiTemplateGridData *sender, MultiTemplateGridIndex index, Element *element) = 0;
  virtual HRESULT WillDestroyUI(MultiTemplateGridData *sender, MultiTemplateGridIndex index, Element *element) = 0;

 protected:
  ~IMTGDataItemUICustomize() = default;
};

class IMTGDataItemTitleCustomize : public IUnknown {
 public:
  virtual HRESULT CustomizeTitle(MultiTemplateGridData *sender, long group, Element *element) = 0;
  virtual HRESULT DidCreateTitle(MultiTemplateGridData *sender, long group, Element *element) = 0;
  virtual HRESULT WillDestroyTitle(MultiTemplateGridData *sender, long group, Element *element) = 0;

 protected:
  ~IMTGDataItemTitleCustomize() = default;
};

class IMTGDataItemGroupCustomize : public IUnknown {
 public:
  virtual HRESULT CustomizeGroup(MultiTemplateGridData *sender, long group, Element *element) = 0;
  virtual HRESULT DidCreateGroup(MultiTemplateGridData *sender, long group, Element *element) = 0;
  virtual HRESULT WillDestroyGroup(MultiTemplateGridData *sender, long group, Element *element) = 0;

 protected:
  ~IMTGDataItemGroupCustomize() = default;
};

class QUINDLE_API MultiTemplateItemEventArgs : public EventArgs {
 public:
  MultiTemplateItemEventArgs(uint32_t code, Object *source, Element *templ, MultiTemplateGridIndex index)
      : EventArgs(code, source), template_(templ), index_(index) {}
  // Borrowed; null when the index has no element at the moment.
  Element *GetItemTemplate() const { return template_; }
  MultiTemplateGridIndex GetItemIndex() const { return index_; }

 private:
  Element *template_;
  MultiTemplateGridIndex index_;
};

class QUINDLE_API MultiTemplateGridData : public Element {
 public:
  MultiTemplateGridData();
  ~MultiTemplateGridData() override;
  uint32_t _GetClassId() const override { return 120; }
  const char *GetClassName() const override { return "MultiTemplateGridData"; }
  void _Destroy() override;

  // ---- Data, delegate and notifications ----
  void RetainSetDataArray(QuiArrayArray *array);
  QuiArrayArray *RetainDataArray() const;
  QuiArrayArray *PeekDataArray() const { return data_array_; }
  void RetainSetDataItemDelegate(IUnknown *delegate);
  IUnknown *PeekDataItemDelegate() const { return delegate_; }
  void NotifyDataArrayChanged();
  void NotifyInsertGroupAtIndex(long group);
  void NotifyRemoveGroupAtIndex(long group);
  void NotifyInsertItemAtIndex(MultiTemplateGridIndex index);
  void NotifyRemoveItemAtIndex(MultiTemplateGridIndex index);
  void InvalidateItem(MultiTemplateGridIndex index) { ItemInvalidated(index); }

  // Forwarders to the delegate's interfaces, asked anew at each call.
  void CustomizeUI(Element *element, MultiTemplateGridIndex index);
  void DidCreateUI(Element *element, MultiTemplateGridIndex index);
  void WillDestroyUI(Element *element, MultiTemplateGridIndex index);
  void CustomizeTitle(Element *element, long group);
  void DidCreateTitle(Element *element, long group);
  void WillDestroyTitle(Element *element, long group);
  void CustomizeGroup(Element *element, long group);
  void DidCreateGroup(Element *element, long group);
  void WillDestroyGroup(Element *element, long group);

  // ---- Groups ----
  void ExpandGroup(long group, signed char expand);
  bool IsExpandGroup(long group) const;
  // Groups and items as last mirrored (the flag lengths).
  long GetGroupCount() const { return static_cast<long>(flags_.size()); }
  long GetGroupItemCount(long group) const;
  // The collapsed flag exists and is 0.
  bool HasExpandedFlag(long group) const { return IsExpandGroup(group); }

  // ---- Selection queries ----
  signed char IsSelected(MultiTemplateGridIndex index) const;
  long GetSelectItemCount() const;
  long GetSelectGroupCount() const;
  long GetSelectGroupIndex(long n) const;
  long GetSelectGroupItemCount(long group) const;
  long GetSelectItemIndex(long group, long n) const;
  bool HasSelectCount(long n) const;
  bool HasSelectExcept(MultiTemplateGridIndex from, MultiTemplateGridIndex to) const;

  // ---- Selection changes ----
  void SelectItem(MultiTemplateGridIndex index, signed char exclusive);
  void UnSelectItem(MultiTemplateGridIndex index, signed char exclusive);
  void ReverseSelectItem(MultiTemplateGridIndex index);
  void SelectItem(MultiTemplateGridIndex from, MultiTemplateGridIndex to, signed char exclusive);
  void UnSelectItem(MultiTemplateGridIndex from, MultiTemplateGridIndex to, signed char exclusive);
  void ReverseSelectItem(MultiTemplateGridIndex from, MultiTemplateGridIndex to);
  void SelectAllItem();
  void UnSelectAllItem();
  void UnSelectAllItemButOne();
  void UnSelectItemButOne(MultiTemplateGridIndex from, MultiTemplateGridIndex to, signed char unused);
  // Box forms: range from..to and columns col_from..col_to of `columns` per row (at least 1;
  // fewer does nothing).
  void SelectItem(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to, long col_from, long col_to,
                  long columns, signed char skip_collapsed);
  void SelectItemButOne(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to, long col_from,
                        long col_to, long columns, signed char skip_collapsed);
  void StoreSelect();
  void ClearStoreSelect();
  void RestoreSelect();
  bool HasStoreSelect() const { return !snapshot_.empty(); }
  // The stored flags of a group (null without a snapshot of it), and replacing them.
  const std::vector<uint8_t> *GetStoredFlags(long group) const {
    return group >= 0 && group < static_cast<long>(snapshot_.size()) ? &snapshot_[static_cast<size_t>(group)] : nullptr;
  }
  void SetStoredFlags(long group, const std::vector<uint8_t> &flags) {
    if (group >= 0 && group < static_cast<long>(snapshot_.size())) snapshot_[static_cast<size_t>(group)] = flags;
  }
  void StoreSelectItem(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to, long col_from,
                       long col_to, long columns, signed char skip_collapsed);
  void StoreReverseSelectItem(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to, long col_from,
                              long col_to, long columns, signed char skip_collapsed);
  void StoreReverseSelectItemButOne(const MultiTemplateGridIndex &from, const MultiTemplateGridIndex &to,
                                    long col_from, long col_to, long columns, signed char skip_collapsed);
  void ClearSelect() { flags_.clear(); }

  // ---- Change hooks; the base versions do nothing ----
  virtual void DataArrayWillChange() {}
  virtual void WillInsertGroupAtIndex(long) {}
  virtual void WillRemoveGroupAtIndex(long) {}
  virtual void WillInsertItemAtIndex(MultiTemplateGridIndex) {}
  virtual void WillRemoveItemAtIndex(MultiTemplateGridIndex) {}
  virtual void DataArrayChanged() {}
  virtual void InsertGroupAtIndex(long) {}
  virtual void RemoveGroupAtIndex(long) {}
  virtual void InsertItemAtIndex(MultiTemplateGridIndex) {}
  virtual void RemoveItemAtIndex(MultiTemplateGridIndex) {}
  virtual void ItemInvalidated(MultiTemplateGridIndex) {}
  virtual void GroupCollapsingChanged(long) {}
  virtual void TemplateItemSelected(MultiTemplateGridIndex) {}
  virtual void TemplateItemUnselected(MultiTemplateGridIndex) {}

 protected:
  void UpdateSelect();
  void UpdateCollapsing();
  void SelectInsertGroupAtIndex(long group);
  void CollapsingInsertGroupAtIndex(long group);
  void SelectRemoveGroupAtIndex(long group);
  void CollapsingRemoveGroupAtIndex(long group);
  void SelectInsertItemAtIndex(MultiTemplateGridIndex index);
  void SelectRemoveItemAtIndex(MultiTemplateGridIndex index);

 private:
  struct Box;
  using Flags = std::vector<std::vector<uint8_t>>;
  long DataGroupItemCount(long group) const;  // the array's count of a group, 0 when none
  bool Skipped(long group) const;             // collapsed, or without a collapsed flag
  void SetFlag(long group, long item, uint8_t value);
  void WalkRange(MultiTemplateGridIndex from, MultiTemplateGridIndex to, uint8_t mode);
  void Exclusive(MultiTemplateGridIndex from, MultiTemplateGridIndex to, uint8_t value);
  // The last selected item of `flags`; group -1 when none.
  static MultiTemplateGridIndex LastSelected(const Flags &flags);
  // The snapshot's last selected item while it still exists in the flags; group -1 otherwise.
  MultiTemplateGridIndex Anchor() const;
  void BoxWalk(const Box &box, uint8_t kind, MultiTemplateGridIndex skip);

  IUnknown *delegate_ = nullptr;       // one reference
  Flags flags_;                        // one vector per group
  Flags snapshot_;                     // StoreSelect's copy
  std::vector<uint8_t> collapsed_;     // one per group, 1 collapsed
  QuiArrayArray *data_array_ = nullptr;  // one reference
};

}  // namespace PubQuindle

#endif
