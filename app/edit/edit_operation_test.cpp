// Edit operations and the undo history: worked cases, a long random run against a plain model of
// the history's rules, copies and comparisons, and two threads copying histories into each other.
#include "edit_operation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// An operation whose type carries an id, so entries can be told apart.
CEditOperation *MakeOp(int32_t id) {
  // The type doubles as the id, so ids here need not be real edit types. The pointer comes back
  // raw, and callers either hand it straight to AddOperation or hold it in a CZBAutoPtr.
  auto *op = new CEditOperation;
  op->SetType(id);
  return op;
}

// The history's rules written out over a vector of slots indexed by key.
struct ModelHistory {
  // The vector grows but is not shrunk when entries are cut or moved down, so its length says
  // nothing about how many operations are kept; Size() counts the filled slots instead.
  std::vector<std::optional<int32_t>> slots;  // index = key; nullopt = not kept
  int32_t position = -1;
  // Trimming does not lower this: after 1,001 adds it is 1,001 while Size() is 1,000.
  int32_t count = 0;

  int32_t Size() const {
    int32_t n = 0;
    for (const auto &s : slots) n += s.has_value();
    return n;
  }
  // The bounds are tested before the slot is read, so callers may pass position - 1 or position +
  // 1 unchecked, and a key off either end counts as not kept.
  bool Has(int32_t key) const { return key >= 0 && key < static_cast<int32_t>(slots.size()) && slots[key]; }
  void Resize() {
    if (static_cast<int32_t>(slots.size()) < count) slots.resize(count);
  }
  void Trim() {
    const int32_t size = Size();
    if (size < 1001) return;
    // With 1,001 entries and position 1000, both bounds come to 0, so key 0 alone is dropped and
    // 1,000 entries stay.
    for (int32_t key = position - size + 1; key <= position - 1000; ++key)
      if (Has(key)) slots[key].reset();
  }
  int32_t Add(int32_t id) {
    if (Size() > 0) {
      // The bound is fixed before the loop because the loop lowers count. With position 0 and
      // count 3, a live bound would fall to 2 after key 1 is cut, and key 2 would survive.
      const int32_t end = count;
      for (int32_t key = position + 1; key < end; ++key)
        if (Has(key)) {
          slots[key].reset();
          // Count falls once for each kept slot that is cut; an already empty key in the range
          // leaves it as it is.
          --count;
        }
    }
    ++position;
    ++count;
    // Needed only when the new position lies past the end; after a cut the slot already exists and
    // is overwritten.
    if (static_cast<int32_t>(slots.size()) <= position) slots.resize(position + 1);
    slots[position] = id;
    Trim();
    return position;
  }
  // Position 0 needs no earlier entry, since the step leads to the unedited photo at -1. From 1
  // upward the entry before must still be kept.
  bool CanUndo() const { return position == 0 || (position >= 1 && Has(position - 1)); }
  int32_t Undo() {
    // CanUndo() is not consulted: the only stop is -1, so the position can land on a trimmed key.
    if (position >= 0) --position;
    return position;
  }
  bool CanRedo() const { return position < count - 1 && Has(position + 1); }
  int32_t Redo() {
    // As with Undo(), only the end of the range stops the step, not whether the next entry is
    // kept.
    if (position < count - 1) ++position;
    return position;
  }
  void Remove(int32_t key) {
    // The range is checked against count, not against kept slots, so removing a trimmed key still
    // shifts the later entries and lowers count.
    if (key < 0 || key >= count) return;
    if (Has(key)) slots[key].reset();
    for (int32_t k = key + 1; k < count; ++k)
      if (Has(k)) {
        // Going upward, slot k - 1 has already been emptied or moved when k arrives, so nothing is
        // overwritten. Going downward would lose entries.
        slots[k - 1] = slots[k];
        slots[k].reset();
      }
    // A position above the key stays on the same operation under its new key. A position on the
    // key itself steps back by one, so removing key 0 at position 0 gives -1.
    if (position >= key) --position;
    --count;
  }
};

