// Helpers shared by the readers and writers of the image-file layer; not part of its interface.
//
// Adding a kind of file: a <kind>_reader.cpp (or _codec.cpp) with Read<Kind>Properties and
// Decode<Kind> below, which give stored pixels and check CheckSize before allocating them; a rule
// in SniffContent (imageio.cpp); a case in the switches of ReadProperties and ReadImage; and test
// cases among the decode, bad-file and damaged-byte tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio.h"

namespace imageio::internal {

// "<path>: <what>" with the code; every failure of this layer is made here.
Status Fail(Code code, const std::string &path, const std::string &what);

// Ok when a width × height image of bytes_per_pixel fits the limits (and max_pixels, when lower),
// TooLarge otherwise, InvalidArgument for a zero side. Products are 64-bit.
Status CheckSize(uint64_t width, uint64_t height, int bytes_per_pixel, uint64_t max_pixels,
                 const std::string &path);

struct FileCloser {
  void operator()(FILE *file) const {
    if (file) fclose(file);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a file for reading; CannotOpen with the system's reason on failure.
Status OpenForRead(const std::string &path, FilePtr *out);

// Where an encoded image comes from: a file, or bytes in memory (a raw file's preview).
struct Source {
  FILE *file = nullptr;
  const uint8_t *data = nullptr;
  size_t size = 0;
};

// Per-format readers. Properties fill the header fields of `props` (not type, orientation from
// metadata, nor the date). Decoders give stored pixels (no orientation applied) in `layout`;
// JPEG honours `scale_denom` 1, 2, 4 or 8 (DCT scaling); PNG and TIFF `reduction` 1, 2, 4 or 8
// (block means of rows as they are decoded); GIF and BMP decode at full size.
Status ReadJpegProperties(const Source &source, const std::string &path, ImageProperties *props);
Status DecodeJpeg(const Source &source, const std::string &path, PixelLayout layout, int scale_denom,
                  uint64_t max_pixels, PixelBuffer *out,
                  const std::function<PixelBuffer(uint32_t, uint32_t)> *rows = nullptr);
Status ReadPngProperties(FILE *file, const std::string &path, ImageProperties *props);
Status DecodePng(FILE *file, const std::string &path, PixelLayout layout, int reduction, uint64_t max_pixels,
                 PixelBuffer *out);
Status ReadTiffProperties(const std::string &path, ImageProperties *props);
Status DecodeTiff(const std::string &path, PixelLayout layout, int reduction, uint64_t max_pixels,
                  PixelBuffer *out);
Status ReadGifProperties(const std::string &path, ImageProperties *props);
Status DecodeGif(const std::string &path, PixelLayout layout, uint64_t max_pixels, PixelBuffer *out);
Status ReadBmpProperties(FILE *file, const std::string &path, ImageProperties *props);
Status DecodeBmp(FILE *file, const std::string &path, PixelLayout layout, uint64_t max_pixels,
                 PixelBuffer *out);

// Camera raw. Properties give the developed size and libraw's orientation. The decode develops
// the sensor data (half size for reductions from 2 on) or decodes the embedded preview when asked
// and present, at the given reduction; the pixels come out unrotated and `orientation` receives
// the orientation they need.
Status ReadRawProperties(const std::string &path, ImageProperties *props);
Status DecodeRaw(const std::string &path, PixelLayout layout, int reduction, bool embedded_preview,
                 uint64_t max_pixels, PixelBuffer *out, int *orientation);

// Encoders into an open file (JPEG, PNG) or onto a path that exists and may be overwritten (TIFF).
Status EncodeJpeg(FILE *file, const std::string &path, const PixelBuffer &image, int quality);
Status EncodeJpegRows(FILE *file, const std::string &path, uint32_t width, uint32_t height, int bytes_per_pixel,
                      const RowSource &row, int quality);
Status EncodePng(FILE *file, const std::string &path, const PixelBuffer &image);
Status EncodeTiff(const std::string &file_path, const std::string &path, const PixelBuffer &image);

// Exiv2: orientation, capture date and resolution of a file, each left as it is when the file
// has none (the resolution also when it is already set), and writing metadata into a finished
// file. Exceptions never leave these.
void ReadExifFields(const std::string &path, int *orientation, std::string *date_time_original, double *dpi_x,
                    double *dpi_y);
// The bytes of the JPEG thumbnail that a file's EXIF data carries; false when there is none or
// it cannot be read.
bool ReadExifThumbnail(const std::string &path, std::vector<uint8_t> *out);
Status WriteMetadataInto(const std::string &file_path, const std::string &path, const Metadata &metadata,
                         uint32_t width, uint32_t height);

// Pixel helpers.
// Averages rows as they arrive, top first, into factor × factor block means (smaller blocks at the
// right and bottom edges): the same pixels as Reduce of the whole image, with only one output row
// of sums held, so a reduced decode never holds the full-size picture.
class RowReducer {
 public:
  // Ok, or the status of the output buffer's allocation.
  Status Start(uint32_t width, uint32_t height, int factor, PixelLayout layout, const std::string &path);
  // One row of `width` pixels in the layout given to Start.
  void AddRow(const uint8_t *row);
  // The reduced image once every row has been added.
  PixelBuffer Finish() { return std::move(out_); }

 private:
  PixelBuffer out_;
  std::vector<uint32_t> sums_;
  uint32_t width_ = 0, height_ = 0, y_ = 0;
  int factor_ = 1, bpp_ = 3;
};

// Averages factor × factor blocks (smaller at the right and bottom edges) into one pixel.
Result<PixelBuffer> Reduce(const PixelBuffer &image, int factor);
// The same pixels in another layout: RGBA to RGB shows the image over black, RGB to RGBA is opaque.
Result<PixelBuffer> ConvertLayout(const PixelBuffer &image, PixelLayout layout);
// Row helpers: grey to RGB(A), RGBA over black to RGB.
void GreyRowTo(const uint8_t *grey, uint8_t *out, uint32_t width, PixelLayout layout);
void RgbaRowOverBlack(const uint8_t *rgba, uint8_t *rgb, uint32_t width);

// Orientation values outside 1..8 count as 1.
inline int NormalizeOrientation(long value) { return value >= 1 && value <= 8 ? int(value) : 1; }

}  // namespace imageio::internal
