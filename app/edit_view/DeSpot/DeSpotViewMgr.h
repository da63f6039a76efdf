// The photo area of the spot-removal window: the photo's result in the edit compare viewer, the
// round spot cursor under the pointer, a click on the photo turned into a new spot of the
// working list, each new list kept in the dialog's history and rendered by a spot-removal run,
// the run's image shown when it is done, and the space key's temporary panning. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_DESPOT_VIEW_MGR_H
#define LUMETTA_EDIT_VIEW_DESPOT_VIEW_MGR_H

#include <memory>
#include <string>

#include "DeSpotLogic.h"
#include "EditCompareViewer.h"
#include "ToolViewer.h"
#include "ToolWindowEnv.h"
#include "photo_edit_task.h"

class CDeSpotDlg;

class CDeSpotViewMgr : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  enum Element { kOplView, kCanCursor, kPanSpot, kImgSpot1, kElementCount = kImgSpot1 + kSpotSizeCount };
  static const char *const kElementNames[kElementCount];

  // `host` is the dialog's "Dpl_View" (retained); `ui_folder` holds "LE_PVCtrl.xml".
  CDeSpotViewMgr(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *host, CDeSpotDlg *dialog,
                 std::string ui_folder);
  ~CDeSpotViewMgr() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  void Uninit();
  void EnableViewer(bool on);
  void SetMediaInfo(CMediaInfo *photo);
  // A copy of `list` (null: all zero), its count clamped to 0..500.
  void SetSpotParams(const SpotParams *list);
  void SetCursorInfo(bool outline, int32_t size);
  void ShowSpotCursor(bool show, const PubQuindle::DPOINT *point, int32_t size);
  void ShowSizePreview(bool show, double y, int32_t size);
  void ShowResultImage(bool skip, bool spot_removal);
  void OnMouseDown();
  void OnSpaceDown();
  void OnSpaceUp();
  void StartProcessTimer(double seconds);
  void OnProcessTimer();
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);

  const SpotParams &GetSpotParams() const { return m_Spots; }
  bool IsArmed() const { return m_bArmed; }
  CEditCompareViewer *GetViewer() const { return m_pViewer; }
  CMediaInfo *GetPhoto() const { return m_pPhoto; }
  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  bool IsProcessTimerArmed() const { return m_pTimer && m_pTimer->IsScheduled(); }
  int32_t GetCursorSize() const { return m_nCursorSize; }

  // Viewer listeners.
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnTouchMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnTouchUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnViewerIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnHoverMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);

 private:
  bool OnPhoto(PubQuindle::DPOINT p) { return ToolPointOnPhoto(m_pViewer, p); }
  int32_t Tool();
  int32_t PanelRadius();
  void ViewerListeners(bool add);
  void OnMouseOverChanged();
  void PlaceSpotCursor(double x, double y, int32_t size);
  void SetVisible(int index, bool on);

  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pHost;
  std::string m_UIFolder;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<CEditCompareViewer> m_pViewer;
  bool m_bViewerOn = false;
  bool m_bArmed = false;
  PubQuindle::DPOINT m_Down{0, 0};
  CDeSpotDlg *m_pDialog;
  CZBAutoPtr<CMediaInfo> m_pPhoto;
  bool m_bFirstLayout = false;
  SpotParams m_Spots{};
  PubQuindle::DPOINT m_Hover{-1e9, -1e9};
  bool m_bOutline = true;
  int32_t m_nCursorSize = kSpotSizes[0];
  CZBAutoPtr<CViewerTimerCallBack> m_pTimerCallBack;
  std::unique_ptr<MyTimer> m_pTimer;
};

#endif  // LUMETTA_EDIT_VIEW_DESPOT_VIEW_MGR_H
