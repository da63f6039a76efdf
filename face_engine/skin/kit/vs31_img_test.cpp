// Kit images: layout of every format, pixel access, per-sample arithmetic, integral images,
// block smoothing, grey resizing and format transfer.
#include "vs31_img.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit_test_util.h"

namespace {

// The name only goes into SCOPED_TRACE, so a failure inside a loop over formats says which format
// it belongs to.
struct FormatCase {
  const char *name;
  uint32_t format;
};

// Shared by the tests that check plane bounds, the pixel round trip and copying, so a format added
// here must pass all of them. YUV422LP sits behind its own switch because those tests require
// creation to succeed, and a build that refuses the format would fail them.
const FormatCase kFormats[] = {
    {"YUV", VS31_FMT_YUV},
    {"RGB", VS31_FMT_RGB},
    {"BGR", VS31_FMT_BGR},
    {"opaque2", VS31_FMT_OPAQUE3_2},
    {"opaque6", VS31_FMT_OPAQUE3_6},
    {"RGB565", VS31_FMT_RGB565},
    {"Y", VS31_FMT_GRAY},
    {"YUV444Planar", VS31_FMT_YUV444PLANAR},
    {"planar3", VS31_FMT_PLANAR3_2},
    {"YUYV", VS31_FMT_YUYV},
    {"UYVY", VS31_FMT_UYVY},
    {"Y8U4V4", VS31_FMT_Y8U4V4},
    {"YYUV", VS31_FMT_YYUV},
    {"Y1VY0U", VS31_FMT_Y1VY0U},
    {"YUV422Planar", VS31_FMT_YUV422PLANAR},
#if VS31_HAS_YUV422LP
    {"YUV422LP", VS31_FMT_YUV422LP},
#endif
    {"YUV420Planar", VS31_FMT_YUV420PLANAR},
    {"YUV420LP", VS31_FMT_YUV420LP},
    {"YUV420VU", VS31_FMT_YUV420VU},
};

// Width and height are odd on purpose: 4:2:0 chroma halves both and truncates, so 5 x 3 luma goes
// with 2 x 1 chroma, while the pitch rounds 5 up to 8.
TEST(Vs31Img, OddSizedPlanarLayout) {
  kit_test::Pool pool(1 << 20);
  VS31Img img{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &img, VS31_FMT_YUV420PLANAR, 5, 3), 0);
  EXPECT_EQ(img.pitch, 8);
  VS31Img split = img;
  // Works on a copy of the record: the plane pointers and pitches land in split, while img keeps
  // the block start that is later released.
  ASSERT_EQ(VS31ImgChunky2Plannar(&split), 0);
  EXPECT_EQ(split.planes[0], img.data);
  EXPECT_EQ(split.planes[1], img.data + 8 * 3);
  EXPECT_EQ(split.planes[2], split.planes[1] + 4 * 1);  // chroma 2 x 1 with pitch 4
  EXPECT_EQ(split.pitches[1], 4);
  VS31Img view = img;
  // Luma moves by one row of 8 plus 3 bytes. Chroma halves the offset and truncates it, so row 1
  // stays in chroma row 0 and column 3 becomes column 1.
  ASSERT_EQ(VS31ImgOffset(&view, 3, 1), 0);
  EXPECT_EQ(view.planes[0], split.planes[0] + 8 + 3);
  EXPECT_EQ(view.planes[1], split.planes[1] + 1);  // chroma moves by (1, 0)
  EXPECT_EQ(view.planes[2], split.planes[2] + 1);
  VS31ImgRelease(pool.get(), &img);
  EXPECT_EQ(img.data, nullptr);

