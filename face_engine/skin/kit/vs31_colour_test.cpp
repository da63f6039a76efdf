// Colour conversions: fixed values, round trips through every layout on a real photo, odd
// sizes, the in-place expansion and the hue ratio.
#include "vs31_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "kit_test_util.h"
#include "vs31_img.h"

namespace {

using kit_test::Bgr;

// Both tables use the field order rgb, yuv, so the second loop reads its input from the second
// field. The expected red chroma follows the header's weights: Y is 76, so U is 128 plus (0 - 76)
// * 0.564 rounded, which gives 85.
TEST(Vs31Colour, SinglePixelValues) {
  struct Case {
    uint32_t rgb;
    uint32_t yuv;
  };
  // BGR (255, 255, 255) and pure red from the weights by hand; red's V is clamped from 256.
  const Case to_yuv[] = {{0xFFFFFF, 0xFF8080}, {0xFF0000, (76u << 16) | (85u << 8) | 255u}, {0x000000, 0x008080}};
  for (const Case &c : to_yuv) {
    uint32_t yuv = 0;
    VS31RGB2YUV(c.rgb, &yuv);
    EXPECT_EQ(yuv, c.yuv) << std::hex << c.rgb;
  }
  // YUV 0 puts both chroma differences at -128: red and blue fall below zero and clamp to 0, while
  // green gains 44 + 91 and ends at 135. All ones is the opposite end, where only green, at 121,
  // stays inside the range.
  const Case to_rgb[] = {{(0u << 16) | (135u << 8) | 0u, 0x000000}, {(255u << 16) | (121u << 8) | 255u, 0xFFFFFF}};
  for (const Case &c : to_rgb) {
    uint32_t rgb = 0;
    VS31YUV2RGB(c.yuv, &rgb);
    EXPECT_EQ(rgb, c.rgb) << std::hex << c.yuv;
  }
  uint8_t y = 0;
  // The luma comes back both as the return value and through the pointer, so both are checked.
  EXPECT_EQ(VS31RGB2Y(255, 0, 0, &y), 76);
  EXPECT_EQ(y, 76);
  // The Q15 luma weights add up to 32,769, one unit over 1.0. White still gives 255, because (255
  // * 32,769 + 16,384) >> 15 is 255.
  EXPECT_EQ(VS31RGB2Y(255, 255, 255, &y), 255);

  // The image form gives the same numbers.
  const uint8_t red_bgr[3] = {0, 0, 255};
  uint8_t yuv_px[3] = {};
  VS31BGRIMG2YUV(red_bgr, 3, yuv_px, 3, 1, 1);
  EXPECT_EQ(yuv_px[0], 76);
  EXPECT_EQ(yuv_px[1], 85);
  EXPECT_EQ(yuv_px[2], 255);
}

TEST(Vs31Colour, ImageFormsAgreeWithSinglePixels) {
  // Random pixels: the image conversions carry each pixel's own Y and the chroma means of the
  // single-pixel conversion (rounded bytes for the pair and planar 4:2:0 layouts).
  std::mt19937 rng(21);
  // Both sides are even, so each pixel belongs to a complete pair and a complete 2 x 2 block, and
  // nothing is left unconverted.
  const int32_t w = 8, h = 4;
  uint8_t bgr[3 * w * h];
  // The fixed seed gives the same pixels on every run. The cast keeps the low byte of each draw.
  for (uint8_t &b : bgr) b = static_cast<uint8_t>(rng());
  // Packs the stored B, G, R bytes into 0xRRGGBB and returns 0xYYUUVV, which the three lambdas
  // below take apart.
  auto pixel = [&](int32_t x, int32_t y) {
    const uint8_t *p = bgr + 3 * (y * w + x);
    uint32_t yuv;
    VS31RGB2YUV(static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0], &yuv);
    return yuv;
  };
  auto Y = [&](int32_t x, int32_t y) { return int(pixel(x, y) >> 16); };
  auto U = [&](int32_t x, int32_t y) { return int((pixel(x, y) >> 8) & 255); };
  auto V = [&](int32_t x, int32_t y) { return int(pixel(x, y) & 255); };
  uint8_t yuv[3 * w * h], yuyv[2 * w * h];
  VS31BGRIMG2YUV(bgr, 3 * w, yuv, 3 * w, w, h);
  VS31BGRIMG2YUYV(bgr, 3 * w, yuyv, 2 * w, w, h);
  uint8_t yp[w * h], up[w * h / 4], vp[w * h / 4];
  // The plane and pitch arrays have four slots; this layout fills three of them.
  uint8_t *planes[4] = {yp, up, vp, nullptr};
  const int32_t pitches[4] = {w, w / 2, w / 2, 0};
  VS31BGRIMG2YUV420Planar(bgr, 3 * w, planes, pitches, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      EXPECT_EQ(yuv[3 * (y * w + x)], Y(x, y));
      EXPECT_EQ(yuv[3 * (y * w + x) + 1], U(x, y));
      EXPECT_EQ(yuv[3 * (y * w + x) + 2], V(x, y));
      EXPECT_EQ(yuyv[y * 2 * w + 2 * x], Y(x, y));
      EXPECT_EQ(yp[y * w + x], Y(x, y));
      const int32_t x0 = x & ~1, y0 = y & ~1;
      // A YUYV pair is stored as Y0 U Y1 V, so U sits at byte 1 and V at byte 3 of each four. The
      // + 1 rounds halves up: 10 and 11 give 11.
      EXPECT_EQ(yuyv[y * 2 * w + 2 * x0 + 1], (U(x0, y) + U(x0 + 1, y) + 1) >> 1);
      EXPECT_EQ(yuyv[y * 2 * w + 2 * x0 + 3], (V(x0, y) + V(x0 + 1, y) + 1) >> 1);
      // One sample serves a 2 x 2 block, and the + 2 rounds its mean to nearest: 10, 10, 11, 11
      // give 44 >> 2 = 11. Each chroma sample is compared four times, once per pixel of its block.
      EXPECT_EQ(up[(y / 2) * (w / 2) + x / 2], (U(x0, y0) + U(x0 + 1, y0) + U(x0, y0 + 1) + U(x0 + 1, y0 + 1) + 2) >> 2);
      EXPECT_EQ(vp[(y / 2) * (w / 2) + x / 2], (V(x0, y0) + V(x0 + 1, y0) + V(x0, y0 + 1) + V(x0 + 1, y0 + 1) + 2) >> 2);
    }
}

