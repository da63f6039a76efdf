// Lip masks on every labelled mouth of tests/data, closed and open, in both lip modes, at the
// photos' own size and enlarged 4 times: the mask keeps off the mouth opening (teeth, dark
// corners) and covers the labelled lips. With LUMETTA_WRITE_IMAGES set, each mouth before and
// after the lipstick is written there as PNGs (crop, mask over the labels, mask).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "qbv_deform.h"
#include "qbv_draw.h"
#include "qbv_lip.h"
#include "qbv_lip_photo.h"
#include "qbv_test_util.h"

namespace {

using namespace lipphoto;

const std::string kLipMouthsData = LUMETTA_TEST_DATA;

// The gloss mask's background step written out: from each inner pixel of value 1, in row order,
// step away in each direction until a 0 (counts) or a value of mu or more (does not); two
// counting directions clear the pixel.
template <typename T>
void ClearOpenBackgroundByWalks(T *px, int pitch, int w, int h, int mu) {
  auto at = [&](int x, int y) -> T & { return px[static_cast<size_t>(y) * pitch + x]; };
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
}

std::vector<uint8_t> LipModels() {
  std::ifstream in(kLipMouthsData + "/../../tools/makeup_art/lips/lips.bin", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fixture photo with the label file of the same stem, enlarged k times.
testing::AssertionResult LoadFixture(const std::string &photo, int k, lipphoto::Portrait *p) {
  std::string error;
  if (p->Load(kLipMouthsData + "/" + photo, kLipMouthsData + "/" + photo.substr(0, photo.find('.')) + ".json", &error, k))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << error;
}

// Per mouth and lip mode, at the photo's own size and enlarged 4 times (a mouth 180-260 pixels
// wide, as in a 12-megapixel photo): the most of the mask's weight allowed inside the labelled
// inner lip contour and the least IoU of the mask at weight 128 with the labelled lips. At the
// photos' own size the mouths are 45-80 pixels wide and the astronaut's upper lip is 2 pixels
// thick: the getter's feathering (a box of 4 pixels in mode 2, a 2-pixel inward ramp in mode 3)
// alone keeps even the labelled lips themselves, so feathered, at IoU 0.57-0.87 with 4.6-14.5 %
// of their weight in the opening (printed beside the mask's own figures). Enlarged, the mode-2
// mask's rectangle (the lip picture's rectangle carried onto the face) sets the box: 10 pixels on
// Grace Hopper's 296-pixel mouth, 6 on the astronaut's. Every mask has faded to 0 at its
// rectangle's edge (the lip picture leaves room for the feathering), so the lipstick ends softly.
struct Mouth {
  const char *photo, *label;
  int mode;
  double max_share[2], min_iou[2];  // own size, enlarged 4 times
};
const Mouth kMouths[] = {
    {"grace_hopper.jpg", "grace_hopper.json", 2, {0.055, 0.047}, {0.82, 0.85}},  // closed
    {"grace_hopper.jpg", "grace_hopper.json", 3, {0.01, 0.01}, {0.76, 0.86}},
    {"astronaut.png", "astronaut.json", 2, {0.085, 0.03}, {0.55, 0.70}},  // open smile, teeth showing
    {"astronaut.png", "astronaut.json", 3, {0.01, 0.01}, {0.45, 0.76}},
    {"turned_smile.png", "turned_smile.json", 2, {0.06, 0.02}, {0.69, 0.74}},  // turned, tilted, teeth showing
    {"turned_smile.png", "turned_smile.json", 3, {0.01, 0.01}, {0.55, 0.79}},
};

QBVHandle *LipMouthsHandle(MMemMgrHandle pool, const QBVImage &api, const lipphoto::Portrait &p, const std::vector<uint8_t> &models,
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
void LipMouthsWriteCrop(const std::string &path, const lipphoto::Photo &before, const lipphoto::Photo &after, const lipphoto::Portrait &p) {
  int l = before.w, t = before.h, r = 0, b = 0;
  for (const QBVPoint &q : p.outer) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
  const int mx = (r - l) / 4 + 4, my = (b - t) / 2 + 4, w = r - l + 2 * mx;
  WriteSideBySide(path, before, after, l - mx, t - my, w, b - t + 2 * my, std::max(1, 480 / w));
}

// The labelled lips in red (the opening dark red) and the mask in green, enlarged to about 480
// pixels across.
void WriteOverlay(const std::string &path, const lipphoto::Portrait &p, const QBVAreaMask &lip) {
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
Score Measure(const lipphoto::Portrait &p, const QBVAreaMask &m) {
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
Score FeatheredLabel(MMemMgrHandle pool, const lipphoto::Portrait &p, const QBVRect &rect, int mode) {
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
      lipphoto::Portrait p;
      std::string error;
      ASSERT_TRUE(p.Load(kLipMouthsData + "/" + m.photo, kLipMouthsData + "/" + m.label, &error, k)) << error;
      TestPool pool(64 << 20);
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const QBVImage api = face.Api();
      QBVHandle *h = LipMouthsHandle(pool, api, p, models, m.mode);
      QBVAreaMask lip{};
      ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
      ASSERT_NE(lip.data, nullptr);
      const Score got = Measure(p, lip), best = FeatheredLabel(pool, p, lip.rect, m.mode);
      const int rw = lip.rect.right - lip.rect.left, rh = lip.rect.bottom - lip.rect.top;
      int edge = 0;  // the largest value on the mask's outermost rows and columns
      for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
          if (x == 0 || y == 0 || x == rw - 1 || y == rh - 1)
            edge = std::max(edge, int(lip.data[static_cast<size_t>(y) * lip.pitch + x]));
      std::printf("%s x%d mode %d: %.1f%% of the weight in the opening, IoU %.3f (the labelled lips feathered: "
                  "%.1f%%, %.3f; mask %dx%d, edge %d)\n",
                  m.photo, k, m.mode, 100 * got.share, got.iou, 100 * best.share, best.iou, rw, rh, edge);
      EXPECT_LE(got.share, m.max_share[k > 1]);
      EXPECT_GE(got.iou, m.min_iou[k > 1]);
      EXPECT_EQ(edge, 0);
      if (out_dir) {
        const lipphoto::Photo before = face.ToBgr();
        ASSERT_EQ(QBV_SetLipStickIntensity(h, 80), 0);
        ASSERT_EQ(QBV_SetLipGlossIntensity(h, 50), 0);
        ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
        const std::string base =
            std::string(out_dir) + "/mouth_" + m.photo + "_x" + std::to_string(k) + "_mode" + std::to_string(m.mode);
        LipMouthsWriteCrop(base + ".png", before, face.ToBgr(), p);
        WriteOverlay(base + "_overlay.png", p, lip);
        WritePng(base + "_mask.png", lip.data, lip.rect.right - lip.rect.left, lip.rect.bottom - lip.rect.top,
                 lip.pitch, true);
      }
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
    }
  }
}

// The affine map taking the triangle a onto the triangle b; false for a flat triangle a.
struct Affine {
  double m[6];
  bool Solve(const QBVPoint a[3], const QBVPoint b[3]) {
    const double x0 = a[0].x, y0 = a[0].y, x1 = a[1].x - x0, y1 = a[1].y - y0, x2 = a[2].x - x0, y2 = a[2].y - y0;
    const double det = x1 * y2 - x2 * y1;
    if (det == 0) return false;
    for (int k = 0; k < 2; ++k) {
      auto c = [&](const QBVPoint &q) { return double(k ? q.y : q.x); };
      const double u0 = c(b[0]), u1 = c(b[1]) - u0, u2 = c(b[2]) - u0;
      const double ca = (u1 * y2 - u2 * y1) / det, cb = (x1 * u2 - x2 * u1) / det;
      m[3 * k] = ca, m[3 * k + 1] = cb, m[3 * k + 2] = u0 - ca * x0 - cb * y0;
    }
    return true;
  }
  void Map(double x, double y, int *ox, int *oy) const {
    *ox = static_cast<int>(std::lround(m[0] * x + m[1] * y + m[2]));
    *oy = static_cast<int>(std::lround(m[3] * x + m[4] * y + m[5]));
  }
};

// A lip picture drawn from a mouth's labels through the inverse of the pieces the mask warp
// carries it by: above the picture's corner line the upper lip's halves (corner, outer top,
// inner top), below it the lower lip (both corners, outer bottom), and the opening's halves
// (corner, both inner points) taken out. 255 on the labelled lips, 0 elsewhere.
std::vector<uint8_t> PictureFromLabels(const lipphoto::Portrait &p, const QBVPoint *k, const QBVPoint *m, int w, int h) {
  auto face = [&](const std::vector<uint8_t> &region, const Affine &a, int x, int y) {
    int fx, fy;
    a.Map(x, y, &fx, &fy);
    return fx >= 0 && fy >= 0 && fx < p.photo.w && fy < p.photo.h && region[static_cast<size_t>(fy) * p.photo.w + fx];
  };
  Affine up[2], low, open[2];
  const QBVPoint mu0[3] = {m[0], m[1], m[4]}, ku0[3] = {k[0], k[1], k[4]};
  const QBVPoint mu1[3] = {m[2], m[1], m[4]}, ku1[3] = {k[2], k[1], k[4]};
  const QBVPoint ml[3] = {m[0], m[3], m[2]}, kl[3] = {k[0], k[3], k[2]};
  const QBVPoint mo0[3] = {m[0], m[4], m[5]}, ko0[3] = {k[0], k[4], k[5]};
  const QBVPoint mo1[3] = {m[2], m[4], m[5]}, ko1[3] = {k[2], k[4], k[5]};
  EXPECT_TRUE(up[0].Solve(mu0, ku0) && up[1].Solve(mu1, ku1) && low.Solve(ml, kl));
  const bool opened[2] = {open[0].Solve(mo0, ko0), open[1].Solve(mo1, ko1)};
  std::vector<uint8_t> mouth(static_cast<size_t>(w) * h, 0), gap(mouth.size(), 0), px(mouth.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double corner_y = m[0].y + double(m[2].y - m[0].y) * (x - m[0].x) / (m[2].x - m[0].x);
      const int side = x < m[4].x ? 0 : 1;
      const Affine &lip = y < corner_y ? up[side] : low;
      const size_t i = static_cast<size_t>(y) * w + x;
      mouth[i] = face(p.lips, lip, x, y) || face(p.opening, lip, x, y);
      gap[i] = opened[side] && face(p.opening, open[side], x, y);
    }
  // The warp finds the opening by a fill from the picture's middle, so the opening keeps a rim of
  // lips 2 pixels wide that closes it off from the outside.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      bool rim = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int sx = x + dx, sy = y + dy;
          rim = rim || sx < 0 || sy < 0 || sx >= w || sy >= h || !mouth[static_cast<size_t>(sy) * w + sx];
        }
      px[i] = mouth[i] && (!gap[i] || rim) ? 255 : 0;
    }
  return px;
}

// The lip mask the getter makes with a picture as the lip model.
Score MaskWithPicture(MMemMgrHandle pool, const QBVImage &api, const lipphoto::Portrait &p, const std::vector<uint8_t> &models,
                      std::vector<uint8_t> &pic, const QBVModel &frame, Score *unfeathered) {
  QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
  QBVModel model = frame;
  model.image = QBVImage{QBV_FMT_GRAY, frame.image.width, frame.image.height, {pic.data(), nullptr, nullptr, nullptr},
                         {frame.image.width, 0, 0, 0}};
  EXPECT_EQ(QBV_SetLipModel(h, &model), 0);
  QBVAreaMask lip{};
  EXPECT_EQ(QBV_GetLipMask(h, &lip), 0);
  const Score s = lip.data ? Measure(p, lip) : Score{1, 0};
  QBVModel interior = model;
  interior.image.format = QBV_IMG_GRAY;
  QBVAreaMask raw{};
  EXPECT_EQ(qbvCreateLipMask(pool, h->lipKeyPts, &raw, &interior), 0);
  *unfeathered = raw.data ? Measure(p, raw) : Score{1, 0};
  qbvAreaMaskRelease(pool, &raw);
  QBV_UnInitialEngine(h);
  return s;
}

// Lipstick at 100 (mode 2, the shipped lip picture) on the two open smiles, at the photos' own
// size and enlarged 4 times: at most 5 % of its colour change (the summed |dB| + |dG| + |dR|)
// falls inside the labelled inner lip contour, on the teeth and the inner mouth.
TEST(LipMouths, LipstickKeepsOffTheTeethOfOpenSmiles) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  for (const char *stem : {"astronaut", "turned_smile"}) {
    for (const int k : {1, 4}) {
      SCOPED_TRACE(std::string(stem) + " x" + std::to_string(k));
      lipphoto::Portrait p;
      ASSERT_TRUE(LoadFixture(std::string(stem) + ".png", k, &p));
      TestPool pool(64 << 20);
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const QBVImage api = face.Api();
      QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
      const lipphoto::Photo before = face.ToBgr();
      ASSERT_EQ(QBV_SetLipStickIntensity(h, 100), 0);
      ASSERT_EQ(QBV_SetLipGlossIntensity(h, 0), 0);
      ASSERT_EQ(QBV_SetLipStickColor(h, 0x3020C0), 0);
      ASSERT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
      const lipphoto::Photo after = face.ToBgr();
      int64_t total = 0, inside = 0;
      for (int y = 0; y < p.photo.h; ++y)
        for (int x = 0; x < p.photo.w; ++x) {
          int d = 0;
          for (int c = 0; c < 3; ++c) {
            const size_t i = static_cast<size_t>(y) * before.pitch + 3 * x + c;
            d += std::abs(int(after.bgr[i]) - int(before.bgr[i]));
          }
          total += d;
          if (p.opening[static_cast<size_t>(y) * p.photo.w + x]) inside += d;
        }
      ASSERT_GT(total, 0);
      std::printf("%s x%d: %.1f%% of the lipstick's colour change inside the mouth opening\n", stem, k,
                  100.0 * double(inside) / double(total));
      EXPECT_LE(20 * inside, total);
      QBV_UnInitialEngine(h);
    }
  }
}

// What a lip picture made for one mouth does under the mask warp's pieces: the mouth's labelled
// lips drawn into the installed picture's frame through the inverse pieces. Warped back (before
// the getter's feathering) they lie on the labelled lips (IoU 0.83-1.0). Printed beside the
// installed picture's figures: the picture feathered by the getter, and Grace Hopper's picture
// on every mouth (one picture serves all mouths).
TEST(LipMouths, APictureDrawnFromTheLabelsComesBackOnTheLabels) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  const char *stems[] = {"grace_hopper.jpg", "astronaut.png", "turned_smile.png"};
  for (const int k : {1, 4}) {
    std::vector<uint8_t> grace;
    for (const char *stem : stems) {
      SCOPED_TRACE(std::string(stem) + " x" + std::to_string(k));
      lipphoto::Portrait p;
      ASSERT_TRUE(LoadFixture(stem, k, &p));
      TestPool pool(64 << 20);
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const QBVImage api = face.Api();
      QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
      const QBVModel frame = h->lipModel;
      QBVPoint keys[6], mpts[6];
      for (int i = 0; i < 6; ++i) keys[i] = h->lipKeyPts[i], mpts[i] = frame.points[i];
      QBVAreaMask installed{};
      ASSERT_EQ(QBV_GetLipMask(h, &installed), 0);
      const Score art = Measure(p, installed);
      const Score best = FeatheredLabel(pool, p, installed.rect, 2);
      QBV_UnInitialEngine(h);
      std::vector<uint8_t> own = PictureFromLabels(p, keys, mpts, frame.image.width, frame.image.height);
      QBVModel f = frame;
      f.points = mpts;
      Score raw{}, graw{};
      const Score got = MaskWithPicture(pool, api, p, models, own, f, &raw);
      if (grace.empty()) grace = own;
      if (const char *dir = std::getenv("LUMETTA_WRITE_IMAGES"))
        WritePng(std::string(dir) + "/picture_" + stem + "_x" + std::to_string(k) + ".png", own.data(),
                 frame.image.width, frame.image.height, frame.image.width, true);
      const Score g = MaskWithPicture(pool, api, p, models, grace, f, &graw);
      std::printf("%s x%d: own picture %.1f%%, IoU %.3f (unfeathered IoU %.3f); Grace Hopper's %.1f%%, %.3f; "
                  "installed %.1f%%, %.3f; labelled lips feathered %.1f%%, %.3f\n",
                  stem, k, 100 * got.share, got.iou, raw.iou, 100 * g.share, g.iou, 100 * art.share, art.iou,
                  100 * best.share, best.iou);
      EXPECT_GE(raw.iou, 0.8);
      EXPECT_TRUE(pool.Empty());
    }
  }
}

