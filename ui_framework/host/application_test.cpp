// The application object on a real GLib main loop under Xvfb: the 8 ms tick and the one pass per
// loop turn, timers added and removed during a tick, Quit, modal levels as nested loops, the
// render device's shared context, its scale rules and the options.
#include <gtest/gtest.h>
// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
// clang-format on
#include <dlfcn.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "quindle/Application.h"
#include "quindle/QuiTransform.h"
#include "quindle_harness/FakeWindowService.h"
#include "xvfb_test_util.h"

using namespace PubQuindle;

namespace {

// A timer target whose handler runs a function.
class Probe : public Object {
 public:
  explicit Probe(std::function<void(TimerEventArgs *)> f = nullptr) : f_(std::move(f)) {}
  void OnTick(Object *, EventArgs *args) {
    ++ticks;
    stamps.push_back(static_cast<TimerEventArgs *>(args)->GetTimeStamp());
    if (f_) f_(static_cast<TimerEventArgs *>(args));
  }
  AppDelegate Delegate() { return AppDelegate{this, QuiHandler(&Probe::OnTick)}; }
  int ticks = 0;
  std::vector<double> stamps;

 private:
  std::function<void(TimerEventArgs *)> f_;
};

class AppTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok()) << "no X display: set DISPLAY or install Xvfb";
    app = CreateApplication();
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    app->Destroy();
    EXPECT_EQ(GetAppSingleton(), nullptr);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the default context until `seconds` have passed; returns the turns.
  int RunFor(double seconds, const std::function<void()> &each_turn = nullptr) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    int turns = 0;
    while (g_get_monotonic_time() < end) {
      g_main_context_iteration(nullptr, TRUE);
      ++turns;
      if (each_turn) each_turn();
    }
    return turns;
  }
  Application *app = nullptr;
};

TEST_F(AppTest, ProbeTicksEvery8msWithOnePassPerLoopTurn) {
  auto *element = new Element();
  auto *probe = new Probe([&](TimerEventArgs *) {
    double w = element->GetWidth() + 1;  // work for the deferred pass
    element->SetWidth(w);
  });
  AppDelegate d = probe->Delegate();
  double added = 0;
  Application::GetCurrentTimeStamp(&added);
  EXPECT_NEAR(added, g_get_real_time() / 1e6 - 978307200.0, 1.0);  // seconds since 2001-01-01
  app->AddTimer(&d);
  EXPECT_TRUE(app->HasRunLoopTimer());
  size_t passes_before = app->GetPassCount();
  size_t last = passes_before;
  int most_in_one_turn = 0, turns_with_pass = 0;
  int turns = RunFor(2.0, [&] {
    int n = static_cast<int>(app->GetPassCount() - last);
    last = app->GetPassCount();
    most_in_one_turn = std::max(most_in_one_turn, n);
    turns_with_pass += n > 0;
  });
  app->RemoveTimer(&d);
  EXPECT_FALSE(app->HasRunLoopTimer());
  ASSERT_GT(probe->ticks, 10);
  EXPECT_GE((probe->stamps.front() - added) * 1000.0, 7.5);  // the first firing one interval after
  double mean_ms = (probe->stamps.back() - probe->stamps.front()) * 1000.0 / (probe->ticks - 1);
  size_t passes = app->GetPassCount() - passes_before;
  std::printf("probe: %d ticks, mean tick %.3f ms, %zu passes over %d loop turns (%d with a pass, at most %d in one)\n",
              probe->ticks, mean_ms, passes, turns, turns_with_pass, most_in_one_turn);
  RecordProperty("mean_tick_ms", std::to_string(mean_ms));
  // The timer keeps a fixed schedule: a late tick does not push the later ones back, so the mean
  // stays at the interval on a busy machine; only firings missed behind a stall of the whole
  // process raise it. It never runs faster than the schedule, and the median gap is the interval.
  std::vector<double> gaps;
  for (size_t i = 1; i < probe->stamps.size(); ++i) gaps.push_back((probe->stamps[i] - probe->stamps[i - 1]) * 1000.0);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  double median_ms = gaps[gaps.size() / 2];
  std::printf("probe: median tick %.3f ms\n", median_ms);
  EXPECT_GE(mean_ms, 8.0 - 8.0 / (probe->ticks - 1));
  EXPECT_GE(median_ms, 7.0);
  EXPECT_LT(median_ms, 9.0);
  EXPECT_EQ(most_in_one_turn, 1);  // requests of one turn share one pass
  // A tick's request is served in the next turn, which may hold the next tick too: at least one
  // pass for every two ticks.
  EXPECT_GE(passes * 2 + 2, static_cast<size_t>(probe->ticks));
  for (size_t i = 1; i < probe->stamps.size(); ++i) EXPECT_GT(probe->stamps[i], probe->stamps[i - 1]);
  probe->Release();
  element->Destroy();
}

