// The carousel: the items of a data array side by side on a horizontal strip, the centre one at
// full size and its neighbours smaller and shifted outward along curves, optionally turned in
// perspective, with reflections below. Drags, flicks, the wheel, the arrow keys, taps and an
// optional scroll control ("TurnerScrCtrl") choose the item the strip glides to.
//
// The presenter keeps a fixed number of item elements made from "ItemTemplate" and binds them
// as a sliding window around the position; three proxy layers show them transformed.
//
// Public header. Main thread only.
#ifndef QUINDLE_TURNER_H
#define QUINDLE_TURNER_H

#include <map>
#include <memory>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/Element.h"
#include "quindle/EventManager.h"
#include "quindle/Panel.h"
#include "quindle/PreMergeElement.h"

namespace PubQuindle {

class ScrollBar;
class Turner;
class TurnerPresenter;
class TurnerAux;
class QuiPerspectiveTransform;

enum : uint32_t {
  kPropTurnerItemTemplate = 0x7A0001,
  kPropTurnerAspectRatio = 0x7A0002,
  kPropTurnerDragSpeed = 0x7A0003,
  kPropTurnerMaxNumVisible = 0x7A0004,
  kPropTurnerMinNumVisible = 0x7A0005,
  kPropTurnerPerspective = 0x7A0006,
  kPropTurnerFirstEle = 0x620001,
  kPropTurnerTransparence = 0x620002,
};

enum : uint32_t {
  kEventTurnerItem = 0x7A0000,          // TurnerItemEventArgs {element, index}
  kEventTurnerGlideStart = 0x7A0001,    // TurnerItemEventArgs {null, 0}
  kEventTurnerGlideEnd = 0x7A0002,      // TurnerItemEventArgs {element, target}
  kEventTurnerPerspective = 0x7A0003,   // TurnerPerspectiveCustomArgs
  kEventTurnerMoving = 0x7A0004,        // TurnerItemEventArgs {null, nearest index}
  kEventTurnerEffectConfig = 0x7A0005,  // TurnerEffectConfigArgs
  kEventElementQualitySet = 0x20035,    // ElementQualitySetArgs
};

// Effect bits of TurnerEffectConfigArgs.
enum : uint32_t { kTurnerEffectMask = 1 };

// The largest "MaxNumVisible" the presenter builds slots for; larger markup values are cut.
constexpr uint32_t kTurnerMaxSlots = 256;

class TurnerItemEventArgs : public EventArgs {
 public:
  TurnerItemEventArgs(uint32_t code, Object *source, Element *item, long index)
      : EventArgs(code, source), item_(item), index_(index) {}
  Element *GetTemplate() const { return item_; }
  long GetTemplateIndex() const { return index_; }

 private:
  Element *item_;  // no reference
  long index_;
};

class TurnerPerspectiveCustomArgs : public EventArgs {
 public:
  TurnerPerspectiveCustomArgs(Object *source, QuiPerspectiveTransform *t, double distance, double middle,
                              double offset)
      : EventArgs(kEventTurnerPerspective, source), transform_(t), distance_(distance), middle_(middle),
        offset_(offset) {}
  QuiPerspectiveTransform *GetPerspectiveTransform() const { return transform_; }
  double GetDistanceToMiddle() const { return distance_; }
  double GetMiddleScale() const { return middle_; }
  void SetMiddleScale(double v) { middle_ = v; }
  double GetOffsetScale() const { return offset_; }
  void SetOffsetScale(double v) { offset_ = v; }

