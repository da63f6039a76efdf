// JPEG through libjpeg-turbo: header properties, decoding with DCT scaling, and encoding.
//
// libjpeg reports fatal errors by calling error_exit, which here longjmps back to the setjmp of
// the step that called it. The functions holding a setjmp keep only trivially destructible
// locals, so the jump skips no destructor; buffers are allocated between the steps.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "imageio_internal.h"

namespace imageio::internal {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;  // first, so the library's error pointer is also ours
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool write_error;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  JpegError *err = reinterpret_cast<JpegError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  err->write_error = cinfo->err->msg_code == JERR_FILE_WRITE;
  longjmp(err->jump, 1);
}

// Warnings that mean lost picture data are errors: the decoder would otherwise fill what is
// missing with grey and report success. Other warnings (extraneous bytes between markers, an
// unknown APP segment) lose nothing and stay silent.
bool LosesData(int msg_code) {
  switch (msg_code) {
    case JWRN_JPEG_EOF:           // the file ends early
    case JWRN_HIT_MARKER:         // a scan's data ends early
    case JWRN_MUST_RESYNC:        // rows lost at a restart marker
    case JWRN_HUFF_BAD_CODE:      // undecodable entropy data
    case JWRN_BOGUS_PROGRESSION:  // progressive scans out of order
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && LosesData(cinfo->err->msg_code)) OnJpegError(cinfo);
}

void OnJpegOutput(j_common_ptr) {}

void InstallErrorHandlers(JpegError *err) {
  jpeg_std_error(&err->mgr);
  err->mgr.error_exit = OnJpegError;
  err->mgr.emit_message = OnJpegMessage;
  err->mgr.output_message = OnJpegOutput;
  err->message[0] = '\0';
  err->write_error = false;
}

// Decoder memory beyond the output buffer (progressive coefficients) within the decode budget.
constexpr long kMaxDecoderMemory = static_cast<long>(kMaxBufferBytes);

struct Decoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  bool created = false;
  Decoder() { memset(&cinfo, 0, sizeof cinfo); }
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool ReadHeader(Decoder *d, const Source &source) {
  if (setjmp(d->err.jump)) return false;
  d->cinfo.err = &d->err.mgr;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  if (source.file)
    jpeg_stdio_src(&d->cinfo, source.file);
  else
    jpeg_mem_src(&d->cinfo, source.data, static_cast<unsigned long>(source.size));
  jpeg_read_header(&d->cinfo, TRUE);
  return true;
}

bool CalcOutput(Decoder *d) {
  if (setjmp(d->err.jump)) return false;
  jpeg_calc_output_dimensions(&d->cinfo);
  return true;
}

void CmykRowToRgb(const uint8_t *cmyk, uint8_t *out, uint32_t width, int bpp, bool inverted) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, out += bpp) {
    uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = uint8_t((c * k + 127) / 255);
    out[1] = uint8_t((m * k + 127) / 255);
    out[2] = uint8_t((y * k + 127) / 255);
    if (bpp == 4) out[3] = 255;
  }
}

// A progressive file that ends (with its end marker) before every coefficient has reached full
// precision is missing scans: the picture would come out blurred or grey without a warning.
bool MissingProgressiveScans(const jpeg_decompress_struct &cinfo) {
  if (!cinfo.progressive_mode || !cinfo.coef_bits) return false;
  for (int c = 0; c < cinfo.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo.coef_bits[c][k] != 0) return true;
  return false;
}

// Decodes every row into `out`; CMYK rows pass through `cmyk_row`.
bool ReadRows(Decoder *d, PixelBuffer *out, uint8_t *cmyk_row) {
  if (setjmp(d->err.jump)) return false;
  jpeg_start_decompress(&d->cinfo);
  const int bpp = out->bytes_per_pixel();
  const bool inverted = d->cinfo.saw_Adobe_marker;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    const JDIMENSION y = d->cinfo.output_scanline;
    JSAMPROW row = cmyk_row ? cmyk_row : out->row(y);
    if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return false;
    if (cmyk_row) CmykRowToRgb(cmyk_row, out->row(y), out->width(), bpp, inverted);
  }
  if (MissingProgressiveScans(d->cinfo)) return false;
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

Status DecoderFailure(const Decoder &d, const std::string &path) {
  if (d.err.message[0] == '\0' && MissingProgressiveScans(d.cinfo))
    return Fail(Code::Corrupt, path, "progressive JPEG data missing scans");
  const char *msg = d.err.message[0] ? d.err.message : "decoder failure";
  if (d.err.mgr.msg_code == JWRN_JPEG_EOF || d.err.mgr.msg_code == JWRN_HIT_MARKER)
    return Fail(Code::Corrupt, path, "truncated JPEG data");
  if (d.err.mgr.msg_code == JERR_OUT_OF_MEMORY) return Fail(Code::TooLarge, path, msg);
  if (d.err.mgr.msg_code == JERR_NO_SOI) return Fail(Code::NotAnImage, path, msg);
  if (d.err.mgr.msg_code == JERR_BAD_PRECISION || d.err.mgr.msg_code == JERR_CONVERSION_NOTIMPL ||
      d.err.mgr.msg_code == JERR_NOT_COMPILED)
    return Fail(Code::Unsupported, path, msg);
  return Fail(Code::Corrupt, path, msg);
}

}  // namespace

