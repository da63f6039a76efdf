// The list control: a report-style table of template-built cells in lines and columns under a
// row of column heads with grips between them, line selection with a focus line, optional filler
// items right of the last column, and an optional emphasis that makes the focus line taller.
//
// ListCtrlDataContainer holds the program's cells, the delegate, the column count and one
// selection flag per cell; ListCtrl keeps the configuration, the widths and the scroll positions;
// ListHeadPanel shows the heads and resizes columns; LCContentPresenter realises the visible
// lines, handles the input and runs the animations.
//
// Public header. Main thread only.
#ifndef QUINDLE_LISTCTRL_H
#define QUINDLE_LISTCTRL_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/EventArgs.h"
#include "quindle/TemplateGrid.h"

namespace PubQuindle {

class ScrollBar;
class ListCtrl;
class ListHeadPanel;
class LCContentPresenter;
class SystemDragDropAndClipBoardSession;

enum : uint32_t {
  kEventLCItemTemplateSelected = 0x4C0000,
  kEventLCItemTemplateUnselected = 0x4C0001,
  kEventLCItemTemplateDblClicked = 0x4C0002,
  kEventLCFillItemSelected = 0x4C0003,
  kEventLCFillItemUnselected = 0x4C0004,
  kEventLCFillItemLineChanged = 0x4C0005,
  kEventLCVScrollChanged = 0x4C0006,
  kEventLCItemTransformMax = 0x4C0007,
  kEventLCLineClicked = 0x4C0008,
  kEventLCHeadItemCreated = 0x4D0001,
  kEventLCHeadItemPressed = 0x4D0002,
  kEventLCHeadFillItemCreated = 0x4D0003,
  kEventLCHeadItemDrag = 0x4D0004,
  kPropIsHScrollVisible = 0x4C2001,
  kPropIsVScrollVisible = 0x4C2002,
};

// Markup "ColCount" above this is refused, as is a negative one.
inline constexpr long kListMaxColumns = 1024;

class QUINDLE_API LineTemplateItemEventArgs : public EventArgs {
 public:
  LineTemplateItemEventArgs(uint32_t code, Object *source, long line) : EventArgs(code, source), line_(line) {}
  long GetLineTemplateIndex() const { return line_; }

 private:
  long line_;
};

class QUINDLE_API ItemTransformMaxEventArgs : public EventArgs {
 public:
  ItemTransformMaxEventArgs(uint32_t code, Object *source, long line) : EventArgs(code, source), line_(line) {}
  long GetIndex() const { return line_; }

 private:
  long line_;
};

class QUINDLE_API HeadItemDragEventArgs : public EventArgs {
 public:
  HeadItemDragEventArgs(uint32_t code, Object *source, uint32_t type, int64_t source_index, double dest)
      : EventArgs(code, source), type_(type), source_index_(source_index), dest_(dest) {}
  uint32_t GetType() const { return type_; }
  int64_t GetSourceIndex() const { return source_index_; }
  double GetDestIndex() const { return dest_; }
  signed char GetEnableDrag() const { return enable_drag_; }
  void SetEnableDrag(signed char on) { enable_drag_ = on; }

 private:
  uint32_t type_;
  int64_t source_index_;
  double dest_;
  signed char enable_drag_ = 0;
};

// The emphasis of a line: extra height in row heights.
struct QUINDLE_API ITEM_TRANSFORM_INFO {
  double value = 0;
  double last_time = 0;
  bool running = false;
  bool growing = true;
  bool at_max = false;
  // One step at stamp `s` (frequency `f`); the first call only starts.
  void SetTime(double s, double f, double maximum, double speed);
};

// A realised element and its index (head index, cell index or line).
struct ListCtrlItem {
  Element *element = nullptr;  // one reference; destroyed with the node
  long index = -1;
  ITEM_TRANSFORM_INFO transform;
};

// ---- The data side ----

class QUINDLE_API ListCtrlDataContainer : public Element {
 public:
  ListCtrlDataContainer() = default;
  ~ListCtrlDataContainer() override;
  uint32_t _GetClassId() const override { return 74; }
  const char *GetClassName() const override { return "ListCtrlDataContainer"; }
  void _Destroy() override;

  void SetDataArray(QuiArray *array);
  QuiArray *PeekDataArray() const { return data_array_; }
  void UpdateDataArray();
  void SetDataItemDelegate(IUnknown *delegate);
  IUnknown *PeekDataItemDelegate() const { return delegate_; }
  // The delegate's IDCDataItemUICustomize, asked anew each call. The container argument is null:
  // the interface takes a DataContainer, which this container is not.
  virtual void CustomizeUI(Element *element, long index);
  virtual void DidCreateUI(Element *element, long index);
  virtual void WillDestroyUI(Element *element, long index);