// A test photo and the label file beside it (same stem, ".json").
// The gloss mask against its steps written out, on each labelled mouth in lip mode 2 at three
// levels: the lip mask copied; the mean of its nonzero values; the dark outside reached from the
// corners (values below half the mean, 4-connected) marked 1; the border cleared; marked pixels
// that see a 0 before a value of the mean or more in two of the four directions cleared, in row
// order, on the values as they stand; the rest of the marks back to the lip mask's values; the
// opening from the middle of the inner points marked 1. The gloss picture's halves are warped
// by the engine's own spline (tested on its own) and joined by the larger value, box-smoothed
// over their nonzero extent; where both that and the mask are at least 5 the luma is kept, the
// brightest values are stretched by the level's running count, and the result box-smoothed.
TEST(LipGloss, MaskIsItsStepsWrittenOut) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  for (const char *stem : {"grace_hopper.jpg", "astronaut.png", "turned_smile.png"}) {
    lipphoto::Portrait p;
    ASSERT_TRUE(LoadFixture(stem, 1, &p));
    TestPool pool(16 << 20);
    FaceImage face(p.photo, QBV_IMG_YUYV);
    const QBVImage api = face.Api();
    QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
    QBVAreaMask lip{};
    ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
    const QBVModel &gm = h->lipGlossModel;
    ASSERT_EQ(gm.pointCount, 6);
    const QBVPoint *k = h->lipKeyPts, *m = gm.points;
    // The last cases cut the image record's width or height through the middle of the mouth, so
    // the lip mask reaches past the image's right or bottom edge.
    for (const auto &[level, cut] : {std::pair{26, 0}, {128, 0}, {256, 0}, {128, 1}, {128, 2}}) {
      SCOPED_TRACE(std::string(stem) + " level " + std::to_string(level) + " cut " + std::to_string(cut));
      QBVImage img = face.img;
      if (cut == 1) img.width = (lip.rect.left + lip.rect.right) / 2;
      if (cut == 2) img.height = (lip.rect.top + lip.rect.bottom) / 2;
      const int iw = img.width, ih = img.height;
      QBVAreaMask got{};
      ASSERT_EQ(qbvCreateLipGlossMask(pool, &img, k, &lip, level, &gm, &got), 0);
      // The reference, over the lip mask's rectangle.
      const QBVRect r = lip.rect;
      const int w = r.right - r.left, hh = r.bottom - r.top;
      std::vector<int> v(static_cast<size_t>(w) * hh);
      auto at = [&](int x, int y) -> int & { return v[static_cast<size_t>(y) * w + x]; };
      auto L = [&](int x, int y) { return int(lip.data[static_cast<size_t>(y) * lip.pitch + x]); };
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) at(x, y) = L(x, y);
      int64_t sum = 0, count = 0;
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) {
          const int fx = x + r.left, fy = y + r.top;
          if (fx >= 0 && fy >= 0 && fx < iw && fy < ih && at(x, y)) sum += at(x, y), ++count;
        }
      ASSERT_GT(count, 0);
      const int mu = static_cast<int>(sum / count), mu2 = mu / 2;
      auto fill = [&](int sx, int sy) {
        if (sx < 0 || sy < 0 || sx >= w || sy >= hh || at(sx, sy) >= mu2) return;
        std::vector<std::pair<int, int>> todo{{sx, sy}};
        std::vector<uint8_t> seen(v.size(), 0);
        seen[static_cast<size_t>(sy) * w + sx] = 1;
        while (!todo.empty()) {
          const auto [x, y] = todo.back();
          todo.pop_back();
          at(x, y) = 1;
          const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
          for (int i = 0; i < 4; ++i)
            if (nx[i] >= 0 && ny[i] >= 0 && nx[i] < w && ny[i] < hh && !seen[static_cast<size_t>(ny[i]) * w + nx[i]] &&
                at(nx[i], ny[i]) < mu2)
              seen[static_cast<size_t>(ny[i]) * w + nx[i]] = 1, todo.push_back({nx[i], ny[i]});
        }
      };
      fill(0, 0), fill(w - 1, 0), fill(0, hh - 1), fill(w - 1, hh - 1);
      for (int x = 0; x < w; ++x) at(x, 0) = at(x, hh - 1) = 0;
      for (int y = 0; y < hh; ++y) at(0, y) = at(w - 1, y) = 0;
      ClearOpenBackgroundByWalks(v.data(), w, w, hh, mu);
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x)
          if (at(x, y) == 1) at(x, y) = L(x, y);
      fill((k[4].x + k[5].x) / 2 - r.left, (k[4].y + k[5].y) / 2 - r.top);
      // The gloss picture: top half onto the upper lip, bottom half onto the lower one.
      const int mw = gm.image.width, mh = gm.image.height;
      QBVImage half[2]{};
      QBVPoint origin[2]{};
      std::vector<uint8_t> pic(static_cast<size_t>(mw) * mh);
      for (int i = 0; i < 2; ++i) {
        std::fill(pic.begin(), pic.end(), 0);
        for (int y = i * (mh / 2); y < (i + 1) * (mh / 2); ++y)
          for (int x = 0; x < mw; ++x) pic[static_cast<size_t>(y) * mw + x] = gm.image.plane[0][static_cast<size_t>(y) * gm.image.pitch[0] + x];
        const QBVImage src{QBV_IMG_GRAY, mw, mh, {pic.data(), nullptr, nullptr, nullptr}, {mw, 0, 0, 0}};
        const QBVPoint ms[2][4] = {{m[0], m[1], m[2], m[4]}, {m[0], m[2], m[3], m[5]}};
        const QBVPoint ps[2][4] = {{k[0], k[1], k[2], k[4]}, {k[0], k[2], k[3], k[5]}};
        ASSERT_EQ(qbvDeformationGrid(pool, &src, &half[i], &origin[i], ms[i], ps[i], 4, 0, QBV_WARP_TPS, 4), 0);
      }
      std::map<std::pair<int, int>, int> graw;  // face position -> value
      int gl = INT32_MAX, gt = INT32_MAX, gr = INT32_MIN, gb = INT32_MIN;
      for (int i = 0; i < 2; ++i)
        for (int y = 0; y < half[i].height; ++y)
          for (int x = 0; x < half[i].width; ++x) {
            const int g = half[i].plane[0][static_cast<size_t>(y) * half[i].pitch[0] + x];
            if (!g) continue;
            int &d = graw[{x + origin[i].x, y + origin[i].y}];
            d = std::max(d, g);
            gl = std::min(gl, x + origin[i].x), gr = std::max(gr, x + origin[i].x);
            gt = std::min(gt, y + origin[i].y), gb = std::max(gb, y + origin[i].y);
          }
      ASSERT_FALSE(graw.empty());
      // The nonzero extent box-smoothed with block 5 (outside samples 0; the mean truncated with
      // the 23-bit reciprocal of 25, as the box smoothing does).
      auto graw_at = [&](int x, int y) {
        const auto it = graw.find({x, y});
        return it == graw.end() ? 0 : it->second;
      };
      auto G = [&](int x, int y) {
        if (x < gl || x > gr || y < gt || y > gb) return 0;
        int s = 0;
        for (int yy = y - 2; yy <= y + 2; ++yy)
          for (int xx = x - 2; xx <= x + 2; ++xx)
            if (xx >= gl && xx <= gr && yy >= gt && yy <= gb) s += graw_at(xx, yy);
        return static_cast<int>((static_cast<uint64_t>(s) * (0x800000u / 25)) >> 23);
      };
      std::vector<int> hist(256, 0);
      int64_t n = 0;
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) {
          const int fx = x + r.left, fy = y + r.top;
          const bool inside = fx >= 0 && fy >= 0 && fx < iw && fy < ih;
          if (inside && at(x, y) >= 5 && G(fx, fy) >= 5) {
            at(x, y) = face.img.plane[0][static_cast<size_t>(fy) * face.img.pitch[0] + 2 * fx];
            if (at(x, y)) ++hist[at(x, y)], ++n;
          } else {
            at(x, y) = 0;
          }
        }
      if (n > 0) {
        int lo = -1, hi = -1;
        int64_t run = 0;
        for (int i = 255; i >= 0 && lo < 0; --i) {
          run += hist[i];
          if (hi < 0 && run * 16384 >= n * level) hi = i;
          if (run * 2048 >= n * level) lo = i;
        }
        if (hi < 0) hi = lo;
        const int E = lo == hi ? hi + 1 : hi, D = lo == hi ? 1 : hi - lo;
        for (int &x : v)
          if (x) x = std::min(x < lo ? 0 : x >= E ? E : (x - lo) * E / D, 255);
      }
      // Box 3 over the whole rectangle, outside samples 0, the mean with the reciprocal of 9.
      std::vector<int> want(v.size());
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) {
          int s = 0;
          for (int yy = y - 1; yy <= y + 1; ++yy)
            for (int xx = x - 1; xx <= x + 1; ++xx)
              if (xx >= 0 && yy >= 0 && xx < w && yy < hh) s += at(xx, yy);
          want[static_cast<size_t>(y) * w + x] = static_cast<int>((static_cast<uint64_t>(s) * (0x800000u / 9)) >> 23);
        }
      ASSERT_EQ(got.rect.left, r.left);
      ASSERT_EQ(got.rect.top, r.top);
      int64_t bright = 0;
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(int(got.data[static_cast<size_t>(y) * got.pitch + x]), want[static_cast<size_t>(y) * w + x])
              << x << "," << y;
          bright += want[static_cast<size_t>(y) * w + x] > 0;
        }
      EXPECT_GT(bright, 0);
      qbvAreaMaskRelease(pool, &got);
      for (QBVImage &im : half) qbvImgRelease(pool, &im);
    }
    // Missing arguments are refused.
    QBVAreaMask none{};
    EXPECT_EQ(qbvCreateLipGlossMask(pool, nullptr, k, &lip, 128, &gm, &none), QBV_ERR_PARAM);
    EXPECT_EQ(qbvCreateLipGlossMask(pool, &face.img, nullptr, &lip, 128, &gm, &none), QBV_ERR_PARAM);
    EXPECT_EQ(qbvCreateLipGlossMask(pool, &face.img, k, nullptr, 128, &gm, &none), QBV_ERR_PARAM);
    EXPECT_EQ(qbvCreateLipGlossMask(pool, &face.img, k, &lip, 128, &gm, nullptr), QBV_ERR_PARAM);
    QBVAreaMask empty = lip;
    empty.data = nullptr;
    EXPECT_EQ(qbvCreateLipGlossMask(pool, &face.img, k, &empty, 128, &gm, &none), QBV_ERR_PARAM);
    EXPECT_EQ(none.data, nullptr);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// The highlight stretch where a running count lands exactly on its bound. Flat lips of 255 with