TEST_F(AppTest, EveryTimerRunsEvenWhenOneMarksTheTickHandled) {
  Probe *first = new Probe([](TimerEventArgs *args) { args->SetHandled(1); });
  Probe *second = new Probe;
  AppDelegate first_d = first->Delegate(), second_d = second->Delegate();
  app->AddTimer(&first_d);
  app->AddTimer(&second_d);
  app->InvokeTimer();
  app->InvokeTimer();
  EXPECT_EQ(first->ticks, 2);
  EXPECT_EQ(second->ticks, 2);
  app->RemoveTimer(&first_d);
  app->RemoveTimer(&second_d);
  first->Release();
  second->Release();
}

TEST_F(AppTest, TimersAddedAndRemovedDuringATick) {
  std::vector<std::string> calls;
  Probe *later = new Probe([&](TimerEventArgs *) { calls.push_back("later"); });
  AppDelegate later_d = later->Delegate();
  Probe *first = nullptr;
  AppDelegate first_d{};
  first = new Probe([&](TimerEventArgs *) {
    calls.push_back("first");
    app->RemoveTimer(&first_d);  // removes itself
    app->AddTimer(&later_d);     // first called on the next tick
  });
  first_d = first->Delegate();
  Probe *second = new Probe([&](TimerEventArgs *) { calls.push_back("second"); });
  AppDelegate second_d = second->Delegate();
  app->AddTimer(&first_d);
  app->AddTimer(&first_d);  // a duplicate: ignored, no second reference
  EXPECT_EQ(app->GetTimerCount(), 1u);
  EXPECT_EQ(first->GetRefCount(), 2);
  app->AddTimer(&second_d);
  app->InvokeTimer();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  app->InvokeTimer();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second", "later"}));
  EXPECT_EQ(first->GetRefCount(), 1);
  // Same stamp for every callback of one tick.
  EXPECT_EQ(second->stamps.back(), later->stamps.back());
  app->RemoveTimer(&second_d);
  app->RemoveTimer(&later_d);
  EXPECT_FALSE(app->HasRunLoopTimer());
  // After Quit on the application registered callbacks are not called.
  app->AddTimer(&second_d);
  app->Quit(0);
  int before = second->ticks;
  app->InvokeTimer();
  RunFor(0.05);
  EXPECT_EQ(second->ticks, before);
  EXPECT_TRUE(app->HasRunLoopTimer());
  app->RemoveTimer(&second_d);
  for (Probe *p : {first, second, later}) p->Release();
}

TEST_F(AppTest, ModalLoopKeepsTheTimerRunning) {
  Modal *modal = nullptr;
  ASSERT_TRUE(app->CreateQuiModal(&modal));
  // The tenth tick quits the modal; a stalled timer would leave it to the 20 s fallback.
  Probe *probe = nullptr;
  probe = new Probe([&probe, modal](TimerEventArgs *) {
    if (probe->ticks == 10) modal->Quit(7);
  });
  AppDelegate d = probe->Delegate();
  app->AddTimer(&d);
  guint fallback = g_timeout_add(
      20000, [](void *m) -> int {
        static_cast<Modal *>(m)->Quit(9);
        return G_SOURCE_REMOVE;
      },
      modal);
  EXPECT_EQ(modal->Run(), 7);  // a nested main loop, quit from the shared timer inside it
  g_source_remove(fallback);
  EXPECT_GE(probe->ticks, 10);
  EXPECT_FALSE(modal->IsRunning());
  EXPECT_EQ(modal->Run(), 7);  // a quit modal returns at once
  app->RemoveTimer(&d);
  probe->Release();
  modal->Release();
}

class QuitCounter : public Object {
 public:
  void OnQuit(Object *, EventArgs *) { ++count; }
  int count = 0;
};

