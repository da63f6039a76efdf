// The dialog of the skin-area window on "LE_SkinSelectDlg.xml": it owns the tool panel and the
// mask view, queues the mask's computation when the photo has none yet, keeps the painted mask on
// OK, puts the starting mask back on Cancel, Escape and close, and turns keys, clicks and
// scrolling of the window into tool actions. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_SKIN_SELECT_DLG_H
#define LUMETTA_EDIT_VIEW_SKIN_SELECT_DLG_H

#include <string>

#include "SkinSelectPanel.h"
#include "SkinSelectViewMgr.h"
#include "ToolDialog.h"

class CSkinSelectDlg : public CToolDialog {
 public:
  enum Element {
    kBtnClose, kBtnOK, kBtnCancel, kChkRestore, kDplView, kDplCover, kNpWaiting, kChkWait, kEdtZoom, kElementCount
  };
  static const char *const kElementNames[kElementCount];

  // `root` is the window's layout root (retained); `ui_folder` holds the layouts.
  CSkinSelectDlg(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder);
  ~CSkinSelectDlg() override;

  void Init();
  void Uninit();
  void OnCloseWindow();
  void OnSysEvent(const ToolSysEvent &event);
  void ShowWaiting(bool show, bool indicator);
  void OnOK() override;
  void OnCancel() override;

  CSkinSelectPanel *GetPanel() const { return m_pPanel; }
  CSkinSelectViewMgr *GetViewMgr() const { return m_pView; }
  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }

  // Handlers.
  void OnViewLayout(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  CEditCompareViewer *Viewer() override { return m_pView ? m_pView->GetViewer() : nullptr; }
  CToolZoomPanel *ZoomPanel() override { return m_pPanel; }
  PubQuindle::Element *ElementAt(int index) const override { return GetElement(index); }
  void RestoreStartingMask();
  void AttachHandlers(bool attach);

  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<CSkinSelectPanel> m_pPanel;
  CZBAutoPtr<CSkinSelectViewMgr> m_pView;
  bool m_bFirstLayout = true;
  bool m_bRestored = false;
};

#endif  // LUMETTA_EDIT_VIEW_SKIN_SELECT_DLG_H
