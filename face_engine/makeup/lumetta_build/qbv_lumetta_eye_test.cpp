// The older build's eye masks by kind on the fixture portraits in YUYV, with no model set: the
// built-in eye picture (kind 1) and the filled eye contour (kind 2) cover the labelled eyes; only
// the eyes asked for are built, and a mask of another kind is rebuilt.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "qbv_eye.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

namespace {

using qbv_test::LoadPortrait;
using qbv_test::Portrait;

bool Inside(const std::vector<QBVPoint> &poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

int LumettaEyeMaskAt(const QBVAreaMask &m, int x, int y) {
  if (!m.data || x < m.rect.left || y < m.rect.top || x >= m.rect.right || y >= m.rect.bottom) return 0;
  return m.data[(y - m.rect.top) * m.pitch + x - m.rect.left];
}

class OldEyes : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    photo_ = LoadPortrait(GetParam());
    ASSERT_GT(photo_.w, 0) << GetParam();
  }
  QBVHandle *Handle(MMemMgrHandle pool, std::vector<uint8_t> &px) {
    QBVHandle *h = nullptr;
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    const QBVImage api = photo_.Api(px);
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    EXPECT_EQ(QBV_SetInputFaceOutline(h, photo_.pts, 95), 0);
    return h;
  }
  // IoU of the mask (at 128 and above) with the polygon of the labelled eye contour.
  double Iou(const QBVAreaMask &m, int eye) const {
    const std::vector<QBVPoint> poly(photo_.pts + 39 + 12 * eye, photo_.pts + 51 + 12 * eye);
    int64_t both = 0, either = 0;
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x) {
        const bool a = LumettaEyeMaskAt(m, x, y) >= 128, b = Inside(poly, x, y);
        both += a && b, either += a || b;
      }
    return either ? double(both) / double(either) : 0.0;
  }
  Portrait photo_;
};

TEST_P(OldEyes, PictureAndContourMasksCoverTheLabelledEyes) {
  TestPool pool(16 << 20);
  std::vector<uint8_t> px = photo_.yuyv;
  QBVHandle *h = Handle(pool, px);
  for (int kind : {QBV_EYEMASK_PICTURE, QBV_EYEMASK_CONTOUR}) {
    QBVAreaMask m[2];
    ASSERT_EQ(QBV_GetEyeMask(h, &m[0], &m[1], kind), 0) << kind;
    for (int e = 0; e < 2; ++e) {
      ASSERT_NE(m[e].data, nullptr);
      const double iou = Iou(m[e], e);
      std::printf("%s kind %d eye %d: IoU %.3f\n", photo_.stem.c_str(), kind, e, iou);
      EXPECT_GE(iou, 0.5) << "kind " << kind << " eye " << e;
    }
  }
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

TEST_P(OldEyes, OnlyTheEyesAskedForAreBuiltAndKindsRebuild) {
  TestPool pool(16 << 20);
  std::vector<uint8_t> px = photo_.yuyv;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  QBVAreaMask a{};
  EXPECT_EQ(QBV_GetEyeMask(h, &a, nullptr, QBV_EYEMASK_PICTURE), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_GetEyeMask(nullptr, &a, nullptr, QBV_EYEMASK_PICTURE), QBV_ERR_PARAM);
  QBV_UnInitialEngine(h);
  h = Handle(pool, px);
  EXPECT_EQ(QBV_GetEyeMask(h, &a, nullptr, 3), QBV_ERR_UNSUPPORTED);
  ASSERT_EQ(QBV_GetEyeMask(h, &a, nullptr, QBV_EYEMASK_PICTURE), 0);
  EXPECT_NE(h->eyeMask[0].data, nullptr);
  EXPECT_EQ(h->eyeMask[1].data, nullptr) << "the second eye was not asked for";
  const uint8_t *picture = h->eyeMask[0].data;
  ASSERT_EQ(QBV_GetEyeMask(h, &a, nullptr, QBV_EYEMASK_PICTURE), 0);
  EXPECT_EQ(h->eyeMask[0].data, picture) << "same kind: kept";
  // The two kinds differ: the contour mask is a filled outline, the picture a soft lens.
  ASSERT_EQ(QBV_GetEyeMask(h, &a, nullptr, QBV_EYEMASK_CONTOUR), 0);
  EXPECT_EQ(h->eyeMaskKind[0], QBV_EYEMASK_CONTOUR);
  ASSERT_EQ(QBV_GetEyeMask(h, &a, nullptr, QBV_EYEMASK_NONE), 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(h->eyeMask[0].data, nullptr);
  // New eye points release the mask.
  ASSERT_EQ(QBV_GetEyeMask(h, nullptr, &a, QBV_EYEMASK_CONTOUR), 0);
  QBVPoint moved[95];
  std::copy(photo_.pts, photo_.pts + 95, moved);
  moved[54].y -= 2;
  ASSERT_EQ(QBV_SetInputFaceOutline(h, moved, 95), 0);
  EXPECT_EQ(h->eyeMask[1].data, nullptr);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

INSTANTIATE_TEST_SUITE_P(Portraits, OldEyes, ::testing::Values("grace_hopper.jpg", "astronaut.png", "turned_smile.png"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
