// The feature-point editor: the 24 key points of the current face as check-box markers over the
// left photo viewer. One marker is dragged, or a whole eye or the mouth is grabbed on the photo
// and dragged as a group; the arrow keys move by 2 view units and Tab walks the markers. Each
// finished move is written into the face's points with the dependent points, the photo is marked
// as having changed faces, and the edit is submitted again when the side panels ask for it.
// Main thread only.
#ifndef LUMETTA_EDIT_VIEW_ADJUST_POINT_CTRL_H
#define LUMETTA_EDIT_VIEW_ADJUST_POINT_CTRL_H

#include <vector>

#include "AdjustKeypointsEnv.h"
#include "KeypointRules.h"
#include "quindle/Button.h"
#include "NormalCompareViewer.h"
#include "quindle/Application.h"

class CAdjustKeypointsMgr;
class CAdjustDemoCtrl;

class CAdjustPointCtrl : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  enum ElementIndex { kCanPoint, kChkSample, kImgOrgan1, kImgOrgan2, kImgOrgan3, kImgOrgan4, kImgOrgan5, kElementCount };
  static const char *const kElementNames[kElementCount];

  // `host` is the compare viewer's grid (retained); `mgr` is not owned.
  CAdjustPointCtrl(PubQuindle::Element *host, CAdjustKeypointsMgr *mgr);
  ~CAdjustPointCtrl() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  // 0 without a host, else 1 whatever else fails.
  int32_t Init();
  void Uninit();
  void Show(bool visible, int32_t parameter);
  bool IsVisible() const { return m_bVisible; }
  bool IsAttached() const { return m_bAttached; }
  void SetPhotoViewer(PubQuindle::PhotoViewer *viewer);
  void SetDemoCtrl(CAdjustDemoCtrl *demo) { m_pDemo = demo; }
  // 0, or kKeypointFail when the markers cannot be placed.
  uint32_t Refresh();
  void SelectPoint(int32_t point);
  void GrabGroup(int32_t group);
  KeypointBounds GetMoveBounds();
  void MoveGroup(int32_t group, double dx, double dy);
  uint32_t CommitGroup(int32_t group);
  uint32_t CommitPoint(int32_t point, FeaturePoint position);
  // The first grabbable group whose markers' box holds (x, y); -1 for none.
  int32_t HitGroup(double x, double y);

  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  PubQuindle::Element *GetRoot() const { return m_pRoot.operator->(); }
  const std::vector<CZBAutoPtr<PubQuindle::CheckBox>> &GetMarkers() const { return m_Markers; }
  const std::vector<int32_t> &GetSelection() const { return m_Selected; }
  const std::vector<int32_t> &GetGroupMates() const { return m_Mates; }
  int32_t GetCurrentGroup() const { return m_nGroup; }

  // Framework handlers.
  void OnCanvasIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerMouseMove(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  void OnViewerTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerTouchMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerTouchUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerKeyDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerKeyUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPointPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPointTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPointTouchMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPointTouchUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPointKeyDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnPointKeyUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  // The compare viewer's listener.
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);

 private:
  void AttachViewerHandlers(bool attach);
  void AttachMarkerHandlers(PubQuindle::Element *marker, bool attach);
  void CreateMarkers();
  void ShowOrgans(bool on);
  void ClearMates();
  void ClearSelection();
  void SetChecked(int32_t point, bool on);
  int32_t MarkerIndex(PubQuindle::Object *sender) const;
  void MoveMarkerTo(PubQuindle::Element *marker, double x, double y, const KeypointBounds &bounds);
  PubQuindle::DPOINT CanvasOrigin() const;
  bool PhotoSize(int32_t *width, int32_t *height);
  void Resubmit();
  CFaceInfo *RetainCurrentFace(CMediaInfo *photo);

  CZBAutoPtr<PubQuindle::Element> m_pHost;
  CAdjustKeypointsMgr *m_pMgr;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<PubQuindle::PhotoViewer> m_pViewer;
  std::vector<CZBAutoPtr<PubQuindle::CheckBox>> m_Markers;
  int32_t m_nGroup = -1;
  std::vector<int32_t> m_Selected;
  std::vector<int32_t> m_Mates;
  PubQuindle::DPOINT m_PointLast{0, 0};
  bool m_bPointMoved = false;
  PubQuindle::DPOINT m_GroupLast{0, 0};
  bool m_bGroupDragging = false;
  bool m_bGroupMoved = false;
  CAdjustDemoCtrl *m_pDemo = nullptr;
  bool m_bRefreshPending = true;
  bool m_bOrgans = true;
  bool m_bVisible = false;
  bool m_bAttached = false;
  bool m_bListening = false;
  bool m_bHandlers = false;
  int32_t m_nShowParam = 0;
};

#endif  // LUMETTA_EDIT_VIEW_ADJUST_POINT_CTRL_H
