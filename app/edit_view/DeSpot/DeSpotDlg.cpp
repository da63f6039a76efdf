// The spot-removal window's dialog.
#include "DeSpotDlg.h"

#include <cmath>

#include "ToolViewScroll.h"
#include "ToolWindowEvents.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

namespace {
constexpr uint32_t kSpdClicked = 0x30000, kSpdIntegrate = 0x20024, kSpdTextChanged = 0x160000;
}

// Init stores the element found under name i in m_pElements[i], so this order must match the
// element indices such as kBtnOK. Moving a name without its index would hook handlers to the wrong
// control.
const char *const CDeSpotDlg::kElementNames[kElementCount] = {"Btn_Cancel", "Btn_OK",     "Btn_Close", "Dpl_View",
                                                              "Edt_Zoom",   "Dpl_Cover",  "np_Waiting", "Pan_BK",
                                                              "Chk_wait",   "Chk_Restore"};

CDeSpotDlg::CDeSpotDlg(IToolWindowEnv *env, Application *app, PubQuindle::Element *root, std::string ui_folder)
    : CToolDialog(env, app, root, std::move(ui_folder), kDplCover, kEdtZoom) {}

CDeSpotDlg::~CDeSpotDlg() = default;

// Handlers are attached before the photo is looked up, so the buttons still work when there is
// none. In that case the view, panel and history stay null, which is why later methods test them.
void CDeSpotDlg::Init() {
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pRoot, kElementNames[i]);
  AttachHandlers(true);
  ShowWaiting(false, false);
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  if (!photo) return;
  m_pHistory = new CEditOPHistoryMgr;
  m_pView = new CDeSpotViewMgr(m_pEnv, m_pApp, m_pElements[kDplView], this, m_UIFolder);
  m_pView->Init();
  m_pView->SetMediaInfo(photo);
  SpotParams spots{};
  // Starts again from an empty list when the photo has none, discarding anything the failed call
  // may have written.
  if (!photo->GetSpotParams(&spots)) spots = SpotParams{};
  m_pView->SetSpotParams(&spots);
  m_pPanel = new CDeSpotPanel(m_pEnv, m_pApp, m_pElements[kDplView], this, m_UIFolder);
  m_pPanel->Init();
  if (m_pApp && m_pElements[kBtnOK]) m_pApp->SetFocus(m_pElements[kBtnOK]);
}

// Tears down in dependency order: the view and panel are shut down before their pointers are
// dropped, and handlers are detached while m_pElements still holds the elements AttachHooks needs.
// The root goes last.
void CDeSpotDlg::Uninit() {
  if (m_pView) m_pView->Uninit();
  if (m_pPanel) m_pPanel->Uninit();
  m_pView = nullptr;
  m_pPanel = nullptr;
  m_pHistory = nullptr;
  AttachHandlers(false);
  for (auto &e : m_pElements) e = nullptr;
  ReleaseRoot();
}

void CDeSpotDlg::AttachHandlers(bool attach) {
  // One table serves both attaching and detaching, so a hook added here is also removed in Uninit.
  const ToolHook hooks[] = {{kBtnCancel, kSpdClicked, QuiHandler(&CToolDialog::OnCancelClicked)},
                            {kBtnOK, kSpdClicked, QuiHandler(&CToolDialog::OnOKClicked)},
                            {kDplView, kSpdIntegrate, QuiHandler(&CDeSpotDlg::OnViewLayout)},
                            {kEdtZoom, kSpdTextChanged, QuiHandler(&CToolDialog::OnZoomTextChanged)}};
  AttachHooks(m_pElements, hooks, attach);
}

// The cover follows show alone, while the waiting elements need both flags: (true, false) covers
// the view without an indicator, and (false, true) hides everything.
void CDeSpotDlg::ShowWaiting(bool show, bool indicator) {
  if (m_pElements[kDplCover]) m_pElements[kDplCover]->SetVisible(show ? 1 : 0);
  for (int i : {kNpWaiting, kPanBK}) {
    if (m_pElements[i]) m_pElements[i]->SetVisible(show && indicator ? 1 : 0);
  }
  if (auto *box = dynamic_cast<CheckBox *>(m_pElements[kChkWait].operator->())) {
    box->SetChecked(show && indicator ? 1 : 0);
  }
}

// Both the photo and m_pView must be non-null. A photo without a stored list is compared as null
// rather than as an empty list.
bool CDeSpotDlg::ListsAgree(CMediaInfo *photo) {
  SpotParams own{};
  const bool has = photo->GetSpotParams(&own);
  return SpotListsAgree(has ? &own : nullptr, m_pView->GetSpotParams());
}

