// The hold of a whole-image pass's change to the skin of the faces. The weights are computed on a
// grid of step g and read back bilinearly; they start 1.5 g inside every edge, so a pixel beyond
// an edge (whose grid neighbours lie within 1.42 g of it) always reads 0.
#include "face_skin_hold.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace face_skin {

namespace {

struct Pt {
  double x, y;
};

constexpr int kForeheadSteps = 16;
constexpr int kOutlinePoints = 19 + kForeheadSteps - 1;

Pt At(const int32_t *p, int i) { return {double(p[2 * i]), double(p[2 * i + 1])}; }

bool Complete(const int32_t *p) {
  for (int i = 0; i < 95; ++i)
    if (p[2 * i] == 0 && p[2 * i + 1] == 0) return false;
  return true;
}

double EyeDistance(const int32_t *p) {
  Pt l{0, 0}, r{0, 0};
  for (int k = 0; k < 12; ++k) {
    const Pt a = At(p, 39 + k), b = At(p, 51 + k);
    l.x += a.x / 12, l.y += a.y / 12, r.x += b.x / 12, r.y += b.y / 12;
  }
  return std::hypot(l.x - r.x, l.y - r.y);
}

// Distance to the polygon's edges, negative inside (crossings of a ray to the right decide).
double SignedDistance(const Pt *poly, int n, Pt q) {
  bool inside = false;
  double best = 1e30;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const Pt a = poly[i], b = poly[j];
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    const double ex = b.x - a.x, ey = b.y - a.y, len = ex * ex + ey * ey;
    const double t = len > 0 ? std::clamp(((q.x - a.x) * ex + (q.y - a.y) * ey) / len, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(q.x - (a.x + t * ex), q.y - (a.y + t * ey)));
  }
  return inside ? -best : best;
}

// The outline: the contour, then back from point 18 over the forehead to point 0.
bool Outline(const int32_t *p, Pt *out) {
  const Pt a = At(p, 0), b = At(p, 18), c{(a.x + b.x) / 2, (a.y + b.y) / 2};
  const double half = std::hypot(b.x - a.x, b.y - a.y) / 2;
  if (half < 1) return false;
  const Pt u{(b.x - a.x) / (2 * half), (b.y - a.y) / (2 * half)};
  Pt v{u.y, -u.x};
  auto heights = [&](double *brows, double *eyes) {
    *brows = -1e30, *eyes = 0;
    for (int i = 19; i <= 38; ++i) *brows = std::max(*brows, (At(p, i).x - c.x) * v.x + (At(p, i).y - c.y) * v.y);
    for (int i = 39; i <= 62; ++i) *eyes += ((At(p, i).x - c.x) * v.x + (At(p, i).y - c.y) * v.y) / 24;
  };
  double brows, eyes;
  heights(&brows, &eyes);
  if (brows <= eyes) {
    // Points upside down against the temple line.
    v = Pt{-v.x, -v.y};
    heights(&brows, &eyes);
  }
  const double top = std::max(brows + 2 * (brows - eyes), 1.0);
  for (int i = 0; i <= 18; ++i) out[i] = At(p, i);
  for (int k = 1; k < kForeheadSteps; ++k) {
    const double t = M_PI * k / kForeheadSteps, cu = half * std::cos(t), cv = top * std::sin(t);
    out[18 + k] = Pt{c.x + u.x * cu + v.x * cv, c.y + u.y * cu + v.y * cv};
  }
  return true;
}

// 0 up to `start` from the edge, 1 from `start + ramp` on.
double Ramp(double distance, double start, double ramp) { return std::clamp((distance - start) / ramp, 0.0, 1.0); }

}  // namespace

double GridStep(const int32_t *points) { return std::max(1.0, std::floor(EyeDistance(points) / 24)); }

