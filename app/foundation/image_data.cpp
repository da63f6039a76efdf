// CImageData, CYUVImageData and the YUYV-to-DIB conversions.
#include "image_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "large_alloc.h"
#include "off_screen_helper.h"
#include "pixel_format.h"
#include "row_bands.h"

namespace {

// Keeps the pixel buffers of the two image classes and converts between 24-bit DIB rows and packed
// YUYV. A CImageData copies or adopts a buffer; CreateFromImage converts it and holds a reference
// to it; after an edit, the result functions compare the source and edited YUYV samples and
// convert only the pairs that changed, so untouched pixels keep their original values. Row work
// mostly goes through ForRowBands, so a band's callback must write only its own rows. Header
// fields are stored low byte first, byte by byte, whatever the machine's own order.
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Whether `size` bytes hold the DIB layout of the given shape. Other formats are not checked.
bool FitsLayout(uint32_t format, uint32_t size, uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
  if (format != kPixelFormatDib) return true;
  if (bits_per_pixel != 8 && bits_per_pixel != 24 && bits_per_pixel != 32) return false;
  // Row padding counts: 5 x 2 pixels at 24 bits have a pitch of 16, so 40 + 2 * 16 = 72 bytes are
  // needed. A larger buffer passes too.
  const int64_t need = kDibHeaderSize + DibPitch(width, bits_per_pixel) * static_cast<int64_t>(height);
  return static_cast<int64_t>(size) >= need;
}

}  // namespace

void FillDibHeader(uint8_t *header, int32_t width, int32_t height, int32_t bits_per_pixel) {
  if (!header) return;
  // Clears the fields that are not written below, bytes 24 to 39, so no stray memory ends up in
  // the header.
  std::memset(header, 0, kDibHeaderSize);
  Put32(header + 0, kDibHeaderSize);
  Put32(header + 4, static_cast<uint32_t>(width));
  Put32(header + 8, static_cast<uint32_t>(height));
  // The number of colour planes, which the BMP header requires to be 1.
  Put16(header + 12, 1);
  Put16(header + 14, static_cast<uint16_t>(bits_per_pixel));
  Put32(header + 16, 0);
  // The size of the pixel rows with their padding, without the 40 header bytes.
  Put32(header + 20, static_cast<uint32_t>(DibPitch(width, bits_per_pixel) * height));
}

CImageData::~CImageData() { FreePixels(); }

// Frees the buffer and its record together, so a null m_pImage is the one sign of an empty image
// that the getters test. The scale is left as it was.
void CImageData::FreePixels() {
  if (!m_pImage) return;
  bigmem::LargeFree(m_pImage->data);
  delete m_pImage;
  m_pImage = nullptr;
}

// For a DIB this points at the header; the first pixel is kDibHeaderSize bytes further on.
uint8_t *CImageData::GetData() const { return m_pImage ? m_pImage->data : nullptr; }

uint32_t CImageData::GetDataSize() const { return m_pImage ? m_pImage->size : 0; }

HRESULT CImageData::GetSize(ZBImageSize *size) const {
  if (!size || !m_pImage) return E_FAIL;
  size->width = m_pImage->width;
  size->height = m_pImage->height;
  return S_OK;
}

HRESULT CImageData::SetImage(uint32_t format, const uint8_t *data, uint32_t size, uint32_t width,
                             uint32_t height, uint32_t bits_per_pixel, const int32_t *scale) {
  if (!data || size == 0 || !FitsLayout(format, size, width, height, bits_per_pixel)) return E_FAIL;
  // Copy first: `data` may be this image's own buffer.
  auto *copy = static_cast<uint8_t *>(bigmem::LargeAlloc(size));
  if (copy) std::memcpy(copy, data, size);
  if (copy && !m_pImage) m_pImage = new (std::nothrow) ZBImageRecord;
  // If either allocation fails the image ends up empty: the old pixels are dropped too, not kept.
  if (!copy || !m_pImage) {
    bigmem::LargeFree(copy);
    FreePixels();
    return E_FAIL;
  }
  bigmem::LargeFree(m_pImage->data);
  *m_pImage = {copy, size, format, width, height, bits_per_pixel};
  // Without a scale the earlier one stays, even though the pixels are new.
  if (scale) m_nScale = *scale;
  return S_OK;
}

