// Drag and drop inside the framework's windows: one session per touch identifier, kept by the
// process-wide registry, routing the drag events to the source and to the element under the drag.
//
// Public header.
#ifndef QUINDLE_DRAGDROP_H
#define QUINDLE_DRAGDROP_H

#include <map>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiImage.h"

namespace PubQuindle {

class Element;
class DragDropSession;

// Event codes of the drag (Element's).
enum : uint32_t {
  kEventDragDrop = 0x2000C,
  kEventStartDragDrop = 0x2001C,
  kEventEndDragDrop = 0x2001D,
  kEventQueryDragImageStatus = 0x20021,
  kEventQueryStartDragImageStatus = 0x20022,
  kEventQueryEndDragImageStatus = 0x20023,
};

// Stages of DragDropEventArgs.
enum : uint32_t { kDDEnter = 0, kDDLeave = 1, kDDDrop = 2, kDDMove = 3 };

// Validity bits of QueryDragImageStatusEventArgs.
enum : uint32_t {
  kDDImage = 0x01,
  kDDOrigin = 0x02,
  kDDRenderSize = 0x04,
  kDDDefaultRenderSize = 0x08,
};

// One dragged item as the drop targets see it.
class DDDItem : public IUnknown {
 public:
  virtual uint32_t GetDDDataType() = 0;
  // The item's picture with a reference for the caller, or null; `kind` 1 asks for the drag image.
  virtual ImageThumb *RetainThumb(uint32_t kind) = 0;
  // Rotation of the item's picture in degrees.
  virtual double GetAngle() = 0;

 protected:
  ~DDDItem() = default;
};

// The dragged items: one reference on each.
class QUINDLE_API DDQuiArray final : public QuiArray {
 public:
  DDQuiArray() = default;
  DDQuiArray(const DDQuiArray &) = delete;
  DDQuiArray &operator=(const DDQuiArray &) = delete;
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  long GetCount() override { return static_cast<long>(items_.size()); }
  IUnknown *GetItem(long index) override;
  // Appends a non-null item with a reference.
  void InsertItem(IUnknown *item);

 private:
  ~DDQuiArray();
  std::atomic<int32_t> refs_{1};
  std::vector<IUnknown *> items_;
};

// "DragDrop" from the element under the drag: the stage, the data kind, the session, the element
// the drag came from or goes to (enter and leave) and the items (drop).
class QUINDLE_API DragDropEventArgs : public TouchEventArgs {
 public:
  using TouchEventArgs::TouchEventArgs;
  ~DragDropEventArgs() override;
  uint32_t GetDDType() const { return stage_; }
  void SetDDType(uint32_t stage) { stage_ = stage; }
  uint32_t GetDDDataType() const { return kind_; }
  void SetDDDataType(uint32_t kind) { kind_ = kind; }
  DragDropSession *RetainDragDropSession() const;
  void RetainSetDragDropSession(DragDropSession *session);
  Element *RetainAlternateEle() const;
  void RetainSetAlternateEle(Element *element);
  QuiArray *RetainArray() const;
  void RetainSetArray(QuiArray *array);

 private:
  uint32_t stage_ = kDDMove;
  uint32_t kind_ = 0;
  DragDropSession *session_ = nullptr;
  Element *alternate_ = nullptr;
  QuiArray *array_ = nullptr;
};

// The drag image asked of the source (start) or the target (end): each setter marks its bit.
class QUINDLE_API QueryDragImageStatusEventArgs : public TouchEventArgs {
 public:
  using TouchEventArgs::TouchEventArgs;
  ~QueryDragImageStatusEventArgs() override;
  DragDropSession *RetainDragDropSession() const;
  void SetDragDropSession(DragDropSession *session);
  void SetDragImage(ImageThumb *image);
  ImageThumb *GetDragImage() const { return image_; }
  void SetDragImageOrigin(DPOINT origin) { origin_ = origin, mask_ |= kDDOrigin; }
  void SetDragImageRenderSize(DSize size) { render_ = size, mask_ |= kDDRenderSize; }
  void SetDragImageDefaultRenderSize(DSize size) { default_ = size, mask_ |= kDDDefaultRenderSize; }
  uint32_t GetMask() const { return mask_; }
  DPOINT GetDragImageOrigin() const { return origin_; }
  DSize GetDragImageRenderSize() const { return render_; }
  DSize GetDragImageDefaultRenderSize() const { return default_; }

 private:
  DragDropSession *session_ = nullptr;
  ImageThumb *image_ = nullptr;
  uint32_t mask_ = 0;
  DPOINT origin_{0, 0};
  DSize render_{0, 0}, default_{0, 0};
};

class QUINDLE_API DragDropSession : public Object {
 public:
  // Routes StartDragDrop and QueryStartDragImageStatus from the source (may be null).
  explicit DragDropSession(Element *source);
  ~DragDropSession() override;

  void SetData(uint32_t kind, QuiArray *array);
  // Either output may be null; the array comes with a reference.
  void GetData(uint32_t *kind, QuiArray **array) const;
  Element *GetSource() const { return source_; }
  Element *GetTarget() const { return target_; }

