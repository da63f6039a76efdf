// Zoomable still-image views outside the framework: SPImageView fits an image into its bounds,
// zooms it between the fit and four times the image's own size about a focus point, pans it
// without uncovering the view, converts between view and image coordinates and reports zoom and
// movement to a delegate. DPImageView places two of them side by side and keeps them in step.
//
// Geometry is kept in view points with y growing upwards (the image's lower-left corner is the
// origin); the GTK drawing areas flip it when they draw and read pointer events. The model runs
// without a display; the widgets are made on first request. Main thread only.
#ifndef LUMETTA_PLATFORM_IMAGE_VIEW_H
#define LUMETTA_PLATFORM_IMAGE_VIEW_H

#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GdkCursor GdkCursor;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace lumetta::platform {

struct IVPoint {
  float x = 0, y = 0;
};
struct IVSize {
  float width = 0, height = 0;
};
struct IVRect {
  IVPoint origin;
  IVSize size;
};
// Maps (x, y) to (a·x + b·y + tx, c·x + d·y + ty).
struct IVMatrix {
  float a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
  IVPoint Apply(IVPoint p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
};
// The matrix that maps rectangle `from` onto rectangle `to`.
IVMatrix IVRectToRectMatrix(const IVRect &from, const IVRect &to);

class SPImageView;

class SPImageViewDelegate {
 public:
  virtual ~SPImageViewDelegate() = default;
  virtual void imageViewZoomValueChanged(float /*total_zoom*/, SPImageView * /*sender*/) {}
  virtual void imageViewMovedWithObject(SPImageView * /*sender*/) {}
};

// Where a view with the remember flag publishes what it shows (set once by the program).
class ImageViewShownInfo {
 public:
  virtual ~ImageViewShownInfo() = default;
  virtual void ClearShowImageInfo() = 0;
  virtual void UpdateShowImageSize(IVSize shown, IVPoint center_image_point) = 0;
};
void SetImageViewShownInfo(ImageViewShownInfo *info);

// The views' log lines ("%s" of the operation's name); null restores the default (GLib debug log).
void SetImageViewLogSink(void (*sink)(const char *line));

// An image read from a file, one pixel a point; null when the file cannot be read.
GdkPixbuf *ImageViewImageFromFile(const std::string &path);

class SPImageView {
 public:
  // `from_description`: made by a window description (no log line).
  explicit SPImageView(IVSize frame, bool from_description = false);
  ~SPImageView();
  SPImageView(const SPImageView &) = delete;
  SPImageView &operator=(const SPImageView &) = delete;

  // Null does nothing; otherwise a reference is taken, the image fitted and the delegate told.
  void SetImage(GdkPixbuf *image);
  GdkPixbuf *Image() const { return image_; }

  void SetZoomValue(float total_zoom);
  void SetZoomValueOrigin(float total_zoom, IVPoint origin);  // no delegate call
  void ZoomIn();
  void ZoomOut();
  void ZoomToFit();
  void ZoomToActual();
  void ZoomToRect(IVRect image_rect);
  void ZoomToShowImageSize(IVSize size, IVPoint image_center);
  // Vertical wheel delta (> 0 zooms in) at a view point.
  void ScrollWheel(float dy, IVPoint location);
  // Pointer deltas as the screen reports them (dy > 0 downwards).
  void MouseDragged(float dx, float dy);

  IVPoint GetFocusPiont(IVPoint p) const;
  void UpdateOriginPoint();

  float CurrentZoomValue() const { return zoomValue_ * scale_; }
  float MinZoomValue() const { return scale_; }
  float MaxZoomValue() const { return 4.0f; }
  float RelativeZoom() const { return zoomValue_; }
  IVPoint OriginPoint() const { return originPoint_; }
  IVPoint UpperRightCornerPoint() const;
  IVPoint FocusPoint() const { return focusPoint_; }
  IVRect ConsistImageFrame();
  IVSize FittedSize() const { return consistImageFrame_.size; }
  IVMatrix ImageToViewTransformMatrix() const;
  IVMatrix ViewToImageTransformMatrix() const;

