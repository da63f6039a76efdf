// shape_art DESCRIPTION OUTDIR: draws makeup model pictures from a description of procedural
// strokes and soft shapes (see eyes.desc) and writes one PNG per picture plane and a manifest
// for makeup_pack.
//
// A picture is ground plus ink: each shape gives every pixel a coverage 0..1 times its ink value,
// the largest one wins, and the pixel is ground + or - that amount (ink darkens a white ground
// and brightens a black one). A "bgr" picture mixes each shape's colour over a ground colour by
// the coverage instead. Curves pass through three points (a quadratic whose middle lies on the
// middle point); widths and lengths taper through three values the same way.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct V2 {
  double x = 0, y = 0;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(double k, V2 a) { return {k * a.x, k * a.y}; }
double Len(V2 a) { return std::hypot(a.x, a.y); }

// The quadratic through p0 (t = 0), m (t = 0.5) and p1 (t = 1).
V2 Through(V2 p0, V2 m, V2 p1, double t) {
  const V2 c = 2.0 * m - 0.5 * (p0 + p1);
  const double u = 1 - t;
  return u * u * p0 + 2 * u * t * c + t * t * p1;
}
double Taper(double a, double m, double b, double t) {
  const double c = 2 * m - 0.5 * (a + b), u = 1 - t;
  return u * u * a + 2 * u * t * c + t * t * b;
}

// A polyline with a half width at every vertex.
struct Stroke {
  std::vector<V2> p;
  std::vector<double> half;
};

// Distance from q to segment a-b and the position along it (0..1).
double SegDist(V2 q, V2 a, V2 b, double *t) {
  const V2 d = b - a;
  const double l2 = d.x * d.x + d.y * d.y;
  *t = l2 > 0 ? std::clamp(((q.x - a.x) * d.x + (q.y - a.y) * d.y) / l2, 0.0, 1.0) : 0.0;
  return Len(q - (a + *t * d));
}

double StrokeCoverage(const Stroke &s, V2 q, double soft) {
  double best = 0;
  for (size_t i = 0; i + 1 < s.p.size(); ++i) {
    double t;
    const double d = SegDist(q, s.p[i], s.p[i + 1], &t);
    const double hw = s.half[i] + (s.half[i + 1] - s.half[i]) * t;
    best = std::max(best, std::clamp((hw - d) / soft + 0.5, 0.0, 1.0));
  }
  return best;
}

bool InsidePolygon(const std::vector<V2> &poly, V2 q) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const V2 a = poly[i], b = poly[j];
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// One shape: coverage at a point, its ink value (Gray) and its colour (BGR).
struct Shape {
  std::function<double(V2)> coverage;
  double ink = 255;
  Rgb color;
};

struct Plane {
  std::vector<Shape> shapes;
};

struct Picture {
  std::string kind, stem;
  int w = 0, h = 0;
  bool bgr = false;
  double ground = 255;
  Rgb ground_color{128, 128, 128};
  std::vector<std::pair<int, int>> points;
  std::vector<std::string> colors;  // "#RRGGBB" as written
  std::vector<Plane> planes;
};

bool ParseColor(const std::string &s, Rgb *c) {
  if (s.size() != 7 || s[0] != '#') return false;
  unsigned v = 0;
  if (std::sscanf(s.c_str() + 1, "%6x", &v) != 1) return false;
  *c = Rgb{double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255)};
  return true;
}

// Reads numbers; false when there are fewer than asked.
bool Nums(std::istringstream &s, std::vector<double> *out, size_t n) {
  out->resize(n);
  for (size_t i = 0; i < n; ++i)
    if (!(s >> (*out)[i])) return false;
  return true;
}

Stroke CurveStroke(V2 p0, V2 m, V2 p1, double w0, double wm, double w1, int steps) {
  Stroke s;
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    s.p.push_back(Through(p0, m, p1, t));
    s.half.push_back(std::max(0.05, Taper(w0, wm, w1, t) / 2));
  }
  return s;
}

