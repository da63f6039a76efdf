// Block storage, growable sequences and the equivalence partition of the key-point locator.
#include "kpl_storage.h"

#include <algorithm>
#include <cstring>

#include "kpl_kit.h"

namespace {

// Carves small pieces from large linked blocks, builds growable element sequences on top of them,
// and groups a sequence's elements by a pairwise test. A root storage gets its blocks from the
// pool; a child borrows them from its parent and hands them back when cleared or released, so a
// child has to be released before its parent. Pieces are not freed singly: a sequence and its
// elements last until their storage is cleared or released. The partition keeps its scratch nodes
// in such a child, while the labels go into the lasting storage.
constexpr int32_t kBlockHeader = static_cast<int32_t>(sizeof(KplStorageBlock));
constexpr int32_t kSeqBlockHeader = static_cast<int32_t>(sizeof(KplSeqBlock));

int32_t usableBytes(const KplStorage *s) { return s->blockSize - kBlockHeader; }

uint8_t *carvePos(const KplStorage *s) {
  return reinterpret_cast<uint8_t *>(s->current) + s->blockSize - s->freeBytes;
}

// Makes the storage's next block current; false when the pool is exhausted.
bool nextBlock(KplStorage *s, MMemMgrHandle pool) {
  // After a clear, or once a child has handed blocks back, blocks may already follow the current
  // one; these are used up before another is requested.
  if (s->current && s->current->next) {
    s->current = s->current->next;
    s->freeBytes = usableBytes(s);
    return true;
  }
  KplStorageBlock *b;
  if (!s->parent) {
    b = static_cast<KplStorageBlock *>(kpl_alloc(s->blockSize, pool));
    if (!b) return false;
  } else {
    KplStorage *p = s->parent;
    // Advancing the parent is how a child obtains a block, but it also moves the parent's carving
    // position. The position is saved so that the parent afterwards goes on filling its own block.
    KplStorageBlock *savedCurrent = p->current;
    const int32_t savedFree = p->freeBytes;
    if (!nextBlock(p, pool)) return false;
    b = p->current;
    // Take the block out of the parent's list and restore the parent's position.
    if (b->prev) b->prev->next = b->next;
    if (b->next) b->next->prev = b->prev;
    if (p->first == b) p->first = b->next;
    if (b == savedCurrent || !savedCurrent) {
      p->current = p->first;
      p->freeBytes = p->first ? usableBytes(p) : 0;
    } else {
      p->current = savedCurrent;
      p->freeBytes = savedFree;
    }
  }
  b->next = nullptr;
  b->prev = s->current;
  if (s->current)
    s->current->next = b;
  else
    s->first = b;
  s->current = b;
  s->freeBytes = usableBytes(s);
  return true;
}

// Hands all blocks of a child storage to its parent, right after the parent's current block.
void giveBlocksToParent(KplStorage *s) {
  KplStorage *p = s->parent;
  KplStorageBlock *head = s->first;
  if (!head) return;
  KplStorageBlock *tail = head;
  while (tail->next) tail = tail->next;
  // An empty parent adopts the whole chain and starts at its head. Otherwise the chain goes in
  // behind the current block, whose free bytes stay untouched, and nextBlock reaches it before
  // asking for more memory.
  if (!p->current) {
    p->first = head;
    head->prev = nullptr;
    p->current = head;
    p->freeBytes = usableBytes(p);
  } else {
    KplStorageBlock *after = p->current->next;
    p->current->next = head;
    head->prev = p->current;
    tail->next = after;
    if (after) after->prev = tail;
  }
  s->first = s->current = nullptr;
  s->freeBytes = 0;
}

KplStorage *makeStorage(int32_t blockSize, KplStorage *parent, MMemMgrHandle pool) {
  auto *s = static_cast<KplStorage *>(kpl_alloc(sizeof(KplStorage), pool));
  if (!s) return nullptr;
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->marker = kKplStorageMarker;
  s->parent = parent;
  s->blockSize = blockSize;
  return s;
}

}  // namespace

