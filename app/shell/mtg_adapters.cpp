/*
 * Connects a multi-template grid to reference-counted groups and items. The adapter gives the grid
 * a group array to read and a delegate to call; delegate callbacks and grid events both arrive
 * with an index, which the adapter resolves to a group or item whose virtual hook then runs. An
 * index that resolves to nothing is ignored. Init must succeed before items can be inserted,
 * unless SetDataArray supplies an array, and Uninit undoes the connection while the grid pointer
 * is still held.
 */
#include "mtg_adapters.h"

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::MultiTemplateGrid;
using PubQuindle::MultiTemplateGridData;
using PubQuindle::MultiTemplateGridIndex;
using PubQuindle::Object;
using PubQuindle::QuiHandler;

// ---- Items and groups ----

CMTGItemBase::~CMTGItemBase() { SetRootElement(nullptr); }

void CMTGItemBase::SetRootElement(Element *root) { PubQuindle::QuiRetainSet(root_, root); }

CMTGItemArrayBase::~CMTGItemArrayBase() {
  // Virtual calls from a destructor do not reach derived classes, so a subclass override of
  // RemoveAllItems does not run here; the qualified call below makes that plain.
  SetTitleElement(nullptr);
  CMTGItemArrayBase::RemoveAllItems();
}

void CMTGItemArrayBase::SetTitleElement(Element *title) { PubQuindle::QuiRetainSet(title_, title); }

// Adds a reference that the caller must release, unlike PeekItem, which lends the pointer.
PubQuindle::IUnknown *CMTGItemArrayBase::GetItem(long index) {
  CMTGItemBase *item = PeekItem(index);
  if (item) item->AddRef();
  return item;
}

CMTGItemBase *CMTGItemArrayBase::PeekItem(long i) const {
  if (i < 0 || i >= static_cast<long>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(i)];
}

void CMTGItemArrayBase::RemoveAllItems() {
  std::vector<CMTGItemBase *> items;
  // The list is emptied before any hook runs, so an OnDetach that looks at the group sees it empty
  // and cannot disturb this loop.
  items.swap(items_);
  for (CMTGItemBase *item : items) {
    item->OnDetach();
    item->Release();
  }
}

long CMTGItemArrayBase::AddItem(CMTGItemBase *item) {
  if (!item) return -1;
  // The hook runs before the item is in the list, so the item cannot find itself through the group
  // yet.
  item->OnAttach();
  item->AddRef();
  items_.push_back(item);
  return GetCount() - 1;
}

bool CMTGItemArrayBase::RemoveItemAt(long i) {
  CMTGItemBase *item = PeekItem(i);
  if (!item) return false;
  // The item leaves the list before OnDetach, and Release comes last because it may destroy the
  // item the hook runs on.
  items_.erase(items_.begin() + i);
  item->OnDetach();
  item->Release();
  return true;
}

// Like an item from GetItem, the group comes back with a reference added for the caller; GetGroup
// adds none.
PubQuindle::QuiArray *CMTGArrayArray::GetItem(long index) {
  CMTGItemArrayBase *group = GetGroup(index);
  if (group) group->AddRef();
  return group;
}

CMTGItemArrayBase *CMTGArrayArray::GetGroup(long index) const {
  if (index < 0 || index >= static_cast<long>(groups_.size())) return nullptr;
  return groups_[static_cast<size_t>(index)];
}

long CMTGArrayArray::AddGroup(CMTGItemArrayBase *group) {
  if (!group) return -1;
  // Init runs while the group is still outside the array, so its new index is not available to it.
  group->Init();
  group->AddRef();
  groups_.push_back(group);
  return GetCount() - 1;
}

void CMTGArrayArray::RemoveAll() {
  std::vector<CMTGItemArrayBase *> groups;
  // Swapped out first for the same reason as in RemoveAllItems: hooks that reach back find no
  // groups.
  groups.swap(groups_);
  for (CMTGItemArrayBase *group : groups) {
    // Groups are emptied explicitly, so their items are detached even if someone else still holds
    // a reference to the group.
    group->RemoveAllItems();
    group->Release();
  }
}

long CMTGArrayArray::InsertItem(long g, CMTGItemBase *item) {
  CMTGItemArrayBase *group = GetGroup(g);
  // A missing group and a null item both give -1, so the caller cannot tell them apart by the
  // result.
  return group && item ? group->AddItem(item) : -1;
}

