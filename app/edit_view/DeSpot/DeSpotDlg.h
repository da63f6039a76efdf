// The dialog of the spot-removal window on "LE_DeSpotDlg.xml": it owns the tool panel, the photo
// view and a fresh undo history of spot lists, answers OK and Cancel, and turns keys, clicks and
// scrolling of the window into tool actions. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_DESPOT_DLG_H
#define LUMETTA_EDIT_VIEW_DESPOT_DLG_H

#include <string>

#include "DeSpotPanel.h"
#include "DeSpotViewMgr.h"
#include "ToolViewScroll.h"

class CDeSpotDlg : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  enum Element {
    kBtnCancel, kBtnOK, kBtnClose, kDplView, kEdtZoom, kDplCover, kNpWaiting, kPanBK, kChkWait, kChkRestore,
    kElementCount
  };
  static const char *const kElementNames[kElementCount];

  // `root` is the window's layout root (retained); `ui_folder` holds the layouts.
  CDeSpotDlg(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder);
  ~CDeSpotDlg() override;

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

  CDeSpotPanel *GetPanel() const { return m_pPanel; }
  CDeSpotViewMgr *GetViewMgr() const { return m_pView; }
  CEditOPHistoryMgr *GetHistory() const { return m_pHistory; }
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
  bool ListsAgree(CMediaInfo *photo);
  void AttachHandlers(bool attach);

  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  std::string m_UIFolder;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<CDeSpotPanel> m_pPanel;
  CZBAutoPtr<CDeSpotViewMgr> m_pView;
  CZBAutoPtr<CEditOPHistoryMgr> m_pHistory;
  double m_dViewW = 0, m_dViewH = 0;
  CToolViewScroll m_Scroll;
  bool m_bAttached = false;
  bool m_bZCommand = false, m_bZShift = false;  // held when Z went down
};

#endif  // LUMETTA_EDIT_VIEW_DESPOT_DLG_H
