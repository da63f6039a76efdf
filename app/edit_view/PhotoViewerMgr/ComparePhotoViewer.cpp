// The before/after viewer pair: display modes, commands to the viewers of the mode, the
// reference scale, listeners, and the zoom step collection and animation.
#include "ComparePhotoViewer.h"

#include <cmath>

#include "ViewerElements.h"

using namespace PubQuindle;

namespace {

// AttachViewerEvents hooks these codes on both viewers, and the handlers pass them on unchanged,
// so a listener's event_code must equal one of them to be called.
constexpr uint32_t kEventPropertyChanged = 0x20011, kEventIntegrate = 0x20024, kEventTouchDown = 0x20000,
                   kEventTouchUp = 0x20001, kEventTouchMove = 0x20002;

// A change to one of these on the visible viewer makes OnViewerPropertyChanged read the fit-in
// scale again. kPropFrameRect also starts the offset sync between the two viewers.
bool IsLayoutProperty(uint32_t id) {
  return id == kPropActualX || id == kPropActualY || id == kPropActualWidth || id == kPropActualHeight ||
         id == kPropFrameRect || id == kPropPP2MPFun;
}

// Fit-in wins over the numbers: when it is set, the scale and offset are ignored, so the target
// viewer works out its own fit.
void ApplyViewState(PhotoViewer *viewer, double scale, bool fit_in, const DPOINT &offset) {
  if (fit_in) {
    viewer->SetFitIn();
    return;
  }
  viewer->SetOffset(&offset);
  viewer->SetScale(scale);
}

}  // namespace

// The step number is fixed when ZoomStep creates the callback: 0 ends the first click collection,
// 1 ends the collection made while an animation runs.
void CMouseWheelTimerCallBack::OnTimer(double) {
  if (m_pOwner) m_pOwner->OnWheelTimer(m_nStep);
}

// Each entry holds one reference on its object, given back by Remove or Clear. An equal entry is
// ignored, so adding twice still needs one Remove.
void ViewerListenerList::Add(const ViewerListener &listener) {
  if (!listener.object) return;
  for (const ViewerListener &l : m_List) {
    if (l == listener) return;
  }
  listener.object->AddRef();
  m_List.push_back(listener);
}

void ViewerListenerList::Remove(const ViewerListener &listener) {
  for (auto it = m_List.begin(); it != m_List.end(); ++it) {
    if (*it == listener) {
      // The pointer is copied out because erase invalidates the iterator, and the entry is gone
      // before Release, which may run code that comes back to this list.
      PubQuindle::IUnknown *object = it->object;
      m_List.erase(it);
      object->Release();
      return;
    }
  }
}

void ViewerListenerList::Clear() {
  std::vector<ViewerListener> old;
  // The list is emptied by the swap before the first Release, so code run by a release finds no
  // stale entries.
  old.swap(m_List);
  for (const ViewerListener &l : old) l.object->Release();
}

// Calls the listeners of the code in the order they were added until one sets its handled flag.
// With A, B and C on one code and B handling it, C is not called. A listener removed during the
// walk can still be called, since the walk uses the copy.
void ViewerListenerList::Notify(uint32_t code, Object *sender, EventArgs *args, signed char *handled) {
  if (handled) *handled = 0;
  // A listener may add or remove listeners: walk a retained copy.
  std::vector<ViewerListener> walk = m_List;
  // The extra references keep the copied objects alive if a listener removes another one. They are
  // released for the whole copy, including entries the walk skipped.
  for (const ViewerListener &l : walk) l.object->AddRef();
  bool stop = false;
  for (const ViewerListener &l : walk) {
    if (stop || l.event_code != code || !l.object || !l.function) continue;
    signed char local = 0;
    (l.object->*l.function)(sender, args, &local);
    if (local) {
      stop = true;
      if (handled) *handled = 1;
    }
  }
  for (const ViewerListener &l : walk) l.object->Release();
}