// A failed ASSERT leaves only this helper, not the calling test. The trace adds the step number to
// each failure; the final check passes -1.
void ExpectSame(CEditOPHistoryMgr &h, const ModelHistory &m, int step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(h.GetPosition(), m.position);
  ASSERT_EQ(h.GetCount(), m.count);
  ASSERT_EQ(h.GetSize(), m.Size());
  EXPECT_EQ(h.CanUndo(), m.CanUndo());
  EXPECT_EQ(h.CanRedo(), m.CanRedo());
  // Expected from count and position alone, so it can be true while GetCurrentOperation() is null,
  // as when undo has reached a trimmed key.
  EXPECT_EQ(h.HasCurrentOperation(), m.count > 0 && m.position >= 0);
  CEditOperation *cur = h.GetCurrentOperation();
  if (m.Has(m.position))
    ASSERT_TRUE(cur && cur->GetType() == *m.slots[m.position]);
  else
    ASSERT_EQ(cur, nullptr);
  // The range goes one key past each end, so -1 and count must both give null.
  for (int32_t key = -1; key <= m.count; ++key) {
    CEditOperation *op = h.GetAt(key);
    if (m.Has(key) && key < m.count)
      ASSERT_TRUE(op && op->GetType() == *m.slots[key]) << key;
    else
      ASSERT_EQ(op, nullptr) << key;
  }
}

TEST(EditHistory, FreshAndOneOperation) {
  CZBAutoPtr<CEditOPHistoryMgr> h = new CEditOPHistoryMgr;
  EXPECT_FALSE(h->HasCurrentOperation());
  EXPECT_FALSE(h->CanUndo());
  EXPECT_FALSE(h->CanRedo());
  EXPECT_EQ(h->Undo(), -1);
  EXPECT_EQ(h->Redo(), -1);
  EXPECT_EQ(h->AddOperation(nullptr), -1);
  EXPECT_EQ(h->GetCount(), 0);

  EXPECT_EQ(h->AddOperation(MakeOp(1)), 0);
  EXPECT_EQ(h->GetCount(), 1);
  EXPECT_TRUE(h->CanUndo());
  EXPECT_EQ(h->Undo(), -1);
  EXPECT_TRUE(h->CanRedo());
  EXPECT_EQ(h->Redo(), 0);
}

TEST(EditHistory, AddAfterTwoUndosCutsTheRedoBranch) {
  CZBAutoPtr<CEditOPHistoryMgr> h = new CEditOPHistoryMgr;
  for (int i = 0; i < 3; ++i) h->AddOperation(MakeOp(10 + i));
  h->Undo();
  h->Undo();
  EXPECT_EQ(h->GetPosition(), 0);
  EXPECT_EQ(h->AddOperation(MakeOp(99)), 1);
  EXPECT_EQ(h->GetCount(), 2);
  EXPECT_EQ(h->GetSize(), 2);
  EXPECT_EQ(h->GetAt(1)->GetType(), 99);
  EXPECT_EQ(h->GetAt(2), nullptr);
}

TEST(EditHistory, TheThousandAndFirstAddTrimsKeyZero) {
  CZBAutoPtr<CEditOPHistoryMgr> h = new CEditOPHistoryMgr;
  for (int i = 0; i < 1001; ++i) h->AddOperation(MakeOp(i));
  EXPECT_EQ(h->GetPosition(), 1000);
  EXPECT_EQ(h->GetCount(), 1001);
  EXPECT_EQ(h->GetSize(), 1000);
  EXPECT_EQ(h->GetAt(0), nullptr);
  EXPECT_EQ(h->GetAt(1)->GetType(), 1);
  // A trimmed key takes nothing.
  CZBAutoPtr<CEditOperation> late = MakeOp(-7);
  h->SetAt(0, late);
  EXPECT_EQ(h->GetAt(0), nullptr);
  EXPECT_EQ(h->GetSize(), 1000);
  // These steps go from 1000 down to 1, the lowest kept key.
  for (int i = 0; i < 999; ++i) h->Undo();
  EXPECT_EQ(h->GetPosition(), 1);
  EXPECT_FALSE(h->CanUndo());  // the entry before is gone although count is 1,001
  // Reset keeps the entries.
  h->ResetPosition();
  EXPECT_EQ(h->GetPosition(), -1);
  EXPECT_EQ(h->GetSize(), 1000);
}

