// The markup viewer with the skin's 3-D wall "Wal_Test" holding 20 groups of 8 generated
// thumbnails (each group its own colour, each thumbnail a white band as wide as its number),
// for input from outside (xdotool) and for frames on a clock of its own. It prints "thumb X0 X1
// Y" (the scroll bar's thumb) and "ready" after the first frame, PREFIX-1.png at rest; then the
// wall's and the bar's positions at each change ("at WALL BAR") until the file PREFIX.dragged
// appears ("dragged WALL BAR").
// Then it takes over the clock: the wall back at 0, an animated scroll to 1400 driven in 8 ms
// ticks; at 0.4 s PREFIX-2.png (mid-tilt), and once everything rests, the wall zoomed to 0.6
// (PREFIX-3.png). Each frame is compared with its reference and checked at sampled points
// ("check N ok"); last it prints the allocations per tick while scrolling and at rest, and quits.
//
//   wall_input --shots PREFIX --refs R1.png,R2.png,R3.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "quindle/Qui3DWall.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiTransform.h"
#include "quindle/ScrollBar.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

constexpr long kGroups = 20, kThumbs = 8;

class Thumbs final : public QuiArray {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return kThumbs; }
  IUnknown *GetItem(long) override { return nullptr; }
};

class Groups final : public QuiArrayArray {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return kGroups; }
  QuiArray *GetItem(long g) override { return g >= 0 && g < kGroups ? &thumbs : nullptr; }
  Thumbs thumbs;
};

uint32_t GroupColour(long group) {
  static const uint32_t kColours[6] = {0xFFC0504Du, 0xFF9BBB59u, 0xFF4F81BDu, 0xFFF79646u, 0xFF8064A2u, 0xFF4BACC6u};
  return kColours[group % 6];
}

// The thumbnail inside a wall element: the element itself, or for the bottom row the first
// child of the panel that also holds its reflection.
Element *ThumbOf(Element *e) {
  if (e && std::string(e->GetClassName()) == "OverlayPanel" && e->GetChildCount() > 0) return e->GetChild(0);
  return e;
}

class ThumbDelegate final : public I3DWallDataItemUICustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!QuiUuidEqual(iid, kIID_I3DWallDataItemUICustomize)) return kQuiNotImplemented;
    *out = static_cast<I3DWallDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CustomizeUI(Qui3DWall *, MultiTemplateGridIndex index, Element *e) override {
    Element *thumb = ThumbOf(e);
    if (!thumb) return 0;
    thumb->SetBkColor(GroupColour(index.group));
    Element *band = nullptr;
    if (thumb->FindElement("Pan_Band", &band) && band) {
      band->SetWidth(static_cast<double>(index.item + 1) * 9);
      band->Release();
    }
    return 0;
  }
  HRESULT DidCreateUI(Qui3DWall *, MultiTemplateGridIndex, Element *) override { return 0; }
  HRESULT WillDestroyUI(Qui3DWall *, MultiTemplateGridIndex, Element *) override { return 0; }
};

double g_fake_now = 5000.0;

