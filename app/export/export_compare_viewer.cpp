/*
 * Binds two photo viewers and their zoom and compare controls to the base class's zoom functions.
 * Init finds the elements and hooks their events, and clicks then lead to SetDisplayMode, FitIn,
 * ZoomActual or ZoomStep. Scale, offset and fit are read from the left viewer, even while the
 * right one alone is visible. Events of the left viewer keep m_dReferenceScale, its fit scale,
 * current; DoFitToRect needs that scale and tries again by timer while it is still 0. Uninit
 * unhooks the handlers before it drops the element pointers.
 */
#include "export_compare_viewer.h"

#include <algorithm>

#include "ViewerElements.h"
#include "export_dlg.h"
#include "face_info.h"
#include "quindle/Button.h"
#include "quindle/EventArgs.h"

using namespace PubQuindle;

namespace {

constexpr uint32_t kClick = 0x30000;
constexpr uint32_t kPropertyChangedEvent = 0x20011, kViewerEvent = 0x20024;

// Picks the property changes after which the left viewer's fit scale is read again. The range test
// relies on the ids from kPropActualX to kPropActualHeight being numbered consecutively.
bool IsSizeOrFrameProperty(uint32_t id) {
  return (id >= kPropActualX && id <= kPropActualHeight) || id == kPropFrameRect || id == kPropPP2MPFun;
}

// Fit-in takes precedence: when it is set, scale and offset are ignored, because the viewer works
// both out for its own size.
void ApplyState(PhotoViewer *viewer, bool fit_in, double scale, const DPOINT &offset) {
  if (fit_in) {
    viewer->SetFitIn();
    return;
  }
  viewer->SetOffset(&offset);
  viewer->SetScale(scale);
}

}  // namespace

double ExportFitToRectScale(double W, double H, double rw, double rh, double fit) {
  double s = rh * W > rw * H ? H / rh : W / rw;
  s = std::max(s * 0.9, fit);
  return std::min(s, 4.0);
}

// The callback is reference-counted and may outlive the viewer. The viewer nulls m_pViewer when it
// goes, so a late tick does nothing.
void CExportFirstShowFitToFaceTimerCallBack::OnTimer(double) {
  if (m_pViewer) m_pViewer->RetryFitToFace();
}

CExportCompareViewer::CExportCompareViewer(Application *app, Element *root, CExportDlg *dlg)
    : CComparePhotoViewer(app, root), m_pDlg(dlg) {}

// Covers a viewer destroyed without Uninit: the callback must not keep a pointer to a freed
// object.
CExportCompareViewer::~CExportCompareViewer() {
  if (m_pFitCallBack) m_pFitCallBack->m_pViewer = nullptr;
}

// Both photo viewers are required, or Init fails before anything is hooked. The four controls may
// be missing, which is why every later use tests them for null.
bool CExportCompareViewer::Init() {
  if (!m_pApp || !m_pRoot) return false;
  m_pLeft = FindElementAs<PhotoViewer>(m_pRoot, "pv_Ctrl_left");
  if (m_pLeft) m_pLeft->SetVisible(0);
  m_pRight = FindElementAs<PhotoViewer>(m_pRoot, "pv_Ctrl_right");
  if (m_pRight) m_pRight->SetVisible(0);
  if (!m_pLeft || !m_pRight) return false;
  RetainIVIViewers();
  m_pCompareBox = FindElementAs<CheckBox>(m_pRoot, "Chk_Compare");
  m_pZoomBox = FindElementAs<CheckBox>(m_pRoot, "Chk_Zoom");
  m_pZoomIn = FindElementAs<Element>(m_pRoot, "Btn_ZoomIn");
  m_pZoomOut = FindElementAs<Element>(m_pRoot, "Btn_ZoomOut");
  BindHandlers(true);
  return true;
}

// m_bBound makes repeated calls harmless: a second bind does not hook the handlers twice, and an
// Uninit after a failed Init removes nothing. Adding and removing pass the same code, object and
// handler.
void CExportCompareViewer::BindHandlers(bool bind) {
  if (bind == m_bBound) return;
  m_bBound = bind;
  auto hook = [&](Element *e, uint32_t code, QuiEventHandler h) {
    if (!e) return;
    if (bind) e->AddEventHandler(code, this, h);
    else e->RemoveEventHandler(code, this, h);
  };
  for (PhotoViewer *v : {m_pLeft.get(), m_pRight.get()}) {
    // The handlers are named through the base class but are virtual, so the overrides in this
    // class run.
    hook(v, kPropertyChangedEvent, QuiHandler(&CComparePhotoViewer::OnViewerPropertyChanged));
    hook(v, kViewerEvent, QuiHandler(&CComparePhotoViewer::OnViewerIntegrate));
  }
  hook(m_pCompareBox, kClick, QuiHandler(&CExportCompareViewer::OnCompareClicked));
  hook(m_pZoomBox, kClick, QuiHandler(&CExportCompareViewer::OnZoomBoxClicked));
  hook(m_pZoomIn, kClick, QuiHandler(&CExportCompareViewer::OnZoomInClicked));
  hook(m_pZoomOut, kClick, QuiHandler(&CExportCompareViewer::OnZoomOutClicked));
}

