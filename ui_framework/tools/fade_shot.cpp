// A fade in the markup viewer: the storyboard NAME of the resources is begun on the element ID
// on fake time, and the frames at five known pass times are written as PREFIX-N.png; the mean
// brightness of the element in each must follow the fade's straight line (alpha 0 to 255 over
// the duration, white over black) within the tolerance. Then the real 8 ms timer: the timer
// count and whether the run-loop timer exists are logged before, during and after a second run
// of the storyboard on the wall clock.
//
// With --refs DIR each frame is also compared with DIR/fade-N.png within 2 per channel.
//
//   fade_shot --shots PREFIX --storyboard NAME --element ID --duration S [--tolerance N] [--refs DIR]
//             VIEWER-OPTIONS... LAYOUT
#include <glib.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/Animation.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

double g_now = 1000.0;

class Fade : public Object {
 public:
  // The pass times of the shots; the clock reports 0, 1/60 and 2/60 on its first ticks.
  std::vector<double> Times() const { return {0.0, duration * 0.25, duration * 0.5, duration * 0.75, duration}; }

  void Log(const char *when) {
    std::printf("timers %s: count=%zu run-loop=%d\n", when, app->GetTimerCount(), app->HasRunLoopTimer() ? 1 : 0);
    std::fflush(stdout);
  }
  // Ticks the fake clock so that the storyboard's elapsed time becomes `t`.
  void TickTo(double t) {
    while (ticks < 3 && (ticks == 0 || ticks / 60.0 <= t + 1e-12)) {
      g_now += 0.008;
      app->InvokeTimer();
      if (ticks == 2) start = g_now - 2.0 / 60;
      ++ticks;
    }
    if (t > 2.0 / 60 + 1e-12) {
      g_now = start + t;
      app->InvokeTimer();
      ++ticks;
    }
    // A frame follows even when the value did not change (the first shot).
    element->InvalidateRender(1);
    app->DrivePostProcess();
  }
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || shot >= 5 || !began) return;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = quindle_viewer::ReadFrame(window, &w, &h);
    if (rgb.empty()) return;
    double sum = 0;
    long n = 0;
    for (int y = static_cast<int>(top) + 2; y < static_cast<int>(top + side) - 2; ++y)
      for (int x = static_cast<int>(left) + 2; x < static_cast<int>(left + side) - 2; ++x, ++n)
        for (int c = 0; c < 3; ++c) sum += rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
    double mean = n ? sum / (3.0 * n) : 0;
    double t = Times()[shot];
    double expected = std::trunc(255 * t / duration);
    std::string out = prefix + "-" + std::to_string(shot + 1) + ".png";
    bool written = quindle_viewer::WritePng(out, w, h, rgb);
    bool ok = written && std::fabs(mean - expected) <= tolerance;
    std::string against;
    if (!refs.empty()) {
      int rw = 0, rh = 0;
      std::vector<uint8_t> ref;
      std::string ref_path = refs + "/fade-" + std::to_string(shot + 1) + ".png";
      bool same = quindle_viewer::ReadPng(ref_path, &rw, &rh, &ref) && rw == w && rh == h;
      if (same) {
        quindle_viewer::FrameDiff d = quindle_viewer::CompareFrames(rgb, ref, w, h, 2);
        same = d.over == 0;
        against = " reference worst=" + std::to_string(d.worst);
      } else {
        against = " reference missing or of another size";
      }
      ok = ok && same;
    }
    std::printf("shot %d t=%.3f mean=%.2f expected=%.0f%s %s\n", shot + 1, t, mean, expected, against.c_str(),
                ok ? "ok" : "off");
    std::fflush(stdout);
    if (!ok) result = 1;
    ++shot;
    if (shot < 5) {
      TickTo(Times()[shot]);
      return;
    }
    // Let the fake run end, then run it once more on the wall clock.
    for (int i = 0; i < 4; ++i) g_now += 0.008, app->InvokeTimer();
    Log("after fake run");
    Application::SetTimeSource(nullptr);
    Log("before");
    templ->Begin(element);
    Log("during");
    g_timeout_add(20, &Fade::Poll, this);
  }
  static gboolean Poll(gpointer self) {
    auto *f = static_cast<Fade *>(self);
    Storyboard *s = f->templ->Find(f->element);
    if (s && s->GetPlayState() != PS_Stopped) return G_SOURCE_CONTINUE;
    f->Log("after");
    if (f->app->GetTimerCount() != 0 || f->app->HasRunLoopTimer()) f->result = 1;
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  Application *app = nullptr;
  StoryboardTemplate *templ = nullptr;  // one reference
  Element *element = nullptr;           // one reference
  std::string prefix, name, id, refs;
  double duration = 0, tolerance = 2, start = 0, left = 0, top = 0, side = 0;
  int ticks = 0, shot = 0, result = 0;
  bool began = false;
};

}  // namespace

