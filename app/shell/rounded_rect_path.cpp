/*
 * Builds the outline of a rectangle whose corners are each rounded or square, and reduces such an
 * outline to the points it goes through. Both steps place arc ends with ArcPoint, so where a side
 * shrinks to nothing the points on either end of it agree up to rounding error.
 */
#include "rounded_rect_path.h"

#include <algorithm>
#include <cmath>

namespace {
std::pair<double, double> ArcPoint(const PathElement &arc, double deg) {
  const double rad = deg * M_PI / 180.0;
  return {arc.x + arc.radius * std::cos(rad), arc.y + arc.radius * std::sin(rad)};
}
}  // namespace

std::vector<PathElement> RoundedRectPath(const PathRect &rect, double radius, unsigned corners) {
  // At half the shorter side two arcs meet: a 100 by 40 rectangle at the origin with radius 30
  // gets r = 20, and the lower right arc ends at (100, 20), where the upper right one starts.
  const double r = std::min(radius, std::min(rect.width, rect.height) / 2);
  const double min_x = rect.x, min_y = rect.y, max_x = rect.x + rect.width, max_y = rect.y + rect.height;
  struct Corner {
    unsigned bit;
    double x, y;          // the rectangle's corner
    double cx, cy;        // the inner rectangle's corner
    double start, end;    // degrees
  } const order[] = {
      {2, min_x, min_y, min_x + r, min_y + r, 180, 270},
      {8, max_x, min_y, max_x - r, min_y + r, 270, 360},
      {4, max_x, max_y, max_x - r, max_y - r, 0, 90},
      {1, min_x, max_y, min_x + r, max_y - r, 90, 180},
  };
  std::vector<PathElement> path;
  for (const Corner &c : order) {
    const PathElement::Kind join = path.empty() ? PathElement::kMove : PathElement::kLine;
    if (corners & c.bit) {
      PathElement arc{PathElement::kArc, c.cx, c.cy, r, c.start, c.end};
      auto [sx, sy] = ArcPoint(arc, c.start);
      path.push_back({join, sx, sy});
      path.push_back(arc);
    } else {
      path.push_back({join, c.x, c.y});
    }
  }
  path.push_back({PathElement::kClose});
  return path;
}

std::vector<std::pair<double, double>> PathVertices(const std::vector<PathElement> &path) {
  std::vector<std::pair<double, double>> out;
  for (const PathElement &e : path) {
    if (e.kind == PathElement::kMove || e.kind == PathElement::kLine) {
      // Sine and cosine leave tiny errors, so an exact comparison would keep both copies of a
      // shared point.
      const bool same = !out.empty() && std::abs(out.back().first - e.x) < 1e-9 && std::abs(out.back().second - e.y) < 1e-9;
      if (!same) out.emplace_back(e.x, e.y);  // a line to where the path already is
    } else if (e.kind == PathElement::kArc) {
      // The arc's start is not added here, because RoundedRectPath puts a move or line to it
      // before the arc.
      out.push_back(ArcPoint(e, e.end_deg));
    }
  }
  return out;
}