// a flat gloss picture carried onto them by a plain shift; the image dark (luma 0, never counted)
// but for a 24 x 24 square of luma 100 in the middle with blocks of 200 (and 150) in it, so
// N = 576. The stretched values, box-smoothed as the mask is (3 x 3 mean with the 23-bit
// reciprocal of 9, outside samples 0), are the whole mask:
// - 9 at 200, level 256: 9 x 16384 = 576 x 256, so hi = 200 at its bound and lo = 100; 200 stays
//   200 (199 where the box covers the block), 100 goes to 0.
// - 72 at 200, level 256: 72 x 2048 = 576 x 256, so lo = hi = 200 and 200 maps to
//   (200 - 200) x 201 = 0: nothing is left.
// - 16 at 200 and 10 at 150, level 128: hi = 200, lo = 100 (26 x 2048 falls short of 576 x 128);
//   150 becomes 50 x 200 / 100 = 100, and 3 pixels of luma 1 go to 0 with the rest below lo.
// Then squares of other sizes, where a count misses its bound by less than itself:
// - 20 x 29 (N = 580) with 8 at 200, level 226: 8 x 16384 = 131072 falls 8 short of 580 x 226,
//   so hi = lo = 100 and 200 maps to (200 - 100) x 101 / 1, capped at E = 101 (a box over 6 of the
//   2 x 4 block: 606 x 932067 >> 23 = 67).
// - 23 x 25 (N = 575) with 16 at 200, level 57: 16 x 2048 = 32768 falls 7 short of 575 x 57, so
//   lo = 100 and hi = 200 as in the first case.
TEST(LipGloss, StretchBoundsReachedExactly) {
  constexpr int kW = 200, kH = 150;
  const QBVRect lip_rect{40, 30, 160, 120};
  const int mw = 120, mh = 90;
  std::vector<uint8_t> pic(static_cast<size_t>(mw) * mh, 255);
  QBVPoint m[6] = {{10, 45}, {60, 10}, {110, 45}, {60, 80}, {60, 40}, {60, 50}}, k[6];
  for (int i = 0; i < 6; ++i) k[i] = QBVPoint{m[i].x + lip_rect.left, m[i].y + lip_rect.top};
  QBVModel gm{};
  gm.image = QBVImage{QBV_FMT_GRAY, mw, mh, {pic.data(), nullptr, nullptr, nullptr}, {mw, 0, 0, 0}};
  gm.points = m;
  gm.pointCount = 6;
  struct Block {
    int x0, y0, x1, y1, luma, want;  // want: the stretched value
  };
  struct Case {
    const char *what;
    int level;
    QBVRect square;  // luma 100
    std::vector<Block> blocks;
    int centre;  // the mask at the middle of the first block
  };
  const Case kCases[] = {
      {"hi bound", 256, {88, 63, 112, 87}, {{99, 74, 102, 77, 200, 200}}, 199},
      {"lo bound", 256, {88, 63, 112, 87}, {{96, 71, 104, 80, 200, 0}}, 0},
      {"between", 128, {88, 63, 112, 87}, {{98, 73, 102, 77, 200, 200}, {90, 65, 100, 66, 150, 100}, {105, 80, 108, 81, 1, 0}}, 199},
      {"short of hi", 226, {90, 61, 110, 90}, {{99, 74, 101, 78, 200, 101}}, 67},
      {"short of lo", 57, {89, 63, 112, 88}, {{98, 73, 102, 77, 200, 200}}, 199},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const int pitch = 2 * kW;
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * kH, 128);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bytes[static_cast<size_t>(y) * pitch + 2 * x] = 0;
    std::vector<int> stretched(static_cast<size_t>(kW) * kH, 0);
    auto put = [&](int x0, int y0, int x1, int y1, int luma, int want) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          bytes[static_cast<size_t>(y) * pitch + 2 * x] = static_cast<uint8_t>(luma), stretched[static_cast<size_t>(y) * kW + x] = want;
    };
    put(c.square.left, c.square.top, c.square.right, c.square.bottom, 100, 0);
    for (const Block &b : c.blocks) put(b.x0, b.y0, b.x1, b.y1, b.luma, b.want);
    const QBVImage img{QBV_IMG_YUYV, kW, kH, {bytes.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
    TestPool pool(16 << 20);
    QBVAreaMask lip{}, got{};
    ASSERT_EQ(qbvAreaMaskCreate(pool, &lip, &lip_rect), 0);
    qbvAreaMaskSet(&lip, 255);
    ASSERT_EQ(qbvCreateLipGlossMask(pool, &img, k, &lip, c.level, &gm, &got), 0);
    ASSERT_EQ(got.rect.left, lip_rect.left);
    ASSERT_EQ(got.rect.top, lip_rect.top);
    ASSERT_EQ(got.rect.right, lip_rect.right);
    ASSERT_EQ(got.rect.bottom, lip_rect.bottom);
    int64_t differ = 0;
    for (int y = lip_rect.top; y < lip_rect.bottom; ++y)
      for (int x = lip_rect.left; x < lip_rect.right; ++x) {
        int s = 0;
        for (int yy = y - 1; yy <= y + 1; ++yy)
          for (int xx = x - 1; xx <= x + 1; ++xx)
            if (xx >= lip_rect.left && yy >= lip_rect.top && xx < lip_rect.right && yy < lip_rect.bottom)
              s += stretched[static_cast<size_t>(yy) * kW + xx];
        const int want = static_cast<int>((static_cast<uint64_t>(s) * (0x800000u / 9)) >> 23);
        const int g = MaskAt(got, x, y);
        if (g != want && differ++ < 5) ADD_FAILURE() << "at " << x << "," << y << ": " << g << " want " << want;
      }
    EXPECT_EQ(differ, 0);
    const Block &b = c.blocks[0];
    EXPECT_EQ(MaskAt(got, (b.x0 + b.x1 - 1) / 2, (b.y0 + b.y1 - 1) / 2), c.centre);
    qbvAreaMaskRelease(pool, &got);
    qbvAreaMaskRelease(pool, &lip);
    EXPECT_TRUE(pool.Empty());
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
    ClearOpenBackgroundByWalks(b.data(), pitch, w, h, mu);
    QBVAreaMask m{a.data(), pitch, {3, 5, 3 + w, 5 + h}};
    ASSERT_EQ(qbvClearOpenBackground(pool, &m, mu), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(a[static_cast<size_t>(y) * pitch + x], b[static_cast<size_t>(y) * pitch + x])
            << "trial " << trial << " at " << x << "," << y;
    EXPECT_TRUE(pool.Empty());
  }
}

// The same on rows built of runs, as a mask's background, lips and their edges are: long runs of
// 1, runs of values just below and at or above mu, zeros, for the edge cases of mu (0 and 1, where
// even a 1 ends a walk, up to 255 and beyond, where nothing nonzero does).
TEST(LipGloss, OpenBackgroundClearsWhatTwoWalksLeaveOnRuns) {
  std::mt19937 rng(12);
  TestPool pool(1 << 20);
  int64_t cleared = 0;  // pixels the step changed, over all cases
  for (const int mu : {0, 1, 2, 3, 64, 200, 255, 256, 400})
    for (int trial = 0; trial < 12; ++trial) {
      const int w = 3 + static_cast<int>(rng() % 78), h = 3 + static_cast<int>(rng() % 38);
      const int pitch = w + static_cast<int>(rng() % 5);
      std::vector<uint8_t> a(static_cast<size_t>(pitch) * h);
      const int m = std::clamp(mu, 1, 255);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w;) {
          const int len = 1 + static_cast<int>(rng() % 12), kind = static_cast<int>(rng() % 6);
          for (int i = 0; i < len && x < w; ++i, ++x) {
            uint8_t &v = a[static_cast<size_t>(y) * pitch + x];
            v = kind < 3    ? 1
                : kind == 3 ? 0
                : kind == 4 ? static_cast<uint8_t>(std::max(1, m - 1 - static_cast<int>(rng() % 3)))
                            : static_cast<uint8_t>(std::min(255, m + static_cast<int>(rng() % 3)));
          }
        }
      const std::vector<uint8_t> before = a;
      std::vector<uint8_t> b = a;
      ClearOpenBackgroundByWalks(b.data(), pitch, w, h, mu);
      QBVAreaMask mask{a.data(), pitch, {-2, 7, w - 2, 7 + h}};
      ASSERT_EQ(qbvClearOpenBackground(pool, &mask, mu), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < pitch; ++x) {
          ASSERT_EQ(a[static_cast<size_t>(y) * pitch + x], b[static_cast<size_t>(y) * pitch + x])
              << "mu " << mu << " trial " << trial << " at " << x << "," << y;
          cleared += before[static_cast<size_t>(y) * pitch + x] != b[static_cast<size_t>(y) * pitch + x];
        }
      EXPECT_TRUE(pool.Empty());
    }
  EXPECT_GT(cleared, 1000);
}

