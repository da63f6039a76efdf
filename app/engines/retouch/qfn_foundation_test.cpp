// Foundation: the worked values, the colour word, the factors and strengths, the smoothing and
// blends against transcriptions, the fading growth, the crop builder, the argument checks, and
// the portraits at rising levels.
#include "qfn_foundation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "qsm_mask.h"
#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

TEST(QfnColour, DefaultColourAndWorkedPixel) {
  // The word holds red 0xEF = 239, green 0xD7 = 215 and blue 0xAB = 171. The result packs Y 217, U
  // 102 and V 144, which are the targets handed to the blends below.
  EXPECT_EQ(qfnColourToYuv(0xABD7EF), (217u << 16) | (102u << 8) | 144u);
  // Pure blue sits in bits 16-23: a low luma, U high, V low.
  const uint32_t blue = qfnColourToYuv(0x00FF0000);
  // The weight is in units of 1/32768 and 16,384 is half a unit, so the luma is rounded, not cut:
  // 3736 * 255 = 952,680, plus 16,384, shifted right by 15 gives 29.
  EXPECT_EQ(blue >> 16, (3736u * 255 + 16384) >> 15);
  EXPECT_GT(blue >> 8 & 0xFF, 200u);
  EXPECT_LT(blue & 0xFF, 128u);
  // Luma 150 under a full mask at strength 30 becomes 151; chroma 128, 128 become U 123, V 131.
  uint8_t y = 150, u = 128, v = 128, m = 255;
  // The weight is 255 * 30 = 7,650, which is 29 after the division by 256. Then 150 * 29 / 256 =
  // 16, and 16 * (120 - 67) * 67 = 56,816, which divided by 32,768 adds 1.
  EXPECT_EQ(qfnBlendLuma(&y, 1, &m, 1, 1, 1, 1, 217, 30), 0);
  EXPECT_EQ(y, 151);
  // Chroma scales the mask by strength / 100: 255 * 30 / 100 = 76. U moves by -26 * 76 * 94 /
  // 32768 = -5 and V by 16 * 76 * 104 / 32768 = 3, both cut toward zero.
  EXPECT_EQ(qfnBlendChroma(&u, &v, 1, &m, 1, 1, 1, 1, 1, 102, 144, 30), 0);
  EXPECT_EQ(u, 123);
  EXPECT_EQ(v, 131);
  // A mask of 1 at strength 60 changes nothing.
  y = 150, u = 128, v = 128, m = 1;
  // The luma weight 1 * 60 stays under 256 and the chroma gain 1 * 60 / 100 is 0, so integer
  // division drops both pulls.
  qfnBlendLuma(&y, 1, &m, 1, 1, 1, 1, 217, 60);
  qfnBlendChroma(&u, &v, 1, &m, 1, 1, 1, 1, 1, 102, 144, 60);
  EXPECT_EQ(y, 150);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  // At 4 the reduced image would still have 1000 * 750 = 750,000 pixels; at 8 it has 500 * 375 =
  // 187,500. The next two lines pin the limit itself: 512 * 512 = 262,144 is still allowed, 513 *
  // 512 is not.
  EXPECT_EQ(qfnReductionFactor(4000, 3000), 8);
  EXPECT_EQ(qfnReductionFactor(1024, 1024), 2);
  EXPECT_EQ(qfnReductionFactor(1026, 1024), 4);
}

