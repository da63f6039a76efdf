// The older build's blush, eye line, lashes, eyebrow and lip tattoo on the fixture portraits in YUYV with no model set: the
// built-in pictures serve, each effect changes only pixels inside its area getter's rectangles,
// and visibly. With LUMETTA_WRITE_IMAGES set, the eyes before and after are written as PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "qbv_eye.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

namespace {

using qbv_test::LoadPortrait;
using qbv_test::Portrait;
using qbv_test::WriteCrop;

// Reads a mask that is stored for its own rectangle alone: image coordinates are shifted by the
// rectangle's corner, and a pixel outside it, or a mask without data, reads as 0. Right and bottom
// are exclusive.
int MaskAt(const QBVAreaMask &m, int x, int y) {
  if (!m.data || x < m.rect.left || y < m.rect.top || x >= m.rect.right || y >= m.rect.bottom) return 0;
  return m.data[(y - m.rect.top) * m.pitch + x - m.rect.left];
}

// One table row. `run` sets the effect's levels and colours and then draws, handing back the draw
// call's code; `area` is asked afterwards on the same handle and fills two rectangles, which may
// be equal.
struct Effect {
  const char *name;
  std::function<int32_t(QBVHandle *, const QBVImage *)> run;
  std::function<int32_t(QBVHandle *, QBVRect *, QBVRect *)> area;
};

const Effect kEffects[] = {
    {"blush",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetBlushIntensity(h, 80);
       return QBV_Blush(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetBlushArea(h, a, b); }},
    {"eye_line",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetEyeLineIntensity(h, 90);
       QBV_SetEyeLineColor(h, 0x201010);
       QBV_EnableLowerEyeLine(h, 1);
       return QBV_EyeLine(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetEyeLineArea(h, a, b); }},
    {"eye_lash",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetLashIntensity(h, 100);
       QBV_SetEyeLashColor(h, 0x0A0A0A);
       QBV_EnableLowerEyeLash(h, 1);
       return QBV_EyeLash(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetEyeLashArea(h, a, b); }},
    // The older build has no brow-mask getter: the box of the brow points and the eye's top
    // point (the thinning warp reaches down toward the eye), grown by half the brow's length on
    // every side, stands for the brow's area (a loose bound: nothing changes far from the brows).
    {"eyebrow",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetEyebrowIntensity(h, 60);
       QBV_SetEyebrowThickness(h, 120);
       QBV_SetEyeBrowColor(h, 0x203040);
       return QBV_Eyebrow(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       // Worked example: points spanning x 100 to 160 give left 100 and an exclusive right of 161,
       // so g is 61 / 2 = 30 and the box becomes 70 to 191. The same g, taken from the width, is
       // applied above and below.
       for (int i = 0; i < 2; ++i) {
         QBVRect &r = i ? *b : *a;
         const QBVPoint *p = h->browPts[i];
         const QBVPoint t = h->eyePts[i][1];
         r = QBVRect{std::min({p[0].x, p[1].x, p[2].x, t.x}), std::min({p[0].y, p[1].y, p[2].y, t.y}),
                     std::max({p[0].x, p[1].x, p[2].x, t.x}) + 1, std::max({p[0].y, p[1].y, p[2].y, t.y}) + 1};
         const int32_t g = (r.right - r.left) / 2;
         r = QBVRect{r.left - g, r.top - g, r.right + g, r.bottom + g};
       }
       // The rectangles are computed from whatever points the handle holds, so this code has to be
       // checked before they are used; the test asserts it is 0 first.
       return h->browPtsValid ? 0 : -1;
     }},
    // The tattoo has no area getter: it paints inside the lip mask, whose rectangle stands for it.
    {"lip_tattoo",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetLipTattoosIntensity(h, 100);
       return QBV_LipTattoos(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       // Both outputs get the same rectangle. The test takes the union of the two, so the
       // duplicate changes nothing.
       QBVAreaMask lip{};
       const int32_t rc = QBV_GetLipMask(h, &lip);
       *a = *b = lip.rect;
       return rc;
     }},
};

// Runs once per portrait. `photo_` stays the untouched reference, and the tests paint on a copy of
// its pixels.
class OldEyeEffects : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    photo_ = LoadPortrait(GetParam());
    // A fatal failure in SetUp keeps the test body from running, so a portrait that did not load
    // is reported by name instead of being measured.
    ASSERT_GT(photo_.w, 0) << GetParam();
  }
  Portrait photo_;
};

