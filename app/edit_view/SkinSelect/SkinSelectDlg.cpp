// The skin-area window's dialog.
#include "SkinSelectDlg.h"

#include <cmath>

#include "DeSpotLogic.h"
#include "ToolViewScroll.h"
#include "ToolWindowEvents.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

namespace {
constexpr uint32_t kSsdClicked = 0x30000, kSsdIntegrate = 0x20024, kSsdTextChanged = 0x160000;
// RestoreStartingMask writes this state along with the starting mask, and the first OnViewLayout
// queues a computation only when the photo's state differs from it.
constexpr int32_t kSsdLoaded = 16;
// The last size of "Dpl_View" seen, for the process.
double g_dSkinViewW = 0, g_dSkinViewH = 0;
}  // namespace

// Init looks each name up by its position, so the order must match the Element enum.
const char *const CSkinSelectDlg::kElementNames[kElementCount] = {"Btn_Close", "Btn_OK",     "Btn_Cancel",
                                                                  "Chk_Restore", "Dpl_View", "Dpl_Cover",
                                                                  "np_Waiting", "Chk_wait",  "Edt_Zoom"};

CSkinSelectDlg::CSkinSelectDlg(IToolWindowEnv *env, Application *app, PubQuindle::Element *root, std::string ui_folder)
    : CToolDialog(env, app, root, std::move(ui_folder), kDplCover, kEdtZoom) {}

CSkinSelectDlg::~CSkinSelectDlg() = default;

// The view is built before the panel because the panel's Init reaches the view and its viewer
// through GetViewMgr. With no current photo or no Dpl_View, neither is built and no handler is
// attached, so the other methods test m_pView and m_pPanel before use.
void CSkinSelectDlg::Init() {
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pRoot, kElementNames[i]);
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  if (!photo || !m_pElements[kDplView]) return;
  m_pView = new CSkinSelectViewMgr(m_pEnv, m_pApp, m_pElements[kDplView], this, m_UIFolder);
  if (!m_pApp) return;
  m_pView->Init();
  m_pView->SetPhoto(photo);
  m_pPanel = new CSkinSelectPanel(m_pEnv, m_pApp, m_pElements[kDplView], this, m_UIFolder);
  m_pPanel->Init();
  if (m_pElements[kBtnOK]) m_pApp->SetFocus(m_pElements[kBtnOK]);
  AttachHandlers(true);
}

void CSkinSelectDlg::Uninit() {
  // Both are shut down before either reference is dropped, so the panel can still reach the view
  // through this dialog during its own Uninit.
  if (m_pView) m_pView->Uninit();
  if (m_pPanel) m_pPanel->Uninit();
  m_pView = nullptr;
  m_pPanel = nullptr;
  // The hooks are found through m_pElements, so they come off before the elements are cleared.
  AttachHandlers(false);
  for (auto &e : m_pElements) e = nullptr;
  ReleaseRoot();
}

void CSkinSelectDlg::AttachHandlers(bool attach) {
  const ToolHook hooks[] = {{kBtnCancel, kSsdClicked, QuiHandler(&CToolDialog::OnCancelClicked)},
                            {kBtnOK, kSsdClicked, QuiHandler(&CToolDialog::OnOKClicked)},
                            {kDplView, kSsdIntegrate, QuiHandler(&CSkinSelectDlg::OnViewLayout)},
                            {kBtnClose, kSsdClicked, QuiHandler(&CToolDialog::OnCancelClicked)},
                            {kEdtZoom, kSsdTextChanged, QuiHandler(&CToolDialog::OnZoomTextChanged)}};
  AttachHooks(m_pElements, hooks, attach);
}

// The cover follows show alone, while the waiting sign and its check box also need indicator: true
// with false covers the window without the sign.
void CSkinSelectDlg::ShowWaiting(bool show, bool indicator) {
  if (m_pElements[kDplCover]) m_pElements[kDplCover]->SetVisible(show ? 1 : 0);
  if (m_pElements[kNpWaiting]) m_pElements[kNpWaiting]->SetVisible(show && indicator ? 1 : 0);
  if (auto *box = dynamic_cast<CheckBox *>(m_pElements[kChkWait].operator->())) box->SetChecked(show && indicator ? 1 : 0);
}

// Cancel calls this and the window's closing calls it too, so m_bRestored keeps the work from
// being done twice. It is set only past the checks, so a call that found no photo, view or opening
// mask leaves a later one free to try.
void CSkinSelectDlg::RestoreStartingMask() {
  if (m_bRestored) return;
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  if (!photo || !m_pView) return;
  CImageData *start = nullptr;
  if (!m_pView->GetOpeningMask(&start) || !start) return;
  // The holder takes its own reference before the one from GetOpeningMask is released, so the mask
  // outlives ClearSkinMask below.
  CZBAutoPtr<CImageData> held(start);
  start->Release();
  if (!photo->GetSkinMaskFlag()) return;
  m_bRestored = true;
  photo->ClearSkinMask();
  photo->SetSkinMask(start);
  photo->SetSkinMaskState(kSsdLoaded);
  // Back to the flag at opening: an automatic mask stays automatic.
  photo->SetSkinMaskFlag(m_pView->GetOpeningFlag());
  if (m_pView->IsDetecting()) m_pEnv->GuardRestoredMask(photo, start, m_pView->GetOpeningFlag());
}