// The blends over a 5 x 4 mask window at n = 4 and chroma 2 x 4, against the Part's formulas.
TEST(QfnBlend, LumaAndChromaMatchTheFormulas) {
  std::mt19937 rng(4);
  const int mw = 5, mh = 4, n = 4, target = 217, strength = 45;
  // The mask pitch is 8 for 5 used columns. The three spare bytes of each row get random values
  // too, so a blend that read past the last column would give a wrong result here.
  std::vector<uint8_t> mask(8 * mh);
  for (auto &v : mask) v = uint8_t(rng() % 3 ? rng() : 0);
  std::vector<uint8_t> y(size_t(mw * n + 3) * mh * n), u(size_t(mw * 2 + 1) * mh * n), v(u.size());
  for (auto *p : {&y, &u, &v})
    for (auto &b : *p) b = uint8_t(rng());
  y[0] = 0;  // zero luma stays
  const auto y0 = y, u0 = u, v0 = v;
  const int yp = mw * n + 3, cp = mw * 2 + 1;
  qfnBlendLuma(y.data(), yp, mask.data(), 8, mw, mh, n, target, strength);
  qfnBlendChroma(u.data(), v.data(), cp, mask.data(), 8, mw, mh, 2, 4, 102, 144, strength);
  // The lookup clamps at the last row and column, so the interpolation repeats the edge value
  // where there is no neighbour to the right or below.
  auto M = [&](int x, int r) { return long(mask[std::min(r, mh - 1) * 8 + std::min(x, mw - 1)]); };
  for (int py = 0; py < mh * n; ++py)
    for (int px = 0; px < mw * n; ++px) {
      const int mx = px / n, my = py / n, i = py % n, j = px % n;
      const long L = (n - i) * M(mx, my) + i * M(mx, my + 1), R = (n - i) * M(mx + 1, my) + i * M(mx + 1, my + 1);
      // The four weights sum to n * n = 16. Halfway between mask values 100 and 200 the average is
      // 150, and at strength 45 the weight is 6,750, or 26 after the division by 256.
      const long a = ((n - j) * L + j * R) / (n * n), w = a * strength;
      long p = y0[size_t(py) * yp + px];
      // The divisions must stay in this order, because each one truncates: first the weight, then
      // its product with the pixel, then the whole pull. Merging them would change results by a
      // level.
      if (w >= 256 && p) p = std::clamp(p + (p * (w / 256) / 256) * (120 - std::labs(p - target)) * (target - p) / 32768, 0L, 255L);
      ASSERT_EQ(y[size_t(py) * yp + px], p) << px << "," << py;
    }
  for (int r = 0; r < mh * 4; ++r)
    for (int c = 0; c < mw * 2; ++c) {
      // Chroma takes the nearest mask value with no interpolation: one mask cell covers 2 chroma
      // columns and 4 chroma rows, matching the 2 and 4 passed above.
      const long m = mask[(r / 4) * 8 + c / 2], k = m * strength / 100;
      // Truncation toward zero lets small pulls vanish. One level off the target at full mask, k =
      // 114, gives 114 * 119 / 32768 = 0, so the value stays where it is.
      auto pull = [&](long cv, long t) { return m ? std::clamp(cv + (t - cv) * k * (120 - std::labs(cv - t)) / 32768, 0L, 255L) : cv; };
      ASSERT_EQ(u[size_t(r) * cp + c], pull(u0[size_t(r) * cp + c], 102));
      ASSERT_EQ(v[size_t(r) * cp + c], pull(v0[size_t(r) * cp + c], 144));
    }
}

