// The processing pipeline on the test portraits: every feature off leaves the photo as it was
// with the full progress sequence; abort; face ranges and argument errors; in-place runs; moved
// key points; the one makeup step the library has (lipstick) changes only the lips; softening
// smooths the faces only, with the model the reset flags choose; steps without an engine and
// failing sub-engine calls show in the call status.
#include <gtest/gtest.h>

#include <algorithm>

#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_test_photo.h"
#include "visora.h"

namespace {

using qcf_test::LogCapture;
using qcf_test::Photo;
using qcf_test::Pool;

struct Calls {
  std::vector<int32_t> percents;
  int32_t stop_at = 0;  // call number that answers `answer`
  int32_t answer = 0;
};

int32_t Record(int32_t percent, int32_t reserved, void *user) {
  auto *c = static_cast<Calls *>(user);
  EXPECT_EQ(reserved, 0);
  c->percents.push_back(percent);
  return static_cast<int32_t>(c->percents.size()) == c->stop_at ? c->answer : 0;
}

struct ProcessSession {
  Pool pool{32u << 20};
  QCF_Handle h = nullptr;
  Photo photo;
  QCF_Param param{};
  QCF_FeatureSet set{};
  std::vector<uint8_t> out;
  EngineImage src{}, dst{};

  ProcessSession(const char *name, uint32_t flags) {
    EXPECT_EQ(QCF_Create(pool.pool, nullptr, &h), QCF_OK);
    qcf_test::DropModels(h);  // the cases below run without model data
    EXPECT_TRUE(qcf_test::LoadPhoto(name, &photo));
    src = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    EXPECT_EQ(QCF_ResetFaceInImage(h, &src, &photo.faces, &fp, &param, &set, flags), QCF_OK);
    out.assign(photo.yuyv.size(), 0x5A);
    dst = src;
    dst.planes[0] = out.data();
  }
  ~ProcessSession() {
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced());
  }
};

std::vector<int32_t> Expected(int calls) {
  std::vector<int32_t> v;
  for (int i = 1; i <= calls; ++i) v.push_back(std::min(4 * i, 100));
  return v;
}

TEST(QcfProcess, EverythingOffGivesTheSourceAndTheFullProgressSequence) {
  ProcessSession s("astronaut.png", 0);
  LogCapture log;
  Calls calls;
  ASSERT_EQ(QCF_Process(s.h, &s.src, &s.param, nullptr, &s.dst, Record, &calls), QCF_OK);
  EXPECT_TRUE(s.out == s.photo.yuyv) << "byte-identical output";
  EXPECT_EQ(calls.percents, Expected(26));
  EXPECT_EQ(calls.percents.back(), 100);
  EXPECT_EQ(LogCapture::Count("Skip! \n"), 24);
  for (const char *line : {" 1----Face(0) Deblemish Skip! \n", " 8----Face(0) Foundation Skip! \n",
                           " 9----Face(0) SkinColor Skip! \n", "18----Face(0) Lipstick Skip! \n",
                           "24----Face(0) SlenderFace Skip! \n"})
    EXPECT_TRUE(LogCapture::Has(line)) << line;
  EXPECT_EQ(LogCapture::Count("Skin Mask Detect OK!"), 1);
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.failures, 0);
  EXPECT_EQ(status.missing_steps, 0u);

  // A null block and feature set take the handle's block and every face; no callback is fine.
  std::fill(s.out.begin(), s.out.end(), 0);
  EXPECT_EQ(QCF_Process(s.h, &s.src, nullptr, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(s.out == s.photo.yuyv);
}

TEST(QcfProcess, AbortAtTheThirdCallStopsAfterTheFirstStep) {
  ProcessSession s("astronaut.png", 0);
  LogCapture log;
  Calls calls;
  calls.stop_at = 3;
  calls.answer = 7;
  EXPECT_EQ(QCF_Process(s.h, &s.src, &s.param, nullptr, &s.dst, Record, &calls), 7);
  EXPECT_EQ(calls.percents, Expected(3));
  EXPECT_TRUE(LogCapture::Has(" 1----Face(0) Deblemish Skip! \n"));
  EXPECT_EQ(LogCapture::Count("Depouch Skip!"), 0);
  EXPECT_TRUE(LogCapture::Has("Error: QCF_Process=7!!!\n"));
  EXPECT_TRUE(s.out == s.photo.yuyv) << "the copy was made before the first step";
}

TEST(QcfProcess, TwoFacesPerFaceAndAllFacesModes) {
  {
    ProcessSession s("two_faces.jpg", 0);
    LogCapture log;
    Calls calls;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &s.param, nullptr, &s.dst, Record, &calls), QCF_OK);
    EXPECT_EQ(calls.percents, Expected(51));
    // The skin pass of both faces comes before the first makeup step.
    const auto &l = qcf_test::Lines();
    const auto skin1 = std::find(l.begin(), l.end(), " 9----Face(1) SkinColor Skip! \n");
    const auto brow0 = std::find(l.begin(), l.end(), "10----Face(0) EyeBrow Skip! \n");
    EXPECT_LT(skin1, brow0);
    EXPECT_TRUE(s.out == s.photo.yuyv);
  }
  ProcessSession s("two_faces.jpg", QCF_RESET_ALL_FACES);
  LogCapture log;
  Calls calls;
  ASSERT_EQ(QCF_Process(s.h, &s.src, &s.param, nullptr, &s.dst, Record, &calls), QCF_OK);
  EXPECT_EQ(calls.percents, Expected(1 + 10 + 2 * 15));
  EXPECT_EQ(LogCapture::Count("Deblemish Skip!"), 1) << "skin steps once, for face 0";
  EXPECT_EQ(LogCapture::Count("EyeBrow Skip!"), 2);
  EXPECT_EQ(LogCapture::Count("SlenderFace Skip!"), 2);
  QCF_FeatureSet second = s.set;
  second.first = 1;
  second.count = 1;
  EXPECT_EQ(QCF_Process(s.h, &s.src, nullptr, &second, &s.dst, nullptr, nullptr), QCF_ERR_ALL_FACES);
}