double SkinWeight(const int32_t *p, double x, double y, double grid) {
  if (!Complete(p)) return 0;
  Pt outline[kOutlinePoints];
  if (!Outline(p, outline)) return 0;
  const double iod = EyeDistance(p), start = 1.5 * grid;
  const Pt q{x, y};
  double w = Ramp(-SignedDistance(outline, kOutlinePoints, q), start, std::max(2.0, 0.3 * iod));
  // Eyes, brows and lips (the inner mouth lies within the lips).
  constexpr int kFeatures[][2] = {{39, 50}, {51, 62}, {19, 28}, {29, 38}, {75, 86}};
  for (const auto &f : kFeatures) {
    if (w == 0) break;
    Pt poly[12];
    const int n = f[1] - f[0] + 1;
    for (int k = 0; k < n; ++k) poly[k] = At(p, f[0] + k);
    w *= Ramp(SignedDistance(poly, n, q), start, std::max(2.0, 0.06 * iod));
  }
  return w;
}

void HoldToFaceSkin(const uint8_t *before, uint8_t *pixels, int32_t w, int32_t h, const int32_t *points,
                    int32_t faces) {
  if (!before || !pixels || w < 2 || h < 1) return;
  // Weight of the change per pixel, 0 to 256: the best face counts.
  std::vector<uint16_t> kept(static_cast<size_t>(w) * h, 0);
  for (int32_t f = 0; f < faces; ++f) {
    const int32_t *p = points + 190 * static_cast<ptrdiff_t>(f);
    Pt outline[kOutlinePoints];
    if (!Complete(p) || !Outline(p, outline)) continue;
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (const Pt &q : outline) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    const int32_t ix0 = std::max(0, int32_t(std::floor(x0))), iy0 = std::max(0, int32_t(std::floor(y0)));
    const int32_t ix1 = std::min(w - 1, int32_t(std::ceil(x1))), iy1 = std::min(h - 1, int32_t(std::ceil(y1)));
    if (ix0 > ix1 || iy0 > iy1) continue;
    const double g = GridStep(p);
    const int32_t gw = int32_t((ix1 - ix0) / g) + 2, gh = int32_t((iy1 - iy0) / g) + 2;
    std::vector<double> grid(static_cast<size_t>(gw) * gh);
    for (int32_t j = 0; j < gh; ++j)
      for (int32_t i = 0; i < gw; ++i) grid[size_t(j) * gw + i] = SkinWeight(p, ix0 + i * g, iy0 + j * g, g);
    for (int32_t y = iy0; y <= iy1; ++y) {
      const double fy = (y - iy0) / g;
      const int32_t j = std::min(int32_t(fy), gh - 2);
      const double ty = fy - j;
      for (int32_t x = ix0; x <= ix1; ++x) {
        const double fx = (x - ix0) / g;
        const int32_t i = std::min(int32_t(fx), gw - 2);
        const double tx = fx - i;
        const double *r0 = &grid[size_t(j) * gw + i], *r1 = r0 + gw;
        const double v = (1 - ty) * ((1 - tx) * r0[0] + tx * r0[1]) + ty * ((1 - tx) * r1[0] + tx * r1[1]);
        uint16_t &k = kept[size_t(y) * w + x];
        k = std::max<uint16_t>(k, uint16_t(std::lround(256 * v)));
      }
    }
  }
  auto blend = [](int32_t b, int32_t a, int32_t k) { return uint8_t(b + (((a - b) * k + 128) >> 8)); };
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *src = before + static_cast<size_t>(y) * w * 2;
    uint8_t *dst = pixels + static_cast<size_t>(y) * w * 2;
    const uint16_t *k = &kept[size_t(y) * w];
    for (int32_t x = 0; x + 1 < w; x += 2) {
      const int32_t k0 = k[x], k1 = k[x + 1], kc = std::min(k0, k1);
      uint8_t *d = dst + 2 * x;
      const uint8_t *s = src + 2 * x;
      d[0] = blend(s[0], d[0], k0);
      d[1] = blend(s[1], d[1], kc);
      d[2] = blend(s[2], d[2], k1);
      d[3] = blend(s[3], d[3], kc);
    }
  }
}

}  // namespace face_skin
