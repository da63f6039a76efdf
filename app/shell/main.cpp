// lumetta: the program. GTK's main loop runs the application delegate.
//   lumetta [PHOTO...]: the photos named (paths or file: URIs, as a desktop's "Open with" gives
//   them) are imported once the main window is up.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <vector>

#include "despot_window_ctrl.h"
#include "skin_select_window_ctrl.h"
#include "export_window.h"
#include "face_detector.h"
#include "global_controller.h"
#include "image_file.h"
#include "main_app_delegate.h"
#include "main_frame_viewer.h"
#include "makeup_side_panel.h"
#include "platform_utils.h"
#include "shell_ui.h"

namespace {

struct Launch {
  MainAppDelegate *delegate;
  std::vector<std::string> photos;
};

// Local paths of the arguments: absolute paths as given, relative ones from the current folder,
// file: URIs decoded; anything else is left out.
std::vector<std::string> PhotoArguments(int argc, char **argv) {
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    GFile *file = g_file_new_for_commandline_arg(argv[i]);
    if (char *path = g_file_get_path(file)) {
      photos.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  return photos;
}

void CloseDialogs() {
  GList *windows = gtk_window_list_toplevels();
  for (GList *w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
  g_list_free(windows);
}

}  // namespace

int main(int argc, char **argv) {
  // The first photo named is decoded and its faces found while the program starts; its loader
  // and its analysis take them. GTK has yet to take its options out of the arguments, so those
  // with a dash are passed over.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    char *first[] = {argv[0], argv[i]};
    for (const std::string &photo : PhotoArguments(2, first)) DecodeAhead(photo.c_str(), &CFaceDetetor::AnalyseAhead);
    break;
  }
  if (!gtk_init_check(&argc, &argv)) {
    CFaceDetetor::EndAnalysisAhead();
    EndDecodeAhead();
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
  Launch launch{&delegate, PhotoArguments(argc, argv)};
  g_idle_add([](gpointer data) -> gboolean {
    auto *l = static_cast<Launch *>(data);
    l->delegate->applicationDidFinishLaunching();
    if (!l->photos.empty() && l->delegate->getAppFramework()) l->delegate->getAppFramework()->ImportFiles(l->photos, 1);
    return G_SOURCE_REMOVE;
  }, &launch);
  // A log-out, a shutdown or a plain kill end the program as Quit does: settings and faces stored.
  // Alerts and file panels on screen, or put up on the way out, are answered as closed, and once
  // the quit has gone through a tool window's nested loop (Export, spot removal) is ended, so the
  // quit never waits on one.
  auto quit = [](gpointer d) -> gboolean {
    static bool ending = false;
    if (!ending) {
      ending = true;
      g_timeout_add(100, [](gpointer d) -> gboolean {
        CloseDialogs();
        if (static_cast<MainAppDelegate *>(d)->quitting()) shellui::StopModal();
        return G_SOURCE_CONTINUE;
      }, d);
    }
    CloseDialogs();
    static_cast<MainAppDelegate *>(d)->perform("std:quit", false);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, quit, &delegate);
  g_unix_signal_add(SIGINT, quit, &delegate);
  g_unix_signal_add(SIGHUP, quit, &delegate);
  gtk_main();
  delegate.applicationWillTerminate();
  CFaceDetetor::EndAnalysisAhead();
  EndDecodeAhead();
  return 0;
}