  // Two-plane layouts keep the record's pitch for the pair plane.
  VS31Img lp{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &lp, VS31_FMT_YUV420VU, 6, 5), 0);
  VS31Img lps = lp;
  ASSERT_EQ(VS31ImgChunky2Plannar(&lps), 0);
  // The pair plane starts right after the luma rows: 5 rows of pitch 8, since width 6 also rounds
  // up to 8.
  EXPECT_EQ(lps.planes[1], lp.data + 5 * 8);
  EXPECT_EQ(lps.pitches[1], 8);
  VS31Img lpo = lp;
  ASSERT_EQ(VS31ImgOffset(&lpo, 2, 3), 0);
  // Row 3 halves to chroma row 1. Column 2 halves to pair 1, and a pair takes two bytes, so the
  // horizontal move is again 2 bytes.
  EXPECT_EQ(lpo.planes[1], lps.planes[1] + 8 * 1 + 2);
  VS31ImgRelease(pool.get(), &lp);

  // Chunky offsets count bytes per pixel (3), per 5-6-5 or packed pixel (2), per grey pixel (1).
  const struct {
    uint32_t format;
    // Byte distance from the block start for offset (4, 2) in an image 8 wide. For BGR that is two
    // rows of 24 plus four pixels of 3 bytes, 60 in all.
    ptrdiff_t expected;
  } offsets[] = {{VS31_FMT_BGR, 2 * 24 + 3 * 4}, {VS31_FMT_YUYV, 2 * 16 + 2 * 4}, {VS31_FMT_RGB565, 2 * 16 + 2 * 4},
                 {VS31_FMT_GRAY, 2 * 8 + 4}};
  for (const auto &o : offsets) {
    VS31Img c{};
    ASSERT_EQ(VS31ImgCreate(pool.get(), &c, o.format, 8, 4), 0);
    uint8_t *base = c.data;
    // For chunky formats the offset moves data itself, so it is applied to a copy and c still
    // holds the block start for the release.
    VS31Img v = c;
    ASSERT_EQ(VS31ImgOffset(&v, 4, 2), 0);
    EXPECT_EQ(v.data - base, o.expected) << std::hex << o.format;
    VS31ImgRelease(pool.get(), &c);
  }
  VS31Img bad{};
  EXPECT_EQ(VS31ImgCreate(pool.get(), &bad, 0x40000013, 4, 4), VS31_ERR_FORMAT);
  EXPECT_EQ(VS31ImgCreate(pool.get(), &bad, VS31_FMT_BGR, 0, 4), VS31_ERR_PARAM);
  kit_test::Pool small(256);
  // The image needs 192 * 64 = 12288 bytes and the pool has 256. The pitch is still expected in
  // the record afterwards, so it has to be stored even when the allocation fails.
  EXPECT_EQ(VS31ImgCreate(small.get(), &bad, VS31_FMT_BGR, 64, 64), VS31_ERR_NO_MEMORY);
  EXPECT_EQ(bad.pitch, 192);
}

// Apart from the return codes nothing is asserted about the writes, so an overrun is only sure to
// show when the test runs under AddressSanitizer.
TEST(Vs31Img, EveryPlaneFitsItsBlock) {
  // Writing every row of every plane stays inside the one block (AddressSanitizer watches), for
  // widths that round differently, including the pair plane of 4:2:2 two-plane images.
  for (const FormatCase &f : kFormats) {
    for (int32_t w : {1, 2, 5, 8, 9, 13}) {
      for (int32_t h : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h);
        VS31Img img{};
        // Records the failure and moves on instead of asserting, so one refused size does not hide
        // the results of the remaining sizes and formats.
        if (VS31ImgCreate(nullptr, &img, f.format, w, h) != 0) {
          ADD_FAILURE();
          continue;
        }
        VS31Img s = img;
        ASSERT_EQ(VS31ImgChunky2Plannar(&s), 0);
        if (!VS31FmtPlanar(f.format)) {
          // Writes the full pitch rather than the visible width, so the padding at the end of the
          // last row must be part of the block too.
          for (int32_t y = 0; y < h; ++y) memset(img.data + y * img.pitch, 1, static_cast<size_t>(img.pitch));
        } else {
          // One channel means one plane; otherwise a nonzero layout value marks the two-plane
          // formats and zero the three-plane ones.
          const int planes = VS31FmtChannels(f.format) == 1 ? 1 : (VS31FmtLayout(f.format) ? 2 : 3);
          for (int i = 0; i < planes; ++i) {
            // Vertical sampling of 2 halves the chroma rows and truncates: 3 luma rows give 1
            // chroma row, and a single luma row gives none, so nothing is written to chroma there.
            const int32_t rows = i > 0 && VS31FmtSampling(f.format) == 2 ? h / 2 : h;
            for (int32_t y = 0; y < rows; ++y) memset(s.planes[i] + y * s.pitches[i], 1, static_cast<size_t>(s.pitches[i]));
          }
        }
        VS31ImgRelease(nullptr, &img);
      }
    }
  }
}

