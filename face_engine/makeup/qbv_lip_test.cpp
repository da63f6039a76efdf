// Lip masks and lipstick on the fixture portrait (grace_hopper.jpg, whose mouth is the larger) with its 95 labelled points, in a packed 4:2:2
// and a planar 4:2:0 layout: the masks cover the labelled lips, the lipstick moves the lips' hue
// toward its colour and leaves every byte outside the lip mask's rectangle alone. With
// LUMETTA_WRITE_IMAGES set, the masks and the before/after pictures are written there as PNGs.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "facedata.h"
#include "imageio.h"
#include "qbv_draw.h"
#include "qbv_lip.h"
#include "qbv_lip_photo.h"
#include "qbv_paint.h"
#include "qbv_test_util.h"

namespace {

using namespace lipphoto;

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string kLipData = LUMETTA_TEST_DATA;
const std::string kLipModels = kLipData + "/../../tools/makeup_art/lips/lips.bin";

class LipPhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ReadBgr(kLipData + "/grace_hopper.jpg", &photo_));
    lumetta::facedata::PhotoLabel label;
    std::string error;
    ASSERT_TRUE(lumetta::facedata::ReadPhotoLabel(kLipData + "/grace_hopper.json", &label, &error)) << error;
    ASSERT_EQ(label.faces.size(), 1u);
    const auto e = lumetta::facedata::ToEnginePoints(label.faces[0].points);
    for (int i = 0; i < 95; ++i) pts_[i] = QBVPoint{e[2 * i], e[2 * i + 1]};
    models_ = ReadFile(kLipModels);
    ASSERT_FALSE(models_.empty()) << kLipModels;
    out_dir_ = std::getenv("LUMETTA_WRITE_IMAGES");
    // The labelled lips: between the outer contour (75..86) and the inner one (87..94).
    std::vector<QBVPoint> outer(pts_ + 75, pts_ + 87), inner(pts_ + 87, pts_ + 95);
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x)
        if (Inside(outer, x + 0.5, y + 0.5) && !Inside(inner, x + 0.5, y + 0.5)) lips_.push_back({x, y});
    ASSERT_GT(lips_.size(), 200u);
  }

  // A handle on the image with the points and the default lip models, in lip mode 2 or 3.
  QBVHandle *Handle(MMemMgrHandle pool, const QBVImage &api, int mode) {
    QBVHandle *h = nullptr;
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
    EXPECT_EQ(QBV_SetModelData(h, models_.data(), static_cast<int32_t>(models_.size())), 0);
    EXPECT_EQ(QBV_SetInputFaceOutline(h, pts_, 95), 0);
    if (mode == 3) {
      QBVPoint a[7], b[7];
      QBVPointList first{a, 7}, second{b, 7};
      EXPECT_EQ(QBV_SetLipKeyPts(h, &first, &second, 3), 0);
    }
    return h;
  }

  double IoU(const QBVAreaMask &m) const {
    auto on = [&](int x, int y) {
      const QBVRect &r = m.rect;
      if (x < r.left || y < r.top || x >= r.right || y >= r.bottom) return false;
      return m.data[static_cast<ptrdiff_t>(y - r.top) * m.pitch + (x - r.left)] >= 128;
    };
    std::vector<uint8_t> ref(static_cast<size_t>(photo_.w) * photo_.h, 0);
    for (const auto &p : lips_) ref[static_cast<size_t>(p.y) * photo_.w + p.x] = 1;
    int64_t both = 0, either = 0;
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x) {
        const bool a = on(x, y), b = ref[static_cast<size_t>(y) * photo_.w + x] != 0;
        both += a && b, either += a || b;
      }
    return either ? double(both) / double(either) : 0;
  }

  void WriteMask(const QBVAreaMask &m, const std::string &name) const {
    if (!out_dir_) return;
    WritePng(std::string(out_dir_) + "/" + name, m.data, m.rect.right - m.rect.left, m.rect.bottom - m.rect.top,
             m.pitch, true);
  }

  lipphoto::Photo photo_;
  QBVPoint pts_[95];
  std::vector<uint8_t> models_;
  std::vector<QBVPoint> lips_;
  const char *out_dir_ = nullptr;
};

struct LayoutCase {
  const char *name;
  uint32_t format;
};
const LayoutCase kLipLayouts[] = {{"yuyv", QBV_IMG_YUYV}, {"yuv420planar", QBV_IMG_YUV420PLANAR}};

TEST_F(LipPhoto, LipMaskCoversTheLabelledLipsInBothLipModes) {
  for (const auto &layout : kLipLayouts)
    for (int mode : {2, 3}) {
      SCOPED_TRACE(std::string(layout.name) + " mode " + std::to_string(mode));
      TestPool pool(16 << 20);
      FaceImage face(photo_, layout.format);
      const QBVImage api = face.Api();
      QBVHandle *h = Handle(pool, api, mode);
      QBVAreaMask lip{}, mouth{};
      ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
      ASSERT_NE(lip.data, nullptr);
      const double iou = IoU(lip);
      EXPECT_GE(iou, 0.7);
      std::printf("lip mask %s mode %d: IoU %.3f\n", layout.name, mode, iou);
      ASSERT_EQ(QBV_GetMouthMask(h, &mouth), 0);
      // The mouth mask holds the lips and the opening: it covers the lip mask.
      int64_t lip_px = 0, covered = 0;
      for (int y = lip.rect.top; y < lip.rect.bottom; ++y)
        for (int x = lip.rect.left; x < lip.rect.right; ++x) {
          if (lip.data[static_cast<ptrdiff_t>(y - lip.rect.top) * lip.pitch + (x - lip.rect.left)] < 200) continue;
          ++lip_px;
          if (x >= mouth.rect.left && x < mouth.rect.right && y >= mouth.rect.top && y < mouth.rect.bottom &&
              mouth.data[static_cast<ptrdiff_t>(y - mouth.rect.top) * mouth.pitch + (x - mouth.rect.left)] >= 128)
            ++covered;
        }
      EXPECT_GT(lip_px, 100);
      EXPECT_GE(covered * 100, lip_px * 95);
      WriteMask(lip, std::string("lip_mask_") + layout.name + "_mode" + std::to_string(mode) + ".png");
      WriteMask(mouth, std::string("mouth_mask_") + layout.name + "_mode" + std::to_string(mode) + ".png");
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
    }
}

// Hue angle of the mean chroma of a pixel set, and the lipstick colour's.
double HueOf(double u, double v) { return std::atan2(v - 128.0, u - 128.0); }
double AngleGap(double a, double b) {
  double d = std::fabs(a - b);
  return d > M_PI ? 2 * M_PI - d : d;
}

