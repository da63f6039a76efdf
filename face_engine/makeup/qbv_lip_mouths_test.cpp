// Lip masks on every labelled mouth of tests/data, closed and open, in both lip modes, at the
// photos' own size and enlarged 4 times: the mask keeps off the mouth opening (teeth, dark
// corners) and covers the labelled lips. With LUMETTA_WRITE_IMAGES set, each mouth before and
// after the lipstick is written there as PNGs (crop, mask over the labels, mask).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "qbv_draw.h"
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

// Per mouth and lip mode, at the photo's own size and enlarged 4 times (a mouth 180-260 pixels
// wide, as in a 12-megapixel photo): the most of the mask's weight allowed inside the labelled
// inner lip contour and the least IoU of the mask at weight 128 with the labelled lips. At the
// photos' own size the mouths are 45-80 pixels wide and the astronaut's upper lip is 2 pixels
// thick: the getter's feathering (a box of 4 pixels in mode 2, a 2-pixel inward ramp in mode 3)
// alone keeps even the labelled lips themselves, so feathered, at IoU 0.57-0.87 with 4.6-14.5 %
// of their weight in the opening (printed beside the mask's own figures).
struct Mouth {
  const char *photo, *label;
  int mode;
  double max_share[2], min_iou[2];  // own size, enlarged 4 times
};
const Mouth kMouths[] = {
    {"grace_hopper.jpg", "grace_hopper.json", 2, {0.055, 0.05}, {0.82, 0.84}},  // closed
    {"grace_hopper.jpg", "grace_hopper.json", 3, {0.01, 0.01}, {0.76, 0.86}},
    {"astronaut.png", "astronaut.json", 2, {0.085, 0.03}, {0.55, 0.67}},  // open smile, teeth showing
    {"astronaut.png", "astronaut.json", 3, {0.01, 0.01}, {0.45, 0.76}},
    {"turned_smile.png", "turned_smile.json", 2, {0.06, 0.03}, {0.69, 0.73}},  // turned, tilted, teeth showing
    {"turned_smile.png", "turned_smile.json", 3, {0.01, 0.01}, {0.55, 0.79}},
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

// The labelled lips in red (the opening dark red) and the mask in green, enlarged to about 480
// pixels across.
void WriteOverlay(const std::string &path, const Portrait &p, const QBVAreaMask &lip) {
  int l = p.photo.w, t = p.photo.h, r = 0, b = 0;
  for (const QBVPoint &q : p.outer) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
  l = std::max(l - 5, 0), t = std::max(t - 5, 0), r = std::min(r + 5, p.photo.w), b = std::min(b + 5, p.photo.h);
  const int k = std::max(1, 480 / (r - l)), ow = (r - l) * k, oh = (b - t) * k;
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

// The share of a mask's weight inside the labelled opening and its IoU at weight 128 with the
// labelled lips.
struct Score {
  double share, iou;
};
Score Measure(const Portrait &p, const QBVAreaMask &m) {
  int64_t weight = 0, in_opening = 0, both = 0, either = 0;
  for (int y = 0; y < p.photo.h; ++y)
    for (int x = 0; x < p.photo.w; ++x) {
      const size_t i = static_cast<size_t>(y) * p.photo.w + x;
      const int v = MaskAt(m, x, y);
      weight += v;
      if (p.opening[i]) in_opening += v;
      both += v >= 128 && p.lips[i], either += v >= 128 || p.lips[i];
    }
  return {weight ? double(in_opening) / double(weight) : 1.0, either ? double(both) / double(either) : 0.0};
}

// The best any lip picture can do under the getter's feathering: the labelled lips themselves,
// 255 over the lip mask's rectangle, feathered as the getter feathers a mask of that size.
Score FeatheredLabel(MMemMgrHandle pool, const Portrait &p, const QBVRect &rect, int mode) {
  QBVAreaMask m{};
  EXPECT_EQ(qbvAreaMaskCreate(pool, &m, &rect), 0);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int fx = x + rect.left, fy = y + rect.top;
      const bool in = fx >= 0 && fy >= 0 && fx < p.photo.w && fy < p.photo.h &&
                      p.lips[static_cast<size_t>(fy) * p.photo.w + fx];
      m.data[static_cast<size_t>(y) * m.pitch + x] = in ? 255 : 0;
    }
  const uint32_t d = qbvLSQRT(static_cast<uint32_t>(w * w + h * h));
  const int n = std::min<int>(d < 128 ? 2 : static_cast<int>(d / 64), 8);
  if (mode == 2)
    qbvSmoothBlock(pool, m.data, m.pitch, QBV_SAMPLE_U8, m.data, m.pitch, QBV_SAMPLE_U8, w, h, 2 * n);
  else
    qbvSmoothEdge_U8(pool, m.data, m.pitch, w, h, 255 / (n + 1), n);
  const Score s = Measure(p, m);
  qbvAreaMaskRelease(pool, &m);
  return s;
}

TEST(LipMouths, MasksKeepOffTheOpeningAndCoverTheLips) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  const char *out_dir = std::getenv("LUMETTA_WRITE_IMAGES");
  for (const Mouth &m : kMouths) {
    for (const int k : {1, 4}) {
      SCOPED_TRACE(std::string(m.photo) + " mode " + std::to_string(m.mode) + " x" + std::to_string(k));
      Portrait p;
      std::string error;
      ASSERT_TRUE(p.Load(kData + "/" + m.photo, kData + "/" + m.label, &error, k)) << error;
      TestPool pool(64 << 20);
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const QBVImage api = face.Api();
      QBVHandle *h = Handle(pool, api, p, models, m.mode);
      QBVAreaMask lip{};
      ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
      ASSERT_NE(lip.data, nullptr);
      const Score got = Measure(p, lip), best = FeatheredLabel(pool, p, lip.rect, m.mode);
      std::printf("%s x%d mode %d: %.1f%% of the weight in the opening, IoU %.3f (the labelled lips feathered: "
                  "%.1f%%, %.3f)\n",
                  m.photo, k, m.mode, 100 * got.share, got.iou, 100 * best.share, best.iou);
      EXPECT_LE(got.share, m.max_share[k > 1]);
      EXPECT_GE(got.iou, m.min_iou[k > 1]);
      if (out_dir) {
        const Photo before = face.ToBgr();
        ASSERT_EQ(QBV_SetLipStickIntensity(h, 80), 0);
        ASSERT_EQ(QBV_SetLipGlossIntensity(h, 50), 0);
        ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
        const std::string base =
            std::string(out_dir) + "/mouth_" + m.photo + "_x" + std::to_string(k) + "_mode" + std::to_string(m.mode);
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
