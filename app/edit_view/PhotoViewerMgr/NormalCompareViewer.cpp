// The edit view's compare viewer: its layout, controls, labels, cursors and zoom commands.
#include "NormalCompareViewer.h"

#include <algorithm>
#include <cmath>

#include "ViewerElements.h"

using namespace PubQuindle;

namespace {

// Turns clicks, timers and direct calls into display mode, scale and offset changes on the base
// viewer, then brings buttons, check boxes and cursor in line with the result. Init must come
// first, since it loads the layout and looks up the viewers and controls used everywhere else. A
// zoom to a rectangle needs the base's reference scale; until there is one, the rectangle is
// stored and a short timer tries again. Two one-shot timers, for the labels and for the fit to the
// face, are stopped before the viewer goes away.
constexpr uint32_t kEventPropertyChanged = 0x20011, kEventIntegrate = 0x20024;
constexpr const char *kControlNames[] = {"Chk_Compare", "Chk_FitIn", "Btn_ZoomIn", "Btn_ZoomOut", "Pan_Before",
                                         "Pan_After"};

}  // namespace

CNormalCompareViewer::CNormalCompareViewer(Application *app, Element *root, std::string ui_folder)
    : CComparePhotoViewer(app, root), m_UIFolder(std::move(ui_folder)) {}

CNormalCompareViewer::~CNormalCompareViewer() { RemoveTimers(); }

// Null when the control is missing or is not a check box, so callers test the result before use.
CheckBox *CNormalCompareViewer::CheckBoxAt(int index) const {
  return dynamic_cast<CheckBox *>(m_pControls[index].operator->());
}

bool CNormalCompareViewer::Init() {
  if (!m_pApp || !m_pRoot) return false;
  // Loading goes first because the viewers and the named controls are looked up under the root the
  // layout is inserted into.
  if (!m_Layout.Load(m_pApp, m_pRoot, m_UIFolder + "/LE_PVCtrl.xml")) return false;
  if (!FindViewers()) return false;
  m_pLeft->SetVisible(0);
  m_pRight->SetVisible(0);
  for (int i = 0; i < kControlCount; ++i) m_pControls[i] = FindElementAs<Element>(m_pRoot, kControlNames[i]);
  ShowLabels(false);
  AttachViewerEvents(true);
  return true;
}

void CNormalCompareViewer::AttachViewerEvents(bool attach) {
  for (PhotoViewer *v : {m_pLeft.operator->(), m_pRight.operator->()}) {
    if (!v) continue;
    if (attach) {
      // Registered through the base class's member pointers, but the handlers are virtual, so a
      // property change still arrives at this class's override.
      v->AddEventHandler(kEventPropertyChanged, this, QuiHandler(&CComparePhotoViewer::OnViewerPropertyChanged));
      v->AddEventHandler(kEventIntegrate, this, QuiHandler(&CComparePhotoViewer::OnViewerIntegrate));
    } else {
      v->RemoveEventHandler(kEventPropertyChanged, this, QuiHandler(&CComparePhotoViewer::OnViewerPropertyChanged));
      v->RemoveEventHandler(kEventIntegrate, this, QuiHandler(&CComparePhotoViewer::OnViewerIntegrate));
    }
  }
  // Indexed by the control enum, as the name table is: the order of the first four entries must
  // match in all three places.
  const QuiEventHandler clicks[] = {QuiHandler(&CNormalCompareViewer::OnCompareClicked),
                                    QuiHandler(&CNormalCompareViewer::OnFitInClicked),
                                    QuiHandler(&CNormalCompareViewer::OnZoomInClicked),
                                    QuiHandler(&CNormalCompareViewer::OnZoomOutClicked)};
  for (int i = kChkCompare; i <= kBtnZoomOut; ++i) {
    Element *e = m_pControls[i];
    if (!e) continue;
    if (attach) e->AddEventHandler(kEventClicked, this, clicks[i]);
    else e->RemoveEventHandler(kEventClicked, this, clicks[i]);
  }
}

void CNormalCompareViewer::OnCompareClicked(Object *, EventArgs *) {
  CheckBox *box = CheckBoxAt(kChkCompare);
  if (box) SetDisplayMode(box->IsChecked() ? 2 : 0);
}

void CNormalCompareViewer::OnFitInClicked(Object *, EventArgs *) {
  CheckBox *box = CheckBoxAt(kChkFitIn);
  if (!box) return;
  if (box->IsChecked()) ZoomToFitIn(true);
  else ZoomToActualSize(true);
}

void CNormalCompareViewer::OnZoomInClicked(Object *, EventArgs *) { ZoomIn(); }

void CNormalCompareViewer::OnZoomOutClicked(Object *, EventArgs *) { ZoomOut(); }

