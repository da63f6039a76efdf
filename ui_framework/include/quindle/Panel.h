// The layout panels: the stacking panel (with pan by touch and wheel), the grid with its column
// and row definitions, the dock, wrap, canvas, overlay and node panels. Each is made from markup
// by its element name; all but the grid switch their own hit testing off.
//
// Public header. Main thread only.
#ifndef QUINDLE_PANEL_H
#define QUINDLE_PANEL_H

#include <vector>

#include "quindle/Element.h"

namespace PubQuindle {

// "Scroll" of the stacking panel.
enum En_Scroll : uint32_t { kScrollNone = 0, kScrollHorizontal = 1, kScrollVertical = 2, kScrollBoth = 3 };
// "LayoutAlign" of the stacking panel.
enum En_LayoutAlign : uint32_t { kAlignHead = 0, kAlignCenter = 1, kAlignTail = 2, kAlignAverage = 3 };
// The element's layout method.
enum En_LayoutMethod : uint32_t { kLayoutHorizontal = 0, kLayoutVertical = 1, kLayoutOverlay = 2 };

// The extent that stands for an unbounded available size.
inline constexpr double kUnbounded = 268435455.0;

// The layout method of an element: its property when set at any layer, else horizontal.
QUINDLE_API uint32_t LayoutMethodOf(Element *e);

// Unlike the scroll and alignment settings, which go through the property calls, the pan position
// is held in plain members and moved by Scroll. Scroll only shifts it, so a valid position depends
// on the arrange and integrate that follow.
class QUINDLE_API Panel : public Element {
 public:
  enum : uint32_t { kPropScroll = 0x130001, kPropLayoutAlign = 0x130002 };

  Panel();
  uint32_t _GetClassId() const override;
  const char *GetClassName() const override { return "Panel"; }
  Object *Copy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  // An extent of `available` may be kUnbounded (268435455.0), which means no limit and must not be
  // used as a real size.
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  // Of the panels here only this one overrides integrate, since a panned origin is clamped there
  // as well as in arrange.
  void IntegrateCore() override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnMouseWheel(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;

  uint32_t GetScroll() { return GetDwordProp(kPropScroll, 0); }
  // The value goes by address with a type tag beside it, so the tag and the type of `v` have to
  // change together.
  void SetScroll(uint32_t v) { UpdateValue(kPropScroll, VT_Dword, &v); }
  // An unset property reads as 1, kAlignCenter, and not as the first enumerator kAlignHead.
  uint32_t GetLayoutAlign() { return GetDwordProp(kPropLayoutAlign, 1); }
  void SetLayoutAlign(uint32_t v) { UpdateValue(kPropLayoutAlign, VT_Dword, &v); }
  uint32_t GetLayoutMethod() { return LayoutMethodOf(this); }
  void SetLayoutMethod(uint32_t v) { SetLayoutMethodProp(v); }

  // Pans by (dx, dy) without clamping; the next arrange and integrate clamp.
  void Scroll(double dx, double dy);
  signed char CanPan();
  signed char CanScroll(double step, signed char horizontal);
  void AdjustOriginal(DPOINT &offset);

  // Straight after Scroll this may lie outside the permitted range, until arrange and integrate
  // have run.
  DPOINT GetScrollOrigin() const { return scroll_origin_; }
  // Returns a reference to the member: it shows later changes and is valid only as long as the
  // panel. Copy it to keep a value.
  const DRect &GetContentBounds() const { return content_bounds_; }

 private:
  DPOINT scroll_origin_{0, 0};
  DRect content_bounds_{0, 0, 0, 0};
  DPOINT last_touch_{0, 0};
  signed char panning_ = 0;
};

// The record with which code reads and inserts grid definitions.
struct GridDefinition {
  uint32_t size;         // bytes of the record, at least 16
  uint32_t length_type;  // LengthType
  double length;
};
// Two 32-bit fields and a double give 4 + 4 + 8 = 16 bytes with no padding, the smallest `size` a
// record may state. A new field breaks this assertion, and callers may still pass the 16-byte
// form.
static_assert(sizeof(GridDefinition) == 16);

// Numbering starts at 1, so 0 is neither type. A definition whose stored type is 0 or 7 reads back
// as kLengthRatio.
enum LengthType : uint32_t { kLengthPixel = 1, kLengthRatio = 2 };

// A column or row definition: its length and length type.
class QUINDLE_API GridLineDefinition : public DependencyObject {
 public:
  uint32_t Property2Index(const char *name) override;
  signed char Parse(QuiParser *parser) override;
  double GetLength();
  void SetLength(double v);
  // Every value other than Pixel reads as Ratio.
  uint32_t GetLengthType();
  void SetLengthType(uint32_t v);

