// The anchor of the panning benchmark: a minimal GTK 3 viewer that shows a photo at 100 % and
// pans it by dragging. The photo is made a Cairo surface once; each pointer move shifts the
// offset and asks for a redraw, which paints the surface at the offset.
//   pan_viewer PHOTO [WIDTH HEIGHT]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Pan {
  cairo_surface_t *photo = nullptr;
  int photo_w = 0, photo_h = 0;
  double ox = 0, oy = 0;  // where the photo's top left corner is drawn
  double last_x = 0, last_y = 0;
  bool down = false;
};

gboolean OnDraw(GtkWidget *, cairo_t *cr, Pan *p) {
  cairo_set_source_surface(cr, p->photo, p->ox, p->oy);
  cairo_paint(cr);
  return TRUE;
}

gboolean OnPress(GtkWidget *, GdkEventButton *e, Pan *p) {
  if (e->button != 1) return FALSE;
  p->down = true;
  p->last_x = e->x, p->last_y = e->y;
  return TRUE;
}

gboolean OnRelease(GtkWidget *, GdkEventButton *e, Pan *p) {
  if (e->button == 1) p->down = false;
  return TRUE;
}

gboolean OnMotion(GtkWidget *area, GdkEventMotion *e, Pan *p) {
  if (!p->down) return TRUE;
  p->ox += e->x - p->last_x, p->oy += e->y - p->last_y;
  p->last_x = e->x, p->last_y = e->y;
  gtk_widget_queue_draw(area);
  return TRUE;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: pan_viewer PHOTO [WIDTH HEIGHT] (needs a display)\n");
    return 2;
  }
  const int width = argc > 3 ? std::atoi(argv[2]) : 830;
  const int height = argc > 3 ? std::atoi(argv[3]) : 520;
  GError *error = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!pixbuf) {
    std::fprintf(stderr, "pan_viewer: %s\n", error ? error->message : "cannot load");
    return 1;
  }
  Pan p;
  p.photo_w = gdk_pixbuf_get_width(pixbuf), p.photo_h = gdk_pixbuf_get_height(pixbuf);
  p.photo = gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, nullptr);
  g_object_unref(pixbuf);
  p.ox = (width - p.photo_w) / 2.0, p.oy = (height - p.photo_h) / 2.0;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget *area = gtk_drawing_area_new();
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), &p);
  g_signal_connect(area, "button-press-event", G_CALLBACK(OnPress), &p);
  g_signal_connect(area, "button-release-event", G_CALLBACK(OnRelease), &p);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), &p);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  gtk_main();
  cairo_surface_destroy(p.photo);
  return 0;
}
