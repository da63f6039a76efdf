// The pipeline's eyebrow, eye line, eye shadow, eye lash, blush and lip tattoo steps on a test
// portrait with the default artwork as model data: each runs, logs its OK line, fails nothing,
// and changes only pixels around the eyes, cheeks or lips; without model data they report the
// missing models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "qcf_internal.h"
#include "qcf_param.h"
#include "engine_image.h"
#include "qcf_test_photo.h"
#include "template_writer.h"

namespace {

using qcf_test::LogCapture;

struct EyeSession {
  qcf_test::Pool pool{48u << 20};
  std::vector<uint32_t> models = qcf_test::DefaultModels();
  QCF_Handle h = nullptr;
  qcf_test::Photo photo;
  QCF_Param param{};
  QCF_FeatureSet set{};
  std::vector<uint8_t> out;
  EngineImage src{}, dst{};

  explicit EyeSession(bool with_models) {
    QCF_CreateConfig config{};
    if (with_models) {
      config.model_data = models.data();
      config.model_data_size = static_cast<int32_t>(models.size() * 4);
    }
    EXPECT_FALSE(models.empty());
    EXPECT_EQ(QCF_Create(pool.pool, &config, &h), QCF_OK);
    if (!with_models) qcf_test::DropModels(h);
    EXPECT_TRUE(qcf_test::LoadPhoto("grace_hopper.jpg", &photo));
    src = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    EXPECT_EQ(QCF_ResetFaceInImage(h, &src, &photo.faces, &fp, &param, &set, 0), QCF_OK);
    out.assign(photo.yuyv.size(), 0);
    dst = src;
    dst.planes[0] = out.data();
  }
  ~EyeSession() {
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced());
  }
  // Changed pixels inside and outside the box of the listed points grown by `margin`.
  std::pair<int, int> Changes(int first, int last, int margin) const {
    const auto &pts = photo.points[0];
    int32_t l = 1 << 30, t = 1 << 30, r = -1, b = -1;
    for (int i = first; i <= last; ++i) {
      l = std::min(l, pts[2 * i]), r = std::max(r, pts[2 * i]);
      t = std::min(t, pts[2 * i + 1]), b = std::max(b, pts[2 * i + 1]);
    }
    int inside = 0, outside = 0;
    for (int32_t y = 0; y < photo.height; ++y)
      for (int32_t x = 0; x < photo.width; ++x) {
        const size_t i = (static_cast<size_t>(y) * photo.width + x) * 2;
        const bool changed = out[i] != photo.yuyv[i] || out[i + 1] != photo.yuyv[i + 1];
        const bool near = x >= l - margin && x <= r + margin && y >= t - margin && y <= b + margin;
        (near ? inside : outside) += changed;
      }
    return {inside, outside};
  }
};

struct StepCase {
  const char *log;
  uint32_t QCF_Param::*status;
  int first, last, margin;  // the points whose box holds every change
  int min_inside;           // the iris steps touch only the irises, the catch light a handful
};

