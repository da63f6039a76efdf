// Deterministic text for the control tests: a private fontconfig file naming only the faces of
// fonts-dejavu-core, set before anything asks fontconfig; and golden bitmaps as PNG files.
#ifndef QUINDLE_TEXT_TEST_UTIL_H
#define QUINDLE_TEXT_TEST_UTIL_H

#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quindle/QuiText.h"

namespace quindle_text_test {

inline const bool kPrivateFonts = [] {
  setenv("FONTCONFIG_FILE", QUINDLE_CONTROLS_TESTDATA "/fonts.conf", 1);
  return true;
}();

// A bitmap block's pixels: bytes R, G, B, A, rows from the top.
struct Rgba {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  const uint8_t *At(int x, int y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline Rgba FromBlock(const uint8_t *block) {
  Rgba out;
  if (!block) return out;
  const auto *h = reinterpret_cast<const PubQuindle::tagBITMAPINFOHEADER *>(block);
  out.width = h->biWidth;
  out.height = h->biHeight;
  const uint8_t *bits = block + sizeof(PubQuindle::tagBITMAPINFOHEADER);
  out.bytes.assign(bits, bits + static_cast<size_t>(out.width) * out.height * 4);
  return out;
}

inline bool WritePng(const std::string &path, const Rgba &image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, image.bytes.data(), 0, nullptr) != 0;
}

inline bool ReadPng(const std::string &path, Rgba *out) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  out->width = static_cast<int>(png.width);
  out->height = static_cast<int>(png.height);
  out->bytes.assign(PNG_IMAGE_SIZE(png), 0);
  return png_image_finish_read(&png, nullptr, out->bytes.data(), 0, nullptr) != 0;
}

// Compares with testdata/golden/NAME.png: the same size and every byte within `tolerance`.
// LUMETTA_UPDATE_GOLDEN=1 writes the reference instead. An empty string means they match.
inline std::string CompareGolden(const std::string &name, const Rgba &image, int tolerance) {
  std::string path = std::string(QUINDLE_CONTROLS_TESTDATA) + "/golden/" + name + ".png";
  if (const char *update = std::getenv("LUMETTA_UPDATE_GOLDEN"); update && std::strcmp(update, "1") == 0)
    return WritePng(path, image) ? std::string() : "cannot write " + path;
  Rgba golden;
  if (!ReadPng(path, &golden)) return "cannot read " + path;
  if (golden.width != image.width || golden.height != image.height)
    return name + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) + " against " +
           std::to_string(golden.width) + "x" + std::to_string(golden.height);
  int worst = 0;
  for (size_t i = 0; i < golden.bytes.size(); ++i) worst = std::max(worst, std::abs(golden.bytes[i] - image.bytes[i]));
  if (worst > tolerance) return name + ": a byte differs by " + std::to_string(worst);
  return std::string();
}

}  // namespace quindle_text_test

#endif
