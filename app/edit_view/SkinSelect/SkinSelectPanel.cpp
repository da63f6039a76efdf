// The skin-area window's tool panel.
#include "SkinSelectPanel.h"

#include <cmath>
#include <cstdio>

#include "DeSpotLogic.h"
#include "SkinSelectDlg.h"
#include "ToolZoomControls.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

namespace {

constexpr uint32_t kSspClicked = 0x30000, kSspPropertyChanged = 0x20011;
// Set while the invalid-percentage alert is up: the focus change it causes must not run the
// check again.
bool g_bSkinZoomAlertOpen = false;

// The zoom field's text while the scroll bar moves.
std::string ScrollPercentText(double scale) {
  char text[64];
  // The six decimals of %f are kept, so a scale of 0.5 gives "50.000000%".
  std::snprintf(text, sizeof text, "%f%%", scale * 100);
  return text;
}

}  // namespace

// Init pairs each name with its place in the enum, so the two orders must agree. The five
// Chk_BSize and the five Chk_ESize entries must also stay consecutive, because the size code adds
// 0 to 4 to the first of each row.
const char *const CSkinSelectPanel::kElementNames[kElementCount] = {
    "Dpl_Navigator", "Edt_Zoom",   "Btn_ZoomOut", "Btn_ZoomIn", "Scr_Zoom",   "Chck_NavFitin", "Chk_Brush",
    "Chk_Eraser",    "Chk_Drag",   "Txt_Size",    "Txt_Pen",    "Dpl_BrushSize", "Chk_BSize1", "Chk_BSize2",
    "Chk_BSize3",    "Chk_BSize4", "Chk_BSize5",  "Dpl_EraserSize", "Chk_ESize1", "Chk_ESize2", "Chk_ESize3",
    "Chk_ESize4",    "Chk_ESize5", "Btn_Revert",  "Btn_Reset",  "Btn_Undo",   "Btn_Redo"};

CSkinSelectPanel::CSkinSelectPanel(IToolWindowEnv *env, Application *app, PubQuindle::Element *root,
                                   CSkinSelectDlg *dialog, std::string ui_folder)
    : CToolZoomPanel(env, app, ScrollPercentText, &g_bSkinZoomAlertOpen),
      m_pRoot(root),
      m_UIFolder(std::move(ui_folder)),
      m_pDialog(dialog) {}

CSkinSelectPanel::~CSkinSelectPanel() = default;

// Fetched at each use rather than stored, since the dialog drops its view in Uninit; callers must
// cope with null.
CSkinSelectViewMgr *CSkinSelectPanel::View() { return m_pDialog ? m_pDialog->GetViewMgr() : nullptr; }

CEditCompareViewer *CSkinSelectPanel::Viewer() { return View() ? View()->GetViewer() : nullptr; }

// The result is -1 when the current tool has no radius, as with the pan tool.
int32_t CSkinSelectPanel::GetToolRadius() const {
  if (m_nTool == kSkinToolEraser) return m_nEraserRadius;
  if (m_nTool == kSkinToolBrush) return m_nBrushRadius;
  return -1;
}

// Elements are found first, then the saved settings are read, then Show does the first refresh,
// and the handlers go on last. Without a view and its viewer the settings, navigator and zoom bar
// are skipped, but Show still runs.
void CSkinSelectPanel::Init() {
  if (!m_pRoot) return;
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pRoot, kElementNames[i]);
  CSkinSelectViewMgr *view = View();
  CEditCompareViewer *viewer = Viewer();
  if (view && viewer) {
    m_pNavigator = StartNavigator(viewer, m_UIFolder);
    m_nBrushRadius = m_pEnv->GetUserSetting(kSkinSection, "BrushRadius", kSkinSizeRadii[0]);
    m_nEraserRadius = m_pEnv->GetUserSetting(kSkinSection, "EraserRadius", kSkinSizeRadii[0]);
    // Here -1 stands for no saved tool, which Show replaces with its default.
    m_nTool = m_pEnv->GetUserSetting(kSkinSection, "EditMode", -1);
    if (m_nTool == kSkinToolBrush) view->SetCursorState(true, 0, m_nBrushRadius);
    else if (m_nTool == kSkinToolEraser) view->SetCursorState(true, 0, m_nEraserRadius);
    else if (m_nTool == kSkinToolPan) {
      // UpdateToolBoxes leaves the size rows alone under the pan tool, so a window that opens with
      // it has to pick a row here.
      if (m_pElements[kDplBrushSize]) m_pElements[kDplBrushSize]->SetVisible(1);
      if (m_pElements[kDplEraserSize]) m_pElements[kDplEraserSize]->SetVisible(0);
      SetTextOf(kTxtSize, m_pEnv->Text("IDS_BRUSH_SIZE"));
    }
    SetUpZoomBar(viewer);
  }
  Show(true, kSkinToolBrush);
  AttachHandlers(true);
}

