// Tests of the locator's block storage, sequences and partition.
#include "kpl_storage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PoolBlock {
  explicit PoolBlock(size_t bytes = 4u << 20) : mem(bytes), pool(MMemMgrCreate(mem.data(), bytes)) {}
  std::vector<uint8_t> mem;
  MMemMgrHandle pool;
};

struct Elem24 {
  int32_t v[6];
};

TEST(KplStorage, BlockSizesCarvingAndChildRecycling) {
  PoolBlock p;
  const struct {
    int32_t asked, got;
  } sizes[] = {{0, 8064}, {-5, 8064}, {100, 104}, {104, 104}, {8064, 8064}};
  for (const auto &c : sizes) {
    KplStorage *s = kpl_storageCreate(c.asked, p.pool);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blockSize, c.got) << c.asked;
    EXPECT_EQ(s->marker, kKplStorageMarker);
    kpl_storageRelease(&s, p.pool);
    EXPECT_EQ(s, nullptr);
  }
  KplStorage *root = kpl_storageCreate(256, p.pool);
  ASSERT_NE(root, nullptr);
  auto *a = static_cast<uint8_t *>(kpl_storageAlloc(root, 5, p.pool));
  auto *b = static_cast<uint8_t *>(kpl_storageAlloc(root, 8, p.pool));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b, a + 8);  // 5 rounds to 8
  EXPECT_EQ(kpl_storageAlloc(root, 256, p.pool), nullptr);  // larger than a block's usable bytes
  void *c = kpl_storageAlloc(root, 256 - 16, p.pool);  // takes a fresh block
  ASSERT_NE(c, nullptr);
  EXPECT_NE(root->first, root->current);

  // A child takes blocks from its parent and gives them back on release; the parent reuses them.
  KplStorage *child = kpl_storageCreateChild(root, p.pool);
  ASSERT_NE(child, nullptr);
  void *x = kpl_storageAlloc(child, 64, p.pool);
  ASSERT_NE(x, nullptr);
  KplStorageBlock *lent = child->first;
  EXPECT_NE(root->first, lent);
  EXPECT_NE(root->current, lent);
  kpl_storageRelease(&child, p.pool);
  EXPECT_EQ(root->current->next, lent);
  KplStorageBlock *before = root->current;
  kpl_storageAlloc(root, 200, p.pool);  // does not fit the current block: moves to the returned one
  EXPECT_EQ(root->current, lent);
  EXPECT_EQ(root->current->prev, before);
  kpl_storageClear(root);
  EXPECT_EQ(root->current, root->first);
  // After a clear the same blocks are carved again, in list order, before any new one.
  std::vector<KplStorageBlock *> blocks;
  for (KplStorageBlock *b = root->first; b; b = b->next) blocks.push_back(b);
  ASSERT_GE(blocks.size(), 3u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_NE(kpl_storageAlloc(root, 200, p.pool), nullptr);
    EXPECT_EQ(root->current, blocks[i]) << i;
  }
  kpl_storageRelease(&root, p.pool);

  // A child whose parent cannot get a block from an exhausted pool carves nothing.
  PoolBlock tiny(1024);
  KplStorage *small = kpl_storageCreate(4096, tiny.pool);
  ASSERT_NE(small, nullptr);
  KplStorage *kid = kpl_storageCreateChild(small, tiny.pool);
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(kpl_storageAlloc(kid, 8, tiny.pool), nullptr);
  EXPECT_EQ(kid->first, nullptr);
  kpl_storageRelease(&kid, tiny.pool);
  kpl_storageRelease(&small, tiny.pool);
}

