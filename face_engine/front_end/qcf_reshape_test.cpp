// The pipeline's reshaping steps 20 to 24 on the test portraits: each runs the reshaping engine
// in place on the destination in the fixed order with its level, logs its line, and reports the
// engine's refusal of a format it does not reshape.
#include <gtest/gtest.h>

#include <vector>

#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_test_photo.h"
#include "rvy.h"

namespace {

using qcf_test::LogCapture;
using qcf_test::Photo;

// Sets up a handle for one test portrait with default reset flags. src is a view of photo's own
// pixel buffer, so a run that writes to src's planes overwrites photo.yuyv as well.
struct ReshapeSession {
  qcf_test::Pool pool{32u << 20};
  QCF_Handle h = nullptr;
  Photo photo;
  QCF_Param param{};
  QCF_FeatureSet set{};
  EngineImage src{};

  explicit ReshapeSession(const char *name) {
    EXPECT_EQ(QCF_Create(pool.pool, nullptr, &h), QCF_OK);
    EXPECT_TRUE(qcf_test::LoadPhoto(name, &photo));
    src = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    EXPECT_EQ(QCF_ResetFaceInImage(h, &src, &photo.faces, &fp, &param, &set, 0), QCF_OK);
  }
  ~ReshapeSession() {
    // The handle goes back first, so the balance check sees every block taken from the pool
    // returned. The pool member is still alive while this body runs.
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced());
  }
};

// The reshaping engine run directly, as the pipeline should run it.
void Direct(const ReshapeSession &s, int face, int mode, int level, std::vector<uint8_t> *yuyv) {
  // Each call makes a fresh engine for one mode, so no settings carry over between steps. The
  // ASSERT macros return from this helper only, which is why it has to return void.
  RVY_Handle e = nullptr;
  ASSERT_EQ(RVY_Init(nullptr, mode, &e), RVY_OK);
  RVY_SetIntensity(e, level);
  // Packed YUYV takes two bytes per pixel, hence a pitch of twice the width.
  RVY_Image image = {s.photo.width, s.photo.height, RVY_FMT_YUYV, 2 * s.photo.width, yuyv->data(), {}};
  // The box and points come from the handle rather than the photo, so the engine gets the geometry
  // the pipeline holds for this face.
  const int32_t *r = s.h->face_rects[face];
  const RVY_Rect rect = {r[0], r[1], r[2], r[3]};
  // The cast relies on the handle's points having the same memory layout as RVY_Point.
  const RVY_FaceSet faces = {&rect, nullptr, 1, reinterpret_cast<const RVY_Point *>(s.h->face_points[face].points),
                             s.h->face_points[face].count};
  // The same image is source and destination, so successive calls build on each other's result.
  ASSERT_EQ(RVY_Transform(e, &image, &faces, &image), RVY_OK);
  RVY_UnInit(e);
}

TEST(QcfReshape, StepsRunInOrderWithTheirLevels) {
  ReshapeSession s("grace_hopper.jpg");
  LogCapture log;
  QCF_Param p = s.param;
  qcfSetStatus(&p.nose_highlight, 0, QCF_STATUS_ENABLE);
  qcfSetStatus(&p.eye_enlargement, 0, QCF_STATUS_ENABLE);
  qcfSetStatus(&p.smile_define, 0, QCF_STATUS_ENABLE);
  qcfSetStatus(&p.cheek_lift, 0, QCF_STATUS_ENABLE);
  qcfSetStatus(&p.slender_face, 0, QCF_STATUS_ENABLE);
  p.nose_highlight_level = 60;
  p.eye_enlargement_level = 50;
  p.smile_define_level = 70;
  p.cheek_lift_level = 40;
  p.slender_face_level = 50;
  std::vector<uint8_t> out(s.photo.yuyv.size(), 0);
  EngineImage dst = s.src;
  dst.planes[0] = out.data();
  ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &dst, nullptr, nullptr), QCF_OK);
  for (const char *line : {"20----Face(0) NoseHighlight OK!\t\ttime= ", "21----Face(0) EyeEnlargment OK!\t\ttime= ",
                           "22----Face(0) SmileDefine OK!\t\ttime= ", "23----Face(0) CheekLift OK!\t\ttime= ",
                           "24----Face(0) SlenderFace OK!\t\ttime= "})
    EXPECT_EQ(LogCapture::Count(line), 1) << line;
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.missing_steps, 0u);
  EXPECT_EQ(status.failures, 0) << status.first_call << "=" << status.first_code;
  // Slender level 50 enters as (50 * 18) / 30 = 30.
  std::vector<uint8_t> expected = s.photo.yuyv;
  // The calls chain on one buffer in step order, 20 to 24. Each warp moves or changes pixels the
  // next one reads, so a different order could give different bytes.
  Direct(s, 0, RVY_MODE_NOSE_HIGHLIGHT, 60, &expected);
  Direct(s, 0, RVY_MODE_EYE_ENLARGE, 50, &expected);
  Direct(s, 0, RVY_MODE_SMILE, 70, &expected);
  Direct(s, 0, RVY_MODE_CHEEK_LIFT, 40, &expected);
  Direct(s, 0, RVY_MODE_SLENDER_FACE, 30, &expected);
  EXPECT_TRUE(out == expected);
  // Without this check the comparison above would also pass if neither side changed anything.
  EXPECT_FALSE(out == s.photo.yuyv);
  EXPECT_TRUE(s.src.planes[0] == s.photo.yuyv.data());
}

