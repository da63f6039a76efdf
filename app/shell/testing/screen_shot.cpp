// screen_shot: a rectangle of the X screen as a PNG, compared with a reference.
//
//   screen_shot <x> <y> <width> <height> <out.png> [<reference.png> <tolerance>]
//
// 0 written (and within the tolerance per channel), 1 the reference is missing, of another size
// or differs, 3 nothing could be read or written, 4 no display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer.h"

int main(int argc, char **argv) {
  if (argc != 6 && argc != 8) {
    std::fprintf(stderr, "usage: screen_shot x y width height out.png [reference.png tolerance]\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) return 4;
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  GdkPixbuf *shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
  if (!shot) return 3;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar *pixels = gdk_pixbuf_get_pixels(shot);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      for (int c = 0; c < 3; ++c) rgb[(size_t(row) * w + col) * 3 + c] = pixels[row * stride + col * channels + c];
  g_object_unref(shot);
  if (!quindle_viewer::WritePng(argv[5], w, h, rgb)) return 3;
  if (argc == 6) return 0;
  int rw = 0, rh = 0;
  std::vector<uint8_t> reference;
  if (!quindle_viewer::ReadPng(argv[6], &rw, &rh, &reference) || rw != w || rh != h) {
    std::fprintf(stderr, "screen_shot: no reference of %dx%d at %s\n", w, h, argv[6]);
    return 1;
  }
  quindle_viewer::FrameDiff diff = quindle_viewer::CompareFrames(rgb, reference, w, h, std::atoi(argv[7]));
  std::printf("screen_shot: worst %d, %zu of %zu channels over the tolerance\n", diff.worst, diff.over, diff.channels);
  return diff.over ? 1 : 0;
}