 protected:
  // Protected, so only derived classes can be created. The two name pointers are stored and not
  // copied, so they must outlive the object; the derived classes pass string literals.
  GridLineDefinition(uint32_t class_id, const char *length_name, const char *type_name)
      : class_id_(class_id), length_name_(length_name), type_name_(type_name) {}
  // The class id fills the upper 16 bits and the property number the lower. For a column, 103 is
  // 0x67 and the id is 0x670001; for a row, 104 gives 0x680001. This lets the shared base code
  // address Width or Height without knowing which it has.
  uint32_t LengthId() const { return (class_id_ << 16) | 1; }
  uint32_t TypeId() const { return (class_id_ << 16) | 2; }

 private:
  uint32_t class_id_;
  const char *length_name_;
  const char *type_name_;
};

// The number 103 given to the constructor forms the property ids and must equal the one
// _GetClassId returns.
class QUINDLE_API ColumnDefinition : public GridLineDefinition {
 public:
  ColumnDefinition() : GridLineDefinition(103, "Width", "WidthType") {}
  uint32_t _GetClassId() const override { return 103; }
  Object *Copy() override;
  double GetWidth() { return GetLength(); }
  void SetWidth(double v) { SetLength(v); }
  uint32_t GetWidthType() { return GetLengthType(); }
  void SetWidthType(uint32_t v) { SetLengthType(v); }
};

class QUINDLE_API RowDefinition : public GridLineDefinition {
 public:
  RowDefinition() : GridLineDefinition(104, "Height", "HeightType") {}
  uint32_t _GetClassId() const override { return 104; }
  Object *Copy() override;
  double GetHeight() { return GetLength(); }
  void SetHeight(double v) { SetLength(v); }
  uint32_t GetHeightType() { return GetLengthType(); }
  void SetHeightType(uint32_t v) { SetLengthType(v); }
};

// Columns and rows are kept in two lists of the same base type, and a `columns` flag picks the
// list: nonzero for columns, 0 for rows. Only arrange is overridden, so measuring is left to
// Element.
class QUINDLE_API Grid : public Element {
 public:
  Grid() = default;
  uint32_t _GetClassId() const override { return 105; }
  const char *GetClassName() const override { return "Grid"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  // The grid declares no destructor, so the references in both lists have to be dropped here,
  // which Release runs when the count reaches 0.
  void _Destroy() override;
  void ArrangeCore(const DRect &final_rect) override;

  long GetDefinitionCount(signed char columns) const;
  signed char GetDefinition(signed char columns, long index, GridDefinition *out) const;
  signed char InsertDefinition(signed char columns, long index, const GridDefinition *definition);
  signed char RemoveDefinition(signed char columns, long index);
  void PushBackCol(ColumnDefinition *definition);
  void PushBackRow(RowDefinition *definition);
  size_t GetColumnCount() const { return columns_.size(); }
  size_t GetRowCount() const { return rows_.size(); }
  // The list holds base pointers, so the returned type is right only while columns_ contains
  // nothing but ColumnDefinition objects. The same holds for rows_ and GetRow.
  ColumnDefinition *GetColumn(size_t i) const;
  RowDefinition *GetRow(size_t i) const;

 private:
  std::vector<GridLineDefinition *> &List(signed char columns) { return columns ? columns_ : rows_; }
  const std::vector<GridLineDefinition *> &List(signed char columns) const { return columns ? columns_ : rows_; }
  // `columns` must agree with the actual class of `definition`, because the parameter type accepts
  // either kind.
  void Insert(signed char columns, size_t at, GridLineDefinition *definition);
  void Changed();
  std::vector<GridLineDefinition *> columns_;  // one reference each
  std::vector<GridLineDefinition *> rows_;     // one reference each
};

class QUINDLE_API DockPanel : public Element {
 public:
  // The upper half, 0xE, is this class's id 14.
  enum : uint32_t { kPropLastChildFill = 0xE0001 };
  DockPanel();
  uint32_t _GetClassId() const override { return 14; }
  const char *GetClassName() const override { return "DockPanel"; }
  Object *Copy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  // Filling is on by default: an unset property reads as 1.
  signed char GetLastChildFill() { return GetBoolProp(kPropLastChildFill, 1); }
  void SetLastChildFill(signed char v) { UpdateValue(kPropLastChildFill, VT_Bool, &v); }

