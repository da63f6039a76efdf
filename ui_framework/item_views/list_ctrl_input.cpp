// The markup viewer with a list control of 300 cells in 3 columns for input from outside
// (xdotool). It prints "scrolled P" for every vertical position and, on every line click,
// "clicked L focus F pos P width W selected: a b ..." (W column 0's width, then the selected
// lines). Cells are coloured by line and
// column, selected ones marked by their "Pan_Sel" panel. After the N-th line click the next frame
// is written as SHOT.png and compared with REF, and the viewer quits.
//
//   list_ctrl_input --shot SHOT.png --ref REF.png --shot-after N [--shot-tolerance T] VIEWER-OPTIONS... LAYOUT
#include <cstdio>
#include <string>
#include <vector>

#include "item_views_input_shot.h"
#include "item_views_shot_util.h"
#include "item_views_test_util.h"
#include "quindle/Application.h"
#include "quindle/ListCtrl.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

using item_views_shot::ShowSelected;

// Colours every bound cell by its line and column and shows its selection.
class CellDelegate final : public item_views_test::CustomizeBase {
 public:
  HRESULT CustomizeUI(DataContainer *, long i, Element *e) override {
    static const uint32_t kColumn[3] = {0x30507A, 0x4A6A3A, 0x6A4A5A};
    uint32_t base = kColumn[i % 3];
    uint32_t shade = static_cast<uint32_t>((i / 3) % 8) * 0x0C0C0C;
    e->SetBkColor(0xFF000000u | (base + shade));
    ShowSelected(e, list && list->IsSelectedItem(i));
    return 0;
  }
  HRESULT DidCreateUI(DataContainer *, long, Element *) override { return 0; }
  HRESULT WillDestroyUI(DataContainer *, long, Element *) override { return 0; }
  ListCtrl *list = nullptr;
};

class Probe : public Object {
 public:
  void OnScrolled(Object *, EventArgs *args) {
    std::printf("scrolled %g\n", static_cast<ScrollEventArgs *>(args)->GetNewValue());
    std::fflush(stdout);
  }
  void OnSelection(Object *, EventArgs *args) {
    auto *item = static_cast<TemplateItemEventArgs *>(args);
    ShowSelected(item->GetTemplate(), args->GetEvtCode() == kEventLCItemTemplateSelected);
  }
  void OnClicked(Object *, EventArgs *args) {
    std::string lines;
    for (long l = 0; l < list->GetRowCount(); ++l)
      if (list->IsSelectedLineItem(l)) lines += " " + std::to_string(l);
    std::printf("clicked %ld focus %ld pos %g width %g selected:%s\n",
                static_cast<LineTemplateItemEventArgs *>(args)->GetLineTemplateIndex(), list->GetFocusLineIndex(),
                list->GetVScrollPosition(), list->GetColWidth(0), lines.c_str());
    std::fflush(stdout);
    shots.SelectionEnded();
    // The click's own changes may be drawn already: ask for one more frame to shoot.
    if (shots.shoot) {
      list->InvalidToRenderTarget(1);
      if (Application *app = GetAppSingleton()) app->DrivePostProcess();
    }
  }
  void OnFrame(Object *, EventArgs *args) { shots.Frame(args); }
  ListCtrl *list = nullptr;
  item_views_shot::InputShot shots;
};

}  // namespace

int main(int argc, char **argv) {
  auto *probe = new Probe();
  probe->shots.shot_after = 2;
  std::vector<char *> rest;
  if (!probe->shots.Parse(argc, argv, &rest)) {
    probe->Release();
    return 2;
  }
  item_views_test::CountArray array(300);
  CellDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    probe->list = quindle_viewer::Named<ListCtrl>(c.root, "List_Rows");
    if (!probe->list) return false;
    delegate.list = probe->list;
    probe->list->SetDataItemDelegate(&delegate);
    probe->list->SetDataArray(&array);
    probe->list->AddEventHandler(kEventLCVScrollChanged, probe, QuiHandler(&Probe::OnScrolled));
    probe->list->AddEventHandler(kEventLCItemTemplateSelected, probe, QuiHandler(&Probe::OnSelection));
    probe->list->AddEventHandler(kEventLCItemTemplateUnselected, probe, QuiHandler(&Probe::OnSelection));
    probe->list->AddEventHandler(kEventLCLineClicked, probe, QuiHandler(&Probe::OnClicked));
    c.window->AddEventHandler(0x60004, probe, QuiHandler(&Probe::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (probe->list) {
      probe->list->SetDataArray(nullptr);
      probe->list->SetDataItemDelegate(nullptr);
    }
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = probe->shots.result;
  probe->Release();
  return result;
}