// Parses one shape line into `shape` (after the keyword); false on a bad line.
bool ParseShape(const std::string &key, std::istringstream &s, Shape *shape) {
  std::vector<double> a;
  if (key == "lens") {  // region between two curves that share their ends
    if (!Nums(s, &a, 10)) return false;
    const V2 p0{a[0], a[1]}, top{a[2], a[3]}, p1{a[4], a[5]}, bottom{a[6], a[7]};
    const double soft = std::max(a[9], 0.05);
    shape->ink = a[8];
    std::vector<V2> poly;
    for (int i = 0; i <= 64; ++i) poly.push_back(Through(p0, top, p1, i / 64.0));
    for (int i = 63; i >= 1; --i) poly.push_back(Through(p0, bottom, p1, i / 64.0));
    Stroke edge;
    edge.p = poly;
    edge.p.push_back(poly[0]);
    edge.half.assign(edge.p.size(), 0.0);
    shape->coverage = [poly, edge, soft](V2 q) {
      double t, d = 1e9;
      for (size_t i = 0; i + 1 < edge.p.size(); ++i) d = std::min(d, SegDist(q, edge.p[i], edge.p[i + 1], &t));
      const double signed_d = InsidePolygon(poly, q) ? d : -d;
      return std::clamp(signed_d / soft + 0.5, 0.0, 1.0);
    };
    return true;
  }
  if (key == "stroke") {  // a band along a curve, tapering through three widths
    if (!Nums(s, &a, 11)) return false;
    const Stroke st = CurveStroke({a[0], a[1]}, {a[2], a[3]}, {a[4], a[5]}, a[6], a[7], a[8], 48);
    const double soft = std::max(a[10], 0.05);
    shape->ink = a[9];
    shape->coverage = [st, soft](V2 q) { return StrokeCoverage(st, q, soft); };
    return true;
  }
  if (key == "strands") {  // hairs rooted along a curve, leaning away from it
    // n dir x0 y0 xm ym x1 y1 len0 lenm len1 tilt0 tilt1 width curl ink soft
    if (!Nums(s, &a, 17)) return false;
    const int n = int(a[0]);
    const double dir = a[1] < 0 ? -1 : 1;
    const V2 p0{a[2], a[3]}, m{a[4], a[5]}, p1{a[6], a[7]};
    const double width = a[13], curl = a[14], soft = std::max(a[16], 0.05);
    if (n < 1 || n > 400) return false;
    shape->ink = a[15];
    std::vector<Stroke> hairs;
    for (int i = 0; i < n; ++i) {
      const double t = (i + 0.5) / n;
      const V2 root = Through(p0, m, p1, t);
      const V2 tan = Through(p0, m, p1, std::min(t + 0.01, 1.0)) - Through(p0, m, p1, std::max(t - 0.01, 0.0));
      V2 normal{tan.y, -tan.x};
      normal = (1.0 / Len(normal)) * normal;
      if (normal.y * dir < 0) normal = -1.0 * normal;
      const double len = Taper(a[8], a[9], a[10], t);
      const double tilt = (a[11] + (a[12] - a[11]) * t) * M_PI / 180.0;
      const V2 lean{normal.x * std::cos(tilt) - normal.y * std::sin(tilt), normal.x * std::sin(tilt) + normal.y * std::cos(tilt)};
      const V2 side{-lean.y, lean.x};
      const V2 tip = root + len * lean;
      const V2 mid = root + (0.5 * len) * lean + (curl * len) * side;
      hairs.push_back(CurveStroke(root, mid, tip, width, width * 0.7, width * 0.15, 12));
    }
    shape->coverage = [hairs, soft](V2 q) {
      double best = 0;
      for (const Stroke &hair : hairs) best = std::max(best, StrokeCoverage(hair, q, soft));
      return best;
    };
    return true;
  }
  if (key == "blob") {  // a soft elliptical spot: cx cy rx ry angle ink
    if (!Nums(s, &a, 6)) return false;
    const double cx = a[0], cy = a[1], rx = std::max(a[2], 0.5), ry = std::max(a[3], 0.5), ang = a[4] * M_PI / 180;
    shape->ink = a[5];
    shape->coverage = [=](V2 q) {
      const double dx = q.x - cx, dy = q.y - cy;
      const double u = (dx * std::cos(ang) + dy * std::sin(ang)) / rx, v = (-dx * std::sin(ang) + dy * std::cos(ang)) / ry;
      return std::exp(-2.0 * (u * u + v * v));
    };
    return true;
  }
  if (key == "ring") {  // an annulus with soft edges: cx cy r0 r1 soft ink (r0 0 gives a disc)
    if (!Nums(s, &a, 6)) return false;
    const double cx = a[0], cy = a[1], r0 = a[2], r1 = a[3], soft = std::max(a[4], 0.05);
    shape->ink = a[5];
    shape->coverage = [=](V2 q) {
      const double d = Len(q - V2{cx, cy});
      const double inner = r0 > 0 ? std::clamp((d - r0) / soft + 0.5, 0.0, 1.0) : 1.0;
      return inner * std::clamp((r1 - d) / soft + 0.5, 0.0, 1.0);
    };
    return true;
  }
  if (key == "rays") {  // seeded radial fibres: seed n cx cy r0 r1 width soft ink
    if (!Nums(s, &a, 9)) return false;
    uint32_t state = uint32_t(a[0]);
    auto next = [&state]() {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / double(1u << 24);
    };
    const int n = int(a[1]);
    if (n < 1 || n > 2000) return false;
    const V2 c{a[2], a[3]};
    const double soft = std::max(a[7], 0.05);
    std::vector<Stroke> fibres;
    for (int i = 0; i < n; ++i) {
      const double ang = 2 * M_PI * next(), bend = (next() - 0.5) * 0.3;
      const double from = a[4] + (a[5] - a[4]) * 0.3 * next(), to = a[5] - (a[5] - a[4]) * 0.3 * next();
      const V2 d0{std::cos(ang), std::sin(ang)}, d1{std::cos(ang + bend), std::sin(ang + bend)};
      const V2 dm{std::cos(ang + bend / 2), std::sin(ang + bend / 2)};
      fibres.push_back(CurveStroke(c + from * d0, c + (0.5 * (from + to)) * dm, c + to * d1, a[6] * 0.6, a[6], a[6] * 0.4, 16));
    }
    shape->ink = a[8];
    shape->coverage = [fibres, soft](V2 q) {
      double best = 0;
      for (const Stroke &f : fibres) best = std::max(best, StrokeCoverage(f, q, soft));
      return best;
    };
    return true;
  }
  if (key == "speckle") {  // seeded dots inside an ellipse: seed n cx cy rx ry r0 r1 ink
    if (!Nums(s, &a, 9)) return false;
    uint32_t state = uint32_t(a[0]);
    auto next = [&state]() {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / double(1u << 24);
    };
    struct Dot {
      V2 c;
      double r, k;
    };
    std::vector<Dot> dots;
    const int n = int(a[1]);
    if (n < 1 || n > 20000) return false;
    while (int(dots.size()) < n) {
      const double u = 2 * next() - 1, v = 2 * next() - 1;
      const double r = a[6] + (a[7] - a[6]) * next(), k = 0.5 + 0.5 * next();
      if (u * u + v * v <= 1) dots.push_back({{a[2] + u * a[4], a[3] + v * a[5]}, r, k});
    }
    shape->ink = a[8];
    shape->coverage = [dots](V2 q) {
      double best = 0;
      for (const Dot &d : dots) {
        const double dist = Len(q - d.c);
        if (dist < d.r + 1) best = std::max(best, d.k * std::clamp(d.r - dist + 0.5, 0.0, 1.0));
      }
      return best;
    };
    return true;
  }
  return false;
}

