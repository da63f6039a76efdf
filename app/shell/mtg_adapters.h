// The program's side of the framework's multi-template grid (groups of items, each group with a
// title): the adapter CMyMultiTemplateGridNew, the group array CMTGArrayArray, the group base
// CMTGItemArrayBase, the item base CMTGItemBase and the delegate CMTGDataItemCustomize. No list of
// the program can be dragged. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "grid_adapters.h"
#include "quindle/MultiTemplateGrid.h"

// The framework asks the item delegate for the data of an item drag.
using PubQuindle::IMTGDataItemDragDrop;
using PubQuindle::kIID_IMTGDataItemDragDrop;

// The answer of the delegate's QueryInterface for an id it does not serve.
inline constexpr PubQuindle::HRESULT kMTGUnknownInterface = 1;

class CMTGItemBase : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  CMTGItemBase() = default;
  ~CMTGItemBase() override;
  GRID_FORWARD_IUNKNOWN

  virtual void OnAttach() {}
  virtual void OnDetach() {}
  virtual void CustomizeUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                           PubQuindle::Element *) {}
  virtual void DidCreateUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                           PubQuindle::Element *) {}
  virtual void WillDestroyUI(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                             PubQuindle::Element *) {}
  virtual bool IsSelected() { return selected_; }
  virtual bool OnSelectChanged(bool selected) {
    selected_ = selected;
    return selected_;
  }
  virtual void OnClicked(PubQuindle::MultiTemplateGridIndex) {}
  virtual void OnDblClicked(PubQuindle::MultiTemplateGridIndex) {}
  virtual void OnFocused(bool /*selected*/) {}
  virtual void OnUnfocused(bool /*selected*/) {}
  virtual void SetSelected(bool selected) { selected_ = selected; }
  virtual void ReservedItemHook() {}

  PubQuindle::Element *GetRootElement() const { return root_; }

 protected:
  // A reference on the new root before the old one is dropped; null drops it.
  void SetRootElement(PubQuindle::Element *root);

  PubQuindle::Element *root_ = nullptr;
  bool selected_ = false;
};

// One group: its items (one reference each) and its title element while shown.
class CMTGItemArrayBase : public PubQuindle::QuiArray, public Vistrama3::CZBUnknown {
 public:
  CMTGItemArrayBase() = default;
  ~CMTGItemArrayBase() override;
  GRID_FORWARD_IUNKNOWN

  long GetCount() override { return static_cast<long>(items_.size()); }
  PubQuindle::IUnknown *GetItem(long index) override;

  virtual bool Init() { return true; }
  virtual void RemoveAllItems();
  virtual void DidCreateTitle(PubQuindle::MultiTemplateGridData *, long, PubQuindle::Element *) {}
  virtual void WillDestroyTitle(PubQuindle::MultiTemplateGridData *, long, PubQuindle::Element *) {}
  virtual void CustomizeTitle(PubQuindle::MultiTemplateGridData *, long, PubQuindle::Element *) {}
  virtual void OnTitleTouched() {}

  // The new index; -1 for a null item.
  long AddItem(CMTGItemBase *item);
  // Only for 0 <= i < count; whether one was removed.
  bool RemoveItemAt(long i);
  CMTGItemBase *PeekItem(long i) const;
  PubQuindle::Element *GetTitleElement() const { return title_; }

 protected:
  void SetTitleElement(PubQuindle::Element *title);

  std::vector<CMTGItemBase *> items_;
  PubQuindle::Element *title_ = nullptr;  // one reference while shown
};

class CMTGArrayArray : public PubQuindle::QuiArrayArray, public Vistrama3::CZBUnknown {
 public:
  CMTGArrayArray() = default;
  ~CMTGArrayArray() override { RemoveAll(); }
  GRID_FORWARD_IUNKNOWN

  long GetCount() override { return static_cast<long>(groups_.size()); }
  PubQuindle::QuiArray *GetItem(long index) override;
  // No reference added; null outside the range.
  virtual CMTGItemArrayBase *GetGroup(long index) const;

  // The new index; -1 for a null group.
  long AddGroup(CMTGItemArrayBase *group);
  void RemoveAll();
  // The new item's index in group g; -1 when refused.
  long InsertItem(long g, CMTGItemBase *item);
  bool RemoveItem(long g, long i);

