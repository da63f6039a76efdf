// Block storages, growable sequences with their readers and writers, and the partition of a
// sequence into classes.
#include <algorithm>
#include <cstring>

#include "mx_core.h"

namespace {

// Hands out memory from chained blocks and builds sequences on top of it. A storage cuts 8-aligned
// pieces from the front of the free area in its current block; blocks behind that one are spares.
// Sequences keep their header and element blocks in such a storage, the blocks in a ring whose
// last one takes appends. Readers walk the ring, while writers cache the append position and must
// be flushed before the sequence is used otherwise.
constexpr int32_t kStorageHeader = static_cast<int32_t>(sizeof(MxStorageBlock));
// A sequence block header, rounded so element data starts 8-aligned behind it.
constexpr int32_t kSeqBlockHeader = static_cast<int32_t>((sizeof(MxSeqBlock) + 7) & ~size_t(7));

inline int32_t AlignDown8(int32_t v) { return v & ~7; }
inline int32_t Usable(const MxStorage *s) { return s->block_size - kStorageHeader; }
inline uint8_t *FreeStart(const MxStorage *s) {
  return reinterpret_cast<uint8_t *>(s->current) + s->block_size - s->free_space;
}

// Appends a chain [head .. tail] at the end of the storage's block chain.
void AppendChain(MxStorage *s, MxStorageBlock *head) {
  if (!head) return;
  if (!s->first) {
    head->prev = nullptr;
    s->first = head;
    return;
  }
  MxStorageBlock *last = s->first;
  while (last->next) last = last->next;
  last->next = head;
  head->prev = last;
}

// A block for a storage: a spare one behind the parent's current block, one from the parent's
// own source, or a new aligned block from the pool.
MxStorageBlock *TakeBlock(MxStorage *s, MMemMgrHandle pool) {
  MxStorage *parent = s->parent;
  if (!parent) {
    auto *b = static_cast<MxStorageBlock *>(mxAlloc(static_cast<size_t>(s->block_size), pool));
    if (b) b->prev = b->next = nullptr;
    return b;
  }
  // Blocks behind the current one hold no live pieces, so they can leave the chain. A parent
  // without a current block has not begun and can spare its first.
  MxStorageBlock *spare = parent->current ? parent->current->next : parent->first;
  if (!spare) return TakeBlock(parent, pool);
  // Unlink the spare from the parent's chain.
  if (spare->prev) spare->prev->next = spare->next;
  else parent->first = spare->next;
  if (spare->next) spare->next->prev = spare->prev;
  spare->prev = spare->next = nullptr;
  return spare;
}

// Moves the storage to its next block; false when no block can be had.
bool NextBlock(MxStorage *s, MMemMgrHandle pool) {
  MxStorageBlock *next = s->current ? s->current->next : s->first;
  if (!next) {
    next = TakeBlock(s, pool);
    if (!next) return false;
    if (s->current) {
      // Keep the chain order: the new block goes right behind the current one.
      next->next = s->current->next;
      next->prev = s->current;
      if (s->current->next) s->current->next->prev = next;
      s->current->next = next;
    } else {
      next->next = s->first;
      if (s->first) s->first->prev = next;
      s->first = next;
    }
  }
  s->current = next;
  s->free_space = AlignDown8(Usable(s));
  return true;
}

MxStorage *NewStorage(int32_t block_size, MxStorage *parent, MMemMgrHandle pool) {
  auto *s = static_cast<MxStorage *>(mxAlloc(sizeof(MxStorage), pool));
  if (!s) return nullptr;
  s->tag = kMxStorageTag;
  s->first = s->current = nullptr;
  s->parent = parent;
  s->block_size = block_size;
  s->free_space = 0;
  return s;
}

}  // namespace

MxStorage *mxStorageCreate(int32_t block_size, MMemMgrHandle pool, int32_t default_block_size) {
  if (block_size < 1) block_size = default_block_size;
  if (block_size > 0x7FFFFFF0) return nullptr;
  block_size = (block_size + 7) & ~7;
  if (block_size <= kStorageHeader) return nullptr;
  return NewStorage(block_size, nullptr, pool);
}

// The child takes the parent's block size, because blocks travel between the two and FreeStart
// relies on the size kept in the storage. The parent has to outlive the child, whose reset and
// release link blocks into it.
MxStorage *mxStorageCreateChild(MxStorage *parent, MMemMgrHandle pool) {
  if (!parent) return nullptr;
  return NewStorage(parent->block_size, parent, pool);
}

