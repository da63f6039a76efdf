// Image transforms and writing over the drawing layer and the image-file layer.
#include "image_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files_internal.h"
#include "image_file.h"

namespace {

using files::Image;
using files::internal::AllocDib;
using files::ImageRef;
using files::PixelFormat;

// A null image also gives false, so callers can reject null and unreadable images in one test.
bool SizeOf(CImageData *image, ZBImageSize *size) { return image && image->GetSize(size) == S_OK; }

// Wraps a block from AllocDib in a CImageData and hands the caller one reference. The block
// belongs to this function from the call on: a failure frees it, so callers must neither free nor
// use it afterwards, whatever the result.
bool Adopt(uint8_t *block, uint32_t size, uint32_t width, uint32_t height, uint32_t bits, CImageData **out) {
  FillDibHeader(block, int32_t(width), int32_t(height), int32_t(bits));
  const int32_t scale = 1;
  CZBAutoPtr<CImageData> image = new (std::nothrow) CImageData;
  if (!image || image->AttachImage(kPixelFormatDib, block, size, width, height, bits, &scale) != S_OK) {
    free(block);
    return false;
  }
  // The smart pointer gives up its reference on return, so the raw pointer handed out needs one of
  // its own.
  image->AddRef();
  *out = image.get();
  return true;
}


// A BMP file of bottom-up rows: 8 bits with a grey palette, or 24 bits; `swap` exchanges the first
// and third byte of each 3-byte pixel (RGB rows to the file's BGR).
std::vector<uint8_t> EncodeBmp(const uint8_t *rows, size_t pitch, uint32_t width, uint32_t height, int bytes_per_pixel,
                               bool swap) {
  // BMP rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 16 bytes, not 15.
  const uint32_t row_bytes = uint32_t(DibPitch(width, bytes_per_pixel * 8));
  // A palette has 256 entries of 4 bytes. The pixels therefore start at byte 1078 for grey files
  // and at byte 54 for colour ones.
  const uint32_t palette = bytes_per_pixel == 1 ? 1024 : 0;
  const uint32_t offset = 14 + 40 + palette;
  // The sum is made in 64 bits so that it cannot wrap before the test. The size field of the
  // format holds 32 bits, so a larger file gives an empty vector, which WriteBmpFile reports as
  // failure.
  const uint64_t file_size = uint64_t(offset) + uint64_t(row_bytes) * height;
  if (file_size > UINT32_MAX) return {};
  // The zero fill matters: the row padding, the fourth byte of the palette entries and the header
  // fields not set below, such as the compression (0 means none), rely on it.
  std::vector<uint8_t> out(size_t(file_size), 0);
  // Bytes are placed one by one, lowest first, so the file is little-endian whatever the host's
  // byte order.
  auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  out[0] = 'B', out[1] = 'M';
  put32(2, uint32_t(file_size));
  put32(10, offset);
  put32(14, 40);
  put32(18, width);
  // A positive height tells readers that the bottom row comes first, so it must agree with the
  // reversed row order in the loop below.
  put32(22, height);
  put16(26, 1);
  put16(28, uint32_t(bytes_per_pixel * 8));
  put32(34, row_bytes * height);
  for (uint32_t i = 0; i < palette / 4; ++i) out[54 + 4 * i] = out[55 + 4 * i] = out[56 + 4 * i] = uint8_t(i);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *src = rows + pitch * y;
    // With height 3, source row 0 goes to slot 2 and row 2 to slot 0. The copy takes the pixel
    // bytes without the source's padding, since the two pitches may differ.
    uint8_t *dst = out.data() + offset + size_t(row_bytes) * (height - 1 - y);
    memcpy(dst, src, size_t(width) * bytes_per_pixel);
    if (swap && bytes_per_pixel == 3)
      for (uint32_t x = 0; x < width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
  }
  return out;
}

bool WriteBmpFile(const char *path, const uint8_t *rows, size_t pitch, uint32_t width, uint32_t height,
                  int bytes_per_pixel, bool swap) {
  // The whole file is built in memory first, so a picture too large for the format fails before
  // the path is touched.
  const std::vector<uint8_t> file = EncodeBmp(rows, pitch, width, height, bytes_per_pixel, swap);
  if (file.empty()) return false;
  return files::internal::ReplaceFile(path, [&](int fd) { return files::internal::WriteAll(fd, file.data(), file.size()); });
}

}  // namespace

