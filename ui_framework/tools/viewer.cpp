// The markup viewer (see viewer.h): load, show, shoot and compare.
#include <GL/gl.h>
#include <gtk/gtk.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "quindle/QuindleView.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

// The one screenshot of a --shot run. It sits on RunViewer's stack and Handlers::OnEnd fills it in
// through a pointer, so the handlers may use it only while RunViewer is running.
struct Shot {
  std::string out, compare;
  int tolerance = 0;
  // Stays -1 until a frame has been shot, then holds ShootFrame's 0, 1 or 3. OnEnd and RunViewer
  // both use the sign to tell whether the shot has been taken.
  int result = -1;
};

class Handlers : public Object {
 public:
  void OnEnd(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    // More frames can be drawn before the loop really ends; the result check keeps them from
    // overwriting the first shot.
    if (!shot || shot->result >= 0 || !window) return;
    const RECT &v = window->GetViewRect();
    // A frame without a view size leaves the result at -1, so a later frame is shot instead.
    if (v.right <= 0 || v.bottom <= 0) return;
    std::string report;
    shot->result = quindle_viewer::ShootFrame(window, shot->out, shot->compare, shot->tolerance, &report);
    if (!report.empty()) std::printf("%s\n", report.c_str());
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  void OnInput(Object *, EventArgs *args) {
    auto *e = dynamic_cast<Element *>(args->PeekSource());
    // WatchNamed registers OnInput for exactly three codes, so whatever is neither of the first
    // two is the wheel's 0x20008.
    const char *name = args->GetEvtCode() == 0x20000 ? "TouchDown" : args->GetEvtCode() == 0x20001 ? "TouchUp" : "MouseWheel";
    std::printf("%s %s\n", name, e ? e->GetID() : "-");
    std::fflush(stdout);
  }
  void OnQuery(Object *, EventArgs *args) {
    // Named elements accept touches so that clicks reach them.
    static_cast<QueryTouchStatusEventArgs *>(args)->SetTouchStatus(0);
    args->SetHandled(1);
  }
  Shot *shot = nullptr;
};

// Walks the tree depth first, parent before children, and hooks each element whose ID is not
// empty. It sees the tree as it is at the call; children added later are not watched.
void WatchNamed(Element *e, Handlers *h, bool first) {
  if (*e->GetID()) {
    for (uint32_t code : {0x20000u, 0x20001u, 0x20008u}) e->AddEventHandler(code, h, QuiHandler(&Handlers::OnInput));
    if (first) e->AddEventHandler(0x20012, h, QuiHandler(&Handlers::OnQuery));
  }
  for (size_t i = 0; i < e->GetChildCount(); ++i) WatchNamed(e->GetChild(i), h, first);
}

int Usage(const char *argv0) {
  std::fprintf(stderr,
               "usage: %s --root DIR [--size WxH] [--res FILE]... [--shot OUT.png [--compare REF.png [--tolerance N]]] "
               "[--log] LAYOUT\n",
               argv0);
  return 2;
}

}  // namespace

namespace quindle_viewer {

// Needs the window's GL context to be current and the frame not yet swapped, hence the call from
// an end-of-frame handler. The size goes to w and h even when the result is empty.
std::vector<uint8_t> ReadFrame(Window *window, int *w, int *h) {
  const RECT &v = window->GetViewRect();
  *w = v.right, *h = v.bottom;
  if (*w <= 0 || *h <= 0) return {};
  const size_t row = static_cast<size_t>(*w) * 3;
  std::vector<uint8_t> up(row * *h), rgb(up.size());
  // GL pads rows to 4 bytes by default. At width 1141 a row is 3423 bytes and would take 3424,
  // shifting every row and running past the end of the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, *w, *h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
  // GL returns the bottom row first, PNG wants the top one: at height 702, output row 0 is copied
  // from row 701.
  for (int y = 0; y < *h; ++y) std::copy_n(up.data() + (*h - 1 - y) * row, row, rgb.data() + y * row);
  return rgb;
}

bool WritePng(const std::string &path, int w, int h, const std::vector<uint8_t> &rgb) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which then yields non-zero; writing is
  // skipped and control reaches the shared cleanup below.
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * w * 3));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  // The file is closed whether or not writing worked, and a failing close counts as failure too,
  // since buffered data may only reach the disk there.
  return std::fclose(f) == 0 && ok;
}

