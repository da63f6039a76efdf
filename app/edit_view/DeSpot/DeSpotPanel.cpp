// The spot-removal window's tool panel.
#include "DeSpotPanel.h"

#include <cmath>

#include "DeSpotDlg.h"
#include "ToolZoomControls.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

namespace {

// Turns clicks on the panel into a tool, a spot radius or a move through the undo history, then
// hands the outcome to the photo area and submits a new run. The spot list and the history belong
// elsewhere and are fetched through the dialog at each use, with a null test. Undo, Redo and Reset
// share ApplySpotList, which replaces the photo area's list before SubmitRun, while Revert empties
// that list itself. Init needs the photo area's viewer to exist already, because without it no
// navigator starts and no saved settings are read.
constexpr uint32_t kSppClicked = 0x30000, kSppPropertyChanged = 0x20011;
// Set while the invalid-percentage alert is up: the focus change it causes must not run the
// check again.
bool g_bZoomAlertOpen = false;

}  // namespace

// Indexed by Element, with the six zoom controls first. A name out of order would bind handlers
// and state to the wrong control.
const char *const CDeSpotPanel::kElementNames[kElementCount] = {
    "Dpl_Navigator", "Edt_Zoom",  "Btn_ZoomOut", "Btn_ZoomIn", "Scr_Zoom",  "Chck_NavFitin", "Chk_Pen",
    "Chk_Drag",      "Txt_Size",  "Txt_Pen",     "Dpl_SpotSize", "Chk_Spot1", "Chk_Spot2",   "Chk_Spot3",
    "Chk_Spot4",     "Chk_Spot5", "Btn_Revert",  "Btn_Reset",  "Btn_Undo",  "Btn_Redo"};

CDeSpotPanel::CDeSpotPanel(IToolWindowEnv *env, Application *app, PubQuindle::Element *root, CDeSpotDlg *dialog,
                           std::string ui_folder)
    : CToolZoomPanel(env, app, ZoomPercentText, &g_bZoomAlertOpen),
      m_pRoot(root),
      m_UIFolder(std::move(ui_folder)),
      m_pDialog(dialog) {}

CDeSpotPanel::~CDeSpotPanel() = default;

CEditCompareViewer *CDeSpotPanel::Viewer() {
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  return view ? view->GetViewer() : nullptr;
}

CEditOPHistoryMgr *CDeSpotPanel::History() { return m_pDialog ? m_pDialog->GetHistory() : nullptr; }

void CDeSpotPanel::Init() {
  if (!m_pRoot) return;
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pRoot, kElementNames[i]);
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  CEditCompareViewer *viewer = Viewer();
  if (view && viewer && m_pElements[kDplNavigator]) {
    m_pNavigator = StartNavigator(viewer, m_UIFolder);
    m_nRadius = m_pEnv->GetUserSetting(kDeSpotSection, "SpotRadius", kSpotSizes[0]);
    // The default -1 means that no tool was saved, which lets Show fill in its own default.
    m_nTool = m_pEnv->GetUserSetting(kDeSpotSection, "EditMode", -1);
    view->SetCursorInfo(true, m_nRadius);
    if (m_pElements[kDplSpotSize]) m_pElements[kDplSpotSize]->SetVisible(1);
    SetTextOf(kTxtSize, m_pEnv->Text("IDS_SPOT_SIZE"));
    SetUpZoomBar(viewer);
  }
  Show(true, kSpotToolSpot);
  AttachHandlers(true);
}

void CDeSpotPanel::Uninit() {
  m_pEnv->SetUserSetting(kDeSpotSection, "SpotRadius", m_nRadius);
  m_pEnv->SetUserSetting(kDeSpotSection, "EditMode", m_nTool);
  // Must run before the element pointers are cleared below, because the hooks are removed through
  // those same pointers.
  AttachHandlers(false);
  if (m_pNavigator) m_pNavigator->Uninit();
  m_pNavigator = nullptr;
  for (auto &e : m_pElements) e = nullptr;
  m_pRoot = nullptr;
}

void CDeSpotPanel::AttachHandlers(bool attach) {
  // Repeated calls in the same direction do nothing, so a handler is not hooked twice.
  if (attach == m_bAttached) return;
  m_bAttached = attach;
  // The list is built the same way for attaching and detaching, so a hook added here is also
  // removed by Uninit.
  std::vector<ToolHook> hooks = ZoomHooks();
  hooks.insert(hooks.end(), {
      {kChkPen, kSppClicked, QuiHandler(&CDeSpotPanel::OnPenClicked)},
      {kChkDrag, kSppClicked, QuiHandler(&CDeSpotPanel::OnDragClicked)},
      {kChkPen, kSppPropertyChanged, QuiHandler(&CDeSpotPanel::OnToolHover)},
      {kChkDrag, kSppPropertyChanged, QuiHandler(&CDeSpotPanel::OnToolHover)},
      {kBtnRevert, kSppClicked, QuiHandler(&CDeSpotPanel::OnRevertClicked)},
      {kBtnReset, kSppClicked, QuiHandler(&CDeSpotPanel::OnResetClicked)},
      {kBtnUndo, kSppClicked, QuiHandler(&CDeSpotPanel::OnUndoClicked)},
      {kBtnRedo, kSppClicked, QuiHandler(&CDeSpotPanel::OnRedoClicked)}});
  for (int i = 0; i < kSpotSizeCount; ++i) {
    hooks.push_back({kChkSpot1 + i, kSppClicked, QuiHandler(&CDeSpotPanel::OnSpotSizeClicked)});
    hooks.push_back({kChkSpot1 + i, kSppPropertyChanged, QuiHandler(&CDeSpotPanel::OnSpotSizeHover)});
  }
  ToolAttachHooks(m_pElements, hooks, this, attach);
}

