// A photo file as the program's 24-bit image (rows top first, padded to 4 bytes), for the
// viewer shots, the window test program and the zoom benchmark.
#ifndef LUMETTA_EDIT_VIEW_SHOT_PHOTO_H
#define LUMETTA_EDIT_VIEW_SHOT_PHOTO_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "image_data.h"
#include "imageio.h"

// Empty when the file cannot be read or memory runs out.
inline CZBAutoPtr<CImageData> ReadShotPhoto(const std::string &path) {
  auto decoded = imageio::ReadImage(path, imageio::DecodeOptions{});
  if (!decoded.ok()) return CZBAutoPtr<CImageData>();
  const imageio::PixelBuffer &px = decoded.value;
  const size_t pitch = static_cast<size_t>(DibPitch(px.width(), 24));
  // 64-bit size: the header and 72 MB of rows for the 24-megapixel photo.
  const size_t bytes = kDibHeaderSize + pitch * px.height();
  auto *dib = static_cast<uint8_t *>(std::malloc(bytes));
  if (!dib || bytes > UINT32_MAX) {
    std::free(dib);
    return CZBAutoPtr<CImageData>();
  }
  FillDibHeader(dib, static_cast<int32_t>(px.width()), static_cast<int32_t>(px.height()), 24);
  for (uint32_t y = 0; y < px.height(); ++y) std::memcpy(dib + kDibHeaderSize + y * pitch, px.row(y), pitch);
  CZBAutoPtr<CImageData> image(new CImageData);
  const int32_t one = 1;
  if (image->AttachImage(kPixelFormatDib, dib, static_cast<uint32_t>(bytes), px.width(), px.height(), 24, &one) !=
      S_OK) {
    std::free(dib);
    return CZBAutoPtr<CImageData>();
  }
  return image;
}

#endif  // LUMETTA_EDIT_VIEW_SHOT_PHOTO_H
