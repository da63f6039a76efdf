// Test helper: softening's hold of a detected skin mask inside the face outlines, by hand.
#ifndef QVS_OUTLINE_REFERENCE_H
#define QVS_OUTLINE_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvs_test {

using OutlineReference = std::vector<std::pair<double, double>>;

// A face's outline from its 190 coordinates: its contour, points 0 to 18, then 15 points back over
// the forehead, c + cos(pi k / 16) h u + sin(pi k / 16) T v for k = 1..15, where c is the middle of
// points 0 and 18, h half their distance, u the unit vector from 0 to 18, v the unit normal on the
// brows' side, and T = B + 2 (B - E) with B the brows' greatest height along v above c and E the
// eyes' mean height. Empty when a point is at (0, 0).
inline OutlineReference FaceOutlineReference(const std::vector<int32_t> &f) {
  if (f.size() != 190) return {};
  for (int i = 0; i < 95; ++i)
    if (f[2 * i] == 0 && f[2 * i + 1] == 0) return {};
  auto P = [&](int i) { return std::pair<double, double>{double(f[2 * i]), double(f[2 * i + 1])}; };
  const auto [ax, ay] = P(0);
  const auto [bx, by] = P(18);
  const double cx = (ax + bx) / 2, cy = (ay + by) / 2, half = std::hypot(bx - ax, by - ay) / 2;
  const double ux = (bx - ax) / (2 * half), uy = (by - ay) / (2 * half);
  double vx = uy, vy = -ux;
  double B = -1e30, E = 0;
  for (int i = 19; i <= 38; ++i) B = std::max(B, (P(i).first - cx) * vx + (P(i).second - cy) * vy);
  for (int i = 39; i <= 62; ++i) E += ((P(i).first - cx) * vx + (P(i).second - cy) * vy) / 24;
  if (B <= E) {
    vx = -vx, vy = -vy, B = -1e30, E = 0;
    for (int i = 19; i <= 38; ++i) B = std::max(B, (P(i).first - cx) * vx + (P(i).second - cy) * vy);
    for (int i = 39; i <= 62; ++i) E += ((P(i).first - cx) * vx + (P(i).second - cy) * vy) / 24;
  }
  const double T = std::max(B + 2 * (B - E), 1.0);
  OutlineReference o;
  for (int i = 0; i <= 18; ++i) o.push_back(P(i));
  for (int k = 1; k <= 15; ++k) {
    const double a = M_PI * k / 16;
    o.push_back({cx + std::cos(a) * half * ux + std::sin(a) * T * vx, cy + std::cos(a) * half * uy + std::sin(a) * T * vy});
  }
  return o;
}

// Depth of (px, py) inside the outline: the distance to its nearest edge, negative outside
// (crossings of a ray to the right decide).
inline double DepthReference(const OutlineReference &o, double px, double py) {
  int crossings = 0;
  double dist = 1e30;
  for (size_t i = 0; i < o.size(); ++i) {
    const auto [qx, qy] = o[i];
    const auto [rx, ry] = o[(i + 1) % o.size()];
    if ((qy > py) != (ry > py) && px < qx + (rx - qx) * (py - qy) / (ry - qy)) ++crossings;
    const double ex = rx - qx, ey = ry - qy, len = ex * ex + ey * ey;
    const double t = len > 0 ? std::min(std::max(((px - qx) * ex + (py - qy) * ey) / len, 0.0), 1.0) : 0;
    dist = std::min(dist, std::hypot(px - qx - t * ex, py - qy - t * ey));
  }
  return crossings % 2 ? dist : -dist;
}

// When every face has all 95 points the mask is held inside the face outlines: a mask pixel whose
// square's centre lies at depth e inside the outline is capped at 255 (e - 0.75 s) / (s + 0.02 d),
// 0 below 0.75 s (d the distance of the 12-point eye means); the best face counts.
inline void HoldToOutlinesReference(const std::vector<std::vector<int32_t>> &faces, int32_t s, int32_t w, int32_t h,
                                    int32_t pitch, uint8_t *mask) {
  std::vector<OutlineReference> outlines;
  std::vector<double> ramps;
  for (const std::vector<int32_t> &f : faces) {
    OutlineReference o = FaceOutlineReference(f);
    if (o.empty()) return;
    outlines.push_back(o);
    double lx = 0, ly = 0, rx = 0, ry = 0;
    for (int i = 0; i < 12; ++i)
      lx += f[2 * (39 + i)], ly += f[2 * (39 + i) + 1], rx += f[2 * (51 + i)], ry += f[2 * (51 + i) + 1];
    ramps.push_back(s + 0.02 * std::hypot(lx - rx, ly - ry) / 12);
  }
  if (outlines.empty()) return;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double best = 0;
      for (size_t k = 0; k < outlines.size(); ++k) {
        const double e = DepthReference(outlines[k], x * s + (s - 1) / 2.0, y * s + (s - 1) / 2.0) - 0.75 * s;
        if (e > 0) best = std::max(best, std::min(255.0, 255 * e / ramps[k]));
      }
      uint8_t &m = mask[static_cast<size_t>(y) * pitch + x];
      if (m > best) m = static_cast<uint8_t>(best);
    }
}

}  // namespace qvs_test

#endif  // QVS_OUTLINE_REFERENCE_H