CComparePhotoViewer::CComparePhotoViewer(Application *app, Element *root) : m_pApp(app), m_pRoot(root) {}

CComparePhotoViewer::~CComparePhotoViewer() {
  // The application timer points at this object, so it must go before the object does. It is
  // removed directly, because StopZoomAnimation would put an object already in destruction into an
  // owning pointer.
  if (m_bAnimating && m_pApp) {
    AppDelegate d{this, QuiHandler(&CComparePhotoViewer::OnZoomTick)};
    m_pApp->RemoveTimer(&d);
  }
}

double CComparePhotoViewer::Now() {
  double t = 0;
  Application::GetCurrentTimeStamp(&t);
  return t;
}

bool CComparePhotoViewer::FindViewers() {
  if (!m_pRoot) return false;
  m_pGrid = FindElementAs<Grid>(m_pRoot, "grid_pv");
  m_pLeft = FindElementAs<PhotoViewer>(m_pRoot, "pv_Ctrl_left");
  m_pRight = FindElementAs<PhotoViewer>(m_pRoot, "pv_Ctrl_right");
  m_pDivider = FindElementAs<Element>(m_pRoot, "Pan_pv");
  // The divider may be missing, and its later uses check for null. Without the grid or either
  // viewer the search fails and no inner viewers are retained.
  if (!m_pGrid || !m_pLeft || !m_pRight) return false;
  RetainIVIViewers();
  return true;
}

// AdoptRef takes over the reference that RetainIVIViewer returns, so no further count is added.
// ReleaseIVIViewers is the counterpart.
void CComparePhotoViewer::RetainIVIViewers() {
  m_pLeftViewer = AdoptRef(m_pLeft->RetainIVIViewer());
  m_pRightViewer = AdoptRef(m_pRight->RetainIVIViewer());
}

void CComparePhotoViewer::ReleaseIVIViewers() {
  if (m_pLeftViewer) m_pLeftViewer->SetIVIProvider(nullptr);
  if (m_pRightViewer) m_pRightViewer->SetIVIProvider(nullptr);
  m_pLeftViewer = nullptr;
  m_pRightViewer = nullptr;
}

bool CComparePhotoViewer::Init() {
  if (!FindViewers()) return false;
  AttachViewerEvents(true);
  return true;
}

// The order matters. Listeners go first, so they hear nothing of the teardown. Events are unhooked
// and the animation stopped while the viewer pointers are still set, since both steps work through
// them. Timers stop before their callbacks are dropped.
void CComparePhotoViewer::ReleaseViewers() {
  ClearListeners();
  AttachViewerEvents(false);
  if (m_bAnimating) StopZoomAnimation();
  StopWheelTimers();
  m_pWheelTimer.reset();
  m_pWheelExtraTimer.reset();
  m_pWheelCallBack = nullptr;
  m_pWheelExtraCallBack = nullptr;
  ReleaseIVIViewers();
  m_pLeft = nullptr;
  m_pRight = nullptr;
  m_pGrid = nullptr;
  m_pRoot = nullptr;
  m_pDivider = nullptr;
}

// Maps the display mode to viewers: 1 is left, 0 is right, 2 is both with the left one first.
// Another mode or a null viewer means no call.
template <class F>
void CComparePhotoViewer::ForModeViewers(F f) {
  if ((m_nDisplayMode == 1 || m_nDisplayMode == 2) && m_pLeft) f(m_pLeft.operator->());
  if ((m_nDisplayMode == 0 || m_nDisplayMode == 2) && m_pRight) f(m_pRight.operator->());
}

