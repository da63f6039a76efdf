// Drag and drop inside the framework: the session registry, the sessions with their event
// routing and drag-image geometry, the dragged-items array and the drag event arguments.
#include "quindle/DragDrop.h"

#include <algorithm>

#include "quindle/Application.h"
#include "quindle/Element.h"

namespace PubQuindle {

// ---- DDQuiArray ----

HRESULT DDQuiArray::QueryInterface(CFUUIDBytes, void **) { return kQuiNotImplemented; }
// fetch_add returns the count before the change, so one is added to report the new count.
uint32_t DDQuiArray::AddRef() { return static_cast<uint32_t>(refs_.fetch_add(1) + 1); }
uint32_t DDQuiArray::Release() {
  int32_t left = refs_.fetch_sub(1) - 1;
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}
// Gives back the reference that InsertItem took on each item.
DDQuiArray::~DDQuiArray() {
  for (IUnknown *item : items_) item->Release();
}
// The caller receives its own reference and must release it. With three items, indexes 0 to 2 are
// valid, while -1 and 3 give null.
IUnknown *DDQuiArray::GetItem(long index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  items_[static_cast<size_t>(index)]->AddRef();
  return items_[static_cast<size_t>(index)];
}
void DDQuiArray::InsertItem(IUnknown *item) {
  // Nulls are kept out of the list, so GetItem and the destructor can call through every entry
  // unchecked.
  if (!item) return;
  item->AddRef();
  items_.push_back(item);
}

// ---- Event arguments ----

DragDropEventArgs::~DragDropEventArgs() {
  QuiReleaseClear(session_);
  QuiReleaseClear(alternate_);
  if (array_) array_->Release();
  array_ = nullptr;
}
DragDropSession *DragDropEventArgs::RetainDragDropSession() const { return QuiRetain(session_); }
void DragDropEventArgs::RetainSetDragDropSession(DragDropSession *session) { QuiRetainSet(session_, session); }
Element *DragDropEventArgs::RetainAlternateEle() const { return QuiRetain(alternate_); }
void DragDropEventArgs::RetainSetAlternateEle(Element *element) { QuiRetainSet(alternate_, element); }
QuiArray *DragDropEventArgs::RetainArray() const {
  if (array_) array_->AddRef();
  return array_;
}
void DragDropEventArgs::RetainSetArray(QuiArray *array) {
  // Setting the array already held leaves its count alone. Otherwise the new array is retained
  // before the old one is released.
  if (array == array_) return;
  if (array) array->AddRef();
  if (array_) array_->Release();
  array_ = array;
}

QueryDragImageStatusEventArgs::~QueryDragImageStatusEventArgs() {
  QuiReleaseClear(session_);
  if (image_) image_->Release();
  image_ = nullptr;
}
DragDropSession *QueryDragImageStatusEventArgs::RetainDragDropSession() const { return QuiRetain(session_); }
void QueryDragImageStatusEventArgs::SetDragDropSession(DragDropSession *session) { QuiRetainSet(session_, session); }
void QueryDragImageStatusEventArgs::SetDragImage(ImageThumb *image) {
  // Retaining before releasing keeps the image alive when the same one is set again. The mask bit
  // is set even for a null image.
  if (image) image->AddRef();
  if (image_) image_->Release();
  image_ = image;
  mask_ |= kDDImage;
}

// ---- FitInRect ----

double FitInRect(DRect *rect, double w, double h) {
  if (!rect) return 1.0;
  double width = rect->right - rect->left, height = rect->bottom - rect->top;
  double scale;
  // Cross-multiplying compares the two aspect ratios without dividing. A 200 by 100 rectangle
  // fitted with 50 by 50 gives 10000 > 5000, so height limits: the scale is 2, left moves to 50
  // and right becomes 150.
  if (width * h > height * w) {
    if (h == 0) return 1.0;
    scale = height / h;
    rect->left += (width - w * scale) / 2;
    rect->right = rect->left + w * scale;
  } else {
    if (w == 0) return 1.0;  // nothing to fit
    scale = width / w;
    rect->top += (height - h * scale) / 2;
    rect->bottom = rect->top + h * scale;
  }
  return scale;
}

// ---- DragDropSession ----

namespace {

// A null slot means the value was never set, which the size and origin getters test for. A later
// set reuses the allocation.
template <class T>
void SetOwned(T *&slot, T value) {
  if (!slot) slot = new T(value);
  else *slot = value;
}

// The slot is nulled after the delete, so the destructor can run over the same slots again after
// _Destroy.
template <class T>
void FreeOwned(T *&slot) {
  delete slot;
  slot = nullptr;
}

}  // namespace

// Handlers run inside this constructor: first the start event, then a query that carries the
// session. A null source gives a session with no source and no events, and an unhandled query
// leaves origin and sizes unset.
DragDropSession::DragDropSession(Element *source) {
  if (!source) return;
  source_ = QuiRetain(source);
  EventArgs start(kEventStartDragDrop, source);
  source->RouteEvent(&start);
  QueryDragImageStatusEventArgs query(kEventQueryStartDragImageStatus, source, DPOINT{0, 0}, 0, 0);
  query.SetDragDropSession(this);
  source->RouteEvent(&query);
  if (!query.GetHandled()) return;
  // Only fields whose mask bit the handler set are taken over; the others keep their fallbacks in
  // the getters.
  if (query.GetMask() & kDDOrigin) SetDragImageOrigin(query.GetDragImageOrigin());
  if (query.GetMask() & kDDRenderSize) SetDragImageRenderSize(query.GetDragImageRenderSize());
  if (query.GetMask() & kDDDefaultRenderSize) SetDragImageDefaultRenderSize(query.GetDragImageDefaultRenderSize());
}

DragDropSession::~DragDropSession() {
  // A session dropped without Destroy still gives back what it holds.
  FreeOwned(origin_);
  FreeOwned(render_size_);
  FreeOwned(current_render_size_);
  FreeOwned(default_render_size_);
}

void DragDropSession::_Destroy() {
  // The timer goes first, since its callback points at this session and its removal depends on
  // animating_ still being set.
  RemoveDragImageSizeAnimationTimer();
  if (image_) image_->Release();
  image_ = nullptr;
  FreeOwned(origin_);
  FreeOwned(render_size_);
  FreeOwned(current_render_size_);
  FreeOwned(default_render_size_);
  has_end_render_size_ = false;
  // The end event is routed while source_ is still held. Its handlers already find the image,
  // origin and sizes cleared, but target and data still in place.
  if (source_) {
    EventArgs end(kEventEndDragDrop, source_);
    source_->RouteEvent(&end);
  }
  ReleaseHitEle();
  ReleaseSource();
  ReleaseTarget();
  if (data_) data_->Release();
  data_ = nullptr;
  // A drop still waiting for the size animation is discarded here without being routed.
  QuiReleaseClear(pending_drop_);
  Object::_Destroy();
}

void DragDropSession::SetData(uint32_t kind, QuiArray *array) {
  kind_ = kind;
  // The kind is updated even when the array stays the same; only the reference juggling is
  // skipped.
  if (array == data_) return;
  if (array) array->AddRef();
  if (data_) data_->Release();
  data_ = array;
}

// Either output may be null. A returned array carries a reference that the caller must release.
void DragDropSession::GetData(uint32_t *kind, QuiArray **array) const {
  if (kind) *kind = kind_;
  if (array) {
    *array = data_;
    if (data_) data_->AddRef();
  }
}

// Builds and routes the event for one drag stage; without a target nothing is sent. A missing
// touch gives position, identifier and time of zero. Only enter and leave carry the alternate
// element, and only Drop asks for the data.
void DragDropSession::RouteStage(uint32_t stage, TouchEventArgs *touch, Element *alternate, bool with_data) {
  if (!target_) return;
  // A handler may change or release target_ during the event, so a separate reference keeps the
  // element alive until routing ends.
  Element *target = QuiRetain(target_);
  DPOINT at = touch ? touch->GetPosition() : DPOINT{0, 0};
  DragDropEventArgs args(kEventDragDrop, target, at, touch ? touch->GetID() : 0, touch ? touch->GetTime() : 0);
  args.RetainSetDragDropSession(this);
  args.SetDDType(stage);
  args.SetDDDataType(kind_);
  if (stage == kDDEnter || stage == kDDLeave) args.RetainSetAlternateEle(alternate);
  if (with_data) args.RetainSetArray(data_);
  target->RouteEvent(&args);
  target->Release();
}

void DragDropSession::Enter(TouchEventArgs *touch, Element *alternate) { RouteStage(kDDEnter, touch, alternate, false); }
void DragDropSession::Leave(TouchEventArgs *touch, Element *alternate) { RouteStage(kDDLeave, touch, alternate, false); }
void DragDropSession::Move(TouchEventArgs *touch) { RouteStage(kDDMove, touch, nullptr, false); }
void DragDropSession::Drop(TouchEventArgs *touch) { RouteStage(kDDDrop, touch, nullptr, true); }

void DragDropSession::StopDrag(TouchEventArgs *touch) {
  // Leave needs target_, so it must come before the releases.
  Leave(touch, nullptr);
  ReleaseHitEle();
  ReleaseTarget();
}

void DragDropSession::RetainSetTarget(Element *target) {
  QuiRetainSet(target_, target);
  QuiRetainSet(hit_, target);
}

// Moving from A to B sends A a leave with B as alternate, then B an enter with A as alternate. If
// nothing is under the touch, only the leave is sent, as the later stages find no target.
void DragDropSession::DragOver(TouchEventArgs *touch, Element *under, bool move) {
  if (under != target_) {
    // RetainSetTarget drops the session's reference to the old element, which Enter still needs as
    // its alternate.
    Element *old = QuiRetain(target_);
    Leave(touch, under);
    RetainSetTarget(under);
    Enter(touch, old);
    QuiReleaseClear(old);
  }
  if (move) Move(touch);
}

// Returns 0 without a target and 1 once the drop is accepted, even if its delivery is put off
// until the size animation ends.
uint32_t DragDropSession::OnDrop(TouchEventArgs *touch) {
  if (!target_) return 0;
  // Handlers of the query or the drop may let go of the session, so it holds itself until the end
  // of this call.
  AddRef();
  drop_result_ = 1;
  QueryDropImageStatus(touch);
  // animating_ is read after the query, so an animation running by then delays the drop. The touch
  // is copied because delivery happens after this call returns. With no touch to copy, the drop
  // goes out at once.
  if (animating_ && touch) {
    Object *orig = touch->RetainOrigSource();
    auto *kept = new TouchEventArgs(touch->GetEvtCode(), orig, touch->GetPosition(), touch->GetID(), touch->GetTime());
    if (orig) orig->Release();
    Object *source = touch->RetainSource(), *hit = touch->RetainHitSource();
    kept->SetSource(source);
    kept->SetHitSource(hit);
    if (source) source->Release();
    if (hit) hit->Release();
    // A second drop during the same animation replaces the first.
    QuiReleaseClear(pending_drop_);
    pending_drop_ = kept;
  } else {
    Drop(touch);
    ReleaseTarget();
  }
  Release();
  return 1;
}

void DragDropSession::QueryDropImageStatus(TouchEventArgs *touch) {
  if (!target_) return;
  Element *target = QuiRetain(target_);
  DPOINT at = touch ? touch->GetPosition() : DPOINT{0, 0};
  QueryDragImageStatusEventArgs query(kEventQueryEndDragImageStatus, target, at, touch ? touch->GetID() : 0,
                                      touch ? touch->GetTime() : 0);
  query.SetDragDropSession(this);
  target->RouteEvent(&query);
  // Unlike the start query, this one takes only the origin from the reply; sizes set by the
  // handler are ignored.
  if (query.GetHandled() && (query.GetMask() & kDDOrigin)) SetDragImageOrigin(query.GetDragImageOrigin());
  target->Release();
}

void DragDropSession::SetDragImageOrigin(DPOINT origin) { SetOwned(origin_, origin); }
// Sets both the start size and the current size, while _SetDragImageRenderSize moves only the
// current one, so animation ticks leave the start size intact.
void DragDropSession::SetDragImageRenderSize(DSize size) {
  SetOwned(render_size_, size);
  SetOwned(current_render_size_, size);
}
void DragDropSession::SetDragImageDefaultRenderSize(DSize size) { SetOwned(default_render_size_, size); }
void DragDropSession::_SetDragImageRenderSize(DSize size) { SetOwned(current_render_size_, size); }

void DragDropSession::GetDragImageStartRenderSize(DSize *out, bool raw) const {
  if (!out) return;
  bool bitmap = image_bitmap_.cx > 0 && image_bitmap_.cy > 0;
  if (render_size_) {
    *out = *render_size_;
    // Unless raw is asked for, the set size is a box the bitmap is fitted into: a 200 by 100
    // bitmap in a 100 by 100 box gives 100 by 50.
    if (!raw && bitmap) {
      DRect r{0, 0, render_size_->width, render_size_->height};
      FitInRect(&r, image_bitmap_.cx, image_bitmap_.cy);
      *out = DSize{r.right - r.left, r.bottom - r.top};
    }
  } else if (bitmap) {
    *out = DSize{static_cast<double>(image_bitmap_.cx), static_cast<double>(image_bitmap_.cy)};
  } else {
    *out = DSize{0, 0};
  }
}

void DragDropSession::GetDragImageDefaultRenderSize(DSize *out) const {
  if (!out) return;
  if (default_render_size_) *out = *default_render_size_;
  else GetDragImageStartRenderSize(out, true);
}

// Fits the requested shape into the current size and returns the scale used. A request of 200 by
// 200 against a current size of 100 by 50 gives 50 by 50 and 0.25. With no current size, or with
// raw, the scale is 1.
double DragDropSession::GetDragImageRenderSize(DSize *out, DSize requested, bool raw) const {
  if (!out) return 1.0;
  if (!current_render_size_) {
    *out = requested;
    return 1.0;
  }
  *out = *current_render_size_;
  if (raw) return 1.0;
  DRect r{0, 0, current_render_size_->width, current_render_size_->height};
  double scale = FitInRect(&r, requested.width, requested.height);
  *out = DSize{r.right - r.left, r.bottom - r.top};
  return scale;
}

void DragDropSession::GetDragImageEndRenderSize(DSize *out) const {
  if (!out) return;
  // An explicit end size wins, then the default size, then the unfitted start size.
  if (has_end_render_size_) *out = end_render_size_;
  else if (default_render_size_) *out = *default_render_size_;
  else GetDragImageStartRenderSize(out, true);
}

void DragDropSession::GetDragImageOrigin(DPOINT *out, DSize size) const {
  if (!out) return;
  DSize s{0, 0};
  GetDragImageStartRenderSize(&s, false);
  // The origin is relative to the fitted start size and scales with the image: (20, 10) on 100 by
  // 50 becomes (40, 20) on 200 by 100. The size test also prevents a division by zero.
  if (origin_ && s.width > 0 && s.height > 0) {
    *out = DPOINT{origin_->x * size.width / s.width, origin_->y * size.height / s.height};
  } else {
    // Without an origin (or a start size to scale it by) the image hangs by its centre.
    *out = DPOINT{size.width * 0.5, size.height * 0.5};
  }
}

void DragDropSession::TryDestroy() {
  // While the size animation runs, destruction is only noted; the last timer tick carries it out.
  if (animating_) destroy_requested_ = 1;
  else Destroy();
}

void DragDropSession::RemoveDragImageSizeAnimationTimer() {
  if (animating_) {
    if (Application *app = GetAppSingleton()) {
      // The delegate is built again from the same object and handler to name the timer to remove.
      AppDelegate d{this, QuiHandler(&DragDropSession::DragImageSizeAnimationTimer)};
      app->RemoveTimer(&d);
    }
  }
  animating_ = 0;
}

void DragDropSession::DragImageSizeAnimationTimer(Object *, EventArgs *args) {
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  if (!tick) return;
  // Elapsed time over a fixed length of 0.4, capped so the last tick lands on the end size. From
  // width 100 to 200, a t of 0.1 gives 0.25 of the way, so 125.
  double t = (tick->GetTimeStamp() - anim_start_time_) / tick->GetFrequency();
  double p = std::min(t, 0.4) / 0.4;
  _SetDragImageRenderSize(DSize{anim_start_.width + (anim_end_.width - anim_start_.width) * p,
                                anim_start_.height + (anim_end_.height - anim_start_.height) * p});
  if (t < 0.4) return;
  // Keeps the session alive while its timer is removed and drop handlers run.
  AddRef();
  RemoveDragImageSizeAnimationTimer();
  if (pending_drop_) {
    // The field is cleared before routing, so a handler that destroys the session does not make
    // _Destroy release the same arguments.
    TouchEventArgs *drop = pending_drop_;
    pending_drop_ = nullptr;
    Drop(drop);
    ReleaseTarget();
    drop->Release();
  }
  if (destroy_requested_) Destroy();
  else Release();
}

// Returns false for other event types or a null out, and writes out only on success.
bool ItemDragDropEventFromArgs(EventArgs *args, Element *view, ItemDragDropEvent *out) {
  auto *dd = dynamic_cast<DragDropEventArgs *>(args);
  if (!dd || !out) return false;
  ItemDragDropEvent e;
  e.type = dd->GetDDType();
  e.position = dd->GetPosition();
  e.touch_id = dd->GetID();
  e.time = dd->GetTime();
  DragDropSession *session = dd->RetainDragDropSession();
  // An event without a session counts as coming from this view.
  e.from_this_grid = !session || session->GetSource() == view;
  QuiReleaseClear(session);
  // The arguments hold both elements for as long as the event runs.
  Object *origin = dd->RetainOrigSource();
  e.origin = dynamic_cast<Element *>(origin);
  if (origin) origin->Release();
  Element *alternate = dd->RetainAlternateEle();
  e.alternate = alternate;
  QuiReleaseClear(alternate);
  // Only drop events routed by a session carry the array; for other stages item_count keeps its
  // initial value.
  if (QuiArray *array = dd->RetainArray()) {
    e.item_count = array->GetCount();
    array->Release();
  }
  *out = e;
  return true;
}

// ---- QuiDragDrop ----

QuiDragDrop::~QuiDragDrop() { _DestroyAllSessions(); }

QuiDragDrop *QuiDragDrop::GetQuiDragDrop() {
  static QuiDragDrop registry;
  return &registry;
}

// Any earlier session for the identifier is ended first. The new one enters the map only after its
// constructor has routed the start events, so those handlers cannot look it up by identifier yet.
DragDropSession *QuiDragDrop::_CreateDDSession(uint32_t touch_id, Element *source) {
  _DestroySession(touch_id);
  auto *session = new DragDropSession(source);
  session->AddRef();
  // The source's StartDragDrop handler may have started another session for the identifier.
  _DestroySession(touch_id);
  sessions_[touch_id] = session;
  return session;
}

// The returned pointer carries no added reference.
DragDropSession *QuiDragDrop::_GetDDSession(uint32_t touch_id) const {
  auto it = sessions_.find(touch_id);
  return it == sessions_.end() ? nullptr : it->second;
}

void QuiDragDrop::_DestroySession(uint32_t touch_id) {
  auto it = sessions_.find(touch_id);
  if (it == sessions_.end()) return;
  DragDropSession *session = it->second;
  // The entry leaves the map before the session ends, because Destroy routes an end event whose
  // handlers may use the registry again.
  sessions_.erase(it);
  // An animating session is left to finish and deliver its pending drop; its last tick then sees
  // the request and destroys it.
  if (session->IsAnimating()) {
    session->SetDestroyRequested();
    session->Release();
  } else {
    session->Destroy();
  }
}

// Starts again from the first entry each time, since end-event handlers may change the map and
// invalidate an iterator.
void QuiDragDrop::_DestroyAllSessions() {
  while (!sessions_.empty()) _DestroySession(sessions_.begin()->first);
}

}  // namespace PubQuindle
