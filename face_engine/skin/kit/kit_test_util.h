// Helpers shared by the kit tests: the test photo as BGR rows, and pooled memory.
#ifndef VS31_KIT_TEST_UTIL_H
#define VS31_KIT_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "imageio.h"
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

// The named photo of tests/data, converted to BGR; empty on failure.
inline Bgr LoadPhoto(const std::string &name) {
  Bgr out;
  auto read = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/" + name, imageio::PixelLayout::RGB);
  if (!read.ok()) return out;
  const imageio::PixelBuffer &img = read.value;
  out.width = static_cast<int32_t>(img.width());
  out.height = static_cast<int32_t>(img.height());
  out.pitch = (out.width * 3 + 3) & ~3;
  out.pixels.assign(static_cast<size_t>(out.pitch) * out.height, 0);
  for (int32_t y = 0; y < out.height; ++y) {
    const uint8_t *s = img.row(static_cast<uint32_t>(y));
    uint8_t *d = out.row(y);
    for (int32_t x = 0; x < out.width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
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