// Carries the view over a mode change: scale, fit-in and offset are read from the viewer that
// shows now, the right one in modes 0 and 2, and applied to those of the new mode. Going from 1 to
// 2 gives both viewers the left one's state. The mode is stored last, so events raised during the
// switch are handled under the old one.
void CComparePhotoViewer::SetDisplayMode(int32_t mode) {
  if (mode == m_nDisplayMode || !m_pLeft || !m_pRight) return;
  PhotoViewer *from = (m_nDisplayMode == 0 || m_nDisplayMode == 2) ? m_pRight : m_pLeft;
  const double scale = from->GetScale();
  const bool fit_in = from->GetFitIn() != 0;
  DPOINT offset{0, 0};
  from->GetOffset(&offset);
  if (m_pGrid) {
    // Runs from the last definition down so that removals don't shift the indexes still to come:
    // with three, it removes 2, then 1. Definition 0 stays, and mode 2 adds its equal partner at
    // index 1.
    for (long i = m_pGrid->GetDefinitionCount(1) - 1; i >= 1; --i) m_pGrid->RemoveDefinition(1, i);
    if (mode == 2) {
      const GridDefinition column{16, kLengthRatio, 1.0};
      m_pGrid->InsertDefinition(1, 1, &column);
    }
  }
  auto show = [](Element *e, bool on) {
    if (e) e->SetVisible(on ? 1 : 0);
  };
  switch (mode) {
    case 0:
      show(m_pLeft, false), show(m_pRight, true), show(m_pDivider, false);
      ApplyViewState(m_pRight, scale, fit_in, offset);
      break;
    case 1:
      show(m_pLeft, true), show(m_pRight, false), show(m_pDivider, false);
      ApplyViewState(m_pLeft, scale, fit_in, offset);
      break;
    case 2:
      show(m_pLeft, true), show(m_pRight, true), show(m_pDivider, true);
      ApplyViewState(m_pLeft, scale, fit_in, offset);
      if (m_pLeftViewer) m_pLeftViewer->SyncIVIProvider();
      ApplyViewState(m_pRight, scale, fit_in, offset);
      break;
    default:
      break;
  }
  m_nDisplayMode = mode;
}

// The lower limit is the fit-in scale of the visible viewer, which moves with the layout, so the
// same input can clamp differently after a resize. With a reference of 0.2, a scale of 0.1 becomes
// 0.2.
double CComparePhotoViewer::ClampScale(double s) {
  if (s < m_dReferenceScale) return m_dReferenceScale;
  if (s > m_dMaxScale) return m_dMaxScale;
  return s;
}

// In mode 2 the right viewer answers for the pair. A result of 0 means there is no viewer to ask,
// which KeepPointerPoint treats as unusable.
double CComparePhotoViewer::GetScale() {
  if (m_nDisplayMode == 1) return m_pLeft ? m_pLeft->GetScale() : 0;
  if (m_nDisplayMode == 0 || m_nDisplayMode == 2) return m_pRight ? m_pRight->GetScale() : 0;
  return 0;
}

// Leaves the output untouched when the mode has no viewer, so callers set it to zero first.
void CComparePhotoViewer::GetOffset(DPOINT *out) {
  if (!out) return;
  if (m_nDisplayMode == 1 && m_pLeft) m_pLeft->GetOffset(out);
  else if ((m_nDisplayMode == 0 || m_nDisplayMode == 2) && m_pRight) m_pRight->GetOffset(out);
}

bool CComparePhotoViewer::IsFitIn() {
  if (m_nDisplayMode == 1) return m_pLeft && m_pLeft->GetFitIn();
  if (m_nDisplayMode == 0 || m_nDisplayMode == 2) return m_pRight && m_pRight->GetFitIn();
  return false;
}

PhotoViewer *CComparePhotoViewer::GetActiveViewer(int32_t *mode) {
  if (mode) *mode = m_nDisplayMode;
  return (m_nDisplayMode == 0 || m_nDisplayMode == 2) ? m_pRight : m_pLeft;
}

bool CComparePhotoViewer::IsShowingStandIn() {
  CImgDataProvider *p = nullptr;
  if (m_nDisplayMode == 1) p = m_pLeftProvider;
  else if (m_nDisplayMode == 0 || m_nDisplayMode == 2) p = m_pRightProvider;
  return p ? p->IsGivenSize() : true;
}