TEST(QcfProcess, ArgumentErrorsRangesAndInPlace) {
  ProcessSession s("two_faces.jpg", 0);
  LogCapture log;
  EXPECT_EQ(QCF_Process(nullptr, &s.src, nullptr, nullptr, &s.dst, nullptr, nullptr), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_Process(s.h, nullptr, nullptr, nullptr, &s.dst, nullptr, nullptr), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_Process(s.h, &s.src, nullptr, nullptr, nullptr, nullptr, nullptr), QCF_ERR_PARAM);
  EngineImage narrow = s.dst;
  narrow.width -= 2;
  EXPECT_EQ(QCF_Process(s.h, &s.src, nullptr, nullptr, &narrow, nullptr, nullptr), QCF_ERR_MISMATCH);
  // Face ranges outside the faces set up (two) or the eight slots are refused.
  struct Range {
    int32_t first, count;
    QCF_Result want;
  };
  for (const Range r : {Range{1, 2, QCF_ERR_PARAM}, Range{-1, 1, QCF_ERR_PARAM}, Range{0, 9, QCF_ERR_PARAM},
                        Range{2, 0, QCF_OK}, Range{1, 1, QCF_OK}}) {
    QCF_FeatureSet set = s.set;
    set.first = r.first;
    set.count = r.count;
    EXPECT_EQ(QCF_Process(s.h, &s.src, &s.param, &set, &s.dst, nullptr, nullptr), r.want) << r.first << "+" << r.count;
  }
  // A range of no face merges nothing and returns after the first progress call.
  QCF_FeatureSet none = s.set;
  none.count = 0;
  Calls calls;
  EXPECT_EQ(QCF_Process(s.h, &s.src, &s.param, &none, &s.dst, Record, &calls), QCF_OK);
  EXPECT_EQ(calls.percents, Expected(1));

  EngineImage rgb = s.src, rgb_dst = s.dst;
  rgb.format = rgb_dst.format = QCF_FORMAT_RGB24;
  EXPECT_EQ(QCF_Process(s.h, &rgb, nullptr, nullptr, &rgb_dst, nullptr, nullptr), QCF_ERR_FORMAT);
  EXPECT_TRUE(LogCapture::Has("Error: QCF_Process=-101!!!\n"));

  // In place: the copy onto itself is skipped and the photo stays as it was.
  std::vector<uint8_t> before = s.photo.yuyv;
  EXPECT_EQ(QCF_Process(s.h, &s.src, &s.param, nullptr, &s.src, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(before == s.photo.yuyv);
}

TEST(QcfProcess, MovedKeyPointsAreTakenBack) {
  ProcessSession s("astronaut.png", 0);
  LogCapture log;
  QCF_FeatureSet set = s.set;
  set.first = 0;
  set.count = 1;
  QCF_Point &nose = set.features[0].groups[5].points[0];
  nose.x += 3;
  nose.y -= 2;
  ASSERT_EQ(QCF_Process(s.h, &s.src, nullptr, &set, &s.dst, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(s.h->face_points[0].points[67].x, nose.x);
  EXPECT_EQ(s.h->face_points[0].points[67].y, nose.y);
  EXPECT_EQ(s.h->face_points[0].count, 95);
  EXPECT_TRUE(LogCapture::Has("Update Key Points Face(0) ...\n"));
}

TEST(QcfProcess, LipstickChangesOnlyTheLipsAndAFailingCatchLightPaintsNothing) {
  // Seven-point lips: the lip mask is filled from the contours (four- and two-point lips warp a
  // lip model, and this handle has no model data).
  ProcessSession s("astronaut.png", QCF_RESET_SEVEN_POINT_LIPS);
  LogCapture log;
  QCF_Param p = s.param;
  qcfSetStatus(&p.lipstick, 0, QCF_STATUS_ENABLE);
  p.lipstick_level = 80;
  p.lipstick_color = 0x0000C0;  // red
  qcfSetStatus(&p.catch_light, 0, QCF_STATUS_ENABLE);
  ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(LogCapture::Count("18----Face(0) Lipstick OK!\t\ttime= "), 1);
  // Without model data there is no eye model, so the iris masks cannot be made: the catch light
  // runs, fails and paints nothing.
  EXPECT_EQ(LogCapture::Count("13----Face(0) CatchLight OK!"), 1);
  EXPECT_TRUE(LogCapture::Has("Error: QBV_CatchLight=-1504!!!\n"));
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.missing_steps, 0u);
  EXPECT_EQ(status.failures, 1) << status.first_call << "=" << status.first_code;
  EXPECT_EQ(status.failed_steps, 1u << 13);

  // Changes lie within the box of the lip points (with a small margin), and there are some.
  const auto &pts = s.photo.points[0];
  int32_t l = 1 << 30, t = 1 << 30, r = -1, b = -1;
  for (int i = 75; i < 95; ++i) {
    l = std::min(l, pts[2 * i]), r = std::max(r, pts[2 * i]);
    t = std::min(t, pts[2 * i + 1]), b = std::max(b, pts[2 * i + 1]);
  }
  int inside = 0, outside = 0;
  for (int32_t y = 0; y < s.photo.height; ++y)
    for (int32_t x = 0; x < s.photo.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * s.photo.width + x) * 2;
      const bool changed = s.out[i] != s.photo.yuyv[i] || s.out[i + 1] != s.photo.yuyv[i + 1];
      const bool near = x >= l - 8 && x <= r + 8 && y >= t - 8 && y <= b + 8;
      (near ? inside : outside) += changed;
    }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
}

TEST(QcfProcess, FailingSubEngineCallsKeepTheResultAndShowInTheStatus) {
  ProcessSession s("astronaut.png", QCF_RESET_SEVEN_POINT_LIPS);
  LogCapture log;
  QBVHandle *makeup = s.h->makeup[0];
  s.h->makeup[0] = nullptr;  // every makeup call of face 0 now fails with -2
  QCF_Param p = s.param;
  qcfSetStatus(&p.lipstick, 0, QCF_STATUS_ENABLE);
  const QCF_Result rc = QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr);
  s.h->makeup[0] = makeup;
  EXPECT_EQ(rc, QCF_OK);
  EXPECT_TRUE(LogCapture::Has("Error: QBV_SetInputFaceOutline=-2!!!\n"));
  EXPECT_TRUE(LogCapture::Has("Error: QBV_LipStick=-2!!!\n"));
  for (const char *setter : {"QBV_SetLipStickIntensity", "QBV_SetLipGlossIntensity", "QBV_SetLipSmoothIntensity",
                             "QBV_SetLipStickColor"})
    EXPECT_TRUE(LogCapture::Has(std::string("Error: ") + setter + "=-2!!!\n")) << setter;
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  // The outline, the iris circles, the four lipstick settings and the lipstick itself.
  EXPECT_TRUE(LogCapture::Has("Error: QBV_SetInputIrisCircle=-2!!!\n"));
  EXPECT_EQ(status.failures, 7);
  EXPECT_EQ(status.first_code, -2);
  EXPECT_STREQ(status.first_call, "QBV_SetInputFaceOutline");
  EXPECT_EQ(status.failed_steps, 1u | (1u << 18));
  EXPECT_TRUE(s.out == s.photo.yuyv);
  // The next call starts a new status; without model data the four- and two-point lips of the
  // default layout have no lip model, which shows there too.
  ASSERT_EQ(QCF_Process(s.h, &s.src, nullptr, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.failures, 0);
  ProcessSession plain("astronaut.png", 0);
  ASSERT_EQ(QCF_Process(plain.h, &plain.src, &p, nullptr, &plain.dst, nullptr, nullptr), QCF_OK);
  ASSERT_EQ(QCF_GetCallStatus(plain.h, &status), QCF_OK);
  EXPECT_EQ(status.failures, 1);
  EXPECT_EQ(status.first_code, -1506);
  EXPECT_STREQ(status.first_call, "QBV_LipStick");
  EXPECT_EQ(QCF_GetCallStatus(nullptr, &status), QCF_ERR_PARAM);
}

}  // namespace

namespace {

// Pixels of `out` that differ from the photo (any byte of the pixel's pair), counted inside the
// face boxes widened by `margin` and everywhere else.
struct Changes {
  int inside = 0, outside = 0;
};
Changes CountChanges(const Photo &photo, const std::vector<uint8_t> &out, int32_t margin) {
  Changes c;
  for (int32_t y = 0; y < photo.height; ++y)
    for (int32_t x = 0; x < photo.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * photo.width + x) * 2;
      const bool changed = out[i] != photo.yuyv[i] || out[i + 1] != photo.yuyv[i + 1];
      bool near = false;
      for (int32_t f = 0; f < photo.faces.count; ++f) {
        const int32_t *b = photo.faces.rects[f];
        near = near || (x >= b[0] - margin && x <= b[2] + margin && y >= b[1] - margin && y <= b[3] + margin);
      }
      (near ? c.inside : c.outside) += changed;
    }
  return c;
}

TEST(QcfProcessSoften, LevelHundredSmoothsTheFaceAndLeavesTheRestAlone) {
  qcf_test::Pool pool{32u << 20};
  QCF_Handle h = nullptr;
  ASSERT_EQ(QCF_Create(pool.pool, nullptr, &h), QCF_OK);
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("astronaut.png", &photo));
  EngineImage src = photo.Image();
  QCF_FeaturePoints fp = photo.Points();
  QCF_Param param{};
  QCF_FeatureSet set{};
  ASSERT_EQ(QCF_ResetFaceInImage(h, &src, &photo.faces, &fp, &param, &set, 0), QCF_OK);
  std::vector<uint8_t> out(photo.yuyv.size(), 0);
  EngineImage dst = src;
  dst.planes[0] = out.data();
  {
    LogCapture log;
    qcfSetStatus(&param.skin_soften, 0, QCF_STATUS_ENABLE);
    param.skin_soften_level = 100;
    ASSERT_EQ(QCF_Process(h, &src, &param, nullptr, &dst, nullptr, nullptr), QCF_OK);
    EXPECT_EQ(LogCapture::Count(" 6----Face(0) SkinSoften OK!\t\ttime= "), 1);
    EXPECT_EQ(LogCapture::Count("not available"), 0);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(h, &status), QCF_OK);
    EXPECT_EQ(status.missing_steps & (1u << 6), 0u);
    EXPECT_EQ(status.missing_steps, 0u);
    EXPECT_EQ(status.failures, 0) << status.first_call << "=" << status.first_code;
    EXPECT_EQ(status.failed_steps, 0u);
  }
  const int32_t *box = photo.faces.rects[0];
  const int32_t margin = std::max(box[2] - box[0], box[3] - box[1]);
  const Changes in_box = CountChanges(photo, out, 0);
  const Changes far = CountChanges(photo, out, margin);
  EXPECT_GT(in_box.inside, (box[2] - box[0]) * (box[3] - box[1]) / 20) << "softened skin inside the face box";
  EXPECT_EQ(far.outside, 0) << "pixels a face size away from the box are untouched";
  // With default reset flags the pipeline chose model 0x103 and level 100 for face 0's engine.
  EXPECT_EQ(QVS_SetSoftenModel(h->skin[0], 0x103), 0x103);
  EXPECT_EQ(QVS_SetSoftenLevel(h->skin[0], 100), 100);
  QCF_Release(h);
  EXPECT_TRUE(pool.Balanced());
}

