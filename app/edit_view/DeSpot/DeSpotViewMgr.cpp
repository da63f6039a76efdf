// The spot-removal window's photo area.
#include "DeSpotViewMgr.h"

#include <strings.h>

#include <cmath>

#include "DeSpotDlg.h"
#include "ToolViewer.h"
#include "ViewerElements.h"

using namespace PubQuindle;

namespace {
// The height of the photo's image, or of its frame before the image is loaded.
int32_t PhotoHeight(CMediaInfo *photo) {
  // GetImage hands over a reference, which is released before either way out.
  CImageData *image = nullptr;
  ZBImageSize size{0, 0};
  if (photo->GetImage(&image) && image) {
    image->GetSize(&size);
    image->Release();
    // An image without a height falls through to the frame size.
    if (size.height > 0) return static_cast<int32_t>(size.height);
  }
  int32_t w = 0, h = 0;
  // GetFrameSize reports success as 0; on failure the height is 0.
  return photo->GetFrameSize(&w, &h) == 0 ? h : 0;
}

constexpr uint32_t kSpvFrameRect = 0xa2001;
}  // namespace

// PlaceSpotCursor reaches the spot images as kImgSpot1 + i, so the five must stay together and in
// the order of kSpotSizes.
const char *const CDeSpotViewMgr::kElementNames[kElementCount] = {"Opl_View",  "Can_Cursor", "Pan_Spot",
                                                                  "Img_Spot1", "Img_Spot2",  "Img_Spot3",
                                                                  "Img_Spot4", "Img_Spot5"};

CDeSpotViewMgr::CDeSpotViewMgr(IToolWindowEnv *env, Application *app, PubQuindle::Element *host, CDeSpotDlg *dialog,
                               std::string ui_folder)
    : m_pEnv(env), m_pApp(app), m_pHost(host), m_UIFolder(std::move(ui_folder)), m_pDialog(dialog) {}

CDeSpotViewMgr::~CDeSpotViewMgr() {
  // The callback's function captures `this`, so it is cleared here too in case Uninit did not run.
  if (m_pTimerCallBack) m_pTimerCallBack->Clear();
}

bool CDeSpotViewMgr::Init() {
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pHost, kElementNames[i]);
  EnableViewer(true);
  // Comes after EnableViewer, which creates the viewer the listeners are attached to.
  ViewerListeners(true);
  return m_pViewer.operator->() != nullptr;
}

void CDeSpotViewMgr::Uninit() {
  // The listeners go first, while the viewer still exists, and the timer is stopped before its
  // callback is cleared and dropped.
  ViewerListeners(false);
  if (m_pTimer) m_pTimer->RemoveTimer();
  if (m_pTimerCallBack) m_pTimerCallBack->Clear();
  m_pTimer.reset();
  m_pTimerCallBack = nullptr;
  ToolReleaseViewer(m_pViewer);
  m_pViewer = nullptr;
  m_bViewerOn = false;
  for (auto &e : m_pElements) e = nullptr;
  // A result that OK did not take is thrown away.
  if (m_pPhoto && m_pPhoto->GetDeSpotStatus() == kSpotImageReady) {
    m_pPhoto->SetDeSpotStatus(0);
    m_pPhoto->ClearDeSpotImage();
  }
  m_pPhoto = nullptr;
}

void CDeSpotViewMgr::ViewerListeners(bool add) { ToolViewerListeners(m_pViewer.operator->(), this, add); }

void CDeSpotViewMgr::EnableViewer(bool on) {
  if (on == m_bViewerOn) return;
  m_bViewerOn = on;
  if (!on) {
    ToolHideViewer(m_pViewer);
    return;
  }
  if (!m_pElements[kOplView]) return;
  // The callback looks the panel up each time it runs, so the viewer can start before there is a
  // panel.
  if (ToolStartViewer(m_pViewer, m_pEnv, m_pApp, m_pElements[kOplView], m_UIFolder, kSpotMaxScale, [this] {
        if (CDeSpotPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) panel->UpdateZoomControls(true, false);
      }))
    ShowSpotCursor(false, nullptr, -1);
}

void CDeSpotViewMgr::SetMediaInfo(CMediaInfo *photo) {
  if (!photo || !m_pViewer) return;
  // Arms OnViewerIntegrate to set the zoom range once for the new photo.
  m_bFirstLayout = true;
  m_pPhoto = photo;
  // A running zoom animation is stopped before the content it works on is torn down.
  m_pViewer->StopZoomAnimation();
  m_pViewer->Uninit();
  if (photo->GetResultImageStatus() == kSpotImageReady) ShowResultImage(false, false);
  else m_pViewer->ClearImages(true, false);
}

