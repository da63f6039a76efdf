// Teeth whitening: the reduction factor at its steps, the lowest level, faces without points or
// skin, and a pool too small for a face.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtw_teeth.h"
#include "retouch_test_photo.h"

namespace {

// The factor as its rule says it: the smallest power of two f with area / f^2 (whole pixels) at
// most 32,768.
int32_t SlowTeethFactor(int64_t area) {
  for (int32_t f = 1;; f *= 2)
    if (area / (int64_t{f} * f) <= 32768) return f;
}

TEST(QtwTeethCases, FactorStepsWhereTheReducedAreaPasses32768) {
  for (int64_t area : {int64_t{1}, int64_t{32767}, int64_t{32768}, int64_t{32769}, int64_t{4 * 32768 + 3},
                       int64_t{4 * 32768 + 4}, int64_t{16 * 32768 + 15}, int64_t{16 * 32768 + 16},
                       int64_t{3000} * 4000, int64_t{64 * 64} * 32768, int64_t{64 * 64} * 32768 + 4096}) {
    SCOPED_TRACE(area);
    EXPECT_EQ(qtwFactor(area), SlowTeethFactor(area));
  }
  // Worked values: 4 * 32,768 + 3 pixels reduce by 2 to 32,768 whole pixels; one more needs 4.
  EXPECT_EQ(qtwFactor(32768), 1);
  EXPECT_EQ(qtwFactor(32769), 2);
  EXPECT_EQ(qtwFactor(4 * 32768 + 3), 2);
  EXPECT_EQ(qtwFactor(4 * 32768 + 4), 4);
}

// The smiling portrait with its face, whitened at `level`; `points` false leaves the mouth to the
// core. `extra` is a face rectangle put before the portrait's face.
struct TeethRun {
  int32_t rc = 0;
  bool face_changed = false, outside_changed = false;
};

TeethRun WhitenSmile(int32_t level, bool points, const RetouchFaceRect *extra, size_t pool_bytes = 64u << 20) {
  retouch_test::Photo photo = retouch_test::LoadPhoto("turned_smile.json", 2);
  TeethRun run;
  if (photo.faces.empty()) {
    ADD_FAILURE() << "no face";
    return run;
  }
  const retouch_test::Face &face = photo.faces[0];
  std::vector<int32_t> pts;
  for (int i = 0; i < 95; ++i) pts.push_back(face.x[i]), pts.push_back(face.y[i]);
  std::vector<RetouchFaceRect> rects;
  if (extra) rects.push_back(*extra);
  const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  rects.push_back(rect);
  const std::vector<int32_t> orientations(rects.size(), 1);
  const RetouchFaceInfo faces =
      qrt_makeFaceInfo(kQrtTeeth, rects.data(), orientations.data(), static_cast<int32_t>(rects.size()));
  std::vector<uint8_t> px = photo.yuyv;
  const int w = photo.width, h = photo.height;
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  retouch_test::Pool pool(pool_bytes);
  QTW_Handle hd = nullptr;
  if (QTW_Create(pool.handle, &hd) != 0) {
    ADD_FAILURE() << "no engine";
    return run;
  }
  QTW_SetLevel(hd, level);
  // The portrait's points go with its own face: the set before it is the extra face's.
  std::vector<int32_t> sets = pts;
  if (extra) sets.insert(sets.begin(), pts.begin(), pts.end());
  if (points) EXPECT_EQ(QTW_SetFacePoints(hd, sets.data(), 95, static_cast<int32_t>(rects.size())), 0);
  run.rc = QTW_Process(hd, &img, &faces, &img);
  QTW_Release(hd);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      const size_t i = size_t(y) * 2 * w + x;
      if (px[i] == photo.yuyv[i]) continue;
      const bool inside = x / 2 >= rect.left && x / 2 < rect.right && y >= rect.top && y < rect.bottom;
      (inside ? run.face_changed : run.outside_changed) = true;
    }
  return run;
}

TEST(QtwTeethCases, LevelsAndPoints) {
  struct Case {
    const char *label;
    int32_t level;
    bool points;
    bool changes;
  };
  for (const Case &c : {Case{"level 0 does nothing", 0, true, false}, Case{"level 1 whitens", 1, true, true},
                        Case{"level 50 whitens", 50, true, true},
                        Case{"without points the core finds the mouth", 80, false, true}}) {
    SCOPED_TRACE(c.label);
    const TeethRun run = WhitenSmile(c.level, c.points, nullptr);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.face_changed, c.changes);
    EXPECT_FALSE(run.outside_changed);
  }
}

// A face rectangle over flat background holds no skin seed: it is passed over and the portrait's
// face after it is still whitened, with 0 for the call.
TEST(QtwTeethCases, AFaceWithoutSkinIsPassedOver) {
  const RetouchFaceRect sky{0, 0, 64, 48};
  const TeethRun run = WhitenSmile(80, true, &sky);
  EXPECT_EQ(run.rc, 0);
  EXPECT_TRUE(run.face_changed);
}

// A pool with room for the engine but not for a face's reduced image: no memory (-201), and the
// photo unchanged.
TEST(QtwTeethCases, APoolTooSmallForTheFaceIsNoMemory) {
  const TeethRun run = WhitenSmile(80, true, nullptr, 4096);
  EXPECT_EQ(run.rc, -201);
  EXPECT_FALSE(run.face_changed);
  EXPECT_FALSE(run.outside_changed);
}

}  // namespace
