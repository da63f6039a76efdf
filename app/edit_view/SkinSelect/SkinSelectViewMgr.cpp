// The skin-area window's photo area.
#include "SkinSelectViewMgr.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SkinSelectDlg.h"
#include "ToolViewer.h"
#include "ViewerElements.h"
#include "image_transform.h"

using namespace PubQuindle;

namespace {

// The property index that OnViewerPropertyChanged compares with to learn that the photo's frame
// moved or was rescaled.
constexpr uint32_t kSvFrameRect = 0xa2001;
// One value serves two checks: the photo's image status and its skin mask state are both compared
// with it.
constexpr int32_t kSkinLoaded = 16;
constexpr int32_t kSkinLayerKind = 2, kSkinMaskTool = 3, kSkinEraseTool = 2;

// One value for the process, read from the settings by the first view.
int32_t g_nSkinThreshold = kSkinDefaultThreshold;

// An 8-bit DIB (header and rows) of the mask at the given size: resized, or copied when it has it.
std::vector<uint8_t> MaskAtSize(CImageData *mask, int32_t w, int32_t h) {
  // An empty vector is the failure result: no record, no data, a depth other than 8 bits or a size
  // that is not positive. Callers test it with empty() or by comparing the size.
  const ZBImageRecord *r = mask ? mask->GetImageRecord() : nullptr;
  if (!r || !r->data || r->bits_per_pixel != 8 || w <= 0 || h <= 0) return {};
  // DIB rows are padded to 4 bytes, so a 5 by 3 mask takes the header plus 3 rows of 8 bytes, not
  // 15 bytes.
  const size_t bytes = kDibHeaderSize + static_cast<size_t>(DibPitch(w, 8)) * h;
  if (static_cast<int32_t>(r->width) == w && static_cast<int32_t>(r->height) == h) {
    // A record shorter than the header and rows would make the copy below read past its end.
    if (r->size < bytes) return {};
    return std::vector<uint8_t>(r->data, r->data + bytes);
  }
  uint8_t *resized = nullptr;
  if (!ResizeImageBuffer(r->data, &resized, ZBImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) ||
      !resized)
    return {};
  // The resized buffer belongs to this function: its bytes are copied into the vector and it is
  // then released with free, so callers never own raw memory.
  std::vector<uint8_t> out(resized, resized + bytes);
  free(resized);
  return out;
}

// Multiplying before dividing keeps the integer result useful: a channel of 200 with marker 128
// gives 200 * 128 / 255 = 100, while 128 / 255 alone would be 0. The alpha matters beyond drawing,
// because CommitMask and LoadMaskLayer read it back as the marker.
void OverlayPixel(uint8_t *p, uint8_t marker) {
  // Premultiplied R, G, B, A; the alpha byte is the marker.
  p[0] = static_cast<uint8_t>(kSkinOverlayRed * marker / 255);
  p[1] = static_cast<uint8_t>(kSkinOverlayGreen * marker / 255);
  p[2] = static_cast<uint8_t>(kSkinOverlayBlue * marker / 255);
  p[3] = marker;
}

}  // namespace

// The order must match the Element enum, since Init looks the names up by index. With five sizes
// per tool, Pan_Eraser is at 4 + 5 = 9 and Dpl_Tips at 10 + 5 = 15.
const char *const CSkinSelectViewMgr::kElementNames[kElementCount] = {
    "Opl_View",   "pv_Mask",    "Can_Cursor", "Pan_Brush", "Img_Brush1", "Img_Brush2",
    "Img_Brush3", "Img_Brush4", "Img_Brush5", "Pan_Eraser", "Img_Era1",  "Img_Era2",
    "Img_Era3",   "Img_Era4",   "Img_Era5",   "Dpl_Tips"};

// Only stores its arguments; the elements, viewers and settings come with Init. The environment,
// application and dialog are plain pointers and have to outlive this object.
CSkinSelectViewMgr::CSkinSelectViewMgr(IToolWindowEnv *env, Application *app, PubQuindle::Element *host,
                                       CSkinSelectDlg *dialog, std::string ui_folder)
    : m_pEnv(env), m_pApp(app), m_pHost(host), m_UIFolder(std::move(ui_folder)), m_pDialog(dialog) {}

// The stack is a raw handle that no smart pointer releases. The viewer's listeners and delegate
// are taken off in Uninit, not here.
CSkinSelectViewMgr::~CSkinSelectViewMgr() { DestroyStack(); }

int32_t CSkinSelectViewMgr::GetThreshold() const { return g_nSkinThreshold; }

