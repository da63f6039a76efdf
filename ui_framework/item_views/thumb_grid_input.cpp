// The markup viewer with the 10,000-thumbnail grid for input from outside (xdotool): it prints
// "stopped P" whenever a scroll motion ends and "selected: i j ..." at every end of a selection
// change, and marks selected items by showing their "Pan_Sel" panel. After the N-th selection
// end the next frame is written as SHOT.png and compared with REF, and the viewer quits.
//
//   thumb_grid_input --shot SHOT.png --ref REF.png --shot-after N [--shot-tolerance T] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "thumb_grid_data.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

void ShowSelected(Element *element, bool on) {
  Element *mark = nullptr;
  if (!element || !element->FindElement("Pan_Sel", &mark) || !mark) return;
  mark->SetVisible(on ? 1 : 0);
  mark->Release();
}

// The thumbnails, and the selection mark set whenever an element is bound.
class InputDelegate final : public thumb_grid::ThumbDelegate {
 public:
  HRESULT CustomizeUI(DataContainer *container, long index, Element *element) override {
    ShowSelected(element, container->IsSelectedItem(index));
    return ThumbDelegate::CustomizeUI(container, index, element);
  }
};

class Probe : public Object {
 public:
  void OnStopped(Object *, EventArgs *) {
    std::printf("stopped %g\n", grid->GetScrollPosition());
    std::fflush(stdout);
  }
  void OnSelection(Object *, EventArgs *args) {
    auto *item = static_cast<TemplateItemEventArgs *>(args);
    ShowSelected(item->GetTemplate(), args->GetEvtCode() == kEventTemplateSelected);
  }
  void OnSelectEnd(Object *, EventArgs *) {
    std::string list;
    for (long i = 0, n = grid->GetItemCount(); i < n; ++i)
      if (grid->IsSelectedItem(i)) list += " " + std::to_string(i);
    std::printf("selected:%s\n", list.c_str());
    std::fflush(stdout);
    if (++ends == shot_after) shoot = true;
  }
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || !shoot || shot) return;
    std::string report;
    result = quindle_viewer::ShootFrame(window, out, ref, tolerance, &report);
    shot = true;
    std::printf("shot: %s\n", result == 0 ? report.c_str() : ("differs; " + report).c_str());
    std::fflush(stdout);
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  TemplateGrid *grid = nullptr;
  std::string out, ref;
  int tolerance = 0, shot_after = 3, ends = 0, result = 1;
  bool shoot = false, shot = false;
};

}  // namespace

int main(int argc, char **argv) {
  auto *probe = new Probe();
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shot" && i + 1 < argc) probe->out = argv[++i];
    else if (a == "--ref" && i + 1 < argc) probe->ref = argv[++i];
    else if (a == "--shot-after" && i + 1 < argc) probe->shot_after = std::atoi(argv[++i]);
    else if (a == "--shot-tolerance" && i + 1 < argc) probe->tolerance = std::atoi(argv[++i]);
    else rest.push_back(argv[i]);
  }
  if (probe->out.empty()) {
    std::fprintf(stderr, "usage: %s --shot SHOT.png --ref REF.png --shot-after N [--shot-tolerance T] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    probe->Release();
    return 2;
  }
  thumb_grid::ThumbArray array(10000);
  InputDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    Element *found = nullptr;
    if (!c.root->FindElement("Grid_Thumbs", &found) || !found) return false;
    probe->grid = dynamic_cast<TemplateGrid *>(found);
    found->Release();
    if (!probe->grid) return false;
    probe->grid->SetTemplate("Tpl_Grid");
    probe->grid->SetDataItemDelegate(&delegate);
    probe->grid->SetDataArray(&array);
    probe->grid->AddEventHandler(kEventTemplateScrollStopped, probe, QuiHandler(&Probe::OnStopped));
    probe->grid->AddEventHandler(kEventTemplateSelected, probe, QuiHandler(&Probe::OnSelection));
    probe->grid->AddEventHandler(kEventTemplateUnselected, probe, QuiHandler(&Probe::OnSelection));
    probe->grid->AddEventHandler(kEventTemplateSelectEnd, probe, QuiHandler(&Probe::OnSelectEnd));
    c.window->AddEventHandler(0x60004, probe, QuiHandler(&Probe::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (probe->grid) {
      probe->grid->SetDataArray(nullptr);
      probe->grid->SetDataItemDelegate(nullptr);
    }
  };
  rest.push_back(nullptr);
  int result = quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
  if (result == 0) result = probe->result;
  probe->Release();
  return result;
}