void CDeSpotPanel::Show(bool visible, int32_t default_tool) {
  m_bVisible = visible;
  // A tool restored from the settings wins over the default: a saved 3 (pan) stays 3 even though
  // Init passes 2.
  if (m_nTool == -1) m_nTool = default_tool;
  if (visible) Refresh();
  if (m_pRoot) m_pRoot->SetVisible(visible ? 1 : 0);
}

void CDeSpotPanel::Refresh() {
  UpdateZoomControls(true, false);
  UpdateToolBoxes();
  UpdateSizeBoxes();
  UpdateHistoryButtons();
}

// Tools.

std::string CDeSpotPanel::ToolName(int32_t tool) {
  if (tool == kSpotToolSpot) return m_pEnv->Text("IDS_SPOT_REMOVE");
  if (tool == kSpotToolPan) return m_pEnv->Text("IDS_PAN_TOOL");
  return "";
}

void CDeSpotPanel::UpdateToolBoxes() {
  SetChecked(kChkPen, m_nTool == kSpotToolSpot);
  SetChecked(kChkDrag, m_nTool == kSpotToolPan);
  // The viewer may pan by itself only while the pan tool is chosen, which leaves presses free for
  // placing spots otherwise.
  if (CEditCompareViewer *viewer = Viewer()) viewer->SetCanPan(m_nTool == kSpotToolPan);
  SetTextOf(kTxtPen, ToolName(m_nTool));
}

void CDeSpotPanel::SetEditMode(int32_t tool) {
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  // Comes before the early return so that choosing the spot tool again still gives the photo area
  // the current radius.
  if (tool == kSpotToolSpot && view) view->SetCursorInfo(true, m_nRadius);
  if (tool == m_nTool) return;
  m_nTool = tool;
  UpdateToolBoxes();
}

void CDeSpotPanel::OnPenClicked(Object *, EventArgs *) {
  // A click on the tool already in use must not leave its box unchecked, so the check is set
  // again.
  if (m_nTool == kSpotToolSpot) SetChecked(kChkPen, true);
  else SetEditMode(kSpotToolSpot);
}

void CDeSpotPanel::OnDragClicked(Object *, EventArgs *) {
  if (m_nTool == kSpotToolPan) SetChecked(kChkDrag, true);
  else SetEditMode(kSpotToolPan);
}

void CDeSpotPanel::OnToolHover(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  auto *e = dynamic_cast<PubQuindle::Element *>(sender);
  if (!change || !e || change->GetPropertyIndex() != kPropIsMouseOver) return;
  // Only the two tool boxes are hooked to this handler, so a sender other than the pen box is the
  // pan box.
  const int32_t tool = e == m_pElements[kChkPen] ? kSpotToolSpot : kSpotToolPan;
  // While hovered, the text names the tool under the pointer; on leaving it returns to the chosen
  // tool.
  SetTextOf(kTxtPen, ToolName(e->IsMouseOver() ? tool : m_nTool));
}

// Spot sizes.

void CDeSpotPanel::UpdateSizeBoxes() {
  if (m_nTool != kSpotToolSpot && m_nTool != kSpotToolPan) return;
  for (int i = 0; i < kSpotSizeCount; ++i) SetChecked(kChkSpot1 + i, m_nRadius == kSpotSizes[i]);
}

void CDeSpotPanel::SizeClicked(int32_t index) {
  // Picking a size implies the spot tool. From pan (3) with index 2, the tool becomes 2 first, so
  // the next test also holds and the radius becomes 40.
  if (m_nTool == kSpotToolPan) {
    m_nTool = kSpotToolSpot;
    UpdateToolBoxes();
  }
  if (m_nTool == kSpotToolSpot) {
    m_nRadius = kSpotSizes[index];
    m_pEnv->TrackAction(kSpotUsageSize, index);
  }
  UpdateSizeBoxes();
  if (CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr) {
    view->SetCursorInfo(true, kSpotSizes[index]);
  }
}

void CDeSpotPanel::OnSpotSizeClicked(Object *sender, EventArgs *) {
  for (int i = 0; i < kSpotSizeCount; ++i) {
    if (sender && sender == m_pElements[kChkSpot1 + i].operator->()) SizeClicked(i);
  }
}