TEST_F(LipPhoto, LipstickMovesTheLipsTowardItsColourAndNothingElse) {
  const uint32_t kColour = 0x8030D0;  // red 0xD0, green 0x30, blue 0x80
  const uint32_t yuv = qbvRGB2YUV(((kColour & 0xFF) << 16) | (kColour & 0xFF00) | ((kColour >> 16) & 0xFF));
  const double target = HueOf((yuv >> 8) & 255, yuv & 255);
  for (const auto &layout : kLipLayouts)
    for (int mode : {2, 3}) {
      SCOPED_TRACE(std::string(layout.name) + " mode " + std::to_string(mode));
      TestPool pool(16 << 20);
      FaceImage face(photo_, layout.format);
      const std::vector<uint8_t> before = face.bytes;
      const QBVImage api = face.Api();
      QBVHandle *h = Handle(pool, api, mode);
      ASSERT_EQ(QBV_SetLipStickIntensity(h, 80), 0);
      ASSERT_EQ(QBV_SetLipGlossIntensity(h, 50), 0);
      ASSERT_EQ(QBV_SetLipStickColor(h, kColour), 0);
      auto mean_hue = [&]() {
        double u = 0, v = 0;
        for (const auto &p : lips_) {
          const uint32_t c = qbvImgGetPixel(&face.img, p.x, p.y);
          u += (c >> 8) & 255, v += c & 255;
        }
        return HueOf(u / lips_.size(), v / lips_.size());
      };
      const double hue_before = mean_hue();
      const lipphoto::Photo bgr_before = face.ToBgr();
      ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
      const double hue_after = mean_hue();
      EXPECT_LT(AngleGap(hue_after, target), AngleGap(hue_before, target) - 0.05);
      QBVAreaMask lip{};
      ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
      // Every byte of a pixel outside the lip mask rectangle is unchanged; chroma shared with a
      // pixel inside it may change.
      FaceImage probe(photo_, layout.format);
      int64_t changed_outside = 0, changed = 0;
      for (int y = 0; y < photo_.h; ++y)
        for (int x = 0; x < photo_.w; ++x) {
          const bool in = x >= (lip.rect.left & ~1) && x < ((lip.rect.right + 1) & ~1) && y >= (lip.rect.top & ~1) &&
                          y < ((lip.rect.bottom + 1) & ~1);
          const bool diff = qbvImgGetPixel(&face.img, x, y) != qbvImgGetPixel(&probe.img, x, y);
          changed += diff;
          if (!in) changed_outside += diff;
        }
      EXPECT_EQ(changed_outside, 0);
      EXPECT_GT(changed, 100);
      if (out_dir_) {
        const lipphoto::Photo after = face.ToBgr();
        const std::string base = std::string(out_dir_) + "/lipstick_" + layout.name + "_mode" + std::to_string(mode);
        // Before and after side by side, cut around the mouth and enlarged 3 times.
        WriteSideBySide(base + ".png", bgr_before, after, lip.rect.left - 40, lip.rect.top - 30,
                        lip.rect.right - lip.rect.left + 80, lip.rect.bottom - lip.rect.top + 60, 3);
      }
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
      (void)before;
    }
}

TEST_F(LipPhoto, NothingToDoLeavesImageAndMasksAlone) {
  TestPool pool(16 << 20);
  FaceImage face(photo_, QBV_IMG_YUYV);
  const std::vector<uint8_t> before = face.bytes;
  const QBVImage api = face.Api();
  QBVHandle *h = Handle(pool, api, 2);
  QBV_SetLipStickIntensity(h, 0);
  QBV_SetLipGlossIntensity(h, 0);
  QBV_SetLipSmoothIntensity(h, 0);
  const size_t used = pool.Stats().bytes_in_use;
  EXPECT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
  EXPECT_EQ(face.bytes, before);
  EXPECT_EQ(pool.Stats().bytes_in_use, used);  // no mask was built
  // Smoothing alone builds the mask and changes nothing.
  QBV_SetLipSmoothIntensity(h, 30);
  EXPECT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
  EXPECT_EQ(face.bytes, before);
  QBVAreaMask lip{};
  EXPECT_EQ(QBV_GetLipMask(h, &lip), 0);
  EXPECT_NE(lip.data, nullptr);
  QBV_UnInitialEngine(h);
  // Level 1 of smoothing or of gloss alone is something to do: the lip mask is built.
  for (auto set : {QBV_SetLipSmoothIntensity, QBV_SetLipGlossIntensity}) {
    QBVHandle *k = Handle(pool, api, 2);
    for (auto zero : {QBV_SetLipStickIntensity, QBV_SetLipGlossIntensity, QBV_SetLipSmoothIntensity}) zero(k, 0);
    set(k, 1);
    EXPECT_EQ(QBV_LipStick(k, &api, 0, 0), 0);
    EXPECT_NE(k->lipMask.data, nullptr);
    QBV_UnInitialEngine(k);
  }
}

