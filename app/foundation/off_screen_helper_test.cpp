// The off-screen helper: even YUYV widths and pitches, the bitmap row round trip, and known
// pixels through the RGB and BGR converters against a floating-point BT.601 reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_data.h"
#include "off_screen_helper.h"

namespace {

// A 24-bit bitmap: header then rows, each pixel filled by `pixel(x, y, rgb)`.
template <class F>
std::vector<uint8_t> OshBitmap(int32_t w, int32_t h, int32_t bits, F pixel) {
  const int64_t pitch = DibPitch(w, bits);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(pitch * h), 0);
  FillDibHeader(dib.data(), w, h, bits);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) pixel(x, y, &dib[kDibHeaderSize + y * pitch + x * (bits / 8)]);
  }
  return dib;
}

// Full-range BT.601, rounded: the converters' weights in floating point.
int OshLuma(int r, int g, int b) { return static_cast<int>(std::lround(0.299 * r + 0.587 * g + 0.114 * b)); }

}  // namespace

TEST(OffScreenHelper, OddWidthBecomesEvenWithTwiceThePitch) {
  auto dib = OshBitmap(641, 3, 24, [](int32_t, int32_t, uint8_t *p) { p[0] = p[1] = p[2] = 77; });
  OffScreenBuffer out{};
  EngineImage image{};
  image.planes[1] = reinterpret_cast<uint8_t *>(&image);  // left as it was
  image.pitches[1] = 99;
  ASSERT_EQ(COffScreenHelper::CreateYUYVFromImage(dib.data(), &out, &image), 1);
  EngineImage again{};
  EXPECT_EQ(COffScreenHelper::FillYUYVImage(&out, &again), 0);
  EXPECT_EQ(again.planes[0], out.data);
  EXPECT_EQ(out.width, 640);
  EXPECT_EQ(out.height, 3);
  EXPECT_EQ(out.bytes_per_pixel, 2);
  EXPECT_EQ(out.pitch, 1280);
  EXPECT_EQ(image.format, 0x501);
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.planes[0], out.data);
  EXPECT_EQ(image.pitches[0], 1280);
  EXPECT_EQ(image.planes[1], reinterpret_cast<uint8_t *>(&image));
  EXPECT_EQ(image.pitches[1], 99);
  // Grey stays grey with neutral chroma in every pair, the last row included.
  for (int i = 0; i < 1280 * 3; i += 4) {
    ASSERT_EQ(out.data[i], 77);
    ASSERT_EQ(out.data[i + 1], 128);
    ASSERT_EQ(out.data[i + 3], 128);
  }
  std::free(out.data);
}

TEST(OffScreenHelper, KnownPixelsInRgbAndBgrOrder) {
  struct Case {
    uint8_t r, g, b;
  } cases[] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {200, 30, 60}, {10, 220, 90}};
  for (const Case &c : cases) {
    auto dib = OshBitmap(2, 1, 24, [&](int32_t, int32_t, uint8_t *p) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    });
    OffScreenBuffer out{};
    EngineImage image{};
    ASSERT_EQ(COffScreenHelper::CreateYUYVFromImage(dib.data(), &out, &image), 1);
    const int y = OshLuma(c.r, c.g, c.b);
    const int u = std::clamp(static_cast<int>(std::lround(128 + (c.b - y) * 0.5 / (1 - 0.114))), 0, 255);
    const int v = std::clamp(static_cast<int>(std::lround(128 + (c.r - y) * 0.5 / (1 - 0.299))), 0, 255);
    // One step of fixed-point rounding either way.
    EXPECT_NEAR(out.data[0], y, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_NEAR(out.data[2], y, 1);
    EXPECT_NEAR(out.data[1], u, 1);
    EXPECT_NEAR(out.data[3], v, 1);

    // The same bytes read as B,G,R give the swapped colour.
    OffScreenBuffer in{2, 1, 3, 8, dib.data() + kDibHeaderSize}, swapped{};
    EngineImage image2{};
    ASSERT_EQ(COffScreenHelper::ConvertToYUYVImage(&in, &swapped, &image2), 1);
    const int ys = OshLuma(c.b, c.g, c.r);
    EXPECT_NEAR(swapped.data[0], ys, 1);
    EXPECT_EQ(image2.format, 0x501);
    EXPECT_EQ(image2.planes[0], swapped.data);
    std::free(out.data);
    std::free(swapped.data);
  }
}

TEST(OffScreenHelper, ThirtyTwoBitHeaderKeepsItsPitchButReadsThreeBytes) {
  // Row 1 starts at 4 x 4 = 16 bytes (32-bit pitch), not at 12 (24-bit pitch).
  auto dib = OshBitmap(4, 2, 32, [](int32_t, int32_t y, uint8_t *p) { p[0] = p[1] = p[2] = y ? 200 : 10; });
  OffScreenBuffer out{};
  EngineImage image{};
  ASSERT_EQ(COffScreenHelper::CreateYUYVFromImage(dib.data(), &out, &image), 1);
  EXPECT_EQ(out.data[0], 10);
  EXPECT_EQ(out.data[out.pitch], 200);
  std::free(out.data);
}