// The gloss mask reads only the image's luma: every layout that holds the same luma gives the
// same mask, byte for byte (the luma read along rows at the layout's own step, or pixel by pixel
// for the layouts without an even step).
TEST(LipGloss, MaskIsTheSameInEveryLayout) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  for (const char *stem : {"grace_hopper.jpg", "astronaut.png", "turned_smile.png"}) {
    lipphoto::Portrait p;
    ASSERT_TRUE(LoadFixture(stem, 1, &p));
    TestPool pool(16 << 20);
    FaceImage face(p.photo, QBV_IMG_YUYV);
    const QBVImage api = face.Api();
    QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
    QBVAreaMask lip{};
    ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
    const QBVModel &gm = h->lipGlossModel;
    QBVAreaMask want{};
    ASSERT_EQ(qbvCreateLipGlossMask(pool, &face.img, h->lipKeyPts, &lip, 128, &gm, &want), 0);
    // The YUYV samples laid out again: Y, U, V of pixel x at these byte offsets of a row (pairs
    // of pixels share U and V), one plane.
    const int w = face.img.width, hh = face.img.height;
    auto yuyv = [&](int x, int y, int c) {  // c: 0 Y, 1 U, 2 V
      const uint8_t *r = face.img.plane[0] + static_cast<ptrdiff_t>(y) * face.img.pitch[0];
      return c == 0 ? r[2 * x] : r[4 * (x / 2) + (c == 1 ? 1 : 3)];
    };
    struct Layout {
      uint32_t format;
      int bytes_per_pair;
    };
    for (const Layout l : {Layout{QBV_IMG_UYVY, 4}, Layout{QBV_IMG_YYUV, 4}, Layout{QBV_IMG_YUV, 6},
                           Layout{QBV_IMG_GRAY, 2}, Layout{QBV_IMG_YUV420PLANAR, 0}}) {
      SCOPED_TRACE(std::string(stem) + " layout " + std::to_string(l.format));
      std::unique_ptr<FaceImage> planar;
      std::vector<uint8_t> bytes;
      QBVImage img{};
      if (l.format == QBV_IMG_YUV420PLANAR) {
        planar = std::make_unique<FaceImage>(p.photo, QBV_IMG_YUV420PLANAR);
        img = planar->img;
      } else {
        const int pitch = ((w + 1) / 2 * l.bytes_per_pair + 3) & ~3;
        bytes.assign(static_cast<size_t>(pitch) * hh, 0);
        for (int y = 0; y < hh; ++y)
          for (int x = 0; x < w; ++x) {
            uint8_t *r = bytes.data() + static_cast<size_t>(y) * pitch;
            const int pair = 4 * (x / 2), odd = x % 2;
            switch (l.format) {
              case QBV_IMG_UYVY:
                r[2 * x + 1] = yuyv(x, y, 0), r[pair] = yuyv(x, y, 1), r[pair + 2] = yuyv(x, y, 2);
                break;
              case QBV_IMG_YYUV:
                r[pair + odd] = yuyv(x, y, 0), r[pair + 2] = yuyv(x, y, 1), r[pair + 3] = yuyv(x, y, 2);
                break;
              case QBV_IMG_YUV:
                r[3 * x] = yuyv(x, y, 0), r[3 * x + 1] = yuyv(x, y, 1), r[3 * x + 2] = yuyv(x, y, 2);
                break;
              default:
                r[x] = yuyv(x, y, 0);
            }
          }
        img = QBVImage{l.format, w, hh, {bytes.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
      }
      // The 4:2:0 photo has its own luma (converted from the photo, not from the YUYV samples):
      // its reference is the YUYV image with that luma.
      std::vector<uint8_t> same_luma;
      QBVImage ref_img = face.img;
      QBVAreaMask ref = want;
      if (planar) {
        same_luma.assign(face.bytes.begin(), face.bytes.end());
        for (int y = 0; y < hh; ++y)
          for (int x = 0; x < w; ++x)
            same_luma[static_cast<size_t>(y) * face.img.pitch[0] + 2 * x] =
                planar->img.plane[0][static_cast<size_t>(y) * planar->img.pitch[0] + x];
        ref_img.plane[0] = same_luma.data();
        ref = QBVAreaMask{};
        ASSERT_EQ(qbvCreateLipGlossMask(pool, &ref_img, h->lipKeyPts, &lip, 128, &gm, &ref), 0);
      }
      QBVAreaMask got{};
      ASSERT_EQ(qbvCreateLipGlossMask(pool, &img, h->lipKeyPts, &lip, 128, &gm, &got), 0);
      ASSERT_EQ(got.rect.left, ref.rect.left);
      ASSERT_EQ(got.rect.top, ref.rect.top);
      ASSERT_EQ(got.rect.right, ref.rect.right);
      ASSERT_EQ(got.rect.bottom, ref.rect.bottom);
      int64_t bright = 0;
      for (int y = 0; y < ref.rect.bottom - ref.rect.top; ++y)
        for (int x = 0; x < ref.rect.right - ref.rect.left; ++x) {
          const uint8_t v = ref.data[static_cast<size_t>(y) * ref.pitch + x];
          ASSERT_EQ(got.data[static_cast<size_t>(y) * got.pitch + x], v) << x << "," << y;
          bright += v > 0;
        }
      EXPECT_GT(bright, 0);
      qbvAreaMaskRelease(pool, &got);
      if (planar) qbvAreaMaskRelease(pool, &ref);
    }
    qbvAreaMaskRelease(pool, &want);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// The gloss mask's span fill against the generic seed fill, on pictures of smooth blobs, noise
// and thin walls, from seeds everywhere (outside too), levels 0 to 256 and fill values that are
// and are not in the picture; a pool too small for its span stack gives -201.
TEST(LipGloss, SpanFillIsTheSeedFill) {
  std::mt19937 rng(20);
  TestPool pool(8 << 20);
  int64_t filled = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 50), pitch = w + static_cast<int>(rng() % 5);
    std::vector<uint8_t> a(static_cast<size_t>(pitch) * h);
    const int kind = trial % 3;
    const double cx = rng() % (w + 1), cy = rng() % (h + 1), r = 3 + rng() % 30;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < pitch; ++x) {
        uint8_t v;
        if (kind == 0) {  // a soft blob on a dark ground, speckled
          const double d = std::hypot(x - cx, y - cy) / r;
          v = static_cast<uint8_t>(std::clamp(255.0 * (1.2 - d), 0.0, 255.0));
          if (rng() % 9 == 0) v = static_cast<uint8_t>(rng() % 4);
        } else if (kind == 1) {
          v = static_cast<uint8_t>(rng() % 256 < 100 ? rng() % 256 : rng() % 8);
        } else {  // walls one pixel thick, with gaps
          v = (x % 7 == 3 && rng() % 6) || (y % 5 == 2 && rng() % 6) ? 200 : static_cast<uint8_t>(rng() % 3);
        }
        a[static_cast<size_t>(y) * pitch + x] = v;
      }
    const int refs[] = {0, 1, 2, 3, 64, 127, 128, 255, 256};
    const int ref = refs[rng() % 9];
    const uint8_t fill = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng() % 4);
    std::vector<uint8_t> b(a);
    QBVMask ma{a.data(), pitch, w, h}, mb{b.data(), pitch, w, h};
    for (int k = 0; k < 4; ++k) {
      const int x = static_cast<int>(rng() % (w + 4)) - 2, y = static_cast<int>(rng() % (h + 4)) - 2;
      ASSERT_GE(qbvMaskFillBySeed(pool, &ma, &ma, nullptr, x, y, qbvfunIsLess, ref, nullptr, fill), 0);
      ASSERT_EQ(qbvFillBelowBySpans(pool, &mb, x, y, ref, fill), 0);
      for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(b[i], a[i]) << "trial " << trial << " seed " << x << "," << y << " ref " << ref << " at " << i;
    }
    for (size_t i = 0; i < a.size(); ++i) filled += a[i] == fill;
  }
  EXPECT_GT(filled, 20000);
  EXPECT_TRUE(pool.Empty());
  // A comb (a row with 100 teeth hanging from it) needs 100 spans at once: a pool with room for
  // fewer refuses.
  std::vector<uint8_t> c(200 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) c[static_cast<size_t>(y) * 200 + x] = (y == 0 || x % 2 == 0) ? 0 : 9;
  TestPool tiny(1024);
  QBVMask mc{c.data(), 200, 200, 200};
  EXPECT_EQ(qbvFillBelowBySpans(tiny, &mc, 0, 0, 5, 1), QBV_ERR_NO_MEMORY);
  EXPECT_TRUE(tiny.Empty());
  EXPECT_EQ(qbvFillBelowBySpans(pool, nullptr, 0, 0, 5, 1), 0);
}

