// The program's side of the framework's template grid: the adapter CMyTemplateGridCtrl, its item
// array CMyGridItemArray, its item delegate CGridItemUICustomize, the item base CGridItemBase and
// the selection veto CMyTemplateGridCallBack. Every template grid of the program goes through
// them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "quindle/EventArgs.h"
#include "quindle/TemplateGrid.h"
#include "zb_unknown.h"

// The answer of every QueryInterface of the adapters that serves no interface.
inline constexpr PubQuindle::HRESULT kGridNoInterface = static_cast<PubQuindle::HRESULT>(0x80000008u);
// The plug-in model's IUnknown id, 00000000-0000-0000-C000-000000000046.
inline constexpr PubQuindle::CFUUIDBytes kIID_PlugInIUnknown =
    PubQuindle::QuiUuidFromText("00000000-0000-0000-C000-000000000046");

// Element events the adapters listen to.
enum : uint32_t {
  kGridEventPropertyChanged = 0x20011,
  kGridEventKeyDown = 0x2000d,
  kGridEventKeyUp = 0x2000e,
  kGridEventFinishedApplyTemplate = 0x20020,
  kGridEventIntegrateStage = 0x20024,
  kGridEventRButtonUp = 0x2001f,
  kGridEventClicked = 0x30000,
};

// Forwards the plug-in IUnknown's counting to the CZBUnknown part; QueryInterface answers nothing.
#define GRID_FORWARD_IUNKNOWN                                                                                   \
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kGridNoInterface; }   \
  uint32_t AddRef() override { return Vistrama3::CZBUnknown::AddRef(); }                                       \
  uint32_t Release() override { return Vistrama3::CZBUnknown::Release(); }

class CMyTemplateGridCtrl;

// The element of that name under `root` as a T, with a reference; null when missing or of
// another type.
template <class T = PubQuindle::Element>
T *RetainPart(PubQuindle::Element *root, const char *name) {
  PubQuindle::Element *found = nullptr;
  if (!root || !root->FindElement(name, &found) || !found) return nullptr;
  if (T *typed = dynamic_cast<T *>(found)) return typed;
  found->Release();
  return nullptr;
}
// Shows or hides the named element under `root` when there is one.
void ShowPartOf(PubQuindle::Element *root, const char *name, bool on);

// The base of every item of a template grid.
class CGridItemBase : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  CGridItemBase() = default;
  ~CGridItemBase() override;
  GRID_FORWARD_IUNKNOWN

  virtual void OnAttach() {}
  virtual void OnDetach() {}
  virtual void CustomizeUI(PubQuindle::DataContainer *, long, PubQuindle::Element *) {}
  virtual void DidCreateUI(PubQuindle::DataContainer *, long, PubQuindle::Element *, bool /*selected*/) {}
  virtual void WillDestroyUI(PubQuindle::DataContainer *, long, PubQuindle::Element *) {}
  virtual bool IsSelected() { return selected_; }
  virtual bool OnSelectChanged(bool selected, long /*index*/, bool /*by_user*/) {
    selected_ = selected;
    return selected_;
  }
  virtual void OnClicked(PubQuindle::Object *, PubQuindle::EventArgs *, long) {}
  virtual void OnDblClicked(PubQuindle::Object *, PubQuindle::EventArgs *, long) {}
  virtual void SetSelected(bool selected) { selected_ = selected; }
  virtual void BindHandlers(bool /*attach*/) {}

  PubQuindle::Element *GetRootElement() const { return root_; }

 protected:
  // Takes a reference on the new root before dropping the old one; null drops it.
  void SetRootElement(PubQuindle::Element *root);
  // Adds the item's `handler` of `event` to `element` (attach) or removes it; nothing for a null
  // element.
  void LinkHandler(PubQuindle::Element *element, uint32_t event, PubQuindle::QuiEventHandler handler, bool attach);

  PubQuindle::Element *root_ = nullptr;  // one reference while shown
  bool selected_ = false;
};

// The item array handed to the grid; one reference to each item.
class CMyGridItemArray : public PubQuindle::QuiArray, public Vistrama3::CZBUnknown {
 public:
  CMyGridItemArray() = default;
  ~CMyGridItemArray() override { RemoveAllItems(); }
  GRID_FORWARD_IUNKNOWN

