// The scroll panel: a list of items laid out one after another along one axis, with a scroll
// position in pixels, an optional named scroll bar that mirrors it, and its presenter, which
// measures a few items per layout pass, makes elements only for the items in view, and turns
// drags, flings and the wheel into animated, elastic scrolling.
//
// Items are fixed content elements (markup "ScrollPanel.Content" or PushRetainContentElement)
// or elements an item delegate (ISPDataItemUICustomize) makes on demand for an index.
//
// Public header. Main thread only.
#ifndef QUINDLE_SCROLLPANEL_H
#define QUINDLE_SCROLLPANEL_H

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "quindle/Element.h"
#include "quindle/EventManager.h"

namespace PubQuindle {

class ScrollBar;
class ScrollPanel;
class SPContentPresenter;

enum : uint32_t {
  kPropItemSpace = 0x7D0001,
  kPropContentMargin = 0x7D0002,
  kPropAutoHideScroll = 0x7D0003,
  kPropTouchScroll = 0x7D0004,
  kPropMeasureOrder = 0x7D0005,
  kPropArrangeOrder = 0x7D0006,
  kPropSPDirection = 0x7D0007,
  kPropOverScroll = 0x7D0008,
  kPropMouseWheelScroll = 0x7D0009,
  kEventSPMeasureItem = 0x7D0000,  // ScrollPanelMeasureItemEventArgs
  kEventSPScrollPos = 0x7D0001,    // ScrollEventArgs, type 4 and the new position
};

// "TouchScroll", "MeasureOrder", "ArrangeOrder", "Direction", "MouseWheelScroll".
enum : uint32_t { kTouchScrollOn = 0, kTouchScrollOff = 1, kTouchScrollOnTouchScreen = 2 };
enum : uint32_t { kMeasureAscending = 0, kMeasureDescending = 1 };
enum : uint32_t { kArrangeHead = 0, kArrangeTail = 1 };
enum : uint32_t { kSPVertical = 0, kSPHorizontal = 1 };
enum : uint32_t { kWheelScrollOn = 0, kWheelScrollOff = 1 };

// The item delegate's interface, asked for items without a content element.
class ISPDataItemUICustomize : public IUnknown {
 public:
  // An element for the item with a reference that passes to the panel, or null.
  virtual Element *CreateUI(ScrollPanel *panel, long index) = 0;
  // After a new element went into the presenter.
  virtual void DidCreateUI(ScrollPanel *panel, long index, Element *element) = 0;
  // Before the element leaves the presenter.
  virtual void WillDestroyUI(ScrollPanel *panel, long index, Element *element) = 0;

 protected:
  ~ISPDataItemUICustomize() = default;
};
// Interface id: the 64-bit halves 0x99479f5b629b86e8 and 0x4eda54fd108e73bd, little-endian.
inline constexpr CFUUIDBytes kIID_ISPDataItemUICustomize = {
    {0xE8, 0x86, 0x9B, 0x62, 0x5B, 0x9F, 0x47, 0x99, 0xBD, 0x73, 0x8E, 0x10, 0xFD, 0x54, 0xDA, 0x4E}};
// Whether `iid` is that id, byte for byte.
inline bool IsSPDataItemUICustomizeIID(const CFUUIDBytes &iid) {
  return std::memcmp(iid.bytes, kIID_ISPDataItemUICustomize.bytes, sizeof iid.bytes) == 0;
}

class QUINDLE_API ScrollPanelMeasureItemEventArgs : public EventArgs {
 public:
  ScrollPanelMeasureItemEventArgs(uint32_t code, Object *source, signed char all_measured)
      : EventArgs(code, source), all_measured_(all_measured) {}
  signed char GetAllMeasured() const { return all_measured_; }