// Writing back the value just read must change no byte, even where neighbouring pixels share
// chroma. Comparing the whole block also catches writes that stray into padding or a neighbour's
// sample.
TEST(Vs31Img, PixelReadWriteRoundTrip) {
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(11);
  for (const FormatCase &f : kFormats) {
    SCOPED_TRACE(f.name);
    const int32_t w = 13, h = 5;  // incomplete pairs, groups and block rows
    VS31Img img{};
    ASSERT_EQ(VS31ImgCreate(pool.get(), &img, f.format, w, h), 0);
    VS31Img s = img;
    ASSERT_EQ(VS31ImgChunky2Plannar(&s), 0);
    size_t bytes = 0;
    // Fill the whole block with noise, then read and write back every pixel.
    {
      // With one image alive, the pool's usage is the size of its block. This depends on the
      // release at the end of each pass: an image still held would inflate the count and the noise
      // fill would run past the block.
      MMemStats st;
      ASSERT_EQ(MMemGetStats(pool.get(), &st), 0);
      bytes = st.bytes_in_use;
    }
    for (size_t i = 0; i < bytes; ++i) img.data[i] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before(img.data, img.data + bytes);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) VS31ImgSetPixel(&img, x, y, VS31ImgGetPixel(&img, x, y));
    EXPECT_EQ(0, memcmp(before.data(), img.data, bytes));
    VS31ImgRelease(pool.get(), &img);
  }
}

TEST(Vs31Img, PixelBytePositions) {
  // Packed layouts: the pixel value lands at the byte positions of the layout's name.
  struct Case {
    // The value written is 0xAABBCC, with Y in the top byte, U in the middle and V in the low
    // byte. The zero left in each expected group is the other pixel's Y, which must stay untouched
    // although the shared chroma is overwritten.
    uint32_t format;
    int32_t x;
    uint8_t expected[4];
  };
  const Case cases[] = {
      {VS31_FMT_YUYV, 0, {0xAA, 0xBB, 0, 0xCC}}, {VS31_FMT_YUYV, 1, {0, 0xBB, 0xAA, 0xCC}},
      {VS31_FMT_UYVY, 1, {0xBB, 0, 0xCC, 0xAA}}, {VS31_FMT_Y1VY0U, 0, {0, 0xCC, 0xAA, 0xBB}},
      {VS31_FMT_Y1VY0U, 1, {0xAA, 0xCC, 0, 0xBB}},
  };
  for (const Case &c : cases) {
    uint8_t row[8] = {};
    VS31Img img{};
    // The record is filled by hand over a local array, which fixes the pitch and the surrounding
    // bytes; there is nothing to release.
    img.width = 2, img.height = 1, img.format = c.format, img.pitch = 8, img.data = row;
    VS31ImgSetPixel(&img, c.x, 0, 0xAABBCC);
    EXPECT_EQ(0, memcmp(row, c.expected, 4)) << std::hex << c.format << " x=" << c.x;
    EXPECT_EQ(VS31ImgGetPixel(&img, c.x, 0), 0xAABBCCu);
  }
  uint8_t group[16] = {};
  VS31Img y8{};
  y8.width = 8, y8.height = 1, y8.format = VS31_FMT_Y8U4V4, y8.pitch = 16, y8.data = group;
  // A group holds 8 Y, then 4 U, then 4 V. Pixel 5 uses Y at 5 and chroma sample 5 / 2 = 2, hence
  // bytes 10 and 14.
  VS31ImgSetPixel(&y8, 5, 0, 0x112233);
  EXPECT_EQ(group[5], 0x11);
  EXPECT_EQ(group[8 + 2], 0x22);
  EXPECT_EQ(group[12 + 2], 0x33);
  uint8_t word[2] = {};
  VS31Img rgb565{};
  rgb565.width = 1, rgb565.height = 1, rgb565.format = VS31_FMT_RGB565, rgb565.pitch = 2, rgb565.data = word;
  // Red and blue keep 5 bits and green keeps 6, so 0xFF becomes 0xF8, 0x80 survives and 0x47
  // becomes 0x40.
  VS31ImgSetPixel(&rgb565, 0, 0, 0xFF8047);
  EXPECT_EQ(VS31ImgGetPixel(&rgb565, 0, 0), 0xF88040u);  // low bits dropped
  // Outside the image: nothing read or written.
  EXPECT_EQ(VS31ImgGetPixel(&rgb565, 1, 0), 0u);
  VS31ImgSetPixel(&rgb565, 0, -1, 0);
  EXPECT_EQ(VS31ImgGetPixel(&rgb565, 0, 0), 0xF88040u);
}

// The rounding step depends on the format: 9 becomes 12 for YUV420LP but 16 for Y8U4V4. A negative
// width gives 0 instead of a negative result.
TEST(Vs31Img, Align) {
  EXPECT_EQ(VS31ImgAlign(VS31_FMT_YUV, 5), 8);
  EXPECT_EQ(VS31ImgAlign(VS31_FMT_YUV420LP, 9), 12);
  EXPECT_EQ(VS31ImgAlign(VS31_FMT_Y8U4V4, 9), 16);
  EXPECT_EQ(VS31ImgAlign(VS31_FMT_BGR, 5), 6);
  EXPECT_EQ(VS31ImgAlign(VS31_FMT_BGR, -3), 0);
}

