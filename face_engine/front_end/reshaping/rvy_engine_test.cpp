// The reshaping interface: handle life cycle, intensity, argument and format checks, the roll
// angle, the region lists per mode, separate destinations and several faces, pool exhaustion;
// the mapping functions' worked values; the nose highlight's tables and blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "rvy_test_util.h"

namespace {

using rvy_test::Face;

struct Pool {
  explicit Pool(size_t n) : block(n), pool(MMemMgrCreate(block.data(), n)) {}
  int32_t used() const {
    MMemStats s;
    MMemGetStats(pool, &s);
    return s.used_chunks;
  }
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
};

TEST(RvyInterface, InitIntensityAndVersion) {
  Pool pool(1 << 16);
  RVY_Handle h = reinterpret_cast<RVY_Handle>(1);
  EXPECT_EQ(RVY_Init(pool.pool, 0, &h), RVY_ERR_PARAM);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(RVY_Init(pool.pool, 7, &h), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_Init(pool.pool, 1, nullptr), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_UnInit(nullptr), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_SetIntensity(nullptr, 5), RVY_ERR_PARAM);
  struct Case {
    int mode, level, stored;
  };
  const Case cases[] = {{1, 150, 60}, {6, 150, 100}, {1, -5, 0}, {2, 50, 30}, {3, 99, 59}, {5, 1, 0}, {6, 1, 1}};
  for (const Case &c : cases) {
    ASSERT_EQ(RVY_Init(pool.pool, c.mode, &h), RVY_OK);
    EXPECT_EQ(h->intensity, 50);
    EXPECT_EQ(RVY_SetIntensity(h, c.level), RVY_OK);
    EXPECT_EQ(h->intensity, c.stored) << c.mode << " " << c.level;
    EXPECT_EQ(RVY_UnInit(h), RVY_OK);
    EXPECT_EQ(pool.used(), 0);
  }
  QCF_Version v{};
  RVY_GetVersion(&v);
  EXPECT_EQ(v.codebase, 1);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.build, 5);
  EXPECT_STREQ(v.version, "1.2.0.5");
  RVY_GetVersion(nullptr);
}

