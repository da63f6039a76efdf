// The element: node of every visual tree. It owns its children and back object, knows its
// parent and window, carries the Element properties, and takes part in the frame phases
// (measure, arrange, integrate, render transform, visual-core extension).
//
// Public header. Main thread only. Layout coordinates are doubles in window layout space.
#ifndef QUINDLE_ELEMENT_H
#define QUINDLE_ELEMENT_H

#include <memory>
#include <string>
#include <vector>

#include "quindle/DependencyObject.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiMatrix.h"

namespace PubQuindle {

class Window;
class Element;
class Resources;

// Element property identifiers.
enum : uint32_t {
  kPropWidth = 0x20001, kPropHeight = 0x20002, kPropForeground = 0x20003, kPropBkColor = 0x20004,
  kPropLayoutMothed = 0x20005, kPropHorizontalAlignment = 0x20006, kPropVerticalAlignment = 0x20007,
  kPropDock = 0x20008, kPropCanvasLeft = 0x20009, kPropCanvasTop = 0x2000A, kPropCanvasRight = 0x2000B,
  kPropCanvasBottom = 0x2000C, kPropMargin = 0x2000F, kPropPadding = 0x20010, kPropFontFamily = 0x20011,
  kPropFontSize = 0x20012, kPropFontStyle = 0x20013, kPropFontWeight = 0x20014, kPropVisible = 0x20015,
  kPropEnable = 0x20016, kPropStyle = 0x20017, kPropTemplate = 0x20018, kPropShadowFeather = 0x20019,
  kPropShadowOpacity = 0x2001A, kPropShadowOffset = 0x2001B, kPropShadowColor = 0x2001C,
  kPropGlowFeather = 0x2001D, kPropGlowColor = 0x2001E, kPropTextAlignment = 0x2001F,
  kPropTextWrapping = 0x20020, kPropTextTrimming = 0x20021, kPropFocusable = 0x20022,
  kPropBackground = 0x20023, kPropMaxWidth = 0x20024, kPropMaxHeight = 0x20025, kPropGridColumn = 0x20026,
  kPropGridRow = 0x20027, kPropMinWidth = 0x20028, kPropMinHeight = 0x20029,
  kPropBackgroundInstant = 0x2002A, kPropRenderTransform = 0x2002B, kPropRenderTransformForSub = 0x2002C,
  kPropRenderTransformOrigin = 0x2002D, kPropRenderTransformOriginForSub = 0x2002E, kPropTips = 0x2002F,
  kPropPosInteger = 0x20030, kPropGatherPMOnce = 0x20031, kPropTextUnderline = 0x20032,
  kPropDefaultStatus = 0x20033, kPropFontFrom = 0x20034, kPropIsVisible = 0x21015, kPropIsEnable = 0x21016,
  kPropIsPosInteger = 0x21030, kPropIsMouseDirectlyOver = 0x22001, kPropIsMouseOver = 0x22002,
  kPropIsPressed = 0x22003, kPropIsFocused = 0x22004, kPropIsFocusWithin = 0x22005, kPropActualX = 0x22065,
  kPropActualY = 0x22066, kPropActualWidth = 0x22067, kPropActualHeight = 0x22068, kPropBackObject = 0x22069,
};

// Element flag bits (bits 0..7 hold the opacity).
enum : uint32_t {
  kEleHitTestVisible = 1u << 8,
  kEleHitTestVisibleForSub = 1u << 9,
  kEleTemplateBoundary = 1u << 10,
  kEleCaptured = 1u << 11,
  kEleIsPosInteger = 1u << 12,
  kEleIsVisible = 1u << 13,
  kEleMouseDirectlyOver = 1u << 14,
  kEleMouseOver = 1u << 15,
  kElePressed = 1u << 16,
};

// Layout flag bits.
enum : uint32_t {
  kLayTemplateApplied = 1u << 0,
  kLayParsingControlTemplate = 1u << 1,
  kLayChildrenFromTemplate = 1u << 2,
  kLayRenderValid = 1u << 3,
  kLayPreMergeNeeded = 1u << 4,   // draws through a render cache
  kLayInMeasureList = 1u << 5,
  kLayInArrangeList = 1u << 6,
  kLayInIntegrateList = 1u << 7,
  kLayInRenderTransformList = 1u << 8,
  kLayInVisCoreExtList = 1u << 9,
  kLayMeasurePending = 1u << 10,
  kLayArrangePending = 1u << 11,
  kLayIntegratePending = 1u << 12,
  kLayRenderTransformPending = 1u << 13,
  kLayVisCoreExtPending = 1u << 14,
  kLayPreMergeRebuild = 1u << 15,  // the render cache must be redrawn
  kLayCalcWidth = 1u << 16,
  kLayCalcHeight = 1u << 17,
  kLayStylePending = 1u << 18,
  kLayPreMergeTexFailed = 1u << 19,
  kLayPreMergeRectNew = 1u << 20,  // cache rectangle newly assigned
  kLayUseMergeCache = 1u << 21,
  kLayTextureFailedQueued = 1u << 22,
  kLayDeviceDetached = 1u << 23,
  kLayAttachPending = 1u << 24,
  kLayNoScreenLimit = 1u << 25,
};

// Layout-information flags (what changed).
enum : uint32_t {
  kLInfoWidth = 0x1, kLInfoHeight = 0x2, kLInfoAvailable = 0x30, kLInfoFinalRect = 0x40,
  kLInfoChildren = 0x80, kLInfoMargin = 0x100, kLInfoCanvas = 0x800, kLInfoSubCanvas = 0x4000000,
  kLInfoSubDock = 0x8000000, kLInfoSubHeight = 0x40000000, kLInfoSubWidth = 0x80000000,
};

class QuiParser;
class Triggers;
class EventTrigger;
class PropertyTriggerBase;
class QuiTransform;
class TouchStatus;
class ToolTips;
class QuiPreMerge;

// The virtual handler each input code reaches through HandleEvent.
#define QUINDLE_ELEMENT_HANDLERS(X)                                                                 \
  X(OnTouchDown) X(OnTouchUp) X(OnTouchMove) X(OnSysGestureBegin) X(OnSysGestureEnd)                \
  X(OnSysGestureZoom) X(OnSysGesturePan) X(OnSysGestureRotate) X(OnMouseWheel)                      \
  X(OnQuerySysGestureStatus) X(OnSysFlick) X(OnQueryDragDropStatus) X(OnDragDrop) X(OnKeyDown)     \
  X(OnKeyUp) X(OnKillFocus) X(OnSetFocus) X(OnQueryTouchStatus) X(OnBeginGesture) X(OnEndGesture)  \
  X(OnZoomGesture) X(OnPanGesture) X(OnRotateGesture) X(OnManipulationGesture)                      \
  X(OnMultiSelectGesture) X(OnFlick) X(OnDoubleClicked) X(OnRButtonDown) X(OnRButtonUp)             \
  X(OnQueryDragImageStatus) X(OnQueryStartDragImageStatus) X(OnQueryEndDragImageStatus)            \
  X(OnMouseEnter) X(OnMouseLeave) X(OnSysKeyDown) X(OnMouseMove) X(OnDragDropIn)

// A control template: an element tree copied into each element it is applied to, with
// triggers installed on the element.
class QUINDLE_API ControlTemplate : public Object {
 public:
  ControlTemplate() = default;
  // Holds `root` with a reference (the template's tree).
  explicit ControlTemplate(Element *root);
  ~ControlTemplate() override;
  // "Key", "TargetType", "TargetCID".
  signed char Parse(QuiParser *parser);
  const Key *GetKey() const { return key_.Valid() ? &key_ : nullptr; }
  // The tree with a reference, or null.
  Element *RetainTemplate() const;
  // Destroys the held tree (unless it is the same) and holds the new one.
  void SetTemplate(Element *root);
  void SetTriggers(Triggers *triggers);
  Triggers *RetainTriggers() const;
  void _Destroy() override;

