// Lip masks on every labelled mouth of tests/data, closed and open, in both lip modes: the mask
// keeps off the mouth opening (teeth, dark corners) and covers the labelled lips. With
// LUMETTA_WRITE_IMAGES set, each mouth before and after the lipstick is written there as a PNG.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "qbv_lip.h"
#include "qbv_lip_photo.h"
#include "qbv_test_util.h"

namespace {

using namespace lipphoto;

const std::string kData = LUMETTA_TEST_DATA;

std::vector<uint8_t> LipModels() {
  std::ifstream in(kData + "/../../tools/makeup_art/lips/lips.bin", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Per mouth and lip mode: the most of the mask's weight allowed inside the labelled inner lip
// contour and the least IoU of the mask at weight 128 with the labelled lips. Thin lips lose most
// under the feathering (a box of 4 pixels in mode 2, a 2-pixel inward ramp in mode 3): the
// astronaut's upper lip is 2 pixels thick.
struct Mouth {
  const char *photo, *label;
  int mode;
  double max_share, min_iou;
};
const Mouth kMouths[] = {
    {"grace_hopper.jpg", "grace_hopper.json", 2, 0.05, 0.82},  // closed
    {"grace_hopper.jpg", "grace_hopper.json", 3, 0.01, 0.76},
    {"astronaut.png", "astronaut.json", 2, 0.05, 0.46},  // open smile, teeth showing
    {"astronaut.png", "astronaut.json", 3, 0.01, 0.45},
    {"turned_smile.png", "turned_smile.json", 2, 0.03, 0.50},  // turned and tilted, teeth showing
    {"turned_smile.png", "turned_smile.json", 3, 0.01, 0.45},
};

QBVHandle *Handle(MMemMgrHandle pool, const QBVImage &api, const Portrait &p, const std::vector<uint8_t> &models,
                  int mode) {
  QBVHandle *h = nullptr;
  EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
  EXPECT_EQ(QBV_SetInputImage(h, &api), 0);
  EXPECT_EQ(QBV_SetModelData(h, models.data(), static_cast<int32_t>(models.size())), 0);
  EXPECT_EQ(QBV_SetInputFaceOutline(h, p.pts, 95), 0);
  if (mode == 3) {
    QBVPoint a[7], b[7];
    QBVPointList first{a, 7}, second{b, 7};
    EXPECT_EQ(QBV_SetLipKeyPts(h, &first, &second, 3), 0);
  }
  return h;
}

// Before and after side by side, cut around the mouth and enlarged.
void WriteCrop(const std::string &path, const Photo &before, const Photo &after, const Portrait &p) {
  int l = before.w, t = before.h, r = 0, b = 0;
  for (const QBVPoint &q : p.outer) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
  const int mx = (r - l) / 4 + 4, my = (b - t) / 2 + 4, w = r - l + 2 * mx;
  WriteSideBySide(path, before, after, l - mx, t - my, w, b - t + 2 * my, std::max(1, 480 / w));
}

// The labelled lips in red (the opening dark red) and the mask in green, enlarged 8 times.
void WriteOverlay(const std::string &path, const Portrait &p, const QBVAreaMask &lip) {
  int l = p.photo.w, t = p.photo.h, r = 0, b = 0;
  for (const QBVPoint &q : p.outer) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
  l = std::max(l - 5, 0), t = std::max(t - 5, 0), r = std::min(r + 5, p.photo.w), b = std::min(b + 5, p.photo.h);
  const int k = 8, ow = (r - l) * k, oh = (b - t) * k;
  std::vector<uint8_t> o(static_cast<size_t>(ow) * 3 * oh);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      const int sx = l + x / k, sy = t + y / k;
      const size_t i = static_cast<size_t>(sy) * p.photo.w + sx;
      uint8_t *d = &o[(static_cast<size_t>(y) * ow + x) * 3];
      d[2] = p.lips[i] ? 255 : p.opening[i] ? 80 : 0;
      d[1] = MaskAt(lip, sx, sy);
    }
  WritePng(path, o.data(), ow, oh, ow * 3, false);
}

TEST(LipMouths, MasksKeepOffTheOpeningAndCoverTheLips) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  const char *out_dir = std::getenv("LUMETTA_WRITE_IMAGES");
  for (const Mouth &m : kMouths) {
    Portrait p;
    std::string error;
    ASSERT_TRUE(p.Load(kData + "/" + m.photo, kData + "/" + m.label, &error)) << error;
    {
      const int mode = m.mode;
      SCOPED_TRACE(std::string(m.photo) + " mode " + std::to_string(mode));
      TestPool pool(16 << 20);
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const QBVImage api = face.Api();
      QBVHandle *h = Handle(pool, api, p, models, mode);
      QBVAreaMask lip{};
      ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
      ASSERT_NE(lip.data, nullptr);
      int64_t weight = 0, in_opening = 0, both = 0, either = 0;
      for (int y = 0; y < p.photo.h; ++y)
        for (int x = 0; x < p.photo.w; ++x) {
          const size_t i = static_cast<size_t>(y) * p.photo.w + x;
          const int v = MaskAt(lip, x, y);
          weight += v;
          if (p.opening[i]) in_opening += v;
          both += v >= 128 && p.lips[i], either += v >= 128 || p.lips[i];
        }
      ASSERT_GT(weight, 0);
      const double share = double(in_opening) / double(weight), iou = double(both) / double(either);
      std::printf("%s mode %d: %.1f%% of the weight in the opening, IoU %.3f\n", m.photo, mode, 100 * share, iou);
      EXPECT_LE(share, m.max_share);
      EXPECT_GE(iou, m.min_iou);
      if (out_dir) {
        const Photo before = face.ToBgr();
        ASSERT_EQ(QBV_SetLipStickIntensity(h, 80), 0);
        ASSERT_EQ(QBV_SetLipGlossIntensity(h, 50), 0);
        ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
        const std::string base = std::string(out_dir) + "/mouth_" + m.photo + "_mode" + std::to_string(mode);
        WriteCrop(base + ".png", before, face.ToBgr(), p);
        WriteOverlay(base + "_overlay.png", p, lip);
        WritePng(base + "_mask.png", lip.data, lip.rect.right - lip.rect.left, lip.rect.bottom - lip.rect.top,
                 lip.pitch, true);
      }
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
    }
  }
}

// The gloss mask's background step against the walks written out: from each inner pixel of
// value 1, in row order, step away in each direction until a 0 (counts) or a value of mu or more
// (does not); two counting directions clear the pixel.
TEST(LipGloss, OpenBackgroundClearsWhatTwoWalksLeave) {
  std::mt19937 rng(11);
  TestPool pool(1 << 20);
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 30);
    const int mu = 1 + static_cast<int>(rng() % 120);
    const int pitch = (w + 3) & ~3;
    std::vector<uint8_t> a(static_cast<size_t>(pitch) * h);
    for (auto &v : a) {
      const uint32_t r = rng() % 10;
      v = r < 5 ? 1 : r < 7 ? 0 : static_cast<uint8_t>(rng() % 256);
    }
    std::vector<uint8_t> b = a;
    auto at = [&](int x, int y) -> uint8_t & { return b[static_cast<size_t>(y) * pitch + x]; };
    auto walk = [&](int x, int y, int dx, int dy) {
      for (x += dx, y += dy; x >= 0 && y >= 0 && x < w && y < h; x += dx, y += dy) {
        if (at(x, y) == 0) return 1;
        if (at(x, y) >= mu) return 0;
      }
      return 0;
    };
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x)
        if (at(x, y) == 1 && walk(x, y, -1, 0) + walk(x, y, 1, 0) + walk(x, y, 0, -1) + walk(x, y, 0, 1) >= 2)
          at(x, y) = 0;
    QBVAreaMask m{a.data(), pitch, {3, 5, 3 + w, 5 + h}};
    ASSERT_EQ(qbvClearOpenBackground(pool, &m, mu), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(a[static_cast<size_t>(y) * pitch + x], b[static_cast<size_t>(y) * pitch + x])
            << "trial " << trial << " at " << x << "," << y;
    EXPECT_TRUE(pool.Empty());
  }
}

}  // namespace