TEST(QfnBlend, SmoothBlockPadsWithZeros) {
  Pool pool;
  std::mt19937 rng(2);
  // The sizes cover both ways of dividing: 4 is a power of two and 10 is not. In the 10 x 10
  // block, a window of 10 overlaps the zero padding nearly everywhere.
  for (int r : {4, 10})
    for (auto [w, h] : {std::pair{13, 11}, std::pair{10, 10}}) {
      const int pitch = w + 2;
      std::vector<uint8_t> src(size_t(pitch) * h), dst(src.size(), 0xEE);
      for (auto &b : src) b = uint8_t(rng());
      ASSERT_EQ(qfnSmoothBlock(pool.handle, src.data(), pitch, 16, dst.data(), pitch, 16, w, h, r), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          unsigned s = 0;
          // An even window is not centred: r = 4 covers offsets -2 to 1 and r = 10 covers -5 to 4.
          // Positions outside the block add nothing to the sum but still count in the divisor,
          // which darkens the borders.
          for (int j = -r / 2; j < r - r / 2; ++j)
            for (int i = -r / 2; i < r - r / 2; ++i)
              if (y + j >= 0 && y + j < h && x + i >= 0 && x + i < w) s += src[size_t(y + j) * pitch + x + i];
          // A power of two truncates and other sizes round to nearest. With r = 4 a sum of 40
          // gives 40 / 16 = 2, while with r = 10 a sum of 250 gives (250 + 50) / 100 = 3.
          const unsigned e = (r & (r - 1)) == 0 ? s / unsigned(r * r) : (s + unsigned(r * r) / 2) / unsigned(r * r);
          ASSERT_EQ(dst[size_t(y) * pitch + x], e) << r << " " << x << "," << y;
        }
      // Another destination code writes nothing.
      std::vector<uint8_t> other(src.size(), 0xEE);
      // 272 is 256 + 16, so its low byte equals the accepted code. The untouched 0xEE fill shows
      // that the whole code is compared, not just that byte.
      ASSERT_EQ(qfnSmoothBlock(pool.handle, src.data(), pitch, 16, other.data(), pitch, 272, w, h, r), 0);
      EXPECT_EQ(other, std::vector<uint8_t>(src.size(), 0xEE));
    }
}

// Past the circle the accumulating growth's similarities fade; the plain growth with a centre
// stops at the circle.
TEST(QfnGrow, FadesPastTheCircle) {
  Pool pool;
  const int w = 60, h = 40;
  std::vector<uint8_t> px(size_t(w) * 3 * h);
  // The whole image has the seed's colour, which is also passed as the mean, so colour similarity
  // is 255 everywhere and distance from the centre alone shapes the result.
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 170, px[i + 1] = 110, px[i + 2] = 155;
  VS31Img img{};
  img.width = w, img.height = h, img.format = VS31_FMT_YUV, img.pitch = 3 * w, img.data = px.data();
  std::vector<int16_t> pos = {30, 20};
  std::vector<uint32_t> col = {(170u << 16) | (110u << 8) | 155u};
  VS31Seeds seeds{pos.data(), col.data(), 1};
  // The centre is packed with x in the low 16 bits and y in the high 16 bits, at the same point as
  // the one seed.
  const uint32_t centre = 30u | 20u << 16;
  const int radius2 = 100;  // a circle of radius 10 around (30, 20)
  for (int variant : {0, 1}) {
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.handle, &m, w, h), 0);
    VS31MaskSet(&m, 0);
    m.rect = VS31Rect{0, 0, w - 1, h - 1};
    ASSERT_EQ(qfnGrowFromSeeds(pool.handle, &img, &m, &seeds, 400, &centre, col[0], radius2, radius2, variant), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const long d2 = (x - 30) * (x - 30) + (y - 20) * (y - 20);
        int e;
        if (variant == 0) {
          // The comparison is strict: pixel (40, 20) has a squared distance of exactly 100 and
          // stays 0 here, whereas the accumulating growth gives it 254.
          e = d2 < radius2 ? 255 : 0;
        } else {
          // The fade joins the circle without a step: 255 * 100 / 4 = 6,375, and dividing by d2 -
          // 75 gives 255 at 100 and 245 at 101. At 174 it is 64, the lowest accepted value; at 175
          // it is 63 and the pixel stays 0.
          long s = 255;
          if (d2 > radius2) s = (s * radius2 / 4) / (d2 - 3 * radius2 / 4);
          // One accepted region of more than half the area: G's values, flag bit cleared.
          e = s >= 64 ? int(s & ~1) : 0;
        }
        ASSERT_EQ(m.data[y * m.pitch + x], e) << variant << " " << x << "," << y;
      }
    VS31MaskRelease(pool.handle, &m);
  }
}

