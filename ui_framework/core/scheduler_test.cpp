// The frame phase scheduler: marks keep each object once per phase, the order of phases, the
// deferred pass on the GLib main context, texture retries, window rendering, the item cap.
#include <gtest/gtest.h>
#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include "quindle/Element.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using quindle_test::ScopedLayout;

namespace {

// Drives the layout scheduler with elements and windows that count and log their callbacks, then
// checks what ran, in which order and how often. Tests install a scheduler, usually build a small
// settled tree, mark items dirty or queue them directly, and run passes by hand or through the
// GLib main context. Hooks inside the callbacks queue more work in the middle of a pass, which
// exposes the ordering rules and the item cap. Log entries are kept only while a test points this
// variable at its own vector.
std::vector<std::string> *g_log = nullptr;

void Log(const std::string &s) {
  if (g_log) g_log->push_back(s);
}

// Counts and logs a callback first and then forwards it to Element, so the real layout behaviour
// still takes place.
class LoggingElement : public Element {
 public:
  explicit LoggingElement(std::string name) : name_(std::move(name)) { SetID(name_.c_str()); }
  DSize MeasureCore(DSize available) override {
    ++measures;
    Log("measure " + name_);
    // Runs after the log entry but before the base measure, so work queued by the hook arrives
    // while this element is still being measured.
    if (during_measure) during_measure();
    return Element::MeasureCore(available);
  }
  void ArrangeCore(const DRect &r) override {
    ++arranges;
    Log("arrange " + name_);
    Element::ArrangeCore(r);
  }
  void OnPropertyUpdated(uint32_t id) override {
    // The id that arrives here after SetBkColor; other properties are forwarded without a log
    // entry.
    if (id == 0x20004) Log("bkcolor " + name_);
    Element::OnPropertyUpdated(id);
  }
  void InvalidForTextureFailedHook() {}
  int measures = 0, arranges = 0;
  std::function<void()> during_measure;

 private:
  std::string name_;
};

// Its overrides only count and log, without calling the Window versions, so passes can run with
// nothing drawn or presented.
class LoggingWindow : public Window {
 public:
  void MovePass() override {
    ++move_passes;
    Log("move pass");
    if (during_move_pass) during_move_pass();
  }
  void InternalRender() override {
    ++renders;
    Log("render");
  }
  void Present() override { ++presents; }
  void SetNeedsDisplay() override { ++needs_display; }
  int move_passes = 0, renders = 0, presents = 0, needs_display = 0;
  std::function<void()> during_move_pass;
};

// A root with two children in a 100 by 100 window. It keeps a reference to the ScopedLayout, so it
// must be declared after it and destroyed first.
struct Tree {
  explicit Tree(ScopedLayout &s) : scoped(s) {
    window = new LoggingWindow();
    root = new LoggingElement("root");
    a = new LoggingElement("a");
    b = new LoggingElement("b");
    root->InsertChild(-1, a);
    root->InsertChild(-1, b);
    quindle_test::PlaceInWindow(root, window, DRect{0, 0, 100, 100});
    // Works off what construction queued, so that a test starts with the layout queues drained and
    // sees only its own changes.
    scoped.Settle();
  }
  ~Tree() {
    a->Release();
    b->Release();
    root->Destroy();
    // Empties the queues while the window still exists, after the elements have been let go.
    scoped.layout.Clear();
    window->Destroy();
  }
  ScopedLayout &scoped;
  LoggingWindow *window;
  LoggingElement *root, *a, *b;
};

TEST(Scheduler, TenInvalidationsGiveOneMeasure) {
  ScopedLayout scoped;
  Tree t(scoped);
  // Settling in the Tree constructor has already measured and arranged the element, so the counts
  // start again from zero.
  t.a->measures = t.a->arranges = 0;
  for (int i = 0; i < 10; ++i) t.a->SetDirtyMeasure();
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kMeasure), 1u);
  // SetDirtyMeasure queues an arrange as well, and that entry is also held only once.
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kArrange), 1u);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(t.a->measures, 1);
  EXPECT_EQ(t.a->arranges, 1);
}