// Ownership of `data` moves only with S_OK. MakeDib24 depends on this: after a failure it frees
// the buffer itself, and taking it over here before returning E_FAIL would free it twice.
HRESULT CImageData::AttachImage(uint32_t format, uint8_t *data, uint32_t size, uint32_t width,
                                uint32_t height, uint32_t bits_per_pixel, const int32_t *scale) {
  if (!data || size == 0 || !FitsLayout(format, size, width, height, bits_per_pixel)) return E_FAIL;
  if (!m_pImage) m_pImage = new (std::nothrow) ZBImageRecord;
  if (!m_pImage) return E_FAIL;
  if (m_pImage->data != data) bigmem::LargeFree(m_pImage->data);  // re-attaching its own buffer keeps it
  *m_pImage = {data, size, format, width, height, bits_per_pixel};
  if (scale) m_nScale = *scale;
  return S_OK;
}

CYUVImageData::~CYUVImageData() { FreePixels(); }

// Both records point at the same buffer, so they are cleared together; clearing only one would
// leave a dangling pointer in the other. Dropping m_pSource keeps GetSourceImage from naming an
// image that the next pixels were not made from.
void CYUVImageData::FreePixels() {
  bigmem::LargeFree(m_YUVImage.plane[0]);
  m_YUVImage = {};
  m_EngineImage = {};
  m_pSource = nullptr;
}

bool CYUVImageData::SetImage(const RetouchImage *src) { return Take(src, true); }

bool CYUVImageData::Take(const RetouchImage *src, bool copy_pixels) {
  // Check the source before freeing anything: it may describe this image's own pixels.
  const bool valid = src && src->format == kRetouchFormatYUYV && src->width > 0 && src->height > 0 &&
                     src->pitch[0] >= 2 * static_cast<int64_t>(src->width) && src->plane[0];
  uint8_t *copy = nullptr;
  // The source's pitch is kept, padding included, so the copy is one straight run of bytes: 4 rows
  // at a pitch of 16 take 64 bytes.
  const size_t bytes = valid ? static_cast<size_t>(src->height) * static_cast<size_t>(src->pitch[0]) : 0;
  if (valid) {
    // The new buffer is made while the old one still exists, so replacing pixels needs room for
    // both for a moment.
    copy = static_cast<uint8_t *>(bigmem::LargeAlloc(bytes));
    if (copy && copy_pixels) {
      const size_t pitch = static_cast<size_t>(src->pitch[0]);
      const uint8_t *from = src->plane[0];
      row_bands::ForRowBands(src->height, [&](int32_t first, int32_t end) {
        std::memcpy(copy + first * pitch, from + first * pitch, (end - first) * pitch);
      });
    }
  }
  // `src` may be this image's own record, which FreePixels resets, so its shape is saved first.
  const RetouchImage shape = valid ? *src : RetouchImage{};
  // Runs for a bad source as well: a failed call leaves the image empty instead of keeping the old
  // pixels.
  FreePixels();
  if (!copy) return false;
  m_YUVImage.width = shape.width;
  m_YUVImage.height = shape.height;
  m_YUVImage.format = shape.format;
  m_YUVImage.pitch[0] = shape.pitch[0];
  m_YUVImage.plane[0] = copy;
  m_EngineImage.format = QCF_FORMAT_YUYV;
  m_EngineImage.width = shape.width;
  m_EngineImage.height = shape.height;
  m_EngineImage.planes[0] = copy;
  m_EngineImage.pitches[0] = shape.pitch[0];
  return true;
}