class Probe : public Object {
 public:
  // Phases: 0 waiting for the first frame, 1 waiting for the drag, 2 ticking to mid-tilt, 3 mid-tilt
  // frame, 4 ticking to rest, 5 zoomed frame, 6 done.
  // While the drag runs (the wall handles the bar's "Scroll" itself): the wall's and the bar's
  // positions at each change, until the script leaves the file PREFIX.dragged.
  static gboolean Watch(gpointer self) {
    auto *p = static_cast<Probe *>(self);
    ScrollBar *bar = p->wall->RetainScrollBar();
    double w = p->wall->GetScrollPosition(), b = bar ? bar->GetValue() : -1.0;
    if (bar) bar->Release();
    if (w != p->seen) std::printf("at %g %g\n", w, b);
    p->seen = w;
    if (!g_file_test((p->options.prefix + ".dragged").c_str(), G_FILE_TEST_EXISTS)) {
      std::fflush(stdout);
      return G_SOURCE_CONTINUE;
    }
    std::printf("dragged %g %g\n", w, b);
    std::fflush(stdout);
    p->phase = 2;
    TakeClock(p);
    return G_SOURCE_REMOVE;
  }
  // The clock becomes ours and the scroll starts.
  static void TakeClock(Probe *p) {
    Application::SetTimeSource([] { return g_fake_now; });
    p->wall->ScrollTo(0, 0);
    p->start = g_fake_now;
    p->wall->ScrollTo(1400, 1);
    g_timeout_add(8, &Probe::Step, p);
  }
  // One 8 ms tick of the fake clock, until the wanted moment; then the frame is awaited.
  static gboolean Step(gpointer self) {
    auto *p = static_cast<Probe *>(self);
    if (p->phase != 2 && p->phase != 4) return G_SOURCE_CONTINUE;
    double end = p->phase == 2 ? p->start + 0.4 : p->start + 6.0;
    if (g_fake_now + 1e-9 >= end) {
      p->phase += 1;
      if (p->phase == 5) {
        p->wall->ScrollTo(0, 0);
        p->wall->SetZoomScale(0.6, 0);
      }
      if (p->window) {
        p->window->InvalidAll();
        if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(p->window);
      }
      GetAppSingleton()->DrivePostProcess();
      return G_SOURCE_CONTINUE;
    }
    g_fake_now += 0.008;
    Qui3DWallContentPresenter *pres = p->wall->GetPresenter();
    bool moving = pres && (pres->IsScrollRunning() || pres->IsTiltRunning());
    long before = quindle_test::AllocationCount();
    GetAppSingleton()->InvokeTimer();
    long n = quindle_test::AllocationCount() - before;
    if (moving) {
      ++p->ticks, p->total += n, p->most = std::max(p->most, n);
    } else {
      ++p->idle_ticks, p->idle_total += n;
    }
    if (p->phase == 6) return G_SOURCE_REMOVE;
    return G_SOURCE_CONTINUE;
  }
  void OnFrame(Object *, EventArgs *args) {
    auto *w = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!w || !wall || !wall->GetPresenter()) return;
    window = w;
    if (phase == 0) {
      Shoot(w, 0.0);
      if (ScrollBar *bar = wall->RetainScrollBar()) {
        Element *thumb = nullptr;
        if (bar->FindElement("thumb", &thumb) && thumb) {
          std::printf("thumb %g %g %g\n", thumb->GetActualX(), thumb->GetActualX() + thumb->GetActualWidth(),
                      thumb->GetActualY() + thumb->GetActualHeight() / 2);
          thumb->Release();
        }
        bar->Release();
      }
      std::printf("ready\n");
      std::fflush(stdout);
      phase = 1;
      g_timeout_add(20, &Probe::Watch, this);
      return;
    }
    if (phase == 3) {
      Shoot(w, Angle());
      phase = 4;
    } else if (phase == 5) {
      Shoot(w, 0.0);
      std::printf("allocations per tick while scrolling: %ld ticks, mean %.1f, largest %ld; at rest: %ld ticks, mean %.1f\n",
                  ticks, ticks ? static_cast<double>(total) / static_cast<double>(ticks) : 0.0, most, idle_ticks,
                  idle_ticks ? static_cast<double>(idle_total) / static_cast<double>(idle_ticks) : 0.0);
      std::fflush(stdout);
      phase = 6;
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }
  double Angle() const {
    QuiPerspectiveTransform *pt = wall->GetPresenter()->GetPerspectiveTransform();
    return pt ? pt->GetAngle() : 0;
  }
  void Shoot(Window *w, double angle) {
    ++shots;
    std::string report;
    int r = options.ShootNth(w, shots, &report);
    if (r != 0) result = r;
    std::string check = Check(w);
    if (!check.empty()) result = 1;
    std::printf("check %zu %s\n", shots, check.empty() ? "ok" : check.c_str());
    std::printf("shot %zu at %g angle %.4f zoom %g %s (%s)\n", shots, wall->GetScrollPosition(), angle,
                wall->GetZoomScale(), r == 0 ? "matches" : "differs", report.c_str());
    std::fflush(stdout);
  }
  // Sampled points of the frames. At rest and flat (800 x 400, the presenter 388 high, rows of
  // 70 on 80 centred: 79-149, 159-229, 239-309): the first thumbnail in its group's colour, the
  // bottom row's reflection at 313-383 at 0.3 of it over the ground, the ground between columns.
  // Mid-tilt the angle and the position are checked; zoomed the first column moves toward the
  // centre.
  std::string Check(Window *w) {
    int fw = 0, fh = 0;
    std::vector<uint8_t> rgb = quindle_viewer::ReadFrame(w, &fw, &fh);
    if (fw != 800 || fh != 400) return "no 800 x 400 frame";
    auto px = [&](int x, int y, int k) { return static_cast<double>(rgb[(static_cast<size_t>(y) * fw + x) * 3 + k]); };
    auto channel = [](uint32_t c, int k) { return static_cast<double>((c >> (16 - 8 * k)) & 0xFF); };
    const uint32_t ground = 0xFF181818u;
    struct Point {
      int x, y;
      double thumb, over;  // share of the first group's colour and of the ground
    };
    std::vector<Point> points;
    if (shots == 1) {
      const double shine = std::trunc(255 * 0.3) / 255;
      points = {{70, 100, 1, 0}, {70, 270, 1, 0}, {70, 350, shine, 1 - shine}, {122, 100, 0, 1}, {70, 75, 0, 1}};
    } else if (shots == 2) {
      // 0.4 s into the scroll 0 -> 1400 (3.0 s, ease 9) and its tilt to -atan2(1400, 1400)
      // (0.8 s, ease 3), written out.
      const double tilt = -std::atan2(1400.0, 1400.0) * 180 / 3.1415926;
      const double a = tilt * (1 - std::pow(2.0, -3 * 0.5)) / (1 - std::pow(2.0, -3));
      const double x = 1400 * (1 - std::pow(2.0, -9 * 0.4 / 3.0)) / (1 - std::pow(2.0, -9));
      if (std::fabs(Angle() - a) > 1e-6) return "the angle " + std::to_string(Angle()) + " is not " + std::to_string(a);
      if (std::fabs(wall->GetScrollPosition() - x) > 1e-6)
        return "the position " + std::to_string(wall->GetScrollPosition()) + " is not " + std::to_string(x);
      return "";
    } else {
      // Scale 0.6 about the centre (400, 194): x 25..115 of the first column lies at 175..229.
      points = {{200, 144, 1, 0}, {170, 144, 0, 1}};
    }
    for (const Point &p : points)
      for (int k = 0; k < 3; ++k) {
        double want = channel(GroupColour(0), k) * p.thumb + channel(ground, k) * p.over;
        if (std::fabs(px(p.x, p.y, k) - want) > 3)
          return "at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") channel " + std::to_string(k) +
                 " is " + std::to_string(px(p.x, p.y, k)) + ", not " + std::to_string(want);
      }
    return "";
  }
  Qui3DWall *wall = nullptr;  // borrowed: the tree holds it for the run
  Window *window = nullptr;
  quindle_viewer::ShotOptions options;
  int result = 0, phase = 0;
  size_t shots = 0;
  double start = 0, seen = 0;
  long ticks = 0, total = 0, most = 0, idle_ticks = 0, idle_total = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *probe = new Probe();
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &probe->options, &rest)) {
    probe->Release();
    return 2;
  }
  Groups groups;
  ThumbDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    probe->wall = quindle_viewer::Named<Qui3DWall>(c.root, "Wal_Test");
    if (!probe->wall) return false;
    probe->wall->RetainSetDataItemDelegate(&delegate);
    probe->wall->RetainSetDataArray(&groups);
    c.app->SetFocus(probe->wall);
    c.window->AddEventHandler(0x60004, probe, QuiHandler(&Probe::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (probe->wall) {
      probe->wall->RetainSetDataArray(nullptr);
      probe->wall->RetainSetDataItemDelegate(nullptr);
    }
    Application::SetTimeSource(nullptr);
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = probe->result;
  probe->Release();
  return result;
}
