// PNG through libpng: header properties, decoding into 8-bit RGB(A), and encoding.
//
// libpng reports errors through our handler and then longjmps to the setjmp of the step that
// called it; as in the JPEG codec, those steps hold only trivially destructible locals.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "imageio_internal.h"

namespace imageio::internal {
namespace {

struct PngContext {
  char message[256] = "";
  bool write_error = false;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  PngContext *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
  snprintf(ctx->message, sizeof ctx->message, "%s", message ? message : "libpng error");
  ctx->write_error = message && strstr(message, "Write Error") != nullptr;
  // Jump now: if this returned, libpng would print the message to stderr before jumping.
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct Reader {
  PngContext ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

bool ReadInfo(Reader *r, FILE *file) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_init_io(r->png, file);
  // Our own size check follows with its own code; libpng's limit is only the format's.
  png_set_user_limits(r->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(r->png, r->info);
  return true;
}

bool SetTransforms(Reader *r, bool add_alpha, int *passes) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_expand(r->png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(r->png);
  png_set_gray_to_rgb(r->png);
  if (add_alpha) png_set_add_alpha(r->png, 0xFF, PNG_FILLER_AFTER);
  *passes = png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  return true;
}

bool ReadPixels(Reader *r, PixelBuffer *out, int passes) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  // Interlaced images are read pass by pass over the same rows, which libpng fills in.
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < out->height(); ++y) png_read_row(r->png, out->row(y), nullptr);
  // The chunks after the image data are not needed; a file cut right after them still decodes.
  return true;
}

// Non-interlaced rows one at a time through `row` (of the decoded layout), each handed to `use`.
template <typename Use>
bool ReadRowsOneByOne(Reader *r, uint32_t height, uint8_t *row, Use &use) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  for (uint32_t y = 0; y < height; ++y) {
    png_read_row(r->png, row, nullptr);
    use(row);
  }
  return true;
}

bool OpenReader(Reader *r) {
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r->ctx, OnPngError, OnPngWarning);
  if (!r->png) return false;
  r->info = png_create_info_struct(r->png);
  return r->info != nullptr;
}

Status ReaderFailure(const Reader &r, const std::string &path) {
  return Fail(Code::Corrupt, path, r.ctx.message[0] ? r.ctx.message : "libpng error");
}

bool HasAlpha(const Reader &r) {
  const int color = png_get_color_type(r.png, r.info);
  return (color & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
}

}  // namespace

Status ReadPngProperties(FILE *file, const std::string &path, ImageProperties *props) {
  Reader r;
  if (!OpenReader(&r)) return Fail(Code::OutOfMemory, path, "cannot create a PNG reader");
  if (!ReadInfo(&r, file)) return ReaderFailure(r, path);
  props->width = png_get_image_width(r.png, r.info);
  props->height = png_get_image_height(r.png, r.info);
  props->channels = png_get_channels(r.png, r.info);
  props->bits_per_sample = png_get_bit_depth(r.png, r.info);
  props->bits_per_pixel = props->channels * props->bits_per_sample;
  props->has_alpha = HasAlpha(r);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(r.png, r.info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    props->dpi_x = x * 0.0254;
    props->dpi_y = y * 0.0254;
  }
  return {};
}

Status DecodePng(FILE *file, const std::string &path, PixelLayout layout, int reduction, uint64_t max_pixels,
                 PixelBuffer *out) {
  Reader r;
  if (!OpenReader(&r)) return Fail(Code::OutOfMemory, path, "cannot create a PNG reader");
  if (!ReadInfo(&r, file)) return ReaderFailure(r, path);
  const uint32_t w = png_get_image_width(r.png, r.info), h = png_get_image_height(r.png, r.info);
  // An RGB result of an image with alpha goes through RGBA rows, shown over black at the end.
  const bool alpha = HasAlpha(r);
  const PixelLayout decode_layout = alpha ? PixelLayout::RGBA : layout;
  Status st = CheckSize(w, h, BytesPerPixel(decode_layout), max_pixels, path);
  if (!st.ok()) return st;
  int passes = 1;
  if (!SetTransforms(&r, !alpha && layout == PixelLayout::RGBA, &passes)) return ReaderFailure(r, path);
  if (png_get_rowbytes(r.png, r.info) != size_t{w} * BytesPerPixel(decode_layout))
    return Fail(Code::Internal, path, "unexpected PNG row layout");

  if (reduction > 1 && passes == 1) {
    // Row by row into the block means: the full-size picture is never held.
    RowReducer reducer;
    st = reducer.Start(w, h, reduction, layout, path);
    if (!st.ok()) return st;
    std::vector<uint8_t> row(size_t{w} * 4), shown(size_t{w} * 3);
    auto use = [&](const uint8_t *decoded) {
      if (decode_layout == layout) {
        reducer.AddRow(decoded);
      } else {
        RgbaRowOverBlack(decoded, shown.data(), w);
        reducer.AddRow(shown.data());
      }
    };
    if (!ReadRowsOneByOne(&r, h, row.data(), use)) return ReaderFailure(r, path);
    *out = reducer.Finish();
    return {};
  }

  Result<PixelBuffer> buffer = PixelBuffer::Create(w, h, decode_layout);
  if (!buffer.ok()) return Fail(buffer.status.code, path, buffer.status.message);
  if (!ReadPixels(&r, &buffer.value, passes)) return ReaderFailure(r, path);
  PixelBuffer image;
  if (decode_layout != layout) {
    Result<PixelBuffer> converted = ConvertLayout(buffer.value, layout);
    if (!converted.ok()) return Fail(converted.status.code, path, converted.status.message);
    image = std::move(converted.value);
  } else {
    image = std::move(buffer.value);
  }
  if (reduction > 1) {
    // Interlaced: every pass touches every row band, so the rows are complete only at the end.
    Result<PixelBuffer> reduced = Reduce(image, reduction);
    if (!reduced.ok()) return Fail(reduced.status.code, path, reduced.status.message);
    image = std::move(reduced.value);
  }
  *out = std::move(image);
  return {};
}

namespace {

struct Writer {
  PngContext ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

bool WriteAll(Writer *w, FILE *file, const PixelBuffer &image) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_init_io(w->png, file);
  png_set_IHDR(w->png, w->info, image.width(), image.height(), 8,
               image.layout() == PixelLayout::RGBA ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w->png, w->info);
  for (uint32_t y = 0; y < image.height(); ++y) png_write_row(w->png, image.row(y));
  png_write_end(w->png, nullptr);
  return true;
}

}  // namespace

Status EncodePng(FILE *file, const std::string &path, const PixelBuffer &image) {
  Writer w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.ctx, OnPngError, OnPngWarning);
  if (w.png) w.info = png_create_info_struct(w.png);
  if (!w.png || !w.info) return Fail(Code::OutOfMemory, path, "cannot create a PNG writer");
  if (!WriteAll(&w, file, image))
    return Fail(w.ctx.write_error ? Code::WriteFailed : Code::Internal, path,
                w.ctx.message[0] ? w.ctx.message : "libpng error");
  return {};
}

}  // namespace imageio::internal