// The timer and its callback go first so that no retry can start during the teardown. m_pRoot ends
// up null, which makes a later Init on this object return false.
void CExportCompareViewer::Uninit() {
  if (m_pFitTimer) m_pFitTimer->RemoveTimer();
  m_pFitTimer.reset();
  if (m_pFitCallBack) m_pFitCallBack->m_pViewer = nullptr;
  m_pFitCallBack = nullptr;
  // Has to happen while the element pointers are still set: hook skips null elements and would
  // leave their handlers registered.
  BindHandlers(false);
  if (m_bAnimating) StopZoomAnimation();
  ClearListeners();
  m_pCompareBox = nullptr;
  m_pZoomBox = nullptr;
  m_pZoomIn = nullptr;
  m_pZoomOut = nullptr;
  ReleaseIVIViewers();
  m_pLeftProvider = nullptr;
  m_pRightProvider = nullptr;
  m_pLeft = nullptr;
  m_pRight = nullptr;
  m_pRoot = nullptr;
}

void CExportCompareViewer::Reset() {
  StopPendingFit();
  if (m_bAnimating) StopZoomAnimation();
  // The qualified call bypasses this class's own Uninit, so elements, handlers and viewers stay in
  // place.
  CComparePhotoViewer::Uninit();  // the reference scale
}

// Mode 2 shows both sides, 1 the left and 0 the right. The left viewer's scale, offset and fit are
// read before the switch and given to each side that is shown, so the picture does not jump.
void CExportCompareViewer::SetDisplayMode(int32_t mode) {
  StopPendingFit();
  if (m_bAnimating) StopZoomAnimation();
  // Done before the early return, so the box is put right even when the mode does not change.
  if (m_pCompareBox) m_pCompareBox->SetChecked(mode == 2 ? 1 : 0);
  if (!m_pLeft || !m_pRight || mode == m_nDisplayMode) return;
  const double scale = m_pLeft->GetScale();
  const bool fit_in = m_pLeft->GetFitIn() != 0;
  DPOINT offset{0, 0};
  m_pLeft->GetOffset(&offset);
  switch (mode) {
    case 2:
      m_pLeft->SetVisible(1);
      m_pRight->SetVisible(1);
      ApplyState(m_pLeft, fit_in, scale, offset);
      ApplyState(m_pRight, fit_in, scale, offset);
      if (m_pLeftViewer) m_pLeftViewer->SyncIVIProvider();
      break;
    case 1:
      m_pLeft->SetVisible(1);
      m_pRight->SetVisible(0);
      ApplyState(m_pLeft, fit_in, scale, offset);
      break;
    case 0:
      m_pLeft->SetVisible(0);
      m_pRight->SetVisible(1);
      ApplyState(m_pRight, fit_in, scale, offset);
      break;
    default:
      // An unknown mode leaves the viewers and m_nDisplayMode as they were.
      return;
  }
  m_nDisplayMode = mode;
}

bool CExportCompareViewer::CanZoomIn() { return !m_bZoomLock && CComparePhotoViewer::CanZoomIn(); }
bool CExportCompareViewer::CanZoomOut() { return !m_bZoomLock && CComparePhotoViewer::CanZoomOut(); }

void CExportCompareViewer::ZoomStep(bool zoom_in, bool keep_mouse_point) {
  if (m_bZoomLock) return;
  CComparePhotoViewer::ZoomStep(zoom_in, keep_mouse_point);
}

// Outside these three modes the getters below answer 0 or false, or leave the output untouched.
static bool InModes(int32_t mode) { return mode == 0 || mode == 1 || mode == 2; }

double CExportCompareViewer::GetScale() {
  return InModes(m_nDisplayMode) && m_pLeft ? m_pLeft->GetScale() : 0;
}

// The caller must preset *out, as DoFitToRect does with {0, 0}, because nothing is written when
// there is no valid mode or left viewer.
void CExportCompareViewer::GetOffset(DPOINT *out) {
  if (out && InModes(m_nDisplayMode) && m_pLeft) m_pLeft->GetOffset(out);
}

bool CExportCompareViewer::IsFitIn() { return InModes(m_nDisplayMode) && m_pLeft && m_pLeft->GetFitIn(); }