// Every allocation of the handle fails in turn: 4 and nothing left behind, until it fits.
TEST(RvyInterface, PoolExhaustion) {
  bool made = false;
  for (size_t size = 64; size < 4096 && !made; size += 8) {
    Pool pool(size);
    RVY_Handle h = nullptr;
    const int32_t rc = RVY_Init(pool.pool, 2, &h);
    ASSERT_TRUE(rc == RVY_OK || rc == RVY_ERR_NO_MEMORY) << size;
    if (rc == RVY_OK) {
      made = true;
      RVY_UnInit(h);
    } else {
      EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(pool.used(), 0) << size;
  }
  EXPECT_TRUE(made);
  // Working memory of a run: a pool that holds the handle but not the warp's buffers reports 4
  // from the region step or leaves the region unchanged, and leaks nothing.
  Face f;
  ASSERT_TRUE(rvy_test::LoadUpright("grace_hopper.jpg", &f));
  for (int mode = 1; mode <= 6; ++mode)
    for (size_t size : {size_t(2048), size_t(4096), size_t(16384)}) {
      Pool pool(size);
      Face g = f;
      const int32_t rc = rvy_test::Run(&g, mode, 100, pool.pool);
      EXPECT_TRUE(rc == RVY_OK || rc == RVY_ERR_NO_MEMORY) << mode << " " << size;
      EXPECT_EQ(pool.used(), 0) << mode << " " << size;
    }
}

TEST(RvyInterface, ArgumentsFormatsAndPoints) {
  Face f;
  ASSERT_TRUE(rvy_test::LoadUpright("grace_hopper.jpg", &f));
  RVY_Handle h = nullptr;
  ASSERT_EQ(RVY_Init(nullptr, 1, &h), RVY_OK);
  RVY_SetIntensity(h, 100);
  RVY_Image image = f.Image();
  const RVY_FaceSet faces = {&f.rect, nullptr, 1, f.pts.data(), 95};
  EXPECT_EQ(RVY_Transform(nullptr, &image, &faces, nullptr), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_Transform(h, nullptr, &faces, nullptr), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_Transform(h, &image, nullptr, nullptr), RVY_ERR_PARAM);
  const std::vector<uint8_t> original = f.yuyv;
  for (int format : {4, 5, 6, 0, 7}) {
    RVY_Image other = image;
    other.format = format;
    EXPECT_EQ(RVY_Transform(h, &other, &faces, &other), RVY_ERR_PARAM) << format;
  }
  RVY_Image odd = image;
  odd.width -= 1;
  EXPECT_EQ(RVY_Transform(h, &odd, &faces, nullptr), RVY_ERR_PARAM);
  const RVY_FaceSet short_faces = {&f.rect, nullptr, 1, f.pts.data(), 94};
  EXPECT_EQ(RVY_Transform(h, &image, &short_faces, nullptr), RVY_ERR_PARAM);
  const RVY_FaceSet no_points = {&f.rect, nullptr, 1, nullptr, 95};
  EXPECT_EQ(RVY_Transform(h, &image, &no_points, nullptr), RVY_ERR_PARAM);
  EXPECT_EQ(f.yuyv, original);
  // Collapsed points: every working point on one spot.
  std::vector<RVY_Point> same(95, RVY_Point{200, 200});
  const RVY_FaceSet collapsed = {&f.rect, nullptr, 1, same.data(), 95};
  EXPECT_EQ(RVY_Transform(h, &image, &collapsed, nullptr), RVY_ERR_PARAM);
  EXPECT_EQ(f.yuyv, original);
  RVY_RegionList *list = nullptr;
  EXPECT_EQ(RVY_GetTransformRegion(h, &image, &f.rect, f.pts.data(), 95, 1, 101, &list), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_GetTransformRegion(h, &image, &f.rect, f.pts.data(), 95, 1, -1, &list), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_GetTransformRegion(h, &image, nullptr, f.pts.data(), 95, 1, 10, &list), RVY_ERR_PARAM);
  EXPECT_EQ(RVY_DoTransform(h, &image, nullptr, nullptr), RVY_ERR_PARAM);
  std::vector<uint8_t> other(f.yuyv.size());
  RVY_Image small = image;
  small.height -= 2;
  small.data = other.data();
  ASSERT_EQ(RVY_GetTransformRegion(h, &image, &f.rect, f.pts.data(), 95, 1, 10, &list), RVY_OK);
  EXPECT_EQ(RVY_DoTransform(h, &image, &small, &list->rects[0]), RVY_ERR_PARAM);
  RVY_UnInit(h);
}

TEST(RvyInterface, RollAngleAndRegionCounts) {
  Face f;
  ASSERT_TRUE(rvy_test::LoadUpright("grace_hopper.jpg", &f));
  Face tilted;
  rvy_test::TurnImage(f, 30, &tilted);
  RVY_Handle h = nullptr;
  ASSERT_EQ(RVY_Init(nullptr, 1, &h), RVY_OK);
  RVY_Image image = f.Image();
  RVY_RegionList *list = nullptr;
  const int expected[7] = {0, 1, 1, 1, 1, 2, 1};
  for (int mode = 1; mode <= 6; ++mode) {
    ASSERT_EQ(RVY_GetTransformRegion(h, &image, &f.rect, f.pts.data(), 95, mode, 60, &list), RVY_OK);
    EXPECT_EQ(h->angle, 0);
    EXPECT_EQ(h->turned_w, f.width);
    EXPECT_EQ(list->count, expected[mode]) << mode;
    for (int i = 0; i < list->count; ++i) {
      const RVY_Rect &r = list->rects[i];
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= f.width && r.bottom <= f.height && r.left < r.right &&
                  r.top < r.bottom)
          << mode;
      EXPECT_EQ(r.left & 1, 0);
    }
    rvyReleaseExpRegion(nullptr, h->expression);
  }
  RVY_Image turned = tilted.Image();
  ASSERT_EQ(RVY_GetTransformRegion(h, &turned, &f.rect, tilted.pts.data(), 95, 5, 60, &list), RVY_OK);
  EXPECT_EQ(h->angle, 30);
  EXPECT_GT(h->turned_w, f.width);
  rvyReleaseExpRegion(nullptr, h->expression);
  // The other quadrants of the roll.
  struct Case {
    int dx, dy, angle;
  };
  const Case cases[] = {{100, 0, 0}, {0, 100, 90}, {-100, 0, 180}, {0, -100, 270}, {-100, 58, 150},
                        {-100, -58, 210}, {100, -58, 330}, {100, 58, 30}};
  for (const Case &c : cases) {
    std::vector<RVY_Point> p = f.pts;
    p[57] = {p[39].x + c.dx, p[39].y + c.dy};
    rvyRotateFaceFeatures(1, 1, nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr);
    RVY_GetTransformRegion(h, &image, &f.rect, p.data(), 95, 1, 60, &list);
    EXPECT_EQ(h->angle, c.angle) << c.dx << "," << c.dy;
  }
  // Flag C at 0 (mouth points on top of each other): the smile builds nothing.
  std::vector<RVY_Point> p = f.pts;
  p[81] = p[75];
  p[81].x += 1;
  ASSERT_EQ(RVY_GetTransformRegion(h, &image, &f.rect, p.data(), 95, 3, 60, &list), RVY_OK);
  EXPECT_EQ(list->count, 0);
  RVY_UnInit(h);
}

