// Colour blending against a slow transcription of its pair loops (multiply, screen, shade, add,
// dodge) on YUYV bytes and of its per-pixel path on BGR, on photo-like random images with random
// masks, colours and intensities; the other pair layouts must paint what YUYV paints; and the
// forward splatting of the three-point mask warp against its own transcription.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "qbv_deform.h"
#include "qbv_paint.h"
#include "qbv_test_util.h"

namespace {

// Takes 64 bits because the multiply loop below passes int64_t results. The narrowing cast comes
// after the clamp, so it cannot lose bits.
int Clamp255(int64_t v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

struct Rgb {
  int r, g, b;
};
// Packs Y, U and V from the high byte down and unpacks R, G and B in the same order. The
// conversion is the library's own, so these tests check the blending arithmetic and not the colour
// conversion.
Rgb ToRgb(int y, int u, int v) {
  const uint32_t w = qbvYUV2RGB(static_cast<uint32_t>(y << 16 | u << 8 | v));
  return {static_cast<int>(w >> 16 & 255), static_cast<int>(w >> 8 & 255), static_cast<int>(w & 255)};
}
void FromRgb(const Rgb &c, int *y, int *u, int *v) {
  const uint32_t w = qbvRGB2YUV(static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b));
  *y = static_cast<int>(w >> 16 & 255), *u = static_cast<int>(w >> 8 & 255), *v = static_cast<int>(w & 255);
}
int Mix(int p, int q, int I) { return (p * (256 - I) + q * I) / 256; }

// The pair loops of one YUYV image (bytes Y0 U Y1 V), in place.
void RefPairs(std::vector<uint8_t> &img, int w, int h, const QBVAreaMask &mask, uint32_t colour, int I, int mode) {
  // The blend colour holds red in its low byte and blue in bits 16 to 23, the reverse of the words
  // that ToRgb and FromRgb handle. 0x0000FF is therefore pure red.
  const int R = colour & 255, G = colour >> 8 & 255, B = colour >> 16 & 255;
  const int c[3] = {R, G, B};
  // Clips to the image first, then rounds the start up and the end down to even. A mask from 1 to
  // 7 on a width of 8 gives columns 2 to 5, so each pair lies wholly inside both mask and image
  // and the x + 1 reads below stay in range.
  const int x0 = (std::max(mask.rect.left, 0) + 1) & ~1, x1 = std::min(mask.rect.right, w) & ~1;
  const int y0 = (std::max(mask.rect.top, 0) + 1) & ~1, y1 = std::min(mask.rect.bottom, h) & ~1;
  // Multiplying by the colour as one linear map on Y, u and v: the first letter after A is the
  // output component, the second the input. The scale is 2^23 with the colour's 0..255 range
  // folded in. White gives Ayy = 32766 * 255 = 8355330, so a luma of 200 becomes 1671066000 >> 23
  // = 199.
  const int64_t Ayy = 9797 * R + 19234 * G + 3735 * B, Ayu = 7590 * B - 7578 * G, Ayv = 11169 * R - 11175 * G;
  const int64_t Auy = 14286 * B - 4816 * R - 9469 * G, Auu = 3731 * G + 29030 * B, Auv = 5502 * G - 5491 * R;
  const int64_t Avy = 20152 * R - 16875 * G - 3276 * B, Avu = 6648 * G - 6658 * B, Avv = 22973 * R + 9804 * G;
  // Used by shade only. K adds strength for dark colours whatever the luma: black at I = 256 gives
  // 255 * 256 / 765 = 85, white gives 0.
  const int a = (R + G + B) / 3, K = (255 - a) * I / 765;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; x += 2) {
      uint8_t *p = &img[static_cast<size_t>(y) * w * 2 + x * 2];
      // The mask is indexed from its own corner, which may lie outside the image. With left = -4,
      // image column 0 reads mask column 4.
      const int m0 = mask.data[(y - mask.rect.top) * mask.pitch + x - mask.rect.left];
      const int m1 = mask.data[(y - mask.rect.top) * mask.pitch + x + 1 - mask.rect.left];
      int Y0 = p[0], U = p[1], Y1 = p[2], V = p[3];
      if (mode == QBV_MODE_MULTIPLY) {
        // Both weights must be below 2 for the pair to be skipped. With weights 2 and 0 the pair
        // is still processed, because its shared chroma has to move.
        if (m0 < 2 && m1 < 2) continue;
        // Chroma is centred on zero for the linear map, and 128 is added back only after mixing.
        const int64_t u = U - 128, v = V - 128;
        // Two blends under a single shift: the weight m / 256 pulls pv towards t, then I / 256
        // pulls pv towards that. For pv = 200, t = 199, m = 255, I = 256 it gives (50945 * 256) >>
        // 16 = 199. Splitting the shift would round twice, and a division would round negative
        // chroma towards zero instead of down.
        auto mix = [I](int64_t pv, int64_t t, int64_t m) { return (pv * (256 - I) * 256 + (t * m + (256 - m) * pv) * I) >> 16; };
        const int64_t t0 = (Y0 * Ayy + u * Ayu + v * Ayv) >> 23, t1 = (Y1 * Ayy + u * Ayu + v * Ayv) >> 23;
        // The pair has one U and one V, so they are computed from the mean luma and mixed by the
        // mean weight: weights 0 and 255 give 127.
        const int64_t ya = (Y0 + Y1) >> 1, mp = (m0 + m1) >> 1;
        const int64_t tu = (ya * Auy + u * Auu + v * Auv) >> 23, tv = (ya * Avy + u * Avu + v * Avv) >> 23;
        p[0] = static_cast<uint8_t>(Clamp255(mix(Y0, t0, m0)));
        p[2] = static_cast<uint8_t>(Clamp255(mix(Y1, t1, m1)));
        p[1] = static_cast<uint8_t>(Clamp255(mix(u, tu, mp) + 128));
        p[3] = static_cast<uint8_t>(Clamp255(mix(v, tv, mp) + 128));
        continue;
      }
      if ((mode == QBV_MODE_SHADE || mode == QBV_MODE_DODGE) && m0 < 2 && m1 < 2) continue;
      // Screen skips only when both weights are zero, so a weight of 1 already paints. Add has no
      // skip: even pairs of zero weight go through RGB and back, which can change their bytes.
      if (mode == QBV_MODE_SCREEN && m0 == 0 && m1 == 0) continue;
      const Rgb q[2] = {ToRgb(Y0, U, V), ToRgb(Y1, U, V)};
      const int ms[2] = {m0, m1};
      Rgb out[2];
      for (int k = 0; k < 2; ++k) {
        const int pv[3] = {q[k].r, q[k].g, q[k].b};
        int o[3];
        for (int ch = 0; ch < 3; ++ch) {
          const int P = pv[ch], C = c[ch], m = ms[k];
          if (mode == QBV_MODE_SHADE) {
            // With luma 128, black and I = 256 this is (128 * 255 * 256 >> 16) + 85 = 212. Y0
            // serves both pixels of the pair, so using Y1 for the right one would break the match.
            const int w = ((Y0 * (a + 255) * I) >> 16) + K;  // the pair's left luma
            // The divisor is at least 1, reached at P = 0 and C = 255. The result can exceed P: P
            // = 100 and C = 255 give 25500 / 101 = 252, so a bright colour lightens the channel.
            const int d = std::min(255, P * C / (P + 256 - C));
            // Continuing the grey example with m = 255: 128 - ((128 * 212 * 255) >> 16) = 128 -
            // 105 = 23. The clamp is needed because w can pass 256 on bright pixels, which takes
            // the difference below zero.
            o[ch] = Clamp255(P - (((P - d) * w * m) >> 16));
          } else if (mode == QBV_MODE_SCREEN) {
            // The weight scales the colour before the screen formula, so m = 0 gives s = 0 and the
            // formula returns P itself.
            const int s = m * C / 255;
            o[ch] = Mix(P, 255 - (255 - P) * (255 - s) / 255, I);
          } else if (mode == QBV_MODE_ADD) {
            o[ch] = Mix(P, std::min(255, P + m * C / 255), I);
          } else {
            // Only m = C = 255 gives 65025, the one product for which 255 - t / 255 would be zero;
            // that case keeps P. For m = 255, C = 128 and P = 100 the quotient is 25500 / 127 =
            // 200.
            const int t = m * C;
            o[ch] = Mix(P, t == 65025 ? P : std::min(255, P * 255 / (255 - t / 255)), I);
          }
        }
        out[k] = {o[0], o[1], o[2]};
      }
      // Each pixel is converted back on its own. Both lumas are kept, while the stored U and V are
      // the means of the two results, rounded down.
      int ya, ua, va, yb, ub, vb;
      FromRgb(out[0], &ya, &ua, &va);
      FromRgb(out[1], &yb, &ub, &vb);
      p[0] = static_cast<uint8_t>(ya), p[2] = static_cast<uint8_t>(yb);
      p[1] = static_cast<uint8_t>((ua + ub) >> 1), p[3] = static_cast<uint8_t>((va + vb) >> 1);
    }
}

