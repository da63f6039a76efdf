// Reference counting, the auto pointer's assignment rules, QueryInterface and the locks.
#include "zb_unknown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "event_param.h"

namespace {

// Counts live instances so tests see exactly when an object dies.
struct Tracked : Vistrama3::CZBUnknown {
  static inline int live = 0;
  Tracked() { ++live; }
  ~Tracked() override { --live; }
  CZBAutoPtr<Tracked> child;  // lets an object hold the only reference to another
};

// An interface class in the second form: interface first, CZBUnknown second.
class IThing : public IUnknown {
 public:
  virtual int Value() = 0;
};
class CThing : public IThing, public Vistrama3::CZBUnknown {
 public:
  static inline int live = 0;
  CThing() { ++live; }
  ~CThing() override { --live; }
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IThing>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  int Value() override { return 42; }
};

TEST(CZBAutoPtr, AssignmentRules) {
  Tracked::live = 0;
  {
    auto *a = new Tracked;
    EXPECT_EQ(a->RefCountForTesting(), 0);  // the first assignment takes the first reference
    CZBAutoPtr<Tracked> p;
    p = a;
    EXPECT_EQ(a->RefCountForTesting(), 1);
    p = a;  // its own object again: no new reference
    EXPECT_EQ(a->RefCountForTesting(), 1);

    CZBAutoPtr<Tracked> empty, q;
    q = p;  // full onto empty: one reference more
    EXPECT_EQ(a->RefCountForTesting(), 2);
    q = empty;  // empty onto full: target unchanged
    EXPECT_EQ(q.get(), a);
    EXPECT_EQ(a->RefCountForTesting(), 2);
    q = p;  // same object: nothing
    EXPECT_EQ(a->RefCountForTesting(), 2);

    q = nullptr;
    EXPECT_EQ(q.get(), nullptr);
    EXPECT_EQ(a->RefCountForTesting(), 1);
    EXPECT_EQ(Tracked::live, 1);
    p = nullptr;  // the last reference: deleted during the assignment
    EXPECT_EQ(Tracked::live, 0);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(CZBAutoPtr, AssigningAnObjectKeptAliveOnlyByTheOldOneIsSafe) {
  Tracked::live = 0;
  CZBAutoPtr<Tracked> p = new Tracked;
  p->child = new Tracked;
  Tracked *child = p->child.get();
  // The old object holds the child's only reference; the new reference is taken first.
  p = child;
  EXPECT_EQ(Tracked::live, 1);
  EXPECT_EQ(p.get(), child);
  EXPECT_EQ(child->RefCountForTesting(), 1);
  p = nullptr;
  EXPECT_EQ(Tracked::live, 0);
}

TEST(CZBAutoPtr, GettersHandReferencesIntoTheAddressOfTheField) {
  CThing::live = 0;
  CZBAutoPtr<IThing> held = new CThing;
  CZBAutoPtr<IThing> received;
  // A getter in the program's style: hands out the object with a reference added.
  auto get = [&](IThing **out) {
    *out = held.get();
    (*out)->AddRef();
  };
  get(&received);
  EXPECT_EQ(received->Value(), 42);
  EXPECT_EQ(static_cast<CThing *>(held.get())->RefCountForTesting(), 2);
  received = nullptr;
  held = nullptr;
  EXPECT_EQ(CThing::live, 0);
}

TEST(CZBAutoPtr, WorksAsVectorElement) {
  Tracked::live = 0;
  {
    std::vector<CZBAutoPtr<Tracked>> v;
    for (int i = 0; i < 100; ++i) v.push_back(new Tracked);  // regrowth moves and copies
    EXPECT_EQ(Tracked::live, 100);
    for (auto &p : v) EXPECT_EQ(p->RefCountForTesting(), 1);
    v.erase(v.begin(), v.begin() + 50);
    EXPECT_EQ(Tracked::live, 50);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(QueryInterface, AnswersIUnknownAndOwnIdOnly) {
  const ZBIID other = {{1, 2, 3}};
  CThing::live = 0;
  {
    CZBAutoPtr<IThing> thing = new CThing;
    void *out = nullptr;
    EXPECT_EQ(thing->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IThing *>(thing.get()));
    EXPECT_EQ(static_cast<CThing *>(thing.get())->RefCountForTesting(), 2);
    thing->Release();
    out = &out;
    EXPECT_EQ(thing->QueryInterface(other, &out), E_FAIL);
    EXPECT_EQ(out, &out);  // untouched
    EXPECT_EQ(thing->QueryInterface(IID_IUnknown, nullptr), E_FAIL);
    EXPECT_EQ(static_cast<CThing *>(thing.get())->RefCountForTesting(), 1);

    // The plain base answers nothing.
    CZBAutoPtr<Tracked> plain = new Tracked;
    EXPECT_EQ(plain->QueryInterface(IID_IUnknown, &out), E_FAIL);

    // The event payload also answers its own interface id.
    CZBAutoPtr<Vistrama3::IZBEventParam> payload = new Vistrama3::CZBEventParam(7);
    EXPECT_EQ(payload->QueryInterface(Vistrama3::IID_IZBEventParam, &out), S_OK);
    payload->Release();
    EXPECT_EQ(*Vistrama3::GetEventValue<int>(payload), 7);
    EXPECT_EQ(Vistrama3::GetEventValue<double>(payload), nullptr);
  }
  EXPECT_EQ(CThing::live, 0);
}

TEST(CZBUnknown, ReferencesFromManyThreadsBalance) {
  Tracked::live = 0;
  CZBAutoPtr<Tracked> shared = new Tracked;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CZBAutoPtr<Tracked> local = shared;  // AddRef and Release on this thread
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(shared->RefCountForTesting(), 1);
  shared = nullptr;
  EXPECT_EQ(Tracked::live, 0);
}

TEST(CZBAutoLock, GuardsAFieldAndUnlocksOnEarlyExit) {
  CZBLock lock;
  long counter = 0;
  auto bump = [&](int i) {
    CZBAutoLock guard(lock);
    if (i % 7 == 0) return;  // early exit still unlocks
    ++counter;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 7000; ++i) bump(i);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(counter, 4 * 6000);
  // Every holder let go: the lock can be taken again on this thread.
  CZBAutoLock guard(&lock);
  CZBAutoLock none(static_cast<CZBLock *>(nullptr));  // a null lock is no lock
}

}  // namespace
