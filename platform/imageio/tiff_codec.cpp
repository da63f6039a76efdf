// TIFF through libtiff: properties of the first directory, decoding through libtiff's RGBA
// interface (every photometric kind it knows), and encoding of 8-bit RGB(A) with LZW.
//
// Messages go to a per-handle context, never to stderr.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "imageio_internal.h"

namespace imageio::internal {
namespace {

struct TiffContext {
  char message[256] = "";
};

int OnTiffError(TIFF *, void *user_data, const char *module, const char *fmt, va_list ap) {
  TiffContext *ctx = static_cast<TiffContext *>(user_data);
  if (ctx && !ctx->message[0]) {  // the first error says most
    char text[200];
    vsnprintf(text, sizeof text, fmt, ap);
    snprintf(ctx->message, sizeof ctx->message, "%s: %s", module ? module : "libtiff", text);
  }
  return 1;  // handled: libtiff's process-wide handler (stderr) is not called
}

int OnTiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffHandle {
  TiffContext ctx;
  TIFF *tif = nullptr;
  ~TiffHandle() {
    if (tif) TIFFClose(tif);
  }
  bool Open(const std::string &file_path, const char *mode) {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnTiffError, &ctx);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWarning, &ctx);
    // No single allocation of libtiff's own (strips, tiles, tag arrays) above the working budget.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxWorkingBytes));
    tif = TIFFOpenExt(file_path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return tif != nullptr;
  }
  Status Failure(Code code, const std::string &path, const char *fallback) const {
    return Fail(code, path, ctx.message[0] ? ctx.message : fallback);
  }
};

}  // namespace

Status ReadTiffProperties(const std::string &path, ImageProperties *props) {
  TiffHandle h;
  if (!h.Open(path, "r")) return h.Failure(Code::Corrupt, path, "cannot read the TIFF structure");
  uint32_t w = 0, ht = 0;
  uint16_t spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK, orientation = ORIENTATION_TOPLEFT;
  uint16_t extra_count = 0, *extra = nullptr;
  TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &ht);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(h.tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (w == 0 || ht == 0) return Fail(Code::Corrupt, path, "TIFF without an image size");
  props->width = w;
  props->height = ht;
  props->channels = spp;
  props->bits_per_sample = bps;
  props->bits_per_pixel = int(std::min<uint64_t>(uint64_t{spp} * bps, INT32_MAX));
  props->orientation = NormalizeOrientation(orientation);
  props->has_alpha = false;
  for (uint16_t i = 0; i < extra_count; ++i)
    if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) props->has_alpha = true;
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(h.tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(h.tif, TIFFTAG_YRESOLUTION, &yres)) {
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double per_inch = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    props->dpi_x = xres * per_inch;
    props->dpi_y = yres * per_inch;
  }
  return {};
}

namespace {

// One decoded raster row (A·2^24 + B·2^16 + G·2^8 + R, alpha premultiplied) in `layout`.
void RasterRowTo(const uint32_t *raster, uint8_t *out, uint32_t w, PixelLayout layout) {
  const int bpp = BytesPerPixel(layout);
  for (uint32_t x = 0; x < w; ++x, out += bpp) {
    const uint32_t v = raster[x];
    const uint32_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
    if (layout == PixelLayout::RGB || a == 255 || a == 0) {
      // Premultiplied colours are the image over black already.
      out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(b);
    } else {
      // Back to straight alpha, rounded.
      out[0] = uint8_t(std::min<uint32_t>(255, (r * 255 + a / 2) / a));
      out[1] = uint8_t(std::min<uint32_t>(255, (g * 255 + a / 2) / a));
      out[2] = uint8_t(std::min<uint32_t>(255, (b * 255 + a / 2) / a));
    }
    if (bpp == 4) out[3] = uint8_t(a);
  }
}

// Rows decoded per call: whole strips (or tile rows), so no strip is decoded twice, and at least
// 16 rows; but never a raster above kBandBytes, so a file of one huge strip (or one that only
// claims a huge one) is read in parts of it.
constexpr uint64_t kBandBytes = uint64_t{64} << 20;

uint32_t BandRows(TIFF *tif, uint32_t width, uint32_t height) {
  uint32_t unit = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  if (unit == 0 || unit > height) unit = height;
  uint64_t band = unit < 16 ? ((16 + unit - 1) / unit) * unit : unit;
  const uint64_t most = std::max<uint64_t>(16, kBandBytes / (uint64_t{width} * 4) / 16 * 16);
  if (band > most) band = most;
  return uint32_t(std::min<uint64_t>(band, height));
}

// The stored samples against the decode budget, from the directory alone: the size, and one strip
// (or tile) of every sample at its bits, which libtiff reads whole, must fit before anything is
// allocated for them.
Status CheckStoredLayout(TIFF *tif, const std::string &path) {
  uint32_t w = 0, ht = 0, rows = 0, tile_w = 0, tile_h = 0;
  uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &ht);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // A separate plane holds one sample a pixel; a strip of each plane is held at a time.
  const uint64_t bits = uint64_t{bps} * (planar == PLANARCONFIG_SEPARATE ? 1 : spp);
  uint64_t unit_w = w, unit_h = ht;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
    unit_w = tile_w, unit_h = tile_h;
  } else if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows) && rows > 0 && rows < ht) {
    unit_h = rows;
  }
  // unit_w and bits are below 2^32, so their product cannot wrap; the row bytes are bounded
  // before they are multiplied by the planes, and compared with the budget over the rows.
  const uint64_t row_bytes = (unit_w * bits + 7) / 8;
  const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  if (row_bytes > kMaxWorkingBytes || (unit_h > 0 && row_bytes * planes > kMaxWorkingBytes / unit_h))
    return Fail(Code::TooLarge, path,
                std::to_string(spp) + " samples of " + std::to_string(bps) + " bits in " +
                    (TIFFIsTiled(tif) ? "tiles of " : "strips of ") + std::to_string(unit_w) + " x " +
                    std::to_string(unit_h) + " are above the working budget of " +
                    std::to_string(kMaxWorkingBytes) + " bytes");
  return {};
}

}  // namespace