// A separate destination gets the reshaped copy; the source stays as it was. Two faces in one
// call: the second is reshaped on top of the first.
TEST(RvyInterface, DestinationAndTwoFaces) {
  Face f;
  ASSERT_TRUE(rvy_test::LoadUpright("grace_hopper.jpg", &f));
  for (int mode = 1; mode <= 6; ++mode) {
    Face in_place = f, src = f, dst = f;
    std::fill(dst.yuyv.begin(), dst.yuyv.end(), 0);
    ASSERT_EQ(rvy_test::Run(&in_place, mode, 80), 0);
    RVY_Image d = dst.Image();
    ASSERT_EQ(rvy_test::Run(&src, mode, 80, nullptr, &d), 0);
    EXPECT_EQ(src.yuyv, f.yuyv) << mode;
    EXPECT_EQ(dst.yuyv, in_place.yuyv) << mode;
    EXPECT_NE(in_place.yuyv, f.yuyv) << mode;
  }
  // Intensity below 1 still copies into the destination.
  Face src = f, dst = f;
  std::fill(dst.yuyv.begin(), dst.yuyv.end(), 0);
  RVY_Image d = dst.Image();
  ASSERT_EQ(rvy_test::Run(&src, 2, -5, nullptr, &d), 0);
  EXPECT_EQ(dst.yuyv, f.yuyv);
  RVY_Image mismatch = d;
  mismatch.width -= 2;
  RVY_Handle h = nullptr;
  RVY_Init(nullptr, 2, &h);
  RVY_Image image = src.Image();
  const RVY_FaceSet one = {&f.rect, nullptr, 1, f.pts.data(), 95};
  EXPECT_EQ(RVY_Transform(h, &image, &one, &mismatch), RVY_ERR_PARAM);
  RVY_UnInit(h);

  qcf_test::Photo two;
  ASSERT_TRUE(qcf_test::LoadPhoto("two_faces.jpg", &two));
  Face both;
  both.width = two.width, both.height = two.height, both.yuyv = two.yuyv;
  std::vector<RVY_Rect> rects;
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 95; ++i) both.pts.push_back({two.points[k][2 * i], two.points[k][2 * i + 1]});
    rects.push_back({two.faces.rects[k][0], two.faces.rects[k][1], two.faces.rects[k][2], two.faces.rects[k][3]});
  }
  for (int mode : {1, 3}) {
    Face once = both, seq = both;
    RVY_Handle h2 = nullptr;
    ASSERT_EQ(RVY_Init(nullptr, mode, &h2), RVY_OK);
    RVY_SetIntensity(h2, 100);
    RVY_Image im = once.Image();
    const RVY_FaceSet faces = {rects.data(), nullptr, 2, once.pts.data(), 190};
    ASSERT_EQ(RVY_Transform(h2, &im, &faces, nullptr), RVY_OK);
    RVY_Image sm = seq.Image();
    for (int k = 0; k < 2; ++k) {
      const RVY_FaceSet single = {&rects[k], nullptr, 1, seq.pts.data() + 95 * k, 95};
      ASSERT_EQ(RVY_Transform(h2, &sm, &single, nullptr), RVY_OK);
    }
    EXPECT_EQ(once.yuyv, seq.yuyv) << mode;
    RVY_UnInit(h2);
  }
}