// A 400-pixel face at factor 4 gets a crop of 608 pixels: 152 mask columns from the crop origin.
TEST(QfnMask, CropGeometry) {
  Pool pool;
  const int W = 1600, H = 1000, s = 4;
  std::vector<uint8_t> yuyv(size_t(2 * W) * H);
  // Each four bytes hold Y, U, Y, V for two pixels, so this is one flat colour and the mask's
  // shape comes from the crop and the fade alone.
  for (size_t i = 0; i < yuyv.size(); i += 4) yuyv[i] = 170, yuyv[i + 1] = 110, yuyv[i + 2] = 170, yuyv[i + 3] = 155;
  VS31Img img{};
  img.width = W, img.height = H, img.format = VS31_FMT_YUYV, img.pitch = 2 * W, img.data = yuyv.data();
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, W / s, H / s), 0);
  // The crop size is 400 + 200, rounded up to a multiple of 16, the factor times 4: 615 / 16 * 16
  // = 608.
  const VS31Rect face{500, 300, 900, 700};  // origin (400, 200): 500 - 100, 300 - 100
  ASSERT_EQ(qfnMaskFromFaceCrops(pool.handle, &img, &face, 1, s, s, &m, 1), 0);
  int x_lo = m.width, x_hi = -1;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.data[y * m.pitch + x]) x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x);
  // Column 0 of the crop is reached in the row of the centre: its squared distance is 75 * 75 =
  // 5,625, so the fade gives 318,750 / 1,875 = 170, well over 64.
  EXPECT_EQ(x_lo, 400 / s);
  EXPECT_EQ(x_hi, 400 / s + 152 - 1);
  // On uniform skin the one region grown covers the crop and fades past the circle through the
  // face rectangle's corners: centre (75, 75) and radius squared 5,000 in crop mask pixels.
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      // The expected value is worked out in crop coordinates. The crop's own corner at (0, 0) has
      // a squared distance of 11,250 and fades to 42, below 64, so the window's corners stay
      // empty.
      const int cx = x - 400 / s, cy = y - 200 / s;
      int e = 0;
      if (cx >= 0 && cy >= 0 && cx < 152 && cy < 152) {
        const long d2 = long(cx - 75) * (cx - 75) + long(cy - 75) * (cy - 75), r2 = 5000;
        long v = 255;
        if (d2 > r2) v = (v * r2 / 4) / (d2 - 3 * r2 / 4);
        e = v >= 64 ? int(v & ~1) : 0;
      }
      ASSERT_EQ(m.data[y * m.pitch + x], e) << x << "," << y;
    }
  // Near the left edge the crop starts at 0.
  const VS31Rect edge{40, 300, 440, 700};
  // The mask can be reused because the builder clears it first. The face now spans mask columns 10
  // to 110 with its centre at column 60, so column 0 of row 100 lies inside the circle: 3,600 +
  // 625 is under 5,000.
  ASSERT_EQ(qfnMaskFromFaceCrops(pool.handle, &img, &edge, 1, s, s, &m, 1), 0);
  EXPECT_NE(m.data[100 * m.pitch + 0], 0);
  VS31MaskRelease(pool.handle, &m);
}

