/*
 * Turns a photo file into packed YUYV in steps the caller chains: ReadRgb decodes it to RGB, Pad
 * grows it by its edge pixels, and Yuyv packs it in pixel pairs.
 */
#include "kpl_data.h"

#include <algorithm>
#include <cstring>

#include "imageio.h"

namespace kpldata {

bool ReadRgb(const std::string &path, Rgb *out) {
  auto img = imageio::ReadImage(path);
  // A failed read returns before `out` is touched.
  if (!img.ok()) return false;
  out->w = int(img.value.width()), out->h = int(img.value.height());
  const int bpp = img.value.bytes_per_pixel();
  out->px.resize(size_t(out->w) * out->h * 3);
  for (int y = 0; y < out->h; ++y)
    for (int x = 0; x < out->w; ++x)
      std::memcpy(&out->px[(size_t(y) * out->w + x) * 3], img.value.row(uint32_t(y)) + x * bpp, 3);
  return true;
}

Rgb Pad(const Rgb &in, int pad) {
  Rgb out;
  // A 5 wide photo with pad 1 comes to 7 and is rounded up to 8; the extra column falls on the
  // right.
  out.w = (in.w + 2 * pad + 1) & ~1, out.h = in.h + 2 * pad;
  out.px.resize(size_t(out.w) * out.h * 3);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const int sx = std::clamp(x - pad, 0, in.w - 1), sy = std::clamp(y - pad, 0, in.h - 1);
      std::memcpy(&out.px[(size_t(y) * out.w + x) * 3], in.at(sx, sy), 3);
    }
  return out;
}

// Needs an even width, as Pad gives: an odd last column has no partner and its bytes stay zero.
std::vector<uint8_t> Yuyv(const Rgb &p) {
  std::vector<uint8_t> out(size_t(p.w) * p.h * 2);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x + 1 < p.w; x += 2) {
      uint8_t *d = &out[(size_t(y) * p.w + x) * 2];
      const uint8_t *a = p.at(x, y), *b = p.at(x + 1, y);
      // The weights sum to 256, so white stays 255.
      auto Y = [](const uint8_t *c) { return uint8_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8); };
      const int r = (a[0] + b[0]) / 2, g = (a[1] + b[1]) / 2, bl = (a[2] + b[2]) / 2;
      d[0] = Y(a), d[2] = Y(b);
      // Each chroma row's weights sum to zero, so any grey gives 128.
      d[1] = uint8_t(std::clamp(((-43 * r - 85 * g + 128 * bl) >> 8) + 128, 0, 255));
      d[3] = uint8_t(std::clamp(((128 * r - 107 * g - 21 * bl) >> 8) + 128, 0, 255));
    }
  return out;
}

}  // namespace kpldata