// The elements are looked up first because Show needs the view element to start the viewer, and
// the listeners come after Show because they need that viewer. The size limits must be read before
// SetPhoto, which uses them to choose the half-size image and the face boxes.
bool CSkinSelectViewMgr::Init() {
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pHost, kElementNames[i]);
  Show(true);
  ViewerListeners(true);
  g_nSkinThreshold = m_pEnv->GetAppSetting(kSkinSection, "Threshold", kSkinDefaultThreshold);
  m_nMaxSize = m_pEnv->GetAppSetting(kSkinSection, "MaxSize", kSkinDefaultMaxSize);
  m_nMaxFaceMultiple = m_pEnv->GetAppSetting(kSkinSection, "MaxFaceMultiple", kSkinDefaultMaxFaceMultiple);
  return true;
}

// The listeners and the delegate go first, while the viewer still exists: ViewerListeners does
// nothing once m_pViewer is null, and the viewer would keep pointing at this object.
void CSkinSelectViewMgr::Uninit() {
  ViewerListeners(false);
  if (m_pViewer) m_pViewer->SetViewDelegate(nullptr);
  ToolReleaseViewer(m_pViewer);
  m_pViewer = nullptr;
  m_bShown = false;
  DestroyStack();
  m_pOpeningMask = nullptr;
  m_pOverlay = nullptr;
  m_pWorking = nullptr;
  if (m_pMaskViewer) m_pMaskViewer->Uninit();
  m_pMaskViewer = nullptr;
  m_pPhoto = nullptr;
  for (auto &e : m_pElements) e = nullptr;
}

// m_bListening makes repeated calls harmless: a second add does not register the handlers twice,
// and a remove without an add does nothing.
void CSkinSelectViewMgr::ViewerListeners(bool add) {
  if (!m_pViewer || add == m_bListening) return;
  m_bListening = add;
  ToolViewerListeners(m_pViewer.operator->(), this, add);
}

// Hiding keeps the viewer, the photo and the layer; they are released in Uninit.
void CSkinSelectViewMgr::Show(bool on) {
  if (on == m_bShown) return;
  m_bShown = on;
  if (!on) {
    ToolHideViewer(m_pViewer);
    return;
  }
  if (!m_pElements[kOplView]) return;
  if (!ToolStartViewer(m_pViewer, m_pEnv, m_pApp, m_pElements[kOplView], m_UIFolder, kSkinMaxScale, [this] {
        if (CSkinSelectPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr)
          panel->UpdateZoomControls(true, false);
      }))
    return;
  m_pViewer->SetViewDelegate(this);
  m_pMaskViewer = new CSinglePhotoViewer(m_pHost);
  // Without a working mask viewer the pointer stays null and the window goes on without the
  // coloured overlay; the code that uses it checks for that.
  if (!m_pMaskViewer->Init("pv_Mask")) m_pMaskViewer = nullptr;
  PlaceCursor(false, nullptr, -1);
}

// The size of the decoded image is preferred, and the frame size is the fallback when there is no
// image or its size is zero. Both results are 0 on failure, which makes BuildStack refuse the
// size.
void CSkinSelectViewMgr::PhotoSize(int32_t *w, int32_t *h) {
  *w = *h = 0;
  if (!m_pPhoto) return;
  CImageData *image = nullptr;
  ZBImageSize size{0, 0};
  if (m_pPhoto->GetImage(&image) && image) {
    image->GetSize(&size);
    image->Release();
    *w = static_cast<int32_t>(size.width), *h = static_cast<int32_t>(size.height);
    if (*w > 0 && *h > 0) return;
  }
  if (m_pPhoto->GetFrameSize(w, h) != 0) *w = *h = 0;
}

// Clearing the radius matters as much as freeing the handle: UpdateBrushSize skips a radius equal
// to the stored one, so a stale value would leave the brushes of the next stack without a size.
void CSkinSelectViewMgr::DestroyStack() {
  if (m_hStack) BP_DestroyStack(m_hStack);
  m_hStack = nullptr;
  m_nMaskBrush = m_nEraseBrush = -1;
  m_nBrushRadius = m_nBrushDiameter = 0;
}

// Makes one layer with both brushes in it, dropping any earlier stack and its undo history. The
// brushes get no size here; UpdateBrushSize sets it before a stroke begins.
bool CSkinSelectViewMgr::BuildStack(int32_t w, int32_t h) {
  DestroyStack();
  if (w <= 0 || h <= 0) return false;
  m_hStack = BP_CreateStack(w, h, 1, kSkinUndoDepth);
  if (!m_hStack || !BP_SetLayer(m_hStack, 0, kSkinLayerKind, w, h)) {
    DestroyStack();
    return false;
  }
  m_nMaskBrush = BP_AddBrush(m_hStack, kSkinMaskTool);
  m_nEraseBrush = BP_AddBrush(m_hStack, kSkinEraseTool);
  for (int32_t slot : {m_nMaskBrush, m_nEraseBrush}) {
    BP_SetBrushProperty(m_hStack, slot, 0, BP_PROP_HARDNESS, 100);
    BP_SetBrushProperty(m_hStack, slot, 0, BP_PROP_INTERPOLATION, 1);
    BP_SetBrushProperty(m_hStack, slot, 0, BP_PROP_SPACING, 5);
  }
  return true;
}