KplStorage *kpl_storageCreate(int32_t blockSize, MMemMgrHandle pool) {
  // Block sizes are multiples of 8 so that carving keeps 8-byte steps: 100 becomes 104, and 0 or
  // less selects the default of 8064.
  blockSize = blockSize <= 0 ? kKplDefaultBlockSize : (blockSize + 7) & ~7;
  return makeStorage(blockSize, nullptr, pool);
}

KplStorage *kpl_storageCreateChild(KplStorage *parent, MMemMgrHandle pool) {
  if (!parent) return kpl_storageCreate(0, pool);
  // The block size is inherited because blocks move between child and parent, and each computes
  // free space from its own blockSize.
  return makeStorage(parent->blockSize, parent, pool);
}

void kpl_storageClear(KplStorage *s) {
  if (!s) return;
  if (s->parent) {
    giveBlocksToParent(s);
    return;
  }
  // A root keeps its blocks and rewinds to the first, so later allocations overwrite whatever was
  // carved before.
  s->current = s->first;
  s->freeBytes = s->first ? usableBytes(s) : 0;
}

void kpl_storageRelease(KplStorage **storage, MMemMgrHandle pool) {
  if (!storage || !*storage) return;
  KplStorage *s = *storage;
  *storage = nullptr;
  if (s->parent) {
    giveBlocksToParent(s);
  } else {
    for (KplStorageBlock *b = s->first; b;) {
      void *dead = b;
      b = b->next;
      kpl_free(&dead, pool);
    }
  }
  void *rec = s;
  kpl_free(&rec, pool);
}

void *kpl_storageAlloc(KplStorage *s, int32_t size, MMemMgrHandle pool) {
  if (!s || size < 0) return nullptr;
  const int32_t rounded = (size + 7) & ~7;
  // A request larger than a whole block is refused here; past this check a fresh block is sure to
  // hold it. The tail of the block being left stays unused until the storage is cleared.
  if (rounded > usableBytes(s)) return nullptr;
  if (!s->current || s->freeBytes < rounded) {
    if (!nextBlock(s, pool)) return nullptr;
  }
  uint8_t *p = carvePos(s);
  s->freeBytes -= rounded;
  return p;
}

KplSeq *kpl_seqCreate(uint32_t flags, int32_t headerSize, int32_t elemSize, KplStorage *storage, MMemMgrHandle pool) {
  if (!storage || headerSize < kKplSeqMinHeader || elemSize <= 0) return nullptr;
  const int32_t room = (usableBytes(storage) - kSeqBlockHeader) & ~7;
  // The growth step aims at about 1024 bytes: 24-byte elements give 42 per step, and elements
  // above 1024 bytes grow one at a time.
  int32_t delta = std::max(1, 1024 / elemSize);
  if (int64_t{delta} * elemSize > room) delta = room / elemSize;
  if (delta < 1) return nullptr;  // an element must fit in one block
  // headerSize is a lower bound only; a full KplSeq is always reserved because it is wiped below.
  const int32_t bytes = std::max(headerSize, static_cast<int32_t>(sizeof(KplSeq)));
  auto *seq = static_cast<KplSeq *>(kpl_storageAlloc(storage, bytes, pool));
  if (!seq) return nullptr;
  std::memset(static_cast<void *>(seq), 0, sizeof *seq);
  seq->flags = kKplSeqMarker | flags;
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->deltaElems = delta;
  seq->storage = storage;
  return seq;
}