// Photo-like YUYV content: smooth gradients with noise and a few edges.
std::vector<uint8_t> Content(int w, int h, std::mt19937 &rng) {
  // Two bytes per pixel with no row padding, which RefPairs and YuyvView both rely on when they
  // step by w * 2.
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 2);
  const int gx = static_cast<int>(rng() % 5), gy = static_cast<int>(rng() % 5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &img[static_cast<size_t>(y) * w * 2 + x * 2];
      const int edge = (x > w / 2) ? 60 : 0;
      p[0] = static_cast<uint8_t>(Clamp255(40 + gx * x + gy * y + edge + static_cast<int>(rng() % 30)));
      // Even columns carry U, from 90 to 129. Odd columns get a plain 90 here, which the next
      // statement replaces with V, from 130 to 179. Adding or removing a draw shifts the random
      // sequence for everything that follows.
      p[1] = static_cast<uint8_t>(Clamp255(90 + (x % 2 ? 0 : static_cast<int>(rng() % 40))));
      if (x % 2) p[1] = static_cast<uint8_t>(Clamp255(130 + static_cast<int>(rng() % 50)));
    }
  return img;
}

// The mask record points into the vector stored beside it. Moving the struct keeps that pointer
// valid, but a copy would still point at the source's buffer.
struct RandMask {
  std::vector<uint8_t> data;
  QBVAreaMask m{};
};
RandMask MakeMask(int w, int h, std::mt19937 &rng) {
  RandMask r;
  // Left and top fall between -4 and 7, and the right and bottom edges may pass the image by up to
  // 4. Clipping, odd starts and masks inside the image thus all come up; the size is at least 3 by
  // 3.
  const int l = static_cast<int>(rng() % 12) - 4, t = static_cast<int>(rng() % 12) - 4;
  const int rr = std::max(l + 3, w - static_cast<int>(rng() % 12) + 4), b = std::max(t + 3, h - static_cast<int>(rng() % 12) + 4);
  // Rows are padded to a multiple of 4, so a width of 18 gets a pitch of 20. The padding receives
  // random weights too, so a wrong pitch would pick up wrong values.
  const int pitch = ((rr - l) + 3) & ~3;
  r.data.assign(static_cast<size_t>(pitch) * (b - t), 0);
  for (auto &v : r.data) {
    // A third of the draws go to the values where the code branches: 0, then 1 or 2 around the
    // skip thresholds, and one sixth to 255, which dodge treats specially.
    const int k = static_cast<int>(rng() % 6);
    v = static_cast<uint8_t>(k == 0 ? 0 : (k == 1 ? 1 + rng() % 2 : (k == 2 ? 255 : rng() % 256)));
  }
  r.m = QBVAreaMask{r.data.data(), pitch, QBVRect{l, t, rr, b}};
  return r;
}