// The order matters: the working image fixes the size of the layer, the layer must exist before
// LoadMaskLayer can fill it, and m_pPhoto must be set before either PhotoSize or LoadMaskLayer
// asks for it.
void CSkinSelectViewMgr::SetPhoto(CMediaInfo *photo) {
  if (!photo || !m_pViewer) return;
  // Lets the next OnViewerIntegrate set the zoom range and controls once for the new photo.
  m_bFirstLayout = true;
  m_pPhoto = photo;
  m_pViewer->StopZoomAnimation();
  m_pViewer->Uninit();
  int32_t w = 0, h = 0;
  PhotoSize(&w, &h);
  m_pWorking = nullptr;
  m_dWorkingScale = 1.0;
  const bool large = SkinNeedsHalfSize(w, h, m_nMaxSize);
  if (large) {
    const std::optional<std::string> path = photo->GetPath();
    CZBAutoPtr<CImageData> half = path ? m_pEnv->DecodeHalfSize(*path) : CZBAutoPtr<CImageData>();
    // If the half-size decoding fails, the photo's own image is shown and the working scale stays
    // 1.0. The record is checked because its width and height are read below.
    if (half && half->GetImageRecord()) {
      m_pWorking = half;
      m_dWorkingScale = 2.0;
    }
  }
  // Depends on the photo's size alone, so the tip is shown even when the half-size decoding
  // failed.
  SetVisible(kDplTips, large);
  int32_t ww = w, wh = h;
  if (m_pWorking) {
    m_pViewer->SetImages(2, m_pWorking);
    ww = static_cast<int32_t>(m_pWorking->GetImageRecord()->width);
    wh = static_cast<int32_t>(m_pWorking->GetImageRecord()->height);
  } else if (photo->GetImageStatus() == kSkinLoaded) {
    CImageData *image = nullptr;
    if (photo->GetImage(&image) && image) {
      m_pViewer->SetImages(2, image);
      image->Release();
    }
  }
  BuildStack(ww, wh);
  // Cleared first, so a photo without a loaded mask does not inherit the previous one's.
  // GetOpeningMask then returns false and ResetMask falls back to the photo's current mask.
  m_pOpeningMask = nullptr;
  if (photo->GetSkinMaskState() == kSkinLoaded) {
    CImageData *mask = nullptr;
    if (photo->GetSkinMask(&mask) && mask) {
      const bool had_overlay = m_pOverlay.operator->() != nullptr;
      if (m_pMaskViewer && LoadMaskLayer(mask)) {
        if (had_overlay) m_pMaskViewer->Refresh();
        else m_pMaskViewer->SetImage(m_pOverlay);
      }
      // A copy of the bytes: the photo's own mask is replaced on OK.
      if (const ZBImageRecord *r = mask->GetImageRecord()) {
        CZBAutoPtr<CImageData> copy(new CImageData);
        if (copy->SetImage(r->format, r->data, r->size, r->width, r->height, r->bits_per_pixel) == S_OK)
          m_pOpeningMask = copy;
      }
      mask->Release();
    }
  }
  m_bOpeningFlag = photo->GetSkinMaskFlag();
  SyncMaskViewer();
}