 private:
  signed char all_measured_;
};

// One record per item.
struct SPMeasureItem {
  int64_t state = 0;             // 0 not measured, 1 being measured this pass, 2 measured
  double size = 0;               // extent along the axis with margins
  Element *measuring = nullptr;  // the element made to measure the item (see InstantItem)
  int64_t content_index = -1;    // into the content elements; -1 for a delegate item
};

// One displayed item.
struct SPItem {
  Element *element;  // null for an item of size 0
  long index;
};

class QUINDLE_API SPContentPresenter : public Element {
 public:
  SPContentPresenter();
  ~SPContentPresenter() override;
  uint32_t _GetClassId() const override { return 124; }
  const char *GetClassName() const override { return "SPContentPresenter"; }
  Object *Copy() override;
  void _Destroy() override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnMouseWheel(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;

  // The panel it presents (no reference); nothing happens without one.
  void SetOwner(ScrollPanel *owner) { owner_ = owner; }
  ScrollPanel *GetOwner() const { return owner_; }

  double GetMaxScrollValue();
  void UpdateScroll();
  void InvalidateMeasure(long index);
  void RemoveAllItem();
  void RemoveItemAt(long index, long count);
  // Entries at or after `index` move up by `count`; an insert inside the range gets entries
  // without elements, so the range stays whole.
  void InsertItemAt(long index, long count);
  long GetIndexByElement(Element *element) const;
  SPItem *FindSPItemByIndex(long index);
  uint32_t GetMeasureStep() const;
  void AnimationScrollBy(double delta);
  void PrepareAnimationScroll(signed char update);
  // Takes in measured sizes at the next arrange.
  void SetResultPending() { result_pending_ = true; }
  // Stops the animation and forgets the owner (the owner is going away).
  void Detach();
  void ScrollAnimationTimer(Object *sender, EventArgs *args);

  // Visible items of a view [s, e) in data coordinates: first and last index (-1, -1 for none)
  // and the first one's offset.
  void CalcVisible(double s, double e, long *first, long *last, double *first_offset) const;
  // The same for the view `extent` long from the scroll position less the near margin.
  void CalcViewVisible(double extent, long *first, long *last, double *first_offset) const;

  double GetContentLength() const { return content_length_; }
  bool IsAnimating() const { return animating_; }
  double GetAnimDuration() const { return anim_duration_; }
  double GetAnimVelocity() const { return anim_velocity_; }
  const std::deque<SPItem> &GetDisplayList() const { return display_; }

  // Local, content and data coordinates, converted in place.
  void LocalToContentPt(DPOINT *p);
  void ContentToLocalPt(DPOINT *p);
  void ContentToDataPt(DPOINT *p);
  void DataToContentPt(DPOINT *p);

 private:
  bool Vertical() const;
  double ExtentAlong() const;
  DRect Margin() const;
  double NearMargin() const;
  void StartAnimation();
  void StopAnimation();
  void ReboundAnimation();
  void CalcOverScrollAmt();
  void TickAt(double now);
  void UpdateMeasureResult();
  void DropElement(SPItem &item);
  double DragPosition(double raw);

  ScrollPanel *owner_ = nullptr;
  bool more_to_measure_ = false;
  bool result_pending_ = false;
  bool integrate_needed_ = false;
  std::deque<SPItem> display_;
  double content_length_ = 0;
  bool animating_ = false;
  double anim_accel_ = 0;
  double anim_velocity_ = 0;
  double anim_duration_ = 0;
  double anim_start_time_ = 0;
  double anim_start_pos_ = 0;
  uint32_t wheel_direction_ = 0;
  int64_t drag_state_ = 0;
  DPOINT down_point_{0, 0}, prev_point_{0, 0}, cur_point_{0, 0};
  double down_time_ = 0, prev_time_ = 0, cur_time_ = 0;
  double down_scroll_pos_ = 0;
};

class QUINDLE_API ScrollPanel : public Element {
 public:
  ScrollPanel();
  ~ScrollPanel() override;
  uint32_t _GetClassId() const override { return 0x7D; }
  const char *GetClassName() const override { return "ScrollPanel"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;

  void RetainSetDelegate(IUnknown *delegate);
  void InsertItemAt(long index, long count) { _InsertItemAt(index, count, -1); }
  void _InsertItemAt(long index, long count, long content_index);
  void RemoveItemAt(long index, long count);
  void RemoveAllItem();
  void PushRetainContentElement(Element *element);
  long GetContentCount() const { return static_cast<long>(content_.size()); }
  Element *RetainContentElementByIndex(long index) const;
  Element *RetainContentElementByName(const char *name) const;
  long GetIndexByElement(Element *element) const;
  // The element for an item, with one reference for the caller; a new one goes into the
  // presenter as its last child.
  Element *InstantItem(long index, signed char for_measuring);
  void CustomizeItem(long index, Element *element);
  // Before an element leaves: WillDestroyUI for a delegate item, one release of the reference
  // InstantItem gave for a content item.
  void ItemWillRemove(long index, Element *element);
  // ItemWillRemove, then the element leaves the presenter: a content element stays alive in the
  // content list, a delegate's element is torn down.
  void RemoveItemElement(long index, Element *element);
  void InvalidateMeasure(long index);
  void SetScrollPos(double pos, signed char remeasure, signed char sync_bar);
  void ScrollTo(double pos, signed char animated);
  void ScrollBy(double delta, signed char animated);
  void _ScrollTo(double pos, signed char clamp, signed char remeasure);
  void _ScrollBy(double delta, signed char clamp, signed char remeasure);
  double GetScrollPos() const { return scroll_pos_; }
  double GetRealScrollPos() const { return scroll_pos_; }
  double GetMaxScrollValue();
  ScrollBar *RetainScrollBar();
  void SetScrollBarName(const char *name) { scroll_bar_name_ = name ? name : ""; }
  uint32_t GetMeasureStep() const { return measure_step_; }
  void SetMeasureStep(uint32_t step) { measure_step_ = step; }
  double GetMouseWheelDuration() const { return mouse_wheel_duration_; }
  static double GetScrollAccerate() { return -2000.0; }
  static double GetScrollMaxVelocity() { return 3500.0; }
  static double GetMouseWheelScrollDelta() { return 60.0; }
  void OnScroll(Object *sender, EventArgs *args);

  double GetItemSpace() { return GetDoubleProp(kPropItemSpace); }
  void SetItemSpace(double v) { UpdateValue(kPropItemSpace, VT_Double, &v); }
  DRect GetContentMargin();
  void SetContentMargin(const DRect &v) { UpdateValue(kPropContentMargin, VT_DRect, &v); }
  signed char GetAutoHideScroll() { return GetBoolProp(kPropAutoHideScroll, 1); }
  void SetAutoHideScroll(signed char v) { UpdateValue(kPropAutoHideScroll, VT_Bool, &v); }
  uint32_t GetTouchScroll() { return GetDwordProp(kPropTouchScroll, 0); }
  void SetTouchScroll(uint32_t v) { UpdateValue(kPropTouchScroll, VT_Dword, &v); }
  uint32_t GetMeasureOrder() { return GetDwordProp(kPropMeasureOrder, 0); }
  void SetMeasureOrder(uint32_t v) { UpdateValue(kPropMeasureOrder, VT_Dword, &v); }
  uint32_t GetArrangeOrder() { return GetDwordProp(kPropArrangeOrder, 0); }
  void SetArrangeOrder(uint32_t v) { UpdateValue(kPropArrangeOrder, VT_Dword, &v); }
  uint32_t GetDirection() { return GetDwordProp(kPropSPDirection, 0); }
  void SetDirection(uint32_t v) { UpdateValue(kPropSPDirection, VT_Dword, &v); }
  double GetOverScroll() { return GetDoubleProp(kPropOverScroll); }
  void SetOverScroll(double v) { UpdateValue(kPropOverScroll, VT_Double, &v); }
  uint32_t GetMouseWheelScroll() { return GetDwordProp(kPropMouseWheelScroll, 0); }
  void SetMouseWheelScroll(uint32_t v) { UpdateValue(kPropMouseWheelScroll, VT_Dword, &v); }

  SPContentPresenter *GetPresenter() const { return presenter_; }
  std::vector<SPMeasureItem> &MeasureItems() { return items_; }
  long GetItemCount() const { return static_cast<long>(items_.size()); }
  IUnknown *GetDelegate() const { return delegate_; }

 private:
  ISPDataItemUICustomize *QueryDelegate() const;
  bool IsContentItem(long index) const;
  void DropScrollBarHandler();
  void RemoveRecords(long start, long count);

  IUnknown *delegate_ = nullptr;            // one reference
  SPContentPresenter *presenter_ = nullptr;  // one reference
  ScrollBar *bar_with_handler_ = nullptr;    // one reference while its "Scroll" reaches OnScroll
  std::string scroll_bar_name_;
  double scroll_pos_ = 0;
  double mouse_wheel_duration_ = 0.6;
  std::vector<SPMeasureItem> items_;
  uint32_t measure_step_ = 5;
  std::vector<Element *> content_;  // one reference each
};

}  // namespace PubQuindle

#endif
