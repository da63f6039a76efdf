// The markup viewer with a carousel "Car" of 30 generated cards (each its own colour, with a
// white band as wide as its number) for input from outside (xdotool). It gives the carousel the
// focus, prints "ready" after the first frame and "arrived INDEX" at every end of a glide, and
// writes three frames, each compared with its reference: PREFIX-1.png at rest, PREFIX-2.png at
// the end of the first glide after a press (the drag's), PREFIX-3.png when the strip arrives three
// items further (the Right-arrow presses); then it prints "allocations" (per application tick
// while gliding and at rest), turns perspective on, writes PREFIX-4.png and quits. Each frame
// is also checked at sampled points against the curves ("geometry N ok").
//
//   turner_input --shots PREFIX --refs R1.png,R2.png,R3.png,R4.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "quindle/Turner.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

constexpr long kCards = 30;

class Cards final : public QuiArray {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return kCards; }
  IUnknown *GetItem(long) override { return nullptr; }
};

// A colour per card around the hue circle, fully opaque.
uint32_t CardColour(long index) {
  static const uint32_t kColours[6] = {0xFFC0504Du, 0xFF9BBB59u, 0xFF4F81BDu, 0xFFF79646u, 0xFF8064A2u, 0xFF4BACC6u};
  return kColours[index % 6];
}

class CardDelegate final : public ITurnerDataItemUICustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!QuiUuidEqual(iid, kIID_ITurnerDataItemUICustomize)) return kQuiNotImplemented;
    *out = static_cast<ITurnerDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  void CustomizeUI(Turner *, long index, Element *card) override {
    card->SetBkColor(CardColour(index));
    Element *band = nullptr;
    if (card->FindElement("Pan_Band", &band) && band) {
      band->SetWidth(static_cast<double>(index + 1) * 4);
      band->Release();
    }
  }
  void DidCreateUI(Turner *, long, Element *) override {}
  void WillDestroyUI(Turner *, long, Element *) override {}
};

// The frame checked against the curves at a resting position `pos` (600 x 300, items 210 wide
// centred at (300, 150)): the centre card at scale 0.9, its right neighbour at 0.8 shifted by 0.76
// item widths and darkened by half, the next at 0.7 shifted by 1.2 and darkened to 0.4, and the
// reflection below the centre card at 0.2 x 0.8 of its colour over the ground, and both ends
// faded by the edge mask.
// With perspective (the last frame) only the centre card is checked: scale 1.1, so 231 wide.
std::string CheckGeometry(Window *window, long pos, bool perspective) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb = quindle_viewer::ReadFrame(window, &w, &h);
  if (w != 600 || h != 300) return "no 600 x 300 frame";
  auto channel = [](uint32_t c, int k) { return static_cast<double>((c >> (16 - 8 * k)) & 0xFF); };
  const uint32_t ground = 0xFF181818u;
  struct Point {
    int x, y;
    long card;      // -1 for the ground
    double k;       // colour share of the card
    double over;    // share of the ground beneath (reflections)
  };
  auto dark = [](double t) { return std::trunc((1 - t) * 255) / 255; };
  const double shine = std::trunc(0.2 * (1 - 0.2) * 255) / 255;
  std::vector<Point> points = {
      {300, 150, pos, 1, 0},                  // the centre card
      {300, 58, pos, 1, 0},                   // inside its top edge (150 - 94.5)
      {300, 53, -1, 0, 1},                    // above it
      {208, 150, pos, 1, 0},                  // inside its left edge (300 - 94.5)
      {540, 150, pos + 1, dark(0.5), 0},      // d = 1: right edge 300 + 159.6 + 84
      {548, 150, pos + 2, dark(0.6), 0},      // d = 2: 300 + 252 - 73.5 .. 625.5
      {460, 64, -1, 0, 1},                    // above d = 1 (150 - 84)
      {230, 256, pos, shine, 1 - shine},      // the reflection of the centre card
  };
  if (pos == 0) points.push_back({100, 150, -1, 0, 1});  // nothing left of the first card
  else points.push_back({203, 150, pos - 1, dark(0.5), 0});
  // The edge mask fades the strip over its last 30 (0.05 of the 600) at either end: at x 585
  // the d = 2 card shows at (600 - 585.5) / 30 over the ground, at x 15 the d = -2 card at
  // 15.5 / 30.
  const double right = (600 - 585.5) / 30, left = 15.5 / 30;
  points.push_back({585, 150, pos + 2, dark(0.6) * right, 1 - right});
  if (pos >= 2) points.push_back({15, 150, pos - 2, dark(0.6) * left, 1 - left});
  if (perspective)
    points = {
        {300, 150, pos, 1, 0},              // the centre card
        {300, 38, pos, 1, 0},               // inside its top edge (150 - 115.5)
        {300, 31, -1, 0, 1},                // above it
        {188, 150, pos, 1, 0},              // inside its left edge (300 - 115.5)
        {412, 150, pos, 1, 0},              // inside its right edge (300 + 115.5)
        {230, 282, pos, shine, 1 - shine},  // its reflection, from 265.5 down
    };
  for (const Point &p : points) {
    const uint8_t *px = &rgb[(static_cast<size_t>(p.y) * w + p.x) * 3];
    for (int k = 0; k < 3; ++k) {
      double want = (p.card >= 0 ? channel(CardColour(p.card), k) * p.k : 0) + channel(ground, k) * p.over;
      if (std::fabs(px[k] - want) > 3)
        return "at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") channel " + std::to_string(k) + " is " +
               std::to_string(px[k]) + ", not " + std::to_string(want);
    }
  }
  return "";
}