TEST(Vs31ImgOps, SaturatingArithmetic) {
  uint8_t a = 10, b = 250;
  int8_t d8 = 0;
  // Unsigned inputs with a signed result: 10 - 250 = -240 is clamped to -128 rather than wrapping
  // to 16.
  EXPECT_EQ(VS31ImgSubtract(&a, 1, VS31_TYPE_U8, &b, 1, VS31_TYPE_U8, &d8, 1, VS31_TYPE_I8, 1, 1), 0);
  EXPECT_EQ(d8, -128);
  uint8_t big = 250, out = 0;
  int8_t ten = 10;
  // Add takes the grey format code in place of the unsigned element type, whereas VS31ImgMulti
  // below rejects that same code. The sum 260 clamps to 255.
  EXPECT_EQ(VS31ImgAdd(&big, 1, VS31_FMT_GRAY, &ten, 1, VS31_TYPE_I8, &out, 1, VS31_FMT_GRAY, 1, 1), 0);
  EXPECT_EQ(out, 255);
  uint8_t m = 200;
  // Factors are fixed point with 256 as 1.0, so 384 means 1.5 and 200 becomes 300, clamped to 255.
  // Source and destination are the same buffer, so working in place must be supported.
  EXPECT_EQ(VS31ImgMulti(&m, 1, VS31_TYPE_U8, &m, 1, VS31_TYPE_U8, 1, 1, 384), 0);
  EXPECT_EQ(m, 255);
  int8_t s = -100, t = 0;
  EXPECT_EQ(VS31ImgTune(&s, 1, VS31_TYPE_I8, &t, 1, VS31_TYPE_I8, 1, 1, 0, 512), 0);
  EXPECT_EQ(t, -128);
  int8_t ms = -100;
  EXPECT_EQ(VS31ImgMulti(&ms, 1, VS31_TYPE_I8, &ms, 1, VS31_TYPE_I8, 1, 1, 128), 0);
  // The sum is -12672, or -49.5 after dividing by 256; the right shift rounds down, giving -50.
  EXPECT_EQ(ms, -50);  // (-100 * 128 + 128) >> 8
  // Wrong element types.
  EXPECT_EQ(VS31ImgSubtract(&a, 1, VS31_TYPE_I8, &b, 1, VS31_TYPE_U8, &d8, 1, VS31_TYPE_I8, 1, 1), VS31_ERR_TYPE);
  EXPECT_EQ(VS31ImgAdd(&big, 1, VS31_TYPE_U8, &ten, 1, VS31_TYPE_U8, &out, 1, VS31_TYPE_U8, 1, 1), VS31_ERR_TYPE);
  EXPECT_EQ(VS31ImgMulti(&m, 1, VS31_FMT_GRAY, &m, 1, VS31_FMT_GRAY, 1, 1, 300), VS31_ERR_TYPE);
  // Factor 1.0 leaves the destination alone; tune with 1.0 and no offset copies.
  uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
  // With separate buffers this means Multi cannot stand in for a copy at factor 1.0: dst keeps its
  // old 9s although the call returns 0. Tune is the call that fills dst.
  EXPECT_EQ(VS31ImgMulti(src, 4, VS31_TYPE_U8, dst, 4, VS31_TYPE_U8, 4, 1, 256), 0);
  EXPECT_EQ(dst[0], 9);
  EXPECT_EQ(VS31ImgTune(src, 4, VS31_TYPE_U8, dst, 4, VS31_TYPE_U8, 4, 1, 0, 256), 0);
  EXPECT_EQ(0, memcmp(src, dst, 4));
  EXPECT_EQ(VS31ImgTune(src, 4, VS31_TYPE_U8, dst, 4, VS31_TYPE_U8, 4, 1, 10, 128), 0);
  EXPECT_EQ(dst[3], 7);  // ((4 + 10) * 128) >> 8

  // Every pair of samples against the definition, over rows with their own pitches.
  std::vector<uint8_t> A(256 * 256), B(256 * 256), sum(256 * 256);
  // Row i holds the first operand and column j the second, so the 65536 cells cover each
  // combination once. Bs reads j as signed: column 200 adds -56.
  std::vector<int8_t> D(256 * 256), Bs(256 * 256);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) A[i * 256 + j] = uint8_t(i), B[i * 256 + j] = uint8_t(j), Bs[i * 256 + j] = int8_t(j);
  ASSERT_EQ(VS31ImgSubtract(A.data(), 256, VS31_TYPE_U8, B.data(), 256, VS31_TYPE_U8, D.data(), 256, VS31_TYPE_I8, 256,
                            256), 0);
  ASSERT_EQ(VS31ImgAdd(A.data(), 256, VS31_TYPE_U8, Bs.data(), 256, VS31_TYPE_I8, sum.data(), 256, VS31_TYPE_U8, 256,
                       256), 0);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      ASSERT_EQ(D[i * 256 + j], std::clamp(i - j, -128, 127));
      ASSERT_EQ(sum[i * 256 + j], std::clamp(i + int8_t(j), 0, 255));
    }
}

