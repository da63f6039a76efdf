// Face set-up on the test portraits: feature groups per point layout, the statuses each layout
// allows, refused point counts, face counts, orientation codes, sub-engine reuse, the inverse
// of the group fill, and a release that gives the pool back.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_setup.h"
#include "qcf_test_photo.h"

namespace {

using qcf_test::LogCapture;
using qcf_test::Photo;
using qcf_test::Pool;

constexpr size_t kPoolBytes = 24u << 20;

// Skin colour, word 15, is left out because the set-up gives it no default status; it is checked
// apart as a whole word.
const int32_t kStatusIndexes[] = {0,  1,  3,  4,  6,  8,  10, 12, 18, 23, 27, 30, 33,
                                  37, 39, 59, 63, 65, 77, 81, 84, 86, 88, 90, 92};

// With the default model data, so that the set-up's iris detection has its eye model.
struct Engine {
  // Members are destroyed in reverse order and after the destructor's body, so the pool and the
  // model data are both still there when QCF_Release runs.
  Pool pool{kPoolBytes};
  std::vector<uint32_t> models = qcf_test::DefaultModels();
  QCF_Handle h = nullptr;
  Engine() {
    QCF_CreateConfig config{};
    config.model_data = models.data();
    // The size is in bytes and the vector holds 4-byte words, hence the factor.
    config.model_data_size = static_cast<int32_t>(models.size() * 4);
    EXPECT_EQ(QCF_Create(pool.pool, &config, &h), QCF_OK);
  }
  ~Engine() {
    QCF_Release(h);
    // Makes every test that uses Engine a leak check as well: whatever set-up and release took
    // from the pool must be back by now.
    EXPECT_TRUE(pool.Balanced());
  }
};

// Points of a face in one of the smaller layouts, taken from its 95 points.
std::vector<QCF_Point> Subset(const lumetta::facedata::EnginePoints95 &p95, int n) {
  std::vector<QCF_Point> out;
  for (int i = 0; i < n; ++i) {
    // Spreads n picks evenly over the 95 points: for n = 4 they are 0, 23, 47 and 71. With n = 0
    // the loop does not run and the result is empty. The positions have no facial meaning, only
    // the count matters here.
    const int k = (i * 95) / n;
    out.push_back({p95[2 * k], p95[2 * k + 1]});
  }
  return out;
}

struct LayoutCase {
  const char *name;
  int points;       // 95, 16, 4 or 0
  // Passed to the call as it stands. The layout bits in it matter only when the case has no
  // points.
  uint32_t flags;
  int buffer_bytes;  // offset of the end of the last group
  int counts[8];
  std::set<int> denied;  // status words set to 4
};

TEST(QcfReset, GroupsAndStatusesPerPointLayout) {
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("astronaut.png", &photo));
  // The 16-point row passes 0x2 and the 4-point row 0, neither of which is its own layout, so
  // these rows also show that the point count replaces the layout bits.
  const std::vector<LayoutCase> cases = {
      {"95", 95, 0, 192, {2, 3, 3, 4, 4, 2, 4, 2}, {}},
      {"95 seven-point lips", 95, QCF_RESET_SEVEN_POINT_LIPS, 256, {2, 3, 3, 4, 4, 2, 7, 7}, {}},
      {"16", 16, 0x2, 120, {2, 2, 2, 2, 2, 1, 4, 0}, {18, 33, 37, 39, 59, 63, 77, 81, 84, 90}},
      {"4", 4, 0, 32, {0, 0, 0, 1, 1, 0, 2, 0}, {0, 1, 3, 18, 23, 27, 30, 33, 37, 39, 59, 63, 65, 77, 81, 84, 90}},
      {"none", 0, QCF_RESET_LAYOUT_NONE, 0, {}, {0, 1, 3, 4, 18, 23, 27, 30, 33, 37, 39, 59, 63, 65, 77, 81, 84, 86,
                                                 88, 90, 92}},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    std::vector<QCF_Point> pts = c.points == 95 ? std::vector<QCF_Point>(
                                                      reinterpret_cast<const QCF_Point *>(photo.points[0].data()),
                                                      reinterpret_cast<const QCF_Point *>(photo.points[0].data()) + 95)
                                                : Subset(photo.points[0], c.points);
    // Only face 0 gets points, which is enough because the picture is expected to yield a single
    // face.
    QCF_FeaturePoints fp{};
    fp.faces[0] = {pts.data(), c.points};
    EngineImage img = photo.Image();
    QCF_Param param;
    QCF_FeatureSet set{};
    ASSERT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, c.points ? &fp : nullptr, &param, &set, c.flags), QCF_OK);
    EXPECT_EQ(set.features, e.h->features);
    EXPECT_EQ(set.iris, e.h->iris);
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(e.h->face_points[0].count, c.points);
    const QCF_FaceFeatures &ff = set.features[0];
    // Group 0 starts at offset 0 in every layout, even where it is empty, so its pointer serves as
    // the start of the buffer.
    const uint8_t *base = reinterpret_cast<const uint8_t *>(ff.groups[0].points);
    if (c.points == 0) {
      EXPECT_EQ(base, nullptr);
    } else {
      for (int g = 0; g < 8; ++g) {
        EXPECT_EQ(ff.groups[g].count, c.counts[g]) << "group " << g;
        const auto end = reinterpret_cast<const uint8_t *>(ff.groups[g].points + ff.groups[g].count) - base;
        EXPECT_LE(end, c.buffer_bytes) << "group " << g;
      }
      // Group 7 is last in every layout, so its end is the buffer's size. For 16 points it is
      // empty and starts at 120, which still gives 120.
      const auto last = reinterpret_cast<const uint8_t *>(ff.groups[7].points + ff.groups[7].count) - base;
      EXPECT_EQ(last, c.buffer_bytes);
    }
    for (int32_t index : kStatusIndexes) {
      const uint32_t word = *qcfStatusWordAt(&param, index);
      // A denied word must hold 4 in face 0's nibble and any other 2, the value left by the
      // disabling that runs before the denials.
      EXPECT_EQ(qcfStatusOf(word, 0), c.denied.count(index) ? 4u : 2u) << "word " << index;
      // Faces not set up: 4, except in the lower line, lower lash and lip tattoo words, which
      // start at 0.
      const uint32_t absent = index == 37 || index == 63 || index == 81 ? 0u : 4u;
      for (int f = 1; f < 8; ++f) EXPECT_EQ(qcfStatusOf(word, f), absent) << "word " << index << " face " << f;
    }
    EXPECT_EQ(param.skin_color, 0u);
    // Shine removal, softening, brightening and foundation stay for every layout.
    for (uint32_t w : {param.remove_shine, param.skin_soften, param.skin_bright, param.foundation})
      EXPECT_EQ(qcfStatusOf(w, 0), 2u);
  }
}

