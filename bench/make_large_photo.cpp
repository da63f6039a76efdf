// Makes a large benchmark photo from a small test photo: bilinear upscaling to the requested
// size, a fixed pseudo-random grain so the result compresses like a camera photo rather than a
// smooth blow-up, and a JPEG at quality 92. --group lays test photos at their own size onto a
// grey canvas at the given corners (a group photo of their faces), with the same grain.
//
//   make_large_photo <source> <output.jpg> <width> <height>
//   make_large_photo --group <output.jpg> <width> <height> <source> <x> <y> [<source> <x> <y>...]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio.h"

namespace {

uint8_t Grain(uint32_t *rng, double v) {
  *rng ^= *rng << 13;
  *rng ^= *rng >> 17;
  *rng ^= *rng << 5;
  const long g = long(*rng % 17) - 8;  // -8..8 levels
  return uint8_t(std::max(0L, std::min(255L, std::lround(v) + g)));
}

int Group(int argc, char **argv) {
  const long w = strtol(argv[3], nullptr, 10), h = strtol(argv[4], nullptr, 10);
  if (w <= 0 || h <= 0 || w > 20000 || h > 20000 || (argc - 5) % 3 != 0 || argc < 8) {
    fprintf(stderr, "usage: %s --group <output.jpg> <width> <height> <source> <x> <y>...\n", argv[0]);
    return 2;
  }
  imageio::Result<imageio::PixelBuffer> out = imageio::PixelBuffer::Create(uint32_t(w), uint32_t(h), imageio::PixelLayout::RGB);
  if (!out.ok()) return 1;
  for (long y = 0; y < h; ++y) std::fill(out.value.row(uint32_t(y)), out.value.row(uint32_t(y)) + 3 * w, uint8_t(118));
  for (int i = 5; i + 2 < argc; i += 3) {
    imageio::Result<imageio::PixelBuffer> src = imageio::ReadImage(argv[i]);
    if (!src.ok()) {
      fprintf(stderr, "make_large_photo: %s\n", src.status.message.c_str());
      return 1;
    }
    const long x0 = strtol(argv[i + 1], nullptr, 10), y0 = strtol(argv[i + 2], nullptr, 10);
    const imageio::PixelBuffer &s = src.value;
    for (long y = 0; y < long(s.height()); ++y)
      for (long x = 0; x < long(s.width()); ++x)
        if (x0 + x >= 0 && x0 + x < w && y0 + y >= 0 && y0 + y < h)
          std::copy_n(s.row(uint32_t(y)) + 3 * x, 3, out.value.row(uint32_t(y0 + y)) + 3 * (x0 + x));
  }
  uint32_t rng = 0x9E3779B9u;
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < 3 * w; ++x) out.value.row(uint32_t(y))[x] = Grain(&rng, out.value.row(uint32_t(y))[x]);
  imageio::Status st = imageio::WriteJpeg(argv[2], out.value, {92});
  if (!st.ok()) {
    fprintf(stderr, "make_large_photo: %s\n", st.message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--group") return Group(argc, argv);
  if (argc != 5) {
    fprintf(stderr, "usage: %s <source> <output.jpg> <width> <height>\n", argv[0]);
    return 2;
  }
  const long w = strtol(argv[3], nullptr, 10), h = strtol(argv[4], nullptr, 10);
  if (w <= 0 || h <= 0 || w > 20000 || h > 20000) {
    fprintf(stderr, "make_large_photo: bad size %s x %s\n", argv[3], argv[4]);
    return 2;
  }
  imageio::Result<imageio::PixelBuffer> src = imageio::ReadImage(argv[1]);
  if (!src.ok()) {
    fprintf(stderr, "make_large_photo: %s\n", src.status.message.c_str());
    return 1;
  }
  imageio::Result<imageio::PixelBuffer> out = imageio::PixelBuffer::Create(uint32_t(w), uint32_t(h), imageio::PixelLayout::RGB);
  if (!out.ok()) {
    fprintf(stderr, "make_large_photo: %s\n", out.status.message.c_str());
    return 1;
  }
  const imageio::PixelBuffer &s = src.value;
  const double sx = double(s.width()) / w, sy = double(s.height()) / h;
  uint32_t rng = 0x9E3779B9u;  // xorshift32: the same grain on every build
  for (long y = 0; y < h; ++y) {
    // Pixel centres map onto pixel centres.
    const double fy = std::max(0.0, std::min((y + 0.5) * sy - 0.5, double(s.height() - 1)));
    const uint32_t y0 = uint32_t(fy), y1 = std::min(y0 + 1, s.height() - 1);
    const double wy = fy - y0;
    uint8_t *d = out.value.row(uint32_t(y));
    for (long x = 0; x < w; ++x, d += 3) {
      const double fx = std::max(0.0, std::min((x + 0.5) * sx - 0.5, double(s.width() - 1)));
      const uint32_t x0 = uint32_t(fx), x1 = std::min(x0 + 1, s.width() - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        const double top = s.row(y0)[x0 * 3 + c] * (1 - wx) + s.row(y0)[x1 * 3 + c] * wx;
        const double bottom = s.row(y1)[x0 * 3 + c] * (1 - wx) + s.row(y1)[x1 * 3 + c] * wx;
        d[c] = Grain(&rng, double(std::lround(top * (1 - wy) + bottom * wy)));
      }
    }
  }
  imageio::Status st = imageio::WriteJpeg(argv[2], out.value, {92});
  if (!st.ok()) {
    fprintf(stderr, "make_large_photo: %s\n", st.message.c_str());
    return 1;
  }
  return 0;
}
