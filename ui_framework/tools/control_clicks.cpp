// The markup viewer for clicks on controls: prints "ready" after the first drawn frame, then one
// line per "Checked", "Unchecked" and "Clicked" event of a named element, and after each
// "Clicked" writes the next drawn frame as PREFIX-N.png and compares it with the N-th reference.
// The run ends after the last reference. Every other option is the viewer's.
//
//   control_clicks --shots PREFIX --refs REF1.png[,REF2.png...] [--shot-tolerance N]
//                  VIEWER-OPTIONS... LAYOUT
#include <GL/gl.h>
#include <gtk/gtk.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "quindle/Button.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

class Clicks : public Object {
 public:
  void OnEvent(Object *, EventArgs *args) {
    auto *e = dynamic_cast<Element *>(args->PeekSource());
    Object *origin = args->RetainOrigSource();
    if (origin) origin->Release();
    if (origin != e) return;  // the same event routed on to an ancestor
    uint32_t code = args->GetEvtCode();
    const char *name = code == kEventChecked ? "Checked" : code == kEventUnchecked ? "Unchecked" : "Clicked";
    std::printf("%s %s\n", name, e ? e->GetID() : "-");
    std::fflush(stdout);
    if (code == kEventClicked) ++pending;
  }
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window) return;
    if (!ready) {
      ready = true;
      std::printf("ready\n");
      std::fflush(stdout);
      return;
    }
    if (pending == 0 || shots >= refs.size()) return;
    pending = 0;
    const RECT &v = window->GetViewRect();
    int w = v.right, h = v.bottom;
    std::vector<uint8_t> up(static_cast<size_t>(w) * h * 3), rgb(up.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    for (int y = 0; y < h; ++y)
      std::copy_n(up.data() + static_cast<size_t>(h - 1 - y) * w * 3, w * 3, rgb.data() + static_cast<size_t>(y) * w * 3);
    ++shots;
    std::string out = prefix + "-" + std::to_string(shots) + ".png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w), image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, out.c_str(), 0, rgb.data(), 0, nullptr)) result = 3;
    png_image ref{};
    ref.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> expected;
    bool read = png_image_begin_read_from_file(&ref, refs[shots - 1].c_str()) != 0;
    if (read) {
      ref.format = PNG_FORMAT_RGB;
      expected.resize(PNG_IMAGE_SIZE(ref));
      read = png_image_finish_read(&ref, nullptr, expected.data(), 0, nullptr) != 0;
    }
    if (!read || static_cast<int>(ref.width) != w || static_cast<int>(ref.height) != h) {
      std::printf("shot %zu: reference %s missing or not %dx%d\n", shots, refs[shots - 1].c_str(), w, h);
      result = 1;
    } else {
      int worst = 0;
      size_t over = 0;
      for (size_t i = 0; i < rgb.size(); ++i) {
        int d = std::abs(int(rgb[i]) - int(expected[i]));
        worst = std::max(worst, d);
        over += d > tolerance;
      }
      std::printf("shot %zu %s (worst channel difference %d, %zu channels over %d)\n", shots,
                  over ? "differs" : "matches", worst, over, tolerance);
      if (over) result = 1;
    }
    std::fflush(stdout);
    if (shots == refs.size() && gtk_main_level() > 0) gtk_main_quit();
  }
  void Watch(Element *e) {
    if (*e->GetID())
      for (uint32_t code : {kEventChecked, kEventUnchecked, kEventClicked})
        e->AddEventHandler(code, this, QuiHandler(&Clicks::OnEvent));
    for (size_t i = 0; i < e->GetChildCount(); ++i) Watch(e->GetChild(i));
  }
  std::string prefix;
  std::vector<std::string> refs;
  int tolerance = 0;
  bool ready = false;
  int pending = 0;
  size_t shots = 0;
  int result = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *clicks = new Clicks();
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) {
      clicks->prefix = argv[++i];
    } else if (a == "--refs" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) clicks->refs.push_back(item);
    } else if (a == "--shot-tolerance" && i + 1 < argc) {
      clicks->tolerance = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (clicks->prefix.empty() || clicks->refs.empty()) {
    std::fprintf(stderr, "usage: %s --shots PREFIX --refs REF.png[,...] [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    clicks->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [clicks](const quindle_viewer::ViewerContext &c) {
    clicks->Watch(c.root);
    c.window->AddEventHandler(0x60004, clicks, QuiHandler(&Clicks::OnFrame));
    return true;
  };
  rest.push_back(nullptr);
  int result = quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
  if (result == 0) result = clicks->result;
  if (clicks->shots < clicks->refs.size() && result == 0) result = 1;
  clicks->Release();
  return result;
}