Status ReadJpegProperties(const Source &source, const std::string &path, ImageProperties *props) {
  Decoder d;
  InstallErrorHandlers(&d.err);
  if (!ReadHeader(&d, source)) return DecoderFailure(d, path);
  props->width = d.cinfo.image_width;
  props->height = d.cinfo.image_height;
  props->channels = d.cinfo.num_components;
  props->bits_per_sample = d.cinfo.data_precision;
  props->bits_per_pixel = d.cinfo.num_components * d.cinfo.data_precision;
  props->has_alpha = false;
  if (d.cinfo.saw_JFIF_marker && d.cinfo.X_density && d.cinfo.Y_density) {
    // density unit 1: dots per inch, 2: dots per centimetre, 0: only an aspect ratio
    const double per_inch = d.cinfo.density_unit == 1 ? 1.0 : d.cinfo.density_unit == 2 ? 2.54 : 0.0;
    props->dpi_x = d.cinfo.X_density * per_inch;
    props->dpi_y = d.cinfo.Y_density * per_inch;
  }
  return {};
}

Status DecodeJpeg(const Source &source, const std::string &path, PixelLayout layout, int scale_denom,
                  uint64_t max_pixels, PixelBuffer *out, const std::function<PixelBuffer(uint32_t, uint32_t)> *rows) {
  Decoder d;
  InstallErrorHandlers(&d.err);
  if (!ReadHeader(&d, source)) return DecoderFailure(d, path);
  // The decoder's own buffers scale with the stored size, so the limit applies to it.
  Status st = CheckSize(d.cinfo.image_width, d.cinfo.image_height, BytesPerPixel(layout), max_pixels, path);
  if (!st.ok()) return st;
  const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk)
    d.cinfo.out_color_space = JCS_CMYK;
  else
    d.cinfo.out_color_space = layout == PixelLayout::RGBA ? JCS_EXT_RGBA : JCS_EXT_RGB;
  d.cinfo.scale_num = 1;
  d.cinfo.scale_denom = static_cast<unsigned>(scale_denom);
  d.cinfo.dct_method = JDCT_ISLOW;
  if (!CalcOutput(&d)) return DecoderFailure(d, path);
  Result<PixelBuffer> buffer;
  if (rows && *rows) buffer.value = (*rows)(d.cinfo.output_width, d.cinfo.output_height);
  if (buffer.value.empty() || buffer.value.width() != d.cinfo.output_width ||
      buffer.value.height() != d.cinfo.output_height || buffer.value.layout() != layout)
    buffer = PixelBuffer::Create(d.cinfo.output_width, d.cinfo.output_height, layout);
  if (!buffer.ok()) return Fail(buffer.status.code, path, buffer.status.message);
  std::unique_ptr<uint8_t[]> cmyk_row;
  if (cmyk) {
    cmyk_row.reset(new (std::nothrow) uint8_t[size_t{d.cinfo.output_width} * 4]);
    if (!cmyk_row) return Fail(Code::OutOfMemory, path, "cannot allocate a row");
  }
  if (!ReadRows(&d, &buffer.value, cmyk_row.get())) return DecoderFailure(d, path);
  *out = std::move(buffer.value);
  return {};
}

namespace {

struct Encoder {
  jpeg_compress_struct cinfo;
  JpegError err;
  bool created = false;
  Encoder() { memset(&cinfo, 0, sizeof cinfo); }
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// False with the encoder's message on a failure; *stopped when the row source gave no row.
bool Compress(Encoder *e, FILE *file, uint32_t width, uint32_t height, int bytes_per_pixel, const RowSource &row,
              int quality, bool *stopped) {
  if (setjmp(e->err.jump)) return false;
  e->cinfo.err = &e->err.mgr;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  jpeg_stdio_dest(&e->cinfo, file);
  e->cinfo.image_width = width;
  e->cinfo.image_height = height;
  // The fourth byte of RGBA pixels is skipped: JPEG has no alpha.
  e->cinfo.input_components = bytes_per_pixel;
  e->cinfo.in_color_space = bytes_per_pixel == 4 ? JCS_EXT_RGBX : JCS_EXT_RGB;
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  // The standard Huffman tables: one pass over the image instead of two.
  e->cinfo.optimize_coding = FALSE;
  e->cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&e->cinfo, TRUE);
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW pixels = const_cast<uint8_t *>(row(e->cinfo.next_scanline));
    if (!pixels) {
      *stopped = true;
      jpeg_abort_compress(&e->cinfo);
      return false;
    }
    jpeg_write_scanlines(&e->cinfo, &pixels, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  return true;
}

}  // namespace

Status EncodeJpegRows(FILE *file, const std::string &path, uint32_t width, uint32_t height, int bytes_per_pixel,
                      const RowSource &row, int quality) {
  Encoder e;
  InstallErrorHandlers(&e.err);
  bool stopped = false;
  if (!Compress(&e, file, width, height, bytes_per_pixel, row, quality, &stopped)) {
    if (stopped) return Fail(Code::Stopped, path, "the rows stopped coming");
    return Fail(e.err.write_error ? Code::WriteFailed : Code::Internal, path,
                e.err.message[0] ? e.err.message : "encoder failure");
  }
  return {};
}

Status EncodeJpeg(FILE *file, const std::string &path, const PixelBuffer &image, int quality) {
  return EncodeJpegRows(file, path, image.width(), image.height(), image.bytes_per_pixel(),
                        [&image](uint32_t y) -> const uint8_t * { return image.row(y); }, quality);
}

}  // namespace imageio::internal