// A child returns its blocks to the parent, a root keeps them and starts over at the first. Pieces
// cut earlier, sequence headers among them, must not be used afterwards.
void mxStorageReset(MxStorage *s, MMemMgrHandle) {
  if (!s) return;
  if (s->parent) {
    AppendChain(s->parent, s->first);
    s->first = s->current = nullptr;
    s->free_space = 0;
    return;
  }
  s->current = s->first;
  s->free_space = s->first ? AlignDown8(Usable(s)) : 0;
}

void mxStorageRelease(MxStorage **storage, MMemMgrHandle pool) {
  if (!storage || !*storage) return;
  MxStorage *s = *storage;
  *storage = nullptr;
  if (s->parent) {
    AppendChain(s->parent, s->first);
  } else {
    for (MxStorageBlock *b = s->first; b;) {
      MxStorageBlock *next = b->next;
      mxFreeT(&b, pool);
      b = next;
    }
  }
  mxFreeT(&s, pool);
}

void *mxStorageAlloc(MxStorage *s, int32_t size, MMemMgrHandle pool) {
  if (!s || size < 0) return nullptr;
  if (!s->current || s->free_space < size) {
    // A size that no block can hold fails before the storage moves on. Otherwise the rest of the
    // current block is left unused when the piece does not fit.
    if (size > AlignDown8(Usable(s))) return nullptr;
    if (!NextBlock(s, pool)) return nullptr;
  }
  uint8_t *piece = FreeStart(s);
  // Rounding free_space down pads the piece: 1,000 - 20 = 980 becomes 976, so 24 bytes are used
  // and the next piece starts 8-aligned.
  s->free_space = AlignDown8(s->free_space - size);
  return piece;
}

void mxStoragePosSave(const MxStorage *s, MxStoragePos *pos) {
  pos->block = s->current;
  pos->free_space = s->free_space;
}

// Drops what was cut since mxStoragePosSave; later blocks stay chained as spares. A null block
// marks a position saved before the first allocation, which means the start.
void mxStoragePosRestore(MxStorage *s, const MxStoragePos *pos) {
  if (!pos->block) {
    s->current = s->first;
    s->free_space = s->first ? AlignDown8(Usable(s)) : 0;
    return;
  }
  s->current = pos->block;
  if (pos->free_space <= s->block_size) s->free_space = pos->free_space;
}

// ---- Sequences --------------------------------------------------------------------------------

namespace {

// Capacity of a sequence block cut from a storage: the largest element area one block holds.
inline int32_t BlockElementBytes(const MxStorage *s) { return AlignDown8(s->block_size - kStorageHeader - kSeqBlockHeader); }

// The blocks form a ring, so first->prev is the last one. start_index builds on the count of the
// previous last block, which must be up to date here.
void LinkLast(MxSequence *seq, MxSeqBlock *block) {
  if (!seq->first) {
    block->prev = block->next = block;
    block->start_index = 0;
    seq->first = block;
  } else {
    MxSeqBlock *last = seq->first->prev;
    block->prev = last;
    block->next = seq->first;
    last->next = block;
    seq->first->prev = block;
    block->start_index = last->start_index + last->count;
  }
  block->count = 0;
}

// Makes room for at least one more element behind seq->ptr. False (sequence unchanged) when the
// storage cannot give it.
bool Grow(MxSequence *seq, MMemMgrHandle pool) {
  MxStorage *s = seq->storage;
  const int32_t elem = seq->elem_size;

  if (MxSeqBlock *reuse = seq->free_blocks) {
    // LinkLast rewrites next and count, so both are read before the call.
    seq->free_blocks = reuse->next;
    const int32_t bytes = reuse->count;  // the reuse list keeps the area size in count
    LinkLast(seq, reuse);
    seq->ptr = reuse->data;
    seq->block_max = reuse->data + (bytes / elem) * elem;
    return true;
  }

  // Extend the last block in place when it ends where the storage's free area begins.
  if (seq->first && s->current && seq->block_max &&
      FreeStart(s) - seq->block_max < 8 && FreeStart(s) >= seq->block_max && s->free_space >= elem) {
    // Rounding can leave up to 7 bytes between block_max and the free area, and these count as
    // room. With 12-byte elements, gap 4 and free_space 40, room is 44 / 12 = 3; block_max moves
    // by 36, of which 32 come from the free area, leaving 8.
    const int32_t gap = static_cast<int32_t>(FreeStart(s) - seq->block_max);
    const int32_t room = (s->free_space + gap) / elem;
    const int32_t add = std::min(room, std::max(seq->growth, 1));
    seq->block_max += add * elem;
    const int32_t used = static_cast<int32_t>(seq->block_max - FreeStart(s));
    s->free_space = AlignDown8(s->free_space - used);
    return true;
  }

  const int32_t growth = std::max(seq->growth, 1);
  int32_t want = growth * elem + kSeqBlockHeader;
  if (!s->current || s->free_space < want) {
    // The rest of the current block is still worth a shorter sequence block when it holds a third
    // of the growth, or one element when growth is below 6.
    const int32_t small = (growth >= 6 ? growth / 3 : 1) * elem + kSeqBlockHeader + 8;
    if (!s->current || s->free_space < small) {
      // A fresh storage block; fail when even that cannot hold one element.
      if (BlockElementBytes(s) < elem) return false;
      if (!NextBlock(s, pool)) return false;
      if (s->free_space < want) want = s->free_space - (s->free_space - kSeqBlockHeader) % elem;
    } else {
      // Takes the rest of the block but cuts it to whole elements: 104 bytes behind the header and
      // 12-byte elements give 96 bytes for 8.
      want = s->free_space - (s->free_space - kSeqBlockHeader) % elem;
    }
  }
  auto *raw = static_cast<uint8_t *>(mxStorageAlloc(s, want, pool));
  if (!raw) return false;
  auto *block = reinterpret_cast<MxSeqBlock *>(raw);
  LinkLast(seq, block);
  block->data = raw + kSeqBlockHeader;
  seq->ptr = block->data;
  seq->block_max = block->data + ((want - kSeqBlockHeader) / elem) * elem;
  return true;
}

}  // namespace