// Keeps a copy, with null meaning an empty list. The clamp matters because the count is later used
// as an index into the fixed array.
void CDeSpotViewMgr::SetSpotParams(const SpotParams *list) {
  if (list) m_Spots = *list;
  else m_Spots = SpotParams{};
  ClampSpotCount(&m_Spots);
}

void CDeSpotViewMgr::SetCursorInfo(bool outline, int32_t size) {
  m_bOutline = outline;
  m_nCursorSize = size;
}

int32_t CDeSpotViewMgr::Tool() {
  CDeSpotPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr;
  // Without a panel the -1 matches neither tool, so no spot cursor is drawn.
  return panel ? panel->GetEditMode() : -1;
}

int32_t CDeSpotViewMgr::PanelRadius() {
  CDeSpotPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr;
  return panel ? panel->GetSpotRadius() : m_nCursorSize;
}

void CDeSpotViewMgr::SetVisible(int index, bool on) {
  if (m_pElements[index]) m_pElements[index]->SetVisible(on ? 1 : 0);
}

void CDeSpotViewMgr::PlaceSpotCursor(double x, double y, int32_t size) {
  SetVisible(kPanSpot, true);
  // Shows the one image whose table size equals `size`; a size outside the table shows none.
  for (int i = 0; i < kSpotSizeCount; ++i) SetVisible(kImgSpot1 + i, size == kSpotSizes[i]);
  if (PubQuindle::Element *spot = m_pElements[kPanSpot]) {
    // `size` is a radius, so the image starts that far above and left of the point: x 100 with
    // size 20 gives left 80.
    spot->SetCanvasTop(y - size);
    spot->SetCanvasLeft(x - size);
  }
}

// Moves and shows the spot cursor, or hides its canvas. `point` is in the same coordinates as the
// right viewer's position, and a `size` of -1 stands for the panel's radius. A show without a
// point only makes the canvas visible where it was.
void CDeSpotViewMgr::ShowSpotCursor(bool show, const DPOINT *point, int32_t size) {
  if (!m_pViewer || !m_pDialog || !m_pDialog->GetPanel()) return;
  if (show && point) {
    PhotoViewer *right = m_pViewer->GetRightViewer();
    // Makes the point relative to the right viewer: 500 with the viewer at 300 gives 200.
    const double x = point->x - (right ? right->GetActualX() : 0);
    const double y = point->y - (right ? right->GetActualY() : 0);
    if (size == -1) size = PanelRadius();
    // With the pan tool the spot itself stays hidden even though the canvas is shown.
    SetVisible(kPanSpot, Tool() == kSpotToolSpot);
    if (Tool() == kSpotToolSpot) PlaceSpotCursor(x, y, size);
  }
  SetVisible(kCanCursor, show);
}

void CDeSpotViewMgr::ShowSizePreview(bool show, double y, int32_t size) {
  if (!show) {
    ShowSpotCursor(false, nullptr, -1);
    return;
  }
  if (!m_pViewer) return;
  double px = -1, py = -1;
  // The pointer over the photo keeps the real cursor.
  if (m_pEnv->GetPointerInWindow(&px, &py) && OnPhoto(DPOINT{px, py})) return;
  PhotoViewer *right = m_pViewer->GetRightViewer();
  if (!right) return;
  // One radius in from the right edge, so the preview ends at the edge: a viewer at 300 that is
  // 400 wide puts size 40 at 660.
  const DPOINT at{right->GetActualX() + right->GetActualWidth() - size, y};
  ShowSpotCursor(true, &at, size);
}

// First step of placing a spot: a press on the photo arms it, OnTouchDown notes where, and
// OnTouchUp adds the spot. With the space key held the press is meant for panning and does not
// arm.
void CDeSpotViewMgr::OnMouseDown() {
  if (Tool() == kSpotToolPan) return;
  double x = 0, y = 0;
  if (m_pEnv->GetPointerInWindow(&x, &y) && OnPhoto(DPOINT{x, y})) {
    if (m_pEnv->IsSpaceDown()) {
      ShowSpotCursor(false, nullptr, -1);
      m_pEnv->SetCursor(ViewerCursor::kOpenHand);
    } else {
      m_bArmed = true;
    }
    return;
  }
  ShowSpotCursor(false, nullptr, -1);
}

void CDeSpotViewMgr::OnTouchDown(Object *sender, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  // Relies on OnMouseDown having armed the press; otherwise the position is not recorded and the
  // event is left to others.
  if (!sender || !touch || !m_bArmed || Tool() == kSpotToolPan) return;
  m_Down = touch->GetPosition();
  *handled = 1;
}

