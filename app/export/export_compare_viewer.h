// The before-and-after viewer of the export window's results page: the source in the left
// photo viewer, the result in the right one. The left side is the master whose scale, offset and
// fit the other follows; a zoom lock turns zooming off (fitting excepted) while the two sides
// cannot be compared at one scale; it zooms onto a face rectangle, retrying on a 0.05 s timer
// while the viewer is not laid out yet. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "ComparePhotoViewer.h"
#include "NormalCompareViewer.h"
#include "OvaRect.h"
#include "my_timer.h"

class CExportDlg;
class CExportCompareViewer;

// The face is framed to fill 90 % of the view (W × H) in its tighter direction, never below the
// fit scale and never beyond 4; rw and rh are above 0.
double ExportFitToRectScale(double view_width, double view_height, double rect_width, double rect_height,
                            double fit_scale);

class CExportFirstShowFitToFaceTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CExportFirstShowFitToFaceTimerCallBack(CExportCompareViewer *viewer) : m_pViewer(viewer) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override;
  CExportCompareViewer *m_pViewer;  // not retained; cleared by the viewer
};

class CExportCompareViewer : public CComparePhotoViewer {
 public:
  // Retries of a fit onto a face before the viewer is laid out: 20 × 0.05 s.
  static constexpr int kMaxFitRetries = 20;
  static constexpr double kFitRetryInterval = 0.05;

  CExportCompareViewer(PubQuindle::Application *app, PubQuindle::Element *root, CExportDlg *dlg);
  ~CExportCompareViewer() override;

  bool Init() override;
  void Uninit() override;
  void SetDisplayMode(int32_t mode) override;
  bool CanZoomIn() override;
  bool CanZoomOut() override;
  void UpdateControls() override;
  void ZoomStep(bool zoom_in, bool keep_mouse_point) override;
  double GetScale() override;
  void GetOffset(PubQuindle::DPOINT *out) override;
  bool IsFitIn() override;
  PubQuindle::PhotoViewer *GetActiveViewer(int32_t *mode) override;
  bool IsShowingStandIn() override;
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void OnViewerIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;

  // Stops the pending fit onto a face and the zoom animation, forgets the reference scale.
  void Reset();
  void ZoomActual(bool animate);
  void FitIn(bool animate);
  // A rectangle in image pixels; nothing while locked or when it lies outside the image.
  void FitToRect(const OvaRect &rect, bool animate);
  void SetZoomLock(bool lock);
  bool GetZoomLock() const { return m_bZoomLock; }
  void StopPendingFit();
  bool IsFitPending() const { return m_pFitTimer && m_pFitTimer->IsScheduled(); }
  int RetriesDone() const { return m_nRetries; }
  // The current face's rectangle for the retry; by default that of the export set's current photo.
  void SetFaceRectSource(std::function<bool(OvaRect *)> source) { m_FaceRectSource = std::move(source); }
  void SetCursorSink(std::function<void(ViewerCursor)> sink) { m_CursorSink = std::move(sink); }
  // The timer's step.
  void RetryFitToFace();

 private:
  void BindHandlers(bool bind);
  void DoFitToRect(const OvaRect &rect, bool animate);
  bool CurrentFaceRect(OvaRect *out);
  void SetCursorFor(PubQuindle::Object *viewer);
  void OnCompareClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomBoxClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomInClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomOutClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  CZBAutoPtr<PubQuindle::CheckBox> m_pCompareBox;
  CZBAutoPtr<PubQuindle::CheckBox> m_pZoomBox;
  CZBAutoPtr<PubQuindle::Element> m_pZoomIn;
  CZBAutoPtr<PubQuindle::Element> m_pZoomOut;
  CExportDlg *m_pDlg;  // not retained
  bool m_bZoomLock = false;
  bool m_bBound = false;
  int m_nRetries = 0;
  CZBAutoPtr<CExportFirstShowFitToFaceTimerCallBack> m_pFitCallBack;
  std::unique_ptr<MyTimer> m_pFitTimer;
  std::function<bool(OvaRect *)> m_FaceRectSource;
  std::function<void(ViewerCursor)> m_CursorSink;
};
