// The skin engine's region masks on a portrait: the region extractor marks the face, both from a
// still set-up and from a video handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

// Whether the mask pixel (x, y) of scale (sx, sy) reaches, within one mask pixel, the brows, eyes
// or lips of the portrait's points: those the mask is held off.
bool NearFeature(const Portrait &p, int32_t x, int32_t y, int32_t sx, int32_t sy) {
  auto inside = [&](int first, int last, double px, double py) {
    bool in = false;
    for (int i = first, j = last; i <= last; j = i++) {
      const double ax = p.x(i), ay = p.y(i), bx = p.x(j), by = p.y(j);
      if ((ay > py) != (by > py) && px < (bx - ax) * (py - ay) / (by - ay) + ax) in = !in;
    }
    return in;
  };
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const double px = (x + 0.5) * sx + dx * sx / 2.0, py = (y + 0.5) * sy + dy * sy / 2.0;
      for (const auto [first, last] : {std::pair{19, 28}, {29, 38}, {39, 50}, {51, 62}, {75, 86}})
        if (inside(first, last, px, py)) return true;
    }
  return false;
}

// Share of nonzero mask pixels inside and outside the face box (mask coordinates), leaving out
// the pixels at the portrait's features.
void Coverage(const QVS_Image &mask, const QVS_Rect &box, const Portrait &p, int32_t sx, int32_t sy, double *inside,
              double *outside) {
  int64_t in = 0, in_on = 0, out = 0, out_on = 0;
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x) {
      if (NearFeature(p, x, y, sx, sy)) continue;
      const bool on = mask.data[y * mask.pitch + x] > 127;
      const bool inbox = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      (inbox ? in : out) += 1;
      (inbox ? in_on : out_on) += on;
    }
  *inside = in ? static_cast<double>(in_on) / in : 0;
  *outside = out ? static_cast<double>(out_on) / out : 0;
}

// Still: one call on grace_hopper. Video: twenty frames of the astronaut (a video face comes
// without points and its mask grows from a narrow seed strip frame by frame).
TEST(QvsRegionMask, PortraitFaceFromTheExtractor) {
  for (int32_t mode : {int32_t{QVS_MODE_REGION_MASK}, int32_t{QVS_MODE_REGION_MASK | QVS_MODE_VIDEO}}) {
    const bool video = mode & QVS_MODE_VIDEO;
    Portrait p = qvs_test::LoadPortrait(video ? "astronaut.json" : "grace_hopper.json", 1);
    ASSERT_GT(p.width, 0);
    Pool pool(16 << 20);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), mode, &h), 0);
    QVS_Image img = qvs_test::YuyvRecord(p.width, p.height, p.yuyv);
    int32_t angle = 0;
    const QVS_PointList list{p.points.data(), 95};
    const QVS_Faces faces{&p.rect, &angle, &list, 1, 0};
    QVS_Image mask{};
    for (int frame = 0; frame < (video ? 20 : 1); ++frame) {
      ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
      mask = QVS_Image{};
      ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), 0) << mode;
    }
    ASSERT_NE(mask.data, nullptr);
    const int32_t sx = p.width / mask.width, sy = p.height / mask.height;
    // The inner part of the face box: the middle half across, from the eyes to the chin.
    const QVS_Rect inner{(p.rect.left + (p.rect.right - p.rect.left) / 4) / sx, p.y(45) / sy,
                         (p.rect.right - (p.rect.right - p.rect.left) / 4) / sx, p.y(9) / sy};
    double in = 0, out = 0;
    Coverage(mask, inner, p, sx, sy, &in, &out);
    std::printf("mode %x: mask %dx%d, inner face %.2f marked, elsewhere %.3f\n", mode, mask.width, mask.height, in, out);
    EXPECT_GT(in, video ? 0.6 : 0.8) << mode;
    EXPECT_LT(out, 0.1) << mode;
    QVS_UnInit(h);
    EXPECT_TRUE(pool.AllFree());
  }
}

}  // namespace