TEST(QcfReset, NinetyFivePointGroupsHoldTheirPointsAndLipModes) {
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("astronaut.png", &photo));
  const auto &p = photo.points[0];
  auto P = [&](int i) { return QCF_Point{p[2 * i], p[2 * i + 1]}; };
  // Runs the same checks with both lip layouts; groups 0 to 5 must come out alike in each.
  for (uint32_t flags : {0u, static_cast<uint32_t>(QCF_RESET_SEVEN_POINT_LIPS)}) {
    LogCapture log;
    Engine e;
    EngineImage img = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    QCF_FeatureSet set{};
    // Asks for the 4-point layout on purpose while handing over 95 points, so that the mask check
    // below can show the bits being replaced.
    ASSERT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, &fp, nullptr, &set, flags | QCF_RESET_LAYOUT_4), QCF_OK);
    EXPECT_EQ(e.h->flags & QCF_RESET_LAYOUT_MASK, 0u) << "the layout follows face 0's count";
    const QCF_PointGroup *g = set.features[0].groups;
    auto Eq = [](QCF_Point a, QCF_Point b) { return a.x == b.x && a.y == b.y; };
    EXPECT_TRUE(Eq(g[0].points[0], P(3)) && Eq(g[0].points[1], P(15)));
    EXPECT_TRUE(Eq(g[1].points[0], P(19)) && Eq(g[1].points[2], P(24)));
    // The middle point is computed, not copied, and the same integer division is used here so that
    // the rounding agrees.
    EXPECT_EQ(g[1].points[1].x, (P(21).x + P(26).x) / 2);
    EXPECT_EQ(g[1].points[1].y, (P(21).y + P(26).y) / 2);
    EXPECT_TRUE(Eq(g[2].points[0], P(29)) && Eq(g[2].points[2], P(34)));
    for (int k = 0; k < 4; ++k) {
      // The eye points are every third one: 39, 42, 45, 48 for group 3 and 51, 54, 57, 60 for
      // group 4.
      EXPECT_TRUE(Eq(g[3].points[k], P(39 + 3 * k)));
      EXPECT_TRUE(Eq(g[4].points[k], P(51 + 3 * k)));
    }
    EXPECT_TRUE(Eq(g[5].points[0], P(67)) && Eq(g[5].points[1], P(70)));
    // Both lip modes reach the makeup engine.
    EXPECT_EQ(LogCapture::Count("Face(0) QBV_SetLipKeyPts OK!"), 1);
    // Needed beside the count above, because the OK line is logged even if the lip call returned
    // an error.
    EXPECT_EQ(LogCapture::Count("Error:"), 0);
    EXPECT_NE(e.h->makeup[0], nullptr);
    EXPECT_NE(e.h->skin[0], nullptr);
  }
}