class Probe : public Object {
 public:
  void OnArrived(Object *, EventArgs *args) {
    long index = static_cast<TurnerItemEventArgs *>(args)->GetTemplateIndex();
    std::printf("arrived %ld\n", index);
    std::fflush(stdout);
    if (shots == 1 && pressed) want_shot = true;
    else if (shots == 2 && index == second + 3) want_shot = true;
  }
  void OnTick(Object *, EventArgs *) {
    if (turn_on && car) {
      turn_on = false;
      car->SetUsePerspectiveTransform(1);
      perspective_frames = 1;
    }
    long now = quindle_test::AllocationCount();
    if (car && last_tick >= 0) {
      long n = now - last_tick;
      if (car->IsTimerRunning()) {
        ++ticks;
        total += n;
        most = std::max(most, n);
      } else {
        ++idle_ticks;
        idle_total += n;
      }
    }
    last_tick = now;
  }
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || !car) return;
    if (car->GetPressState() != 0 || car->GetPresenter() == nullptr) return;
    if (shots == 0) {
      Shoot(window);
      std::printf("ready\n");
      std::fflush(stdout);
      return;
    }
    if (perspective_frames > 0) {
      if (--perspective_frames > 0) return;
      Shoot(window);
      if (gtk_main_level() > 0) gtk_main_quit();
      return;
    }
    if (!want_shot) return;
    want_shot = false;
    if (shots == 1) second = static_cast<long>(car->GetItemNumber());
    Shoot(window);
    if (shots == 3) {
      std::printf("allocations per tick while gliding: %ld ticks, mean %.1f, largest %ld; at rest: %ld ticks, mean %.1f\n",
                  ticks, ticks ? static_cast<double>(total) / static_cast<double>(ticks) : 0.0, most, idle_ticks,
                  idle_ticks ? static_cast<double>(idle_total) / static_cast<double>(idle_ticks) : 0.0);
      std::fflush(stdout);
      // Then the same strip turned in perspective (set on the next tick, outside the frame; the
      // next frame lays it out).
      turn_on = true;
    }
  }
  void OnPress(Object *, EventArgs *) { pressed = true; }
  void Shoot(Window *window) {
    ++shots;
    std::string report;
    int r = options.ShootNth(window, shots, &report);
    if (r != 0) result = r;
    std::string geometry = CheckGeometry(window, std::lround(car->GetScrollPosition()), shots == 4);
    if (!geometry.empty()) result = 1;
    std::printf("geometry %zu %s\n", shots, geometry.empty() ? "ok" : geometry.c_str());
    std::printf("shot %zu at %g %s (%s)\n", shots, car->GetScrollPosition(), r == 0 ? "matches" : "differs",
                report.c_str());
    std::fflush(stdout);
  }
  Turner *car = nullptr;  // borrowed: the tree holds it for the run
  quindle_viewer::ShotOptions options;
  int result = 0;
  size_t shots = 0;
  bool pressed = false, want_shot = false;
  int perspective_frames = 0;
  bool turn_on = false;
  long second = -1;
  long last_tick = -1, ticks = 0, total = 0, most = 0, idle_ticks = 0, idle_total = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *probe = new Probe();
  std::vector<char *> rest;
  if (!quindle_viewer::TakeShotOptions(argc, argv, &probe->options, &rest)) {
    probe->Release();
    return 2;
  }
  Cards cards;
  CardDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    probe->car = quindle_viewer::Named<Turner>(c.root, "Car");
    if (!probe->car) return false;
    probe->car->SetDataItemDelegate(&delegate);
    probe->car->SetDataArray(&cards);
    probe->car->AddEventHandler(kEventTurnerGlideEnd, probe, QuiHandler(&Probe::OnArrived));
    probe->car->AddEventHandler(0x20000, probe, QuiHandler(&Probe::OnPress));
    c.app->SetFocus(probe->car);
    AppDelegate tick{probe, QuiHandler(&Probe::OnTick)};
    c.app->AddTimer(&tick);
    c.window->AddEventHandler(0x60004, probe, QuiHandler(&Probe::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &c) {
    AppDelegate tick{probe, QuiHandler(&Probe::OnTick)};
    c.app->RemoveTimer(&tick);
    if (probe->car) {
      probe->car->SetDataArray(nullptr);
      probe->car->SetDataItemDelegate(nullptr);
    }
  };
  int result = quindle_viewer::RunViewer(rest, hooks);
  if (result == 0) result = probe->result;
  probe->Release();
  return result;
}
