// Program-side stand-ins for the item view tests, the thumbnail shot and the benchmarks: an
// array that only has a count, groups of such arrays, and an item delegate base that answers IDCDataItemUICustomize
// (its id compared byte for byte). Neither is reference counted for real: they live on the
// stack of their user, longer than the views that hold them.
#ifndef QUINDLE_ITEM_VIEWS_TEST_UTIL_H
#define QUINDLE_ITEM_VIEWS_TEST_UTIL_H

#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/MultiTemplateGridData.h"

namespace item_views_test {

class CountArray final : public PubQuindle::QuiArray {
 public:
  explicit CountArray(long n) : count(n) {}
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return PubQuindle::kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  long GetCount() override { return count; }
  PubQuindle::IUnknown *GetItem(long) override { return nullptr; }
  long count;
  uint32_t refs = 1;  // the views' references on top of the owner's one
};

// Groups of counted items for the grouped views; GetItem hands out the group's CountArray with a
// reference.
class CountGroups final : public PubQuindle::QuiArrayArray {
 public:
  explicit CountGroups(const std::vector<long> &counts) { Set(counts); }
  void Set(const std::vector<long> &counts) {
    groups.clear();
    for (long c : counts) groups.emplace_back(c);
  }
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return PubQuindle::kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  long GetCount() override { return static_cast<long>(groups.size()); }
  PubQuindle::QuiArray *GetItem(long g) override {
    if (g < 0 || g >= GetCount()) return nullptr;
    groups[static_cast<size_t>(g)].AddRef();
    return &groups[static_cast<size_t>(g)];
  }
  std::vector<CountArray> groups;
  uint32_t refs = 1;
};

// An object that counts its references.
class CountedUnknown final : public PubQuindle::IUnknown {
 public:
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return PubQuindle::kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t refs = 1;
};

// An array of `count` entries whose odd ones are null, the others counted objects handed out
// with a reference (drag data with holes).
class ArrayWithNulls final : public PubQuindle::QuiArray {
 public:
  explicit ArrayWithNulls(long count) : items(static_cast<size_t>(count + 1) / 2), count_(count) {}
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return PubQuindle::kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  long GetCount() override { return count_; }
  PubQuindle::IUnknown *GetItem(long i) override {
    if (i < 0 || i >= count_ || i % 2) return nullptr;
    items[static_cast<size_t>(i / 2)].AddRef();
    return &items[static_cast<size_t>(i / 2)];
  }
  std::vector<CountedUnknown> items;
  uint32_t refs = 1;  // the owner's

 private:
  long count_;
};

class CustomizeBase : public PubQuindle::IDCDataItemUICustomize {
 public:
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) override {
    if (!out || !PubQuindle::QuiUuidEqual(iid, PubQuindle::kIID_IDCDataItemUICustomize)) return PubQuindle::kQuiNotImplemented;
    *out = static_cast<PubQuindle::IDCDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
};

}  // namespace item_views_test

#endif
