// The data container: the element base of the item views that show a program-supplied array
// with one template-built element per item. It holds the array (QuiArray), the item delegate
// (asked for IDCDataItemUICustomize on every call), one selection flag per item and an optional
// snapshot of the flags, and tells its subclass about every change through virtual hooks.
//
// Public header. Main thread only.
#ifndef QUINDLE_DATACONTAINER_H
#define QUINDLE_DATACONTAINER_H

#include <cstdint>
#include <vector>

#include "quindle/Element.h"

namespace PubQuindle {

// ---- Interface ids ----

namespace quuid_detail {
constexpr uint8_t HexDigit(char c) {
  return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                : 0xFF;
}
}  // namespace quuid_detail

// The 16 bytes of a UUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in memory byte order (the
// text's pairs of digits, first to last). A malformed text gives all bytes 0xFF.
constexpr CFUUIDBytes QuiUuidFromText(const char (&text)[37]) {
  CFUUIDBytes out{};
  int n = 0;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') n = -100;
      continue;
    }
    uint8_t d = quuid_detail::HexDigit(text[i]);
    if (d == 0xFF) n = -100;
    if (n >= 0) {
      int byte = n / 2;
      out.bytes[byte] = static_cast<uint8_t>(n % 2 == 0 ? d << 4 : out.bytes[byte] | d);
      ++n;
    }
  }
  if (n != 32)
    for (auto &b : out.bytes) b = 0xFF;
  return out;
}

// The two 64-bit little-endian halves of an id's bytes: bytes 0..7 and 8..15.
constexpr uint64_t QuiUuidHalf(const CFUUIDBytes &id, int half) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | id.bytes[half * 8 + i];
  return v;
}

// Byte for byte.
constexpr bool QuiUuidEqual(const CFUUIDBytes &a, const CFUUIDBytes &b) {
  for (int i = 0; i < 16; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}

inline constexpr CFUUIDBytes kIID_IDCDataItemUICustomize = QuiUuidFromText("5D548E71-25ED-420F-A1B1-B54C15022262");

// ---- Program-side interfaces ----

// The program's item list.
class QuiArray : public IUnknown {
 public:
  virtual long GetCount() = 0;
  // The item with an added reference; null outside 0 .. count - 1.
  virtual IUnknown *GetItem(long index) = 0;

 protected:
  ~QuiArray() = default;
};

class DataContainer;

// A drag-and-drop event as an item view takes it from the drag session.
struct ItemDragDropEvent {
  uint32_t type = 3;               // 0 enter, 1 leave, 2 drop, 3 move
  DPOINT position{0, 0};           // window coordinates
  uint32_t touch_id = 0xFFFFFFFFu;
  double time = 0;
  bool from_this_grid = true;      // the session's source is this view (or there is no session)
  Element *origin = nullptr;       // borrowed: where the event started
  Element *alternate = nullptr;    // borrowed: the other element of an enter or leave
  long item_count = 0;             // the dragged items (the session's array)
};

// Answered by the item delegate; results are ignored by the framework.
class IDCDataItemUICustomize : public IUnknown {
 public:
  // Fill the element built for the item from the data item.
  virtual HRESULT CustomizeUI(DataContainer *container, long index, Element *element) = 0;
  // The element was just made, or taken from the recycling cache, and bound to the index.
  virtual HRESULT DidCreateUI(DataContainer *container, long index, Element *element) = 0;
  // The element is about to be recycled or destroyed.
  virtual HRESULT WillDestroyUI(DataContainer *container, long index, Element *element) = 0;

 protected:
  ~IDCDataItemUICustomize() = default;
};

// ---- The container ----

class QUINDLE_API DataContainer : public Element {
 public:
  DataContainer();
  ~DataContainer() override;
  uint32_t _GetClassId() const override { return 12; }
  const char *GetClassName() const override { return "DataContainer"; }
  void _Destroy() override;

  // Array and delegate. Setting the object already held does nothing (no refresh).
  void SetDataArray(QuiArray *array);
  QuiArray *RetainDataArray() const;
  QuiArray *PeekDataArray() const { return data_array_; }
  // Drops the selection (no hooks), re-reads the count and calls DataArrayChanged.
  void UpdateDataArray();
  // -1 or past the end appends; a negative index other than -1 is taken as 0.
  void InsertItemAtIndex(long index);
  // Outside 0 .. count - 1: nothing.
  void RemoveItemAtIndex(long index);
  void InvalidateItem(long index);
  void SetDataItemDelegate(IUnknown *delegate);
  IUnknown *PeekDataItemDelegate() const { return delegate_; }
  // The count the container keeps (read from the array only by UpdateDataArray).
  long GetItemCount() const { return count_; }

  // The delegate's IDCDataItemUICustomize with a reference, or null (no delegate or no answer).
  static IDCDataItemUICustomize *RetainUICustomize(IUnknown *delegate);
  // Forward to the delegate's IDCDataItemUICustomize, asked anew each call.
  virtual void CustomizeUI(Element *element, long index);
  virtual void DidCreateUI(Element *element, long index);
  virtual void WillDestroyUI(Element *element, long index);

  // Selection. Flags are signed chars 0 or 1.
  void SelectItem(long index, signed char exclusive);
  void UnSelectItem(long index, signed char exclusive);
  void ReverseSelectItem(long index);
  void ReverseSelectItem(long first, long last);
  void SelectItem(long first, long last, signed char exclusive);
  void UnSelectItem(long first, long last, signed char exclusive);
  void SelectLineItem(long per_line, long line, signed char exclusive);
  void UnSelectLineItem(long per_line, long line, signed char exclusive);
  void SelectAllItem();
  void UnSelectAllItem();
  // Box of inclusive cells {left, top, right, bottom}: columns left..right, rows top..bottom.
  void SelectItem(const RECT &box, long per_line, signed char lines_are_rows, signed char exclusive);
  void StoreSelects();
  void ClearStoreSelects();
  void RestoreSelects(signed char notify);
  void StoreSelectItem(const RECT &box, long per_line, signed char lines_are_rows, signed char toggle);
  signed char IsSelectedItem(long index) const;
  long GetSelectedItemCount() const;
  long GetSelectedItem(long n) const;
  long GetLastSelectedItem() const;
  bool HasSelectionSnapshot() const { return !snapshot_.empty(); }
  // The snapshot's flag of an item; 0 past its end.
  signed char IsStoredSelectedItem(long index) const {
    return index >= 0 && index < static_cast<long>(snapshot_.size()) ? snapshot_[index] : 0;
  }

  // Hooks; the base versions do nothing.
  virtual void AllItemSelectedBegin(signed char) {}
  virtual void AllItemSelectedEnd(signed char) {}
  virtual void ItemSelected(long) {}
  virtual void ItemUnselected(long) {}
  virtual void ItemInsertedAtIndex(long) {}
  virtual void ItemRemovedAtIndex(long) {}
  virtual void DataArrayChanged() {}
  virtual void ItemInvalidated(long) {}
  virtual void LineSelectedBegin(signed char) {}
  virtual void LineSelectedEnd(signed char) {}

 private:
  // Items the flag walks may visit: the count, never past the flags.
  long Walkable() const;
  void SetFlag(long index, uint8_t value);  // raises the hook when the flag changes
  template <class Want>
  void WalkFlags(long end, Want want);

  QuiArray *data_array_ = nullptr;  // one reference
  IUnknown *delegate_ = nullptr;    // one reference
  std::vector<uint8_t> flags_;      // one per item
  std::vector<uint8_t> snapshot_;   // StoreSelects' copy of the flags
  long count_ = 0;
};

}  // namespace PubQuindle

#endif