TEST(QfnEngine, LifeCycleChecksAndStrength) {
  Pool pool;
  QFN_Handle h = nullptr;
  ASSERT_EQ(QFN_Create(pool.handle, &h), 0);
  EXPECT_EQ(QFN_SetLevel(h, 50), 0);
  // 0x0F sets just the low four bits, so the mode flag, taken from bits 4-7, stays clear.
  EXPECT_EQ(QFN_SetModeAndColor(h, 0x0F, 0xABD7EF), 0);
  EXPECT_EQ(QFN_SetLevel(nullptr, 1), -1);
  EXPECT_EQ(QFN_SetModeAndColor(nullptr, 0, 0), -1);
  std::vector<uint8_t> px(64 * 2 * 48, 128);
  RetouchImage img{64, 48, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{8, 8, 56, 40};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtFoundation, &rect, nullptr, 1);
  // The null images must not be touched: the null handle has to be reported before they are read.
  EXPECT_EQ(QFN_Process(nullptr, nullptr, nullptr, nullptr), -2);
  RetouchImage other = img;
  other.width = 62;
  EXPECT_EQ(QFN_Process(h, &img, &faces, &other), -2);
  RetouchImage nine = img;
  // The same image is source and destination, so the size and format comparison passes and the
  // layout check is what answers.
  nine.format = 9;
  EXPECT_EQ(QFN_Process(h, &nine, &faces, &nine), -101);
  RetouchImage grey = img;
  grey.format = 0;
  EXPECT_EQ(QFN_Process(h, &grey, &faces, &grey), -101);
  // Strength 30 at level 50, and again on a second call; the level stays 50.
  ASSERT_EQ(QFN_Process(h, &img, &faces, &img), 0);
  // Level 50 gives 2,500 / 250 + 20 = 30. The constant 20 means that level 0 still tints, and
  // level 100 gives 40 + 20 = 60, as checked further down.
  EXPECT_EQ(qfnStrength(h), 30);
  ASSERT_EQ(QFN_Process(h, &img, &faces, &img), 0);
  EXPECT_EQ(qfnStrength(h), 30);
  // The return value is the level before the call, so 50 shows that the two passes did not
  // overwrite it with the strength.
  EXPECT_EQ(QFN_SetLevel(h, 0), 50);
  ASSERT_EQ(QFN_Process(h, &img, &faces, &img), 0);
  EXPECT_EQ(qfnStrength(h), 20);
  QFN_SetLevel(h, 100);
  ASSERT_EQ(QFN_Process(h, &img, &faces, &img), 0);
  EXPECT_EQ(qfnStrength(h), 60);
  QFN_Release(h);
  QFN_Release(nullptr);
}

// On the portraits: the skin's chroma distance to the colour falls as the level rises; an odd
// size keeps its last row and column.
class QfnPortrait : public testing::TestWithParam<const char *> {};

TEST_P(QfnPortrait, SkinMovesTowardTheColour) {
  retouch_test::Photo photo = retouch_test::LoadPhoto(GetParam());
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtFoundation, &rect, nullptr, 1);
  const uint32_t target = qfnColourToYuv(0xABD7EF);
  const int tu = int(target >> 8 & 0xFF), tv = int(target & 0xFF);
  Pool pool;
  double previous = 1e9;
  for (int level : {-1, 0, 50, 100}) {  // -1: the photo as it is
    // Each level starts from a fresh copy of the photo; tinting the same buffer again would add up
    // the pulls and hide the effect of the level.
    std::vector<uint8_t> px = photo.yuyv;
    RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
    QFN_Handle hd = nullptr;
    ASSERT_EQ(QFN_Create(pool.handle, &hd), 0);
    QFN_SetLevel(hd, level);
    if (level >= 0) ASSERT_EQ(QFN_Process(hd, &img, &faces, &img), 0);
    QFN_Release(hd);
    double dist = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2)
        if (retouch_test::InSkin(face, x + 1, y + 0.5)) {
          const uint8_t *q = &px[size_t(y) * 2 * w + 2 * x];
          dist += std::hypot(q[1] - tu, q[3] - tv), ++n;
        }
    // If no sample fell in the skin, this would be 0 / 0, a NaN, and the comparison below would
    // fail instead of passing unnoticed.
    dist /= n;
    std::printf("%s level %d: mean skin chroma distance to the colour %.2f\n", GetParam(), level, dist);
    // The comparison is strict, so level 0 must already bring the skin closer than in the
    // unprocessed photo.
    EXPECT_LT(dist, previous);
    previous = dist;
    if (level == 100) retouch_test::WritePng(std::string("foundation_100_") + GetParam() + ".png", px, w, h);
  }
}