// Attaching and detaching go through the same list of codes and handlers, so a hook added here is
// also removed. It needs the viewer pointers and must run before they are cleared.
void CComparePhotoViewer::AttachViewerEvents(bool attach) {
  for (PhotoViewer *v : {m_pLeft.operator->(), m_pRight.operator->()}) {
    if (!v) continue;
    auto hook = [&](uint32_t code, QuiEventHandler h) {
      if (attach) v->AddEventHandler(code, this, h);
      else v->RemoveEventHandler(code, this, h);
    };
    hook(kEventPropertyChanged, QuiHandler(&CComparePhotoViewer::OnViewerPropertyChanged));
    hook(kEventIntegrate, QuiHandler(&CComparePhotoViewer::OnViewerIntegrate));
    hook(kEventTouchDown, QuiHandler(&CComparePhotoViewer::OnViewerTouchDown));
    hook(kEventTouchUp, QuiHandler(&CComparePhotoViewer::OnViewerTouchUp));
    hook(kEventTouchMove, QuiHandler(&CComparePhotoViewer::OnViewerTouchMove));
  }
}

void CComparePhotoViewer::NotifyListeners(uint32_t code, Object *sender, EventArgs *args, signed char *handled) {
  m_Listeners.Notify(code, sender, args, handled);
}

// The reference scale follows the visible viewer alone, while a frame change of either viewer can
// sync offsets. Both happen before the listeners run, so they see the updated state. Arguments of
// another type give id 0 and are still passed on.
void CComparePhotoViewer::OnViewerPropertyChanged(Object *sender, EventArgs *args) {
  if (!sender || !args) return;
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  const uint32_t id = change ? change->GetPropertyIndex() : 0;
  PhotoViewer *visible = VisibleViewer();
  if (visible && sender == visible && IsLayoutProperty(id)) m_dReferenceScale = visible->GetFitInScale();
  if (id == kPropFrameRect) SyncOffset(sender);
  signed char handled = 0;
  NotifyListeners(kEventPropertyChanged, sender, args, &handled);
}

void CComparePhotoViewer::OnViewerIntegrate(Object *sender, EventArgs *args) {
  if (!sender || !args) return;
  PhotoViewer *visible = VisibleViewer();
  if (visible && sender == visible) m_dReferenceScale = visible->GetFitInScale();
  signed char handled = 0;
  NotifyListeners(kEventIntegrate, sender, args, &handled);
}

void CComparePhotoViewer::OnViewerTouchDown(Object *sender, EventArgs *args) {
  // The flag ends here: it stops later listeners but is not reported back to the viewer.
  signed char handled = 0;
  if (sender && args) NotifyListeners(kEventTouchDown, sender, args, &handled);
}

void CComparePhotoViewer::OnViewerTouchUp(Object *sender, EventArgs *args) {
  signed char handled = 0;
  if (sender && args) NotifyListeners(kEventTouchUp, sender, args, &handled);
}

void CComparePhotoViewer::OnViewerTouchMove(Object *sender, EventArgs *args) {
  signed char handled = 0;
  if (sender && args) NotifyListeners(kEventTouchMove, sender, args, &handled);
}

// The value is passed on unclamped, to the viewers of the mode and then to the view delegate.
// Callers that need the limits must apply them first.
void CComparePhotoViewer::SetScale(double scale) {
  ForModeViewers([&](PhotoViewer *v) { v->SetScale(scale); });
  if (m_pViewDelegate) m_pViewDelegate->SetScale(scale);
}

void CComparePhotoViewer::SetOffset(const DPOINT *offset) {
  if (!offset) return;
  ForModeViewers([&](PhotoViewer *v) { v->SetOffset(offset); });
  if (m_pViewDelegate) m_pViewDelegate->SetOffset(offset);
}

