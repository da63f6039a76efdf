// The measuring regions of lumetta_looks on a labelled portrait (its mouth open): each map against a slow
// transcription (winding numbers, distances by sampling the outline), and the rims and bands at
// worked points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "looks_regions.h"

namespace {

using namespace looks;

fd::Points95 Portrait() {
  fd::PhotoLabel label;
  std::string error;
  EXPECT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/astronaut.json", &label, &error)) << error;
  return label.faces.at(0).points;
}

// Winding number of a closed polygon round (x, y).
bool SlowInside(const Poly &poly, double x, double y) {
  double turn = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const fd::PointF &a = poly[i], &b = poly[(i + 1) % poly.size()];
    turn += std::atan2((a.x - x) * (b.y - y) - (a.y - y) * (b.x - x), (a.x - x) * (b.x - x) + (a.y - y) * (b.y - y));
  }
  return std::fabs(turn) > M_PI;
}

// Distance to the segments, each sampled at 400 points (1e30 far from the polygon's box).
double SlowDistance(const Poly &poly, double x, double y, bool closed) {
  double best = 1e30, x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (const fd::PointF &q : poly) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  if (x < x0 - 40 || x > x1 + 40 || y < y0 - 40 || y > y1 + 40) return best;
  const size_t n = closed ? poly.size() : poly.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const fd::PointF &a = poly[i], &b = poly[(i + 1) % poly.size()];
    for (int k = 0; k <= 400; ++k) {
      const double t = k / 400.0;
      best = std::min(best, std::hypot(a.x + t * (b.x - a.x) - x, a.y + t * (b.y - a.y) - y));
    }
  }
  return best;
}

Poly Points(const fd::Points95 &p, std::initializer_list<int> ids) {
  Poly out;
  for (int i : ids) out.push_back(p[size_t(i)]);
  return out;
}

