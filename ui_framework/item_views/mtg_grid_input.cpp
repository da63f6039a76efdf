// The markup viewer with a multi-template grid of 20 groups of 10 generated thumbnails, group 1
// collapsed and items 0.8 and 1.3 selected, for input from outside (xdotool). It prints
// "selected: g.i ..." at every end of a selection change and marks selected items with their
// "Pan_Sel" panel; after the N-th end the next frame is written as SHOT.png, compared with REF,
// and the viewer quits.
//
//   mtg_grid_input --shot SHOT.png --ref REF.png --shot-after N [--shot-tolerance T] VIEWER-OPTIONS... LAYOUT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mtg_shot_data.h"
#include "item_views_input_shot.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

class MgiProbe : public Object {
 public:
  void OnSelection(Object *, EventArgs *args) {
    auto *item = static_cast<MultiTemplateItemEventArgs *>(args);
    mtg_shot::ShowSelected(item->GetItemTemplate(), args->GetEvtCode() == kEventMtgItemSelected);
  }
  void OnSelectEnd(Object *, EventArgs *) {
    std::string list;
    for (long g = 0; g < grid->GetGroupCount(); ++g)
      for (long i = 0; i < grid->GetGroupItemCount(g); ++i)
        if (grid->IsSelected({g, i})) list += " " + std::to_string(g) + "." + std::to_string(i);
    std::printf("selected:%s\n", list.c_str());
    std::fflush(stdout);
    shots.SelectionEnded();
  }
  void OnFrame(Object *, EventArgs *args) { shots.Frame(args); }
  MultiTemplateGrid *grid = nullptr;
  item_views_shot::InputShot shots;
};

}  // namespace

int main(int argc, char **argv) {
  auto *probe = new MgiProbe();
  probe->shots.shot_after = 1;
  std::vector<char *> rest;
  if (!probe->shots.Parse(argc, argv, &rest)) {
    probe->Release();
    return 2;
  }
  mtg_shot::MtgShotGroups array(std::vector<long>(20, 10));
  mtg_shot::MtgShotDelegate delegate(&array);
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    probe->grid = quindle_viewer::Named<MultiTemplateGrid>(c.root, "Grid_Groups");
    if (!probe->grid) return false;
    MultiTemplateGrid *g = probe->grid;
    g->RetainSetDataItemDelegate(static_cast<IMTGDataItemUICustomize *>(&delegate));
    g->RetainSetDataArray(&array);
    g->SelectItem({0, 8}, 0);
    g->SelectItem({1, 3}, 0);
    g->ExpandGroup(1, 0);
    g->AddEventHandler(kEventMtgItemSelected, probe, QuiHandler(&MgiProbe::OnSelection));
    g->AddEventHandler(kEventMtgItemUnselected, probe, QuiHandler(&MgiProbe::OnSelection));
    g->AddEventHandler(kEventMtgItemSelectEnd, probe, QuiHandler(&MgiProbe::OnSelectEnd));
    c.window->AddEventHandler(0x60004, probe, QuiHandler(&MgiProbe::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (probe->grid) {
      probe->grid->RetainSetDataArray(nullptr);
      probe->grid->RetainSetDataItemDelegate(nullptr);
    }
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = probe->shots.result;
  probe->Release();
  return result;
}
