// The photo viewer element: fit-in, scale and offset, the photo-to-view mapping, drag panning and
// gesture zoom, and the IVIViewer handed to the program.
#include "quindle/PhotoViewer.h"

#include <cmath>

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {
// Shows a photo through a child image element that carries only the cached part of it. MeasureCore
// chooses the scale while fit-in is on. ArrangeCore limits the offset, works out the visible
// frame, obtains the cache rectangle and places the image over it; IntegrateCore then has the
// texture made. These steps share scale_, in view units per photo pixel, offset_, in photo pixels
// from the centred position, and cache_rect_. CalcPP2MPFun publishes the resulting mapping as a
// property, which the point conversions read back.
const DRect kZeroRect{0, 0, 0, 0};
// InsertPhotoViewerDefProp and Property2Index pass the row count as a literal 3, so a new row
// means changing both.
const PropTableRow kViewerRows[] = {
    {"ShadowMargin", kPropShadowMargin, VT_DRect, &kZeroRect, 0},
    {"FrameRect", kPropFrameRect, VT_DRect, &kZeroRect, 0},
    {"PP2MPFun", kPropPP2MPFun, VT_DRect, &kZeroRect, 0},
};
}  // namespace

void InsertPhotoViewerDefProp() { InsertDefPropTable(kViewerRows, 3); }

void GetFitInSize(const double &aw, const double &ah, const long &iw, const long &ih, double &ow, double &oh) {
  if (aw <= 0 || ah <= 0 || iw <= 0 || ih <= 0) {
    ow = oh = 0;
    return;
  }
  // Cross-multiplying compares the two aspect ratios without dividing. The tighter axis gets the
  // full size and the other is truncated: a 400x300 photo in 200x200 compares 60000 with 80000 and
  // becomes 200x150.
  if (double(ih) * aw >= double(iw) * ah) {
    oh = ah;
    ow = std::trunc(double(iw) * ah / double(ih));
  } else {
    ow = aw;
    oh = std::trunc(double(ih) * aw / double(iw));
  }
}

// Recomputes the mapping when the image element moves or the render transform changes.
class PhotoViewer::Listener : public Object {
 public:
  explicit Listener(PhotoViewer *owner) : owner_(owner) {}
  void On(Object *, EventArgs *args) {
    if (!owner_) return;
    // This event carries a property index, and only the image's X and Y affect the mapping. Other
    // events the listener is attached to go straight to the recalculation.
    if (args->GetEvtCode() == 0x20011) {
      uint32_t id = static_cast<PropertyChgArgs *>(args)->GetPropertyIndex();
      if (id != kPropActualX && id != kPropActualY) return;
    }
    owner_->CalcPP2MPFun();
  }
  // Not a counted reference. The viewer clears it in _Destroy and in its destructor, after which
  // late events do nothing.
  PhotoViewer *owner_;
};

HRESULT IVIPVViewer::QueryInterface(CFUUIDBytes, void **) { return kQuiNotImplemented; }
// References go to the viewer's own count and the viewer deletes this object in its destructor, so
// both share one lifetime. The calls that need a working viewer test owner_ first; the counting
// calls use counted_.
IVIPVViewer::IVIPVViewer(PhotoViewer *owner) : owner_(owner), counted_(owner) {}
uint32_t IVIPVViewer::AddRef() { return counted_->AddRef(); }
uint32_t IVIPVViewer::Release() { return counted_->Release(); }
double IVIPVViewer::GetScaleLevel() { return owner_ ? owner_->GetScale() : 0; }
void IVIPVViewer::SyncIVIProvider() {
  if (owner_) owner_->SyncIVIProvider();
}
void IVIPVViewer::SetIVIProvider(IVIProvider *provider) {
  if (owner_) owner_->SetIVIProvider(provider);
}

PhotoViewer::PhotoViewer() : viewer_interface_(new IVIPVViewer(this)) {
  SetClipBound(1);
  SetElementFlag(kEleTemplateBoundary, true);
}