bool CYUVImageData::CreateFromImage(const CImageData *image) {
  const ZBImageRecord *rec = image ? image->GetImageRecord() : nullptr;
  // Emptied before the checks, so each false return below leaves no old pixels behind.
  FreePixels();
  if (!rec || !rec->data || rec->bits_per_pixel != 24 || rec->width < 2 || rec->height == 0) return false;
  // YUYV packs two pixels into four bytes, so an odd width loses its last column: 5 becomes 4.
  const int32_t w = static_cast<int32_t>(rec->width & ~1u);
  const int32_t h = static_cast<int32_t>(rec->height);
  // The pitch comes from the full width, not from the even w. At width 5 a row takes 16 bytes,
  // while width 4 would give 12 and shift each row against the one before.
  const int64_t src_pitch = DibPitch(rec->width, 24);
  // SetImage and AttachImage check the layout only for kPixelFormatDib, so the buffer size is
  // tested again before rows are read.
  if (kDibHeaderSize + src_pitch * h > rec->size) return false;
  const int64_t pitch = 2 * static_cast<int64_t>(w);
  auto *pixels = static_cast<uint8_t *>(bigmem::LargeAlloc(static_cast<size_t>(pitch * h)));
  if (!pixels) return false;
  row_bands::ForRowBands(h, [&](int32_t first, int32_t end) {
    // The source pointer stays at the first row, with the band's start passed as `first`, while
    // the output pointer is already moved to the band.
    COffScreenHelper::ConvertImageRows(rec->data + kDibHeaderSize, w, src_pitch, first, end - first, pixels + first * pitch);
  });
  m_YUVImage.width = w;
  m_YUVImage.height = h;
  m_YUVImage.format = kRetouchFormatYUYV;
  m_YUVImage.pitch[0] = static_cast<int32_t>(pitch);
  m_YUVImage.plane[0] = pixels;
  m_EngineImage.format = QCF_FORMAT_YUYV;
  m_EngineImage.width = w;
  m_EngineImage.height = h;
  m_EngineImage.planes[0] = pixels;
  m_EngineImage.pitches[0] = static_cast<int32_t>(pitch);
  // Set last, once the conversion has succeeded. The reference keeps the original pixels alive for
  // ToResultImage and ToResultInPlace; the cast is needed because the pointer holds a non-const
  // image.
  m_pSource = const_cast<CImageData *>(image);
  return true;
}

namespace {

// A new 24-bit DIB of w x h, its rows (and their zero padding) filled by `fill(row, y)` in two
// bands, handed out with a reference; false when memory runs out.
template <class Fill>
bool MakeDib24(int32_t w, int32_t h, CImageData **out, const Fill &fill) {
  const int64_t pitch = DibPitch(w, 24);
  const int64_t size = pitch * h + kDibHeaderSize;
  // The image record and AttachImage hold the size in 32 bits, so a larger one has to be refused
  // before the cast.
  if (size > UINT32_MAX) return false;
  auto *buffer = static_cast<uint8_t *>(bigmem::LargeAlloc(static_cast<size_t>(size)));
  if (!buffer) return false;
  row_bands::ForRowBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      uint8_t *row = buffer + kDibHeaderSize + y * pitch;
      fill(row, y);
      // The new buffer's bytes are not cleared, so the padding is zeroed here: at width 2 the
      // pitch is 8, with 6 pixel bytes and 2 of padding.
      std::memset(row + 3 * w, 0, static_cast<size_t>(pitch - 3 * w));
    }
  });
  FillDibHeader(buffer, w, h, 24);
  auto *image = new (std::nothrow) CImageData;
  const int32_t scale = 1;
  // On failure the buffer was not adopted, so it is freed here separately from the image object.
  if (!image || image->AttachImage(kPixelFormatDib, buffer, static_cast<uint32_t>(size), w, h, 24, &scale) != S_OK) {
    delete image;
    bigmem::LargeFree(buffer);
    return false;
  }
  // This reference belongs to the caller, who has to release it.
  image->AddRef();
  *out = image;
  return true;
}

}  // namespace

bool ToBottomUpDib(const CYUVImageData *yuv, CImageData **out) {
  if (!yuv || !out) return false;
  const RetouchImage &src = yuv->GetYUVImage();
  if (!src.plane[0] || src.width < 2 || src.height <= 0) return false;
  const int32_t w = src.width & ~1;
  // Converting each row in place of its own row gives what converting flipped and then exchanging
  // the rows would, without the second pass.
  return MakeDib24(w, src.height, out, [&](uint8_t *row, int32_t y) {
    // The row converter counts pixel pairs, hence w / 2. The row number is widened to 64 bits
    // before it is multiplied by the pitch.
    YUYVRowToRGB24(src.plane[0] + static_cast<int64_t>(y) * src.pitch[0], w / 2, row);
  });
}

