// Screenshots of what the X server shows (native widgets and pop-up windows included) for the
// window test programs: an area of a GDK window as top-down RGB rows, written as a PNG and
// compared with a reference, with a one-line account on standard output.
#ifndef QUINDLE_TOOLS_GDK_SHOT_H
#define QUINDLE_TOOLS_GDK_SHOT_H

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "viewer.h"

namespace quindle_viewer {

// Empty when the area cannot be read.
inline std::vector<uint8_t> GrabGdkWindow(GdkWindow *window, int width, int height) {
  std::vector<uint8_t> rgb;
  GdkPixbuf *pb = window ? gdk_pixbuf_get_from_window(window, 0, 0, width, height) : nullptr;
  if (!pb) return rgb;
  int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar *px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(px[y * stride + x * channels + c]);
  g_object_unref(pb);
  return rgb;
}

// Writes shot `n` as `out` and compares it with `ref`; prints "shot N matches" or "differs"; true
// when written and within `tolerance` per channel.
inline bool WriteAndCompareShot(int n, const std::vector<uint8_t> &rgb, int width, int height, const std::string &out,
                                const std::string &ref, int tolerance) {
  int rw = 0, rh = 0;
  std::vector<uint8_t> want;
  bool written = !rgb.empty() && WritePng(out, width, height, rgb);
  bool have_ref = ReadPng(ref, &rw, &rh, &want) && rw == width && rh == height;
  FrameDiff d;
  if (have_ref) d = CompareFrames(rgb, want, width, height, tolerance);
  bool match = written && have_ref && d.over == 0;
  if (!written) std::printf("cannot write %s\n", out.c_str());
  if (!have_ref) std::printf("no reference %s of %dx%d\n", ref.c_str(), width, height);
  std::printf("shot %d %s (worst %d, %zu of %zu channels over %d)\n", n, match ? "matches" : "differs", d.worst, d.over,
              d.channels, tolerance);
  std::fflush(stdout);
  return match;
}

// Shot `n` of a series: written as PREFIX-N.png and compared with the N-th reference.
inline bool WriteAndCompareShot(const ShotOptions &options, int n, const std::vector<uint8_t> &rgb, int width,
                                int height) {
  const std::string ref =
      n >= 1 && static_cast<size_t>(n) <= options.refs.size() ? options.refs[static_cast<size_t>(n) - 1] : std::string();
  return WriteAndCompareShot(n, rgb, width, height, options.prefix + "-" + std::to_string(n) + ".png", ref,
                             options.tolerance);
}

}  // namespace quindle_viewer

#endif