bool Read(const std::string &path, std::vector<Picture> *pics, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    s >> key;
    bool ok = true;
    Picture *p = pics->empty() ? nullptr : &pics->back();
    if (key == "model") {
      Picture np;
      ok = static_cast<bool>(s >> np.kind >> np.stem) && np.stem.find('/') == std::string::npos &&
           np.stem.find("..") == std::string::npos;
      np.planes.emplace_back();
      if (ok) pics->push_back(np);
    } else if (!p) {
      ok = false;
    } else if (key == "size") {
      ok = static_cast<bool>(s >> p->w >> p->h) && p->w >= 4 && p->h >= 4 && p->w <= 4096 && p->h <= 4096;
    } else if (key == "ground") {
      std::string g;
      ok = static_cast<bool>(s >> g);
      if (ok && g[0] == '#') ok = ParseColor(g, &p->ground_color);
      else if (ok) p->ground = std::stod(g);
    } else if (key == "bgr") {
      p->bgr = true;
    } else if (key == "point") {
      int x, y;
      ok = static_cast<bool>(s >> x >> y);
      if (ok) p->points.emplace_back(x, y);
    } else if (key == "color") {
      std::string c;
      Rgb dummy;
      ok = static_cast<bool>(s >> c) && ParseColor(c, &dummy);
      if (ok) p->colors.push_back(c);
    } else if (key == "plane") {
      p->planes.emplace_back();
    } else {
      Shape shape;
      ok = ParseShape(key, s, &shape);
      if (ok && p->bgr) {
        std::string c;
        ok = static_cast<bool>(s >> c) && ParseColor(c, &shape.color);
      }
      if (ok) p->planes.back().shapes.push_back(shape);
    }
    if (!ok) {
      *error = path + ":" + std::to_string(n) + ": bad line";
      return false;
    }
  }
  for (const Picture &p : *pics)
    if (p.w == 0) {
      *error = path + ": model " + p.stem + " needs a size";
      return false;
    }
  return true;
}

