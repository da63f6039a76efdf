// The lip picture and the lip gloss picture drawn from a description (see lips.desc); shared by
// lip_art, which writes them, and lip_fit, which measures them on labelled mouths.
#ifndef LUMETTA_TOOLS_LIP_DRAW_H
#define LUMETTA_TOOLS_LIP_DRAW_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lipart {

struct Blob {
  double cx, cy, rx, ry, peak;
};

struct Desc {
  int w = 0, h = 0;
  std::vector<std::pair<int, int>> points;
  double bow = 0, inset = 0, edge = 1, grow_top = 0, grow_bottom = 0, min_lip = 0;
  double upper_power = 0.8, lower_power = 0.9, open_top = 1.0, open_bottom = 1.0;
  double reach_top = 1.0, reach_bottom = 1.0;
  std::vector<Blob> blobs;
  // The margin left around the drawn lips (sides, top, bottom); below 0 the picture keeps its size.
  int margin_side = -1, margin_top = -1, margin_bottom = -1;
};

inline bool Read(const std::string &path, Desc *d, std::string *error) {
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
    if (key == "size") {
      ok = static_cast<bool>(s >> d->w >> d->h) && d->w > 8 && d->h > 8 && d->w <= 4096 && d->h <= 4096;
    } else if (key == "point") {
      int x, y;
      ok = static_cast<bool>(s >> x >> y);
      if (ok) d->points.emplace_back(x, y);
    } else if (key == "bow") {
      ok = static_cast<bool>(s >> d->bow) && d->bow >= 0 && d->bow < 0.9;
    } else if (key == "inset") {
      ok = static_cast<bool>(s >> d->inset) && d->inset >= 0;
    } else if (key == "grow") {
      ok = static_cast<bool>(s >> d->grow_top >> d->grow_bottom);
    } else if (key == "min_lip") {
      ok = static_cast<bool>(s >> d->min_lip) && d->min_lip >= 0;
    } else if (key == "arches") {
      ok = static_cast<bool>(s >> d->upper_power >> d->lower_power >> d->open_top >> d->open_bottom) &&
           d->upper_power > 0 && d->lower_power > 0 && d->open_top > 0 && d->open_bottom > 0;
    } else if (key == "reach") {
      ok = static_cast<bool>(s >> d->reach_top >> d->reach_bottom) && d->reach_top > 0 && d->reach_bottom > 0;
    } else if (key == "edge") {
      ok = static_cast<bool>(s >> d->edge) && d->edge > 0;
    } else if (key == "margin") {
      ok = static_cast<bool>(s >> d->margin_side >> d->margin_top >> d->margin_bottom) && d->margin_side >= 0 &&
           d->margin_top >= 0 && d->margin_bottom >= 0;
    } else if (key == "blob") {
      Blob b;
      ok = static_cast<bool>(s >> b.cx >> b.cy >> b.rx >> b.ry >> b.peak) && b.rx > 0 && b.ry > 0;
      if (ok) d->blobs.push_back(b);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = path + ":" + std::to_string(n) + ": bad line";
      return false;
    }
  }
  if (d->w == 0 || d->points.size() != 6) {
    *error = path + ": needs a size and six points";
    return false;
  }
  return true;
}

inline double Arch(double t, double power) { return std::pow(std::max(0.0, std::sin(M_PI * t)), power); }