 private:
  Key key_;
  std::string target_type_;
  uint32_t target_cid_ = 0;
  Element *root_ = nullptr;       // one reference
  Triggers *triggers_ = nullptr;  // one reference
};

// A data template: a plain element tree copied for each use (back objects, items, tips).
class QUINDLE_API DataTemplate : public Object {
 public:
  DataTemplate() = default;
  explicit DataTemplate(Element *root);
  ~DataTemplate() override;
  signed char Parse(QuiParser *parser);
  const Key *GetKey() const { return key_.Valid() ? &key_ : nullptr; }
  Element *RetainTemplate() const;
  void SetTemplate(Element *root);
  void _Destroy() override;

 private:
  Key key_;
  Element *root_ = nullptr;  // one reference
};

// The font record filled for text renderers.
struct _MAGFONT {
  int32_t height, width, escapement, orientation, weight;
  uint8_t italic, underline, strike_out, char_set, out_precision, clip_precision, quality, pitch_and_family;
  char face_name[64];
};

class QUINDLE_API Element : public DependencyObject {
 public:
  Element();
  ~Element() override;

  uint32_t _GetClassId() const override;
  // The markup name of the element's class ("Element" for the plain element).
  virtual const char *GetClassName() const { return "Element"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;

  // Resources: the element's dictionary, created on first use.
  Resources *RetainResource();
  Resources *GetResource() const { return resources_; }
  // Stores the dictionary with a reference (null drops it).
  void SetResource(Resources *resources);
  QuiValue *TryGetResourceValueSelf(const Key *key) override;
  QuiValue *TryGetStaticResourceValueSelf(const Key *key) override;
  Object *TryFindResourceSelf(const Key *key) override;
  // The tree of the data template that the resource `key` names (looked up from here), with a
  // reference; null for a null or empty key or when it names no data template with a tree.
  Element *RetainDataTemplateTree(const char *key);
  // A copy of that tree in a name scope of its own, with a reference; null without one.
  Element *InstantDataTemplate(const char *key);
  // Dynamic style keys, in the order pushed (each cut to 31 characters; empty ones skipped).
  void PushDynamicStyle(const char *key);
  const std::vector<Key> &GetDynamicStyles() const { return dynamic_styles_; }
  // Clears what the styles gave, then applies the "Style" object and each dynamic style.
  void ApplyStyle();
  void _OnResourceChanged() override;
  // Installs a property trigger's setters and actions on this element: on the style layers, or
  // with `template_scope` on the template layers of the targets named in that scope. True when a
  // setter was pushed.
  signed char InstallPropertyTrigger(PropertyTriggerBase *trigger, NameScope *template_scope);

  // Event triggers: the element's own, the styles' and the control template's.
  void SetEventTriggersRetain(Triggers *triggers);
  Triggers *RetainEventTriggers() const;
  Triggers *RetainStyleEventTriggers() const;
  Triggers *RetainControlTemplateEventTriggers() const;
  void RetainPushEventTrigger(EventTrigger *trigger);
  void RetainPushStyleEventTrigger(EventTrigger *trigger);
  void RetainPushControlTemplateEventTrigger(EventTrigger *trigger);
  // Stop every event trigger's actions (remove) and drop the collection.
  void ClearStyleEventTrigger();
  void ClearControlTemplateEventTrigger();
  // Runs the actions of the event triggers with `code`: own, style, then template ones.
  void RunEventTriggers(uint32_t code);

  // Dependency-system overrides.
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  DependencyObject *GetTemplateParent() override;
  signed char BeParseControlTemplate() override;
  void OnPropertyUpdated(uint32_t id) override;
  void EndApplyTemplate() override;
  // Children and the back object without a scope of their own re-resolve their bindings.
  void OnNameScopeChanged() override;

  // Tree.
  signed char InsertChild(int index, Element *child);
  signed char RemoveChild(Element *child);
  Element *RemoveChildAtRetain(int index);
  void MoveChildToEnd(Element *child);
  void MoveChildToHead(Element *child);
  // Moves one entry of the child list from `from` to `to`, the others shifting by one; nothing is
  // told (the children keep their parent, window and layout).
  void MoveChildEntry(size_t from, size_t to);
  size_t GetChildCount() const { return children_.size(); }
  Element *GetChild(size_t index) const { return index < children_.size() ? children_[index] : nullptr; }
  Element *GetParentElement() const;
  signed char FindElement(const char *name, Element **out);
  // The element itself when it is a ContentPresenter, else the first one depth first, with a
  // reference; null when there is none.
  Element *FindContentPresenter();
  // The same for the scroll panel's presenter (SPContentPresenter).
  Element *FindSPContentPresenter();
  Element *FindCommonAncestor(Element *other);
  signed char IsAncestor(const Element *other) const;
  Element *GetRoot();
  Window *GetWindow() const { return window_; }
  void SetWindow(Window *window);
  virtual void _tPostInsertChild();

  // Back object.
  Element *RetainBackObject() const { return QuiRetain(back_object_); }
  void SetBackObject(Element *element);
  void RetainSetBackgroundInstant(Element *element);
  void UpdateBackground();

  // Templates.
  void SetTemplateParent(DependencyObject *object);
  void TrySetTemplateParent(DependencyObject *object);
  void DetachTemplateParent();
  void SetParseControlTemplateStatus(signed char on);
  void SetTemplate(const char *key);
  void SetLocalTemplate(ControlTemplate *templ);
  // Templates applied inside template copies nest at most this deep; a deeper one (a template
  // that instantiates itself) is not applied and logged.
  static constexpr int kMaxTemplateNesting = 32;
  // The elements that copies of one template may make inside the outermost element showing it;
  // a copy past that (a template that instantiates itself more than once) is not applied and logged.
  static constexpr uint32_t kMaxTemplateCopyElements = 10000;
  virtual signed char OnApplyTemplate(Object *templ);

  // Typed property accessors.
  double GetWidth() { return GetDoubleProp(kPropWidth); }
  void SetWidth(double v) { UpdateValue(kPropWidth, VT_Double, &v); }
  double GetHeight() { return GetDoubleProp(kPropHeight); }
  void SetHeight(double v) { UpdateValue(kPropHeight, VT_Double, &v); }
  double GetMinWidth() { return GetDoubleProp(kPropMinWidth); }
  void SetMinWidth(double v) { UpdateValue(kPropMinWidth, VT_Double, &v); }
  double GetMaxWidth() { return GetDoubleProp(kPropMaxWidth); }
  void SetMaxWidth(double v) { UpdateValue(kPropMaxWidth, VT_Double, &v); }
  double GetMinHeight() { return GetDoubleProp(kPropMinHeight); }
  void SetMinHeight(double v) { UpdateValue(kPropMinHeight, VT_Double, &v); }
  double GetMaxHeight() { return GetDoubleProp(kPropMaxHeight); }
  void SetMaxHeight(double v) { UpdateValue(kPropMaxHeight, VT_Double, &v); }
  signed char GetMargin(DRect *out);
  void SetMargin(const DRect *v) { if (v) UpdateValue(kPropMargin, VT_DRect, v); }
  signed char GetPadding(DRect *out);
  void SetPadding(const DRect *v) { if (v) UpdateValue(kPropPadding, VT_DRect, v); }
  uint32_t GetBkColor() { return GetDwordProp(kPropBkColor, 0); }
  void SetBkColor(uint32_t v) { UpdateValue(kPropBkColor, VT_Dword, &v); }
  uint32_t GetFGColor() { return GetDwordProp(kPropForeground, 0); }
  void SetFGColor(uint32_t v) { UpdateValue(kPropForeground, VT_Dword, &v); }
  uint32_t GetLayoutMethodProp() { return GetDwordProp(kPropLayoutMothed, 0); }
  void SetLayoutMethodProp(uint32_t v) { UpdateValue(kPropLayoutMothed, VT_Dword, &v); }
  uint32_t GetHorizontalAlignment() { return GetDwordProp(kPropHorizontalAlignment, 1); }
  void SetHorizontalAlignment(uint32_t v) { UpdateValue(kPropHorizontalAlignment, VT_Dword, &v); }
  uint32_t GetVerticalAlignment() { return GetDwordProp(kPropVerticalAlignment, 1); }
  void SetVerticalAlignment(uint32_t v) { UpdateValue(kPropVerticalAlignment, VT_Dword, &v); }
  uint32_t GetGridRow() { return GetDwordProp(kPropGridRow, 0); }
  void SetGridRow(uint32_t v) { UpdateValue(kPropGridRow, VT_Dword, &v); }
  uint32_t GetGridColumn() { return GetDwordProp(kPropGridColumn, 0); }
  void SetGridColumn(uint32_t v) { UpdateValue(kPropGridColumn, VT_Dword, &v); }
  double GetCanvasLeft() { return GetDoubleProp(kPropCanvasLeft); }
  void SetCanvasLeft(double v) { UpdateValue(kPropCanvasLeft, VT_Double, &v); }
  double GetCanvasTop() { return GetDoubleProp(kPropCanvasTop); }
  void SetCanvasTop(double v) { UpdateValue(kPropCanvasTop, VT_Double, &v); }
  double GetCanvasRight() { return GetDoubleProp(kPropCanvasRight); }
  void SetCanvasRight(double v) { UpdateValue(kPropCanvasRight, VT_Double, &v); }
  double GetCanvasBottom() { return GetDoubleProp(kPropCanvasBottom); }
  void SetCanvasBottom(double v) { UpdateValue(kPropCanvasBottom, VT_Double, &v); }
  signed char GetVisible() { return GetBoolProp(kPropVisible, 1); }
  void SetVisible(signed char v) { UpdateValue(kPropVisible, VT_Bool, &v); }
  signed char GetEnable() { return GetBoolProp(kPropEnable, 1); }
  void SetEnable(signed char v) { UpdateValue(kPropEnable, VT_Bool, &v); }
  signed char GetPosInteger() { return GetBoolProp(kPropPosInteger, 1); }
  void SetPosInteger(signed char v) { UpdateValue(kPropPosInteger, VT_Bool, &v); }
  signed char IsEnable() { return GetBoolProp(kPropIsEnable, 1); }
  signed char IsVisible() const { return (element_flags_ & kEleIsVisible) != 0; }
  signed char GetFocusable() { return GetBoolProp(kPropFocusable, 0); }
  void SetFocusable(signed char v) { UpdateValue(kPropFocusable, VT_Bool, &v); }
  signed char IsFocused() { return GetBoolProp(kPropIsFocused, 0); }
  void SetIsFocused(signed char v) { UpdateValue(kPropIsFocused, VT_Bool, &v); }
  signed char IsFocusWithin() { return GetBoolProp(kPropIsFocusWithin, 0); }
  void SetIsFocusWithin(signed char v) { UpdateValue(kPropIsFocusWithin, VT_Bool, &v); }
  double GetShadowOpacity() { return GetDoubleProp(kPropShadowOpacity); }
  // Stores only values in 0..1.
  void SetShadowOpacity(double v);
  uint32_t GetFontWeight() { return GetDwordProp(kPropFontWeight, 4); }
  void SetFontWeight(uint32_t v) { UpdateValue(kPropFontWeight, VT_Dword, &v); }
  int64_t GetFontSize();
  void SetFontSize(int64_t v) { UpdateValue(kPropFontSize, VT_Long, &v); }
  uint32_t GetFontStyle() { return GetDwordProp(kPropFontStyle, 0); }
  void SetFontStyle(uint32_t v) { UpdateValue(kPropFontStyle, VT_Dword, &v); }
  signed char GetTextUnderline() { return GetBoolProp(kPropTextUnderline, 0); }
  void SetTextUnderline(signed char v) { UpdateValue(kPropTextUnderline, VT_Bool, &v); }
  void SetFontFamily(const char *text) { UpdateValue(kPropFontFamily, VT_Str, &text); }
  // At most 31 bytes and a zero; false only for a null buffer.
  signed char GetFontFamily(char *buffer);
  signed char _PrepareFont(_MAGFONT *font);
  signed char HasShadow();
  void ClearShadow();
  signed char HasGlow();

  signed char GetAutoWidth() { return !PropertyHasValue(kPropWidth); }
  void SetAutoWidth(signed char on) { if (on) ClearValue(kPropWidth); }
  signed char GetAutoHeight() { return !PropertyHasValue(kPropHeight); }
  void SetAutoHeight(signed char on) { if (on) ClearValue(kPropHeight); }
  double GetLayoutWidth();
  double GetLayoutHeight();

  double GetActualX() const { return actual_[0]; }
  double GetActualY() const { return actual_[1]; }
  double GetActualWidth() const { return actual_[2]; }
  double GetActualHeight() const { return actual_[3]; }

  // Effective variants and state bits.
  void RecalcTriState(uint32_t effective_id);
  uint32_t GetElementFlags() const { return element_flags_; }
  uint32_t GetLayoutFlags() const { return layout_flags_; }
  uint8_t GetOpacity() const { return element_flags_ & 0xFFu; }
  virtual void SetOpacity(uint8_t opacity);
  void SetImageOpacity(uint8_t opacity) { Element::SetOpacity(opacity); }
  void SetStateBit(uint32_t bit, bool on);
  void SetCaptured(signed char on);
  signed char IsMouseOver() const { return (element_flags_ & kEleMouseOver) != 0; }
  signed char IsPressed() const { return (element_flags_ & kElePressed) != 0; }

  // Routing (ElementInput.cpp): own first look, event triggers, then handlers and virtual
  // handlers from this element up to the root until one marks the arguments handled.
  void RouteEventExt(EventArgs *args);
  void RouteEvent(EventArgs *args);
  void _RouteEvent(EventArgs *args);
  void PopupRouteEvent(EventArgs *args);
  void CheckEventTrigger(uint32_t code);
  virtual void HandleEvent(EventArgs *args);
  virtual void HandleEventSelf(EventArgs *args);
  virtual void OnEventExternalHandled(EventArgs *) {}
  virtual uint32_t ParseEventCode(const char *name);
#define QUINDLE_DECLARE_HANDLER(name) virtual void name(EventArgs *) {}
  QUINDLE_ELEMENT_HANDLERS(QUINDLE_DECLARE_HANDLER)
#undef QUINDLE_DECLARE_HANDLER

  // Hit testing; points are render coordinates unless named layout.
  signed char HitTest(DPOINT point, Element **out);
  signed char _HitTest(DPOINT point, Element **out, bool from_parent);
  virtual signed char _HitTestForSelf(DPOINT layout_point, Element **out);
  virtual int32_t QueryTexelAlphaByLPt(DPOINT layout_point);
  signed char CanBeHitTest() const;
  signed char CanBeHitTestForSub() const;
  void SetHitTestVisible(signed char on) { SetElementFlag(kEleHitTestVisible, on); }
  signed char IsHitTestVisible() const { return (element_flags_ & kEleHitTestVisible) != 0; }
  void SetHitTestVisibleForSub(signed char on) { SetElementFlag(kEleHitTestVisibleForSub, on); }
  signed char IsHitTestVisibleForSub() const { return (element_flags_ & kEleHitTestVisibleForSub) != 0; }
  int32_t GetHitedAlpha() const { return hit_alpha_; }
  void SetHitedAlpha(int32_t alpha) { hit_alpha_ = alpha; }
  // Drawn through a render cache that other elements show as well.
  signed char HasExternalPreMerge() const;
  DPOINT LayoutToRender(DPOINT point) const;
  DPOINT RenderToLayoutEx(DPOINT point, signed char *success) const;
  DPOINT RenderToLayout(DPOINT point) const { return RenderToLayoutEx(point, nullptr); }
  DSize LToRSize(DSize size) const;
  DSize RToLSizeEx(DSize size, signed char *success) const;
  DSize RToLSize(DSize size) const { return RToLSizeEx(size, nullptr); }
  DPOINT TranslatePointFromWindow(DPOINT p) const { return DPOINT{p.x - actual_[0], p.y - actual_[1]}; }
  DPOINT TranslatePointToWindow(DPOINT p) const { return DPOINT{p.x + actual_[0], p.y + actual_[1]}; }
  // Called for every delivered touch-down: raises DoubleClicked when the previous touch-down was
  // on this element within the double-click time and distance. Always false (route TouchDown).
  signed char HandleDbClick(DPOINT point, uint32_t id, uint32_t time);
  static void ClearDbClick();
  static constexpr uint32_t kDoubleClickTime = 400;  // milliseconds
  static constexpr double kDoubleClickDistance = 5;  // view points

  // Touch state of the capturing element (Window touch code).
  TouchStatus *GetTouchStatus() const { return touch_status_.get(); }
  TouchStatus *CreateTouchStatus();
  void ClearTouchStatus();

  // Drawing (ElementRender.cpp). `target` is a render cache or null for the window.
  void MovePass(int compute_bounds);
  void Render(Object *target);
  void PresentChildRender(Object *target);
  virtual void PrepareAndRenderSelf(Object *target);
  virtual void RenderSelf();
  // Whether the element's own opaque background (drawn by Element::RenderSelf, untransformed,
  // not through a cache) hides all of `area` (window pixels). Classes that draw something else
  // in RenderSelf answer false.
  virtual bool CoversWithBackground(const RECT &area);
  // The last element in drawing order in this subtree whose background hides all of `area`;
  // what is drawn before it there needs no drawing. Null when none.
  Element *FindBackgroundCover(const RECT &area);
  // Fills the scale part; 1 lets MergeRTAndToIntPos finish it, 0 draws nothing.
  virtual int MakeWorldMatrix(QuiMatrix &world);
  void CreateD3DWorldMatrix();
  static void MergeRTAndToIntPos(QuiMatrix &world, const QuiMatrix *final_matrix, DPOINT position, DSize size,
                                 DSize render_size, DPOINT render_origin, bool snap);
  DRect CalcWndBoundsWhen(float left, float top, float right, float bottom) const;
  // The window bounds of what the element draws: the unit quad here; image classes their meshes.
  virtual DRect CalcVtxWndBounds() const { return CalcWndBoundsWhen(-1, -1, 1, 1); }
  // Clip type 2 of the ancestors (up to the first of type 1): their actual rectangles
  // intersected into `out` (all zero when empty). True when any was found.
  signed char QuerySuperVtxTexClip(DRect *out) const;
  signed char Vtx2WndCoords(DPOINT *points, int count) const;
  void ProduceOffsetRenderSize(DPOINT *origin, DSize *size);
  virtual uint32_t GetClipBoundType() { return render_flags_ & 1u; }
  void SetClipBound(signed char on);
  signed char GetClipBound() const { return render_flags_ & 1u; }
  signed char IsRenderedVisible() const { return (render_flags_ & 4u) != 0; }
  // Shows or hides the element for drawing and hit tests without touching "Visible"; hiding
  // ends a mouse-over on the element or inside it.
  void SetTenderVisible(signed char on);
  const QuiMatrix *GetWorldMatrix() const { return world_matrix_.get(); }
  // Window-pixel bounds of the last move pass: x, y, width, height.
  const DRect &GetWindowBounds() const { return window_bounds_; }

  // Render caches (the cache object is QuiPreMerge).
  QuiPreMerge *BeginPreMergeQuoted();
  void ReleasePreMergeQuoted(Element *requester);
  void SelfPreMergeCache(signed char on);
  void PreMergeClipByScreen(signed char on) { SetLayoutFlag(kLayNoScreenLimit, !on); }
  signed char IsDoPreMerge() const;
  signed char MakePreMergeRT();
  void PreMergeTexNewResult(signed char success);
  void PreMergeDoneNotify();
  const DRect *GetPMCacheRect() const;
  QuiPreMerge *GetPreMerge() const { return pre_merge_; }
  signed char IsWithFlagSelfUsingPreMerge() const { return (layout_flags_ & kLayUseMergeCache) != 0; }
  signed char IsWithFlagIsPreMergeNeeded() const { return (layout_flags_ & kLayPreMergeNeeded) != 0; }
  void AddFlagSelfUsingPreMerge() { SetLayoutFlag(kLayUseMergeCache, true); }
  void InvalidToPreMerge();
  // Maximal window bounds of the element and its unclipped children; false when not shown.
  signed char CalcSelfMaxBounds(DRect *out) const;
  // Cache elements report here the elements whose caches they draw.
  virtual void PreMergeReportDepend() {}
  // Another owner redrew `cache`, which this element shows.
  virtual void PreMergeContentsChanged(QuiPreMerge *) {}

  // Layout.
  virtual signed char BeIgnoreLayout();
  void Measure();
  void Arrange();
  void Integrate();
  void UpdateRenderTransform();
  void UpdateVisCoreExt();
  void Measure(const DSize *available);
  void Arrange(const DRect *final_rect);
  virtual DSize MeasureCore(DSize available);
  virtual void ArrangeCore(const DRect &final_rect);
  virtual void IntegrateCore();
  virtual void _UpdateVisCoreExt();
  virtual void ConstrainDesignSize(DSize *size);
  virtual uint32_t LInfoUpdatedCore(uint32_t flags);
  virtual uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags);
  void SetAvailableSize(const DSize *size);
  void SetFinalRect(const DRect *rect);
  const DSize &GetAvailableSize() const { return available_; }
  const DRect &GetFinalRect() const { return final_rect_; }
  void SetCalcWidth(signed char on) { SetLayoutFlag(kLayCalcWidth, on); }
  void SetCalcHeight(signed char on) { SetLayoutFlag(kLayCalcHeight, on); }
  signed char BeCalcWidth() const { return (layout_flags_ & kLayCalcWidth) != 0; }
  signed char BeCalcHeight() const { return (layout_flags_ & kLayCalcHeight) != 0; }
  double GetDesiredWidth() const { return desired_.width; }
  double GetDesiredHeight() const { return desired_.height; }
  double GetDesiredWidthF();
  double GetDesiredHeightF();
  void SetDesiredWidth(double v);
  void SetDesiredHeight(double v);
  void CalcFRect(DRect *out) const;
  void PrepareCanvasFRect(DRect *rect);
  void LInfoUpdated(uint32_t flags, signed char invalidate_window);
  void SubLInfoUpdated(Element *child, uint32_t flags);
  void SetDirtyMeasure();
  void SetDirtyArrange();
  void SetDirtyIntegrate();
  void SetDirtyRenderTransform();
  void SetDirtyVisCoreExt();
  void CheckForLayoutList();
  signed char BeInMeasureList() const { return (layout_flags_ & kLayInMeasureList) != 0; }
  void PushIntoMeasureList() { layout_flags_ |= kLayInMeasureList; }
  void PopFromMeasureList() { layout_flags_ &= ~kLayInMeasureList; }
  signed char BeInArrangeList() const { return (layout_flags_ & kLayInArrangeList) != 0; }
  void PushIntoArrangeList() { layout_flags_ |= kLayInArrangeList; }
  void PopFromArrangeList() { layout_flags_ &= ~kLayInArrangeList; }
  signed char BeInIntegrateList() const { return (layout_flags_ & kLayInIntegrateList) != 0; }
  void PushIntoIntegrateList() { layout_flags_ |= kLayInIntegrateList; }
  void PopFromIntegrateList() { layout_flags_ &= ~kLayInIntegrateList; }
  signed char BeInRenderTransformList() const { return (layout_flags_ & kLayInRenderTransformList) != 0; }
  void PushIntoRenderTransformList() { layout_flags_ |= kLayInRenderTransformList; }
  void PopFromRenderTransformList() { layout_flags_ &= ~kLayInRenderTransformList; }
  signed char BeInVisCoreExtList() const { return (layout_flags_ & kLayInVisCoreExtList) != 0; }
  void PushIntoVisCoreExtList() { layout_flags_ |= kLayInVisCoreExtList; }
  void PopFromVisCoreExtList() { layout_flags_ &= ~kLayInVisCoreExtList; }

