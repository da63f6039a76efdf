// The program's older lipstick on the fixture portrait grace_hopper.jpg (YUYV): its level curve,
// the built-in lip picture when no lip model is set, the lip line, the model-free gloss and the
// lip model setter that builds the mask at once. With LUMETTA_WRITE_IMAGES set, the mouth before
// and after is written there as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "qbv_deform.h"
#include "qbv_lip.h"
#include "qbv_lip_photo.h"
#include "qbv_lumetta_engine.h"
#include "qbv_paint.h"

namespace {

using namespace lipphoto;

static_assert(QBV_OLD_LIPSTICK == 1);

const std::string kData = LUMETTA_TEST_DATA;

// A flat grey photo, and a brighter block in it.
Photo GreyPhoto(int w, int h, uint8_t value) {
  Photo p;
  p.w = w, p.h = h, p.pitch = (3 * w + 3) & ~3;
  p.bgr.assign(static_cast<size_t>(p.pitch) * h, value);
  return p;
}
void Brighten(Photo &p, int x0, int y0, int x1, int y1, uint8_t value) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) p.bgr[static_cast<size_t>(y) * p.pitch + 3 * x + c] = value;
}

class OldLips : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(p_.Load(kData + "/grace_hopper.jpg", kData + "/grace_hopper.json", &error)) << error;
  }
  // A handle on `face` with the portrait's points, every lip level 0.
  void Prepare(Engine &e, const FaceImage &face) {
    const QBVImage api = face.Api();
    ASSERT_EQ(QBV_SetInputImage(e.h, &api), 0);
    ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p_.pts, 95), 0);
    for (auto set : {QBV_SetLipStickIntensity, QBV_SetLipGlossIntensity, QBV_SetLipSmoothIntensity,
                     QBV_SetLipLineIntensity})
      ASSERT_EQ(set(e.h, 0), 0);
  }
  lipphoto::Portrait p_;
};

// L(v) written out: half the level up to 50; above it the line from L(50) = 25 up to 256 at 100,
// with the division's remainder of (100 - v) * 25 carried.
TEST(OldLipLevel, CurveAgainstItsFormula) {
  auto slow = [](int v) {
    if (v < 0) v = 0;
    if (v > 100) v = 100;
    if (v <= 50) return v / 2;
    const int rest = (100 - v) * 2500 / 100;
    return (256 * v - 12800 + rest) / 50;
  };
  const struct {
    int v, want;
  } kWorked[] = {{0, 0}, {1, 0}, {2, 1}, {49, 24}, {50, 25}, {51, 29}, {75, 140}, {99, 251}, {100, 256},
                 {-20, 0}, {250, 256}};
  for (const auto &c : kWorked) EXPECT_EQ(qbvLipLevel(c.v), c.want) << c.v;
  for (int v = -10; v <= 110; ++v) EXPECT_EQ(qbvLipLevel(v), slow(v)) << v;
}

TEST_F(OldLips, LevelFiftyPaintsAtTheCurvesValue) {
  const uint32_t kColour = 0x3020C0;
  FaceImage painted(p_.photo, QBV_IMG_YUYV), reference(p_.photo, QBV_IMG_YUYV);
  Engine e(16 << 20);
  Prepare(e, painted);
  ASSERT_EQ(QBV_SetLipStickIntensity(e.h, 50), 0);
  ASSERT_EQ(QBV_SetLipStickColor(e.h, kColour), 0);
  const QBVImage api = painted.Api();
  ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
  QBVAreaMask lip{};
  ASSERT_EQ(QBV_GetLipMask(e.h, &lip), 0);
  ASSERT_NE(lip.data, nullptr);
  // The same blend at intensity 25 on a copy, through the mask kept to the photo's lip pixels,
  // gives every byte; at 128 (level x 256 / 100) it would not.
  FaceImage linear(p_.photo, QBV_IMG_YUYV);
  QBVAreaMask on_lips{};
  uint8_t *copy = nullptr;
  ASSERT_EQ(qbvLipOnLipPixels(e.pool, &reference.img, &lip, &on_lips, &copy), 0);
  ASSERT_NE(copy, nullptr);
  qbvImgColorByMask(&reference.img, &on_lips, kColour, 25, QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL);
  qbvImgColorByMask(&linear.img, &on_lips, kColour, 128, QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL);
  MMemFree(e.pool, copy);
  EXPECT_EQ(painted.bytes, reference.bytes);
  EXPECT_NE(painted.bytes, linear.bytes);
}

// CIE76 colour difference of two BGR pixels (sRGB, D65).
double DeltaE(const uint8_t *a, const uint8_t *b) {
  auto lab = [](const uint8_t *p, double *out) {
    double c[3];
    for (int i = 0; i < 3; ++i) {
      const double v = p[2 - i] / 255.0;
      c[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    const double x = (0.4124 * c[0] + 0.3576 * c[1] + 0.1805 * c[2]) / 0.95047;
    const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    const double z = (0.0193 * c[0] + 0.1192 * c[1] + 0.9505 * c[2]) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    out[0] = 116 * f(y) - 16, out[1] = 500 * (f(x) - f(y)), out[2] = 200 * (f(y) - f(z));
  };
  double la[3], lb[3];
  lab(a, la), lab(b, lb);
  return std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) + (la[2] - lb[2]) * (la[2] - lb[2]));
}

