// skin_art DESCRIPTION OUTDIR [--check [--tolerance N]]: draws the skin's pictures (button faces,
// frames, check marks, icons, tiles, the gallery's sample picture) with Cairo from a description
// file (see skin.desc) and writes one PNG per picture. With --check nothing is written: each
// picture is drawn again and compared with the PNG of that name in OUTDIR; the run fails when a
// picture is missing, has another size, or a channel differs by more than the tolerance.
//
// Description lines (colours are #RRGGBB or #RRGGBBAA; a paint is a colour or
// vgrad:COLOUR:COLOUR, a vertical gradient over the shape's height):
//   picture NAME WIDTH HEIGHT         starts a transparent picture
//   rrect X Y W H RADIUS PAINT        a filled rounded rectangle
//   rframe X Y W H RADIUS WIDTH COLOUR  its outline
//   clear X Y W H RADIUS              makes a rounded rectangle fully transparent
//   circle CX CY R PAINT
//   ring CX CY R WIDTH COLOUR         a circle's outline, centred on the radius
//   polyline WIDTH COLOUR X Y X Y ...  round caps and joins
//   polygon PAINT X Y X Y ...
//   checker SIZE COLOUR COLOUR        the whole picture in squares
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

bool ParseColour(const std::string &t, Rgba *out) {
  if ((t.size() != 7 && t.size() != 9) || t[0] != '#') return false;
  unsigned v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < (t.size() - 1) / 2; ++i) {
    char *end = nullptr;
    std::string hex = t.substr(1 + 2 * i, 2);
    v[i] = static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
    if (*end) return false;
  }
  *out = Rgba{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
  return true;
}

// Sets the paint as the source for a shape spanning y0..y1.
bool SetPaint(cairo_t *cr, const std::string &paint, double y0, double y1) {
  Rgba a, b;
  if (paint.rfind("vgrad:", 0) == 0) {
    size_t colon = paint.find(':', 6);
    if (colon == std::string::npos || !ParseColour(paint.substr(6, colon - 6), &a) ||
        !ParseColour(paint.substr(colon + 1), &b))
      return false;
    cairo_pattern_t *p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(p, 0, a.r, a.g, a.b, a.a);
    cairo_pattern_add_color_stop_rgba(p, 1, b.r, b.g, b.b, b.a);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return true;
  }
  if (!ParseColour(paint, &a)) return false;
  cairo_set_source_rgba(cr, a.r, a.g, a.b, a.a);
  return true;
}