TEST(RvyMappings, WorkedValues) {
  RVY_DistortContext ctx{};
  rvyInitBubble(60, &ctx);
  EXPECT_EQ(ctx.a, 9830);
  int32_t u = 10000, v = -6000;
  ctx.mapping(0, &u, &v, &ctx);
  EXPECT_NEAR(u, 7000, 2);  // the centre fetches from 0.7 (u, v)
  EXPECT_NEAR(v, -4200, 2);
  u = 32768, v = 0;
  ctx.mapping(32768, &u, &v, &ctx);
  EXPECT_EQ(u, 32768);  // the rim stays
  rvyInitSharpChin(60, &ctx);
  EXPECT_EQ(ctx.b, 15728);
  EXPECT_EQ(ctx.a, 7864);
  u = v = 16384;
  const int32_t r2 = rvyMul(u, u) + rvyMul(v, v);
  ctx.mapping(r2, &u, &v, &ctx);
  EXPECT_NEAR(u / 32768.0, 0.5 * (1 + 0.24 * 0.425), 0.002);
  EXPECT_NEAR(v / 32768.0, 0.5 * (1 + 0.48 * 0.5 / 8), 0.002);
  rvyInitBubble(0, &ctx);
  u = 12345, v = -777;
  ctx.mapping(9000, &u, &v, &ctx);
  EXPECT_EQ(u, 12345);
  EXPECT_EQ(v, -777);
  rvyInitSharpChin(0, &ctx);
  ctx.mapping(9000, &u, &v, &ctx);
  EXPECT_EQ(u, 12345);
  EXPECT_EQ(v, -777);
  int32_t cx = 1, cy = 1;
  rvyGetCenterSharpChin(&cx, &cy);
  EXPECT_EQ(cy, 6554);
  rvyGetCenterBubble(&cx, &cy);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
}

