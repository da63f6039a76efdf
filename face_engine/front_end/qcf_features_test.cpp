// Face information update, the feature queries and the debug painter on the test portraits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_test_photo.h"
#include "qvs_internal.h"

namespace {

using qcf_test::LogCapture;
using qcf_test::Photo;
using qcf_test::Pool;

struct Session {
  Pool pool{32u << 20};
  QCF_Handle h = nullptr;
  Photo photo;
  EngineImage img{};
  QCF_FeatureSet set{};
  QCF_Param param{};
  Session(const char *name, uint32_t flags, bool points = true) {
    EXPECT_EQ(QCF_Create(pool.pool, nullptr, &h), QCF_OK);
    qcf_test::DropModels(h);  // the cases below run without model data
    EXPECT_TRUE(qcf_test::LoadPhoto(name, &photo));
    img = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    EXPECT_EQ(QCF_ResetFaceInImage(h, &img, &photo.faces, points ? &fp : nullptr, &param, &set, flags), QCF_OK);
  }
  ~Session() {
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced());
  }
};

TEST(QcfUpdateFaceInfo, RefusedRangesChangeNothing) {
  Session s("two_faces.jpg", 0);
  LogCapture log;
  const QCF_FacePoints before = s.h->face_points[0];
  QCF_FeatureSet set = s.set;
  set.features[0].groups[5].points[0].x += 5;
  for (auto [first, count] : {std::pair{1, 2}, {-1, 1}, {0, 3}, {0, -1}}) {
    set.first = first;
    set.count = count;
    EXPECT_EQ(QCF_UpdateFaceInfo(s.h, &s.img, nullptr, &set, nullptr, nullptr, nullptr), QCF_ERR_UPDATE_REFUSED);
  }
  QCF_FeatureSet no_features = s.set;
  no_features.features = nullptr;
  EXPECT_EQ(QCF_UpdateFaceInfo(s.h, &s.img, nullptr, &no_features, nullptr, nullptr, nullptr), QCF_ERR_UPDATE_FACE);
  EXPECT_EQ(memcmp(&before, &s.h->face_points[0], sizeof before), 0);
  EXPECT_EQ(QCF_UpdateFaceInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), QCF_OK);

  // Face info is only compared and logged.
  QCF_FaceInfo info = s.photo.faces;
  info.count = 1;
  EXPECT_EQ(QCF_UpdateFaceInfo(s.h, nullptr, &info, nullptr, nullptr, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(LogCapture::Has("The face number is not equal to the number in QCF_ResetFaceInImage\n"));
  info = s.photo.faces;
  info.rects[0][2] += 1;
  EXPECT_EQ(QCF_UpdateFaceInfo(s.h, nullptr, &info, nullptr, nullptr, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(LogCapture::Has("Don't support for face zoom or tuned\n"));
}

TEST(QcfUpdateFaceInfo, PointsBackEmptiedFacesIrisesAndParameters) {
  Session s("two_faces.jpg", 0);
  LogCapture log;
  // Only a parameter block: merged, nothing else.
  QCF_Param p = s.param;
  qcfSetStatus(&p.lipstick, 1, QCF_STATUS_ENABLE);
  QCF_Param out{};
  ASSERT_EQ(QCF_UpdateFaceInfo(s.h, nullptr, nullptr, nullptr, &p, &out, nullptr), QCF_OK);
  EXPECT_EQ(qcfStatusOf(s.h->param.lipstick, 1), 1u);
  EXPECT_EQ(qcfStatusOf(out.lipstick, 1), 1u);

  // Face 1 moves its nose; face 0 is emptied (equal group-0 points); iris records are taken.
  QCF_FeatureSet set = s.set;
  set.first = 0;
  set.count = 2;
  QCF_PointGroup *g0 = set.features[0].groups;
  g0[0].points[1] = g0[0].points[0];
  QCF_Point &nose = set.features[1].groups[5].points[1];
  nose.y += 4;
  QCF_Iris irises[8] = {};
  irises[0] = {1, 2, 3, 4, 5, 6};
  irises[1] = {7, 8, 9, 10, 11, 12};
  set.iris = irises;
  QCF_FeatureSet back{};
  ASSERT_EQ(QCF_UpdateFaceInfo(s.h, &s.img, nullptr, &set, nullptr, nullptr, &back), QCF_OK);
  EXPECT_EQ(s.h->face_points[0].count, 0);
  EXPECT_EQ(s.h->face_points[1].count, 95);
  EXPECT_EQ(s.h->face_points[1].points[70].y, nose.y);
  EXPECT_EQ(memcmp(&s.h->iris[1], &irises[1], sizeof irises[1]), 0);
  EXPECT_EQ(s.h->iris[0].r2, 6);
  EXPECT_EQ(back.features, s.h->features);
  EXPECT_EQ(back.count, 2);
  // The emptied face's statuses follow its earlier point count (95): nothing was denied.
  EXPECT_EQ(qcfStatusOf(s.h->param.eye_brow, 0), 2u);

  // Without an iris array the irises of the range are detected again.
  set.iris = nullptr;
  set.first = 1;
  set.count = 1;
  ASSERT_EQ(QCF_UpdateFaceInfo(s.h, nullptr, nullptr, &set, nullptr, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(LogCapture::Count("----No Iris Detect! \n"), 1);
}

TEST(QcfUpdateFaceInfo, AllFacesEngineKeepsEveryFace) {
  Session s("two_faces.jpg", QCF_RESET_ALL_FACES);
  LogCapture log;
  QCF_FeatureSet set = s.set;
  set.first = 0;
  set.count = 1;
  set.features[0].groups[5].points[0].x += 2;
  ASSERT_EQ(QCF_UpdateFaceInfo(s.h, &s.img, nullptr, &set, nullptr, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(s.h->skin[0]->faceCount, 2) << "the one skin engine still has both faces";
  EXPECT_EQ(s.h->skin[0]->facePoints[0].points[2 * 67], s.h->face_points[0].points[67].x);
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  // The one failure is the iris detection: without model data there is no eye model for the
  // eye masks it starts from.
  EXPECT_EQ(status.failures, 1);
  EXPECT_STREQ(status.first_call, "QBV_IrisDetect");
  EXPECT_EQ(status.first_code, -1504);
}

TEST(QcfQueries, PointsRectanglesLipMaskAndBrowCurves) {
  Session s("astronaut.png", QCF_RESET_SEVEN_POINT_LIPS);
  LogCapture log;
  QCF_Point pts[95];
  int32_t count = 0, rect[4];
  ASSERT_EQ(QCF_GetFeaturePoints(s.h, 0, pts, &count, rect), QCF_OK);
  EXPECT_EQ(count, 95);
  EXPECT_EQ(pts[9].x, s.photo.points[0][18]);
  EXPECT_EQ(rect[3], s.photo.faces.rects[0][3]);
  EXPECT_EQ(QCF_GetFeaturePoints(s.h, 1, pts, &count, rect), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_GetFeaturePoints(nullptr, 0, pts, &count, rect), QCF_ERR_PARAM);

  QCF_AreaMask lips{};
  ASSERT_EQ(QCF_GetLipMask(s.h, 0, &lips), QCF_OK);
  ASSERT_NE(lips.data, nullptr);
  // The mask covers the mouth points' box, and its centre row holds lip pixels.
  EXPECT_LE(lips.left, pts[75].x);
  EXPECT_GE(lips.right, pts[81].x);
  int lip_pixels = 0;
  for (int32_t y = 0; y < lips.bottom - lips.top; ++y)
    for (int32_t x = 0; x < lips.right - lips.left; ++x) lip_pixels += lips.data[y * lips.pitch + x] != 0;
  EXPECT_GT(lip_pixels, 100);
  EXPECT_EQ(QCF_GetLipMask(s.h, -1, &lips), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_GetLipMask(s.h, 1, &lips), QCF_ERR_PARAM);

  QCF_Curve a{}, b{};
  ASSERT_EQ(QCF_GetBrowCurve(s.h, 0, &a, &b), QCF_OK);
  ASSERT_GT(a.count, 3);
  ASSERT_GT(b.count, 3);
  // The curves run between the brow ends.
  const int32_t lo = std::min(pts[19].x, pts[24].x), hi = std::max(pts[19].x, pts[24].x);
  for (int32_t i = 0; i < a.count; ++i) {
    EXPECT_GE(a.points[i].x, lo - 2);
    EXPECT_LE(a.points[i].x, hi + 2);
  }

  // Sixteen points: no eyebrows in the makeup engine.
  Session s16("astronaut.png", 0);
  std::vector<QCF_Point> sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = {s16.photo.points[0][2 * (i * 5)], s16.photo.points[0][2 * (i * 5) + 1]};
  QCF_FeaturePoints fp{};
  fp.faces[0] = {sixteen.data(), 16};
  ASSERT_EQ(QCF_ResetFaceInImage(s16.h, &s16.img, &s16.photo.faces, &fp, nullptr, nullptr, 0), QCF_OK);
  EXPECT_EQ(QCF_GetBrowCurve(s16.h, 0, &a, &b), -1203);
}

// Expected Y of the drawing on a zeroed 0x501 image: face rectangles (Y 0) over point pluses (Y 255).
TEST(QcfDrawFeaturePoints, PlusesAndClippedRectanglesOnPackedYuv) {
  Session s("astronaut.png", 0);
  std::vector<uint8_t> canvas(s.photo.yuyv.size(), 0);
  EngineImage img = s.img;
  img.planes[0] = canvas.data();
  QCF_DrawFeaturePoints(s.h, &img);
  const int32_t W = img.width, H = img.height;
  const int32_t *r = s.h->face_rects[0];
  auto in_rect_band = [&](int32_t x, int32_t y) {
    const bool rows = x >= r[0] && x < r[2] && (std::abs(y - r[1]) <= 1 || std::abs(y - (r[3] - 1)) <= 1);
    const bool cols = y >= r[1] && y < r[3] && (std::abs(x - r[0]) <= 1 || std::abs(x - (r[2] - 1)) <= 1);
    return rows || cols;
  };
  std::set<std::pair<int32_t, int32_t>> plus;
  const QCF_FacePoints &p = s.h->face_points[0];
  for (int i = 0; i < p.count; ++i)
    for (auto [dx, dy] : {std::pair{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}) plus.insert({p.points[i].x + dx, p.points[i].y + dy});
  int wrong = 0, white = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t want = !in_rect_band(x, y) && plus.count({x, y}) ? 255 : 0;
      const uint8_t got = canvas[(static_cast<size_t>(y) * W + x) * 2];
      wrong += got != want;
      white += got == 255;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(white, 95 * 3);
  // Rectangle chroma: U 0, V 255 on its edge.
  const uint8_t *edge = &canvas[(static_cast<size_t>(r[1]) * W + ((r[0] + r[2]) / 2 & ~1)) * 2];
  EXPECT_EQ(edge[1], 0);
  EXPECT_EQ(edge[3], 255);

  // A rectangle reaching outside is clipped; a format without a drawing layout is left alone.
  Session none("astronaut.png", QCF_RESET_LAYOUT_NONE, false);
  QCF_FaceInfo info{};
  info.count = 1;
  const int32_t outside[4] = {-10, -10, 50, 50};
  std::copy(outside, outside + 4, info.rects[0]);
  ASSERT_EQ(QCF_ResetFaceInImage(none.h, &none.img, &info, nullptr, nullptr, nullptr, QCF_RESET_LAYOUT_NONE), QCF_OK);
  std::fill(canvas.begin(), canvas.end(), 0);
  QCF_DrawFeaturePoints(none.h, &img);
  int v255 = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; x += 2) v255 += canvas[(static_cast<size_t>(y) * W + x) * 2 + 3] == 255;
  // Bottom edge rows 48-50 over columns 0-49 (25 pairs a row), right edge columns 48-50 (pairs
  // 24 and 25) over rows 0-47.
  EXPECT_EQ(v255, 3 * 25 + 48 * 2 + 2);
  std::fill(canvas.begin(), canvas.end(), 0);
  EngineImage odd = img;
  odd.format = 0x999;
  QCF_DrawFeaturePoints(none.h, &odd);
  EXPECT_TRUE(std::all_of(canvas.begin(), canvas.end(), [](uint8_t v) { return v == 0; }));
}

}  // namespace
