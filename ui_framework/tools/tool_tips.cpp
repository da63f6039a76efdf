// The markup viewer watching tool tips: prints "ready" once the first frame is drawn, "tip shown
// ID after=MS X Y W H" when a tip's pop-up is mapped (MS since it was asked for, the pop-up's
// screen rectangle), "tip hidden after=MS total=MS" when it goes (since it was shown, and since it
// was asked for), and for every
// change of an edit "EditTextChanged ID" and "text ID HEX". The first tip's pop-up as the X
// server shows it is written as PREFIX-1.png and compared with the reference. Runs until closed.
//
//   tool_tips --shots PREFIX --refs REF.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gdk_shot.h"
#include "quindle/Edit.h"
#include "quindle/QuindleView.h"
#include "quindle/ToolTips.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

GtkWidget *PopupOf(Window *w) {
  auto *host = dynamic_cast<HostWindow *>(w);
  GtkWidget *area = host ? host->GetWindow() : nullptr;
  GtkWidget *top = area ? gtk_widget_get_toplevel(area) : nullptr;
  return top && GTK_IS_WINDOW(top) ? top : nullptr;
}

double NowMs() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

class TipWatch : public Object {
 public:
  void OnEdit(Object *, EventArgs *args) {
    auto *e = dynamic_cast<Edit *>(args->PeekSource());
    if (!e) return;
    std::vector<char> text(e->GetText(nullptr, 0) + 1);
    e->GetText(text.data(), static_cast<uint32_t>(text.size()));
    std::string hex;
    for (const char *c = text.data(); *c; ++c) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*c));
      hex += b;
    }
    std::printf("EditTextChanged %s\ntext %s %s\n", e->GetID(), e->GetID(), hex.c_str());
    std::fflush(stdout);
  }
  void OnFrame(Object *, EventArgs *) {
    if (ready) return;
    ready = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
  void Watch(Element *e) {
    if (auto *edit = dynamic_cast<Edit *>(e)) edit->AddEventHandler(kEventEditTextChanged, this, QuiHandler(&TipWatch::OnEdit));
    for (size_t i = 0; i < e->GetChildCount(); ++i) Watch(e->GetChild(i));
  }
  // Every 10 ms: what the tip does.
  static gboolean Poll(gpointer data) {
    auto *self = static_cast<TipWatch *>(data);
    ToolTips *tip = ToolTips::GetCurrent();
    if (tip && !self->asked_at) self->asked_at = NowMs();
    if (!tip && !self->shown_at) self->asked_at = 0;
    GtkWidget *popup = tip ? PopupOf(tip->GetTipWindow()) : nullptr;
    bool mapped = popup && gtk_widget_get_mapped(popup);
    if (mapped && !self->shown_at) {
      self->shown_at = NowMs();
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(popup), &x, &y);
      GdkWindow *w = gtk_widget_get_window(popup);
      Element *anchor = tip->GetAnchor();
      std::printf("tip shown %s after=%.0f %d %d %d %d\n", anchor ? anchor->GetID() : "-", self->shown_at - self->asked_at, x,
                  y, w ? gdk_window_get_width(w) : 0, w ? gdk_window_get_height(w) : 0);
      std::fflush(stdout);
      if (!self->shot_taken) {
        self->shot_taken = true;
        self->shot_popup = popup;
        g_object_ref(popup);
        g_timeout_add(400, Shoot, self);
      }
    } else if (!mapped && self->shown_at) {
      std::printf("tip hidden after=%.0f total=%.0f\n", NowMs() - self->shown_at, NowMs() - self->asked_at);
      std::fflush(stdout);
      self->shown_at = 0;
      self->asked_at = tip ? NowMs() : 0;
    }
    return G_SOURCE_CONTINUE;
  }
  static gboolean Shoot(gpointer data) {
    auto *self = static_cast<TipWatch *>(data);
    GdkWindow *w = gtk_widget_get_mapped(self->shot_popup) ? gtk_widget_get_window(self->shot_popup) : nullptr;
    int width = w ? gdk_window_get_width(w) : 0, height = w ? gdk_window_get_height(w) : 0;
    std::vector<uint8_t> rgb = quindle_viewer::GrabGdkWindow(w, width, height);
    quindle_viewer::WriteAndCompareShot(self->options, 1, rgb, width, height);
    g_object_unref(self->shot_popup);
    self->shot_popup = nullptr;
    return G_SOURCE_REMOVE;
  }
  quindle_viewer::ShotOptions options;
  bool ready = false, shot_taken = false;
  double asked_at = 0, shown_at = 0;
  GtkWidget *shot_popup = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  auto *watch = new TipWatch();
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &watch->options, &rest) || watch->options.refs.size() != 1) {
    watch->Release();
    return 2;
  }
  guint poll = 0;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [watch, &poll](const quindle_viewer::ViewerContext &c) {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
    watch->Watch(c.root);
    c.window->AddEventHandler(0x60004, watch, QuiHandler(&TipWatch::OnFrame));
    poll = g_timeout_add(10, TipWatch::Poll, watch);
    return dynamic_cast<HostWindow *>(c.window) != nullptr;
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (poll) g_source_remove(poll);
  watch->Release();
  return result;
}
