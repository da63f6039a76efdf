// lumetta: the program. GTK's main loop runs the application delegate.
#include <gtk/gtk.h>

#include "despot_window_ctrl.h"
#include "skin_select_window_ctrl.h"
#include "export_window.h"
#include "global_controller.h"
#include "main_app_delegate.h"
#include "main_frame_viewer.h"
#include "makeup_side_panel.h"
#include "platform_utils.h"
#include "shell_ui.h"

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("lumetta: no display to open a window on (set DISPLAY)\n");
    return 1;
  }
  g_set_prgname("lumetta");
  InstallMainFrameViewer();
  InstallMakeupSidePanel();
  shellui::GtkShellUI ui;
  GlobalController::setExportWindowOpener(&ShowExportWindow);
  GlobalController::setDeSpotWindowOpener(&ShowDeSpotWindow);
  GlobalController::setSkinSelWindowOpener(&ShowSkinSelWindow);
  MainAppDelegate delegate(&ui, [] { return IsNetworkReachable(); });
  g_idle_add([](gpointer d) -> gboolean {
    static_cast<MainAppDelegate *>(d)->applicationDidFinishLaunching();
    return G_SOURCE_REMOVE;
  }, &delegate);
  gtk_main();
  delegate.applicationWillTerminate();
  return 0;
}