TEST_F(LipPhoto, LipSettersRefuseWhatTheyCannotKeep) {
  TestPool pool(16 << 20);
  FaceImage face(photo_, QBV_IMG_YUYV);
  const QBVImage api = face.Api();
  QBVHandle *h = Handle(pool, api, 2);
  // A lip model must carry six points.
  QBVModel four = {};
  QBVPoint p4[4] = {{0, 0}, {5, 0}, {10, 0}, {5, 5}};
  four.image = QBVImage{QBV_FMT_GRAY, 16, 16, {face.bytes.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
  four.points = p4;
  four.pointCount = 4;
  EXPECT_EQ(QBV_SetLipModel(h, &four), QBV_ERR_POINTS);
  EXPECT_EQ(QBV_SetLipModel(h, nullptr), QBV_ERR_PARAM);
  QBVRect area{};
  EXPECT_EQ(QBV_GetLipArea(h, &area), 0);
  EXPECT_LT(area.left, pts_[75].x);
  EXPECT_GT(area.right, pts_[81].x);
  // The lip mask setter copies; the same data again is a no-op; a failed copy reports -201.
  QBVAreaMask lip{};
  ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
  std::vector<uint8_t> mine(static_cast<size_t>(lip.pitch) * (lip.rect.bottom - lip.rect.top), 77);
  const QBVAreaMask given{mine.data(), lip.pitch, lip.rect};
  EXPECT_EQ(QBV_SetLipMask(h, &given), 0);
  QBVAreaMask now{};
  ASSERT_EQ(QBV_GetLipMask(h, &now), 0);
  EXPECT_NE(now.data, mine.data());
  EXPECT_EQ(now.data[0], 77);
  EXPECT_EQ(QBV_SetLipMask(h, &now), 0);
  // Fill the pool so that the copy cannot be had.
  std::vector<void *> hog;
  while (void *b = MMemAlloc(pool, 1 << 16)) hog.push_back(b);
  while (void *b = MMemAlloc(pool, 64)) hog.push_back(b);
  // Larger than the stored mask, whose release comes first.
  const int32_t bw = 4 * lip.pitch, bh = 4 * (lip.rect.bottom - lip.rect.top);
  std::vector<uint8_t> large(static_cast<size_t>(bw) * bh, 9);
  const QBVAreaMask big{large.data(), bw, {lip.rect.left, lip.rect.top, lip.rect.left + bw, lip.rect.top + bh}};
  EXPECT_EQ(QBV_SetLipMask(h, &big), QBV_ERR_NO_MEMORY);
  for (void *b : hog) MMemFree(pool, b);
  EXPECT_EQ(QBV_SetLipMask(h, &big), 0);
  ASSERT_EQ(QBV_GetLipMask(h, &now), 0);
  EXPECT_EQ(now.rect.right, big.rect.right);
  EXPECT_EQ(now.data[0], 9);
  EXPECT_EQ(QBV_SetLipMask(h, nullptr), QBV_ERR_PARAM);
  // A new lip model drops the mask, so the next request builds one from the model again.
  QBVModel six = {};
  QBVPoint p6[6] = {{8, 40}, {80, 16}, {152, 40}, {80, 70}, {80, 37}, {80, 45}};
  std::vector<uint8_t> pic(160 * 80, 255);
  six.image = QBVImage{QBV_FMT_GRAY, 160, 80, {pic.data(), nullptr, nullptr, nullptr}, {160, 0, 0, 0}};
  six.points = p6;
  six.pointCount = 6;
  EXPECT_EQ(QBV_SetLipModel(h, &six), 0);
  EXPECT_EQ(QBV_GetLipMask(h, &now), 0);
  EXPECT_NE(now.data, nullptr);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

TEST_F(LipPhoto, ShortPoolsGiveSuccessOrACleanOutOfMemory) {
  // Pools from too small to plenty: every call answers 0 or -201, a failed lipstick leaves the
  // image as it was, and nothing stays allocated after release.
  for (int mode : {2, 3}) {
    int failed = 0, passed = 0;
    for (double size = 8192; size < 4e6; size *= 1.5) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " pool " + std::to_string(size_t(size)));
      TestPool pool(static_cast<size_t>(size));
      FaceImage face(photo_, QBV_IMG_YUYV);
      const std::vector<uint8_t> before = face.bytes;
      const QBVImage api = face.Api();
      QBVHandle *h = nullptr;
      const int created = QBV_InitialEngine(pool, &h);
      if (created != 0) {
        EXPECT_EQ(created, QBV_ERR_NO_MEMORY);
        continue;
      }
      int rc = QBV_SetInputImage(h, &api);
      if (rc == 0) rc = QBV_SetModelData(h, models_.data(), static_cast<int32_t>(models_.size()));
      if (rc == 0) rc = QBV_SetInputFaceOutline(h, pts_, 95);
      if (rc == 0 && mode == 3) {
        QBVPoint a[7], b[7];
        QBVPointList first{a, 7}, second{b, 7};
        rc = QBV_SetLipKeyPts(h, &first, &second, 3);
      }
      if (rc == 0) {
        rc = QBV_LipStick(h, &api, 0, 0);
        EXPECT_TRUE(rc == 0 || rc == QBV_ERR_NO_MEMORY) << rc;
        if (rc != 0) EXPECT_EQ(face.bytes, before);
        (rc == 0 ? passed : failed)++;
      }
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(passed, 0);
  }
}

TEST_F(LipPhoto, ContourMaskCutsTheOpeningUnlessAdaptive) {
  // Open the mouth: the inner lower points 6 pixels down.
  for (int i : {92, 93, 94}) pts_[i].y += 6;
  const QBVPoint centre{(pts_[89].x + pts_[93].x) / 2, (pts_[89].y + pts_[93].y) / 2};
  std::vector<QBVPoint> inner(pts_ + 87, pts_ + 95);
  TestPool pool(16 << 20);
  FaceImage face(photo_, QBV_IMG_YUYV);
  const QBVImage api = face.Api();
  QBVHandle *h = Handle(pool, api, 3);
  auto at = [](const QBVAreaMask &m, int x, int y) {
    return m.data[static_cast<ptrdiff_t>(y - m.rect.top) * m.pitch + (x - m.rect.left)];
  };
  auto inside_sum = [&](const QBVAreaMask &m) {
    int64_t sum = 0;
    for (int y = m.rect.top; y < m.rect.bottom; ++y)
      for (int x = m.rect.left; x < m.rect.right; ++x)
        if (Inside(inner, x + 0.5, y + 0.5)) sum += at(m, x, y);
    return sum;
  };
  QBVAreaMask lip{};
  ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
  EXPECT_EQ(at(lip, centre.x, centre.y), 0);
  const int64_t cut = inside_sum(lip);
  // Switching to the adaptive mask drops the built one; the new one keeps the opening and is
  // reweighted by the image's hue.
  ASSERT_EQ(QBV_EnableAdaptiveLipMask(h, 1), 0);
  ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
  EXPECT_GT(inside_sum(lip), cut);
  // The mouth mask never cuts the opening.
  QBVAreaMask mouth{};
  ASSERT_EQ(QBV_GetMouthMask(h, &mouth), 0);
  EXPECT_EQ(at(mouth, centre.x, centre.y), 255);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

// The adaptive lip mask against its steps written out. The mouth's filled outer contour (the
// mouth mask, which is where the adaptive mask starts) is coloured pixel by pixel with colours of
// chosen hue values h' = 255 - hue, the kit's own hue; the mask is then reweighted: lo and hi the
// lowest and highest h' past a 1024th of the N pixels, gain = trunc(8192 N / S + 0.5) in single
// precision (S the sum of h'), each pixel (255 x gain x f) >> 14 with f = 0 up to lo, 255 from
// hi, ((h' - lo) x (0x100000 / (hi - lo))) >> 12 between; then feathered by the kit's edge ramp
// as every contour mask is. Cases:
// - "up": h' spread over 60..250, nudged so that S = trunc(16384 N / 105): gain is 52.5 and a
//   little, 53 after rounding (53 x 255 x 255 >> 14 = 210 where f = 255); S + 1 would give 52.
// - "down": S one more, gain 52.5 less a little: 52; N + 1 would give 53.
// - "two": h' 120 and 121 but for one pixel of 100 and one of 200, each a single count that stays
//   short of N / 1024: lo = 120, hi = 121, so the 121s take f = 255 and the clamp (gain 68); a hi
//   of 122 would give them f = 128, one of 200 f = 1.
// - "alike": every h' 120: lo = 120, hi = 121 and every weight 0.
// - "corner": as "down" with the face moved so that the lips start in the image's first column
//   and row, whose colours count as any other (an h' of 0 there would lower S by 60 or more and
//   round the gain up to 53).
TEST_F(LipPhoto, AdaptiveMaskIsTheHueReweightingWrittenOut) {
  // A colour for each h' from 0 to 255 (grey has h' = 0).
  int palette[256][3];
  for (auto &c : palette) c[0] = -1;
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v) {
      const int hv = 255 - qbvYUV2Hue(128, u, v);
      if (palette[hv][0] < 0) palette[hv][0] = 128, palette[hv][1] = u, palette[hv][2] = v;
    }
  for (int hv = 0; hv < 256; ++hv) ASSERT_GE(palette[hv][0], 0) << hv;
  // The mouth's first lip column and row on the image, for the case that moves them to 0.
  QBVPoint first{-1, -1};
  QBVPoint kept[95];
  std::copy(pts_, pts_ + 95, kept);
  for (const std::string what : {"up", "down", "two", "alike", "corner"}) {
    SCOPED_TRACE(what);
    const bool spread = what == "up" || what == "down" || what == "corner";
    std::copy(kept, kept + 95, pts_);
    if (what == "corner")
      for (QBVPoint &q : pts_) q.x -= first.x, q.y -= first.y;
    const int w = photo_.w, hgt = photo_.h, pitch = (3 * w + 3) & ~3;
    std::vector<uint8_t> px(static_cast<size_t>(pitch) * hgt, 128);
    const QBVImage api{QBV_FMT_YUV, w, hgt, {px.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
    TestPool pool(16 << 20);
    QBVHandle *h = Handle(pool, api, 3);
    QBVAreaMask mouth{};
    ASSERT_EQ(QBV_GetMouthMask(h, &mouth), 0);
    const QBVRect r = mouth.rect;
    const int mw = r.right - r.left, mh = r.bottom - r.top;
    int fx0 = INT32_MAX, fy0 = INT32_MAX;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x)
        if (mouth.data[static_cast<size_t>(y) * mouth.pitch + x]) fx0 = std::min(fx0, x + r.left), fy0 = std::min(fy0, y + r.top);
    if (what == "up") first = QBVPoint{fx0, fy0};
    // The lips on the image; in the last case from its first column and row on.
    ASSERT_GE(fx0, what == "corner" ? 0 : 1);
    ASSERT_GE(fy0, what == "corner" ? 0 : 1);
    if (what == "corner") ASSERT_TRUE(fx0 == 0 && fy0 == 0);
    ASSERT_LE(r.right, w);
    ASSERT_LE(r.bottom, hgt);
    std::vector<int> hue(static_cast<size_t>(mw) * mh, -1);
    int64_t N = 0, S = 0;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x)
        if (mouth.data[static_cast<size_t>(y) * mouth.pitch + x]) {
          int &hv = hue[static_cast<size_t>(y) * mw + x];
          hv = spread ? 60 + static_cast<int>((N * 37) % 191) : what == "two" ? 120 + static_cast<int>(N % 2) : 120;
          if (what == "two" && N == 0) hv = 100;
          if (what == "two" && N == 1) hv = 200;
          S += hv, ++N;
        }
    ASSERT_GT(N, 1000);
    if (spread) {
      const int64_t target = 16384 * N / 105 + (what != "up");
      while (S != target)
        for (int &hv : hue) {
          if (hv < 0 || S == target) continue;
          const int step = S < target ? 1 : -1;
          if (hv + step < 60 || hv + step > 250) continue;
          hv += step, S += step;
        }
    }
    auto gain_of = [](int64_t n, int64_t s) {
      return static_cast<int32_t>(static_cast<double>(8192.0f * static_cast<float>(n) / static_cast<float>(s)) + 0.5);
    };
    if (what == "up") {
      ASSERT_EQ(gain_of(N, S), 53);
      ASSERT_EQ(gain_of(N, S + 1), 52);
    } else if (spread) {
      ASSERT_EQ(gain_of(N, S), 52);
      ASSERT_EQ(gain_of(N + 1, S), 53);
      ASSERT_EQ(gain_of(N, S - 60), 53);
    }
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) {
        const int hv = hue[static_cast<size_t>(y) * mw + x];
        if (hv < 0) continue;
        uint8_t *p = &px[static_cast<size_t>(y + r.top) * pitch + 3 * (x + r.left)];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(palette[hv][c]);
      }
    // The reweighting written out.
    std::vector<int64_t> hist(256, 0);
    for (int hv : hue)
      if (hv >= 0) ++hist[hv];
    int lo = 0;
    for (int64_t run = 0; lo < 256; ++lo)
      if ((run += hist[lo]) * 1024 > N) break;
    int hi = 255;
    for (int64_t run = 0; hi > lo + 1; --hi)
      if ((run += hist[hi]) * 1024 > N) break;
    const int gain = gain_of(N, S), slope = 0x100000 / (hi - lo);
    std::vector<uint8_t> want(static_cast<size_t>(mouth.pitch) * mh, 0);
    int64_t full = 0;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) {
        const int hv = hue[static_cast<size_t>(y) * mw + x];
        if (hv < 0) continue;
        const int64_t m = mouth.data[static_cast<size_t>(y) * mouth.pitch + x];
        const int64_t f = hv <= lo ? 0 : hv >= hi ? 255 : ((hv - lo) * slope) >> 12;
        want[static_cast<size_t>(y) * mouth.pitch + x] = static_cast<uint8_t>(std::min<int64_t>((m * gain * f) >> 14, 255));
        full += f == 255 && m == 255;
      }
    if (spread) {
      EXPECT_LT(lo, 70);
      EXPECT_GT(hi, 240);
      EXPECT_GT(full, 0);
      EXPECT_EQ((255 * gain * 255) >> 14, what == "up" ? 210 : 206);
    } else {
      EXPECT_EQ(lo, 120);
      EXPECT_EQ(hi, 121);
    }
    const uint32_t d = qbvLSQRT(static_cast<uint32_t>(mw * mw + mh * mh));
    const int n = std::min<int>(d < 128 ? 2 : static_cast<int>(d / 64), 8);
    ASSERT_EQ(qbvSmoothEdge_U8(pool, want.data(), mouth.pitch, mw, mh, 255 / (n + 1), n), 0);
    ASSERT_EQ(QBV_EnableAdaptiveLipMask(h, 1), 0);
    QBVAreaMask lip{};
    ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
    ASSERT_EQ(lip.rect.left, r.left);
    ASSERT_EQ(lip.rect.top, r.top);
    ASSERT_EQ(lip.rect.right, r.right);
    ASSERT_EQ(lip.rect.bottom, r.bottom);
    int64_t differ = 0, on = 0;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) {
        const int g = lip.data[static_cast<size_t>(y) * lip.pitch + x], e = want[static_cast<size_t>(y) * mouth.pitch + x];
        if (g != e && differ++ < 5) ADD_FAILURE() << "at " << x << "," << y << ": " << g << " want " << e;
        on += g != 0;
      }
    EXPECT_EQ(differ, 0);
    if (what == "alike") EXPECT_EQ(on, 0);
    else EXPECT_GT(on, N / 3);
    std::printf("%s: N %lld, S %lld, lo %d, hi %d, gain %d\n", what.c_str(), static_cast<long long>(N), static_cast<long long>(S), lo, hi, gain);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
  std::copy(kept, kept + 95, pts_);
}