TEST(QcfReset, RefusedPointCountsAndMissingPoints) {
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("two_faces.jpg", &photo));
  ASSERT_EQ(photo.faces.count, 2);
  std::vector<QCF_Point> four = Subset(photo.points[1], 4);
  struct Case {
    const char *name;
    int count0, count1;
    uint32_t flags;
    bool null_points;
    QCF_Result want;
  };
  // 68 fails although both faces agree, since no layout exists for it. A zero count for face 0 is
  // treated as no points at all, so the 95 points of face 1 do not help unless the layout is none.
  const Case cases[] = {
      {"95 then 4", 95, 4, 0, false, QCF_ERR_NO_POINTS},
      {"4 then 95", 4, 95, 0, false, QCF_ERR_NO_POINTS},
      {"68 points", 68, 68, 0, false, QCF_ERR_NO_POINTS},
      {"no points, 95-point layout", 0, 0, 0, true, QCF_ERR_NO_POINTS},
      {"face 0 without points, 95-point layout", 0, 95, 0, false, QCF_ERR_NO_POINTS},
      {"no points, layout none", 0, 0, QCF_RESET_LAYOUT_NONE, true, QCF_OK},
      {"95 and 95", 95, 95, 0, false, QCF_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Engine e;
    EngineImage img = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    fp.faces[0].count = c.count0;
    fp.faces[1].count = c.count1;
    // The shorter array replaces the full one so that the count and the data behind it agree.
    if (c.count1 == 4) fp.faces[1].points = four.data();
    if (c.count0 == 4) fp.faces[0].points = four.data();
    QCF_Param param{};
    QCF_FeatureSet set{};
    EXPECT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, c.null_points ? nullptr : &fp, &param, &set, c.flags),
              c.want);
    if (c.want != QCF_OK) {
      EXPECT_TRUE(LogCapture::Has("Error: QCF_ResetFaceInImage=-1200!!!\n"));
      // Shows that the outputs are filled on the failing path too, not only after a complete
      // set-up.
      EXPECT_EQ(set.features, e.h->features) << "the feature set is still handed out";
    }
  }
  LogCapture log;
  Engine e;
  EngineImage img = photo.Image();
  // All output pointers are null here, which the call must accept while still reporting the
  // missing points.
  EXPECT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, nullptr, nullptr, nullptr, 0), QCF_ERR_NO_POINTS);
  EXPECT_TRUE(LogCapture::Has("Fatal Error! Can't detect the features automatically!!"));
  // Flag value 2 asks for no layout and so needs no points; what remains to refuse these calls is
  // the null argument, or the zero width further down.
  EXPECT_EQ(QCF_ResetFaceInImage(nullptr, &img, &photo.faces, nullptr, nullptr, nullptr, 2), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_ResetFaceInImage(e.h, nullptr, &photo.faces, nullptr, nullptr, nullptr, 2), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_ResetFaceInImage(e.h, &img, nullptr, nullptr, nullptr, nullptr, 2), QCF_ERR_PARAM);
  img.width = 0;
  EXPECT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, nullptr, nullptr, nullptr, 2), QCF_ERR_PARAM);
}