  signed char IsTracking() const { return tracking_; }
  void StartTracking() { tracking_ = 1; }
  void StopTracking() { tracking_ = 0; }
  uint32_t GetDropResult() const { return drop_result_; }

  // "DragDrop" from the target with the stage; nothing without a target.
  void Enter(TouchEventArgs *touch, Element *alternate);
  void Leave(TouchEventArgs *touch, Element *alternate);
  void Move(TouchEventArgs *touch);
  void Drop(TouchEventArgs *touch);
  // Leave without an alternate element, then forgets the hit element and the target.
  void StopDrag(TouchEventArgs *touch);
  // 0 without a target; else the drop (or keeps it while the image animates) and 1.
  uint32_t OnDrop(TouchEventArgs *touch);
  void QueryDropImageStatus(TouchEventArgs *touch);
  // The element now under the drag, with no event (a window's drag tracking and tests).
  void RetainSetTarget(Element *target);
  // A tracked move to `under`: Leave towards it and Enter from the old target when the target
  // changes, then Move (unless `move` is false).
  void DragOver(TouchEventArgs *touch, Element *under, bool move = true);

  void SetDragImageOrigin(DPOINT origin);
  void SetDragImageRenderSize(DSize size);
  void SetDragImageDefaultRenderSize(DSize size);
  void _SetDragImageRenderSize(DSize size);
  void GetDragImageStartRenderSize(DSize *out, bool raw) const;
  void GetDragImageDefaultRenderSize(DSize *out) const;
  // The scale of the fit (1.0 without a current size or when raw).
  double GetDragImageRenderSize(DSize *out, DSize requested, bool raw) const;
  void GetDragImageEndRenderSize(DSize *out) const;
  void GetDragImageOrigin(DPOINT *out, DSize size) const;
  signed char IsShowDragImage() const { return show_image_; }
  signed char IsAnimating() const { return animating_; }

  // Nothing on this platform.
  void SetDragImage(ImageThumb *) {}
  void ShowDragImage() {}
  void HideDragImage() {}
  void OnDrag() {}
  void SetDragImageSizeAnimationTimer() {}
  void RegisterDragWindow() {}
  void UnregisterDragWindow() {}
  void UpdateDragWindow() {}
  void UpdateDragWindowPos() {}
  void SetSupportSystemDrag(bool) {}

  void TryDestroy();
  void RemoveDragImageSizeAnimationTimer();
  void DragImageSizeAnimationTimer(Object *element, EventArgs *args);
  void ReleaseHitEle() { QuiReleaseClear(hit_); }
  void ReleaseSource() { QuiReleaseClear(source_); }
  void ReleaseTarget() { QuiReleaseClear(target_); }
  void SetDestroyRequested() { destroy_requested_ = 1; }

  void _Destroy() override;

 private:
  void RouteStage(uint32_t stage, TouchEventArgs *touch, Element *alternate, bool with_data);

  signed char tracking_ = 1;
  uint32_t drop_result_ = 0;
  Element *source_ = nullptr;
  Element *target_ = nullptr;
  Element *hit_ = nullptr;
  uint32_t kind_ = 0;
  QuiArray *data_ = nullptr;
  ImageThumb *image_ = nullptr;
  SIZE image_bitmap_{0, 0};
  DPOINT *origin_ = nullptr;
  DSize *render_size_ = nullptr;
  DSize *current_render_size_ = nullptr;
  DSize *default_render_size_ = nullptr;
  DSize end_render_size_{0, 0};
  bool has_end_render_size_ = false;
  signed char show_image_ = 1;
  double anim_start_time_ = 0;
  DSize anim_start_{0, 0}, anim_end_{0, 0};
  signed char animating_ = 0;
  signed char destroy_requested_ = 0;
  TouchEventArgs *pending_drop_ = nullptr;
};

class QUINDLE_API QuiDragDrop {
 public:
  QuiDragDrop() = default;
  ~QuiDragDrop();
  QuiDragDrop(const QuiDragDrop &) = delete;
  QuiDragDrop &operator=(const QuiDragDrop &) = delete;
  static QuiDragDrop *GetQuiDragDrop();
  // Ends the identifier's session, then a new one for the source; the caller owns one reference.
  DragDropSession *_CreateDDSession(uint32_t touch_id, Element *source);
  // Borrowed; null when there is none.
  DragDropSession *_GetDDSession(uint32_t touch_id) const;
  void _DestroySession(uint32_t touch_id);
  // Ends every session (the process's end, and tests).
  void _DestroyAllSessions();

 private:
  std::map<uint32_t, DragDropSession *> sessions_;
};

// The item views' view of a "DragDrop" event over `view`: false for other arguments.
QUINDLE_API bool ItemDragDropEventFromArgs(EventArgs *args, Element *view, ItemDragDropEvent *out);

inline QuiDragDrop *GetQuiDragDrop() { return QuiDragDrop::GetQuiDragDrop(); }

// Fits the aspect w : h into `rect`, centred (the rectangle becomes the fitted one); the scale.
QUINDLE_API double FitInRect(DRect *rect, double w, double h);

}  // namespace PubQuindle

#endif
