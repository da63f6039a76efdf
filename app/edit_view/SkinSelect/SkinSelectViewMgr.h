// The photo area of the skin-area window: the photo in the edit compare viewer, its skin mask as
// a coloured overlay in a second viewer on "pv_Mask", one mask layer of the brush library that
// the brush widens and the eraser narrows with 30 steps of undo, the brush cursor, the face
// boxes, and the commit of the painted area back into the photo's skin mask. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_SKIN_SELECT_VIEW_MGR_H
#define LUMETTA_EDIT_VIEW_SKIN_SELECT_VIEW_MGR_H

#include <string>
#include <vector>

#include "EditCompareViewer.h"
#include "SinglePhotoViewer.h"
#include "SkinSelectLogic.h"
#include "ToolViewer.h"
#include "ToolWindowEnv.h"
#include "brush_paint.h"
#include "photo_edit_task.h"

class CSkinSelectDlg;

inline constexpr const char *kSkinSection = "SkinSelectDlg";
inline constexpr double kSkinMaxScale = 4.0;
inline constexpr int32_t kSkinDetectRunType = 256;

class CSkinSelectViewMgr : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown, public ICompareViewDelegate {
 public:
  enum Element {
    kOplView, kPvMask, kCanCursor, kPanBrush, kImgBrush1, kPanEraser = kImgBrush1 + kSkinSizeCount, kImgEra1,
    kDplTips = kImgEra1 + kSkinSizeCount, kElementCount
  };
  static const char *const kElementNames[kElementCount];

  // `host` is the dialog's "Dpl_View" (retained); `ui_folder` holds "LE_PVCtrl.xml".
  CSkinSelectViewMgr(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *host,
                     CSkinSelectDlg *dialog, std::string ui_folder);
  ~CSkinSelectViewMgr() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  void Uninit();
  void Show(bool on);
  void SetPhoto(CMediaInfo *photo);
  // 1 when the mask was written back.
  bool CommitMask();
  // The mask at opening with a reference added; false without one.
  bool GetOpeningMask(CImageData **out);
  bool GetOpeningFlag() const { return m_bOpeningFlag; }
  void OnMouseDown();
  void OnPanKeyDown();
  void OnPanKeyUp();

  bool CanUndo();
  bool CanRedo();
  bool Undo();
  bool Redo();
  bool ResetMask();
  bool AutoDetectMask();
  void SetCursorState(bool visible, int32_t value, int32_t size);
  void ShowSizePreview(bool show, double y, int32_t size);
  void SyncMaskViewer();
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);

  // ICompareViewDelegate: each keeps the overlay on the photo.
  void SetScale(double) override { SyncMaskViewer(); }
  void SetFitIn() override { SyncMaskViewer(); }
  void SetOffset(const PubQuindle::DPOINT *) override { SyncMaskViewer(); }

  bool IsPainting() const { return m_bPainting; }
  bool IsChanged() const { return m_bChanged; }
  // True from an automatic re-detection's submission to its result.
  bool IsDetecting() const { return m_bDetecting; }
  CEditCompareViewer *GetViewer() const { return m_pViewer; }
  CSinglePhotoViewer *GetMaskViewer() const { return m_pMaskViewer; }
  CImageData *GetOverlay() const { return m_pOverlay; }
  CImageData *GetWorkingImage() const { return m_pWorking; }
  BPHandle GetStack() const { return m_hStack; }
  double GetWorkingScale() const { return m_dWorkingScale; }
  int32_t GetBrushRadius() const { return m_nBrushRadius; }
  int32_t GetBrushDiameter() const { return m_nBrushDiameter; }
  int32_t GetThreshold() const;
  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  // The brush size for a screen size at the viewer's scale (both brushes).
  void UpdateBrushSize(int32_t screen_size);

  // Viewer listeners.
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnTouchMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnTouchUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnViewerIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnHoverMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);

 private:
  bool BuildStack(int32_t w, int32_t h);
  void DestroyStack();
  bool LoadMaskLayer(CImageData *mask);
  void RefreshOverlay(const BPRect &rect);
  void RefreshAfterStroke();
  bool OnPhoto(PubQuindle::DPOINT p) { return ToolPointOnPhoto(m_pViewer, p); }
  bool PhotoPixel(PubQuindle::DPOINT p, int32_t *x, int32_t *y);
  int32_t Tool();
  int32_t PanelRadius();
  void PlaceCursor(bool show, const PubQuindle::DPOINT *point, int32_t size);
  void SetVisible(int index, bool on);
  void ViewerListeners(bool add);
  int32_t CurrentBrush();
  void PhotoSize(int32_t *w, int32_t *h);

  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pHost;
  std::string m_UIFolder;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CZBAutoPtr<CEditCompareViewer> m_pViewer;
  CZBAutoPtr<CSinglePhotoViewer> m_pMaskViewer;
  bool m_bShown = false;
  bool m_bPainting = false;
  CZBAutoPtr<CImageData> m_pOpeningMask;
  bool m_bOpeningFlag = true;
  CZBAutoPtr<CImageData> m_pOverlay;
  CZBAutoPtr<CImageData> m_pWorking;
  CSkinSelectDlg *m_pDialog;
  CZBAutoPtr<CMediaInfo> m_pPhoto;
  bool m_bFirstLayout = false;
  int32_t m_nBrushRadius = 0, m_nBrushDiameter = 0;
  BPHandle m_hStack = nullptr;
  int32_t m_nMaskBrush = -1, m_nEraseBrush = -1;
  bool m_bChanged = false;
  int32_t m_nMaxSize = kSkinDefaultMaxSize, m_nMaxFaceMultiple = kSkinDefaultMaxFaceMultiple;
  double m_dWorkingScale = 1.0;
  bool m_bCursorVisible = true;
  int32_t m_nCursorSize = kSkinSizeRadii[0];
  PubQuindle::DPOINT m_Hover{-1e9, -1e9};
  bool m_bDetecting = false;
  bool m_bListening = false;
};

#endif  // LUMETTA_EDIT_VIEW_SKIN_SELECT_VIEW_MGR_H