// The middle sample equals the threshold of 100 and is grouped with the values below it, so only
// samples strictly above count as over. Mode 9 has no behaviour of its own and must act like mode
// 0.
TEST(Vs31ImgOps, ThresholdModes) {
  const uint8_t src[3] = {10, 100, 200};
  struct Case {
    int32_t mode;
    uint8_t out[3];
  };
  const Case cases[] = {{0, {0, 0, 255}},   {1, {255, 255, 0}}, {2, {0, 0, 200}},  {3, {10, 100, 0}},
                        {4, {10, 100, 255}}, {5, {255, 255, 200}}, {9, {0, 0, 255}}};
  for (const Case &c : cases) {
    uint8_t out[3];
    EXPECT_EQ(VS31ImgThresh(src, 3, out, 3, 3, 1, 100, c.mode), 0);
    EXPECT_EQ(0, memcmp(out, c.out, 3)) << c.mode;
  }
}

TEST(Vs31ImgOps, IntegralImages) {
  std::mt19937 rng(5);
  // Tables have one more row and column than the image, and the stride leaves three spare elements
  // per row beyond that, where stray writes can be seen.
  const int32_t w = 37, h = 23, stride = w + 4;
  std::vector<uint8_t> src(w * h);
  for (auto &v : src) v = static_cast<uint8_t>(rng());
  for (uint32_t type : {VS31_TYPE_U8, VS31_TYPE_I8}) {
    // The filler is nonzero so that the leading zero row and column have to be written by the
    // call; they would otherwise fail the comparison at x = 0 or y = 0.
    std::vector<uint32_t> s32(stride * (h + 1), 0xDEADBEEF), sq(stride * (h + 1), 0xDEADBEEF);
    std::vector<uint16_t> s16(stride * (h + 1), 0xBEEF);
    VS31Integral_UINT32(src.data(), w, type, s32.data(), sq.data(), stride, w, h);
    // The table of squares is optional: null is passed here and only the sums are produced.
    VS31Integral(src.data(), w, type, s16.data(), nullptr, stride, w, h);
    for (int32_t y = 0; y <= h; ++y)
      for (int32_t x = 0; x <= w; ++x) {
        int64_t sum = 0, sum_sq = 0;
        for (int32_t yy = 0; yy < y; ++yy)
          for (int32_t xx = 0; xx < x; ++xx) {
            // The same bytes are read as signed in the second pass, so sums can go negative; the
            // casts below then compare them modulo the width of the table element.
            const int v = type == VS31_TYPE_U8 ? src[yy * w + xx] : int8_t(src[yy * w + xx]);
            sum += v, sum_sq += v * v;
          }
        ASSERT_EQ(s32[y * stride + x], static_cast<uint32_t>(sum)) << x << "," << y;
        ASSERT_EQ(sq[y * stride + x], static_cast<uint32_t>(sum_sq));
        // The sums can reach 37 * 23 * 255 = 217005, well over 65535, so wrapping is expected
        // behaviour. Differences of entries stay right modulo 2^16.
        ASSERT_EQ(s16[y * stride + x], static_cast<uint16_t>(sum));  // modulo 2^16
      }
    // Elements past width + 1 in the later rows are not touched.
    EXPECT_EQ(s32[2 * stride + w + 2], 0xDEADBEEFu);
  }
  std::vector<uint32_t> untouched(stride * (h + 1), 7);
  // An unsupported element type must leave the table alone. Element 0 is enough to show it, since
  // a real run would set it to 0.
  VS31Integral_UINT32(src.data(), w, VS31_TYPE_U16, untouched.data(), nullptr, stride, w, h);
  EXPECT_EQ(untouched[0], 7u);
}