// Two gloss masks are the same: rectangle and every value.
void ExpectSameMask(const QBVAreaMask &want, const QBVAreaMask &got, const std::string &what) {
  ASSERT_EQ(got.rect.left, want.rect.left) << what;
  ASSERT_EQ(got.rect.top, want.rect.top) << what;
  ASSERT_EQ(got.rect.right, want.rect.right) << what;
  ASSERT_EQ(got.rect.bottom, want.rect.bottom) << what;
  for (int y = 0; y < want.rect.bottom - want.rect.top; ++y)
    for (int x = 0; x < want.rect.right - want.rect.left; ++x)
      ASSERT_EQ(got.data[static_cast<size_t>(y) * got.pitch + x], want.data[static_cast<size_t>(y) * want.pitch + x])
          << what << " at " << x << "," << y;
}

// The gloss mask made with a keep against the same mask made afresh, on each labelled mouth
// (own size and 4 times), over a run of calls that change one input at a time: a kept call reads
// only the image, so a new image or level takes the kept pixels, while one byte of the lip
// mask, a key point moved by one pixel, one byte of the gloss model or a narrower image makes it
// start again. Every mask equals the fresh one byte for byte.
TEST(LipGloss, KeptMaskIsTheFreshMaskOverChangingInputs) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  for (const char *stem : {"grace_hopper.jpg", "astronaut.png", "turned_smile.png"})
    for (const int k : {1, 4}) {
      SCOPED_TRACE(std::string(stem) + " x" + std::to_string(k));
      lipphoto::Portrait p;
      ASSERT_TRUE(LoadFixture(stem, k, &p));
      TestPool pool(64 << 20);
      FaceImage face(p.photo, QBV_IMG_YUYV);
      const QBVImage api = face.Api();
      QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
      QBVAreaMask stored{};
      ASSERT_EQ(QBV_GetLipMask(h, &stored), 0);
      // A lip mask of our own, so that one byte of it can change in place.
      QBVAreaMask lip{};
      ASSERT_EQ(qbvAreaMaskCreate(pool, &lip, &stored.rect), 0);
      qbvAreaMaskCpy(&stored, &lip);
      std::vector<uint8_t> model_px(h->lipGlossModel.image.plane[0],
                                    h->lipGlossModel.image.plane[0] +
                                        static_cast<size_t>(h->lipGlossModel.image.pitch[0]) *
                                            h->lipGlossModel.image.height);
      QBVModel gm = h->lipGlossModel;
      gm.image.plane[0] = model_px.data();
      QBVPoint pts[6];
      for (int i = 0; i < 6; ++i) pts[i] = h->lipKeyPts[i];
      // The same photo with its luma changed (y / 2 + (y * y) / 512: the bright parts more apart).
      std::vector<uint8_t> brighter(face.bytes);
      for (size_t i = 0; i < brighter.size(); i += 2) brighter[i] = static_cast<uint8_t>(brighter[i] / 2 + brighter[i] * brighter[i] / 512);
      QBVImage bright = face.img;
      bright.plane[0] = brighter.data();
      QBVImage narrow = face.img;  // cut through the lip mask
      narrow.width = (lip.rect.left + lip.rect.right) / 2;
      const int lw = lip.rect.right - lip.rect.left, lh = lip.rect.bottom - lip.rect.top;
      uint8_t *lip_byte = lip.data + static_cast<size_t>(lh / 2) * lip.pitch + lw / 2;
      uint8_t *model_byte = &*std::max_element(model_px.begin(), model_px.end());  // the brightest highlight
      struct Step {
        const char *what;
        std::function<void()> change;
        const QBVImage *image;
        int level;
        bool reused;  // the call takes the kept pixels
      };
      const Step steps[] = {
          {"first", [] {}, &face.img, 128, false},
          {"same", [] {}, &face.img, 128, true},
          {"other level", [] {}, &face.img, 256, true},
          {"brighter image", [] {}, &bright, 64, true},
          {"lip byte", [&] { *lip_byte ^= 0x40; }, &face.img, 128, false},
          {"lip byte again", [] {}, &face.img, 128, true},
          {"lip byte back", [&] { *lip_byte ^= 0x40; }, &face.img, 128, false},
          {"point moved", [&] { pts[4].y += 1; }, &face.img, 128, false},
          {"point back", [&] { pts[4].y -= 1; }, &bright, 128, false},
          {"model byte", [&] { *model_byte ^= 0x10; }, &face.img, 128, false},
          {"model byte back", [&] { *model_byte ^= 0x10; }, &face.img, 128, false},
          {"narrow image", [] {}, &narrow, 128, false},
          {"whole image", [] {}, &face.img, 128, false},
          {"whole again", [] {}, &bright, 200, true},
      };
      QBVGlossKeep *keep = nullptr;
      int reused = 0;
      for (const Step &s : steps) {
        s.change();
        QBVAreaMask want{}, got{};
        ASSERT_EQ(qbvCreateLipGlossMask(pool, s.image, pts, &lip, s.level, &gm, &want), 0) << s.what;
        QBVRect reach{};
        ASSERT_EQ(qbvCreateLipGlossMaskKept(pool, s.image, pts, &lip, s.level, &gm, &got, &keep, &reach), 0) << s.what;
        ASSERT_NE(keep, nullptr) << s.what;
        reused = s.reused ? reused + 1 : 0;
        EXPECT_EQ(keep->reused, reused) << s.what;
        ASSERT_NO_FATAL_FAILURE(ExpectSameMask(want, got, s.what));
        // Every nonzero value lies in the reach.
        int64_t bright_px = 0;
        for (int y = 0; y < want.rect.bottom - want.rect.top; ++y)
          for (int x = 0; x < want.rect.right - want.rect.left; ++x) {
            if (want.data[static_cast<size_t>(y) * want.pitch + x] == 0) continue;
            ++bright_px;
            const int fx = x + want.rect.left, fy = y + want.rect.top;
            ASSERT_TRUE(fx >= reach.left && fx < reach.right && fy >= reach.top && fy < reach.bottom)
                << s.what << " at " << fx << "," << fy;
          }
        EXPECT_GT(bright_px, 0) << s.what;
        qbvAreaMaskRelease(pool, &want);
        qbvAreaMaskRelease(pool, &got);
      }
      qbvGlossKeepRelease(pool, &keep);
      EXPECT_EQ(keep, nullptr);
      qbvAreaMaskRelease(pool, &lip);
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
    }
}