TEST(QcfProcessEyes, EyeCheekAndLipStepsRunOnTheirAreas) {
  const StepCase cases[] = {
      {"10----Face(0) EyeBrow OK!\t\ttime= ", &QCF_Param::eye_brow, 19, 62, 12, 100},
      {"15----Face(0) EyeShadow OK!\t\ttime= ", &QCF_Param::eye_shadow, 19, 62, 12, 100},
      {"19----Face(0) LipTattoos OK!\t\ttime= ", &QCF_Param::lip_tattoos, 75, 94, 6, 100},
      {"14----Face(0) EyeLine OK!\t\ttime= ", &QCF_Param::eye_liner, 39, 62, 12, 100},
      {"16----Face(0) EyeLash OK!\t\ttime= ", &QCF_Param::eye_lash, 39, 62, 12, 100},
      {"17----Face(0) Blush OK!\t\t\ttime= ", &QCF_Param::blush, 0, 94, 0, 100},
      {"11----Face(0) IrisColor OK!\t\ttime= ", &QCF_Param::eye_color, 39, 62, 0, 30},
      {"12----Face(0) ContactLen OK!\t\ttime= ", &QCF_Param::contact_len, 39, 62, 0, 30},
      {"13----Face(0) CatchLight OK!\t\ttime= ", &QCF_Param::catch_light, 39, 62, 0, 2},
  };
  for (const StepCase &c : cases) {
    SCOPED_TRACE(c.log);
    EyeSession s(true);
    LogCapture log;
    QCF_Param p = s.param;
    qcfSetStatus(&(p.*c.status), 0, QCF_STATUS_ENABLE);
    qcfSetStatus(&p.eye_lower_liner, 0, QCF_STATUS_ENABLE);
    qcfSetStatus(&p.eye_lower_lash, 0, QCF_STATUS_ENABLE);
    p.eye_liner_level = p.eye_lash_level = 90;
    p.eye_color_level = p.contact_len_level = p.catch_light_level = 80;
    p.eye_color_color = 0x30A040;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    EXPECT_EQ(LogCapture::Count(c.log), 1);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_EQ(status.failures, 0) << status.first_call << "=" << status.first_code;
    EXPECT_EQ(status.missing_steps, 0u);
    const auto [inside, outside] = s.Changes(c.first, c.last, c.margin);
    EXPECT_GT(inside, c.min_inside);
    EXPECT_EQ(outside, 0);
  }
}

// Every makeup step alone, with face 0's makeup handle failing: the failed steps are the set-up
// calls (step 0) and that step, whichever of its calls fail.
TEST(QcfProcessEyes, AFailingMakeupStepShowsAsItsOwnStep) {
  struct Case {
    uint32_t QCF_Param::*status;
    int step;
  };
  const Case cases[] = {{&QCF_Param::eye_brow, 10},   {&QCF_Param::eye_color, 11}, {&QCF_Param::contact_len, 12},
                        {&QCF_Param::catch_light, 13}, {&QCF_Param::eye_liner, 14}, {&QCF_Param::eye_shadow, 15},
                        {&QCF_Param::eye_lash, 16},   {&QCF_Param::blush, 17},     {&QCF_Param::lip_tattoos, 19}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    EyeSession s(true);
    LogCapture log;
    QBVHandle *makeup = s.h->makeup[0];
    s.h->makeup[0] = nullptr;
    QCF_Param p = s.param;
    qcfSetStatus(&(p.*c.status), 0, QCF_STATUS_ENABLE);
    // Every model named, so that its refused setter counts under its own step too.
    QCF_Model named{};
    for (QCF_Model *QCF_Param::*model :
         {&QCF_Param::eye_brow_model, &QCF_Param::eye_color_model, &QCF_Param::contact_len_model,
          &QCF_Param::catch_light_shape, &QCF_Param::eye_liner_upper, &QCF_Param::eye_liner_lower,
          &QCF_Param::eye_shadow_model, &QCF_Param::eye_sparkle_model, &QCF_Param::eye_lash_upper,
          &QCF_Param::eye_lash_lower, &QCF_Param::blush_model, &QCF_Param::lip_tattoos_model})
      p.*model = &named;
    const QCF_Result rc = QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr);
    s.h->makeup[0] = makeup;
    EXPECT_EQ(rc, QCF_OK);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_GT(status.failures, 1);
    EXPECT_EQ(status.failed_steps & ~1u, 1u << c.step);
    // The points are logged for the processed face only.
    EXPECT_TRUE(LogCapture::Has("Face(0) Feature Points Updated!"));
    EXPECT_FALSE(LogCapture::Has("Face(1) Feature Points Updated!"));
  }
  // Updated feature points are read for the faces of the call only.
  EyeSession s(true);
  LogCapture log;
  ASSERT_EQ(s.set.count, 1);
  ASSERT_EQ(QCF_Process(s.h, &s.src, &s.param, &s.set, &s.dst, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(LogCapture::Has("Update Key Points Face(0) ...\n"));
  EXPECT_FALSE(LogCapture::Has("Update Key Points Face(1) ...\n"));
}

// Every skin step alone, with face 0's skin handle failing: the skin mask detection (step 0) and
// that step fail; brightening and foundation run as one and fail as steps 7 and 8.
TEST(QcfProcessEyes, AFailingSkinStepShowsAsItsOwnStep) {
  struct Case {
    uint32_t QCF_Param::*status;
    uint32_t steps;  // the failed steps besides step 0
  };
  const Case cases[] = {{&QCF_Param::deblemish, 1u << 1},    {&QCF_Param::depouch, 1u << 2},
                        {&QCF_Param::eye_bright, 1u << 3},   {&QCF_Param::teeth_white, 1u << 4},
                        {&QCF_Param::remove_shine, 1u << 5}, {&QCF_Param::skin_soften, 1u << 6},
                        {&QCF_Param::skin_bright, 3u << 7},  {&QCF_Param::foundation, 3u << 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.steps);
    EyeSession s(true);
    LogCapture log;
    auto *skin = s.h->skin[0];
    s.h->skin[0] = nullptr;
    QCF_Param p = s.param;
    qcfSetStatus(&(p.*c.status), 0, QCF_STATUS_ENABLE);
    const QCF_Result rc = QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr);
    s.h->skin[0] = skin;
    EXPECT_EQ(rc, QCF_OK);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_NE(status.failed_steps & 1u, 0u);
    if (c.steps == (3u << 7)) {
      EXPECT_NE(status.failed_steps & c.steps, 0u);
      EXPECT_EQ(status.failed_steps & ~(c.steps | 1u), 0u);
    } else {
      EXPECT_EQ(status.failed_steps & ~1u, c.steps);
    }
  }
}