TEST(Vs31Colour, DivTableFromItsFormula) {
  // Entry 0 has no quotient behind it and is fixed at 0, which is why the loop below starts at 1.
  EXPECT_EQ(g_pi32DivTable[0], 0u);
  EXPECT_EQ(g_pi32DivTable[1], 33554432u);
  EXPECT_EQ(g_pi32DivTable[3], 11184810u);
  EXPECT_EQ(g_pi32DivTable[255], 131586u);
  for (uint32_t r = 1; r < 256; ++r) EXPECT_EQ(g_pi32DivTable[r], (1u << 25) / r);
}

TEST(Vs31Colour, HueRatio) {
  uint8_t hue = 0;
  // Equal red and green make (G << 8) / R equal to 256, one more than a byte holds, so the
  // expected result is the limit 255.
  VS31YUV2Hue(128, 128, 128, &hue);  // neutral grey: R == G
  EXPECT_EQ(hue, 255);
  VS31YUV2Hue(100, 128, 200, &hue);  // R 201, G 49: (49 << 8) / 201
  EXPECT_EQ(hue, 62);

  // The image forms that divide through the table stay within one step of true division, and
  // the Y1VY0U form equals it.
  int worst = 0;
  // The steps 5, 7 and 3 keep the sweep short: 52 * 37 * 86 = 165,464 triples instead of all 16.7
  // million.
  for (int yy = 0; yy < 256; yy += 5) {
    for (int u = 0; u < 256; u += 7) {
      for (int v = 0; v < 256; v += 3) {
        uint8_t divided;
        VS31YUV2Hue(static_cast<uint8_t>(yy), static_cast<uint8_t>(u), static_cast<uint8_t>(v), &divided);
        const uint8_t yuv[3] = {static_cast<uint8_t>(yy), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
        uint8_t by_table;
        VS31YUVIMG2Hue(yuv, 3, &by_table, 1, 1, 1);
        // Both pixels of the pair get the same luma, so both results must equal the one from the
        // single YUV pixel.
        const uint8_t yuyv[4] = {yuv[0], yuv[1], yuv[0], yuv[2]};
        uint8_t pair[2];
        VS31YUYVIMG2Hue(yuyv, 4, pair, 2, 2, 1);
        EXPECT_EQ(pair[0], by_table);
        EXPECT_EQ(pair[1], by_table);
        // Here the bytes run Y1, V, Y0, U, so V comes before U. Swapping them would still compile
        // but feed the wrong chroma.
        const uint8_t y1vy0u[4] = {yuv[0], yuv[2], yuv[0], yuv[1]};
        VS31Y1VY0UIMG2Hue(y1vy0u, 4, pair, 2, 2, 1);
        EXPECT_EQ(pair[0], divided);
        EXPECT_EQ(pair[1], divided);
        worst = std::max(worst, std::abs(by_table - divided));
      }
    }
  }
  // Table entries are rounded down, for instance 3 * 11,184,810 is 2 short of 1 << 25, so a
  // quotient may differ from the divided one by a single step.
  EXPECT_LE(worst, 1);
}

// One row of the table that drives both round-trip tests. The group size tells the photo test
// which neighbours can influence a pixel's chroma; 1 x 1 means full chroma resolution.
struct Layout {
  const char *name;
  uint32_t format;
  int group_w, group_h;  // pixels that share one chroma sample
};

// Every layout reachable from BGR and back.
const Layout kLayouts[] = {
    {"YUV", VS31_FMT_YUV, 1, 1},
    {"RGB", VS31_FMT_RGB, 1, 1},
    {"RGB565", VS31_FMT_RGB565, 1, 1},
#if VS31_HAS_YUV444P_CONVERSION
    {"YUV444Planar", VS31_FMT_YUV444PLANAR, 1, 1},
#endif
    {"YUYV", VS31_FMT_YUYV, 2, 1},
    {"UYVY", VS31_FMT_UYVY, 2, 1},
    {"Y8U4V4", VS31_FMT_Y8U4V4, 2, 1},
    {"YYUV", VS31_FMT_YYUV, 2, 1},
    {"Y1VY0U", VS31_FMT_Y1VY0U, 2, 1},
    {"YUV422Planar", VS31_FMT_YUV422PLANAR, 2, 1},
#if VS31_HAS_YUV422LP
    {"YUV422LP", VS31_FMT_YUV422LP, 2, 1},
#endif
    {"YUV420Planar", VS31_FMT_YUV420PLANAR, 2, 2},
    {"YUV420LP", VS31_FMT_YUV420LP, 2, 2},
    {"YUV420VU", VS31_FMT_YUV420VU, 2, 2},
};

// The result borrows the pixel buffer, so img must outlive it and must not be resized meanwhile.
// It is not pool memory and is never passed to VS31ImgRelease here.
VS31Img WrapBgr(Bgr &img) {
  VS31Img r{};
  r.width = img.width, r.height = img.height, r.format = VS31_FMT_BGR, r.pitch = img.pitch, r.data = img.pixels.data();
  return r;
}

// Per-pixel chroma bytes of the photo, from the 4:4:4 conversion.
std::vector<uint8_t> PerPixelYuv(const Bgr &img) {
  // Rows are packed without padding, so the sample of pixel (x, y) starts at (y * width + x) * 3.
  std::vector<uint8_t> yuv(static_cast<size_t>(img.width) * img.height * 3);
  VS31BGRIMG2YUV(img.pixels.data(), img.pitch, yuv.data(), img.width * 3, img.width, img.height);
  return yuv;
}

TEST(Vs31Colour, RoundTripEveryLayoutOnPhoto) {
  Bgr photo = kit_test::LoadPhoto("astronaut.png");
  ASSERT_GT(photo.width, 0);
  // The comparison covers the full photo, so its width must be a multiple of eight (whole Y8U4V4
  // groups) and its height even (4:2:0 row pairs). Other sizes would leave samples in back that
  // were never converted.
  const int32_t w = photo.width, h = photo.height;
  const std::vector<uint8_t> yuv = PerPixelYuv(photo);
  kit_test::Pool pool(16u << 20);
  VS31Img src = WrapBgr(photo);
  for (const Layout &layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    VS31Img mid{}, back{};
    ASSERT_EQ(VS31ImgCreate(pool.get(), &mid, layout.format, w, h), 0);
    ASSERT_EQ(VS31ImgCreate(pool.get(), &back, VS31_FMT_BGR, w, h), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&src, &mid), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&mid, &back), 0);
    int max_err = 0, over = 0;
    double sum_err = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Spread of the chroma bytes over the pixels that share this pixel's chroma sample.
        const int32_t gx = x / layout.group_w * layout.group_w, gy = y / layout.group_h * layout.group_h;
        // The low ends start at 255 and the high ends at 0, so the first sample visited sets both.
        int u_lo = 255, u_hi = 0, v_lo = 255, v_hi = 0;
        for (int32_t yy = gy; yy < gy + layout.group_h; ++yy)
          for (int32_t xx = gx; xx < gx + layout.group_w; ++xx) {
            const uint8_t *p = &yuv[(static_cast<size_t>(yy) * w + xx) * 3];
            u_lo = std::min<int>(u_lo, p[1]), u_hi = std::max<int>(u_hi, p[1]);
            v_lo = std::min<int>(v_lo, p[2]), v_hi = std::max<int>(v_hi, p[2]);
          }
        // A shared chroma sample can be off by up to the group's spread, and 1.8 lies just above
        // the largest chroma weight, 1.772 for blue from U. The constant 4 covers rounding. With
        // spreads of 10 and 5 the bound is 4 + 27 = 31.
        double bound = 3 + 1.8 * ((u_hi - u_lo) + (v_hi - v_lo)) + 1;
        // Red and blue lose their low three bits, an error of up to 7; green loses two bits, up to
        // 3.
        if (layout.format == VS31_FMT_RGB565) bound = 7;
        // RGB only reorders bytes, so the round trip must be exact.
        if (layout.format == VS31_FMT_RGB) bound = 0;
        const uint8_t *a = photo.row(y) + 3 * x;
        const uint8_t *b = back.data + static_cast<size_t>(y) * back.pitch + 3 * x;
        for (int c = 0; c < 3; ++c) {
          const int err = std::abs(a[c] - b[c]);
          max_err = std::max(max_err, err);
          sum_err += err;
          if (err > bound) ++over;
        }
      }
    }
    std::printf("  %-13s max error %3d  mean error %.3f\n", layout.name, max_err, sum_err / (3.0 * w * h));
    EXPECT_EQ(over, 0) << "samples beyond the subsampling bound";
    // With no chroma sharing the spread is zero and the bound above would allow 4; these layouts
    // are held to 3.
    if (layout.group_w == 1 && layout.format != VS31_FMT_RGB565) {
      EXPECT_LE(max_err, 3);
    }
    // Both images go back, last created first, before the next layout asks the same pool for its
    // own.
    VS31ImgRelease(pool.get(), &back);
    VS31ImgRelease(pool.get(), &mid);
  }
}

