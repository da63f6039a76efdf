// Pixel conversions against hand-worked values, odd sizes, a 12-megapixel round trip, byte
// operations and colour values.
#include "pixel_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Pairs worked out by hand from the Q14 formulas (Y0, U, Y1, V), and what YUYVToRGB24 gives back
// for the first pixel. Red and blue lose one level to the weights' rounding and to the chroma
// clamp at 255.
struct PairCase {
  const char *name;
  Rgb p0, p1;
  uint8_t yuyv[4];
  Rgb back0;
};
const PairCase kPairs[] = {
    {"white", {255, 255, 255}, {255, 255, 255}, {255, 128, 255, 128}, {255, 255, 255}},
    {"black", {0, 0, 0}, {0, 0, 0}, {0, 128, 0, 128}, {0, 0, 0}},
    {"grey", {128, 128, 128}, {128, 128, 128}, {128, 128, 128, 128}, {128, 128, 128}},
    {"red", {255, 0, 0}, {255, 0, 0}, {76, 85, 76, 255}, {254, 0, 0}},
    {"green", {0, 255, 0}, {0, 255, 0}, {150, 43, 150, 21}, {0, 255, 0}},
    {"blue", {0, 0, 255}, {0, 0, 255}, {29, 255, 29, 107}, {0, 0, 254}},
    // Two pixels share their chroma: the mean of the two.
    {"red+blue", {255, 0, 0}, {0, 0, 255}, {76, 170, 29, 181}, {150, 24, 150}},
    {"mixed", {10, 200, 30}, {40, 50, 60}, {124, 105, 48, 84}, {62, 163, 83}},
};

TEST(PixelFormat, PixelPairsToYUYVAndBackInEveryLayout) {
  for (const PairCase &c : kPairs) {
    SCOPED_TRACE(c.name);
    const uint8_t rgb[6] = {c.p0.r, c.p0.g, c.p0.b, c.p1.r, c.p1.g, c.p1.b};
    const uint8_t bgr[6] = {c.p0.b, c.p0.g, c.p0.r, c.p1.b, c.p1.g, c.p1.r};
    // 2 x 2 images for the 32-bit layouts, which round the height down to even.
    uint8_t rgba[16], argb[16];
    for (int row = 0; row < 2; ++row) {
      for (int i = 0; i < 2; ++i) {
        const Rgb &p = i ? c.p1 : c.p0;
        uint8_t *q = rgba + row * 8 + i * 4;
        q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = 255;
        q = argb + row * 8 + i * 4;
        q[0] = 255, q[1] = p.r, q[2] = p.g, q[3] = p.b;
      }
    }
    uint8_t out[8];
    RGB24ToYUYV(rgb, 2, 1, 6, out);
    EXPECT_EQ(0, std::memcmp(out, c.yuyv, 4)) << "RGB24";
    BGR24ToYUYV(bgr, 2, 1, 6, out);
    EXPECT_EQ(0, std::memcmp(out, c.yuyv, 4)) << "BGR24";
    RGBA32ToYUYV(rgba, 2, 2, 8, out);
    EXPECT_EQ(0, std::memcmp(out, c.yuyv, 4)) << "RGBA32";
    EXPECT_EQ(0, std::memcmp(out + 4, c.yuyv, 4)) << "RGBA32 row 1";
    ARGB32ToYUYV(argb, 2, 2, 8, out);
    EXPECT_EQ(0, std::memcmp(out, c.yuyv, 4)) << "ARGB32";

    uint8_t back[8];
    YUYVToRGB24(c.yuyv, 2, 1, back, 6);
    EXPECT_EQ(back[0], c.back0.r);
    EXPECT_EQ(back[1], c.back0.g);
    EXPECT_EQ(back[2], c.back0.b);
    YUYVToBGR24(c.yuyv, 2, 1, back, 6);
    EXPECT_EQ(back[2], c.back0.r);
    EXPECT_EQ(back[0], c.back0.b);
    const uint8_t two_rows[8] = {c.yuyv[0], c.yuyv[1], c.yuyv[2], c.yuyv[3], c.yuyv[0], c.yuyv[1], c.yuyv[2], c.yuyv[3]};
    uint8_t wide[16];
    YUYVToARGB32(two_rows, 2, 2, wide, 8);
    EXPECT_EQ(wide[0], 255);
    EXPECT_EQ(wide[1], c.back0.r);
    EXPECT_EQ(wide[3], c.back0.b);
    YUYVToRGBA32(two_rows, 2, 2, wide, 8);
    EXPECT_EQ(wide[0], c.back0.r);
    EXPECT_EQ(wide[2], c.back0.b);
    EXPECT_EQ(wide[3], 255);
  }
}