TEST(RvyMappings, BubbleBoxesAndDistortBox) {
  RVY_Rect r[2];
  rvyCalcBubbleRect({0, 0}, {100, 0}, {90, 0}, {190, 0}, r);
  // Length 100: 120 x 79 boxes centred on their segments; the overlap is split at the middle.
  EXPECT_EQ(r[0].left, -10);
  EXPECT_EQ(r[0].top, -39);
  EXPECT_EQ(r[0].bottom - r[0].top, 79);
  EXPECT_EQ(r[0].right, (110 + 80) >> 1);
  EXPECT_EQ(r[1].left, r[0].right);
  RVY_DistortContext ctx{};
  ctx.box = {100, 100, 300, 340};
  rvyGetDistortRegion(0, 0, 512, 600, 1, 50, &ctx);
  // Widened by an eighth each side, up by an eighth, down by a sixth, then moved down a tenth.
  EXPECT_EQ(ctx.box.left, 74);
  EXPECT_EQ(ctx.box.right - ctx.box.left, 248);  // 250 down to a multiple of 4
  const int h = (340 + 40) - (100 - 30);
  EXPECT_EQ(ctx.box.top, (100 - 30 + (6554 * h + 32768) / 65536) & ~1);
  EXPECT_EQ(ctx.box.bottom - ctx.box.top, h & ~3);
  // Cut at the image edge, keeping the shift.
  ctx.box = {10, 400, 200, 590};
  rvyGetDistortRegion(0, 0, 512, 600, 1, 50, &ctx);
  EXPECT_EQ(ctx.box.left, 0);
  EXPECT_LE(ctx.box.bottom, 600);
  EXPECT_EQ((ctx.box.bottom - ctx.box.top) % 4, 0);
}

TEST(RvyNose, TablesAndBlend) {
  uint8_t t[256];
  CalcLightTable(80, 0, t);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(t[v], std::min(255, v + 80));
  CalcLightTable(-60, 0, t);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(t[v], std::max(0, v - 60));
  CalcLightTable(0, 100, t);  // contrast doubles the distance from 128
  EXPECT_EQ(t[128 + 20], 168);
  EXPECT_EQ(t[128 - 20], 88);

  // A flat image with a hand-made box: polygon A a wide rectangle, B and C small squares; a
  // nose 5 pixels wide blurs with radius 3 (three passes of reach 1).
  const int w = 64, h = 48;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 2);
  for (size_t i = 0; i < img.size(); i += 2) img[i] = 200, img[i + 1] = 90;
  RVY_RegionBox box{};
  box.left = 4, box.top = 2, box.right = 60, box.bottom = 46;
  std::vector<RVY_PointPair> pairs(24);
  const RVY_Point corners[24] = {
      {34, 6}, {56, 6}, {56, 40}, {45, 40}, {34, 40}, {34, 20},                       // A
      {6, 4}, {28, 4}, {28, 26}, {17, 26}, {6, 26}, {6, 20}, {6, 15}, {6, 10}, {6, 5},  // B
      {6, 30}, {28, 30}, {28, 44}, {17, 44}, {6, 44}, {6, 40}, {6, 36}, {6, 33}, {6, 31}};  // C
  for (int i = 0; i < 24; ++i) {
    pairs[i] = {corners[i].x, corners[i].y, corners[i].x, corners[i].y, i + 1 < 24 ? &pairs[i + 1] : nullptr};
  }
  box.points = &pairs[0];
  RVY_TransformContext t3{};
  t3.format = 3, t3.level = 100, t3.nose_width = 5;
  t3.width = w, t3.height = h, t3.src = img.data(), t3.dst = img.data(), t3.src_pitch = t3.dst_pitch = 2 * w;
  std::vector<uint8_t> before = img;
  EXPECT_EQ(rvyDoNoseHighlight(nullptr, &t3, &box, 0), 1);
  // Deep inside a polygon the blurred mask is 252 (each pass truncates 255 * 9 * floor(2^23 / 9)
  // >> 23): the highlight gives (min(255, 200 + 80) * 252 + 3 * 200) >> 8, the shade
  // ((200 - 60) * 252 + 3 * 200) >> 8.
  auto Y = [&](int x, int y) { return img[(static_cast<size_t>(y) * w + x) * 2]; };
  EXPECT_EQ(Y(45, 23), (255 * 252 + 3 * 200) >> 8);
  EXPECT_EQ(Y(17, 15), (140 * 252 + 3 * 200) >> 8);
  EXPECT_EQ(Y(17, 37), (140 * 252 + 3 * 200) >> 8);
  EXPECT_LT(Y(6, 15), 200);  // the polygon's edge: partly shaded
  EXPECT_GT(Y(6, 15), 140);
  EXPECT_EQ(Y(2, 24), 200);  // outside the box
  EXPECT_EQ(Y(32, 1), 200);
  for (size_t i = 1; i < img.size(); i += 2) ASSERT_EQ(img[i], 90);
  // A 24-bit image is left alone; the tables alone at a box of height 0.
  t3.format = 1;
  EXPECT_EQ(rvyDoNoseHighlight(nullptr, &t3, &box, 0), 3);
  t3.format = 3;
  RVY_RegionBox flat = box;
  flat.bottom = flat.top;
  img = before;
  EXPECT_EQ(rvyDoNoseHighlight(nullptr, &t3, &flat, 0), 1);
  EXPECT_EQ(img, before);
}

