// Image-file reading: photo files and camera raw files decoded upright into CImageData DIB
// buffers, thumbnails bounded by a longest side, the displayed size of a photo, grey decodes,
// and platform images over CImageData pixels.
//
// Results are S_OK (0) or E_FAIL (0x80000008) unless stated; out images are written only on
// success and carry the caller's reference. Stateless but for the one decode ahead; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "draw.h"
#include "image_data.h"
#include "imageio.h"

// The text after the last dot of the last path component, without the dot; "" when there is
// none or the path is null.
std::string GetPathExtension(const char *path);

// The whole photo, upright, full size, width and height rounded down to even (an odd last
// column or row is dropped). Extensions of the raw list of the application's
// file-extension service go through LoadRawImageFile; without a service every call fails.
// `bits` 24 or 32; `flags` is reserved (0).
HRESULT LoadImageFile(const char *path, CImageData **out, int bits, int flags = 0);

// Decodes a JPEG photo as LoadImageFile (path, 24) will be asked to, on a thread of its own, while
// the program starts: the first LoadImageFile (path, 24) takes that decode (waiting for it while
// it runs) when the file's size and time are unchanged and the path is not of the raw list. A
// decode not taken within kDecodeAheadKeep is dropped. One photo at a time (a call while one is
// decoded or held does nothing); files other than JPEG are not decoded ahead. `then`, when given,
// is called on that thread with the decoded image once it can be taken.
inline constexpr std::chrono::seconds kDecodeAheadKeep{20};
void DecodeAhead(const char *path, std::function<void(CImageData *)> then = {});
// Whether a decode ahead has finished and is held, not yet taken.
bool DecodeAheadDoneForTesting();
// Waits for a decode ahead that still runs and drops an image not taken; later DecodeAhead calls
// do nothing. Before the program's exit.
void EndDecodeAhead();

// A camera raw file (or any photo) upright at its display size rounded down to even, divided by
// `factor` (1, 2, 4 or 8; other values count as 1) with sides rounded up, or bounded by
// `maximum` (its larger side) when given.
HRESULT LoadRawImageFile(const char *path, int factor, const ZBImageSize *maximum, CImageData **out, int bits);

// A thumbnail whose longer side is at most `max_pixel_size` (never enlarged), upright, made from
// the picture itself (never a preview stored in the file); 24 bits when asked for 24, else 32;
// scale −1.
HRESULT CreateThumbnailFromFile(const char *path, CImageData **out, int max_pixel_size, int bits);

// The same thumbnail made from the JPEG thumbnail of the file's EXIF data, for a photo larger than
// `max_pixel_size` whose EXIF thumbnail has a longer side of `max_pixel_size` or more and the
// photo's shape; E_FAIL (nothing made) for every other file. Much cheaper than a decode.
HRESULT CreateThumbnailFromPreview(const char *path, CImageData **out, int max_pixel_size, int bits);

// The size as displayed (sides swapped for orientations 5 to 8), each rounded down to even,
// written into *width and *height unless the file cannot be read or its size is 0 × 0. Always
// true.
bool GetDisplayImageSize(const char *path, int32_t *width, int32_t *height);

// An 8-bit grey decode, upright, scale 1, of a file whose first image has 8 bits per pixel.
HRESULT LoadGrayImageFile(const char *path, CImageData **out);

// A platform image over the pixels of a 24- or 32-bit (opaque) or 8-bit CImageData, without
// copying; it holds a reference to the image while it lives. Null for an image without pixels.
files::ImageRef CreateCGImageFromImageData(CImageData *image);
// The same over a grey DIB buffer (header and rows); the caller keeps the buffer alive.
files::ImageRef CreateGrayCGImageFromDib(const uint8_t *dib);

// Shared with the transforms and loaders.

// The orientation 1..8 of a file's metadata; 1 for none.
int GetImageOrientation(const imageio::Metadata *metadata);

// Decodes upright into a new CImageData of `bits` (24 or 32) at scale 1, rounding the size down
// to even when `even` is set. 8-bit files go through the thumbnail path at full size.
bool LoadImageFromURL(const char *path, CImageData **out, int bits, bool even);

// A thumbnail bounded by max(maximum) when given, else of the upright `size` divided by the
// factor f (1, 2, 4 or 8, otherwise 1), sides rounded up; the CImageData's scale is `factor` as
// given.
bool CreateThumbnailFromURL(const char *path, ZBImageSize size, int factor, const ZBImageSize *maximum,
                            CImageData **out, int bits);

// A CImageData of 24 bits (when bits is 24) or 32 bits from a platform image.
HRESULT CGImageToDib32(const files::Image *image, CImageData **out, int bits, int32_t scale);

// A new 24-bit DIB buffer (malloc; header left for the caller) with the first three bytes of each
// pixel of a 32-bit DIB buffer of width × height; null for a null buffer or no memory.
uint8_t *ConvertDib32To24(const uint8_t *dib32, uint32_t width, uint32_t height);