// A view that owns nothing: the vector must outlive it and must not be resized, and the image is
// not to be released to a pool.
QBVImage YuyvView(std::vector<uint8_t> &bytes, int w, int h) {
  QBVImage im{};
  im.format = QBV_IMG_YUYV, im.width = w, im.height = h;
  im.plane[0] = bytes.data(), im.pitch[0] = w * 2;
  return im;
}

TEST(QbvBlendReference, PairLoopsMatchTheReferenceOnYuyv) {
  // The seed is fixed and values are taken with %, not with a standard distribution, whose output
  // may differ between libraries. A failing round can therefore be repeated from its number.
  std::mt19937 rng(3110);
  const int modes[] = {QBV_MODE_MULTIPLY, QBV_MODE_SCREEN, QBV_MODE_SHADE, QBV_MODE_ADD, QBV_MODE_DODGE};
  for (int round = 0; round < 100; ++round) {
    const int mode = modes[round % 5];
    const int w = 10 + 2 * static_cast<int>(rng() % 20), h = 6 + static_cast<int>(rng() % 20);
    std::vector<uint8_t> img = Content(w, h, rng), want = img;
    RandMask mask = MakeMask(w, h, rng);
    const uint32_t colour = rng() & 0xFFFFFF;
    // Full intensity every seventh round; since 7 and 5 share no factor, each of the five modes
    // gets it.
    const int I = round % 7 == 0 ? 256 : static_cast<int>(rng() % 257);
    SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode << " colour " << std::hex << colour
                                    << std::dec << " I " << I);
    QBVImage im = YuyvView(img, w, h);
    qbvImgColorByMask(&im, &mask.m, colour, I, mode);
    RefPairs(want, w, h, mask.m, colour, I, mode);
    int diff = 0;
    // The whole buffer is compared, so bytes outside the rounded rectangle must also be unchanged.
    for (size_t i = 0; i < img.size(); ++i) diff += img[i] != want[i];
    ASSERT_EQ(diff, 0);
  }
}