TEST(LipPoints, TuneToSix) {
  QBVPoint lip[14];
  for (int i = 0; i < 7; ++i) lip[i] = QBVPoint{10 * i, i == 0 || i == 4 ? 50 : 40};
  for (int i = 0; i < 7; ++i) lip[7 + i] = QBVPoint{5 + 10 * i, 52};
  const QBVPoint keys[6] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
  QBVPoint out[6];
  ASSERT_EQ(qbvTuneLipPtsToSix(lip, keys, 2, nullptr, 0, nullptr, 0, out), 0);
  EXPECT_EQ(out[3].x, 4);
  // Mode 3: curve points in Q15; the lowest outer point below the corner line wins; an inner
  // curve that misses I5 and I6 leaves their midpoint.
  std::vector<QBVPoint> outer = {{0, 50}, {20, 60}, {20, 70}, {30, 64}, {40, 50}};
  for (auto &p : outer) p.x *= 32768, p.y *= 32768;
  std::vector<QBVPoint> in = {{7, 51}, {9, 53}};
  for (auto &p : in) p.x *= 32768, p.y *= 32768;
  ASSERT_EQ(qbvTuneLipPtsToSix(lip, keys, 3, outer.data(), 5, in.data(), 2, out), 0);
  EXPECT_EQ(out[0].x, lip[0].x);
  EXPECT_EQ(out[1].x, lip[2].x);
  EXPECT_EQ(out[2].x, lip[4].x);
  EXPECT_EQ(out[4].x, lip[9].x);
  EXPECT_EQ(out[3].x, 20);
  EXPECT_EQ(out[3].y, 70);
  EXPECT_EQ(out[5].x, (lip[12].x + lip[13].x) / 2);
  EXPECT_EQ(qbvTuneLipPtsToSix(lip, keys, 1, nullptr, 0, nullptr, 0, out), QBV_ERR_UNSUPPORTED);
}

