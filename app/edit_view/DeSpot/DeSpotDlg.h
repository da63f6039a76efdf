// The dialog of the spot-removal window on "LE_DeSpotDlg.xml": it owns the tool panel, the photo
// view and a fresh undo history of spot lists, answers OK and Cancel, and turns keys, clicks and
// scrolling of the window into tool actions. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_DESPOT_DLG_H
#define LUMETTA_EDIT_VIEW_DESPOT_DLG_H

#include <string>

#include "DeSpotPanel.h"
#include "DeSpotViewMgr.h"
#include "ToolDialog.h"

class CDeSpotDlg : public CToolDialog {
 public:
  enum Element {
    kBtnCancel, kBtnOK, kBtnClose, kDplView, kEdtZoom, kDplCover, kNpWaiting, kPanBK, kChkWait, kChkRestore,
    kElementCount
  };
  static const char *const kElementNames[kElementCount];

  // `root` is the window's layout root (retained); `ui_folder` holds the layouts.
  CDeSpotDlg(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder);
  ~CDeSpotDlg() override;

  void Init();
  void Uninit();
  void OnCloseWindow();
  void OnSysEvent(const ToolSysEvent &event);
  void ShowWaiting(bool show, bool indicator);
  void OnOK() override;
  void OnCancel() override;

  CDeSpotPanel *GetPanel() const { return m_pPanel; }
  CDeSpotViewMgr *GetViewMgr() const { return m_pView; }
  CEditOPHistoryMgr *GetHistory() const { return m_pHistory; }
  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }

  // Handlers.
  void OnViewLayout(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  CEditCompareViewer *Viewer() override { return m_pView ? m_pView->GetViewer() : nullptr; }
  CToolZoomPanel *ZoomPanel() override { return m_pPanel; }
  PubQuindle::Element *ElementAt(int index) const override { return GetElement(index); }
  bool ListsAgree(CMediaInfo *photo);
  void AttachHandlers(bool attach);

  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<CDeSpotPanel> m_pPanel;
  CZBAutoPtr<CDeSpotViewMgr> m_pView;
  CZBAutoPtr<CEditOPHistoryMgr> m_pHistory;
  double m_dViewW = 0, m_dViewH = 0;
};

#endif  // LUMETTA_EDIT_VIEW_DESPOT_DLG_H