// The multiply mode's colour transform on large random images: every one of its coefficients
// moves some byte.
TEST(QbvBlendReference, MultiplyOnLargeImagesMatchesTheReference) {
  std::mt19937 rng(3112);
  for (int round = 0; round < 24; ++round) {
    const int w = 256, h = 48;
    std::vector<uint8_t> img = Content(w, h, rng), want = img;
    RandMask mask = MakeMask(w, h, rng);
    const uint32_t colour = rng() & 0xFFFFFF;
    // Intensity stays at 128 or above, so the transformed colour has at least half the say and
    // small coefficient errors are not mixed away.
    const int I = round % 3 == 0 ? 256 : 128 + static_cast<int>(rng() % 129);
    SCOPED_TRACE(testing::Message() << "round " << round << " colour " << std::hex << colour << std::dec << " I " << I);
    QBVImage im = YuyvView(img, w, h);
    qbvImgColorByMask(&im, &mask.m, colour, I, QBV_MODE_MULTIPLY);
    RefPairs(want, w, h, mask.m, colour, I, QBV_MODE_MULTIPLY);
    int diff = 0;
    for (size_t i = 0; i < img.size(); ++i) diff += img[i] != want[i];
    ASSERT_EQ(diff, 0);
  }
}

// The other pair layouts paint what YUYV paints (4:2:0 chroma from the block's lower row).
TEST(QbvBlendReference, PairLayoutsPaintAsYuyv) {
  std::mt19937 rng(3111);
  const uint32_t layouts[] = {QBV_IMG_Y1VY0U, QBV_IMG_YUV422PLANAR, QBV_IMG_YUV422LP, QBV_IMG_YUV420PLANAR,
                              QBV_IMG_YUV420LP};
  for (int round = 0; round < 40; ++round) {
    // Two modes against five layouts: each combination comes up four times in the 40 rounds.
    const int mode = round % 2 ? QBV_MODE_SHADE : QBV_MODE_MULTIPLY;
    const uint32_t layout = layouts[round % 5];
    const bool quarter = layout == QBV_IMG_YUV420PLANAR || layout == QBV_IMG_YUV420LP;
    const int w = 16, h = 12;
    std::vector<uint8_t> yuyv = Content(w, h, rng);
    if (quarter)  // a 4:2:0 image holds one chroma pair per 2 x 2 block: the lower row's
      for (int y = 0; y < h; y += 2)
        for (int x = 0; x < 2 * w; x += 2) yuyv[static_cast<size_t>(y) * w * 2 + x + 1] = yuyv[static_cast<size_t>(y + 1) * w * 2 + x + 1];
    TestPool pool(1 << 16);
    QBVImage other{};
    ASSERT_EQ(qbvImgCreate(pool, &other, layout, w, h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // x & ~1 finds the pair and (x & 1) * 2 picks the pixel's own luma in it, while bytes 1
        // and 3 are the shared U and V.
        const uint8_t *p = &yuyv[static_cast<size_t>(y) * w * 2 + (x & ~1) * 2];
        qbvImgSetPixel(&other, x, y, static_cast<uint32_t>(p[(x & 1) * 2] << 16 | p[1] << 8 | p[3]));
      }
    RandMask mask = MakeMask(w, h, rng);
    const uint32_t colour = rng() & 0xFFFFFF;
    const int I = static_cast<int>(rng() % 257);
    SCOPED_TRACE(testing::Message() << "round " << round << " layout " << std::hex << layout);
    QBVImage im = YuyvView(yuyv, w, h);
    qbvImgColorByMask(&im, &mask.m, colour, I, mode);
    qbvImgColorByMask(&other, &mask.m, colour, I, mode);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // YUYV keeps chroma for each row, so a 4:2:0 image is compared with the odd row of its
        // block: row 4 takes its chroma from row 5. Luma still comes from the pixel's own row.
        const uint8_t *p = &yuyv[static_cast<size_t>(y | (quarter ? 1 : 0)) * w * 2 + (x & ~1) * 2];
        const int luma = yuyv[static_cast<size_t>(y) * w * 2 + (x & ~1) * 2 + (x & 1) * 2];
        ASSERT_EQ(qbvImgGetPixel(&other, x, y), static_cast<uint32_t>(luma << 16 | p[1] << 8 | p[3])) << x << "," << y;
      }
    qbvImgRelease(pool, &other);
  }
}

