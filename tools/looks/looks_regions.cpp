/*
 * Turns the 95 landmark points of a face into per-pixel 0/1 maps of its regions and of the neck.
 * Slices of the point list become polygons, and a pixel joins a region by a parity test on its
 * centre, by its distance to an edge, or by both. Apart from a few fixed pixel rims, widths are
 * fractions of the distance between the eyes, so they follow the size of the face. The functions
 * keep no state between calls, but the slices depend on the fixed numbering of the points.
 */
#include "looks_regions.h"

#include <algorithm>
#include <cmath>

namespace looks {

// Even-odd rule: each edge crossed by a ray towards +x flips the answer. In a square from 0 to 10,
// the point (5, 5) crosses only the edge at x = 10 and is inside. An empty polygon holds nothing,
// as the loop never runs.
bool Inside(const Poly &poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const fd::PointF &a = poly[i], &b = poly[j];
    // One end must be strictly below y and the other not, so a vertex shared by two edges is not
    // counted twice, and a horizontal edge is skipped before it could divide by zero.
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Unsigned, so it is positive inside the polygon too; callers pair it with Inside to tell the
// sides apart. An empty polygon gives 1e30.
double EdgeDistance(const Poly &poly, double x, double y) {
  double best = 1e30;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double ex = poly[j].x - poly[i].x, ey = poly[j].y - poly[i].y, len = ex * ex + ey * ey;
    // The foot of the perpendicular as a fraction of the edge, held to its ends; len is the
    // squared length. For an edge from (0, 0) to (10, 0) and the point (13, 4), 1.3 becomes 1 and
    // the distance is 5. An edge of no length counts as a point.
    const double t = len > 0 ? std::clamp(((x - poly[i].x) * ex + (y - poly[i].y) * ey) / len, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(x - poly[i].x - t * ex, y - poly[i].y - t * ey));
  }
  return best;
}

// Both ends are included: 75 to 86 gives 12 points.
Poly Range(const fd::Points95 &p, int first, int last) { return Poly(p.begin() + first, p.begin() + last + 1); }

// Distance to an open polyline.
double OpenDistance(const Poly &line, double x, double y) {
  double best = 1e30;
  // Written as i + 1 < size so that an empty line does not wrap round; with fewer than two points
  // the result stays 1e30.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const double ex = line[i + 1].x - line[i].x, ey = line[i + 1].y - line[i].y, len = ex * ex + ey * ey;
    const double t = len > 0 ? std::clamp(((x - line[i].x) * ex + (y - line[i].y) * ey) / len, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(x - line[i].x - t * ex, y - line[i].y - t * ey));
  }
  return best;
}

double EyeDistance(const fd::Points95 &p) {
  double lx = 0, ly = 0, rx = 0, ry = 0;
  for (int i = 0; i < 12; ++i) lx += p[39 + i].x, ly += p[39 + i].y, rx += p[51 + i].x, ry += p[51 + i].y;
  // Dividing the difference of the sums by 12 gives the distance between the two eyes' mean
  // points.
  return std::hypot(lx - rx, ly - ry) / 12;
}

// The face outline, as the skin mask holds it: the contour (points 0-18) closed over the forehead
// by a half ellipse on the temple line, reaching two brow-to-eye distances above the brows.
Poly Outline(const fd::Points95 &p) {
  Poly outline = Range(p, 0, 18);
  const fd::PointF a = p[0], b = p[18];
  const double cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2, half = std::hypot(b.x - a.x, b.y - a.y) / 2;
  // With the temples this close there is no usable axis to divide by, so the contour is returned
  // without a forehead.
  if (half < 1) return outline;
  double ux = (b.x - a.x) / (2 * half), uy = (b.y - a.y) / (2 * half), vx = uy, vy = -ux;
  auto heights = [&](double *brows, double *eyes) {
    *brows = -1e30, *eyes = 0;
    for (int i = 19; i <= 38; ++i) *brows = std::max(*brows, (p[i].x - cx) * vx + (p[i].y - cy) * vy);
    for (int i = 39; i <= 62; ++i) *eyes += ((p[i].x - cx) * vx + (p[i].y - cy) * vy) / 24;
  };
  double brows, eyes;
  heights(&brows, &eyes);
  // v must point from the eyes to the brows. If the first guess points the other way, it is turned
  // and both heights are measured again, which keeps this right for a turned or mirrored face.
  if (brows <= eyes) vx = -vx, vy = -vy, heights(&brows, &eyes);
  // With the eyes at height 10 and the brows at 30, the top is 30 + 2 * 20 = 70.
  const double top = std::max(brows + 2 * (brows - eyes), 1.0);
  // Runs from point 18's side back to point 0's, continuing the contour's order. The ends, k = 0
  // and 16, are left out because they are those two points.
  for (int k = 1; k < 16; ++k) {
    const double t = M_PI * k / 16, cu = half * std::cos(t), cv = top * std::sin(t);
    outline.push_back({cx + ux * cu + vx * cv, cy + uy * cu + vy * cv});
  }
  return outline;
}