// The header lives in the storage too, so the sequence ends with the storage's reset or release
// and is not freed by itself. The zeroed ptr makes the first append call Grow.
MxSequence *mxSequenceCreate(uint32_t flags, int32_t header_size, int32_t elem_size,
                             MxStorage *storage, MMemMgrHandle pool, int32_t growth_bytes) {
  if (header_size < kMxSequenceHeaderMin || elem_size <= 0 || !storage) return nullptr;
  auto *seq = static_cast<MxSequence *>(mxStorageAlloc(storage, header_size, pool));
  if (!seq) return nullptr;
  std::memset(seq, 0, static_cast<size_t>(header_size));
  seq->flags = kMxSequenceMagic | (flags & 0xFFFFu);
  seq->header_size = header_size;
  seq->elem_size = elem_size;
  seq->storage = storage;
  mxSequenceSetGrowth(seq, growth_bytes / elem_size);
  return seq;
}

// Limits growth to what one block can hold: 1,000 element bytes and 12-byte elements allow 83.
// Zero selects the default size. An element larger than a block leaves growth unchanged, and Grow
// then refuses it.
void mxSequenceSetGrowth(MxSequence *seq, int32_t elements) {
  if (!seq || elements < 0) return;
  if (elements == 0) elements = kMxSequenceGrowthBytes / seq->elem_size;
  const int32_t limit = BlockElementBytes(seq->storage);
  if (static_cast<int64_t>(elements) * seq->elem_size > limit) {
    const int32_t cut = limit / seq->elem_size;
    if (cut == 0) return;
    elements = cut;
  }
  seq->growth = elements;
}

void *mxSequenceAt(const MxSequence *seq, int32_t index, MxSeqBlock **out_block) {
  if (!seq || seq->total <= 0) return nullptr;
  const int32_t total = seq->total;
  // One wrap in either direction is accepted: with total 10, -1 means 9 and 12 means 2, while 25
  // gives null.
  int64_t i = index;
  if (i < 0) i += total;
  else if (i >= total) i -= total;
  if (i < 0 || i >= total) return nullptr;
  MxSeqBlock *b = seq->first;
  // Walk from whichever end is nearer.
  if (i < total / 2) {
    while (i >= b->start_index + b->count) b = b->next;
  } else {
    b = b->prev;
    while (i < b->start_index) b = b->prev;
  }
  if (out_block) *out_block = b;
  return b->data + (i - b->start_index) * seq->elem_size;
}

