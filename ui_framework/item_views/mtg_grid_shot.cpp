// The markup viewer with a multi-template grid of 200 groups of 50 thumbnails made in code (as
// thumb_grid_shot's, one per item) and titles "Group N" from the title delegate. The first drawn
// frame is written as PREFIX-1.png and compared with the first reference. The wheel then scrolls
// the grid (mtg_grid_shot_test.sh turns it with xdotool): a notch covers 83 units, and every
// time a motion has come to rest the program prints "stopped POSITION". The first frame at rest
// at 1660 (twenty notches), where group 1's sticky title is pushed up by its group's end, is
// written as PREFIX-2.png and compared with the second.
//
//   mtg_grid_shot --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "item_views_shot_util.h"
#include "mtg_shot_data.h"
#include "quindle/Image.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

constexpr double kMtgShotScroll = 1660, kMtgShotNotch = 83;

class MtgShots : public Object {
 public:
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || shots >= 2) return;
    MTGContentPresenter *presenter = grid->GetPresenter();
    bool resting = presenter && !presenter->IsScrollAnimating();
    double at = grid->GetScrollPosition();
    if (shots == 1 && resting && at != rested) {
      rested = at;
      std::printf("stopped %g\n", at);
      std::fflush(stdout);
    }
    if (shots == 1 && (!resting || at != kMtgShotScroll)) return;
    std::string out = prefix + "-" + std::to_string(shots + 1) + ".png", report;
    int r = quindle_viewer::ShootFrame(window, out, refs[shots], tolerance, &report);
    if (r != 0) result = r;
    ++shots;
    MultiTemplateGridIndex first, last;
    grid->GetVisibleIndex(&first, &last);
    std::printf("shot %d at %g, items %ld.%ld..%ld.%ld: %s\n", shots, at, first.group, first.item, last.group,
                last.item, r == 0 ? report.c_str() : r == 3 ? "cannot write" : ("differs; " + report).c_str());
    std::fflush(stdout);
    if (shots == 2 && gtk_main_level() > 0) gtk_main_quit();
  }
  MultiTemplateGrid *grid = nullptr;
  std::string prefix, refs[2];
  int tolerance = 0, shots = 0, result = 0;
  double rested = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *shots = new MtgShots();
  item_views_shot::ShotOptions options;
  bool complete = item_views_shot::ParseShotOptions(argc, argv, &options);
  std::vector<char *> &rest = options.rest;
  shots->prefix = options.prefix, shots->refs[0] = options.refs[0], shots->refs[1] = options.refs[1];
  shots->tolerance = options.tolerance;
  if (!complete) {
    std::fprintf(stderr, "usage: %s --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    shots->Release();
    return 2;
  }
  mtg_shot::MtgShotGroups array(std::vector<long>(200, 50));
  mtg_shot::MtgShotDelegate delegate(&array);
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    shots->grid = quindle_viewer::Named<MultiTemplateGrid>(c.root, "Grid_Groups");
    if (!shots->grid) return false;
    shots->grid->RetainSetDataItemDelegate(static_cast<IMTGDataItemUICustomize *>(&delegate));
    shots->grid->RetainSetDataArray(&array);
    shots->grid->SetMouseWheelScrollDelta(kMtgShotNotch / 70);  // the item height is 70
    c.window->AddEventHandler(0x60004, shots, QuiHandler(&MtgShots::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (shots->grid) {
      shots->grid->RetainSetDataArray(nullptr);
      shots->grid->RetainSetDataItemDelegate(nullptr);
    }
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = shots->result;
  if (result == 0 && shots->shots < 2) result = 1;
  shots->Release();
  return result;
}