PhotoViewer::~PhotoViewer() {
  // _Destroy nulls these members after giving them up, so the destructor releases only what is
  // left.
  if (block_mgr_) block_mgr_->Release();
  if (layer_) layer_->Release();
  if (provider_) provider_->Release();
  if (listener_) {
    listener_->owner_ = nullptr;
    listener_->Release();
  }
  delete viewer_interface_;
}

Object *PhotoViewer::Copy() {
  auto *copy = new PhotoViewer();
  copy->_Copy(this);
  return copy;
}

void PhotoViewer::_Copy(Object *source) {
  Element::_Copy(source);
  // Only the cursor setting is taken over here; the provider, scale and offset are not.
  if (auto *from = dynamic_cast<PhotoViewer *>(source)) custom_cursor_ = from->custom_cursor_;
}

void PhotoViewer::_Destroy() {
  // Calls through the program's IVIViewer reference reach nothing from now on.
  viewer_interface_->ClearOwner();
  if (listener_) listener_->owner_ = nullptr;
  // There is nothing to release: SetIVIProvider gave up its own reference once the image was
  // inserted as a child.
  image_ = nullptr;
  if (provider_) provider_->Release();
  provider_ = nullptr;
  if (layer_) layer_->Release();
  layer_ = nullptr;
  if (block_mgr_) block_mgr_->Destroy();
  block_mgr_ = nullptr;
  Element::_Destroy();
}

signed char PhotoViewer::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  const char *t = parser->GetAttribute("ShadowMargin");
  if (t && *t) {
    bool handled = false;
    if (MarkupExtension *e = CreateMarkupExtension(t)) {
      handled = OnParseMarkupExtension(parser, kPropShadowMargin, e) != 0;
      e->Release();
    }
    // The text is read as a rectangle only if no markup extension took it.
    if (!handled) {
      DRect r = Convert::ToDRect(t);
      SetValue(kPropShadowMargin, VT_DRect, &r);
    }
  }
  if (const char *c = parser->GetAttribute("CustomCursor"); c && *c) custom_cursor_ = Convert::ToBoolean(c);
  return 1;
}

uint32_t PhotoViewer::Property2Index(const char *name) {
  const PropTableRow *row = FindPropTableRow(kViewerRows, 3, name);
  return row ? row->id : Element::Property2Index(name);
}

void PhotoViewer::OnPropertyUpdated(uint32_t id) {
  // This property is dealt with here alone and does not reach the base class.
  if (id == kPropShadowMargin) {
    LInfoUpdated(kLInfoChildren, 0);
    if (Element *parent = GetParentElement()) parent->SetDirtyMeasure();
    return;
  }
  Element::OnPropertyUpdated(id);
}

double PhotoViewer::BackingScale() const {
  Window *w = GetWindow();
  return w ? w->GetBackingScale() : 1.0;
}

DRect PhotoViewer::RectProp(uint32_t id) {
  DRect m{0, 0, 0, 0};
  GetValue(id, VT_DRect, &m);
  return m;
}

DRect PhotoViewer::Margins() { return RectProp(kPropShadowMargin); }

bool PhotoViewer::GetMapping(DRect *out) {
  QuiValue *v = GetValue(kPropPP2MPFun);
  // CalcPP2MPFun writes 1 to bottom for a usable mapping and 0 otherwise, so bottom serves as the
  // validity mark.
  bool ok = v && v->GetValue(VT_DRect, out) && out->bottom > 0;
  if (v) v->Release();
  return ok;
}

void PhotoViewer::CalcPP2MPFun() {
  DRect m{0, 0, 0, 0};
  if (image_ && std::fabs(scale_) > 1e-6) {
    DPOINT p = LayoutToRender(DPOINT{image_->GetActualX(), image_->GetActualY()});
    // The rectangle is used as a record: left and top are where photo point (0, 0) falls in the
    // view, and right is the scale. With the image at 10, cache left 100 and scale 0.5, left is
    // -40, so photo x 100 maps to 10.
    m = DRect{p.x - cache_rect_.left * scale_, p.y - cache_rect_.top * scale_, scale_, 1.0};
  }
  SetValue(kPropPP2MPFun, VT_DRect, &m);
}