// An upper eye line model without a lower one draws no lower line, whatever the lower line's
// switch: the same picture as the upper line alone. Without the models the switch draws it.
// An upper line model of the block is drawn in place of the default artwork's; without a lower
// model it switches the lower line off, whatever the lower switch says.
TEST(QcfProcessEyes, AnUpperLineWithoutALowerModelHasNoLowerLine) {
  std::vector<uint8_t> stroke(64 * 32, 255);  // white paints nothing
  for (int y = 12; y < 20; ++y)
    for (int x = 4; x < 60; ++x) stroke[size_t(y * 64 + x)] = 40;
  const int32_t anchors[6] = {2, 24, 32, 4, 61, 22};
  QCF_Model upper{};
  upper.format = 0x11, upper.width = 64, upper.height = 32;
  upper.planes[0] = stroke.data(), upper.pitches[0] = 64;
  upper.colour_entries = reinterpret_cast<uint8_t *>(const_cast<int32_t *>(anchors));
  upper.colour_entry_count = 3;
  struct Case {
    bool upper_model;
    uint32_t lower;
  };
  const Case cases[] = {{true, QCF_STATUS_ENABLE}, {true, QCF_STATUS_DISABLE}, {false, QCF_STATUS_DISABLE},
                        {false, QCF_STATUS_ENABLE}};
  std::vector<uint8_t> outs[4];
  for (int k = 0; k < 4; ++k) {
    EyeSession s(true);
    QCF_Param p = s.param;
    p.eye_liner_upper = cases[k].upper_model ? &upper : nullptr;
    p.eye_liner_lower = nullptr;
    qcfSetStatus(&p.eye_liner, 0, QCF_STATUS_ENABLE);
    qcfSetStatus(&p.eye_lower_liner, 0, cases[k].lower);
    p.eye_liner_level = 90;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_EQ(status.failures, 0) << k << ": " << status.first_call << "=" << status.first_code;
    EXPECT_FALSE(s.out == s.photo.yuyv) << k;
    outs[k] = s.out;
  }
  EXPECT_TRUE(outs[0] == outs[1]);   // the lower line switched off
  EXPECT_FALSE(outs[0] == outs[2]);  // the block's upper model, not the default one
  EXPECT_FALSE(outs[3] == outs[2]);  // the default lower line when asked for
}