// The angle, scales and offsets keep their values, so a record used again must have them set anew.
void ReleaseDrawTransform(ImageDrawTransform *transform) {
  if (!transform) return;
  transform->image.reset();
  transform->metadata.reset();
}

void DrawWithTransform(ImageDrawTransform *t, files::Surface *surface, double w, double h, bool undo_orientation) {
  if (!t || !surface) return;
  // Paired with RestoreState at the end, so the caller's surface does not keep this record's moves
  // and turns.
  surface->SaveState();
  surface->Translate(t->offset_x, t->offset_y);
  const float radians = float(double(t->angle) * M_PI / 180.0);
  // The turn and the scale each sit between a move to the centre and a move back. The two moves
  // that meet in the middle cancel, so both steps act about the same point.
  surface->Translate(w / 2, h / 2);
  surface->Rotate(radians);
  surface->Translate(-w / 2, -h / 2);
  surface->Translate(w / 2, h / 2);
  surface->Scale(t->scale_x, t->scale_y);
  surface->Translate(-w / 2, -h / 2);
  // This replaces the record's image but leaves its metadata alone, so a second draw with
  // undo_orientation would turn the pixels once more. Load a fresh image before drawing again that
  // way.
  if (undo_orientation) UndoDrawTransformOrientation(t);
  if (t->image) {
    // The image is placed at its own size and the scale brings it to fit. For 4000 pixels in a
    // 1024 wide target the left edge starts at -1488; scaling by 0.256 about 512 moves it to 512 -
    // 2000 × 0.256 = 0. The size is read after the undo step because that may exchange the sides.
    const double iw = t->image->width(), ih = t->image->height();
    surface->DrawImage(t->image.get(), (w - iw) / 2, (h - ih) / 2, iw, ih);
  }
  surface->RestoreState();
}

void UndoDrawTransformOrientation(ImageDrawTransform *t) {
  if (!t || !t->image) return;
  const int o = GetImageOrientation(t->metadata.get());
  if (o == 1) return;
  // The last argument picks the direction: true goes from upright to stored, false from stored to
  // upright. When no image comes back, the record keeps the one it had.
  if (ImageRef stored = files::OrientImage(t->image, o, true)) t->image = stored;
}

void ApplyDrawTransformOrientation(ImageDrawTransform *t) {
  if (!t || !t->image) return;
  const int o = GetImageOrientation(t->metadata.get());
  if (o == 1) return;
  if (ImageRef upright = files::OrientImage(t->image, o, false)) t->image = upright;
}

bool LoadDrawTransformFromURL(const char *path, ImageDrawTransform *t) {
  if (!path || !t) return false;
  imageio::DecodeOptions options;
  options.layout = imageio::PixelLayout::RGBA;
  // The pixels must stay as stored to match the tag in the metadata; ApplyDrawTransformOrientation
  // turns them upright later and would otherwise turn them twice.
  options.apply_orientation = false;
  imageio::Result<imageio::PixelBuffer> decoded = imageio::ReadImage(path, options);
  if (!decoded.ok()) return false;
  imageio::Result<imageio::Metadata> metadata = imageio::ReadMetadata(path);
  ImageRef image = files::internal::ImageFromBuffer(std::move(decoded.value));
  if (!image) return false;
  // The record is changed only from here on, after the steps that can fail the call. Unreadable
  // metadata is no failure: the record then holds a null pointer.
  t->image = image;
  t->metadata = metadata.ok() ? std::make_unique<imageio::Metadata>(std::move(metadata.value)) : nullptr;
  return true;
}