TEST_F(AppTest, QuitCascadesAndSendQuitRunsOnce) {
  Modal *outer = nullptr, *inner = nullptr;
  ASSERT_TRUE(app->CreateQuiModal(&outer));
  ASSERT_TRUE(app->CreateQuiModal(&inner));  // nested under the innermost running one
  EXPECT_EQ(app->FindTop(), inner);
  EXPECT_EQ(outer->GetChild(), inner);
  Modal *other = new Modal();
  outer->SetChild(other);  // there is a child already: nothing
  EXPECT_EQ(outer->GetChild(), inner);
  other->Release();
  outer->Quit(5);
  EXPECT_EQ(outer->GetResult(), 5);
  EXPECT_EQ(inner->GetResult(), 1);
  EXPECT_FALSE(outer->IsRunning());
  EXPECT_FALSE(inner->IsRunning());
  EXPECT_TRUE(app->IsRunning());
  auto *counter = new QuitCounter();
  inner->AddEventHandler(0x500001, counter, QuiHandler(&QuitCounter::OnQuit));
  inner->SendQuit();
  inner->SendQuit();
  EXPECT_EQ(counter->count, 1);
  app->Quit(3);  // the application is the outermost modal
  EXPECT_EQ(app->GetResult(), 3);
  EXPECT_EQ(outer->GetResult(), 1);
  inner->AddRef();
  outer->Destroy();
  EXPECT_EQ(inner->FindTop(), nullptr);  // torn down with its parent
  EXPECT_EQ(app->FindTop(), app);
  inner->Release();
  inner->Release();
  counter->Release();
}

TEST_F(AppTest, RenderDeviceHasTheSharedContextAndQuadLists) {
  RenderThread &device = app->GetRenderThread();
  ASSERT_TRUE(device.HasContext());
  EXPECT_EQ(GetSharedGLContext().context, device.GetContext().context);
  ASSERT_NE(device.GetQuadList(), nullptr);
  EXPECT_NE(device.GetQuadList()->GetFirstList(), 0u);
  EXPECT_NE(device.GetFlippedQuadList()->GetFirstList(), device.GetQuadList()->GetFirstList());
  Display *display = XOpenDisplay(nullptr);  // the screen size of the display the tests run on
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(device.GetScreenWidth(), DisplayWidth(display, DefaultScreen(display)));
  EXPECT_EQ(device.GetScreenHeight(), DisplayHeight(display, DefaultScreen(display)));
  XCloseDisplay(display);
  EXPECT_EQ(device.GetScaleX(), 1.0);  // no handler fills the physical size
  QuiUseGlobalglContext shared;
  EXPECT_EQ(glXGetCurrentContext(), static_cast<GLXContext>(device.GetContext().context));
  EXPECT_TRUE(glIsList(device.GetQuadList()->GetFirstList()));
  EXPECT_EQ(GraphicsInfo::GetGraphicQuality(), 0);
  EXPECT_EQ(GraphicsInfo::GetGraphicQuality(), 0);
}

// Fills the monitor record of event 0x70003 from a table row.
class MonitorFiller : public Object {
 public:
  void OnQuery(Object *, EventArgs *args) {
    auto &r = static_cast<QueryMonitorInfoEventArgs *>(args)->record;
    // The current size stays as the application filled it.
    QueryMonitorInfoEventArgs::Record filled = record;
    filled.mask |= r.mask;
    filled.current_width = r.current_width;
    filled.current_height = r.current_height;
    r = filled;
  }
  QueryMonitorInfoEventArgs::Record record{};
};

