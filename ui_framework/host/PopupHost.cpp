// Framework windows in GTK pop-ups of their own.
#include "PopupHost.h"

#include "quindle/Application.h"
#include "quindle/QuindleView.h"

namespace PubQuindle {
namespace popups {

// Puts framework windows into GTK pop-up windows of their own and manages their life.
// CreatePopupWindow makes a framework window and places its view in a hidden pop-up; ShowPopup and
// DestroyPopup find that pop-up again through PopupOf, by climbing from the view to its top-level
// widget, and do nothing when there is none.
GtkWidget *PopupOf(Window *w) {
  auto *host = dynamic_cast<HostWindow *>(w);
  GtkWidget *area = host ? host->GetWindow() : nullptr;
  GtkWidget *top = area ? gtk_widget_get_toplevel(area) : nullptr;
  return top && GTK_IS_WINDOW(top) ? top : nullptr;
}

Window *CreatePopupWindow(GdkWindowTypeHint hint) {
  Application *app = GetAppSingleton();
  Window *w = nullptr;
  if (!app || !gdk_display_get_default() || !app->CreateQuiWindow(0, 0, nullptr, 0, 0, 1, 1, nullptr, &w) || !w)
    return nullptr;
  auto *host = dynamic_cast<HostWindow *>(w);
  if (!host || !host->GetWindow()) {
    w->Destroy();
    return nullptr;
  }
  GtkWidget *popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(popup), hint);
  gtk_window_set_resizable(GTK_WINDOW(popup), FALSE);
  gtk_container_add(GTK_CONTAINER(popup), host->GetWindow());
  return w;
}

void DestroyPopup(Window *w) {
  GtkWidget *popup = PopupOf(w);
  auto *host = dynamic_cast<HostWindow *>(w);
  if (!popup || !host) return;
  gtk_widget_hide(popup);
  // Destroying a GTK container destroys its children, so the view has to come out first or it
  // would go with the pop-up.
  gtk_container_remove(GTK_CONTAINER(popup), host->GetWindow());
  gtk_widget_destroy(popup);
}

void ShowPopup(Window *w, int x, int y, const DSize &size) {
  GtkWidget *popup = PopupOf(w);
  if (!popup) return;
  w->SetLayoutPos(nullptr, &size);
  gtk_window_move(GTK_WINDOW(popup), x, y);
  gtk_widget_show_all(popup);
  if (GdkWindow *gw = gtk_widget_get_window(popup)) gdk_window_raise(gw);
}

}  // namespace popups
}  // namespace PubQuindle
