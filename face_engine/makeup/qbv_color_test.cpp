// Colour conversions: reference colours, every whole-image converter against the per-pixel
// arithmetic, untouched odd columns and rows, in-place traversal and hue.
#include <functional>
#include <string>

#include "qbv_test_util.h"

namespace {

// Compares the colour functions with expectations computed independently of them. Ref and BgrBack
// restate the arithmetic per pixel, and the rule functions build on Ref to predict what a layout
// stores at (x, y) or that the pixel stays unconverted. The Converters table joins a layout's two
// conversion functions to its rule, so one test drives them all, first from a seeded picture into
// the layout and then back to BGR. Buffers are pre-filled with marker bytes, which makes a write
// outside the converted area show up. The remaining tests cover hue, chroma rounding, in-place
// use, whole groups and channel swapping.
uint32_t Bgr(int b, int g, int r) { return static_cast<uint32_t>(b << 16 | g << 8 | r); }
uint32_t ColorYuv(int y, int u, int v) { return static_cast<uint32_t>(y << 16 | u << 8 | v); }

TEST(QbvColor, ReferenceColours) {
  struct Case { uint32_t bgr, yuv; } cases[] = {
      {Bgr(0, 0, 0), ColorYuv(0, 128, 128)},       {Bgr(255, 255, 255), ColorYuv(255, 128, 128)},
      {Bgr(0, 0, 255), ColorYuv(76, 85, 255)},     {Bgr(255, 0, 0), ColorYuv(29, 255, 107)},
      {Bgr(100, 150, 200), ColorYuv(159, 95, 157)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(qbvBGR2YUV(c.bgr), c.yuv) << std::hex << c.bgr;
    // Swaps the outer bytes and keeps green: pure red is 0x0000FF as a BGR word and becomes
    // 0xFF0000.
    const uint32_t rgb = (c.bgr & 0xFF) << 16 | (c.bgr & 0xFF00) | c.bgr >> 16;
    EXPECT_EQ(qbvRGB2YUV(rgb), c.yuv) << std::hex << rgb;
    EXPECT_EQ(qbvRGB2Y(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF), c.yuv >> 16);
  }
  EXPECT_EQ(qbvYUV2RGB(ColorYuv(0, 128, 128)), 0u);
  EXPECT_EQ(qbvYUV2RGB(ColorYuv(255, 128, 128)), 0xFFFFFFu);
  // Red is (76 * 32768 + 45941 * 127 + 16384) >> 15 = 8341259 >> 15 = 254; V was computed as 256
  // and cut to 255 on the way in, so the round trip is not exact.
  EXPECT_EQ(qbvYUV2RGB(ColorYuv(76, 85, 255)), 0xFE0000u);  // pure red comes back as 254
}

TEST(QbvColor, Hue) {
  for (int y : {0, 17, 128, 255}) EXPECT_EQ(qbvYUV2Hue(y, 128, 128), 255) << y;  // grey: R = G
  EXPECT_EQ(qbvYUV2Hue(76, 85, 255), 0);  // pure red
  // The table form equals the division for every pixel of a sweep.
  std::vector<uint8_t> yuv, yuyv, y1vy0u;
  // 52 values of U times 86 of V give 4472 pixels, laid out below as an image of a single row.
  for (int u = 0; u < 256; u += 5)
    for (int v = 0; v < 256; v += 3) {
      // Y is derived from U and V, so luma varies over the sweep without a third loop.
      const int y = (u * 7 + v) & 0xFF;
      yuv.insert(yuv.end(), {static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)});
    }
  const int w = static_cast<int>(yuv.size() / 3);
  std::vector<uint8_t> hue(w);
  qbvYUVIMG2Hue(yuv.data(), w * 3, hue.data(), w, w, 1);
  for (int x = 0; x < w; ++x) ASSERT_EQ(hue[x], qbvYUV2Hue(yuv[3 * x], yuv[3 * x + 1], yuv[3 * x + 2])) << x;
  // Pair layouts: each pixel's own Y with the pair's U and V; the odd last column is untouched.
  const int pw = 7;
  // Three whole 4-byte pairs and two bytes of a fourth. With a height of 1 the pitch of 16 is not
  // stepped over, so the shorter buffer is enough.
  std::vector<uint8_t> pairs = {10, 40, 200, 250, 90, 60, 30, 220, 250, 10, 100, 180, 1, 2};
  std::vector<uint8_t> h1(pw, 0xEE), h2(pw, 0xEE);
  qbvYUYVIMG2Hue(pairs.data(), 16, h1.data(), pw, pw, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(h1[2 * k], qbvYUV2Hue(pairs[4 * k], pairs[4 * k + 1], pairs[4 * k + 3]));
    EXPECT_EQ(h1[2 * k + 1], qbvYUV2Hue(pairs[4 * k + 2], pairs[4 * k + 1], pairs[4 * k + 3]));
  }
  EXPECT_EQ(h1[6], 0xEE);
  // The same bytes read in the other order: Y1 is byte 0, V byte 1, Y0 byte 2 and U byte 3, hence
  // the changed indices in the expectations.
  qbvY1VY0UIMG2Hue(pairs.data(), 16, h2.data(), pw, pw, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(h2[2 * k], qbvYUV2Hue(pairs[4 * k + 2], pairs[4 * k + 3], pairs[4 * k + 1]));
    EXPECT_EQ(h2[2 * k + 1], qbvYUV2Hue(pairs[4 * k], pairs[4 * k + 3], pairs[4 * k + 1]));
  }
  EXPECT_EQ(h2[6], 0xEE);
}

// A deterministic BGR picture with strong colours, including clamping extremes.
std::vector<uint8_t> Picture(int w, int h, int pitch) {
  // The fill covers the row padding too, and the loops below write just the first 3 * w bytes of a
  // row.
  std::vector<uint8_t> p(static_cast<size_t>(pitch) * h, 0xCD);
  uint32_t state = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p[y * pitch + 3 * x + c] = static_cast<uint8_t>(RANDOM(&state) >> 7);
  p[0] = 0, p[1] = 0, p[2] = 255;  // pure red, U clamps
  return p;
}

// Keeps both forms of chroma because the layouts differ in what they average: some the clamped
// bytes, others the unrounded values.
struct Yuvq {
  int y, u, v;  // clamped bytes
  int uq, vq;   // unrounded chroma, times 32768
};

// Reference: per-pixel arithmetic written out directly from the formulas.
Yuvq Ref(const uint8_t *bgr) {
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  // The weights sum to 32769, so white gives s = 8356095 and still rounds to Y = 255.
  const int s = 9798 * r + 19235 * g + 3736 * b;
  Yuvq o;
  o.y = (s + 16384) >> 15;
  // Both terms are brought to 7 fraction bits before the multiplication: s >> 8 turns luma times
  // 32768 into luma times 128. The product then stays below 2^31, and the final shift by 7
  // restores the 32768 scale.
  o.uq = (((b << 7) - (s >> 8)) * 18492) >> 7;
  o.vq = (((r << 7) - (s >> 8)) * 23372) >> 7;
  o.u = std::clamp(((o.uq + 16384) >> 15) + 128, 0, 255);
  o.v = std::clamp(((o.vq + 16384) >> 15) + 128, 0, 255);
  return o;
}
// The sum of two values scaled by 32768 is their average scaled by 65536, so 32768 is the rounding
// half. Clamping comes last, which lets a value beyond the byte range count in full.
int PairUnrounded(int a, int b) { return std::clamp(((a + b + 32768) >> 16) + 128, 0, 255); }
// Four values make the scale 2^17 and the rounding half 65536.
int QuadUnrounded(int a, int b, int c, int d) { return std::clamp(((a + b + c + d + 65536) >> 17) + 128, 0, 255); }

// Shared chroma expected at (x, y) for each layout family, and whether (x, y) is converted.
struct Expect {
  // When false, y, u and v are placeholders and the test expects the fill value instead.
  bool converted;
  int y, u, v;
};
using Rule = std::function<Expect(const uint8_t *pic, int pitch, int x, int y, int w, int h)>;

Expect PerPixel(const uint8_t *pic, int pitch, int x, int y, int, int) {
  const Yuvq c = Ref(pic + y * pitch + 3 * x);
  return {true, c.y, c.u, c.v};
}
// The guard comes before the reads because x | 1 would lie past the row for an odd last column:
// with w = 9, x = 8 is rejected. Luma is the pixel's own, chroma the rounded average of two
// clamped bytes.
Expect PairRounded(const uint8_t *pic, int pitch, int x, int y, int w, int) {
  if (x >= w / 2 * 2) return {false, 0, 0, 0};
  const Yuvq a = Ref(pic + y * pitch + 3 * (x & ~1)), b = Ref(pic + y * pitch + 3 * (x | 1));
  return {true, Ref(pic + y * pitch + 3 * x).y, (a.u + b.u + 1) >> 1, (a.v + b.v + 1) >> 1};
}
// Covers the same columns as PairRounded, but rounds once, on the unrounded sum, so the chroma can
// differ by one.
Expect PairFromSums(const uint8_t *pic, int pitch, int x, int y, int w, int) {
  if (x >= w / 2 * 2) return {false, 0, 0, 0};
  const Yuvq a = Ref(pic + y * pitch + 3 * (x & ~1)), b = Ref(pic + y * pitch + 3 * (x | 1));
  return {true, Ref(pic + y * pitch + 3 * x).y, PairUnrounded(a.uq, b.uq), PairUnrounded(a.vq, b.vq)};
}
// Leaves out columns past the last group of eight: w = 20 converts 0 to 15 and w = 9 converts 0 to
// 7.
Expect GroupFromSums(const uint8_t *pic, int pitch, int x, int y, int w, int h) {
  if (x >= w / 8 * 8) return {false, 0, 0, 0};
  return PairFromSums(pic, pitch, x, y, w, h);
}
// Drops an odd last row as well as an odd last column, since the block needs row y0 + 1: with h =
// 5, row 4 stays unconverted.
Expect QuadRounded(const uint8_t *pic, int pitch, int x, int y, int w, int h) {
  if (x >= w / 2 * 2 || y >= h / 2 * 2) return {false, 0, 0, 0};
  const int x0 = x & ~1, y0 = y & ~1;
  const Yuvq a = Ref(pic + y0 * pitch + 3 * x0), b = Ref(pic + y0 * pitch + 3 * (x0 + 1));
  const Yuvq c = Ref(pic + (y0 + 1) * pitch + 3 * x0), d = Ref(pic + (y0 + 1) * pitch + 3 * (x0 + 1));
  return {true, Ref(pic + y * pitch + 3 * x).y, (a.u + b.u + c.u + d.u + 2) >> 2, (a.v + b.v + c.v + d.v + 2) >> 2};
}
// Same blocks as QuadRounded, with a single rounding of the four unrounded values after they are
// added.
Expect QuadFromSums(const uint8_t *pic, int pitch, int x, int y, int w, int h) {
  if (x >= w / 2 * 2 || y >= h / 2 * 2) return {false, 0, 0, 0};
  const int x0 = x & ~1, y0 = y & ~1;
  const Yuvq a = Ref(pic + y0 * pitch + 3 * x0), b = Ref(pic + y0 * pitch + 3 * (x0 + 1));
  const Yuvq c = Ref(pic + (y0 + 1) * pitch + 3 * x0), d = Ref(pic + (y0 + 1) * pitch + 3 * (x0 + 1));
  return {true, Ref(pic + y * pitch + 3 * x).y, QuadUnrounded(a.uq, b.uq, c.uq, d.uq),
          QuadUnrounded(a.vq, b.vq, c.vq, d.vq)};
}

// The `to` member goes from BGR into the layout and `from` goes back; both hide whether the
// converter takes one plane or arrays of planes.
struct Converter {
  const char *name;
  uint32_t format;  // interior code, read back through pixel access
  Rule rule;
  std::function<void(const uint8_t *, int, QBVImage *, int, int)> to;
  std::function<void(const QBVImage *, uint8_t *, int, int, int)> from;
};

// Adapts converters that take one pointer and one pitch by passing plane 0. #fmt turns the format
// name into the label shown in failure traces.
#define PACKED(fmt, fwd, back, rule)                                                                          \
  Converter {                                                                                                 \
    #fmt, fmt, rule, [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { fwd(s, sp, d->plane[0], d->pitch[0], w, h); }, \
        [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { back(s->plane[0], s->pitch[0], d, dp, w, h); }    \
  }
// Adapts converters that take arrays of plane pointers and pitches.
#define PLANAR(fmt, fwd, back, rule)                                                                          \
  Converter {                                                                                                 \
    #fmt, fmt, rule, [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { fwd(s, sp, d->plane, d->pitch, w, h); }, \
        [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { back(s->plane, s->pitch, d, dp, w, h); }            \
  }

// A new layout needs an entry here with the rule matching its chroma averaging; a wrong pairing
// shows up as differences of one.
const std::vector<Converter> &Converters() {
  static const std::vector<Converter> all = {
      PACKED(QBV_IMG_YUV, qbvBGRIMG2YUV, qbvYUVIMG2BGR, PerPixel),
      PACKED(QBV_IMG_YUYV, qbvBGRIMG2YUYV, qbvYUYVIMG2BGR, PairRounded),
      PACKED(QBV_IMG_UYVY, qbvBGRIMG2UYVY, qbvUYVYIMG2BGR, PairRounded),
      PACKED(QBV_IMG_Y1VY0U, qbvBGRIMG2Y1VY0U, qbvY1VY0UIMG2BGR, PairRounded),
      PACKED(QBV_IMG_YYUV, qbvBGRIMG2YYUV, qbvYYUVIMG2BGR, PairRounded),
      PACKED(QBV_IMG_Y8U4V4, qbvBGRIMG2Y8U4V4, qbvY8U4V4IMG2BGR, GroupFromSums),
      PLANAR(QBV_IMG_YUV422LP, qbvBGRIMG2YUV422LP, qbvYUV422LPIMG2BGR, PairFromSums),
      PLANAR(QBV_IMG_YUV420LP, qbvBGRIMG2YUV420LP, qbvYUV420LPIMG2BGR, QuadFromSums),
      PLANAR(QBV_IMG_YUV420VU, qbvBGRIMG2YUV420VU, qbvYUV420VUIMG2BGR, QuadFromSums),
      PLANAR(QBV_IMG_YUV422PLANAR, qbvBGRIMG2YUV422Planar, qbvYUV422PlanarIMG2BGR, PairRounded),
      PLANAR(QBV_IMG_YUV444PLANAR, qbvBGRIMG2YUV444Planar, qbvYUV444PlanarIMG2BGR, PerPixel),
      PLANAR(QBV_IMG_YUV420PLANAR, qbvBGRIMG2YUV420Planar, qbvYUV420PlanarIMG2BGR, QuadRounded),
  };
  return all;
}

uint32_t BgrBack(int y, int u, int v) {
  // YUV to BGR written out from the formulas.
  const int yq = y * 32768, du = u - 128, dv = v - 128;
  const int r = std::clamp((yq + 45941 * dv + 16384) >> 15, 0, 255);
  const int g = std::clamp((yq - 11277 * du - 23401 * dv + 16384) >> 15, 0, 255);
  const int b = std::clamp((yq + 58065 * du + 16384) >> 15, 0, 255);
  return Bgr(b, g, r);
}

// The sizes cover even dimensions with an incomplete group of eight (20 x 6), odd columns and
// rows, and 1 x 1, where pair layouts convert nothing at all.
TEST(QbvConvert, EveryLayoutBothWaysAtOddAndEvenSizes) {
  TestPool pool(16 << 20);
  for (const Converter &c : Converters())
    for (auto [w, h] : {std::pair{20, 6}, {9, 5}, {1, 1}, {17, 3}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const int pitch = 3 * w + 5;  // padded rows: every row starts one pitch after the last
      const std::vector<uint8_t> pic = Picture(w, h, pitch);
      QBVImage img{};
      ASSERT_EQ(qbvImgCreate(pool, &img, c.format, w, h), 0);
      qbvImgSet(&img, 0x5A);
      c.to(pic.data(), pitch, &img, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Expect e = c.rule(pic.data(), pitch, x, y, w, h);
          // Untouched pixels keep the fill (a layout whose chroma cell is shared with converted
          // pixels is never left half-written: the rules leave out whole cells).
          const uint32_t want = e.converted ? ColorYuv(e.y, e.u, e.v) : 0x5A5A5Au;
          ASSERT_EQ(qbvImgGetPixel(&img, x, y), want) << x << "," << y;
        }
      std::vector<uint8_t> back(static_cast<size_t>(pitch) * h, 0xCD);
      c.from(&img, back.data(), pitch, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The way back is judged against the stored Y, U and V, not the original picture,
          // because rounding and shared chroma lose detail.
          const Expect e = c.rule(pic.data(), pitch, x, y, w, h);
          const uint8_t *p = back.data() + y * pitch + 3 * x;
          const uint32_t got = Bgr(p[0], p[1], p[2]);
          ASSERT_EQ(got, e.converted ? BgrBack(e.y, e.u, e.v) : Bgr(0xCD, 0xCD, 0xCD)) << x << "," << y;
        }
      // Row padding of the BGR side is never written.
      for (int y = 0; y < h; ++y)
        for (int i = 3 * w; i < pitch; ++i) ASSERT_EQ(back[y * pitch + i], 0xCD) << y;
      qbvImgRelease(pool, &img);
    }
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvConvert, SharedChromaRounding) {
  // Clamped U of 255 and 0 in a pair: YUYV stores the rounded average 128.
  const uint8_t pair[6] = {255, 0, 0, 0, 255, 255};  // pure blue, then yellow
  ASSERT_EQ(Ref(pair).u, 255);
  ASSERT_EQ(Ref(pair + 3).u, 1);
  uint8_t yuyv[4];
  qbvBGRIMG2YUYV(pair, 6, yuyv, 4, 2, 1);
  // (255 + 1 + 1) >> 1 = 128.
  EXPECT_EQ(yuyv[1], 128);
  uint8_t luma[2], chroma[2];
  uint8_t *planes[2] = {luma, chroma};
  const int32_t pitches[2] = {2, 2};
  qbvBGRIMG2YUV422LP(pair, 6, planes, pitches, 2, 1);
  const Yuvq a = Ref(pair), b = Ref(pair + 3);
  // Here the unrounded values 4177891 and -4177892 add up to -1, and (-1 + 32768) >> 16 = 0 also
  // gives 128, so this pair cannot tell the two rules apart.
  EXPECT_EQ(chroma[0], PairUnrounded(a.uq, b.uq));
  // The two rules differ by one for some pairs: find one through the converters themselves.
  bool differs = false;
  uint32_t state = 3;
  for (int i = 0; i < 1000 && !differs; ++i) {
    uint8_t two[6];
    for (auto &byte : two) byte = static_cast<uint8_t>(RANDOM(&state) >> 11);
    qbvBGRIMG2YUYV(two, 6, yuyv, 4, 2, 1);
    qbvBGRIMG2YUV422LP(two, 6, planes, pitches, 2, 1);
    differs = yuyv[1] != chroma[0];
    if (differs) {
      EXPECT_EQ(std::abs(yuyv[1] - chroma[0]), 1);
    }
  }
  // Fails if none of the 1000 pairs separates the rules, so the check inside the loop cannot be
  // skipped unnoticed.
  EXPECT_TRUE(differs);
}

TEST(QbvConvert, PackedToBgrInPlace) {
  // YUYV laid at the start of a buffer whose BGR rows are 3/2 as long: the backward traversal
  // never overwrites bytes it has still to read.
  const int w = 10, h = 4, yp = 2 * w, bp = 3 * w;
  const std::vector<uint8_t> pic = Picture(w, h, bp);
  std::vector<uint8_t> yuyv(yp * h);
  qbvBGRIMG2YUYV(pic.data(), bp, yuyv.data(), yp, w, h);
  std::vector<uint8_t> expected(bp * h);
  // The expected result comes from separate buffers, so any difference below is due to the overlap
  // alone.
  qbvYUYVIMG2BGR(yuyv.data(), yp, expected.data(), bp, w, h);
  std::vector<uint8_t> buffer(bp * h);
  std::copy(yuyv.begin(), yuyv.end(), buffer.begin());
  qbvYUYVIMG2BGR(buffer.data(), yp, buffer.data(), bp, w, h);
  EXPECT_EQ(buffer, expected);
}

TEST(QbvConvert, Y8U4V4ConvertsWholeGroupsOnly) {
  const int w = 20, h = 2, sp = 3 * w, dp = 48;
  const std::vector<uint8_t> pic = Picture(w, h, sp);
  std::vector<uint8_t> out(dp * h, 0xAB);
  qbvBGRIMG2Y8U4V4(pic.data(), sp, out.data(), dp, w, h);
  for (int y = 0; y < h; ++y) {
    // Two groups of 16 bytes fill 0 to 31; bytes 32 to 47 are where a third group would go if
    // columns 16 to 19 were converted.
    for (int i = 32; i < dp; ++i) EXPECT_EQ(out[y * dp + i], 0xAB) << y << ":" << i;
    // Byte 8 is the first U of the group, right after its eight luma bytes, and belongs to pixels
    // 0 and 1.
    EXPECT_EQ(out[y * dp + 8], PairUnrounded(Ref(&pic[y * sp]).uq, Ref(&pic[y * sp + 3]).uq));
  }
}

TEST(QbvConvert, RgbSwapAndLuma) {
  const int w = 5, h = 2, p = 16;
  const std::vector<uint8_t> pic = Picture(w, h, p);
  std::vector<uint8_t> rgb(p * h, 0), back(p * h, 0), y(8 * h, 0);
  qbvBGRIMG2RGB(pic.data(), p, rgb.data(), p, w, h);
  // Swapping the outer bytes a second time restores the original order.
  qbvRGBIMG2BGR(rgb.data(), p, back.data(), p, w, h);
  qbvBGRIMG2Y(pic.data(), p, y.data(), 8, w, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const uint8_t *s = &pic[r * p + 3 * x];
      EXPECT_EQ(rgb[r * p + 3 * x], s[2]);
      EXPECT_EQ(rgb[r * p + 3 * x + 2], s[0]);
      EXPECT_EQ(back[r * p + 3 * x + 1], s[1]);
      // Luma weights blue 3736 and red 9798, like every other conversion.
      EXPECT_EQ(y[r * 8 + x], Ref(s).y) << x;
    }
}

}  // namespace