bool CMTGArrayArray::RemoveItem(long g, long i) {
  CMTGItemArrayBase *group = GetGroup(g);
  return group && group->RemoveItemAt(i);
}

// ---- The delegate ----

CMTGDataItemCustomize::CMTGDataItemCustomize(CMyMultiTemplateGridNew *adapter) : adapter_(adapter) {}

CMTGDataItemCustomize::~CMTGDataItemCustomize() = default;

// Each interface is a separate base class with its own address inside the object, so the casts
// must name the base that matches the id. An unknown id returns before the out pointer is examined
// and leaves it unwritten.
PubQuindle::HRESULT CMTGDataItemCustomize::QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) {
  void *part = nullptr;
  if (PubQuindle::QuiUuidEqual(iid, PubQuindle::kIID_IMTGDataItemUICustomize))
    part = static_cast<PubQuindle::IMTGDataItemUICustomize *>(this);
  else if (PubQuindle::QuiUuidEqual(iid, PubQuindle::kIID_IMTGDataItemTitleCustomize))
    part = static_cast<PubQuindle::IMTGDataItemTitleCustomize *>(this);
  else if (PubQuindle::QuiUuidEqual(iid, kIID_IMTGDataItemDragDrop))
    part = static_cast<IMTGDataItemDragDrop *>(this);
  else
    return kMTGUnknownInterface;
  if (!out) return kGridNoInterface;
  *out = part;
  // The pointer handed out carries a reference that the receiver has to release.
  AddRef();
  return 0;
}

PubQuindle::HRESULT CMTGDataItemCustomize::CustomizeTitle(MultiTemplateGridData *d, long group, Element *e) {
  // Missing arguments or a missing group still answer 0; the other title and UI callbacks below do
  // the same.
  if (!d || !e || !adapter_) return 0;
  if (CMTGItemArrayBase *g = adapter_->GetGroup(group)) g->CustomizeTitle(d, group, e);
  return 0;
}

PubQuindle::HRESULT CMTGDataItemCustomize::DidCreateTitle(MultiTemplateGridData *d, long group, Element *e) {
  if (!d || !e || !adapter_) return 0;
  if (CMTGItemArrayBase *g = adapter_->GetGroup(group)) g->DidCreateTitle(d, group, e);
  return 0;
}

PubQuindle::HRESULT CMTGDataItemCustomize::WillDestroyTitle(MultiTemplateGridData *d, long group, Element *e) {
  if (!d || !e || !adapter_) return 0;
  CMTGItemArrayBase *g = adapter_->GetGroup(group);
  // The index may by now name a different group, so the hook runs only if that group still holds
  // this very title element.
  if (g && g->GetTitleElement() == e) g->WillDestroyTitle(d, group, e);
  return 0;
}

PubQuindle::HRESULT CMTGDataItemCustomize::CustomizeUI(MultiTemplateGridData *d, MultiTemplateGridIndex index,
                                                      Element *e) {
  if (!d || !e || !adapter_) return 0;
  if (CMTGItemBase *item = adapter_->GetItem(index.group, index.item)) item->CustomizeUI(d, index, e);
  return 0;
}

PubQuindle::HRESULT CMTGDataItemCustomize::DidCreateUI(MultiTemplateGridData *d, MultiTemplateGridIndex index,
                                                      Element *e) {
  if (!d || !e || !adapter_) return 0;
  if (CMTGItemBase *item = adapter_->GetItem(index.group, index.item)) item->DidCreateUI(d, index, e);
  return 0;
}

PubQuindle::HRESULT CMTGDataItemCustomize::WillDestroyUI(MultiTemplateGridData *d, MultiTemplateGridIndex index,
                                                        Element *e) {
  if (!d || !e || !adapter_) return 0;
  CMTGItemBase *item = adapter_->GetItem(index.group, index.item);
  // RemoveItem takes the item out of the array before telling the grid, so an index can already
  // mean the next item. Comparing the root element keeps that neighbour from being told that its
  // UI is going away.
  if (item && item->GetRootElement() == e) item->WillDestroyUI(d, index, e);
  return 0;
}