// The gloss blend's part of a mask: the reach widened to even edges, cut to the mask, with the
// data pointer moved along.
TEST(LipGloss, BlendPartHasEvenEdgesInsideTheMask) {
  std::vector<uint8_t> px(64 * 40);
  const QBVAreaMask mask{px.data(), 64, {3, 5, 40, 31}};
  struct Case {
    QBVRect reach, want;
  };
  const Case cases[] = {
      {{10, 10, 20, 20}, {10, 10, 20, 20}}, {{11, 11, 21, 21}, {10, 10, 22, 22}},
      {{4, 6, 39, 30}, {4, 6, 40, 30}},     {{3, 5, 40, 31}, {3, 5, 40, 31}},
      {{0, 0, 100, 100}, {3, 5, 40, 31}},   {{13, 7, 14, 8}, {12, 6, 14, 8}},
      {{38, 29, 39, 30}, {38, 28, 40, 30}}, {{50, 40, 60, 50}, {50, 40, 40, 31}},
  };
  for (const Case &c : cases) {
    const QBVAreaMask got = qbvGlossBlendPart(&mask, &c.reach);
    SCOPED_TRACE(std::to_string(c.reach.left) + "," + std::to_string(c.reach.top) + "," + std::to_string(c.reach.right) +
                 "," + std::to_string(c.reach.bottom));
    if (c.want.left >= c.want.right || c.want.top >= c.want.bottom) {
      EXPECT_TRUE(got.rect.left >= got.rect.right || got.rect.top >= got.rect.bottom);
      continue;
    }
    EXPECT_EQ(got.rect.left, c.want.left);
    EXPECT_EQ(got.rect.top, c.want.top);
    EXPECT_EQ(got.rect.right, c.want.right);
    EXPECT_EQ(got.rect.bottom, c.want.bottom);
    EXPECT_EQ(got.pitch, 64);
    EXPECT_EQ(got.data, px.data() + (c.want.top - 5) * 64 + (c.want.left - 3));
  }
}