bool ReadPng(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format must be set before the size is computed: it makes libpng convert other colour types
  // to three bytes per pixel, and PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
  *w = static_cast<int>(image.width), *h = static_cast<int>(image.height);
  return ok;
}

FrameDiff CompareFrames(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int tolerance,
                        int dx, int dy) {
  FrameDiff d;
  // The bounds keep both pixels inside their frames. With w = 10 and dx = 2, x runs from 2 to 9
  // and b is read at 0 to 7; with dx = -2, x runs from 0 to 7 and b is read at 2 to 9. Both
  // buffers must hold w * h * 3 bytes.
  for (int y = std::max(0, dy); y < std::min(h, h + dy); ++y)
    for (int x = std::max(0, dx); x < std::min(w, w + dx); ++x)
      for (int c = 0; c < 3; ++c) {
        int e = std::abs(int(a[(static_cast<size_t>(y) * w + x) * 3 + c]) -
                         int(b[(static_cast<size_t>(y - dy) * w + x - dx) * 3 + c]));
        d.worst = std::max(d.worst, e);
        // The test is strict: values 100 and 103 with tolerance 3 raise worst to 3 but do not
        // count as over.
        d.over += e > tolerance;
        ++d.channels;
      }
  return d;
}

int ShootFrame(Window *window, const std::string &out, const std::string &compare, int tolerance, std::string *report) {
  report->clear();
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = ReadFrame(window, &w, &h);
  // The frame is written before any comparison, so a differing shot is still there to look at. On
  // result 3 the report stays empty.
  if (rgb.empty() || !WritePng(out, w, h, rgb)) return 3;
  if (compare.empty()) return 0;
  int rw = 0, rh = 0;
  std::vector<uint8_t> ref;
  char line[512];
  // The size check also guards CompareFrames, which indexes both buffers with the same w and h.
  if (!ReadPng(compare, &rw, &rh, &ref) || rw != w || rh != h) {
    std::snprintf(line, sizeof line, "reference %s missing or not %dx%d", compare.c_str(), w, h);
    *report = line;
    return 1;
  }
  const FrameDiff d = CompareFrames(rgb, ref, w, h, tolerance);
  std::snprintf(line, sizeof line, "compare: worst channel difference %d, %zu channels over %d", d.worst, d.over,
                tolerance);
  *report = line;
  return d.over ? 1 : 0;
}

