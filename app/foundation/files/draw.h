// Platform images and drawing surfaces: the small bitmap-drawing layer under the image readers,
// transforms and writers. An Image is immutable shared pixels; a Surface draws images into rows
// through an affine transform with bilinear sampling.
//
// Coordinates: x to the right, y down, origin at the top-left corner of the top-left pixel.
// Rotations by a positive angle turn the picture counter-clockwise as seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace files {

enum class PixelFormat {
  kGrey8,   // one grey byte
  kRGB24,   // red, green, blue
  kRGBA32,  // red, green, blue, alpha; colours premultiplied by alpha
  kRGBX32,  // red, green, blue, and a byte without meaning (read as opaque, written as 255)
};

int BitsPerPixel(PixelFormat format);
// Row pitch for `width` pixels: the row's bytes rounded up to a multiple of 4.
size_t PitchFor(uint32_t width, PixelFormat format);

class Image;
using ImageRef = std::shared_ptr<const Image>;

// Immutable pixels, top row first. Either owns its rows or wraps the caller's memory, kept alive
// by `keeper`.
class Image {
 public:
  // A new image with its own zeroed rows at PitchFor(width); null for a zero side or when the
  // memory cannot be had.
  static std::shared_ptr<Image> Create(uint32_t width, uint32_t height, PixelFormat format);
  // Wraps rows without copying; null for a null pointer, a zero side or a pitch below the row's
  // bytes.
  static ImageRef Wrap(const uint8_t *pixels, uint32_t width, uint32_t height, size_t pitch, PixelFormat format,
                       std::shared_ptr<const void> keeper = {});

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  PixelFormat format() const { return format_; }
  size_t pitch() const { return pitch_; }
  const uint8_t *row(uint32_t y) const { return pixels_ + pitch_ * y; }
  // Rows of an image made by Create, for filling it before it is shared.
  uint8_t *mutable_row(uint32_t y) { return owned_.data() + pitch_ * y; }

 private:
  Image() = default;
  const uint8_t *pixels_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  size_t pitch_ = 0;
  PixelFormat format_ = PixelFormat::kRGB24;
  std::vector<uint8_t> owned_;
  std::shared_ptr<const void> keeper_;
};

// A 2-D affine transform: (x, y) → (a x + c y + tx, b x + d y + ty).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // this ∘ other: other is applied first.
  Affine Then(const Affine &other) const;
  bool Invert(Affine *out) const;
};

// Draws into rows it does not own (a DIB buffer's, for instance). The current transform maps
// drawing coordinates to pixels; SaveState and RestoreState keep a stack of it.
class Surface {
 public:
  Surface(uint8_t *pixels, uint32_t width, uint32_t height, size_t pitch, PixelFormat format);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  void SaveState();
  void RestoreState();
  void Translate(double x, double y);
  // Turns counter-clockwise as seen by `radians`.
  void Rotate(double radians);
  void Scale(double sx, double sy);

  // Draws `image` stretched over the rectangle (x, y, w, h) in drawing coordinates. Each pixel
  // whose centre falls inside the transformed rectangle takes the bilinear sample of the image
  // there (edges clamped), composited over the pixel (source over). Shrinking by 2 or more first
  // averages whole blocks of the image, so a strong reduction does not alias. False when the
  // image is null or its rectangle empty.
  bool DrawImage(const Image *image, double x, double y, double w, double h);

  // A copy of the rows as a new image.
  ImageRef MakeImage() const;

 private:
  uint8_t *pixels_;
  uint32_t width_;
  uint32_t height_;
  size_t pitch_;
  PixelFormat format_;
  Affine ctm_;
  std::vector<Affine> saved_;
};

// The image turned by an EXIF orientation: `undo` false maps stored pixels to upright, true maps
// upright pixels back to their stored places. Exact pixel moves, no resampling. Orientation 1
// and values outside 1..8 give the same image back (for 5..8 the sides swap).
ImageRef OrientImage(const ImageRef &image, int orientation, bool undo);

// The same pixels in another format: colour to grey by the Rec. 601 weights, alpha
// premultiplied or dropped (over black), opaque alpha added. Null when the memory cannot be had.
ImageRef ConvertImage(const ImageRef &image, PixelFormat format);

}  // namespace files