  // Render transforms. The element becomes the transform's parent and tears it down with itself.
  void RetainSetRenderTransform(QuiTransform *transform);
  void RetainSetRenderTransformForSub(QuiTransform *transform);
  QuiTransform *GetRenderTransform();
  QuiTransform *GetRenderTransformForSub();
  // The identity with the translation (ActualX, ActualY).
  void GetLayoutTransform(QuiMatrix &out) const;
  // Each gives whether any transform was applied.
  signed char GetSelfFinalRenderTransform(QuiMatrix &out);
  signed char GetSelfFinalRenderTransformForSub(QuiMatrix &out);
  signed char GetFinalRenderTransform(QuiMatrix &out);
  // Queues this element, its back object and its descendants for a new final render matrix.
  void InvalidFinalRenderTransform();
  void R2LScaleUpdated() { InvalidFinalRenderTransform(); }
  virtual signed char IsRootElementForRenderTransform(Element *ancestor);
  // The matrix of the last render-transform phase; false (identity) when there is none.
  signed char GetFinalRenderMatrix(QuiMatrix &out) const;
  void SetTransformRoot(uint32_t v) { transform_root_ = v; }

  // Drawing hooks that layout and the tree call; the drawing code fills them in.
  void InvalidateRender(int how);
  void InvalidToRenderTarget(int how);
  void InvalidForTextureFailed();
  // Device objects: _AttachSelf runs AttachSelf once per attach (attach pending), _DetachSelf runs
  // DetachSelf and sets attach pending; AttachDevice and DetachDevice do that over the subtree
  // (DetachDevice also marks the textures lost).
  virtual void _AttachSelf();
  virtual void _DetachSelf();
  virtual void AttachSelf() {}
  virtual void DetachSelf() {}
  virtual void AttachDevice();
  virtual void DetachDevice();
  // The outcome of a texture creation; nothing here.
  virtual void TextureCreateResult(signed char) {}
  // After the final render matrix was recomputed; nothing here.
  virtual void OnRenderTransformChanged() {}

