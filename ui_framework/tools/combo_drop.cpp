// The markup viewer with a combo box of five presets, the first selected: prints "ready" once the
// first frame is drawn and each combo box event as "combo CODE" ("sel N" after a change of
// selection). 400 ms after the list opens and after it closes, the screen's top-left corner
// (the viewer's window with the list's pop-up window over it) is written as PREFIX-1.png and
// PREFIX-2.png and compared with the references; the run ends after the second.
//
//   combo_drop --shots PREFIX --refs OPEN.png,CLOSED.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quindle/ComboBox.h"
#include "quindle/QuindleView.h"
#include "quindle/Window.h"
#include "gdk_shot.h"

using namespace PubQuindle;

namespace {

constexpr int kShotWidth = 260, kShotHeight = 160;

class ComboWatch : public Object {
 public:
  void OnEvent(Object *, EventArgs *args) {
    uint32_t code = args->GetEvtCode();
    std::printf("combo %X\n", code);
    if (code == kEventCBSelChanged) std::printf("sel %ld\n", combo->GetSelIndex());
    std::fflush(stdout);
    if ((code == kEventCBDropOpening && shots_taken == 0) || (code == kEventCBDropClosed && shots_taken == 1))
      if (!shoot_source) shoot_source = g_timeout_add(400, Shoot, this);
  }
  void OnFrame(Object *, EventArgs *) {
    if (ready) return;
    ready = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
  // The screen as the X server holds it: the main window and any pop-up over it.
  static gboolean Shoot(gpointer data) {
    auto *self = static_cast<ComboWatch *>(data);
    self->shoot_source = 0;
    int n = ++self->shots_taken;
    std::vector<uint8_t> rgb = quindle_viewer::GrabGdkWindow(gdk_get_default_root_window(), kShotWidth, kShotHeight);
    if (!quindle_viewer::WriteAndCompareShot(self->options, n, rgb, kShotWidth, kShotHeight)) self->result = 1;
    if (n == 2 && gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  ComboBox *combo = nullptr;
  quindle_viewer::ShotOptions options;
  int shots_taken = 0, result = 0;
  bool ready = false;
  guint shoot_source = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *watch = new ComboWatch();
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &watch->options, &rest) || watch->options.refs.size() != 2) {
    watch->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [watch](const quindle_viewer::ViewerContext &c) {
    watch->combo = quindle_viewer::Named<ComboBox>(c.root, "Cb_Preset");
    if (!watch->combo) return false;
    for (const char *name : {"Natural", "Soft glow", "Evening", "Portrait", "Vivid"}) watch->combo->AddString(name);
    watch->combo->SetSelIndex(0);
    for (uint32_t code = kEventCBDropOpening; code <= kEventCBDropOutside; ++code)
      watch->combo->AddEventHandler(code, watch, QuiHandler(&ComboWatch::OnEvent));
    c.window->AddEventHandler(0x60004, watch, QuiHandler(&ComboWatch::OnFrame));
    return true;
  };
  hooks.on_closing = [watch](const quindle_viewer::ViewerContext &) {
    for (uint32_t code = kEventCBDropOpening; code <= kEventCBDropOutside; ++code)
      watch->combo->RemoveEventHandler(code, watch, QuiHandler(&ComboWatch::OnEvent));
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = watch->result;
  if (watch->shoot_source) g_source_remove(watch->shoot_source);
  watch->Release();
  return result;
}