  long GetCount() override { return static_cast<long>(items_.size()); }
  // The item with a reference added; null outside 0 .. count - 1.
  PubQuindle::IUnknown *GetItem(long index) override;

  // No reference added; null outside the range.
  CGridItemBase *PeekItem(long index) const;
  // A null item is ignored.
  void AddItem(CGridItemBase *item);
  // Only for 0 <= index <= count and an item; whether it was inserted.
  bool InsertItem(long index, CGridItemBase *item);
  // Only for 0 <= index < count; whether one was removed.
  bool RemoveItem(long index);
  void RemoveAllItems();

 private:
  std::vector<CGridItemBase *> items_;
};

// The grid's item delegate: forwards the framework's calls to the adapter's items.
class CGridItemUICustomize : public PubQuindle::IDCDataItemUICustomize, public Vistrama3::CZBUnknown {
 public:
  explicit CGridItemUICustomize(CMyTemplateGridCtrl *adapter);
  ~CGridItemUICustomize() override;
  // Answers IDCDataItemUICustomize and the plug-in IUnknown.
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) override;
  uint32_t AddRef() override { return Vistrama3::CZBUnknown::AddRef(); }
  uint32_t Release() override { return Vistrama3::CZBUnknown::Release(); }

  PubQuindle::HRESULT CustomizeUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  PubQuindle::HRESULT DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  PubQuindle::HRESULT WillDestroyUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;

 private:
  CZBAutoPtr<CMyTemplateGridCtrl> adapter_;
};

class CMyTemplateGridCallBack {
 public:
  virtual ~CMyTemplateGridCallBack() = default;
  // False refuses a selection made by the user.
  virtual bool CanSelectItem(long index) = 0;
};

class CMyTemplateGridCtrl : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  CMyTemplateGridCtrl(PubQuindle::TemplateGrid *grid, uint32_t style_bits, bool keep_selection,
                      CMyTemplateGridCallBack *callback);
  ~CMyTemplateGridCtrl() override;
  GRID_FORWARD_IUNKNOWN

  virtual bool Init();
  virtual void Uninit();
  virtual bool SetVisible(bool visible);
  virtual void BindHandlers(bool attach);
  virtual void OnTemplateSelected(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnTemplateUnselected(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnTemplateClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnTemplateDblClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnTemplateSelectBegin(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void RestoreSelection(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnIntegrateStage(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnScrollPosChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnScrollAnimationEnd(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnVisibleTemplateChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnFinishedApplyTemplate(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnKeyDown(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnKeyUp(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  virtual void OnPropertyChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {}

  // The array (held with a reference; null clears) and the index to select (negative: none).
  void SetDataArray(CMyGridItemArray *array, long selection);
  void SelectItem(long first, long last, bool exclusive, bool by_user);
  CGridItemBase *GetItem(long index) const;
  long GetItemCount() const;
  long GetSelectedCount() const;
  long GetSelectedItem(long n) const;
  void AppendItem(CGridItemBase *item, bool select);
  void RemoveItemAt(long index);
  void InvalidateItem(long index);
  void SetGridParam(CMyTemplateGridCallBack *callback) { callback_ = callback; }

  PubQuindle::TemplateGrid *GetGrid() const { return grid_; }
  CMyGridItemArray *GetDataArray() const { return array_; }
  CGridItemUICustomize *GetDelegate() const { return delegate_; }
  long GetCurrentIndex() const { return current_; }
  long GetPreviousIndex() const { return previous_; }
  bool IsByUser() const { return by_user_; }

 protected:
  // The end-of-gesture steps with the given by-user value in every SelectItem.
  void RestoreSelectionSteps(PubQuindle::EventArgs *args, bool by_user);
  // The index an item event names; -1 for other arguments.
  static long EventIndex(PubQuindle::EventArgs *args);

  CZBAutoPtr<CMyGridItemArray> array_;
  PubQuindle::TemplateGrid *grid_ = nullptr;  // one reference until Uninit
  CZBAutoPtr<CGridItemUICustomize> delegate_;
  long current_ = -1;
  bool keep_selection_;
  CMyTemplateGridCallBack *callback_;
  bool refused_ = false;
  long previous_ = -1;
  bool by_user_ = true;
  bool bound_ = false;
};