int main(int argc, char **argv) {
  auto *fade = new Fade();
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool v = i + 1 < argc;
    if (a == "--shots" && v) fade->prefix = argv[++i];
    else if (a == "--storyboard" && v) fade->name = argv[++i];
    else if (a == "--element" && v) fade->id = argv[++i];
    else if (a == "--duration" && v) fade->duration = std::atof(argv[++i]);
    else if (a == "--tolerance" && v) fade->tolerance = std::atof(argv[++i]);
    else if (a == "--refs" && v) fade->refs = argv[++i];
    else rest.push_back(argv[i]);
  }
  if (fade->prefix.empty() || fade->name.empty() || fade->id.empty() || fade->duration <= 0) {
    std::fprintf(stderr, "usage: %s --shots PREFIX --storyboard NAME --element ID --duration S [--tolerance N] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    fade->Release();
    return 2;
  }
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [fade](const quindle_viewer::ViewerContext &c) {
    fade->app = c.app;
    Key key(fade->name.c_str());
    Object *found = c.app->TryFindResource(&key);
    fade->templ = dynamic_cast<StoryboardTemplate *>(found);
    if (!fade->templ) {
      if (found) found->Release();
      std::fprintf(stderr, "no storyboard %s\n", fade->name.c_str());
      return false;
    }
    if (!c.root->FindElement(fade->id.c_str(), &fade->element)) {
      std::fprintf(stderr, "no element %s\n", fade->id.c_str());
      return false;
    }
    c.window->AddEventHandler(0x60004, fade, QuiHandler(&Fade::OnFrame));
    return true;
  };
  hooks.on_closing = [fade](const quindle_viewer::ViewerContext &) {
    if (fade->templ && fade->element) fade->templ->Detach(fade->element);
    if (fade->templ) fade->templ->Release();
    if (fade->element) fade->element->Release();
    fade->templ = nullptr, fade->element = nullptr;
  };
  // The first frame begins the fake run: lay out, then begin and tick to the first shot.
  struct Starter : Object {
    void OnFrame(Object *, EventArgs *) {
      if (f->began || !f->element) return;
      f->left = f->element->GetActualX(), f->top = f->element->GetActualY(), f->side = f->element->GetActualWidth();
      f->Log("before fake run");
      Application::SetTimeSource([] { return g_now; });
      f->templ->Begin(f->element);
      f->Log("during fake run");
      f->began = true;
      f->TickTo(0.0);
    }
    Fade *f;
  } *starter = new Starter();
  starter->f = fade;
  auto loaded = hooks.on_loaded;
  hooks.on_loaded = [loaded, starter](const quindle_viewer::ViewerContext &c) {
    if (!loaded(c)) return false;
    c.window->AddEventHandler(0x60004, starter, QuiHandler(&Starter::OnFrame));
    return true;
  };
  int r = quindle_viewer::RunViewer(rest, hooks);
  int result = r != 0 ? r : fade->result;
  if (fade->shot < 5) result = result ? result : 1;
  starter->Release();
  fade->Release();
  return result;
}