  void SetColCount(long n) { col_count_ = n; }
  long GetColCount() const { return col_count_; }
  long GetCount() const { return cell_count_; }
  // Kept by the receivers of the structure hooks.
  void SetCellCount(long n) { cell_count_ = n; }
  // Rounded up; 0 without columns.
  long GetLineCount() const;

  void InsertLineAtIndex(long line);
  void RemoveLineAtIndex(long line);
  void InsertColAtIndex(long column);
  void RemoveColAtIndex(long column);
  void CheckSelect(long column);

  void SelectItem(long index, signed char exclusive);
  void UnSelectItem(long index, signed char exclusive);
  void SelectLineItem(long line, signed char exclusive);
  void UnSelectLineItem(long line);
  void ReverseSelectLineItem(long line);
  // Columns count from 0.
  void SelectColItem(long column);
  void UnSelectColItem(long column);
  void SelectAllItem();
  void UnSelectAllItem();
  signed char IsSelectedItem(long index) const;
  signed char IsSelectedLineItem(long line) const;
  signed char IsSelectedColItem(long column) const;
  const std::vector<uint8_t> &GetFlags() const { return flags_; }

  // Hooks; the base versions do nothing.
  virtual void ItemSelected(long) {}
  virtual void ItemUnselected(long) {}
  virtual void LineInsertedAtIndex(long) {}
  virtual void LineRemovedAtIndex(long) {}
  virtual void ColInsertedAtIndex(long) {}
  virtual void ColRemovedAtIndex(long) {}
  virtual void ItemInvalidated(long) {}
  virtual void DataArrayChanged(long) {}
  virtual signed char HScrollTemplateToVisible(long) { return 0; }
  virtual signed char VScrollTemplateToVisible(long) { return 0; }

 private:
  long Walkable() const;
  void Put(long index, uint8_t value);  // always reports
  void Change(long index, uint8_t value);  // reports a change only