// Mean over the window of (x, y) clipped to the image, rounded, or truncated for whole windows
// of a power-of-two size, as the library rounds them.
uint8_t ReferenceSmooth(const std::vector<uint8_t> &src, int32_t w, int32_t h, int32_t n, int32_t x, int32_t y) {
  // For an even n the window reaches one sample further left and up: n = 4 at x = 10 covers
  // columns 8 to 11.
  const int32_t half = n / 2;
  const int32_t x0 = std::max(0, x - half), y0 = std::max(0, y - half);
  const int32_t x1 = std::min(w, x - half + n), y1 = std::min(h, y - half + n);
  uint32_t sum = 0;
  for (int32_t yy = y0; yy < y1; ++yy)
    for (int32_t xx = x0; xx < x1; ++xx) sum += src[yy * w + xx];
  const uint32_t area = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
  // Slightly stricter than the window fitting. With w = 31 and n = 4, x = 29 covers columns 27 to
  // 30 completely, yet it is outside this range and gets rounded. The truncating branch must use
  // exactly this range to match.
  const bool interior = x >= half && x < w - (n - half) && y >= half && y < h - (n - half);
  const bool power_of_two = (n & (n - 1)) == 0;
#if VS31_APP_BUILD == 2
  (void)interior, (void)power_of_two;
#else
  if (interior && power_of_two) return static_cast<uint8_t>(sum / area);
#endif
  return static_cast<uint8_t>((sum + area / 2) / area);
}

TEST(Vs31ImgOps, SmoothBlockAgainstBruteForce) {
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(9);
  const int32_t w = 31, h = 19;
  std::vector<uint8_t> src(w * h);
  for (auto &v : src) v = static_cast<uint8_t>(rng());
  // Mixes powers of two, odd sizes and 12, which is even but no power of two, so both rounding
  // rules are reached; n = 1 must return the source.
  for (int32_t n : {1, 2, 3, 4, 5, 8, 12}) {
    std::vector<uint8_t> dst(w * h, 0);
    ASSERT_EQ(VS31SmoothBlock(pool.get(), src.data(), w, VS31_TYPE_U8, dst.data(), w, VS31_TYPE_U8, w, h, n), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(dst[y * w + x], ReferenceSmooth(src, w, h, n, x, y)) << n << " " << x << "," << y;
  }
  std::vector<uint8_t> white(w * h, 255), out(w * h, 0);
  // A constant image must stay constant, including at the borders where the clipped window divides
  // by a smaller area. Full windows give (36720 + 72) / 144, which truncates to 255 and does not
  // spill over.
  ASSERT_EQ(VS31SmoothBlock(pool.get(), white.data(), w, VS31_TYPE_U8, out.data(), w, VS31_TYPE_U8, w, h, 12), 0);
  for (uint8_t v : out) ASSERT_EQ(v, 255);
#if VS31_APP_BUILD != 2
  std::vector<uint8_t> keep(w * h, 3);
  // A block as wide as the image returns success but writes nothing in this build, so the return
  // code alone does not tell a caller that dst was filled.
  EXPECT_EQ(VS31SmoothBlock(pool.get(), src.data(), w, VS31_TYPE_U8, keep.data(), w, VS31_TYPE_U8, w, h, w), 0);
  for (uint8_t v : keep) ASSERT_EQ(v, 3);
#endif
  kit_test::Pool tiny(64);
  // Smoothing takes working memory from the pool, and 64 bytes are too few, so the shortage has to
  // come back as an error.
  EXPECT_EQ(VS31SmoothBlock(tiny.get(), src.data(), w, VS31_TYPE_U8, out.data(), w, VS31_TYPE_U8, w, h, 3),
            VS31_ERR_NO_MEMORY);
  MMemStats st;
  ASSERT_EQ(MMemGetStats(pool.get(), &st), 0);
  // Each call on the main pool must have handed its working memory back, the call that wrote
  // nothing included.
  EXPECT_EQ(st.used_chunks, 0);
}

TEST(Vs31ImgOps, GreyResize) {
  std::vector<uint8_t> src(10 * 10);
  // Gives each sample its own value, 0 to 198 in steps of 2, so picking a wrong row or column
  // changes the result.
  for (int i = 0; i < 100; ++i) src[i] = static_cast<uint8_t>(i * 2);
  std::vector<uint8_t> big(20 * 20, 7);
  GrayResize(src.data(), 10, 10, 10, big.data(), 20, 20, 20, 1);  // bilinear never enlarges
  for (uint8_t v : big) ASSERT_EQ(v, 7);
  GrayResize(src.data(), 10, 10, 10, big.data(), 20, 20, 20, 0);  // nearest duplicates
  // Rows truncate while columns round. The column step is 128/256, so x = 1 and 2 both read column
  // 1, and x = 19 computes to 10, which is limited to 9.
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(big[y * 20 + x], src[(y / 2) * 10 + std::min(9, (x * 128 + 128) >> 8)]);
  EXPECT_EQ(big[19], src[9]);  // the rounded step's last column stays on the source

  // Shrinking 10 x 10 to 4 x 3 in each mode against the formulas.
  std::vector<uint8_t> small(4 * 3);
  GrayResize(src.data(), 10, 10, 10, small.data(), 4, 4, 3, 1);
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 4; ++i) {
      // Positions carry 8 fractional bits. For i = 1, j = 1: fy = 853 gives row 3 with weight 85,
      // and fx = 640 gives column 2 with weight 128. The four neighbours 64, 66, 84 and 86 blend
      // to 71 after truncation.
      const int fy = j * (10 << 8) / 3, fx = i * (10 << 8) / 4;
      const int y0 = fy / 256, wy = fy % 256, x0 = fx >> 8, wx = fx & 255;
      auto p = [&](int x, int y) { return int(src[std::min(y, 9) * 10 + std::min(x, 9)]); };
      const int expected = ((p(x0, y0) * (256 - wx) + p(x0 + 1, y0) * wx) * (256 - wy) +
                            (p(x0, y0 + 1) * (256 - wx) + p(x0 + 1, y0 + 1) * wx) * wy) >> 16;
      EXPECT_EQ(small[j * 4 + i], expected) << i << "," << j;
    }
  GrayResize(src.data(), 10, 10, 10, small.data(), 4, 4, 3, 2);
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 4; ++i) {
      // Mode 2 splits the source into cells and averages each cell's maximum with its centre
      // sample. Cell (0, 0) spans rows 0 to 2 and columns 0 to 1: maximum 42, centre 22, result
      // 32.
      const int y0 = j * 10 / 3, y1 = std::min((j + 1) * 10 / 3, 10), x0 = i * 10 / 4, x1 = std::min((i + 1) * 10 / 4, 10);
      int best = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) best = std::max(best, int(src[y * 10 + x]));
      EXPECT_EQ(small[j * 4 + i], (best + src[((y0 + y1) / 2) * 10 + (x0 + x1) / 2]) / 2);
    }
  std::vector<uint8_t> same(100, 0);
  // Equal sizes give a plain copy, checked here with a mode value other than the three used above.
  GrayResize(src.data(), 10, 10, 10, same.data(), 10, 10, 10, 5);
  EXPECT_EQ(same, src);
