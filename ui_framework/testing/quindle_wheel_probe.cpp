// A markup layout in a real window that logs where one element sits after every drawn frame
// in which it moved, so that a script can send real input (xdotool) and read the result.
//
//   quindle_wheel_probe --root DIR LAYOUT ELEMENT_ID
// prints "ready", then "ELEMENT_ID x y" for the first frame and each frame after a move.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quindle/Application.h"
#include "quindle/QuindleView.h"

using namespace PubQuindle;

namespace {

class Probe : public Object {
 public:
  void OnFrame(Object *, EventArgs *) {
    if (!element) return;
    double x = element->GetActualX(), y = element->GetActualY();
    if (logged && x == last_x && y == last_y) return;
    logged = true, last_x = x, last_y = y;
    std::printf("%s %g %g\n", element->GetID(), x, y);
    std::fflush(stdout);
  }
  Element *element = nullptr;  // no reference: the tree outlives the probe's use
  bool logged = false;
  double last_x = 0, last_y = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 || std::string(argv[1]) != "--root") {
    std::fprintf(stderr, "usage: %s --root DIR LAYOUT ELEMENT_ID\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(argv[2], ec);
  std::filesystem::path layout = std::filesystem::weakly_canonical(root / argv[3], ec);
  if (ec || layout.string().rfind(root.string() + "/", 0) != 0) {
    std::fprintf(stderr, "%s is not under %s\n", argv[3], argv[2]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display\n");
    return 4;
  }
  Application *app = CreateApplication();
  Element *tree = nullptr;
  if (!app->LoadUIByAbsolutePath(layout.c_str(), &tree, nullptr) || !tree) {
    std::fprintf(stderr, "cannot load layout %s\n", argv[3]);
    return 3;
  }
  auto *probe = new Probe();
  Element *found = nullptr;
  if (tree->FindElement(argv[4], &found)) {
    probe->element = found;
    found->Release();
  }
  Window *window = nullptr;
  app->CreateQuiWindow2(0, 0, "", 0, 0, 1140, 702, &window);
  window->AddEventHandler(0x60004, probe, QuiHandler(&Probe::OnFrame));
  GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), "quindle wheel probe");
  gtk_window_set_default_size(GTK_WINDOW(top), 1140, 702);
  gtk_container_add(GTK_CONTAINER(top), static_cast<HostWindow *>(window)->GetWindow());
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window->SetRoot(tree, 1);
  tree->Release();
  gtk_widget_show_all(top);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  gtk_widget_destroy(top);
  window->Destroy();
  probe->Release();
  app->Destroy();
  return 0;
}
