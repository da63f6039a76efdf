// Writes the photos the headless chain is shown on, made from the test portraits: a photo
// without a face (the flag beside the first portrait), six faces on one photo (three of each
// portrait), the first portrait turned a quarter clockwise, and a damaged JPEG (its first half
// followed by noise).
//
//   make_chain_photos <tests/data folder> <output folder>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imageio.h"

namespace {

bool Save(const std::string &path, const imageio::PixelBuffer &p) {
  const imageio::Status s = imageio::WriteJpeg(path, p);
  if (!s.ok()) std::fprintf(stderr, "make_chain_photos: %s: %s\n", path.c_str(), s.message.c_str());
  return s.ok();
}

// Nearest-neighbour copy of `src` into the w x h cell of `dst` at (x0, y0).
void Paste(const imageio::PixelBuffer &src, imageio::PixelBuffer *dst, uint32_t x0, uint32_t y0, uint32_t w,
           uint32_t h) {
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *s = src.row(y * src.height() / h) + 3 * (x * src.width() / w);
      uint8_t *d = dst->row(y0 + y) + 3 * (x0 + x);
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_chain_photos <tests/data folder> <output folder>\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  auto grace = imageio::ReadImage(in + "/grace_hopper.jpg");
  auto astro = imageio::ReadImage(in + "/astronaut.png");
  if (!grace.ok() || !astro.ok()) {
    std::fprintf(stderr, "make_chain_photos: the test portraits cannot be read\n");
    return 1;
  }
  const imageio::PixelBuffer &g = grace.value;
  // The flag at the top left, no face in it.
  auto flag = imageio::PixelBuffer::Create(150, 200, imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 150; ++x)
      for (int c = 0; c < 3; ++c) flag.value.row(y)[3 * x + c] = g.row(y)[3 * x + c];
  bool ok = Save(out + "/no_face.jpg", flag.value);
  // Six faces: cells of 400 x 469 pixels, three columns, two rows.
  const uint32_t cw = 400, ch = 469;
  auto six = imageio::PixelBuffer::Create(3 * cw, 2 * ch, imageio::PixelLayout::RGB);
  for (uint32_t i = 0; i < 6; ++i)
    Paste(i % 2 ? astro.value : g, &six.value, (i % 3) * cw, (i / 3) * ch, cw, ch);
  ok &= Save(out + "/six_faces.jpg", six.value);
  // A quarter turn clockwise: stored pixel (x, y) goes to (H - 1 - y, x).
  auto turned = imageio::PixelBuffer::Create(g.height(), g.width(), imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < g.height(); ++y)
    for (uint32_t x = 0; x < g.width(); ++x)
      for (int c = 0; c < 3; ++c) turned.value.row(x)[3 * (g.height() - 1 - y) + c] = g.row(y)[3 * x + c];
  ok &= Save(out + "/rotated.jpg", turned.value);
  // Damaged: the first half of the file, then noise.
  std::ifstream f(in + "/grace_hopper.jpg", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  bytes.resize(bytes.size() / 2);
  uint32_t seed = 12345;
  for (int i = 0; i < 4096; ++i) seed = seed * 1103515245u + 12345u, bytes.push_back(char(seed >> 24));
  std::ofstream d(out + "/damaged.jpg", std::ios::binary);
  d.write(bytes.data(), std::streamsize(bytes.size()));
  ok &= bool(d);
  return ok ? 0 : 1;
}