TEST(LipMask, ModeTwoWithoutAUsableModelIsRefused) {
  TestPool pool;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  QBVAreaMask m{};
  EXPECT_EQ(QBV_GetLipMask(h, &m), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_GetMouthMask(h, &m), QBV_ERR_NOT_SET);
  EXPECT_EQ(QBV_LipStick(h, nullptr, 0, 0), QBV_ERR_PARAM);
  std::vector<QBVPoint> pts(95);
  for (int i = 0; i < 95; ++i) pts[i] = QBVPoint{100 + (i % 10) * 7, 100 + (i / 10) * 5};
  ASSERT_EQ(QBV_SetInputFaceOutline(h, pts.data(), 95), 0);
  EXPECT_EQ(QBV_GetLipMask(h, &m), QBV_ERR_NO_MODEL);
  EXPECT_EQ(m.data, nullptr);
  QBVRect area{};
  EXPECT_EQ(QBV_GetLipArea(h, &area), QBV_ERR_NO_MODEL);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

TEST(LipMask, OddPointsNeverBreakTheEngine) {
  // Random, coincident, collinear and off-image lip points on a small image: every call returns
  // a result, and the pool is whole afterwards.
  std::vector<uint8_t> models = ReadFile(kLipModels);
  ASSERT_FALSE(models.empty());
  std::vector<uint32_t> words((models.size() + 3) / 4);
  std::memcpy(words.data(), models.data(), models.size());
  std::vector<uint8_t> px(64 * 48 * 2, 128);
  const QBVImage api{QBV_FMT_YUYV, 64, 48, {px.data(), nullptr, nullptr, nullptr}, {128, 0, 0, 0}};
  std::mt19937 rng(21);
  int built = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    TestPool pool(4 << 20);
    QBVHandle *h = nullptr;
    ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
    ASSERT_EQ(QBV_SetInputImage(h, &api), 0);
    ASSERT_EQ(QBV_SetModelData(h, words.data(), static_cast<int32_t>(models.size())), 0);
    std::vector<QBVPoint> pts(95);
    const int kind = trial % 4;
    for (int i = 0; i < 95; ++i) {
      switch (kind) {
        case 0: pts[i] = QBVPoint{static_cast<int32_t>(rng() % 200) - 60, static_cast<int32_t>(rng() % 160) - 50}; break;
        case 1: pts[i] = QBVPoint{20, 20}; break;
        case 2: pts[i] = QBVPoint{static_cast<int32_t>(rng() % 64), 24}; break;
        default: pts[i] = QBVPoint{static_cast<int32_t>(rng() % 64), static_cast<int32_t>(rng() % 48)}; break;
      }
    }
    ASSERT_EQ(QBV_SetInputFaceOutline(h, pts.data(), 95), 0);
    if (trial % 2) {
      QBVPoint a[7], b[7];
      QBVPointList first{a, 7}, second{b, 7};
      ASSERT_EQ(QBV_SetLipKeyPts(h, &first, &second, 3), 0);
      QBV_EnableAdaptiveLipMask(h, trial % 3 == 0);
    }
    QBVAreaMask m{};
    const int rc = QBV_GetLipMask(h, &m);
    EXPECT_LE(rc, 0);
    built += rc == 0 && m.data != nullptr;
    QBV_GetMouthMask(h, &m);
    QBV_SetLipStickIntensity(h, 100);
    QBV_SetLipGlossIntensity(h, 100);
    EXPECT_LE(QBV_LipStick(h, &api, 0, 0), 0);
    QBVRect area{};
    QBV_GetLipArea(h, &area);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
  std::printf("lip masks built in %d of 60 odd cases\n", built);
  EXPECT_GT(built, 20);
}

// The lip model of the default model data as a model record.
struct LipModel {
  std::vector<uint8_t> px;
  QBVPoint pts[6];
  QBVModel model{};
  int w = 0, h = 0;
  bool Load() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const std::string path = kLipData + "/../../tools/makeup_art/lips/lip.png";
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    px.resize(static_cast<size_t>(w) * h);
    if (!png_image_finish_read(&image, nullptr, px.data(), w, nullptr)) return false;
    // The key points from the manifest beside the picture (the lip model's six come first).
    std::ifstream manifest(kLipData + "/../../tools/makeup_art/lips/lips.manifest");
    std::string key;
    int n = 0;
    while (n < 6 && manifest >> key)
      if (key == "point") manifest >> pts[n].x >> pts[n].y, ++n;
    if (n != 6) return false;
    model.image = QBVImage{QBV_FMT_GRAY, w, h, {px.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}};
    model.points = pts;
    model.pointCount = 6;
    return true;
  }
};