TEST(EditHistory, ResetPositionKeepsEntriesForRedo) {
  CZBAutoPtr<CEditOPHistoryMgr> h = new CEditOPHistoryMgr;
  h->AddOperation(MakeOp(1));
  h->AddOperation(MakeOp(2));
  EXPECT_EQ(h->ResetPosition(), -1);
  EXPECT_TRUE(h->CanRedo());
  EXPECT_EQ(h->Redo(), 0);
  EXPECT_EQ(h->GetCurrentOperation()->GetType(), 1);
}

TEST(EditHistory, RemoveAtMovesLaterEntriesDownAndSetAtAssigns) {
  CZBAutoPtr<CEditOPHistoryMgr> h = new CEditOPHistoryMgr;
  for (int i = 0; i < 4; ++i) h->AddOperation(MakeOp(i));
  // Types 0, 1, 2, 3 become 0, 2, 3 at keys 0 to 2, and the position follows the last one from 3
  // to 2.
  h->RemoveAt(1);
  EXPECT_EQ(h->GetCount(), 3);
  EXPECT_EQ(h->GetPosition(), 2);
  EXPECT_EQ(h->GetAt(1)->GetType(), 2);
  EXPECT_EQ(h->GetAt(2)->GetType(), 3);
  h->RemoveAt(7);
  h->RemoveAt(-1);
  EXPECT_EQ(h->GetCount(), 3);

  CZBAutoPtr<CEditOperation> other = MakeOp(kEditSpotRemoval);
  SpotParams spots{};
  spots.count = 1;
  other->SetSpotParams(&spots);
  h->SetAt(0, other);
  EXPECT_EQ(h->GetAt(0)->GetType(), kEditSpotRemoval);
  ASSERT_NE(h->GetAt(0)->GetSpotParams(), nullptr);
  EXPECT_NE(h->GetAt(0), other.get());  // the kept operation takes the contents
  h->SetAt(5, other);
  // Neither the missing key 5 nor a null operation may change anything, so key 1 still holds type
  // 2 from the removal above.
  h->SetAt(1, nullptr);
  EXPECT_EQ(h->GetAt(1)->GetType(), 2);
}

// A long random run of every operation against the model.
TEST(EditHistory, RandomRunMatchesTheModel) {
  CZBAutoPtr<CEditOPHistoryMgr> h = new CEditOPHistoryMgr;
  ModelHistory m;
  // The fixed seed makes a failing step repeatable. Ids are never reused, so a stale or misplaced
  // entry shows up as a wrong type.
  std::mt19937 rng(20261217);
  int32_t next_id = 1;
  for (int step = 0; step < 6000; ++step) {
    const int r = static_cast<int>(rng() % 100);
    if (r < 45) {
      const int32_t id = next_id++;
      ASSERT_EQ(h->AddOperation(MakeOp(id)), m.Add(id)) << step;
    } else if (r < 65) {
      ASSERT_EQ(h->Undo(), m.Undo()) << step;
    } else if (r < 80) {
      ASSERT_EQ(h->Redo(), m.Redo()) << step;
    } else if (r < 88) {
      // Gives keys from -1 to count + 1, so bad keys on both sides are tried too, even when the
      // history is empty.
      const int32_t key = static_cast<int32_t>(rng() % (m.count + 3)) - 1;
      h->RemoveAt(key);
      m.Remove(key);
    } else if (r < 92) {
      h->ResetPosition();
      m.position = -1;
    } else if (r < 99) {
      // A burst of adds so trimming happens many times.
      for (int i = 0; i < 150; ++i) {
        const int32_t id = next_id++;
        ASSERT_EQ(h->AddOperation(MakeOp(id)), m.Add(id)) << step;
      }
    } else if (rng() % 4 == 0) {
      h->Clear();
      m = ModelHistory{};
    }
    // A comparison walks every key, so plain adds, undos and redos are checked on every seventh
    // step only, while draws from 80 up are checked each time.
    if (step % 7 == 0 || r >= 80) ExpectSame(*h, m, step);
  }
  ExpectSame(*h, m, -1);
  // Trimming cannot start before 1,001 adds, so a run with fewer operations would not have
  // exercised it.
  EXPECT_GT(next_id, 1100);
}