TEST(Scheduler, PropertyChangedInAMeasureIsHandledBeforeTheNextMeasure) {
  ScopedLayout scoped;
  Tree t(scoped);
  std::vector<std::string> log;
  g_log = &log;
  // The change is made while a is being measured and b is still waiting, so the log shows whether
  // the property reaction overtakes b.
  t.a->during_measure = [&] { t.root->SetBkColor(0xFF00FF00u); };
  t.a->SetDirtyMeasure();
  t.b->SetDirtyMeasure();
  scoped.layout.UpdateLayoutPri();
  // The vector is a local declared after the tree and dies before it, so logging has to stop
  // before the test ends.
  g_log = nullptr;
  std::vector<std::string> wanted = {"measure a", "bkcolor root", "measure b"};
  std::vector<std::string> got;
  // Other callbacks, such as the arranges, are logged too; only the relative order of these three
  // entries matters.
  for (const std::string &s : log)
    if (s == wanted[0] || s == wanted[1] || s == wanted[2]) got.push_back(s);
  EXPECT_EQ(got, wanted);
  t.a->during_measure = nullptr;
}

// Shows that a pass does not go back to measuring once it has reached the move pass: the entry
// stays queued and the next pass handles it.
TEST(Scheduler, MeasureQueuedDuringTheMovePassWaitsForTheNextPass) {
  ScopedLayout scoped;
  Tree t(scoped);
  t.a->measures = 0;
  t.window->move_passes = 0;
  t.window->during_move_pass = [&] { t.a->SetDirtyMeasure(); };
  t.root->SetBkColor(0x1);  // its reaction queues the window's move pass
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(t.window->move_passes, 1);
  EXPECT_EQ(t.a->measures, 0);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kMeasure), 1u);
  // Without this, another move pass would dirty the element again.
  t.window->during_move_pass = nullptr;
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(t.a->measures, 1);
}

TEST(Scheduler, MouseOverIsUpdatedOnlyAfterLayoutChanges) {
  ScopedLayout scoped;
  Tree t(scoped);
  int updates = 0;
  scoped.layout.SetMouseOverUpdater([&] { ++updates; });
  // Work in the name scope queue alone does not count as a layout change, so the updater must stay
  // silent.
  scoped.layout.InsertNameScopePri(t.a);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(updates, 0);
  t.a->SetDirtyArrange();
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(updates, 1);
  scoped.layout.UpdateLayoutPri();  // nothing queued
  EXPECT_EQ(updates, 1);
}

TEST(Scheduler, OneWindowRender) {
  ScopedLayout scoped;
  Tree t(scoped);
  auto *other = new LoggingWindow();
  scoped.layout.OneWindowRenderPri(t.window);  // not queued: nothing
  EXPECT_EQ(t.window->renders, 0);
  scoped.layout.InsertRenderWinPri(t.window);
  scoped.layout.InsertRenderWinPri(other);
  // The window is already marked, so this neither adds an entry nor asks for display again:
  // needs_display stays at 1 and the queue holds two windows.
  scoped.layout.InsertRenderWinPri(t.window);
  EXPECT_EQ(t.window->needs_display, 1);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kRender), 2u);
  scoped.layout.OneWindowRenderPri(t.window);
  EXPECT_EQ(t.window->renders, 1);
  EXPECT_EQ(other->renders, 0);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kRender), 1u);
  // The flag follows membership of the render queue: cleared for the window just rendered, still
  // set for the one waiting.
  EXPECT_FALSE(t.window->GetWinFlags() & kWinInRender);
  EXPECT_TRUE(other->GetWinFlags() & kWinInRender);
  // Renders whatever is left in the queue, here only the other window.
  scoped.layout.DoRenderPri();
  EXPECT_EQ(other->renders, 1);
  other->Destroy();
}

TEST(Scheduler, PresentQueueIsDrained) {
  ScopedLayout scoped;
  Tree t(scoped);
  scoped.layout.InsertPresentWinPri(t.window);
  scoped.layout.InsertPresentWinPri(t.window);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kPresent), 1u);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(t.window->presents, 1);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kPresent), 0u);
}

