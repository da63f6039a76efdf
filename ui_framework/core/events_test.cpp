// Handler lists: registration rules and dispatch while handlers remove, add and nest; the
// tear-down notification; the event argument classes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quindle/EventArgs.h"
#include "quindle/EventManager.h"

using namespace PubQuindle;

namespace {

// Drives EventManager with listeners that log their names, so the order of calls in a dispatch can
// be compared as one string. Fixture holds four listeners, AddAll registers them under this code,
// and Fire sends one event and returns the log. A listener's action runs inside its own call and
// may change the handler list, start another dispatch or tear the manager down. The last tests
// build argument objects directly and check their references, directions and indexed data.
constexpr uint32_t kCode = 0x20000;

// A handler target that logs its calls and runs an optional action inside the handler.
class Listener : public Object {
 public:
  Listener(std::string name, std::vector<std::string> *log) : name_(std::move(name)), log_(log) {}
  void OnEvent(Object *sender, EventArgs *args) {
    // The name is logged before the action runs, so the calls of a nested dispatch appear after
    // the listener that started it.
    log_->push_back(name_);
    last_sender = sender;
    if (action) action(args);
  }
  void OnOther(Object *, EventArgs *) { log_->push_back(name_ + ".other"); }

  // Empty unless a test sets it. It receives the arguments so that it can mark the event as
  // handled.
  std::function<void(EventArgs *)> action;
  Object *last_sender = nullptr;

 private:
  std::string name_;
  std::vector<std::string> *log_;
};

const QuiEventHandler kOnEvent = QuiHandler(&Listener::OnEvent);
const QuiEventHandler kOnOther = QuiHandler(&Listener::OnOther);

struct Fixture {
  Fixture() : manager(new EventManager()) {
    for (const char *name : {"a", "b", "c", "d"}) listeners.push_back(new Listener(name, &log));
  }
  ~Fixture() {
    // The manager goes first because its lists hold references to the listeners, and the count of
    // 1 checked below is reached only once they are dropped.
    manager->Destroy();
    for (Listener *l : listeners) {
      l->action = nullptr;
      EXPECT_EQ(l->GetRefCount(), 1);  // every list reference was released
      l->Release();
    }
  }
  void AddAll() {
    for (Listener *l : listeners) EXPECT_EQ(manager->AddEventHandler(kCode, l, kOnEvent), 1);
  }
  // Clears the log first, so the result covers this dispatch alone. Each name is followed by a
  // space, which is why the expected strings end in one.
  std::string Fire() {
    log.clear();
    EventArgs args(kCode, manager);
    manager->Invoke(&args);
    std::string joined;
    for (const std::string &s : log) joined += s + " ";
    return joined;
  }
  Listener *L(int i) { return listeners[static_cast<size_t>(i)]; }

