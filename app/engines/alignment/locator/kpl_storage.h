// Block storage, growable sequences and the equivalence partition of the key-point locator.
#ifndef LUMETTA_LOCATOR_KPL_STORAGE_H
#define LUMETTA_LOCATOR_KPL_STORAGE_H

#include <cstdint>

#include "mmem.h"

inline constexpr uint32_t kKplStorageMarker = 0x42890000u;
inline constexpr uint32_t kKplSeqMarker = 0x42990000u;
inline constexpr int32_t kKplDefaultBlockSize = 8064;
inline constexpr int32_t kKplSeqMinHeader = 56;

struct KplStorageBlock {
  KplStorageBlock *prev;
  KplStorageBlock *next;
};

struct KplStorage {
  uint32_t marker;
  KplStorageBlock *first;
  KplStorageBlock *current;
  KplStorage *parent;
  int32_t blockSize;
  int32_t freeBytes;  // left in the current block
};

struct KplSeqBlock {
  KplSeqBlock *prev;  // the first block's prev is the last block
  KplSeqBlock *next;
  int32_t startIndex;
  int32_t count;
  uint8_t *data;
};

struct KplSeq {
  uint32_t flags;
  int32_t headerSize;
  int32_t total;
  int32_t elemSize;
  uint8_t *writeLimit;
  uint8_t *writePos;
  int32_t deltaElems;  // growth step
  KplStorage *storage;
  KplSeqBlock *freeBlocks;
  KplSeqBlock *first;
};

KplStorage *kpl_storageCreate(int32_t blockSize, MMemMgrHandle pool);
KplStorage *kpl_storageCreateChild(KplStorage *parent, MMemMgrHandle pool);
void kpl_storageRelease(KplStorage **storage, MMemMgrHandle pool);
void kpl_storageClear(KplStorage *storage);
// Carves `size` bytes (rounded up to 8) from the current block, moving to the next when needed.
void *kpl_storageAlloc(KplStorage *storage, int32_t size, MMemMgrHandle pool);

KplSeq *kpl_seqCreate(uint32_t flags, int32_t headerSize, int32_t elemSize, KplStorage *storage, MMemMgrHandle pool);
void *kpl_seqPush(KplSeq *seq, const void *elem, MMemMgrHandle pool);
void *kpl_seqGetElem(const KplSeq *seq, int32_t index);
void kpl_seqClear(KplSeq *seq);
int32_t kpl_seqBlockCount(const KplSeq *seq);

// Groups the elements into classes of the equivalence test (tried both ways for every pair);
// the labels (i32 each, in element order) go into a new sequence made in `storage`. Returns the
// number of classes, numbered in the order of each class's first element.
using KplEquivalence = int32_t (*)(const void *a, const void *b, void *user);
int32_t kpl_seqPartition(const KplSeq *seq, KplStorage *storage, KplSeq **labels, KplEquivalence test, void *user,
                         MMemMgrHandle pool);

#endif  // LUMETTA_LOCATOR_KPL_STORAGE_H
