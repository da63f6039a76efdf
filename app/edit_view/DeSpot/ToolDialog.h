// The base of both tool dialogs: the window's services, its layout root and layout folder, the
// scrolling and magnify gestures over the dialog's viewer, the zoom field's filter, the waiting
// cover's idle test, the OK and Cancel handlers, and the keys both windows read alike (Return in
// an edit field, and the modifiers held at Z's press). Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_DIALOG_H
#define LUMETTA_EDIT_VIEW_TOOL_DIALOG_H

#include <string>

#include "ToolViewScroll.h"
#include "ToolWindowEnv.h"
#include "ToolWindowEvents.h"
#include "ToolZoomControls.h"

class CToolDialog : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  virtual void OnOK() = 0;
  virtual void OnCancel() = 0;

  // A magnify gesture (`smart`: the two-finger double tap).
  void OnMagnify(double magnification, bool smart);
  // The waiting cover exists and is hidden.
  bool IsIdle();
  bool IsScrollTimerArmed() const { return m_Scroll.IsTimerArmed(); }
  void OnScrollTimer() { m_Scroll.OnTimer(); }

  // Handlers.
  void OnCancelClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnOKClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomTextChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 protected:
  // `root` is the window's layout root (retained); `ui_folder` holds the layouts; `cover` and
  // `zoom_field` are the indices of "Dpl_Cover" and "Edt_Zoom" in the dialog's element list.
  CToolDialog(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder,
              int cover, int zoom_field);

  // The photo view's viewer and the tool panel; null without them.
  virtual CEditCompareViewer *Viewer() = 0;
  virtual CToolZoomPanel *ZoomPanel() = 0;
  // The dialog's element at `index`; null where the markup has none.
  virtual PubQuindle::Element *ElementAt(int index) const = 0;

  // The dialog's handlers `hooks` on its `elements` added, or removed; once each way.
  void AttachHooks(const CZBAutoPtr<PubQuindle::Element> *elements, std::span<const ToolHook> hooks, bool attach);
  // The last steps of Uninit: the scroll timer stopped, the layout root let go.
  void ReleaseRoot();
  // Return with the focus in an edit field ends the native editing: true when it did.
  bool EndEditingOnReturn();
  // Z went down: its modifiers are kept for its release.
  void NoteZPress(const ToolSysEvent &event) { m_bZCommand = event.command, m_bZShift = event.shift; }
  // Z came up: Ctrl and Shift held now or at the press (Ctrl may be let go before Z).
  void TakeZModifiers(const ToolSysEvent &event, bool *command, bool *shift);

  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  std::string m_UIFolder;
  CToolViewScroll m_Scroll;

 private:
  int m_nCover, m_nZoomField;
  bool m_bAttached = false;
  bool m_bZCommand = false, m_bZShift = false;  // held when Z went down
};

#endif  // LUMETTA_EDIT_VIEW_TOOL_DIALOG_H
