// The program of the export window's screen test: the real program, with the style panel's one
// part the test needs stood in for. The photos named on the command line are dropped on the
// main window; once every one is in and its face detection has ended, the styles named in
// LUMETTA_PROBE_STYLES (separated by ";") are applied to every photo and "styled" is printed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common_controller.h"
#include "export_window.h"
#include "global_controller.h"
#include "main_app_delegate.h"
#include "main_frame_viewer.h"
#include "shell_ui.h"

namespace {

struct ProbeState {
  std::vector<std::string> photos;
  std::vector<std::string> styles;
  bool dropped = false;
};

gboolean ProbeStep(gpointer data) {
  auto *state = static_cast<ProbeState *>(data);
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  GlobalController *coordinator = GlobalController::existingInstance();
  if (!framework || !coordinator || !coordinator->mainWindow() || !gtk_widget_get_visible(coordinator->mainWindow()))
    return G_SOURCE_CONTINUE;
  CMediaFileSetMgr *set = framework->GetMediaSet();
  if (!set) return G_SOURCE_CONTINUE;
  if (!state->dropped) {
    if (shellui::ModalDepth() > 0) return G_SOURCE_CONTINUE;  // the no-network alert first
    framework->ImportDroppedFiles(state->photos);
    state->dropped = true;
    return G_SOURCE_CONTINUE;
  }
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  if (!set->GetAllMediaInfo(&photos) || photos.size() < state->photos.size()) return G_SOURCE_CONTINUE;
  for (CZBAutoPtr<CMediaInfo> &photo : photos) {
    const int32_t status = photo->GetDetectStatus();
    if (status == kDetectStateNone || status == kDetectStateAnalysing) return G_SOURCE_CONTINUE;
  }
  for (const std::string &style : state->styles) set->SetStyleIdForAll(style.c_str());
  std::printf("styled %zu\n", photos.size());
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  g_set_prgname("lumetta");
  InstallMainFrameViewer();
  ProbeState state;
  for (int i = 1; i < argc; ++i) state.photos.push_back(argv[i]);
  const char *styles = std::getenv("LUMETTA_PROBE_STYLES");
  for (std::string rest = styles ? styles : ""; !rest.empty();) {
    const size_t sep = rest.find(';');
    state.styles.push_back(rest.substr(0, sep));
    rest = sep == std::string::npos ? "" : rest.substr(sep + 1);
  }
  shellui::GtkShellUI ui;
  GlobalController::setExportWindowOpener(&ShowExportWindow);
  MainAppDelegate delegate(&ui, [] { return false; });
  g_idle_add([](gpointer d) -> gboolean {
    static_cast<MainAppDelegate *>(d)->applicationDidFinishLaunching();
    return G_SOURCE_REMOVE;
  }, &delegate);
  g_timeout_add(200, ProbeStep, &state);
  gtk_main();
  delegate.applicationWillTerminate();
  return 0;
}
