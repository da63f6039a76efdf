// The host's pre-dispatch filter and the combo box's pop-up list windows on GTK 3 / X11.
//
// The filter sits in GDK's X event filter chain, so it sees every X event of the program before
// GDK turns it into a GTK event, next to any other handler the program installs; the application's
// modal levels get each one through their pre-system-event hooks and may swallow it.
// gtk and gdkx first: the X headers define macros that later headers use as names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <functional>
#include <memory>
#include <utility>

#include "quindle/Application.h"
#include "quindle/ComboBox.h"
#include "quindle/QuindleView.h"
#include "PopupHost.h"

namespace PubQuindle {

namespace {

using namespace popups;

// A press swallowed by a hook takes its release with it.
bool g_swallow_release = false;

bool IsPress(const XEvent *x) {
  if (x->type == ButtonPress) return true;
  if (x->type != GenericEvent || !x->xcookie.data) return false;
  return x->xcookie.evtype == XI_ButtonPress || x->xcookie.evtype == XI_TouchBegin;
}

bool IsRelease(const XEvent *x) {
  if (x->type == ButtonRelease) return true;
  if (x->type != GenericEvent || !x->xcookie.data) return false;
  return x->xcookie.evtype == XI_ButtonRelease || x->xcookie.evtype == XI_TouchEnd;
}

GdkFilterReturn PreDispatch(GdkXEvent *native, GdkEvent *, gpointer) {
  auto *x = static_cast<XEvent *>(native);
  if (g_swallow_release && IsRelease(x)) {
    g_swallow_release = false;
    return GDK_FILTER_REMOVE;
  }
  for (Modal *m = GetAppSingleton(); m; m = m->GetChild())
    if (m->InvokePreSysEvent(x)) {
      g_swallow_release = IsPress(x);
      return GDK_FILTER_REMOVE;
    }
  return GDK_FILTER_CONTINUE;
}

// The GTK top-level window holding the X window `xid`, or null.
GtkWidget *ToplevelOfX(::Window xid) {
  GdkDisplay *display = gdk_display_get_default();
  GdkWindow *w = display ? gdk_x11_window_lookup_for_display(display, xid) : nullptr;
  if (!w) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(w), &widget);
  return widget && GTK_IS_WIDGET(widget) ? GTK_WIDGET(widget) : nullptr;
}

class HostDropWindowService : public DropWindowService {
 public:
  ~HostDropWindowService() override { WatchActivation(nullptr); }

