// The edit view's compare viewer in a real window (the markup viewer's GTK window) with a photo:
// loads LE_PVCtrl.xml into the host layout, shows the photo before and after, and prints the
// zoom buttons' and check boxes' places once laid out ("place NAME X Y W H") and the viewer's
// state whenever it changes ("state MODE SCALE ANIMATING FITIN", with the seconds since start),
// so that a script can click with xdotool and read what happened.
//
//   edit_view_pvctrl_window --photo FILE --ui DIR VIEWER-OPTIONS... LAYOUT
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio.h"
// clang-format off
#include "NormalCompareViewer.h"
#include "ViewerElements.h"
#include "shot_photo.h"
#include "viewer.h"
// clang-format on

using namespace PubQuindle;

namespace {

struct Run {
  CZBAutoPtr<CNormalCompareViewer> viewer;
  CZBAutoPtr<CImageData> photo;
  std::string last;
  bool placed = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

gboolean Report(gpointer data) {
  auto *run = static_cast<Run *>(data);
  CNormalCompareViewer *v = run->viewer;
  if (!v) return G_SOURCE_CONTINUE;
  if (!run->placed && v->GetReferenceScale() > 0) {
    const char *names[] = {"Chk_Compare", "Chk_FitIn", "Btn_ZoomIn", "Btn_ZoomOut"};
    for (int i = 0; i < 4; ++i) {
      Element *e = v->GetControl(i);
      std::printf("place %s %.0f %.0f %.0f %.0f\n", names[i], e->GetActualX(), e->GetActualY(), e->GetActualWidth(),
                  e->GetActualHeight());
    }
    run->placed = true;
  }
  char line[160];
  std::snprintf(line, sizeof line, "state %d %.4f %d %d", v->GetDisplayMode(), v->GetScale(), v->IsAnimating() ? 1 : 0,
                v->IsFitIn() ? 1 : 0);
  if (run->last != line) {
    run->last = line;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->start).count();
    std::printf("%s at %.3f\n", line, t);
  }
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char **argv) {
  Run run;
  std::string photo, ui;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--photo" && i + 1 < argc) photo = argv[++i];
    else if (a == "--ui" && i + 1 < argc) ui = argv[++i];
    else rest.push_back(argv[i]);
  }
  rest.push_back(nullptr);
  run.photo = ReadShotPhoto(photo);
  if (!run.photo) {
    std::fprintf(stderr, "cannot read %s\n", photo.c_str());
    return 3;
  }
  guint timer = 0;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    run.viewer = new CNormalCompareViewer(c.app, c.root, ui);
    if (!run.viewer->Init()) return false;
    run.viewer->SetImages(3, run.photo);
    run.viewer->SetDisplayMode(0);
    run.viewer->ZoomToActualSize(false);
    timer = g_timeout_add(5, Report, &run);
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (timer) g_source_remove(timer);
    if (run.viewer) run.viewer->Destroy();
    run.viewer = nullptr;
  };
  return quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
}