// A point exactly kEdgePixel from the line is Grown and not Shrunk, whichever side it is on.
bool Grown(const Poly &poly, double x, double y) { return Inside(poly, x, y) || EdgeDistance(poly, x, y) <= kEdgePixel; }
bool Shrunk(const Poly &poly, double x, double y) { return Inside(poly, x, y) && EdgeDistance(poly, x, y) > kEdgePixel; }



const char *RegionName(Region r) {
  // Indexed by the enum's value, so the order must follow Region.
  static const char *const names[] = {"lips",  "inner mouth", "cheeks", "lids", "lash line", "upper lash line",
                                      "brows", "eyes",        "skin",   "face", "skin interior"};
  return names[int(r)];
}

std::vector<uint8_t> RegionMap(const fd::Points95 &p, Region r, int w, int h, double band) {
  std::vector<uint8_t> map(size_t(w) * h, 0);
  const double iod = EyeDistance(p);
  const Poly eyes[2] = {Range(p, 39, 50), Range(p, 51, 62)}, brows[2] = {Range(p, 19, 28), Range(p, 29, 38)};
  const Poly lips = Range(p, 75, 86), mouth = Range(p, 87, 94), outline = Outline(p);
  Poly lids[2];
  for (int e = 0; e < 2; ++e) {
    // Upper lid from corner to corner, back along the brow's lower edge.
    const int lid0 = e ? 51 : 39, lid1 = e ? 57 : 45;
    for (int i = lid0; i <= lid1; ++i) lids[e].push_back(p[i]);
    const int b0 = e ? 35 : 25, b1 = e ? 38 : 28;
    std::vector<fd::PointF> lower(p.begin() + b0, p.begin() + b1 + 1);
    // Order the brow edge against the lid's direction.
    std::sort(lower.begin(), lower.end(), [](const fd::PointF &a, const fd::PointF &b) { return a.x > b.x; });
    for (const fd::PointF &q : lower) lids[e].push_back(q);
  }
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const fd::PointF &q : outline) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  // Pixels outside this box stay 0. The margin of one eye distance leaves room for the rims and
  // the lash bands, and the clamping keeps the writes inside the map.
  const int ix0 = std::max(0, int(x0 - iod)), iy0 = std::max(0, int(y0 - iod));
  const int ix1 = std::min(w - 1, int(x1 + iod)), iy1 = std::min(h - 1, int(y1 + iod));
  for (int y = iy0; y <= iy1; ++y)
    for (int x = ix0; x <= ix1; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      bool in = false;
      switch (r) {
        // The mouth is cut by the same test that defines kMouth, so the two maps never share a
        // pixel.
        case Region::kLips: in = Grown(lips, px, py) && !Shrunk(mouth, px, py); break;
        case Region::kMouth: in = Shrunk(mouth, px, py); break;
        case Region::kCheeks:
          // The cheek: below the eye, beside the nose, above the mouth corner, inside the contour
          // (contour points 1-4 (17-14), the mouth corner 75 (81), the upper nose wing 66 (71),
          // the middle of the lower lid 48 (60), the outer eye corner 39 (57)), less the eyes.
          for (int e = 0; e < 2 && !in; ++e) {
            // The lists walk round the cheek in matching order, since neighbours in them become
            // polygon edges. This r hides the region parameter inside the loop.
            const int l[8] = {1, 2, 3, 4, 75, 66, 48, 39}, r[8] = {17, 16, 15, 14, 81, 71, 60, 57};
            Poly cheek;
            for (int k = 0; k < 8; ++k) cheek.push_back(p[e ? r[k] : l[k]]);
            in = Grown(cheek, px, py) && !Shrunk(eyes[e], px, py);
          }
          break;
        case Region::kShadow: in = Grown(lids[0], px, py) || Grown(lids[1], px, py); break;
        case Region::kLashLine:
          // Starts on the rim just inside the lid and ends short of band * iod: at an eye distance
          // of 60 and a band of 0.12, 7.2 pixels.
          for (const Poly &e : eyes) in = in || (!Shrunk(e, px, py) && EdgeDistance(e, px, py) < band * iod);
          break;
        case Region::kUpperLashLine:
          // The band's part whose nearest lid is the upper one (corner to corner over the top).
          for (int e = 0; e < 2 && !in; ++e) {
            const Poly upper = Range(p, e ? 51 : 39, e ? 57 : 45), lower = Range(p, e ? 57 : 45, e ? 62 : 50);
            Poly lower_closed = lower;
            // Adds the segment from the last lower lid point back to the first corner, which the
            // slice alone lacks.
            lower_closed.push_back(p[e ? 51 : 39]);
            const double du = OpenDistance(upper, px, py), dl = OpenDistance(lower_closed, px, py);
            in = (!Inside(eyes[e], px, py) || du <= kEdgePixel) && du < band * iod && du <= dl;
          }
          break;
        case Region::kBrows:
          for (const Poly &b : brows) in = in || Inside(b, px, py) || EdgeDistance(b, px, py) < 0.05 * iod;
          break;
        case Region::kEyes: in = Inside(eyes[0], px, py) || Inside(eyes[1], px, py); break;
        case Region::kSkin:
          in = Inside(outline, px, py) && !Inside(lips, px, py);
          // Cut without rims, so a pixel centre just outside an eye or brow is still skin here;
          // kSkinInterior is the stricter map.
          for (const Poly &e : eyes) in = in && !Inside(e, px, py);
          for (const Poly &b : brows) in = in && !Inside(b, px, py);
          break;
        case Region::kFace: in = Inside(outline, px, py); break;
        case Region::kSkinInterior: {
          // The skin whose finest band (blur of sigma 1.5, reaching 3 sigma) sees no edge of the
          // outline, the eyes, the brows or the lips.
          constexpr double kReach = 4.5;
          in = Inside(outline, px, py) && EdgeDistance(outline, px, py) >= kReach;
          for (const Poly *q : {&eyes[0], &eyes[1], &brows[0], &brows[1], &lips})
            in = in && !Inside(*q, px, py) && EdgeDistance(*q, px, py) >= kReach;
          break;
        }
      }
      map[size_t(y) * w + x] = in;
    }
  return map;
}