  QuiArray *data_array_ = nullptr;  // one reference
  IUnknown *delegate_ = nullptr;    // one reference
  std::vector<uint8_t> flags_;
  long col_count_ = 0;
  long cell_count_ = 0;
};

// ---- The element ----

class QUINDLE_API ListCtrl : public ListCtrlDataContainer {
 public:
  ListCtrl();
  ~ListCtrl() override;
  uint32_t _GetClassId() const override { return 76; }
  const char *GetClassName() const override { return "ListCtrl"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void OnKeyDown(EventArgs *args) override;

  // Container hooks.
  void ItemSelected(long index) override;
  void ItemUnselected(long index) override;
  void LineInsertedAtIndex(long line) override;
  void LineRemovedAtIndex(long line) override;
  void ColInsertedAtIndex(long column) override;
  void ColRemovedAtIndex(long column) override;
  void ItemInvalidated(long index) override;
  void DataArrayChanged(long old_count) override;
  signed char HScrollTemplateToVisible(long index) override;
  signed char VScrollTemplateToVisible(long line) override;

  // Builders: a new element with a reference, or null.
  virtual Element *InstantUI(long index, long column);
  Element *InstantHeadUI(long head_index);
  Element *InstantEageUI();
  Element *InstantFillUI();
  Element *InstantFillHeadUI();

  // Configuration and geometry.
  void SetItemHeight(double h);
  double GetItemHeight() const { return row_height_; }
  void SetColWidth(long column, double width);
  double GetColWidth(long column) const;
  void SetHeadItemWidth(double change, long grip_index);
  double GetItemTotalWidth() const;
  long GetRowCount() const;
  void GetVisibleTemplate(long *first_line, long *end_line, long *first_col, long *end_col);
  double GetHeadHeight() const { return head_height_; }
  double GetEageWidth() const { return edge_width_; }
  double GetItemTemplateWidth() const { return item_template_width_; }
  double GetDefaultColWidth() const { return default_col_width_; }
  uint32_t GetMinColWidth() const { return min_col_width_; }
  const std::vector<double> &GetColWidths() const { return col_widths_; }
  std::vector<double> &MutableColWidths() { return col_widths_; }
  bool GetLastFill() const { return last_fill_; }
  ListHeadPanel *GetHeadPanel() const { return head_panel_; }
  LCContentPresenter *GetPresenter() const { return presenter_; }
  // Parts by name, each with a reference (null when the name is empty or the part is missing).
  Element *GetListHead();
  Element *FindLCContentPresenter();
  ScrollBar *GetHScrollBar();
  ScrollBar *GetVScrollBar();
  long GetResizingColumn() const { return resizing_column_; }

  // Scrolling.
  double _HScrollTo(double x, signed char clamp);
  double _VScrollTo(double y, signed char clamp);
  double HScrollTo(double x) { return _HScrollTo(x, 1); }
  double VScrollTo(double y) { return _VScrollTo(y, 1); }
  double _HScrollBy(double d, signed char clamp);
  double _VScrollBy(double d, signed char clamp);
  double HScrollBy(double d) { return _HScrollBy(d, 1); }
  double VScrollBy(double d) { return _VScrollBy(d, 1); }
  void SetHScrollPos(double x);
  void SetVScrollPos(double y);
  double GetHScrollPosition() const { return hpos_; }
  double GetVScrollPosition() const { return vpos_; }
  void UpdateHScrollBarRange();
  void UpdateVScrollBarRange();
  void UpdateHScrollBarViewSize();
  void UpdateVScrollBarViewSize();
  void UpdateHScrollPos();
  void UpdateVScrollPos();
  void SetIsHScrollVisible(signed char on);
  signed char GetIsHScrollVisible() { return GetBoolProp(kPropIsHScrollVisible, 1); }
  void SetIsVScrollVisible(signed char on);
  signed char GetIsVScrollVisible() { return GetBoolProp(kPropIsVScrollVisible, 1); }

  // Focus, selection and look-up.
  void SetFocusLineIndex(long line, signed char exclusive);
  long GetFocusLineIndex() const { return focus_line_; }
  void UpdateIndex();
  // Writes at most `capacity` line numbers (ascending) into `lines` when it is not null, and
  // returns how many lines have their first cell selected.
  long GetMultiSelectIndex(int *lines, long capacity) const;
  long CalcRowIndexbyPoint(double x, double y);
  bool GetEnableMultiSelect() const { return multi_select_; }
  void SetEnableMultiSelect(bool on) { multi_select_ = on; }
  bool GetSupportItemTransform() const { return item_transform_; }
  void SetSupportItemTransform(bool on) { item_transform_ = on; }
  double GetItemTransMaxScale() const { return transform_max_; }
  void SetItemTransMaxScale(double v) { transform_max_ = v; }
  double GetItemTransSpeed() const { return transform_speed_; }
  void SetItemTransSpeed(double v) { transform_speed_ = v; }
  bool GetAutoHideHScroll() const { return auto_hide_h_; }
  bool GetAutoHideVScroll() const { return auto_hide_v_; }
  void InvalidateLineTemplate(long line);
  void InvalidateColTemplate(long column);
  Element *RetainTemplateByIndex(long index);
  long GetIndexByTemplate(Element *element);
  Element *RetainHeadTemplateByIndex(long head_index);
  long GetHeadIndexByHeadTemplate(Element *element);
  Element *RetainFillItemTemplateByIndex(long line);
  long GetFillItemIndexByTemplate(Element *element);
  Element *RetainHeadFillItemByIndex(long head_index);
  long GetHeadFillItemIndexByTemplate(Element *element);
  void NotifyItemTransformEnd(long line);

  // The pending focus, applied by the presenter's integrate pass.
  bool TakePendingFocus(long *line, signed char *exclusive);

 private:
  Element *InstantFrom(const std::string &key, bool own_scope);
  Element *FindPart(const std::string &name);
  void OnHScroll(Object *, EventArgs *args);
  void OnVScroll(Object *, EventArgs *args);
  void UnhookBars();
  void UpdateBarRange(bool vertical);

  std::string item_key_;
  std::map<long, std::string> col_keys_;
  std::string head_key_, edge_key_, fill_key_, head_fill_key_;
  std::string presenter_name_, head_name_, hbar_name_, vbar_name_;
  double item_template_width_ = 0;
  double default_col_width_ = 0;
  double row_height_ = 0;
  double head_height_ = 0;
  double edge_width_ = 0;
  uint32_t min_col_width_ = 0;
  std::vector<double> col_widths_;
  std::string col_text_;
  bool last_fill_ = false;
  bool auto_hide_h_ = true, auto_hide_v_ = true;
  bool multi_select_ = true;
  bool item_transform_ = false;
  double transform_max_ = 1.0;
  double transform_speed_ = 1.0;
  double hpos_ = 0, vpos_ = 0;
  long focus_line_ = -1;
  long resizing_column_ = -1;
  bool pending_focus_ = false;
  long pending_line_ = -1;
  signed char pending_exclusive_ = 0;
  ListHeadPanel *head_panel_ = nullptr;      // one reference
  LCContentPresenter *presenter_ = nullptr;  // one reference
  ScrollBar *hooked_hbar_ = nullptr;         // one reference while its Scroll handler is on
  ScrollBar *hooked_vbar_ = nullptr;
};

// ---- The head row ----

class QUINDLE_API ListHeadPanel : public Element {
 public:
  ListHeadPanel();
  ~ListHeadPanel() override;
  uint32_t _GetClassId() const override { return 77; }
  const char *GetClassName() const override { return "ListHeadPanel"; }
  Object *Copy() override;
  void _Destroy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;

