// shot_diff: where two screenshots of one size differ.
//
//   shot_diff <a.png> <b.png> <tolerance> [<x0> <y0> <x1> <y1>]
//
// Prints "changed N box X0 Y0 X1 Y1" (pixels with a channel differing by more than the tolerance,
// and their bounding box, X1 and Y1 past the last) or "changed 0"; with a rectangle, only the
// pixels inside it count. 0 when both were read, 2 when not or when their sizes differ.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer.h"

int main(int argc, char **argv) {
  if (argc != 4 && argc != 8) {
    std::fprintf(stderr, "usage: shot_diff a.png b.png tolerance [x0 y0 x1 y1]\n");
    return 2;
  }
  int aw = 0, ah = 0, bw = 0, bh = 0;
  std::vector<uint8_t> a, b;
  if (!quindle_viewer::ReadPng(argv[1], &aw, &ah, &a) || !quindle_viewer::ReadPng(argv[2], &bw, &bh, &b) || aw != bw ||
      ah != bh) {
    std::fprintf(stderr, "shot_diff: cannot read both, or their sizes differ\n");
    return 2;
  }
  const int tolerance = std::atoi(argv[3]);
  int rx0 = 0, ry0 = 0, rx1 = aw, ry1 = ah;
  if (argc == 8) rx0 = std::atoi(argv[4]), ry0 = std::atoi(argv[5]), rx1 = std::atoi(argv[6]), ry1 = std::atoi(argv[7]);
  size_t changed = 0;
  int x0 = aw, y0 = ah, x1 = 0, y1 = 0;
  for (int y = std::max(0, ry0); y < std::min(ah, ry1); ++y)
    for (int x = std::max(0, rx0); x < std::min(aw, rx1); ++x) {
      const size_t i = (size_t(y) * aw + x) * 3;
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs |= std::abs(int(a[i + c]) - int(b[i + c])) > tolerance;
      if (!differs) continue;
      ++changed;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  if (changed) std::printf("changed %zu box %d %d %d %d\n", changed, x0, y0, x1, y1);
  else std::printf("changed 0\n");
  return 0;
}