void CSkinSelectDlg::OnCloseWindow() { RestoreStartingMask(); }

void CSkinSelectDlg::OnCancel() {
  if (!m_pEnv->GetCurrentPhoto()) return;
  RestoreStartingMask();
  m_pEnv->CloseWindow();
}

void CSkinSelectDlg::OnOK() {
  if (m_pView) {
    m_pView->CommitMask();
    if (m_pView->IsChanged()) {
      const CleanupParams *cleanup = nullptr;
      const EffectParams *effect = nullptr;
      if (!m_pEnv->HasMainFrame() || !m_pEnv->GetCurrentEffectParams(&cleanup, &effect)) return;
      // Resubmission needs cleanup and manual face cleanup both enabled and an intensity of at
      // least 1; at 0 the mask is kept but no edit is resubmitted.
      if (cleanup && cleanup->EnableCleanup && cleanup->ManualFaceCleanup.Enable &&
          cleanup->ManualFaceCleanup.nIntensity >= 1)
        m_pEnv->ResubmitEditWithCleanup();
    }
  }
  // What OK kept is not put back by the window's closing.
  m_bRestored = true;
  m_pEnv->CloseWindow();
}

// The first layout only queues a missing mask and shows the waiting sign. Later ones react to a
// change of size.
void CSkinSelectDlg::OnViewLayout(Object *, EventArgs *) {
  if (m_bFirstLayout) {
    m_bFirstLayout = false;
    CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
    if (photo && photo->GetSkinMaskState() != kSsdLoaded && m_pEnv->HasEditProcessors()) {
      m_pEnv->SubmitCleanupOperation();
      ShowWaiting(true, true);
    }
    return;
  }
  PubQuindle::Element *view = m_pElements[kDplView];
  if (!m_pPanel || !m_pView || !view) return;
  const double w = view->GetActualWidth(), h = view->GetActualHeight();
  // Skipped only when both sides are within 0.1 of the last size: 800.05 by 600 after 800 by 600
  // does nothing, 801 by 600 updates the zoom range, the controls and the mask viewer.
  if (std::fabs(w - g_dSkinViewW) <= 0.1 && std::fabs(h - g_dSkinViewH) <= 0.1) return;
  g_dSkinViewW = w, g_dSkinViewH = h;
  m_pPanel->UpdateZoomRange();
  m_pPanel->UpdateZoomControls(true, false);
  m_pView->SyncMaskViewer();
}

// Return and Escape act even while the window is busy or a stroke is being painted. Space and the
// tool shortcuts need an idle window and no stroke.
void CSkinSelectDlg::OnSysEvent(const ToolSysEvent &event) {
  const bool idle = IsIdle();
  const bool free = !m_pView || !m_pView->IsPainting();
  switch (event.type) {
    case ToolSysEvent::kKeyDown:
      if (event.key_code == kToolKeyReturn) {
        if (!EndEditingOnReturn()) OnOK();
      } else if (event.key_code == kToolKeySpace && idle && free) {
        m_pEnv->SetSpaceDown(true);
        if (m_pView) m_pView->OnPanKeyDown();
      } else if (event.key_code == kToolKeyEscape) {
        OnCancel();
      } else if (event.key_code == kToolKeyZ) {
        NoteZPress(event);
      }
      return;
    case ToolSysEvent::kKeyUp: {
      bool command = event.command, shift = event.shift;
      // Undo and redo run on release, when the modifier keys may already be up, so the press
      // recorded by NoteZPress is consulted. This comes before the idle test so that an ignored
      // release is still paired with its press.
      if (event.key_code == kToolKeyZ) TakeZModifiers(event, &command, &shift);
      if (!idle || !free) return;
      if (event.key_code == kToolKeySpace) {
        m_pEnv->SetSpaceDown(false);
        if (m_pView) m_pView->OnPanKeyUp();
        return;
      }
      if (!m_pPanel) return;
      switch (event.key_code) {
        case kToolKeyH: m_pPanel->SetTool(kSkinToolPan); break;
        case kToolKeyB: m_pPanel->SetTool(kSkinToolBrush); break;
        case kToolKeyE: m_pPanel->SetTool(kSkinToolEraser); break;
        case kToolKeyZ:
          if (!command) break;
          if (shift) m_pPanel->Redo();
          else m_pPanel->Undo();
          break;
        case kToolKeyRightBracket: m_pPanel->ChangeToolSize(true); break;
        case kToolKeyLeftBracket: m_pPanel->ChangeToolSize(false); break;
        default: break;
      }
      return;
    }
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