// Hands out the left viewer in every mode, including 0 where it is hidden; a caller that needs the
// visible side has to look at *mode.
PhotoViewer *CExportCompareViewer::GetActiveViewer(int32_t *mode) {
  if (mode) *mode = m_nDisplayMode;
  return m_pLeft;
}

// Without a valid mode or a left provider there is no real picture yet, so the answer is true.
bool CExportCompareViewer::IsShowingStandIn() {
  if (!InModes(m_nDisplayMode)) return true;
  return m_pLeftProvider ? m_pLeftProvider->IsGivenSize() : true;
}

void CExportCompareViewer::SetCursorFor(Object *viewer) {
  auto *v = dynamic_cast<Element *>(viewer);
  const bool hand = v && v->IsMouseOver() && CanDragPhoto();
  if (m_CursorSink) m_CursorSink(hand ? ViewerCursor::kOpenHand : ViewerCursor::kArrow);
}

void CExportCompareViewer::UpdateControls() {
  if (m_pZoomIn) m_pZoomIn->SetEnable(CanZoomIn() ? 1 : 0);
  if (m_pZoomOut) m_pZoomOut->SetEnable(CanZoomOut() ? 1 : 0);
  if (m_pZoomBox) m_pZoomBox->SetChecked(m_pLeft && m_pLeft->GetFitIn() ? 1 : 0);
  const bool over = (m_pLeft && m_pLeft->IsMouseOver()) || (m_pRight && m_pRight->IsMouseOver());
  if (m_CursorSink) m_CursorSink(over && CanDragPhoto() ? ViewerCursor::kOpenHand : ViewerCursor::kArrow);
}

void CExportCompareViewer::SetZoomLock(bool lock) {
  m_bZoomLock = lock;
  for (Element *e : {static_cast<Element *>(m_pZoomBox.get()), m_pZoomIn.get(), m_pZoomOut.get()})
    if (e) e->SetEnable(lock ? 0 : 1);
  // The loop enables both zoom buttons without looking at the limits; this then disables the one
  // that can go no further.
  if (!lock) UpdateControls();
}

void CExportCompareViewer::ZoomActual(bool animate) {
  if (m_bZoomLock) return;
  StopPendingFit();
  if (m_bAnimating) StopZoomAnimation();
  const double current = GetScale();
  bool started = false;
  if (animate) {
    // The comparison gives the direction: from 0.4 the animation zooms in to 1.0, from 2.5 it
    // zooms out. When it cannot be set up, the scale is set in one step below.
    started = InitZoomStepAnimation(&m_Zoom, 0, 1.0 > current, m_dReferenceScale, current, false, false, true, Now());
    if (started) StartZoomAnimation();
  }
  if (!started) SetScale(1.0);
  if (m_pZoomBox) m_pZoomBox->SetChecked(0);
  UpdateControls();
}

// Has no lock test, unlike ZoomActual and DoFitToRect, so fitting still works while zooming is
// locked.
void CExportCompareViewer::FitIn(bool animate) {
  if (m_bAnimating) StopZoomAnimation();
  const double current = GetScale();
  bool started = false;
  if (animate) {
    started = InitZoomStepAnimation(&m_Zoom, 0, m_dReferenceScale > current, m_dReferenceScale, current, false, true,
                                    false, Now());
    if (started) StartZoomAnimation();
  }
  if (!started) SetFitIn();
  if (m_pZoomBox) m_pZoomBox->SetChecked(1);
  UpdateControls();
}

// Resetting the count here gives each new request its full number of retries. The timer goes
// straight to DoFitToRect, so its tries add up.
void CExportCompareViewer::FitToRect(const OvaRect &rect, bool animate) {
  m_nRetries = 0;
  DoFitToRect(rect, animate);
}