// Fills the brush layer and the overlay from a mask, at the layer's size. The face boxes are
// stamped into a private copy, so the photo's own mask is not altered here.
bool CSkinSelectViewMgr::LoadMaskLayer(CImageData *mask) {
  BPOffscreen *layer = m_hStack ? BP_GetLayerMask(m_hStack, 0) : nullptr;
  if (!layer || !m_pPhoto) return false;
  const int32_t w = layer->lWidth, h = layer->lHeight;
  std::vector<uint8_t> dib = MaskAtSize(mask, w, h);
  if (dib.empty()) return false;
  uint8_t *rows = dib.data() + kDibHeaderSize;
  const int32_t pitch = static_cast<int32_t>(DibPitch(w, 8));
  // The face boxes: the eyes and the mouth are never skin.
  std::vector<CFaceFeaturePointsParam> faces;
  CFaceInfoSet *set = nullptr;
  if (m_pPhoto->GetFaceInfoSet(&set) && set) {
    for (int32_t i = 0; i < set->GetFaceCount(); ++i) {
      CFaceInfo *face = nullptr;
      if (!set->GetFaceAt(i, &face) || !face) continue;
      // The points are copied by value because the face is released on the next line.
      if (const CFaceFeaturePointsParam *points = face->GetFeaturePoints()) faces.push_back(*points);
      face->Release();
    }
    set->Release();
  }
  int32_t pw = 0, ph = 0;
  PhotoSize(&pw, &ph);
  std::vector<SkinBox> boxes = SkinFaceBoxes(faces, pw, ph, m_nMaxSize, m_nMaxFaceMultiple, m_dWorkingScale);
  // Our rows run top first: the boxes are turned so that the bottom-up stamp lands on them.
  for (SkinBox &b : boxes) b = {b.left, h - b.bottom, b.right, h - b.top};
  SkinStampFaceBoxes(rows, w, h, pitch, boxes, m_pPhoto->GetSkinMaskFlag());

  // An overlay of the layer's size is reused, and its old alpha goes into the marker choice below.
  // Otherwise a blank one is made and -1 is passed in place of an earlier marker.
  const bool had = m_pOverlay.operator->() != nullptr && m_pOverlay->GetImageRecord() &&
                   static_cast<int32_t>(m_pOverlay->GetImageRecord()->width) == w &&
                   static_cast<int32_t>(m_pOverlay->GetImageRecord()->height) == h;
  if (!had) {
    std::vector<uint8_t> blank(kDibHeaderSize + static_cast<size_t>(w) * 4 * h, 0);
    FillDibHeader(blank.data(), w, h, 32);
    CZBAutoPtr<CImageData> overlay(new CImageData);
    if (overlay->SetImage(kPixelFormatDib, blank.data(), static_cast<uint32_t>(blank.size()), w, h, 32) != S_OK)
      return false;
    m_pOverlay = overlay;
  }
  uint8_t *over = m_pOverlay->GetImageRecord()->data + kDibHeaderSize;
  // Three buffers are walked with three row lengths: the padded mask pitch, the layer's own pitch
  // and a packed w * 4 for the overlay. The layer and the overlay receive the same marker, so they
  // start out in step.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *src = rows + static_cast<size_t>(y) * pitch;
    uint8_t *lm = layer->ppu8Plane[0] + static_cast<size_t>(y) * layer->lPitch[0];
    uint8_t *op = over + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t marker = SkinMarkerFromMask(src[x], g_nSkinThreshold, had ? op[x * 4 + 3] : -1);
      lm[x] = marker;
      OverlayPixel(op + x * 4, marker);
    }
  }
  return true;
}

// Copies the changed part of the brush layer into the overlay. This is more than display:
// CommitMask reads the overlay's alpha and not the layer, so an edit that skipped this step would
// not be saved.
void CSkinSelectViewMgr::RefreshOverlay(const BPRect &rect) {
  BPOffscreen *layer = m_hStack ? BP_GetLayerMask(m_hStack, 0) : nullptr;
  const ZBImageRecord *r = m_pOverlay ? m_pOverlay->GetImageRecord() : nullptr;
  if (layer && r && rect.left < rect.right && rect.top < rect.bottom) {
    const int32_t w = static_cast<int32_t>(r->width), h = static_cast<int32_t>(r->height);
    // The rectangle is clipped to both buffers, with right and bottom exclusive. On a 200 pixel
    // wide overlay, a rectangle from -5 to 250 is walked from 0 to 199.
    const int32_t left = std::max(0, rect.left), right = std::min({w, rect.right, layer->lWidth});
    const int32_t top = std::max(0, rect.top), bottom = std::min({h, rect.bottom, layer->lHeight});
    for (int32_t y = top; y < bottom; ++y) {
      const uint8_t *lm = layer->ppu8Plane[0] + static_cast<size_t>(y) * layer->lPitch[0];
      uint8_t *op = r->data + kDibHeaderSize + static_cast<size_t>(y) * w * 4;
      for (int32_t x = left; x < right; ++x) OverlayPixel(op + x * 4, SkinMarkerFromLayer(lm[x]));
    }
  }
  if (m_pMaskViewer) m_pMaskViewer->Refresh();
}

// Any tool other than the brush gives the eraser, the pan tool included, so the touch handlers
// return under the pan tool before they reach this.
int32_t CSkinSelectViewMgr::CurrentBrush() { return Tool() == kSkinToolBrush ? m_nMaskBrush : m_nEraseBrush; }

void CSkinSelectViewMgr::RefreshAfterStroke() {
  if (!m_hStack) return;
  BPRect dirty{0, 0, 0, 0};
  // The library reports the rectangle it touched, so only that part of the overlay is converted
  // again.
  if (BP_RenderStroke(m_hStack, CurrentBrush(), 0, &dirty)) RefreshOverlay(dirty);
}