void CDeSpotPanel::OnSpotSizeHover(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  if (!change || !view || change->GetPropertyIndex() != kPropIsMouseOver) return;
  for (int i = 0; i < kSpotSizeCount; ++i) {
    PubQuindle::Element *box = m_pElements[kChkSpot1 + i];
    if (!box || sender != box) continue;
    // The preview is level with the middle of the box: a top of 100 and a height of 20 give 110.
    if (box->IsMouseOver()) view->ShowSizePreview(true, box->GetActualY() + box->GetActualHeight() / 2, kSpotSizes[i]);
    else view->ShowSizePreview(false, 0, 0);
  }
}

void CDeSpotPanel::ChangeSpotSize(bool larger) {
  // At either end the index stays put, so asking for larger at 80 selects 80 again and still shows
  // the preview. Going through SizeClicked also leaves the pan tool.
  const int32_t index = SteppedSpotSizeIndex(m_nRadius, larger);
  PubQuindle::Element *box = m_pElements[kChkSpot1 + index];
  if (!box) return;
  SizeClicked(index);
  if (CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr) {
    view->ShowSizePreview(true, box->GetActualY() + box->GetActualHeight() / 2, kSpotSizes[index]);
  }
}

// History.

void CDeSpotPanel::UpdateHistoryButtons() {
  CEditOPHistoryMgr *history = History();
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  if (!history) return;
  // Revert depends on the spots in the list, not on the history, so it is available for a photo
  // that came with spots even before the first edit.
  SetEnabled(kBtnRevert, view && view->GetSpotParams().count >= 1);
  SetEnabled(kBtnReset, history->CanUndo());
  SetEnabled(kBtnUndo, history->CanUndo());
  SetEnabled(kBtnRedo, history->CanRedo());
}

// Runs the effect with `list`, where null stands for no spots at all. The cover goes up only after
// the submission was accepted, because it is the end of a run that takes it down again. The cover
// comes without the indicator here; the timer's tick adds that.
void CDeSpotPanel::SubmitRun(const SpotParams *list) {
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  const CleanupParams *cleanup = nullptr;
  const EffectParams *effect = nullptr;
  if (!view || !m_pEnv->GetCurrentEffectParams(&cleanup, &effect)) return;
  if (!m_pEnv->SubmitEffectOperation(list, cleanup, effect, kSpotRunType)) return;
  view->StartProcessTimer(0);
  m_pDialog->ShowWaiting(true, false);
}

// The list comes from the operation if it has one, otherwise from the photo's stored spots, and is
// empty if those cannot be read. A null `op` therefore means the state before any step of this
// window.
void CDeSpotPanel::ApplySpotList(CEditOperation *op) {
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  if (!view) return;
  SpotParams list{};
  if (op && op->GetSpotParams()) {
    list = *op->GetSpotParams();
  } else if (CMediaInfo *photo = m_pEnv->GetCurrentPhoto()) {
    if (!photo->GetSpotParams(&list)) list = SpotParams{};
  }
  view->SetSpotParams(&list);
  UpdateHistoryButtons();
  // Submits the photo area's copy rather than the local list, since SetSpotParams has clamped the
  // count of that copy.
  SubmitRun(&view->GetSpotParams());
}

void CDeSpotPanel::Undo() {
  CEditOPHistoryMgr *history = History();
  if (!history || !Viewer() || !history->CanUndo()) return;
  history->Undo();
  ApplySpotList(history->GetCurrentOperation());
}

void CDeSpotPanel::Redo() {
  CEditOPHistoryMgr *history = History();
  if (!history || !Viewer() || !history->CanRedo()) return;
  history->Redo();
  ApplySpotList(history->GetCurrentOperation());
}

void CDeSpotPanel::Reset() {
  CEditOPHistoryMgr *history = History();
  if (!history || !Viewer()) return;
  // Only the position moves back; unlike Revert, this does not clear the history.
  if (history->CanUndo()) history->ResetPosition();
  ApplySpotList(nullptr);
}

// Goes further than Reset: it also drops the spots the photo was opened with, by emptying the list
// instead of reloading the stored one. The history is cleared as well, so Undo cannot bring the
// spots back.
void CDeSpotPanel::Revert() {
  CEditOPHistoryMgr *history = History();
  CDeSpotViewMgr *view = m_pDialog ? m_pDialog->GetViewMgr() : nullptr;
  if (!history || !view || !Viewer()) return;
  if (history->CanUndo()) history->ResetPosition();
  history->Clear();
  view->SetSpotParams(nullptr);
  UpdateHistoryButtons();
  SubmitRun(nullptr);
}

void CDeSpotPanel::OnRevertClicked(Object *sender, EventArgs *args) {
  if (sender && args) Revert();
}
void CDeSpotPanel::OnResetClicked(Object *sender, EventArgs *args) {
  if (sender && args) Reset();
}
void CDeSpotPanel::OnUndoClicked(Object *sender, EventArgs *args) {
  if (sender && args) Undo();
}
void CDeSpotPanel::OnRedoClicked(Object *sender, EventArgs *args) {
  if (sender && args) Redo();
}
