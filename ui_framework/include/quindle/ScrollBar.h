// The scroll bar, also the program's slider: a value between a minimum and a maximum shown by a
// thumb on a track. Its look comes from five named parts among its direct children: "polarul"
// and "polardr" (the arrows), "pageul" and "pagedr" (the track before and after the thumb) and
// "thumb". It sizes and places them (pageul, thumb, pagedr whatever the child order) along its
// layout method (0 horizontal, 1 vertical; 2 leaves the parts unsized).
//
// It raises "Scroll" (kEventScroll) with ScrollEventArgs: the type below and the new value, each
// time its own input changes the value and once when a drag ends. SetValue from code raises
// nothing.
//
// Public header. Main thread only.
#ifndef QUINDLE_SCROLLBAR_H
#define QUINDLE_SCROLLBAR_H

#include "quindle/Element.h"
#include "quindle/EventManager.h"

namespace PubQuindle {

enum : uint32_t {
  kPropScrollMinimum = 0x170001,
  kPropScrollMaximum = 0x170002,
  kPropScrollValue = 0x170003,
  kPropScrollLargeChange = 0x170004,
  kPropScrollSmallChange = 0x170005,
  kPropScrollViewportSize = 0x170006,
  kPropScrollIsMoveToPointEnabled = 0x170007,
  kEventScroll = 0x170001,
};

// ScrollEventArgs::GetScrollEventType of "Scroll".
enum ScrollEventKind : int32_t {
  kScrollPageBack = 0,     // a page step toward the minimum ("pageul")
  kScrollPageForward = 1,  // a page step toward the maximum ("pagedr")
  kScrollStepBack = 2,     // a small step toward the minimum ("polarul")
  kScrollStepForward = 3,  // a small step toward the maximum ("polardr")
  kScrollThumbMove = 4,    // a thumb drag or a move to the pointer changed the value
  kScrollThumbDone = 5,    // touch-up after such a drag that changed the value
};

class QUINDLE_API ScrollBar : public Element {
 public:
  ScrollBar();
  ~ScrollBar() override;
  uint32_t _GetClassId() const override { return 0x17; }
  const char *GetClassName() const override { return "ScrollBar"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  uint32_t ParseEventCode(const char *name) override;
  // A control template's root gives its children to the scroll bar, so that the parts are its
  // direct children as with inline markup; the empty root stays as the first child.
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;

  // Properties: the getters read the effective value (the table default when nothing set it).
  double GetMinimum() { return GetDoubleProp(kPropScrollMinimum); }
  double GetMaximum() { return GetDoubleProp(kPropScrollMaximum); }
  double GetValue() { return GetDoubleProp(kPropScrollValue); }
  double GetLargeChange() { return GetDoubleProp(kPropScrollLargeChange); }
  double GetSmallChange() { return GetDoubleProp(kPropScrollSmallChange); }
  double GetViewportSize() { return GetDoubleProp(kPropScrollViewportSize); }
  signed char GetIsMoveToPointEnabled() { return GetBoolProp(kPropScrollIsMoveToPointEnabled, 0); }
  void SetMinimum(double v) { UpdateValue(kPropScrollMinimum, VT_Double, &v); }
  void SetMaximum(double v) { UpdateValue(kPropScrollMaximum, VT_Double, &v); }
  void SetLargeChange(double v) { UpdateValue(kPropScrollLargeChange, VT_Double, &v); }
  void SetSmallChange(double v) { UpdateValue(kPropScrollSmallChange, VT_Double, &v); }
  void SetViewportSize(double v) { UpdateValue(kPropScrollViewportSize, VT_Double, &v); }
  void SetIsMoveToPointEnabled(signed char on) { UpdateValue(kPropScrollIsMoveToPointEnabled, VT_Bool, &on); }
  // Nothing and false when Maximum < Minimum; else stores the value clamped to
  // [Minimum, Maximum] and gives whether the stored value changed. Raises no event.
  signed char SetValue(double v);
  // The element's layout method when set at any layer, else horizontal.
  uint32_t GetLayoutMethod();

  // The steps of the arrows and the page parts: true (with "Scroll" of type 2, 3, 0 or 1) when
  // the value changed.
  signed char DoPolarUL();
  signed char DoPolarDR();
  signed char DoPageUL();
  signed char DoPageDR();

  // Whether a hit test of `element` at the (render) point succeeds; false for no element.
  static signed char ScrollbarIsOver(Element *element, DPOINT point);

  // The parts' touch handlers and the repeat timer's callback (public for the delegates).
  void OnPartQueryTouch(Object *sender, EventArgs *args);
  void OnPartTouchDown(Object *sender, EventArgs *args);
  void OnPartTouchUp(Object *sender, EventArgs *args);
  void OnPartTouchMove(Object *sender, EventArgs *args);
  void ScrollerTimer(Object *sender, EventArgs *args);

  // For tests: the part found for a name, after the look-up; the press state.
  Element *GetPart(int index) const { return index >= 0 && index < 5 ? parts_[index] : nullptr; }
  int64_t GetPressAction() const { return press_action_; }
  bool IsRepeating() const { return timer_added_; }

  // Part indexes.
  enum : int { kPartPolarUL = 0, kPartPolarDR = 1, kPartPageUL = 2, kPartPageDR = 3, kPartThumb = 4 };

 private:
  void InitScroller();
  void UninitScroller();
  signed char Step(double delta, int32_t type);
  void StartRepeat();
  void StopRepeat();
  signed char TryMoveThumb(DPOINT point);
  signed char CanDragThumb(DPOINT point, double *pixel_delta);
  void DragThumb(DPOINT point);
  void RaiseScroll(int32_t type);
  int PartIndexOf(Object *sender) const;
  // A touch on a part: marks it handled and keeps its position; the part's index, or -1.
  int TakePartTouch(Object *sender, EventArgs *args);

  Element *parts_[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};  // one reference each
  bool parts_found_ = false;
  bool timer_added_ = false;
  int64_t press_action_ = -1;
  double repeat_due_ = 0;
  bool repeat_first_ = false;
  DPOINT press_point_{0, 0};
  DPOINT drag_last_point_{0, 0};
  DPOINT pointer_pos_{0, 0};
  bool value_moved_ = false;
  bool drag_horizontal_ = false;
  double thumb_grab_offset_ = 0;
  double thumb_length_ = 0;
  double page_before_length_ = 0;
  double page_after_length_ = 0;
};

}  // namespace PubQuindle

#endif
