/* Memory pool over one caller-supplied block.
 *
 * Public interface of the face engine library, also compiled into the program's own engine
 * builds. The caller mallocs a block, makes a pool over it with MMemMgrCreate, hands the pool to
 * every engine create call, and frees the block after MMemMgrDestroy. A null pool means the
 * process heap. A pool takes no locks: one pool serves one thread at a time.
 *
 * Layout: chunks tile the block, each an 8-byte header {int32 size, uint32 used} directly in
 * front of its payload; a header of size -1 ends the chain. Sizes are rounded up to 8 bytes, so
 * every payload is 8-byte aligned and fit for pointers and doubles. Allocation is first fit.
 */
#ifndef OVANTIS_MMEM_H
#define OVANTIS_MMEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef MMEM_API
#define MMEM_API __attribute__((visibility("default")))
#endif

/* The address of the pool's first chunk header. */
typedef void *MMemMgrHandle;

/* Bytes of bookkeeping in front of every payload, and the rounding of payload sizes. */
#define MMEM_HEADER_BYTES 8
#define MMEM_GRANULE 8

/* Makes a pool over [block, block + size). Null when block is null or too small for two headers
 * and one granule of payload. Blocks above 2 GiB give a pool of just under 2 GiB. */
MMEM_API MMemMgrHandle MMemMgrCreate(void *block, size_t size);
/* Does nothing: the pool's state lives in the caller's block. */
MMEM_API void MMemMgrDestroy(MMemMgrHandle pool);

/* Null pool: malloc. Otherwise MMemAllocStatic. */
MMEM_API void *MMemAlloc(MMemMgrHandle pool, size_t size);
/* Null pool: free. Otherwise MMemFreeStatic. */
MMEM_API void MMemFree(MMemMgrHandle pool, void *ptr);
/* Null pool: null (there is no heap reallocation). Otherwise MMemReallocStatic. */
MMEM_API void *MMemRealloc(MMemMgrHandle pool, void *ptr, size_t size);

/* First-fit allocation; null for a null pool, a size of 0, or an exhausted pool.
 * The payload is not cleared. */
MMEM_API void *MMemAllocStatic(MMemMgrHandle pool, size_t size);
/* Frees the chunk and merges it with free neighbours. A null pointer, a pointer the pool did not
 * hand out and a chunk already free are ignored. */
MMEM_API void MMemFreeStatic(MMemMgrHandle pool, void *ptr);
/* Shrinks or grows in place when it can, else moves the contents to a new chunk. Null for a null
 * pool, a size of 0, a foreign pointer or exhaustion; the old block then stays as it was. */
MMEM_API void *MMemReallocStatic(MMemMgrHandle pool, void *ptr, size_t size);

MMEM_API void *MMemSet(void *dst, int value, size_t count);
MMEM_API void *MMemCpy(void *dst, const void *src, size_t count);
MMEM_API void *MMemMove(void *dst, const void *src, size_t count);
MMEM_API int MMemCmp(const void *a, const void *b, size_t count);

/* What a walk of the chain finds, for diagnostics and pool sizing. */
typedef struct MMemStats {
  size_t capacity;      /* payload bytes of a fresh pool */
  size_t bytes_in_use;  /* payload bytes of used chunks */
  size_t used_extent;   /* bytes from the pool's start to the end of the highest used chunk */
  size_t largest_free;  /* payload of the largest free chunk */
  int32_t used_chunks;
  int32_t free_chunks;
} MMemStats;

/* Fills *stats; returns 0, or -2 for a null pool or null stats. */
MMEM_API int MMemGetStats(MMemMgrHandle pool, MMemStats *stats);

#ifdef __cplusplus
}
#endif

#endif /* OVANTIS_MMEM_H */
