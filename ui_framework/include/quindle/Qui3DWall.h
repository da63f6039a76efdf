// The 3-D wall: groups of thumbnails laid out as columns that scroll sideways, tilt in
// perspective while they move (a named perspective transform) and zoom (a named scale
// transform). The element holds the settings, the data, the single selection, the scroll
// position and the scroll-bar link; its presenter lays out, recycles the item elements, runs the
// scroll, tilt and zoom animations on the shared timer and handles the input.
//
// Public header. Main thread only.
#ifndef QUINDLE_QUI3DWALL_H
#define QUINDLE_QUI3DWALL_H

#include <vector>

#include "quindle/Element.h"
#include "quindle/EventManager.h"
#include "quindle/MultiTemplateGridData.h"

namespace PubQuindle {

// Pointers are all this header needs of these types, so naming them is enough. The wall and its
// presenter also mention each other, which no order of the two definitions could solve alone. Code
// that calls a transform or the scroll bar must include the header that defines it.
class Qui3DWall;
class Qui3DWallContentPresenter;
class QuiPerspectiveTransform;
class QuiScaleTransform;
class ScrollBar;

// The upper 16 bits repeat the wall's class id: 0x850001 >> 16 is 0x85, the value _GetClassId
// returns. A new property needs a number not yet taken in this list.
enum : uint32_t {
  kPropWallItemWidth = 0x850001,
  kPropWallItemHeight = 0x850002,
  kPropWallItemHSpace = 0x850003,
  kPropWallItemVSpace = 0x850004,
  kPropWallTitleBarSize = 0x850005,
  kPropWallContentMargin = 0x850006,
  kPropWallItemHeadSpace = 0x850007,
  kPropWallItemTailSpace = 0x850008,
  kPropWallGroupSpace = 0x850009,
  kPropWallLineCount = 0x85000a,
  kPropWallItemTemplate = 0x85000b,
  kPropWallScrollBar = 0x85000c,
  kPropWallShadowSpace = 0x85000d,
  kPropWallScaleTransform = 0x85000e,
  kPropWallPerspectiveTransform = 0x85000f,
  kPropWallShadowTransparence = 0x850010,
  kPropWallMaxZoomScale = 0x850011,
  kPropWallMinZoomScale = 0x850012,
  kPropWallMaxAngle = 0x850013,
  kPropWallMinAngle = 0x850014,
};

// Event numbers overlap property numbers: 0x850001 is both kPropWallItemWidth and
// kEventWallItemUnselected. Both enums are plain uint32_t, so the compiler does not notice when
// one is passed for the other.
enum : uint32_t {
  kEventWallItemSelected = 0x850000,          // MultiTemplateItemEventArgs
  kEventWallItemUnselected = 0x850001,        // MultiTemplateItemEventArgs
  kEventWallVisibleItemChanged = 0x850002,    // MTGVisibleItemChangedEventArgs
  kEventWallZoomScaleChanged = 0x850003,      // DoubleValueChangedEventArgs
  kEventWallItemDblClicked = 0x850004,        // MultiTemplateItemEventArgs
  kEventWallZoomAnimationBegin = 0x850005,    // EventArgs
  kEventWallZoomAnimationEnd = 0x850006,
  kEventWallRotateAnimationBegin = 0x850007,
  kEventWallRotateAnimationEnd = 0x850008,
  kEventWallScrollAnimationBegin = 0x850009,
  kEventWallScrollAnimationEnd = 0x85000a,
};

// Answered by the wall's item delegate; each call asks anew.
class I3DWallDataItemUICustomize : public IUnknown {
 public:
  // Elements are recycled, so the same element can come back later for another index. State that
  // belongs to an item should be kept by index or data, not by element pointer alone.
  virtual HRESULT CustomizeUI(Qui3DWall *sender, MultiTemplateGridIndex index, Element *element) = 0;
  virtual HRESULT DidCreateUI(Qui3DWall *sender, MultiTemplateGridIndex index, Element *element) = 0;
  virtual HRESULT WillDestroyUI(Qui3DWall *sender, MultiTemplateGridIndex index, Element *element) = 0;

