// Test support: the shared test photos decoded to 8-bit grey (libjpeg, libpng), and the detector's
// 4:2:0 input over planes of the caller.
#ifndef LUMETTA_DETECTION_FD_TEST_PHOTO_H
#define LUMETTA_DETECTION_FD_TEST_PHOTO_H

#include <cstdint>
#include <string>
#include <vector>

#include "calyface.h" /* EngineImage */

struct FDTestGrey {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of `width` bytes
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes <test data>/<name> (.jpg or .png) to grey; empty on failure.
FDTestGrey fdLoadTestGrey(const std::string &name);

// A three-plane 4:2:0 image (format 0x601) of width x height over the given planes, each chroma
// plane width / 2 bytes a row.
inline EngineImage fdTestI420Image(int32_t width, int32_t height, uint8_t *y, uint8_t *u, uint8_t *v) {
  EngineImage e{};
  e.format = 0x601;
  e.width = width;
  e.height = height;
  e.planes[0] = y;
  e.planes[1] = u;
  e.planes[2] = v;
  e.pitches[0] = width;
  e.pitches[1] = e.pitches[2] = width / 2;
  return e;
}

#endif  // LUMETTA_DETECTION_FD_TEST_PHOTO_H