// Saves the radii and the tool under the keys that Init reads. The handlers come off before the
// elements are cleared, because the hooks are found through m_pElements.
void CSkinSelectPanel::Uninit() {
  m_pEnv->SetUserSetting(kSkinSection, "BrushRadius", m_nBrushRadius);
  m_pEnv->SetUserSetting(kSkinSection, "EraserRadius", m_nEraserRadius);
  m_pEnv->SetUserSetting(kSkinSection, "EditMode", m_nTool);
  AttachHandlers(false);
  if (m_pNavigator) m_pNavigator->Uninit();
  m_pNavigator = nullptr;
  for (auto &e : m_pElements) e = nullptr;
  m_pRoot = nullptr;
}

void CSkinSelectPanel::AttachHandlers(bool attach) {
  // A repeated call with the same value does nothing, so no handler is attached twice.
  if (attach == m_bAttached) return;
  m_bAttached = attach;
  std::vector<ToolHook> hooks = ZoomHooks();
  hooks.insert(hooks.end(), {
      {kBtnRevert, kSspClicked, QuiHandler(&CSkinSelectPanel::OnRevertClicked)},
      {kBtnReset, kSspClicked, QuiHandler(&CSkinSelectPanel::OnResetClicked)},
      {kBtnUndo, kSspClicked, QuiHandler(&CSkinSelectPanel::OnUndoClicked)},
      {kBtnRedo, kSspClicked, QuiHandler(&CSkinSelectPanel::OnRedoClicked)}});
  for (int i : {kChkBrush, kChkEraser, kChkDrag}) {
    hooks.push_back({i, kSspClicked, QuiHandler(&CSkinSelectPanel::OnToolClicked)});
    hooks.push_back({i, kSspPropertyChanged, QuiHandler(&CSkinSelectPanel::OnToolHover)});
  }
  // One pass covers both rows: each step hooks the brush box and the eraser box at the same place,
  // for clicks and for hovering.
  for (int i = 0; i < kSkinSizeCount; ++i) {
    for (int first : {kChkBSize1, kChkESize1}) {
      hooks.push_back({first + i, kSspClicked, QuiHandler(&CSkinSelectPanel::OnSizeClicked)});
      hooks.push_back({first + i, kSspPropertyChanged, QuiHandler(&CSkinSelectPanel::OnSizeHover)});
    }
  }
  ToolAttachHooks(m_pElements, hooks, this, attach);
}

void CSkinSelectPanel::Show(bool visible, int32_t default_tool) {
  m_bVisible = visible;
  if (m_nTool == -1) m_nTool = default_tool;
  // The refresh comes before the root is made visible, so the panel appears with its current
  // state. It must also follow the default tool above, since the boxes are set from m_nTool.
  if (visible) Refresh();
  if (m_pRoot) m_pRoot->SetVisible(visible ? 1 : 0);
}

// Passing true to UpdateSizeBoxes sets both rows from their stored radii, whichever tool is
// current.
void CSkinSelectPanel::Refresh() {
  UpdateZoomControls(true, false);
  UpdateToolBoxes();
  UpdateSizeBoxes(true);
  UpdateHistoryButtons();
}

bool CSkinSelectPanel::Visible(int index) { return m_pElements[index] && m_pElements[index]->GetVisible(); }

// Tools.

std::string CSkinSelectPanel::ToolName(int32_t tool) {
  if (tool == kSkinToolBrush) return m_pEnv->Text("IDS_SKIN_BRUSH");
  if (tool == kSkinToolEraser) return m_pEnv->Text("IDS_SKIN_ERASER");
  if (tool == kSkinToolPan) return m_pEnv->Text("IDS_PAN_TOOL");
  return "";
}

