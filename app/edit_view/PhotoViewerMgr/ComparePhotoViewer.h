// The base of the before/after viewers: two framework photo viewers in "grid_pv", the left
// ("pv_Ctrl_left") showing the unedited image and the right ("pv_Ctrl_right") the retouched one.
// The display mode says which are on screen (0 right only, 1 left only, 2 both side by side);
// scale, offset and fit-in go to the viewers of the mode. It keeps the fit-in scale of the
// visible viewer as the reference scale, forwards viewer events to listeners, and owns the zoom
// machinery (step collection, eased animation on the framework's shared timer). Main thread only.
#ifndef LUMETTA_EDIT_VIEW_COMPARE_PHOTO_VIEWER_H
#define LUMETTA_EDIT_VIEW_COMPARE_PHOTO_VIEWER_H

#include <functional>
#include <vector>

#include "ImgDataProvider.h"
#include "OvaRect.h"
#include "ZoomAnimation.h"
#include "my_timer.h"
#include "quindle/Application.h"
#include "quindle/Panel.h"

class CComparePhotoViewer;

// A listener's member function: (sender, event arguments, handled byte to set).
typedef void (PubQuindle::IUnknown::*ViewerListenerFn)(PubQuindle::Object *sender, PubQuindle::EventArgs *args,
                                                      signed char *handled);
template <class T>
ViewerListenerFn ViewerListenerHandler(void (T::*fn)(PubQuindle::Object *, PubQuindle::EventArgs *, signed char *)) {
  return static_cast<ViewerListenerFn>(fn);
}

struct ViewerListener {
  PubQuindle::IUnknown *object;  // a reference while in a list
  ViewerListenerFn function;
  uint32_t event_code;
  bool operator==(const ViewerListener &o) const {
    return object == o.object && function == o.function && event_code == o.event_code;
  }
};

// The listener list of a viewer: equal records kept once, objects retained.
class ViewerListenerList {
 public:
  ~ViewerListenerList() { Clear(); }
  void Add(const ViewerListener &listener);
  void Remove(const ViewerListener &listener);
  void Clear();
  // Calls the code's listeners in order until one sets its handled byte; *handled says whether
  // one did.
  void Notify(uint32_t code, PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  size_t size() const { return m_List.size(); }

 private:
  std::vector<ViewerListener> m_List;
};

// The receiver of scale, fit-in and offset commands that the skin-area view sets in.
class ICompareViewDelegate {
 public:
  virtual void SetScale(double scale) = 0;
  virtual void SetFitIn() = 0;
  virtual void SetOffset(const PubQuindle::DPOINT *offset) = 0;

 protected:
  virtual ~ICompareViewDelegate() = default;
};

// The wheel timers' callbacks: step 0 starts the collected zoom, step 1 extends a running one.
class CMouseWheelTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  CMouseWheelTimerCallBack(CComparePhotoViewer *owner, int step) : m_pOwner(owner), m_nStep(step) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<MyTimerCallBack>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override;

 private:
  CComparePhotoViewer *m_pOwner;  // not retained: the owner releases this first
  int m_nStep;
};