void CComparePhotoViewer::SetFitIn() {
  ForModeViewers([&](PhotoViewer *v) { v->SetFitIn(); });
  if (m_pViewDelegate) m_pViewDelegate->SetFitIn();
}

// Dragging needs a zoom away from the fit-in scale. The tolerance kZoomEqual keeps rounding
// differences from counting as zoomed.
bool CComparePhotoViewer::CanDragPhoto() {
  return std::fabs(GetScale() - m_dReferenceScale) > kZoomEqual && !IsFitIn();
}

// The sides value is a bit set: 1 is left, 2 is right, 3 is both. Each chosen side gets a new
// provider of its own over the same image, replacing the former one. A non-null size marks the
// image as shown at a given size instead of its own.
void CComparePhotoViewer::PutProviders(int sides, CImageData *image, const int32_t *given_size) {
  for (int side : {1, 2}) {
    if (!(sides & side)) continue;
    CZBAutoPtr<CImgDataProvider> provider(new CImgDataProvider);
    provider->SetImage(image, given_size != nullptr, given_size);
    (side == 1 ? m_pLeftProvider : m_pRightProvider) = provider;
    IVIViewer *viewer = side == 1 ? m_pLeftViewer : m_pRightViewer;
    if (viewer) viewer->SetIVIProvider(provider);
  }
}

void CComparePhotoViewer::SetImages(int sides, CImageData *image) { PutProviders(sides, image, nullptr); }

void CComparePhotoViewer::SetImagesEx(int sides, CImageData *image, const int32_t *size) {
  if (image && size) PutProviders(sides, image, size);
}

// Keeps a side's existing provider, changes the image inside it and asks the viewer to sync, where
// SetImages installs a new provider. A side that has none yet falls back to PutProviders.
void CComparePhotoViewer::UpdateImages(int sides, CImageData *image, const int32_t *size) {
  for (int side : {1, 2}) {
    if (!(sides & side)) continue;
    CImgDataProvider *provider = side == 1 ? m_pLeftProvider : m_pRightProvider;
    if (!provider) {
      PutProviders(side, image, size);
      continue;
    }
    provider->SetImage(image, size != nullptr, size);
    IVIViewer *viewer = side == 1 ? m_pLeftViewer : m_pRightViewer;
    if (viewer) viewer->SyncIVIProvider();
  }
}

// The second flag counts only when the first is false: (false, true) clears the left side, (false,
// false) the right.
void CComparePhotoViewer::ClearImages(bool both, bool left) {
  if (both || left) {
    m_pLeftProvider = nullptr;
    if (m_pLeftViewer) m_pLeftViewer->SetIVIProvider(nullptr);
  }
  if (both || !left) {
    m_pRightProvider = nullptr;
    if (m_pRightViewer) m_pRightViewer->SetIVIProvider(nullptr);
  }
}

// The right provider's size stands for both sides. Without that provider the size is 0 x 0, and
// GetImageRect then leaves its output untouched for either side.
void CComparePhotoViewer::GetImageSize(int32_t *width, int32_t *height) {
  const SIZE s = m_pRightProvider ? UnpackSize(m_pRightProvider->GetImageSize()) : SIZE{0, 0};
  if (width) *width = s.cx;
  if (height) *height = s.cy;
}

void CComparePhotoViewer::GetImageRect(int side, OvaRect *out) {
  if (!out || (side != 1 && side != 2)) return;
  PhotoViewer *viewer = side == 1 ? m_pLeft : m_pRight;
  int32_t w = 0, h = 0;
  GetImageSize(&w, &h);
  if (!viewer || w <= 0 || h <= 0) return;
  *out = ViewerPhotoRect(viewer, w, h);
}

// The result is not a side bit as in SetImages: 1 means right, 0 left and -1 neither.
int CComparePhotoViewer::HitTestViewer() {
  if (m_pRight && m_pRight->IsMouseOver()) return 1;
  if (m_pLeft && m_pLeft->IsMouseOver()) return 0;
  return -1;
}

