// The DIB header, CImageData's setters, CYUVImageData and the YUYV-to-DIB conversions.
#include "image_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pixel_format.h"

namespace {

uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

TEST(Dib, HeaderAndPitch) {
  uint8_t h[40];
  std::memset(h, 0xEE, sizeof h);
  FillDibHeader(h, 5, 3, 24);
  EXPECT_EQ(Get32(h), 40u);
  EXPECT_EQ(Get32(h + 4), 5u);
  EXPECT_EQ(Get32(h + 8), 3u);
  EXPECT_EQ(Get16(h + 12), 1);
  EXPECT_EQ(Get16(h + 14), 24);
  EXPECT_EQ(Get32(h + 16), 0u);
  EXPECT_EQ(Get32(h + 20), 16u * 3);  // pitch of 5 pixels at 24 bits: 15 rounded up to 16
  for (int i = 24; i < 40; ++i) EXPECT_EQ(h[i], 0) << i;
  FillDibHeader(nullptr, 1, 1, 8);  // nothing
  EXPECT_EQ(DibPitch(5, 8), 8);
  EXPECT_EQ(DibPitch(5, 32), 20);
  EXPECT_EQ(DibPitch(1, 24), 4);
}

std::vector<uint8_t> MakeDib(uint32_t w, uint32_t h, uint32_t bpp, uint8_t fill) {
  std::vector<uint8_t> buf(40 + DibPitch(w, bpp) * h, fill);
  FillDibHeader(buf.data(), w, h, bpp);
  return buf;
}

TEST(CImageData, SettersGettersAndRefusals) {
  CZBAutoPtr<CImageData> image = new CImageData;
  ZBImageSize size{7, 7};
  EXPECT_EQ(image->GetSize(&size), E_FAIL);
  EXPECT_EQ(size.width, 7u);  // untouched
  EXPECT_EQ(image->GetData(), nullptr);
  EXPECT_EQ(image->GetDataSize(), 0u);
  EXPECT_EQ(image->GetScale(), -1);

  auto dib = MakeDib(5, 3, 24, 0x42);
  const int32_t scale = 2;
  ASSERT_EQ(image->SetImage(kPixelFormatDib, dib.data(), dib.size(), 5, 3, 24, &scale), S_OK);
  EXPECT_NE(image->GetData(), dib.data());  // a copy
  EXPECT_EQ(image->GetDataSize(), 88u);     // 40 + 16 x 3
  EXPECT_EQ(image->GetScale(), 2);
  ASSERT_EQ(image->GetSize(&size), S_OK);
  EXPECT_EQ(size.width, 5u);
  EXPECT_EQ(size.height, 3u);
  EXPECT_EQ(image->GetImageRecord()->bits_per_pixel, 24u);
  EXPECT_EQ(image->GetImageRecord()->format, kPixelFormatDib);
  EXPECT_EQ(image->GetSize(nullptr), E_FAIL);

  // Its own pixels again: unchanged content.
  ASSERT_EQ(image->SetImage(kPixelFormatDib, image->GetData(), image->GetDataSize(), 5, 3, 24), S_OK);
  EXPECT_EQ(0, std::memcmp(image->GetData(), dib.data(), dib.size()));
  EXPECT_EQ(image->GetScale(), 2);  // no scale given: kept

  // Refusals change nothing.
  const uint8_t *before = image->GetData();
  struct Bad {
    const char *why;
    const uint8_t *data;
    uint32_t size, w, h, bpp;
  };
  const Bad bad[] = {{"null data", nullptr, 88, 5, 3, 24},
                     {"zero size", dib.data(), 0, 5, 3, 24},
                     {"buffer too small for the rows", dib.data(), 87, 5, 3, 24},
                     {"size for 24 bits claimed as 32", dib.data(), 88, 5, 3, 32},
                     {"bits per pixel not 8, 24 or 32", dib.data(), 88, 5, 3, 16}};
  for (const Bad &b : bad) {
    EXPECT_EQ(image->SetImage(kPixelFormatDib, b.data, b.size, b.w, b.h, b.bpp), E_FAIL) << b.why;
    EXPECT_EQ(image->AttachImage(kPixelFormatDib, const_cast<uint8_t *>(b.data), b.size, b.w, b.h, b.bpp), E_FAIL)
        << b.why;
    EXPECT_EQ(image->GetData(), before) << b.why;
    EXPECT_EQ(image->GetDataSize(), 88u) << b.why;
  }

  // Attach adopts a malloc'ed buffer without copying; attaching its own buffer again keeps it.
  auto *owned = static_cast<uint8_t *>(std::malloc(40 + 4 * 2));
  FillDibHeader(owned, 4, 2, 8);
  ASSERT_EQ(image->AttachImage(kPixelFormatDib, owned, 48, 4, 2, 8), S_OK);
  EXPECT_EQ(image->GetData(), owned);
  ASSERT_EQ(image->AttachImage(kPixelFormatDib, owned, 48, 4, 2, 8), S_OK);
  EXPECT_EQ(image->GetData(), owned);
  EXPECT_EQ(image->GetImageRecord()->bits_per_pixel, 8u);

  void *out = nullptr;
  EXPECT_EQ(image->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(image->RefCountForTesting(), 2);
  image->Release();
}

// A YUV image whose rows are uniform grey levels, so converted rows can be told apart.
RetouchImage GreyRows(std::vector<uint8_t> &pixels, int32_t w, const std::vector<uint8_t> &levels) {
  const int32_t h = static_cast<int32_t>(levels.size());
  pixels.assign(static_cast<size_t>(2 * w) * h, 128);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) pixels[y * 2 * w + 2 * x] = levels[y];  // Y; U and V stay 128
  }
  RetouchImage img{};
  img.width = w;
  img.height = h;
  img.format = kRetouchFormatYUYV;
  img.pitch[0] = 2 * w;
  img.plane[0] = pixels.data();
  return img;
}

