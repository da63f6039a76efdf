#include "image_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumetta::platform {
namespace {

std::vector<std::string> g_lines;
void Capture(const char *line) { g_lines.push_back(line); }

// An image whose upper half is `top` and lower half `bottom` (0xRRGGBB).
GdkPixbuf *TwoBands(int width, int height, uint32_t top, uint32_t bottom) {
  GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  for (int y = 0; y < height; ++y) {
    guchar *row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
    const uint32_t c = y < height / 2 ? top : bottom;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = c >> 16;
      row[3 * x + 1] = (c >> 8) & 0xFF;
      row[3 * x + 2] = c & 0xFF;
    }
  }
  return image;
}

struct Recorder : SPImageViewDelegate, DPImageViewDelegate {
  std::vector<float> zooms;
  int moves = 0;
  void imageViewZoomValueChanged(float t, SPImageView *) override { zooms.push_back(t); }
  void imageViewMovedWithObject(SPImageView *) override { ++moves; }
  void imageViewZoomValueChanged(float t) override { zooms.push_back(t); }
};

struct ShownInfo : ImageViewShownInfo {
  int clears = 0, updates = 0;
  IVSize shown;
  IVPoint centre;
  void ClearShowImageInfo() override { ++clears; }
  void UpdateShowImageSize(IVSize s, IVPoint c) override {
    ++updates;
    shown = s;
    centre = c;
  }
};

struct Shown {
  IVSize fitted;
  IVPoint origin;
  float scale;
};

void ExpectShown(SPImageView &view, const Shown &want) {
  EXPECT_FLOAT_EQ(view.FittedSize().width, want.fitted.width);
  EXPECT_FLOAT_EQ(view.FittedSize().height, want.fitted.height);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, want.origin.x);
  EXPECT_FLOAT_EQ(view.OriginPoint().y, want.origin.y);
  EXPECT_FLOAT_EQ(view.MinZoomValue(), want.scale);
}

// Fitting: the view size, the image size, then the fitted size, origin and fit scale worked out
// from the rules by hand.
TEST(SPImageViewFit, FitsCentresAndScales) {
  struct Case {
    const char *what;
    IVSize view;
    int iw, ih;
    Shown want;
  } cases[] = {
      {"small image at its own size, centred", {400, 300}, 200, 100, {{200, 100}, {100, 100}, 1.0f}},
      {"wide image fills the width", {400, 300}, 800, 200, {{400, 100}, {0, 100}, 0.5f}},
      {"tall image fills the height", {400, 300}, 100, 600, {{50, 300}, {175, 0}, 0.5f}},
      {"same aspect as the view", {400, 300}, 800, 600, {{400, 300}, {0, 0}, 0.5f}},
      {"as wide as the view is not smaller", {400, 300}, 400, 100, {{400, 100}, {0, 100}, 1.0f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SPImageView view(c.view, true);
    GdkPixbuf *image = TwoBands(c.iw, c.ih, 0xFF0000, 0x0000FF);
    view.SetImage(image);
    g_object_unref(image);
    ExpectShown(view, c.want);
    EXPECT_FLOAT_EQ(view.RelativeZoom(), 1.0f);
    EXPECT_FLOAT_EQ(view.MaxZoomValue(), 4.0f);
  }
}

TEST(SPImageViewFit, NullImageChangesNothingAndCreationLogs) {
  g_lines.clear();
  SetImageViewLogSink(Capture);
  Recorder rec;
  SPImageView view({400, 300});
  SPImageView loaded({400, 300}, true);
  view.SetDelegate(&rec);
  view.SetImage(nullptr);
  EXPECT_EQ(view.Image(), nullptr);
  EXPECT_TRUE(rec.zooms.empty());
  EXPECT_EQ(g_lines, std::vector<std::string>{"-[SPImageView initWithFrame:]"});
  SetImageViewLogSink(nullptr);
}

TEST(SPImageViewZoom, SmallImageCannotZoomOutBelowItsSize) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(200, 100, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  Recorder rec;
  view.SetDelegate(&rec);
  view.ZoomOut();
  view.ScrollWheel(-1, {150, 150});
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 1.0f);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, 100);
  EXPECT_FLOAT_EQ(view.OriginPoint().y, 100);
  EXPECT_TRUE(rec.zooms.empty());
}