// The per-pixel path on BGR: multiply, screen, shade (brightness from the pixel's computed luma)
// and add.
TEST(QbvBlendReference, PerPixelPathMatchesTheReferenceOnBgr) {
  std::mt19937 rng(3112);
  const int modes[] = {QBV_MODE_MULTIPLY, QBV_MODE_SCREEN, QBV_MODE_SHADE, QBV_MODE_ADD};
  for (int round = 0; round < 40; ++round) {
    const int mode = modes[round % 4];
    const int w = 12, h = 10;
    TestPool pool(1 << 16);
    QBVImage im{};
    ASSERT_EQ(qbvImgCreate(pool, &im, QBV_IMG_BGR, w, h), 0);
    // The original colours are kept apart because the image is painted in place.
    std::vector<Rgb> px(static_cast<size_t>(w) * h);
    for (auto &p : px) p = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb &p = px[y * w + x];
        qbvPaintSetRgb(&im, x, y, static_cast<uint32_t>(p.r << 16 | p.g << 8 | p.b));
      }
    RandMask mask = MakeMask(w, h, rng);
    const uint32_t colour = rng() & 0xFFFFFF;
    const int I = static_cast<int>(rng() % 257);
    qbvImgColorByMask(&im, &mask.m, colour, I, mode);
    const int c[3] = {static_cast<int>(colour & 255), static_cast<int>(colour >> 8 & 255), static_cast<int>(colour >> 16 & 255)};
    const int a = (c[0] + c[1] + c[2]) / 3, K = (255 - a) * I / 765;
    // The rectangle is rounded to even bounds here as well, although this path handles single
    // pixels.
    const int x0 = (std::max(mask.m.rect.left, 0) + 1) & ~1, x1 = std::min(mask.m.rect.right, w) & ~1;
    const int y0 = (std::max(mask.m.rect.top, 0) + 1) & ~1, y1 = std::min(mask.m.rect.bottom, h) & ~1;
    SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb &p = px[y * w + x];
        Rgb want = p;
        if (x >= x0 && x < x1 && y >= y0 && y < y1) {
          const int m = mask.m.data[(y - mask.m.rect.top) * mask.m.pitch + x - mask.m.rect.left];
          const int L = qbvRGB2Y(p.r, p.g, p.b);
          const int pv[3] = {p.r, p.g, p.b};
          int o[3];
          for (int ch = 0; ch < 3; ++ch) {
            // These formulas differ from the pair loops in their rounding, so the two must not be
            // merged. In add, full weight and C = 255 contribute 65025 >> 8 = 254 here but 255
            // there. In multiply, m = 255 and C = 0 give a factor of 255 >> 8 = 0, and m = 0 gives
            // 255, which keeps P.
            const int P = pv[ch], C = c[ch];
            if (mode == QBV_MODE_MULTIPLY) o[ch] = Mix(P, P * ((m * C + (256 - m) * 255) >> 8) / 255, I);
            else if (mode == QBV_MODE_SCREEN) o[ch] = Mix(P, 255 - (255 - P) * (255 - m * C / 255) / 255, I);
            else if (mode == QBV_MODE_ADD) o[ch] = Mix(P, std::min(255, P + ((m * C) >> 8)), I);
            else {
              const int d = std::min(255, P * C / (P + 256 - C));
              // The two factors sum to 255, so m = 1 returns exactly P. At m = 0 the factor of d
              // is -1 and the pixel can still shift: P = 100, d = 252 gives 25348 / 255 = 99.
              const int e = (d * (m - 1) + P * (256 - m)) / 255;
              // Can exceed 256: luma 255 with black at I = 256 gives 256 + 85 = 341. The factor
              // 256 - wgt is then negative, hence the clamp on the next line.
              const int wgt = L * (a + 255) * I / 65025 + K;
              o[ch] = Clamp255((P * (256 - wgt) + e * wgt) / 256);
            }
          }
          want = {o[0], o[1], o[2]};
        }
        ASSERT_EQ(qbvPaintGetRgb(&im, x, y), static_cast<uint32_t>(want.r << 16 | want.g << 8 | want.b)) << x << "," << y;
      }
    qbvImgRelease(pool, &im);
  }
}