TEST(PixelFormat, I420OfPrimariesAndOddSizes) {
  struct Case {
    Rgb p;
    uint8_t y, u, v;
  };
  // 10-bit weights 306, 601, 117 (no rounding), chroma 578 and 730 with the bias folded in.
  const Case cases[] = {{{255, 255, 255}, 255, 128, 128},
                        {{0, 0, 0}, 0, 128, 128},
                        {{255, 0, 0}, 76, 85, 255},
                        {{0, 255, 0}, 149, 43, 21},
                        {{0, 0, 255}, 29, 255, 107}};
  for (const Case &c : cases) {
    const uint8_t src[12] = {c.p.r, c.p.g, c.p.b, c.p.r, c.p.g, c.p.b, c.p.r, c.p.g, c.p.b, c.p.r, c.p.g, c.p.b};
    uint8_t out[6];
    RGB24ToI420(src, out, 2, 2, 6);
    EXPECT_EQ(out[0], c.y);
    EXPECT_EQ(out[3], c.y);
    EXPECT_EQ(out[4], c.u);
    EXPECT_EQ(out[5], c.v);
  }
  // 5 x 3 converts 4 x 2: Y 8 bytes, U 2, V 2, nothing written beyond.
  std::vector<uint8_t> src(5 * 3 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> out(20, 0xEE);
  RGB24ToI420(src.data(), out.data(), 5, 3, 15);
  for (int i = 12; i < 20; ++i) EXPECT_EQ(out[i], 0xEE) << i;
  EXPECT_EQ(out[4], (306 * src[15] + 601 * src[16] + 117 * src[17]) >> 10);  // Y(0, 1) from source row 1
  std::fill(out.begin(), out.end(), 0xEE);
  RGBA32ToI420(src.data(), out.data(), 5, 3, 20);
  for (int i = 12; i < 20; ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

TEST(PixelFormat, OddWidthsAndHeightsLeaveTheRestUntouched) {
  std::vector<uint8_t> rgb(5 * 3 * 3, 200);
  // RGB24 with an odd width: two pairs per row, the fifth pixel's two bytes untouched.
  std::vector<uint8_t> yuyv(10 * 3, 0xEE);
  RGB24ToYUYV(rgb.data(), 5, 3, 15, yuyv.data());
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(yuyv[row * 10 + 0], 200);
    EXPECT_EQ(yuyv[row * 10 + 8], 0xEE);
    EXPECT_EQ(yuyv[row * 10 + 9], 0xEE);
  }
  // RGBA32 rounds 5 x 3 down to 4 x 2, rows of 8 bytes.
  std::vector<uint8_t> rgba(5 * 3 * 4, 200);
  std::fill(yuyv.begin(), yuyv.end(), 0xEE);
  RGBA32ToYUYV(rgba.data(), 5, 3, 20, yuyv.data());
  for (int i = 0; i < 16; ++i) EXPECT_NE(yuyv[i], 0xEE) << i;
  for (int i = 16; i < 30; ++i) EXPECT_EQ(yuyv[i], 0xEE) << i;
  // YUYVToARGB32 with height 3 writes two rows.
  std::vector<uint8_t> argb(4 * 4 * 3, 0xEE);
  const std::vector<uint8_t> grey(8 * 3, 128);
  YUYVToARGB32(grey.data(), 4, 3, argb.data(), 16);
  EXPECT_EQ(argb[16], 255);
  EXPECT_EQ(argb[32], 0xEE);
}

TEST(PixelFormat, YUYVToRGB24FlipsRowsTheOthersDoNot) {
  // Two rows: black on top, white below.
  const uint8_t yuyv[8] = {0, 128, 0, 128, 255, 128, 255, 128};
  uint8_t rgb[12], bgr[12];
  YUYVToRGB24(yuyv, 2, 2, rgb, 6);
  EXPECT_EQ(rgb[0], 255);  // row 0 is the source's last row
  EXPECT_EQ(rgb[6], 0);
  YUYVToBGR24(yuyv, 2, 2, bgr, 6);
  EXPECT_EQ(bgr[0], 0);
  EXPECT_EQ(bgr[6], 255);
}

// A 12-megapixel photo: a real portrait scaled up bilinearly, so it has the smooth areas and
// edges of a camera photo.
imageio::PixelBuffer MakeTwelveMegapixelPhoto(int32_t width, int32_t height) {
  auto src = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  EXPECT_TRUE(src.ok()) << src.status.message;
  auto made = imageio::PixelBuffer::Create(width, height, imageio::PixelLayout::RGB);
  EXPECT_TRUE(made.ok());
  imageio::PixelBuffer &dst = made.value;
  const imageio::PixelBuffer &s = src.value;
  const double fx = (s.width() - 1.0) / (width - 1), fy = (s.height() - 1.0) / (height - 1);
  for (int32_t y = 0; y < height; ++y) {
    const double sy = y * fy;
    const uint32_t y0 = static_cast<uint32_t>(sy), y1 = std::min(y0 + 1, s.height() - 1);
    const double wy = sy - y0;
    uint8_t *out = dst.row(y);
    for (int32_t x = 0; x < width; ++x) {
      const double sx = x * fx;
      const uint32_t x0 = static_cast<uint32_t>(sx), x1 = std::min(x0 + 1, s.width() - 1);
      const double wx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        const double top = s.row(y0)[x0 * 3 + c] * (1 - wx) + s.row(y0)[x1 * 3 + c] * wx;
        const double bottom = s.row(y1)[x0 * 3 + c] * (1 - wx) + s.row(y1)[x1 * 3 + c] * wx;
        out[x * 3 + c] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5);
      }
    }
  }
  return std::move(dst);
}