CEditOperation *SpotOp(int32_t count) {
  auto *op = new CEditOperation;
  op->SetType(kEditSpotRemoval);
  SpotParams spots{};
  // Only the count tells these lists apart; the spots themselves stay zero. The operation keeps
  // its own copy, so the local record may go out of scope.
  spots.count = count;
  op->SetSpotParams(&spots);
  return op;
}

TEST(EditOperation, EqualityByType) {
  CZBAutoPtr<CEditOperation> a = new CEditOperation, b = new CEditOperation;
  a->SetType(kEditNormal);
  b->SetType(kEditNormal);
  EXPECT_FALSE(a->IsEqual(b));  // type 17 never compares equal
  CZBAutoPtr<CEditOperation> s1 = SpotOp(2), s2 = SpotOp(2), s3 = SpotOp(3);
  EXPECT_TRUE(s1->IsEqual(s2));
  EXPECT_FALSE(s1->IsEqual(s3));
  CZBAutoPtr<CEditOperation> empty_spots = new CEditOperation;
  empty_spots->SetType(kEditSpotRemoval);
  EXPECT_FALSE(empty_spots->IsEqual(empty_spots));  // both lists must exist

  CleanupParams c{};
  c.EnableCleanup = 1;
  CZBAutoPtr<CEditOperation> c1 = new CEditOperation, c2 = new CEditOperation;
  c1->SetType(kEditCleanupOnly);
  c2->SetType(kEditCleanupOnly);
  c1->SetCleanupParams(&c);
  // c1 already holds a copy with the old name, so the two records now differ in the name alone,
  // which the clean-up comparison ignores.
  std::strcpy(c.StyleName, "renamed");
  c2->SetCleanupParams(&c);
  EXPECT_TRUE(c1->IsEqual(c2));
  CZBAutoPtr<CEditOperation> c_none = new CEditOperation;
  c_none->SetType(kEditCleanupOnly);
  EXPECT_FALSE(c1->IsEqual(c_none));  // both records must exist
  EXPECT_FALSE(c_none->IsEqual(c1));

  EffectParams e;
  ResetEffectParams(&e);
  CZBAutoPtr<CEditOperation> e1 = new CEditOperation, e2 = new CEditOperation;
  e1->SetType(kEditEffectsOnly);
  e2->SetType(kEditEffectsOnly);
  e1->SetEffectParams(&e);
  // Only the strength changes, not the effect's switch; the effect comparison works on bytes, so
  // that is enough to make the records differ.
  e.Lipstick.nIntensity = 3;
  e2->SetEffectParams(&e);
  EXPECT_FALSE(e1->IsEqual(e2));
  e2->SetEffectParams(nullptr);
  EXPECT_EQ(e2->GetEffectParams(), nullptr);
  EXPECT_FALSE(e1->IsEqual(e2));
  EXPECT_FALSE(c1->IsEqual(e1));  // different types

  // Assign takes a copy of every record and the type; the copies are private.
  CZBAutoPtr<CEditOperation> copy = new CEditOperation;
  copy->Assign(e1);
  EXPECT_TRUE(copy->IsEqual(e1));
  EXPECT_NE(copy->GetEffectParams(), e1->GetEffectParams());
  // The setters drop the held copy before taking a new one, so self-assignment is the case where a
  // record could be lost; the contents must survive it.
  copy->Assign(copy);
  EXPECT_TRUE(copy->IsEqual(e1));
}