// Works in physical pixels: the size is converted to render units, reduced by the margins and
// multiplied by the backing scale. A 4000x2000 photo in 1000x1000 without margins gives 0.25, or
// 0.5 at a backing scale of 2. The cap of 1 keeps small photos from being enlarged.
double PhotoViewer::CalculateFitinScaleBySize(DSize size) {
  DSize r = LToRSize(size);
  DRect m = Margins();
  r.width -= m.left + m.right;
  r.height -= m.top + m.bottom;
  double backing = BackingScale();
  if (backing > 1) r.width *= backing, r.height *= backing;
  double fw = 0, fh = 0;
  long iw = image_size_.cx, ih = image_size_.cy;
  GetFitInSize(r.width, r.height, iw, ih, fw, fh);
  // Must come before the divisions by the photo's size.
  if (!ValidPhoto()) return 0;
  return std::min({fw / iw, fh / ih, 1.0});
}

// Callers see photo pixels against physical pixels, while scale_ is kept per view unit. With a
// backing scale of 2, a stored 0.5 is reported as 1.0; SetScale does the reverse.
double PhotoViewer::GetScale() {
  double backing = BackingScale();
  return backing > 1 ? scale_ * backing : scale_;
}

void PhotoViewer::SetScale(double scale) {
  // Written as a negated comparison so that NaN is rejected too.
  if (!ValidPhoto() || !(scale > 1e-6) || !std::isfinite(scale)) return;
  fit_in_ = 0;
  double backing = BackingScale();
  scale_ = backing > 1 ? scale / backing : scale;
  CalcPP2MPFun();
  SetDirtyMeasure();
}

// Changes the state only; SetFitIn adds the requests for layout and redraw.
void PhotoViewer::SetFitInPri() {
  if (fit_in_) return;
  fit_in_ = 1;
  offset_ = DPOINT{0, 0};
}

void PhotoViewer::SetFitIn() {
  if (fit_in_) return;
  SetFitInPri();
  SetDirtyMeasure();
  InvalidateRender(1);
}

double PhotoViewer::GetFitInScale() {
  if (!ValidPhoto()) return 0;
  double s = CalculateFitinScaleBySize(DSize{GetActualWidth(), GetActualHeight()});
  return s;
}

signed char PhotoViewer::GetOffset(DPOINT *out) {
  if (!out || !ValidPhoto()) return 0;
  *out = offset_;
  return 1;
}

// Takes photo pixels and requests an arrange, where AdjustOffset limits the value.
void PhotoViewer::SetOffset(const DPOINT *p) {
  if (!p || !ValidPhoto() || !std::isfinite(p->x) || !std::isfinite(p->y)) return;
  fit_in_ = 0;
  offset_ = *p;
  SetDirtyArrange();
}

void PhotoViewer::SetOffset(const DPOINT &p) {
  if (!ValidPhoto() || std::fabs(scale_) <= 1e-6) return;  // the division needs a scale
  fit_in_ = 0;
  // This overload takes view units: 30 at scale 0.5 is stored as 60 photo pixels. It does not
  // request an arrange itself.
  offset_ = DPOINT{p.x / scale_, p.y / scale_};
}

signed char PhotoViewer::GetFrameRect(DRect *out) {
  if (out) *out = RectProp(kPropFrameRect);
  return out ? 1 : 0;
}

signed char PhotoViewer::GetShadowMargin(DRect *out) {
  if (out) *out = Margins();
  return out ? 1 : 0;
}

void PhotoViewer::SetShadowMargin(const DRect *m) {
  if (m) UpdateValue(kPropShadowMargin, VT_DRect, m);
}

signed char PhotoViewer::SetCanPanFlag(signed char on) {
  signed char previous = can_pan_;
  can_pan_ = on ? 1 : 0;
  return previous;
}