TEST(QcfReshape, EveryFaceIsReshaped) {
  ReshapeSession s("two_faces.jpg");
  LogCapture log;
  QCF_Param p = s.param;
  qcfSetStatus(&p.smile_define, 0, QCF_STATUS_ENABLE);
  qcfSetStatus(&p.smile_define, 1, QCF_STATUS_ENABLE);
  p.smile_define_level = 100;
  // Only the descriptor is copied; both images share photo.yuyv, which the run overwrites.
  EngineImage dst = s.src;  // in place
  ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &dst, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(LogCapture::Count("22----Face(0) SmileDefine OK!"), 1);
  EXPECT_EQ(LogCapture::Count("22----Face(1) SmileDefine OK!"), 1);
  // The same as the engine run for face 0, then face 1.
  ReshapeSession ref("two_faces.jpg");
  // The reference pixels need a second session because the run above has already changed the first
  // one's photo.
  std::vector<uint8_t> expected = ref.photo.yuyv;
  Direct(ref, 0, RVY_MODE_SMILE, 100, &expected);
  Direct(ref, 1, RVY_MODE_SMILE, 100, &expected);
  EXPECT_TRUE(expected == s.photo.yuyv);
  EXPECT_FALSE(expected == ref.photo.yuyv);
}

// Planar 4:2:0 is not reshaped: the engine answers 2, the step logs it and goes on.
TEST(QcfReshape, UnsupportedFormatIsLoggedAndLeavesTheImage) {
  ReshapeSession s("grace_hopper.jpg");
  const int32_t w = s.photo.width, h = s.photo.height;
  // A full-size luma plane plus two quarter-size chroma planes: a 4x2 image needs 8 + 2 + 2 = 12
  // bytes.
  std::vector<uint8_t> planes(static_cast<size_t>(w) * h * 3 / 2, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) planes[static_cast<size_t>(y) * w + x] = s.photo.yuyv[(static_cast<size_t>(y) * w + x) * 2];
  // 128 is neutral chroma, so the picture is plain grey.
  for (size_t i = static_cast<size_t>(w) * h; i < planes.size(); ++i) planes[i] = 128;
  EngineImage i420{};
  i420.format = QCF_FORMAT_I420;
  i420.width = w, i420.height = h;
  i420.planes[0] = planes.data();
  i420.planes[1] = planes.data() + static_cast<size_t>(w) * h;
  i420.planes[2] = i420.planes[1] + static_cast<size_t>(w / 2) * (h / 2);
  i420.pitches[0] = w, i420.pitches[1] = i420.pitches[2] = w / 2;
  const std::vector<uint8_t> before = planes;
  LogCapture log;
  QCF_Param p = s.param;
  qcfSetStatus(&p.slender_face, 0, QCF_STATUS_ENABLE);
  p.slender_face_level = 100;
  ASSERT_EQ(QCF_Process(s.h, &i420, &p, nullptr, &i420, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(LogCapture::Has("Error: eSlenderFace=2!!!\n"));
  // The OK line appears even though the engine refused, so it shows that the step ran, not that it
  // succeeded. The failure has to be read from the call status.
  EXPECT_EQ(LogCapture::Count("24----Face(0) SlenderFace OK!"), 1);
  EXPECT_TRUE(planes == before);
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.failures, 1);
  // Bit n of failed_steps stands for step n, here 24.
  EXPECT_NE(status.failed_steps & (1u << 24), 0u);
}

}  // namespace