void CComparePhotoViewer::SetCanPan(bool on) {
  if (m_pLeft) m_pLeft->SetCanPanFlag(on ? 1 : 0);
  if (m_pRight) m_pRight->SetCanPanFlag(on ? 1 : 0);
}

// Copies the sender's offset to the other viewer, in mode 2 and only if the sender's side has a
// provider.
void CComparePhotoViewer::SyncOffset(Object *sender) {
  if (m_nDisplayMode != 2 || !m_pLeft || !m_pRight || !sender) return;
  PhotoViewer *from = nullptr, *to = nullptr;
  if (sender == m_pLeft.operator->() && m_pLeftProvider) from = m_pLeft, to = m_pRight;
  else if (sender == m_pRight.operator->() && m_pRightProvider) from = m_pRight, to = m_pLeft;
  if (!from) return;
  DPOINT a{0, 0}, b{0, 0};
  from->GetOffset(&a);
  to->GetOffset(&b);
  // The comparison stops the echo: setting the offset can raise a frame change on the other
  // viewer, which comes back here, finds equal offsets and ends.
  if (a.x != b.x || a.y != b.y) to->SetOffset(&a);
}

void CComparePhotoViewer::SyncScale(bool from_left) {
  if (!m_pLeft || !m_pRight) return;
  if (from_left ? !m_pLeftProvider : !m_pRightProvider) return;
  PhotoViewer *from = from_left ? m_pLeft : m_pRight, *to = from_left ? m_pRight : m_pLeft;
  double scale = from->GetScale();
  DPOINT a{0, 0}, b{0, 0};
  from->GetOffset(&a);
  to->GetOffset(&b);
  // With no scale known yet on either count, there is no number to copy, so both viewers are put
  // in fit-in mode.
  if (scale == 0 && m_dReferenceScale == 0 && from->GetFitIn()) {
    m_pLeft->SetFitIn();
    m_pRight->SetFitIn();
    return;
  }
  // A source below the fit-in scale is raised first, so both sides end equal: with a reference of
  // 0.5 and a source at 0.3, both get 0.5.
  if (m_dReferenceScale > scale) {
    scale = m_dReferenceScale;
    from->SetScale(scale);
  }
  to->SetScale(scale);
  if (a.x != b.x || a.y != b.y) to->SetOffset(&a);
}

void CComparePhotoViewer::SetViewersPosInteger(bool on) {
  ForModeViewers([&](PhotoViewer *v) { v->SetPosInteger(on ? 1 : 0); });
}

// Zoom steps and the animation.

void CComparePhotoViewer::StopWheelTimers() {
  // The direction is left as it was. That does no harm, because ZoomStep looks at it only together
  // with m_bCollecting, which is now false.
  if (m_pWheelTimer) m_pWheelTimer->RemoveTimer();
  if (m_pWheelExtraTimer) m_pWheelExtraTimer->RemoveTimer();
  m_bCollecting = m_bExtending = false;
  m_nClicks = m_nExtraClicks = 0;
}