// A lip half whose four points lie on one line carries no gloss picture: the other half's still
// makes the gloss. Upper and lower lips flattened in turn (in the key points handed to the gloss
// only; the lip mask is the real one): the mask equals the one made with that half's outer point
// back in place (so its warp runs) and that half's rows of the gloss model cleared.
TEST(LipGloss, AFlatHalfLeavesTheOthersGloss) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  for (const char *stem : {"grace_hopper.jpg", "turned_smile.png"}) {
    lipphoto::Portrait p;
    ASSERT_TRUE(LoadFixture(stem, 1, &p));
    TestPool pool(16 << 20);
    FaceImage face(p.photo, QBV_IMG_YUYV);
    const QBVImage api = face.Api();
    QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
    QBVAreaMask lip{};
    ASSERT_EQ(QBV_GetLipMask(h, &lip), 0);
    const QBVModel gm = h->lipGlossModel;
    const int mw = gm.image.width, mh = gm.image.height;
    for (const int flat : {0, 1}) {  // 0 the upper half, 1 the lower half
      SCOPED_TRACE(std::string(stem) + (flat ? " lower" : " upper"));
      const QBVPoint *k = h->lipKeyPts;
      // The second corner moved (by under 4 pixels) so that points a half and a quarter of the
      // way along the corner line fall on whole pixels; the flat half's outer point goes to the
      // half, its inner point to a quarter from one corner.
      QBVPoint k2[6];
      for (int i = 0; i < 6; ++i) k2[i] = k[i];
      const QBVPoint a = k[0];
      k2[2] = QBVPoint{a.x + 4 * ((k[2].x - a.x) / 4), a.y + 4 * ((k[2].y - a.y) / 4)};
      const int dx = k2[2].x - a.x, dy = k2[2].y - a.y;
      k2[flat ? 3 : 1] = QBVPoint{a.x + dx / 2, a.y + dy / 2};
      k2[flat ? 5 : 4] = flat ? QBVPoint{a.x + 3 * dx / 4, a.y + 3 * dy / 4} : QBVPoint{a.x + dx / 4, a.y + dy / 4};
      QBVAreaMask got{};
      ASSERT_EQ(qbvCreateLipGlossMask(pool, &face.img, k2, &lip, 128, &gm, &got), 0);
      std::vector<uint8_t> pic(static_cast<size_t>(mw) * mh);
      for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
          pic[static_cast<size_t>(y) * mw + x] = (flat == 0 ? y < mh / 2 : y >= mh / 2)
                                                     ? 0
                                                     : gm.image.plane[0][static_cast<size_t>(y) * gm.image.pitch[0] + x];
      QBVModel cleared = gm;
      cleared.image.plane[0] = pic.data();
      cleared.image.pitch[0] = mw;
      QBVPoint k3[6];
      for (int i = 0; i < 6; ++i) k3[i] = k2[i];
      k3[flat ? 3 : 1] = k[flat ? 3 : 1];
      QBVAreaMask want{};
      ASSERT_EQ(qbvCreateLipGlossMask(pool, &face.img, k3, &lip, 128, &cleared, &want), 0);
      ASSERT_NO_FATAL_FAILURE(ExpectSameMask(want, got, "flat half"));
      int64_t bright = 0;
      for (int y = 0; y < got.rect.bottom - got.rect.top; ++y)
        for (int x = 0; x < got.rect.right - got.rect.left; ++x) bright += got.data[static_cast<size_t>(y) * got.pitch + x] > 0;
      EXPECT_GT(bright, 0);
      qbvAreaMaskRelease(pool, &got);
      qbvAreaMaskRelease(pool, &want);
    }
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// The lipstick on a handle that has painted before gives, byte for byte, what a new handle
// gives on the same photo: calls with other levels and on a changed photo in between, a lip mask
// set by the caller, and new face points; the handle frees what it keeps.
TEST(LipGloss, RepeatedLipstickIsTheFirstCallsPicture) {
  const std::vector<uint8_t> models = LipModels();
  ASSERT_FALSE(models.empty());
  for (const char *stem : {"grace_hopper.jpg", "astronaut.png", "turned_smile.png"})
    for (const uint32_t format : {QBV_IMG_YUYV, QBV_IMG_YUV420PLANAR}) {
      SCOPED_TRACE(std::string(stem) + " format " + std::to_string(format));
      lipphoto::Portrait p;
      ASSERT_TRUE(LoadFixture(stem, 1, &p));
      TestPool pool(32 << 20);
      FaceImage face(p.photo, format);
      const std::vector<uint8_t> original = face.bytes;
      const QBVImage api = face.Api();
      QBVHandle *warm = LipMouthsHandle(pool, api, p, models, 2);
      // Paints the photo (restored first, luma raised by `lift`) through h; the result.
      auto paint = [&](QBVHandle *h, int stick, int gloss, int lift) {
        face.bytes = original;
        const size_t luma_end = format == QBV_IMG_YUYV ? face.bytes.size()
                                                       : static_cast<size_t>(face.img.pitch[0]) * face.img.height;
        const size_t step = format == QBV_IMG_YUYV ? 2 : 1;
        for (size_t i = 0; i < luma_end; i += step) face.bytes[i] = static_cast<uint8_t>(std::min(255, face.bytes[i] + lift));
        QBV_SetLipStickIntensity(h, stick);
        QBV_SetLipGlossIntensity(h, gloss);
        EXPECT_EQ(QBV_LipStick(h, &api, 0, 0), 0);
        return face.bytes;
      };
      auto fresh = [&](int stick, int gloss, int lift, const QBVAreaMask *set_mask, const QBVPoint *pts) {
        QBVHandle *h = LipMouthsHandle(pool, api, p, models, 2);
        if (pts) EXPECT_EQ(QBV_SetInputFaceOutline(h, pts, 95), 0);
        if (set_mask) EXPECT_EQ(QBV_SetLipMask(h, set_mask), 0);
        std::vector<uint8_t> out = paint(h, stick, gloss, lift);
        QBV_UnInitialEngine(h);
        return out;
      };
      struct Call {
        int stick, gloss, lift;
      };
      for (const Call c : {Call{80, 50, 0}, Call{80, 50, 0}, Call{30, 100, 0}, Call{80, 50, 25}, Call{0, 70, 0}}) {
        SCOPED_TRACE("stick " + std::to_string(c.stick) + " gloss " + std::to_string(c.gloss) + " lift " +
                     std::to_string(c.lift));
        const std::vector<uint8_t> got = paint(warm, c.stick, c.gloss, c.lift);
        ASSERT_TRUE(got == fresh(c.stick, c.gloss, c.lift, nullptr, nullptr));
        ASSERT_TRUE(got != original);
      }
      // A lip mask of the caller's: the stored one with its lower half cleared.
      QBVAreaMask stored{};
      ASSERT_EQ(QBV_GetLipMask(warm, &stored), 0);
      QBVAreaMask half{};
      ASSERT_EQ(qbvAreaMaskCreate(pool, &half, &stored.rect), 0);
      qbvAreaMaskCpy(&stored, &half);
      const int hh = half.rect.bottom - half.rect.top;
      for (int y = hh / 2; y < hh; ++y) MMemSet(half.data + static_cast<size_t>(y) * half.pitch, 0, half.rect.right - half.rect.left);
      ASSERT_EQ(QBV_SetLipMask(warm, &half), 0);
      ASSERT_TRUE(paint(warm, 80, 50, 0) == fresh(80, 50, 0, &half, nullptr));
      // The face moved 3 pixels right and 2 down: a new lip mask and new key points.
      QBVPoint moved[95];
      for (int i = 0; i < 95; ++i) moved[i] = QBVPoint{p.pts[i].x + 3, p.pts[i].y + 2};
      ASSERT_EQ(QBV_SetInputFaceOutline(warm, moved, 95), 0);
      ASSERT_TRUE(paint(warm, 80, 50, 0) == fresh(80, 50, 0, nullptr, moved));
      ASSERT_TRUE(paint(warm, 80, 60, 10) == fresh(80, 60, 10, nullptr, moved));
      qbvAreaMaskRelease(pool, &half);
      QBV_UnInitialEngine(warm);
      EXPECT_TRUE(pool.Empty());
    }
}

}  // namespace
