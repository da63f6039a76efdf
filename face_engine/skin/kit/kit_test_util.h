// Helpers shared by the kit tests: the test photo as BGR rows, and pooled memory.
#ifndef VS31_KIT_TEST_UTIL_H
#define VS31_KIT_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

#include "mmem.h"

namespace kit_test {

// A BGR image with rows `pitch` bytes apart.
struct Bgr {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  std::vector<uint8_t> pixels;
  uint8_t *row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * pitch; }
  const uint8_t *row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * pitch; }
};

// The named PNG photo of tests/data as BGR rows (libpng's own conversion); empty on failure.
inline Bgr LoadPhoto(const std::string &name) {
  Bgr out;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(LUMETTA_TEST_DATA) + "/" + name;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
  png.format = PNG_FORMAT_BGR;
  out.width = static_cast<int32_t>(png.width);
  out.height = static_cast<int32_t>(png.height);
  out.pitch = (out.width * 3 + 3) & ~3;
  out.pixels.assign(static_cast<size_t>(out.pitch) * out.height, 0);
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), out.pitch, nullptr)) {
    png_image_free(&png);
    return Bgr{};
  }
  return out;
}

// A pool over its own block, released with the object.
class Pool {
 public:
  explicit Pool(size_t bytes) : block_(bytes), pool_(MMemMgrCreate(block_.data(), block_.size())) {}
  MMemMgrHandle get() const { return pool_; }

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_;
};

}  // namespace kit_test

#endif  // VS31_KIT_TEST_UTIL_H