signed char PhotoViewer::CanPan() {
  // In fit-in mode there is nothing to drag; otherwise the scaled photo must exceed the view, less
  // its margins, on at least one axis.
  if (!can_pan_ || !image_ || fit_in_) return 0;
  DRect m = Margins();
  return image_size_.cx * scale_ > GetActualWidth() - m.left - m.right ||
         image_size_.cy * scale_ > GetActualHeight() - m.top - m.bottom;
}

// Both axes use the scale in m.right. Adding 0.5 before truncating rounds positive results: photo
// x 5 at scale 0.5 with left 10 gives 12.5 and ends as 13. Without a mapping the points stay
// unchanged and the result is 0.
long PhotoViewer::PP2MP(POINT *pts, long n) {
  DRect m;
  if (!pts || n < 1 || !GetMapping(&m)) return 0;
  for (long i = 0; i < n; ++i)
    pts[i] = POINT{static_cast<int32_t>(std::trunc(pts[i].x * m.right + m.left + 0.5)),
                   static_cast<int32_t>(std::trunc(pts[i].y * m.right + m.top + 0.5))};
  return n;
}

long PhotoViewer::MP2PP(POINT *pts, long n) {
  DRect m;
  // The scale is a divisor here, so a mapping with a scale near zero is refused as well.
  if (!pts || n < 1 || !GetMapping(&m) || std::fabs(m.right) <= 1e-12) return 0;
  for (long i = 0; i < n; ++i)
    pts[i] = POINT{static_cast<int32_t>(std::trunc((pts[i].x - m.left) / m.right + 0.5)),
                   static_cast<int32_t>(std::trunc((pts[i].y - m.top) / m.right + 0.5))};
  return n;
}

long PhotoViewer::PP2MPFloat(DPOINT *pts, long n) {
  DRect m;
  if (!pts || n < 1 || !GetMapping(&m)) return 0;
  for (long i = 0; i < n; ++i) pts[i] = DPOINT{pts[i].x * m.right + m.left, pts[i].y * m.right + m.top};
  return n;
}

long PhotoViewer::MP2PPFloat(DPOINT *pts, long n) {
  DRect m;
  if (!pts || n < 1 || !GetMapping(&m) || std::fabs(m.right) <= 1e-12) return 0;
  for (long i = 0; i < n; ++i) pts[i] = DPOINT{(pts[i].x - m.left) / m.right, (pts[i].y - m.top) / m.right};
  return n;
}

// The reference counts on the viewer itself, and the caller has to release it.
IVIViewer *PhotoViewer::RetainIVIViewer() {
  if (!viewer_interface_) return nullptr;
  viewer_interface_->AddRef();
  return viewer_interface_;
}

// The member keeps the reference from creation and each caller gets one more, which ArrangeCore
// and IntegrateCore release when they finish.
PVMultiBlockMgr *PhotoViewer::GetMultiBlockMgr() {
  if (!block_mgr_) block_mgr_ = new PVMultiBlockMgr();
  block_mgr_->AddRef();
  return block_mgr_;
}

void PhotoViewer::SetIVIProvider(IVIProvider *provider) {
  // The image element is made on the first call while the viewer is alive, and later providers
  // reuse it.
  if (!image_ && IsAlive()) {
    image_ = new ImageDsp();
    InsertChild(static_cast<int>(GetChildCount()), image_);
    image_->Release();
    if (!listener_) listener_ = new Listener(this);
    image_->AddEventHandler(0x20011, listener_, QuiHandler(&Listener::On));
    AddEventHandler(0x20025, listener_, QuiHandler(&Listener::On));
    CalcPP2MPFun();
  }
  // Setting the same provider again keeps the current scale and offset.
  if (provider == provider_) return;
  // Taking the new reference first keeps the new provider alive even if the old one held the last
  // other reference to it.
  if (provider) provider->AddRef();
  if (provider_) provider_->Release();
  provider_ = provider;
  SyncIVIProvider();
  // Another provider starts in fit-in mode with the photo centred.
  if (!fit_in_) {
    fit_in_ = 1;
    offset_ = DPOINT{0, 0};
  }
}