bool WritePng(const std::string &path, const std::vector<uint8_t> &px, int w, int h, bool bgr) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = bgr ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
  return png_image_write_to_file(&image, path.c_str(), 0, px.data(), bgr ? 3 * w : w, nullptr) != 0;
}

// Pixel centres at whole coordinates, as the engine's key points.
std::vector<uint8_t> Draw(const Picture &pic, const Plane &plane) {
  std::vector<uint8_t> px(size_t(pic.w) * pic.h * (pic.bgr ? 3 : 1));
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      const V2 q{double(x), double(y)};
      if (pic.bgr) {
        Rgb c = pic.ground_color;
        for (const Shape &s : plane.shapes) {
          const double k = s.coverage(q);
          c = Rgb{c.r + (s.color.r - c.r) * k, c.g + (s.color.g - c.g) * k, c.b + (s.color.b - c.b) * k};
        }
        uint8_t *o = &px[(size_t(y) * pic.w + x) * 3];
        o[0] = uint8_t(std::lround(std::clamp(c.b, 0.0, 255.0)));
        o[1] = uint8_t(std::lround(std::clamp(c.g, 0.0, 255.0)));
        o[2] = uint8_t(std::lround(std::clamp(c.r, 0.0, 255.0)));
        continue;
      }
      double amount = 0;
      for (const Shape &s : plane.shapes) amount = std::max(amount, s.ink * s.coverage(q));
      const double v = pic.ground >= 128 ? pic.ground - amount : pic.ground + amount;
      px[size_t(y) * pic.w + x] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  return px;
}

}  // namespace