inline std::vector<uint8_t> DrawLips(const Desc &d) {
  const auto &p = d.points;
  const double xl = p[0].first, xr = p[2].first;
  const double mid_c = (p[0].second + p[2].second) / 2.0;
  const double il = xl + d.inset, ir = xr - d.inset;
  std::vector<uint8_t> px(static_cast<size_t>(d.w) * d.h, 0);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      const double t = (x + 0.5 - xl) / (xr - xl);
      if (t <= 0 || t >= 1) continue;
      const double yc = p[0].second + (p[2].second - p[0].second) * t;
      // Upper lip: an arch whose two peaks stand `bow` above the middle point.
      const double up_h = d.reach_top * (mid_c - p[1].second) / (1.0 - d.bow);
      const double dip = 1.0 - d.bow * std::exp(-std::pow((t - 0.5) / 0.1, 2));
      const double top = yc - up_h * Arch(t, d.upper_power) * dip;
      const double bottom = yc + d.reach_bottom * (p[3].second - mid_c) * Arch(t, d.lower_power);
      const double py = y + 0.5;
      double inside = std::min(py - top, bottom - py);  // distance into the outer shape
      const double ti = (x + 0.5 - il) / (ir - il);
      if (ti > 0 && ti < 1) {
        // The opening: a lens between the inner points, widened by `grow` into the lips.
        // Its top edge runs from the corners to the inner top point as straight lines bent by
        // `open_top` (1 straight, above 1 toward the corner line), the way the upper teeth follow
        // the upper lip; its bottom edge is an arch of power `open_bottom`.
        const double tent = std::pow(1.0 - std::fabs(2.0 * ti - 1.0), d.open_top);
        const double itop0 = yc - (mid_c - p[4].second + d.grow_top) * tent;
        const double ibot0 = yc + (p[5].second - mid_c + d.grow_bottom) * Arch(ti, d.open_bottom);
        // Near the corners the lips keep at least `min_lip` of thickness, so the opening never
        // meets the outside.
        const double itop = std::max(itop0, top + d.min_lip), ibot = std::min(ibot0, bottom - d.min_lip);
        if (itop < ibot) {
          if (py > itop && py < ibot) inside = -1;
          else inside = std::min(inside, std::max(itop - py, py - ibot));
        }
      }
      const double v = std::clamp(inside / d.edge, 0.0, 1.0);
      px[static_cast<size_t>(y) * d.w + x] = static_cast<uint8_t>(std::lround(255 * v));
    }
  return px;
}

inline std::vector<uint8_t> DrawGloss(const Desc &d) {
  std::vector<uint8_t> px(static_cast<size_t>(d.w) * d.h, 0);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      double v = 0;
      for (const Blob &b : d.blobs) {
        const double ex = (x + 0.5 - b.cx) / b.rx, ey = (y + 0.5 - b.cy) / b.ry;
        v = std::max(v, b.peak * std::exp(-2.0 * (ex * ex + ey * ey)));
      }
      px[static_cast<size_t>(y) * d.w + x] = static_cast<uint8_t>(std::lround(std::min(v, 255.0)));
    }
  return px;
}

// The description moved by (dx, dy) within a picture of w x h: the drawing moves along.
inline Desc Moved(const Desc &d, int dx, int dy, int w, int h) {
  Desc m = d;
  m.w = w, m.h = h;
  for (auto &p : m.points) p.first += dx, p.second += dy;
  for (Blob &b : m.blobs) b.cx += dx, b.cy += dy;
  return m;
}

// With a margin, the picture cut to the drawn lips plus the margin (the drawing itself unchanged).
// On a face, the lip mask's rectangle is the picture's rectangle carried by the upper and lower
// lips' corner-line maps, and its diagonal sets the mask getter's feathering box: picture rows and
// columns beyond the lips only widen that box. The margin keeps room for the feathering at the
// lips' edge.
inline Desc Framed(const Desc &d) {
  if (d.margin_side < 0) return d;
  const int pad = std::max(d.w, d.h);  // room for lips drawn past the given size
  const Desc big = Moved(d, pad, pad, d.w + 2 * pad, d.h + 2 * pad);
  const std::vector<uint8_t> px = DrawLips(big);
  int l = big.w, t = big.h, r = -1, b = -1;
  for (int y = 0; y < big.h; ++y)
    for (int x = 0; x < big.w; ++x)
      if (px[static_cast<size_t>(y) * big.w + x]) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  if (r < 0) return d;
  const int x0 = l - d.margin_side, y0 = t - d.margin_top;
  return Moved(big, -x0, -y0, r + 1 + d.margin_side - x0, b + 1 + d.margin_bottom - y0);
}

}  // namespace lipart

#endif  // LUMETTA_TOOLS_LIP_DRAW_H