TEST(EditHistory, CopyFromAndIsEqualAfterTrimming) {
  CZBAutoPtr<CEditOPHistoryMgr> a = new CEditOPHistoryMgr, b = new CEditOPHistoryMgr;
  EXPECT_FALSE(b->CopyFrom(a));  // nothing to copy
  // Keys 0 to 1004 are added and 0 to 4 trimmed; the undo then leaves the position at 1003.
  for (int i = 0; i < 1005; ++i) a->AddOperation(SpotOp(i));
  a->Undo();
  ASSERT_TRUE(b->CopyFrom(a));
  EXPECT_EQ(b->GetCount(), 1005);
  EXPECT_EQ(b->GetPosition(), 1003);
  EXPECT_EQ(b->GetSize(), 1000);
  EXPECT_EQ(b->GetAt(4), nullptr);
  ASSERT_NE(b->GetAt(5), nullptr);
  EXPECT_NE(b->GetAt(5), a->GetAt(5));  // copies, not shared operations
  // Kept keys run 5..1004: the comparison must look at them, not at 0..999.
  EXPECT_TRUE(a->IsEqual(b));
  CZBAutoPtr<CEditOperation> changed = SpotOp(-1);
  b->SetAt(1004, changed);
  EXPECT_FALSE(a->IsEqual(b));
  b->SetAt(1004, a->GetAt(1004));
  EXPECT_TRUE(a->IsEqual(b));
  // The entries still match; the position alone, 1004 against 1003, makes the histories differ.
  b->Redo();
  EXPECT_FALSE(a->IsEqual(b));
  EXPECT_FALSE(a->IsEqual(nullptr));
}

// Two threads copy two histories into each other many times: with locks taken target then source
// this deadlocks; it must finish.
TEST(EditHistory, CopyingTwoHistoriesIntoEachOtherDoesNotDeadlock) {
  CZBAutoPtr<CEditOPHistoryMgr> a = new CEditOPHistoryMgr, b = new CEditOPHistoryMgr;
  for (int i = 0; i < 20; ++i) {
    a->AddOperation(SpotOp(i));
    b->AddOperation(SpotOp(100 + i));
  }
  std::thread t1([&] {
    for (int i = 0; i < 2000; ++i) a->CopyFrom(b);
  });
  std::thread t2([&] {
    for (int i = 0; i < 2000; ++i) b->CopyFrom(a);
  });
  // A reader of the position needs no lock.
  std::thread t3([&] {
    for (int i = 0; i < 20000; ++i) EXPECT_GE(a->GetPosition(), -1);
  });
  t1.join();
  t2.join();
  t3.join();
  // Each copy replaces 20 entries with 20, so the size holds for any interleaving. Which history's
  // contents end up where depends on timing and is not checked.
  EXPECT_EQ(a->GetSize(), 20);
  EXPECT_EQ(b->GetSize(), 20);
}

// The scoped lock lets go on an early return and while an exception propagates.
class GuardedCounter {
 public:
  // Gives three ways out while the lock is held: a return for negative values, an exception for
  // zero, and the normal path.
  int Add(int v) {
    CZBAutoLock hold(m_lock);
    if (v < 0) return -1;
    if (v == 0) throw std::runtime_error("zero");
    m_sum += v;
    return m_sum;
  }

 private:
  CZBLock m_lock;
  int m_sum = 0;
};

TEST(EditLock, EarlyReturnAndExceptionReleaseTheLock) {
  GuardedCounter c;
  EXPECT_EQ(c.Add(-5), -1);
  EXPECT_THROW(c.Add(0), std::runtime_error);
  int seen = 0;
  // Another thread makes this call because a lock that lets its owner in again would hide a missed
  // release. If the lock were still held, the join would hang. Reading the result after the join
  // avoids a race.
  std::thread other([&] { seen = c.Add(3); });
  other.join();
  EXPECT_EQ(seen, 3);
}

}  // namespace
