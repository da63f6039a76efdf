// The older build's iris colour and contact lens on the fixture portraits in YUYV with no model
// set: iris detection on eye masks of the contour kind, the built-in iris and lens textures,
// changes only inside the image boxes of the two iris masks, and visibly.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "qbv_iris.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

// The built-in textures' own data, to give them as models.
#include "qbv_builtin_iris.inc"

namespace {

using qbv_test::LoadPortrait;
using qbv_test::Portrait;
using qbv_test::WriteCrop;

struct IrisEffect {
  const char *name;
  std::function<int32_t(QBVHandle *, const QBVImage *)> run;
};

const IrisEffect kIrisEffects[] = {
    {"iris_colour",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetIrisIntensity(h, 90);
       QBV_SetIrisColor(h, 0x3070C0);
       return QBV_IrisColor(h, im, 0, 0);
     }},
    {"contact_lens",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetContactLenIntensity(h, 90);
       // A mode the built-in lens ignores.
       QBVModel none{};
       QBV_SetLenModel(h, &none, 1);
       return QBV_ContactLen(h, im, 0, 0);
     }},
};

class OldIris : public ::testing::TestWithParam<const char *> {};

TEST_P(OldIris, BuiltInTexturesChangeOnlyTheIrisBoxes) {
  const Portrait photo = LoadPortrait(GetParam());
  ASSERT_GT(photo.w, 0);
  for (const IrisEffect &fx : kIrisEffects) {
    SCOPED_TRACE(fx.name);
    TestPool pool(32 << 20);
    std::vector<uint8_t> px = photo.yuyv;
    QBVHandle *h = nullptr;
    ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
    const QBVImage api = photo.Api(px);
    ASSERT_EQ(QBV_SetInputImage(h, &api), 0);
    ASSERT_EQ(QBV_SetInputFaceOutline(h, photo.pts, 95), 0);
    ASSERT_EQ(fx.run(h, &api), 0);
    ASSERT_NE(h->irisMasks, nullptr);
    EXPECT_EQ(h->eyeMaskKind[0], QBV_EYEMASK_CONTOUR) << "detection made the contour masks";
    QBVRect box[2];
    for (int i = 0; i < 2; ++i) {
      Rect_Mask2Img(&box[i], &h->irisMasks[i].rect, &h->irisFrame);
      // One column more on each side, where a pixel shares its chroma with its pair partner.
      box[i] = QBVRect{box[i].left - 1, box[i].top, box[i].right + 1, box[i].bottom};
    }
    int changed = 0, outside = 0;
    int64_t inside = 0;
    double diff = 0;
    for (int y = 0; y < photo.h; ++y)
      for (int x = 0; x < photo.w; ++x) {
        const int i = y * photo.pitch + 2 * x, pair = y * photo.pitch + x / 2 * 4;
        const int d = std::abs(px[i] - photo.yuyv[i]) + (std::abs(px[pair + 1] - photo.yuyv[pair + 1]) +
                                                         std::abs(px[pair + 3] - photo.yuyv[pair + 3])) / 2;
        bool in = false;
        for (const QBVRect &b : box) in = in || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
        if (in) ++inside, diff += d;
        if (d == 0) continue;
        ++changed;
        outside += !in;
      }
    const double mean = diff / double(inside);
    std::printf("%s %s: %d pixels changed, mean difference %.2f inside the iris boxes\n", photo.stem.c_str(), fx.name,
                changed, mean);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(changed, 20);
    EXPECT_GT(mean, 2.0);
    const int eye_w = photo.pts[45].x - photo.pts[39].x;
    WriteCrop(photo.stem + "_old_" + fx.name + ".png", px, photo.w, photo.h, photo.Box(39, 62, eye_w / 2), 5);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// The built-in textures paint exactly as the same pictures given as models (the lens at mode 0,
// whatever mode was set).
TEST(OldIrisTextures, BuiltInsPaintAsTheSamePicturesGivenAsModels) {
  const Portrait photo = LoadPortrait("grace_hopper.jpg");
  ASSERT_GT(photo.w, 0);
  auto run = [&](bool lens, const QBVModel *model, int32_t mode) {
    TestPool pool(32 << 20);
    std::vector<uint8_t> px = photo.yuyv;
    QBVHandle *h = nullptr;
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    const QBVImage api = photo.Api(px);
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    EXPECT_EQ(QBV_SetInputFaceOutline(h, photo.pts, 95), 0);
    if (lens) {
      QBVModel none{};
      EXPECT_EQ(QBV_SetLenModel(h, model ? model : &none, mode), 0);
      QBV_SetContactLenIntensity(h, 90);
      EXPECT_EQ(QBV_ContactLen(h, &api, 0, 0), 0);
    } else {
      if (model) {
        EXPECT_EQ(QBV_SetIrisModel(h, model), 0);
      }
      QBV_SetIrisIntensity(h, 90);
      QBV_SetIrisColor(h, 0x3070C0);
      EXPECT_EQ(QBV_IrisColor(h, &api, 0, 0), 0);
    }
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
    return px;
  };
  QBVModel iris{};
  iris.image = QBVImage{0x11, kBuiltinIrisWidth, kBuiltinIrisHeight,
                        {const_cast<uint8_t *>(kBuiltinIrisPixels), nullptr, nullptr, nullptr}, {kBuiltinIrisPitch, 0, 0, 0}};
  QBVModel lens{};
  lens.image = QBVImage{0x33, kBuiltinLensWidth, kBuiltinLensHeight,
                        {const_cast<uint8_t *>(kBuiltinLensPixels), nullptr, nullptr, nullptr}, {kBuiltinLensPitch, 0, 0, 0}};
  const std::vector<uint8_t> builtin_iris = run(false, nullptr, 0);
  EXPECT_EQ(builtin_iris, run(false, &iris, 0));
  EXPECT_NE(builtin_iris, photo.yuyv);
  const std::vector<uint8_t> builtin_lens = run(true, nullptr, 1);
  EXPECT_EQ(builtin_lens, run(true, &lens, 0));
  EXPECT_NE(builtin_lens, run(true, &lens, 1)) << "the modes differ, and the built-in lens takes mode 0";
}

TEST(OldIrisDetect, AFailureWritesNoCircles) {
  TestPool pool(8 << 20);
  std::vector<uint8_t> px(64 * 2 * 48, 128);
  const QBVImage api{QBV_FMT_YUYV, 64, 48, {px.data(), nullptr, nullptr, nullptr}, {128, 0, 0, 0}};
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  ASSERT_EQ(QBV_SetInputImage(h, &api), 0);
  const QBVRect a{4, 4, 20, 14}, b{40, 4, 56, 14};
  ASSERT_EQ(QBV_SetInputEyeRect(h, &a, &b), 0);
  // No eye points: the eye masks cannot be made, and the outputs stay as they were.
  QBVIrisCircle c[2] = {{-7, -7, -7}, {-7, -7, -7}};
  EXPECT_NE(QBV_IrisDetect(h, &c[0], &c[1]), 0);
  EXPECT_EQ(c[0].x, -7);
  EXPECT_EQ(c[1].radius, -7);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

INSTANTIATE_TEST_SUITE_P(Portraits, OldIris, ::testing::Values("grace_hopper.jpg", "astronaut.png"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