namespace {

// The runs of pixel pairs of a row whose YUYV samples differ between `a` and `b` (w pixels, even).
template <class Run>
void ForChangedRuns(const uint8_t *a, const uint8_t *b, int32_t w, const Run &run) {
  // A row without changes, a common case after a local edit, is settled by this one comparison.
  if (std::memcmp(a, b, static_cast<size_t>(2 * w)) == 0) return;
  for (int32_t x = 0; x < w;) {
    if (std::memcmp(a + 2 * x, b + 2 * x, 4) == 0) {
      x += 2;
      continue;
    }
    // Both pixels of a pair share their U and V samples, so runs start and end on even pixels.
    // With w = 8 and changes in the pairs at 2 and 4, end moves from 4 to 6 and a single run(2, 6)
    // is reported.
    int32_t end = x + 2;
    while (end < w && std::memcmp(a + 2 * end, b + 2 * end, 4) != 0) end += 2;
    run(x, end);
    x = end;
  }
}

// The 24-bit image `source` was converted from, when `edited` has its even size; null otherwise.
const ZBImageRecord *SourceRecordFor(const CYUVImageData *source, const CYUVImageData *edited) {
  const CImageData *original = source->GetSourceImage();
  const ZBImageRecord *rec = original ? original->GetImageRecord() : nullptr;
  const RetouchImage &from = source->GetYUVImage(), &now = edited->GetYUVImage();
  if (!rec || !rec->data || rec->bits_per_pixel != 24 || !from.plane[0] || !now.plane[0]) return nullptr;
  const int32_t w = now.width & ~1, h = now.height;
  // Widths are compared after rounding down to even, so an image 5 pixels wide matches its YUYV
  // form 4 pixels wide.
  if (w < 2 || h <= 0 || (from.width & ~1) != w || from.height != h || static_cast<int32_t>(rec->width & ~1u) != w ||
      static_cast<int32_t>(rec->height) != h)
    return nullptr;
  // The record is read afresh rather than remembered from the conversion, so its buffer size is
  // checked again.
  if (kDibHeaderSize + DibPitch(rec->width, 24) * h > rec->size) return nullptr;
  return rec;
}

}  // namespace

bool ToResultImage(const CYUVImageData *source, const CYUVImageData *edited, CImageData **out) {
  if (!source || !edited || !out) return false;
  const ZBImageRecord *rec = SourceRecordFor(source, edited);
  if (!rec) return false;
  const RetouchImage &from = source->GetYUVImage(), &now = edited->GetYUVImage();
  const int32_t w = now.width & ~1, h = now.height;
  const int64_t rec_pitch = DibPitch(rec->width, 24);
  return MakeDib24(w, h, out, [&](uint8_t *row, int32_t y) {
    const uint8_t *a = from.plane[0] + static_cast<int64_t>(y) * from.pitch[0];
    const uint8_t *b = now.plane[0] + static_cast<int64_t>(y) * now.pitch[0];
    // Starts from the original pixels because a trip through YUYV and back loses colour detail.
    // Copying 3 * w bytes leaves out an odd last column.
    std::memcpy(row, rec->data + kDibHeaderSize + y * rec_pitch, static_cast<size_t>(3 * w));
    // Runs of changed pixel pairs are converted; the others keep the image's pixels.
    ForChangedRuns(a, b, w, [&](int32_t x, int32_t end) { YUYVRowToRGB24(b + 2 * x, (end - x) / 2, row + 3 * x); });
  });
}