TEST(KplSeq, GrowthStepIndexingAndClear) {
  PoolBlock p;
  KplStorage *st = kpl_storageCreate(0, p.pool);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(kpl_seqCreate(0, 55, 4, st, p.pool), nullptr);
  EXPECT_EQ(kpl_seqCreate(0, 56, 0, st, p.pool), nullptr);
  KplSeq *seq = kpl_seqCreate(0, 56, sizeof(Elem24), st, p.pool);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->deltaElems, 42);  // 1024 / 24
  const struct {
    int32_t elemSize, delta;
  } steps[] = {{1, 1024}, {3, 341}, {1000, 1}, {2000, 1}, {8000, 1}};
  for (const auto &c : steps) {
    KplSeq *s = kpl_seqCreate(0, 56, c.elemSize, st, p.pool);
    ASSERT_NE(s, nullptr) << c.elemSize;
    EXPECT_EQ(s->deltaElems, c.delta) << c.elemSize;
  }
  EXPECT_EQ(kpl_seqCreate(0, 56, 8040, st, p.pool), nullptr);  // does not fit one block
  EXPECT_EQ(seq->flags, kKplSeqMarker);
  Elem24 e{};
  for (int32_t i = 0; i < 5; ++i) {
    e.v[0] = i * 10;
    ASSERT_NE(kpl_seqPush(seq, &e, p.pool), nullptr);
  }
  EXPECT_EQ((seq->writeLimit - seq->first->data) / 24, 42);
  EXPECT_EQ(static_cast<Elem24 *>(kpl_seqGetElem(seq, -1))->v[0], 40);
  EXPECT_EQ(static_cast<Elem24 *>(kpl_seqGetElem(seq, -5))->v[0], 0);
  EXPECT_EQ(static_cast<Elem24 *>(kpl_seqGetElem(seq, 2))->v[0], 20);
  EXPECT_EQ(kpl_seqGetElem(seq, 5), nullptr);
  EXPECT_EQ(kpl_seqGetElem(seq, -6), nullptr);
  // The block is extended in place while it ends at the storage's carving position.
  for (int32_t i = 5; i < 100; ++i) {
    e.v[0] = i * 10;
    ASSERT_NE(kpl_seqPush(seq, &e, p.pool), nullptr);
  }
  EXPECT_EQ(kpl_seqBlockCount(seq), 1);
  // Something else carved in the storage makes the next growth a new block.
  ASSERT_NE(kpl_storageAlloc(st, 8, p.pool), nullptr);
  for (int32_t i = 100; i < 400; ++i) {
    e.v[0] = i * 10;
    ASSERT_NE(kpl_seqPush(seq, &e, p.pool), nullptr);
  }
  EXPECT_GT(kpl_seqBlockCount(seq), 1);
  EXPECT_EQ(seq->total, 400);
  for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(static_cast<Elem24 *>(kpl_seqGetElem(seq, i))->v[0], i * 10) << i;
  int32_t start = 0;
  const KplSeqBlock *b = seq->first;
  do {
    EXPECT_EQ(b->startIndex, start);
    start += b->count;
    b = b->next;
  } while (b != seq->first);
  EXPECT_EQ(start, 400);
  // A cleared sequence regrows from its free list without carving.
  const int32_t blocks = kpl_seqBlockCount(seq);
  kpl_seqClear(seq);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(kpl_seqGetElem(seq, 0), nullptr);
  const int32_t freeBefore = st->freeBytes;
  KplStorageBlock *currentBefore = st->current;
  for (int32_t i = 0; i < 400; ++i) {
    e.v[0] = -i;
    ASSERT_NE(kpl_seqPush(seq, &e, p.pool), nullptr);
  }
  EXPECT_EQ(st->freeBytes, freeBefore);
  EXPECT_EQ(st->current, currentBefore);
  EXPECT_EQ(kpl_seqBlockCount(seq), blocks);
  for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(static_cast<Elem24 *>(kpl_seqGetElem(seq, i))->v[0], -i);
  kpl_storageRelease(&st, p.pool);
}

int32_t sameTens(const void *a, const void *b, void *) {
  return *static_cast<const int32_t *>(a) / 10 == *static_cast<const int32_t *>(b) / 10;
}

// Holds only when a is exactly one less than b: one direction only.
int32_t oneLess(const void *a, const void *b, void *) {
  return *static_cast<const int32_t *>(a) + 1 == *static_cast<const int32_t *>(b);
}

int32_t countingNever(const void *, const void *, void *user) {
  ++*static_cast<int32_t *>(user);
  return 0;
}

TEST(KplSeq, PartitionLabels) {
  PoolBlock p;
  KplStorage *st = kpl_storageCreate(0, p.pool);
  ASSERT_NE(st, nullptr);
  auto make = [&](const std::vector<int32_t> &vals) {
    KplSeq *s = kpl_seqCreate(0, 56, 4, st, p.pool);
    for (int32_t v : vals) kpl_seqPush(s, &v, p.pool);
    return s;
  };
  auto labelsOf = [&](KplSeq *labels) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < labels->total; ++i) out.push_back(*static_cast<int32_t *>(kpl_seqGetElem(labels, i)));
    return out;
  };
  const struct {
    std::vector<int32_t> vals;
    KplEquivalence test;
    int32_t classes;
    std::vector<int32_t> labels;
  } cases[] = {
      {{3, 15, 27, 11}, sameTens, 3, {0, 1, 2, 1}},
      {{40, 7, 41}, oneLess, 2, {0, 1, 0}},   // (40, 41) holds, (41, 40) does not
      {{41, 7, 40}, oneLess, 2, {0, 1, 0}},
      {{1, 2, 3, 4, 10}, oneLess, 2, {0, 0, 0, 0, 1}},
      {{5, 5, 5}, sameTens, 1, {0, 0, 0}},
      {{1, 20, 300}, sameTens, 3, {0, 1, 2}},
      {{}, sameTens, 0, {}},
  };
  for (const auto &c : cases) {
    KplSeq *seq = make(c.vals);
    KplSeq *labels = nullptr;
    EXPECT_EQ(kpl_seqPartition(seq, nullptr, &labels, c.test, nullptr, p.pool), c.classes);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labelsOf(labels), c.labels);
  }
  // Every ordered pair is tried once.
  KplSeq *four = make({1, 2, 3, 4});
  KplSeq *labels = nullptr;
  int32_t calls = 0;
  EXPECT_EQ(kpl_seqPartition(four, st, &labels, countingNever, &calls, p.pool), 4);
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(kpl_seqPartition(nullptr, st, &labels, sameTens, nullptr, p.pool), 0);
  EXPECT_EQ(kpl_seqPartition(four, st, &labels, nullptr, nullptr, p.pool), 0);
  EXPECT_EQ(kpl_seqPartition(four, st, nullptr, sameTens, nullptr, p.pool), 0);
  kpl_storageRelease(&st, p.pool);
}

}  // namespace