TEST(LipMask, PiecewiseWarpOntoTheModelsOwnPointsGivesTheModelsLips) {
  LipModel lm;
  ASSERT_TRUE(lm.Load());
  TestPool pool;
  // Target points: the model's, moved by (100, 50); the top point lies well above the corner
  // line, so the picture is cut along its corner line. Then the top point lowered onto the
  // corner line, which cuts along the picture's mid line between the lips.
  for (int lowered = 0; lowered < 2; ++lowered) {
    SCOPED_TRACE(lowered);
    QBVPoint p[6];
    for (int i = 0; i < 6; ++i) p[i] = QBVPoint{lm.pts[i].x + 100, lm.pts[i].y + 50};
    if (lowered) p[1].y = p[0].y;
    QBVAreaMask out{};
    ASSERT_EQ(qbvCreateLipMask(pool, p, &out, &lm.model), 0);
    int64_t both = 0, either = 0;
    for (int y = 0; y < lm.h; ++y)
      for (int x = 0; x < lm.w; ++x) {
        const bool want = lm.px[static_cast<size_t>(y) * lm.w + x] > 128 && (!lowered || y >= lm.pts[0].y);
        const int fx = x + 100, fy = y + 50;
        const bool got = fx >= out.rect.left && fx < out.rect.right && fy >= out.rect.top && fy < out.rect.bottom &&
                         out.data[static_cast<ptrdiff_t>(fy - out.rect.top) * out.pitch + (fx - out.rect.left)] > 128;
        both += want && got, either += want || got;
      }
    if (!lowered) EXPECT_GT(double(both) / double(either), 0.9);
    else EXPECT_GT(both, 1500);  // the lower lip stays where it was
    // The opening stays out of the lip mask.
    const int gap = (lm.pts[4].y + lm.pts[5].y) / 2;
    EXPECT_LT(out.data[static_cast<ptrdiff_t>(gap + 50 - out.rect.top) * out.pitch + (lm.pts[4].x + 100 - out.rect.left)], 64);
    qbvAreaMaskRelease(pool, &out);
  }
  // A closed mouth (both inner points at their midpoint) keeps no opening.
  QBVPoint c[6];
  for (int i = 0; i < 6; ++i) c[i] = QBVPoint{lm.pts[i].x + 100, lm.pts[i].y + 50};
  const QBVPoint mid{(c[4].x + c[5].x) / 2, (c[4].y + c[5].y) / 2};
  c[4] = c[5] = mid;
  QBVAreaMask closed{};
  ASSERT_EQ(qbvCreateLipMask(pool, c, &closed, &lm.model), 0);
  EXPECT_GT(closed.data[static_cast<ptrdiff_t>(mid.y - closed.rect.top) * closed.pitch + (mid.x - closed.rect.left)], 128);
  qbvAreaMaskRelease(pool, &closed);
  // Models without six points, or not one-plane, are refused.
  QBVModel bad = lm.model;
  bad.pointCount = 5;
  EXPECT_EQ(qbvCreateLipMask(pool, c, &closed, &bad), QBV_ERR_POINTS);
  bad = lm.model;
  bad.image.format = QBV_FMT_BGR;
  EXPECT_EQ(qbvCreateLipMask(pool, c, &closed, &bad), QBV_ERR_MODEL_NOT_GRAY);
  EXPECT_EQ(qbvCreateLipMask(pool, c, &closed, nullptr), QBV_ERR_NO_MODEL);
  EXPECT_TRUE(pool.Empty());
}

TEST(LipMask, TurnedMouthsKeepTheMaskAtTheirKeyPoints) {
  // Lip colour stays within a quarter of the corner distance of the key points' box and still
  // covers the middle of each lip.
  LipModel lm;
  ASSERT_TRUE(lm.Load());
  for (const auto &p : TurnedMouths()) {
    SCOPED_TRACE(p[0].x);
    TestPool pool;
    QBVAreaMask out{};
    ASSERT_EQ(qbvCreateLipMask(pool, p.data(), &out, &lm.model), 0);
    EXPECT_EQ(LipInkFarFromKeys(out, p.data()), 0);
    EXPECT_GT(LipMiddles(out, p.data()), 128);
    qbvAreaMaskRelease(pool, &out);
    EXPECT_TRUE(pool.Empty());
  }
}

TEST(LipMask, LipLineVariantWarpsAnOutlinePicture) {
  LipModel lm;
  ASSERT_TRUE(lm.Load());
  TestPool pool;
  // The lip picture's edge as an outline: pixels between 1 and 254.
  std::vector<uint8_t> edge(lm.px.size());
  for (size_t i = 0; i < edge.size(); ++i) edge[i] = lm.px[i] > 0 && lm.px[i] < 255 ? 255 : 0;
  const QBVMask pic{edge.data(), lm.w, lm.w, lm.h};
  QBVPoint p[6];
  for (int i = 0; i < 6; ++i) p[i] = QBVPoint{lm.pts[i].x + 30, lm.pts[i].y + 20};
  QBVAreaMask out{};
  ASSERT_EQ(_CreateLipLineMask(pool, p, &out, &pic, lm.pts), 0);
  int64_t on = 0, hit = 0;
  for (int y = 0; y < lm.h; ++y)
    for (int x = 0; x < lm.w; ++x) {
      if (edge[static_cast<size_t>(y) * lm.w + x] == 0) continue;
      ++on;
      const int fx = x + 30 - out.rect.left, fy = y + 20 - out.rect.top;
      if (fx >= 0 && fy >= 0 && fx < out.rect.right - out.rect.left && fy < out.rect.bottom - out.rect.top &&
          out.data[static_cast<ptrdiff_t>(fy) * out.pitch + fx] > 0)
        ++hit;
    }
  EXPECT_GT(on, 200);
  EXPECT_GE(hit * 10, on * 9);
  qbvAreaMaskRelease(pool, &out);
  EXPECT_EQ(_CreateLipLineMask(pool, p, &out, nullptr, lm.pts), QBV_ERR_PARAM);
  EXPECT_TRUE(pool.Empty());
}

TEST(LipMask, FilledContoursCutTheInnerOneOut) {
  TestPool pool;
  // A square ring in Q15: outer 10..50, inner 20..40.
  auto square = [](int a, int b) {
    std::vector<QBVPoint> p = {{a, a}, {b, a}, {b, b}, {a, b}};
    for (auto &q : p) q.x *= 32768, q.y *= 32768;
    return p;
  };
  std::vector<QBVPoint> o = square(10, 50), i = square(20, 40);
  const QBVCurve outer{o.data(), 4}, inner{i.data(), 4};
  QBVAreaMask m{};
  ASSERT_EQ(qbvCreateLipMaskByCurve(pool, &outer, &inner, 32768, &m), 0);
  auto at = [&](int x, int y) { return m.data[static_cast<ptrdiff_t>(y - m.rect.top) * m.pitch + (x - m.rect.left)]; };
  EXPECT_EQ(at(15, 30), 255);
  EXPECT_EQ(at(30, 30), 0);
  EXPECT_EQ(at(m.rect.left, m.rect.top), 0);
  EXPECT_EQ(at(10, 10), 255);  // the outer line belongs to the lips
  ASSERT_EQ(qbvCreateLipMaskByCurve(pool, &outer, nullptr, 32768, &m), 0);
  EXPECT_EQ(at(30, 30), 255);
  const QBVCurve empty{nullptr, 0};
  EXPECT_EQ(qbvCreateLipMaskByCurve(pool, &empty, nullptr, 32768, &m), QBV_ERR_UNSUPPORTED);
  qbvAreaMaskRelease(pool, &m);
  EXPECT_TRUE(pool.Empty());
}

// --- Lipstick against a reference of its steps --------------------------------------------