// The program's lipstick at 100 with gloss 50 on the labelled mouths, at their own size and
// enlarged 4 times: at most 2 % of its change (summed dE) on the teeth and the inside of an open mouth (the labelled inner
// contour), and visible on the labelled lips (median dE at least 3).
TEST(OldLipMouths, LipstickKeepsOffTheTeethAndStaysVisible) {
  for (const char *stem : {"grace_hopper", "astronaut", "turned_smile"}) {
    for (const int k : {1, 4}) {
      SCOPED_TRACE(std::string(stem) + " x" + std::to_string(k));
      const std::string ext = std::string(stem) == "grace_hopper" ? ".jpg" : ".png";
      lipphoto::Portrait p;
      std::string error;
      ASSERT_TRUE(p.Load(kData + "/" + stem + ext, kData + "/" + stem + ".json", &error, k)) << error;
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const Photo before = face.ToBgr();
      Engine e(64 << 20);
      const QBVImage api = face.Api();
      ASSERT_EQ(QBV_SetInputImage(e.h, &api), 0);
      ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p.pts, 95), 0);
      // Gloss and smoothing at the shipped styles' highest level, as the program sets them.
      ASSERT_EQ(QBV_SetLipGlossIntensity(e.h, 50), 0);
      ASSERT_EQ(QBV_SetLipSmoothIntensity(e.h, 50), 0);
      ASSERT_EQ(QBV_SetLipStickIntensity(e.h, 100), 0);
      ASSERT_EQ(QBV_SetLipStickColor(e.h, 0x5030C8), 0);
      ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
      const Photo after = face.ToBgr();
      double total = 0, inside = 0;
      std::vector<double> lips;
      for (int y = 0; y < p.photo.h; ++y)
        for (int x = 0; x < p.photo.w; ++x) {
          const size_t i = static_cast<size_t>(y) * before.pitch + 3 * x, l = static_cast<size_t>(y) * p.photo.w + x;
          const double d = DeltaE(&before.bgr[i], &after.bgr[i]);
          total += d;
          if (p.opening[l]) inside += d;
          if (p.lips[l]) lips.push_back(d);
        }
      ASSERT_GT(total, 0);
      ASSERT_FALSE(lips.empty());
      std::nth_element(lips.begin(), lips.begin() + lips.size() / 2, lips.end());
      const double median = lips[lips.size() / 2];
      std::printf("%s x%d: %.2f%% of the change on the opening, median dE %.1f on the lips\n", stem, k,
                  100 * inside / total, median);
      if (const char *dir = std::getenv("LUMETTA_WRITE_IMAGES")) {
        int l = p.photo.w, t = p.photo.h, r = 0, b = 0;
        for (const QBVPoint &q : p.outer) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
        const int mx = (r - l) / 4 + 4, my = (b - t) / 2 + 4, w = r - l + 2 * mx;
        WriteSideBySide(std::string(dir) + "/old_lipstick_" + stem + "_x" + std::to_string(k) + ".png", before, after,
                        l - mx, t - my, w, b - t + 2 * my, std::max(1, 480 / w));
      }
      EXPECT_LE(inside, 0.02 * total);
      EXPECT_GE(median, 3.0);
    }
  }
}

// Where the points lay the lip mask over the teeth: the open smiles with every lip point (75-94)
// moved down by the upper lip's height (the inner top point 89 below the outer one 78), so that
// the mask's upper lip lies on the upper teeth. The gloss alone at 50, then with the lipstick at
// 100 and smoothing at 50. The gloss keeps off the teeth, the brightest part of the mask: at most
// 2 % of its change (summed dE) on the labelled opening, or no change at all. With the lipstick
// the share is printed.
TEST(OldLipMouths, AMaskLaidOverTheTeethKeepsTheGlossOffThem) {
  for (const char *stem : {"astronaut", "turned_smile"}) {
    for (const int k : {1, 4}) {
      for (const int stick : {0, 100}) {
        SCOPED_TRACE(std::string(stem) + " x" + std::to_string(k) + " stick " + std::to_string(stick));
        lipphoto::Portrait p;
        std::string error;
        ASSERT_TRUE(p.Load(kData + "/" + stem + ".png", kData + "/" + stem + ".json", &error, k)) << error;
        const int drop = p.pts[89].y - p.pts[78].y;
        ASSERT_GT(drop, 0);
        QBVPoint moved[95];
        std::copy(p.pts, p.pts + 95, moved);
        for (int i = 75; i <= 94; ++i) moved[i].y += drop;
        FaceImage face(p.photo, QBV_IMG_YUYV);
        const Photo before = face.ToBgr();
        Engine e(64 << 20);
        const QBVImage api = face.Api();
        ASSERT_EQ(QBV_SetInputImage(e.h, &api), 0);
        ASSERT_EQ(QBV_SetInputFaceOutline(e.h, moved, 95), 0);
        ASSERT_EQ(QBV_SetLipGlossIntensity(e.h, 50), 0);
        ASSERT_EQ(QBV_SetLipSmoothIntensity(e.h, stick ? 50 : 0), 0);
        ASSERT_EQ(QBV_SetLipStickIntensity(e.h, stick), 0);
        ASSERT_EQ(QBV_SetLipStickColor(e.h, 0x5030C8), 0);
        ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
        const Photo after = face.ToBgr();
        double total = 0, inside = 0;
        for (int y = 0; y < p.photo.h; ++y)
          for (int x = 0; x < p.photo.w; ++x) {
            const size_t i = static_cast<size_t>(y) * before.pitch + 3 * x;
            const double d = DeltaE(&before.bgr[i], &after.bgr[i]);
            total += d;
            if (p.opening[static_cast<size_t>(y) * p.photo.w + x]) inside += d;
          }
        // The gloss may find nothing bright on the lips: no change at all.
        if (stick) ASSERT_GT(total, 0);
        std::printf("%s x%d, mask moved down %d, %s: %.2f%% of the change (summed dE %.0f) on the opening\n", stem, k,
                    drop, stick ? "lipstick 100, gloss 50" : "gloss 50", total > 0 ? 100 * inside / total : 0.0, total);
        if (const char *dir = std::getenv("LUMETTA_WRITE_IMAGES")) {
          int l = p.photo.w, t = p.photo.h, r = 0, b = 0;
          for (const QBVPoint &q : p.outer) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
          const int mx = (r - l) / 4 + 4, my = (b - t) / 2 + 4 + drop, w = r - l + 2 * mx;
          WriteSideBySide(std::string(dir) + "/old_lipstick_moved_" + stem + "_x" + std::to_string(k) + "_" +
                              std::to_string(stick) + ".png",
                          before, after, l - mx, t - my, w, b - t + 2 * my, std::max(1, 480 / w));
        }
        if (stick == 0) EXPECT_LE(inside, 0.02 * total);
      }
    }
  }
}

TEST_F(OldLips, BuiltInPictureServesWithoutAModel) {
  FaceImage face(p_.photo, QBV_IMG_YUYV);
  Engine e(16 << 20);
  EXPECT_EQ(QBV_GetLipMask(e.h, nullptr), QBV_ERR_NOT_SET);
  Prepare(e, face);
  QBVAreaMask lip{};
  ASSERT_EQ(QBV_GetLipMask(e.h, &lip), 0);
  ASSERT_NE(lip.data, nullptr);
  int64_t both = 0, either = 0;
  for (int y = 0; y < p_.photo.h; ++y)
    for (int x = 0; x < p_.photo.w; ++x) {
      const bool m = MaskAt(lip, x, y) >= 128, l = p_.lips[static_cast<size_t>(y) * p_.photo.w + x] != 0;
      both += m && l, either += m || l;
    }
  const double iou = double(both) / double(either);
  std::printf("built-in lip picture: IoU %.3f with the labelled lips\n", iou);
  EXPECT_GE(iou, 0.7);
  // The lip area still needs a model of the caller's.
  QBVRect area{};
  EXPECT_EQ(QBV_GetLipArea(e.h, &area), QBV_ERR_NO_MODEL);
}