namespace {

// The blocks form a ring, so the last one is first->prev. The new start index relies on the old
// last block being full, since its count must not change any more.
void linkAtEnd(KplSeq *seq, KplSeqBlock *b) {
  if (!seq->first) {
    b->startIndex = 0;
    b->prev = b->next = b;
    seq->first = b;
    return;
  }
  KplSeqBlock *last = seq->first->prev;
  b->startIndex = last->startIndex + last->count;
  b->prev = last;
  b->next = seq->first;
  last->next = b;
  seq->first->prev = b;
}

bool grow(KplSeq *seq, MMemMgrHandle pool) {
  const int32_t es = seq->elemSize;
  KplStorage *st = seq->storage;
  if (seq->freeBlocks) {
    KplSeqBlock *b = seq->freeBlocks;
    seq->freeBlocks = b->next;
    const int32_t capacity = b->count;  // held in the count while on the free list
    b->count = 0;
    linkAtEnd(seq, b);
    seq->writePos = b->data;
    seq->writeLimit = b->data + static_cast<ptrdiff_t>(capacity) * es;
    return true;
  }
  if (seq->writeLimit && st->current) {
    // In-place growth needs the block to end where the storage carves next. Rounding to 8 may
    // leave a gap of up to 7 bytes: with a 32-byte block header, 341 elements of 3 bytes end at
    // 1055 while 1056 were carved, a gap of 1.
    const ptrdiff_t gap = carvePos(st) - seq->writeLimit;
    if (gap >= 0 && gap < 8 && st->freeBytes >= es) {
      const int32_t n = std::min(seq->deltaElems, st->freeBytes / es);
      seq->writeLimit += static_cast<ptrdiff_t>(n) * es;
      // Free space is measured again from the new limit and rounded down, so the next piece starts
      // on an 8-byte step.
      st->freeBytes = static_cast<int32_t>(reinterpret_cast<uint8_t *>(st->current) + st->blockSize - seq->writeLimit) & ~7;
      return true;
    }
  }
  int32_t n = seq->deltaElems;
  const int32_t need = n * es + kSeqBlockHeader;
  // A remainder too small for a full step is still used if it holds a third of one. For 24-byte
  // elements and a step of 42, a full step needs 1040 bytes and a third needs 368; with 504 free,
  // (504 - 32) / 24 gives 19 elements.
  if (st->current && st->freeBytes < need &&
      st->freeBytes >= std::max(1, seq->deltaElems / 3) * es + kSeqBlockHeader) {
    n = (st->freeBytes - kSeqBlockHeader) / es;
  } else if (!st->current || st->freeBytes < need) {
    if (!nextBlock(st, pool)) return false;
  }
  auto *b = static_cast<KplSeqBlock *>(kpl_storageAlloc(st, kSeqBlockHeader + n * es, pool));
  if (!b) return false;
  b->data = reinterpret_cast<uint8_t *>(b) + kSeqBlockHeader;
  b->count = 0;
  linkAtEnd(seq, b);
  seq->writePos = b->data;
  seq->writeLimit = b->data + static_cast<ptrdiff_t>(n) * es;
  return true;
}

}  // namespace

void *kpl_seqPush(KplSeq *seq, const void *elem, MMemMgrHandle pool) {
  if (!seq) return nullptr;
  // A new or cleared sequence has both pointers null, so its first push lands in grow too. Growth
  // never moves elements, which keeps returned addresses usable.
  if (seq->writePos >= seq->writeLimit && !grow(seq, pool)) return nullptr;
  uint8_t *at = seq->writePos;
  if (elem)
    std::memcpy(at, elem, static_cast<size_t>(seq->elemSize));
  else
    std::memset(at, 0, static_cast<size_t>(seq->elemSize));
  seq->first->prev->count += 1;
  seq->total += 1;
  seq->writePos += seq->elemSize;
  return at;
}

void *kpl_seqGetElem(const KplSeq *seq, int32_t index) {
  if (!seq) return nullptr;
  if (index < 0) index += seq->total;
  if (index < 0 || index >= seq->total) return nullptr;
  const KplSeqBlock *b = seq->first;
  while (index >= b->count) {
    index -= b->count;
    b = b->next;
  }
  return b->data + static_cast<ptrdiff_t>(index) * seq->elemSize;
}

int32_t kpl_seqBlockCount(const KplSeq *seq) {
  if (!seq || !seq->first) return 0;
  int32_t n = 1;
  for (const KplSeqBlock *b = seq->first->next; b != seq->first; b = b->next) ++n;
  return n;
}