// A wide image in a taller view: zooming in keeps it centred vertically until it is taller than
// the view; from then on it covers the view.
TEST(SPImageViewZoom, WideImageStaysCentredUntilTaller) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  Recorder rec;
  view.SetDelegate(&rec);
  EXPECT_FLOAT_EQ(view.FocusPoint().x, 200);  // equal width: the centre itself
  EXPECT_FLOAT_EQ(view.FocusPoint().y, 150);
  struct Step {
    float total;
    IVPoint origin;
  } steps[] = {
      {1.0f, {-200, 50}},   // 200 high in 300: centred
      {2.0f, {-600, -50}},  // 400 high: about the focus, covering
      {0.5f, {0, 100}},     // back at the fit
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.total);
    view.SetZoomValue(s.total);
    EXPECT_FLOAT_EQ(view.CurrentZoomValue(), s.total);
    EXPECT_FLOAT_EQ(view.OriginPoint().x, s.origin.x);
    EXPECT_FLOAT_EQ(view.OriginPoint().y, s.origin.y);
    ASSERT_FALSE(rec.zooms.empty());
    EXPECT_FLOAT_EQ(rec.zooms.back(), s.total);
  }
  EXPECT_EQ(rec.zooms.size(), 3u);
}

TEST(SPImageViewZoom, WheelStopsAtFourAndAtTheFit) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  Recorder rec;
  view.SetDelegate(&rec);
  // Steps of 0.1 in float from 1 up to the limit 8, and back down to 1.
  size_t up = 0, down = 0;
  for (float z = 1; z < 8.0f; z = std::min(8.0f, z + 0.1f)) ++up;
  for (float z = 8; z > 1.0f; z = std::max(1.0f, z - 0.1f)) ++down;
  ASSERT_GE(up, 70u);
  for (int i = 0; i < 100; ++i) view.ScrollWheel(1, {120, 180});
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 4.0f);
  EXPECT_FLOAT_EQ(view.RelativeZoom(), 8.0f);
  // The calls past the limit send nothing.
  EXPECT_EQ(rec.zooms.size(), up);
  EXPECT_FLOAT_EQ(rec.zooms.back(), 4.0f);
  // Covering: the zoomed image reaches past every edge.
  EXPECT_LE(view.OriginPoint().x, 0);
  EXPECT_LE(view.OriginPoint().y, 0);
  EXPECT_GE(view.UpperRightCornerPoint().x, 400);
  EXPECT_GE(view.UpperRightCornerPoint().y, 300);
  view.ZoomIn();
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 4.0f);
  rec.zooms.clear();
  for (int i = 0; i < 100; ++i) view.ScrollWheel(-1, {120, 180});
  EXPECT_FLOAT_EQ(view.RelativeZoom(), 1.0f);
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 0.5f);
  EXPECT_EQ(rec.zooms.size(), down);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, 0);
  EXPECT_FLOAT_EQ(view.OriginPoint().y, 100);
  view.ScrollWheel(0, {1, 1});
  EXPECT_EQ(rec.zooms.size(), down);
}

// One wheel step up at a pointer: the focus is the pointer's x (the image is wider than the view)
// and the fitted centre's y (it is lower); the origin moves about it by 1.1 ÷ 1.
TEST(SPImageViewZoom, WheelZoomsAboutThePointer) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  view.ScrollWheel(1, {100, 40});
  EXPECT_FLOAT_EQ(view.FocusPoint().x, 100);
  EXPECT_FLOAT_EQ(view.FocusPoint().y, 150);
  const float z = 1.1f;
  // x: 100 − 100·1.1 = −10; y is then centred: (300 − 110) ÷ 2.
  EXPECT_FLOAT_EQ(view.OriginPoint().x, 100 - 100 * z / (z - 0.1f));
  EXPECT_FLOAT_EQ(view.OriginPoint().y, (300 - 100 * z) / 2);
}