std::vector<uint8_t> NeckMap(const fd::Points95 &p, int w, int h) {
  std::vector<uint8_t> map(size_t(w) * h, 0);
  const double iod = EyeDistance(p);
  const double len = std::hypot(p[18].x - p[0].x, p[18].y - p[0].y);
  // Without a temple line or an eye distance there is no frame to measure in, so the map stays
  // empty.
  if (len < 1 || iod < 1) return map;
  const double ux = (p[18].x - p[0].x) / len, uy = (p[18].y - p[0].y) / len;
  double vx = -uy, vy = ux;
  // Down points from the temples' line to the chin.
  if ((p[9].x - p[0].x) * vx + (p[9].y - p[0].y) * vy < 0) vx = -vx, vy = -vy;
  // Both coordinates are measured from the chin, point 9.
  auto across = [&](double x, double y) { return (x - p[9].x) * ux + (y - p[9].y) * uy; };
  auto down = [&](double x, double y) { return (x - p[9].x) * vx + (y - p[9].y) * vy; };
  std::vector<std::pair<double, double>> jaw;  // (across, down) of points 4 to 14
  for (int i = 4; i <= 14; ++i) jaw.emplace_back(across(p[i].x, p[i].y), down(p[i].x, p[i].y));
  const double s0 = across(p[6].x, p[6].y), s1 = across(p[12].x, p[12].y);
  const double lo = std::min(s0, s1), hi = std::max(s0, s1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double s = across(x + 0.5, y + 0.5), t = down(x + 0.5, y + 0.5);
      if (s < lo || s > hi) continue;
      // The jaw line's depth at s: the first segment of points 4 to 14 that spans it.
      double jt = NAN;
      for (size_t i = 0; i + 1 < jaw.size() && std::isnan(jt); ++i) {
        const auto &[a, at] = jaw[i];
        const auto &[b, bt] = jaw[i + 1];
        // The product is at most 0 when s lies between a and b, ends included. From (10, -4) to
        // (20, -8), s = 15 gives a depth of -6. A segment with a equal to b is passed over, as it
        // would divide by zero.
        if ((s - a) * (s - b) <= 0 && a != b) jt = at + (bt - at) * (s - a) / (b - a);
      }
      if (std::isnan(jt)) continue;
      const double below = t - jt;
      // At an eye distance of 60 the band runs from 9 to 36 pixels below the jaw.
      map[size_t(y) * w + x] = below >= 0.15 * iod && below <= 0.6 * iod;
    }
  return map;
}

}  // namespace looks