void kpl_seqClear(KplSeq *seq) {
  if (!seq) return;
  bool last = true;
  // Blocks are taken from the end so that the first one finishes on top of the free list and
  // regrowth follows the old order. Only the last block can be partly filled, so its capacity
  // comes from writeLimit; for the others the count is the capacity.
  while (seq->first) {
    KplSeqBlock *b = seq->first->prev;
    const int32_t capacity =
        last ? static_cast<int32_t>((seq->writeLimit - b->data) / seq->elemSize) : b->count;
    last = false;
    if (b == seq->first) {
      seq->first = nullptr;
    } else {
      b->prev->next = seq->first;
      seq->first->prev = b->prev;
    }
    b->count = capacity;
    b->next = seq->freeBlocks;
    seq->freeBlocks = b;
  }
  seq->total = 0;
  seq->writePos = seq->writeLimit = nullptr;
}

namespace {

// Member of a disjoint-set forest. A root has a null parent; its rank bounds the tree height while
// merging and holds the negated class number afterwards.
struct Node {
  Node *parent;
  const void *elem;
  int32_t rank;
};

Node *rootOf(Node *n) {
  while (n->parent) n = n->parent;
  return n;
}

// Points every node on the path from n to its root straight at the root.
void pointAt(Node *n, Node *root) {
  // The root must lie on the path from n, or the walk would run into null; the caller therefore
  // joins the trees first.
  while (n != root) {
    Node *up = n->parent;
    n->parent = root;
    n = up;
  }
}

}  // namespace

// On failure the result is 0 and *labels stays null, which tells it apart from a count of 0 with a
// label sequence.
int32_t kpl_seqPartition(const KplSeq *seq, KplStorage *storage, KplSeq **labels, KplEquivalence test, void *user,
                         MMemMgrHandle pool) {
  if (!seq || !test || !labels) return 0;
  *labels = nullptr;
  KplStorage *home = storage ? storage : seq->storage;
  KplStorage *tmp = kpl_storageCreateChild(home, pool);
  if (!tmp) return 0;
  const int32_t n = seq->total;
  KplSeq *nodes = kpl_seqCreate(0, kKplSeqMinHeader, sizeof(Node), tmp, pool);
  void *indexMem = kpl_alloc(int64_t{n} * static_cast<int64_t>(sizeof(Node *)), pool);
  KplSeq *out = kpl_seqCreate(0, kKplSeqMinHeader, 4, home, pool);
  int32_t classes = 0;
  if (nodes && indexMem && out) {
    auto **node = static_cast<Node **>(indexMem);
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i) {
      const Node init{nullptr, kpl_seqGetElem(seq, i), 0};
      node[i] = static_cast<Node *>(kpl_seqPush(nodes, &init, pool));
      ok = node[i] != nullptr;
    }
    for (int32_t i = 0; i < n && ok; ++i)
      for (int32_t j = 0; j < n; ++j) {
        // The test may hold in one direction only, so (i, j) and (j, i) are both tried: n * (n -
        // 1) calls, even for pairs already joined.
        if (j == i || !node[j]->elem || !test(node[i]->elem, node[j]->elem, user)) continue;
        Node *ri = rootOf(node[i]), *rj = rootOf(node[j]);
        if (ri == rj) continue;
        Node *root;
        if (ri->rank <= rj->rank) {
          ri->parent = rj;
          if (ri->rank == rj->rank) rj->rank += 1;
          root = rj;
        } else {
          rj->parent = ri;
          root = ri;
        }
        pointAt(node[j], root);
        pointAt(node[i], root);
      }
    for (int32_t i = 0; i < n && ok; ++i) {
      int32_t label = -1;
      if (node[i]->elem) {
        Node *r = rootOf(node[i]);
        // Merging is over, so a root's rank is reused: non-negative means not yet numbered, and -k
        // stands for class k with label k - 1. Grouping 3, 15, 27, 11 by tens gives 0, 1, 2, 1.
        if (r->rank >= 0) r->rank = -(++classes);
        label = -r->rank - 1;
      }
      ok = kpl_seqPush(out, &label, pool) != nullptr;
    }
    if (ok) *labels = out;
    else classes = 0;
  }
  kpl_free(&indexMem, pool);
  kpl_storageRelease(&tmp, pool);
  return classes;
}
