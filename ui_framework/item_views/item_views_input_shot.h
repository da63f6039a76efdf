// Shared by the item views' xdotool programs: the options --shot OUT --ref REF --shot-after N
// [--shot-tolerance T], and the shot of the first frame drawn after the N-th selection end,
// written, compared with REF and reported as "shot: ...", after which the viewer quits.
#ifndef QUINDLE_ITEM_VIEWS_INPUT_SHOT_H
#define QUINDLE_ITEM_VIEWS_INPUT_SHOT_H

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/Window.h"
#include "viewer.h"

namespace item_views_shot {

struct InputShot {
  // Takes the shot options out of argv; the rest (after the program name) goes to `rest`. False
  // without --shot.
  bool Parse(int argc, char **argv, std::vector<char *> *rest) {
    rest->push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--shot" && i + 1 < argc) out = argv[++i];
      else if (a == "--ref" && i + 1 < argc) ref = argv[++i];
      else if (a == "--shot-after" && i + 1 < argc) shot_after = std::atoi(argv[++i]);
      else if (a == "--shot-tolerance" && i + 1 < argc) tolerance = std::atoi(argv[++i]);
      else rest->push_back(argv[i]);
    }
    if (out.empty())
      std::fprintf(stderr,
                   "usage: %s --shot SHOT.png --ref REF.png --shot-after N [--shot-tolerance T] VIEWER-OPTIONS... LAYOUT\n",
                   argv[0]);
    return !out.empty();
  }
  void SelectionEnded() {
    if (++ends == shot_after) shoot = true;
  }
  // A frame of the window (the rendering event's arguments).
  void Frame(PubQuindle::EventArgs *args) {
    auto *window = static_cast<PubQuindle::RenderingEventArgs *>(args)->GetWindow();
    if (!window || !shoot || shot) return;
    std::string report;
    result = quindle_viewer::ShootFrame(window, out, ref, tolerance, &report);
    shot = true;
    std::printf("shot: %s\n", result == 0 ? report.c_str() : ("differs; " + report).c_str());
    std::fflush(stdout);
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  std::string out, ref;
  int tolerance = 0, shot_after = 1, ends = 0, result = 1;
  bool shoot = false, shot = false;
};

}  // namespace item_views_shot

#endif