void CDeSpotDlg::OnCloseWindow() {
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  // The view test must come before ListsAgree, which dereferences m_pView. The edited list isn't
  // written to the photo here; a difference from the stored list just triggers a resubmit.
  if (photo && m_pEnv->HasMainFrame() && m_pView && !ListsAgree(photo)) m_pEnv->ResubmitEdit();
}

void CDeSpotDlg::OnCancel() {
  OnCloseWindow();
  m_pEnv->CloseWindow();
}

// Stores and saves the list even when it is empty, then picks how to refresh the result. With 3
// spots and a ready image, that image becomes the result directly; with 3 spots and no ready
// image, or with 0 spots, the edit is resubmitted. The window closes in every case.
void CDeSpotDlg::OnOK() {
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  if (m_pView && photo && m_pEnv->HasMainFrame()) {
    const SpotParams &list = m_pView->GetSpotParams();
    photo->SetSpotParams(&list);
    photo->SaveSpotParams();
    CImageData *image = nullptr;
    if (list.count == 0) {
      m_pEnv->ResubmitEdit();
    } else if (photo->GetDeSpotStatus() == kSpotImageReady && photo->GetDeSpotImage(&image) && image) {
      // The image is handed over as the result before the spot-removal copy is cleared. The local
      // reference from GetDeSpotImage is held until both steps are done.
      photo->ClearResultImage();
      photo->SetResultImage(image);
      photo->SetResultImageStatus(kSpotImageReady);
      photo->SetDeSpotStatus(0);
      photo->ClearDeSpotImage();
      image->Release();
      m_pEnv->ShowResultInMainView(photo);
    } else {
      m_pEnv->ResubmitEdit();
    }
  }
  m_pEnv->CloseWindow();
}

void CDeSpotDlg::OnViewLayout(Object *, EventArgs *) {
  PubQuindle::Element *view = m_pElements[kDplView];
  if (!m_pPanel || !m_pView || !view) return;
  const double w = view->GetActualWidth(), h = view->GetActualHeight();
  // Ignores changes of up to 1.0 in both directions. The stored size isn't updated on that exit,
  // so small steps add up: from a stored width of 800, 800.6 is skipped but a following 801.2
  // differs by 1.2 and refreshes the zoom.
  if (std::fabs(w - m_dViewW) <= 1.0 && std::fabs(h - m_dViewH) <= 1.0) return;
  m_dViewW = w, m_dViewH = h;
  m_pPanel->UpdateZoomRange();
  m_pPanel->UpdateZoomControls(true, false);
}

void CDeSpotDlg::OnSysEvent(const ToolSysEvent &event) {
  const bool idle = IsIdle();
  // True when there is no view or the view isn't armed; the key-up shortcuts below require it.
  const bool no_click = !m_pView || !m_pView->IsArmed();
  switch (event.type) {
    case ToolSysEvent::kKeyDown:
      if (event.key_code == kToolKeyReturn) {
        // Return goes to text editing first and confirms the dialog when EndEditingOnReturn
        // reports false.
        if (!EndEditingOnReturn() && m_pApp) OnOK();
      } else if (event.key_code == kToolKeySpace && idle) {
        m_pEnv->SetSpaceDown(true);
        if (m_pView) m_pView->OnSpaceDown();
      } else if (event.key_code == kToolKeyEscape && idle) {
        OnCancel();
      } else if (event.key_code == kToolKeyZ) {
        // Undo and redo run on release; the press is just noted here for TakeZModifiers.
        NoteZPress(event);
      }
      return;
    case ToolSysEvent::kKeyUp:
      if (event.key_code == kToolKeyZ) {
        bool command = false, shift = false;
        // Runs before the guards, so it is called on each Z release, even one that is then
        // ignored. With command held, shift selects redo over undo.
        TakeZModifiers(event, &command, &shift);
        if (!idle || !no_click || !m_pPanel || !command) return;
        if (shift) m_pPanel->Redo();
        else m_pPanel->Undo();
        return;
      }
      if (!idle || !no_click) return;
      if (event.key_code == kToolKeySpace) {
        m_pEnv->SetSpaceDown(false);
        if (m_pView) m_pView->OnSpaceUp();
        return;
      }
      if (!m_pPanel) return;
      if (event.key_code == kToolKeyH) m_pPanel->SetEditMode(kSpotToolPan);
      else if (event.key_code == kToolKeyJ) m_pPanel->SetEditMode(kSpotToolSpot);
      else if (event.key_code == kToolKeyRightBracket) m_pPanel->ChangeSpotSize(true);
      else if (event.key_code == kToolKeyLeftBracket) m_pPanel->ChangeSpotSize(false);
      return;
    case ToolSysEvent::kLeftMouseDown:
      if (idle && m_pView) m_pView->OnMouseDown();
      return;
    case ToolSysEvent::kScrollWheel:
      if (m_pView && m_pPanel && idle) m_Scroll.OnScroll(event);
      return;
    default:
      return;
  }
}
