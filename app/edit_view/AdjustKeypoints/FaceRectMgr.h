// Face-rectangle selection: one box per detected face over the left photo viewer. A press on
// another face's box makes that face current; the box's check box includes the face in
// retouching or excludes it (with a confirmation, never the last included face), and every
// change submits the edit again. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_FACE_RECT_MGR_H
#define LUMETTA_EDIT_VIEW_FACE_RECT_MGR_H

#include <vector>

#include "AdjustKeypointsEnv.h"
#include "KeypointRules.h"
#include "quindle/Button.h"
#include "NormalCompareViewer.h"
#include "quindle/Application.h"

class CAdjustKeypointsMgr;
class CFaceRectMgr;

// One face's box, on its copy of "Grd_Sample".
class CFaceRect : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  enum ElementIndex { kGrdSample, kPanNoFace, kPanFaceSel, kPanFaceRol, kChkSample, kElementCount };
  static const char *const kElementNames[kElementCount];

  // The face is retained: the photo may drop its faces while the box exists.
  CFaceRect(PubQuindle::Element *root, CFaceRectMgr *owner, CFaceInfo *face, int32_t index, int32_t photo_width,
            int32_t photo_height, CAdjustKeypointsMgr *mgr);
  ~CFaceRect() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  int32_t Init();
  void Uninit();
  void Show(bool visible, int32_t parameter);
  void SetFaceRect(const OvaRect &rect);
  void Update();
  void UpdateState();

  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  const OvaRect &GetBox() const { return m_Box; }
  const OvaRect &GetFaceRect() const { return m_FaceRect; }
  int32_t GetIndex() const { return m_nIndex; }

  void OnIncludeClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnBoxPropertyChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {}
  void OnBoxTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnQueryTouchStatus(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void AttachEventHandlers(bool attach);
  bool IsCurrentFace();
  OvaRect MapToLayout(const OvaRect &photo_rect);
  void Place();
  void Keep(bool checked);

  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  OvaRect m_Box{0, 0, 0, 0};
  OvaRect m_FaceRect{0, 0, 0, 0};
  CZBAutoPtr<CFaceInfo> m_pFace;
  int32_t m_nWidth, m_nHeight;
  CFaceRectMgr *m_pOwner;
  int32_t m_nIndex;
  CAdjustKeypointsMgr *m_pMgr;
  bool m_bVisible = false;
  bool m_bHandlers = false;
  int32_t m_nShowParam = 0;
};

class CFaceRectMgr : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `host` is the compare viewer's grid (retained); `mgr` is not owned.
  CFaceRectMgr(PubQuindle::Element *host, CAdjustKeypointsMgr *mgr);
  ~CFaceRectMgr() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  int32_t Init();
  void Uninit();
  void Show(bool visible, int32_t parameter);
  bool IsVisible() const { return m_bVisible; }
  bool IsAttached() const { return m_bAttached; }
  void SetPhotoViewer(PubQuindle::PhotoViewer *viewer) { m_pViewer = viewer; }
  PubQuindle::PhotoViewer *GetPhotoViewer() const { return m_pViewer.operator->(); }
  void Rebuild();
  void UpdateAll();
  void UpdateStates();

  PubQuindle::Element *GetCanvas() const { return m_pCanvas.operator->(); }
  PubQuindle::Element *GetRoot() const { return m_pRoot.operator->(); }
  const std::vector<CZBAutoPtr<CFaceRect>> &GetBoxes() const { return m_Boxes; }
  CAdjustKeypointsMgr *GetKeypointsMgr() const { return m_pMgr; }

  void OnRootPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);

 private:
  void DestroyBoxes();

  CZBAutoPtr<PubQuindle::Element> m_pHost;
  CAdjustKeypointsMgr *m_pMgr;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CZBAutoPtr<PubQuindle::Element> m_pFaceRoot;
  CZBAutoPtr<PubQuindle::Element> m_pCanvas;
  CZBAutoPtr<PubQuindle::Element> m_pSample;
  std::vector<CZBAutoPtr<CFaceRect>> m_Boxes;
  std::vector<CZBAutoPtr<PubQuindle::Element>> m_BoxElements;
  CZBAutoPtr<PubQuindle::PhotoViewer> m_pViewer;
  bool m_bVisible = false;
  bool m_bAttached = false;
  bool m_bListening = false;
  int32_t m_nShowParam = 0;
};

#endif  // LUMETTA_EDIT_VIEW_FACE_RECT_MGR_H
