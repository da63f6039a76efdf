// The GTK pop-ups that hold framework windows of their own (the combo box's list, the tool tip):
// the framework window whose view sits in a pop-up, and the pop-up's showing and end.
#ifndef QUINDLE_HOST_POPUP_HOST_H
#define QUINDLE_HOST_POPUP_HOST_H

#include <gtk/gtk.h>

#include "quindle/Window.h"

namespace PubQuindle {
namespace popups {

// The GTK top-level window holding the view of `w`, or null.
GtkWidget *PopupOf(Window *w);
// A 1 x 1 framework window whose view is put into a new pop-up of `hint` that cannot be resized,
// not shown yet; null without an application or a display.
Window *CreatePopupWindow(GdkWindowTypeHint hint);
// Hides the pop-up holding `w`'s view, takes the view out (it keeps its own reference to its
// drawing area) and destroys the pop-up.
void DestroyPopup(Window *w);
// Lays `w` out at `size`, moves its pop-up to the screen point (x, y), shows it and raises it.
void ShowPopup(Window *w, int x, int y, const DSize &size);

}  // namespace popups
}  // namespace PubQuindle

#endif