void CNormalCompareViewer::OnViewerPropertyChanged(Object *sender, EventArgs *args) {
  // The base handles every property change first; below, only a change of the mouse-over state
  // goes on to set the cursor.
  CComparePhotoViewer::OnViewerPropertyChanged(sender, args);
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (!sender || !change || change->GetPropertyIndex() != kPropIsMouseOver) return;
  auto *viewer = dynamic_cast<PhotoViewer *>(sender);
  SetCursor(viewer && viewer->IsMouseOver() && CanDragPhoto() ? ViewerCursor::kOpenHand : ViewerCursor::kArrow);
}

void CNormalCompareViewer::SetCursor(ViewerCursor cursor) {
  m_Cursor = cursor;
  if (m_CursorSink) m_CursorSink(cursor);
}

void CNormalCompareViewer::UpdateControls() {
  if (m_pControls[kBtnZoomIn]) m_pControls[kBtnZoomIn]->SetEnable(CanZoomIn() ? 1 : 0);
  if (m_pControls[kBtnZoomOut]) m_pControls[kBtnZoomOut]->SetEnable(CanZoomOut() ? 1 : 0);
  if (CheckBox *fit = CheckBoxAt(kChkFitIn)) fit->SetChecked(IsFitIn() ? 1 : 0);
  SetCursor(HitTestViewer() >= 0 && CanDragPhoto() ? ViewerCursor::kOpenHand : ViewerCursor::kArrow);
}

void CNormalCompareViewer::ShowLabels(bool on) {
  for (int i : {kPanBefore, kPanAfter}) {
    if (m_pControls[i]) m_pControls[i]->SetVisible(on ? 1 : 0);
  }
}

void CNormalCompareViewer::OnLabelTimer() {
  if (m_pLabelTimer) m_pLabelTimer->RemoveTimer();
  ShowLabels(false);
}

void CNormalCompareViewer::SetDisplayMode(int32_t mode) {
  // A waiting fit or a running animation was begun for the old mode, so both end before the base
  // switches viewers.
  StopFitToFaceTimer();
  if (IsAnimating()) StopZoomAnimation();
  CComparePhotoViewer::SetDisplayMode(mode);
  if (CheckBox *box = CheckBoxAt(kChkCompare)) box->SetChecked(mode == 2 ? 1 : 0);
  // Removed before it is added again, so switching to side by side twice gives the labels a full 3
  // s from the second switch.
  if (m_pLabelTimer) m_pLabelTimer->RemoveTimer();
  if (mode != 2) {
    ShowLabels(false);
    return;
  }
  ShowLabels(true);
  if (!m_pLabelCallBack) m_pLabelCallBack = new CShowBeforeAfterTimerCallBack([this] { OnLabelTimer(); });
  if (!m_pLabelTimer) m_pLabelTimer = std::make_unique<MyTimer>();
  m_pLabelTimer->AddTimer(kBeforeAfterSeconds, false, m_pLabelCallBack);
}

void CNormalCompareViewer::RemoveTimers() {
  if (m_pFitTimer) m_pFitTimer->RemoveTimer();
  if (m_pLabelTimer) m_pLabelTimer->RemoveTimer();
  // A callback may outlive this viewer in a timer's hands: it must not call back.
  if (m_pFitCallBack) m_pFitCallBack->Clear();
  if (m_pLabelCallBack) m_pLabelCallBack->Clear();
}

// Stops all activity but keeps controls, callbacks and layout, unlike Destroy. The base sets the
// reference scale to 0, so a later ZoomToRect takes the waiting path until a new scale is known.
void CNormalCompareViewer::Uninit() {
  StopFitToFaceTimer();
  if (m_pLabelTimer) m_pLabelTimer->RemoveTimer();
  if (IsAnimating()) StopZoomAnimation();
  StopWheelTimers();
  CComparePhotoViewer::Uninit();
}

void CNormalCompareViewer::Destroy() {
  RemoveTimers();
  m_pFitTimer.reset();
  m_pLabelTimer.reset();
  m_pFitCallBack = nullptr;
  m_pLabelCallBack = nullptr;
  if (IsAnimating()) StopZoomAnimation();
  // Detaching needs the viewers and controls, so it must come before both are let go below.
  AttachViewerEvents(false);
  ClearListeners();
  for (auto &c : m_pControls) c = nullptr;
  ReleaseViewers();  // null providers; viewers, interfaces, grid, divider and the root
  // Last, once the pointers to elements inside the layout have been dropped.
  m_Layout.Unload();
}

void CNormalCompareViewer::ZoomIn() {
  ZoomStep(true, false);
  UpdateControls();
}

void CNormalCompareViewer::ZoomOut() {
  ZoomStep(false, false);
  UpdateControls();
}

void CNormalCompareViewer::ZoomToActualSize(bool animated) {
  StopFitToFaceTimer();
  if (IsAnimating()) StopZoomAnimation();
  // Jumps straight to 100 % when no animation is wanted or when one cannot be set up.
  if (!animated || !StartZoomStepTo(false)) SetScale(1.0);
  if (CheckBox *fit = CheckBoxAt(kChkFitIn)) fit->SetChecked(0);
  UpdateControls();
}