// The warp of one position against a float transcription of the inverse-distance sum, with the
// weights taken as the steps say: squared distances in 1/32 pixel^2, the 1,024-entry table over
// its range (steps of 128 pixel^2), the exact reciprocal elsewhere.
TEST(RvyField, OnePositionAgainstFloat) {
  RVY_TransformContext t{};
  t.box = {0, 0, 200, 200};
  for (int k = 0; k < 4; ++k) t.box_q[k] = (k < 2 ? 0 : 200) * 32768;
  const RVY_PointRec pts[2] = {{60 * 32768, 70 * 32768, 55 * 32768, 66 * 32768, 5, 4},
                               {120 * 32768, 100 * 32768, 120 * 32768, 100 * 32768, 0, 0}};
  auto weight = [](double dx, double dy) {
    const int64_t qx = static_cast<int64_t>(std::floor(dx * 1024)), qy = static_cast<int64_t>(std::floor(dy * 1024));
    const int64_t q = (qx * qx + qy * qy) / 32768 + 128;
    return q >= 32768 && q < 32768 + 4161536 ? std::round(262144.0 / (q / 4096)) : 1073741824.0 / q;
  };
  auto border = [](double d) {
    const int i = static_cast<int>(std::floor(d));
    return i >= 0 && i < 256 ? static_cast<double>(kRvyWeightTable[i]) : 0.0;
  };
  for (double x : {55.0, 56.5, 80.0, 119.0, 150.25, 3.0})
    for (double y : {66.0, 70.0, 99.5, 150.0}) {
      double sum = 0, ax = 0, ay = 0;
      for (const RVY_PointRec &p : pts) {
        const double dx = x - p.to_x / 32768.0, dy = y - p.to_y / 32768.0;
        const double w = weight(dx, dy);
        sum += w, ax += w * p.dx, ay += w * p.dy;
      }
      const double total = 2052 + sum + border(x) + border(200 - x) + border(y) + border(200 - y);
      int32_t ox, oy;
      rvyTransformAPoint(&t, pts, 2, nullptr, 0, &ox, &oy, static_cast<int32_t>(x * 32768), static_cast<int32_t>(y * 32768));
      EXPECT_NEAR(ox / 32768.0, x + ax / total, 0.02 + 0.01 * std::fabs(ax / total)) << x << "," << y;
      EXPECT_NEAR(oy / 32768.0, y + ay / total, 0.02 + 0.01 * std::fabs(ay / total)) << x << "," << y;
    }
  // On the anchor nothing moves; on the moved point's target the full displacement.
  int32_t ox, oy;
  rvyTransformAPoint(&t, pts, 2, nullptr, 0, &ox, &oy, 120 * 32768, 100 * 32768);
  EXPECT_NEAR(ox / 32768.0, 120, 0.05);
  rvyTransformAPoint(&t, pts, 2, nullptr, 0, &ox, &oy, 55 * 32768, 66 * 32768);
  EXPECT_NEAR(ox / 32768.0, 60, 0.3);
  EXPECT_NEAR(oy / 32768.0, 70, 0.3);
  // On a box edge the border weight holds the position.
  rvyTransformAPoint(&t, pts, 2, nullptr, 0, &ox, &oy, 0, 66 * 32768);
  EXPECT_NEAR(ox / 32768.0, 0, 0.05);
}

}  // namespace