uint32_t CMTGDataItemCustomize::GetDragData(MultiTemplateGrid *grid, MultiTemplateGridIndex index, Element *e,
                                            PubQuindle::QuiArray **out) {
  if (!grid || !e || !adapter_) return 0;
  // The base adapter answers 0 and leaves the out pointer unwritten; a subclass can override
  // QueryDragItems to answer differently.
  return adapter_->QueryDragItems(grid, index, e, out);
}

// ---- The adapter ----

CMyMultiTemplateGridNew::CMyMultiTemplateGridNew(MultiTemplateGrid *grid) : grid_(grid) {
  if (grid_) grid_->AddRef();
}

CMyMultiTemplateGridNew::~CMyMultiTemplateGridNew() {
  delegate_ = nullptr;
  groups_ = nullptr;
  if (grid_) grid_->Release();
  grid_ = nullptr;
}

bool CMyMultiTemplateGridNew::Init() {
  // Without a grid nothing is created, and the group array stays null.
  if (!grid_) return false;
  groups_ = new CMTGArrayArray();
  grid_->RetainSetDataArray(groups_);
  delegate_ = new CMTGDataItemCustomize(this);
  // The delegate has several interface bases, so the cast chooses which one the grid receives; the
  // others can be had through QueryInterface.
  grid_->RetainSetDataItemDelegate(static_cast<PubQuindle::IMTGDataItemUICustomize *>(delegate_.get()));
  BindHandlers(true);
  return true;
}

void CMyMultiTemplateGridNew::Uninit() {
  // Must come first: BindHandlers returns early once grid_ is null, which would leave the handlers
  // registered.
  BindHandlers(false);
  if (grid_) {
    grid_->RetainSetDataArray(nullptr);
    grid_->RetainSetDataItemDelegate(nullptr);
    grid_->Release();
    grid_ = nullptr;
  }
  if (groups_) {
    // The groups are emptied only after the grid has been given a null data array, so it is no
    // longer set to read them while their items are detached.
    groups_->RemoveAll();
    groups_ = nullptr;
  }
  // The delegate also points back at this adapter, so clearing it here ends the mutual link.
  delegate_ = nullptr;
}

bool CMyMultiTemplateGridNew::SetVisible(bool visible) {
  if (grid_) grid_->SetVisible(visible ? 1 : 0);
  return true;
}

namespace {

// One table serves both attaching and detaching, so a handler added to it is also removed.
struct MtgHandler {
  uint32_t code;
  void (CMyMultiTemplateGridNew::*method)(Object *, EventArgs *);
};

const MtgHandler kMtgHandlers[] = {
    {PubQuindle::kEventMtgItemSelected, &CMyMultiTemplateGridNew::OnItemSelected},
    {PubQuindle::kEventMtgItemUnselected, &CMyMultiTemplateGridNew::OnItemUnselected},
    {PubQuindle::kEventMtgItemClicked, &CMyMultiTemplateGridNew::OnItemClicked},
    {PubQuindle::kEventMtgItemDblClicked, &CMyMultiTemplateGridNew::OnItemDblClicked},
    {PubQuindle::kEventMtgItemFocused, &CMyMultiTemplateGridNew::OnItemFocused},
    {PubQuindle::kEventMtgItemUnfocused, &CMyMultiTemplateGridNew::OnItemUnfocused},
    {PubQuindle::kEventMtgGroupTouchDown, &CMyMultiTemplateGridNew::OnTitleTouched},
    {kGridEventIntegrateStage, &CMyMultiTemplateGridNew::OnIntegrateStage},
    {PubQuindle::kEventMtgVisibleItemChanged, &CMyMultiTemplateGridNew::OnVisibleItemsChanged},
};

}  // namespace

void CMyMultiTemplateGridNew::BindHandlers(bool attach) {
  // The bound_ flag makes repeated calls harmless: a second attach does not register the handlers
  // twice, and a detach without an attach does nothing.
  if (!grid_ || attach == bound_) return;
  bound_ = attach;
  for (const MtgHandler &h : kMtgHandlers) {
    if (attach)
      grid_->AddEventHandler(h.code, this, QuiHandler(h.method));
    else
      grid_->RemoveEventHandler(h.code, this, QuiHandler(h.method));
  }
}