TEST(OldLipMask, TurnedMouthsKeepTheBuiltInPictureAtTheirKeyPoints) {
  // Lip colour stays within a quarter of the corner distance of the key points' box and still
  // covers the middle of each lip.
  const QBVModel builtin = qbvBuiltinLipModel();
  for (const auto &p : TurnedMouths()) {
    SCOPED_TRACE(p[0].x);
    Engine e(4 << 20);
    QBVAreaMask out{};
    ASSERT_EQ(qbvCreateLipMask(e.pool, p.data(), &out, &builtin), 0);
    EXPECT_EQ(LipInkFarFromKeys(out, p.data()), 0);
    EXPECT_GT(LipMiddles(out, p.data()), 128);
    qbvAreaMaskRelease(e.pool, &out);
  }
}

TEST_F(OldLips, LipLineWithoutAModelMultipliesItsColourAtTheCurvesLevel) {
  const uint32_t kColour = 0x202080;
  for (int level : {0, 40, 80}) {
    SCOPED_TRACE(level);
    FaceImage face(p_.photo, QBV_IMG_YUYV), reference(p_.photo, QBV_IMG_YUYV);
    Engine e(16 << 20);
    Prepare(e, face);
    ASSERT_EQ(QBV_SetLipLineColor(e.h, kColour), 0);
    ASSERT_EQ(QBV_SetLipLineIntensity(e.h, level), 0);
    const QBVImage api = face.Api();
    ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
    if (level == 0) {
      EXPECT_EQ(face.bytes, reference.bytes);
      EXPECT_EQ(e.h->mouthMask.data, nullptr);
      continue;
    }
    // The line mask is the built-in picture warped onto the key points without its opening.
    const QBVModel builtin = qbvBuiltinLipModel();
    const QBVMask picture{builtin.image.plane[0], builtin.image.pitch[0], builtin.image.width, builtin.image.height};
    QBVAreaMask line{};
    ASSERT_EQ(_CreateLipLineMask(e.pool, e.h->lipKeyPts, &line, &picture, builtin.points), 0);
    ASSERT_NE(e.h->mouthMask.data, nullptr);
    ASSERT_EQ(line.rect.left, e.h->mouthMask.rect.left);
    ASSERT_EQ(line.rect.bottom, e.h->mouthMask.rect.bottom);
    qbvImgColorByMask(&reference.img, &line, kColour, qbvLipLevel(level), QBV_MODE_MULTIPLY);
    qbvAreaMaskRelease(e.pool, &line);
    EXPECT_EQ(face.bytes, reference.bytes);
    EXPECT_NE(face.bytes, FaceImage(p_.photo, QBV_IMG_YUYV).bytes);
  }
}

TEST_F(OldLips, GlossKeepsTheBrightMiddleOfTheLips) {
  // A flat grey image whose lips hold a bright patch in their middle, a bright patch near a
  // corner (outside the lines between the key points) and one bright pixel.
  Photo grey = GreyPhoto(200, 120, 90);
  auto bright = [&](int x0, int y0, int x1, int y1) { Brighten(grey, x0, y0, x1, y1, 230); };
  bright(95, 62, 105, 68);  // middle
  bright(34, 48, 38, 52);   // above the line from the first corner to the top
  bright(130, 70, 131, 71); // alone
  FaceImage face(grey, QBV_IMG_YUYV);
  Engine pool(16 << 20);
  const QBVPoint six[6] = {{20, 60}, {100, 40}, {180, 60}, {100, 90}, {100, 58}, {100, 62}};
  QBVAreaMask lip{};
  const QBVRect r{10, 30, 190, 100};
  ASSERT_EQ(qbvAreaMaskCreate(pool.pool, &lip, &r), 0);
  qbvAreaMaskSet(&lip, 255);
  QBVAreaMask gloss{};
  ASSERT_EQ(qbvOldLipGlossMask(pool.pool, &face.img, six, &lip, 64, &gloss), 0);
  ASSERT_NE(gloss.data, nullptr);
  EXPECT_GT(MaskAt(gloss, 100, 65), 128);
  EXPECT_EQ(MaskAt(gloss, 36, 50), 0);
  EXPECT_EQ(MaskAt(gloss, 130, 70), 0);
  int64_t on = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) on += MaskAt(gloss, x, y) != 0;
  EXPECT_LT(on, 200);
  qbvAreaMaskRelease(pool.pool, &gloss);
  // Level 0: nothing is bright enough.
  ASSERT_EQ(qbvOldLipGlossMask(pool.pool, &face.img, six, &lip, 0, &gloss), 0);
  EXPECT_EQ(gloss.data, nullptr);
  qbvAreaMaskRelease(pool.pool, &lip);
}

// Gloss pieces: seeds grow into the soft edge of the lips where the luma does not fall, the mask
// is box-smoothed (an a x b seed block covers (a + 2) x (b + 2) pixels) and pieces of at most
// N x 8 / 1024 + 4 pixels go. Key points far outside keep the whole rectangle; its 52 rows of
// 255 give N = 3328 and a limit of exactly 30.
TEST(OldLipGloss, SeedsGrowAndSmallPiecesGo) {
  Photo grey = GreyPhoto(100, 100, 90);
  auto bright = [&](int x0, int y0, int x1, int y1) { Brighten(grey, x0, y0, x1, y1, 240); };
  bright(30, 30, 33, 34);  // 3 x 4: 30 pixels once smoothed, dropped
  bright(50, 30, 55, 35);  // 5 x 5: 49, kept
  bright(30, 66, 40, 72);  // 10 x 6, rows 70..71 in the soft edge
  FaceImage face(grey, QBV_IMG_YUYV);
  Engine pool(16 << 20);
  const QBVPoint six[6] = {{-1000, 50}, {50, -1000}, {1100, 50}, {50, 1100}, {50, 49}, {50, 51}};
  QBVAreaMask lip{};
  const QBVRect r{18, 18, 82, 82};
  ASSERT_EQ(qbvAreaMaskCreate(pool.pool, &lip, &r), 0);
  qbvAreaMaskSet(&lip, 255);
  // A soft edge of 200 on rows 70..81: not counted in N and no seed, but grown into.
  for (int y = 70; y < 82; ++y)
    for (int x = 18; x < 82; ++x) lip.data[static_cast<ptrdiff_t>(y - 18) * lip.pitch + (x - 18)] = 200;
  QBVAreaMask gloss{};
  ASSERT_EQ(qbvOldLipGlossMask(pool.pool, &face.img, six, &lip, 64, &gloss), 0);
  ASSERT_NE(gloss.data, nullptr);
  auto piece = [&](int x0, int y0, int x1, int y1) {
    int64_t n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += MaskAt(gloss, x, y) != 0;
    return n;
  };
  EXPECT_EQ(piece(25, 25, 40, 40), 0);
  EXPECT_EQ(piece(45, 25, 60, 40), 49);
  // The grown rows keep the full value inside the block; with them the piece is 12 x 8.
  EXPECT_EQ(MaskAt(gloss, 35, 70), 255);
  EXPECT_EQ(MaskAt(gloss, 35, 71), 170);
  EXPECT_EQ(piece(25, 60, 45, 80), 12 * 8);
  qbvAreaMaskRelease(pool.pool, &gloss);
  qbvAreaMaskRelease(pool.pool, &lip);
}

