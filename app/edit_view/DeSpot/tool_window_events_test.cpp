// The navigator's thumbnail from an image in memory: every step-th pixel of 24- and 32-bit
// images as an opaque 32-bit bitmap, read back against the source pixels; nothing for other
// images or steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ToolWindowEvents.h"

namespace {

// A bottom-up DIB of `bits` per pixel whose pixel (x, y) holds blue x, green y, red x + y.
CZBAutoPtr<CImageData> ToolThumbSource(int32_t w, int32_t h, int32_t bits) {
  const int32_t pitch = ((w * bits + 31) / 32) * 4, bpp = bits / 8;
  std::vector<uint8_t> dib(40 + static_cast<size_t>(pitch * h));
  FillDibHeader(dib.data(), w, h, bits);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t *p = dib.data() + 40 + y * pitch + x * bpp;
      if (bpp < 3) continue;  // an 8-bit image stays black
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
      if (bpp == 4) p[3] = 7;
    }
  CZBAutoPtr<CImageData> image(new CImageData);
  int32_t one = 1;
  image->SetImage(kPixelFormatDib, dib.data(), uint32_t(dib.size()), w, h, bits, &one);
  return image;
}

TEST(ToolThumbnail, EveryStepthPixelOpaque) {
  struct Case {
    int32_t w, h, bits, step, tw, th;
  };
  for (const Case &c : {Case{7, 5, 24, 2, 3, 2}, Case{9, 9, 32, 3, 3, 3}, Case{4, 3, 24, 1, 4, 3},
                        Case{5, 2, 32, 8, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits << " step " << c.step);
    CZBAutoPtr<CImageData> thumb = SubsampledThumbnail(ToolThumbSource(c.w, c.h, c.bits), c.step);
    ASSERT_TRUE(thumb);
    const ZBImageRecord *r = thumb->GetImageRecord();
    ASSERT_EQ(r->bits_per_pixel, 32u);
    ASSERT_EQ(int32_t(r->width), c.tw);
    ASSERT_EQ(int32_t(r->height), c.th);
    // The bitmap's own header: width, height and 32 bits.
    int32_t header_w = 0, header_h = 0;
    uint16_t header_bits = 0;
    std::memcpy(&header_w, r->data + 4, 4);
    std::memcpy(&header_h, r->data + 8, 4);
    std::memcpy(&header_bits, r->data + 14, 2);
    EXPECT_EQ(header_w, c.tw);
    EXPECT_EQ(std::abs(header_h), c.th);
    EXPECT_EQ(header_bits, 32);
    for (int32_t y = 0; y < c.th; ++y)
      for (int32_t x = 0; x < c.tw; ++x) {
        const uint8_t *p = r->data + 40 + (y * c.tw + x) * 4;
        const int32_t sx = x * c.step, sy = y * c.step;
        EXPECT_EQ(p[0], sx);
        EXPECT_EQ(p[1], sy);
        EXPECT_EQ(p[2], sx + sy);
        EXPECT_EQ(p[3], 255);
      }
  }
}

TEST(ToolThumbnail, NothingForOtherImagesOrSteps) {
  EXPECT_FALSE(SubsampledThumbnail(nullptr, 2));
  EXPECT_FALSE(SubsampledThumbnail(ToolThumbSource(4, 4, 24), 0));
  EXPECT_FALSE(SubsampledThumbnail(ToolThumbSource(4, 4, 8), 1));
}

}  // namespace
