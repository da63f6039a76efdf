// A 120 x 80 window at the given place whose whole area is a drag source offering the named
// files as a "text/uri-list" (file URIs, in the order given). Prints "ready" once mapped and
// "dropped" when a drag ended; exits after the first drop.
//   uri_drag_source X Y FILE...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void OnGet(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, gpointer) {
  std::vector<gchar *> list;
  for (std::string &uri : g_uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void OnEnd(GtkWidget *, GdkDragContext *, gpointer) {
  std::printf("dropped\n");
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv) || argc < 4) {
    std::fprintf(stderr, "usage: uri_drag_source X Y FILE...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    gchar *uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) {
      std::fprintf(stderr, "not an absolute path: %s\n", argv[i]);
      return 2;
    }
    g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "uri drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget *area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry entry{const_cast<gchar *>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(OnGet), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(OnEnd), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
                     std::printf("ready\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