// Clicks are gathered for a short time and turned into one zoom by OnWheelTimer. When idle, three
// clicks in give a count of 3, and a click out then starts again at 1 with direction -1. During an
// animation, clicks the same way are counted apart to extend it, and a click the other way stops
// it and starts a new collection.
void CComparePhotoViewer::ZoomStep(bool zoom_in, bool keep_mouse_point) {
  const int32_t d = zoom_in ? 1 : -1;
  auto start_collection = [&] {
    // Must come before the count is set, because it resets both counts to zero.
    StopWheelTimers();
    m_nClicks = 1;
    m_nDirection = d;
    m_bKeepMousePoint = keep_mouse_point;
    if (!m_pWheelCallBack) m_pWheelCallBack = new CMouseWheelTimerCallBack(this, 0);
    if (!m_pWheelTimer) m_pWheelTimer = std::make_unique<MyTimer>();
    m_pWheelTimer->AddTimer(kWheelCollect, false, m_pWheelCallBack);
    m_bCollecting = true;
  };
  if (!m_bAnimating) {
    if (d == m_nDirection && m_bCollecting) ++m_nClicks;
    else start_collection();
    UpdateControls();
    return;
  }
  if ((m_Zoom.zoom_in != 0) == zoom_in) {
    if (m_bExtending) {
      ++m_nExtraClicks;
      return;
    }
    // The first extra click starts the second timer. Later ones only raise the count and do not
    // restart the time.
    m_nExtraClicks = 1;
    m_bKeepMousePoint = keep_mouse_point;
    if (!m_pWheelExtraCallBack) m_pWheelExtraCallBack = new CMouseWheelTimerCallBack(this, 1);
    if (!m_pWheelExtraTimer) m_pWheelExtraTimer = std::make_unique<MyTimer>();
    m_pWheelExtraTimer->AddTimer(kWheelExtend, false, m_pWheelExtraCallBack);
    m_bExtending = true;
    return;
  }
  // Has to precede the new collection: stopping the animation also stops the wheel timers and
  // would cancel the one just started.
  StopZoomAnimation();
  start_collection();
}

void CComparePhotoViewer::OnWheelTimer(int step) {
  // Keeps the object alive until the end of the call, whatever the timer and viewer calls below
  // release.
  CZBAutoPtr<CComparePhotoViewer> hold(this);
  if (step == 0) {
    // The collected values are copied to locals because the state is reset before the zoom starts,
    // leaving the next click to open a new collection.
    const bool zoom_in = m_nDirection == 1;
    const int steps = ZoomStepsForCount(m_nClicks);
    const bool keep = m_bKeepMousePoint;
    if (m_pWheelTimer) m_pWheelTimer->RemoveTimer();
    m_bCollecting = false;
    m_nClicks = 0;
    m_nDirection = 0;
    m_bKeepMousePoint = true;
    ClearZoomAnimation(&m_Zoom);
    if (zoom_in ? CanZoomIn() : CanZoomOut()) {
      if (InitZoomStepAnimation(&m_Zoom, steps, zoom_in, m_dReferenceScale, GetScale(), keep, false, false, Now()))
        StartZoomAnimation();
    }
    return;
  }
  const int steps = ZoomStepsForCount(m_nExtraClicks);
  if (m_pWheelExtraTimer) m_pWheelExtraTimer->RemoveTimer();
  m_bExtending = false;
  m_nExtraClicks = 0;
  m_bKeepMousePoint = true;
  // The animation may have ended while the extra clicks were gathered; they are then dropped.
  if (!m_bAnimating || !(m_Zoom.zoom_in ? CanZoomIn() : CanZoomOut())) return;
  const double elapsed = Now() - m_Zoom.start_time;
  double y = 0, slope = 0;
  // The curve's argument advances by 2 over kZoomDuration, so half the duration gives 1. The slope
  // at this moment is handed to the extension along with the current scale.
  if (EvaluateZoomCurve(&m_Zoom, 2.0 * elapsed / kZoomDuration, &y, &slope))
    ExtendZoomStepAnimation(&m_Zoom, steps, slope, m_dReferenceScale, GetScale(), Now());
}

void CComparePhotoViewer::StartZoomAnimation() {
  // Without an application there is no timer, so m_bAnimating stays false and later clicks are
  // collected as in the idle state.
  if (!m_pApp) return;
  AppDelegate d{this, QuiHandler(&CComparePhotoViewer::OnZoomTick)};
  m_pApp->AddTimer(&d);
  m_bAnimating = true;
  // Whole-number positions are off while the animation runs; StopZoomAnimation turns them on
  // again.
  SetViewersPosInteger(false);
}