// The colour set with the mode decides where the chroma goes: a bluish foundation (U near 150,
// within 120 levels of the skin's, so the pull goes toward it) raises U above the default's.
TEST(QfnEngine, TheColourIsTheTarget) {
  retouch_test::Photo photo = retouch_test::LoadPhoto("turned_smile.json");
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtFoundation, &rect, nullptr, 1);
  Pool pool;
  double mean_u[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    std::vector<uint8_t> px = photo.yuyv;
    RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
    QFN_Handle hd = nullptr;
    ASSERT_EQ(QFN_Create(pool.handle, &hd), 0);
    QFN_SetLevel(hd, 100);
    // The first pass keeps the colour set by QFN_Create. Both passes run at level 100 and so at
    // the same strength, which leaves the target as the sole difference.
    if (k == 1) QFN_SetModeAndColor(hd, 0, 0xE6BEB4);  // red 180, green 190, blue 230
    ASSERT_EQ(QFN_Process(hd, &img, &faces, &img), 0);
    QFN_Release(hd);
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2)
        if (retouch_test::InSkin(face, x + 1, y + 0.5)) mean_u[k] += px[size_t(y) * 2 * w + 2 * x + 1], ++n;
    mean_u[k] /= n;
  }
  EXPECT_GT(mean_u[1], mean_u[0] + 3);
}

INSTANTIATE_TEST_SUITE_P(Photos, QfnPortrait, testing::Values("grace_hopper.json", "astronaut.json", "turned_smile.json"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           // The extension is cut off because a gtest parameter name may hold only
                           // letters, digits and underscores: "astronaut.json" becomes
                           // "astronaut".
                           return s.substr(0, s.find('.'));
                         });

