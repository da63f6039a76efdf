// The compare viewer of the edit view: loads "LE_PVCtrl.xml" into the view manager's root, adds
// the compare and fit check boxes and the zoom buttons, shows the before and after labels for
// 3 s after each switch to side by side, zooms to 100 %, to fit and to a rectangle, and zooms to
// the current face once it is laid out. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_NORMAL_COMPARE_VIEWER_H
#define LUMETTA_EDIT_VIEW_NORMAL_COMPARE_VIEWER_H

#include <string>

#include "ComparePhotoViewer.h"
#include "LayoutInHost.h"
#include "quindle/Button.h"

// A one-shot timer's callback that runs an owner's function (not retained: the owner removes
// its timers first).
class CViewerTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CViewerTimerCallBack(std::function<void()> fire) : m_Fire(std::move(fire)) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<MyTimerCallBack>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double) override {
    if (m_Fire) m_Fire();
  }
  void Clear() { m_Fire = nullptr; }

 private:
  std::function<void()> m_Fire;
};
typedef CViewerTimerCallBack CShowBeforeAfterTimerCallBack;
typedef CViewerTimerCallBack CFirstShowFitToFaceTimerCallBack;

enum class ViewerCursor { kArrow, kOpenHand, kCross };

inline constexpr double kBeforeAfterSeconds = 3.0;
inline constexpr double kFitToFaceRetry = 0.05;
// Retries of the fit to the face while the viewer has no layout yet: 2 s, then it gives up.
inline constexpr int kFitToFaceMaxRetries = 40;

class CNormalCompareViewer : public CComparePhotoViewer {
 public:
  // `ui_folder`: the folder "LE_PVCtrl.xml" is loaded from.
  CNormalCompareViewer(PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder);
  ~CNormalCompareViewer() override;

  bool Init() override;
  void SetDisplayMode(int32_t mode) override;
  void Uninit() override;
  void UpdateControls() override;
  void AttachViewerEvents(bool attach) override;
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  virtual void Destroy();

  void ZoomIn();
  void ZoomOut();
  void ZoomToActualSize(bool animated);
  void ZoomToFitIn(bool animated);
  // `rect` in photo pixels; it fills 90 % of the viewer.
  void ZoomToRect(const OvaRect &rect, bool animated);
  void SetCompareMode(bool on);
  bool IsCompareMode();
  // Restarts the 0.05 s fit-to-face timer with a fresh retry budget.
  void StartFitToFaceTimer();
  void StopFitToFaceTimer();
  bool IsFitToFacePending() const { return m_pFitTimer && m_pFitTimer->IsScheduled(); }
  bool AreLabelsTimed() const { return m_pLabelTimer && m_pLabelTimer->IsScheduled(); }

  // The current face's rectangle in photo pixels, for the fit-to-face timer; unset, the last
  // rectangle asked for is used.
  void SetFaceRectSource(std::function<bool(OvaRect *)> source) { m_FaceSource = std::move(source); }
  // Receives the cursor the pointer should show over the viewers.
  void SetCursorSink(std::function<void(ViewerCursor)> sink) { m_CursorSink = std::move(sink); }
  ViewerCursor GetCursor() const { return m_Cursor; }
  PubQuindle::Element *GetControl(int index) const { return index >= 0 && index < 6 ? m_pControls[index] : nullptr; }

  // Click handlers.
  void OnCompareClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnFitInClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomInClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomOutClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  enum { kChkCompare, kChkFitIn, kBtnZoomIn, kBtnZoomOut, kPanBefore, kPanAfter, kControlCount };
  PubQuindle::CheckBox *CheckBoxAt(int index) const;
  void ArmFitToFace();
  void OnFitToFaceTimer();
  void OnLabelTimer();
  void ShowLabels(bool on);
  void SetCursor(ViewerCursor cursor);
  void RemoveTimers();

  CZBAutoPtr<PubQuindle::Element> m_pControls[kControlCount];
  CLayoutInHost m_Layout;
  CZBAutoPtr<CFirstShowFitToFaceTimerCallBack> m_pFitCallBack;
  std::unique_ptr<MyTimer> m_pFitTimer;
  CZBAutoPtr<CShowBeforeAfterTimerCallBack> m_pLabelCallBack;
  std::unique_ptr<MyTimer> m_pLabelTimer;
  std::string m_UIFolder;
  int m_nFitRetries = 0;
  OvaRect m_PendingRect{0, 0, 0, 0};
  std::function<bool(OvaRect *)> m_FaceSource;
  std::function<void(ViewerCursor)> m_CursorSink;
  ViewerCursor m_Cursor = ViewerCursor::kArrow;
};

#endif  // LUMETTA_EDIT_VIEW_NORMAL_COMPARE_VIEWER_H