 protected:
  // Protected, so outside code cannot delete an object through this interface; it gives up its
  // reference instead.
  ~I3DWallDataItemUICustomize() = default;
};

// The delegate is held as a bare IUnknown, so this id is what a QueryInterface for the customize
// calls has to name. Being constexpr, the text is parsed at compile time, and inline keeps it one
// object across all files that include the header.
inline constexpr CFUUIDBytes kIID_I3DWallDataItemUICustomize =
    QuiUuidFromText("08659B20-BF9A-4E30-8260-706FE77D72A8");

// Many calls here have a counterpart of the same name in the presenter, such as ScrollTo,
// SetZoomScale or InsertItemAtIndex. Settings, data and selection are kept here, item rectangles,
// elements and timers there, so a change to one of these operations has to be checked on both
// sides.
class QUINDLE_API Qui3DWall : public Element {
 public:
  Qui3DWall();
  ~Qui3DWall() override;
  uint32_t _GetClassId() const override { return 0x85; }
  const char *GetClassName() const override { return "Qui3DWall"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  signed char OnApplyTemplate(Object *templ) override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnMouseWheel(EventArgs *args) override;
  void OnKeyDown(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;

  // ---- Data and delegate ----
  void RetainSetDataArray(QuiArrayArray *array);
  QuiArrayArray *RetainDataArray() const;
  // Adds no reference: the pointer is good only while the wall keeps this array. Null when no
  // array is set.
  QuiArrayArray *PeekDataArray() const { return array_; }
  void RetainSetDataItemDelegate(IUnknown *delegate);
  void NotifyDataArrayChanged();
  void NotifyInsertGroupAtIndex(long group);
  void NotifyRemoveGroupAtIndex(long group);
  void NotifyInsertItemAtIndex(MultiTemplateGridIndex index);
  void NotifyRemoveItemAtIndex(MultiTemplateGridIndex index);
  // The selection is a position, not an item, so a change in front of it makes the same numbers
  // mean something else. With {0, 5} selected, an insertion at {0, 2} moves that item to {0, 6};
  // the index has to be renumbered along with the data.
  void SelectInsertGroupAtIndex(long group);
  void SelectRemoveGroupAtIndex(long group);
  void SelectInsertItemAtIndex(MultiTemplateGridIndex index);
  void SelectRemoveItemAtIndex(MultiTemplateGridIndex index);
  void InsertGroupAtIndex(long group);
  void RemoveGroupAtIndex(long group);
  void InsertItemAtIndex(MultiTemplateGridIndex index);
  void RemoveItemAtIndex(MultiTemplateGridIndex index);
  void DataArrayChanged();
  void InvalidateItem(MultiTemplateGridIndex index);
  // Groups do not collapse here. The answer is true for any number, also one outside the array, so
  // it cannot serve as a range check.
  bool IsExpandGroup(long) const { return true; }
  // The array's counts; 0 without an array or outside it.
  long GetGroupCount() const;
  long GetGroupItemCount(long group) const;

  // ---- Selection ----
  void SetSelectedIndex(MultiTemplateGridIndex index);
  // Either part below 0 means that nothing is selected; the starting value is {-1, -1}.
  MultiTemplateGridIndex GetSelectedIndex() const { return selected_; }
  bool IsSelected(MultiTemplateGridIndex index) const;
  // The single selection is answered in the form of a multiple one, so callers can loop over
  // groups and items. With {2, 5} selected, both counts are 1, GetSelectGroupIndex(0) is 2,
  // GetSelectGroupItemCount(2) is 1 and GetSelectItemIndex(2, 0) is 5.
  long GetSelectItemCount() const { return HasSelection() ? 1 : 0; }
  long GetSelectGroupCount() const { return HasSelection() ? 1 : 0; }
  // Only n = 0 can name a group; any other n, or no selection, gives -1.
  long GetSelectGroupIndex(long n) const { return n == 0 && HasSelection() ? selected_.group : -1; }
  long GetSelectGroupItemCount(long group) const { return HasSelection() && group == selected_.group ? 1 : 0; }
  // Gives 0, not -1, when nothing matches, and 0 is also a real item number. Ask
  // GetSelectGroupItemCount first to tell the two apart.
  long GetSelectItemIndex(long group, long n) const {
    return HasSelection() && group == selected_.group && n == 0 ? selected_.item : 0;
  }
  void UpdateSelect();

  // ---- Scrolling and zooming ----
  double GetScrollPosition() const { return scroll_position_; }
  void SetScrollPosition(double value, signed char arrange, signed char update_bar, signed char unused);
  void ScrollBy(double delta);
  void ScrollTo(double value, signed char animated);
  void ScrollItemToVisible(MultiTemplateGridIndex index, signed char animated);
  void ScrollItemToCenter(MultiTemplateGridIndex index, signed char animated);
  void ScrollItemToTop(MultiTemplateGridIndex index, signed char animated);
  void ScrollItemToBottom(MultiTemplateGridIndex index, signed char animated);
  double GetMaxScrollValue() const;
  double GetZoomScale() const;
  void SetZoomScale(double scale, signed char animated);
  MultiTemplateGridIndex NavigateItemIndex(uint32_t direction, MultiTemplateGridIndex index) const;
  void NavigateItem(uint32_t direction);
  // Only stores the index; nothing scrolls and no range is checked here, so it can be set before
  // there is any data. {-1, -1} stands for none.
  void SetInitScrollIndex(MultiTemplateGridIndex index) { init_scroll_index_ = index; }
  void ClearInitScrollIndex() { init_scroll_index_ = {-1, -1}; }
  MultiTemplateGridIndex GetInitScrollIndex() const { return init_scroll_index_; }
  void UpdateInitScrollIndex();
  Element *RetainElementByIndex(MultiTemplateGridIndex index) const;
  MultiTemplateGridIndex GetIndexByElement(Element *element) const;

  // ---- Scroll bar ----
  ScrollBar *RetainScrollBar();
  void UpdateScrollBarRange();
  void UpdateScrollBarViewSize();
  void UpdateScrollPosition();
  void UpdateScrollBarPosition();
  void OnScroll(Object *sender, EventArgs *args);

  // ---- Item elements and delegate calls ----
  Element *InstantItem();
  Element *InstantShadowItem();
  void DidCreateUI(MultiTemplateGridIndex index, Element *element);
  void CustomizeUI(MultiTemplateGridIndex index, Element *element);
  void WillDestroyUI(MultiTemplateGridIndex index, Element *element);

  // ---- Properties ----
  double GetItemWidth() { return Dbl(kPropWallItemWidth); }
  // Like the other double setters, this goes through SetDbl into the property store and checks no
  // range, so zero and negative values are passed on as they are.
  void SetItemWidth(double v) { SetDbl(kPropWallItemWidth, v); }
  double GetItemHeight() { return Dbl(kPropWallItemHeight); }
  void SetItemHeight(double v) { SetDbl(kPropWallItemHeight, v); }
  double GetItemHSpace() { return Dbl(kPropWallItemHSpace); }
  void SetItemHSpace(double v) { SetDbl(kPropWallItemHSpace, v); }
  double GetItemVSpace() { return Dbl(kPropWallItemVSpace); }
  void SetItemVSpace(double v) { SetDbl(kPropWallItemVSpace, v); }
  double GetTitleBarSize() { return Dbl(kPropWallTitleBarSize); }
  void SetTitleBarSize(double v) { SetDbl(kPropWallTitleBarSize, v); }
  DRect GetContentMargin();
  // The margin is taken by value so that the address handed to UpdateValue belongs to this call's
  // own copy.
  void SetContentMargin(DRect v) { UpdateValue(kPropWallContentMargin, VT_DRect, &v); }
  double GetItemHeadSpace() { return Dbl(kPropWallItemHeadSpace); }
  void SetItemHeadSpace(double v) { SetDbl(kPropWallItemHeadSpace, v); }
  double GetItemTailSpace() { return Dbl(kPropWallItemTailSpace); }
  void SetItemTailSpace(double v) { SetDbl(kPropWallItemTailSpace, v); }
  double GetGroupSpace() { return Dbl(kPropWallGroupSpace); }
  void SetGroupSpace(double v) { SetDbl(kPropWallGroupSpace, v); }
  uint32_t GetLineCount();
  // The tag must match the type behind the pointer: VT_Dword goes with a uint32_t, not with a
  // long, which is 8 bytes on 64-bit macOS.
  void SetLineCount(uint32_t v) { UpdateValue(kPropWallLineCount, VT_Dword, &v); }
  signed char GetItemTemplate(const char *&out) { return Str(kPropWallItemTemplate, out); }
  // For VT_Str the argument is the address of the pointer variable, not the text itself; passing
  // `v` directly would still compile.
  void SetItemTemplate(const char *v) { UpdateValue(kPropWallItemTemplate, VT_Str, &v); }
  signed char GetScrollBarName(const char *&out) { return Str(kPropWallScrollBar, out); }
  void SetScrollBarName(const char *v) { UpdateValue(kPropWallScrollBar, VT_Str, &v); }
  double GetShadowSpace() { return Dbl(kPropWallShadowSpace); }
  void SetShadowSpace(double v) { SetDbl(kPropWallShadowSpace, v); }
  signed char GetScaleTransformName(const char *&out) { return Str(kPropWallScaleTransform, out); }
  void SetScaleTransformName(const char *v) { UpdateValue(kPropWallScaleTransform, VT_Str, &v); }
  signed char GetPerspectiveTransformName(const char *&out) { return Str(kPropWallPerspectiveTransform, out); }
  void SetPerspectiveTransformName(const char *v) { UpdateValue(kPropWallPerspectiveTransform, VT_Str, &v); }
  double GetShadowTransparence() { return Dbl(kPropWallShadowTransparence); }
  void SetShadowTransparence(double v) { SetDbl(kPropWallShadowTransparence, v); }
  double GetMaxZoomScale() { return Dbl(kPropWallMaxZoomScale); }
  // Maximum and minimum are set one at a time and not compared here, so while both are being
  // changed the minimum can briefly exceed the maximum. The same holds for the two angles.
  void SetMaxZoomScale(double v) { SetDbl(kPropWallMaxZoomScale, v); }
  double GetMinZoomScale() { return Dbl(kPropWallMinZoomScale); }
  void SetMinZoomScale(double v) { SetDbl(kPropWallMinZoomScale, v); }
  double GetMaxAngle() { return Dbl(kPropWallMaxAngle); }
  void SetMaxAngle(double v) { SetDbl(kPropWallMaxAngle, v); }
  double GetMinAngle() { return Dbl(kPropWallMinAngle); }
  void SetMinAngle(double v) { SetDbl(kPropWallMinAngle, v); }

  // Null until a presenter is stored, and handed out without a reference.
  Qui3DWallContentPresenter *GetPresenter() const { return presenter_; }

 private:
  // The presenter can reach all private members, such as selected_ and scroll_position_, so a
  // change to their meaning must be checked against its code too.
  friend class Qui3DWallContentPresenter;
  // Both parts must be 0 or more: {2, -1} is no selection. The array is not consulted, so an index
  // past its end still counts as one.
  bool HasSelection() const { return selected_.group >= 0 && selected_.item >= 0; }
  double Dbl(uint32_t id);
  // Passes the address of the parameter, which is gone once this returns. The VT_Double tag fits
  // only properties that hold a double.
  void SetDbl(uint32_t id, double v) { UpdateValue(id, VT_Double, &v); }
  signed char Str(uint32_t id, const char *&out);
  void LinkScrollBar(bool link);
  I3DWallDataItemUICustomize *RetainCustomize() const;
  void AfterChange();

  // selected_, init_scroll_index_ and the indexes in the presenter's groups all count into this
  // array. After a swap they would point at other data unless reset.
  QuiArrayArray *array_ = nullptr;  // one reference
  // A delegate that holds a counted reference to the wall in return forms a cycle, and neither is
  // freed until one side lets go.
  IUnknown *delegate_ = nullptr;    // one reference
  double scroll_position_ = 0;
  Qui3DWallContentPresenter *presenter_ = nullptr;  // one reference
  MultiTemplateGridIndex selected_{-1, -1};
  MultiTemplateGridIndex init_scroll_index_{-1, -1};
};

// `index` counts within the group; the group's number is in the enclosing Qui3DWallGroup. The
// element pointer holds no reference, so the entry must not be used once the element has left the
// presenter's children.
struct Qui3DWallTemplateItem {
  Element *element = nullptr;  // owned by the presenter's children
  long index = 0;
  // Also tells which of the two pools the element belongs to. Returned to the wrong one, it would
  // turn up later in a row of the other kind.
  bool bottom = false;  // carries a reflection (the bottom row)
};

// Because items have no gaps, item i is at items[i - items[0].index]: when the first index is 12,
// item 15 is at place 3. Check for an empty vector first, and renumber after an insertion or
// removal in front.
struct Qui3DWallGroup {
  long index = 0;
  std::vector<Qui3DWallTemplateItem> items;  // ascending, contiguous
};

class QUINDLE_API Qui3DWallContentPresenter : public Element {
 public:
  Qui3DWallContentPresenter();
  ~Qui3DWallContentPresenter() override;
  const char *GetClassName() const override { return "Qui3DWallContentPresenter"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnPropertyUpdated(uint32_t id) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnDoubleClicked(EventArgs *args) override;
  void OnMouseWheel(EventArgs *args) override;
  void OnKeyDown(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;
  void OnRenderTransformChanged() override;

  // Takes no reference: the wall already holds one on the presenter, and a second the other way
  // would keep both alive for good. If the presenter can outlive the wall, null has to be set here
  // first.
  void SetOwner(Qui3DWall *owner) { owner_ = owner; }
  Qui3DWall *GetOwner() const { return owner_; }
  void UpdateTransform();
  // Null until a transform has been stored, and returned without a reference.
  QuiScaleTransform *GetScaleTransform() const { return scale_; }
  QuiPerspectiveTransform *GetPerspectiveTransform() const { return perspective_; }

  // ---- Data changes ----
  void DataArrayChanged();
  void InsertGroupAtIndex(long group);
  void RemoveGroupAtIndex(long group);
  void InsertItemAtIndex(MultiTemplateGridIndex index);
  void RemoveItemAtIndex(MultiTemplateGridIndex index);
  void ItemInvalidated(MultiTemplateGridIndex index);

  // ---- Geometry ----
  long CalcCol();
  double CalcGroupItemHeight(long group);
  double CalcTotalHeight();
  double GetMaxScrollValue();
  void CalcItemRect(long index, double height, DRect &out);
  void CalcItemRect(MultiTemplateGridIndex index, DRect &out);
  double CalcVisible(MultiTemplateGridIndex &first, MultiTemplateGridIndex &last);
  // The result is an item number within `group`, not a full index, so the caller has to keep the
  // group beside it.
  long CalcFirstVisibleItem(long group, double x);
  long CalcLastVisibleItem(long group, double x);
  double GetContentWidth();
  double GetContentHeight();

  // ---- Elements ----
  double UpdateInstant();
  // The range can cross groups: {0, 8} to {2, 3} takes in the tail of group 0, all of group 1 and
  // the head of group 2.
  bool UpdateInstant(MultiTemplateGridIndex first, MultiTemplateGridIndex last);
  void ArrangeSub(double x);
  // The live vector, not a copy. Pointers and iterators into it can become invalid when groups or
  // items are added or removed.
  const std::vector<Qui3DWallGroup> &GetGroups() const { return groups_; }
  // Points at an entry held in a vector, so do not keep it across a call that binds or releases
  // items.
  Qui3DWallTemplateItem *FindTemplateGroupAndItemByIndex(MultiTemplateGridIndex index);
  // The item whose element is `e` or one of its ancestors.
  bool FindTemplateGroupAndItemByElement(Element *e, MultiTemplateGridIndex &out);
  // Elements made, bound and pooled.
  size_t GetCreatedCount() const { return created_; }
  size_t GetPooledCount() const;
  size_t GetBoundCount() const;

  // ---- Animations ----
  void DoScroll(signed char absolute, double value);
  void ScrollTo(double value, signed char animated);
  void ScrollItemToVisible(MultiTemplateGridIndex index, signed char animated);
  void ScrollItemToCenter(MultiTemplateGridIndex index, signed char animated);
  void ScrollItemToTop(MultiTemplateGridIndex index, signed char animated);
  void ScrollItemToBottom(MultiTemplateGridIndex index, signed char animated);
  void SetZoomScale(double scale, signed char animated);
  double GetZoomScale() const;
  double GetMaxRotateAngle();
  bool IsScrollRunning() const { return scroll_running_; }
  bool IsTiltRunning() const { return tilt_running_; }
  bool IsZoomRunning() const { return zoom_running_; }
  // A plain read of the field, whether or not a scroll is running; ask IsScrollRunning before
  // taking it for a current goal.
  double GetScrollTarget() const { return scroll_target_; }
  double GetScrollDuration() const { return scroll_duration_; }
  double GetTiltTarget() const { return tilt_target_; }
  double GetZoomTarget() const { return zoom_target_; }
  // The three timer handlers share the signature that StartTimer and StopTimer take as `fn`.
  void ScrollTimer(Object *sender, EventArgs *args);
  void TiltTimer(Object *sender, EventArgs *args);
  void ZoomTimer(Object *sender, EventArgs *args);

  // ---- Navigation ----
  MultiTemplateGridIndex NavigateItemIndex(uint32_t direction, MultiTemplateGridIndex index);
  void NavigateItem(uint32_t direction);

 private:
  // Stored start times can be compared only with values from this same clock.
  static double Now();
  Element *TakeElement(bool bottom);
  // The entry knows only its place within the group, so the group number is passed along to
  // complete the index that calls such as WillDestroyUI need.
  void ReleaseItem(long group, Qui3DWallTemplateItem &it);
  void FlushReleased();
  void MakeItem(long group, long index, Qui3DWallTemplateItem &out);
  // `items` must be ascending and without gaps again afterwards, since lookups by offset rely on
  // it.
  void UpdateGroupItem(Qui3DWallGroup &g, long from, long to);
  void ReleaseGroup(Qui3DWallGroup &g);
  void ScrollStep(double now);
  void TiltStep(double now);
  void ZoomStep(double now);
  // One function serves all three animations, so flag, handler and event must belong together.
  // scroll_running_ passed with TiltTimer would mark the wrong animation as running.
  void StartTimer(bool &running, void (Qui3DWallContentPresenter::*fn)(Object *, EventArgs *), uint32_t event);
  // Needs the same handler and flag that StartTimer was given for this animation.
  void StopTimer(bool &running, void (Qui3DWallContentPresenter::*fn)(Object *, EventArgs *), uint32_t event);
  void ClampTilt();
  void RouteOwnerEvent(uint32_t code);
  // The old scale has to be read before the new one is set, as both are passed in.
  void RouteZoomChanged(double previous, double current);
  void SetScale(double z);
  void CenterItem(MultiTemplateGridIndex index);
  void ScrollToTarget(double target, signed char animated);
  bool ItemAt(const EventArgs *args, DPOINT at, MultiTemplateGridIndex &out);
  MultiTemplateGridIndex HorizontalNext(MultiTemplateGridIndex i);
  MultiTemplateGridIndex HorizontalPrev(MultiTemplateGridIndex i);
  MultiTemplateGridIndex VerticalNext(MultiTemplateGridIndex i);
  MultiTemplateGridIndex VerticalPrev(MultiTemplateGridIndex i);

  Qui3DWall *owner_ = nullptr;
  std::vector<Qui3DWallGroup> groups_;
  // An element belongs in only one place at a time: bound in groups_, in released_ or in free_.
  // Listed twice, it could be given to two items at once.
  std::vector<Element *> free_[2], released_[2];  // [0] item elements, [1] bottom-row elements
  size_t created_ = 0;
  QuiScaleTransform *scale_ = nullptr;              // one reference
  QuiPerspectiveTransform *perspective_ = nullptr;  // one reference
  // An index rather than an element pointer, because scrolling can rebind the element to another
  // item between touch down and touch up.
  MultiTemplateGridIndex touched_{-1, -1};
  int32_t drag_state_ = 0;
  DPOINT down_{0, 0}, last_{0, 0};
  bool zoom_running_ = false;
  // Unlike tilt and scroll, zoom has no start value or duration field, and its span and steps
  // begin at 1.0 and 2.0 instead of 0. Code for the other two animations cannot be copied over
  // unchanged.
  double zoom_clock_ = 0, zoom_target_ = 0, zoom_span_ = 1.0, zoom_steps_ = 2.0;
  bool tilt_running_ = false;
  double tilt_start_time_ = 0, tilt_duration_ = 0, tilt_target_ = 0, tilt_start_ = 0, tilt_ease_ = 0;
  bool tilt_returning_ = false;
  bool scroll_running_ = false;
  // The duration is 0 until a run sets it, so it must not be used as a divisor before then.
  double scroll_start_time_ = 0, scroll_duration_ = 0, scroll_target_ = 0, scroll_start_ = 0, scroll_ease_ = 0;
  double prev_width_ = 0, prev_height_ = 0;
};

}  // namespace PubQuindle

#endif
