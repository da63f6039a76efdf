// The drawing layer: orientation moves against the image-file layer's own, compositing, layout
// conversions and strong reductions.
#include "draw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files_internal.h"
#include "imageio.h"

namespace {

using files::Image;
using files::ImageRef;
using files::PixelFormat;

imageio::PixelBuffer Numbered(uint32_t w, uint32_t h) {
  imageio::PixelBuffer b = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB).value;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = b.row(y) + 3 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x * 7 + y * 13);
    }
  return b;
}

TEST(DrawTest, OrientationMovesMatchTheImageLayerAndUndoThem) {
  const imageio::PixelBuffer stored = Numbered(7, 5);
  ImageRef image = files::internal::ImageFromBuffer(std::move(stored.Clone().value));
  for (int o = 1; o <= 8; ++o) {
    const imageio::PixelBuffer want = imageio::ApplyOrientation(stored, o).value;
    ImageRef upright = files::OrientImage(image, o, false);
    ASSERT_NE(upright, nullptr);
    ASSERT_EQ(upright->width(), want.width()) << o;
    ASSERT_EQ(upright->height(), want.height()) << o;
    for (uint32_t y = 0; y < want.height(); ++y)
      ASSERT_EQ(memcmp(upright->row(y), want.row(y), 3 * want.width()), 0) << "orientation " << o << " row " << y;
    ImageRef back = files::OrientImage(upright, o, true);
    for (uint32_t y = 0; y < 5; ++y) ASSERT_EQ(memcmp(back->row(y), stored.row(y), 21), 0) << o;
  }
  EXPECT_EQ(files::OrientImage(image, 9, false).get(), image.get());
}

TEST(DrawTest, SourceOverAndLayoutConversions) {
  // One half-transparent red pixel (premultiplied 128, 0, 0, 128) over white.
  std::shared_ptr<Image> src = Image::Create(1, 1, PixelFormat::kRGBA32);
  memcpy(src->mutable_row(0), "\x80\x00\x00\x80", 4);
  uint8_t dst[4] = {255, 255, 255, 0};
  files::Surface surface(dst, 1, 1, 4, PixelFormat::kRGB24);
  ASSERT_TRUE(surface.DrawImage(src.get(), 0, 0, 1, 1));
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 127);
  EXPECT_EQ(dst[2], 127);
  // To RGB the colours show over black; to grey by the luma weights.
  ImageRef rgb = files::ConvertImage(src, PixelFormat::kRGB24);
  EXPECT_EQ(rgb->row(0)[0], 128);
  ImageRef grey = files::ConvertImage(src, PixelFormat::kGrey8);
  EXPECT_EQ(grey->row(0)[0], 38);  // 0.299 × 128
  // Opaque layouts gain alpha 255.
  ImageRef rgba = files::ConvertImage(rgb, PixelFormat::kRGBA32);
  EXPECT_EQ(rgba->row(0)[3], 255);
  // Unpremultiplied back for the image-file layer.
  imageio::Result<imageio::PixelBuffer> straight = files::internal::BufferFromImage(*src, imageio::PixelLayout::RGBA);
  ASSERT_TRUE(straight.ok());
  EXPECT_EQ(straight.value.row(0)[0], 255);
  EXPECT_EQ(straight.value.row(0)[3], 128);
}

TEST(DrawTest, StrongReductionAveragesInsteadOfAliasing) {
  // Alternating black and white columns: a 1/8 reduction must come out mid-grey everywhere,
  // where point sampling would give black or white.
  std::shared_ptr<Image> stripes = Image::Create(256, 64, PixelFormat::kGrey8);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 256; ++x) stripes->mutable_row(y)[x] = x % 2 ? 255 : 0;
  std::vector<uint8_t> out(32 * 8);
  files::Surface surface(out.data(), 32, 8, 32, PixelFormat::kGrey8);
  ASSERT_TRUE(surface.DrawImage(stripes.get(), 0, 0, 32, 8));
  for (uint8_t v : out) EXPECT_NEAR(v, 128, 2);
}

TEST(DrawTest, StateStackAndEmptyDraws) {
  std::shared_ptr<Image> dot = Image::Create(1, 1, PixelFormat::kGrey8);
  dot->mutable_row(0)[0] = 200;
  std::vector<uint8_t> out(4 * 4, 0);
  files::Surface surface(out.data(), 4, 4, 4, PixelFormat::kGrey8);
  surface.SaveState();
  surface.Translate(2, 1);
  surface.RestoreState();
  surface.RestoreState();  // an extra restore does nothing
  ASSERT_TRUE(surface.DrawImage(dot.get(), 0, 0, 1, 1));
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1 * 4 + 2], 0);
  EXPECT_FALSE(surface.DrawImage(nullptr, 0, 0, 1, 1));
  EXPECT_FALSE(surface.DrawImage(dot.get(), 0, 0, 0, 1));
  EXPECT_EQ(Image::Create(0, 5, PixelFormat::kRGB24), nullptr);
  EXPECT_EQ(Image::Wrap(out.data(), 4, 4, 3, PixelFormat::kGrey8), nullptr);  // pitch too small
}

}  // namespace