// A template's lip tattoo reaches the makeup engine: its bright tattoo lightens the lips, where
// the default artwork's tattoo gives other pixels; both stay on the lips.
TEST(QcfProcessEyes, ATemplatesModelReachesTheMakeup) {
  lumetta::style_template::Model tattoo;
  tattoo.kind = lumetta::style_template::Model::kRaw;
  tattoo.format = 0x33, tattoo.width = 40, tattoo.height = 20;
  tattoo.pitches = {120};
  tattoo.planes = {std::vector<uint8_t>(120 * 20, 220)};
  const int32_t anchors[12] = {2, 10, 20, 3, 37, 10, 20, 18, 20, 9, 20, 11};
  tattoo.colour_entries.resize(sizeof anchors);
  std::memcpy(tattoo.colour_entries.data(), anchors, sizeof anchors);
  lumetta::style_template::Writer w;
  w.Feature(23, 1, 80, {}, &tattoo, "bright");
  std::vector<uint8_t> outs[2];
  for (int with_model : {1, 0}) {
    EyeSession s(true);
    QCF_Param t{};
    ASSERT_EQ(QCF_LoadParamFromConfig(s.h, &t, w.bytes().data(), int32_t(w.bytes().size())), QCF_OK);
    ASSERT_NE(t.lip_tattoos_model, nullptr);
    QCF_Param p = s.param;
    p.lip_tattoos = t.lip_tattoos;
    p.lip_tattoos_level = t.lip_tattoos_level;
    p.lip_tattoos_model = with_model ? t.lip_tattoos_model : nullptr;
    ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
    EXPECT_EQ(status.failures, 0) << status.first_call << "=" << status.first_code;
    const auto [inside, outside] = s.Changes(75, 94, 6);
    EXPECT_GT(inside, 100) << with_model;
    EXPECT_EQ(outside, 0) << with_model;
    outs[with_model] = s.out;
  }
  EXPECT_FALSE(outs[1] == outs[0]);
}

// A model as the makeup engine takes it, and the contact lens's mode from the model's name.
TEST(QcfProcessEyes, ModelRecordsAndTheLensMode) {
  uint8_t plane[4] = {};
  uint8_t entries[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  struct FormatCase {
    int32_t model, makeup;
  } formats[] = {{0x11, QBV_FMT_GRAY}, {0x12, QBV_FMT_PLANES2}, {0x14, QBV_FMT_PLANES4}, {0x33, QBV_FMT_BGR}};
  for (const FormatCase &c : formats) {
    QCF_Model m{};
    m.format = c.model, m.width = 7, m.height = 5;
    for (int i = 0; i < 4; ++i) m.planes[i] = plane + i, m.pitches[i] = 8 + i;
    m.colour_entries = entries, m.colour_entry_count = 2;
    const QBVModel b = qcfMakeupModel(&m);
    EXPECT_EQ(b.image.format, uint32_t(c.makeup)) << c.model;
    EXPECT_EQ(b.image.width, 7);
    EXPECT_EQ(b.image.height, 5);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(b.image.plane[i], plane + i);
      EXPECT_EQ(b.image.pitch[i], 8 + i);
    }
    ASSERT_EQ(b.points, reinterpret_cast<QBVPoint *>(entries));
    EXPECT_EQ(b.pointCount, 2);
    EXPECT_EQ(b.points[1].x, 3);
    EXPECT_EQ(b.points[1].y, 4);
  }
  struct NameCase {
    const char *name;
    int32_t mode;
  } names[] = {{"actual", 1},    {"lens_actual", 1}, {"actual lens", 1}, {"my actual size", 1}, {"", 0},
               {"Actual", 0},    {"actua", 0},       {"act ual", 0},     {"blue lens", 0}};
  for (const NameCase &c : names) {
    QCF_Model m{};
    std::strncpy(m.name, c.name, sizeof m.name - 1);
    EXPECT_EQ(qcfLensMode(&m), c.mode) << c.name;
  }
  // A name of all 32 bytes without its zero, "actual" at its end, still counts.
  QCF_Model full{};
  std::memset(full.name, 'x', sizeof full.name);
  std::memcpy(full.name + sizeof full.name - 6, "actual", 6);
  EXPECT_EQ(qcfLensMode(&full), 1);
  full.name[sizeof full.name - 1] = 'X';
  EXPECT_EQ(qcfLensMode(&full), 0);
}