void CDeSpotViewMgr::OnTouchMove(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || Tool() == kSpotToolPan) return;
  const DPOINT p = touch->GetPosition();
  if (OnPhoto(p)) {
    // Space switches to the hand only while no press is armed, so a spot already begun is not
    // interrupted.
    if (m_pEnv->IsSpaceDown() && !m_bArmed) {
      ShowSpotCursor(false, nullptr, -1);
      m_pEnv->SetCursor(ViewerCursor::kOpenHand);
      *handled = 1;
      return;
    }
    ShowSpotCursor(true, &p, PanelRadius());
  } else {
    ShowSpotCursor(false, nullptr, -1);
  }
  m_pEnv->SetCursor(ViewerCursor::kArrow);
}

void CDeSpotViewMgr::OnTouchUp(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!m_bArmed) return;
  // Disarmed before the other checks, so every early return below also ends the press.
  m_bArmed = false;
  if (!touch || Tool() == kSpotToolPan) return;
  const DPOINT p = touch->GetPosition();
  if (!OnPhoto(p)) {
    ShowSpotCursor(false, nullptr, -1);
    return;
  }
  ShowSpotCursor(true, &p, -1);
  m_pEnv->SetCursor(ViewerCursor::kArrow);
  // A full list takes no more spots, and nothing is added to the history.
  if (m_Spots.count >= kMaxSpotCount) return;
  // A move of exactly 4 in x or y still counts as a click; 5 is a drag and adds no spot.
  if (IsSpotDrag(m_Down.x, m_Down.y, p.x, p.y)) {
    *handled = 1;
    return;
  }
  PhotoViewer *right = m_pViewer ? m_pViewer->GetRightViewer() : nullptr;
  if (!right || !m_pPhoto) return;
  DPOINT photo_point = p;
  // Converts the point in place from view to photo coordinates.
  right->MP2PPFloat(&photo_point, 1);
  // The framework counts photo rows from the top; the entry wants the height above the bottom.
  const int32_t height = PhotoHeight(m_pPhoto);
  // MakeSpotEntry subtracts from the height once more, which restores the row from the top: height
  // 1000 and row 300 pass 700 and store 300.
  const SpotParams::Spot spot = MakeSpotEntry(photo_point.x, height - photo_point.y, height,
                                              m_pViewer->GetScale(), PanelRadius(), m_pEnv->BackingScale() > 1);
  if (!AppendSpot(&m_Spots, spot)) return;
  if (CEditOPHistoryMgr *history = m_pDialog ? m_pDialog->GetHistory() : nullptr) {
    // Each step holds the whole list after the click, not just the new spot, so Undo can restore a
    // state from a single operation.
    CZBAutoPtr<CEditOperation> op(new CEditOperation);
    op->SetSpotParams(&m_Spots);
    history->AddOperation(op);
  }
  if (CDeSpotPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) panel->UpdateHistoryButtons();
  const CleanupParams *cleanup = nullptr;
  const EffectParams *effect = nullptr;
  if (!m_pEnv->GetCurrentEffectParams(&cleanup, &effect)) return;
  // Unlike the panel's SubmitRun, this does not raise the cover at once; the timer's tick brings
  // cover and indicator together.
  if (m_pEnv->SubmitEffectOperation(&m_Spots, cleanup, effect, kSpotRunType)) StartProcessTimer(0);
  *handled = 1;
}

void CDeSpotViewMgr::OnHoverMove(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !m_pViewer || !m_pDialog || !m_pDialog->GetPanel()) return;
  const DPOINT p = touch->GetPosition();
  // Remembered for OnSpaceUp, since a key event carries no position.
  m_Hover = p;
  if (OnPhoto(p)) {
    m_pEnv->SetCursor(ViewerCursor::kArrow);
    const int32_t tool = Tool();
    if (!m_pEnv->IsSpaceDown() && tool != kSpotToolPan) {
      if (tool == kSpotToolSpot) {
        PlaceSpotCursor(std::trunc(p.x), std::trunc(p.y), m_nCursorSize);
        // The canvas follows the outline flag given to SetCursorInfo, so the spot can be placed
        // and yet stay unseen.
        SetVisible(kCanCursor, m_bOutline);
      }
    } else {
      ShowSpotCursor(false, nullptr, -1);
      m_pEnv->SetCursor(ViewerCursor::kOpenHand);
    }
  } else {
    ShowSpotCursor(false, nullptr, -1);
    m_pEnv->SetCursor(ViewerCursor::kArrow);
  }
  *handled = 1;
}

void CDeSpotViewMgr::OnViewerPropertyChanged(Object *, EventArgs *args, signed char *handled) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (!change || !m_pViewer) return;
  // A moved or resized frame means the zoom may have changed, so the controls follow. The event is
  // not marked as handled, unlike the mouse-over change.
  if (change->GetPropertyIndex() == kSpvFrameRect) {
    if (CDeSpotPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) panel->UpdateZoomControls(true, false);
  } else if (change->GetPropertyIndex() == kPropIsMouseOver) {
    OnMouseOverChanged();
    *handled = 1;
  }
}