// The model-free gloss written out, over the lip mask's rectangle (w x h at (ox, oy)): the lip
// mask cut along key points 0-1, 1-2, 3-0 and 2-3 (each clears the left of its direction: the
// row's crossing x = a.x + (a.x - b.x)(y - a.y) / (a.y - b.y), truncated, and the pixels at and
// right of it when a.y < b.y, left of it when a.y > b.y; a level line clears the rows at or below
// it when it runs right to left, above it otherwise); the luma under the cut, 0 off the image;
// the histogram of the pixels of value at least 240 on the image; T the highest luma whose count
// at or above it, times 2048, reaches the level times N; seeds 255 where the cut is 255 and the
// luma above T, grown into 4-neighbours of the cut whose luma is not below the pixel grown from;
// a 3 x 3 box mean rounded, (S + 4) / 9, outside samples 0; then the 4-connected pieces of at
// most N x 8 / 1024 + 4 pixels cleared. Empty when no luma reaches the count.
struct OldGlossRef {
  std::vector<int> v;
  int64_t n = 0;
  int T = -1;
};
OldGlossRef SlowOldGloss(const QBVImage &img, const QBVPoint *p, const QBVAreaMask &lip, int level) {
  const int w = lip.rect.right - lip.rect.left, h = lip.rect.bottom - lip.rect.top;
  const int ox = lip.rect.left, oy = lip.rect.top;
  std::vector<int> cut(static_cast<size_t>(w) * h), luma(cut.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) cut[static_cast<size_t>(y) * w + x] = lip.data[static_cast<size_t>(y) * lip.pitch + x];
  const std::pair<int, int> lines[4] = {{0, 1}, {1, 2}, {3, 0}, {2, 3}};
  for (const auto &[ia, ib] : lines) {
    const QBVPoint a = p[ia], b = p[ib];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int64_t fx = x + ox, fy = y + oy;
        bool clear;
        if (a.y != b.y) {
          const int64_t cx = a.x + int64_t{a.x - b.x} * (fy - a.y) / (a.y - b.y);
          clear = a.y < b.y ? fx >= cx : fx < cx;
        } else {
          clear = a.x > b.x ? fy >= a.y : fy < a.y;
        }
        if (clear) cut[static_cast<size_t>(y) * w + x] = 0;
      }
  }
  OldGlossRef r;
  std::vector<int64_t> hist(256, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = cut[static_cast<size_t>(y) * w + x], fx = x + ox, fy = y + oy;
      const bool on = fx >= 0 && fy >= 0 && fx < img.width && fy < img.height;
      if (c > 0 && on) luma[static_cast<size_t>(y) * w + x] = img.plane[0][static_cast<size_t>(fy) * img.pitch[0] + 2 * fx];
      if (c >= 240 && on) ++hist[luma[static_cast<size_t>(y) * w + x]], ++r.n;
    }
  int64_t run = 0;
  for (int t = 255; t >= 0 && r.n > 0 && level > 0 && r.T < 0; --t) {
    run += hist[t];
    if (run * 2048 >= level * r.n) r.T = t;
  }
  if (r.T < 0) return r;
  std::vector<int> g(cut.size(), 0);
  std::vector<std::pair<int, int>> todo;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (cut[static_cast<size_t>(y) * w + x] == 255 && luma[static_cast<size_t>(y) * w + x] > r.T)
        g[static_cast<size_t>(y) * w + x] = 255, todo.push_back({x, y});
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int i = 0; i < 4; ++i) {
      if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
      const size_t k = static_cast<size_t>(ny[i]) * w + nx[i];
      if (g[k] || cut[k] == 0 || luma[k] < luma[static_cast<size_t>(y) * w + x]) continue;
      g[k] = 255, todo.push_back({nx[i], ny[i]});
    }
  }
  r.v.assign(cut.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int yy = y - 1; yy <= y + 1; ++yy)
        for (int xx = x - 1; xx <= x + 1; ++xx)
          if (xx >= 0 && yy >= 0 && xx < w && yy < h) s += g[static_cast<size_t>(yy) * w + xx];
      r.v[static_cast<size_t>(y) * w + x] = w >= 3 && h >= 3 ? (s + 4) / 9 : g[static_cast<size_t>(y) * w + x];
    }
  // Pieces: label by 4-connected flood, then clear the small ones.
  const int64_t limit = r.n * 8 / 1024 + 4;
  std::vector<int> label(cut.size(), -1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (label[static_cast<size_t>(y) * w + x] >= 0 || r.v[static_cast<size_t>(y) * w + x] == 0) continue;
      std::vector<std::pair<int, int>> piece{{x, y}}, stack{{x, y}};
      label[static_cast<size_t>(y) * w + x] = 1;
      while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        const int nx[4] = {a - 1, a + 1, a, a}, ny[4] = {b, b, b - 1, b + 1};
        for (int i = 0; i < 4; ++i) {
          if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
          const size_t k = static_cast<size_t>(ny[i]) * w + nx[i];
          if (label[k] >= 0 || r.v[k] == 0) continue;
          label[k] = 1, stack.push_back({nx[i], ny[i]}), piece.push_back({nx[i], ny[i]});
        }
      }
      if (static_cast<int64_t>(piece.size()) <= limit)
        for (const auto &[a, b] : piece) r.v[static_cast<size_t>(b) * w + a] = 0;
    }
  return r;
}

