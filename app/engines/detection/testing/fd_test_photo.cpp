// Decoding of the test photos to grey. JPEG through libjpeg's own grey conversion; PNG through
// libpng with RGB reduced by the same integer weights (0.299, 0.587, 0.114 in 1/1,024).
#include "fd_test_photo.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

namespace {

std::string DataPath(const std::string &name) {
  // The environment variable wins over the directory compiled in, and with neither set the path is
  // relative to the working directory.
  const char *dir = std::getenv("LUMETTA_TEST_DATA");
#ifdef LUMETTA_TEST_DATA
  if (!dir) dir = LUMETTA_TEST_DATA;
#endif
  return std::string(dir ? dir : ".") + "/" + name;
}

FDTestGrey DecodeJpeg(FILE *f) {
  FDTestGrey out;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // This has to follow jpeg_read_header, which sets the output colour space to a default, and
  // precede jpeg_start_decompress, which fixes the output size and format used below.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int32_t>(cinfo.output_width);
  out.height = static_cast<int32_t>(cinfo.output_height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.width;
    // Each call advances output_scanline, which both selects the next destination row and ends the
    // loop.
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

FDTestGrey DecodePng(FILE *f) {
  FDTestGrey out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error callbacks were given, so libpng reports a failure by jumping back here, and a damaged
  // file gives an empty result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // These four transforms bring palette, low-depth, 16-bit, alpha and grey files to one layout of
  // three 8-bit channels, which the 3-byte pixel stride below relies on. png_read_update_info then
  // applies them to info before the rows are read.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  const auto w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * w * 3;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  out.width = static_cast<int32_t>(w);
  out.height = static_cast<int32_t>(h);
  out.pixels.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const uint8_t *p = &rgb[3 * i];
    // The weights sum to 1,024, so white stays white: 255 x 1,024 >> 10 = 255.
    out.pixels[i] = static_cast<uint8_t>((306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10);
  }
  return out;
}

}  // namespace

FDTestGrey fdLoadTestGrey(const std::string &name) {
  FILE *f = std::fopen(DataPath(name).c_str(), "rb");
  if (!f) return {};
  // The match is case-sensitive and needs at least one character before the ending; every other
  // name goes to the JPEG decoder.
  const bool is_png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  FDTestGrey out = is_png ? DecodePng(f) : DecodeJpeg(f);
  std::fclose(f);
  return out;
}