 private:
  std::vector<CMTGItemArrayBase *> groups_;
};

class CMyMultiTemplateGridNew;

class CMTGDataItemCustomize : public PubQuindle::IMTGDataItemTitleCustomize,
                              public PubQuindle::IMTGDataItemUICustomize,
                              public IMTGDataItemDragDrop,
                              public Vistrama3::CZBUnknown {
 public:
  explicit CMTGDataItemCustomize(CMyMultiTemplateGridNew *adapter);
  ~CMTGDataItemCustomize() override;
  // The three parts by their ids; a matching id with a null out pointer 0x80000008; any other 1.
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) override;
  uint32_t AddRef() override { return Vistrama3::CZBUnknown::AddRef(); }
  uint32_t Release() override { return Vistrama3::CZBUnknown::Release(); }

  PubQuindle::HRESULT CustomizeTitle(PubQuindle::MultiTemplateGridData *d, long group, PubQuindle::Element *e) override;
  PubQuindle::HRESULT DidCreateTitle(PubQuindle::MultiTemplateGridData *d, long group, PubQuindle::Element *e) override;
  PubQuindle::HRESULT WillDestroyTitle(PubQuindle::MultiTemplateGridData *d, long group, PubQuindle::Element *e) override;
  PubQuindle::HRESULT CustomizeUI(PubQuindle::MultiTemplateGridData *d, PubQuindle::MultiTemplateGridIndex index,
                                  PubQuindle::Element *e) override;
  PubQuindle::HRESULT DidCreateUI(PubQuindle::MultiTemplateGridData *d, PubQuindle::MultiTemplateGridIndex index,
                                  PubQuindle::Element *e) override;
  PubQuindle::HRESULT WillDestroyUI(PubQuindle::MultiTemplateGridData *d, PubQuindle::MultiTemplateGridIndex index,
                                    PubQuindle::Element *e) override;
  uint32_t GetDragData(PubQuindle::MultiTemplateGrid *grid, PubQuindle::MultiTemplateGridIndex index,
                       PubQuindle::Element *e, PubQuindle::QuiArray **out) override;

 private:
  CZBAutoPtr<CMyMultiTemplateGridNew> adapter_;
};

class CMyMultiTemplateGridNew : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  explicit CMyMultiTemplateGridNew(PubQuindle::MultiTemplateGrid *grid);
  ~CMyMultiTemplateGridNew() override;
  GRID_FORWARD_IUNKNOWN

  virtual bool Init();
  virtual void Uninit();
  virtual bool SetVisible(bool visible);
  virtual uint32_t QueryDragItems(PubQuindle::MultiTemplateGridData *, PubQuindle::MultiTemplateGridIndex,
                                  PubQuindle::Element *, PubQuindle::QuiArray **) {
    return 0;
  }
  virtual void BindHandlers(bool attach);
  virtual void OnItemSelected(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnItemUnselected(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnItemClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnItemDblClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnItemFocused(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnItemUnfocused(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnIntegrateStage(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnTitleTouched(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnVisibleItemsChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {}

  long InsertItem(long g, CMTGItemBase *item, bool select);
  void RemoveItem(long g, long i);
  // Replaces the held group array (null clears).
  void SetDataArray(CMTGArrayArray *groups);
  long GetGroupCount() const;
  CMTGItemArrayBase *GetGroup(long g) const;
  CMTGItemBase *GetItem(long g, long i) const;
  PubQuindle::MultiTemplateGrid *GetMultiTemplateGrid() const { return grid_; }
  CMTGArrayArray *GetDataArray() const { return groups_; }
  CMTGDataItemCustomize *GetDelegate() const { return delegate_; }

 protected:
  // The item an item event names, or null.
  CMTGItemBase *EventItem(PubQuindle::EventArgs *args, PubQuindle::MultiTemplateGridIndex *index = nullptr) const;

  PubQuindle::MultiTemplateGrid *grid_ = nullptr;  // one reference until Uninit
  CZBAutoPtr<CMTGArrayArray> groups_;
  CZBAutoPtr<CMTGDataItemCustomize> delegate_;
  bool bound_ = false;
};
