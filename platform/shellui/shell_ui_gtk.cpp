/*
 * Shows alerts and file panels as GTK dialogs, runs nested modal windows, and hands input events
 * to a watcher before GTK gets them. A dialog takes its parent from ActiveWindow and is destroyed
 * when its DialogPtr leaves scope, so answers are read from it first. OnGdkEvent replaces GDK's
 * event handler once SetEventWatch is called; until then CurrentEventType gives nullopt. Modal
 * runs share a stack of main loops, with the innermost last. The globals have no locks, so all
 * calls belong on the GTK thread.
 */
#include <gtk/gtk.h>

#include <memory>

#include "bundle.h"
#include "shell_ui.h"

namespace shellui {
namespace {

std::function<void(const ShellEvent &)> g_watcher;
std::optional<EventType> g_dispatching;
std::vector<GMainLoop *> g_modal_loops;
// Borrowed: no reference is taken, so pass null to SetParentWindow before the window is freed.
GtkWindow *g_parent = nullptr;

// Events mapped to nullopt, such as button releases and double-click events, still reach GTK but
// not the watcher. Button 2 and the extra buttons count as kOtherMouseDown.
std::optional<EventType> TypeOf(const GdkEvent *event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      if (event->button.button == 1) return EventType::kLeftMouseDown;
      if (event->button.button == 3) return EventType::kRightMouseDown;
      return EventType::kOtherMouseDown;
    case GDK_MOTION_NOTIFY:
      return EventType::kMouseMoved;
    case GDK_KEY_PRESS:
      return EventType::kKeyDown;
    case GDK_KEY_RELEASE:
      return EventType::kKeyUp;
    case GDK_SCROLL:
      return EventType::kScrollWheel;
    default:
      return std::nullopt;
  }
}

void OnGdkEvent(GdkEvent *event, gpointer) {
  std::optional<EventType> type = TypeOf(event);
  // Kept for re-entry: a handler that runs a dialog dispatches further events through here. If a
  // key press opens one and the pointer moves in it, the type goes kKeyDown, kMouseMoved, and back
  // to kKeyDown when the inner event is done.
  std::optional<EventType> outer = g_dispatching;
  if (type) {
    g_dispatching = type;
    if (g_watcher) {
      ShellEvent shell;
      shell.type = *type;
      GdkWindow *gdk_window = event->any.window;
      if (gdk_window) {
        // GTK stores the owning widget as the GdkWindow's user data; its toplevel is the window
        // the watcher sees.
        gpointer widget = nullptr;
        gdk_window_get_user_data(gdk_window, &widget);
        if (widget && GTK_IS_WIDGET(widget)) shell.window = gtk_widget_get_toplevel(GTK_WIDGET(widget));
      }
      if (*type == EventType::kKeyDown || *type == EventType::kKeyUp) {
        shell.key_code = event->key.keyval;
        shell.modifiers = event->key.state;
      } else if (*type == EventType::kScrollWheel) {
        // Deltas exist for smooth scrolling; a plain notch has a direction instead, so one notch
        // up becomes dy = -1 and one to the right dx = 1.
        if (!gdk_event_get_scroll_deltas(event, &shell.dx, &shell.dy)) {
          GdkScrollDirection d = event->scroll.direction;
          shell.dy = d == GDK_SCROLL_UP ? -1 : d == GDK_SCROLL_DOWN ? 1 : 0;
          shell.dx = d == GDK_SCROLL_LEFT ? -1 : d == GDK_SCROLL_RIGHT ? 1 : 0;
        }
        shell.x = event->scroll.x, shell.y = event->scroll.y;
        GdkDevice *device = gdk_event_get_source_device(event);
        if (device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHPAD) {
          // Static, so it carries over from event to event: two touchpad scrolls and a stop give
          // phases 1, 4, 8, and the stop clears the flag so that the next scroll begins at 1
          // again.
          static bool in_gesture = false;
          bool stop = gdk_event_is_scroll_stop_event(event);
          shell.phase = stop ? 8 : in_gesture ? 4 : 1;
          in_gesture = !stop;
        }
      } else if (*type == EventType::kMouseMoved) {
        shell.x = event->motion.x, shell.y = event->motion.y;
      } else {
        shell.x = event->button.x, shell.y = event->button.y;
      }
      g_watcher(shell);
    }
  }
  // Outside the type check because this handler stands in for GTK's own: an event not passed on
  // here would be lost to the widgets.
  gtk_main_do_event(event);
  g_dispatching = outer;
}

GtkMessageType MessageType(AlertStyle style) {
  switch (style) {
    case AlertStyle::kCritical:
      return GTK_MESSAGE_ERROR;
    case AlertStyle::kInformational:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_WARNING;
  }
}

GtkWindow *ActiveWindow() {
  GList *list = gtk_window_list_toplevels();
  GtkWindow *found = nullptr;
  for (GList *it = list; it; it = it->next)
    if (gtk_window_is_active(GTK_WINDOW(it->data))) found = GTK_WINDOW(it->data);
  g_list_free(list);
  // Without a window manager no window is active: dialogs then belong to the main window.
  if (!found && g_parent && gtk_widget_get_visible(GTK_WIDGET(g_parent))) found = g_parent;
  return found;
}

// Toplevels are held by GTK's own reference, so a dialog ends with gtk_widget_destroy, not with an
// unref.
struct DialogDeleter {
  void operator()(GtkWidget *dialog) const { gtk_widget_destroy(dialog); }
};
using DialogPtr = std::unique_ptr<GtkWidget, DialogDeleter>;

}  // namespace