TEST_F(AppTest, ScaleFromTheMonitorRecord) {
  const double k = 0.26458333333333334;
  struct Case {
    const char *name;
    QueryMonitorInfoEventArgs::Record r;
    bool option2;
    double sx, sy;
  } cases[] = {
      {"current size only", {40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 1, 1},
      {"physical size: 1280 px over 169.33 mm", {40, 0x3, 200, 100, 0, 0, 0, 0, 0, 0}, false, 1280 * k / 200, 800 * k / 100},
      {"option 2 forces 1", {40, 0x3, 200, 100, 0, 0, 0, 0, 0, 0}, true, 1, 1},
      {"96 dpi within 10% and native equals current",
       {40, 0x3F, 338, 211, 1280, 800, 0, 0, 0, 0}, false, 1, 1},
      {"reported size replaces a close physical size, then the aspect",
       {40, 0x3F, 200, 100, 1920, 1200, 195, 95, 0, 0}, false,
       1280 * k / 195 * ((1200.0 * 195) / (1920.0 * 95)), 800 * k / 95},
      {"reported size too far off: physical kept, aspect on x",
       {40, 0x3F, 200, 100, 1280, 800, 150, 95, 0, 0}, false, 1280 * k / 200 * ((800.0 * 200) / (1280.0 * 100)),
       800 * k / 100},
      {"physical size 0: no division, scale 1", {40, 0x3, 0, 100, 0, 0, 0, 0, 0, 0}, false, 1, 1},
      {"physical size of 1 mm", {40, 0x3, 1, 1, 0, 0, 0, 0, 0, 0}, false, 1280 * k, 800 * k},
      {"reported width at physical + 10: kept physical",
       {40, 0x3F, 200, 100, 1280, 800, 210, 95, 0, 0}, false, 1280 * k / 200 * ((800.0 * 200) / (1280.0 * 100)),
       800 * k / 100},
      {"reported height at 0.9 physical: kept physical",
       {40, 0x3F, 200, 100, 1280, 800, 195, 90, 0, 0}, false, 1280 * k / 200 * ((800.0 * 200) / (1280.0 * 100)),
       800 * k / 100},
      {"only the native width equals the screen: aspect on y",
       {40, 0x3F, 338, 211, 1280, 600, 0, 0, 0, 0}, false, 1280 * k / 338, 800 * k / 211 * ((1280.0 * 211) / (600.0 * 338))},
      {"native size 0: no aspect correction", {40, 0x3F, 200, 100, 0, 0, 0, 0, 0, 0}, false, 1280 * k / 200, 800 * k / 100},
      {"aspect corrected on y when the native size is wider",
       {40, 0x3F, 200, 100, 1600, 600, 0, 0, 0, 0}, false, 1280 * k / 200, 800 * k / 100 * ((1600.0 * 100) / (600.0 * 200))},
  };
  quindle_harness::FakeWindowService screen;  // the values above are for 1280 x 800, whatever the display
  screen.SetScreenSize(1280, 800);
  auto *filler = new MonitorFiller();
  app->AddEventHandler(0x70003, filler, QuiHandler(&MonitorFiller::OnQuery));
  for (const Case &c : cases) {
    filler->record = c.r;
    app->SetOption(2, c.option2);
    app->GetRenderThread().UpdateScale();
    EXPECT_DOUBLE_EQ(app->GetRenderThread().GetScaleX(), c.sx) << c.name;
    EXPECT_DOUBLE_EQ(app->GetRenderThread().GetScaleY(), c.sy) << c.name;
    double sx = 0, sy = 0;
    GetLayoutToRenderScale(sx, sy);
    EXPECT_EQ(sx, app->GetRenderThread().GetScaleX()) << c.name;
  }
  app->SetOption(2, 0);
  filler->record = QueryMonitorInfoEventArgs::Record{40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  app->GetRenderThread().UpdateScale();
  app->RemoveEventHandler(0x70003, filler, QuiHandler(&MonitorFiller::OnQuery));
  filler->Release();
}

TEST_F(AppTest, OptionsFocusAndLoaders) {
  const uint32_t ids[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 10000};
  for (uint32_t id : ids) {
    EXPECT_EQ(app->SetOption(id, 1), 0u) << id;
    EXPECT_EQ(app->GetOption(id), 1u) << id;
    EXPECT_EQ(app->SetOption(id, 0), 1u) << id;
  }
  EXPECT_EQ(app->GetOption(9), 0u);
  EXPECT_EQ(app->SetOption(9, 1), 0u);
  EXPECT_EQ(app->GetOption(9), 0u);
  auto *a = new Element(), *b = new Element();
  a->SetFocusable(1);
  app->SetFocus(a);
  EXPECT_EQ(app->GetFocus(), a);
  app->SetFocus(b);  // not focusable: the focus stays
  EXPECT_EQ(app->GetFocus(), a);
  app->SetFocus(nullptr);
  EXPECT_EQ(app->GetFocus(), nullptr);
  a->Destroy();
  b->Destroy();
  Element *root = nullptr;
  EXPECT_FALSE(app->LoadUIByAbsolutePath("/nonexistent/layout.xml", &root, nullptr));
  EXPECT_EQ(root, nullptr);
  Resources *fresh = Application::CreateResource();
  Resources *previous = app->SetResourceRetain(fresh);
  EXPECT_NE(previous, fresh);
  EXPECT_EQ(GetApplicationResources(), fresh);
  previous->Release();
  fresh->Release();
}

// Calls `f` for every event it is registered for.
class Hook : public Object {
 public:
  explicit Hook(std::function<void(EventArgs *)> f) : f_(std::move(f)) {}
  void On(Object *, EventArgs *args) { f_(args); }
  AppDelegate Delegate() { return AppDelegate{this, QuiHandler(&Hook::On)}; }

 private:
  std::function<void(EventArgs *)> f_;
};

TEST_F(AppTest, ResourceChangeReachesEveryWindowRootAndItsTree) {
  auto *window = new PubQuindle::Window(0, 0, 100, 100);
  app->AddWindow(window);
  auto *root = new Element(), *child = new Element(), *grandchild = new Element();
  root->InsertChild(-1, child);
  child->InsertChild(-1, grandchild);
  window->SetRoot(root, 1);
  std::vector<Object *> told;
  auto *hook = new Hook([&](EventArgs *args) { told.push_back(args->PeekSource()); });
  for (Element *e : {root, child, grandchild}) e->AddEventHandler(0x660000, hook, QuiHandler(&Hook::On));
  window->AddEventHandler(0x660000, hook, QuiHandler(&Hook::On));
  app->ResourceChanged();
  EXPECT_EQ(told, (std::vector<Object *>{window, root, child, grandchild}));
  child->Release();
  grandchild->Release();
  root->Release();
  window->Destroy();
  hook->Release();
}

TEST_F(AppTest, FocusChangesDuringAFocusNotificationAreIgnored) {
  auto *a = new Element(), *b = new Element();
  a->SetFocusable(1);
  b->SetFocusable(1);
  auto *steal = new Hook([&](EventArgs *) { app->SetFocus(b); });
  a->AddEventHandler(0x20010, steal, QuiHandler(&Hook::On));  // "SetFocus" routed on a
  app->SetFocus(a);
  EXPECT_EQ(app->GetFocus(), a);
  app->SetFocus(b);  // outside a notification it works
  EXPECT_EQ(app->GetFocus(), b);
  app->SetFocus(nullptr);
  steal->Release();
  a->Destroy();
  b->Destroy();
}

TEST_F(AppTest, PreEventHooks) {
  std::vector<int> order;
  auto *stop = new Hook([&](EventArgs *args) {
    order.push_back(1);
    args->SetHandled(1);  // stops later hooks, does not consume
  });
  auto *consume = new Hook([&](EventArgs *args) {
    order.push_back(2);
    static_cast<PreEventsArgs *>(args)->SetIsPreEventHandled(1);
  });
  auto *later = new Hook([&](EventArgs *) { order.push_back(3); });
  AppDelegate s = stop->Delegate(), c = consume->Delegate(), l = later->Delegate();
  EXPECT_TRUE(app->AddPreEvent(&c));
  EXPECT_FALSE(app->AddPreEvent(&c));
  EXPECT_FALSE(app->AddPreEvent(nullptr));
  EXPECT_TRUE(app->AddPreEvent(&l));
  EventArgs input(0x20000, nullptr);
  EXPECT_EQ(app->InvokePreEvent(&input), 1);  // consumed; the later hook still ran (not handled)
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
  EXPECT_TRUE(app->RemovePreEvent(&c));
  EXPECT_FALSE(app->RemovePreEvent(&c));
  order.clear();
  EXPECT_TRUE(app->AddPreEvent(&s));  // after "later"
  app->RemovePreEvent(&l);
  app->AddPreEvent(&l);  // now after "stop"
  EXPECT_EQ(app->InvokePreEvent(&input), 0);
  EXPECT_EQ(order, (std::vector<int>{1}));
  app->ClearPreEvents();
  EXPECT_EQ(stop->GetRefCount(), 1);
  EXPECT_EQ(later->GetRefCount(), 1);
  // The pre-system-event hooks of a modal follow the same rules.
  Modal *m = nullptr;
  ASSERT_TRUE(app->CreateQuiModal(&m));
  auto *sys = new Hook([&](EventArgs *args) { static_cast<PreSysEventsArgs *>(args)->SetIsPreSysEventHandled(1); });
  AppDelegate d = sys->Delegate();
  EXPECT_EQ(m->InvokePreSysEvent(nullptr), 0);
  EXPECT_TRUE(m->AddPreSysEvent(&d));
  EXPECT_FALSE(m->AddPreSysEvent(&d));
  int native = 0;
  EXPECT_EQ(m->InvokePreSysEvent(&native), 1);
  EXPECT_TRUE(m->RemovePreSysEvent(&d));
  EXPECT_EQ(sys->GetRefCount(), 1);
  m->Release();
  for (Hook *h : {stop, consume, later, sys}) h->Release();
}

}  // namespace