void CSkinSelectPanel::UpdateToolBoxes() {
  SetChecked(kChkBrush, m_nTool == kSkinToolBrush);
  SetChecked(kChkEraser, m_nTool == kSkinToolEraser);
  SetChecked(kChkDrag, m_nTool == kSkinToolPan);
  if (CEditCompareViewer *viewer = Viewer()) {
    viewer->SetCanPan(m_nTool == kSkinToolPan);
    // Under the pan tool the size row last shown and its title stay as they are, which leaves
    // ChangeToolSize a visible row to act on. The brush and the eraser each show their own row and
    // hide the other.
    if (m_nTool != kSkinToolPan) {
      if (m_pElements[kDplBrushSize]) m_pElements[kDplBrushSize]->SetVisible(m_nTool == kSkinToolBrush ? 1 : 0);
      if (m_pElements[kDplEraserSize]) m_pElements[kDplEraserSize]->SetVisible(m_nTool == kSkinToolEraser ? 1 : 0);
      if (m_nTool == kSkinToolBrush) SetTextOf(kTxtSize, m_pEnv->Text("IDS_BRUSH_SIZE"));
      else if (m_nTool == kSkinToolEraser) SetTextOf(kTxtSize, m_pEnv->Text("IDS_ERASER_SIZE"));
    }
  }
  SetTextOf(kTxtPen, ToolName(m_nTool));
}

void CSkinSelectPanel::SetTool(int32_t tool) {
  // The cursor is set even when the tool is already current; the early return below skips only the
  // box updates.
  if (CSkinSelectViewMgr *view = View())
    view->SetCursorState(true, 0, tool == kSkinToolBrush ? m_nBrushRadius : m_nEraserRadius);
  if (tool == m_nTool) return;
  m_nTool = tool;
  UpdateToolBoxes();
}

void CSkinSelectPanel::OnToolClicked(Object *sender, EventArgs *) {
  const struct {
    int index;
    int32_t tool;
  } boxes[] = {{kChkBrush, kSkinToolBrush}, {kChkEraser, kSkinToolEraser}, {kChkDrag, kSkinToolPan}};
  for (const auto &b : boxes) {
    if (!sender || sender != m_pElements[b.index].operator->()) continue;
    // A click on the current tool's box must not leave it unchecked, so the check is put back
    // without switching tools.
    if (m_nTool == b.tool) SetChecked(b.index, true);
    else SetTool(b.tool);
  }
}

void CSkinSelectPanel::OnToolHover(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  auto *e = dynamic_cast<PubQuindle::Element *>(sender);
  // The hook reports changes of other properties too, and only mouse-over matters here.
  if (!change || !e || change->GetPropertyIndex() != kPropIsMouseOver) return;
  const int32_t tool = e == m_pElements[kChkBrush]    ? kSkinToolBrush
                       : e == m_pElements[kChkEraser] ? kSkinToolEraser
                                                      : kSkinToolPan;
  // Entering a box shows the name of its tool; leaving it puts the current tool's name back.
  SetTextOf(kTxtPen, ToolName(e->IsMouseOver() ? tool : m_nTool));
}

// Sizes.

void CSkinSelectPanel::UpdateSizeBoxes(bool all) {
  // Without all, only the current tool's row is set, or both under the pan tool. Boxes are checked
  // by comparing radii, so a stored radius outside the table leaves its row with none checked.
  const bool brush = all || m_nTool == kSkinToolBrush || m_nTool == kSkinToolPan;
  const bool eraser = all || m_nTool == kSkinToolEraser || m_nTool == kSkinToolPan;
  for (int i = 0; i < kSkinSizeCount; ++i) {
    if (brush) SetChecked(kChkBSize1 + i, m_nBrushRadius == kSkinSizeRadii[i]);
    if (eraser) SetChecked(kChkESize1 + i, m_nEraserRadius == kSkinSizeRadii[i]);
  }
}

// The index must be 0 to 4, because it also indexes kSkinSizeRadii directly below. SkinClickSize
// works on a copy of the tool state, which is then written back. Under the pan tool, a click on
// the third eraser box, index 2, makes the eraser current with radius 40 and reports code 3004
// with index 2.
void CSkinSelectPanel::SizeClicked(bool eraser_row, int32_t index) {
  const int32_t before = m_nTool;
  SkinToolState state{m_nTool, m_nBrushRadius, m_nEraserRadius};
  const SkinUsage usage = SkinClickSize(&state, eraser_row, index);
  m_nTool = state.tool, m_nBrushRadius = state.brush_radius, m_nEraserRadius = state.eraser_radius;
  if (m_nTool != before) UpdateToolBoxes();
  if (usage.code) m_pEnv->TrackAction(usage.code, usage.index);
  if (CSkinSelectViewMgr *view = View()) view->SetCursorState(true, 0, kSkinSizeRadii[index]);
  // Runs after the new radius is stored, so the clicked box ends up checked and the others in its
  // row unchecked.
  UpdateSizeBoxes(false);
}