// Turns a size on screen into one in the image by the viewer's scale, so the same cursor covers
// more pixels when zoomed out. An unchanged radius is skipped, otherwise both brushes get the new
// diameter.
void CSkinSelectViewMgr::UpdateBrushSize(int32_t screen_size) {
  if (!m_pViewer || !m_hStack) return;
  SkinBrush b{};
  if (!SkinBrushForSize(screen_size, m_pViewer->GetScale(), m_pEnv->IsHighResolution(), &b)) return;
  if (b.radius == m_nBrushRadius) return;
  m_nBrushRadius = b.radius;
  m_nBrushDiameter = b.diameter;
  for (int32_t slot : {m_nMaskBrush, m_nEraseBrush}) BP_SetBrushProperty(m_hStack, slot, 0, BP_PROP_SIZE, b.diameter);
}

// Writes the painted markers into a copy of the photo's mask and stores that copy in its place.
// Returns false when there is no photo, no loaded mask or overlay, or a buffer cannot be made; the
// photo keeps its old mask in those cases.
bool CSkinSelectViewMgr::CommitMask() {
  if (!m_pPhoto) return false;
  // Nothing was painted and the flag is set, so the mask is saved as it stands. It still counts as
  // a change if the flag differs from the opening one, as after an automatic detection on a mask
  // that opened with the flag off.
  if ((!m_hStack || !BP_CanUndo(m_hStack, 0)) && m_pPhoto->GetSkinMaskFlag()) {
    if (m_pPhoto->GetSkinMaskFlag() != m_bOpeningFlag) m_bChanged = true;
    m_pPhoto->SaveSkinMask();
    return true;
  }
  if (m_pPhoto->GetSkinMaskState() != kSkinLoaded || !m_pOverlay) return false;
  CImageData *mask = nullptr;
  if (!m_pPhoto->GetSkinMask(&mask) || !mask) return false;
  // The smart pointer takes its own reference before the one from GetSkinMask is given back. It
  // keeps the mask alive while its record is read below, even after ClearSkinMask.
  CZBAutoPtr<CImageData> held(mask);
  mask->Release();
  const ZBImageRecord *own = mask->GetImageRecord();
  const ZBImageRecord *over = m_pOverlay->GetImageRecord();
  if (!own || !over) return false;
  const int32_t w = static_cast<int32_t>(over->width), h = static_cast<int32_t>(over->height);
  std::vector<uint8_t> work = MaskAtSize(mask, w, h);
  if (work.empty()) return false;
  // Kept for the comparison below, which has to tell painted pixels from those that merely changed
  // through scaling.
  const std::vector<uint8_t> before = work;
  const int32_t pitch = static_cast<int32_t>(DibPitch(w, 8));
  bool changed = false;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = work.data() + kDibHeaderSize + static_cast<size_t>(y) * pitch;
    const uint8_t *op = over->data + kDibHeaderSize + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) row[x] = SkinCommitValue(op[x * 4 + 3], row[x], &changed);
  }
  if (changed) m_bChanged = true;
  // Back at the mask's own size: the pipeline refuses a mask of any other.
  CZBAutoPtr<CImageData> stored(new CImageData);
  const int32_t mw = static_cast<int32_t>(own->width), mh = static_cast<int32_t>(own->height);
  std::vector<uint8_t> back;
  if (mw == w && mh == h) {
    back = std::move(work);
  } else {
    // Scaled back, only where the painting changed something: the rest keeps its own bytes, so
    // OK does not blur a mask by scaling it there and back.
    const size_t bytes = kDibHeaderSize + static_cast<size_t>(DibPitch(mw, 8)) * mh;
    if (own->size < bytes) return false;
    back.assign(own->data, own->data + bytes);
    if (changed) {
      auto scaled = [&](const std::vector<uint8_t> &dib) {
        CZBAutoPtr<CImageData> tmp(new CImageData);
        if (tmp->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 8) != S_OK)
          return std::vector<uint8_t>();
        return MaskAtSize(tmp, mw, mh);
      };
      const std::vector<uint8_t> now = scaled(work), then = scaled(before);
      if (now.size() != bytes || then.size() != bytes) return false;
      // Both versions go through the same scaling, so a difference can only come from painting. If
      // a stored byte is 130 and both scaled values are 128, it stays 130; if the painted one is
      // 255 and the other 128, it becomes 255.
      for (size_t i = kDibHeaderSize; i < bytes; ++i)
        if (now[i] != then[i]) back[i] = now[i];
    }
  }
  if (stored->SetImage(kPixelFormatDib, back.data(), static_cast<uint32_t>(back.size()), mw, mh, 8) != S_OK)
    return false;
  // The loaded state returns only once the new mask is in place, because SetPhoto, CommitMask and
  // OnEditDone test the state before they ask for the mask.
  m_pPhoto->ClearSkinMask();
  m_pPhoto->SetSkinMaskState(0);
  m_pPhoto->SetSkinMask(stored);
  m_pPhoto->SetSkinMaskState(kSkinLoaded);
  m_pPhoto->SaveSkinMask();
  // AutoDetectMask sets this flag and a changed mask clears it, so a later commit no longer takes
  // the shortcut at the top.
  if (m_bChanged) m_pPhoto->SetSkinMaskFlag(false);
  return true;
}