// A face tall enough that the blend needs more than one strip (at factor 4 a strip of about 200
// mask columns holds about 260 mask rows): the whole pass against a transcription of the strip loop and
// both blends over the mask the engine builds (mask steps pinned on their own).
TEST(QfnEngine, StripsMatchTheTranscription) {
  const int W = 2048, H = 2048;
  std::vector<uint8_t> px(size_t(2 * W) * H);
  const int cx = 1000, cy = 1024, rx = 380, ry = 900;
  std::mt19937 rng(8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) {
      const long dx = x - cx, dy = y - cy;
      // The ellipse equation is multiplied out to stay in integers. It is tested once per pair, so
      // both pixels and their shared chroma fall on the same side.
      const bool in = dx * dx * ry * ry + dy * dy * rx * rx <= long(rx) * rx * ry * ry;
      uint8_t *q = &px[size_t(y) * 2 * W + 2 * x];
      q[0] = uint8_t(in ? 150 + rng() % 20 : 40), q[2] = uint8_t(in ? 150 + rng() % 20 : 40);
      q[1] = uint8_t(in ? 112 : 200), q[3] = uint8_t(in ? 152 : 90);
    }
  const std::vector<uint8_t> original = px;
  RetouchImage img{W, H, kRetouchFormatYUYV, {2 * W, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{cx - rx, cy - ry, cx + rx, cy + ry};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtFoundation, &rect, nullptr, 1);
  Pool pool(96u << 20);
  QFN_Handle hd = nullptr;
  ASSERT_EQ(QFN_Create(pool.handle, &hd), 0);
  QFN_SetLevel(hd, 80);
  ASSERT_EQ(QFN_Process(hd, &img, &faces, &img), 0);
  // The strength must be read before the release frees the engine. Level 80 gives 6,400 / 250 + 20
  // = 45.
  const int strength = qfnStrength(hd);
  QFN_Release(hd);

  std::vector<uint8_t> ref = original;
  VS31Img k{};
  k.width = W, k.height = H, k.format = VS31_FMT_YUYV, k.pitch = 2 * W, k.data = ref.data();
  const int s = qfnReductionFactor(W, H), mw = W / s, mh = H / s;
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.handle, &m, mw, mh), 0);
  const VS31Rect vr{rect.left, rect.top, rect.right, rect.bottom};
  // The mask is built while ref still holds the original pixels, and in this order: crops, hole
  // filling, smoothing. Blending first or swapping steps would change the mask and break the byte
  // comparison at the end.
  ASSERT_EQ(qfnMaskFromFaceCrops(pool.handle, &k, &vr, 1, s, s, &m, 1), 0);
  ASSERT_EQ(qsmFillHoles(pool.handle, &m, s, &vr, 1), 0);
  ASSERT_EQ(qfnSmoothMask(pool.handle, &m, &m, 10), 0);
  const uint32_t yuv = qfnColourToYuv(0xABD7EF);
  const long ty = yuv >> 16 & 255, tu = yuv >> 8 & 255, tv = yuv & 255;
  auto M = [&](int x, int y) { return long(m.data[y * m.pitch + x]); };
  int strips = 0;
  int y = m.rect.top;
  while (y < m.rect.bottom) {
    int first = -1, last = -1, left = 0, right = 0;
    bool ended = false;
    for (; y < m.rect.bottom; ++y) {
      int lo = -1, hi = -1;
      for (int x = m.rect.left; x < m.rect.right; ++x)
        if (M(x, y)) lo = lo < 0 ? x : lo, hi = x;
      // An empty mask row is skipped without ending the strip, but it counts in the strip's height
      // once a later row is added.
      if (lo < 0) continue;
      const int nl = first < 0 ? lo : std::min(left, lo), nr = first < 0 ? hi : std::max(right, hi), f = first < 0 ? y : first;
      const long luma = (long(nr - nl + 1) * s + 128) * (long(y - f + 1) * s + 128);
      // The budget allows a padded area of 1,441,792 luma pixels. A strip 224 mask columns wide is
      // 224 * 4 + 128 = 1,024 with padding, which leaves 1,408 rows, or 320 mask rows; row 321
      // starts the next strip.
      if (2 * luma + 262144 > 3145728) {
        ended = true;
        break;
      }
      first = f, last = y, left = nl, right = nr;
    }
    // A row over the budget by itself would leave first and last at -1, and the restart at last +
    // 1 would then go back to row 0 without end. The assertion leaves the test instead.
    ASSERT_GE(first, 0);
    ++strips;
    const int x0 = left * s / 4 * 4, x1 = std::min(((right + 1) * s + 3) / 4 * 4, W), y0 = first * s, y1 = (last + 1) * s;
    const int mx0 = x0 / s, mx1 = x1 / s, rows = last - first + 1;
    for (int Y = y0; Y < y1; ++Y)
      for (int X = x0; X < mx1 * s; ++X) {
        const int mx = X / s - mx0, my = (Y - y0) / s, i = (Y - y0) % s, j = X % s;
        // The last column and the last row of the strip repeat themselves, so luma next to a seam
        // does not use the mask row of the strip below.
        const bool lc = mx == mx1 - mx0 - 1, lr = my == rows - 1;
        const long m00 = M(mx0 + mx, first + my), m01 = lc ? m00 : M(mx0 + mx + 1, first + my);
        const long m10 = lr ? m00 : M(mx0 + mx, first + my + 1);
        const long m11 = lc ? m10 : lr ? m01 : M(mx0 + mx + 1, first + my + 1);
        const long L = (s - i) * m00 + i * m10, R = (s - i) * m01 + i * m11;
        const long a = ((s - j) * L + j * R) / (s * s), w = a * strength;
        uint8_t &p = ref[size_t(Y) * 2 * W + 2 * X];
        // At strength 45 the averaged mask must reach 6 to have an effect: 5 * 45 = 225 is under
        // 256, 6 * 45 = 270 is not.
        if (w >= 256 && p) {
          const long v = p;
          p = uint8_t(std::clamp(v + (v * (w / 256) / 256) * (120 - std::labs(v - ty)) * (ty - v) / 32768, 0L, 255L));
        }
      }
    for (int Y = y0; Y < y1; ++Y)
      for (int pair = x0 / 2; pair < mx1 * s / 2; ++pair) {
        const long mv = M(pair * 2 / s, first + (Y - y0) / s), kk = mv * strength / 100;
        if (!mv) continue;
        auto pull = [&](uint8_t &c, long t) {
          const long cv = c;
          c = uint8_t(std::clamp(cv + (t - cv) * kk * (120 - std::labs(cv - t)) / 32768, 0L, 255L));
        };
        pull(ref[size_t(Y) * 2 * W + 4 * pair + 3], tv);
        pull(ref[size_t(Y) * 2 * W + 4 * pair + 1], tu);
      }
    // The row that broke the budget was not taken in, so the scan goes back to just after the last
    // accepted row and meets it again.
    y = last + 1;
    if (!ended) break;
  }
  // This guards the test's own premise: with a single strip the seams would go untested.
  EXPECT_GE(strips, 2);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], ref[i]) << "byte " << i % (2 * W) << " of row " << i / (2 * W);
  VS31MaskRelease(pool.handle, &m);
}

