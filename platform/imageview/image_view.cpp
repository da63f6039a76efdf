/*
 * Shows one image, or two side by side with zoom and scrolling kept in step, in GTK 3 widgets
 * drawn with Cairo. A picture is copied into a Cairo surface and fitted to the view; from then on
 * its place is an origin plus a zoom factor relative to that fit, in coordinates whose y grows
 * upwards. Input handlers and zoom calls change those two values, clamp them, queue a redraw and
 * in most cases tell a delegate. The paired view is that delegate for both halves and copies the
 * sender's state to the other half through a call that sends no notice back. Set an image before
 * zooming, since the zoom arithmetic divides by the fitted scale.
 */
#include "image_view.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace lumetta::platform {
namespace {

// The line is passed as an argument to "%s", so a percent sign in it is not read as a format.
void DefaultLog(const char *line) { g_log("lumetta", G_LOG_LEVEL_DEBUG, "%s", line); }
// Stays non-null: SetImageViewLogSink puts DefaultLog back when given null, so Log can call it
// unchecked.
void (*g_log_sink)(const char *) = DefaultLog;
// Borrowed, not owned; whoever sets it must keep it alive until it is replaced or set to null,
// because Draw calls it.
ImageViewShownInfo *g_shown_info = nullptr;

void Log(const char *line) { g_log_sink(line); }

// The drawable copy of an image: premultiplied ARGB, made without a display.
cairo_surface_t *SurfaceFromPixbuf(GdkPixbuf *image) {
  const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  const guchar *pixels = gdk_pixbuf_read_pixels(image);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo reports failure through an error surface, not null, so the caller can store and destroy
  // the result as usual.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards, or
  // it may go on using stale contents.
  cairo_surface_flush(surface);
  unsigned char *out = cairo_image_surface_get_data(surface);
  const int out_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    // Rows may end in padding, so each one is found by stride; the size_t product avoids int
    // overflow on large images.
    const guchar *src = pixels + size_t(y) * stride;
    uint32_t *dst = reinterpret_cast<uint32_t *>(out + size_t(y) * out_stride);
    for (int x = 0; x < w; ++x, src += channels) {
      const uint32_t a = alpha ? src[3] : 255;
      // Adding 127 rounds the division to nearest: 201 at alpha 128 is 100.89, and (25728 + 127) /
      // 255 gives 101. Cairo expects no colour above its alpha, which this keeps.
      const uint32_t r = (src[0] * a + 127) / 255, g = (src[1] * a + 127) / 255, b = (src[2] * a + 127) / 255;
      // ARGB32 is defined as a native-endian 32-bit word, so building it with shifts is right on
      // either byte order.
      dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

void SetImageViewShownInfo(ImageViewShownInfo *info) { g_shown_info = info; }
void SetImageViewLogSink(void (*sink)(const char *line)) { g_log_sink = sink ? sink : DefaultLog; }

GdkPixbuf *ImageViewImageFromFile(const std::string &path) {
  // Returns a new reference that the caller must release, or null when loading fails; the reason
  // for the failure is dropped.
  return gdk_pixbuf_new_from_file(path.c_str(), nullptr);
}

// Scales first, then shifts so that the origins coincide. With x from 10, width 200, to x 50,
// width 400: a = 2 and tx = 50 - 20 = 30, so 10 maps to 50. The source rectangle must have a
// non-zero width and height.
IVMatrix IVRectToRectMatrix(const IVRect &from, const IVRect &to) {
  IVMatrix m;
  m.a = to.size.width / from.size.width;
  m.d = to.size.height / from.size.height;
  m.b = m.c = 0;
  m.tx = to.origin.x - m.a * from.origin.x;
  m.ty = to.origin.y - m.d * from.origin.y;
  return m;
}

// ---- SPImageView ----

SPImageView::SPImageView(IVSize frame, bool from_description) : imageViewSize_(frame), bounds_(frame) {
  if (!from_description) Log("-[SPImageView initWithFrame:]");
}

SPImageView::~SPImageView() {
  if (widget_) {
    // A container may keep the widget alive after this object, and the handlers hold a raw pointer
    // to it, so they must go first.
    g_signal_handlers_disconnect_by_data(widget_, this);
    g_object_unref(widget_);
  }
  if (CGImage_) cairo_surface_destroy(CGImage_);
  if (image_) g_object_unref(image_);
  if (cursor_) g_object_unref(cursor_);
}

void SPImageView::SetImage(GdkPixbuf *image) {
  // Null leaves the current picture and zoom untouched.
  if (!image) return;
  // Referenced before the old one is released, so passing the image already held cannot free it.
  g_object_ref(image);
  if (image_) g_object_unref(image_);
  image_ = image;
  if (CGImage_) cairo_surface_destroy(CGImage_);
  // The surface is a snapshot: later changes to the pixbuf show up only after another SetImage.
  CGImage_ = SurfaceFromPixbuf(image);
  imageSize_ = {float(gdk_pixbuf_get_width(image)), float(gdk_pixbuf_get_height(image))};
  // Needs imageSize_ from the line above, and must precede the notice so that the delegate
  // receives the new fit.
  Adaptive();
  SetNeedDisplay();
  SendZoomChanged();
}

void SPImageView::Adaptive() {
  const float iw = imageSize_.width, ih = imageSize_.height;
  const float vw = imageViewSize_.width, vh = imageViewSize_.height;
  float cw, ch;
  IVPoint origin;
  // An image smaller than the view both ways is centred at its own size, not enlarged. Otherwise
  // the tighter side decides: 800 x 400 in a 400 x 400 view has a = 2, giving 400 x 200 at (0,
  // 100) and a scale_ of 0.5.
  if (vw > iw && vh > ih) {
    cw = iw;
    ch = ih;
    origin = {(vw - iw) / 2, (vh - ih) / 2};
  } else {
    const float a = iw / ih;
    if (a >= vw / vh) {
      cw = vw;
      ch = vw / a;
      origin = {0, (vh - ch) / 2};
    } else {
      cw = a * vh;
      ch = vh;
      origin = {(vw - cw) / 2, 0};
    }
  }
  consistImageFrame_.size = {cw, ch};
  originPoint_ = consistOriginPoint_ = origin;
  // View units per image pixel at the fit. zoomValue_ multiplies on top of it, so the total zoom
  // is scale_ * zoomValue_ and 1 in zoomValue_ means fitted.
  scale_ = ch / ih;
  zoomValue_ = 1;
  RefreshFocus();
}

IVPoint SPImageView::GetFocusPiont(IVPoint p) const {
  const float cw = consistImageFrame_.size.width, ch = consistImageFrame_.size.height;
  const float zw = cw * zoomValue_, zh = ch * zoomValue_;
  const float bw = bounds_.width, bh = bounds_.height;
  const IVPoint m{consistOriginPoint_.x + cw / 2, consistOriginPoint_.y + ch / 2};
  // The point (0, 0) stands for no position and yields the middle of the fitted rectangle.
  if (p.x == 0 && p.y == 0) return m;
  // On an axis where the zoomed image is narrower than the bounds, the middle replaces the
  // pointer, so the image grows evenly there. An exact match on either axis falls through to p.
  if (zw < bw && zh < bh) return m;
  if (zw > bw && zh < bh) return {p.x, m.y};
  if (zw < bw && zh > bh) return {m.x, p.y};
  return p;
}

void SPImageView::RefreshFocus() {
  focusPoint_ = GetFocusPiont({imageViewSize_.width / 2, imageViewSize_.height / 2});
}

void SPImageView::MoveOriginForZoom(float z0, float z1) {
  const IVPoint f = focusPoint_;
  // Keeps the image point under the focus where it is: with f = 200, origin 100 and zoom 1 to 2,
  // the new origin is 200 - 100 * 2 = 0. A focus x of 0 means none, and the image is centred
  // instead.
  if (f.x != 0) {
    originPoint_.x = f.x - (f.x - originPoint_.x) * z1 / z0;
    originPoint_.y = f.y - (f.y - originPoint_.y) * z1 / z0;
  } else {
    const float cw = consistImageFrame_.size.width, ch = consistImageFrame_.size.height;
    originPoint_ = {(imageViewSize_.width - cw * z1) / 2, (imageViewSize_.height - ch * z1) / 2};
  }
}

void SPImageView::UpdateOriginPoint() {
  IVPoint &o = originPoint_;
  const IVPoint co = consistOriginPoint_;
  const float z = zoomValue_;
  const float cw = consistImageFrame_.size.width, ch = consistImageFrame_.size.height;
  const float vw = imageViewSize_.width, vh = imageViewSize_.height;
  const float bw = bounds_.width, bh = bounds_.height;
  // The zoomed image always covers the fitted rectangle.
  o.x = std::min(o.x, co.x);
  // Pulls the far edge back: with co.x = 0, cw = 400, z = 2 and o.x = -500 the image would end at
  // 300, so o.x becomes -400.
  if (co.x + cw > o.x + cw * z) o.x = co.x + cw - cw * z;
  o.y = std::min(o.y, co.y);
  if (co.y + ch > o.y + ch * z) o.y = co.y + ch - ch * z;
  // Exact comparison works because Adaptive assigns the view width itself when the width is the
  // tight side. The height may then have bars: while the zoomed height is below the bounds it is
  // centred (200 * 1.5 in a 400 high view starts at 50), and beyond that no gap may open.
  if (cw == vw) {
    if (ch * z > bh) {
      o.y = std::min(o.y, 0.0f);
      if (vh > o.y + ch * z) o.y = vh - ch * z;
    } else if (ch * z < bh) {
      o.y = (vh - ch * z) / 2;
    }
  }
  // The same for an image that fills the height. An image fitted at its own size inside a larger
  // view matches neither test and gets just the covering rule above.
  if (ch == vh) {
    if (cw * z > bw) {
      o.x = std::min(o.x, 0.0f);
      if (vw > o.x + cw * z) o.x = vw - cw * z;
    } else if (cw * z < bw) {
      o.x = (vw - cw * z) / 2;
    }
  }
}

void SPImageView::SendZoomChanged() {
  if (delegate_) delegate_->imageViewZoomValueChanged(CurrentZoomValue(), this);
}

void SPImageView::SetZoomValue(float total_zoom) {
  const float z0 = zoomValue_, z1 = total_zoom / scale_;
  // Runs before zoomValue_ changes, as originPoint_ still belongs to the old zoom; the clamp after
  // it reads the new one.
  MoveOriginForZoom(z0, z1);
  zoomValue_ = z1;
  UpdateOriginPoint();
  SetNeedDisplay();
  if (z1 == 1) RefreshFocus();
  SendZoomChanged();
}

void SPImageView::SetZoomValueOrigin(float total_zoom, IVPoint origin) {
  // Sends no notice to the delegate. The paired view relies on this: a notice here would bounce
  // between the two halves without end.
  zoomValue_ = total_zoom / scale_;
  originPoint_ = origin;
  UpdateOriginPoint();
  SetNeedDisplay();
}

void SPImageView::ZoomIn() { SetZoomValue(std::min(CurrentZoomValue() + 0.1f, MaxZoomValue())); }

void SPImageView::ZoomOut() {
  if (CurrentZoomValue() == 1.0f) {
    RefreshFocus();
    return;
  }
  SetZoomValue(std::max(CurrentZoomValue() - 0.1f, MinZoomValue()));
}

void SPImageView::ZoomToFit() {
  zoomValue_ = 1;
  // The fitted origin is valid as it stands, so no clamping is needed.
  originPoint_ = consistOriginPoint_;
  RefreshFocus();
  SetNeedDisplay();
  SendZoomChanged();
}

void SPImageView::ZoomToActual() {
  // A total zoom of 1, one image pixel per view unit: with scale_ 0.5 this is a zoomValue_ of 2.
  const float z0 = zoomValue_, z1 = 1 / scale_;
  MoveOriginForZoom(z0, z1);
  zoomValue_ = z1;
  RefreshFocus();
  UpdateOriginPoint();
  SetNeedDisplay();
  SendZoomChanged();
}

// The origin that puts image point (px, py) at the view centre at total zoom t, corrected so the
// zoomed image still covers the fitted rectangle.
IVPoint SPImageView::ClampToCover(float px, float py, float t) const {
  const IVPoint co = consistOriginPoint_;
  const float cw = consistImageFrame_.size.width, ch = consistImageFrame_.size.height;
  const float vw = imageViewSize_.width, vh = imageViewSize_.height;
  // t is a total zoom, so it multiplies image pixels directly. For a 400 wide image filling a 400
  // wide view, px = 350 at t = 2 gives 200 - 700 = -500, which the next line corrects to -400.
  float x = std::min(co.x, vw / 2 - px * t);
  if (co.x + cw > x + imageSize_.width * t) x = co.x + cw - imageSize_.width * t;
  float y = std::min(co.y, vh / 2 - py * t);
  if (co.y + ch > y + imageSize_.height * t) y = co.y + ch - imageSize_.height * t;
  return {x, y};
}

void SPImageView::ZoomToRect(IVRect r) {
  const float vw = imageViewSize_.width, vh = imageViewSize_.height;
  // The rectangle is in image pixels, and 50 leaves 25 units free on each side. A 100 x 100
  // rectangle in a 400 x 300 view gives min(3.5, 2.5) = 2.5 before clamping.
  float t = std::min((vw - 50) / r.size.width, (vh - 50) / r.size.height);
  t = std::clamp(t, MinZoomValue(), MaxZoomValue());
  SetZoomValueOrigin(t, ClampToCover(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2, t));
}

void SPImageView::ZoomToShowImageSize(IVSize s, IVPoint c) {
  // The smaller ratio keeps the whole image within s. Size and centre have the same meaning as the
  // values Draw reports, so a remembered view can be restored with them.
  float t = std::min(s.width / imageSize_.width, s.height / imageSize_.height);
  t = std::clamp(t, MinZoomValue(), MaxZoomValue());
  SetZoomValueOrigin(t, ClampToCover(c.x, c.y, t));
}

void SPImageView::ScrollWheel(float dy, IVPoint p) {
  // Beyond this test only the sign of dy counts, so a large smooth-scroll delta still moves one
  // step.
  if (dy == 0) return;
  IVPoint &o = originPoint_;
  if (dy > 0) {
    // A total zoom of 4, expressed relative to the fit like zoomValue_.
    const float limit = 4.0f / scale_;
    if (zoomValue_ >= limit) return;
    const float z = std::min(limit, zoomValue_ + 0.1f);
    zoomValue_ = z;
    // Must follow the assignment above, because GetFocusPiont compares the image at zoomValue_
    // with the bounds.
    focusPoint_ = GetFocusPiont(p);
    const IVPoint f = focusPoint_;
    o = {f.x - (f.x - o.x) * z / (z - 0.1f), f.y - (f.y - o.y) * z / (z - 0.1f)};
  } else {
    // The exact test holds because std::max below stops at precisely 1.
    if (zoomValue_ == 1) {
      RefreshFocus();
      return;
    }
    const float z = std::max(1.0f, zoomValue_ - 0.1f);
    zoomValue_ = z;
    focusPoint_ = GetFocusPiont(p);
    const IVPoint f = focusPoint_;
    o = {f.x - (f.x - o.x) * z / (z + 0.1f), f.y - (f.y - o.y) * z / (z + 0.1f)};
  }
  UpdateOriginPoint();
  SetNeedDisplay();
  SendZoomChanged();
}

void SPImageView::MouseDragged(float dx, float dy) {
  IVPoint &o = originPoint_;
  const float cw = consistImageFrame_.size.width, ch = consistImageFrame_.size.height;
  const float vw = imageViewSize_.width, vh = imageViewSize_.height;
  // An axis moves only if the image reaches or passes the view's lower or left edge. dy comes in
  // with y downwards, hence the minus sign. The two limits keep gaps from opening: at o.x = -300
  // with an 800 wide image in a 400 wide view, dx = -200 gives -500, corrected to -400.
  if (o.y <= 0) {
    o.y = std::min(0.0f, o.y - dy);
    if (vh > o.y + ch * zoomValue_) o.y = vh - ch * zoomValue_;
  }
  if (o.x <= 0) {
    o.x = std::min(0.0f, o.x + dx);
    if (vw > o.x + cw * zoomValue_) o.x = vw - cw * zoomValue_;
  }
  RefreshFocus();
  SetNeedDisplay();
  if (delegate_) delegate_->imageViewMovedWithObject(this);
}

IVPoint SPImageView::UpperRightCornerPoint() const {
  return {originPoint_.x + consistImageFrame_.size.width * zoomValue_,
          originPoint_.y + consistImageFrame_.size.height * zoomValue_};
}

IVRect SPImageView::ConsistImageFrame() {
  // Adaptive fills in just the size, so the stored origin is current only after this call.
  consistImageFrame_.origin = consistOriginPoint_;
  return {consistOriginPoint_, consistImageFrame_.size};
}

IVMatrix SPImageView::ImageToViewTransformMatrix() const {
  const IVRect shown{originPoint_,
                     {consistImageFrame_.size.width * zoomValue_, consistImageFrame_.size.height * zoomValue_}};
  return IVRectToRectMatrix({{0, 0}, imageSize_}, shown);
}

IVMatrix SPImageView::ViewToImageTransformMatrix() const {
  const IVRect shown{originPoint_,
                     {consistImageFrame_.size.width * zoomValue_, consistImageFrame_.size.height * zoomValue_}};
  return IVRectToRectMatrix(shown, {{0, 0}, imageSize_});
}

void SPImageView::SetCursor(GdkCursor *cursor) {
  // Referenced before the old one is released, so setting the same cursor again is fine. After
  // null, Draw leaves the window's cursor as it is.
  if (cursor) g_object_ref(cursor);
  if (cursor_) g_object_unref(cursor_);
  cursor_ = cursor;
}

void SPImageView::SetNeedDisplay() {
  // Counted even when no widget exists yet.
  ++redraws_;
  if (widget_) gtk_widget_queue_draw(widget_);
}

void SPImageView::Draw(cairo_t *cr) {
  if (cursor_ && widget_) {
    // The window is null until the widget is realized, so the cursor is applied while drawing.
    if (GdkWindow *window = gtk_widget_get_window(widget_)) gdk_window_set_cursor(window, cursor_);
  }
  const float w = consistImageFrame_.size.width * zoomValue_, h = consistImageFrame_.size.height * zoomValue_;
  if (CGImage_ && w > 0 && h > 0) {
    cairo_save(cr);
    // y grows upwards in the model, downwards in Cairo.
    cairo_translate(cr, originPoint_.x, bounds_.height - (originPoint_.y + h));
    // From here on one unit is one image pixel, which lets the surface and rectangle below use
    // unzoomed sizes.
    cairo_scale(cr, w / imageSize_.width, h / imageSize_.height);
    cairo_set_source_surface(cr, CGImage_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, imageSize_.width, imageSize_.height);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  // Drawing also records the view: a fitted image clears the record, any other zoom stores the
  // zoomed size and the image point at the view's centre.
  if (bNeedRemeberSize_ && g_shown_info) {
    if (zoomValue_ == 1) {
      g_shown_info->ClearShowImageInfo();
    } else {
      const IVPoint centre = ViewToImageTransformMatrix().Apply({imageViewSize_.width / 2, imageViewSize_.height / 2});
      g_shown_info->UpdateShowImageSize({w, h}, centre);
    }
  }
}

// Handlers connected by Widget(), each receiving the view as data. TRUE ends the handling of an
// event, FALSE lets it go on.
struct SPImageViewGtk {
  static gboolean OnDraw(GtkWidget *, cairo_t *cr, gpointer data) {
    static_cast<SPImageView *>(data)->Draw(cr);
    return FALSE;
  }
  static void OnAllocate(GtkWidget *, GdkRectangle *allocation, gpointer data) {
    static_cast<SPImageView *>(data)->SetBoundsSize({float(allocation->width), float(allocation->height)});
  }
  static gboolean OnScroll(GtkWidget *, GdkEventScroll *event, gpointer data) {
    auto *view = static_cast<SPImageView *>(data);
    float dy = 0;
    // GDK's smooth delta_y is positive downwards, so it is negated to make upwards zoom in.
    if (event->direction == GDK_SCROLL_UP) dy = 1;
    else if (event->direction == GDK_SCROLL_DOWN) dy = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH) dy = float(-event->delta_y);
    // Flips y into the model: in a view 300 high, an event at y = 20 becomes 280.
    view->ScrollWheel(dy, {float(event->x), view->BoundsSize().height - float(event->y)});
    return TRUE;
  }
  static gboolean OnPress(GtkWidget *, GdkEventButton *event, gpointer data) {
    auto *view = static_cast<SPImageView *>(data);
    if (event->button != 1) return FALSE;
    view->dragging_ = true;
    view->lastX_ = event->x;
    view->lastY_ = event->y;
    return TRUE;
  }
  static gboolean OnRelease(GtkWidget *, GdkEventButton *event, gpointer data) {
    if (event->button == 1) static_cast<SPImageView *>(data)->dragging_ = false;
    return FALSE;
  }
  static gboolean OnMotion(GtkWidget *, GdkEventMotion *event, gpointer data) {
    auto *view = static_cast<SPImageView *>(data);
    if (!view->dragging_) return FALSE;
    const double dx = event->x - view->lastX_, dy = event->y - view->lastY_;
    // The last position advances with each event, so MouseDragged receives steps, not the distance
    // from the press.
    view->lastX_ = event->x;
    view->lastY_ = event->y;
    view->MouseDragged(float(dx), float(dy));
    return TRUE;
  }
};

GtkWidget *SPImageView::Widget() {
  if (widget_) return widget_;
  widget_ = gtk_drawing_area_new();
  // Turns the floating reference into one owned here; callers get a borrowed pointer.
  g_object_ref_sink(widget_);
  gtk_widget_set_size_request(widget_, int(imageViewSize_.width), int(imageViewSize_.height));
  // A drawing area does not receive these events unless asked for.
  gtk_widget_add_events(widget_, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(widget_, "draw", G_CALLBACK(SPImageViewGtk::OnDraw), this);
  g_signal_connect(widget_, "size-allocate", G_CALLBACK(SPImageViewGtk::OnAllocate), this);
  g_signal_connect(widget_, "scroll-event", G_CALLBACK(SPImageViewGtk::OnScroll), this);
  g_signal_connect(widget_, "button-press-event", G_CALLBACK(SPImageViewGtk::OnPress), this);
  g_signal_connect(widget_, "button-release-event", G_CALLBACK(SPImageViewGtk::OnRelease), this);
  g_signal_connect(widget_, "motion-notify-event", G_CALLBACK(SPImageViewGtk::OnMotion), this);
  return widget_;
}

// ---- DPImageView ----

DPImageView::DPImageView(IVSize frame) : frame_(frame) {}

DPImageView::~DPImageView() {
  if (widget_) {
    g_signal_handlers_disconnect_by_data(widget_, this);
    g_object_unref(widget_);
  }
}

SPImageView *DPImageView::Other(SPImageView *view) const {
  if (view == leftImageView_.get()) return rightImageView_.get();
  if (view == rightImageView_.get()) return leftImageView_.get();
  // A sender that is neither half has no partner, and callers skip the copying.
  return nullptr;
}

void DPImageView::UpdateImage(GdkPixbuf *left, GdkPixbuf *right) {
  Log("-[DPImageView updateImageWithLeftImage:rightImage:]");
  // Both halves are created together, so one existing means the other does. The delegate is set
  // before any image, so the first fit is already shared.
  if (!leftImageView_) {
    const IVSize half{frame_.width / 2, frame_.height};
    leftImageView_ = std::make_unique<SPImageView>(half);
    rightImageView_ = std::make_unique<SPImageView>(half);
    for (SPImageView *view : {leftImageView_.get(), rightImageView_.get()}) {
      view->SetDelegate(this);
      view->SetNeedRemeberSize(bNeedRemeberSize_);
    }
    PlaceHalves();
  }
  leftImageView_->SetImage(left);
  // Set last, so when it is not null its fitted zoom and origin are passed on to the left half.
  rightImageView_->SetImage(right);
}

void DPImageView::imageViewZoomValueChanged(float total_zoom, SPImageView *sender) {
  if (SPImageView *other = Other(sender)) other->SetZoomValueOrigin(total_zoom, sender->OriginPoint());
  if (delegate_) delegate_->imageViewZoomValueChanged(total_zoom);
}

void DPImageView::imageViewMovedWithObject(SPImageView *sender) {
  if (SPImageView *other = Other(sender)) other->SetZoomValueOrigin(sender->CurrentZoomValue(), sender->OriginPoint());
}

// Expands to several statements, so it belongs in a braced body, not under a bare if. Before the
// first UpdateImage it just logs.
#define LUMETTA_DP_BOTH(name, call)               \
  Log("-[DPImageView " name "]");                 \
  if (leftImageView_) leftImageView_->call;       \
  if (rightImageView_) rightImageView_->call

void DPImageView::ZoomToFit() { LUMETTA_DP_BOTH("zoomToFit", ZoomToFit()); }
void DPImageView::ZoomToActual() { LUMETTA_DP_BOTH("zoomToActual", ZoomToActual()); }
void DPImageView::ZoomIn() { LUMETTA_DP_BOTH("zoomIn", ZoomIn()); }
void DPImageView::ZoomOut() { LUMETTA_DP_BOTH("zoomOut", ZoomOut()); }
void DPImageView::ZoomToRect(IVRect r) { LUMETTA_DP_BOTH("zoomToRect:", ZoomToRect(r)); }
void DPImageView::ZoomToShowImageSize(IVSize s, IVPoint c) {
  LUMETTA_DP_BOTH("zoomToShowImageSize:centerPoint:", ZoomToShowImageSize(s, c));
}
#undef LUMETTA_DP_BOTH

// Both limits come from the left half and are 0 until the first UpdateImage.
float DPImageView::MinZoomValue() const { return leftImageView_ ? leftImageView_->MinZoomValue() : 0; }
float DPImageView::MaxZoomValue() const { return leftImageView_ ? leftImageView_->MaxZoomValue() : 0; }

void DPImageView::Draw(cairo_t *) { Log("-[DPImageView drawRect:]"); }

namespace {
gboolean OnDPDraw(GtkWidget *, cairo_t *cr, gpointer data) {
  static_cast<DPImageView *>(data)->Draw(cr);
  // FALSE lets GtkFixed go on to draw the two halves.
  return FALSE;
}
}  // namespace

void DPImageView::PlaceHalves() {
  // Called from both UpdateImage and Widget, since either may come first; whichever completes the
  // pair places the halves, and does so once.
  if (!widget_ || !leftImageView_) return;
  gtk_fixed_put(GTK_FIXED(widget_), leftImageView_->Widget(), 0, 0);
  gtk_fixed_put(GTK_FIXED(widget_), rightImageView_->Widget(), int(frame_.width / 2), 0);
}

GtkWidget *DPImageView::Widget() {
  if (widget_) return widget_;
  widget_ = gtk_fixed_new();
  g_object_ref_sink(widget_);
  gtk_widget_set_size_request(widget_, int(frame_.width), int(frame_.height));
  g_signal_connect(widget_, "draw", G_CALLBACK(OnDPDraw), this);
  PlaceHalves();
  return widget_;
}

}  // namespace lumetta::platform