TEST(QcfProcessSoften, ResetFlagsChooseTheModelAndLevelZeroChangesNothing) {
  struct Case {
    uint32_t flags;
    int32_t model;
  };
  for (const Case c : {Case{0, 0x103}, Case{QCF_RESET_SOFTEN_MODEL_A, 0}, Case{QCF_RESET_SOFTEN_MODEL_B, 0},
                       Case{QCF_RESET_SOFTEN_MODEL_A | QCF_RESET_SOFTEN_MODEL_B, 0}}) {
    ProcessSession s("astronaut.png", c.flags);
    QCF_Param p = s.param;
    qcfSetStatus(&p.skin_soften, 0, QCF_STATUS_ENABLE);
    p.skin_soften_level = 0;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    EXPECT_EQ(QVS_SetSoftenModel(s.h->skin[0], 0x7), c.model) << std::hex << c.flags;
    EXPECT_EQ(QVS_SetSoftenLevel(s.h->skin[0], 0), 0);
    EXPECT_TRUE(s.out == s.photo.yuyv) << "level 0 keeps the photo";
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_EQ(status.missing_steps, 0u);
  }
}

TEST(QcfProcessSoften, AllFacesModeSoftensEveryFaceWithTheFirstEngine) {
  ProcessSession s("two_faces.jpg", QCF_RESET_ALL_FACES);
  LogCapture log;
  QCF_Param p = s.param;
  qcfSetStatus(&p.skin_soften, 0, QCF_STATUS_ENABLE);
  p.skin_soften_level = 100;
  ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(LogCapture::Count("SkinSoften OK!"), 1);
  EXPECT_EQ(LogCapture::Count(" 6----Face(0) SkinSoften OK!"), 1);
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.missing_steps, 0u);
  EXPECT_EQ(status.failures, 0) << status.first_call << "=" << status.first_code;
  // Each face's box holds softened pixels.
  for (int32_t f = 0; f < s.photo.faces.count; ++f) {
    Photo one = s.photo;
    one.faces.count = 1;
    for (int k = 0; k < 4; ++k) one.faces.rects[0][k] = s.photo.faces.rects[f][k];
    EXPECT_GT(CountChanges(one, s.out, 0).inside, 100) << "face " << f;
  }
}

}  // namespace

