// Test helpers for the image readers and writers: photos with chosen tags and sizes.
#pragma once

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_ext_service.h"
#include "image_data.h"
#include "imageio.h"

namespace files_test {

// Sets the EXIF orientation tag of a JPEG or PNG file with Exiv2.
inline void SetOrientationTag(const std::string &path, int orientation) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  exif["Exif.Image.Orientation"] = uint16_t(orientation);
  image->setExifData(exif);
  image->writeMetadata();
}

// A w × h RGB image: smooth colour ramps plus a bright block near the top-left corner, so every
// turn and mirror of it differs.
inline imageio::PixelBuffer MakePattern(uint32_t w, uint32_t h) {
  imageio::PixelBuffer image = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB).value;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t *row = image.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const bool block = x < w / 5 && y < h / 7;
      row[3 * x] = block ? 250 : uint8_t(x * 200 / w);
      row[3 * x + 1] = block ? 250 : uint8_t(y * 200 / h);
      row[3 * x + 2] = uint8_t(((x + y) * 100) / (w + h));
    }
  }
  return image;
}

// A grey JPEG of the image's first channel, written with libjpeg.
inline bool WriteGreyJpeg(const std::string &path, const imageio::PixelBuffer &image) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = image.width();
  cinfo.image_height = image.height();
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::string row(image.width(), '\0');
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t *src = image.row(cinfo.next_scanline);
    for (uint32_t x = 0; x < image.width(); ++x) row[x] = char(src[3 * x]);
    JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE *>(row.data())};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return fclose(file) == 0;
}

// Installs a file-extension service with the given lists for the scope.
class ScopedFileExtService {
 public:
  ScopedFileExtService(const std::string &open_types, const std::string &raw_types) {
    service_ = new CFileExtService([open_types, raw_types](const char *, const char *key, const char *) {
      return std::string(key) == "OpenType" ? open_types : raw_types;
    });
    CZBAutoPtr<CFileExtService> service = service_;
    SetFileExtServiceProvider([service] { return service; });
  }
  ~ScopedFileExtService() { SetFileExtServiceProvider({}); }

 private:
  CZBAutoPtr<CFileExtService> service_;
};

// Rows of a CImageData.
inline const uint8_t *DibRow(const CImageData *image, uint32_t y) {
  const ZBImageRecord *r = image->GetImageRecord();
  return r->data + kDibHeaderSize + size_t(DibPitch(r->width, r->bits_per_pixel)) * y;
}

// Mean absolute difference of the RGB channels of two DIB images of the same size and bits.
inline double MeanAbsDiff(const CImageData *a, const CImageData *b) {
  const ZBImageRecord *ra = a->GetImageRecord();
  const int ch = int(ra->bits_per_pixel / 8);
  double sum = 0;
  for (uint32_t y = 0; y < ra->height; ++y) {
    const uint8_t *pa = DibRow(a, y), *pb = DibRow(b, y);
    for (uint32_t x = 0; x < ra->width; ++x)
      for (int c = 0; c < std::min(ch, 3); ++c) sum += std::abs(int(pa[x * ch + c]) - int(pb[x * ch + c]));
  }
  return sum / (double(ra->width) * ra->height * std::min(ch, 3));
}

}  // namespace files_test