TEST(PixelFormat, TwelveMegapixelRoundTripThroughYUYV) {
  constexpr int32_t kW = 4000, kH = 3000;
  const imageio::PixelBuffer photo = MakeTwelveMegapixelPhoto(kW, kH);
  ASSERT_FALSE(photo.empty());
  std::vector<uint8_t> yuyv(static_cast<size_t>(kW) * 2 * kH);
  RGB24ToYUYV(photo.data(), kW, kH, static_cast<int32_t>(photo.stride_bytes()), yuyv.data());
  const int32_t pitch = Pitch24(kW);
  std::vector<uint8_t> back(static_cast<size_t>(pitch) * kH);
  YUYVToBGR24(yuyv.data(), kW, kH, back.data(), pitch);
  double sum_sq = 0;
  int max_err = 0;
  for (int32_t y = 0; y < kH; ++y) {
    const uint8_t *a = photo.row(y);
    const uint8_t *b = back.data() + static_cast<size_t>(y) * pitch;
    for (int32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int d = a[x * 3 + c] - b[x * 3 + 2 - c];  // back is B, G, R
        sum_sq += d * d;
        max_err = std::max(max_err, std::abs(d));
      }
    }
  }
  const double mse = sum_sq / (3.0 * kW * kH);
  const double psnr = 10 * std::log10(255.0 * 255.0 / mse);
  std::printf("12 MP RGB -> YUYV -> RGB: PSNR %.2f dB, largest error %d\n", psnr, max_err);
  // What is lost: the pair's shared chroma at colour edges and one level of rounding each way.
  EXPECT_GT(psnr, 40.0);
}