TEST(Vs31Colour, GreyImagesSurviveEveryLayout) {
  // Grey pixels carry no chroma, so every layout returns them within one step.
  Bgr grey;
  // The width of 16 is two whole Y8U4V4 groups and the height of 6 is three row pairs, so every
  // sample is converted. The pitch is 16 * 3, without padding.
  grey.width = 16, grey.height = 6, grey.pitch = 48;
  grey.pixels.resize(48 * 6);
  // The level wraps at 256, so neighbours can differ sharply: x = 6 gives 222 and x = 7 gives 3 in
  // row 0.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 16; ++x) std::memset(grey.row(y) + 3 * x, (x * 37 + y * 11) & 255, 3);
  kit_test::Pool pool(1u << 20);
  VS31Img src = WrapBgr(grey);
  for (const Layout &layout : kLayouts) {
    // Cutting to 5, 6 and 5 bits moves a grey by up to 7, beyond the one step allowed here.
    if (layout.format == VS31_FMT_RGB565) continue;
    SCOPED_TRACE(layout.name);
    VS31Img mid{}, back{};
    ASSERT_EQ(VS31ImgCreate(pool.get(), &mid, layout.format, 16, 6), 0);
    ASSERT_EQ(VS31ImgCreate(pool.get(), &back, VS31_FMT_BGR, 16, 6), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&src, &mid), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&mid, &back), 0);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t i = 0; i < 48; ++i) EXPECT_NEAR(back.data[y * back.pitch + i], grey.row(y)[i], 1);
    VS31ImgRelease(pool.get(), &back);
    VS31ImgRelease(pool.get(), &mid);
  }
}

