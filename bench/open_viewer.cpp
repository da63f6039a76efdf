// The anchor of the opening benchmark: a minimal GTK 3 viewer. It loads the photo with
// GdkPixbuf, scales it to fit its window (bilinear) and shows it.
//   open_viewer PHOTO [WIDTH HEIGHT]
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: open_viewer PHOTO [WIDTH HEIGHT] (needs a display)\n");
    return 2;
  }
  const int width = argc > 3 ? std::atoi(argv[2]) : 880;
  const int height = argc > 3 ? std::atoi(argv[3]) : 468;
  GError *error = nullptr;
  GdkPixbuf *photo = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!photo) {
    std::fprintf(stderr, "open_viewer: %s\n", error ? error->message : "cannot load");
    return 1;
  }
  const int w = gdk_pixbuf_get_width(photo), h = gdk_pixbuf_get_height(photo);
  const double scale = std::min(double(width) / w, double(height) / h);
  GdkPixbuf *fitted = gdk_pixbuf_scale_simple(photo, std::max(1, int(w * scale + 0.5)),
                                              std::max(1, int(h * scale + 0.5)), GDK_INTERP_BILINEAR);
  g_object_unref(photo);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), gtk_image_new_from_pixbuf(fitted));
  g_object_unref(fitted);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