 private:
  QuiPerspectiveTransform *transform_;  // no reference
  double distance_, middle_, offset_;
};

class QUINDLE_API TurnerEffectConfigArgs : public EventArgs {
 public:
  explicit TurnerEffectConfigArgs(Object *source) : EventArgs(kEventTurnerEffectConfig, source) {}
  uint32_t GetEffect() const { return effect_; }
  void SetWithEffect(uint32_t type) { effect_ |= type; }
  void SetWithOutEffect(uint32_t type) { effect_ &= ~type; }
  signed char IsWithEffect(uint32_t type) const { return static_cast<signed char>((effect_ & type) & 0xFFu); }
  // Process-wide settings of the reflection alpha and the edge mask.
  static uint32_t GetVerticalAlphaLinerMiddleColor();
  static void SetVerticalAlphaLinerMiddleColor(uint32_t v);
  static double GetVerticalAlphaLinerMiddlePosition();
  static void SetVerticalAlphaLinerMiddlePosition(double v);
  static double GetHorizontalAlphaLinerRegionScale();
  static void SetHorizontalAlphaLinerRegionScale(double v);

 private:
  uint32_t effect_ = kTurnerEffectMask;
};

class ElementQualitySetArgs : public EventArgs {
 public:
  ElementQualitySetArgs(Object *source, uint32_t quality, uint32_t card)
      : EventArgs(kEventElementQualitySet, source), quality_(quality), card_(card) {}
  uint32_t GetQuality() const { return quality_; }
  void SetQuality(uint32_t v) { quality_ = v; }
  uint32_t GetGraphicsCardQuality() const { return card_; }

 private:
  uint32_t quality_, card_;
};

// Answered by the carousel's data item delegate; results are ignored.
class ITurnerDataItemUICustomize : public IUnknown {
 public:
  virtual void CustomizeUI(Turner *turner, long index, Element *element) = 0;
  virtual void DidCreateUI(Turner *turner, long index, Element *element) = 0;
  virtual void WillDestroyUI(Turner *turner, long index, Element *element) = 0;