// An origin handed over (as the pair does) is clamped: centred across where the zoomed image is
// smaller than the view, covering where it is larger.
TEST(SPImageViewZoom, AGivenOriginIsClamped) {
  SPImageView wide({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  wide.SetImage(image);
  g_object_unref(image);
  wide.SetZoomValueOrigin(1.0f, {-100, 20});  // 800 × 200: 200 high in 300
  EXPECT_FLOAT_EQ(wide.OriginPoint().x, -100);
  EXPECT_FLOAT_EQ(wide.OriginPoint().y, 50);
  SPImageView tall({400, 300}, true);
  image = TwoBands(100, 600, 0xFF0000, 0x0000FF);
  tall.SetImage(image);
  g_object_unref(image);
  tall.SetZoomValueOrigin(1.0f, {10, -100});  // 100 × 600: 100 wide in 400
  EXPECT_FLOAT_EQ(tall.OriginPoint().x, 150);
  EXPECT_FLOAT_EQ(tall.OriginPoint().y, -100);
}

// A wheel step down while larger than the view in both directions zooms about the pointer.
TEST(SPImageViewZoom, WheelDownZoomsAboutThePointer) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  view.SetZoomValue(2.0f);  // relative 4: 1600 × 400 at (−600, −50)
  view.ScrollWheel(-1, {300, 200});
  EXPECT_FLOAT_EQ(view.RelativeZoom(), 3.9f);
  EXPECT_FLOAT_EQ(view.FocusPoint().x, 300);
  EXPECT_FLOAT_EQ(view.FocusPoint().y, 200);
  EXPECT_NEAR(view.OriginPoint().x, 300 - 900 * 3.9 / 4.0, 1e-3);  // −577.5
  EXPECT_NEAR(view.OriginPoint().y, 200 - 250 * 3.9 / 4.0, 1e-3);  // −43.75
}

TEST(SPImageViewZoom, ActualSizeAndFit) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(100, 600, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  Recorder rec;
  view.SetDelegate(&rec);
  view.ZoomToActual();
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 1.0f);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, 150);  // narrower than the view: centred across
  EXPECT_FLOAT_EQ(view.OriginPoint().y, -150);
  view.ZoomToFit();
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 0.5f);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, 175);
  EXPECT_FLOAT_EQ(view.OriginPoint().y, 0);
  EXPECT_EQ(rec.zooms, (std::vector<float>{1.0f, 0.5f}));
}

TEST(SPImageViewZoom, ToRectAndToImageSize) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  Recorder rec;
  view.SetDelegate(&rec);
  struct Case {
    IVRect rect;
    float total;
    IVPoint origin;
  } rects[] = {
      // (400 − 50) ÷ 100 = 3.5 is tighter than (300 − 50) ÷ 50 = 5; its centre comes to the middle.
      {{{100, 50}, {100, 50}}, 3.5f, {-325, -112.5f}},
      // 10 × 10 asks for 25: held at 4; x = 200 − 5·4 = 180 would uncover, so 0; y = 100 is
      // held to 0 once the image is taller than the view.
      {{{0, 0}, {10, 10}}, 4.0f, {0, 0}},
      // The whole image asks for less than the fit: held at the fit.
      {{{0, 0}, {800, 200}}, 0.5f, {0, 100}},
  };
  for (const Case &c : rects) {
    view.ZoomToRect(c.rect);
    EXPECT_FLOAT_EQ(view.CurrentZoomValue(), c.total);
    EXPECT_FLOAT_EQ(view.OriginPoint().x, c.origin.x);
    EXPECT_FLOAT_EQ(view.OriginPoint().y, c.origin.y);
  }
  view.ZoomToShowImageSize({1600, 400}, {400, 100});
  EXPECT_FLOAT_EQ(view.CurrentZoomValue(), 2.0f);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, -600);
  EXPECT_FLOAT_EQ(view.OriginPoint().y, -50);
  EXPECT_TRUE(rec.zooms.empty());  // these send no zoom callback
}

TEST(SPImageViewPan, DraggingNeverUncoversTheView) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  Recorder rec;
  view.SetDelegate(&rec);
  view.SetZoomValue(2.0f);  // 1600 × 400 at (−600, −50)
  struct Drag {
    float dx, dy;
    IVPoint origin;
  } drags[] = {
      {+10, +10, {-590, -60}},     // right and down (the screen's y)
      {+1000, 0, {0, -60}},        // held at the left edge
      {-5000, 0, {-1200, -60}},    // held at the right edge
      {0, +1000, {-1200, -100}},   // held at the bottom
      {0, -1000, {-1200, 0}},      // held at the top
  };
  for (const Drag &d : drags) {
    view.MouseDragged(d.dx, d.dy);
    EXPECT_FLOAT_EQ(view.OriginPoint().x, d.origin.x);
    EXPECT_FLOAT_EQ(view.OriginPoint().y, d.origin.y);
  }
  EXPECT_EQ(rec.moves, 5);
  // At the fit a wide image is centred vertically (origin y above 0): only x could move, and it
  // spans the view exactly.
  view.ZoomToFit();
  view.MouseDragged(30, 30);
  EXPECT_FLOAT_EQ(view.OriginPoint().x, 0);
  EXPECT_FLOAT_EQ(view.OriginPoint().y, 100);
}