TEST(LooksRegions, MapsAreTheirDefinitionsWrittenOut) {
  const fd::Points95 p = Portrait();
  double right = 0, bottom = 0;
  for (const fd::PointF &q : p) right = std::max(right, q.x), bottom = std::max(bottom, q.y);
  const int w = int(right) + 40, h = int(bottom) + 40;
  const double iod = EyeDistance(p);
  const Poly lips = Range(p, 75, 86), mouth = Range(p, 87, 94);
  const Poly eyes[2] = {Range(p, 39, 50), Range(p, 51, 62)};
  const Poly cheeks[2] = {Points(p, {1, 2, 3, 4, 75, 66, 48, 39}), Points(p, {17, 16, 15, 14, 81, 71, 60, 57})};
  const Poly brows[2] = {Range(p, 19, 28), Range(p, 29, 38)};
  // Lids: the upper lid corner to corner, back along the brow's lower edge from right to left.
  Poly lids[2] = {Range(p, 39, 45), Range(p, 51, 57)};
  for (int e = 0; e < 2; ++e) {
    Poly edge = Range(p, e ? 35 : 25, e ? 38 : 28);
    std::sort(edge.begin(), edge.end(), [](const fd::PointF &a, const fd::PointF &b) { return a.x > b.x; });
    lids[e].insert(lids[e].end(), edge.begin(), edge.end());
  }
  // The mean of the twelve points of each eye, by hand.
  double centre[2][2] = {};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 12; ++k) centre[e][0] += p[size_t(39 + 12 * e + k)].x / 12, centre[e][1] += p[size_t(39 + 12 * e + k)].y / 12;
  EXPECT_NEAR(iod, std::hypot(centre[0][0] - centre[1][0], centre[0][1] - centre[1][1]), 1e-9);
  // Sampled distances are up to 0.02 px long: pixels that close to a bound are not compared.
  const double slack = 0.02;
  struct Case {
    Region region;
    double band;
  };
  for (const Case c : {Case{Region::kLips, 0}, Case{Region::kMouth, 0}, Case{Region::kCheeks, 0},
                       Case{Region::kShadow, 0}, Case{Region::kBrows, 0}, Case{Region::kLashLine, kLinerBand},
                       Case{Region::kLashLine, kLashBand}, Case{Region::kUpperLashLine, kLashBand}}) {
    SCOPED_TRACE(std::string(RegionName(c.region)) + " " + std::to_string(c.band));
    const std::vector<uint8_t> map = RegionMap(p, c.region, w, h, c.band ? c.band : kLinerBand);
    int64_t compared = 0, in = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        bool want = false, near = false;
        auto rim = [&](const Poly &poly, double bound) {
          const double d = SlowDistance(poly, px, py, true);
          near = near || std::fabs(d - bound) < slack;
          return d;
        };
        switch (c.region) {
          case Region::kLips:
            want = (SlowInside(lips, px, py) || rim(lips, kEdgePixel) <= kEdgePixel) &&
                   !(SlowInside(mouth, px, py) && rim(mouth, kEdgePixel) > kEdgePixel);
            break;
          case Region::kMouth: want = SlowInside(mouth, px, py) && rim(mouth, kEdgePixel) > kEdgePixel; break;
          case Region::kCheeks:
            for (int e = 0; e < 2; ++e)
              want = want || ((SlowInside(cheeks[e], px, py) || rim(cheeks[e], kEdgePixel) <= kEdgePixel) &&
                              !(SlowInside(eyes[e], px, py) && rim(eyes[e], kEdgePixel) > kEdgePixel));
            break;
          case Region::kShadow:
            for (const Poly &l : lids) want = want || SlowInside(l, px, py) || rim(l, kEdgePixel) <= kEdgePixel;
            break;
          case Region::kBrows:
            for (const Poly &b : brows) want = want || SlowInside(b, px, py) || rim(b, 0.05 * iod) < 0.05 * iod;
            break;
          case Region::kUpperLashLine:
            // Nearer the upper lid (corner to corner over the top) than the lower one.
            for (int e = 0; e < 2; ++e) {
              const Poly upper = Range(p, e ? 51 : 39, e ? 57 : 45);
              Poly lower = Range(p, e ? 57 : 45, e ? 62 : 50);
              lower.push_back(p[e ? 51 : 39]);
              const double du = SlowDistance(upper, px, py, false), dl = SlowDistance(lower, px, py, false);
              if (du < 1e29)
                near = near || std::fabs(du - kEdgePixel) < slack || std::fabs(du - c.band * iod) < slack ||
                       (du != dl && std::fabs(du - dl) < slack);  // ties at a shared corner are exact
              want = want || ((!SlowInside(eyes[e], px, py) || du <= kEdgePixel) && du < c.band * iod && du <= dl);
            }
            break;
          default:
            for (const Poly &e : eyes) {
              const double d = rim(e, kEdgePixel);
              rim(e, c.band * iod);
              want = want || ((!SlowInside(e, px, py) || d <= kEdgePixel) && d < c.band * iod);
            }
            break;
        }
        if (near) continue;
        ++compared, in += want;
        ASSERT_EQ(map[size_t(y) * w + x], want ? 1 : 0) << x << ", " << y;
      }
    EXPECT_GT(in, 20);
    EXPECT_GT(compared, int64_t(w) * h * 9 / 10);
  }
}

TEST(LooksRegions, RimsAndBandsAtWorkedPoints) {
  const fd::Points95 p = Portrait();
  const double iod = EyeDistance(p);
  // Along the outward normal of the upper lip edge 77-78 from its middle, and of the top lid
  // edge 41-42 (image y grows downward, so "up" is -y).
  auto along = [](fd::PointF a, fd::PointF b, double out) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    double nx = dy / len, ny = -dx / len;
    if (ny > 0) nx = -nx, ny = -ny;
    return fd::PointF{(a.x + b.x) / 2 + out * nx, (a.y + b.y) / 2 + out * ny};
  };
  const Poly lips = Range(p, 75, 86), eye = Range(p, 39, 50);
  struct Case {
    fd::PointF a, b;
    double out;
    const Poly *poly;
    bool grown, shrunk;
  };
  const Case cases[] = {
      {p[77], p[78], 0.6, &lips, true, false},   // the rim outside the lip line
      {p[77], p[78], 1.4, &lips, false, false},  // past it
      {p[77], p[78], -0.6, &lips, true, false},  // the rim inside
      {p[77], p[78], -1.4, &lips, true, true},   // inside, off the rim
      {p[41], p[42], -0.6, &eye, true, false},   // just inside the lid: a liner's own rim
      {p[41], p[42], -1.6, &eye, true, true},
  };
  for (const Case &c : cases) {
    const fd::PointF q = along(c.a, c.b, c.out);
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Grown(*c.poly, q.x, q.y), c.grown);
    EXPECT_EQ(Shrunk(*c.poly, q.x, q.y), c.shrunk);
  }
  // A point a sixth of the eye distance above the lid: the lashes' band, not a liner's.
  const fd::PointF above = along(p[41], p[42], iod / 6);
  EXPECT_LT(EdgeDistance(eye, above.x, above.y), kLashBand * iod);
  EXPECT_GT(EdgeDistance(eye, above.x, above.y), kLinerBand * iod);
  EXPECT_FALSE(Inside(eye, above.x, above.y));
}