  Window *CreateDropWindow(Window *owner) override {
    Window *w = CreatePopupWindow(GDK_WINDOW_TYPE_HINT_COMBO);
    if (!w) return nullptr;
    GtkWidget *popup = PopupOf(w);
    // A group of its own: a modal window's grab (the export window's) must not take its clicks.
    GtkWindowGroup *group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(popup));
    g_object_unref(group);
    if (GtkWidget *parent = PopupOf(owner)) gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(parent));
    return w;
  }

  void DestroyDropWindow(Window *drop) override { DestroyPopup(drop); }

  void ShowDropWindow(Window *drop, double sx, double sy, const DSize &layout_size) override {
    ShowPopup(drop, static_cast<int>(sx), static_cast<int>(sy), layout_size);
  }

  DPOINT ViewToScreen(Window *window, DPOINT p) override {
    auto *host = dynamic_cast<HostWindow *>(window);
    GdkWindow *w = host && host->GetWindow() ? gtk_widget_get_window(host->GetWindow()) : nullptr;
    int ox = 0, oy = 0;
    if (w) gdk_window_get_origin(w, &ox, &oy);
    double scale = window && window->GetBackingScale() > 0 ? window->GetBackingScale() : 1.0;
    return DPOINT{ox + p.x / scale, oy + p.y / scale};
  }

  void ScreenSpan(DPOINT p, double *top, double *bottom) override {
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor =
        display ? gdk_display_get_monitor_at_point(display, static_cast<int>(p.x), static_cast<int>(p.y)) : nullptr;
    GdkRectangle r{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &r);
    *top = r.y;
    *bottom = r.y + r.height;
  }

  bool ReadEvent(void *native, Window *drop, DropWatchEvent *out) override {
    auto *x = static_cast<XEvent *>(native);
    if (!x) return false;
    ::Window where = 0;
    if (x->type == GenericEvent && x->xcookie.data &&
        (x->xcookie.evtype == XI_ButtonPress || x->xcookie.evtype == XI_TouchBegin)) {
      auto *d = static_cast<XIDeviceEvent *>(x->xcookie.data);
      out->kind = DropWatchEvent::kMouseDown, out->x = d->root_x, out->y = d->root_y, where = d->event;
    } else if (x->type == ButtonPress) {
      out->kind = DropWatchEvent::kMouseDown, out->x = x->xbutton.x_root, out->y = x->xbutton.y_root;
      where = x->xbutton.window;
    } else if (x->type == KeyPress) {
      out->kind = DropWatchEvent::kKeyDown;
      KeySym sym = XkbKeycodeToKeysym(x->xkey.display, static_cast<KeyCode>(x->xkey.keycode), 0, 0);
      out->key_code = KeyCodeFromKeyval(static_cast<uint32_t>(sym));
      return true;
    } else if (x->type == GenericEvent && x->xcookie.data && x->xcookie.evtype == XI_KeyPress) {
      auto *d = static_cast<XIDeviceEvent *>(x->xcookie.data);
      out->kind = DropWatchEvent::kKeyDown;
      KeySym sym = XkbKeycodeToKeysym(x->xcookie.display, static_cast<KeyCode>(d->detail), 0, 0);
      out->key_code = KeyCodeFromKeyval(static_cast<uint32_t>(sym));
      return true;
    } else {
      return false;
    }
    GtkWidget *popup = PopupOf(drop);
    out->in_drop_window = popup && ToplevelOfX(where) == popup;
    return true;
  }

  void WatchActivation(std::function<void()> on_resign) override {
    for (auto &[window, handler] : watched_)
      if (g_signal_handler_is_connected(window, handler)) g_signal_handler_disconnect(window, handler);
    for (auto &[window, handler] : watched_) g_object_unref(window);
    watched_.clear();
    if (check_source_) g_source_remove(check_source_);
    check_source_ = 0;
    on_resign_ = std::move(on_resign);
    if (!on_resign_) return;
    GList *list = gtk_window_list_toplevels();
    for (GList *it = list; it; it = it->next) {
      gulong handler = g_signal_connect(it->data, "notify::is-active", G_CALLBACK(OnActiveChanged), this);
      watched_.emplace_back(G_OBJECT(g_object_ref(it->data)), handler);
    }
    g_list_free(list);
  }

 private:
  static void OnActiveChanged(GObject *, GParamSpec *, HostDropWindowService *self) {
    // Focus leaves one window before it reaches the next: decide once the events are in.
    if (!self->check_source_) self->check_source_ = g_idle_add(CheckActive, self);
  }
  static gboolean CheckActive(gpointer data) {
    auto *self = static_cast<HostDropWindowService *>(data);
    self->check_source_ = 0;
    GList *list = gtk_window_list_toplevels();
    bool any = false;
    for (GList *it = list; it && !any; it = it->next)
      any = gtk_window_is_active(GTK_WINDOW(it->data)) || gtk_window_has_toplevel_focus(GTK_WINDOW(it->data));
    g_list_free(list);
    if (!any && self->on_resign_) {
      std::function<void()> resign = self->on_resign_;
      resign();
    }
    return G_SOURCE_REMOVE;
  }

  std::function<void()> on_resign_;
  std::vector<std::pair<GObject *, gulong>> watched_;
  guint check_source_ = 0;
};

}  // namespace

void InstallHostEventFilter() {
  static bool installed = false;
  if (installed || !gdk_display_get_default()) return;
  installed = true;
  gdk_window_add_filter(nullptr, PreDispatch, nullptr);
}

std::unique_ptr<DropWindowService> CreateHostDropWindowService() {
  return std::make_unique<HostDropWindowService>();
}

}  // namespace PubQuindle
