// The markup viewer for the slider and scroll panel test: fills the scroll panel "Scr_List" with
// 200 rows from a program delegate, prints "ready" after the first drawn frame, one line
// "Scroll TYPE VALUE" per "Scroll" event of the slider "Sld_Test", and "List POSITION BAR" on each
// frame after the list's position changed (its scroll bar's value beside it). After each type-4
// "Scroll" the next drawn frame is written as PREFIX-N.png and compared with the N-th reference.
// The run ends 1.5 s after the list first moved. Every other option is the viewer's.
//
//   scroll_drag --shots PREFIX --refs REF1.png[,REF2.png...] [--shot-tolerance N]
//               VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/Panel.h"
#include "quindle/ScrollBar.h"
#include "quindle/ScrollPanel.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

constexpr long kRows = 200;

class Rows final : public ISPDataItemUICustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!IsSPDataItemUICustomizeIID(iid)) return kQuiNotImplemented;
    *out = static_cast<ISPDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Element *CreateUI(ScrollPanel *, long index) override {
    auto *row = new Grid();
    row->SetHeight(24);
    row->SetBkColor(index % 2 ? 0xFF33373Eu : 0xFF3A3F47u);
    auto *mark = new Grid();  // a bar as long as the row's number, to tell rows apart
    mark->SetWidth(static_cast<double>(index % 50) * 4 + 4);
    mark->SetHeight(6);
    mark->SetHorizontalAlignment(0);
    mark->SetBkColor(0xFF5DA0F0u);
    row->InsertChild(-1, mark);
    mark->Release();
    return row;
  }
  void DidCreateUI(ScrollPanel *, long, Element *) override {}
  void WillDestroyUI(ScrollPanel *, long, Element *) override {}
};

class Watcher : public Object {
 public:
  void OnScroll(Object *, EventArgs *args) {
    auto *s = static_cast<ScrollEventArgs *>(args);
    std::printf("Scroll %d %.6g\n", s->GetScrollEventType(), s->GetNewValue());
    std::fflush(stdout);
    if (s->GetScrollEventType() == kScrollThumbMove) ++pending;
  }
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window) return;
    if (!ready) {
      ready = true;
      std::printf("ready\n");
      std::fflush(stdout);
      return;
    }
    if (list && list->GetScrollPos() != list_pos) {
      list_pos = list->GetScrollPos();
      ScrollBar *bar = list->RetainScrollBar();
      std::printf("List %.6g %.6g\n", list_pos, bar ? bar->GetValue() : -1.0);
      std::fflush(stdout);
      if (bar) bar->Release();
      // The run ends 1.5 s after the list first moved, when its wheel animations are over.
      if (!quitting) {
        quitting = true;
        g_timeout_add(1500, [](void *) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        }, nullptr);
      }
    }
    if (pending == 0 || shots >= options.refs.size()) return;
    pending = 0;
    ++shots;
    std::string report;
    int r = options.ShootNth(window, shots, &report);
    if (r != 0) result = r;
    std::printf("shot %zu value %.6g %s (%s)\n", shots, slider ? slider->GetValue() : -1.0,
                r == 0 ? "matches" : "differs", r == 3 ? "cannot write" : report.c_str());
    std::fflush(stdout);
  }
  quindle_viewer::ShotOptions options;
  bool ready = false;
  int pending = 0;
  size_t shots = 0;
  int result = 0;
  ScrollBar *slider = nullptr;  // borrowed: the tree holds them for the run
  ScrollPanel *list = nullptr;
  double list_pos = 0;
  bool quitting = false;
};

}  // namespace

int main(int argc, char **argv) {
  auto *watcher = new Watcher();
  Rows rows;
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &watcher->options, &rest)) {
    watcher->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [watcher, &rows](const quindle_viewer::ViewerContext &c) {
    watcher->slider = quindle_viewer::Named<ScrollBar>(c.root, "Sld_Test");
    watcher->list = quindle_viewer::Named<ScrollPanel>(c.root, "Scr_List");
    if (!watcher->slider || !watcher->list) return false;
    watcher->slider->AddEventHandler(kEventScroll, watcher, QuiHandler(&Watcher::OnScroll));
    watcher->list->RetainSetDelegate(&rows);
    watcher->list->InsertItemAt(-1, kRows);
    c.window->AddEventHandler(0x60004, watcher, QuiHandler(&Watcher::OnFrame));
    return true;
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = watcher->result;
  if (watcher->shots < watcher->options.refs.size() && result == 0) result = 1;
  watcher->Release();
  return result;
}