namespace {
// One per ConnectPinch call, owned by the signal connection.
struct PinchSink {
  std::function<void(double, double, double)> on_magnify;
  double last_scale = 1.0;  // the gesture's scale at the last update
};

// Returns FALSE on each path so that other handlers of the window still get the event.
gboolean OnPinchEvent(GtkWidget *, GdkEvent *event, gpointer data) {
  if (event->type != GDK_TOUCHPAD_PINCH) return FALSE;
  auto *sink = static_cast<PinchSink *>(data);
  const GdkEventTouchpadPinch &pinch = event->touchpad_pinch;
  // GDK gives the scale relative to the gesture's start, so each gesture begins at 1.0. Updates of
  // 1.25, 1.5 and 1.0 then yield 0.25, 0.25 and -0.5.
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) sink->last_scale = 1.0;
  if (pinch.phase != GDK_TOUCHPAD_GESTURE_PHASE_UPDATE) return FALSE;
  const double magnification = pinch.scale - sink->last_scale;
  sink->last_scale = pinch.scale;
  sink->on_magnify(magnification, pinch.x, pinch.y);
  return FALSE;
}
}  // namespace

void ConnectPinch(void *gtk_window, std::function<void(double magnification, double x, double y)> on_magnify) {
  if (!gtk_window || !on_magnify) return;
  gtk_widget_add_events(GTK_WIDGET(gtk_window), GDK_TOUCHPAD_GESTURE_MASK);
  // The closure's destroy notify deletes the sink when the handler is disconnected or the window
  // finalized. A second call adds a second handler.
  g_signal_connect_data(gtk_window, "event", G_CALLBACK(OnPinchEvent), new PinchSink{std::move(on_magnify)},
                        [](gpointer data, GClosure *) { delete static_cast<PinchSink *>(data); }, GConnectFlags(0));
}

// An empty watcher leaves OnGdkEvent installed, so DispatchingEventType goes on working.
void SetEventWatch(std::function<void(const ShellEvent &)> watcher) {
  g_watcher = std::move(watcher);
  gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
}

std::optional<EventType> DispatchingEventType() { return g_dispatching; }

void SetParentWindow(void *gtk_window) { g_parent = gtk_window ? GTK_WINDOW(gtk_window) : nullptr; }

// Blocks its caller while the default main context keeps dispatching. After StopModal the window
// is still shown, no longer modal; hiding or destroying it is up to the caller. If an outer run's
// window is destroyed during an inner run, the outer call returns after the inner one has ended.
void RunModal(void *gtk_window) {
  GtkWidget *window = GTK_WIDGET(gtk_window);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_modal_loops.push_back(loop);
  gulong handler = g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_widget_show_all(window);
  g_main_loop_run(loop);
  if (GTK_IS_WIDGET(window) && g_signal_handler_is_connected(window, handler)) {
    g_signal_handler_disconnect(window, handler);
    gtk_window_set_modal(GTK_WINDOW(window), FALSE);
  }
  g_modal_loops.pop_back();
  g_main_loop_unref(loop);
}

// Quits the innermost loop but leaves it on the stack until RunModal resumes, so ModalDepth drops
// later and a second call in the same callback hits the same loop. Without a run it does nothing.
void StopModal() {
  if (!g_modal_loops.empty()) g_main_loop_quit(g_modal_loops.back());
}

int ModalDepth() { return static_cast<int>(g_modal_loops.size()); }

std::string DefaultPicturesFolder() { return bundle::PicturesDir(); }

AlertAnswer GtkShellUI::RunAlert(const AlertSpec &spec) {
  DialogPtr dialog(gtk_message_dialog_new(ActiveWindow(), GTK_DIALOG_MODAL, MessageType(spec.style), GTK_BUTTONS_NONE,
                                          "%s", spec.message.c_str()));
  GtkWidget *box = nullptr;
  if (!spec.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog.get()), spec.title.c_str());
  if (!spec.informative.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s", spec.informative.c_str());
  // Button i answers 1000 + i whatever its place: for a, b, c the loop adds c as 1002, then b as
  // 1001, then a as 1000.
  std::vector<std::string> buttons = spec.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  if (buttons.size() > 3) buttons.resize(3);
  // GTK lays buttons out from the left; the first (default) button goes last, at the right.
  for (size_t i = buttons.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), buttons[i].c_str(), kAlertFirstButton + static_cast<int>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), kAlertFirstButton);
  if (spec.suppression_box) {
    box = gtk_check_button_new_with_label(spec.suppression_text.empty() ? "Do not show this message again"
                                                                         : spec.suppression_text.c_str());
    GtkWidget *area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog.get()));
    gtk_box_pack_end(GTK_BOX(area), box, FALSE, FALSE, 0);
    // gtk_dialog_run shows the dialog but not the children added to it.
    gtk_widget_show(box);
  }
  gtk_window_set_position(GTK_WINDOW(dialog.get()), GTK_WIN_POS_CENTER_ON_PARENT);
  int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
  // GTK's own responses are negative. With two buttons, Escape gives 1000 + 2 - 1 = 1001; with one
  // it gives 1000.
  AlertAnswer answer;
  // Escape or closing the window counts as the last button (cancel) when there are several.
  answer.result = response >= kAlertFirstButton && response <= kAlertThirdButton
                      ? response
                      : kAlertFirstButton + static_cast<int>(buttons.size()) - 1;
  answer.suppressed = box && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box));
  return answer;
}