// The working copy of the edit pipeline and its test for unchanged pixels convert through the
// helper: any split of the rows gives the whole conversion's rows, and a photo's YUV image is
// that conversion.
TEST(OffScreenHelper, RowsConvertAsTheWholeImage) {
  auto dib = OshBitmap(37, 9, 24, [](int32_t x, int32_t y, uint8_t *p) {
    p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(200 - x * 3), p[2] = uint8_t(y * 29);
  });
  OffScreenBuffer whole{};
  EngineImage image{};
  ASSERT_EQ(COffScreenHelper::CreateYUYVFromImage(dib.data(), &whole, &image), 1);
  ASSERT_EQ(whole.pitch, 72);
  for (int32_t first : {0, 3, 8})
    for (int32_t count : {1, 9 - first}) {
      std::vector<uint8_t> rows(size_t(72 * count), 0xAB);
      COffScreenHelper::ConvertImageRows(dib.data() + kDibHeaderSize, 37, DibPitch(37, 24), first, count, rows.data());
      EXPECT_EQ(std::memcmp(rows.data(), whole.data + 72 * first, rows.size()), 0) << first << " + " << count;
    }
  CZBAutoPtr<CImageData> photo(new CImageData);
  int32_t one = 1;
  photo->SetImage(kPixelFormatDib, dib.data(), uint32_t(dib.size()), 37, 9, 24, &one);
  CYUVImageData yuv;
  ASSERT_TRUE(yuv.CreateFromImage(photo));
  const RetouchImage &copy = yuv.GetYUVImage();
  ASSERT_EQ(copy.pitch[0], 72);
  EXPECT_EQ(std::memcmp(copy.plane[0], whole.data, size_t(72 * 9)), 0);
  std::free(whole.data);
}

TEST(OffScreenHelper, CopyFromDibAndBackGivesTheRows) {
  const int32_t size[2] = {5, 4};  // pitch 16: one padding byte per row
  auto dib = OshBitmap(5, 4, 24, [](int32_t x, int32_t y, uint8_t *p) {
    p[0] = static_cast<uint8_t>(x * 10 + y);
    p[1] = static_cast<uint8_t>(100 + y);
    p[2] = static_cast<uint8_t>(x);
  });
  OffScreenBuffer buf{};
  ASSERT_EQ(COffScreenHelper::CopyFromDib(&buf, dib.data(), size), S_OK);
  EXPECT_EQ(buf.width, 5);
  EXPECT_EQ(buf.height, 4);
  EXPECT_EQ(buf.pitch, 16);
  // The bitmap's last row is the buffer's first.
  EXPECT_EQ(std::memcmp(buf.data, dib.data() + kDibHeaderSize + 3 * 16, 16), 0);
  std::vector<uint8_t> back(16 * 4, 0xEE);
  ASSERT_EQ(COffScreenHelper::CopyToDib(&buf, back.data()), S_OK);
  EXPECT_EQ(std::memcmp(back.data(), dib.data() + kDibHeaderSize, back.size()), 0);
  std::free(buf.data);
}

TEST(OffScreenHelper, NullArgumentsAndResultCodes) {
  OffScreenBuffer buf{};
  EngineImage image{};
  const int32_t size[2] = {2, 2};
  uint8_t header[kDibHeaderSize + 16] = {};
  EXPECT_EQ(COffScreenHelper::FillYUYVImage(nullptr, &image), 0);
  EXPECT_EQ(image.format, 0);
  EXPECT_EQ(COffScreenHelper::CreateYUYVFromImage(nullptr, &buf, &image), 1);
  EXPECT_EQ(COffScreenHelper::ConvertToYUYV(nullptr, &buf), 1);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(COffScreenHelper::CopyFromDib(nullptr, header, size), E_FAIL);
  EXPECT_EQ(COffScreenHelper::CopyFromDib(&buf, nullptr, size), E_FAIL);
  EXPECT_EQ(COffScreenHelper::CopyToDib(nullptr, header), E_FAIL);
  EXPECT_EQ(COffScreenHelper::CopyToDib(&buf, nullptr), E_FAIL);
  // One null among valid arguments is enough.
  OffScreenBuffer in{2, 1, 3, 8, header + kDibHeaderSize};
  EXPECT_EQ(COffScreenHelper::ConvertToYUYVImage(&in, &buf, nullptr), 1);
  EXPECT_EQ(buf.data, nullptr);
  const int32_t no_rows[2] = {2, 0}, no_columns[2] = {0, 2};
  EXPECT_EQ(COffScreenHelper::CopyFromDib(&buf, header, no_rows), E_FAIL);
  EXPECT_EQ(COffScreenHelper::CopyFromDib(&buf, header, no_columns), E_FAIL);
  EXPECT_EQ(COffScreenHelper::CopyFromDib(&buf, header, nullptr), E_FAIL);
  EXPECT_EQ(buf.data, nullptr);
  // A header of no width has no buffer to make.
  EXPECT_EQ(COffScreenHelper::CreateYUYVFromImage(header, &buf, &image), -1);
}