// Returns the slot inside the block; blocks do not move as the sequence grows, so the pointer
// outlasts further appends. A null element reserves the slot without filling it.
void *mxSequenceAppend(MxSequence *seq, const void *element, MMemMgrHandle pool) {
  if (!seq) return nullptr;
  if (!seq->ptr || seq->ptr >= seq->block_max) {
    if (!Grow(seq, pool)) return nullptr;
  }
  uint8_t *dst = seq->ptr;
  if (element) std::memcpy(dst, element, static_cast<size_t>(seq->elem_size));
  seq->ptr += seq->elem_size;
  seq->first->prev->count++;
  seq->total++;
  return dst;
}

// Keeps the blocks for this sequence instead of returning them to the storage. count changes its
// meaning to the area size in bytes, so a full block of 8 elements of 12 bytes gets 96.
void mxSequenceClear(MxSequence *seq) {
  if (!seq || !seq->first) return;
  // From the back: the last block's area runs to block_max, the others are full.
  MxSeqBlock *last = seq->first->prev;
  for (MxSeqBlock *b = last;;) {
    MxSeqBlock *prev = b->prev;
    const bool is_first = (b == seq->first);
    b->count = (b == last) ? static_cast<int32_t>(seq->block_max - b->data) : b->count * seq->elem_size;
    // Pushing from the last to the first leaves the first block on top, so Grow reuses them in
    // their old order.
    b->next = seq->free_blocks;
    b->prev = nullptr;
    seq->free_blocks = b;
    if (is_first) break;
    b = prev;
  }
  seq->first = nullptr;
  seq->total = 0;
  seq->ptr = seq->block_max = nullptr;
}

// ---- Readers and writers ----------------------------------------------------------------------

namespace {

void ReaderSetBlock(MxSeqReader *r, MxSeqBlock *b) {
  r->block = b;
  r->ptr = r->block_min = b->data;
  r->block_max = b->data + b->count * r->seq->elem_size;
}

}  // namespace

void mxReaderStart(const MxSequence *seq, MxSeqReader *reader) {
  std::memset(reader, 0, sizeof *reader);
  reader->header_size = sizeof(MxSeqReader);
  reader->seq = seq;
  if (seq && seq->first) ReaderSetBlock(reader, seq->first);
}

// The ring has no end: after the last element the reader comes back to the first, so callers count
// up to total. A total of zero must stop here, since the loop would go round empty blocks for
// ever.
const void *mxReaderNext(MxSeqReader *r) {
  if (!r->block || r->seq->total == 0) return nullptr;
  // Skip empty blocks (the last one may be).
  while (r->ptr >= r->block_max) ReaderSetBlock(r, r->block->next);
  const uint8_t *element = r->ptr;
  r->ptr += r->seq->elem_size;
  return element;
}

// The writer continues at the end of the sequence with its own copies of ptr and block_max. Until
// a flush, the last count, the total and ptr of the sequence lag behind.
void mxWriterStart(MxSequence *seq, MxSeqWriter *writer) {
  std::memset(writer, 0, sizeof *writer);
  writer->header_size = sizeof(MxSeqWriter);
  writer->seq = seq;
  if (seq->first) {
    writer->block = seq->first->prev;
    writer->block_min = writer->block->data;
  }
  writer->ptr = seq->ptr;
  writer->block_max = seq->block_max;
}

void mxWriterFlush(MxSeqWriter *w) {
  MxSequence *seq = w->seq;
  seq->ptr = w->ptr;
  if (w->block) {
    w->block->count = static_cast<int32_t>((w->ptr - w->block->data) / seq->elem_size);
    int32_t total = 0;
    MxSeqBlock *b = seq->first;
    do {
      total += b->count;
      b = b->next;
    } while (b != seq->first);
    seq->total = total;
  }
}

void *mxWriterAppend(MxSeqWriter *w, const void *element, MMemMgrHandle pool) {
  if (!w->ptr || w->ptr >= w->block_max) {
    // Grow needs the true count in the sequence, as LinkLast derives start_index from it.
    mxWriterFlush(w);
    if (!Grow(w->seq, pool)) return nullptr;
    w->block = w->seq->first->prev;
    w->block_min = w->block->data;
    w->ptr = w->seq->ptr;
    w->block_max = w->seq->block_max;
  }
  uint8_t *dst = w->ptr;
  if (element) std::memcpy(dst, element, static_cast<size_t>(w->seq->elem_size));
  w->ptr += w->seq->elem_size;
  return dst;
}