 protected:
  ~ITurnerDataItemUICustomize() = default;
};

inline constexpr CFUUIDBytes kIID_ITurnerDataItemUICustomize =
    QuiUuidFromText("1E90FFC1-EBFE-4BF5-99D7-6A30BEFB1E5C");

// A curve point: x a signed distance from the centre in items.
struct TurnerCurvePoint {
  double x, y;
};
// The outward shift in item widths (17 points) and the scale factor (13 points).
QUINDLE_API extern const TurnerCurvePoint OffsetCurve[17];
QUINDLE_API extern const TurnerCurvePoint ScaleCurve[13];
// The first y below the first x, the last y at or above the last x, else linear between the
// two points around x.
QUINDLE_API double GetCurve(const TurnerCurvePoint *curve, int count, double x);
// The inverse of OffsetCurve: the item offset of a distance u in item widths (-7 below -2.9,
// 7 from 2.9 on).
QUINDLE_API double OffsetCurveInverse(double u);

class QUINDLE_API Turner : public OverlayPanel {
 public:
  Turner();
  ~Turner() override;
  uint32_t _GetClassId() const override { return 0x7A; }
  const char *GetClassName() const override { return "Turner"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnMouseWheel(EventArgs *args) override;
  void OnKeyDown(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;

  void SetDataArray(QuiArray *array);
  void UpdateDataArray();
  QuiArray *GetDataArray() const { return array_; }
  int64_t GetItemSum() const { return item_count_; }
  void SetDataItemDelegate(IUnknown *delegate);
  IUnknown *GetDataItemDelegate() const { return delegate_; }
  void InsertItemAtIndex(long index);
  void RemoveItemAtIndex(long index);
  void SetItemNumber(uint32_t index);
  uint32_t GetItemNumber() const { return target_; }
  void SetFocusItemIndexNoAnimation(long index);
  void OnSrollPostion(double value);

  double GetAspectRatio() { return GetDoubleProp(kPropTurnerAspectRatio); }
  void SetAspectRatio(double v) { UpdateValue(kPropTurnerAspectRatio, VT_Double, &v); }
  double GetDragSpeed() { return GetDoubleProp(kPropTurnerDragSpeed); }
  void SetDragSpeed(double v) { UpdateValue(kPropTurnerDragSpeed, VT_Double, &v); }
  uint32_t GetMaxNumVisible() { return GetDwordProp(kPropTurnerMaxNumVisible, 11); }
  void SetMaxNumVisible(uint32_t v) { UpdateValue(kPropTurnerMaxNumVisible, VT_Dword, &v); }
  double GetMinNumVisible() { return GetDoubleProp(kPropTurnerMinNumVisible); }
  void SetMinNumVisible(double v) { UpdateValue(kPropTurnerMinNumVisible, VT_Double, &v); }
  signed char GetUsePerspectiveTransform() { return GetBoolProp(kPropTurnerPerspective, 0); }
  void SetUsePerspectiveTransform(signed char on);
  signed char GetUseOptimizeForScroll() const { return optimize_; }
  void SetUseOptimizeForScroll(signed char on) { optimize_ = on != 0; }
  // The data template "ItemTemplate" resolves to, with a reference, or null.
  DataTemplate *RetainItemTemplate();

  signed char InitTurnerPresent();
  void UnitTurnerPresent();
  void GetControlScrollBar();
  void SetScrollProperty();
  void ScrollHandler(Object *sender, EventArgs *args);

  void NotifyFocus();
  void NotifyUser(Element *item, long index);
  void NotifyAnimationStart();
  void NotifyAnimationEnd(Element *item, long index);
  void AddTimer();
  void RemoveTimer();
  void AnimTimerProc(Object *sender, EventArgs *args);
  signed char PerspectiveCustom(QuiPerspectiveTransform *t, double distance, double &middle, double &offset);

  // State read by the presenter and by tests.
  double GetScrollPosition() const { return scroll_pos_; }
  uint32_t GetQuality() const { return quality_; }
  TurnerPresenter *GetPresenter() const { return presenter_; }
  ScrollBar *GetScrollControl() const { return scroll_control_; }
  bool IsTimerRunning() const { return timer_running_; }
  bool IsScrollControlFollowing() const { return follows_; }
  bool IsProgrammaticTarget() const { return programmatic_; }
  uint32_t GetPressState() const { return press_state_; }
  // The item offset of a point in layout coordinates (used by press and drag).
  double ItemOffsetOf(DPOINT p);

 private:
  friend class TurnerPresenter;
  void SetScrollControlValue(double v);
  void ClampTargetStep(int step);
  // Insertions and removals move the target and the positions by whole items.
  void MoveAll(int by);

  double scroll_pos_ = 0;
  uint32_t target_ = 0;
  QuiArray *array_ = nullptr;     // one reference
  IUnknown *delegate_ = nullptr;  // one reference
  double last_tick_ = 0;
  bool anim_started_ = false;
  ScrollBar *scroll_control_ = nullptr;  // one reference
  bool follows_ = false;
  DPOINT prev_point_{0, 0}, last_point_{0, 0}, press_point_{0, 0};
  double prev_time_ = 0, last_time_ = 0, press_time_ = 0;
  uint32_t press_state_ = 0;
  double press_offset_ = 0;
  bool programmatic_ = false;
  bool optimize_ = false;
  bool timer_running_ = false;
  uint32_t quality_ = 1;
  double press_pos_ = 0;
  TurnerPresenter *presenter_ = nullptr;  // one reference
  int64_t item_count_ = 0;
};

// Per item-panel position, consumed by the next arrange.
struct TurnerSlotRecord {
  bool bind = false;
  bool unbind = false;
  long displaced = 0;
  long unbound = 0;
};

class QUINDLE_API TurnerPresenter : public OverlayPanel {
 public:
  explicit TurnerPresenter(Turner *turner);
  ~TurnerPresenter() override;
  void _Destroy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;

  signed char InitTurnerPresent();
  void UnitTurnerPresent();
  void InitData();
  void SetScrollPos(double pos);
  void OnUpdateMaxNumVisible();
  void InsertItemAtIndex(long index);
  void RemoveItemAtIndex(long index);
  void MoveItem(int from, int to);
  static void MoveChild(Element *panel, int from, int to);
  void CalcZOrder(uint32_t split);
  long GetTotalVisible() const;
  int GetInsertType(long index) const;
  int GetDeleteType(long index) const;
  uint32_t GetQuality() const;
  void SetUsePerspectiveTransform();
  signed char PerspectiveCustom(QuiPerspectiveTransform *t, double distance, double &middle, double &offset);

  void SetSlotCount(uint32_t n) { slots_ = n; }
  uint32_t GetSlotCount() const { return slots_; }
  double GetScrollPos() const { return scroll_pos_; }
  double GetArrangedPos() const { return arranged_pos_; }
  int32_t GetWindowFirst() const { return first_; }
  int32_t GetWindowEnd() const { return end_; }
  double GetItemWidth() const { return item_width_; }
  double GetSizeFactor() const { return size_factor_; }
  Element *GetItemsPanel() const { return items_; }
  TurnerAux *GetMainLayer() const { return main_; }
  TurnerAux *GetReflectionLayer() const { return reflection_; }
  TurnerAux *GetReflectionAlphaLayer() const { return reflection_alpha_; }
  Element *GetMask() const { return mask_; }
  Element *GetResultComposite() const { return result_; }
  Element *GetReflectionComposite() const { return reflection_composite_; }
  const std::vector<TurnerSlotRecord> &GetSlotRecords() const { return records_; }
  bool IsBound(Element *e) const;
  // The centre item rectangle of the last arrange.
  const DRect &GetCentreRect() const { return centre_; }

 private:
  friend class Turner;
  friend class TurnerAux;
  void MoveOn();
  void MoveBack();
  void MoveWindow(int by);
  void SetLayersEnd(int end);
  void Bind(ITurnerDataItemUICustomize *c, Element *e, long index, long old_index);
  void Unbind(ITurnerDataItemUICustomize *c, Element *e, long index);
  void ForEachLayer(void (*f)(TurnerAux *, int), int arg);

  Turner *turner_;  // no reference: the owner
  Element *root_ = nullptr;                  // strip root; one reference
  Element *items_ = nullptr;                 // one reference each below
  TurnerAux *main_ = nullptr;
  TurnerAux *reflection_ = nullptr;
  Element *reflection_composite_ = nullptr;
  TurnerAux *reflection_alpha_ = nullptr;
  Element *mask_holder_ = nullptr;
  Element *mask_group_ = nullptr;
  Element *result_ = nullptr;
  Element *mask_ = nullptr;
  uint32_t slots_ = 11;
  double scroll_pos_ = 0;
  double arranged_pos_ = 0;
  uint32_t z_split_ = 0xFFFFFFFFu;
  int32_t first_ = 0, end_ = 0;
  double item_width_ = 0;
  std::vector<TurnerSlotRecord> records_;
  std::map<Element *, bool> bound_;
  double size_factor_ = 1.0;
  DRect centre_{0, 0, 0, 0};
};

class QUINDLE_API TurnerAux : public OverlayPanel {
 public:
  TurnerAux(TurnerPresenter *presenter, bool reflection, bool alpha);
  ~TurnerAux() override;
  virtual Element *CreateItem(Element *item);
  void InitData();
  void OnUpdateMaxNumVisible();
  void CalcTransform(const DRect *item_rect);
  void CalcZOrder(uint32_t split);
  void SetUsePerspectiveTransform(bool on) { perspective_ = on; }
  bool GetUsePerspectiveTransform() const { return perspective_; }
  bool IsReflection() const { return reflection_; }
  bool IsAlpha() const { return alpha_; }
  uint32_t GetWindowFirst() const { return first_; }
  uint32_t GetWindowEnd() const { return end_; }

 private:
  friend class TurnerPresenter;
  uint32_t slots_ = 11;
  uint32_t item_count_ = 0;
  double scroll_pos_ = 0;
  bool reflection_;
  bool alpha_;
  uint32_t z_split_ = 0xFFFFFFFFu;
  uint32_t first_ = 0, end_ = 0;
  TurnerPresenter *presenter_;  // no reference: the owner
  bool perspective_ = false;
  double angle_limit_ = 45.0;
  double eye_distance_ = 500.0;
  double angle_axes_ = 90.0;
  double offset_scale_ = 0.86;
  double middle_scale_ = 1.2;
};

// A proxy that shows the render cache of another element (named by "FirstEle" in its name
// scope) under its own render transform; its frame is the source's cache rectangle and hit tests
// go to the source.
class QUINDLE_API TurnerPreElement : public PreMergeElement {
 public:
  TurnerPreElement();
  ~TurnerPreElement() override;
  uint32_t _GetClassId() const override { return 0x62; }
  const char *GetClassName() const override { return "TurnerPreElement"; }
  Object *Copy() override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  void OnNameScopeChanged() override;
  void OnWindowChanged() override;
  void PreMergeContentsChanged(QuiPreMerge *cache) override;
  void PreMergeReportDepend() override;
  int MakeWorldMatrix(QuiMatrix &world) override;
  void PrepareAndRenderSelf(Object *target) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  DRect CalcVtxWndBounds() const override;
  signed char _HitTestForSourceElement(DPOINT layout_point, Element **out) override;
  virtual signed char CreateVertexBuffer() { return 1; }

  void SetFirstEle(const char *name) { UpdateValue(kPropTurnerFirstEle, VT_Str, &name); }
  double GetTranspance() { return GetDoubleProp(kPropTurnerTransparence); }
  void SetTranspance(double v);
  Element *GetSourceElement() const { return source_; }
  QuiPreMerge *GetSourceCache() const { return source_cache_; }
  // The matrix the source's cache is drawn with, or null before the cache has a texture.
  const QuiMatrix *GetDrawingMatrix() const { return drawing_.get(); }
  // How strongly the proxy draws its source, 0 to 1 (the drawing opacity); an opaque proxy
  // darkens its source by it, another one also fades it.
  virtual double DrawStrength();
  virtual bool DrawOpaque() const { return false; }

 protected:
  void BindSource();
  void ReleaseSource();

 private:
  Element *source_ = nullptr;            // one reference
  QuiPreMerge *source_cache_ = nullptr;  // this proxy is one of its owners
  std::unique_ptr<QuiMatrix> drawing_;
};

class QUINDLE_API TurnerGrayLiner : public TurnerPreElement {
 public:
  // The main layer draws darkened by "Transparence"; a reflection draws whole, faded by the
  // reflection composite through the alpha layer.
  explicit TurnerGrayLiner(bool reflection = false) : reflection_(reflection) {}
  double DrawStrength() override;
  bool DrawOpaque() const override { return !reflection_; }

 private:
  bool reflection_;
};

// The reflection kind at quality 0, which shows no reflection.
class QUINDLE_API TurnerGrayLinerDir : public TurnerGrayLiner {
 public:
  TurnerGrayLinerDir() : TurnerGrayLiner(true) {}
  double DrawStrength() override { return 0; }
};

// The reflection's alpha: the source faded by "Transparence", which the reflection composite
// multiplies the reflection by.
class QUINDLE_API TurnerAlphaLiner : public TurnerPreElement {
 public:
  double DrawStrength() override { return 1.0 - GetTranspance(); }
};

// The edge mask: over its source's target rectangle, alpha rises from 0 at the left and right
// edges to 1 at the edge width (a share of that width, times the region scale of
// TurnerEffectConfigArgs) and stays 1 between.
class QUINDLE_API TurnerMask : public TurnerPreElement {
 public:
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  void SetSlotCount(uint32_t n) { slots_ = n; }
  void SetEdgeWidth(double w) { edge_ = w; }
  uint32_t GetSlotCount() const { return slots_; }
  double GetEdgeWidth() const { return edge_; }
  // The ramp's width in layout units over a target `width` wide: `edge` x width x the region
  // scale, at most half the width.
  static double RampWidth(double edge, double width);

 private:
  uint32_t slots_ = 11;
  double edge_ = 0.05;
};

}  // namespace PubQuindle

#endif
