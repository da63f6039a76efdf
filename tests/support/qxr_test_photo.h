// Test support of the region extractor: a test photo as a format-16 image (B, G, R) with its
// labelled faces, a pool over a block of its own, and PNG writing of masks and images when
// LUMETTA_WRITE_IMAGES names a folder.
#ifndef OVANTIS_QXR_TEST_PHOTO_H
#define OVANTIS_QXR_TEST_PHOTO_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "facedata.h"
#include "mmem_test_pool.h"
#include "test_photo.h"
#include "qxr_image.h"

namespace qxr_test {

using Pool = lumetta_test::MMemPool;

struct Photo {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> bgr;  // rows of pitch bytes
  lumetta::facedata::PhotoLabel label;

  QXRImage Image() {
    QXRImage img{};
    img.format = QXR_FMT_BGR;
    img.width = width;
    img.height = height;
    img.planes[0] = bgr.data();
    img.pitches[0] = static_cast<uint32_t>(pitch);
    return img;
  }
};

// Loads tests/data/<name> and, when there is one, its label <stem>.json.
inline bool LoadPhoto(const std::string &name, Photo *out) {
  const std::string dir = LUMETTA_TEST_DATA;
  std::vector<uint8_t> rgb;
  if (!lumetta_test::ReadRgb(dir + "/" + name, &out->width, &out->height, &rgb)) return false;
  out->pitch = qxr_pitch4(int64_t{out->width} * 3);
  out->bgr.assign(static_cast<size_t>(out->pitch) * out->height, 0);
  for (int32_t y = 0; y < out->height; ++y) {
    const uint8_t *s = &rgb[static_cast<size_t>(y) * out->width * 3];
    uint8_t *d = &out->bgr[static_cast<size_t>(y) * out->pitch];
    for (int32_t x = 0; x < out->width; ++x) {
      d[3 * x] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x];
    }
  }
  std::string error;
  const std::string stem = name.substr(0, name.rfind('.'));
  out->label = {};
  lumetta::facedata::ReadPhotoLabel(dir + "/" + stem + ".json", &out->label, &error);
  return true;
}

// Writes rows of 1 (grey) or 3 (B, G, R) bytes a pixel as a PNG in $LUMETTA_WRITE_IMAGES.
inline void WriteImage(const std::string &name, const uint8_t *data, int32_t w, int32_t h, int32_t pitch,
                       int channels) {
  const char *dir = std::getenv("LUMETTA_WRITE_IMAGES");
  if (!dir || !*dir) return;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *d = &rgb[static_cast<size_t>(y) * w * 3];
    const uint8_t *s = data + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) d[3 * x + c] = channels == 1 ? s[x] : s[3 * x + 2 - c];
  }
  lumetta_test::WritePngRgb(std::string(dir) + "/" + name, rgb.data(), w, h, int64_t{w} * 3);
}

}  // namespace qxr_test

#endif