 private:
  // The child that fills what is left, or null.
  Element *FillChild();
};

// "FlowDirection" of the wrap panel.
enum FlowDirection : uint32_t { kFlowLeftToRight = 0, kFlowRightToLeft = 1 };

// Item width and height each come from the property when it has a value, and otherwise from the
// calculated size. The two are decided separately, so a panel with ItemWidth 40 and no ItemHeight
// uses 40 with a calculated height.
class QUINDLE_API WrapPanel : public Element {
 public:
  enum : uint32_t { kPropFlowDirection = 0x80001, kPropItemWidth = 0x80002, kPropItemHeight = 0x80003 };
  WrapPanel();
  uint32_t _GetClassId() const override { return 8; }
  const char *GetClassName() const override { return "WrapPanel"; }
  Object *Copy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;

  void SetItemWidth(double v) { UpdateValue(kPropItemWidth, VT_Double, &v); }
  void SetItemHeight(double v) { UpdateValue(kPropItemHeight, VT_Double, &v); }
  void SetFlowDirection(uint32_t v) { UpdateValue(kPropFlowDirection, VT_Dword, &v); }
  signed char ItemWidthHasValue() { return PropertyHasValue(kPropItemWidth); }
  signed char ItemHeightHasValue() { return PropertyHasValue(kPropItemHeight); }
  // With no width set, this is 0 until a width has been calculated.
  double GetItemWidth() { return ItemWidthHasValue() ? GetDoubleProp(kPropItemWidth) : calc_item_width_; }
  double GetItemHeight() { return ItemHeightHasValue() ? GetDoubleProp(kPropItemHeight) : calc_item_height_; }
  uint32_t GetFlowDirection() { return GetDwordProp(kPropFlowDirection, 0); }
  uint32_t GetLayoutMethod() { return LayoutMethodOf(this); }
  void SetLayoutMethod(uint32_t v) { SetLayoutMethodProp(v); }
  // Zero is ignored: after SetLineCtrl(3), SetLineCtrl(0) leaves 3. To return to the initial state
  // pass 0xFFFFFFFF. The value is a plain member, so no property update follows.
  void SetLineCtrl(unsigned int lines) {
    if (lines) line_ctrl_ = lines;
  }
  // Gives the calculated width even when ItemWidth is set, unlike GetItemWidth.
  double GetCalcItemWidth() const { return calc_item_width_; }
  double GetCalcItemHeight() const { return calc_item_height_; }
  // Any nonzero argument is stored as 1.
  void SetCalcMaxWidth(signed char on) { calc_max_width_ = on ? 1 : 0; }

 private:
  double calc_item_width_ = 0, calc_item_height_ = 0;
  signed char calc_max_width_ = 1;
  uint32_t line_ctrl_ = 0xFFFFFFFFu;
};

// Adds no properties or fields; its own behaviour lies in the layout overrides below.
class QUINDLE_API Canvas : public Element {
 public:
  Canvas();
  uint32_t _GetClassId() const override { return 21; }
  const char *GetClassName() const override { return "Canvas"; }
  Object *Copy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
};

class QUINDLE_API OverlayPanel : public Element {
 public:
  OverlayPanel();
  uint32_t _GetClassId() const override { return 32; }
  const char *GetClassName() const override { return "OverlayPanel"; }
  Object *Copy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
};

class QUINDLE_API NodePanel : public Element {
 public:
  NodePanel();
  uint32_t _GetClassId() const override { return 4; }
  const char *GetClassName() const override { return "NodePanel"; }
  Object *Copy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  // Shares LayoutMethodOf with Panel and WrapPanel, so all three fall back to kLayoutHorizontal
  // when nothing is set.
  uint32_t GetLayoutMethod() { return LayoutMethodOf(this); }
  void SetLayoutMethod(uint32_t v) { SetLayoutMethodProp(v); }
};

}  // namespace PubQuindle

#endif