TEST(QcfProcessEyes, WithoutModelDataTheStepsReportTheMissingModels) {
  EyeSession s(false);
  LogCapture log;
  QCF_Param p = s.param;
  for (uint32_t QCF_Param::*w : {&QCF_Param::eye_brow, &QCF_Param::eye_liner, &QCF_Param::eye_shadow,
                                 &QCF_Param::eye_lash, &QCF_Param::blush, &QCF_Param::lip_tattoos})
    qcfSetStatus(&(p.*w), 0, QCF_STATUS_ENABLE);
  ASSERT_EQ(QCF_Process(s.h, &s.src, &p, nullptr, &s.dst, nullptr, nullptr), QCF_OK);
  EXPECT_TRUE(LogCapture::Has("Error: QBV_EyeLine=-1506!!!\n"));
  EXPECT_TRUE(LogCapture::Has("Error: QBV_EyeLash=-1506!!!\n"));
  EXPECT_TRUE(LogCapture::Has("Error: QBV_Blush=-1504!!!\n"));  // the eye masks come first
  EXPECT_TRUE(LogCapture::Has("Error: QBV_Eyebrow=-1506!!!\n"));
  EXPECT_TRUE(LogCapture::Has("Error: QBV_EyeShadow=-1506!!!\n"));
  EXPECT_TRUE(LogCapture::Has("Error: QBV_LipTattoos=-1506!!!\n"));
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  EXPECT_EQ(status.failed_steps, (1u << 10) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 19));
  EXPECT_TRUE(s.out == s.photo.yuyv);
}

// Set-up detects every face's irises into its iris record (first circle x, y, second x, y, then
// the radii); an update without iris records detects them again and says so.
TEST(QcfProcessEyes, SetUpAndUpdatesDetectTheIrises) {
  EyeSession s(true);
  const QCF_Iris iris = s.h->iris[0];
  // grace_hopper's irises, placed by hand at (220.5, 190.5) and (305, 187.5).
  EXPECT_NEAR(iris.x1, 220.5, 2);
  EXPECT_NEAR(iris.y1, 190.5, 2);
  EXPECT_NEAR(iris.x2, 305, 2);
  EXPECT_NEAR(iris.y2, 187.5, 2);
  EXPECT_GT(iris.r1, 2);
  EXPECT_GT(iris.r2, 2);
  LogCapture log;
  QCF_FeatureSet set = s.set;
  set.iris = nullptr;
  set.first = 0;
  set.count = 1;
  ASSERT_EQ(QCF_UpdateFaceInfo(s.h, nullptr, nullptr, &set, nullptr, nullptr, nullptr), QCF_OK);
  EXPECT_EQ(LogCapture::Count("----Found Iris ! \n"), 1);
  EXPECT_EQ(LogCapture::Count("Face(0) IrisDetect OK! time="), 1);
  EXPECT_EQ(s.h->iris[0].x1, iris.x1);
  EXPECT_EQ(s.h->iris[0].r2, iris.r2);
  // Without model data the eye masks, and so the detection, fail: logged at set-up.
  LogCapture bare_log;
  EyeSession bare(false);
  EXPECT_TRUE(LogCapture::Has("Error: QBV_IrisDetect=-1504!!!\n"));
}

}  // namespace
