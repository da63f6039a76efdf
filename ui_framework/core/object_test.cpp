// Object base: the life-state table of Release and Destroy, resurrection, copying.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quindle/Object.h"

using namespace PubQuindle;

namespace {

// Checks how Object counts references and moves through its life states, by running operations on
// a probe and reading the outcome from a Record. The Record lives on the test's stack and outlasts
// the probe, so tear-downs and deletion can still be checked once the probe's memory is gone. A
// probe can also take a new reference during its own tear-down and hand itself to the Record, for
// a later step to release. Separate tests cover copying, QueryInterface, the retaining slot
// helpers and path joining.
struct Record {
  int destroys = 0;
  bool deleted = false;
  std::vector<Object *> queue;  // where a resurrecting probe hands itself
  int state_seen_in_destroy = -1;
};

class ObjectProbe : public Object {
 public:
  ObjectProbe(Record *record, bool resurrect) : record_(record), resurrect_(resurrect) {}
  ~ObjectProbe() override { record_->deleted = true; }
  void _Destroy() override {
    ++record_->destroys;
    // Read before the base _Destroy runs, so it holds the state on entry to the tear-down.
    record_->state_seen_in_destroy = GetLifeState();
    if (resurrect_) {
      // This extra reference keeps the probe alive past the Release or Destroy that started the
      // tear-down; the queue stores a bare pointer and adds none.
      AddRef();
      record_->queue.push_back(this);
    }
    Object::_Destroy();
  }

 private:
  Record *record_;
  bool resurrect_;
};

// One row: a sequence of operations on a fresh probe and what must hold after each.
struct Step {
  char op;            // 'A' AddRef, 'R' Release, 'D' Destroy, 'Q' release the queued reference
  int count_after;    // -1 when deleted
  int state_after;    // life state, unused when deleted
  int destroys_after;
};

struct LifeCase {
  const char *name;
  bool resurrect;
  std::vector<Step> steps;
};

// In the count 3 row, two AddRefs raise 1 to 3, Destroy tears down once and gives up one reference
// to leave 2, and the two Releases go to 1 and then to deletion with destroys still at 1.
const LifeCase kLifeCases[] = {
    {"one release tears down and deletes", false, {{'R', -1, 0, 1}}},
    {"two references, two releases", false, {{'A', 2, 2, 0}, {'R', 1, 2, 0}, {'R', -1, 0, 1}}},
    {"destroy at count 3 leaves 2, no second tear-down",
     false,
     {{'A', 2, 2, 0}, {'A', 3, 2, 0}, {'D', 2, 0, 1}, {'R', 1, 0, 1}, {'R', -1, 0, 1}}},
    {"second destroy only releases", false, {{'A', 2, 2, 0}, {'D', 1, 0, 1}, {'D', -1, 0, 1}}},
    {"resurrection in _Destroy keeps it torn down", true, {{'R', 1, 0, 1}, {'Q', -1, 0, 1}}},
    {"destroy with resurrection", true, {{'D', 1, 0, 1}, {'Q', -1, 0, 1}}},
};

TEST(ObjectLife, Table) {
  for (const LifeCase &c : kLifeCases) {
    SCOPED_TRACE(c.name);
    Record record;
    ObjectProbe *probe = new ObjectProbe(&record, c.resurrect);
    EXPECT_EQ(probe->GetRefCount(), 1);
    EXPECT_EQ(probe->GetLifeState(), kLifeAlive);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step &s = c.steps[i];
      switch (s.op) {
        case 'A': probe->AddRef(); break;
        case 'R': probe->Release(); break;
        case 'D': probe->Destroy(); break;
        case 'Q': {
          ASSERT_EQ(record.queue.size(), 1u);
          Object *queued = record.queue.back();
          record.queue.clear();
          queued->Release();
          break;
        }
      }
      // Checked through the record because this step may have deleted the probe.
      EXPECT_EQ(record.destroys, s.destroys_after);
      if (s.count_after < 0) {
        EXPECT_TRUE(record.deleted);
      } else {
        // ASSERT leaves the test if the probe is gone, since the two reads below would touch freed
        // memory.
        ASSERT_FALSE(record.deleted);
        EXPECT_EQ(probe->GetRefCount(), s.count_after);
        EXPECT_EQ(probe->GetLifeState(), s.state_after);
      }
    }
    EXPECT_TRUE(record.deleted);
    EXPECT_EQ(record.state_seen_in_destroy, kLifeTearingDown);
  }
}

TEST(ObjectLife, ReleaseReturnsTheCountAfter) {
  Record record;
  ObjectProbe *probe = new ObjectProbe(&record, false);
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(probe->AddRef(), 3u);
  EXPECT_EQ(probe->Release(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_TRUE(record.deleted);
}

TEST(ObjectBase, QueryInterfaceCopyAndClassId) {
  Object *object = new Object();
  CFUUIDBytes iid{};
  // A non-null marker: finding it unchanged afterwards shows that the failed query left the out
  // pointer alone.
  void *out = reinterpret_cast<void *>(0x1234);
  EXPECT_EQ(object->QueryInterface(iid, &out), static_cast<HRESULT>(0x80000001u));
  EXPECT_EQ(out, reinterpret_cast<void *>(0x1234));
  EXPECT_EQ(object->GetClassId(), 1u);
  Object *copy = object->CopyObject();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, object);
  EXPECT_EQ(copy->GetClassId(), 1u);
  EXPECT_EQ(copy->GetRefCount(), 1);
  EXPECT_EQ(copy->GetLifeState(), kLifeAlive);
  copy->Release();
  object->Release();
}

TEST(ObjectBase, RetainSetHoldsOneReference) {
  Object *a = new Object();
  Object *b = new Object();
  Object *slot = nullptr;
  QuiRetainSet(slot, a);
  EXPECT_EQ(a->GetRefCount(), 2);
  QuiRetainSet(slot, a);  // the object already held: nothing
  EXPECT_EQ(a->GetRefCount(), 2);
  // Replacing the held object moves the slot's reference: a falls from 2 to 1 and b rises from 1
  // to 2.
  QuiRetainSet(slot, b);
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(b->GetRefCount(), 2);
  QuiReleaseClear(slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(b->GetRefCount(), 1);
  a->Release();
  b->Release();
}

TEST(ObjectBase, PathAppendTurnsBackslashes) {
  std::string buffer = "/res/ui/";
  EXPECT_EQ(QuindlePathAppend(buffer, "skin\\img\\a.png"), 1);
  EXPECT_EQ(buffer, "/res/ui/skin/img/a.png");
  std::string longer(2000, 'x');
  std::string folder = "/f/";
  QuindlePathAppend(folder, longer.c_str());  // no fixed buffer to overflow
  // 3 characters of folder plus 2000 appended ones.
  EXPECT_EQ(folder.size(), 2003u);
}

}  // namespace