bool ResizeImageData(CImageData *image, CImageData **out, ZBImageSize size, int bits) {
  ZBImageSize own;
  if (!out || !SizeOf(image, &own) || size.width == 0 || size.height == 0) return false;
  // An equal size gives false just as an error does, so a caller that gets false must still be
  // ready to use its original image.
  if (own.width == size.width && own.height == size.height) return false;
  ImageDrawTransform t;
  // The two scales are independent, so proportions are not kept: 200 × 100 to 400 × 300 scales by
  // 2 and 3.
  t.scale_x = float(size.width) / float(own.width);
  t.scale_y = float(size.height) / float(own.height);
  t.image = CreateCGImageFromImageData(image);
  if (!t.image) return false;
  const uint32_t dib_bits = bits == 24 ? 24 : 32;
  uint32_t bytes = 0;
  uint8_t *block = AllocDib(size.width, size.height, dib_bits, &bytes);
  if (!block) return false;
  // The surface draws straight into the block behind the header, so its pitch must be the one a
  // DIB of this width and depth has. Adopt writes the header later.
  files::Surface surface(block + kDibHeaderSize, size.width, size.height, size_t(DibPitch(size.width, dib_bits)),
                         dib_bits == 24 ? PixelFormat::kRGB24 : PixelFormat::kRGBX32);
  DrawWithTransform(&t, &surface, size.width, size.height, false);
  ReleaseDrawTransform(&t);
  return Adopt(block, bytes, size.width, size.height, dib_bits, out);
}

bool ResizeImageBuffer(const uint8_t *dib8, uint8_t **out, ZBImageSize size) {
  if (!dib8 || !out || size.width == 0 || size.height == 0) return false;
  ImageDrawTransform t;
  t.image = CreateGrayCGImageFromDib(dib8);
  if (!t.image) return false;
  // The source's size is known only once its header has been read into an image, so this test
  // cannot come earlier.
  if (t.image->width() == size.width && t.image->height() == size.height) return false;
  t.scale_x = float(size.width) / float(t.image->width());
  t.scale_y = float(size.height) / float(t.image->height());
  uint32_t bytes = 0;
  uint8_t *block = AllocDib(size.width, size.height, 8, &bytes);
  if (!block) return false;
  files::Surface surface(block + kDibHeaderSize, size.width, size.height, size_t(DibPitch(size.width, 8)),
                         PixelFormat::kGrey8);
  DrawWithTransform(&t, &surface, size.width, size.height, false);
  // No CImageData is made here, so the header that Adopt would write is filled in directly.
  FillDibHeader(block, int32_t(size.width), int32_t(size.height), 8);
  *out = block;
  return true;
}

bool CropResizeImageData(CImageData *image, const ZBRect &rect, ZBImageSize size, CImageData **out) {
  ZBImageSize own;
  if (!out || !SizeOf(image, &own)) return false;
  const ZBImageRecord *record = image->GetImageRecord();
  if (!record || !record->data) return false;
  // The rectangle must be inside the image and not empty: it may come from a file.
  if (rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top ||
      int64_t(rect.right) > own.width || int64_t(rect.bottom) > own.height)
    return false;
  const uint32_t cw = uint32_t(rect.right - rect.left), ch = uint32_t(rect.bottom - rect.top);
  // The whole image needs no crop, so the copy is skipped. ResizeImageData's rule then holds too:
  // asking for the image's own size gives false.
  if (cw == own.width && ch == own.height) return ResizeImageData(image, out, size, 24);

  const uint32_t bits = record->bits_per_pixel;
  // These depths have whole bytes per pixel, which keeps the byte offsets in the copy below exact.
  if (bits != 8 && bits != 24 && bits != 32) return false;
  uint32_t bytes = 0;
  uint8_t *block = AllocDib(cw, ch, bits, &bytes);
  if (!block) return false;
  // The crop's rows are shorter than the source's: at 32 bits, a 100 pixel cut from a 300 pixel
  // image copies 400 bytes from rows 1200 bytes apart. A left edge of 50 starts 200 bytes into the
  // row.
  const size_t src_pitch = size_t(DibPitch(own.width, bits)), dst_pitch = size_t(DibPitch(cw, bits));
  for (uint32_t i = 0; i < ch; ++i)
    memcpy(block + kDibHeaderSize + dst_pitch * i,
           record->data + kDibHeaderSize + src_pitch * (rect.top + i) + size_t(rect.left) * bits / 8,
           size_t(cw) * bits / 8);
  if (size.width == cw && size.height == ch) return Adopt(block, bytes, cw, ch, bits, out);
  // Holds the unscaled crop for the resize and drops it on return.
  CZBAutoPtr<CImageData> crop;
  if (!Adopt(block, bytes, cw, ch, bits, &crop)) return false;
  return ResizeImageData(crop, out, size, 24);
}