TEST(QcfReset, FaceCountsOrientationAndEngineReuse) {
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("two_faces.jpg", &photo));
  EngineImage img = photo.Image();
  {
    Engine e;
    QCF_FaceInfo nine = photo.faces;
    nine.count = 9;
    // Without a layout no points are needed, so nine faces can be tried with a picture that has
    // two. The count is cut to 8 and the call still succeeds.
    EXPECT_EQ(QCF_ResetFaceInImage(e.h, &img, &nine, nullptr, nullptr, nullptr, QCF_RESET_LAYOUT_NONE), QCF_OK);
    EXPECT_EQ(e.h->face_count, 8);
    QCF_FaceInfo none = photo.faces;
    none.count = 0;
    // A fresh handle is needed: the call above has already set up engines in the first one, so its
    // pointers could not show that none were created.
    Engine e2;
    EXPECT_EQ(QCF_ResetFaceInImage(e2.h, &img, &none, nullptr, nullptr, nullptr, QCF_RESET_LAYOUT_NONE), QCF_OK);
    EXPECT_EQ(e2.h->makeup[0], nullptr) << "no face in per-face mode ends before the makeup engines";
    EXPECT_EQ(e2.h->skin[0], nullptr);
  }
  // The last three are refused for different reasons: 45 is no multiple of 30, while -30 and 360
  // are multiples outside 0 to 330.
  for (auto [roll, code] : {std::pair{0, 1}, {30, 5}, {90, 2}, {180, 4}, {270, 3}, {330, 12}, {45, 0}, {-30, 0}, {360, 0}})
    EXPECT_EQ(qcfOrientationCode(roll), code) << roll;

  Engine e;
  QCF_FeaturePoints fp = photo.Points();
  ASSERT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, &fp, nullptr, nullptr, 0), QCF_OK);
  QVS_Engine *first = e.h->skin[0], *second = e.h->skin[1];
  QBVHandle *makeup0 = e.h->makeup[0];
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Repeats the call unchanged. The pointers saved above must come back, since engines are
  // released only when the mode differs.
  ASSERT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, &fp, nullptr, nullptr, 0), QCF_OK);
  EXPECT_EQ(e.h->skin[0], first) << "same mode: engines reused";
  EXPECT_EQ(e.h->skin[1], second);
  // The new flag changes the mode, so both engines are released and just engine 0 is created
  // again. Its address is not compared, as it may land where the old one was.
  ASSERT_EQ(QCF_ResetFaceInImage(e.h, &img, &photo.faces, &fp, nullptr, nullptr, QCF_RESET_ALL_FACES), QCF_OK);
  EXPECT_NE(e.h->skin[0], nullptr);
  EXPECT_EQ(e.h->skin[1], nullptr) << "all-faces mode: one engine";
  // With no region bits in the flags, the mode consists of the all-faces bit alone.
  EXPECT_EQ(e.h->skin_mode, 0x10);
  EXPECT_EQ(e.h->makeup[0], makeup0) << "makeup engines survive a mode change";
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(e.h, &status), QCF_OK);
  // The status is cleared at the start of each set-up, so this speaks for the last of the three
  // calls.
  EXPECT_EQ(status.failures, 0);
}

