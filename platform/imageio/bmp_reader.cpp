// BMP read by hand: core (12-byte), OS/2 and Windows (40 to 124-byte) headers; 1, 4 and 8-bit
// palettes, 16 and 32-bit bit fields, 24-bit; bottom-up and top-down rows; no compression
// other than bit fields.
//
// The whole pixel array must be in the file before anything is allocated, so a lying header
// costs nothing.
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <vector>

#include "imageio_internal.h"

namespace imageio::internal {
namespace {

// Builds the value byte by byte, low byte first, so the result does not depend on the machine's
// byte order or on the alignment of p.
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened to uint32_t before the shift, because as an int a value of 0x80 or more
// would reach the sign bit.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// One colour channel of a bit-field pixel.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // Derives the position and width of the channel from its mask: 0x03E0 gives shift 5 and bits 5.
  // A zero mask is handled apart, since countr_zero(0) is 32 and a shift by that much is
  // undefined.
  void Set(uint32_t m) {
    mask = m;
    shift = m ? std::countr_zero(m) : 0;
    bits = m ? std::popcount(m) : 0;
  }
  // Returns the channel as 8 bits, or absent when the format has no such channel; callers pass 0
  // for colours and 255 for alpha. Wider channels keep their top 8 bits. For narrower ones, a
  // 5-bit 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
  uint8_t Get(uint32_t pixel, uint8_t absent) const {
    if (!mask) return absent;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    const uint32_t max = (uint32_t{1} << bits) - 1;
    return uint8_t((std::min(v, max) * 255 + max / 2) / max);  // scaled to 0..255, rounded
  }
};

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5, kBiAlphaBitfields = 6 };

struct BmpInfo {
  uint32_t width = 0, height = 0;
  bool top_down = false;
  int bpp = 0;
  uint32_t compression = kBiRgb;
  // Counted from the start of the file.
  uint64_t pixel_offset = 0;
  uint64_t row_bytes = 0;
  double dpi_x = 0, dpi_y = 0;
  // The masks stay zero unless the format has bit fields, and a zero alpha mask means the image is
  // opaque.
  Field r, g, b, a;
  uint8_t palette[256][3] = {};  // RGB; unused entries stay black
};