#include <dlfcn.h>

namespace {

// The library exports the RVY_ interface and keeps the engine's internals hidden.
TEST(RvyInterface, LibraryExports) {
  void *lib = dlopen(CALYFACE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"RVY_Init", "RVY_UnInit", "RVY_SetIntensity", "RVY_Transform", "RVY_GetTransformRegion",
                           "RVY_DoTransform", "RVY_GetVersion", "RVY_Inverse", "RVY_Divide", "RVY_SQRT", "RVY_LENTH"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char *name : {"qsfPolyFill", "_Z11qsfPolyFillPhiPK8RVY_RectPK9RVY_PointiPihh", "rvyDoTransform"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

}  // namespace

namespace {

// Luma sharpening against its steps written out: a 4-pixel frame copied, edges (|W - E| or
// |N - S| at least 6) raised by the high-pass times round(0.5 * 4096 / 14) >> 12; chroma left.
TEST(RvySharpen, AgainstTheSteps) {
  std::mt19937 rng(41);
  const int w = 20, h = 16, sp = 2 * w + 4, dp = 2 * w + 6;
  std::vector<uint8_t> src(static_cast<size_t>(sp) * h), dst(static_cast<size_t>(dp) * h, 9);
  for (auto &v : src) v = static_cast<uint8_t>(rng() % 256);
  rvySharpenEdge_YUYV(src.data(), w, h, sp, dst.data(), dp, 0.5f);
  auto Y = [&](int x, int y) { return static_cast<int>(src[static_cast<size_t>(y) * sp + 2 * x]); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int expected = Y(x, y);
      if (y >= 4 && y < h - 4 && x >= 4 && x < w - 4 &&
          (std::abs(Y(x - 1, y) - Y(x + 1, y)) | std::abs(Y(x, y - 1) - Y(x, y + 1))) >= 6) {
        const int hp = 14 * Y(x, y) - 2 * (Y(x, y - 1) + Y(x, y + 1) + Y(x - 1, y) + Y(x + 1, y)) -
                       (Y(x, y - 2) + Y(x, y + 2) + Y(x - 2, y) + Y(x + 2, y)) - (Y(x - 3, y) + Y(x + 3, y));
        expected = std::clamp(Y(x, y) + static_cast<int>(std::floor(hp * 146 / 4096.0)), 0, 255);
      }
      ASSERT_EQ(dst[static_cast<size_t>(y) * dp + 2 * x], expected) << x << "," << y;
      ASSERT_EQ(dst[static_cast<size_t>(y) * dp + 2 * x + 1], 9);
    }
}

}  // namespace

namespace {

// Both samplers against their rules written out: interior bilinear (24-bit about pixel centres,
// packed 4:2:2 about pixel corners with the pair's chroma for odd columns), the nearest pixel at
// the rim, and outside the image nothing (24-bit) or the clamped edge pixel (4:2:2).
TEST(RvySamplers, InteriorRimAndOutside) {
  const int w = 6, h = 5;
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3), yuyv(static_cast<size_t>(w) * h * 2);
  for (int i = 0; i < w * h * 3; ++i) bgr[i] = static_cast<uint8_t>(17 * i + 3);
  for (int i = 0; i < w * h * 2; ++i) yuyv[i] = static_cast<uint8_t>(29 * i + 11);
  std::vector<uint8_t> out3(bgr.size(), 0), out2(yuyv.size(), 0);
  RVY_TransformContext t{};
  t.width = w, t.height = h;
  auto px3 = [&](int x, int y, int c) { return static_cast<int>(bgr[(static_cast<size_t>(y) * w + x) * 3 + c]); };
  const int32_t q = 32768;
  struct P {
    int32_t sx, sy;
  };
  const P points[] = {{q + 100, q + 5000}, {2 * q + 16384, 2 * q + 20000}, {(w - 1) * q - 1, 3 * q},
                      {(w - 1) * q, 2 * q}, {q / 2, q / 3},   {(w - 1) * q + 9000, (h - 1) * q + 50},
                      {-5, 2 * q},          {w * q, 2 * q}};
  for (const P &p : points) {
    std::fill(out3.begin(), out3.end(), 0);
    t.src = bgr.data(), t.src_pitch = 3 * w, t.dst = out3.data(), t.dst_pitch = 3 * w;
    rvyValueSetAA_BGR(&t, p.sx, p.sy, 1, 1);
    const uint8_t *d = &out3[(static_cast<size_t>(w) + 1) * 3];
    const bool interior = p.sx >= q && p.sx < (w - 1) * q && p.sy >= q && p.sy < (h - 1) * q;
    const bool inside = p.sx >= 0 && p.sx < w * q && p.sy >= 0 && p.sy < h * q;
    for (int c = 0; c < 3; ++c) {
      int expected = 0;
      if (interior) {
        const double fx = ((p.sx - 16384) & 32767) / 32768.0, fy = ((p.sy - 16384) & 32767) / 32768.0;
        const int x0 = (p.sx - 16384) >> 15, y0 = (p.sy - 16384) >> 15;
        expected = static_cast<int>(std::floor(px3(x0, y0, c) * (1 - fx) * (1 - fy) + px3(x0 + 1, y0, c) * fx * (1 - fy) +
                                               px3(x0, y0 + 1, c) * (1 - fx) * fy + px3(x0 + 1, y0 + 1, c) * fx * fy + 0.01));
        EXPECT_NEAR(d[c], expected, 1) << p.sx << "," << p.sy << " c" << c;
      } else {
        if (inside) expected = px3(p.sx >> 15, p.sy >> 15, c);
        EXPECT_EQ(d[c], expected) << p.sx << "," << p.sy << " c" << c;
      }
    }
    for (int dx : {2, 3}) {
      std::fill(out2.begin(), out2.end(), 0);
      t.src = yuyv.data(), t.src_pitch = 2 * w, t.dst = out2.data(), t.dst_pitch = 2 * w;
      uint8_t *o = &out2[(static_cast<size_t>(w) + dx) * 2];
      rvyValueSetAA_YUV422(&t, p.sx, p.sy, o, dx);
      auto Y = [&](int x, int y) { return static_cast<int>(yuyv[(static_cast<size_t>(y) * w + x) * 2]); };
      if (interior) {
        const int x0 = p.sx >> 15, y0 = p.sy >> 15;
        const double fx = (p.sx & 32767) / 32768.0, fy = (p.sy & 32767) / 32768.0;
        const double e = (Y(x0, y0) * (1 - fx) + Y(x0 + 1, y0) * fx) * (1 - fy) + (Y(x0, y0 + 1) * (1 - fx) + Y(x0 + 1, y0 + 1) * fx) * fy;
        EXPECT_NEAR(o[0], e, 1.01) << p.sx << "," << p.sy;
      } else {
        const int x = std::clamp(p.sx, 0, w * q - 1) >> 15, y = std::clamp(p.sy, 0, h * q - 1) >> 15;
        EXPECT_EQ(o[0], Y(x, y)) << p.sx << "," << p.sy;
        if (dx & 1) {
          EXPECT_EQ(o[-1], yuyv[(static_cast<size_t>(y) * w + (x & ~1)) * 2 + 1]);
          EXPECT_EQ(o[1], yuyv[(static_cast<size_t>(y) * w + (x & ~1)) * 2 + 3]);
        }
      }
      if (!(dx & 1)) EXPECT_EQ(o[1], 0);  // even columns write luma only
    }
  }
}

}  // namespace