  void SetCursor(GdkCursor *cursor);
  void SetNeedRemeberSize(bool on) { bNeedRemeberSize_ = on; }
  void SetNeedDisplay();
  SPImageViewDelegate *Delegate() const { return delegate_; }
  void SetDelegate(SPImageViewDelegate *delegate) { delegate_ = delegate; }

  // The view's current bounds (the widget follows its allocation); the fit keeps the size taken
  // at creation.
  void SetBoundsSize(IVSize bounds) { bounds_ = bounds; }
  IVSize BoundsSize() const { return bounds_; }
  // Draws the view's bounds into `cr` (top-left origin, y downwards).
  void Draw(cairo_t *cr);
  // Redraw requests so far.
  int RedrawCount() const { return redraws_; }

  // The drawing area, made on first call (GTK must be initialised); owned by the view.
  GtkWidget *Widget();

 private:
  void Adaptive();
  void MoveOriginForZoom(float z0, float z1);
  void RefreshFocus();
  void SendZoomChanged();
  IVPoint ClampToCover(float x, float y, float t) const;

  GdkPixbuf *image_ = nullptr;          // one reference
  cairo_surface_t *CGImage_ = nullptr;  // owned
  float zoomValue_ = 1;
  float scale_ = 1;
  IVPoint originPoint_;
  IVPoint consistOriginPoint_;
  IVPoint focusPoint_;
  IVRect consistImageFrame_;
  GdkCursor *cursor_ = nullptr;  // one reference
  IVSize imageViewSize_;
  SPImageViewDelegate *delegate_ = nullptr;
  bool bNeedRemeberSize_ = false;

  IVSize bounds_;
  IVSize imageSize_;
  int redraws_ = 0;
  GtkWidget *widget_ = nullptr;  // one reference
  bool dragging_ = false;
  double lastX_ = 0, lastY_ = 0;
  friend struct SPImageViewGtk;
};

class DPImageViewDelegate {
 public:
  virtual ~DPImageViewDelegate() = default;
  virtual void imageViewZoomValueChanged(float /*total_zoom*/) {}
};

class DPImageView : public SPImageViewDelegate {
 public:
  explicit DPImageView(IVSize frame);
  ~DPImageView() override;
  DPImageView(const DPImageView &) = delete;
  DPImageView &operator=(const DPImageView &) = delete;

  // Makes the two halves on first use, then gives each its image.
  void UpdateImage(GdkPixbuf *left, GdkPixbuf *right);
  void ZoomToFit();
  void ZoomToActual();
  void ZoomIn();
  void ZoomOut();
  void ZoomToRect(IVRect image_rect);
  void ZoomToShowImageSize(IVSize size, IVPoint image_center);
  float MinZoomValue() const;
  float MaxZoomValue() const;
  void SetNeedRemeberSize(bool on) { bNeedRemeberSize_ = on; }
  DPImageViewDelegate *Delegate() const { return delegate_; }
  void SetDelegate(DPImageViewDelegate *delegate) { delegate_ = delegate; }
  SPImageView *Left() const { return leftImageView_.get(); }
  SPImageView *Right() const { return rightImageView_.get(); }

  // Logs its draw; the halves draw themselves.
  void Draw(cairo_t *cr);
  // A fixed container holding the halves' drawing areas; made on first call.
  GtkWidget *Widget();

  // SPImageViewDelegate: one half moved or zoomed, the other follows without echo.
  void imageViewZoomValueChanged(float total_zoom, SPImageView *sender) override;
  void imageViewMovedWithObject(SPImageView *sender) override;

 private:
  SPImageView *Other(SPImageView *view) const;
  void PlaceHalves();

  std::unique_ptr<SPImageView> leftImageView_;
  std::unique_ptr<SPImageView> rightImageView_;
  DPImageViewDelegate *delegate_ = nullptr;
  bool bNeedRemeberSize_ = false;
  IVSize frame_;
  GtkWidget *widget_ = nullptr;  // one reference
};

}  // namespace lumetta::platform

#endif