// A skin row too wide for one strip (32,768 pixels at factor 4) is reported as a failure and
// nothing is written; half that width is blended.
TEST(QfnEngine, RowOverTheStripBudgetIsReported) {
  for (const int W : {32768, 8192}) {
    SCOPED_TRACE(W);
    const int H = 64, f = 4;
    Pool pool(96u << 20);
    std::vector<uint8_t> px(size_t(2 * W) * H);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 150, px[i + 1] = 110, px[i + 2] = 150, px[i + 3] = 160;
    const std::vector<uint8_t> before = px;
    VS31Img img{};
    img.width = W, img.height = H, img.format = VS31_FMT_YUYV, img.pitch = 2 * W, img.data = px.data();
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.handle, &m, W / f, H / f), 0);
    VS31MaskSet(&m, 255);
    // Right and bottom are one past the last cell here, the way the strip scan above reads the
    // rectangle.
    m.rect = VS31Rect{0, 0, W / f, H / f};
    // By the strip budget, one mask row of 32,768 pixels needs 32,896 * 132 = 4,342,272 padded
    // pixels, over the 1,441,792 allowed. At 8,192 pixels it needs 8,320 * 132 = 1,098,240 and
    // fits.
    const int32_t rc = qfnColourBlend(pool.handle, &img, &img, &m, 0xABD7EF, 60);
    if (W == 32768) {
      EXPECT_EQ(rc, -201);
      EXPECT_EQ(px, before);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_NE(px, before);
    }
    VS31MaskRelease(pool.handle, &m);
  }
}

TEST(QfnEngine, OddSizeKeepsItsLastRowAndColumn) {
  // 1001 x 751 of skin colour with a face in the middle: processed as 1000 x 750.
  const int W = 1001, H = 751, pitch = 2 * 1002;
  std::vector<uint8_t> px(size_t(pitch) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 1002; x += 2) {
      uint8_t *q = &px[size_t(y) * pitch + 2 * x];
      q[0] = 150, q[1] = 110, q[2] = 150, q[3] = 160;
    }
  const std::vector<uint8_t> before = px;
  RetouchImage img{W, H, kRetouchFormatYUYV, {pitch, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{300, 200, 700, 600};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtFoundation, &rect, nullptr, 1);
  Pool pool;
  QFN_Handle hd = nullptr;
  ASSERT_EQ(QFN_Create(pool.handle, &hd), 0);
  QFN_SetLevel(hd, 100);
  ASSERT_EQ(QFN_Process(hd, &img, &faces, &img), 0);
  QFN_Release(hd);
  EXPECT_NE(px, before);
  for (int x = 0; x < 2 * W; ++x) ASSERT_EQ(px[size_t(H - 1) * pitch + x], before[size_t(H - 1) * pitch + x]) << x;
  for (int y = 0; y < H; ++y) ASSERT_EQ(px[size_t(y) * pitch + 2 * (W - 1)], before[size_t(y) * pitch + 2 * (W - 1)]) << y;
}

}  // namespace
