// The tool windows' navigator.
#include "PVNavigator.h"

#include <algorithm>
#include <cmath>

#include "ViewerElements.h"

using namespace PubQuindle;

namespace {

// Keeps a rectangle on a thumbnail in step with the part of the photo the viewer shows, in both
// directions. Viewer changes lead to Refresh, which fetches the thumbnail if there is none yet and
// has UpdateViewRect place the picture and the rectangle. Drags and clicks lead to MoveViewRect,
// which places the rectangle itself and gives the viewer a new offset; m_bSelfPan then keeps that
// pan from coming back as a refresh. The Nav functions hold the arithmetic and touch no elements.
// Start must succeed before events arrive, and Uninit ends the object's use.
constexpr uint32_t kNavPropertyChanged = 0x20011, kNavIntegrate = 0x20024, kNavQueryTouch = 0x20012,
                   kNavTouchDown = 0x20000, kNavTouchUp = 0x20001, kNavTouchMove = 0x20002;
// These are property indexes carried by a property-changed event, not event codes like the ones
// above.
constexpr uint32_t kNavActualX = 0x22065, kNavActualY = 0x22066, kNavActualW = 0x22067, kNavActualH = 0x22068,
                   kNavFrameRect = 0xa2001, kNavTransform = 0xa2002;

// llround takes halves away from zero: 2.5 gives 3, -2.5 gives -3.
int32_t RoundHalfUp(double v) { return static_cast<int32_t>(std::llround(v)); }

}  // namespace

// Keeps the proportions and fills one side of the box. A 6000 x 4000 source in a 200 x 100 box:
// 100 * 6000 = 600000 is not above 200 * 4000 = 800000, so the height stays 100 and the width
// becomes 100 * 6000 / 4000 = 150.
bool NavFitSize(int32_t w, int32_t h, int32_t box_w, int32_t box_h, bool enlarge, int32_t *out_w, int32_t *out_h) {
  *out_w = *out_h = 0;
  if (w == 0 || h == 0 || box_w == 0 || box_h == 0) return false;
  if (!enlarge && w <= box_w && h <= box_h) {
    *out_w = w, *out_h = h;
    return true;
  }
  *out_w = box_w, *out_h = box_h;
  // Compares the two aspect ratios by cross-multiplying, without division; 64 bits keep the
  // products of large sizes from overflowing.
  if (static_cast<int64_t>(box_h) * w <= static_cast<int64_t>(box_w) * h) {
    *out_w = RoundHalfUp(static_cast<double>(box_h) * w / h);
  } else {
    *out_h = RoundHalfUp(static_cast<double>(box_w) * h / w);
  }
  return true;
}

bool NavComputeThumbArea(double canvas_w, double canvas_h, int32_t thumb_w, int32_t thumb_h, NavThumbArea *out) {
  // Written as a negated test so that NaN is refused along with zero and negative sizes.
  if (!(canvas_w > 0) || !(canvas_h > 0)) return false;
  const int32_t bw = RoundHalfUp(canvas_w), bh = RoundHalfUp(canvas_h);
  int32_t fw = 0, fh = 0;
  // A very long, thin thumbnail can round to nothing: 1000 x 1 in a 100 x 100 canvas gets height
  // 0.1, rounded to 0, and counts as no area.
  if (!NavFitSize(thumb_w, thumb_h, bw, bh, true, &fw, &fh) || fw <= 0 || fh <= 0) return false;
  *out = {(bw - fw) / 2.0, (bh - fh) / 2.0, fw, fh};
  return true;
}

bool NavComputeViewRect(const NavThumbArea &area, int32_t full_w, int32_t full_h, const DRect &frame,
                        NavViewRect *out) {
  if (full_w == 0 || full_h == 0 || area.width <= 0 || area.height <= 0) return false;
  // Photo pixels per canvas unit, taken from the longer side, where rounding the thumbnail to
  // whole units distorts least. For a 6000 x 4000 photo on a 150 x 100 area at left 25, s is 40,
  // and a frame from (1200, 800) to (3600, 2400) gives a rectangle at (55, 20) of 60 x 40.
  const double s = full_w > full_h ? static_cast<double>(full_w) / area.width
                                   : static_cast<double>(full_h) / area.height;
  if (s == 0) return false;
  *out = {area.left + frame.left / s, area.top + frame.top / s, frame.right / s - frame.left / s,
          frame.bottom / s - frame.top / s};
  return true;
}