// Covers which reports are kept, the reference a kept report holds, and the retry made by the next
// pass. Repeated and null reports are ignored.
TEST(Scheduler, TextureFailures) {
  ScopedLayout scoped;
  Tree t(scoped);
  scoped.layout.TextureFailedItemPri(t.root);
  scoped.layout.TextureFailedItemPri(t.a);  // parent already reported: nothing
  scoped.layout.TextureFailedItemPri(t.root);
  scoped.layout.TextureFailedItemPri(nullptr);
  EXPECT_TRUE(QuiLayout::HasTextureFailed());
  int root_refs = t.root->GetRefCount();
  // One removal empties the list, which proves that the child and the repeated report were never
  // added; the count drops by the one reference the list held.
  scoped.layout.RemoveFailedTexItemPri(t.root);
  EXPECT_EQ(t.root->GetRefCount(), root_refs - 1);
  EXPECT_FALSE(QuiLayout::HasTextureFailed());
  scoped.layout.TextureFailedItemPri(t.a);
  scoped.layout.TextureFailedItemPri(t.root);  // a child reported first stays
  EXPECT_TRUE(QuiLayout::HasTextureFailed());
  int moves = t.window->move_passes;
  // The pass takes up the failed items and empties the list.
  scoped.layout.UpdateLayoutPri();
  EXPECT_FALSE(QuiLayout::HasTextureFailed());
  EXPECT_GT(t.window->move_passes, moves);  // the invalidated elements queued their window
}

// Each element's measure dirties the other, so this layout would never settle. The cap ends the
// pass, and the request left behind lets the remaining work continue in a later one.
TEST(Scheduler, OscillatingLayoutStopsAtTheCapAndGoesOn) {
  ScopedLayout scoped;
  Tree t(scoped);
  scoped.layout.SetPassItemCap(50);
  t.a->during_measure = [&] { t.b->SetDirtyMeasure(); };
  t.b->during_measure = [&] { t.a->SetDirtyMeasure(); };
  t.a->SetDirtyMeasure();
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(scoped.layout.GetCappedPassCount(), 1u);
  EXPECT_TRUE(scoped.layout.IsPassRequested());
  int measured = t.a->measures + t.b->measures;
  // The cap of 50 with a margin of ten, so the exact stopping point is not fixed by the test.
  EXPECT_LE(measured, 60);
  scoped.layout.UpdateLayoutPri();
  // More measures than before show that the second pass resumed the queued work.
  EXPECT_GT(t.a->measures + t.b->measures, measured);
  t.a->during_measure = nullptr;
  t.b->during_measure = nullptr;
  scoped.layout.SetPassItemCap(QuiLayout::kDefaultPassItemCap);
}

TEST(Scheduler, OneDeferredPassPerBurstOnTheMainContext) {
  ScopedLayout scoped;
  Tree t(scoped);
  // Drop the pass the tree's set-up requested.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  size_t passes = scoped.layout.GetPassCount();
  for (int i = 0; i < 5; ++i) {
    t.a->SetBkColor(static_cast<uint32_t>(i + 1));
    t.b->SetDirtyMeasure();
  }
  EXPECT_TRUE(scoped.layout.IsPassRequested());
  EXPECT_EQ(scoped.layout.GetPassCount(), passes);  // nothing runs inside the setters
  // With FALSE the call does not block and returns true only if it dispatched something, so the
  // loop ends once nothing is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Five rounds of changes to two elements share one pass, and the colour read below is the last
  // one written, 5.
  EXPECT_EQ(scoped.layout.GetPassCount(), passes + 1);
  EXPECT_FALSE(scoped.layout.IsPassRequested());
  EXPECT_EQ(t.a->GetBkColor(), 5u);
}

// Queued work is dropped, not carried out: the element is never measured, the window is never
// rendered, and each queue index ends up empty.
TEST(Scheduler, ClearReleasesWithoutRunning) {
  ScopedLayout scoped;
  auto *e = new LoggingElement("x");
  auto *w = new LoggingWindow();
  e->SetWindow(w);
  e->SetDirtyMeasure();
  scoped.layout.InsertRenderWinPri(w);
  scoped.layout.Clear();
  EXPECT_EQ(e->measures, 0);
  EXPECT_EQ(w->renders, 0);
  for (int q = 0; q < QuiLayout::kQueueCount; ++q) EXPECT_EQ(scoped.layout.GetQueueLength(q), 0u);
  e->Destroy();
  // Drops anything queued since the first Clear before the window is destroyed.
  scoped.layout.Clear();
  w->Destroy();
}

}  // namespace

