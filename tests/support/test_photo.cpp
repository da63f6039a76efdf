/*
 * Moves photo pixels between image files and plain byte buffers of three bytes a pixel, one row at
 * a time, so that the row stride on one side never matters to the other.
 */
#include "test_photo.h"

#include <cstring>

#include "imageio.h"

namespace lumetta_test {

bool ReadRgb(const std::string &path, int32_t *w, int32_t *h, std::vector<uint8_t> *rgb) {
  auto image = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!image.ok()) return false;
  *w = static_cast<int32_t>(image.value.width());
  *h = static_cast<int32_t>(image.value.height());
  const size_t row_bytes = static_cast<size_t>(*w) * 3;
  rgb->assign(row_bytes * *h, 0);
  for (int32_t y = 0; y < *h; ++y)
    std::memcpy(rgb->data() + row_bytes * y, image.value.row(static_cast<uint32_t>(y)), row_bytes);
  return true;
}

bool WritePngRgb(const std::string &path, const uint8_t *rgb, int32_t w, int32_t h, int64_t pitch) {
  auto made = imageio::PixelBuffer::Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), imageio::PixelLayout::RGB);
  if (!made.ok()) return false;
  // Only w * 3 bytes of each source row are read: with w 5 and pitch 16, bytes 0 to 14, then from
  // 16 on.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(made.value.row(static_cast<uint32_t>(y)), rgb + pitch * y, static_cast<size_t>(w) * 3);
  return imageio::WritePng(path, made.value).ok();
}

}  // namespace lumetta_test
