// makeup_screen_regions: where two screenshots of the program's photo differ, counted against
// the regions of the labelled portrait's face.
//
//   makeup_screen_regions PORTRAITS BEFORE.png AFTER.png [PANEL]
//
// Both shots show the photo area of the edit view. The photo's rectangle is found in BEFORE (the
// pixels unlike the view's background at its corner); the labelled points are scaled into it.
// A pixel counts as changed when a channel differs by more than 2. Prints
//   photo X Y W H
//   eyes=E lips=L elsewhere=O               (no PANEL: the eyes with the brows, and the lips)
//   region PANEL NAME inside=I outside=O mean=R,G,B before=R,G,B
//                                           (PANEL: that effect panel's region, and the mean
//                                           colour of its changed pixels in AFTER and BEFORE)
// Regions are the boxes of the face's points, widened by a quarter of the eye-corner distance
// (the program finds the points itself, up to about 0.06 of that distance off) and by two
// screen pixels for the view's scaling. 0 done, 2 bad arguments, 3 a shot or the portrait missing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "makeup_render_support.h"
#include "viewer.h"

namespace {

using namespace makeup_render;

struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t *At(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

bool Differs(const uint8_t *a, const uint8_t *b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tolerance) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: makeup_screen_regions PORTRAITS BEFORE.png AFTER.png [PANEL]\n");
    return 2;
  }
  RenderPortrait portrait = LoadRenderPortrait(argv[1]);
  Shot before, after;
  if (!portrait.photo || !quindle_viewer::ReadPng(argv[2], &before.w, &before.h, &before.rgb) ||
      !quindle_viewer::ReadPng(argv[3], &after.w, &after.h, &after.rgb) || before.w != after.w || before.h != after.h ||
      before.w < 2 || before.h < 2)
    return 3;
  // The photo: the bounding box of what differs from the background, scanned along the middle
  // row and the middle column of the photo's span.
  const uint8_t *back = before.At(before.w - 1, 0);
  int left = before.w, right = -1, top = before.h, bottom = -1;
  for (int x = 0; x < before.w; ++x)
    if (Differs(before.At(x, before.h / 2), back, 6)) left = std::min(left, x), right = std::max(right, x);
  if (right < left) return 3;
  for (int y = 0; y < before.h; ++y)
    if (Differs(before.At((left + right) / 2, y), back, 6)) top = std::min(top, y), bottom = std::max(bottom, y);
  const double scale = double(right - left + 1) / portrait.w;
  std::printf("photo %d %d %d %d\n", left, top, right - left + 1, int(portrait.h * scale + 0.5));
  auto on_screen = [&](FaceRegion r) {
    return FaceRegion{left + r.left * scale - 2, top + r.top * scale - 2, left + r.right * scale + 2,
                      top + r.bottom * scale + 2};
  };
  std::vector<FaceRegion> regions;
  std::string name;
  int panel = -1;
  if (argc == 5) {
    panel = std::atoi(argv[4]);
    for (const PanelRegion &r : PanelRegions()) {
      if (r.panel != panel) continue;
      FaceRegion box = PointBox(portrait, r.points);
      box.bottom += r.below * EyeCornerDistance(portrait);
      regions.push_back(on_screen(box));
      name = r.name;
    }
    if (regions.empty()) return 2;
  } else {
    regions = {on_screen(PointBox(portrait, {{19, 62}})), on_screen(PointBox(portrait, {{75, 94}}))};
  }
  std::vector<long> inside(regions.size(), 0);
  double sum[3] = {}, was[3] = {};
  long elsewhere = 0;
  // With MAKEUP_REGIONS_DIFF set, a picture of the changes there: inside the regions grey,
  // elsewhere red, the regions' outlines blue.
  std::vector<uint8_t> marks(before.rgb.size(), 0);
  for (int y = 0; y < before.h; ++y)
    for (int x = 0; x < before.w; ++x) {
      uint8_t *mark = &marks[(size_t(y) * before.w + x) * 3];
      for (const FaceRegion &r : regions)
        if (r.Contains(x, y) && !r.Contains(x - 1, y - 1) + !r.Contains(x + 1, y + 1)) mark[2] = 255;
      if (!Differs(before.At(x, y), after.At(x, y), 2)) continue;
      size_t i = 0;
      while (i < regions.size() && !regions[i].Contains(x, y)) ++i;
      if (i < regions.size()) {
        ++inside[i];
        if (i == 0)
          for (int c = 0; c < 3; ++c) sum[c] += after.At(x, y)[c], was[c] += before.At(x, y)[c];
        mark[0] = mark[1] = mark[2] = 160;
      } else {
        ++elsewhere;
        mark[0] = 255;
      }
    }
  if (const char *diff = std::getenv("MAKEUP_REGIONS_DIFF")) quindle_viewer::WritePng(diff, before.w, before.h, marks);
  if (panel >= 0) {
    const double n = inside[0] ? double(inside[0]) : 1.0;
    std::printf("region %d %s inside=%ld outside=%ld mean=%.0f,%.0f,%.0f before=%.0f,%.0f,%.0f\n", panel, name.c_str(),
                inside[0], elsewhere, sum[0] / n, sum[1] / n, sum[2] / n, was[0] / n, was[1] / n, was[2] / n);
  } else {
    std::printf("eyes=%ld lips=%ld elsewhere=%ld\n", inside[0], inside[1], elsewhere);
  }
  return 0;
}