TEST(PixelFormat, ByteOperations) {
  uint8_t px[2 * 3 + 2] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE};  // 2 x 1, pitch 8
  SwapRedBlue24InPlace(px, 2, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 8), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0xEE, 0xEE}));

  // 3 x 2 RGBX rows (pitch 12) to BGR rows at the 24-bit pitch (12 for width 3).
  uint8_t rgbx[24];
  for (int i = 0; i < 24; ++i) rgbx[i] = static_cast<uint8_t>(i);
  PackRGBX32ToBGR24InPlace(rgbx, 3, 2, 12);
  const uint8_t expect_row0[9] = {2, 1, 0, 6, 5, 4, 10, 9, 8};
  const uint8_t expect_row1[9] = {14, 13, 12, 18, 17, 16, 22, 21, 20};
  EXPECT_EQ(0, std::memcmp(rgbx, expect_row0, 9));
  EXPECT_EQ(0, std::memcmp(rgbx + 12, expect_row1, 9));

  uint8_t src[2 * 6] = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};  // width 2, pitch 6
  uint8_t dst[2 * 4];
  CopyYUYVRows(src, 2, 2, 6, dst, 0, 0, 4);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  EXPECT_EQ(SwapRedBlue(0x00112233u), 0x00332211u);
}

TEST(ColourValues, TextForms) {
  struct Case {
    const char *text;
    uint32_t value;
  };
  const Case cases[] = {{"#FF0000", 0x000000FF}, {"#00ff00", 0x0000FF00}, {"#0000Ff", 0x00FF0000},
                        {"#112233", 0x00332211}, {"255", 255},           {"-12", static_cast<uint32_t>(-12)},
                        {"#12345", 0},           {"#zzzzzz", 0},         {"", 0},
                        {"99999999999999", 0x7FFFFFFF}};
  for (const Case &c : cases) EXPECT_EQ(ColorStringToInt(c.text), c.value) << c.text;
  EXPECT_EQ(ColorStringToInt(nullptr), 0u);
  char text[10];
  IntToColorString(text, 0x00332211, true);  // red 0x11, green 0x22, blue 0x33
  EXPECT_STREQ(text, "#112233");
  IntToColorString(text, 0x00FF00AB, false);
  EXPECT_STREQ(text, "ff00ab");
  IntToColorString(text, 0, true);
  EXPECT_STREQ(text, "#000000");
  EXPECT_EQ(ColorStringToInt("#ff00ab"), 0x00AB00FFu);
}

TEST(ColourValues, PlatformColourAndHSL) {
  const RGBAColor c = IntToNSColor(0x00FF8000);  // red 0, green 128, blue 255
  EXPECT_DOUBLE_EQ(c.red, 0);
  EXPECT_DOUBLE_EQ(c.green, 128 / 255.0);
  EXPECT_DOUBLE_EQ(c.blue, 1);
  EXPECT_DOUBLE_EQ(c.alpha, 1);
  EXPECT_EQ(NSColorToInt(&c), 0x00FF8000u);
  EXPECT_EQ(NSColorToInt(nullptr), 0u);

  struct Case {
    uint32_t colour;
    double h, s, l;
  };
  const Case cases[] = {{0x000000FF, 0, 1, 0.5},         {0x0000FF00, 1.0 / 3, 1, 0.5},
                        {0x00FF0000, 2.0 / 3, 1, 0.5},   {0x00808080, 0, 0, 128 / 255.0},
                        {0x00FFFFFF, 0, 0, 1},           {0x00000000, 0, 0, 0},
                        {0x00336699, 1.0 / 12, 0.5, 0.4}};  // red 0x99, green 0x66, blue 0x33
  for (const Case &k : cases) {
    double h, s, l;
    ColorToHSL(k.colour, &h, &s, &l);
    EXPECT_NEAR(h, k.h, 1e-9) << std::hex << k.colour;
    EXPECT_NEAR(s, k.s, 1e-9) << std::hex << k.colour;
    EXPECT_NEAR(l, k.l, 1e-9) << std::hex << k.colour;
    EXPECT_EQ(HSLToColor(h, s, l), k.colour) << std::hex << k.colour;
  }
}

}  // namespace