void mxWriterEnd(MxSeqWriter *w) {
  mxWriterFlush(w);
  MxSequence *seq = w->seq;
  MxStorage *s = seq->storage;
  // Hand the unused tail of the last block back when it is where the free area begins.
  if (seq->block_max && s->current && FreeStart(s) >= seq->block_max &&
      FreeStart(s) - seq->block_max < 8 && seq->ptr && seq->ptr < seq->block_max) {
    // With free_space 40 and ptr 20 bytes before the free area, 60 rounds down to 56, so the free
    // area now starts 4 bytes behind ptr. That gap is below 8, and Grow can later extend the block
    // in place.
    const int32_t tail = static_cast<int32_t>(FreeStart(s) - seq->ptr);
    s->free_space = AlignDown8(s->free_space + tail);
    seq->block_max = seq->ptr;
  }
}

// ---- Partition --------------------------------------------------------------------------------

namespace {

// A disjoint-set forest with one node per element. element is null for entries left out of the
// classes; rank steers which tree goes under the other and later holds the class number of a root.
struct Node {
  int32_t parent;  // index of the parent node, -1 for a root
  int32_t rank;
  const void *element;
};

int32_t Root(const Node *nodes, int32_t i) {
  while (nodes[i].parent >= 0) i = nodes[i].parent;
  return i;
}

void Compress(Node *nodes, int32_t i, int32_t root) {
  while (nodes[i].parent >= 0) {
    const int32_t next = nodes[i].parent;
    nodes[i].parent = root;
    i = next;
  }
  if (i != root) nodes[i].parent = root;
}

}  // namespace

// Similarity is taken as transitive: if a matches b and b matches c, all three share a class. The
// predicate runs for both orders of a pair, so it need not be symmetric. Returns the class count,
// with labels set only on success.
int32_t mxSequencePartition(const MxSequence *seq, MxStorage *storage, MxSequence **labels,
                            MxPairPredicate predicate, void *user, int set_flag,
                            MMemMgrHandle pool) {
  if (!seq || !labels || !predicate) return -1;
  *labels = nullptr;
  const int32_t n = seq->total;
  MxStorage *target = storage ? storage : seq->storage;
  MxSequence *out = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(int32_t), target, pool);
  if (!out) return -1;
  Node *nodes = nullptr;
  if (n > 0) {
    nodes = static_cast<Node *>(mxAlloc(sizeof(Node) * static_cast<size_t>(n), pool));
    if (!nodes) return -1;
  }

  MxSeqReader reader;
  mxReaderStart(seq, &reader);
  for (int32_t i = 0; i < n; ++i) {
    const void *e = mxReaderNext(&reader);
    int32_t first_word;
    // Elements need at least 4 bytes, as the first word is read even without set_flag. With it, a
    // negative word takes the element out and its label becomes -1.
    std::memcpy(&first_word, e, sizeof first_word);
    nodes[i] = {-1, 0, (set_flag && first_word < 0) ? nullptr : e};
  }

  for (int32_t i = 0; i < n; ++i) {
    if (!nodes[i].element) continue;
    int32_t root = Root(nodes, i);
    for (int32_t j = 0; j < n; ++j) {
      if (j == i || !nodes[j].element) continue;
      if (!predicate(nodes[i].element, nodes[j].element, user)) continue;
      const int32_t root2 = Root(nodes, j);
      if (root2 == root) continue;
      // The tree of lower rank goes under the other; equal ranks raise the rank of the new root by
      // one. root follows the merge, so the next j is compared against the current root.
      if (nodes[root].rank > nodes[root2].rank) {
        nodes[root2].parent = root;
      } else {
        nodes[root].parent = root2;
        if (nodes[root].rank == nodes[root2].rank) nodes[root2].rank++;
        root = root2;
      }
      Compress(nodes, j, root);
      Compress(nodes, i, root);
    }
  }

  // Class numbers in order of first appearance; the root's rank slot is reused as its number.
  int32_t classes = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Ranks are zero or more, so -1 can mark a root without a number.
    if (nodes[i].element && nodes[i].parent < 0) nodes[i].rank = -1;
  }
  int32_t result = 0;
  for (int32_t i = 0; i < n && result == 0; ++i) {
    int32_t label = -1;
    if (nodes[i].element) {
      const int32_t r = Root(nodes, i);
      // If 0 matches 3 and 1 matches 4, while 2 stands alone, the labels are 0, 1, 2, 0, 1 and the
      // result is 3.
      if (nodes[r].rank < 0) nodes[r].rank = classes++;
      label = nodes[r].rank;
    }
    if (!mxSequenceAppend(out, &label, pool)) result = -1;
  }
  mxFreeT(&nodes, pool);
  if (result < 0) return -1;
  *labels = out;
  return classes;
}
