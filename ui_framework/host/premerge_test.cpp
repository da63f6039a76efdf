// Render caches without drawing: the cache rectangle's growth and screen limit, the rectangles
// and owners of a cache, the edge pool, and the dependency order with a cycle left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "quindle/QuiPreMerge.h"

using namespace PubQuindle;

namespace {

// Distinct element addresses; the sort never looks inside them.
struct PmNodes {
  // The pointers serve only as identities: no Element lives at these addresses, so nothing may
  // dereference them. `i` is unchecked and must stay within 0..15, and the pointers last only as
  // long as this object.
  Element *operator[](int i) { return reinterpret_cast<Element *>(&slots[i]); }
  long slots[16] = {};
};

// Position of the first match, or -1 when absent. As -1 is below every real index, an EXPECT_LT on
// two positions also passes when the left element is missing, so presence has to be checked
// separately.
long PmIndex(const std::deque<Element *> &q, Element *e) {
  auto it = std::find(q.begin(), q.end(), e);
  return it == q.end() ? -1 : it - q.begin();
}

void PmExpectRect(const DRect &got, const DRect &want) {
  EXPECT_DOUBLE_EQ(got.left, want.left);
  EXPECT_DOUBLE_EQ(got.top, want.top);
  EXPECT_DOUBLE_EQ(got.right, want.right);
  EXPECT_DOUBLE_EQ(got.bottom, want.bottom);
}

TEST(PreMergeCacheRect, GrowthAndScreenLimitTable) {
  // All rows use a 1440 x 900 screen. Unless unlimited, the bounds grow by 1 on each side, and an
  // axis longer than the screen is then cut to its length. 100..3100 grows to 99..3101 and keeps
  // its left edge: 99..1539. -2000..1000 grows to -2001..1001 and keeps its right edge: 1001 -
  // 1440 = -439. -50..2950 passes both screen edges and becomes 0..1440.
  const struct {
    DRect bounds;
    bool unlimited;
    DRect cache;
  } kRows[] = {
      {{10, 10, 310, 210}, false, {9, 9, 311, 211}},
      {{10, 10, 310, 210}, true, {10, 10, 310, 210}},
      {{100, 10, 3100, 110}, false, {99, 9, 1539, 111}},       // left edge kept
      {{-50, 10, 2950, 110}, false, {0, 9, 1440, 111}},        // across the whole screen
      {{-2000, 10, 1000, 110}, false, {-439, 9, 1001, 111}},   // ending at the grown far edge
      {{100, 10, 3100, 110}, true, {100, 10, 3100, 110}},      // no limit
      {{10, 100, 310, 2100}, false, {9, 99, 311, 999}},        // heights against 900
      {{10, -700, 310, 400}, false, {9, -499, 311, 401}},
      {{0, 0, 1438, 898}, false, {-1, -1, 1439, 899}},         // exactly the screen after growth
      {{0, 0, 1439, 899}, false, {0, 0, 1440, 900}},           // one over: cut from 0
  };
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.bounds.left);
    PmExpectRect(QuiPreMerge::CalcCacheRect(r.bounds, 1440, 900, r.unlimited), r.cache);
  }
}

TEST(PreMergeCacheRect, AssignAndNull) {
  QuiPreMerge *cache = nullptr;
  PmNodes n;
  ASSERT_TRUE(QuiPreMerge::CreatePreMergeSetOwner(n[0], &cache));
  EXPECT_TRUE(cache->IsCacheRectEmpty());
  // `empty` has height but no width (left and right are both 5), which is enough for it to count
  // as empty.
  const DRect empty{5, 5, 5, 10}, c{9, 9, 311, 211}, t{10, 10, 310, 210};
  EXPECT_FALSE(cache->AssignCacheRect(nullptr, &t));
  EXPECT_FALSE(cache->AssignCacheRect(&empty, &t));
  EXPECT_TRUE(cache->IsCacheRectEmpty());
  ASSERT_TRUE(cache->AssignCacheRect(&c, &t));
  PmExpectRect(cache->GetCacheRect(), c);
  PmExpectRect(cache->GetTargetRect(), t);
  // An empty target does not fail the call: the cache rectangle stands in for it.
  ASSERT_TRUE(cache->AssignCacheRect(&c, &empty));
  PmExpectRect(cache->GetTargetRect(), c);
  cache->SetCacheRectNull();
  EXPECT_TRUE(cache->IsCacheRectEmpty());
  PmExpectRect(cache->GetTargetRect(), QuiPreMerge::kNullRect);
  cache->RemoveOwner(n[0]);  // the last owner: the cache goes
}

