// Photo files for the tests: read and written once here, so the test helpers of the engine
// folders need nothing of the image layer.
#ifndef LUMETTA_TEST_PHOTO_H
#define LUMETTA_TEST_PHOTO_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumetta_test {

// The photo at `path` as rows of red, green, blue with no padding. False when it cannot be read.
bool ReadRgb(const std::string &path, int32_t *w, int32_t *h, std::vector<uint8_t> *rgb);

// Writes rows of red, green, blue, `pitch` bytes apart, as a PNG. False when it cannot be written.
bool WritePngRgb(const std::string &path, const uint8_t *rgb, int32_t w, int32_t h, int64_t pitch);

}  // namespace lumetta_test

#endif