TEST(Vs31Colour, OddSizesLeaveTrailingSamplesUntouched) {
  // 5 x 3 to YUYV: columns 0-3 of every row; the bytes of column 4 keep their value.
  uint8_t bgr[3 * 5 * 3];
  for (size_t i = 0; i < sizeof bgr; ++i) bgr[i] = static_cast<uint8_t>(i * 7);
  // Each row has room for six pixels at two bytes: bytes 0-7 are the two whole pairs, 8-9 column 4
  // and 10-11 padding.
  uint8_t yuyv[12 * 3];
  std::memset(yuyv, 0xA5, sizeof yuyv);
  VS31BGRIMG2YUYV(bgr, 15, yuyv, 12, 5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int i = 8; i < 12; ++i) EXPECT_EQ(yuyv[y * 12 + i], 0xA5);
    // A converted byte may happen to equal the fill value, so the test asks for at least one
    // change per row, not eight.
    int changed = 0;
    for (int i = 0; i < 8; ++i) changed += yuyv[y * 12 + i] != 0xA5;
    EXPECT_GT(changed, 0);
  }

  // 6 x 1 to YUV420LP converts nothing: a single row has no row pair.
  uint8_t row[18] = {};
  uint8_t luma[8], chroma[8];
  std::memset(luma, 0x5A, sizeof luma);
  std::memset(chroma, 0x5A, sizeof chroma);
  uint8_t *planes[4] = {luma, chroma, nullptr, nullptr};
  const int32_t pitches[4] = {8, 8, 0, 0};
  VS31BGRIMG2YUV420LP(row, 18, planes, pitches, 6, 1);
  for (uint8_t b : luma) EXPECT_EQ(b, 0x5A);
  for (uint8_t b : chroma) EXPECT_EQ(b, 0x5A);

  // 7 x 5 4:2:0 back to BGR: row 4 and column 6 stay as they were.
  std::vector<uint8_t> y_plane(8 * 5, 100), u_plane(4 * 2, 90), v_plane(4 * 2, 160), out(21 * 5, 0xEE);
  const uint8_t *cplanes[4] = {y_plane.data(), u_plane.data(), v_plane.data(), nullptr};
  const int32_t cpitches[4] = {8, 4, 4, 0};
  VS31YUV420PlanarIMG2BGR(cplanes, cpitches, out.data(), 21, 7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) {
        // The constant planes convert to B 33, G 90, R 145. None of these equals the fill 0xEE
        // (238), so a byte that still holds the fill was not written.
        const bool untouched = y == 4 || x == 6;
        EXPECT_EQ(out[y * 21 + 3 * x + c] == 0xEE, untouched) << x << "," << y;
      }
}

