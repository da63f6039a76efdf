// Writes scrambled mask files and description files for the template tests.
#pragma once

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "style_res_test_util.h"
#include "template_scramble.h"

namespace style_test {

// A grey (channels 1) or RGB (channels 3) picture of w x h whose pixel (x, y) channel c is
// (x * 7 + y * 13 + c * 50 + seed) & 255, as PNG bytes.
inline std::vector<uint8_t> PatternPng(int w, int h, int channels, int seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w * h * channels));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) px[static_cast<size_t>((y * w + x) * channels + c)] = uint8_t((x * 7 + y * 13 + c * 50 + seed) & 255);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// A grey JPEG of w x h whose pixel (x, y) is value(x, y), baseline or progressive.
template <typename Value>
std::vector<uint8_t> GreyJpeg(int w, int h, Value value, bool progressive = false) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = value(x, static_cast<int>(cinfo.next_scanline));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + size);
  std::free(mem);
  return out;
}

// A grey JPEG of w x h filled with `value`.
inline std::vector<uint8_t> FlatGreyJpeg(int w, int h, uint8_t value) {
  return GreyJpeg(w, h, [value](int, int) { return value; });
}

// The scrambled file form of picture bytes.
inline std::string Scrambled(std::vector<uint8_t> picture) {
  ScrambleTemplateBody(picture.data(), picture.size());
  return std::string(kTemplateSignature, 3) + std::string(picture.begin(), picture.end());
}

}  // namespace style_test