// A YUYV image of flat luma with blocks of other luma (chroma 128).
struct LumaImage {
  std::vector<uint8_t> bytes;
  QBVImage img{};
  LumaImage(int w, int h, uint8_t y) {
    const int pitch = (2 * w + 3) & ~3;
    bytes.assign(static_cast<size_t>(pitch) * h, 128);
    img = QBVImage{QBV_IMG_YUYV, w, h, {bytes.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
    Block(0, 0, w, h, y);
  }
  void Block(int x0, int y0, int x1, int y1, uint8_t y) {
    for (int j = y0; j < y1; ++j)
      for (int i = x0; i < x1; ++i) bytes[static_cast<size_t>(j) * img.pitch[0] + 2 * i] = y;
  }
};

// The model-free gloss against its steps written out, on hand-made lips whose key points cut
// their corners off:
// - "soft": a band of partly covered lips (100) over dark luma (40) beside a block of 240 and one
//   of 150. Counted over the well covered pixels alone, the 64 brightest fall short of N / 32 and
//   the block of 150 brings the count there: T = 150 and only the block of 240 glosses. Counting
//   the band too would raise N past the two blocks and let the block of 150 gloss.
// - "240": rows 30 down hold 240 in the lip mask, which still counts as well covered: with them
//   N / 32 passes the 64 pixels of 240 and T = 90, so the block glosses; without them T would be
//   240 and nothing would.
// - "edge": the lips reach 20 columns past the image's right edge; their pixels there have no
//   luma and stay out of N, with the same effect.
// - "dark": lips of luma 0 but for 64 pixels of 240, level 256: only luma 0 brings the count to
//   N / 8, so T = 0 and the block glosses.
// - "bound": 975 pixels of 240 on N = 7800 at level 256: 975 x 2048 = 7800 x 256 exactly, so
//   T = 240 and nothing is brighter: the mask is made and stays empty.
// - "level 1": 64 pixels of 240 pass N / 2048 at once: T = 240, an empty mask.
// - "one": a single well covered pixel (the rest 200): N = 1, T its luma, an empty mask.
// - "pieces": blocks of 240 whose smoothed pieces lie one clear column or row from a larger
//   piece: right of, left of, below and above (under a foot of) it, each found before or after
//   the larger one in row order. Each small piece is its own (5 x 7 or 5 x 5 pixels, at most the
//   limit of 16300 x 8 / 1024 + 4 = 131) and goes; the larger ones (7 x 22 and more) stay. And
//   a U and a bar with a foot to its left: a walk from their first pixel in row order reaches the
//   U's right arm only upwards and the foot only leftwards (5 x 8 and 20 x 5 pixels, at most the
//   limit); both stay whole.
TEST(OldLipGloss, MaskIsItsStepsWrittenOut) {
  struct Block {
    int x0, y0, x1, y1, luma;
  };
  struct Case {
    const char *what;
    int iw, ih;
    QBVRect lip;
    std::vector<Block> cover;   // lip mask values other than 255
    std::vector<Block> blocks;  // image luma other than 90
    int level;
    std::vector<std::pair<int, int>> off, on;  // worked: pixels that must be 0, and 255
    bool wide;  // key points of the wide lips
  };
  const Case kCases[] = {
      {"soft", 120, 100, {10, 10, 110, 90}, {{10, 70, 110, 90, 100}}, {{10, 70, 110, 90, 40}, {30, 30, 38, 38, 240}, {60, 30, 72, 42, 150}},
       64, {{66, 36}}, {{34, 34}}, false},
      {"240", 120, 100, {10, 10, 110, 90}, {{10, 30, 110, 90, 240}}, {{60, 14, 68, 22, 240}}, 64, {}, {{64, 18}}, false},
      {"edge", 90, 100, {10, 10, 110, 90}, {}, {{30, 30, 38, 38, 240}, {60, 30, 72, 42, 150}}, 64, {{66, 36}}, {{34, 34}}, false},
      {"dark", 120, 100, {10, 10, 110, 90}, {}, {{10, 10, 110, 90, 0}, {30, 30, 38, 38, 240}}, 256, {}, {{34, 34}}, false},
      {"bound", 120, 100, {10, 10, 110, 90}, {}, {{20, 20, 59, 45, 240}}, 256, {{40, 32}}, {}, false},
      {"level 1", 120, 100, {10, 10, 110, 90}, {}, {{30, 30, 38, 38, 240}}, 1, {{34, 34}}, {}, false},
      {"one", 120, 100, {10, 10, 110, 90}, {{10, 10, 110, 90, 200}, {50, 50, 51, 51, 255}}, {}, 64, {}, {}, false},
      {"pieces", 160, 120, {5, 5, 155, 115}, {},
       {{50, 20, 55, 40, 240}, {44, 25, 47, 30, 240},      // left of a larger piece found first
        {20, 50, 25, 70, 240}, {28, 55, 31, 60, 240},      // right of one found first
        {100, 15, 115, 25, 240}, {102, 28, 105, 31, 240},  // below one
        {70, 60, 73, 80, 240}, {70, 77, 95, 80, 240}, {80, 71, 83, 74, 240},  // above a foot
        {20, 80, 23, 96, 240}, {20, 93, 41, 96, 240}, {38, 85, 41, 96, 240},  // a U
        {130, 80, 133, 101, 240}, {110, 98, 133, 101, 240}},                  // a foot to the left
       128,
       {{45, 27}, {29, 57}, {103, 29}, {81, 72}},
       {{52, 27}, {22, 57}, {107, 20}, {71, 70}, {90, 78}, {39, 86}, {111, 99}}, true},
  };
  // The lines between the key points cut a corner of about 50 pixels off the lips (200 in all off
  // the wide ones).
  const QBVPoint narrow[6] = {{-20, 50}, {60, -30}, {140, 50}, {60, 130}, {60, 49}, {60, 51}};
  const QBVPoint wide[6] = {{-40, 60}, {80, -60}, {200, 60}, {80, 180}, {80, 59}, {80, 61}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const QBVPoint *six = c.wide ? wide : narrow;
    LumaImage image(c.iw, c.ih, 90);
    for (const Block &b : c.blocks) image.Block(b.x0, b.y0, std::min(b.x1, c.iw), b.y1, static_cast<uint8_t>(b.luma));
    Engine pool(16 << 20);
    QBVAreaMask lip{};
    ASSERT_EQ(qbvAreaMaskCreate(pool.pool, &lip, &c.lip), 0);
    qbvAreaMaskSet(&lip, 255);
    for (const Block &b : c.cover)
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
          lip.data[static_cast<ptrdiff_t>(y - c.lip.top) * lip.pitch + (x - c.lip.left)] = static_cast<uint8_t>(b.luma);
    const OldGlossRef want = SlowOldGloss(image.img, six, lip, c.level);
    ASSERT_GE(want.T, 0);
    QBVAreaMask got{};
    ASSERT_EQ(qbvOldLipGlossMask(pool.pool, &image.img, six, &lip, c.level, &got), 0);
    ASSERT_NE(got.data, nullptr);
    ASSERT_EQ(got.rect.left, c.lip.left);
    ASSERT_EQ(got.rect.top, c.lip.top);
    ASSERT_EQ(got.rect.right, c.lip.right);
    ASSERT_EQ(got.rect.bottom, c.lip.bottom);
    const int w = c.lip.right - c.lip.left, h = c.lip.bottom - c.lip.top;
    int64_t differ = 0, on = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int g = got.data[static_cast<size_t>(y) * got.pitch + x], r = want.v[static_cast<size_t>(y) * w + x];
        if (g != r && differ++ < 5) ADD_FAILURE() << "at " << x + c.lip.left << "," << y + c.lip.top << ": " << g << " want " << r;
        on += r != 0;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(on > 0, !c.on.empty());
    for (const auto &[x, y] : c.off) EXPECT_EQ(MaskAt(got, x, y), 0) << x << "," << y;
    for (const auto &[x, y] : c.on) EXPECT_EQ(MaskAt(got, x, y), 255) << x << "," << y;
    std::printf("%s: N %lld, T %d, %lld pixels glossed\n", c.what, static_cast<long long>(want.n), want.T,
                static_cast<long long>(on));
    qbvAreaMaskRelease(pool.pool, &got);
    qbvAreaMaskRelease(pool.pool, &lip);
  }
}

// The model-free gloss from pools too short for it: either the mask its steps give, or -201 with
// no mask and the pool whole again. The lips hold a small piece that the last step drops, so a
// step that fails to find the pieces and carries on shows.
TEST(OldLipGloss, ShortPoolsGiveTheMaskOrACleanOutOfMemory) {
  LumaImage image(120, 100, 90);
  image.Block(30, 30, 50, 40, 240);  // kept
  image.Block(70, 30, 72, 33, 240);  // 4 x 5 once smoothed: dropped
  const QBVPoint six[6] = {{-20, 50}, {60, -30}, {140, 50}, {60, 130}, {60, 49}, {60, 51}};
  Engine big(4 << 20);
  QBVAreaMask lip{};
  const QBVRect r{10, 10, 110, 90};
  ASSERT_EQ(qbvAreaMaskCreate(big.pool, &lip, &r), 0);
  qbvAreaMaskSet(&lip, 255);
  const OldGlossRef want = SlowOldGloss(image.img, six, lip, 128);
  ASSERT_GE(want.T, 0);
  const int w = r.right - r.left, h = r.bottom - r.top;
  ASSERT_EQ(want.v[static_cast<size_t>(31 - r.top) * w + (71 - r.left)], 0);
  int built = 0, refused = 0;
  for (size_t bytes = 4096; bytes <= (96 << 10); bytes += 1024) {
    SCOPED_TRACE(bytes);
    std::vector<uint8_t> block(bytes);
    MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
    QBVAreaMask got{};
    const int rc = qbvOldLipGlossMask(pool, &image.img, six, &lip, 128, &got);
    if (rc == QBV_ERR_NO_MEMORY) {
      ++refused;
      EXPECT_EQ(got.data, nullptr);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_NE(got.data, nullptr);
      ++built;
      int64_t differ = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differ += got.data[static_cast<size_t>(y) * got.pitch + x] != want.v[static_cast<size_t>(y) * w + x];
      EXPECT_EQ(differ, 0);
      qbvAreaMaskRelease(pool, &got);
    }
    MMemStats s{};
    MMemGetStats(pool, &s);
    EXPECT_EQ(s.used_chunks, 0);
    MMemMgrDestroy(pool);
  }
  std::printf("short pools: %d masks, %d refusals\n", built, refused);
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 10);
  qbvAreaMaskRelease(big.pool, &lip);
}

TEST_F(OldLips, SmoothingAloneRunsInsideTheLipMask) {
  FaceImage face(p_.photo, QBV_IMG_YUYV), reference(p_.photo, QBV_IMG_YUYV);
  Engine e(16 << 20);
  Prepare(e, face);
  ASSERT_EQ(QBV_SetLipSmoothIntensity(e.h, 60), 0);
  const QBVImage api = face.Api();
  ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
  const QBVAreaMask &lip = e.h->lipMask;
  ASSERT_NE(lip.data, nullptr);
  const int radius = (lip.rect.right - lip.rect.left) / 64;
  ASSERT_GE(radius, 1);
  ASSERT_EQ(qbvImgSmoothByMask(e.pool, &reference.img, &lip, radius, 60 * 256 / 100), 0);
  EXPECT_EQ(face.bytes, reference.bytes);
  EXPECT_NE(face.bytes, FaceImage(p_.photo, QBV_IMG_YUYV).bytes);
}

TEST_F(OldLips, LipLineTakesTheSecondPlaneOfATwoPlaneModel) {
  FaceImage face(p_.photo, QBV_IMG_YUYV);
  Engine e(16 << 20);
  Prepare(e, face);
  // Plane 0: the built-in lips; plane 1: a thin outline band of the same size.
  const QBVModel builtin = qbvBuiltinLipModel();
  std::vector<uint8_t> plane0(builtin.image.plane[0], builtin.image.plane[0] + 120 * 100), plane1(120 * 100, 0);
  for (int y = 30; y < 34; ++y)
    for (int x = 10; x < 110; ++x) plane1[static_cast<size_t>(y) * 120 + x] = 255;
  std::vector<QBVPoint> pts(builtin.points, builtin.points + 6);
  QBVModel model{};
  model.image = QBVImage{0x12, 120, 100, {plane0.data(), plane1.data(), nullptr, nullptr}, {120, 120, 0, 0}};
  model.points = pts.data();
  model.pointCount = 6;
  ASSERT_EQ(QBV_SetLipModel(e.h, &model), 0);
  ASSERT_EQ(qbvCreateLipLineMask(e.h), 0);
  ASSERT_NE(e.h->mouthMask.data, nullptr);
  QBVAreaMask want{};
  const QBVMask picture{plane1.data(), 120, 120, 100};
  ASSERT_EQ(_CreateLipLineMask(e.pool, e.h->lipKeyPts, &want, &picture, pts.data()), 0);
  ASSERT_EQ(want.rect.left, e.h->mouthMask.rect.left);
  ASSERT_EQ(want.rect.top, e.h->mouthMask.rect.top);
  ASSERT_EQ(want.rect.right, e.h->mouthMask.rect.right);
  ASSERT_EQ(want.rect.bottom, e.h->mouthMask.rect.bottom);
  int64_t differ = 0, on = 0;
  for (int y = want.rect.top; y < want.rect.bottom; ++y)
    for (int x = want.rect.left; x < want.rect.right; ++x)
      differ += MaskAt(want, x, y) != MaskAt(e.h->mouthMask, x, y), on += MaskAt(want, x, y) != 0;
  EXPECT_EQ(differ, 0);
  EXPECT_GT(on, 20);
  qbvAreaMaskRelease(e.pool, &want);
}

TEST_F(OldLips, SetLipModelBuildsTheMaskAtOnce) {
  FaceImage face(p_.photo, QBV_IMG_YUYV);
  Engine e(16 << 20);
  const QBVModel builtin = qbvBuiltinLipModel();
  // The caller's own copy of a picture, as an API record (Gray, 0x11).
  std::vector<uint8_t> pixels(builtin.image.plane[0], builtin.image.plane[0] + 120 * 100);
  std::vector<QBVPoint> pts(builtin.points, builtin.points + 6);
  QBVModel model = builtin;
  model.image.format = 0x11;
  model.image.plane[0] = pixels.data();
  model.points = pts.data();
  EXPECT_EQ(QBV_SetLipModel(e.h, &model), QBV_ERR_NOT_SET);
  Prepare(e, face);
  ASSERT_EQ(QBV_SetLipModel(e.h, &model), 0);
  ASSERT_NE(e.h->lipMask.data, nullptr);
  const QBVRect r = e.h->lipMask.rect;
  std::vector<uint8_t> first;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) first.push_back(MaskAt(e.h->lipMask, x, y));
  // A model with the picture's lips moved up ten rows gives another mask at once.
  std::vector<uint8_t> moved(pixels.size(), 0);
  std::copy(pixels.begin() + 10 * 120, pixels.end(), moved.begin());
  model.image.plane[0] = moved.data();
  ASSERT_EQ(QBV_SetLipModel(e.h, &model), 0);
  ASSERT_NE(e.h->lipMask.data, nullptr);
  int64_t differ = 0;
  size_t i = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) differ += MaskAt(e.h->lipMask, x, y) != first[i++];
  EXPECT_GT(differ, 100);
  // A model without six points is refused and the mask stays.
  model.pointCount = 4;
  EXPECT_EQ(QBV_SetLipModel(e.h, &model), QBV_ERR_POINTS);
  EXPECT_NE(e.h->lipMask.data, nullptr);
}

