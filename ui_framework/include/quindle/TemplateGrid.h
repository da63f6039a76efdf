// The template grid: an item view that shows one element per entry of a program array, laid out
// in lines along one scroll direction and built from a data template, and its content presenter
// (TGContentPresenter), which computes the geometry on demand, builds elements only for the
// visible items and recycles them. The grid holds the settings, the scroll position, the focus
// and the links to its named parts (scroll bar, select box, line select bar); the presenter reads
// the grid's fields directly.
//
// Public header. Main thread only.
#ifndef QUINDLE_TEMPLATEGRID_H
#define QUINDLE_TEMPLATEGRID_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/EventArgs.h"

namespace PubQuindle {

class ScrollBar;
class TGContentPresenter;

enum : uint32_t {
  kEventTemplateSelected = 0xd0000,
  kEventTemplateUnselected = 0xd0001,
  kEventTemplateClicked = 0xd0002,
  kEventTemplateDblClicked = 0xd0003,
  kEventVisibleTemplateChanged = 0xd0004,
  kEventTemplateFlickDropped = 0xd0005,
  kEventTemplateSizeChanged = 0xd0006,
  kEventTemplateFocused = 0xd0007,
  kEventTemplateUnfocused = 0xd0008,
  kEventTemplateSelectBegin = 0xd0009,
  kEventTemplateSelectEnd = 0xd000a,
  kEventTemplateLineSelectBegin = 0xd000b,
  kEventTemplateLineSelectEnd = 0xd000c,
  kEventTemplateBoxSelectBegin = 0xd000d,
  kEventTemplateBoxSelectEnd = 0xd000e,
  kEventTemplateRowCountChanged = 0xd000f,
  kEventTemplateColCountChanged = 0xd0010,
  kEventTemplateDragOver = 0xd0011,       // no markup name
  kEventTemplateDrop = 0xd0012,           // no markup name
  kEventTemplateRButtonUp = 0xd0013,      // no markup name
  kEventTemplateQueryMouseOver = 0xd0014, // no markup name
  kEventTemplateScrolled = 0xd0015,       // no markup name: ScrollEventArgs type 4
  kEventTemplateScrollStopped = 0xd0016,  // no markup name
  kPropIsScrollVisible = 0xd2001,
};

// Style bits.
enum : uint32_t {
  kTGMouseWheelZoom = 0x001,
  kTGMultiSelect = 0x002,
  kTGMultiSelectGesture = 0x004,
  kTGZoomGesture = 0x008,
  kTGFocusedItemScrollToCenter = 0x010,
  kTGAnimationScrollByScrollbar = 0x020,
  kTGRoundItemPosition = 0x040,
  kTGPageMode = 0x080,
  kTGItemMoveAnimation = 0x100,
};

// LayoutAlign values of the grid (Head 0, Center 1, Tail 2, Average 3 as for the panels).
enum : uint32_t { kTGAlignHead = 0, kTGAlignCenter = 1, kTGAlignTail = 2, kTGAlignAverage = 3, kTGAlignFullAverage = 255 };

class TemplateGrid;

// Offered by the application on the grid's item delegate: the data of an item drag.
inline constexpr CFUUIDBytes kIID_IDCDataItemDragDrop = QuiUuidFromText("DB56FFBA-DA67-4021-83D6-767E0A2392FA");
class IDCDataItemDragDrop : public IUnknown {
 public:
  // The drag data kind (0: the item may not be dragged) and, with a kind, an items array with one
  // reference for the caller.
  virtual uint32_t GetDragData(DataContainer *container, long index, Element *item, QuiArray **out) = 0;
};

// The first TGContentPresenter depth first from `root` (itself first), with a reference; or null.
QUINDLE_API TGContentPresenter *FindTGContentPresenter(Element *root);

// DragOver (0xd0011) and Drop (0xd0012): an index and a drop type (0 enter or leave, 1 and 2
// insert from this grid or elsewhere, 4 and 5 onto an item); a handler may change the type.
class QUINDLE_API TemplateGridDropEventArgs : public EventArgs {
 public:
  TemplateGridDropEventArgs(uint32_t code, Object *source, long index, uint32_t type)
      : EventArgs(code, source), index(index), drop_type(type) {}
  long index;
  uint32_t drop_type;
};

// QueryMouseOver: the handler sets an effect, offsets and a delay in seconds for the item.
class QUINDLE_API TemplateGridQueryMouseOverEventArgs : public TouchEventArgs {
 public:
  TemplateGridQueryMouseOverEventArgs(uint32_t code, Object *source, DPOINT position, uint32_t id, double time,
                                      long index)
      : TouchEventArgs(code, source, position, id, time), index(index) {}
  long index;
  uint32_t effect = 0;
  DRect offsets{0.2, 0.2, 0.2, 0.2};
  double delay = 0;
};

class QUINDLE_API TemplateItemEventArgs : public EventArgs {
 public:
  TemplateItemEventArgs(uint32_t code, Object *source, Element *templ, long index)
      : EventArgs(code, source), template_(templ), index_(index) {}
  // Borrowed; null when the item has no element at the moment.
  Element *GetTemplate() const { return template_; }
  long GetTemplateIndex() const { return index_; }

