/*
 * Clones one check box per sample key point and keeps the clones aligned with the face image as
 * its viewer scrolls or zooms. Init loads the image and points and must succeed first.
 * OnPointSelected and OnGroupSelected replace the list of highlighted indices and then zoom, while
 * the timer toggles just the markers in that list. Uninit cuts the timer and event handlers before
 * it destroys the markers they touch.
 */
#include "AdjustDemoCtrl.h"

#include <algorithm>
#include <memory>

#include "AdjustKeypointsMgr.h"
#include "ViewMgr.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

namespace {

constexpr uint32_t kEvPropertyChanged = 0x20011;

}  // namespace

void CAdjustDemoTimerCallBack::OnTimer(double) {
  // Uninit clears this pointer, so a tick that still arrives through a held callback does nothing.
  if (m_pDemo) m_pDemo->Blink(kKeypointBlinkCode);
}

CAdjustDemoCtrl::CAdjustDemoCtrl(Element *root, CAdjustKeypointsMgr *mgr) : m_pRoot(root), m_pMgr(mgr) {}

CAdjustDemoCtrl::~CAdjustDemoCtrl() { Uninit(); }

int32_t CAdjustDemoCtrl::Init() {
  IAdjustKeypointsEnv *env = m_pMgr ? m_pMgr->GetEnv() : nullptr;
  // Failing here leaves m_bInited false, so Uninit later returns without touching anything.
  if (!m_pRoot || !env) return 0;
  if (!env->GetModelFace(std::addressof(m_pImage), m_Points)) return 0;
  m_bHasModel = true;
  m_bInited = true;
  m_pCanvas = FindElementAs<Element>(m_pRoot, "Can_SPoint");
  m_pSample = FindElementAs<CheckBox>(m_pRoot, "Chk_SSample");
  if (m_pSample) {
    m_pSample->SetVisible(0);
    m_pSample->SetEnable(0);
  }
  m_pViewer = CZBAutoPtr<CSinglePhotoViewer>(new CSinglePhotoViewer(m_pRoot));
  m_pViewer->Init("Pov_Pic");
  if (m_pImage) m_pViewer->SetImage(m_pImage);
  m_pPhotoViewer = m_pViewer->GetViewer();
  if (m_pCanvas && m_pSample) {
    for (int32_t i = 0; i < kKeyPointCount; ++i) {
      auto *copy = dynamic_cast<CheckBox *>(m_pSample->CopyObject());
      // Stopping at the first failed copy keeps marker i equal to key point i; the list may then
      // be shorter than 24, which is why other methods test against its size.
      if (!copy) break;
      m_pCanvas->InsertChild(-1, copy);
      m_Markers.emplace_back(copy);
      copy->Release();
    }
  }
  if (m_pPhotoViewer)
    m_pPhotoViewer->AddEventHandler(kEvPropertyChanged, this, QuiHandler(&CAdjustDemoCtrl::OnViewerPropertyChanged));
  m_pClose = FindElementAs<Element>(m_pRoot, "Btn_DeleteW");
  if (m_pClose) m_pClose->AddEventHandler(kEventClicked, this, QuiHandler(&CAdjustDemoCtrl::OnCloseClicked));
  return 1;
}

void CAdjustDemoCtrl::Uninit() {
  if (!m_bInited) return;
  m_bInited = false;
  // The timer stops and the callback loses its pointer before the markers go, or a late tick could
  // blink a demo that is half torn down.
  if (m_pTimer) m_pTimer->RemoveTimer();
  m_pTimer.reset();
  if (m_pCallBack) m_pCallBack->Clear();
  m_pCallBack = nullptr;
  if (m_pClose) m_pClose->RemoveEventHandler(kEventClicked, this, QuiHandler(&CAdjustDemoCtrl::OnCloseClicked));
  m_pClose = nullptr;
  if (m_pPhotoViewer)
    m_pPhotoViewer->RemoveEventHandler(kEvPropertyChanged, this,
                                       QuiHandler(&CAdjustDemoCtrl::OnViewerPropertyChanged));
  for (CZBAutoPtr<CheckBox> &m : m_Markers) DestroyHeldElement(m, true);
  m_Markers.clear();
  m_pPhotoViewer = nullptr;
  if (m_pViewer) m_pViewer->Uninit();
  m_pViewer = nullptr;
  m_pImage = nullptr;
  m_pCanvas = nullptr;
  m_pSample = nullptr;
  m_pRoot = nullptr;
}