int RunViewer(int argc, char **argv, const ViewerHooks &hooks) {
  std::string root_arg, size = "1140x702", layout;
  std::vector<std::string> res;
  Shot shot;
  bool log = false;
  // An option that lacks its value fails its own test and ends in the usage branch, as do unknown
  // options and a second layout name.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--root" && has_value) root_arg = argv[++i];
    else if (a == "--size" && has_value) size = argv[++i];
    else if (a == "--res" && has_value) res.push_back(argv[++i]);
    else if (a == "--shot" && has_value) shot.out = argv[++i];
    else if (a == "--compare" && has_value) shot.compare = argv[++i];
    else if (a == "--tolerance" && has_value) shot.tolerance = std::atoi(argv[++i]);
    else if (a == "--log") log = true;
    else if (!a.empty() && a[0] != '-' && layout.empty()) layout = a;
    else return Usage(argv[0]);
  }
  int width = 0, height = 0;
  if (root_arg.empty() || layout.empty() || std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 ||
      height <= 0)
    return Usage(argv[0]);
  std::error_code ec;
  // Resolves links and needs the directory to exist; under_root's prefix test relies on this
  // resolved form.
  std::filesystem::path root = std::filesystem::canonical(root_arg, ec);
  if (ec) return Usage(argv[0]);
  // Returns the resolved path of a name, or an empty string when it leaves the root. Links and
  // ".." are resolved before comparing, and the character after the prefix must be a slash: with
  // root /a/ui, the path /a/ui2/x is refused.
  auto under_root = [&](const std::string &name) {
    std::filesystem::path p = std::filesystem::weakly_canonical(root / name, ec);
    std::string r = root.string(), s = p.string();
    return (!ec && s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/') ? s : std::string();
  };
  // GDK reads this when it opens the display, so it has to come before gtk_init_check.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display\n");
    return 4;
  }
  Application *app = CreateApplication();
  for (const std::string &name : res) {
    std::string path = under_root(name);
    Resources *dict = nullptr;
    if (path.empty() || !app->LoadAbsResource(path.c_str(), &dict) || !dict) {
      std::fprintf(stderr, "cannot load resources %s\n", name.c_str());
      return 3;
    }
    Resources *merged = app->RetainResource();
    // Inserting at the current count appends, so dictionaries keep the order of the --res options.
    merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
    merged->Release();
    dict->Release();
  }
  std::string path = under_root(layout);
  Element *tree = nullptr;
  if (path.empty() || !app->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr) || !tree) {
    std::fprintf(stderr, "cannot load layout %s\n", layout.c_str());
    return 3;
  }
  Window *window = nullptr;
  app->CreateQuiWindow2(0, 0, "", 0, 0, width, height, &window);
  auto *host = static_cast<HostWindow *>(window);
  auto *handlers = new Handlers();
  if (!shot.out.empty()) {
    handlers->shot = &shot;
    window->AddEventHandler(0x60004, handlers, QuiHandler(&Handlers::OnEnd));
  }
  if (log) WatchNamed(tree, handlers, true);
  GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), "quindle viewer");
  gtk_window_set_default_size(GTK_WINDOW(top), width, height);
  gtk_container_add(GTK_CONTAINER(top), host->GetWindow());
  // Closing the window ends the loop; the teardown's own destroy comes after it has ended.
  g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer) {
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);
  window->SetRoot(tree, 1);
  tree->Release();
  // The tree reference was released above, so the root in the context is borrowed from the window
  // and must not be used once the window is destroyed.
  ViewerContext context{app, window, tree};
  // A refusing hook gets the same teardown as a normal end, except that on_closing is not called.
  if (hooks.on_loaded && !hooks.on_loaded(context)) {
    gtk_widget_destroy(top);
    window->Destroy();
    handlers->Release();
    app->Destroy();
    return 3;
  }
  gtk_widget_show_all(top);
  if (log) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  // If showing the window already drew and shot the frame, OnEnd had no loop to quit; entering
  // gtk_main now would wait until someone closes the window.
  if (shot.out.empty() || shot.result < 0) gtk_main();
  // A result still at -1 means the window was closed before a frame could be shot, reported as 3.
  int result = shot.out.empty() ? 0 : (shot.result < 0 ? 3 : shot.result);
  if (hooks.on_closing) hooks.on_closing(context);
  gtk_widget_destroy(top);
  window->Destroy();
  // This reference is kept until the window is gone, because its events still point at the
  // handlers.
  handlers->Release();
  app->Destroy();
  return result;
}

int RunViewer(std::vector<char *> args, const ViewerHooks &hooks) {
  // Adds the null that ends a C argument list; it is left out of the count, so three arguments
  // make a vector of four and argc 3.
  args.push_back(nullptr);
  return RunViewer(static_cast<int>(args.size()) - 1, args.data(), hooks);
}

// n counts from 1: n = 2 writes PREFIX-2.png and compares it with refs[1]. Outside the list the
// reference is empty, so the frame is only written.
int ShotOptions::ShootNth(PubQuindle::Window *window, size_t n, std::string *report) const {
  const std::string ref = n >= 1 && n <= refs.size() ? refs[n - 1] : std::string();
  return ShootFrame(window, prefix + "-" + std::to_string(n) + ".png", ref, tolerance, report);
}

bool TakeShotOptions(int argc, char **argv, ShotOptions *options, std::vector<char *> *rest) {
  // Drops what rest held before and puts the program name first, as RunViewer starts reading at
  // index 1. The entries point into argv and are not copies.
  rest->assign(1, argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) {
      options->prefix = argv[++i];
    } else if (a == "--refs" && i + 1 < argc) {
      // Empty items are skipped, so "a.png,,b.png" gives two references and b.png belongs to shot
      // 2. A repeated --refs adds to the list.
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) options->refs.push_back(item);
    } else if (a == "--shot-tolerance" && i + 1 < argc) {
      options->tolerance = std::atoi(argv[++i]);
    } else {
      rest->push_back(argv[i]);
    }
  }
  if (!options->prefix.empty() && !options->refs.empty()) return true;
  std::fprintf(stderr, "usage: %s --shots PREFIX --refs REF.png[,...] [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT\n",
               argv[0]);
  return false;
}

}  // namespace quindle_viewer