TEST_F(OldLips, WholeLipstickOnThePortrait) {
  FaceImage face(p_.photo, QBV_IMG_YUYV);
  const Photo before = face.ToBgr();
  Engine e(16 << 20);
  Prepare(e, face);
  ASSERT_EQ(QBV_SetLipStickIntensity(e.h, 60), 0);
  ASSERT_EQ(QBV_SetLipGlossIntensity(e.h, 50), 0);
  ASSERT_EQ(QBV_SetLipSmoothIntensity(e.h, 50), 0);
  ASSERT_EQ(QBV_SetLipLineIntensity(e.h, 30), 0);
  ASSERT_EQ(QBV_SetLipLineColor(e.h, 0x303090), 0);
  const QBVImage api = face.Api();
  ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
  const Photo after = face.ToBgr();
  // Nothing changes away from the mouth.
  QBVRect around{e.h->lipMask.rect};
  for (const QBVAreaMask *m : {&e.h->lipMask, &e.h->mouthMask}) {
    around.left = std::min(around.left, m->rect.left), around.top = std::min(around.top, m->rect.top);
    around.right = std::max(around.right, m->rect.right), around.bottom = std::max(around.bottom, m->rect.bottom);
  }
  int64_t outside = 0, inside = 0;
  for (int y = 0; y < p_.photo.h; ++y)
    for (int x = 0; x < p_.photo.w; ++x) {
      const bool in = x >= (around.left & ~1) && x < around.right + 1 && y >= around.top && y < around.bottom;
      const bool diff = std::memcmp(&before.bgr[static_cast<size_t>(y) * before.pitch + 3 * x],
                                    &after.bgr[static_cast<size_t>(y) * after.pitch + 3 * x], 3) != 0;
      (in ? inside : outside) += diff;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 300);
  if (const char *dir = std::getenv("LUMETTA_WRITE_IMAGES"))
    WriteSideBySide(std::string(dir) + "/old_lipstick_grace_hopper.png", before, after, around.left - 20, around.top - 15,
                    around.right - around.left + 40, around.bottom - around.top + 30, 4);
}