TEST(CYUVImageData, CopiesTheSourceAndBuildsTheEngineView) {
  std::vector<uint8_t> px;
  RetouchImage src = GreyRows(px, 6, {10, 20});
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->SetImage(&src));
  const RetouchImage &held = yuv->GetYUVImage();
  EXPECT_NE(held.plane[0], px.data());
  EXPECT_EQ(0, std::memcmp(held.plane[0], px.data(), px.size()));
  EXPECT_EQ(held.width, 6);
  EXPECT_EQ(held.pitch[0], 12);
  EXPECT_EQ(held.format, kRetouchFormatYUYV);
  const EngineImage &view = yuv->GetEngineImage();
  EXPECT_EQ(view.format, QCF_FORMAT_YUYV);
  EXPECT_EQ(view.planes[0], held.plane[0]);
  EXPECT_EQ(view.pitches[0], 12);
  EXPECT_EQ(view.planes[1], nullptr);

  // Its own record as the source works; a bad source leaves the image empty.
  const RetouchImage self = yuv->GetYUVImage();
  ASSERT_TRUE(yuv->SetImage(&self));
  EXPECT_EQ(yuv->GetYUVImage().plane[0][0], 10);
  RetouchImage bad = src;
  bad.pitch[0] = 11;  // shorter than 2 x width
  EXPECT_FALSE(yuv->SetImage(&bad));
  EXPECT_EQ(yuv->GetYUVImage().plane[0], nullptr);
  EXPECT_EQ(yuv->GetEngineImage().planes[0], nullptr);
  EXPECT_FALSE(yuv->SetImage(nullptr));
}

TEST(ToBottomUpDib, FiveByThreeGivesFourByThreeInTheYUVRowOrder) {
  std::vector<uint8_t> px;
  RetouchImage src = GreyRows(px, 5, {0, 100, 255});
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->SetImage(&src));
  CZBAutoPtr<CImageData> dib;
  ASSERT_TRUE(ToBottomUpDib(yuv, &dib));
  EXPECT_EQ(dib->RefCountForTesting(), 1);
  EXPECT_EQ(dib->GetDataSize(), 40u + 12 * 3);
  EXPECT_EQ(dib->GetScale(), 1);
  ZBImageSize size;
  ASSERT_EQ(dib->GetSize(&size), S_OK);
  EXPECT_EQ(size.width, 4u);
  EXPECT_EQ(size.height, 3u);
  const uint8_t *d = dib->GetData();
  EXPECT_EQ(Get32(d + 4), 4u);
  EXPECT_EQ(Get32(d + 8), 3u);
  EXPECT_EQ(Get16(d + 14), 24);
  const uint8_t levels[3] = {0, 100, 255};
  for (int y = 0; y < 3; ++y) {
    for (int i = 0; i < 12; ++i) EXPECT_EQ(d[40 + y * 12 + i], levels[y]) << "row " << y << " byte " << i;
  }
  // Height 1: no row exchange needed.
  RetouchImage one = GreyRows(px, 2, {77});
  ASSERT_TRUE(yuv->SetImage(&one));
  ASSERT_TRUE(ToBottomUpDib(yuv, &dib));
  EXPECT_EQ(dib->GetData()[40], 77);
  CZBAutoPtr<CYUVImageData> empty = new CYUVImageData;
  CImageData *none = nullptr;
  EXPECT_FALSE(ToBottomUpDib(empty, &none));
  EXPECT_FALSE(ToBottomUpDib(yuv, nullptr));
  // One pixel wide: no pixel pair to convert.
  RetouchImage thin = GreyRows(px, 1, {50, 60});
  ASSERT_TRUE(yuv->SetImage(&thin));
  EXPECT_FALSE(ToBottomUpDib(yuv, &none));
  EXPECT_EQ(none, nullptr);
}

// The working copy reads every row of the 24-bit record: a record one byte short of its rows is
// refused (only DIB records are checked on the way in), one that holds them is taken.
TEST(CreateFromImage, RecordShorterThanItsRowsIsRefused) {
  const uint32_t w = 4, h = 3, need = 40 + 12 * h;
  std::vector<uint8_t> bytes(need, 90);
  for (const uint32_t size : {need - 1, need}) {
    // On the heap: the YUV image made from it holds a reference.
    CZBAutoPtr<CImageData> image = new CImageData;
    ASSERT_EQ(image->SetImage(2, bytes.data(), size, w, h, 24, nullptr), S_OK);
    CYUVImageData yuv;
    EXPECT_EQ(yuv.CreateFromImage(image), size == need) << size;
  }
}

TEST(YUYVImageToDib24, WritesRowsLastFirstAtTheDestinationPitch) {
  std::vector<uint8_t> px;
  RetouchImage src = GreyRows(px, 4, {0, 100, 255});
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->SetImage(&src));
  std::vector<uint8_t> out(16 * 3, 0xEE);
  RetouchImage dst{};
  dst.width = 4;
  dst.height = 3;
  dst.pitch[0] = 16;
  dst.plane[0] = out.data();
  ASSERT_TRUE(YUYVImageToDib24(yuv, &dst));
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[16], 100);
  EXPECT_EQ(out[32], 0);
  EXPECT_EQ(out[12], 0xEE);  // padding untouched
  dst.width = 6;             // larger than the YUV image
  EXPECT_FALSE(YUYVImageToDib24(yuv, &dst));
  dst.width = 4;
  dst.plane[0] = nullptr;
  EXPECT_FALSE(YUYVImageToDib24(yuv, &dst));
}

}  // namespace