TEST(Vs31Colour, Y8U4V4GroupOrder) {
  // Eight pixels: the group holds Y0..Y7, then U of pairs 0-3, then V of pairs 0-3; pixels 8
  // and 9 (an incomplete group) stay untouched.
  uint8_t bgr[30];
  // Only blue varies, from 0 to 180 in steps of 20, so each luma and each pair's chroma can be
  // told apart by position.
  for (int i = 0; i < 10; ++i) bgr[3 * i] = static_cast<uint8_t>(20 * i), bgr[3 * i + 1] = 50, bgr[3 * i + 2] = 200;
  uint8_t packed[20];
  std::memset(packed, 0x11, sizeof packed);
  VS31BGRIMG2Y8U4V4(bgr, 30, packed, 20, 10, 1);
  for (int i = 0; i < 8; ++i) {
    uint8_t expected_y;
    VS31RGB2Y(200, 50, static_cast<uint8_t>(20 * i), &expected_y);
    EXPECT_EQ(packed[i], expected_y);
  }
  for (int k = 0; k < 4; ++k) {
    uint32_t yuv0, yuv1;
    VS31RGB2YUV((200u << 16) | (50u << 8) | (40u * k), &yuv0);
    VS31RGB2YUV((200u << 16) | (50u << 8) | (40u * k + 20), &yuv1);
    // Pair k holds pixels 2k and 2k + 1, with blue 40k and 40k + 20. The tolerance of 1 accepts
    // either way of rounding the mean.
    EXPECT_NEAR(packed[8 + k], (((yuv0 >> 8) & 255) + ((yuv1 >> 8) & 255)) / 2.0, 1.0);
    EXPECT_NEAR(packed[12 + k], ((yuv0 & 255) + (yuv1 & 255)) / 2.0, 1.0);
  }
  for (int i = 16; i < 20; ++i) EXPECT_EQ(packed[i], 0x11);
}

