// The off-screen YUYV and bitmap conversions.
#include "off_screen_helper.h"

#include <cstdlib>
#include <cstring>

#include "image_data.h"
#include "pixel_format.h"

namespace {

// Copied bytewise because a header field may sit at an unaligned address. The signed result lets a
// negative height show as such, and AllocYUYV then refuses it.
int32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

uint16_t Read16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A YUYV buffer for a source `width` (made even) x `height`; false when it cannot be had.
bool AllocYUYV(int32_t width, int32_t height, OffScreenBuffer *out) {
  // Clearing the low bit turns 641 into 640. It turns 1 into 0, which the next line refuses
  // because a YUYV group holds two pixels.
  const int32_t even = width & ~1;
  if (even <= 0 || height <= 0) return false;
  // 64-bit size: a large photo's pitch x height does not fit 32 bits.
  const size_t bytes = static_cast<size_t>(2 * static_cast<int64_t>(even)) * static_cast<size_t>(height);
  auto *data = static_cast<uint8_t *>(std::malloc(bytes));
  // The record is written only once the buffer exists, so a failure leaves `out` as it was.
  if (!data) return false;
  *out = {even, height, 2, 2 * even, data};
  return true;
}

}  // namespace

int32_t COffScreenHelper::FillYUYVImage(const OffScreenBuffer *buffer, EngineImage *image) {
  if (!buffer || !image) return 0;
  image->format = QCF_FORMAT_YUYV;
  image->width = buffer->width;
  image->height = buffer->height;
  image->planes[0] = buffer->data;
  image->pitches[0] = buffer->pitch;
  return 0;
}

int32_t COffScreenHelper::CreateYUYVFromImage(const uint8_t *bitmap, OffScreenBuffer *out, EngineImage *image) {
  if (!bitmap || !out || !image) return 1;
  const int32_t width = Read32(bitmap + 4), height = Read32(bitmap + 8);
  if (!AllocYUYV(width, height, out)) return -1;
  // The source pitch follows the header's depth; the conversion reads 3 bytes a pixel.
  ConvertImageRows(bitmap + kDibHeaderSize, width, DibPitch(width, Read16(bitmap + 14)), 0, height, out->data);
  // `image` borrows out->data, so it is valid only until the owner frees that buffer.
  FillYUYVImage(out, image);
  return 1;
}

void COffScreenHelper::ConvertImageRows(const uint8_t *pixels, int32_t width, int64_t pitch, int32_t first,
                                        int32_t count, uint8_t *out) {
  // `pitch` is 64-bit, so the offset of a far row is computed without 32-bit overflow.
  RGB24ToYUYV(pixels + first * pitch, width & ~1, count, static_cast<int32_t>(pitch), out);
}

int32_t COffScreenHelper::ConvertToYUYV(const OffScreenBuffer *in, OffScreenBuffer *out) {
  if (!in || !out) return 1;
  // `in` and `out` must be different records, since filling `out` replaces its data pointer before
  // the pixels are read.
  if (!in->data || !AllocYUYV(in->width, in->height, out)) return -1;
  BGR24ToYUYV(in->data, out->width, in->height, in->pitch, out->data);
  return 1;
}

int32_t COffScreenHelper::ConvertToYUYVImage(const OffScreenBuffer *in, OffScreenBuffer *out, EngineImage *image) {
  if (!in || !out || !image) return 1;
  const int32_t result = ConvertToYUYV(in, out);
  // Null records were turned away above, so 1 here means that `out` holds a converted buffer.
  if (result == 1) FillYUYVImage(out, image);
  return result;
}

HRESULT COffScreenHelper::CopyFromDib(OffScreenBuffer *out, const uint8_t *bitmap, const int32_t size[2]) {
  if (!out || !bitmap || !size || size[0] <= 0 || size[1] <= 0) return E_FAIL;
  // Width 5 gives 15 bytes, padded to 16. The header's own size is not read, so `size` must match
  // a 24-bit bitmap.
  const int64_t pitch = DibPitch(size[0], 24);
  if (pitch > INT32_MAX) return E_FAIL;
  const size_t row = static_cast<size_t>(pitch);
  auto *data = static_cast<uint8_t *>(std::malloc(row * static_cast<size_t>(size[1])));
  if (!data) return E_FAIL;
  *out = {size[0], size[1], 3, static_cast<int32_t>(pitch), data};
  const uint8_t *rows = bitmap + kDibHeaderSize;
  for (int32_t y = 0; y < size[1]; ++y) {
    // Whole rows are copied, padding included. With height 4, row 0 comes from source row 3, at
    // byte 48 when the pitch is 16.
    std::memcpy(data + static_cast<size_t>(y) * row, rows + static_cast<size_t>(size[1] - 1 - y) * row, row);
  }
  return S_OK;
}

HRESULT COffScreenHelper::CopyToDib(const OffScreenBuffer *in, uint8_t *pixels) {
  if (!in || !pixels || !in->data) return E_FAIL;
  const size_t row = static_cast<size_t>(in->pitch);
  for (int32_t y = 0; y < in->height; ++y) {
    // The destination uses the buffer's own pitch and must hold pitch x height bytes.
    std::memcpy(pixels + static_cast<size_t>(y) * row, in->data + static_cast<size_t>(in->height - 1 - y) * row, row);
  }
  return S_OK;
}
