// The program's two reference-counted images. CImageData holds a DIB buffer: a 40-byte header
// laid out as the BMP information header, then the rows top row first, each padded to a multiple
// of 4 bytes (pixels: 32 bits R,G,B,A premultiplied; 24 bits R,G,B; 8 bits grey). CYUVImageData
// holds the packed YUYV copy of a photo that the edit processors work on, with the engine's
// image record pointing into it.
//
// Images pass between threads only through CZBAutoPtr references and locked fields of their
// owners; an image takes no lock of its own.
#ifndef LUMETTA_FOUNDATION_IMAGE_DATA_H
#define LUMETTA_FOUNDATION_IMAGE_DATA_H

#include <cstdint>
#include <functional>

#include "engine_records.h"
#include "zb_unknown.h"

inline constexpr uint32_t kDibHeaderSize = 40;
inline constexpr uint32_t kPixelFormatDib = 1;  // every image buffer of the program

// The row pitch of a DIB buffer.
inline int64_t DibPitch(int64_t width, int64_t bits_per_pixel) { return ((width * bits_per_pixel + 31) / 32) * 4; }

// Writes the 40-byte header for (width, height, bits per pixel); nothing for a null header.
void FillDibHeader(uint8_t *header, int32_t width, int32_t height, int32_t bits_per_pixel);

// Width and height as the getters hand them out.
struct ZBImageSize {
  uint32_t width;
  uint32_t height;
};

// The pixel record of a CImageData. Users read format and bits per pixel directly.
struct ZBImageRecord {
  uint8_t *data = nullptr;  // from malloc, owned by the image
  uint32_t size = 0;        // bytes
  uint32_t format = 0;      // kPixelFormatDib
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits_per_pixel = 0;  // 8, 24 or 32
};

class CImageData : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CImageData() = default;
  ~CImageData() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  virtual uint8_t *GetData() const;
  virtual uint32_t GetDataSize() const;
  // Writes width then height; E_FAIL (out untouched) for a null out pointer or no pixels.
  virtual HRESULT GetSize(ZBImageSize *size) const;

  // Copies `size` bytes of `data` into a new buffer (the image's own pixels may be passed), then
  // frees the old one. E_FAIL, nothing changed, for null data, a zero size, or a buffer smaller
  // than the DIB layout of (width, height, bits per pixel) needs; E_FAIL and no pixels when
  // memory runs out. `scale`, when given, becomes the scale.
  HRESULT SetImage(uint32_t format, const uint8_t *data, uint32_t size, uint32_t width, uint32_t height,
                   uint32_t bits_per_pixel, const int32_t *scale = nullptr);
  // The same checks, but the image adopts `data` (from malloc; the image frees it) without
  // copying. On E_FAIL the caller keeps `data`.
  HRESULT AttachImage(uint32_t format, uint8_t *data, uint32_t size, uint32_t width, uint32_t height,
                      uint32_t bits_per_pixel, const int32_t *scale = nullptr);

  // The pixel record, or null without pixels.
  const ZBImageRecord *GetImageRecord() const { return m_pImage; }
  // 1 full size, n for a decode reduced by n, -1 for a bounded thumbnail; -1 until set.
  int32_t GetScale() const { return m_nScale; }
  void SetScale(int32_t scale) { m_nScale = scale; }

 private:
  void FreePixels();

  ZBImageRecord *m_pImage = nullptr;
  int32_t m_nScale = -1;
};

class CYUVImageData : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CYUVImageData() = default;
  ~CYUVImageData() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // Replaces the pixels with a copy of `src` (packed YUYV: format kRetouchFormatYUYV, positive
  // size, pitch at least 2 x width, pixels not null) and builds the engine view. False, with the
  // image left empty, for a bad source or when memory runs out.
  bool SetImage(const RetouchImage *src);
  bool CopyFrom(const RetouchImage *src) { return SetImage(src); }
  // SetImage's buffer and records for `src`'s shape without its pixels: the bytes are whatever the
  // allocator gives, for a caller that writes every one.
  bool SetShape(const RetouchImage *src) { return Take(src, false); }
  // Replaces the pixels with the YUYV conversion of a 24-bit image, dropping the last column of
  // an odd width. False, with the image left empty, for a null image, one without pixels or of
  // another depth, one narrower than 2 pixels, or when memory runs out.
  // The image keeps a reference to `image` until its pixels are replaced or freed.
  bool CreateFromImage(const CImageData *image);

  // Both records describe the same owned buffer; zero while empty.
  const RetouchImage &GetYUVImage() const { return m_YUVImage; }
  const EngineImage &GetEngineImage() const { return m_EngineImage; }
  // The 24-bit image these pixels are the conversion of (CreateFromImage); null otherwise.
  const CImageData *GetSourceImage() const { return m_pSource.get(); }

 private:
  void FreePixels();
  bool Take(const RetouchImage *src, bool copy_pixels);

  RetouchImage m_YUVImage{};
  EngineImage m_EngineImage{};
  CZBAutoPtr<CImageData> m_pSource;
};

// A new 24-bit CImageData of the YUV image (width rounded down to even), rows in the YUV image's
// order, scale 1, handed out with one reference added. False for a null or empty YUV image, a
// null out pointer, or no memory.
bool ToBottomUpDib(const CYUVImageData *yuv, CImageData **out);

// The result of an edit as a new 24-bit image (rows in order, scale 1, one reference added): the
// pixels of `source`'s own image (GetSourceImage) wherever `edited` holds `source`'s YUYV samples
// of a pixel pair, the conversion of `edited` elsewhere, which is ToBottomUpDib of `edited` with
// the unchanged pixels put back. Only the changed pairs are converted. False for a null argument,
// a source without its image, sizes that differ (widths rounded down to even) or no memory.
bool ToResultImage(const CYUVImageData *source, const CYUVImageData *edited, CImageData **out);

// Called for each converted run of ToResultInPlace before it is written: the row, the first
// pixel, the pixel count, the image's pixels there and the conversion that replaces them (3 bytes a
// pixel each). Calls come from two threads at once.
using ChangedRunSink =
    std::function<void(int32_t y, int32_t x, int32_t count, const uint8_t *before, const uint8_t *after)>;
// ToResultImage's pixels written into `source`'s own image instead of a new one, rows [first,
// end) only: only the pairs whose samples `edited` changed are converted and written. The image
// must have an even width. False, nothing written, for a null argument, a source without its
// image, sizes that differ, an odd width or rows outside the image.
bool ToResultInPlace(const CYUVImageData *source, const CYUVImageData *edited, int32_t first, int32_t end,
                     const ChangedRunSink &sink = {});
// Whether `edited` differs from `source` in a YUYV sample of rows [first, end) (true for null or
// differently sized images).
bool EditChangesRows(const CYUVImageData *source, const CYUVImageData *edited, int32_t first, int32_t end);

// Converts the YUV image into `dst` (a record of the RetouchImage form with its own pixels, 3
// bytes a pixel at its pitch) for the destination's width and height, rows in reverse order (the
// YUV image's last converted row first). False for a null destination pixel pointer, or a
// destination larger than the YUV image.
bool YUYVImageToDib24(const CYUVImageData *yuv, RetouchImage *dst);

#endif  // LUMETTA_FOUNDATION_IMAGE_DATA_H