#if VS31_APP_BUILD == 2
  std::vector<uint8_t> nearest(4 * 3);
  // Steps are 16.16 fixed point with no rounding term: destination rows 0, 1, 2 read source rows
  // 0, 3, 6, and columns read 0, 2, 5, 7.
  VS31GrayResizeNearest(src.data(), 10, 10, 10, nearest.data(), 4, 4, 3);
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(nearest[j * 4 + i], src[((j * ((10 << 16) / 3)) >> 16) * 10 + ((i * ((10 << 16) / 4)) >> 16)]);
#endif
}

TEST(Vs31Img, FormatTransfer) {
  kit_test::Pool pool(1 << 20);
  uint8_t rgb[2 * 3] = {10, 20, 30, 200, 100, 0};
  VS31Img src{};
  src.width = 2, src.height = 1, src.format = VS31_FMT_RGB, src.pitch = 6, src.data = rgb;
  VS31Img bgr{}, w565{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &bgr, VS31_FMT_BGR, 2, 1), 0);
  ASSERT_EQ(VS31ImgCreate(pool.get(), &w565, VS31_FMT_RGB565, 2, 1), 0);
  EXPECT_EQ(VS31ImgFmtTrans(&src, &bgr), 0);
  // Byte 0 is the first pixel's blue and byte 5 the second pixel's red, so the two checks together
  // show the channel swap and the pixel order.
  EXPECT_EQ(bgr.data[0], 30);
  EXPECT_EQ(bgr.data[5], 200);
  EXPECT_EQ(VS31ImgFmtTrans(&src, &w565), 0);
  EXPECT_EQ(VS31ImgGetPixel(&w565, 1, 0), (200u & 0xF8) << 16 | (100u & 0xFC) << 8);
  // No direct route between two YUV layouts, none to grey but from BGR.
  VS31Img yuyv{}, lp{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &yuyv, VS31_FMT_YUYV, 2, 2), 0);
  ASSERT_EQ(VS31ImgCreate(pool.get(), &lp, VS31_FMT_YUV420LP, 2, 2), 0);
  EXPECT_EQ(VS31ImgFmtTrans(&yuyv, &lp), VS31_ERR_FORMAT);
  VS31Img grey{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &grey, VS31_FMT_GRAY, 2, 1), 0);
  EXPECT_EQ(VS31ImgFmtTrans(&src, &grey), VS31_ERR_FORMAT);
  EXPECT_EQ(VS31ImgFmtTrans(&bgr, &grey), 0);
  // The second pixel has no blue, so only the red and green weights appear. They are scaled by
  // 2^15 and 16384 adds one half: 3899484 >> 15 = 119.
  EXPECT_EQ(grey.data[1], (9798 * 200 + 19235 * 100 + 16384) >> 15);
  // A destination smaller than the source would be overrun: refused.
  EXPECT_EQ(VS31ImgFmtTrans(&bgr, &yuyv), 0);
  yuyv.width = 1;
  EXPECT_EQ(VS31ImgFmtTrans(&bgr, &yuyv), VS31_ERR_MISMATCH);
  // Equal formats copy; the same record is left alone.
  VS31Img bgr2{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &bgr2, VS31_FMT_BGR, 2, 1), 0);
  EXPECT_EQ(VS31ImgFmtTrans(&bgr, &bgr2), 0);
  EXPECT_EQ(0, memcmp(bgr.data, bgr2.data, 6));
  EXPECT_EQ(VS31ImgCpy(&bgr, &bgr), 0);
  // VS31ImgCpy does not convert: differing formats are an error even for BGR to grey, which
  // VS31ImgFmtTrans handles.
  EXPECT_EQ(VS31ImgCpy(&bgr, &grey), VS31_ERR_FORMAT);
}

