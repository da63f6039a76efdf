// app_icons OUTDIR [--check]: draws the program's icons with Cairo: "lumetta.png" (256 x 256, the
// desktop icon: a portrait frame with a soft face and a spark) and "IconNoThumb.png" (the picture
// shown while a photo has no thumbnail). With --check nothing is written: each file in OUTDIR
// must equal what is drawn, pixel for pixel.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Draws each icon into an in-memory Cairo surface, then either writes it as a PNG or compares it
// with the PNG already in the output directory. main walks a table pairing a file name, size and
// pixel format with a drawing function, so both modes run the same drawing code. The drawing
// functions use fixed pixel coordinates that fit the sizes in that table, so a size and its
// function must change together. The exit code is 0 on success, 1 for a difference, 2 for wrong
// usage and 3 for a failed write.
void RoundedRect(cairo_t *cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  // cairo_arc first draws a line from the current point to the start of the arc, so the four
  // corners bring the straight sides with them.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
}

void DrawAppIcon(cairo_t *cr) {
  RoundedRect(cr, 16, 16, 224, 224, 44);
  cairo_pattern_t *back = cairo_pattern_create_linear(0, 16, 0, 240);
  cairo_pattern_add_color_stop_rgb(back, 0, 0.98, 0.62, 0.55);
  cairo_pattern_add_color_stop_rgb(back, 1, 0.72, 0.27, 0.46);
  cairo_set_source(cr, back);
  // The preserving call keeps the path for the fill below. The clip is never reset, so it also
  // cuts the shoulders, whose arc ends at y = 250, at the frame's lower edge, y = 240.
  cairo_clip_preserve(cr);  // the face stays inside the frame
  cairo_fill(cr);
  cairo_pattern_destroy(back);
  // The face: an oval with shoulders.
  cairo_set_source_rgba(cr, 1, 0.93, 0.88, 0.95);
  // The unit circle becomes an oval from (82, 54) to (174, 170). Points are transformed as they
  // are added, so the scale can be undone before the fill.
  cairo_save(cr);
  cairo_translate(cr, 128, 112);
  cairo_scale(cr, 46, 58);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  cairo_arc(cr, 128, 250, 84, M_PI, 2 * M_PI);
  cairo_fill(cr);
  // The spark of retouching.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 190, 44);
  for (int i = 1; i <= 8; ++i) {
    // Odd steps give the inner radius 8, even ones the tips at 24. Step 1 is at -45 degrees, about
    // (195.7, 62.3); step 8 is back at the starting tip (190, 44).
    double angle = i * M_PI / 4 - M_PI / 2, radius = i % 2 ? 8 : 24;
    cairo_line_to(cr, 190 + radius * std::cos(angle), 68 + radius * std::sin(angle));
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DrawNoThumb(cairo_t *cr) {
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
  cairo_set_line_width(cr, 4);
  RoundedRect(cr, 20, 24, 88, 72, 8);
  cairo_stroke(cr);
  cairo_move_to(cr, 28, 88);
  cairo_line_to(cr, 56, 56);
  cairo_line_to(cr, 76, 76);
  cairo_line_to(cr, 88, 64);
  cairo_line_to(cr, 100, 88);
  cairo_stroke(cr);
  cairo_arc(cr, 84, 44, 7, 0, 2 * M_PI);
  cairo_fill(cr);
}

bool SameAs(cairo_surface_t *drawn, const std::string &path) {
  cairo_surface_t *file = cairo_image_surface_create_from_png(path.c_str());
  // A missing or unreadable file yields a surface with an error status, not a null pointer, so it
  // counts as different and can still be destroyed below.
  bool same = cairo_surface_status(file) == CAIRO_STATUS_SUCCESS &&
              cairo_image_surface_get_width(file) == cairo_image_surface_get_width(drawn) &&
              cairo_image_surface_get_height(file) == cairo_image_surface_get_height(drawn);
  if (same) {
    cairo_surface_flush(drawn);
    int h = cairo_image_surface_get_height(drawn), w = cairo_image_surface_get_width(drawn);
    // Each row is found by its own surface's stride and compared over 4 * w bytes, which leaves
    // out any padding at the row's end.
    for (int y = 0; y < h && same; ++y)
      same = std::memcmp(cairo_image_surface_get_data(file) + y * cairo_image_surface_get_stride(file),
                         cairo_image_surface_get_data(drawn) + y * cairo_image_surface_get_stride(drawn), 4 * w) == 0;
  }
  cairo_surface_destroy(file);
  return same;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: app_icons OUTDIR [--check]\n");
    return 2;
  }
  std::string out = argv[1];
  bool check = argc > 2 && std::string(argv[2]) == "--check";
  struct Icon {
    const char *name;
    int w, h;
    cairo_format_t format;
    void (*draw)(cairo_t *);
  } icons[] = {{"lumetta.png", 256, 256, CAIRO_FORMAT_ARGB32, DrawAppIcon},
               {"IconNoThumb.png", 128, 120, CAIRO_FORMAT_RGB24, DrawNoThumb}};
  int result = 0;
  // A failure does not stop the loop, so one run reports every icon that differs or cannot be
  // written.
  for (const Icon &icon : icons) {
    cairo_surface_t *surface = cairo_image_surface_create(icon.format, icon.w, icon.h);
    cairo_t *cr = cairo_create(surface);
    icon.draw(cr);
    cairo_destroy(cr);
    std::string path = out + "/" + icon.name;
    if (check) {
      if (!SameAs(surface, path)) {
        std::fprintf(stderr, "%s differs from what app_icons draws\n", path.c_str());
        result = 1;
      }
    } else if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      result = 3;
    }
    cairo_surface_destroy(surface);
  }
  return result;
}
