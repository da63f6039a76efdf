// The tool dialogs' shared scrolling and zoom gestures.
#include "ToolViewScroll.h"

#include <optional>
#include <string>

#include "DeSpotLogic.h"
#include "quindle/Edit.h"

using namespace PubQuindle;

// The function is called anew at each scroll and each timer firing and its result is not kept, so
// a viewer that was replaced or is gone is noticed at the next event.
CToolViewScroll::CToolViewScroll(std::function<CEditCompareViewer *()> viewer) : m_Viewer(std::move(viewer)) {}

// The callback's lambda holds a bare `this`, so it is cleared before the members go.
CToolViewScroll::~CToolViewScroll() {
  if (m_pCallBack) m_pCallBack->Clear();
}

// Both pointers end up null, so a later StartTimer builds a new timer and callback.
void CToolViewScroll::Stop() {
  if (m_pTimer) m_pTimer->RemoveTimer();
  m_pTimer.reset();
  if (m_pCallBack) m_pCallBack->Clear();
  m_pCallBack = nullptr;
}

void CToolViewScroll::OnScroll(const ToolSysEvent &event) {
  using P = ToolSysEvent;
  if (event.phase == P::kPhaseNone && event.momentum == P::kPhaseNone) {
    CEditCompareViewer *viewer = m_Viewer();
    if (!viewer) return;
    DPOINT offset{0, 0};
    viewer->GetOffset(&offset);
    offset.y += event.dy;
    viewer->SetOffset(&offset);
    return;
  }
  // The gesture's own phase is looked at before the momentum phase, and the first one that is set
  // decides. A momentum start after the gesture has ended arms the timer again.
  for (P::Phase phase : {event.phase, event.momentum}) {
    if (phase == P::kPhaseBegan) {
      StartTimer();
      // Assigned, not added, so nothing left from an earlier gesture moves the photo.
      m_dX = event.dx, m_dY = event.dy;
      return;
    }
    if (phase == P::kPhaseChanged) {
      m_dX += event.dx, m_dY += event.dy;
      return;
    }
    if (phase == P::kPhaseEnded) {
      // Movement gathered since the last firing is dropped. The timer object stays for the next
      // StartTimer.
      if (m_pTimer) m_pTimer->RemoveTimer();
      m_dX = m_dY = 0;
      return;
    }
  }
}

void CToolViewScroll::StartTimer() {
  if (!m_pCallBack) m_pCallBack = new CViewerTimerCallBack([this] { OnTimer(); });
  if (!m_pTimer) m_pTimer = std::make_unique<MyTimer>();
  m_pTimer->AddTimer(kToolScrollInterval, true, m_pCallBack);
}

// Zeroing the sums applies each delta once: changes of 3 and 5 between two firings move the photo
// by 8 in one step.
void CToolViewScroll::OnTimer() {
  CEditCompareViewer *viewer = m_Viewer();
  if (!viewer) return;
  DPOINT offset{0, 0};
  viewer->GetOffset(&offset);
  offset.x += m_dX, offset.y += m_dY;
  viewer->SetOffset(&offset);
  m_dX = m_dY = 0;
}

bool ToolMagnify(CEditCompareViewer *viewer, double magnification, bool smart) {
  if (!viewer) return false;
  if (!smart) {
    // Beyond this only the sign counts: 0.02 and 0.5 both zoom in by one step.
    if (magnification == 0) return false;
    viewer->ZoomStep(magnification > 0, true);
  } else if (viewer->IsFitIn()) {
    viewer->SetScale(1.0);
  } else {
    viewer->SetFitIn();
  }
  return true;
}

void ToolFilterZoomField(Element *element) {
  auto *edit = dynamic_cast<Edit *>(element);
  if (!edit) return;
  char buffer[260] = {0};
  edit->GetText(buffer, sizeof buffer);
  // The field is written only when the filter returns a text; otherwise it stays as typed.
  if (std::optional<std::string> text = FilterZoomText(buffer)) edit->SetText(text->c_str());
}