void CComparePhotoViewer::StopZoomAnimation() {
  CZBAutoPtr<CComparePhotoViewer> hold(this);
  if (m_pApp) {
    AppDelegate d{this, QuiHandler(&CComparePhotoViewer::OnZoomTick)};
    m_pApp->RemoveTimer(&d);
  }
  StopWheelTimers();
  ClearZoomAnimation(&m_Zoom);
  m_bAnimating = false;
  SetViewersPosInteger(true);
  UpdateControls();
}

// Shifts the offset so that the photo point under the pointer stays there. The distance from the
// photo's centre is divided by each scale, so the offset is in photo units. With the pointer 100
// to the right and the scale going from 0.5 to 1, the offset changes by -200 + 100 = -100.
void CComparePhotoViewer::KeepPointerPoint(double old_scale, double new_scale) {
  POINT p{0, 0};
  if (!m_PointerSource || !m_PointerSource(&p) || old_scale <= 0 || new_scale <= 0) return;
  OvaRect r{0, 0, 0, 0};
  GetImageRect(2, &r);
  auto inside = [&](const OvaRect &q) { return p.x >= q.left && p.x <= q.right && p.y >= q.top && p.y <= q.bottom; };
  // The right photo is tried first, then the left, each with its own centre. A pointer outside
  // both leaves the offset alone.
  if (!inside(r)) {
    r = {0, 0, 0, 0};
    GetImageRect(1, &r);
    if (!inside(r)) return;
  }
  const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  DPOINT offset{0, 0};
  GetOffset(&offset);
  const double dx = p.x - cx, dy = p.y - cy;
  offset.x = offset.x - dx / old_scale + dx / new_scale;
  offset.y = offset.y - dy / old_scale + dy / new_scale;
  SetOffset(&offset);
}

void CComparePhotoViewer::OnZoomTick(Object *, EventArgs *args) {
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  if (!tick || !m_bAnimating) return;
  CZBAutoPtr<CComparePhotoViewer> hold(this);
  // Read before anything is applied, as KeepPointerPoint needs the scale from before this tick.
  const double old_scale = GetScale();
  DPOINT offset{0, 0};
  GetOffset(&offset);
  const ZoomTickResult r =
      ComputeZoomTick(m_Zoom, tick->GetTimeStamp(), tick->GetFrequency(), old_scale, ZoomPoint{offset.x, offset.y});
  if (r.set_scale) SetScale(r.scale);
  if (r.set_offset) {
    const DPOINT o{r.offset.x, r.offset.y};
    SetOffset(&o);
  }
  // Runs after the tick's own scale and offset are set, because it corrects the offset the viewers
  // have now.
  if (m_Zoom.keep_mouse_point && r.set_scale) KeepPointerPoint(old_scale, r.scale);
  if (r.done) {
    // The last tick sets the exact targets. An end at the reference scale becomes fit-in mode and
    // not a fixed number, and a target out of range is not applied.
    if (m_Zoom.scale_on) {
      if (m_Zoom.ends_at_reference) SetFitIn();
      else if (IsScaleInRange(m_Zoom.to_scale)) SetScale(m_Zoom.to_scale);
    }
    if (m_Zoom.offset_on) {
      const DPOINT o{m_Zoom.to_offset.x, m_Zoom.to_offset.y};
      SetOffset(&o);
    }
    // Comes after the targets are used, since it clears m_Zoom.
    StopZoomAnimation();
  }
  UpdateControls();
}

bool CComparePhotoViewer::StartZoomStepTo(bool to_fit) {
  const double current = GetScale();
  const bool started = to_fit ? InitZoomStepAnimation(&m_Zoom, 0, m_dReferenceScale > current, m_dReferenceScale,
                                                       current, false, true, false, Now())
                              : InitZoomStepAnimation(&m_Zoom, 0, 1.0 > current, m_dReferenceScale, current, false,
                                                      false, true, Now());
  if (started) StartZoomAnimation();
  return started;
}