// Writes every one-plane picture of a description as C++ source: for a model of stem S, the
// constants kBuiltinS Width, Height, Pitch (the row bytes rounded up to a multiple of 4), its key
// points and its pixels at that pitch (grey, or blue, green, red), for pictures built into the
// program.
bool WriteInclude(const std::vector<Picture> &pics, const std::string &desc, const std::string &path) {
  std::ofstream f(path);
  f << "// Made by tools/makeup_art/shape_art --include from " << desc << "; do not edit.\n";
  for (const Picture &p : pics) {
    if (p.planes.size() != 1) return false;
    std::string name = "kBuiltin";
    bool up = true;
    for (char c : p.stem) {
      if (c == '_') {
        up = true;
        continue;
      }
      name += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
    // Grey rows, or blue, green, red rows, padded to a multiple of 4 bytes.
    const int bpp = p.bgr ? 3 : 1, row = p.w * bpp, pitch = (row + 3) / 4 * 4;
    const std::vector<uint8_t> px = Draw(p, p.planes[0]);
    f << "constexpr int32_t " << name << "Width = " << p.w << ", " << name << "Height = " << p.h << ", " << name
      << "Pitch = " << pitch << ";\n";
    f << "constexpr QBVPoint " << name << "Points[" << p.points.size() << "] = {";
    for (size_t i = 0; i < p.points.size(); ++i) f << (i ? ", " : "") << "{" << p.points[i].first << ", " << p.points[i].second << "}";
    f << "};\n";
    f << "alignas(4) constexpr uint8_t " << name << "Pixels[" << pitch * p.h << "] = {\n";
    for (int y = 0; y < p.h; ++y) {
      f << "   ";
      for (int x = 0; x < pitch; ++x) f << " " << (x < row ? int(px[size_t(y) * row + x]) : 0) << ",";
      f << "\n";
    }
    f << "};\n";
  }
  return static_cast<bool>(f);
}

int main(int argc, char **argv) {
  const bool include = argc == 4 && std::strcmp(argv[1], "--include") == 0;
  if (argc != 3 && !include) {
    std::fprintf(stderr, "usage: shape_art DESCRIPTION OUTDIR\n       shape_art --include DESCRIPTION FILE.inc\n");
    return 2;
  }
  std::vector<Picture> pics;
  std::string error;
  if (!Read(argv[include ? 2 : 1], &pics, &error)) {
    std::fprintf(stderr, "shape_art: %s\n", error.c_str());
    return 1;
  }
  if (include) {
    std::string desc = argv[2];
    desc = desc.substr(desc.find_last_of('/') + 1);
    if (!WriteInclude(pics, desc, argv[3])) {
      std::fprintf(stderr, "shape_art: cannot write %s (one-plane pictures only)\n", argv[3]);
      return 1;
    }
    return 0;
  }
  const std::string out = argv[2];
  std::string desc = argv[1];
  desc = desc.substr(desc.find_last_of('/') + 1);
  const std::string manifest_name = desc.substr(0, desc.find('.')) + ".manifest";
  std::ofstream m(out + "/" + manifest_name);
  m << "# Made by shape_art from " << desc << "; pack with makeup_pack pack " << manifest_name << " <block>\n";
  for (const Picture &p : pics) {
    m << "model " << p.kind << "\n";
    if (p.bgr) m << "format bgr\n";
    for (size_t i = 0; i < p.planes.size(); ++i) {
      const std::string file = p.planes.size() == 1 ? p.stem + ".png" : p.stem + "_" + std::to_string(i) + ".png";
      if (!WritePng(out + "/" + file, Draw(p, p.planes[i]), p.w, p.h, p.bgr)) {
        std::fprintf(stderr, "shape_art: cannot write %s/%s\n", out.c_str(), file.c_str());
        return 1;
      }
      m << "picture " << file << "\n";
    }
    for (const auto &pt : p.points) m << "point " << pt.first << " " << pt.second << "\n";
    for (const std::string &c : p.colors) m << "color " << c << "\n";
  }
  if (!m) {
    std::fprintf(stderr, "shape_art: cannot write the manifest into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
