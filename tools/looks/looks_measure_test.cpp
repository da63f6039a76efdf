#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "looks_measure.h"

namespace {

using namespace looks;

// A 200 x 200 face: skin over 60-139, the eyes, brows and hair as squares in it or beside it;
// no lips. L* is 50 plus a fixed random texture of +-10 everywhere.
struct Scene {
  static constexpr int kW = 200, kH = 200;
  LabelRegions r;
  Picture before;
  std::vector<float> texture;

  Scene() {
    r.w = kW, r.h = kH;
    const size_t n = size_t(kW) * kH;
    for (auto *m : {&r.lips, &r.mouth, &r.cheeks, &r.lids, &r.lash, &r.upper_lash, &r.brows, &r.eyes, &r.skin, &r.face,
                    &r.neck, &r.all_skin, &r.hair})
      m->assign(n, 0);
    auto box = [&](std::vector<uint8_t> &m, int x0, int y0, int x1, int y1) {
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) m[size_t(y) * kW + x] = 1;
    };
    box(r.face, 60, 60, 139, 139);
    box(r.skin, 60, 60, 139, 139);
    box(r.eyes, 75, 80, 90, 88);
    box(r.brows, 75, 68, 90, 72);
    box(r.hair, 40, 40, 160, 50);
    // The features are not skin.
    for (size_t i = 0; i < n; ++i)
      if (r.eyes[i] || r.brows[i]) r.skin[i] = 0;
    before.w = kW, before.h = kH;
    before.lab.resize(n);
    texture.resize(n);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      texture[i] = float(int(seed >> 24) % 21 - 10);
      before.lab[i] = Lab{50 + texture[i], 0, 0};
    }
  }
  Picture After(float skin_scale, float eyes_scale, float brows_scale, float hair_scale, double ramp) const {
    Picture p = before;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        const float k = r.eyes[i] ? eyes_scale : r.brows[i] ? brows_scale : r.hair[i] ? hair_scale : skin_scale;
        p.lab[i].L = float(50 + k * texture[i] + ramp * x);
      }
    return p;
  }
};

// The band is linear in L*: a texture scaled by k everywhere keeps k of its detail in every
// region; a smooth ramp added is not detail (the blur keeps a straight ramp); a region without
// pixels has no figure.
TEST(LooksMeasure, DetailKeptByTheFinestBand) {
  const Scene s;
  struct Case {
    float skin, eyes, brows, hair;
    double ramp;
    double want_skin, want_eyes, want_brows, want_hair;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, 0.5f, 0, 0.5, 0.5, 0.5, 0.5},
      {1, 1, 1, 1, 0.3, 1, 1, 1, 1},
      {0.25f, 1, 0, 1, 0, 0.25, 1, 0, 1},
      {1, 1, 1, 0, 0, 1, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.skin * 10 + c.ramp);
    const DetailFigures d = DetailKept(s.before, s.After(c.skin, c.eyes, c.brows, c.hair, c.ramp), s.r, 1.5);
    // The skin's band is measured 4.5 pixels inside it, where the features' change leaks in
    // only through the blur's tail.
    EXPECT_NEAR(d.skin, c.want_skin, 0.02);
    EXPECT_NEAR(d.eyes, c.want_eyes, 0.1);
    EXPECT_NEAR(d.brows, c.want_brows, 0.1);
    EXPECT_NEAR(d.hair, c.want_hair, 0.1);
    EXPECT_TRUE(std::isnan(d.lips));
  }
  // The texture figure is linear too; strong fine edges kept whole (every 16th skin pixel 40 above
  // its neighbours) hold the standard deviation up but not the median texture sample.
  EXPECT_NEAR(DetailKept(s.before, s.After(0.5f, 0.5f, 0.5f, 0.5f, 0), s.r, 1.5).skin_texture, 0.5, 1e-4);
  Scene spiky;
  for (size_t i = 0; i < spiky.texture.size(); ++i)
    if (i % 16 == 5) spiky.texture[i] += 40;
  for (size_t i = 0; i < spiky.texture.size(); ++i) spiky.before.lab[i].L = 50 + spiky.texture[i];
  Picture kept_edges = spiky.After(0.5f, 1, 1, 1, 0);
  for (size_t i = 0; i < spiky.texture.size(); ++i)
    if (i % 16 == 5) kept_edges.lab[i].L = spiky.before.lab[i].L;
  const DetailFigures e = DetailKept(spiky.before, kept_edges, spiky.r, 1.5);
  EXPECT_GT(e.skin, 0.8);
  EXPECT_LT(e.skin_texture, 0.65);
  // The same figure at twice the sigma: the band grows, the linear rule holds.
  const DetailFigures wide = DetailKept(s.before, s.After(0.5f, 0.5f, 0.5f, 0.5f, 0), s.r, 3.0);
  EXPECT_NEAR(wide.skin, 0.5, 1e-4);
  // A texture moved by one pixel keeps its amplitude: the ratio is about 1, not a difference.
  Picture moved = s.before;
  for (int y = 0; y < Scene::kH; ++y)
    for (int x = 1; x < Scene::kW; ++x) moved.lab[size_t(y) * Scene::kW + x] = s.before.lab[size_t(y) * Scene::kW + x - 1];
  EXPECT_NEAR(DetailKept(s.before, moved, s.r, 1.5).skin, 1.0, 0.05);

  // The skin's outer rim (here up to 3 pixels in, its texture doubled) is not measured: the
  // interior keeps its half.
  Picture rim = s.After(0.5f, 1, 1, 1, 0);
  for (int y = 60; y <= 139; ++y)
    for (int x = 60; x <= 139; ++x)
      if (std::min({x - 60, 139 - x, y - 60, 139 - y}) < 3) rim.lab[size_t(y) * Scene::kW + x].L = 50 + 2 * s.texture[size_t(y) * Scene::kW + x];
  EXPECT_NEAR(DetailKept(s.before, rim, s.r, 1.5).skin, 0.5, 0.05);

  // A region needs 20 pixels, and detail before: 20 lip pixels give a figure, 19 none, and flat
  // lips none either.
  Scene lips;
  for (int y = 120; y < 125; ++y)
    for (int x = 100; x < 104; ++x) lips.r.lips[size_t(y) * Scene::kW + x] = 1;
  EXPECT_NEAR(DetailKept(lips.before, lips.After(0.5f, 1, 1, 1, 0), lips.r, 1.5).lips, 0.5, 0.1);
  lips.r.lips[size_t(124) * Scene::kW + 103] = 0;
  EXPECT_TRUE(std::isnan(DetailKept(lips.before, lips.After(0.5f, 1, 1, 1, 0), lips.r, 1.5).lips));
  lips.r.lips[size_t(124) * Scene::kW + 103] = 1;
  Picture flat = lips.before;
  for (int y = 100; y < 145; ++y)
    for (int x = 80; x < 124; ++x) flat.lab[size_t(y) * Scene::kW + x].L = 50;
  EXPECT_TRUE(std::isnan(DetailKept(flat, lips.before, lips.r, 1.5).lips));
}

}  // namespace