void CNormalCompareViewer::ZoomToFitIn(bool animated) {
  if (IsAnimating()) StopZoomAnimation();
  if (!animated || !StartZoomStepTo(true)) SetFitIn();
  if (CheckBox *fit = CheckBoxAt(kChkFitIn)) fit->SetChecked(1);
  UpdateControls();
}

// Ignores an empty rectangle or one reaching outside the photo. Otherwise it zooms at once, by
// animation or directly, or stores the request until the viewer has a reference scale.
void CNormalCompareViewer::ZoomToRect(const OvaRect &rect, bool animated) {
  int32_t width = 0, height = 0;
  GetImageSize(&width, &height);
  if (Ova_IsRectEmpty(&rect) || width <= 0 || height <= 0) return;
  if (rect.left < 0 || rect.top < 0 || rect.right > width || rect.bottom > height) return;
  PhotoViewer *visible = VisibleViewer();
  if (!visible) return;
  if (IsAnimating()) StopZoomAnimation();
  // The photo's centre minus the rectangle's centre, in photo pixels. For a photo 1000 wide and a
  // rectangle from 600 to 800, x is (1000 - 600 - 800) * 0.5 = -200, which moves the photo left to
  // centre the rectangle.
  const DPOINT target{(width - rect.left - rect.right) * 0.5, (height - rect.top - rect.bottom) * 0.5};
  // Without a reference scale there is no lower limit for the zoom. The timer brings the stored
  // rectangle back here, and each return may arm it again until the retries run out.
  if (m_dReferenceScale < 1e-9) {
    m_PendingRect = rect;
    ArmFitToFace();
    return;
  }
  const double w = Ova_RectWidth(&rect), h = Ova_RectHeight(&rect);
  const double view_w = visible->GetActualWidth(), view_h = visible->GetActualHeight();
  // Cross-multiplied comparison of the two shapes, so that the tighter side decides. A 200 x 300
  // rectangle in an 800 x 600 view gives 240000 > 120000, so height decides: 600 / 300 = 2, and
  // 1.8 after the 0.9 margin.
  double scale = h * view_w > w * view_h ? view_h / h : view_w / w;
  // Raised to the fit-in scale first and capped last, so the maximum wins if the two limits
  // conflict.
  scale = std::min(kZoomMaxScale, std::max(0.9 * scale, m_dReferenceScale));
  bool started = false;
  if (animated) {
    DPOINT offset{0, 0};
    GetOffset(&offset);
    const double current = GetScale();
    started = InitZoomToScaleAnimation(&m_Zoom, scale > current, m_dReferenceScale, current, scale,
                                       ZoomPoint{offset.x, offset.y}, ZoomPoint{target.x, target.y}, Now());
    if (started) StartZoomAnimation();
  }
  // Also reached when the animation could not be set up, so the request still takes effect.
  if (!started) {
    SetScale(scale);
    SetOffset(&target);
  }
  UpdateControls();
}

void CNormalCompareViewer::SetCompareMode(bool on) {
  CheckBox *box = CheckBoxAt(kChkCompare);
  if (!box) return;
  box->SetChecked(on ? 1 : 0);
  SetDisplayMode(on ? 2 : 0);
}

bool CNormalCompareViewer::IsCompareMode() {
  CheckBox *box = CheckBoxAt(kChkCompare);
  return box && box->IsChecked();
}

void CNormalCompareViewer::StartFitToFaceTimer() {
  m_nFitRetries = 0;
  ArmFitToFace();
}

void CNormalCompareViewer::ArmFitToFace() {
  // Bounded: a viewer that never gets a layout stops asking.
  if (m_nFitRetries >= kFitToFaceMaxRetries) return;
  if (!m_pFitCallBack) m_pFitCallBack = new CFirstShowFitToFaceTimerCallBack([this] { OnFitToFaceTimer(); });
  if (!m_pFitTimer) m_pFitTimer = std::make_unique<MyTimer>();
  m_pFitTimer->AddTimer(kFitToFaceRetry, false, m_pFitCallBack);
}

void CNormalCompareViewer::StopFitToFaceTimer() {
  if (m_pFitTimer) m_pFitTimer->RemoveTimer();
}

void CNormalCompareViewer::OnFitToFaceTimer() {
  // Keeps this viewer alive to the end of the call, even if the face source or the zoom leads to
  // the last outside reference being released.
  CZBAutoPtr<CComparePhotoViewer> hold(this);
  if (m_pFitTimer) m_pFitTimer->RemoveTimer();
  // Counted before the zoom, because ZoomToRect may arm the timer again and that checks the count.
  ++m_nFitRetries;
  OvaRect face = m_PendingRect;
  // A source that reports no face ends the attempts, as nothing arms the timer again. With no
  // source set, the rectangle stored by ZoomToRect is used.
  if (m_FaceSource && !m_FaceSource(&face)) return;
  ZoomToRect(face, true);
}