CMTGItemBase *CMyMultiTemplateGridNew::EventItem(EventArgs *args, MultiTemplateGridIndex *index) const {
  // Arguments of another type, or null, give a null item and leave the caller's index as it was.
  auto *item = dynamic_cast<PubQuindle::MultiTemplateItemEventArgs *>(args);
  if (!item) return nullptr;
  MultiTemplateGridIndex at = item->GetItemIndex();
  // The index is written even if no item is found there, so callers test the returned item and not
  // the index.
  if (index) *index = at;
  return GetItem(at.group, at.item);
}

void CMyMultiTemplateGridNew::OnItemSelected(Object *, EventArgs *args) {
  // The item's own selected flag follows the grid through this event and the matching unselect
  // event.
  if (CMTGItemBase *item = EventItem(args)) item->OnSelectChanged(true);
}

void CMyMultiTemplateGridNew::OnItemUnselected(Object *, EventArgs *args) {
  if (CMTGItemBase *item = EventItem(args)) item->OnSelectChanged(false);
}

void CMyMultiTemplateGridNew::OnItemClicked(Object *, EventArgs *args) {
  MultiTemplateGridIndex at{-1, -1};
  if (CMTGItemBase *item = EventItem(args, &at)) item->OnClicked(at);
}

void CMyMultiTemplateGridNew::OnItemDblClicked(Object *, EventArgs *args) {
  MultiTemplateGridIndex at{-1, -1};
  if (CMTGItemBase *item = EventItem(args, &at)) item->OnDblClicked(at);
}

void CMyMultiTemplateGridNew::OnItemFocused(Object *, EventArgs *args) {
  MultiTemplateGridIndex at{-1, -1};
  // The selection state is asked of the grid, not taken from the item's flag, and is false when
  // there is no grid.
  if (CMTGItemBase *item = EventItem(args, &at)) item->OnFocused(grid_ && grid_->IsSelected(at));
}

void CMyMultiTemplateGridNew::OnItemUnfocused(Object *, EventArgs *args) {
  MultiTemplateGridIndex at{-1, -1};
  if (CMTGItemBase *item = EventItem(args, &at)) item->OnUnfocused(grid_ && grid_->IsSelected(at));
}

void CMyMultiTemplateGridNew::OnTitleTouched(Object *, EventArgs *args) {
  auto *item = dynamic_cast<PubQuindle::MultiTemplateItemEventArgs *>(args);
  if (!item) return;
  // Only the group half of the index matters for a title; the item half is ignored.
  if (CMTGItemArrayBase *group = GetGroup(item->GetItemIndex().group)) group->OnTitleTouched();
}

long CMyMultiTemplateGridNew::InsertItem(long g, CMTGItemBase *item, bool select) {
  if (!groups_) return -1;
  long i = groups_->InsertItem(g, item);
  if (i < 0) return -1;
  if (grid_) {
    // The grid is notified after the array has grown, so the new index is already valid if it
    // reads the item back. Selecting and scrolling come later still, since they refer to that
    // index.
    grid_->NotifyInsertItemAtIndex({g, i});
    if (select) {
      grid_->SelectItem(MultiTemplateGridIndex{g, i}, 1);
      grid_->ScrollItemToVisible({g, i}, true);
    }
  }
  return i;
}

void CMyMultiTemplateGridNew::RemoveItem(long g, long i) {
  // Checking first means the grid is never notified of a removal that did not happen.
  if (!groups_ || !GetItem(g, i)) return;
  groups_->RemoveItem(g, i);
  if (grid_) grid_->NotifyRemoveItemAtIndex({g, i});
}

void CMyMultiTemplateGridNew::SetDataArray(CMTGArrayArray *groups) {
  groups_ = groups;
  if (!grid_) return;
  // The grid is set to null before it gets the new array, so passing the array it already has
  // still goes through a clear.
  grid_->RetainSetDataArray(nullptr);
  if (groups) grid_->RetainSetDataArray(groups);
}

long CMyMultiTemplateGridNew::GetGroupCount() const { return groups_ ? groups_->GetCount() : 0; }

CMTGItemArrayBase *CMyMultiTemplateGridNew::GetGroup(long g) const { return groups_ ? groups_->GetGroup(g) : nullptr; }

// A missing array, a group out of range and an item out of range all end in null, which the
// delegate and event handlers rely on. No reference is added to the result.
CMTGItemBase *CMyMultiTemplateGridNew::GetItem(long g, long i) const {
  CMTGItemArrayBase *group = GetGroup(g);
  return group ? group->PeekItem(i) : nullptr;
}