  // Element hooks.
  virtual void OnIsVisibleChanged();
  virtual void OnIsEnableChanged();
  virtual void OnIsPosIntegerChanged();
  virtual void OnWindowChanged();
  virtual void OnMouseDirectlyOveChanged();
  virtual void OnMouseOverChanged();
  virtual void OnPressedChanged();
  virtual void OnCapturedChanged();

  // Tool tips: the "Tips" text, the tip's template key and delay (milliseconds).
  void SetTips(const char *text) { UpdateValue(kPropTips, VT_Str, &text); }
  uint32_t GetTips(char *buffer, uint32_t size);
  void SetTipsTemplate(const char *key) { tips_template_ = key ? key : ""; }
  const std::string &GetTipsTemplate() const { return tips_template_; }
  void SetTipsDelay(int64_t ms) { tips_delay_ = ms; }
  int64_t GetTipsDelay() const { return tips_delay_; }
  // A text block's tip also when its text is not cut.
  void SetFullShowTipsForTextBlock(signed char on) { full_tips_for_text_ = on ? 1 : 0; }
  // The tip, made on first use, with a reference for the caller.
  ToolTips *CreateToolTips(const char *template_key);
  ToolTips *GetToolTips() const { return tool_tips_; }

 protected:
  double GetDoubleProp(uint32_t id);
  uint32_t GetDwordProp(uint32_t id, uint32_t fallback);
  signed char GetBoolProp(uint32_t id, signed char fallback);
  void SetLayoutFlag(uint32_t bit, bool on) { layout_flags_ = on ? (layout_flags_ | bit) : (layout_flags_ & ~bit); }
  void SetElementFlag(uint32_t bit, bool on) { element_flags_ = on ? (element_flags_ | bit) : (element_flags_ & ~bit); }
  bool HasOwnValue(uint32_t id) { return PropertyHasValue(id) != 0; }
  // Stores ActualX, ActualY, ActualWidth or ActualHeight (index 0..3) with its property.
  void StoreActual(int index, uint32_t id, double value);
  // Stores the arranged rectangle directly (panels that place themselves).
  void SetActualRect(double x, double y, double width, double height);
  // The layout of a control that a template fills with a presenter: the template applied at the
  // first measure when none reached the control (`has_presenter` false), and every child offered
  // the whole available size, which the control takes.
  DSize MeasureTemplateFilled(DSize available, bool has_presenter);
  // Arranges itself as an element, then every child over its whole rectangle.
  void ArrangeFilled(const DRect &final_rect);