// Forward splatting (method 4) of a larger mask into a smaller one: bilinear weights of every
// source pixel to its four cells, value sums over weight sums.
TEST(QbvBlendReference, SplattingMatchesTheReference) {
  std::mt19937 rng(3123);
  for (int round = 0; round < 40; ++round) {
    const int sw = 40 + static_cast<int>(rng() % 40), sh = 40 + static_cast<int>(rng() % 40);
    std::vector<uint8_t> sdata(static_cast<size_t>(sw) * sh);
    for (auto &v : sdata) v = static_cast<uint8_t>(rng() % 256);
    const QBVAreaMask src{sdata.data(), sw, QBVRect{5, 7, 5 + sw, 7 + sh}};
    // Three points well apart near the corners of the source rectangle, so they are not on one
    // line and define an affine map.
    const QBVPoint p[3] = {{10, 12}, {5 + sw - 6, 15}, {20, 7 + sh - 5}};
    const int k = 2 + static_cast<int>(rng() % 3);
    // The targets are the source points shrunk by k, each with its own offset, so the map also
    // differs slightly from pure scaling.
    const QBVPoint q[3] = {{p[0].x / k + 3, p[0].y / k + 1}, {p[1].x / k + 4, p[1].y / k + 2}, {p[2].x / k + 1, p[2].y / k + 3}};
    const int dw = sw / k, dh = sh / k;
    // The fill value 77 is copied into the expected result, so cells that receive no weight must
    // come out untouched.
    std::vector<uint8_t> ddata(static_cast<size_t>(dw) * dh, 77), want = ddata;
    QBVAreaMask dst{ddata.data(), dw, QBVRect{2, 3, 2 + dw, 3 + dh}};
    TestPool pool(1 << 20);
    ASSERT_EQ(qbvDeformMaskByThreePts(pool, &src, p, q, &dst, nullptr, 4), 0);
    // The forward map p -> q (the matrix routine is checked on its own).
    float mm[6];
    ASSERT_EQ(_SetLeftMatrix(p, q, mm), 0);
    std::vector<uint64_t> W(ddata.size(), 0), S(ddata.size(), 0);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        const int sx = x + 5, sy = y + 7;
        // Destination coordinates relative to the mask's corner, in 1/256 of a cell. The cast cuts
        // towards zero but the later shift rounds down, so -0.5 becomes -128 and then cell -1.
        // Regrouping the float terms could round differently and break the exact match.
        const int ty = static_cast<int>((mm[3] * sx + mm[4] * sy + mm[5] - 3) * 256.0f);
        const int tx = static_cast<int>((mm[0] * sx + mm[1] * sy + mm[2] - 2) * 256.0f);
        const int iy = ty >> 8, ix = tx >> 8, ry = ty & 255, rx = tx & 255;
        // A source pixel is dropped whole unless all four of its cells exist; its weight is not
        // shared among the remaining ones.
        if (iy < 0 || ix < 0 || iy + 1 >= dh || ix + 1 >= dw) continue;
        const int s = sdata[y * sw + x];
        // The four weights sum to 65536. With rx = 64 and ry = 128 they are 24576, 8192, 24576 and
        // 8192.
        const int wts[4] = {(256 - rx) * (256 - ry), rx * (256 - ry), (256 - rx) * ry, rx * ry};
        const int cells[4] = {iy * dw + ix, iy * dw + ix + 1, (iy + 1) * dw + ix, (iy + 1) * dw + ix + 1};
        for (int i = 0; i < 4; ++i) W[cells[i]] += wts[i], S[cells[i]] += static_cast<uint64_t>(wts[i]) * s;
      }
    int set = 0;
    // Each cell gets its weighted mean, cut to an integer. Cells whose weight sum is zero or above
    // 0xFFFFFE keep the fill value.
    for (size_t i = 0; i < want.size(); ++i)
      if (W[i] > 0 && W[i] <= 0xFFFFFE) want[i] = static_cast<uint8_t>(S[i] / W[i]), ++set;
    // Guards against a map that misses the destination, where both sides would agree simply by
    // keeping the fill.
    EXPECT_GT(set, static_cast<int>(want.size()) / 2);
    ASSERT_EQ(ddata, want) << round;
  }
}

