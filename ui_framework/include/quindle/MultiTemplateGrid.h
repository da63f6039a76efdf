// The multi-template grid: a scrolling, virtualised view of groups of items, each group a title
// row, rows of equal cells and an optional group element, built from three data templates. The
// grid holds the settings (dependency properties), the scroll position and the scroll-bar link;
// its content presenter (MTGContentPresenter) lays the groups out, binds elements only for the
// visible band, recycles them per kind and runs the scroll animations.
//
// Public header. Main thread only.
#ifndef QUINDLE_MULTITEMPLATEGRID_H
#define QUINDLE_MULTITEMPLATEGRID_H

#include <deque>
#include <vector>

#include "quindle/MultiTemplateGridData.h"

namespace PubQuindle {

class ScrollBar;
class MTGContentPresenter;

enum : uint32_t {
  kPropMtgItemWidth = 0x770001,
  kPropMtgItemHeight = 0x770002,
  kPropMtgItemHSpace = 0x770003,
  kPropMtgItemVSpace = 0x770004,
  kPropMtgTitleBarSize = 0x770005,
  kPropMtgContentMargin = 0x770006,
  kPropMtgItemHeadSpace = 0x770007,
  kPropMtgItemTailSpace = 0x770008,
  kPropMtgDirection = 0x770009,
  kPropMtgItemLayout = 0x77000a,
  kPropMtgItemTemplate = 0x77000b,
  kPropMtgTitleTemplate = 0x77000c,
  kPropMtgItemLayoutAlign = 0x77000d,
  kPropMtgScrollBar = 0x77000e,
  kPropMtgIsScrollVisible = 0x77000f,
  kPropMtgAutoHideScroll = 0x770010,
  kPropMtgMouseWheelMode = 0x770011,
  kPropMtgMultiSelect = 0x770012,
  kPropMtgMultiSelectGesture = 0x770013,
  kPropMtgZoomGesture = 0x770014,
  kPropMtgNullSelect = 0x770015,
  kPropMtgTouchScroll = 0x770016,
  kPropMtgTouchScrollAngle = 0x770017,
  kPropMtgSelectMode = 0x770018,
  kPropMtgSelectBox = 0x770019,
  kPropMtgFocusItemScrollToCenter = 0x77001a,
  kPropMtgItemMaxWidth = 0x77001b,
  kPropMtgItemMaxHeight = 0x77001c,
  kPropMtgItemMinWidth = 0x77001d,
  kPropMtgItemMinHeight = 0x77001e,
  kPropMtgTitleStick = 0x77001f,
  kPropMtgGroupSpace = 0x770020,
  kPropMtgMoveItemAnimation = 0x770021,
  kPropMtgGroupTemplate = 0x770022,
  kPropMtgHasContextMenu = 0x770023,
  kPropMtgDisplayMode = 0x770024,
  kPropMtgLineCount = 0x770025,
  kPropMtgRoundMouseWheel = 0x770026,
  kPropMtgPageScroll = 0x770027,
};

enum : uint32_t {
  kEventMtgItemSelected = 0x770000,
  kEventMtgItemUnselected = 0x770001,
  kEventMtgItemClicked = 0x770002,
  kEventMtgItemDblClicked = 0x770003,
  kEventMtgVisibleItemChanged = 0x770004,
  kEventMtgItemFlickDropped = 0x770005,
  kEventMtgItemFocused = 0x770006,
  kEventMtgItemUnfocused = 0x770007,
  kEventMtgItemSelectBegin = 0x770008,
  kEventMtgItemSelectEnd = 0x770009,
  kEventMtgScrollPositionChanged = 0x77000a,
  kEventMtgContextMenu = 0x77000b,
  kEventMtgItemBoxSelectBegin = 0x77000c,
  kEventMtgItemBoxSelectEnd = 0x77000d,
  kEventMtgItemDragOver = 0x77000e,
  kEventMtgItemDropped = 0x77000f,
  kEventMtgQueryItemMouseOver = 0x770010,
  kEventMtgGroupTouchDown = 0x770011,
};

// The first MTGContentPresenter depth first from `root` (itself first), with a reference; or null.
QUINDLE_API MTGContentPresenter *FindMTGContentPresenter(Element *root);

// Offered by the application on the grid's item delegate: the data of an item drag.
inline constexpr CFUUIDBytes kIID_IMTGDataItemDragDrop = QuiUuidFromText("4D2B5480-0E81-4660-BF6F-B71F34950C6F");
class MultiTemplateGrid;
class IMTGDataItemDragDrop : public IUnknown {
 public:
  // The drag data type (0: no drag) and, with a type, an array of the dragged objects.
  virtual uint32_t GetDragData(MultiTemplateGrid *grid, MultiTemplateGridIndex index, Element *item,
                               QuiArray **out) = 0;

