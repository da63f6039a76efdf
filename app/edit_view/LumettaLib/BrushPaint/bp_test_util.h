// Pixel readers shared by the brush-paint tests.
#ifndef LUMETTA_BP_TEST_UTIL_H
#define LUMETTA_BP_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brush_paint.h"

namespace bp_test {

// The image's pixels row after row, without the row padding.
inline std::vector<uint8_t> Pixels(const BPOffscreen *img) {
  std::vector<uint8_t> out;
  const int bpp = img->dwPixelArrayFormat == MPAF_GRAY8 ? 1 : 3;
  for (int y = 0; y < img->lHeight; ++y) {
    const uint8_t *row = img->ppu8Plane[0] + static_cast<ptrdiff_t>(y) * img->lPitch[0];
    out.insert(out.end(), row, row + img->lWidth * bpp);
  }
  return out;
}

// The byte at column x of row y.
inline uint8_t At(const BPOffscreen *img, int x, int y) {
  return img->ppu8Plane[0][static_cast<ptrdiff_t>(y) * img->lPitch[0] + x];
}

}  // namespace bp_test

#endif  // LUMETTA_BP_TEST_UTIL_H