Status DecodeTiff(const std::string &path, PixelLayout layout, int reduction, uint64_t max_pixels, PixelBuffer *out) {
  TiffHandle h;
  if (!h.Open(path, "r")) return h.Failure(Code::Corrupt, path, "cannot read the TIFF structure");
  Status st = CheckStoredLayout(h.tif, path);
  if (!st.ok()) return st;
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(h.tif, emsg)) return Fail(Code::Unsupported, path, emsg);
  TIFFRGBAImage img;
  memset(&img, 0, sizeof img);
  if (!TIFFRGBAImageBegin(&img, h.tif, 1, emsg)) return Fail(Code::Corrupt, path, emsg);
  struct EndImage {
    TIFFRGBAImage *img;
    ~EndImage() { TIFFRGBAImageEnd(img); }
  } end_image{&img};
  const uint32_t w = img.width, ht = img.height;
  st = CheckSize(w, ht, 4, max_pixels, path);
  if (!st.ok()) return st;
  // Rows come out in stored order; the caller applies the orientation.
  img.req_orientation = img.orientation;

  const bool reduce = reduction > 1;
  RowReducer reducer;
  PixelBuffer full;
  if (reduce) {
    st = reducer.Start(w, ht, reduction, layout, path);
    if (!st.ok()) return st;
  } else {
    Result<PixelBuffer> buffer = PixelBuffer::Create(w, ht, layout);
    if (!buffer.ok()) return Fail(buffer.status.code, path, buffer.status.message);
    full = std::move(buffer.value);
  }
  // The picture is decoded band by band through one raster of the band's rows.
  const uint32_t band = BandRows(h.tif, w, ht);
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[size_t{w} * band]);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t{w} * 4]);
  if (!raster || !row) return Fail(Code::OutOfMemory, path, "cannot allocate a band of rows");
  for (uint32_t y0 = 0; y0 < ht; y0 += band) {
    const uint32_t rows = std::min(band, ht - y0);
    img.row_offset = int(y0);
    if (!TIFFRGBAImageGet(&img, raster.get(), w, rows))
      return h.Failure(Code::Corrupt, path, "cannot decode the TIFF image");
    for (uint32_t y = 0; y < rows; ++y) {
      const uint32_t *line = raster.get() + size_t{y} * w;
      if (reduce) {
        RasterRowTo(line, row.get(), w, layout);
        reducer.AddRow(row.get());
      } else {
        RasterRowTo(line, full.row(y0 + y), w, layout);
      }
    }
  }
  *out = reduce ? reducer.Finish() : std::move(full);
  return {};
}

Status EncodeTiff(const std::string &file_path, const std::string &path, const PixelBuffer &image) {
  TiffHandle h;
  if (!h.Open(file_path, "w")) return h.Failure(Code::WriteFailed, path, "cannot create the TIFF file");
  const bool alpha = image.layout() == PixelLayout::RGBA;
  TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, image.width());
  TIFFSetField(h.tif, TIFFTAG_IMAGELENGTH, image.height());
  TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
  TIFFSetField(h.tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(h.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(h.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(h.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(h.tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (alpha) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(h.tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(h.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(h.tif, 0));
  // libtiff's encoder works on a copy of each row (the predictor changes it in place).
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[image.stride_bytes()]);
  if (!row) return Fail(Code::OutOfMemory, path, "cannot allocate a row");
  for (uint32_t y = 0; y < image.height(); ++y) {
    memcpy(row.get(), image.row(y), image.stride_bytes());
    if (TIFFWriteScanline(h.tif, row.get(), y, 0) < 0) return h.Failure(Code::WriteFailed, path, "cannot write a row");
  }
  if (!TIFFFlush(h.tif)) return h.Failure(Code::WriteFailed, path, "cannot write the TIFF file");
  TIFFClose(h.tif);
  h.tif = nullptr;
  return {};
}

}  // namespace imageio::internal