 private:
  Element *template_;
  long index_;
};

// One bound item (or line) element.
struct TemplateItem {
  Element *element;  // one reference; destroyed with the record
  long index;
};

class QUINDLE_API TemplateGrid : public DataContainer {
 public:
  TemplateGrid();
  ~TemplateGrid() override;
  uint32_t _GetClassId() const override { return 13; }
  const char *GetClassName() const override { return "TemplateGrid"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  uint32_t ParseEventCode(const char *name) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void OnKeyDown(EventArgs *args) override;
  void OnEventExternalHandled(EventArgs *args) override { Element::OnEventExternalHandled(args); }
  void OnDragDropIn(EventArgs *) override {}
  // "DragDrop" of a framework drag session over the grid.
  void OnDragDrop(EventArgs *args) override;

  // DataContainer hooks.
  void AllItemSelectedBegin(signed char select) override;
  void AllItemSelectedEnd(signed char select) override;
  void ItemSelected(long index) override;
  void ItemUnselected(long index) override;
  void ItemInsertedAtIndex(long index) override;
  void ItemRemovedAtIndex(long index) override;
  void DataArrayChanged() override;
  void ItemInvalidated(long index) override;
  void LineSelectedBegin(signed char select) override;
  void LineSelectedEnd(signed char select) override;

  // Settings.
  uint32_t GetStyle() const { return style_; }
  void SetStyle(uint32_t style) { style_ = style; }
  double GetTemplateWidth() const { return template_width_; }
  double GetTemplateHeight() const { return template_height_; }
  void SetTemplateWidth(double v) { _SetTemplateWidth(v, true); }
  void SetTemplateHeight(double v) { _SetTemplateHeight(v, true); }
  void _SetTemplateWidth(double v, bool zoom_follow);
  void _SetTemplateHeight(double v, bool zoom_follow);
  double GetTemplateHSpace() const { return hspace_; }
  double GetTemplateVSpace() const { return vspace_; }
  void SetTemplateHSpace(double v);
  void SetTemplateVSpace(double v);
  void GetTemplateMargin(DRect &out) const { out = margin_; }
  const DRect &GetTemplateMargin() const { return margin_; }
  void SetTemplateMargin(const DRect &margin);
  const DRect &GetLineTemplateMargin() const { return line_margin_; }
  void SetLineTemplateMargin(const DRect &margin);
  uint32_t GetLineTemplateLayoutKind() const { return line_layout_kind_; }
  void SetLineTemplateLayoutKind(uint32_t kind);
  double GetMaxTemplateWidth() const { return max_width_; }
  double GetMinTemplateWidth() const { return min_width_; }
  double GetMaxTemplateHeight() const { return max_height_; }
  double GetMinTemplateHeight() const { return min_height_; }
  void SetMaxTemplateWidth(double v) { max_width_ = v; }
  void SetMinTemplateWidth(double v) { min_width_ = v; }
  void SetMaxTemplateHeight(double v) { max_height_ = v; }
  void SetMinTemplateHeight(double v) { min_height_ = v; }
  uint32_t GetTemplateLayoutKind() const { return layout_kind_; }
  uint32_t GetDirection() const { return direction_; }
  void SetDirection(uint32_t v);
  uint32_t GetPageModeDirection() const { return page_mode_direction_; }
  void SetPageModeDirection(uint32_t v);
  uint32_t GetLayoutAlign() const { return layout_align_; }
  uint32_t GetSelectMode() const { return select_mode_; }
  void SetSelectMode(uint32_t v);
  uint32_t GetMouseWheelMode() const { return wheel_mode_; }
  void SetMouseWheelMode(uint32_t v) { wheel_mode_ = v; }
  uint32_t GetTouchScroll() const { return touch_scroll_; }
  void SetTouchScroll(uint32_t v) { touch_scroll_ = v; }
  double GetDragAngle() const { return drag_angle_; }
  void SetDragAngle(double v);
  signed char GetAutoHideScroll() const { return auto_hide_scroll_; }
  void SetScrollSpeed(double v);
  double GetScrollSpeed() const { return scroll_speed_; }
  void SetScrollAccerate(double v) { scroll_accerate_ = v; }
  double GetScrollAccerate() const { return scroll_accerate_ * -2000.0; }
  void SetScrollMaxVelocity(double v) { scroll_max_velocity_ = v; }
  double GetScrollMaxVelocity() const;
  void SetMouseWheelScrollDuration(double v) { wheel_duration_ = v; }
  double GetMouseWheelScrollDuration() const { return wheel_duration_; }
  void SetMouseWheelScrollDelta(double v) { wheel_delta_ = v; }
  double GetMouseWheelScrollDelta();
  void SetMouseWheelScrollAccerate(double v) { wheel_accerate_ = v; }
  double GetMouseWheelScrollAccerate() const { return wheel_accerate_; }
  void SetOverScrollScale(double v) { over_scroll_scale_ = v; }
  double GetOverScrollScale() const { return over_scroll_scale_; }
  void SetMinOverScrollValue(double v) { min_over_scroll_ = v; }
  double GetMinOverScrollValue() const { return min_over_scroll_; }
  void SetMaxOverScrollValue(double v) { max_over_scroll_ = v; }
  double GetMaxOverScrollValue() const { return max_over_scroll_; }
  void SetPackageItemAnimationOffset(const DRect *offset);
  const DRect *GetPackageItemAnimationOffset() const { return package_offset_.get(); }
  void SetInsertItemAnimationOffset(const double *offset);
  const double *GetInsertItemAnimationOffset() const { return insert_offset_.get(); }
  const std::string &GetTemplateKey() const { return template_key_; }
  const std::string &GetLineTemplateKey() const { return line_template_key_; }
  void SetTemplateKey(const char *key) { template_key_ = key ? key : ""; }
  void SetLineTemplateKey(const char *key) { line_template_key_ = key ? key : ""; }
  const std::string &GetSelectBoxName() const { return select_box_name_; }
  const std::string &GetLineSelectBarName() const { return line_select_bar_name_; }
  signed char GetIsScrollVisible() { return GetBoolProp(kPropIsScrollVisible, 1); }
  void SetIsScrollVisible(signed char on) { UpdateValue(kPropIsScrollVisible, VT_Bool, &on); }

  // Scrolling.
  double GetScrollPosition() const { return scroll_position_; }
  double GetMaxScrollValue() const;
  double _ScrollTo(double position, bool clamp, bool relayout);
  double ScrollTo(double position) { return _ScrollTo(position, true, true); }
  // The distance actually moved.
  double ScrollBy(double distance);
  void AnimationScrollBy(double distance);
  void AnimationScrollTo(double position) { AnimationScrollBy(position - scroll_position_); }
  signed char ScrollTemplateToVisible(long index);
  signed char AnimationScrollTemplateToVisible(long index);
  signed char ScrollTemplateToCenter(long index);
  signed char AnimationScrollTemplateToCenter(long index);
  bool SetScrollPos(double position, bool relayout);
  // Clamps and snaps the current position anew (always raising 0xd0015).
  void ReapplyScrollPosition();
  void SetInitScrollIndex(long index);
  void ClearInitScrollIndex();
  long GetInitScrollIndex() const { return init_scroll_index_; }
  void UpdateScrollInitPos();

  // Snapping.
  int RoundStatu() const;
  double GetRoundValue(int kind) const;
  static double Round(double value, double unit, int direction);
  double RoundPosition(double position, int kind, int direction) const;
  double RealToRound(double value, int kind) const;
  double RoundToReal(double value, int kind) const { return value * GetRoundValue(kind); }
  double GetPageWidth() const;
  double GetPageHeight() const;

  // Focus.
  void SetFocusIndex(long index) { SetFocusIndexImpl(index, true); }
  void SetFocusIndexEx(long index) { SetFocusIndexImpl(index, false); }
  long GetFocusIndex() const { return focus_index_; }
  signed char IsFocusIndex(long index) const { return focus_index_ == index; }
  long GetSelectAnchorIndex() const { return select_anchor_index_; }
  void SetSelectAnchorIndex(long index) { select_anchor_index_ = index; }
  // Clamps the focus and the select anchor to the last item index.
  void UpdateIndex();

  // Items.
  void GetVisibleTemplate(long *first, long *last) const;
  Element *RetainTemplateByIndex(long index) const;
  long GetIndexByTemplate(Element *element) const;
  signed char GetTemplateRect(long index, DRect &out) const;
  long GetRowCount() const;
  long GetColCount() const;
  long GetPageCount() const;
  long GetPageIndex() const;
  signed char IsLineSelected(long per_line, long line) const;
  // Item and line elements from the data templates, or null.
  Element *InstantUI();
  Element *InstantLineUI();
  void SetLineTemplateDelegate(IUnknown *delegate) { QuiRetainSet(line_delegate_, delegate); }
  void DidCreateLineTemplateUI(Element *element, long line);
  void CustomizeLineTemplateUI(Element *element, long line);
  void WillDestroyLineTemplateUI(Element *element, long line);
  void InvalidateLineTemplate(long line);
  void EnableMoveItemAnimation(bool on);

  // Parts. The scroll bar is found once by name and kept; an element of another type counts as
  // missing.
  void SetScrollBarName(const char *name);
  const std::string &GetScrollBarName() const { return scroll_bar_name_; }
  ScrollBar *GetScrollBar();  // with an added reference
  Element *GetSelectBox();  // borrowed
  Element *GetLineSelectBar();  // borrowed
  TGContentPresenter *GetPresenter() const { return presenter_; }
  // The framework's drag-and-drop event (enter, leave, drop, move).
  void OnDragDropEvent(const ItemDragDropEvent &event);
  void UpdateScrollBarRange();
  void UpdateScrollBarViewSize();
  // Handler of the scroll bar's "Scroll".
  void OnScroll(Object *sender, EventArgs *args);
  bool GetScrollBarFollows() const { return scroll_bar_follows_; }
  void SetScrollBarFollows(bool on) { scroll_bar_follows_ = on; }

  // Selection by pointer.
  void RouteSelectEvent(bool begin) { RaisePlain(begin ? kEventTemplateSelectBegin : kEventTemplateSelectEnd); }
  void RouteBoxSelectEvent(bool begin) { RaisePlain(begin ? kEventTemplateBoxSelectBegin : kEventTemplateBoxSelectEnd); }
  // Page-mode box cells (rows top..bottom, page columns left..right).
  void SelectPageItem(const RECT &cells, bool exclusive);
  void StoreSelectPageItem(const RECT &cells, bool toggle);

  // Asks for a new measure (LInfoUpdated with 0x80).
  void AskMeasure() { LInfoUpdated(kLInfoChildren, 1); }

 private:
  friend class TGContentPresenter;
  void SetFocusIndexImpl(long index, bool scroll);
  void RaiseItemEvent(uint32_t code, long index);
  void RaisePlain(uint32_t code);
  void AfterGeometryChange(bool zoom_follow);
  Element *FindPart(const std::string &name, Element *&cache, bool &searched);
  void DropPartCache();
  Element *InstantFrom(const std::string &key);

  std::string scroll_bar_name_, select_box_name_, line_select_bar_name_, template_key_, line_template_key_;
  uint32_t layout_kind_ = 0;
  uint32_t direction_ = 1;
  uint32_t page_mode_direction_ = 0;
  double template_width_ = 0, template_height_ = 0, hspace_ = 0, vspace_ = 0;
  double max_width_ = 2147483647.0, max_height_ = 2147483647.0, min_width_ = 1.0, min_height_ = 1.0;
  DRect margin_{0, 0, 0, 0};
  DRect line_margin_{0, 0, 0, 0};
  uint32_t line_layout_kind_ = 0;
  uint32_t layout_align_ = 0;
  uint32_t style_ = 0;
  signed char auto_hide_scroll_ = 1;
  uint32_t select_mode_ = 0;
  uint32_t wheel_mode_ = 0;
  double drag_angle_ = 65.0;
  uint32_t touch_scroll_ = 0;
  long init_scroll_index_ = -1;
  double scroll_position_ = 0;
  double scroll_speed_ = 1.0, scroll_accerate_ = 1.0, scroll_max_velocity_ = 1.0;
  double wheel_delta_ = 1.0, wheel_duration_ = 0.6, wheel_accerate_ = 1.0;
  long focus_index_ = -1;
  long select_anchor_index_ = -1;
  std::unique_ptr<DRect> package_offset_;
  std::unique_ptr<double> insert_offset_;
  double over_scroll_scale_ = 1.0, min_over_scroll_ = 0, max_over_scroll_ = 180.0;
  TGContentPresenter *presenter_ = nullptr;  // one reference
  IUnknown *line_delegate_ = nullptr;        // one reference
  bool scroll_bar_follows_ = true;
  // Named parts found once and kept (one reference each) until the name or the template changes.
  Element *scroll_bar_ = nullptr;
  Element *select_box_ = nullptr;
  Element *line_select_bar_ = nullptr;
  bool scroll_bar_searched_ = false, select_box_searched_ = false, line_select_bar_searched_ = false;
};

// Offsets are fractions of the cell size, growing outward on each side.
struct AnimationTemplateItem {
  long index;
  DRect target, start, current;
  uint32_t kind;  // 0 gap or drop, 1 drop target, 2 mouse-over, 3 mouse-over 2 (not drawn), 4 move
  double start_time;
};

struct MouseOverDelayItem {
  long index;
  double delay, start_time;
  uint32_t effect;
  DRect offsets;
};

QUINDLE_API bool IsEqualDRect(const DRect &a, const DRect &b);

class QUINDLE_API TGContentPresenter : public Element {
 public:
  TGContentPresenter();
  ~TGContentPresenter() override;
  uint32_t _GetClassId() const override { return 34; }
  const char *GetClassName() const override { return "TGContentPresenter"; }
  Object *Copy() override;
  void _Destroy() override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;

