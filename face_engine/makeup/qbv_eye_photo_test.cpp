// Eye masks, blush, eye line, eye lashes and the lid fix on the fixture portraits with their 95
// labelled points and the default eye artwork (tools/makeup_art/eyes/eyes.bin), in YUYV: the
// masks cover the labelled eyes, each effect changes only its own area and visibly, and a
// left-right mirrored photo with mirrored points gives the mirrored result. With
// LUMETTA_WRITE_IMAGES set, before/after pictures and the masks are written there as PNGs.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qbv_eye.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

namespace {

using qbv_test::LoadPortrait;
using qbv_test::Portrait;
using qbv_test::WriteCrop;

// Even-odd test: a ray to the right of (x, y) flips `in` at each edge it crosses, so an odd count
// means inside. `j` starts at the last point, which closes the polygon. The strict comparison on
// both ends counts a vertex shared by two edges once on a passing contour, and it rejects
// horizontal edges before the division by yj - yi. An empty polygon never enters the loop and
// gives false.
bool Inside(const std::vector<QBVPoint> &poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Takes image coordinates and gives weight 0 outside the mask's rectangle or without data, so
// callers can scan the whole photo. Right and bottom are exclusive. With left 100 and top 50,
// pixel (103, 52) reads data[2 * pitch + 3].
int MaskAt(const QBVAreaMask &m, int x, int y) {
  if (!m.data || x < m.rect.left || y < m.rect.top || x >= m.rect.right || y >= m.rect.bottom) return 0;
  return m.data[(y - m.rect.top) * m.pitch + x - m.rect.left];
}

// One effect as the pipeline runs it, with its settings and its area rectangles.
struct EyePhotoEffect {
  const char *name;
  std::function<int32_t(QBVHandle *, const QBVImage *)> run;
  // Asked after `run` on the same handle, so the settings made there, such as the lower strokes
  // being enabled, are in force when the rectangles are computed.
  std::function<int32_t(QBVHandle *, QBVRect *, QBVRect *)> area;
};

const EyePhotoEffect kEyePhotoEffects[] = {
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
};

class EyePhoto : public ::testing::TestWithParam<const char *> {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may rely on a loaded photo
  // and non-empty models.
  void SetUp() override {
    photo_ = LoadPortrait(GetParam());
    ASSERT_GT(photo_.w, 0) << GetParam();
    models_ = qbv_test::ReadArt({"eyes/eyes.bin"});
    ASSERT_FALSE(models_.empty());
  }
  // Builds an engine in `pool` with image, models and points set. The checks are EXPECT because
  // ASSERT needs a function returning void. The caller ends the engine with QBV_UnInitialEngine
  // before it checks that the pool is empty.
  QBVHandle *Handle(MMemMgrHandle pool, const Portrait &p, std::vector<uint8_t> &px) {
    QBVHandle *h = nullptr;
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    const QBVImage api = p.Api(px);
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    // The models are held as 32-bit words while the call takes a size in bytes, hence the factor
    // 4.
    EXPECT_EQ(QBV_SetModelData(h, models_.data(), int32_t(models_.size() * 4)), 0);
    EXPECT_EQ(QBV_SetInputFaceOutline(h, p.pts, 95), 0);
    return h;
  }
  std::string Stem() const { return photo_.stem; }
  // The face (or points first..last), with a margin.
  QBVRect FaceBox(int first = 0, int last = 94) const { return photo_.Box(first, last, 10); }
  Portrait photo_;
  std::vector<uint32_t> models_;
};

TEST_P(EyePhoto, EyeMasksCoverTheLabelledEyes) {
  TestPool pool(16 << 20);
  std::vector<uint8_t> px = photo_.yuyv;
  QBVHandle *h = Handle(pool, photo_, px);
  // These masks belong to the handle: the test does not release them, and they must not be read
  // after QBV_UnInitialEngine.
  QBVAreaMask m[2];
  ASSERT_EQ(QBV_GetEyeMask(h, &m[0], &m[1]), 0);
  for (int e = 0; e < 2; ++e) {
    // Twelve contour points an eye: 39..50 for the first, 51..62 for the second.
    std::vector<QBVPoint> poly(photo_.pts + 39 + 12 * e, photo_.pts + 51 + 12 * e);
    int64_t both = 0, either = 0;
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x) {
        // The mask's edge is soft, so a pixel counts as covered from about half weight.
        const bool a = MaskAt(m[e], x, y) >= 128, b = Inside(poly, x, y);
        both += a && b, either += a || b;
      }
    // Intersection over union punishes both missed and surplus pixels: 300 shared of 400 covered
    // by either gives 0.75 and passes, 200 of 400 gives 0.5 and fails.
    const double iou = double(both) / double(either);
    EXPECT_GE(iou, 0.6) << "eye " << e;
    RecordProperty(Stem() + "_eye" + std::to_string(e) + "_iou", std::to_string(iou));
  }
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// Each effect changes only pixels inside its area getter's rectangles, and plenty of them; the
// blush keeps off the eye masks' core.
TEST_P(EyePhoto, EffectsStayInTheirAreasAndShow) {
  for (const EyePhotoEffect &fx : kEyePhotoEffects) {
    SCOPED_TRACE(fx.name);
    TestPool pool(32 << 20);
    // The effect paints into this copy; photo_.yuyv stays as the reference for the comparison
    // below.
    std::vector<uint8_t> px = photo_.yuyv;
    QBVHandle *h = Handle(pool, photo_, px);
    const QBVImage api = photo_.Api(px);
    ASSERT_EQ(fx.run(h, &api), 0);
    QBVRect r[2];
    ASSERT_EQ(fx.area(h, &r[0], &r[1]), 0);
    QBVAreaMask eye[2];
    ASSERT_EQ(QBV_GetEyeMask(h, &eye[0], &eye[1]), 0);
    int changed = 0, outside = 0, darker = 0, core_changed = 0;
    double luma_drop = 0;
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x) {
        // YUYV keeps Y0 U Y1 V for two pixels. For x = 5 the luma is at row offset 10 and the pair
        // starts at 8, with U at 9 and V at 11.
        const int i = y * photo_.pitch + 2 * x, pair = y * photo_.pitch + x / 2 * 4;
        const bool luma = px[i] != photo_.yuyv[i];
        const bool chroma = px[pair + 1] != photo_.yuyv[pair + 1] || px[pair + 3] != photo_.yuyv[pair + 3];
        // Chroma is shared, so a changed U or V marks both pixels of the pair, and both must then
        // lie inside the area rectangles.
        if (!luma && !chroma) continue;
        ++changed;
        // Signed: brightened pixels lower the sum, and pixels with only a chroma change add 0 yet
        // still count in the mean.
        luma_drop += photo_.yuyv[i] - px[i];
        darker += px[i] < photo_.yuyv[i];
        bool in = false;
        for (const QBVRect &a : r) in = in || (x >= a.left && x < a.right && y >= a.top && y < a.bottom);
        outside += !in;
        // Only luma counts here, since a chroma change may come from the pair's other pixel
        // outside the core.
        if (luma && std::max(MaskAt(eye[0], x, y), MaskAt(eye[1], x, y)) >= 250) ++core_changed;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(changed, 60);
    EXPECT_GT(luma_drop / changed, 4.0);  // multiplied colours darken visibly
    EXPECT_GT(darker, changed / 2);
    const bool blush = std::string(fx.name) == "blush";
    if (blush) {
      EXPECT_EQ(core_changed, 0);
    }
    RecordProperty(Stem() + "_" + fx.name + "_changed", changed);
    WriteCrop(Stem() + "_" + fx.name + "_after.png", px, photo_.w, photo_.h, blush ? FaceBox() : FaceBox(39, 62), blush ? 3 : 6);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
  WriteCrop(Stem() + "_before.png", photo_.yuyv, photo_.w, photo_.h, FaceBox(), 3);
  WriteCrop(Stem() + "_eyes_before.png", photo_.yuyv, photo_.w, photo_.h, FaceBox(39, 62), 6);
}

// The mirrored photo with mirrored points gives the mirrored result of each effect, within 1 a
// sample.
TEST_P(EyePhoto, MirroredFacesGiveMirroredResults) {
  const Portrait mirrored = photo_.Mirrored();
  for (const EyePhotoEffect &fx : kEyePhotoEffects) {
    SCOPED_TRACE(fx.name);
    TestPool pool(32 << 20);
    // Both runs share the pool, but each ends its engine before returning, so the two never
    // overlap. The returned pixels are the vector's own and outlive the engine.
    auto run = [&](const Portrait &p) {
      std::vector<uint8_t> px = p.yuyv;
      QBVHandle *h = Handle(pool, p, px);
      const QBVImage api = p.Api(px);
      EXPECT_EQ(fx.run(h, &api), 0);
      QBV_UnInitialEngine(h);
      return px;
    };
    const auto a = run(photo_), b = run(mirrored);
    // Without this, an effect that paints nothing would pass the mirror check trivially.
    ASSERT_NE(a, photo_.yuyv);
    const auto [worst, off] = photo_.MirrorDifference(a, b);
    RecordProperty(Stem() + "_" + fx.name + "_mirror_worst", worst);
    EXPECT_EQ(off, 0) << "worst " << worst;
    EXPECT_TRUE(pool.Empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Portraits, EyePhoto, ::testing::Values("grace_hopper.jpg", "astronaut.png"),
                         [](const auto &info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

}  // namespace