TEST(PreMergeCacheRect, OwnersHoldOneReferenceEach) {
  PmNodes n;
  QuiPreMerge *cache = nullptr;
  EXPECT_FALSE(QuiPreMerge::CreatePreMergeSetOwner(nullptr, &cache));
  EXPECT_EQ(cache, nullptr);
  ASSERT_TRUE(QuiPreMerge::CreatePreMergeSetOwner(n[1], &cache));
  // The result tells three cases apart: 0 for null, 1 for a new owner, -1 for one already held,
  // which must not take a second reference.
  EXPECT_EQ(cache->AddOwner(nullptr), 0);
  EXPECT_EQ(cache->AddOwner(n[2]), 1);
  EXPECT_EQ(cache->AddOwner(n[2]), -1);
  EXPECT_EQ(cache->GetOwnerCount(), 2u);
  EXPECT_NE(cache->GetOwnerByIndex(1), nullptr);
  EXPECT_EQ(cache->GetOwnerByIndex(2), nullptr);
  cache->AddRef();                   // a watcher's reference
  EXPECT_EQ(cache->Release(), 2u);   // two owners
  cache->RemoveOwner(n[3]);          // not an owner: no change
  // Release returns the references that remain, so an AddRef and Release pair reads the count and
  // leaves it unchanged.
  cache->AddRef();
  EXPECT_EQ(cache->Release(), 2u);
  cache->RemoveOwner(n[1]);
  cache->AddRef();
  EXPECT_EQ(cache->Release(), 1u);
  cache->RemoveOwner(n[2]);
}

TEST(PreMergeSortTest, EdgePoolHoldsNinetyNinePerBlock) {
  PreMergeNodeHeap pool;
  EXPECT_EQ(pool.GetBlockCount(), 0);
  std::vector<PreMergeNodeHeap::Node *> nodes;
  for (int i = 0; i < 99; ++i) nodes.push_back(pool.Alloc());
  EXPECT_EQ(pool.GetBlockCount(), 1);
  nodes.push_back(pool.Alloc());
  EXPECT_EQ(pool.GetBlockCount(), 2);
  // Sorting brings equal pointers together, so adjacent_find would reveal a node handed out twice,
  // within a block or across the two.
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());
}

TEST(PreMergeSortTest, DependentsComeBeforeWhatTheyDrawAndTheQueueIsDrawnFromTheBack) {
  PmNodes n;
  Element *panel = n[0], *first = n[1], *second = n[2], *inner = n[3], *alone = n[4];
  std::deque<Element *> queue;
  {
    // The queue is read only after this block has ended and the sort is destroyed; GatherSort is
    // not called by hand here.
    PreMergeSort sort(queue);
    sort.Call(panel);       // a cached panel holding a cross-fade
    sort.DependOn(first);   // of two cached elements
    sort.DependOn(second);
    sort.Ret();
    sort.Call(first);
    // A Call made while another is still open records the dependency by nesting, so `first` needs
    // no DependOn for `inner`.
    sort.Call(inner);       // a cache inside the first one
    sort.Ret();
    sort.Ret();
    sort.Call(second);
    sort.Ret();
    sort.Call(alone);
    sort.Ret();
  }
  // With five entries required first, a missing element cannot slip through the position
  // comparisons as -1.
  ASSERT_EQ(queue.size(), 5u);
  EXPECT_LT(PmIndex(queue, panel), PmIndex(queue, first));
  EXPECT_LT(PmIndex(queue, panel), PmIndex(queue, second));
  EXPECT_LT(PmIndex(queue, first), PmIndex(queue, inner));
  EXPECT_GE(PmIndex(queue, alone), 0);
}

TEST(PreMergeSortTest, ACycleIsLeftOutWithWhatItDependsOn) {
  PmNodes n;
  Element *a = n[0], *b = n[1], *below = n[2], *other = n[3], *over = n[4];
  std::deque<Element *> queue;
  // The sort fills this queue later, in GatherSort, so the queue is declared first and outlives
  // it.
  PreMergeSort sort(queue);
  sort.Call(over);  // depends on the cycle
  sort.DependOn(a);
  sort.Ret();
  sort.Call(a);
  sort.DependOn(b);
  sort.DependOn(below);
  sort.Ret();
  sort.Call(b);
  sort.DependOn(a);
  sort.Ret();
  sort.Call(other);
  sort.Ret();
  // Dependents go first, so `a` waits for `b` and `b` for `a`, and neither can be placed; `below`
  // waits for `a` and is lost with them. `over` depends on the cycle but nothing depends on it, so
  // it stays.
  EXPECT_EQ(sort.GatherSort(), 3u);  // a, b and below
  EXPECT_EQ(sort.LeftOutCount(), 3u);
  EXPECT_EQ(PmIndex(queue, a), -1);
  EXPECT_EQ(PmIndex(queue, b), -1);
  EXPECT_EQ(PmIndex(queue, below), -1);
  EXPECT_GE(PmIndex(queue, other), 0);
  EXPECT_GE(PmIndex(queue, over), 0);
  EXPECT_EQ(queue.size(), 2u);
}

TEST(PreMergeSortTest, ALongChainKeepsItsOrder) {
  PmNodes n;
  std::deque<Element *> queue;
  {
    PreMergeSort sort(queue);
    // No Ret comes between the calls, so each element depends on the next, n[0] on n[1] up to
    // n[10] on n[11]. That allows a single valid order, which is why exact positions can be
    // compared below.
    for (int i = 0; i < 12; ++i) sort.Call(n[i]);
    for (int i = 0; i < 12; ++i) sort.Ret();
  }
  ASSERT_EQ(queue.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(queue[i], n[i]);
}

}  // namespace