// The whole older lipstick against its steps taken by hand, in order, on a copy: the lip line in
// the multiply mode at L(line), the gloss mask (of the lips on their own pixels with their
// highlights taken back) blended in 0xF1E5FF at 256 in mode 0, the
// smoothing inside the lip mask with radius (mask width / 64) at smooth x 256 / 100, the colour
// at L(stick) with adaptive strength and kept detail. The lowest levels (1) are among the cases,
// and one case sets its own lip mask that reaches past the image's left edge with 128 columns
// inside (radius 2).
TEST_F(OldLips, WholeLipstickIsItsStepsInOrder) {
  const uint32_t kColour = 0x3020C0, kLine = 0x303090;
  struct Case {
    int stick, gloss, smooth, line;
    bool own_mask;
  };
  const Case cases[] = {{60, 50, 50, 30, false}, {80, 1, 0, 0, false}, {0, 70, 0, 0, false},
                        {100, 0, 100, 0, true},  {0, 0, 60, 0, true},  {45, 25, 0, 80, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "stick " << c.stick << " gloss " << c.gloss << " smooth " << c.smooth << " line "
                                    << c.line << (c.own_mask ? " own mask" : ""));
    FaceImage face(p_.photo, QBV_IMG_YUYV), ref(p_.photo, QBV_IMG_YUYV);
    Engine e(16 << 20);
    Prepare(e, face);
    std::vector<uint8_t> own;
    QBVRect own_rect{};
    if (c.own_mask) {
      // An ellipse of full weight over the mouth reaching 20 pixels past the left edge: 128 of its
      // columns lie in the image.
      own_rect = {-20, e.h->lipKeyPts[1].y - 20, 128, e.h->lipKeyPts[3].y + 20};
      const int w = own_rect.right - own_rect.left, hgt = own_rect.bottom - own_rect.top;
      own.assign(static_cast<size_t>(w) * hgt, 0);
      for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
          const double u = (x - w / 2.0) / (w / 2.0), v = (y - hgt / 2.0) / (hgt / 2.0);
          own[static_cast<size_t>(y) * w + x] = u * u + v * v < 1 ? 255 : 0;
        }
      const QBVAreaMask given{own.data(), w, own_rect};
      ASSERT_EQ(QBV_SetLipMask(e.h, &given), 0);
    }
    ASSERT_EQ(QBV_SetLipStickIntensity(e.h, c.stick), 0);
    ASSERT_EQ(QBV_SetLipGlossIntensity(e.h, c.gloss), 0);
    ASSERT_EQ(QBV_SetLipSmoothIntensity(e.h, c.smooth), 0);
    ASSERT_EQ(QBV_SetLipLineIntensity(e.h, c.line), 0);
    ASSERT_EQ(QBV_SetLipLineColor(e.h, kLine), 0);
    ASSERT_EQ(QBV_SetLipStickColor(e.h, kColour), 0);
    const QBVImage api = face.Api();
    ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);

    // The steps by hand.
    if (c.line >= 1) {
      const QBVModel builtin = qbvBuiltinLipModel();
      const QBVMask picture{builtin.image.plane[0], builtin.image.pitch[0], builtin.image.width, builtin.image.height};
      QBVAreaMask line{};
      ASSERT_EQ(_CreateLipLineMask(e.pool, e.h->lipKeyPts, &line, &picture, builtin.points), 0);
      qbvImgColorByMask(&ref.img, &line, kLine, qbvLipLevel(c.line), QBV_MODE_MULTIPLY);
      qbvAreaMaskRelease(e.pool, &line);
    }
    const QBVAreaMask &stored = e.h->lipMask;
    ASSERT_NE(stored.data, nullptr);
    const QBVRect r = stored.rect;
    const int l = std::max(r.left, 0), t = std::max(r.top, 0), rr = std::min(r.right, p_.photo.w),
              b = std::min(r.bottom, p_.photo.h);
    std::vector<uint8_t> cut;
    for (int y = t; y < b; ++y)
      for (int x = l; x < rr; ++x) cut.push_back(MaskAt(stored, x, y));
    const QBVAreaMask lip{cut.data(), rr - l, {l, t, rr, b}};
    // The colour's mask kept to the lip pixels of the photo before the gloss; the gloss through
    // those lips with their highlights taken back.
    QBVAreaMask on_lips = lip, gloss_lip = lip;
    uint8_t *copy = nullptr, *gloss_copy = nullptr;
    if (c.stick >= 1 || c.gloss >= 1) ASSERT_EQ(qbvLipOnLipPixels(e.pool, &ref.img, &lip, &on_lips, &copy), 0);
    if (c.gloss >= 1) {
      ASSERT_EQ(qbvLipGlossArea(e.pool, &lip, &on_lips, &gloss_lip, &gloss_copy), 0);
      QBVAreaMask gloss{};
      ASSERT_EQ(qbvOldLipGlossMask(e.pool, &ref.img, e.h->lipKeyPts, &gloss_lip, c.gloss * 256 / 100, &gloss), 0);
      if (gloss.data) qbvImgColorByMask(&ref.img, &gloss, 0xF1E5FF, 256, 0);
      qbvAreaMaskRelease(e.pool, &gloss);
      if (gloss_copy) MMemFree(e.pool, gloss_copy);
    }
    if (c.smooth >= 1) ASSERT_EQ(qbvImgSmoothByMask(e.pool, &ref.img, &lip, (rr - l) / 64, c.smooth * 256 / 100), 0);
    if (c.stick >= 1) qbvImgColorByMask(&ref.img, &on_lips, kColour, qbvLipLevel(c.stick), QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL);
    if (copy) MMemFree(e.pool, copy);
    EXPECT_NE(ref.bytes, FaceImage(p_.photo, QBV_IMG_YUYV).bytes);
    EXPECT_EQ(face.bytes, ref.bytes);
    if (c.own_mask) EXPECT_EQ(rr - l, 128);
  }
}

}  // namespace