void RoundRect(cairo_t *cr, double x, double y, double w, double h, double r) {
  r = std::min(r, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

struct Picture {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::string> lines;  // drawing commands
  int line_no = 0;
};

// Draws one picture; false with a message on a bad command.
bool Draw(const Picture &pic, cairo_surface_t **out) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pic.width, pic.height);
  cairo_t *cr = cairo_create(s);
  bool ok = true;
  for (const std::string &line : pic.lines) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    auto bad = [&] {
      std::fprintf(stderr, "skin_art: %s: bad command \"%s\"\n", pic.name.c_str(), line.c_str());
      ok = false;
    };
    if (op == "rrect") {
      double x, y, w, h, r;
      std::string paint;
      if (!(in >> x >> y >> w >> h >> r >> paint) || !SetPaint(cr, paint, y, y + h)) {
        bad();
        break;
      }
      RoundRect(cr, x, y, w, h, r);
      cairo_fill(cr);
    } else if (op == "clear") {
      double x, y, w, h, r;
      if (!(in >> x >> y >> w >> h >> r)) {
        bad();
        break;
      }
      RoundRect(cr, x, y, w, h, r);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_fill(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else if (op == "rframe") {
      double x, y, w, h, r, lw;
      std::string colour;
      if (!(in >> x >> y >> w >> h >> r >> lw >> colour) || !SetPaint(cr, colour, y, y + h)) {
        bad();
        break;
      }
      RoundRect(cr, x + lw / 2, y + lw / 2, w - lw, h - lw, r);
      cairo_set_line_width(cr, lw);
      cairo_stroke(cr);
    } else if (op == "circle") {
      double cx, cy, r;
      std::string paint;
      if (!(in >> cx >> cy >> r >> paint) || !SetPaint(cr, paint, cy - r, cy + r)) {
        bad();
        break;
      }
      cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
      cairo_fill(cr);
    } else if (op == "ring") {
      double cx, cy, r, lw;
      std::string colour;
      if (!(in >> cx >> cy >> r >> lw >> colour) || !SetPaint(cr, colour, cy - r, cy + r)) {
        bad();
        break;
      }
      cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
      cairo_set_line_width(cr, lw);
      cairo_stroke(cr);
    } else if (op == "polyline" || op == "polygon") {
      double lw = 0;
      std::string paint;
      if (op == "polyline" && !(in >> lw)) {
        bad();
        break;
      }
      in >> paint;
      std::vector<double> xy;
      for (double v; in >> v;) xy.push_back(v);
      if (xy.size() < 4 || xy.size() % 2) {
        bad();
        break;
      }
      double y0 = xy[1], y1 = xy[1];
      for (size_t i = 1; i < xy.size(); i += 2) y0 = std::min(y0, xy[i]), y1 = std::max(y1, xy[i]);
      if (!SetPaint(cr, paint, y0, y1)) {
        bad();
        break;
      }
      cairo_move_to(cr, xy[0], xy[1]);
      for (size_t i = 2; i < xy.size(); i += 2) cairo_line_to(cr, xy[i], xy[i + 1]);
      if (op == "polygon") {
        cairo_close_path(cr);
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, lw);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
      }
    } else if (op == "checker") {
      int size;
      std::string c1, c2;
      if (!(in >> size >> c1 >> c2) || size < 1) {
        bad();
        break;
      }
      for (int y = 0; y < pic.height; y += size)
        for (int x = 0; x < pic.width; x += size) {
          if (!SetPaint(cr, ((x + y) / size) % 2 ? c2 : c1, 0, 1)) {
            bad();
            break;
          }
          cairo_rectangle(cr, x, y, size, size);
          cairo_fill(cr);
        }
    } else {
      bad();
      break;
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  if (!ok) {
    cairo_surface_destroy(s);
    return false;
  }
  *out = s;
  return true;
}

// Worst channel difference between two ARGB32 surfaces of one size.
int Difference(cairo_surface_t *a, cairo_surface_t *b) {
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char *ra = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char *rb = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    for (int x = 0; x < w * 4; ++x) worst = std::max(worst, std::abs(int(ra[x]) - int(rb[x])));
  }
  return worst;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DESCRIPTION OUTDIR [--check [--tolerance N]]\n", argv[0]);
    return 2;
  }
  bool check = false;
  int tolerance = 0;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--check") check = true;
    else if (a == "--tolerance" && i + 1 < argc) tolerance = std::atoi(argv[++i]);
    else return 2;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "skin_art: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<Picture> pictures;
  std::string line;
  for (int n = 1; std::getline(file, line); ++n) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "picture") {
      Picture p;
      p.line_no = n;
      if (!(in >> p.name >> p.width >> p.height) || p.width < 1 || p.height < 1 || p.width > 4096 ||
          p.height > 4096 || p.name.find('/') != std::string::npos || p.name.find("..") != std::string::npos) {
        std::fprintf(stderr, "skin_art: line %d: bad picture\n", n);
        return 1;
      }
      pictures.push_back(p);
    } else if (pictures.empty()) {
      std::fprintf(stderr, "skin_art: line %d: a command before the first picture\n", n);
      return 1;
    } else {
      pictures.back().lines.push_back(line.substr(start));
    }
  }
  int failures = 0;
  for (const Picture &p : pictures) {
    cairo_surface_t *s = nullptr;
    if (!Draw(p, &s)) return 1;
    std::string path = std::string(argv[2]) + "/" + p.name + ".png";
    if (check) {
      cairo_surface_t *ref = cairo_image_surface_create_from_png(path.c_str());
      if (cairo_surface_status(ref) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(ref) != p.width ||
          cairo_image_surface_get_height(ref) != p.height) {
        std::fprintf(stderr, "skin_art: %s is missing or not %dx%d\n", path.c_str(), p.width, p.height);
        ++failures;
      } else if (int d = Difference(s, ref); d > tolerance) {
        std::fprintf(stderr, "skin_art: %s differs by %d (tolerance %d)\n", path.c_str(), d, tolerance);
        ++failures;
      }
      cairo_surface_destroy(ref);
    } else if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "skin_art: cannot write %s\n", path.c_str());
      ++failures;
    }
    cairo_surface_destroy(s);
  }
  std::printf("skin_art: %zu pictures %s\n", pictures.size(), check ? (failures ? "differ" : "match") : "written");
  return failures ? 1 : 0;
}