std::optional<std::vector<std::string>> GtkShellUI::RunOpenPanel(const OpenPanelSpec &spec) {
  // Never untitled: the window list and the title bar would show the program's name only.
  const std::string title = !spec.title.empty() ? spec.title : !spec.prompt.empty() ? spec.prompt : "Open";
  DialogPtr dialog(gtk_file_chooser_dialog_new(
      title.c_str(), ActiveWindow(), spec.folders_only ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, spec.prompt.empty() ? "_Open" : spec.prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr));
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_create_folders(chooser, spec.can_create_folders);
  gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  std::string folder = spec.folder.empty() ? DefaultPicturesFolder() : spec.folder;
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!spec.extensions.empty()) {
    // Added to the panel's list before it is chosen: a filter the panel's list does not hold
    // leaves its filter box without a row (GTK's criticals on every opening).
    GtkFileFilter *filter = gtk_file_filter_new();
    std::string name;
    // Patterns are case-sensitive: jpg adds *.jpg and *.JPG, so a file ending in .Jpg is not
    // listed. The filter's label joins the patterns as given, for example *.jpg, *.png.
    for (const std::string &ext : spec.extensions) {
      std::string lower = "*." + ext, upper = lower;
      for (char &c : upper) c = char(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
      name += (name.empty() ? "" : ", ") + lower;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    gtk_file_chooser_set_filter(chooser, filter);
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::vector<std::string> paths;
  GSList *names = gtk_file_chooser_get_filenames(chooser);
  for (GSList *it = names; it; it = it->next) {
    paths.emplace_back(static_cast<char *>(it->data));
    g_free(it->data);
  }
  g_slist_free(names);
  return paths;
}

namespace {
// The accessory goes below the file list; the extensions become the panel's one filter.
class GtkSavePanel : public SavePanel {
 public:
  explicit GtkSavePanel(GtkFileChooser *chooser) : chooser_(chooser) {}
  void SetAccessoryView(void *widget) override {
    gtk_file_chooser_set_extra_widget(chooser_, widget ? GTK_WIDGET(widget) : nullptr);
  }
  void SetAllowedFileTypes(const std::vector<std::string> &extensions) override {
    GtkFileFilter *filter = gtk_file_filter_new();
    std::string name;
    for (const std::string &extension : extensions) {
      std::string lower = "*." + extension, upper = lower;
      for (char &c : upper) c = char(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      gtk_file_filter_add_pattern(filter, upper.c_str());
      name += (name.empty() ? "" : ", ") + lower;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    // The old filter has to go, or the panel would offer both after a second call.
    if (filter_) gtk_file_chooser_remove_filter(chooser_, filter_);
    gtk_file_chooser_add_filter(chooser_, filter);  // takes the floating reference
    gtk_file_chooser_set_filter(chooser_, filter);
    filter_ = filter;
  }

 private:
  GtkFileChooser *chooser_;
  GtkFileFilter *filter_ = nullptr;
};
}  // namespace

std::optional<std::string> GtkShellUI::RunSavePanel(const SavePanelSpec &spec) {
  DialogPtr dialog(gtk_file_chooser_dialog_new(nullptr, ActiveWindow(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr));
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string folder = spec.folder.empty() ? DefaultPicturesFolder() : spec.folder;
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!spec.name.empty()) gtk_file_chooser_set_current_name(chooser, spec.name.c_str());
  GtkSavePanel panel(chooser);
  if (spec.prepare) spec.prepare(&panel);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
  // The accessory belongs to its caller and serves the next panel: it leaves before the dialog
  // is destroyed with its children.
  gtk_file_chooser_set_extra_widget(chooser, nullptr);
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  char *name = gtk_file_chooser_get_filename(chooser);
  // Accepted, but without a local path: an empty string, as nullopt is kept for cancelling.
  if (!name) return std::string();
  std::string path = name;
  g_free(name);
  return path;
}

bool GtkShellUI::OpenURL(const std::string &url) {
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

bool GtkShellUI::OpenFile(const std::string &path) {
  // The launcher takes a URI, so the path is converted with escaping; a space in it becomes %20.
  GFile *file = g_file_new_for_path(path.c_str());
  char *uri = g_file_get_uri(file);
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_object_unref(file);
  return ok;
}

std::optional<EventType> GtkShellUI::CurrentEventType() const { return g_dispatching; }

}  // namespace shellui