// Works in the parent's coordinates, then returns the rectangle relative to the canvas. The offset
// is 0 when the rectangle is centred and falls as it moves right or down. With a 150 x 100 area at
// left 25, the canvas at the origin, a 60 x 40 rectangle and a 6000-pixel-wide photo, the wish
// (100, 20) puts the centre 30 right of and 10 above the middle: offset (-1200, 400).
NavMoveResult NavComputeMove(const NavThumbArea &area, double cx, double cy, double rw, double rh, double x, double y,
                             int32_t full_w, int32_t full_h, double frame_w, double frame_h) {
  const double tl = cx + area.left, tr = tl + area.width;
  const double tt = cy + area.top, tb = tt + area.height;
  // The near edge is applied first and the far edge last, so the far edge wins if the rectangle is
  // larger than the thumbnail.
  const double x1 = std::max(x, tl), x2 = std::min(x1, tr - rw);
  const double y1 = std::max(y, tt), y2 = std::min(y1, tb - rh);
  NavMoveResult r{x2 - cx, y2 - cy, {0, 0}};
  const double factor = area.width > 0 ? static_cast<double>(full_w) / area.width : 0;
  r.offset.x = -((x2 + rw / 2) - (tl + tr) / 2) * factor;
  r.offset.y = -((y2 + rh / 2) - (tt + tb) / 2) * factor;
  // At an edge the offset comes from the photo and frame sizes instead, so the photo's border is
  // met exactly despite the rounded thumbnail size. A photo 6000 wide with a frame of 2400 gives
  // 1800 at the left and -1800 at the right.
  if (x <= tl) r.offset.x = (full_w - frame_w) / 2;
  if (x1 >= tr - rw) r.offset.x = -(full_w - frame_w) / 2;
  if (y <= tt) r.offset.y = (full_h - frame_h) / 2;
  if (y1 >= tb - rh) r.offset.y = -(full_h - frame_h) / 2;
  return r;
}

// Without an image the size is 0 x 0, which NavFitSize refuses, so no area is computed from it.
SIZE CNavThumbData::GetThumbSize() {
  ZBImageSize size{0, 0};
  if (m_pImage) m_pImage->GetSize(&size);
  return SIZE{static_cast<int32_t>(size.width), static_cast<int32_t>(size.height)};
}

CPVNavigator::CPVNavigator(Application *app, Element *host, CEditCompareViewer *viewer, std::string ui_folder,
                           ThumbnailSource thumbnails)
    : m_pApp(app), m_pHost(host), m_UIFolder(std::move(ui_folder)), m_Thumbnails(std::move(thumbnails)),
      m_pViewer(viewer) {}

CPVNavigator::~CPVNavigator() { Uninit(); }

// m_bStarted is set only at the end, so after a failed load Uninit has nothing to undo. Uninit
// drops the host, so a later Start returns 0.
int CPVNavigator::Start(bool mask) {
  if (!m_pApp || !m_pHost) return 0;
  if (!m_Layout.Load(m_pApp, m_pHost, m_UIFolder + "/LE_Navigator.xml")) return 0;
  m_bSelfPan = false;
  m_nFullW = m_nFullH = 0;
  m_pThumb = nullptr;
  m_pThumbImage = nullptr;
  m_dRectW = m_dRectH = 0;
  m_pPhoto = FindElementAs<Element>(m_pHost, "Img_Photo");
  m_pMask = FindElementAs<Element>(m_pHost, "Img_Mask");
  m_pCanvas = FindElementAs<Element>(m_pHost, "Can_NV");
  m_pRect = FindElementAs<Element>(m_pHost, "_NVSize");
  if (m_pMask) m_pMask->SetVisible(mask ? 1 : 0);
  ViewerListeners(true);
  AttachHandlers(true);
  m_bStarted = true;
  return 1;
}

// Safe to call twice, as the destructor may do after an explicit call. Handlers and listeners must
// come off before the pointers are cleared: both loops skip what is null and would leave this
// object registered.
void CPVNavigator::Uninit() {
  if (!m_bStarted) return;
  m_bStarted = false;
  AttachHandlers(false);
  ViewerListeners(false);
  m_pPhoto = m_pMask = m_pCanvas = m_pRect = nullptr;
  m_Layout.Unload();
  m_pThumb = nullptr;
  m_pThumbImage = nullptr;
  m_pViewer = nullptr;
  m_pHost = nullptr;
}

void CPVNavigator::ViewerListeners(bool add) {
  if (!m_pViewer) return;
  const ViewerListener records[] = {
      {this, ViewerListenerHandler(&CPVNavigator::OnViewerPropertyChanged), kNavPropertyChanged},
      {this, ViewerListenerHandler(&CPVNavigator::OnViewerIntegrate), kNavIntegrate}};
  for (const ViewerListener &r : records) {
    if (add) m_pViewer->AddListener(r);
    else m_pViewer->RemoveListener(r);
  }
}

