// The centre of the edit view on the main frame's "np_Viewer": the current photo before and after
// in the normal compare viewer, the face strip, the file name and size, the tool buttons, the
// waiting overlay and the tip for a photo without faces. It asks for an edit when a photo with
// faces is shown and something is switched on, and takes the result when the pipeline reports
// it. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_VIEW_MGR_H
#define LUMETTA_EDIT_VIEW_VIEW_MGR_H

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KeyPointMode.h"
#include "NormalCompareViewer.h"
#include "ViewMgrEnv.h"
#include "live_preview.h"
#include "photo_edit_task.h"

inline constexpr uint32_t kViewMgrFail = 0x80000008u;
inline constexpr uint32_t kEditDoneEvent = 0x10000047u;
inline constexpr uint32_t kFacesDetectedEvent = 0x10000043u;
inline constexpr uint32_t kFaceSelectionEvent = 0x10000044u;
inline constexpr uint32_t kCurrentFaceEvent = 0x10000041u;
inline constexpr int32_t kEditOperationView = 17;
inline constexpr int32_t kFaceStripMaxVisible = 5;
inline constexpr double kFaceStripExtra = 40;

// The text of `format` with its one "%s" (or "%1$s") replaced by `arg`; a text with any other
// placeholders, or none, stays as it is.
std::string SubstituteOneString(const std::string &format, const std::string &arg);
// The file name up to its first "." ("a.b.jpg" -> "a").
std::string PhotoDisplayName(const std::string &path);
// "%ld X %ld" of the size.
std::string PhotoDisplaySize(int64_t width, int64_t height);
// The face strip's width for n faces (n >= 1).
double FaceStripWidth(double template_width, int32_t faces);