bool CSkinSelectViewMgr::GetOpeningMask(CImageData **out) {
  if (!out || !m_pOpeningMask) return false;
  *out = m_pOpeningMask;
  (*out)->AddRef();
  return true;
}

bool CSkinSelectViewMgr::CanUndo() { return m_hStack && BP_CanUndo(m_hStack, 0); }
bool CSkinSelectViewMgr::CanRedo() { return m_hStack && BP_CanRedo(m_hStack, 0); }

// The library restores its own layer and reports the area; the overlay must then be refreshed from
// it, or the screen and the next commit would still show the undone stroke. Redo works the same
// way.
bool CSkinSelectViewMgr::Undo() {
  BPRect r{0, 0, 0, 0};
  if (!m_hStack || !BP_Undo(m_hStack, &r, 0)) return false;
  RefreshOverlay(r);
  return true;
}

bool CSkinSelectViewMgr::Redo() {
  BPRect r{0, 0, 0, 0};
  if (!m_hStack || !BP_Redo(m_hStack, &r, 0)) return false;
  RefreshOverlay(r);
  return true;
}

// Goes back to the copy taken in SetPhoto, or to the photo's current mask if there is none. The
// photo's mask flag is left as it is; GetOpeningFlag gives the one from the opening.
bool CSkinSelectViewMgr::ResetMask() {
  if (!m_hStack || !m_pPhoto) return false;
  CZBAutoPtr<CImageData> source = m_pOpeningMask;
  if (!source) {
    CImageData *mask = nullptr;
    if (!m_pPhoto->GetSkinMask(&mask) || !mask) return false;
    source = mask;
    mask->Release();
  }
  BP_ClearLayer(m_hStack, 0);
  if (!LoadMaskLayer(source)) return false;
  if (m_pMaskViewer) m_pMaskViewer->Refresh();
  return true;
}

// Only submits the work. The result arrives in OnEditDone, which takes the waiting cover down and
// loads the new mask; IsDetecting is true in between.
bool CSkinSelectViewMgr::AutoDetectMask() {
  if (!m_hStack || !m_pPhoto || !m_pDialog) return false;
  BP_ClearLayer(m_hStack, 0);
  m_pPhoto->SetSkinMaskFlag(true);
  if (!m_pEnv->SubmitCleanupOperation()) return false;
  m_bDetecting = true;
  m_pDialog->ShowWaiting(true, true);
  return true;
}

int32_t CSkinSelectViewMgr::OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
  if (!task) return static_cast<int32_t>(kToolFail);
  if (event != kToolEditDoneEvent || task->GetType() != kSkinDetectRunType) return 0;
  CMediaInfo *photo = task->GetPhoto();
  if (!photo || !m_pPhoto) return 0;
  const std::optional<std::string> path = photo->GetPath(), mine = m_pPhoto->GetPath();
  // Tasks for other photos are ignored. The photos are matched by path, ignoring case, and not by
  // pointer, so a task that carries another object for the same file still counts.
  if (!path || !mine || strcasecmp(path->c_str(), mine->c_str()) != 0) return 0;
  // Every finished computation of this photo takes the cover down, so a failed one cannot lock
  // the window; only a ready mask is loaded.
  m_bDetecting = false;
  if (m_pDialog) m_pDialog->ShowWaiting(false, false);
  if (!success) return static_cast<int32_t>(kToolFail);
  if (photo->GetSkinMaskState() != kSkinLoaded) return 0;
  CImageData *mask = nullptr;
  if (photo->GetSkinMask(&mask) && mask) {
    const bool had_overlay = m_pOverlay.operator->() != nullptr;
    if (LoadMaskLayer(mask) && m_pMaskViewer) {
      if (had_overlay) m_pMaskViewer->Refresh();
      else m_pMaskViewer->SetImage(m_pOverlay);
    }
    mask->Release();
  }
  SyncMaskViewer();
  return 0;
}

// Stores the state for later pointer moves; the cursor on screen does not change until then. The
// middle argument is not used.
void CSkinSelectViewMgr::SetCursorState(bool visible, int32_t, int32_t size) {
  m_bCursorVisible = visible;
  m_nCursorSize = size;
}

// Without a panel this gives -1, which matches none of the tools.
int32_t CSkinSelectViewMgr::Tool() {
  CSkinSelectPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr;
  return panel ? panel->GetTool() : -1;
}