  EventManager *manager;
  std::vector<Listener *> listeners;
  std::vector<std::string> log;
};

TEST(EventDispatch, RegistrationRules) {
  Fixture f;
  EXPECT_EQ(f.manager->AddEventHandler(kCode, f.L(0), kOnEvent), 1);
  EXPECT_EQ(f.manager->AddEventHandler(kCode, f.L(0), kOnEvent), 0);  // duplicate
  EXPECT_EQ(f.manager->AddEventHandler(kCode, f.L(0), kOnOther), 1);  // other member function
  EXPECT_EQ(f.manager->AddEventHandler(kCode, nullptr, kOnEvent), 0);
  // One reference belongs to the creator and one to each of the two accepted registrations. The
  // refused duplicate added none.
  EXPECT_EQ(f.L(0)->GetRefCount(), 3);
  EXPECT_EQ(f.Fire(), "a a.other ");
  EXPECT_EQ(f.L(0)->last_sender, f.manager);
  EXPECT_EQ(f.manager->RemoveEventHandler(kCode, f.L(0), kOnOther), 1);
  // Removing a pair that is no longer there, or using a code with no handlers, returns 0 and
  // leaves the reference count alone.
  EXPECT_EQ(f.manager->RemoveEventHandler(kCode, f.L(0), kOnOther), 0);
  EXPECT_EQ(f.manager->RemoveEventHandler(0x777, f.L(0), kOnEvent), 0);
  EXPECT_EQ(f.L(0)->GetRefCount(), 2);
  EXPECT_EQ(f.Fire(), "a ");
  // A null handler is kept but skipped.
  EXPECT_EQ(f.manager->AddEventHandler(kCode, f.L(1), nullptr), 1);
  EXPECT_EQ(f.Fire(), "a ");
}

// Changes made by handler b during a dispatch of a, b, c, d, and the calls they give in that
// dispatch and the next.
struct ChangeCase {
  const char *name;
  std::function<void(Fixture &)> in_b;
  const char *first;
  const char *second;
};

// A handler removed before its turn is skipped, and removing an earlier one must not make the
// dispatch jump over the next: when b removes a, c is still called. A handler added during a
// dispatch waits for the next one.
TEST(EventDispatch, ChangesDuringDispatch) {
  const ChangeCase cases[] = {
      {"b removes itself", [](Fixture &f) { f.manager->RemoveEventHandler(kCode, f.L(1), kOnEvent); },
       "a b c d ", "a c d "},
      {"b removes c after it", [](Fixture &f) { f.manager->RemoveEventHandler(kCode, f.L(2), kOnEvent); },
       "a b d ", "a b d "},
      {"b removes a before it", [](Fixture &f) { f.manager->RemoveEventHandler(kCode, f.L(0), kOnEvent); },
       "a b c d ", "b c d "},
      {"b removes a and itself",
       [](Fixture &f) {
         f.manager->RemoveEventHandler(kCode, f.L(0), kOnEvent);
         f.manager->RemoveEventHandler(kCode, f.L(1), kOnEvent);
       },
       "a b c d ", "c d "},
      {"b removes c and d",
       [](Fixture &f) {
         f.manager->RemoveEventHandler(kCode, f.L(2), kOnEvent);
         f.manager->RemoveEventHandler(kCode, f.L(3), kOnEvent);
       },
       "a b ", "a b "},
      {"b adds a new handler", [](Fixture &f) { f.manager->AddEventHandler(kCode, f.L(0), kOnOther); },
       "a b c d ", "a b c d a.other "},
      {"b marks handled", nullptr, "a b ", "a b "},
  };
  for (const ChangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.AddAll();
    // Limits the change to the first dispatch, so the second shows the list that it left behind.
    bool once = true;
    Fixture *fp = &f;
    std::function<void(Fixture &)> change = c.in_b;
    f.L(1)->action = [&once, fp, change](EventArgs *args) {
      // An empty function stands for the handled case. It is applied in both dispatches, so each
      // one stops after b.
      if (!change) {
        args->SetHandled(1);
        return;
      }
      if (once) change(*fp);
      once = false;
    };
    EXPECT_EQ(f.Fire(), c.first);
    EXPECT_EQ(f.Fire(), c.second);
  }
}

// Arguments already marked as handled reach no handler, and a null argument pointer is accepted
// and ignored.
TEST(EventDispatch, HandledArgumentsCallNobody) {
  Fixture f;
  f.AddAll();
  EventArgs args(kCode, nullptr);
  args.SetHandled(1);
  f.manager->Invoke(&args);
  f.manager->Invoke(nullptr);
  EXPECT_TRUE(f.log.empty());
}

// Each running dispatch keeps its own place in the list. The first b starts a full inner run of a,
// b, c and d, and the outer run then goes on with c and d, giving "a b" + "a b c d" + "c d".
TEST(EventDispatch, NestedDispatchKeepsEachPosition) {
  Fixture f;
  f.AddAll();
  int depth = 0;
  f.L(1)->action = [&](EventArgs *) {
    if (depth++ == 0) {
      EventArgs inner(kCode, f.manager);
      f.manager->Invoke(&inner);
    }
  };
  EXPECT_EQ(f.Fire(), "a b a b c d c d ");
}

TEST(EventDispatch, NestedDispatchWithRemovalInside) {
  Fixture f;
  f.AddAll();
  int depth = 0;
  // The inner dispatch (started by b) removes a and c; the outer one must then call d only.
  f.L(1)->action = [&](EventArgs *) {
    if (depth++ == 0) {
      EventArgs inner(kCode, f.manager);
      f.manager->Invoke(&inner);
    }
  };
  f.L(0)->action = [&](EventArgs *) {
    // The outer call of a comes while depth is still 0 and does nothing. The inner call finds 1
    // and makes the removals while both dispatches are part way through the list.
    if (depth == 1) {
      f.manager->RemoveEventHandler(kCode, f.L(0), kOnEvent);
      f.manager->RemoveEventHandler(kCode, f.L(2), kOnEvent);
    }
  };
  // After the outer a and b, the inner run calls a, b and d, because c is already gone. The outer
  // run then resumes after b and also finds just d.
  EXPECT_EQ(f.Fire(), "a b a b d d ");
  EXPECT_EQ(f.Fire(), "b d ");
}

TEST(EventDispatch, TargetRemovedAndReleasedDuringItsOwnCallStaysAlive) {
  auto *manager = new EventManager();
  std::vector<std::string> log;
  auto *l = new Listener("x", &log);
  manager->AddEventHandler(kCode, l, kOnEvent);
  l->Release();  // the list holds the only reference now
  // Removing the handler drops the list's reference, the last one apart from what the dispatch
  // holds. Without that, the listener and this running action would be destroyed in the middle of
  // the call.
  l->action = [&](EventArgs *) { manager->RemoveEventHandler(kCode, l, kOnEvent); };
  EventArgs args(kCode, manager);
  manager->Invoke(&args);  // dispatch holds its own reference while calling
  EXPECT_EQ(log.size(), 1u);
  manager->Destroy();
}

// Handlers registered under 0x290000 are called when the manager is torn down. Those under other
// codes are released without a call.
TEST(EventDispatch, TearDownNotifiesOnceAndReleasesEveryTarget) {
  auto *manager = new EventManager();
  std::vector<std::string> log;
  auto *watcher = new Listener("torn", &log);
  auto *other = new Listener("other", &log);
  manager->AddEventHandler(0x290000, watcher, kOnEvent);
  manager->AddEventHandler(kCode, other, kOnEvent);
  // Keeps the manager object readable after Destroy, so its empty lists can be checked.
  manager->AddRef();
  manager->Destroy();
  EXPECT_EQ(log, std::vector<std::string>{"torn"});
  EXPECT_EQ(watcher->GetRefCount(), 1);
  EXPECT_EQ(other->GetRefCount(), 1);
  EXPECT_EQ(manager->GetHandlerCount(kCode), 0u);
  EventArgs args(kCode, nullptr);
  // A dispatch after tear-down finds no handlers, so the log still holds the single entry.
  manager->Invoke(&args);
  EXPECT_EQ(log.size(), 1u);
  manager->Release();
  watcher->Release();
  other->Release();
}

// Destroying the manager from inside a handler ends the dispatch that is running: b is registered
// but never called, and both listeners lose their list references.
TEST(EventDispatch, TearDownFromInsideAHandler) {
  auto *manager = new EventManager();
  std::vector<std::string> log;
  auto *a = new Listener("a", &log);
  auto *b = new Listener("b", &log);
  manager->AddEventHandler(kCode, a, kOnEvent);
  manager->AddEventHandler(kCode, b, kOnEvent);
  // Lets the test release the manager itself after Invoke has returned, although a destroys it
  // during the call.
  manager->AddRef();
  a->action = [&](EventArgs *) { manager->Destroy(); };
  EventArgs args(kCode, nullptr);
  manager->Invoke(&args);
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  manager->Release();
  a->action = nullptr;
  EXPECT_EQ(a->GetRefCount(), 1);
  a->Release();
  b->Release();
}

// Copying a manager gives an object of the same class with empty handler lists, so the copy takes
// no references to the listeners.
TEST(EventDispatch, CopyHasNoHandlers) {
  Fixture f;
  f.AddAll();
  Object *copy = f.manager->CopyObject();
  auto *copied = dynamic_cast<EventManager *>(copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetClassId(), 0x29u);
  EXPECT_EQ(copied->GetHandlerCount(kCode), 0u);
  copy->Release();
}

TEST(EventArgsTest, SourcesHoldReferences) {
  Object *a = new Object(), *b = new Object();
  {
    EventArgs args(0x1, a);
    // One reference is the creator's; the other three are held by the arguments, which start with
    // a as source, original source and hit source.
    EXPECT_EQ(a->GetRefCount(), 4);
    args.SetSource(b);
    // Setting the same source twice must not add a second reference: b stays at 2, while a loses
    // just the one that b replaced.
    args.SetSource(b);
    EXPECT_EQ(a->GetRefCount(), 3);
    EXPECT_EQ(b->GetRefCount(), 2);
    // The original source is not affected by SetSource. The Retain call adds a reference, which
    // has to be released.
    Object *orig = args.RetainOrigSource();
    EXPECT_EQ(orig, a);
    orig->Release();
    args.SetHitSource(nullptr);
    EXPECT_EQ(args.RetainHitSource(), nullptr);
  }
  // Leaving the inner scope destroys the arguments, which must give back the references they still
  // hold.
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(b->GetRefCount(), 1);
  a->Release();
  b->Release();
}

// The table concentrates on sector edges. An angle of 337.5 gives a = 22.5, which belongs to
// sector 5, while 337.6 gives 22.4 and falls to 4. Angles outside the circle, such as -10 (a =
// 370) and 400 (a = -40), match no sector and give 4 too.
TEST(EventArgsTest, FlickDirectionTable) {
  // a = 360 - angle; [22.5, 67.5) 5, [67.5, 112.5) 6, [112.5, 157.5) 7, [157.5, 202.5) 0,
  // [202.5, 247.5) 1, [247.5, 292.5) 2, [292.5, 337.5) 3, else 4.
  const struct {
    double angle;
    uint32_t direction;
  } cases[] = {{0, 4},     {300, 5},   {180, 0},    {337.5, 5}, {337.6, 4}, {292.5, 6}, {292.51, 5},
               {247.5, 7}, {202.5, 0}, {157.5, 1},  {112.5, 2}, {67.5, 3},  {22.5, 4},  {22.6, 3},
               {360, 4},   {-10, 4},   {400, 4},    {270, 6},   {90, 2},    {45, 3},    {135, 1}};
  for (const auto &c : cases) {
    FlickEventArgs args(0x2001A, nullptr, DPOINT{0, 0}, 0, 0, c.angle);
    EXPECT_EQ(args.GetDirection(), c.direction) << c.angle;
  }
}

TEST(EventArgsTest, IndexedArguments) {
  ItemsEventArgs items(0xD0005, nullptr, {4, 8});
  EXPECT_EQ(items.GetItemsCount(), 2);
  EXPECT_EQ(items.GetItemByIndex(1), 8);
  // An index past the end or below zero gives -1, and the grouped variant below gives -1 in both
  // of its fields.
  EXPECT_EQ(items.GetItemByIndex(2), -1);
  EXPECT_EQ(items.GetItemByIndex(-1), -1);
  MultiTemplateGridItemsEventArgs groups(0x770005, nullptr, {{1, 2}});
  EXPECT_EQ(groups.GetItemByIndex(0).item, 2);
  EXPECT_EQ(groups.GetItemByIndex(1).group, -1);
  EXPECT_EQ(groups.GetItemByIndex(1).item, -1);
  ZoomGestureEventArgs zoom(0x20015, nullptr, 1, 2.0);
  EXPECT_EQ(zoom.GetCenter().x, 0);
  zoom.AddTouchData({{0, 0}, 1});
  // The centre stays at 0 until two touches exist, after which it is their midpoint: (0 + 10) / 2
  // = 5 and (0 + 4) / 2 = 2.
  EXPECT_EQ(zoom.GetCenter().x, 0);
  zoom.AddTouchData({{10, 4}, 2});
  EXPECT_EQ(zoom.GetCenter().x, 5);
  EXPECT_EQ(zoom.GetCenter().y, 2);
  // Filled with marker values, so that a failed lookup can be seen to leave the output unchanged.
  TouchData out{{-1, -1}, 99};
  EXPECT_FALSE(zoom.GetTouchDataByIndex(2, &out));
  EXPECT_EQ(out.id, 99u);
  EXPECT_TRUE(zoom.GetTouchDataByIndex(1, &out));
  EXPECT_EQ(out.id, 2u);
  MultiSelectGestureEventArgs select(0x20019, nullptr, 1);
  select.AddTouchData({{3, 4}, 1});
  EXPECT_EQ(select.GetFirstPoint().x, 3);
  // Only one touch was added, so the second point reads as 0 instead of failing.
  EXPECT_EQ(select.GetSecondPoint().x, 0);
  SysFlickEventArgs flick(0x2000A, nullptr);
  // The direction is in the top three bits of the low byte, and 0xE0 sets them all, giving 7. The
  // lower five bits are set as well to show that they do not affect the result.
  flick.flick_word = 0xE0u | 0x1Fu;
  EXPECT_EQ(flick.GetDirection(), 7u);
  KeyEventArgs key(0x2000D, nullptr);
  // Bit 30 of the key state tells whether the key was already down before this message.
  key.key_state = 1u << 30;
  EXPECT_EQ(key.GetPreviousKeystate(), 1);
}

}  // namespace
