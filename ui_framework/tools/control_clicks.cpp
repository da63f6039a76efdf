// The markup viewer for clicks on controls: prints "ready" after the first drawn frame, then one
// line per "Checked", "Unchecked" and "Clicked" event of a named element, and after each
// "Clicked" writes the next drawn frame as PREFIX-N.png and compares it with the N-th reference.
// The run ends after the last reference. Every other option is the viewer's.
//
//   control_clicks --shots PREFIX --refs REF1.png[,REF2.png...] [--shot-tolerance N]
//                  VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/Button.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

class Clicks : public Object {
 public:
  void OnEvent(Object *, EventArgs *args) {
    auto *e = dynamic_cast<Element *>(args->PeekSource());
    Object *origin = args->RetainOrigSource();
    if (origin) origin->Release();
    if (origin != e) return;  // the same event routed on to an ancestor
    uint32_t code = args->GetEvtCode();
    const char *name = code == kEventChecked ? "Checked" : code == kEventUnchecked ? "Unchecked" : "Clicked";
    std::printf("%s %s\n", name, e ? e->GetID() : "-");
    std::fflush(stdout);
    if (code == kEventClicked) ++pending;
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
    if (pending == 0 || shots >= options.refs.size()) return;
    pending = 0;
    ++shots;
    std::string report;
    int r = options.ShootNth(window, shots, &report);
    if (r != 0) result = r;
    std::printf("shot %zu %s (%s)\n", shots, r == 0 ? "matches" : "differs", r == 3 ? "cannot write" : report.c_str());
    std::fflush(stdout);
    if (shots == options.refs.size() && gtk_main_level() > 0) gtk_main_quit();
  }
  void Watch(Element *e) {
    if (*e->GetID())
      for (uint32_t code : {kEventChecked, kEventUnchecked, kEventClicked})
        e->AddEventHandler(code, this, QuiHandler(&Clicks::OnEvent));
    for (size_t i = 0; i < e->GetChildCount(); ++i) Watch(e->GetChild(i));
  }
  quindle_viewer::ShotOptions options;
  bool ready = false;
  int pending = 0;
  size_t shots = 0;
  int result = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *clicks = new Clicks();
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &clicks->options, &rest)) {
    clicks->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [clicks](const quindle_viewer::ViewerContext &c) {
    clicks->Watch(c.root);
    c.window->AddEventHandler(0x60004, clicks, QuiHandler(&Clicks::OnFrame));
    return true;
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = clicks->result;
  if (clicks->shots < clicks->options.refs.size() && result == 0) result = 1;
  clicks->Release();
  return result;
}