class CComparePhotoViewer : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `app` gives the shared timer; `root` (retained) holds the viewer elements.
  CComparePhotoViewer(PubQuindle::Application *app, PubQuindle::Element *root);
  ~CComparePhotoViewer() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  virtual bool Init();
  virtual void ReleaseViewers();
  virtual void SetDisplayMode(int32_t mode);
  virtual void Uninit() { m_dReferenceScale = 0; }
  virtual bool CanZoomIn() { return m_dMaxScale > GetScale(); }
  virtual bool CanZoomOut() { return !IsFitIn(); }
  virtual bool IsScaleInRange(double s) { return m_dReferenceScale <= s && s <= m_dMaxScale; }
  virtual double ClampScale(double s);
  virtual bool IsZoomBusy() { return m_bCollecting || m_bExtending || m_bAnimating; }
  virtual void UpdateControls() {}
  virtual void ZoomStep(bool zoom_in, bool keep_mouse_point);
  virtual double GetScale();
  virtual void GetOffset(PubQuindle::DPOINT *out);
  virtual bool IsFitIn();
  virtual PubQuindle::PhotoViewer *GetActiveViewer(int32_t *mode);
  virtual bool IsShowingStandIn();
  virtual void AttachViewerEvents(bool attach);
  virtual void ClearListeners() { m_Listeners.Clear(); }
  virtual void NotifyListeners(uint32_t code, PubQuindle::Object *sender, PubQuindle::EventArgs *args,
                               signed char *handled);
  virtual void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnViewerIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  void SetScale(double scale);
  void SetOffset(const PubQuindle::DPOINT *offset);
  void SetFitIn();
  double GetReferenceScale() const { return m_dReferenceScale; }
  bool CanDragPhoto();
  void SetImages(int sides, CImageData *image);
  void SetImagesEx(int sides, CImageData *image, const int32_t *size);
  // With `size` (width, height) the image is laid out at that size (a reduced copy stretched).
  void UpdateImages(int sides, CImageData *image, const int32_t *size = nullptr);
  void ClearImages(bool both, bool left);
  // The right provider's size; 0 x 0 without one.
  void GetImageSize(int32_t *width, int32_t *height);
  void GetImageRect(int side, OvaRect *out);
  int HitTestViewer();
  void SetCanPan(bool on);
  void SyncOffset(PubQuindle::Object *sender);
  void SyncScale(bool from_left);
  void AddListener(const ViewerListener &listener) { m_Listeners.Add(listener); }
  void RemoveListener(const ViewerListener &listener) { m_Listeners.Remove(listener); }
  void StartZoomAnimation();
  void StopZoomAnimation();
  // Starts the zoom-step animation to the reference scale (`to_fit`) or to 1.0; false, nothing
  // started, when it cannot be set up.
  bool StartZoomStepTo(bool to_fit);
  void SetViewersPosInteger(bool on);
  void SetViewDelegate(ICompareViewDelegate *d) { m_pViewDelegate = d; }

  // The wheel timers' firings (0 collection, 1 extension); public for the callbacks.
  void OnWheelTimer(int step);
  // The animation tick on the framework's timer.
  void OnZoomTick(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  // Where the pointer is in the viewers' layout coordinates, for zooms that keep the photo point
  // under it; unset: the point is not kept.
  void SetPointerSource(std::function<bool(PubQuindle::POINT *)> source) { m_PointerSource = std::move(source); }

  int32_t GetDisplayMode() const { return m_nDisplayMode; }
  const ZoomAnimationRecord &GetZoomRecord() const { return m_Zoom; }
  bool IsAnimating() const { return m_bAnimating; }
  int32_t GetCollectedSteps() const { return m_nClicks; }
  PubQuindle::Grid *GetGrid() const { return m_pGrid; }
  PubQuindle::PhotoViewer *GetLeftViewer() const { return m_pLeft; }
  PubQuindle::PhotoViewer *GetRightViewer() const { return m_pRight; }
  CImgDataProvider *GetProvider(bool left) const { return left ? m_pLeftProvider : m_pRightProvider; }
  size_t GetListenerCount() const { return m_Listeners.size(); }

 protected:
  // The viewers of the current mode: right in 0, left in 1, both in 2; none otherwise.
  template <class F>
  void ForModeViewers(F f);
  bool FindViewers();
  // The two photo viewers' IVI viewers taken (both viewer elements found) or, with their
  // providers unset, let go.
  void RetainIVIViewers();
  void ReleaseIVIViewers();
  // A new provider of `image` for each side of `sides`, at `given_size` when not null.
  void PutProviders(int sides, CImageData *image, const int32_t *given_size);
  void OnViewerTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerTouchUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerTouchMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void StopWheelTimers();
  static double Now();
  PubQuindle::PhotoViewer *VisibleViewer() { return m_nDisplayMode == 1 ? m_pLeft : m_pRight; }
  void KeepPointerPoint(double old_scale, double new_scale);

  PubQuindle::Application *m_pApp;
  int32_t m_nDisplayMode = -1;
  double m_dReferenceScale = 0;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CZBAutoPtr<PubQuindle::Grid> m_pGrid;
  CZBAutoPtr<PubQuindle::PhotoViewer> m_pLeft;
  CZBAutoPtr<PubQuindle::IVIViewer> m_pLeftViewer;
  CZBAutoPtr<PubQuindle::PhotoViewer> m_pRight;
  CZBAutoPtr<PubQuindle::IVIViewer> m_pRightViewer;
  CZBAutoPtr<PubQuindle::Element> m_pDivider;
  CZBAutoPtr<CImgDataProvider> m_pLeftProvider, m_pRightProvider;
  ViewerListenerList m_Listeners;
  ZoomAnimationRecord m_Zoom;
  int32_t m_nDirection = 0;
  int32_t m_nClicks = 0;
  int32_t m_nExtraClicks = 0;
  bool m_bCollecting = false, m_bExtending = false, m_bAnimating = false;
  bool m_bKeepMousePoint = true;
  double m_dMaxScale = kZoomMaxScale;
  CZBAutoPtr<CMouseWheelTimerCallBack> m_pWheelCallBack, m_pWheelExtraCallBack;
  std::unique_ptr<MyTimer> m_pWheelTimer, m_pWheelExtraTimer;
  ICompareViewDelegate *m_pViewDelegate = nullptr;  // not owned
  std::function<bool(PubQuindle::POINT *)> m_PointerSource;
};

#endif  // LUMETTA_EDIT_VIEW_COMPARE_PHOTO_VIEWER_H