TEST(SPImageViewCoordinates, MatricesMapTheImageOntoTheShownRectangle) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  view.ZoomToRect({{100, 50}, {100, 50}});  // 2800 × 700 at (−325, −112.5)
  const IVMatrix to_view = view.ImageToViewTransformMatrix();
  const IVMatrix to_image = view.ViewToImageTransformMatrix();
  EXPECT_FLOAT_EQ(to_view.a, 3.5f);
  EXPECT_FLOAT_EQ(to_view.d, 3.5f);
  EXPECT_FLOAT_EQ(to_view.b, 0);
  EXPECT_FLOAT_EQ(to_view.c, 0);
  const IVPoint corner = to_view.Apply({800, 200});
  EXPECT_FLOAT_EQ(corner.x, view.UpperRightCornerPoint().x);
  EXPECT_FLOAT_EQ(corner.y, view.UpperRightCornerPoint().y);
  const IVPoint centre = to_image.Apply({200, 150});
  EXPECT_FLOAT_EQ(centre.x, 150);
  EXPECT_FLOAT_EQ(centre.y, 75);
  const IVRect fitted = view.ConsistImageFrame();
  EXPECT_FLOAT_EQ(fitted.origin.y, 100);
  EXPECT_FLOAT_EQ(fitted.size.width, 400);
}

TEST(SPImageViewFocus, FollowsWhichSidesOutgrowTheBounds) {
  SPImageView view({400, 300}, true);
  GdkPixbuf *image = TwoBands(200, 100, 0xFF0000, 0x0000FF);  // fitted 200 × 100 at (100, 100)
  view.SetImage(image);
  g_object_unref(image);
  const IVPoint m{200, 150};
  struct Case {
    IVSize bounds;
    IVPoint p, want;
  } cases[] = {
      {{400, 300}, {0, 0}, m},         // no point: the fitted centre
      {{400, 300}, {10, 20}, m},       // smaller in both
      {{150, 300}, {10, 20}, {10, m.y}},  // wider than the bounds
      {{400, 80}, {10, 20}, {m.x, 20}},   // taller
      {{150, 80}, {10, 20}, {10, 20}},    // larger in both
      {{150, 80}, {0, 0}, m},             // no point, even when larger
      {{200, 300}, {10, 20}, {10, 20}},   // equal in width
      {{400, 100}, {10, 20}, {10, 20}},   // equal in height
  };
  for (const Case &c : cases) {
    view.SetBoundsSize(c.bounds);
    const IVPoint f = view.GetFocusPiont(c.p);
    EXPECT_FLOAT_EQ(f.x, c.want.x);
    EXPECT_FLOAT_EQ(f.y, c.want.y);
  }
}

uint32_t PixelAt(cairo_surface_t *surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char *row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t *>(row)[x];
}

// Drawn with the model's y upwards: the image's top band lands above its bottom band, the rows
// outside the fitted rectangle stay clear, and the shown size is published.
TEST(SPImageViewDraw, DrawsTheShownRectangleUpright) {
  ShownInfo info;
  SetImageViewShownInfo(&info);
  SPImageView view({400, 300}, true);
  view.SetNeedRemeberSize(true);
  GdkPixbuf *image = TwoBands(800, 200, 0x00FF00, 0x0000FF);
  view.SetImage(image);
  g_object_unref(image);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
  cairo_t *cr = cairo_create(surface);
  view.Draw(cr);
  EXPECT_EQ(PixelAt(surface, 200, 50), 0u);
  EXPECT_EQ(PixelAt(surface, 200, 120), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(surface, 200, 180), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(surface, 200, 250), 0u);
  EXPECT_EQ(info.clears, 1);
  view.SetZoomValue(2.0f);  // 1600 × 400 at (−600, −50): screen rows −50 .. 350
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  view.Draw(cr);
  EXPECT_EQ(PixelAt(surface, 10, 5), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(surface, 10, 140), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(surface, 10, 160), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(surface, 390, 295), 0xFF0000FFu);
  EXPECT_EQ(info.updates, 1);
  EXPECT_FLOAT_EQ(info.shown.width, 1600);
  EXPECT_FLOAT_EQ(info.shown.height, 400);
  EXPECT_FLOAT_EQ(info.centre.x, 400);  // (200 + 600) ÷ 2
  EXPECT_FLOAT_EQ(info.centre.y, 100);  // (150 + 50) ÷ 2
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  SetImageViewShownInfo(nullptr);
}

