/*
 * Connects the framework's template grid to the program's items. The adapter gives the grid an
 * item array and a delegate; UI calls come back through the delegate, events through a handler
 * table, and both are routed by index to an item of the array. A user's selection runs in steps:
 * begin marks it as the user's, the selected event may refuse it, and the end event repairs the
 * selection. Init must come before SetDataArray because it makes the delegate. Uninit must end the
 * use, since adapter and delegate hold each other until it clears the delegate.
 */
#include "grid_adapters.h"

using PubQuindle::DataContainer;
using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;
using PubQuindle::TemplateGrid;

// RetainPart returns the element with a reference added, which is dropped again here.
void ShowPartOf(Element *root, const char *name, bool on) {
  if (Element *e = RetainPart(root, name)) {
    e->SetVisible(on ? 1 : 0);
    e->Release();
  }
}

// ---- CGridItemBase ----

CGridItemBase::~CGridItemBase() { SetRootElement(nullptr); }

void CGridItemBase::SetRootElement(Element *root) { PubQuindle::QuiRetainSet(root_, root); }

void CGridItemBase::LinkHandler(Element *element, uint32_t event, PubQuindle::QuiEventHandler handler, bool attach) {
  if (!element) return;
  if (attach)
    element->AddEventHandler(event, this, handler);
  else
    element->RemoveEventHandler(event, this, handler);
}

// ---- CMyGridItemArray ----

PubQuindle::IUnknown *CMyGridItemArray::GetItem(long index) {
  CGridItemBase *item = PeekItem(index);
  if (item) item->AddRef();
  return item;
}

