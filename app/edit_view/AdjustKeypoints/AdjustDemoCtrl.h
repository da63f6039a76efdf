// The key-point demo on the view manager's "Dpl_Pic": the sample face with its 24 key points,
// where the markers of the point or group the user works on blink every 0.5 s and the sample
// zooms to that part of the face. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_ADJUST_DEMO_CTRL_H
#define LUMETTA_EDIT_VIEW_ADJUST_DEMO_CTRL_H

#include <memory>
#include <vector>

#include "AdjustKeypointsEnv.h"
#include "KeypointRules.h"
#include "quindle/Button.h"
#include "SinglePhotoViewer.h"
#include "my_timer.h"

class CAdjustKeypointsMgr;
class CAdjustDemoCtrl;

class CAdjustDemoTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CAdjustDemoTimerCallBack(CAdjustDemoCtrl *demo) : m_pDemo(demo) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<MyTimerCallBack>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override;
  void Clear() { m_pDemo = nullptr; }

 private:
  CAdjustDemoCtrl *m_pDemo;
};

class CAdjustDemoCtrl : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `root` is "Dpl_Pic" (retained); `mgr` is not owned.
  CAdjustDemoCtrl(PubQuindle::Element *root, CAdjustKeypointsMgr *mgr);
  ~CAdjustDemoCtrl() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  // 0 without a root or the sample set; 1 otherwise.
  int32_t Init();
  void Uninit();
  void Show(bool visible, int32_t parameter);
  bool IsVisible() const { return m_bVisible; }
  void OnPointSelected(int32_t point);
  void OnGroupSelected(int32_t group);
  // Flips the highlighted markers on code 10.
  void Blink(uint32_t code);
  void ZoomToGroup(int32_t group);

  const std::vector<int32_t> &GetHighlighted() const { return m_Highlighted; }
  int32_t GetHighlightedGroup() const { return m_nHighlightedGroup; }
  int32_t GetReportedPoint() const { return m_nPoint; }
  int32_t GetReportedGroup() const { return m_nGroup; }
  const std::vector<CZBAutoPtr<PubQuindle::CheckBox>> &GetMarkers() const { return m_Markers; }
  CSinglePhotoViewer *GetViewer() const { return m_pViewer.operator->(); }
  MyTimer *GetTimer() const { return m_pTimer.get(); }
  CAdjustDemoTimerCallBack *GetTimerCallBack() const { return m_pCallBack.operator->(); }

  void OnCloseClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void PlaceMarkers();
  void Unhighlight();

  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CAdjustKeypointsMgr *m_pMgr;
  CZBAutoPtr<PubQuindle::Element> m_pCanvas;
  CZBAutoPtr<PubQuindle::CheckBox> m_pSample;
  CZBAutoPtr<PubQuindle::Element> m_pClose;
  CZBAutoPtr<CSinglePhotoViewer> m_pViewer;
  CZBAutoPtr<PubQuindle::PhotoViewer> m_pPhotoViewer;
  CZBAutoPtr<CImageData> m_pImage;
  bool m_bHasModel = false;
  FeaturePoint m_Points[kKeyPointCount] = {};
  std::vector<CZBAutoPtr<PubQuindle::CheckBox>> m_Markers;
  int32_t m_nHighlightedGroup = -1;
  std::vector<int32_t> m_Highlighted;
  int32_t m_nPoint = -1;
  int32_t m_nGroup = -1;
  CZBAutoPtr<CAdjustDemoTimerCallBack> m_pCallBack;
  std::unique_ptr<MyTimer> m_pTimer;
  bool m_bVisible = false;
  bool m_bInited = false;
  int32_t m_nShowParam = 0;
};

#endif  // LUMETTA_EDIT_VIEW_ADJUST_DEMO_CTRL_H