// A YUV layout outside the six pair layouts (UYVY) takes the per-pixel path: each pixel read
// after its predecessor was written, through RGB and back, the shade strength from its luma.
TEST(QbvBlendReference, PerPixelPathMatchesTheReferenceOnUyvy) {
  std::mt19937 rng(3113);
  const int modes[] = {QBV_MODE_MULTIPLY, QBV_MODE_SCREEN, QBV_MODE_SHADE, QBV_MODE_ADD};
  for (int round = 0; round < 24; ++round) {
    const int mode = modes[round % 4];
    const int w = 12, h = 8;
    TestPool pool(1 << 16);
    QBVImage im{}, ref{};
    ASSERT_EQ(qbvImgCreate(pool, &im, QBV_IMG_UYVY, w, h), 0);
    ASSERT_EQ(qbvImgCreate(pool, &ref, QBV_IMG_UYVY, w, h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = static_cast<uint32_t>((40 + rng() % 180) << 16 | (80 + rng() % 90) << 8 | (100 + rng() % 90));
        // Neighbours share chroma in this layout, so the second write of a pair replaces the first
        // one's U and V. Both images get the same writes in the same order and start equal.
        qbvImgSetPixel(&im, x, y, v), qbvImgSetPixel(&ref, x, y, v);
      }
    RandMask mask = MakeMask(w, h, rng);
    const uint32_t colour = rng() & 0xFFFFFF;
    const int I = static_cast<int>(rng() % 257);
    qbvImgColorByMask(&im, &mask.m, colour, I, mode);
    const int c[3] = {static_cast<int>(colour & 255), static_cast<int>(colour >> 8 & 255), static_cast<int>(colour >> 16 & 255)};
    const int a = (c[0] + c[1] + c[2]) / 3, K = (255 - a) * I / 765;
    const int x0 = (std::max(mask.m.rect.left, 0) + 1) & ~1, x1 = std::min(mask.m.rect.right, w) & ~1;
    const int y0 = (std::max(mask.m.rect.top, 0) + 1) & ~1, y1 = std::min(mask.m.rect.bottom, h) & ~1;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int m = mask.m.data[(y - mask.m.rect.top) * mask.m.pitch + x - mask.m.rect.left];
        // Reads the reference image as it stands, not a saved copy: painting column 2 changes the
        // U and V that column 3 then reads. The loop must run from left to right.
        const uint32_t word = qbvImgGetPixel(&ref, x, y);
        // The strength uses the stored luma, whereas the BGR test computes it from the colour
        // channels.
        const int L = static_cast<int>(word >> 16);
        const Rgb p = ToRgb(L, word >> 8 & 255, word & 255);
        const int pv[3] = {p.r, p.g, p.b};
        int o[3];
        for (int ch = 0; ch < 3; ++ch) {
          const int P = pv[ch], C = c[ch];
          if (mode == QBV_MODE_MULTIPLY) o[ch] = Mix(P, P * ((m * C + (256 - m) * 255) >> 8) / 255, I);
          else if (mode == QBV_MODE_SCREEN) o[ch] = Mix(P, 255 - (255 - P) * (255 - m * C / 255) / 255, I);
          else if (mode == QBV_MODE_ADD) o[ch] = Mix(P, std::min(255, P + ((m * C) >> 8)), I);
          else {
            const int d = std::min(255, P * C / (P + 256 - C));
            const int e = (d * (m - 1) + P * (256 - m)) / 255;
            const int wgt = L * (a + 255) * I / 65025 + K;
            o[ch] = Clamp255((P * (256 - wgt) + e * wgt) / 256);
          }
        }
        qbvImgSetPixel(&ref, x, y, qbvRGB2YUV(static_cast<uint32_t>(o[0] << 16 | o[1] << 8 | o[2])));
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(qbvImgGetPixel(&im, x, y), qbvImgGetPixel(&ref, x, y)) << round << ": " << x << "," << y;
    qbvImgRelease(pool, &im);
    qbvImgRelease(pool, &ref);
  }
}

// The dodge mode has pair arithmetic on YUYV only; on the other pair layouts the value 80 is a
// blend with the flags of its low bits (none), as mode 0.
TEST(QbvBlendReference, DodgeOnOtherPairLayoutsIsThePlainBlend) {
  std::mt19937 rng(3114);
  for (const uint32_t layout : {QBV_IMG_Y1VY0U, QBV_IMG_YUV422PLANAR, QBV_IMG_YUV420LP}) {
    TestPool pool(1 << 16);
    QBVImage a{}, b{};
    ASSERT_EQ(qbvImgCreate(pool, &a, layout, 16, 8), 0);
    ASSERT_EQ(qbvImgCreate(pool, &b, layout, 16, 8), 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint32_t v = static_cast<uint32_t>((60 + rng() % 150) << 16 | (90 + rng() % 70) << 8 | (110 + rng() % 70));
        qbvImgSetPixel(&a, x, y, v), qbvImgSetPixel(&b, x, y, v);
      }
    // One mask serves both images, so the mode value is the only difference between the two calls.
    RandMask mask = MakeMask(16, 8, rng);
    qbvImgColorByMask(&a, &mask.m, 0x4080C0, 200, QBV_MODE_DODGE);
    qbvImgColorByMask(&b, &mask.m, 0x4080C0, 200, 0);
    int changed = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        ASSERT_EQ(qbvImgGetPixel(&a, x, y), qbvImgGetPixel(&b, x, y)) << std::hex << layout << std::dec << " " << x << "," << y;
        changed += 1;
      }
    EXPECT_GT(changed, 0);
    qbvImgRelease(pool, &a);
    qbvImgRelease(pool, &b);
  }
}

}  // namespace