TEST(Vs31Colour, PackedExpansionInPlaceEqualsSeparate) {
  Bgr photo = kit_test::LoadPhoto("astronaut.png");
  ASSERT_GT(photo.width, 0);
  const int32_t w = 301, h = 77;  // odd width: the last column stays as it was
  // Rows are spaced for three bytes per pixel although the packed form needs two, which leaves
  // each row the room to grow in place.
  const int32_t pitch = 3 * w;
  using Fn = void (*)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t);
  struct Pair {
    const char *name;
    Fn to, from;
  };
  const Pair pairs[] = {{"YUYV", VS31BGRIMG2YUYV, VS31YUYVIMG2BGR},
                        {"UYVY", VS31BGRIMG2UYVY, VS31UYVYIMG2BGR},
                        {"YYUV", VS31BGRIMG2YYUV, VS31YYUVIMG2BGR},
                        {"Y1VY0U", VS31BGRIMG2Y1VY0U, VS31Y1VY0UIMG2BGR}};
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> buffer(static_cast<size_t>(pitch) * h, 0x33);
    p.to(photo.pixels.data(), photo.pitch, buffer.data(), pitch, w, h);
    std::vector<uint8_t> separate(buffer.size(), 0x33);
    p.from(buffer.data(), pitch, separate.data(), pitch, w, h);
    // This call must come last, since it destroys the packed input that the separate conversion
    // reads. In place, pixels 0 and 1 expand into bytes 0-5 while pixels 2 and 3 are still packed
    // in bytes 4-7, so a plain left-to-right pass would overwrite its own input.
    p.from(buffer.data(), pitch, buffer.data(), pitch, w, h);
    // Converted pixels agree; the odd last column is left alone in both.
    for (int32_t y = 0; y < h; ++y)
      ASSERT_EQ(0, std::memcmp(buffer.data() + y * pitch, separate.data() + y * pitch, 3 * (w - 1))) << y;
  }
}

TEST(Vs31Colour, Rgb565BitLayout) {
  const uint8_t bgr[3] = {0xFF, 0x00, 0xF8};  // blue full, red 0xF8
  uint8_t word[2];
  VS31BGRIMG2RGB565(bgr, 3, word, 2, 1, 1);
  // The word is stored low byte first, with red in the top five bits and blue in the low five.
  // 0xF8 >> 3 and 0xFF >> 3 are both 31.
  EXPECT_EQ(word[0] | word[1] << 8, (31 << 11) | 31);
  const uint8_t rgb[3] = {0x00, 0xFC, 0x00};
  VS31RGBIMG2RGB565(rgb, 3, word, 2, 1, 1);
  EXPECT_EQ(word[0] | word[1] << 8, 63 << 5);
  uint8_t back[3];
  VS31RGB565IMG2BGR(word, 2, back, 3, 1, 1);
  EXPECT_EQ(back[0], 0);
  // Green returns as 63 << 2 = 0xFC. Repeating the top bits in the low ones would give 0xFF
  // instead.
  EXPECT_EQ(back[1], 0xFC);
  EXPECT_EQ(back[2], 0);
}

}  // namespace
