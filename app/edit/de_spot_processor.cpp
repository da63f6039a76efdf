// Spot removal on the spot area of a working copy.
#include "de_spot_processor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "edit_operation.h"
#include "image_data.h"
#include "large_alloc.h"
#include "media_info.h"

namespace {

// Toward zero to an even number.
int32_t EvenTowardZero(int32_t v) { return v - v % 2; }

}  // namespace

// Sums are done in 64 bits so that extreme coordinates cannot overflow before clipping. Example:
// one spot at (201, 100) with radius 10 in a 1000 x 800 image spans columns 191 to 211; the margin
// is 2 * 10 + 50 = 70, so left 121 becomes 120, right 281 becomes 280, top is 20 and bottom 180.
SpotArea CDeSpotProcessor::GetSpotArea(const SpotParams &spots, int32_t width, int32_t height) {
  const int32_t n = std::clamp(spots.count, 0, kMaxSpotCount);
  int64_t l = INT32_MAX, r = INT32_MIN, t = INT32_MAX, b = INT32_MIN, max_r = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SpotParams::Spot &s = spots.spots[i];
    l = std::min<int64_t>(l, int64_t{s.x} - s.radius);
    r = std::max<int64_t>(r, int64_t{s.x} + s.radius);
    t = std::min<int64_t>(t, int64_t{s.y} - s.radius);
    b = std::max<int64_t>(b, int64_t{s.y} + s.radius);
    max_r = std::max<int64_t>(max_r, s.radius);
  }
  // With no spots the bounds still hold their start values, so the empty area is returned before
  // they are used.
  if (n == 0) return {0, 0, 0, 0};
  const int64_t m = 2 * max_r + 50;
  auto clamp32 = [](int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); };
  SpotArea a;
  a.left = std::max(0, EvenTowardZero(clamp32(l - m, INT32_MIN + 1, INT32_MAX)));
  a.right = std::min(width, EvenTowardZero(clamp32(r + m, INT32_MIN + 1, INT32_MAX)));
  a.top = clamp32(t - m, 0, height);
  a.bottom = clamp32(b + m, 0, height);
  return a;
}

// Changes `working` in place. Spots before `first` are not healed again but still widen the area.
int32_t CDeSpotProcessor::RemoveSpots(uint8_t *working, int32_t width, int32_t height, const SpotParams &spots,
                                      int32_t first) {
  if (!working || !m_engine) return E_FAIL;
  SpotArea area = GetSpotArea(spots, width, height);
  // An odd image width can leave right odd after clipping: from 120 to 1001 is 881 columns, cut to
  // 880. A spot area beyond the image gives a negative width, which becomes 0 here.
  const int32_t aw = std::max(0, (area.right - area.left) & ~1);
  area.right = area.left + aw;
  const int32_t ah = area.bottom - area.top;
  if (aw <= 0 || ah <= 0) return S_OK;  // every spot lies outside the image
  const int64_t cp = DibPitch(aw, 24);
  const int64_t pitch = DibPitch(width, 24);
  auto *crop = static_cast<uint8_t *>(bigmem::LargeAlloc(static_cast<size_t>(cp * ah + kDibHeaderSize)));
  if (!crop) return E_FAIL;
  FillDibHeader(crop, aw, ah, 24);
  uint8_t *crop_pixels = crop + kDibHeaderSize;
  uint8_t *image = working + kDibHeaderSize;
  for (int32_t j = 0; j < ah; ++j)
    std::memcpy(crop_pixels + j * cp, image + (area.top + j) * pitch + 3 * area.left, static_cast<size_t>(3 * aw));
  const int32_t n = std::clamp(spots.count, 0, kMaxSpotCount);
  // The engine gets the first pixel and positions from the crop's top-left corner. A stored x is
  // the clicked column plus the offset: the spot is healed at the clicked column. (The area's
  // margin of at least 50 covers the shift.)
  for (int32_t i = std::max(first, 0); i < n; ++i) {
    const SpotParams::Spot &s = spots.spots[i];
    m_engine(crop_pixels, aw, ah, static_cast<int32_t>(cp), s.x - kSpotColumnOffset - area.left, s.y - area.top,
             s.radius);
  }
  // The whole piece is written back, healed or not; pixels outside it are never touched.
  for (int32_t j = 0; j < ah; ++j)
    std::memcpy(image + (area.top + j) * pitch + 3 * area.left, crop_pixels + j * cp, static_cast<size_t>(3 * aw));
  std::free(crop);
  return S_OK;
}

// The source is left unchanged. The result is built in a buffer that the new image takes over once
// attached.
int32_t CDeSpotProcessor::ProcessImage(CMediaInfo *photo, CImageData *source, CEditOperation *op, CImageData **out,
                                       bool incremental) {
  const ZBImageRecord *rec = source ? source->GetImageRecord() : nullptr;
  if (!photo || !op || !out || !rec || !rec->data || rec->bits_per_pixel != 24) return E_FAIL;
  const SpotParams *spots = op->GetSpotParams();
  if (!spots || spots->count < 1) return E_FAIL;
  const int32_t w = static_cast<int32_t>(rec->width), h = static_cast<int32_t>(rec->height);
  const int64_t pitch = DibPitch(w, 24);
  const size_t bytes = static_cast<size_t>(pitch * h + kDibHeaderSize);
  // RemoveSpots trusts width and height when it addresses rows, so a record with less data than
  // they imply is refused.
  if (bytes > rec->size) return E_FAIL;
  auto *working = static_cast<uint8_t *>(bigmem::LargeAlloc(rec->size));
  if (!working) return E_FAIL;
  // The program's 24-bit images already hold top-down red-first rows, the working layout.
  std::memcpy(working, rec->data, rec->size);
  int32_t first = 0;
  if (incremental) {
    SpotParams committed{};
    // With 3 committed spots and 5 in the list, only indexes 3 and 4 are healed, so the source
    // must already show the first three healed. Without a committed list all are done.
    if (photo->GetSpotParams(&committed)) first = std::clamp(committed.count, 0, kMaxSpotCount);
  }
  if (RemoveSpots(working, w, h, *spots, first) < 0) {
    std::free(working);
    return E_FAIL;
  }
  CImageData *image = new (std::nothrow) CImageData;
  if (!image || image->AttachImage(kPixelFormatDib, working, rec->size, rec->width, rec->height, 24) != S_OK) {
    delete image;
    std::free(working);
    return E_FAIL;
  }
  // No auto pointer holds the image here, so this reference is the one handed to the caller.
  image->AddRef();
  *out = image;
  return S_OK;
}