TEST(QcfProcessRetouch, SkinStepsRunInTheirNumberedStepsAndChangeTheFace) {
  // The smiling portrait for the teeth; the other for the rest (its face passes the eye step's
  // size gate). The skin mask reaches past the face box (neck, ears): complexion changes may lie
  // up to half a face away.
  struct Case {
    uint32_t QCF_Param::*status;
    const char *line;
    const char *photo;
    int margin_percent;
    int least_changed = 20;
  };
  const Case cases[] = {
      // The portrait has no marked blemish: the step only has to run.
      {&QCF_Param::deblemish, " 1----Face(0) Deblemish OK!\t\ttime= ", "grace_hopper.jpg", 0, -1},
      {&QCF_Param::depouch, " 2----Face(0) Depouch OK!\t\ttime= ", "grace_hopper.jpg", 0},
      {&QCF_Param::eye_bright, " 3----Face(0) EyeBright OK!\t\ttime= ", "grace_hopper.jpg", 0},
      {&QCF_Param::teeth_white, " 4----Face(0) TeethWhite OK!\t\ttime= ", "astronaut.png", 0},
      {&QCF_Param::remove_shine, " 5----Face(0) RemoveShine OK!\t\ttime= ", "grace_hopper.jpg", 0},
      {&QCF_Param::skin_bright, " 7----Face(0) SkinBright OK!\t\ttime= 0     ms\n", "grace_hopper.jpg", 50},
      {&QCF_Param::foundation, " 8----Face(0) Foundation OK!\t\ttime= ", "grace_hopper.jpg", 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ProcessSession s(c.photo, 0);
    LogCapture log;
    QCF_Param p = s.param;
    qcfSetStatus(&(p.*c.status), 0, QCF_STATUS_ENABLE);
    p.eye_bright_level = 100;
    p.teeth_white_level = 100;
    p.skin_bright_level = 100;
    p.foundation_level = 100;
    p.foundation_color = 0x80A0F0;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    EXPECT_EQ(LogCapture::Count(c.line), 1);
    // The two complexion steps log together.
    if (c.status == &QCF_Param::skin_bright) {
      EXPECT_EQ(LogCapture::Count(" 8----Face(0) Foundation OK!"), 1);
    }
    EXPECT_EQ(LogCapture::Count("not available"), 0);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_EQ(status.missing_steps, 0u);
    EXPECT_EQ(status.failures, 0) << status.first_call << "=" << status.first_code;
    const int32_t *box = s.photo.faces.rects[0];
    const Changes far = CountChanges(s.photo, s.out, (box[2] - box[0]) * c.margin_percent / 100);
    EXPECT_GT(far.inside, c.least_changed) << "pixels of the face changed";
    EXPECT_EQ(far.outside, 0) << "nothing outside the face box";
  }
}

namespace {

// Pixels changed against the photo inside the box of a face's lip points (with a margin), and
// inside the face's box.
struct FaceChanges {
  int lips = 0, face = 0;
};
FaceChanges ChangesOfFace(const Photo &photo, const std::vector<uint8_t> &out, int f) {
  const auto &pts = photo.points[f];
  int32_t l = 1 << 30, t = 1 << 30, r = -1, b = -1;
  for (int i = 75; i < 95; ++i) {
    l = std::min(l, pts[2 * i]), r = std::max(r, pts[2 * i]);
    t = std::min(t, pts[2 * i + 1]), b = std::max(b, pts[2 * i + 1]);
  }
  const int32_t *box = photo.faces.rects[f];  // left, top, right, bottom
  FaceChanges c;
  for (int32_t y = 0; y < photo.height; ++y)
    for (int32_t x = 0; x < photo.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * photo.width + x) * 2;
      if (out[i] == photo.yuyv[i] && out[i + 1] == photo.yuyv[i + 1]) continue;
      c.lips += x >= l - 8 && x <= r + 8 && y >= t - 8 && y <= b + 8;
      c.face += x >= box[0] && x < box[2] && y >= box[1] && y < box[3];
    }
  return c;
}

// In a group photo every face follows its own switch: lipstick and softening on one face leave
// the other face as it was.
TEST(QcfProcess, EveryFaceFollowsItsOwnSwitch) {
  for (int on = 0; on < 2; ++on) {
    SCOPED_TRACE(on);
    ProcessSession s("two_faces.jpg", QCF_RESET_SEVEN_POINT_LIPS);
    ASSERT_EQ(s.photo.points.size(), 2u);
    QCF_Param p = s.param;
    qcfSetStatus(&p.lipstick, on, QCF_STATUS_ENABLE);
    p.lipstick_level = 90;
    p.lipstick_color = 0x0000C0;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    EXPECT_GT(ChangesOfFace(s.photo, s.out, on).lips, 100);
    EXPECT_EQ(ChangesOfFace(s.photo, s.out, 1 - on).face, 0);

    QCF_Param q = s.param;
    qcfSetStatus(&q.skin_soften, on, QCF_STATUS_ENABLE);
    q.skin_soften_level = 100;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &q, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    EXPECT_GT(ChangesOfFace(s.photo, s.out, on).face, 1000);
    EXPECT_EQ(ChangesOfFace(s.photo, s.out, 1 - on).face, 0);
  }
}

// The lipstick colour keeps its channels: red (in the low byte) raises the lips' V, blue (in the
// third byte) their U.
TEST(QcfProcess, LipstickColourKeepsItsChannels) {
  for (const uint32_t colour : {0x0000E0u, 0xE00000u}) {
    SCOPED_TRACE(colour);
    ProcessSession s("astronaut.png", QCF_RESET_SEVEN_POINT_LIPS);
    QCF_Param p = s.param;
    qcfSetStatus(&p.lipstick, 0, QCF_STATUS_ENABLE);
    p.lipstick_level = 100;
    p.lipstick_color = static_cast<int32_t>(colour);
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    int64_t du = 0, dv = 0;
    for (int32_t y = 0; y < s.photo.height; ++y)
      for (int32_t x = 0; x < s.photo.width; x += 2) {
        const size_t i = (static_cast<size_t>(y) * s.photo.width + x) * 2;
        du += s.out[i + 1] - s.photo.yuyv[i + 1], dv += s.out[i + 3] - s.photo.yuyv[i + 3];
      }
    if (colour == 0x0000E0u) EXPECT_GT(dv, 2 * du + 1000) << du << " " << dv;
    else EXPECT_GT(du, 2 * dv + 1000) << du << " " << dv;
  }
}

// The create configuration's model data is handed to the makeup engines at every call, so a
// block the engines refuse shows in each call's status.
TEST(QcfProcess, ModelDataIsHandedOnAtEveryCall) {
  Pool pool{32u << 20};
  std::vector<uint8_t> junk(256, 0xA7);
  QCF_CreateConfig config{};
  config.model_data = junk.data();
  config.model_data_size = static_cast<int32_t>(junk.size());
  QCF_Handle h = nullptr;
  ASSERT_EQ(QCF_Create(pool.pool, &config, &h), QCF_OK);
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("astronaut.png", &photo));
  EngineImage src = photo.Image();
  QCF_FeaturePoints fp = photo.Points();
  QCF_Param param{};
  QCF_FeatureSet set{};
  ASSERT_EQ(QCF_ResetFaceInImage(h, &src, &photo.faces, &fp, &param, &set, 0), QCF_OK);
  std::vector<uint8_t> out(photo.yuyv.size());
  EngineImage dst = src;
  dst.planes[0] = out.data();
  LogCapture log;
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(QCF_Process(h, &src, &param, nullptr, &dst, nullptr, nullptr), QCF_OK);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(h, &status), QCF_OK);
    EXPECT_EQ(status.failures, 1) << call;
    EXPECT_STREQ(status.first_call, "QBV_SetModelData");
  }
  EXPECT_EQ(LogCapture::Count("Error: QBV_SetModelData="), 2);
  QCF_Release(h);
}

}  // namespace