// The six-point reduction of the fourteen contour points: later outer points win ties of the
// cross product, earlier inner points win ties of the bisector distance.
void RefTuneToSix(const QBVPoint *lip, const std::vector<QBVPoint> &outer, const std::vector<QBVPoint> &inner, QBVPoint *out) {
  const QBVPoint *O = lip, *I = lip + 7;
  out[0] = O[0], out[1] = O[2], out[2] = O[4], out[4] = I[2];
  QBVPoint cand = O[0];
  int64_t best = 0;
  for (QBVPoint c : outer) {
    c = {c.x / 32768, c.y / 32768};
    const int64_t a = int64_t{c.x - O[0].x} * (O[4].y - O[0].y), b = int64_t{c.y - O[0].y} * (O[4].x - O[0].x);
    if (a < b && std::llabs(a - b) >= best) cand = c, best = std::llabs(a - b);
  }
  out[3] = cand;
  const int n = static_cast<int>(inner.size());
  int first = 0, second = 0;
  for (int i = 0; i < n; ++i) {
    const QBVPoint c{inner[i].x / 32768, inner[i].y / 32768};
    if ((c.x == I[5].x && c.y == I[5].y) || (c.x == I[6].x && c.y == I[6].y)) (first == 0 ? first : second) = i;
  }
  const int lo = 2 * (second - first) > n ? n - second : first, hi = 2 * (second - first) > n ? n - first : second;
  const QBVPoint m{(I[5].x + I[6].x) / 2, (I[5].y + I[6].y) / 2}, d{I[6].x - I[5].x, I[6].y - I[5].y};
  auto dist = [&](QBVPoint c) { return std::llabs(int64_t{c.y - m.y} * d.y + int64_t{c.x - m.x} * d.x); };
  QBVPoint c5 = m;
  int64_t b5 = dist(I[5]);
  for (int i = std::max(lo, 0); i < std::min(hi, n); ++i) {
    const QBVPoint c{inner[i].x / 32768, inner[i].y / 32768};
    if (dist(c) < b5) c5 = c, b5 = dist(c);
  }
  out[5] = c5;
}

// Random contours on a coarse grid, so that cross products and distances tie often.
TEST(LipPoints, TuneToSixMatchesTheReferenceWithTies) {
  std::mt19937 rng(3135);
  for (int round = 0; round < 500; ++round) {
    QBVPoint lip[14];
    for (auto &p : lip) p = {static_cast<int32_t>(rng() % 8) * 4, static_cast<int32_t>(rng() % 8) * 4};
    lip[4].x = lip[0].x + 8 + static_cast<int32_t>(rng() % 3) * 4;
    std::vector<QBVPoint> outer(4 + rng() % 20), inner(4 + rng() % 20);
    for (auto &p : outer) p = {static_cast<int32_t>(rng() % 10) * 4 * 32768, static_cast<int32_t>(rng() % 10) * 4 * 32768};
    for (auto &p : inner) {
      const int k = static_cast<int>(rng() % 6);
      p = k == 0 ? lip[12] : k == 1 ? lip[13] : QBVPoint{static_cast<int32_t>(rng() % 8) * 4, static_cast<int32_t>(rng() % 8) * 4};
      p.x *= 32768, p.y *= 32768;
      if (rng() % 3 == 0) p.x += static_cast<int32_t>(rng() % 32768);  // truncated away
    }
    QBVPoint got[6], want[6];
    ASSERT_EQ(qbvTuneLipPtsToSix(lip, nullptr, 3, outer.data(), static_cast<int32_t>(outer.size()), inner.data(),
                                 static_cast<int32_t>(inner.size()), got),
              0);
    RefTuneToSix(lip, outer, inner, want);
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(got[i].x, want[i].x) << round << " point " << i;
      ASSERT_EQ(got[i].y, want[i].y) << round << " point " << i;
    }
  }
}

// The whole effect on the photo: the gloss through its mask first, then the colour in the blend
// mode with adaptive strength and kept luma detail at level x 256 / 100, both through the
// colour blending; compared byte for byte with those steps taken by hand.
TEST_F(LipPhoto, LipstickIsGlossThenColourAtTheLevelsIntensity) {
  const uint32_t kColour = 0x3020C0;
  for (const auto &layout : kLipLayouts)
    for (int mode : {2, 3})
      for (const auto [stick, gloss] : {std::pair{37, 0}, std::pair{100, 45}, std::pair{1, 45}, std::pair{100, 1}}) {
          SCOPED_TRACE(testing::Message() << layout.name << " mode " << mode << " stick " << stick << " gloss " << gloss);
          TestPool pool(16 << 20);
          FaceImage face(photo_, layout.format), ref(photo_, layout.format);
          const QBVImage api = face.Api();
          QBVHandle *h = Handle(pool, api, mode);
          ASSERT_EQ(QBV_SetLipStickIntensity(h, stick), 0);
          ASSERT_EQ(QBV_SetLipGlossIntensity(h, gloss), 0);
          ASSERT_EQ(QBV_SetLipStickColor(h, kColour), 0);
          ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
          QBVAreaMask lip{};
          ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
          const QBVRect whole{0, 0, photo_.w, photo_.h};
          lip = qbvAreaMaskTrim(&lip, &whole);
          QBVPoint six[6];
          if (mode == 2) {
            for (int i = 0; i < 6; ++i) six[i] = h->lipKeyPts[i];
          } else {
            RefTuneToSix(h->lipPts, std::vector<QBVPoint>(h->outerLipCurveF.points, h->outerLipCurveF.points + h->outerLipCurveF.count),
                         std::vector<QBVPoint>(h->innerLipCurveF.points, h->innerLipCurveF.points + h->innerLipCurveF.count), six);
          }
          if (gloss > 0) {
            QBVAreaMask g{};
            ASSERT_EQ(qbvCreateLipGlossMask(pool, &ref.img, six, &lip, gloss * 256 / 100, &h->lipGlossModel, &g), 0);
            if (g.data) qbvImgColorByMask(&ref.img, &g, 0xFFFFFF, gloss * 256 / 100, 0);
            qbvAreaMaskRelease(pool, &g);
          }
          qbvImgColorByMask(&ref.img, &lip, kColour, stick * 256 / 100, 5);
          EXPECT_EQ(face.bytes, ref.bytes);
          EXPECT_NE(face.bytes, FaceImage(photo_, layout.format).bytes);
          QBV_UnInitialEngine(h);
      }
}

// Kept luma detail: the lips' texture survives the colour.
TEST_F(LipPhoto, LipstickKeepsTheLipsTexture) {
  TestPool pool(16 << 20);
  FaceImage face(photo_, QBV_IMG_YUYV);
  const QBVImage api = face.Api();
  QBVHandle *h = Handle(pool, api, 3);
  ASSERT_EQ(QBV_SetLipStickIntensity(h, 100), 0);
  ASSERT_EQ(QBV_SetLipGlossIntensity(h, 0), 0);
  ASSERT_EQ(QBV_SetLipStickColor(h, 0x2020D0), 0);
  auto spread = [&]() {
    double s = 0, q = 0;
    for (const auto &p : lips_) {
      const double y = qbvImgGetPixel(&face.img, p.x, p.y) >> 16;
      s += y, q += y * y;
    }
    const double n = static_cast<double>(lips_.size());
    return std::sqrt(q / n - (s / n) * (s / n));
  };
  const double before = spread();
  ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
  const double after = spread();
  std::printf("lip luma spread %.1f -> %.1f\n", before, after);
  // Replacing the luma instead of shifting it leaves about 60 % of the spread.
  EXPECT_GT(after, 0.85 * before);
  QBV_UnInitialEngine(h);
}