void CPVNavigator::AttachHandlers(bool attach) {
  struct Hook {
    Element *element;
    uint32_t code;
    QuiEventHandler handler;
  };
  const Hook hooks[] = {
      {m_pCanvas, kNavIntegrate, QuiHandler(&CPVNavigator::OnCanvasIntegrate)},
      {m_pRect, kNavPropertyChanged, QuiHandler(&CPVNavigator::OnRectPropertyChanged)},
      {m_pRect, kNavQueryTouch, QuiHandler(&CPVNavigator::OnQueryTouch)},
      {m_pRect, kNavTouchDown, QuiHandler(&CPVNavigator::OnRectTouchDown)},
      {m_pRect, kNavTouchMove, QuiHandler(&CPVNavigator::OnRectTouchMove)},
      {m_pRect, kNavTouchUp, QuiHandler(&CPVNavigator::OnRectTouchUp)},
      {m_pCanvas, kNavQueryTouch, QuiHandler(&CPVNavigator::OnQueryTouch)},
      {m_pCanvas, kNavTouchDown, QuiHandler(&CPVNavigator::OnCanvasTouchDown)}};
  for (const Hook &h : hooks) {
    // An element absent from the layout only loses its own hooks; the others still work.
    if (!h.element) continue;
    if (attach) h.element->AddEventHandler(h.code, this, h.handler);
    else h.element->RemoveEventHandler(h.code, this, h.handler);
  }
}

// Computed afresh at each use, since the canvas may have been laid out at another size. Until
// there is a thumbnail it returns false, which stops both UpdateViewRect and MoveViewRect.
bool CPVNavigator::ThumbArea(NavThumbArea *out) {
  if (!m_pCanvas || !m_pThumb) return false;
  const SIZE size = m_pThumb->GetThumbSize();
  return NavComputeThumbArea(m_pCanvas->GetActualWidth(), m_pCanvas->GetActualHeight(), size.cx, size.cy, out);
}

void CPVNavigator::Refresh() {
  // The source is asked again at each refresh until it yields an image; after that the thumbnail
  // is kept.
  if (!m_pThumb && m_Thumbnails) {
    if (CZBAutoPtr<CImageData> image = m_Thumbnails()) {
      m_nFullW = m_nFullH = 0;
      m_dRectW = m_dRectH = 0;
      SetPhoto(image);
    }
  }
  if (!m_pViewer) return;
  PhotoViewer *viewer = m_pViewer->GetRightViewer();
  DRect frame{0, 0, 0, 0};
  if (viewer && viewer->GetFrameRect(&frame)) UpdateViewRect(frame);
}

void CPVNavigator::SetPhoto(CImageData *image) {
  if (!m_pPhoto || !m_pViewer || !image) return;
  // The full size comes from the viewer and not from the thumbnail, because the frame and the
  // offset are in pixels of the viewer's photo.
  m_pViewer->GetImageSize(&m_nFullW, &m_nFullH);
  m_pThumbImage = image;
  m_pThumb = new CNavThumbData(image);
  if (auto *picture = dynamic_cast<Image *>(m_pPhoto.operator->())) picture->SetImage(m_pThumb);
}

void CPVNavigator::UpdateViewRect(const DRect &frame) {
  NavThumbArea area{};
  NavViewRect rect{};
  if (!m_pRect || !m_pPhoto || !ThumbArea(&area)) return;
  // The mask is given the same place as the picture, so that it covers it exactly.
  for (PubQuindle::Element *picture : {m_pPhoto.operator->(), m_pMask.operator->()}) {
    if (!picture) continue;
    picture->SetCanvasLeft(area.left);
    picture->SetCanvasTop(area.top);
    picture->SetWidth(area.width);
    picture->SetHeight(area.height);
  }
  if (!NavComputeViewRect(area, m_nFullW, m_nFullH, frame, &rect)) return;
  m_pRect->SetCanvasLeft(rect.left);
  m_pRect->SetCanvasTop(rect.top);
  m_pRect->SetWidth(rect.width);
  m_pRect->SetHeight(rect.height);
  // MoveViewRect does nothing while these are 0, so the rectangle can't be dragged before it has
  // been placed once.
  m_dRectW = rect.width;
  m_dRectH = rect.height;
}