TEST(Vs31Img, CopyPlanar) {
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(2);
  for (const FormatCase &f : kFormats) {
    SCOPED_TRACE(f.name);
    VS31Img a{}, b{};
    ASSERT_EQ(VS31ImgCreate(pool.get(), &a, f.format, 11, 7), 0);
    ASSERT_EQ(VS31ImgCreate(pool.get(), &b, f.format, 11, 7), 0);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 11; ++x) VS31ImgSetPixel(&a, x, y, rng() & 0xFFFFFF);
    ASSERT_EQ(VS31ImgCpy(&a, &b), 0);
    // Compares pixels as read from both images, not against the random values written, because
    // RGB565 drops bits and later pixels overwrite shared chroma. Padding bytes are left out of
    // the comparison.
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 11; ++x) ASSERT_EQ(VS31ImgGetPixel(&b, x, y), VS31ImgGetPixel(&a, x, y)) << x << "," << y;
    VS31ImgRelease(pool.get(), &b);
    VS31ImgRelease(pool.get(), &a);
  }
}

#if VS31_APP_BUILD == 2
TEST(Vs31Img, SecondBuildDifferences) {
  kit_test::Pool pool(1 << 20);
  VS31Img lp{};
  EXPECT_EQ(VS31ImgCreate(pool.get(), &lp, VS31_FMT_YUV422LP, 8, 4), VS31_ERR_FORMAT);
  // Creation was refused, so the record is filled by hand to reach the other calls. Pixel (0, 0)
  // lies within 8 x 4, so the 0 read below does not come from the bounds check.
  lp.format = VS31_FMT_YUV422LP, lp.width = 8, lp.height = 4;
  EXPECT_EQ(VS31ImgChunky2Plannar(&lp), VS31_ERR_FORMAT);
  EXPECT_EQ(VS31ImgGetPixel(&lp, 0, 0), 0u);
  VS31Img p{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &p, VS31_FMT_YUV420PLANAR, 6, 4), 0);
  ASSERT_EQ(VS31ImgSet(&p, 0x42), 0);
  // Reading 0x42 in all three samples of each pixel shows that the fill covers both chroma planes
  // as well as luma.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(VS31ImgGetPixel(&p, x, y), 0x424242u);
  VS31Img bgr{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &bgr, VS31_FMT_BGR, 6, 4), 0);
  ASSERT_EQ(VS31ImgSet(&bgr, 7), 0);
  EXPECT_EQ(VS31ImgGetPixel(&bgr, 5, 3), 0x070707u);
  VS31Img planar444{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &planar444, VS31_FMT_YUV444PLANAR, 6, 4), 0);
  // The source is BGR and the sizes match, so the refusal comes from the destination format.
  EXPECT_EQ(VS31ImgFmtTrans(&bgr, &planar444), VS31_ERR_FORMAT);
}
#endif

}  // namespace