int RotateImageData(CImageData *image, int angle, ZBImageSize size, CImageData **out) {
  if (!image || !out || size.width == 0 || size.height == 0) return 0;
  ImageDrawTransform t;
  t.angle = float(angle);
  t.image = CreateCGImageFromImageData(image);
  if (!t.image) return 0;
  uint32_t bytes = 0;
  uint8_t *block = AllocDib(size.width, size.height, 24, &bytes);
  if (!block) return 0;
  files::Surface surface(block + kDibHeaderSize, size.width, size.height, size_t(DibPitch(size.width, 24)),
                         PixelFormat::kRGB24);
  DrawWithTransform(&t, &surface, size.width, size.height, false);
  ReleaseDrawTransform(&t);
  // The result is not reported, so callers learn of success from *out alone.
  Adopt(block, bytes, size.width, size.height, 24, out);
  return 0;
}

bool FitImageSize(CImageData *image, ZBImageSize maximum, int quality, const char *path, ZBImageSize *out_size,
                  std::unique_ptr<imageio::Metadata> metadata, bool no_replace) {
  ZBImageSize own;
  if (!path || !SizeOf(image, &own)) return false;
  uint32_t w = own.width, h = own.height;
  // The sides are compared by cross products instead of ratios. For 4000 × 3000 in 2000 × 100,
  // 3000 × 2000 exceeds 4000 × 100, so the height binds and the width becomes 4000 × 100 / 3000 =
  // 133. If the binding side already fits, the other one does as well, and the size stays.
  const int64_t W = own.width, H = own.height, mw = maximum.width, mh = maximum.height;
  if (mw != 0) {
    // 64-bit products: 32-bit ones overflow for large sizes.
    if (H * mw <= W * mh) {
      if (mw < W) w = uint32_t(mw), h = uint32_t(H * mw / W);
    } else if (mh < H) {
      h = uint32_t(mh), w = uint32_t(W * mh / H);
    }
  }
  // Set before the write, so it is filled even when the write fails. A very thin picture can round
  // to a side of 0, which WriteImageToURL refuses.
  if (out_size) *out_size = {w, h};
  return SaveImageData(image, {w, h}, quality, path, std::move(metadata), no_replace);
}

bool SaveImageData(CImageData *image, ZBImageSize size, int quality, const char *path,
                   std::unique_ptr<imageio::Metadata> metadata, bool no_replace) {
  ZBImageSize own;
  if (!path || !SizeOf(image, &own)) return false;
  ImageDrawTransform t;
  t.scale_x = float(size.width) / float(own.width);
  t.scale_y = float(size.height) / float(own.height);
  t.image = CreateCGImageFromImageData(image);
  if (!t.image) return false;
  t.metadata = std::move(metadata);
  // The type is settled before any file is opened, so an unknown or absent extension leaves
  // nothing on disk.
  const std::string ext = imageio::LowerExtension(path);
  imageio::FileType type;
  if (ext == "jpg" || ext == "jpeg") type = imageio::FileType::JPEG;
  else if (ext == "png") type = imageio::FileType::PNG;
  else if (ext == "bmp") type = imageio::FileType::BMP;
  else if (ext == "tif" || ext == "tiff") type = imageio::FileType::TIFF;
  else return false;
  return WriteImageToURL(&t, path, size.width, size.height, type, quality, no_replace);
}