  TemplateGrid *OwnerGrid = nullptr;  // not owned

  // Geometry (computed on demand from the grid's settings and the presenter's size).
  double GetWidthForTemplate() const;
  double GetHeightForTemplate() const;
  double GetXForTemplate() const;
  double GetYForTemplate() const;
  long GetLineCount() const;
  long GetRowCount() const;
  long GetColCount() const;
  void GetLineOffsetAndMarginAndWidth(double *offset, double *margin, double *size) const;
  long GetPageCol() const;
  long GetPageRow() const;
  long GetItemCountOfPage() const;
  long GetPageCount() const;
  void GetPageOffsetAndMarginAndWidth(double *offset, double *margin, double *width) const;
  void GetPageOffsetAndMarginAndHeight(double *offset, double *margin, double *height) const;
  double GetPageSizeAlong() const;
  double GetMaxScrollValue() const;
  // The cell in window coordinates.
  void CalcTemplateRect(long index, DRect &rect) const;
  void GetVisibleTemplate(long *first, long *last) const;
  void GetVisibleLineTemplate(long *first, long *last) const;
  bool IsLastLineIndex(long index) const;
  // Points in data coordinates unless said otherwise.
  long HitTestLine(DPOINT p) const;
  long HitTestIndex(DPOINT p, double *offset) const;
  long HitTestPackageAnimationIndex(DPOINT window_point) const;
  long HitTestInsertAnimationIndex(DPOINT p, long *first, long *last) const;
  void HitTestIndexByBox(const DRect &box, RECT &cells, long &line_count, signed char &lines_are_rows) const;
  void TranslatePointFromData(DPOINT &p) const;
  void TranslatePointToData(DPOINT &p) const;
  // Whether the settings leave no room for a cell (a pitch of 0 or less): an empty view.
  bool IsEmptyGeometry() const;

