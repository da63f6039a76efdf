// Conversions between the program's bitmaps (a 40-byte bitmap header, then rows padded to 4
// bytes), plain pixel buffers and the engines' packed YUYV images. Static operations on records
// the caller owns; no UI, so the edit pipeline can use it. Any thread.
#ifndef LUMETTA_FOUNDATION_OFF_SCREEN_HELPER_H
#define LUMETTA_FOUNDATION_OFF_SCREEN_HELPER_H

#include <cstdint>

#include "calyface.h"
#include "zb_unknown.h"

// A plain pixel buffer. The operation that fills one allocates `data` with malloc; the record's
// owner frees it.
struct OffScreenBuffer {
  int32_t width;            // pixels
  int32_t height;           // rows
  int32_t bytes_per_pixel;  // 2 for YUYV, 3 for 24-bit pixels
  int32_t pitch;            // bytes per row
  uint8_t *data;
};

class COffScreenHelper {
 public:
  virtual ~COffScreenHelper() = default;

  // Describes `buffer` as a YUYV engine image (format, size, plane 0, pitch 0; the other planes
  // and pitches are left as they were). 0; nothing for a null pointer.
  static int32_t FillYUYVImage(const OffScreenBuffer *buffer, EngineImage *image);
  // A YUYV buffer of the bitmap's width made even (the last column of an odd width is dropped)
  // and height, converted from R,G,B pixels read at the pitch the header's bits per pixel give,
  // then described in `image`. 1; 1 and nothing done for a null pointer; -1 when the buffer
  // cannot be allocated (or the bitmap has no pixels to convert).
  static int32_t CreateYUYVFromImage(const uint8_t *bitmap, OffScreenBuffer *out, EngineImage *image);
  // The conversion CreateYUYVFromImage makes, for `count` rows from row `first` of a bitmap's
  // pixel area (rows of `pitch` bytes, R,G,B pixels read 3 bytes apart): YUYV rows of `width` made
  // even, 2 bytes a pixel, into `out` at a pitch of twice that width. The caller keeps the rows
  // within the bitmap. Any thread; rows may be split among threads.
  static void ConvertImageRows(const uint8_t *pixels, int32_t width, int64_t pitch, int32_t first, int32_t count,
                               uint8_t *out);
  // A YUYV buffer of the input's width made even and height, from B,G,R pixels at the input's
  // pitch. Results as CreateYUYVFromImage.
  static int32_t ConvertToYUYV(const OffScreenBuffer *in, OffScreenBuffer *out);
  static int32_t ConvertToYUYVImage(const OffScreenBuffer *in, OffScreenBuffer *out, EngineImage *image);
  // A 24-bit buffer of `size` (width, height) holding the bitmap's rows last row first. 0, or
  // E_FAIL for a null record or bitmap, a bad size or a failed allocation.
  static HRESULT CopyFromDib(OffScreenBuffer *out, const uint8_t *bitmap, const int32_t size[2]);
  // The buffer's rows into a bitmap's pixel area, last row first: undoes CopyFromDib. 0, or
  // E_FAIL for null pointers.
  static HRESULT CopyToDib(const OffScreenBuffer *in, uint8_t *pixels);
};

#endif  // LUMETTA_FOUNDATION_OFF_SCREEN_HELPER_H