// The neck band below the jaw, upright and turned 25 degrees: against the jaw line sampled
// densely (the depth of the sample nearest across), and at worked points below the chin.
TEST(LooksRegions, NeckIsTheBandBelowTheJaw) {
  const fd::Points95 upright = Portrait();
  for (const double degrees : {0.0, 25.0}) {
    SCOPED_TRACE(degrees);
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    fd::Points95 p = upright;
    for (fd::PointF &q : p) q = {300 + (q.x - 300) * c - (q.y - 300) * s, 300 + (q.x - 300) * s + (q.y - 300) * c};
    const int w = 640, h = 700;
    const std::vector<uint8_t> map = NeckMap(p, w, h);
    const double iod = EyeDistance(p);
    // The face's frame: across along 0 -> 18, down the other way round.
    const double len = std::hypot(p[18].x - p[0].x, p[18].y - p[0].y);
    const double ux = (p[18].x - p[0].x) / len, uy = (p[18].y - p[0].y) / len, vx = -uy, vy = ux;
    std::vector<std::pair<double, double>> jaw;
    for (int i = 4; i < 14; ++i)
      for (int k = 0; k < 2000; ++k) {
        const double t = k / 2000.0, x = p[i].x + t * (p[i + 1].x - p[i].x), y = p[i].y + t * (p[i + 1].y - p[i].y);
        jaw.emplace_back((x - p[9].x) * ux + (y - p[9].y) * uy, (x - p[9].x) * vx + (y - p[9].y) * vy);
      }
    const double lo = std::min((p[6].x - p[9].x) * ux + (p[6].y - p[9].y) * uy, (p[12].x - p[9].x) * ux + (p[12].y - p[9].y) * uy);
    const double hi = std::max((p[6].x - p[9].x) * ux + (p[6].y - p[9].y) * uy, (p[12].x - p[9].x) * ux + (p[12].y - p[9].y) * uy);
    int in = 0, differ = 0;
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) {
        const double px = x + 0.5, py = y + 0.5;
        const double across = (px - p[9].x) * ux + (py - p[9].y) * uy, depth = (px - p[9].x) * vx + (py - p[9].y) * vy;
        double best = 1e30, jaw_depth = 0;
        for (const auto &[ja, jd] : jaw)
          if (std::fabs(ja - across) < best) best = std::fabs(ja - across), jaw_depth = jd;
        const double below = depth - jaw_depth;
        const bool expected = across >= lo && across <= hi && below >= 0.15 * iod && below <= 0.6 * iod;
        // Pixels within half a pixel of the band's edges may fall either way.
        const bool edge = std::fabs(across - lo) < 0.5 || std::fabs(across - hi) < 0.5 ||
                          std::fabs(below - 0.15 * iod) < 0.5 || std::fabs(below - 0.6 * iod) < 0.5;
        in += expected;
        if (!edge && bool(map[size_t(y) * w + x]) != expected) ++differ;
      }
    EXPECT_GT(in, 100);
    EXPECT_EQ(differ, 0);
    // Straight below the chin: 0.1 and 0.7 eye distances out of the band, 0.3 and 0.55 in it.
    for (const auto &[d, want] : std::vector<std::pair<double, bool>>{{0.1, false}, {0.3, true}, {0.55, true}, {0.7, false}}) {
      const int x = int(p[9].x + d * iod * vx), y = int(p[9].y + d * iod * vy);
      EXPECT_EQ(bool(map[size_t(y) * w + x]), want) << d;
    }
    // Level with the chin but beside the jaw's points 6 and 12: never neck.
    const double side = hi + 0.2 * iod;
    const int x = int(p[9].x + side * ux + 0.3 * iod * vx), y = int(p[9].y + side * uy + 0.3 * iod * vy);
    EXPECT_FALSE(map[size_t(y) * w + x]);
  }
}

}  // namespace
