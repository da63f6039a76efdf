// Key-point adjustment mode of the edit view: while it is on, the face boxes, the 24 key-point
// markers of the current face and the sample-face demo lie over the left (unedited) viewer of the
// normal compare viewer. The view manager owns it; the tools reach the photo on screen, the
// compare viewer and the settings through it. It submits nothing itself. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_MGR_H
#define LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_MGR_H

#include <string>

#include "AdjustKeypointsEnv.h"
#include "KeyPointMode.h"
#include "NormalCompareViewer.h"
#include "quindle/Application.h"

class CViewMgr;
class CAdjustDemoCtrl;
class CAdjustPointCtrl;
class CFaceRectMgr;

class CAdjustKeypointsMgr : public IKeyPointMode, public Vistrama3::CZBUnknown {
 public:
  // `view` is not owned; `ui_folder` holds the tools' layouts.
  CAdjustKeypointsMgr(IAdjustKeypointsEnv *env, PubQuindle::Application *app, PubQuindle::Element *root,
                      CViewMgr *view, std::string ui_folder);
  ~CAdjustKeypointsMgr() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  // False without the root, the view manager or its compare viewer (nothing made).
  bool Init() override;
  void Uninit() override;
  void Show(bool visible, int32_t parameter) override;
  bool IsVisible() const override { return m_bVisible; }
  void UpdateFaceRects() override;
  void ToggleDemo() override;
  void HideDemo() override;

  CMediaInfo *GetCurrentMediaInfo();
  CNormalCompareViewer *GetCompareViewer();
  CViewMgr *GetViewMgr() const { return m_pView; }
  IAdjustKeypointsEnv *GetEnv() const { return m_pEnv; }
  PubQuindle::Application *GetApplication() const { return m_pApp; }
  const std::string &GetUIFolder() const { return m_UIFolder; }
  void RefreshKeyPoints();

  CAdjustDemoCtrl *GetDemoCtrl() const { return m_pDemo.operator->(); }
  CAdjustPointCtrl *GetPointCtrl() const { return m_pPoints.operator->(); }
  CFaceRectMgr *GetFaceRectMgr() const { return m_pFaceRects.operator->(); }
  PubQuindle::Element *GetPicButton() const { return m_pBtnPic.operator->(); }

  void OnPicClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void AttachEventHandlers(bool attach);

  IAdjustKeypointsEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CViewMgr *m_pView;
  std::string m_UIFolder;
  CZBAutoPtr<CAdjustDemoCtrl> m_pDemo;
  CZBAutoPtr<CAdjustPointCtrl> m_pPoints;
  CZBAutoPtr<CFaceRectMgr> m_pFaceRects;
  CZBAutoPtr<PubQuindle::Element> m_pBtnPic;
  CZBAutoPtr<PubQuindle::Element> m_pDplPic;
  bool m_bVisible = false;
  bool m_bHandlers = false;
  int32_t m_nShowParam = 0;
};

#endif  // LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_MGR_H