  // Items.
  const std::deque<TemplateItem *> &GetItemList() const { return items_; }
  const std::deque<TemplateItem *> &GetLineList() const { return lines_; }
  size_t GetSpareItemCount() const { return spare_items_.size(); }
  size_t GetSpareLineCount() const { return spare_lines_.size(); }
  TemplateItem *FindTemplateItemByElement(Element *element) const;
  TemplateItem *FindTemplateItemByIndex(long index) const;
  TemplateItem *FindLineTemplateItemByIndex(long index) const;
  void ItemInsertedAtIndex(long index);
  void ItemRemovedAtIndex(long index);
  void DataArrayChanged();
  void ItemInvalidated(long index);
  void LineTemplateInvalidated(long index);
  void ItemSelected(long) { SelectionTouched = true; }
  void ItemUnselected(long) { SelectionTouched = true; }
  void UpdateSubTemplateItem(long first, long last);
  void UpdateSubTemplateLine(long first, long last);

  // Scrolling.
  signed char ScrollTemplateToVisible(long index, bool animate);
  signed char ScrollTemplateToCenter(long index, bool animate);
  void UpdateInitScrollIndex();

  // The motion model: one constant deceleration from ScrollAnimStartPos with ScrollAnimVelocity
  // (signed) and ScrollAnimAccel (<= 0) over ScrollAnimDuration seconds.
  void PrepareAnimationScroll(bool animate);
  void AnimationScrollBy(double distance);
  bool ReboundAnimation();
  bool RoundAnimation(int kind);
  void CalcRoundAmt(int kind, const double *distance);
  void CalcOverScrollAmt();
  void SetScrollAnimationTimer(bool clamp);
  void RemoveScrollAnimationTimer();
  void ScrollAnimationTimer(Object *sender, EventArgs *args);
  // One motion step at `now` seconds.
  void TickScrollAnimation(double now);
  double GetOverScrollValue() const;
  // Drag scrolling by the pointer's offset along the axis since the press.
  void DragScroll(double offset);
  // The release of a scroll drag: rebound, flick or rounding.
  void ReleaseScroll();
  // One wheel notch in scroll mode (positive delta toward the start).
  void WheelScroll(double delta);
  void SetSelectScrollTimer(int mode);
  void RemoveSelectScrollTimer();
  void SelectScrollTimer(Object *sender, EventArgs *args);
  void SelectScrollStep();

