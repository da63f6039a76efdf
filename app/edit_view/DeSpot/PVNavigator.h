// The navigator of the tool windows: a thumbnail of the photo with a rectangle showing the part
// of the photo that the window's viewer displays. Dragging the rectangle or clicking elsewhere on
// the thumbnail pans the viewer; zooming or panning the viewer moves and sizes the rectangle.
// Main thread only.
#ifndef LUMETTA_EDIT_VIEW_PV_NAVIGATOR_H
#define LUMETTA_EDIT_VIEW_PV_NAVIGATOR_H

#include <functional>
#include <string>

#include "EditCompareViewer.h"
#include "image_data.h"
#include "quindle/QuiImage.h"

// The navigator's arithmetic, in canvas units (the canvas at the origin of its parent unless
// stated).
struct NavThumbArea {
  double left, top;  // from the canvas's top-left corner
  int32_t width, height;
};
struct NavViewRect {
  double left, top, width, height;
};
struct NavMoveResult {
  double left, top;            // the rectangle's Canvas.Left / Canvas.Top
  PubQuindle::DPOINT offset;   // the viewer's new offset, photo pixels
};

// (source w, h) fitted into (box W, H); false, (0, 0), when any is 0.
bool NavFitSize(int32_t w, int32_t h, int32_t box_w, int32_t box_h, bool enlarge, int32_t *out_w, int32_t *out_h);
// Where the thumbnail lies in a canvas of that laid-out size; false when nothing fits.
bool NavComputeThumbArea(double canvas_w, double canvas_h, int32_t thumb_w, int32_t thumb_h, NavThumbArea *out);
// The rectangle for the frame (l, t, r, b in photo pixels) of a photo of `full` size.
bool NavComputeViewRect(const NavThumbArea &area, int32_t full_w, int32_t full_h, const PubQuindle::DRect &frame,
                        NavViewRect *out);
// The rectangle of size (rw, rh) moved to the wished origin (x, y) in the parent's coordinates
// where the canvas lies at (cx, cy), kept inside the thumbnail, and the offset that shows that
// part of a photo of `full` size in a viewer whose frame is frame_w x frame_h photo pixels.
NavMoveResult NavComputeMove(const NavThumbArea &area, double cx, double cy, double rw, double rh, double x, double y,
                             int32_t full_w, int32_t full_h, double frame_w, double frame_h);

// The navigator's thumbnail for the framework's image elements: the packed bitmap of an image.
class CNavThumbData : public PubQuindle::ImageThumb, public Vistrama3::CZBUnknown {
 public:
  explicit CNavThumbData(CImageData *image) : m_pImage(image) {}
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN
  uint32_t GetDataType() override { return m_pImage && m_pImage->GetData() ? 1 : 0; }
  const void *GetData() override { return m_pImage ? m_pImage->GetData() : nullptr; }
  long GetDataSize() override { return m_pImage ? static_cast<long>(m_pImage->GetDataSize()) : 0; }
  PubQuindle::SIZE GetThumbSize() override;

 private:
  CZBAutoPtr<CImageData> m_pImage;
};

class CPVNavigator : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  // A thumbnail of the photo on screen at most 256 pixels on its longer side; empty for none.
  using ThumbnailSource = std::function<CZBAutoPtr<CImageData>()>;

  // `host` ("Dpl_Navigator", retained), the viewer it follows (retained).
  CPVNavigator(PubQuindle::Application *app, PubQuindle::Element *host, CEditCompareViewer *viewer,
               std::string ui_folder, ThumbnailSource thumbnails);
  ~CPVNavigator() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  // Loads "LE_Navigator.xml" into the host; 1 when it loaded, 0 otherwise.
  int Start(bool mask);
  void Uninit();
  void Refresh();
  void SetPhoto(CImageData *image);
  void UpdateViewRect(const PubQuindle::DRect &frame);
  void MoveViewRect(double x, double y);
  void SetCursorSink(std::function<void(ViewerCursor)> sink) { m_CursorSink = std::move(sink); }

  bool HasThumbnail() const { return m_pThumb.operator->() != nullptr; }
  bool IsSelfPan() const { return m_bSelfPan; }
  bool IsDragging() const { return m_bDragging; }
  PubQuindle::Element *GetRectElement() const { return m_pRect; }
  PubQuindle::Element *GetCanvas() const { return m_pCanvas; }
  double GetRectWidth() const { return m_dRectW; }
  double GetRectHeight() const { return m_dRectH; }

  // Handlers.
  void OnCanvasIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRectPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnQueryTouch(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRectTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRectTouchMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRectTouchUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnCanvasTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);
  void OnViewerIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args, signed char *handled);

 private:
  bool ThumbArea(NavThumbArea *out);
  void AttachHandlers(bool attach);
  void ViewerListeners(bool add);

  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pHost;
  std::string m_UIFolder;
  ThumbnailSource m_Thumbnails;
  CLayoutInHost m_Layout;
  CZBAutoPtr<PubQuindle::Element> m_pPhoto, m_pMask, m_pCanvas, m_pRect;
  CZBAutoPtr<CNavThumbData> m_pThumb;
  CZBAutoPtr<CImageData> m_pThumbImage;
  CZBAutoPtr<CEditCompareViewer> m_pViewer;
  int32_t m_nFullW = 0, m_nFullH = 0;
  double m_dRectW = 0, m_dRectH = 0;
  bool m_bDragging = false;
  PubQuindle::DPOINT m_PressPos{0, 0}, m_PressRect{0, 0};
  bool m_bSelfPan = false;
  bool m_bRefreshPending = true;
  bool m_bStarted = false;
  std::function<void(ViewerCursor)> m_CursorSink;
};

#endif  // LUMETTA_EDIT_VIEW_PV_NAVIGATOR_H