void CAdjustDemoCtrl::PlaceMarkers() {
  if (m_Markers.empty() || !m_pPhotoViewer) return;
  for (size_t i = 0; i < m_Markers.size(); ++i) {
    DPOINT p{static_cast<double>(m_Points[i].x), static_cast<double>(m_Points[i].y)};
    // Photo coordinates become view coordinates, and subtracting the viewer's origin makes them
    // relative to the canvas. A point mapped to x 350 in a viewer at x 100 gets a canvas left of
    // 250.
    m_pPhotoViewer->PP2MPFloat(&p, 1);
    m_Markers[i]->SetCanvasLeft(p.x - m_pPhotoViewer->GetActualX());
    m_Markers[i]->SetCanvasTop(p.y - m_pPhotoViewer->GetActualY());
    m_Markers[i]->SetVisible(1);
  }
}

void CAdjustDemoCtrl::Show(bool visible, int32_t parameter) {
  // Ignoring a repeated state keeps a second timer from being added.
  if (visible == m_bVisible) return;
  m_bVisible = visible;
  m_nShowParam = parameter;
  if (visible) {
    PlaceMarkers();
    if (!m_pCallBack) m_pCallBack = CZBAutoPtr<CAdjustDemoTimerCallBack>(new CAdjustDemoTimerCallBack(this));
    if (!m_pTimer) m_pTimer = std::make_unique<MyTimer>();
    m_pTimer->AddTimer(kDemoBlinkSeconds, true, m_pCallBack);
  } else if (m_pTimer) {
    m_pTimer->RemoveTimer();
  }
  if (m_pRoot) m_pRoot->SetVisible(visible ? 1 : 0);
}

void CAdjustDemoCtrl::Unhighlight() {
  // A marker may be in the checked half of its blink when the selection changes; unchecking it
  // here keeps it from staying lit.
  for (int32_t k : m_Highlighted) {
    if (k >= 0 && k < static_cast<int32_t>(m_Markers.size())) m_Markers[k]->SetChecked(0);
  }
  m_Highlighted.clear();
  m_nHighlightedGroup = -1;
}

void CAdjustDemoCtrl::OnPointSelected(int32_t point) {
  m_nPoint = point;
  m_nGroup = -1;
  Unhighlight();
  m_Highlighted.push_back(point);
  // One point blinks, but the zoom frames the whole group it belongs to.
  ZoomToGroup(KeypointGroupOf(point));
}

void CAdjustDemoCtrl::OnGroupSelected(int32_t group) {
  m_nGroup = group;
  m_nPoint = -1;
  Unhighlight();
  // A group that can't be grabbed blinks nothing, yet it is still reported and zoomed to.
  if (KeypointGroupGrabbable(group)) {
    m_Highlighted = KeypointGroupMembers(group);
    m_nHighlightedGroup = group;
  }
  ZoomToGroup(group);
}

void CAdjustDemoCtrl::Blink(uint32_t code) {
  if (code != kKeypointBlinkCode) return;
  for (int32_t k : m_Highlighted) {
    if (k < 0 || k >= static_cast<int32_t>(m_Markers.size())) continue;
    CheckBox *m = m_Markers[k];
    m->SetChecked(m->IsChecked() ? 0 : 1);
  }
}

void CAdjustDemoCtrl::ZoomToGroup(int32_t group) {
  if (!m_pViewer || !m_bHasModel || !m_pImage) return;
  ZBImageSize size{0, 0};
  if (m_pImage->GetSize(&size) != 0) return;
  // Group 5 is shown with the image fitted in the viewer, so no pair of points is looked up for
  // it.
  if (group == 5) {
    m_pViewer->SetFitIn();
    return;
  }
  int32_t a = 0, b = 0;
  // A group without a pair of zoom points leaves the present view as it is.
  if (!DemoZoomPoints(group, &a, &b)) return;
  m_pViewer->SetScale(kDemoZoomScale);
  const DPOINT offset = DemoZoomOffset(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height),
                                       m_Points[a], m_Points[b]);
  m_pViewer->SetOffset(&offset);
}

void CAdjustDemoCtrl::OnCloseClicked(Object *, EventArgs *) {
  if (m_pMgr && m_pMgr->GetViewMgr()) m_pMgr->GetViewMgr()->OnAdjustDemoClosed();
}

void CAdjustDemoCtrl::OnViewerPropertyChanged(Object *, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (change) {
    const uint32_t id = change->GetPropertyIndex();
    // These properties affect where a photo point lands in the view; other changes need no new
    // placement.
    if (id == kPropActualX || id == kPropActualY || id == kPropActualWidth || id == kPropActualHeight ||
        id == kPropFrameRect || id == kPropPP2MPFun)
      PlaceMarkers();
  }
  if (args) args->SetHandled(1);
}