namespace {

// Every step switched on for face 0: every step has its engine, so none is reported missing and
// the iris steps log their run lines; the key points are logged four to a line, for the faces
// processed only.
TEST(QcfProcess, EveryStepHasAnEngine) {
  uint32_t QCF_Param::*const all[] = {
      &QCF_Param::deblemish,   &QCF_Param::depouch,         &QCF_Param::eye_bright,   &QCF_Param::teeth_white,
      &QCF_Param::remove_shine, &QCF_Param::skin_bright,    &QCF_Param::eye_brow,     &QCF_Param::eye_color,
      &QCF_Param::contact_len, &QCF_Param::catch_light,     &QCF_Param::eye_liner,    &QCF_Param::eye_shadow,
      &QCF_Param::eye_lash,    &QCF_Param::blush,           &QCF_Param::lip_tattoos,  &QCF_Param::nose_highlight,
      &QCF_Param::eye_enlargement, &QCF_Param::smile_define, &QCF_Param::cheek_lift, &QCF_Param::slender_face};
  ProcessSession s("astronaut.png", 0);
  LogCapture log;
  QCF_Param p = s.param;
  for (auto field : all) qcfSetStatus(&(p.*field), 0, QCF_STATUS_ENABLE);
  ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.missing_steps, 0u);
  for (const char *line : {"11----Face(0) IrisColor OK!", "12----Face(0) ContactLen OK!", "13----Face(0) CatchLight OK!"})
    EXPECT_EQ(LogCapture::Count(line), 1) << line;
  EXPECT_EQ(LogCapture::Count("Feature Points Updated!"), 1);
  EXPECT_EQ(LogCapture::Count("\n----"), 24);  // 95 points, four to a line
  EXPECT_EQ(LogCapture::Count(" 4=("), 1);
}

}  // namespace