namespace {

// Every queue: whether queueing asks for a pass, and whether its mark keeps a second
// queueing out.
TEST(Scheduler, QueueTable) {
  using Insert = std::function<void(QuiLayout &, Element *, Window *)>;
  const struct {
    const char *name;
    int queue;
    bool requests_pass;
    // 1 where the mark turns the second insertion away, 2 for the render target queue, which
    // accepts the same window twice.
    size_t length_after_two;
    Insert insert;
  } cases[] = {
      {"depend prop", QuiLayout::kDependProp, true, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertDependPropItemPri(e); }},
      {"measure", QuiLayout::kMeasure, true, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertMeasureItemPri(e); }},
      {"arrange", QuiLayout::kArrange, true, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertArrangeItemPri(e); }},
      {"render transform", QuiLayout::kRenderTransform, true, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertRenderTransformItemPri(e); }},
      {"integrate", QuiLayout::kIntegrate, true, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertIntegrateItemPri(e); }},
      {"visual extension", QuiLayout::kVisCoreExt, true, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertVisCoreExtItemPri(e); }},
      {"move pass", QuiLayout::kInvalWin, true, 1, [](QuiLayout &l, Element *, Window *w) { l.InsertInvalWinPri(w); }},
      {"render target", QuiLayout::kAllocRT, false, 2, [](QuiLayout &l, Element *, Window *w) { l.InsertAllocRTWinPri(w); }},
      {"render", QuiLayout::kRender, true, 1, [](QuiLayout &l, Element *, Window *w) { l.InsertRenderWinPri(w); }},
      {"present", QuiLayout::kPresent, true, 1, [](QuiLayout &l, Element *, Window *w) { l.InsertPresentWinPri(w); }},
      {"device calculation", QuiLayout::kCalcDevice, true, 1, [](QuiLayout &l, Element *, Window *w) { l.InsertCalcDeviceWinPri(w); }},
      {"device update", QuiLayout::kUpdateDevice, true, 1, [](QuiLayout &l, Element *, Window *w) { l.InsertUpdateDeviceWinPri(w); }},
      {"name scope", QuiLayout::kNameScope, false, 1, [](QuiLayout &l, Element *e, Window *) { l.InsertNameScopePri(e); }},
      {"render cache", QuiLayout::kPreMerge, false, 1, [](QuiLayout &l, Element *, Window *w) { l.InsertPreMergePri(w); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Made under a scratch scheduler: construction queues the element's own properties.
    QuiLayout scratch;
    // Catches what the constructors queue, so the layout under test starts out empty.
    QuiLayout::SetCurrent(&scratch);
    auto *e = new LoggingElement("q");
    auto *w = new LoggingWindow();
    scratch.Clear();
    // A mark left over from construction would keep the first insertion out of the property queue
    // and spoil that row.
    e->PopFromDependPropList();
    QuiLayout::SetCurrent(nullptr);
    QuiLayout layout;
    c.insert(layout, e, w);
    // Checked after the first insertion into a fresh scheduler, so a request can only come from
    // that insertion.
    EXPECT_EQ(layout.IsPassRequested(), c.requests_pass);
    c.insert(layout, e, w);
    EXPECT_EQ(layout.GetQueueLength(c.queue), c.length_after_two);
    // Null items are ignored by each queue in the table, so the length must not move.
    c.insert(layout, nullptr, nullptr);
    EXPECT_EQ(layout.GetQueueLength(c.queue), c.length_after_two);
    // Empties the queue before its element and window are destroyed.
    layout.Clear();
    e->Destroy();
    w->Destroy();
  }
}

// Visual extension and integrate work each count as a layout change, so each pass adds one update,
// unlike the name scope queue.
TEST(Scheduler, LateLayoutPhasesAlsoUpdateTheMouseOver) {
  ScopedLayout scoped;
  Tree t(scoped);
  int updates = 0;
  scoped.layout.SetMouseOverUpdater([&] { ++updates; });
  t.a->SetDirtyVisCoreExt();
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(updates, 1);
  t.a->SetDirtyIntegrate();
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(updates, 2);
}

// A child's report is dropped only when its parent was reported before it; with no such report it
// is kept until removed.
TEST(Scheduler, ChildReportedAloneIsKept) {
  ScopedLayout scoped;
  Tree t(scoped);
  scoped.layout.TextureFailedItemPri(t.a);
  EXPECT_TRUE(QuiLayout::HasTextureFailed());
  scoped.layout.RemoveFailedTexItemPri(t.a);
  EXPECT_FALSE(QuiLayout::HasTextureFailed());
}

}  // namespace