// Drops everything derived from the previous content. The layer is fetched again in ArrangeCore,
// and a size below 1 on either side is stored as 0x0.
void PhotoViewer::SyncIVIProvider() {
  if (layer_) layer_->Release();
  layer_ = nullptr;
  if (block_mgr_) block_mgr_->SetIVILayer(nullptr);
  image_size_ = SIZE{0, 0};
  cache_level_ = 0;
  if (provider_) {
    SIZE s = UnpackSize(provider_->GetImageSize());
    image_size_ = s.cx >= 1 && s.cy >= 1 ? s : SIZE{0, 0};
  }
  SetDirtyMeasure();
  InvalidateRender(1);
  SetDirtyIntegrate();
}

DSize PhotoViewer::MeasureCore(DSize a) {
  Element::MeasureCore(a);
  if (image_ && ValidPhoto()) {
    image_->SetAvailableSize(&a);
    if (fit_in_) {
      double backing = BackingScale();
      // The fit-in scale is in physical pixels and scale_ is not, hence the division by the
      // backing scale.
      scale_ = CalculateFitinScaleBySize(a);
      if (backing > 1) scale_ /= backing;
    }
  } else {
    scale_ = 0;
  }
  CalcPP2MPFun();
  // The viewer asks for all the space it is offered, whatever the photo's size.
  return a;
}

void PhotoViewer::AdjustOffset(const DRect &view) {
  if (std::fabs(offset_.x) <= 1e-6 && std::fabs(offset_.y) <= 1e-6) {
    offset_ = DPOINT{0, 0};
    return;
  }
  if (std::fabs(scale_) <= 1e-6) return;
  auto axis = [this](double v, double photo, double &offset) {
    double p = photo * scale_;
    // On an axis where the photo is smaller than the view it is centred.
    if (v > p) {
      offset = 0;
      return;
    }
    double d = offset * scale_;
    // The photo may move by half its overflow either way. A view of 100 and a photo of 600 at
    // scale 0.5 leave 200 over, so the shift stops at 100 view units, which is an offset of 200
    // photo pixels.
    if (v + 2 * d > p) d = (p - v) / 2;
    else if (v - 2 * d > p) d = (v - p) / 2;
    offset = d / scale_;
  };
  axis(view.right - view.left, image_size_.cx, offset_.x);
  axis(view.bottom - view.top, image_size_.cy, offset_.y);
}