int32_t CSkinSelectViewMgr::PanelRadius() {
  CSkinSelectPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr;
  return panel ? panel->GetToolRadius() : m_nCursorSize;
}

// The conversion works in place on the by-value copy, so the caller's point stays in window
// coordinates. The casts cut toward zero: 12.9 becomes 12 and -0.5 becomes 0. The outputs are
// untouched on failure.
bool CSkinSelectViewMgr::PhotoPixel(DPOINT p, int32_t *x, int32_t *y) {
  PhotoViewer *right = m_pViewer ? m_pViewer->GetRightViewer() : nullptr;
  if (!right) return false;
  right->MP2PPFloat(&p, 1);
  *x = static_cast<int32_t>(p.x), *y = static_cast<int32_t>(p.y);
  return true;
}

void CSkinSelectViewMgr::SetVisible(int index, bool on) {
  if (m_pElements[index]) m_pElements[index]->SetVisible(on ? 1 : 0);
}

// The size is a radius, and -1 asks for the panel's current one. Hiding needs no point, so callers
// pass null.
void CSkinSelectViewMgr::PlaceCursor(bool show, const DPOINT *point, int32_t size) {
  if (show && point) {
    PhotoViewer *view = m_pViewer ? m_pViewer->GetRightViewer() : nullptr;
    const double x = point->x - (view ? view->GetActualX() : 0);
    const double y = point->y - (view ? view->GetActualY() : 0);
    if (size == -1) size = PanelRadius();
    const int32_t tool = Tool();
    SetVisible(kPanBrush, tool == kSkinToolBrush);
    SetVisible(kPanEraser, tool == kSkinToolEraser);
    const int pan = tool == kSkinToolBrush ? kPanBrush : tool == kSkinToolEraser ? kPanEraser : -1;
    if (pan >= 0) {
      const int first = pan == kPanBrush ? kImgBrush1 : kImgEra1;
      // Shows the one picture whose radius equals the size; a size outside the table shows none.
      for (int i = 0; i < kSkinSizeCount; ++i) SetVisible(first + i, size == kSkinSizeRadii[i]);
      if (PubQuindle::Element *e = m_pElements[pan]) {
        // Shifts by the radius to centre the cursor: a point at x = 100 with size 20 puts the left
        // edge at 80.
        e->SetCanvasLeft(x - size);
        e->SetCanvasTop(y - size);
      }
    }
  }
  SetVisible(kCanCursor, show);
}

// Previews a size at the right edge of the photo viewer, at the height the caller gives. It is
// skipped while the pointer was last seen on the photo, where the real cursor is.
void CSkinSelectViewMgr::ShowSizePreview(bool show, double y, int32_t size) {
  if (!show) {
    PlaceCursor(false, nullptr, -1);
    return;
  }
  if (!m_pViewer || OnPhoto(m_Hover)) return;
  PhotoViewer *right = m_pViewer->GetRightViewer();
  if (!right) return;
  // The circle just touches the edge: a viewer at x = 100 with width 600 and size 20 gives 680, so
  // it spans 660 to 700.
  const DPOINT at{right->GetActualX() + right->GetActualWidth() - size, y};
  PlaceCursor(true, &at, size);
}

// Copies scale and offset from the photo viewer so the overlay lies on the photo. It has to run
// after each change of either; the delegate calls and the frame property change take care of that.
void CSkinSelectViewMgr::SyncMaskViewer() {
  if (!m_pMaskViewer || !m_pViewer) return;
  DPOINT offset{0, 0};
  m_pViewer->GetOffset(&offset);
  m_pMaskViewer->SetScale(m_pViewer->GetScale());
  m_pMaskViewer->SetOffset(&offset);
}

// Must run before OnTouchDown, which starts a stroke only if m_bPainting is set here. With the
// space key held the press is left for panning and no stroke begins.
void CSkinSelectViewMgr::OnMouseDown() {
  if (Tool() == kSkinToolPan) return;
  double x = 0, y = 0;
  if (m_pEnv->GetPointerInWindow(&x, &y) && OnPhoto(DPOINT{x, y})) {
    if (m_pEnv->IsSpaceDown()) {
      PlaceCursor(false, nullptr, -1);
      m_pEnv->SetCursor(ViewerCursor::kOpenHand);
    } else {
      m_bPainting = true;
    }
    return;
  }
  PlaceCursor(false, nullptr, -1);
}

void CSkinSelectViewMgr::OnPanKeyDown() {
  if (Tool() == kSkinToolPan) return;
  ToolPanKeyDown(m_pViewer, m_pEnv, m_pElements[kCanCursor], [this] { PlaceCursor(false, nullptr, -1); });
}