// The pair: zooming or dragging one half puts the other at the same zoom and origin, once.
TEST(DPImageViewPair, HalvesKeptInStepWithoutEcho) {
  g_lines.clear();
  SetImageViewLogSink(Capture);
  DPImageView pair({800, 300});
  Recorder rec;
  pair.SetDelegate(&rec);
  GdkPixbuf *left = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  GdkPixbuf *right = TwoBands(800, 200, 0x00FF00, 0x0000FF);
  pair.UpdateImage(left, right);
  ASSERT_NE(pair.Left(), nullptr);
  SPImageView *l = pair.Left(), *r = pair.Right();
  EXPECT_FLOAT_EQ(l->BoundsSize().width, 400);
  EXPECT_FLOAT_EQ(r->BoundsSize().width, 400);
  EXPECT_EQ(rec.zooms.size(), 2u);  // each half's image
  pair.UpdateImage(left, right);
  EXPECT_EQ(pair.Left(), l);  // made once
  g_object_unref(left);
  g_object_unref(right);
  rec.zooms.clear();

  const int right_redraws = r->RedrawCount();
  l->ScrollWheel(1, {100, 40});
  EXPECT_FLOAT_EQ(r->CurrentZoomValue(), l->CurrentZoomValue());
  EXPECT_FLOAT_EQ(r->OriginPoint().x, l->OriginPoint().x);
  EXPECT_FLOAT_EQ(r->OriginPoint().y, l->OriginPoint().y);
  EXPECT_EQ(rec.zooms, std::vector<float>{l->CurrentZoomValue()});  // once: no echo
  EXPECT_EQ(r->RedrawCount(), right_redraws + 1);

  r->SetZoomValue(2.0f);
  r->MouseDragged(-50, 0);
  EXPECT_FLOAT_EQ(l->CurrentZoomValue(), 2.0f);
  EXPECT_FLOAT_EQ(l->OriginPoint().x, r->OriginPoint().x);
  EXPECT_FLOAT_EQ(l->OriginPoint().y, r->OriginPoint().y);
  EXPECT_EQ(rec.zooms.size(), 2u);  // the drag is no zoom

  g_lines.clear();
  pair.ZoomToFit();
  pair.ZoomIn();
  pair.ZoomOut();
  pair.ZoomToActual();
  pair.ZoomToRect({{0, 0}, {100, 100}});
  pair.ZoomToShowImageSize({800, 200}, {400, 100});
  EXPECT_EQ(g_lines, (std::vector<std::string>{
                         "-[DPImageView zoomToFit]", "-[DPImageView zoomIn]", "-[DPImageView zoomOut]",
                         "-[DPImageView zoomToActual]", "-[DPImageView zoomToRect:]",
                         "-[DPImageView zoomToShowImageSize:centerPoint:]"}));
  EXPECT_FLOAT_EQ(pair.MinZoomValue(), 0.5f);
  EXPECT_FLOAT_EQ(pair.MaxZoomValue(), 4.0f);
  EXPECT_FLOAT_EQ(l->CurrentZoomValue(), r->CurrentZoomValue());
  SetImageViewLogSink(nullptr);
}

TEST(SPImageViewFile, ReadsAnImageOrAnswersNull) {
  EXPECT_EQ(ImageViewImageFromFile("/nonexistent/none.png"), nullptr);
  GdkPixbuf *image = TwoBands(30, 20, 0xFF0000, 0x0000FF);
  const std::string path = testing::TempDir() + "image_view_read.png";
  ASSERT_TRUE(gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(image);
  GdkPixbuf *read = ImageViewImageFromFile(path);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(read), 30);
  EXPECT_EQ(gdk_pixbuf_get_height(read), 20);
  g_object_unref(read);
  remove(path.c_str());
}

// The drawing areas: a wheel step over a half zooms both, about the pointer with y flipped.
TEST(DPImageViewGtk, WheelOverAHalfZoomsBoth) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  DPImageView pair({800, 300});
  GtkWidget *window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), pair.Widget());
  GdkPixbuf *left = TwoBands(800, 200, 0xFF0000, 0x0000FF);
  pair.UpdateImage(left, left);
  g_object_unref(left);
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration();
  GtkWidget *area = pair.Left()->Widget();
  GtkAllocation alloc;
  gtk_widget_get_allocation(area, &alloc);
  EXPECT_EQ(alloc.width, 400);
  EXPECT_EQ(alloc.height, 300);
  GdkEvent *event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
  event->scroll.direction = GDK_SCROLL_UP;
  event->scroll.x = 100;
  event->scroll.y = 260;  // 40 above the bottom
  gtk_widget_event(area, event);
  gdk_event_free(event);
  SPImageView *l = pair.Left(), *r = pair.Right();
  EXPECT_FLOAT_EQ(l->RelativeZoom(), 1.1f);
  EXPECT_FLOAT_EQ(l->FocusPoint().x, 100);
  EXPECT_FLOAT_EQ(r->OriginPoint().x, l->OriginPoint().x);
  EXPECT_FLOAT_EQ(r->CurrentZoomValue(), l->CurrentZoomValue());
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace lumetta::platform