 protected:
  ~IMTGDataItemDragDrop() = default;
};

using MTGDragDropEvent = ItemDragDropEvent;

// ItemDragOver and ItemDropped: an index and a drop type (0 enter or leave, 1 and 2 insert from
// this grid or elsewhere, 4 and 5 onto an item from this grid or elsewhere).
class QUINDLE_API MultiTemplateGridDropEventArgs : public EventArgs {
 public:
  MultiTemplateGridDropEventArgs(uint32_t code, Object *source, MultiTemplateGridIndex index, uint32_t type)
      : EventArgs(code, source), index_(index), type_(type) {}
  MultiTemplateGridIndex GetIndex() const { return index_; }
  uint32_t GetDropType() const { return type_; }

 private:
  MultiTemplateGridIndex index_;
  uint32_t type_;
};

// QueryItemMouseOver: the handler sets an effect (kind 2 or 3), offsets and a delay in seconds.
class QUINDLE_API MTGQueryItemMouseOverEventArgs : public TouchEventArgs {
 public:
  MTGQueryItemMouseOverEventArgs(uint32_t code, Object *source, DPOINT position, uint32_t id, double time,
                                 MultiTemplateGridIndex index)
      : TouchEventArgs(code, source, position, id, time), index(index) {}
  MultiTemplateGridIndex index;
  uint32_t effect = 0;
  DRect offsets{0.2, 0.2, 0.2, 0.2};
  double delay = 0;
};

// Edge offsets of one element (fractions of its size, outward) easing from start to target.
struct MTGAnimationItem {
  MultiTemplateGridIndex index;  // an item, (g, -1) a title, (g, -2) a group element
  DRect target, start, current;
  uint32_t kind;                 // 0, 1 drop feedback; 2, 3 mouse-over (3 not drawn); 4 move
  double start_time;
};

struct MTGMouseOverDelayItem {
  MultiTemplateGridIndex index;
  double delay, start_time;
  uint32_t kind;
  DRect target;
};

struct MTGItemFromRect {
  MultiTemplateGridIndex index;
  DRect rect;
};

class QUINDLE_API MultiTemplateGrid : public MultiTemplateGridData {
 public:
  MultiTemplateGrid();
  ~MultiTemplateGrid() override;
  uint32_t _GetClassId() const override { return 119; }
  const char *GetClassName() const override { return "MultiTemplateGrid"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void OnDragDropIn(EventArgs *) override {}
  // "DragDrop" of a framework drag session over the grid.
  void OnDragDrop(EventArgs *args) override;

  // Data hooks: the position captured before a structural change, the records renumbered after.
  void WillInsertGroupAtIndex(long) override { CapturePosition(nullptr); }
  void WillRemoveGroupAtIndex(long) override { CapturePosition(nullptr); }
  void WillInsertItemAtIndex(MultiTemplateGridIndex) override { CapturePosition(nullptr); }
  void WillRemoveItemAtIndex(MultiTemplateGridIndex) override { CapturePosition(nullptr); }
  void DataArrayChanged() override;
  void InsertGroupAtIndex(long group) override;
  void RemoveGroupAtIndex(long group) override;
  void InsertItemAtIndex(MultiTemplateGridIndex index) override;
  void RemoveItemAtIndex(MultiTemplateGridIndex index) override;
  void ItemInvalidated(MultiTemplateGridIndex index) override;
  void GroupCollapsingChanged(long) override;
  // Focus and key anchor clamped into the data.
  void UpdateIndex();
  // The framework's drag-and-drop event (enter, leave, drop, move).
  void OnDragDropEvent(const MTGDragDropEvent &event);
  // Forwarded to the presenter.
  void OnKeyDown(EventArgs *args) override;
  // In "3DWall" mode the wheel over the grid itself goes to the presenter.
  void OnMouseWheel(EventArgs *args) override;
  // In "3DWall" mode touches on the grid itself go to the presenter, which the grid accepts.
  void OnTouchDown(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;
  void RouteBoxSelectEvent(bool begin);
  // The SelectBox element with a reference, or null.
  Element *RetainSelectBox();
  void TemplateItemSelected(MultiTemplateGridIndex index) override;
  void TemplateItemUnselected(MultiTemplateGridIndex index) override;

  // ---- Properties (0 when a property has no value) ----
  double GetItemWidth() { return Dbl(kPropMtgItemWidth); }
  double GetItemHeight() { return Dbl(kPropMtgItemHeight); }
  double GetItemHSpace() { return Dbl(kPropMtgItemHSpace); }
  double GetItemVSpace() { return Dbl(kPropMtgItemVSpace); }
  void SetItemWidth(double v) { UpdateValue(kPropMtgItemWidth, VT_Double, &v); }
  void SetItemHeight(double v) { UpdateValue(kPropMtgItemHeight, VT_Double, &v); }
  void SetItemHSpace(double v) { UpdateValue(kPropMtgItemHSpace, VT_Double, &v); }
  void SetItemVSpace(double v) { UpdateValue(kPropMtgItemVSpace, VT_Double, &v); }
  double GetTitleBarSize() { return Dbl(kPropMtgTitleBarSize); }
  void SetTitleBarSize(double v) { UpdateValue(kPropMtgTitleBarSize, VT_Double, &v); }
  DRect GetContentMargin();
  void SetContentMargin(const DRect &v) { UpdateValue(kPropMtgContentMargin, VT_DRect, &v); }
  double GetItemHeadSpace() { return Dbl(kPropMtgItemHeadSpace); }
  double GetItemTailSpace() { return Dbl(kPropMtgItemTailSpace); }
  double GetGroupSpace() { return Dbl(kPropMtgGroupSpace); }
  void SetItemHeadSpace(double v) { UpdateValue(kPropMtgItemHeadSpace, VT_Double, &v); }
  void SetItemTailSpace(double v) { UpdateValue(kPropMtgItemTailSpace, VT_Double, &v); }
  void SetGroupSpace(double v) { UpdateValue(kPropMtgGroupSpace, VT_Double, &v); }
  uint32_t GetDirection() { return Dw(kPropMtgDirection); }
  void SetDirection(uint32_t v) { UpdateValue(kPropMtgDirection, VT_Dword, &v); }
  uint32_t GetItemLayout() { return Dw(kPropMtgItemLayout); }
  void SetItemLayout(uint32_t v) { UpdateValue(kPropMtgItemLayout, VT_Dword, &v); }
  uint32_t GetItemLayoutAlign() { return Dw(kPropMtgItemLayoutAlign); }
  void SetItemLayoutAlign(uint32_t v) { UpdateValue(kPropMtgItemLayoutAlign, VT_Dword, &v); }
  uint32_t GetLineCount() { return Dw(kPropMtgLineCount); }
  void SetLineCount(uint32_t v) { UpdateValue(kPropMtgLineCount, VT_Dword, &v); }
  uint32_t GetDisplayMode() { return Dw(kPropMtgDisplayMode); }
  uint32_t GetTouchScroll() { return Dw(kPropMtgTouchScroll); }
  uint32_t GetSelectMode() { return Dw(kPropMtgSelectMode); }
  uint32_t GetMouseWheelMode() { return Dw(kPropMtgMouseWheelMode); }
  double GetTouchScrollAngle() { return Dbl(kPropMtgTouchScrollAngle); }
  bool GetTitleStick() { return Bool(kPropMtgTitleStick); }
  void SetTitleStick(bool v) { signed char b = v; UpdateValue(kPropMtgTitleStick, VT_Bool, &b); }
  bool GetAutoHideScroll() { return Bool(kPropMtgAutoHideScroll); }
  bool GetIsScrollVisible() { return Bool(kPropMtgIsScrollVisible); }
  bool GetMultiSelect() { return Bool(kPropMtgMultiSelect); }
  bool GetNullSelect() { return Bool(kPropMtgNullSelect); }
  bool GetFocusItemScrollToCenter() { return Bool(kPropMtgFocusItemScrollToCenter); }
  bool GetHasContextMenu() { return Bool(kPropMtgHasContextMenu); }
  bool GetMoveItemAnimation() { return Bool(kPropMtgMoveItemAnimation); }
  bool GetRoundMouseWheel() { return Bool(kPropMtgRoundMouseWheel); }
  bool GetPageScroll() { return Bool(kPropMtgPageScroll); }
  void SetPageScroll(bool v) { signed char b = v; UpdateValue(kPropMtgPageScroll, VT_Bool, &b); }
  // The string pointer (owned by the value) and whether the property has a value.
  signed char GetItemTemplate(const char **out) { return Str(kPropMtgItemTemplate, out); }
  signed char GetTitleTemplate(const char **out) { return Str(kPropMtgTitleTemplate, out); }
  signed char GetGroupTemplate(const char **out) { return Str(kPropMtgGroupTemplate, out); }
  signed char GetScrollBarName(const char **out) { return Str(kPropMtgScrollBar, out); }
  signed char GetSelectBoxName(const char **out) { return Str(kPropMtgSelectBox, out); }
  void SetScrollBarName(const char *name);

  // Effective item sizes: the override while one is set, else the properties.
  double _GetItemWidth();
  double _GetItemHeight();
  double _GetItemHSpace();
  double _GetItemVSpace();
  // Item extent along the scroll axis.
  double GetItemMainSize() { return GetDirection() == 1 ? _GetItemWidth() : _GetItemHeight(); }

  // ---- Tuning ----
  void SetScrollSpeed(double v) { scroll_speed_ = std::max(0.0, std::min(v, 1.0)); }
  double GetScrollSpeed() const { return scroll_speed_; }
  void SetScrollAccerate(double factor) { decel_factor_ = factor; }
  void SetScrollMaxVelocity(double factor) { max_velocity_factor_ = factor; }
  void SetMouseWheelScrollDuration(double v) { wheel_duration_ = v; }
  double GetMouseWheelScrollDuration() const { return wheel_duration_; }
  void SetMouseWheelScrollDelta(double factor) { wheel_delta_factor_ = factor; }
  void SetMouseWheelScrollAccerate(double factor) { wheel_accel_factor_ = factor; }
  double GetMouseWheelScrollAccerate() const { return wheel_accel_factor_; }
  void SetOverScrollScale(double v) { over_scroll_scale_ = v; }
  void SetMaxOverScrollValue(double v) { max_over_scroll_ = v; }
  void SetMinOverScrollValue(double v) { min_over_scroll_ = v; }
  double GetScrollAccerate() const { return decel_factor_ * -2000.0; }
  double GetScrollMaxVelocity();
  double GetMouseWheelScrollDelta();
  double GetOverScrollScale() const { return over_scroll_scale_; }
  double GetMinOverScrollValue() const { return min_over_scroll_; }
  double GetMaxOverScrollValue() const { return max_over_scroll_; }

  // ---- Scrolling ----
  double GetScrollPosition() const { return scroll_position_; }
  void SetScrollPosition(double position, bool relayout, bool update_bar, bool raise);
  void _ScrollTo(double position, bool clamp, bool relayout);
  void _ScrollBy(double delta, bool clamp, bool relayout) { _ScrollTo(scroll_position_ + delta, clamp, relayout); }
  void ScrollBy(double delta, bool animate);
  void ScrollTo(double position, bool animate);
  void ScrollItemToTop(MultiTemplateGridIndex index, bool animate);
  void ScrollItemToVisible(MultiTemplateGridIndex index, bool animate);
  void PageScroll(bool forward, bool animate);
  double GetMaxScrollValue();
  bool UpdateInitScrollIndex();
  void SetInitScrollIndex(MultiTemplateGridIndex index) { _SetInitScrollIndex(index, 1); }
  void ClearInitScrollIndex() { _ClearInitScrollIndex(1); }
  void _SetInitScrollIndex(MultiTemplateGridIndex index, signed char request);
  void _ClearInitScrollIndex(signed char request) { _SetInitScrollIndex({-1, -1}, request); }
  MultiTemplateGridIndex GetInitScrollIndex() const { return init_scroll_index_; }
  void UpdateScrollBarRange();
  void UpdateScrollBarViewSize();
  void UpdateScrollBarPosition();
  void UpdateScrollPosition();
  bool CapturePosition(const DPOINT *point);
  bool IsCapturedPosition();
  void ScrollToCapturePosition(const DPOINT *point);
  void CloseCapturePosition();
  ScrollBar *RetainScrollBar();
  void OnScroll(Object *sender, EventArgs *args);

  // ---- Look-ups and focus ----
  void GetVisibleIndex(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last);
  MultiTemplateGridIndex GetIndexByElement(Element *element);
  Element *RetainElementByIndex(MultiTemplateGridIndex index);
  void SetFocusIndex(MultiTemplateGridIndex index);
  MultiTemplateGridIndex GetFocusIndex() const { return focus_index_; }
  bool IsFocusIndex(MultiTemplateGridIndex index) const {
    return index.group == focus_index_.group && index.item == focus_index_.item;
  }
  void RouteSelectEvent(signed char begin);
  MTGContentPresenter *GetPresenter() const { return presenter_; }

  // The item-size override (all four, or none when `on` is false).
  void SetItemSizeOverride(bool on, double w = 0, double h = 0, double hs = 0, double vs = 0);

 private:
  friend class MTGContentPresenter;
  double Dbl(uint32_t id);
  uint32_t Dw(uint32_t id);
  bool Bool(uint32_t id);
  signed char Str(uint32_t id, const char **out);
  void Relayout();
  void LinkScrollBar(bool link);
  double Override(int n, uint32_t id);

  MultiTemplateGridIndex init_scroll_index_{-1, -1};
  double scroll_position_ = 0;
  double scroll_speed_ = 1.0;
  double decel_factor_ = 1.0;
  double max_velocity_factor_ = 1.0;
  double wheel_delta_factor_ = 1.0;
  double wheel_duration_ = 0.6;
  double wheel_accel_factor_ = 1.0;
  double over_scroll_scale_ = 1.0;
  double min_over_scroll_ = 0;
  double max_over_scroll_ = 180;
  double previous_[4] = {0, 0, 0, 0};  // width, height, h-space, v-space
  double override_[4];                 // kMtgNoOverride each while unset
  MTGContentPresenter *presenter_ = nullptr;
  MultiTemplateGridIndex focus_index_{-1, -1};
};

// The smallest positive normal double: an item-size override that is not set.
inline constexpr double kMtgNoOverride = 2.2250738585072014e-308;

struct MultiTemplateItem {
  Element *element = nullptr;  // a child of the presenter
  long index = -1;
};

struct MultiTemplateGroup {
  Element *title = nullptr;
  Element *group = nullptr;
  long index = -1;
  std::deque<MultiTemplateItem> items;  // ascending, contiguous
};

class QUINDLE_API MTGContentPresenter : public Element {
 public:
  MTGContentPresenter();
  ~MTGContentPresenter() override;
  uint32_t _GetClassId() const override { return 121; }
  const char *GetClassName() const override { return "MTGContentPresenter"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;

  MultiTemplateGrid *Grid = nullptr;  // not owned

  // ---- Geometry ----
  long CalcCol();
  void CalcOffsetSpaceWidth(double cross, long columns, double *offset, double *space, double *width);
  double CalcGroupItemHeight(long group, long columns = 0);
  double CalcTotalHeight();
  double GetContentWidth();
  double GetContentHeight();
  // Cell of item i relative to the group's item area (left/right across, top/bottom along); the row.
  long CalcItemRect(long item, double cross, long columns, DRect *out);
  // Layout rectangle of an item, a title (-1) or a group (-2); (0, 0, -1, -1) when none.
  void CalcItemRect(MultiTemplateGridIndex index, DRect *out);
  double CalcVisible(double top, double bottom, MultiTemplateGridIndex *first, MultiTemplateGridIndex *last);
  double CalcVisible(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last);
  double CalcVisibleWithStickTitle(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last);
  long CalcFirstVisibleItem(long group, double position, long columns);
  long CalcLastVisibleItem(long group, double position, long columns);
  double GetMaxScrollValue();
  // Data top of a group: running offsets, rebuilt when the layout inputs change.
  double GroupTop(long group);
  void FindTemplateGroupAndItemByIndex(MultiTemplateGridIndex index, MultiTemplateGroup **group,
                                       MultiTemplateItem **item);
  MultiTemplateGroup *FindTemplateGroupAndItemByElement(Element *element, long *item);
  void LocalToContentPt(DPOINT *p);
  void ContentToLocalPt(DPOINT *p);
  void ContentToDataPt(DPOINT *p);
  void DataToContentPt(DPOINT *p);
  void NextRowIndex(MultiTemplateGridIndex index, MultiTemplateGridIndex *out);
  void PrevRowIndex(MultiTemplateGridIndex index, MultiTemplateGridIndex *out);

  // ---- Binding ----
  double UpdateInstant();
  bool UpdateInstant(MultiTemplateGridIndex first, MultiTemplateGridIndex last);
  void ArrangeSub(double first_top);
  void RemoveAllItem();
  const std::deque<MultiTemplateGroup> &GetGroups() const { return groups_; }
  size_t GetElementCount() const;  // bound and free elements of all kinds
  size_t GetCreatedCount() const { return created_; }

  // ---- Scrolling ----
  double GetOverScrollValue();
  void AnimationScrollBy(double delta);
  void PrepareAnimationScroll(bool run_now);
  void SetScrollAnimationTimer();
  void RemoveScrollAnimationTimer();
  void ScrollAnimationTimer(Object *sender, EventArgs *args);
  void ScrollTick(double now);
  bool ReboundAnimation();
  void CalcOverScrollAmt();
  void CalcRoundAmt();
  void StopScrollAndRotateAnimation() {
    RemoveScrollAnimationTimer();
    Remove3DWallRotateAnimationTimer();
  }

  // ---- The "3DWall" display mode ----
  void _3DWallScrollBy(double delta);
  void _3DWallSetScrollPos(double position);
  void _3DWallScrollTick(double now);
  void Set3DWallRotateAnimationTimer();
  void Remove3DWallRotateAnimationTimer();
  void Set3DWallResetRotateAnimationTimer();
  void Remove3DWallResetRotateAnimationTimer();
  void Set3DWallZoomAnimationTimer();
  void Remove3DWallZoomAnimationTimer();
  void _3DWallRotateAnimationTimer(Object *sender, EventArgs *args);
  void _3DWallResetRotateAnimationTimer(Object *sender, EventArgs *args);
  void _3DWallZoomAnimationTimer(Object *sender, EventArgs *args);
  void _3DWallRotateTick(double now);
  void _3DWallResetRotateTick(double now);
  void _3DWallZoomTick(double now);
  // A wheel notch in "3DWall" mode: the zoom target 0.2 further (delta > 0) or back, in 0.25 .. 2.
  void _3DWallWheelZoom(double delta);
  // A touch move in "3DWall" mode that moved `step` window units back along the axis: the scroll
  // target and the tilt follow it.
  void _3DWallTouchMove(double step);
  double GetMaxRotateAngle();
  bool IsRotateTimerOn() const { return rotate_timer_; }
  bool IsResetRotateTimerOn() const { return reset_rotate_timer_; }
  bool IsZoomTimerOn() const { return zoom3d_timer_; }
  void OnRenderTransformChanged() override;
  double Wall3DScrollTarget = 0, Wall3DTimeBase = 0.5, TargetAngle = 0, RotateLastTick = 0, RotateRate = 0.5;
  uint32_t RotateMode = 1;
  double ZoomTarget = 1.0, ZoomLastTick = 0, ZoomDuration = 0.5;
  bool CapturePosition(const DPOINT *point);
  void ScrollToCapturePosition(const DPOINT *point);
  void CloseCapturePosition();
  void ScrollItemToTop(MultiTemplateGridIndex index, bool animate);
  void ScrollItemToVisible(MultiTemplateGridIndex index, bool animate);
  void PageScroll(bool forward, bool animate);
  bool IsScrollAnimating() const { return scroll_timer_; }
  // Drops the running group tops (the data or a layout input changed).
  void InvalidateGroupTops() { tops_.clear(); }

  // ---- Pointer input ----
  void OnTouchDown(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnDoubleClicked(EventArgs *args) override;
  void OnRButtonUp(EventArgs *args) override;
  // Whether toggling one item is refused (the only selected item with NullSelect off, or an
  // unselected item while another is selected with MultiSelect off).
  bool ToggleRefused(MultiTemplateGridIndex index);
  // The click rules for an item under `modifiers`.
  void ClickSelect(MultiTemplateGridIndex index, uint32_t modifiers);
  // Whether a drag from the touch-down to the current point scrolls (touch id -1 is the mouse).
  bool IsScrollMove(uint32_t touch_id);
  // Whether TouchScrollAngle `a` lets a drag at `theta` degrees scroll along the axis.
  static bool AngleScrolls(double a, bool horizontal, double theta);
  // The rubber band: the scroll target for a finger target t with over-scroll o and range M.
  static double RubberBand(double t, double max, double o);
  // Whether a release `seconds` after the touch-down `distance` away is a flick drop.
  static bool IsFlickDrop(double seconds, double distance) {
    return seconds < 0.17 && distance > 30 && distance < 800;
  }
  // Box selection; boxes in data coordinates, cross axis as x.
  void SelectByBox(const DRect &box, MultiTemplateGridIndex *from, MultiTemplateGridIndex *to, long *first_col,
                   long *last_col);
  void SelectByBox(const DRect &box);
  void UpdateSelectBox();
  void SetSelectScrollTimer(uint32_t mode);
  void RemoveSelectScrollTimer();
  void SelectScrollTimer(Object *sender, EventArgs *args);
  void SelectScrollStep();
  bool IsSelectScrollTimerOn() const { return select_scroll_timer_; }

  // ---- Wheel, keys and gestures ----
  void OnMouseWheel(EventArgs *args) override;
  void OnKeyDown(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;
  void OnBeginGesture(EventArgs *args) override;
  void OnEndGesture(EventArgs *args) override;
  void OnZoomGesture(EventArgs *args) override;
  void OnMultiSelectGesture(EventArgs *args) override;
  // Item sizes = the zoom start values times f, the captured item kept at `anchor`.
  void ApplyZoom(double f, DPOINT anchor);
  double CalcMaxZoomValue();
  double CalcMinZoomValue();
  long GetPageRowCount();
  void HorizontalNextIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n);
  void HorizontalPrevIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n);
  void VerticalNextIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n);
  void VerticalPrevIndex(MultiTemplateGridIndex from, MultiTemplateGridIndex *out, long n);
  void ScrollItemToCenter(MultiTemplateGridIndex index, bool animate);
  void ScrollItemToBottom(MultiTemplateGridIndex index, bool animate);

  // ---- Item animations ----
  void SetItemAnimationTimer();
  void RemoveItemAnimationTimer();
  void ItemAnimationTimer(Object *sender, EventArgs *args);
  void TickItemAnimation(double now);
  void SetMouseOverDelayTimer();
  void RemoveMouseOverDelayTimer();
  void MouseOverDelayTimer(Object *sender, EventArgs *args);
  void TickMouseOverDelay(double now);
  // Starts or redirects the mouse-over animation of an index.
  void UpdateMouseOverAnimationItem(MultiTemplateGridIndex index, uint32_t kind, const DRect &rect);
  void ResetAnimationItem();
  void SaveMoveItemAmtData();
  void UpdateMoveItemAnimation(MultiTemplateGridIndex first, MultiTemplateGridIndex last);
  void SaveMoveItemFromRect(MultiTemplateGridIndex from, MultiTemplateGridIndex to, std::vector<MTGItemFromRect> *out);
  void UpdateMoveItemAnimation(const std::vector<MTGItemFromRect> &list);
  MTGAnimationItem *FindAnimationItem(MultiTemplateGridIndex index);
  bool HasMoveSnapshot() const { return move_snapshot_on_; }
  bool IsItemAnimationTimerOn() const { return item_timer_; }
  bool IsMouseOverDelayTimerOn() const { return delay_timer_; }

  // ---- Drop and hover feedback ----
  uint32_t UpdateDragMoveAnimation(const MTGDragDropEvent &event);
  MultiTemplateGridIndex HitTestPackageAnimationIndex(DPOINT layout_point);
  MultiTemplateGridIndex HitTestInsertAnimationIndex(DPOINT data_point, MultiTemplateGridIndex *row_first,
                                                     MultiTemplateGridIndex *row_last);
  static DRect GetPackageAnimationOffset() { return DRect{0.2, 0.2, 0.2, 0.2}; }
  DRect GetInsertAnimationOffset(bool before);
  void UpdatePackageAnimationItem(MultiTemplateGridIndex index);
  void UpdateInsertAnimationItem(MultiTemplateGridIndex position, MultiTemplateGridIndex row_first,
                                 MultiTemplateGridIndex row_last);
  void UpdateInsertDropAnimationItems(MultiTemplateGridIndex position);
  void UpdatePackageDropAnimationItems(MultiTemplateGridIndex) { ResetAnimationItem(); }
  void BackupDragDropEventArgs(const MTGDragDropEvent &event) { drag_backup_ = event, has_drag_backup_ = true; }
  void OnMouseMove(EventArgs *args) override;
  void OnMouseEnter(EventArgs *args) override;
  void OnMouseLeave(EventArgs *args) override;
  void UpdateMouseOverAnimationItem(MultiTemplateGridIndex index, uint32_t effect, const DRect &rect, double delay);
  void UpdateMouseOverDelayItem(MultiTemplateGridIndex index, uint32_t effect, const DRect &rect, double delay);
  // Whether `element` is this presenter or inside it.
  bool IsSelfOrInside(Object *element) const;

  // ---- Data changes ----
  void DataArrayChanged();
  void InsertGroupAtIndex(long group);
  void RemoveGroupAtIndex(long group);
  void InsertItemAtIndex(MultiTemplateGridIndex index);
  void RemoveItemAtIndex(MultiTemplateGridIndex index);
  void ItemInvalidated(MultiTemplateGridIndex index);

  // Pointer state.
  long TouchPhase = -1;  // -1 idle, 0 pressed, 1 scrolling, 2 dragging, 3 starting a drag, 4 box
  DPOINT DownPoint{0, 0}, PrevPoint{0, 0}, CurPoint{0, 0};
  DPOINT TouchWindowPoint{0, 0};  // the last touch position as the window gave it
  double DownTime = 0, PrevTime = 0, CurTime = 0;
  MultiTemplateGridIndex TouchedIndex{-1, -1};  // group -1: no group; item < 0: no item
  DPOINT BoxAnchor{0, 0};
  double DownScroll = 0;
  MultiTemplateGridIndex KeyAnchor{-1, -1};
  long AutoScrollDirection = 0;
  uint32_t SelectScrollMode = 0;
  // Wheel, keys and zoom.
  uint32_t WheelState = 0;
  double KeyRepeatStep = 1.0;
  double ZoomStartWidth = 0, ZoomStartHeight = 0;
  // Animation and feedback.
  std::vector<MTGAnimationItem> AnimationItems;
  std::vector<MTGMouseOverDelayItem> DelayItem;  // at most one
  uint32_t AnimationState = 0;
  MultiTemplateGridIndex MouseOverIndex{-1, -1}, DropFirst{-1, -1}, DropLast{-1, -1};

  // Motion state (read and set by the input handlers).
  double ScrollAccel = 0, ScrollVelocity = 0, ScrollDuration = 0, ScrollStartTime = 0, ScrollStartPos = 0;
  bool CaptureActive = false;
  MultiTemplateGridIndex CaptureIndex{-1, -1};
  double CaptureOffset = 0;
  bool BarFollowsAnimation = true;

 private:
  // The presenter's size, or the one set for a moment while a capture is taken under an old size.
  double ViewWidth() const { return size_override_ ? override_w_ : GetActualWidth(); }
  double ViewHeight() const { return size_override_ ? override_h_ : GetActualHeight(); }
  DPOINT CaptureReference(const DPOINT *point);
  Element *Instant(int kind);
  void ReleaseElement(int kind, Element *e);
  void FlushReleased();
  void BindGroup(MultiTemplateGroup &g, bool head, bool tail, MultiTemplateGridIndex first,
                 MultiTemplateGridIndex last, int phase, bool &changed);
  MultiTemplateGroup MakeGroup(long index, bool &changed);
  void DropGroup(MultiTemplateGroup &g);
  void PlaceElement(Element *e, DRect r);

  void PlaceAnimated(Element *e, MultiTemplateGridIndex index, DRect r);
  void RetargetOthers(bool (*keep)(const MTGAnimationItem &, const void *), const void *ctx);
  void AddOrRetarget(MultiTemplateGridIndex index, uint32_t kind, const DRect &target, bool front);
  Element *BoundElement(MultiTemplateGridIndex index);

  bool size_override_ = false;
  double override_w_ = 0, override_h_ = 0;
  bool box_events_ = false;
  bool select_scroll_timer_ = false, item_timer_ = false, delay_timer_ = false;
  bool move_snapshot_on_ = false;
  double move_snapshot_[7] = {0, 0, 0, 0, 0, 0, 0};
  MTGDragDropEvent drag_backup_;
  bool has_drag_backup_ = false;
  bool integrated_ = false;
  bool scroll_timer_ = false;
  bool rotate_timer_ = false, reset_rotate_timer_ = false, zoom3d_timer_ = false;
  double prev_width_ = 0, prev_height_ = 0;
  std::deque<MultiTemplateGroup> groups_;
  std::vector<Element *> free_[3];      // item, title, group; not children; one reference each
  std::vector<Element *> released_[3];  // unbound this pass, still children
  size_t created_ = 0;
  MultiTemplateGridIndex last_first_{-2, -2}, last_last_{-2, -2};
  // Running group tops: tops_[g] is the data top of group g; valid while the key matches.
  std::vector<double> tops_;
  std::vector<double> tops_key_;
};

}  // namespace PubQuindle

#endif