namespace {

// Every YUYV portrait, no model set: the built-in lip picture's mask overlaps the labelled lips,
// and the whole lipstick changes only pixels inside the rectangles of the lip mask and the
// lip-line mask (the masks it paints through), visibly on the lips.
class OldLipPortraits : public ::testing::TestWithParam<const char *> {};

TEST_P(OldLipPortraits, BuiltInLipMaskCoversTheLipsAndTheLipstickStaysInIt) {
  const std::string stem = GetParam();
  lipphoto::Portrait p;
  std::string error;
  ASSERT_TRUE(p.Load(kData + "/" + stem + (stem == "grace_hopper" ? ".jpg" : ".png"), kData + "/" + stem + ".json", &error))
      << error;
  FaceImage face(p.photo, QBV_IMG_YUYV);
  const std::vector<uint8_t> before = face.bytes;
  Engine e(16 << 20);
  const QBVImage api = face.Api();
  ASSERT_EQ(QBV_SetInputImage(e.h, &api), 0);
  ASSERT_EQ(QBV_SetInputFaceOutline(e.h, p.pts, 95), 0);
  QBVAreaMask lip{};
  ASSERT_EQ(QBV_GetLipMask(e.h, &lip), 0);
  ASSERT_NE(lip.data, nullptr);
  int64_t both = 0, either = 0;
  for (int y = 0; y < p.photo.h; ++y)
    for (int x = 0; x < p.photo.w; ++x) {
      const bool m = MaskAt(lip, x, y) >= 128, l = p.lips[static_cast<size_t>(y) * p.photo.w + x] != 0;
      both += m && l, either += m || l;
    }
  const double iou = double(both) / double(either);
  std::printf("%s built-in lip mask: IoU %.3f with the labelled lips\n", stem.c_str(), iou);
  EXPECT_GE(iou, stem == "grace_hopper" ? 0.87 : 0.66);  // measured 0.899, 0.697, 0.686

  ASSERT_EQ(QBV_SetLipStickIntensity(e.h, 60), 0);
  ASSERT_EQ(QBV_SetLipStickColor(e.h, 0x4030D0), 0);
  ASSERT_EQ(QBV_SetLipGlossIntensity(e.h, 40), 0);
  ASSERT_EQ(QBV_SetLipSmoothIntensity(e.h, 40), 0);
  ASSERT_EQ(QBV_SetLipLineIntensity(e.h, 40), 0);
  ASSERT_EQ(QBV_LipStick(e.h, &api, 0, 0), 0);
  QBVRect r[2] = {e.h->lipMask.rect, e.h->mouthMask.rect};
  ASSERT_NE(e.h->mouthMask.data, nullptr) << "the lip line's mask";
  const int pitch = face.img.pitch[0];
  int64_t changed = 0, outside = 0, on_lips = 0;
  double diff = 0;
  for (int y = 0; y < p.photo.h; ++y)
    for (int x = 0; x < p.photo.w; ++x) {
      const size_t i = static_cast<size_t>(y) * pitch + 2 * x, pair = static_cast<size_t>(y) * pitch + x / 2 * 4;
      const int dy = std::abs(face.bytes[i] - before[i]);
      const int dc = std::abs(face.bytes[pair + 1] - before[pair + 1]) + std::abs(face.bytes[pair + 3] - before[pair + 3]);
      if (MaskAt(lip, x, y) >= 128) ++on_lips, diff += dy + dc / 2.0;
      if (dy == 0 && dc == 0) continue;
      ++changed;
      // A pair with one pixel inside shares its chroma with the other.
      bool in = false;
      const int x0 = x & ~1;
      for (const QBVRect &a : r) in = in || (x0 + 1 >= a.left && x0 < a.right && y >= a.top && y < a.bottom);
      outside += !in;
    }
  const double mean = diff / double(on_lips);
  std::printf("%s lipstick: %lld pixels changed, mean difference %.2f on the lip mask\n", stem.c_str(),
              static_cast<long long>(changed), mean);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(changed, 300);
  EXPECT_GT(mean, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Portraits, OldLipPortraits, ::testing::Values("grace_hopper", "astronaut", "turned_smile"));

}  // namespace