// The lip-area getter and the lip model setter refuse what they cannot answer or keep.
TEST_F(LipPhoto, LipAreaAndModelRefusals) {
  TestPool pool(16 << 20);
  FaceImage face(photo_, QBV_IMG_YUYV);
  const QBVImage api = face.Api();
  QBVHandle *bare = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &bare), 0);
  QBVRect area{};
  EXPECT_EQ(QBV_GetLipArea(bare, &area), QBV_ERR_NOT_SET);  // no face outline yet
  QBV_UnInitialEngine(bare);
  QBVHandle *h = Handle(pool, api, 3);
  EXPECT_EQ(QBV_GetLipArea(h, nullptr), QBV_ERR_PARAM);
  QBVModel model = h->lipModel;
  EXPECT_EQ(QBV_SetLipModel(h, &model), QBV_ERR_POINTS);  // contour lips take no lip model
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}


// Level 1 alone (intensity 2) still paints; a lip mask reaching past any image edge is cut to the
// image before the blend, so the pixels on the first and last rows and columns get the colour.
TEST_F(LipPhoto, LowestLevelAndMasksPastTheEdgesPaintTheImagePart) {
  const int W = photo_.w, H = photo_.h;
  struct Case {
    QBVRect r;
    int stick;
  };
  const Case cases[] = {{{-6, -4, 60, 50}, 70}, {{W - 50, H - 40, W + 9, H + 5}, 90}, {{-3, H - 30, 40, H + 2}, 100},
                        {{W / 3, H / 3, W / 3 + 120, H / 3 + 80}, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.r.left << "," << c.r.top << " stick " << c.stick);
    const uint32_t kColour = c.stick == 1 ? 0x00FF00 : 0x1010F0;  // green moves the skin at intensity 2
    TestPool pool(16 << 20);
    FaceImage face(photo_, QBV_IMG_YUYV), ref(photo_, QBV_IMG_YUYV);
    const QBVImage api = face.Api();
    QBVHandle *h = Handle(pool, api, 2);
    ASSERT_EQ(QBV_SetLipStickIntensity(h, c.stick), 0);
    ASSERT_EQ(QBV_SetLipGlossIntensity(h, 0), 0);
    ASSERT_EQ(QBV_SetLipSmoothIntensity(h, 0), 0);
    ASSERT_EQ(QBV_SetLipStickColor(h, kColour), 0);
    // A mask of full weight with a ramp, so that every pixel of the cut counts.
    const int mw = c.r.right - c.r.left, mh = c.r.bottom - c.r.top;
    std::vector<uint8_t> data(static_cast<size_t>(mw) * mh);
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x)
        data[static_cast<size_t>(y) * mw + x] = static_cast<uint8_t>(c.stick == 1 || x % 3 == 0 ? 255 : 128 + (x + y) % 100);
    const QBVAreaMask given{data.data(), mw, c.r};
    ASSERT_EQ(QBV_SetLipMask(h, &given), 0);
    ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
    // By hand: the part of the mask inside the image, then the blend at level x 256 / 100.
    const int l = std::max(c.r.left, 0), t = std::max(c.r.top, 0), r = std::min(c.r.right, W), b = std::min(c.r.bottom, H);
    std::vector<uint8_t> cut;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) cut.push_back(data[static_cast<size_t>(y - c.r.top) * mw + (x - c.r.left)]);
    const QBVAreaMask inside{cut.data(), r - l, {l, t, r, b}};
    qbvImgColorByMask(&ref.img, &inside, kColour, c.stick * 256 / 100, 5);
    EXPECT_NE(ref.bytes, FaceImage(photo_, QBV_IMG_YUYV).bytes);
    EXPECT_EQ(face.bytes, ref.bytes);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// Null handles and records are refused by every entry; the lip-area computation refuses a model
// without an image.
TEST_F(LipPhoto, NullHandlesAndModelsWithoutAnImageAreRefused) {
  FaceImage face(photo_, QBV_IMG_YUYV);
  const QBVImage api = face.Api();
  QBVAreaMask m{face.bytes.data(), 16, {0, 0, 16, 16}};
  QBVRect area{};
  EXPECT_EQ(QBV_LipStick(nullptr, &api, 0, 0), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetLipMask(nullptr, &m), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_GetLipArea(nullptr, &area), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetLipModel(nullptr, nullptr), QBV_ERR_PARAM);
  for (auto set : {QBV_SetLipStickIntensity, QBV_SetLipGlossIntensity, QBV_SetLipSmoothIntensity, QBV_SetLipLineIntensity,
                   QBV_EnableAdaptiveLipMask})
    EXPECT_EQ(set(nullptr, 1), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetLipStickColor(nullptr, 1), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetLipLineColor(nullptr, 1), QBV_ERR_PARAM);
  QBVPoint six[6] = {{10, 40}, {50, 20}, {90, 40}, {50, 60}, {50, 38}, {50, 42}};
  QBVModel none{};
  none.points = six;
  none.pointCount = 6;
  EXPECT_EQ(qbvLipArea(six, &none, &area), QBV_ERR_NO_MODEL);
  EXPECT_EQ(qbvLipArea(six, nullptr, &area), QBV_ERR_NO_MODEL);
  std::vector<uint8_t> pic(100 * 80, 255);
  QBVModel model = none;
  model.image = QBVImage{QBV_IMG_GRAY, 100, 80, {pic.data(), nullptr, nullptr, nullptr}, {100, 0, 0, 0}};
  model.pointCount = 5;
  EXPECT_EQ(qbvLipArea(six, &model, &area), QBV_ERR_POINTS);
  model.pointCount = 6;
  EXPECT_EQ(qbvLipArea(six, &model, &area), 0);
  // Without lip points the effect is refused before the nothing-to-do test.
  TestPool pool(4 << 20);
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  for (auto set : {QBV_SetLipStickIntensity, QBV_SetLipGlossIntensity, QBV_SetLipSmoothIntensity}) ASSERT_EQ(set(h, 0), 0);
  EXPECT_EQ(QBV_LipStick(h, &api, 0, 0), QBV_ERR_NOT_SET);
  QBV_UnInitialEngine(h);
}

// A lip mask wholly outside the image paints nothing and builds no gloss.
TEST_F(LipPhoto, LipMaskOutsideTheImagePaintsNothing) {
  TestPool pool(16 << 20);
  FaceImage face(photo_, QBV_IMG_YUYV);
  const std::vector<uint8_t> before = face.bytes;
  const QBVImage api = face.Api();
  QBVHandle *h = Handle(pool, api, 3);
  ASSERT_EQ(QBV_SetLipStickIntensity(h, 80), 0);
  ASSERT_EQ(QBV_SetLipGlossIntensity(h, 60), 0);
  std::vector<uint8_t> data(40 * 30, 255);
  for (const QBVRect r : {QBVRect{photo_.w, 10, photo_.w + 40, 40}, QBVRect{10, -30, 50, 0}}) {
    const QBVAreaMask given{data.data(), 40, r};
    ASSERT_EQ(QBV_SetLipMask(h, &given), 0);
    EXPECT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
    EXPECT_EQ(face.bytes, before);
  }
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