// Fills info and checks it against the real file size, so both callers can rely on nonzero
// dimensions, a supported bit depth and rows that are all present. It moves the file position, so
// a caller that wants pixels has to seek to pixel_offset itself.
Status ParseHeader(FILE *file, const std::string &path, BmpInfo *info) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return Fail(Code::CannotOpen, path, "cannot stat");
  const uint64_t file_size = uint64_t(st.st_size);
  uint8_t h[14 + 124] = {};
  const size_t n = fread(h, 1, sizeof h, file);
  // 14 + 12 bytes are the file header and the smallest info header, so the fields read below up to
  // the header size lie in what was read.
  if (n < 14 + 12 || h[0] != 'B' || h[1] != 'M') return Fail(Code::NotAnImage, path, "not a BMP file");
  info->pixel_offset = Le32(h + 10);
  const uint32_t header_size = Le32(h + 14);
  if (header_size < 12 || header_size > 124 || n < 14 + header_size)
    return Fail(Code::Corrupt, path, "bad BMP header size");
  const uint8_t *ih = h + 14;
  int64_t w, ht;
  uint32_t colors_used = 0;
  int palette_entry = 4;
  if (header_size == 12) {
    w = Le16(ih + 4);
    // The height is signed here as well, so a negative value means top-down rows.
    ht = int16_t(Le16(ih + 6));
    info->bpp = Le16(ih + 10);
    palette_entry = 3;
  } else {
    w = int32_t(Le32(ih + 4));
    ht = int32_t(Le32(ih + 8));
    info->bpp = Le16(ih + 14);
    if (header_size >= 20) info->compression = Le32(ih + 16);
    if (header_size >= 32) {
      // A usual value of 2835 pixels per metre gives 2835 * 0.0254, about 72 dpi.
      info->dpi_x = int32_t(Le32(ih + 24)) * 0.0254;  // pixels per metre
      info->dpi_y = int32_t(Le32(ih + 28)) * 0.0254;
      if (info->dpi_x < 0 || info->dpi_y < 0) info->dpi_x = info->dpi_y = 0;
    }
    if (header_size >= 36) colors_used = Le32(ih + 32);
  }
  if (w <= 0 || ht == 0 || ht == INT32_MIN) return Fail(Code::Corrupt, path, "bad BMP image size");
  info->width = uint32_t(w);
  info->top_down = ht < 0;
  info->height = uint32_t(ht < 0 ? -ht : ht);
  const int bpp = info->bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return Fail(Code::Unsupported, path, "BMP with " + std::to_string(bpp) + " bits per pixel");
  uint64_t masks_at = 14 + header_size;  // bit-field masks of a 40-byte header follow it
  switch (info->compression) {
    case kBiRgb:
      if (bpp == 16) {
        info->r.Set(0x7C00), info->g.Set(0x03E0), info->b.Set(0x001F);
      } else if (bpp == 32) {
        info->r.Set(0x00FF0000), info->g.Set(0x0000FF00), info->b.Set(0x000000FF);  // fourth byte unused
      }
      break;
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (bpp != 16 && bpp != 32) return Fail(Code::Corrupt, path, "BMP bit fields need 16 or 32 bits");
      const bool with_alpha = info->compression == kBiAlphaBitfields || header_size >= 56;
      uint8_t m[16] = {};
      // Headers of 52 bytes or more contain the masks themselves, and from 56 bytes also the one
      // for alpha. With shorter headers the masks are read from the bytes that follow.
      if (header_size >= 52) {
        memcpy(m, ih + 40, header_size >= 56 ? 16 : 12);
      } else {
        if (fseek(file, long(masks_at), SEEK_SET) != 0 || fread(m, 1, with_alpha ? 16 : 12, file) != (with_alpha ? 16u : 12u))
          return Fail(Code::Corrupt, path, "truncated BMP bit fields");
        masks_at += with_alpha ? 16 : 12;
      }
      info->r.Set(Le32(m)), info->g.Set(Le32(m + 4)), info->b.Set(Le32(m + 8));
      if (with_alpha) info->a.Set(Le32(m + 12));
      break;
    }
    case kBiRle8:
    case kBiRle4: return Fail(Code::Unsupported, path, "run-length coded BMP");
    case kBiJpeg:
    case kBiPng: return Fail(Code::Unsupported, path, "BMP with embedded JPEG or PNG");
    default: return Fail(Code::Corrupt, path, "unknown BMP compression");
  }
  if (bpp <= 8) {
    const uint32_t max_colors = 1u << bpp;
    // Zero means a full palette, and a count that is too large is cut to the same size, so at most
    // 256 entries of 4 bytes are read and the buffer cannot overflow.
    const uint32_t count = colors_used == 0 || colors_used > max_colors ? max_colors : colors_used;
    uint8_t entries[256 * 4];
    const uint64_t palette_at = masks_at;
    const size_t bytes = size_t(count) * palette_entry;
    if (palette_at + bytes > file_size || fseek(file, long(palette_at), SEEK_SET) != 0 ||
        fread(entries, 1, bytes, file) != bytes)
      return Fail(Code::Corrupt, path, "truncated BMP palette");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *e = entries + size_t(i) * palette_entry;  // blue, green, red
      info->palette[i][0] = e[2];
      info->palette[i][1] = e[1];
      info->palette[i][2] = e[0];
    }
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes for 15 of data.
  info->row_bytes = (uint64_t(info->width) * uint64_t(bpp) + 31) / 32 * 4;
  // Every row must be present: checked before any pixel memory is taken.
  if (info->pixel_offset > file_size || info->row_bytes * info->height > file_size - info->pixel_offset)
    return Fail(Code::Corrupt, path, "truncated BMP pixel data");
  return {};
}