void PhotoViewer::ArrangeCore(const DRect &f) {
  Element::ArrangeCore(f);
  if (!image_) return;
  DRect own;
  CalcFRect(&own);
  DPOINT o = LayoutToRender(DPOINT{own.left, own.top});
  DSize sz = LToRSize(DSize{own.right - own.left, own.bottom - own.top});
  DRect m = Margins();
  DRect view{o.x + m.left, o.y + m.top, o.x + sz.width - m.right, o.y + sz.height - m.bottom};
  int32_t level = 0;
  if (provider_) {
    IVILayer *layer = provider_->RetainLayer(viewer_interface_);
    // RetainLayer hands over a reference. A different layer keeps it in layer_, replacing the old
    // one; the same layer gives it straight back.
    if (layer != layer_) {
      if (layer_) layer_->Release();
      layer_ = layer;
      SetDirtyIntegrate();
    } else if (layer) {
      layer->Release();
    }
  }
  if (layer_) level = static_cast<int32_t>(layer_->GetCacheLevel());
  // Leaves before the divisions by the scale below and publishes an empty frame.
  if (!ValidPhoto() || std::fabs(scale_) <= 1e-6) {
    DRect zero{0, 0, 0, 0};
    SetValue(kPropFrameRect, VT_DRect, &zero);
    CalcPP2MPFun();
    return;
  }
  AdjustOffset(view);
  double s = scale_, W = image_size_.cx, H = image_size_.cy;
  double hw = (view.right - view.left) / (2 * s), hh = (view.bottom - view.top) / (2 * s);
  // The frame is the visible part in photo pixels, rounded outwards and cut to the photo. For a
  // width of 1000, a view of 200 and scale 0.5, half the view is 200 photo pixels: offset 0 shows
  // 300 to 700, and offset 50 shows 250 to 650.
  DRect frame{std::max(0.0, std::floor(W / 2 - (hw + offset_.x))), std::max(0.0, std::floor(H / 2 - (hh + offset_.y))),
              std::min(W, std::ceil(W / 2 + (hw - offset_.x))), std::min(H, std::ceil(H / 2 + (hh - offset_.y)))};
  SetValue(kPropFrameRect, VT_DRect, &frame);
  PVMultiBlockMgr *mgr = GetMultiBlockMgr();
  mgr->SetImageSize(image_size_);
  mgr->SetSZScale(RToLSize(DSize{1, 1}));
  mgr->SetIVILayer(layer_);
  // The cached area reaches past the frame by the shadow margins, converted to photo pixels.
  RECT visible{static_cast<int32_t>(std::trunc(frame.left - m.left / s)),
               static_cast<int32_t>(std::trunc(frame.top - m.top / s)),
               static_cast<int32_t>(std::trunc(frame.right + m.right / s)),
               static_cast<int32_t>(std::trunc(frame.bottom + m.bottom / s))};
  mgr->CalcCacheRect(visible, &cache_rect_, s);
  // Uses the new cache rectangle with the image's present position; the listener runs it again
  // when the image's X or Y changes.
  CalcPP2MPFun();
  double cx = (view.left + view.right) / 2, cy = (view.top + view.bottom) / 2;
  // W / 2 - offset_.x is the photo column at the view's centre. With W 1000, offset 50, centre
  // 100, scale 0.5 and cache left 200, the image starts at 100 - 250 * 0.5 = -25.
  DPOINT tl{cx - ((W / 2 - offset_.x) - cache_rect_.left) * s, cy - ((H / 2 - offset_.y) - cache_rect_.top) * s};
  DSize rs{(cache_rect_.right - cache_rect_.left) * s, (cache_rect_.bottom - cache_rect_.top) * s};
  DPOINT lt = RenderToLayout(tl);
  DSize ls = RToLSize(rs);
  image_->SetWidth(ls.width);
  image_->SetHeight(ls.height);
  DRect r{lt.x, lt.y, lt.x + ls.width, lt.y + ls.height};
  image_->SetAvailableSize(&ls);
  image_->SetFinalRect(&r);
  mgr->Release();
  bool cache_empty = cache_rect_.left >= cache_rect_.right || cache_rect_.top >= cache_rect_.bottom;
  // integrated_rect_ is the rectangle last used by IntegrateCore, so a new texture pass is
  // requested only if the rectangle or the layer's cache level has changed.
  bool moved = cache_rect_.left != integrated_rect_.left || cache_rect_.top != integrated_rect_.top ||
               cache_rect_.right != integrated_rect_.right || cache_rect_.bottom != integrated_rect_.bottom;
  if (!cache_empty && (level != cache_level_ || moved)) SetDirtyIntegrate();
  cache_level_ = level;
}

void PhotoViewer::IntegrateCore() {
  Element::IntegrateCore();
  if (!image_) return;
  Application *app = GetAppSingleton();
  // Without a layer, window or render context no texture can be made, so the image is cleared.
  if (!layer_ || !GetWindow() || !app || !app->GetRenderThread().HasContext()) {
    image_->SetImage(static_cast<const tagBITMAPINFOHEADER *>(nullptr), 0u);
    return;
  }
  integrated_rect_ = cache_rect_;
  PVMultiBlockMgr *mgr = GetMultiBlockMgr();
  mgr->TryCreateTexture(cache_rect_, image_);
  image_->SetImageExt(mgr, 0);
  image_->SetDirtyVisCoreExt();
  mgr->Release();
}

void PhotoViewer::OnQueryTouchStatus(EventArgs *args) {
  static_cast<QueryTouchStatusEventArgs *>(args)->SetTouchStatus(0);
  args->SetHandled(1);
}

