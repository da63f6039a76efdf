// The dialog of the skin-area window on "LE_SkinSelectDlg.xml": it owns the tool panel and the
// mask view, queues the mask's computation when the photo has none yet, keeps the painted mask on
// OK, puts the starting mask back on Cancel, Escape and close, and turns keys, clicks and
// scrolling of the window into tool actions. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_SKIN_SELECT_DLG_H
#define LUMETTA_EDIT_VIEW_SKIN_SELECT_DLG_H

#include <string>

#include "SkinSelectPanel.h"
#include "SkinSelectViewMgr.h"
#include "ToolViewScroll.h"

class CSkinSelectDlg : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  enum Element {
    kBtnClose, kBtnOK, kBtnCancel, kChkRestore, kDplView, kDplCover, kNpWaiting, kChkWait, kEdtZoom, kElementCount
  };
  static const char *const kElementNames[kElementCount];

  // `root` is the window's layout root (retained); `ui_folder` holds the layouts.
  CSkinSelectDlg(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder);
  ~CSkinSelectDlg() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  void Init();
  void Uninit();
  void OnCloseWindow();
  void OnSysEvent(const ToolSysEvent &event);
  // A magnify gesture (`smart`: the two-finger double tap).
  void OnMagnify(double magnification, bool smart);
  void ShowWaiting(bool show, bool indicator);
  void OnOK();
  void OnCancel();

  CSkinSelectPanel *GetPanel() const { return m_pPanel; }
  CSkinSelectViewMgr *GetViewMgr() const { return m_pView; }
  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  bool IsIdle();
  bool IsScrollTimerArmed() const { return m_Scroll.IsTimerArmed(); }
  void OnScrollTimer() { m_Scroll.OnTimer(); }

  // Handlers.
  void OnCancelClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnOKClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewLayout(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomTextChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void RestoreStartingMask();
  void AttachHandlers(bool attach);

  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  std::string m_UIFolder;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<CSkinSelectPanel> m_pPanel;
  CZBAutoPtr<CSkinSelectViewMgr> m_pView;
  bool m_bFirstLayout = true;
  CToolViewScroll m_Scroll;
  bool m_bAttached = false;
  bool m_bRestored = false;
  bool m_bZCommand = false, m_bZShift = false;  // held when Z went down
};

#endif  // LUMETTA_EDIT_VIEW_SKIN_SELECT_DLG_H