 private:
  void DetachChildLinks(Element *child);

  double actual_[4] = {0, 0, 0, 0};
  uint32_t element_flags_;
  uint32_t transform_root_ = 0;
  uint32_t render_flags_ = 1u << 2;
  DSize desired_{0, 0};
  DependencyObject *template_parent_ = nullptr;  // one reference
  DSize available_{0, 0};
  DRect final_rect_{0, 0, 0, 0};
  uint32_t layout_flags_ = 0x1001C00u;
  const Object *applied_template_ = nullptr;  // the template shown, compared by identity only
  uint32_t template_copy_elements_ = 0;       // elements its copies made inside this element
  Window *window_ = nullptr;  // one reference
  std::vector<Element *> children_;  // one reference each
  Element *back_object_ = nullptr;   // one reference (also the BackObject property)
  int32_t hit_alpha_ = -1;
  Resources *resources_ = nullptr;  // one reference
  std::vector<Key> dynamic_styles_;
  std::vector<std::pair<uint32_t, uint32_t>> style_trigger_deps_;  // watched id, own target id
  Triggers *event_triggers_ = nullptr;           // one reference each; parent this
  Triggers *style_event_triggers_ = nullptr;
  Triggers *template_event_triggers_ = nullptr;
  std::unique_ptr<QuiMatrix> final_matrix_;
  std::unique_ptr<QuiMatrix> world_matrix_;
  DRect window_bounds_{0, 0, 0, 0};  // left, top, width, height
  // The part of window_bounds_ inside the clip in force when they were taken: all the element
  // can draw, so all a change of it invalidates (same form).
  DRect drawn_bounds_{0, 0, 0, 0};
  std::unique_ptr<TouchStatus> touch_status_;
  ToolTips *tool_tips_ = nullptr;  // one reference
  std::string tips_template_;
  int64_t tips_delay_ = 0;
  signed char full_tips_for_text_ = 0;
  QuiPreMerge *pre_merge_ = nullptr;  // one owner reference
};

}  // namespace PubQuindle

#endif