  // Pointer input.
  void OnTouchDown(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnRButtonUp(EventArgs *args) override;
  void OnDoubleClicked(EventArgs *args) override;
  void SelectByBox(const DRect &box);
  void UpdateSelectBox();
  // Whether a move from DownPoint to LastPoint scrolls (touch id -1 is the mouse).
  bool IsScrollMove(uint32_t touch_id) const;
  // The angle in degrees of a vector (y downward), as the classification measures it.
  static double MoveAngle(double dx, double dy);
  // The click selection rules for item `index` under `modifiers`.
  void ClickSelect(long index, uint32_t modifiers);

  // Wheel, zoom, keys and gestures.
  void OnMouseWheel(EventArgs *args) override;
  void OnKeyDown(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;
  void OnQuerySysGestureStatus(EventArgs *args) override;
  void OnSysGestureBegin(EventArgs *args) override;
  void OnSysGestureZoom(EventArgs *args) override;
  void OnSysGestureEnd(EventArgs *args) override;
  void OnBeginGesture(EventArgs *args) override;
  void OnZoomGesture(EventArgs *args) override;
  void OnEndGesture(EventArgs *args) override;
  void OnMultiSelectGesture(EventArgs *args) override;
  bool BeginZoom(const DPOINT *point);
  void EndZoom() { Zooming = false; }
  void ScrollZoom(const DPOINT *point, bool relayout);
  double CalcMaxZoomValue() const;
  double CalcMinZoomValue() const;
  // The focus target of a navigation key from the focused index (not yet clamped), or the
  // smallest 32-bit value when the key does nothing there.
  long NavigationTarget(uint32_t key, long step) const;

  // Drag over: the feedback for the event's position; the drop type taken (0: none).
  uint32_t UpdateDragMoveAnimation(const ItemDragDropEvent &event);
  void BackupDragDropEventArgs(const ItemDragDropEvent &event) { SavedDrag = event, HasSavedDrag = true; }
  ItemDragDropEvent SavedDrag;
  bool HasSavedDrag = false;

  // Hover.
  void OnMouseMove(EventArgs *args) override;
  void OnMouseEnter(EventArgs *args) override;
  void OnMouseLeave(EventArgs *args) override;

  // Item animation.
  void ItemAnimationTimer(Object *sender, EventArgs *args);
  void TickItemAnimation(double now);
  void SetItemAnimationTimer();
  void RemoveItemAnimationTimer();
  void SaveItemFromRect(long first, long last);
  void UpdateItemAnimation();
  void BuildItemAnimation(long index, const DRect *from, const DRect *to);
  void ResetAnimationItem();
  void ClearAnimationItem();
  void UpdateMouseOverAnimationItem(long index, uint32_t effect, const DRect &offsets, double delay);
  void UpdateMouseOverAnimationItem(long index, uint32_t effect, const DRect &offsets);
  void UpdateMouseOverDelayItem(long index, uint32_t effect, const DRect &offsets, double delay);
  void SetMouseOverDelayTimer();
  void RemoveMouseOverDelayTimer();
  void MouseOverDelayTimer(Object *sender, EventArgs *args);
  void UpdatePackageAnimationItem(long index);
  void UpdateInsertAnimationItem(long index, long first, long last);
  DRect GetPackageAnimationOffset() const;
  DRect GetInsertAnimationOffset(bool to_start) const;
  void UpdatePackageDropAnimationItems(long) { ResetAnimationItem(); }
  // After a drop with the data already changed; drop type 1 moves the snapshot's selected items.
  void UpdateInsertDropAnimationItems(long insert_index, long dragged_count, uint32_t drop_type);
  static double GetItemAnimationV(uint32_t) { return 0.8; }
  static double GetItemAnimationMaxDuration(uint32_t) { return 0.25; }
  AnimationTemplateItem *FindAnimationItem(long index) const;
  // The cell widened by the record's current offsets (the cell itself without a record).
  void AnimatedRect(long index, DRect &rect) const;

  std::vector<AnimationTemplateItem *> AnimationItems;
  MouseOverDelayItem *DelayItem = nullptr;
  struct SavedRect {
    long index;
    DRect rect;
  };
  std::vector<SavedRect> SavedItemRects;
  bool ItemAnimationTimerOn = false, MouseOverDelayTimerOn = false;
  bool MoveSnapshotPending = false;  // SavedItemRects waits for the next arrange
  // Saves the visible items' rectangles before a cell-size change when the move animation is on.
  void SaveMoveSnapshot();
  long InsertFirst = -1, InsertLast = -1;

  int LastWheelDirection = 0;
  long ZoomAnchorIndex = -1;
  double ZoomAnchorOffset = 0, ZoomBaseWidth = 0, ZoomBaseHeight = 0;
  double GestureStartDistance = 0;
  double KeyRepeatFactor = 1.0;

  double ScrollAnimAccel = 0, ScrollAnimVelocity = 0, ScrollAnimDuration = 0;
  double ScrollAnimStartTime = 0, ScrollAnimStartPos = 0;
  bool ScrollAnimClamp = false;
  double DownScrollPosition = 0;
  double LastWheelTime = -1;
  DPOINT DownPoint{0, 0}, PrevPoint{0, 0}, LastPoint{0, 0};
  double DownTime = 0, PrevTime = 0, LastTime = 0;
  TemplateItem *PressedItem = nullptr;
  DPOINT BoxOrigin{0, 0};

  // State other parts of the grid read and set.
  bool SelectionTouched = false;
  bool Zooming = false;
  bool MoveAnimationArmed = false;
  bool ScrollAnimationTimerOn = false;
  int TouchMode = 0;
  int SelectScrollKind = 0;
  int DropMode = 0;
  long DropIndex = -1;
  int AutoScrollDirection = 0;
  long LastRowCount = 0, LastColCount = 0;
  double LastActualWidth = 0, LastActualHeight = 0;

 private:
  TemplateItem *InstantTemplateItem(long index, std::vector<TemplateItem *> &removed);
  TemplateItem *InstantTemplateLine(long index, std::vector<TemplateItem *> &removed);
  void UpdateInstances();
  void ArrangeSubTemplateItem();
  void ArrangeSubTemplateLine();
  void RemoveAllLines();
  void RemoveAllItems();
  void AfterDataChange();
  void DeleteRecords(std::deque<TemplateItem *> &list);
  void DeleteRecords(std::vector<TemplateItem *> &list);
  long DataCount() const;

  std::deque<TemplateItem *> items_;  // the visible range, ascending and consecutive
  std::deque<TemplateItem *> lines_;
  std::vector<TemplateItem *> spare_items_;  // hidden children, reused last in first out
  std::vector<TemplateItem *> spare_lines_;
};

// A strip beside a grid's item area: a press toggles the line level with the pointer, a drag
// toggles each further line reached, and holding near either end scrolls the grid.
class QUINDLE_API TGLineSelectBar : public Element {
 public:
  TGLineSelectBar() = default;
  ~TGLineSelectBar() override = default;
  uint32_t _GetClassId() const override { return 35; }
  const char *GetClassName() const override { return "TGLineSelectBar"; }
  Object *Copy() override;
  void _Copy(Object *source) override { Element::_Copy(source); }
  void _Destroy() override;
  DSize MeasureCore(DSize available) override { return Element::MeasureCore(available); }
  void ArrangeCore(const DRect &final_rect) override { Element::ArrangeCore(final_rect); }
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override { args->SetHandled(1); }

  void SelectScrollTimer(Object *sender, EventArgs *args);
  // One edge-scroll step (the tick's work).
  void ScrollStep();
  bool IsTimerRunning() const { return timer_running_; }

  TemplateGrid *OwnerGrid = nullptr;  // not owned; set by the grid's OnApplyTemplate

 private:
  long LineUnderPointer() const;
  void ToggleLine(long line);
  void UpdateLineSelection();
  void SetTimer(bool on);
  bool Active() const;

  long current_line_ = -1;
  long drag_direction_ = 0;
  bool timer_running_ = false;
  long auto_direction_ = 0;
  DPOINT pointer_{0, 0};
};

}  // namespace PubQuindle

#endif
