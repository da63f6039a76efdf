// The markup viewer for typing into edit fields: prints "ready" once the first frame is drawn,
// "EditTextChanged ID" for each change and, on "KillFocus ID", the edit's text as hex bytes
// ("text ID HEX"). The password field gets "secret" from the program at start. After the first
// kill-focus of "Ed_Name" the window as the X server shows it (native fields included) is written as
// PREFIX-1.png and compared with the reference; then the run ends.
//
//   edit_typing --shots PREFIX --refs REF.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quindle/Edit.h"
#include "quindle/QuindleView.h"
#include "quindle/Window.h"
#include "gdk_shot.h"

using namespace PubQuindle;

namespace {

class Typing : public Object {
 public:
  void OnEvent(Object *, EventArgs *args) {
    auto *e = dynamic_cast<Edit *>(args->PeekSource());
    if (!e) return;
    if (args->GetEvtCode() == kEventEditTextChanged) {
      std::printf("EditTextChanged %s\n", e->GetID());
    } else {
      std::vector<char> text(e->GetText(nullptr, 0) + 1);
      e->GetText(text.data(), static_cast<uint32_t>(text.size()));
      std::string hex;
      for (const char *c = text.data(); *c; ++c) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*c));
        hex += b;
      }
      std::printf("KillFocus %s\ntext %s %s\n", e->GetID(), e->GetID(), hex.c_str());
      if (!shoot_source && std::string(e->GetID()) == "Ed_Name") shoot_source = g_timeout_add(300, Shoot, this);
    }
    std::fflush(stdout);
  }
  void OnFrame(Object *, EventArgs *) {
    if (ready) return;
    ready = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
  // The top-level window as the X server holds it, entries over the GL drawing included.
  static gboolean Shoot(gpointer data) {
    auto *self = static_cast<Typing *>(data);
    self->shoot_source = 0;
    GtkWidget *top = gtk_widget_get_toplevel(self->host->GetWindow());
    GdkWindow *w = gtk_widget_get_window(top);
    int width = gdk_window_get_width(w), height = gdk_window_get_height(w);
    std::vector<uint8_t> rgb = quindle_viewer::GrabGdkWindow(w, width, height);
    bool match = quindle_viewer::WriteAndCompareShot(self->options, 1, rgb, width, height);
    self->result = match ? 0 : 1;
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  void Watch(Element *e) {
    if (auto *edit = dynamic_cast<Edit *>(e)) {
      for (uint32_t code : {uint32_t{kEventEditTextChanged}, 0x2000Fu})
        edit->AddEventHandler(code, this, QuiHandler(&Typing::OnEvent));
      edits.push_back(edit);
    }
    for (size_t i = 0; i < e->GetChildCount(); ++i) Watch(e->GetChild(i));
  }
  HostWindow *host = nullptr;
  std::vector<Edit *> edits;
  quindle_viewer::ShotOptions options;
  bool ready = false;
  guint shoot_source = 0;
  int result = 1;
};

}  // namespace

int main(int argc, char **argv) {
  auto *typing = new Typing();
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &typing->options, &rest) || typing->options.refs.size() != 1) {
    typing->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [typing](const quindle_viewer::ViewerContext &c) {
    typing->host = dynamic_cast<HostWindow *>(c.window);
    // A steady caret, so the shot does not depend on when it is taken.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
    typing->Watch(c.root);
    for (Edit *e : typing->edits)
      if (std::string(e->GetID()) == "Ed_Secret") e->SetText("secret");
    c.window->AddEventHandler(0x60004, typing, QuiHandler(&Typing::OnFrame));
    return typing->host != nullptr;
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = typing->result;
  if (typing->shoot_source) g_source_remove(typing->shoot_source);
  typing->Release();
  return result;
}