class CViewMgr : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  enum Element {
    kDplTips, kBtnAttention, kDplInfo, kTxtName, kTxtSize, kBtnPath, kDplViewBar, kBtnRefreshFace,
    kChkShowKeypoints, kBtnSkin, kBtnDespot, kChkShowDemo, kNpWaiting, kChkWait, kTxtMessage, kTxtNoFaceTips,
    kElementCount
  };
  static const char *const kElementNames[kElementCount];

  // `root` is "np_Viewer" (retained); `ui_folder` holds "LE_PVCtrl.xml"; `strip` may be null.
  CViewMgr(IViewMgrEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, std::string ui_folder,
           std::unique_ptr<IFaceStrip> strip);
  ~CViewMgr() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  void Uninit();
  void Show(bool visible, int32_t parameter);
  bool IsVisible() const { return m_bVisible; }

  void ShowWaiting(bool show, const char *text);
  void HideOverlays();
  bool IsCompareMode();
  void DoShowCompareMode(bool on);
  bool IsAdjustKeyPointsMode();
  void DoShowAdjustKeyPointsUI(bool toggle);
  void OnDoAdjustSkin() { m_pEnv->RequestWindowChangeByTag(10); }
  void OnDoRemoveSpot() { m_pEnv->RequestWindowChangeByTag(11); }
  bool CanDoZoomActual();
  bool CanDoZoomFitIn();
  bool CanDoZoomIn();
  bool CanDoZoomOut();
  bool IsFitIn();
  void DoZoomActual();
  void DoZoomFitIn();
  void DoZoomIn();
  void DoZoomOut();
  bool IsToolBarVisible();
  // The caption text of a style tip (kinds 0-3); nullopt for another kind or no name.
  std::optional<std::string> StyleTipText(const char *style_name, int32_t kind);
  void ShowResultImage(CMediaInfo *photo);
  // While a slider is dragged: the current photo edited with the records at the after side's
  // size on screen (the newest of a burst shown as soon as made, stretched to the photo's size).
  // False when nothing is previewed; else `after`, when given, runs once the preview is done with.
  bool PreviewEdit(const CleanupParams *cleanup, const EffectParams *effect, std::function<void()> after = {});
  // The drag ended. With `edit_submitted` the preview stays until the full edit's result comes;
  // without, the photo's result (or the photo) is shown again.
  void EndPreview(bool edit_submitted);
  CLivePreview *GetLivePreview() const { return m_pPreview.get(); }
  void RefreshFaceItems();
  uint32_t OnFaceChange(uint32_t event, CMediaInfo *photo, int32_t previous, int32_t index);

  // Listeners (the application registers them with the photo set, detector and pipeline).
  uint32_t OnPhotoSetEvent(uint32_t event, int32_t index, const std::string *path);
  uint32_t OnSampleSetEvent(uint32_t event, const std::string *path, CMediaInfo *sample_current);
  uint32_t OnDetectEvent(uint32_t event, const std::string &path);
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);

  // The element of the table; null when the markup lacks it.
  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  CNormalCompareViewer *GetCompareViewer() const { return m_pViewer; }
  PubQuindle::Element *GetRoot() const { return m_pRoot; }
  const std::string &GetUIFolder() const { return m_UIFolder; }
  // Makes the key-point mode on its first entry; without one the mode shows no tools.
  void SetKeyPointModeFactory(std::function<CZBAutoPtr<IKeyPointMode>(CViewMgr *)> factory) {
    m_KeyPointFactory = std::move(factory);
  }
  IKeyPointMode *GetKeyPointMode() const { return m_pKeyPoints; }
  // The demo's close button: the mode hides the demo, and "Chk_ShowDemo" follows the setting.
  void OnAdjustDemoClosed();
  IFaceStrip *GetFaceStrip() const { return m_pStrip.get(); }
  const std::string &GetShownPath() const { return m_ShownPath; }
  // The error text of the last failed edit of the photo on screen; "" after a good one.
  const std::string &GetEditError() const { return m_EditError; }

  // Click handlers.
  void OnAttentionClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnKeypointsClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSkinClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnDespotClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRefreshFaceClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnShowDemoClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void AttachEventHandlers(bool attach);
  void ShowPhoto(CMediaInfo *photo, bool force);
  bool IsPending(CMediaInfo *photo);
  void ShowImages(CMediaInfo *photo);
  void ShowViewBar(bool show);
  void ShowToolButtons(bool show);
  void FillInfo(CMediaInfo *photo);
  bool BuildFaceStrip();
  bool RequestEdit(CMediaInfo *photo);
  void ImageReady(CMediaInfo *photo);
  void FacesReady(CMediaInfo *photo);
  // The tip for no face, or the strip and the edit for a loaded photo with faces.
  void ShowFaceState(CMediaInfo *photo, bool refresh_bin);
  bool CurrentFaceHasPoints(CMediaInfo *photo);
  // Hides the overlay unless the records differ from the panels' (a newer request is on its way).
  bool SettleOverlay(CMediaInfo *photo, CEditOperation *op);
  void HideWaitingUnlessPending(CMediaInfo *photo);
  void ShowEditError(const std::string &text);
  void SetVisible(int index, bool on);
  void SetText(int index, const std::string &text);
  void ShowWaitingId(const char *id);
  void HideKeyPointMode();
  void CheckShowDemoFromSetting();

  IViewMgrEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  std::string m_UIFolder;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<PubQuindle::Element> m_pStripGrid;
  CZBAutoPtr<CNormalCompareViewer> m_pViewer;
  std::unique_ptr<IFaceStrip> m_pStrip;
  std::function<CZBAutoPtr<IKeyPointMode>(CViewMgr *)> m_KeyPointFactory;
  CZBAutoPtr<IKeyPointMode> m_pKeyPoints;
  std::unique_ptr<CLivePreview> m_pPreview;
  std::string m_ShownPath;
  std::string m_EditError;
  bool m_bVisible = false;
  bool m_bInited = false;
  int32_t m_nShowParam = 0;
};

#endif  // LUMETTA_EDIT_VIEW_VIEW_MGR_H
