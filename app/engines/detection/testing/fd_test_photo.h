// Test support: the shared test photos decoded to 8-bit grey (libjpeg, libpng).
#ifndef LUMETTA_DETECTION_FD_TEST_PHOTO_H
#define LUMETTA_DETECTION_FD_TEST_PHOTO_H

#include <cstdint>
#include <string>
#include <vector>

struct FDTestGrey {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of `width` bytes
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes <test data>/<name> (.jpg or .png) to grey; empty on failure.
FDTestGrey fdLoadTestGrey(const std::string &name);

#endif  // LUMETTA_DETECTION_FD_TEST_PHOTO_H
