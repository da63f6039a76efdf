// What the screen watchers share: a hash of a grabbed rectangle and its picture as a PPM file.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>

namespace screen_grab {

// FNV-1a over the grab's colour bytes (the padding byte of each pixel left out).
inline uint64_t Hash(const XImage *image) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < image->height; ++y) {
    const unsigned char *row = reinterpret_cast<const unsigned char *>(image->data) + size_t(y) * image->bytes_per_line;
    for (int x = 0; x < image->width * 4; ++x) {
      if ((x & 3) == 3) continue;
      h = (h ^ row[x]) * 1099511628211ull;
    }
  }
  return h;
}

inline void WritePpm(const XImage *image, const char *path) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(const_cast<XImage *>(image), x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
}

}  // namespace screen_grab