void CPVNavigator::MoveViewRect(double x, double y) {
  NavThumbArea area{};
  if (!m_pRect || m_dRectW == 0 || m_dRectH == 0 || !ThumbArea(&area)) return;
  PhotoViewer *viewer = m_pViewer ? m_pViewer->GetRightViewer() : nullptr;
  DRect frame{0, 0, 0, 0};
  if (viewer) viewer->GetFrameRect(&frame);
  const NavMoveResult r = NavComputeMove(area, m_pCanvas->GetActualX(), m_pCanvas->GetActualY(), m_dRectW, m_dRectH,
                                         x, y, m_nFullW, m_nFullH, frame.right - frame.left,
                                         frame.bottom - frame.top);
  m_pRect->SetCanvasLeft(r.left);
  m_pRect->SetCanvasTop(r.top);
  if (!viewer) return;
  // Set before the offset, so that a change reported during SetOffset already finds it. A refresh
  // here would place the rectangle again from the viewer's frame while the user is dragging it.
  m_bSelfPan = true;
  viewer->SetOffset(&r.offset);
}

void CPVNavigator::OnRectTouchDown(Object *, EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !m_pRect) return;
  m_PressPos = m_pRect->RenderToLayout(touch->GetPosition());
  // The rectangle's origin at the press, kept with the pointer's position for the whole drag.
  m_PressRect = {m_pRect->GetActualX(), m_pRect->GetActualY()};
  m_bDragging = true;
  args->SetHandled(1);
}

void CPVNavigator::OnRectTouchMove(Object *, EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !m_pRect || !m_bDragging) return;
  const DPOINT p = m_pRect->RenderToLayout(touch->GetPosition());
  // The wish is measured from the press and not from the last move, so clamping at an edge adds no
  // drift. Pressed at (80, 30) with the rectangle at (55, 20), a pointer at (90, 35) asks for (65,
  // 25).
  MoveViewRect(p.x - m_PressPos.x + m_PressRect.x, p.y - m_PressPos.y + m_PressRect.y);
  args->SetHandled(1);
}

void CPVNavigator::OnRectTouchUp(Object *, EventArgs *args) {
  m_bDragging = false;
  if (args) args->SetHandled(1);
}

void CPVNavigator::OnCanvasTouchDown(Object *, EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !m_pCanvas || !m_pRect) return;
  const DPOINT p = m_pCanvas->RenderToLayout(touch->GetPosition());
  const double rx = m_pRect->GetActualX(), ry = m_pRect->GetActualY();
  // A press within the rectangle, its border included, is left unhandled here, as it belongs to
  // the drag.
  if (rx <= p.x && p.x <= rx + m_pRect->GetActualWidth() && ry <= p.y && p.y <= ry + m_pRect->GetActualHeight()) {
    return;
  }
  NavThumbArea area{};
  const double cx = m_pCanvas->GetActualX(), cy = m_pCanvas->GetActualY();
  if (cx < 0 || cy < 0 || !(m_dRectW > 0) || !(m_dRectH > 0) || !ThumbArea(&area)) return;
  const double tl = cx + area.left, tt = cy + area.top;
  if (p.x < tl || p.x > tl + area.width || p.y < tt || p.y > tt + area.height) return;
  // Centres the rectangle on the click: (100, 50) with a 60 x 40 rectangle asks for (70, 30),
  // which MoveViewRect then clamps to the thumbnail.
  MoveViewRect(p.x - m_dRectW / 2, p.y - m_dRectH / 2);
  args->SetHandled(1);
}

void CPVNavigator::OnQueryTouch(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

void CPVNavigator::OnRectPropertyChanged(Object *, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  // During a drag the pointer may leave the rectangle, so the cursor is left alone until the
  // release.
  if (m_bDragging || !change || change->GetPropertyIndex() != kPropIsMouseOver || !m_pRect) return;
  if (m_CursorSink) m_CursorSink(m_pRect->IsMouseOver() ? ViewerCursor::kCross : ViewerCursor::kArrow);
  args->SetHandled(1);
}

void CPVNavigator::OnViewerPropertyChanged(Object *, EventArgs *args, signed char *) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (!change) return;
  switch (change->GetPropertyIndex()) {
    case kNavActualX: case kNavActualY: case kNavActualW: case kNavActualH: case kNavFrameRect: case kNavTransform:
      // The flag swallows a single change, the first of these properties to be reported after the
      // navigator's own pan; the next one refreshes as usual.
      if (m_bSelfPan) {
        m_bSelfPan = false;
        return;
      }
      Refresh();
      break;
    default:
      break;
  }
}

void CPVNavigator::OnViewerIntegrate(Object *, EventArgs *, signed char *) { Refresh(); }

void CPVNavigator::OnCanvasIntegrate(Object *, EventArgs *) {
  // Only the first layout pass of the canvas refreshes, as the canvas has no size to fit the
  // thumbnail into before it; later updates come from the viewer's events.
  if (!m_bRefreshPending) return;
  Refresh();
  m_bRefreshPending = false;
}
