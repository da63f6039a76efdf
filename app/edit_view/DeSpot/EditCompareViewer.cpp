// The tool windows' compare viewer.
#include "EditCompareViewer.h"

#include "ViewerElements.h"

using namespace PubQuindle;

namespace {
// Loads its own layout into the host element, hides both photo viewers and hooks their events, so
// that pointer moves without a press reach the listeners and mouse-over changes the cursor through
// the sink. Init builds in a fixed order: layout, viewers, removal of the bar, event hooks.
// ReleaseViewers takes the hooks off before the layout goes. Whatever sets the scale, fit or
// display mode first stops a running zoom animation.
constexpr uint32_t kEventPropertyChanged = 0x20011, kEventIntegrate = 0x20024, kEventTouchDown = 0x20000,
                   kEventTouchUp = 0x20001, kEventTouchMove = 0x20002;
}

CEditCompareViewer::CEditCompareViewer(Application *app, Element *host, std::string ui_folder)
    : CComparePhotoViewer(app, host), m_UIFolder(std::move(ui_folder)) {}

CEditCompareViewer::~CEditCompareViewer() { m_Layout.Unload(); }

bool CEditCompareViewer::Init() {
  if (!m_pApp || !m_pRoot) return false;
  if (!m_Layout.Load(m_pApp, m_pRoot, m_UIFolder + "/LE_PVCtrl.xml")) return false;
  // The viewers are looked up in the tree just loaded, so this can't come before the Load.
  if (!FindViewers()) return false;
  m_pLeft->SetVisible(0);
  m_pRight->SetVisible(0);
  // The tool windows have their own bar, with buttons of the same names: this one goes, or their
  // look-ups would find its hidden buttons.
  if (CZBAutoPtr<Element> bar = FindElementAs<Element>(m_pRoot, "Pan_PVBar")) DestroyHeldElement(bar, true);
  AttachViewerEvents(true);
  return true;
}

void CEditCompareViewer::AttachViewerEvents(bool attach) {
  // One table serves both directions: a removal must name the same code, object and handler as the
  // add, so a new event belongs here and nowhere else.
  const std::pair<uint32_t, QuiEventHandler> hooks[] = {
      {kEventPropertyChanged, QuiHandler(&CComparePhotoViewer::OnViewerPropertyChanged)},
      {kEventIntegrate, QuiHandler(&CComparePhotoViewer::OnViewerIntegrate)},
      {kEventTouchDown, QuiHandler(&CEditCompareViewer::OnViewerTouchDown)},
      {kEventTouchUp, QuiHandler(&CEditCompareViewer::OnViewerTouchUp)},
      {kEventTouchMove, QuiHandler(&CEditCompareViewer::OnViewerTouchMove)},
      {kEventMouseMoveNoPress, QuiHandler(&CEditCompareViewer::OnViewerMouseMove)}};
  for (PhotoViewer *v : {m_pLeft.operator->(), m_pRight.operator->()}) {
    if (!v) continue;
    for (const auto &[code, handler] : hooks) {
      if (attach) v->AddEventHandler(code, this, handler);
      else v->RemoveEventHandler(code, this, handler);
    }
  }
}

void CEditCompareViewer::OnViewerMouseMove(Object *sender, EventArgs *args) {
  signed char handled = 0;
  if (sender && args) NotifyListeners(kEventMouseMoveNoPress, sender, args, &handled);
}

void CEditCompareViewer::OnViewerPropertyChanged(Object *sender, EventArgs *args) {
  // The base class handles each change first; only a change of the mouse-over property goes on to
  // choose a cursor.
  CComparePhotoViewer::OnViewerPropertyChanged(sender, args);
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (!sender || !change || change->GetPropertyIndex() != kPropIsMouseOver) return;
  auto *viewer = dynamic_cast<PhotoViewer *>(sender);
  const bool hand = viewer && viewer->IsMouseOver() && CanDragPhoto();
  if (m_CursorSink) m_CursorSink(hand ? ViewerCursor::kOpenHand : ViewerCursor::kArrow);
}

void CEditCompareViewer::ReleaseViewers() {
  // The hooks come off while m_pLeft and m_pRight can still be reached, because AttachViewerEvents
  // skips null viewers.
  AttachViewerEvents(false);
  CComparePhotoViewer::ReleaseViewers();
  m_Layout.Unload();
}

void CEditCompareViewer::SetDisplayMode(int32_t mode) {
  // A running animation would go on setting its own scale over the new mode.
  if (IsAnimating()) StopZoomAnimation();
  CComparePhotoViewer::SetDisplayMode(mode);
}

void CEditCompareViewer::Uninit() {
  if (IsAnimating()) StopZoomAnimation();
  CComparePhotoViewer::Uninit();
}

void CEditCompareViewer::ZoomToActualSize(bool animate) {
  if (IsAnimating()) StopZoomAnimation();
  // Without animation, or when no zoom step could be started, the scale is set at once, so the
  // call takes effect either way.
  if (!animate || !StartZoomStepTo(false)) SetScale(1.0);
}

void CEditCompareViewer::ZoomToFitIn(bool animate) {
  if (IsAnimating()) StopZoomAnimation();
  if (!animate || !StartZoomStepTo(true)) SetFitIn();
}