bool WriteImageToURL(ImageDrawTransform *t, const char *path, uint32_t w, uint32_t h, imageio::FileType type,
                     int quality, bool no_replace) {
  if (!t || !path || w == 0 || h == 0) return false;
  // BMP files carry no orientation tag: their pixels stay upright.
  const bool tagged = type != imageio::FileType::BMP;
  const int o = tagged ? GetImageOrientation(t->metadata.get()) : 1;
  // Orientations 5 to 8 exchange the sides: an upright 512 × 600 picture with orientation 6 is
  // drawn and stored as 600 × 512.
  const bool swap = o > 4;
  const uint32_t sw = swap ? h : w, sh = swap ? w : h;
  imageio::Result<imageio::PixelBuffer> rows = imageio::PixelBuffer::Create(sw, sh, imageio::PixelLayout::RGB);
  if (!rows.ok()) return false;
  files::Surface surface(rows.value.data(), sw, sh, rows.value.stride_bytes(), PixelFormat::kRGB24);
  // The scales belong to the upright picture's sides, which the stored orientation exchanges.
  if (swap) std::swap(t->scale_x, t->scale_y);
  DrawWithTransform(t, &surface, sw, sh, o != 1);
  // Exchanged back so that the caller's record keeps the scales it came with.
  if (swap) std::swap(t->scale_x, t->scale_y);

  // The drawn rows are RGB and BMP stores blue first, hence the exchange. Metadata and quality
  // play no part on this path.
  if (type == imageio::FileType::BMP)
    return WriteBmpFile(path, rows.value.data(), rows.value.stride_bytes(), sw, sh, 3, true);
  imageio::WriteOptions options;
  options.quality = std::clamp(quality, 0, 100);
  options.metadata = t->metadata.get();
  options.no_replace = no_replace;
  return imageio::WriteImage(path, rows.value, type, options).ok();
}

void FlipRowsSwapRedBlue(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t pitch) {
  // The pitch test keeps the last pixel of a row from running into the next row. Bad arguments
  // leave dst as it was, and src and dst must not overlap.
  if (!src || !dst || height < 1 || width < 0 || pitch < width * 3) return;
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t *s = src + size_t(pitch) * i;
    uint8_t *d = dst + size_t(pitch) * (height - 1 - i);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
      d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
    }
  }
}

void FlipRowsSwapRedBlueInPlace(uint8_t *rows, int32_t width, int32_t height, int32_t pitch) {
  if (!rows || height < 1 || width < 0 || pitch < width * 3) return;
  // One spare row is enough because rows are exchanged in pairs. If it cannot be had, the rows
  // stay unchanged and the caller is not told.
  uint8_t *temp = static_cast<uint8_t *>(malloc(size_t(pitch)));
  if (!temp) return;
  auto swap_rb = [width](uint8_t *row) {
    for (int32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  };
  for (int32_t i = 0, j = height - 1; i < j; ++i, --j) {
    uint8_t *a = rows + size_t(pitch) * i, *b = rows + size_t(pitch) * j;
    // Full pitches are moved, so padding travels with its row, unlike in FlipRowsSwapRedBlue,
    // which leaves the target's padding alone.
    memcpy(temp, a, size_t(pitch));
    memcpy(a, b, size_t(pitch));
    memcpy(b, temp, size_t(pitch));
    swap_rb(a);
    swap_rb(b);
  }
  // With an odd height the middle row has no partner and stays in place, but its colours still
  // need the exchange: for height 3 that is row 1.
  if (height % 2) swap_rb(rows + size_t(pitch) * (height / 2));
  free(temp);
}

bool WriteImageDataAsBmp(CImageData *image, const char *path, bool swap_red_blue) {
  ZBImageSize size;
  if (!path || !SizeOf(image, &size)) return false;
  const ZBImageRecord *record = image->GetImageRecord();
  // EncodeBmp handles 1 and 3 bytes per pixel, so 32-bit images are refused. At 8 bits the file
  // gets a grey palette and swap_red_blue has no effect.
  if (record->bits_per_pixel != 24 && record->bits_per_pixel != 8) return false;
  const int bpp = int(record->bits_per_pixel / 8);
  return WriteBmpFile(path, record->data + kDibHeaderSize, size_t(DibPitch(size.width, record->bits_per_pixel)),
                      size.width, size.height, bpp, swap_red_blue);
}