  ListCtrl *Owner = nullptr;  // set by the list control's template pass

  void UpdateSubTemplateItem();
  void ArrangeSubTemplateItem(const DRect &rect);
  // Head or grip rectangle in window coordinates; false when the index is outside.
  bool CalcTemplateRect(long head_index, DRect *out) const;
  void HeadInsertedAtIndex(long column);
  void HeadRemovedAtIndex(long column);
  ListCtrlItem *FindHeadTemplateItemByElement(Element *element);
  ListCtrlItem *FindHeadTemplateItemByHeadIndex(long head_index);
  ListCtrlItem *FindHeadFillItemByElement(Element *element);
  ListCtrlItem *FindHeadFillItemByIndex(long index);
  DPOINT TranslatePointFromData(DPOINT p) const;
  double GetHeadWidth() const { return head_width_; }
  void AddHeadWidth(double d) { head_width_ += d; }
  // Heads in column order, then grips from the last column to the first.
  const std::vector<ListCtrlItem *> &GetItems() const { return items_; }
  ListCtrlItem *GetHeadFiller() const { return head_filler_; }
  // Drops the head filler (the next measure may build a new one).
  void DestroyHeadFiller();
  long GetGripIndex() const { return grip_index_; }
  bool IsPinned() const { return pinned_; }
  SystemDragDropAndClipBoardSession *GetHeadDrag() const { return head_drag_; }

  // Handlers on the heads and grips.
  void OnHeadButtonDown(Object *sender, EventArgs *args);
  void OnHeadTouchDown(Object *sender, EventArgs *args);
  void OnHeadQueryTouchStatus(Object *sender, EventArgs *args);
  void OnHeadItemMove(Object *sender, EventArgs *args);
  void OnHeadTouchUp(Object *sender, EventArgs *args);
  void OnHeadDragOut(Object *sender, EventArgs *args);
  void OnHeadDragConfig(Object *sender, EventArgs *args);
  void OnHeadEageMouseEnter(Object *, EventArgs *) {}
  void OnHeadEageMouseLeave(Object *, EventArgs *) {}
  void OnHeadEageQueryTouchStatus(Object *sender, EventArgs *args);
  void OnHeadEageTouchDown(Object *sender, EventArgs *args);

 private:
  void HookHead(Element *e, bool on);
  void HookGrip(Element *e, bool on);
  void RaiseCreated(uint32_t code, Element *e, long index);
  void ReleaseHeadDrag();
  // X of column c's head: the widths and grips before it.
  double ColumnX(long c) const;