// Turns one stored row into out_bpp bytes per pixel, going through RGBA so that the formats share
// one output step.
void DecodeRow(const BmpInfo &info, const uint8_t *src, uint8_t *out, int out_bpp) {
  const uint32_t w = info.width;
  for (uint32_t x = 0; x < w; ++x, out += out_bpp) {
    uint8_t rgba[4] = {0, 0, 0, 255};
    switch (info.bpp) {
      case 1:
      case 4:
      case 8: {
        const uint32_t bit = x * info.bpp;
        // The leftmost pixel is in the high bits. With 4 bits, pixel 0 is shifted by 4 and pixel 1
        // by 0. The mask keeps the index below the palette size.
        const uint32_t index = (src[bit / 8] >> (8 - info.bpp - bit % 8)) & ((1u << info.bpp) - 1);
        memcpy(rgba, info.palette[index], 3);
        break;
      }
      case 24:
        rgba[0] = src[x * 3 + 2], rgba[1] = src[x * 3 + 1], rgba[2] = src[x * 3];
        break;
      case 16:
      case 32: {
        const uint32_t px = info.bpp == 16 ? Le16(src + x * 2) : Le32(src + size_t(x) * 4);
        rgba[0] = info.r.Get(px, 0), rgba[1] = info.g.Get(px, 0), rgba[2] = info.b.Get(px, 0);
        rgba[3] = info.a.Get(px, 255);
        break;
      }
    }
    if (out_bpp == 4) {
      memcpy(out, rgba, 4);
    } else {
      // Over black, as every RGB result of an image with alpha.
      for (int c = 0; c < 3; ++c) out[c] = uint8_t((rgba[c] * uint32_t(rgba[3]) + 127) / 255);
    }
  }
}

}  // namespace

Status ReadBmpProperties(FILE *file, const std::string &path, ImageProperties *props) {
  BmpInfo info;
  Status st = ParseHeader(file, path, &info);
  if (!st.ok()) return st;
  props->width = info.width;
  props->height = info.height;
  props->has_alpha = info.a.mask != 0;
  // Palette images are reported with one channel, the index, although they decode to colours.
  props->channels = info.bpp <= 8 ? 1 : props->has_alpha ? 4 : 3;
  props->bits_per_pixel = info.bpp;
  // A 16-bit image is reported with 5 bits whatever its masks say.
  props->bits_per_sample = info.bpp <= 8 ? info.bpp : info.bpp == 16 ? 5 : 8;
  props->dpi_x = info.dpi_x;
  props->dpi_y = info.dpi_y;
  return {};
}

Status DecodeBmp(FILE *file, const std::string &path, PixelLayout layout, uint64_t max_pixels, PixelBuffer *out) {
  BmpInfo info;
  Status st = ParseHeader(file, path, &info);
  if (!st.ok()) return st;
  // The size limit is applied before the pixel buffer is created, so an image that is too large
  // ends here without that allocation.
  st = CheckSize(info.width, info.height, BytesPerPixel(layout), max_pixels, path);
  if (!st.ok()) return st;
  Result<PixelBuffer> image = PixelBuffer::Create(info.width, info.height, layout);
  if (!image.ok()) return Fail(image.status.code, path, image.status.message);
  std::vector<uint8_t> row(info.row_bytes);
  if (fseeko(file, off_t(info.pixel_offset), SEEK_SET) != 0) return Fail(Code::Corrupt, path, "cannot seek");
  for (uint32_t i = 0; i < info.height; ++i) {
    if (fread(row.data(), 1, row.size(), file) != row.size()) return Fail(Code::Corrupt, path, "truncated BMP pixel data");
    // Rows are read in file order and placed by y. In a bottom-up image of height 3 the first row
    // read goes to y = 2.
    const uint32_t y = info.top_down ? i : info.height - 1 - i;
    DecodeRow(info, row.data(), image.value.row(y), image.value.bytes_per_pixel());
  }
  *out = std::move(image.value);
  return {};
}

}  // namespace imageio::internal