void CSkinSelectPanel::OnSizeClicked(Object *sender, EventArgs *) {
  for (int i = 0; i < kSkinSizeCount; ++i) {
    if (!sender) return;
    if (sender == m_pElements[kChkBSize1 + i].operator->()) SizeClicked(false, i);
    else if (sender == m_pElements[kChkESize1 + i].operator->()) SizeClicked(true, i);
  }
}

void CSkinSelectPanel::OnSizeHover(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  CSkinSelectViewMgr *view = View();
  if (!change || !view || change->GetPropertyIndex() != kPropIsMouseOver) return;
  for (int i = 0; i < kSkinSizeCount; ++i) {
    for (int first : {kChkBSize1, kChkESize1}) {
      PubQuindle::Element *box = m_pElements[first + i];
      if (!box || sender != box) continue;
      // The preview is placed at the vertical middle of the hovered box: a box at 100 with height
      // 20 passes 110.
      if (box->IsMouseOver())
        view->ShowSizePreview(true, box->GetActualY() + box->GetActualHeight() / 2, kSkinSizeRadii[i]);
      else view->ShowSizePreview(false, 0, 0);
    }
  }
}

void CSkinSelectPanel::ChangeToolSize(bool larger) {
  // The visible row decides, not the tool, so a step also works under the pan tool and makes that
  // row's tool current. A missing brush row element counts as visible. With the eraser row shown
  // and radius 40, a smaller step goes from index 2 to 1, radius 20.
  const bool brush_row = !m_pElements[kDplBrushSize] || Visible(kDplBrushSize);
  const int32_t radius = brush_row ? m_nBrushRadius : m_nEraserRadius;
  const int32_t index = std::clamp(SkinSizeIndex(radius) + (larger ? 1 : -1), 0, kSkinSizeCount - 1);
  PubQuindle::Element *box = m_pElements[(brush_row ? kChkBSize1 : kChkESize1) + index];
  if (!box) return;
  SizeClicked(!brush_row, index);
  // The radius is read after SizeClicked has stored it, so the preview shows the new size.
  if (CSkinSelectViewMgr *view = View()) {
    view->ShowSizePreview(true, box->GetActualY() + box->GetActualHeight() / 2,
                          brush_row ? m_nBrushRadius : m_nEraserRadius);
  }
}

// History.

void CSkinSelectPanel::UpdateHistoryButtons() {
  CSkinSelectViewMgr *view = View();
  if (!view) return;
  // Reset stays enabled after every step has been undone, because redo steps remain.
  SetEnabled(kBtnReset, view->CanUndo() || view->CanRedo());
  SetEnabled(kBtnUndo, view->CanUndo());
  SetEnabled(kBtnRedo, view->CanRedo());
  SetEnabled(kBtnRevert, true);
}

// The keyboard shortcut calls this without going through the button, so CanUndo is tested here and
// does not rest on the button being disabled.
void CSkinSelectPanel::Undo() {
  CSkinSelectViewMgr *view = View();
  if (!view) return;
  if (view->CanUndo()) view->Undo();
  UpdateHistoryButtons();
}

void CSkinSelectPanel::Redo() {
  CSkinSelectViewMgr *view = View();
  if (!view) return;
  if (view->CanRedo()) view->Redo();
  UpdateHistoryButtons();
}

void CSkinSelectPanel::Reset() {
  CSkinSelectViewMgr *view = View();
  if (!view) return;
  if (view->CanUndo() || view->CanRedo()) view->ResetMask();
  UpdateHistoryButtons();
}

// Unlike Reset this needs no undo or redo step, which is why UpdateHistoryButtons leaves its
// button enabled.
void CSkinSelectPanel::Revert() {
  CSkinSelectViewMgr *view = View();
  if (!view) return;
  view->AutoDetectMask();
  UpdateHistoryButtons();
}

void CSkinSelectPanel::OnRevertClicked(Object *, EventArgs *) { Revert(); }
void CSkinSelectPanel::OnResetClicked(Object *, EventArgs *) { Reset(); }
void CSkinSelectPanel::OnUndoClicked(Object *, EventArgs *) { Undo(); }
void CSkinSelectPanel::OnRedoClicked(Object *, EventArgs *) { Redo(); }