void CSkinSelectViewMgr::OnPanKeyUp() {
  if (Tool() == kSkinToolPan || !ToolPanKeyUp(m_pViewer, m_pElements[kCanCursor])) return;
  // A key release carries no pointer position, so the cursor is put back at the last one stored by
  // the move handlers.
  if (OnPhoto(m_Hover)) {
    m_pEnv->SetCursor(ViewerCursor::kOpenHand);
    PlaceCursor(true, &m_Hover, -1);
  }
}

// The early returns leave the event unhandled; it is marked handled only when a press on the photo
// was accepted for painting.
void CSkinSelectViewMgr::OnTouchDown(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !m_bPainting || Tool() == kSkinToolPan || !m_hStack) return;
  const DPOINT p = touch->GetPosition();
  PlaceCursor(OnPhoto(p), &p, -1);
  // Comes before the stroke begins, since the zoom may have changed since the last one.
  UpdateBrushSize(PanelRadius());
  int32_t x = 0, y = 0;
  if (PhotoPixel(p, &x, &y)) {
    BP_BeginStroke(m_hStack, x, y, 0, CurrentBrush(), 0, 0);
    RefreshAfterStroke();
  }
  *handled = 1;
}

void CSkinSelectViewMgr::OnTouchMove(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || Tool() == kSkinToolPan) return;
  const DPOINT p = touch->GetPosition();
  m_Hover = p;
  if (m_pEnv->IsSpaceDown()) PlaceCursor(false, nullptr, -1);
  else PlaceCursor(OnPhoto(p), &p, -1);
  UpdateBrushSize(m_nCursorSize);
  if (m_bPainting && m_hStack) {
    int32_t x = 0, y = 0;
    if (PhotoPixel(p, &x, &y)) {
      BP_MoveStroke(m_hStack, x, y, 0, 0, 0);
      RefreshAfterStroke();
    }
  }
  *handled = 1;
}

void CSkinSelectViewMgr::OnTouchUp(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!m_bPainting) return;
  // Cleared before the checks below, so that a release which returns early cannot leave later
  // moves painting.
  m_bPainting = false;
  if (!touch || Tool() == kSkinToolPan || !m_hStack) return;
  int32_t x = 0, y = 0;
  if (PhotoPixel(touch->GetPosition(), &x, &y)) {
    BP_EndStroke(m_hStack, x, y, 0, 0, 0);
    RefreshAfterStroke();
  }
  // Runs after the stroke has ended, because the finished stroke changes what can be undone and
  // redone.
  if (CSkinSelectPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) panel->UpdateHistoryButtons();
  *handled = 1;
}

// Two changes matter: a new frame moves the overlay and the zoom controls along, and the pointer
// leaving the viewer hides the brush cursor and restores the arrow.
void CSkinSelectViewMgr::OnViewerPropertyChanged(Object *, EventArgs *args, signed char *handled) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (!change || !m_pViewer) return;
  if (change->GetPropertyIndex() == kSvFrameRect) {
    SyncMaskViewer();
    if (CSkinSelectPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) panel->UpdateZoomControls(true, false);
  } else if (change->GetPropertyIndex() == kPropIsMouseOver) {
    PhotoViewer *right = m_pViewer->GetRightViewer();
    const bool over = right && right->IsMouseOver();
    if (Tool() == kSkinToolPan || !over) PlaceCursor(false, nullptr, -1);
    if (!over) m_pEnv->SetCursor(ViewerCursor::kArrow);
  }
  *handled = 1;
}

void CSkinSelectViewMgr::OnViewerIntegrate(Object *, EventArgs *, signed char *handled) {
  *handled = 1;
  if (!m_bFirstLayout) return;
  // Cleared before the panel is updated, so a layout set off by those updates returns at the check
  // above.
  m_bFirstLayout = false;
  if (CSkinSelectPanel *panel = m_pDialog ? m_pDialog->GetPanel() : nullptr) {
    panel->UpdateZoomRange();
    panel->UpdateZoomControls(true, false);
  }
  SyncMaskViewer();
}

void CSkinSelectViewMgr::OnHoverMove(Object *, EventArgs *args, signed char *handled) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  const DPOINT p = touch->GetPosition();
  m_Hover = p;
  m_pEnv->SetCursor(ViewerCursor::kArrow);
  if (OnPhoto(p) && !m_pEnv->IsSpaceDown() && Tool() != kSkinToolPan) {
    PlaceCursor(true, &p, m_nCursorSize);
    // PlaceCursor has just made the cursor visible, so the state from SetCursorState must be
    // applied after it and not before.
    SetVisible(kCanCursor, m_bCursorVisible);
  } else {
    PlaceCursor(false, nullptr, -1);
    m_pEnv->SetCursor(ViewerCursor::kOpenHand);
  }
  *handled = 1;
}