  std::vector<ListCtrlItem *> items_;
  ListCtrlItem *head_filler_ = nullptr;
  double head_width_ = 0;
  long grip_index_ = -1;
  DPOINT drag_start_{0, 0};
  double drag_movement_ = 0;
  bool pinned_ = false;
  bool moved_ = false;
  double excess_ = 0;
  double pin_x_ = 0;
  SystemDragDropAndClipBoardSession *head_drag_ = nullptr;  // one reference
};

// ---- The item area ----

class QUINDLE_API LCContentPresenter : public Element {
 public:
  LCContentPresenter();
  ~LCContentPresenter() override;
  uint32_t _GetClassId() const override { return 75; }
  const char *GetClassName() const override { return "LCContentPresenter"; }
  Object *Copy() override;
  void _Destroy() override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnDoubleClicked(EventArgs *args) override;
  void OnMouseWheel(EventArgs *args) override;
  void OnKeyDown(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;

  ListCtrl *Owner = nullptr;  // set by the list control's template pass

  long GetRowCountNum() const;
  long GetColCountNum() const;
  long GetPageCount() const;
  long GetLineCount(const DSize *size) const;
  DPOINT TranslatePointFromData(DPOINT p) const;
  DPOINT TranslatePointToData(DPOINT p) const;
  double GetMaxHScrollValue() const;
  double GetMaxVScrollValue() const;
  void _GetVisibleTemplate(const DSize *size, long *first_line, long *end_line, long *first_col, long *end_col) const;
  void GetVisibleTemplate(long *first_line, long *end_line, long *first_col, long *end_col) const {
    _GetVisibleTemplate(nullptr, first_line, end_line, first_col, end_col);
  }
  void UpdateSubInstance(DSize size);
  void UpdateSubTemplateItem(long first_line, long end_line);
  void CalcTemplateRect(long index, DRect *out) const;
  void CalcFillItemRect(long line, DRect *out, const DRect &arrange) const;
  void ArrangeSubTemplateItem(const DRect &rect);
  void InitItemTransformInfo(ListCtrlItem *node);
  ListCtrlItem *FindTemplateItemByElement(Element *element);
  ListCtrlItem *FindTemplateItemByIndex(long index);
  ListCtrlItem *FindFillItemByElement(Element *element);
  ListCtrlItem *FindFillItemByIndex(long line);
  void ItemSelected(long index);
  void ItemUnselected(long index);
  void ItemInvalidated(long index);
  void LineInsertedAtIndex(long line);
  void LineRemovedAtIndex(long line);
  void ColInsertedAtIndex(long column);
  void ColRemovedAtIndex(long column);
  void DataArrayChanged(long old_count);
  long HitTestIndex(DPOINT p) const;
  long GetRowIndexByPositionScale(double s) const;
  long CalcRowIndexbyWndPoint(double x, double y) const;
  bool IsLastLineIndex(long line) const;
  bool HasLineTable() const { return has_lines_; }
  bool GetFillWanted() const { return fill_wanted_; }
  // The realised cells of a line (empty outside the table).
  const std::vector<ListCtrlItem *> &GetLine(long line) const;
  size_t GetPoolSize() const { return pool_.size(); }
  // Emphasis value of a line's first realised cell (0 when none).
  double LineEmphasis(long line) const;
  // The first realised cell of a line, or null.
  ListCtrlItem *FirstNode(long line) const;

  // Input and animation.
  void SelectFillItem(long line, signed char exclusive);
  void UnSelectFillItem(long line);
  void UnSelectAllIFilltem();
  signed char HScrollTemplateToVisible(long index, signed char animate);
  signed char VScrollTemplateToVisible(long line, signed char animate);
  void AnimationVScrollBy(double d);
  void VScrollAnimationTimer(Object *, EventArgs *args);
  void SetVScrollAnimationTimer(signed char clamp);
  void RemoveVScrollAnimationTimer();
  signed char ReboundVScrollAnimation(signed char flag);
  void AddItemTransformTimer();
  void RemoveItemTransformTimer();
  void ItemTransformAnimTimerProc(Object *, EventArgs *args);
  bool IsVScrollAnimating() const { return anim_running_; }
  bool IsItemTransformTimerOn() const { return transform_timer_; }
  long GetAnchorLine() const { return anchor_; }
  bool HasPendingClick() const { return pending_click_; }
  SystemDragDropAndClipBoardSession *GetLineDrag() const { return line_drag_; }
  double GetLineStep() const { return line_step_; }
  void SetLineStep(double v) { line_step_ = v; }

 private:
  void PoolCell(ListCtrlItem *node);
  void DestroyAllFillers();
  void DestroyCellsAndPool();
  bool FillsActive() const;
  void RaiseFill(uint32_t code, ListCtrlItem *filler);
  void RaiseCell(uint32_t code, Element *element, long index);
  void StepAnimation(double stamp);
  void ReleaseLineDrag();
  long LastLine() const;
  void KeyTarget(long target);

  bool has_lines_ = false;
  std::vector<std::vector<ListCtrlItem *>> lines_;
  std::vector<ListCtrlItem *> fillers_;  // one per line or none
  std::deque<ListCtrlItem *> pool_;
  bool fill_wanted_ = false;
  DPOINT press_{0, 0};
  double line_step_ = 1.0;
  long anchor_ = 0;
  bool pending_click_ = false;
  SystemDragDropAndClipBoardSession *line_drag_ = nullptr;  // one reference
  bool anim_running_ = false;
  double accel_ = 0, speed_ = 0, duration_ = 0, start_time_ = 0, start_pos_ = 0;
  bool clamp_ = false;
  bool transform_timer_ = false;
};

}  // namespace PubQuindle

#endif