CGridItemBase *CMyGridItemArray::PeekItem(long index) const {
  // Checked before the cast, which would turn a negative index into a huge one. EventIndex gives
  // -1 for foreign arguments, so the event handlers rely on getting null here.
  if (index < 0 || index >= static_cast<long>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void CMyGridItemArray::AddItem(CGridItemBase *item) { InsertItem(GetCount(), item); }

bool CMyGridItemArray::InsertItem(long index, CGridItemBase *item) {
  // An index equal to the count appends: with 3 items, 0 to 3 are accepted here but only 0 to 2 by
  // RemoveItem.
  if (!item || index < 0 || index > GetCount()) return false;
  // Runs before the insertion, so an item looking at the array from OnAttach does not find itself
  // there yet.
  item->OnAttach();
  item->AddRef();
  items_.insert(items_.begin() + index, item);
  return true;
}

bool CMyGridItemArray::RemoveItem(long index) {
  CGridItemBase *item = PeekItem(index);
  if (!item) return false;
  // Erased first, so OnDetach sees the array without the item. The array's reference is dropped
  // last and keeps the item alive during that call.
  items_.erase(items_.begin() + index);
  item->OnDetach();
  item->Release();
  return true;
}

void CMyGridItemArray::RemoveAllItems() {
  // Moving the items to a local first means that an OnDetach which reads or changes the array
  // finds it empty and cannot disturb this loop.
  std::vector<CGridItemBase *> items;
  items.swap(items_);
  for (CGridItemBase *item : items) {
    item->OnDetach();
    item->Release();
  }
}

// ---- CGridItemUICustomize ----

CGridItemUICustomize::CGridItemUICustomize(CMyTemplateGridCtrl *adapter) : adapter_(adapter) {}

CGridItemUICustomize::~CGridItemUICustomize() = default;

// On success the caller owns the added reference; on failure *out is left as it was.
PubQuindle::HRESULT CGridItemUICustomize::QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) {
  if (!out) return kGridNoInterface;
  if (!PubQuindle::QuiUuidEqual(iid, PubQuindle::kIID_IDCDataItemUICustomize) &&
      !PubQuindle::QuiUuidEqual(iid, kIID_PlugInIUnknown))
    return kGridNoInterface;
  *out = static_cast<PubQuindle::IDCDataItemUICustomize *>(this);
  AddRef();
  return 0;
}

// Returns 0 even when no item takes the call, so an index without an item is no error to the
// framework.
PubQuindle::HRESULT CGridItemUICustomize::CustomizeUI(DataContainer *c, long index, Element *e) {
  if (!c || !e || !adapter_) return 0;
  if (CGridItemBase *item = adapter_->GetItem(index)) item->CustomizeUI(c, index, e);
  return 0;
}

PubQuindle::HRESULT CGridItemUICustomize::DidCreateUI(DataContainer *c, long index, Element *e) {
  if (!c || !e || !adapter_) return 0;
  if (CGridItemBase *item = adapter_->GetItem(index)) {
    // The selected state comes from the grid at this moment, not from the item's own flag; without
    // a grid it is false.
    TemplateGrid *grid = adapter_->GetGrid();
    item->DidCreateUI(c, index, e, grid && grid->IsSelectedItem(index));
  }
  return 0;
}

PubQuindle::HRESULT CGridItemUICustomize::WillDestroyUI(DataContainer *c, long index, Element *e) {
  if (!c || !e || !adapter_) return 0;
  CGridItemBase *item = adapter_->GetItem(index);
  // Only the element the item currently shows counts. If the item has already taken a new root,
  // the late end of the old element must not tear down the new one.
  if (item && item->GetRootElement() == e) item->WillDestroyUI(c, index, e);
  return 0;
}

// ---- CMyTemplateGridCtrl ----

CMyTemplateGridCtrl::CMyTemplateGridCtrl(TemplateGrid *grid, uint32_t style_bits, bool keep_selection,
                                         CMyTemplateGridCallBack *callback)
    : grid_(grid), keep_selection_(keep_selection), callback_(callback) {
  // With a null grid nothing is set up, and Init will return false.
  if (!grid_) return;
  grid_->AddRef();
  grid_->SetStyle(grid_->GetStyle() | style_bits);
  grid_->SetMouseWheelScrollDelta(3.0);
}

CMyTemplateGridCtrl::~CMyTemplateGridCtrl() {
  delegate_ = nullptr;
  // Needed only when Uninit did not run; that call nulls grid_, so the reference is dropped once.
  if (grid_) grid_->Release();
  grid_ = nullptr;
  array_ = nullptr;
}

bool CMyTemplateGridCtrl::Init() {
  if (!grid_) return false;
  delegate_ = new CGridItemUICustomize(this);
  BindHandlers(true);
  return true;
}

void CMyTemplateGridCtrl::Uninit() {
  // Must come before grid_ is nulled, because BindHandlers does nothing without a grid. The grid
  // is likewise told to let go of the delegate and array while it is still held.
  BindHandlers(false);
  if (grid_) {
    grid_->SetDataItemDelegate(nullptr);
    grid_->SetDataArray(nullptr);
    grid_->Release();
    grid_ = nullptr;
  }
  delegate_ = nullptr;
  array_ = nullptr;
}

bool CMyTemplateGridCtrl::SetVisible(bool visible) {
  if (grid_) grid_->SetVisible(visible ? 1 : 0);
  return true;
}

namespace {

// One table serves both adding and removing, so the two cannot drift apart. The methods are
// virtual, so a call through these pointers reaches a derived adapter's override.
struct GridHandler {
  uint32_t code;
  void (CMyTemplateGridCtrl::*method)(Object *, EventArgs *);
};

// In registration order.
const GridHandler kGridHandlers[] = {
    {PubQuindle::kEventTemplateUnselected, &CMyTemplateGridCtrl::OnTemplateUnselected},
    {PubQuindle::kEventTemplateSelected, &CMyTemplateGridCtrl::OnTemplateSelected},
    {PubQuindle::kEventTemplateSelectBegin, &CMyTemplateGridCtrl::OnTemplateSelectBegin},
    {PubQuindle::kEventTemplateSelectEnd, &CMyTemplateGridCtrl::RestoreSelection},
    {PubQuindle::kEventTemplateClicked, &CMyTemplateGridCtrl::OnTemplateClicked},
    {PubQuindle::kEventTemplateDblClicked, &CMyTemplateGridCtrl::OnTemplateDblClicked},
    {PubQuindle::kEventTemplateScrolled, &CMyTemplateGridCtrl::OnScrollPosChanged},
    {PubQuindle::kEventTemplateScrollStopped, &CMyTemplateGridCtrl::OnScrollAnimationEnd},
    {kGridEventIntegrateStage, &CMyTemplateGridCtrl::OnIntegrateStage},
    {PubQuindle::kEventVisibleTemplateChanged, &CMyTemplateGridCtrl::OnVisibleTemplateChanged},
    {kGridEventFinishedApplyTemplate, &CMyTemplateGridCtrl::OnFinishedApplyTemplate},
    {kGridEventKeyDown, &CMyTemplateGridCtrl::OnKeyDown},
    {kGridEventKeyUp, &CMyTemplateGridCtrl::OnKeyUp},
    {kGridEventPropertyChanged, &CMyTemplateGridCtrl::OnPropertyChanged},
};

}  // namespace

void CMyTemplateGridCtrl::BindHandlers(bool attach) {
  // A repeated attach or detach returns here, so no handler is registered twice.
  if (!grid_ || attach == bound_) return;
  bound_ = attach;
  for (const GridHandler &h : kGridHandlers) {
    if (attach)
      grid_->AddEventHandler(h.code, this, QuiHandler(h.method));
    else
      grid_->RemoveEventHandler(h.code, this, QuiHandler(h.method));
  }
}

long CMyTemplateGridCtrl::EventIndex(EventArgs *args) {
  // Null arguments fail the cast too and give -1.
  auto *item = dynamic_cast<PubQuindle::TemplateItemEventArgs *>(args);
  return item ? item->GetTemplateIndex() : -1;
}

void CMyTemplateGridCtrl::OnTemplateSelected(Object *, EventArgs *args) {
  long index = EventIndex(args);
  // The veto is asked only for selections by the user. A refusal leaves current_ and previous_
  // alone, does not tell the item, and sets refused_ for the end-of-gesture step. An accepted
  // selection shifts the pair: with current_ 2, choosing 5 gives previous_ 2 and current_ 5.
  if (by_user_ && callback_ && !callback_->CanSelectItem(index)) {
    refused_ = true;
    return;
  }
  previous_ = current_;
  current_ = index;
  refused_ = false;
  if (CGridItemBase *item = GetItem(index)) item->OnSelectChanged(true, index, by_user_);
}

void CMyTemplateGridCtrl::OnTemplateUnselected(Object *, EventArgs *args) {
  long index = EventIndex(args);
  if (CGridItemBase *item = GetItem(index)) item->OnSelectChanged(false, index, by_user_);
}

void CMyTemplateGridCtrl::OnTemplateClicked(Object *sender, EventArgs *args) {
  long index = EventIndex(args);
  if (CGridItemBase *item = GetItem(index)) item->OnClicked(sender, args, index);
}

void CMyTemplateGridCtrl::OnTemplateDblClicked(Object *sender, EventArgs *args) {
  long index = EventIndex(args);
  if (CGridItemBase *item = GetItem(index)) item->OnDblClicked(sender, args, index);
}

// Stays true until the next SelectItem sets its own value.
void CMyTemplateGridCtrl::OnTemplateSelectBegin(Object *, EventArgs *) { by_user_ = true; }

// Passing false keeps the veto from being asked about a selection that is only being put back.
void CMyTemplateGridCtrl::RestoreSelection(Object *, EventArgs *args) { RestoreSelectionSteps(args, false); }

void CMyTemplateGridCtrl::RestoreSelectionSteps(EventArgs *args, bool by_user) {
  if (!args || !grid_) return;
  long s = GetSelectedItem(0), n = GetItemCount();
  // Without keep_selection_ an empty selection is accepted and the remembered indices are
  // forgotten.
  if (!keep_selection_) {
    if (s == -1) {
      current_ = previous_ = -1;
    } else if (refused_) {
      // Back to the selection the refused one replaced; the refused item was never told.
      refused_ = false;
      if (current_ >= 0) {
        SelectItem(current_, current_, true, by_user);
      } else {
        grid_->UnSelectAllItem();
      }
    }
    return;
  }
  // With keep_selection_ an emptied selection is filled again: with current_ 3, item 3 is
  // reselected and focused; with nothing current, item 0 is taken. A grid without items is left
  // alone.
  if (s == -1) {
    if (current_ != -1) {
      SelectItem(current_, current_, true, by_user);
      grid_->SetFocusIndex(current_);
    } else if (n > 0) {
      SelectItem(0, 0, true, by_user);
      grid_->SetFocusIndex(0);
      // Set after SelectItem, whose selected event may already have shifted the pair, so it ends
      // as 0 and -1 either way.
      current_ = 0;
      previous_ = -1;
    }
  } else if (refused_) {
    refused_ = false;
  }
}

void CMyTemplateGridCtrl::SetDataArray(CMyGridItemArray *array, long selection) {
  array_ = array;
  if (!grid_) return;
  grid_->SetDataArray(nullptr);
  grid_->SetDataItemDelegate(nullptr);
  if (!array) return;
  grid_->SetDataArray(array);
  grid_->SetDataItemDelegate(static_cast<PubQuindle::IDCDataItemUICustomize *>(delegate_.get()));
  if (array->GetCount() > 0) {
    // A negative selection forgets the old indices, which belonged to the previous array. An empty
    // array skips this whole step.
    if (selection < 0) current_ = previous_ = -1;
    SelectItem(selection, selection, true, false);
  }
}

void CMyTemplateGridCtrl::SelectItem(long first, long last, bool exclusive, bool by_user) {
  // Set before the grid is called, because the selection handlers read it to decide on the veto
  // and pass it on to the items.
  by_user_ = by_user;
  if (!grid_) return;
  grid_->SelectItem(first, last, exclusive ? 1 : 0);
  grid_->ScrollTemplateToVisible(last);
}

CGridItemBase *CMyTemplateGridCtrl::GetItem(long index) const { return array_ ? array_->PeekItem(index) : nullptr; }

long CMyTemplateGridCtrl::GetItemCount() const { return array_ ? array_->GetCount() : 0; }

long CMyTemplateGridCtrl::GetSelectedCount() const { return grid_ ? grid_->GetSelectedItemCount() : 0; }

long CMyTemplateGridCtrl::GetSelectedItem(long n) const { return grid_ ? grid_->GetSelectedItem(n) : 0; }

void CMyTemplateGridCtrl::AppendItem(CGridItemBase *item, bool select) {
  if (!grid_ || !array_) return;
  long n = array_->GetCount();
  // The array changes first, so the item is in place when the grid hears of its index. A null item
  // stops here and leaves array and grid in step.
  if (!array_->InsertItem(n, item)) return;
  grid_->InsertItemAtIndex(n);
  if (select) SelectItem(n, n, true, false);
}

void CMyTemplateGridCtrl::RemoveItemAt(long index) {
  if (!grid_ || !array_) return;
  // The grid is told only after a real removal, so an index out of range changes neither side.
  if (array_->RemoveItem(index)) grid_->RemoveItemAtIndex(index);
}

void CMyTemplateGridCtrl::InvalidateItem(long index) {
  if (grid_) grid_->InvalidateItem(index);
}