void CExportCompareViewer::DoFitToRect(const OvaRect &rect, bool animate) {
  if (m_bZoomLock) return;
  int32_t w = 0, h = 0;
  GetImageSize(&w, &h);
  if (w == 0 || h == 0) return;
  if (rect.left < 0 || rect.left > w || rect.right < 0 || rect.right > w || rect.top < 0 || rect.top > h ||
      rect.bottom < 0 || rect.bottom > h)
    return;
  PhotoViewer *master = m_nDisplayMode == 1 ? m_pLeft.get() : m_pRight.get();
  if (!master) return;
  const double rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  // A rectangle without area cannot be framed (the scale would divide by 0).
  if (!(rw > 0) || !(rh > 0)) return;
  if (m_bAnimating) StopZoomAnimation();
  DPOINT current_offset{0, 0};
  GetOffset(&current_offset);
  // The offset is the distance from the rectangle's centre to the image's centre, in image pixels.
  // With w = 1000 and a rectangle from 600 to 800, (1000 - 1400) * 0.5 = -200: its centre at 700
  // lies 200 to the right of 500.
  const DPOINT target{(w - (rect.right + rect.left)) * 0.5, (h - (rect.bottom + rect.top)) * 0.5};
  const double f = m_dReferenceScale, c = GetScale();
  if (f < 1e-9) {
    // Not laid out yet: try again shortly, a bounded number of times.
    if (m_nRetries >= kMaxFitRetries) return;
    // This rectangle is not kept for the retry; RetryFitToFace asks for the current face again.
    ++m_nRetries;
    if (!m_pFitCallBack) m_pFitCallBack = new CExportFirstShowFitToFaceTimerCallBack(this);
    if (!m_pFitTimer) m_pFitTimer = std::make_unique<MyTimer>();
    m_pFitTimer->AddTimer(kFitRetryInterval, false, m_pFitCallBack);
    return;
  }
  const double s = ExportFitToRectScale(master->GetActualWidth(), master->GetActualHeight(), rw, rh, f);
  bool started = false;
  if (animate) {
    ClearZoomAnimation(&m_Zoom);
    started = InitZoomToScaleAnimation(&m_Zoom, s > c, f, c, s, ZoomPoint{current_offset.x, current_offset.y},
                                       ZoomPoint{target.x, target.y}, Now());
    if (started) StartZoomAnimation();
  }
  if (!started) {
    SetScale(s);
    SetOffset(&target);
  }
  UpdateControls();
}

// An installed source replaces the whole lookup. Otherwise any missing link, from the dialog down
// to the feature points, gives false and leaves *out alone.
bool CExportCompareViewer::CurrentFaceRect(OvaRect *out) {
  if (m_FaceRectSource) return m_FaceRectSource(out);
  CCompareFileSetMgr *sets = m_pDlg ? m_pDlg->GetCompareSets() : nullptr;
  if (!sets || !sets->m_pExportSet) return false;
  CZBAutoPtr<CMediaInfo> photo;
  sets->m_pExportSet->GetCurrentMediaInfo(&photo);
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo || !photo->GetFaceInfoSet(&faces) || !faces) return false;
  CZBAutoPtr<CFaceInfo> face;
  if (!faces->GetCurrentFace(&face) || !face) return false;
  const CFaceFeaturePointsParam *points = face->GetFeaturePoints();
  if (!points) return false;
  *out = {points->left, points->top, points->right, points->bottom};
  return true;
}

// The timer is removed first because DoFitToRect adds it again if the viewer is still not laid
// out. Without a face the retries end here.
void CExportCompareViewer::RetryFitToFace() {
  if (m_pFitTimer) m_pFitTimer->RemoveTimer();
  OvaRect rect{0, 0, 0, 0};
  if (CurrentFaceRect(&rect)) DoFitToRect(rect, true);
}

void CExportCompareViewer::StopPendingFit() {
  if (m_pFitTimer) m_pFitTimer->RemoveTimer();
  if (m_bAnimating) StopZoomAnimation();
}

void CExportCompareViewer::OnViewerPropertyChanged(Object *sender, EventArgs *args) {
  if (!sender || !args) return;
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  const uint32_t id = change ? change->GetPropertyIndex() : 0;
  if (m_pLeft && sender == m_pLeft.get() && IsSizeOrFrameProperty(id)) {
    // Refreshed before the listeners are told, so they see a scale that matches the new size.
    m_dReferenceScale = m_pLeft->GetFitInScale();
    if (id == kPropFrameRect) SyncOffset(sender);
  }
  signed char handled = 0;
  NotifyListeners(kPropertyChangedEvent, sender, args, &handled);
  if (id == kPropIsMouseOver) SetCursorFor(sender);
}

void CExportCompareViewer::OnViewerIntegrate(Object *sender, EventArgs *args) {
  if (!sender || !args) return;
  if (m_pLeft && sender == m_pLeft.get()) m_dReferenceScale = m_pLeft->GetFitInScale();
  signed char handled = 0;
  NotifyListeners(kViewerEvent, sender, args, &handled);
}

void CExportCompareViewer::OnCompareClicked(Object *, EventArgs *) {
  SetDisplayMode(m_pCompareBox && m_pCompareBox->IsChecked() ? 2 : 1);
}

void CExportCompareViewer::OnZoomBoxClicked(Object *, EventArgs *) {
  if (m_pZoomBox && m_pZoomBox->IsChecked()) FitIn(true);
  else ZoomActual(true);
}

void CExportCompareViewer::OnZoomInClicked(Object *, EventArgs *) {
  ZoomStep(true, false);
  UpdateControls();
}

void CExportCompareViewer::OnZoomOutClicked(Object *, EventArgs *) {
  ZoomStep(false, false);
  UpdateControls();
}