void PhotoViewer::OnTouchDown(EventArgs *args) {
  args->SetHandled(1);
  if (image_) last_touch_ = RenderToLayout(static_cast<TouchEventArgs *>(args)->GetPosition());
}

void PhotoViewer::OnTouchMove(EventArgs *args) {
  args->SetHandled(1);
  if (!CanPan()) return;
  DPOINT p = RenderToLayout(static_cast<TouchEventArgs *>(args)->GetPosition());
  // last_touch_ is not moved before the threshold is passed, so the first drag step covers the
  // whole distance since the touch.
  if (!(touch_flags_ & QUI_PVF_DRAG) && std::fabs(p.x - last_touch_.x) + std::fabs(p.y - last_touch_.y) > 4.0)
    touch_flags_ |= QUI_PVF_DRAG;
  if (!(touch_flags_ & QUI_PVF_DRAG)) return;
  DPOINT d{p.x - last_touch_.x, p.y - last_touch_.y};
  last_touch_ = p;
  fit_in_ = 0;
  // Dividing by the scale turns the movement into photo pixels: 10 units at scale 0.5 shift the
  // offset by 20.
  if (std::fabs(scale_) > 1e-6) offset_ = DPOINT{offset_.x + d.x / scale_, offset_.y + d.y / scale_};
  SetDirtyArrange();
  InvalidateRender(1);
}

void PhotoViewer::OnTouchUp(EventArgs *args) {
  args->SetHandled(1);
  touch_flags_ &= ~static_cast<uint32_t>(QUI_PVF_DRAG);
}

void PhotoViewer::OnBeginGesture(EventArgs *args) {
  args->SetHandled(1);
  touch_flags_ |= QUI_PVF_GESTURE_ZOOM;
}

void PhotoViewer::OnZoomGesture(EventArgs *args) {
  args->SetHandled(1);
  auto *zoom = dynamic_cast<ZoomGestureEventArgs *>(args);
  if (!zoom || !ValidPhoto()) return;
  // The scale at the first zoom event is the base for the whole gesture, because each factor is
  // applied to it and not to the previous result. From 0.5, factors 1.2 and then 1.5 give 0.6 and
  // then 0.75.
  if (!(touch_flags_ & QUI_PVF_GESTURE_ZOOM_SCALE)) {
    touch_flags_ |= QUI_PVF_GESTURE_ZOOM_SCALE;
    gesture_base_scale_ = scale_;
  }
  double next = gesture_base_scale_ * zoom->GetScale();
  if (!(next > 1e-6) || !std::isfinite(next)) return;  // a zero or broken factor keeps the scale
  scale_ = next;
  fit_in_ = 0;
  CalcPP2MPFun();
  SetDirtyMeasure();
  InvalidateRender(1);
}

void PhotoViewer::OnEndGesture(EventArgs *args) {
  args->SetHandled(1);
  // Clearing the second flag makes the next gesture take a new base scale.
  touch_flags_ &= ~static_cast<uint32_t>(QUI_PVF_GESTURE_ZOOM | QUI_PVF_GESTURE_ZOOM_SCALE);
}

void PhotoViewer::OnRenderTransformChanged() {
  Element::OnRenderTransformChanged();
  if (block_mgr_ && block_mgr_->UpdateR2LScale(RToLSize(DSize{1, 1}))) {
    SetDirtyMeasure();
    InvalidateRender(1);
  }
}

// After the block manager is reset to the shared context, the integrate pass has to make the
// textures again.
void PhotoViewer::AttachSelf() {
  Application *app = GetAppSingleton();
  if (GetWindow() && app && app->GetRenderThread().HasContext() && block_mgr_) {
    block_mgr_->Reset(GetSharedGLContext().context);
    SetDirtyIntegrate();
  }
}

void PhotoViewer::DetachSelf() {
  if (block_mgr_) block_mgr_->DeviceLost(GetWindow() ? GetSharedGLContext().context : nullptr);
}

}  // namespace PubQuindle