// Draws the table's effects one after another, then compares the painted copy with the original
// pixel by pixel. Three results are judged: changes outside the area, the number of changed
// pixels, and the mean change over the part where the effect should show.
TEST_P(OldEyeEffects, BuiltInPicturesStayInTheirAreasAndShow) {
  for (const Effect &fx : kEffects) {
    SCOPED_TRACE(fx.name);
    // A new pool, pixel copy and handle for each effect keep the settings, masks and paint of one
    // from reaching the next, so the table's order does not matter.
    TestPool pool(32 << 20);
    std::vector<uint8_t> px = photo_.yuyv;
    QBVHandle *h = nullptr;
    ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
    // The record points at `px`, which the effect paints in place; the vector must not be resized
    // while the record is in use.
    const QBVImage api = photo_.Api(px);
    ASSERT_EQ(QBV_SetInputImage(h, &api), 0);
    ASSERT_EQ(QBV_SetInputFaceOutline(h, photo_.pts, 95), 0);
    ASSERT_EQ(fx.run(h, &api), 0);
    QBVRect r[2];
    ASSERT_EQ(fx.area(h, &r[0], &r[1]), 0);
    const bool lip_mean = std::string(fx.name) == "lip_tattoo";
    QBVAreaMask lip{};
    if (lip_mean) {
      // The mask's memory goes back to the pool with the handle, so all reads of `lip` come before
      // the release below.
      ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
    }
    const bool brow_mean = std::string(fx.name) == "eyebrow";
    QBVRect brow_box[2];
    for (int i = 0; i < 2; ++i) {
      const QBVPoint *p = h->browPts[i];
      // A tighter box than the area: the three brow points plus two rows above and below (the +3
      // includes one for the exclusive bottom). Averaging over the much larger area would dilute
      // the change with untouched pixels. It is computed for all effects but used for the eyebrow.
      brow_box[i] = QBVRect{std::min({p[0].x, p[1].x, p[2].x}), std::min({p[0].y, p[1].y, p[2].y}) - 2,
                            std::max({p[0].x, p[1].x, p[2].x}) + 1, std::max({p[0].y, p[1].y, p[2].y}) + 3};
    }
    int changed = 0, outside = 0;
    int64_t inside = 0;
    double diff = 0;
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x) {
        // In YUYV a pixel has its own luma byte but shares U and V with its pair. For x = 5 the
        // luma is at row offset 10, the pair starts at 5 / 2 * 4 = 8, and U and V are at 9 and 11.
        const int i = y * photo_.pitch + 2 * x, pair = y * photo_.pitch + x / 2 * 4;
        bool in = false;
        for (const QBVRect &a : r) in = in || (x >= a.left && x < a.right && y >= a.top && y < a.bottom);
        const int dy = std::abs(px[i] - photo_.yuyv[i]);
        const int du = std::abs(px[pair + 1] - photo_.yuyv[pair + 1]), dv = std::abs(px[pair + 3] - photo_.yuyv[pair + 3]);
        // The tattoo shows on the lips, not in an open mouth: its mean is taken over the lip mask.
        // The brow's mean over the brows' own point boxes.
        bool in_brow = false;
        for (const QBVRect &a : brow_box) in_brow = in_brow || (x >= a.left && x < a.right && y >= a.top && y < a.bottom);
        // Chooses the pixels of the mean; the outside check below still uses the area rectangles
        // for all effects.
        const bool counted = lip_mean ? MaskAt(lip, x, y) >= 128 : brow_mean ? in_brow : in;
        if (counted) {
          ++inside;
          // The two chroma differences are averaged and added to the luma difference: 4 in luma
          // with 2 and 3 in chroma counts as 6.5.
          diff += dy + (du + dv) / 2.0;
        }
        // Must follow the sum above, since unchanged pixels belong in the mean's divisor. A pixel
        // whose shared chroma alone changed counts as changed, so a pair crossing the area's edge
        // can add to `outside`.
        if (dy == 0 && du == 0 && dv == 0) continue;
        ++changed;
        outside += !in;
      }
    // With no counted pixel this is 0 / 0, a NaN, and the comparison with 2.0 below then fails, so
    // an empty area cannot pass.
    const double mean = diff / double(inside);
    std::printf("%s %s: %d pixels changed, mean difference %.2f inside\n", photo_.stem.c_str(), fx.name, changed, mean);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(changed, 30);
    EXPECT_GT(mean, 2.0);
    const std::string name = fx.name;
    const QBVRect crop = name == "blush" ? photo_.Box(0, 94, 10)
                         : name == "lip_tattoo" ? photo_.Box(75, 94, 10)
                         : name == "eyebrow" ? photo_.Box(19, 62, 10)
                                             : photo_.Box(39, 62, 10);
    WriteCrop(photo_.stem + "_old_" + name + ".png", px, photo_.w, photo_.h, crop, name == "blush" ? 3 : 6);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// The name function cuts the file extension, because a dot is not allowed in a googletest
// parameter name: "grace_hopper.jpg" becomes "grace_hopper".
INSTANTIATE_TEST_SUITE_P(Portraits, OldEyeEffects, ::testing::Values("grace_hopper.jpg", "astronaut.png", "turned_smile.png"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace

namespace {

// A model given by the caller replaces the built-in picture: a flat Gray blush and a flat colour
// blush paint other pixels than the built-in mask, each inside its own area.
TEST(OldEffectsWithModels, GivenBlushModelsReplaceTheBuiltInMask) {
  const Portrait photo = LoadPortrait("grace_hopper.jpg");
  ASSERT_GT(photo.w, 0);
  const int W = 64, H = 48;
  std::vector<uint8_t> grey(W * H, 0), bgr(3 * W * H, 255);
  // Both pictures carry the same 48 x 32 block at (8, 8). The grey one is 200 there and 0 around
  // it; the colour one is white with its middle byte lowered to 120 in the block.
  for (int y = 8; y < 40; ++y)
    for (int x = 8; x < 56; ++x) grey[y * W + x] = 200, bgr[3 * (y * W + x) + 1] = 120;
  QBVPoint pts[3] = {{4, 30}, {40, 4}, {50, 60}};
  // Paints one blush on a fresh copy of the portrait with its own pool and handle, and hands back
  // the pixels and the first area rectangle. A null model leaves the built-in mask in use, giving
  // the baseline for the comparisons.
  auto run = [&](const QBVModel *model, std::vector<uint8_t> *px, QBVRect *area) {
    TestPool pool(32 << 20);
    *px = photo.yuyv;
    QBVHandle *h = nullptr;
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    const QBVImage api = photo.Api(*px);
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    EXPECT_EQ(QBV_SetInputFaceOutline(h, photo.pts, 95), 0);
    if (model) {
      EXPECT_EQ(QBV_SetBlushModel(h, model), 0);
    }
    QBV_SetBlushIntensity(h, 90);
    EXPECT_EQ(QBV_Blush(h, &api, 0, 0), 0);
    QBVRect second{};
    EXPECT_EQ(QBV_GetBlushArea(h, area, &second), 0);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  };
  std::vector<uint8_t> builtin, with_grey, with_bgr;
  QBVRect a_builtin{}, a_grey{}, a_bgr{};
  run(nullptr, &builtin, &a_builtin);
  QBVModel g{};
  g.image = QBVImage{0x11, W, H, {grey.data(), nullptr, nullptr, nullptr}, {W, 0, 0, 0}};
  g.points = pts;
  g.pointCount = 3;
  run(&g, &with_grey, &a_grey);
  // Keeps the key points and their count, so the two given models differ in their picture alone.
  QBVModel c = g;
  c.image = QBVImage{0x33, W, H, {bgr.data(), nullptr, nullptr, nullptr}, {3 * W, 0, 0, 0}};
  run(&c, &with_bgr, &a_bgr);
  EXPECT_NE(with_grey, builtin);
  EXPECT_NE(with_bgr, builtin);
  EXPECT_NE(with_bgr, with_grey);
  EXPECT_NE(with_grey, photo.yuyv);
  EXPECT_NE(with_bgr, photo.yuyv);
  // One differing side among left, right and bottom is enough to pass; the top is not compared.
  EXPECT_FALSE(a_grey.left == a_builtin.left && a_grey.right == a_builtin.right && a_grey.bottom == a_builtin.bottom)
      << "the area follows the given model";
}

TEST(OldEffectsWithModels, NullArgumentsAndTheTattoosLipMask) {
  const Portrait photo = LoadPortrait("grace_hopper.jpg");
  ASSERT_GT(photo.w, 0);
  TestPool pool(32 << 20);
  std::vector<uint8_t> px = photo.yuyv;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  const QBVImage api = photo.Api(px);
  EXPECT_EQ(QBV_Blush(h, nullptr, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_Blush(nullptr, &api, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_LipTattoos(h, nullptr, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_LipTattoos(nullptr, &api, 0, 0), QBV_ERR_PARAM);
  // Has to run before the outline is set below, as the missing points are what it tests.
  EXPECT_EQ(QBV_LipTattoos(h, &api, 0, 0), QBV_ERR_NOT_SET) << "no lip key points yet";
  EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
  EXPECT_EQ(QBV_SetInputFaceOutline(h, photo.pts, 95), 0);
  // Below 1 nothing happens, the lip mask included; from 1 on the tattoo builds the lip mask.
  QBV_SetLipTattoosIntensity(h, 0);
  EXPECT_EQ(QBV_LipTattoos(h, &api, 0, 0), 0);
  EXPECT_EQ(h->lipMask.data, nullptr);
  QBV_SetLipTattoosIntensity(h, 1);
  EXPECT_EQ(QBV_LipTattoos(h, &api, 0, 0), 0);
  EXPECT_NE(h->lipMask.data, nullptr);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

}  // namespace

namespace {

// The older eye shadow needs a shadow model of two key points (there is no built-in shadow); the
// glitter falls back on the built-in glitter. Both stay inside the area getter's rectangles.
class OldShadow : public ::testing::TestWithParam<const char *> {};

// Walks one handle through the refusals first, then draws shadow and glitter together and measures
// them. The order matters: each refusal depends on the model, intensity and colours set so far.
TEST_P(OldShadow, TwoPointShadowAndBuiltInGlitterStayInTheirAreas) {
  const Portrait photo = LoadPortrait(GetParam());
  ASSERT_GT(photo.w, 0);
  // A lid-shaped shade above the corner line of a 120 x 80 first-eye picture.
  const int W = 120, H = 80;
  std::vector<uint8_t> shade(W * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Half an ellipse centred at (60, 56) with half-axes 52 and 44, cut off at row 60, where the
      // corners lie. The shade fades outward: 230 at the centre, and 172 at (86, 56), where u is
      // 0.5 and 230 * 0.75 is truncated.
      const double u = (x - 60) / 52.0, v = (y - 56) / 44.0;
      if (y < 60 && u * u + v * v < 1) shade[y * W + x] = uint8_t(230 * (1 - u * u - v * v));
    }
  QBVPoint corners[2] = {{14, 60}, {106, 60}};
  QBVModel model{};
  model.image = QBVImage{0x11, W, H, {shade.data(), nullptr, nullptr, nullptr}, {W, 0, 0, 0}};
  model.points = corners;
  model.pointCount = 2;

  TestPool pool(32 << 20);
  std::vector<uint8_t> px = photo.yuyv;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  const QBVImage api = photo.Api(px);
  ASSERT_EQ(QBV_SetInputImage(h, &api), 0);
  ASSERT_EQ(QBV_SetInputFaceOutline(h, photo.pts, 95), 0);
  EXPECT_EQ(QBV_EyeShadow(h, &api, 0, 0), QBV_ERR_NO_MODEL) << "no built-in shadow";
  QBVRect none[2];
  EXPECT_NE(QBV_GetEyeShadowArea(h, &none[0], &none[1]), 0) << "no area without a shadow model";
  EXPECT_EQ(QBV_GetEyeShadowArea(h, &none[0], nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_GetEyeShadowArea(nullptr, &none[0], &none[1]), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_EyeShadow(h, nullptr, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_EyeShadow(nullptr, &api, 0, 0), QBV_ERR_PARAM);
  // No model is set yet, but the result is 0 and not QBV_ERR_NO_MODEL: the intensity is tested
  // before the model.
  QBV_SetEyeShadowIntensity(h, 0);
  EXPECT_EQ(QBV_EyeShadow(h, &api, 0, 0), 0) << "below 1 nothing, the glitter neither";
  // Also shows that the refused calls above left the picture untouched.
  EXPECT_EQ(px, photo.yuyv);
  QBVPoint four[4] = {{14, 60}, {60, 20}, {106, 60}, {60, 70}};
  QBVModel wrong = model;
  wrong.points = four;
  wrong.pointCount = 4;
  // The intensity must be raised again first; at 0 the draw call would return 0 and hide the
  // errors expected next.
  QBV_SetEyeShadowIntensity(h, 80);
  // The setter accepts four points; the count is refused when the shadow is drawn.
  ASSERT_EQ(QBV_SetEyeShadowModel(h, &wrong), 0);
  EXPECT_EQ(QBV_EyeShadow(h, &api, 0, 0), QBV_ERR_POINTS);
  const uint32_t two[2] = {0x5A6A8C, 0x4A3F5A};
  ASSERT_EQ(QBV_SetEyeShadowMultiColor(h, two, 2), 0);
  ASSERT_EQ(QBV_SetEyeShadowModel(h, &model), 0);
  EXPECT_EQ(QBV_EyeShadow(h, &api, 0, 0), QBV_ERR_MODEL_COUNT) << "two colours, one plane";
  // A count of 1 uses the first colour alone, which matches the model's single plane.
  ASSERT_EQ(QBV_SetEyeShadowMultiColor(h, two, 1), 0);
  QBV_SetEyeGlitterIntensity(h, 100);
  ASSERT_EQ(QBV_EyeShadow(h, &api, 0, 0), 0);
  QBVRect r[2];
  ASSERT_EQ(QBV_GetEyeShadowArea(h, &r[0], &r[1]), 0);
  int changed = 0, outside = 0, brighter = 0, darker_in[2] = {0, 0};
  int64_t inside = 0;
  double diff = 0;
  for (int y = 0; y < photo.h; ++y)
    for (int x = 0; x < photo.w; ++x) {
      const int i = y * photo.pitch + 2 * x, pair = y * photo.pitch + x / 2 * 4;
      // This build's shade mode writes whole YUYV pairs: a pair with one pixel inside counts.
      bool in = false;
      // Widens the test to whole pairs: with a left edge at 7, pixel 6 counts as inside too,
      // because its pair 6 and 7 reaches the rectangle.
      const int x0 = x & ~1;
      for (const QBVRect &a : r) in = in || (x0 + 1 >= a.left && x0 < a.right && y >= a.top && y < a.bottom);
      const int dy = std::abs(px[i] - photo.yuyv[i]);
      const int du = std::abs(px[pair + 1] - photo.yuyv[pair + 1]), dv = std::abs(px[pair + 3] - photo.yuyv[pair + 3]);
      if (in) ++inside, diff += dy + (du + dv) / 2.0;
      if (dy == 0 && du == 0 && dv == 0) continue;
      ++changed;
      outside += !in;
      brighter += px[i] > photo.yuyv[i];
      // Counts darkened luma per eye, so a shadow drawn on one eye alone fails. The plain
      // rectangle is used here, without the widening to pairs.
      for (int e = 0; e < 2; ++e)
        darker_in[e] += px[i] < photo.yuyv[i] && x >= r[e].left && x < r[e].right && y >= r[e].top && y < r[e].bottom;
    }
  EXPECT_GT(darker_in[0], 20) << "the shade on the first eye";
  EXPECT_GT(darker_in[1], 20) << "the shade on the second eye";
  const double mean = diff / double(inside);
  std::printf("%s shadow and glitter: %d pixels changed (%d brighter), mean difference %.2f inside\n",
              photo.stem.c_str(), changed, brighter, mean);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(changed, 30);
  EXPECT_GT(brighter, 5) << "the glitter adds white";
  EXPECT_GT(mean, 2.0);
  WriteCrop(photo.stem + "_old_eye_shadow.png", px, photo.w, photo.h, photo.Box(19, 62, 10), 6);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

INSTANTIATE_TEST_SUITE_P(Portraits, OldShadow, ::testing::Values("grace_hopper.jpg", "astronaut.png", "turned_smile.png"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
