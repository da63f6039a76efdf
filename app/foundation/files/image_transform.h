// Image transforms and writing: resizing, cropping and rotating CImageData DIB images by
// bilinear drawing, and writing images as JPEG, PNG, BMP or TIFF files with the source photo's
// metadata, the pixels turned back into the photo's stored orientation so its tag still holds.
// Files are written to a temporary file and renamed into place. Stateless; any thread, as long
// as no image is changed while it is read.
#pragma once

#include <cstdint>
#include <memory>

#include "draw.h"
#include "geometry.h"
#include "image_data.h"
#include "imageio.h"

// What one drawing step draws: an image with its metadata, turned, scaled and moved about the
// centre of the target.
struct ImageDrawTransform {
  float angle = 0;  // degrees, counter-clockwise as seen
  float scale_x = 1;
  float scale_y = 1;
  float offset_x = 0;  // applied first
  float offset_y = 0;
  files::ImageRef image;
  std::unique_ptr<imageio::Metadata> metadata;  // the photo's metadata (orientation, camera data)
};

// Releases the image and the metadata.
void ReleaseDrawTransform(ImageDrawTransform *transform);

// Draws the record's image at its own size centred in a w × h target, after moving by the offset
// and turning and scaling about the centre; with `undo_orientation` the image is first turned
// back into the stored orientation of its metadata.
void DrawWithTransform(ImageDrawTransform *transform, files::Surface *surface, double w, double h,
                       bool undo_orientation);
// Turns the record's upright image back into its stored orientation (nothing for orientation 1).
void UndoDrawTransformOrientation(ImageDrawTransform *transform);
// Fills the record with the first image of a file (as stored) and the file's metadata.
bool LoadDrawTransformFromURL(const char *path, ImageDrawTransform *transform);
// Turns the record's stored image upright by its metadata.
void ApplyDrawTransformOrientation(ImageDrawTransform *transform);

// A new image of `size` (24 bits when bits is 24, else 32) showing the whole image scaled; false,
// nothing out, when the image already has that size.
bool ResizeImageData(CImageData *image, CImageData **out, ZBImageSize size, int bits);
// A new 8-bit grey DIB buffer (malloc; the caller frees it) of `size` from an 8-bit DIB buffer;
// false when it already has that size.
bool ResizeImageBuffer(const uint8_t *dib8, uint8_t **out, ZBImageSize size);
// The rectangle {left, top, right, bottom} (right and bottom exclusive) of the image, scaled to
// `size` at 24 bits, or copied at the source's bits when it already has that size. False for a
// rectangle that is empty or not inside the image.
bool CropResizeImageData(CImageData *image, const ZBRect &rect, ZBImageSize size, CImageData **out);
// The image at its own size turned by `angle` degrees (counter-clockwise) about the centre of a
// 24-bit image of `size`; uncovered corners are black. Always 0: a failure leaves *out untouched.
int RotateImageData(CImageData *image, int angle, ZBImageSize size, CImageData **out);

// Fits the image into `maximum` keeping its proportions, never enlarging (a maximum width of 0
// keeps the image's size), writes it through SaveImageData and reports the size written.
// With `no_replace` an existing file at the path makes it fail instead of being replaced.
bool FitImageSize(CImageData *image, ZBImageSize maximum, int quality, const char *path, ZBImageSize *out_size,
                  std::unique_ptr<imageio::Metadata> metadata, bool no_replace = false);
// Writes the image scaled to `size` into the file of the type its extension names ("jpg", "jpeg",
// "png", "bmp", "tif", "tiff", any case) with the metadata and the quality (0 to 100; JPEG only).
bool SaveImageData(CImageData *image, ZBImageSize size, int quality, const char *path,
                   std::unique_ptr<imageio::Metadata> metadata, bool no_replace = false);
// The writer behind SaveImageData: draws the record into a w × h picture in the stored
// orientation of its metadata and writes it with the metadata, atomically.
bool WriteImageToURL(ImageDrawTransform *transform, const char *path, uint32_t w, uint32_t h, imageio::FileType type,
                     int quality, bool no_replace = false);

// Copies 24-bit rows in reverse order with red and blue exchanged (top-first RGB to bottom-up BGR
// and back).
void FlipRowsSwapRedBlue(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t pitch);
void FlipRowsSwapRedBlueInPlace(uint8_t *rows, int32_t width, int32_t height, int32_t pitch);

// Writes a 24-bit image as a BMP file (bottom-up blue-green-red rows); with `swap_red_blue`
// false the rows' bytes are written as they are.
bool WriteImageDataAsBmp(CImageData *image, const char *path, bool swap_red_blue = true);
