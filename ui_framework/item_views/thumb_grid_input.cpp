// The markup viewer with the 10,000-thumbnail grid for input from outside (xdotool): it prints
// "stopped P" whenever a scroll motion ends and "selected: i j ..." at every end of a selection
// change, and marks selected items by showing their "Pan_Sel" panel. After the N-th selection
// end the next frame is written as SHOT.png and compared with REF, and the viewer quits.
//
//   thumb_grid_input --shot SHOT.png --ref REF.png --shot-after N [--shot-tolerance T] VIEWER-OPTIONS... LAYOUT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/TemplateGrid.h"
#include "item_views_input_shot.h"
#include "quindle/Window.h"
#include "thumb_grid_data.h"

using namespace PubQuindle;

namespace {

using item_views_shot::ShowSelected;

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
    shots.SelectionEnded();
  }
  void OnFrame(Object *, EventArgs *args) { shots.Frame(args); }
  TemplateGrid *grid = nullptr;
  item_views_shot::InputShot shots;
};

}  // namespace

int main(int argc, char **argv) {
  auto *probe = new Probe();
  probe->shots.shot_after = 3;
  std::vector<char *> rest;
  if (!probe->shots.Parse(argc, argv, &rest)) {
    probe->Release();
    return 2;
  }
  thumb_grid::ThumbArray array(10000);
  InputDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    probe->grid = quindle_viewer::Named<TemplateGrid>(c.root, "Grid_Thumbs");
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
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = probe->shots.result;
  probe->Release();
  return result;
}