void CDeSpotViewMgr::OnMouseOverChanged() {
  PhotoViewer *right = m_pViewer ? m_pViewer->GetRightViewer() : nullptr;
  const bool over = right && right->IsMouseOver();
  // The pan tool has no spot cursor, so it is hidden on entering as well as leaving. For other
  // tools entering changes nothing here, because hover moves draw the cursor.
  if (Tool() == kSpotToolPan) {
    ShowSpotCursor(false, nullptr, -1);
    if (over) return;
  } else {
    if (over) return;
    ShowSpotCursor(false, nullptr, -1);
  }
  m_pEnv->SetCursor(ViewerCursor::kArrow);
}

void CDeSpotViewMgr::OnViewerIntegrate(Object *, EventArgs *, signed char *) {
  // Runs once per photo, at the first layout after SetMediaInfo. The range is set before the
  // controls that display it, and later layouts skip both.
  if (!m_bFirstLayout) return;
  m_bFirstLayout = false;
  if (CDeSpotPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) {
    panel->UpdateZoomRange();
    panel->UpdateZoomControls(true, false);
  }
}

void CDeSpotViewMgr::OnSpaceDown() {
  if (Tool() == kSpotToolPan) return;
  ToolPanKeyDown(m_pViewer, m_pEnv, m_pElements[kCanCursor], [this] { ShowSpotCursor(false, nullptr, -1); });
}

void CDeSpotViewMgr::OnSpaceUp() {
  // Stops here when the helper reports that there was no panning to end.
  if (Tool() == kSpotToolPan || !ToolPanKeyUp(m_pViewer, m_pElements[kCanCursor])) return;
  if (OnPhoto(m_Hover)) {
    m_pEnv->SetCursor(ViewerCursor::kOpenHand);
    ShowSpotCursor(true, &m_Hover, PanelRadius());
  } else {
    ShowSpotCursor(false, nullptr, -1);
    m_pEnv->SetCursor(ViewerCursor::kArrow);
  }
}

void CDeSpotViewMgr::StartProcessTimer(double seconds) {
  // The callback and timer are created on first use and kept for later runs until Uninit.
  if (!m_pTimerCallBack) m_pTimerCallBack = new CViewerTimerCallBack([this] { OnProcessTimer(); });
  if (!m_pTimer) m_pTimer = std::make_unique<MyTimer>();
  m_pTimer->AddTimer(seconds, false, m_pTimerCallBack);
}

void CDeSpotViewMgr::OnProcessTimer() {
  // Removed on its first tick, so one start shows the indicator once.
  if (m_pTimer) m_pTimer->RemoveTimer();
  if (m_pDialog) m_pDialog->ShowWaiting(true, true);
}

// Takes the end of a run and shows its image. Other events, other task types and other photos are
// ignored with 0. So are superseded runs, which leaves the cover up until the newest run ends.
int32_t CDeSpotViewMgr::OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
  if (!task) return static_cast<int32_t>(kToolFail);
  if (event != kToolEditDoneEvent || task->GetType() != kSpotRunType || task->IsSuperseded()) return 0;
  CMediaInfo *photo = task->GetPhoto();
  if (!photo || !m_pPhoto) return 0;
  // Photos are matched by path, ignoring case, because the task's photo object need not be the one
  // held here. If either path is missing, the event is ignored.
  const std::optional<std::string> path = photo->GetPath(), mine = m_pPhoto->GetPath();
  if (!path || !mine || strcasecmp(path->c_str(), mine->c_str()) != 0) return 0;
  // Every finished run of this photo takes the cover down, so a failed run cannot lock the
  // window; only a ready image is shown.
  if (m_pTimer) m_pTimer->RemoveTimer();
  if (m_pDialog) m_pDialog->ShowWaiting(false, false);
  if (success && photo->GetDeSpotStatus() == kSpotImageReady) ShowResultImage(false, true);
  return success ? 0 : static_cast<int32_t>(kToolFail);
}

void CDeSpotViewMgr::ShowResultImage(bool skip, bool spot_removal) {
  if (!m_pPhoto || !m_pViewer || skip) return;
  CImageData *image = nullptr;
  if (spot_removal) {
    // The status is tested first, so an unfinished image is not fetched and the viewer keeps what
    // it shows.
    if (m_pPhoto->GetDeSpotStatus() == kSpotImageReady) m_pPhoto->GetDeSpotImage(&image);
  } else if (m_pPhoto->GetResultImageStatus() == kSpotImageReady) {
    m_pPhoto->GetResultImage(&image);
  }
  if (!image) return;
  m_pViewer->UpdateImages(2, image);
  // Gives back the reference obtained above, once the viewer has been handed the image.
  image->Release();
}