// Changes are judged by the YUYV samples alone, and `source` keeps its samples after the image is
// written. A pair that is later edited back to them therefore counts as unchanged and keeps the
// pixels written earlier.
bool ToResultInPlace(const CYUVImageData *source, const CYUVImageData *edited, int32_t first, int32_t end,
                     const ChangedRunSink &sink) {
  if (!source || !edited || first < 0 || first > end) return false;
  const ZBImageRecord *rec = SourceRecordFor(source, edited);
  // An odd width's last column would be left in the result.
  if (!rec || (rec->width & 1) || end > static_cast<int32_t>(rec->height)) return false;
  const RetouchImage &from = source->GetYUVImage(), &now = edited->GetYUVImage();
  const int32_t w = now.width & ~1;
  const int64_t pitch = DibPitch(rec->width, 24);
  // Bands count from 0, so `first` is added back: for rows 100 to 299 the bands cover 0 to 199.
  row_bands::ForRowBands(end - first, [&](int32_t band_first, int32_t band_end) {
    // Each band has its own scratch row, as bands run at the same time. It is needed only with a
    // sink, which must see the old and the new pixels together.
    std::vector<uint8_t> converted(sink ? static_cast<size_t>(3 * w) : 0);
    for (int32_t y = first + band_first; y < first + band_end; ++y) {
      const uint8_t *a = from.plane[0] + static_cast<int64_t>(y) * from.pitch[0];
      const uint8_t *b = now.plane[0] + static_cast<int64_t>(y) * now.pitch[0];
      uint8_t *row = rec->data + kDibHeaderSize + y * pitch;
      ForChangedRuns(a, b, w, [&](int32_t x, int32_t run_end) {
        if (!sink) return YUYVRowToRGB24(b + 2 * x, (run_end - x) / 2, row + 3 * x);
        YUYVRowToRGB24(b + 2 * x, (run_end - x) / 2, converted.data());
        // The sink runs before the copy because its `before` pointer is the live row. Both
        // pointers are good only during the call: the row is overwritten next, and the scratch row
        // is reused for the next run.
        sink(y, x, run_end - x, row + 3 * x, converted.data());
        std::memcpy(row + 3 * x, converted.data(), static_cast<size_t>(3 * (run_end - x)));
      });
    }
  });
  return true;
}

bool EditChangesRows(const CYUVImageData *source, const CYUVImageData *edited, int32_t first, int32_t end) {
  // When the two cannot be compared the answer is true, so a caller does not skip work that may be
  // needed.
  if (!source || !edited) return true;
  const RetouchImage &from = source->GetYUVImage(), &now = edited->GetYUVImage();
  if (!from.plane[0] || !now.plane[0] || from.width != now.width || from.height != now.height) return true;
  // Rows outside the image are clipped, not refused as in ToResultInPlace: [-5, 3) checks rows 0
  // to 2, and an empty range gives false.
  first = std::max(first, 0);
  end = std::min(end, now.height);
  // Stops at the first differing row. Only the even part of the width is compared, 8 bytes at
  // width 5, so an odd last column and the pitch padding do not count.
  for (int32_t y = first; y < end; ++y)
    if (std::memcmp(from.plane[0] + static_cast<int64_t>(y) * from.pitch[0],
                    now.plane[0] + static_cast<int64_t>(y) * now.pitch[0], static_cast<size_t>(2 * (now.width & ~1))) != 0)
      return true;
  return false;
}

bool YUYVImageToDib24(const CYUVImageData *yuv, RetouchImage *dst) {
  if (!yuv || !dst || !dst->plane[0]) return false;
  const RetouchImage &src = yuv->GetYUVImage();
  if (!src.plane[0] || dst->width <= 0 || dst->height <= 0) return false;
  // A smaller destination gets the top left part of the YUV image; nothing is scaled.
  if (dst->width > src.width || dst->height > src.height) return false;
  // With an odd destination width the last column is not written and keeps what it held.
  const int32_t w = dst->width & ~1;
  for (int32_t y = 0; y < dst->height; ++y) {
    // Rows are reversed within the destination's height, not the source's: at height 3, output row
    // 0 takes source row 2, and source rows from 3 on are not used.
    const int32_t sy = dst->height - 1 - y;
    YUYVRowToRGB24(src.plane[0] + static_cast<int64_t>(sy) * src.pitch[0], w / 2,
                   dst->plane[0] + static_cast<int64_t>(y) * dst->pitch[0]);
  }
  return true;
}
