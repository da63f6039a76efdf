// The markup viewer with a template grid of 10,000 thumbnails made in code: a QuiArray of
// ImageThumbs (32 x 24 bitmaps whose colours and bars encode the index) and an item delegate
// that hands each bound element its thumbnail. The first drawn frame is written as PREFIX-1.png
// and compared with the first reference; then the grid scrolls by 1000 and the first frame
// drawn after it is written as PREFIX-2.png and compared with the second. One "shot N: ..."
// line per shot. Every other option is the viewer's.
//
//   thumb_grid_shot --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "thumb_grid_data.h"
#include "viewer.h"

using namespace PubQuindle;
using thumb_grid::ThumbArray;
using thumb_grid::ThumbDelegate;

namespace {

class Shots : public Object {
 public:
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || shots >= 2 || (shots == 1 && grid->GetScrollPosition() != 1000)) return;
    std::string out = prefix + "-" + std::to_string(shots + 1) + ".png", report;
    int r = quindle_viewer::ShootFrame(window, out, refs[shots], tolerance, &report);
    if (r != 0) result = r;
    ++shots;
    long first = -1, last = -1;
    grid->GetVisibleTemplate(&first, &last);
    std::printf("shot %d at %g, items %ld..%ld: %s\n", shots, grid->GetScrollPosition(), first, last,
                r == 0 ? report.c_str() : r == 3 ? "cannot write" : ("differs; " + report).c_str());
    std::fflush(stdout);
    if (shots == 1) grid->ScrollBy(1000);
    if (shots == 2 && gtk_main_level() > 0) gtk_main_quit();
  }
  TemplateGrid *grid = nullptr;
  std::string prefix, refs[2];
  int tolerance = 0, shots = 0, result = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *shots = new Shots();
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) {
      shots->prefix = argv[++i];
    } else if (a == "--refs" && i + 1 < argc) {
      std::string list = argv[++i];
      size_t comma = list.find(',');
      if (comma != std::string::npos) shots->refs[0] = list.substr(0, comma), shots->refs[1] = list.substr(comma + 1);
    } else if (a == "--shot-tolerance" && i + 1 < argc) {
      shots->tolerance = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (shots->prefix.empty() || shots->refs[0].empty() || shots->refs[1].empty()) {
    std::fprintf(stderr, "usage: %s --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    shots->Release();
    return 2;
  }
  ThumbArray array(10000);
  ThumbDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    shots->grid = quindle_viewer::Named<TemplateGrid>(c.root, "Grid_Thumbs");
    if (!shots->grid) return false;
    shots->grid->SetDataItemDelegate(&delegate);
    shots->grid->SetDataArray(&array);
    c.window->AddEventHandler(0x60004, shots, QuiHandler(&Shots::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (shots->grid) {
      shots->grid->SetDataArray(nullptr);
      shots->grid->SetDataItemDelegate(nullptr);
    }
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = shots->result;
  if (result == 0 && shots->shots < 2) result = 1;
  shots->Release();
  return result;
}
