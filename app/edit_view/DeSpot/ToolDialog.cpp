// The tool dialogs' shared base.
#include "ToolDialog.h"

using namespace PubQuindle;

// Holds what the tool dialogs share: button and zoom-field handlers that forward to the derived
// dialog, pinch zooming, event hooks and the space for pending Z modifiers. The cover and zoom
// field are kept as element indexes and looked up at each use, and the scroll helper likewise asks
// for the viewer through a callback, so none of them needs to exist yet at construction.
CToolDialog::CToolDialog(IToolWindowEnv *env, Application *app, Element *root, std::string ui_folder, int cover,
                         int zoom_field)
    : m_pEnv(env),
      m_pApp(app),
      m_pRoot(root),
      m_UIFolder(std::move(ui_folder)),
      m_Scroll([this] { return Viewer(); }),
      m_nCover(cover),
      m_nZoomField(zoom_field) {}

void CToolDialog::OnCancelClicked(Object *, EventArgs *) { OnCancel(); }

void CToolDialog::OnOKClicked(Object *, EventArgs *) { OnOK(); }

void CToolDialog::OnZoomTextChanged(Object *, EventArgs *) { ToolFilterZoomField(ElementAt(m_nZoomField)); }

bool CToolDialog::IsIdle() {
  // A dialog whose cover element is absent counts as busy, so magnifying is refused then too.
  Element *cover = ElementAt(m_nCover);
  return cover && !cover->GetVisible();
}

void CToolDialog::OnMagnify(double magnification, bool smart) {
  CToolZoomPanel *panel = ZoomPanel();
  if (!panel || !IsIdle()) return;
  if (ToolMagnify(Viewer(), magnification, smart)) panel->UpdateZoomControls(true, false);
}

void CToolDialog::AttachHooks(const CZBAutoPtr<Element> *elements, std::span<const ToolHook> hooks, bool attach) {
  // Repeated calls in the same direction do nothing, so no handler is added or removed twice.
  if (attach == m_bAttached) return;
  m_bAttached = attach;
  ToolAttachHooks(elements, hooks, this, attach);
}

void CToolDialog::ReleaseRoot() {
  m_Scroll.Stop();
  m_pRoot = nullptr;
}

bool CToolDialog::EndEditingOnReturn() {
  Element *focus = m_pApp ? m_pApp->GetFocus() : nullptr;
  if (!focus || focus->_GetClassId() != kEditFieldClassId) return false;
  m_pEnv->EndNativeEditing();
  return true;
}

void CToolDialog::TakeZModifiers(const ToolSysEvent &event, bool *command, bool *shift) {
  *command = event.command || m_bZCommand, *shift = event.shift || m_bZShift;
  // The remembered keys count for one event only; left set, they would also modify the next Z.
  m_bZCommand = m_bZShift = false;
}