TEST(QcfFeatures2Outline, InverseOfTheFillPerLayout) {
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("astronaut.png", &photo));
  Pool pool(1 << 20);
  struct Case {
    int count;
    uint32_t layout;
    bool seven;
  };
  // The second value is the layout code: 0 for 95 points, 1 for 16 and 3 for 4. It has to match
  // the count, because the fill goes by the face's count and the buffer by the code.
  for (const Case c : {Case{95, 0, false}, Case{95, 0, true}, Case{16, 1, false}, Case{4, 3, false}}) {
    SCOPED_TRACE(testing::Message() << c.count << (c.seven ? " seven-point lips" : ""));
    QCF_FacePoints face{};
    face.count = c.count;
    // Each point gets its own x and y, so a value that ends up in the wrong place shows which
    // point it came from.
    for (int i = 0; i < c.count; ++i) face.points[i] = {1000 + i, 2000 + i};
    QCF_FaceFeatures ff{};
    ASSERT_EQ(qcfLayoutFeatures(pool.pool, &ff, c.layout, c.seven), QCF_OK);
    qcfFillFeatures(&face, &ff);
    // Move every grouped point; the inverse must put each back where it came from.
    for (auto &g : ff.groups)
      for (int32_t k = 0; k < g.count; ++k) g.points[k].x += 7;
    // Starts as a copy of the face, so a point that differs afterwards was written by the inverse.
    // The count is zeroed to prove that the inverse sets it.
    QCF_FacePoints back = face;
    back.count = 0;
    _Features2Outline(&ff, &back);
    EXPECT_EQ(back.count, c.count);
    int moved = 0;
    for (int i = 0; i < c.count; ++i) {
      const bool changed = back.points[i].x != face.points[i].x;
      moved += changed;
      // These four receive a computed middle, so their y changes as well: 21 and 26 both get (2021
      // + 2026) / 2 = 2023.
      const bool mid = i == 21 || i == 26 || i == 32 || i == 37;
      if (changed && !mid) EXPECT_EQ(back.points[i].y, face.points[i].y) << i;
    }
    // The 16-point face moves 15 because point 14 is in no group. For 95 points, groups 1 and 2
    // have three points each but write four, since the middle goes to two places; that gives 20
    // before the lips, then 34 with seven-point lips or 26 without.
    const int expect = c.count == 4 ? 4 : c.count == 16 ? 15 : c.seven ? 2 + 4 + 4 + 8 + 2 + 14 : 2 + 4 + 4 + 8 + 2 + 6;
    EXPECT_EQ(moved, expect);
    if (c.count == 16) EXPECT_EQ(back.points[14].x, face.points[14].x) << "p[14] has no group";
    if (c.count == 95) {
      EXPECT_EQ(back.points[21].x, back.points[26].x) << "the brow's middle point goes to both";
      // In numbers: (1021 + 1026) / 2 is 1023, and the shift of 7 makes it 1030.
      EXPECT_EQ(back.points[21].x, (face.points[21].x + face.points[26].x) / 2 + 7);
    }
    _FreeFeaturesMem(pool.pool, &ff);
    QCF_FaceFeatures empty{};
    // An entry with no points in any group must set the count to 0 and not fall through to the
    // 95-point case.
    _Features2Outline(&empty, &back);
    EXPECT_EQ(back.count, 0);
  }
  EXPECT_TRUE(pool.Balanced());
}

}  // namespace

namespace {

// Pools of growing size: set-up either succeeds or runs out with -201, a sub-engine that ran out
// shows in the call status while the result stays 0, and release always gives the pool back.
TEST(QcfReset, SmallPoolsEndCleanly) {
  Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("two_faces.jpg", &photo));
  EngineImage img = photo.Image();
  QCF_FeaturePoints fp = photo.Points();
  bool saw_sub_engine_failure = false, saw_success = false;
  std::vector<uint32_t> models = qcf_test::DefaultModels();
  QCF_CreateConfig config{};
  config.model_data = models.data();
  config.model_data_size = static_cast<int32_t>(models.size() * 4);
  // Grows by 2 KiB a step and stops at the first size at which everything works, so the sizes
  // before it cover running out at different places.
  for (size_t bytes = 4096; bytes < (256u << 10) && !saw_success; bytes += 2048) {
    Pool pool(bytes);
    QCF_Handle h = nullptr;
    if (QCF_Create(pool.pool, &config, &h) != QCF_OK) {
      // Release is called even though creation failed, and the pool has to balance then too.
      QCF_Release(h);
      EXPECT_TRUE(pool.Balanced());
      continue;
    }
    const QCF_Result rc = QCF_ResetFaceInImage(h, &img, &photo.faces, &fp, nullptr, nullptr, 0);
    ASSERT_TRUE(rc == QCF_OK || rc == QCF_ERR_NO_MEMORY) << rc << " at " << bytes;
    QCF_CallStatus status;
    ASSERT_EQ(QCF_GetCallStatus(h, &status), QCF_OK);
    // The result alone does not tell that a sub-engine ran out of memory; a caller has to read the
    // call status, which names the first call that failed.
    if (rc == QCF_OK && status.failures > 0) {
      saw_sub_engine_failure = true;
      EXPECT_NE(status.first_code, 0);
      EXPECT_NE(status.first_call[0], '\0');
    }
    saw_success = rc == QCF_OK && status.failures == 0;
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced()) << bytes;
  }
  // Both outcomes must have turned up, otherwise the range of sizes would have missed the stage
  // between running out early and full success.
  EXPECT_TRUE(saw_sub_engine_failure);
  EXPECT_TRUE(saw_success);
}

}  // namespace
